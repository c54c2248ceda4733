#include "engine/workers/worker.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/include/zeplo.h"
#include "engine/pending_save.h"
#include "system/process.h"

namespace engine {

// The workers of the service that have not ended: how many each user is
// charged with (those under way, and those given up on that still wait),
// how many given up on still wait on each place (a file system, or a
// user's file systems before the worker told one), and when the service's
// stop ends every wait. Each worker holds it: one that ends while the
// process exits still finds it. A type of the engine's own, not of this
// file's anonymous namespace: a worker's shared record holds it.
struct AbandonedWorkers {
  std::mutex mutex;
  std::map<uid_t, int> byUser;
  int others = 0;  // charged to users other than root
  std::map<std::string, int> byPlace;
  int waiting = 0;
  int rootWaiting = 0;  // of those, charged to root
  std::optional<Worker::Clock::time_point> stopBy;
  // The bytes the workers told they moved, by the file system they worked
  // on: at the stop, a save that waits while others into its file system
  // move is no save that does not answer.
  std::map<uint64_t, uint64_t> movedOn;
};

namespace {

// How long a worker may take to start (a loaded machine's exec, not the
// user's file system): the launcher's own bound for a start.
constexpr auto kStartBound = std::chrono::seconds(10);

std::shared_ptr<AbandonedWorkers> Registry() {
  static const auto workers = std::make_shared<AbandonedWorkers>();
  return workers;
}

std::string DevicePlace(uint64_t device) {
  return "device " + std::to_string(device);
}

std::string UserPlace(uid_t user) {
  return "user " + std::to_string(user);
}

// Whom a worker with the rights of `as` is charged to: the person of the
// call it works for where it has that caller's rights (one person is one
// user however many ids it maps), else that user.
uid_t ChargedPerson(const Identity& as) {
  const Caller* caller = CurrentCaller();
  return caller && caller->who.uid == as.uid ? caller->person : as.uid;
}

}  // namespace

// What the worker's end (its process collected, or its thread ended), its
// start and its abandonment share.
struct Worker::Shared {
  std::shared_ptr<AbandonedWorkers> registry = Registry();
  std::mutex mutex;
  bool ended = false;
  bool charged = false;  // counted in byUser, against `chargedTo`
  bool waiting = false;  // given up on and still there: counted at `place`
  bool killed = false;
  uid_t user = 0;  // the person it works for (person.h), charged first
  uid_t uid = 0;   // whose rights it has
  uid_t chargedTo = 0;
  std::string place;
  uint64_t device = 0;
  pid_t pid = 0;
  int pidfd = -1;  // the reaper's, while it watches the process
  // What goes only once the worker has gone.
  std::vector<std::shared_ptr<const void>> kept;
  std::vector<std::shared_ptr<PendingSave>> markers;
  // Another thread ended the wait for it (Control::Cut), and why; the
  // event wakes a wait under way.
  bool cut = false;
  bool abandoned = false;
  std::string cutWhy;
  // What it told it wrote, and what it said it will move in all (0 while
  // it said nothing), for another thread that watches its pace.
  uint64_t bytes = 0;
  uint64_t total = 0;
  Fd cutEvent{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  // Charged to the user it works for from its start: a start under way
  // counts against the caps as a worker that waits does, so that starts
  // made at once cannot pass them. What a user's workers hold (under way,
  // or waiting in that user's own file systems) costs that user first: the
  // room all users but root share is bounded, and its last part is kept for
  // users who hold little, so that one or two users whose folders hold
  // their workers never refuse a third user's work. Root's work is never
  // refused by what other users' workers hold: root's own are bounded only
  // once some of them wait.
  void Start(const std::string& what) {
    AbandonedWorkers& r = *registry;
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto mine = r.byUser.find(user);
    const int held = mine == r.byUser.end() ? 0 : mine->second;
    if (user != 0) RefuseOverUsersShare(r, held, what);
    if (user == 0 && held >= kRootInAll && r.rootWaiting > 0) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           what + " is not reached: " + std::to_string(held) +
               " of root's workers are under way or wait on file systems that do not answer, "
               "and no more are started");
    }
    ++r.byUser[user];
    if (user != 0) ++r.others;
    charged = true;
    chargedTo = user;
  }

  uint64_t Device() {
    std::lock_guard<std::mutex> lock(mutex);
    return device;
  }

  // Given up on, it has not ended: it waits in a file system, which the
  // user `owner` controls (a FUSE mount's owner), or its own user's.
  void CountWaiting(std::optional<uid_t> owner) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ended || waiting) return;
    waiting = true;
    AbandonedWorkers& r = *registry;
    std::lock_guard<std::mutex> counting(r.mutex);
    ++r.byPlace[place];
    ++r.waiting;
    // The user who controls the file system it waits in pays, unless that
    // is the id the worker works as (its person pays then).
    if (charged && owner && *owner != chargedTo && *owner != uid) {
      Uncharge(r);
      ++r.byUser[*owner];
      if (*owner != 0) ++r.others;
      charged = true;
      chargedTo = *owner;
    }
    if (chargedTo == 0) ++r.rootWaiting;
  }

  void End() {
    std::vector<std::shared_ptr<const void>> going;
    std::vector<std::shared_ptr<PendingSave>> marking;
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (ended) return;
      ended = true;
      going.swap(kept);
      marking.swap(markers);
      // A killed worker removed nothing it began: its temporary file is
      // left, with its marker, for the pass that removes such files.
      if (killed) {
        for (const auto& marker : marking) marker->KeepMarker();
      }
      AbandonedWorkers& r = *registry;
      std::lock_guard<std::mutex> counting(r.mutex);
      if (charged) Uncharge(r);
      if (waiting) {
        if (--r.byPlace[place] <= 0) r.byPlace.erase(place);
        --r.waiting;
        if (chargedTo == 0) --r.rootWaiting;
      }
    }
  }

  void Keep(std::shared_ptr<const void> thing) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ended) kept.push_back(std::move(thing));
  }

  void Keep(std::shared_ptr<PendingSave> marker) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!ended) markers.push_back(std::move(marker));
  }

 private:
  // Fails (EngineError 121) a start for a user other than root who holds
  // `held` workers, past that user's cap, or past what all such users share.
  void RefuseOverUsersShare(const AbandonedWorkers& r, int held, const std::string& what) const {
    const std::string of = "user " + std::to_string(user);
    if (held >= kAbandonedPerUser) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           what + " is not reached: " + of + " has " + std::to_string(held) +
               " workers under way or waiting on file systems that do not answer, and no more "
               "are started for that user");
    }
    const bool light = held < kLightUser;
    if (r.others >= kOthersInAll || (r.others >= kOthersInAll - kKeptForLightUsers && !light)) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           what + " is not reached: " + std::to_string(r.others) +
               " workers of users other than root are under way or wait on file systems that "
               "do not answer (" +
               of + " has " + std::to_string(held) + " of them), and no more are started for " +
               (light ? "any such user"
                      : "users who have " + std::to_string(kLightUser) + " or more"));
    }
  }

  void Uncharge(AbandonedWorkers& r) {
    if (--r.byUser[chargedTo] <= 0) r.byUser.erase(chargedTo);
    if (chargedTo != 0) --r.others;
    charged = false;
  }
};

namespace {

// How long a killed worker may take to end before it counts as one that
// waits in a file system: a stopped or traced process ends at once, one in
// an uninterruptible wait does not. One given up on gets a stall bound
// (this at least) to end on its own first: it hears of it at its next word
// (after the write under way, at the folder's pace) and removes what it
// began.
constexpr auto kKillGrace = std::chrono::seconds(2);

// The user who controls the file system of `device`: a FUSE mount's owner,
// whose daemon answers for it; nobody known for any other.
std::optional<uid_t> OwnerOfFileSystem(uint64_t device) {
  std::ifstream in("/proc/self/mountinfo");
  const std::string id = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string mountId, parent, deviceId;
    fields >> mountId >> parent >> deviceId;
    if (deviceId != id) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(dash + 3));
    std::string type, source, options;
    rest >> type >> source >> options;
    if (type != "fuse" && type != "fuseblk" && type.rfind("fuse.", 0) != 0) return std::nullopt;
    const size_t at = ("," + options).find(",user_id=");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<uid_t>(std::strtoul(options.c_str() + at + 8, nullptr, 10));
  }
  return std::nullopt;
}

// Collects the service's worker processes as they end, for all of them
// from one thread (a pidfd each on one epoll: no thread waits for a worker
// of its own), and finds which of those killed still wait.
class WorkerReaper {
 public:
  // The reaper, its thread started at the first call; null when none could
  // be started (the worker that needs it is refused; a later one tries
  // again).
  static WorkerReaper* Get() {
    static std::mutex starting;
    static WorkerReaper* reaper = nullptr;
    std::lock_guard<std::mutex> lock(starting);
    if (reaper) return reaper;
    auto made = std::make_unique<WorkerReaper>();
    made->epoll_ = Fd(::epoll_create1(EPOLL_CLOEXEC));
    made->wake_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!made->epoll_.valid() || !made->wake_.valid()) return nullptr;
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = made->wake_.get();
    if (::epoll_ctl(made->epoll_.get(), EPOLL_CTL_ADD, made->wake_.get(), &e) != 0) return nullptr;
    // Its thread takes no signal: whatever thread starts it, the service's
    // signals stay its signalfd's.
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
      std::thread([r = made.get()] { r->Run(); }).detach();
    } catch (const std::system_error&) {
      started = false;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) return nullptr;
    // It lives as long as the process: its thread does.
    reaper = made.release();
    return reaper;
  }

  // Watches `shared`'s process through `pidfd` until it ends; false when
  // it cannot.
  bool Watch(const std::shared_ptr<Worker::Shared>& shared, Fd pidfd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = pidfd.get();
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e) != 0) return false;
    shared->pidfd = fd;
    watched_.emplace(fd, Watched{shared, std::move(pidfd)});
    return true;
  }

  // `shared`'s process was given up on: one that has not ended a stall
  // bound later is killed, and one that has not ended kKillGrace after that
  // counts as one that waits.
  void GiveUp(const std::shared_ptr<Worker::Shared>& shared) {
    const auto grace = std::max<Worker::Clock::duration>(kKillGrace, UserFileSystemBound());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      looks_.emplace(Worker::Clock::now() + grace, Look{shared, true});
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  struct Watched {
    std::shared_ptr<Worker::Shared> shared;
    Fd pidfd;
  };
  struct Look {
    std::weak_ptr<Worker::Shared> shared;
    bool kill;  // else it is counted
  };

  // Kills `shared`'s process, through its pidfd (never a later process of
  // its number), while it is watched.
  bool KillLocked(const std::shared_ptr<Worker::Shared>& shared) {
    const auto it = watched_.find(shared->pidfd);
    if (it == watched_.end() || it->second.shared != shared) return false;
    {
      std::lock_guard<std::mutex> marking(shared->mutex);
      shared->killed = true;
    }
    ::syscall(SYS_pidfd_send_signal, shared->pidfd, SIGKILL, nullptr, 0);
    return true;
  }

  void Run() {
    for (;;) {
      int timeoutMs = -1;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!looks_.empty()) {
          const auto left = std::chrono::ceil<std::chrono::milliseconds>(looks_.begin()->first -
                                                                         Worker::Clock::now());
          timeoutMs = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
        }
      }
      epoll_event events[64];
      const int n = ::epoll_wait(epoll_.get(), events, 64, timeoutMs);
      std::vector<std::shared_ptr<Worker::Shared>> ended, due;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < n; ++i) {
          const int fd = events[i].data.fd;
          if (fd == wake_.get()) {
            uint64_t drained;
            while (::read(wake_.get(), &drained, sizeof drained) > 0) {
            }
            continue;
          }
          const auto it = watched_.find(fd);
          if (it == watched_.end()) continue;
          // Readable once the process ended: collected at once.
          if (::waitpid(it->second.shared->pid, nullptr, WNOHANG) == 0) continue;
          ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
          it->second.shared->pidfd = -1;
          ended.push_back(std::move(it->second.shared));
          watched_.erase(it);
        }
        const auto now = Worker::Clock::now();
        while (!looks_.empty() && looks_.begin()->first <= now) {
          const Look look = looks_.begin()->second;
          looks_.erase(looks_.begin());
          auto shared = look.shared.lock();
          if (!shared) continue;
          if (!look.kill) {
            due.push_back(std::move(shared));
          } else if (KillLocked(shared)) {
            looks_.emplace(now + kKillGrace, Look{shared, false});
          }
        }
      }
      for (const auto& shared : ended) shared->End();
      for (const auto& shared : due) shared->CountWaiting(OwnerOfFileSystem(shared->Device()));
    }
  }

  Fd epoll_;
  Fd wake_;
  std::mutex mutex_;
  std::map<int, Watched> watched_;
  std::multimap<Worker::Clock::time_point, Look> looks_;
};

}  // namespace

Worker::Worker(const WorkerJob& job, const Identity& as, std::string what,
               const std::vector<std::string>& fields, const std::vector<int>& fds)
    : shared_(std::make_shared<Shared>()), what_(std::move(what)) {
  shared_->user = ChargedPerson(as);
  shared_->uid = as.uid;
  shared_->Start(what_);
  // Until the worker's end is watched, a failure here ends its count.
  bool watched = false;
  try {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      FailErrno("cannot make a socket for the work on", what_);
    }
    socket_ = Fd(pair[0]);
    Fd theirs(pair[1]);
    if (Service().mode != ServiceMode::None) {
      WorkerReaper* reaper = WorkerReaper::Get();
      if (!reaper) {
        Fail(ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
             "cannot start a worker for " + what_ + ": no thread could be started to collect it");
      }
      sys::TSpawnPlan plan;
      plan.Streams[0] = theirs.get();
      plan.NewSession = true;
      if (const int error = sys::SpawnProgram({"/proc/self/exe", "--file-worker"}, plan, pid_);
          error != 0) {
        // A machine out of processes fails this call alone, and says so.
        if (error == EAGAIN || error == ENOMEM) {
          Fail(ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
               "cannot start a worker for " + what_ + ": " + std::strerror(error));
        }
        errno = error;
        FailErrno("cannot start a worker for", what_);
      }
      shared_->pid = pid_;
      Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
      if (!pidfd.valid() || !reaper->Watch(shared_, std::move(pidfd))) {
        // Not watched, it would never be collected: ended here, before it
        // has begun anything.
        const int err = errno;
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        errno = err;
        FailErrno("cannot watch the worker for", what_);
      }
      watched = true;
    } else {
      const std::shared_ptr<Shared> shared = shared_;
      try {
        std::thread([shared, socket = std::move(theirs), job = &job] {
          RunWorkerJob(socket.get(), false, {job});
          shared->End();
        }).detach();
      } catch (const std::system_error&) {
        Fail(ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
             "no thread could be started for the work on " + what_);
      }
      watched = true;
    }
  } catch (...) {
    if (!watched) shared_->End();
    throw;
  }
  std::vector<std::string> message = {job.kind, as.ToText()};
  const Caller* caller = CurrentCaller();
  message.push_back(TestHooksAllowed() && caller ? caller->pauseAt : std::string());
  message.insert(message.end(), fields.begin(), fields.end());
  if (!SendWorkerMessage(socket_.get(), "job", message, fds)) {
    FailErrno("cannot hand its work to the worker for", what_);
  }
}

Worker::~Worker() {
  // One that has not ended is told to stop (a worker waiting for the
  // service's answer ends at once); it is collected when it ends, and
  // counts nowhere.
  if (!ended_) SendWorkerMessage(socket_.get(), "stop", {});
}

void Worker::KeepUntilEnded(std::shared_ptr<const void> thing) {
  shared_->Keep(std::move(thing));
}

void Worker::KeepUntilEnded(std::shared_ptr<PendingSave> marker) {
  shared_->Keep(std::move(marker));
}

void Worker::Send(const std::string& kind, const std::vector<std::string>& fields,
                  const std::vector<int>& fds) {
  if (!socket_.valid() || !SendWorkerMessage(socket_.get(), kind, fields, fds)) {
    // A worker closes its end only as it ends.
    if (errno == EPIPE || errno == ECONNRESET) gone_ = true;
    FailErrno("cannot answer the worker for", what_);
  }
}

void Worker::Control::Cut(const std::string& why) const {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->cut) return;
    shared_->cut = true;
    shared_->cutWhy = why;
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(shared_->cutEvent.get(), &one, sizeof one);
}

bool Worker::Control::Gone() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->ended;
}

bool Worker::Control::StillWaits() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->abandoned && !shared_->ended;
}

uint64_t Worker::Control::BytesWritten() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->bytes;
}

uint64_t Worker::Control::BytesInAll() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->total;
}

Worker::Wait Worker::Next(WorkerMessage& message, Clock::duration bound) {
  if (bound == Clock::duration::zero()) bound = UserFileSystemBound();
  AbandonedWorkers& registry = *shared_->registry;
  const auto movedOnDevice = [&] {
    std::lock_guard<std::mutex> lock(registry.mutex);
    const auto it = registry.movedOn.find(device_);
    return device_ == 0 || it == registry.movedOn.end() ? uint64_t{0} : it->second;
  };
  Clock::time_point windowStart = Clock::now();
  uint64_t windowBytes = bytes_;
  uint64_t windowMoved = movedOnDevice();
  const auto restartWindow = [&] {
    windowStart = Clock::now();
    windowMoved = movedOnDevice();
  };
  const uint64_t floor = kProgressFloorPerSecond *
                         static_cast<uint64_t>(std::max<int64_t>(
                             1, std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  for (;;) {
    if (!socket_.valid()) Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " is gone");
    Clock::time_point deadline =
        windowStart + (started_ ? bound : std::max<Clock::duration>(bound, kStartBound));
    bool stopping = false;
    std::optional<Clock::time_point> stopBy;
    {
      AbandonedWorkers& r = *shared_->registry;
      std::lock_guard<std::mutex> lock(r.mutex);
      stopBy = r.stopBy;
      if (stopBy && *stopBy < deadline) {
        deadline = *stopBy;
        stopping = true;
      }
    }
    bool cut;
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      cut = shared_->cut;
    }
    if (cut) {
      Abandon();
      return Wait::Cut;
    }
    // What the worker sent is read before its wait is judged over: a
    // service that the machine runs late must not take its own lateness
    // for the folder's silence.
    const auto left = std::max<int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd p[2] = {{socket_.get(), POLLIN, 0}, {shared_->cutEvent.get(), POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left, 60000)));
    if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (Clock::now() < deadline || (ready > 0 && p[1].revents)) continue;
      if (!stopping && stopBy && (bytes_ > windowBytes || movedOnDevice() > windowMoved)) {
        // At the stop no work that moves is ended for its pace before the
        // stop's own bound: that bound ends what is too slow, and a save
        // that will not finish by then no longer holds up the next one into
        // its file system. A save that waits while others into its file
        // system move (a folder served one request at a time) moves with
        // them.
        restartWindow();
        windowBytes = bytes_;
        continue;
      }
      Abandon();
      if (stopping) return Wait::Stopping;
      return bytes_ > windowBytes ? Wait::Slow : Wait::Silent;
    }
    // Only a worker that takes a client's descriptors hands any back: from
    // any other none comes into the service, whose close could wait.
    if (!ReceiveWorkerMessage(socket_.get(), message, takesDescriptors_)) {
      ended_ = gone_ = true;
      Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " ended without an answer");
    }
    const std::string& kind = message.kind;
    const auto field = [&](size_t i) {
      return i < message.fields.size() ? message.fields[i] : std::string();
    };
    if (kind == "started") {
      started_ = true;
      restartWindow();
    } else if (kind == "progress") {
      const uint64_t before = bytes_;
      bytes_ = std::strtoull(field(0).c_str(), nullptr, 10);
      if (device_ != 0 && bytes_ > before) {
        std::lock_guard<std::mutex> lock(registry.mutex);
        registry.movedOn[device_] += bytes_ - before;
      }
      {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->bytes = bytes_;
        if (message.fields.size() > 1) shared_->total = FieldNumber(field(1));
      }
      if (bytes_ - windowBytes >= floor) {
        restartWindow();
        windowBytes = bytes_;
      }
    } else if (kind == "alive") {
      restartWindow();
      windowBytes = bytes_;
    } else if (kind == "device" && field(1) == "again") {
      // Back on a file system it reached before: nothing more to ask. One
      // it never asked to reach is no place of its.
      const uint64_t device = std::strtoull(field(0).c_str(), nullptr, 10);
      if (std::find(reached_.begin(), reached_.end(), device) != reached_.end()) device_ = device;
    } else if (kind == "device") {
      device_ = std::strtoull(field(0).c_str(), nullptr, 10);
      if (firstDevice_ == 0) firstDevice_ = device_;
      reached_.push_back(device_);
      int waiting = 0;
      {
        AbandonedWorkers& r = *shared_->registry;
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.byPlace.find(DevicePlace(device_));
        waiting = it == r.byPlace.end() ? 0 : it->second;
      }
      if (waiting >= kAbandonedPerDevice) {
        Abandon();
        const std::string why = what_ + " does not answer: " + std::to_string(waiting) +
                                " workers on its file system still wait, and no more are "
                                "started there";
        LogFailure(why);
        Fail(ZEPLO_ERROR_SEM_TIMEOUT, why);
      }
      // Only now does the worker ask that file system anything.
      Send("go", {});
      restartWindow();
    } else if (kind == "landing-file") {
      landingDevice_ = std::strtoull(field(0).c_str(), nullptr, 10);
      landingInode_ = std::strtoull(field(1).c_str(), nullptr, 10);
      restartWindow();
    } else if (kind == "log") {
      LogFailure(field(0));
    } else if (kind == "claim") {
      landing_ = true;
      Send("landing", {"1"});
      restartWindow();
    } else if (kind == "pause") {
      TestPausePoint(field(0).c_str());
      Send("resume", {});
      restartWindow();
    } else if (kind == "done") {
      ended_ = answered_ = true;
      return Wait::Ended;
    } else if (kind == "failed") {
      ended_ = answered_ = true;
      const unsigned long code = std::strtoul(field(0).c_str(), nullptr, 10);
      Fail(code ? static_cast<uint32_t>(code) : ZEPLO_ERROR_IO_DEVICE, field(1));
    } else {
      return Wait::Message;
    }
  }
}

bool Worker::Abandon() {
  if (ended_) return !landing_;
  ended_ = true;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
    shared_->device = device_;
    shared_->place = device_ ? DevicePlace(device_) : UserPlace(shared_->user);
  }
  // The worker hears of it as soon as it tells or asks anything: what it
  // began is removed, and nothing it wrote takes the image's place. A
  // process that has not ended a moment later is killed (a user may have
  // stopped or traced its own), what it began left for the pass that
  // removes such files; one that still does not end waits in its file
  // system, and counts there.
  socket_ = Fd();
  if (pid_ > 0) {
    if (WorkerReaper* reaper = WorkerReaper::Get()) reaper->GiveUp(shared_);
  } else {
    // A thread of this process cannot be killed: it counts until it ends.
    shared_->CountWaiting(std::nullopt);
  }
  return !landing_;
}

void Worker::NameFileSystem(uint64_t device, std::string name) {
  names_[device] = std::move(name);
}

const std::string& Worker::Where() const {
  if (device_ != firstDevice_) {
    if (const auto it = names_.find(device_); it != names_.end()) return it->second;
  }
  return what_;
}

std::string Worker::WhyAbandoned(Wait wait) const {
  const std::string seconds = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(UserFileSystemBound()).count());
  switch (wait) {
    case Wait::Slow:
      return Where() + " took less than " + std::to_string(kProgressFloorPerSecond >> 10) +
             " KiB a second for " + seconds + " s";
    case Wait::Stopping:
      return Where() + " had not finished by the service's last bound";
    case Wait::Cut: {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      return "the work on " + what_ + " was ended: " + shared_->cutWhy;
    }
    default:
      return Where() + " did not answer for " + seconds + " s";
  }
}

void Worker::FailWait(Wait wait) const {
  if (wait == Wait::Silent) FailUnanswered(Where());
  if (wait == Wait::Message || wait == Wait::Ended) {
    Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " answered out of turn");
  }
  const std::string why = WhyAbandoned(wait);
  LogFailure(why);
  Fail(ZEPLO_ERROR_SEM_TIMEOUT, why);
}

std::vector<std::string> ClientFileFields(const wire::FileArg& file) {
  return {file.path, file.name, std::to_string(file.state), std::to_string(file.error)};
}

std::vector<int> ClientFileDescriptors(const wire::FileArg* file) {
  if (!file || !file->fd.valid()) return {};
  return {file->fd.get()};
}

wire::FileArg ClientFileOfJob(WorkerMessage& job, size_t at) {
  wire::FileArg file;
  if (job.fields.size() < at + kClientFileFields) return file;
  file.path = job.fields[at];
  file.name = job.fields[at + 1];
  file.state = static_cast<uint8_t>(std::strtoul(job.fields[at + 2].c_str(), nullptr, 10));
  file.error = static_cast<uint32_t>(std::strtoul(job.fields[at + 3].c_str(), nullptr, 10));
  if (!job.fds.empty()) file.fd = std::move(job.fds[0]);
  return file;
}

std::unique_ptr<Worker> StartDescriptorTaker(int socket, size_t count, const Identity& from,
                                             const std::string& what) {
  auto taker =
      std::make_unique<Worker>(kIntakeJob, from, what, std::vector<std::string>{NumberField(count)},
                               std::vector<int>{socket});
  taker->TakesDescriptors();
  return taker;
}

std::vector<Fd> TakenDescriptors(Worker& taker) {
  WorkerMessage taken;
  const Worker::Wait wait = taker.Next(taken);
  if (wait != Worker::Wait::Message || taken.kind != "taken") taker.FailWait(wait);
  return std::move(taken.fds);
}

bool StartWorkerCollector() {
  return WorkerReaper::Get() != nullptr;
}

void StopWorkersWithin(Worker::Clock::duration bound) {
  AbandonedWorkers& r = *Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto by = Worker::Clock::now() + bound;
  if (!r.stopBy || by < *r.stopBy) r.stopBy = by;
}

bool WorkersStopping() {
  AbandonedWorkers& r = *Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.stopBy.has_value();
}

int AbandonedWorkersLeft() {
  AbandonedWorkers& r = *Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.waiting;
}

namespace {

// Takes on `who` for good: this process is the worker alone.
void BecomeUser(const Identity& who) {
  if (::geteuid() != 0 || who.uid == 0) return;
  if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
      ::setuid(who.uid) != 0) {
    Fail(5, "cannot take on the rights of user " + std::to_string(who.uid));
  }
}

// The worker's side of StartDescriptorTaker: reads the header of the
// client's message from the client's socket, the job's descriptor, with
// room for no more descriptors than the message's kind takes (any beyond
// are dropped by the kernel unopened), and hands back those that only name
// a file. One that does more fails the job, and is closed only as this
// process ends, after its answer: its close may wait on its file system.
std::vector<std::string> RunIntakeJob(WorkerMessage& job) {
  const size_t count = job.fields.size() == 1 ? FieldNumber(job.fields[0]) : 0;
  if (job.fds.size() != 1 || count == 0 || count > wire::kMaxFds) {
    Fail(87, "a client's descriptors were to be taken without its socket");
  }
  Fd client = std::move(job.fds[0]);
  std::vector<Fd> given;
  // What came is closed only as this process ends, once the service has
  // its answer.
  const auto refuse = [&given](uint32_t code, const char* why) {
    for (Fd& fd : given) fd.Release();
    Fail(code, why);
  };
  bool fit = false;
  if (!wire::ReadHeaderDescriptors(client.get(), count, given, fit)) {
    refuse(ZEPLO_ERROR_IO_DEVICE, "a client's message ended before its header");
  }
  client = Fd();
  if (!fit) refuse(87, "it handed over a descriptor that does more than name a file");
  std::vector<int> fds;
  for (const Fd& fd : given) fds.push_back(fd.get());
  TellService("taken", {}, fds);
  return {};
}

}  // namespace

const WorkerJob kIntakeJob = {
    "intake", [](WorkerMessage& job, const Identity&) { return RunIntakeJob(job); }, true};

int RunWorkerJob(int socket, bool ownProcess, const std::vector<const WorkerJob*>& jobs) {
  WorkerMessage job;
  if (!ReceiveWorkerMessage(socket, job) || job.kind != "job" || job.fields.size() < 3) return 2;
  const WorkerSideScope side(socket, job.fields[2]);
  SendWorkerMessage(socket, "started", {});
  int status = 0;
  try {
    const std::optional<Identity> as = Identity::FromText(job.fields[1]);
    if (!as) Fail(87, "a worker was not told whose rights it has");
    const std::string kind = job.fields[0];
    const auto known = std::find_if(jobs.begin(), jobs.end(),
                                    [&kind](const WorkerJob* j) { return kind == j->kind; });
    if (known == jobs.end()) Fail(87, "a worker was given work it does not know: " + kind);
    if (ownProcess && !(*known)->keepsRoot) BecomeUser(*as);
    job.fields.erase(job.fields.begin(), job.fields.begin() + 3);
    SendWorkerMessage(socket, "done", (*known)->run(job, *as));
  } catch (const EngineError& e) {
    SendWorkerMessage(socket, "failed", {std::to_string(e.code()), e.what()});
    status = 1;
  } catch (const std::exception& e) {
    // A thread the machine could not give says so.
    SendWorkerMessage(socket, "failed", {std::to_string(Win32FromException(e)), e.what()});
    status = 1;
  }
  return status;
}

}  // namespace engine
