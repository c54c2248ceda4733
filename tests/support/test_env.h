// Test helpers for a private world: running a program (within a bound),
// removing a temporary
// folder, setting an environment variable for a while.
#pragma once

#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The argument vector execv takes, pointing into argv. Build it before
// fork: in a process with threads, the child of fork may not allocate (a
// lock another thread held at the fork stays taken in the child for ever, as
// the sanitizers' allocator shows by hanging).
inline std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  return args;
}

// The environment execve takes: the current one with each of Overrides
// ("NAME=value") set over it. Built before fork, like ExecArgs.
class ExecEnv {
 public:
  explicit ExecEnv(const std::vector<std::string>& overrides) {
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const auto sameName = [text](std::string_view o) {
        const size_t end = o.find('=');
        return end != std::string_view::npos && text.substr(0, end + 1) == o.substr(0, end + 1);
      };
      if (std::none_of(overrides.begin(), overrides.end(), sameName)) entries_.emplace_back(text);
    }
    entries_.insert(entries_.end(), overrides.begin(), overrides.end());
    for (std::string& e : entries_) pointers_.push_back(e.data());
    pointers_.push_back(nullptr);
  }
  char* const* get() const { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

// Runs a program with its arguments and the current environment; returns
// its exit status and (optionally) what it wrote to standard output.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  std::vector<char*> args = ExecArgs(argv);
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program with its output thrown away and gives it `boundMs` to
// end: its exit status, or -2 (the process killed) when it was still
// running then.
inline int RunProgramWithin(const std::vector<std::string>& argv, int boundMs) {
  std::vector<char*> args = ExecArgs(argv);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  pollfd p{pidfd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, boundMs) > 0;
  ::close(pidfd);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return !ended ? -2 : WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// Removes `dir` and everything below it, without going into a file system
// still mounted there.
inline void RemoveTree(const std::string& dir) {
  ::nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

// Sets an environment variable (unsets it for no value) for the lifetime of
// the object.
class TScopedEnv {
 public:
  TScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  TScopedEnv(const TScopedEnv&) = delete;
  TScopedEnv& operator=(const TScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace testsupport
