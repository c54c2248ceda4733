// A volume that has no letter yet is its maker's: the engine tells the
// process that made it so, and no one else, so that a program whose create
// went unanswered takes only the volume it asked for, never the one another
// program or another user makes meanwhile. Needs root (the other user runs
// under runuser).
#include <string>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_volume_maker.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "tests/support/unlinked_volume_maker.h"

namespace {

using namespace zeplotest;
using testsupport::TUnlinkedVolumeMaker;

// Whether the engine tells this process that `handle` is its own.
bool OwnToThisProcess(uint64_t handle) {
  VolumeInfo info{};
  EXPECT_TRUE(ZeploQueryVolumeInformation(handle, &info)) << ZeploGetErrorCode();
  return (info.Flags & ZEPLO_VOLINFO_CALLERS_OWN) != 0;
}

TEST_F(SharedService, OnlyItsMakerIsToldAVolumeWithoutALetterIsItsOwn) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string size = std::to_string(64 * kMiB);
  TUnlinkedVolumeMaker rootsOther({ZEPLO_TEST_HELPER, "create-then-link", "S", size});
  TUnlinkedVolumeMaker nobodys({"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env",
                                "ZEPLO_SOCKET=" + socket_, ZEPLO_TEST_HELPER, "create-then-link",
                                "T", size});
  const uint64_t other = rootsOther.Made();
  ASSERT_NE(other, 0u) << rootsOther.Said();
  const uint64_t users = nobodys.Made();
  ASSERT_NE(users, 0u) << nobodys.Said();
  MountResult mine{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x8, 0, 0, 0, "", &mine));

  EXPECT_TRUE(OwnToThisProcess(mine.Handle));
  EXPECT_FALSE(OwnToThisProcess(other)) << "another program of the same user";
  EXPECT_FALSE(OwnToThisProcess(users)) << "another user's";
  // Listing asks the same question through the engine's one-call listing.
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles));
  ZeploFree(&handles);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(OwnToThisProcess(mine.Handle));

  // Each maker links its own, and a volume with a letter is nobody's.
  EXPECT_TRUE(rootsOther.Link()) << rootsOther.Said();
  EXPECT_TRUE(nobodys.Link()) << nobodys.Said();
  ASSERT_TRUE(ZeploCreateLink(mine.Handle, 1, u'R', 0)) << ZeploGetErrorCode();
  EXPECT_FALSE(OwnToThisProcess(mine.Handle));
}

}  // namespace
