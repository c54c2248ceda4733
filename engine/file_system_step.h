// Steps that may wait on a file system the engine does not control: a path
// walk, stat, open or sync of a user's file or folder, an unmount, a call
// into a disk's FUSE driver. A FUSE daemon that stops answering keeps such a
// step waiting in the kernel for as long as it likes, so each one runs on a
// thread of its own: its caller waits for it within a bound, and one that
// does not answer in time is abandoned (it ends in the background once the
// file system answers, and what it found is dropped). No engine lock is held
// around a step; what it found is checked again under the lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace engine {

class FileSystemStep {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `step` on a thread of its own. A user whose steps that were
  // abandoned still wait (their file system still does not answer) has at
  // most kAbandonedStepsPerUser of them: beyond that a step of the user's
  // fails at once (EngineError 1117). `who` is the user whose file system
  // the step reaches (the current caller's by default).
  explicit FileSystemStep(std::function<void()> step);
  FileSystemStep(std::function<void()> step, uid_t who);

  // Waits at most `bound` for the step to end; true when it did.
  bool WaitFor(Clock::duration bound);
  // Waits for the step to end while `giveUp` (asked every quarter of a
  // second) says false; true when it ended.
  bool WaitUnless(const std::function<bool()>& giveUp);
  // Throws what the step threw, once it ended.
  void RethrowFailure() const;
  // The caller stops waiting: counted against the step's user until it ends.
  void Abandon();

  static constexpr int kAbandonedStepsPerUser = 16;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// How long a step on a user's file system is waited for: the stall bound of
// a stuck driver (30 s; a private engine takes ZEPLO_STALL_SECONDS).
FileSystemStep::Clock::duration UserFileSystemBound();

// Runs `step` as a FileSystemStep (on the file system of user `who`, the
// current caller by default) and waits at most `bound`: its result (or what
// it threw, thrown here), or nothing when it did not answer in time.
template <typename T>
std::optional<T> RunWithBound(FileSystemStep::Clock::duration bound, std::function<T()> step,
                              std::optional<uid_t> who = std::nullopt) {
  auto result = std::make_shared<std::optional<T>>();
  auto run = [result, step = std::move(step)] { result->emplace(step()); };
  FileSystemStep running = who ? FileSystemStep(run, *who) : FileSystemStep(run);
  if (!running.WaitFor(bound)) {
    running.Abandon();
    return std::nullopt;
  }
  running.RethrowFailure();
  return std::move(*result);
}

// Throws EngineError 1117 for the step `what` (a user's file or folder)
// that did not answer within the bound, with a line in the log.
[[noreturn]] void FailUnanswered(const std::string& what);

// A step on a user's file system within UserFileSystemBound: its result,
// or EngineError 1117 when `what` did not answer. `who` as at RunWithBound:
// a step the service makes for itself (an automatic save) counts against
// the user whose folder it reaches.
template <typename T>
T RunOnUserFileSystem(const std::string& what, std::function<T()> step,
                      std::optional<uid_t> who = std::nullopt) {
  std::optional<T> done = RunWithBound<T>(UserFileSystemBound(), std::move(step), who);
  if (!done) FailUnanswered(what);
  return std::move(*done);
}

}  // namespace engine
