// Steps on a file system that may not answer: what ended is handed back (or
// what it threw), what did not is abandoned, and a user whose abandoned
// steps still wait gets no more threads. A step here waits on a pipe that
// the test writes to, as a stopped FUSE daemon would answer at last.
#include "engine/file_system_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/errors.h"
#include "engine/fd.h"

namespace {

using engine::FileSystemStep;

// A pipe whose read end a step blocks on until the test writes.
struct Gate {
  Gate() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = engine::Fd(fds[0]);
      write = engine::Fd(fds[1]);
    }
  }
  // Lets `count` waiting steps go on.
  void Open(int count) {
    for (int i = 0; i < count; ++i) {
      [[maybe_unused]] ssize_t n = ::write(write.get(), "!", 1);
    }
  }
  engine::Fd read, write;
};

TEST(FileSystemSteps, AStepThatEndsInTimeHandsBackItsResultOrWhatItThrew) {
  const std::optional<int> done =
      engine::RunWithBound<int>(std::chrono::seconds(30), [] { return 42; });
  EXPECT_EQ(done, 42);
  try {
    engine::RunOnUserFileSystem<int>(
        "the folder /x", []() -> int { engine::Fail(3, "the folder of /x/y does not exist"); });
    FAIL() << "the step's failure is thrown";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 3u);
  }
}

TEST(FileSystemSteps, AStepThatDoesNotAnswerIsAbandonedAndAUsersAbandonedStepsAreBounded) {
  constexpr uid_t kUser = 4242;
  const auto gate = std::make_shared<Gate>();
  const auto waitAtGate = [gate] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(gate->read.get(), &byte, 1);
  };
  for (int i = 0; i < FileSystemStep::kAbandonedStepsPerUser; ++i) {
    FileSystemStep step(waitAtGate, kUser);
    EXPECT_FALSE(step.WaitFor(std::chrono::milliseconds(0)));
    step.Abandon();
  }
  try {
    FileSystemStep one(waitAtGate, kUser);
    FAIL() << "a user's steps beyond the bound start no thread";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 1117u);
  }
  // Another user's step is not held up by them.
  FileSystemStep other([] {}, kUser + 1);
  EXPECT_TRUE(other.WaitFor(std::chrono::seconds(30)));
  // Once their file system answers, the abandoned steps end.
  gate->Open(FileSystemStep::kAbandonedStepsPerUser);
}

}  // namespace
