// Real voldesk processes on a private engine, runtime folder and settings:
// the session's first instance, later ones that hand it their parameters, a
// restart that takes the channel over, a killed owner, a peer of another
// user, and the installer's run. Waits are for events (a line of output, the
// end of a process, a change in the runtime folder), each with a bound.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "gui/main_rules.h"
#include "platform/app_instance.h"
#include "platform/app_instance_linux.h"
#include "platform/auto_start.h"
#include "system/registry.h"
#include "tests/support/json_reader.h"
#include "tests/support/session_bus.h"
#include "tests/support/status_notifier_watcher.h"
#include "tests/support/test_env.h"
#include "tests/support/user_env.h"
#include "widgets/frame_wait.h"

namespace gui {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kBound{20000};

std::string VoldeskPath() {
  char resolved[PATH_MAX];
  return ::realpath(VOLDESK_PATH, resolved) ? resolved : VOLDESK_PATH;
}

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// One voldesk process with its standard output on a pipe; killed when the
// object goes.
class TVoldesk {
 public:
  // `withErrors`: its standard error goes to the same pipe.
  explicit TVoldesk(const std::vector<std::string>& args, bool withErrors = false) {
    std::vector<std::string> argv = {VoldeskPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw = testsupport::ExecArgs(argv);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      if (withErrors) ::dup2(fds[1], 2);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~TVoldesk() {
    Kill(SIGKILL);
    Wait();
    if (out_ >= 0) ::close(out_);
  }
  TVoldesk(const TVoldesk&) = delete;
  TVoldesk& operator=(const TVoldesk&) = delete;

  pid_t Pid() const { return pid_; }

  // The next line the process writes; none when it ends or says nothing
  // within the bound.
  std::optional<std::string> ReadLine() {
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (!ReadSome(deadline)) return std::nullopt;
    }
  }

  // Waits for the process to end (its output closes), bounded; the exit
  // status, or -1 when it did not end by itself.
  int WaitForExit() {
    const auto deadline = Clock::now() + kBound;
    while (ReadSome(deadline)) {
    }
    return Wait();
  }

  // What the process wrote and nobody has read yet.
  const std::string& Unread() const { return buffer_; }

  void Kill(int signal) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
  }

  int Wait() {
    if (pid_ <= 0) return -1;
    if (!reaped_) {
      if (!eof_) Kill(SIGKILL);
      ::waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

 private:
  // False at the end of the output or when the deadline passes.
  bool ReadSome(Clock::time_point deadline) {
    if (out_ < 0 || eof_) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool eof_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string buffer_;
};

bool CanConnect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

class VoldeskProcess : public testsupport::UserEnvTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(UserEnvTest::SetUp());
    runtime_ = (root_ / "run").string();
    ASSERT_EQ(::mkdir(runtime_.c_str(), 0700), 0);
    Set("XDG_RUNTIME_DIR", runtime_);
    Set("XDG_SESSION_ID", std::nullopt);
    Set("ZEPLO_MOUNT", "off");
    Set("GSETTINGS_BACKEND", "memory");
    Set("NO_AT_BRIDGE", "1");
    channel_ = platform::TLinuxAppInstance(platform::AppInstanceId(VoldeskPath())).PipeName();
    ASSERT_FALSE(channel_.empty());
    // Watched from before any process starts, so no change is missed.
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch_, 0);
    ASSERT_GE(::inotify_add_watch(watch_, runtime_.c_str(), IN_CREATE | IN_ATTRIB | IN_DELETE), 0);
  }
  void TearDown() override {
    processes_.clear();
    if (watch_ >= 0) ::close(watch_);
    UserEnvTest::TearDown();
  }

  TVoldesk& Start(const std::vector<std::string>& args, bool withErrors = false) {
    processes_.push_back(std::make_unique<TVoldesk>(args, withErrors));
    return *processes_.back();
  }

  // Waits until a client can connect to the channel: tries, and between
  // tries waits for the next change in the runtime folder. The socket's mode
  // is set once it listens, so that change always follows readiness.
  bool WaitForChannel() {
    const auto deadline = Clock::now() + kBound;
    for (;;) {
      char events[4096];
      while (::read(watch_, events, sizeof events) > 0) {
      }
      if (CanConnect(channel_)) return true;
      pollfd p{watch_, POLLIN, 0};
      if (::poll(&p, 1, RemainingMs(deadline)) <= 0) return false;
    }
  }

  // What a later instance sends, from this process (same user, session and
  // program path).
  bool SendAsLaterInstance(const std::vector<std::string>& params) {
    return platform::TLinuxAppInstance(platform::AppInstanceId(VoldeskPath()))
        .SendToFirstInstance(params);
  }

  static std::string Received(const std::vector<std::string>& items) {
    std::string line = "second instance on the main thread:";
    for (const std::string& item : items) line += "\t" + item;
    return line;
  }

  std::string runtime_;
  std::string channel_;
  int watch_ = -1;
  std::vector<std::unique_ptr<TVoldesk>> processes_;
};

TEST_F(VoldeskProcess, ALaterInstanceWritesExactlyItsPathAndParameters) {
  // This test holds the session's channel, as a first instance would.
  const int lock = ::open((channel_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, channel_.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);

  TVoldesk& later = Start({"/hide"});
  pollfd p{server, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, static_cast<int>(kBound.count())), 1);
  const int client = ::accept(server, nullptr, nullptr);
  std::string bytes;
  char chunk[4096];
  for (ssize_t n; (n = ::read(client, chunk, sizeof chunk)) > 0;)
    bytes.append(chunk, static_cast<size_t>(n));
  EXPECT_EQ(bytes, VoldeskPath() + "\r\n/hide\r\n");
  EXPECT_EQ(later.WaitForExit(), 0);
  ::close(client);
  ::close(server);
  ::close(lock);
}

TEST_F(VoldeskProcess, TheFirstInstanceGetsALaterOnesListOnItsMainThread) {
  TVoldesk& first = Start({"/hide"});
  ASSERT_TRUE(WaitForChannel());
  TVoldesk& later = Start({"/hide", "two words"});
  EXPECT_EQ(later.WaitForExit(), 0);
  EXPECT_EQ(first.ReadLine(), Received({VoldeskPath(), "/hide", "two words"}));
}

TEST_F(VoldeskProcess, ARestartTakesTheChannelOverOnceTheFirstLetsGo) {
  TVoldesk& first = Start({"/hide"});
  ASSERT_TRUE(WaitForChannel());
  TVoldesk& restarted = Start({"/restart", "/hide"});
  // The first still serves the session while the restarted one waits.
  ASSERT_TRUE(SendAsLaterInstance({VoldeskPath(), "/before"}));
  EXPECT_EQ(first.ReadLine(), Received({VoldeskPath(), "/before"}));

  first.Kill(SIGTERM);
  first.Wait();
  ASSERT_TRUE(WaitForChannel());
  ASSERT_TRUE(SendAsLaterInstance({VoldeskPath(), "/after"}));
  EXPECT_EQ(restarted.ReadLine(), Received({VoldeskPath(), "/after"}));
}

TEST_F(VoldeskProcess, AKilledFirstInstanceDoesNotStopTheNextStart) {
  TVoldesk& killed = Start({"/hide"});
  ASSERT_TRUE(WaitForChannel());
  killed.Kill(SIGKILL);
  killed.Wait();
  ASSERT_TRUE(fs::exists(fs::symlink_status(channel_))) << "the killed one's socket is left";

  TVoldesk& next = Start({"/hide"});
  ASSERT_TRUE(WaitForChannel());
  TVoldesk& later = Start({"/show-yourself"});
  EXPECT_EQ(later.WaitForExit(), 0);
  EXPECT_EQ(next.ReadLine(), Received({VoldeskPath(), "/show-yourself"}));
}

// In a forked child as `uid`: connects to the channel and writes a message.
// The child's exit status: 0 connected (and wrote what the listener would
// take), 1 refused, 2 set-up failed.
int ConnectAs(uid_t uid, gid_t gid, const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    const char message[] = "/intruder\r\n";
    // The listener may have closed its end already: no SIGPIPE for that.
    [[maybe_unused]] ssize_t sent = ::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(VoldeskProcess, APeerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing to another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  TVoldesk& first = Start({"/hide"});
  ASSERT_TRUE(WaitForChannel());

  EXPECT_EQ(ConnectAs(nobody->pw_uid, nobody->pw_gid, channel_), 1)
      << "the runtime folder keeps other users out";

  // With the folder and the socket opened to everyone, the listener itself
  // must still turn the other user away.
  ASSERT_EQ(::chmod(root_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(channel_.c_str(), 0666), 0);
  EXPECT_EQ(ConnectAs(nobody->pw_uid, nobody->pw_gid, channel_), 0);
  ASSERT_EQ(::chmod(runtime_.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
  ASSERT_TRUE(SendAsLaterInstance({VoldeskPath(), "/own-user"}));
  // Connections are served in order: the first line is the own user's.
  EXPECT_EQ(first.ReadLine(), Received({VoldeskPath(), "/own-user"}));
}

TEST_F(VoldeskProcess, InstallMigratesTheLegacySettingsAndInstallsTheDriver) {
  WriteText(root_ / "common/Quorlyn/RAM Disk/ramdisk.xml",
            "<?xml version=\"1.0\"?>\n"
            "<ramdisk><mount>\n"
            "  <disk><letter>R</letter><size>64</size><filesystem>2</filesystem>"
            "<label>Legacy</label></disk>\n"
            "  <disk><size>64</size></disk>\n"
            "</mount></ramdisk>\n");
  {
    sys::TRegistry machine(sys::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(machine.OpenKey(platform::AutostartRunKey, true));
    ASSERT_TRUE(machine.WriteString(platform::AutostartRunValue, "\"/opt/old/voldesk\" /hide"));
    sys::TRegistry user(sys::HKEY_CURRENT_USER);
    ASSERT_TRUE(user.OpenKey("SOFTWARE\\Quorlyn\\RAM Disk\\General", true));
    ASSERT_TRUE(user.WriteString("AutoRun", "\"/opt/tools/warm-cache\""));
  }

  EXPECT_EQ(Start({"/install"}).WaitForExit(), 0);

  std::string dump;
  ASSERT_EQ(testsupport::RunProgram({ZEPLOCTL_PATH, "dump"}, &dump), 0);
  const testsupport::JsonValue state = testsupport::JsonReader::Parse(dump);
  EXPECT_TRUE(state.Member("installed")->boolean);
  const testsupport::JsonValue* bootList = state.Member("bootList");
  ASSERT_EQ(bootList->items.size(), 1u) << dump;
  EXPECT_EQ(bootList->items[0].Member("letter")->text, "R");
  EXPECT_FALSE(fs::exists(root_ / "common/Quorlyn/RAM Disk/ramdisk.xml"));

  sys::TRegistry machine(sys::HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(machine.OpenKeyReadOnly(platform::AutostartRunKey));
  EXPECT_FALSE(machine.ValueExists(platform::AutostartRunValue));
  EXPECT_TRUE(fs::exists(config_ / "autostart/QuorlynRamDisk.desktop"));
  EXPECT_TRUE(fs::exists(config_ / "autostart/warm-cache.desktop"));
}

TEST_F(VoldeskProcess, WithoutADisplayItSaysSoAndEnds) {
  struct TCase {
    std::optional<std::string> Display;
    std::vector<std::string> Args;
    std::string Said;
  };
  const TCase cases[] = {
      {std::nullopt, {}, "voldesk: cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY"},
      {std::nullopt, {"--help"}, "voldesk: cannot open a display"},
      {std::nullopt, {"/hide"}, "voldesk: cannot open a display"},
      {":4093", {}, "voldesk: cannot open display :4093"},
  };
  Set("WAYLAND_DISPLAY", std::nullopt);
  for (const TCase& c : cases) {
    SCOPED_TRACE((c.Display ? "DISPLAY=" + *c.Display : "no DISPLAY") + ", " +
                 (c.Args.empty() ? "no parameters" : c.Args[0]));
    Set("DISPLAY", c.Display);
    TVoldesk& voldesk = Start(c.Args, true);
    EXPECT_EQ(voldesk.WaitForExit(), 0) << "ends, with the status of every mode";
    EXPECT_NE(voldesk.Unread().find(c.Said), std::string::npos) << voldesk.Unread();
  }
}

// A session bus of the test's own (a dbus-daemon), ended with the test, and
// with the test's process should that end first. It starts no service on
// request, and neither it nor anything it runs holds the test's output.
class TPrivateBus {
 public:
  TPrivateBus() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(fds[1], 1);
      const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      ::dup2(null, 0);
      ::dup2(null, 2);
      ::execlp("dbus-daemon", "dbus-daemon", "--config-file=" VOL_SESSION_BUS_CONFIG, "--nofork",
               "--print-address=1", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    // The daemon prints its address once it listens.
    const auto deadline = Clock::now() + kBound;
    char c = 0;
    pollfd p{fds[0], POLLIN, 0};
    while (::poll(&p, 1, RemainingMs(deadline)) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n')
      address_ += c;
    ::close(fds[0]);
  }
  ~TPrivateBus() {
    connection_.reset();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  TPrivateBus(const TPrivateBus&) = delete;
  TPrivateBus& operator=(const TPrivateBus&) = delete;

  // Empty when the daemon did not start.
  const std::string& Address() const { return address_; }
  GDBusConnection* Connection() {
    if (!connection_ && !address_.empty())
      connection_.reset(g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr));
    return connection_.get();
  }

 private:
  pid_t pid_ = -1;
  std::string address_;
  base::GObjectPtr<GDBusConnection> connection_;
};

bool Pump(const std::function<bool()>& done) {
  return widgets::RunUntil(done, static_cast<unsigned>(kBound.count()));
}

// The folder the registered icon's picture is in. The picture is set once
// the program's message loop runs.
std::string PictureFolder(testsupport::TStatusNotifierWatcher& watcher) {
  std::string folder = watcher.StringProperty("IconThemePath");
  if (folder.empty() && Pump([&] { return watcher.SignalCounts["NewIcon"] >= 1; }))
    folder = watcher.StringProperty("IconThemePath");
  return folder;
}

// The program on a desktop with a notification area: its icon registers
// there, and choosing Exit in the icon's menu ends the program, which takes
// its picture folder out of the runtime folder.
TEST_F(VoldeskProcess, ExitInTheTrayMenuEndsTheProgramAndLeavesNoPictureFolder) {
  TPrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  ASSERT_NE(bus.Connection(), nullptr);
  EXPECT_EQ(testsupport::ActivatableNames(bus.Connection()),
            std::vector<std::string>{"org.freedesktop.DBus"})
      << "the bus would start services that outlive the test";
  Set("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  testsupport::TStatusNotifierWatcher watcher(Pump);
  ASSERT_NO_FATAL_FAILURE(watcher.Start(bus.Connection()));

  TVoldesk& voldesk = Start({"/hide"});
  ASSERT_TRUE(Pump([&] { return watcher.Registrations == 1; }));
  const std::string folder = PictureFolder(watcher);
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(runtime_));
  EXPECT_TRUE(fs::is_directory(folder));

  const std::string menu = watcher.StringProperty("Menu");
  GVariant* layout = watcher.Call(menu, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(layout, nullptr) << "menu " << menu << ": " << watcher.LastCallError;
  GVariant* root = nullptr;
  g_variant_get(layout, "(u@(ia{sv}av))", nullptr, &root);
  std::vector<std::string> labels;
  std::vector<int32_t> ids;
  testsupport::CollectLabels(root, labels, &ids);
  g_variant_unref(root);
  g_variant_unref(layout);
  int32_t exitId = -1;
  for (size_t i = 0; i < labels.size(); ++i) {
    std::string text = labels[i];
    std::erase(text, '_');  // the mnemonic's mark
    if (text == "Exit") exitId = ids[i];
  }
  ASSERT_GE(exitId, 0) << "the menu has an Exit item";

  GVariant* done =
      watcher.Call(menu, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", exitId, "clicked", g_variant_new_int32(0), 0u));
  if (done) g_variant_unref(done);
  EXPECT_EQ(voldesk.WaitForExit(), 0);
  EXPECT_FALSE(fs::exists(folder));
  for (const fs::directory_entry& entry : fs::directory_iterator(runtime_))
    EXPECT_EQ(entry.path().filename().string().find("-tray-"), std::string::npos) << entry.path();
}

// Asked to end by a signal (a logout's SIGTERM, Ctrl+C's SIGINT), the
// program ends as through Exit: its picture folder goes, and the settings
// the user had stay.
TEST_F(VoldeskProcess, TermAndInterruptEndTheProgramCleanlyAndKeepTheSettings) {
  struct TCase {
    int Signal;
    std::vector<std::string> Args;
  };
  const TCase cases[] = {{SIGTERM, {}}, {SIGINT, {"/hide"}}, {SIGTERM, {"/hide"}}};
  TPrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon to run a session bus";
  ASSERT_NE(bus.Connection(), nullptr);
  Set("DBUS_SESSION_BUS_ADDRESS", bus.Address());
  testsupport::TStatusNotifierWatcher watcher(Pump);
  ASSERT_NO_FATAL_FAILURE(watcher.Start(bus.Connection()));
  gui::TMainSettings stored;
  stored.Language = "German";
  stored.ViewWidth = 700;
  stored.ViewHeight = 400;
  ASSERT_TRUE(stored.Save());

  int registrations = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.Signal)) + (c.Args.empty() ? "" : " " + c.Args[0]));
    TVoldesk& voldesk = Start(c.Args);
    ASSERT_TRUE(Pump([&] { return watcher.Registrations == registrations + 1; }));
    ++registrations;
    const std::string folder = PictureFolder(watcher);
    ASSERT_TRUE(fs::is_directory(folder)) << folder;

    voldesk.Kill(c.Signal);
    EXPECT_EQ(voldesk.WaitForExit(), 0) << "ends by itself, not by the signal";
    EXPECT_FALSE(fs::exists(folder));
    gui::TMainSettings kept;
    kept.Load(6, "English");
    EXPECT_EQ(kept.Language, "German");
    EXPECT_GE(kept.ViewWidth, 480);
    EXPECT_GE(kept.ViewHeight, 240);
  }
}

}  // namespace
}  // namespace gui
