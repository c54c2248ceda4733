#include "engine/service/fronts.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "engine/context.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/front_link.h"
#include "engine/service/person.h"
#include "engine/service/server.h"
#include "system/process.h"

namespace engine::service {

namespace {

constexpr int kDoorRetryMs = 1000;
// A door tells the service every second that it takes connections; one
// silent this long is ended and replaced.
constexpr auto kDoorSilence = std::chrono::seconds(10);
// How long the service waits at its end for the door to take what waits
// on the listener and hand it on.
constexpr int kDoorEndMs = 10000;

std::vector<gid_t> GroupsOf(const std::string& text) {
  std::vector<gid_t> groups;
  for (size_t at = 0; at < text.size() && groups.size() < 65536;) {
    const size_t comma = std::min(text.find(',', at), text.size());
    groups.push_back(
        static_cast<gid_t>(std::strtoul(text.substr(at, comma - at).c_str(), nullptr, 10)));
    at = comma + 1;
  }
  return groups;
}

}  // namespace

Fronts::Fronts(Server& server, std::string path)
    : server_(server), path_(std::move(path)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Fronts::~Fronts() {
  Stop();
}

bool Fronts::Start(Fd listener) {
  listener_ = std::move(listener);
  if (!StartDoor()) return false;
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error& e) {
    LogFailure(std::string("no thread could be started to hear the door: ") + e.what());
    return false;
  }
  return true;
}

void Fronts::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  // Each front ends with its link, in its user's rights, whatever its
  // connections leave to release. The door hears the end, hands on what it
  // holds and ends; what it tells meanwhile still goes to the log.
  links_.clear();
  if (doorLink_.valid()) ::shutdown(doorLink_.get(), SHUT_WR);
  // The listener goes once the door has taken what waited on it (a door
  // killed meanwhile leaves it to this process's end).
  bool drained = !doorProcess_.valid();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDoorEndMs);
  while (!drained && doorLink_.valid()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p[2] = {{doorProcess_.get(), POLLIN, 0}, {doorLink_.get(), POLLIN, 0}};
    if (left.count() <= 0 || ::poll(p, 2, static_cast<int>(left.count())) == 0) break;
    if (p[0].revents) drained = true;
    if (p[1].revents) HearDoor();
  }
  if (!drained && doorProcess_.valid()) {
    pollfd p{doorProcess_.get(), POLLIN, 0};
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    drained = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count()))) == 1;
  }
  // What it told before its end.
  while (doorLink_.valid()) HearDoor();
  if (doorPid_ > 0) ::waitpid(doorPid_, nullptr, WNOHANG);
  if (!drained) listener_.Release();
  listener_ = Fd();
}

bool Fronts::StartDoor() {
  if (!listener_.valid()) listener_ = ListenOn(path_, 0666);
  if (!listener_.valid()) {
    LogFailure("cannot listen on " + path_ + ": " + std::strerror(errno));
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    LogFailure(std::string("cannot make the door's link: ") + std::strerror(errno));
    return false;
  }
  Fd mine(pair[0]);
  const Fd theirs(pair[1]);
  // The door sends no descriptor.
  wire::RefuseDescriptors(mine.get());
  sys::TSpawnPlan plan;
  plan.Streams[0] = listener_.get();
  plan.Streams[1] = theirs.get();
  plan.NewSession = true;
  pid_t pid = 0;
  const int error = sys::SpawnProgram(
      {"/proc/self/exe", "--door", wire::DescriptorRefusalUsed() ? "refused" : "passed"}, plan,
      pid);
  if (error != 0) {
    LogFailure("cannot start the door of " + path_ + ": " + std::strerror(error));
    return false;
  }
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  doorLink_ = std::move(mine);
  doorProcess_ = std::move(process);
  doorPid_ = pid;
  doorHeard_ = std::chrono::steady_clock::now();
  return true;
}

void Fronts::Run() {
  auto retryAt = std::chrono::steady_clock::time_point::max();
  for (;;) {
    std::vector<pollfd> fds = {{stop_.get(), POLLIN, 0},
                               {doorLink_.valid() ? doorLink_.get() : -1, POLLIN, 0},
                               {doorProcess_.valid() ? doorProcess_.get() : -1, POLLIN, 0}};
    for (const Link& link : links_) fds.push_back({link.socket.get(), POLLIN, 0});
    // A second at most, so that a silent door is seen.
    int timeoutMs = 1000;
    if (retryAt != std::chrono::steady_clock::time_point::max()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(retryAt - std::chrono::steady_clock::now());
      timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1000));
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) return;
    if (fds[0].revents) return;
    // Doors ended while not yet gone (one silent in a wait) are collected.
    std::erase_if(ended_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    if (fds[1].revents) HearDoor();
    if (fds[2].revents) {
      DoorEnded();
      retryAt = std::chrono::steady_clock::now();
    } else if (doorPid_ > 0 && std::chrono::steady_clock::now() - doorHeard_ > kDoorSilence) {
      EndSilentDoor();
      retryAt = std::chrono::steady_clock::now();
    }
    if (retryAt <= std::chrono::steady_clock::now()) {
      retryAt = StartDoor()
                    ? std::chrono::steady_clock::time_point::max()
                    : std::chrono::steady_clock::now() + std::chrono::milliseconds(kDoorRetryMs);
    }
    // Only the links polled: one the door has just added is appended after
    // them and heard at the next turn.
    size_t at = 3;
    for (auto it = links_.begin(); it != links_.end() && at < fds.size(); ++at) {
      if (fds[at].revents && !HearFront(*it)) {
        it = links_.erase(it);
      } else {
        ++it;
      }
    }
  }
}

void Fronts::DoorEnded() {
  if (::waitpid(doorPid_, nullptr, WNOHANG) == doorPid_) {
    LogFailure("the door of " + path_ + " (process " + std::to_string(doorPid_) +
               ") ended; another takes the socket");
  } else {
    ended_.push_back(doorPid_);
  }
  doorProcess_ = Fd();
  doorLink_ = Fd();
  doorPid_ = 0;
}

void Fronts::EndSilentDoor() {
  LogFailure(
      "the door of " + path_ + " (process " + std::to_string(doorPid_) +
      ") has taken no connection for " +
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDoorSilence).count()) +
      " s; it is ended and another takes the socket");
  if (doorProcess_.valid())
    ::syscall(SYS_pidfd_send_signal, doorProcess_.get(), SIGKILL, nullptr, 0);
  DoorEnded();
}

void Fronts::HearDoor() {
  std::vector<std::string> fields;
  if (!ReceiveLink(doorLink_.get(), fields, nullptr, 0)) {
    // The door ends; its process's end starts the next.
    doorLink_ = Fd();
    return;
  }
  doorHeard_ = std::chrono::steady_clock::now();
  if (fields.size() == 1 && fields[0] == kLinkAlive) return;
  if (fields.size() == 2 && fields[0] == kLinkLog) return LogRefusal(fields[1]);
  if (fields.size() != 3 || fields[0] != kLinkFront) return;
  const uid_t person = static_cast<uid_t>(std::strtoul(fields[1].c_str(), nullptr, 10));
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    const int err = errno;
    LogFailure("no link could be made for a front of user " + std::to_string(person) + ": " +
               std::strerror(err));
    SendLink(doorLink_.get(), {kLinkFront, fields[1], std::to_string(err)});
    return;
  }
  Link link;
  link.socket = Fd(pair[0]);
  link.person = person;
  const Fd theirs(pair[1]);
  // A front sends no descriptor on its link.
  wire::RefuseDescriptors(link.socket.get());
  if (SendLink(doorLink_.get(), {kLinkFront, fields[1], "0"}, theirs.get())) {
    links_.push_back(std::move(link));
  }
}

bool Fronts::HearFront(Link& link) {
  std::vector<std::string> fields;
  if (!ReceiveLink(link.socket.get(), fields, nullptr, 0)) return false;
  if (fields.size() == 2 && fields[0] == kLinkLog) {
    LogRefusal(fields[1]);
    return true;
  }
  if (fields.size() != 5 || fields[0] != kLinkConnect) return false;
  Caller caller;
  caller.pid = static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
  caller.who.uid = static_cast<uid_t>(std::strtoul(fields[2].c_str(), nullptr, 10));
  caller.who.gid = static_cast<gid_t>(std::strtoul(fields[3].c_str(), nullptr, 10));
  caller.who.groups = GroupsOf(fields[4]);
  caller.pidStart = ProcessStartTime(caller.pid);
  caller.person = link.person;
  Fd theirs;
  uint32_t refusal = ZEPLO_ERROR_ACCESS_DENIED;
  // A front speaks for its own person's ids alone: another id is taken
  // only while its process runs as it in one of that person's namespaces.
  if (caller.who.uid == link.person || PersonOfProcess(caller.pid, caller.who.uid) == link.person) {
    refusal = server_.AdoptFromFront(caller, theirs);
  } else {
    TellRefusal("front of " + std::to_string(link.person),
                "refused a connection that the front of user " + std::to_string(link.person) +
                    " gave as user " + std::to_string(caller.who.uid) + "'s: its process " +
                    std::to_string(caller.pid) + " is no process of user " +
                    std::to_string(link.person) + "'s running as that user");
  }
  return SendLink(link.socket.get(), {kLinkConnect, std::to_string(refusal)},
                  refusal == 0 ? theirs.get() : -1);
}

}  // namespace engine::service
