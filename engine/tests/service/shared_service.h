// The service as a machine's users meet it: a root service in the test's
// folder that admits every user (a private test service with the machine's
// rules), and programs run as user nobody beside root's. Needs root.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/fd.h"
#include "engine/tests/service/service_process.h"
#include "engine/tests/test_env.h"

namespace zeplotest {

constexpr uid_t kNobody = 65534;

struct Outcome {
  int status = -1;
  std::string out;  // standard output and error together
};

// Runs `argv` with its output collected; the environment's `overrides`
// ("NAME=value") set over this process's. A program still running
// `boundMs` after its start (when given) is ended, and its status is -2.
inline Outcome RunCollecting(const std::vector<std::string>& argv,
                             const std::vector<std::string>& overrides = {}, int boundMs = -1) {
  const std::vector<char*> args = testsupport::ExecArgs(argv);
  const testsupport::ExecEnv env(overrides);
  int fds[2];
  Outcome o;
  if (::pipe2(fds, O_CLOEXEC) != 0) return o;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execve(args[0], args.data(), env.get());
    ::_exit(127);
  }
  ::close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  bool overdue = false;
  char buf[4096];
  for (;;) {
    if (boundMs >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
        overdue = true;
        ::kill(pid, SIGKILL);
        break;
      }
    }
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    o.out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  o.status = overdue ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

// A systemctl that answers as systemd does while the machine shuts down or
// runs, made in `folder` (a service given it as its ZEPLO_TOOL_PATH asks it).
inline void FakeSystemctl(const std::string& folder, const char* state) {
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/systemctl";
  std::ofstream(path) << "#!/bin/sh\necho " << state << "\n";
  ::chmod(path.c_str(), 0755);
}

// A root service in the test's folder that every user may reach, as the
// machine's: its state private to it, its socket and letter folders open.
class SharedService : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the service's users are tried as root";
    if (::access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "runuser is not installed";
    if (!std::strlen(ZEPLO_VOLADM)) GTEST_SKIP() << "voladm is not part of this build";
    ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("run").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("config").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Path("nobody").c_str(), 0700), 0);
    ASSERT_EQ(::chown(Path("nobody").c_str(), kNobody, kNobody), 0);
    socket_ = Path("run/socket");
    ASSERT_NO_FATAL_FAILURE(StartService({}));
    // This process and its programs use that service.
    SetEnv("ZEPLO_SOCKET", socket_);
    SetEnv("ZEPLO_ROOT", std::nullopt);
  }

  void TearDown() override {
    // A test that failed shows what its services logged.
    if (HasFailure()) {
      std::ifstream log(Path("service.log"));
      const std::string text((std::istreambuf_iterator<char>(log)),
                             std::istreambuf_iterator<char>());
      if (!text.empty()) std::fprintf(stderr, "the service's log:\n%s\n", text.c_str());
    }
    if (started_) {
      Zeploctl({"reset"});
      StopService();
    }
    EngineTest::TearDown();
  }

  // Starts zeplod as the library would, with `extra` settings (over the
  // test's own), when given at most `descriptors` open files, and its log
  // (standard error) on `errorFd`, or else in the test's service.log; in
  // the control group `group_` names, when it names one.
  void StartService(const std::vector<std::string>& extra, rlim_t descriptors = 0,
                    int errorFd = -1) {
    const engine::Fd log(errorFd >= 0 ? -1
                                      : ::open(Path("service.log").c_str(),
                                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    std::vector<std::string> env = extra;
    for (const std::string& setting :
         {"ZEPLO_ROOT=" + Path("root"), "ZEPLO_RAM_DIR=" + Path("ram"),
          "ZEPLO_DRIVES=" + Path("drives"), std::string("ZEPLO_SHARED=1"),
          "ZEPLO_SOCKET=" + socket_, std::string("ZEPLO_MOUNT=off")}) {
      const std::string name = setting.substr(0, setting.find('=') + 1);
      if (std::none_of(extra.begin(), extra.end(),
                       [&](const std::string& e) { return e.rfind(name, 0) == 0; })) {
        env.push_back(setting);
      }
    }
    ASSERT_EQ(StartPrivateService(env, errorFd >= 0 ? errorFd : log.get(), descriptors, group_),
              '1');
    started_ = true;
    // Its first start in a boot mounts the boot-time list while it serves.
    ASSERT_EQ(RunCollecting({ZEPLOCTL_PATH, "settle"}, {"ZEPLO_SOCKET=" + socket_}).status, 0);
  }

  pid_t ServicePid() {
    std::string status;
    return Zeploctl({"status"}, &status) == 0 ? ServicePidIn(status) : -1;
  }

  void StopService() {
    const pid_t pid = ServicePid();
    Zeploctl({"stop"});
    if (pid > 0) {
      EXPECT_TRUE(WaitForEnd(pid));
    }
    started_ = false;
  }

  // voladm (or another program of the build) as user nobody.
  Outcome AsNobody(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/usr/sbin/runuser",       "-u",   "nobody", "--", "/usr/bin/env",
        "ZEPLO_SOCKET=" + socket_, program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCollecting(argv);
  }

  // voladm as root; with `boundMs`, ended (status -2) when it has not
  // finished by then.
  Outcome Voladm(const std::vector<std::string>& args, int boundMs = -1) {
    std::vector<std::string> argv = {ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCollecting(argv, {}, boundMs);
  }

  // How many lines of the test's service.log hold `text`.
  int LogLinesWith(const std::string& text) {
    std::ifstream log(Path("service.log"));
    int lines = 0;
    for (std::string line; std::getline(log, line);) {
      if (line.find(text) != std::string::npos) ++lines;
    }
    return lines;
  }

  std::string socket_;
  bool started_ = false;
  // The cgroup.procs of a control group for the services the test starts.
  std::string group_;
};

}  // namespace zeplotest
