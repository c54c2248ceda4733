// Typing into the dialogs' spin edits on their real GTK widgets, one key at a
// time over the selected text: the field keeps exactly what was typed while
// the value follows each key within the edit's limits, and the field shows
// the limited value once the focus has left it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "gui/add_disk.h"
#include "gui/add_disk_more_settings.h"
#include "gui/dialog_support.h"
#include "gui/resize_volume.h"
#include "gui/tests/keys/key_window_test.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"

namespace {

using namespace widgets;

constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kGiB = uint64_t{1} << 30;

// One dialog on the screen with the spin edit the keys go to, and the
// control the focus moves to afterwards.
struct TOpenDialog {
  std::unique_ptr<TForm> Form;
  TSpinEdit* Edit = nullptr;
  TWinControl* Next = nullptr;
};

struct TTypingCase {
  const char* Name;
  std::function<TOpenDialog()> Open;
  const char* Keys;              // typed one by one, the first over the selection
  std::vector<int32_t> Values;   // the value after each key
  const char* TextAfterLeaving;  // the field once the focus is elsewhere
};

template <typename T, typename... Args>
TOpenDialog Show(std::function<TSpinEdit*(T&)> edit, std::function<TWinControl*(T&)> next,
                 std::function<void(T&)> setup, Args&&... args) {
  std::unique_ptr<T> form = MakeForm<T>(std::forward<Args>(args)...);
  setup(*form);
  form->Show();
  TOpenDialog open;
  open.Edit = edit(*form);
  open.Next = next(*form);
  open.Form = std::move(form);
  return open;
}

TOpenDialog ResizeOf(uint64_t currentSize) {
  return Show<gui::TfmResizeVolume>(
      [](gui::TfmResizeVolume& f) { return f.seNewSize; },
      [](gui::TfmResizeVolume& f) { return f.cbSizeUnit; },
      [currentSize](gui::TfmResizeVolume& f) { f.Setup("R:", currentSize, core::fsNTFS); });
}

TOpenDialog AddDiskIn(uint64_t size) {
  return Show<gui::TfmAddDisk>([](gui::TfmAddDisk& f) { return f.seSize; },
                               [](gui::TfmAddDisk& f) { return f.cbSizeUnit; },
                               [size](gui::TfmAddDisk& f) { f.SetSize(size); }, uint64_t{0});
}

TOpenDialog Advanced() {
  return Show<gui::TfmAddDiskMoreSettings>(
      [](gui::TfmAddDiskMoreSettings& f) { return f.seAutoFlushTime; },
      [](gui::TfmAddDiskMoreSettings& f) { return f.cbAutoFlush; },
      [](gui::TfmAddDiskMoreSettings& f) {
        f.AutoFlushEnabled = true;
        f.SetAutoFlush(true);
      });
}

class SpinTyping : public testsupport::KeyWindowTest {
 protected:
  void SetUp() override {
    KeyWindowTest::SetUp();
    if (IsSkipped()) return;
    previous_ = gui::SetMemoryStatusFunc([](uint64_t& avail, uint64_t& total) {
      avail = 8 * kGiB;
      total = 16 * kGiB;
      return true;
    });
  }
  void TearDown() override {
    gui::SetMemoryStatusFunc(std::move(previous_));
    UserEnvTest::TearDown();
  }

  // Presses and releases Key in the window of Field.
  static void Press(GtkWidget* field, guint key) {
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(field));
    ASSERT_TRUE(
        gdk_test_simulate_key(window, -1, -1, key, static_cast<GdkModifierType>(0), GDK_KEY_PRESS));
    gdk_test_simulate_key(window, -1, -1, key, static_cast<GdkModifierType>(0), GDK_KEY_RELEASE);
  }

  static std::string FieldText(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

  // The window gives its keys to Field. (Whether the window itself is the
  // display's active one is left out: other tests' windows may come and go
  // on the same display.)
  static bool HoldsTheFocus(GtkWidget* field) {
    GtkWidget* top = gtk_widget_get_toplevel(field);
    return GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == field;
  }

  gui::TMemoryStatusFunc previous_;
};

TEST_F(SpinTyping, TheFieldKeepsEachKeyAndTheValueStaysWithinTheLimits) {
  const TTypingCase cases[] = {
      // MB from 16: "5" alone is below the minimum.
      {"Resize, 256 MB volume, in MB",
       [] { return ResizeOf(256 * kMiB); },
       "512",
       {16, 51, 512},
       "512"},
      {"Resize, 256 MB volume, in MB, past the memory",
       [] { return ResizeOf(256 * kMiB); },
       "300",
       {16, 30, 300},
       "300"},
      // GB from 1: "0" is below the minimum.
      {"Resize, 2 GB volume, in GB", [] { return ResizeOf(2 * kGiB); }, "05", {1, 5}, "5"},
      // GB up to 262144: the last key goes past the maximum.
      {"Add/Edit, in GB",
       [] { return AddDiskIn(3 * kGiB); },
       "300000",
       {3, 30, 300, 3000, 30000, 262144},
       "262144"},
      {"Add/Edit, in MB", [] { return AddDiskIn(1536 * kMiB); }, "512", {5, 51, 512}, "512"},
      // Minutes from 1 to 1440.
      {"Advanced, minutes", Advanced, "2000", {2, 20, 200, 1440}, "1440"},
      {"Advanced, minutes from a zero", Advanced, "09", {1, 9}, "9"},
  };
  for (const TTypingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenDialog open = c.Open();
    open.Edit->SetFocus();
    GtkWidget* field = open.Edit->Widget();
    ASSERT_TRUE(field);
    ASSERT_TRUE(HoldsTheFocus(field));
    gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
    std::string typed;
    for (size_t i = 0; c.Keys[i]; ++i) {
      typed += c.Keys[i];
      Press(field, GDK_KEY_0 + (c.Keys[i] - '0'));
      ASSERT_TRUE(RunUntil([&] { return FieldText(field) == typed; }))
          << "after key " << c.Keys[i] << " the field shows \"" << FieldText(field)
          << "\", typed \"" << typed << "\"";
      EXPECT_EQ(open.Edit->Value(), c.Values[i]) << "after typing " << typed;
    }
    open.Next->SetFocus();
    EXPECT_TRUE(RunUntil([&] { return FieldText(field) == c.TextAfterLeaving; }))
        << "the field shows \"" << FieldText(field) << "\" once left";
    EXPECT_EQ(open.Edit->Value(), c.Values.back());
    open.Form->Hide();
  }
}

// Typing 512 MB into the resize dialog of a 256 MB volume makes it ready to
// grow to 512 MB.
TEST_F(SpinTyping, ResizeTakesTheSizeAsTyped) {
  TOpenDialog open = ResizeOf(256 * kMiB);
  auto* form = static_cast<gui::TfmResizeVolume*>(open.Form.get());
  open.Edit->SetFocus();
  GtkWidget* field = open.Edit->Widget();
  ASSERT_TRUE(field);
  ASSERT_TRUE(HoldsTheFocus(field));
  gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
  for (guint key : {GDK_KEY_5, GDK_KEY_1, GDK_KEY_2}) Press(field, key);
  ASSERT_TRUE(RunUntil([&] { return FieldText(field) == "512"; })) << FieldText(field);
  EXPECT_EQ(form->lbResizeStatus->Caption(), "Ready to resize");
  EXPECT_TRUE(form->fmModalCtrl->btOK->Enabled());
  EXPECT_EQ(form->NewSize(), 512 * kMiB);
  form->Hide();
}

// A button pressed without taking the focus (an access key, Enter) confirms
// the dialog with the focus still in the field: the field shows the number
// the dialog takes.
TEST_F(SpinTyping, ConfirmingTheDialogShowsTheLimitedValue) {
  TOpenDialog open = Advanced();
  auto* form = static_cast<gui::TfmAddDiskMoreSettings*>(open.Form.get());
  open.Edit->SetFocus();
  GtkWidget* field = open.Edit->Widget();
  ASSERT_TRUE(field);
  ASSERT_TRUE(HoldsTheFocus(field));
  gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
  for (guint key : {GDK_KEY_2, GDK_KEY_0, GDK_KEY_0, GDK_KEY_0}) Press(field, key);
  ASSERT_TRUE(RunUntil([&] { return FieldText(field) == "2000"; })) << FieldText(field);
  form->fmModalCtrl->btOK->Click();
  EXPECT_EQ(FieldText(field), "1440");
  EXPECT_EQ(form->FlushInterval(), 1440);
  EXPECT_TRUE(HoldsTheFocus(field));
  form->Hide();
}

}  // namespace
