#include "engine/service/server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "base/byte_order.h"
#include "engine/errors.h"
#include "engine/include/zeplo.h"
#include "engine/service/requests.h"
#include "engine/volume_operations.h"
#include "engine/workers/worker.h"

namespace engine::service {

namespace {

// Bounds of what one user's connections may hold, and how often a long
// call sends its notes (the waits on a client are in connection_bounds.h).
constexpr auto kWorkingEvery = std::chrono::seconds(5);  // a long call's notes
// Requests read, not yet answered.
constexpr int64_t kMaxBytesPerUser = 16 << 20;
// Attached to those requests: as many as the user's connections may carry,
// each with its one request at a time. The service's table has room for
// them (each connection is counted at its most as it is taken); a lower
// bound would close a request unanswered, which its caller must take for
// a call the service may still carry out, where the bounds of the work
// itself (a user's workers) refuse it in words.
constexpr size_t kMaxDescriptorsPerUser = kMaxConnectionsPerPerson * wire::kMaxFds;
// What another user's connection may hold in the service's descriptor
// table at most: its socket, a subscriber's wake-up, a request's files.
constexpr size_t kDescriptorsPerConnection = 2 + wire::kMaxFds;
// Descriptors that other users' connections never take: root's calls, the
// timer and the mount check open files while those connections are full.
constexpr size_t kReservedDescriptors = 256;
// After accept failed for want of descriptors or memory the listener rests
// this long (a ready listener would wake the loop again at once).
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
constexpr size_t kMaxQueuedEvents = 256;  // a subscriber's, not yet sent
constexpr auto kStopBound = std::chrono::seconds(30);

std::atomic<Server*> gCurrentServer{nullptr};

std::string ReplyPayload(wire::Op op, const Reply& reply) {
  std::string payload;
  if (!wire::EncodeReply(*wire::Spec(op), reply.error, reply.results, payload)) {
    payload.clear();
    wire::EncodeReply(*wire::Spec(op), 1117, {}, payload);
  }
  return payload;
}

// The descriptors other users' connections may hold between them: the
// process's limit less the reserve.
size_t DescriptorsForOthers() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxConnections * kDescriptorsPerConnection;
  }
  const size_t total = static_cast<size_t>(limit.rlim_cur);
  return total > kReservedDescriptors ? total - kReservedDescriptors : 0;
}

}  // namespace

Server::Server(Fd listener)
    : listener_(std::move(listener)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stopEvents_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      descriptorsForOthers_(DescriptorsForOthers()),
      lastActivity_(std::chrono::steady_clock::now()) {}

Server::~Server() {
  RequestStop();
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopEvents_.get(), &one, sizeof one);
  if (events_.joinable()) events_.join();
}

Server* Server::Current() {
  return gCurrentServer.load();
}

void Server::RequestStop() {
  // The saves at shutdown are followed by the stop: until they end, the
  // service answers.
  if (savingAtShutdown_) return;
  stop_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

size_t Server::ConnectionCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t open = 0;
  for (const auto& c : connections_) open += c->done ? 0 : 1;
  return open;
}

bool Server::ConnectionWaiting() {
  // A descriptor closed and reused between the load and the poll tells of
  // a connection once where none waits: the service then ends a tick later.
  const int listener = listening_.load();
  if (listener < 0) return false;
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

std::chrono::steady_clock::time_point Server::LastActivity() {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastActivity_;
}

void Server::Run(int signals, const std::function<bool()>& machineStopping,
                 const std::function<void()>& saveAtShutdown) {
  gCurrentServer = this;
  events_ = std::thread([this] { WatchEvents(); });
  auto listenerRests = std::chrono::steady_clock::time_point();
  listening_ = listener_.get();
  // The saves at shutdown, while they run: the service goes on answering,
  // to say so, until they end.
  std::thread terminating;
  std::atomic<bool> terminated{false};
  while (!stop_ || savingAtShutdown_) {
    if (savingAtShutdown_ && terminated) {
      terminating.join();
      savingAtShutdown_ = false;
      stop_ = true;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool resting = now < listenerRests;
    // poll passes over a negative descriptor.
    pollfd fds[3] = {{resting ? -1 : listener_.get(), POLLIN, 0},
                     {signals, POLLIN, 0},
                     {wake_.get(), POLLIN, 0}};
    const int timeoutMs =
        resting ? static_cast<int>(
                      std::chrono::ceil<std::chrono::milliseconds>(listenerRests - now).count())
                : 1000;
    const int ready = ::poll(fds, 3, timeoutMs);
    ReapFinished();
    SendWorkingNotes();
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info) &&
          info.ssi_signo != SIGHUP && !savingAtShutdown_) {
        if (info.ssi_signo == SIGTERM && machineStopping && saveAtShutdown && machineStopping()) {
          savingAtShutdown_ = true;
          try {
            terminating = std::thread([&] {
              saveAtShutdown();
              terminated = true;
              const uint64_t one = 1;
              [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
            });
          } catch (const std::system_error&) {
            // No thread for it: the saves run here, and nobody is answered
            // meanwhile.
            saveAtShutdown();
            savingAtShutdown_ = false;
          }
        }
        if (!savingAtShutdown_) stop_ = true;
      }
    }
    if ((fds[0].revents & POLLIN) && !Accept()) {
      listenerRests = std::chrono::steady_clock::now() + kAcceptRest;
    }
  }
  if (terminating.joinable()) terminating.join();
  savingAtShutdown_ = false;
  // No new clients; idle connections close, requests under way may end.
  listening_ = -1;
  listener_ = Fd();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& c : connections_) {
      if (!c->busy) ::shutdown(c->socket.get(), SHUT_RDWR);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + kStopBound;
  for (;;) {
    ReapFinished();
    std::unique_lock<std::mutex> lock(mutex_);
    if (connections_.empty()) break;
    const auto anyDone = [&] {
      for (const auto& c : connections_) {
        if (c->done) return true;
      }
      return false;
    };
    if (!changed_.wait_until(lock, deadline, anyDone)) {
      std::string open;
      for (const auto& c : connections_) {
        open += " " + std::to_string(c->caller.pid) + (c->busy ? " (busy)" : "");
      }
      LogFailure("the service stops with the connections of processes" + open + " still open");
      for (auto& c : connections_) {
        ::shutdown(c->socket.get(), SHUT_RDWR);
        c->thread.detach();
      }
      connections_.clear();
      break;
    }
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stopEvents_.get(), &one, sizeof one);
  if (events_.joinable()) events_.join();
  gCurrentServer = nullptr;
}

bool Server::Accept() {
  // Activity before the connection leaves the listener's queue: the idle
  // check, which looks at the queue first, sees it in one place or the other.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastActivity_ = std::chrono::steady_clock::now();
  }
  Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket.valid()) {
    const int err = errno;
    if (err != EMFILE && err != ENFILE && err != ENOBUFS && err != ENOMEM) return true;
    // Logged once a spell, not once a try.
    if (!acceptFailing_) {
      LogFailure(std::string("the service takes no connection for now: ") + std::strerror(err));
    }
    acceptFailing_ = true;
    return false;
  }
  acceptFailing_ = false;
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return true;
  // Only the service's own user may open this socket (root's programs, a
  // private service's owner); every other user comes through a front.
  if (cred.uid != ::geteuid()) return true;
  Caller caller;
  caller.who.uid = cred.uid;
  caller.person = cred.uid;
  caller.who.gid = cred.gid;
  caller.who.groups = wire::PeerGroups(socket.get());
  caller.pid = cred.pid;
  caller.pidStart = ProcessStartTime(cred.pid);
  if (const uint32_t refusal = Admit(socket, caller, false); refusal != 0) {
    wire::Send(socket.get(), wire::MessageType::Reply, wire::kRefusalOp,
               wire::RefusalPayload(refusal));
  }
  return true;
}

uint32_t Server::AdoptFromFront(const Caller& caller, Fd& theirs) {
  if (stop_) return ZEPLO_ERROR_PROCESS_ABORTED;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    LogFailure("no socket could be made for a connection of process " + std::to_string(caller.pid) +
               ": " + std::strerror(errno));
    return ZEPLO_ERROR_NO_SYSTEM_RESOURCES;
  }
  Fd mine(pair[0]);
  theirs = Fd(pair[1]);
  const uint32_t refusal = Admit(mine, caller, true);
  if (refusal != 0) theirs = Fd();
  return refusal;
}

uint32_t Server::Admit(Fd& socket, const Caller& caller, bool viaFront) {
  const uid_t person = caller.person;
  auto c = std::make_unique<Connection>();
  c->caller = caller;
  c->caller.socket = socket.get();
  c->viaFront = viaFront;
  const timeval timeout{kSendSeconds, 0};
  ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::lock_guard<std::mutex> lock(mutex_);
  size_t fromPerson = 0;
  for (const auto& other : connections_) fromPerson += other->caller.person == person ? 1 : 0;
  if (const uint32_t refusal = RefusalOf(person, fromPerson); refusal != 0) return refusal;
  // Each connection of another user is counted at the most it may hold, so
  // that however those connections are used, the reserve stays free.
  if (person != 0) othersDescriptors_ += kDescriptorsPerConnection;
  c->socket = std::move(socket);
  Connection* raw = c.get();
  connections_.push_back(std::move(c));
  lastActivity_ = std::chrono::steady_clock::now();
  const auto serve = [this, raw] {
    // Nothing one connection meets ends the service.
    try {
      Serve(*raw);
    } catch (const std::exception& e) {
      LogFailure("the connection of process " + std::to_string(raw->caller.pid) +
                 " ended on an error: " + e.what());
    } catch (...) {
      LogFailure("the connection of process " + std::to_string(raw->caller.pid) +
                 " ended on an unknown error");
    }
    {
      // Under the lock: a waiter that has just looked cannot miss it.
      std::lock_guard<std::mutex> lock(mutex_);
      raw->done = true;
    }
    changed_.notify_all();
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  };
  try {
    raw->thread = std::thread(serve);
  } catch (const std::system_error& e) {
    // A machine out of processes (or of memory for a stack) refuses this
    // connection alone, and says so: the service serves on.
    LogFailure("no thread could be started for the connection of process " +
               std::to_string(caller.pid) + ": " + e.what() + "; its call is not served");
    if (person != 0) othersDescriptors_ -= kDescriptorsPerConnection;
    socket = std::move(raw->socket);
    connections_.pop_back();
    return ZEPLO_ERROR_NO_SYSTEM_RESOURCES;
  }
  return 0;
}

uint32_t Server::RefusalOf(uid_t person, size_t fromPerson) {
  const size_t open = connections_.size();
  if (open >= kMaxConnections) {
    TellRefusal("connections", "refused connections of user " + std::to_string(person) +
                                   ": the service holds " + std::to_string(kMaxConnections) +
                                   " connections");
    return ZEPLO_ERROR_REQ_NOT_ACCEP;
  }
  if (person == 0) return 0;
  if (fromPerson >= kMaxConnectionsPerPerson) {
    TellRefusal("connections of " + std::to_string(person),
                "refused connections of user " + std::to_string(person) +
                    ": too many connections (the user holds " +
                    std::to_string(kMaxConnectionsPerPerson) + ")");
    return ZEPLO_ERROR_CONNECTION_COUNT_LIMIT;
  }
  // Root's last slots are its own: other users' connections, however many
  // users they are, never shut root's programs out. Of what other users
  // may hold, the last is kept for those who hold few: a few users who
  // hold many never refuse one who holds little.
  const bool light = fromPerson < kLightConnections;
  const size_t room = kMaxConnections - kReservedForRoot;
  if (open >= room - (light ? 0 : KeptForLightPersons(room))) {
    TellRefusal(light ? "others' connections" : "others' connections, heavy",
                "refused connections of user " + std::to_string(person) + ": other users hold " +
                    std::to_string(open) + " connections" +
                    (light ? ""
                           : ", and the rest is kept for users who hold fewer than " +
                                 std::to_string(kLightConnections)));
    return ZEPLO_ERROR_REQ_NOT_ACCEP;
  }
  if (othersDescriptors_ + kDescriptorsPerConnection >
      descriptorsForOthers_ - (light ? 0 : KeptForLightPersons(descriptorsForOthers_))) {
    TellRefusal(light ? "others' descriptors" : "others' descriptors, heavy",
                "refused connections of user " + std::to_string(person) +
                    ": the descriptors other users may hold are taken" +
                    (light ? ""
                           : ", but for those kept for users who hold fewer than " +
                                 std::to_string(kLightConnections) + " connections"));
    return ZEPLO_ERROR_REQ_NOT_ACCEP;
  }
  return 0;
}

void Server::ReapFinished() {
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->done) {
        if ((*it)->caller.person != 0) othersDescriptors_ -= kDescriptorsPerConnection;
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
        lastActivity_ = std::chrono::steady_clock::now();
      } else {
        ++it;
      }
    }
    uint64_t drained;
    while (::read(wake_.get(), &drained, sizeof drained) > 0) {
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
  if (!finished.empty()) changed_.notify_all();
}

bool Server::ControlAllowed(const Caller& caller) const {
  const ServiceConfig& config = Service();
  // zeploctl's verbs are root's; a private service's owner runs its own.
  if (caller.who.uid == 0) return true;
  return config.mode == ServiceMode::Private && !config.shared && caller.who.uid == ::geteuid();
}

void Server::Serve(Connection& c) {
  const uid_t person = c.caller.person;
  const int idleMs = Service().idleSeconds * 1000;
  while (!stop_) {
    wire::Message message;
    int64_t reserved = 0;
    size_t reservedFds = 0;
    const auto admit = [&](const wire::Header& header, size_t fds) {
      if (!Reserve(person, header.length, fds)) return false;
      reserved = header.length;
      reservedFds = fds;
      return true;
    };
    // A client hands over descriptors that only name its files (O_PATH).
    // None comes into this process unasked: a worker takes those of a
    // message whose kind takes some, and gives back the O_PATH ones; the
    // close of any other may wait on a FUSE daemon that never answers, and
    // waits in that worker, charged to its user.
    // A worker that cannot be started for it (its user's workers are
    // bounded) refuses the request alone.
    std::string refusal;
    uint32_t refusedWith = 0;
    const auto take = [&](int socket, size_t count, std::vector<Fd>& fds) {
      std::unique_ptr<Worker> taker;
      try {
        taker = StartDescriptorTaker(socket, count, c.caller.who,
                                     "the request of process " + std::to_string(c.caller.pid));
      } catch (const EngineError& e) {
        refusal = e.what();
        refusedWith = e.code();
        return wire::Take::Refused;
      }
      try {
        fds = TakenDescriptors(*taker);
        return wire::Take::Taken;
      } catch (const std::exception& e) {
        refusal = e.what();
        return wire::Take::Unfit;
      }
    };
    // An idle connection is closed: a client's library opens another. A
    // front hands over only descriptors that name a file, which it took
    // itself.
    wire::ReadResult r =
        c.viaFront ? wire::Receive(c.socket.get(), idleMs, kRestOfMessageMs, message, admit)
                   : wire::Receive(c.socket.get(), idleMs, kRestOfMessageMs, message, admit, take);
    if (r == wire::ReadResult::Ok && c.viaFront && !wire::OnlyNames(message.fds)) {
      refusal = "its front handed over a descriptor that does more than name a file";
      r = wire::ReadResult::Malformed;
    }
    // Each kind told once a while for each user: a user's flood is no
    // flood of lines.
    const std::string ofPerson = " of " + std::to_string(person);
    const std::string process = "process " + std::to_string(c.caller.pid);
    if (r == wire::ReadResult::Dropped) {
      TellRefusal("dropped" + ofPerson, "refused a request of " + process + ": " + refusal);
    } else if (!refusal.empty()) {
      TellRefusal("unfit" + ofPerson, "closed the connection of " + process + ": " + refusal);
    } else if (r == wire::ReadResult::Malformed) {
      TellRefusal("malformed" + ofPerson,
                  "closed the connection of " + process + ": a malformed message");
    } else if (r == wire::ReadResult::Refused) {
      TellRefusal("held" + ofPerson, "closed the connection of " + process +
                                         ": the requests of user " + std::to_string(person) +
                                         " hold more than " +
                                         std::to_string(kMaxBytesPerUser >> 20) + " MiB or " +
                                         std::to_string(kMaxDescriptorsPerUser) + " descriptors");
    }
    bool keep = r == wire::ReadResult::Ok && ServeRequest(c, message);
    if (r == wire::ReadResult::Dropped) {
      keep = SendReplyOn(c, static_cast<wire::Op>(message.header.op), Reply{refusedWith, {}});
    }
    message = wire::Message{};
    Release(person, reserved, reservedFds);
    if (!keep) break;
    if (c.subscribed) {
      SendEvents(c);
      break;
    }
  }
  // A process that ended before linking what it made leaves no volume.
  if (c.caller.pid > 0 && ProcessEnded(c.caller.pid, c.caller.pidStart)) {
    try {
      RemoveOrphanedVolumes();
    } catch (const std::exception& e) {
      LogFailure(std::string("the volumes that process ") + std::to_string(c.caller.pid) +
                 " left were not looked at: " + e.what());
    }
  }
}

bool Server::Reserve(uid_t person, int64_t bytes, size_t fds) {
  if (person == 0 || (bytes == 0 && fds == 0)) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  InFlight& held = inFlight_[person];
  if (held.bytes + bytes > kMaxBytesPerUser || held.fds + fds > kMaxDescriptorsPerUser) {
    if (held.bytes == 0 && held.fds == 0) inFlight_.erase(person);
    return false;
  }
  held.bytes += bytes;
  held.fds += fds;
  return true;
}

void Server::Release(uid_t person, int64_t bytes, size_t fds) {
  if (person == 0 || (bytes == 0 && fds == 0)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  InFlight& held = inFlight_[person];
  held.bytes -= bytes;
  held.fds -= fds;
  if (held.bytes == 0 && held.fds == 0) inFlight_.erase(person);
}

bool Server::SendReplyOn(Connection& c, wire::Op op, const Reply& reply) {
  const std::string payload = ReplyPayload(op, reply);
  std::lock_guard<std::mutex> lock(c.sendMutex);
  const bool sent =
      wire::Send(c.socket.get(), wire::MessageType::Reply, static_cast<uint16_t>(op), payload);
  // No note that the call goes on may follow its reply.
  c.busy = false;
  return sent;
}

bool Server::ServeRequest(Connection& c, wire::Message& message) {
  if (message.header.type != wire::MessageType::Request || c.subscribed) return false;
  const wire::OpSpec* spec = wire::Spec(message.header.op);
  const auto op = static_cast<wire::Op>(message.header.op);
  if (!spec) {
    // An operation of a later client: the framing still holds.
    std::string payload;
    const uint8_t code[4] = {50, 0, 0, 0};
    payload.assign(reinterpret_cast<const char*>(code), 4);
    std::lock_guard<std::mutex> lock(c.sendMutex);
    return wire::Send(c.socket.get(), wire::MessageType::Reply, message.header.op, payload);
  }
  wire::Values hooks, args;
  if (!wire::DecodeRequest(*spec, message.payload, message.fds, hooks, args)) {
    TellRefusal("malformed request of " + std::to_string(c.caller.person),
                std::string("a malformed ") + spec->function + " request of process " +
                    std::to_string(c.caller.pid) + " (user " + std::to_string(c.caller.who.uid) +
                    ")");
    message.fds.clear();
    args.clear();
    return SendReplyOn(c, op, Reply{87, {}});
  }
  if (op == wire::Op::Subscribe) {
    if (!SendReplyOn(c, op, Reply{})) return false;
    Subscribe(c, args[0].number);
    return true;
  }
  if (spec->access == wire::Access::Control && !ControlAllowed(c.caller)) {
    return SendReplyOn(c, op, Reply{5, {}});
  }
  // The machine shuts down and the disks are being saved: nothing else is
  // done, and the caller hears so at once rather than waiting for a
  // service that will not serve it. A program's initialisation, which
  // changes nothing, is answered, so that it hears why its first call fails.
  if (savingAtShutdown_ && op != wire::Op::Initialize) {
    return SendReplyOn(c, op, Reply{ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS, {}});
  }
  Caller caller = c.caller;
  caller.call = spec->function;
  if (TestHooksAllowed()) {
    caller.pauseAt = hooks[0].bytes;
    caller.mount = static_cast<int>(hooks[1].number);
    if (hooks[2].number) caller.toolPath = hooks[3].bytes;
  }
  {
    std::lock_guard<std::mutex> lock(c.sendMutex);
    c.lastSent = std::chrono::steady_clock::now();
    c.busy = true;
  }
  ++c.requests;
  if (message.header.op < c.calls.size()) ++c.calls[message.header.op];
  Reply reply;
  {
    CallerScope scope(caller);
    // Another user's failed calls are told once a while for each call, not
    // once a call.
    std::optional<FailuresOnceAWhile> onceAWhile;
    if (caller.person != ::geteuid()) {
      onceAWhile.emplace(std::string("failed ") + spec->function + " of " +
                         std::to_string(caller.person));
    }
    reply = HandleRequest(op, args);
  }
  // The client's files are the call's alone: closed before its reply waits
  // on a client that may not read it.
  args.clear();
  const bool sent = SendReplyOn(c, op, reply);
  {
    // Under the lock: a waiter that has just looked cannot miss it.
    std::lock_guard<std::mutex> lock(mutex_);
  }
  changed_.notify_all();
  return sent;
}

void Server::SendWorkingNotes() {
  const auto now = std::chrono::steady_clock::now();
  uint8_t note[wire::kHeaderSize];
  wire::PutHeader(note, wire::Header{wire::MessageType::Working, 0, 0});
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : connections_) {
    if (!c->busy || c->done) continue;
    // A connection whose reply is being sent has news enough.
    std::unique_lock<std::mutex> send(c->sendMutex, std::try_to_lock);
    if (!send || !c->busy || now - c->lastSent < kWorkingEvery) continue;
    // Never waits: a client that does not read misses the note.
    const ssize_t n = ::send(c->socket.get(), note, sizeof note, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(sizeof note)) {
      c->lastSent = now;
    } else if (n > 0) {
      // Part of a note would break the framing: the connection ends.
      ::shutdown(c->socket.get(), SHUT_RDWR);
    }
  }
}

void Server::Subscribe(Connection& c, uint64_t lastSeq) {
  {
    std::lock_guard<std::mutex> lock(c.queueMutex);
    c.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    c.subscribed = c.wake.valid();
    c.lastSeq = lastSeq;
  }
  try {
    const auto state = ReadState();
    Deliver(c, *state);
  } catch (const std::exception& e) {
    LogFailure(std::string("a subscriber missed the state: ") + e.what());
  }
}

void Server::Deliver(Connection& c, const State& s) {
  std::lock_guard<std::mutex> lock(c.queueMutex);
  if (!c.subscribed) return;
  uint64_t last = c.lastSeq;
  const size_t queued = c.queue.size();
  if (s.eventSeq < last) {
    // The state was reset: its numbering starts again.
    last = s.eventSeq;
    c.queue.push_back(Event{s.eventSeq, ZEPLO_NOTIFY_VOLUMES_CHANGED, 0});
  } else if (s.eventSeq > last) {
    if (s.events.empty() || s.events.front().seq > last + 1) {
      // Events were dropped from the state before this client had them.
      c.queue.push_back(Event{s.eventSeq, ZEPLO_NOTIFY_VOLUMES_CHANGED, 0});
    }
    for (const auto& e : s.events) {
      if (e.seq > last) c.queue.push_back(e);
    }
    last = s.eventSeq;
  }
  c.lastSeq = last;
  if (c.queue.size() > kMaxQueuedEvents) {
    // A client that falls this far behind hears only that the volumes
    // changed, and looks again.
    c.queue.clear();
    c.queue.push_back(Event{last, ZEPLO_NOTIFY_VOLUMES_CHANGED, 0});
  }
  if (c.queue.size() != queued) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(c.wake.get(), &one, sizeof one);
  }
}

void Server::SendEvents(Connection& c) {
  for (;;) {
    // A subscriber sends nothing more: anything it sends, or its end,
    // closes the connection.
    pollfd fds[2] = {{c.socket.get(), POLLIN | POLLRDHUP, 0}, {c.wake.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents) break;
    uint64_t drained;
    while (::read(c.wake.get(), &drained, sizeof drained) > 0) {
    }
    std::deque<Event> pending;
    {
      std::lock_guard<std::mutex> lock(c.queueMutex);
      pending.swap(c.queue);
    }
    std::lock_guard<std::mutex> lock(c.sendMutex);
    for (const Event& e : pending) {
      std::string payload;
      wire::EncodeFields(
          wire::EventFields(),
          {wire::Value::Number(e.seq), wire::Value::Number(e.type), wire::Value::Number(e.value)},
          payload);
      if (!wire::Send(c.socket.get(), wire::MessageType::Event, 0, payload)) {
        // A client that does not take its events reconnects and hears that
        // the volumes changed.
        ::shutdown(c.socket.get(), SHUT_RDWR);
        c.subscribed = false;
        return;
      }
    }
  }
  c.subscribed = false;
}

void Server::DeliverEvents(const State& state) {
  // Only queues: the sends are each subscriber's own thread's.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& c : connections_) {
    if (!c->done) Deliver(*c, state);
  }
}

// Every state change renames a new state file into the root folder.
void Server::WatchEvents() {
  const Fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  const std::string root = RootDir();
  // Only renames: the lock files every request opens and closes wake nothing.
  if (watch.valid()) ::inotify_add_watch(watch.get(), root.c_str(), IN_MOVED_TO);
  while (!stop_) {
    pollfd fds[2] = {{watch.get(), POLLIN, 0}, {stopEvents_.get(), POLLIN, 0}};
    // Without a watch the state is looked at once a second.
    ::poll(fds, 2, watch.valid() ? -1 : 1000);
    if (stop_) break;
    bool stateChanged = !watch.valid();
    if (fds[0].revents & POLLIN) {
      alignas(inotify_event) char buffer[4096];
      for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
          if ((e->mask & IN_Q_OVERFLOW) || (e->len && std::strcmp(e->name, "state") == 0)) {
            stateChanged = true;
          }
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
      }
    }
    if (!stateChanged) continue;
    State state;
    if (PeekState(root, state)) DeliverEvents(state);
  }
}

bool Server::WaitForOtherRequests(std::chrono::milliseconds bound) {
  const Caller* self = CurrentCaller();
  std::unique_lock<std::mutex> lock(mutex_);
  Connection* mine = nullptr;
  for (const auto& c : connections_) {
    if (self && c->caller.socket == self->socket) mine = c.get();
  }
  // Calls that wait here at once (settles) each see the others waiting,
  // not under way: none waits out its bound for another.
  if (mine) mine->waitsForOthers = true;
  changed_.notify_all();
  const bool settled = changed_.wait_for(lock, bound, [&] {
    for (const auto& c : connections_) {
      if (c->busy && c.get() != mine && !c->waitsForOthers) return false;
    }
    return true;
  });
  if (mine) mine->waitsForOthers = false;
  return settled;
}

std::string Server::DescribeClients() {
  // One line a process: its user, its connections, and the calls it made.
  struct Process {
    uid_t uid = 0;
    int connections = 0;
    bool events = false, busy = false;
    std::map<std::string, uint64_t> calls;
  };
  std::map<pid_t, Process> processes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& c : connections_) {
      if (c->done) continue;
      Process& p = processes[c->caller.pid];
      p.uid = c->caller.who.uid;
      ++p.connections;
      p.events = p.events || c->subscribed;
      p.busy = p.busy || c->busy;
      for (uint16_t op = 0; op < c->calls.size(); ++op) {
        if (const uint32_t n = c->calls[op].load(); n && wire::Spec(op)) {
          p.calls[wire::Spec(op)->function] += n;
        }
      }
    }
  }
  std::string text;
  for (const auto& [pid, p] : processes) {
    text += "  pid " + std::to_string(pid) + " uid " + std::to_string(p.uid) + ", " +
            std::to_string(p.connections) + " connection" + (p.connections == 1 ? "" : "s") +
            (p.events ? ", events" : "") + (p.busy ? ", busy" : "") + ":";
    for (const auto& [function, n] : p.calls) text += " " + function + " " + std::to_string(n);
    text += "\n";
  }
  return text;
}

}  // namespace engine::service
