#include "engine/service/front_link.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/descriptor_passing.h"
#include "engine/protocol.h"

namespace engine::service {

namespace {

constexpr size_t kMaxLinkPacket = 64 << 10;

}  // namespace

bool SendLink(int socket, const std::vector<std::string>& fields, int fd) {
  std::string packet;
  for (const std::string& field : fields) {
    packet += field;
    packet.push_back('\0');
  }
  if (packet.size() > kMaxLinkPacket) return false;
  iovec part{packet.data(), packet.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (fd >= 0 && !base::AttachDescriptors(msg, control, sizeof control, {fd})) return false;
  for (;;) {
    if (::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(packet.size())) return true;
    if (errno != EINTR) return false;
  }
}

bool ReceiveLink(int socket, std::vector<std::string>& fields, Fd* fd, int boundMs) {
  fields.clear();
  if (fd) *fd = Fd();
  pollfd p{socket, POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, boundMs);
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) return false;
  }
  std::string packet(kMaxLinkPacket, '\0');
  iovec part{packet.data(), packet.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (fd) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  ssize_t n;
  while ((n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return false;
  std::vector<int> given;
  if (fd) base::TakeDescriptors(msg, given);
  if (!given.empty()) *fd = Fd(given[0]);
  for (size_t i = 1; i < given.size(); ++i) ::close(given[i]);
  if (msg.msg_flags & MSG_TRUNC) return false;
  packet.resize(static_cast<size_t>(n));
  for (size_t at = 0; at < packet.size();) {
    const size_t end = packet.find('\0', at);
    if (end == std::string::npos) return false;
    fields.push_back(packet.substr(at, end - at));
    at = end + 1;
  }
  return !fields.empty();
}

Fd ListenOn(const std::string& path, mode_t mode) {
  Fd folder;
  sockaddr_un address;
  unsigned length = 0;
  if (!wire::SocketAddress(path, address, length, folder)) return Fd();
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Fd();
  ::unlink(address.sun_path);
  const mode_t old = ::umask(0777 & ~mode);
  const int bound = ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length);
  ::umask(old);
  if (bound != 0 || ::chmod(address.sun_path, mode) != 0 || ::listen(socket.get(), 128) != 0) {
    return Fd();
  }
  return socket;
}

bool BecomeFrontUser(uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
      ::setresuid(uid, uid, uid) != 0) {
    return false;
  }
  // Root's connections on the public socket get a front of uid 0 with no
  // capability at all; every other user's has none already.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return false;
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  // Changing the user made it dumpable again, as the machine's setting says.
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

void CloseAllBut(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned from = 0;
  for (const int fd : keep) {
    if (fd < 0) continue;
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = static_cast<unsigned>(fd) + 1;
  }
  ::close_range(from, ~0u, 0);
}

}  // namespace engine::service
