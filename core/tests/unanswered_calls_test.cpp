// A create the engine left unanswered may still make its volume later; the
// window then links it to the letter it was meant for, or removes it. Only
// a volume this process made is ever taken for it: a RAM disk of the same
// size that another program makes meanwhile, between its create and its
// link, is left alone, and its maker's link succeeds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/linux/unanswered_calls.h"
#include "core/tests/engine_env.h"
#include "tests/support/unlinked_volume_maker.h"

namespace {

constexpr uint64_t kSize = 64 << 20;

class UnansweredMounts : public enginetest::EngineTest {
 protected:
  void TearDown() override {
    core::ForgetUnansweredMounts();
    EngineTest::TearDown();
  }

  // A RAM disk of kSize on `letter` whose create went unanswered.
  static void AskedAndUnanswered(char letter) {
    core::TUnansweredMount asked;
    asked.Letter = letter;
    asked.Size = kSize;
    asked.FirstHandle = core::NextVolumeHandleFloor("Memory volume creation failed");
    asked.Since = std::chrono::steady_clock::now();
    core::RecordUnansweredMount(std::move(asked));
  }

  static char LetterOf(uint64_t handle) {
    VolumeInfo info{};
    if (!ZeploQueryVolumeInformation(handle, &info)) return '?';
    return info.Letter ? static_cast<char>(info.Letter) : '-';
  }
};

TEST_F(UnansweredMounts, AnotherProgramsVolumeIsNeitherLinkedNorRemoved) {
  AskedAndUnanswered('R');
  testsupport::TUnlinkedVolumeMaker other(
      {ZEPLO_TEST_HELPER, "create-then-link", "S", std::to_string(kSize)});
  const uint64_t theirs = other.Made();
  ASSERT_NE(theirs, 0u) << other.Said();

  // The window declines every volume it is offered (its disk is mounted
  // meanwhile): one it took would be removed.
  std::vector<std::pair<char, uint64_t>> offered;
  auto decline = [&offered](char letter, uint64_t handle) {
    offered.emplace_back(letter, handle);
    return false;
  };
  ASSERT_TRUE(core::SettleUnansweredMounts(decline));
  EXPECT_TRUE(offered.empty());
  uint64_t found = 0;
  EXPECT_EQ(core::FindLateVolume('R', found), core::TLateVolume::None) << found;
  EXPECT_TRUE(core::UnansweredMountsPending()) << "its own volume is still looked for";
  EXPECT_EQ(LetterOf(theirs), '-') << "the other program's volume is still there";
  EXPECT_TRUE(other.Link()) << other.Said();
  EXPECT_EQ(LetterOf(theirs), 'S');
}

TEST_F(UnansweredMounts, ThisProcesssOwnLateVolumeIsLinked) {
  AskedAndUnanswered('R');
  // What the engine carried out after all, for this process.
  MountResult late{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(kSize, nullptr, 0x8, 0, 0, 0, "", &late));
  auto link = [](char letter, uint64_t handle) {
    return static_cast<bool>(ZeploCreateLink(handle, 1, static_cast<char16_t>(letter), 0));
  };
  ASSERT_TRUE(core::SettleUnansweredMounts(link));
  EXPECT_EQ(LetterOf(late.Handle), 'R');
  EXPECT_FALSE(core::UnansweredMountsPending());

  // A second Mount of the disk finds its late volume as well.
  ASSERT_TRUE(ZeploUnmountEx(late.Handle, 1));
  AskedAndUnanswered('R');
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(kSize, nullptr, 0x8, 0, 0, 0, "", &late));
  uint64_t found = 0;
  EXPECT_EQ(core::FindLateVolume('R', found), core::TLateVolume::Found);
  EXPECT_EQ(found, testsupport::Packed(late.Handle));
}

}  // namespace
