// A listing (ZeploGetVolumes, then each volume's information, image path and
// drive) is one request: the answers come with the handles, each serves one
// call of the listing's thread, and any other call of that thread lets them
// go, so that nothing it changed is answered from before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

// How many requests of `function` this process has made on its open
// connections, from the service's status line for the process.
int RequestsOf(const std::string& function) {
  std::string status;
  if (Zeploctl({"status"}, &status) != 0) return -1;
  const size_t line = status.find("  pid " + std::to_string(::getpid()) + " ");
  if (line == std::string::npos) return 0;
  const size_t end = status.find('\n', line);
  const size_t at = status.find(" " + function + " ", line);
  if (at == std::string::npos || at > end) return 0;
  return std::atoi(status.c_str() + at + function.size() + 2);
}

class Listing : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Two disks on letters, one without.
    for (const char16_t letter : {u'R', u'S', u'\0'}) {
      MountResult r{};
      ASSERT_TRUE(
          ZeploCreateMemoryVolumeEx(16 << 20, nullptr, ZEPLO_VOLUME_MEMORY, 0, 0, 0, nullptr, &r))
          << ZeploGetErrorCode();
      const uint64_t handle = r.Handle;
      if (letter) {
        ASSERT_TRUE(ZeploCreateLink(handle, 1, letter, 0)) << ZeploGetErrorCode();
      }
      handles_.push_back(handle);
    }
  }

  // What one listing sees of each volume, and the service's answers of the
  // same calls one by one.
  struct Seen {
    VolumeInfo info{};
    bool bound = false;
    ZeploDriveInfo drive{};
  };

  static Seen Look(uint64_t handle) {
    Seen s;
    EXPECT_TRUE(ZeploQueryVolumeInformation(handle, &s.info)) << ZeploGetErrorCode();
    char16_t* path = nullptr;
    EXPECT_TRUE(ZeploGetImageFilePath(handle, &path)) << ZeploGetErrorCode();
    s.bound = path != nullptr;
    ZeploFree(&path);
    if (s.info.Letter) {
      EXPECT_TRUE(ZeploDrivesQuery(s.info.Letter, &s.drive)) << ZeploGetErrorCode();
    }
    return s;
  }

  std::vector<uint64_t> handles_;
};

TEST_F(Listing, IsOneRequestWithTheAnswersOfTheCallsOneByOne) {
  const int before = RequestsOf("ZeploQueryVolumeInformation");
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles)) << ZeploGetErrorCode();
  ASSERT_EQ(count, handles_.size());
  std::vector<Seen> listed;
  for (uint32_t i = 0; i < count; ++i) listed.push_back(Look(handles[i]));
  ZeploFree(&handles);
  EXPECT_EQ(RequestsOf("ZeploQueryVolumeInformation"), before) << "answered from the listing";
  EXPECT_EQ(RequestsOf("ZeploDrivesQuery"), 0);

  // Each answer served once: the same calls again ask the service.
  for (size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    const Seen asked = Look(handles_[i]);
    EXPECT_EQ(std::memcmp(&asked.info, &listed[i].info, sizeof asked.info), 0);
    EXPECT_EQ(asked.bound, listed[i].bound);
    EXPECT_EQ(std::memcmp(&asked.drive, &listed[i].drive, sizeof asked.drive), 0);
  }
  EXPECT_EQ(RequestsOf("ZeploQueryVolumeInformation"), before + 3);
  EXPECT_EQ(RequestsOf("ZeploDrivesQuery"), 2);
}

TEST_F(Listing, AChangeTheThreadMakesIsSeenAtOnce) {
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles)) << ZeploGetErrorCode();
  ZeploFree(&handles);
  ASSERT_TRUE(ZeploSetProperties(handles_[0], ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0))
      << ZeploGetErrorCode();
  VolumeInfo info{};
  ASSERT_TRUE(ZeploQueryVolumeInformation(handles_[0], &info)) << ZeploGetErrorCode();
  EXPECT_EQ(info.Properties & ZEPLO_PROPERTY_SAVE_TO_IMAGE, ZEPLO_PROPERTY_SAVE_TO_IMAGE);
}

}  // namespace
