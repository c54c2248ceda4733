#include "engine/client/client.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/byte_order.h"
#include "system/folders.h"
#include "system/process.h"

extern char** environ;

namespace engine::client {

namespace {

constexpr char kMachineSocket[] = "/run/zeplo/socket";
constexpr int kRestOfMessageMs = 30000;
// The service notes every few seconds that a long call goes on; a service
// silent for this long has stopped answering, and the call fails.
constexpr int kReplySilenceMs = 30000;
constexpr int kStartMs = 10000;  // a service started here has this long to listen
constexpr int kEndingMs = 2000;  // a killed service has this long to finish ending
constexpr size_t kIdleKept = 8;  // connections kept for later calls
// How long a kept connection is used again: the service closes one idle
// for a minute.
constexpr auto kKeptFor = std::chrono::seconds(45);
constexpr std::chrono::milliseconds kSubscribeAfter{100};

thread_local uint32_t tLastError = 0;

// ---- Where the service is.

enum class Kind { Machine, Private, Given };

struct Place {
  Kind kind = Kind::Machine;
  std::string socket;
  std::string root;  // a private service's
  // Root's programs use the socket of root's alone beside the public one
  // (`socket` then), which a service without one lacks.
  std::string publicSocket;
  bool operator==(const Place& other) const = default;
};

std::string Absolute(const char* path) {
  std::string p = sys::AbsolutePath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

Place Locate() {
  Place place;
  if (const char* socket = std::getenv("ZEPLO_SOCKET"); socket && *socket) {
    place.kind = Kind::Given;
    place.socket = Absolute(socket);
  } else if (const char* root = std::getenv("ZEPLO_ROOT"); root && *root) {
    place.kind = Kind::Private;
    place.root = Absolute(root);
    place.socket = place.root + "/socket";
  } else {
    place.socket = kMachineSocket;
  }
  if (place.kind != Kind::Private && ::geteuid() == 0) {
    place.publicSocket = place.socket;
    place.socket = wire::RootSocketPath(place.socket);
  }
  return place;
}

// The service at the other end runs as root or as this process's user (a
// socket another user made is never trusted with our files).
bool TrustedPeer(int socket, Kind kind) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  switch (kind) {
    case Kind::Machine:
      return cred.uid == 0;
    case Kind::Private:
      return cred.uid == ::geteuid();
    case Kind::Given:
      return cred.uid == 0 || cred.uid == ::geteuid();
  }
  return false;
}

Fd TryConnectTo(const std::string& path, Kind kind) {
  Fd folder;
  sockaddr_un address;
  unsigned length = 0;
  if (!wire::SocketAddress(path, address, length, folder)) return Fd();
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return Fd();
  while (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
    if (errno != EINTR) return Fd();
  }
  if (!TrustedPeer(socket.get(), kind)) {
    errno = EACCES;
    return Fd();
  }
  // Nothing the service sends carries a descriptor.
  const char* rights = std::getenv("ZEPLO_PASSRIGHTS");
  if (!rights || std::strcmp(rights, "off") != 0) wire::RefuseDescriptors(socket.get());
  return socket;
}

Fd TryConnect(const Place& place) {
  Fd socket = TryConnectTo(place.socket, place.kind);
  if (socket.valid() || errno != ENOENT || place.publicSocket.empty()) return socket;
  // A service of root's without a socket of its own takes root there too.
  return TryConnectTo(place.publicSocket, place.kind);
}

// zeplod beside the library (or beside the program that holds this code):
// never a path from the environment.
std::string ServiceProgram() {
  Dl_info info{};
  std::string self;
  if (::dladdr(reinterpret_cast<void*>(&ServiceProgram), &info) && info.dli_fname &&
      info.dli_fname[0] == '/') {
    self = info.dli_fname;
  }
  char exe[PATH_MAX];
  if (self.empty() || self == "/proc/self/exe") {
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    self.assign(exe, static_cast<size_t>(n));
  }
  char resolved[PATH_MAX];
  if (::realpath(self.c_str(), resolved)) self = resolved;
  return self.substr(0, self.find_last_of('/')) + "/zeplod";
}

// Waits up to `ms` for one byte on `fd`; 0 when none came.
char ReadByte(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  if (ready <= 0 || ::read(fd, &byte, 1) != 1) return 0;
  return byte;
}

// Starts the service of `place`; true when one listens now.
bool StartService(const Place& place) {
  const std::string program = ServiceProgram();
  if (program.empty() || ::access(program.c_str(), X_OK) != 0) return false;
  if (place.kind == Kind::Private) {
    // The root is the caller's: made here when missing, refused when not.
    sys::ForceDirectories(place.root, 0700);
    struct stat st;
    if (::stat(place.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
      errno = EACCES;
      return false;
    }
  }
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return false;
  const Fd readEnd(ready[0]);
  Fd writeEnd(ready[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {program};
  if (place.kind == Kind::Private) args.push_back("--private");
  args.insert(args.end(), {"--ready-fd", "3"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writeEnd = Fd();
  if (spawned != 0) return false;
  // It forks away from this process at once; its answer follows.
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  const char answer = ReadByte(readEnd.get(), kStartMs);
  return answer == '1' || answer == '2';
}

std::mutex gStartMutex;

// A connection to the service of `place`, started first where this caller
// may start it. Without one, `failure` tells whether a service was started
// here in vain or none runs that this caller may start.
Fd Connect(const Place& place, bool mayStart, uint32_t& failure) {
  failure = ZEPLO_ERROR_SERVICE_NOT_ACTIVE;
  Fd socket = TryConnect(place);
  if (socket.valid() || (errno != ENOENT && errno != ECONNREFUSED)) return socket;
  const bool startable =
      place.kind == Kind::Private || (place.kind == Kind::Machine && ::geteuid() == 0);
  if (!mayStart || !startable) return Fd();
  failure = ZEPLO_ERROR_SERVICE_REQUEST_TIMEOUT;
  std::lock_guard<std::mutex> lock(gStartMutex);
  // A service that is ending holds its root a moment longer; its successor
  // starts once it has gone.
  for (int attempt = 0; attempt < 50; ++attempt) {
    socket = TryConnect(place);
    if (socket.valid() || (errno != ENOENT && errno != ECONNREFUSED)) return socket;
    if (!StartService(place)) return Fd();
    socket = TryConnect(place);
    if (socket.valid() || (errno != ENOENT && errno != ECONNREFUSED)) return socket;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return Fd();
}

// The process id of the service at the other end of `socket`; 0 when the
// kernel cannot say.
pid_t PeerProcess(int socket) {
  ucred cred{};
  socklen_t length = sizeof cred;
  return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 ? cred.pid : 0;
}

// The code of a call whose connection ended without its reply: the service
// that took it ended (none listens now, or another process does), or it
// still runs and closed the connection itself, which is a call it did not
// answer (not an I/O error of a disk's, which 1117 says).
uint32_t LostCallError(const Place& place, int socket) {
  const pid_t served = PeerProcess(socket);
  const Fd again = TryConnect(place);
  if (!again.valid() || served == 0 || PeerProcess(again.get()) != served) {
    return ZEPLO_ERROR_PROCESS_ABORTED;
  }
  // A killed service closes its descriptors one by one, and the call's
  // connection may go before its listener: the new connection is then
  // reset, and the process ends, within a moment.
  const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, served, 0)));
  if (!process.valid())
    return errno == ESRCH ? ZEPLO_ERROR_PROCESS_ABORTED : ZEPLO_ERROR_CALL_FAILED;
  pollfd watched[2] = {{process.get(), POLLIN, 0}, {again.get(), POLLRDHUP, 0}};
  while (::poll(watched, 2, kEndingMs) < 0 && errno == EINTR) {
  }
  if ((watched[0].revents & POLLIN) || (watched[1].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
    return ZEPLO_ERROR_PROCESS_ABORTED;
  }
  return ZEPLO_ERROR_CALL_FAILED;
}

// ---- The connections kept for later calls.

class Pool {
 public:
  // An open connection to `place` (kept or new); `reused` tells which.
  // Without one, `failure` is the call's error code.
  Fd Take(const Place& place, bool& reused, uint32_t& failure) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Retarget(place);
      // A kept connection the service has closed meanwhile fails at once,
      // and the call goes again on a new one. One the service is about to
      // close as idle is not used: the close could cross the request.
      const auto now = std::chrono::steady_clock::now();
      while (!idle_.empty()) {
        Kept kept = std::move(idle_.back());
        idle_.pop_back();
        if (now - kept.since > kKeptFor) continue;
        reused = true;
        return std::move(kept.fd);
      }
    }
    reused = false;
    return Connect(place, true, failure);
  }

  void Give(const Place& place, Fd fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (place == place_ && pid_ == ::getpid() && idle_.size() < kIdleKept) {
      idle_.push_back(Kept{std::move(fd), std::chrono::steady_clock::now()});
    }
  }

 private:
  // A change of the environment (a test's new root) or a fork starts afresh.
  void Retarget(const Place& place) {
    if (place == place_ && pid_ == ::getpid()) return;
    idle_.clear();
    place_ = place;
    pid_ = ::getpid();
  }

  struct Kept {
    Fd fd;
    std::chrono::steady_clock::time_point since;
  };

  std::mutex mutex_;
  Place place_;
  pid_t pid_ = 0;
  std::vector<Kept> idle_;
};

Pool& Connections() {
  static Pool* pool = new Pool;  // lives as long as any thread may call
  return *pool;
}

// The test hooks a private service honours, from this process's
// environment.
wire::Values Hooks() {
  const char* pause = std::getenv("ZEPLO_TEST_PAUSE_AT");
  const char* mount = std::getenv("ZEPLO_MOUNT");
  const char* tools = std::getenv("ZEPLO_TOOL_PATH");
  std::string point = pause ? pause : "";
  if (point.size() > 64) point.clear();
  std::string toolPath = tools ? tools : "";
  if (toolPath.size() > wire::kMaxPath) toolPath.clear();
  return {wire::Value::Text(point),
          wire::Value::Number(mount && std::strcmp(mount, "off") == 0 ? 2 : 1),
          wire::Value::Number(tools ? 1 : 0), wire::Value::Text(toolPath)};
}

// A private service stopped at a test's pause point: the test hears of it
// through ZEPLO_TEST_PAUSE_SIGNAL, as from the engine itself before.
void AnnouncePause() {
  const char* signal = std::getenv("ZEPLO_TEST_PAUSE_SIGNAL");
  if (!signal) return;
  const Fd fd(::open(signal, O_WRONLY | O_CLOEXEC));
  if (fd.valid()) [[maybe_unused]]
    ssize_t n = ::write(fd.get(), "!", 1);
}

// The call was answered; or could not be sent; or went and had no answer;
// or the service fell silent during it; or the service refused the
// connection before it read the request (`error` says why).
enum class Outcome { Done, NotSent, Lost, Silent, Refused };

// True when `message` is the service's refusal of the connection, its code
// then in `error`.
bool Refusal(const wire::Message& message, uint32_t& error) {
  if (message.header.type != wire::MessageType::Reply || message.header.op != wire::kRefusalOp ||
      message.payload.size() != 4) {
    return false;
  }
  error = base::GetLe32(reinterpret_cast<const uint8_t*>(message.payload.data()));
  return true;
}

// Sends the request and waits for its reply on `socket`.
Outcome Exchange(int socket, wire::Op op, const std::string& payload, const std::vector<int>& fds,
                 uint32_t& error, wire::Values& results) {
  if (!wire::Send(socket, wire::MessageType::Request, static_cast<uint16_t>(op), payload, fds)) {
    // A service that refused the connection may have closed it before the
    // request went: its refusal is there to read all the same.
    wire::Message refusal;
    if (wire::Receive(socket, 0, kRestOfMessageMs, refusal) == wire::ReadResult::Ok &&
        Refusal(refusal, error)) {
      return Outcome::Refused;
    }
    return Outcome::NotSent;
  }
  for (;;) {
    wire::Message message;
    // Once the request went, it may have been done: it is never sent again.
    const wire::ReadResult r = wire::Receive(socket, kReplySilenceMs, kRestOfMessageMs, message);
    if (r == wire::ReadResult::TimedOut) return Outcome::Silent;
    if (r != wire::ReadResult::Ok) return Outcome::Lost;
    if (message.header.type == wire::MessageType::Paused) {
      AnnouncePause();
      continue;
    }
    if (message.header.type == wire::MessageType::Working) continue;
    if (Refusal(message, error)) return Outcome::Refused;
    if (message.header.type != wire::MessageType::Reply ||
        message.header.op != static_cast<uint16_t>(op) ||
        !wire::DecodeReply(*wire::Spec(op), message.payload, error, results)) {
      return Outcome::Lost;
    }
    return Outcome::Done;
  }
}

// ---- A listing's answers.

// What the last listing of this thread fetched for the calls that follow
// it: each answer serves one call (the next asks the service again), for a
// moment, and only until the thread makes any other call.
struct Listing {
  Place place;
  std::chrono::steady_clock::time_point taken;
  // (operation, handle or letter) -> the operation's encoded results.
  std::map<std::pair<wire::Op, uint64_t>, std::string> answers;
};

constexpr auto kListingKept = std::chrono::seconds(1);

thread_local Listing tListing;

// The calls a listing answers, and what names the volume in each.
bool Listed(wire::Op op, const wire::Values& args, uint64_t& key) {
  switch (op) {
    case wire::Op::QueryVolumeInformation:
    case wire::Op::GetImageFilePath:
    case wire::Op::DrivesQuery:
      key = args.empty() ? 0 : args[0].number;
      return true;
    default:
      return false;
  }
}

bool ListedAnswer(wire::Op op, uint64_t key, const Place& place, wire::Values& results) {
  Listing& l = tListing;
  if (l.answers.empty()) return false;
  if (!(l.place == place) || std::chrono::steady_clock::now() - l.taken > kListingKept) {
    l.answers.clear();
    return false;
  }
  const auto it = l.answers.find({op, key});
  if (it == l.answers.end()) return false;
  const std::string encoded = std::move(it->second);
  l.answers.erase(it);
  results.clear();
  return wire::DecodeFields(wire::Spec(op)->results, encoded, results);
}

}  // namespace

void KeepListing(const std::vector<uint64_t>& handles, const std::vector<std::string>& answers) {
  Listing& l = tListing;
  l.answers.clear();
  // Three answers a volume, or none at all.
  if (answers.size() != 3 * handles.size()) return;
  l.place = Locate();
  l.taken = std::chrono::steady_clock::now();
  for (size_t i = 0; i < handles.size(); ++i) {
    l.answers[{wire::Op::QueryVolumeInformation, handles[i]}] = answers[3 * i];
    l.answers[{wire::Op::GetImageFilePath, handles[i]}] = answers[3 * i + 1];
    const std::string& drive = answers[3 * i + 2];
    if (drive.empty()) continue;
    // The drive's letter is not in its answer: the volume's record has it.
    VolumeInfo info{};
    wire::Values infoFields;
    if (!wire::DecodeFields(wire::Spec(wire::Op::QueryVolumeInformation)->results, answers[3 * i],
                            infoFields) ||
        infoFields[0].bytes.size() != sizeof info) {
      continue;
    }
    std::memcpy(static_cast<void*>(&info), infoFields[0].bytes.data(), sizeof info);
    if (info.Letter) l.answers[{wire::Op::DrivesQuery, info.Letter}] = drive;
  }
}

void SetLastError(uint32_t code) {
  tLastError = code;
}

uint32_t LastError() {
  return tLastError;
}

std::string ServiceSocket() {
  return Locate().socket;
}

bool Call(wire::Op op, wire::Values args, wire::Values* results) {
  uint64_t key = 0;
  if (!Listed(op, args, key)) {
    tListing.answers.clear();
  } else if (wire::Values listed; ListedAnswer(op, key, Locate(), listed)) {
    if (results) *results = std::move(listed);
    return true;
  }
  const wire::OpSpec* spec = wire::Spec(op);
  std::string payload;
  std::vector<int> fds;
  if (!wire::EncodeRequest(*spec, Hooks(), args, payload, fds)) {
    SetLastError(87);
    return false;
  }
  const Place place = Locate();
  wire::Values replied;
  uint32_t error = 0;
  // A kept connection may have been closed by a service that ended: the
  // request then goes once more on a new one (it could not be sent). The
  // initialisation changes nothing, so one whose connection was lost on its
  // way (a user's front killed between the request and its reply; the door
  // gives the next connection a new front) goes once more as well.
  bool initialisedAgain = false;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    uint32_t failure = 0;
    Fd socket = Connections().Take(place, reused, failure);
    if (!socket.valid()) {
      SetLastError(failure);
      return false;
    }
    replied.clear();
    const Outcome outcome = Exchange(socket.get(), op, payload, fds, error, replied);
    if (outcome == Outcome::Done) {
      Connections().Give(place, std::move(socket));
      if (error != 0) {
        SetLastError(error);
        return false;
      }
      if (results) *results = std::move(replied);
      return true;
    }
    if (outcome == Outcome::Refused) {
      SetLastError(error);
      return false;
    }
    if (outcome == Outcome::Silent) {
      // The service stopped answering: not a lock that was not free (1460).
      SetLastError(ZEPLO_ERROR_CALL_FAILED);
      return false;
    }
    if (attempt == 0 && reused && outcome == Outcome::NotSent) continue;
    if (op == wire::Op::Initialize && !initialisedAgain) {
      initialisedAgain = true;
      continue;
    }
    SetLastError(LostCallError(place, socket.get()));
    return false;
  }
}

bool Control(const std::vector<std::string>& args, bool start, uint32_t& status,
             std::string& output, std::string& errors) {
  if (start) {
    wire::Values results;
    if (!Call(wire::Op::Control, {wire::Value::List(args)}, &results)) return false;
    status = static_cast<uint32_t>(results[0].number);
    output = results[1].bytes;
    errors = results[2].bytes;
    return true;
  }
  const Place place = Locate();
  Fd socket = TryConnect(place);
  if (!socket.valid()) {
    SetLastError(ZEPLO_ERROR_SERVICE_NOT_ACTIVE);
    return false;
  }
  const wire::OpSpec* spec = wire::Spec(wire::Op::Control);
  std::string payload;
  std::vector<int> fds;
  wire::Values results;
  uint32_t error = 0;
  if (!wire::EncodeRequest(*spec, Hooks(), {wire::Value::List(args)}, payload, fds)) {
    SetLastError(87);
    return false;
  }
  const Outcome outcome = Exchange(socket.get(), wire::Op::Control, payload, fds, error, results);
  if (outcome == Outcome::Refused) {
    SetLastError(error);
    return false;
  }
  if (outcome != Outcome::Done) {
    SetLastError(LostCallError(place, socket.get()));
    return false;
  }
  if (error) {
    SetLastError(error);
    return false;
  }
  status = static_cast<uint32_t>(results[0].number);
  output = results[1].bytes;
  errors = results[2].bytes;
  return true;
}

// ---- Events.

namespace {

// The library's event thread: subscribed to the service, it calls the
// notify procedure for each event; after a restart of the service it
// subscribes again (without starting one) and hears that the volumes
// changed when it missed events.
class Events {
 public:
  void Start(ZeploNotifyProc proc, uint64_t lastSeq) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pid_ != ::getpid()) {
      // In a forked child the parent's thread does not exist.
      running_ = false;
      socket_ = -1;
      pid_ = ::getpid();
    }
    proc_ = proc;
    lastSeq_ = lastSeq;
    const Place place = Locate();
    if (running_) {
      if (!(place == place_)) {
        place_ = place;
        if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
      }
      wake_.notify_all();
      return;
    }
    place_ = place;
    // Never joined (see Stop): detached, so its end is no leak.
    std::thread thread([this] { Run(); });
    threadId_ = thread.get_id();
    thread.detach();
    running_ = true;
  }

  // At the process's end: no procedure is called from now on. The thread
  // is not waited for (the process's end takes it) unless it is calling the
  // procedure, which the program's teardown must not overtake.
  void Stop() {
    std::unique_lock<std::mutex> lock(mutex_);
    stop_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    wake_.notify_all();
    // A procedure that ends the process does not wait for itself.
    if (!running_ || pid_ != ::getpid() || threadId_ == std::this_thread::get_id()) return;
    wake_.wait_for(lock, std::chrono::seconds(10), [&] { return !inCallback_; });
  }

 private:
  void Run() {
    {
      // A program that ends at once (a command) never subscribes: the
      // events since ZeploInitialize reach a later subscription all the same.
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, kSubscribeAfter, [&] { return stop_; });
    }
    auto backoff = std::chrono::milliseconds(50);
    for (;;) {
      Place place;
      uint64_t from;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        place = place_;
        from = lastSeq_;
      }
      uint32_t failure = 0;
      Fd socket = Connect(place, false, failure);
      if (socket.valid()) {
        {
          // Known before the subscription: a process that ends meanwhile
          // need not wait for its answer.
          std::lock_guard<std::mutex> lock(mutex_);
          if (stop_) return;
          socket_ = socket.get();
        }
        if (Subscribe(socket.get(), from)) {
          backoff = std::chrono::milliseconds(50);
          Listen(socket.get(), place);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        socket_ = -1;
        if (stop_) return;
        if (!(place == place_)) continue;
      }
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait_for(lock, backoff, [&] { return stop_; });
      backoff = std::min(backoff * 2, std::chrono::milliseconds(2000));
    }
  }

  static bool Subscribe(int socket, uint64_t from) {
    const wire::OpSpec* spec = wire::Spec(wire::Op::Subscribe);
    std::string payload;
    std::vector<int> fds;
    wire::Values results;
    uint32_t error = 1;
    return wire::EncodeRequest(*spec, Hooks(), {wire::Value::Number(from)}, payload, fds) &&
           Exchange(socket, wire::Op::Subscribe, payload, fds, error, results) == Outcome::Done &&
           error == 0;
  }

  void Listen(int socket, const Place& place) {
    for (;;) {
      wire::Message message;
      if (wire::Receive(socket, -1, kRestOfMessageMs, message) != wire::ReadResult::Ok ||
          message.header.type != wire::MessageType::Event) {
        return;
      }
      wire::Values event;
      if (!wire::DecodeFields(wire::EventFields(), message.payload, event)) return;
      ZeploNotifyProc proc;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_ || !(place == place_)) return;
        lastSeq_ = event[0].number;
        proc = proc_;
        inCallback_ = proc != nullptr;
      }
      if (!proc) continue;
      proc(event[2].number, static_cast<uint32_t>(event[1].number));
      std::lock_guard<std::mutex> lock(mutex_);
      inCallback_ = false;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool running_ = false;
  std::thread::id threadId_;
  pid_t pid_ = 0;
  int socket_ = -1;
  bool stop_ = false;
  bool inCallback_ = false;
  ZeploNotifyProc proc_ = nullptr;
  Place place_;
  uint64_t lastSeq_ = 0;
};

// Never freed: its thread may still run while the process ends.
Events& TheEvents() {
  static Events* events = new Events;
  return *events;
}

struct StopEventsAtExit {
  ~StopEventsAtExit() { TheEvents().Stop(); }
} gStopEventsAtExit;

}  // namespace

void StartEvents(ZeploNotifyProc proc, uint64_t lastSeq) {
  TheEvents().Start(proc, lastSeq);
}

// ---- Handed-out blocks.

namespace {

std::mutex gBlocksMutex;
std::unordered_map<const void*, std::unique_ptr<Block>> gBlocks;
// Entry pointer -> (block, index) for the entries of live blocks.
std::unordered_map<const void*, std::pair<Block*, size_t>> gEntries;

}  // namespace

void* HandOut(std::unique_ptr<Block> block, void* key) {
  std::lock_guard<std::mutex> lock(gBlocksMutex);
  const std::vector<const void*> entries = block->Entries();
  for (size_t i = 0; i < entries.size(); ++i) gEntries[entries[i]] = {block.get(), i};
  gBlocks[key] = std::move(block);
  return key;
}

bool Release(void* key) {
  std::unique_ptr<Block> block;
  {
    std::lock_guard<std::mutex> lock(gBlocksMutex);
    auto it = gBlocks.find(key);
    if (it == gBlocks.end()) return false;
    block = std::move(it->second);
    gBlocks.erase(it);
    for (const void* entry : block->Entries()) gEntries.erase(entry);
  }
  return true;
}

std::unique_lock<std::mutex> LockHandedOut() {
  return std::unique_lock<std::mutex>(gBlocksMutex);
}

Block* FindEntry(const void* entry, size_t* index) {
  auto it = gEntries.find(entry);
  if (it == gEntries.end()) return nullptr;
  if (index) *index = it->second.second;
  return it->second.first;
}

}  // namespace engine::client
