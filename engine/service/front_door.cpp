#include "engine/service/front_door.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/fd.h"
#include "engine/service/front.h"
#include "engine/service/front_link.h"
#include "engine/service/fuse_aborts.h"
#include "engine/service/person.h"
#include "system/atomic_file.h"

namespace engine::service {

namespace {

using Clock = std::chrono::steady_clock;

// The group of a front whose person's own processes have not connected.
constexpr gid_t kNoGroup = 65534;

// Connections taken at one wake, so that the link is heard between them.
constexpr int kAcceptsPerWake = 64;
constexpr auto kDoorAcceptRest = std::chrono::milliseconds(100);
// Room in a front's queue: a few connections in flight at most, so that
// those a stopped front does not take wait here, counted (kMaxParked).
constexpr int kFrontRoom = 4096;
// Room in a refusal queue: some 87,000 connections (the kernel counts 768
// bytes for one with its word). What waits in a refusal queue is bounded by
// the kernel before that: each such connection holds a descriptor of its
// user's in flight, and the kernel lets a user hold no more in flight than
// its limit of open files.
constexpr int kRefusalRoom = 64 << 20;
// How many connections a process refusing them takes before it ends (its
// end releases them).
constexpr size_t kRefuserTakes = 1024;
// What the door starts in a user's rights (its front, its refusers) starts
// at most once in this long for that user: a user that kills each as soon
// as it starts would otherwise keep the door forking, which costs every
// other user's connections the door's time.
constexpr auto kStartRest = std::chrono::milliseconds(100);
// How often the door tells the service that it takes connections, and
// looks at what it started: a refuser whose queue has held something since
// the last look and that took nothing of it is held, and so is one still
// there a look after its queue was empty (a refuser ends once it has taken
// all, and one that does not waits in a release).
constexpr auto kLookEvery = std::chrono::seconds(1);
// A process killed that has not ended this long after waits in a file
// system: its user's own FUSE connections with requests waiting are
// aborted; looked at again later, less often, while it waits on.
constexpr auto kAbortAfter = std::chrono::seconds(2);
constexpr auto kAbortAgainAfter = std::chrono::seconds(10);
constexpr auto kAbortAtMostEvery = std::chrono::seconds(60);
// The bound of a process that aborts them (it reads /proc only).
constexpr auto kAborterBound = std::chrono::seconds(10);
// How long the door's end takes at most before it says so (the service
// waits 10 s for it), and how often it looks meanwhile.
constexpr auto kEndBound = std::chrono::seconds(8);
constexpr auto kEndLookEvery = std::chrono::milliseconds(250);
// Where a process the door ended still waits once it has aborted what it
// may: a file system the door does not abort. A FUSE mount is its user's
// own, and aborted, only while every process that holds its device is that
// user's; a user that hands a copy of its device to a process of root's or
// of another user's (su waiting at its password prompt) keeps its own
// mount from that, and its own refusers waiting, while that process lives.
constexpr char kUnabortable[] =
    "file systems the door does not abort (a FUSE mount of root's or of another user's, one of "
    "their users' own whose device a process of root's or of another user's holds too, or a "
    "file system other than FUSE)";

// A queue the door hands connections over, and its receiver.
struct Queue {
  explicit Queue(int room) : socket(room) {}
  HandOverQueue socket;
  pid_t receiver = 0;  // until collected
  // Its last receiver, killed, while it may still be inside a read of it
  // (a kill lets a system call under way finish): no other reads it
  // meanwhile.
  pid_t killed = 0;
  // At the last look at its receiver: what its receivers had taken, and
  // whether it held anything.
  uint64_t taken = 0;
  bool looked = false;
  bool held = false;
  // Where each word to grow its receiver ends in what was sent (Sent()),
  // until it is taken.
  std::vector<uint64_t> grows;
};

// A person's (person.h): its front and what waits for it.
struct User {
  gid_t gid = 0;
  std::unique_ptr<Queue> handoff;  // to its front
  pid_t front = 0;
  bool asked = false;  // its front's link is asked of the service
  FrontShare share;    // of the front asked for
  std::deque<Fd> parked;
  // To the processes refusing its connections, one each.
  std::vector<std::unique_ptr<Queue>> refusals;
  size_t refusers = 0;  // not yet collected
  // Refused connections no refusal queue took (none could be made).
  std::deque<Fd> kept;
  Clock::time_point abortedAt;  // its FUSE connections last looked at
  Clock::time_point started;    // its last process
  bool rests = false;           // a start waits for the rest's end
};

// A process the door killed, until it is collected.
struct Killed {
  Clock::time_point at;
  Clock::time_point abortAt;  // its user's FUSE connections looked at next
};

// The queues of `user`: its front's, and its refusers'.
std::vector<Queue*> Queues(const User& user) {
  std::vector<Queue*> queues;
  if (user.handoff) queues.push_back(user.handoff.get());
  for (const std::unique_ptr<Queue>& queue : user.refusals) queues.push_back(queue.get());
  return queues;
}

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
  // Hands the refused connection to a process of user `uid` that
  // releases it; kept here when no queue takes it.
  void RefuseAs(uid_t uid, User& user, Fd connection);
  bool HandToRefuser(uid_t uid, User& user, Fd& connection);
  bool MayStartRefuser(const User& user) const;
  // Whether a start for `user` waits for its rest (kStartRest); marks
  // that it does.
  bool Rests(User& user);
  // Starts what waited for its rest, once it is over; the time of the
  // next such end.
  Clock::time_point EndRests();
  // Whether no process still reads `queue` (its killed receiver has gone,
  // or is ending).
  bool Unread(Queue& queue);
  // Gives each queue of `user` that has no receiver one (a new front, a
  // refuser), or closes it where it holds nothing.
  void Serve(uid_t uid, User& user);
  // Asks the service for a front's link of user `uid` where it has none.
  void AskFront(uid_t uid, User& user);
  // Grows each small front to a full one while a new person's front would
  // be a full one.
  void GrowSmallFronts();
  // The tasks of the fronts not yet collected, and of those asked of the
  // service.
  size_t FrontTasksHeld() const;
  void HearService();
  void StartFront(uid_t uid, User& user, Fd link);
  bool StartRefuser(uid_t uid, User& user, Queue& queue);
  // Forks a process that keeps `keep` alone and ends with this one; 0 in
  // it, its id here (-1 when none could be made) once it holds nothing
  // else. ForkAs's takes the rights of user `uid`.
  pid_t Fork(std::vector<int> keep);
  pid_t ForkAs(uid_t uid, gid_t gid, std::vector<int> keep);
  void Reap();
  // A receiver has gone: its queue goes too when it is empty, or waits for
  // the next.
  void Collected(uid_t uid, User& user, pid_t pid);
  // Looks at every queue: what has no receiver gets one (or goes when it
  // is empty), a refuser that takes nothing is killed (a front too at
  // the end), and a process killed that has not ended is freed.
  void Look(std::chrono::milliseconds heldAfter);
  void Kill(pid_t pid);
  void StartAborter(uid_t uid);
  void Log(const std::string& text);
  // Counts `count` of a kind of refusal, told once a while.
  void Tell(const std::string& kind, const std::string& text, size_t count = 1);
  void End();

  int listener_;
  int link_;
  bool serviceGone_ = false;
  bool linkOpen_ = true;  // this end may still tell the service
  std::map<uid_t, User> users_;
  struct Started {
    uid_t person = 0;
    size_t tasks = 0;
  };
  std::map<pid_t, uid_t> refusers_;  // not yet collected
  std::map<pid_t, Started> fronts_;  // not yet collected
  std::map<pid_t, Killed> killed_;
  pid_t aborter_ = 0;
  Clock::time_point aborterStarted_;
  RefusalTallies tallies_;
  // Connections whose peer could not be told and that hold something:
  // kept, never closed here.
  std::vector<Fd> unknown_;
  Fd children_;  // a signalfd of SIGCHLD
  Clock::time_point restUntil_;
  Clock::time_point lookAt_;
  bool acceptFailing_ = false;
  bool ending_ = false;
};

int Door::Run() {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &child, nullptr);
  children_ = Fd(::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK));
  for (;;) {
    Reap();
    const auto now = Clock::now();
    if (now >= lookAt_) {
      if (linkOpen_) SendLink(link_, {kLinkAlive});
      Look(kLookEvery);
      lookAt_ = now + kLookEvery;
    }
    const Clock::time_point restsEnd = EndRests();
    std::vector<pollfd> fds = {{link_, POLLIN, 0}};
    const bool resting = now < restUntil_;
    fds.push_back({resting ? -1 : listener_, POLLIN, 0});
    fds.push_back({children_.get(), POLLIN, 0});
    // Queues owing a word, and users whose front may take what waits.
    std::vector<std::pair<uid_t, Queue*>> owing;
    std::vector<uid_t> waiting;
    for (auto& [uid, user] : users_) {
      if (user.handoff && user.handoff->socket.owesWord())
        owing.emplace_back(uid, user.handoff.get());
      for (const std::unique_ptr<Queue>& queue : user.refusals) {
        if (queue->socket.owesWord()) owing.emplace_back(uid, queue.get());
      }
    }
    for (const auto& [uid, queue] : owing) fds.push_back({queue->socket.writer(), POLLOUT, 0});
    const size_t firstWaiting = fds.size();
    for (auto& [uid, user] : users_) {
      if (user.parked.empty()) continue;
      if (!user.front) {
        // A front's link the service could not give is asked again.
        if (!user.asked) Flush(uid, user);
        continue;
      }
      fds.push_back({user.handoff->socket.writer(), POLLOUT, 0});
      waiting.push_back(uid);
    }
    int waitMs = resting ? 100 : 1000;
    if (restsEnd != Clock::time_point::max()) {
      waitMs = static_cast<int>(std::clamp<int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(restsEnd - Clock::now()).count(), 0, waitMs));
    }
    if (::poll(fds.data(), fds.size(), waitMs) < 0 && errno != EINTR) return 1;
    if (fds[0].revents) {
      HearService();
      if (serviceGone_) {
        End();
        return 0;
      }
    }
    if (fds[1].revents & POLLIN) Take();
    for (size_t i = 0; i < owing.size(); ++i) {
      if (fds[3 + i].revents) owing[i].second->socket.SendOwedWord();
    }
    for (size_t i = 0; i < waiting.size(); ++i) {
      if (fds[firstWaiting + i].revents) Flush(waiting[i], users_[waiting[i]]);
    }
  }
}

void Door::Take() {
  // Fronts that have ended free their room before a connection that came
  // after them is handed over.
  Reap();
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
        restUntil_ = Clock::now() + kDoorAcceptRest;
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
  if (RefuseAtOnce(connection.get())) return;
  User& user = users_[uid];
  if (!user.front) user.gid = kNoGroup;
  RefuseAs(uid, user, std::move(connection));
}

void Door::Flush(uid_t uid, User& user) {
  while (!user.parked.empty() && !ending_) {
    if (!user.front) {
      if (!user.asked && linkOpen_ && !Rests(user)) {
        const std::optional<FrontShare> share = FrontShareFor(FrontTasksHeld());
        if (!share) {
          return RefuseParked(uid, user, "fronts",
                              "refused connections of user " + std::to_string(uid) +
                                  ": the fronts of other users hold the " +
                                  std::to_string(kFrontsTasks) +
                                  " tasks the door gives them all (busy with their "
                                  "connections)",
                              ZEPLO_ERROR_REQ_NOT_ACCEP);
        }
        user.share = *share;
        user.asked = SendLink(link_, {kLinkFront, std::to_string(uid), std::to_string(user.gid)});
        // A front asked for is started: the rest counts from now.
        user.started = Clock::now();
      }
      break;
    }
    // Gone cannot be: this process holds both ends of the queue. Full: its
    // front takes none now.
    if (user.handoff->socket.Send(user.parked.front()) != Handed::Sent) break;
    user.parked.pop_front();
  }
  if (user.parked.size() <= kMaxParked) return;
  RefuseParked(uid, user, "parked " + std::to_string(uid),
               "refused connections of user " + std::to_string(uid) +
                   ": too many connections (its front takes none)");
}

void Door::RefuseParked(uid_t uid, User& user, const std::string& kind, const std::string& why,
                        uint32_t code) {
  // What waits is refused at once (its callers told now, rather than by
  // their own bound): here where a connection holds no descriptor of its
  // user's, else in a process of that user's. Each is looked at once.
  const size_t refused = user.parked.size();
  while (!user.parked.empty()) {
    Fd connection = std::move(user.parked.front());
    user.parked.pop_front();
    if (!RefuseAtOnce(connection.get(), code)) RefuseAs(uid, user, std::move(connection));
  }
  Tell(kind, why, refused);
}

void Door::RefuseAs(uid_t uid, User& user, Fd connection) {
  user.kept.push_back(std::move(connection));
  while (!user.kept.empty() && HandToRefuser(uid, user, user.kept.front())) user.kept.pop_front();
  if (!user.kept.empty()) {
    Tell("kept " + std::to_string(uid),
         "connections of user " + std::to_string(uid) +
             " wait in the door: no queue to a process that refuses them could be made",
         1);
  }
}

bool Door::HandToRefuser(uid_t uid, User& user, Fd& connection) {
  // A queue whose receiver takes what it is given; else one that may be
  // given a receiver now, or a new one; else, every receiver held, the one
  // that holds least, where it waits for its receiver's end.
  Queue* chosen = nullptr;
  for (const std::unique_ptr<Queue>& queue : user.refusals) {
    if (queue->receiver) {
      chosen = queue.get();
      break;
    }
  }
  for (size_t i = 0; !chosen && MayStartRefuser(user) && i < user.refusals.size(); ++i) {
    if (!user.refusals[i]->receiver) chosen = user.refusals[i].get();
  }
  if (!chosen && user.refusals.size() < kMaxRefusers) {
    auto queue = std::make_unique<Queue>(kRefusalRoom);
    if (queue->socket.valid()) {
      chosen = queue.get();
      user.refusals.push_back(std::move(queue));
    }
  }
  if (!chosen) {
    for (const std::unique_ptr<Queue>& queue : user.refusals) {
      if (!chosen || queue->socket.Queued() < chosen->socket.Queued()) chosen = queue.get();
    }
  }
  if (!chosen) return false;
  if (chosen->socket.Send(connection) != Handed::Sent) {
    // Its room has run out: any other.
    chosen = nullptr;
    for (const std::unique_ptr<Queue>& queue : user.refusals) {
      if (queue->socket.Send(connection) == Handed::Sent) {
        chosen = queue.get();
        break;
      }
    }
    if (!chosen) return false;
  }
  // Started once there is something for it to take.
  if (!chosen->receiver) StartRefuser(uid, user, *chosen);
  return true;
}

bool Door::MayStartRefuser(const User& user) const {
  // At the end every queue gets one, whatever the bounds: the door keeps
  // its copy of each until it is empty.
  return ending_ || (user.refusers < kMaxRefusers && refusers_.size() < kMaxRefusersInAll);
}

bool Door::Rests(User& user) {
  // At the end every queue gets its receiver at once.
  if (ending_ || Clock::now() >= user.started + kStartRest) return false;
  user.rests = true;
  return true;
}

Clock::time_point Door::EndRests() {
  const auto now = Clock::now();
  auto next = Clock::time_point::max();
  for (auto& [uid, user] : users_) {
    if (!user.rests) continue;
    if (now < user.started + kStartRest) {
      next = std::min(next, user.started + kStartRest);
      continue;
    }
    user.rests = false;
    Serve(uid, user);
    if (!user.parked.empty()) Flush(uid, user);
    if (user.rests) next = std::min(next, user.started + kStartRest);
  }
  return next;
}

bool Door::Unread(Queue& queue) {
  if (!queue.killed) return true;
  const pid_t pid = queue.killed;
  // Gone, a zombie, or in its end: past any read.
  const std::string base = "/proc/" + std::to_string(pid);
  const std::string stat = sys::ReadWholeFile(base + "/stat").value_or("");
  const size_t paren = stat.rfind(')');
  const char state = paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : 'X';
  if (state == 'Z' || state == 'X' ||
      sys::ReadWholeFile(base + "/stack").value_or("").find("do_exit") != std::string::npos) {
    queue.killed = 0;
    return true;
  }
  return false;
}

void Door::AskFront(uid_t uid, User& user) {
  if (user.front || user.asked || !linkOpen_ || ending_ || Rests(user)) return;
  // Without a share now, what waits for it is looked at again a second on.
  const std::optional<FrontShare> share = FrontShareFor(FrontTasksHeld());
  if (!share) return;
  user.share = *share;
  user.asked = SendLink(link_, {kLinkFront, std::to_string(uid), std::to_string(user.gid)});
  user.started = Clock::now();
}

void Door::GrowSmallFronts() {
  if (ending_) return;
  // The fronts hold at most kFrontsTasks in all, and full ones leave room
  // for kSmallFronts small ones beside them: a small front grows to what a
  // new person's front would be were its own gone (it grows in place, its
  // tasks counted once), so however many grow, the room kept for small
  // ones stays. The share is the door's word to the front, which its user
  // cannot send: the queue is written by the door alone.
  size_t held = FrontTasksHeld();
  for (auto& [pid, front] : fronts_) {
    if (front.tasks != kSmallFrontTasks) continue;
    User& user = users_[front.person];
    if (user.front != pid || !user.handoff) continue;
    const std::optional<FrontShare> share = FrontShareFor(held - front.tasks);
    if (!share || share->small) return;
    if (!user.handoff->socket.SendGrow()) continue;
    user.handoff->grows.push_back(user.handoff->socket.Sent());
    held += FrontTasks(*share) - front.tasks;
    user.share = *share;
    front.tasks = FrontTasks(*share);
  }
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
    serviceGone_ = true;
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
  // A queue a killed front left still holds what it did not take: the next
  // front takes it.
  if (!user.handoff) user.handoff = std::make_unique<Queue>(kFrontRoom);
  if (!user.handoff->socket.valid()) {
    user.handoff.reset();
    Log("no front could be started for user " + std::to_string(uid) + ": " + std::strerror(errno));
    return;
  }
  // Words to grow that a front before it did not take were counted for that
  // front alone: this one passes over them (none reads the queue now).
  Queue& queue = *user.handoff;
  std::erase_if(queue.grows, [&queue](uint64_t at) { return at <= queue.socket.Taken(); });
  const size_t staleGrows = queue.grows.size();
  const pid_t pid = ForkAs(uid, user.gid, {link.get(), queue.socket.reader()});
  if (pid == 0) {
    RunFront(link.get(), queue.socket.reader(), user.share, staleGrows);
    ::_exit(0);
  }
  if (pid < 0) {
    Log("no front could be started for user " + std::to_string(uid) + ": " + std::strerror(errno));
    return;
  }
  fronts_[pid] = {uid, FrontTasks(user.share)};
  user.front = pid;
  user.handoff->receiver = pid;
  user.handoff->looked = false;
}

bool Door::StartRefuser(uid_t uid, User& user, Queue& queue) {
  if (!MayStartRefuser(user) || !Unread(queue) || Rests(user)) return false;
  const int socket = queue.socket.reader();
  const pid_t pid = ForkAs(uid, user.gid, {socket});
  if (pid == 0) {
    // Each connection is refused already. What it takes is released at
    // this process's end, in its user's rights: a lingering socket is not
    // waited for in a process that ends, and a file whose release waits
    // holds this process alone.
    std::vector<Fd> taken;
    while (taken.size() < kRefuserTakes) {
      bool wordDue = false;
      const ssize_t n = ReceiveHandedOver(socket, taken, false, wordDue);
      if (n == 1 || (n < 0 && errno == EINTR)) continue;
      if (n < 0 && errno == EAGAIN && wordDue) {
        // Its word follows at once.
        pollfd p{socket, 0, 0};
        ::poll(&p, 1, 2);
        continue;
      }
      break;
    }
    ::_exit(0);
  }
  if (pid < 0) {
    Tell("refuser " + std::to_string(uid),
         "no process could be made to refuse connections of user " + std::to_string(uid) + ": " +
             std::strerror(errno));
    return false;
  }
  refusers_[pid] = uid;
  ++user.refusers;
  user.started = Clock::now();
  queue.receiver = pid;
  queue.looked = false;
  return true;
}

pid_t Door::Fork(std::vector<int> keep) {
  const pid_t door = ::getpid();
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
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ends with the door (a replaced one too), wherever it is.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != door) ::_exit(1);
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

pid_t Door::ForkAs(uid_t uid, gid_t gid, std::vector<int> keep) {
  const pid_t door = ::getpid();
  const pid_t pid = Fork(std::move(keep));
  if (pid != 0) return pid;
  if (!BecomeFrontUser(uid, gid)) ::_exit(1);
  // Changing the user cleared the signal that ends it with the door.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != door) ::_exit(1);
  return 0;
}

void Door::Reap() {
  signalfd_siginfo info;
  while (::read(children_.get(), &info, sizeof info) > 0) {
  }
  for (;;) {
    const pid_t pid = ::waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) return;
    killed_.erase(pid);
    if (pid == aborter_) {
      aborter_ = 0;
      continue;
    }
    if (const auto it = refusers_.find(pid); it != refusers_.end()) {
      const uid_t uid = it->second;
      refusers_.erase(it);
      User& user = users_[uid];
      --user.refusers;
      Collected(uid, user, pid);
      continue;
    }
    if (const auto it = fronts_.find(pid); it != fronts_.end()) {
      const uid_t uid = it->second.person;
      fronts_.erase(it);
      User& user = users_[uid];
      if (user.front == pid) user.front = 0;
      Collected(uid, user, pid);
      // Its room may let small fronts grow: at once, not at their persons'
      // next connections (one that keeps only an event connection makes
      // none).
      GrowSmallFronts();
    }
  }
}

void Door::Collected(uid_t uid, User& user, pid_t pid) {
  for (Queue* queue : Queues(user)) {
    if (queue->receiver == pid) queue->receiver = 0;
    if (queue->killed == pid) queue->killed = 0;
  }
  Serve(uid, user);
}

void Door::Serve(uid_t uid, User& user) {
  // What a receiver had not taken waits for the next: a front's queue for
  // its next front (at the end, like any, for a refuser); a queue that
  // holds nothing goes.
  if (user.handoff && !user.handoff->receiver) {
    if (user.handoff->socket.Queued() == 0) {
      user.handoff.reset();
    } else if (!ending_) {
      AskFront(uid, user);
    } else {
      StartRefuser(uid, user, *user.handoff);
    }
  }
  std::erase_if(user.refusals, [](const std::unique_ptr<Queue>& queue) {
    return !queue->receiver && queue->socket.Queued() == 0;
  });
  for (const std::unique_ptr<Queue>& queue : user.refusals) {
    if (!queue->receiver) StartRefuser(uid, user, *queue);
  }
}

void Door::Look(std::chrono::milliseconds heldAfter) {
  const auto now = Clock::now();
  for (auto& [uid, user] : users_) {
    for (Queue* queue : Queues(user)) {
      if (!queue->receiver) continue;
      const bool front = queue == user.handoff.get();
      // A front its user stops holds up that user alone: the door parks,
      // and refuses past that. At the end it is ended like any.
      const uint64_t taken = queue->socket.Taken();
      const bool holds = queue->socket.Queued() > 0;
      const bool held = holds ? queue->held && taken == queue->taken : !queue->held;
      if ((!front || ending_) && queue->looked && held) {
        const pid_t receiver = queue->receiver;
        Kill(receiver);
        Tell("held " + std::to_string(uid),
             "a process " + std::string(fronts_.count(receiver) ? "serving" : "refusing") +
                 " connections of user " + std::to_string(uid) + " had not ended or taken what " +
                 "waited for it " + std::to_string(heldAfter.count()) + " ms on, and was ended");
      }
      queue->taken = taken;
      queue->held = holds;
      queue->looked = true;
    }
    while (!user.kept.empty() && HandToRefuser(uid, user, user.kept.front())) {
      user.kept.pop_front();
    }
    Serve(uid, user);
  }
  // A word to grow that a stopped front's queue had no room for goes now.
  GrowSmallFronts();
  // A process killed that has not ended waits in a file system: where that
  // is its user's own FUSE mount, it is freed.
  if (aborter_ && now - aborterStarted_ > kAborterBound) Kill(aborter_);
  for (auto& [pid, killed] : killed_) {
    if (aborter_ || now < killed.abortAt) continue;
    const auto refuser = refusers_.find(pid);
    const auto front = fronts_.find(pid);
    // Root's own (a front of root's connections on the public socket) are
    // never freed so.
    const uid_t uid = refuser != refusers_.end() ? refuser->second
                      : front != fronts_.end()   ? front->second.person
                                                 : 0;
    if (uid == 0) continue;
    killed.abortAt =
        now + (now - killed.at < kAbortAgainAfter ? kAbortAgainAfter - (now - killed.at)
                                                  : kAbortAtMostEvery);
    User& user = users_[uid];
    if (now - user.abortedAt < kAbortAfter) continue;
    user.abortedAt = now;
    StartAborter(uid);
  }
}

void Door::Kill(pid_t pid) {
  ::kill(pid, SIGKILL);
  const auto now = Clock::now();
  killed_.emplace(pid, Killed{now, now + kAbortAfter});
  // It takes nothing more (a killed process runs no more of its own): its
  // queue may have another receiver, where the bounds allow one beside it.
  const auto refuser = refusers_.find(pid);
  const auto front = fronts_.find(pid);
  if (refuser == refusers_.end() && front == fronts_.end()) return;
  User& user = users_[refuser != refusers_.end() ? refuser->second : front->second.person];
  for (Queue* queue : Queues(user)) {
    if (queue->receiver != pid) continue;
    queue->receiver = 0;
    queue->killed = pid;
  }
}

void Door::StartAborter(uid_t uid) {
  const pid_t pid = Fork({link_});
  if (pid == 0) {
    const bool tells = linkOpen_;
    AbortOwnFuseConnections(uid, [this, tells](const std::string& line) {
      if (tells) SendLink(link_, {kLinkLog, line});
    });
    ::_exit(0);
  }
  if (pid > 0) {
    aborter_ = pid;
    aborterStarted_ = Clock::now();
  }
}

void Door::Log(const std::string& text) {
  if (linkOpen_ && !SendLink(link_, {kLinkLog, text})) linkOpen_ = false;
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
  // What waits here is refused: here where that releases nothing of its
  // user's, else by a process of that user's. The fronts end: the service,
  // and with it their calls, has gone.
  for (auto& [uid, user] : users_) {
    if (!user.parked.empty()) {
      RefuseParked(uid, user, "end " + std::to_string(uid),
                   "refused connections of user " + std::to_string(uid) + ": the service ends");
    }
  }
  for (const auto& [pid, front] : fronts_) Kill(pid);
  // Each queue is closed only once it is empty; its receivers are ended
  // and replaced while they take nothing, and freed where they wait in
  // their user's own FUSE mount.
  const auto bound = Clock::now() + kEndBound;
  bool told = false;
  for (;;) {
    Reap();
    for (auto& [uid, user] : users_) {
      // A word owed goes once its queue has room: a receiver waits for it.
      if (user.handoff) user.handoff->socket.SendOwedWord();
      for (const std::unique_ptr<Queue>& queue : user.refusals) queue->socket.SendOwedWord();
    }
    Look(std::chrono::duration_cast<std::chrono::milliseconds>(kEndLookEvery));
    for (auto& [uid, user] : users_) {
      // An empty queue releases nothing when it goes, whoever holds its
      // other end (a receiver that waits in its end, say).
      if (user.handoff && user.handoff->socket.Queued() == 0) user.handoff.reset();
      std::erase_if(user.refusals, [](const std::unique_ptr<Queue>& queue) {
        return queue->socket.Queued() == 0;
      });
    }
    size_t queues = 0;
    size_t kept = 0;
    for (const auto& [uid, user] : users_) {
      queues += (user.handoff ? 1 : 0) + user.refusals.size();
      kept += user.kept.size();
    }
    const size_t running = fronts_.size() + refusers_.size();
    if (queues == 0 && kept == 0 && (running == 0 || Clock::now() >= bound)) {
      if (running) {
        Log("the door ends while " + std::to_string(running) + " processes it started in " +
            "users' rights still wait in " + kUnabortable);
      }
      return;
    }
    if (!told && Clock::now() >= bound) {
      // Keeping a copy in a process that waits is better than a release
      // that waits: this process stays until the queues are empty.
      Log("the door's end waits: " + std::to_string(queues) +
          " of its queues still hold users' connections (their receivers wait in " + kUnabortable +
          "); it closes each only once it is empty, and stays until then");
      told = true;
    }
    pollfd p{children_.get(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(kEndLookEvery.count()));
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
