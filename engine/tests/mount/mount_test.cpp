// Volumes mounted for real, through the real voladm: files written through
// the letter folder are in the saved image (checked by the file systems' own
// checkers and qemu-img), come back with load, and destroy leaves no mount
// and no loop device. These need root, loop devices and the FUSE drivers:
// where the machine lacks them the tests skip, and the run ends with how many
// ran.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/errors.h"
#include "engine/fd.h"
#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/mounts.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/stalled_fuse.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

int gRan = 0;
int gSkipped = 0;

// Prints the count once the whole suite has run.
class MountCount : public ::testing::Environment {
 public:
  void TearDown() override {
    std::printf("[ mounts ] %d mount test%s ran, %d skipped\n", gRan, gRan == 1 ? "" : "s",
                gSkipped);
  }
};

const auto* const kCount = ::testing::AddGlobalTestEnvironment(new MountCount);

// What keeps this machine from mounting, or "" when it can.
std::string WhyNoMounts() {
  if (::geteuid() != 0) return "mounting needs root";
  if (::access("/dev/loop-control", R_OK | W_OK) != 0) return "/dev/loop-control is not usable";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
  return {};
}

std::string DriverOf(const std::string& fs) {
  if (fs == "ntfs") return "ntfs-3g";
  if (fs == "exfat") return "mount.exfat-fuse";
  return "fusefat";
}

std::string CheckerOf(const std::string& fs) {
  if (fs == "ntfs") return "ntfsfix";
  if (fs == "exfat") return "fsck.exfat";
  return "fsck.fat";
}

// The loop devices whose backing file lies in `dir`.
std::vector<std::string> LoopDevicesServing(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator("/sys/block")) {
    const std::string name = e.path().filename();
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream in(e.path() / "loop" / "backing_file");
    std::string backing;
    if (std::getline(in, backing) && backing.rfind(dir, 0) == 0) found.push_back(name);
  }
  return found;
}

// Waits up to `boundMs` for process `pid` to end (a killed one, at once).
bool WaitForExit(int pid, int boundMs = 10000) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, boundMs) > 0;
  ::close(fd);
  return ended;
}

std::vector<std::string> MountsUnder(const std::string& dir) {
  std::vector<std::string> found;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    size_t start = 0;
    for (int field = 0; field < 4; ++field) start = line.find(' ', start) + 1;
    const std::string point = line.substr(start, line.find(' ', start) - start);
    if (point.rfind(dir, 0) == 0) found.push_back(point);
  }
  return found;
}

class Mounts : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!std::strlen(ZEPLO_VOLADM)) GTEST_SKIP() << "voladm is not part of this build";
    const std::string why = WhyNoMounts();
    if (!why.empty()) {
      ++gSkipped;
      GTEST_SKIP() << "no mount tests here: " << why;
    }
    SetEnv("ZEPLO_MOUNT", "on");
    ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
    ++gRan;
  }

  void TearDown() override {
    // Even a failed test leaves nothing mounted: the engine's reset first,
    // then whatever a broken engine would have left.
    Zeploctl({"reset"});
    for (const std::string& point : MountsUnder(dir())) ::umount2(point.c_str(), MNT_DETACH);
    EngineTest::TearDown();
  }

  // False, saying so, when a tool a case needs is missing.
  static bool Need(const std::string& tool) {
    if (!FindProgram(tool).empty()) return true;
    std::printf("[ mounts ] %s is not installed: its cases are left out\n", tool.c_str());
    return false;
  }

  int Voladm(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
  }

  // Voladm, with what it writes to standard error in `out` too.
  int VoladmSaying(const std::vector<std::string>& args, std::string* out) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
  }

  static int Tool(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {FindProgram(args[0])};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    return RunProgram(argv, out);
  }

  static void WriteFiles(const std::string& root, uint32_t seed) {
    ASSERT_TRUE(std::filesystem::create_directory(root + "/Docs"));
    WriteBytes(root + "/Docs/notes.txt", 0, {'h', 'e', 'l', 'l', 'o'});
    WriteBytes(root + "/big.bin", 0, Pattern(3 * kMiB, seed));
  }

  static void ExpectFiles(const std::string& root, uint32_t seed) {
    EXPECT_EQ(ReadBytes(root + "/Docs/notes.txt", 0, 5),
              (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}))
        << root;
    EXPECT_EQ(ReadBytes(root + "/big.bin", 0, 3 * kMiB), Pattern(3 * kMiB, seed)) << root;
  }

  // The mounts under the test's drives that voladm list does not show as a
  // disk's mount.
  std::vector<std::string> MountsNoDiskShows() {
    std::string out;
    EXPECT_EQ(Voladm({"list"}, &out), 0);
    std::vector<std::string> unknown;
    for (const std::string& point : MountsUnder(dir() + "/drives/")) {
      if (out.find(std::string(1, point.back()) + ":\\") == std::string::npos)
        unknown.push_back(point + ", not in:\n" + out);
    }
    return unknown;
  }

  // Nothing of the engine's is mounted or attached any more.
  void ExpectNothingLeft() {
    EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
    EXPECT_EQ(LoopDevicesServing(dir()), std::vector<std::string>{});
  }

  // Runs the file system's checker read-only on the volume at `offset` of
  // `image`; its output on failure.
  ::testing::AssertionResult FileSystemIsClean(const std::string& fs, const std::string& image,
                                               uint64_t offset, uint64_t size) {
    const std::string volume = Path("checked.vol");
    ::unlink(volume.c_str());
    CopyRange(image, offset, volume, 0, size);
    std::string out;
    const int status = Tool({CheckerOf(fs), "-n", volume}, &out);
    ::unlink(volume.c_str());
    if (status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << CheckerOf(fs) << " exit " << status << ":\n" << out;
  }
};

struct Case {
  const char* fs;
  bool hdd;
};

// create, write through the letter folder, save, destroy, load, read back.
TEST_F(Mounts, FilesWrittenThroughTheLetterFolderAreInTheSavedImage) {
  const Case cases[] = {{"ntfs", false}, {"fat32", false}, {"exfat", false},
                        {"ntfs", true},  {"fat32", true},  {"exfat", true}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fs) + (c.hdd ? " --hdd" : ""));
    if (!Need(DriverOf(c.fs)) || !Need(CheckerOf(c.fs))) continue;
    ++seed;
    std::vector<std::string> create = {"create", "--size",         "64M", "--fs", c.fs, "--letter",
                                       "R",      "--volume-label", "Data"};
    if (c.hdd) create.push_back("--hdd");
    ASSERT_EQ(Voladm(create), 0);
    const std::string r = DriveFolder('R');
    ASSERT_NO_FATAL_FAILURE(WriteFiles(r, seed));
    const std::string image = Path(std::string(c.fs) + (c.hdd ? "-disk" : "") + ".img");
    ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
    EXPECT_FALSE(std::filesystem::exists(r)) << "the letter folder goes with the disk";
    ExpectNothingLeft();

    // The own image format: its header, then the volume (or the disk with
    // its partition at 1 MiB).
    const uint64_t start = ZEPLO_IMAGE_HEADER_SIZE + (c.hdd ? kMiB : 0);
    const uint64_t size = FileSize(image) - start;
    EXPECT_TRUE(FileSystemIsClean(c.fs, image, start, size));

    ASSERT_EQ(Voladm({"load", image, "--letter", "S"}), 0);
    ExpectFiles(DriveFolder('S'), seed);
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    ExpectNothingLeft();
  }
}

// A whole-disk image served from its file and loaded into memory: the file
// system sits at its partition's offset.
TEST_F(Mounts, WholeDiskImagesMountAtTheirPartition) {
  if (!Need("qemu-img")) GTEST_SKIP() << "qemu-img is not installed";
  for (const char* fs : {"ntfs", "fat32", "exfat"}) {
    SCOPED_TRACE(fs);
    if (!Need(DriverOf(fs))) continue;
    const std::string disk = Path(std::string(fs) + ".vhdx");
    ASSERT_EQ(Voladm({"create-image", disk, "--size", "64M", "--fs", fs}), 0);
    ASSERT_EQ(Voladm({"mount-image", disk, "--letter", "T"}), 0);
    ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('T'), 7));
    ASSERT_EQ(Voladm({"unmount-image", "T"}), 0);
    ExpectNothingLeft();
    std::string out;
    EXPECT_EQ(RunQemuImg({"check", disk}, &out), 0) << out;

    ASSERT_EQ(Voladm({"load", disk, "--letter", "S"}), 0);
    ExpectFiles(DriveFolder('S'), 7);
    // Saved back into its VHDX, the disk keeps its files for the next load.
    WriteBytes(DriveFolder('S') + "/later.txt", 0, {'!'});
    ASSERT_EQ(Voladm({"save", "S"}), 0);
    // Saved while mounted, into its own VHDX and into a new one, the file
    // system reads as its unmount would leave it.
    const std::string copy = Path(std::string(fs) + "-copy.vhdx");
    ASSERT_EQ(Voladm({"save", "S", "--to", copy}), 0);
    for (const std::string& saved : {disk, copy}) {
      const std::string raw = Path("disk.raw");
      ASSERT_EQ(RunQemuImg({"convert", "-O", "raw", saved, raw}, &out), 0) << out;
      EXPECT_TRUE(FileSystemIsClean(fs, raw, kMiB, FileSize(raw) - kMiB)) << saved;
      ::unlink(raw.c_str());
    }
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    EXPECT_EQ(RunQemuImg({"check", disk}, &out), 0) << out;
    ASSERT_EQ(Voladm({"mount-image", disk, "--letter", "T"}), 0);
    ExpectFiles(DriveFolder('T'), 7);
    EXPECT_EQ(ReadBytes(DriveFolder('T') + "/later.txt", 0, 1), std::vector<uint8_t>{'!'});
    ASSERT_EQ(Voladm({"unmount-image", "T"}), 0);
    ExpectNothingLeft();
  }
}

}  // namespace

namespace {

// The number after "key": in zeploctl's dump; -1 when absent.
long DumpNumber(const std::string& dump, const std::string& key) {
  const size_t at = dump.find("\"" + key + "\":");
  if (at == std::string::npos) return -1;
  return std::strtol(dump.c_str() + at + key.size() + 3, nullptr, 10);
}

// Creates the FAT32 disk R holding kept.txt (in its letter folder `r`);
// its driver's process id, -1 when that failed.
long MakeFatDiskWithAFile(const std::string& r) {
  if (RunProgram({ZEPLO_VOLADM, "create", "--size", "64M", "--fs", "fat32", "--letter", "R"}) != 0)
    return -1;
  WriteBytes(r + "/kept.txt", 0, {'k'});
  std::string dump;
  if (Zeploctl({"dump"}, &dump) != 0) return -1;
  return DumpNumber(dump, "driverPid");
}

TEST_F(Mounts, ADeadDriverIsNoticedAndTheVolumeMountedAgain) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const long pid = MakeFatDiskWithAFile(DriveFolder('R'));
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitForExit(static_cast<int>(pid)));

  // The service's timer mounts the intact RAM file again (settle does at
  // once what it would do within a second).
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  ASSERT_EQ(Voladm({"status", "R"}), 0);
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.txt", 0, 1), std::vector<uint8_t>{'k'});
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  EXPECT_GT(DumpNumber(dump, "driverPid"), 0);
  EXPECT_NE(DumpNumber(dump, "driverPid"), pid);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

TEST_F(Mounts, ASymlinkedLetterFolderIsMountedAtItsTargetAndLeftClean) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  ASSERT_TRUE(std::filesystem::create_directories(Path("elsewhere/R")));
  ASSERT_TRUE(std::filesystem::create_directories(Path("drives")));
  std::filesystem::create_directory_symlink(Path("elsewhere/R"), DriveFolder('R'));
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}), 0);
  WriteBytes(DriveFolder('R') + "/through-the-link.txt", 0, {'x'});
  EXPECT_EQ(MountsUnder(Path("elsewhere")), std::vector<std::string>{Path("elsewhere/R")});
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// Refusals that need no mount rights: they come before anything is made.
class LetterFolders : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!std::strlen(ZEPLO_VOLADM)) GTEST_SKIP() << "voladm is not part of this build";
    ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  }

  int Voladm(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::vector<std::string> argv = {ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, out);
  }

  bool RamFolderIsEmpty() {
    return !std::filesystem::exists(Path("ram")) || std::filesystem::is_empty(Path("ram"));
  }
};

TEST_F(LetterFolders, AFolderHoldingFilesIsRefusedBeforeAnythingIsMade) {
  SetEnv("ZEPLO_MOUNT", "on");
  ASSERT_TRUE(std::filesystem::create_directories(DriveFolder('R')));
  WriteBytes(DriveFolder('R') + "/mine.txt", 0, {'m'});
  std::string out;
  EXPECT_NE(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}, &out), 0) << out;
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/mine.txt", 0, 1), std::vector<uint8_t>{'m'});
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("R:"), std::string::npos) << out;
  EXPECT_TRUE(RamFolderIsEmpty());
}

TEST_F(LetterFolders, WithMountingOffVolumesGetNoLetterFolder) {
  // The fixture's own setting: ZEPLO_MOUNT=off.
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}), 0);
  EXPECT_FALSE(std::filesystem::exists(DriveFolder('R')));
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  EXPECT_NE(dump.find("\"mounted\":false"), std::string::npos) << dump;
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

}  // namespace

namespace {

// exfat-fuse reports the sizes itself: the engine's own reading of the
// allocation bitmap must agree with it.
TEST_F(Mounts, ExfatSpaceReadFromTheBitmapMatchesTheDriver) {
  if (!Need("mount.exfat-fuse")) GTEST_SKIP() << "exfat-fuse is not installed";
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "exfat", "--letter", "R", "--hdd"}), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 3));
  struct statvfs st;
  ASSERT_EQ(::statvfs(DriveFolder('R').c_str(), &st), 0);
  ASSERT_GT(st.f_blocks, 0u) << "exfat-fuse reports its sizes";
  uint64_t total = 0, freeBytes = 0;
  ASSERT_TRUE(ZeploDrivesQuerySpace(u'R', &total, &freeBytes)) << ZeploGetErrorCode();
  // The driver counts the whole volume, the engine the cluster heap in it.
  EXPECT_LE(total, static_cast<uint64_t>(st.f_blocks) * st.f_frsize);
  EXPECT_GE(total, static_cast<uint64_t>(st.f_blocks) * st.f_frsize * 9 / 10);
  EXPECT_EQ(freeBytes, static_cast<uint64_t>(st.f_bfree) * st.f_frsize);
  EXPECT_LE(freeBytes, total - 3 * kMiB);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

}  // namespace

namespace {

// Runs voladm as the unprivileged user `nobody`; its exit status and output.
int VoladmAsNobody(const std::vector<std::string>& args, std::string* output) {
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv = testsupport::ExecArgs(command);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
    output->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A disk that cannot be mounted is not created: the letter, the RAM file
// and the letter folder are all gone again, and voladm says why.
TEST_F(Mounts, ADiskThatCannotBeMountedIsNotCreated) {
  if (!Need("mkfs.fat")) GTEST_SKIP() << "dosfstools is not installed";
  // Only the formatting tool is found: no driver for the file system.
  ASSERT_TRUE(std::filesystem::create_directory(Path("tools")));
  std::filesystem::create_symlink(FindProgram("mkfs.fat"), Path("tools/mkfs.fat"));
  SetEnv("ZEPLO_TOOL_PATH", Path("tools"));
  std::string out;
  EXPECT_NE(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, &out), 0);
  EXPECT_EQ(out.find("mounted at"), std::string::npos) << out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("R:"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(DriveFolder('R')));
  EXPECT_TRUE(std::filesystem::is_empty(Path("ram")));
  ExpectNothingLeft();
}

// Another user's private engine runs as that user, and mounting takes root:
// its disks are made, but never mounted.
TEST_F(Mounts, AnotherUsersPrivateEngineMountsNothing) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  // An engine of nobody's own in the test's folder, open to every user as
  // /tmp is (sticky: nobody's folders cannot be swapped by others).
  ASSERT_EQ(::chmod(dir().c_str(), 01777), 0);
  SetEnv("ZEPLO_ROOT", Path("nobody/root"));
  SetEnv("ZEPLO_RAM_DIR", Path("nobody/ram"));
  SetEnv("ZEPLO_DRIVES", Path("nobody/drives"));
  SetEnv("QUORLYN_SYSTEM_CONFIG_DIR", Path("nobody/config"));
  ASSERT_TRUE(std::filesystem::create_directory(Path("nobody")));
  ASSERT_EQ(::chown(Path("nobody").c_str(), 65534, 65534), 0);
  std::string out;
  EXPECT_EQ(
      VoladmAsNobody({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R", "--hdd"}, &out),
      0)
      << out;
  out.clear();
  ASSERT_EQ(VoladmAsNobody({"list"}, &out), 0) << out;
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(Path("nobody/drives/R")));
  ExpectNothingLeft();
  out.clear();
  EXPECT_EQ(VoladmAsNobody({"destroy", "R"}, &out), 0) << out;
  EXPECT_TRUE(std::filesystem::is_empty(Path("nobody/ram")));
  EXPECT_EQ(VoladmAsNobody({"destroy", "R"}, &out), 1) << "gone";
}

}  // namespace

namespace {

long AllocatedBytes() {
  std::string dump;
  if (Zeploctl({"dump"}, &dump) != 0) return -1;
  return DumpNumber(dump, "allocatedBytes");
}

// Deleting files on a dynamic disk with TRIM gives their memory back at the
// engine's next trim pass (run here at once through zeploctl).
TEST_F(Mounts, DeletedFilesGiveTheirMemoryBackWithTrim) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  ASSERT_EQ(
      Voladm({"create", "--size", "128M", "--fs", "ntfs", "--letter", "R", "--dynamic", "--trim"}),
      0);
  const long empty = AllocatedBytes();
  WriteBytes(DriveFolder('R') + "/big.bin", 0, Pattern(40 * kMiB, 9));
  {
    // The disk's own file system alone: a sync of every one would wait on
    // whatever file system of the machine does not answer.
    const engine::Fd disk(::open(DriveFolder('R').c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(disk.valid());
    ASSERT_EQ(::syncfs(disk.get()), 0) << std::strerror(errno);
  }
  const long full = AllocatedBytes();
  EXPECT_GE(full, empty + static_cast<long>(40 * kMiB));
  // The service's timer may have trimmed the metadata the driver set up.
  std::string out;
  ASSERT_EQ(Voladm({"status", "R"}, &out), 0);
  const size_t passesBefore = out.find("GC passes:");
  ASSERT_NE(passesBefore, std::string::npos) << out;
  const long passes = std::strtol(out.c_str() + passesBefore + 10, nullptr, 10);
  ASSERT_EQ(::unlink((DriveFolder('R') + "/big.bin").c_str()), 0);
  ASSERT_EQ(Zeploctl({"trim"}, &out), 0);
  EXPECT_GE(std::strtoull(out.c_str(), nullptr, 10), 40 * kMiB) << out;
  EXPECT_LT(AllocatedBytes(), full - static_cast<long>(40 * kMiB) + static_cast<long>(kMiB));
  // The volume's collection counters show the pages given back.
  ASSERT_EQ(Voladm({"status", "R"}, &out), 0);
  const size_t at = out.find("GC freed:");
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_GE(std::strtoull(out.c_str() + at + 9, nullptr, 10), 40 * kMiB / 4096) << out;
  const size_t passesAt = out.find("GC passes:");
  ASSERT_NE(passesAt, std::string::npos) << out;
  // The timer's own pass may have come between.
  EXPECT_GE(std::strtol(out.c_str() + passesAt + 10, nullptr, 10), passes + 1) << out;
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

}  // namespace

namespace {

// Starts `command` (a client of the engine) and returns once the service
// has stopped its call at `point` (it goes on when the client is gone); -1
// when the client ended first.
pid_t PauseClientAt(const char* point, const std::vector<std::string>& command) {
  int signal[2];
  if (::pipe2(signal, O_CLOEXEC) != 0) return -1;
  // Everything the child needs is made before fork (see ExecArgs); the
  // library writes to the copy that has no close-on-exec.
  const int writer = ::dup(signal[1]);
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv env({std::string("ZEPLO_TEST_PAUSE_AT=") + point,
                                  "ZEPLO_TEST_PAUSE_SIGNAL=/dev/fd/" + std::to_string(writer)});
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), env.get());
    ::_exit(127);
  }
  ::close(writer);
  ::close(signal[1]);
  char byte = 0;
  const ssize_t got = ::read(signal[0], &byte, 1);
  ::close(signal[0]);
  if (got == 1) return child;
  ::waitpid(child, nullptr, 0);
  return -1;
}

pid_t PauseVoladmAt(const char* point, const std::vector<std::string>& args) {
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  return PauseClientAt(point, command);
}

const std::vector<std::string> kCreateR = {"create", "--size",   "64M", "--fs",
                                           "fat32",  "--letter", "R"};

// A voladm killed while its disk is being mounted: the service completes
// the call, so the disk stays whole, with its letter and its mount.
TEST_F(Mounts, ADiskWhoseCommandWasKilledWhileMountingIsWhole) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const pid_t voladm = PauseVoladmAt("mount", kCreateR);
  ASSERT_GT(voladm, 0) << "voladm ended before mounting";
  ::kill(voladm, SIGKILL);
  ::waitpid(voladm, nullptr, 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  WriteBytes(DriveFolder('R') + "/written.txt", 0, {'w'});
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// A service killed between mounting and recording the mount: the next
// service (here the one voladm starts to remove the disk it could not link)
// detaches it, and the letter can be used again.
TEST_F(Mounts, AMountLeftByAKilledServiceIsRemoved) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const pid_t voladm = PauseVoladmAt("mount", kCreateR);
  ASSERT_GT(voladm, 0) << "voladm ended before mounting";
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  const size_t line = status.find("\npid: ");
  const long service = line == std::string::npos ? -1 : std::strtol(&status[line + 6], nullptr, 10);
  ASSERT_GT(service, 0) << status;
  ::kill(static_cast<pid_t>(service), SIGKILL);
  int exit = 0;
  ::waitpid(voladm, &exit, 0);
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 1) << "voladm lost its engine";
  // The next service removes what the killed one left; its clean-up runs
  // beside its first requests, so the test waits for it to settle.
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  ExpectNothingLeft();
  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("R:"), std::string::npos) << out;

  ASSERT_EQ(Voladm(kCreateR), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// A driver that stops answering while a save of its disk runs: the save
// hangs in the file system, holding its disk's lock, and so does a query of
// the disk's space. Neither holds the engine lock: every other call still
// answers meanwhile, and a forced destroy ends the driver and the disk
// within seconds.
TEST_F(Mounts, AStoppedDriverHoldsUpNoOtherCallAndForceEndsIt) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  ASSERT_EQ(Voladm(kCreateR), 0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long driver = DumpNumber(dump, "driverPid");
  if (driver <= 0) GTEST_SKIP() << "the kernel serves this file system: no driver to stop";
  const pid_t saver = PauseVoladmAt("sync", {"save", "R", "--to", Path("r.img")});
  ASSERT_GT(saver, 0) << "voladm ended before its save synced";
  ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGSTOP), 0);
  // Once voladm is gone, the save goes on into the stopped file system; a
  // query of the disk's space (any user may ask) syncs it too, and hangs.
  ::kill(saver, SIGKILL);
  ::waitpid(saver, nullptr, 0);
  std::thread space([] {
    uint64_t total = 0, free = 0;
    ZeploDrivesQuerySpace(u'R', &total, &free);
  });

  // The destroy runs beside root's other calls, which still answer.
  const pid_t destroyer = ::fork();
  if (destroyer == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::vector<char*> argv =
        testsupport::ExecArgs({ZEPLO_VOLADM, "destroy", "R", "--force"});
    ::execv(ZEPLO_VOLADM, argv.data());
    ::_exit(127);
  }
  std::string out;
  EXPECT_EQ(Voladm({"list"}, &out), 0) << out;
  EXPECT_EQ(Voladm({"get-settings"}), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(destroyer, &status, 0), destroyer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "destroy --force";
  space.join();
  EXPECT_TRUE(WaitForExit(static_cast<int>(driver))) << "the stopped driver was ended";
  std::string log;
  ASSERT_EQ(Zeploctl({"status"}, &log), 0);
  EXPECT_NE(log.find("has not answered for 5 s: it is ended"), std::string::npos) << log;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("R:"), std::string::npos) << out;
  ExpectNothingLeft();
}

}  // namespace

namespace {

TEST_F(LetterFolders, AnUnformattedVolumeGetsNoLetterFolder) {
  SetEnv("ZEPLO_MOUNT", "on");
  MountResult r{};
  ASSERT_TRUE(ZeploCreateMemoryVolumeEx(64 * kMiB, nullptr, 0x808, 0, 0, 0, "", &r))
      << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploCreateLink(Packed(r.Handle), 0, u'R', 0)) << ZeploGetErrorCode();
  EXPECT_FALSE(std::filesystem::exists(DriveFolder('R')));
  ZeploDriveInfo info{};
  ASSERT_TRUE(ZeploDrivesQuery(u'R', &info));
  EXPECT_EQ(info.Mounted, 0);
  EXPECT_TRUE(ZeploUnmount(Packed(r.Handle), 1));
}

}  // namespace

namespace {

// A disk with a file open on it refuses destroy; --force detaches it at
// once without holding up other commands, and the driver ends when the
// file is closed.
TEST_F(Mounts, ABusyDiskIsDetachedByForceWithoutWaitingForItsDriver) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}), 0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long driver = DumpNumber(dump, "driverPid");
  ASSERT_GT(driver, 0);
  const int open = ::open((DriveFolder('R') + "/open.txt").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(open, 0);
  EXPECT_NE(Voladm({"destroy", "R"}), 0) << "a file is open on it";
  EXPECT_EQ(Voladm({"list"}), 0);
  EXPECT_EQ(Voladm({"destroy", "R", "--force"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  ::close(open);
  ASSERT_TRUE(WaitForExit(static_cast<int>(driver)));
  ExpectNothingLeft();
}

}  // namespace

namespace {

constexpr uid_t kNobody = 65534;
constexpr uid_t kOtherUser = 12345;  // any unprivileged uid, with no account

// Runs the shell `script` as user `uid`: nobody as a user logs in (runuser),
// another uid through setpriv. Its exit status.
int AsUser(uid_t uid, const std::string& script) {
  const std::string id = std::to_string(uid);
  std::vector<std::string> argv =
      uid == kNobody ? std::vector<std::string>{"/usr/sbin/runuser", "-u", "nobody", "--"}
                     : std::vector<std::string>{FindProgram("setpriv"), "--reuid=" + id,
                                                "--regid=" + id, "--clear-groups"};
  argv.insert(argv.end(), {"/bin/sh", "-c", "exec 2>/dev/null; " + script});
  std::string out;
  return RunProgram(argv, &out);
}

// The mount on `dir` as /proc/self/mountinfo shows it: its options (the
// mount's, then the file system's) and its type; empty when none.
struct MountLine {
  std::string options;
  std::string type;
};

MountLine MountOf(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    for (size_t start = 0; start <= line.size();) {
      const size_t end = std::min(line.find(' ', start), line.size());
      fields.push_back(line.substr(start, end - start));
      start = end + 1;
    }
    if (fields.size() < 10 || fields[4] != dir) continue;
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 3 >= fields.size()) continue;
    return {fields[5] + "," + fields[dash + 3], fields[dash + 1]};
  }
  return {};
}

bool HasOption(const std::string& options, const std::string& option) {
  return ("," + options + ",").find("," + option + ",") != std::string::npos;
}

std::string Quoted(const std::string& path) {
  return "'" + path + "'";
}

class MountAccess : public Mounts {
 protected:
  void SetUp() override {
    Mounts::SetUp();
    if (IsSkipped()) return;
    if (::access("/usr/sbin/runuser", X_OK) != 0 || FindProgram("setpriv").empty())
      GTEST_SKIP() << "runuser and setpriv are needed to act as other users";
    // Other users reach the letter folders as they would the machine's.
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
  }
};

// Each disk is nodev and nosuid. NTFS keeps an owner per file: its root is
// like /tmp. FAT32 and exFAT cannot: the disk is its owner's (here root, who
// made it) and everyone else only reads.
TEST_F(MountAccess, EveryDiskIsNodevNosuidAndNoUserChangesAnothersFiles) {
  const struct {
    const char* fs;
    bool sharedRoot;
  } cases[] = {{"ntfs", true}, {"fat32", false}, {"exfat", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    if (!Need(DriverOf(c.fs))) continue;
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", c.fs, "--letter", "R"}), 0);
    const std::string r = DriveFolder('R');
    const MountLine mount = MountOf(r);
    EXPECT_TRUE(HasOption(mount.options, "nodev")) << mount.options;
    EXPECT_TRUE(HasOption(mount.options, "nosuid")) << mount.options;
    struct stat st;
    ASSERT_EQ(::stat(r.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    if (c.sharedRoot) {
      EXPECT_EQ(st.st_mode & 07777, 01777u);
      ASSERT_EQ(AsUser(kNobody, "echo nobody > " + Quoted(r + "/nobodys")), 0);
      ASSERT_EQ(AsUser(kOtherUser, "echo other > " + Quoted(r + "/others")), 0);
      const struct {
        uid_t user;
        const char* victim;
      } attacks[] = {{kOtherUser, "nobodys"}, {kNobody, "others"}};
      for (const auto& a : attacks) {
        const std::string victim = Quoted(r + "/" + a.victim);
        const std::string mine = Quoted(r + "/mine-" + std::to_string(a.user));
        EXPECT_NE(AsUser(a.user, "rm -f " + victim), 0) << a.victim;
        EXPECT_NE(AsUser(a.user, "echo x > " + mine + " && mv -f " + mine + " " + victim), 0);
        EXPECT_NE(AsUser(a.user, "echo x >> " + victim), 0) << a.victim;
      }
      EXPECT_EQ(ReadBytes(r + "/nobodys", 0, 7),
                (std::vector<uint8_t>{'n', 'o', 'b', 'o', 'd', 'y', '\n'}));
      ASSERT_EQ(::stat((r + "/nobodys").c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kNobody) << "the file keeps its owner";
      EXPECT_EQ(AsUser(kNobody, "rm " + Quoted(r + "/nobodys")), 0) << "its owner removes it";
    } else {
      EXPECT_EQ(st.st_mode & 07777, 0755u);
      WriteBytes(r + "/roots", 0, {'r'});
      for (const uid_t user : {kNobody, kOtherUser}) {
        SCOPED_TRACE(user);
        EXPECT_NE(AsUser(user, "echo x > " + Quoted(r + "/mine")), 0);
        EXPECT_NE(AsUser(user, "rm -f " + Quoted(r + "/roots")), 0);
        EXPECT_NE(AsUser(user, "echo x >> " + Quoted(r + "/roots")), 0);
        EXPECT_EQ(AsUser(user, "cat " + Quoted(r + "/roots")), 0) << "everyone reads";
      }
      EXPECT_EQ(ReadBytes(r + "/roots", 0, 1), std::vector<uint8_t>{'r'});
    }
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  }
}

// ntfs-3g shows its special-file records as device nodes (any user can
// write one into a file of their own): on a nodev mount none opens, not
// even for root.
TEST_F(MountAccess, ADeviceNodeOnAnNtfsDiskOpensNothing) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}), 0);
  const std::string node = DriveFolder('R') + "/loop0";
  ASSERT_EQ(::mknod(node.c_str(), S_IFBLK | 0666, makedev(7, 0)), 0) << std::strerror(errno);
  const int fd = ::open(node.c_str(), O_RDONLY);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  EXPECT_LT(fd, 0);
  EXPECT_EQ(err, EACCES);
  ASSERT_EQ(::unlink(node.c_str()), 0);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

// The driver's process id is the one the service started: a user's process
// whose command line names every loop device and the letter folder, started
// first, is neither recorded nor waited on.
TEST_F(MountAccess, AUsersLookAlikeProcessIsNotTakenForTheDriver) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  std::vector<std::string> lookAlike = {"/bin/sh", "-c", "read line", "fusefat"};
  for (int n = 0; n < 256; ++n) lookAlike.push_back("/dev/loop" + std::to_string(n));
  lookAlike.push_back(DriveFolder('R'));
  // Its standard input stays open and silent, so it waits until killed.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  const std::vector<char*> argv = testsupport::ExecArgs(lookAlike);
  const pid_t shell = ::fork();
  if (shell == 0) {
    ::dup2(input[0], 0);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ASSERT_GT(shell, 0);

  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}), 0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long driver = DumpNumber(dump, "driverPid");
  EXPECT_NE(driver, shell);
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink(("/proc/" + std::to_string(driver) + "/exe").c_str(), exe, sizeof exe - 1),
            0);
  EXPECT_EQ(std::filesystem::path(exe).filename(), "fusefat");
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  EXPECT_TRUE(WaitForExit(static_cast<int>(driver)));
  EXPECT_EQ(::waitpid(shell, nullptr, WNOHANG), 0) << "the look-alike was left alone";
  ::close(input[1]);
  ::waitpid(shell, nullptr, 0);
}

// Processes of root's whose last argument is a letter folder: a user's
// `su root SRC <letter folder>` waiting at its prompt (a user's program that
// took root's rights; here a shell whose real user is nobody's), and root's
// own program that is no driver. Neither is taken for a disk's driver, as
// recovery, adoption, repair and the look for stray mounts would end it;
// the disk's own driver is.
TEST_F(MountAccess, ProcessesOfRootsThatAreNoDriversAreNotTakenForOne) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}), 0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long driver = DumpNumber(dump, "driverPid");
  ASSERT_GT(driver, 0);
  const struct {
    const char* what;
    bool usersRealId;
  } cases[] = {{"a user's program with root's rights", true},
               {"root's own program that is no driver", false}};
  // Their standard input stays open and silent, so they wait until it closes.
  int input[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  // -p: the shell keeps root's rights where its real user is another.
  const std::vector<std::string> command = {
      "/bin/sh", "-p", "-c", "read line", "sh", "/dev/loop0", DriveFolder('R')};
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  std::vector<pid_t> lookAlikes;
  for (const auto& c : cases) {
    // Closed by the exec: its end tells that the program runs.
    int started[2];
    ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::dup2(input[0], 0);
      if (c.usersRealId && ::setresuid(kNobody, 0, 0) != 0) ::_exit(126);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(started[1]);
    char byte;
    EXPECT_EQ(::read(started[0], &byte, 1), 0) << c.what << " runs";
    ::close(started[0]);
    ASSERT_GT(child, 0);
    lookAlikes.push_back(child);
  }
  ::close(input[0]);

  bool driverSeen = false;
  for (const engine::DriverSeen& seen : engine::FuseDriversRunning()) {
    driverSeen = driverSeen || seen.process.pid == driver;
    for (size_t i = 0; i < lookAlikes.size(); ++i) {
      EXPECT_NE(seen.process.pid, lookAlikes[i]) << cases[i].what << " is taken for a driver";
    }
  }
  EXPECT_TRUE(driverSeen) << "R's driver is seen";
  EXPECT_EQ(engine::FuseDriverServing(DriveFolder('R')).pid, driver);
  ::close(input[1]);
  for (const pid_t child : lookAlikes) ::waitpid(child, nullptr, 0);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

// A mount on a letter folder that no volume records, seen by the look for
// such mounts (here `zeploctl settle`'s, held before it detaches), then
// taken away (as a destroy or unmount does) and a disk created on that
// letter meanwhile: the look detaches only the mount it saw, so the disk
// stays mounted with its files.
TEST_F(Mounts, TheLookForStrayMountsDetachesOnlyTheMountItSaw) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  // The service's own first look is over once a settle's is.
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  const std::string m = DriveFolder('M');
  ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
  ASSERT_EQ(::mount("stray", m.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
  const pid_t settle = PauseClientAt("stray-mount", {ZEPLOCTL_PATH, "settle"});
  ASSERT_GT(settle, 0) << "the look ended before it was to detach the stray mount";
  ASSERT_EQ(::umount2(m.c_str(), 0), 0);
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "M"}), 0);
  WriteBytes(m + "/kept.bin", 0, Pattern(kMiB, 8));
  // The look goes on once its client is gone; the next waits for it.
  ::kill(settle, SIGKILL);
  ::waitpid(settle, nullptr, 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);

  // (A mount detached would be made again by the settle, which says so.)
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_EQ(status.find("a mount on " + m + " that no volume records"), std::string::npos)
      << status;
  EXPECT_EQ(status.find("is no longer mounted"), std::string::npos) << status;
  EXPECT_FALSE(MountOf(m).type.empty()) << "M is mounted";
  EXPECT_EQ(ReadBytes(m + "/kept.bin", 0, kMiB), Pattern(kMiB, 8));
  ASSERT_EQ(Voladm({"destroy", "M"}), 0);
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  ExpectNothingLeft();
}

// True when the running kernel has the file system `type` (its module
// loaded, as the engine's mount has done by now if there is one).
bool KernelHas(const std::string& type) {
  std::ifstream in("/proc/filesystems");
  std::string line;
  while (std::getline(in, line)) {
    if (line.substr(line.find_last_of(" \t") + 1) == type) return true;
  }
  return false;
}

// Where the kernel has the file system, its own driver serves the disk (its
// module is loaded on demand): nodev, nosuid, discard for a disk with TRIM,
// and names beyond ASCII. Where it has none, FUSE serves it and the case says so.
TEST_F(Mounts, TheKernelsDriverServesWhereTheKernelHasTheFileSystem) {
  const struct {
    const char* fs;
    const char* type;
  } cases[] = {{"fat32", "vfat"}, {"exfat", "exfat"}, {"ntfs", "ntfs3"}};
  int served = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    ASSERT_EQ(
        Voladm({"create", "--size", "64M", "--fs", c.fs, "--letter", "R", "--dynamic", "--trim"}),
        0);
    const std::string r = DriveFolder('R');
    const MountLine mount = MountOf(r);
    if (!KernelHas(c.type)) {
      std::printf("[ mounts ] the kernel has no %s: %s went through FUSE (%s)\n", c.type, c.fs,
                  mount.type.c_str());
      EXPECT_NE(mount.type, c.type);
    } else {
      ++served;
      EXPECT_EQ(mount.type, c.type);
      EXPECT_TRUE(HasOption(mount.options, "nodev")) << mount.options;
      EXPECT_TRUE(HasOption(mount.options, "nosuid")) << mount.options;
      EXPECT_TRUE(HasOption(mount.options, "discard")) << mount.options;
      const std::string name = "Gr\u00FC\u00DFe \u2603.txt";
      WriteBytes(r + "/" + name, 0, {'u'});
      bool listed = false;
      for (const auto& e : std::filesystem::directory_iterator(r)) {
        listed = listed || e.path().filename() == name;
      }
      EXPECT_TRUE(listed);
    }
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  }
  if (served == 0) GTEST_SKIP() << "this kernel has none of vfat, exfat and ntfs3";
}

// A FAT32 or exFAT disk belongs to the user who gave it its letter (here
// nobody): they write, everyone else only reads.
TEST_F(MountAccess, AFatOrExfatDiskIsItsOwnersAlone) {
  const struct {
    const char* fs;
    uint32_t code;
    std::vector<std::string> format;
  } cases[] = {{"fat32", ZEPLO_FS_FAT32, {"mkfs.fat", "-F", "32"}},
               {"exfat", ZEPLO_FS_EXFAT, {"mkfs.exfat"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fs);
    if (!Need(DriverOf(c.fs)) || !Need(c.format[0])) continue;
    const std::string image = Path(std::string(c.fs) + ".img");
    const std::string folder = Path(std::string(c.fs) + "-mounted");
    WriteBytes(image, 64 * kMiB - 1, {0});
    std::vector<std::string> format = {FindProgram(c.format[0])};
    format.insert(format.end(), c.format.begin() + 1, c.format.end());
    format.push_back(image);
    ASSERT_EQ(RunProgram(format), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const engine::Fd file(::open(image.c_str(), O_RDWR | O_CLOEXEC));
    const engine::MountedFileSystem mounted = engine::MountFileSystem(
        file.get(), image, 0, 64 * kMiB, c.code, folder, false, {kNobody, kNobody});
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    const std::string victim = Quoted(folder + "/nobodys");
    const std::string mine = Quoted(folder + "/mine");
    ASSERT_EQ(AsUser(kNobody, "echo nobody > " + victim), 0);
    EXPECT_NE(AsUser(kOtherUser, "rm -f " + victim), 0);
    EXPECT_NE(AsUser(kOtherUser, "echo x > " + mine), 0);
    EXPECT_NE(AsUser(kOtherUser, "echo x >> " + victim), 0);
    EXPECT_EQ(AsUser(kOtherUser, "cat " + victim), 0) << "everyone reads";
    EXPECT_EQ(AsUser(kNobody, "rm " + victim), 0) << "its owner removes it";
    EXPECT_EQ(engine::UnmountFileSystem(folder, false), 0u);
    EXPECT_TRUE(engine::WaitForDriver(mounted.driver, 30));
  }
  ExpectNothingLeft();
}

}  // namespace

namespace {

// Writes `bytes` to a new file and syncs it; 0, or the errno of the write or
// the sync that failed.
int WriteAndSync(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int err = 0;
  for (size_t done = 0; done < bytes.size() && err == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) err = errno;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  return err;
}

std::string ServiceStatus() {
  std::string out;
  Zeploctl({"status"}, &out);
  return out;
}

// An image that a loop device still serves (the device of a mount whose
// driver still writes its last data, or anybody's) is not mounted through a
// second one, which would have two drivers write one file system at once;
// once that device has gone, it is.
TEST_F(Mounts, AnImageStillOnALoopDeviceIsNotMountedThroughAnother) {
  if (!Need("fusefat") || !Need("losetup")) GTEST_SKIP() << "fusefat and losetup are needed";
  const std::string image = Path("held.img");
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}), 0);
  std::string device;
  ASSERT_EQ(RunProgram({FindProgram("losetup"), "--find", "--show", image}, &device), 0) << device;
  while (!device.empty() && device.back() == '\n') device.pop_back();
  std::string out;
  EXPECT_NE(Voladm({"mount-image", image, "--letter", "T"}, &out), 0) << out;
  EXPECT_NE(ServiceStatus().find(image + " is still written through " + device), std::string::npos)
      << ServiceStatus();
  EXPECT_TRUE(MountsUnder(dir()).empty());
  ASSERT_EQ(RunProgram({FindProgram("losetup"), "-d", device}), 0);
  ASSERT_EQ(Voladm({"mount-image", image, "--letter", "T"}, &out), 0) << out;
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('T'), 9));
  ASSERT_EQ(Voladm({"unmount-image", "T"}), 0);
  ExpectNothingLeft();
}

// A RAM folder of `megabytes` of memory of its own, where the engine keeps
// its RAM files (the service makes the folder at its start: the small file
// system is put over it).
class SmallRamFolder : public Mounts {
 protected:
  ::testing::AssertionResult Shrink(int megabytes) {
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("tmpfs", Path("ram").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
      return ::testing::AssertionFailure() << "no tmpfs: " << std::strerror(errno);
    return ::testing::AssertionSuccess();
  }
};

// A dynamic disk larger than its RAM folder's free space: its making warns
// in the service's log, a write the folder cannot take fails at its writer
// (on the write, at the latest on its fsync), the full folder reaches the
// log, and a save keeps every file its writer was told was written or
// fails.
TEST_F(SmallRamFolder, AWriteTheRamFolderCannotHoldFailsAtItsWriter) {
  for (const char* fs : {"fat32", "ntfs", "exfat"}) {
    SCOPED_TRACE(fs);
    if (!Need(DriverOf(fs))) continue;
    ASSERT_TRUE(Shrink(24));
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", fs, "--letter", "R", "--dynamic"}), 0);
    EXPECT_NE(ServiceStatus().find("the dynamic RAM disks may need 64 MiB more but the RAM folder"),
              std::string::npos)
        << ServiceStatus();
    std::vector<int> kept;
    int refused = 0;
    for (int i = 0; i < 10; ++i) {
      const int err =
          WriteAndSync(DriveFolder('R') + "/f" + std::to_string(i), Pattern(4 * kMiB, i));
      if (err == 0) {
        kept.push_back(i);
      } else {
        ++refused;
      }
    }
    EXPECT_GE(kept.size(), 2u) << "the first files fit";
    EXPECT_GT(refused, 0) << "32 MiB of writes into a folder of 24 MiB";
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    EXPECT_NE(ServiceStatus().find("is full: writes to the dynamic RAM disks R:"),
              std::string::npos)
        << ServiceStatus();

    const std::string image = Path(std::string(fs) + ".img");
    const int saved = Voladm({"save", "R", "--to", image});
    std::string out;
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
    if (saved != 0) {
      // Only a disk known to have lost writes may refuse.
      EXPECT_NE(ServiceStatus().find("writes to R: were lost"), std::string::npos)
          << ServiceStatus();
    } else {
      ASSERT_EQ(Voladm({"load", image, "--letter", "S", "--dynamic"}, &out), 0) << out;
      for (const int i : kept) {
        EXPECT_EQ(ReadBytes(DriveFolder('S') + "/f" + std::to_string(i), 0, 4 * kMiB),
                  Pattern(4 * kMiB, i))
            << "file " << i;
      }
      ASSERT_EQ(Voladm({"destroy", "S"}), 0);
      ::unlink(image.c_str());
    }
    ASSERT_EQ(::umount2(Path("ram").c_str(), 0), 0) << std::strerror(errno);
    ExpectNothingLeft();
  }
}

}  // namespace

namespace {

// The whole content of `path`.
std::vector<uint8_t> Contents(const std::string& path) {
  return ReadBytes(path, 0, static_cast<size_t>(FileSize(path)));
}

// A disk R (its letter folder `r`) with files, saved to `image`, then
// written to again; its driver's process id (-1 when the kernel serves it).
long MakeSavedDiskWrittenSince(const std::string& r, const std::string& image) {
  if (RunProgram({ZEPLO_VOLADM, "create", "--size", "64M", "--fs", "fat32", "--letter", "R"}) != 0)
    return -1;
  WriteBytes(r + "/saved.bin", 0, Pattern(kMiB, 31));
  if (RunProgram({ZEPLO_VOLADM, "save", "R", "--to", image}) != 0) return -1;
  WriteBytes(r + "/since.bin", 0, Pattern(kMiB, 32));
  std::string dump;
  if (Zeploctl({"dump"}, &dump) != 0) return -1;
  return DumpNumber(dump, "driverPid");
}

// A save that waits on a stopped driver when a forced destroy ends the
// driver: its flush did not complete, so it fails and the image it was to
// replace stays as it was; the destroy says that it cut the save.
TEST_F(Mounts, ASaveCutByAForcedDestroyFailsAndKeepsTheImage) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const std::string image = Path("r.img");
  const long driver = MakeSavedDiskWrittenSince(DriveFolder('R'), image);
  ASSERT_GT(driver, 0);
  const std::vector<uint8_t> before = Contents(image);
  const pid_t saver = PauseVoladmAt("sync", {"save", "R", "--to", image});
  ASSERT_GT(saver, 0) << "voladm ended before its save synced";
  ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGSTOP), 0);
  // The save goes on once its voladm is gone, into the stopped driver.
  ::kill(saver, SIGKILL);
  ::waitpid(saver, nullptr, 0);
  ASSERT_EQ(Voladm({"destroy", "R", "--force"}), 0);
  EXPECT_TRUE(WaitForExit(static_cast<int>(driver)));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(Contents(image), before) << "the old image is kept";
  const std::string log = ServiceStatus();
  EXPECT_NE(log.find("and the save or resize of the volume that waited on it is abandoned"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("the flush of R: failed"), std::string::npos) << log;
  ExpectNothingLeft();
}

// The driver stops while a write is under way. A save then fails within
// the stall bound (2 s here) and leaves the disk and the old image as they
// are; the driver, still for twice the bound while the flush waits, is
// ended, and the disk checked and mounted again without any command.
class StuckDrivers : public Mounts {
 protected:
  void SetUp() override {
    SetEnv("ZEPLO_STALL_SECONDS", "2");
    Mounts::SetUp();
  }

  // Makes disk R of `fs` holding data.bin (`seed`'s pattern) and stops its
  // driver: the driver's process, or 0 when the kernel serves the disk.
  long StopTheDriverOfANewDisk(const char* fs, uint8_t seed) {
    EXPECT_EQ(Voladm({"create", "--size", "64M", "--fs", fs, "--letter", "R"}), 0);
    WriteBytes(DriveFolder('R') + "/data.bin", 0, Pattern(kMiB, seed));
    std::string dump;
    EXPECT_EQ(Zeploctl({"dump"}, &dump), 0);
    const long driver = DumpNumber(dump, "driverPid");
    if (driver > 0) {
      EXPECT_EQ(::kill(static_cast<pid_t>(driver), SIGSTOP), 0);
    }
    return std::max(driver, 0L);
  }
};

TEST_F(StuckDrivers, ASaveFailsInBoundAndTheStillDriverIsHandledAsDead) {
  if (!Need("fusefat") || !Need("fsck.fat")) GTEST_SKIP() << "fusefat and fsck.fat are needed";
  const std::string image = Path("r.img");
  const long driver = MakeSavedDiskWrittenSince(DriveFolder('R'), image);
  ASSERT_GT(driver, 0);
  const std::vector<uint8_t> before = Contents(image);
  ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGSTOP), 0);
  // Blocked in the stopped driver until it ends; it fails then.
  std::thread writer(
      [this] { WriteAndSync(DriveFolder('R') + "/cut.bin", Pattern(4 * kMiB, 33)); });

  std::string out;
  EXPECT_EQ(VoladmSaying({"save", "R", "--to", image}, &out), 1) << out;
  EXPECT_NE(out.find("voladm: save failed: I/O error"), std::string::npos) << out;
  EXPECT_EQ(Contents(image), before) << "the old image is kept";

  EXPECT_TRUE(WaitForExit(static_cast<int>(driver))) << "the still driver is ended";
  writer.join();
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  const std::string log = ServiceStatus();
  EXPECT_NE(log.find("the flush of R: failed: its driver answered nothing for 2 s"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("has answered nothing for 4 s while calls waited on it: it is ended"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("fsck.fat checked R: after its driver died: exit "), std::string::npos) << log;
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/since.bin", 0, kMiB), Pattern(kMiB, 32));
  ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
  EXPECT_TRUE(FileSystemIsClean("fat32", image, ZEPLO_IMAGE_HEADER_SIZE,
                                FileSize(image) - ZEPLO_IMAGE_HEADER_SIZE));
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// Runs voladm with `args`; -2 when it has not ended within `boundMs` (it
// is then ended).
int VoladmWithin(int boundMs, const std::vector<std::string>& args) {
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunProgramWithin(command, boundMs);
}

// A destroy whose NTFS or exFAT driver is stopped: its unmount waits on the
// driver without the engine lock, so root's create of another disk succeeds
// meanwhile; a driver still for 5 s (forced) or for the stuck driver's
// bound (4 s here) is ended as one that died, and the destroy completes.
TEST_F(StuckDrivers, ADestroyWhoseDriverIsStoppedEndsItAndHoldsUpNoOtherCall) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const struct {
    const char* fs;
    bool force;
  } cases[] = {{"ntfs", false}, {"ntfs", true}, {"exfat", false}, {"exfat", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fs) + (c.force ? " --force" : ""));
    if (!Need(DriverOf(c.fs))) continue;
    const long driver = StopTheDriverOfANewDisk(c.fs, 41);
    if (driver == 0) GTEST_SKIP() << "the kernel serves this file system: no driver to stop";
    std::vector<std::string> destroy = {"destroy", "R"};
    if (c.force) destroy.push_back("--force");
    // Its voladm is gone once the unmount begins; the service goes on.
    const pid_t destroyer = PauseVoladmAt("unmount", destroy);
    ASSERT_GT(destroyer, 0) << "voladm ended before the unmount";
    ::kill(destroyer, SIGKILL);
    ::waitpid(destroyer, nullptr, 0);

    EXPECT_EQ(VoladmWithin(20000, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0)
        << "root's create within 20 s while the driver is stopped";
    // Its end is waited for, not a while: on a loaded machine the create
    // may take most of the driver's bound.
    EXPECT_TRUE(WaitForExit(static_cast<int>(driver), 60000)) << "the stopped driver was ended";
    ::kill(static_cast<pid_t>(driver), SIGKILL);
    ASSERT_EQ(Zeploctl({"settle"}), 0) << ServiceStatus();
    const std::string log = ServiceStatus();
    EXPECT_NE(log.find(std::string("has not answered for ") + (c.force ? "5" : "4") +
                       " s while its file system was unmounted: it is ended as a driver that died"),
              std::string::npos)
        << log;
    std::string out;
    ASSERT_EQ(Voladm({"list"}, &out), 0);
    EXPECT_EQ(out.find("R:"), std::string::npos) << out;
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    ExpectNothingLeft();
  }
}

// As StuckDrivers, with a stuck driver's bound (10 s) long enough to tell
// a call that goes on beside the stopped driver from one that waited for its
// end.
class SlowStuckDrivers : public StuckDrivers {
 protected:
  void SetUp() override {
    SetEnv("ZEPLO_STALL_SECONDS", "5");
    Mounts::SetUp();
  }
};

// A link to another letter or a resize of a disk whose driver is stopped:
// its unmount waits on the driver without the engine lock, so root's create
// of another disk is done while the driver is still stopped (the call is
// held where it would end the driver, its unmount still waiting, for as
// long as the create takes); the driver is ended as one that died after
// the bound, and the call goes on.
TEST_F(SlowStuckDrivers, ALinkOrResizeWhoseDriverIsStoppedHoldsUpNoOtherCall) {
  if (!Need("fusefat")) GTEST_SKIP() << "fusefat is not installed";
  const struct {
    const char* fs;
    bool resize;
  } cases[] = {{"ntfs", false}, {"exfat", false}, {"ntfs", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fs) + (c.resize ? " resize" : " link"));
    if (!Need(DriverOf(c.fs))) continue;
    const long driver = StopTheDriverOfANewDisk(c.fs, 43);
    if (driver == 0) GTEST_SKIP() << "the kernel serves this file system: no driver to stop";
    const char* point = "end-still-driver";
    const pid_t client = c.resize ? PauseVoladmAt(point, {"resize", "R", "--size", "128M"})
                                  : PauseClientAt(point, {ZEPLO_TEST_HELPER, "link", "R", "T"});
    ASSERT_GT(client, 0) << "the client ended before its driver was to be ended";

    // Within the hold of the pause (120 s at most): a create that waited on
    // the held call would not end before it.
    EXPECT_EQ(VoladmWithin(60000, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0)
        << "root's create while the driver is stopped";
    EXPECT_EQ(::kill(static_cast<pid_t>(driver), 0), 0)
        << "the stopped driver is still there once root's create is done";
    // Its client gone, the call goes on and ends the driver.
    ::kill(client, SIGKILL);
    ::waitpid(client, nullptr, 0);
    EXPECT_TRUE(WaitForExit(static_cast<int>(driver), 60000)) << "the stopped driver was ended";
    ::kill(static_cast<pid_t>(driver), SIGKILL);
    ASSERT_EQ(Zeploctl({"settle"}), 0) << ServiceStatus();
    const std::string log = ServiceStatus();
    EXPECT_NE(log.find("has not answered for 10 s while its file system was unmounted: it is "
                       "ended as a driver that died"),
              std::string::npos)
        << log;
    // The disk is mounted again, on its new letter after a link.
    const char letter = c.resize ? 'R' : 'T';
    std::string out;
    ASSERT_EQ(Voladm({"list"}, &out), 0);
    EXPECT_NE(out.find(std::string(1, letter) + ":"), std::string::npos) << out;
    EXPECT_EQ(ReadBytes(DriveFolder(letter) + "/data.bin", 0, kMiB), Pattern(kMiB, 43));
    ASSERT_EQ(Voladm({"destroy", std::string(1, letter)}), 0);
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    ExpectNothingLeft();
  }
}

// As StuckDrivers, with a stall bound of 10 s: the driver stopped under a
// trim is ended as dead only 20 s after, well after the test lets it go on.
class SlowerStuckDrivers : public StuckDrivers {
 protected:
  void SetUp() override {
    SetEnv("ZEPLO_STALL_SECONDS", "10");
    Mounts::SetUp();
  }
};

// The service's own trim holds the file system open while a plain destroy
// unmounts it (here the trim waits on a stopped driver): the destroy waits
// for the trim rather than telling the user that the disk is in use.
TEST_F(SlowerStuckDrivers, ADestroyWaitsForTheServicesOwnTrimOfTheDisk) {
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  ASSERT_EQ(
      Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R", "--dynamic", "--trim"}),
      0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long driver = DumpNumber(dump, "driverPid");
  if (driver <= 0) GTEST_SKIP() << "the kernel serves this file system: no driver to stop";
  ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGSTOP), 0);
  // The trim's call gives up after the stall bound; its step goes on,
  // holding the folder open until the driver answers.
  ASSERT_EQ(Zeploctl({"trim"}), 0);
  std::future<int> destroy = std::async(std::launch::async, [this] {
    std::string out;
    return VoladmSaying({"destroy", "R"}, &out);
  });
  EXPECT_EQ(destroy.wait_for(std::chrono::seconds(2)), std::future_status::timeout)
      << "the destroy did not wait for the trim";
  ::kill(static_cast<pid_t>(driver), SIGCONT);
  EXPECT_EQ(destroy.get(), 0);
  EXPECT_TRUE(WaitForExit(static_cast<int>(driver)));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  ExpectNothingLeft();
}

}  // namespace

namespace {

// A FAT driver killed while a file is being written: before the disk is
// mounted again its file system is checked and repaired, the checker's
// result in the service's log, and it saves clean.
TEST_F(Mounts, ADiskWhoseDriverDiedIsCheckedBeforeItIsMountedAgain) {
  if (!Need("fusefat") || !Need("fsck.fat")) GTEST_SKIP() << "fusefat and fsck.fat are needed";
  const long pid = MakeFatDiskWithAFile(DriveFolder('R'));
  ASSERT_GT(pid, 0);
  // Mid-write: the file is open and half written when its driver goes.
  const int fd = ::open((DriveFolder('R') + "/half.bin").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const std::vector<uint8_t> part = Pattern(kMiB, 5);
  ASSERT_EQ(::write(fd, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
  ASSERT_TRUE(WaitForExit(static_cast<int>(pid)));
  ::close(fd);

  ASSERT_EQ(Zeploctl({"settle"}), 0);
  const std::string status = ServiceStatus();
  EXPECT_NE(status.find("fsck.fat checked R: after its driver died: exit "), std::string::npos)
      << status;
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.txt", 0, 1), std::vector<uint8_t>{'k'});
  const std::string image = Path("checked.img");
  ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
  EXPECT_TRUE(FileSystemIsClean("fat32", image, ZEPLO_IMAGE_HEADER_SIZE,
                                FileSize(image) - ZEPLO_IMAGE_HEADER_SIZE));
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

}  // namespace

namespace {

// The names in `dir` (none when it does not exist).
std::vector<std::string> NamesOf(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
    names.push_back(e.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The service killed at a pause point of a call. This process collects the
// services it outlives (a subreaper) only at the end of the test, so that a
// killed one stays a zombie as under an init that reaps nothing.
class ServiceDeaths : public Mounts {
 protected:
  void SetUp() override {
    Mounts::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  }

  void TearDown() override {
    Mounts::TearDown();
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  // Runs `voladm args` until the service stops at `point`, then kills the
  // service; returns once both are gone.
  void KillServiceAt(const char* point, const std::vector<std::string>& args) {
    const pid_t voladm = PauseVoladmAt(point, args);
    ASSERT_GT(voladm, 0) << "voladm ended before " << point;
    ASSERT_NO_FATAL_FAILURE(KillService());
    ::waitpid(voladm, nullptr, 0);
  }

  // Kills the service; returns once it is gone.
  void KillService() {
    std::string status;
    ASSERT_EQ(Zeploctl({"status"}, &status), 0);
    const size_t line = status.find("\npid: ");
    const pid_t service =
        line == std::string::npos ? -1 : static_cast<pid_t>(std::atoi(&status[line + 6]));
    ASSERT_GT(service, 0) << status;
    ASSERT_EQ(::kill(service, SIGKILL), 0);
    siginfo_t info{};
    // Ended, and left uncollected.
    if (::waitid(P_PID, static_cast<id_t>(service), &info, WEXITED | WNOWAIT) != 0) {
      ASSERT_TRUE(WaitForExit(service));
    }
  }

  // Changes one byte of the engine's state file (or its copy) in place: the
  // one after `at`'s first occurrence.
  void DamageState(const std::string& file, const std::string& at, uint8_t byte) {
    const std::vector<uint8_t> bytes = ReadBytes(Path(file), 0, FileSize(Path(file)));
    const std::string text(bytes.begin(), bytes.end());
    const size_t found = text.find(at);
    ASSERT_NE(found, std::string::npos) << text;
    WriteBytes(Path(file), found + at.size(), {byte});
  }

  // What the engine made while it worked and left: files in the RAM folder
  // that no volume holds, markers of saves, temporary files beside images.
  std::vector<std::string> Leftovers() {
    std::string dump;
    EXPECT_EQ(Zeploctl({"dump"}, &dump), 0);
    std::vector<std::string> left;
    for (const std::string& name : NamesOf(Path("ram"))) {
      if (dump.find(Path("ram") + "/" + name) == std::string::npos) left.push_back(name);
    }
    for (const std::string& name : NamesOf(Path("root"))) {
      if (name.find(".pending") != std::string::npos || name.rfind("copy-back-", 0) == 0)
        left.push_back(name);
    }
    for (const std::string& name : NamesOf(Path("images"))) {
      if (name.find(".zeplo-") != std::string::npos) left.push_back(name);
    }
    return left;
  }
};

// A resize cut by the service's death after the file system grew, before
// or after the disk was mounted again: the next service finishes it, the
// disk is mounted with its files, and its save is whole.
TEST_F(ServiceDeaths, AResizeCutAfterTheFileSystemGrewIsFinished) {
  if (!Need("ntfs-3g") || !Need("ntfsresize") || !Need("ntfsfix")) GTEST_SKIP();
  uint32_t seed = 10;
  for (const char* point : {"resize", "resized"}) {
    SCOPED_TRACE(point);
    ++seed;
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}), 0);
    ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), seed));
    ASSERT_NO_FATAL_FAILURE(KillServiceAt(point, {"resize", "R", "--size", "96M"}));

    std::string out;
    ASSERT_EQ(Voladm({"status", "R"}, &out), 0) << out;
    EXPECT_NE(out.find("96"), std::string::npos) << out;
    EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
    ExpectFiles(DriveFolder('R'), seed);
    const std::string image = Path(std::string("images/") + point + ".img");
    ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
    EXPECT_EQ(FileSize(image), ZEPLO_IMAGE_HEADER_SIZE + 96 * kMiB);
    EXPECT_TRUE(FileSystemIsClean("ntfs", image, ZEPLO_IMAGE_HEADER_SIZE, 96 * kMiB));
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
    ASSERT_EQ(Voladm({"load", image, "--letter", "S"}), 0);
    ExpectFiles(DriveFolder('S'), seed);
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    ExpectNothingLeft();
  }
}

// A resize of a served image cut by the service's death while its grown
// file system is copied back into the image (half of it written), after
// that, or after the disk was mounted again: the next service finishes it
// from its record, the disk is mounted with its files, the image checks
// clean at its new size, and nothing of the copy is left.
TEST_F(ServiceDeaths, AServedImagesResizeCutAnywhereKeepsItsFiles) {
  if (!Need("ntfs-3g") || !Need("ntfsresize") || !Need("ntfsfix")) GTEST_SKIP();
  uint32_t seed = 30;
  for (const char* point : {"copy-back", "resize", "resized"}) {
    SCOPED_TRACE(point);
    ++seed;
    const std::string image = Path(std::string("images/") + point + ".img");
    std::string out;
    ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "ntfs"}, &out), 0) << out;
    ASSERT_EQ(Voladm({"mount-image", image, "--letter", "M"}, &out), 0) << out;
    ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('M'), seed));
    // Data in both halves of the volume.
    WriteBytes(DriveFolder('M') + "/large.bin", 0, Pattern(40 * kMiB, seed));
    ASSERT_NO_FATAL_FAILURE(KillServiceAt(point, {"resize-image", "M", "--size", "96M"}));

    // The next service finishes a served image's resize once it serves.
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    ASSERT_EQ(Voladm({"status", "M"}, &out), 0) << out;
    EXPECT_NE(out.find("(100663296 bytes)"), std::string::npos) << out << ServiceStatus();
    EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('M')});
    ExpectFiles(DriveFolder('M'), seed);
    EXPECT_EQ(ReadBytes(DriveFolder('M') + "/large.bin", 0, 40 * kMiB), Pattern(40 * kMiB, seed));
    ASSERT_EQ(Voladm({"unmount-image", "M"}), 0);
    ASSERT_GE(FileSize(image), 96 * kMiB);
    EXPECT_TRUE(FileSystemIsClean("ntfs", image, FileSize(image) - 96 * kMiB, 96 * kMiB));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  }
  ExpectNothingLeft();
}

// A resize grows the disk's file without the engine lock (a served image
// lies in its owner's folders, which may not answer; a large file takes its
// time): root's create of another disk is done while the growth is held up,
// and the resize is then recorded whole.
TEST_F(Mounts, AResizeGrowsTheDisksFileWithoutTheEngineLock) {
  if (!Need("ntfs-3g") || !Need("ntfsresize")) GTEST_SKIP() << "ntfs-3g and ntfsresize are needed";
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 21));
  // Held at the pause until its voladm is gone.
  const pid_t resizer = PauseVoladmAt("resize", {"resize", "R", "--size", "96M"});
  ASSERT_GT(resizer, 0) << "voladm ended before the file grew";
  EXPECT_EQ(VoladmWithin(20000, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0)
      << "root's create while the resize grows the file";
  ::kill(resizer, SIGKILL);
  ::waitpid(resizer, nullptr, 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);

  std::string out;
  ASSERT_EQ(Voladm({"status", "R"}, &out), 0) << out;
  EXPECT_NE(out.find("96"), std::string::npos) << out;
  ExpectFiles(DriveFolder('R'), 21);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  ExpectNothingLeft();
}

// A destroy cut by the service's death after the unmount: the disk the
// state still lists is mounted again, with its files, and goes at the next
// destroy; its letter can then be used again.
TEST_F(ServiceDeaths, ADestroyCutAfterTheUnmountLeavesTheDiskMounted) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 12));
  ASSERT_NO_FATAL_FAILURE(KillServiceAt("destroy", {"destroy", "R"}));

  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ExpectFiles(DriveFolder('R'), 12);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A link to another letter cut by the service's death after the disk was
// mounted on the new letter, before the link was recorded: the disk keeps
// its old letter, where the next service mounts it again (its folder made
// anew if it is gone), and the link can then be made.
TEST_F(ServiceDeaths, ALinkCutBeforeItWasRecordedLeavesTheDiskMountedOnItsOldLetter) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 14));
  const pid_t linker = PauseClientAt("mount", {ZEPLO_TEST_HELPER, "link", "R", "T"});
  ASSERT_GT(linker, 0) << "the link ended before it mounted the disk on T";
  ASSERT_NO_FATAL_FAILURE(KillService());
  ::waitpid(linker, nullptr, 0);

  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_EQ(out.find("not mounted"), std::string::npos) << out << ServiceStatus();
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ExpectFiles(DriveFolder('R'), 14);
  ASSERT_EQ(RunProgram({ZEPLO_TEST_HELPER, "link", "R", "T"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('T')});
  EXPECT_FALSE(std::filesystem::exists(DriveFolder('R')));
  ExpectFiles(DriveFolder('T'), 14);
  ASSERT_EQ(Voladm({"destroy", "T"}), 0);
  ExpectNothingLeft();
}

// The copy of the state one write behind its disk's driver (the driver died
// and was replaced after the copy was written, then the state was lost):
// the copy stands in with the driver that serves the disk, so the disk's
// saves work, and after a restart too.
TEST_F(ServiceDeaths, ACopyOfTheStateOneWriteBehindTakesTheDriverThatServesTheDisk) {
  if (!Need("fusefat")) GTEST_SKIP();
  const long first = MakeFatDiskWithAFile(DriveFolder('R'));
  ASSERT_GT(first, 0);
  const std::string behind = Path("state.behind");
  std::filesystem::copy_file(Path("root/state.good"), behind);
  ASSERT_EQ(::kill(static_cast<pid_t>(first), SIGKILL), 0);
  ASSERT_TRUE(WaitForExit(static_cast<int>(first)));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const long revived = DumpNumber(dump, "driverPid");
  ASSERT_GT(revived, 0) << dump;
  ASSERT_NE(revived, first) << dump;

  ASSERT_NO_FATAL_FAILURE(KillService());
  ASSERT_EQ(::unlink(Path("root/state").c_str()), 0);
  std::filesystem::copy_file(behind, Path("root/state.good"),
                             std::filesystem::copy_options::overwrite_existing);
  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  EXPECT_EQ(DumpNumber(dump, "driverPid"), revived) << dump;
  ASSERT_EQ(Voladm({"save", "R", "--to", Path("images/standing.img")}, &out), 0)
      << out << ServiceStatus();
  ASSERT_NO_FATAL_FAILURE(KillService());
  ASSERT_EQ(Voladm({"save", "R", "--to", Path("images/restarted.img")}, &out), 0)
      << out << ServiceStatus();
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.txt", 0, 1), std::vector<uint8_t>{'k'});
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A mount that went while the service ran (taken away from outside, its
// driver ending cleanly) is noticed by the service's check, which compares
// the state with the mount table, and made again.
TEST_F(ServiceDeaths, AMountThatWentIsMadeAgainByTheServicesCheck) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 13));
  ASSERT_EQ(::umount2(DriveFolder('R').c_str(), 0), 0);
  ASSERT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ExpectFiles(DriveFolder('R'), 13);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// What a call had made when the service died (a RAM file, a scratch file,
// the temporary file of a save or of a new image, the save's marker) is
// gone after the next call, though the dead service is a zombie.
TEST_F(ServiceDeaths, WhatAKilledServiceWasWritingIsGoneAfterTheNextCall) {
  if (!Need("fusefat")) GTEST_SKIP();
  const std::string image = Path("images/disk.img");
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}), 0);
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}), 0);
  struct Step {
    const char* point;
    std::vector<std::string> args;
  };
  const Step steps[] = {
      {"create", kCreateR},
      {"load", {"load", image, "--letter", "S"}},
      {"save", {"save", "T", "--to", Path("images/saved.img")}},
      {"save", {"create-image", Path("images/new.img"), "--size", "64M", "--fs", "fat32"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[0]);
    ASSERT_NO_FATAL_FAILURE(KillServiceAt(step.point, step.args));
    std::string out;
    ASSERT_EQ(Voladm({"list"}, &out), 0);
    // The next service looks for the files of ended saves once it serves.
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    EXPECT_EQ(out.find("R:"), std::string::npos) << out;
    EXPECT_EQ(out.find("S:"), std::string::npos) << out;
  }
  EXPECT_EQ(NamesOf(Path("images")), std::vector<std::string>{"disk.img"});
  ASSERT_EQ(Voladm({"destroy", "T"}), 0);
}

// One changed byte on a mounted disk's line of the state ("volume" becomes
// "volumQ"), its copy intact: the next service takes the copy, and the
// disk keeps its letter, its mount, its files and its RAM file.
TEST_F(ServiceDeaths, ADamagedLineOfTheStateLosesNoDisk) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 21));
  ASSERT_NO_FATAL_FAILURE(KillService());
  ASSERT_NO_FATAL_FAILURE(DamageState("root/state", "\nvolum", 'Q'));

  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  ExpectFiles(DriveFolder('R'), 21);
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// The state removed: its copy stands in. Removed with its copy: calls fail
// and nothing is unmounted or deleted until the repair, which brings each
// disk back whole, with the letter it is mounted on and its file system
// read from its content (an emulated disk's from its partition), so that
// every command reaches it again.
TEST_F(ServiceDeaths, ARemovedStateLosesNoDiskAndTheRepairBringsEachBackWhole) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S", "--hdd"}), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 22));
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('S'), 23));
  const std::vector<std::string> both = {DriveFolder('R'), DriveFolder('S')};

  ASSERT_NO_FATAL_FAILURE(KillService());
  ASSERT_EQ(::unlink(Path("root/state").c_str()), 0);
  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_NE(out.find("R:"), std::string::npos) << out;
  EXPECT_NE(out.find("S:"), std::string::npos) << out;
  EXPECT_EQ(MountsUnder(dir()), both);

  ASSERT_NO_FATAL_FAILURE(KillService());
  ASSERT_EQ(::unlink(Path("root/state").c_str()), 0);
  ASSERT_EQ(::unlink(Path("root/state.good").c_str()), 0);
  EXPECT_NE(Voladm({"list"}, &out), 0) << "a missing state was taken for no disks: " << out;
  EXPECT_EQ(MountsUnder(dir()), both);
  EXPECT_EQ(NamesOf(Path("ram")).size(), 2u);

  ASSERT_EQ(Zeploctl({"repair"}, &out), 0);
  EXPECT_NE(out.find("FAT32, 64 MiB) at R: where it is still mounted"), std::string::npos) << out;
  EXPECT_NE(out.find("FAT32 in an emulated disk, 64 MiB) at S: where it is still mounted"),
            std::string::npos)
      << out;
  for (const char letter : {'R', 'S'}) {
    SCOPED_TRACE(letter);
    const std::string name(1, letter);
    ASSERT_EQ(Voladm({"status", name}, &out), 0) << out;
    EXPECT_NE(out.find("File system:     fat32"), std::string::npos) << out;
    ExpectFiles(DriveFolder(letter), letter == 'R' ? 22 : 23);
    const std::string image = Path("images/" + name + ".img");
    ASSERT_EQ(Voladm({"save", name, "--to", image}), 0);
    ASSERT_EQ(Voladm({"destroy", name}), 0);
  }
  ExpectNothingLeft();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A repair of disks no longer mounted: the one whose line still reads gets
// its letter back, the one whose line does not the first free letter, and
// both are mounted there with their files.
TEST_F(ServiceDeaths, ARepairGivesAnUnmountedDiskItsRecordedLetterOrTheFirstFreeOne) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('R'), 24));
  ASSERT_NO_FATAL_FAILURE(WriteFiles(DriveFolder('S'), 25));
  ASSERT_NO_FATAL_FAILURE(KillService());
  for (const char letter : {'R', 'S'}) {
    ASSERT_EQ(::umount2(DriveFolder(letter).c_str(), 0), 0) << letter;
  }
  // R's line is the first volume line.
  ASSERT_NO_FATAL_FAILURE(DamageState("root/state", "\nvolum", 'Q'));
  ASSERT_NO_FATAL_FAILURE(DamageState("root/state.good", "", '#'));

  std::string out;
  ASSERT_EQ(Zeploctl({"repair"}, &out), 0);
  EXPECT_NE(out.find("at S: as its record says"), std::string::npos) << out;
  EXPECT_NE(out.find("at A: no letter of its own was found"), std::string::npos) << out;
  ExpectFiles(DriveFolder('A'), 24);
  ExpectFiles(DriveFolder('S'), 25);
  ASSERT_EQ(Voladm({"destroy", "A"}), 0);
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  ExpectNothingLeft();
  EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace

namespace {

// Writes that the full RAM folder dropped are kept in the engine's state
// until the disk is destroyed: a file-system checker's verdict (after its
// driver died, before a mount on another letter) vouches for no file's
// data, and a later service knows the loss too. Every save fails with the
// reason and leaves the old image as it was; the disk's files stay
// readable through its letter.
TEST_F(SmallRamFolder, ADiskThatLostWritesIsNeverSavedAgain) {
  for (const char* fs : {"exfat", "ntfs"}) {
    SCOPED_TRACE(fs);
    if (!Need(DriverOf(fs)) || !Need(CheckerOf(fs))) continue;
    ASSERT_TRUE(Shrink(24));
    // The disk's image, saved while the disk was whole, and bound to it.
    const std::string image = Path(std::string(fs) + ".img");
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", fs, "--letter", "R", "--dynamic"}), 0);
    ASSERT_EQ(WriteAndSync(DriveFolder('R') + "/first", Pattern(kMiB, 1)), 0);
    ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
    ASSERT_EQ(Voladm({"destroy", "R"}), 0);
    std::string out;
    ASSERT_EQ(Voladm({"load", image, "--letter", "R", "--dynamic"}, &out), 0) << out;
    const std::vector<uint8_t> saved = Contents(image);

    int refused = 0;
    for (int i = 0; i < 10; ++i) {
      refused +=
          WriteAndSync(DriveFolder('R') + "/f" + std::to_string(i), Pattern(4 * kMiB, i)) != 0;
    }
    ASSERT_GT(refused, 0) << "32 MiB of writes into a folder of 24 MiB";
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    ASSERT_NE(ServiceStatus().find("writes to R: were lost when its RAM folder was full"),
              std::string::npos)
        << ServiceStatus();
    // Room again; then its driver dies, and the checker looks at the disk
    // before it is mounted again.
    ASSERT_EQ(::mount(nullptr, Path("ram").c_str(), nullptr, MS_REMOUNT | MS_NOSUID | MS_NODEV,
                      "size=128m,mode=0700"),
              0)
        << std::strerror(errno);
    std::string dump;
    ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
    const long driver = DumpNumber(dump, "driverPid");
    ASSERT_GT(driver, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(driver), SIGKILL), 0);
    ASSERT_TRUE(WaitForExit(static_cast<int>(driver)));
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    EXPECT_NE(ServiceStatus().find(CheckerOf(fs) + " checked R: after it lost writes: exit "),
              std::string::npos)
        << ServiceStatus();

    // voladm's save to the bound image and to another file, voldesk's save
    // (the bound image; automatic saves and those at shutdown take it too).
    for (const std::vector<std::string>& save :
         {std::vector<std::string>{"save", "R"}, {"save", "R", "--to", image}}) {
      EXPECT_EQ(VoladmSaying(save, &out), 1) << out;
      EXPECT_NE(out.find("voladm: the disk lost writes when its RAM folder was full"),
                std::string::npos)
          << out;
    }
    uint64_t handle = 0;
    ASSERT_TRUE(ZeploFindVolumeByLetter(u'R', &handle));
    EXPECT_FALSE(ZeploSaveImage(handle, 3));
    EXPECT_EQ(ZeploGetErrorCode(), 596u);
    EXPECT_EQ(Contents(image), saved) << "the old image is kept";
    EXPECT_EQ(ReadBytes(DriveFolder('R') + "/first", 0, kMiB), Pattern(kMiB, 1));

    // A later service, and a mount on another letter (checked first), keep
    // the mark too.
    ASSERT_EQ(Zeploctl({"stop"}), 0);
    ASSERT_TRUE(ZeploCreateLink(handle, 0, u'S', 0)) << ZeploGetErrorCode();
    EXPECT_NE(ServiceStatus().find(CheckerOf(fs) + " checked S: after it lost writes: exit "),
              std::string::npos)
        << ServiceStatus();
    EXPECT_EQ(VoladmSaying({"save", "S"}, &out), 1) << out;
    EXPECT_NE(out.find("voladm: save failed: I/O error"), std::string::npos) << out;
    EXPECT_EQ(Contents(image), saved) << "the old image is kept";
    EXPECT_EQ(ReadBytes(DriveFolder('S') + "/first", 0, kMiB), Pattern(kMiB, 1));
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
    ASSERT_EQ(::umount2(Path("ram").c_str(), 0), 0) << std::strerror(errno);
    ExpectNothingLeft();
    ::unlink(image.c_str());
  }
}

// The service's children in the state `state` ('S': sleeping; 0: any
// but ended) that run `command` (empty: the service's own program, as its
// launchers and what they clone before it runs its program).
std::vector<pid_t> ChildrenOf(pid_t service, const std::string& command, char state) {
  std::vector<pid_t> found;
  const std::string own = [&] {
    std::ifstream in("/proc/" + std::to_string(service) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  }();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || line[close + 2] == 'Z' ||
        (state && line[close + 2] != state) || std::atoi(line.c_str() + close + 4) != service) {
      continue;
    }
    std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (command.empty() ? line.substr(open + 1, close - open - 1) == own
                        : args.find(command) != std::string::npos) {
      found.push_back(std::atoi(name.c_str()));
    }
  }
  return found;
}

// The service's children that run `command` (as ChildrenOf), once `count`
// of them sleep: a worker that has just told the service it stopped, or a
// launcher that has just started a driver, may not have gone to sleep yet
// on a loaded machine. What sleeps after 60 s when they never do.
std::vector<pid_t> SleepingChildrenOf(pid_t service, const std::string& command, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<pid_t> found = ChildrenOf(service, command, 'S');
  while (found.size() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = ChildrenOf(service, command, 'S');
  }
  return found;
}

// The engine service's launchers: its children that run its own program
// (the drivers and tools they start run others).
std::vector<pid_t> LaunchersOf(pid_t service) {
  return ChildrenOf(service, "", 0);
}

// What each open descriptor of process `pid` names, by number.
std::map<int, std::string> DescriptorsOf(pid_t pid) {
  std::map<int, std::string> open;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(dir, error)) {
    open[std::atoi(e.path().filename().c_str())] = std::filesystem::read_symlink(e.path(), error);
  }
  return open;
}

// The process that serves the mount on `folder` (its command line names the
// folder).
pid_t DriverServing(const std::string& folder) {
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) {
      if (arg == folder) return std::atoi(name.c_str());
    }
  }
  return -1;
}

pid_t ServicePid() {
  const std::string status = ServiceStatus();
  const size_t line = status.find("\npid: ");
  return line == std::string::npos ? -1 : std::atoi(&status[line + 6]);
}

// Kills the processes at once, and waits for each to end.
void KillAndWait(const std::vector<pid_t>& pids) {
  for (const pid_t pid : pids) ASSERT_EQ(::kill(pid, SIGKILL), 0) << pid;
  for (const pid_t pid : pids) ASSERT_TRUE(WaitForExit(pid)) << pid;
}

// A disk destroyed with --force while a file on it is open: its mount is
// detached at once, but its driver and its RAM stay until the file is
// closed, and count against the memory cap until then.
TEST_F(Mounts, ADiskDestroyedWhileAFileOnItIsOpenCountsAgainstTheCapUntilItsDriverEnds) {
  if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  ASSERT_EQ(Zeploctl({"limits", "memory-cap=" + std::to_string(100 * kMiB)}), 0);
  std::string out;
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, &out), 0) << out;
  const pid_t driver = DriverServing(DriveFolder('R'));
  ASSERT_GT(driver, 0);
  engine::Fd open(
      ::open((DriveFolder('R') + "/open.bin").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644));
  ASSERT_TRUE(open.valid());
  ASSERT_EQ(Voladm({"destroy", "R", "--force"}, &out), 0) << out;
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  EXPECT_NE(VoladmSaying({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}, &out), 0)
      << "the departed disk's memory is still taken";
  EXPECT_NE(out.find("out of memory"), std::string::npos) << out;
  open = engine::Fd();
  ASSERT_TRUE(WaitForExit(driver));
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}, &out), 0) << out;
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  ASSERT_EQ(Zeploctl({"limits", "memory-cap=0"}), 0);
  ExpectNothingLeft();
}

// Runs voladm `args` until the service stops the call at `point`, kills
// the call's file worker there (as the OOM killer may), then voladm.
void KillWorkerAt(const char* point, const std::vector<std::string>& args) {
  const pid_t voladm = PauseVoladmAt(point, args);
  ASSERT_GT(voladm, 0) << "voladm ended before " << point;
  const std::vector<pid_t> workers = SleepingChildrenOf(ServicePid(), "--file-worker", 1);
  ASSERT_EQ(workers.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(KillAndWait(workers));
  ::kill(voladm, SIGKILL);
  ::waitpid(voladm, nullptr, 0);
}

// A served image's mount that a killed service left (killed with its mount
// worker between mounting and recording it), whose driver does not answer
// (stopped: an NTFS driver's detach waits for it to let go): the next
// service detaches it without the engine lock, beside its first calls, so
// root's first create answers at once, not after the stall bound; once the
// driver has gone the image is mounted again, and no mount is left that
// voladm list does not show.
TEST_F(ServiceDeaths, AServedMountAKilledServiceLeftHoldsUpNoFirstCall) {
  if (!Need("ntfs-3g") || !Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  const std::string image = Path("images/m.img");
  std::string out;
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "ntfs"}, &out), 0) << out;
  const pid_t voladm = PauseVoladmAt("mounted", {"mount-image", image, "--letter", "M"});
  ASSERT_GT(voladm, 0) << "voladm ended before the worker mounted";
  const std::vector<pid_t> workers = SleepingChildrenOf(ServicePid(), "--file-worker", 1);
  ASSERT_EQ(workers.size(), 1u);
  // Its voladm would start the next service at once: it waits meanwhile.
  ASSERT_EQ(::kill(voladm, SIGSTOP), 0);
  ASSERT_NO_FATAL_FAILURE(KillAndWait(workers));
  ASSERT_NO_FATAL_FAILURE(KillService());
  ::kill(voladm, SIGKILL);
  ::waitpid(voladm, nullptr, 0);
  const pid_t driver = DriverServing(DriveFolder('M'));
  ASSERT_GT(driver, 0);
  ASSERT_EQ(::kill(driver, SIGSTOP), 0);

  EXPECT_EQ(VoladmWithin(20000, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0)
      << "root's first call after the restart";
  ASSERT_NO_FATAL_FAILURE(KillAndWait({driver}));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsNoDiskShows(), std::vector<std::string>{});
  if (Voladm({"status", "M"}, &out) == 0) {
    ASSERT_EQ(Voladm({"unmount-image", "M"}, &out), 0) << out;
  }
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  ExpectNothingLeft();
}

// The worker of a save or a new image killed once it wrote its temporary
// file beside the image: the call fails, and the temporary file goes with
// it, while the service that would otherwise remove it at its next start
// runs on.
TEST_F(Mounts, AWriterKilledLeavesNoTemporaryFile) {
  if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  std::string out;
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, &out), 0) << out;
  const std::vector<std::vector<std::string>> calls = {
      {"save", "R", "--to", Path("saved.img")},
      {"create-image", Path("new.img"), "--size", "64M", "--fs", "fat32"}};
  for (const std::vector<std::string>& call : calls) {
    SCOPED_TRACE(call[0]);
    ASSERT_NO_FATAL_FAILURE(KillWorkerAt("save", call));
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    for (const std::string& name : NamesOf(dir())) {
      EXPECT_EQ(name.find(".zeplo-"), std::string::npos) << name;
    }
  }
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

// Waits, at most `seconds`, until `dir` is a mount point or process `pid`
// (when above 0) has ended.
bool MountedOrEnded(const std::string& dir, pid_t pid, int seconds) {
  const engine::Fd table(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  const engine::Fd process(pid > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1);
  if (pid > 0 && !process.valid()) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!engine::IsMountPoint(dir)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p[2] = {{table.get(), POLLPRI, 0}, {process.get(), POLLIN, 0}};
    if (::poll(p, process.valid() ? 2 : 1, static_cast<int>(left.count())) > 0 && p[1].revents)
      return true;
  }
  return true;
}

// A served image's worker killed (as the OOM killer may) after it mounted
// the image, before it told the service, or half way through the copy of a
// resized file system into the image: nobody would record its mount, so it
// goes with the worker, and a copy already recorded is finished as one a
// killed service left, by the service's timer. After a settle no mount is left that voladm list
// does not show, and the image mounts with its files. The same for the
// mount at the end of a served resize-image.
TEST_F(Mounts, AServedImagesWorkerKilledLeavesNoMountThatNoDiskShows) {
  if (!Need("fusefat") || !Need("mkfs.fat") || !Need("ntfs-3g") || !Need("ntfsresize"))
    GTEST_SKIP();
  const std::string image = Path("served.img");
  std::string out;
  // Of the served file systems only NTFS resizes.
  const struct {
    const char* pause;
    std::vector<std::string> call;
  } cases[] = {{"mounted", {"mount-image", image, "--letter", "M"}},
               {"mounted", {"resize-image", "M", "--size", "256M"}},
               {"copy-back", {"resize-image", "M", "--size", "256M"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call[0] + " at " + c.pause);
    const bool resize = c.call[0] == "resize-image";
    ::unlink(image.c_str());
    ASSERT_EQ(
        Voladm({"create-image", image, "--size", "160M", "--fs", resize ? "ntfs" : "fat32"}, &out),
        0)
        << out;
    if (resize) {
      ASSERT_EQ(Voladm({"mount-image", image, "--letter", "M"}, &out), 0) << out;
      WriteBytes(DriveFolder('M') + "/kept.bin", 0, Pattern(kMiB, 5));
    }
    ASSERT_NO_FATAL_FAILURE(KillWorkerAt(c.pause, c.call));
    // The service's timer finishes the copy and mounts the image, unasked.
    if (std::string(c.pause) == "copy-back") {
      EXPECT_TRUE(MountedOrEnded(DriveFolder('M'), 0, 60));
    }
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    EXPECT_EQ(MountsNoDiskShows(), std::vector<std::string>{});
    for (const std::string& name : NamesOf(Path("root"))) {
      EXPECT_EQ(name.rfind("copy-back-", 0), std::string::npos) << name;
    }
    // The image is mounted by what its record knows, or not at all.
    if (Voladm({"status", "M"}, &out) != 0) {
      ASSERT_EQ(Voladm({"mount-image", image, "--letter", "M"}, &out), 0) << out;
    }
    if (resize) {
      EXPECT_EQ(ReadBytes(DriveFolder('M') + "/kept.bin", 0, kMiB), Pattern(kMiB, 5));
    }
    ASSERT_EQ(Voladm({"unmount-image", "M"}, &out), 0) << out;
    ExpectNothingLeft();
  }
}

// The launcher that starts the service's tools and drivers is killed: the
// next create, load and driver restart work all the same, as they do when
// every launcher is killed at once together with a driver; and no launcher
// holds a client's file (here the image the service serves).
TEST_F(Mounts, AKilledLauncherIsReplacedAndHoldsNoClientsFile) {
  if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  const std::string image = Path("served.img");
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}), 0);
  WriteBytes(DriveFolder('R') + "/kept.bin", 0, Pattern(kMiB, 7));
  ASSERT_EQ(Voladm({"save", "R", "--to", image}), 0);
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  // Loaded later: a copy, as the image itself is served.
  const std::string copy = Path("copy.img");
  CopyRange(image, 0, copy, 0, FileSize(image));
  std::string out;
  ASSERT_EQ(Voladm({"mount-image", image, "--letter", "M"}, &out), 0) << out;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const std::vector<pid_t> first = LaunchersOf(service);
  ASSERT_FALSE(first.empty());

  for (const pid_t launcher : first) {
    ASSERT_NO_FATAL_FAILURE(KillAndWait({launcher}));
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}, &out), 0)
        << out;
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  }
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}, &out), 0) << out;
  WriteBytes(DriveFolder('S') + "/s.bin", 0, Pattern(kMiB, 8));
  // Every launcher and S's driver end together.
  const pid_t driver = DriverServing(DriveFolder('S'));
  ASSERT_GT(driver, 0);
  std::vector<pid_t> ending = LaunchersOf(service);
  ending.push_back(driver);
  ASSERT_NO_FATAL_FAILURE(KillAndWait(ending));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(ReadBytes(DriveFolder('S') + "/s.bin", 0, kMiB), Pattern(kMiB, 8));
  ASSERT_EQ(Voladm({"load", copy, "--letter", "T"}, &out), 0) << out;
  EXPECT_EQ(ReadBytes(DriveFolder('T') + "/kept.bin", 0, kMiB), Pattern(kMiB, 7));

  const std::vector<pid_t> now = LaunchersOf(service);
  EXPECT_FALSE(now.empty());
  for (const pid_t launcher : now) {
    SCOPED_TRACE(launcher);
    const std::map<int, std::string> open = DescriptorsOf(launcher);
    std::vector<int> numbers;
    for (const auto& [fd, target] : open) {
      numbers.push_back(fd);
      EXPECT_EQ(target.find(dir()), std::string::npos) << fd << " names " << target;
    }
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(open.count(3) ? open.at(3).rfind("socket:", 0) : std::string::npos, 0u);
  }
  for (const char* letter : {"S", "T"}) ASSERT_EQ(Voladm({"destroy", letter}), 0);
  ASSERT_EQ(Voladm({"unmount-image", "M"}), 0);
  ExpectNothingLeft();
}

// A served image whose folder then stops answering (a FUSE daemon stopped
// over it), after a restart of the service and the death of its driver: its
// revival reaches the folder in workers, each within the stall bound (2 s
// here), without the engine lock, so root's create of another disk goes on;
// once the folder answers again the disk is mounted again.
TEST_F(ServiceDeaths, AServedImageWhoseFolderDoesNotAnswerHoldsUpNoCallAfterARestart) {
  if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  const std::string folder = Path("images/served");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string image = folder + "/m.img";
  std::string out;
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}, &out), 0) << out;
  ASSERT_EQ(Voladm({"mount-image", image, "--letter", "M"}, &out), 0) << out;
  WriteBytes(DriveFolder('M') + "/kept.bin", 0, Pattern(kMiB, 9));
  ASSERT_NO_FATAL_FAILURE(KillService());
  SetEnv("ZEPLO_STALL_SECONDS", "2");
  const pid_t driver = DriverServing(DriveFolder('M'));
  ASSERT_GT(driver, 0);
  {
    zeplotest::StalledFuse fuse(folder, "m.img");
    if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    fuse.Stop();
    ASSERT_NO_FATAL_FAILURE(KillAndWait({driver}));
    EXPECT_EQ(VoladmWithin(20000, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}), 0)
        << "root's create while the served image's folder does not answer";
    // The revival tries the image beside the calls, each try within the
    // bound.
    std::string log;
    for (int look = 0; look < 100; ++look) {
      log = ServiceStatus();
      if (log.find(image + " did not answer within 2 s") != std::string::npos) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_NE(log.find(image + " did not answer within 2 s"), std::string::npos) << log;
    ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  }
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(ReadBytes(DriveFolder('M') + "/kept.bin", 0, kMiB), Pattern(kMiB, 9));
  ASSERT_EQ(Voladm({"unmount-image", "M"}), 0);
  ExpectNothingLeft();
}

// A save whose rename its folder held past the stall bound is reported
// failed, and the rename lands later: the raw image is then the file that
// save wrote, and the next save takes it for the disk's image and replaces
// it rather than refusing it as another file.
TEST_F(Mounts, ARawImageThatASaveReportedFailedReplacedLaterIsSavedAgain) {
  SetEnv("ZEPLO_STALL_SECONDS", "2");
  ASSERT_EQ(Zeploctl({"stop"}), 0);
  const std::string folder = Path("late");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  zeplotest::StalledFuse fuse(folder, "r.img");
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = fuse.file();
  // A raw image: the volume's bytes alone, as another program made them.
  ASSERT_EQ(::truncate(image.c_str(), 16 * kMiB), 0);
  std::string out;
  ASSERT_EQ(VoladmSaying({"load", image, "--letter", "R"}, &out), 0) << out;

  const engine::Fd renames(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(renames.valid());
  ASSERT_GE(::inotify_add_watch(renames.get(), folder.c_str(), IN_MOVED_TO), 0);
  fuse.Hold(FUSE_RENAME);
  EXPECT_NE(VoladmSaying({"save", "R"}, &out), 0) << "the save fails at the bound: " << out;
  ASSERT_TRUE(fuse.WaitHeld(1, 0)) << "the save's rename was held";
  fuse.Release();
  pollfd landed{renames.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&landed, 1, 10000), 1) << "the held rename lands once it is answered";
  struct stat before;
  ASSERT_EQ(::stat(image.c_str(), &before), 0);

  EXPECT_EQ(VoladmSaying({"save", "R"}, &out), 0) << "the next save: " << out;
  struct stat after;
  ASSERT_EQ(::stat(image.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "the next save replaces the image";
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
}

// Tools found only in the test's own folder, so that one can be taken away
// and given back.
class ToolsThatGo : public Mounts {
 protected:
  void SetUp() override {
    Mounts::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(::mkdir(Path("tools").c_str(), 0755), 0);
    for (const char* tool : {"mkfs.fat", "fusefat", "fsck.fat", "fusermount3", "fusermount"}) {
      if (!FindProgram(tool).empty()) {
        ASSERT_NO_FATAL_FAILURE(Give(tool));
      }
    }
    // The service takes its tool path (for what it does on its own, as the
    // timer) when it starts.
    SetEnv("ZEPLO_TOOL_PATH", Path("tools"));
    ASSERT_EQ(Zeploctl({"stop"}), 0);
  }
  void Give(const std::string& tool) {
    std::error_code error;
    std::filesystem::create_symlink(FindProgram(tool), Path("tools/" + tool), error);
    ASSERT_FALSE(error) << error.message();
  }
  void TakeAway(const std::string& tool) { ASSERT_EQ(::unlink(Path("tools/" + tool).c_str()), 0); }
  // The driver program's start held where it reads the program (a stalled
  // FUSE folder first in the tool path), and R created with `kept.bin` of
  // `fill`; skips where FUSE or the tools are missing.
  void HoldDriverProgram(std::optional<zeplotest::StalledFuse>& heldFuse, uint32_t fill) {
    if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
    ASSERT_NO_FATAL_FAILURE(TakeAway("fusefat"));
    const std::string held = Path("held");
    ASSERT_EQ(::mkdir(held.c_str(), 0755), 0);
    heldFuse.emplace(held, "fusefat");
    if (!heldFuse->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const std::string script = "#!/bin/sh\nexec " + FindProgram("fusefat") + " \"$@\"\n";
    WriteBytes(heldFuse->file(), 0, std::vector<uint8_t>(script.begin(), script.end()));
    SetEnv("ZEPLO_TOOL_PATH", held + ":" + Path("tools"));
    ASSERT_EQ(Zeploctl({"stop"}), 0);
    std::string out;
    ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, &out), 0)
        << out;
    WriteBytes(DriveFolder('R') + "/kept.bin", 0, Pattern(kMiB, fill));
  }
  // The row of the only disk in voladm list.
  std::string ListedRow() {
    std::string out;
    EXPECT_EQ(Voladm({"list"}, &out), 0);
    const size_t at = out.find('\n');
    return at == std::string::npos ? out : out.substr(at + 1);
  }
};

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A disk whose driver died while no driver could be started: voladm list
// and status say that it is not mounted; it is tried again (by the timer;
// at once by `zeploctl settle`) until it mounts, in the next service too.
TEST_F(ToolsThatGo, ADiskWhoseMountFailedIsMountedOnceItCanBe) {
  if (!Need("fusefat") || !Need("mkfs.fat")) GTEST_SKIP();
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}), 0);
  WriteBytes(DriveFolder('R') + "/kept.bin", 0, Pattern(kMiB, 9));
  ASSERT_NO_FATAL_FAILURE(TakeAway("fusefat"));
  const pid_t driver = DriverServing(DriveFolder('R'));
  ASSERT_GT(driver, 0);
  ASSERT_NO_FATAL_FAILURE(KillAndWait({driver}));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  const std::string failed = "R: is not mounted: no driver for this file system is installed";
  const size_t tries = CountOf(ServiceStatus(), failed);
  EXPECT_GE(tries, 1u) << ServiceStatus();
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  EXPECT_NE(ListedRow().find("(not mounted)"), std::string::npos) << ListedRow();
  std::string out;
  ASSERT_EQ(Voladm({"status", "R"}, &out), 0);
  EXPECT_NE(out.find("  Mount point:     (not mounted)\n"), std::string::npos) << out;
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_GT(CountOf(ServiceStatus(), failed), tries) << "tried again, in vain";

  // Another service, once the driver is there again.
  ASSERT_EQ(Zeploctl({"stop"}), 0);
  ASSERT_NO_FATAL_FAILURE(Give("fusefat"));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.bin", 0, kMiB), Pattern(kMiB, 9));
  EXPECT_EQ(ListedRow().find("(not mounted)"), std::string::npos) << ListedRow();
  EXPECT_NE(ListedRow().find("R:\\"), std::string::npos) << ListedRow();

  // And in the same service, at its next try once the driver is back.
  ASSERT_NO_FATAL_FAILURE(TakeAway("fusefat"));
  ASSERT_NO_FATAL_FAILURE(KillAndWait({DriverServing(DriveFolder('R'))}));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(Give("fusefat"));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{DriveFolder('R')});
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.bin", 0, kMiB), Pattern(kMiB, 9));
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// Both launchers killed while the driver of a RAM disk's mount starts (its
// program held in the folder it is run from, here one that holds opens):
// the start's answer is lost, but the driver runs all the same and mounts.
// The service finds it (the child that holds the start's output pipe) and
// takes it as the disk's: after a settle no mount is left that voladm list
// does not show, and the disk is mounted with its files by that driver. The
// mount is the revival of a disk whose driver died, whose letter folder
// stays.
TEST_F(ToolsThatGo, ADriverWhoseLaunchersDiedWhileItStartedServesTheDisk) {
  std::optional<zeplotest::StalledFuse> heldFuse;
  ASSERT_NO_FATAL_FAILURE(HoldDriverProgram(heldFuse, 6));
  if (IsSkipped()) return;
  zeplotest::StalledFuse& fuse = *heldFuse;
  std::string out;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);

  fuse.Hold(FUSE_OPEN);
  ASSERT_NO_FATAL_FAILURE(KillAndWait({DriverServing(DriveFolder('R'))}));
  ASSERT_TRUE(fuse.WaitHeld(1, 60000)) << "the new driver's start reached its program";
  // The launchers, not the driver they cloned, which waits to run it.
  std::vector<pid_t> launchers, starting;
  for (const pid_t child : SleepingChildrenOf(service, "", 3)) {
    (fuse.HeldFromProcess(child) ? starting : launchers).push_back(child);
  }
  ASSERT_EQ(starting.size(), 1u);
  ASSERT_EQ(launchers.size(), 2u);
  ASSERT_NO_FATAL_FAILURE(KillAndWait(launchers));
  fuse.Release();
  EXPECT_TRUE(MountedOrEnded(DriveFolder('R'), starting[0], 30));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_EQ(MountsNoDiskShows(), std::vector<std::string>{});
  EXPECT_EQ(DriverServing(DriveFolder('R')), starting[0]);
  EXPECT_NE(ServiceStatus().find("ended without telling of its start: its driver runs"),
            std::string::npos)
      << ServiceStatus();
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("(not mounted)"), std::string::npos) << out;
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.bin", 0, kMiB), Pattern(kMiB, 6));
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  heldFuse.reset();
  ExpectNothingLeft();
}

// Both launchers killed right after the driver of a link's new letter
// mounted, before the launcher told the service that it had started it
// (stopped there, so that the kill comes at that moment): the start's answer
// is lost, but the service finds the driver it started and takes its mount
// as the disk's. One driver serves the disk, mounted once on its new letter,
// and its next save succeeds; no mark of lost writes is left.
TEST_F(ToolsThatGo, ALinkWhoseLaunchersDiedAfterItsDriverMountedKeepsOneDriver) {
  std::optional<zeplotest::StalledFuse> heldFuse;
  ASSERT_NO_FATAL_FAILURE(HoldDriverProgram(heldFuse, 4));
  if (IsSkipped()) return;
  zeplotest::StalledFuse& fuse = *heldFuse;
  std::string out;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);

  fuse.Hold(FUSE_OPEN);
  std::future<int> link = std::async(std::launch::async, [] {
    return RunProgram({ZEPLO_TEST_HELPER, "link", "R", "S"});
  });
  ASSERT_TRUE(fuse.WaitHeld(1, 60000)) << "the new letter's driver start reached its program";
  std::vector<pid_t> launchers, starting;
  for (const pid_t child : ChildrenOf(service, "", 'S')) {
    (fuse.HeldFromProcess(child) ? starting : launchers).push_back(child);
  }
  ASSERT_EQ(starting.size(), 1u);
  ASSERT_EQ(launchers.size(), 2u);
  for (const pid_t launcher : launchers) ASSERT_EQ(::kill(launcher, SIGSTOP), 0);
  fuse.Release();
  ASSERT_TRUE(MountedOrEnded(DriveFolder('S'), starting[0], 60));
  ASSERT_TRUE(engine::IsMountPoint(DriveFolder('S'))) << "the driver mounted the new letter";
  ASSERT_NO_FATAL_FAILURE(KillAndWait(launchers));
  EXPECT_EQ(link.get(), 0) << "the link whose driver runs and mounted";
  ASSERT_EQ(Zeploctl({"settle"}), 0);

  EXPECT_EQ(MountsUnder(dir() + "/drives/"), std::vector<std::string>{DriveFolder('S')});
  EXPECT_EQ(ChildrenOf(service, "fusefat", 0), std::vector<pid_t>{starting[0]})
      << "one driver, the one whose start was not told";
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_NE(out.find("S:\\"), std::string::npos) << out;
  EXPECT_EQ(out.find("(not mounted)"), std::string::npos) << out;
  EXPECT_EQ(ReadBytes(DriveFolder('S') + "/kept.bin", 0, kMiB), Pattern(kMiB, 4));
  WriteBytes(DriveFolder('S') + "/after.bin", 0, Pattern(kMiB, 5));
  EXPECT_EQ(VoladmSaying({"save", "S", "--to", Path("s.img")}, &out), 0) << out;
  EXPECT_EQ(ServiceStatus().find("were lost"), std::string::npos) << ServiceStatus();
  ASSERT_EQ(Voladm({"destroy", "S"}), 0);
  heldFuse.reset();
  ExpectNothingLeft();
}

// The arguments process `pid` runs with.
std::vector<std::string> ArgumentsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// A driver of a disk's RAM file that no volume records (as one whose start
// was lost, or that a killed service left, may be), here serving it on a
// folder that no look for stray mounts reaches, while the disk's own driver
// died with no service running: before the next service mounts the disk
// again it ends that driver and detaches its mount, so that two drivers
// never serve the one file.
TEST_F(Mounts, ADriverOfADisksFileThatNoVolumeRecordsIsEndedBeforeTheDiskIsMountedAgain) {
  if (!Need("fusefat")) GTEST_SKIP();
  ASSERT_EQ(Voladm(kCreateR), 0);
  WriteBytes(DriveFolder('R') + "/kept.bin", 0, Pattern(kMiB, 3));
  ASSERT_EQ(Zeploctl({"stop"}), 0);
  const pid_t driver = DriverServing(DriveFolder('R'));
  ASSERT_GT(driver, 0);
  // What it reads comes before the folder it serves.
  const std::vector<std::string> args = ArgumentsOf(driver);
  ASSERT_GE(args.size(), 3u);
  const std::string file = args[args.size() - 2];
  ASSERT_EQ(file.rfind(Path("ram") + "/", 0), 0u) << file;
  ASSERT_NO_FATAL_FAILURE(KillAndWait({driver}));

  // The same driver program, of root's, on the same file.
  const std::string elsewhere = Path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  const std::string options = "rw+,nodev,nosuid,allow_other";
  const std::vector<std::string> driverArgs = {"-f", "-s", "-o", options, file, elsewhere};
  std::vector<std::string> command = {FindProgram("fusefat")};
  command.insert(command.end(), driverArgs.begin(), driverArgs.end());
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const pid_t other = ::fork();
  if (other == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    for (int stream = 0; stream < 3; ++stream) ::dup2(null, stream);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ASSERT_GT(other, 0);
  ASSERT_TRUE(MountedOrEnded(elsewhere, other, 30));
  ASSERT_TRUE(engine::IsMountPoint(elsewhere));

  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_TRUE(MountedOrEnded(DriveFolder('R'), 0, 60));
  EXPECT_TRUE(WaitForExit(other, 0)) << "the other driver was ended before the disk was mounted";
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  EXPECT_FALSE(engine::IsMountPoint(elsewhere));
  EXPECT_NE(ServiceStatus().find("which no volume records: it was ended, and its mount detached"),
            std::string::npos)
      << ServiceStatus();
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.bin", 0, kMiB), Pattern(kMiB, 3));
  std::string out;
  EXPECT_EQ(VoladmSaying({"save", "R", "--to", Path("r.img")}, &out), 0) << out;
  ASSERT_EQ(Voladm({"destroy", "R"}), 0);
  ExpectNothingLeft();
}

// An ordinary user's own user and mount namespace (unshare -Urm), made
// while a disk is mounted: it holds a copy of the mount, which the
// engine's unmount does not reach (the kernel keeps it locked there).
class NamespaceCopy {
 public:
  // Starts the user's namespace, which reads `file` through its copy and
  // runs `first` there; told to go on, it runs `then` ("$0" is the file).
  explicit NamespaceCopy(const std::string& file, const std::string& first = ":",
                         const std::string& then = "cat \"$0\" >/dev/null") {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0) return;
    // Told to go on by the end of its input: 0 when `then` fails, 4 when it
    // still works.
    const std::string script = "cat \"$0\" >/dev/null || exit 3; " + first +
                               " || exit 3; echo up >&3; exec 3>&-; read x <&4; " + then +
                               " 2>/dev/null && exit 4; exit 0";
    const std::vector<std::string> command = {
        "/usr/sbin/runuser", "-u", "nobody", "--", FindProgram("unshare"), "-Urm",
        "/bin/sh",           "-c", script,   file};
    const std::vector<char*> argv = testsupport::ExecArgs(command);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Out of the way of 3 and 4 first, which either may be.
      const int readyCopy = ::fcntl(ready[1], F_DUPFD, 10);
      const int goCopy = ::fcntl(go[0], F_DUPFD, 10);
      ::dup2(readyCopy, 3);
      ::dup2(goCopy, 4);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(ready[1]);
    ::close(go[0]);
    goOn_ = go[1];
    char line[8];
    held_ = pid_ > 0 && ::read(ready[0], line, sizeof line) > 0;
    ::close(ready[0]);
    if (!held_ && pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = 0;
    }
  }
  ~NamespaceCopy() {
    if (goOn_ >= 0) ::close(goOn_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  NamespaceCopy(const NamespaceCopy&) = delete;
  NamespaceCopy& operator=(const NamespaceCopy&) = delete;

  // True once the namespace read the file through its copy.
  bool Held() const { return held_; }
  // How the namespace ended when it did not hold the copy.
  int Status() const { return status_; }

  // Lets it run its last command and end: true when that failed.
  bool CopyFailsForItsUser() {
    ::close(goOn_);
    goOn_ = -1;
    if (pid_ <= 0 || !WaitForExit(pid_, 60000)) return false;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = 0;
  int goOn_ = -1;
  bool held_ = false;
  int status_ = 0;
};

// Root links a disk to another letter, or resizes it, while an ordinary
// user's namespace holds a copy of its mount: the disk's own driver,
// whose mount the engine's namespace no longer holds, writes what it has
// and ends, so the call succeeds, the disk is mounted again with its data
// whole, and the copy fails for the user who holds it. An image served
// from its file is mounted again through a new loop device, while the
// copy still keeps its old one attached.
TEST_F(MountAccess, AUsersNamespaceCopyOfAMountKeepsNoDiskFromItsLetter) {
  if (FindProgram("unshare").empty()) GTEST_SKIP() << "unshare is needed for a user's namespace";
  const struct {
    const char* fs;
    bool resize;
    bool served;
  } cases[] = {{"ntfs", false, false}, {"exfat", false, false}, {"fat32", false, false},
               {"ntfs", true, false},  {"ntfs", false, true},   {"exfat", false, true},
               {"ntfs", true, true}};
  uint32_t seed = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.served ? "served " : "") + c.fs + (c.resize ? " resize" : " link"));
    if (!Need(DriverOf(c.fs))) continue;
    ++seed;
    const std::string image = Path("served-" + std::to_string(seed) + ".img");
    if (c.served) {
      ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", c.fs}), 0);
      ASSERT_EQ(Voladm({"mount-image", image, "--letter", "R"}), 0);
    } else {
      ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", c.fs, "--letter", "R"}), 0);
    }
    // Written without a sync of its own: the driver holds part of it.
    WriteBytes(DriveFolder('R') + "/kept.bin", 0, Pattern(3 * kMiB, seed));
    // The user keeps the file open there: the copy's file system then
    // outlives its folder's removal by the link.
    NamespaceCopy copy(DriveFolder('R') + "/kept.bin", "exec 5<\"$0\"");
    ASSERT_TRUE(copy.Held()) << "the user's namespace ended with status " << copy.Status();

    std::string out;
    if (c.resize) {
      EXPECT_EQ(VoladmSaying({c.served ? "resize-image" : "resize", "R", "--size", "128M"}, &out),
                0)
          << out;
    } else {
      EXPECT_EQ(RunProgram({ZEPLO_TEST_HELPER, "link", "R", "T"}, &out), 0) << out;
    }
    const char letter = c.resize ? 'R' : 'T';
    ASSERT_EQ(Voladm({"list"}, &out), 0);
    EXPECT_NE(out.find(std::string(1, letter) + ":\\"), std::string::npos) << out;
    EXPECT_EQ(out.find("not mounted"), std::string::npos) << out << ServiceStatus();
    EXPECT_TRUE(engine::IsMountPoint(DriveFolder(letter)));
    EXPECT_EQ(ReadBytes(DriveFolder(letter) + "/kept.bin", 0, 3 * kMiB), Pattern(3 * kMiB, seed));
    EXPECT_TRUE(copy.CopyFailsForItsUser());
    EXPECT_NE(ServiceStatus().find("a copy of the mount in another mount namespace keeps it"),
              std::string::npos)
        << ServiceStatus();

    ASSERT_EQ(Voladm({c.served ? "unmount-image" : "destroy", std::string(1, letter)}), 0);
    // The copy's loop device goes with the namespace, whenever the kernel
    // gets to it.
    EXPECT_EQ(MountsUnder(dir()), std::vector<std::string>{});
  }
}

// A served image's driver dies while an ordinary user's namespace holds a
// copy of its mount, which keeps the mount's loop device attached: nothing
// writes through that device any more, so the image is mounted again on
// its letter, its data whole, and the copy fails for its user.
TEST_F(MountAccess, AServedImageWhoseDriverDiedIsMountedAgainWhileAUsersNamespaceHoldsItsMount) {
  if (FindProgram("unshare").empty()) GTEST_SKIP() << "unshare is needed for a user's namespace";
  if (!Need("ntfs-3g")) GTEST_SKIP() << "ntfs-3g is not installed";
  const std::string image = Path("served.img");
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "ntfs"}), 0);
  ASSERT_EQ(Voladm({"mount-image", image, "--letter", "R"}), 0);
  // Synced: what a killed driver held is lost.
  ASSERT_EQ(WriteAndSync(DriveFolder('R') + "/kept.bin", Pattern(3 * kMiB, 70)), 0);
  NamespaceCopy copy(DriveFolder('R') + "/kept.bin", "exec 5<\"$0\"");
  ASSERT_TRUE(copy.Held()) << "the user's namespace ended with status " << copy.Status();
  const pid_t driver = DriverServing(DriveFolder('R'));
  ASSERT_GT(driver, 0);
  ASSERT_NO_FATAL_FAILURE(KillAndWait({driver}));

  // The service's timer mounts it again (settle does at once what it
  // would do within a second).
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  std::string out;
  ASSERT_EQ(Voladm({"list"}, &out), 0);
  EXPECT_EQ(out.find("not mounted"), std::string::npos) << out << ServiceStatus();
  EXPECT_EQ(ReadBytes(DriveFolder('R') + "/kept.bin", 0, 3 * kMiB), Pattern(3 * kMiB, 70));
  EXPECT_TRUE(copy.CopyFailsForItsUser());
  EXPECT_NE(ServiceStatus().find("is kept by a copy of its mount in another mount namespace after "
                                 "its driver ended: it is closed"),
            std::string::npos)
      << ServiceStatus();
  ASSERT_EQ(Voladm({"unmount-image", "R"}), 0);
}

// The kernel's own file system (ext4 here, standing in for the kernel's
// vfat, exfat and ntfs3, which mount the same way) whose mount a user's
// namespace holds a copy of: its superblock outlives the unmount there,
// writing the disk's file through the loop device beside the disk's next
// mount. So it is made read-only for every copy before the unmount; while
// the user holds a file on it open for writing it cannot be, and the
// unmount fails as busy, the mount here as it was. Once it is unmounted,
// the old loop device that the copy keeps writes nothing, and the image
// may be mounted again; a mount detached by force leaves the copy
// writable, and the image is not mounted again while the copy lasts.
TEST_F(MountAccess, AKernelFileSystemIsUnmountedOnlyOnceNoCopyOfItWrites) {
  if (FindProgram("unshare").empty()) GTEST_SKIP() << "unshare is needed for a user's namespace";
  if (!KernelHas("ext4") || !Need("mkfs.ext4") || !Need("mount")) {
    GTEST_SKIP() << "the kernel's ext4 and its tools are needed";
  }
  const struct {
    const char* name;
    const char* copy;
    bool userWrites;
    bool forced;
  } cases[] = {
      {"written", "a file open for writing in the copy", true, false},
      {"read", "the copy only reads", false, false},
      {"detached", "the copy only reads, the mount here is detached by force", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.copy);
    // A file system of its own each: the kernel lets a copy's go whenever
    // it gets to it.
    const std::string image = Path(std::string(c.name) + ".img");
    WriteBytes(image, (32 << 20) - 1, {0});
    ASSERT_EQ(Tool({"mkfs.ext4", "-q", image}), 0);
    const std::string folder = Path(c.name);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // mount(8) attaches the loop device to detach itself with the last user.
    ASSERT_EQ(Tool({"mount", "-o", "loop,nodev,nosuid", image, folder}), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
    WriteBytes(folder + "/root.txt", 0, {'r'});
    const engine::Fd file(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(file.valid());
    {
      NamespaceCopy copy(folder + "/root.txt", c.userWrites ? "exec 5>>\"$0.user\"" : ":",
                         "echo x >\"$0.later\"");
      ASSERT_TRUE(copy.Held()) << "the user's namespace ended with status " << copy.Status();
      if (c.userWrites) {
        EXPECT_EQ(engine::UnmountFileSystem(folder, false), 32u);
        ASSERT_TRUE(engine::IsMountPoint(folder));
        EXPECT_EQ(WriteAndSync(folder + "/still-writable", {'w'}), 0);
        EXPECT_FALSE(copy.CopyFailsForItsUser()) << "nothing changed for the user's copy";
      } else if (c.forced) {
        EXPECT_EQ(engine::UnmountFileSystem(folder, true), 0u);
        EXPECT_FALSE(engine::IsMountPoint(folder));
        EXPECT_THROW(engine::RefuseFileOnLoopDevice(file.get(), image), engine::EngineError);
        EXPECT_FALSE(copy.CopyFailsForItsUser()) << "the copy still writes";
      } else {
        EXPECT_EQ(engine::UnmountFileSystem(folder, false), 0u);
        EXPECT_FALSE(engine::IsMountPoint(folder));
        EXPECT_NO_THROW(engine::RefuseFileOnLoopDevice(file.get(), image));
        EXPECT_TRUE(copy.CopyFailsForItsUser()) << "the copy no longer writes";
      }
    }
    if (engine::IsMountPoint(folder)) {
      ASSERT_EQ(::umount2(folder.c_str(), 0), 0);
    }
  }
}

}  // namespace
