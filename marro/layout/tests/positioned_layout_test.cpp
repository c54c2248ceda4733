// The positioned pass: absolute and fixed boxes moved and sized against
// their containing block after the flow layout, registered with their
// nearest positioned ancestor and ordered by z-index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marro/dom/html_tag.h"
#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

// Stands in for an image of 100 x 50 px.
class TFixedSizeImage : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  bool IsReplaced() const override { return true; }
  TMarroSizeF GetContentSize(float) override { return {100, 50}; }
};

class PositionedLayoutTest : public LayoutTest {
 protected:
  void SetUp() override {
    Host.ViewportWidth = 500;
    Host.ViewportHeight = 400;
    Host.ElementHook = [](std::string_view Tag,
                          TMarroDocument* Document) -> std::unique_ptr<TMarroElement> {
      if (Tag == "test-img") return std::make_unique<TFixedSizeImage>(Document);
      return nullptr;
    };
  }
};

TEST_F(PositionedLayoutTest, AbsoluteSizes) {
  struct Case {
    const char* Name;
    const char* Container;  // style of the positioned parent
    const char* Box;        // the absolute box
    float X, Y, Width, Height, MarginTop, MarginLeft;
  };
  for (const Case& C : {
           Case{"left and right stretch an auto width", "width:300px;height:100px",
                "<div id=a style='position:absolute;left:10px;right:10px;height:20px;padding:0 "
                "5px;border:2px solid'></div>",
                10, 0, 280, 24, 0, 0},
           Case{"all auto keeps the static position", "padding:10px",
                "<div style='height:20px'></div><div id=a "
                "style='position:absolute;width:50px;height:20px'></div>",
                10, 30, 50, 20, 0, 0},
           Case{"an image between top and bottom gets the rest as margins", "height:200px",
                "<test-img id=a style='position:absolute;top:0;bottom:0;margin:auto 0'>", 0, 75,
                100, 50, 75, 0},
           Case{"max-height limits a box between top and bottom", "height:300px",
                "<div id=a style='position:absolute;top:0;bottom:0;width:50px;max-height:100px;"
                "margin:auto 0'></div>",
                0, 100, 50, 100, 100, 0},
           Case{"auto margins without room leave the left margin 0", "width:100px;height:100px",
                "<div id=a style='position:absolute;left:0;right:0;width:150px;height:10px;"
                "margin:0 auto'></div>",
                0, 0, 150, 10, 0, 0},
           Case{"bottom and right anchor the far edges", "width:200px;height:200px;padding:10px",
                "<div id=a style='position:absolute;bottom:20px;right:30px;width:40px;"
                "height:40px'></div>",
                150, 160, 40, 40, 0, 0},
       }) {
    Lay(std::string("<div id=c style='position:relative;") + C.Container + "'>" + C.Box + "</div>");
    const TMarroPosition B = Box("a");
    EXPECT_EQ(B.X, C.X) << C.Name;
    EXPECT_EQ(B.Y, C.Y) << C.Name;
    EXPECT_EQ(B.Width, C.Width) << C.Name;
    EXPECT_EQ(B.Height, C.Height) << C.Name;
    EXPECT_EQ(Item("a").Margins.Top, C.MarginTop) << C.Name;
    EXPECT_EQ(Item("a").Margins.Left, C.MarginLeft) << C.Name;
  }
  Lay("<div id=c style='position:relative;width:100px;height:100px'><div id=a "
      "style='position:absolute;left:0;right:0;width:150px;height:10px;margin:0 auto'></div>"
      "</div>");
  EXPECT_EQ(Item("a").Margins.Right, -50);
}

TEST_F(PositionedLayoutTest, AFixedBoxIsPlacedAgainstTheViewport) {
  Lay("<div id=c style='position:relative;margin:40px;width:200px;height:100px'>"
      "<div id=a style='position:fixed;bottom:10px;right:20px;width:30px;height:30px'>"
      "<div id=i style='position:relative;left:40px;width:5px;height:5px'></div></div></div>");
  EXPECT_EQ(Item("a").Pos.X, 500 - 20 - 30);
  EXPECT_EQ(Item("a").Pos.Y, 400 - 10 - 30);
  // The rectangle the document keeps covers the box and, where they are,
  // the boxes it holds (they used to be taken at the viewport's origin).
  ASSERT_EQ(Doc->FixedBoxes.size(), 1u);
  EXPECT_EQ(Doc->FixedBoxes[0].X, 450);
  EXPECT_EQ(Doc->FixedBoxes[0].Y, 360);
  EXPECT_EQ(Doc->FixedBoxes[0].Width, 45);
  EXPECT_EQ(Doc->FixedBoxes[0].Height, 30);
}

TEST_F(PositionedLayoutTest, PositionedBoxesRegisterWithTheirNearestPositionedAncestor) {
  Lay("<div id=c style='position:relative'><div id=s><div id=r style='position:relative;"
      "top:5px;height:10px'></div><div id=a style='position:absolute;left:3px'></div></div></div>"
      "<div id=b style='position:absolute'></div>");
  EXPECT_EQ(Item("c").GetPositionedItems(),
            (std::vector<TMarroRenderItem*>{&Item("r"), &Item("a")}));
  EXPECT_TRUE(Item("s").GetPositionedItems().empty());
  // The relative box moved in the flow only.
  EXPECT_EQ(Box("r").Y, 5);
  EXPECT_EQ(Box("a").X, 3);
  TMarroRenderItem* Root = Doc->GetRootRenderItem();
  ASSERT_FALSE(Root->GetPositionedItems().empty());
  EXPECT_EQ(Root->GetPositionedItems().back(), &Item("b"));
}

// The size pass finds the positioned boxes wherever it goes: in a table's
// cells, in an inline box, in boxes that clip or scroll; the lists are made
// afresh on every layout, also when no box found is absolute.
TEST_F(PositionedLayoutTest, PositionedBoxesAreFoundInsideEveryKindOfBox) {
  for (const std::string Around : {"<table><tr><td>%</td></tr></table>", "<span>x %</span>",
                                   "<div style='overflow:hidden'>%</div>",
                                   "<div style='overflow:auto;height:50px'>%</div>"}) {
    for (const std::string Position : {"absolute", "relative"}) {
      std::string Page = "<div id=c style='position:relative'>" + Around + "</div>";
      Page.replace(Page.find('%'), 1,
                   "<div id=a style='position:" + Position +
                       ";left:3px;top:4px;width:5px;height:6px'></div>");
      Lay(Page);
      Doc->Render(500);
      EXPECT_EQ(Item("c").GetPositionedItems(), (std::vector<TMarroRenderItem*>{&Item("a")}))
          << Page;
      if (Position != "absolute") continue;
      EXPECT_EQ(Box("a").X, 3) << Page;
      EXPECT_EQ(Box("a").Y, 4) << Page;
    }
  }
}

TEST_F(PositionedLayoutTest, ZIndexOrdersTheListKeepingTiesInDocumentOrder) {
  Lay("<div id=c style='position:relative'>"
      "<div id=a style='position:absolute;z-index:2'></div>"
      "<div id=b style='position:absolute;z-index:1'></div>"
      "<div id=d style='position:absolute;z-index:1'></div>"
      "<div id=e style='position:absolute'></div></div>");
  EXPECT_EQ(Item("c").GetPositionedItems(),
            (std::vector<TMarroRenderItem*>{&Item("e"), &Item("b"), &Item("d"), &Item("a")}));
}

// A sticky box with top 0 in a view scrolled by Scroll: painted at the
// viewport's top until its parent's content bottom reaches its bottom.
TEST_F(PositionedLayoutTest, StickyOffsets) {
  Lay("<div id=p style='height:300px;padding-top:50px'><div id=s style='position:sticky;"
      "top:0;height:40px'></div></div><div id=q style='height:200px'><div style='height:180px'>"
      "</div><div id=b style='position:sticky;bottom:10px;height:20px'></div></div>");
  struct Case {
    const char* Id;
    float Scroll;  // the document's scroll offset
    float DY;
  };
  for (const Case& C : {Case{"s", 0, 0}, Case{"s", 30, 0}, Case{"s", 100, 50}, Case{"s", 300, 250},
                        Case{"s", 400, 260}, Case{"b", 0, -160}}) {
    TMarroRenderItem& I = Item(C.Id);
    TMarroPosition Parent;
    I.Parent->GetPlacement(Parent);
    float DX = 0;
    float DY = 0;
    I.CalcStickyOffset(&Host, Parent.X, Parent.Y - C.Scroll, DX, DY);
    EXPECT_EQ(DX, 0) << C.Id << " at " << C.Scroll;
    EXPECT_EQ(DY, C.DY) << C.Id << " at " << C.Scroll;
  }
  // In a 250 px high view the bottom-sticky box (530 to 550) would rise by
  // 310, but not above its parent's content top (350).
  Host.ViewportHeight = 250;
  TMarroRenderItem& B = Item("b");
  TMarroPosition Parent;
  B.Parent->GetPlacement(Parent);
  float DX = 0;
  float DY = 0;
  B.CalcStickyOffset(&Host, Parent.X, Parent.Y, DX, DY);
  EXPECT_EQ(DY, -180);
}

}  // namespace
}  // namespace marro
