// The main window on a private engine under a display: rows for the
// configured disks, rows that follow the list, mount and unmount through the
// actions (the unmount waits for the engine's confirmation), the handle wait,
// engine events, and screenshots for a person to look at.
#include "gui/main_view.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "base/gtk_handles.h"
#include "core/gui_common.h"
#include "core/json.h"
#include "core/message_box.h"
#include "core/tests/engine_env.h"
#include "gui/add_disk.h"
#include "gui/common_tree.h"
#include "gui/create_image.h"
#include "gui/dialog_support.h"
#include "gui/main_export.h"
#include "gui/main_images.h"
#include "gui/mount_image.h"
#include "gui/mounted_images.h"
#include "gui/resize_volume.h"
#include "gui/temp_folder.h"
#include "gui/tests/main/main_window_fixture.h"
#include "gui/voldesk_main.h"
#include "gui/wait_dialog.h"
#include "platform/app_instance.h"
#include "platform/auto_start.h"
#include "platform/engine_texts.h"
#include "system/registry.h"
#include "tests/support/display.h"
#include "tests/support/session_bus.h"
#include "tests/support/status_notifier_watcher.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/tray_icon.h"

// The desktop libraries keep process-lifetime caches (as tests/lsan.supp
// says); the discovered tests carry no LSAN_OPTIONS, so the program names them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:libdbus-1.so\nleak:libgio-2.0.so\n";
}

namespace {

using namespace guitest;

// Every window test runs with GTK's accessibility bridge off and on a
// session bus that starts no service on request: the accessibility bus and
// registry daemons the bridge would have started outlive the test, holding
// its output open, and the test run waits for them.
TEST(WindowTestEnvironment, NoAccessibilityBridgeAndNoServicesStartedOnRequest) {
  EXPECT_STREQ(std::getenv("NO_AT_BRIDGE"), "1");
  base::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  ASSERT_TRUE(bus) << "the window tests run on a session bus of their own";
  EXPECT_EQ(testsupport::ActivatableNames(bus.get()),
            std::vector<std::string>{"org.freedesktop.DBus"});
}

TEST_F(MainWindow, EmptyListOffersOnlyWhatNeedsNoDisk) {
  TfmMainView& form = Start();
  EXPECT_FALSE(form.DarkMode->Applied());
  EXPECT_TRUE(form.EngineInitialised);
  EXPECT_EQ(form.stMainView->RootNodeCount(), 0u);
  form.alMain->UpdateActions();
  EXPECT_FALSE(form.acExportDisks->Enabled());
  EXPECT_FALSE(form.acMountAll->Enabled());
  EXPECT_TRUE(form.acImportDisks->Enabled());
  EXPECT_TRUE(form.acAdd->Enabled());
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
  Shoot("empty");
}

TEST_F(MainWindow, EachConfiguredDiskIsOneRow) {
  Configure('R', 1536ll << 20, true);
  Configure('S', 64 << 20, false, Path("s.img"));
  Configure('T', 128 << 20, false);
  TfmMainView& form = Start();
  ASSERT_EQ(form.stMainView->RootNodeCount(), 3u);
  EXPECT_EQ(Row(0)[gui::mcLetter], "R:");
  EXPECT_EQ(Row(0)[gui::mcFileSystem], "NTFS");
  EXPECT_EQ(Row(0)[gui::mcFlags], "DT");
  EXPECT_EQ(Row(1)[gui::mcFlags], "DTP");
  EXPECT_EQ(Row(1)[gui::mcImage], Path("s.img"));
  EXPECT_EQ(Row(2)[gui::mcLetter], "T:");
  EXPECT_NE(Row(0)[gui::mcSize].find("1.5"), std::string::npos) << Row(0)[gui::mcSize];
  Shoot("three-disks");

  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  form.alMain->UpdateActions();
  EXPECT_TRUE(form.acUnmount->Enabled());
  EXPECT_FALSE(form.acMount->Enabled());
  EXPECT_EQ(form.stMainView->Colors().Color(vorel::TVRColors::UnfocusedSelectionColor),
            gui::UnfocusedSelectionFill(widgets::clWindow, widgets::clHighlight))
      << "a selected row stays visible while a menu or a dialog has the focus";
  Shoot("selection");
}

TEST_F(MainWindow, DarkFollowsTheDesktopPreference) {
  SetEnv("GSETTINGS_BACKEND", "memory");
  if (!gui::GSettingsPrefersDark()) GTEST_SKIP() << "no org.gnome.desktop.interface color-scheme";
  {
    base::GObjectPtr<GSettings> settings(g_settings_new("org.gnome.desktop.interface"));
    ASSERT_TRUE(g_settings_set_string(settings.get(), "color-scheme", "prefer-dark"));
  }
  EXPECT_TRUE(gui::DesktopPrefersDark());
  Configure('R', 1536ll << 20, true);
  Configure('T', 128 << 20, false);
  TfmMainView& form = Start();
  EXPECT_EQ(form.DarkMode->Applied(), widgets::Application->UsesGtk());
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  Shoot("dark-two-disks");
}

TEST_F(MainWindow, GtksOwnDarkPreferenceTurnsTheProgramDarkToo) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  SetEnv("GSETTINGS_BACKEND", "memory");  // "default" there: no preference
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  EXPECT_TRUE(gui::DesktopPrefersDark());
  TfmMainView& form = Start();
  EXPECT_TRUE(form.DarkMode->Applied()) << "GTK draws dark: the program's own painting follows";
}

TEST_F(MainWindow, RowsShowTheirDisksStateAndTheToolBarItsPictures) {
  Configure('R', 1536ll << 20, true);
  Configure('T', 128 << 20, false);
  TfmMainView& form = Start();
  ASSERT_EQ(form.stMainView->Images(), form.ilImages);
  auto imageOf = [&](vorel::PVorelNode node, vorel::TVRImageKind kind) {
    bool ghosted = false;
    int32_t index = -1;
    form.stMainView->OnGetImageIndex(form.stMainView, node, kind, gui::mcLetter, ghosted, index);
    return index;
  };
  vorel::PVorelNode first = form.stMainView->GetFirst();
  EXPECT_EQ(imageOf(first, vorel::ikNormal), gui::miMount);
  EXPECT_EQ(imageOf(first, vorel::ikSelected), gui::miMount);
  EXPECT_EQ(imageOf(form.stMainView->GetNext(first), vorel::ikNormal), gui::miUnmount);
  EXPECT_EQ(imageOf(first, vorel::ikState), -1) << "no state image";

  EXPECT_EQ(form.tbMain->Images(), form.ilImages);
  const std::pair<widgets::TAction*, gui::TMainImage> pictures[] = {
      {form.acAdd, gui::miAdd},
      {form.acDelete, gui::miDelete},
      {form.acRefresh, gui::miRefresh},
      {form.acMount, gui::miMount},
      {form.acUnmount, gui::miUnmount},
      {form.acSaveToImage, gui::miSaveToImage},
      {form.acUserManual, gui::miUserManual},
      {form.acShowApp, gui::miShowApp}};
  for (const auto& [action, image] : pictures)
    EXPECT_EQ(action->ImageIndex(), image) << action->Caption();
  for (int32_t i = 0; i < form.tbMain->ButtonCount(); ++i) {
    if (form.tbMain->Buttons(i)->IsSeparator()) continue;
    EXPECT_GE(form.tbMain->Buttons(i)->ImageIndex(), 0);
  }
}

// A disk whose file system could not be mounted on its letter (the engine
// lists it "(not mounted)" and tries again) shows as not mounted and waiting,
// without a usage bar, and offers only what works on it: not Browse (an
// empty folder), Save or Resize of a mounted disk, nor Mount or Unmount
// while the engine holds it and retries; once the engine mounts it, it is a
// mounted disk again.
TEST_F(MainWindow, ADiskWhoseMountFailedShowsAsWaitingAndOffersOnlyWhatWorks) {
  if (::geteuid() != 0) GTEST_SKIP() << "the engine makes letter folders for root only";
  // The service does no mounting of its own (so it never retries), and the
  // disk gets its letter folder as a file system that is not mounted yet.
  SetEnv("ZEPLO_MOUNT", "off");
  ASSERT_EQ(enginetest::Zeploctl({"stop"}), 0);
  ASSERT_EQ(enginetest::Zeploctl({"limits", "fuse=off"}), 0);
  SetEnv("ZEPLO_MOUNT", std::nullopt);
  Configure('R', 64 << 20, true, MakeImage("r.img"));
  Configure('S', 64 << 20, true);
  // From now on the file system belongs on the letter, and the engine knows
  // it is not there; nothing here mounts it.
  SetEnv("ZEPLO_MOUNT", "off");
  ASSERT_EQ(enginetest::Zeploctl({"limits", "fuse=on"}), 0);

  TfmMainView& form = Start();
  ASSERT_EQ(form.Volumes->Count(), 2);
  core::TUserVolume* waiting = form.Volumes->GetItem(0);
  EXPECT_TRUE(waiting->Mounted) << "the engine holds it";
  EXPECT_TRUE(waiting->AwaitsMount);
  vorel::PVorelNode node = form.stMainView->GetFirst();
  bool ghosted = false;
  int32_t image = -1;
  form.stMainView->OnGetImageIndex(form.stMainView, node, vorel::ikNormal, gui::mcLetter, ghosted,
                                   image);
  EXPECT_EQ(image, gui::miUnmount);
  EXPECT_EQ(Row(0)[gui::mcUsage], "Mount pending");
  gui::TVolumeSpace space;
  EXPECT_FALSE(form.GetVolumeSpace(waiting, space)) << "no usage bar";

  form.stMainView->SetSelected(node, true);
  form.alMain->UpdateActions();
  for (widgets::TAction* closed : {form.acBrowse, form.acSaveToImage, form.acSaveAs,
                                   form.acResize, form.acUnmount, form.acMount})
    EXPECT_FALSE(closed->Enabled()) << closed->Caption();
  for (widgets::TAction* open : {form.acDelete, form.acProperties})
    EXPECT_TRUE(open->Enabled()) << open->Caption();
  Shoot("waiting-to-mount");

  // The engine mounted it after all (here: the folder stands in again).
  ASSERT_EQ(enginetest::Zeploctl({"limits", "fuse=off"}), 0);
  form.DispatchEngineEvent(::EngineEvent{2, {}, 0});
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskList(); }, 30000));
  EXPECT_EQ(form.Volumes->GetItem(0), waiting) << "the row keeps its disk";
  EXPECT_FALSE(waiting->AwaitsMount);
  EXPECT_EQ(Row(0)[gui::mcUsage], "");
  form.alMain->UpdateActions();
  EXPECT_TRUE(form.acBrowse->Enabled());
  EXPECT_TRUE(form.acUnmount->Enabled());
}

// Mount All tells a disk whose file system waits for its mount apart from a
// mounted one: it mounts the others and names the disks still pending.
TEST_F(MainWindow, MountAllNamesTheDisksWhoseMountIsPending) {
  if (::geteuid() != 0) GTEST_SKIP() << "the engine makes letter folders for root only";
  SetEnv("ZEPLO_MOUNT", "off");
  ASSERT_EQ(enginetest::Zeploctl({"stop"}), 0);
  ASSERT_EQ(enginetest::Zeploctl({"limits", "fuse=off"}), 0);
  SetEnv("ZEPLO_MOUNT", std::nullopt);
  Configure('R', 64 << 20, true, MakeImage("r.img"));
  Configure('S', 64 << 20, false);
  SetEnv("ZEPLO_MOUNT", "off");
  ASSERT_EQ(enginetest::Zeploctl({"limits", "fuse=on"}), 0);

  TfmMainView& form = Start();
  ASSERT_EQ(form.Volumes->Count(), 2);
  ASSERT_TRUE(form.Volumes->GetItem(0)->AwaitsMount);
  form.MountAllDisks();
  EXPECT_TRUE(form.Volumes->GetItem(1)->Mounted);
  EXPECT_FALSE(form.Volumes->GetItem(1)->AwaitsMount);
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0], "R: Mount pending");
  EXPECT_EQ(Row(0)[gui::mcUsage], "Mount pending");
  Shoot("mount-all-pending");
}

// While the engine service is alive but silent (stopped here, as a stuck one
// would be), the window goes on answering: it paints the list from what it
// last learned and opens its menus, each frame out within a second; the row
// of a disk the engine does not answer for says so, and once the engine
// answers again the row shows the disk's usage again.
TEST_F(MainWindow, ASilentEngineNeverHoldsUpTheWindow) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  platform::TDateTime now = 46000.5;
  form.Now = [&now] { return now; };
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  form.AskDiskFacts(true);
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }));
  gui::TVolumeSpace space;
  ASSERT_TRUE(form.GetVolumeSpace(disk, space));
  EXPECT_EQ(Row(0)[gui::mcUsage], "");

  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  TStoppedProcess stopped(engine);
  ASSERT_TRUE(stopped.Stopped());

  // One frame, timed. On a quiet machine it is out at once (well within a
  // second); the bound is wide enough for a loaded sanitizer build, and
  // still far below the 30 s that one call to the stopped engine would
  // hold the GUI thread for.
  auto frameSoon = [&](const char* what) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(widgets::WaitForFrame(form.WindowWidget())) << what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << what;
  };
  // A second later the list asks again, as its timer has it do; the row
  // still shows what the list learned last.
  now += 1.0 / 86400;
  form.tmMainTimer(form.tmMain);
  EXPECT_TRUE(form.LearningDiskFacts());
  frameSoon("the list repainted");
  EXPECT_TRUE(form.GetVolumeSpace(disk, space));
  EXPECT_EQ(Row(0)[gui::mcUsage], "");

  // The Disk menu opens, its actions updated, and so does the list's own.
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  GtkWidget* bar = form.mmMainMenu->MenuBar();
  ASSERT_TRUE(bar && form.mmiDisk->Widget());
  gtk_menu_shell_select_item(GTK_MENU_SHELL(bar), form.mmiDisk->Widget());
  frameSoon("the Disk menu opened");
  form.alMain->UpdateActions();
  EXPECT_TRUE(form.acUnmount->Enabled());
  Shoot("silent-engine-disk-menu");
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar));
  form.pmView->PopUp(form.Left() + 100, form.Top() + 120);
  frameSoon("the list's menu opened");
  form.pmView->Close();

  // Longer than two seconds without an answer: the row says so.
  now += 3.0 / 86400;
  form.tmMainTimer(form.tmMain);
  frameSoon("the list repainted");
  EXPECT_EQ(Row(0)[gui::mcUsage], "No answer");
  Shoot("silent-engine");

  // Awake again, the engine answers the question that waited.
  stopped.Resume();
  ASSERT_TRUE(RunUntil([&] { return !form.LearningDiskFacts(); }, 60000));
  EXPECT_EQ(Row(0)[gui::mcUsage], "");
  EXPECT_TRUE(form.GetVolumeSpace(disk, space));
}

// Started while the engine service is alive but silent, the window shows and
// paints at once: an empty list, the actions that need the engine off, and a
// status strip that says it waits and, two seconds on, that the engine does
// not answer. Once the engine answers, the rows fill in and the actions open.
TEST_F(MainWindow, StartedWhileTheEngineIsSilentTheWindowShowsAtOnceAndFillsInLater) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  Configure('R', 64 << 20, true);
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  TStoppedProcess stopped(engine);
  ASSERT_TRUE(stopped.Stopped());
  form_.reset(widgets::Create<TfmMainView>(nullptr));
  platform::TDateTime now = 46000.5;
  form_->Now = [&now] { return now; };
  form_->AfterConstruction();
  TfmMainView& form = *form_;
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  ASSERT_TRUE(form.EngineStarting) << "the window waited for the engine before it painted";
  EXPECT_EQ(form.stMainView->RootNodeCount(), 0u);
  EXPECT_EQ(form.StatusNotice, "Please wait");
  form.alMain->UpdateActions();
  EXPECT_FALSE(form.acAdd->Enabled());
  EXPECT_FALSE(form.acImportDisks->Enabled());
  EXPECT_TRUE(form.acAbout->Enabled());

  now += 3.0 / 86400;
  form.tmMainTimer(form.tmMain);
  EXPECT_EQ(form.StatusNotice, "No answer");
  Shoot("silent-engine-start");

  stopped.Resume();
  ASSERT_TRUE(RunUntil([&] { return !form.EngineStarting && form.Volumes->Count() == 1; }, 60000));
  EXPECT_TRUE(form.EngineInitialised);
  EXPECT_EQ(form.StatusNotice, "");
  EXPECT_EQ(form.stMainView->RootNodeCount(), 1u);
  EXPECT_TRUE(form.Volumes->GetItem(0)->Mounted);
  form.alMain->UpdateActions();
  EXPECT_TRUE(form.acAdd->Enabled());
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
  Shoot("silent-engine-start-answered");
}

// Started while the engine refuses this user's connections (other users'
// connections fill it, or the user's own), the window says why in the
// engine's words, once in a box and in the status strip, keeps them there (a
// refusal is an answer, not silence) and asks again at each tick; once the
// engine takes it, the rows fill in and the actions open.
TEST_F(MainWindow, StartedWhileTheEngineRefusesTheUserTheWindowSaysWhyAndAsksAgain) {
  Configure('R', 64 << 20, true);
  for (const uint32_t refusal : {ZEPLO_ERROR_REQ_NOT_ACCEP, ZEPLO_ERROR_CONNECTION_COUNT_LIMIT}) {
    SCOPED_TRACE(refusal);
    box_.Messages.clear();
    // Refused at the start and at the first tick's question.
    enginetest::Fail("ZeploInitialize", refusal, 2);
    form_.reset(widgets::Create<TfmMainView>(nullptr));
    platform::TDateTime now = 46000.5;
    form_->Now = [&now] { return now; };
    form_->AfterConstruction();
    TfmMainView& form = *form_;
    const std::string words = platform::EngineErrorText(refusal);
    const auto saysWhy = [&] { return form.StatusNotice == words; };
    ASSERT_TRUE(RunUntil(saysWhy, 60000)) << form.StatusNotice;
    EXPECT_TRUE(form.EngineStarting);
    ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
    EXPECT_EQ(box_.Messages[0].rfind("Cannot connect to the RAM Disk service.", 0), 0u)
        << box_.Asked();
    EXPECT_NE(box_.Messages[0].find("Win32 error code = " + std::to_string(refusal) + ": " + words),
              std::string::npos)
        << box_.Asked();
    form.alMain->UpdateActions();
    EXPECT_FALSE(form.acAdd->Enabled());
    if (refusal == ZEPLO_ERROR_REQ_NOT_ACCEP) Shoot("engine-refused-start");

    now += 3.0 / 86400;
    form.tmMainTimer(form.tmMain);
    EXPECT_TRUE(saysWhy()) << "no answer said over the refusal: " << form.StatusNotice;
    ASSERT_TRUE(RunUntil([&] { return !form.EngineStarting && form.Volumes->Count() == 1; }, 60000))
        << form.StatusNotice;
    EXPECT_TRUE(form.EngineInitialised);
    EXPECT_EQ(form.StatusNotice, "");
    EXPECT_EQ(form.stMainView->RootNodeCount(), 1u);
    form.alMain->UpdateActions();
    EXPECT_TRUE(form.acAdd->Enabled());
    EXPECT_EQ(box_.Messages.size(), 1u) << "told once: " << box_.Asked();
    form_.reset();
  }
}

// Typing an image's name in the add dialog never waits for the engine: each
// change asks it off the GUI thread, and while the service is silent the
// image's labels wait. Once it answers they show the facts of the name typed
// last: the answer for an older name never lands.
TEST_F(MainWindow, TheAddDialogReadsATypedImageWithoutWaitingForTheEngine) {
  TfmMainView& form = Start();
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  // Raw volume images: the content follows a 4096-byte header area.
  auto image = [this](const std::string& name, uint64_t content) {
    const std::string path = Path(name);
    std::ofstream(path).close();
    std::filesystem::resize_file(path, content + 4096);
    return path;
  };
  const std::string older = image("older.img", 256 << 20);
  const std::string typed = image("typed.img", 128 << 20);
  bool opened = false;
  form.ShowDialog = [&](widgets::TForm& dialog) {
    auto* add = dynamic_cast<gui::TfmAddDisk*>(&dialog);
    if (!add) return widgets::mrCancel;
    opened = true;
    {
      TStoppedProcess stopped(engine);
      EXPECT_TRUE(stopped.Stopped());
      add->SetImageFile(older);
      EXPECT_TRUE(add->CheckingImage()) << "the change waited for the engine's answer";
      add->SetImageFile(typed);
      EXPECT_TRUE(add->CheckingImage());
      EXPECT_FALSE(add->lbImageSize->Visible());
      EXPECT_FALSE(add->lbImageType->Visible());
    }
    EXPECT_TRUE(RunUntil([add] { return !add->CheckingImage(); }, 60000));
    EXPECT_TRUE(add->lbImageSize->Visible());
    EXPECT_EQ(add->lbImageSize->Caption(), "Size 128 MB");
    EXPECT_EQ(add->lbImageType->Caption(), "Image Type: Volume");
    return widgets::mrCancel;
  };
  form.acAdd->Execute();
  EXPECT_TRUE(opened);
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
}

// The create-image dialog asks the engine for a drive's free space off the
// GUI thread: while the service is silent the label waits, and it shows the
// space once the engine answers.
TEST_F(MainWindow, TheCreateImageDialogAsksForTheFreeSpaceWithoutWaitingForTheEngine) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  std::unique_ptr<gui::TfmCreateImage> dialog(widgets::CreateForm<gui::TfmCreateImage>(&form));
  {
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    dialog->feFileName->SetFileName("r:\\new.img");
    EXPECT_TRUE(dialog->AskingSpace()) << "the change waited for the engine's answer";
    EXPECT_FALSE(dialog->lbSize->Visible());
    EXPECT_TRUE(dialog->fmModalCtrl->btOK->Enabled());
  }
  ASSERT_TRUE(RunUntil([&] { return !dialog->AskingSpace(); }, 60000));
  EXPECT_TRUE(dialog->lbSize->Visible());
  EXPECT_EQ(dialog->lbSize->Caption().rfind("Free Space on R: ", 0), 0u) << dialog->lbSize->Caption();
}

// Every action that needs the engine asks it behind the wait dialog: with
// the service stopped the window's loop turns (here, its first turn wakes the
// service), and the action goes on once the engine answers. A configured
// disk's letter is that disk's, mounted or not: neither Add nor Mount Image
// offers it.
TEST_F(MainWindow, ExplicitActionsWaitForASilentEngineBehindTheWaitDialog) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  Configure('R', 64 << 20, true);
  Configure('A', 64 << 20, false);
  TfmMainView& form = Start();
  form.Show();
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  auto whileStopped = [&](const std::string& what, const std::function<void()>& action) {
    SCOPED_TRACE(what);
    TStoppedProcess stopped(engine);
    ASSERT_TRUE(stopped.Stopped());
    TWaitTurns turns([&stopped] { stopped.Resume(); });
    action();
    EXPECT_GE(turns.Turns, 1) << "the window waited for the engine with its loop held";
  };
  auto answer = [&form](std::function<widgets::TModalResult(widgets::TForm&)> user) {
    form.ShowDialog = std::move(user);
  };
  auto offered = [](widgets::TComboBox& letters, const char* item) {
    return letters.Items().IndexOf(item) >= 0;
  };

  answer([&](widgets::TForm& dialog) {
    auto* add = dynamic_cast<gui::TfmAddDisk*>(&dialog);
    if (!add) return widgets::mrCancel;
    EXPECT_FALSE(offered(*add->cmbDriveLetter, "A:"));
    EXPECT_FALSE(offered(*add->cmbDriveLetter, "R:"));
    EXPECT_TRUE(offered(*add->cmbDriveLetter, "B:"));
    EXPECT_EQ(add->Letter(), 'B');
    add->SetLetter('S');
    add->SetSize(64 << 20);
    add->SetMountable(false);
    return widgets::mrOk;
  });
  whileStopped("Add", [&] { form.acAdd->Execute(); });
  ASSERT_EQ(form.Volumes->Count(), 3);
  EXPECT_TRUE(enginetest::TDump().Find("bootList", 'S'));

  bool opened = false;
  answer([&](widgets::TForm& dialog) {
    auto* edit = dynamic_cast<gui::TfmAddDisk*>(&dialog);
    opened = edit && edit->Letter() == 'R';
    return widgets::mrCancel;
  });
  whileStopped("Properties", [&] { form.EditDiskProperties(form.Volumes->GetItem(0)); });
  EXPECT_TRUE(opened);

  opened = false;
  answer([&](widgets::TForm& dialog) {
    auto* mount = dynamic_cast<gui::TfmMountImage*>(&dialog);
    if (!mount) return widgets::mrCancel;
    opened = true;
    EXPECT_FALSE(offered(*mount->cmbDriveLetter, "A:"));
    EXPECT_FALSE(offered(*mount->cmbDriveLetter, "R:"));
    EXPECT_FALSE(offered(*mount->cmbDriveLetter, "S:"));
    EXPECT_EQ(mount->Letter(), 'B');
    return widgets::mrCancel;
  });
  whileStopped("Mount Image", [&] { form.acMountImage->Execute(); });
  EXPECT_TRUE(opened);

  opened = false;
  answer([&](widgets::TForm& dialog) {
    auto* images = dynamic_cast<gui::TfmMountedImages*>(&dialog);
    opened = images && images->Images;
    return widgets::mrCancel;
  });
  whileStopped("Mounted Images", [&] { form.acMountedImages->Execute(); });
  EXPECT_TRUE(opened);

  whileStopped("Settings", [&] { form.SetStandardUsersAllowed(true); });
  EXPECT_TRUE(form.StandardUsersAllowed);

  for (vorel::PVorelNode node = form.stMainView->GetFirst(); node;
       node = form.stMainView->GetNext(node))
    form.stMainView->SetSelected(node, form.GetNodeDisk(node)->Letter == 'S');
  whileStopped("Delete", [&] { form.acDelete->Execute(); });
  EXPECT_EQ(form.Volumes->Count(), 2);
  EXPECT_EQ(form.stMainView->RootNodeCount(), 2u);
  EXPECT_FALSE(enginetest::TDump().Find("bootList", 'S'));
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
}

// A service that stays silent: no letter is taken for free without its
// answer, and a call it left unanswered says that it may still be carried
// out; once the service answers again, the list shows what it did, the
// call carried out or not.
TEST_F(MainWindow, AServiceThatStaysSilentIsNeverTakenForAnAnswer) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  Configure('R', 64 << 20, false);
  TfmMainView& form = Start();
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  ASSERT_NE(engine, ::getpid());
  TStoppedProcess stopped(engine);
  ASSERT_TRUE(stopped.Stopped());
  // The wait dialog's picture, taken at the first turn.
  std::filesystem::create_directories("main-window-shots");
  TWaitTurns turns([] {
    widgets::TCustomForm* wait = widgets::Screen->ActiveForm();
    GtkWidget* w = wait ? wait->WindowWidget() : nullptr;
    if (w && widgets::WaitForFrame(w)) {
      EXPECT_EQ(widgets::SaveWindowPng(w, "main-window-shots/silent-engine-wait.png"), "");
    }
  });

  bool opened = false;
  form.ShowDialog = [&](widgets::TForm& dialog) {
    auto* add = dynamic_cast<gui::TfmAddDisk*>(&dialog);
    if (!add) return widgets::mrCancel;
    opened = true;
    EXPECT_EQ(add->Letter(), '\0');
    EXPECT_EQ(add->cmbDriveLetter->Items().Count(), 1);
    EXPECT_EQ(add->cmbDriveLetter->Text(), "No answer");
    EXPECT_FALSE(add->cmbDriveLetter->Enabled());
    EXPECT_FALSE(add->fmModalCtrl->btOK->Enabled());
    ShootDialog(dialog, "silent-engine-add");
    return widgets::mrCancel;
  };
  form.acAdd->Execute();
  EXPECT_TRUE(opened);
  EXPECT_GE(turns.Turns, 2) << "the window's loop turned while the engine was silent";

  turns.Turns = 0;
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  try {
    form.acDelete->Execute();
  } catch (...) {
    // As a menu's or key's handler would have it: the application's error display.
    widgets::Application->HandleException(std::current_exception());
  }
  EXPECT_GE(turns.Turns, 2);
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0],
            "Error deleting boot volume by letter 'R'<br><br>Win32 error code = 1726: the engine "
            "service did not answer the call in time; it may still carry the call out");
  EXPECT_EQ(form.Volumes->Count(), 1) << "not deleted as far as the window knows";

  stopped.Resume();
  // Whether the engine carries out a call its caller gave up on is not
  // promised (a service that ends first drops it). What is: once the engine
  // has worked through what came while it was silent, the list shows what
  // the engine holds, within the minute the window follows it for.
  ASSERT_EQ(enginetest::Zeploctl({"settle"}), 0);
  const bool kept = enginetest::TDump().Find("bootList", 'R') != nullptr;
  EXPECT_EQ(enginetest::TDump().Count("volumes"), 0);
  ASSERT_TRUE(RunUntil([&] { return form.Volumes->Count() == (kept ? 1 : 0); }, 60000))
      << "the list follows what the engine did: R " << (kept ? "kept" : "deleted");
  EXPECT_EQ(form.stMainView->RootNodeCount(), kept ? 1u : 0u);
}

// Add and Mount Image opened while the service was silent say "No answer"
// in their letter box; once it answers again, the box offers the free
// letters (none a configured disk holds) without the dialog being opened
// again.
TEST_F(MainWindow, ALetterBoxThatSaidNoAnswerFillsInOnceTheEngineAnswers) {
  Configure('R', 64 << 20, false);
  TfmMainView& form = Start();
  const pid_t engine = EngineServicePid();
  ASSERT_GT(engine, 0);
  struct TCase {
    const char* dialog;
    widgets::TAction* action;
  };
  for (const TCase& c : {TCase{"Add", form.acAdd}, TCase{"Mount Image", form.acMountImage}}) {
    SCOPED_TRACE(c.dialog);
    auto stopped = std::make_unique<TStoppedProcess>(engine);
    ASSERT_TRUE(stopped->Stopped());
    bool opened = false;
    form.ShowDialog = [&](widgets::TForm& dialog) {
      widgets::TComboBox* box = nullptr;
      std::function<char()> letter;
      if (auto* add = dynamic_cast<gui::TfmAddDisk*>(&dialog)) {
        box = add->cmbDriveLetter;
        letter = [add] { return add->Letter(); };
      } else if (auto* mount = dynamic_cast<gui::TfmMountImage*>(&dialog)) {
        box = mount->cmbDriveLetter;
        letter = [mount] { return mount->Letter(); };
      }
      if (!box) return widgets::mrCancel;
      opened = true;
      EXPECT_EQ(box->Text(), "No answer");
      stopped.reset();
      EXPECT_TRUE(RunUntil([&] { return box->Enabled() && letter() != '\0'; }, 60000))
          << box->Text();
      EXPECT_EQ(box->Items().IndexOf("R:"), -1) << "the configured disk's letter is its own";
      EXPECT_NE(box->Items().IndexOf("S:"), -1);
      EXPECT_EQ(box->Items().IndexOf("No answer"), -1);
      return widgets::mrCancel;
    };
    c.action->Execute();
    EXPECT_TRUE(opened);
  }
}

// A box names the engine's reason and never a function; Refresh reads the
// engine's list again, so a disk configured elsewhere shows.
TEST_F(MainWindow, AnUnansweredCallSaysSoAndRefreshReadsTheEnginesListAgain) {
  Configure('R', 64 << 20, false);
  TfmMainView& form = Start();
  enginetest::Fail("ZeploSetSettings", 1726);
  form.SetStandardUsersAllowed(true);
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0],
            "Error storing the engine settings<br><br>Win32 error code = 1726: the engine "
            "service did not answer the call in time; it may still carry the call out");
  EXPECT_FALSE(form.StandardUsersAllowed);

  // An unmount left unanswered is no refusal: no forced unmount is offered.
  Configure('M', 64 << 20, true);
  form.acRefresh->Execute();
  ASSERT_TRUE(RunUntil([&] { return form.Volumes->Count() == 2; }, 20000));
  box_.Messages.clear();
  enginetest::Fail("ZeploUnmountEx", 1726);
  auto diskOn = [&form](char letter) -> core::TUserVolume* {
    for (int32_t i = 0; i < form.Volumes->Count(); ++i)
      if (form.Volumes->GetItem(i)->Letter == letter) return form.Volumes->GetItem(i);
    return nullptr;
  };
  core::TUserVolume* mounted = diskOn('M');
  ASSERT_TRUE(mounted && mounted->Mounted);
  EXPECT_THROW(form.UnmountOrDeleteDisk(mounted, false), core::EVolumeError);
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();

  Configure('S', 128 << 20, false);
  form.acRefresh->Execute();
  ASSERT_TRUE(RunUntil([&] { return form.Volumes->Count() == 3; }, 20000));
  ASSERT_TRUE(diskOn('S'));
  EXPECT_EQ(diskOn('S')->Size, 128 << 20);
  EXPECT_EQ(form.stMainView->RootNodeCount(), 3u);
}

TEST_F(MainWindow, MountedImagesShowTheDrivePictureOfTheMainWindow) {
  TfmMainView& form = Start();
  bool shown = false;
  form.ShowDialog = [&](widgets::TForm& dialog) {
    auto* mounted = dynamic_cast<gui::TfmMountedImages*>(&dialog);
    EXPECT_TRUE(mounted);
    if (!mounted) return widgets::mrCancel;
    shown = true;
    EXPECT_EQ(mounted->stImages->Images(), form.ilImages);
    return widgets::mrCancel;
  };
  form.acMountedImages->Execute();
  EXPECT_TRUE(shown);
}

// Every Tab stop shows that it has the keyboard; the status strip, whose
// document has nothing focusable, with a frame in the selection colour.
TEST_F(MainWindow, StatusStripShowsAFocusFrameWhileItHasTheKeyboard) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  TfmMainView& form = Start();
  form.Show();
  ASSERT_TRUE(widgets::WaitForFrame(form.WindowWidget()));
  auto frameShows = [&] {
    const int32_t w = form.hvStatus->ClientWidth(), h = form.hvStatus->ClientHeight();
    base::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    base::CairoPtr cr(cairo_create(surface.get()));
    form.hvStatus->Canvas().SetHandle(cr.get());
    marro::TMarroPosition all;
    all.Init(0, 0, static_cast<float>(w), static_cast<float>(h));
    form.hvStatus->Core->Paint(cr.get(), all);
    form.hvStatus->Canvas().SetHandle(nullptr);
    cairo_surface_flush(surface.get());
    const auto* px = reinterpret_cast<const uint32_t*>(
        cairo_image_surface_get_data(surface.get()) +
        (h / 2) * cairo_image_surface_get_stride(surface.get()));
    const widgets::TColor c =
        widgets::RGBToColor((px[1] >> 16) & 0xFF, (px[1] >> 8) & 0xFF, px[1] & 0xFF);
    return c == widgets::ColorToRGB(widgets::clHighlight);
  };
  form.stMainView->SetFocus();
  widgets::Application->ProcessMessages();
  EXPECT_FALSE(frameShows());
  // Other tests' windows share the display and may take the keyboard from
  // this one at any moment: the frame is looked at right after a moment in
  // which the window is active and the strip has the keyboard.
  bool focused = false;
  for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
    gtk_window_present(GTK_WINDOW(form.WindowWidget()));
    widgets::RunUntil([&] { return gtk_window_is_active(GTK_WINDOW(form.WindowWidget())) != 0; },
                      2000);
    form.hvStatus->SetFocus();
    widgets::Application->ProcessMessages();
    focused = form.hvStatus->Focused();
  }
  ASSERT_TRUE(focused);
  EXPECT_TRUE(frameShows());
}

// Every tool bar caption and column header of the window that is wider than
// its room, one line each. A header needs its text and the column's margins;
// a tool bar caption the button's inner padding, and the button must end
// inside the bar. The tool bar's buttons take their widths from the display's
// widget set, so without a display only the headers are looked at.
std::vector<std::string> CutCaptions(TfmMainView& form) {
  constexpr int32_t kColumnChrome = 8;
  constexpr int32_t kButtonChrome = 6;  // frame and padding, 1 + 2 px a side
  std::vector<std::string> cuts;
  auto cut = [&cuts](const std::string& what, int32_t need, int32_t room) {
    if (need > room)
      cuts.push_back(what + ": needs " + std::to_string(need) + " px, has " + std::to_string(room));
  };
  vorel::TVRHeader& header = form.stMainView->Header();
  vorel::TVorelTreeColumns& columns = header.Columns();
  int32_t right = 0;
  for (int32_t i = 0; i < columns.Count(); ++i) {
    vorel::TVorelTreeColumn* column = columns.Items(i);
    cut("column \"" + column->Text() + "\"",
        widgets::MeasureText(header.Font(), column->Text()).cx + kColumnChrome, column->Width());
    right += column->Width();
  }
  cut("the header", right, form.stMainView->ClientWidth());
  if (!widgets::Application->UsesGtk()) return cuts;
  for (int32_t i = 0; i < form.tbMain->ButtonCount(); ++i) {
    widgets::TToolButton* b = form.tbMain->Buttons(i);
    if (b->IsSeparator() || !b->Visible()) continue;
    const std::string caption = widgets::StripAccelChars(b->Caption());
    cut("button \"" + caption + "\"",
        widgets::MeasureText(b->Font(), caption).cx + kButtonChrome, b->Width());
    cut("button \"" + caption + "\" in the bar", b->Left() + b->Width(),
        form.tbMain->ClientWidth());
  }
  return cuts;
}

TEST_F(MainWindow, FirstStartShowsEveryCaptionWholeInEveryLanguage) {
  std::vector<std::string> languages;
  core::Language().GetLanguageNames(languages);
  ASSERT_EQ(languages.size(), 26u);
  for (size_t n = 0; n < languages.size(); ++n) {
    const std::string& language = languages[n];
    // A configuration of its own each time: nothing stored, a first start.
    SetEnv("XDG_CONFIG_HOME", Path("config-" + std::to_string(n)));
    core::Language().SetLanguage(language);
    TfmMainView& form = Start();
    form.Show();
    ASSERT_EQ(core::Language().LanguageName(), language);
    const int32_t english = 680 * form.PixelsPerInch() / 96;
    for (const std::string& c : CutCaptions(form)) ADD_FAILURE() << language << ": " << c;
    // The usage column's words for a disk it shows no bar for fit it too.
    vorel::TVorelTreeColumn* usage = form.stMainView->Header().Columns().Items(gui::mcUsage);
    for (const char* word : {"Mount pending", "No answer"}) {
      const std::string text = core::Translate(word);
      EXPECT_GE(usage->Width(), widgets::MeasureText(form.stMainView->Font(), text).cx + 8)
          << language << ": \"" << text << "\" in the usage column";
    }
    EXPECT_GE(form.Width(), english) << language << ": never narrower than the usual first size";
    if (language == "English") {
      EXPECT_EQ(form.Width(), english) << "English fits the usual size";
    }
    if (language == "German") Shoot("first-start-german");
    form_.reset();
  }
  core::Language().SetLanguage("English");
}

// The access key of a caption: the character after its single "&",
// lower-cased; 0 when it has none.
gunichar AccessKeyOf(const std::string& caption) {
  for (size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;
      continue;
    }
    return g_unichar_tolower(g_utf8_get_char(caption.c_str() + i + 1));
  }
  return 0;
}

// Every menu of the window (the menu bar, each menu in it, the list's and
// the tray's) in every language of the table: each item has an access key,
// no two items of one menu share one (German "Datei" and "Datentr\u00e4ger"
// both begin with D), and the menu bar's items carry on screen the keys
// their captions show, so that Alt and the underlined letter opens the
// menu it marks.
TEST_F(MainWindow, EachMenuItemHasAnAccessKeyOfItsOwnInEveryLanguage) {
  TfmMainView& form = Start();
  form.Show();
  std::vector<std::string> languages;
  core::Language().GetLanguageNames(languages);
  ASSERT_EQ(languages.size(), 26u);
  for (const std::string& language : languages) {
    widgets::TMenuItem* choice = nullptr;
    for (int32_t i = 0; i < form.mmiLanguage->Count(); ++i)
      if (widgets::StripAccelChars(form.mmiLanguage->Items(i)->Caption()) == language)
        choice = form.mmiLanguage->Items(i);
    ASSERT_TRUE(choice) << language;
    form.LanguageClick(choice);
    ASSERT_EQ(core::Language().LanguageName(), language);
    std::vector<widgets::TMenuItem*> menus = {form.mmMainMenu->Items(), form.pmView->Items(),
                                              form.pmTray->Items()};
    for (int32_t i = 0; i < form.mmMainMenu->Items()->Count(); ++i)
      menus.push_back(form.mmMainMenu->Items()->Items(i));
    for (widgets::TMenuItem* menu : menus) {
      std::map<gunichar, std::string> taken;
      for (int32_t i = 0; i < menu->Count(); ++i) {
        widgets::TMenuItem* item = menu->Items(i);
        if (item->IsLine() || !item->Visible()) continue;
        const std::string shown = item->CaptionWithAccessKey();
        const gunichar key = AccessKeyOf(shown);
        EXPECT_NE(key, 0u) << language << ": \"" << shown << "\" has no access key";
        if (key == 0) continue;
        auto [it, added] = taken.emplace(key, shown);
        EXPECT_TRUE(added) << language << ": \"" << shown << "\" and \"" << it->second
                           << "\" share their access key";
        GtkWidget* widget = item->Widget();
        GtkWidget* label = widget ? gtk_bin_get_child(GTK_BIN(widget)) : nullptr;
        if (menu == form.mmMainMenu->Items() && label && GTK_IS_LABEL(label)) {
          EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)),
                    gdk_keyval_to_lower(gdk_unicode_to_keyval(key)))
              << language << ": \"" << shown << "\" on screen";
        }
      }
    }
  }
  core::Language().SetLanguage("English");
}

// The header's cuts among CutCaptions's (the tool bar is not the list's),
// and a last column narrower than the room the window gives a caption (its
// text and four "=" of margin), the room a scroll bar would take away.
std::vector<std::string> CutHeaders(TfmMainView& form) {
  std::vector<std::string> cuts;
  for (const std::string& c : CutCaptions(form))
    if (c.rfind("button", 0) != 0) cuts.push_back(c);
  vorel::TVorelTreeColumns& columns = form.stMainView->Header().Columns();
  vorel::TVorelTreeColumn* last = columns.Items(columns.Count() - 1);
  const int32_t need = gui::ColumnCaptionNeed(*form.stMainView, last->Text());
  if (last->Width() < need)
    cuts.push_back("last column \"" + last->Text() + "\": needs " + std::to_string(need) +
                   " px, has " + std::to_string(last->Width()));
  return cuts;
}

// Column widths stored at another scale (text is not measured in proportion
// to it) or before a switch of language may fall short of the captions now:
// the stored widths are kept where they suffice and grown where a caption,
// or a word the usage column shows in place of a bar, needs more.
TEST_F(MainWindow, StoredColumnWidthsNeverCutACaption) {
  gui::TMainSettings stored;
  stored.Language = "German";
  stored.ViewWidth = 900;
  stored.ViewHeight = 400;
  stored.ColumnWidths = {40, 40, 40, 40, 40, 200};
  ASSERT_TRUE(stored.Save());
  TfmMainView& form = Start();
  form.Show();
  ASSERT_EQ(core::Language().LanguageName(), "German");
  for (const std::string& c : CutHeaders(form)) ADD_FAILURE() << c;
  vorel::TVorelTreeColumn* usage = form.stMainView->Header().Columns().Items(gui::mcUsage);
  for (const char* word : {"Mount pending", "No answer"}) {
    const std::string text = core::Translate(word);
    EXPECT_GE(usage->Width(), widgets::MeasureText(form.stMainView->Font(), text).cx + 8) << text;
  }
  EXPECT_EQ(form.stMainView->Header().Columns().Items(gui::mcFlags)->Width(),
            std::max(40 * form.PixelsPerInch() / 96,
                     gui::ColumnCaptionNeed(*form.stMainView, core::Translate("Flags"))));
  core::Language().SetLanguage("English");
}

// More disks than the list shows at once: the vertical scroll bar takes its
// room from the columns, and must not take it from the last header, at the
// first start or when the disks come to a window sized for the header
// without the bar.
TEST_F(MainWindow, ALongListsScrollBarLeavesEveryHeaderWhole) {
  core::Language().SetLanguage("Finnish");
  for (char letter = 'D'; letter < 'D' + 20; ++letter) Configure(letter, 64 << 20, false);
  TfmMainView& first = Start();
  first.Show();
  if (GtkWidget* w = first.WindowWidget()) {
    ASSERT_TRUE(widgets::WaitForFrame(w));
  }
  ASSERT_EQ(first.stMainView->RootNodeCount(), 20u);
  ASSERT_TRUE(first.stMainView->ScrollBarVisible(widgets::SB_VERT));
  for (const std::string& c : CutHeaders(first)) ADD_FAILURE() << "first start: " << c;
  first.Volumes->DeleteAll();
  first.Volumes->Clear();
  form_.reset();

  TfmMainView& form = Start();
  form.Show();
  ASSERT_FALSE(form.stMainView->ScrollBarVisible(widgets::SB_VERT));
  // Exactly as wide as the header without the bar needs.
  form.SetWidth(gui::HeaderWidthForCaptions(*form.stMainView) + form.stMainView->Width() -
                form.stMainView->ClientWidth() + form.Width() - form.ClientWidth());
  ASSERT_TRUE(CutHeaders(form).empty());
  for (char letter = 'D'; letter < 'D' + 20; ++letter) {
    auto disk = std::make_unique<core::TUserVolume>();
    disk->SetLetter(letter);
    disk->Size = 64 << 20;
    form.Volumes->Add(std::move(disk));
  }
  if (GtkWidget* w = form.WindowWidget()) {
    ASSERT_TRUE(widgets::WaitForFrame(w));
  } else {
    widgets::Application->ProcessMessages();
  }
  ASSERT_TRUE(form.stMainView->ScrollBarVisible(widgets::SB_VERT));
  for (const std::string& c : CutHeaders(form)) ADD_FAILURE() << "disks added: " << c;
  Shoot("finnish-20-disks");
  core::Language().SetLanguage("English");
}

// The window's controls end inside its client area: the status strip at
// the bottom shows whole, its bottom edge the window's.
TEST_F(MainWindow, TheStatusStripShowsWholeAtTheBottomOfTheWindow) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  TfmMainView& form = Start();
  form.Show();
  GtkWidget* window = form.WindowWidget();
  ASSERT_TRUE(widgets::WaitForFrame(window));
  GtkAllocation client{}, status{};
  // The window's child holds the menu bar and the controls.
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(window)), &client);
  gtk_widget_get_allocation(form.hvStatus->Widget(), &status);
  EXPECT_EQ(status.height, form.hvStatus->Height()) << "the strip is cut";
  EXPECT_EQ(status.y + status.height, client.height)
      << "form " << form.Width() << "x" << form.Height() << ", client widget " << client.width
      << "x" << client.height << ", window " << gtk_widget_get_allocated_height(window);
}

TEST_F(MainWindow, StoredSizeStaysAndALanguageSwitchGrowsTheWindowToItsCaptions) {
  ASSERT_NO_FATAL_FAILURE(StoreWindowSize(690, 400));
  TfmMainView& form = Start();
  form.Show();
  const int32_t ppi = form.PixelsPerInch();
  EXPECT_EQ(form.Width(), 690 * ppi / 96) << "the user's width, not the captions'";
  EXPECT_EQ(form.Height(), 400 * ppi / 96);
  EXPECT_TRUE(CutCaptions(form).empty());

  widgets::TMenuItem* german = nullptr;
  for (int32_t i = 0; i < form.mmiLanguage->Count(); ++i)
    if (form.mmiLanguage->Items(i)->Caption() == "German") german = form.mmiLanguage->Items(i);
  ASSERT_TRUE(german);
  german->Click();
  EXPECT_GT(form.Width(), 690 * ppi / 96) << "German captions run longer";
  for (const std::string& c : CutCaptions(form)) ADD_FAILURE() << "German: " << c;
  core::Language().SetLanguage("English");
}

// What a window manager reports of the window: its new size, or its new
// state (as GDK delivers them to the window).
void ReportSize(GtkWidget* window, int32_t width, int32_t height) {
  GdkEvent* e = gdk_event_new(GDK_CONFIGURE);
  e->configure.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->configure.send_event = TRUE;
  gtk_window_get_position(GTK_WINDOW(window), &e->configure.x, &e->configure.y);
  e->configure.width = width;
  e->configure.height = height;
  gtk_main_do_event(e);
  gdk_event_free(e);
}

void ReportState(GtkWidget* window, GdkWindowState state) {
  GdkEvent* e = gdk_event_new(GDK_WINDOW_STATE);
  e->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  e->window_state.send_event = TRUE;
  e->window_state.changed_mask = GDK_WINDOW_STATE_MAXIMIZED;
  e->window_state.new_window_state = state;
  gtk_main_do_event(e);
  gdk_event_free(e);
}

// The user sizes the window, maximises it and closes it: the next start
// opens at the user's size, whichever of the maximised size and the state
// the window manager reports first (some report both in one go).
TEST_F(MainWindow, AMaximisedWindowKeepsTheUsersSizeForTheNextStart) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  const struct {
    const char* Order;
    bool SizeFirst;
  } orders[] = {{"the state, then the size", false}, {"the size, then the state", true}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.Order);
    ASSERT_NO_FATAL_FAILURE(StoreWindowSize(690, 400));
    TfmMainView& form = Start();
    form.Show();
    GtkWidget* window = form.WindowWidget();
    ASSERT_TRUE(widgets::WaitForFrame(window));
    const int32_t ppi = form.PixelsPerInch();
    ReportSize(window, 720 * ppi / 96, 420 * ppi / 96);
    widgets::Application->ProcessMessages();
    if (order.SizeFirst) {
      ReportSize(window, 1200, 980);
      ReportState(window, GDK_WINDOW_STATE_MAXIMIZED);
    } else {
      ReportState(window, GDK_WINDOW_STATE_MAXIMIZED);
      ReportSize(window, 1200, 980);
    }
    widgets::Application->ProcessMessages();
    ASSERT_EQ(form.WindowState(), widgets::wsMaximized);
    ASSERT_EQ(form.Width(), 1200);
    form.Close();
    gui::TMainSettings saved;
    saved.Load(form.stMainView->Header().Columns().Count(), "English");
    EXPECT_EQ(saved.ViewWidth, 720);
    EXPECT_EQ(saved.ViewHeight, 420);
    form_.reset();

    TfmMainView& next = Start();
    next.Show();
    EXPECT_EQ(next.Width(), 720 * ppi / 96) << "the user's width, not the screen's";
    EXPECT_EQ(next.Height(), 420 * ppi / 96);
    form_.reset();
  }
}

TEST_F(MainWindow, ClosingHidesToTheTrayWhileAutostartIsOnAndExitEndsTheProgram) {
  TfmMainView& form = Start();
  widgets::Application->SetMainForm(&form);
  platform::AutoStart().SetEnabled(true);
  form.Show();
  form.Close();
  EXPECT_FALSE(form.Visible());
  EXPECT_FALSE(widgets::Application->Terminated()) << "hidden to the notification area";
  // The instance object's Activate brings it back, as a later start does.
  platform::SetMainWindowActivator(gui::ActivateMainForm);
  struct TInstance : platform::TAppInstance {
    TInstance() : TAppInstance("test") {}
    bool TryAcquire() override { return false; }
    bool SendToFirstInstance(const std::vector<std::string>&) override { return false; }
  } instance;
  instance.Activate();
  EXPECT_TRUE(form.Visible());
  platform::SetMainWindowActivator(nullptr);
  form.ExitApplication();
  EXPECT_TRUE(widgets::Application->Terminated()) << "Exit ends it even with autostart on";
  platform::AutoStart().SetEnabled(false);
  widgets::Application->SetMainForm(nullptr);
}

// Where nothing shows the tray icon (no watcher and no X tray, as under a
// bare X server), a window hidden to the tray could never come back: a
// hidden start opens minimised once the icon's search for a tray ends,
// closing with autostart on minimises, and a window hidden while a tray
// was there comes back minimised when the tray goes.
TEST_F(MainWindow, WithoutATrayTheWindowMinimisesInsteadOfHiding) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  watcher_.Stop();
  platform::AutoStart().SetEnabled(true);
  TfmMainView& form = Start();
  // Whether the window went on screen minimised: the toolkit reports it
  // minimised as it maps (a bare X server without a window manager restores
  // it right after).
  int iconified = 0;
  form.OnShow = [&form, &iconified, formShow = form.OnShow](widgets::TObject* sender) {
    g_signal_connect(form.WindowWidget(), "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer count) {
                       if (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED)
                         ++*static_cast<int*>(count);
                       return FALSE;
                     }),
                     &iconified);
    formShow(sender);
  };
  form.StartHidden();
  EXPECT_FALSE(form.Visible());
  ASSERT_TRUE(RunUntil([&] { return !form.TrayIcon->Searching(); }, 5000));
  if (form.TrayIcon->TrayState() == widgets::tsXTray) {
    platform::AutoStart().SetEnabled(false);
    GTEST_SKIP() << "an X tray runs on this display";
  }
  ASSERT_TRUE(RunUntil([&] { return form.Visible(); }, 5000)) << "a hidden start stays hidden";
  EXPECT_TRUE(RunUntil([&] { return iconified > 0; }, 5000)) << "not minimised";

  form.SetWindowState(widgets::wsNormal);
  form.Close();
  EXPECT_TRUE(form.Visible()) << "closing hid the window with nothing to bring it back";
  EXPECT_EQ(form.WindowState(), widgets::wsMinimized);

  // With a tray it hides; when the tray goes, the window comes back.
  StartWatcher(watcher_);
  ASSERT_TRUE(RunUntil([&] { return form.TrayIcon->TrayState() == widgets::tsStatusNotifier; },
                       5000));
  form.SetWindowState(widgets::wsNormal);
  form.Close();
  EXPECT_FALSE(form.Visible()) << "hidden to the tray";
  iconified = 0;
  watcher_.Stop();
  ASSERT_TRUE(RunUntil([&] { return form.Visible(); }, 5000));
  EXPECT_TRUE(RunUntil([&] { return iconified > 0; }, 5000)) << "not minimised";
  platform::AutoStart().SetEnabled(false);
  form_.reset();  // its window reports to `iconified`
}

// A hidden start where nothing shows the tray icon opens minimised; `end`
// ends the program before the user ever restores the window. The size kept
// for the next start must be the one the user left, not the size the window
// was made with. The window runs on the headless widget set, which keeps it
// minimised as a desktop's window manager does: a bare X server restores it
// as it maps, and the restored size is then the window's own. (The program
// ends once per test: the application stays terminated.)
class HiddenStartWithoutATray : public MainWindow {
 protected:
  void SetUp() override {
    widgets::Application->Initialize(widgets::wskHeadless);
    ASSERT_NO_FATAL_FAILURE(MainWindow::SetUp());
    if (widgets::Application->UsesGtk())
      GTEST_SKIP() << "runs on the headless widget set, in a process of its own";
  }

  void End(const std::function<void(TfmMainView&)>& end) {
    ASSERT_NO_FATAL_FAILURE(StoreWindowSize(700, 400));
    platform::AutoStart().SetEnabled(true);
    TfmMainView& form = Start();
    widgets::Application->SetMainForm(&form);
    ASSERT_NE(form.Width(), 700 * form.PixelsPerInch() / 96) << "the design width is another";
    form.StartHidden();
    ASSERT_TRUE(RunUntil([&] { return form.Visible(); }, 5000));
    ASSERT_EQ(form.WindowState(), widgets::wsMinimized);
    end(form);
    gui::TMainSettings saved;
    saved.Load(form.stMainView->Header().Columns().Count(), "English");
    EXPECT_EQ(saved.ViewWidth, 700);
    EXPECT_EQ(saved.ViewHeight, 400);
    platform::AutoStart().SetEnabled(false);
    widgets::Application->SetMainForm(nullptr);
  }
};

TEST_F(HiddenStartWithoutATray, KeepsTheUsersSizeAtExit) {
  End([](TfmMainView& form) { form.ExitApplication(); });
}

TEST_F(HiddenStartWithoutATray, KeepsTheUsersSizeAtTheEndOfTheSession) {
  End([](TfmMainView& form) {
    // As SIGTERM does: the session ends, then the main form closes.
    widgets::Application->OnEndSession(widgets::Application);
    form.Close();
  });
}

// A notification area whose watcher reports no host shows no icon: the
// window minimises on closing as without a tray, hides once a host comes,
// and comes back when the host goes.
TEST_F(MainWindow, AWatcherWithoutAHostCountsAsNoTray) {
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  using THostNews = testsupport::TStatusNotifierWatcher::THostNews;
  watcher_.Stop();
  watcher_.HostRegistered = false;
  StartWatcher(watcher_);
  platform::AutoStart().SetEnabled(true);
  TfmMainView& form = Start();
  form.Show();
  ASSERT_TRUE(RunUntil([&] { return !form.TrayIcon->Searching(); }, 5000));
  ASSERT_EQ(watcher_.Registrations, 1);
  if (form.TrayIcon->TrayState() == widgets::tsXTray) {
    platform::AutoStart().SetEnabled(false);
    GTEST_SKIP() << "an X tray runs on this display";
  }
  form.Close();
  EXPECT_TRUE(form.Visible()) << "closing hid the window behind an icon nothing shows";
  EXPECT_EQ(form.WindowState(), widgets::wsMinimized);

  watcher_.SetHostRegistered(true, THostNews::WatcherSignal);
  ASSERT_TRUE(
      RunUntil([&] { return form.TrayIcon->TrayState() == widgets::tsStatusNotifier; }, 5000));
  form.SetWindowState(widgets::wsNormal);
  form.Close();
  EXPECT_FALSE(form.Visible()) << "hidden to the tray its host shows";
  watcher_.SetHostRegistered(false, THostNews::WatcherSignal);
  EXPECT_TRUE(RunUntil([&] { return form.Visible(); }, 5000)) << "the window stays out of reach";
  platform::AutoStart().SetEnabled(false);
}

TEST_F(MainWindow, RowsFollowTheListAndTheActionsMountAndUnmount) {
  TfmMainView& form = Start();
  auto disk = std::make_unique<core::TUserVolume>();
  disk->SetLetter('R');
  disk->Size = 64 << 20;
  disk->Mountable = true;
  core::TUserVolume* raw = disk.get();
  form.Volumes->Add(std::move(disk));
  ASSERT_EQ(form.stMainView->RootNodeCount(), 1u);

  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  form.alMain->UpdateActions();
  ASSERT_TRUE(form.acMount->Enabled());
  form.acMount->Execute();
  EXPECT_TRUE(raw->Mounted);
  EXPECT_TRUE(enginetest::TDump().Find("volumes", 'R'));

  form.alMain->UpdateActions();
  ASSERT_TRUE(form.acUnmount->Enabled());
  // The job waits for the engine's "volume gone" event; the wait is the
  // product's own, so the engine's event ends it.
  form.acUnmount->Execute();
  EXPECT_FALSE(raw->Mounted);
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();

  form.acDelete->Execute();
  EXPECT_EQ(form.stMainView->RootNodeCount(), 0u);
  EXPECT_EQ(form.Volumes->Count(), 0);
}

TEST_F(MainWindow, RefusedUnmountAsksForTheForcePath) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  ASSERT_EQ(enginetest::Zeploctl({"busy", "R", "on"}), 0);
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  box_.Answer = 1;  // Cancel
  form.acUnmount->Execute();
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find("Force unmount?"), std::string::npos) << box_.Messages[0];
  EXPECT_TRUE(form.Volumes->GetItem(0)->Mounted);

  box_.Answer = 0;  // Force Unmount
  form.acUnmount->Execute();
  EXPECT_FALSE(form.Volumes->GetItem(0)->Mounted);
}

// A standard user whose unmount the engine refuses (the setting that let
// them manage disks was turned off meanwhile) is told the engine's reason,
// and offered no forced unmount, which the engine would refuse as well.
TEST_F(MainWindow, AnUnmountRefusedToTheUserGivesTheEnginesReasonAndNoForce) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  ASSERT_EQ(enginetest::Zeploctl({"admin", "off"}), 0);
  box_.Answer = 0;  // Force Unmount, were it offered
  EXPECT_FALSE(form.UnmountOrDeleteDisk(form.Volumes->GetItem(0), false));
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0],
            "Unable to unmount volume <b>R:\\</b><div class=\"detail\">Win32 error code = 5: "
            "Access is denied.</div>");
  ASSERT_EQ(enginetest::Zeploctl({"admin", "auto"}), 0);
  EXPECT_TRUE(form.Volumes->GetItem(0)->Mounted);
  EXPECT_TRUE(ZeploIsLetterUsed(u'R'));
}

TEST_F(MainWindow, FailedSaveKeepsTheDiskMountedAndItsSaveTime) {
  Configure('R', 64 << 20, true, MakeImage("r.img"));
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  disk->LastSaved = 46000.25;
  enginetest::Fail("ZeploSaveImage", 112);  // disk full
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  EXPECT_THROW(form.SaveDiskToImage(disk, false), core::EVolumeError);
  EXPECT_EQ(disk->LastSaved, 46000.25);

  enginetest::Fail("ZeploSaveImage", 112);
  EXPECT_THROW(form.UnmountOrDeleteDisk(disk, false), core::EVolumeError);
  EXPECT_TRUE(disk->Mounted);
  EXPECT_TRUE(box_.Messages.empty()) << "no force question after a failed save\n" << box_.Asked();
}

TEST_F(MainWindow, DeleteIsRefusedWhileTempIsOnTheDisk) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Environment", true));
  ASSERT_TRUE(registry.WriteString("TEMP", "R:\\Temp"));
  EXPECT_THROW(form.UnmountOrDeleteDisk(form.Volumes->GetItem(0), true), gui::ENotPermitted);
  EXPECT_EQ(form.Volumes->Count(), 1);
  ASSERT_TRUE(registry.WriteString("TEMP", "C:\\Temp"));
  EXPECT_TRUE(form.UnmountOrDeleteDisk(form.Volumes->GetItem(0), true));
  EXPECT_EQ(form.Volumes->Count(), 0);
}

TEST_F(MainWindow, DeleteReadsTempFromTheUserEnvironmentFile) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  // The registry's mirror is stale; the environment file is what counts.
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Environment", true));
  ASSERT_TRUE(registry.WriteString("TEMP", "C:\\Temp"));
  std::string error;
  ASSERT_TRUE(gui::WriteUserTempEnvironment({"R:\\Temp", "C:\\Tmp"}, error)) << error;
  ASSERT_TRUE(registry.WriteString("TEMP", "C:\\Temp"));
  EXPECT_THROW(form.UnmountOrDeleteDisk(form.Volumes->GetItem(0), true), gui::ENotPermitted);
  EXPECT_EQ(form.Volumes->Count(), 1);
  ASSERT_TRUE(gui::WriteUserTempEnvironment({"C:\\Temp", "C:\\Tmp"}, error)) << error;
  ASSERT_TRUE(registry.WriteString("TEMP", "R:\\Temp"));
  EXPECT_TRUE(form.UnmountOrDeleteDisk(form.Volumes->GetItem(0), true));
  EXPECT_EQ(form.Volumes->Count(), 0);
}

TEST_F(MainWindow, SaveEventsShowInTheRow) {
  Configure('R', 64 << 20, true, MakeImage("r.img"));
  TfmMainView& form = Start();
  const uint64_t handle = form.Volumes->GetItem(0)->GetVolumeHandle();
  ::EngineEvent event{};
  event.Kind = 5;
  event.Value = handle;
  form.DispatchEngineEvent(event);
  EXPECT_EQ(Row(0)[gui::mcImage], Path("r.img") + ": Saving to image...");
  event.Kind = 6;
  form.DispatchEngineEvent(event);
  EXPECT_EQ(Row(0)[gui::mcImage], Path("r.img") + ": Last updated just now");
  for (uint8_t kind : {1, 3, 7, 200}) {
    event.Kind = kind;
    form.DispatchEngineEvent(event);
  }
  EXPECT_EQ(Row(0)[gui::mcImage], Path("r.img") + ": Last updated just now");
}

TEST_F(MainWindow, StartWithoutConfigurationFolderLeavesTheEngineActionsOff) {
  SetEnv("QUORLYN_COMMON_APPDATA_DIR", "/proc/none");
  TfmMainView& form = Start();
  EXPECT_FALSE(form.EngineInitialised);
  EXPECT_NE(form.StatusNotice.find("Path not found"), std::string::npos) << form.StatusNotice;
  form.alMain->UpdateActions();
  EXPECT_FALSE(form.acAdd->Enabled());
  EXPECT_TRUE(form.acAbout->Enabled());
  EXPECT_TRUE(form.acExit->Enabled());
}

TEST_F(MainWindow, RefusedStandardUserSettingIsShownAndNotKept) {
  TfmMainView& form = Start();
  ASSERT_FALSE(form.StandardUsersAllowed);
  enginetest::Fail("ZeploSetSettings", 5);
  form.SetStandardUsersAllowed(true);
  EXPECT_FALSE(form.StandardUsersAllowed);
  ASSERT_EQ(box_.Messages.size(), 1u);
  form.SetStandardUsersAllowed(true);
  EXPECT_TRUE(form.StandardUsersAllowed);
  EngineSettings settings{};
  ASSERT_TRUE(ZeploGetSettings(&settings));
  EXPECT_EQ(settings.AllowStandardUsers, 1u);
}

// The setting that lets standard users manage disks is taken only from the
// engine's answer: a start whose read of it went unanswered is asked again,
// so a user whom the engine lets manage the disks is never told otherwise.
TEST_F(MainWindow, AStartWhoseSettingWentUnansweredIsAskedAgain) {
  Configure('R', 64 << 20, false);
  EngineSettings settings{};
  settings.AllowStandardUsers = 1;
  ASSERT_TRUE(ZeploSetSettings(&settings));
  core::RunningAsAdmin = false;
  enginetest::Fail("ZeploGetSettings", 1726);
  TfmMainView& form = Start();
  EXPECT_TRUE(form.StandardUsersAllowed);
  EXPECT_EQ(form.Volumes->Count(), 1);
  form.Show();
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
  form.alMain->UpdateActions();
  EXPECT_TRUE(form.acAdd->Enabled());
}

// At its start the window warns when TEMP or TMP is the root of a RAM disk,
// as the engine tells once it answers; a folder on the disk is what users
// are advised to use, and gets no warning.
TEST_F(MainWindow, StartWarnsOfTempAtTheRootOfARamDisk) {
  Configure('R', 64 << 20, true);
  SetEnv("TEMP", " r:\\");
  Start();
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_NE(box_.Messages[0].find("TMP/TEMP environment variables"), std::string::npos);
  form_.reset();
  box_.Messages.clear();
  SetEnv("TEMP", "R:\\Temp");
  Start();
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
}

// The properties dialog answered by the test: `edit` changes the dialog's
// values, then OK.
void AnswerProperties(TfmMainView& form, std::function<void(gui::TfmAddDisk&)> edit) {
  form.ShowDialog = [edit](widgets::TForm& dialog) {
    auto* addDisk = dynamic_cast<gui::TfmAddDisk*>(&dialog);
    EXPECT_TRUE(addDisk);
    if (!addDisk) return widgets::mrCancel;
    edit(*addDisk);
    return widgets::mrOk;
  };
}

TEST_F(MainWindow, AddStoresTheNewDiskAndMountsItWhenMountable) {
  TfmMainView& form = Start();
  for (bool mountable : {false, true}) {
    AnswerProperties(form, [mountable](gui::TfmAddDisk& d) {
      EXPECT_EQ(d.Size(), 1073741824u) << "a new disk starts at 1 GiB";
      EXPECT_TRUE(d.Dynamic());
      d.SetLetter(mountable ? 'S' : 'R');
      d.SetSize(64 << 20);
      d.SetMountable(mountable);
    });
    form.acAdd->Execute();
  }
  ASSERT_EQ(form.Volumes->Count(), 2);
  EXPECT_EQ(form.stMainView->RootNodeCount(), 2u);
  EXPECT_FALSE(form.Volumes->GetItem(0)->Mounted);
  EXPECT_TRUE(form.Volumes->GetItem(1)->Mounted);
  enginetest::TDump dump;
  EXPECT_TRUE(dump.Find("bootList", 'R'));
  EXPECT_TRUE(dump.Find("bootList", 'S'));
  EXPECT_TRUE(dump.Find("volumes", 'S'));
  EXPECT_FALSE(dump.Find("volumes", 'R'));
}

// An unmounted disk's letter is free on the machine, but the configured disk
// still holds it, and the engine keeps one disk's settings a letter: Add
// offers none of the configured disks' letters, and one given all the same
// is refused, the older disk's settings kept and listed once.
TEST_F(MainWindow, AddLeavesAnUnmountedDisksLetterToThatDisk) {
  Configure('R', 64 << 20, true);
  Configure('S', 128 << 20, false);
  TfmMainView& form = Start();
  form.stMainView->SetSelected(form.stMainView->GetFirst(), true);
  form.acUnmount->Execute();
  ASSERT_FALSE(form.Volumes->GetItem(0)->Mounted);
  AnswerProperties(form, [](gui::TfmAddDisk& d) {
    for (const char* held : {"R:", "S:"})
      EXPECT_EQ(d.cmbDriveLetter->Items().IndexOf(held), -1) << held << " is offered";
    EXPECT_NE(d.Letter(), '\0');
    EXPECT_NE(d.Letter(), 'R');
    d.SetLetter('R');
    d.SetSize(32 << 20);
    d.SetMountable(false);
  });
  form.acAdd->Execute();
  ASSERT_EQ(box_.Messages.size(), 1u) << box_.Asked();
  EXPECT_EQ(box_.Messages[0], "Drive letter or mount point (R:\\) is already in use.");
  EXPECT_EQ(form.Volumes->Count(), 2);
  EXPECT_EQ(form.stMainView->RootNodeCount(), 2u);
  enginetest::TDump dump;
  EXPECT_EQ(dump.Num(dump.Find("bootList", 'R'), "size"), 64u << 20);

  // The disk's own letter stays offered when its properties are edited.
  AnswerProperties(form, [](gui::TfmAddDisk& d) {
    EXPECT_EQ(d.Letter(), 'R');
    EXPECT_EQ(d.cmbDriveLetter->Items().IndexOf("S:"), -1);
  });
  form.EditDiskProperties(form.Volumes->GetItem(0));
  EXPECT_EQ(box_.Messages.size(), 1u) << box_.Asked();
}

TEST_F(MainWindow, ResizeErrorTextsFollowTheImageKind) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  form.ShowDialog = [](widgets::TForm& dialog) {
    auto* resize = dynamic_cast<gui::TfmResizeVolume*>(&dialog);
    EXPECT_TRUE(resize);
    if (!resize) return widgets::mrCancel;
    resize->SelectUnit(gui::suMB);
    resize->seNewSize->SetValue(128);
    return widgets::mrOk;
  };
  const char* const kGrowVhdx =
      "This image cannot be grown in place. Save the disk as a new VHDX image and use that "
      "instead.";
  struct Case {
    const char* image;
    uint32_t code;
    const char* text;
  } cases[] = {
      {"r.vhdx", 50, kGrowVhdx},
      {"r.VHD", 50, kGrowVhdx},
      {"r.vhdx", 223, "The image cannot hold a disk of this size."},
      {"r.img", 50, "Failed to resize volume"},
      {"r.img", 223, "Failed to resize volume"},
      {"", 50, "Failed to resize volume"},
      {"r.vhdx", 5, "Failed to resize volume"},
  };
  for (const Case& c : cases) {
    // Only the name decides the text; the disk itself stays RAM-only.
    disk->ImageFile = c.image;
    box_.Messages.clear();
    enginetest::Fail("ZeploResizeVolume", c.code);
    form.ResizeDisk(disk);
    ASSERT_EQ(box_.Messages.size(), 1u) << c.image << " " << c.code;
    EXPECT_EQ(box_.Messages[0], c.text) << c.image << " " << c.code;
    EXPECT_EQ(disk->Size, 64 << 20);
  }
  disk->ImageFile.clear();
  box_.Messages.clear();
  form.ResizeDisk(disk);
  EXPECT_TRUE(box_.Messages.empty()) << box_.Asked();
  EXPECT_EQ(disk->Size, 128 << 20);
  EXPECT_EQ(enginetest::TDump().Num(enginetest::TDump().Find("bootList", 'R'), "size"), 128u << 20);
}

TEST_F(MainWindow, PropertiesGrowNtfsInPlaceAndAskToRemountOtherChanges) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  box_.Answer = 1;  // Not Now

  // A refused grow leaves the disk as it was, stored and in memory.
  AnswerProperties(form, [](gui::TfmAddDisk& d) { d.SetSize(96 << 20); });
  enginetest::Fail("ZeploResizeVolume", 8);
  form.EditDiskProperties(disk);
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_EQ(box_.Messages[0], "Failed to resize volume");
  EXPECT_EQ(disk->Size, 64 << 20);
  EXPECT_EQ(enginetest::TDump().Num(enginetest::TDump().Find("bootList", 'R'), "size"), 64u << 20);

  box_.Messages.clear();
  form.EditDiskProperties(disk);
  EXPECT_TRUE(box_.Messages.empty()) << "grown in place without the remount question";
  EXPECT_EQ(disk->Size, 96 << 20);
  EXPECT_TRUE(disk->Mounted);

  AnswerProperties(form, [](gui::TfmAddDisk& d) { d.VolumeLabel = "Scratch"; });
  form.EditDiskProperties(disk);
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find("remount the disk now"), std::string::npos) << box_.Messages[0];
  EXPECT_EQ(disk->VolumeLabel, "Scratch");

  // A smaller size is never applied in place.
  box_.Messages.clear();
  AnswerProperties(form, [](gui::TfmAddDisk& d) { d.SetSize(32 << 20); });
  form.EditDiskProperties(disk);
  EXPECT_EQ(box_.Messages.size(), 1u);
}

TEST_F(MainWindow, NotNowKeepsAMountedDiskStoredUnderItsLetter) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  core::TUserVolume* disk = form.Volumes->GetItem(0);
  AnswerProperties(form, [](gui::TfmAddDisk& d) { d.SetLetter('S'); });
  box_.Answer = 1;  // Not Now
  form.EditDiskProperties(disk);
  EXPECT_EQ(disk->Letter, 'R') << box_.Asked();
  enginetest::TDump dump;
  EXPECT_TRUE(dump.Find("bootList", 'R'));
  EXPECT_FALSE(dump.Find("bootList", 'S'));
  EXPECT_TRUE(dump.Find("volumes", 'R'));

  // Remount Now moves it.
  box_.Answer = 0;
  form.EditDiskProperties(disk);
  EXPECT_EQ(disk->Letter, 'S');
  EXPECT_TRUE(disk->Mounted);
  enginetest::TDump after;
  EXPECT_TRUE(after.Find("bootList", 'S'));
  EXPECT_FALSE(after.Find("bootList", 'R'));
  EXPECT_TRUE(after.Find("volumes", 'S'));
}

TEST(VolumeHandleWait, FindsAHandleThatArrivesWhileWaiting) {
  gui::TVolumeHandleList list;
  std::atomic<int> sleeps{0};
  // The fake clock lets the GUI side add the handle after the third round.
  std::thread waiter([&] {
    gui::WaitForVolumeHandle(list, 42, [&](uint32_t ms) {
      EXPECT_EQ(ms, 100u);
      if (++sleeps == 3) {
        list.Lock();
        list.Add(42);
        list.Unlock();
      }
    });
  });
  waiter.join();
  EXPECT_EQ(sleeps, 3);
  list.Lock();
  EXPECT_FALSE(list.Contains(42));
  list.Unlock();
}

TEST(VolumeHandleWait, EarlyHandleIsFoundOnTheFirstCheckAndATimeoutEndsQuietly) {
  gui::TVolumeHandleList list;
  list.Lock();
  list.Add(7);
  list.Add(7);
  list.Unlock();
  int sleeps = 0;
  gui::WaitForVolumeHandle(list, 7, [&](uint32_t) { ++sleeps; });
  EXPECT_EQ(sleeps, 1);
  list.Lock();
  EXPECT_TRUE(list.Contains(7)) << "only the first occurrence is taken";
  list.Unlock();

  sleeps = 0;
  gui::WaitForVolumeHandle(list, 8, [&](uint32_t) { ++sleeps; });
  EXPECT_EQ(sleeps, 601);
}

}  // namespace

namespace {

class DiskListFile : public MainWindow {
 protected:
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = Path(name);
    std::ofstream(path) << text;
    return path;
  }
  // One disk entry with `change` applied to its text.
  static std::string Entry(const std::string& letter = "R", const std::string& size = "64",
                           const std::string& fs = "NTFS", const std::string& folders = "[]") {
    return "{\"fileSystem\":\"" + fs + "\",\"size\":" + size +
           ",\"saveToImage\":false,\"imageFile\":\"\",\"autoFlush\":false,\"flushInterval\":60,"
           "\"mountable\":true,\"folders\":" +
           folders + ",\"letter\":\"" + letter +
           "\",\"hddEmulation\":false,\"volumeLabel\":\"\",\"dynamic\":true,\"trim\":true,"
           "\"compression\":false,\"flushOnSleep\":false,\"clusterSize\":0,\"numaNode\":0,"
           "\"numaSpecified\":false}";
  }
  static std::string File(const std::string& entries, const std::string& platform = "windows") {
    return "{\"platform\":\"" + platform + "\",\"version\":1,\"disks\":[" + entries + "]}";
  }
  // The message ImportDisks refuses the file with; empty when it reads it.
  std::string Refusal(const std::string& text) {
    std::vector<std::unique_ptr<core::TUserVolume>> list;
    try {
      gui::ImportDisks(Write("in.json", text), list);
    } catch (const core::EFormattedError& e) {
      return e.HtmlMessage;
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(DiskListFile, ExportAndImportRoundTripThreeDisks) {
  Configure('R', 1536ll << 20, true);
  Configure('S', (100ll << 20) + 1, false);
  Configure('T', 128 << 20, false);
  TfmMainView& form = Start();
  form.Volumes->GetItem(2)->Folders = {"Temp", "Cache\\Web"};
  gui::ExportDisks(*form.Volumes, Path("disks.json"));
  std::ifstream in(Path("disks.json"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(
      text.rfind("{\"platform\":\"windows\",\"version\":1,\"disks\":[{\"fileSystem\":\"NTFS\","
                 "\"size\":1536,",
                 0),
      0u)
      << text;
  EXPECT_NE(text.find("\"size\":100,"), std::string::npos);

  form.ImportDisksFromFile(Path("disks.json"));
  EXPECT_TRUE(box_.Messages.empty()) << box_.Messages.front();
  ASSERT_EQ(form.Volumes->Count(), 3);
  ASSERT_EQ(form.stMainView->RootNodeCount(), 3u);
  EXPECT_EQ(form.Volumes->GetItem(0)->Size, 1536ll << 20);
  EXPECT_FALSE(form.Volumes->GetItem(0)->Mounted) << "the import mounts nothing";
  EXPECT_EQ(form.Volumes->GetItem(1)->Size, 100ll << 20);
  EXPECT_EQ(form.Volumes->GetItem(2)->Folders, (std::vector<std::string>{"Temp", "Cache\\Web"}));
  EXPECT_TRUE(enginetest::TDump().Find("bootList", 'T'));
}

TEST_F(DiskListFile, RefusedFilesNameWhatIsWrong) {
  struct Row {
    const char* situation;
    std::string file;
    const char* message;  // empty: accepted
  };
  const Row rows[] = {
      {"lower-case file system", File(Entry("r", "64", "ntfs")), ""},
      {"no disks", File(""), ""},
      {"unknown file system", File(Entry("R", "64", "ext4")),
       "The imported file contains an unsupported file system: <b>ext4</b>"},
      {"another platform", File(Entry(), "Windows"),
       "This configuration was created on a different platform and cannot be imported."},
      {"missing member", "{\"platform\":\"windows\",\"disks\":[{\"fileSystem\":\"NTFS\"}]}",
       "The imported file is missing a required field: <b>size</b>"},
      {"fractional size", File(Entry("R", "1024.5")), "Value is not a UInt64"},
      {"empty letter", File(Entry("")), "Incorrect value for <b>letter</b>: <b>&quot;&quot;</b>"},
      {"size 0", File(Entry("R", "0")), "Incorrect value for <b>size</b>: <b>0</b>"},
      {"size overflowing in bytes", File(Entry("R", "17592186044416")),
       "Incorrect value for <b>size</b>: <b>17592186044416</b>"},
      {"forbidden folder characters", File(Entry("R", "64", "NTFS", "[\"a|b\"]")),
       "Incorrect value for <b>folders</b>: <b>&quot;a|b&quot;</b>"},
      {"folder leaving the disk", File(Entry("R", "64", "NTFS", "[\"..\\\\Windows\"]")),
       "Incorrect value for <b>folders</b>: <b>&quot;..\\Windows&quot;</b>"},
      {"a letter used twice", File(Entry("R") + "," + Entry("r")),
       "Incorrect value for <b>letter</b>: <b>&quot;r&quot;</b>"},
  };
  for (const Row& row : rows) {
    const std::string message = Refusal(row.file);
    if (std::string(row.message).empty()) {
      EXPECT_EQ(message, "") << row.situation;
    } else {
      EXPECT_NE(message.find(row.message), std::string::npos) << row.situation << ": " << message;
    }
  }
}

// A FIFO in place of the file would hold the import until something wrote
// to it, a folder or device would never be a list: neither is read.
TEST_F(DiskListFile, OnlyARegularFileIsRead) {
  const std::string fifo = Path("fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, Path(""), std::string("/dev/zero")}) {
    std::vector<std::unique_ptr<core::TUserVolume>> list;
    try {
      gui::ImportDisks(path, list);
      ADD_FAILURE() << path << " imported";
    } catch (const core::EStreamError& e) {
      EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + path + "\": not a regular file");
    }
    EXPECT_TRUE(list.empty());
  }
}

TEST_F(DiskListFile, FilesLongerThanAnyListAreRefusedUnread) {
  // Sparse files: no disk space, and one that were read whole would take
  // seconds and gigabytes.
  const std::string path = Path("long.json");
  for (const uintmax_t size : {uintmax_t{1} << 30, (uintmax_t{16} << 20) + 1}) {
    std::ofstream(path).close();
    std::filesystem::resize_file(path, size);
    std::vector<std::unique_ptr<core::TUserVolume>> list;
    try {
      gui::ImportDisks(path, list);
      ADD_FAILURE() << size << " bytes imported";
    } catch (const core::EStreamError& e) {
      EXPECT_STREQ(e.what(), "Stream is too large") << size;
    }
    EXPECT_TRUE(list.empty());
  }
  // At the bound the file is read: these zeros are not JSON.
  std::filesystem::resize_file(path, uintmax_t{16} << 20);
  std::vector<std::unique_ptr<core::TUserVolume>> list;
  EXPECT_THROW(gui::ImportDisks(path, list), core::EJsonParseError);
}

TEST_F(DiskListFile, ImportEndsWhileTempIsOnAMountedDisk) {
  Configure('R', 64 << 20, true);
  TfmMainView& form = Start();
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  ASSERT_TRUE(registry.OpenKey("Environment", true));
  ASSERT_TRUE(registry.WriteString("TMP", "R:\\Temp"));
  form.ImportDisksFromFile(Write("in.json", File(Entry("S"))));
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find("Please revert the TEMP and TMP"), std::string::npos);
  ASSERT_EQ(form.Volumes->Count(), 1);
  EXPECT_TRUE(form.Volumes->GetItem(0)->Mounted);
  EXPECT_EQ(form.Volumes->GetItem(0)->Letter, 'R');
}

}  // namespace
