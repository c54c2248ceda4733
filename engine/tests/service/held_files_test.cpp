// Things a user hands the service whose release never ends while the user
// likes: a loopback TCP socket that lingers with unsent data its peer never
// reads, a file of the user's own FUSE mount with the writeback cache,
// dirty pages and its daemon stopped, and either of them inside a socket
// pair that is itself handed over, each with the user's own copy closed.
// The kernel releases such a file in whichever thread drops its last
// reference; no thread of the service (nor of the door that holds its
// public socket) may ever be that one. Each is sent on each way a message
// may carry it, and root's calls answer within 2 s throughout; then the
// service stops, or saves its disks at a shutdown, within its bounds while
// the user still holds. Run with the kernel's refusal of descriptors
// (SO_PASSRIGHTS) used and turned off. These need root; they skip without.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/byte_order.h"
#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"
#include "tests/support/child_processes.h"
#include "tests/support/test_env.h"

namespace {

using namespace zeplotest;
namespace wire = engine::wire;

enum class What { LingeringSocket, DirtyFuseFile, SocketInAPair, FuseFileInAPair };
enum class How {
  BehindAHeaderOnlyRequest,
  InAKindThatTakesOne,
  AfterAMalformedHeader,
  OnARefusedConnection,
  UnreadWhenTheConnectionEnds,
};

constexpr What kWhats[] = {What::LingeringSocket, What::DirtyFuseFile, What::SocketInAPair,
                           What::FuseFileInAPair};
// The refused connections come last: the user's connections are filled
// first.
constexpr How kHows[] = {How::BehindAHeaderOnlyRequest, How::InAKindThatTakesOne,
                         How::AfterAMalformedHeader, How::UnreadWhenTheConnectionEnds,
                         How::OnARefusedConnection};

const char* Name(What what) {
  switch (what) {
    case What::LingeringSocket:
      return "a lingering TCP socket";
    case What::DirtyFuseFile:
      return "a FUSE file with dirty pages";
    case What::SocketInAPair:
      return "a lingering TCP socket inside a socket pair";
    case What::FuseFileInAPair:
      return "a FUSE file with dirty pages inside a socket pair";
  }
  return "";
}

const char* Name(How how) {
  switch (how) {
    case How::BehindAHeaderOnlyRequest:
      return "behind a header-only request";
    case How::InAKindThatTakesOne:
      return "with a request that takes a descriptor";
    case How::AfterAMalformedHeader:
      return "with a malformed header";
    case How::OnARefusedConnection:
      return "on a connection refused for too many connections";
    case How::UnreadWhenTheConnectionEnds:
      return "left unread when its connection ends";
  }
  return "";
}

std::string Header(wire::Op op, uint32_t length = 0) {
  uint8_t header[wire::kHeaderSize];
  wire::PutHeader(header, {wire::MessageType::Request, static_cast<uint16_t>(op), length});
  return std::string(reinterpret_cast<const char*>(header), sizeof header);
}

std::string Request(wire::Op op, const wire::Values& args) {
  std::string payload;
  std::vector<int> fds;
  wire::EncodeRequest(*wire::Spec(op),
                      {wire::Value::Text(""), wire::Value::Number(0), wire::Value::Number(0),
                       wire::Value::Text("")},
                      args, payload, fds);
  return Header(op, static_cast<uint32_t>(payload.size())) + payload;
}

// True when `reply` refuses its connection as one too many of its user's.
bool RefusedAsTooMany(const wire::Message& reply) {
  return reply.header.op == wire::kRefusalOp && reply.payload.size() == 4 &&
         base::GetLe32(reinterpret_cast<const uint8_t*>(reply.payload.data())) ==
             ZEPLO_ERROR_CONNECTION_COUNT_LIMIT;
}

bool SendWith(int socket, const std::string& bytes, int fd) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (fd >= 0 && !base::AttachDescriptors(msg, control, sizeof control, {fd})) return false;
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Closes `fds` on a thread of its own: a close that is the last reference
// waits as long as the file's release does.
void CloseAside(std::vector<int> fds) {
  std::thread([fds] {
    for (const int fd : fds) ::close(fd);
  }).detach();
}

// The user who attacks in these tests: an id that no account has and no
// other test acts as, so that what an attack costs its user in the
// kernel's own per-user counts (descriptors in flight, processes) and what
// the door does to that user's own FUSE connections fall on no other test
// running at once.
constexpr uid_t kAttacker = 64990;

// How long another user's call or root's may take while a user attacks:
// 2 s; in a build with a sanitizer, whose code runs several times slower
// on every side (the programs, the service, its door and the attack), three
// times that.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HELD_FILES_SANITIZED
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(HELD_FILES_SANITIZED)
constexpr int kAnswerWithinMs = 6000;
#else
constexpr int kAnswerWithinMs = 2000;
#endif

// `voladm` with `args` as the attacking user (its own groups none).
Outcome AsAttacker(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(kAttacker),
                                   "--regid=" + std::to_string(kAttacker), "--clear-groups",
                                   ZEPLO_VOLADM};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunCollecting(argv);
}

// Empty when it cannot be read: a thread's /proc entry may go between its
// listing and its read, which then fails (ESRCH), and a stream would throw.
std::string ReadWhole(const std::string& path) {
  std::string text;
  const engine::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

// A count in a holder's command: two bytes.
std::string Count(int count) {
  return {static_cast<char>(count >> 8), static_cast<char>(count & 0xff)};
}
int CountAt(const char* bytes) {
  return (static_cast<uint8_t>(bytes[0]) << 8) | static_cast<uint8_t>(bytes[1]);
}

// What the holder is started with: the service's socket, the FUSE file
// and the port of the lingering sockets' peer; its control socket is its
// descriptor 3.
constexpr char kHolderSocket[] = "ZEPLO_TEST_HOLDER_SOCKET";
constexpr char kHolderFuseFile[] = "ZEPLO_TEST_HOLDER_FUSE_FILE";
constexpr char kHolderPort[] = "ZEPLO_TEST_HOLDER_PORT";

// A process of the attacking user that makes and sends what the test asks, one
// case at a time, and holds on to everything until it is killed. It is
// this program started anew (HolderProgram): the test has threads of its
// own by then (a FUSE daemon's, a stopper's), and a child of fork may call
// nothing but the kernel until it execs (a lock another thread held at the
// fork, the sanitizer's allocator's say, stays taken in it for ever).
class Holder {
 public:
  Holder(const std::string& socket, const std::string& fuseFile, uint16_t tcpPort) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return;
    self[length] = '\0';
    const std::vector<std::string> command = {self};
    const std::vector<char*> argv = testsupport::ExecArgs(command);
    const testsupport::ExecEnv env({std::string(kHolderSocket) + "=" + socket,
                                    std::string(kHolderFuseFile) + "=" + fuseFile,
                                    std::string(kHolderPort) + "=" + std::to_string(tcpPort)});
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // It holds nothing of the test's (a device of a FUSE mount, say).
      // (A dup2 onto itself would leave it closed on exec.)
      if (pair[1] == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(pair[1], 3) != 3) ::_exit(1);
      ::close_range(4, ~0u, 0);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kAttacker, kAttacker, kAttacker) != 0 ||
          ::setresuid(kAttacker, kAttacker, kAttacker) != 0) {
        ::_exit(1);
      }
      ::execve(argv[0], argv.data(), env.get());
      ::_exit(127);
    }
    ::close(pair[1]);
    control_ = engine::Fd(pair[0]);
  }

  ~Holder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  // Opens the FUSE files of every case, and dirties the file's pages; its
  // daemon still answers. '0' when done.
  char Prepare() { return Ask("P"); }
  // Holds connections of its own until the service refuses one.
  char FillConnections() { return Ask("H"); }
  // Makes `count` connections that each make a call at once; '0' when at
  // least `refused` of them are refused as too many within 10 s.
  char Crowd(int count, int refused) {
    return Ask(std::string("C") + static_cast<char>(count) + static_cast<char>(refused));
  }
  char Send(What what, How how) {
    return Ask(std::string("S") + static_cast<char>('0' + static_cast<int>(what)) +
               static_cast<char>('0' + static_cast<int>(how)));
  }
  // Makes `count` socket pairs whose one end holds a descriptor of the
  // FUSE file alone, the holder's own closed while its daemon answers
  // (before Prepare), for SendLaden.
  char OpenFuse(int count) { return Ask(std::string("O") + Count(count)); }
  // Makes `count` connections, each with one request header and beside it
  // a lingering TCP socket (or an end of a pair OpenFuse made), and closes
  // its own copies of both. Returns how many went (a connection
  // the door refused at once, before its client sent anything, took none),
  // or a letter.
  char SendLaden(What what, int count) {
    return Ask(std::string("L") + static_cast<char>('0' + static_cast<int>(what)) + Count(count));
  }
  // Connects and closes `thousands` thousand times.
  char Flood(int thousands) { return Ask(std::string("F") + Count(thousands)); }
  // For `seconds`, every `everyMs`: one connection that carries `laden` as
  // SendLaden does (while it has one to send; none when `laden` is empty),
  // and `plain` more that each send one byte and close. '0' when done.
  char Attack(std::optional<What> laden, int seconds, int everyMs, int plain) {
    return Ask(std::string("A") +
                   (laden ? static_cast<char>('0' + static_cast<int>(*laden)) : 'n') +
                   Count(seconds) + static_cast<char>(everyMs) + static_cast<char>(plain),
               (seconds + 60) * 1000);
  }
  // Ends the process now (a thread may be waiting for its answer).
  void End() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
  }

 private:
  char Ask(const std::string& command, int boundMs = 60000) {
    if (::send(control_.get(), command.data(), command.size(), MSG_NOSIGNAL) < 0) return 'c';
    pollfd p{control_.get(), POLLIN, 0};
    char answer = 't';
    if (::poll(&p, 1, boundMs) == 1 && ::recv(control_.get(), &answer, 1, 0) != 1) answer = 'c';
    if (answer == 't') TellWhereItWaits();
    return answer;
  }

  // A holder that does not answer: where it waits, told (its other
  // threads, each closing what it sent, counted by where they wait).
  void TellWhereItWaits() const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task/";
    const std::string main = tasks + std::to_string(pid_);
    std::fprintf(stderr, "the holder waits in %s:\n%s", ReadWhole(main + "/wchan").c_str(),
                 ReadWhole(main + "/stack").c_str());
    std::map<std::string, int> others;
    DIR* dir = ::opendir(tasks.c_str());
    while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
      if (e->d_name[0] != '.' && std::atoi(e->d_name) != pid_) {
        ++others[ReadWhole(tasks + e->d_name + "/wchan")];
      }
    }
    if (dir) ::closedir(dir);
    for (const auto& [where, count] : others) {
      std::fprintf(stderr, "%d other threads of the holder wait in %s\n", count, where.c_str());
    }
  }

  pid_t pid_ = -1;
  engine::Fd control_;
};

// The holder's side (Holder), in its own process.
class HolderProgram {
 public:
  HolderProgram(const std::string& socket, const std::string& fuseFile, uint16_t tcpPort)
      : socket_(socket), fuseFile_(fuseFile), tcpPort_(tcpPort) {}

  void Serve(int control) {
    char command[8];
    for (;;) {
      const ssize_t n = ::recv(control, command, sizeof command, 0);
      if (n <= 0) return;
      char answer = '0';
      if (command[0] == 'P') {
        answer = PrepareFuse();
      } else if (command[0] == 'H') {
        answer = Fill();
      } else if (command[0] == 'C' && n == 3) {
        answer = CrowdIn(command[1], command[2]);
      } else if (command[0] == 'S' && n == 3) {
        answer = SendCase(static_cast<What>(command[1] - '0'), static_cast<How>(command[2] - '0'));
      } else if (command[0] == 'O' && n == 3) {
        answer = OpenMoreFuse(CountAt(command + 1));
      } else if (command[0] == 'L' && n == 4) {
        answer = SendLadenIn(static_cast<What>(command[1] - '0'), CountAt(command + 2));
      } else if (command[0] == 'F' && n == 3) {
        answer = FloodIn(CountAt(command + 1));
      } else if (command[0] == 'A' && n == 6) {
        answer = AttackIn(command[1], CountAt(command + 2), command[4], command[5]);
      }
      ::send(control, &answer, 1, MSG_NOSIGNAL);
    }
  }

 private:
  char PrepareFuse() {
    writer_ = ::open(fuseFile_.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) return 'o';
    for (const How how : kHows) {
      const int plain = ::open(fuseFile_.c_str(), O_RDWR | O_CLOEXEC);
      const int nested = ::open(fuseFile_.c_str(), O_RDWR | O_CLOEXEC);
      int pair[2];
      if (plain < 0 || nested < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)) {
        return 'o';
      }
      if (!SendWith(pair[0], "f", nested)) return 'o';
      // Closed while the daemon answers: what it flushes is written. The
      // pair's other end holds the file alone now.
      ::close(nested);
      ::close(pair[0]);
      plain_[static_cast<int>(how)] = plain;
      pairs_[static_cast<int>(how)] = pair[1];
    }
    // Pages the daemon is never asked to take before it stops: every
    // release of the file waits for them.
    const std::string page(4096, 'd');
    if (::pwrite(writer_, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size())) {
      return 'w';
    }
    return '0';
  }

  // A TCP connection to the test's listener, which never takes it: its
  // buffers full, and lingering on its close for as long as it may.
  int LingeringSocket() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(tcpPort_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 100000; ++i) {
      if (::send(s, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    }
    const linger forever{1, INT_MAX};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &forever, sizeof forever);
    return s;
  }

  int Connect() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof address.sun_path - 1);
    const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval bound{10, 0};
    ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    if (::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(c);
      return -1;
    }
    return c;
  }

  // Connections that each made a call, kept open, until one is refused.
  char Fill() {
    for (int i = 0; i < 80; ++i) {
      const int c = Connect();
      if (c < 0) return 'c';
      // The front refuses a connection at once, without reading from it:
      // the refusal, and the connection's end, may come before the call
      // went. The refusal is read all the same.
      const bool sent = SendWith(c, Request(wire::Op::GetVolumes, {}), -1);
      wire::Message reply;
      if (wire::Receive(c, 30000, 10000, reply) != wire::ReadResult::Ok) return 'a';
      if (reply.header.op == wire::kRefusalOp) {
        ::close(c);
        return '0';
      }
      if (!sent) return 's';
      held_.push_back(c);
    }
    return 'n';
  }

  char CrowdIn(int count, int refused) {
    std::vector<int> connections;
    const std::string call = Request(wire::Op::GetVolumes, {});
    for (int i = 0; i < count; ++i) {
      const int c = Connect();
      if (c < 0) return 'c';
      [[maybe_unused]] ssize_t n = ::send(c, call.data(), call.size(), MSG_NOSIGNAL);
      connections.push_back(c);
    }
    // Those the front does not take now are answered as they come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<pollfd> waiting;
    for (const int c : connections) waiting.push_back({c, POLLIN, 0});
    int seen = 0;
    while (seen < refused) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 ||
          ::poll(waiting.data(), waiting.size(), static_cast<int>(left.count())) <= 0) {
        break;
      }
      for (pollfd& p : waiting) {
        if (!p.revents) continue;
        wire::Message reply;
        if (wire::Receive(p.fd, 0, 1000, reply) == wire::ReadResult::Ok &&
            RefusedAsTooMany(reply)) {
          ++seen;
        }
        p.fd = -1;
      }
    }
    held_.insert(held_.end(), connections.begin(), connections.end());
    return seen >= refused ? '0' : 'f';
  }

  char OpenMoreFuse(int count) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    for (int i = 0; i < count; ++i) {
      const int fd = ::open(fuseFile_.c_str(), O_RDWR | O_CLOEXEC);
      int pair[2];
      if (fd < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0 ||
          !SendWith(pair[0], "f", fd)) {
        return 'o';
      }
      ::close(fd);
      ::close(pair[0]);
      more_.push_back(pair[1]);
    }
    return '0';
  }

  char SendLadenIn(What what, int count) {
    int sent = 0;
    for (int i = 0; i < count; ++i) {
      int thing = -1;
      if (what == What::DirtyFuseFile) {
        if (more_.empty()) return 'o';
        thing = more_.back();
        more_.pop_back();
      } else {
        thing = LingeringSocket();
        if (thing < 0) return 'l';
      }
      const int c = Connect();
      if (c < 0) return 'c';
      if (SendWith(c, Header(wire::Op::GetVolumes), thing)) ++sent;
      CloseAside({thing, c});
    }
    return static_cast<char>(sent);
  }

  char FloodIn(int thousands) {
    int made = 0;
    for (int i = 0; i < thousands * 1000; ++i) {
      const int c = Connect();
      if (c >= 0) {
        ++made;
        ::close(c);
      }
    }
    // A connect refused now and then (a full backlog past its bound) is
    // no failure of the door's.
    return made >= thousands * 900 ? '0' : 'c';
  }

  char AttackIn(char laden, int seconds, int everyMs, int plain) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (auto next = std::chrono::steady_clock::now(); next < end;
         next += std::chrono::milliseconds(everyMs)) {
      const bool fuse = laden - '0' == static_cast<int>(What::DirtyFuseFile);
      if (laden != 'n' && (!fuse || !more_.empty())) {
        const char sent = SendLadenIn(static_cast<What>(laden - '0'), 1);
        if (sent > 1) return sent;
      }
      for (int i = 0; i < plain; ++i) {
        const int c = Connect();
        if (c < 0) continue;
        [[maybe_unused]] ssize_t n = ::send(c, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        ::close(c);
      }
      std::this_thread::sleep_until(next);
    }
    return '0';
  }

  char SendCase(What what, How how) {
    int thing = -1;
    std::vector<int> closeAfter;
    if (what == What::LingeringSocket || what == What::SocketInAPair) {
      const int tcp = LingeringSocket();
      if (tcp < 0) return 'l';
      thing = tcp;
      if (what == What::SocketInAPair) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 'p';
        if (!SendWith(pair[0], "t", tcp)) return 'p';
        closeAfter = {tcp, pair[0]};
        thing = pair[1];
      }
    } else {
      thing = what == What::DirtyFuseFile ? plain_[static_cast<int>(how)]
                                          : pairs_[static_cast<int>(how)];
    }
    closeAfter.push_back(thing);
    const int c = Connect();
    if (c < 0) return 'c';
    bool sent = false;
    switch (how) {
      case How::BehindAHeaderOnlyRequest:
        sent = SendWith(c, Header(wire::Op::GetVolumes), -1) &&
               SendWith(c, Header(wire::Op::GetVolumes), thing);
        break;
      case How::InAKindThatTakesOne:
        sent = SendWith(c, Header(wire::Op::ProbeImage), thing);
        break;
      case How::AfterAMalformedHeader:
        sent = SendWith(c, "not a header....", thing);
        break;
      case How::OnARefusedConnection:
        sent = SendWith(c, Header(wire::Op::GetVolumes), thing);
        break;
      case How::UnreadWhenTheConnectionEnds:
        sent = SendWith(c, Request(wire::Op::Subscribe, {wire::Value::Number(0)}), -1) &&
               SendWith(c, Header(wire::Op::GetVolumes), thing);
        break;
    }
    CloseAside(closeAfter);
    // A refused connection may end before all of it went.
    if (!sent && how != How::OnARefusedConnection) return 's';
    char answer = '0';
    if (how == How::OnARefusedConnection) {
      // Told why, in the refusal's own words.
      wire::Message refusal;
      if (wire::Receive(c, 10000, 10000, refusal) != wire::ReadResult::Ok ||
          !RefusedAsTooMany(refusal)) {
        answer = 'r';
      }
    } else {
      // Answered or ended, unless what it sent keeps the user's own front
      // busy releasing it: a moment is all it is given.
      pollfd p{c, POLLIN, 0};
      ::poll(&p, 1, 1000);
    }
    CloseAside({c});
    return answer;
  }

  std::string socket_;
  std::string fuseFile_;
  uint16_t tcpPort_;
  int writer_ = -1;
  int plain_[5] = {-1, -1, -1, -1, -1};
  int pairs_[5] = {-1, -1, -1, -1, -1};
  std::vector<int> more_;  // ends of pairs that hold the FUSE file alone
  std::vector<int> held_;
};

// This program started as a holder serves its test, and never returns.
const bool kRunsAsHolder = [] {
  if (const char* socket = std::getenv(kHolderSocket)) {
    const char* port = std::getenv(kHolderPort);
    const char* fuseFile = std::getenv(kHolderFuseFile);
    HolderProgram(socket, fuseFile ? fuseFile : "",
                  static_cast<uint16_t>(port ? std::atoi(port) : 0))
        .Serve(3);
    ::_exit(0);
  }
  return false;
}();


// The threads of `pid` that wait in a file's release: a TCP socket's
// linger, a FUSE file's writeback or request, or any wait the kernel does
// not let a signal cut (D).
std::string WaitingThreads(pid_t pid) {
  std::string found;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(tasks.c_str());
  if (!dir) return found;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    const std::string stat = ReadWhole(task + "/stat");
    const size_t paren = stat.rfind(')');
    const char state =
        paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
    const std::string wchan = ReadWhole(task + "/wchan");
    // Where the wait channel names only the generic wait (wait_woken), the
    // kernel's stack of the thread names the release.
    const std::string where = wchan + ReadWhole(task + "/stack");
    const bool inRelease = where.find("sk_stream_wait_close") != std::string::npos ||
                           where.find("fuse") != std::string::npos ||
                           where.find("writeback") != std::string::npos;
    if (state == 'D' || inRelease) {
      found += std::string(" ") + e->d_name + " (" + state + " " + wchan + ")";
    }
  }
  ::closedir(dir);
  return found;
}

// Expects that no thread of `pid` waits in a user's file. A thread may
// meet a wait of its own (its log's or state's write under a loaded disk)
// in one look, so it is looked at again for a while: a wait in what a user
// holds lasts as long as the user holds it, which here outlasts the looks.
void ExpectNoThreadWaits(pid_t pid, const char* who) {
  std::string waiting;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string seen;
  while (!(waiting = WaitingThreads(pid)).empty() && std::chrono::steady_clock::now() < until) {
    if (seen.find(waiting) == std::string::npos) seen += waiting + ";";
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(waiting, "") << "threads of the " << who << " (process " << pid
                         << ") wait in a user's file for 10 s; seen:" << seen;
}

// The peer of the lingering sockets, on the loopback at `port`: it takes
// none of their connections.
engine::Fd LingeringSocketsPeer(uint16_t& port) {
  engine::Fd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 4096;
  ::setsockopt(tcp.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(tcp.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(tcp.get(), 1024) != 0 ||
      ::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return engine::Fd();
  }
  port = ntohs(address.sin_port);
  return tcp;
}

// A FUSE mount of the attacker's in `folder` (made here) with the kernel's
// writeback cache, and a holder of the attacker's that opened `files` of its
// files (and dirtied a page of them) while its daemon still answered; the
// daemon then stops, so that every release of them waits. The holder ends
// after the mount's connection is aborted, which releases what waits.
class AttackersStoppedFuse {
 public:
  ~AttackersStoppedFuse() {
    fuse_.reset();
    holder_.reset();
  }

  // Leaves it unmounted (for a skip) where FUSE cannot be mounted.
  void Start(const std::string& folder, const std::string& socket, int files,
             uint16_t tcpPort = 0) {
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), kAttacker, kAttacker), 0);
    fuse_ = std::make_unique<StalledFuse>(folder, "stalled", kAttacker, kAttacker,
                                          StalledFuse::kWritebackCache);
    if (!fuse_->mounted()) return;
    holder_ = std::make_unique<Holder>(socket, fuse_->file(), tcpPort);
    if (files > 0) {
      ASSERT_EQ(holder_->OpenFuse(files), '0');
    }
    ASSERT_EQ(holder_->Prepare(), '0');
    fuse_->Stop();
  }

  bool mounted() const { return fuse_ && fuse_->mounted(); }
  Holder& holder() { return *holder_; }

 private:
  std::unique_ptr<StalledFuse> fuse_;
  std::unique_ptr<Holder> holder_;
};

// A connection of root's to the service at `socket` (its own socket for
// root's, beside it), which keeps the (private) service from its idle end
// while a test waits (for a minute: an idle connection is closed then).
engine::Fd RootConnection(const std::string& socket) {
  engine::Fd root(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  (socket + ".root").copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::connect(root.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return root;
}

// The service's door: its child that runs with "--door".
pid_t DoorOf(pid_t service) {
  pid_t door = -1;
  DIR* dir = ::opendir("/proc");
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || std::atoi(stat.c_str() + paren + 4) != service) continue;
    const std::string cmdline = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.find("--door") != std::string::npos) door = pid;
  }
  if (dir) ::closedir(dir);
  return door;
}

// (SO_PASSRIGHTS used, the service ends by a shutdown's SIGTERM).
class HeldFiles : public SharedService, public testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    SharedService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto [rights, shutdown] = GetParam();
    std::vector<std::string> env;
    if (!rights) env.push_back("ZEPLO_PASSRIGHTS=off");
    if (shutdown) {
      // systemctl says the machine stops; the tools of root's create stay.
      FakeSystemctl(Path("stopping"), "stopping");
      for (const char* tool : {"mkfs.fat", "mkfs.vfat"}) {
        for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
          if (::access((std::string(folder) + tool).c_str(), X_OK) == 0) {
            ::symlink((std::string(folder) + tool).c_str(), Path("stopping/").append(tool).c_str());
            break;
          }
        }
      }
      env.push_back("ZEPLO_TOOL_PATH=" + Path("stopping"));
    }
    // Root's disk S, saved to its image at a shutdown.
    image_ = Path("s.img");
    ASSERT_EQ(Voladm({"create-image", image_, "--size", "64M", "--fs", "fat32"}).status, 0);
    ASSERT_NO_FATAL_FAILURE(StopService());
    ASSERT_NO_FATAL_FAILURE(StartService(env));
    ASSERT_EQ(Voladm({"load", image_, "--letter", "S"}).status, 0);
    ASSERT_TRUE(ZeploFindVolumeByLetter(u'S', &handle_));
    ASSERT_TRUE(ZeploSetProperties(handle_, ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
  }

  // Root's listing, create and save each answer within 2 s, and no thread
  // of the service or its door waits in a user's file.
  void ExpectRootServed(const std::string& after) {
    SCOPED_TRACE(after);
    Outcome o = Voladm({"list"}, kAnswerWithinMs);
    EXPECT_EQ(o.status, 0) << "root's listing within " << kAnswerWithinMs << " ms: " << o.out;
    const pid_t service = ServicePid();
    ASSERT_GT(service, 0);
    ExpectNoThreadWaits(service, "service");
    ExpectNoThreadWaits(DoorOf(service), "door");
  }

  std::string image_;
  uint64_t handle_ = 0;
};

TEST_P(HeldFiles, NothingAUserSendsIsReleasedByTheService) {
  const auto [rights, shutdown] = GetParam();
  uint16_t port = 0;
  const engine::Fd tcp = LingeringSocketsPeer(port);
  ASSERT_TRUE(tcp.valid());
  // It ends before the sockets' peer goes, which releases what waits.
  AttackersStoppedFuse stalled;
  ASSERT_NO_FATAL_FAILURE(stalled.Start(Path("fuse-attacker"), socket_, 0, port));
  if (!stalled.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  Holder& attacker = stalled.holder();

  for (const How how : kHows) {
    if (how == How::OnARefusedConnection) {
      ASSERT_EQ(attacker.FillConnections(), '0');
    }
    for (const What what : kWhats) {
      const std::string name = std::string(Name(what)) + " " + Name(how);
      EXPECT_EQ(attacker.Send(what, how), '0') << name;
      ASSERT_NO_FATAL_FAILURE(ExpectRootServed(name));
    }
  }
  Outcome o =
      Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, kAnswerWithinMs);
  EXPECT_EQ(o.status, 0) << "root's create within " << kAnswerWithinMs << " ms: " << o.out;
  o = Voladm({"save", "S"}, kAnswerWithinMs);
  EXPECT_EQ(o.status, 0) << "root's save within " << kAnswerWithinMs << " ms: " << o.out;
  ASSERT_NO_FATAL_FAILURE(ExpectRootServed("root's create and save"));

  // The service ends within its bound while the attacker still holds everything.
  WriteBytes(RamFile(handle_), 32 * kMiB, Pattern(kMiB, 5));
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  started_ = false;
  if (shutdown) {
    ASSERT_EQ(::kill(service, SIGTERM), 0);
  } else {
    o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {}, 90000);
    EXPECT_EQ(o.status, 0) << "zeploctl stop: " << o.out;
  }
  EXPECT_TRUE(WaitForEnd(service)) << "the service ended";
  const std::vector<uint8_t> saved = ReadBytes(image_, ZEPLO_IMAGE_HEADER_SIZE + 32 * kMiB, kMiB);
  if (shutdown) {
    EXPECT_EQ(saved, Pattern(kMiB, 5)) << "S saved at the shutdown";
  } else {
    EXPECT_NE(saved, Pattern(kMiB, 5)) << "a plain stop saves nothing";
  }
  (void)rights;
}

INSTANTIATE_TEST_SUITE_P(Kernel, HeldFiles, testing::Combine(testing::Bool(), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "PassRightsRefused"
                                                                      : "PassRightsOff") +
                                  (std::get<1>(info.param) ? "ShutDown" : "Stopped");
                         });

}  // namespace

namespace {

class RefusedUser : public SharedService {};

// A user whose connections fill its share is told so, in words of their
// own, not as a service that ended during the call.
TEST_F(RefusedUser, IsToldTheServiceTakesNoMoreOfItsConnections) {
  Holder attacker(socket_, "", 0);
  ASSERT_EQ(attacker.FillConnections(), '0');
  const Outcome o = AsAttacker({"list"});
  EXPECT_NE(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("the engine service takes no more connections of this user now"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.out.find("busy with other users"), std::string::npos) << o.out;
}

}  // namespace

namespace {

// A flood of refused connections is told in the service's log once a
// while, with a count, not once a connection.
TEST_F(RefusedUser, ItsRefusalsAreToldOnceAWhileNotOnceAConnection) {
  {
    Holder attacker(socket_, "", 0);
    ASSERT_EQ(attacker.FillConnections(), '0');
    ASSERT_EQ(attacker.Crowd(120, 120), '0');
  }
  // A call on the same front after them: its link has been heard up to
  // there (the connections the holder held go as its front sees them end).
  Outcome o;
  for (int i = 0; i < 100 && o.status != 0; ++i) o = AsAttacker({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  const int lines = LogLinesWith("too many connections");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 3);
}

// The front of user `uid`: a child of the service's door in that user's
// rights.
pid_t FrontOf(pid_t service, uid_t uid) {
  const pid_t door = DoorOf(service);
  pid_t front = -1;
  DIR* dir = ::opendir("/proc");
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos || std::atoi(stat.c_str() + paren + 4) != door) continue;
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0 && st.st_uid == uid) {
      front = pid;
    }
  }
  if (dir) ::closedir(dir);
  return front;
}

// A user stops its front, then ends it: its new connections are refused in
// its own rights meanwhile, root's calls answer, and once the front has
// gone the next call of the user's is served by a new one.
TEST_F(RefusedUser, AFrontItsUserStopsOrEndsCostsThatUserAlone) {
  Outcome o = AsAttacker({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  const pid_t service = ServicePid();
  const pid_t front = FrontOf(service, kAttacker);
  ASSERT_GT(front, 0);
  ASSERT_EQ(::kill(front, SIGSTOP), 0);
  {
    Holder attacker(socket_, "", 0);
    EXPECT_EQ(attacker.Crowd(80, 64), '0') << "refused as too many while its front is stopped";
    o = Voladm({"list"}, kAnswerWithinMs);
    EXPECT_EQ(o.status, 0) << "root's listing within " << kAnswerWithinMs << " ms: " << o.out;
  }
  ASSERT_EQ(::kill(front, SIGKILL), 0);
  o = AsAttacker({"list"});
  EXPECT_EQ(o.status, 0) << "served by a new front: " << o.out;
  EXPECT_NE(FrontOf(service, kAttacker), front);
}

// A front ends once its user has had no connection for a while (so that
// the fronts the door keeps are those of users who use the service now),
// and the user's next call is served by a new one.
TEST_F(RefusedUser, AFrontWithoutConnectionsEndsAndTheNextCallGetsANewOne) {
  Outcome o = AsAttacker({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  // The service's own idle end, which comes as soon, waits for this.
  const engine::Fd root = RootConnection(socket_);
  const pid_t service = ServicePid();
  const pid_t front = FrontOf(service, kAttacker);
  ASSERT_GT(front, 0);
  const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, front, 0)));
  ASSERT_TRUE(process.valid());
  pollfd p{process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60000), 1) << "the front still runs a minute on";
  o = AsAttacker({"list"});
  EXPECT_EQ(o.status, 0) << "served by a new front: " << o.out;
  EXPECT_GT(FrontOf(service, kAttacker), 0);
}

}  // namespace

namespace {

constexpr uid_t kDaemon = 1;  // another ordinary user beside the attacker
constexpr uid_t kBin = 2;     // and a third

// `voladm list` as user `uid` (its own groups none), ended when it has not
// finished within `boundMs`.
Outcome ListAs(uid_t uid, int boundMs) {
  return RunCollecting({"/usr/bin/setpriv", "--reuid=" + std::to_string(uid),
                        "--regid=" + std::to_string(uid), "--clear-groups", ZEPLO_VOLADM, "list"},
                       {}, boundMs);
}

// What the door may hold beside the connections it parks for one user's
// front that takes none (64): its listener, link and standard streams, and
// the sockets it hands connections over for the users of a test.
constexpr size_t kDoorOwnDescriptors = 24;

// The real user of process `pid`, or -1.
long RealUserOf(pid_t pid) {
  const std::string status = ReadWhole("/proc/" + std::to_string(pid) + "/status");
  const size_t line = status.find("\nUid:\t");
  return line == std::string::npos ? -1 : std::atol(status.c_str() + line + 6);
}

size_t DescriptorsOf(pid_t pid) {
  size_t count = 0;
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] != '.') ++count;
  }
  if (dir) ::closedir(dir);
  return count;
}

// The attacking user has stopped its front and stops every process of its own the
// door starts (its refusers) as soon as it sees one, while it sends the
// door what it likes. (SO_PASSRIGHTS used.)
class StoppedFront : public SharedService, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SharedService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    if (!GetParam()) {
      ASSERT_NO_FATAL_FAILURE(StopService());
      ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_PASSRIGHTS=off"}));
    }
    const Outcome o = AsAttacker({"list"});
    ASSERT_EQ(o.status, 0) << o.out;
    service_ = ServicePid();
    ASSERT_GT(service_, 0);
    ASSERT_GT(DoorOf(service_), 0);
    stopper_ = std::thread([this] {
      pid_t door = DoorOf(service_);
      while (!done_) {
        if (door <= 0 || ::kill(door, 0) != 0) door = DoorOf(service_);
        for (const pid_t child : testsupport::ChildrenOf(door)) {
          if (stopped_.count(child) || RealUserOf(child) != kAttacker) continue;
          engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
          if (!process.valid()) continue;
          ::syscall(SYS_pidfd_send_signal, process.get(), SIGSTOP, nullptr, 0);
          stopped_.emplace(child, std::move(process));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

  void TearDown() override {
    done_ = true;
    if (stopper_.joinable()) stopper_.join();
    // What the attacker stopped goes with the test.
    for (const auto& [pid, process] : stopped_) {
      ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
    }
    SharedService::TearDown();
  }

  // Another user's listing and root's each answer within 2 s (what a
  // caller of the service is promised whatever another user does), no
  // thread of the service or its door waits in a user's file, and the door
  // holds no more than the connections it parks for a front that takes
  // none (64 a user) and its own few.
  void ExpectOthersServed(const std::string& when) {
    SCOPED_TRACE(when);
    const size_t held = DescriptorsOf(DoorOf(service_));
    EXPECT_LE(held, 64u + kDoorOwnDescriptors) << "descriptors of the door";
    Outcome o = ListAs(kDaemon, kAnswerWithinMs);
    EXPECT_EQ(o.status, 0) << "another user's listing within " << kAnswerWithinMs
                           << " ms: " << o.out;
    o = Voladm({"list"}, kAnswerWithinMs);
    EXPECT_EQ(o.status, 0) << "root's listing within " << kAnswerWithinMs << " ms: " << o.out;
    ExpectNoThreadWaits(service_, "service");
    ExpectNoThreadWaits(DoorOf(service_), "door");
  }

  // `zeploctl stop` ends the service and its door.
  void ExpectStopEndsAll() {
    const pid_t door = DoorOf(service_);
    started_ = false;
    const Outcome o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {}, 90000);
    EXPECT_EQ(o.status, 0) << "zeploctl stop: " << o.out;
    EXPECT_TRUE(WaitForEnd(service_)) << "the service ended";
    EXPECT_TRUE(door <= 0 || WaitForEnd(door)) << "the door ended";
    done_ = true;
  }

  pid_t service_ = -1;
  std::atomic<bool> done_{false};
  std::thread stopper_;
  std::map<pid_t, engine::Fd> stopped_;  // the stopper's own
};

// 600 connections that each carry a file whose release waits as long as
// the attacker likes: each goes to a process of the attacker's before the door lets
// go of it, so the attacker's own processes alone wait, and the door keeps 64 of
// them at most.
TEST_P(StoppedFront, ConnectionsCarryingLingeringSocketsStopThatUserAlone) {
  uint16_t port = 0;
  const engine::Fd tcp = LingeringSocketsPeer(port);
  ASSERT_TRUE(tcp.valid());
  Holder attacker(socket_, "", port);
  int laden = 0;
  for (int round = 0; round < 20; ++round) {
    const int sent = attacker.SendLaden(What::LingeringSocket, 30);
    ASSERT_LE(sent, 30) << "the holder failed: " << static_cast<char>(sent);
    laden += sent;
    ASSERT_NO_FATAL_FAILURE(ExpectOthersServed("after " + std::to_string(30 * (round + 1))));
  }
  std::fprintf(stderr, "%d of 600 connections carried what they were given\n", laden);
  EXPECT_GE(laden, 200);
  ExpectStopEndsAll();
}

// The same with a FUSE file inside a socket pair, its dirty pages held by
// its stopped daemon.
TEST_P(StoppedFront, ConnectionsCarryingDirtyFuseFilesStopThatUserAlone) {
  AttackersStoppedFuse stalled;
  ASSERT_NO_FATAL_FAILURE(stalled.Start(Path("fuse-attacker"), socket_, 600));
  if (!stalled.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  Holder& attacker = stalled.holder();
  int laden = 0;
  for (int round = 0; round < 20; ++round) {
    const int sent = attacker.SendLaden(What::DirtyFuseFile, 30);
    ASSERT_LE(sent, 30) << "the holder failed: " << static_cast<char>(sent);
    laden += sent;
    ASSERT_NO_FATAL_FAILURE(ExpectOthersServed("after " + std::to_string(30 * (round + 1))));
  }
  std::fprintf(stderr, "%d of 600 connections carried what they were given\n", laden);
  EXPECT_GE(laden, 200);
  ExpectStopEndsAll();
}

// 50,000 connects and closes: the door holds a bounded number of them,
// and another user is served throughout and after.
TEST_P(StoppedFront, AConnectFloodCostsTheDoorABoundedNumberOfDescriptors) {
  Holder attacker(socket_, "", 0);
  std::atomic<char> flooded{0};
  std::thread flood([&] { flooded = attacker.Flood(50); });
  while (!flooded && !HasFailure()) ExpectOthersServed("during the flood");
  flood.join();
  EXPECT_EQ(flooded, '0');
  ExpectOthersServed("after the flood");
}

INSTANTIATE_TEST_SUITE_P(Kernel, StoppedFront, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PassRightsRefused" : "PassRightsOff");
                         });

}  // namespace

namespace {

class KilledDoor : public SharedService {
 protected:
  // The door that follows `door` (bounded: a door silent for 10 s is
  // replaced).
  pid_t NextDoor(pid_t service, pid_t door) {
    pid_t next = -1;
    for (int i = 0; i < 300 && (next <= 0 || next == door); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      next = DoorOf(service);
    }
    return next;
  }
};

// A door killed is replaced on the listener the service keeps: the socket
// stays the same file, so the (private) service, whose timer ends it once
// its socket is another's, serves on.
TEST_F(KilledDoor, IsReplacedOnTheSameSocketAndTheServiceServesOn) {
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const pid_t door = DoorOf(service);
  ASSERT_GT(door, 0);
  struct stat before {};
  ASSERT_EQ(::stat(socket_.c_str(), &before), 0);
  ASSERT_EQ(::kill(door, SIGKILL), 0);
  const pid_t next = NextDoor(service, door);
  ASSERT_GT(next, 0);
  ASSERT_NE(next, door);
  const Outcome o = AsAttacker({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  struct stat after {};
  ASSERT_EQ(::stat(socket_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same socket";
  // The timer looks at the socket each second.
  const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, service, 0)));
  ASSERT_TRUE(process.valid());
  pollfd p{process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 0) << "the service ended";
  EXPECT_EQ(AsAttacker({"list"}).status, 0);
}

// A door that takes no connections (here stopped) is ended, and another
// takes its listener.
TEST_F(KilledDoor, ADoorThatTakesNothingIsReplaced) {
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const pid_t door = DoorOf(service);
  ASSERT_GT(door, 0);
  const engine::Fd root = RootConnection(socket_);
  ASSERT_EQ(::kill(door, SIGSTOP), 0);
  const pid_t next = NextDoor(service, door);
  ::kill(door, SIGKILL);
  ASSERT_GT(next, 0);
  ASSERT_NE(next, door);
  const Outcome o = AsAttacker({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
}

}  // namespace

namespace {

// How long each attack below lasts.
constexpr int kAttackSeconds = 60;
// How often an attacking user kills what the door runs in its rights.
constexpr auto kKillEvery = std::chrono::milliseconds(3);

// The peer of the lingering sockets of a long attack: it takes each
// connection and never reads from it, and lets it go (its client's linger
// then ends) only `holdSeconds` later, so that its backlog never fills.
class TcpSink {
 public:
  explicit TcpSink(int holdSeconds) : hold_(holdSeconds) {
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      files.rlim_cur = files.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
    listener_ = LingeringSocketsPeer(port_);
    if (!listener_.valid()) return;
    ::fcntl(listener_.get(), F_SETFL, O_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
  }
  ~TcpSink() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool valid() const { return listener_.valid(); }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    std::deque<std::pair<std::chrono::steady_clock::time_point, engine::Fd>> held;
    while (!done_) {
      pollfd p{listener_.get(), POLLIN, 0};
      ::poll(&p, 1, 100);
      for (int fd; (fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        held.emplace_back(std::chrono::steady_clock::now(), engine::Fd(fd));
      }
      const auto now = std::chrono::steady_clock::now();
      while (!held.empty() && now - held.front().first > hold_) held.pop_front();
    }
  }

  std::chrono::seconds hold_;
  uint16_t port_ = 0;
  engine::Fd listener_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// User `uid` kills every process of its own that the service's door runs
// (its front and the processes refusing its connections), every
// kKillEvery, for as long as this lives, and counts them.
class Killer {
 public:
  Killer(pid_t service, uid_t uid)
      : thread_([this, service, uid] {
          pid_t door = DoorOf(service);
          std::set<pid_t> seen;
          while (!done_) {
            if (door <= 0 || ::kill(door, 0) != 0) door = DoorOf(service);
            for (const pid_t child : testsupport::ChildrenOf(door)) {
              if (RealUserOf(child) != uid) continue;
              const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
              if (process.valid())
                ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
              if (seen.insert(child).second) ++started_;
            }
            std::this_thread::sleep_for(kKillEvery);
          }
        }) {}
  ~Killer() {
    done_ = true;
    thread_.join();
  }

  // How many of the user's processes the door started a second, on the
  // whole, while this lived so far.
  double StartedPerSecond() const {
    const std::chrono::duration<double> lived = std::chrono::steady_clock::now() - since_;
    return static_cast<double>(started_) / lived.count();
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<size_t> started_{0};
  const std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

// The processes the door runs in user `uid`'s rights that wait where a
// signal does not reach (D), as in a file's release.
size_t HeldChildrenOf(pid_t door, uid_t uid) {
  size_t held = 0;
  for (const pid_t child : testsupport::ChildrenOf(door)) {
    const std::string stat = ReadWhole("/proc/" + std::to_string(child) + "/stat");
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'D' &&
        RealUserOf(child) == uid) {
      ++held;
    }
  }
  return held;
}

// Four processes of the attacking user attack the service's door while two other
// users list their disks: each listing must answer within 2 s, and no
// thread of the service or the door may wait in a user's file.
class AttackedDoor : public SharedService {
 protected:
  void SetUp() override {
    SharedService::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  }

  void TearDown() override {
    // The attackers end after the test's FUSE mount (a local of the test)
    // is aborted: their own ends release its files too.
    for (const std::unique_ptr<Holder>& attacker : attackers_) attacker->End();
    JoinAttack();
    attackers_.clear();
    SharedService::TearDown();
  }

  // Restarts the service with the kernel's refusal of descriptors on
  // sockets that carry none turned off.
  void TurnPassRightsOff() {
    ASSERT_NO_FATAL_FAILURE(StopService());
    ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_PASSRIGHTS=off"}));
  }

  // Starts `attacker` on Holder::Attack with these arguments, on a thread
  // of its own (joined before the attacker goes).
  void StartAttackBy(Holder& attacker, std::optional<What> laden, int everyMs, int plain) {
    attacks_.emplace_back([&attacker, laden, everyMs, plain, this] {
      const char result = attacker.Attack(laden, kAttackSeconds, everyMs, plain);
      if (result != '0') failedAttack_ = result;
    });
  }
  // The same for every one of `attackers_` (made already).
  void StartAttack(std::optional<What> laden, int everyMs, int plain) {
    for (const std::unique_ptr<Holder>& attacker : attackers_) {
      StartAttackBy(*attacker, laden, everyMs, plain);
    }
  }

  // Waits for the attack's end (its length is the attackers' own).
  void JoinAttack() {
    for (std::thread& attack : attacks_) attack.join();
    attacks_.clear();
  }

  // Until the attack ends: daemon's and bin's listings, each within 2 s,
  // and no thread of the service or its door waiting in a user's file;
  // with `maxDoorDescriptors`, the door holding no more. Prints the
  // slowest listing.
  void ExpectOthersServedThroughout(size_t maxDoorDescriptors = 0) {
    const pid_t service = ServicePid();
    ASSERT_GT(service, 0);
    std::chrono::milliseconds slowest{0};
    size_t most = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kAttackSeconds);
    while (std::chrono::steady_clock::now() < end && !HasFailure()) {
      for (const uid_t other : {kDaemon, kBin}) {
        const auto start = std::chrono::steady_clock::now();
        const Outcome o = ListAs(other, kAnswerWithinMs);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        slowest = std::max(slowest, took);
        const pid_t door = DoorOf(service);
        EXPECT_EQ(o.status, 0) << "user " << other << "'s listing within " << kAnswerWithinMs
                               << " ms: " << o.out << "; threads of the door (" << door
                               << ") that wait:" << WaitingThreads(door);
      }
      const pid_t door = DoorOf(service);
      if (maxDoorDescriptors) {
        const size_t held = DescriptorsOf(door);
        most = std::max(most, held);
        EXPECT_LE(held, maxDoorDescriptors) << "descriptors of the door";
      }
      ExpectNoThreadWaits(service, "service");
      ExpectNoThreadWaits(door, "door");
    }
    // The attacker's attack may go on a while after the last listing: the service
    // is not to end as idle meanwhile.
    root_ = RootConnection(socket_);
    std::fprintf(stderr, "slowest listing of another user: %lld ms\n",
                 static_cast<long long>(slowest.count()));
    if (maxDoorDescriptors) std::fprintf(stderr, "the door held %zu descriptors at most\n", most);
    EXPECT_EQ(failedAttack_, 0) << "an attacker failed: " << failedAttack_.load();
  }

  // `zeploctl stop` ends the service, its door and every process the door
  // started.
  void ExpectStopEndsAll() {
    const pid_t service = ServicePid();
    ASSERT_GT(service, 0);
    const pid_t door = DoorOf(service);
    const std::vector<pid_t> children = testsupport::ChildrenOf(door);
    started_ = false;
    const Outcome o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {}, 90000);
    EXPECT_EQ(o.status, 0) << "zeploctl stop: " << o.out;
    EXPECT_TRUE(WaitForEnd(service)) << "the service ended";
    EXPECT_TRUE(door <= 0 || WaitForEnd(door)) << "the door ended";
    for (const pid_t child : children) {
      EXPECT_TRUE(WaitForEnd(child)) << "process " << child << " of the door ended";
    }
  }

  std::vector<std::unique_ptr<Holder>> attackers_;
  std::vector<std::thread> attacks_;
  std::atomic<char> failedAttack_{0};
  engine::Fd root_;
};

// The attacker kills its own front and refusers every few milliseconds while its
// four processes send connections, each eighth carrying a file whose
// release waits as long as the attacker likes (with SO_PASSRIGHTS used and
// turned off).
class KilledFronts : public AttackedDoor,
                     public testing::WithParamInterface<std::tuple<bool, What>> {};

TEST_P(KilledFronts, NoOtherUserWaitsWhileAUserKillsWhatTheDoorRunsForIt) {
  const auto [rights, what] = GetParam();
  if (!rights) {
    ASSERT_NO_FATAL_FAILURE(TurnPassRightsOff());
  }
  // Every 10 ms a lingering socket, or every 100 ms a FUSE file: each
  // attacker opens all of its files before its daemon stops, each in
  // flight in a socket pair of its own until it is sent (the kernel bounds
  // what a user has in flight by its limit of open files, and tests run
  // four at once).
  const int everyMs = what == What::LingeringSocket ? 10 : 100;
  TcpSink sink(20);
  ASSERT_TRUE(sink.valid());
  std::unique_ptr<StalledFuse> fuse;
  if (what == What::DirtyFuseFile) {
    const std::string folder = Path("fuse-attacker");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), kAttacker, kAttacker), 0);
    fuse = std::make_unique<StalledFuse>(folder, "stalled", kAttacker, kAttacker,
                                         StalledFuse::kWritebackCache);
    if (!fuse->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  }
  for (int i = 0; i < 4; ++i) {
    attackers_.push_back(std::make_unique<Holder>(socket_, fuse ? fuse->file() : "", sink.port()));
    if (fuse) {
      ASSERT_EQ(attackers_.back()->OpenFuse(kAttackSeconds * 1000 / everyMs), '0');
      ASSERT_EQ(attackers_.back()->Prepare(), '0');
    }
  }
  // The attacker's own daemon, stopped: the attacker holds its files' releases.
  if (fuse) fuse->HandDaemonTo(kAttacker);
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  {
    const Killer killer(service, kAttacker);
    StartAttack(what, everyMs, 7);
    ExpectOthersServedThroughout();
    JoinAttack();
    // However fast the attacker kills them, the door starts ten of its
    // processes a second at most: what it forks is bounded too.
    const double started = killer.StartedPerSecond();
    std::fprintf(stderr, "the door started %.1f of the attacker's processes a second\n", started);
    EXPECT_LE(started, 11.0);
  }
  ExpectStopEndsAll();
  // The daemon's connection is aborted after the service: what still
  // waits on it is the attacker's.
  fuse.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, KilledFronts,
    testing::Combine(testing::Bool(), testing::Values(What::LingeringSocket, What::DirtyFuseFile)),
    [](const testing::TestParamInfo<std::tuple<bool, What>>& info) {
      return std::string(std::get<0>(info.param) ? "PassRightsRefused" : "PassRightsOff") +
             (std::get<1>(info.param) == What::LingeringSocket ? "LingeringSockets"
                                                               : "DirtyFuseFiles");
    });

// The attacker's front is stopped and the processes refusing its connections wait
// in the release of a file of its FUSE mount (whose daemon, root's here,
// nothing may end for it), while four of its processes send connections
// that carry one byte each: what the door holds stays bounded.
class HeldRefusers : public AttackedDoor, public testing::WithParamInterface<bool> {
 protected:
  // Files of the mount sent, one a connection: enough that each refuser
  // takes one while its queue fills (what a refuser found held leaves in
  // its queue waits there for it).
  static constexpr int kFuseFiles = 1000;
  // Ends after the attack's threads (TearDown).
  std::unique_ptr<AttackersStoppedFuse> stalled_;
};

TEST_P(HeldRefusers, OneByteConnectionsCostTheDoorABoundedNumberOfDescriptors) {
  if (!GetParam()) {
    ASSERT_NO_FATAL_FAILURE(TurnPassRightsOff());
  }
  stalled_ = std::make_unique<AttackersStoppedFuse>();
  ASSERT_NO_FATAL_FAILURE(stalled_->Start(Path("fuse-attacker"), socket_, kFuseFiles));
  if (!stalled_->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  Outcome o = AsAttacker({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  const pid_t service = ServicePid();
  const pid_t front = FrontOf(service, kAttacker);
  ASSERT_GT(front, 0);
  ASSERT_EQ(::kill(front, SIGSTOP), 0);
  // One of each eight connections of the first seconds carries a file of
  // the mount; all the others carry one byte.
  StartAttackBy(stalled_->holder(), What::DirtyFuseFile, 5, 7);
  for (int i = 0; i < 3; ++i) attackers_.push_back(std::make_unique<Holder>(socket_, "", 0));
  StartAttack(std::nullopt, 5, 10);
  ExpectOthersServedThroughout(64 + kDoorOwnDescriptors);
  JoinAttack();
  const size_t held = HeldChildrenOf(DoorOf(service), kAttacker);
  std::fprintf(stderr, "%zu processes refusing the attacker's connections wait in its files\n",
               held);
  EXPECT_GT(held, 0u) << "processes refusing the attacker's connections wait in its files";
  ::kill(front, SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Kernel, HeldRefusers, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "PassRightsRefused" : "PassRightsOff");
                         });

// A door killed takes what it started with it: a front its user stopped
// does not stay behind, handed to init.
TEST_F(KilledDoor, TakesTheFrontsItStartedWithIt) {
  Outcome o = AsAttacker({"list"});
  ASSERT_EQ(o.status, 0) << o.out;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const pid_t door = DoorOf(service);
  const pid_t front = FrontOf(service, kAttacker);
  ASSERT_GT(front, 0);
  const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, front, 0)));
  ASSERT_TRUE(process.valid());
  const engine::Fd root = RootConnection(socket_);
  ASSERT_EQ(::kill(front, SIGSTOP), 0);
  ASSERT_EQ(::kill(door, SIGKILL), 0);
  pollfd p{process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 10000), 1) << "the stopped front still runs 10 s after its door";
  ::syscall(SYS_pidfd_send_signal, process.get(), SIGKILL, nullptr, 0);
  ASSERT_GT(NextDoor(service, door), 0);
  o = AsAttacker({"list"});
  EXPECT_EQ(o.status, 0) << "served through the next door: " << o.out;
}

}  // namespace
