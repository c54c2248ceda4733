// The size and free space of FAT volumes read from their own structures,
// checked against fsck.fat's count of used and total clusters.
#include "engine/fs_space.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "engine/sys_util.h"
#include "engine/tests/disk_test_util.h"

namespace {

using namespace zeplotest;

class FileSystemSpaceTest : public EngineTest {};

// "f.img: 2 files, 6/129022 clusters" -> used 6, total 129022.
bool ClusterCounts(const std::string& report, uint64_t& used, uint64_t& total) {
  // Searching from the end passes over slashes in the image's path; the comma is then the nearest
  // one before that slash, in the example the one after "2 files".
  const size_t slash = report.rfind('/');
  const size_t comma = report.rfind(", ", slash);
  if (slash == std::string::npos || comma == std::string::npos) return false;
  used = std::stoull(report.substr(comma + 2, slash - comma - 2));
  // std::stoull stops at the first character that is no digit, so " clusters" need not be cut off;
  // text without a number there would make it throw.
  total = std::stoull(report.substr(slash + 1));
  return true;
}

TEST_F(FileSystemSpaceTest, FatVolumesCountTheirClustersAsFsckDoes) {
  const std::string mkfs = FindProgram("mkfs.fat"), fsck = FindProgram("fsck.fat");
  if (mkfs.empty() || fsck.empty()) GTEST_SKIP() << "dosfstools is not installed";
  struct Case {
    const char* name;
    const char* bits;
    const char* sectorsPerCluster;
    uint64_t size;
  };
  // The sizes keep the cluster count within the range of each FAT type: at most 4 MiB / 2048 =
  // 2048 clusters for FAT12, 16 MiB / 2048 = 8192 for FAT16 and 64 MiB / 512 = 131072 for FAT32.
  const Case cases[] = {{"FAT12", "12", "4", 4 * kMiB},
                        {"FAT16", "16", "4", 16 * kMiB},
                        {"FAT32", "32", "1", 64 * kMiB}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = Path(std::string(c.name) + ".img");
    // Behind 1 MiB, as in an emulated disk.
    const uint64_t offset = kMiB;
    const std::string volume = Path("volume.img");
    // truncate() creates no file, so an empty one has to be there first; the length it is given is
    // the volume size mkfs.fat lays out.
    WriteBytes(volume, 0, {});
    ASSERT_EQ(::truncate(volume.c_str(), static_cast<off_t>(c.size)), 0);
    ASSERT_EQ(RunProgram({mkfs, "-F", c.bits, "-s", c.sectorsPerCluster, volume}), 0);
    std::string report;
    CopyRange(volume, 0, image, offset, c.size);
    // Only the report counts: the exit status is left unchecked, and -n keeps fsck.fat from
    // changing the volume.
    RunProgram({fsck, "-n", volume}, &report);
    uint64_t used = 0, total = 0;
    ASSERT_TRUE(ClusterCounts(report, used, total)) << report;

    engine::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    engine::FileSystemSpace space;
    ASSERT_TRUE(engine::ReadFileSystemSpace(fd.get(), offset, c.size, space));
    // Sectors are 512 bytes, so 6 of 129022 clusters used on the FAT32 volume would mean 66059264
    // bytes in total and 66056192 free.
    const uint64_t cluster = std::stoull(c.sectorsPerCluster) * 512;
    EXPECT_EQ(space.total, total * cluster);
    EXPECT_EQ(space.free, (total - used) * cluster);
    ::unlink(volume.c_str());
  }
}

TEST_F(FileSystemSpaceTest, OtherContentIsNotReadAsAFileSystem) {
  const std::string image = Path("zeros.img");
  WriteBytes(image, 0, std::vector<uint8_t>(64 * 1024, 0));
  engine::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
  engine::FileSystemSpace space;
  EXPECT_FALSE(engine::ReadFileSystemSpace(fd.get(), 0, 64 * 1024, space));
  // A boot signature over a BPB of zeros: no sector size, no clusters.
  std::vector<uint8_t> sector(512, 0);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  WriteBytes(image, 0, sector);
  EXPECT_FALSE(engine::ReadFileSystemSpace(fd.get(), 0, 64 * 1024, space));
  // Shorter than its boot sector.
  EXPECT_FALSE(engine::ReadFileSystemSpace(fd.get(), 0, 100, space));
}

}  // namespace
