#include "engine/service/front.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/fd.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/connection_bounds.h"
#include "engine/service/front_link.h"

namespace engine::service {

namespace {

// What a person's requests may hold while read, as the service bounds it.
constexpr int64_t kMaxBytes = 16 << 20;
static_assert(kFullFront.threads > kFullFront.connections &&
                  kSmallFront.threads > kSmallFront.connections,
              "a front refuses on threads of its own");
constexpr int kServiceAnswerMs = 30000;
// A front that has held no connection this long ends (the door starts
// another at its user's next connection), so that the fronts the door keeps
// are those of users who use the service now.
constexpr auto kFrontIdleEnd = std::chrono::seconds(10);
// Connections refused while every thread is taken whose queue still holds
// what their client sent: kept until a thread may release them.
constexpr size_t kMaxHeld = 1024;
std::string Joined(const std::vector<gid_t>& groups) {
  std::string text;
  for (const gid_t g : groups) text += (text.empty() ? "" : ",") + std::to_string(g);
  return text;
}

// Why a connection over `bound` (of connections, or of `what`) of a front
// holding `share` is refused, for the log: a small front's person is held
// to it by what other users' connections take.
std::string TooMany(const FrontShare& share, size_t bound, const std::string& what) {
  const std::string held = std::to_string(bound) + (what.empty() ? "" : " " + what);
  if (share.small) {
    return "other users' connections fill the engine, and its front holds " + held +
           (what.empty() ? " connections" : "") + " until they leave room";
  }
  return "too many connections (its front holds " + held + ")";
}

bool SendAll(int socket, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Takes the header of a message whose kind takes `count` descriptors, with
// room for that many (the kernel drops any beyond unopened): those that
// only name a file go on in `fds`; any other makes the message unfit, and
// goes to `unfit`, to be closed once the connection is.
wire::Take TakeNamed(int socket, size_t count, std::vector<Fd>& fds, std::vector<Fd>& unfit) {
  std::vector<Fd> given;
  bool fit = false;
  if (!wire::ReadHeaderDescriptors(socket, count, given, fit) || !fit) {
    for (Fd& fd : given) unfit.push_back(std::move(fd));
    return wire::Take::Unfit;
  }
  fds = std::move(given);
  return wire::Take::Taken;
}

// Tells the client of `fd` at once that its connection is refused (with
// `code`), and ends what goes to it; what it still sends is taken (its
// call goes out and its refusal is there to read). True when the client
// has ended too and nothing of its waits, so that closing it releases
// nothing.
bool RefusedNow(int fd, uint32_t code) {
  SendRefusal(fd, code);
  ::shutdown(fd, SHUT_WR);
  pollfd p{fd, POLLRDHUP, 0};
  int queued = -1;
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) &&
         ::ioctl(fd, SIOCINQ, &queued) == 0 && queued == 0;
}

class Front {
 public:
  Front(int link, int handoff, const FrontShare& share, size_t staleGrows)
      : link_(link), handoff_(handoff), staleGrows_(staleGrows) {
    Take(share);
  }

  void Run();

 private:
  // Holds `share` from now on (under mutex_ once threads run).
  void Take(const FrontShare& share);
  FrontShare Share();
  // What a connection over the bounds is refused with now.
  uint32_t Refusal();
  void Serve(Fd client);
  // The service's end for the connection of `pid`, or false with the code
  // it is refused with.
  bool Connect(int client, Fd& service, uint32_t& refusal);
  // Relays until either side ends; what is left to release (the client's
  // socket, descriptors it handed over that were not taken) goes to
  // `leftovers`.
  void Relay(Fd client, Fd service, pid_t pid, std::vector<Fd>& leftovers);
  // Tells the client why, and ends the connection (its close is the
  // caller's).
  void Refuse(int client, uint32_t code);
  // Tells `text` in the service's log unless a line of its `kind` went
  // within ten seconds; the next says how many there were.
  void Tell(const std::string& kind, const std::string& text);
  bool Reserve(int64_t bytes, size_t fds);
  void Release(int64_t bytes, size_t fds);
  // Starts a thread for `client`; false (the connection kept) when none
  // can be started now.
  bool Start(Fd& client);
  // Starts a thread that releases what `held_` holds; false when none can
  // be started now.
  bool StartRelease();

  int link_;
  int handoff_;
  size_t staleGrows_;     // the main thread's
  std::mutex linkMutex_;  // one question to the service at a time
  std::mutex mutex_;
  // A small front grows once the door says so (never shrinks): these are
  // read under mutex_ while threads run.
  FrontShare share_;
  size_t maxDescriptors_ = 0;
  size_t threads_ = 0;  // under mutex_
  size_t serving_ = 0;
  int64_t bytes_ = 0;
  size_t fds_ = 0;
  RefusalTallies tallies_;  // under linkMutex_
  std::vector<Fd> held_;    // the main thread's
};

void Front::Take(const FrontShare& share) {
  std::lock_guard<std::mutex> lock(mutex_);
  share_ = share;
  // As many descriptors as the connections may carry, one message each at
  // a time: the service's bound too, so that no request it would take is
  // closed here unanswered.
  maxDescriptors_ = share.connections * wire::kMaxFds;
}

FrontShare Front::Share() {
  std::lock_guard<std::mutex> lock(mutex_);
  return share_;
}

uint32_t Front::Refusal() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The person's own connections fill its share, or a small front's is all
  // that other users' connections leave it.
  return share_.small ? ZEPLO_ERROR_REQ_NOT_ACCEP : ZEPLO_ERROR_CONNECTION_COUNT_LIMIT;
}

void Front::Run() {
  bool doorOpen = true;
  // Connections that got no thread yet; never closed here (the main thread
  // would wait in their release), only tried again.
  std::deque<Fd> waiting;
  auto idleSince = std::chrono::steady_clock::now();
  bool wordDue = false;
  for (;;) {
    while (!waiting.empty() && Start(waiting.front())) waiting.pop_front();
    bool full;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full = threads_ >= share_.threads;
    }
    if (!held_.empty() && !full) StartRelease();
    bool room;
    bool idle;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      full = threads_ >= share_.threads;
      room = waiting.empty() && (!full || held_.size() < kMaxHeld);
      idle = waiting.empty() && held_.empty() && threads_ == 0;
      if (!doorOpen && idle) return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!idle) idleSince = now;
    int queued = -1;
    if (idle && now - idleSince >= kFrontIdleEnd && ::ioctl(handoff_, SIOCINQ, &queued) == 0 &&
        queued == 0) {
      // What the door hands over from now on waits in its queue, which the
      // door keeps, for the front it starts next.
      return;
    }
    pollfd fds[2] = {{link_, 0, 0}, {doorOpen && room && !wordDue ? handoff_ : -1, POLLIN, 0}};
    // A connection that waits for the door's word behind it: that follows
    // at once, and is looked for again soon.
    if (::poll(fds, 2, wordDue ? 2 : 1000) < 0 && errno != EINTR) return;
    // The service has gone: so have the connections' calls.
    if (fds[0].revents & (POLLHUP | POLLERR)) return;
    if (!wordDue && !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!doorOpen || !room) continue;
    std::vector<Fd> given;
    size_t grows = 0;
    const ssize_t n = ReceiveHandedOver(handoff_, given, false, wordDue, &grows);
    // A word said to a front before this one would grow this one past what
    // the door counts it at: passed over.
    const size_t stale = std::min(grows, staleGrows_);
    staleGrows_ -= stale;
    // Before the connections behind the word: they are served by the full
    // front's bounds.
    if (grows > stale) {
      Take(kFullFront);
      std::lock_guard<std::mutex> lock(mutex_);
      full = threads_ >= share_.threads;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      doorOpen = false;
      continue;
    }
    if (n == 0) {
      doorOpen = false;
      continue;
    }
    for (Fd& client : given) {
      if (full) {
        // No thread to serve it, nor to refuse it: refused here at once,
        // and what it holds released once a thread is free (here, where
        // that releases nothing).
        const FrontShare share = Share();
        Tell("too many threads", "refused connections of user " + std::to_string(::getuid()) +
                                     ": " + TooMany(share, share.threads, "threads"));
        if (!RefusedNow(client.get(), Refusal())) held_.push_back(std::move(client));
        continue;
      }
      if (!Start(client)) waiting.push_back(std::move(client));
    }
  }
}

bool Front::StartRelease() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
  }
  // Given up only once the thread has it: a failed start keeps it here,
  // where no close is the last.
  auto batch = std::make_unique<std::vector<Fd>>(std::move(held_));
  held_.clear();
  try {
    std::vector<Fd>* raw = batch.get();
    std::thread([this, raw] {
      std::unique_ptr<std::vector<Fd>> batch(raw);
      // Each client has its refusal: what it still sends goes out (its call
      // is not cut short) until it hangs up, or for a request's bound.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestOfMessageMs);
      for (const Fd& connection : *batch) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{connection.get(), POLLRDHUP, 0};
        while (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) < 0 &&
               errno == EINTR) {
        }
      }
      batch.reset();
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
    }).detach();
    batch.release();
    return true;
  } catch (const std::system_error&) {
    held_ = std::move(*batch);
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    return false;
  }
}

bool Front::Start(Fd& client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++threads_;
  }
  try {
    // Released only once the thread has it: a failed start keeps it here.
    const int fd = client.get();
    std::thread([this, fd] {
      Serve(Fd(fd));
      std::lock_guard<std::mutex> lock(mutex_);
      --threads_;
    }).detach();
    client.Release();
    return true;
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(mutex_);
    --threads_;
    return false;
  }
}

void Front::Serve(Fd client) {
  bool over;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    over = serving_ >= share_.connections;
    if (!over) ++serving_;
  }
  ucred cred{};
  socklen_t length = sizeof cred;
  ::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length);
  if (over) {
    const FrontShare share = Share();
    Tell("too many", "refused connections of user " + std::to_string(::getuid()) + ": " +
                         TooMany(share, share.connections, ""));
    return Refuse(client.get(), Refusal());
  }
  Fd service;
  uint32_t refusal = 0;
  std::vector<Fd> leftovers;
  if (Connect(client.get(), service, refusal)) {
    Relay(std::move(client), std::move(service), cred.pid, leftovers);
  } else {
    Refuse(client.get(), refusal);
    leftovers.push_back(std::move(client));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --serving_;
  }
  // The connection is over for its user; releasing what it left may wait
  // as long as the files' owner likes, on this thread alone.
  leftovers.clear();
}

bool Front::Connect(int client, Fd& service, uint32_t& refusal) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
    refusal = ZEPLO_ERROR_IO_DEVICE;
    return false;
  }
  std::vector<std::string> answer;
  {
    std::lock_guard<std::mutex> lock(linkMutex_);
    if (!SendLink(link_, {kLinkConnect, std::to_string(cred.pid), std::to_string(cred.uid),
                          std::to_string(cred.gid), Joined(wire::PeerGroups(client))}) ||
        !ReceiveLink(link_, answer, &service, kServiceAnswerMs)) {
      refusal = ZEPLO_ERROR_PROCESS_ABORTED;
      return false;
    }
  }
  if (answer.size() != 2 || answer[0] != kLinkConnect) {
    refusal = ZEPLO_ERROR_PROCESS_ABORTED;
    return false;
  }
  refusal = static_cast<uint32_t>(std::strtoul(answer[1].c_str(), nullptr, 10));
  return refusal == 0 && service.valid();
}

void Front::Refuse(int client, uint32_t code) {
  const timeval bound{kSendSeconds, 0};
  ::setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  wire::Send(client, wire::MessageType::Reply, wire::kRefusalOp, wire::RefusalPayload(code));
  ::shutdown(client, SHUT_RDWR);
}

void Front::Relay(Fd client, Fd service, pid_t pid, std::vector<Fd>& leftovers) {
  const timeval bound{kSendSeconds, 0};
  ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  // The service sends no descriptor.
  wire::RefuseDescriptors(service.get());
  std::vector<Fd> unfit;
  std::vector<char> buffer(64 << 10);
  std::string why;
  bool clientDone = false;
  for (;;) {
    pollfd fds[2] = {{service.get(), POLLIN, 0}, {clientDone ? -1 : client.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) {
      const ssize_t n = ::recv(service.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0 || !SendAll(client.get(), buffer.data(), static_cast<size_t>(n))) break;
      continue;
    }
    if (!fds[1].revents) continue;
    wire::Message message;
    int64_t reserved = 0;
    size_t reservedFds = 0;
    const auto admit = [&](const wire::Header& header, size_t count) {
      if (!Reserve(header.length, count)) return false;
      reserved = header.length;
      reservedFds = count;
      return true;
    };
    const auto take = [&unfit](int socket, size_t count, std::vector<Fd>& fds) {
      return TakeNamed(socket, count, fds, unfit);
    };
    const wire::ReadResult r =
        wire::Receive(client.get(), 1000, kRestOfMessageMs, message, admit, take);
    if (r == wire::ReadResult::Ok) {
      std::vector<int> fds;
      for (const Fd& fd : message.fds) fds.push_back(fd.get());
      const bool sent =
          wire::Send(service.get(), message.header.type, message.header.op, message.payload, fds);
      Release(reserved, reservedFds);
      if (!sent) break;
      continue;
    }
    Release(reserved, reservedFds);
    if (r == wire::ReadResult::Closed) {
      // The client has said all it will; the service's answer still comes.
      ::shutdown(service.get(), SHUT_WR);
      clientDone = true;
      continue;
    }
    if (!unfit.empty()) {
      why = "it handed over a descriptor that does more than name a file";
    } else if (r == wire::ReadResult::Malformed) {
      why = "a malformed message";
    } else if (r == wire::ReadResult::Refused) {
      const size_t descriptors = Share().connections * wire::kMaxFds;
      why = "the requests of user " + std::to_string(::getuid()) + " hold more than " +
            std::to_string(kMaxBytes >> 20) + " MiB or " + std::to_string(descriptors) +
            " descriptors";
    }
    break;
  }
  if (!why.empty())
    Tell(why, "closed the connection of process " + std::to_string(pid) + ": " + why);
  // The client and the service hear the end before anything is released:
  // what the client handed over may take its time.
  ::shutdown(client.get(), SHUT_RDWR);
  service = Fd();
  leftovers = std::move(unfit);
  leftovers.push_back(std::move(client));
}

void Front::Tell(const std::string& kind, const std::string& text) {
  std::lock_guard<std::mutex> lock(linkMutex_);
  if (const std::optional<std::string> line = tallies_.Line(kind, text))
    SendLink(link_, {kLinkLog, *line});
}

bool Front::Reserve(int64_t bytes, size_t fds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (bytes_ + bytes > kMaxBytes || fds_ + fds > maxDescriptors_) return false;
  bytes_ += bytes;
  fds_ += fds;
  return true;
}

void Front::Release(int64_t bytes, size_t fds) {
  std::lock_guard<std::mutex> lock(mutex_);
  bytes_ -= bytes;
  fds_ -= fds;
}

}  // namespace

void RunFront(int link, int handoff, const FrontShare& share, size_t staleGrows) {
  // Never freed: the process ends when it returns, its threads still in it.
  static Front* front = new Front(link, handoff, share, staleGrows);
  front->Run();
}

}  // namespace engine::service
