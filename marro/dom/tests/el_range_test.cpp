// The range slider: its numbers (step snapping ties to even), the keys, the
// pointer, focus and the recorded drawing.
#include "marro/dom/el_range.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/tests/form_control_fixture.h"

namespace marro {
namespace {

constexpr uint16_t kPageUp = 33;
constexpr uint16_t kPageDown = 34;
constexpr uint16_t kEnd = 35;
constexpr uint16_t kHome = 36;
constexpr uint16_t kLeft = 37;
constexpr uint16_t kUp = 38;
constexpr uint16_t kRight = 39;
constexpr uint16_t kDown = 40;

class RangeTest : public FormControlTest {
 protected:
  TMarroElRange& Slider() { return Get<TMarroElRange>("r"); }
  void LoadSlider(const std::string& Attributes) {
    Load("<input id=r type=range " + Attributes + ">", "input { display: block }");
  }
  // A press at LocalX from the box's left edge, mid height.
  void PressAt(float LocalX) {
    const TMarroPosition B = Box("r");
    std::vector<TMarroPosition> Changed;
    Doc->OnLButtonDown(B.X + LocalX, B.Y + 8, B.X + LocalX, B.Y + 8, Changed);
  }
};

TEST_F(RangeTest, AttributesAndStepSnapping) {
  struct Case {
    const char* Attributes;
    float Value;
  };
  const Case Cases[] = {
      {"", 50},
      {"min=0 max=10 step=3 value=10", 9},   // 10 / 3 rounds to 3
      {"min=0 max=10 step=3 value=4.5", 6},  // 1.5 rounds to 2
      {"min=0 max=10 step=3 value=7.5", 6},  // 2.5 rounds to 2: ties to even
      {"min=0 max=10 step=3", 6},            // the middle, 5, snapped
      {"min=1 max=10 step=2 value=4", 5},    // the grid starts at min
      {"min=0 max=1 step=any value=0.123", 0.123f},
      {"min=0 max=100 step=0 value=33.4", 33},  // a step of 0 counts as 1
      {"min=0 max=100 step=-5 value=33.6", 34},
      {"min=50 max=10", 50},  // max raised to min
      {"value=500", 100},
      {"value=-5", 50},  // a sign reads as absent
  };
  for (const Case& C : Cases) {
    LoadSlider(C.Attributes);
    EXPECT_FLOAT_EQ(Slider().RangeValue, C.Value) << C.Attributes;
  }
}

TEST_F(RangeTest, Keys) {
  struct Case {
    const char* Attributes;
    std::vector<uint16_t> Keys;
    float Value;
  };
  const Case Cases[] = {
      {"", {kRight}, 51},
      {"", {kUp, kUp}, 52},
      {"", {kLeft}, 49},
      {"", {kDown}, 49},
      {"", {kPageUp}, 60},
      {"", {kPageDown}, 40},
      {"", {kEnd}, 100},
      {"", {kHome}, 0},
      {"", {kEnd, kRight}, 100},
      {"min=0 max=1 step=any value=0.5", {kRight}, 0.51f},
      {"min=0 max=1 step=any value=0.5", {kPageUp}, 0.6f},
      {"min=0 max=10 step=3 value=3", {kPageUp}, 3},  // 4 snaps back to 3
  };
  for (const Case& C : Cases) {
    LoadSlider(C.Attributes);
    for (uint16_t Key : C.Keys) EXPECT_TRUE(Slider().OnKeyDown(Key, 0)) << C.Attributes;
    EXPECT_FLOAT_EQ(Slider().RangeValue, C.Value) << C.Attributes;
  }
  LoadSlider("");
  EXPECT_FALSE(Slider().OnKeyDown(65, 0));  // not a slider key
  EXPECT_FLOAT_EQ(Slider().RangeValue, 50);
}

TEST_F(RangeTest, PressSetsTheValueAndTakesTheFocusDragFollows) {
  struct Case {
    float LocalX;
    float Value;
  };
  // A 160 x 16 slider: the thumb centre runs from 8 to 152.
  const Case Cases[] = {{8, 0}, {152, 100}, {80, 50}, {2, 0}, {159, 100}, {44, 25}};
  for (const Case& C : Cases) {
    LoadSlider("");
    PressAt(C.LocalX);
    EXPECT_FLOAT_EQ(Slider().RangeValue, C.Value) << C.LocalX;
    EXPECT_EQ(Doc->GetFocusedElement(), &Slider());
  }
  // Moves while the button is held go to the focused slider.
  const TMarroPosition B = Box("r");
  EXPECT_TRUE(Doc->FocusedMouseMove(B.X + 116, B.Y));
  EXPECT_FLOAT_EQ(Slider().RangeValue, 75);
  // The keys reach it through the document.
  EXPECT_TRUE(Doc->OnKeyDown(kRight, 0));
  EXPECT_FLOAT_EQ(Slider().RangeValue, 76);
}

TEST_F(RangeTest, DisabledSliderIgnoresKeysAndPointerAndCannotTakeTheFocus) {
  LoadSlider("disabled value=30");
  EXPECT_FALSE(Slider().IsFocusable());
  EXPECT_FALSE(Slider().OnKeyDown(kRight, 0));
  PressAt(150);
  EXPECT_EQ(Doc->GetFocusedElement(), nullptr);
  EXPECT_FALSE(Slider().OnMouseMove(150, 8));
  EXPECT_FLOAT_EQ(Slider().RangeValue, 30);
}

TEST_F(RangeTest, TheValueSurvivesARestyle) {
  LoadSlider("value=10");
  Slider().OnKeyDown(kEnd, 0);
  Doc->Restyle();
  EXPECT_FLOAT_EQ(Slider().RangeValue, 100);
}

TEST_F(RangeTest, Drawing) {
  struct Case {
    const char* Attributes;
    std::vector<std::string> Calls;
  };
  // R = 8, CY = 8, T = 4 (the track 6 to 10), X0 = 8, L = 144.
  const Case Cases[] = {
      {"value=25",
       {"FillRoundRect 0 6 160 4 2 2 2 2 2 2 2 2 #C8C8C8FF",
        "FillRoundRect 0 6 44 4 2 2 2 2 2 2 2 2 #0070C9FF", "FillEllipse 36 0 16 16 #969696FF",
        "FillEllipse 37 1 14 14 #FFFFFFFF"}},
      {"disabled value=0",
       {"FillRoundRect 0 6 160 4 2 2 2 2 2 2 2 2 #DCDCDCFF",
        "FillRoundRect 0 6 8 4 2 2 2 2 2 2 2 2 #BEBEBEFF", "FillEllipse 0 0 16 16 #BEBEBEFF",
        "FillEllipse 1 1 14 14 #EBEBEBFF"}},
  };
  for (const Case& C : Cases) {
    LoadSlider(C.Attributes);
    EXPECT_EQ(Paint({"FillRoundRect", "FillEllipse"}), C.Calls) << C.Attributes;
  }
  // A taller box: a thicker track (a quarter of the height) and thumb.
  Load("<input id=r type=range value=100 style='display:block;width:100px;height:40px'>");
  const std::vector<std::string> Log = Paint({"FillRoundRect", "FillEllipse"});
  ASSERT_EQ(Log.size(), 4u);
  EXPECT_EQ(Log[0], "FillRoundRect 0 15 100 10 5 5 5 5 5 5 5 5 #C8C8C8FF");
  EXPECT_EQ(Log[2], "FillEllipse 60 0 40 40 #969696FF");
}

}  // namespace
}  // namespace marro
