// The service's side of each exported call: checks its arguments, applies
// the engine's access rule for the calling user and leaves the work to the
// volume operations.
#pragma once

#include <cstdint>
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

}  // namespace engine::service
