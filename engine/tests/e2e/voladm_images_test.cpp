// Virtual hard disks through the real voladm: the crafted images give their
// messages, a RAM disk saved as a VHDX comes back byte for byte, the VHD and
// VHDX files qemu-img makes load with their partition's bytes, and growing
// a disk bound to one gives voladm's hints.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

class VoladmImages : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (!std::strlen(ZEPLO_VOLADM)) GTEST_SKIP() << "voladm is not part of this build";
    ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  }

  Outcome Voladm(const std::vector<std::string>& args) {
    const std::string out = Path(".out"), err = Path(".err");
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>\"$ERR\"",
                                     ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    ::setenv("OUT", out.c_str(), 1);
    ::setenv("ERR", err.c_str(), 1);
    Outcome o;
    o.status = RunProgram(argv);
    o.out = Text(out);
    o.err = Text(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return o;
  }

  static std::string Text(const std::string& path) {
    const uint64_t size = FileSize(path);
    const std::vector<uint8_t> bytes = ReadBytes(path, 0, static_cast<size_t>(size));
    return std::string(bytes.begin(), bytes.end());
  }

  // The file that holds the RAM disk on `letter`.
  std::string RamFileOf(char16_t letter) {
    uint64_t handle = 0;
    EXPECT_TRUE(ZeploFindVolumeByLetter(letter, &handle));
    return RamFile(handle);
  }

  uint64_t SizeOf(char16_t letter) {
    uint64_t handle = 0;
    VolumeInfo info{};
    if (!ZeploFindVolumeByLetter(letter, &handle) || !ZeploQueryVolumeInformation(handle, &info)) {
      return 0;
    }
    return Packed(info.Size);
  }
};

TEST_F(VoladmImages, CraftedImagesGiveTheMessagesOfTheirStatus) {
  if (!std::strlen(ZEPLO_IMAGE_FIXTURES)) GTEST_SKIP() << "no fixtures (Python missing)";
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(ZEPLO_IMAGE_FIXTURES)) {
    const std::string name = e.path().filename().string();
    if (name == "stamp" || name.rfind("00-", 0) == 0) continue;
    ++seen;
    SCOPED_TRACE(name);
    const uint32_t status = static_cast<uint32_t>(std::stoul(name.substr(0, 2)));
    const ZeploImageStatusText* text = ZeploFindImageStatus(status);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(text->VoladmMessage, nullptr);
    const Outcome o = Voladm({"load", e.path().string(), "--letter", "L"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, std::string(text->VoladmMessage) + "voladm: load failed: I/O error\n");
  }
  EXPECT_GE(seen, 11u);
  EXPECT_EQ(Voladm({"list"}).out, "No disks.\n") << "every failed load was removed";
}

TEST_F(VoladmImages, SavedAsVhdxDestroyedAndLoadedByteForByte) {
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string ram = RamFileOf(u'R');
  for (uint64_t at : {8 * kMiB, 40 * kMiB + 512}) {
    WriteBytes(ram, at, Pattern(64 * 1024, static_cast<uint32_t>(at)));
  }
  const std::string before = Path("before.raw");
  CopyRange(ram, 0, before, 0, 64 * kMiB);

  const std::string image = Path("d.vhdx");
  o = Voladm({"save", "R", "--to", image});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Saved [R] to " + image + "\n");
  o = Voladm({"destroy", "R"});
  EXPECT_EQ(o.out, "Removed [R]\n");
  o = Voladm({"load", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Loaded [R]: R: mounted at R:\\\n");
  EXPECT_EQ(SizeOf(u'R'), 64 * kMiB);
  EXPECT_TRUE(SameBytes(RamFileOf(u'R'), 0, before, 0, 64 * kMiB));

  // Saving back writes into the same VHDX.
  WriteBytes(RamFileOf(u'R'), 30 * kMiB, Pattern(4096, 30));
  o = Voladm({"save", "R"});
  EXPECT_EQ(o.out, "Saved [R]\n") << o.err;
  if (!QemuImg().empty()) {
    std::string report;
    EXPECT_EQ(RunQemuImg({"check", image}, &report), 0) << report;
    EXPECT_EQ(QemuVirtualSize(image), kMiB + 64 * kMiB);
    const std::string raw = Path("qemu.raw");
    ASSERT_EQ(RunQemuImg({"convert", "-f", "vhdx", "-O", "raw", image, raw}), 0);
    EXPECT_TRUE(SameBytes(raw, kMiB, RamFileOf(u'R'), 0, 64 * kMiB));
  }
  o = Voladm({"create-image", Path("new.vhdx"), "--size", "256M", "--fs", "exfat"});
  EXPECT_EQ(o.status, 0) << o.err;
  if (!QemuImg().empty()) {
    std::string report;
    EXPECT_EQ(RunQemuImg({"check", Path("new.vhdx")}, &report), 0) << report;
    EXPECT_EQ(QemuVirtualSize(Path("new.vhdx")), 256 * kMiB);
  }
  o = Voladm({"mount-image", Path("new.vhdx"), "--letter", "M"});
  EXPECT_EQ(o.out, "Mounted [M]: M: at M:\\\n") << o.err;
  EXPECT_EQ(SizeOf(u'M'), 255 * kMiB);
}

TEST_F(VoladmImages, QemuMadeVirtualDisksLoadByteForByte) {
  if (QemuImg().empty()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  const std::string raw = Path("disk.raw");
  const uint64_t size = 96 * kMiB;
  MakeRawDisk(raw, size, dir(), "fat32", true);
  struct Case {
    const char* format;
    const char* subformat;
    const char* name;
  };
  for (const Case& c :
       {Case{"vpc", "fixed", "fixed.vhd"}, Case{"vpc", "dynamic", "dynamic.vhd"},
        Case{"vhdx", "fixed", "fixed.vhdx"}, Case{"vhdx", "dynamic", "dynamic.vhdx"}}) {
    SCOPED_TRACE(c.name);
    const std::string path = Path(c.name);
    ASSERT_EQ(RunQemuImg({"convert", "-f", "raw", "-O", c.format, "-o",
                          std::string("subformat=") + c.subformat, raw, path}),
              0);
    Outcome o = Voladm({"load", path, "--letter", "L"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Loaded [L]: L: mounted at L:\\\n");
    EXPECT_EQ(SizeOf(u'L'), size - kMiB);
    EXPECT_TRUE(SameBytes(RamFileOf(u'L'), 0, raw, kMiB, size - kMiB));
    o = Voladm({"destroy", "L"});
    EXPECT_EQ(o.status, 0) << o.err;
  }
}

TEST_F(VoladmImages, GrowingAVirtualDiskGivesTheHints) {
  if (QemuImg().empty() || FindProgram("mkntfs").empty() || FindProgram("ntfsresize").empty()) {
    GTEST_SKIP() << "qemu-img or the NTFS tools are not installed";
  }
  const std::string raw = Path("ntfs.raw");
  MakeRawDisk(raw, 128 * kMiB, dir(), "ntfs", false);
  const std::string vhd = Path("ntfs.vhd");
  ASSERT_EQ(RunQemuImg({"convert", "-f", "raw", "-O", "vpc", "-o", "subformat=dynamic", raw, vhd}),
            0);
  Outcome o = Voladm({"load", vhd, "--letter", "V"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = Voladm({"resize", "V", "--size", "256M"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(
      o.err,
      "voladm: this image cannot be grown in place; save the disk as a new .vhdx and use that\n"
      "voladm: resize failed: command not supported\n");

  const std::string vhdx = Path("ntfs.vhdx");
  o = Voladm({"save", "V", "--to", vhdx});
  ASSERT_EQ(o.status, 0) << o.err;
  o = Voladm({"load", vhdx, "--letter", "X"});
  ASSERT_EQ(o.status, 0) << o.err;
  o = Voladm({"resize", "X", "--size", "70T"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "voladm: the image cannot hold a disk of this size\n"
            "voladm: resize failed: " +
                std::string(std::strerror(27)) + "\n");
  o = Voladm({"resize", "X", "--size", "256M"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Resized [X] to 256.0 MB\n");
  o = Voladm({"save", "X"});
  EXPECT_EQ(o.status, 0) << o.err;
  o = Voladm({"destroy", "X"});
  o = Voladm({"load", vhdx, "--letter", "X"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(SizeOf(u'X'), 256 * kMiB) << "the VHDX grew with the disk";
  std::string report;
  EXPECT_EQ(RunQemuImg({"check", vhdx}, &report), 0) << report;
}

TEST_F(VoladmImages, FifoInPlaceOfAnImageIsRefusedAtOnce) {
  const std::string fifo = Path("image.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const char* command : {"load", "mount-image"}) {
    SCOPED_TRACE(command);
    const Outcome o = Voladm({command, fifo, "--letter", "F"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "voladm: " + fifo + " is not a regular file\nvoladm: " + command +
                         " failed: invalid parameters\n");
  }
  // The engine itself refuses it without waiting for a writer.
  for (const bool mount : {false, true}) {
    MountResult r{};
    const bool called =
        mount ? ZeploMountImage(U16(fifo).c_str(), 0, &r)
              : ZeploCreateMemoryVolumeEx(0, U16(fifo).c_str(), 0x8, 0, 0, 0, nullptr, &r);
    EXPECT_FALSE(called);
    EXPECT_EQ(ZeploGetErrorCode(), 87u);
    ProbeInfo info{};
    EXPECT_FALSE(ZeploProbeImage(U16(fifo).c_str(), &info));
  }
  EXPECT_EQ(Voladm({"list"}).out, "No disks.\n");
}

TEST_F(VoladmImages, SaveToReplacesOnlyRegularFilesNoVolumeUses) {
  const Outcome made = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}).status, 0);
  const std::string served = Path("served.img");
  ASSERT_EQ(Voladm({"save", "S", "--to", served}).status, 0);
  ASSERT_EQ(Voladm({"mount-image", served, "--letter", "M"}).status, 0);
  const std::string fifo = Path("f.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(Path("folder"));
  std::filesystem::create_symlink(served, Path("to-served"));
  struct Case {
    std::string target;
    std::string error;
  };
  const Case refused[] = {
      {"/dev/null", "invalid parameters"},
      {fifo, "invalid parameters"},
      {Path("folder"), std::strerror(EACCES)},
      {served, "device is busy (try --force)"},
      {Path("to-served"), "device is busy (try --force)"},
      {RamFileOf(u'S'), "device is busy (try --force)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.target);
    struct stat before {};
    ASSERT_EQ(::lstat(c.target.c_str(), &before), 0);
    const Outcome o = Voladm({"save", "R", "--to", c.target});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "voladm: save failed: " + c.error + "\n");
    struct stat after {};
    ASSERT_EQ(::lstat(c.target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "left in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
  }

  // A link to a regular file: the file is replaced, the link stays.
  const std::string real = Path("real.img");
  const std::string link = Path("link.img");
  WriteBytes(real, 0, Pattern(4096, 1));
  std::filesystem::create_symlink(real, link);
  const Outcome o = Voladm({"save", "R", "--to", link});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(FileSize(real), ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB);
  for (const auto& e : std::filesystem::directory_iterator(dir())) {
    EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
  }
}

// Starts voladm and waits until the engine announces `point`, where it stays
// until killed; the pause is signalled through a pipe, so nothing waits on
// time. Returns its process id (-1 when it ended before the point). What
// voladm writes on standard error goes to the file `errors`.
pid_t PauseAt(const char* point, const std::vector<std::string>& args,
              const std::string& errors = "/dev/null") {
  int signal[2];
  if (::pipe2(signal, O_CLOEXEC) != 0) return -1;
  // Everything the child needs is made before fork (see ExecArgs); the
  // engine writes to the copy that has no close-on-exec.
  const int writer = ::dup(signal[1]);
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv env({std::string("ZEPLO_TEST_PAUSE_AT=") + point,
                                  "ZEPLO_TEST_PAUSE_SIGNAL=/dev/fd/" + std::to_string(writer)});
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execve(ZEPLO_VOLADM, argv.data(), env.get());
    ::_exit(127);
  }
  ::close(writer);
  ::close(signal[1]);
  if (child < 0) {
    ::close(signal[0]);
    return -1;
  }
  char byte = 0;
  const ssize_t got = ::read(signal[0], &byte, 1);
  ::close(signal[0]);
  if (got == 1) return child;
  ::waitpid(child, nullptr, 0);
  return -1;
}

// Kills voladm with SIGKILL where the engine announces `point`.
void KillAt(const char* point, const std::vector<std::string>& args) {
  const pid_t child = PauseAt(point, args);
  ASSERT_GT(child, 0) << "voladm ended before " << point;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
}

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(VoladmImages, KilledCommandsLeaveNothingBehind) {
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string image = Path("saved.img");
  ASSERT_EQ(Voladm({"save", "R", "--to", image}).status, 0);
  const std::string ram = std::getenv("ZEPLO_RAM_DIR");
  const std::string ramFile = RamFileOf(u'R');
  const std::vector<std::string> ramBefore = NamesIn(ram);
  const std::vector<std::string> dirBefore = NamesIn(dir());
  struct Case {
    const char* point;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"create", {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"}},
      {"load", {"load", image, "--letter", "S"}},
      {"save", {"save", "R", "--to", image}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point);
    ASSERT_NO_FATAL_FAILURE(KillAt(c.point, c.args));
    // The service finishes what the killed voladm asked for and removes
    // the volume it left without a letter.
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    o = Voladm({"list"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(NamesIn(ram), ramBefore) << "the engine removed what the killed voladm left";
    EXPECT_EQ(NamesIn(dir()), dirBefore);
    EXPECT_EQ(FileSize(image), ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB) << "the image is whole";
    o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Voladm({"destroy", "S"}).status, 0);
  }
}

// The service ends (killed) while it removes a disk, before the removal is
// recorded: voladm says so, rather than that the disk is busy, and the
// next service has the disk as it was.
TEST_F(VoladmImages, ACallTheServiceDidNotLiveToAnswerIsToldAsSuch) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  const std::string errors = Path("destroy.err");
  const pid_t voladm = PauseAt("destroy", {"destroy", "R"}, errors);
  ASSERT_GT(voladm, 0) << "voladm ended before the disk was removed";
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  const size_t line = status.find("\npid: ");
  ASSERT_NE(line, std::string::npos) << status;
  ASSERT_EQ(::kill(static_cast<pid_t>(std::atoi(&status[line + 6])), SIGKILL), 0);
  int exit = 0;
  ASSERT_EQ(::waitpid(voladm, &exit, 0), voladm);
  EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 1);
  EXPECT_EQ(Text(errors),
            "voladm: destroy failed: the engine service ended during the call; the disk is "
            "unchanged\n");
  // The settings of the test's engine went with it.
  ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
  ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  const Outcome o = Voladm({"status", "R"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("Virtual size:    64.0 MB"), std::string::npos) << o.out;
  EXPECT_EQ(Voladm({"destroy", "R"}).status, 0);
}

}  // namespace

namespace {

// Runs voladm and gives it `seconds` to end: false (and the process killed)
// when it was still waiting then.
bool EndsWithin(const std::vector<std::string>& args, int seconds) {
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  return testsupport::RunProgramWithin(command, seconds * 1000) == 0;
}

// The copy of a load and the format of a create run outside the engine's
// lock: other commands go on meanwhile.
TEST_F(VoladmImages, CommandsRunWhileADiskIsFormattedOrLoaded) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  const std::string image = Path("saved.img");
  ASSERT_EQ(Voladm({"save", "R", "--to", image}).status, 0);
  const std::vector<std::string> create = {"create", "--size",   "64M", "--fs",
                                           "fat32",  "--letter", "S"};
  const std::vector<std::string> load = {"load", image, "--letter", "T"};
  for (const auto& [point, args] : {std::pair{"create", create}, std::pair{"load", load}}) {
    SCOPED_TRACE(point);
    const pid_t busy = PauseAt(point, args);
    ASSERT_GT(busy, 0);
    EXPECT_TRUE(EndsWithin({"list"}, 30));
    EXPECT_TRUE(EndsWithin({"status", "R"}, 30));
    EXPECT_TRUE(EndsWithin({"save", "R", "--to", Path("again.img")}, 30));
    ::kill(busy, SIGKILL);
    ::waitpid(busy, nullptr, 0);
  }
}

}  // namespace

namespace {

// The service's process id as `zeploctl status` gives it; -1 without one.
long ServicePid() {
  std::string status;
  if (Zeploctl({"status"}, &status) != 0) return -1;
  const size_t line = status.find("\npid: ");
  return line == std::string::npos ? -1 : std::strtol(&status[line + 6], nullptr, 10);
}

// A damaged state file: its copy takes its place; with the copy damaged too
// each call fails but the service stays, the message names the repair, and
// the repair brings the disk back with its data.
TEST_F(VoladmImages, ADamagedStateNeverEndsTheServiceAndIsRepaired) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "V"}).status, 0);
  const std::string ram = RamFileOf(u'V');
  WriteBytes(ram, 32 * kMiB, {'k', 'e', 'p', 't'});
  const std::string state = Path("root/state");
  const long service = ServicePid();
  ASSERT_GT(service, 0);

  WriteBytes(state, 0, {'#', '!'});
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("V:"), std::string::npos) << o.out;
  // The next change of the state writes the copy back, the damaged file
  // kept beside it.
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_TRUE(std::filesystem::exists(state + ".damaged"));
  EXPECT_EQ(ReadBytes(state, 0, 2), (std::vector<uint8_t>{'z', 'e'}));

  WriteBytes(state, 0, {'#', '!'});
  WriteBytes(Path("root/state.good"), 0, {'#', '!'});
  for (int call = 0; call < 2; ++call) EXPECT_EQ(Voladm({"list"}).status, 1);
  EXPECT_EQ(ServicePid(), service) << "the service ended on the damaged state";
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_NE(status.find("zeploctl repair"), std::string::npos) << status;

  std::string out;
  ASSERT_EQ(Zeploctl({"repair"}, &out), 0) << out;
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles)) << ZeploGetErrorCode();
  ASSERT_EQ(count, 1u);
  VolumeInfo info{};
  const bool queried = ZeploQueryVolumeInformation(handles[0], &info);
  ZeploFree(&handles);
  ASSERT_TRUE(queried);
  EXPECT_EQ(Packed(info.Size), 64 * kMiB);
  EXPECT_EQ(info.FormatWord & ZEPLO_FORMAT_FS_MASK, 2u) << "FAT32, read from the disk";
  EXPECT_EQ(ReadBytes(ram, 32 * kMiB, 4), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));

  // reset, which starts afresh, works on a damaged state as well.
  WriteBytes(state, 0, {'#', '!'});
  WriteBytes(Path("root/state.good"), 0, {'#', '!'});
  EXPECT_EQ(Zeploctl({"reset"}), 0);
  EXPECT_EQ(Voladm({"list"}).status, 0);
  EXPECT_FALSE(std::filesystem::exists(ram));
}

// A file system that spans more than its volume (grown by a resize the
// state never recorded) is not saved cut short: the save fails and writes
// nothing.
TEST_F(VoladmImages, ASaveNeverWritesLessThanTheFileSystemSpans) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "ntfs", "--letter", "V"}).status, 0);
  const std::string ram = RamFileOf(u'V');
  // NTFS counts its sectors at 40 of its boot sector: 96 MiB of them.
  const uint64_t sectors = 96 * kMiB / 512;
  std::vector<uint8_t> count(8);
  for (int i = 0; i < 8; ++i) count[i] = static_cast<uint8_t>(sectors >> (8 * i));
  WriteBytes(ram, 40, count);
  const std::string image = Path("cut.img");
  const Outcome o = Voladm({"save", "V", "--to", image});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_FALSE(std::filesystem::exists(image));
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_NE(status.find("more than its size"), std::string::npos) << status;
}

}  // namespace
