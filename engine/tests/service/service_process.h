// A test's own zeplod, started as the library starts one, and the wait for
// its end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace zeplotest {

// Starts `zeplod --private` with `env` ("NAME=value") set over this
// process's environment and, unless `errorFd` is -1, its standard error on
// that descriptor; with `descriptors`, that many open files at most (its
// hard limit too); with `group`, in the control group whose cgroup.procs
// that is (it and everything it starts). Returns the byte it answers: '1'
// once it listens, '2' when another service holds its root, 0 when it
// ended without a word.
inline char StartPrivateService(const std::vector<std::string>& env, int errorFd = -1,
                                rlim_t descriptors = 0, const std::string& group = "") {
  int ready[2];
  if (::pipe(ready) != 0) return 0;
  const std::vector<std::string> command = {ZEPLOD_PATH, "--private", "--ready-fd",
                                            std::to_string(ready[1])};
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv environment(env);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (errorFd >= 0) ::dup2(errorFd, 2);
    const rlimit limit{descriptors, descriptors};
    if (descriptors && ::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
    if (!group.empty()) {
      const int procs = ::open(group.c_str(), O_WRONLY | O_CLOEXEC);
      if (procs < 0 || ::write(procs, "0", 1) != 1) ::_exit(126);
      ::close(procs);
    }
    ::execve(ZEPLOD_PATH, argv.data(), environment.get());
    ::_exit(127);
  }
  ::close(ready[1]);
  char answer = 0;
  // A service that does not serve within 30 s of its start failed it.
  pollfd p{ready[0], POLLIN, 0};
  if (::poll(&p, 1, 30000) != 1 || ::read(ready[0], &answer, 1) != 1) answer = 0;
  ::close(ready[0]);
  ::waitpid(pid, nullptr, 0);
  return answer;
}

// Waits (bounded) for process `pid`, not a child of this one, to end.
inline bool WaitForEnd(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return true;
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, 30000) > 0;
  ::close(fd);
  return ended;
}

// The service's process id in the output of `zeploctl status`; -1 without.
inline pid_t ServicePidIn(const std::string& status) {
  const size_t line = status.find("\npid: ");
  return line == std::string::npos ? -1 : std::atoi(&status[line + 6]);
}

}  // namespace zeplotest
