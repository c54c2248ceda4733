// A tree laid out right to left: the column order, where the columns sit,
// hit tests measured from the right edge, mirrored text rectangles, the
// scroll position of a wide tree, the splitters on the columns' left edges,
// and the direction taken from the toolkit.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <vector>

#include "input_test_tree.h"
#include "vorel-tree/columns.h"

namespace {

using namespace voreltest;
using widgets::TPoint;
using widgets::TRect;

// Three 100-pixel columns (Name, Size, Type) under a 24-pixel header with
// columns ordered by the reading direction, three 25-pixel rows of which the
// second has children, labels 60 pixels wide; then right to left.
class MirroredTreeTest : public ::testing::Test {
 protected:
  MirroredTreeTest() {
    tree.SetBounds(0, 0, 400, 200);
    tree.SetDefaultNodeHeight(25);
    auto& o = tree.TreeOptions();
    o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoBidiColumnOrdering});
    ShowThreeColumns(tree);
    tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                         TVorelNodeInitStates& States) {
      if (Node->Parent == T->RootNode() && Node->Index == 1) States.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    tree.Handle();
    tree.SetRootNodeCount(3);
    tree.SetBiDiMode(bdRightToLeft);
    width = tree.ClientWidth();
  }
  TVorelTreeColumns& Columns() { return tree.Header().Columns(); }
  PVorelNode Row(uint32_t Index) {
    PVorelNode n = tree.GetFirstChild(nullptr);
    while (n != nullptr && n->Index != Index) n = tree.GetNextSibling(n);
    return n;
  }
  // Client y of the middle of a row (below the header).
  static int32_t RowY(uint32_t Index) { return 24 + static_cast<int32_t>(Index) * 25 + 12; }
  void Move(int32_t X, int32_t Y) {
    tree.Perform(widgets::WM_MOUSEMOVE, 0, widgets::MAKELPARAM(X, Y));
  }

  TInputTree tree;
  int32_t width = 0;
};

TEST_F(MirroredTreeTest, TheColumnsRunFromTheRightAndEndAtTheRightEdge) {
  EXPECT_TRUE(tree.RightToLeftLayout());
  EXPECT_EQ(Columns().PositionToIndex(), (std::vector<TColumnIndex>{2, 1, 0}));
  for (TColumnIndex i = 0; i < 3; ++i) EXPECT_EQ(Columns()[i].BiDiMode(), bdRightToLeft);
  // The main column is the rightmost; the room the columns leave is at the left.
  EXPECT_EQ(tree.RightToLeftOffset(true), width - 300);
  int32_t left = 0, right = 0;
  Columns().GetColumnBounds(0, left, right);
  EXPECT_EQ(left, width - 100);
  EXPECT_EQ(right, width);
  Columns().GetColumnBounds(2, left, right);
  EXPECT_EQ(left, width - 300);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{width - 50, 30}), 0);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{width - 250, 30}), 2);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{20, 30}), InvalidColumn);

  // Back to left to right: the first column is at the left again.
  tree.SetBiDiMode(bdLeftToRight);
  EXPECT_EQ(Columns().PositionToIndex(), (std::vector<TColumnIndex>{0, 1, 2}));
  EXPECT_EQ(Columns()[0].BiDiMode(), bdLeftToRight);
  Columns().GetColumnBounds(0, left, right);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{20, 30}), 0);
}

// With toShowRoot a top-level row's text starts margin 4 + indent 18 = 22
// pixels in from the cell's right edge and runs 60 pixels to the left.
TEST_F(MirroredTreeTest, HitTestsMeasureFromTheRightEdge) {
  struct Case {
    const char* Name;
    uint32_t Row;
    int32_t FromRight;  // pixels left of the client's right edge
    TColumnIndex Column;
    THitPosition Expected;
  };
  const Case cases[] = {
      {"the margin of a leaf", 0, 2, 0, hiOnItemIndent},
      {"the indent step of a parent", 1, 5, 0, hiOnItemButton},
      {"the expand button", 1, 12, 0, hiOnItemButtonExact},
      {"the text", 0, 22 + 30, 0, hiOnItemLabel},
      {"after the text in reading order", 0, 22 + 70, 0, hiOnItemLeft},
      {"a label in the leftmost column", 2, 230, 2, hiOnItemLabel},
  };
  for (const Case& c : cases) {
    THitInfo hit;
    tree.GetHitTestInfoAt(width - c.FromRight, RowY(c.Row), true, hit);
    EXPECT_EQ(hit.HitNode, Row(c.Row)) << c.Name;
    EXPECT_EQ(hit.HitColumn, c.Column) << c.Name;
    EXPECT_TRUE(hit.HitPositions.Contains(c.Expected)) << c.Name;
  }
  // A click on the expand button of the mirrored row opens it.
  tree.Perform(widgets::WM_LBUTTONDOWN, widgets::MK_LBUTTON,
               widgets::MAKELPARAM(width - 12, RowY(1)));
  tree.Perform(widgets::WM_LBUTTONUP, 0, widgets::MAKELPARAM(width - 12, RowY(1)));
  EXPECT_TRUE(tree.IsExpanded(Row(1)));
}

TEST_F(MirroredTreeTest, TextRectanglesEndBeforeTheIndent) {
  const TRect text = tree.GetDisplayRect(Row(0), 0, true);
  // The cell ends one pixel inside the column; the indent comes off its right.
  EXPECT_EQ(text.Right, width - 1 - 22);
  EXPECT_EQ(text.Left, text.Right - TInputTree::LabelWidth);
  EXPECT_EQ(text.Top, 24);
}

TEST_F(MirroredTreeTest, AWideTreeOpensAtItsRightEnd) {
  for (TColumnIndex i = 0; i < 3; ++i) Columns()[i].SetWidth(200);
  tree.UpdateScrollBars(true);
  ASSERT_EQ(tree.RangeX(), 600);
  EXPECT_EQ(tree.OffsetX(), 0);
  EXPECT_EQ(tree.EffectiveOffsetX(), 600 - width);
  EXPECT_EQ(tree.RightToLeftOffset(true), 0);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{width - 50, 30}), 0);
  THitInfo hit;
  tree.GetHitTestInfoAt(width - 30, RowY(0), true, hit);
  EXPECT_EQ(hit.HitColumn, 0);
  EXPECT_TRUE(hit.HitPositions.Contains(hiOnItemLabel));

  // Scrolled all the way to the left, the last column shows there.
  tree.SetOffsetX(width - 600);
  EXPECT_EQ(tree.EffectiveOffsetX(), 0);
  EXPECT_EQ(Columns().ColumnFromPosition(TPoint{50, 30}), 2);
  tree.GetHitTestInfoAt(50, RowY(0), true, hit);
  EXPECT_EQ(hit.HitColumn, 2);
}

TEST_F(MirroredTreeTest, ACaptionRepaintsWhereItShows) {
  auto invalidated = [this](const TVorelTreeColumn* Column, bool ToBorder) {
    widgets::RedrawWindow(tree.Handle(), nullptr, widgets::RDW_VALIDATE);
    tree.Header().Invalidate(Column, ToBorder);
    TRect r;
    widgets::GetUpdateRect(tree.Handle(), &r, false);
    return r;
  };
  EXPECT_EQ(invalidated(&Columns()[0], false), widgets::Rect(width - 100, 0, width, 24));
  // Towards the border is towards the left in a mirrored layout.
  EXPECT_EQ(invalidated(&Columns()[0], true), widgets::Rect(0, 0, width, 24));
  EXPECT_EQ(invalidated(&Columns()[2], true), widgets::Rect(0, 0, width - 200, 24));
  tree.SetBiDiMode(bdLeftToRight);
  EXPECT_EQ(invalidated(&Columns()[1], false), widgets::Rect(100, 0, 200, 24));
  EXPECT_EQ(invalidated(&Columns()[1], true), widgets::Rect(100, 0, width, 24));
  EXPECT_EQ(invalidated(nullptr, false), widgets::Rect(0, 0, width, 24));
}

TEST_F(MirroredTreeTest, AColumnIsResizedByItsLeftEdge) {
  // The leftmost column (Type) starts where the columns' room ends.
  const int32_t edge = width - 300;
  Move(edge + 1, 10);
  EXPECT_EQ(tree.TempCursor(), widgets::crHSplit);
  EXPECT_EQ(Columns().TrackIndex, 2);
  Move(edge + 20, 10);
  EXPECT_EQ(tree.TempCursor(), widgets::crDefault);

  // Dragging the edge to the left widens the column.
  tree.Perform(widgets::WM_LBUTTONDOWN, widgets::MK_LBUTTON, widgets::MAKELPARAM(edge + 1, 10));
  Move(edge - 5, 10);  // the first move only starts the tracking
  Move(edge - 10, 10);
  tree.Perform(widgets::WM_LBUTTONUP, 0, widgets::MAKELPARAM(edge - 10, 10));
  widgets::ReleaseCapture();
  EXPECT_EQ(Columns()[2].Width(), 110);
}

// With the vertical scroll bar showing, the zone stays on the edge the
// columns show.
TEST_F(MirroredTreeTest, TheSplitterFollowsTheColumnsBesideAScrollBar) {
  tree.SetRootNodeCount(20);
  tree.UpdateScrollBars(true);
  ASSERT_GT(tree.RangeY(), tree.TreeClientHeight());
  int32_t left = 0, right = 0;
  Columns().GetColumnBounds(2, left, right);
  Move(left + 1, 10);
  EXPECT_EQ(tree.TempCursor(), widgets::crHSplit);
  EXPECT_EQ(Columns().TrackIndex, 2);
  Move(left + 20, 10);
  EXPECT_EQ(tree.TempCursor(), widgets::crDefault);
}

TEST(TreeReadingDirection, FollowsTheToolkitsDirectionUntilItIsSet) {
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  {
    TTestTree tree;
    EXPECT_TRUE(tree.ParentBiDiMode());
    EXPECT_EQ(tree.BiDiMode(), bdRightToLeft);
    tree.SetBiDiMode(bdLeftToRight);
    EXPECT_FALSE(tree.ParentBiDiMode());
    EXPECT_FALSE(tree.RightToLeftLayout());
    tree.SetParentBiDiMode(true);
    EXPECT_EQ(tree.BiDiMode(), bdRightToLeft);
  }
  gtk_widget_set_default_direction(GTK_TEXT_DIR_LTR);
  TTestTree tree;
  EXPECT_EQ(tree.BiDiMode(), bdLeftToRight);
}

}  // namespace
