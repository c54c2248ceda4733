// The screen's monitors without a display, and forms scaled between
// resolutions.
#include <gtest/gtest.h>

#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

TEST(Screen, WithoutADisplayOneDefaultMonitorHoldsEveryPoint) {
  ASSERT_EQ(Screen->MonitorCount(), 1);
  TMonitor m = Screen->Monitors(0);
  EXPECT_TRUE(m.Primary);
  EXPECT_FALSE(m.BoundsRect.IsEmpty());
  EXPECT_EQ(Screen->WorkAreaRect(), m.WorkareaRect);
  EXPECT_EQ(Screen->MonitorFromPoint({-500, 99999}).MonitorNum, 0);
  EXPECT_EQ(Screen->MonitorFromWindow(nullptr).MonitorNum, 0);
  EXPECT_THROW(Screen->Monitors(1), EInvalidOperation);
}

TEST(Screen, AutoAdjustLayoutScalesBoundsSpacingAndFonts) {
  auto form = MakeForm<TForm>();
  form->SetBounds(10, 20, 400, 300);
  auto* button = Create<TButton>(form.get());
  button->SetParent(form.get());
  button->SetBounds(20, 40, 75, 25);
  button->BorderSpacing().SetAround(4);
  button->Font().SetSize(10);
  int32_t pixelsBefore = button->Font().Height();
  form->AutoAdjustLayout(96, 144);
  EXPECT_EQ(form->PixelsPerInch(), 144);
  EXPECT_EQ(form->Width(), 600);
  EXPECT_EQ(form->Height(), 450);
  EXPECT_EQ(form->Left(), 10);                               // the form stays where it is
  EXPECT_EQ(button->BoundsRect(), Bounds(30, 60, 112, 38));  // 112.5 and 37.5 round to even
  EXPECT_EQ(button->BorderSpacing().Around(), 6);
  EXPECT_EQ(button->Font().PixelsPerInch(), 144);
  EXPECT_NE(button->Font().Height(), pixelsBefore);
  form->AutoAdjustLayout(144, 0);  // nonsense resolutions change nothing
  EXPECT_EQ(form->Width(), 600);
}

}  // namespace
