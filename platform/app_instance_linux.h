// The instance channel on Linux: a Unix-domain stream socket in the user's
// runtime folder ($XDG_RUNTIME_DIR, else a 0700 folder under /tmp named for
// the user, or one of the program's own making when another user took that
// name), owned by whoever holds an flock on the lock file beside it. The
// socket's name carries the desktop session and the instance id, so every
// session and every copy of the program has its own. A killed owner's lock is
// released by the kernel; the next process removes its leftover socket and
// binds again. The listener accepts only peers of its own user.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/app_instance.h"

namespace platform {

// The most a message may hold; a longer one is dropped.
inline constexpr size_t kMaxInstanceMessageSize = 1024 * 1024;

// The folder that holds the channel: $XDG_RUNTIME_DIR when it is a folder of
// this user's closed to everyone else, else <sharedTemp>/AppInstance-<user>,
// created when missing. When that name is not such a folder (another user
// made it first, or planted a link), a private folder
// <sharedTemp>/AppInstance-<user>-XXXXXX made for the purpose, named in a
// record under $XDG_CONFIG_HOME/quorlyn so that later starts meet there; it
// stays in use while it lasts. Empty when there is no safe place.
std::string AppInstanceFolder(const std::string& sharedTemp = "/tmp");
// $XDG_SESSION_ID when it is a plain word of letters and digits, else the
// user id in decimal.
std::string AppInstanceSessionId();

class TLinuxAppInstance : public TAppInstance {
 public:
  // Works out the socket's place in `folder`; nothing is created yet. With
  // no folder (or one whose socket path would be too long) there is no
  // channel: TryAcquire makes this process the first instance and nothing
  // reaches it.
  explicit TLinuxAppInstance(std::string Id, const std::string& folder = AppInstanceFolder());
  ~TLinuxAppInstance() override;

  void StopListener() override;
  bool TryAcquire() override;
  bool SendToFirstInstance(const std::vector<std::string>& Params) override;

  // The socket's path; the lock file is this path with ".lock" appended.
  // Empty when there is no channel.
  const std::string& PipeName() const { return pipeName_; }

 private:
  void CloseServer();

  std::string pipeName_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  int stopFd_ = -1;  // eventfd the listener watches
};

}  // namespace platform
