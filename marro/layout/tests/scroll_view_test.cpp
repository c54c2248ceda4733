// Scroll views and the size pass: clamped offsets, the overlay thumbs, the
// document size, and which boxes get a scroll view.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/layout/render_boxes.h"
#include "marro/layout/scroll_view.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

TMarroPosition Rect(float X, float Y, float Width, float Height) {
  TMarroPosition R;
  R.Init(X, Y, Width, Height);
  return R;
}

TEST(ScrollViewTest, OffsetsStayWithinTheContent) {
  TMarroScrollView Fits(Rect(0, 0, 100, 200), {100, 150});
  EXPECT_EQ(Fits.GetMaxScrollX(), 0);
  EXPECT_EQ(Fits.GetMaxScrollY(), 0);
  EXPECT_FALSE(Fits.CanScrollY(40));

  TMarroScrollView View(Rect(0, 0, 100, 200), {100, 1000});
  EXPECT_TRUE(View.CanScrollY(40));
  EXPECT_EQ(View.ScrollByY(20), 20);
  EXPECT_EQ(View.ScrollByY(-50), -20);
  EXPECT_EQ(View.GetScrollY(), 0);
  EXPECT_EQ(View.ScrollByY(5000), 800);
  // Content shrinking below the offset on a new layout.
  View.Update(Rect(0, 0, 100, 200), {100, 500});
  EXPECT_EQ(View.GetScrollY(), 300);
  TMarroScrollView Empty(Rect(0, 0, 100, 200), {0, 0});
  EXPECT_EQ(Empty.ScrollByX(10), 0);
}

class ScrollViewLayoutTest : public LayoutTest {
 protected:
  // The thumbs drawn for Id over a content box at the origin.
  std::vector<std::string> Thumbs(std::string_view Id) {
    Host.Log.clear();
    const TMarroRenderItem& I = Item(Id);
    I.DrawScrollbars(nullptr, Host, Rect(0, 0, I.Pos.Width, I.Pos.Height));
    return Host.Log;
  }
};

TEST_F(ScrollViewLayoutTest, ThumbLengthAndOffset) {
  struct Case {
    const char* Content;
    float ScrollY;
    std::vector<std::string> Thumbs;
  };
  for (const Case& C : {
           Case{"height:150px", 0, {}},
           Case{"height:1000px", 0, {"DrawSolidColor 92 0 6 40"}},
           Case{"height:1000px", 800, {"DrawSolidColor 92 160 6 40"}},
           Case{"height:100000px", 0, {"DrawSolidColor 92 0 6 24"}},
           Case{"height:10px;width:400px", 0, {"DrawSolidColor 0 192 25 6"}},
       }) {
    Lay(std::string("<div id=s style='overflow:auto;width:100px;height:200px'><div style='") +
        C.Content + "'></div></div>");
    ASSERT_NE(Item("s").ScrollView, nullptr) << C.Content;
    Item("s").ScrollView->ScrollByY(C.ScrollY);
    EXPECT_EQ(Thumbs("s"), C.Thumbs) << C.Content << " at " << C.ScrollY;
  }
}

TEST_F(ScrollViewLayoutTest, OffsetsSurviveANewLayoutClamped) {
  Lay("<div id=s style='overflow:scroll;height:200px'><div id=c style='height:1000px'></div>"
      "</div>");
  Item("s").ScrollView->ScrollByY(700);
  ById("c").GetCssWritable().MutableBox().Height.Init(500, cssUnitsPx);
  Doc->Render(500);
  EXPECT_EQ(Item("s").ScrollView->GetScrollY(), 300);
}

// The size pass also finds the positioned boxes; a scrolling box whose
// content an absolute box lengthens is sized only once that box is laid out,
// or its offset would be clamped to the flow content on every layout.
TEST_F(ScrollViewLayoutTest, AnAbsoluteBoxInsideKeepsTheOffsetItAllows) {
  Lay("<div id=s style='overflow:auto;position:relative;height:200px'>"
      "<div style='height:100px'></div>"
      "<div style='position:absolute;top:900px;height:100px;width:10px'></div></div>");
  ASSERT_NE(Item("s").ScrollView, nullptr);
  EXPECT_EQ(Item("s").ScrollView->GetMaxScrollY(), 800);
  Item("s").ScrollView->ScrollByY(700);
  Doc->Render(500);
  EXPECT_EQ(Item("s").ScrollView->GetScrollY(), 700);
}

TEST_F(ScrollViewLayoutTest, DocumentSizeAndWhichBoxesScroll) {
  Lay("<div id=h style='overflow:hidden;height:50px'><div style='height:900px'></div>"
      "<div id=s style='overflow:auto;height:20px'><div style='height:90px'></div></div></div>"
      "<div id=f style='position:fixed;top:0;left:0;width:800px;height:10px'></div>");
  EXPECT_EQ(Doc->Width, 500);
  EXPECT_EQ(Doc->Height, 50);
  EXPECT_EQ(Item("h").ScrollView, nullptr);
  ASSERT_NE(Item("s").ScrollView, nullptr);
  EXPECT_EQ(Item("s").ScrollView->GetMaxScrollY(), 70);
}

// A scrolling box inside an inline element used to get no scroll view: the
// size pass stopped at the inline box's rectangles.
TEST_F(ScrollViewLayoutTest, AScrollingBoxInsideAnInlineElementGetsItsScrollView) {
  Lay("<p><span id=i>x <span id=s style='display:inline-block;overflow:auto;width:50px;"
      "height:20px'><span style='display:block;height:60px'></span></span></span></p>");
  ASSERT_NE(Item("s").ScrollView, nullptr);
  EXPECT_EQ(Item("s").ScrollView->GetMaxScrollY(), 40);
}

}  // namespace
}  // namespace marro
