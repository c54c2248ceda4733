/*
 * Hands work on a user's files to a worker, a process of its own or, in service mode None, a
 * thread, and follows it over a socket pair. The constructor checks the registry, starts the
 * worker and sends the job; the caller then calls Next, which handles the worker's reports itself
 * and returns on an end, a message for the caller or a bound that passed. On the other end
 * RunFileWorker runs the job and sends done or failed. An abandoned worker loses its socket and
 * stays counted in the registry until the thread that watches it sees it end.
 */
#include "engine/file_worker.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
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
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/descriptor_passing.h"
#include "engine/errors.h"
#include "engine/file_system_step.h"
#include "engine/image_range_worker.h"
#include "engine/include/zeplo.h"
#include "engine/load_worker.h"
#include "engine/mount_worker.h"
#include "engine/save_worker.h"
#include "engine/state.h"
#include "engine/volume_operations.h"
#include "system/process.h"

namespace engine {

// The abandoned workers that have not ended yet, per place (the device a
// worker reached, or its user's file systems before it told one), per user
// and in all; and when the service's stop ends every wait. Each worker
// holds it: one that ends while the process exits still finds it. A type of
// the engine's own, not of this file's anonymous namespace: a worker's
// shared record holds it.
struct AbandonedWorkers {
  // Guards all the fields below. Where a worker's own mutex is held too, that one is taken first.
  std::mutex mutex;
  std::map<std::string, int> byPlace;
  std::map<uid_t, int> byUser;
  int total = 0;
  // Empty until StopWorkersWithin sets it; after that it only moves earlier.
  std::optional<Worker::Clock::time_point> stopBy;
};

namespace {

// The largest message either side sends (a volume's record is the largest).
constexpr size_t kMaxMessage = 256 << 10;
// Sizes the control buffers of both ends, so a message with more descriptors is refused before it
// is sent.
constexpr size_t kMaxDescriptors = 4;
// How often a worker tells its progress at most.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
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

// Written in the machine's own byte order, which is enough between two ends on one machine.
void PutNumber(std::string& out, uint32_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

// A message is one packet: the number of texts, then each text after its length, the kind first.
// The kind landing with the field 1 makes 4 + (4 + 7) + (4 + 1) = 20 bytes. On false, errno tells
// why, which Worker::Send reads.
bool SendMessage(int socket, const std::string& kind, const std::vector<std::string>& fields,
                 const std::vector<int>& fds = {}) {
  std::string payload;
  PutNumber(payload, static_cast<uint32_t>(fields.size() + 1));
  PutNumber(payload, static_cast<uint32_t>(kind.size()));
  payload += kind;
  for (const std::string& field : fields) {
    PutNumber(payload, static_cast<uint32_t>(field.size()));
    payload += field;
  }
  if (payload.size() > kMaxMessage || fds.size() > kMaxDescriptors) {
    errno = EMSGSIZE;
    return false;
  }
  iovec part{payload.data(), payload.size()};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  base::AttachDescriptors(msg, control, sizeof control, fds);
  for (;;) {
    // Without MSG_NOSIGNAL a send to a peer that has closed would raise SIGPIPE, whose default is
    // to end the process; so it fails with EPIPE.
    if (::sendmsg(socket, &msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// False when the peer is gone or sent something malformed.
bool ReceiveMessage(int socket, WorkerMessage& message) {
  std::vector<char> buffer(kMaxMessage);
  iovec part{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxDescriptors)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  std::vector<int> fds;
  if (n > 0) base::TakeDescriptors(msg, fds);
  message = WorkerMessage();
  // Owned before anything is checked, so the descriptors of a message refused below are closed
  // with it.
  for (const int fd : fds) message.fds.emplace_back(fd);
  // Zero bytes mean the peer closed its end. A packet larger than the buffer loses its tail, so a
  // truncated one is refused whole.
  if (n <= 0 || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return false;
  size_t at = 0;
  const size_t size = static_cast<size_t>(n);
  const auto number = [&](uint32_t& out) {
    // at never passes size, so this subtraction cannot wrap; the same holds for the length check
    // below.
    if (size - at < sizeof out) return false;
    std::memcpy(&out, &buffer[at], sizeof out);
    at += sizeof out;
    return true;
  };
  uint32_t count = 0;
  if (!number(count) || count == 0 || count > size) return false;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t length = 0;
    if (!number(length) || length > size - at) return false;
    std::string text(&buffer[at], length);
    at += length;
    if (i == 0) {
      message.kind = std::move(text);
    } else {
      message.fields.push_back(std::move(text));
    }
  }
  // Bytes left over after the last text make the message malformed.
  return at == size;
}

}  // namespace

// What the worker's end (its process collected, or its thread ended) and
// its abandonment share.
struct Worker::Shared {
  std::shared_ptr<AbandonedWorkers> registry = Registry();
  std::mutex mutex;
  bool ended = false;
  // Set at most once, by Count; End gives back only what was counted.
  bool counted = false;
  std::string place;
  uid_t user = 0;
  // What goes only once the worker has gone.
  std::vector<std::shared_ptr<const void>> kept;
  // Another thread ended the wait for it (Control::Cut), and why; the
  // event wakes a wait under way.
  bool cut = false;
  bool abandoned = false;
  std::string cutWhy;
  // The event is written but not read here, so once cut it stays readable and a later poll returns
  // at once too.
  Fd cutEvent{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};

  // Enters the worker in all three counts. One that has ended is left out, since its End has
  // already run and nothing would take the count back.
  void Count(const std::string& where) {
    std::lock_guard<std::mutex> lock(mutex);
    if (ended || counted) return;
    counted = true;
    place = where;
    std::lock_guard<std::mutex> counting(registry->mutex);
    ++registry->byPlace[place];
    ++registry->byUser[user];
    ++registry->total;
  }

  void End() {
    // Declared outside the lock, so that what the worker kept is released after the mutex is free;
    // a destructor may take long or take locks of its own.
    std::vector<std::shared_ptr<const void>> going;
    {
      std::lock_guard<std::mutex> lock(mutex);
      ended = true;
      going.swap(kept);
      if (counted) {
        std::lock_guard<std::mutex> counting(registry->mutex);
        if (--registry->byPlace[place] <= 0) registry->byPlace.erase(place);
        if (--registry->byUser[user] <= 0) registry->byUser.erase(user);
        --registry->total;
      }
    }
  }

  void Keep(std::shared_ptr<const void> thing) {
    std::lock_guard<std::mutex> lock(mutex);
    // After the end nothing would clear the list, so a late thing is not stored.
    if (!ended) kept.push_back(std::move(thing));
  }
};

// Refuses before anything is started, first for the user's own abandoned workers, then for the
// total. Once it returns, the worker runs and the job has been sent; Next is the way to hear from
// it.
Worker::Worker(const std::string& job, const Identity& as, std::string what,
               const std::vector<std::string>& fields, const std::vector<int>& fds)
    : shared_(std::make_shared<Shared>()), what_(std::move(what)) {
  shared_->user = as.uid;
  {
    AbandonedWorkers& r = *shared_->registry;
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto mine = r.byUser.find(as.uid);
    if (mine != r.byUser.end() && mine->second >= kAbandonedPerUser) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           what_ + " is not reached: the file systems of user " + std::to_string(as.uid) +
               " do not answer (" + std::to_string(mine->second) +
               " workers there still wait), and no more are started for that user");
    }
    if (r.total >= kAbandonedInAll) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT,
           what_ + " is not reached: " + std::to_string(r.total) +
               " workers on file systems that do not answer still wait, and no more are "
               "started");
    }
  }
  int pair[2];
  // SOCK_SEQPACKET keeps message borders, so one receive yields one whole message. SOCK_CLOEXEC
  // keeps both ends out of other programs started meanwhile, which would hold the socket open.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    FailErrno("cannot make a socket for the work on", what_);
  }
  socket_ = Fd(pair[0]);
  // When a process is started, this copy closes as the constructor returns. The worker then holds
  // the only other end, and its death shows in Next as a closed socket.
  Fd theirs(pair[1]);
  if (Service().mode != ServiceMode::None) {
    sys::TSpawnPlan plan;
    plan.Streams[0] = theirs.get();
    plan.NewSession = true;
    // This path names the program that is running, so the worker speaks the same messages even if
    // the file on disk has been replaced.
    if (const int error = sys::SpawnProgram({"/proc/self/exe", "--file-worker"}, plan, pid_);
        error != 0) {
      // A machine out of processes fails this call alone, and says so.
      if (error == EAGAIN || error == ENOMEM) {
        Fail(ZEPLO_ERROR_NO_SYSTEM_RESOURCES,
             "cannot start a worker for " + what_ + ": " + std::strerror(error));
      }
      // The error comes back as a value, so it is put in errno for the message below.
      errno = error;
      FailErrno("cannot start a worker for", what_);
    }
    const std::shared_ptr<Shared> shared = shared_;
    const pid_t pid = pid_;
    try {
      // Waits for the process so that it does not stay a zombie, then takes back its counts. It
      // holds the shared record and a copy of the pid, since the Worker may be destroyed long
      // before.
      std::thread([shared, pid] {
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        shared->End();
      }).detach();
    } catch (const std::system_error&) {
      // Never collected while this process lives; it counts until then.
      LogFailure("a worker for " + what_ + " is not collected: no thread could be started");
    }
  } else {
    const std::shared_ptr<Shared> shared = shared_;
    try {
      std::thread([shared, socket = std::move(theirs)] {
        // False keeps this worker from changing its rights: they belong to the whole process,
        // which here is the caller's own.
        RunFileWorker(socket.get(), false);
        shared->End();
      }).detach();
    } catch (const std::system_error&) {
      Fail(ZEPLO_ERROR_SEM_TIMEOUT, "no thread could be started for the work on " + what_);
    }
  }
  // RunFileWorker reads these three leading fields by position (job, identity, pause point) and
  // strips them before the job sees its own, so both sides must change together.
  std::vector<std::string> message = {job, as.ToText()};
  const Caller* caller = CurrentCaller();
  message.push_back(TestHooksAllowed() && caller ? caller->pauseAt : std::string());
  message.insert(message.end(), fields.begin(), fields.end());
  if (!SendMessage(socket_.get(), "job", message, fds)) {
    FailErrno("cannot hand its work to the worker for", what_);
  }
}

Worker::~Worker() {
  // One that has not ended is told to stop (a worker waiting for the
  // service's answer ends at once); it is collected when it ends, and
  // counts nowhere.
  if (!ended_) SendMessage(socket_.get(), "stop", {});
}

void Worker::KeepUntilEnded(std::shared_ptr<const void> thing) {
  shared_->Keep(std::move(thing));
}

void Worker::Send(const std::string& kind, const std::vector<std::string>& fields,
                  const std::vector<int>& fds) {
  if (!socket_.valid() || !SendMessage(socket_.get(), kind, fields, fds)) {
    // A worker closes its end only as it ends.
    if (errno == EPIPE || errno == ECONNRESET) gone_ = true;
    FailErrno("cannot answer the worker for", what_);
  }
}

// May be called from another thread than the one in Next. The flag and the reason are set before
// the event is written, so a wait that it wakes finds them; a second cut keeps the first reason.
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

// True only between the abandonment and the worker's real end, which for one stuck in the kernel
// can be long.
bool Worker::Control::StillWaits() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->abandoned && !shared_->ended;
}

// Waits within a window that starts again whenever the worker shows enough life, and handles the
// kinds it knows. A kind it does not know is returned to the caller as Message; a failure the
// worker reports is thrown. A bound of zero stands for UserFileSystemBound.
Worker::Wait Worker::Next(WorkerMessage& message, Clock::duration bound) {
  if (bound == Clock::duration::zero()) bound = UserFileSystemBound();
  // The window belongs to this call, so time the caller spends between two calls is not held
  // against the worker.
  Clock::time_point windowStart = Clock::now();
  uint64_t windowBytes = bytes_;
  // The bytes a whole window must bring: the floor per second times the bound's whole seconds, at
  // least one. A bound of 30 s asks for 30 times the floor, one of 500 ms for one second's worth.
  const uint64_t floor = kProgressFloorPerSecond *
                         static_cast<uint64_t>(std::max<int64_t>(
                             1, std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  for (;;) {
    if (!socket_.valid()) Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " is gone");
    // Until the worker says it started, a shorter bound is raised to kStartBound: 2 s become 10 s.
    Clock::time_point deadline =
        windowStart + (started_ ? bound : std::max<Clock::duration>(bound, kStartBound));
    bool stopping = false;
    std::optional<Clock::time_point> stopBy;
    {
      AbandonedWorkers& r = *shared_->registry;
      std::lock_guard<std::mutex> lock(r.mutex);
      // Read anew on each turn, since the service's stop may begin while this wait is under way.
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
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      Abandon();
      if (stopping) return Wait::Stopping;
      // Bytes that came, but fewer than the floor, make it Slow; none at all make it Silent.
      return bytes_ > windowBytes ? Wait::Slow : Wait::Silent;
    }
    if (stopBy && CannotFinishBy(*stopBy, now, bound)) {
      Abandon();
      return Wait::Late;
    }
    // Rounded up: a rest under a millisecond would otherwise become a poll of 0, and the loop
    // would spin until the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pollfd p[2] = {{socket_.get(), POLLIN, 0}, {shared_->cutEvent.get(), POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(std::min<int64_t>(left.count(), 60000)));
    // A timeout, a signal or the cut event leads back to the top, where the cut and the deadlines
    // are judged.
    if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    if (!ReceiveMessage(socket_.get(), message)) {
      // The socket closed or spoke nonsense before done or failed, so the worker is taken as ended
      // and is neither told to stop nor abandoned.
      ended_ = gone_ = true;
      Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " ended without an answer");
    }
    const std::string& kind = message.kind;
    const auto field = [&](size_t i) {
      return i < message.fields.size() ? message.fields[i] : std::string();
    };
    if (kind == "started") {
      started_ = true;
      windowStart = Clock::now();
    } else if (kind == "progress") {
      // The worker sends its running total, not a difference, so one report makes up for those it
      // held back.
      bytes_ = std::strtoull(field(0).c_str(), nullptr, 10);
      // The window moves on only once the floor is reached. Smaller reports add up within it but
      // do not extend it, so a trickle of bytes still ends as Slow.
      if (bytes_ - windowBytes >= floor) {
        windowStart = Clock::now();
        windowBytes = bytes_;
      }
    } else if (kind == "alive") {
      // Passing over data without writing it earns a full new window without any bytes.
      windowStart = Clock::now();
      windowBytes = bytes_;
    } else if (kind == "device") {
      // Also the place this worker is counted against if it is abandoned later; a later report
      // replaces it.
      device_ = std::strtoull(field(0).c_str(), nullptr, 10);
      int waiting = 0;
      {
        AbandonedWorkers& r = *shared_->registry;
        std::lock_guard<std::mutex> lock(r.mutex);
        const auto it = r.byPlace.find(DevicePlace(device_));
        waiting = it == r.byPlace.end() ? 0 : it->second;
      }
      if (waiting >= kAbandonedPerDevice) {
        // This worker has already reached the stuck file system, so it is abandoned and counted
        // there too. The number in the message was read before that and leaves it out.
        Abandon();
        const std::string why = what_ + " does not answer: " + std::to_string(waiting) +
                                " workers on its file system still wait, and no more are "
                                "started there";
        LogFailure(why);
        Fail(ZEPLO_ERROR_SEM_TIMEOUT, why);
      }
      windowStart = Clock::now();
    } else if (kind == "landing-file") {
      landingDevice_ = std::strtoull(field(0).c_str(), nullptr, 10);
      landingInode_ = std::strtoull(field(1).c_str(), nullptr, 10);
      windowStart = Clock::now();
    } else if (kind == "log") {
      LogFailure(field(0));
    } else if (kind == "claim") {
      // Set before the answer goes out: once the worker may have read a yes, an abandonment has to
      // report that its file may still land.
      landing_ = true;
      Send("landing", {"1"});
      windowStart = Clock::now();
    } else if (kind == "pause") {
      TestPausePoint(field(0).c_str());
      Send("resume", {});
      windowStart = Clock::now();
    } else if (kind == "done") {
      // Set before returning, so the destructor sends no stop and a later Abandon counts nothing.
      ended_ = answered_ = true;
      return Wait::Ended;
    } else if (kind == "failed") {
      ended_ = answered_ = true;
      const unsigned long code = std::strtoul(field(0).c_str(), nullptr, 10);
      // A code of 0, or one that is no number, becomes an I/O error, so a failure does not carry
      // the code of success.
      Fail(code ? static_cast<uint32_t>(code) : ZEPLO_ERROR_IO_DEVICE, field(1));
    } else {
      return Wait::Message;
    }
  }
}

// Foretells whether the work misses the service's last bound. If 400 of 1000 MiB were done when
// the watch began and 460 are 30 s later, the pace is 2 MiB a second; with 240 s left that reaches
// 460 + 480 = 940, so the answer is true.
bool Worker::CannotFinishBy(Clock::time_point stopBy, Clock::time_point now,
                            Clock::duration bound) {
  // With no more expected than has already moved there is nothing to foretell.
  if (expected_ <= bytes_) return false;
  if (!stopSeen_) stopSeen_.emplace(now, bytes_);
  // Its pace is judged over each whole bound of the user's file system, as
  // the floor's is.
  if (now - stopSeen_->first < bound) return false;
  const double watched = std::chrono::duration<double>(now - stopSeen_->first).count();
  const double pace = static_cast<double>(bytes_ - stopSeen_->second) / watched;
  const double left = std::chrono::duration<double>(stopBy - now).count();
  latePace_ = static_cast<uint64_t>(pace);
  // The next judgement starts from here, so a pace that picks up or drops is seen without the
  // average of earlier windows.
  stopSeen_.emplace(now, bytes_);
  return static_cast<double>(bytes_) + pace * left < static_cast<double>(expected_);
}

// Ends the wait for good and returns whether nothing can land any more: false once the worker's
// claim was granted. A worker that has ended, or was abandoned before, is not counted again.
bool Worker::Abandon() {
  if (ended_) return !landing_;
  ended_ = true;
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->abandoned = true;
  }
  // Counted against the device it last told, or against the user while it has told none.
  shared_->Count(device_ ? DevicePlace(device_) : UserPlace(shared_->user));
  // The worker hears of it as soon as it tells or asks anything: what it
  // began is removed, and nothing it wrote takes the image's place. Until
  // its file system lets it go that far, it waits there: a process of its
  // own, not the service.
  socket_ = Fd();
  return !landing_;
}

std::string Worker::WhyAbandoned(Wait wait) const {
  const std::string seconds = std::to_string(
      std::chrono::duration_cast<std::chrono::seconds>(UserFileSystemBound()).count());
  switch (wait) {
    case Wait::Slow:
      return what_ + " took less than " + std::to_string(kProgressFloorPerSecond >> 10) +
             " KiB a second for " + seconds + " s";
    case Wait::Stopping:
      return what_ + " had not finished by the service's last bound";
    case Wait::Late:
      return what_ + " took " + std::to_string(latePace_ >> 10) +
             " KiB a second, too slow to finish before the service's last bound";
    case Wait::Cut: {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      return "the work on " + what_ + " was ended: " + shared_->cutWhy;
    }
    default:
      return what_ + " did not answer for " + seconds + " s";
  }
}

// Turns a wait that gave no answer into an error. FailUnanswered writes its own log line, so
// Silent leaves first; Message and Ended mean the worker spoke when the caller expected something
// else.
void Worker::FailWait(Wait wait) const {
  if (wait == Wait::Silent) FailUnanswered(what_);
  if (wait == Wait::Message || wait == Wait::Ended) {
    Fail(ZEPLO_ERROR_IO_DEVICE, "the worker for " + what_ + " answered out of turn");
  }
  const std::string why = WhyAbandoned(wait);
  LogFailure(why);
  Fail(ZEPLO_ERROR_SEM_TIMEOUT, why);
}

// ClientFileOfJob reads these fields back by position, so order and number must match there and in
// kClientFileFields. The descriptor travels apart, by ClientFileDescriptors.
std::vector<std::string> ClientFileFields(const wire::FileArg& file) {
  return {file.path, file.name, std::to_string(file.state), std::to_string(file.error)};
}

std::vector<int> ClientFileDescriptors(const wire::FileArg* file) {
  if (!file || !file->fd.valid()) return {};
  return {file->fd.get()};
}

wire::FileArg ClientFileOfJob(WorkerMessage& job, size_t at) {
  wire::FileArg file;
  // With too few fields the file comes back as a default FileArg rather than half filled.
  if (job.fields.size() < at + kClientFileFields) return file;
  file.path = job.fields[at];
  file.name = job.fields[at + 1];
  file.state = static_cast<uint8_t>(std::strtoul(job.fields[at + 2].c_str(), nullptr, 10));
  file.error = static_cast<uint32_t>(std::strtoul(job.fields[at + 3].c_str(), nullptr, 10));
  // Takes the message's first descriptor out of it, so the job no longer owns it.
  if (!job.fds.empty()) file.fd = std::move(job.fds[0]);
  return file;
}

void StopWorkersWithin(Worker::Clock::duration bound) {
  AbandonedWorkers& r = *Registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const auto by = Worker::Clock::now() + bound;
  // Only an earlier time replaces the one set: a stop within 60 s followed by one within 10 s
  // leaves 10, and a later call with 100 s changes nothing.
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
  return r.total;
}

namespace {

// The worker's end of its socket, and what it told the service.
struct WorkerSide {
  int socket = -1;
  std::string pauseAt;
  uint64_t device = 0;
  uint64_t bytes = 0;
  // Starts at the clock's epoch, so the first report is normally sent without waiting for
  // kProgressEvery.
  Worker::Clock::time_point told;
};

// Per thread, because a worker may be a thread of its caller's process, whose other threads must
// not take themselves for one.
thread_local WorkerSide* tWorker = nullptr;

// Takes on `who` for good: this process is the worker alone.
void BecomeUser(const Identity& who) {
  // Only root can take on another user, and work for root needs no change; in both cases the
  // process keeps the rights it has.
  if (::geteuid() != 0 || who.uid == 0) return;
  // The groups go first and the user last: after setuid the process no longer has the right to
  // change the others.
  if (::setgroups(who.groups.size(), who.groups.data()) != 0 || ::setgid(who.gid) != 0 ||
      ::setuid(who.uid) != 0) {
    Fail(5, "cannot take on the rights of user " + std::to_string(who.uid));
  }
}

// Throws when the service has closed its end, which unwinds the job from wherever it reports. This
// is how an abandoned worker learns of it.
void Tell(const std::string& kind, const std::vector<std::string>& fields,
          const std::vector<int>& fds = {}) {
  if (!SendMessage(tWorker->socket, kind, fields, fds)) {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the service gave up on this work");
  }
}

}  // namespace

// Serves one job and returns 0 when it succeeded, 1 when it failed and the service was told, 2
// when no usable job arrived. ownProcess says whether the process is the worker's alone, and so
// whether its rights may change.
int RunFileWorker(int socket, bool ownProcess) {
  WorkerSide side;
  side.socket = socket;
  WorkerMessage job;
  if (!ReceiveMessage(socket, job) || job.kind != "job" || job.fields.size() < 3) return 2;
  side.pauseAt = job.fields[2];
  tWorker = &side;
  SendMessage(socket, "started", {});
  int status = 0;
  try {
    const std::optional<Identity> as = Identity::FromText(job.fields[1]);
    if (!as) Fail(87, "a worker was not told whose rights it has");
    const std::string kind = job.fields[0];
    // A mount's worker keeps root's rights, which the kernel asks of whoever
    // attaches a loop device, mounts or unmounts; it opens the image with
    // its owner's.
    if (ownProcess && kind != "mount" && kind != "mount-call") BecomeUser(*as);
    // Drops the three leading fields, so each job finds its own from index 0.
    job.fields.erase(job.fields.begin(), job.fields.begin() + 3);
    if (kind == "save") {
      SendMessage(socket, "done", RunSaveJob(job, *as));
    } else if (kind == "new-image") {
      SendMessage(socket, "done", RunNewImageJob(job, *as));
    } else if (kind == "mount") {
      SendMessage(socket, "done", RunMountJob(job, *as));
    } else if (kind == "mount-call") {
      SendMessage(socket, "done", RunMountCallJob(job, *as));
    } else if (kind == "served-read") {
      SendMessage(socket, "done", RunServedReadJob(job, *as));
    } else if (kind == "image-range") {
      SendMessage(socket, "done", RunImageRangeJob(job, *as));
    } else if (kind == "load") {
      SendMessage(socket, "done", RunLoadJob(job, *as));
    } else if (kind == "remove-temporary") {
      SendMessage(socket, "done", RunRemoveTemporaryJob(job));
    } else {
      Fail(87, "a worker was given work it does not know: " + kind);
    }
  } catch (const EngineError& e) {
    // Sent without checking the result: if the service has gone, nobody is left to hear of it, and
    // the status still tells.
    SendMessage(socket, "failed", {std::to_string(e.code()), e.what()});
    status = 1;
  } catch (const std::exception& e) {
    SendMessage(socket, "failed", {std::to_string(ZEPLO_ERROR_IO_DEVICE), e.what()});
    status = 1;
  }
  // side is a local of this function, so the pointer must not outlive it.
  tWorker = nullptr;
  return status;
}

bool InWorker() {
  return tWorker != nullptr;
}

void NoteDeviceReached(int fd) {
  if (!tWorker) return;
  struct statx st;
  // AT_EMPTY_PATH asks about the descriptor itself, and AT_STATX_DONT_SYNC accepts cached
  // attributes, so that the question need not wait for a remote file system. If it fails, the last
  // device told stands.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &st) != 0) return;
  const uint64_t device = makedev(st.stx_dev_major, st.stx_dev_minor);
  // Only a change is told, so calling this before each read or write costs the service no message
  // while the work stays on one file system.
  if (device == tWorker->device) return;
  tWorker->device = device;
  Tell("device", {std::to_string(device)});
}

// Must run on a worker's thread. It waits without a bound of its own; the service ends the wait by
// answering, by sending stop or by closing its end.
WorkerMessage AskService(const std::string& kind, const std::vector<std::string>& fields,
                         const std::vector<int>& fds) {
  Tell(kind, fields, fds);
  WorkerMessage answer;
  if (!ReceiveMessage(tWorker->socket, answer) || answer.kind == "stop") {
    Fail(ZEPLO_ERROR_SEM_TIMEOUT, "the service gave up on this work");
  }
  return answer;
}

namespace {

// The file of the service's own that the job reads or writes now, or -1.
thread_local int tServiceFile = -1;

}  // namespace

ServiceFileInWorker::ServiceFileInWorker(int fd) : previous_(tServiceFile) {
  tServiceFile = fd;
}

// Putting back the previous value lets these objects nest within a thread.
ServiceFileInWorker::~ServiceFileInWorker() {
  tServiceFile = previous_;
}

void ReportProgress(uint64_t bytes, int fd) {
  WorkerSide& side = *tWorker;
  // Bytes on the service's own file do not count towards the floor, which is there to judge the
  // user's file system. The call may still send a report.
  if (fd >= 0 && fd == tServiceFile) bytes = 0;
  side.bytes += bytes;
  const auto now = Worker::Clock::now();
  // Bytes held back here stay in the total. Calls at 0, 40, 90 and 120 ms after a first report at
  // 0 send one more at 120, with the bytes of all of them.
  if (now - side.told < kProgressEvery) return;
  side.told = now;
  Tell("progress", {std::to_string(side.bytes)});
}

void ReportAlive() {
  WorkerSide& side = *tWorker;
  const auto now = Worker::Clock::now();
  // Shares its clock with ReportProgress, so the two together send at most one message per
  // kProgressEvery.
  if (now - side.told < kProgressEvery) return;
  side.told = now;
  Tell("alive", {});
}

bool ClaimLandingFromService() {
  try {
    const WorkerMessage answer = AskService("claim", {});
    return answer.kind == "landing" && !answer.fields.empty() && answer.fields[0] == "1";
  } catch (const EngineError&) {
    // A service that gave up counts as a no, so the caller makes nothing count instead of seeing
    // an exception.
    return false;
  }
}

void PauseInService(const char* point) {
  if (tWorker->pauseAt != point) return;
  try {
    // Holds the job at the named point until the service answers. A service that has gone is not
    // reported from here; the job's next Tell throws.
    AskService("pause", {point});
  } catch (const EngineError&) {
  }
}

void TellService(const std::string& kind, const std::vector<std::string>& fields) {
  Tell(kind, fields);
}

void TellLandingFile(uint64_t device, uint64_t inode) {
  // Outside a worker there is no service to tell, and the call does nothing.
  if (tWorker) Tell("landing-file", {std::to_string(device), std::to_string(inode)});
}

void LogInService(const std::string& text) {
  // Sent directly rather than through Tell, so a log line that cannot be delivered does not end
  // the work.
  SendMessage(tWorker->socket, "log", {text});
}

}  // namespace engine
