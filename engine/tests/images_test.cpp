// Images in the engine's own format and raw images: creation, probing,
// loading into RAM, serving from the file, saving and growing; the file
// systems laid out in new volumes.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/formats.h"
#include "engine/images.h"
#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/sys_util.h"
#include "engine/tests/test_env.h"

namespace {

using zeplotest::Packed;
using zeplotest::RamFile;
using zeplotest::U16;

constexpr uint64_t kMiB = 1 << 20;

// Gives exactly n bytes or, when the file cannot be opened or the read fails, an empty vector, so
// a caller can tell failure by the size.
std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  engine::Fd fd(::open(path.c_str(), O_RDONLY));
  if (!fd.valid() || !engine::ReadAt(fd.get(), out.data(), n, offset)) out.clear();
  return out;
}

// Reads a little-endian number by starting at its highest byte: 00 00 00 04 00 00 00 00 gives
// 0x04000000, which is 64 MiB. An offset beyond the bytes read makes at() throw instead of giving
// a wrong number.
uint64_t U64At(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b.at(at + static_cast<size_t>(i));
  return v;
}

// Opens without O_TRUNC, so the bytes around the data stay as they are; the tests rely on this to
// change a few bytes inside a volume's RAM file. A failed ASSERT leaves only this helper, not the
// test that called it.
void WriteBytes(const std::string& path, uint64_t offset, const std::string& data) {
  engine::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT, 0644));
  ASSERT_TRUE(fd.valid());
  engine::WriteAt(fd.get(), data.data(), data.size(), offset, "test write");
}

class Images : public zeplotest::ImageEngineTest {
 protected:
  // The call can succeed and still refuse the image through the statuses in the result, so callers
  // look at those or at the handle. EXPECT is used because ASSERT cannot leave a function that
  // returns a value.
  MountResult Serve(const std::string& path) {
    MountResult r{};
    EXPECT_TRUE(ZeploMountImage(U16(path).c_str(), 0, &r)) << ZeploGetErrorCode();
    return r;
  }
};

TEST_F(Images, CreatedImageHasHeaderAndProbesAsOwnFormat) {
  const std::string path = Path("vol.img");
  ASSERT_TRUE(ZeploCreateImage(U16(path).c_str(), 0, 1, 64 * kMiB, 2, "Data"));
  const auto header = ReadBytes(path, 0, 128);
  ASSERT_EQ(header.size(), 128u);
  // The bytes are put together from the lowest up. The fourth is widened to unsigned first, since
  // as a plain int a shift by 24 could reach the sign bit.
  EXPECT_EQ(header[0] | header[1] << 8 | header[2] << 16 | static_cast<uint32_t>(header[3]) << 24,
            ZEPLO_IMAGE_MAGIC);
  EXPECT_EQ(U64At(header, 88), 64 * kMiB);
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The content follows a header of 4096 bytes, so 64 MiB of content makes a file of 4096 +
  // 67108864 = 67112960 bytes. The other tests add the same 4096 to find a place in the content.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 4096 + 64 * kMiB);

  ProbeInfo probe;
  // Filled with 0xAB so that a zero found below was written by the probe and not left over from
  // here.
  std::memset(&probe, 0xAB, sizeof probe);
  ASSERT_TRUE(ZeploProbeImage(U16(path).c_str(), &probe));
  EXPECT_EQ(Packed(probe.Recognised), 0u) << "only virtual hard disks are recognised";
  EXPECT_EQ(Packed(probe.ImageStatus), 0u);
  EXPECT_EQ(Packed(probe.ContentSize), 64 * kMiB);

  // Creating over an existing image is refused, not taken as a wish to replace it. The two calls
  // after it keep a missing folder (3) apart from a missing file (2).
  EXPECT_FALSE(ZeploCreateImage(U16(path).c_str(), 0, 1, 64 * kMiB, 2, ""));
  EXPECT_EQ(ZeploGetErrorCode(), 183u);
  EXPECT_FALSE(ZeploCreateImage(U16(Path("no/such/dir.img")).c_str(), 0, 1, 64 * kMiB, 2, ""));
  EXPECT_EQ(ZeploGetErrorCode(), 3u);
  EXPECT_FALSE(ZeploProbeImage(U16(Path("missing.img")).c_str(), &probe));
  EXPECT_EQ(ZeploGetErrorCode(), 2u);
}

TEST_F(Images, HardDiskImageHoldsOnePartitionAtOneMiB) {
  const std::string path = Path("disk.img");
  ASSERT_TRUE(ZeploCreateImage(U16(path).c_str(), 1, 2, 128 * kMiB, 3, "Disk"));
  engine::Fd fd(::open(path.c_str(), O_RDONLY));
  ASSERT_TRUE(fd.valid());
  EXPECT_TRUE(engine::HoldsPartitionTable(fd.get(), 4096));
  const auto mbr = ReadBytes(path, 4096, 512);
  // The first entry of an MBR partition table is at byte 446, with its type at +4 and its first
  // sector at +8. Sector 2048 of 512 bytes is 1 MiB into the disk, hence byte 4096 + 1048576 =
  // 1052672 of the image file.
  EXPECT_EQ(mbr[446 + 4], 0x07);
  EXPECT_EQ(mbr[446 + 8] | mbr[446 + 9] << 8, 2048);
  EXPECT_EQ(engine::DetectFileSystem(fd.get(), 4096, 128 * kMiB, true).fs, 3u);

  const MountResult r = Load(path, 0x8 | 0x30280);
  ASSERT_EQ(Packed(r.ImageStatus), 0u);
  // ZeploDrivesQuery below goes by letter, so the loaded disk needs one before its file system and
  // label can be asked for.
  ASSERT_TRUE(ZeploCreateLink(Packed(r.Handle), 0, u'H', 0));
  VolumeInfo info{};
  ASSERT_TRUE(ZeploQueryVolumeInformation(Packed(r.Handle), &info));
  EXPECT_NE(Packed(info.Flags) & ZEPLO_VOLINFO_HDD, 0u);
  ZeploDriveInfo drive;
  ASSERT_TRUE(ZeploDrivesQuery(u'H', &drive));
  EXPECT_STREQ(drive.FileSystem, "NTFS");
  EXPECT_STREQ(drive.Label, "Disk");
}

TEST_F(Images, LoadedImageIsCopiedIntoRamAndServedImageIsNot) {
  const std::string path = Path("vol.img");
  ASSERT_TRUE(ZeploCreateImage(U16(path).c_str(), 0, 1, 64 * kMiB, 4, "Ex"));

  const MountResult loaded = Load(path);
  ASSERT_NE(Packed(loaded.Handle), 0u);
  VolumeInfo info{};
  ASSERT_TRUE(ZeploQueryVolumeInformation(loaded.Handle, &info));
  EXPECT_NE(Packed(info.Flags) & ZEPLO_VOLINFO_MEMORY, 0u);
  EXPECT_EQ(Packed(info.Size), 64 * kMiB);
  EXPECT_EQ(Packed(info.FormatWord), 4u);
  // The path is handed out as memory of the engine, which the caller gives back with ZeploFree; it
  // is compared before that.
  char16_t* bound = nullptr;
  ASSERT_TRUE(ZeploGetImageFilePath(loaded.Handle, &bound));
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(std::u16string(bound), U16(path));
  ZeploFree(&bound);
  // The loaded volume has to go before the same file is served, because a mounted volume holds its
  // image.
  ASSERT_TRUE(ZeploUnmount(loaded.Handle, 0));

  const MountResult served = Serve(path);
  ASSERT_NE(Packed(served.Handle), 0u);
  ASSERT_TRUE(ZeploQueryVolumeInformation(Packed(served.Handle), &info));
  EXPECT_EQ(Packed(info.Flags) & ZEPLO_VOLINFO_MEMORY, 0u) << "bit 11 clear for a served image";
  EXPECT_EQ(Packed(info.AllocatedBytes), 0u);

  // While served, the image is held: neither a second mount nor a load.
  for (const MountResult& again : {Serve(path), Load(path)}) {
    // Both calls return success here: the refusal is in NtStatus, with no handle given. That is
    // why the check inside Serve still passes.
    EXPECT_EQ(Packed(again.NtStatus), ZEPLO_NT_SHARING_VIOLATION);
    EXPECT_EQ(Packed(again.Handle), 0u);
  }
  // Only the engine's own volumes hold an image: a lock on the file is
  // anyone's who may read it.
  ASSERT_TRUE(ZeploUnmount(Packed(served.Handle), 0));
  // flock() grants an exclusive lock on a descriptor open only for reading. The holder lives to
  // the end of the test, so the lock is in force while the image is loaded.
  engine::Fd holder(::open(path.c_str(), O_RDONLY));
  ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);
  const MountResult despiteTheLock = Load(path);
  EXPECT_EQ(Packed(despiteTheLock.NtStatus), 0);
  EXPECT_NE(Packed(despiteTheLock.Handle), 0u);
}

TEST_F(Images, AClientsNamedFileIsOpenedAgainOnlyAsARegularFileItsReaderMayOpen) {
  const std::string path = Path("client.img");
  WriteBytes(path, 0, std::string(4096, '\x03'));
  const std::string fifo = Path("client.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string rootsOnly = Path("roots.img");
  WriteBytes(rootsOnly, 0, std::string(4096, '\x03'));
  // Sets the mode outright, whatever the umask left: the owner may write and everyone else may
  // only read, which the last two cases depend on.
  ASSERT_EQ(::chmod(rootsOnly.c_str(), 0644), 0);
  engine::Identity nobody;
  nobody.uid = nobody.gid = 65534;
  struct Case {
    const char* named;
    std::string path;
    bool forWriting;
    bool asNobody;   // opened again with the rights of a user who may only read it
    uint32_t error;  // 0: taken
  };
  const Case cases[] = {
      {"a regular file, to be read", path, false, false, 0},
      {"a regular file, to be served", path, true, false, 0},
      {"a folder", Path(""), false, false, 87},
      {"a FIFO, which is never opened", fifo, false, false, 87},
      {"a device", "/dev/null", true, false, 87},
      {"a file its reader may read, to be read", rootsOnly, false, true, 0},
      {"a file its reader may only read, to be served", rootsOnly, true, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    engine::wire::FileArg file;
    file.path = c.path;
    // O_PATH names the file without opening it, so it neither waits for a FIFO's other end nor
    // needs the right to read. TakeClientFile has to turn it into a descriptor that can be used,
    // or throw.
    file.fd = engine::Fd(::open(c.path.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(file.fd.valid());
    file.state = engine::wire::FileArg::kOpened;
    uint32_t error = 0;
    try {
      // Lives inside the try block, so it is destroyed before the next case whether TakeClientFile
      // returns or throws. It comes before the call because the rights are tested at the second
      // opening.
      std::optional<engine::AsUser> as;
      if (c.asNobody) as.emplace(nobody);
      const engine::Fd opened = engine::TakeClientFile(file, c.forWriting);
      const int flags = ::fcntl(opened.get(), F_GETFL);
      // The access mode is a field of values, not single bits, so it is masked out and compared as
      // a whole. The line after makes sure that a descriptor good for real reads and writes came
      // back, not the O_PATH one.
      EXPECT_EQ(flags & O_ACCMODE, c.forWriting ? O_RDWR : O_RDONLY);
      EXPECT_EQ(flags & (O_PATH | O_NONBLOCK), 0);
    } catch (const engine::EngineError& e) {
      error = e.code();
    }
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(Images, DamagedOrForeignFilesGiveTheirImageStatus) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t size;
    uint32_t status;
    const char* check;  // the check the service's log names
  };
  // Each of these headers is wrong in one way only, so one check is met at a time. This one gives
  // 512 bytes of content, which the file does hold, and fails just on the 9 in its fifth byte.
  std::string badVersion(4096 + 512, '\0');
  std::memcpy(badVersion.data(), "\x3E\x5F\x47\x1D\x09", 5);
  badVersion[88] = 0;
  badVersion[89] = 2;  // 512 bytes
  // The size 100 fits in the 1024 bytes after the header, so it is refused for not being a
  // multiple of 512 and not for being cut short.
  std::string oddSize(4096 + 1024, '\0');
  std::memcpy(oddSize.data(), "\x3E\x5F\x47\x1D", 4);
  oddSize[88] = 100;
  std::string truncated(4096 + 512, '\0');
  std::memcpy(truncated.data(), "\x3E\x5F\x47\x1D", 4);
  truncated[90] = 1;  // 64 KiB promised
  for (const Case& c :
       {Case{"short.img", "\x3E\x5F\x47\x1D", 100, 3,
             "short.img is refused (image status 3): the file of 100 bytes is shorter than the "
             "image header"},
        Case{"version.img", badVersion, badVersion.size(), 4,
             "version.img is refused (image status 4): the header's version 9 is newer than 1"},
        Case{"odd.img", oddSize, oddSize.size(), 2,
             "odd.img is refused (image status 2): the header's content size 100 is not a whole "
             "number of 512-byte sectors"},
        Case{"truncated.img", truncated, truncated.size(), 3,
             "truncated.img is refused (image status 3): the header gives 65536 bytes of content "
             "but the file holds 512 after the header (cut short)"},
        Case{"raw-odd.img", "raw", 1000, 2, "raw-odd.img is refused (image status 2)"},
        Case{"empty.img", "", 0, 1, "empty.img is refused (image status 1)"}}) {
    const std::string path = Path(c.name);
    WriteBytes(path, 0, c.bytes);
    // Brings the file to its full size with zeros after the bytes written: short.img has 4 bytes
    // and becomes 100 long, raw-odd.img has 3 and becomes 1000, which is one sector and 488 bytes
    // over.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
    MountResult r{};
    // A file that is there but refused still makes the call succeed, with the reason in
    // ImageStatus. Only the missing file at the end makes the call itself fail.
    ASSERT_TRUE(ZeploCreateMemoryVolumeEx(0, U16(path).c_str(), 8, 0, 0, 0, nullptr, &r)) << c.name;
    EXPECT_EQ(Packed(r.ImageStatus), c.status) << c.name;
    EXPECT_NE(Packed(r.NtStatus), 0) << c.name;
    EXPECT_EQ(Packed(r.Handle), 0u) << c.name;
    ProbeInfo probe{};
    ASSERT_TRUE(ZeploProbeImage(U16(path).c_str(), &probe));
    EXPECT_EQ(Packed(probe.ImageStatus), c.status) << c.name;
    std::string status;
    ASSERT_EQ(zeplotest::Zeploctl({"status"}, &status), 0);
    EXPECT_NE(status.find(c.check), std::string::npos) << status;
  }
  MountResult r{};
  EXPECT_FALSE(
      ZeploCreateMemoryVolumeEx(0, U16(Path("missing.img")).c_str(), 8, 0, 0, 0, nullptr, &r));
  EXPECT_EQ(ZeploGetErrorCode(), 2u);
}

// Notifications of this process, for the save events.
std::mutex gMutex;
std::condition_variable gCv;
// Pairs of type and value in the order they came, guarded by gMutex. They are global because the
// callback is a plain function with no place for a context.
std::vector<std::pair<uint32_t, uint64_t>> gEvents;

void Record(uint64_t value, uint32_t type) {
  std::lock_guard<std::mutex> lock(gMutex);
  gEvents.emplace_back(type, value);
  gCv.notify_all();
}

// Counts from the start of the list at each wake-up, so the number asked for is the total since
// the list was cleared: 1 after the first save, 2 after the second. A finish counts only when a
// start came before it, so finished, started, finished makes one save. Gives up after 30 seconds.
bool WaitForSave(uint64_t handle, size_t saves) {
  std::unique_lock<std::mutex> lock(gMutex);
  return gCv.wait_for(lock, std::chrono::seconds(30), [&] {
    size_t started = 0, finished = 0;
    for (const auto& [type, value] : gEvents) {
      if (value != handle) continue;
      if (type == ZEPLO_NOTIFY_SAVE_STARTED) ++started;
      if (type == ZEPLO_NOTIFY_SAVE_FINISHED && started > finished) ++finished;
    }
    return finished >= saves;
  });
}

TEST_F(Images, SavesWriteTheBoundImageWithEventsAroundThem) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gEvents.clear();
  }
  // Record is registered before anything is saved, or the first save's events could pass unseen.
  ASSERT_TRUE(ZeploInitialize(Record));
  const std::string path = Path("vol.img");
  ASSERT_TRUE(ZeploCreateImage(U16(path).c_str(), 0, 1, 64 * kMiB, 2, ""));
  const MountResult r = Load(path);
  ASSERT_NE(Packed(r.Handle), 0u);

  // Changes the volume beneath its file system, straight in the RAM file, which has no header. The
  // marker at 5 MiB is therefore looked for in the saved image at 4096 + 5242880 = 5246976.
  WriteBytes(RamFile(r.Handle), 5 * kMiB, "first marker");
  ASSERT_TRUE(ZeploSaveImage(Packed(r.Handle), 3));
  EXPECT_TRUE(WaitForSave(Packed(r.Handle), 1));
  auto saved = ReadBytes(path, 4096 + 5 * kMiB, 12);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "first marker");

  // The engine thread saves on its own at the interval set.
  WriteBytes(RamFile(r.Handle), 5 * kMiB, "later marker");
  ASSERT_TRUE(ZeploSetFlushState(Packed(r.Handle), 1, 3));
  EXPECT_TRUE(WaitForSave(Packed(r.Handle), 2));
  // Turned off before the image is read and the RAM file removed, so that no further interval
  // starts a save in between.
  ASSERT_TRUE(ZeploSetFlushState(Packed(r.Handle), 0, 3));
  saved = ReadBytes(path, 4096 + 5 * kMiB, 12);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "later marker");

  // A save that fails leaves the previous image whole and no stray file.
  ASSERT_EQ(::unlink(RamFile(Packed(r.Handle)).c_str()), 0);
  EXPECT_FALSE(ZeploSaveImage(Packed(r.Handle), 3));
  saved = ReadBytes(path, 4096 + 5 * kMiB, 12);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), "later marker");
  size_t files = 0;
  // Counts the regular files directly in the test's folder, where vol.img alone should remain; a
  // half-written copy beside it would make two.
  for (const auto& e : std::filesystem::directory_iterator(dir())) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
}

TEST_F(Images, RawImageStaysRawWhenSaved) {
  const std::string path = Path("raw.img");
  WriteBytes(path, 0, "start");
  ASSERT_EQ(::truncate(path.c_str(), 8 * kMiB), 0);
  const MountResult r = Load(path);
  ASSERT_NE(Packed(r.Handle), 0u);
  WriteBytes(RamFile(r.Handle), 0, "START");
  ASSERT_TRUE(ZeploSaveImage(Packed(r.Handle), 1));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A header added on saving would show here as 4096 bytes more, and would also move "START" away
  // from byte 0.
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), 8 * kMiB);
  const auto head = ReadBytes(path, 0, 5);
  EXPECT_EQ(std::string(head.begin(), head.end()), "START");
}

TEST_F(Images, GrowingKeepsTheFileSystemAndTheHeaderInStep) {
  if (engine::FindTool("ntfsresize").empty()) GTEST_SKIP() << "ntfsresize is not installed";
  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 3, 0, "", &r));
  uint64_t resulting = 0;
  ASSERT_TRUE(ZeploResizeVolume(Packed(r.Handle), 96 * kMiB, &resulting));
  EXPECT_EQ(resulting, 96 * kMiB);
  auto boot = ReadBytes(RamFile(r.Handle), 0, 512);
  // NTFS now spans the grown volume (up to its last whole cluster).
  EXPECT_GT(U64At(boot, 40), 64 * kMiB / 512);
  EXPECT_LT(U64At(boot, 40), 96 * kMiB / 512);

  const std::string path = Path("vol.img");
  ASSERT_TRUE(ZeploCreateImage(U16(path).c_str(), 0, 1, 64 * kMiB, 3, ""));
  const MountResult served = Serve(path);
  ASSERT_TRUE(ZeploResizeVolume(Packed(served.Handle), 128 * kMiB, &resulting));
  // For a served image the growth has to reach the file itself: the header's content size first,
  // then the NTFS count in the boot sector behind the header.
  EXPECT_EQ(U64At(ReadBytes(path, 0, 128), 88), 128 * kMiB);
  boot = ReadBytes(path, 4096, 512);
  EXPECT_GT(U64At(boot, 40), 64 * kMiB / 512);
  EXPECT_LT(U64At(boot, 40), 128 * kMiB / 512);

  MountResult fat{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 2, 0, "", &fat));
  // A FAT volume has to be refused with 50, even though the new size is larger and so valid in
  // itself.
  EXPECT_FALSE(ZeploResizeVolume(Packed(fat.Handle), 128 * kMiB, &resulting));
  EXPECT_EQ(ZeploGetErrorCode(), 50u);
}

TEST_F(Images, WithoutFormattingToolsABootSectorNamesTheFileSystem) {
  ::setenv("ZEPLO_TOOL_PATH", Path("no-tools").c_str(), 1);
  struct Case {
    uint32_t format;
    const char* label;
    uint32_t fs;
    const char* detectedLabel;
  };
  // The two FAT labels are found again in full, while for formats 3 and 4 the file system is
  // recognised but no label is expected.
  for (const Case& c : {Case{1, "OLD", 1, "OLD"}, Case{2, "DATA", 2, "DATA"},
                        Case{3, "Work", 3, ""}, Case{4, "Ex", 4, ""}}) {
    MountResult r{};
    ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, c.format, 0, c.label, &r));
    engine::Fd fd(::open(RamFile(r.Handle).c_str(), O_RDONLY));
    const engine::DetectedFs d = engine::DetectFileSystem(fd.get(), 0, 64 * kMiB, false);
    EXPECT_EQ(d.fs, c.fs);
    EXPECT_EQ(d.label, c.detectedLabel);
  }
  ::unsetenv("ZEPLO_TOOL_PATH");
}

TEST_F(Images, LabelsAreCutToWhatTheFileSystemKeeps) {
  EXPECT_EQ(engine::FitLabel(2, "ABCDEFGHIJKLMNOP"), "ABCDEFGHIJK");
  // Ten letters and a two-byte character make 12 bytes where 11 fit. Cutting at 11 would leave
  // half a character, so the whole of it goes and 10 bytes remain.
  EXPECT_EQ(engine::FitLabel(2, "ABCDEFGHIJ\xC3\xA9"), "ABCDEFGHIJ") << "no split sequence";
  // Here characters are counted, not bytes: six two-byte ones and five letters are the 11 kept,
  // although they take 17 bytes.
  EXPECT_EQ(engine::FitLabel(4,
                             "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
                             "ABCDEF"),
            "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"
            "ABCDE");
  EXPECT_EQ(engine::FitLabel(3, std::string(40, 'x')), std::string(32, 'x'));
  EXPECT_EQ(engine::FitLabel(0, "anything"), "");
}

}  // namespace

namespace {

TEST_F(Images, AllocationUnitOfTheFormatWordReachesTheFileSystem) {
  if (engine::FindTool("mkntfs").empty() || engine::FindTool("mkfs.fat").empty() ||
      engine::FindTool("mkfs.exfat").empty()) {
    GTEST_SKIP() << "the formatting tools are not installed";
  }
  struct Case {
    uint32_t fs;
    uint32_t shift;
    size_t at;         // boot-sector byte that encodes the cluster size
    uint8_t expected;  // sectors per cluster, or its log2 for exFAT
  };
  // The shift is the base-2 logarithm of the cluster size and goes into the format word from bit
  // 16 up. Shift 12 means 4096 / 512 = 8 sectors, 13 means 16 and 11 means 4; exFAT stores a
  // logarithm, so shift 15 gives 64 sectors and the byte 6.
  for (const Case& c :
       {Case{2, 12, 13, 8}, Case{3, 13, 13, 16}, Case{4, 15, 109, 6}, Case{1, 11, 13, 4}}) {
    MountResult r{};
    ASSERT_TRUE(
        ZeploCreateMemoryVolumeEx(128 * kMiB, nullptr, 0x808, 0, c.fs | (c.shift << 16), 0, "", &r))
        << c.fs << " error " << ZeploGetErrorCode();
    const auto boot = ReadBytes(RamFile(Packed(r.Handle)), 0, 512);
    EXPECT_EQ(boot.at(c.at), c.expected) << "file system " << c.fs;
  }
}

}  // namespace
