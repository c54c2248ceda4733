// The application's hint machinery: a resting mouse asks the control for its
// hint and shows the answer; leaving the hint's area, the control, or the
// control going away hides it.
#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "widgets/application_hints.h"
#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/graphics.h"
#include "widgets/gtk_ptr.h"
#include "widgets/hint_window.h"
#include "widgets/lmessages.h"

namespace {

using namespace widgets;

// A hint window of a fixed size: the machinery is under test, not the
// measuring of text.
class TFixedHintWindow : public THintWindow {
 public:
  TRect CalcHintRect(int32_t, const std::string&, const void*) override {
    return Rect(0, 0, 120, 18);
  }
};

// Answers the hint request with a fixed text valid in its left half, or
// declines it.
class THintingControl : public TCustomControl {
  VOL_MESSAGE_MAP(THintingControl, TCustomControl)

 public:
  using TCustomControl::TCustomControl;
  int Requests = 0;
  bool Decline = false;
  TPoint AskedAt;

 protected:
  void CMHintShow(TLMessage& M) {
    ++Requests;
    auto* info = reinterpret_cast<THintInfo*>(M.LParam);
    AskedAt = info->CursorPos;
    info->HintStr = "Half a control";
    info->CursorRect = Rect(0, 0, 50, 100);
    info->HintPos = TPoint{300, 400};
    info->UseHintWindowClass = true;
    info->HintWindowClass = [] { return std::make_unique<TFixedHintWindow>(); };
    M.Result = Decline ? 1 : 0;
  }
};

const TMessageMap& THintingControl::ClassMessageMap() {
  static const TMessageMap map(&TCustomControl::ClassMessageMap(),
                               {MessageEntry(CM_HINTSHOW, &THintingControl::CMHintShow)});
  return map;
}

class ApplicationHintsTest : public ::testing::Test {
 protected:
  ApplicationHintsTest() : form(nullptr) {
    form.SetBounds(0, 0, 300, 300);
    control = std::make_unique<THintingControl>(nullptr);
    control->SetParent(&form);
    control->SetBounds(0, 0, 100, 100);
    control->SetShowHint(true);
  }
  ~ApplicationHintsTest() override { hints.HideHint(); }

  TForm form;
  std::unique_ptr<THintingControl> control;
  TApplicationHints hints;
};

TEST_F(ApplicationHintsTest, ARestingMouseShowsTheControlsAnswerWhereItSays) {
  hints.MouseMoved(control.get(), TPoint{10, 20});
  EXPECT_EQ(control->Requests, 0) << "nothing is asked before the mouse rests";
  ASSERT_TRUE(hints.HintTimerExpired());
  EXPECT_EQ(control->Requests, 1);
  EXPECT_EQ(control->AskedAt, (TPoint{10, 20}));
  ASSERT_NE(hints.HintWindow(), nullptr);
  EXPECT_TRUE(hints.HintWindow()->Visible());
  EXPECT_EQ(hints.HintWindow()->HintText(), "Half a control");
  EXPECT_EQ(hints.HintWindow()->BoundsRect().Left, 300);
  EXPECT_EQ(hints.HintWindow()->BoundsRect().Top, 400);
  EXPECT_EQ(hints.HintWindow()->BoundsRect().Width(), 120);
}

TEST_F(ApplicationHintsTest, ADeclinedRequestOrAControlWithoutShowHintShowsNothing) {
  control->Decline = true;
  hints.MouseMoved(control.get(), TPoint{10, 20});
  EXPECT_FALSE(hints.HintTimerExpired());
  EXPECT_EQ(hints.HintWindow(), nullptr);

  control->Decline = false;
  control->SetShowHint(false);
  hints.MouseMoved(control.get(), TPoint{10, 20});
  EXPECT_FALSE(hints.HintTimerExpired());
  EXPECT_EQ(control->Requests, 1) << "a control without ShowHint is not asked";
}

TEST_F(ApplicationHintsTest, TheHintGoesWhenTheMouseLeavesItsAreaOrTheControl) {
  hints.MouseMoved(control.get(), TPoint{10, 20});
  ASSERT_TRUE(hints.HintTimerExpired());
  hints.MouseMoved(control.get(), TPoint{40, 80});
  EXPECT_NE(hints.HintWindow(), nullptr) << "still inside the hint's area";
  hints.MouseMoved(control.get(), TPoint{60, 80});
  EXPECT_EQ(hints.HintWindow(), nullptr) << "outside the hint's area";

  ASSERT_TRUE(hints.HintTimerExpired());
  hints.MouseLeft(control.get());
  EXPECT_EQ(hints.HintWindow(), nullptr);
  EXPECT_FALSE(hints.HintTimerExpired()) << "no control under the mouse any more";
}

TEST_F(ApplicationHintsTest, AControlThatGoesAwayTakesItsHintWithIt) {
  hints.MouseMoved(control.get(), TPoint{10, 20});
  ASSERT_TRUE(hints.HintTimerExpired());
  hints.ControlDestroying(control.get());
  EXPECT_EQ(hints.HintWindow(), nullptr);
  EXPECT_EQ(hints.HintControl(), nullptr);
  EXPECT_FALSE(hints.HintTimerExpired());
}

}  // namespace

namespace {

// The hint's text is drawn on the hint's background, glyph by glyph: between
// the letters of a row through the text the background shows.
TEST(HintWindowPaint, TextStandsOnTheHintBackground) {
  widgets::Application->Initialize(widgets::wskHeadless);
  constexpr int kWidth = 200, kHeight = 20;
  widgets::CairoSurfacePtr surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
  widgets::CairoPtr cr(cairo_create(surface.get()));
  widgets::THintWindow hint;
  hint.ActivateHint(widgets::Rect(0, 0, kWidth, kHeight), "Click to switch");
  widgets::TCanvas canvas;
  canvas.SetHandle(cr.get());
  hint.PaintHint(canvas, widgets::Rect(0, 0, kWidth, kHeight));
  canvas.SetHandle(nullptr);
  cairo_surface_flush(surface.get());
  const widgets::TColor back = widgets::ColorToRGB(widgets::clInfoBk);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  int background = 0, ink = 0;
  for (int y = 6; y <= 12; ++y) {
    for (int x = 6; x < 80; ++x) {
      const uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      const widgets::TColor c = widgets::RGBToColor((px >> 16) & 0xFF, (px >> 8) & 0xFF, px & 0xFF);
      (c == back ? background : ink) += 1;
    }
  }
  EXPECT_GT(ink, 20) << "the text is drawn";
  EXPECT_GT(background, 100) << "and the hint's background shows between its glyphs";
}

}  // namespace
