#include "system/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "base/descriptor_passing.h"

extern char** environ;

namespace sys {
namespace {

// posix_spawn state that frees itself; the child gets default signal
// handling and an empty signal mask whatever this process has set.
class TSpawn {
 public:
  TSpawn() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~TSpawn() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  TSpawn(const TSpawn&) = delete;
  TSpawn& operator=(const TSpawn&) = delete;

  posix_spawn_file_actions_t* Actions() { return &actions_; }
  posix_spawnattr_t* Attributes() { return &attr_; }

  // Returns 0 or the error number; `search` looks a name without '/' up in
  // PATH.
  int Start(const std::string& program, const std::vector<std::string>& params, pid_t* pid,
            bool search = true) {
    std::vector<char*> argv;
    argv.reserve(params.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& p : params) argv.push_back(const_cast<char*>(p.c_str()));
    argv.push_back(nullptr);
    if (!search || program.find('/') != std::string::npos)
      return posix_spawn(pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
    return posix_spawnp(pid, program.c_str(), &actions_, &attr_, argv.data(), environ);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
};

sigset_t SignalSet(uint64_t bits) {
  sigset_t set;
  sigemptyset(&set);
  for (int number = 1; number <= 64; ++number) {
    if (bits & (uint64_t{1} << (number - 1))) sigaddset(&set, number);
  }
  return set;
}

// SpawnProgram without the launcher: posix_spawn here.
int SpawnHere(const std::vector<std::string>& argv, const TSpawnPlan& plan, pid_t& pid) {
  TSpawn spawn;
  for (int stream = 0; stream < 3; ++stream) {
    if (plan.Streams[stream] >= 0) {
      posix_spawn_file_actions_adddup2(spawn.Actions(), plan.Streams[stream], stream);
    } else {
      posix_spawn_file_actions_addopen(spawn.Actions(), stream, "/dev/null",
                                       stream == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  posix_spawn_file_actions_addclosefrom_np(spawn.Actions(), 3);
  const sigset_t blocked = SignalSet(plan.BlockedSignals);
  posix_spawnattr_setsigmask(spawn.Attributes(), &blocked);
  if (plan.NewSession) {
    posix_spawnattr_setflags(spawn.Attributes(),
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);
  }
  return spawn.Start(argv[0], {argv.begin() + 1, argv.end()}, &pid, false);
}

// The launcher. An order is one packet: its header, then (for a program)
// the argument vector's strings each ended by a zero byte, with the
// descriptors of its standard streams attached; the answer is one packet of
// the same sequence number, a process id and an error number. The answer to
// an order for a launcher carries the new launcher's socket.
enum : uint32_t { kLaunchProgram = 0, kLaunchLauncher = 1 };

struct LaunchOrder {
  uint32_t seq;
  uint32_t kind;
  uint32_t newSession;
  uint32_t reserved;
  uint64_t blockedSignals;
  int32_t streams[3];  // index into the attached descriptors; -1: /dev/null
};

struct LaunchAnswer {
  uint32_t seq;
  int32_t pid;
  int32_t error;
};

constexpr size_t kMaxOrder = 256 << 10;

// This process's launchers: the one that starts its programs, and a spare
// that takes its place at once when it ends. A launcher's end is seen on
// its process (`pidfd`), not on its socket: a launcher cloned a moment ago
// holds a copy of its maker's socket until it first runs, so the socket of
// a launcher that was killed may still stand, and an order sent on it
// would be lost. Each descriptor keeps its number for as long as this
// process runs (a new launcher's is put in its place with dup3), so that
// the watch never polls a number that meanwhile names another file; a link
// without a process (pid 0) may name any launcher's socket and pidfd.
struct LauncherLink {
  int fd = -1;
  int pidfd = -1;
  pid_t pid = 0;
};

LauncherLink gLauncher;
LauncherLink gSpare;
int gLaunchBoundMs = 0;   // a start's bound in the launcher
std::mutex gLaunchMutex;  // one order at a time; guards the links
uint32_t gLaunchSeq = 0;  // under gLaunchMutex

// In the new process, between clone and exec: system calls only.
[[noreturn]] void BecomeProgram(const LaunchOrder& order, const int* fds, size_t fdCount,
                                char* const* argv, int errorPipe) {
  if (order.newSession) ::setsid();
  for (int stream = 0; stream < 3; ++stream) {
    const int32_t at = order.streams[stream];
    int fd = at >= 0 && static_cast<size_t>(at) < fdCount ? fds[at] : -1;
    if (fd < 0) fd = ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
    if (fd < 0 || ::dup2(fd, stream) < 0) {
      const int err = errno;
      [[maybe_unused]] ssize_t n = ::write(errorPipe, &err, sizeof err);
      ::_exit(127);
    }
  }
  // Every descriptor of the launcher's but the three and the error pipe.
  ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
  ::close_range(static_cast<unsigned>(errorPipe) + 1, ~0u, 0);
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int number = 1; number < NSIG; ++number) ::sigaction(number, &standard, nullptr);
  const sigset_t blocked = SignalSet(order.blockedSignals);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  ::execve(argv[0], argv, environ);
  const int err = errno;
  [[maybe_unused]] ssize_t n = ::write(errorPipe, &err, sizeof err);
  ::_exit(127);
}

// Starts one order's program as a child of the launcher's parent (so that
// the process that asked collects it as its own) and waits, bounded, until
// it runs the program or failed to.
LaunchAnswer Launch(const LaunchOrder& order, const int* fds, size_t fdCount, char* const* argv) {
  LaunchAnswer answer{order.seq, -1, 0};
  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    answer.error = errno;
    return answer;
  }
  const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0);
  if (pid == 0) BecomeProgram(order, fds, fdCount, argv, errorPipe[1]);
  ::close(errorPipe[1]);
  if (pid < 0) {
    answer.error = errno;
    ::close(errorPipe[0]);
    return answer;
  }
  answer.pid = static_cast<int32_t>(pid);
  // The exec closes the pipe; a failure writes its error into it first.
  pollfd p{errorPipe[0], POLLIN, 0};
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gLaunchBoundMs);
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      answer.error = ETIMEDOUT;
      break;
    }
    int err = 0;
    ssize_t n;
    while ((n = ::read(errorPipe[0], &err, sizeof err)) < 0 && errno == EINTR) {
    }
    answer.error = n == static_cast<ssize_t>(sizeof err) ? err : 0;
    break;
  }
  ::close(errorPipe[0]);
  return answer;
}

void SendAnswer(int channel, const LaunchAnswer& answer, const std::vector<int>& fds) {
  iovec part{const_cast<LaunchAnswer*>(&answer), sizeof answer};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  base::AttachDescriptors(msg, control, sizeof control, fds);
  while (::sendmsg(channel, &msg, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void RunLauncher(int channel);

// A new launcher process, once `otherEnd` (its parent's end of the socket)
// is closed: it keeps only the standard streams (/dev/null where one is
// closed, so that no descriptor it is sent lands on one) and `channel` as 3.
// With `announce` it says on `channel` when it holds nothing else.
[[noreturn]] void BecomeLauncher(int channel, int otherEnd, bool announce) {
  ::close(otherEnd);
  const int moved = ::fcntl(channel, F_DUPFD_CLOEXEC, 3);
  if (moved < 3) ::_exit(1);
  ::close(channel);
  for (int stream = 0; stream < 3; ++stream) {
    if (::fcntl(stream, F_GETFD) < 0) ::open("/dev/null", stream == 0 ? O_RDONLY : O_WRONLY);
  }
  if (moved != 3 && ::dup3(moved, 3, O_CLOEXEC) != 3) ::_exit(1);
  ::close_range(4, ~0u, 0);
  // Signals meant for its parent (a terminal's, a process group's) leave
  // it: it ends when its parent does.
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  if (announce && ::send(3, "", 1, MSG_NOSIGNAL) != 1) ::_exit(1);
  RunLauncher(3);
}

// True once `fd` has something to read (or its peer's end) before
// `deadline`; a signal does not cut the wait short.
bool ReadableBefore(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

// Waits, within a start's bound, until the launcher just made on `fd`
// says it holds only its own: until then it holds a copy of its maker's
// socket, and its maker's end would not be seen when it comes.
bool AwaitLauncherReady(int fd) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(gLaunchBoundMs);
  for (;;) {
    if (!ReadableBefore(fd, deadline)) return false;
    char said = 1;
    const ssize_t n = ::recv(fd, &said, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && said == 0;
  }
}

// Starts a launcher like this one, a child of this one's parent (so that
// the programs it starts are that process's children too), and answers
// with its socket once it holds only its own. It is cloned from this
// process, which holds nothing of its parent's but its own socket: no
// descriptor the parent holds reaches it, nor is any closed on its way.
void AnswerWithLauncher(int channel, uint32_t seq) {
  LaunchAnswer answer{seq, -1, 0};
  std::vector<int> attached;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    answer.error = errno;
  } else {
    const long pid = ::syscall(SYS_clone, CLONE_PARENT | SIGCHLD, 0, 0, 0, 0);
    if (pid == 0) {
      ::close(channel);
      BecomeLauncher(pair[1], pair[0], true);
    }
    const int err = errno;
    ::close(pair[1]);
    if (pid < 0) {
      answer.error = err;
      ::close(pair[0]);
    } else if (!AwaitLauncherReady(pair[0])) {
      // Its parent collects it.
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      answer.pid = static_cast<int32_t>(pid);
      answer.error = ETIMEDOUT;
      ::close(pair[0]);
    } else {
      answer.pid = static_cast<int32_t>(pid);
      attached.push_back(pair[0]);
    }
  }
  SendAnswer(channel, answer, attached);
  for (const int fd : attached) ::close(fd);
}

// Receives one packet of a launcher's socket into `data`, and the
// descriptors that came with it (three at the most) into `fds`: recvmsg's
// result.
ssize_t ReceivePacket(int socket, void* data, size_t size, std::vector<int>& fds) {
  fds.clear();
  iovec part{data, size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t n = ::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC);
  if (n >= 0) base::TakeDescriptors(msg, fds);
  return n;
}

[[noreturn]] void RunLauncher(int channel) {
  std::vector<char> buffer(kMaxOrder + 1);
  std::vector<int> fds;
  for (;;) {
    const ssize_t n = ReceivePacket(channel, buffer.data(), buffer.size(), fds);
    if (n < 0 && errno == EINTR) continue;
    // The process it serves has ended (or closed its end): so does it.
    if (n <= 0) ::_exit(0);
    LaunchOrder order{};
    LaunchAnswer answer{0, -1, EINVAL};
    const size_t size = static_cast<size_t>(n);
    if (size >= sizeof order) std::memcpy(&order, buffer.data(), sizeof order);
    if (size >= sizeof order && order.kind == kLaunchLauncher) {
      for (const int fd : fds) ::close(fd);
      AnswerWithLauncher(channel, order.seq);
      continue;
    }
    if (size >= sizeof order && size <= kMaxOrder && buffer[size - 1] == '\0' &&
        order.kind == kLaunchProgram) {
      std::vector<char*> argv;
      for (size_t at = sizeof order; at < size; at += std::strlen(&buffer[at]) + 1) {
        argv.push_back(&buffer[at]);
      }
      argv.push_back(nullptr);
      answer = argv.size() > 1
                   ? Launch(order, fds.data(), std::min<size_t>(fds.size(), 3), argv.data())
                   : LaunchAnswer{order.seq, -1, EINVAL};
    }
    for (const int fd : fds) ::close(fd);
    SendAnswer(channel, answer, {});
  }
}

// Collects a child whenever it ends, without waiting for it here.
void CollectLater(pid_t pid) {
  try {
    std::thread([pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends.
  }
}

// Sends one order to the launcher on `fd`: 0 or the error number.
int SendOrder(int fd, const LaunchOrder& order, const std::string& strings,
              const std::vector<int>& fds) {
  iovec parts[2] = {{const_cast<LaunchOrder*>(&order), sizeof order},
                    {const_cast<char*>(strings.data()), strings.size()}};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 3)];
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = strings.empty() ? 1 : 2;
  if (!base::AttachDescriptors(msg, control, sizeof control, fds)) return E2BIG;
  ssize_t sent;
  while ((sent = ::sendmsg(fd, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent < 0 ? errno : 0;
}

// Waits for the answer to order `seq` from the launcher on `fd`: 0 with
// `answer` (and in `passed`, where given, the descriptor that came with it,
// else -1), or the error number (ECHILD: the launcher ended first). The
// launcher answers within its own bound; a little more is given for the
// way, and an answer that comes later belongs to an order given up: its
// program is collected, a launcher's socket closed (that launcher then
// ends).
int AwaitAnswer(int fd, uint32_t seq, LaunchAnswer& answer, int* passed) {
  if (passed) *passed = -1;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(gLaunchBoundMs) + std::chrono::seconds(5);
  std::vector<int> fds;
  for (;;) {
    if (!ReadableBefore(fd, deadline)) return ETIMEDOUT;
    const ssize_t n = ReceivePacket(fd, &answer, sizeof answer, fds);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof answer) || answer.seq != seq) {
      for (const int given : fds) ::close(given);
      if (n == static_cast<ssize_t>(sizeof answer) && answer.pid > 0) CollectLater(answer.pid);
      if (n == static_cast<ssize_t>(sizeof answer)) continue;
      return n == 0 || (n < 0 && errno == ECONNRESET) ? ECHILD : EIO;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (passed && i == 0) {
        *passed = fds[0];
      } else {
        ::close(fds[i]);
      }
    }
    return 0;
  }
}

// True when the link's launcher has ended (or no longer answers).
bool LauncherEnded(const LauncherLink& link) {
  if (link.pid <= 0) return true;
  pollfd p[2] = {{link.fd, 0, 0}, {link.pidfd, POLLIN, 0}};
  if (::poll(p, 2, 0) <= 0) return false;
  return (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || (p[1].revents & POLLIN) != 0;
}

// The process of a launcher that ended is collected; the link names none.
void ForgetLauncher(LauncherLink& link) {
  if (link.pid > 0) CollectLater(link.pid);
  link.pid = 0;
}

// Puts `fd` in the place of the link's descriptor `at` (or makes it the
// link's when it has none yet).
void PutInPlace(int& at, int fd) {
  if (at < 0) {
    at = fd;
  } else if (fd != at) {
    ::dup3(fd, at, O_CLOEXEC);
    ::close(fd);
  }
}

// Puts the socket `fd` of the launcher `pid` in the link's place, and a
// pidfd of its process. The launcher is this process's child, not yet
// collected, so `pid` names it and no other. Without a pidfd it is ended
// (and collected), and false is returned with errno set.
bool InstallLauncher(LauncherLink& link, int fd, pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const int err = errno;
    ::close(fd);
    ::kill(pid, SIGKILL);
    CollectLater(pid);
    errno = err;
    return false;
  }
  PutInPlace(link.fd, fd);
  PutInPlace(link.pidfd, pidfd);
  link.pid = pid;
  return true;
}

// A launcher forked from this process: its first one, before it holds
// anything of another's, and the last resort when both launchers ended at
// once. Then the child closes what this process held (a file of a FUSE
// mount whose daemon stopped holds it up, within the bound of its first
// order).
bool ForkLauncher(int& fd, pid_t& pid) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  pid = ::fork();
  if (pid == 0) BecomeLauncher(pair[1], pair[0], false);
  const int err = errno;
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    errno = err;
    return false;
  }
  fd = pair[0];
  return true;
}

// Asks the launcher on `via` for a new launcher: its socket and process.
bool LauncherMadeBy(const LauncherLink& via, int& fd, pid_t& pid) {
  LaunchOrder order{};
  order.kind = kLaunchLauncher;
  order.seq = ++gLaunchSeq;
  for (int32_t& stream : order.streams) stream = -1;
  if (SendOrder(via.fd, order, {}, {}) != 0) return false;
  LaunchAnswer answer{};
  int passed = -1;
  if (AwaitAnswer(via.fd, order.seq, answer, &passed) != 0) return false;
  if (answer.error != 0 || answer.pid <= 0 || passed < 0) {
    if (passed >= 0) ::close(passed);
    if (answer.pid > 0) CollectLater(answer.pid);
    return false;
  }
  fd = passed;
  pid = answer.pid;
  return true;
}

// Under gLaunchMutex: a launcher that ended is replaced by its spare at
// once, and the spare by a launcher that the running one starts; with
// neither left a launcher is forked here. True when both run.
bool KeepLaunchers() {
  int fd = -1;
  pid_t pid = 0;
  if (LauncherEnded(gLauncher)) {
    ForgetLauncher(gLauncher);
    if (!LauncherEnded(gSpare)) {
      ::dup3(gSpare.fd, gLauncher.fd, O_CLOEXEC);
      ::dup3(gSpare.pidfd, gLauncher.pidfd, O_CLOEXEC);
      gLauncher.pid = gSpare.pid;
      gSpare.pid = 0;
    } else {
      ForgetLauncher(gSpare);
      if (!ForkLauncher(fd, pid) || !InstallLauncher(gLauncher, fd, pid)) return false;
    }
  }
  if (LauncherEnded(gSpare)) {
    ForgetLauncher(gSpare);
    if (!LauncherMadeBy(gLauncher, fd, pid) || !InstallLauncher(gSpare, fd, pid)) return false;
  }
  return true;
}

// Replaces a launcher as soon as it ends; one that could not be replaced
// is tried again every second.
[[noreturn]] void WatchLaunchers() {
  bool both = true;
  for (;;) {
    // After a failure the links may name launchers that ended, whose
    // descriptors are ready at once: the wait is then the second alone.
    pollfd p[4] = {{gLauncher.fd, 0, 0},
                   {gLauncher.pidfd, POLLIN, 0},
                   {gSpare.fd, 0, 0},
                   {gSpare.pidfd, POLLIN, 0}};
    ::poll(both ? p : nullptr, both ? 4 : 0, both ? -1 : 1000);
    std::lock_guard<std::mutex> lock(gLaunchMutex);
    both = KeepLaunchers();
  }
}

int SpawnThroughLauncher(const std::vector<std::string>& argv, const TSpawnPlan& plan, pid_t& pid) {
  LaunchOrder order{};
  order.kind = kLaunchProgram;
  order.newSession = plan.NewSession;
  order.blockedSignals = plan.BlockedSignals;
  std::vector<int> fds;
  for (int stream = 0; stream < 3; ++stream) {
    order.streams[stream] = -1;
    if (plan.Streams[stream] < 0) continue;
    size_t at = 0;
    while (at < fds.size() && fds[at] != plan.Streams[stream]) ++at;
    if (at == fds.size()) fds.push_back(plan.Streams[stream]);
    order.streams[stream] = static_cast<int32_t>(at);
  }
  std::string strings;
  for (const std::string& arg : argv) {
    if (arg.find('\0') != std::string::npos) return EINVAL;
    strings += arg;
    strings += '\0';
  }
  if (sizeof order + strings.size() > kMaxOrder) return E2BIG;

  std::lock_guard<std::mutex> lock(gLaunchMutex);
  KeepLaunchers();
  order.seq = ++gLaunchSeq;
  int error = SendOrder(gLauncher.fd, order, strings, fds);
  if (error == EPIPE || error == ECONNRESET || error == ENOTCONN) {
    // It ended before it took the order: its replacement takes it.
    KeepLaunchers();
    error = SendOrder(gLauncher.fd, order, strings, fds);
  }
  if (error != 0) return error;
  LaunchAnswer answer{};
  error = AwaitAnswer(gLauncher.fd, order.seq, answer, nullptr);
  // It ended with the order (whose program may have started): the order
  // fails, and the next one finds its replacement.
  if (error == ECHILD) KeepLaunchers();
  if (error != 0) return error;
  if (answer.error != 0) {
    // A program that failed to start, or was ended for not starting, is
    // still ours to collect.
    if (answer.pid > 0) CollectLater(answer.pid);
    return answer.error;
  }
  pid = answer.pid;
  return 0;
}

int WaitForExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

bool IsUrl(const std::string& text) {
  // A scheme of at least two characters, so that "C:" stays a path.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!base::IsAsciiAlpha(text[0])) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!base::IsAsciiAlphaNumeric(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

int RunProcess(const std::string& program, const std::vector<std::string>& params,
               std::string* output) {
  TSpawn spawn;
  int pipeFds[2] = {-1, -1};
  if (output) {
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(spawn.Actions(), pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(spawn.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = 0;
  int error = spawn.Start(program, params, &pid);
  if (output) {
    close(pipeFds[1]);
    if (error == 0) {
      char buffer[4096];
      for (;;) {
        ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output->append(buffer, static_cast<size_t>(n));
      }
    }
    close(pipeFds[0]);
  }
  if (error != 0) {
    errno = error;
    return -1;
  }
  return WaitForExit(pid);
}

int RunProcessQuietly(const std::string& program, const std::vector<std::string>& params) {
  TSpawn spawn;
  posix_spawn_file_actions_addopen(spawn.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(spawn.Actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(spawn.Actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (int error = spawn.Start(program, params, &pid); error != 0) {
    errno = error;
    return -1;
  }
  return WaitForExit(pid);
}

int SpawnProgram(const std::vector<std::string>& argv, const TSpawnPlan& plan, pid_t& pid) {
  if (argv.empty()) return EINVAL;
  return gLauncher.fd >= 0 ? SpawnThroughLauncher(argv, plan, pid) : SpawnHere(argv, plan, pid);
}

bool StartLauncher(int spawnSeconds) {
  if (gLauncher.fd >= 0) return true;
  gLaunchBoundMs = spawnSeconds * 1000;
  int fd = -1;
  pid_t pid = 0;
  if (!ForkLauncher(fd, pid)) return false;
  LauncherLink first;
  if (!InstallLauncher(first, fd, pid)) return false;
  // The spare's descriptors take numbers of their own now; they name the
  // launcher's until a spare runs.
  const int spare = ::fcntl(first.fd, F_DUPFD_CLOEXEC, 0);
  const int sparePidfd = spare < 0 ? -1 : ::fcntl(first.pidfd, F_DUPFD_CLOEXEC, 0);
  if (sparePidfd < 0) {
    const int err = errno;
    if (spare >= 0) ::close(spare);
    ::close(first.fd);
    ::close(first.pidfd);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    errno = err;
    return false;
  }
  gLauncher = first;
  gSpare = {spare, sparePidfd, 0};
  {
    std::lock_guard<std::mutex> lock(gLaunchMutex);
    KeepLaunchers();
  }
  // The watch takes none of this process's signals, whatever it blocks
  // later.
  sigset_t all, was;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &was);
  try {
    std::thread(WatchLaunchers).detach();
  } catch (const std::system_error&) {
    // Without the watch a launcher that ended is replaced at the next start
    // of a program.
  }
  ::pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return true;
}

TToolResult RunTool(const std::vector<std::string>& argv, bool captureOutput) {
  TToolResult result;
  if (argv.empty()) return result;
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  // A tool that leaves a daemon behind must not keep our pipe open.
  TSpawnPlan plan;
  if (captureOutput) plan.Streams[1] = plan.Streams[2] = pipeFds[1];
  pid_t pid = 0;
  const int error = SpawnProgram(argv, plan, pid);
  close(pipeFds[1]);
  if (error == 0) {
    result.Started = true;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (result.Output.size() < 65536) result.Output.append(buffer, static_cast<size_t>(n));
    }
  }
  close(pipeFds[0]);
  if (error != 0) {
    result.StartError = error;
    result.Output = error == ETIMEDOUT ? "(not started within its bound)"
                                       : std::string("(not started: ") + std::strerror(error) + ")";
    return result;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool StartProcess(const std::string& program, const std::vector<std::string>& params) {
  TSpawn spawn;
  posix_spawn_file_actions_addopen(spawn.Actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  if (int error = spawn.Start(program, params, &pid); error != 0) {
    errno = error;
    return false;
  }
  try {
    std::thread([pid] { WaitForExit(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child is left for init to collect when we end.
  }
  return true;
}

bool OpenWithDesktop(const std::string& target) {
  if (target.empty()) return false;
  return StartProcess("xdg-open", {IsUrl(target) ? target : AbsolutePath(target)});
}

bool ShowItemInFileManager(const std::string& path) {
  if (path.empty()) return false;
  std::string absolute = AbsolutePath(path);
  std::string uri = FileUri(absolute);
  // The URI is percent-encoded, so it cannot break out of the quoted literal.
  // Nothing is read from the programs: a bus daemon they might start could
  // hold a pipe open for as long as it runs.
  int status = RunProcessQuietly(
      "gdbus", {"call", "--session", "--timeout", "10", "--dest", "org.freedesktop.FileManager1",
                "--object-path", "/org/freedesktop/FileManager1", "--method",
                "org.freedesktop.FileManager1.ShowItems", "['" + uri + "']", "''"});
  if (status == -1) {
    status = RunProcessQuietly(
        "dbus-send", {"--session", "--print-reply", "--reply-timeout=10000",
                      "--dest=org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                      "org.freedesktop.FileManager1.ShowItems", "array:string:" + uri, "string:"});
  }
  if (status == 0) return true;
  std::string folder = absolute.substr(0, absolute.find_last_of('/'));
  return OpenWithDesktop(folder.empty() ? "/" : folder);
}

bool PlaySoundAsync(const std::string& path) {
  if (path.empty()) return false;
  std::string absolute = AbsolutePath(path);
  if (access(absolute.c_str(), R_OK) != 0) return false;
  if (StartProcess("paplay", {absolute})) return true;
  if (StartProcess("pw-play", {absolute})) return true;
  return StartProcess("aplay", {"-q", absolute});
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(4096, '\0');
  if (!getcwd(cwd.data(), cwd.size())) return "./" + path;
  cwd.resize(cwd.find('\0'));
  if (cwd.empty() || cwd.back() != '/') cwd += '/';
  return cwd + path;
}

std::string FileUri(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (unsigned char c : path) {
    bool keep =
        base::IsAsciiAlphaNumeric(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> args;
  size_t i = 0, n = commandLine.size();
  while (i < n && IsBlank(commandLine[i])) ++i;
  if (i == n) return args;

  // The program name: quotes group, backslashes are plain characters.
  std::string name;
  bool quoted = false;
  for (; i < n; ++i) {
    char c = commandLine[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && IsBlank(c)) {
      break;
    } else {
      name += c;
    }
  }
  args.push_back(std::move(name));

  for (;;) {
    while (i < n && IsBlank(commandLine[i])) ++i;
    if (i == n) break;
    std::string arg;
    quoted = false;
    size_t backslashes = 0;
    for (; i < n; ++i) {
      char c = commandLine[i];
      if (c == '\\') {
        ++backslashes;
        continue;
      }
      if (c == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          arg += '"';  // "" inside quotes is one literal quote
          ++i;
        } else {
          quoted = !quoted;
        }
        backslashes = 0;
        continue;
      }
      arg.append(backslashes, '\\');
      backslashes = 0;
      if (!quoted && IsBlank(c)) break;
      arg += c;
    }
    arg.append(backslashes, '\\');
    args.push_back(std::move(arg));
  }
  return args;
}

std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string line;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (k > 0) line += ' ';
    if (k == 0) {
      line += '"' + arg + '"';
      continue;
    }
    bool needsQuotes = arg.empty() || arg.find_first_of(" \t\n\r\"") != std::string::npos;
    if (!needsQuotes) {
      line += arg;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : arg) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        line.append(backslashes * 2 + 1, '\\');
        line += '"';
        backslashes = 0;
      } else {
        line.append(backslashes, '\\');
        line += c;
        backslashes = 0;
      }
    }
    line.append(backslashes * 2, '\\');
    line += '"';
  }
  return line;
}

}  // namespace sys
