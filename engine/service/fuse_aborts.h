// Freeing a user's process that waits in a release no signal ends: a file
// of a FUSE mount whose daemon has stopped, with pages to write or a
// request taken and never answered, holds the thread that drops its last
// reference in D, and a kill only marks it. An administrator frees it by
// aborting that FUSE connection through the kernel's control file system
// (fusectl, "abort" of the connection): every request waiting there then
// ends with an error. The door does the same for a process of its own in a
// user's rights, and only for connections that are that person's alone:
// every process that holds a descriptor of the connection's device is the
// user's, or lives in a user namespace the user made (a FUSE driver of
// root's, such as the engine's own, or another user's, is never aborted).
// It reads /proc only, and asks no file system of a user's anything. It
// aborts only the connection it looked at: through the abort file opened
// before that look, never through the connection's number again (the
// kernel hands a freed number to the next mount).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace engine::service {

// Aborts the FUSE connections of user `uid`'s own (as above) that have
// requests waiting. `tell` gets a line for the log for each connection
// aborted, and one when this kernel does not say whose a connection is
// (it names the connection of a FUSE device's descriptor in
// /proc/<pid>/fdinfo as "fuse_connection"): then nothing is aborted.
void AbortOwnFuseConnections(uid_t uid, const std::function<void(const std::string&)>& tell);

}  // namespace engine::service
