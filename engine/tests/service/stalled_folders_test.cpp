// A user's folder whose FUSE daemon stopped, where the service must reach a
// file: an ended save's temporary file at the service's start, a disk's
// bound image at a save. The step waits on that folder alone, within the
// stall bound (2 s here): the service serves meanwhile, and root's calls
// go on. These need root; they skip without it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/include/zeplo.h"
#include "engine/tests/service/shared_service.h"
#include "engine/tests/service/stalled_fuse.h"
#include "tests/support/child_processes.h"

namespace {

using namespace zeplotest;

const std::vector<std::string> kCreateS = {"create", "--size",   "64M", "--fs",
                                           "fat32",  "--letter", "S"};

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

class StalledFolders : public SharedService {
 protected:
  // The service again, with a stall bound of 2 s and its log on a pipe.
  void RestartWithLog() {
    if (started_) StopService();
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    log_.reset(new engine::Fd(fds[0]));
    const engine::Fd writer(fds[1]);
    ASSERT_NO_FATAL_FAILURE(StartService({"ZEPLO_STALL_SECONDS=2"}, 0, writer.get()));
  }

  std::unique_ptr<engine::Fd> log_;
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

// Root's disk loaded from an image whose folder then became a FUSE mount
// whose daemon stopped: root's save of it, and the automatic save it asks
// for, fail at the bound, and root's create of another disk succeeds after
// each while the folder still does not answer.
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
  EXPECT_NE(o.out.find("I/O error"), std::string::npos) << o.out;
  o = Voladm(kCreateS, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;

  // Each second, on the timer's saving thread.
  ASSERT_TRUE(ZeploInitialize(nullptr)) << ZeploGetErrorCode();
  uint64_t r = 0;
  ASSERT_TRUE(ZeploFindVolumeByLetter(u'R', &r)) << ZeploGetErrorCode();
  ASSERT_TRUE(ZeploSetFlushState(r, 1, 3)) << ZeploGetErrorCode();
  EXPECT_TRUE(LogSays(log_->get(), "the automatic save of volume ", 20000, seen_)) << seen_;
  o = Voladm({"create", "--size", "64M", "--fs", "fat32", "--letter", "T"}, 10000);
  EXPECT_EQ(o.status, 0) << "root's create within 10 s: " << o.out;
  ASSERT_TRUE(ZeploSetFlushState(r, 0, 3)) << ZeploGetErrorCode();
}

// Root's disk served from an NTFS image in a folder on FUSE: its resize is
// cut by the service's death once the image grew, and the folder's daemon
// then holds every write. The next service serves at once (root's create of
// another disk answers) and leaves the disk at its old size and the image
// as it was; once the daemon answers, the resize is completed, and kept by
// a service stopped and started again.
TEST_F(StalledFolders, AResizeCutInAFolderThatHoldsWritesHoldsUpNoStartOfTheService) {
  if (::access("/usr/sbin/ntfsresize", X_OK) != 0 && ::access("/sbin/ntfsresize", X_OK) != 0)
    GTEST_SKIP() << "ntfsresize is not installed";
  ASSERT_NO_FATAL_FAILURE(RestartWithLog());
  const std::string folder = Path("images");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  StalledFuse fuse(folder);
  if (!fuse.mounted()) GTEST_SKIP() << "FUSE cannot be mounted here";
  const std::string image = folder + "/r.img";
  Outcome o = Voladm({"create-image", image, "--size", "64M", "--fs", "ntfs"});
  ASSERT_EQ(o.status, 0) << o.out;
  o = Voladm({"mount-image", image, "--letter", "R"});
  ASSERT_EQ(o.status, 0) << o.out;

  // The resize stops once the image grew, and the service is killed there.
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
  EXPECT_TRUE(LogSays(
      log_->get(),
      "the folder of " + image + " did not answer within 2 s: the interrupted resize of volume",
      10000, seen_))
      << seen_;
  o = Voladm({"status", "R"}, 10000);
  EXPECT_EQ(o.status, 0) << o.out;
  EXPECT_NE(o.out.find("64"), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("96"), std::string::npos) << o.out;
  o = Voladm({"resize", "R", "--size", "128M"}, 10000);
  EXPECT_EQ(o.status, 1) << "a resize before the interrupted one is finished: " << o.out;
  EXPECT_EQ(size(), grown) << "the image is left as it was";

  fuse.Release();
  ASSERT_EQ(Zeploctl({"settle"}), 0);
  EXPECT_TRUE(LogSays(log_->get(), "bytes was interrupted; it was completed", 10000, seen_))
      << seen_;
  for (const bool restarted : {false, true}) {
    SCOPED_TRACE(restarted ? "after a restart" : "finished");
    if (restarted) {
      ASSERT_NO_FATAL_FAILURE(RestartWithLog());
    }
    o = Voladm({"status", "R"}, 10000);
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("96"), std::string::npos) << o.out;
  }
  EXPECT_EQ(Voladm({"unmount-image", "R"}).status, 0);
  EXPECT_EQ(Voladm({"destroy", "S"}).status, 0);
}

}  // namespace
