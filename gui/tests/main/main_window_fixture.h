// The main window test fixture: a private engine, the window started on it,
// boxes answered and recorded, and ways to stop the engine service and to
// count the window's loop while it waits.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/gtk_handles.h"
#include "core/gui_common.h"
#include "core/message_box.h"
#include "core/tests/engine_env.h"
#include "gui/main_view.h"
#include "gui/wait_dialog.h"
#include "tests/support/status_notifier_watcher.h"
#include "widgets/frame_wait.h"
#include "widgets/tray_icon.h"

namespace guitest {

using gui::TfmMainView;
using widgets::RunUntil;

// Answers every box with `Answer` and keeps what it was asked.
class TRecordingBox : public core::IMessageBox {
 public:
  int32_t MessageBoxSimple(core::TBoxKind, const std::string&, const std::string& message,
                           const std::vector<std::string>&, int32_t, int32_t) override {
    Messages.push_back(message);
    return Answer;
  }
  std::vector<std::string> Messages;
  int32_t Answer = 0;
  // The boxes asked, for a failure message.
  std::string Asked() const {
    std::string text;
    for (const std::string& m : Messages) text += "box: \"" + m + "\"\n";
    return text;
  }
};

// A notification area on the test's session bus that accepts every item, so
// the window's icon registers there instead of searching for a tray; none
// where the test has no session bus.
inline void StartWatcher(testsupport::TStatusNotifierWatcher& watcher) {
  base::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) watcher.Start(bus.get());
}

class MainWindow : public enginetest::EngineTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineTest::SetUp());
    SetEnv("XDG_CONFIG_HOME", Path("config"));
    SetEnv("QUORLYN_COMMON_APPDATA_DIR", Path("appdata"));
    SetEnv("TEMP", "/tmp");
    SetEnv("TMP", "/tmp");
    widgets::Application->Initialize();
    if (widgets::Application->UsesGtk()) StartWatcher(watcher_);
    savedBox_ = core::SetMessageBox(&box_);
    savedAdmin_ = core::RunningAsAdmin;
    core::RunningAsAdmin = true;
    // The service's first start in a boot mounts the boot-time list while
    // it serves: over before a test configures disks, so that none is
    // mounted but where the test asks.
    ASSERT_EQ(enginetest::Zeploctl({"settle"}), 0);
  }
  void TearDown() override {
    form_.reset();
    watcher_.Stop();
    core::RunningAsAdmin = savedAdmin_;
    core::SetMessageBox(savedBox_);
    EngineTest::TearDown();
  }

  // Configured disks stored in the engine before the window starts.
  void Configure(char letter, int64_t size, bool mount, const std::string& image = "") {
    core::TUserVolumeList list;
    auto disk = std::make_unique<core::TUserVolume>();
    disk->SetLetter(letter);
    disk->Size = size;
    disk->Mountable = true;
    disk->FileSystem = core::fsNTFS;
    disk->Dynamic = disk->Trim = true;
    disk->ImageFile = image;
    disk->SaveToImage = !image.empty();
    core::TUserVolume* raw = disk.get();
    list.Add(std::move(disk));
    if (mount) raw->Mount();
  }

  // The window once the engine has answered its start.
  TfmMainView& Start() {
    form_.reset(widgets::Create<TfmMainView>(nullptr));
    form_->AfterConstruction();
    EXPECT_TRUE(RunUntil([this] { return !form_->EngineStarting; }, 60000));
    return *form_;
  }

  // The window size a user left in the settings (96-dpi pixels).
  static void StoreWindowSize(int32_t width, int32_t height) {
    gui::TMainSettings stored;
    stored.Language = "English";
    stored.ViewWidth = width;
    stored.ViewHeight = height;
    ASSERT_TRUE(stored.Save());
  }

  std::vector<std::string> Row(int32_t index) {
    vorel::PVorelNode node = form_->stMainView->GetFirst();
    for (int32_t i = 0; i < index && node; ++i) node = form_->stMainView->GetNext(node);
    std::vector<std::string> cells;
    for (int32_t c = 0; c < 6; ++c) cells.push_back(form_->stMainView->GetText(node, c));
    return cells;
  }

  void Shoot(const std::string& name) {
    if (!widgets::Application->UsesGtk()) return;  // headless: nothing is drawn
    if (!form_->Visible()) form_->Show();
    GtkWidget* w = form_->WindowWidget();
    ASSERT_TRUE(w);
    ASSERT_TRUE(widgets::WaitForFrame(w));
    std::filesystem::create_directories("main-window-shots");
    const std::string path = "main-window-shots/" + name + ".png";
    EXPECT_EQ(widgets::SaveWindowPng(w, path), "") << path;
  }

  TRecordingBox box_;
  testsupport::TStatusNotifierWatcher watcher_{
      [](const std::function<bool()>& done) { return RunUntil(done, 5000); }};
  std::unique_ptr<TfmMainView> form_;

 private:
  core::IMessageBox* savedBox_ = nullptr;
  bool savedAdmin_ = false;
};

// The process of the test's engine service.
inline pid_t EngineServicePid() {
  std::string status;
  if (enginetest::Zeploctl({"status"}, &status) != 0) return 0;
  const size_t at = status.find("\npid: ");
  return at == std::string::npos ? 0 : static_cast<pid_t>(std::atoi(&status[at + 6]));
}

// Every thread of process `pid` has stopped.
inline bool AllThreadsStopped(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream in(task.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') return false;
  }
  return !ec;
}

// Stops a process for as long as it lives, so that a failed check never
// leaves the engine stopped for the tests after it.
class TStoppedProcess {
 public:
  explicit TStoppedProcess(pid_t pid) : pid_(pid) {
    stopped_ = ::kill(pid_, SIGSTOP) == 0;
    // The signal stops the threads soon after kill returns, not at once: a
    // thread still running may answer one more call.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stopped_ && !AllThreadsStopped(pid_) && std::chrono::steady_clock::now() < bound)
      std::this_thread::yield();
  }
  ~TStoppedProcess() { Resume(); }
  bool Stopped() const { return stopped_; }
  void Resume() {
    if (stopped_) ::kill(pid_, SIGCONT);
    stopped_ = false;
  }

 private:
  pid_t pid_;
  bool stopped_ = false;
};

// Counts the turns the window's loop makes while a wait dialog is open, from
// a timer of that loop; `firstTurn` runs at the first. A window that waits
// for the engine on its own thread makes none.
class TWaitTurns {
 public:
  explicit TWaitTurns(std::function<void()> firstTurn = {}) : firstTurn_(std::move(firstTurn)) {
    timer_.SetInterval(50);
    timer_.SetOnTimer([this](widgets::TObject*) {
      if (!gui::IsWaitDialogOpen()) return;
      if (++Turns == 1 && firstTurn_) firstTurn_();
    });
    timer_.SetEnabled(true);
  }
  int32_t Turns = 0;

 private:
  std::function<void()> firstTurn_;
  widgets::TTimer timer_{nullptr};
};

// The dialog a test answers for the user, shown for a picture.
inline void ShootDialog(widgets::TForm& dialog, const std::string& name) {
  if (!widgets::Application->UsesGtk()) return;
  dialog.Show();
  GtkWidget* w = dialog.WindowWidget();
  ASSERT_TRUE(w && widgets::WaitForFrame(w));
  std::filesystem::create_directories("main-window-shots");
  EXPECT_EQ(widgets::SaveWindowPng(w, "main-window-shots/" + name + ".png"), "") << name;
  dialog.Hide();
}

}  // namespace guitest
