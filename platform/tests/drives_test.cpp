#include "platform/drives.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "engine/include/zeplo.h"
#include "tests/support/engine_env.h"

namespace {

using testsupport::Packed;

// A fresh engine in a temporary folder, with one FAT32 RAM disk on R:.
class Drives : public testsupport::EngineFolderTest {
 protected:
  Drives() : EngineFolderTest("drives-test") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFolderTest::SetUp());
    SetEnv("ZEPLO_MOUNT", "off");
    MountResult r{};
    ASSERT_TRUE(ZeploCreateMemoryVolumeEx(kSize, nullptr, 0x808, 0, 2, 0, "Data", &r))
        << ZeploGetErrorCode();
    ASSERT_EQ(Packed(r.NtStatus), 0);
    ASSERT_TRUE(ZeploCreateLink(Packed(r.Handle), 0, u'R', 0));
    handle_ = r.Handle;
  }

  void TearDown() override {
    if (handle_) ZeploUnmount(handle_, 1);
    EngineFolderTest::TearDown();
  }

  static constexpr uint64_t kSize = 64ull << 20;
  uint64_t handle_ = 0;
};

TEST_F(Drives, MaskHoldsSystemLettersAndEngineVolumes) {
  const uint32_t mask = platform::GetLogicalDrives();
  EXPECT_EQ(mask, (1u << ('C' - 'A')) | (1u << ('R' - 'A')));
  ASSERT_TRUE(ZeploUnmount(handle_, 1));
  handle_ = 0;
  EXPECT_EQ(platform::GetLogicalDrives(), 1u << ('C' - 'A'));
}

TEST_F(Drives, DriveLettersOfPaths) {
  struct Case {
    const char* path;
    char letter;
  };
  for (const Case& c : {Case{"R:\\", 'R'}, Case{"r:", 'R'}, Case{"r:/a", 'R'}, Case{"R:a", 0},
                        Case{"1:\\", 0}, Case{"/home/r", 0}, Case{"", 0}, Case{"R", 0}}) {
    EXPECT_EQ(platform::DriveLetterOf(c.path), c.letter) << c.path;
  }
}

TEST_F(Drives, DrivePathsMapToTheLettersFolder) {
  const std::string r = dir() + "/drives/R";
  struct Case {
    const char* path;
    std::string mapped;
  };
  for (const Case& c : {Case{"R:\\", r}, Case{"R:", r}, Case{"r:\\Temp\\a.txt", r + "/Temp/a.txt"},
                        Case{"R:/x//y", r + "/x//y"}, Case{"C:\\", "/"},
                        Case{"C:\\Users\\me", "/Users/me"}, Case{"S:\\a", dir() + "/drives/S/a"},
                        Case{"/srv/a\\b", "/srv/a\\b"}, Case{"notes.txt", "notes.txt"}}) {
    EXPECT_EQ(platform::MapDrivePath(c.path), c.mapped) << c.path;
  }
}

TEST_F(Drives, VolumeInformationComesFromTheEngine) {
  std::string label = "unchanged", fs = "unchanged";
  ASSERT_TRUE(platform::GetVolumeInformation("R:\\", label, fs));
  EXPECT_EQ(label, "Data");
  EXPECT_EQ(fs, "FAT32");
  ASSERT_TRUE(platform::GetVolumeInformation("C:\\", label, fs));
  EXPECT_EQ(label, "");
  EXPECT_FALSE(fs.empty());

  label = fs = "unchanged";
  EXPECT_FALSE(platform::GetVolumeInformation("S:\\", label, fs));
  EXPECT_FALSE(platform::GetVolumeInformation("/tmp", label, fs));
  EXPECT_EQ(label, "unchanged");

  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(kSize, nullptr, 0x808, 0, 0, 0, "", &r));
  ASSERT_TRUE(ZeploCreateLink(Packed(r.Handle), 0, u'U', 0));
  EXPECT_FALSE(platform::GetVolumeInformation("U:\\", label, fs)) << "an unformatted volume";
  ZeploUnmount(r.Handle, 1);
}

TEST_F(Drives, FreeSpaceOfVolumesLettersAndLocalPaths) {
  uint64_t freeBytes = 0, total = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpace("R:\\", freeBytes, total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(total, kSize);
  EXPECT_LE(freeBytes, total);
  EXPECT_GT(freeBytes, 0u);

  struct statvfs root;
  ASSERT_EQ(::statvfs("/", &root), 0);
  ASSERT_TRUE(platform::GetDiskFreeSpace("C:\\", freeBytes, total));
  EXPECT_EQ(total, static_cast<uint64_t>(root.f_blocks) * root.f_frsize);
  ASSERT_TRUE(platform::GetDiskFreeSpace(dir(), freeBytes, total));
  EXPECT_GT(total, 0u);

  freeBytes = total = 7;
  EXPECT_FALSE(platform::GetDiskFreeSpace("S:\\", freeBytes, total));
  EXPECT_FALSE(platform::GetDiskFreeSpace(dir() + "/missing", freeBytes, total));
  EXPECT_EQ(freeBytes, 7u);
}

}  // namespace

namespace {

// fusefat answers statfs with zeros: the sizes come from the FAT itself.
class MountedDrives : public testsupport::EngineFolderTest {
 protected:
  MountedDrives() : EngineFolderTest("drives-mount-test") {}
};

TEST_F(MountedDrives, FreeSpaceOfAMountedFatComesFromItsClusters) {
  if (::geteuid() != 0 || ::access("/dev/loop-control", R_OK | W_OK) != 0 ||
      ::access("/dev/fuse", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "mounting needs root, loop devices and FUSE";
  }
  if (::access("/usr/bin/fusefat", X_OK) != 0) GTEST_SKIP() << "fusefat is not installed";
  SetEnv("ZEPLO_MOUNT", "on");
  constexpr uint64_t kSize = 64ull << 20;
  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(kSize, nullptr, 0x808, 0, 2, 0, "Data", &r));
  ASSERT_TRUE(ZeploCreateLink(Packed(r.Handle), 0, u'R', 0)) << ZeploGetErrorCode();

  uint64_t freeBefore = 0, total = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpace("R:\\", freeBefore, total));
  EXPECT_GT(total, kSize * 9 / 10);
  EXPECT_LE(total, kSize);
  EXPECT_GT(freeBefore, total * 9 / 10);
  {
    std::string data(4 << 20, 'x');
    FILE* f = std::fopen(platform::MapDrivePath("R:\\data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
  }
  uint64_t freeAfter = 0, totalAfter = 0;
  ASSERT_TRUE(platform::GetDiskFreeSpace("R:\\", freeAfter, totalAfter));
  EXPECT_EQ(totalAfter, total);
  EXPECT_LE(freeAfter, freeBefore - (4 << 20));
  EXPECT_TRUE(ZeploUnmount(Packed(r.Handle), 1));
}

}  // namespace
