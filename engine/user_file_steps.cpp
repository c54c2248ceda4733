#include "engine/user_file_steps.h"

#include <fcntl.h>

#include <optional>
#include <thread>
#include <utility>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"

namespace engine {

std::shared_ptr<StepCaller> StepCaller::Current() {
  const Caller* caller = CurrentCaller();
  if (!caller) return nullptr;
  auto asked = std::make_shared<StepCaller>();
  asked->caller = *caller;
  if (caller->socket >= 0) asked->socket = Fd(::fcntl(caller->socket, F_DUPFD_CLOEXEC, 0));
  asked->caller.socket = asked->socket.get();
  return asked;
}

void StepCaller::Go(const std::shared_ptr<StepCaller>& asked, std::optional<CallerScope>& scope) {
  if (asked) scope.emplace(asked->caller);
}

std::shared_ptr<Fd> ClosedOnStep(Fd fd, StepPlace place) {
  auto owned = std::make_unique<Fd>(std::move(fd));
  return std::shared_ptr<Fd>(owned.release(), [place = std::move(place)](Fd* kept) {
    const std::unique_ptr<Fd> gone(kept);
    auto closing = std::make_shared<Fd>(std::move(*kept));
    if (!closing->valid()) return;
    try {
      FileSystemStep([closing] { *closing = Fd(); }, place).Abandon();
    } catch (const EngineError&) {
      // Its file system refuses more steps (too many wait there already):
      // the close is made on a thread of its own all the same, for kept it
      // would wait in whoever let it go next.
      std::thread([closing] { *closing = Fd(); }).detach();
    }
  });
}

void RunWhileMoving(const std::string& what, std::function<void()> work, StepPlace place) {
  FileSystemStep step(
      [work = std::move(work), asked = StepCaller::Current()] {
        std::optional<CallerScope> scope;
        StepCaller::Go(asked, scope);
        work();
      },
      std::move(place));
  if (!step.WaitWhileMoving(UserFileSystemBound())) {
    step.Abandon();
    if (!step.WaitFor(FileSystemStep::Clock::duration::zero())) FailUnanswered(what);
  }
  step.RethrowFailure();
}

}  // namespace engine
