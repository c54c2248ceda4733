// Whom the service counts a connection against: a user however many ids
// it maps, and never root for what root made. Needs root (it makes other
// users' processes and namespaces); skips without.
#include "engine/service/person.h"

#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "engine/fd.h"
#include "engine/tests/user_namespace.h"

namespace {

using engine::Fd;
using engine::service::PersonOfPeer;
using engine::service::PersonOfProcess;
using zeplotest::UserNamespaceChild;

constexpr uid_t kNoNamespace = static_cast<uid_t>(-1);

// A socket that listens in the abstract namespace: any process may reach
// it, whatever its ids.
class Listener {
 public:
  Listener() : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    address_.sun_family = AF_UNIX;
    const std::string name = "zeplo-person-test-" + std::to_string(::getpid());
    name.copy(address_.sun_path + 1, sizeof address_.sun_path - 2);
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    listening_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address_), length_) == 0 &&
                 ::listen(fd_.get(), 8) == 0;
  }

  bool listening() const { return listening_; }

  // In a child: connects, then waits to be killed; the exit status on failure.
  int ConnectAndWait() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), length_) != 0) {
      return 3;
    }
    for (;;) ::pause();
  }

  // The next connection, within ten seconds.
  Fd Accept() const {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return Fd();
    return Fd(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Fd fd_;
  sockaddr_un address_{};
  socklen_t length_ = 0;
  bool listening_ = false;
};

// Takes on id `id` for good (in whatever namespace the process is).
bool Become(uid_t id) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 &&
         ::setresuid(id, id, id) == 0;
}

// Makes a user namespace of the process's own, owned by its id, with that
// id alone mapped (as 0).
bool NestNamespace() {
  const std::string own = "0 " + std::to_string(::geteuid()) + " 1\n";
  // Its ids changed: it may write its own map only once it is its own again.
  if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || ::unshare(CLONE_NEWUSER) != 0) return false;
  std::ofstream map("/proc/self/uid_map");
  map << own;
  map.flush();
  return map.good();
}

ucred CredentialsOf(int connection) {
  ucred cred{};
  socklen_t length = sizeof cred;
  ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &cred, &length);
  return cred;
}

class Persons : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' processes are made as root";
    ASSERT_TRUE(listener_.listening());
  }

  Listener listener_;
};

TEST_F(Persons, AUsersIdsCountAsThatUserAndRootsNamespacesMakeUsers) {
  const struct {
    const char* what;
    uid_t owner;  // of the namespace it runs in (kNoNamespace: the machine's)
    uid_t id;     // it runs as, in that namespace
    bool nested;  // in a namespace of its own below that one
    uid_t person;
  } cases[] = {
      {"a process of the machine's own namespace", kNoNamespace, 60101, false, 60101},
      {"an id of a namespace an ordinary user owns", 60102, 3, false, 60102},
      {"its root", 60102, 0, false, 60102},
      {"a namespace nested in one an ordinary user owns", 60102, 1, true, 60102},
      {"an id of a namespace root owns", 0, 2, false, 220002},
      {"a namespace nested in one root owns", 0, 1, true, 220001},
  };
  for (const auto& c : cases) {
    const auto inside = [&] {
      if (!Become(c.id) || (c.nested && !NestNamespace())) return 2;
      return listener_.ConnectAndWait();
    };
    std::unique_ptr<UserNamespaceChild> child;
    pid_t plain = -1;
    if (c.owner == kNoNamespace) {
      plain = ::fork();
      if (plain == 0) ::_exit(inside());
    } else {
      // Ids 0 on of an ordinary user's are 210000 on outside, of root's
      // 220000 on.
      child =
          std::make_unique<UserNamespaceChild>(c.owner, c.owner == 0 ? 220000 : 210000, 4, inside);
      ASSERT_TRUE(child->made()) << c.what;
    }
    const Fd connection = listener_.Accept();
    ASSERT_TRUE(connection.valid()) << c.what;
    const ucred cred = CredentialsOf(connection.get());
    EXPECT_EQ(PersonOfPeer(connection.get(), cred), c.person) << c.what;
    EXPECT_EQ(PersonOfProcess(cred.pid, cred.uid), c.person) << c.what;
    EXPECT_EQ(PersonOfProcess(cred.pid, cred.uid + 1), std::nullopt)
        << c.what << ": an id it does not run as";
    if (plain > 0) {
      ::kill(plain, SIGKILL);
      ::waitpid(plain, nullptr, 0);
    }
  }
}

TEST_F(Persons, AConnectionWhoseMakerHasGoneIsNobodys) {
  const pid_t maker = ::fork();
  if (maker == 0) ::_exit(Become(60103) ? listener_.ConnectAndWait() : 2);
  ASSERT_GT(maker, 0);
  const Fd connection = listener_.Accept();
  ASSERT_TRUE(connection.valid());
  const ucred cred = CredentialsOf(connection.get());
  ::kill(maker, SIGKILL);
  ::waitpid(maker, nullptr, 0);
  EXPECT_EQ(PersonOfPeer(connection.get(), cred), std::nullopt);
  EXPECT_EQ(PersonOfProcess(cred.pid, cred.uid), std::nullopt);
}

}  // namespace
