// The engine service as a machine's users meet it: a root service that
// admits every user (a private test service with the machine's rules, in
// the test's folder), standard users under runuser, the access rule and
// its setting, files written with the user's own rights, the boot-time
// list at the service's start, saves at the machine's shutdown, and the
// systemd unit. These need root; they skip without it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/fd.h"
#include "engine/include/zeplo.h"
#include "engine/service/unit.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;
using engine::Fd;

TEST_F(SharedService, AStandardUserManagesDisksOnlyWhileTheSettingAllowsIt) {
  Outcome o = AsNobody(ZEPLO_VOLADM, {"get-settings"});
  EXPECT_EQ(o.out, "admin_only: yes\n") << "root's engine starts for administrators only";
  o = AsNobody(ZEPLO_VOLADM, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Permission denied"), std::string::npos) << o.out;
  o = AsNobody(ZEPLO_VOLADM, {"set-settings", "--admin-only=no"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Permission denied"), std::string::npos) << o.out;
  EXPECT_EQ(AsNobody(ZEPLO_VOLADM, {"list"}).status, 0) << "anyone may look";

  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  o = AsNobody(ZEPLO_VOLADM, {"create", "--size", "64M", "--fs", "fat32", "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = AsNobody(ZEPLO_VOLADM, {"list"});
  EXPECT_NE(o.out.find("R:"), std::string::npos) << o.out;
  // The image is written with nobody's rights: in nobody's folder, as
  // nobody's file; root's private folder stays closed to it.
  const std::string image = Path("nobody/r.img");
  o = AsNobody(ZEPLO_VOLADM, {"save", "R", "--to", image});
  ASSERT_EQ(o.status, 0) << o.out;
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), ZEPLO_IMAGE_HEADER_SIZE + 64 * kMiB);
  ASSERT_EQ(::mkdir(Path("private").c_str(), 0700), 0);
  o = AsNobody(ZEPLO_VOLADM, {"save", "R", "--to", Path("private/r.img")});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("Permission denied"), std::string::npos) << o.out;
  EXPECT_FALSE(std::filesystem::exists(Path("private/r.img")));
  o = AsNobody(ZEPLO_VOLADM, {"set-settings", "--admin-only=yes"});
  EXPECT_EQ(o.status, 1) << "the setting stays root's";
  o = AsNobody(ZEPLO_VOLADM, {"destroy", "R"});
  EXPECT_EQ(o.status, 0) << o.out;
  o = AsNobody(ZEPLO_VOLADM, {"list"});
  EXPECT_EQ(o.out.find("R:"), std::string::npos) << o.out;
}

TEST_F(SharedService, ABoundImageIsSavedWithTheRightsOfWhoeverNamedIt) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string image = Path("nobody/r.img");
  ASSERT_EQ(
      AsNobody(ZEPLO_VOLADM, {"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  Outcome o = AsNobody(ZEPLO_VOLADM, {"load", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  // Root asks for the save; the file is replaced as nobody's, in nobody's
  // folder (root's own rights are never used there).
  o = Voladm({"save", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  struct stat st;
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  ASSERT_EQ(Voladm({"destroy", "R"}).status, 0);
}

// A user's image is opened with that user's rights: root's image that
// nobody may only read is loaded for nobody but not mounted (served, it
// would be written), and one nobody may not read is not loaded either.
TEST_F(SharedService, AUsersImageServesOnlyWhatTheUserMayDoWithIt) {
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string image = Path("nobody/roots.img");
  Outcome o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  const std::string helper = ZEPLO_TEST_HELPER;
  const struct {
    mode_t mode;
    const char* call;
    const char* letter;
    int status;
    const char* said;
  } cases[] = {
      {0644, "mount", "M", 1, "error 5"},
      {0644, "load", "N", 0, ""},
      {0600, "load", "N", 1, "error 5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " of an image of mode " + std::to_string(c.mode));
    ASSERT_EQ(::chmod(image.c_str(), c.mode), 0);
    o = AsNobody(helper, {c.call, c.letter, image});
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_NE(o.out.find(c.said), std::string::npos) << o.out;
    if (o.status == 0) {
      EXPECT_EQ(Voladm({"destroy", c.letter}).status, 0);
    }
  }
}

TEST_F(SharedService, ZeploctlIsRootsAlone) {
  const Outcome o = AsNobody(ZEPLOCTL_PATH, {"dump"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("only root"), std::string::npos) << o.out;
  EXPECT_EQ(Zeploctl({"dump"}), 0);
}

TEST_F(SharedService, AStandardUserWithoutAServiceGetsTheInitialisationFailure) {
  // A service it names that does not run is never started for it.
  std::vector<std::string> argv = {"/usr/sbin/runuser",
                                   "-u",
                                   "nobody",
                                   "--",
                                   "/usr/bin/env",
                                   "-i",
                                   "ZEPLO_SOCKET=" + Path("none"),
                                   ZEPLO_VOLADM,
                                   "list"};
  Outcome o = RunCollecting(argv);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("cannot initialise zeplo (err 1062)\n"
                       "voladm: the engine service is not running; root must start it\n"),
            std::string::npos)
      << o.out;
  // Nor the machine's, which only root's programs start.
  if (::access("/run/zeplo/socket", F_OK) == 0) GTEST_SKIP() << "the machine's service runs here";
  argv = {"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env", "-i", ZEPLO_VOLADM, "list"};
  o = RunCollecting(argv);
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("cannot initialise zeplo (err 1062)\n"
                       "voladm: the engine service is not running; root must start it\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(::access("/run/zeplo/socket", F_OK), 0);
}

TEST_F(SharedService, AtTheFirstStartOfABootTheListIsMountedAndARestartOnlyTakesOver) {
  ASSERT_EQ(Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}).status, 0);
  const std::u16string folder = u"\\Temp";
  const char16_t* folders[] = {folder.c_str()};
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC | 0x800, 0, 0, 64 * kMiB, 2, "Boot", nullptr,
                                   folders, 1, 0, 0));
  ASSERT_NO_FATAL_FAILURE(StopService());
  // A plain restart in the same boot takes over what exists.
  ASSERT_NO_FATAL_FAILURE(StartService({}));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_TRUE(ZeploIsMemoryVolume(u'R'));
  EXPECT_FALSE(ZeploIsLetterUsed(u'S'));
  ASSERT_NO_FATAL_FAILURE(StopService());
  // The first start after the machine started: the RAM disks of the
  // earlier boot are gone, and the boot-time list is mounted.
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_TEST_BOOT_ID=a-later-boot"}));
  ASSERT_EQ(Zeploctl({"settle"}), 0) << "the list is mounted while clients are served";
  EXPECT_FALSE(ZeploIsLetterUsed(u'R'));
  EXPECT_TRUE(ZeploIsMemoryVolume(u'S'));
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_TEST_BOOT_ID=a-later-boot"}));
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  uint32_t count = 0;
  uint64_t* handles = nullptr;
  ASSERT_TRUE(ZeploGetVolumes(&count, &handles));
  ZeploFree(&handles);
  EXPECT_EQ(count, 1u) << "mounted once per boot";
}

// Three settles asked at once, as scripts beside each other do, each wait
// for the calls under way but not for each other: all three answer, long
// before the bound of their wait.
TEST_F(SharedService, SettlesAskedAtOnceDoNotWaitForEachOther) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Outcome settled[3];
    std::vector<std::thread> settles;
    for (Outcome& o : settled) {
      settles.emplace_back([&o, this] {
        o = RunCollecting({ZEPLOCTL_PATH, "settle"}, {"ZEPLO_SOCKET=" + socket_}, 60000);
      });
    }
    for (std::thread& t : settles) t.join();
    for (const Outcome& o : settled) EXPECT_EQ(o.status, 0) << "a settle answers: " << o.out;
  }
}

TEST_F(SharedService, DisksThatAskForItAreSavedWhenTheMachineShutsDown) {
  const std::string image = Path("saved.img");
  ASSERT_EQ(Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}).status, 0);
  const uint64_t before = FileSize(image);
  for (const char* state : {"running", "stopping"}) {
    SCOPED_TRACE(state);
    ASSERT_NO_FATAL_FAILURE(StopService());
    FakeSystemctl(Path(state), state);
    ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_TOOL_PATH=" + Path(state)}));
    ASSERT_EQ(Voladm({"load", image, "--letter", "R"}).status, 0);
    uint64_t handle = 0;
    ASSERT_TRUE(ZeploFindVolumeByLetter(u'R', &handle));
    ASSERT_TRUE(ZeploSetProperties(handle, ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
    WriteBytes(RamFile(handle), 32 * kMiB, Pattern(kMiB, 5));
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForEnd(pid));
    started_ = false;
    const std::vector<uint8_t> saved = ReadBytes(image, ZEPLO_IMAGE_HEADER_SIZE + 32 * kMiB, kMiB);
    if (std::string(state) == "stopping") {
      EXPECT_EQ(saved, Pattern(kMiB, 5)) << "saved at shutdown";
    } else {
      EXPECT_NE(saved, Pattern(kMiB, 5)) << "a plain stop saves nothing";
      ASSERT_NO_FATAL_FAILURE(StartService({}));
      ASSERT_EQ(Voladm({"destroy", "R"}).status, 0) << "the disk outlived the service";
    }
  }
  EXPECT_EQ(FileSize(image), before);
}

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts voladm as user nobody with `args` (its output in `output`) and
// waits until the service announces that the call reached `point`, where
// it stays; the process id, or -1 when it ended before.
pid_t NobodysVoladmPausedAt(const std::string& socket, const std::string& fifo, const char* point,
                            const std::vector<std::string>& args, const std::string& output) {
  if (::mkfifo(fifo.c_str(), 0600) != 0 || ::chown(fifo.c_str(), kNobody, kNobody) != 0) return -1;
  const Fd signal(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const Fd out(::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!signal.valid() || !out.valid()) return -1;
  std::vector<std::string> command = {ZEPLO_VOLADM};
  command.insert(command.end(), args.begin(), args.end());
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv env({"ZEPLO_SOCKET=" + socket, "ZEPLO_MOUNT=on",
                                  std::string("ZEPLO_TEST_PAUSE_AT=") + point,
                                  "ZEPLO_TEST_PAUSE_SIGNAL=" + fifo});
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out.get(), 1);
    ::dup2(out.get(), 2);
    if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0) {
      ::execve(argv[0], argv.data(), env.get());
    }
    ::_exit(127);
  }
  if (child < 0) return -1;
  pollfd p{signal.get(), POLLIN, 0};
  if (::poll(&p, 1, 120000) == 1) return child;
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return -1;
}

// The service is killed while nobody's destroy of R waits after the disk
// left the state, before its answer. Nobody, who cannot start the service,
// is not told that the disk is unchanged: it may be gone. The empty letter
// folder the killed service left (as one killed in a load may, between
// making the folder and mounting on it, made here by hand for Q) is taken
// away by the next service, while S's, whose disk is there, stays.
TEST_F(SharedService, ADestroyCutByTheServicesEndLeavesNeitherFalseWordsNorAFolder) {
  const auto settle = [this] {
    return RunCollecting({ZEPLOCTL_PATH, "settle"}, {"ZEPLO_SOCKET=" + socket_, "ZEPLO_MOUNT=on"})
        .status;
  };
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_MOUNT=on"}));
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  for (const char* letter : {"R", "S"}) {
    const Outcome o = AsNobody("/usr/bin/env", {"ZEPLO_MOUNT=on", ZEPLO_VOLADM, "create", "--size",
                                                "64M", "--fs", "fat32", "--letter", letter});
    ASSERT_EQ(o.status, 0) << o.out;
  }
  ASSERT_TRUE(std::filesystem::is_directory(Path("drives/R")));
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);

  const std::string output = Path("destroy.out");
  const pid_t destroy =
      NobodysVoladmPausedAt(socket_, Path("nobody/paused"), "destroyed", {"destroy", "R"}, output);
  ASSERT_GT(destroy, 0) << "the destroy did not reach its pause: " << FileText(output);
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  EXPECT_TRUE(WaitForEnd(service));
  started_ = false;
  int status = 0;
  ASSERT_EQ(::waitpid(destroy, &status, 0), destroy);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  EXPECT_EQ(FileText(output),
            "voladm: destroy failed: the engine service ended during the call; list the disks "
            "to see what it left done\n");

  ASSERT_EQ(::mkdir(Path("drives/Q").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_MOUNT=on"}));
  ASSERT_EQ(settle(), 0);
  EXPECT_FALSE(std::filesystem::exists(Path("drives/R"))) << "no folder stands for R";
  EXPECT_FALSE(std::filesystem::exists(Path("drives/Q")));
  EXPECT_TRUE(std::filesystem::is_directory(Path("drives/S")));
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(o.out.find("R:"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("S:"), std::string::npos) << o.out;
  EXPECT_EQ(Voladm({"destroy", "S"}).status, 0);
}

TEST_F(SharedService, InstallWritesAndEnablesTheUnitWhereSystemdRunsTheMachine) {
  const std::string unit = Path("machine/etc/systemd/system/zeplod.service");
  const std::string wants =
      Path("machine/etc/systemd/system/multi-user.target.wants/zeplod.service");
  const std::string inf = Path("lindqar.inf");
  std::ofstream(inf) << "[Version]\n";
  for (const bool systemd : {false, true}) {
    SCOPED_TRACE(systemd ? "systemd" : "no systemd");
    if (systemd) std::filesystem::create_directories(Path("machine/run/systemd/system"));
    ASSERT_NO_FATAL_FAILURE(StopService());
    ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_SYSTEMD_ROOT=" + Path("machine")}));
    uint32_t reboot = 9;
    ASSERT_TRUE(ZeploInstallEngine(U16(inf).c_str(), 1, &reboot)) << ZeploGetErrorCode();
    EXPECT_EQ(reboot, 0u);
    EXPECT_EQ(std::filesystem::exists(unit), systemd);
    EXPECT_EQ(std::filesystem::exists(wants), systemd) << "enabled";
    if (systemd) {
      std::ifstream in(unit);
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      EXPECT_NE(text.find("ExecStart=" + std::string(ZEPLOD_PATH) + "\n"), std::string::npos)
          << text;
      EXPECT_NE(text.find("KillMode=process"), std::string::npos) << text;
      // Stated, not the machine's default, which other users' fronts reached.
      EXPECT_NE(text.find("TasksMax=" + std::to_string(engine::service::kTasksMax) + "\n"),
                std::string::npos)
          << text;
      EXPECT_EQ(std::filesystem::read_symlink(wants), "../zeplod.service");
    }
    ASSERT_TRUE(ZeploUninstallEngine(U16(inf).c_str()));
    EXPECT_FALSE(std::filesystem::exists(unit));
    EXPECT_FALSE(std::filesystem::exists(wants));
    EXPECT_FALSE(ZeploInitialize(nullptr));
    EXPECT_EQ(ZeploGetErrorCode(), 1060u);
    ASSERT_TRUE(ZeploInstallEngine(U16(inf).c_str(), 1, nullptr));
  }
}

// A program of nobody's with its standard output on a pipe; killed when
// the object goes.
class NobodysProgram {
 public:
  explicit NobodysProgram(const std::vector<std::string>& argv) {
    const std::vector<char*> args = testsupport::ExecArgs(argv);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~NobodysProgram() {
    // runuser passes the signal on to the program.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The next line of its output; "" when none began within `ms`.
  std::string ReadLine(int ms) {
    std::string line;
    char c;
    pollfd p{out_, POLLIN, 0};
    while (::poll(&p, 1, line.empty() ? ms : 20000) > 0 && ::read(out_, &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Waits (bounded) for the channel a first voldesk makes in `folder`: a
// socket whose mode it sets once it listens.
bool WaitForChannel(const std::string& folder) {
  const Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch.valid() ||
      ::inotify_add_watch(watch.get(), folder.c_str(), IN_CREATE | IN_ATTRIB) < 0) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      struct stat st;
      if (::stat(e.path().c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
          (st.st_mode & 0777) == 0600) {
        return true;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{watch.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char events[4096];
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

TEST_F(SharedService, AUsersVoldeskListsTheMachinesDisks) {
  if (!std::strlen(ZEPLO_VOLDESK)) GTEST_SKIP() << "voldesk is not part of this build";
  const char* display = std::getenv("DISPLAY");
  if (!display) GTEST_SKIP() << "no display";
  // A disk of the machine's boot-time list, mounted.
  ASSERT_TRUE(ZeploAddAutoVolumeEx(u'S', 0, 0, 0xC | 0x800, 0, 0, 64 * kMiB, 2, "Shared", nullptr,
                                   nullptr, 0, 0, 0));
  ASSERT_EQ(Zeploctl({"boot"}), 0);
  // Standard users may manage disks: their voldesk opens without the box
  // that tells them they may not.
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  // Nobody's session: its own folders, and a copy of the display's key.
  for (const char* name : {"home", "run", "config", "appdata"}) {
    ASSERT_EQ(::mkdir(Path(std::string("nobody/") + name).c_str(), 0700), 0);
    ASSERT_EQ(::chown(Path(std::string("nobody/") + name).c_str(), kNobody, kNobody), 0);
  }
  std::vector<std::string> env = {"/usr/sbin/runuser",
                                  "-u",
                                  "nobody",
                                  "--",
                                  "/usr/bin/env",
                                  "-i",
                                  std::string("DISPLAY=") + display,
                                  "HOME=" + Path("nobody/home"),
                                  "XDG_RUNTIME_DIR=" + Path("nobody/run"),
                                  "XDG_CONFIG_HOME=" + Path("nobody/config"),
                                  "QUORLYN_COMMON_APPDATA_DIR=" + Path("nobody/appdata"),
                                  "QUORLYN_SYSTEM_CONFIG_DIR=" + Path("config"),
                                  "ZEPLO_SOCKET=" + socket_,
                                  "GSETTINGS_BACKEND=memory",
                                  "NO_AT_BRIDGE=1"};
  if (const char* key = std::getenv("XAUTHORITY")) {
    const std::string copy = Path("nobody/xauthority");
    std::filesystem::copy_file(key, copy);
    ASSERT_EQ(::chown(copy.c_str(), kNobody, kNobody), 0);
    env.push_back("XAUTHORITY=" + copy);
  }
  std::vector<std::string> first = env, later = env;
  first.insert(first.end(), {ZEPLO_VOLDESK, "/hide"});
  later.insert(later.end(), {ZEPLO_VOLDESK, "/hide"});
  NobodysProgram voldesk(first);
  ASSERT_TRUE(WaitForChannel(Path("nobody/run")));
  // A later start is handed to the first on its main thread once the main
  // window, and with it the disk list, is made (one that comes earlier is
  // dropped, as the single-instance channel does before the window binds
  // it: the next start is tried then).
  std::string line;
  for (int start = 0; start < 10 && line.empty(); ++start) {
    EXPECT_EQ(RunCollecting(later).status, 0);
    line = voldesk.ReadLine(2000);
  }
  EXPECT_EQ(line.rfind("second instance on the main thread", 0), 0u) << line;
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  // One client of nobody's read the boot-time list and found its disk
  // mounted.
  size_t readers = 0;
  for (size_t at = 0; (at = status.find(" uid 65534,", at)) != std::string::npos; ++at) {
    const std::string line = status.substr(at, status.find('\n', at) - at);
    if (line.find("ZeploGetAutoVolumes") != std::string::npos &&
        line.find("ZeploFindVolumeByLetter") != std::string::npos) {
      ++readers;
    }
  }
  EXPECT_EQ(readers, 1u) << status;
}

}  // namespace
