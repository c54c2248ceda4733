// What a user's own processes and folders may cost the service's other
// users: descriptors of a stopped FUSE file handed over by the thousand, a
// user's workers stopped with SIGSTOP, two users' folders that hold reads.
// Each leaves root's saves into its own folder, its loads and the saves at
// shutdown working, and no thread of the service waits for any of it.
// These need root; they skip without it.
#include <fcntl.h>
#include <grp.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/descriptor_passing.h"
#include "engine/include/zeplo.h"
#include "engine/protocol.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"

namespace {

using namespace zeplotest;
namespace wire = engine::wire;

constexpr uid_t kDaemon = 1;  // a second user beside nobody
constexpr uid_t kBin = 2;     // and a third
// The workers one user may have under way or waiting.
constexpr int kWorkersPerUser = 32;

// Becomes user `uid` for good (in a child process).
bool BecomeUser(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
         ::setresuid(uid, uid, uid) == 0;
}

// A program run as user `uid`, its output on a pipe, ended with the test.
class UserProgram {
 public:
  UserProgram(uid_t uid, const std::vector<std::string>& argv,
              const std::vector<std::string>& overrides) {
    const std::vector<char*> args = testsupport::ExecArgs(argv);
    const testsupport::ExecEnv env(overrides);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      if (BecomeUser(uid)) ::execve(args[0], args.data(), env.get());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = engine::Fd(fds[0]);
  }
  ~UserProgram() { End(); }
  UserProgram(const UserProgram&) = delete;
  UserProgram& operator=(const UserProgram&) = delete;

  // Waits up to `boundMs` for the program to end; true when it did, with
  // `output` what it wrote.
  bool Ended(int boundMs, std::string& output) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_.get(), POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      if (!ReadSome()) break;
    }
    End();
    output = output_;
    return true;
  }

  // Reads what is there; false once the program closed its output.
  bool ReadSome() {
    char buffer[4096];
    const ssize_t n = ::read(out_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  int output() const { return out_.get(); }
  const std::string& written() const { return output_; }

  void End() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  engine::Fd out_;
  std::string output_;
};

// The service's workers of user `uid`: the children of process `service`
// that run as that user.
std::vector<pid_t> WorkersOf(pid_t service, uid_t uid) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    pid_t parent = -1;
    uid_t user = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("PPid:", 0) == 0) parent = std::atoi(line.c_str() + 5);
      if (line.rfind("Uid:", 0) == 0) user = static_cast<uid_t>(std::atoi(line.c_str() + 4));
    }
    if (parent == service && user == uid) found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

// The service's worker of user `uid` when it has one; -1 without.
pid_t WorkerOf(pid_t service, uid_t uid) {
  const std::vector<pid_t> workers = WorkersOf(service, uid);
  return workers.empty() ? -1 : workers.back();
}

int ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
  }
  return -1;
}

class WorkerCaps : public SharedService {
 protected:
  // The service again, with a stall bound of `seconds`; a machine that
  // stops asks it to save its disks.
  void RestartWithBound(int seconds) {
    StopService();
    const std::string tools = Path("tools");
    std::filesystem::create_directories(tools);
    std::ofstream(tools + "/systemctl") << "#!/bin/sh\necho stopping\n";
    ASSERT_EQ(::chmod((tools + "/systemctl").c_str(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(
        StartService({"ZEPLO_STALL_SECONDS=" + std::to_string(seconds),
                      "ZEPLO_TOOL_PATH=" + tools + ":/usr/sbin:/usr/bin:/sbin:/bin"}));
  }

  // Root's disk S, loaded from an image in root's folder, saved at the
  // machine's stop.
  void LoadRootsDiskS() {
    ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
    Outcome o = Voladm({"create-image", Path("images/s.img"), "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = Voladm({"load", Path("images/s.img"), "--letter", "S"});
    ASSERT_EQ(o.status, 0) << o.out;
    uint64_t handle = 0;
    ASSERT_TRUE(ZeploFindVolumeByLetter(u'S', &handle)) << ZeploGetErrorCode();
    ASSERT_TRUE(ZeploSetProperties(handle, ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
  }

  // Root's save of S into its folder and a load from there answer within
  // 10 s.
  void ExpectRootsSaveAndLoad() {
    Outcome o = Voladm({"save", "S"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's save of S: " << o.out;
    const std::string image = Path("images/t.img");
    std::filesystem::remove(image);
    o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's new image: " << o.out;
    o = Voladm({"load", image, "--letter", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's load: " << o.out;
    o = Voladm({"destroy", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << o.out;
  }

  // Root's save and load, then the machine stops: S is saved.
  void ExpectRootsWorkAndTheSaveAtShutdown() {
    ASSERT_NO_FATAL_FAILURE(ExpectRootsSaveAndLoad());
    uint64_t handle = 0;
    ASSERT_TRUE(ZeploFindVolumeByLetter(u'S', &handle)) << ZeploGetErrorCode();
    WriteBytes(RamFile(handle), 32 * kMiB, Pattern(kMiB, 7));
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitForEnd(pid));
    started_ = false;
    EXPECT_EQ(ReadBytes(Path("images/s.img"), ZEPLO_IMAGE_HEADER_SIZE + 32 * kMiB, kMiB),
              Pattern(kMiB, 7))
        << "S is saved at shutdown";
    ASSERT_NO_FATAL_FAILURE(StartService({}));
  }

  // A folder of user `uid`'s that a FUSE file system of that user's serves,
  // with a 1 MiB file "image" that every user may read.
  std::string UsersFuseFolder(uid_t uid) {
    const std::string folder = Path("fuse-" + std::to_string(uid));
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(::chown(folder.c_str(), uid, uid), 0);
    return folder;
  }

  // Nobody's and daemon's folders of their own FUSE file systems, each
  // holding every read of its "image" (1 MiB); skips where FUSE cannot be
  // mounted.
  void HoldReadsInTwoUsersFolders(std::vector<std::unique_ptr<StalledFuse>>& folders) {
    for (const uid_t user : {kNobody, kDaemon}) {
      const std::string folder = UsersFuseFolder(user);
      folders.push_back(std::make_unique<StalledFuse>(folder, "image", user, user));
      if (!folders.back()->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
      WriteBytes(folders.back()->file(), 0, Pattern(kMiB, 5));
      folders.back()->Hold(FUSE_READ);
    }
  }
};

// Nobody holds a file of its own FUSE folder open, stops the daemon, and
// hands the service plain descriptors of that file, 2,000 of them, with
// requests that take none (the service's reads have no room for them: the
// kernel drops them unopened) and requests that take one (a worker takes
// them and refuses them; their close waits in that worker, and nobody's
// workers that wait are bounded), and O_PATH descriptors of it (which the
// service closes without asking the daemon). Its thread count stays
// bounded, and root's calls answer.
TEST_F(WorkerCaps, DescriptorsOfAStoppedFuseFileCostTheServiceNoThread) {
  ASSERT_NO_FATAL_FAILURE(RestartWithBound(2));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = UsersFuseFolder(kNobody);
  auto fuse = std::make_unique<StalledFuse>(folder, "stalled", kNobody, kNobody);
  if (!fuse->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);

  int go[2], done[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  socket_.copy(address.sun_path, sizeof address.sun_path - 1);
  const std::string file = fuse->file();
  // The descriptors each message carries, filled in the child: a child of
  // this process (whose FUSE daemon is a thread) may not allocate.
  std::vector<int> one(1), two(2);
  const std::string noPayload;
  const pid_t attacker = ::fork();
  if (attacker == 0) {
    if (!BecomeUser(kNobody)) ::_exit(1);
    const int plain = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const int named = ::open(file.c_str(), O_PATH | O_CLOEXEC);
    if (plain < 0 || named < 0) ::_exit(2);
    [[maybe_unused]] ssize_t n = ::write(done[1], "!", 1);
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(3);
    // Each message on a connection of its own (the service closes one
    // that hands over what it does not take), and each waits for the
    // service's answer or its close, at most 30 s.
    const auto send = [&](wire::Op op, int fd, std::vector<int>& fds) {
      std::fill(fds.begin(), fds.end(), fd);
      const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
      }
      const bool sent = wire::Send(connection, wire::MessageType::Request,
                                   static_cast<uint16_t>(op), noPayload, fds);
      pollfd p{connection, POLLIN, 0};
      const bool answered = sent && ::poll(&p, 1, 30000) == 1;
      ::close(connection);
      return answered;
    };
    // Told before this process ends: its own close of the file waits on
    // the daemon too.
    char result = '0';
    for (int i = 0; i < 4 && result == '0'; ++i) {
      if (!send(wire::Op::GetVolumes, named, two) || !send(wire::Op::ProbeImage, named, one)) {
        result = 'n';
      }
    }
    for (int i = 0; i < 500 && result == '0'; ++i) {
      if (!send(wire::Op::GetVolumes, plain, two) || !send(wire::Op::ProbeImage, plain, two)) {
        result = 'p';
      }
    }
    n = ::write(done[1], &result, 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(done[1]);
  // Nobody's process ends once the daemon's connection is ended.
  struct Reaped {
    pid_t pid;
    std::unique_ptr<StalledFuse>& fuse;
    ~Reaped() {
      fuse.reset();
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{attacker, fuse};
  char byte = 0;
  ASSERT_EQ(::read(done[0], &byte, 1), 1) << "nobody opened its file";
  fuse->Stop();
  ASSERT_EQ(::write(go[1], "!", 1), 1);
  ::close(go[1]);
  pollfd told{done[0], POLLIN, 0};
  ASSERT_EQ(::poll(&told, 1, 600000), 1) << "nobody's messages were all sent";
  ASSERT_EQ(::read(done[0], &byte, 1), 1);
  ::close(done[0]);
  EXPECT_EQ(byte, '0') << "each of nobody's messages was answered or refused within 30 s";

  EXPECT_LT(ThreadsOf(service), 64) << "the service's threads";
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  o = Voladm({"list"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's listing within 10 s: " << o.out;
  o = Voladm({"save", "S"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's save of S within 10 s: " << o.out;
  o = Voladm({"destroy", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(ServicePid(), service) << "the service still serves";
}

// Nobody probes an image in its own folder, on the file system of root's
// folder, and stops each probe's worker with SIGSTOP once it reached that
// file system: the service gives up on each and kills it. None of them
// counts against that file system, so root's save there, its load from
// there and the save at shutdown go on.
TEST_F(WorkerCaps, AUsersStoppedWorkersAreKilledAndCountNowhere) {
  ASSERT_NO_FATAL_FAILURE(RestartWithBound(1));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string image = Path("nobody/n.img");
  WriteBytes(image, 0, Pattern(kMiB, 3));
  ASSERT_EQ(::chown(image.c_str(), kNobody, kNobody), 0);
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  for (int i = 0; i <= 16; ++i) {
    SCOPED_TRACE("probe " + std::to_string(i));
    const std::string paused = Path("nobody/paused-" + std::to_string(i));
    ASSERT_EQ(::mkfifo(paused.c_str(), 0600), 0);
    ASSERT_EQ(::chown(paused.c_str(), kNobody, kNobody), 0);
    const engine::Fd signal(::open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(signal.valid());
    UserProgram probe(kNobody, {ZEPLO_TEST_HELPER, "probe", "-", image},
                      {"ZEPLO_SOCKET=" + socket_, "ZEPLO_TEST_PAUSE_AT=read-image",
                       "ZEPLO_TEST_PAUSE_SIGNAL=" + paused});
    pollfd p{signal.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the probe did not reach its pause";
    const pid_t worker = WorkerOf(service, kNobody);
    ASSERT_GT(worker, 0);
    const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, worker, 0)));
    ASSERT_TRUE(process.valid());
    // Nobody stops its own worker.
    const pid_t stopper = ::fork();
    if (stopper == 0) ::_exit(BecomeUser(kNobody) && ::kill(worker, SIGSTOP) == 0 ? 0 : 1);
    int status = -1;
    ASSERT_EQ(::waitpid(stopper, &status, 0), stopper);
    ASSERT_EQ(status, 0) << "nobody stops its worker";
    probe.End();
    pollfd ended{process.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ended, 1, 20000), 1) << "the stopped worker was given up on and killed";
  }
  ASSERT_NO_FATAL_FAILURE(ExpectRootsWorkAndTheSaveAtShutdown());
}

// Nobody and a second user each probe 33 times at once into their own
// FUSE folders, which hold reads. Starts count while they are under way:
// each user's work past its own 32 is refused at once, and what the two
// hold costs them, not a third user: that user's save into its own folder
// goes on, as root's save into its own folder and its load do. The probes
// end at the bound; their workers, killed, still wait in the folders,
// charged to the folders' owners: root's work and the save at shutdown go
// on after them too.
TEST_F(WorkerCaps, TwoUsersFoldersThatHoldReadsLeaveAThirdUsersAndRootsWorkAlone) {
  ASSERT_NO_FATAL_FAILURE(RestartWithBound(20));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "U"});
  ASSERT_EQ(o.status, 0) << o.out;
  const std::string thirdsFolder = Path("bin");
  ASSERT_EQ(::mkdir(thirdsFolder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(thirdsFolder.c_str(), kBin, kBin), 0);
  std::vector<std::unique_ptr<StalledFuse>> folders;
  std::vector<std::unique_ptr<UserProgram>> probes;
  ASSERT_NO_FATAL_FAILURE(HoldReadsInTwoUsersFolders(folders));
  if (IsSkipped()) return;
  for (int i = 0; i <= kWorkersPerUser; ++i) {
    for (const uid_t user : {kNobody, kDaemon}) {
      probes.push_back(std::make_unique<UserProgram>(
          user,
          std::vector<std::string>{ZEPLO_TEST_HELPER, "probe", "-",
                                   Path("fuse-" + std::to_string(user) + "/image")},
          std::vector<std::string>{"ZEPLO_SOCKET=" + socket_}));
    }
  }
  // Those refused answer at once; the others wait in the folders until the
  // bound. Each user's probes are all one or the other before the third
  // user asks for anything.
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  const uid_t users[2] = {kNobody, kDaemon};
  int refused[2] = {0, 0};
  std::vector<bool> ended(probes.size());
  const auto waiting = [&](size_t u) {
    return static_cast<int>(WorkersOf(service, users[u]).size());
  };
  const auto settled = [&] {
    return refused[0] + waiting(0) > kWorkersPerUser && refused[1] + waiting(1) > kWorkersPerUser;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!settled()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    std::vector<pollfd> outputs;
    for (size_t i = 0; i < probes.size(); ++i) {
      outputs.push_back({ended[i] ? -1 : probes[i]->output(), POLLIN, 0});
    }
    // A worker that reached its folder wakes nothing here: they are
    // counted again at least every 100 ms.
    if (::poll(outputs.data(), outputs.size(),
               static_cast<int>(std::min<int64_t>(left.count(), 100))) < 0) {
      break;
    }
    for (size_t i = 0; i < probes.size(); ++i) {
      if (!outputs[i].revents || probes[i]->ReadSome()) continue;
      ended[i] = true;
      // Refused at once: for the user's workers (error 121), or for the
      // descriptors its requests hold in the service.
      EXPECT_NE(probes[i]->written().find("error "), std::string::npos) << probes[i]->written();
      ++refused[i % 2];
    }
  }
  ASSERT_TRUE(settled()) << "each probe was refused or reached its folder: refused " << refused[0]
                         << " and " << refused[1] << ", waiting " << waiting(0) << " and "
                         << waiting(1);
  for (size_t u = 0; u < 2; ++u) {
    EXPECT_GE(refused[u], 1) << "starts under way count against each user's cap";
  }
  // Starts that were refused while others were under way may have left
  // room: each user then probes once more at a time, until one is refused,
  // and holds all it may.
  for (size_t u = 0; u < 2; ++u) {
    for (bool full = false; !full;) {
      SCOPED_TRACE("user " + std::to_string(users[u]));
      const int before = waiting(u);
      probes.push_back(std::make_unique<UserProgram>(
          users[u],
          std::vector<std::string>{ZEPLO_TEST_HELPER, "probe", "-",
                                   Path("fuse-" + std::to_string(users[u]) + "/image")},
          std::vector<std::string>{"ZEPLO_SOCKET=" + socket_}));
      UserProgram& probe = *probes.back();
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (;;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the probe was neither refused "
                                                              "nor reached its folder";
        pollfd p{probe.output(), POLLIN, 0};
        ASSERT_GE(::poll(&p, 1, 100), 0);
        if (p.revents && !probe.ReadSome()) {
          EXPECT_NE(probe.written().find("error "), std::string::npos) << probe.written();
          full = true;
          break;
        }
        if (waiting(u) > before) break;
      }
      ended.push_back(full);
    }
  }

  UserProgram save(kBin, {ZEPLO_VOLADM, "save", "U", "--to", thirdsFolder + "/u.img"},
                   {"ZEPLO_SOCKET=" + socket_});
  std::string saved;
  ASSERT_TRUE(save.Ended(10000, saved)) << "the third user's save answers within 10 s";
  EXPECT_EQ(saved, "Saved [U] to " + thirdsFolder + "/u.img\n");
  struct stat st;
  EXPECT_EQ(::stat((thirdsFolder + "/u.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kBin);
  ASSERT_NO_FATAL_FAILURE(ExpectRootsSaveAndLoad());
  for (size_t i = 0; i < probes.size(); ++i) {
    std::string out;
    if (!ended[i]) {
      EXPECT_TRUE(probes[i]->Ended(60000, out)) << "a probe ends at the bound";
    }
  }
  ASSERT_NO_FATAL_FAILURE(ExpectRootsWorkAndTheSaveAtShutdown());
}

// Nobody and a second user each probe 40 times at once (from one program
// each, a connection a probe) into their own FUSE folders, which hold
// reads, with a stall bound of 3 s. Every probe is told that a folder did
// not answer (121): those whose workers reached the folder at the bound,
// those past the user's workers at once. None is closed unanswered, which
// its caller would have to take for a call the service may still carry
// out (1726).
TEST_F(WorkerCaps, ManyProbesIntoTwoUsersHeldFoldersAllEndWithTheFoldersError) {
  ASSERT_NO_FATAL_FAILURE(RestartWithBound(3));
  constexpr int kProbesPerUser = 40;
  std::vector<std::unique_ptr<StalledFuse>> folders;
  ASSERT_NO_FATAL_FAILURE(HoldReadsInTwoUsersFolders(folders));
  if (IsSkipped()) return;
  std::vector<std::unique_ptr<UserProgram>> probes;
  for (const uid_t user : {kNobody, kDaemon}) {
    probes.push_back(std::make_unique<UserProgram>(
        user,
        std::vector<std::string>{ZEPLO_TEST_HELPER, "probes", "-",
                                 Path("fuse-" + std::to_string(user) + "/image"),
                                 std::to_string(kProbesPerUser)},
        std::vector<std::string>{"ZEPLO_SOCKET=" + socket_}));
  }
  for (auto& probe : probes) {
    std::string out;
    // Far beyond the bound: probes that hang fail here, not the run.
    ASSERT_TRUE(probe->Ended(120000, out)) << "the probes end";
    std::map<std::string, int> outcomes;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
      ++outcomes[out.substr(at, end - at)];
    }
    std::string told;
    for (const auto& [outcome, count] : outcomes)
      told += std::to_string(count) + " x " + outcome + "; ";
    EXPECT_EQ(outcomes["error 121"], kProbesPerUser) << told;
  }
}

}  // namespace
