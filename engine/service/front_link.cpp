#include "engine/service/front_link.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"

namespace engine::service {

namespace {

constexpr size_t kMaxLinkPacket = 64 << 10;
constexpr char kConnectionByte = 'c';
constexpr char kClosedWord = 'k';
constexpr char kGrowWord = 'g';
// How long a receiver waits before it looks again for a word due.
constexpr int kWordDueMs = 2;

}  // namespace

void SendRefusal(int fd, uint32_t code) {
  const std::string refusal = wire::RefusalPayload(code);
  uint8_t header[wire::kHeaderSize];
  wire::PutHeader(
      header, {wire::MessageType::Reply, wire::kRefusalOp, static_cast<uint32_t>(refusal.size())});
  const std::string bytes =
      std::string(reinterpret_cast<const char*>(header), sizeof header) + refusal;
  [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

namespace {

// Whether the queue of connection `fd`, which can grow no more, holds a
// descriptor; true too where that cannot be told. Only peeks, without room
// for descriptors: the kernel reports one as cut off (and drops the extra
// references it took for the peek, never the last ones) and installs none
// here, so no file's flush runs.
bool HoldsDescriptors(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCINQ, &queued) != 0) return true;
  if (queued == 0) return false;
  // An out-of-band byte is read in line (and so is what it carries), and
  // each peek goes on where the last one stopped: one stops after a message
  // with descriptors, and at the out-of-band mark.
  const int on = 1;
  int offset = 0;
  if (::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &offset, sizeof offset) != 0) {
    return true;
  }
  char buffer[16 << 10];
  for (int peeked = 0; peeked < queued;) {
    iovec part{buffer, std::min(sizeof buffer, static_cast<size_t>(queued - peeked))};
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &msg, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (msg.msg_flags & MSG_CTRUNC)) return true;
    peeked += static_cast<int>(n);
  }
  return false;
}

// The byte at the head of `socket`'s queue, when it carries no descriptor.
std::optional<char> BareHead(int socket) {
  char head;
  iovec part{&head, 1};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  ssize_t n;
  while ((n = ::recvmsg(socket, &msg, MSG_PEEK | MSG_DONTWAIT)) < 0 && errno == EINTR) {
  }
  if (n != 1 || (msg.msg_flags & MSG_CTRUNC)) return std::nullopt;
  return head;
}

// Takes the word at the head of `socket`, if that is what is there; a
// word to grow is counted in `grows`.
bool TakeWord(int socket, size_t* grows) {
  const std::optional<char> head = BareHead(socket);
  if (head != kClosedWord && head != kGrowWord) return false;
  char word;
  while (::recv(socket, &word, 1, MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
  if (head == kGrowWord && grows) ++*grows;
  return true;
}

}  // namespace

bool RefuseAtOnce(int fd, uint32_t code) {
  SendRefusal(fd, code);
  ::shutdown(fd, SHUT_RDWR);
  return !HoldsDescriptors(fd);
}

HandOverQueue::HandOverQueue(int room) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  writer_ = Fd(pair[0]);
  reader_ = Fd(pair[1]);
  // Its receivers send nothing back: a descriptor one sent could only be
  // dropped here.
  ::shutdown(writer_.get(), SHUT_RD);
  wire::RefuseDescriptors(writer_.get());
  if (::setsockopt(writer_.get(), SOL_SOCKET, SO_SNDBUFFORCE, &room, sizeof room) != 0) {
    ::setsockopt(writer_.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  ::fcntl(writer_.get(), F_SETFL, ::fcntl(writer_.get(), F_GETFL) | O_NONBLOCK);
}

bool HandOverQueue::SendOwedWord() {
  while (owesWord_) {
    if (::send(writer_.get(), &kClosedWord, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
      owesWord_ = false;
      ++sent_;
    } else if (errno != EINTR) {
      // Broken: nobody is owed anything any more.
      if (errno != EAGAIN && errno != EWOULDBLOCK) owesWord_ = false;
      return false;
    }
  }
  return true;
}

bool HandOverQueue::SendGrow() {
  // A connection's word goes first: its receiver takes nothing before it.
  if (!SendOwedWord()) return false;
  for (;;) {
    if (::send(writer_.get(), &kGrowWord, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
      ++sent_;
      return true;
    }
    if (errno != EINTR) return false;
  }
}

Handed HandOverQueue::Send(Fd& connection) {
  if (!SendOwedWord()) return owesWord_ ? Handed::Full : Handed::Gone;
  for (;;) {
    if (base::SendDescriptor(writer_.get(), connection.get(), MSG_NOSIGNAL | MSG_DONTWAIT,
                             {&kConnectionByte, 1}) == 1) {
      break;
    }
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS || errno == ENOMEM
               ? Handed::Full
               : Handed::Gone;
  }
  ++sent_;
  // In flight, in a queue this process holds, untaken until the word
  // follows: this close is not the last.
  connection = Fd();
  owesWord_ = true;
  SendOwedWord();
  return Handed::Sent;
}

size_t HandOverQueue::Queued() const {
  int queued = 0;
  return ::ioctl(reader_.get(), SIOCINQ, &queued) == 0 ? static_cast<size_t>(queued) : 0;
}

ssize_t ReceiveHandedOver(int socket, std::vector<Fd>& fds, bool wait, bool& wordDue,
                          size_t* grows) {
  wordDue = false;
  for (;;) {
    int queued = 0;
    if (::ioctl(socket, SIOCINQ, &queued) != 0) return -1;
    pollfd p{socket, POLLRDHUP, 0};
    const bool ended = ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP));
    if (queued == 0 && ended) return 0;
    // One byte alone: a word a killed receiver left behind, or a connection
    // whose word follows at once (or never, once the door has gone).
    if (queued == 1 && TakeWord(socket, grows)) continue;
    if (queued >= 2 || (queued == 1 && ended)) {
      std::vector<int> given;
      char byte = 0;
      ssize_t n;
      do {
        n = base::ReceiveDescriptor(socket, given, MSG_CMSG_CLOEXEC | MSG_DONTWAIT, &byte);
      } while (n < 0 && errno == EINTR);
      for (const int fd : given) fds.emplace_back(fd);
      if (n <= 0) return n;
      // A word left at the head is passed over; a connection's own follows
      // it.
      if ((byte == kClosedWord || byte == kGrowWord) && given.empty()) {
        if (byte == kGrowWord && grows) ++*grows;
        continue;
      }
      TakeWord(socket, grows);
      return 1;
    }
    if (!wait) {
      wordDue = queued == 1;
      errno = EAGAIN;
      return -1;
    }
    p = {socket, static_cast<short>(queued == 0 ? POLLIN : 0), 0};
    if (::poll(&p, 1, queued == 0 ? -1 : kWordDueMs) < 0 && errno != EINTR) return -1;
  }
}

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
