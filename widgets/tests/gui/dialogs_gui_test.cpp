// The file dialogs on GTK's file chooser, driven by a test instead of a
// person: the filter, the folder, the default extension and the question
// before an existing file is replaced.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/display.h"
#include "tests/support/test_env.h"
#include "widgets/dialogs.h"
#include "widgets/edit_btn.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
namespace fs = std::filesystem;
using widgettest::RunUntil;

class FileDialogGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(Application->UsesGtk());
    folder = fs::temp_directory_path() / ("widgets-dialog-" + std::to_string(::getpid()));
    fs::create_directories(folder);
  }
  void TearDown() override {
    TOpenDialog::ChooserHook = nullptr;
    MessageBoxHook = nullptr;
    if (!folder.empty()) fs::remove_all(folder);
  }

  fs::path folder;
};

// The name of a chooser's current filter.
std::string FilterName(GtkFileChooser* c) {
  GtkFileFilter* f = gtk_file_chooser_get_filter(c);
  return f ? gtk_file_filter_get_name(f) : "";
}

TEST_F(FileDialogGui, SaveDialogAppendsTheDefaultExtension) {
  TSaveDialog d(nullptr);
  d.Filter = "JSON|*.json|All files|*";
  d.DefaultExt = ".json";
  d.InitialDir = folder.string();
  std::string seenFilter, seenFolder;
  int seenFilters = 0;
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    seenFilter = FilterName(c);
    GSList* filters = gtk_file_chooser_list_filters(c);
    seenFilters = static_cast<int>(g_slist_length(filters));
    g_slist_free(filters);
    // The chooser reads its folder in the background.
    RunUntil([&] { return GCharPtr(gtk_file_chooser_get_current_folder(c)) != nullptr; });
    seenFolder = TakeGString(gtk_file_chooser_get_current_folder(c));
    gtk_file_chooser_set_current_name(c, "disks");
    return GTK_RESPONSE_ACCEPT;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(seenFilter, "JSON");
  EXPECT_EQ(seenFilters, 2);
  EXPECT_EQ(seenFolder, folder.string());
  EXPECT_EQ(d.FileName, (folder / "disks.json").string());
  EXPECT_EQ(d.FilterIndex, 1);
}

// The window below has drawn again when Execute returns: its caller may go
// on working at once, and without a compositor the part the chooser covered
// would stay blank until the message loop ran again.
TEST_F(FileDialogGui, TheWindowBelowDrawsAgainBeforeTheCallerGoesOn) {
  std::unique_ptr<TForm> form = MakeForm<TForm>();
  form->SetBounds(40, 40, 400, 300);
  form->Show();
  ASSERT_TRUE(WaitForFrame(form->WindowWidget()));
  TCustomForm* savedMain = Application->MainForm();
  Application->SetMainForm(form.get());
  int frames = 0;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(form->WindowWidget());
  const gulong id = g_signal_connect(
      clock, "after-paint",
      G_CALLBACK(+[](GdkFrameClock*, gpointer p) { ++*static_cast<int*>(p); }), &frames);
  int framesAtChoice = -1;
  TSaveDialog d(nullptr);
  d.InitialDir = folder.string();
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    gtk_file_chooser_set_current_name(c, "disks.json");
    framesAtChoice = frames;
    return GTK_RESPONSE_ACCEPT;
  };
  EXPECT_TRUE(d.Execute());
  EXPECT_GT(frames, framesAtChoice) << "the window below was not drawn again";
  g_signal_handler_disconnect(clock, id);
  Application->SetMainForm(savedMain);
}

TEST_F(FileDialogGui, NamesWithAnExtensionAndCancellingAreLeftAlone) {
  TSaveDialog d(nullptr);
  d.DefaultExt = "img";
  d.InitialDir = folder.string();
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    gtk_file_chooser_set_current_name(c, "backup.raw");
    return GTK_RESPONSE_ACCEPT;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(d.FileName, (folder / "backup.raw").string());
  TOpenDialog::ChooserHook = [&](GtkFileChooser*) { return GTK_RESPONSE_CANCEL; };
  d.FileName = "unchanged";
  EXPECT_FALSE(d.Execute());
  EXPECT_EQ(d.FileName, "unchanged");
}

TEST_F(FileDialogGui, ReplacingAFileTheExtensionNamesIsConfirmedFirst) {
  std::ofstream(folder / "disks.json") << "{}";
  TSaveDialog d(nullptr);
  d.DefaultExt = ".json";
  d.InitialDir = folder.string();
  d.Options.Include(ofOverwritePrompt);
  int shown = 0;
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    // First "disks" (which becomes the existing disks.json), then "other".
    gtk_file_chooser_set_current_name(c, ++shown == 1 ? "disks" : "other");
    return GTK_RESPONSE_ACCEPT;
  };
  std::string question;
  MessageBoxHook = [&](const TMessageBoxRequest& r) {
    question = r.Text;
    return IDNO;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_NE(question.find("disks.json already exists"), std::string::npos) << question;
  EXPECT_EQ(shown, 2);  // the refusal brought the chooser back
  EXPECT_EQ(d.FileName, (folder / "other.json").string());

  question.clear();
  shown = 0;
  MessageBoxHook = [&](const TMessageBoxRequest& r) {
    question = r.Text;
    return IDYES;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_FALSE(question.empty());
  EXPECT_EQ(d.FileName, (folder / "disks.json").string());
}

TEST_F(FileDialogGui, OpenDialogStartsWithTheChosenFilterAndReturnsTheFile) {
  std::ofstream(folder / "disk.img") << "x";
  TOpenDialog d(nullptr);
  d.Filter = "Volume images|*.img|All files|*";
  d.FilterIndex = 2;
  d.Options.Include(ofFileMustExist);
  std::string filter;
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    filter = FilterName(c);
    std::string name = (folder / "disk.img").string();
    gtk_file_chooser_set_filename(c, name.c_str());
    // The chooser selects a file once it has read its folder.
    RunUntil([&] {
      GCharPtr chosen(gtk_file_chooser_get_filename(c));
      return chosen && name == chosen.get();
    });
    return GTK_RESPONSE_ACCEPT;
  };
  ASSERT_TRUE(d.Execute());
  EXPECT_EQ(filter, "All files");
  EXPECT_EQ(d.FileName, (folder / "disk.img").string());
  EXPECT_EQ(d.FilterIndex, 2);
}

TEST_F(FileDialogGui, TheFileNameEditTakesTheChosenName) {
  auto form = MakeForm<TForm>();
  auto* fe = Create<TFileNameEdit>(form.get());
  fe->SetParent(form.get());
  fe->DialogKind = dkSave;
  fe->DefaultExt = ".img";
  fe->InitialDir = folder.string();
  fe->Filter = "Volume images|*.img";
  int changes = 0;
  fe->OnChange = [&](TObject*) { ++changes; };
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    gtk_file_chooser_set_current_name(c, "new");
    return GTK_RESPONSE_ACCEPT;
  };
  fe->Button()->Click();
  EXPECT_EQ(fe->FileName(), (folder / "new.img").string());
  EXPECT_EQ(changes, 1);
}

// A file chooser fits the work area of its window's monitor, its buttons
// on screen, and stands centred on its window where the work area allows:
// GTK makes it larger than a small screen at a high scale holds, and
// without a window manager it would open at the screen's top left.
TEST_F(FileDialogGui, TheChooserFitsTheWorkAreaCentredOnItsWindow) {
  GdkDisplay* display = gdk_display_get_default();
  GdkRectangle work;
  gdk_monitor_get_workarea(gdk_display_get_monitor(display, 0), &work);
  std::unique_ptr<TForm> form = MakeForm<TForm>();
  form->SetBounds(work.x + work.width / 4, work.y + work.height / 4, work.width / 2,
                  work.height / 2);
  form->Show();
  ASSERT_TRUE(WaitForFrame(form->WindowWidget()));
  TCustomForm* savedMain = Application->MainForm();
  Application->SetMainForm(form.get());
  GdkRectangle chooser{}, save{};
  TSaveDialog d(nullptr);
  d.InitialDir = folder.string();
  TOpenDialog::ChooserHook = [&](GtkFileChooser* c) {
    GtkWidget* w = GTK_WIDGET(c);
    EXPECT_TRUE(WaitForFrame(w));
    GdkWindow* gw = gtk_widget_get_window(w);
    gdk_window_get_origin(gw, &chooser.x, &chooser.y);
    chooser.width = gdk_window_get_width(gw);
    chooser.height = gdk_window_get_height(gw);
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    gtk_widget_translate_coordinates(button, w, 0, 0, &save.x, &save.y);
    save.x += chooser.x;
    save.y += chooser.y;
    save.width = a.width;
    save.height = a.height;
    return GTK_RESPONSE_CANCEL;
  };
  EXPECT_FALSE(d.Execute());
  Application->SetMainForm(savedMain);
  auto inside = [&work](const GdkRectangle& r) {
    return r.x >= work.x && r.y >= work.y && r.x + r.width <= work.x + work.width &&
           r.y + r.height <= work.y + work.height;
  };
  auto text = [](const GdkRectangle& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) +
           "," + std::to_string(r.y);
  };
  const std::string told = "chooser " + text(chooser) + ", work area " + text(work);
  EXPECT_TRUE(inside(chooser)) << told;
  EXPECT_TRUE(inside(save)) << "its Save button " << text(save) << ", " << told;
  // Centred on the window, where the work area leaves room for it.
  const int formMiddle = form->Left() + form->Width() / 2;
  if (chooser.width + 2 * std::abs(formMiddle - (work.x + work.width / 2)) <= work.width) {
    EXPECT_NEAR(chooser.x + chooser.width / 2, formMiddle, 24) << told;
  }
}

// The check above on a small screen at a high scale (1024 x 600 at 2x), on
// a display of its own.
TEST(FileDialogSmallScreen, TheChooserFitsA1024By600ScreenAt2x) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::vector<std::string> xvfbArgv = {
      "/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", "1024x600x24",
      "-nolisten",     "tcp"};
  const std::vector<char*> xvfbArgs = testsupport::ExecArgs(xvfbArgv);
  struct TServer {
    pid_t Pid = -1;
    ~TServer() {
      if (Pid > 0) {
        ::kill(Pid, SIGTERM);
        ::waitpid(Pid, nullptr, 0);
      }
    }
  } xvfb;
  xvfb.Pid = ::fork();
  if (xvfb.Pid == 0) {
    ::close(ready[0]);
    ::execv(xvfbArgs[0], xvfbArgs.data());
    ::_exit(127);
  }
  ::close(ready[1]);
  // Xvfb writes its display's number once it serves.
  std::string number;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  ASSERT_FALSE(number.empty()) << "Xvfb did not start";
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  self[n] = '\0';
  std::string output;
  const int status = testsupport::RunProgram(
      // Not a shard of this run's: the one test is run whole.
      {"/usr/bin/env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX", "-u",
       "GTEST_SHARD_STATUS_FILE", "DISPLAY=:" + number, "GDK_SCALE=2", "GSETTINGS_BACKEND=memory",
       self,
       "--gtest_filter=FileDialogGui.TheChooserFitsTheWorkAreaCentredOnItsWindow"},
      &output);
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

}  // namespace
