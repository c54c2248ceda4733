// A service that cannot get what a call needs (a thread, a process), as on
// a machine whose process ids are all taken: that call fails, with words
// that say why, and the service serves on. The service and everything it
// starts run in a control group of the test's own whose cap on tasks is
// the machine's limit here. These need root and a writable cgroup file
// system; they skip without.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "engine/include/zeplo.h"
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

}  // namespace
