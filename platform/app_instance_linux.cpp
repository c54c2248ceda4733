#include "platform/app_instance_linux.h"

#include <errno.h>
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

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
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

std::string AppInstanceFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    std::string dir = runtime;
    if (IsPrivateFolder(dir)) return dir;
  }
  const std::string dir = "/tmp/AppInstance-" + UserNameForFolder();
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A folder someone else made (or a link planted there) is never used.
  return IsPrivateFolder(dir) ? dir : std::string();
}

std::string AppInstanceSessionId() {
  const char* session = std::getenv("XDG_SESSION_ID");
  if (session && IsPlainWord(session, false)) return session;
  return std::to_string(::getuid());
}

TLinuxAppInstance::TLinuxAppInstance(std::string Id) : TAppInstance(std::move(Id)) {
  const std::string folder = AppInstanceFolder();
  if (!folder.empty())
    pipeName_ = folder + "/AppInstance-" + AppInstanceSessionId() + "-" + this->Id();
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
