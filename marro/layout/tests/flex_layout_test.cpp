// Flex layout: building the items, breaking lines, resolving flexible
// lengths, main-axis distribution and cross-axis alignment. Boxes are border
// boxes in document coordinates; the body has no margin, so a container at
// the top left puts its content at 0, 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

class FlexLayoutTest : public LayoutTest {
 protected:
  TMarroRenderFlex& Flex(std::string_view Id) {
    auto* Result = dynamic_cast<TMarroRenderFlex*>(&Item(Id));
    if (!Result) throw std::runtime_error(std::string(Id) + " is no flex box");
    return *Result;
  }
  // The item boxes' elements' ids per line, in placement order.
  std::vector<std::string> LineIds(std::string_view Id) {
    std::vector<std::string> Result;
    for (const auto& Line : Flex(Id).Lines) {
      std::string Ids;
      for (const auto& I : Line->Items) Ids += I->Box->Element->GetAttr("id", "?");
      Result.push_back(Ids);
    }
    return Result;
  }
};

TEST_F(FlexLayoutTest, TextRunsBecomeAnonymousItemsAndWhiteSpaceNone) {
  Lay("<div id=c style='display:flex'>aa <b id=b>bb</b> cc</div>"
      "<div id=e style='display:flex'>  \n  </div>");
  const auto& Children = Item("c").Children;
  ASSERT_EQ(Children.size(), 3u);
  // The text runs sit in blocks of their own under the container's element.
  for (size_t I : {0u, 2u}) {
    EXPECT_EQ(Children[I]->Element->GetParent(), &ById("c"));
    EXPECT_FALSE(Children[I]->Element->IsText());
    EXPECT_EQ(Children[I]->Element->GetCss()->Display, mdBlock);
  }
  EXPECT_EQ(Children[1]->Element, &ById("b"));
  EXPECT_EQ(Box("b").X, 32);  // "aa " is two glyphs of 16 px; the space ends the line
  EXPECT_TRUE(Item("e").Children.empty());
  EXPECT_TRUE(Flex("e").Lines.empty());
}

TEST_F(FlexLayoutTest, LinesFromOrderBreaksAndWrapping) {
  struct Case {
    const char* Container;
    const char* Items;
    std::vector<std::string> Lines;
  } Cases[] = {
      {"display:flex",
       "<i id=A style='order:2'></i><i id=B style='order:1'></i><i id=C style='order:1'></i>",
       {"BCA"}},
      {"display:flex;flex-wrap:nowrap", "<i id=A></i><br id=x><i id=B></i>", {"A", "B"}},
      {"display:flex;flex-wrap:wrap;width:300px;column-gap:10px",
       "<i id=A style='width:150px'></i><i id=B style='width:150px'></i><i id=C "
       "style='width:150px'></i>",
       {"A", "B", "C"}},
      {"display:flex;flex-wrap:wrap;width:300px",
       "<i id=A style='width:150px'></i><i id=B style='width:150px'></i><i id=C "
       "style='width:150px'></i>",
       {"AB", "C"}},
      {"display:flex;flex-direction:column;flex-wrap:wrap",
       "<i id=A style='height:400px'></i><i id=B style='height:400px'></i>",
       {"AB"}},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<div id=c style='") + C.Container + "'>" + C.Items + "</div>");
    EXPECT_EQ(LineIds("c"), C.Lines) << C.Container << " " << C.Items;
  }
}

TEST_F(FlexLayoutTest, FlexibleLengths) {
  struct Case {
    const char* Items;  // two items a and b in a 300 px row
    float A, B;
  } Cases[] = {
      // Factors adding up to less than 1 take only that share of the free space.
      {"<i id=a style='flex:0.5 1 50px'></i><i id=b style='flex:0.25 1 50px'></i>", 150, 100},
      {"<i id=a style='flex:1 1 50px'></i><i id=b style='flex:2 1 50px'></i>", 116.666f, 183.333f},
      {"<i id=a style='flex:1 1 0px;min-width:200px'></i><i id=b style='flex:1 1 0px'></i>", 200,
       100},
      {"<i id=a style='flex-grow:1;max-width:50px'></i><i id=b style='flex-grow:1'></i>", 50, 250},
      {"<i id=a style='width:200px;flex-shrink:0'></i><i id=b style='width:200px'></i>", 200, 100},
      {"<i id=a style='width:200px'></i><i id=b style='width:200px;flex-shrink:3'></i>", 175, 125},
      {"<i id=a style='flex:0 1 300px'></i><i id=b style='flex:0 1 100px'></i>", 225, 75},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<div style='display:flex;width:300px'>") + C.Items + "</div>");
    EXPECT_NEAR(Box("a").Width, C.A, 0.01) << C.Items;
    EXPECT_NEAR(Box("b").Width, C.B, 0.01) << C.Items;
  }
}

TEST_F(FlexLayoutTest, JustifyContentAndAutoMargins) {
  struct Case {
    const char* Container;
    const char* Items;
    std::vector<float> X;  // of a, b, d
  } Cases[] = {
      {"justify-content:space-between", "<i id=a></i>", {0}},
      {"justify-content:space-evenly;width:260px",
       "<i id=a></i><i id=b></i><i id=d></i>",
       {20, 100, 180}},
      {"justify-content:space-around", "<i id=a></i><i id=b></i>", {45, 195}},
      {"justify-content:center", "<i id=a style='margin-left:auto'></i>", {240}},
      {"justify-content:flex-end;flex-direction:row-reverse", "<i id=a></i><i id=b></i>", {60, 0}},
      {"justify-content:flex-start;flex-direction:row-reverse",
       "<i id=a></i><i id=b></i>",
       {240, 180}},
      {"justify-content:left;flex-direction:column-reverse;height:100px", "<i id=a></i>", {0}},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<style>i{display:block;width:60px;height:20px}</style>"
                    "<div style='display:flex;width:300px;") +
        C.Container + "'>" + C.Items + "</div>");
    const char* Ids[] = {"a", "b", "d"};
    for (size_t I = 0; I < C.X.size(); ++I)
      EXPECT_NEAR(Box(Ids[I]).X, C.X[I], 0.01) << C.Container << " " << Ids[I];
  }
}

TEST_F(FlexLayoutTest, ColumnJustifyLeftActsAsStart) {
  Lay("<div style='display:flex;flex-direction:column-reverse;height:100px;justify-content:left'>"
      "<div id=a style='height:20px'></div></div>");
  EXPECT_EQ(Box("a").Y, 0);
}

TEST_F(FlexLayoutTest, CrossAxisAlignment) {
  struct Case {
    const char* Container;
    const char* ItemStyle;  // of a; b is 20 px high beside it
    float Y, Height;
  } Cases[] = {
      {"height:100px", "", 0, 100},
      {"height:100px", "align-self:center;height:20px", 40, 20},
      {"height:100px;align-items:self-start", "", 0, 100},
      {"height:100px;align-items:flex-end", "height:30px", 70, 30},
      {"height:100px;flex-wrap:wrap-reverse;align-items:flex-start", "height:30px", 70, 30},
      {"height:100px", "margin:auto 0;height:30px", 35, 30},
      // A single line of a nowrap container fills the definite cross size.
      {"height:100px;align-content:flex-end", "", 0, 100},
      // space-between with one line is flex-start.
      {"height:100px;flex-wrap:wrap;align-content:space-between;align-items:flex-start",
       "height:30px", 0, 30},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<div style='display:flex;width:300px;") + C.Container +
        "'><div id=a style='width:50px;" + C.ItemStyle +
        "'></div><div id=b style='width:50px;height:20px'></div></div>");
    EXPECT_NEAR(Box("a").Y, C.Y, 0.01) << C.Container << " / " << C.ItemStyle;
    EXPECT_NEAR(Box("a").Height, C.Height, 0.01) << C.Container << " / " << C.ItemStyle;
  }
}

TEST_F(FlexLayoutTest, BaselineAlignmentSharesTheLargestAscentAndDescent) {
  // Empty blocks have their baseline at the bottom of the border box: ascent
  // 10 and descent 5, ascent 20 and descent 2.
  Lay("<div id=c style='display:flex;align-items:baseline;width:300px'>"
      "<div id=a style='width:10px;height:10px;margin-bottom:5px'></div>"
      "<div id=b style='width:10px;height:20px;margin-bottom:2px'></div></div>");
  EXPECT_EQ(Box("c").Height, 25);
  EXPECT_EQ(Box("a").Y, 10);
  EXPECT_EQ(Box("b").Y, 0);
  EXPECT_EQ(Flex("c").GetFirstBaseline(), 20);
}

TEST_F(FlexLayoutTest, ContainerBaselineFollowsItsFirstItemWhereAlignmentPutsIt) {
  Lay("<div id=c style='display:flex;align-items:center;height:100px;width:300px'>"
      "<div id=a style='width:10px;height:20px'></div></div>");
  EXPECT_EQ(Box("a").Y, 40);
  EXPECT_EQ(Flex("c").GetFirstBaseline(), 60);
}

TEST_F(FlexLayoutTest, ColumnContainers) {
  // An auto height never wraps: the main size is the longest line.
  Lay("<div id=c style='display:flex;flex-direction:column;flex-wrap:wrap;width:300px'>"
      "<div id=a style='height:30px'></div><div id=b style='height:40px'></div></div>");
  EXPECT_EQ(Box("c").Height, 70);
  EXPECT_EQ(Box("b").Y, 30);
  EXPECT_EQ(Box("b").Width, 300);
  // flex-basis content sizes the item by its content.
  Lay("<div style='display:flex;flex-direction:column;height:200px'>"
      "<div id=a style='flex-basis:content'><div style='height:30px'></div></div>"
      "<div id=b style='flex-grow:1'></div></div>");
  EXPECT_EQ(Box("a").Height, 30);
  EXPECT_EQ(Box("b").Y, 30);
  EXPECT_EQ(Box("b").Height, 170);
  // Items with a height still shrink down to their content (CSS Flexbox 1 §4.5).
  Lay("<div style='display:flex;flex-direction:column;height:100px'>"
      "<div id=a style='height:80px'></div><div id=b style='height:80px'></div></div>");
  EXPECT_EQ(Box("a").Height, 50);
  EXPECT_EQ(Box("b").Y, 50);
}

TEST_F(FlexLayoutTest, AbsolutelyPositionedChildrenAreNoItems) {
  Lay("<div id=c style='display:flex;width:300px;justify-content:space-between'>"
      "<div id=a style='width:50px;height:10px'></div>"
      "<div id=p style='position:absolute;width:20px;height:20px'></div>"
      "<div id=b style='width:50px;height:10px'></div></div>");
  EXPECT_EQ(LineIds("c"), std::vector<std::string>{"ab"});
  EXPECT_EQ(Box("b").X, 250);
}

}  // namespace
}  // namespace marro
