#include "engine/service/person.h"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "engine/fd.h"
#include "system/atomic_file.h"

namespace engine::service {

namespace {

// Linux 6.5 on: a pidfd of the connection's maker, whatever its number
// names since.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
// Linux 6.11 on: the user namespace of a pidfd's process.
constexpr unsigned long kPidfdUserNamespace = _IO(0xFF, 9);
// The kernel nests user namespaces 32 deep at most.
constexpr int kMaxNesting = 33;

bool Runs(int pidfd) {
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0;
}

// A pidfd of `socket`'s maker, `pid` when it made it: where the kernel
// cannot give the maker's own, the process of that number now, which the
// looks below check against.
Fd MakerOf(int socket, pid_t pid) {
  int fd = -1;
  socklen_t length = sizeof fd;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERPIDFD, &fd, &length) == 0) return Fd(fd);
  if (errno != ENOPROTOOPT) return Fd();
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// The user namespace of the process of `pidfd`, `pid` by number; invalid
// once it has gone.
Fd UserNamespaceOf(int pidfd, pid_t pid) {
  Fd ns(::ioctl(pidfd, kPidfdUserNamespace, 0));
  if (ns.valid()) return ns;
  // Earlier kernels: the process of that number's, which is the pidfd's
  // own only while that process still runs after the open.
  ns = Fd(::open(("/proc/" + std::to_string(pid) + "/ns/user").c_str(), O_RDONLY | O_CLOEXEC));
  return ns.valid() && Runs(pidfd) ? std::move(ns) : Fd();
}

// This process's own user namespace, which never changes.
const struct stat* OwnNamespace() {
  static struct stat own {};
  static const bool known = ::stat("/proc/self/ns/user", &own) == 0;
  return known ? &own : nullptr;
}

// The person of a process of `uid` in user namespace `ns`: the owner of
// the outermost namespace that a user other than root owns on the way up
// to this process's own, else `uid`.
std::optional<uid_t> PersonIn(Fd ns, uid_t uid) {
  const struct stat* own = OwnNamespace();
  if (!own) return uid;
  std::optional<uid_t> outermost;
  for (int depth = 0;; ++depth) {
    struct stat st {};
    if (depth == kMaxNesting || ::fstat(ns.get(), &st) != 0) return std::nullopt;
    if (st.st_dev == own->st_dev && st.st_ino == own->st_ino) break;
    uid_t owner = 0;
    if (::ioctl(ns.get(), NS_GET_OWNER_UID, &owner) != 0) return std::nullopt;
    Fd parent(::ioctl(ns.get(), NS_GET_PARENT));
    // Not below this process's own namespace (above it, or beside it):
    // its ids are what this process sees of them.
    if (!parent.valid()) return uid;
    // Root's own namespaces make users, not root.
    if (owner != 0) outermost = owner;
    ns = std::move(parent);
  }
  return outermost.value_or(uid);
}

// True when `status` (of /proc/<pid>/status) gives `uid` as the real or the
// effective id.
bool RunsAs(const std::string& status, uid_t uid) {
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long real = std::strtoul(status.c_str() + line + 5, &end, 10);
  const unsigned long effective = std::strtoul(end, nullptr, 10);
  return real == uid || effective == uid;
}

}  // namespace

std::optional<uid_t> PersonOfPeer(int socket, const ucred& cred) {
  // Root is root wherever it runs.
  if (cred.uid == 0) return 0;
  const Fd maker = MakerOf(socket, cred.pid);
  if (!maker.valid()) return std::nullopt;
  Fd ns = UserNamespaceOf(maker.get(), cred.pid);
  if (!ns.valid()) return std::nullopt;
  return PersonIn(std::move(ns), cred.uid);
}

std::optional<uid_t> PersonOfProcess(pid_t pid, uid_t uid) {
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return std::nullopt;
  const std::optional<std::string> status =
      sys::ReadWholeFile("/proc/" + std::to_string(pid) + "/status");
  Fd ns = UserNamespaceOf(process.get(), pid);
  // What was read is the pidfd's process's while it still runs.
  if (!status || !ns.valid() || !Runs(process.get()) || !RunsAs(*status, uid)) {
    return std::nullopt;
  }
  if (uid == 0) return 0;
  return PersonIn(std::move(ns), uid);
}

}  // namespace engine::service
