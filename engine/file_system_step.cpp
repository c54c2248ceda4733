#include "engine/file_system_step.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/mounts.h"

namespace engine {

namespace {

// How often a wait that may give up asks whether it does.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

// The abandoned steps that still wait, per user.
struct AbandonedSteps {
  std::mutex mutex;
  std::map<uid_t, int> waiting;
};

AbandonedSteps& Abandoned() {
  static AbandonedSteps steps;
  return steps;
}

}  // namespace

struct FileSystemStep::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  bool abandoned = false;
  uid_t who = 0;
  std::exception_ptr failure;
};

FileSystemStep::FileSystemStep(std::function<void()> step)
    : FileSystemStep(std::move(step), CallerIdentity().uid) {}

FileSystemStep::FileSystemStep(std::function<void()> step, uid_t who)
    : shared_(std::make_shared<Shared>()) {
  shared_->who = who;
  {
    AbandonedSteps& abandoned = Abandoned();
    std::lock_guard<std::mutex> lock(abandoned.mutex);
    if (abandoned.waiting[who] >= kAbandonedStepsPerUser) {
      Fail(1117, "the file systems of user " + std::to_string(who) + " answer none of " +
                     std::to_string(kAbandonedStepsPerUser) + " steps still waiting on them");
    }
  }
  const auto run = [shared = shared_, step = std::move(step)] {
    std::exception_ptr failure;
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    bool wasAbandoned = false;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->failure = failure;
      shared->done = true;
      wasAbandoned = shared->abandoned;
    }
    shared->ended.notify_all();
    if (wasAbandoned) {
      AbandonedSteps& abandoned = Abandoned();
      std::lock_guard<std::mutex> lock(abandoned.mutex);
      if (--abandoned.waiting[shared->who] <= 0) abandoned.waiting.erase(shared->who);
    }
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // Without a thread of its own the step is made here, unbounded.
    run();
  }
}

bool FileSystemStep::WaitFor(Clock::duration bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->ended.wait_for(lock, bound, [this] { return shared_->done; });
}

bool FileSystemStep::WaitUnless(const std::function<bool()>& giveUp) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  for (;;) {
    if (shared_->ended.wait_for(lock, kLookEvery, [this] { return shared_->done; })) return true;
    lock.unlock();
    const bool stop = giveUp();
    lock.lock();
    if (stop) return shared_->done;
  }
}

void FileSystemStep::RethrowFailure() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->done && shared_->failure) std::rethrow_exception(shared_->failure);
}

void FileSystemStep::Abandon() {
  // Counted before the step can see itself abandoned, so that its end
  // always finds the count it takes back.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->done || shared_->abandoned) return;
  shared_->abandoned = true;
  AbandonedSteps& abandoned = Abandoned();
  std::lock_guard<std::mutex> counting(abandoned.mutex);
  ++abandoned.waiting[shared_->who];
}

FileSystemStep::Clock::duration UserFileSystemBound() {
  return std::chrono::seconds(StuckDriverBounds().stallSeconds);
}

void FailUnanswered(const std::string& what) {
  const std::string why =
      what + " did not answer within " +
      std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(UserFileSystemBound()).count()) +
      " s: its file system does not answer";
  LogFailure(why);
  Fail(1117, why);
}

}  // namespace engine
