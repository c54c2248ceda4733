// A service that cannot get what a call needs (a thread, a process), as on
// a machine whose process ids are all taken: that call fails, with words
// that say why, and the service serves on. The service and everything it
// starts run in a control group of the test's own whose cap on tasks is
// the machine's limit here. These need root and a writable cgroup file
// system; they skip without.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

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

}  // namespace
