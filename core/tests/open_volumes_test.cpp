/*
 * Checks the list of volumes the engine has open, which is filled when it is constructed and again
 * by Refresh. The number passed to the constructor selects what is listed: 0 takes both kinds, 1
 * memory-backed volumes and 2 volumes served from an image file. The tests create volumes directly
 * on the engine or through another program, then compare what the list reports, and inject engine
 * failures to tell a volume that vanished from a real error.
 */
#include "core/linux/open_volumes.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/tests/engine_env.h"

namespace {

using core::EVolumeError;
using core::TOpenVolumeList;
using enginetest::ErrorOf;
using enginetest::Packed;
using enginetest::U16;

class OpenVolumes : public enginetest::EngineTest {
 protected:
  // Serves `image` on `letter` from another process when voladm is built,
  // else through the engine here.
  void MountImage(const std::string& image, char letter) {
#ifdef VOLADM_PATH
    std::string out;
    // The ASSERT macros return without a value, so both helpers have to be void functions.
    ASSERT_EQ(enginetest::RunProgram(
                  {VOLADM_PATH, "mount-image", image, "--letter", std::string(1, letter)}, &out),
              0)
        << out;
#else
    MountResult r{};
    ASSERT_TRUE(ZeploMountImage(U16(image).c_str(), 0, &r));
    ASSERT_EQ(Packed(r.NtStatus), 0);
    ASSERT_TRUE(ZeploCreateLink(r.Handle, 0, static_cast<char16_t>(letter), 0));
#endif
  }

  void UnmountImage(char letter) {
#ifdef VOLADM_PATH
    ASSERT_EQ(enginetest::RunProgram({VOLADM_PATH, "unmount-image", std::string(1, letter)}), 0);
#else
    uint64_t handle = 0;
    ASSERT_TRUE(ZeploFindVolumeByLetter(static_cast<char16_t>(letter), &handle));
    ASSERT_TRUE(ZeploUnmount(handle, 0));
#endif
  }
};

TEST_F(OpenVolumes, FiltersTellImagesFromRamDisks) {
  // One volume of each kind is open, so a filter that let the wrong kind through would show in the
  // counts below.
  const uint64_t ram = MakeRamDisk('R');
  const std::string image = MakeImage("served.img");
  MountImage(image, 'M');

  TOpenVolumeList images(2);
  ASSERT_EQ(images.Count(), 1);
  core::TOpenVolume* served = images.GetItem(0);
  EXPECT_EQ(served->GetLetter(), 'M');
  EXPECT_FALSE(served->IsMemoryBacked());
  EXPECT_EQ(served->GetImageFileName(), image);
  EXPECT_EQ(served->GetRootPath(), "M:\\");
  EXPECT_EQ(served->GetMountPath(), "M:\\");
  EXPECT_TRUE(served->GetMounted());
  EXPECT_EQ(served->GetFileSystemName(), "FAT32");
  EXPECT_EQ(served->GetVolumeHandle(), served->GetHandle());
  // 64 MiB, that is 67108864 bytes. Packed copies the field out, because EXPECT_EQ binds its
  // arguments by reference.
  EXPECT_EQ(Packed(served->Info.Size), 64u << 20);

  TOpenVolumeList ramDisks(1);
  ASSERT_EQ(ramDisks.Count(), 1);
  EXPECT_EQ(ramDisks.GetItem(0)->GetHandle(), ram);
  EXPECT_TRUE(ramDisks.GetItem(0)->IsMemoryBacked());
  EXPECT_EQ(ramDisks.GetItem(0)->GetImageFileName(), "");
  EXPECT_EQ(ramDisks.GetItem(0)->GetFileSystemName(), "") << "an unformatted volume";

  TOpenVolumeList all(0);
  EXPECT_EQ(all.Count(), 2);
  EXPECT_EQ(all.Filter, 0);

  // Unmounted elsewhere: gone after a refresh.
  UnmountImage('M');
  // The list is a snapshot: it still counts the closed volume until Refresh asks the engine again.
  EXPECT_EQ(images.Count(), 1);
  images.Refresh();
  EXPECT_EQ(images.Count(), 0);
  all.Refresh();
  EXPECT_EQ(all.Count(), 1);
}

TEST_F(OpenVolumes, UnmountThroughTheList) {
  MakeRamDisk('R');
  TOpenVolumeList all(0);
  ASSERT_EQ(all.Count(), 1);
  ASSERT_EQ(enginetest::Zeploctl({"busy", "R", "on"}), 0);
  // A volume in use refuses a plain unmount with code 32, while the forced one below closes it.
  auto error = ErrorOf([&] { all.GetItem(0)->Unmount(false); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Message.starts_with("Unmounting volume failed\r\n\r\nWin32 error code = 32: "))
      << error->Message;
  all.GetItem(0)->Unmount(true);
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
}

TEST_F(OpenVolumes, VolumeClosedDuringTheEnumerationIsLeftOut) {
  MakeRamDisk('R');
  MakeRamDisk('S');
  // The first query finds its volume gone, as when another process closed
  // it after the engine listed it.
  enginetest::Fail("ZeploQueryVolumeInformation", ZEPLO_ERROR_INVALID_HANDLE);
  // The injected failure is used up by the query for R, so the query for S succeeds and only S is
  // listed.
  TOpenVolumeList all(0);
  ASSERT_EQ(all.Count(), 1);
  EXPECT_EQ(all.GetItem(0)->GetLetter(), 'S');
}

TEST_F(OpenVolumes, OtherFailuresStopTheEnumeration) {
  MakeRamDisk('R');
  enginetest::Fail("ZeploQueryVolumeInformation", 5);
  // Code 5 does not mean that the volume is gone, so the constructor throws instead of returning a
  // list that silently lacks an entry.
  auto error = ErrorOf([] { TOpenVolumeList all(0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Querying volume information failed\r\n\r\nWin32 error code = 5: Access is denied.");

  enginetest::Fail("ZeploGetVolumes", 5);
  error = ErrorOf([] { TOpenVolumeList all(0); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message,
            "Enumerating open volumes failed\r\n\r\nWin32 error code = 5: Access is denied.");

  // Opening one volume by an unknown handle is an error, although the enumeration skips the same
  // code.
  error = ErrorOf([] { core::TOpenVolume missing(424242); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->ErrorCode, ZEPLO_ERROR_INVALID_HANDLE);
}

}  // namespace
