/*
 * Copies the current call's caller for a step on another thread, then installs that copy there as
 * the current one.
 */
#include "engine/user_file_steps.h"

#include <fcntl.h>

#include <optional>

#include "engine/context.h"

namespace engine {

std::shared_ptr<StepCaller> StepCaller::Current() {
  const Caller* caller = CurrentCaller();
  if (!caller) return nullptr;
  auto asked = std::make_shared<StepCaller>();
  asked->caller = *caller;
  if (caller->socket >= 0) asked->socket = Fd(::fcntl(caller->socket, F_DUPFD_CLOEXEC, 0));
  // The copy must use the duplicate, which this object owns.
  asked->caller.socket = asked->socket.get();
  return asked;
}

void StepCaller::Go(const std::shared_ptr<StepCaller>& asked, std::optional<CallerScope>& scope) {
  if (asked) scope.emplace(asked->caller);
}

}  // namespace engine
