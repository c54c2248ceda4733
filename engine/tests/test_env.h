// A fresh engine for one test: its own root, RAM folder, drives folder and
// machine registry folder in a temporary folder, removed (with every volume
// unmounted) afterwards.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf.h"

namespace zeplotest {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// Runs a program with arguments and the current environment; returns its
// exit status and (optionally) its standard output.
inline int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int Zeploctl(const std::vector<std::string>& args, std::string* output = nullptr) {
  std::vector<std::string> argv = {ZEPLOCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, output);
}

// A field of a packed record read by value: gtest binds its arguments to
// references, which a packed field cannot be bound to.
template <typename T>
T Packed(T value) {
  return value;
}

inline std::u16string U16(const std::string& s) { return base::Utf8ToUtf16Lossy(s); }

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zeplo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    ::setenv("ZEPLO_RAM_DIR", (dir_ + "/ram").c_str(), 1);
    ::setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    // The machine registry hive (the engine's statistics) stays in the test's
    // folder; the engine only writes there once the folder exists.
    ::setenv("QUORLYN_SYSTEM_CONFIG_DIR", (dir_ + "/config").c_str(), 1);
    ::unsetenv("ZEPLO_TOOL_PATH");
  }

  void TearDown() override {
    // Unmounts whatever the test left, FUSE mounts included.
    Zeploctl({"reset"});
    ::nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
  }

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

}  // namespace zeplotest
