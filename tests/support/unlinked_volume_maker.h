// Another program that makes a RAM disk and leaves it without a letter until
// told to link it (zeplo_test_helper's create-then-link): the volume that
// another program or user makes between its create and its link, while the
// test looks at the engine. Run as this process's user, or through runuser
// as another. The program is killed when the maker goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace testsupport {

class TUnlinkedVolumeMaker {
 public:
  // `argv` runs the helper: "create-then-link", the letter and the size last.
  explicit TUnlinkedVolumeMaker(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    const std::vector<char*> args = ExecArgs(argv);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
  }
  ~TUnlinkedVolumeMaker() {
    if (toChild_ >= 0) ::close(toChild_);
    if (fromChild_ >= 0) ::close(fromChild_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TUnlinkedVolumeMaker(const TUnlinkedVolumeMaker&) = delete;
  TUnlinkedVolumeMaker& operator=(const TUnlinkedVolumeMaker&) = delete;

  // The handle of the volume it made, once made; 0 when it failed (its
  // words are in Said()).
  uint64_t Made() {
    const std::string line = ReadLine();
    return line.rfind("made ", 0) == 0 ? std::strtoull(line.c_str() + 5, nullptr, 10) : 0;
  }
  // Lets it link the volume: true when the link succeeded.
  bool Link() {
    if (::write(toChild_, "\n", 1) != 1) return false;
    const std::string line = ReadLine();
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return false;
    pid_ = -1;
    return line.rfind("handle ", 0) == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  const std::string& Said() const { return said_; }

 private:
  // The program answers each step or ends, so the read ends.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(fromChild_, &c, 1) == 1 && c != '\n') line += c;
    said_ += line + "\n";
    return line;
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  std::string said_;
};

}  // namespace testsupport
