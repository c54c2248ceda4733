// A user's folder whose FUSE daemon stopped (or holds one kind of request,
// a write, say, while it answers lookups and stats), where the service must
// reach a file: an ended save's temporary file at the service's start, a
// disk's bound image at a save. The work waits on that folder alone, within
// the stall bound (2 s here): the service serves meanwhile, root's calls
// and other disks' saves go on, and the service stops and starts again.
// These need root; they skip without it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/fuse.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/include/zeplo_drives.h"
#include "engine/tests/disk_test_util.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"
#include "tests/support/child_processes.h"

namespace {

using namespace zeplotest;

const std::vector<std::string> kCreateS = {"create", "--size",   "64M", "--fs",
                                           "fat32",  "--letter", "S"};

// How long the work of a timer or of a pass is given to reach a request
// that the daemon holds: on a loaded machine a try may be given up at the
// short bound before it got there (and the next interval, or pass, tries
// again). What the tests bound is what follows once it waits there.
constexpr int kReachesHeldMs = 120000;

// How files made by process `pid` name their writer: "<pid>.<start>".
std::string WriterTagOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The 22nd field, counted after the command's name, which may hold anything.
  size_t at = stat.rfind(')');
  for (int field = 2; field < 22 && at != std::string::npos; ++field) at = stat.find(' ', at + 1);
  return std::to_string(pid) + "." +
         (at == std::string::npos ? "0"
                                  : std::to_string(std::strtoull(&stat[at + 1], nullptr, 10)));
}

// Reads the service's log from `fd` until a line holds `text`; false when
// none did within `boundMs`.
bool LogSays(int fd, const std::string& text, int boundMs, std::string& seen) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  char buffer[4096];
  while (seen.find(text) == std::string::npos) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// The ends of saves, as the library tells them to this process.
class SaveEnds {
 public:
  static void Notify(uint64_t handle, uint32_t type) {
    if (type != ZEPLO_NOTIFY_SAVE_FINISHED) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++ended_[handle];
    changed_.notify_all();
  }
  static int Count(uint64_t handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_[handle];
  }
  // Waits up to `boundMs` for the save of `handle` that ends after `count`
  // had ended.
  static bool WaitPast(uint64_t handle, int count, int boundMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(boundMs),
                             [&] { return ended_[handle] > count; });
  }

 private:
  static inline std::mutex mutex_;
  static inline std::condition_variable changed_;
  static inline std::map<uint64_t, int> ended_;
};

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class StalledFolders : public SharedService {
 protected:
  // A test that failed shows what its service logged.
  void TearDown() override {
    if (HasFailure() && log_) {
      LogSays(log_->get(), "\n\n\n", 100, seen_);
      std::fprintf(stderr, "the service's log:\n%s\n", seen_.c_str());
    }
    SharedService::TearDown();
  }

  // The service again, with a stall bound of `seconds` and its log on a pipe.
  void RestartWithLog(int seconds = 2) {
    bound_ = seconds;
    if (started_) StopService();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    log_.reset(new engine::Fd(fds[0]));
    const engine::Fd writer(fds[1]);
    std::vector<std::string> env = {"ZEPLO_STALL_SECONDS=" + std::to_string(seconds)};
    if (mounting_) env.push_back("ZEPLO_MOUNT=on");
    env.insert(env.end(), env_.begin(), env_.end());
    ASSERT_NO_FATAL_FAILURE(StartService(env, 0, writer.get()));
  }

  // Runs `setup` with a service of a roomy bound, then has the service of
  // the bound before again: images written or read through the test's
  // daemon may move less than a worker's floor of progress in a short bound
  // on a loaded machine.
  void WithRoom(const std::function<void()>& setup) {
    const int bound = bound_;
    ASSERT_NO_FATAL_FAILURE(RestartWithLog(30));
    ASSERT_NO_FATAL_FAILURE(setup());
    ASSERT_NO_FATAL_FAILURE(RestartWithLog(bound));
  }

  // Nobody's 64 MiB FAT32 image made at `image` and loaded on `letter`.
  void MakeAndLoadAsNobody(const std::string& image, const std::string& letter) {
    WithRoom([&] {
      Outcome o = NobodyWithin(30000, {"create-image", image, "--size", "64M", "--fs", "fat32"});
      ASSERT_EQ(o.status, 0) << o.out;
      o = NobodyWithin(30000, {"load", image, "--letter", letter});
      ASSERT_EQ(o.status, 0) << o.out;
    });
  }

  // zeplo_test_helper run as user nobody, for whom the service mounts its
  // disks; ended (status -2) when it has not finished within `boundMs`.
  Outcome HelperAsNobody(const std::vector<std::string>& args, int boundMs) {
    std::vector<std::string> argv = {"/usr/sbin/runuser",
                                     "-u",
                                     "nobody",
                                     "--",
                                     "/usr/bin/env",
                                     "ZEPLO_SOCKET=" + socket_,
                                     "ZEPLO_MOUNT=on",
                                     ZEPLO_TEST_HELPER};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCollecting(argv, {}, boundMs);
  }

  // Nobody's 64 MiB FAT32 image made at `image` and mounted, served from its
  // file, on `letter`.
  void MakeAndMountAsNobody(const std::string& image, const std::string& letter) {
    WithRoom([&] {
      Outcome o = NobodyWithin(30000, {"create-image", image, "--size", "64M", "--fs", "fat32"});
      ASSERT_EQ(o.status, 0) << o.out;
      o = HelperAsNobody({"mount", letter, image}, 30000);
      ASSERT_EQ(o.status, 0) << o.out;
    });
  }

  // Root's create of T, its listing and its save of S each answer within
  // 10 s.
  void ExpectRootsCreateListAndSaveAnswer() {
    Outcome o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
    o = Voladm({"list"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's listing within 10 s: " << o.out;
    o = Voladm({"save", "S"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's save of S within 10 s: " << o.out;
  }

  // voladm as user nobody, ended (status -2) when it has not finished
  // within `boundMs`.
  Outcome NobodyWithin(int boundMs, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        "/usr/sbin/runuser",       "-u",        "nobody", "--", "/usr/bin/env",
        "ZEPLO_SOCKET=" + socket_, ZEPLO_VOLADM};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCollecting(argv, {}, boundMs);
  }

  // A folder of nobody's that a FUSE file system of nobody's serves.
  std::string NobodysFuseFolder(const std::string& name) {
    const std::string folder = Path("nobody/" + name);
    EXPECT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    return folder;
  }

  uint64_t HandleOf(char16_t letter) {
    uint64_t handle = 0;
    EXPECT_TRUE(ZeploFindVolumeByLetter(letter, &handle)) << ZeploGetErrorCode();
    return handle;
  }

  // Root's disk S, loaded from an image in a folder that answers.
  void LoadRootsDiskS() {
    ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
    Outcome o = Voladm({"create-image", Path("images/s.img"), "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = Voladm({"load", Path("images/s.img"), "--letter", "S"});
    ASSERT_EQ(o.status, 0) << o.out;
  }

  // An automatic save of root's disk S ends, and replaces its image, within
  // a few seconds. The end of a save of S made just before (root's own) may
  // still be on its way and come first: it says nothing of the automatic
  // one, so the wait goes on past each end until the image is replaced.
  void ExpectAnAutomaticSaveOfS() {
    const uint64_t s = HandleOf(u'S');
    const ino_t before = InodeOf(Path("images/s.img"));
    int ended = SaveEnds::Count(s);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ASSERT_TRUE(ZeploSetFlushState(s, 1, 3)) << ZeploGetErrorCode();
    while (InodeOf(Path("images/s.img")) == before) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !SaveEnds::WaitPast(s, ended, int(left.count()))) break;
      ended = SaveEnds::Count(s);
    }
    EXPECT_NE(InodeOf(Path("images/s.img")), before)
        << "the automatic save of S replaces its image within 10 s";
    ASSERT_TRUE(ZeploSetFlushState(s, 0, 3)) << ZeploGetErrorCode();
  }

  std::unique_ptr<engine::Fd> log_;
  int bound_ = 2;
  // Whether the services mount their disks on their letters' folders.
  bool mounting_ = false;
  // More settings of the services.
  std::vector<std::string> env_;
  std::string seen_;
};

// A save of user nobody's, into a folder of nobody's on FUSE, ended with
// its service and left its marker; nobody then stopped that FUSE daemon. The
// next service serves at once: the temporary file is looked for once it
// serves, and the folder that does not answer is left for a later pass.
TEST_F(StalledFolders, AnEndedSavesFolderThatDoesNotAnswerHoldsUpNoStartOfTheService) {
  const std::string folder = Path("nobody/fuse");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  StalledFuse fuse(folder);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const pid_t writer = testsupport::EndedChild();
  ASSERT_GT(writer, 0);
  const std::string marker = Path("root/save-" + WriterTagOf(writer) + "-4294967297-1.pending");
  ASSERT_NO_FATAL_FAILURE(StopService());
  {
    std::ofstream out(marker);
    out << "65534 65534\n" << folder << "\n.r.img.zeplo-0123456789abcdef\n";
  }
  fuse.Stop();
  ASSERT_NO_FATAL_FAILURE(RestartWithLog()) << "the service did not serve";
  Outcome o = Voladm({"list"}, 5000);
  EXPECT_EQ(o.status, 0) << "root's listing within 5 s: " << o.out;
  o = Voladm(kCreateS, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  EXPECT_TRUE(
      LogSays(log_->get(), "the folder " + folder + " did not answer within 2 s", 10000, seen_))
      << seen_;
  EXPECT_TRUE(std::filesystem::exists(marker)) << "kept for a later pass";
  ::waitpid(writer, nullptr, 0);
}

// The temporary files that ended saves of nobody's left are removed with
// nobody's rights: the one in nobody's folder goes, the one in a folder of
// root's that nobody may not change stays; the markers go with the pass.
TEST_F(StalledFolders, AnEndedSavesTemporaryFileIsRemovedWithItsUsersRights) {
  struct Case {
    const char* folder;
    bool nobodys;
  };
  const Case cases[] = {{"nobody/own", true}, {"roots", false}};
  const pid_t writer = testsupport::EndedChild();
  ASSERT_GT(writer, 0);
  ASSERT_NO_FATAL_FAILURE(StopService());
  std::vector<std::string> temporaries, markers;
  int n = 0;
  for (const Case& c : cases) {
    const std::string folder = Path(c.folder);
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    if (c.nobodys) {
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    }
    temporaries.push_back(folder + "/.r.img.zeplo-0123456789abcdef");
    std::ofstream(temporaries.back()) << "half a save";
    markers.push_back(Path("root/save-" + WriterTagOf(writer) + "-4294967297-" +
                           std::to_string(++n) + ".pending"));
    std::ofstream(markers.back()) << "65534 65534\n"
                                  << folder << "\n.r.img.zeplo-0123456789abcdef\n";
  }
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].folder);
    EXPECT_EQ(std::filesystem::exists(temporaries[i]), !cases[i].nobodys);
  }
  for (const std::string& marker : markers) EXPECT_FALSE(std::filesystem::exists(marker));
  ::waitpid(writer, nullptr, 0);
}

// Root's disk loaded from an image whose folder then became a FUSE mount
// whose daemon stopped: root's save of it fails at the bound, the automatic
// saves it asks for wait while that save waits in the folder, and root's
// create of another disk succeeds after each while the folder still does
// not answer.
TEST_F(StalledFolders, ASaveIntoAFolderThatDoesNotAnswerHoldsUpNoOtherCall) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  const std::string folder = Path("images");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const std::string image = folder + "/r.img";
  Outcome o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"load", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;
  StalledFuse fuse(folder);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  fuse.Stop();

  o = Voladm({"save", "R"}, 20000);
  EXPECT_EQ(o.status, 1) << "root's save fails within 20 s: " << o.out;
  EXPECT_NE(o.out.find("a folder's file system did not answer in time"), std::string::npos)
      << o.out;
  o = Voladm(kCreateS, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;

  // Each second, on the timer's saving thread.
  ASSERT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  uint64_t r = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'R', &r)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploSetFlushState(r, 1, 3)) << ZeploGetErrorCode();
  EXPECT_TRUE(LogSays(log_->get(), "the automatic saves of volume " + std::to_string(r) + " wait",
                      20000, seen_))
      << seen_;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  ASSERT_TRUE(ZeploSetFlushState(r, 0, 3)) << ZeploGetErrorCode();
}

// Nobody's disk, bound to an image in nobody's folder, whose FUSE daemon
// then holds one kind of request (and answers the rest) while the timer
// saves that disk: the save is abandoned at the stall bound, and root's
// create, root's save of another disk and the timer's save of it answer
// meanwhile; nobody's own save says what happened; a plain destroy of the
// held disk succeeds, and its image is never replaced.
TEST_F(StalledFolders, ASaveWhoseFolderHoldsOneKindOfRequestHoldsUpNobodyElse) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_TRUE(ZeploInitialize(SaveEnds::Notify)) << ZeploGetErrorCode();
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const struct {
    uint32_t opcode;
    const char* name;
  } held[] = {{FUSE_CREATE, "create"},
              {FUSE_WRITE, "write"},
              {FUSE_FSYNC, "fsync"},
              {FUSE_RENAME, "rename"}};
  for (const auto& h : held) {
    SCOPED_TRACE(h.name);
    const std::string folder = NobodysFuseFolder(std::string("fuse-") + h.name);
    StalledFuse fuse(folder, "stalled", kNobody, kNobody);
    if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const std::string image = folder + "/n.img";
    ASSERT_NO_FATAL_FAILURE(MakeAndLoadAsNobody(image, "N"));
    Outcome o;
    const ino_t saved = InodeOf(image);
    fuse.Hold(h.opcode);
    ASSERT_TRUE(ZeploSetFlushState(HandleOf(u'N'), 1, 3)) << ZeploGetErrorCode();
    ASSERT_TRUE(fuse.WaitHeld(1, kReachesHeldMs))
        << "the timer's save of N reached the held request";
    EXPECT_FALSE(fuse.HeldFromProcess(ServicePid())) << "the save waits in a worker";

    o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
    o = Voladm({"destroy", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << o.out;
    o = Voladm({"save", "S"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's save of S within 10 s: " << o.out;
    ASSERT_NO_FATAL_FAILURE(ExpectAnAutomaticSaveOfS());

    o = NobodyWithin(20000, {"save", "N"});
    EXPECT_EQ(o.status, 1) << "nobody's save fails at the bound: " << o.out;
    EXPECT_NE(o.out.find("voladm: save failed: a folder's file system did not answer in time"),
              std::string::npos)
        << o.out;
    o = Voladm({"destroy", "N"}, 20000);
    EXPECT_EQ(o.status, 0) << "a plain destroy of N within 20 s: " << o.out;
    EXPECT_TRUE(LogSays(log_->get(), "was abandoned: the folder of " + image, 1000, seen_))
        << seen_;
    // What the abandoned saves had begun lands nowhere once they go on
    // (a rename asked for before the bound ran out is the file system's to
    // finish).
    fuse.Release();
    if (h.opcode != FUSE_RENAME) {
      EXPECT_EQ(InodeOf(image), saved) << "the image is not replaced by an abandoned save";
    }
  }
}

// Nobody's work on images in a folder of nobody's whose daemon holds that
// work's requests: an image made there, and images probed, loaded and
// mounted from there, while their writes or reads are held, or the flushes
// and releases that closes ask for. Each call fails at the stall bound (or
// answers, once it has what it asked of the file) instead of waiting on a
// thread of the service for as long as the daemon likes, no request there
// comes from the service, and root's create, list and save of other disks
// answer meanwhile.
TEST_F(StalledFolders, WorkOnImagesInAFolderThatHoldsRequestsEndsAtTheBound) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  // Each read held on an image of its own: a read held keeps its page
  // locked, and the next call's open of that file would wait for it.
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] {
    for (const char* name : {"probed", "loaded", "mounted"}) {
      const std::string image = folder + "/" + name + ".img";
      const Outcome o =
          NobodyWithin(30000, {"create-image", image, "--size", "64M", "--fs", "fat32"});
      ASSERT_EQ(o.status, 0) << o.out;
    }
  }));
  // voladm reads the image itself before it loads it; the helper's calls
  // leave every read to the service.
  const std::string helper = ZEPLO_TEST_HELPER;
  // A close of any descriptor of a file there but one that only names it
  // (even a duplicate's) asks for a flush, and the last one a release.
  const std::set<uint32_t> closes = {FUSE_FLUSH, FUSE_RELEASE, FUSE_RELEASEDIR};
  // Each held request waits in a worker (or the caller), never in the
  // service. `status`: the call's (1: it fails at the bound, saying
  // `said`); `letter`: the disk it leaves, destroyed once the folder answers.
  const struct {
    std::set<uint32_t> opcodes;
    std::vector<std::string> call;
    int status;
    const char* said;
    const char* letter;
  } held[] = {
      {{FUSE_WRITE},
       {ZEPLO_VOLADM, "create-image", folder + "/made.img", "--size", "64M", "--fs", "fat32"},
       1,
       "a folder's file system did not answer in time",
       nullptr},
      {{FUSE_READ}, {helper, "probe", "-", folder + "/probed.img"}, 1, "error 121", nullptr},
      {{FUSE_READ}, {helper, "load", "N", folder + "/loaded.img"}, 1, "error 121", nullptr},
      {{FUSE_READ}, {helper, "mount", "M", folder + "/mounted.img"}, 1, "error 121", nullptr},
      // The service has what it asked of the file before the worker's
      // close waits.
      {closes, {helper, "probe", "-", folder + "/probed.img"}, 0, "status 0", nullptr},
      {closes, {helper, "mount", "M", folder + "/mounted.img"}, 0, "", "M"},
      // The worker's close of the image waits before it tells the copy done.
      {closes, {helper, "load", "N", folder + "/loaded.img"}, 1, "error 121", nullptr},
      // The close of the written image waits once its landing was claimed:
      // the image may land when the folder answers.
      {closes,
       {ZEPLO_VOLADM, "create-image", folder + "/closed.img", "--size", "64M", "--fs", "fat32"},
       1,
       "a folder's file system did not answer in time",
       nullptr},
  };
  for (const auto& h : held) {
    SCOPED_TRACE(h.call[1] + " " + h.call.back() + " with " + std::to_string(h.opcodes.size()) +
                 " kinds of request held");
    fuse.Hold(h.opcodes);
    std::vector<std::string> argv = {"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env"};
    argv.push_back("ZEPLO_SOCKET=" + socket_);
    argv.insert(argv.end(), h.call.begin(), h.call.end());
    Outcome o = RunCollecting(argv, {}, 20000);
    EXPECT_EQ(o.status, h.status) << o.out;
    EXPECT_NE(o.out.find(h.said), std::string::npos) << o.out;
    EXPECT_TRUE(fuse.WaitHeld(1, 10000)) << "the daemon holds a request of the call's";
    EXPECT_FALSE(fuse.HeldFromProcess(ServicePid())) << "a thread of the service waits there";
    ExpectRootsCreateListAndSaveAnswer();
    o = Voladm({"destroy", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << o.out;
    fuse.Release();
    if (h.letter) {
      o = Voladm({"destroy", h.letter}, 10000);
      EXPECT_EQ(o.status, 0) << o.out;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/made.img")) << "the abandoned image never lands";
}

// A served image whose folder answers its open but holds the reads of its
// file system is linked to another letter: its mount waits in a worker, for
// the driver's bound, and the engine lock is nobody's meanwhile.
TEST_F(StalledFolders, AServedImagesMountWhoseFolderHoldsReadsHoldsUpNoOtherCall) {
  mounting_ = true;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/linked.img";
  ASSERT_NO_FATAL_FAILURE(MakeAndMountAsNobody(image, "M"));
  // What the kernel keeps of the image goes: the new mount's driver reads
  // it from the daemon.
  {
    const engine::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  }
  fuse.Hold(FUSE_READ);
  Outcome linked;
  std::thread link([&] { linked = HelperAsNobody({"link", "M", "L"}, 90000); });
  EXPECT_TRUE(fuse.WaitHeld(1, 20000)) << "the daemon holds a read of the mount's";
  EXPECT_FALSE(fuse.HeldFromProcess(ServicePid())) << "a thread of the service waits there";
  ExpectRootsCreateListAndSaveAnswer();
  fuse.Release();
  link.join();
  EXPECT_NE(linked.status, -2) << "the link ends within the driver's bound: " << linked.out;
  // Wherever the disk is now, it is destroyed whole.
  EXPECT_EQ(Voladm({"destroy", "T"}, 10000).status, 0);
  Outcome o = Voladm({"destroy", linked.status == 0 ? "L" : "M"}, 30000);
  EXPECT_EQ(o.status, 0) << o.out;
}

// Nobody's disk served from an image in a folder that holds reads is saved
// into a folder of nobody's that answers: the save fails at the bound, and
// says that the folder of the served image did not answer, not the one it
// was to be saved into.
TEST_F(StalledFolders, TheSaveOfAServedImageWhoseFolderHoldsReadsNamesThatFolder) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/served.img";
  WithRoom([&] {
    Outcome o = NobodyWithin(30000, {"create-image", image, "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = NobodyWithin(30000, {"mount-image", image, "--letter", "M"});
    ASSERT_EQ(o.status, 0) << o.out;
  });
  // What the kernel keeps of the image goes: the save reads it from the
  // daemon.
  {
    const engine::Fd fd(::open(image.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    ASSERT_EQ(::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED), 0);
  }
  fuse.Hold(FUSE_READ);
  const std::string copy = Path("nobody/copy.img");
  const Outcome o = NobodyWithin(30000, {"save", "M", "--to", copy});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_TRUE(LogSays(log_->get(), "the folder of " + image + " did not answer", 10000, seen_))
      << seen_;
  EXPECT_EQ(seen_.find("the folder of " + copy + " did not answer"), std::string::npos) << seen_;
  fuse.Release();
  EXPECT_EQ(Voladm({"unmount-image", "M"}, 30000).status, 0);
}

// Nobody's served FAT32 disk, mounted on its letter, holds data not yet in
// its image when the image's folder starts holding writes: its flush (a
// save) waits there in a worker, given up at the bound, and its destroy
// answers, so no thread of the service is left in the folder: root's calls
// answer, the service stops whole, and the next one serves. Once the
// folder answers, the flush given up on lands: the image mounted again
// holds the data.
TEST_F(StalledFolders, AServedDisksFlushAndUnmountLeaveNoThreadOfTheServiceInItsFolder) {
  mounting_ = true;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/served.img";
  ASSERT_NO_FATAL_FAILURE(MakeAndMountAsNobody(image, "M"));
  {
    // Data the disk's file system keeps in memory for now.
    const engine::Fd out(
        ::open(Path("drives/M/data.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(out.valid());
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 8; ++i) ASSERT_EQ(::write(out.get(), block.data(), block.size()), 1 << 20);
  }
  // The service's threads found waiting in the kernel at every one of ten
  // looks over two seconds: one held in the folder never leaves, while the
  // service's own writes come and go.
  const auto threadsWaitingInTheKernel = [&] {
    std::map<std::string, int> seen;
    for (int look = 0; look < 10; ++look) {
      const std::string tasks = "/proc/" + std::to_string(ServicePid()) + "/task";
      for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t name = line.rfind(')');
        if (name != std::string::npos && line.compare(name, 3, ") D") == 0)
          ++seen[task.path().filename()];
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return std::count_if(seen.begin(), seen.end(), [](const auto& t) { return t.second == 10; });
  };
  fuse.Hold(FUSE_WRITE);
  Outcome o = Voladm({"save", "M"}, 30000);
  EXPECT_NE(o.status, 0) << "the save of M fails: " << o.out;
  EXPECT_NE(o.status, -2) << "the save of M ends at the bound: " << o.out;
  EXPECT_TRUE(fuse.WaitHeld(1, 10000)) << "the flush reached the held write";
  o = Voladm({"destroy", "M"}, 60000);
  EXPECT_EQ(o.status, 0) << "the destroy of M answers: " << o.out;
  ExpectRootsCreateListAndSaveAnswer();
  EXPECT_EQ(threadsWaitingInTheKernel(), 0) << "a thread of the service waits in the folder";

  const pid_t old = ServicePid();
  o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {"ZEPLO_SOCKET=" + socket_}, 60000);
  EXPECT_EQ(o.status, 0) << "the service stops within 60 s: " << o.out;
  EXPECT_TRUE(WaitForEnd(old)) << "the whole process ends";
  started_ = false;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "U"}, 10000);
  EXPECT_EQ(o.status, 0) << "the next service's create within 10 s: " << o.out;
  fuse.Release();
  // The image is mounted again once the loop device the flush holds has
  // gone: never two at once.
  for (int tries = 0; tries < 60; ++tries) {
    o = HelperAsNobody({"mount", "M", image}, 30000);
    if (o.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_EQ(o.status, 0) << o.out;
  {
    std::ifstream data(Path("drives/M/data.bin"), std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(data)),
                           std::istreambuf_iterator<char>());
    EXPECT_EQ(held, std::string(8 << 20, 'x')) << "the data the flush held reached the image";
  }
  EXPECT_EQ(Voladm({"destroy", "M"}, 30000).status, 0);
}

// Whatever works on a user's served image (its mount, the query of its
// space, its saves, a resize) opens it in a worker of its own: the service
// holds no descriptor of it at any time, so no close of the service's can
// wait on the image's file system.
TEST_F(StalledFolders, TheServiceHoldsNoDescriptorOfAUsersServedImage) {
  mounting_ = true;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(30));
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/served.img";
  // NTFS: the one file system every resize tool here grows.
  Outcome o = NobodyWithin(30000, {"create-image", image, "--size", "64M", "--fs", "ntfs"});
  ASSERT_EQ(o.status, 0) << o.out;
  const auto descriptorsThere = [&] {
    int found = 0;
    const std::string fds = "/proc/" + std::to_string(ServicePid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
      if (!error && target.rfind(folder + "/", 0) == 0) ++found;
    }
    return found;
  };
  const struct {
    const char* what;
    std::vector<std::string> call;
  } steps[] = {
      {"nobody's mount on a letter",
       {"/usr/sbin/runuser", "-u", "nobody", "--", "/usr/bin/env", "ZEPLO_SOCKET=" + socket_,
        "ZEPLO_MOUNT=on", ZEPLO_TEST_HELPER, "mount", "M", image}},
      {"save", {ZEPLO_VOLADM, "save", "M"}},
      {"save elsewhere", {ZEPLO_VOLADM, "save", "M", "--to", Path("images/copy.img")}},
      {"resize", {ZEPLO_VOLADM, "resize-image", "M", "--size", "96M"}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Bounded only against a hang: a resize copies the image through the
    // test's daemon, which a loaded machine makes slow.
    o = RunCollecting(step.call, {}, 300000);
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(descriptorsThere(), 0) << "the service holds a descriptor of the image";
    // A worker reads the file system's records (NTFS's space is then
    // refused, 1005: only FAT's and exFAT's are read from the image).
    uint64_t total = 0, free = 0;
    ZeploDrivesQuerySpace(u'M', &total, &free);
    EXPECT_EQ(ZeploGetErrorCode(), 1005u);
    EXPECT_EQ(descriptorsThere(), 0) << "the service holds a descriptor of the image";
  }
  EXPECT_EQ(Voladm({"destroy", "M"}, 30000).status, 0);
}

// While the timer's save of a disk waits on a write its folder holds, the
// service stops (its saves abandoned at the stall bound), says so, and the
// next one starts and serves; once the folder answers, the old process ends
// too.
TEST_F(StalledFolders, TheServiceStopsAndStartsAgainWhileASaveWaitsInAFolder) {
  // The old service ends with a thread still waiting in the folder's write.
  // In a build with LeakSanitizer its check at the end would stop every
  // thread first and so wait on that one for as long: the services of this
  // test end without the check.
  const char* asan = std::getenv("ASAN_OPTIONS");
  struct RestoreAsanOptions {
    bool had;
    std::string value;
    ~RestoreAsanOptions() {
      if (had) {
        ::setenv("ASAN_OPTIONS", value.c_str(), 1);
      } else {
        ::unsetenv("ASAN_OPTIONS");
      }
    }
  } restore{asan != nullptr, asan ? asan : ""};
  ::setenv("ASAN_OPTIONS", (restore.value + (restore.had ? ":" : "") + "detect_leaks=0").c_str(),
           1);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/n.img";
  ASSERT_NO_FATAL_FAILURE(MakeAndLoadAsNobody(image, "N"));
  Outcome o;
  ASSERT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  fuse.Hold(FUSE_WRITE);
  ASSERT_TRUE(ZeploSetFlushState(HandleOf(u'N'), 1, 3)) << ZeploGetErrorCode();
  ASSERT_TRUE(fuse.WaitHeld(1, kReachesHeldMs)) << "the timer's save of N reached the held write";

  const pid_t old = ServicePid();
  o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {"ZEPLO_SOCKET=" + socket_}, 60000);
  EXPECT_EQ(o.status, 0) << "the service stops within 60 s: " << o.out;
  started_ = false;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  EXPECT_NE(ServicePid(), old);
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "the next service's create within 10 s: " << o.out;
  fuse.Release();
  EXPECT_TRUE(WaitForEnd(old)) << "the old process ends once its folder answers";
}

// A folder that holds every new file (or whose daemon stopped), into which
// root's saves of a disk bound there are abandoned again and again. Each
// worker given up on is killed: where the daemon took the request and holds
// it, the worker still waits, and past the bound of those its file system
// gets no more of them (the refusal names the folder, and the refused
// save asks it nothing); where the daemon
// stopped before it took the request, the killed worker ends and counts
// nowhere. Root's saves, loads and destroys of other disks go on. (The create of the save's new file is held, not its writes:
// while the machine writes much elsewhere, the kernel slows every writer
// before its write reaches the folder, and a save that moves that slowly is
// given up before it waits there, and ends.)
TEST_F(StalledFolders, AbandonedSavesInOneFolderStopNoCallElsewhere) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(1));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "the daemon stopped" : "new files held");
    const std::string folder = Path(stopped ? "fuse-stopped" : "fuse-held");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    StalledFuse fuse(folder);
    if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
    const std::string image = folder + "/r.img";
    // Made and loaded by a service with room: writing the image through the
    // test's daemon may take longer than the short bound on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(RestartWithLog(30));
    Outcome o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = Voladm({"load", image, "--letter", "R"});
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_NO_FATAL_FAILURE(RestartWithLog(1));
    if (stopped) {
      fuse.Stop();
    } else {
      fuse.Hold(FUSE_CREATE);
    }
    // One more than the bound: the last is refused at once. On a loaded
    // machine a save may be abandoned before its writes reach the folder:
    // its worker then ends and counts no more, so the saves go on until the
    // refusal, at most three times the bound.
    const std::string refusal = "the folder of " + image + " does not answer";
    bool refused = false;
    for (int i = 0; i < (stopped ? 17 : 3 * 16) && !refused; ++i) {
      o = Voladm({"save", "R"}, 20000);
      ASSERT_EQ(o.status, 1) << i << ": " << o.out;
      refused = LogSays(log_->get(), refusal, 200, seen_);
    }
    EXPECT_NE(o.out.find("a folder's file system did not answer in time"), std::string::npos)
        << o.out;
    EXPECT_EQ(refused, !stopped) << seen_;
    // The save refused there asked the folder nothing.
    if (!stopped) {
      EXPECT_FALSE(fuse.WaitHeld(17, 2000)) << "a 17th new file was held";
    }

    o = Voladm({"save", "S"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's save of S: " << o.out;
    o = Voladm({"create-image", Path("images/t.img"), "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = Voladm({"load", Path("images/t.img"), "--letter", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's load: " << o.out;
    o = Voladm({"destroy", "T"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's destroy: " << o.out;
    ASSERT_EQ(::unlink(Path("images/t.img").c_str()), 0);
    o = Voladm({"destroy", "R"}, 10000);
    EXPECT_EQ(o.status, 0) << "root's destroy of the disk whose folder does not answer: " << o.out;
    if (!stopped) fuse.Release();
  }
}

// Nobody's disk, bound to an image that nobody's own link leads into
// nobody's FUSE folder, whose daemon then stopped: nobody's saves of it are
// abandoned again and again. They wait where the link led, not on the file
// system that the path's text names: root's saves into, and loads from,
// that file system go on.
TEST_F(StalledFolders, AbandonedSavesThroughALinkCountWhereTheyWait) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(1));
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string way = Path("nobody/way");
  ASSERT_EQ(::symlink("fuse", way.c_str()), 0);
  ASSERT_EQ(::lchown(way.c_str(), kNobody, kNobody), 0);
  const std::string image = way + "/n.img";
  ASSERT_NO_FATAL_FAILURE(MakeAndLoadAsNobody(image, "N"));
  Outcome o;
  fuse.Stop();
  for (int i = 0; i <= 16; ++i) {
    o = NobodyWithin(20000, {"save", "N"});
    ASSERT_EQ(o.status, 1) << i << ": " << o.out;
  }
  o = Voladm({"save", "S"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's save of S: " << o.out;
  o = Voladm({"create-image", Path("images/t.img"), "--size", "64M", "--fs", "fat32"}, 10000);
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"load", Path("images/t.img"), "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's load: " << o.out;
  o = Voladm({"destroy", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << o.out;
  o = Voladm({"destroy", "N"}, 10000);
  EXPECT_EQ(o.status, 0) << o.out;
}

// Nobody's disk, bound to an image in nobody's FUSE folder whose daemon
// then takes one byte of a write at a time: the timer's save of it keeps
// moving, a byte at a time, and is abandoned as one that answers nothing
// is. Root's create, listing and save of another disk answer meanwhile; the
// service stops whole when asked, the next one serves, and the image is
// never replaced.
TEST_F(StalledFolders, ASaveThatTricklesIsAbandonedAndHoldsUpNoStop) {
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_EQ(Voladm({"set-settings", "--admin-only=no"}).status, 0);
  ASSERT_TRUE(ZeploInitialize(SaveEnds::Notify)) << ZeploGetErrorCode();
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  const std::string folder = NobodysFuseFolder("fuse");
  StalledFuse fuse(folder, "stalled", kNobody, kNobody);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/n.img";
  ASSERT_NO_FATAL_FAILURE(MakeAndLoadAsNobody(image, "N"));
  Outcome o;
  const ino_t saved = InodeOf(image);
  fuse.Trickle(200);
  ASSERT_TRUE(ZeploSetFlushState(HandleOf(u'N'), 1, 3)) << ZeploGetErrorCode();
  EXPECT_TRUE(LogSays(log_->get(), "was abandoned: the folder of " + image, 20000, seen_)) << seen_;
  ASSERT_TRUE(ZeploSetFlushState(HandleOf(u'N'), 0, 3)) << ZeploGetErrorCode();

  ExpectRootsCreateListAndSaveAnswer();

  const pid_t old = ServicePid();
  o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {"ZEPLO_SOCKET=" + socket_}, 60000);
  EXPECT_EQ(o.status, 0) << "the service stops within 60 s: " << o.out;
  EXPECT_TRUE(WaitForEnd(old)) << "the whole process ends";
  started_ = false;
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "U"}, 10000);
  EXPECT_EQ(o.status, 0) << "the next service's create within 10 s: " << o.out;
  fuse.Release();
  EXPECT_EQ(InodeOf(image), saved) << "the image is not replaced by an abandoned save";
}

// Root's disk served from an NTFS image in a folder on FUSE: its resize is
// cut by the service's death once the image grew, and the folder's daemon
// then holds every write. The next service serves at once (root's create of
// another disk answers), its finish's held write waits in a worker, and it
// leaves the disk at its old size and the image as it was; once the daemon
// answers, the resize is completed, and kept by a service stopped and
// started again. A resize made while the daemon holds the image's growth
// fails at the bound, the held request waiting in a worker, while root's
// calls answer; once the daemon answers, that resize is completed too.
TEST_F(StalledFolders, AResizeCutInAFolderThatHoldsWritesHoldsUpNoStartOfTheService) {
  if (::access("/usr/sbin/ntfsresize", X_OK) != 0 && ::access("/sbin/ntfsresize", X_OK) != 0)
    GTEST_SKIP() << "ntfsresize is not installed";
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  const std::string folder = Path("images");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  StalledFuse fuse(folder);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/r.img";
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] {
    Outcome made = Voladm({"create-image", image, "--size", "64M", "--fs", "ntfs"});
    ASSERT_EQ(made.status, 0) << made.out;
    made = Voladm({"mount-image", image, "--letter", "R"});
    ASSERT_EQ(made.status, 0) << made.out;
  }));
  Outcome o;

  // The resize stops once the image grew, and the service is killed there.
  // It copies the image through the test's daemon: a service with room, so
  // that a loaded machine does not fail it at the short bound first.
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(30));
  const std::string paused = Path("paused");
  ASSERT_EQ(::mkfifo(paused.c_str(), 0600), 0);
  const int signal = ::open(paused.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(signal, 0);
  const std::vector<std::string> command = {ZEPLO_VOLADM, "resize", "R", "--size", "96M"};
  const std::vector<char*> argv = testsupport::ExecArgs(command);
  const testsupport::ExecEnv env(
      {"ZEPLO_TEST_PAUSE_AT=resize", "ZEPLO_TEST_PAUSE_SIGNAL=" + paused});
  const pid_t resizer = ::fork();
  if (resizer == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execve(argv[0], argv.data(), env.get());
    ::_exit(127);
  }
  pollfd p{signal, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 120000), 1) << "the resize did not reach its pause";
  ::close(signal);
  const pid_t service = ServicePid();
  ASSERT_GT(service, 0);
  ASSERT_EQ(::kill(service, SIGKILL), 0);
  ASSERT_TRUE(WaitForEnd(service));
  started_ = false;
  ::kill(resizer, SIGKILL);
  ::waitpid(resizer, nullptr, 0);
  const auto size = [&] { return std::filesystem::file_size(image); };
  const uintmax_t grown = size();

  fuse.Hold(FUSE_WRITE);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog()) << "the service did not serve";
  o = Voladm(kCreateS, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  // The start's pass, or one that a settle asks for: a pass given up
  // before its write on a loaded machine leaves the finish to the next.
  bool held = fuse.WaitHeld(1, 10000);
  for (int pass = 0; !held && pass < kReachesHeldMs / 10000; ++pass) {
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    held = fuse.WaitHeld(1, 10000);
  }
  EXPECT_TRUE(held) << "the finish reached the held write";
  EXPECT_TRUE(LogSays(
      log_->get(),
      "the folder of " + image + " did not answer within 2 s: the interrupted resize of volume",
      30000, seen_))
      << seen_;
  EXPECT_FALSE(fuse.HeldFromProcess(ServicePid())) << "the finish writes in a worker";
  o = Voladm({"status", "R"}, 10000);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("64"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("96"), std::string::npos) << o.out;
  o = Voladm({"resize", "R", "--size", "128M"}, 10000);
  EXPECT_EQ(o.status, 1) << "a resize before the interrupted one is finished: " << o.out;
  EXPECT_EQ(size(), grown) << "the image is left as it was";

  fuse.Release();
  bool completed = false;
  for (int pass = 0; !completed && pass < kReachesHeldMs / 10000; ++pass) {
    ASSERT_EQ(Zeploctl({"settle"}), 0);
    completed = LogSays(log_->get(), "bytes was interrupted; it was completed", 10000, seen_);
  }
  EXPECT_TRUE(completed) << seen_;
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "finished");
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(RestartWithLog());
    }
    o = Voladm({"status", "R"}, 10000);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("96"), std::string::npos) << o.out;
  }

  // A live resize whose folder holds the image's growth fails at the
  // bound, waiting in a worker; once the daemon answers, a resize goes
  // through.
  fuse.Hold(FUSE_SETATTR);
  o = Voladm({"resize", "R", "--size", "128M"}, 20000);
  EXPECT_EQ(o.status, 1) << "the resize fails at the bound: " << o.out;
  EXPECT_NE(o.out.find("a folder's file system did not answer in time"), std::string::npos)
      << o.out;
  EXPECT_TRUE(fuse.WaitHeld(1, 10000)) << "the resize reached the held request";
  EXPECT_FALSE(fuse.HeldFromProcess(ServicePid())) << "the resize waits in a worker";
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  o = Voladm({"list"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's listing within 10 s: " << o.out;
  EXPECT_EQ(Voladm({"destroy", "T"}, 10000).status, 0);
  fuse.Release();
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] {
    o = Voladm({"resize", "R", "--size", "128M"}, 60000);
    EXPECT_EQ(o.status, 0) << "the resize once the folder answers: " << o.out;
  }));
  o = Voladm({"status", "R"}, 10000);
  EXPECT_NE(o.out.find("128.0 MB"), std::string::npos) << o.out;
  EXPECT_EQ(Voladm({"unmount-image", "R"}).status, 0);
  EXPECT_EQ(Voladm({"destroy", "S"}).status, 0);
}

// The service's workers, its children that run `--file-worker`.
std::vector<pid_t> FileWorkersOf(pid_t service) {
  std::vector<pid_t> workers;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const size_t at = line.rfind(')');
    if (at == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + at + 1, " %c %d", &state, &parent) != 2) continue;
    std::ifstream in(entry.path() / "cmdline");
    const std::string command((std::istreambuf_iterator<char>(in)), {});
    if (parent == service && command.find("--file-worker") != std::string::npos) {
      workers.push_back(std::stoi(name));
    }
  }
  return workers;
}

// 160 KiB a second, five times the floor of a worker's progress: 16 KiB of
// one write each 100 ms, which a folder that takes big writes tells its
// writer at once (a short write), so that a save's progress is heard each
// time, however slowly a loaded machine runs its writer.
constexpr int kSlowEveryMs = 100;
constexpr uint32_t kSlowBytes = 16 << 10;
constexpr uint64_t kDataAt = 32 * kMiB;

// Root's disk R, loaded from an image in a FUSE folder of root's, with
// 16 MiB of data written into it (at 160 KiB a second, 100 s of saving).
class SlowFolder : public StalledFolders {
 protected:
  // Root's 64 MiB FAT32 image made at `image` and loaded on `letter`.
  void MakeAndLoad(const std::string& image, const std::string& letter) {
    Outcome o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"});
    ASSERT_EQ(o.status, 0) << o.out;
    o = Voladm({"load", image, "--letter", letter});
    ASSERT_EQ(o.status, 0) << o.out;
  }

  void LoadRootsDiskR() {
    image_ = Path("slow/r.img");
    ASSERT_NO_FATAL_FAILURE(WithRoom([&] { MakeAndLoad(image_, "R"); }));
    WriteBytes(RamFile(HandleOf(u'R')), kDataAt, Pattern(16 * kMiB, 7));
    inode_ = InodeOf(image_);
  }

  // R's image is the one it was loaded from: no save replaced it.
  void ExpectRsImageAsItWas() {
    EXPECT_EQ(InodeOf(image_), inode_) << "R's image is not replaced";
    EXPECT_NE(ReadBytes(image_, ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB), Pattern(kMiB, 7));
  }

  // No temporary file of a save is left beside R's image once the workers
  // of the service `service` have gone.
  void ExpectNoTemporaryFileLeft(pid_t service) {
    for (const pid_t worker : FileWorkersOf(service)) {
      EXPECT_TRUE(WaitForEnd(worker)) << "worker " << worker << " ends";
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("slow"))) {
      names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"r.img", "stalled"})) << "no temporary file left";
  }

  // Sends the service SIGTERM while systemd says the machine stops; false
  // when it has not ended within 90 s (it is then killed).
  bool ShutDown() {
    const pid_t pid = ServicePid();
    const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!process.valid() || ::kill(pid, SIGTERM) != 0) return false;
    started_ = false;
    pollfd p{process.get(), POLLIN, 0};
    if (::poll(&p, 1, 90000) == 1) return true;
    ::kill(pid, SIGKILL);
    WaitForEnd(pid);
    return false;
  }

  // Services that take the machine for one that shuts down, whose saves at
  // shutdown end within `seconds`.
  void WithShutdownBound(int seconds) {
    FakeSystemctl(Path("stopping"), "stopping");
    env_ = {"ZEPLO_TOOL_PATH=" + Path("stopping"),
            "ZEPLO_SHUTDOWN_SECONDS=" + std::to_string(seconds)};
  }

  // A disk saved at shutdown: its letter, its image, and the data written
  // into it at kDataAt (`data` bytes of the pattern of `seed`).
  struct Disk {
    std::string letter;
    std::string image;
    size_t data;
    uint32_t seed;
  };

  // Disks of the letters `letters`, their images in `folder`, each with
  // `data` bytes of data (the patterns of `seed`, `seed` + 1, ...).
  std::vector<Disk> DisksIn(const std::string& folder, const std::string& letters, size_t data,
                            uint32_t seed) {
    std::vector<Disk> disks;
    for (const char letter : letters) {
      disks.push_back({std::string(1, letter), Path(folder + "/" + letter + ".img"), data,
                       static_cast<uint32_t>(seed + disks.size())});
    }
    return disks;
  }

  // Each disk loaded from a new image of its own, its data written and its
  // save at shutdown set.
  void LoadDisksSavedAtShutdown(const std::vector<Disk>& disks) {
    ASSERT_NO_FATAL_FAILURE(WithRoom([&] {
      for (const Disk& d : disks) ASSERT_NO_FATAL_FAILURE(MakeAndLoad(d.image, d.letter));
    }));
    for (const Disk& d : disks) {
      const uint64_t handle = HandleOf(static_cast<char16_t>(d.letter[0]));
      WriteBytes(RamFile(handle), kDataAt, Pattern(d.data, d.seed));
      ASSERT_TRUE(ZeploSetProperties(handle, ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
    }
  }

  // Whether the disk's image holds its data: a save replaced it.
  static bool Saved(const Disk& d) {
    return ReadBytes(d.image, ZEPLO_IMAGE_HEADER_SIZE + kDataAt, d.data) == Pattern(d.data, d.seed);
  }

  // Every disk's image holds its data, and no save was given up.
  void ExpectEverySaved(const std::vector<Disk>& disks) {
    for (const Disk& d : disks) EXPECT_TRUE(Saved(d)) << d.letter << " is saved";
    LogSays(log_->get(), "\n\n\n", 100, seen_);
    EXPECT_EQ(seen_.find("was abandoned"), std::string::npos) << seen_;
  }

  // ShutDown() while `folder` takes its first `slowWrites` writes at its
  // trickle's pace and all it gets after them.
  bool ShutDownWhileSpeedingUp(StalledFuse& folder, uint64_t slowWrites) {
    std::thread speedsUp([&folder, slowWrites] {
      folder.WaitTrickled(60000, slowWrites);
      folder.Release();
    });
    const bool ended = ShutDown();
    speedsUp.join();
    return ended;
  }

  std::string image_;
  ino_t inode_ = 0;
};

// Root's disks R and T, whose folders take 160 KiB a second, and S, whose
// folder answers, all saved at the machine's shutdown: the service ends
// within the shutdown's last bound, S's image holds its data, T's save,
// which has about 1 MiB to write (6 s at that pace, a quarter of the last
// bound), finishes, and R's, which cannot finish in time (it would take
// four times the last bound), is ended by the last bound, logged with R's
// name and what it wrote, and leaves R's image as it was.
TEST_F(SlowFolder, ASaveAtShutdownEndsWithinTheLastBoundAndTheOtherDisksAreSaved) {
  ASSERT_EQ(::mkdir(Path("slow").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("slow-too").c_str(), 0755), 0);
  StalledFuse fuse(Path("slow"), "stalled", 0, 0, StalledFuse::kBigWrites);
  StalledFuse other(Path("slow-too"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!fuse.mounted() || !other.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(24);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(5));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskR());
  const std::string t = Path("slow-too/t.img");
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] { MakeAndLoad(t, "T"); }));
  WriteBytes(RamFile(HandleOf(u'T')), kDataAt, Pattern(kMiB / 2, 3));
  WriteBytes(RamFile(HandleOf(u'S')), kDataAt, Pattern(kMiB, 5));
  for (const char16_t letter : {u'R', u'S', u'T'}) {
    ASSERT_TRUE(ZeploSetProperties(HandleOf(letter), ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
  }
  fuse.Trickle(kSlowEveryMs, kSlowBytes);
  other.Trickle(kSlowEveryMs, kSlowBytes);

  EXPECT_TRUE(ShutDown()) << "the service ends";
  EXPECT_EQ(ReadBytes(Path("images/s.img"), ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB),
            Pattern(kMiB, 5))
      << "S is saved";
  other.Release();
  EXPECT_EQ(ReadBytes(t, ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB / 2), Pattern(kMiB / 2, 3))
      << "T is saved at 160 KiB a second";
  EXPECT_TRUE(LogSays(log_->get(),
                      "the save of R: was abandoned: the folder of " + image_ +
                          " had not finished by the service's last bound",
                      10000, seen_))
      << seen_;
  EXPECT_EQ(seen_.find("the save of T:"), std::string::npos) << seen_;
  EXPECT_TRUE(LogSays(log_->get(), " MiB in memory; the image was not replaced)", 10000, seen_))
      << seen_;
  fuse.Release();
  ExpectRsImageAsItWas();
}

// Four disks whose images share one folder, S's image taking its writes at
// 48 KiB a second and P's, Q's and R's at the folder's full speed, and U,
// whose image lies in another file system, all saved at the machine's
// shutdown. S's save begins first (it was loaded first); once it has gone
// a stall bound at a pace that cannot finish it in time, P, Q and R begin
// one after another beside it, and are replaced well before the last
// bound, as U is at once; S's save is ended by the last bound and logged
// with its pace, and its image is as it was.
TEST_F(SlowFolder, ASlowSaveAtShutdownHoldsUpNoOtherSaveIntoItsFolder) {
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("images").c_str(), 0755), 0);
  StalledFuse shared(Path("shared"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!shared.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(24);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(5));
  // S has some 2.5 MiB to write: 53 s at its pace.
  const std::vector<Disk> disks = {{"S", Path("shared/s.img"), 2 * kMiB, 21},
                                   {"P", Path("shared/p.img"), 4 * kMiB, 22},
                                   {"Q", Path("shared/q.img"), 4 * kMiB, 23},
                                   {"R", Path("shared/r.img"), 4 * kMiB, 24},
                                   {"U", Path("images/u.img"), 4 * kMiB, 25}};
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  const ino_t slowImage = InodeOf(disks[0].image);
  // 12 KiB each 250 ms, of S's writes alone.
  shared.TrickleOnly("s.img");
  shared.Trickle(250, 12 << 10);

  EXPECT_TRUE(ShutDown()) << "the service ends";
  shared.Release();
  for (const Disk& d : disks) {
    if (d.letter == "S") continue;
    EXPECT_TRUE(Saved(d)) << d.letter << " is saved";
  }
  EXPECT_EQ(InodeOf(disks[0].image), slowImage) << "S's image is not replaced";
  EXPECT_TRUE(LogSays(log_->get(),
                      "the save of S: was abandoned: the folder of " + disks[0].image +
                          " had not finished by the service's last bound (",
                      10000, seen_))
      << seen_;
  EXPECT_TRUE(LogSays(log_->get(), " KiB a second, of its ", 10000, seen_) &&
              LogSays(log_->get(), " MiB in memory; the image was not replaced)", 10000, seen_))
      << seen_;
  EXPECT_TRUE(LogSays(log_->get(), "the save of S: at shutdown failed: ", 10000, seen_)) << seen_;
  EXPECT_TRUE(LogSays(log_->get(), "it was the first save into its file system", 10000, seen_))
      << seen_;
  LogSays(log_->get(), "\n\n\n", 100, seen_);
  for (const char* other :
       {"the save of P:", "the save of Q:", "the save of R:", "the save of U:"}) {
    EXPECT_EQ(seen_.find(other), std::string::npos) << seen_;
  }
}

// While the saves at shutdown run (R's folder holds its writes), every
// caller hears at once that the service stops and saves its disks: root's
// voladm, nobody's through its front, and zeploctl stop; once the folder
// answers, R is saved and the service ends.
TEST_F(SlowFolder, CallersDuringTheSavesAtShutdownAreToldSoAtOnce) {
  ASSERT_EQ(::mkdir(Path("slow").c_str(), 0755), 0);
  StalledFuse fuse(Path("slow"));
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(120);
  // A stall bound that outlasts the calls below: the held save waits.
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(60));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskR());
  ASSERT_TRUE(ZeploSetProperties(HandleOf(u'R'), ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
  fuse.Hold(FUSE_WRITE);
  const pid_t pid = ServicePid();
  const engine::Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  ASSERT_TRUE(process.valid());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  started_ = false;
  ASSERT_TRUE(fuse.WaitHeld(1, 60000)) << "the save at shutdown reached R's folder";

  const std::string said = "the engine service is stopping: its saves at shutdown are under way\n";
  Outcome o = Voladm({"list"}, 10000);
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.out, "voladm: list failed: " + said) << "root's call, within 10 s";
  o = NobodyWithin(10000, {"status", "R"});
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.out, "voladm: status failed: " + said) << "nobody's call, within 10 s";
  o = RunCollecting({ZEPLOCTL_PATH, "stop"}, {}, 10000);
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_EQ(o.out, "zeploctl: " + said) << "root's stop, within 10 s";

  fuse.Release();
  pollfd ended{process.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 90000), 1) << "the service ends once its saves are done";
  EXPECT_EQ(ReadBytes(image_, ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB), Pattern(kMiB, 7))
      << "R is saved";
}

// Five disks whose images share one folder that takes 192 KiB a second in
// all, each with 768 KiB to write (4 s alone, more than the stall bound of
// 3 s): each save at shutdown will finish by the last bound at the folder's
// pace, so they run one after another, none is ended, and every image is
// replaced.
TEST_F(SlowFolder, SavesAtShutdownIntoOneSlowFolderThatAllFitAreAllReplaced) {
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 0755), 0);
  StalledFuse shared(Path("shared"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!shared.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(90);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(3));
  // With the file system's own, two pieces of 256 KiB that are not zeros.
  const std::vector<Disk> disks = DisksIn("shared", "KLMNO", 64 << 10, 30);
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  // 24 KiB each 125 ms.
  shared.Trickle(125, 24 << 10);

  EXPECT_TRUE(ShutDown()) << "the service ends";
  shared.Release();
  ExpectEverySaved(disks);
}

// Five disks saved at a shutdown into one folder that takes 4 MiB a second
// in all, one with 20 MiB of data and four with 2 MiB each, and one disk
// with 16 MiB whose own folder takes 640 KiB a second for its first 30
// writes and then all it gets: at a pace shared five ways, or at the slow
// folder's first pace, the large saves would not finish within a third of
// the last bound (60 s), yet each of them moves and every image is
// replaced.
TEST_F(SlowFolder, SavesAtShutdownThatMoveAreNeverEndedForTheirPace) {
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("late").c_str(), 0755), 0);
  StalledFuse shared(Path("shared"), "stalled", 0, 0, StalledFuse::kBigWrites);
  StalledFuse late(Path("late"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!shared.mounted() || !late.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(60);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(5));
  const std::vector<Disk> disks = {
      {"L", Path("shared/l.img"), 20 * kMiB, 11}, {"M", Path("shared/m.img"), 2 * kMiB, 12},
      {"N", Path("shared/n.img"), 2 * kMiB, 13},  {"O", Path("shared/o.img"), 2 * kMiB, 14},
      {"P", Path("shared/p.img"), 2 * kMiB, 15},  {"Q", Path("late/q.img"), 16 * kMiB, 16}};
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  // 128 KiB each 32 ms; 64 KiB each 100 ms until 30 writes came.
  shared.Trickle(32, 128 << 10);
  late.Trickle(100, 64 << 10);

  EXPECT_TRUE(ShutDownWhileSpeedingUp(late, 30)) << "the service ends";
  shared.Release();
  ExpectEverySaved(disks);
}

// Eight disks whose images share one folder that takes 512 KiB a second in
// all, three with 3 MiB of data (with their file systems' own, some 8 s to
// save alone) and five with 14 MiB (some 30 s): more than the last bound
// (36 s) takes. One after another, smallest first, the three small ones are
// replaced and no large one could be; so they are at shutdown, each saved
// at the folder's whole pace rather than at a share of it beside the others.
TEST_F(SlowFolder, AFolderSlowForEverySaveSavesAtShutdownAsManyAsOneAfterAnother) {
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 0755), 0);
  StalledFuse shared(Path("shared"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!shared.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(36);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(2));
  std::vector<Disk> disks = DisksIn("shared", "KLM", 3 * kMiB, 40);
  for (const Disk& large : DisksIn("shared", "NOPQR", 14 * kMiB, 50)) disks.push_back(large);
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  // 64 KiB each 125 ms.
  shared.Trickle(125, 64 << 10);

  EXPECT_TRUE(ShutDown()) << "the service ends";
  shared.Release();
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(Saved(disks[i])) << disks[i].letter << " is saved";
}

// Four disks whose images share one folder that takes 1 KiB each 100 ms (a
// third of the floor) for its first 80 writes, and then all it gets: the
// head save, which would not finish at that pace, no longer holds up the
// others, none of them is ended for its pace, and once the folder speeds
// up every image is replaced, as one after another would replace them.
TEST_F(SlowFolder, AFolderSlowOnlyAtFirstLosesNoSaveAtShutdown) {
  ASSERT_EQ(::mkdir(Path("late").c_str(), 0755), 0);
  StalledFuse late(Path("late"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!late.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(60);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(5));
  const std::vector<Disk> disks = DisksIn("late", "KLMN", kMiB, 60);
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  late.Trickle(100, 1 << 10);

  EXPECT_TRUE(ShutDownWhileSpeedingUp(late, 80)) << "the service ends";
  ExpectEverySaved(disks);
}

// A folder whose saves at shutdown begin with that of a disk bound to a
// fixed virtual hard disk: a dynamic disk with little in memory, whose save
// rewrites the image's whole partition in a copy of the old image. Where the
// folder punches no holes that save writes every zero of the partition, more
// than the last bound takes; where it punches them, it writes the disk's
// data and ends soon.
struct VirtualDiskCase {
  const char* name;
  const char* image;
  const char* format;  // qemu-img's name of it
  bool byQemu;         // made by qemu-img, else by the engine's own create-image
  bool punches;
};

void PrintTo(const VirtualDiskCase& c, std::ostream* os) {
  *os << c.name;
}

class SlowFolderVirtualDisk : public SlowFolder,
                              public testing::WithParamInterface<VirtualDiskCase> {};

// The disk V, bound to a fixed VHD or VHDX of 64 MiB that holds a FAT32
// volume (qemu-img's VHD, the engine's own VHDX, each block of which is
// present), and K, L and M with 1 MiB of data each (some 4 s each to save
// alone), their images all in one folder that takes 512 KiB a second: V
// has the least memory and its save begins first. However much more than
// its disk's data it writes, it is judged by what it has left by its own
// count: a save that would not finish by the last bound (48 s) no longer
// holds the queue, and K, L and M are replaced one after another beside it,
// as they would be without it; one that will finish holds it, and is
// replaced too. A save that cannot finish is ended by the last bound and
// leaves V's image as it was.
TEST_P(SlowFolderVirtualDisk, SavesAtShutdownBehindAVirtualDiskAreReplacedAsOneAfterAnotherWould) {
  const VirtualDiskCase& c = GetParam();
  if (QemuImg().empty()) GTEST_SKIP() << "qemu-img (qemu-utils) is not installed";
  ASSERT_EQ(::mkdir(Path("shared").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Path("scratch").c_str(), 0755), 0);
  StalledFuse shared(Path("shared"), "stalled", 0, 0,
                     StalledFuse::kBigWrites | (c.punches ? 0u : unsigned{StalledFuse::kNoHolePunching}));
  if (!shared.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(48);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(2));
  const std::string image = Path(std::string("shared/") + c.image);
  if (c.byQemu) {
    const std::string raw = Path("scratch/v.raw");
    ASSERT_NO_FATAL_FAILURE(MakeRawDisk(raw, 64 * kMiB, Path("scratch"), "fat32", false));
    ASSERT_EQ(RunQemuImg({"convert", "-f", "raw", "-O", c.format, "-o", "subformat=fixed", raw,
                          image}),
              0);
  }
  const std::vector<Disk> disks = DisksIn("shared", "KLM", kMiB, 70);
  ASSERT_NO_FATAL_FAILURE(LoadDisksSavedAtShutdown(disks));
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] {
    Outcome o;
    if (!c.byQemu) {
      o = Voladm({"create-image", image, "--size", "64M", "--fs", "fat32"});
      ASSERT_EQ(o.status, 0) << o.out;
    }
    o = Voladm({"load", image, "--letter", "V", "--dynamic"});
    ASSERT_EQ(o.status, 0) << o.out;
  }));
  const uint64_t v = HandleOf(u'V');
  WriteBytes(RamFile(v), kDataAt, Pattern(kMiB, 77));
  ASSERT_TRUE(ZeploSetProperties(v, ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));
  const ino_t vImage = InodeOf(image);
  // 64 KiB each 125 ms.
  shared.Trickle(125, 64 << 10);

  EXPECT_TRUE(ShutDown()) << "the service ends";
  shared.Release();
  for (const Disk& d : disks) EXPECT_TRUE(Saved(d)) << d.letter << " is saved";
  // What the image holds at V's data, as qemu-img reads it.
  const std::string back = Path("scratch/back.raw");
  ASSERT_EQ(RunQemuImg({"convert", "-f", c.format, "-O", "raw", image, back}), 0);
  const bool vSaved = ReadBytes(back, kMiB + kDataAt, kMiB) == Pattern(kMiB, 77);
  if (c.punches) {
    EXPECT_TRUE(vSaved) << "V is saved";
  } else {
    EXPECT_FALSE(vSaved) << "V's save could not finish";
    EXPECT_EQ(InodeOf(image), vImage) << "V's image is not replaced";
    EXPECT_TRUE(LogSays(log_->get(),
                        "the save of V: was abandoned: the folder of " + image +
                            " had not finished by the service's last bound (",
                        10000, seen_))
        << seen_;
  }
}

INSTANTIATE_TEST_SUITE_P(
    SlowFolder, SlowFolderVirtualDisk,
    testing::Values(
        VirtualDiskCase{"VhdxInAFolderThatPunchesNoHoles", "v.vhdx", "vhdx", false, false},
        VirtualDiskCase{"VhdInAFolderThatPunchesNoHoles", "v.vhd", "vpc", true, false},
        VirtualDiskCase{"VhdxInAFolderThatPunchesHoles", "v.vhdx", "vhdx", false, true}),
    [](const testing::TestParamInfo<VirtualDiskCase>& info) { return info.param.name; });

// R's folder holds every read and write: what the save read from R's RAM
// file is no progress of the folder's, which answered nothing, and the log
// says so.
TEST_F(SlowFolder, AFolderThatHoldsEveryReadAndWriteIsOneThatDoesNotAnswer) {
  ASSERT_EQ(::mkdir(Path("slow").c_str(), 0755), 0);
  StalledFuse fuse(Path("slow"));
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskR());
  fuse.Hold({FUSE_READ, FUSE_WRITE});
  const Outcome o = Voladm({"save", "R"}, 20000);
  EXPECT_EQ(o.status, 1) << o.out;
  EXPECT_TRUE(
      LogSays(log_->get(), "the folder of " + image_ + " did not answer for 2 s", 10000, seen_))
      << seen_;
  EXPECT_EQ(seen_.find("took less than"), std::string::npos) << seen_;
  fuse.Release();
  ExpectRsImageAsItWas();
}

// R's save moves at 160 KiB a second while the service's process stands
// still for three stall bounds (stopped, as a loaded machine may leave it
// unscheduled): what the save's worker told meanwhile is read before its
// wait is judged, so the save is not given up for a silence of the
// service's own, and replaces R's image.
TEST_F(SlowFolder, ASaveIsNotGivenUpForTheTimeTheServiceItselfStoodStill) {
  ASSERT_EQ(::mkdir(Path("slow").c_str(), 0755), 0);
  StalledFuse fuse(Path("slow"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(2));
  image_ = Path("slow/r.img");
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] { MakeAndLoad(image_, "R"); }));
  // Some 1.5 MiB to write with the file system's own: 10 s at that pace.
  WriteBytes(RamFile(HandleOf(u'R')), kDataAt, Pattern(kMiB, 7));
  fuse.Trickle(kSlowEveryMs, kSlowBytes);
  const pid_t service = ServicePid();
  Outcome saved;
  std::thread save([&] { saved = Voladm({"save", "R"}, 60000); });
  // Stopped as the save's first write comes, before the service heard of
  // the progress that follows.
  const bool moving = fuse.WaitTrickled(20000);
  if (moving && ::kill(service, SIGSTOP) == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(3 * bound_));
    ::kill(service, SIGCONT);
  }
  save.join();
  ASSERT_TRUE(moving) << "the save reached the folder: " << saved.out;
  EXPECT_EQ(saved.status, 0) << saved.out;
  EXPECT_EQ(ReadBytes(image_, ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB), Pattern(kMiB, 7))
      << "R is saved";
}

// A destroy of R while its save moves at 160 KiB a second ends the save and
// answers: the save fails saying why, and R's image is as it was.
TEST_F(SlowFolder, ADestroyEndsTheSaveUnderWayAndAnswers) {
  ASSERT_EQ(::mkdir(Path("slow").c_str(), 0755), 0);
  StalledFuse fuse(Path("slow"), "stalled", 0, 0, StalledFuse::kBigWrites);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  // A roomy bound: the save keeps moving until the destroy, however late a
  // loaded machine makes it.
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(15));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskR());
  fuse.Trickle(kSlowEveryMs, kSlowBytes);
  Outcome saved;
  std::thread save([&] { saved = Voladm({"save", "R"}, 60000); });
  const bool moving = fuse.WaitTrickled(20000);
  const Outcome destroyed = Voladm({"destroy", "R"}, 20000);
  save.join();
  ASSERT_TRUE(moving) << "the save reached the folder: " << saved.out;
  EXPECT_EQ(destroyed.status, 0) << "the destroy answers within 20 s: " << destroyed.out;
  EXPECT_EQ(saved.status, 1) << saved.out;
  EXPECT_NE(saved.out.find("voladm: save failed: the save was ended because its disk was "
                           "destroyed during it\n"),
            std::string::npos)
      << "not told as a disk that was never there: " << saved.out;
  EXPECT_TRUE(LogSays(log_->get(),
                      "the save of R: was abandoned: the work on the folder of " + image_ +
                          " was ended: its disk is destroyed (",
                      10000, seen_))
      << seen_;
  ExpectRsImageAsItWas();
  ExpectNoTemporaryFileLeft(ServicePid());
  fuse.Release();
  EXPECT_EQ(Voladm({"list"}, 10000).status, 0) << "the service serves";
}

// Root's disk H, bound to an image in a share that holds every create, saves
// itself each second: once its save was given up, the timer starts no other
// save of H while that one waits (one worker, and the log says so).
// Root's save of S into its own folder and a load answer meanwhile, and at
// the machine's shutdown root's disk U, which has nothing to do with the
// share, is saved with what was written into it.
TEST_F(SlowFolder, AHungShareHoldsOneAutomaticSaveAndTheShutdownStillSavesTheOthers) {
  ASSERT_EQ(::mkdir(Path("share").c_str(), 0755), 0);
  StalledFuse fuse(Path("share"));
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  WithShutdownBound(10);
  ASSERT_NO_FATAL_FAILURE(RestartWithLog(2));
  ASSERT_NO_FATAL_FAILURE(LoadRootsDiskS());
  ASSERT_NO_FATAL_FAILURE(WithRoom([&] { MakeAndLoad(Path("share/h.img"), "H"); }));
  ASSERT_NO_FATAL_FAILURE(MakeAndLoad(Path("images/u.img"), "U"));
  ASSERT_TRUE(ZeploSetProperties(HandleOf(u'U'), ZEPLO_PROPERTY_SAVE_TO_IMAGE, 0));

  fuse.Hold(FUSE_CREATE);
  const uint64_t h = HandleOf(u'H');
  ASSERT_TRUE(ZeploSetFlushState(h, 1, 3)) << ZeploGetErrorCode();
  EXPECT_TRUE(LogSays(log_->get(),
                      "the automatic saves of volume " + std::to_string(h) +
                          " wait: its last save still waits in the image's folder",
                      30000, seen_))
      << seen_;
  EXPECT_TRUE(fuse.WaitHeld(1, 0));
  EXPECT_EQ(FileWorkersOf(ServicePid()).size(), 1u) << "one save of H waits";

  Outcome o = Voladm({"save", "S"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's save of S: " << o.out;
  o = Voladm({"create-image", Path("images/t.img"), "--size", "64M", "--fs", "fat32"}, 10000);
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"load", Path("images/t.img"), "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's load: " << o.out;

  WriteBytes(RamFile(HandleOf(u'U')), kDataAt, Pattern(kMiB, 9));
  EXPECT_TRUE(ShutDown()) << "the service ends";
  EXPECT_EQ(ReadBytes(Path("images/u.img"), ZEPLO_IMAGE_HEADER_SIZE + kDataAt, kMiB),
            Pattern(kMiB, 9))
      << "U is saved at shutdown";
  fuse.Release();
}

}  // namespace
