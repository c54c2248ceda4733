// What a call the engine answered late leaves behind is never hidden: a
// volume a late mount made goes onto its disk's letter, a setting or a
// resize stored late is read again, no engine call waits on the GUI thread,
// and the session's end never waits for the engine.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/linux/unanswered_calls.h"
#include "gui/add_disk.h"
#include "gui/main_export.h"
#include "gui/main_view.h"
#include "gui/mount_image.h"
#include "gui/mounted_images.h"
#include "gui/resize_volume.h"
#include "gui/temp_folder.h"
#include "gui/tests/main/main_window_fixture.h"
#include "tests/support/display.h"

namespace {

using namespace guitest;

class LateAnswers : public MainWindow {
 protected:
  void TearDown() override {
    core::ForgetUnansweredMounts();
    MainWindow::TearDown();
  }

  // The engine's volumes as (letter, size) pairs, letter 0 for none.
  static std::vector<std::pair<char, uint64_t>> EngineVolumes() {
    std::vector<std::pair<char, uint64_t>> volumes;
    uint32_t count = 0;
    uint64_t* handles = nullptr;
    EXPECT_TRUE(ZeploGetVolumes(&count, &handles));
    for (uint32_t i = 0; i < count; ++i) {
      VolumeInfo info{};
      if (ZeploQueryVolumeInformation(handles[i], &info))
        volumes.emplace_back(static_cast<char>(info.Letter), info.Size);
    }
    ZeploFree(&handles);
    return volumes;
  }
  static bool AnyLetterless() {
    for (const auto& [letter, size] : EngineVolumes())
      if (letter == 0) return true;
    return false;
  }
  static std::string Describe(const std::vector<std::pair<char, uint64_t>>& volumes) {
    std::string text;
    for (const auto& [letter, size] : volumes)
      text += std::string(1, letter ? letter : '-') + ":" + std::to_string(size) + " ";
    return text;
  }

  // From now on every engine call of this (the GUI) thread fails at once,
  // as one the engine left unanswered, and is logged with its stack.
  void GuardGuiThread() {
    guardLog_ = Path("gui-thread-calls.log");
    SetEnv("ZEPLO_TEST_CALLS_FROM", std::to_string(::syscall(SYS_gettid)) + ":" + guardLog_);
    // The guard is the test library's (the released one has none): a test
    // that found no call would otherwise prove nothing.
    EXPECT_FALSE(ZeploIsLetterUsed(u'Q'));
    EXPECT_EQ(ZeploGetErrorCode(), ZEPLO_ERROR_CALL_FAILED) << "the guard holds";
    EXPECT_NE(GuiThreadCalls().find("call: ZeploIsLetterUsed"), std::string::npos);
    std::filesystem::remove(guardLog_);
  }
  // The calls the GUI thread made since GuardGuiThread, with their stacks.
  std::string GuiThreadCalls() const {
    std::ifstream in(guardLog_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs `call`, which goes to the engine behind the wait dialog, and
  // returns the error it raises.
  template <typename F>
  std::optional<core::EVolumeError> Unanswered(F&& call) {
    return enginetest::ErrorOf(std::forward<F>(call));
  }

 private:
  std::string guardLog_;
};

// Closes every modal window but the wait dialog as a user's Cancel would,
// from a timer of the window's loop.
class TCancelModals {
 public:
  TCancelModals() {
    timer_.SetInterval(50);
    timer_.SetOnTimer([](widgets::TObject*) {
      widgets::TCustomForm* active = widgets::Screen->ActiveForm();
      if (active && !gui::IsWaitDialogOpen() && active->FormState().Contains(widgets::fsModal))
        active->SetModalResult(widgets::mrCancel);
    });
    timer_.SetEnabled(true);
  }

 private:
  widgets::TTimer timer_{nullptr};
};

// No engine call runs on the GUI thread, while the service is silent or
// answers: every call the window makes there is caught (it fails at once,
// as an unanswered one would, and its stack is logged). The window is used
// as a user would: the list painted and its timer turning, menus, every
// action with its dialog, the engine's events. A disk with an image is
// resized, and Browse opens the letter's folder.
TEST_F(LateAnswers, NoEngineCallRunsOnTheGuiThread) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  Configure('R', 64 << 20, true);
  Configure('S', 64 << 20, true, MakeImage("s.img"));
  Configure('T', 64 << 20, false);
  // Browse and Mount Image open folders through the desktop: a stand-in
  // notes what it was asked to open.
  std::filesystem::create_directories(Path("bin"));
  const std::string opened = Path("opened.txt");
  {
    std::ofstream script(Path("bin/xdg-open"));
    script << "#!/bin/sh\necho \"$1\" >> '" << opened << "'\n";
  }
  std::filesystem::permissions(Path("bin/xdg-open"), std::filesystem::perms::owner_all);
  SetEnv("PATH", Path("bin") + ":" + std::getenv("PATH"));
  TfmMainView& form = Start();
  platform::TDateTime now = 46000.5;
  form.Now = [&now] { return now; };
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  ASSERT_EQ(form.Volumes->Count(), 3);
  auto diskOn = [&form](char letter) -> core::TUserVolume* {
    for (int32_t i = 0; i < form.Volumes->Count(); ++i)
      if (form.Volumes->GetItem(i)->Letter == letter) return form.Volumes->GetItem(i);
    return nullptr;
  };
  auto select = [&form](char letter) {
    for (vorel::PVorelNode node = form.stMainView->GetFirst(); node;
         node = form.stMainView->GetNext(node))
      form.stMainView->SetSelected(node, form.GetNodeDisk(node)->Letter == letter);
    form.alMain->UpdateActions();
  };
  auto run = [&form](widgets::TAction* action) {
    SCOPED_TRACE(action->Caption());
    try {
      action->Execute();
    } catch (...) {
      widgets::Application->HandleException(std::current_exception());
    }
  };
  GuardGuiThread();

  {
    SCOPED_TRACE("the service silent");
    const pid_t engine = EngineServicePid();
    ASSERT_GT(engine, 0);
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    for (int tick = 0; tick < 4; ++tick) {
      now += 1.0 / 86400;
      form.tmMainTimer(form.tmMain);
      ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
      for (int32_t i = 0; i < 3; ++i) Row(i);
    }
    for (char letter : {'R', 'S', 'T'}) {
      select(letter);
      GtkWidget* bar = form.mmMainMenu->MenuBar();
      gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), form.mmiDisk->Widget());
      ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
      gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
      form.pmView->PopUp(form.Left() + 100, form.Top() + 120);
      form.pmView->Close();
    }
  }

  // Every action, the service answering.
  TCancelModals cancel;
  gui::TfmResizeVolume* resizeShown = nullptr;
  std::string resizeFileSystem;
  form.ShowDialog = [&](widgets::TForm& dialog) {
    if (auto* resize = dynamic_cast<gui::TfmResizeVolume*>(&dialog)) {
      resizeShown = resize;
      resizeFileSystem = resize->lbFileSystemValue->Caption();
    }
    return widgets::mrCancel;
  };
  select('S');
  run(form.acResize);
  EXPECT_TRUE(resizeShown);
  EXPECT_EQ(resizeFileSystem, "FAT32") << "the file system the image's volume reports";
  run(form.acSaveToImage);
  select('R');
  // A folder the engine did not tell is said so, and is not asked for
  // again where nothing shows that the engine is awaited.
  box_.Messages.clear();
  {
    TStoppedProcess stopped(EngineServicePid());
    ASSERT_TRUE(stopped.Stopped());
    run(form.acBrowse);
  }
  // A question changes nothing: it is not said to be carried out later.
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0],
            "Error reading volume info by letter<br><br>Win32 error code = 1726: the engine "
            "service did not answer the call in time");
  run(form.acBrowse);
  for (widgets::TAction* action :
       {form.acAdd, form.acProperties, form.acResize, form.acMountImage, form.acMountedImages,
        form.acSetTempFolder, form.acSettings, form.acAbout, form.acCreateImage, form.acRefresh,
        form.acUnmount, form.acMount, form.acUnmountAll, form.acMountAll})
    run(action);
  select('T');
  run(form.acDelete);
  for (::EngineEvent event : {::EngineEvent{2, {}, 0}, ::EngineEvent{4, {}, 1},
                              ::EngineEvent{5, {}, diskOn('R')->GetVolumeHandle()},
                              ::EngineEvent{6, {}, diskOn('R')->GetVolumeHandle()},
                              ::EngineEvent{0, {}, diskOn('R')->GetVolumeHandle()}})
    form.DispatchEngineEvent(event);
  form.SetStandardUsersAllowed(true);
  const std::string exported = Path("disks.json");
  gui::ExportDisks(*form.Volumes, exported);
  form.ImportDisksFromFile(exported);
  for (int tick = 0; tick < 3; ++tick) {
    now += 1.0 / 86400;
    form.tmMainTimer(form.tmMain);
    ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskList(); }, 30000));
  }
  EXPECT_EQ(GuiThreadCalls(), "") << "engine calls on the GUI thread";
  std::ifstream folders(opened);
  std::string first;
  std::getline(folders, first);
  EXPECT_EQ(first, Path("drives") + "/R") << "Browse opens the letter's folder";
}

// A mount the engine carries out after the window has stopped waiting for
// it (here: the service holds the call at its end until its caller gives
// up) says that it may still be carried out, and leaves no volume without a
// letter: a second Mount, even one asked while the service is silent, takes
// that volume instead of making another, and without one the list finds it
// and mounts the disk on it once the engine answers.
TEST_F(LateAnswers, AMountAnsweredLateLeavesNoVolumeWithoutALetter) {
  constexpr uint64_t kSize = 64 << 20;
  Configure('R', kSize, false);
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  form.tmMain->SetEnabled(false);

  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  // The service stops (as a stuck one would) in the middle of making the
  // volume, once it has told the window that it holds the call there; it
  // goes on after the window has given up waiting, and makes the volume.
  auto mountAnsweredLate = [&] {
    const std::string paused = Path("paused");
    std::ofstream(paused).close();
    SetEnv("ZEPLO_TEST_PAUSE_AT", "create");
    SetEnv("ZEPLO_TEST_PAUSE_SIGNAL", paused);
    std::unique_ptr<TStoppedProcess> stopped;
    widgets::TTimer watch(nullptr);
    watch.SetInterval(20);
    watch.SetOnTimer([&](widgets::TObject*) {
      std::error_code ec;
      if (!stopped && std::filesystem::file_size(paused, ec) > 0)
        stopped = std::make_unique<TStoppedProcess>(engine);
    });
    watch.SetEnabled(true);
    std::optional<core::EVolumeError> e = Unanswered([&] { form.MountDisk(disk); });
    watch.SetEnabled(false);
    SetEnv("ZEPLO_TEST_PAUSE_AT", std::nullopt);
    SetEnv("ZEPLO_TEST_PAUSE_SIGNAL", std::nullopt);
    ASSERT_TRUE(stopped && stopped->Stopped()) << "the service held the call";
    ASSERT_TRUE(e);
    EXPECT_EQ(e->ErrorCode, ZEPLO_ERROR_CALL_FAILED) << e->what();
    EXPECT_FALSE(disk->Mounted);
    stopped.reset();
    ASSERT_TRUE(RunUntil([] { return !EngineVolumes().empty(); }, 30000));
  };

  {
    SCOPED_TRACE("a second Mount while the service is silent");
    // The list does not read meanwhile: the second Mount finds the volume.
    std::unique_ptr<gui::TDiskListReader> reader = std::move(form.ListReader);
    ASSERT_NO_FATAL_FAILURE(mountAnsweredLate());
    EXPECT_TRUE(AnyLetterless()) << Describe(EngineVolumes());
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    TWaitTurns turns([&stopped] { stopped.Resume(); });
    EXPECT_TRUE(form.MountDisk(disk));
    EXPECT_GE(turns.Turns, 1) << "the window waited for the engine with its loop held";
    EXPECT_TRUE(disk->Mounted);
    const auto volumes = EngineVolumes();
    ASSERT_EQ(volumes.size(), 1u) << Describe(volumes);
    EXPECT_EQ(volumes[0], std::make_pair('R', kSize));
    EXPECT_FALSE(core::UnansweredMountsPending());
    form.ListReader = std::move(reader);
  }

  form.UnmountOrDeleteDisk(disk, false);
  ASSERT_FALSE(disk->Mounted);
  ASSERT_TRUE(EngineVolumes().empty()) << Describe(EngineVolumes());

  {
    SCOPED_TRACE("no second Mount: the list finds the volume");
    ASSERT_NO_FATAL_FAILURE(mountAnsweredLate());
    form.tmMain->SetEnabled(true);
    ASSERT_TRUE(
        RunUntil([&] { return !AnyLetterless() && form.Volumes->GetItem(0)->Mounted; }, 30000))
        << Describe(EngineVolumes());
    const auto volumes = EngineVolumes();
    ASSERT_EQ(volumes.size(), 1u) << Describe(volumes);
    EXPECT_EQ(volumes[0], std::make_pair('R', kSize));
    form.alMain->UpdateActions();
    form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
    EXPECT_EQ(form.CountSelectedMounted(), 1) << "the row shows the disk mounted";
  }
}

// The engine stores "Allow standard users" after the window stopped waiting
// for it: the window reads the setting again once the engine answers, so
// Settings shows what the engine holds.
TEST_F(LateAnswers, ASettingStoredLateIsReadAgain) {
  TfmMainView& form = Start();
  ASSERT_FALSE(form.StandardUsersAllowed);
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  {
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    TWaitTurns turns;
    form.SetStandardUsersAllowed(true);
    EXPECT_GE(turns.Turns, 2);
    ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
    EXPECT_NE(box_.Messages[0].find("it may still carry the call out"), std::string::npos)
        << box_.Messages[0];
    EXPECT_FALSE(form.StandardUsersAllowed) << "not stored as far as the window knows";
  }
  ASSERT_TRUE(RunUntil([&] { return form.StandardUsersAllowed; }, 30000))
      << "the setting the engine stored late shows";
  EngineSettings settings{};
  ASSERT_TRUE(ZeploGetSettings(&settings));
  EXPECT_EQ(settings.AllowStandardUsers, 1u);
}

// A resize the engine carries out after the window stopped waiting for it
// is never called failed for nothing: the box says it may still be carried
// out, and once the engine answers, the size it then holds is stored in the
// disk's boot entry and shows in the row, with no difference mark.
TEST_F(LateAnswers, AResizeCarriedOutLateIsStoredOnceTheEngineAnswers) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  form.ShowDialog = [](widgets::TForm& dialog) {
    auto* resize = dynamic_cast<gui::TfmResizeVolume*>(&dialog);
    if (!resize) return widgets::mrCancel;
    resize->SelectUnit(gui::suMB);
    resize->seNewSize->SetValue(128);
    return widgets::mrOk;
  };
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  {
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    TWaitTurns turns;
    form.ResizeDisk(disk);
    EXPECT_GE(turns.Turns, 2);
  }
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_NE(box_.Messages[0].find("it may still carry the call out"), std::string::npos)
      << box_.Messages[0];
  EXPECT_EQ(disk->Size, 64 << 20) << "the size the engine has not told is not stored";

  auto stored = [] {
    enginetest::TDump dump;
    return dump.Num(dump.Find("bootList", 'R'), "size");
  };
  ASSERT_TRUE(RunUntil([&] { return stored() == 128u << 20; }, 30000)) << stored();
  ASSERT_TRUE(RunUntil([&] { return form.Volumes->GetItem(0)->Size == 128 << 20; }, 30000));
  form.AskDiskFacts(true);
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 30000));
  EXPECT_EQ(Row(0)[gui::mcSize], "128 MB");
}

// The session ends while an engine call waits behind the wait dialog: the
// layout is stored at once and the program ends then, not once the engine
// answers.
TEST_F(LateAnswers, TheSessionsEndDuringAnEngineCallStoresTheLayoutAndEndsAtOnce) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  TfmMainView& form = Start();
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  form.SetWidth(form.Width() + 40);
  const int32_t width = form.Width() * 96 / form.PixelsPerInch();
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  TStoppedProcess stopped(engine);
  ASSERT_TRUE(stopped.Stopped());
  bool ended = false;
  int32_t storedWidth = 0;
  form.EndNow = [&] {
    ended = true;
    gui::TMainSettings kept;
    kept.Load(6, "English");
    storedWidth = kept.ViewWidth;
    // The process would end here; the test lets the call finish instead.
    stopped.Resume();
  };
  TWaitTurns turns([] { widgets::Application->OnEndSession(widgets::Application); });
  form.SetStandardUsersAllowed(true);
  EXPECT_TRUE(ended) << "the end waited for the engine";
  EXPECT_EQ(storedWidth, width) << "the layout was stored before the end";
}

// While the engine is silent a row holds what it showed, and says that the
// engine does not answer: the usage cell says so at every tick (not blank
// each time the list asks again), the size keeps its difference mark and an
// image's disk its file system.
TEST_F(LateAnswers, WhileTheEngineIsSilentTheRowsKeepWhatTheyShowed) {
  Configure('R', 64 << 20, true);
  Configure('S', 64 << 20, true, MakeImage("s.img"));
  TfmMainView& form = Start();
  form.tmMain->SetEnabled(false);
  platform::TDateTime now = 46000.5;
  form.Now = [&now] { return now; };
  // The engine holds R at more than the disk's stored size: its row marks it.
  form.Volumes->GetItem(0)->Size = 32 << 20;
  form.AskDiskFacts(true);
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 30000));
  const std::vector<std::string> shownR = Row(0), shownS = Row(1);
  EXPECT_EQ(shownR[gui::mcSize], "32 MB \u25B2");
  EXPECT_EQ(shownS[gui::mcFileSystem], "FAT32");

  // What the list's timer does at each tick.
  auto tick = [&] {
    now += 1.0 / 86400;
    form.RepaintList();
  };
  auto expectKept = [&](const char* when) {
    SCOPED_TRACE(when);
    for (int32_t row = 0; row < 2; ++row) EXPECT_EQ(Row(row)[gui::mcUsage], "No answer");
    EXPECT_EQ(Row(0)[gui::mcSize], shownR[gui::mcSize]);
    EXPECT_EQ(Row(1)[gui::mcFileSystem], shownS[gui::mcFileSystem]);
  };
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  {
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    tick();
    tick();
    tick();
    expectKept("a question out for three seconds");
    // The reader gives up on the silent engine; the list asks again.
    ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 120000));
    expectKept("the engine did not answer");
    tick();
    ASSERT_TRUE(form.LearningDiskFacts());
    expectKept("asked again");
  }
  // Awake, the engine answers the next question.
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 60000));
  tick();
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 60000));
  EXPECT_EQ(Row(0)[gui::mcUsage], "");
  EXPECT_EQ(Row(0)[gui::mcSize], shownR[gui::mcSize]);
}

// The headline of an engine call's box is in the user's language where
// the language table has its words; the engine's own words follow.
TEST_F(LateAnswers, EngineCallBoxesHaveTheirHeadlinesInTheUsersLanguage) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  core::Language().SetLanguage("German");
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  form.ShowDialog = [](widgets::TForm& dialog) {
    auto* resize = dynamic_cast<gui::TfmResizeVolume*>(&dialog);
    if (!resize) return widgets::mrCancel;
    resize->SelectUnit(gui::suMB);
    resize->seNewSize->SetValue(128);
    return widgets::mrOk;
  };
  enginetest::Fail("ZeploResizeVolume", ZEPLO_ERROR_CALL_FAILED);
  form.ResizeDisk(disk);
  enginetest::Fail("ZeploDeleteAllAutoVolumes", 5);
  const std::string exported = Path("disks.json");
  gui::ExportDisks(*form.Volumes, exported);
  form.ImportDisksFromFile(exported);
  ASSERT_EQ(box_.Messages.size(), 2u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0].rfind("Die Gr\u00f6\u00dfe des Volumes konnte nicht ge\u00e4ndert "
                                   "werden<br><br>Win32 error code = 1726: ",
                                   0),
            0u)
      << box_.Messages[0];
  EXPECT_EQ(box_.Messages[1].rfind("Datentr\u00e4gerkonfiguration konnte nicht gel\u00f6scht "
                                   "werden<br><br>Win32 error code = 5: ",
                                   0),
            0u)
      << box_.Messages[1];

  // The engine's own words too, and the headlines of every engine call.
  const struct {
    const char* Language;
    const char* Told;
  } cases[] = {
      {"German",
       "Fehler beim Speichern der Engine-Einstellungen<br><br>Win32 error code = 1726: der "
       "Engine-Dienst hat nicht rechtzeitig auf den Aufruf geantwortet; er kann ihn noch "
       "ausf\u00fchren"},
      {"Finnish",
       "Virhe tallennettaessa moottorin asetuksia<br><br>Win32 error code = 1726: "
       "moottoripalvelu ei vastannut kutsuun ajoissa; se voi viel\u00e4 suorittaa kutsun"},
      {"Russian",
       "\u041e\u0448\u0438\u0431\u043a\u0430 \u0441\u043e\u0445\u0440\u0430\u043d"
       "\u0435\u043d\u0438\u044f \u043d\u0430\u0441\u0442\u0440\u043e\u0435\u043a "
       "\u0434\u0432\u0438\u0436\u043a\u0430<br><br>Win32 error code = 1726: \u0441"
       "\u043b\u0443\u0436\u0431\u0430 \u0434\u0432\u0438\u0436\u043a\u0430 \u043d"
       "\u0435 \u043e\u0442\u0432\u0435\u0442\u0438\u043b\u0430 \u043d\u0430 \u0432"
       "\u044b\u0437\u043e\u0432 \u0432\u043e\u0432\u0440\u0435\u043c\u044f; \u043e"
       "\u043d\u0430 \u0435\u0449\u0451 \u043c\u043e\u0436\u0435\u0442 \u0432\u044b"
       "\u043f\u043e\u043b\u043d\u0438\u0442\u044c \u0432\u044b\u0437\u043e\u0432"},
  };
  for (const auto& c : cases) {
    core::Language().SetLanguage(c.Language);
    box_.Messages.clear();
    enginetest::Fail("ZeploSetSettings", ZEPLO_ERROR_CALL_FAILED);
    form.SetStandardUsersAllowed(true);
    ASSERT_EQ(box_.Messages.size(), 1u) << c.Language << "\n" << box_.Asked();
    EXPECT_EQ(box_.Messages[0], c.Told) << c.Language;
  }
}

}  // namespace
