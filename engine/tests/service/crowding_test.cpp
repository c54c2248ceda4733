// What one user's connections may cost everyone else: subscribers that never
// read, messages announced and never sent, and idle connections by the
// hundred. Root's calls still answer while the attacker's connections are
// stalled. These need root; they skip without it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/tests/service/shared_service.h"

namespace {

using namespace zeplotest;

// A process of another user that holds connections to the service open and
// does nothing more with them until it is ended.
class Squatter {
 public:
  // Connects `count` times as `uid` and sends `first` (when not empty) on
  // each connection. Returns once every connection was made.
  Squatter(const std::string& socket, uid_t uid, int count, const std::string& first) {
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
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
          ::_exit(2);
        }
        if (!first.empty() && ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) < 0) {
          ::_exit(3);
        }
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
  std::vector<std::unique_ptr<Squatter>> users;
  for (uid_t uid = 60001; uid <= 60008; ++uid) {
    users.push_back(std::make_unique<Squatter>(socket_, uid, 64, ""));
    ASSERT_TRUE(users.back()->made());
  }
  const Outcome o = Voladm({"list"});
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(ConnectionsOf(users.front()->pid()), 64);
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
