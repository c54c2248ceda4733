// The engine service a test started ends with the test, whatever ends the
// test: one killed at its timeout, or crashed, leaves no service (nor the
// launchers that end with it) running on the machine. A guard process
// outside the test's process tree (so that a kill of the tree does not take
// it first) watches the test's process; once that has ended, or the test
// is over, it ends whatever process still holds the service lock of the
// test's folder. At a test's usual end the folder is gone by then, and the
// guard has nothing to do. The guard is the test program itself started
// again (so that it holds none of the test's memory), which goes no further
// than its static initialisation.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace testsupport {

namespace guard {

// System calls only: the guard runs before anything of its program is set
// up.

// A decimal or (`base` 16) hexadecimal number at `text`, moved past it.
inline unsigned long long Number(const char*& text, int base) {
  unsigned long long n = 0;
  for (;; ++text) {
    const char c = *text;
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (digit < 0) return n;
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
  }
}

// The process that holds a flock on the file `st`, when `line` of
// /proc/locks ("1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF") names
// one; 0 otherwise (a waiter's line says "->" in its second field).
inline pid_t FlockHolderIn(const char* line, const struct stat& st) {
  const char* field[6] = {};
  int count = 0;
  for (const char* p = line; *p && count < 6;) {
    while (*p == ' ') ++p;
    if (!*p) break;
    field[count++] = p;
    while (*p && *p != ' ') ++p;
  }
  if (count < 6 || std::strncmp(field[1], "FLOCK ", 6) != 0) return 0;
  const char* p = field[4];
  const pid_t pid = static_cast<pid_t>(Number(p, 10));
  p = field[5];
  const unsigned long long major = Number(p, 16);
  if (*p++ != ':') return 0;
  const unsigned long long minor = Number(p, 16);
  if (*p++ != ':') return 0;
  const unsigned long long inode = Number(p, 10);
  const bool same = major == ::major(st.st_dev) && minor == ::minor(st.st_dev) &&
                    inode == static_cast<unsigned long long>(st.st_ino);
  return same ? pid : 0;
}

// The process that holds a flock on `path`; 0 when none does.
inline pid_t LockHolder(const char* path) {
  struct stat st;
  if (::stat(path, &st) != 0) return 0;
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[4096];
  char line[256];
  size_t length = 0;
  pid_t holder = 0;
  for (ssize_t n; holder == 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t i = 0; i < n && holder == 0; ++i) {
      if (buffer[i] != '\n') {
        if (length < sizeof line - 1) line[length++] = buffer[i];
        continue;
      }
      line[length] = '\0';
      length = 0;
      holder = FlockHolderIn(line, st);
    }
  }
  ::close(fd);
  return holder;
}

// Waits until `done` is readable (the test is over) or the process of
// `test` (a pidfd) has ended, then ends the holder of `lockFile`, and
// whoever took the lock after it, each within 30 s.
[[noreturn]] inline void Watch(int done, int test, const char* lockFile) {
  pollfd watched[2] = {{done, POLLIN, 0}, {test, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
  for (int round = 0; round < 4; ++round) {
    const pid_t holder = LockHolder(lockFile);
    if (holder <= 0) break;
    const int process = static_cast<int>(::syscall(SYS_pidfd_open, holder, 0));
    if (process < 0) continue;
    // Still the holder once its pidfd is held: the number names no other
    // process.
    if (LockHolder(lockFile) == holder) {
      ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0);
      pollfd end{process, POLLIN, 0};
      while (::poll(&end, 1, 30000) < 0 && errno == EINTR) {
      }
    }
    ::close(process);
  }
  ::_exit(0);
}

}  // namespace guard

// The guard's part of a test program started as a guard: it never returns.
inline const bool gRunsAsServiceGuard = [] {
  if (const char* lockFile = std::getenv("ZEPLO_TEST_GUARD_LOCK")) guard::Watch(0, 1, lockFile);
  return false;
}();

class ServiceGuard {
 public:
  // Guards the service whose lock is `lockFile` for this process's test.
  explicit ServiceGuard(const std::string& lockFile) {
    const std::vector<std::string> command = {"/proc/self/exe"};
    const std::vector<char*> argv = ExecArgs(command);
    const ExecEnv env({"ZEPLO_TEST_GUARD_LOCK=" + lockFile});
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const int test = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    const pid_t first = test >= 0 ? ::fork() : -1;
    if (first == 0) {
      // Out of the test's session and process tree.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Nothing of the test's but the two it watches: not its output, whose
      // reader waits for every writer to end.
      const int null = ::open("/dev/null", O_WRONLY);
      if (::chdir("/") != 0 || ::dup2(ends[0], 0) != 0 || ::dup2(test, 1) != 1 ||
          ::dup2(null, 2) != 2) {
        ::_exit(1);
      }
      ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      ::execve(argv[0], argv.data(), env.get());
      ::_exit(127);
    }
    ::close(ends[0]);
    if (test >= 0) ::close(test);
    if (first > 0) {
      while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
      }
      done_ = ends[1];
    } else {
      ::close(ends[1]);
    }
  }
  // The test is over.
  ~ServiceGuard() {
    if (done_ >= 0) ::close(done_);
  }
  ServiceGuard(const ServiceGuard&) = delete;
  ServiceGuard& operator=(const ServiceGuard&) = delete;

 private:
  int done_ = -1;
};

}  // namespace testsupport
