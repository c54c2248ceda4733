#include "marro/layout/render_item.h"

#include <gtest/gtest.h>

#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_boxes.h"

namespace marro {
namespace {

TEST_F(DocumentTest, OutlinesOfABox) {
  Load(
      "<!DOCTYPE html><table><caption id=cap style='margin: 10px'>c</caption><tr>"
      "<td id=td style='margin: 10px; padding: 10% 2px; border: 3px solid'>x</td></tr></table>");
  TMarroRenderBlock Cell(&ById("td"));
  EXPECT_EQ(Cell.Margins.Left, 0);  // table parts have no margins
  EXPECT_EQ(Cell.Borders.Left, 3);
  EXPECT_EQ(Cell.Padding.Left, 2);
  Cell.CalcOutlines(300);
  EXPECT_EQ(Cell.Margins.Top, 0);
  EXPECT_EQ(Cell.Padding.Top, 30);  // vertical padding takes the containing width
  EXPECT_EQ(Cell.LeftEdge(), 5);
  TMarroRenderBlock Caption(&ById("cap"));
  EXPECT_EQ(Caption.Margins.Left, 10);
  Caption.CalcOutlines(300);
  EXPECT_EQ(Caption.Margins.Bottom, 10);

  // A fixed-width containing block keeps the outlines of the last layout.
  TMarroContainingBlock Block;
  Block.Init();
  Block.Width = MarroTypedSize(100, mskFixed);
  Block.SizeMode = msmFixedWidth;
  Cell.Layout(7, 9, Block, nullptr, false);
  EXPECT_EQ(Cell.Padding.Top, 30);
  EXPECT_EQ(Cell.Pos.X, 7 + 5);
  EXPECT_EQ(Cell.Pos.Y, 9 + 33);
}

TEST_F(DocumentTest, InitRegistersEveryItemWithItsElement) {
  Load("<!DOCTYPE html><div id=d><p id=p>x</p></div>");
  TMarroRenderItem* Root = Doc->GetRootRenderItem();
  ASSERT_NE(Root, nullptr);
  TMarroRenderItem* P = ById("p").GetRenderItem();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Parent->Element, &ById("d"));
  TMarroPosition Placement;
  P->GetPlacement(Placement);
  EXPECT_EQ(Placement.X, 0);
  EXPECT_TRUE(P->IsVisible());
  EXPECT_TRUE(P->Children[0]->IsVisible());  // a text run shows with its parent
}

}  // namespace
}  // namespace marro
