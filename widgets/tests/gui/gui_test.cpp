// The widget layer on GTK with a real display (Xvfb under make test): GTK
// events become messages, windows paint through WM_PAINT, scroll bars and
// standard controls work on their GTK widgets. Skipped without a display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <initializer_list>
#include <memory>

#include "base/gtk_handles.h"
#include "tests/support/display.h"
#include "widgets/actn_list.h"
#include "widgets/buttons.h"
#include "widgets/com_ctrls.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/img_list.h"
#include "widgets/lcl_intf.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"
#include "widgets/widgetset.h"

namespace {

using namespace widgets;
using widgettest::RunUntil;
using widgettest::TRecorder;

// Runs once before the first test. Both variables must be in the environment before Application
// starts GTK, because GDK chooses its input backend while it opens the display; set later, they
// would change nothing.
class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // GDK's test events are core X events, which GDK reads only without XInput 2.
    g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
    // No accessibility bus: the tests talk to the widgets directly.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    Application->Initialize(wskGtk);
  }
};

// Registered while the program's static objects are built, so it is in place before the tests
// start. GoogleTest owns the environment and deletes it; the pointer is kept only because a
// namespace-scope call needs a variable to initialise.
const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

// Gives each test a new 320 x 240 form with one message-recording control on it. Tests add their
// own controls first and then call ShowAndWait, so that the first layout includes them.
class WidgetGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(Application->UsesGtk());
    form = MakeForm<TForm>();
    form->SetBounds(40, 40, 320, 240);
    form->SetCaption("widgets test");
    recorder = Create<TRecorder>(form.get());
    recorder->SetParent(form.get());
    // Many expected numbers below come from this size: the single border takes one pixel on each
    // side, so the 200 x 150 control has a 198 x 148 client area.
    recorder->SetBounds(20, 30, 200, 150);
    recorder->SetBorderStyle(bsSingle);
    recorder->SetColor(clWhite);
    recorder->SetTabStop(true);
  }

  // Shows the form and waits until the recorder has painted once.
  void ShowAndWait() {
    form->Show();
    // The first WM_PAINT proves that the control is realized, laid out and mapped, which simulated
    // input and pixel reads depend on. The extra round of messages afterwards handles what that
    // first frame left in the queue.
    ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_PAINT).empty(); }));
    Application->ProcessMessages();
  }

  // Null until the control's widget is realized, so call it after ShowAndWait. Points given to
  // this window count from the outer edge of the frame, not from the client area.
  GdkWindow* RecorderWindow() { return gtk_widget_get_window(recorder->Widget()); }

  // The form is the recorder's owner, so the recorder is held as a plain pointer and must not be
  // used after the form is gone.
  std::unique_ptr<TForm> form;
  TRecorder* recorder = nullptr;
};

TEST_F(WidgetGui, RealButtonEventBecomesWmLButtonDownWithKeysAndClientPoint) {
  ShowAndWait();
  // The recorder has a 1-pixel frame: window point (11, 21) is client (10, 20).
  ASSERT_TRUE(
      gdk_test_simulate_button(RecorderWindow(), 11, 21, 1, GDK_SHIFT_MASK, GDK_BUTTON_PRESS));
  // The simulated press travels through the X server, so the message is not there yet when the
  // call returns; the loop has to run until it arrives.
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_LBUTTONDOWN).empty(); }));
  auto down = recorder->Of(WM_LBUTTONDOWN)[0];
  EXPECT_EQ(down.WParam, MK_LBUTTON | MK_SHIFT);
  // The low word is x and the high word is y: (10, 20) packs to 20 * 65536 + 10 = 1310730.
  EXPECT_EQ(down.LParam, MAKELPARAM(10, 20));

  ASSERT_TRUE(
      gdk_test_simulate_button(RecorderWindow(), 11, 21, 1, GDK_SHIFT_MASK, GDK_BUTTON_RELEASE));
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_LBUTTONUP).empty(); }));
  auto up = recorder->Of(WM_LBUTTONUP)[0];
  EXPECT_EQ(up.WParam, MK_SHIFT);  // after the release the button is up
  EXPECT_EQ(up.LParam, MAKELPARAM(10, 20));

  // A second press soon after at the same place is a double click, as Win32 reports it.
  gdk_test_simulate_button(RecorderWindow(), 12, 21, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_LBUTTONDBLCLK).empty(); }));
  // One pixel to the right of the first press still counts as the same place. Window x 12 less the
  // 1-pixel frame gives client x 11.
  EXPECT_EQ(recorder->Of(WM_LBUTTONDBLCLK)[0].LParam, MAKELPARAM(11, 20));
  gdk_test_simulate_button(RecorderWindow(), 12, 21, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  // The first click already left one WM_LBUTTONUP, so the release of the double click is the
  // second.
  ASSERT_TRUE(RunUntil([&] { return recorder->Of(WM_LBUTTONUP).size() == 2; }));

  // The right button: down, up and then the context menu with screen coordinates.
  gdk_test_simulate_button(RecorderWindow(), 51, 41, 3, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  gdk_test_simulate_button(RecorderWindow(), 51, 41, 3, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  // The context menu message comes last of the three, so once it is recorded the WM_RBUTTONDOWN
  // read below is there too.
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_CONTEXTMENU).empty(); }));
  EXPECT_EQ(recorder->Of(WM_RBUTTONDOWN)[0].WParam, MK_RBUTTON);
  // Window point (51, 41) is client (50, 40) inside the frame; WM_CONTEXTMENU carries screen
  // coordinates, so the expected point is converted first.
  TPoint screen = recorder->ClientToScreen({50, 40});
  EXPECT_EQ(recorder->Of(WM_CONTEXTMENU)[0].LParam, MAKELPARAM(screen.X, screen.Y));
}

TEST_F(WidgetGui, ThePaintOfTheControlReachesTheScreen) {
  // Set before the form is shown, so that the first paint already draws the square.
  recorder->OnPaintCanvas = [](TCanvas& c) {
    c.Brush.Color = clRed;
    c.FillRect(Rect(0, 0, 50, 50));
  };
  ShowAndWait();
  auto paint = recorder->Of(WM_PAINT)[0];
  EXPECT_NE(paint.WParam, 0u);  // the device context
  EXPECT_FALSE(recorder->Of(WM_ERASEBKGND).empty());
  // Read the pixels back from the X server once the frame is out.
  gdk_display_sync(gdk_display_get_default());
  Application->ProcessMessages();
  // The call returns a new reference to a copy of the window's top left 100 x 100 pixels; the
  // owner releases it even when an assertion leaves the test early.
  const base::GObjectPtr<GdkPixbuf> pixelsOwner(
      gdk_pixbuf_get_from_window(RecorderWindow(), 0, 0, 100, 100));
  GdkPixbuf* pixels = pixelsOwner.get();
  ASSERT_NE(pixels, nullptr);
  // Packs a pixel as 0xRRGGBB, so 255, 0, 0 becomes 0xFF0000. Rows are stepped by the rowstride
  // because they may be padded, and pixels by the channel count because there may be an alpha
  // byte.
  auto at = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                      x * gdk_pixbuf_get_n_channels(pixels);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  // Window (20, 20) is client (19, 19), inside the 50 x 50 square; (80, 80) below is client (79,
  // 79), outside it, where only the erased background shows.
  EXPECT_EQ(at(20, 20), 0xFF0000);  // painted red (the client starts at the frame's inside)
  EXPECT_EQ(at(80, 80), 0xFFFFFF);  // erased with the control's colour
}

TEST_F(WidgetGui, KeysBecomeKeyDownAndCharMessages) {
  ShowAndWait();
  // Key events go to the widget with the focus, so the focus is moved and the resulting events are
  // handled before a key is sent.
  recorder->SetFocus();
  Application->ProcessMessages();
  ASSERT_TRUE(gdk_test_simulate_key(RecorderWindow(), -1, -1, GDK_KEY_a,
                                    static_cast<GdkModifierType>(0), GDK_KEY_PRESS));
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_CHAR).empty(); }));
  ASSERT_FALSE(recorder->Of(WM_KEYDOWN).empty());
  // WM_KEYDOWN carries the virtual key, which for a letter is its capital whatever the Shift
  // state; WM_CHAR carries the character typed, here the small letter.
  EXPECT_EQ(recorder->Of(WM_KEYDOWN)[0].WParam, 'A');
  EXPECT_EQ(recorder->Of(WM_CHAR)[0].WParam, 'a');
  gdk_test_simulate_key(RecorderWindow(), -1, -1, GDK_KEY_a, static_cast<GdkModifierType>(0),
                        GDK_KEY_RELEASE);
  ASSERT_TRUE(RunUntil([&] { return !recorder->Of(WM_KEYUP).empty(); }));
  // Win32 marks a release in the top bit of the 32-bit value, so the value is tested as unsigned.
  EXPECT_NE(static_cast<uint32_t>(recorder->Of(WM_KEYUP)[0].LParam) & KF_UP_BIT, 0u);

  gdk_test_simulate_key(RecorderWindow(), -1, -1, GDK_KEY_Down, static_cast<GdkModifierType>(0),
                        GDK_KEY_PRESS);
  // The press of the letter above was the first WM_KEYDOWN; the arrow key is the second, at index
  // 1.
  ASSERT_TRUE(RunUntil([&] { return recorder->Of(WM_KEYDOWN).size() == 2; }));
  EXPECT_EQ(recorder->Of(WM_KEYDOWN)[1].WParam, VK_DOWN);
  // Win32 counts the arrow keys beside the numeric pad as extended keys, which tells them from the
  // pad's own arrows.
  EXPECT_NE(static_cast<uint32_t>(recorder->Of(WM_KEYDOWN)[1].LParam) & KF_EXTENDED_BIT, 0u);
  gdk_test_simulate_key(RecorderWindow(), -1, -1, GDK_KEY_Down, static_cast<GdkModifierType>(0),
                        GDK_KEY_RELEASE);
}

TEST_F(WidgetGui, ScrollBarShowsBesideTheClientAreaAndReportsThumbDrags) {
  ShowAndWait();
  TScrollInfo info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // By the Win32 rule the highest position is nMax less the page plus one: 999 - 100 + 1 = 900.
  // The jump to 450 below is therefore in range and is not clamped.
  info.nMax = 999;
  info.nPage = 100;
  SetScrollInfo(recorder->Handle(), SB_VERT, info, true);
  GtkWidget* bar = recorder->HandleData()->Bars[SB_VERT].Widget.get();
  ASSERT_NE(bar, nullptr);
  // Being mapped is not enough: GTK reports a height of 1 for a widget that has not been laid out
  // yet, so the wait also asks for more than that.
  ASSERT_TRUE(RunUntil(
      [&] { return gtk_widget_get_mapped(bar) && gtk_widget_get_allocated_height(bar) > 1; }));
  GtkAllocation a;
  gtk_widget_get_allocation(bar, &a);
  int32_t size = GetSystemMetrics(SM_CXVSCROLL);
  // The bar takes its width from the 198 pixels inside the frame. It starts at the frame's one
  // pixel plus the client width that is left, and is as high as the client area, 150 - 2 = 148.
  EXPECT_EQ(recorder->ClientWidth(), 198 - size);
  EXPECT_EQ(a.x, 1 + 198 - size);
  EXPECT_EQ(a.width, size);
  EXPECT_EQ(a.height, 148);

  // The control moves the thumb itself (through SetScrollInfo) as Win32 controls do.
  recorder->OnMessage = [&](TLMessage& M) {
    // Works while the signal below is being handled: it reads the tracked position and writes it
    // back as the current one. Without this step the thumb's position would not be taken over, and
    // the checks for 450 would fail.
    if (M.Msg == WM_VSCROLL && LOWORD(M.WParam) == SB_THUMBTRACK) {
      TScrollInfo track;
      track.fMask = SIF_TRACKPOS;
      GetScrollInfo(recorder->Handle(), SB_VERT, track);
      TScrollInfo pos;
      // Only SIF_POS is set, so the range and the page given above stay as they are.
      pos.fMask = SIF_POS;
      pos.nPos = track.nTrackPos;
      SetScrollInfo(recorder->Handle(), SB_VERT, pos, true);
    }
  };
  GtkRange* range = GTK_RANGE(bar);
  gboolean ignored = FALSE;
  // Stands in for a drag of the thumb to 450. Emitting a signal runs its handlers before the call
  // returns, so the messages can be read at once without waiting; the handler's boolean answer is
  // of no interest here.
  g_signal_emit_by_name(range, "change-value", GTK_SCROLL_JUMP, 450.0, &ignored);
  auto scrolls = recorder->Of(WM_VSCROLL);
  ASSERT_EQ(scrolls.size(), 1u);
  EXPECT_EQ(LOWORD(scrolls[0].WParam), SB_THUMBTRACK);
  EXPECT_EQ(HIWORD(scrolls[0].WParam), 450);
  EXPECT_EQ(GetScrollPos(recorder->Handle(), SB_VERT), 450);
  // The GTK side agrees as well: the handler's SetScrollInfo moved the adjustment, not just the
  // stored position.
  EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(gtk_range_get_adjustment(range)), 450.0);
  g_signal_emit_by_name(range, "change-value", GTK_SCROLL_PAGE_FORWARD, 0.0, &ignored);
  scrolls = recorder->Of(WM_VSCROLL);
  // One message from the drag, then two from the page step: the step itself and the SB_ENDSCROLL
  // that closes it. The drag's jump brought no SB_ENDSCROLL.
  ASSERT_EQ(scrolls.size(), 3u);
  EXPECT_EQ(LOWORD(scrolls[1].WParam), SB_PAGEDOWN);
  EXPECT_EQ(LOWORD(scrolls[2].WParam), SB_ENDSCROLL);

  info.fMask = SIF_PAGE;
  // A page of 1000 covers all positions from 0 to 999, so there is nothing left to scroll: the bar
  // goes and the client area gets its full 198 pixels back.
  info.nPage = 1000;
  SetScrollInfo(recorder->Handle(), SB_VERT, info, true);
  EXPECT_FALSE(gtk_widget_get_visible(bar));
  EXPECT_EQ(recorder->ClientWidth(), 198);
}

TEST_F(WidgetGui, WindowFollowsTheFormsBoundsAndTheFormFollowsTheWindow) {
  ShowAndWait();
  GtkWidget* window = form->WindowWidget();
  form->SetBounds(60, 70, 400, 300);
  // A resize is a request to the X server and the window manager, so the new size is only seen
  // after events have been handled.
  ASSERT_TRUE(RunUntil([&] {
    return gtk_widget_get_allocated_width(window) == 400 &&
           gtk_widget_get_allocated_height(window) == 300;
  }));
  EXPECT_EQ(form->ClientWidth(), 400);
  // The other direction: the window is resized behind the form's back, as a user would do it, and
  // the form must take the size over from GTK.
  gtk_window_resize(GTK_WINDOW(window), 420, 330);
  ASSERT_TRUE(RunUntil([&] { return form->Width() == 420 && form->Height() == 330; }));
  EXPECT_EQ(form->ClientHeight(), 330);
  form->SetCaption("renamed");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "renamed");
}

TEST_F(WidgetGui, ModalDialogReturnsTheResultOfTheButtonClicked) {
  form->Show();
  // Both buttons are tried, each on a new dialog, so a result that ignored which button was
  // clicked would fail one of the two rounds.
  for (TModalResult expected : {mrOk, mrCancel}) {
    auto dialog = MakeForm<TForm>();
    dialog->SetBorderStyle(bsDialog);
    dialog->SetPosition(poMainFormCenter);
    dialog->SetBounds(0, 0, 240, 90);
    auto* ok = Create<TButton>(dialog.get());
    ok->SetParent(dialog.get());
    ok->SetCaption("OK");
    ok->SetModalResult(mrOk);
    ok->SetBounds(70, 55, 75, 25);
    auto* cancel = Create<TButton>(dialog.get());
    cancel->SetParent(dialog.get());
    cancel->SetCaption("Cancel");
    cancel->SetModalResult(mrCancel);
    cancel->SetBounds(155, 55, 75, 25);
    TButton* press = expected == mrOk ? ok : cancel;
    // ShowModal does not return until the dialog ends, so the click has to be arranged beforehand.
    // OnShow queues it, and the modal loop runs it once the window is visible. The captured locals
    // stay alive because ShowModal is still on the stack.
    dialog->OnShow = [&](TObject*) {
      // Once the window is up, the button's GTK widget is clicked.
      Application->QueueAsyncCall(
          [&](PtrInt) {
            EXPECT_TRUE(gtk_widget_get_visible(dialog->WindowWidget()));
            gtk_button_clicked(GTK_BUTTON(press->Widget()));
          },
          0);
    };
    // The click ends the modal loop with the button's own result, and the window is hidden again
    // by the time the call returns.
    EXPECT_EQ(dialog->ShowModal(), expected);
    EXPECT_FALSE(gtk_widget_get_visible(dialog->WindowWidget()));
  }
}

TEST_F(WidgetGui, StandardControlsFollowTheirWidgets) {
  auto* edit = Create<TEdit>(form.get());
  edit->SetParent(form.get());
  auto* check = Create<TCheckBox>(form.get());
  check->SetParent(form.get());
  check->SetTop(190);
  auto* combo = Create<TComboBox>(form.get());
  combo->SetParent(form.get());
  combo->SetStyle(csDropDownList);
  combo->Items().Add("one");
  combo->Items().Add("two");
  combo->SetLeft(230);
  auto* spin = Create<TSpinEdit>(form.get());
  spin->SetParent(form.get());
  spin->SetTop(210);
  ShowAndWait();

  int changes = 0;
  edit->OnChange = [&](TObject*) { ++changes; };
  // Each control is driven from the GTK side to see that the object follows. The edit and the
  // check box are then set from the program to see that the widget follows.
  gtk_entry_set_text(GTK_ENTRY(edit->Widget()), "typed");
  EXPECT_EQ(edit->Text(), "typed");
  EXPECT_EQ(changes, 1);
  edit->SetText("set");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(edit->Widget())), "set");
  // One change from the widget and one from SetText: the program's own write is reported once, not
  // a second time when the entry signals it back.
  EXPECT_EQ(changes, 2);

  int clicks = 0;
  check->OnClick = [&](TObject*) { ++clicks; };
  gtk_button_clicked(GTK_BUTTON(check->Widget()));
  EXPECT_TRUE(check->Checked());
  EXPECT_EQ(clicks, 1);
  check->SetChecked(false);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check->Widget())));

  int selects = 0;
  combo->OnSelect = [&](TObject*) { ++selects; };
  // Indexes count from 0, so 1 is the second item added, "two".
  gtk_combo_box_set_active(GTK_COMBO_BOX(combo->Widget()), 1);
  EXPECT_EQ(combo->ItemIndex(), 1);
  EXPECT_EQ(combo->Text(), "two");
  EXPECT_EQ(selects, 1);

  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin->Widget()), 42);
  EXPECT_EQ(spin->Value(), 42);
}

// GTK itself reads a spin button's text only when the field is left; the
// value (and OnChange) follow each key, and the typed text is left alone.
TEST_F(WidgetGui, SpinEditValueFollowsEachTypedKey) {
  auto* spin = Create<TSpinEdit>(form.get());
  spin->SetParent(form.get());
  spin->SetMinValue(16);
  spin->SetMaxValue(4096);
  spin->SetValue(2048);
  ShowAndWait();
  int changes = 0;
  spin->OnChange = [&](TObject*) { ++changes; };
  GtkEditable* field = GTK_EDITABLE(spin->Widget());
  struct Step {
    const char* text;  // the field after the key
    int32_t value;
  };
  // The range is 16 to 4096. The value is held inside it while the text is not: "3" gives 16 and
  // "30000" gives 4096, yet both stay in the field as typed.
  const Step steps[] = {
      {"", 2048},      // the old number erased: no number, the last one kept
      {"3", 16},       // below the minimum: judged as the minimum
      {"30", 30},      //
      {"300", 300},    //
      {"3000", 3000},  //
      {"30000", 4096}, // above the maximum: judged as the maximum
      {"3000", 3000},  // Backspace
  };
  std::string previous = "2048";
  for (const Step& step : steps) {
    const std::string text = step.text;
    // Where the new text only extends the old one, just the added part is inserted at the end, as
    // a key would do: from "3" to "30" inserts "0" at position 1. Digits are one byte each, so
    // byte lengths serve as character positions.
    if (text.size() > previous.size() && text.compare(0, previous.size(), previous) == 0) {
      gint at = static_cast<gint>(previous.size());
      gtk_editable_insert_text(field, text.c_str() + previous.size(),
                               static_cast<gint>(text.size() - previous.size()), &at);
    } else {
      // Otherwise the field is emptied and filled again. For "3000" after "30000" it is empty for
      // a moment; for the first step the inserted text is empty too, so the field stays blank.
      gtk_editable_delete_text(field, 0, -1);
      gint at = 0;
      gtk_editable_insert_text(field, text.c_str(), static_cast<gint>(text.size()), &at);
    }
    previous = text;
    EXPECT_EQ(spin->Value(), step.value) << "after typing \"" << text << "\"";
    EXPECT_EQ(spin->ValueEmpty(), text.empty()) << "after typing \"" << text << "\"";
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(spin->Widget())), step.text)
        << "the typed text stays as typed";
  }
  // A lower bound, not an exact count. The value itself changes six times, to 16, 30, 300, 3000,
  // 4096 and 3000.
  EXPECT_GE(changes, 5);
  // Leaving the field gives it the value as the program judged it.
  gtk_spin_button_update(GTK_SPIN_BUTTON(spin->Widget()));
  EXPECT_EQ(spin->Value(), 3000);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(spin->Widget())), "3000");
}

// A control that paints itself shows its hint in the program's own hint
// window only; GTK's tooltip is for the native controls. Two at once over
// one control was the fault.
TEST_F(WidgetGui, SelfPaintingControlsLeaveTheirHintToTheProgramsHintWindow) {
  auto* button = Create<TButton>(form.get());
  button->SetParent(form.get());
  button->SetBounds(230, 30, 80, 30);
  button->SetCaption("Add");
  // Both controls get the same hint and the same ShowHint, so the difference checked below can
  // only come from the kind of control.
  for (TControl* c : std::initializer_list<TControl*>{button, recorder}) {
    c->SetHint("a hint");
    c->SetShowHint(true);
  }
  ShowAndWait();
  EXPECT_FALSE(gtk_widget_get_has_tooltip(recorder->Widget()));
  EXPECT_TRUE(gtk_widget_get_has_tooltip(button->Widget()));
  button->SetShowHint(false);
  EXPECT_FALSE(gtk_widget_get_has_tooltip(button->Widget()));
}

// A dialog taller than the work area (a high scale on a small screen) opens
// inside it, and its client area scrolls down to the buttons at its bottom.
TEST_F(WidgetGui, DialogTallerThanTheWorkAreaOpensInsideItAndScrolls) {
  auto tall = MakeForm<TForm>();
  tall->SetBorderStyle(bsDialog);
  tall->SetPosition(poScreenCenter);
  const TRect work = Screen->PrimaryMonitor().WorkareaRect;
  // The sizes below are built from the work area, so an empty one would make the test meaningless.
  ASSERT_FALSE(work.IsEmpty());
  tall->SetClientWidth(300);
  // Always 600 pixels too tall, whatever the screen: with a work area 800 high the client area is
  // 1400 and the OK button stands at 1350, far below the visible part.
  tall->SetClientHeight(work.Height() + 600);
  auto* ok = Create<TButton>(tall.get());
  ok->SetParent(tall.get());
  ok->SetCaption("OK");
  ok->SetBounds(100, work.Height() + 550, 88, 34);
  tall->Show();
  GtkWidget* window = tall->WindowWidget();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(window) != 0; }));
  Application->ProcessMessages();
  GtkWidget* scroller = tall->ClientScroller();
  ASSERT_NE(scroller, nullptr);
  EXPECT_LE(gtk_widget_get_allocated_height(window), work.Height());
  gint x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  EXPECT_GE(y, work.Top);
  EXPECT_GE(x, work.Left);
  // The adjustment's upper value is the height of the whole scrolled content, not of the visible
  // part, so it must reach the full client height.
  GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  EXPECT_GE(gtk_adjustment_get_upper(v), work.Height() + 600)
      << "the whole client area, the OK button at its bottom too, can be scrolled to";
  // A window that fits keeps its plain client area.
  auto small = MakeForm<TForm>();
  small->SetBorderStyle(bsDialog);
  small->SetClientWidth(300);
  small->SetClientHeight(200);
  small->Show();
  EXPECT_EQ(small->ClientScroller(), nullptr);
}

}  // namespace

namespace {

TEST_F(WidgetGui, NativeWidgetsSitAtTheirBounds) {
  auto* check = Create<TCheckBox>(form.get());
  check->SetParent(form.get());
  check->SetBounds(171, 10, 140, 20);
  check->SetCaption("Check");
  auto* group = Create<TGroupBox>(form.get());
  group->SetParent(form.get());
  group->SetBounds(10, 100, 300, 80);
  auto* r2 = Create<TRadioButton>(form.get());
  r2->SetParent(group);
  r2->SetBounds(140, 4, 120, 22);
  r2->SetCaption("Two");
  ShowAndWait();
  GtkAllocation a;
  gtk_widget_get_allocation(check->Widget(), &a);
  EXPECT_EQ(a.x, check->Left());
  EXPECT_EQ(a.y, check->Top());
  gtk_widget_get_allocation(r2->Widget(), &a);
  TRect cb = group->ClientRect();
  // GTK's position includes the box's left border, while Left counts from the client area. Half
  // the width lost to the frame is that border: a client area 296 wide in the 300-pixel box would
  // give 140 + 2 = 142.
  EXPECT_EQ(a.x, 140 + (group->Width() - cb.Width()) / 2);
  EXPECT_EQ(a.width, r2->Width());
  EXPECT_EQ(a.height, r2->Height());
}

}  // namespace

namespace {

TEST_F(WidgetGui, APaintedControlWithScrollBarsPaintsOnlyItsOwnArea) {
  // Leaves part of the form free on every side: the control covers x from 100 to 250 and y from
  // 120 to 200 of the 320 x 240 form.
  recorder->SetBounds(100, 120, 150, 80);
  recorder->SetColor(clRed);
  ShowAndWait();
  TScrollInfo info;
  info.fMask = SIF_RANGE | SIF_PAGE;
  info.nMax = 99;
  info.nPage = 10;
  SetScrollInfo(recorder->Handle(), SB_VERT, info, true);
  SetScrollInfo(recorder->Handle(), SB_HORZ, info, true);
  gtk_widget_queue_draw(form->WindowWidget());
  // Queuing a draw only schedules it, so the count taken here is still the one before the new
  // paint, and the wait below sees the paint that includes both bars.
  size_t paints = recorder->Of(WM_PAINT).size();
  ASSERT_TRUE(RunUntil([&] { return recorder->Of(WM_PAINT).size() > paints; }));
  Application->ProcessMessages();
  gdk_display_sync(gdk_display_get_default());
  // Read from the form's window, not the control's, so that red spilt outside the control would
  // show. The points below are form coordinates.
  const base::GObjectPtr<GdkPixbuf> pixelsOwner(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(form->WindowWidget()), 0, 0, 320, 240));
  GdkPixbuf* pixels = pixelsOwner.get();
  ASSERT_NE(pixels, nullptr);
  auto at = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(pixels) + y * gdk_pixbuf_get_rowstride(pixels) +
                      x * gdk_pixbuf_get_n_channels(pixels);
    return (p[0] << 16) | (p[1] << 8) | p[2];
  };
  EXPECT_EQ(at(120, 140), 0xFF0000);  // inside
  EXPECT_NE(at(120, 100), 0xFF0000);  // above
  EXPECT_NE(at(60, 140), 0xFF0000);   // to the left
  EXPECT_NE(at(300, 230), 0xFF0000);  // below and to the right
}

}  // namespace

namespace {

// Forms as the window manager sees them, and what closing and the screen do
// to them.
TEST_F(WidgetGui, AFormIsATitledWindowTheUserCanResize) {
  ShowAndWait();
  GtkWindow* window = GTK_WINDOW(form->WindowWidget());
  EXPECT_TRUE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_resizable(window));
  EXPECT_STREQ(gtk_window_get_title(window), "widgets test");
  // Smaller than it was made, as a user drags it.
  gtk_window_resize(window, 200, 150);
  // GTK does not shrink a window below what its content asks for. The recorder reaches to 220 x
  // 180, beyond the new size, so this also shows that the controls' places do not hold the window
  // open.
  ASSERT_TRUE(RunUntil([&] { return form->Width() == 200 && form->Height() == 150; }));
  // A dialog keeps its size.
  auto dialog = MakeForm<TForm>();
  dialog->SetBorderStyle(bsDialog);
  // Creates the window without showing it, which is enough to read its properties.
  dialog->HandleNeeded();
  EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(dialog->WindowWidget())));
}

TEST_F(WidgetGui, ClosingTheMainFormHidesItWhenItsHandlerSaysSoAndEndsTheProgramOtherwise) {
  ShowAndWait();
  Application->SetMainForm(form.get());
  // Captured by reference, so the same handler hides the form on the first close and lets the
  // program end on the second.
  TCloseAction answer = caHide;
  form->OnClose = [&](TObject*, TCloseAction& action) {
    EXPECT_EQ(action, caFree) << "the main form's default: the program ends";
    action = answer;
  };
  form->Close();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(gtk_widget_get_visible(form->WindowWidget()));
  EXPECT_FALSE(Application->Terminated());
  form->Show();
  answer = caFree;
  form->Close();
  EXPECT_TRUE(Application->Terminated());
  // Application outlives this test's form and must not keep a pointer to it.
  Application->SetMainForm(nullptr);
}

TEST_F(WidgetGui, AChangeOfTheScreensMonitorsReachesEveryForm) {
  // Counts the calls of the virtual method that forms get when the monitors change. The inherited
  // constructors let MakeForm build it like a plain TForm.
  struct TCountingForm : TForm {
    using TForm::TForm;
    void DisplayChanged() override { ++Changes; }
    int Changes = 0;
  };
  auto counting = MakeForm<TCountingForm>();
  counting->HandleNeeded();
  // The signals are emitted on the screen object by hand, so no monitor has to change; each must
  // bring one call, two in all.
  g_signal_emit_by_name(gtk_widget_get_screen(counting->WindowWidget()), "monitors-changed");
  g_signal_emit_by_name(gtk_widget_get_screen(counting->WindowWidget()), "size-changed");
  EXPECT_EQ(counting->Changes, 2);
}

// The theme's selection colour is what selected rows of lists are painted
// in: it must stand out from the list's own colour.
TEST_F(WidgetGui, TheHighlightColourStandsOutFromTheWindowColour) {
  // Compared as resolved RGB values: the names stand for different system colours in any theme, so
  // comparing them unresolved would prove nothing.
  EXPECT_NE(ColorToRGB(clHighlight), ColorToRGB(clWindow));
  EXPECT_NE(ColorToRGB(clHighlightText), ColorToRGB(clHighlight));
}

TEST_F(WidgetGui, TabLeavesAMemoAndEscapeReachesTheCancelButton) {
  auto* memo = Create<TMemo>(form.get());
  memo->SetParent(form.get());
  memo->SetBounds(10, 10, 200, 60);
  memo->SetWantReturns(true);
  auto* cancel = Create<TButton>(form.get());
  cancel->SetParent(form.get());
  cancel->SetBounds(10, 100, 80, 28);
  cancel->SetCaption("Cancel");
  cancel->SetCancel(true);
  int cancels = 0;
  cancel->OnClick = [&](TObject*) { ++cancels; };
  ShowAndWait();
  memo->SetFocus();
  Application->ProcessMessages();
  // The memo's own widget is a container around the text view. The focus and the keys belong to
  // the text view, so the test works on the child.
  GtkWidget* text = gtk_bin_get_child(GTK_BIN(memo->Widget()));
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_has_focus(text); }));
  auto press = [&](guint key) {
    gdk_test_simulate_key(gtk_widget_get_window(text), -1, -1, key, static_cast<GdkModifierType>(0),
                          GDK_KEY_PRESS);
    gdk_test_simulate_key(gtk_widget_get_window(text), -1, -1, key, static_cast<GdkModifierType>(0),
                          GDK_KEY_RELEASE);
  };
  press(GDK_KEY_Escape);
  // Escape is tried first, while the memo still has the focus; the Tab after it takes the focus
  // away.
  ASSERT_TRUE(RunUntil([&] { return cancels == 1; }));
  press(GDK_KEY_Tab);
  ASSERT_TRUE(RunUntil([&] { return !gtk_widget_has_focus(text); }));
  EXPECT_EQ(memo->Lines().Text().find('\t'), std::string::npos) << "no tab typed";
  // A memo that wants tabs keeps Tab.
  memo->SetWantTabs(true);
  EXPECT_TRUE(gtk_text_view_get_accepts_tab(GTK_TEXT_VIEW(text)));
}

TEST_F(WidgetGui, TheBrowseButtonOfAFileNameFieldFitsItsWidth) {
  auto* field = Create<TFileNameEdit>(form.get());
  field->SetParent(form.get());
  field->SetBounds(10, 10, 250, 28);
  ShowAndWait();
  TSpeedButton* button = nullptr;
  for (int32_t i = 0; i < field->ControlCount(); ++i)
    if (auto* b = dynamic_cast<TSpeedButton*>(field->Controls(i))) button = b;
  ASSERT_NE(button, nullptr);
  gint minimum = 0;
  // GTK does not give a widget less than its minimum width, so a minimum above the button's
  // planned width would push it past its place.
  gtk_widget_get_preferred_width(button->Widget(), &minimum, nullptr);
  EXPECT_LE(minimum, button->Width()) << "wider than its place: its right edge is cut";
  GtkAllocation a;
  gtk_widget_get_allocation(button->Widget(), &a);
  EXPECT_EQ(a.width, button->Width());
}

TEST_F(WidgetGui, ToolButtonsAreAsWideAsTheirCaptionsAndShowTheirImages) {
  auto* images = Create<TImageList>(form.get());
  // The picture's content does not matter, only that the list holds an image at index 0 for the
  // action to name.
  CairoSurfacePtr square(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32));
  images->AddPng(SavePngSurface(square.get()));
  auto* bar = Create<TToolBar>(form.get());
  bar->SetParent(form.get());
  bar->SetShowCaptions(true);
  bar->SetImages(images);
  bar->SetImagesWidth(32);
  bar->SetButtonWidth(40);
  auto* action = Create<TAction>(form.get());
  action->SetCaption("A caption much wider than forty pixels");
  action->SetImageIndex(0);
  TToolButton* wide = bar->AddButton(action);
  ShowAndWait();
  gint natural = 0;
  // The natural width is what the image and the caption ask for without being cut. The button must
  // reach it and so grow past the 40 pixels set for the bar.
  gtk_widget_get_preferred_width(wide->Widget(), nullptr, &natural);
  EXPECT_GE(wide->Width(), natural);
  EXPECT_GT(wide->Width(), 40);
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(wide->Widget()));
  // The button's box holds the image first. The returned list is the caller's to free, but the
  // widgets in it still belong to the box.
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  ASSERT_NE(children, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(children->data))) << "the image";
  g_list_free(children);
}

}  // namespace
