// A private engine for one disk-model test (tests/support/engine_env.h): its
// own state, RAM and drives folders (file systems stay unmounted, so the drive
// folders are plain folders), English texts, the engine handler reset and
// every volume unmounted afterwards; plus ways to look at the engine from a
// second process (zeploctl, and voladm when it is built).
#pragma once

#include <optional>
#include <string>

#include "core/json.h"
#include "core/lang.h"
#include "core/linux/virtual_volume.h"
#include "engine/include/zeplo.h"
#include "tests/support/engine_env.h"

namespace enginetest {

using testsupport::Packed;
using testsupport::RunProgram;
using testsupport::U16;
using testsupport::Zeploctl;

// Runs `action` and returns the EVolumeError it raises.
template <typename F>
std::optional<core::EVolumeError> ErrorOf(F&& action) {
  try {
    action();
  } catch (const core::EVolumeError& e) {
    return e;
  }
  return std::nullopt;
}

// The next `times` calls of `function` fail with Win32 error `code`.
inline void Fail(const std::string& function, uint32_t code, uint32_t times = 1) {
  ASSERT_EQ(Zeploctl({"fail", function, std::to_string(code), std::to_string(times)}), 0);
}

// The engine state as another process sees it.
class TDump {
 public:
  TDump() {
    std::string text;
    EXPECT_EQ(Zeploctl({"dump"}, &text), 0);
    doc_.LoadFromBytes(text);
  }
  core::TJsonNode* Root() const { return doc_.Root(); }
  core::TJsonNode* Member(core::TJsonNode* node, const char* name) const {
    return node ? node->FindMember(U16(name)) : nullptr;
  }
  int32_t Count(const char* list) const {
    core::TJsonNode* node = Member(Root(), list);
    return node ? node->Count() : -1;
  }
  // The entry of `list` ("volumes", "bootList") whose letter is `letter`.
  core::TJsonNode* Find(const char* list, char letter) const {
    core::TJsonNode* items = Member(Root(), list);
    for (int32_t i = 0; items && i < items->Count(); ++i) {
      core::TJsonNode* item = items->GetChild(i);
      core::TJsonNode* l = Member(item, "letter");
      if (l && l->GetAsString() == std::u16string(1, static_cast<char16_t>(letter))) return item;
    }
    return nullptr;
  }
  uint64_t Num(core::TJsonNode* node, const char* name) const {
    core::TJsonNode* m = Member(node, name);
    return m ? m->GetAsUInt64() : ~uint64_t{0};
  }
  std::string Str(core::TJsonNode* node, const char* name) const {
    core::TJsonNode* m = Member(node, name);
    return m ? base::Utf16ToUtf8Lossy(m->GetAsString()) : "<none>";
  }

 private:
  core::TJsonDocument doc_;
};

// A number of the volume on `letter` in a fresh dump.
inline uint64_t VolumeNum(char letter, const char* name) {
  TDump dump;
  return dump.Num(dump.Find("volumes", letter), name);
}

inline uint32_t OpenVolumeCount() {
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  EXPECT_TRUE(ZeploGetVolumes(&count, &handles));
  ZeploFree(&handles);
  return count;
}

class EngineTest : public testsupport::EngineFolderTest {
 protected:
  EngineTest() : EngineFolderTest("core-engine-test") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFolderTest::SetUp());
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}, &ignored_), 0);
    savedLanguage_ = core::Language().LanguageName();
    core::Language().SetLanguage("English");
  }

  void TearDown() override {
    core::ResetEngineHandler();
    core::Language().SetLanguage(savedLanguage_);
    EngineFolderTest::TearDown();
  }

  // A volume image of the engine's own format, `size` bytes of FAT32.
  std::string MakeImage(const std::string& name, uint64_t size = 64 << 20) {
    const std::string path = Path(name);
    EXPECT_TRUE(
        ZeploCreateImage(U16(path).c_str(), 0, ZEPLO_IMAGE_VOLUME, size, ZEPLO_FS_FAT32, ""));
    return path;
  }

  // A RAM disk made through the engine directly, linked to `letter`.
  uint64_t MakeRamDisk(char letter, uint64_t size = 64 << 20) {
    MountResult r{};
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(size, nullptr, 0x808, 0, 0, 0, "", &r));
    EXPECT_TRUE(ZeploCreateLink(r.Handle, 1, static_cast<char16_t>(letter), 0));
    return r.Handle;
  }

 private:
  std::string ignored_;
  std::string savedLanguage_;
};

}  // namespace enginetest
