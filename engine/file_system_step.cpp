/*
 * Runs work that may block in the kernel on a detached thread, so that its caller can stop waiting
 * for it. The thread holds its own reference to the shared record, and the FileSystemStep may go
 * while the work still waits. The waits, Abandon and the thread's end meet under the record's
 * mutex; where the count's mutex is needed too, it is taken second. The progress and landing
 * functions find their step through a thread-local pointer, and turn to the worker's service on a
 * thread that runs no step but is a worker.
 */
#include "engine/file_system_step.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/worker_channel.h"

namespace engine {

// The abandoned steps that still wait, per place. Each step holds the
// count it goes back to: one that ends while the process exits (its static
// objects destroyed already) still finds it.
struct AbandonedSteps {
  std::mutex mutex;
  std::map<std::string, int> waiting;
};

namespace {

// How often a wait that may give up asks whether it does.
constexpr auto kLookEvery = std::chrono::milliseconds(250);

std::shared_ptr<AbandonedSteps> Abandoned() {
  static const auto steps = std::make_shared<AbandonedSteps>();
  return steps;
}

std::string DeviceKey(uint64_t device) {
  return "device " + std::to_string(device);
}

}  // namespace

struct FileSystemStep::Shared {
  std::mutex mutex;
  std::condition_variable ended;
  // Set together with failure under the mutex, so whoever sees done also sees what the step threw.
  bool done = false;
  bool abandoned = false;
  // Set once the step has claimed its landing and not taken back, so Abandon returns false from
  // then on, even after the step ended.
  bool landing = false;
  StepPlace place;
  std::shared_ptr<AbandonedSteps> abandonedSteps = Abandoned();
  std::exception_ptr failure;
  // Counts calls, not bytes. Atomic because the step raises it without taking the mutex.
  std::atomic<uint64_t> progress{0};
};

namespace {

// The step the current thread runs, if any.
thread_local FileSystemStep::Shared* tCurrentStep = nullptr;

}  // namespace

StepPlace StepPlace::OwnDriver(const std::string& name) {
  return StepPlace{"", name};
}

StepPlace StepPlace::OnDevice(uint64_t device, const std::string& name) {
  return StepPlace{DeviceKey(device), name};
}

StepPlace StepPlace::OfUser(uid_t user, const std::string& name) {
  return StepPlace{"user " + std::to_string(user), name};
}

FileSystemStep::FileSystemStep(std::function<void()> step, StepPlace place)
    : shared_(std::make_shared<Shared>()) {
  shared_->place = std::move(place);
  if (!shared_->place.key.empty()) {
    AbandonedSteps& abandoned = *shared_->abandonedSteps;
    std::lock_guard<std::mutex> lock(abandoned.mutex);
    const auto it = abandoned.waiting.find(shared_->place.key);
    // The refusal comes before any thread is made: with 16 abandoned steps waiting at a place, the
    // next one there fails here.
    if (it != abandoned.waiting.end() && it->second >= kAbandonedStepsPerPlace) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           shared_->place.name + " does not answer: " + std::to_string(it->second) +
               " steps on its file system still wait, and no more are made there");
    }
  }
  const auto run = [shared = shared_, step = std::move(step)] {
    Shared* outer = tCurrentStep;
    tCurrentStep = shared.get();
    std::exception_ptr failure;
    try {
      step();
    } catch (...) {
      // An exception that left the thread's function would end the whole process, so it is kept
      // for RethrowFailure.
      failure = std::current_exception();
    }
    tCurrentStep = outer;
    bool wasAbandoned = false;
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->failure = failure;
      shared->done = true;
      // Read under the lock that sets done: either Abandon finds the step done and counts nothing,
      // or this finds it abandoned and takes the count back below.
      wasAbandoned = shared->abandoned;
    }
    shared->ended.notify_all();
    if (wasAbandoned && !shared->place.key.empty()) {
      AbandonedSteps& abandoned = *shared->abandonedSteps;
      std::lock_guard<std::mutex> lock(abandoned.mutex);
      // A place whose count falls to zero is erased, so the map holds only places where something
      // still waits.
      if (--abandoned.waiting[shared->place.key] <= 0) {
        abandoned.waiting.erase(shared->place.key);
      }
    }
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // Never made here, unbounded: the call that needs it fails, saying
    // that the machine gave no thread.
    Fail(ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
         "no thread could be started for a step on " + shared_->place.name);
  }
}

bool FileSystemStep::WaitFor(Clock::duration bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->ended.wait_for(lock, bound, [this] { return shared_->done; });
}

bool FileSystemStep::WaitWhileMoving(Clock::duration bound) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  uint64_t seen = shared_->progress.load();
  for (;;) {
    if (shared_->ended.wait_for(lock, bound, [this] { return shared_->done; })) return true;
    // Progress is compared once per bound. With a bound of 30 s, a step that moves at second 1 and
    // then stops passes the look at 30 and fails the one at 60.
    const uint64_t now = shared_->progress.load();
    if (now == seen) return false;
    seen = now;
  }
}

bool FileSystemStep::WaitUnless(const std::function<bool()>& giveUp) {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  for (;;) {
    if (shared_->ended.wait_for(lock, kLookEvery, [this] { return shared_->done; })) return true;
    // giveUp runs without the lock, so the step can record its end meanwhile, however long giveUp
    // takes.
    lock.unlock();
    const bool stop = giveUp();
    lock.lock();
    // The step may have ended while giveUp ran; that still counts as ended.
    if (stop) return shared_->done;
  }
}

void FileSystemStep::RethrowFailure() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  if (shared_->done && shared_->failure) std::rethrow_exception(shared_->failure);
}

bool FileSystemStep::Abandon() {
  // Counted before the step can see itself abandoned, so that its end
  // always finds the count it takes back.
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // A step that ended or was abandoned before is not counted again, so each count is taken back
  // exactly once.
  if (shared_->done || shared_->abandoned) return !shared_->landing;
  shared_->abandoned = true;
  if (!shared_->place.key.empty()) {
    AbandonedSteps& abandoned = *shared_->abandonedSteps;
    std::lock_guard<std::mutex> counting(abandoned.mutex);
    ++abandoned.waiting[shared_->place.key];
  }
  return !shared_->landing;
}

void NoteStepProgress(uint64_t bytes, int fd) {
  // A step's own record comes first: its caller in this process watches it, and the service hears
  // nothing from here.
  if (tCurrentStep) {
    ++tCurrentStep->progress;
  } else if (InWorker()) {
    ReportProgress(bytes, fd);
  }
}

void NoteStepPasses() {
  if (tCurrentStep) {
    ++tCurrentStep->progress;
  } else if (InWorker()) {
    ReportAlive();
  }
}

bool StepCountsItsTotal() {
  return !tCurrentStep && TellsProgressTotal();
}

void NoteStepExpects(uint64_t bytes) {
  if (StepCountsItsTotal()) ExpectProgress(bytes);
}

void NoteStepTouches(int fd) {
  if (!tCurrentStep && InWorker()) NoteFileSystemTouched(fd);
}

bool ClaimStepLanding() {
  if (!tCurrentStep) return InWorker() ? ClaimLandingFromService() : true;
  FileSystemStep::Shared& shared = *tCurrentStep;
  // The same mutex as Abandon's decides which comes first: an abandonment makes the claim fail,
  // and a claim makes the later abandonment return false.
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (shared.abandoned) return false;
  shared.landing = true;
  return true;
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
  Fail(ZEPLO_ERROR_SEM_TIMEOUT, why);
}

}  // namespace engine
