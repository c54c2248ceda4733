// The service's side of each exported call: checks its arguments, applies
// the engine's access rule for the calling user and leaves the work to the
// volume operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/protocol.h"

namespace engine::service {

struct Reply {
  uint32_t error = 0;  // the Win32 code of a failure; 0 = success
  wire::Values results;
};

// Runs a request (not Subscribe) for the current thread's caller. Every
// failure becomes the reply's code; nothing throws.
Reply HandleRequest(wire::Op op, wire::Values& args);

// The Control request runs zeploctl's verbs, which steer the server that
// dispatches the requests, so they are handed in from above: the service
// sets their handler (RunControl) at its start, before it serves. Without
// one a Control request fails.
using ControlHandler = std::function<wire::Values(const std::vector<std::string>& args)>;
void SetControlHandler(ControlHandler handler);

}  // namespace engine::service
