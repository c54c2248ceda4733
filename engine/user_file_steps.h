// The request's side of work on a user's file: the work runs as a
// FileSystemStep that owns all it uses (an abandoned one outlives the call).
#pragma once

#include <functional>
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

// Runs `work` as a FileSystemStep at `place`, with the current caller (who
// asks, where a test pauses it) carried to it, and waits for it as long as
// it moves (NoteStepProgress), within UserFileSystemBound for each stretch
// without progress: what it threw, thrown here; once it moves no more it is
// abandoned (EngineError ZEPLO_ERROR_SEM_TIMEOUT naming `what`, with a line
// in the log).
// `work` must own what it uses: it may end long after this call.
void RunWhileMoving(const std::string& what, std::function<void()> work, StepPlace place);

}  // namespace engine
