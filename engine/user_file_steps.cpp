#include "engine/user_file_steps.h"

#include <fcntl.h>

#include <optional>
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
