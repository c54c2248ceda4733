/*
 * Checks the classes that create, link, save and unmount a single volume, and the binding that
 * passes engine notifications to a handler. Mount first has the engine make the volume and then
 * links it to a letter; a failure at either step must leave the object unmounted and no volume
 * open. Failures come out as EVolumeError, whose text joins a headline with the engine's code or
 * the NT status of the mount result. The event tests cover the conversion of notifications, the
 * dropping of unknown types, and the rule that a handler can be destroyed once ResetEngineHandler
 * has returned on another thread.
 */
#include "core/linux/virtual_volume.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/tests/engine_env.h"

namespace {

using core::EVolumeError;
using enginetest::ErrorOf;
using enginetest::Packed;
using enginetest::U16;

// ---------------------------------------------------------------------------
// Texts and names

TEST(VolumeError, MessageCarriesTheCodeAndTheSystemText) {
  // A nonzero code adds a blank line, the number and its text to the headline; a code of 0 leaves
  // the headline alone.
  const EVolumeError withCode("Memory volume creation failed", 5);
  EXPECT_EQ(withCode.Message,
            "Memory volume creation failed\r\n\r\nWin32 error code = 5: Access is denied.");
  EXPECT_EQ(withCode.ErrorCode, 5u);
  const EVolumeError withoutCode("Link creation failed", 0);
  EXPECT_EQ(withoutCode.Message, "Link creation failed");
  // CreateFmt sets no code, so ErrorCode is 0 and nothing is appended to the formatted text.
  const EVolumeError formatted = EVolumeError::CreateFmt("Letter %s is already in use", {'Q'});
  EXPECT_EQ(formatted.Message, "Letter Q is already in use");
  EXPECT_EQ(formatted.ErrorCode, 0u);
}

TEST(ImageStatusTexts, LongAndShortTextsWithTheirFallbacks) {
  struct TCase {
    uint32_t Code;
    const char* Long;
    const char* Short;
  };
  // Codes without a text fall back to hexadecimal, right-aligned in eight columns: 20 is 0x14 and
  // gets six leading spaces, while 0xDEADBEEF fills all eight. Where there is no separate short
  // text, the short form repeats the long one.
  const TCase cases[] = {
      {0, "Image load succeeded", "Image load succeeded"},
      {7, "Image file could not be opened", "Image file could not be opened"},
      {12, "Differencing virtual hard disks are not supported", "Differencing disk, not supported"},
      {17, "The virtual hard disk is damaged or uses an unsupported feature",
       "Damaged or unsupported"},
      {19, "Hard disk emulation is not available for virtual hard disks",
       "Hard disk emulation is not available for virtual hard disks"},
      {20, "      14", "      14"},
      {0xDEADBEEF, "DEADBEEF", "DEADBEEF"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(core::GetImageStatusText(c.Code), c.Long) << c.Code;
    EXPECT_EQ(core::GetImageStatusShortText(c.Code), c.Short) << c.Code;
  }
}

TEST(ImageFileNames, VirtualDiskExtensionsIgnoreAsciiCase) {
  struct TCase {
    const char* Name;
    bool Vhdx, VirtualDisk;
  };
  // Only an ending with its dot counts: "vhdx" alone has no extension, "a.vhdx.img" ends in
  // another one, and in "dir.vhdx/file" the match is in the folder's name.
  const TCase cases[] = {
      {"/images/a.vhdx", true, true},  {"A.VHDX", true, true},  {"a.Vhd", false, true},
      {"a.vhdx.img", false, false},    {"a.img", false, false}, {"vhdx", false, false},
      {"dir.vhdx/file", false, false}, {"", false, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(core::IsVhdxFileName(c.Name), c.Vhdx) << c.Name;
    EXPECT_EQ(core::IsVirtualDiskFileName(c.Name), c.VirtualDisk) << c.Name;
  }
}

TEST(VirtualVolume, FlagsFollowTheFields) {
  struct TCase {
    bool Dynamic, Trim, Flag4, Hdd, WithImage, Numa;
    uint32_t Expected;
  };
  // Each field adds its own bits: Dynamic 0x800, Trim 0x1000, EngineFlag4 0x4 and NumaSpecified
  // 0x100. HddEmulation adds 0x30280, plus 0x80000 when there is no image. The last case is
  // 0xB0280 + 0x800 + 0x100 + 0x4 = 0xB0B84.
  const TCase cases[] = {
      {false, false, false, false, false, false, 0},
      {true, true, true, false, false, false, 0x1804},
      {false, false, false, true, false, false, 0xB0280},
      {false, false, false, true, true, false, 0x30280},
      {false, false, false, false, false, true, 0x100},
      {true, false, true, true, false, true, 0xB0B84},
  };
  for (const TCase& c : cases) {
    core::TMemoryVolume v;
    v.Dynamic = c.Dynamic;
    v.Trim = c.Trim;
    v.EngineFlag4 = c.Flag4;
    v.HddEmulation = c.Hdd;
    v.ImageFile = c.WithImage ? "disk.img" : "";
    v.NumaSpecified = c.Numa;
    EXPECT_EQ(v.BuildFlags(), c.Expected) << std::hex << c.Expected;
  }
  core::TMemoryVolume v;
  v.NumaNode = 3;
  EXPECT_EQ(v.GetNumaNode(), 3u);
}

// ---------------------------------------------------------------------------
// Volumes on the engine

class VirtualVolumes : public enginetest::EngineTest {
 protected:
  // Only fills in the fields; nothing reaches the engine until Mount. Tests that load an image
  // pass a size of 0.
  core::TMemoryVolume RamDisk(char letter, int64_t size = 64 << 20) {
    core::TMemoryVolume v;
    v.Letter = letter;
    v.Size = size;
    return v;
  }
};

TEST_F(VirtualVolumes, MountCreatesAndLinksARamDisk) {
  core::TMemoryVolume v = RamDisk('R');
  v.Dynamic = true;
  v.Trim = true;
  v.EngineFlag4 = true;
  v.Mount(ZEPLO_FS_NTFS, 0, "Scratch");
  EXPECT_TRUE(v.Mounted);
  EXPECT_NE(Packed(v.MountResult.Handle), 0u);

  enginetest::TDump dump;
  core::TJsonNode* volume = dump.Find("volumes", 'R');
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dump.Num(volume, "handle"), Packed(v.MountResult.Handle));
  // BuildFlags gives 0x1804 for these three fields; the volume also carries 0x8, which none of
  // them sets.
  EXPECT_EQ(dump.Num(volume, "flags"), 0x180Cu);
  EXPECT_EQ(dump.Str(volume, "fileSystem"), "NTFS");
  EXPECT_EQ(dump.Str(volume, "label"), "Scratch");
  EXPECT_TRUE(std::filesystem::is_directory(DriveFolder('R')));
  EXPECT_GT(v.GetAllocatedBytes(), 0);

  v.SetProperties(true);
  EXPECT_EQ(enginetest::VolumeNum('R', "properties"), 1u);
  v.SetProperties(false);
  EXPECT_EQ(enginetest::VolumeNum('R', "properties"), 0u);

  // Without an image the flush interval is not the engine's business.
  v.SetFlushInterval(60);
  // The request is ignored rather than refused: no exception, and the field keeps 0 instead of
  // taking 60.
  EXPECT_EQ(v.FlushInterval, 0u);

  v.Unmount(false);
  EXPECT_FALSE(v.Mounted);
  // The handle is cleared together with Mounted, so a later call cannot reach a volume that is
  // already closed.
  EXPECT_EQ(Packed(v.MountResult.Handle), 0u);
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
  v.Unmount(false);  // not mounted: nothing
}

TEST_F(VirtualVolumes, ImageBackedRamDiskSavesAndFlushes) {
  const std::string image = MakeImage("disk.img");
  core::TMemoryVolume v = RamDisk('S', 0);
  v.ImageFile = image;
  // The image brings its own file system and label, so the format word and the label passed here
  // have no effect on the volume.
  v.Mount(ZEPLO_FS_NTFS, 1, "ignored with an image");
  enginetest::TDump dump;
  core::TJsonNode* volume = dump.Find("volumes", 'S');
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dump.Str(volume, "image"), image);
  EXPECT_EQ(dump.Str(volume, "fileSystem"), "FAT32") << "the image's, not the format word's";

  v.SetFlushInterval(600);
  // The interval is in seconds, and the field follows what was passed on to the engine. An
  // interval of 0 turns it off again.
  EXPECT_EQ(v.FlushInterval, 600u);
  EXPECT_EQ(enginetest::VolumeNum('S', "flushSeconds"), 600u);
  v.SetFlushInterval(0);
  EXPECT_EQ(v.FlushInterval, 0u);

  v.SaveImage();
  const std::string copy = Path("copy.img");
  v.SaveImageAs(copy);
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Fail makes the next call of the named engine function fail with the given code. It is set
  // right before the call under test, so that no other call uses it up.
  enginetest::Fail("ZeploSaveImageEx", 5);
  auto error = ErrorOf([&] { v.SaveImageAs(Path("other.img")); });
  ASSERT_TRUE(error);
  // The path is part of the headline, so the user can tell a failed copy from a failed save to the
  // bound image.
  EXPECT_EQ(error->Message, "Saving image to " + Path("other.img") +
                                " failed\r\n\r\nWin32 error code = 5: Access is denied.");
  enginetest::Fail("ZeploSaveImage", 5);
  error = ErrorOf([&] { v.SaveImage(); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "Saving image failed\r\n\r\nWin32 error code = 5: Access is denied.");
}

// A save the engine refuses keeps the engine's reason, to the bound image
// and to a new one alike, in the words voladm gives for it; the system's
// text for the same number would mislead (39 "The disk is full." for the
// engine's own state folder, 121 "The semaphore timeout period has
// expired." for an image's folder that did not answer) or say nothing (596).
TEST_F(VirtualVolumes, RefusedSavesGiveTheEnginesReasonInVoladmsWords) {
  const struct {
    uint32_t Code;
    const char* Words;
  } cases[] = {
      {596,
       "the disk lost writes when its RAM folder was full; its files may be damaged, so it is "
       "not saved again"},
      {ZEPLO_ERROR_HANDLE_DISK_FULL,
       "the engine's state folder is full; make room there and try again"},
      {ZEPLO_ERROR_TIMEOUT,
       "the engine lock was not free in time; the engine service's log names the call or driver "
       "that held it"},
      {ZEPLO_ERROR_CALL_FAILED,
       "the engine service did not answer the call in time; it may still carry the call out"},
      {ZEPLO_ERROR_SEM_TIMEOUT,
       "a folder's file system did not answer in time; the engine service's log names the "
       "folder"},
      {ZEPLO_ERROR_PROCESS_ABORTED,
       "the engine service ended during the call; list the disks to see what it left done"},
      // A damaged file where the state reads is the image's.
      {ZEPLO_ERROR_FILE_CORRUPT,
       "the image file is damaged, or was replaced while in use; it is left as it is"},
  };
  core::TMemoryVolume v = RamDisk('S', 0);
  v.ImageFile = MakeImage("disk.img");
  v.Mount(ZEPLO_FS_NTFS, 1, "");
  const std::string other = Path("other.img");
  for (const auto& c : cases) {
    // Names the code in the output of each failed check, since the same checks run for every row.
    SCOPED_TRACE(c.Code);
    // One reason serves both messages below; only the headline in front of it differs between
    // SaveImage and SaveImageAs.
    const std::string reason =
        "\r\n\r\nWin32 error code = " + std::to_string(c.Code) + ": " + c.Words;
    enginetest::Fail("ZeploSaveImage", c.Code);
    auto error = ErrorOf([&] { v.SaveImage(); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Saving image failed" + reason);
    // The two saves use different engine functions, so the failure is set anew under the other
    // name.
    enginetest::Fail("ZeploSaveImageEx", c.Code);
    error = ErrorOf([&] { v.SaveImageAs(other); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message, "Saving image to " + other + " failed" + reason);
    // Although the text is the engine's own wording, the numeric code stays available to callers.
    EXPECT_EQ(error->ErrorCode, c.Code);
#ifdef VOLADM_PATH
    for (const std::vector<std::string>& save :
         {std::vector<std::string>{"save", "S"}, std::vector<std::string>{"save", "S", "--to", other}}) {
      // The two-word command saves to the bound image and the four-word one to a new file, so the
      // length tells which engine function has to fail.
      enginetest::Fail(save.size() == 2 ? "ZeploSaveImage" : "ZeploSaveImageEx", c.Code);
      std::string said;
      std::string command = std::string(VOLADM_PATH) + " " + save[0] + " " + save[1];
      if (save.size() == 4) command += " --to '" + other + "'";
      // The shell merges standard error into the captured output, so the words are found on
      // whichever stream voladm prints them. The exit code must be nonzero as well.
      EXPECT_NE(enginetest::RunProgram({"/bin/sh", "-c", command + " 2>&1"}, &said), 0);
      EXPECT_NE(said.find(c.Words), std::string::npos) << "voladm said: " << said;
    }
#endif
  }
}

TEST_F(VirtualVolumes, SaveAsRefusesVirtualDiskNamesItCannotWrite) {
  core::TMemoryVolume v = RamDisk('R');
  // Refused before the engine is asked, mounted or not.
  auto error = ErrorOf([&] { v.SaveImageAs(Path("old.VHD")); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "New virtual hard disks are created as VHDX. Use the .vhdx extension.");
  // The refusal comes from the name alone, so there is no engine code to carry and the message is
  // only the headline.
  EXPECT_EQ(error->ErrorCode, 0u);
  v.HddEmulation = true;
  // A .vhdx name is normally fine; it is the combination with HddEmulation that is refused.
  error = ErrorOf([&] { v.SaveImageAs(Path("new.vhdx")); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "A RAM disk with hard disk emulation cannot be saved as a VHDX");
  v.HddEmulation = false;
  v.SaveImageAs(Path("new.img"));  // not mounted: nothing
  EXPECT_FALSE(std::filesystem::exists(Path("new.img")));

  // The same refusal once more on a mounted disk, where a save that slipped past the check could
  // really leave a file behind.
  v.Mount(0, 0, "");
  error = ErrorOf([&] { v.SaveImageAs(Path("old.vhd")); });
  ASSERT_TRUE(error);
  EXPECT_FALSE(std::filesystem::exists(Path("old.vhd")));
}

TEST_F(VirtualVolumes, EngineFailureCarriesTheEngineCode) {
  core::TMemoryVolume v = RamDisk('R');
  // The create call itself fails here, so there is no volume to close and the error carries the
  // engine's code.
  enginetest::Fail("ZeploCreateMemoryVolumeEx", 5);
  auto error = ErrorOf([&] { v.Mount(0, 0, ""); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Message.ends_with("Win32 error code = 5: Access is denied."))
      << error->Message;
  EXPECT_EQ(error->Message,
            "Memory volume creation failed\r\n\r\nWin32 error code = 5: Access is denied.");
  EXPECT_EQ(error->ErrorCode, 5u);
  EXPECT_FALSE(v.Mounted);
}

TEST_F(VirtualVolumes, LetterChecksCarryNoStaleEngineCode) {
  // An engine failure leaves its code behind on this thread.
  EXPECT_FALSE(ZeploUnmount(12345, 0));
  // Makes sure that there is a stale code to pick up; otherwise the checks for ErrorCode 0 below
  // would prove nothing.
  ASSERT_NE(ZeploGetErrorCode(), 0u);

  core::TMemoryVolume v = RamDisk('1');
  auto error = ErrorOf([&] { v.Mount(0, 0, ""); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "Incorrect letter character");
  // Mount rejects the letter before it calls the engine, so the error must be built with code 0
  // and not with the last code of this thread.
  EXPECT_EQ(error->ErrorCode, 0u);

  v.Letter = 'C';  // a system letter
  error = ErrorOf([&] { v.Mount(0, 0, ""); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->Message, "Letter C is already in use");
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);

  // Letters beyond ASCII are letters too; the engine then has its say.
  v.Letter = static_cast<char>(0xC4);
  error = ErrorOf([&] { v.Mount(0, 0, ""); });
  ASSERT_TRUE(error);
  // Checks only that the local letter check lets it through; what the engine answers is left open.
  EXPECT_NE(error->Message, "Incorrect letter character");
}

TEST_F(VirtualVolumes, ImageHeldByAnotherProcessGivesTheNtStatusLine) {
  const std::string image = MakeImage("held.img");
  // Another process has the engine serve the image from its file.
  MountResult served{};
  // This first mount keeps the image open, so loading it into a RAM disk below meets a sharing
  // conflict.
  ASSERT_TRUE(ZeploMountImage(U16(image).c_str(), 0, &served));
  const uint64_t handle = served.Handle;

  core::TMemoryVolume v = RamDisk('R', 0);
  v.ImageFile = image;
  auto error = ErrorOf([&] { v.Mount(0, 0, ""); });
  ASSERT_TRUE(error);
  // The reason comes from the NT status of the mount result, not from the engine's last error. The
  // line therefore has its own form, and the image status is added even though it is 0, "Image
  // load succeeded".
  EXPECT_EQ(error->Message,
            "NT error code = C0000043: A file cannot be opened because the share access flags "
            "are incompatible., image status = Image load succeeded.");
  EXPECT_EQ(error->ErrorCode, 0u);
  EXPECT_FALSE(v.Mounted);
  EXPECT_EQ(enginetest::OpenVolumeCount(), 1u) << "only the serving volume";
  EXPECT_TRUE(ZeploUnmount(handle, 0));
}

// A mount result can report a failure and still name a volume. CheckMountResult must then close
// that volume, clear the handle and throw.
TEST_F(VirtualVolumes, FailedMountResultClosesTheVolumeTheEngineMade) {
  core::TMemoryVolume v = RamDisk('R');
  // The result is filled in by hand: a real volume's handle next to a failing status, without a
  // call to Mount.
  v.MountResult.Handle = MakeRamDisk('Q');
  // NT statuses are signed and failures are negative, so the constant is written unsigned and
  // cast; the message prints it as C0000001 again.
  v.MountResult.NtStatus = static_cast<int32_t>(0xC0000001u);
  v.MountResult.ImageStatus = 3;
  auto error = ErrorOf([&] { v.CheckMountResult(); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->Message.starts_with("NT error code = C0000001: ")) << error->Message;
  EXPECT_TRUE(
      error->Message.ends_with(", image status = Image header is corrupted or not accessible."))
      << error->Message;
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u) << "no volume without a letter stays behind";
  EXPECT_EQ(Packed(v.MountResult.Handle), 0u);
}

// By the time the link fails the volume already exists. Without the cleanup it would stay open
// without a letter and, for the disk volume, keep its image in use.
TEST_F(VirtualVolumes, FailedLinkClosesTheVolumeAgain) {
  const std::string image = MakeImage("served.img");
  core::TMemoryVolume ram = RamDisk('R');
  core::TDiskVolume served;
  served.Letter = 'S';
  served.ImageFile = image;
  // Both classes go through the same checks, each wrapped in a function so that one loop can drive
  // them.
  const std::function<void()> mounts[] = {[&] { ram.Mount(0, 0, ""); }, [&] { served.Mount(); }};
  for (const auto& mount : mounts) {
    // Set again in each round, because the previous round used the failure up.
    enginetest::Fail("ZeploCreateLink", 5);
    auto error = ErrorOf(mount);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Message,
              "Link creation failed\r\n\r\nWin32 error code = 5: Access is denied.");
    EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
  }
  EXPECT_FALSE(ram.Mounted);
  EXPECT_FALSE(served.Mounted);
  // The image is free again for the next try.
  served.Mount();
  EXPECT_TRUE(served.Mounted);
}

TEST_F(VirtualVolumes, DiskVolumeServesAnImageFromItsFile) {
  const std::string image = MakeImage("served.img");
  core::TDiskVolume v;
  v.Letter = 'M';
  v.ImageFile = image;
  v.Mount();
  enginetest::TDump dump;
  core::TJsonNode* volume = dump.Find("volumes", 'M');
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(dump.Str(volume, "kind"), "image");
  // A disk volume works on its file directly, so the memory flag, which marks RAM disks, must be
  // clear.
  EXPECT_EQ(dump.Num(volume, "flags") & ZEPLO_VOLUME_MEMORY, 0u);

  core::TDiskVolume missing;
  missing.Letter = 'N';
  missing.ImageFile = Path("missing.img");
  auto error = ErrorOf([&] { missing.Mount(); });
  ASSERT_TRUE(error);
  // Either form is accepted: the call may fail with a Win32 code, or it may succeed and carry a
  // failing status in the mount result.
  EXPECT_TRUE(error->Message.starts_with("Disk image mounting failed\r\n\r\nWin32 error code = ") ||
              error->Message.starts_with("NT error code = "))
      << error->Message;
}

TEST_F(VirtualVolumes, AttachAndUnmountRefusals) {
  const uint64_t handle = MakeRamDisk('R');
  core::TMemoryVolume v;
  // Takes over a volume that someone else made. The engine is asked by letter, and a lower-case
  // letter finds it too.
  v.AttachByLetter('r');
  EXPECT_TRUE(v.Mounted);
  EXPECT_EQ(Packed(v.MountResult.Handle), handle);

  core::TMemoryVolume none;
  auto error = ErrorOf([&] { none.AttachByLetter('T'); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      error->Message.starts_with("Error reading volume info by letter\r\n\r\nWin32 error code = "));
  // A failed attach leaves the object unmounted, and GetAllocatedBytes then answers 0 instead of
  // failing.
  EXPECT_FALSE(none.Mounted);
  EXPECT_EQ(none.GetAllocatedBytes(), 0);

  ASSERT_EQ(enginetest::Zeploctl({"busy", "R", "on"}), 0);
  // A refused unmount must keep Mounted and the handle. If they were cleared anyway, the forced
  // unmount below would find nothing to close and the volume would stay open.
  error = ErrorOf([&] { v.Unmount(false); });
  ASSERT_TRUE(error);
  EXPECT_TRUE(
      error->Message.starts_with("Unmounting volume failed\r\n\r\nWin32 error code = 32: "));
  EXPECT_TRUE(v.Mounted);
  EXPECT_EQ(Packed(v.MountResult.Handle), handle);
  v.Unmount(true);
  EXPECT_FALSE(v.Mounted);
  EXPECT_EQ(enginetest::OpenVolumeCount(), 0u);
}

// ---------------------------------------------------------------------------
// Engine events

// Stands in for the main window: queues every event for the test's thread.
class TEventQueue : public core::TEngineEventHandler {
 public:
  // May run on a thread of the engine, so the event is copied under the lock and the test's thread
  // is woken.
  void EngineCallback(const EngineEvent& event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    ready_.notify_all();
  }
  // The next event; none when nothing came within a generous time.
  std::optional<EngineEvent> Pop() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before the first wait and after each wake-up, so an event that came
    // earlier is not missed and a spurious wake-up does not end the wait.
    if (!ready_.wait_for(lock, std::chrono::seconds(20), [&] { return !events_.empty(); })) {
      return std::nullopt;
    }
    // Copied before pop_front destroys the element.
    const EngineEvent event = events_.front();
    events_.pop_front();
    return event;
  }
  // Takes the lock as well, since a callback may be adding an event at the same time.
  size_t Size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }

 private:
  // Guards events_; ready_ is signalled after each addition.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<EngineEvent> events_;
};

TEST(EngineEvents, EventIsTheTypeLessOneAndTheValue) {
  for (uint32_t type = 1; type <= 7; ++type) {
    EngineEvent event;
    // Filled with a pattern first, so a field that BuildEngineEvent left unset would show up as
    // 0xAA instead of passing by chance.
    std::memset(&event, 0xAA, sizeof event);
    ASSERT_TRUE(core::BuildEngineEvent(0x1122334455667788ull, type, event));
    // Types count from 1 and kinds from 0: type 1 gives kind 0, and type 7 gives kind 6.
    EXPECT_EQ(Packed(event.Kind), type - 1);
    EXPECT_EQ(Packed(event.Value), 0x1122334455667788ull);
    for (uint8_t b : event.Reserved) EXPECT_EQ(b, 0);
  }
  // The values just outside the range and the largest one. Without the check, 0 less one would
  // wrap around to 0xFFFFFFFF.
  for (uint32_t type : {0u, 8u, 0xFFFFFFFFu}) {
    EngineEvent event;
    EXPECT_FALSE(core::BuildEngineEvent(1, type, event)) << type;
  }
}

class EngineBinding : public enginetest::EngineTest {};

TEST_F(EngineBinding, NotificationsReachTheHandlerAsEvents) {
  TEventQueue queue;
  ASSERT_TRUE(core::InitializeEngine(&queue));
  // A type outside 1 to 7 would otherwise read as an unmount request.
  ASSERT_EQ(enginetest::Zeploctl({"emit", "9", "42"}), 0);
  ASSERT_EQ(enginetest::Zeploctl({"emit", "0", "43"}), 0);
  ASSERT_EQ(enginetest::Zeploctl({"emit", "1", "77"}), 0);
  ASSERT_EQ(enginetest::Zeploctl({"emit", "3", "0"}), 0);
  // The two bad types were sent first, so if either got through it would be popped here in place
  // of value 77.
  auto first = queue.Pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(Packed(first->Kind), 0);
  EXPECT_EQ(Packed(first->Value), 77u);
  auto second = queue.Pop();
  ASSERT_TRUE(second);
  EXPECT_EQ(Packed(second->Kind), 2);

  // Also needed for the queue's sake: it is a local object, and the binding must not keep a
  // pointer to it after the test.
  core::ResetEngineHandler();
  // Both numbers lie between 1 and 7, so it is the missing handler that drops this call and not
  // the type check.
  core::EngineNotify(5, 1);
  EXPECT_EQ(queue.Size(), 0u) << "dropped once the handler is reset";
}

TEST_F(EngineBinding, FailedInitializationStoresNoHandler) {
  TEventQueue queue;
  enginetest::Fail("ZeploInitialize", 1060);
  EXPECT_FALSE(core::InitializeEngine(&queue));
  // The engine's code is still readable after the failed call, so the caller can report why the
  // binding did not start.
  EXPECT_EQ(ZeploGetErrorCode(), 1060u);
  core::EngineNotify(5, 3);
  // A handler kept after a failed start would be called here, possibly after its owner had given
  // up and destroyed it.
  EXPECT_EQ(queue.Size(), 0u);
}

// Blocks inside its callback until released.
class TBlockingHandler : public core::TEngineEventHandler {
 public:
  // Serves one event per object: setting or fetching the result of a promise a second time throws.
  void EngineCallback(const EngineEvent&) override {
    Entered.set_value();
    Release.get_future().wait();
  }
  std::promise<void> Entered;
  std::promise<void> Release;
};

TEST_F(EngineBinding, ResetWaitsForARunningCallback) {
  TBlockingHandler handler;
  ASSERT_TRUE(core::InitializeEngine(&handler));
  // Stands in for the engine: the callback runs on the thread that calls EngineNotify.
  std::thread engineThread([] { core::EngineNotify(1, 3); });
  // Without this wait the reset could run before the callback has begun and would have nothing to
  // wait for.
  handler.Entered.get_future().wait();

  // The async policy forces a thread of its own. A deferred call would not start until get, and
  // wait_for would then not report a timeout.
  auto reset = std::async(std::launch::async, [] { core::ResetEngineHandler(); });
  // The handler may not be destroyed while its callback still runs.
  EXPECT_EQ(reset.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The order matters: the reset cannot finish before the callback is released, so calling get
  // first would hang. Both threads end before the handler goes out of scope.
  handler.Release.set_value();
  reset.get();
  engineThread.join();
}

// Resets the binding from inside its own callback.
class TSelfResettingHandler : public core::TEngineEventHandler {
 public:
  // Runs inside the callback, so the reset must not wait for this very callback, or the thread
  // would block itself for good.
  void EngineCallback(const EngineEvent&) override {
    core::ResetEngineHandler();
    ++Calls;
  }
  int Calls = 0;
};

TEST_F(EngineBinding, HandlerMayResetItself) {
  TSelfResettingHandler handler;
  ASSERT_TRUE(core::InitializeEngine(&handler));
  core::EngineNotify(1, 3);
  core::EngineNotify(1, 3);
  // The first call removed the handler, so the second one finds none and the count stays at 1.
  EXPECT_EQ(handler.Calls, 1);
}

}  // namespace
