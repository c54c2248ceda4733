// Descriptors sent beside a message on a Unix socket (SCM_RIGHTS): one home
// for the control-block arithmetic that every sender needs.
#pragma once

#include <sys/socket.h>

#include <cstring>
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

}  // namespace base
