// The file dialogs on GTK's file chooser, driven by a test instead of a
// person: the filter, the folder, the default extension and the question
// before an existing file is replaced.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/display.h"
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

}  // namespace
