// The door: the process that holds the service's public socket. It is
// root's (each user's front is forked from it and takes that user's rights)
// but holds nothing of the service's: the listener, its link to the service
// and, for a moment, the connections it takes. It reads nothing a user
// sends; it takes each connection, reads whose it is, and hands it at once
// to that user's front, which it starts with a link the service makes for
// it. A connection its front does not take now (the user stopped it) waits
// here, never closed: past a bound, they are refused at once, here only
// where a connection's queue holds nothing, else by a process in that
// user's rights, handed over a socket whose other end that process alone
// holds, which takes it only once the door has closed its own copy
// (front_link.h, HandOver): the release is that process's. The door tells
// the service each second that it takes connections (a silent one is
// replaced). At its end (the service's), it refuses new connections, takes
// those still pending on the listener (whose close would drop them with
// whatever they carry) and hands every one on before it ends, so that it
// never drops the last reference of what a user sent.
#pragma once

#include <cstddef>

namespace engine::service {

// What the door starts for users, each process in its user's rights and
// counted against that user by the kernel, bounded in all so that however
// many users act together the service's tasks stay below what root's own
// calls need (unit.h): at most 16 fronts at a time (users beyond them are
// refused as "too many connections" until a front ends, ten seconds after
// its last connection), and at most 4 processes refusing one user's
// connections, 16 for all users.
constexpr size_t kMaxFronts = 16;
constexpr size_t kMaxRefusers = 4;
constexpr size_t kMaxRefusersInAll = 16;
static_assert(kMaxRefusersInAll >= kMaxRefusers);

// Runs the door on `listener` (listening) and `link` (the service's).
// Returns the exit status once the service has gone.
int RunFrontDoor(int listener, int link);

}  // namespace engine::service
