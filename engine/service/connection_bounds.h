// How many connections the service serves at a time, and how they are
// shared: what the server enforces and what the unit's cap on tasks is
// worked out from.
#pragma once

#include <cstddef>

namespace engine::service {

// Each on a thread of its own; of those, the last ones are root's alone:
// other users' connections, however many users they are, never shut root's
// programs out.
constexpr size_t kMaxConnections = 512;
constexpr size_t kReservedForRoot = 32;
// One person's (person.h) at most, other than root's.
constexpr size_t kMaxConnectionsPerPerson = 64;
// What all persons but root share, the last part of it (a third) kept for
// persons who hold fewer than kLightConnections: however many connections a
// few persons hold, a person who holds little is not refused for them. The
// same share of the descriptors other users' connections may hold.
constexpr size_t kLightConnections = 4;
constexpr size_t KeptForLightPersons(size_t room) {
  return room / 3;
}

// The service's waits on a client's connection, kept by the server and by
// each person's front alike: a request's whole after its first byte, and a
// reply or event the client does not take.
constexpr int kRestOfMessageMs = 10000;
constexpr int kSendSeconds = 10;

}  // namespace engine::service
