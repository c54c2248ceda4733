// The door frees a process it runs in a user's rights from a wait in that
// user's own FUSE mount by aborting the mount's connection
// (AbortOwnFuseConnections), and aborts nothing else. A connection is named
// by its device number, which the kernel hands to the next mount as soon
// as it is freed, and the door's look at who holds each connection takes as
// long as the processes' tables of descriptors make it. The attacker here
// stretches that look with thousands of descriptors in processes of its
// own, and frees its connection's number while the look goes on; another
// user's new mount takes the number and writes. That mount keeps working
// and loses nothing. The attacker's connection left as it is, the same
// look aborts it. These need root and /dev/fuse; they skip without.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/fd.h"
#include "engine/fuse_control.h"
#include "engine/service/fuse_aborts.h"
#include "engine/tests/service/stalled_fuse.h"
#include "gtest/gtest.h"

namespace {

using zeplotest::StalledFuse;

// Ids no account has and no other test acts as.
constexpr uid_t kAttacker = 64991;
constexpr uid_t kVictim = 64992;
// The attacker's processes that stretch the look, and the descriptors each
// holds (within what the kernel lets a process have here).
constexpr int kStretchers = 3;
constexpr rlim_t kStretchDescriptors = 20000;

// Takes on the attacker's ids, and ends with the test (a change of ids
// clears the signal of the parent's death, so it is asked for after).
bool BecomeAttacker() {
  return ::setgroups(0, nullptr) == 0 && ::setresgid(kAttacker, kAttacker, kAttacker) == 0 &&
         ::setresuid(kAttacker, kAttacker, kAttacker) == 0 &&
         ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
}

// The name of the FUSE connection of the mount on `dir` (its daemon
// answers).
std::string ConnectionOf(const std::string& dir) {
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 ? engine::FuseConnectionName(st.st_dev) : "";
}

// How many requests wait on connection `name`; -1 while there is none.
long WaitingOn(const std::string& name) {
  const engine::Fd control = engine::FuseControlFolder();
  const engine::Fd waiting(
      ::openat(control.get(), (name + "/waiting").c_str(), O_RDONLY | O_CLOEXEC));
  char text[32] = {};
  if (!waiting.valid() || ::read(waiting.get(), text, sizeof text - 1) <= 0) return -1;
  return std::atol(text);
}

// Polls `done` every millisecond for up to `boundMs`; true once it held.
template <typename Done>
bool WaitFor(int boundMs, Done&& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A child process of the attacker's, forked here (which calls the kernel
// alone: the test has threads); killed with this object.
class AttackersProcess {
 public:
  AttackersProcess(const AttackersProcess&) = delete;
  AttackersProcess& operator=(const AttackersProcess&) = delete;
  ~AttackersProcess() { Kill(); }

  pid_t pid() const { return pid_; }
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 protected:
  AttackersProcess() = default;
  pid_t pid_ = -1;
};

// Holds kStretchDescriptors descriptors (of /dev/null) until it is killed:
// the look reads each.
class Stretcher : public AttackersProcess {
 public:
  Stretcher() {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const rlimit files{kStretchDescriptors + 16, kStretchDescriptors + 16};
      rlimit now{};
      ::getrlimit(RLIMIT_NOFILE, &now);
      if (::setrlimit(RLIMIT_NOFILE, &files) != 0) {
        now.rlim_cur = now.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &now);
      }
      const int null = ::open("/dev/null", O_RDONLY);
      for (rlim_t i = 0; i < kStretchDescriptors && ::dup(null) >= 0; ++i) {
      }
      if (!BecomeAttacker()) ::_exit(1);
      [[maybe_unused]] ssize_t n = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ready_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1;
    ::close(ready[0]);
  }
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
};

// Waits in the lookup of `path`, on a mount whose daemon answers nothing:
// a request waiting on its connection. It ends once the connection is
// aborted.
class Waiter : public AttackersProcess {
 public:
  explicit Waiter(const std::string& path) {
    pid_ = ::fork();
    if (pid_ == 0) {
      if (!BecomeAttacker()) ::_exit(1);
      const int fd = ::open(path.c_str(), O_RDONLY);
      ::_exit(fd < 0 && (errno == ENOTCONN || errno == ECONNABORTED) ? 0 : 2);
    }
  }
  // True once it ended, told that the connection was aborted.
  bool EndsAborted(int boundMs) {
    int status = 0;
    if (pid_ <= 0 || !WaitFor(boundMs, [&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }))
      return false;
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
};

// Whether a thread of this process has descriptors of process `pid`'s in
// /proc open: the look is reading its table.
bool LookReads(pid_t pid) {
  const std::string table = "/proc/" + std::to_string(pid) + "/fd";
  const std::string infos = "/proc/" + std::to_string(pid) + "/fdinfo";
  for (int fd = 0; fd < 1024; ++fd) {
    char target[64];
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (table == target || infos == target) return true;
  }
  return false;
}

class FuseAborts : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not usable";
    char folder[] = "/tmp/fuse-aborts-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    dir_ = folder;
    ASSERT_EQ(::chmod(folder, 0755), 0);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    for (const std::string& made : made_) ::rmdir(made.c_str());
    ::rmdir(dir_.c_str());
  }

  // A new folder of `owner`'s in the test's folder.
  std::string Folder(const std::string& name, uid_t owner) {
    const std::string path = dir_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0755), 0);
    EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
    made_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(FuseAborts, OnlyTheConnectionTheLookFoundIsAborted) {
  const struct {
    const char* name;
    bool freed;
  } cases[] = {{"the attacker's number taken by another user's mount during the look", true},
               {"the attacker's connection left as it is", false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++round;
    // The attacker's mount: its daemon, a process of the attacker's, answers
    // nothing, and a process of the attacker's waits there.
    const std::string attackers = Folder("attacker-" + std::to_string(round), kAttacker);
    auto attackersMount = std::make_unique<StalledFuse>(attackers, "stalled", kAttacker, kAttacker);
    if (!attackersMount->mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const std::string number = ConnectionOf(attackers);
    ASSERT_NE(number, "");
    attackersMount->HandDaemonTo(kAttacker);
    Waiter waiter(attackers + "/asked");
    ASSERT_TRUE(WaitFor(10000, [&] { return WaitingOn(number) > 0; }))
        << "a request waits on the attacker's connection " << number;
    std::vector<std::unique_ptr<Stretcher>> stretchers;
    for (int i = 0; i < kStretchers; ++i) {
      stretchers.push_back(std::make_unique<Stretcher>());
      ASSERT_TRUE(stretchers.back()->ready());
    }

    std::mutex toldMutex;
    std::vector<std::string> told;
    std::atomic<bool> looked{false};
    // (Joined however the test ends.)
    std::jthread door([&] {
      engine::service::AbortOwnFuseConnections(kAttacker, [&](const std::string& line) {
        const std::lock_guard<std::mutex> lock(toldMutex);
        told.push_back(line);
      });
      looked = true;
    });
    // The victim's mounts, each served by a thread of this process (which
    // the look has passed once it reads the stretchers' tables).
    std::vector<std::unique_ptr<StalledFuse>> victims;
    engine::Fd written;
    const std::string data(256 << 10, 'v');
    if (c.freed) {
      EXPECT_TRUE(WaitFor(30000, [&] { return LookReads(stretchers.front()->pid()); }))
          << "the look reads the attacker's descriptors";
      // The attacker frees its connection: its waiting process ends, and
      // its mount goes (its daemon keeps its end of the connection).
      waiter.Kill();
      ASSERT_EQ(::umount2(attackers.c_str(), MNT_DETACH), 0);
      ASSERT_TRUE(WaitFor(10000, [&] { return WaitingOn(number) < 0; }))
          << "connection " << number << " went with the attacker's mount";
      // Each new mount takes the lowest free number: the victim mounts
      // until one has the attacker's.
      std::string taken;
      for (int i = 0; i < 64 && taken != number; ++i) {
        const std::string folder =
            Folder("victim-" + std::to_string(round) + "-" + std::to_string(i), kVictim);
        victims.push_back(std::make_unique<StalledFuse>(folder, "victim", kVictim, kVictim,
                                                        StalledFuse::kWritebackCache));
        ASSERT_TRUE(victims.back()->mounted());
        taken = ConnectionOf(folder);
      }
      ASSERT_EQ(taken, number) << "another mount took number " << number << " first";
      // Written to its cache, not yet to its daemon.
      written = engine::Fd(::open(victims.back()->file().c_str(), O_RDWR | O_CLOEXEC));
      ASSERT_TRUE(written.valid());
      ASSERT_EQ(::pwrite(written.get(), data.data(), data.size(), 0),
                static_cast<ssize_t>(data.size()));
      EXPECT_FALSE(looked) << "the look went on until the victim's mount took the number";
    }
    door.join();
    const std::string aborted = "aborted FUSE connection " + number + ",";
    const bool saidAborted = std::any_of(told.begin(), told.end(), [&](const std::string& line) {
      return line.rfind(aborted, 0) == 0;
    });
    if (c.freed) {
      EXPECT_FALSE(saidAborted);
      EXPECT_EQ(::fsync(written.get()), 0) << "the victim's writes reach its daemon: "
                                           << std::strerror(errno);
      ::posix_fadvise(written.get(), 0, 0, POSIX_FADV_DONTNEED);
      std::string back(data.size(), '\0');
      EXPECT_EQ(::pread(written.get(), back.data(), back.size(), 0),
                static_cast<ssize_t>(data.size()))
          << std::strerror(errno);
      EXPECT_TRUE(back == data) << "the victim's file reads back whole from its daemon";
    } else {
      EXPECT_TRUE(saidAborted);
      EXPECT_TRUE(waiter.EndsAborted(10000)) << "the attacker's waiting process is freed";
    }
    for (const std::string& line : told) std::fprintf(stderr, "the door: %s\n", line.c_str());
    written = engine::Fd();
    victims.clear();
    attackersMount.reset();
  }
}

}  // namespace
