// Form controls under the view's own mouse and keyboard handling: a click
// toggles a check box and repaints it, a press and drag move a slider and
// the arrow keys go to the focused slider instead of scrolling the page.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "marro/control/html_view_core.h"
#include "marro/dom/document.h"
#include "marro/dom/el_input.h"
#include "marro/dom/el_range.h"
#include "marro/layout/render_item.h"
#include "marro/testing/recording_canvas.h"

namespace marro {
namespace {

using widgets::TShiftState;

constexpr uint16_t kVkRight = 39;
constexpr uint16_t kVkDown = 40;

class HtmlViewFormTest : public ::testing::Test {
 protected:
  HtmlViewFormTest() {
    core.OnGetTickCount = [] { return uint64_t{1000}; };
    core.OnGetClientWidth = [] { return 400.0f; };
    core.OnGetClientHeight = [] { return 300.0f; };
    core.OnInvalidate = [this] { ++invalidations; };
    core.LoadHtml(
        "<body style='margin:0'><div style='height:2000px'>"
        "<input id=c type=checkbox style='display:block'>"
        "<input id=r type=range style='display:block'></div></body>",
        "");
    Paint();
  }
  void Paint() {
    TMarroPosition clip;
    clip.Init(0, 0, 400, 300);
    core.Paint(nullptr, clip);
  }
  template <typename T>
  T& Get(const char* Id) {
    return dynamic_cast<T&>(*core.Document->FindElementById(Id));
  }
  // The middle of the element's box, in view pixels (the page is not
  // scrolled and not zoomed).
  void Middle(const char* Id, int32_t& X, int32_t& Y) {
    TMarroPosition P;
    core.Document->FindElementById(Id)->GetRenderItem()->GetPlacement(P);
    X = static_cast<int32_t>(P.X + P.Width / 2);
    Y = static_cast<int32_t>(P.Y + P.Height / 2);
  }

  TMarroRecordingCanvas canvas;
  TMarroHtmlViewCore core{&canvas};
  int invalidations = 0;
};

TEST_F(HtmlViewFormTest, AClickTogglesTheCheckBoxAndRepaintsIt) {
  int32_t x, y;
  Middle("c", x, y);
  invalidations = 0;
  core.MouseDown(true, false, x, y);
  core.MouseUp(true, x, y);
  EXPECT_TRUE(Get<TMarroElCheckbox>("c").Checked);
  EXPECT_GT(invalidations, 0);
  canvas.ClearLog();
  Paint();
  EXPECT_EQ(canvas.CountOf("DrawPolyline"), 1);  // the tick
}

TEST_F(HtmlViewFormTest, PressDragAndArrowKeysMoveTheSlider) {
  TMarroPosition P;
  core.Document->FindElementById("r")->GetRenderItem()->GetPlacement(P);
  const int32_t y = static_cast<int32_t>(P.Y + 8);
  core.MouseDown(true, false, static_cast<int32_t>(P.X + 44), y);
  auto& Slider = Get<TMarroElRange>("r");
  EXPECT_FLOAT_EQ(Slider.RangeValue, 25);
  core.MouseMove(static_cast<int32_t>(P.X + 116), y);
  EXPECT_FLOAT_EQ(Slider.RangeValue, 75);
  core.MouseUp(true, static_cast<int32_t>(P.X + 116), y);
  EXPECT_TRUE(core.KeyDown(kVkRight, TShiftState{}, false));
  EXPECT_TRUE(core.KeyDown(kVkDown, TShiftState{}, false));
  EXPECT_FLOAT_EQ(Slider.RangeValue, 75);
  EXPECT_EQ(core.ScrollY, 0);  // the keys went to the slider
}

}  // namespace
}  // namespace marro
