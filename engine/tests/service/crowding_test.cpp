// What one user's connections may cost everyone else: subscribers that never
// read, messages announced and never sent, idle connections by the hundred,
// descriptors by the thousand, and a file whose FUSE daemon stopped. Root's
// calls still answer while the attacker's connections are stalled. These
// need root; they skip without it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"

namespace {

using namespace zeplotest;

// Sends `bytes` on `socket` with `fds` attached; false when not all went.
bool SendWithDescriptors(int socket, const std::string& bytes, const std::vector<int>& fds) {
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (!base::AttachDescriptors(msg, control, sizeof control, fds)) return false;
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// A process of another user that holds connections to the service open and
// does nothing more with them until it is ended.
class Squatter {
 public:
  // What the process does on each connection once it is made (as the user,
  // in its own process); false ends the process.
  using Greeting = std::function<bool(int connection)>;

  // Connects `count` times as `uid` and sends `first` (when not empty) on
  // each connection. Returns once every connection was made.
  Squatter(const std::string& socket, uid_t uid, int count, const std::string& first)
      : Squatter(socket, uid, count, [first](int connection) {
          return first.empty() || ::send(connection, first.data(), first.size(), MSG_NOSIGNAL) >= 0;
        }) {}

  Squatter(const std::string& socket, uid_t uid, int count, const Greeting& greet) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    // Everything the child needs is made before fork.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(1);
      }
      for (int i = 0; i < count; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // A service that takes no connection fails the squatter, not the
        // test: a connect waits at most this long.
        const timeval bound{5, 0};
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::_exit(2);
        }
        if (!greet(fd)) ::_exit(3);
      }
      [[maybe_unused]] ssize_t n = ::write(ready[1], "!", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    made_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }

  ~Squatter() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  bool made() const { return made_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool made_ = false;
};

std::string RawMessage(engine::wire::MessageType type, engine::wire::Op op,
                       const std::string& payload, uint32_t announced) {
  uint8_t header[engine::wire::kHeaderSize];
  engine::wire::PutHeader(header, {type, static_cast<uint16_t>(op), announced});
  return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
}

// A subscription from the first event on.
std::string SubscribeRequest() {
  std::string payload;
  std::vector<int> fds;
  engine::wire::EncodeRequest(*engine::wire::Spec(engine::wire::Op::Subscribe),
                              {engine::wire::Value::Text(""), engine::wire::Value::Number(0),
                               engine::wire::Value::Number(0), engine::wire::Value::Text("")},
                              {engine::wire::Value::Number(0)}, payload, fds);
  return RawMessage(engine::wire::MessageType::Request, engine::wire::Op::Subscribe, payload,
                    static_cast<uint32_t>(payload.size()));
}

// The service's resident memory in KiB (VmRSS).
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// How many connections the service holds open for process `pid`, from the
// status's client lines ("  pid 812 uid 65534, 4 connections, events: ...").
int ConnectionsOf(pid_t pid) {
  std::string status;
  if (Zeploctl({"status"}, &status) != 0) return -1;
  const size_t at = status.find("  pid " + std::to_string(pid) + " uid ");
  if (at == std::string::npos) return 0;
  const size_t comma = status.find(", ", at);
  return comma == std::string::npos ? -1 : std::atoi(status.c_str() + comma + 2);
}

class Crowding : public SharedService {};

TEST_F(Crowding, SubscribersThatNeverReadHoldUpNoOneElse) {
  constexpr int kSubscribers = 4;
  const Squatter nobody(socket_, kNobody, kSubscribers, SubscribeRequest());
  ASSERT_TRUE(nobody.made());
  // Root's changes make more events than a stalled connection holds (about
  // 280 of them fill the kernel's buffer of a local socket), and few more:
  // the service gives up on a subscriber 10 s after its buffer filled.
  EngineSettings settings{};
  ASSERT_TRUE(ZeploGetSettings(&settings)) << ZeploGetErrorCode();
  for (uint32_t i = 0; i < 400; ++i) {
    EngineSettings next{};
    next.AllowStandardUsers = i % 2;
    ASSERT_TRUE(ZeploSetSettings(&next)) << ZeploGetErrorCode();
  }
  ASSERT_TRUE(ZeploSetSettings(&settings)) << ZeploGetErrorCode();
  // Root's listing answers while the service still holds every stalled
  // subscription: it did not wait for any of them to give up.
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(ConnectionsOf(nobody.pid()), kSubscribers);
}

TEST_F(Crowding, AnnouncedMessagesThatNeverComeCostTheServiceNoMemory) {
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const long before = ResidentKiB(service);
  // Each announces the largest payload and sends one byte of it.
  const std::string partial =
      RawMessage(engine::wire::MessageType::Request, engine::wire::Op::GetVolumes, "x",
                 engine::wire::kMaxPayload);
  const Squatter nobody(socket_, kNobody, 48, partial);
  ASSERT_TRUE(nobody.made());
  // Root's call is served after every one of them was read.
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  const long grown = ResidentKiB(service) - before;
  EXPECT_LT(grown, 48 * 1024) << "KiB held for 48 announced payloads of 8 MiB";
  // The refusals go to the system log; a user's noise never pushes the
  // kept failures out.
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_EQ(status.find("the requests of user 65534 hold more than 16 MiB"), std::string::npos)
      << status;
}

TEST_F(Crowding, OtherUsersConnectionsNeverShutRootOut) {
  // Eight users, each with as many idle connections as a user may hold.
  // Each made a call, answered or refused: the service holds it by then.
  std::string listing;
  std::vector<int> none;
  engine::wire::EncodeRequest(*engine::wire::Spec(engine::wire::Op::GetVolumes),
                              {engine::wire::Value::Text(""), engine::wire::Value::Number(0),
                               engine::wire::Value::Number(0), engine::wire::Value::Text("")},
                              {}, listing, none);
  const std::string call =
      RawMessage(engine::wire::MessageType::Request, engine::wire::Op::GetVolumes, listing,
                 static_cast<uint32_t>(listing.size()));
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60008; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 64, [&call](int connection) {
      // A refused connection may end before the call goes; its refusal
      // is there to read all the same.
      [[maybe_unused]] ssize_t n = ::send(connection, call.data(), call.size(), MSG_NOSIGNAL);
      engine::wire::Message reply;
      return engine::wire::Receive(connection, 10000, 10000, reply) == engine::wire::ReadResult::Ok;
    }));
    ASSERT_TRUE(users.back()->made());
  }
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(ConnectionsOf(users.front()->pid()), 64);
}

// Descriptors attached to every byte of the messages a user announces: the
// service takes no more of them than a message's files, with its first
// bytes, so however many come its table keeps room for root. Held to 1024
// descriptors (systemd's default for a service), root's listing answers at
// once and root's create (its files, a tool) succeeds.
TEST_F(Crowding, DescriptorsOnEveryByteOfAMessageNeverCrowdRootOut) {
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({}, 1024));
  const Squatter nobody(socket_, kNobody, 16, [](int connection) {
    const timeval bound{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    // A listing announced at 1 MiB (16 of them are all that a user's share
    // of bytes takes), each of its bytes with two descriptors.
    const std::string header =
        RawMessage(engine::wire::MessageType::Request, engine::wire::Op::GetVolumes, "", 1 << 20);
    if (!SendWithDescriptors(connection, header, {})) return false;
    const engine::Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int i = 0; i < 2000; ++i) {
      // The service may close the connection at the first of them.
      if (!SendWithDescriptors(connection, "x", {null.get(), null.get()})) break;
    }
    return true;
  });
  ASSERT_TRUE(nobody.made());
  Outcome o = Voladm({"list"}, 2000);
  EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
}

// Subscribers of many users, each with its socket and its wake-up, would
// fill a service's table of 512 descriptors: other users' connections stop
// short of the descriptors kept for root, whose calls go on.
TEST_F(Crowding, OtherUsersSubscribersLeaveRootItsDescriptors) {
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({}, 512));
  const std::string subscribe = SubscribeRequest();
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60008; ++uid) {
    // A connection the service closes at once fails its send: that is
    // the point.
    users.push_back(std::make_unique<Squatter>(socket_, uid, 64, [&subscribe](int connection) {
      [[maybe_unused]] ssize_t n =
          ::send(connection, subscribe.data(), subscribe.size(), MSG_NOSIGNAL);
      return true;
    }));
    // Taken or refused, every connection is answered: a service whose table
    // is full takes none, and they wait.
    ASSERT_TRUE(users.back()->made());
  }
  Outcome o = Voladm({"list"}, 2000);
  EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
}

// A descriptor of a file whose FUSE daemon stopped, in a request that never
// ends: closing it waits for ever, and so would any program started while
// the service holds it, had the program a copy of it to close. Root's create
// runs its formatting tool all the same.
TEST_F(Crowding, AFileOfAStoppedFuseDaemonHoldsUpNoProgramTheServiceStarts) {
  const std::string folder = Path("fuse");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  // Ended after the file system's connection is aborted.
  std::unique_ptr<Squatter> nobody;
  StalledFuse fuse(folder);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string file = fuse.file();
  nobody = std::make_unique<Squatter>(socket_, kNobody, 1, [&file](int connection) {
    const int stalled = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (stalled < 0) return false;
    // A probe of that file: its header and the descriptor, and no more of it.
    const std::string header =
        RawMessage(engine::wire::MessageType::Request, engine::wire::Op::ProbeImage, "", 4096);
    return SendWithDescriptors(connection, header, {stalled});
  });
  ASSERT_TRUE(nobody->made());
  fuse.Stop();
  const Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
  EXPECT_EQ(o.status, 0) << "root's create within 30 s: " << o.out;
}

// A program whose start never ends (its file is on a FUSE mount whose
// daemon stopped, so opening it waits for ever) is ended at the bound of a
// start: root's create fails instead of waiting for it, and the next one,
// with the system's tools, succeeds.
TEST_F(Crowding, AToolThatNeverStartsFailsItsCallAtTheBound) {
  const std::string folder = Path("tools");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  StalledFuse fuse(folder, "mkfs.fat");
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  // What the service asks before it runs the tool is known to the kernel
  // from now on.
  ASSERT_EQ(::access(fuse.file().c_str(), X_OK), 0);
  fuse.Stop();
  const std::vector<std::string> create = {ZEPLO_VOLADM, "create", "--size",   "64M",
                                           "--fs",       "fat32",  "--letter", "R"};
  Outcome o = RunCollecting(create, {"ZEPLO_TOOL_PATH=" + folder}, 30000);
  EXPECT_EQ(o.status, 1) << "failed within 30 s: " << o.out;
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_NE(status.find("mkfs.fat): (not started within its bound)"), std::string::npos) << status;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
}

TEST_F(Crowding, AnIdleConnectionIsClosed) {
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_IDLE_SECONDS=1"}));
  const engine::Fd connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The service hangs up; the bound is only against a service that never does.
  pollfd p{connection.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30000), 1) << "the idle connection is still open";
  char byte;
  EXPECT_EQ(::recv(connection.get(), &byte, 1, 0), 0);
}

}  // namespace
