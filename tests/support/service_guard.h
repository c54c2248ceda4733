// What a test made ends with the test, whatever ends the test: one killed
// at its timeout, or crashed, leaves no engine service (nor the launchers
// that end with it) running on the machine, and no folder of its own. A
// guard process outside the test's process tree (so that a kill of the
// tree does not take it first) watches the test's process; once that has
// ended, or the test is over, it ends whatever process still holds the
// service lock of the test's folder, takes away what is mounted below the
// folder and removes the folder; after a test that is over, once more when
// its process ends (a program that runs many tests keeps a sleeping guard
// for each until then). The guard is the test program itself
// started again (so that it holds none of the test's memory), which goes
// no further than its static initialisation.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <algorithm>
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

// Ends `holder` (still the holder of `lockFile` once its pidfd is held, so
// that the number names no other process): asked first (`ask`, SIGTERM) and
// given 30 s, then killed, and waited for 30 s more.
inline void EndHolder(pid_t holder, const char* lockFile, bool ask) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, holder, 0));
  if (process < 0) return;
  if (LockHolder(lockFile) == holder) {
    pollfd end{process, POLLIN, 0};
    for (const int sig : {ask ? SIGTERM : 0, SIGKILL}) {
      if (sig == 0) continue;
      ::syscall(SYS_pidfd_send_signal, process, sig, nullptr, 0);
      int ended;
      while ((ended = ::poll(&end, 1, 30000)) < 0 && errno == EINTR) {
      }
      if (ended > 0) break;
    }
  }
  ::close(process);
}

// The mount points at or below `folder`, from /proc/self/mountinfo (its
// fifth field, with space, tab, newline and backslash written as \ooo).
inline std::vector<std::string> MountsBelow(const std::string& folder) {
  std::vector<std::string> found;
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return found;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  for (size_t line = 0; line < text.size();) {
    size_t end = text.find('\n', line);
    if (end == std::string::npos) end = text.size();
    size_t field = line;
    for (int skip = 0; skip < 4 && field < end; ++skip) {
      field = text.find(' ', field);
      if (field == std::string::npos || field >= end) break;
      ++field;
    }
    const size_t stop = std::min(text.find(' ', field), end);
    std::string point;
    for (size_t i = field; i < stop; ++i) {
      if (text[i] == '\\' && i + 3 < stop) {
        point += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                   (text[i + 3] - '0'));
        i += 3;
      } else {
        point += text[i];
      }
    }
    if (point == folder || point.rfind(folder + "/", 0) == 0) found.push_back(point);
    line = end + 1;
  }
  return found;
}

inline int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
  if (type == FTW_DP) {
    ::rmdir(path);
  } else {
    ::unlink(path);
  }
  return 0;
}

// Removes the test's folder: what is mounted below it first (the deepest
// first, detached, never through a link), then its files without going
// into another file system or following a link. Only a folder of /tmp.
inline void RemoveFolder(const char* folder) {
  const std::string path = folder;
  if (path.rfind("/tmp/", 0) != 0 || path.find("/..") != std::string::npos ||
      path.find('/', 5) != std::string::npos) {
    return;
  }
  // A mount may be stacked on another: a round takes the top ones away.
  for (int round = 0; round < 8; ++round) {
    std::vector<std::string> mounts = MountsBelow(path);
    if (mounts.empty()) break;
    std::sort(mounts.begin(), mounts.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& point : mounts) ::umount2(point.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW);
  }
  ::nftw(folder, RemoveOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Ends the holder of `lockFile`, and whoever took the lock after it (asked
// first when `ask`, else killed at once), and removes `folder` (when given).
inline void EndServiceAndFolder(const char* lockFile, const char* folder, bool ask) {
  for (int round = 0; round < 4; ++round) {
    const pid_t holder = LockHolder(lockFile);
    if (holder <= 0) break;
    EndHolder(holder, lockFile, ask);
  }
  if (folder && *folder) RemoveFolder(folder);
}

// Waits until `done` is readable (the test is over) or the process of
// `test` (a pidfd) has ended, then ends the test's service and removes its
// folder: a test that is over has its service asked to end first, and is
// told (the close of `finished`) once both have gone; one that has gone
// has its service killed at once. What the test's process starts or makes
// there after the test (a thread of it that still calls the engine) goes
// too once the process has ended.
[[noreturn]] inline void Watch(int done, int test, int finished, const char* lockFile,
                               const char* folder) {
  pollfd watched[2] = {{done, POLLIN, 0}, {test, POLLIN, 0}};
  while (::poll(watched, 2, -1) < 0 && errno == EINTR) {
  }
  const bool testGone = (watched[1].revents & POLLIN) != 0;
  EndServiceAndFolder(lockFile, folder, !testGone);
  ::close(finished);
  if (!testGone) {
    pollfd end{test, POLLIN, 0};
    while (::poll(&end, 1, -1) < 0 && errno == EINTR) {
    }
    EndServiceAndFolder(lockFile, folder, false);
  }
  ::_exit(0);
}

}  // namespace guard

// The guard's part of a test program started as a guard: it never returns.
inline const bool gRunsAsServiceGuard = [] {
  if (const char* lockFile = std::getenv("ZEPLO_TEST_GUARD_LOCK")) {
    guard::Watch(0, 1, 2, lockFile, std::getenv("ZEPLO_TEST_GUARD_FOLDER"));
  }
  return false;
}();

class ServiceGuard {
 public:
  // Guards the service whose lock is `lockFile`, and the folder `folder`
  // (none when empty), for this process's test.
  explicit ServiceGuard(const std::string& lockFile, const std::string& folder = "") {
    const std::vector<std::string> command = {"/proc/self/exe"};
    const std::vector<char*> argv = ExecArgs(command);
    const ExecEnv env({"ZEPLO_TEST_GUARD_LOCK=" + lockFile, "ZEPLO_TEST_GUARD_FOLDER=" + folder});
    int ends[2], finished[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    if (::pipe2(finished, O_CLOEXEC) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return;
    }
    const int test = static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0));
    const pid_t first = test >= 0 ? ::fork() : -1;
    if (first == 0) {
      // Out of the test's session and process tree.
      ::setsid();
      if (::fork() != 0) ::_exit(0);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      // Nothing of the test's but the two it watches and the pipe whose
      // end tells that the guard is done: not the test's output, whose
      // reader waits for every writer to end.
      if (::chdir("/") != 0 || ::dup2(ends[0], 0) != 0 || ::dup2(test, 1) != 1 ||
          ::dup2(finished[1], 2) != 2) {
        ::_exit(1);
      }
      ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      ::execve(argv[0], argv.data(), env.get());
      ::_exit(127);
    }
    ::close(ends[0]);
    ::close(finished[1]);
    if (test >= 0) ::close(test);
    if (first > 0) {
      while (::waitpid(first, nullptr, 0) < 0 && errno == EINTR) {
      }
      done_ = ends[1];
      finished_ = finished[0];
    } else {
      ::close(ends[1]);
      ::close(finished[0]);
    }
  }
  // The test is over: the guard ends the service and removes the folder,
  // and is waited for (within its own bounds, a few minutes at most).
  ~ServiceGuard() {
    if (done_ >= 0) ::close(done_);
    if (finished_ < 0) return;
    pollfd end{finished_, POLLIN, 0};
    char byte;
    while ((::poll(&end, 1, 300000) < 0 && errno == EINTR) ||
           (end.revents && ::read(finished_, &byte, 1) > 0)) {
    }
    ::close(finished_);
  }
  ServiceGuard(const ServiceGuard&) = delete;
  ServiceGuard& operator=(const ServiceGuard&) = delete;

 private:
  int done_ = -1;
  int finished_ = -1;
};

}  // namespace testsupport
