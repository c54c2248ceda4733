// A private engine for one disk-model test: its own state, RAM and drives
// folders in a temporary folder (file systems stay unmounted, so the drive
// folders are plain folders), English texts, the engine handler reset and
// every volume unmounted afterwards; plus ways to look at the engine from a
// second process (zeploctl, and voladm when it is built).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf.h"
#include "core/json.h"
#include "core/lang.h"
#include "core/linux/linux_virtual_volume.h"
#include "engine/include/zeplo.h"

namespace enginetest {

// A field of a packed record read by value: gtest binds its arguments to
// references, which a packed field cannot be bound to.
template <typename T>
T Packed(T value) {
  return value;
}

inline std::u16string U16(const std::string& s) {
  return base::Utf8ToUtf16Lossy(s);
}

// Runs a program with its arguments and the current environment; returns
// its exit status and (optionally) what it wrote to standard output.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Zeploctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {ZEPLOCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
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
    Doc_.LoadFromBytes(text);
  }
  core::TJsonNode* Root() const { return Doc_.Root(); }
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
  core::TJsonDocument Doc_;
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

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/core-engine-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetEnv("ZEPLO_ROOT", dir_ + "/root");
    SetEnv("ZEPLO_RAM_DIR", dir_ + "/ram");
    SetEnv("ZEPLO_DRIVES", dir_ + "/drives");
    SetEnv("ZEPLO_TOOL_PATH", std::nullopt);
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}, &ignored_), 0);
    savedLanguage_ = core::Language().LanguageName();
    core::Language().SetLanguage("English");
  }

  void TearDown() override {
    core::ResetEngineHandler();
    core::Language().SetLanguage(savedLanguage_);
    Zeploctl({"reset"});
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
    saved_.clear();
  }

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string DriveFolder(char letter) const { return dir_ + "/drives/" + std::string(1, letter); }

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
  void SetEnv(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }

  std::string dir_;
  std::string ignored_;
  std::string savedLanguage_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace enginetest
