#include "engine/service/fuse_aborts.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/nsfs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "engine/fd.h"
#include "engine/fuse_control.h"

namespace engine::service {

namespace {

// How deep user namespaces may nest (the kernel's own bound).
constexpr int kMaxNamespaceDepth = 32;

std::string ReadAt(int folder, const char* name) {
  std::string text;
  const Fd fd(::openat(folder, name, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buffer[4096];
  for (ssize_t n; text.size() < (64 << 10) && (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool IsNumber(const char* name) {
  if (!*name) return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The processes that hold a descriptor of each FUSE connection's device;
// `named` whether the kernel named the connection of any such descriptor,
// `devices` whether any descriptor's link names the device at all. A
// descriptor's link names its file without asking its file system
// anything; only those that may be a device are read further.
struct Holders {
  std::map<unsigned long, std::set<pid_t>> of;
  bool named = false;
  bool devices = false;
};

Holders DeviceHolders() {
  Holders holders;
  DIR* processes = ::opendir("/proc");
  if (!processes) return holders;
  while (const dirent* process = ::readdir(processes)) {
    if (!IsNumber(process->d_name)) continue;
    const std::string base = std::string("/proc/") + process->d_name;
    const Fd infos(::open((base + "/fdinfo").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int links = ::open((base + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* fds = links >= 0 ? ::fdopendir(links) : nullptr;
    if (!fds) {
      if (links >= 0) ::close(links);
      continue;
    }
    while (const dirent* fd = ::readdir(fds)) {
      if (!IsNumber(fd->d_name)) continue;
      char target[64];
      const ssize_t n = ::readlinkat(links, fd->d_name, target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      if (std::strncmp(target, "socket:", 7) == 0 || std::strncmp(target, "pipe:", 5) == 0 ||
          std::strncmp(target, "anon_inode:", 11) == 0) {
        continue;
      }
      holders.devices = holders.devices || std::strcmp(target, "/dev/fuse") == 0;
      const std::string info = ReadAt(infos.get(), fd->d_name);
      const size_t line = info.find("\nfuse_connection:");
      if (line == std::string::npos) continue;
      holders.named = true;
      holders.of[std::strtoul(info.c_str() + line + 17, nullptr, 10)].insert(
          static_cast<pid_t>(std::atoi(process->d_name)));
    }
    ::closedir(fds);
  }
  ::closedir(processes);
  return holders;
}

// A connection that had requests waiting when the door listed them: its
// folder in the control file system and its abort file, both opened then.
// The folder's descriptor reaches that connection's files alone, and the
// abort file aborts that connection alone: once the connection is gone
// (its file system's last reference dropped), the kernel cuts its files
// from it, and they act on nothing, though its number may name another
// connection by then.
struct Listed {
  Fd folder;
  Fd abort;
};

// The connections of the control folder `control` with requests waiting,
// by number. `tell` hears of one that cannot be opened.
std::map<unsigned long, Listed> Waiting(int control,
                                        const std::function<void(const std::string&)>& tell) {
  std::map<unsigned long, Listed> waiting;
  // (A mount's own descriptor only names its root.)
  const int listed = ::openat(control, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* connections = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (!connections) {
    if (listed >= 0) ::close(listed);
    return waiting;
  }
  while (const dirent* connection = ::readdir(connections)) {
    if (!IsNumber(connection->d_name)) continue;
    Listed opened{Fd(::openat(control, connection->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
                  Fd()};
    if (!opened.folder.valid() || std::atol(ReadAt(opened.folder.get(), "waiting").c_str()) <= 0) {
      continue;
    }
    opened.abort = Fd(::openat(opened.folder.get(), "abort", O_WRONLY | O_CLOEXEC));
    if (!opened.abort.valid()) {
      tell(std::string("FUSE connection ") + connection->d_name +
           " cannot be aborted: its abort file cannot be opened (" + std::strerror(errno) + ")");
      continue;
    }
    waiting.emplace(std::strtoul(connection->d_name, nullptr, 10), std::move(opened));
  }
  ::closedir(connections);
  return waiting;
}

// How many requests wait on the connection `listed` opened; -1 once it is
// gone: its abort file unlinked, or its folder emptied or cut from it (as
// kernels before that did), so that its "waiting" reads nothing.
long WaitingOn(const Listed& listed) {
  struct stat st {};
  if (::fstat(listed.abort.get(), &st) != 0 || st.st_nlink == 0) return -1;
  const std::string count = ReadAt(listed.folder.get(), "waiting");
  return count.empty() ? -1 : std::atol(count.c_str());
}

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Whether process `pid` is user `uid`'s: all its user ids are, or it runs
// in a user namespace that user made (whatever ids it maps).
bool IsPersons(pid_t pid, uid_t uid) {
  const std::string base = "/proc/" + std::to_string(pid);
  const Fd folder(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return false;
  const std::string status = ReadAt(folder.get(), "status");
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  const char* at = status.c_str() + line + 5;
  bool all = true;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    const unsigned long id = std::strtoul(at, &end, 10);
    if (end == at) return false;
    all = all && id == uid;
    at = end;
  }
  if (all) return true;
  const Fd mine(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
  Fd space(::openat(folder.get(), "ns/user", O_RDONLY | O_CLOEXEC));
  if (!mine.valid() || !space.valid() || SameFile(mine.get(), space.get())) return false;
  for (int depth = 0; depth < kMaxNamespaceDepth; ++depth) {
    Fd parent(::ioctl(space.get(), NS_GET_PARENT));
    if (!parent.valid()) return false;
    if (SameFile(parent.get(), mine.get())) {
      uid_t owner = 0;
      return ::ioctl(space.get(), NS_GET_OWNER_UID, &owner) == 0 && owner == uid;
    }
    space = std::move(parent);
  }
  return false;
}

}  // namespace

void AbortOwnFuseConnections(uid_t uid, const std::function<void(const std::string&)>& tell) {
  const Fd control = FuseControlFolder();
  if (!control.valid()) {
    tell("no FUSE connection of user " + std::to_string(uid) +
         " can be aborted: the kernel's FUSE control file system cannot be mounted (" +
         std::strerror(errno) + ")");
    return;
  }
  // The door acts only on what it checked. A connection's number is its
  // device number, which the kernel hands out again as soon as it is freed,
  // and the look at who holds each connection takes as long as the
  // processes' tables of descriptors make it: a user may free its own
  // connection meanwhile, and another's new mount take its number. So a
  // connection is aborted only through the abort file opened with its
  // folder before that look, which acts on nothing once the connection has
  // gone; and it is aborted only while it is still there after the look, so
  // that the number the holders were found under was its own throughout.
  const auto abort = [&](unsigned long number, const Listed& listed, const std::string& why) {
    const std::string name = std::to_string(number);
    if (WaitingOn(listed) < 0) {
      tell("FUSE connection " + name + " ended while the door looked at who serves it: " +
           "nothing is aborted (its number may be another connection's by now)");
    } else if (::write(listed.abort.get(), "1", 1) != 1) {
      tell("FUSE connection " + name + " could not be aborted: " + std::strerror(errno));
    } else {
      tell("aborted FUSE connection " + name +
           ", where a process the door started in the rights "
           "of user " +
           std::to_string(uid) + " waited: " + why);
    }
  };
  const std::map<unsigned long, Listed> waiting = Waiting(control.get(), tell);
  if (waiting.empty()) return;
  const Holders holders = DeviceHolders();
  if (!holders.named && holders.devices) {
    tell("no FUSE connection of user " + std::to_string(uid) +
         " is aborted: this kernel does not tell whose a FUSE connection is (no "
         "\"fuse_connection\" in /proc/<pid>/fdinfo of its device)");
    return;
  }
  std::vector<unsigned long> unserved;
  for (const auto& [number, listed] : waiting) {
    const auto it = holders.of.find(number);
    if (it == holders.of.end()) {
      unserved.push_back(number);
      continue;
    }
    bool own = true;
    for (const pid_t pid : it->second) own = own && IsPersons(pid, uid);
    if (own) abort(number, listed, "every process that serves it is that user's");
  }
  // A connection no process serves any more (its last daemon ended while a
  // release of its own mount held its end back, so that the device's last
  // close, which would abort it, never came) is aborted as that close would
  // have; unless it is served again a moment later (a device's descriptor
  // on its way between two processes is in neither).
  if (unserved.empty()) return;
  ::sleep(1);
  const Holders again = DeviceHolders();
  for (const unsigned long number : unserved) {
    const Listed& listed = waiting.at(number);
    if (WaitingOn(listed) > 0 && !again.of.count(number)) {
      abort(number, listed, "no process serves it any more");
    }
  }
}

}  // namespace engine::service
