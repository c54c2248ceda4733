// The two file checks of load and mount-image: the partition-table test that
// makes an image a whole disk, and the wait while another process holds the
// image (on a virtual clock).
#include "cli/image_commands.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_env.h"

namespace {

using cli::IsDiskImage;
using cli::WaitForExclusiveOpen;

class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/voladm-images-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { testsupport::RemoveTree(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // A file of `size` bytes whose sector at byte 4096 is `sector` (when the
  // file reaches that far).
  std::string MakeImage(const std::string& name, const std::vector<uint8_t>& sector,
                        off_t size = 8192) {
    const std::string path = Path(name);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    const off_t room = size - 4096;
    if (room > 0) {
      const size_t n = std::min(sector.size(), static_cast<size_t>(room));
      EXPECT_EQ(::pwrite(fd, sector.data(), n, 4096), static_cast<ssize_t>(n));
    }
    ::close(fd);
    return path;
  }

 private:
  std::string dir_;
};

struct Entry {
  uint8_t status;
  uint8_t type;
  uint32_t first;
  uint32_t count;
};

std::vector<uint8_t> Mbr(const std::vector<Entry>& entries, bool signature = true) {
  std::vector<uint8_t> sector(512, 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint8_t* e = sector.data() + 446 + 16 * i;
    e[0] = entries[i].status;
    e[4] = entries[i].type;
    std::memcpy(e + 8, &entries[i].first, 4);
    std::memcpy(e + 12, &entries[i].count, 4);
  }
  if (signature) {
    sector[510] = 0x55;
    sector[511] = 0xAA;
  }
  return sector;
}

TEST_F(ImageFiles, PartitionTableMakesAWholeDisk) {
  const struct {
    const char* name;
    std::vector<uint8_t> sector;
    bool disk;
  } cases[] = {
      {"one active NTFS partition", Mbr({{0x80, 0x07, 2048, 100000}}), true},
      {"one inactive partition", Mbr({{0x00, 0x0C, 2048, 100000}}), true},
      {"protective GPT entry from sector 0", Mbr({{0x00, 0xEE, 0, 0xFFFFFFFF}}), true},
      {"two partitions, one active", Mbr({{0x80, 0x07, 2048, 1000}, {0x00, 0x83, 4096, 1000}}),
       true},
      {"partition in the last entry",
       Mbr({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0x00, 0x07, 63, 1000}}), true},
      {"two active entries", Mbr({{0x80, 0x07, 2048, 1000}, {0x80, 0x07, 4096, 1000}}), false},
      {"partition starting at sector 0", Mbr({{0x80, 0x07, 0, 1000}}), false},
      {"partition without sectors", Mbr({{0x00, 0x07, 2048, 0}}), false},
      {"protective entry without sectors", Mbr({{0x00, 0xEE, 0, 0}}), false},
      {"empty entry with a start", Mbr({{0x00, 0x07, 2048, 1000}, {0x00, 0x00, 1, 0}}), false},
      {"empty entry with a count", Mbr({{0x00, 0x07, 2048, 1000}, {0x00, 0x00, 0, 5}}), false},
      {"status neither 0 nor 0x80", Mbr({{0x01, 0x07, 2048, 1000}}), false},
      {"status on an empty entry", Mbr({{0x00, 0x07, 2048, 1000}, {0x7F, 0, 0, 0}}), false},
      {"no entry in use", Mbr({}), false},
      {"active but empty", Mbr({{0x80, 0x00, 0, 0}}), false},
      {"no boot signature", Mbr({{0x80, 0x07, 2048, 1000}}, false), false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = MakeImage("case" + std::to_string(i++) + ".img", c.sector);
    EXPECT_EQ(IsDiskImage(path.c_str()), c.disk) << c.name;
  }
}

TEST_F(ImageFiles, ShortOrMissingFilesAreNoDisks) {
  const std::vector<uint8_t> table = Mbr({{0x80, 0x07, 2048, 100000}});
  EXPECT_TRUE(IsDiskImage(MakeImage("exact.img", table, 4608).c_str()));
  EXPECT_FALSE(IsDiskImage(MakeImage("short.img", table, 4607).c_str()));
  EXPECT_FALSE(IsDiskImage(MakeImage("header-only.img", table, 4096).c_str()));
  EXPECT_FALSE(IsDiskImage(MakeImage("empty.img", table, 0).c_str()));
  EXPECT_FALSE(IsDiskImage(Path("missing.img").c_str()));
  EXPECT_FALSE(IsDiskImage(Path("").c_str())) << "a folder";
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(IsDiskImage(fifo.c_str())) << "a FIFO neither blocks nor counts";
}

// The virtual clock: the pauses the wait asked for, and what happens at a
// given pause.
std::vector<uint32_t> pauses;
int releaseAfter = -1;
int heldFd = -1;

void RecordPause(uint32_t milliseconds) {
  pauses.push_back(milliseconds);
  if (static_cast<int>(pauses.size()) == releaseAfter) ::flock(heldFd, LOCK_UN);
}

class ExclusiveOpenWait : public ImageFiles {
 protected:
  void SetUp() override {
    ImageFiles::SetUp();
    pauses.clear();
    releaseAfter = -1;
    heldFd = -1;
    cli::SetSleepProcedure(RecordPause);
    image_ = MakeImage("image.img", {}, 8192);
  }
  void TearDown() override {
    cli::SetSleepProcedure(nullptr);
    if (heldFd >= 0) ::close(heldFd);
    ImageFiles::TearDown();
  }
  // Another open file description holds the lock, as another process would.
  void Hold(int operation) {
    heldFd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(heldFd, 0);
    ASSERT_EQ(::flock(heldFd, operation), 0);
  }
  std::string image_;
};

TEST_F(ExclusiveOpenWait, FreeFileDoesNotWait) {
  WaitForExclusiveOpen(image_.c_str());
  EXPECT_TRUE(pauses.empty());
  // The wait's own lock is gone again.
  const int fd = ::open(image_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(ExclusiveOpenWait, HeldFileWaitsTwentyTimesAQuarterSecondThenGoesOn) {
  Hold(LOCK_EX);
  WaitForExclusiveOpen(image_.c_str());
  EXPECT_EQ(pauses, std::vector<uint32_t>(20, 250));
}

TEST_F(ExclusiveOpenWait, SharedHolderAlsoKeepsTheFile) {
  Hold(LOCK_SH);
  WaitForExclusiveOpen(image_.c_str());
  EXPECT_EQ(pauses.size(), 20u);
}

TEST_F(ExclusiveOpenWait, EndsWhenTheHolderLetsGo) {
  Hold(LOCK_EX);
  releaseAfter = 3;
  WaitForExclusiveOpen(image_.c_str());
  EXPECT_EQ(pauses, std::vector<uint32_t>(3, 250));
}

TEST_F(ExclusiveOpenWait, FileThatCannotBeOpenedEndsTheWait) {
  WaitForExclusiveOpen(Path("missing.img").c_str());
  EXPECT_TRUE(pauses.empty());
  const std::string fifo = Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WaitForExclusiveOpen(fifo.c_str());
  EXPECT_TRUE(pauses.empty()) << "a FIFO without writer neither blocks nor waits";
}

}  // namespace
