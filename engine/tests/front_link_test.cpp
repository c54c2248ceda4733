// How the door hands users' connections on and refuses them: a connection
// is closed in the door only where its queue holds no descriptor, which a
// peek tells without taking anything; and a queue of connections handed
// over outlives a receiver that is killed, its word and all.
#include "engine/service/front_link.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/descriptor_passing.h"
#include "gtest/gtest.h"

namespace {

using engine::Fd;
using engine::service::Handed;
using engine::service::HandOverQueue;
using engine::service::ReceiveHandedOver;
using engine::service::RefuseAtOnce;

// A connection's two ends: the client's, and the one the door took.
struct Connection {
  Fd client;
  Fd taken;
};

Connection Connect() {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Connection c{Fd(pair[0]), Fd(pair[1])};
  // Room for all a case sends before the door looks.
  const int room = 1 << 20;
  ::setsockopt(c.client.get(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  return c;
}

bool SendWith(int socket, const std::string& bytes, int fd, int flags = 0) {
  return base::SendDescriptor(socket, fd, flags | MSG_NOSIGNAL, bytes) ==
         static_cast<ssize_t>(bytes.size());
}

struct RefusalCase {
  const char* sent;
  // What the client sends before the door refuses the connection, with
  // `carried` (a descriptor of its own) where it hands one over.
  void (*send)(int client, int carried);
  bool closedAtOnce;
};

const RefusalCase kRefusals[] = {
    {"nothing", [](int, int) {}, true},
    {"one byte", [](int c, int) { SendWith(c, "x", -1); }, true},
    {"100 KiB in many writes",
     [](int c, int) {
       for (int i = 0; i < 100; ++i) SendWith(c, std::string(1024, 'x'), -1);
     },
     true},
    {"an out-of-band byte", [](int c, int) { SendWith(c, "u", -1, MSG_OOB); }, true},
    {"a descriptor", [](int c, int fd) { SendWith(c, "x", fd); }, false},
    {"a descriptor behind 100 KiB, beyond the first peek",
     [](int c, int fd) {
       SendWith(c, std::string(100 << 10, 'x'), -1);
       SendWith(c, "x", fd);
     },
     false},
    {"a descriptor on an out-of-band byte, behind bytes",
     [](int c, int fd) {
       SendWith(c, "abc", -1);
       SendWith(c, "u", fd, MSG_OOB);
       SendWith(c, "def", -1);
     },
     false},
};

TEST(RefuseAtOnce, ClosesAtOnceOnlyWhatHoldsNoDescriptor) {
  for (const RefusalCase& refusal : kRefusals) {
    SCOPED_TRACE(refusal.sent);
    Connection c = Connect();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Fd carried(pair[0]);
    const Fd other(pair[1]);
    refusal.send(c.client.get(), carried.get());
    EXPECT_EQ(RefuseAtOnce(c.taken.get()), refusal.closedAtOnce);
    // The client is told, and can send no more.
    EXPECT_LT(::send(c.client.get(), "y", 1, MSG_NOSIGNAL | MSG_DONTWAIT), 0);
    char reply[64];
    EXPECT_GT(::recv(c.client.get(), reply, sizeof reply, MSG_DONTWAIT), 0);
  }
}

// The queue a connection went into keeps it when its receiver is killed
// before it took it: the next receiver takes it, with its descriptor.
TEST(HandOverQueue, KeepsWhatAKilledReceiverHadNotTaken) {
  HandOverQueue queue(4096);
  ASSERT_TRUE(queue.valid());
  Connection c = Connect();
  ASSERT_EQ(queue.Send(c.taken), Handed::Sent);
  EXPECT_FALSE(c.taken.valid()) << "the sender's copy goes once it is in flight";
  const pid_t receiver = ::fork();
  if (receiver == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(receiver, 0);
  ::kill(receiver, SIGKILL);
  ASSERT_EQ(::waitpid(receiver, nullptr, 0), receiver);
  std::vector<Fd> fds;
  bool wordDue = false;
  ASSERT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue), 1);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(::send(fds[0].get(), "z", 1, MSG_NOSIGNAL), 1) << "the same connection";
  char byte = 0;
  EXPECT_EQ(::recv(c.client.get(), &byte, 1, 0), 1);
  EXPECT_EQ(queue.Queued(), 0u);
}

// A receiver killed between a connection and its word leaves the word at
// the head: the next receiver passes over it.
TEST(HandOverQueue, PassesOverTheWordAKilledReceiverLeft) {
  HandOverQueue queue(4096);
  ASSERT_TRUE(queue.valid());
  // The killed receiver's take: a connection, not its word.
  const auto takeWithoutWord = [&queue] {
    Connection c = Connect();
    ASSERT_EQ(queue.Send(c.taken), Handed::Sent);
    std::vector<int> taken;
    ASSERT_EQ(base::ReceiveDescriptor(queue.reader(), taken, MSG_CMSG_CLOEXEC), 1);
    for (const int fd : taken) ::close(fd);
    ASSERT_EQ(queue.Queued(), 1u);
  };
  ASSERT_NO_FATAL_FAILURE(takeWithoutWord());
  Connection next = Connect();
  ASSERT_EQ(queue.Send(next.taken), Handed::Sent);
  std::vector<Fd> fds;
  bool wordDue = false;
  ASSERT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue), 1);
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(::send(fds[0].get(), "z", 1, MSG_NOSIGNAL), 1);
  char byte = 0;
  EXPECT_EQ(::recv(next.client.get(), &byte, 1, MSG_DONTWAIT), 1) << "the next connection";
  EXPECT_EQ(queue.Queued(), 0u) << "its own word taken with it";

  // A word alone: passed over, with nothing to take behind it.
  ASSERT_NO_FATAL_FAILURE(takeWithoutWord());
  fds.clear();
  EXPECT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(wordDue);
  EXPECT_TRUE(fds.empty());
  EXPECT_EQ(queue.Queued(), 0u);
}

// The door's words to grow a front go behind what it handed over before
// them: the receiver counts each as it passes over it, and takes the
// connections around them in their order, each with its descriptor.
TEST(HandOverQueue, WordsToGrowAreCountedBetweenTheConnections) {
  HandOverQueue queue(4096);
  ASSERT_TRUE(queue.valid());
  Connection first = Connect();
  Connection second = Connect();
  ASSERT_EQ(queue.Send(first.taken), Handed::Sent);
  ASSERT_TRUE(queue.SendGrow());
  const uint64_t grownAt = queue.Sent();
  ASSERT_EQ(queue.Send(second.taken), Handed::Sent);
  ASSERT_TRUE(queue.SendGrow());

  std::vector<Fd> fds;
  bool wordDue = false;
  size_t grows = 0;
  ASSERT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue, &grows), 1);
  EXPECT_EQ(grows, 0u) << "the word behind the first connection is not passed yet";
  EXPECT_LT(queue.Taken(), grownAt);
  ASSERT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue, &grows), 1);
  EXPECT_EQ(grows, 1u);
  EXPECT_GE(queue.Taken(), grownAt);
  ASSERT_EQ(fds.size(), 2u);
  for (size_t i = 0; i < fds.size(); ++i) {
    EXPECT_EQ(::send(fds[i].get(), "z", 1, MSG_NOSIGNAL), 1);
    char byte = 0;
    const Fd& client = i == 0 ? first.client : second.client;
    EXPECT_EQ(::recv(client.get(), &byte, 1, MSG_DONTWAIT), 1) << "connection " << i << " in order";
  }
  EXPECT_EQ(ReceiveHandedOver(queue.reader(), fds, false, wordDue, &grows), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_FALSE(wordDue) << "a word to grow is no connection waiting for its word";
  EXPECT_EQ(grows, 2u);
  EXPECT_EQ(queue.Queued(), 0u);
}

}  // namespace
