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
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/front_door.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"
#include "engine/tests/user_namespace.h"
#include "tests/support/child_processes.h"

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

// The front of user `uid`: the child of the service's door that runs as
// that user; -1 while it has none.
pid_t FrontOfUser(pid_t service, uid_t uid) {
  const auto read = [](pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const pid_t door : testsupport::ChildrenOf(service)) {
    if (read(door, "cmdline").find("--door") == std::string::npos) continue;
    for (const pid_t child : testsupport::ChildrenOf(door)) {
      const std::string status = read(child, "status");
      const size_t line = status.find("\nUid:\t");
      if (line != std::string::npos && std::strtoul(status.c_str() + line + 6, nullptr, 10) == uid)
        return child;
    }
  }
  return -1;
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

// A listing with `payload` as its request's payload (the listing's own
// when not given).
std::string ListingCall(std::optional<std::string> payload = std::nullopt) {
  if (!payload) {
    payload.emplace();
    std::vector<int> none;
    engine::wire::EncodeRequest(*engine::wire::Spec(engine::wire::Op::GetVolumes),
                                {engine::wire::Value::Text(""), engine::wire::Value::Number(0),
                                 engine::wire::Value::Number(0), engine::wire::Value::Text("")},
                                {}, *payload, none);
  }
  return RawMessage(engine::wire::MessageType::Request, engine::wire::Op::GetVolumes, *payload,
                    static_cast<uint32_t>(payload->size()));
}

// Makes a listing on `connection` and waits for its answer: its reply, or
// the connection's refusal.
bool ListOnce(int connection, engine::wire::Message& reply) {
  static const std::string call = ListingCall();
  // A refused connection may end before the call goes; its refusal is
  // there to read all the same.
  [[maybe_unused]] ssize_t n = ::send(connection, call.data(), call.size(), MSG_NOSIGNAL);
  return engine::wire::Receive(connection, 10000, 10000, reply) == engine::wire::ReadResult::Ok;
}

// A connection's greeting that makes a listing and waits for its answer,
// taken or refused: the service holds the connection by then, or has told
// it why not.
bool ListsOnce(int connection) {
  engine::wire::Message reply;
  return ListOnce(connection, reply);
}

// The same, true only when the listing was served.
bool ListingServed(int connection) {
  engine::wire::Message reply;
  return ListOnce(connection, reply) && reply.header.op != engine::wire::kRefusalOp;
}

TEST_F(Crowding, OtherUsersConnectionsNeverShutRootOut) {
  // Eight users, each with as many idle connections as a user may hold.
  // Each made a call, answered or refused: the service holds it by then.
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60008; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 64, ListsOnce));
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

// Requests the service cannot read, by the hundred on one connection: each
// is answered, and told in the service's log once a while with a count,
// not once a request.
TEST_F(Crowding, MalformedRequestsAreToldOnceAWhileNotOnceARequest) {
  const Squatter nobody(socket_, kNobody, 1, [](int connection) {
    const std::string malformed = ListingCall("x");
    for (int i = 0; i < 300; ++i) {
      engine::wire::Message reply;
      if (::send(connection, malformed.data(), malformed.size(), MSG_NOSIGNAL) < 0 ||
          engine::wire::Receive(connection, 10000, 10000, reply) != engine::wire::ReadResult::Ok) {
        return false;
      }
    }
    return true;
  });
  ASSERT_TRUE(nobody.made()) << "every malformed request answered";
  const int lines = LogLinesWith("a malformed ZeploGetVolumes request");
  EXPECT_GE(lines, 1);
  EXPECT_LE(lines, 2);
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

// Users who each hold a few connections: every other user's calls, and
// root's, are served beside them however many of them there are, and a
// user's ids count as one user however many it has.
class ManyUsers : public SharedService {
 protected:
  // A listing and a new disk of user nobody's, and root's, are served.
  void ExpectNobodyAndRootServed() {
    ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
    Outcome o = AsNobody(ZEPLO_VOLADM, {"list"});
    EXPECT_EQ(o.status, 0) << "nobody's listing: " << o.out;
    o = AsNobody(ZEPLO_VOLADM, {"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
    EXPECT_EQ(o.status, 0) << "nobody's create: " << o.out;
    o = Voladm({"list"}, 2000);
    EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
    o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
    EXPECT_EQ(o.status, 0) << "root's create: " << o.out;
  }
};

// One user with ids set aside for it (what a user namespace on its
// subordinate ids gives a rootless container): each of sixteen ids holds
// five connections that made a call, and all of them together are served
// as one user's (64 at most).
TEST_F(ManyUsers, SixteenIdsOfOneUserNamespaceAreOneUser) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_.copy(address.sun_path, sizeof address.sun_path - 1);
  int answers[2];
  ASSERT_EQ(::pipe2(answers, O_CLOEXEC), 0);
  const engine::Fd heard(answers[0]);
  constexpr uid_t kIds = 16;
  constexpr int kEach = 5;
  // Owned by an ordinary user, its ids 0 to 15 are 200000 to 200015 outside.
  const UserNamespaceChild crowd(60100, 200000, kIds, [&] {
    for (uid_t id = 0; id < kIds; ++id) {
      if (::fork() != 0) continue;
      const bool as = ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 &&
                      ::setresuid(id, id, id) == 0;
      for (int i = 0; i < kEach; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool served =
            as && fd >= 0 &&
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ListingServed(fd);
        [[maybe_unused]] ssize_t n = ::write(answers[1], served ? "s" : "-", 1);
      }
      for (;;) ::pause();
    }
    for (;;) ::pause();
    return 0;
  });
  ::close(answers[1]);
  ASSERT_TRUE(crowd.made());
  int heardFrom = 0, served = 0;
  char byte;
  pollfd p{heard.get(), POLLIN, 0};
  while (heardFrom < static_cast<int>(kIds) * kEach && ::poll(&p, 1, 30000) == 1 &&
         ::read(heard.get(), &byte, 1) == 1) {
    ++heardFrom;
    served += byte == 's' ? 1 : 0;
  }
  ASSERT_EQ(heardFrom, static_cast<int>(kIds) * kEach) << "each call answered";
  EXPECT_EQ(served, 64) << "calls served of the namespace's ids";
  ExpectNobodyAndRootServed();
}

// Sixteen users (a shared desktop's, each with an open program) each hold
// a connection that made a call.
TEST_F(ManyUsers, SixteenUsersHoldingConnectionsLeaveASeventeenthItsCalls) {
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60016; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 1, ListingServed));
    ASSERT_TRUE(users.back()->made()) << "user " << uid << "'s call served";
  }
  ExpectNobodyAndRootServed();
}

// Eight users each hold as many connections as a user may: what they hold
// in all stops short of what is kept for users who hold few.
TEST_F(ManyUsers, UsersHoldingAllTheyMayLeaveALightUserItsCalls) {
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60008; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 64, ListsOnce));
    ASSERT_TRUE(users.back()->made());
  }
  ExpectNobodyAndRootServed();
}

// A user refused for what other users hold is told that the engine is
// busy with their calls, not to end programs of its own (RefusedUser tells
// the other case). Held to 512 descriptors, the service takes some 60
// connections of users other than root.
TEST_F(ManyUsers, ARefusalSaysWhoseConnectionsFillTheService) {
  ASSERT_NO_FATAL_FAILURE(StopService());
  ASSERT_NO_FATAL_FAILURE(StartService({}, 512));
  const Squatter other(socket_, 60001, 64, ListsOnce);
  ASSERT_TRUE(other.made());
  // Nobody holds a few, and asks for one more.
  const Squatter few(socket_, kNobody, 4, ListingServed);
  ASSERT_TRUE(few.made()) << "nobody's first connections are served";
  Outcome o = AsNobody(ZEPLO_VOLADM, {"list"});
  EXPECT_NE(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("busy with other users' connections"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("end some of its programs"), std::string::npos) << o.out;
  // A user who holds none is served beside them.
  o = RunCollecting({"/usr/sbin/runuser", "-u", "daemon", "--", "/usr/bin/env",
                     "ZEPLO_SOCKET=" + socket_, ZEPLO_VOLADM, "list"});
  EXPECT_EQ(o.status, 0) << "daemon's listing: " << o.out;
}

// Users who came while sixteen others' full fronts left only small ones
// are served four connections each, and refused more as the engine being
// busy with other users' connections. Their fronts grow once other users'
// fronts end, with the connections they hold (an event connection keeps a
// front for as long as its program runs): not while that would take the
// room kept for small fronts (one of the sixteen gone), and once it does
// not (two gone), both at once, to the 64 connections a user may hold.
TEST_F(ManyUsers, ASmallFrontGrowsOnceOtherUsersFrontsLeaveRoomForAFullOne) {
  constexpr uid_t kDaemon = 1;
  constexpr uid_t kFirst = 61001;
  std::vector<std::unique_ptr<Squatter>> crowd;
  for (uid_t uid = kFirst; uid < kFirst + engine::service::kFullFronts; ++uid) {
    crowd.push_back(std::make_unique<Squatter>(socket_, uid, 1, ListingServed));
    ASSERT_TRUE(crowd.back()->made()) << "user " << uid << "'s call served";
  }
  std::vector<std::unique_ptr<Squatter>> light;
  for (const uid_t uid : {kNobody, kDaemon}) {
    light.push_back(std::make_unique<Squatter>(socket_, uid, 4, ListingServed));
    ASSERT_TRUE(light.back()->made()) << "user " << uid << "'s first four calls served";
  }
  const auto servedMore = [this](uid_t uid, int count) {
    return Squatter(socket_, uid, count, ListingServed).made();
  };
  const Outcome refused = AsNobody(ZEPLO_VOLADM, {"list"});
  EXPECT_NE(refused.status, 0) << refused.out;
  EXPECT_NE(refused.out.find("busy with other users' connections"), std::string::npos)
      << refused.out;
  EXPECT_FALSE(servedMore(kDaemon, 1));

  // A user of the crowd goes, and so does its front.
  const pid_t service = ServicePid();
  size_t gone = 0;
  const auto leaves = [&] {
    const uid_t uid = kFirst + static_cast<uid_t>(gone);
    const pid_t front = FrontOfUser(service, uid);
    ASSERT_GT(front, 0) << "user " << uid << "'s front";
    const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, front, 0)));
    ASSERT_TRUE(process.valid());
    crowd[gone++].reset();
    pollfd p{process.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "user " << uid << "'s front still runs a minute on";
  };
  ASSERT_NO_FATAL_FAILURE(leaves());
  EXPECT_FALSE(servedMore(kNobody, 1)) << "grown into the room kept for small fronts";
  EXPECT_FALSE(servedMore(kDaemon, 1)) << "grown into the room kept for small fronts";
  ASSERT_NO_FATAL_FAILURE(leaves());
  const Squatter nobodys(socket_, kNobody, 60, ListingServed);
  EXPECT_TRUE(nobodys.made()) << "nobody's front grown to 64 connections";
  const Squatter daemons(socket_, kDaemon, 60, ListingServed);
  EXPECT_TRUE(daemons.made()) << "daemon's front grown to 64 connections";
  EXPECT_FALSE(servedMore(kNobody, 1)) << "beyond 64";
  const Outcome o = Voladm({"list"}, 2000);
  EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
}

// The door's word to grow a front waits in the front's queue while the
// front is stopped; the user kills it there, and the crowd comes back
// before the user's next connection. The user's next front is a small one
// and stays one: the word was said to the killed front, and would grow
// this one past what the door counts it at.
TEST_F(ManyUsers, AWordToGrowThatAKilledFrontLeftGrowsNoOtherFront) {
  constexpr uid_t kFirst = 61001;
  std::vector<std::unique_ptr<Squatter>> crowd;
  for (uid_t uid = kFirst; uid < kFirst + engine::service::kFullFronts; ++uid) {
    crowd.push_back(std::make_unique<Squatter>(socket_, uid, 1, ListingServed));
    ASSERT_TRUE(crowd.back()->made()) << "user " << uid << "'s call served";
  }
  auto few = std::make_unique<Squatter>(socket_, kNobody, 4, ListingServed);
  ASSERT_TRUE(few->made());
  const pid_t service = ServicePid();
  const pid_t small = FrontOfUser(service, kNobody);
  ASSERT_GT(small, 0);
  // Opened while the process runs: the door collects it as soon as it ends.
  const auto process = [](pid_t pid) {
    return engine::Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  };
  const auto ends = [](const engine::Fd& process) {
    pollfd p{process.get(), POLLIN, 0};
    return process.valid() && ::poll(&p, 1, 60000) == 1;
  };
  const engine::Fd smallProcess = process(small);
  ASSERT_EQ(::kill(small, SIGSTOP), 0);
  // Two of the crowd go: the stopped front is told to grow.
  for (size_t i = 0; i < 2; ++i) {
    const pid_t front = FrontOfUser(service, kFirst + static_cast<uid_t>(i));
    ASSERT_GT(front, 0);
    const engine::Fd frontProcess = process(front);
    crowd[i].reset();
    ASSERT_TRUE(ends(frontProcess)) << "a front of the crowd still runs a minute on";
  }
  // Two others come, and the stopped front is killed before it took the
  // word.
  for (uid_t uid = kFirst + engine::service::kFullFronts;
       uid < kFirst + engine::service::kFullFronts + 2; ++uid) {
    crowd.push_back(std::make_unique<Squatter>(socket_, uid, 1, ListingServed));
    ASSERT_TRUE(crowd.back()->made()) << "user " << uid << "'s call served";
  }
  few.reset();
  ASSERT_EQ(::kill(small, SIGKILL), 0);
  ASSERT_TRUE(ends(smallProcess));
  const Squatter four(socket_, kNobody, 4, ListingServed);
  EXPECT_TRUE(four.made()) << "nobody's next front serves four";
  EXPECT_NE(FrontOfUser(service, kNobody), small);
  EXPECT_FALSE(Squatter(socket_, kNobody, 1, ListingServed).made())
      << "nobody's next front grown by the word said to the killed one";
  const Outcome o = Voladm({"list"}, 2000);
  EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
}

// Users beyond all the fronts the door gives (16 full ones and 128 small
// ones, each held by one idle connection) are told that the engine is busy
// with other users' calls; root is served.
TEST_F(ManyUsers, PastAllTheFrontsAUserIsToldTheEngineIsBusyWithOthers) {
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 61001;
       uid < 61001 + engine::service::kFullFronts + engine::service::kSmallFronts; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 1, ListingServed));
    ASSERT_TRUE(users.back()->made()) << "user " << uid << "'s call served";
  }
  Outcome o = AsNobody(ZEPLO_VOLADM, {"list"});
  EXPECT_NE(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("busy with other users' connections"), std::string::npos) << o.out;
  o = Voladm({"list"}, 2000);
  EXPECT_EQ(o.status, 0) << "root's listing within 2 s: " << o.out;
}
}  // namespace
