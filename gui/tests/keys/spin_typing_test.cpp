// Typing into the dialogs' spin edits on their real GTK widgets, one key at a
// time over the selected text: the field keeps exactly what was typed while
// the value follows each key within the edit's limits, and the field shows
// the limited value once the focus has left it.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/c_handle.h"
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
                               [size](gui::TfmAddDisk& f) {
                                 f.SetSize(size);
                                 f.SetFreeLetters({true, {'R'}});
                               },
                               uint64_t{0});
}

// The advanced dialog saving every `minutes`.
TOpenDialog AdvancedSavingEvery(int32_t minutes) {
  return Show<gui::TfmAddDiskMoreSettings>(
      [](gui::TfmAddDiskMoreSettings& f) { return f.seAutoFlushTime; },
      [](gui::TfmAddDiskMoreSettings& f) { return f.cbAutoFlush; },
      [minutes](gui::TfmAddDiskMoreSettings& f) {
        f.AutoFlushEnabled = true;
        f.SetAutoFlush(true);
        f.SetFlushInterval(minutes);
      });
}

TOpenDialog Advanced() {
  return AdvancedSavingEvery(60);
}

class SpinTyping : public testsupport::KeyWindowTest {
 protected:
  void SetUp() override {
    KeyWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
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

  static void Press(GtkWidget* field, guint key) { PressKey(field, key); }

  static std::string FieldText(GtkWidget* field) { return gtk_entry_get_text(GTK_ENTRY(field)); }

  // The GDK windows a widget takes pointer events in, from left to right.
  static std::vector<GdkWindow*> OwnWindows(GtkWidget* widget) {
    std::vector<std::pair<int, GdkWindow*>> found;
    GList* children = gdk_window_peek_children(gtk_widget_get_window(widget));
    for (GList* c = children; c; c = c->next) {
      auto* window = static_cast<GdkWindow*>(c->data);
      gpointer owner = nullptr;
      gdk_window_get_user_data(window, &owner);
      int x = 0, y = 0;
      gdk_window_get_position(window, &x, &y);
      if (owner == widget && gdk_window_is_visible(window)) found.emplace_back(x, window);
    }
    std::sort(found.begin(), found.end());
    std::vector<GdkWindow*> windows;
    for (const auto& f : found) windows.push_back(f.second);
    return windows;
  }

  // Queues a button press or release (the primary button) or a wheel step
  // in the middle of Window, from the display's pointer.
  static void SendPointerEvent(GdkWindow* window, GdkEventType type,
                               GdkScrollDirection direction = GDK_SCROLL_UP) {
    const base::CHandle<GdkEvent, &gdk_event_free> owned(gdk_event_new(type));
    GdkEvent* event = owned.get();
    GdkDevice* pointer =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
    const double x = gdk_window_get_width(window) / 2.0;
    const double y = gdk_window_get_height(window) / 2.0;
    if (type == GDK_SCROLL) {
      event->scroll.window = GDK_WINDOW(g_object_ref(window));
      event->scroll.time = GDK_CURRENT_TIME;
      event->scroll.x = x;
      event->scroll.y = y;
      event->scroll.direction = direction;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = x;
      event->button.y = y;
      event->button.button = GDK_BUTTON_PRIMARY;
    }
    gdk_event_set_device(event, pointer);
    gdk_event_put(event);
  }

  // The window gives its keys to Field. (Whether the window itself is the
  // display's active one is left out: other tests' windows may come and go
  // on the same display.)
  static bool HoldsTheFocus(GtkWidget* field) {
    GtkWidget* top = gtk_widget_get_toplevel(field);
    return GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == field;
  }

  // Gives Edit the keyboard with its whole text selected, as a user's
  // click and Ctrl+A would; its GTK field.
  static GtkWidget* FocusWithTextSelected(TSpinEdit* edit) {
    edit->SetFocus();
    GtkWidget* field = edit->Widget();
    if (field && HoldsTheFocus(field)) gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
    return field;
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
    GtkWidget* field = FocusWithTextSelected(open.Edit);
    ASSERT_TRUE(field && HoldsTheFocus(field));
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
  GtkWidget* field = FocusWithTextSelected(open.Edit);
  ASSERT_TRUE(field && HoldsTheFocus(field));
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
  GtkWidget* field = FocusWithTextSelected(open.Edit);
  ASSERT_TRUE(field && HoldsTheFocus(field));
  for (guint key : {GDK_KEY_2, GDK_KEY_0, GDK_KEY_0, GDK_KEY_0}) Press(field, key);
  ASSERT_TRUE(RunUntil([&] { return FieldText(field) == "2000"; })) << FieldText(field);
  form->fmModalCtrl->btOK->Click();
  EXPECT_EQ(FieldText(field), "1440");
  EXPECT_EQ(form->FlushInterval(), 1440);
  EXPECT_TRUE(HoldsTheFocus(field));
  form->Hide();
}

// Emptying the size field leaves no size in force: the dialog says so and
// its button stays off, so neither the button's access key nor Enter acts
// on the erased number, until a number is typed again. A paste the field
// refuses ("3 GB") over the selected number empties it the same way.
TEST_F(SpinTyping, AnEmptiedSizeFieldIsNoNumberUntilOneIsTyped) {
  enum TEmptying { Backspace, RefusedPaste };
  struct TEmptyingCase {
    const char* Name;
    std::function<TOpenDialog()> Open;
    TEmptying How;
    const char* StatusWithoutNumber;  // Resize only
    const char* StatusWithFour;
  };
  const TEmptyingCase cases[] = {
      {"Resize, 2 GB volume, Backspace", [] { return ResizeOf(2 * kGiB); }, Backspace,
       "New size must be larger than the current size", "Ready to resize"},
      {"Resize, 2 GB volume, paste", [] { return ResizeOf(2 * kGiB); }, RefusedPaste,
       "New size must be larger than the current size", "Ready to resize"},
      {"Add/Edit, 3 GB, Backspace", [] { return AddDiskIn(3 * kGiB); }, Backspace, nullptr,
       nullptr},
      {"Add/Edit, 3 GB, paste", [] { return AddDiskIn(3 * kGiB); }, RefusedPaste, nullptr, nullptr},
  };
  for (const TEmptyingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenDialog open = c.Open();
    auto* resize = dynamic_cast<gui::TfmResizeVolume*>(open.Form.get());
    auto* addDisk = dynamic_cast<gui::TfmAddDisk*>(open.Form.get());
    TButton* ok = resize ? resize->fmModalCtrl->btOK : addDisk->fmModalCtrl->btOK;
    auto sizeInBytes = [&] { return resize ? resize->NewSize() : addDisk->Size(); };
    int okClicks = 0;
    ok->OnClick = [&okClicks, click = ok->OnClick](TObject* sender) {
      ++okClicks;
      if (click) click(sender);
    };
    GtkWidget* field = FocusWithTextSelected(open.Edit);
    ASSERT_TRUE(field && HoldsTheFocus(field));
    Press(field, GDK_KEY_5);
    ASSERT_TRUE(RunUntil([&] { return FieldText(field) == "5"; })) << FieldText(field);
    ASSERT_TRUE(ok->Enabled());

    if (c.How == Backspace) {
      Press(field, GDK_KEY_BackSpace);
    } else {
      gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "3 GB", -1);
      gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);
      PressKey(field, GDK_KEY_v, GDK_CONTROL_MASK);
    }
    ASSERT_TRUE(RunUntil([&] { return FieldText(field).empty(); })) << FieldText(field);
    EXPECT_TRUE(open.Edit->ValueEmpty());
    EXPECT_EQ(sizeInBytes(), 0u);
    EXPECT_FALSE(ok->Enabled());
    if (resize) {
      EXPECT_EQ(resize->lbResizeStatus->Caption(), c.StatusWithoutNumber);
    }

    // The button's access key and Enter, then a digit: once the digit shows,
    // the keys before it have been handled.
    PressKey(field, MnemonicOf(ok), GDK_MOD1_MASK);
    Press(field, GDK_KEY_Return);
    Press(field, GDK_KEY_4);
    ASSERT_TRUE(RunUntil([&] { return FieldText(field) == "4"; }))
        << "the field shows \"" << FieldText(field) << "\"";
    EXPECT_EQ(okClicks, 0);
    EXPECT_EQ(open.Form->ModalResult(), mrNone);
    EXPECT_EQ(sizeInBytes(), 4 * kGiB);
    EXPECT_TRUE(ok->Enabled());
    if (resize) {
      EXPECT_EQ(resize->lbResizeStatus->Caption(), c.StatusWithFour);
    }

    // Emptied again and left: the field stays empty and the button off.
    Press(field, GDK_KEY_BackSpace);
    ASSERT_TRUE(RunUntil([&] { return FieldText(field).empty(); })) << FieldText(field);
    open.Next->SetFocus();
    ASSERT_EQ(open.Form->ActiveControl(), open.Next);
    EXPECT_EQ(FieldText(field), "");
    EXPECT_FALSE(ok->Enabled());
    open.Form->Hide();
  }
}

// The wheel and the arrow buttons step from the number typed, not from the
// one the field showed before; and "+" works while a typed number is below
// the maximum although the number before was the maximum.
TEST_F(SpinTyping, TheWheelAndTheArrowsStepFromTheTypedNumber) {
  enum TStep { WheelUp, WheelDown, PlusButton };
  struct TStepCase {
    const char* Name;
    std::function<TOpenDialog()> Open;
    const char* Keys;
    TStep Step;
    const char* After;
  };
  const TStepCase cases[] = {
      {"Resize in GB, 8 over 3, wheel up", [] { return ResizeOf(2 * kGiB); }, "8", WheelUp, "9"},
      // In steps of 2 GB.
      {"Add/Edit in GB, 8 over 3, wheel down", [] { return AddDiskIn(3 * kGiB); }, "8", WheelDown,
       "6"},
      {"Advanced, 5 over the maximum 1440, +", [] { return AdvancedSavingEvery(1440); }, "5",
       PlusButton, "15"},
  };
  for (const TStepCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOpenDialog open = c.Open();
    GtkWidget* field = FocusWithTextSelected(open.Edit);
    ASSERT_TRUE(field && HoldsTheFocus(field));
    for (size_t i = 0; c.Keys[i]; ++i) Press(field, GDK_KEY_0 + (c.Keys[i] - '0'));
    ASSERT_TRUE(RunUntil([&] { return FieldText(field) == c.Keys; })) << FieldText(field);

    // As GDK hands the pointer's events to the spin button: the wheel over
    // its text, a click on its rightmost part ("+").
    const std::vector<GdkWindow*> parts = OwnWindows(field);
    ASSERT_EQ(parts.size(), 3u) << "the text, \"-\" and \"+\"";
    if (c.Step == PlusButton) {
      SendPointerEvent(parts.back(), GDK_BUTTON_PRESS);
      SendPointerEvent(parts.back(), GDK_BUTTON_RELEASE);
    } else {
      SendPointerEvent(parts.front(), GDK_SCROLL,
                       c.Step == WheelUp ? GDK_SCROLL_UP : GDK_SCROLL_DOWN);
    }
    EXPECT_TRUE(RunUntil([&] { return FieldText(field) == c.After; }))
        << "the field shows \"" << FieldText(field) << "\"";
    EXPECT_EQ(std::to_string(open.Edit->Value()), c.After);
    open.Form->Hide();
  }
}

}  // namespace
