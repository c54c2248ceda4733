#include "platform/app_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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
  EXPECT_NE(AppInstanceFolder(), dir_);
  testsupport::TScopedEnv plantedSession("XDG_SESSION_ID", "../../elsewhere");
  EXPECT_EQ(AppInstanceSessionId(), std::to_string(::getuid()));
}

}  // namespace
}  // namespace platform
