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
// holds before the door closes its own copy: the release is that
// process's. The door tells the service each second that it takes
// connections (a silent one is replaced). At its end (the service's), it
// refuses new connections, takes those still pending on the listener
// (whose close would drop them with whatever they carry) and hands every
// one on before it ends, so that it never drops the last reference of
// what a user sent.
#pragma once

namespace engine::service {

// Runs the door on `listener` (listening) and `link` (the service's).
// Returns the exit status once the service has gone.
int RunFrontDoor(int listener, int link);

}  // namespace engine::service
