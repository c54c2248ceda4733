// The process-level harness of the voladm and Tandrel tests: a fresh engine root per
// test, the real programs run as separate processes, and a transcript of
// every command (its line, standard output, standard error marked "2> ",
// exit status) compared with a golden file.
//
// Golden files may hold two placeholders: "@DIR@" stands for the test's
// folder (image paths the engine prints are absolute), "@N@" for a number the
// machine decides (digits and points: the memory a file system's tools
// wrote, the pages a file takes on the folder that holds the RAM disks). VOLADM_UPDATE_GOLDEN=1
// writes the transcripts instead of comparing them.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/ascii.h"
#include "tests/support/service_guard.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace voladmtest {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Runs `argv` (argv[0] a path) in folder `cwd` with this process's
// environment; standard output and error go through files in `scratch`.
inline Outcome Exec(const std::vector<std::string>& argv, const std::string& cwd,
                    const std::string& scratch) {
  Outcome o;
  const std::string outPath = scratch + "/stdout";
  const std::string errPath = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    o.err = "cannot start " + argv[0];
    return o;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  o.out = ReadFile(outPath);
  o.err = ReadFile(errPath);
  return o;
}

// A command line as the transcript shows it: words with blanks, quotes or
// nothing in them are quoted.
inline std::string ShowCommand(const std::string& program, const std::vector<std::string>& args) {
  std::string line = "$ " + program;
  for (const auto& a : args) {
    line += ' ';
    if (a.empty() || a.find_first_of(" \t'\"\\") != std::string::npos) {
      line += '\'';
      for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
      line += '\'';
    } else {
      line += a;
    }
  }
  return line + "\n";
}

// Lines of `text`, each with `prefix`; a last line without line break is
// marked.
inline std::string ShowLines(const std::string& text, const std::string& prefix) {
  std::string shown;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      shown += prefix + text.substr(at) + "\n[no line break at end]\n";
      break;
    }
    shown += prefix + text.substr(at, end - at + 1);
    at = end + 1;
  }
  return shown;
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// `actual` matches `golden` where every "@N@" of the golden text stands for
// one or more digits and points.
inline bool MatchesGolden(const std::string& golden, const std::string& actual) {
  size_t g = 0;
  size_t a = 0;
  while (g < golden.size()) {
    if (golden.compare(g, 3, "@N@") == 0) {
      const size_t start = a;
      while (a < actual.size() && (base::IsAsciiDigit(actual[a]) || actual[a] == '.')) ++a;
      if (a == start) return false;
      g += 3;
      continue;
    }
    if (a >= actual.size() || golden[g] != actual[a]) return false;
    ++g;
    ++a;
  }
  return a == actual.size();
}

// The first line where the two texts part, for the failure message.
inline std::string FirstDifference(const std::string& golden, const std::string& actual) {
  std::istringstream g(golden);
  std::istringstream a(actual);
  std::string gl;
  std::string al;
  for (int line = 1;; ++line) {
    const bool hasG = static_cast<bool>(std::getline(g, gl));
    const bool hasA = static_cast<bool>(std::getline(a, al));
    if (!hasG && !hasA) return "(no line differs)";
    if (!hasG || !hasA || !MatchesGolden(gl, al)) {
      return "line " + std::to_string(line) + ":\n  expected: " + (hasG ? gl : "(end)") +
             "\n  actual:   " + (hasA ? al : "(end)");
    }
  }
}

class VoladmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/voladm-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The engine service of the folder, and the folder, end with the test.
    guard_ = std::make_unique<testsupport::ServiceGuard>(dir_ + "/.engine/root/service.lock", dir_);
    scratch_ = dir_ + "/.capture";
    ASSERT_EQ(::mkdir(scratch_.c_str(), 0700), 0);
    ::setenv("ZEPLO_ROOT", (dir_ + "/.engine/root").c_str(), 1);
    ::setenv("ZEPLO_RAM_DIR", (dir_ + "/.engine/ram").c_str(), 1);
    ::setenv("ZEPLO_DRIVES", (dir_ + "/.engine/drives").c_str(), 1);
    ::unsetenv("ZEPLO_TOOL_PATH");
    ::unsetenv("VOLADM_FAKE_CLOCK_LOG");
    // The images are written to the machine's disk, which other tests at
    // once may keep busy with gigabytes to write: a sync there may take
    // longer than the stall bound, which is no fault of what a transcript
    // shows.
    ::setenv("ZEPLO_STALL_SECONDS", "120", 1);
    // Whoever runs the tests acts as administrator; file systems stay
    // unmounted so that no test depends on FUSE.
    ASSERT_EQ(Zeploctl({"admin", "on"}), 0);
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
    usage_ = ReadFile(std::string(VOLADM_GOLDEN_DIR) + "/usage.txt");
    ASSERT_FALSE(usage_.empty()) << "golden usage text missing";
  }

  void TearDown() override {
    Zeploctl({"reset"});
    guard_.reset();
    testsupport::RemoveTree(dir_);
  }

  const std::string& dir() const { return dir_; }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  const std::string& usage() const { return usage_; }

  int Zeploctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv = {ZEPLOCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const Outcome o = Exec(argv, dir_.empty() ? "/" : dir_, scratch_);
    if (output) *output = o.out;
    return o.status;
  }

  Outcome Voladm(const std::vector<std::string>& args, const char* program = VOLADM_PATH) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return Exec(argv, dir_, scratch_);
  }

  // Runs voladm (or its virtual-clock twin) in the test's folder and adds
  // the command and its results to the transcript.
  Outcome Step(const std::vector<std::string>& args, const char* program = VOLADM_PATH) {
    const Outcome o = Voladm(args, program);
    transcript_ += ShowCommand("voladm", args);
    transcript_ += ShowLines(o.out, "");
    std::string err = o.err;
    // The usage text is checked whole where it is the answer; elsewhere one
    // line stands for it.
    ReplaceAll(err, usage_, "<usage>\n");
    transcript_ += ShowLines(err, "2> ");
    transcript_ += "[exit " + std::to_string(o.status) + "]\n";
    return o;
  }

  // Steers the engine with zeploctl, shown in the transcript with "%".
  void Ctl(const std::vector<std::string>& args) {
    ASSERT_EQ(Zeploctl(args), 0);
    transcript_ += ShowCommand("zeploctl", args).replace(0, 1, "%");
  }

  void Note(const std::string& text) { transcript_ += "# " + text + "\n"; }

  void ExpectTranscript(const std::string& name) {
    std::string actual = transcript_;
    ReplaceAll(actual, dir_, "@DIR@");
    const std::string path = std::string(VOLADM_GOLDEN_DIR) + "/" + name + ".txt";
    const char* update = std::getenv("VOLADM_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
      WriteFile(path, actual);
      return;
    }
    const std::string golden = ReadFile(path);
    ASSERT_FALSE(golden.empty()) << "no golden file " << path;
    if (MatchesGolden(golden, actual)) return;
    // The service's last failures say why a call failed where it should not.
    std::string status;
    Zeploctl({"status"}, &status);
    ADD_FAILURE() << name << " differs from " << path << " at " << FirstDifference(golden, actual)
                  << "\n--- actual transcript ---\n"
                  << actual << "--- zeploctl status ---\n"
                  << status;
  }

 private:
  std::string dir_;
  std::unique_ptr<testsupport::ServiceGuard> guard_;
  std::string scratch_;
  std::string usage_;
  std::string transcript_;
};

}  // namespace voladmtest
