// Where the service's failures go: its standard error (with the journal's
// priority prefix when systemd connected it to the journal), and the recent
// ones in `zeploctl status`. A private service of the test's user; no root
// needed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/service/service_process.h"
#include "engine/tests/test_env.h"
#include "tests/support/testdata.h"

namespace {

using namespace zeplotest;

class FailureLog : public EngineTest {
 protected:
  void TearDown() override {
    if (started_) StopService();
    EngineTest::TearDown();
  }

  // Starts zeplod as the library would, but with its standard error on
  // `errorFile` and the environment's `extra` settings.
  void StartService(const std::string& errorFile, const std::vector<std::string>& extra) {
    const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(error, 0);
    const char answer = StartPrivateService(extra, error);
    ::close(error);
    ASSERT_EQ(answer, '1');
    started_ = true;
  }

  void StopService() {
    std::string status;
    Zeploctl({"status"}, &status);
    Zeploctl({"stop"});
    const pid_t pid = ServicePidIn(status);
    if (pid > 0) {
      EXPECT_TRUE(WaitForEnd(pid));
    }
    started_ = false;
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
    EXPECT_NE(testsupport::ReadFileText(errorFile).find(c.prefix + cause + "\n"), std::string::npos)
        << testsupport::ReadFileText(errorFile);
    std::string status;
    ASSERT_EQ(Zeploctl({"status"}, &status), 0);
    const size_t recent = status.find("recent failures:\n");
    ASSERT_NE(recent, std::string::npos) << status;
    EXPECT_NE(status.find(" " + cause + "\n", recent), std::string::npos) << status;

    StopService();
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
  const std::string log = testsupport::ReadFileText(Path("stderr"));
  EXPECT_NE(log.find("handle 1000 "), std::string::npos);
  EXPECT_NE(log.find("handle 1039 "), std::string::npos);
}

}  // namespace
