// Steps on a file system that may not answer: what ended is handed back (or
// what it threw), what did not is abandoned, and a file system whose
// abandoned steps still wait gets no more threads, while others do. A step here waits on a pipe
// that the test writes to, as a stopped FUSE daemon would answer at last.
#include "engine/file_system_step.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <poll.h>
#include <sys/eventfd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/errors.h"
#include "engine/fd.h"

namespace {

using engine::FileSystemStep;
using engine::StepPlace;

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
  const std::optional<int> done = engine::RunWithBound<int>(
      std::chrono::seconds(30), [] { return 42; }, StepPlace::OnDevice(1, "the folder /x"));
  EXPECT_EQ(done, 42);
  try {
    engine::RunOnUserFileSystem<int>(
        "the folder /x", []() -> int { engine::Fail(3, "the folder of /x/y does not exist"); },
        StepPlace::OnDevice(1, "the folder /x"));
    FAIL() << "the step's failure is thrown";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 3u);
  }
}

TEST(FileSystemSteps, AbandonedStepsAreBoundedPerFileSystemAndStopNoOtherOne) {
  const auto gate = std::make_shared<Gate>();
  const auto waitAtGate = [gate] {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(gate->read.get(), &byte, 1);
  };
  const StepPlace stalled = StepPlace::OnDevice(4242, "the folder /home/ann/stalled");
  for (int i = 0; i < FileSystemStep::kAbandonedStepsPerPlace; ++i) {
    FileSystemStep step(waitAtGate, stalled);
    EXPECT_FALSE(step.WaitFor(std::chrono::milliseconds(0)));
    EXPECT_TRUE(step.Abandon()) << "it had not begun to land";
  }
  try {
    FileSystemStep one(waitAtGate, stalled);
    FAIL() << "steps on that file system beyond the bound start no thread";
  } catch (const engine::EngineError& e) {
    EXPECT_EQ(e.code(), 121u);
    EXPECT_NE(std::string(e.what()).find("the folder /home/ann/stalled does not answer"),
              std::string::npos)
        << e.what();
  }
  // Another file system, a step of the same user's elsewhere (whoever
  // asks: root's as much as anybody's), and the engine's own drivers are
  // not held up by them.
  for (const StepPlace& place :
       {StepPlace::OnDevice(4243, "the folder /home/ann/other"),
        StepPlace::OfUser(0, "the folder /root"), StepPlace::OwnDriver("R:")}) {
    FileSystemStep other([] {}, place);
    EXPECT_TRUE(other.WaitFor(std::chrono::seconds(30))) << place.name;
  }
  // Once their file system answers, the abandoned steps end.
  gate->Open(FileSystemStep::kAbandonedStepsPerPlace);
}

// A step abandoned before it lands is told so, and makes nothing count; one
// that claimed its landing first is let land, and its caller hears so.
TEST(FileSystemSteps, AnAbandonedStepNeverLandsLater) {
  for (const bool claimFirst : {false, true}) {
    const auto gate = std::make_shared<Gate>();
    const auto claimed = std::make_shared<Gate>();
    const auto landed = std::make_shared<std::atomic<int>>(-1);
    FileSystemStep step(
        [gate, claimed, landed, claimFirst] {
          char byte;
          if (claimFirst) {
            landed->store(engine::ClaimStepLanding() ? 1 : 0);
            claimed->Open(1);
          }
          [[maybe_unused]] ssize_t n = ::read(gate->read.get(), &byte, 1);
          if (!claimFirst) landed->store(engine::ClaimStepLanding() ? 1 : 0);
        },
        StepPlace::OnDevice(4244, "the folder /home/ann/slow"));
    if (claimFirst) {
      char byte;
      [[maybe_unused]] ssize_t n = ::read(claimed->read.get(), &byte, 1);
    }
    EXPECT_EQ(step.Abandon(), !claimFirst);
    gate->Open(1);
    ASSERT_TRUE(step.WaitFor(std::chrono::seconds(30)));
    EXPECT_EQ(landed->load(), claimFirst ? 1 : 0) << claimFirst;
  }
  EXPECT_TRUE(engine::ClaimStepLanding()) << "outside a step, always";
}

// A process that exits while a step it abandoned still waits: the step's
// file system answers only once the process's static objects are gone, and
// the step ends then (as a service's stop finds a save whose folder held
// its writes). It ends without reaching anything the process freed.
TEST(FileSystemSteps, AnAbandonedStepThatEndsAsItsProcessExitsReachesNothingFreed) {
  // A process of its own that runs this test alone: the handler below is
  // registered before anything of the steps, so it runs after their static
  // objects are destroyed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static Gate* gate = new Gate;
        // Told by the step's thread as it ends: after the step, its thread's
        // own objects go last.
        static const int threadEnded = ::eventfd(0, EFD_CLOEXEC);
        std::atexit([] {
          gate->Open(1);
          pollfd p{threadEnded, POLLIN, 0};
          ::poll(&p, 1, 30000);
        });
        engine::FileSystemStep step(
            [] {
              struct TellEnd {
                ~TellEnd() {
                  const uint64_t one = 1;
                  [[maybe_unused]] ssize_t n = ::write(threadEnded, &one, sizeof one);
                }
              };
              thread_local TellEnd tell;
              (void)&tell;
              char byte;
              [[maybe_unused]] ssize_t n = ::read(gate->read.get(), &byte, 1);
            },
            StepPlace::OnDevice(4245, "the folder /home/ann/held"));
        step.Abandon();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
