// The way a tool's new content goes back over a volume's file: recorded
// before the first byte changes, made again whole from its record after a
// death midway, and what a writer left unrecorded removed.
#include "engine/copy_back.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/fd.h"
#include "engine/tests/disk_test_util.h"

namespace {

using namespace zeplotest;

class CopyBackTest : public EngineTest {};

// A process id that no process has any more.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST_F(CopyBackTest, ACopyCutShortIsMadeAgainFromItsRecordAndOnlyUnrecordedScratchesGo) {
  constexpr uint64_t kOffset = kMiB, kLength = 3 * kMiB;
  const std::string root = Path("root"), ram = Path("ram"), image = Path("image");
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(ram.c_str(), 0700), 0);
  WriteBytes(image, 0, Pattern(kOffset + kLength + kMiB, 1));
  engine::Fd target(::open(image.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(target.valid());
  engine::OwnVolumeFile file(target.get());

  engine::CopyBack landed;
  {
    engine::ScratchCopy scratch(file, kOffset, kLength, ram, "check");
    EXPECT_TRUE(SameBytes(image, kOffset, scratch.path(), 0, kLength));
    // What the tool makes of it.
    WriteBytes(scratch.path(), 0, Pattern(kLength, 2));
    engine::CopyBack record;
    record.handle = 5;
    record.kind = "check";
    landed = scratch.Land(root, record);
  }
  EXPECT_EQ(ReadBytes(image, kOffset, kLength), Pattern(kLength, 2));
  const std::vector<uint8_t> old = Pattern(kOffset + kLength + kMiB, 1);
  EXPECT_EQ(ReadBytes(image, 0, kOffset), std::vector<uint8_t>(old.begin(), old.begin() + kOffset))
      << "before the range";
  EXPECT_EQ(ReadBytes(image, kOffset + kLength, kMiB),
            std::vector<uint8_t>(old.begin() + kOffset + kLength, old.end()))
      << "after the range";

  // The record outlives the landing, and its scratch with it: a service
  // killed with the image's second half not yet written copies it again.
  const std::optional<engine::CopyBack> read = engine::ReadCopyBack(root, 5);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->scratch, landed.scratch);
  EXPECT_EQ(read->offset, kOffset);
  EXPECT_EQ(read->length, kLength);
  EXPECT_EQ(engine::HandlesWithCopyBacks(root), std::vector<uint64_t>{5});
  WriteBytes(image, kOffset + kLength / 2, Pattern(kLength / 2, 1));
  engine::RedoCopyBack(*read, file);
  EXPECT_EQ(ReadBytes(image, kOffset, kLength), Pattern(kLength, 2));

  // A scratch a killed writer made before it recorded anything goes; the
  // recorded one stays until its record is dropped.
  const std::string unrecorded =
      ram + "/copy-back-resize-" + std::to_string(EndedProcess()) + ".1-7.scratch";
  WriteBytes(unrecorded, 0, {1});
  EXPECT_FALSE(engine::RemoveUnrecordedScratches(root, ram));
  EXPECT_NE(::access(landed.scratch.c_str(), F_OK), -1);
  EXPECT_EQ(::access(unrecorded.c_str(), F_OK), -1);
  engine::DropCopyBack(root, *read);
  EXPECT_FALSE(engine::ReadCopyBack(root, 5).has_value());
  EXPECT_EQ(::access(landed.scratch.c_str(), F_OK), -1);
}

}  // namespace
