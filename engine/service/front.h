// A person's front: the process, in that person's rights and not dumpable,
// that holds the person's connections to the service, those of every id
// it maps (person.h). It takes each from the door (front_door.h), asks the
// service over its link for a socket pair of the service's making, and
// relays: a request is read whole here (its framing, its bounds, its
// descriptors, of which only those that name a file (O_PATH) go on), what
// the service answers goes back as it comes. Whatever a connection hands
// over that is not taken is dropped, refused or closed here, so that the
// kernel's release of it, which may wait as long as the file's owner
// likes, waits in this process alone: it stops only this person's calls.
// The person may stop or end this process; the service serves on, and the
// door starts another front when this one has gone.
#pragma once

#include <cstddef>

namespace engine::service {

// What one front may hold: the connections of its person that the service
// serves at a time, and its threads in all: one for each of those, and the
// rest for those that refuse a connection over that bound or release what
// a connection left, which may wait as long as its person likes. Past them
// the front refuses each further connection at once and keeps it until a
// thread may release it (1,024 at most; beyond them it takes no more from
// the door, which keeps 64 and refuses the rest). A front that holds no
// connection for ten seconds ends. A small front is what a person gets
// while a full one would take what is kept for persons who hold little
// (front_door.h): what it refuses, it refuses as the engine being busy
// with other users' connections. It grows to a full one when the door says
// so (once other users' fronts leave room for it), in place: it keeps the
// connections it serves, and one person's bounds stay in one process.
struct FrontShare {
  size_t connections = 0;
  size_t threads = 0;
  bool small = false;
};
constexpr size_t kFrontThreads = 96;
constexpr FrontShare kFullFront{64, kFrontThreads, false};
constexpr FrontShare kSmallFront{4, 8, true};

// Runs the front with its `link` to the service and its `handoff` from the
// door, in the rights it has taken already, holding at most `share`; the
// first `staleGrows` words to grow in its queue were said to a front before
// it, which ended before it took them, and are not its own. Returns once
// the service has gone (its link ended), or the door has and no connection
// is left.
void RunFront(int link, int handoff, const FrontShare& share, size_t staleGrows);

}  // namespace engine::service
