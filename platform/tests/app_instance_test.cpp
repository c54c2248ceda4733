#include "platform/app_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_instance_linux.h"
#include "tests/support/test_env.h"

namespace platform {
namespace {

using Items = std::vector<std::string>;

TEST(AppInstanceTest, SwitchesNeedAPrefixAndTheExactWord) {
  const std::vector<std::pair<Items, bool>> cases = {
      {{"voldesk", "/install"}, true},
      {{"voldesk", "-install"}, true},
      {{"voldesk", "x", "y", "/install"}, true},
      {{"voldesk", "/Install"}, false},
      {{"voldesk", "--install"}, false},
      {{"voldesk", "install"}, false},
      {{"/install"}, false},  // the program path is no switch
  };
  for (const auto& [params, found] : cases)
    EXPECT_EQ(FindCmdLineSwitch(params, "install"), found) << params.back();
}

TEST(AppInstanceTest, IdIsTheMd5OfTheProgramPath) {
  EXPECT_EQ(AppInstanceId(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(AppInstanceId("/usr/bin/voldesk"), "0d80d8a67f9ccb3d7590cc03c7e4afb7");
  EXPECT_NE(AppInstanceId("/opt/a/voldesk"), AppInstanceId("/opt/b/voldesk"));
}

TEST(AppInstanceTest, MessagesCarryOneItemPerLine) {
  EXPECT_EQ(EncodeInstanceMessage({"/usr/bin/voldesk", "/hide"}), "/usr/bin/voldesk\r\n/hide\r\n");
  EXPECT_EQ(EncodeInstanceMessage({}), "");
  const std::vector<std::pair<std::string, Items>> cases = {
      {"/p\r\n/hide\r\n", {"/p", "/hide"}},
      {"/p\nx\ry", {"/p", "x", "y"}},
      {"/p\r\n\r\nlast", {"/p", "", "last"}},
      {"/p\r\ntwo words\r\n", {"/p", "two words"}},
      {"", {}},
  };
  for (const auto& [bytes, items] : cases) EXPECT_EQ(DecodeInstanceMessage(bytes), items) << bytes;
}

// Plays the main thread: the listener's hand-overs queue up here and the test
// runs them.
class TTestMainThread {
 public:
  void Post(std::function<void()> call) {
    {
      std::lock_guard lock(lock_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  // Runs the next hand-over; false when none arrives within the bound.
  bool RunNext() {
    std::unique_lock lock(lock_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !calls_.empty(); }))
      return false;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
};

class AppInstanceChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = "/tmp/app-instance-test-XXXXXX";
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
    runtime_.emplace("XDG_RUNTIME_DIR", dir_.c_str());
    session_.emplace("XDG_SESSION_ID", nullptr);
    SetMainThreadQueue([this](std::function<void()> call) { main_.Post(std::move(call)); });
  }
  void TearDown() override {
    SetMainThreadQueue(nullptr);
    testsupport::RemoveTree(dir_);
  }

  // Connects to the channel and writes `bytes` (nothing: connects and
  // closes).
  static void RawSend(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    for (size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  }

  std::string dir_;
  std::optional<testsupport::TScopedEnv> runtime_, session_;
  TTestMainThread main_;
};

TEST_F(AppInstanceChannel, ALaterInstanceReachesTheFirstOnItsMainThread) {
  TLinuxAppInstance first(AppInstanceId("/opt/q/voldesk"));
  ASSERT_TRUE(first.TryAcquire());
  EXPECT_TRUE(first.Locked());
  EXPECT_EQ(first.PipeName(),
            dir_ + "/AppInstance-" + std::to_string(::getuid()) + "-" + first.Id());
  std::vector<Items> received;
  first.OnSecondInstance = [&](TAppInstance* sender, const Items& params) {
    EXPECT_EQ(sender, &first);
    received.push_back(params);
  };

  TLinuxAppInstance later(AppInstanceId("/opt/q/voldesk"));
  EXPECT_FALSE(later.TryAcquire());
  EXPECT_FALSE(later.Locked());
  // Nothing written, then more than a message may hold: neither is delivered,
  // and the listener goes on to the next client.
  RawSend(first.PipeName(), "");
  RawSend(first.PipeName(), std::string(kMaxInstanceMessageSize + 1, 'x'));
  EXPECT_TRUE(later.SendToFirstInstance({"/opt/q/voldesk", "/hide", "two words"}));
  ASSERT_TRUE(main_.RunNext());
  EXPECT_EQ(received, (std::vector<Items>{{"/opt/q/voldesk", "/hide", "two words"}}));
}

TEST_F(AppInstanceChannel, CopiesInOtherFoldersAndOtherSessionsDoNotMeet) {
  TLinuxAppInstance first(AppInstanceId("/opt/a/voldesk"));
  ASSERT_TRUE(first.TryAcquire());
  TLinuxAppInstance copy(AppInstanceId("/opt/b/voldesk"));
  EXPECT_TRUE(copy.TryAcquire());
  testsupport::TScopedEnv otherSession("XDG_SESSION_ID", "c7");
  TLinuxAppInstance elsewhere(AppInstanceId("/opt/a/voldesk"));
  EXPECT_TRUE(elsewhere.TryAcquire());
  EXPECT_NE(elsewhere.PipeName(), first.PipeName());
}

TEST_F(AppInstanceChannel, ARestartTakesOverOnceThePreviousOwnerLetsGo) {
  auto previous = std::make_unique<TLinuxAppInstance>(AppInstanceId("/opt/q/voldesk"));
  ASSERT_TRUE(previous->TryAcquire());
  TLinuxAppInstance restarted(AppInstanceId("/opt/q/voldesk"));
  restarted.StartLockAcquire();
  EXPECT_TRUE(restarted.Locked()) << "claimed at once, so the window can be made";
  std::vector<Items> received;
  restarted.OnSecondInstance = [&](TAppInstance*, const Items& params) {
    received.push_back(params);
  };
  previous.reset();

  // The take-over happens in the background: a sender succeeds once it has.
  TLinuxAppInstance sender(AppInstanceId("/opt/q/voldesk"));
  bool sent = false;
  for (int attempt = 0; attempt < 1000000 && !sent; ++attempt)
    sent = sender.SendToFirstInstance({"/opt/q/voldesk", "/restarted"});
  ASSERT_TRUE(sent);
  ASSERT_TRUE(main_.RunNext());
  EXPECT_EQ(received, (std::vector<Items>{{"/opt/q/voldesk", "/restarted"}}));
}

TEST_F(AppInstanceChannel, OnlyAPrivateRuntimeFolderIsUsed) {
  EXPECT_EQ(AppInstanceFolder(), dir_);
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // The shared folder it falls back to is the test's own: no folder of the
  // test's is left in /tmp.
  const std::string shared = dir_ + "/shared";
  ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  EXPECT_NE(AppInstanceFolder(shared), dir_);
  testsupport::TScopedEnv plantedSession("XDG_SESSION_ID", "../../elsewhere");
  EXPECT_EQ(AppInstanceSessionId(), std::to_string(::getuid()));
}

// A machine without a private runtime folder, whose shared temporary folder
// (like /tmp: everyone may write, the sticky bit set) is the test's own, so
// that the channel's usual name there can be taken first.
class AppInstanceSharedTemp : public AppInstanceChannel {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(AppInstanceChannel::SetUp());
    runtime_.reset();
    runtime_.emplace("XDG_RUNTIME_DIR", nullptr);
    config_.emplace("XDG_CONFIG_HOME", (dir_ + "/config").c_str());
    // Short, so the socket's path fits whatever the user's name.
    std::string shared = "/tmp/ait-XXXXXX";
    ASSERT_NE(::mkdtemp(shared.data()), nullptr);
    shared_ = shared;
    ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
    usual_ = AppInstanceFolder(shared_);
    ASSERT_EQ(::rmdir(usual_.c_str()), 0) << "the usual folder, made when the name is free";
  }
  void TearDown() override {
    testsupport::RemoveTree(shared_);
    AppInstanceChannel::TearDown();
  }

  // The folder that stands in for the taken name: a private one of this
  // user's, found again by the next start, where a later instance reaches
  // the first.
  std::string ExpectAStandInThatLaterStartsReach(const std::string& squat) {
    const std::string folder = AppInstanceFolder(shared_);
    EXPECT_TRUE(folder.starts_with(usual_ + "-")) << squat << ": " << folder;
    struct stat st {};
    EXPECT_EQ(::lstat(folder.c_str(), &st), 0) << squat;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << squat;
    EXPECT_EQ(st.st_uid, ::geteuid()) << squat;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << squat;
    EXPECT_EQ(AppInstanceFolder(shared_), folder) << squat << ": the next start finds it";

    TLinuxAppInstance first(AppInstanceId("/opt/q/voldesk"), folder);
    EXPECT_TRUE(first.TryAcquire()) << squat;
    std::vector<Items> received;
    first.OnSecondInstance = [&](TAppInstance*, const Items& params) { received.push_back(params); };
    TLinuxAppInstance later(AppInstanceId("/opt/q/voldesk"), AppInstanceFolder(shared_));
    EXPECT_FALSE(later.TryAcquire()) << squat;
    EXPECT_TRUE(later.SendToFirstInstance({"/opt/q/voldesk", "/hide"})) << squat;
    EXPECT_TRUE(main_.RunNext()) << squat;
    EXPECT_EQ(received, (std::vector<Items>{{"/opt/q/voldesk", "/hide"}})) << squat;
    return folder;
  }

  std::optional<testsupport::TScopedEnv> config_;
  std::string shared_;
  std::string usual_;
};

TEST_F(AppInstanceSharedTemp, ATakenNameGivesWayToAFolderOfOurOwn) {
  const std::string ours = dir_ + "/ours";
  ASSERT_EQ(::mkdir(ours.c_str(), 0700), 0);
  const std::vector<std::pair<std::string, std::function<int()>>> squats = {
      {"a link to a folder of ours", [&] { return ::symlink(ours.c_str(), usual_.c_str()); }},
      {"a folder of ours others may write",
       [&] { return ::mkdir(usual_.c_str(), 0700) | ::chmod(usual_.c_str(), 0777); }},
      {"a file", [&] { return ::close(::open(usual_.c_str(), O_CREAT | O_WRONLY, 0600)); }},
  };
  for (const auto& [squat, take] : squats) {
    ASSERT_EQ(take(), 0) << squat;
    ExpectAStandInThatLaterStartsReach(squat);
    testsupport::RemoveTree(dir_ + "/config");
    ASSERT_EQ(::remove(usual_.c_str()), 0) << squat;
  }
}

TEST_F(AppInstanceSharedTemp, AStandInLastsUntilItIsGone) {
  ASSERT_EQ(::symlink(dir_.c_str(), usual_.c_str()), 0);
  const std::string folder = ExpectAStandInThatLaterStartsReach("a link");
  // The name comes free again: starts still meet in the stand-in.
  ASSERT_EQ(::unlink(usual_.c_str()), 0);
  EXPECT_EQ(AppInstanceFolder(shared_), folder);
  // Cleared away (a reboot, a cleaner of old files): the usual folder again.
  testsupport::RemoveTree(folder);
  EXPECT_EQ(AppInstanceFolder(shared_), usual_);
}

// Another user, run as `nobody`, makes the channel's usual folder first.
TEST_F(AppInstanceSharedTemp, AnotherUsersFolderDoesNotSilenceTheProgram) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const char* path = usual_.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    ::_exit(::mkdir(path, 0777) == 0 && ::chmod(path, 0777) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "nobody could not make the folder";
  ExpectAStandInThatLaterStartsReach("another user's folder");
}

TEST_F(AppInstanceSharedTemp, WithNoSafePlaceTheProgramRunsAsTheFirstInstance) {
  // The name is taken and the user's configuration folder cannot keep a
  // record: no folder for the channel at all.
  ASSERT_EQ(::mkdir(usual_.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(usual_.c_str(), 0777), 0);
  ASSERT_EQ(::close(::open((dir_ + "/config").c_str(), O_CREAT | O_WRONLY, 0600)), 0);
  EXPECT_EQ(AppInstanceFolder(shared_), "");

  const std::vector<std::pair<std::string, std::string>> places = {
      {"no folder", ""},
      {"a folder whose socket path is too long", "/tmp/" + std::string(120, 'x')},
  };
  for (const auto& [why, folder] : places) {
    TLinuxAppInstance instance(AppInstanceId("/opt/q/voldesk"), folder);
    EXPECT_EQ(instance.PipeName(), "") << why;
    EXPECT_TRUE(instance.TryAcquire()) << why;
    EXPECT_TRUE(instance.Locked()) << why;
    EXPECT_FALSE(instance.SendToFirstInstance({"/opt/q/voldesk"})) << why;
  }
}

}  // namespace
}  // namespace platform
