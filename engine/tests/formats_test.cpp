// Labels and cluster sizes a file system cannot take are refused before
// anything is formatted, with the invalid-parameter code and no file left.
#include <dirent.h>

#include <cstdlib>
#include <string>

#include "engine/include/zeplo.h"
#include "engine/sys_util.h"
#include "engine/tests/test_env.h"

namespace {

constexpr uint32_t kFat32 = 2, kNtfs = 3, kExfat = 4;
constexpr uint64_t kMiB = 1 << 20;

// Finds the smallest power of two that holds `bytes` and puts its exponent in the format word's
// cluster bits: 64 KiB gives shift 16, 128 KiB gives 17. A size between two powers rounds up, and
// one above 2^63 must not be passed, as the shift would outgrow 64 bits.
uint32_t Cluster(uint64_t bytes) {
  uint32_t shift = 0;
  while ((1ull << shift) < bytes) ++shift;
  return shift << ZEPLO_FORMAT_UNIT_SHIFT;
}

// The test on the name's first two characters leaves out "." and ".." but counts a hidden name
// such as ".a". A directory that cannot be opened gives 0, just as an empty one does.
size_t FilesIn(const std::string& dir) {
  size_t n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.' || e->d_name[1] > '.';
    ::closedir(d);
  }
  return n;
}

class FormatParameters : public zeplotest::ImageEngineTest {
 protected:
  // The engine's error code of a new dynamic volume (0 on success, and the
  // volume removed again).
  uint32_t Create(uint32_t formatWord, const char* label, uint64_t size = 256 * kMiB) {
    MountResult r{};
    if (!ZeploCreateMemoryVolumeEx(size, nullptr, ZEPLO_VOLUME_MEMORY | ZEPLO_VOLUME_DYNAMIC, 0,
                                   formatWord, 0, label, &r)) {
      return ZeploGetErrorCode();
    }
    // Unmounting here lets callers expect an empty directory after accepted cases too.
    EXPECT_TRUE(ZeploUnmount(r.Handle, 1));
    return 0;
  }
};

TEST_F(FormatParameters, LabelsEachFileSystemCannotKeepAreInvalid) {
  struct Case {
    uint32_t fs;
    const char* label;
    uint32_t code;
  };
  // The same character can differ by file system: `*` gives 87 on FAT32 but 0 on NTFS and exFAT.
  const Case cases[] = {
      {kFat32, "DATA", 0},         {kFat32, "My Disk", 0},
      {kFat32, "caf\xC3\xA9", 87}, {kFat32, "A*B", 87},
      {kFat32, "A.B", 87},         {kFat32, "quote\"", 87},
      {kFat32, "two\nlines", 87},  {kNtfs, "Work caf\xC3\xA9", 0},
      {kNtfs, "a*b", 0},           {kNtfs, "two\nlines", 87},
      {kExfat, "caf\xC3\xA9*", 0}, {kExfat, "tab\there", 87},
      {kExfat, "del\x7F", 87},
  };
  // The variable must be set: a std::string cannot be built from null.
  const std::string ram = std::getenv("ZEPLO_RAM_DIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Create(c.fs, c.label), c.code);
    EXPECT_EQ(FilesIn(ram), 0u) << "nothing is left behind";
  }
}

TEST_F(FormatParameters, ClusterSizesOutsideAFileSystemsRangeAreInvalid) {
  struct Case {
    const char* name;
    uint32_t fs;
    uint64_t cluster;
    uint32_t code;
    bool needsTool;  // only the formatting tool knows the limit
  };
  const Case cases[] = {
      {"fat32 64K", kFat32, 64 << 10, 0, false},      {"fat32 128K", kFat32, 128 << 10, 87, false},
      {"exfat 32M", kExfat, 32 * kMiB, 0, false},     {"exfat 64M", kExfat, 64 * kMiB, 87, false},
      {"ntfs 64K", kNtfs, 64 << 10, 0, false},        {"ntfs 32M", kNtfs, 32 * kMiB, 87, false},
      {"ntfs 2M on 256M", kNtfs, 2 * kMiB, 87, true},
  };
  // Without mkntfs the 2 MiB case is skipped, since its refusal comes from that tool.
  const bool mkntfs = !engine::FindTool("mkntfs").empty();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsTool && !mkntfs) continue;
    // The cluster bits are ORed onto the file system's number, so both travel in one word.
    EXPECT_EQ(Create(c.fs | Cluster(c.cluster), "Data"), c.code);
  }
}

}  // namespace
