// The call that work on a thread of its own does for (a FileSystemStep that
// owns all it uses: an abandoned one outlives the call).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/context.h"
#include "engine/file_system_step.h"
#include "engine/sys_util.h"

namespace engine {

// The call a step works for (who asks, where a test pauses it), carried to
// the step on a descriptor of the step's own: an abandoned step may outlive
// the call.
struct StepCaller {
  Caller caller;
  Fd socket;

  // The current call's; null outside a call.
  static std::shared_ptr<StepCaller> Current();
  // Makes `asked` the current call on the step's thread while `scope` lives.
  static void Go(const std::shared_ptr<StepCaller>& asked, std::optional<CallerScope>& scope);
};

}  // namespace engine
