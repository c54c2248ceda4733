#include "engine/service/front_door.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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
#include "engine/service/person.h"

namespace engine::service {

namespace {

// The group of a front whose person's own processes have not connected.
constexpr gid_t kNoGroup = 65534;

// A user's connections that wait for a front that takes none (stopped by
// its user); beyond them each new one is refused at once.
constexpr size_t kMaxParked = 64;

// Connections taken at one wake, so that the link is heard between them.
constexpr int kAcceptsPerWake = 64;
constexpr auto kDoorAcceptRest = std::chrono::milliseconds(100);
// How much may wait on its way to a refuser (some 2,700 connections): past
// that one is taken for held (its user stopped it, or a release waits in
// it) and is killed, its place taken by another (kMaxRefusers).
constexpr int kRefusalRoom = 1 << 20;
// How often the door tells the service that it takes connections.
constexpr auto kAliveEvery = std::chrono::seconds(1);

// A person's (person.h): its front and what waits for it.
struct User {
  gid_t gid = 0;
  Fd handoff;                // to its front, written only
  bool handoffOwes = false;  // the word for the last connection sent
  pid_t front = 0;
  bool asked = false;  // its front's link is asked of the service
  FrontShare share;    // of the front asked for
  std::deque<Fd> parked;
  Fd refusals;  // to its refuser, written only
  bool refusalOwes = false;
  pid_t refuser = 0;
  size_t refusers = 0;  // not yet ended
};

class Door {
 public:
  Door(int listener, int link) : listener_(listener), link_(link) {}

  int Run();

 private:
  void Take();
  // Hands `connection` on to its person's front.
  void Route(Fd connection);
  // Refuses `connection` of user `uid` whose maker has gone before its
  // person could be told: nobody waits for its answer.
  void RefuseOfGone(uid_t uid, Fd connection);
  // Hands what waits for the user's front to it, asking for one first;
  // refuses what waits beyond the bound.
  void Flush(uid_t uid, User& user);
  // Refuses every connection `user` has parked (with `code`); `why` in the
  // log (a line of its `kind` once a while).
  void RefuseParked(uid_t uid, User& user, const std::string& kind, const std::string& why,
                    uint32_t code = ZEPLO_ERROR_CONNECTION_COUNT_LIMIT);
  // The tasks of the fronts not yet collected, and of those asked of the
  // service.
  size_t FrontTasksHeld() const;
  void HearService();
  void StartFront(uid_t uid, User& user, Fd link);
  // Hands `connections` to a process of user `uid` that closes them; what
  // no refuser takes (the user has kMaxRefusers that take nothing) stays
  // in `connections`.
  void RefuseAs(uid_t uid, User& user, std::vector<Fd>& connections);
  bool StartRefuser(uid_t uid, User& user);
  // Forks a process of user `uid` that keeps `keep` alone; 0 in it, its id
  // here (-1 when none could be made) once it holds nothing else.
  pid_t ForkAs(uid_t uid, gid_t gid, std::vector<int> keep);
  void Reap();
  void Log(const std::string& text);
  // Counts `count` of a kind of refusal, told once a while.
  void Tell(const std::string& kind, const std::string& text, size_t count = 1);
  void End();

  int listener_;
  int link_;
  bool linkOpen_ = true;
  std::map<uid_t, User> users_;
  struct Started {
    uid_t person = 0;
    size_t tasks = 0;
  };
  std::map<pid_t, uid_t> refusers_;  // not yet collected
  std::map<pid_t, Started> fronts_;  // not yet collected
  RefusalTallies tallies_;
  // Connections whose peer could not be told and that hold something:
  // kept, never closed here.
  std::vector<Fd> unknown_;
  std::chrono::steady_clock::time_point restUntil_;
  std::chrono::steady_clock::time_point aliveAt_;
  bool acceptFailing_ = false;
  bool ending_ = false;
};

int Door::Run() {
  for (;;) {
    Reap();
    const auto now = std::chrono::steady_clock::now();
    if (now >= aliveAt_ && linkOpen_) {
      SendLink(link_, {kLinkAlive});
      aliveAt_ = now + kAliveEvery;
    }
    std::vector<pollfd> fds = {{link_, POLLIN, 0}};
    const bool resting = now < restUntil_;
    fds.push_back({resting ? -1 : listener_, POLLIN, 0});
    // Users whose front may take what waits, and sockets owing a word.
    std::vector<uid_t> waiting;
    std::vector<std::pair<uid_t, bool>> owing;  // the user, its refuser's
    for (auto& [uid, user] : users_) {
      if (user.refusals.valid() && user.refusalOwes) {
        fds.push_back({user.refusals.get(), POLLOUT, 0});
        owing.emplace_back(uid, true);
      }
      if (user.handoff.valid() && user.handoffOwes) {
        fds.push_back({user.handoff.get(), POLLOUT, 0});
        owing.emplace_back(uid, false);
      }
    }
    const size_t firstWaiting = fds.size();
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
    for (size_t i = 0; i < owing.size(); ++i) {
      if (!fds[2 + i].revents) continue;
      User& user = users_[owing[i].first];
      if (owing[i].second && user.refusals.valid()) {
        SendOwedWord(user.refusals.get(), user.refusalOwes);
      } else if (!owing[i].second && user.handoff.valid()) {
        SendOwedWord(user.handoff.get(), user.handoffOwes);
      }
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (fds[firstWaiting + i].revents) Flush(waiting[i], users_[waiting[i]]);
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
        restUntil_ = std::chrono::steady_clock::now() + kDoorAcceptRest;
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
    if (!RefuseAtOnce(connection.get())) unknown_.push_back(std::move(connection));
    return;
  }
  const std::optional<uid_t> person = PersonOfPeer(connection.get(), cred);
  if (!person) return RefuseOfGone(cred.uid, std::move(connection));
  User& user = users_[*person];
  // A front has the group of its person's own processes, or none of
  // anyone's where an id the person maps connected first.
  if (!user.front) user.gid = cred.uid == *person ? cred.gid : kNoGroup;
  user.parked.push_back(std::move(connection));
  Flush(*person, user);
}

void Door::RefuseOfGone(uid_t uid, Fd connection) {
  Tell("gone", "refused a connection of user " + std::to_string(uid) +
                   ": its process ended before the door could tell whose it is");
  std::vector<Fd> gone;
  gone.push_back(std::move(connection));
  if (RefuseAtOnce(gone.back().get())) return;
  User& user = users_[uid];
  if (!user.front) user.gid = kNoGroup;
  RefuseAs(uid, user, gone);
  for (Fd& kept : gone) unknown_.push_back(std::move(kept));
}

void Door::Flush(uid_t uid, User& user) {
  while (!user.parked.empty()) {
    if (!user.handoff.valid()) {
      if (!user.asked && linkOpen_) {
        const std::optional<FrontShare> share = FrontShareFor(FrontTasksHeld());
        if (!share) {
          return RefuseParked(uid, user, "fronts",
                              "refused connections of user " + std::to_string(uid) +
                                  ": the fronts of other users hold the " +
                                  std::to_string(kFrontsTasks) +
                                  " tasks the door gives them all (busy with their calls)",
                              ZEPLO_ERROR_REQ_NOT_ACCEP);
        }
        user.share = *share;
        user.asked = SendLink(link_, {kLinkFront, std::to_string(uid), std::to_string(user.gid)});
      }
      break;
    }
    const Handed handed = HandOver(user.handoff.get(), user.parked.front(), user.handoffOwes);
    if (handed == Handed::Sent) {
      user.parked.pop_front();
      continue;
    }
    if (handed == Handed::Full) break;
    // The front has gone, or ends as idle (it reads what was sent before
    // and takes nothing more): another is started. Its end of the handoff
    // took nothing that this end holds (it never reads), so this end
    // closes.
    user.handoff = Fd();
    user.handoffOwes = false;
    user.front = 0;
  }
  if (user.parked.size() <= kMaxParked) return;
  RefuseParked(uid, user, "parked " + std::to_string(uid),
               "refused connections of user " + std::to_string(uid) +
                   ": too many connections (its front takes none)");
}

void Door::RefuseParked(uid_t uid, User& user, const std::string& kind, const std::string& why,
                        uint32_t code) {
  // What waits is refused at once (its callers told now, rather than by
  // their own bound): here where a connection holds nothing of its user's,
  // else in a process of that user's.
  std::vector<Fd> laden;
  const size_t refused = user.parked.size();
  for (Fd& connection : user.parked) {
    if (!RefuseAtOnce(connection.get(), code)) laden.push_back(std::move(connection));
  }
  user.parked.clear();
  if (!laden.empty()) RefuseAs(uid, user, laden);
  if (!laden.empty()) {
    Tell("kept " + std::to_string(uid),
         "connections of user " + std::to_string(uid) +
             " wait in the door: no process that refuses them takes them (its " +
             std::to_string(kMaxRefusers) + ", or the " + std::to_string(kMaxRefusersInAll) +
             " of all users, take none)",
         laden.size());
  }
  for (Fd& connection : laden) user.parked.push_back(std::move(connection));
  Tell(kind, why, refused);
}

size_t Door::FrontTasksHeld() const {
  size_t held = 0;
  for (const auto& [pid, front] : fronts_) held += front.tasks;
  for (const auto& [uid, user] : users_) held += user.asked ? FrontTasks(user.share) : 0;
  return held;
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
    RunFront(link.get(), theirs.get(), user.share);
    ::_exit(0);
  }
  if (pid < 0) {
    Log("no front could be started for user " + std::to_string(uid) + ": " + std::strerror(errno));
    return;
  }
  fronts_[pid] = {uid, FrontTasks(user.share)};
  user.front = pid;
  user.handoff = std::move(mine);
  user.handoffOwes = false;
}

void Door::RefuseAs(uid_t uid, User& user, std::vector<Fd>& connections) {
  while (!connections.empty()) {
    // At the end one more may be started: the door's end closes what it
    // still holds.
    if (!user.refusals.valid() &&
        (((user.refusers >= kMaxRefusers || refusers_.size() >= kMaxRefusersInAll) && !ending_) ||
         !StartRefuser(uid, user))) {
      return;
    }
    const Handed handed = HandOver(user.refusals.get(), connections.back(), user.refusalOwes);
    if (handed == Handed::Sent) {
      // In flight to a process of its user's, which takes it only once this
      // copy is closed: whatever that process does, this is not the last.
      connections.pop_back();
      continue;
    }
    if (handed == Handed::Full) {
      // It takes nothing (stopped, or a release waits in it): what it
      // holds is its own; whatever the kill cannot end is its user's.
      ::kill(user.refuser, SIGKILL);
      Tell("held " + std::to_string(uid), "a process refusing connections of user " +
                                              std::to_string(uid) + " took no more and was ended");
    }
    user.refusals = Fd();
    user.refusalOwes = false;
    user.refuser = 0;
  }
}

bool Door::StartRefuser(uid_t uid, User& user) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  Fd mine(pair[0]);
  const Fd theirs(pair[1]);
  ::shutdown(mine.get(), SHUT_RD);
  wire::RefuseDescriptors(mine.get());
  ::setsockopt(mine.get(), SOL_SOCKET, SO_SNDBUFFORCE, &kRefusalRoom, sizeof kRefusalRoom);
  ::fcntl(mine.get(), F_SETFL, ::fcntl(mine.get(), F_GETFL) | O_NONBLOCK);
  const pid_t pid = ForkAs(uid, user.gid, {theirs.get()});
  if (pid == 0) {
    // Each connection is refused already: it is shut and closed here, in
    // its user's rights, whatever its release waits for.
    for (;;) {
      std::vector<Fd> given;
      bool wordDue = false;
      const ssize_t n = ReceiveHandedOver(theirs.get(), given, true, wordDue);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (const Fd& fd : given) ::shutdown(fd.get(), SHUT_RDWR);
    }
    ::_exit(0);
  }
  if (pid < 0) {
    Tell("refuser " + std::to_string(uid),
         "no process could be made to refuse connections of user " + std::to_string(uid) + ": " +
             std::strerror(errno));
    return false;
  }
  // Its end is closed here before anything is sent on it (when the theirs
  // copy goes at the return), so that its queue is its refuser's alone.
  refusers_[pid] = uid;
  ++user.refusers;
  user.refuser = pid;
  user.refusals = std::move(mine);
  user.refusalOwes = false;
  return true;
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
      User& user = users_[it->second];
      --user.refusers;
      if (user.refuser == pid) {
        user.refuser = 0;
        user.refusals = Fd();
        user.refusalOwes = false;
      }
      refusers_.erase(it);
      continue;
    }
    if (const auto it = fronts_.find(pid); it != fronts_.end()) {
      User& user = users_[it->second.person];
      if (user.front == pid) {
        user.front = 0;
        user.handoff = Fd();
        user.handoffOwes = false;
      }
      fronts_.erase(it);
    }
  }
}

void Door::Log(const std::string& text) {
  if (linkOpen_) SendLink(link_, {kLinkLog, text});
}

void Door::Tell(const std::string& kind, const std::string& text, size_t count) {
  if (const std::optional<std::string> line = tallies_.Line(kind, text, count)) Log(*line);
}

void Door::End() {
  ending_ = true;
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
  // What no front takes now is refused: here where that releases nothing
  // of its user's, else by a process of that user's; what none takes stays
  // with this process, never closed by it.
  for (auto& [uid, user] : users_) {
    std::vector<Fd> left;
    while (!user.parked.empty()) {
      Fd connection = std::move(user.parked.front());
      user.parked.pop_front();
      if (!RefuseAtOnce(connection.get())) left.push_back(std::move(connection));
    }
    if (!left.empty()) RefuseAs(uid, user, left);
    for (Fd& connection : left) unknown_.push_back(std::move(connection));
  }
}

}  // namespace

std::optional<FrontShare> FrontShareFor(size_t held) {
  if (held + kFullFrontTasks + kSmallFronts * kSmallFrontTasks <= kFrontsTasks) return kFullFront;
  if (held + kSmallFrontTasks <= kFrontsTasks) return kSmallFront;
  return std::nullopt;
}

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
