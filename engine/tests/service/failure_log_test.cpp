// Where the service's failures go: its standard error (with the journal's
// priority prefix when systemd connected it to the journal), and the recent
// ones in `zeploctl status`. A private service of the test's user; no root
// needed.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/test_env.h"

namespace {

using namespace zeplotest;

class FailureLog : public EngineTest {
 protected:
  void TearDown() override {
    if (started_) {
      std::string status;
      Zeploctl({"status"}, &status);
      Zeploctl({"stop"});
      const size_t line = status.find("\npid: ");
      if (line != std::string::npos) WaitForEnd(std::atoi(&status[line + 6]));
    }
    EngineTest::TearDown();
  }

  // Starts zeplod as the library would, but with its standard error on
  // `errorFile` and the environment's `extra` settings.
  void StartService(const std::string& errorFile, const std::vector<std::string>& extra) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(error, 0);
    const std::vector<std::string> command = {ZEPLOD_PATH, "--private", "--ready-fd",
                                              std::to_string(ready[1])};
    const std::vector<char*> argv = testsupport::ExecArgs(command);
    const testsupport::ExecEnv environment(extra);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(error, 2);
      ::execve(ZEPLOD_PATH, argv.data(), environment.get());
      ::_exit(127);
    }
    ::close(error);
    ::close(ready[1]);
    char answer = 0;
    const ssize_t got = ::read(ready[0], &answer, 1);
    ::close(ready[0]);
    ::waitpid(pid, nullptr, 0);
    ASSERT_EQ(got, 1);
    ASSERT_EQ(answer, '1');
    started_ = true;
  }

  // Waits (bounded) for the service, not a child of this process, to end.
  static void WaitForEnd(pid_t pid) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return;
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 30000);
    ::close(fd);
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bool started_ = false;
};

TEST_F(FailureLog, ARequestsFailureGoesToTheServicesLogAndStatus) {
  struct Case {
    const char* where;
    bool journal;  // the standard error is the journal's stream
    const char* prefix;
  };
  for (const Case& c : {Case{"a file", false, "zeplod: "}, Case{"the journal", true, "<3>"}}) {
    SCOPED_TRACE(c.where);
    const std::string errorFile = Path(std::string("stderr-") + (c.journal ? "journal" : "file"));
    std::vector<std::string> extra;
    if (c.journal) {
      // systemd names the stream it connected by device and inode.
      ASSERT_EQ(::close(::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)), 0);
      struct stat st;
      ASSERT_EQ(::stat(errorFile.c_str(), &st), 0);
      extra.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" +
                      std::to_string(st.st_ino));
    }
    ASSERT_NO_FATAL_FAILURE(StartService(errorFile, extra));

    EXPECT_FALSE(ZeploUnmount(4242, 0));
    EXPECT_EQ(ZeploGetErrorCode(), 6u) << "the caller's error is the same as before";
    const std::string cause = "ZeploUnmount of process " + std::to_string(::getpid()) +
                              " (user " + std::to_string(::geteuid()) +
                              "): no volume has handle 4242 (error 6)";
    // The reply comes after the line is written.
    EXPECT_NE(Read(errorFile).find(c.prefix + cause + "\n"), std::string::npos)
        << Read(errorFile);
    std::string status;
    ASSERT_EQ(Zeploctl({"status"}, &status), 0);
    const size_t recent = status.find("recent failures:\n");
    ASSERT_NE(recent, std::string::npos) << status;
    EXPECT_NE(status.find(" " + cause + "\n", recent), std::string::npos) << status;

    Zeploctl({"stop"});
    const size_t line = status.find("\npid: ");
    ASSERT_NE(line, std::string::npos);
    WaitForEnd(std::atoi(&status[line + 6]));
    started_ = false;
  }
}

TEST_F(FailureLog, StatusKeepsOnlyTheLastFailures) {
  ASSERT_NO_FATAL_FAILURE(StartService(Path("stderr"), {}));
  for (int handle = 1000; handle < 1040; ++handle) EXPECT_FALSE(ZeploUnmount(handle, 0));
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  const std::string recent = status.substr(status.find("recent failures:\n"));
  EXPECT_EQ(std::count(recent.begin(), recent.end(), '\n'), 1 + 32) << recent;
  EXPECT_EQ(recent.find("handle 1000 "), std::string::npos) << "the oldest are dropped";
  EXPECT_NE(recent.find("handle 1039 "), std::string::npos) << recent;
  // Every one of them reached the log.
  const std::string log = Read(Path("stderr"));
  EXPECT_NE(log.find("handle 1000 "), std::string::npos);
  EXPECT_NE(log.find("handle 1039 "), std::string::npos);
}

}  // namespace
