// The door: the process that holds the service's public socket. It is
// root's (each user's front is forked from it and takes that user's rights)
// but holds nothing of the service's: the listener, its link to the service
// and, for a moment, the connections it takes. It reads nothing a user
// sends; it takes each connection, reads whose it is (its person,
// person.h), and hands it at once to that person's front, which it starts
// with a link the service makes for it. A connection its front does not
// take now (the user stopped it) waits here, never closed: past a bound,
// they are refused at once, here only where a connection's queue holds
// nothing, else by a process in that user's rights, handed over a socket
// whose other end that process alone holds, which takes it only once the
// door has closed its own copy (front_link.h, HandOver): the release is
// that process's. The door tells the service each second that it takes
// connections (a silent one is replaced). At its end (the service's), it
// refuses new connections, takes those still pending on the listener
// (whose close would drop them with whatever they carry) and hands every
// one on before it ends, so that it never drops the last reference of
// what a user sent.
#pragma once

#include <cstddef>
#include <optional>

#include "engine/service/connection_bounds.h"
#include "engine/service/front.h"

namespace engine::service {

// What the door starts for persons (person.h: a user, with every id it
// maps), each process in its person's rights and counted against that
// user by the kernel, bounded in all so that however many persons act
// together the service's tasks stay below what root's own calls need
// (unit.h). One front a person, for all of its ids: one set of that
// person's bounds, in one place, and no more fronts for a person with
// more ids. Fronts are counted at the tasks they may hold (their main
// thread and their threads); a new person's front is a full one while
// full ones leave the tasks kept for small ones, else a small one, so
// that persons who hold many connections, or many persons with one idle
// connection each, never refuse a person who holds little: past what
// kFullFronts full fronts and kSmallFronts small ones hold, a person's
// connections are refused as the service being busy with other users'
// calls until a front ends (ten seconds after its last connection). At
// most 4 processes refuse one person's connections, 16 for all persons.
constexpr size_t FrontTasks(const FrontShare& share) {
  return 1 + share.threads;
}
constexpr size_t kFullFrontTasks = FrontTasks(kFullFront);
constexpr size_t kSmallFrontTasks = FrontTasks(kSmallFront);
constexpr size_t kFullFronts = 16;
constexpr size_t kSmallFronts = 128;
constexpr size_t kFrontsTasks = kFullFronts * kFullFrontTasks + kSmallFronts * kSmallFrontTasks;
constexpr size_t kMaxRefusers = 4;
constexpr size_t kMaxRefusersInAll = 16;
static_assert(kMaxRefusersInAll >= kMaxRefusers);
// A small front's person holds few connections: the service keeps room
// for such persons too.
static_assert(kSmallFront.connections <= kLightConnections);
static_assert(kFullFront.connections == kMaxConnectionsPerPerson);

// The front a new person gets while the fronts hold `held` tasks: a full
// one, a small one, or none.
std::optional<FrontShare> FrontShareFor(size_t held);

// Runs the door on `listener` (listening) and `link` (the service's).
// Returns the exit status once the service has gone.
int RunFrontDoor(int listener, int link);

}  // namespace engine::service
