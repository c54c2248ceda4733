// A service that cannot get what a call needs (a thread, a process), as on
// a machine whose process ids are all taken: that call fails, with words
// that say why, and the service serves on; and what many users acting
// together can make it hold, which stays below what root's calls need. The
// service and everything it starts run in a control group of the test's
// own whose cap on tasks is the machine's limit here. These need root and
// (but the users' test) a writable cgroup file system; they skip without.
#include <arpa/inet.h>
#include <dirent.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/service/front.h"
#include "engine/service/front_door.h"
#include "engine/service/unit.h"
#include "engine/tests/service/shared_service.h"

namespace {

using namespace zeplotest;

constexpr char kNoThreadOrProcess[] =
    "the machine gave the engine service no thread or process for the call";

// A pids control group of the test's own (cgroup v2, or v1's pids
// hierarchy), removed once nothing runs in it.
class TaskCap {
 public:
  TaskCap() {
    std::string base;
    if (::access("/sys/fs/cgroup/cgroup.controllers", F_OK) == 0) {
      base = "/sys/fs/cgroup";
    } else if (::access("/sys/fs/cgroup/pids/cgroup.procs", F_OK) == 0) {
      base = "/sys/fs/cgroup/pids";
    }
    if (base.empty()) return;
    dir_ = base + "/zeplo-test-" + std::to_string(::getpid());
    if (::mkdir(dir_.c_str(), 0755) != 0 || ::access((dir_ + "/pids.max").c_str(), W_OK) != 0) {
      ::rmdir(dir_.c_str());
      dir_.clear();
    }
  }
  // Once its service has stopped: what still runs there (launchers and
  // workers end with their service) is waited for.
  ~TaskCap() {
    if (dir_.empty()) return;
    Cap("max");
    std::ifstream procs(Procs());
    for (pid_t pid; procs >> pid;) WaitForEnd(pid);
    ::rmdir(dir_.c_str());
  }
  TaskCap(const TaskCap&) = delete;
  TaskCap& operator=(const TaskCap&) = delete;

  bool made() const { return !dir_.empty(); }
  std::string Procs() const { return dir_ + "/cgroup.procs"; }
  // At most `value` tasks ("max": no cap).
  bool Cap(const std::string& value) const {
    std::ofstream out(dir_ + "/pids.max");
    out << value;
    out.flush();
    return bool(out);
  }

 private:
  std::string dir_;
};

class Resources : public SharedService {
 protected:
  void TearDown() override {
    SharedService::TearDown();
    cap_.reset();
  }

  // The service alive: its process has not ended.
  bool Alive(pid_t pid) {
    const engine::Fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    pollfd p{fd.get(), POLLIN, 0};
    return fd.valid() && ::poll(&p, 1, 0) == 0;
  }

  std::string Log() {
    std::ifstream in(Path("service.log"));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::unique_ptr<TaskCap> cap_;
};

// Capped at no task more, the service can start no thread for a new
// connection, nor a worker for a save asked on a connection it serves
// already. Each of those calls fails, saying why, as the log does; the
// service lives on, and once the cap is lifted every call answers again.
TEST_F(Resources, AServiceThatCanStartNoThreadOrProcessFailsThatCallAndServesOn) {
  cap_ = std::make_unique<TaskCap>();
  const TaskCap& cap = *cap_;
  if (!cap.made()) GTEST_SKIP() << "no control group of the test's own can be made here";
  ASSERT_NO_FATAL_FAILURE(StopService());
  group_ = cap.Procs();
  ASSERT_NO_FATAL_FAILURE(StartService({}));
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
  ASSERT_EQ(o.status, 0) << o.out;
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  // This process's library keeps the connection of its last call, and the
  // service the thread that serves it.
  ASSERT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  uint64_t s = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'S', &s)) << ZeploGetErrorCode();

  ASSERT_TRUE(cap.Cap("0"));
  EXPECT_FALSE(ZeploSaveImageEx(s, 1, U16(Path("images/s.img")).c_str()));
  EXPECT_EQ(ZeploGetErrorCode(), ZEPLO_ERROR_NO_SYSTEM_RESOURCES);
  // The first worker the save needs takes the descriptor of its folder.
  EXPECT_NE(Log().find("cannot start a worker for the request of process"), std::string::npos);
  o = Voladm({"list"}, 30000);
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_NE(o.out.find(kNoThreadOrProcess), std::string::npos) << o.out;
  EXPECT_NE(Log().find("no thread could be started for the connection of process"),
            std::string::npos);
  EXPECT_TRUE(Alive(service)) << "the service ended";

  ASSERT_TRUE(cap.Cap("max"));
  o = Voladm({"save", "S", "--to", Path("images/s.img")}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
  o = Voladm({"list"}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(ServicePid(), service);
}

// With room for a few tasks more, some of what each call needs (a worker,
// a formatting tool, a thread) can be started and some cannot: each call
// either works or fails saying that the machine gave no thread or process,
// never as an I/O error, a busy device or a folder that did not answer.
TEST_F(Resources, CallsThatGetOnlyPartOfWhatTheyNeedSayWhy) {
  cap_ = std::make_unique<TaskCap>();
  const TaskCap& cap = *cap_;
  if (!cap.made()) GTEST_SKIP() << "no control group of the test's own can be made here";
  ASSERT_NO_FATAL_FAILURE(StopService());
  group_ = cap.Procs();
  ASSERT_NO_FATAL_FAILURE(StartService({}));
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
  ASSERT_EQ(o.status, 0) << o.out;
  for (const char* image : {"images/l.img", "images/m.img"}) {
    o = Voladm({"create-image", Path(image), "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
  }
  // Each call, and what undoes it once it worked.
  struct Call {
    std::vector<std::string> args;
    std::vector<std::string> undo;
  };
  const Call calls[] = {
      {{"create-image", Path("images/n.img"), "--size", "64M", "--fs", "exfat"}, {}},
      {{"create", "--size", "64M", "--fs", "ntfs", "--letter", "R"}, {"destroy", "R"}},
      {{"load", Path("images/l.img"), "--letter", "L"}, {"destroy", "L"}},
      {{"mount-image", Path("images/m.img"), "--letter", "M"}, {"unmount-image", "M"}},
      {{"save", "S", "--to", Path("images/s.img")}, {}},
      {{"list"}, {}},
  };
  const auto expectWorksOrSaysWhy = [&](const std::vector<std::string>& args) {
    const Outcome done = Voladm(args, 60000);
    if (done.status != 0) {
      EXPECT_NE(done.out.find(kNoThreadOrProcess), std::string::npos)
          << "voladm " << args[0] << ": " << done.out;
    }
    return done.status == 0;
  };
  const std::string tasks = cap.Procs().substr(0, cap.Procs().rfind('/')) + "/pids.current";
  for (int headroom = 0; headroom <= 6; ++headroom) {
    SCOPED_TRACE("room for " + std::to_string(headroom) + " tasks more");
    int current = 0;
    std::ifstream(tasks) >> current;
    ASSERT_GT(current, 0);
    ASSERT_TRUE(cap.Cap(std::to_string(current + headroom)));
    std::vector<std::vector<std::string>> left;
    for (const Call& call : calls) {
      if (!expectWorksOrSaysWhy(call.args) || call.undo.empty()) continue;
      if (!expectWorksOrSaysWhy(call.undo)) left.push_back(call.undo);
    }
    ASSERT_TRUE(cap.Cap("max"));
    for (const auto& undo : left) {
      o = Voladm(undo, 30000);
      EXPECT_EQ(o.status, 0) << o.out;
    }
    std::filesystem::remove(Path("images/n.img"));
  }
}

// A process of user `uid` that makes connections to the service when asked,
// each with a request's header and beside it a loopback TCP socket that
// lingers with unsent data its peer (this process's own listener, which
// takes nothing) never reads, its own copies closed: whoever drops the
// last reference waits in that socket's release for as long as this
// process lives. Its end resets them all.
class LadenUser {
 public:
  LadenUser(const std::string& socket, uid_t uid) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pair[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(1);
      }
      // A connection that sends nothing keeps the user's front from its
      // idle end however long the test takes to fill the others (minutes
      // with a sanitizer on a few cores).
      const int kept = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (kept < 0 || ::connect(kept, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(1);
      }
      const uint16_t port = Listen();
      for (uint8_t count; ::recv(pair[1], &count, 1, 0) == 1;) {
        char answer = port ? '0' : 'l';
        for (int i = 0; i < count && answer == '0'; ++i) {
          const int tcp = Lingering(port);
          const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
          const timeval bound{10, 0};
          if (tcp < 0 || c < 0 ||
              ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0 ||
              ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            answer = 'c';
            break;
          }
          // A connection refused before its send took nothing: then this
          // close is the last, and waits on a thread of its own.
          SendWith(c, tcp);
          std::thread([tcp, c] {
            ::close(tcp);
            ::close(c);
          }).detach();
        }
        ::send(pair[1], &answer, 1, MSG_NOSIGNAL);
      }
      ::_exit(0);
    }
    ::close(pair[1]);
    control_ = engine::Fd(pair[0]);
  }

  // Makes `count` such connections; '0' once they are made.
  char Send(uint8_t count) {
    if (::send(control_.get(), &count, 1, MSG_NOSIGNAL) != 1) return 'x';
    char answer = 'x';
    pollfd p{control_.get(), POLLIN, 0};
    if (::poll(&p, 1, 60000) == 1 && ::recv(control_.get(), &answer, 1, 0) != 1) answer = 'x';
    return answer;
  }

  ~LadenUser() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  pid_t pid() const { return pid_; }

 private:
  static uint16_t Listen() {
    const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(tcp, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(tcp, 1024) != 0 ||
        ::getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return 0;
    }
    return ntohs(address.sin_port);
  }

  static int Lingering(uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 1000; ++i) {
      if (::send(s, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
    }
    const linger forever{1, INT_MAX};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &forever, sizeof forever);
    return s;
  }

  static void SendWith(int connection, int fd) {
    uint8_t header[engine::wire::kHeaderSize];
    engine::wire::PutHeader(header, {engine::wire::MessageType::Request,
                                     static_cast<uint16_t>(engine::wire::Op::GetVolumes), 0});
    iovec part{header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &part;
    msg.msg_iovlen = 1;
    if (base::AttachDescriptors(msg, control, sizeof control, {fd})) {
      [[maybe_unused]] ssize_t n = ::sendmsg(connection, &msg, MSG_NOSIGNAL);
    }
  }

  pid_t pid_ = -1;
  engine::Fd control_;
};

struct Task {
  pid_t parent = 0;
  long uid = -1;  // real
  int threads = 0;
};

std::map<pid_t, Task> Tasks() {
  std::map<pid_t, Task> tasks;
  DIR* dir = ::opendir("/proc");
  while (const dirent* e = dir ? ::readdir(dir) : nullptr) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    Task task;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) task.parent = std::atoi(line.c_str() + 5);
      if (line.rfind("Uid:", 0) == 0) task.uid = std::atol(line.c_str() + 4);
      if (line.rfind("Threads:", 0) == 0) task.threads = std::atoi(line.c_str() + 8);
    }
    if (task.threads > 0) tasks[pid] = task;
  }
  if (dir) ::closedir(dir);
  return tasks;
}

// The processes of `top`'s tree (`top` too).
std::vector<pid_t> Tree(const std::map<pid_t, Task>& tasks, pid_t top) {
  std::vector<pid_t> tree = {top};
  for (size_t at = 0; at < tree.size(); ++at) {
    for (const auto& [pid, task] : tasks) {
      if (task.parent == tree[at]) tree.push_back(pid);
    }
  }
  return tree;
}

int TreeThreads(const std::map<pid_t, Task>& tasks, const std::vector<pid_t>& pids) {
  int threads = 0;
  for (const pid_t pid : pids) {
    const auto it = tasks.find(pid);
    threads += it == tasks.end() ? 0 : it->second.threads;
  }
  return threads;
}

// More users than may have full fronts at once each hold their front at
// its bound with connections whose release waits as long as they like, in
// the control group capped at the unit's TasksMax: each user's front holds
// no more than its threads, users beyond the full fronts get small ones and
// are served, the service and all it started hold no more tasks than other
// users are allowed, and root's create and save answer.
TEST_F(Resources, ManyUsersFrontsAtTheirBoundsLeaveRootItsCalls) {
  using engine::service::FrontTasks;
  using engine::service::kFrontsTasks;
  using engine::service::kFullFront;
  using engine::service::kFullFronts;
  using engine::service::kMaxRefusersInAll;
  using engine::service::kSmallFront;
  cap_ = std::make_unique<TaskCap>();
  ASSERT_NO_FATAL_FAILURE(StopService());
  if (cap_->made()) {
    group_ = cap_->Procs();
    ASSERT_TRUE(cap_->Cap(std::to_string(engine::service::kTasksMax)));
  }
  // Filling sixteen fronts takes minutes on a slow machine: no connection
  // of theirs is closed as idle meanwhile.
  ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_IDLE_SECONDS=3600"}));
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "S"});
  ASSERT_EQ(o.status, 0) << o.out;
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const std::map<pid_t, Task> idle = Tasks();
  const int before = TreeThreads(idle, Tree(idle, service));

  constexpr uid_t kFirst = 60001;
  const uid_t last = kFirst + kFullFronts + 1;
  const auto ofUsers = [&](const Task& task) { return task.uid >= kFirst && task.uid <= last; };
  // The most threads a process of user `uid` the service started has.
  const auto threadsOfFront = [&](uid_t uid) {
    const std::map<pid_t, Task> tasks = Tasks();
    int most = 0;
    for (const pid_t pid : Tree(tasks, service)) {
      if (tasks.at(pid).uid == uid) most = std::max(most, tasks.at(pid).threads);
    }
    return most;
  };
  std::vector<std::unique_ptr<LadenUser>> users;
  for (uid_t uid = kFirst; uid <= last; ++uid) {
    users.push_back(std::make_unique<LadenUser>(socket_, uid));
    LadenUser& user = *users.back();
    // A few at a time, each round once the front has taken what it takes
    // of the last (its threads grew, or stay as they are): a flood would
    // mostly be refused at the door. Those beyond the fronts are refused
    // whole.
    const int most =
        static_cast<int>(FrontTasks(uid < kFirst + kFullFronts ? kFullFront : kSmallFront));
    int threads = 0;
    for (int round = 0; round < 40 && threads < most; ++round) {
      ASSERT_EQ(user.Send(16), '0') << "user " << uid;
      const int before = threads;
      for (int still = 0; still < 10 && threads < before + 12;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int now = threadsOfFront(uid);
        still = now == threads ? still + 1 : 0;
        threads = now;
      }
      // No front: at most a process that refuses its connections.
      if (threads <= 1) break;
    }
  }
  // And more: a front at its bound takes none of them.
  for (const auto& user : users) ASSERT_EQ(user->Send(8), '0');
  const std::map<pid_t, Task> tasks = Tasks();
  ASSERT_TRUE(tasks.count(service)) << "the service ended";
  const std::vector<pid_t> tree = Tree(tasks, service);
  size_t theirs = 0;
  size_t full = 0;
  int theirThreads = 0;
  for (const pid_t pid : tree) {
    const Task& task = tasks.at(pid);
    if (!ofUsers(task)) continue;
    ++theirs;
    full += task.threads >= static_cast<int>(FrontTasks(kFullFront)) ? 1 : 0;
    theirThreads += task.threads;
    const bool fullFront = task.uid < static_cast<long>(kFirst + kFullFronts);
    EXPECT_LE(task.threads, static_cast<int>(FrontTasks(fullFront ? kFullFront : kSmallFront)))
        << "threads of process " << pid;
  }
  EXPECT_GE(full, kFullFronts) << "fronts at their bound";
  EXPECT_LE(theirs, kFullFronts + 2 + kMaxRefusersInAll) << "fronts and refusers";
  EXPECT_LE(theirThreads, static_cast<int>(kFrontsTasks + kMaxRefusersInAll));
  const int held = TreeThreads(tasks, tree) - before;
  EXPECT_LE(held, static_cast<int>(engine::service::kOtherUsersTasks))
      << "tasks the service and what it started hold for other users";
  std::fprintf(stderr, "the service held %d tasks more, %d of them in its users' rights\n", held,
               theirThreads);

  // A user beyond them is served by a small front of its own.
  o = RunCollecting({"/usr/bin/setpriv", "--reuid=" + std::to_string(last + 1),
                     "--regid=" + std::to_string(last + 1), "--clear-groups", ZEPLO_VOLADM, "list"},
                    {}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "R"}, 30000);
  EXPECT_EQ(o.status, 0) << "root's create: " << o.out;
  o = Voladm({"save", "R", "--to", Path("images/r.img")}, 30000);
  EXPECT_EQ(o.status, 0) << "root's save: " << o.out;
}

}  // namespace
