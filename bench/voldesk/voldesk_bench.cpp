// voldesk's main window on a private engine with a configured disk on every
// letter the engine gives out (25: A, B and D to Z; one letter per disk makes
// 32 impossible; 8 of them mounted): from creating the window to its first painted frame, as a
// warm start does (the engine, the language table and the toolkit already
// loaded), and the cost of one tick of the one-second refresh (list repaint,
// statistics read, status page check) with the frame it causes.
// Needs a display (run under xvfb-run); reports milliseconds.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/gui_common.h"
#include "core/lang.h"
#include "core/message_box.h"
#include "engine/include/zeplo.h"
#include "gui/main_view.h"
#include "widgets/forms.h"

namespace {

class TSilentBox : public core::IMessageBox {
 public:
  int32_t MessageBoxSimple(core::TBoxKind, const std::string&, const std::string&,
                           const std::vector<std::string>&, int32_t, int32_t) override {
    return 0;
  }
};

// A private engine and settings in a temporary folder, set up once.
class TEnvironment {
 public:
  TEnvironment() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "voldesk-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return;
    dir_ = pattern;
    setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    setenv("ZEPLO_RAM_DIR", (dir_ + "/ram").c_str(), 1);
    setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    setenv("ZEPLO_MOUNT", "off", 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
    setenv("QUORLYN_COMMON_APPDATA_DIR", (dir_ + "/appdata").c_str(), 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    widgets::Application->Initialize();
    core::Language().SetLanguage("English");
    core::SetMessageBox(&box_);
    core::RunningAsAdmin = true;
    core::TUserVolumeList list;
    const std::string letters = "ABDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < static_cast<int>(letters.size()); ++i) {
      auto disk = std::make_unique<core::TUserVolume>();
      disk->SetLetter(letters[static_cast<size_t>(i)]);
      disk->Size = int64_t{64 + i} << 20;
      disk->Mountable = true;
      disk->FileSystem = core::fsNTFS;
      disk->Dynamic = disk->Trim = i % 2 == 0;
      core::TUserVolume* raw = disk.get();
      try {
        list.Add(std::move(disk));
        if (i < 8) raw->Mount();
      } catch (const std::exception&) {
        ok_ = false;
      }
    }
    list.OnNotify = nullptr;
  }
  ~TEnvironment() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  bool Ok() const { return ok_ && widgets::Application->UsesGtk(); }

 private:
  std::string dir_;
  TSilentBox box_;
  bool ok_ = true;
};

TEnvironment& Environment() {
  static TEnvironment environment;
  return environment;
}

// Handles events until the window has painted a frame.
void WaitForFrame(GtkWidget* w) {
  while (!gtk_widget_get_mapped(w)) widgets::Application->HandleMessage();
  bool framed = false;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w);
  gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { *static_cast<bool*>(p) = true; }), &framed);
  gtk_widget_queue_draw(w);
  while (!framed) widgets::Application->HandleMessage();
  g_signal_handler_disconnect(clock, id);
}

void BM_StartToFirstPaint25Disks(benchmark::State& state) {
  if (!Environment().Ok()) {
    state.SkipWithError("needs a display and a private engine");
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<gui::TfmMainView> form(widgets::Create<gui::TfmMainView>(nullptr));
    form->AfterConstruction();
    form->Show();
    // The rows come once the engine has answered the window's start.
    while (form->EngineStarting || form->LearningDiskList())
      widgets::Application->HandleMessage();
    WaitForFrame(form->WindowWidget());
    state.PauseTiming();
    const bool all = form->stMainView->RootNodeCount() == 25;
    form.reset();
    widgets::Application->ProcessMessages();
    state.ResumeTiming();
    if (!all) {
      state.SkipWithError("not every disk is listed");
      break;
    }
  }
}
BENCHMARK(BM_StartToFirstPaint25Disks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RefreshTick25Disks(benchmark::State& state) {
  if (!Environment().Ok()) {
    state.SkipWithError("needs a display and a private engine");
    return;
  }
  std::unique_ptr<gui::TfmMainView> form(widgets::Create<gui::TfmMainView>(nullptr));
  form->AfterConstruction();
  form->Show();
  while (form->EngineStarting || form->LearningDiskList()) widgets::Application->HandleMessage();
  WaitForFrame(form->WindowWidget());
  form->tmMain->SetEnabled(false);  // ticks come from the loop below
  for (auto _ : state) {
    form->tmMainTimer(form.get());
    form->AskDiskFacts(true);  // each tick asks for the free space again, as a real second does
    WaitForFrame(form->WindowWidget());
  }
}
BENCHMARK(BM_RefreshTick25Disks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
