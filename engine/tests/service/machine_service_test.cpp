// The machine's own service (not a private one), started by root's programs
// as on a real machine, in a mount namespace of the test's: its fixed
// folders (/run/zeplo, /var/lib/zeplo, its RAM folder in /dev/shm,
// /etc/quorlyn) are fresh folders there, so that the machine's real ones are
// never touched.
// Needs root and mount namespaces; skips without them.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/tests/service/shared_service.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

// Runs root's command-line tools against a service that those tools start on demand, and checks
// what that service takes from its surroundings: the caller's environment, a mere request for
// help, and folders another user made first. SetUp swaps the fixed folders for empty ones before a
// test issues its first command, so each test begins with no service running. The tests then judge
// by exit statuses, by the text of the status command and by files left behind. TearDown stops the
// service while its folders are still in view, and only then returns to the original mounts.
class MachineService : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's service runs as root";
    if (::access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "runuser is not installed";
    if (!std::strlen(ZEPLO_VOLADM)) GTEST_SKIP() << "voladm is not part of this build";
    // Nobody has to pass through the test's folder to reach its own folder below it.
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("nobody").c_str(), 0700), 0);
    ASSERT_EQ(::chown(Path("nobody").c_str(), kNobody, kNobody), 0);
    // Opened before unshare, because afterwards this path names the new namespace and the way back
    // would be lost.
    original_ = ::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(original_, 0);
    if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace here";
    // Set before the mounts, so that TearDown goes back even when one of them fails and ends SetUp
    // early.
    inNamespace_ = true;
    // A new namespace inherits shared propagation; without this step, which must precede the first
    // tmpfs, the mounts below could spread to the real machine.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    for (const char* folder : {"/run", "/var/lib", "/dev/shm"}) {
      ASSERT_EQ(::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV,
                        std::string(folder) == "/dev/shm" ? "mode=1777" : "mode=0755"),
                0)
          << folder;
    }
    // The machine hive's folder: a fresh one over the real, or a layer over
    // /etc that takes what is written.
    if (::access("/etc/quorlyn", F_OK) == 0) {
      ASSERT_EQ(::mount("tmpfs", "/etc/quorlyn", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
    } else {
      // A mount needs an existing folder, and making /etc/quorlyn here would change the real /etc.
      // Overlayfs wants the upper and work folders on one file system, hence the siblings.
      std::filesystem::create_directories(Path("etc/upper"));
      std::filesystem::create_directories(Path("etc/work"));
      const std::string options =
          "lowerdir=/etc,upperdir=" + Path("etc/upper") + ",workdir=" + Path("etc/work");
      if (::mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
        GTEST_SKIP() << "/etc cannot be layered here";
      }
    }
  }

  // Googletest calls this after a skipped or failed SetUp too, so each step depends on how far
  // SetUp came.
  void TearDown() override {
    if (inNamespace_) {
      const pid_t pid = ServicePid();
      if (pid > 0) {
        RunCollecting(AsRoot({ZEPLOCTL_PATH, "stop"}));
        EXPECT_TRUE(WaitForEnd(pid));
      }
      EXPECT_EQ(::setns(original_, CLONE_NEWNS), 0);
    }
    if (original_ >= 0) ::close(original_);
    EngineTest::TearDown();
  }

  // Root's program with root's environment (`settings` added), reaching the
  // machine's service.
  std::vector<std::string> AsRoot(const std::vector<std::string>& argv,
                                  const std::vector<std::string>& settings = {}) {
    // env drops the four names first, then applies `settings`, then runs the first word that is no
    // assignment: `env -u ZEPLO_ROOT ... NAME=value program args`. This order lets a setting bring
    // back a dropped name.
    std::vector<std::string> command = {"/usr/bin/env"};
    for (const char* name : {"ZEPLO_ROOT", "ZEPLO_SOCKET", "ZEPLO_RAM_DIR", "ZEPLO_DRIVES"}) {
      command.insert(command.end(), {"-u", name});
    }
    command.insert(command.end(), settings.begin(), settings.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
  }

  pid_t ServicePid() {
    const Outcome o = RunCollecting(AsRoot({ZEPLOCTL_PATH, "status"}));
    const size_t line = o.out.find("\npid: ");
    // The text searched for is 6 characters long, so in "\npid: 412\n" the digits start at line +
    // 6 and atoi stops at the newline, giving 412. A failed status command or a missing line gives
    // -1.
    return o.status != 0 || line == std::string::npos ? -1 : std::atoi(&o.out[line + 6]);
  }

  int original_ = -1;
  bool inNamespace_ = false;
};

TEST_F(MachineService, HonoursNoTestHookAndNoToolPathOfItsCallers) {
  // Nobody's own formatting tool, which root's environment names.
  const std::string tools = Path("nobody/bin");
  ASSERT_EQ(RunCollecting({"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/mkdir", tools}).status,
            0);
  const std::string ran = Path("nobody/ran");
  // A run of this tool would show twice: through the file it touches and through its failing exit.
  std::ofstream(tools + "/mkfs.fat") << "#!/bin/sh\ntouch " << ran << "\nexit 1\n";
  ASSERT_EQ(::chown((tools + "/mkfs.fat").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chmod((tools + "/mkfs.fat").c_str(), 0755), 0);
  const std::string paused = Path("paused");
  // Made empty beforehand, so a size of 0 later means nothing was signalled through it.
  std::ofstream(paused).flush();
  const std::string image = Path("machine.img");
  const Outcome o =
      RunCollecting(AsRoot({ZEPLO_VOLADM, "create-image", image, "--size", "64M", "--fs", "fat32"},
                           {"ZEPLO_TOOL_PATH=" + tools, "ZEPLO_TEST_PAUSE_AT=save",
                            "ZEPLO_TEST_PAUSE_SIGNAL=" + paused}));
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_TRUE(std::filesystem::exists(image));
  EXPECT_FALSE(std::filesystem::exists(ran)) << "nobody's tool ran as root";
  EXPECT_EQ(std::filesystem::file_size(paused), 0u)
      << "the service stopped at a test's pause point";
  const Outcome status = RunCollecting(AsRoot({ZEPLOCTL_PATH, "status"}));
  EXPECT_NE(status.out.find("service: machine\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("RAM folder: /dev/shm/zeplo-0-"), std::string::npos) << status.out;
  // Nor do the test verbs work there.
  EXPECT_NE(RunCollecting(AsRoot({ZEPLOCTL_PATH, "limits", "fuse=off"})).status, 0);
}

TEST_F(MachineService, RootAskingZeploctlForHelpStartsNoService) {
  Outcome o = RunCollecting(AsRoot({ZEPLOCTL_PATH, "--help"}));
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("Usage: zeploctl"), std::string::npos) << o.out;
  o = RunCollecting(AsRoot({ZEPLOCTL_PATH, "--verbose", "status"}));
  EXPECT_EQ(o.status, 2) << o.out;
  EXPECT_NE(o.out.find("zeploctl: unknown command: --verbose"), std::string::npos) << o.out;
  // Looked at before ServicePid, which runs a command of its own.
  EXPECT_NE(::access("/run/zeplo/socket", F_OK), 0) << "the machine's service was started";
  EXPECT_EQ(ServicePid(), -1);
}

TEST_F(MachineService, NoUserCanTakeTheRamFoldersNameBeforeTheServiceStarts) {
  // Nobody makes the folders a service of a fixed name would use, before
  // its first start in this boot.
  for (const char* name : {"/dev/shm/zeplo-0", "/dev/shm/zeplo-0-0000000000000000"}) {
    const Outcome o = RunCollecting(
        {"/usr/sbin/runuser", "-u", "nobody", "--", "/bin/mkdir", "-m", "0777", name});
    ASSERT_EQ(o.status, 0) << o.out;
  }
  const std::string image = Path("machine.img");
  const Outcome o = RunCollecting(
      AsRoot({ZEPLO_VOLADM, "create-image", image, "--size", "64M", "--fs", "fat32"}));
  EXPECT_EQ(o.status, 0) << o.out;
  const Outcome status = RunCollecting(AsRoot({ZEPLOCTL_PATH, "status"}));
  const size_t at = status.out.find("RAM folder: ");
  ASSERT_NE(at, std::string::npos) << status.out;
  // "RAM folder: " has 12 characters: with the label at 0 and the newline at 31, the path is the
  // 19 characters from 12.
  const std::string folder = status.out.substr(at + 12, status.out.find('\n', at) - at - 12);
  struct stat st;
  // lstat does not follow a link, whose own mode of 0777 on Linux would fail the check for 0700
  // below.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_empty("/dev/shm/zeplo-0")) << "nothing of root's in nobody's";
}

}  // namespace
