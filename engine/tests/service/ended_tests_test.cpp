// A test's engine service and folder end with the test, whatever ends it:
// a test killed (at its timeout, say) while its service has work that keeps
// it running (a disk saved on a timer) leaves neither that service nor its
// launchers behind, nor its folder, with what was mounted below it, while
// what a link in it points to stays. Needs root; skips without.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/service/shared_service.h"
#include "tests/support/child_processes.h"

namespace {

using namespace zeplotest;

// Run in a process of its own by the test below, which then kills it: its
// service gets a disk saved on a timer, its folder a file system mounted
// in it and a link to the folder ZEPLO_TEST_OUTSIDE names, and it tells (on
// the descriptor that ZEPLO_TEST_TELL_FD names) its folder, that service's
// process and the service's children, and waits.
TEST_F(SharedService, DISABLED_HoldsItsServiceUntilKilled) {
  const char* tell = std::getenv("ZEPLO_TEST_TELL_FD");
  const char* outside = std::getenv("ZEPLO_TEST_OUTSIDE");
  if (!tell || !outside) GTEST_SKIP() << "run by AKilledTestLeavesNoServiceRunning";
  ASSERT_EQ(::mkdir(Path("mounted").c_str(), 0755), 0);
  ASSERT_EQ(::mount("tmpfs", Path("mounted").c_str(), "tmpfs", 0, "size=1m"), 0);
  std::ofstream(Path("mounted/file")) << "on the mounted file system";
  ASSERT_EQ(::symlink(outside, Path("link").c_str()), 0);
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  Outcome o = Voladm({"create-image", Path("images/s.img"), "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"load", Path("images/s.img"), "--letter", "S"});
  ASSERT_EQ(o.status, 0) << o.out;
  ASSERT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  uint64_t s = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'S', &s)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploSetFlushState(s, 3600, 3)) << ZeploGetErrorCode();
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  std::string told = dir() + " " + std::to_string(service);
  for (const pid_t child : testsupport::ChildrenOf(service)) told += " " + std::to_string(child);
  told += "\n";
  ASSERT_EQ(::write(std::atoi(tell), told.data(), told.size()), ssize_t(told.size()));
  ::pause();
}

TEST(TestServices, AKilledTestLeavesNoServiceRunning) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's users are tried as root";
  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  const std::vector<std::string> command = {
      "/proc/self/exe", "--gtest_filter=SharedService.DISABLED_HoldsItsServiceUntilKilled",
      "--gtest_also_run_disabled_tests"};
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  // A folder a link in the test's folder points to, with a file.
  char outside[] = "/tmp/zeplo-outside-XXXXXX";
  ASSERT_NE(::mkdtemp(outside), nullptr);
  const std::string kept = std::string(outside) + "/kept";
  std::ofstream(kept) << "not the test's";
  const testsupport::ExecEnv env(
      {"ZEPLO_TEST_TELL_FD=3", std::string("ZEPLO_TEST_OUTSIDE=") + outside});
  const pid_t test = ::fork();
  if (test == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::dup2(told[1], 3);
    ::execve(argv[0], argv.data(), env.get());
    ::_exit(127);
  }
  ::close(told[1]);
  std::string line;
  char buffer[512];
  pollfd p{told[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 120000) == 1) {
    const ssize_t n = ::read(told[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  ::close(told[0]);
  // The test is ended as a timeout ends it.
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  std::istringstream in(line);
  std::string folder;
  pid_t service = 0;
  in >> folder >> service;
  ASSERT_GT(service, 0) << "the test told no service: " << line;
  std::vector<pid_t> processes = {service};
  for (pid_t child; in >> child;) processes.push_back(child);
  EXPECT_GE(processes.size(), 3u) << "the service and its two launchers: " << line;
  for (const pid_t pid : processes) {
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    EXPECT_TRUE(WaitForEnd(pid)) << "process " << pid << " of the killed test's service";
    // What the test left is not left running here either.
    if (process >= 0) {
      ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
      ::close(process);
    }
  }
  // Then its folder goes, what was mounted in it first, and what its link
  // points to stays.
  ASSERT_EQ(folder.rfind("/tmp/zeplo-test-", 0), 0u) << line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::access(folder.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "the killed test's folder " << folder;
  EXPECT_EQ(testsupport::guard::MountsBelow(folder), std::vector<std::string>());
  EXPECT_EQ(::access(kept.c_str(), F_OK), 0) << "the file a link of the folder points to";
  for (const std::string& point : testsupport::guard::MountsBelow(folder)) {
    ::umount2(point.c_str(), MNT_DETACH);
  }
  testsupport::RemoveTree(folder);
  testsupport::RemoveTree(outside);
}

}  // namespace
