// The copy under every save and load: the same bytes at the destination's
// offset, zero blocks and the source's holes left as holes, whatever the
// source's layout and the length's relation to the copy's pieces; and what
// it writes told beforehand without writing it.
#include "engine/sys_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/errors.h"
#include "engine/fd.h"
#include "engine/tests/disk_test_util.h"

namespace {

using namespace zeplotest;

class SparseCopyTest : public EngineTest {};

// True when [offset, offset + length) of the file holds a hole somewhere.
bool HasHoleIn(const std::string& path, uint64_t offset, uint64_t length) {
  engine::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const off_t hole = ::lseek(fd.get(), static_cast<off_t>(offset), SEEK_HOLE);
  return hole >= 0 && static_cast<uint64_t>(hole) < offset + length;
}

TEST_F(SparseCopyTest, CopiesTheSameBytesAndLeavesZerosAsHoles) {
  constexpr uint64_t kPiece = 256 << 10;
  struct Block {
    uint64_t at;
    std::vector<uint8_t> bytes;
  };
  struct Case {
    const char* name;
    uint64_t length;
    std::vector<Block> blocks;  // written over a file of holes
    bool fillFirst;             // every block allocated (zeros written) first
    uint64_t zeroAt;            // a MiB of zeros that must stay a hole (0: none)
    uint64_t written;           // the bytes the copy says it wrote (0: not checked)
  };
  // A zero test looks at a head of 16 bytes, then at the rest.
  std::vector<uint8_t> last(kPiece, 0), sixteenth(kPiece, 0), seventeenth(kPiece, 0);
  last.back() = 1;
  sixteenth[15] = 1;
  seventeenth[16] = 1;
  const Case cases[] = {
      {"data across pieces, with a tail shorter than one", 3 * kPiece + 1000,
       {{0, Pattern(3 * kPiece + 1000, 1)}}, false, 0, 3 * kPiece + 1000},
      {"islands of data between holes", 8 * kMiB,
       {{kMiB, Pattern(5000, 2)}, {5 * kMiB + 17, Pattern(kPiece, 3)}}, false, 3 * kMiB, 0},
      {"a file without holes holding a MiB of zeros", 4 * kMiB,
       {{0, Pattern(2 * kMiB, 4)}, {3 * kMiB, Pattern(kMiB, 5)}}, true, 2 * kMiB, 3 * kMiB},
      {"pieces whose only data is their last, 16th or 17th byte", 3 * kPiece,
       {{0, last}, {kPiece, sixteenth}, {2 * kPiece, seventeenth}}, true, 0, 3 * kPiece},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = Path("from"), to = Path("to");
    ::unlink(from.c_str());
    ::unlink(to.c_str());
    // The source sits 4 KiB into its file, the copy 1 MiB into its own.
    constexpr uint64_t kSrcOffset = 4096, kDstOffset = kMiB;
    WriteBytes(from, 0, {});
    if (c.fillFirst) {
      WriteBytes(from, 0, std::vector<uint8_t>(kSrcOffset + c.length, 0));
    } else {
      ASSERT_EQ(::truncate(from.c_str(), static_cast<off_t>(kSrcOffset + c.length)), 0);
    }
    for (const Block& b : c.blocks) WriteBytes(from, kSrcOffset + b.at, b.bytes);
    WriteBytes(to, 0, {});
    ASSERT_EQ(::truncate(to.c_str(), static_cast<off_t>(kDstOffset + c.length)), 0);

    uint64_t written = 0;
    uint64_t told = 0;
    {
      engine::Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
      engine::Fd dst(::open(to.c_str(), O_RDWR | O_CLOEXEC));
      told = engine::SparseCopyBytes(src.get(), kSrcOffset, c.length);
      written = engine::SparseCopy(src.get(), kSrcOffset, dst.get(), kDstOffset, c.length);
    }
    EXPECT_EQ(told, written) << "what the copy writes is told beforehand";
    EXPECT_TRUE(SameBytes(from, kSrcOffset, to, kDstOffset, c.length));
    if (c.written) {
      EXPECT_EQ(written, c.written);
    }
    if (c.zeroAt) {
      EXPECT_TRUE(HasHoleIn(to, kDstOffset + c.zeroAt, kMiB)) << "zeros are not written";
    }
  }
}

// A copy over a volume's data (a repaired or grown file system put back)
// that is cut short leaves the rest of the range as it was, never emptied
// ahead of the copy; made again from the start it ends with the source's
// bytes, its zeros as holes.
TEST_F(SparseCopyTest, AReplacementCutShortLeavesTheRestAsItWasAndEndsTheSameMadeAgain) {
  constexpr uint64_t kDstOffset = kMiB, kLength = 4 * kMiB, kCut = 5 * kMiB / 2;
  const std::string from = Path("from"), to = Path("to");
  WriteBytes(to, kDstOffset, Pattern(kLength, 7));
  // The source ends early: the copy fails where it ends.
  WriteBytes(from, 0, Pattern(kCut, 8));
  {
    engine::Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    engine::Fd dst(::open(to.c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_THROW(engine::ReplaceRange(src.get(), 0, dst.get(), kDstOffset, kLength),
                 engine::EngineError);
  }
  EXPECT_TRUE(SameBytes(from, 0, to, kDstOffset, kCut));
  const std::vector<uint8_t> old = Pattern(kLength, 7);
  EXPECT_EQ(ReadBytes(to, kDstOffset + kCut, kLength - kCut),
            std::vector<uint8_t>(old.begin() + kCut, old.end()))
      << "the copy emptied what it had not reached";

  // Whole now: a MiB of zeros after the first, a hole at the end.
  WriteBytes(from, kMiB, std::vector<uint8_t>(kMiB, 0));
  ASSERT_EQ(::truncate(from.c_str(), static_cast<off_t>(kLength)), 0);
  {
    engine::Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    engine::Fd dst(::open(to.c_str(), O_RDWR | O_CLOEXEC));
    engine::ReplaceRange(src.get(), 0, dst.get(), kDstOffset, kLength);
  }
  EXPECT_TRUE(SameBytes(from, 0, to, kDstOffset, kLength));
  EXPECT_TRUE(HasHoleIn(to, kDstOffset + kMiB, kMiB)) << "zeros are not written";
  EXPECT_TRUE(HasHoleIn(to, kDstOffset + kLength - kMiB / 2, kMiB / 2));
}

}  // namespace
