// Controls: ownership, colours, painting through WM_PAINT, focus, and the
// standard controls' state without a display.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "widgets/clipbrd.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
using widgettest::TRecorder;

// Stands in for a component that holds a pointer to one it does not own. Removed collects, in
// order of arrival, the components it has been told are going away.
class TNotified : public TComponent {
 public:
  using TComponent::TComponent;
  std::vector<TComponent*> Removed;

 protected:
  // The inherited handler runs first, so the base class has dealt with the removal before it is
  // recorded. Other operations are filtered out, because the test checks the number of entries.
  void Notification(TComponent* c, TOperation op) override {
    TComponent::Notification(c, op);
    if (op == opRemove) Removed.push_back(c);
  }
};

TEST(WidgetComponents, OwnerFreesWhatItOwnsAndFreeNotificationTellsHolders) {
  // Declared before both owners, because the tracked components write to it from their destructors
  // and it has to be destroyed after them.
  std::vector<std::string> gone;
  class TTracked : public TComponent {
   public:
    TTracked(TComponent* o, std::vector<std::string>* log, std::string name)
        : TComponent(o), log_(log), name_(std::move(name)) {}
    ~TTracked() override { log_->push_back(name_); }

   private:
    std::vector<std::string>* log_;
    std::string name_;
  };
  // Lives outside the block below, so it survives the owner and its Removed can still be read
  // afterwards.
  TNotified watcher(nullptr);
  {
    TComponent owner(nullptr);
    auto* a = Create<TTracked>(&owner, &gone, "a");
    Create<TTracked>(&owner, &gone, "b");
    EXPECT_EQ(owner.ComponentCount(), 2);
    // The watcher neither owns a nor shares its owner, so this registration is what brings it the
    // opRemove. b is not registered, which is why one entry is expected and not two.
    watcher.FreeNotification(a);
  }
  EXPECT_EQ(gone, (std::vector<std::string>{"b", "a"}));  // last created first
  EXPECT_EQ(watcher.Removed.size(), 1u);

  TComponent owner(nullptr);
  auto* c = Create<TTracked>(&owner, &gone, "c");
  c->SetName("Third");
  // Names are matched without regard to case: "third" finds "Third".
  EXPECT_EQ(owner.FindComponent("third"), c);
  c->Free();  // an owned component may go early
  // Freeing c also takes it off the owner's list, so the owner's destructor at the end of the test
  // does not free it a second time.
  EXPECT_EQ(owner.ComponentCount(), 0);
}

TEST(WidgetColors, DefaultColourComesFromTheParentChainOrTheSystem) {
  auto form = MakeForm<TForm>();
  auto* panel = Create<TPanel>(form.get());
  panel->SetParent(form.get());
  auto* c = Create<TRecorder>(form.get());
  c->SetParent(panel);
  // Neither c nor the panel has a colour of its own yet, so the lookup climbs from c through the
  // panel to the form and ends at clForm.
  EXPECT_EQ(c->GetColorResolvingParent(), clForm);
  EXPECT_EQ(ColorToRGB(clForm), GetSysColor(COLOR_FORM));
  panel->SetColor(clRed);
  EXPECT_EQ(c->GetColorResolvingParent(), clRed);
  // The children hear about it.
  EXPECT_EQ(c->Of(CM_PARENTCOLORCHANGED).size(), 1u);
  // clNone counts as having no colour, so the lookup still goes up to the panel's red.
  c->SetColor(clNone);
  EXPECT_EQ(c->GetColorResolvingParent(), clRed);
  c->SetColor(clBlue);
  EXPECT_EQ(c->GetColorResolvingParent(), clBlue);
  // ParentColor takes the parent's colour when it changes.
  c->SetParentColor(true);
  // Color() itself now holds the parent's colour, where the earlier checks only resolved it on
  // request.
  EXPECT_EQ(c->Color(), clRed);
  panel->SetColor(clGreen);
  EXPECT_EQ(c->Color(), clGreen);
  EXPECT_EQ(ColorToRGB(clDefault), 0u);
  // The top byte, 0x05 here, is dropped and the low 24 bits come back unchanged.
  EXPECT_EQ(ColorToRGB(RGBToColor(1, 2, 3) | 0x05000000), RGBToColor(1, 2, 3));
  EXPECT_EQ(GetSysColor(40), 0u);
}

// Reads one pixel straight from the surface's memory. The flush finishes pending drawing first.
// The stride is in bytes, so the row is found on the byte pointer before the cast to 32-bit
// pixels. The mask drops the top byte, which Cairo leaves undefined for RGB24. The caller must
// keep x and y inside the surface.
uint32_t PixelAt(cairo_surface_t* s, int x, int y) {
  cairo_surface_flush(s);
  auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                          y * cairo_image_surface_get_stride(s));
  return row[x] & 0xFFFFFF;
}

TEST(WidgetPainting, EraseThenPaintWithTheDeviceContextAndTheUpdateRectangle) {
  auto form = MakeForm<TForm>();
  auto* c = Create<TRecorder>(form.get());
  c->SetParent(form.get());
  c->SetBounds(0, 0, 40, 30);
  c->SetColor(clBlue);
  // The square covers pixels 10 to 19 each way, so (15, 15) shows the paint and (2, 2) still shows
  // the erase.
  c->OnPaintCanvas = [](TCanvas& canvas) {
    canvas.Brush.Color = clRed;
    canvas.FillRect(Rect(10, 10, 20, 20));
  };
  const base::CairoSurfacePtr surfaceOwner(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 40, 30));
  cairo_surface_t* surface = surfaceOwner.get();
  const base::CairoPtr crOwner(cairo_create(surface));
  cairo_t* cr = crOwner.get();
  // Drops what the setup calls recorded, so the count below covers the paint alone.
  c->Messages.clear();
  PaintControlTo(c, cr);
  ASSERT_EQ(c->Messages.size(), 2u);
  EXPECT_EQ(c->Messages[0].Msg, WM_ERASEBKGND);
  EXPECT_EQ(c->Messages[1].Msg, WM_PAINT);
  EXPECT_EQ(reinterpret_cast<cairo_t*>(c->Messages[1].WParam), cr);
  EXPECT_EQ(PixelAt(surface, 2, 2), 0x0000FFu);    // erased blue (0xRRGGBB in Cairo)
  EXPECT_EQ(PixelAt(surface, 15, 15), 0xFF0000u);  // painted red
  // An update region is pending until the next paint.
  TRect r;
  EXPECT_FALSE(GetUpdateRect(c->Handle(), &r, false));
  // A null rectangle stands for the whole control, hence 0, 0, 40, 30 below.
  InvalidateRect(c->Handle(), nullptr, false);
  EXPECT_TRUE(GetUpdateRect(c->Handle(), &r, false));
  EXPECT_EQ(r, Rect(0, 0, 40, 30));
  // A paint clipped to part of the control reports that part.
  cairo_rectangle(cr, 5, 6, 10, 4);
  cairo_clip(cr);
  TRect painted;
  c->OnMessage = [&](TLMessage& M) {
    if (M.Msg == WM_PAINT) painted = reinterpret_cast<TPaintStruct*>(M.LParam)->rcPaint;
  };
  PaintControlTo(c, cr);
  // cairo_rectangle took a width and height while Rect takes edges: 5 + 10 = 15 and 6 + 4 = 10.
  EXPECT_EQ(painted, Rect(5, 6, 15, 10));
  // The clipped paint covered only part of the control, yet it clears the whole pending region.
  EXPECT_FALSE(GetUpdateRect(c->Handle(), &r, false));
}

TEST(WidgetPainting, OpaqueControlsAnswerEraseWithoutDrawing) {
  class TOpaque : public TRecorder {
   public:
    explicit TOpaque(TComponent* o) : TRecorder(o) { IncludeStyle(csOpaque); }
  };
  TOpaque c(nullptr);
  c.SetBounds(0, 0, 4, 4);
  c.SetColor(clRed);
  const base::CairoSurfacePtr surfaceOwner(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 4));
  cairo_surface_t* surface = surfaceOwner.get();
  const base::CairoPtr crOwner(cairo_create(surface));
  cairo_t* cr = crOwner.get();
  // Green differs from the control's red, so a green pixel after the message proves that the erase
  // drew nothing. The result 1 says that it was answered all the same.
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  EXPECT_EQ(c.Perform(WM_ERASEBKGND, reinterpret_cast<WPARAM>(cr), 0), 1);
  EXPECT_EQ(PixelAt(surface, 1, 1), 0x00FF00u);
}

TEST(WidgetFocus, SetFocusMovesItWithKillAndSetFocusMessages) {
  auto form = MakeForm<TForm>();
  auto* a = Create<TRecorder>(form.get());
  a->SetParent(form.get());
  auto* b = Create<TRecorder>(form.get());
  b->SetParent(form.get());
  EXPECT_THROW(a->SetFocus(), EInvalidOperation);  // the form is hidden
  form->Show();
  int entered = 0, exited = 0;
  a->OnEnter = [&](TObject*) { ++entered; };
  a->OnExit = [&](TObject*) { ++exited; };
  a->SetFocus();
  EXPECT_TRUE(a->Focused());
  EXPECT_EQ(GetFocus(), a->Handle());
  EXPECT_EQ(form->ActiveControl(), a);
  b->SetFocus();
  EXPECT_FALSE(a->Focused());
  // The ASSERT ends the test if the list is empty, before element 0 is read. WParam names the
  // other party: the control gaining focus in WM_KILLFOCUS, the one losing it in WM_SETFOCUS.
  ASSERT_EQ(a->Of(WM_KILLFOCUS).size(), 1u);
  EXPECT_EQ(a->Of(WM_KILLFOCUS)[0].WParam, b->Handle());
  ASSERT_EQ(b->Of(WM_SETFOCUS).size(), 1u);
  EXPECT_EQ(b->Of(WM_SETFOCUS)[0].WParam, a->Handle());
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(exited, 1);
  // Hiding the focused control takes the focus away.
  b->Hide();
  // The focus goes to no window at all; it does not return to a.
  EXPECT_EQ(GetFocus(), HWND{0});
  EXPECT_EQ(b->Of(WM_KILLFOCUS).size(), 1u);
}

TEST(WidgetShowing, ShowingChangesWithTheFormAndTheControlsVisibility) {
  auto form = MakeForm<TForm>();
  auto* panel = Create<TPanel>(form.get());
  panel->SetParent(form.get());
  auto* c = Create<TRecorder>(form.get());
  c->SetParent(panel);
  form->Show();
  EXPECT_EQ(c->Of(CM_SHOWINGCHANGED).size(), 1u);
  panel->Hide();
  EXPECT_EQ(c->Of(CM_SHOWINGCHANGED).size(), 2u);
  EXPECT_FALSE(c->IsVisible());
  panel->Show();
  form->Hide();
  // One message for each change in whether c can really be seen: form shown 1, panel hidden 2,
  // panel shown 3, form hidden 4. c's own visibility was never touched.
  EXPECT_EQ(c->Of(CM_SHOWINGCHANGED).size(), 4u);
}

TEST(WidgetStandardControls, EditTextSelectionAndChange) {
  TEdit e(nullptr);
  int changes = 0;
  e.OnChange = [&](TObject*) { ++changes; };
  // Six bytes but five characters, as the accented letter takes two bytes in UTF-8. This tells
  // character positions from byte positions below.
  e.SetText("h\xc3\xa9llo");
  EXPECT_EQ(changes, 1);
  e.SetText("h\xc3\xa9llo");
  EXPECT_EQ(changes, 1);  // no change, no event
  e.SetSelStart(1);
  e.SetSelLength(3);
  EXPECT_EQ(e.SelText(), "\xc3\xa9ll");  // positions count characters
  e.SetSelText("E");
  EXPECT_EQ(e.Text(), "hEo");
  // The new text replaces the three selected characters and the caret lands after it: 1 + 1 = 2.
  EXPECT_EQ(e.SelStart(), 2);
  EXPECT_EQ(changes, 2);
  e.SelectAll();
  EXPECT_EQ(e.SelLength(), 3);
  // With the selection starting at 0, a length of 99 is cut to the three characters there are.
  e.SetSelLength(99);
  EXPECT_EQ(e.SelLength(), 3);
  // A lower limit also cuts the text already there, from "hEo" to "hE".
  e.SetMaxLength(2);
  EXPECT_EQ(e.Text(), "hE");
  e.SetPasswordChar('*');
  e.SetTextHint("Password");
  EXPECT_EQ(e.PasswordChar(), '*');
  EXPECT_EQ(e.Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, 0);
}

TEST(WidgetStandardControls, MemoLinesAndTextAgree) {
  TMemo m(nullptr);
  m.Lines().Add("one");
  m.Lines().Add("two");
  EXPECT_EQ(m.Text(), "one\ntwo");
  // "\r\n" counts as one break and a lone "\r" as another, giving three lines, not four.
  m.SetText("a\r\nb\rc");
  ASSERT_EQ(m.Lines().Count(), 3);
  EXPECT_EQ(m.Lines()[2], "c");
  EXPECT_NE(m.Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTALLKEYS, 0);  // Enter is a line break
}

TEST(WidgetStandardControls, CheckBoxCyclesAndRadioButtonsExcludeEachOther) {
  TForm form(nullptr);
  auto* box = Create<TCheckBox>(&form);
  box->SetParent(&form);
  std::vector<std::string> events;
  box->OnChange = [&](TObject*) { events.push_back("change"); };
  box->OnClick = [&](TObject*) { events.push_back("click"); };
  box->Toggle();
  EXPECT_TRUE(box->Checked());
  box->SetAllowGrayed(true);
  box->Toggle();
  EXPECT_EQ(box->State(), cbGrayed);
  box->Toggle();
  EXPECT_EQ(box->State(), cbUnchecked);
  // Three toggles with a change and a click each make six events.
  EXPECT_EQ(events.size(), 6u);
  box->SetChecked(false);
  EXPECT_EQ(events.size(), 6u);

  auto* r1 = Create<TRadioButton>(&form);
  auto* r2 = Create<TRadioButton>(&form);
  r1->SetParent(&form);
  r2->SetParent(&form);
  // The two buttons share a parent, and checking one unchecks the other.
  r1->SetChecked(true);
  r2->Toggle();
  EXPECT_TRUE(r2->Checked());
  EXPECT_FALSE(r1->Checked());
  r2->Toggle();  // clicking a checked radio button keeps it checked
  EXPECT_TRUE(r2->Checked());
}

TEST(WidgetStandardControls, ComboBoxItemsIndexAndText) {
  TComboBox c(nullptr);
  int changes = 0, selects = 0;
  c.OnChange = [&](TObject*) { ++changes; };
  c.OnSelect = [&](TObject*) { ++selects; };
  c.Items().Add("512");
  c.Items().Add("1K");
  c.Items().Add("2K");
  c.SetItemIndex(1);
  EXPECT_EQ(c.Text(), "1K");
  EXPECT_EQ(changes + selects, 0);  // set by the program: no events
  // Acts as a pick by the user, so unlike SetItemIndex it fires both events.
  c.SelectItem(2);
  EXPECT_EQ(c.ItemIndex(), 2);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(selects, 1);
  c.SetText("512");
  EXPECT_EQ(c.ItemIndex(), 0);
  c.SetText("typed");  // an editable box keeps any text
  EXPECT_EQ(c.ItemIndex(), -1);
  c.SetStyle(csDropDownList);
  // With three items the valid indexes are 0 to 2; 5 leaves nothing selected.
  c.SetItemIndex(5);
  EXPECT_EQ(c.ItemIndex(), -1);
  c.SetItemIndex(0);
  c.SetText("not an item");
  // In this style the text must be one of the items, so the unknown text is ignored.
  EXPECT_EQ(c.Text(), "512");
  c.Items().Clear();
  EXPECT_EQ(c.ItemIndex(), -1);
}

TEST(WidgetStandardControls, SpinEditKeepsItsValueInRange) {
  TSpinEdit s(nullptr);
  int changes = 0;
  s.OnChange = [&](TObject*) { ++changes; };
  s.SetMinValue(1);  // 0 is out of the range now: the value moves up
  EXPECT_EQ(s.Value(), 1);
  EXPECT_EQ(changes, 1);
  changes = 0;
  s.SetMaxValue(10);
  s.SetValue(20);
  EXPECT_EQ(s.Value(), 10);
  EXPECT_EQ(s.Text(), "10");
  s.SetValue(-4);
  EXPECT_EQ(s.Value(), 1);
  // The moves 1 to 10 and 10 to 1 count; SetMaxValue(10) left the value alone and fired nothing.
  EXPECT_EQ(changes, 2);
  s.SetMaxValue(s.MinValue());  // no range: no limit
  s.SetValue(500);
  EXPECT_EQ(s.Value(), 500);
}

TEST(WidgetStandardControls, AcceleratorMarks) {
  // A literal underscore is doubled because GTK reads a single one as the mnemonic mark.
  EXPECT_EQ(AccelToMnemonic("&Save && exit_now"), "_Save & exit__now");
  EXPECT_EQ(StripAccelChars("&Save && exit"), "Save & exit");
  EXPECT_EQ(StripAccelChars("trailing&"), "trailing");
}

TEST(WidgetClipboard, TextRoundTripsWithoutADisplay) {
  Clipboard().SetAsText("copied \xe2\x9c\x93");
  EXPECT_TRUE(Clipboard().HasText());
  EXPECT_EQ(Clipboard().AsText(), "copied \xe2\x9c\x93");
  Clipboard().Clear();
  EXPECT_FALSE(Clipboard().HasText());
}

TEST(WidgetClock, TickCountSourceCanBeReplaced) {
  uint64_t now = 1000;
  // The source refers to a local variable, so it must be replaced before the test returns.
  SetTickCountSource([&] { return now; });
  EXPECT_EQ(GetTickCount64(), 1000u);
  now = 1500;
  EXPECT_EQ(GetTickCount(), 1500u);
  SetTickCountSource(nullptr);
  uint64_t a = GetTickCount64();
  // Not strictly greater, since both readings may fall in the same millisecond.
  EXPECT_GE(GetTickCount64(), a);
  uint32_t lines = 0;
  EXPECT_TRUE(SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &lines, 0));
  EXPECT_EQ(lines, 3u);
}

}  // namespace
