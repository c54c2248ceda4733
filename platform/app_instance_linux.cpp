#include "platform/app_instance_linux.h"

#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/ascii.h"
#include "base/utf.h"
#include "system/folders.h"

namespace platform {

namespace {

// How long a sender may take to connect and write, and a server to read
// one message: the time a later instance waits for the first one.
constexpr int kTransferTimeoutMs = 5000;
constexpr size_t kReceiveBufferSize = 65536;

bool IsPlainWord(std::string_view text, bool allowPunctuation) {
  if (text.empty()) return false;
  for (char c : text) {
    if (base::IsAsciiAlphaNumeric(c)) continue;
    if (allowPunctuation && (c == '_' || c == '-' || c == '.') && text != "." && text != "..")
      continue;
    return false;
  }
  return true;
}

// A folder this user owns, that is no symbolic link and that nobody else may
// enter: the only kind of place the channel may live.
bool IsPrivateFolder(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string UserNameForFolder() {
  const uid_t uid = ::geteuid();
  struct passwd pwd;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &pwd, buffer.data(), buffer.size(), &found) == 0 && found &&
      IsPlainWord(found->pw_name, true)) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The record of the folder made in place of a taken one: in the user's own
// configuration folder, one per machine (a home folder may be shared between
// machines, their temporary folders are not). Opened for reading and writing,
// created when `create`; -1 when it is missing or not safely the user's.
int OpenFallbackRecord(bool create) {
  const std::string config = sys::GetXdgConfigHome();
  if (config.empty()) return -1;
  const std::string dir = config + "/quorlyn";
  if (create && !sys::ForceDirectories(dir, 0700)) return -1;
  std::string name = "app-instance-folder";
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0 && IsPlainWord(host, true))
    name += std::string("-") + host;

  const uid_t uid = ::geteuid();
  struct stat st;
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int fd = -1;
  if (dirFd >= 0 && ::fstat(dirFd, &st) == 0 && st.st_uid == uid && (st.st_mode & 022) == 0)
    fd = ::openat(dirFd, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0),
                  0600);
  CloseFd(dirFd);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid))
    CloseFd(fd);
  return fd;
}

// The private folder that stands in for `taken`: the one the record names
// when it is still a private folder of this user made for `taken`, else
// (when `create`) a new one, `taken` followed by "-" and six random
// characters, that the record names from now on. The record stays locked
// meanwhile, so starts at the same moment agree on one folder. Empty when
// none can be had.
std::string RecordedFallbackFolder(const std::string& taken, bool create) {
  int record = OpenFallbackRecord(create);
  if (record < 0) return {};
  std::string folder;
  if (::flock(record, create ? LOCK_EX : LOCK_SH) == 0) {
    char text[PATH_MAX] = {};
    const ssize_t n = ::pread(record, text, sizeof text - 1, 0);
    const std::string recorded(text, n > 0 ? static_cast<size_t>(n) : 0);
    const std::string prefix = taken + "-";
    const size_t end = recorded.find('\n');
    if (end == prefix.size() + 6 && recorded.starts_with(prefix) &&
        IsPlainWord(std::string_view(recorded).substr(prefix.size(), 6), false) &&
        IsPrivateFolder(recorded.substr(0, end))) {
      folder = recorded.substr(0, end);
    } else if (create) {
      std::string made = prefix + "XXXXXX";
      // mkdtemp's characters are letters and digits, as the check above
      // expects of a recorded name.
      if (::mkdtemp(made.data()) && IsPrivateFolder(made)) {
        const std::string line = made + "\n";
        if (::ftruncate(record, 0) == 0 &&
            ::pwrite(record, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size())) {
          folder = made;
        } else {
          ::rmdir(made.c_str());
        }
      }
    }
  }
  CloseFd(record);  // releases the lock
  return folder;
}

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool PeerIsThisUser(int fd) {
  struct ucred cred;
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return length == sizeof cred && cred.uid == ::geteuid();
}

// The listener: one connection at a time, each read until the sender
// closes its end, then handed to the main thread.
class TPipeListenerThread : public TAppInstanceThread {
 public:
  TPipeListenerThread(TAppInstance* owner, int listenFd, int stopFd)
      : TAppInstanceThread(owner), listenFd_(listenFd), stopFd_(stopFd) {}

 protected:
  void Execute() override {
    buffer_.resize(kReceiveBufferSize);
    while (!Terminated()) {
      pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents & (POLLERR | POLLNVAL)) return;
      if (!(fds[0].revents & POLLIN)) continue;

      int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
        return;
      }
      std::string message;
      const bool received = PeerIsThisUser(client) && Receive(client, message);
      CloseFd(client);
      if (received && !message.empty()) {
        // Ill-formed UTF-8 becomes U+FFFD rather than reaching the widgets.
        DeliverToMainThread(
            DecodeInstanceMessage(base::Utf16ToUtf8Lossy(base::Utf8ToUtf16Lossy(message))));
      }
    }
  }

 private:
  // Reads until the sender closes; false when it takes too long, sends too
  // much, fails, or the listener is asked to stop.
  bool Receive(int client, std::string& message) {
    for (;;) {
      pollfd fds[2] = {{client, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      const int ready = ::poll(fds, 2, kTransferTimeoutMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0 || fds[1].revents != 0) return false;
      const ssize_t n = ::read(client, buffer_.data(), buffer_.size());
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      if (n == 0) return true;
      if (message.size() + static_cast<size_t>(n) > kMaxInstanceMessageSize) return false;
      message.append(buffer_.data(), static_cast<size_t>(n));
    }
  }

  int listenFd_;
  int stopFd_;
  std::vector<char> buffer_;
};

}  // namespace

std::string AppInstanceFolder(const std::string& sharedTemp) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string dir = runtime;
    if (IsPrivateFolder(dir)) return dir;
  }
  const std::string dir = sharedTemp + "/AppInstance-" + UserNameForFolder();
  if ((::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(dir)) {
    // A folder made while the name was taken stays in use as long as it
    // lasts, so a start after the name came free still meets the instance
    // there.
    std::string earlier = RecordedFallbackFolder(dir, false);
    return earlier.empty() ? dir : earlier;
  }
  // Another user (or a link planted there) holds the name: never used, and
  // never a reason to stay silent. A folder of our own making takes its
  // place, found again by the next start through the record.
  return RecordedFallbackFolder(dir, true);
}

std::string AppInstanceSessionId() {
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session && IsPlainWord(session, false)) return session;
  return std::to_string(::getuid());
}

TLinuxAppInstance::TLinuxAppInstance(std::string Id, const std::string& folder)
    : TAppInstance(std::move(Id)) {
  if (folder.empty()) return;
  std::string name = folder + "/AppInstance-" + AppInstanceSessionId() + "-" + this->Id();
  sockaddr_un address;
  if (MakeAddress(name, address)) pipeName_ = std::move(name);
}

TLinuxAppInstance::~TLinuxAppInstance() {
  StopLockAcquire();
  StopListener();
  CloseServer();
}

void TLinuxAppInstance::StopListener() {
  if (listener_ && stopFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = ::write(stopFd_, &one, sizeof one);
  }
  TAppInstance::StopListener();
}

void TLinuxAppInstance::CloseServer() {
  if (listenFd_ >= 0) {
    // Still the lock holder: the socket is ours to remove.
    ::unlink(pipeName_.c_str());
    CloseFd(listenFd_);
  }
  CloseFd(stopFd_);
  CloseFd(lockFd_);  // lets a restarted process take over
}

bool TLinuxAppInstance::TryAcquire() {
  if (listener_) return true;
  if (pipeName_.empty()) {
    // Nowhere safe for the channel: run as the first instance without it
    // rather than end as if another one ran.
    SetLocked(true);
    return true;
  }
  sockaddr_un address;
  if (!MakeAddress(pipeName_, address)) return false;

  const std::string lockPath = pipeName_ + ".lock";
  lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return false;
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    CloseFd(lockFd_);
    return false;
  }
  // Holding the lock: a socket still there belongs to an owner that was
  // killed, and nobody listens on it.
  if (::unlink(pipeName_.c_str()) != 0 && errno != ENOENT) {
    CloseFd(lockFd_);
    return false;
  }
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    CloseFd(listenFd_);
    CloseFd(lockFd_);
    return false;
  }
  stopFd_ = ::eventfd(0, EFD_CLOEXEC);
  // The folder keeps everyone else out already; the mode is set once the
  // socket listens, so its change is the sign that the channel is open.
  if (::listen(listenFd_, SOMAXCONN) != 0 || ::chmod(pipeName_.c_str(), 0600) != 0 || stopFd_ < 0) {
    CloseServer();
    return false;
  }
  auto listener = std::make_unique<TPipeListenerThread>(this, listenFd_, stopFd_);
  if (!listener->Start()) {
    CloseServer();
    return false;
  }
  listener_ = std::move(listener);
  SetLocked(true);
  return true;
}

bool TLinuxAppInstance::SendToFirstInstance(const std::vector<std::string>& Params) {
  sockaddr_un address;
  if (!MakeAddress(pipeName_, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const timeval timeout{kTransferTimeoutMs / 1000, (kTransferTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  // No server (or a stale socket nobody listens on): nothing to reach.
  // The peer must be this user too, so the parameters go nowhere else.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      !PeerIsThisUser(fd)) {
    CloseFd(fd);
    return false;
  }
  const std::string bytes = EncodeInstanceMessage(Params);
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  CloseFd(fd);
  return ok;
}

}  // namespace platform
