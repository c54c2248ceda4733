// How many connections the service serves at a time: what the server
// enforces and what the unit's cap on tasks is worked out from.
#pragma once

#include <cstddef>

namespace engine::service {

// Each on a thread of its own; of those, the last ones are root's alone:
// other users' connections, however many users they are, never shut root's
// programs out.
constexpr size_t kMaxConnections = 512;
constexpr size_t kReservedForRoot = 32;

}  // namespace engine::service
