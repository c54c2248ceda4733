// Whom the service's bounds count a connection against: its person. One
// person is one user however many ids it maps: a user namespace's
// processes count as the user who owns it (the owner of the outermost one
// below the service's own, however deep they nest), so that an ordinary
// user with ids set aside for it (/etc/subuid, as rootless containers use)
// is still one user, and any other process counts as its own user. A
// namespace that root made (a container's) is root's way of making users:
// its ids count each as a user of its own, never as root, and a namespace
// one of them made below it as that user. The person is an accounting key
// alone: a call's rights stay those of its caller's own id.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace engine::service {

// The person of the process that made connection `socket`, whose
// credentials are `cred`: nothing when that can no longer be told (the
// process has gone; a connection whose maker has gone is nobody's call).
std::optional<uid_t> PersonOfPeer(int socket, const ucred& cred);

// The person of process `pid`, while it runs with `uid` as its real or
// effective id; nothing when it has gone or runs with neither.
std::optional<uid_t> PersonOfProcess(pid_t pid, uid_t uid);

}  // namespace engine::service
