// The engine service's socket: every client connection is served by a
// thread of its own (one request at a time on it; a client runs calls side
// by side over several connections), a subscribed connection carries the
// engine's events, and the peer's credentials decide what it may do.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/context.h"
#include "engine/fd.h"
#include "engine/protocol.h"
#include "engine/service/connection_bounds.h"
#include "engine/service/requests.h"
#include "engine/state.h"

namespace engine::service {

class Server {
 public:
  // `listener` listens already on the socket of the service's own user
  // (root's programs, or a private service's owner); other users'
  // connections come from their fronts (AdoptFromFront).
  explicit Server(Fd listener);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The one server of the process (while Run runs), for zeploctl's verbs.
  static Server* Current();

  // Serves until a stop is asked or a signal arrives; `signals` is a
  // signalfd for SIGTERM, SIGINT and SIGHUP. At SIGTERM, when
  // `machineStopping` says that the machine shuts down (not a plain stop),
  // `saveAtShutdown` runs first, on a thread of its own: until it returns,
  // every request is answered at once that the service stops and its saves
  // at shutdown are under way, and further signals and stops wait for it.
  // Returns when every connection's thread has ended (or after a bound).
  void Run(int signals, const std::function<bool()>& machineStopping,
           const std::function<void()>& saveAtShutdown);
  void RequestStop();

  // A connection of `caller` (its user the front's) that its front holds:
  // 0 with `theirs` the front's end of a new socket pair, served as any
  // connection, or the code the front refuses it with.
  uint32_t AdoptFromFront(const Caller& caller, Fd& theirs);

  // Connections open now, and when the last one closed.
  size_t ConnectionCount();
  std::chrono::steady_clock::time_point LastActivity();
  // A connection waits to be taken: a client connected, and its call may be
  // on its way, though the accept loop has not come to it yet (a service
  // that was stopped, or a loaded machine's).
  bool ConnectionWaiting();

  // Waits (bounded) until no request but the caller's own, and those that
  // wait here too, is in progress.
  bool WaitForOtherRequests(std::chrono::milliseconds bound);

  // Sends the events of `state` that each subscriber has not had yet.
  void DeliverEvents(const State& state);

  // For `zeploctl status`.
  std::string DescribeClients();

 private:
  struct Connection {
    Fd socket;
    Caller caller;
    // Its front's socket pair: its requests come parsed, with descriptors
    // that only name a file.
    bool viaFront = false;
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> busy{false};
    // Its call waits in WaitForOtherRequests (under mutex_): two such
    // calls never wait for each other.
    bool waitsForOthers = false;
    std::atomic<uint64_t> requests{0};
    std::array<std::atomic<uint32_t>, 64> calls{};  // by operation
    // Whole messages go out under sendMutex: a reply, and the notes that a
    // long call goes on (sent when the last went out `kWorkingEvery` ago).
    std::mutex sendMutex;
    std::chrono::steady_clock::time_point lastSent;
    // A subscriber's events wait in its queue (bounded, under queueMutex,
    // which no send holds) until its own thread sends them; `wake` tells
    // that thread.
    std::mutex queueMutex;
    std::atomic<bool> subscribed{false};
    uint64_t lastSeq = 0;
    std::deque<Event> queue;
    Fd wake;
  };

  // False when no connection could be taken for want of descriptors or
  // memory: the listener then rests a moment.
  bool Accept();
  // Takes `socket` (moved from only on success) as a connection of
  // `caller`; 0, or the code of its refusal.
  uint32_t Admit(Fd& socket, const Caller& caller, bool viaFront);
  // The code a new connection of `person`, who holds `fromPerson` already,
  // is refused with (its own connections fill its share, or others' the
  // service's), or 0; under mutex_.
  uint32_t RefusalOf(uid_t person, size_t fromPerson);
  void Serve(Connection& c);
  // The request's reply, or false when the connection is to be closed.
  bool ServeRequest(Connection& c, wire::Message& message);
  bool SendReplyOn(Connection& c, wire::Op op, const Reply& reply);
  void Subscribe(Connection& c, uint64_t lastSeq);
  // Queues the events of `state` that `c` has not had yet.
  void Deliver(Connection& c, const State& state);
  // A subscriber's thread: sends what is queued until the client goes.
  void SendEvents(Connection& c);
  // Tells the clients of long calls that their reply is still to come.
  void SendWorkingNotes();
  // Reserves what a message of a person holds in the service's memory and
  // descriptor table (its bytes, the descriptors that came with it); false
  // when the person's share is spent. Release gives it back.
  bool Reserve(uid_t person, int64_t bytes, size_t fds);
  void Release(uid_t person, int64_t bytes, size_t fds);
  void ReapFinished();
  void WatchEvents();
  bool ControlAllowed(const Caller& caller) const;

  Fd listener_;
  // The listener's descriptor while Run takes connections, else -1: for
  // ConnectionWaiting on another thread.
  std::atomic<int> listening_{-1};
  Fd wake_;        // the accept loop: a connection ended, or a stop
  Fd stopEvents_;  // the events thread
  std::atomic<bool> stop_{false};
  // The saves at shutdown are under way (saveAtShutdown runs): every request
  // is refused with ZEPLO_ERROR_SHUTDOWN_IN_PROGRESS.
  std::atomic<bool> savingAtShutdown_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::list<std::unique_ptr<Connection>> connections_;
  struct InFlight {
    int64_t bytes = 0;
    size_t fds = 0;
  };
  std::map<uid_t, InFlight> inFlight_;  // by person, under mutex_
  // What other users' connections may hold of the descriptor table, and
  // what those open now are counted at (under mutex_).
  const size_t descriptorsForOthers_;
  size_t othersDescriptors_ = 0;
  bool acceptFailing_ = false;  // the accept loop's own
  std::chrono::steady_clock::time_point lastActivity_;
  std::thread events_;
};

}  // namespace engine::service
