// The HTML view control on the headless widget set: defaults, forwarding of
// widget input and visibility changes to the core, and painting.
#include "marro/control/html_view.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/gtk_handles.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace marro {
namespace {

using namespace widgets;

// Runs an HTML view on a form with a clock that stands still. The fixture gives the tests a
// borderless 400 by 300 view, so the scroll distances and pixel positions they expect follow from
// that size. Input goes in through the control's own calls or a window message, and the result is
// read from the core or from the pixels of an image surface. Tests that scroll load the long page
// and paint it before they send any input.
const char* const kLongPage =
    "<body style=\"margin:0\"><div style=\"height:3000px\">top</div></body>";

// Exposes what a form's streaming calls.
class TTestView : public TMarroHtmlView {
 public:
  using TMarroHtmlView::Loaded;
  using TMarroHtmlView::TMarroHtmlView;
};

class HtmlViewControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The source captures the fixture, so TearDown has to remove it before the fixture goes away.
    SetTickCountSource([this] { return now; });
    form = MakeForm<TForm>();
    form->SetBounds(0, 0, 500, 400);
    view = Create<TTestView>(form.get());
    view->SetParent(form.get());
    // A new view starts with bsSingle; without the border the page gets the full 400 by 300, which
    // the page step of 300 relies on.
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 400, 300);
  }
  void TearDown() override {
    // The form goes first, so whatever its controls do while they are destroyed still finds the
    // fixture's clock.
    form.reset();
    SetTickCountSource(nullptr);
  }

  // Paints the control into an RGB surface of its size.
  base::CairoSurfacePtr PaintView() {
    base::CairoSurfacePtr s(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, view->Width(), view->Height()));
    const base::CairoPtr cr(cairo_create(s.get()));
    PaintControlTo(view, cr.get());
    // Cairo may hold back drawing; the flush makes it complete before At reads the bytes directly.
    cairo_surface_flush(s.get());
    return s;
  }

  // Rows are stride bytes apart and a pixel takes 4 bytes. The mask drops the top byte, which
  // RGB24 leaves undefined. X and Y are not checked against the surface.
  static uint32_t At(cairo_surface_t* s, int x, int y) {
    return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                        y * cairo_image_surface_get_stride(s) + 4 * x) &
           0xFFFFFF;
  }

  uint64_t now = 5000;
  std::unique_ptr<TForm> form;
  TTestView* view = nullptr;
};

TEST_F(HtmlViewControlTest, ANewViewHasItsDefaults) {
  // The fixture's own view has its border and bounds changed already, so the defaults are read
  // from a second one.
  auto* fresh = Create<TMarroHtmlView>(form.get());
  EXPECT_EQ(fresh->BorderStyle(), bsSingle);
  EXPECT_TRUE(fresh->TabStop());
  EXPECT_EQ(fresh->Color(), static_cast<TColor>(0xFFFFFF));
  EXPECT_EQ(fresh->Width(), 400);
  EXPECT_EQ(fresh->Height(), 300);
  EXPECT_EQ(fresh->CaretTimer->Interval(), 530u);
  EXPECT_TRUE(fresh->CaretTimer->Enabled());
  EXPECT_EQ(fresh->Core->Control, fresh);
  EXPECT_EQ(fresh->GetDocument(), nullptr);
}

TEST_F(HtmlViewControlTest, LinesFilledAtDesignTimeShowOnceLoaded) {
  view->Core->Lines.SetText("<p>from the form file</p>");  // as streaming fills them
  EXPECT_EQ(view->GetDocument(), nullptr);
  // Filling Lines directly builds no document; Loaded does that once streaming is over.
  view->Loaded();
  EXPECT_NE(view->GetDocument(), nullptr);
}

TEST_F(HtmlViewControlTest, BinaryTextRaisesFromEveryLoadingCall) {
  std::string binary = "ab";
  // This one control character is what makes the text count as binary.
  binary += '\x01';
  EXPECT_THROW(view->LoadHtml(binary), EMarroBinaryContent);
  EXPECT_THROW(view->SetLines({binary}), EMarroBinaryContent);
  EXPECT_EQ(view->GetDocument(), nullptr);
}

TEST_F(HtmlViewControlTest, PaintingShowsThePageOnTheControlsColour) {
  // TColor keeps red in its low byte while the surface keeps it in the high one, hence 0xFF0000
  // below.
  view->SetColor(clRed);
  view->LoadHtml(kLongPage);
  auto s = PaintView();
  EXPECT_FLOAT_EQ(view->Core->DocHeight, 3000);
  EXPECT_EQ(At(s.get(), 200, 200), 0xFF0000u);
  int dark = 0;  // the glyphs of "top" in the top-left corner
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) dark += (At(s.get(), x, y) & 0xFF00) < 0x8000 ? 1 : 0;
  EXPECT_GT(dark, 10);
}

TEST_F(HtmlViewControlTest, AWheelTurnAnOnMouseWheelHandlerTakesNeverReachesTheCore) {
  view->LoadHtml(kLongPage);
  PaintView();
  bool take = true;
  // Take is captured by reference, so one handler first claims the turn and later lets it pass.
  view->OnMouseWheel = [&](TObject*, TShiftState, int32_t, TPoint, bool& Handled) {
    Handled = take;
  };
  EXPECT_TRUE(view->DoMouseWheel(TShiftState{}, -120, TPoint{10, 10}));
  EXPECT_EQ(view->Core->ScrollY, 0);
  take = false;
  EXPECT_TRUE(view->DoMouseWheel(TShiftState{}, -120, TPoint{10, 10}));
  EXPECT_EQ(view->Core->ScrollY, 40);
  EXPECT_TRUE(view->DoMouseWheel(TShiftState{ssCtrl}, 120, TPoint{10, 10}));
  EXPECT_DOUBLE_EQ(view->Zoom(), 1.1);
}

TEST_F(HtmlViewControlTest, ScrollKeysAreZeroedOtherKeysGoOn) {
  view->LoadHtml(kLongPage);
  PaintView();
  uint16_t key = VK_NEXT;
  view->KeyDown(key, TShiftState{});
  EXPECT_EQ(key, 0);
  // One page down is the client height, 300; the arrow key below adds 40.
  EXPECT_EQ(view->Core->ScrollY, 300);
  key = 'X';
  view->KeyDown(key, TShiftState{});
  EXPECT_EQ(key, 'X');
  // Through the window's own message as well.
  view->Perform(WM_KEYDOWN, VK_DOWN, 1);
  EXPECT_EQ(view->Core->ScrollY, 340);
}

TEST_F(HtmlViewControlTest, HidingTheFormPausesAnimationsAndShowingResumes) {
  view->LoadHtml("<div id=\"gif\" style=\"width:10px;height:10px\"></div>");
  form->Show();
  TMarroAnimatedImage image;
  image.AddFrame(1, 100);
  image.AddFrame(2, 100);
  TMarroAnimationCursorBase* cursor =
      view->Core->Container->StartAnimation(view->GetDocument()->FindElementById("gif"), &image);
  ASSERT_TRUE(view->Core->AnimationTimer->Enabled());
  form->Hide();
  EXPECT_FALSE(view->Core->AnimationTimer->Enabled());
  EXPECT_NE(cursor->PausedAt, 0u);
  form->Show();
  EXPECT_TRUE(view->Core->AnimationTimer->Enabled());
  EXPECT_EQ(cursor->PausedAt, 0u);
  // The image lives on this test's stack, so the animation is stopped before it goes out of scope.
  view->Core->Container->StopAnimation(cursor);
}

TEST_F(HtmlViewControlTest, CursorKindsMapToWidgetCursors) {
  const TCursor expected[] = {crDefault, crHandPoint, crIBeam, crCross, crSizeAll, crDefault};
  for (uint8_t kind = 0; kind < 6; ++kind) {
    // Kind 5 shows the default cursor, just as kind 0 does.
    view->SetCursorKind(kind);
    EXPECT_EQ(view->Cursor(), expected[kind]) << int(kind);
  }
}

}  // namespace
}  // namespace marro
