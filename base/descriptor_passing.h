// Descriptors sent beside a message on a Unix socket (SCM_RIGHTS): one home
// for the control-block arithmetic that every sender needs.
#pragma once

#include <sys/socket.h>

#include <sys/types.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace base {

// Attaches Fds to Msg in Control; with no descriptors Msg carries no control
// block. False when Control cannot hold them all.
inline bool AttachDescriptors(msghdr& Msg, char* Control, size_t ControlSize,
                              const std::vector<int>& Fds) {
  if (Fds.empty()) return true;
  const size_t bytes = sizeof(int) * Fds.size();
  if (CMSG_SPACE(bytes) > ControlSize) return false;
  std::memset(Control, 0, ControlSize);
  Msg.msg_control = Control;
  Msg.msg_controllen = CMSG_SPACE(bytes);
  cmsghdr* c = CMSG_FIRSTHDR(&Msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(bytes);
  std::memcpy(CMSG_DATA(c), Fds.data(), bytes);
  return true;
}

// Appends the descriptors that arrived with Msg (after recvmsg) to Fds; the
// caller owns them from then on.
inline void TakeDescriptors(const msghdr& Msg, std::vector<int>& Fds) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&Msg); c; c = CMSG_NXTHDR(const_cast<msghdr*>(&Msg), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      Fds.push_back(fd);
    }
  }
}

// Sends `Bytes` (one zero byte unless given) with `Fd` beside it, none
// where it is -1: sendmsg's result (the count of bytes once they are in
// flight).
inline ssize_t SendDescriptor(int Socket, int Fd, int Flags,
                              std::string_view Bytes = std::string_view("\0", 1)) {
  iovec part{const_cast<char*>(Bytes.data()), Bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (Fd >= 0) AttachDescriptors(msg, control, sizeof control, {Fd});
  return ::sendmsg(Socket, &msg, Flags);
}

// Receives one byte (into `Byte`, when given) and the descriptor beside it,
// appended to Fds (the caller owns it): recvmsg's result.
inline ssize_t ReceiveDescriptor(int Socket, std::vector<int>& Fds, int Flags,
                                 char* Byte = nullptr) {
  char byte = 0;
  iovec part{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(Socket, &msg, Flags);
  if (n > 0) TakeDescriptors(msg, Fds);
  if (Byte) *Byte = byte;
  return n;
}

}  // namespace base
