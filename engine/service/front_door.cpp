#include "engine/service/front_door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/fd.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/front.h"
#include "engine/service/front_link.h"

namespace engine::service {

namespace {

// A user's connections that wait for a front that takes none (stopped by
// its user), beyond which a process of the user's refuses them; and how
// many such processes of one user may run at once.
constexpr size_t kMaxParked = 64;
constexpr size_t kMaxRefusers = 4;
// Connections taken at one wake, so that the link is heard between them.
constexpr int kAcceptsPerWake = 64;
constexpr auto kAcceptRest = std::chrono::milliseconds(100);

struct User {
  gid_t gid = 0;
  Fd handoff;  // to its front, written only
  pid_t front = 0;
  bool asked = false;  // its front's link is asked of the service
  std::deque<Fd> parked;
  size_t refusers = 0;
};

class Door {
 public:
  Door(int listener, int link) : listener_(listener), link_(link) {}

  int Run();

 private:
  void Take();
  void Route(Fd connection);
  // Hands what waits for the user's front to it, asking for one first.
  void Flush(uid_t uid, User& user);
  void HearService();
  void StartFront(uid_t uid, User& user, Fd link);
  // Forks a process that refuses the user's waiting connections.
  void Refuse(uid_t uid, User& user);
  // Forks a process of user `uid` that keeps `keep` alone; 0 in it, its id
  // here (-1 when none could be made) once it holds nothing else.
  pid_t ForkAs(uid_t uid, gid_t gid, std::vector<int> keep);
  void Reap();
  void Log(const std::string& text);
  void End();

  int listener_;
  int link_;
  bool linkOpen_ = true;
  std::map<uid_t, User> users_;
  std::map<pid_t, uid_t> refusers_;
  // Connections whose peer could not be told: kept, never closed here.
  std::vector<Fd> unknown_;
  std::chrono::steady_clock::time_point restUntil_;
  bool acceptFailing_ = false;
};

int Door::Run() {
  for (;;) {
    Reap();
    std::vector<pollfd> fds = {{link_, POLLIN, 0}};
    const bool resting = std::chrono::steady_clock::now() < restUntil_;
    fds.push_back({resting ? -1 : listener_, POLLIN, 0});
    std::vector<uid_t> waiting;
    for (auto& [uid, user] : users_) {
      if (user.parked.empty()) continue;
      if (!user.handoff.valid()) {
        // A front's link the service could not give is asked again.
        if (!user.asked) Flush(uid, user);
        continue;
      }
      fds.push_back({user.handoff.get(), POLLOUT, 0});
      waiting.push_back(uid);
    }
    if (::poll(fds.data(), fds.size(), resting ? 100 : 1000) < 0 && errno != EINTR) return 1;
    if (fds[0].revents) {
      HearService();
      if (!linkOpen_) {
        End();
        return 0;
      }
    }
    if (fds[1].revents & POLLIN) Take();
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (fds[2 + i].revents) Flush(waiting[i], users_[waiting[i]]);
    }
  }
}

void Door::Take() {
  for (int i = 0; i < kAcceptsPerWake; ++i) {
    // The listener does not wait; the connection, the front's, does.
    Fd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      const int err = errno;
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        if (!acceptFailing_) {
          Log(std::string("the door takes no connection for now: ") + std::strerror(err));
        }
        acceptFailing_ = true;
        restUntil_ = std::chrono::steady_clock::now() + kAcceptRest;
      }
      return;
    }
    acceptFailing_ = false;
    Route(std::move(connection));
  }
}

void Door::Route(Fd connection) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    unknown_.push_back(std::move(connection));
    return;
  }
  User& user = users_[cred.uid];
  if (!user.front) user.gid = cred.gid;
  user.parked.push_back(std::move(connection));
  Flush(cred.uid, user);
}

void Door::Flush(uid_t uid, User& user) {
  while (!user.parked.empty()) {
    if (!user.handoff.valid()) {
      if (!user.asked && linkOpen_) {
        user.asked = SendLink(link_, {kLinkFront, std::to_string(uid), std::to_string(user.gid)});
      }
      break;
    }
    const int fd = user.parked.front().get();
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    base::AttachDescriptors(msg, control, sizeof control, {fd});
    const ssize_t n = ::sendmsg(user.handoff.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == 1) {
      // In flight to the front now: this copy is not the last.
      user.parked.pop_front();
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The front has gone: another is started. Its end of the handoff took
    // nothing that this end holds (it never reads), so this end closes.
    user.handoff = Fd();
    user.front = 0;
  }
  if (user.parked.size() > kMaxParked && user.refusers < kMaxRefusers) Refuse(uid, user);
}

void Door::HearService() {
  std::vector<std::string> fields;
  Fd link;
  if (!ReceiveLink(link_, fields, &link, 0)) {
    linkOpen_ = false;
    return;
  }
  if (fields.size() != 3 || fields[0] != kLinkFront) return;
  const uid_t uid = static_cast<uid_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  User& user = users_[uid];
  user.asked = false;
  if (fields[2] != "0" || !link.valid()) {
    Log("no front could be started for user " + std::to_string(uid) + ": error " + fields[2]);
    return;
  }
  StartFront(uid, user, std::move(link));
  Flush(uid, user);
}

void Door::StartFront(uid_t uid, User& user, Fd link) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    Log("no front could be started for user " + std::to_string(uid) + ": " + std::strerror(errno));
    return;
  }
  Fd mine(pair[0]);
  Fd theirs(pair[1]);
  // The front sends nothing back: a descriptor it sent could only be
  // dropped here.
  ::shutdown(mine.get(), SHUT_RD);
  wire::RefuseDescriptors(mine.get());
  // A few connections in flight at most: those a stopped front does not
  // take wait here, counted, rather than in the socket's buffer.
  const int few = 4096;
  ::setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUF, &few, sizeof few);
  ::fcntl(mine.get(), F_SETFL, ::fcntl(mine.get(), F_GETFL) | O_NONBLOCK);
  const pid_t pid = ForkAs(uid, user.gid, {link.get(), theirs.get()});
  if (pid == 0) {
    RunFront(link.get(), theirs.get());
    ::_exit(0);
  }
  if (pid < 0) {
    Log("no front could be started for user " + std::to_string(uid) + ": " + std::strerror(errno));
    return;
  }
  user.front = pid;
  user.handoff = std::move(mine);
}

void Door::Refuse(uid_t uid, User& user) {
  std::vector<int> keep;
  for (const Fd& fd : user.parked) keep.push_back(fd.get());
  const pid_t pid = ForkAs(uid, user.gid, keep);
  if (pid == 0) {
    const std::string refusal = wire::RefusalPayload(ZEPLO_ERROR_REQ_NOT_ACCEP);
    for (const int fd : keep) {
      const int flags = ::fcntl(fd, F_GETFL);
      ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      const timeval bound{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
      wire::Send(fd, wire::MessageType::Reply, wire::kRefusalOp, refusal);
      ::shutdown(fd, SHUT_RDWR);
    }
    // Their release, whatever it waits for, is this process's.
    ::_exit(0);
  }
  if (pid < 0) return;
  Log("refused " + std::to_string(keep.size()) + " connections of user " + std::to_string(uid) +
      ": too many connections (its front takes none)");
  refusers_[pid] = uid;
  ++user.refusers;
  // In the refusing process now: these copies are not the last.
  user.parked.clear();
}

pid_t Door::ForkAs(uid_t uid, gid_t gid, std::vector<int> keep) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Every copy of another user's connection goes at once, while the
    // door still holds its own (so none of these closes is the last).
    keep.push_back(ready[1]);
    CloseAllBut(keep);
    [[maybe_unused]] ssize_t n = ::write(ready[1], "!", 1);
    ::close(ready[1]);
    for (int stream = 0; stream < 3; ++stream) {
      if (::fcntl(stream, F_GETFD) < 0) ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    }
    if (!BecomeFrontUser(uid, gid)) ::_exit(1);
    return 0;
  }
  ::close(ready[1]);
  if (pid > 0) {
    // Its word, or its end: either way it holds nothing of another's.
    char byte;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  ::close(ready[0]);
  return pid;
}

void Door::Reap() {
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    if (const auto it = refusers_.find(pid); it != refusers_.end()) {
      --users_[it->second].refusers;
      refusers_.erase(it);
      continue;
    }
    for (auto& [uid, user] : users_) {
      if (user.front != pid) continue;
      user.front = 0;
      user.handoff = Fd();
    }
  }
}

void Door::Log(const std::string& text) {
  if (linkOpen_) SendLink(link_, {kLinkLog, text});
}

void Door::End() {
  // No new connection comes; those pending on the listener are taken, so
  // that its close drops none of them.
  ::shutdown(listener_, SHUT_RDWR);
  for (;;) {
    Fd connection(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) {
      if (errno == EINTR) continue;
      break;
    }
    Route(std::move(connection));
  }
  // What no front takes now is refused by a process of its user's.
  for (auto& [uid, user] : users_) {
    if (!user.parked.empty()) Refuse(uid, user);
  }
}

}  // namespace

int RunFrontDoor(int listener, int link) {
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  ::signal(SIGPIPE, SIG_IGN);
  // Connections may wait here while a user's front takes none.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
  // Never freed (the process ends when it returns): what it might still
  // hold of a user's is never closed here.
  static Door* door = new Door(listener, link);
  return door->Run();
}

}  // namespace engine::service
