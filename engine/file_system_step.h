// Steps that may wait on a file system the engine does not control: a path
// walk, stat, open or sync of a user's file or folder, an unmount, a call
// into a disk's FUSE driver. A FUSE daemon that stops answering keeps such a
// step waiting in the kernel for as long as it likes, so each one runs on a
// thread of its own: its caller waits for it within a bound, and one that
// does not answer in time is abandoned (it ends in the background once the
// file system answers, and what it found is dropped). No engine lock is held
// around a step; what it found is checked again under the lock.
//
// Abandoned steps are counted against the place they wait on: the file
// system (its device) of a user's file or folder, never the caller, so that
// one file system that does not answer refuses steps on itself alone. The
// engine's own drivers are watched by their driver's stall instead, and
// their steps are never counted.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace engine {

// Where a step waits: what its abandoned steps are counted against, and
// what a refusal names.
struct StepPlace {
  std::string key;   // "" for a step that is never counted
  std::string name;  // "the folder /home/ann/images", as the words name it

  // A step into a disk driver of the engine's own, which its driver's
  // stall watches (an unmount, a flush, a trim).
  static StepPlace OwnDriver(const std::string& name);
  // The file system of device `device` (a stat's st_dev).
  static StepPlace OnDevice(uint64_t device, const std::string& name);
  // The file systems of user `user`, where nothing better is known.
  static StepPlace OfUser(uid_t user, const std::string& name);
};

class FileSystemStep {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts `step` on a thread of its own. A place where steps that were
  // abandoned still wait (its file system still does not answer) has at
  // most kAbandonedStepsPerPlace of them: beyond that a step there fails
  // at once (EngineError 1117, naming the place), as it does when no
  // thread can be started for it.
  FileSystemStep(std::function<void()> step, StepPlace place);

  // Waits at most `bound` for the step to end; true when it did.
  bool WaitFor(Clock::duration bound);
  // Waits for the step to end as long as it moves: false once a whole
  // `bound` passed in which it made no progress (NoteStepProgress).
  bool WaitWhileMoving(Clock::duration bound);
  // Waits for the step to end while `giveUp` (asked every quarter of a
  // second) says false; true when it ended.
  bool WaitUnless(const std::function<bool()>& giveUp);
  // Throws what the step threw, once it ended.
  void RethrowFailure() const;
  // The caller stops waiting: counted against the step's place until it
  // ends. False when the step had already claimed its landing
  // (ClaimStepLanding): what it then writes may still land.
  bool Abandon();

  static constexpr int kAbandonedStepsPerPlace = 16;

  // What the step's thread shares with its caller.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// Called by the work of a step as it moves on (`bytes` read or written on
// `fd`), so that a wait that watches it (WaitWhileMoving) goes on; in a
// worker it is told to the service, whose wait has a floor of bytes (of
// the user's files: ReportProgress). Elsewhere it does nothing.
void NoteStepProgress(uint64_t bytes = 0, int fd = -1);
// Called by the work of a step for what it passes without writing it (a
// sparse copy's zeros, which its target keeps as holes): it moves as fast
// as memory is read, which counts as the floor of progress does.
void NoteStepPasses();
// Whether the work is to say what it will move in all (bytes read or
// written on the files NoteStepProgress counts): true in a worker whose
// service asked it to (a save at the service's stop, judged by what it has
// left by its own count), where NoteStepExpects then tells it. Work that
// needs to read anything to know its total reads it only when this is true.
bool StepCountsItsTotal();
// Called by such work: it will move `bytes` more than it has so far.
void NoteStepExpects(uint64_t bytes);
// Called by the work of a step before it asks `fd`'s file system anything
// (a read, a write): in a worker that follows the file systems it touches
// (FollowFileSystems), the service hears of each change of file system, so
// that it names the one that holds the work. Elsewhere it does nothing.
void NoteStepTouches(int fd);

// Asked by a step before it makes its work count (the rename that
// publishes a file): false when its caller has abandoned it, which must then
// make nothing count; once it said true, an abandonment no longer stops it.
// In a worker the service is asked; elsewhere it is always true.
bool ClaimStepLanding();

// How long a step on a user's file system is waited for: the stall bound of
// a stuck driver (30 s; a private engine takes ZEPLO_STALL_SECONDS).
FileSystemStep::Clock::duration UserFileSystemBound();

// Runs `step` as a FileSystemStep at `place` and waits at most `bound`: its
// result (or what it threw, thrown here), or nothing when it did not answer
// in time.
template <typename T>
std::optional<T> RunWithBound(FileSystemStep::Clock::duration bound, std::function<T()> step,
                              StepPlace place) {
  auto result = std::make_shared<std::optional<T>>();
  auto run = [result, step = std::move(step)] { result->emplace(step()); };
  FileSystemStep running(run, std::move(place));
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
// or EngineError 1117 when `what` did not answer.
template <typename T>
T RunOnUserFileSystem(const std::string& what, std::function<T()> step, StepPlace place) {
  std::optional<T> done = RunWithBound<T>(UserFileSystemBound(), std::move(step), std::move(place));
  if (!done) FailUnanswered(what);
  return std::move(*done);
}

}  // namespace engine
