// The messages between the library and the service: every operation's
// fields go through the one table both ways, and a payload that breaks the
// table in any way is refused, never read beyond; a live service answers a
// malformed request with an error and goes on serving.
#include "engine/protocol.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_order.h"
#include "base/descriptor_passing.h"
#include "engine/tests/test_env.h"

namespace {

using engine::Fd;
using namespace engine::wire;
using zeplotest::Zeploctl;

// A value that fills `field` to its limits (descriptors of /dev/null).
Value Sample(const Field& field, int seed) {
  Value v;
  switch (field.kind) {
    case Kind::U8:
      v.number = 0xF0 + seed % 16;
      break;
    case Kind::U16:
      v.number = 0xFFF0 + seed % 16;
      break;
    case Kind::U32:
      v.number = 0xFFFFFFF0u + seed % 16;
      break;
    case Kind::U64:
      v.number = 0xFFFFFFFFFFFFFFF0ull + seed % 16;
      break;
    case Kind::Bytes:
      v.bytes.assign(std::min<uint32_t>(field.max, 40), static_cast<char>('a' + seed));
      break;
    case Kind::BytesList:
      v.list = {"", std::string(std::min<uint32_t>(field.maxItem, 9), 'x')};
      break;
    case Kind::U64List:
      v.numbers = {1, 2, ~0ull};
      break;
    case Kind::File:
    case Kind::Folder:
      v.file.state = FileArg::kOpened;
      v.file.path = "/some/where";
      if (field.kind == Kind::Folder) v.file.name = "file.img";
      v.file.fd = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      break;
  }
  return v;
}

Values Samples(const std::vector<Field>& fields) {
  Values values;
  for (size_t i = 0; i < fields.size(); ++i) values.push_back(Sample(fields[i], int(i)));
  return values;
}

std::vector<Fd> Dup(const std::vector<int>& fds) {
  std::vector<Fd> copies;
  for (int fd : fds) copies.emplace_back(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  return copies;
}

Values NoHooks() {
  return {Value::Text(""), Value::Number(1), Value::Number(0), Value::Text("")};
}

TEST(Protocol, EveryOperationsFieldsComeBackAsSent) {
  for (uint16_t op = 1; Spec(op); ++op) {
    const OpSpec& spec = *Spec(op);
    SCOPED_TRACE(spec.function);
    const Values args = Samples(spec.args);
    std::string payload;
    std::vector<int> fds;
    ASSERT_TRUE(EncodeRequest(spec, NoHooks(), args, payload, fds));
    std::vector<Fd> received = Dup(fds);
    Values hooks, decoded;
    ASSERT_TRUE(DecodeRequest(spec, payload, received, hooks, decoded));
    ASSERT_EQ(decoded.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      EXPECT_EQ(decoded[i].number, args[i].number) << spec.args[i].name;
      EXPECT_EQ(decoded[i].bytes, args[i].bytes) << spec.args[i].name;
      EXPECT_EQ(decoded[i].list, args[i].list) << spec.args[i].name;
      EXPECT_EQ(decoded[i].numbers, args[i].numbers) << spec.args[i].name;
      EXPECT_EQ(decoded[i].file.path, args[i].file.path) << spec.args[i].name;
      EXPECT_EQ(decoded[i].file.name, args[i].file.name) << spec.args[i].name;
      EXPECT_EQ(decoded[i].file.fd.valid(), args[i].file.fd.valid()) << spec.args[i].name;
    }
    const Values results = Samples(spec.results);
    std::string reply;
    ASSERT_TRUE(EncodeReply(spec, 0, results, reply));
    uint32_t error = 1;
    Values back;
    ASSERT_TRUE(DecodeReply(spec, reply, error, back));
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(back.size(), results.size());
    std::string failed;
    ASSERT_TRUE(EncodeReply(spec, 5, {}, failed));
    ASSERT_TRUE(DecodeReply(spec, failed, error, back));
    EXPECT_EQ(error, 5u);
  }
}

TEST(Protocol, ValuesBeyondTheirFieldsAreNotSent) {
  const OpSpec& create = *Spec(Op::CreateMemoryVolumeEx);
  Values args = Samples(create.args);
  args[6].bytes.assign(1025, 'l');  // the label's limit is 1024 bytes
  std::string payload;
  std::vector<int> fds;
  EXPECT_FALSE(EncodeRequest(create, NoHooks(), args, payload, fds));
  const OpSpec& link = *Spec(Op::CreateLink);
  args = Samples(link.args);
  args[2].number = 0x10000;  // a letter is 16 bits
  payload.clear();
  EXPECT_FALSE(EncodeRequest(link, NoHooks(), args, payload, fds));
  args.pop_back();
  payload.clear();
  EXPECT_FALSE(EncodeRequest(link, NoHooks(), args, payload, fds)) << "a field is missing";
}

// The request of AddAutoVolumeEx (texts, a list) with one file argument's
// operation after it, as one table: every way of breaking it.
TEST(Protocol, MalformedRequestsAreRefused) {
  const OpSpec& add = *Spec(Op::AddAutoVolumeEx);
  const OpSpec& save = *Spec(Op::SaveImageEx);
  std::string payload;
  std::vector<int> fds;
  ASSERT_TRUE(EncodeRequest(add, NoHooks(), Samples(add.args), payload, fds));
  Values hooks, args;
  std::vector<Fd> none;

  for (size_t cut = 0; cut < payload.size(); ++cut) {
    hooks.clear();
    args.clear();
    EXPECT_FALSE(DecodeRequest(add, payload.substr(0, cut), none, hooks, args)) << cut;
  }
  args.clear();
  hooks.clear();
  EXPECT_FALSE(DecodeRequest(add, payload + "!", none, hooks, args)) << "a byte too many";

  // The pause point's length (the first field) beyond its limit, then a
  // length beyond the payload, then a list count of 4 billion.
  std::string tooLong = payload;
  base::PutLe32(reinterpret_cast<uint8_t*>(tooLong.data()), 65);
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(add, tooLong, none, hooks, args));
  base::PutLe32(reinterpret_cast<uint8_t*>(tooLong.data()), 60);
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(add, tooLong.substr(0, 50), none, hooks, args));
  const size_t listAt = payload.find(std::string(9, 'x')) - 4 - 4 - 4;  // count, "", length
  std::string hugeCount = payload;
  base::PutLe32(reinterpret_cast<uint8_t*>(hugeCount.data() + listAt), 0xFFFFFFFFu);
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(add, hugeCount, none, hooks, args));

  // Descriptors: one missing, one too many, a state out of range.
  payload.clear();
  fds.clear();
  ASSERT_TRUE(EncodeRequest(save, NoHooks(), Samples(save.args), payload, fds));
  ASSERT_EQ(fds.size(), 1u);
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(save, payload, none, hooks, args));
  std::vector<Fd> two = Dup({fds[0], fds[0]});
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(save, payload, two, hooks, args));
  const size_t stateAt = payload.find("/some/where") - 4 - 1;
  std::string badState = payload;
  badState[stateAt] = 3;
  std::vector<Fd> one = Dup({fds[0]});
  hooks.clear();
  args.clear();
  EXPECT_FALSE(DecodeRequest(save, badState, one, hooks, args));
}

TEST(Protocol, HeadersOfAnotherProtocolAreRefused) {
  uint8_t bytes[kHeaderSize];
  PutHeader(bytes, Header{MessageType::Reply, 7, 12});
  Header h;
  ASSERT_TRUE(GetHeader(bytes, h));
  EXPECT_EQ(h.op, 7);
  EXPECT_EQ(h.length, 12u);
  uint8_t bad[kHeaderSize];
  std::memcpy(bad, bytes, sizeof bad);
  bad[0] ^= 1;
  EXPECT_FALSE(GetHeader(bad, h)) << "magic";
  std::memcpy(bad, bytes, sizeof bad);
  base::PutLe32(bad + 8, kMaxPayload + 1);
  EXPECT_FALSE(GetHeader(bad, h)) << "length";
  std::memcpy(bad, bytes, sizeof bad);
  base::PutLe16(bad + 4, 9);
  EXPECT_FALSE(GetHeader(bad, h)) << "type";
}

// A peer that sends a byte now and then, each well within the bound, is
// still held to the bound of its whole message.
TEST(Protocol, AMessageTrickledByteByByteEndsAtTheBoundOfTheWholeMessage) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const Fd reader(pair[0]), writer(pair[1]);
  constexpr uint32_t kLength = 200;
  uint8_t header[kHeaderSize];
  PutHeader(header, Header{MessageType::Request, 1, kLength});
  ASSERT_EQ(::send(writer.get(), header, sizeof header, 0), static_cast<ssize_t>(sizeof header));
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (uint32_t i = 0; i < kLength && !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (::send(writer.get(), "x", 1, MSG_NOSIGNAL) != 1) break;
    }
  });
  Message message;
  const ReadResult r = Receive(reader.get(), 1000, 300, message);
  stop = true;
  trickle.join();
  EXPECT_EQ(r, ReadResult::TimedOut) << "a whole message takes 4 s at this pace";
}

// Sends `bytes` with `count` descriptors of /dev/null, opened with
// `flags`, attached.
bool SendWithDescriptors(int socket, const std::string& bytes, size_t count, int flags = O_RDONLY) {
  std::vector<Fd> files;
  std::vector<int> fds;
  for (size_t i = 0; i < count; ++i) {
    files.emplace_back(::open("/dev/null", flags | O_CLOEXEC));
    fds.push_back(files.back().get());
  }
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)] = {};
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  if (count) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * count);
  }
  return ::sendmsg(socket, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Descriptors come with the first bytes of a message, and no more than its
// operation's files: one beyond, or any that come later, ends the message
// at once, before the rest of it (which never comes here) is waited for.
// A receiver with a taker never receives a descriptor itself: its reads
// have no room for one (the kernel drops it unopened), and a message whose
// operation takes files has them read by the taker, which may take them,
// refuse to (the message is read whole and its files dropped), or find them
// unfit.
TEST(Protocol, DescriptorsBeyondWhatAMessageCarriesEndItAtOnce) {
  struct Case {
    const char* what;
    MessageType type;
    Op op;
    size_t withHeader, withLaterByte;
    bool whole;  // the whole message is sent
    ReadResult expected;
    int flags = O_RDONLY;  // how the descriptors sent were opened
    enum { None, Takes, Refuses, FindsUnfit } taker = None;
    int takes = 0;  // how often the taker was asked (-1: any)
  };
  const std::vector<Case> cases = {
      {"a probe's one file with its header", MessageType::Request, Op::ProbeImage, 1, 0, true,
       ReadResult::Ok},
      {"a listing with a file", MessageType::Request, Op::GetVolumes, 1, 0, false,
       ReadResult::Malformed},
      {"a probe with two files", MessageType::Request, Op::ProbeImage, 2, 0, false,
       ReadResult::Malformed},
      {"a probe whose file comes after its header", MessageType::Request, Op::ProbeImage, 0, 1,
       false, ReadResult::Malformed},
      {"a second file on a later byte", MessageType::Request, Op::SaveImageEx, 1, 1, false,
       ReadResult::Malformed},
      {"a reply with a file", MessageType::Reply, Op::ProbeImage, 1, 0, false,
       ReadResult::Malformed},
      {"a probe's file, taken by the taker", MessageType::Request, Op::ProbeImage, 1, 0, true,
       ReadResult::Ok, O_PATH, Case::Takes, 1},
      {"a probe whose taker refuses to take its file", MessageType::Request, Op::ProbeImage, 1, 0,
       true, ReadResult::Dropped, O_PATH, Case::Refuses, 1},
      {"a probe whose taker finds its file unfit", MessageType::Request, Op::ProbeImage, 1, 0,
       true, ReadResult::Malformed, O_RDONLY, Case::FindsUnfit, 1},
      {"a listing with a file, beside a taker", MessageType::Request, Op::GetVolumes, 1, 0, false,
       ReadResult::Malformed, O_RDONLY, Case::Takes, 0},
      {"a probe whose file comes after its header, beside a taker", MessageType::Request,
       Op::ProbeImage, 0, 1, false, ReadResult::Malformed, O_RDONLY, Case::Takes, -1},
  };
  constexpr uint32_t kLength = 64;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Fd reader(pair[0]), writer(pair[1]);
    uint8_t header[kHeaderSize];
    PutHeader(header, Header{c.type, static_cast<uint16_t>(c.op), kLength});
    const std::string first = std::string(reinterpret_cast<const char*>(header), kHeaderSize) +
                              std::string(c.whole ? kLength : 8, 'x');
    ASSERT_TRUE(SendWithDescriptors(writer.get(), first, c.withHeader, c.flags));
    if (c.withLaterByte) {
      ASSERT_TRUE(SendWithDescriptors(writer.get(), "x", c.withLaterByte, c.flags));
    }
    Message message;
    int takes = 0;
    const DescriptorTaker taker = [&](int socket, size_t count, std::vector<Fd>& fds) {
      ++takes;
      if (c.taker == Case::Refuses) return Take::Refused;
      char bytes[kHeaderSize];
      iovec part{bytes, sizeof bytes};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
      msghdr msg{};
      msg.msg_iov = &part;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      if (::recvmsg(socket, &msg, MSG_CMSG_CLOEXEC) != kHeaderSize) return Take::Unfit;
      std::vector<int> given;
      base::TakeDescriptors(msg, given);
      for (const int fd : given) fds.emplace_back(fd);
      return c.taker == Case::Takes ? Take::Taken : Take::Unfit;
    };
    EXPECT_EQ(Receive(reader.get(), 1000, 3000, message, {},
                      c.taker == Case::None ? nullptr : taker),
              c.expected);
    EXPECT_EQ(message.fds.size(), c.expected == ReadResult::Ok ? c.withHeader : 0);
    if (c.takes >= 0) {
      EXPECT_EQ(takes, c.takes);
    }
  }
}

// A live private service: whatever a peer sends, it answers or closes that
// connection, and goes on serving the others.
class LiveService : public zeplotest::EngineTest {
 protected:
  Fd ConnectToService() {
    EngineSettings settings;
    EXPECT_TRUE(ZeploGetSettings(&settings));  // starts the service
    Fd folder;
    sockaddr_un address;
    unsigned length = 0;
    EXPECT_TRUE(SocketAddress(Path("root/socket"), address, length, folder));
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
    return socket;
  }

  // The reply's code, or -1 when the service closed the connection.
  int64_t Answer(int socket, uint16_t op, const std::string& payload) {
    if (!Send(socket, MessageType::Request, op, payload)) return -1;
    Message reply;
    if (Receive(socket, 10000, 10000, reply) != ReadResult::Ok) return -1;
    return base::GetLe32(reinterpret_cast<const uint8_t*>(reply.payload.data()));
  }

  // A listener of this test's own that the library takes for the service
  // (ZEPLO_SOCKET names it); invalid when it cannot listen.
  Fd FakeServiceListener() {
    Fd folder;
    sockaddr_un address;
    unsigned length = 0;
    const std::string path = Path("fake.socket");
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!SocketAddress(path, address, length, folder) ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 4) != 0) {
      return Fd();
    }
    SetEnv("ZEPLO_SOCKET", path);
    return listener;
  }
};

// A service that takes a call, says a few times that it goes on, and then
// falls silent: the caller waits through the notes, not past the silence.
TEST_F(LiveService, ACallWaitsWhileTheServiceSaysItGoesOnAndFailsWhenItFallsSilent) {
  const Fd listener = FakeServiceListener();
  ASSERT_TRUE(listener.valid());
  std::promise<void> firstClosed;
  std::thread service([&] {
    for (const bool answers : {true, false}) {
      Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      Message request;
      if (Receive(connection.get(), 10000, 10000, request) != ReadResult::Ok) return;
      for (int note = 0; note < 3; ++note) Send(connection.get(), MessageType::Working, 0, "");
      if (answers) {
        std::string reply;
        EncodeReply(*Spec(Op::GetSettings), 0, {Value::Number(1)}, reply);
        Send(connection.get(), MessageType::Reply, uint16_t(Op::GetSettings), reply);
        connection = Fd();
        firstClosed.set_value();
        continue;
      }
      // The silent one is held open until the caller gives up on it.
      Message none;
      Receive(connection.get(), 60000, 1000, none);
    }
  });
  EngineSettings settings{};
  EXPECT_TRUE(ZeploGetSettings(&settings)) << ZeploGetErrorCode();
  EXPECT_EQ(settings.AllowStandardUsers, 1u);
  // The next call finds its kept connection closed and goes on a new one.
  firstClosed.get_future().wait();
  EXPECT_FALSE(ZeploGetSettings(&settings));
  EXPECT_EQ(ZeploGetErrorCode(), 1726u)
      << "a call the service did not answer, not a lock's timeout";
  service.join();
}

// A call whose connection closes without a reply: a killed service can
// close the call's connection a moment before its listener, and that is
// still told as its end (1067), not as a call that a service that goes on
// did not answer (1726, for one that closed the call itself and still
// listens; never 1117, which says that a disk's I/O failed).
TEST_F(LiveService, ACallCutByTheServicesEndIsToldAsSuchWhileItsListenerLingers) {
  Fd folder;
  sockaddr_un address;
  unsigned length = 0;
  const std::string path = Path("fake.socket");
  ASSERT_TRUE(SocketAddress(path, address, length, folder));
  SetEnv("ZEPLO_SOCKET", path);
  // Listens, closes the first call unanswered and ends `lingerMs` later.
  const auto service = [&](int lingerMs, int ready) {
    const Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(address.sun_path);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener.get(), 4) != 0 || ::write(ready, "!", 1) != 1) {
      ::_exit(1);
    }
    Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    Message request;
    Receive(connection.get(), 10000, 10000, request);
    connection = Fd();
    std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs));
    ::_exit(0);
  };
  for (const int lingerMs : {150, 8000}) {
    SCOPED_TRACE(lingerMs);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) service(lingerMs, ready[1]);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EngineSettings settings{};
    EXPECT_FALSE(ZeploGetSettings(&settings));
    EXPECT_EQ(ZeploGetErrorCode(), lingerMs < 1000 ? 1067u : 1726u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// The initialisation changes nothing: one whose connection closes between
// its request and its reply while the service goes on (a user's front
// killed then) goes once more on a new connection, and is answered there,
// rather than failing as a call the service may still carry out.
TEST_F(LiveService, AnInitialisationCutOnItsWayGoesOnceMoreOnANewConnection) {
  const Fd listener = FakeServiceListener();
  ASSERT_TRUE(listener.valid());
  int initialisations = 0;
  std::thread service([&] {
    for (const bool answers : {false, true}) {
      Fd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      Message request;
      if (Receive(connection.get(), 10000, 10000, request) != ReadResult::Ok) return;
      if (request.header.op == uint16_t(Op::Initialize)) ++initialisations;
      if (!answers) continue;
      std::string reply;
      EncodeReply(*Spec(Op::Initialize), 0, {Value::Number(0)}, reply);
      Send(connection.get(), MessageType::Reply, uint16_t(Op::Initialize), reply);
    }
  });
  EXPECT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  service.join();
  EXPECT_EQ(initialisations, 2);
}

// Every thread of process `pid` has stopped.
bool AllThreadsStopped(pid_t pid) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') return false;
  }
  return !ec;
}

// A service that was stopped past the bound after which a private service
// with no client ends: the call of a connection that came meanwhile and
// still waits to be taken is served, not dropped with the listener by an
// end for idleness.
TEST_F(LiveService, ACallThatCameWhileTheServiceWasStoppedIsServed) {
  // Started by another process: no connection of this one stays open.
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  std::string status;
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  const size_t at = status.find("\npid: ");
  ASSERT_NE(at, std::string::npos) << status;
  const pid_t service = std::atoi(&status[at + 6]);
  ASSERT_EQ(::kill(service, SIGSTOP), 0);
  // Never left stopped, whatever check fails.
  struct Continued {
    pid_t pid;
    ~Continued() { ::kill(pid, SIGCONT); }
  } continued{service};
  const auto stoppedAt = std::chrono::steady_clock::now();
  while (!AllThreadsStopped(service)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Fd folder;
  sockaddr_un address;
  unsigned length = 0;
  ASSERT_TRUE(SocketAddress(Path("root/socket"), address, length, folder));
  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  std::string payload;
  std::vector<int> fds;
  ASSERT_TRUE(EncodeRequest(*Spec(Op::GetSettings), NoHooks(), {}, payload, fds));
  ASSERT_TRUE(Send(socket.get(), MessageType::Request, uint16_t(Op::GetSettings), payload));
  // Stopped for longer than a private service waits for a client (10 s).
  std::this_thread::sleep_until(stoppedAt + std::chrono::seconds(12));
  ASSERT_EQ(::kill(service, SIGCONT), 0);
  Message reply;
  ASSERT_EQ(Receive(socket.get(), 30000, 10000, reply), ReadResult::Ok) << "the call is answered";
  EXPECT_EQ(base::GetLe32(reinterpret_cast<const uint8_t*>(reply.payload.data())), 0u);
  ASSERT_EQ(Zeploctl({"status"}, &status), 0);
  EXPECT_NE(status.find("\npid: " + std::to_string(service) + "\n"), std::string::npos)
      << "the same service: " << status;
}

TEST_F(LiveService, AnswersMalformedRequestsAndGoesOnServing) {
  Fd socket = ConnectToService();
  EXPECT_EQ(Answer(socket.get(), 999, ""), 50) << "an operation it does not know";
  EXPECT_EQ(Answer(socket.get(), uint16_t(Op::GetSettings), "junk"), 87)
      << "fields that do not fit";
  std::string payload;
  std::vector<int> fds;
  ASSERT_TRUE(EncodeRequest(*Spec(Op::GetSettings), NoHooks(), {}, payload, fds));
  EXPECT_EQ(Answer(socket.get(), uint16_t(Op::GetSettings), payload), 0) << "still served";
  // Bytes of no message close the connection, and only it.
  const char garbage[] = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_EQ(::write(socket.get(), garbage, sizeof garbage - 1), ssize_t(sizeof garbage - 1));
  Message reply;
  const ReadResult end = Receive(socket.get(), 10000, 10000, reply);
  EXPECT_TRUE(end == ReadResult::Closed || end == ReadResult::Failed) << "closed or reset";
  EngineSettings settings;
  EXPECT_TRUE(ZeploGetSettings(&settings));
}

}  // namespace
