// The door: the process that holds the service's public socket. It is
// root's (each user's front is forked from it and takes that user's rights)
// but holds nothing of the service's: the listener, its link to the service
// and the connections it takes. It reads nothing a user sends; it takes
// each connection, reads whose it is (its person, person.h), and hands it
// at once to that person's front, which it starts with a link the service
// makes for it. A
// connection its front does not take now (the user stopped it) waits here,
// never closed: past a bound, they are refused at once, here only where a
// connection's queue holds no descriptor, else by a process in that user's
// rights (front_link.h, HandOverQueue). The door tells the service each
// second that it takes connections (a silent one is replaced).
//
// No process that serves more than one user (the door, the service) ever
// holds the last reference of a connection or of anything it carries, and
// nothing a user may signal ever holds the other reference while the door
// lets go of its own: the kernel releases a file in the thread that drops
// its last reference, and a user's file may take as long as its owner likes
// to release (a TCP socket lingering with unsent data, a file of the
// user's own FUSE mount with dirty pages and its daemon stopped). So the
// door hands a connection over only into a queue it holds both ends of,
// and closes a queue only once it is empty; whatever waits in a release
// waits in a process of that user's, which the door ends (and, where it
// waits in that person's own FUSE mount, frees by aborting that
// connection) within a bound. What it starts ends with it. At its end (the
// service's) it refuses new connections, takes those still pending on the
// listener (whose close would drop them with whatever they carry), hands
// every one on, and ends once every queue has been emptied by a process of
// its user's, within 8 seconds where those processes can be ended or freed;
// a queue that cannot be emptied by then it keeps, never released, and
// stays until it is empty.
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

// What the door keeps for one user, whatever that user's processes do: a
// few connections in flight to its front; 64 parked, as descriptors of
// the door's, while its front takes none (beyond them all are refused at
// once); and one queue to each of its at most 4 refusing processes, two
// descriptors each. Connections closed at once (those that carry no
// descriptor) cost the door nothing. What waits in a refusal queue while
// its receiver is held (killed, and not yet ended or freed) is not the
// door's descriptors: each such connection holds a descriptor of its user's
// in flight, and the kernel lets a user hold no more in flight than its
// limit of open files.
constexpr size_t kMaxParked = 64;

// Runs the door on `listener` (listening) and `link` (the service's).
// Returns the exit status once the service has gone.
int RunFrontDoor(int listener, int link);

}  // namespace engine::service
