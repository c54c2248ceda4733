#include "system/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/user_env.h"

namespace sys {
namespace {

using testsupport::UserEnvTest;

class ProcessTest : public UserEnvTest {
 protected:
  // A stand-in program that writes its arguments, one a line, into a pipe.
  std::string RecordingProgram(const std::string& name, int exitStatus = 0) {
    std::string fifo = MakeFifo(name + ".fifo");
    FakeProgram(name, "printf '%s\\n' \"$@\" > '" + fifo + "'\nexit " + std::to_string(exitStatus));
    return fifo;
  }
};

TEST_F(ProcessTest, RunProcessPassesArgumentsUntouchedAndReturnsTheStatus) {
  std::string output;
  EXPECT_EQ(RunProcess("printf", {"%s|", "two words", "$HOME", "*", "'q'"}, &output), 0);
  EXPECT_EQ(output, "two words|$HOME|*|'q'|");

  EXPECT_EQ(RunProcess("true", {}), 0);
  EXPECT_EQ(RunProcess("/bin/false", {}), 1);
  FakeProgram("status", "echo out; echo err >&2; exit 42");
  output.clear();
  EXPECT_EQ(RunProcess("status", {}, &output), 42);
  EXPECT_EQ(output, "out\n");
  FakeProgram("killed", "kill -TERM $$");
  EXPECT_EQ(RunProcess("killed", {}), 128 + SIGTERM);

  errno = 0;
  EXPECT_EQ(RunProcess("no-such-program-here", {}), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(RunProcess((root_ / "missing").string(), {}), -1);
  EXPECT_FALSE(StartProcess("no-such-program-here", {}));
}

// The line of /proc/<pid>/status that starts with `name`, without the name.
std::string StatusField(const std::string& status, const std::string& name) {
  const size_t at = status.find("\n" + name + ":");
  if (at == std::string::npos) return "missing";
  const size_t start = status.find_first_not_of(" \t", at + name.size() + 2);
  return status.substr(start, status.find('\n', start) - start);
}

TEST_F(ProcessTest, RunToolStartsTheToolWithDefaultSignalsAndAnEmptyMask) {
  // A program that blocks and ignores signals for itself must not pass that
  // on: a tool with SIGTERM blocked could not be stopped.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &old), 0);
  struct sigaction ignore = {}, oldAction = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGUSR2, &ignore, &oldAction), 0);

  const TToolResult status = RunTool({"/bin/cat", "/proc/self/status"});

  sigaction(SIGUSR2, &oldAction, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_TRUE(status.Started);
  EXPECT_EQ(status.ExitCode, 0);
  EXPECT_EQ(StatusField(status.Output, "SigBlk"), "0000000000000000");
  // Bit n-1 stands for signal n.
  const uint64_t ignored = std::strtoull(StatusField(status.Output, "SigIgn").c_str(), nullptr, 16);
  EXPECT_EQ(ignored & (uint64_t{1} << (SIGUSR2 - 1)), 0u);
}

// The children of this process that run its own program: its launchers
// (one that ended and is not yet collected is none).
std::vector<pid_t> Launchers() {
  std::vector<pid_t> found;
  std::string self;
  std::getline(std::ifstream("/proc/self/comm"), self);
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line;
    if (!std::getline(std::ifstream(e.path() / "stat"), line)) continue;
    const size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (line[close + 2] == 'Z') continue;
    if (std::atoi(line.c_str() + close + 4) == ::getpid() &&
        line.substr(open + 1, close - open - 1) == self) {
      found.push_back(std::atoi(name.c_str()));
    }
  }
  return found;
}

// Kills the processes at once and waits until each has ended.
bool KillAndWait(const std::vector<pid_t>& pids) {
  std::vector<pollfd> ends;
  for (const pid_t pid : pids) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return false;
    ends.push_back({fd, POLLIN, 0});
  }
  bool ended = true;
  for (const pid_t pid : pids) ended = ::kill(pid, SIGKILL) == 0 && ended;
  for (pollfd& p : ends) {
    ended = ::poll(&p, 1, 10000) > 0 && ended;
    ::close(p.fd);
  }
  return ended;
}

// True when each launcher holds its standard streams and its socket, and
// nothing else.
bool LaunchersHoldOnlyTheirOwn(const std::vector<pid_t>& launchers) {
  for (const pid_t pid : launchers) {
    std::vector<int> open;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      open.push_back(std::atoi(e.path().filename().c_str()));
    }
    std::sort(open.begin(), open.end());
    if (open != std::vector<int>{0, 1, 2, 3}) return false;
  }
  return true;
}

// What the process that runs the launcher found, as its exit status.
enum LauncherCheck {
  kAllWell = 0,
  kNotStarted,
  kNoLauncher,
  kNotKilled,
  kToolFailed,
  kHoldsMore,
};

// In a process of its own (a launcher is its process's for good): a
// launcher is killed, then every launcher at once, five times over, each
// right after the last replacement (whose new spare may not have run yet);
// after each a tool runs as before, and no launcher holds a file that this
// process opened since its start.
int KillLaunchersAndRunTools() {
  if (!StartLauncher(10)) return kNotStarted;
  const int later = ::open("/dev/null", O_RDONLY);  // as a client's file would be
  for (int round = 0; round < 10; ++round) {
    std::vector<pid_t> launchers = Launchers();
    if (launchers.empty()) return kNoLauncher;
    if (round % 2 == 0) launchers.resize(1);
    if (!KillAndWait(launchers)) return kNotKilled;
    const TToolResult r = RunTool({"/bin/sh", "-c", "exit 7"});
    if (!r.Started || r.ExitCode != 7) return kToolFailed;
  }
  if (!LaunchersHoldOnlyTheirOwn(Launchers())) return kHoldsMore;
  ::close(later);
  return kAllWell;
}

TEST_F(ProcessTest, AKilledLauncherIsReplacedAndTheNextToolRuns) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(KillLaunchersAndRunTools());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  const char* const found[] = {"all well",
                               "the launcher did not start",
                               "no launcher was found",
                               "a launcher was not killed",
                               "a tool did not run after its launcher was killed",
                               "a launcher holds more than its own"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, kAllWell) << (code <= kHoldsMore ? found[code] : "exit code");
}

TEST_F(ProcessTest, RunToolCollectsOutputAndErrorAndReportsTheExit) {
  const TToolResult failed = RunTool({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(failed.Started);
  EXPECT_EQ(failed.ExitCode, 3);
  EXPECT_EQ(failed.Output, "out\nerr\n");

  const TToolResult quiet = RunTool({"/bin/sh", "-c", "echo out"}, false);
  EXPECT_EQ(quiet.ExitCode, 0);
  EXPECT_EQ(quiet.Output, "");

  EXPECT_EQ(RunTool({"/bin/sh", "-c", "kill -TERM $$"}).ExitCode, -1);
  EXPECT_FALSE(RunTool({(root_ / "no-such-tool").string()}).Started);
  EXPECT_FALSE(RunTool({}).Started);
}

TEST_F(ProcessTest, OpenWithDesktopHandsAbsolutePathsAndUrlsToXdgOpen) {
  std::string log = RecordingProgram("xdg-open");
  const std::string cwd = AbsolutePath("");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://example.org/a?b=c", "https://example.org/a?b=c"},
      {"/tmp/file name.txt", "/tmp/file name.txt"},
      {"-rf", cwd + "-rf"},
      {"docs/manual.html", cwd + "docs/manual.html"},
  };
  for (const auto& [target, expected] : cases) {
    ASSERT_TRUE(OpenWithDesktop(target));
    EXPECT_EQ(ReadText(log), expected + "\n") << target;
  }
  EXPECT_FALSE(OpenWithDesktop(""));
}

TEST_F(ProcessTest, ShowItemAsksTheFileManagerThenFallsBackToTheFolder) {
  std::string gdbusLog = (root_ / "gdbus.log").string();
  FakeProgram("gdbus", "printf '%s\\n' \"$@\" > '" + gdbusLog + "'; exit 0");
  ASSERT_TRUE(ShowItemInFileManager("/tmp/it's here/disk.img"));
  EXPECT_EQ(ReadText(gdbusLog),
            "call\n--session\n--timeout\n10\n--dest\norg.freedesktop.FileManager1\n"
            "--object-path\n/org/freedesktop/FileManager1\n--method\n"
            "org.freedesktop.FileManager1.ShowItems\n"
            "['file:///tmp/it%27s%20here/disk.img']\n''\n");

  // Without gdbus, dbus-send asks the same.
  std::filesystem::remove(bin_ / "gdbus");
  Set("PATH", bin_.string());
  std::string sendLog = (root_ / "dbus-send.log").string();
  FakeProgram("dbus-send", "printf '%s\\n' \"$@\" > '" + sendLog + "'; exit 0");
  ASSERT_TRUE(ShowItemInFileManager("/tmp/a,b"));
  EXPECT_EQ(ReadText(sendLog),
            "--session\n--print-reply\n--reply-timeout=10000\n--dest=org.freedesktop.FileManager1\n"
            "/org/freedesktop/FileManager1\norg.freedesktop.FileManager1.ShowItems\n"
            "array:string:file:///tmp/a%2Cb\nstring:\n");

  // No file manager on the bus: the folder opens instead.
  FakeProgram("gdbus", "exit 1");
  std::string openLog = RecordingProgram("xdg-open");
  ASSERT_TRUE(ShowItemInFileManager("/tmp/it's here/disk.img"));
  EXPECT_EQ(ReadText(openLog), "/tmp/it's here\n");
}

TEST_F(ProcessTest, PlaySoundUsesTheFirstPlayerFound) {
  std::string sound = (root_ / "ding.wav").string();
  WriteText(sound, "RIFF");
  Set("PATH", bin_.string());           // only the stand-ins
  EXPECT_FALSE(PlaySoundAsync(sound));  // no player at all

  std::string log = RecordingProgram("pw-play");
  ASSERT_TRUE(PlaySoundAsync(sound));
  EXPECT_EQ(ReadText(log), sound + "\n");
  EXPECT_FALSE(PlaySoundAsync((root_ / "missing.wav").string()));
}

}  // namespace
}  // namespace sys
