// The header and its columns: widths and their limits, display order, the
// bookkeeping of deletions, clicks and sorting, and the header height.
#include <gtest/gtest.h>

#include <vector>

#include "marro/canvas/bitmap.h"
#include "test_tree.h"
#include "vorel-tree/core.h"
#include "vorel-tree/header.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace vorel;
using voreltest::TTestTree;

// Counts the sorts the header asks for and checks a box on its first click.
class TColumnTree : public TTestTree {
 public:
  // Counts requests only. SortTree is replaced, so a sort never reorders nodes here.
  int32_t Sorts = 0;

 protected:
  void SortTree(TColumnIndex, TSortDirection, bool) override { ++Sorts; }
  // The result depends on the state alone, so a box that starts as csUncheckedNormal becomes
  // csCheckedNormal on one click.
  TCheckState NextCheckState(TCheckType, TCheckState State) override {
    return State == csUncheckedNormal ? csCheckedNormal : csUncheckedNormal;
  }
};

class ColumnsTest : public ::testing::Test {
 protected:
  // The three columns start 50 pixels wide each and cover x 0 to 149 of the 400-pixel tree; the
  // hit points and sums below rely on that. The constructor does not ask for a window, so a test
  // that needs one calls tree.Handle() itself.
  ColumnsTest() {
    tree.SetBounds(0, 0, 400, 300);
    for (int i = 0; i < 3; ++i) Cols().Add();
  }
  TVRHeader& Header() { return tree.Header(); }
  TVorelTreeColumns& Cols() { return tree.Header().Columns(); }
  // Lists the widths by column index, not by display position.
  std::vector<int32_t> Widths() {
    std::vector<int32_t> w;
    for (int32_t i = 0; i < Cols().Count(); ++i) w.push_back(Cols()[i].Width());
    return w;
  }
  // SetOptions replaces the whole set, so the new option is joined to the current ones to keep the
  // defaults.
  void AddOption(TVRHeaderOption O) {
    Header().SetOptions(Header().Options() | TVRHeaderOptions{O});
  }

  TColumnTree tree;
};

TEST_F(ColumnsTest, NewColumnDefaultsAndWidthLimits) {
  TVorelTreeColumn& c = Cols()[0];
  EXPECT_EQ(c.Width(), 50);
  EXPECT_EQ(c.MinWidth(), 10);
  EXPECT_EQ(c.MaxWidth(), 10000);
  EXPECT_EQ(c.Options(), DefaultColumnOptions);
  // Two columns of 50 pixels lie in front of column 2, hence 100.
  EXPECT_EQ(Cols()[2].Left(), 100);
  EXPECT_EQ(Header().MainColumn(), 0);
  EXPECT_EQ(c.GetDisplayName(), "Column 0");
  EXPECT_EQ(Cols().HeaderImageCache()->Canvas(), Cols().HeaderBitmap()->Canvas);

  // A negative minimum is raised to 0. Later the maximum of 5 lies below the minimum of 20, so the
  // minimum wins, the maximum becomes 20 and the width drops from 50 to 20.
  c.SetMinWidth(-5);
  EXPECT_EQ(c.MinWidth(), 0);
  c.SetMinWidth(20);
  c.SetMaxWidth(5);
  EXPECT_EQ(c.MaxWidth(), 20);
  EXPECT_EQ(c.Width(), 20);  // the width follows the new limit
  c.SetMargin(-1);
  EXPECT_EQ(c.Margin(), 4);
  // An excessive width is cut to the column's maximum and the call still reports success. It
  // returns false for index 7, which names no column.
  EXPECT_TRUE(Cols().ResizeColumn(1, 50000));
  EXPECT_EQ(Cols()[1].Width(), 10000);
  EXPECT_FALSE(Cols().ResizeColumn(7, 10));
}

TEST_F(ColumnsTest, SpreadingTakesTurnsWithTheOddPixels) {
  // Seven pixels over three columns give 2 each and one left over, which goes to column 0. The
  // header keeps its place between calls, so the odd pixel of the next call goes to column 1:
  // 53+2, 52+3 and 52+2.
  EXPECT_EQ(Header().SpreadColumnWidths(7, 0, 2, {coVisible}), 7);
  EXPECT_EQ(Widths(), (std::vector<int32_t>{53, 52, 52}));
  EXPECT_EQ(Header().SpreadColumnWidths(7, 0, 2, {coVisible}), 7);
  EXPECT_EQ(Widths(), (std::vector<int32_t>{55, 55, 54}));
  // Growth beyond the maximum widths goes as far as the room allows.
  for (int32_t i = 0; i < 3; ++i) Cols()[i].SetMaxWidth(60);
  // The widths are 55, 55 and 54, so only 5+5+6 = 16 of the 100 pixels fit below the maximum of
  // 60. The return value is the change really made, not the one asked for.
  EXPECT_EQ(Header().SpreadColumnWidths(100, 0, 2, {coVisible}), 16);
  EXPECT_EQ(Widths(), (std::vector<int32_t>{60, 60, 60}));
  // Shrinking, and a range holding no matching column.
  EXPECT_EQ(Header().SpreadColumnWidths(-4, 0, 2, {coVisible}), -4);
  // With no column to take the pixels, nothing is spread and the result is 0, as it is for a
  // change of 0.
  EXPECT_EQ(Header().SpreadColumnWidths(5, 0, 2, {coFixed}), 0);
  EXPECT_EQ(Header().SpreadColumnWidths(0, 0, 2, {}), 0);
}

TEST_F(ColumnsTest, DeletionKeepsIndexesOnTheirColumns) {
  // The first four indexes are the state before the deletion, with the deleted column last; the
  // other three are what is expected after it. An index behind the deleted column moves down by
  // one, such as a sort column going from 2 to 1. A hover index on the deleted column becomes -1,
  // while the main column stays at 0 as long as a column is left.
  struct Case {
    const char* what;
    int32_t columns;
    TColumnIndex main, hover, sort, deleted;
    TColumnIndex mainAfter, hoverAfter, sortAfter;
  };
  const Case cases[] = {
      {"main column deleted, another remains", 3, 0, 0, 2, 0, 0, -1, 1},
      {"main column behind the deleted one", 3, 2, 2, 1, 0, 1, 1, 0},
      {"the only column", 1, 0, 0, 0, 0, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty collection, so the column count and the indexes do not depend
    // on the case before it.
    Cols().Clear();
    for (int32_t i = 0; i < c.columns; ++i) Cols().Add();
    Header().SetMainColumn(c.main);
    Cols().HoverIndex = c.hover;
    Header().SetSortColumn(c.sort);
    Cols().Delete(c.deleted);
    EXPECT_EQ(Header().MainColumn(), c.mainAfter);
    EXPECT_EQ(Cols().HoverIndex, c.hoverAfter);
    EXPECT_EQ(Header().SortColumn(), c.sortAfter);
    // The map from position to index must lose its entry together with the column, or it would
    // name a column that is gone.
    EXPECT_EQ(Cols().PositionToIndex().size(), size_t(c.columns - 1));
  }
}

TEST_F(ColumnsTest, AutoSizeColumnFillsTheWidth) {
  Header().SetAutoSizeIndex(5);  // beyond the columns: the last one fills
  AddOption(hoAutoResize);
  // The last column gets what the others leave: 400 - 50 - 50 = 300. Widening column 0 to 80 then
  // takes 30 pixels from it, so the total stays 400.
  EXPECT_EQ(Widths(), (std::vector<int32_t>{50, 50, 300}));
  Cols()[0].SetWidth(80);
  EXPECT_EQ(Cols()[2].Width(), 270);
  EXPECT_EQ(Cols().TotalWidth(), 400);
}

TEST_F(ColumnsTest, ReorderedColumnTakesItsNeighboursFixedState) {
  Cols()[0].SetFixed(true);
  // The column lands behind scrolling ones and loses its fixed state. The map lists column indexes
  // by display position, and the two 50-pixel columns now in front put its left edge at 100.
  Cols()[0].SetPosition(2);  // behind two scrolling columns
  EXPECT_FALSE(Cols()[0].Fixed());
  EXPECT_EQ(Cols().PositionToIndex(), (std::vector<TColumnIndex>{1, 2, 0}));
  EXPECT_EQ(Cols()[0].Left(), 100);

  Cols()[1].SetFixed(true);  // at position 0
  // The opposite move: a scrolling column placed before a fixed one becomes fixed, which makes the
  // fixed part 50+50 = 100 pixels wide.
  Cols()[2].SetPosition(0);  // in front of a fixed column
  EXPECT_TRUE(Cols()[2].Fixed());
  EXPECT_EQ(Cols().PositionToIndex(), (std::vector<TColumnIndex>{2, 1, 0}));
  EXPECT_EQ(Cols().FixedColumnsWidth(), 100);
}

TEST_F(ColumnsTest, PointsOutsideTheColumnsGiveInvalidColumn) {
  // The right edge is exclusive: x 149 is the last pixel of column 2 and x 150 already lies
  // outside.
  const struct {
    widgets::TPoint p;
    TColumnIndex column;
  } cases[] = {{{-1, 5}, InvalidColumn},
               {{5, -1}, InvalidColumn},
               {{5, 301}, InvalidColumn},
               {{150, 5}, InvalidColumn},
               {{0, 5}, 0},
               {{149, 5}, 2}};
  for (const auto& c : cases)
    EXPECT_EQ(Cols().ColumnFromPosition(c.p, true), c.column) << c.p.X << "," << c.p.Y;
  // A hidden column takes no room, so column 2 moves up to start at x 50 and the point at 60 hits
  // it.
  Cols()[1].SetVisible(false);
  EXPECT_EQ(Cols().ColumnFromPosition(widgets::Point(60, 5), true), 2);
  EXPECT_EQ(Cols().GetNextVisibleColumn(0), 2);
  EXPECT_EQ(Cols().GetPreviousVisibleColumn(0), InvalidColumn);
}

TEST_F(ColumnsTest, ClickSortingAndTheCaptionCheckBox) {
  AddOption(hoHeaderClickAutoSort);
  Cols()[1].SetDefaultSortDirection(sdDescending);
  const auto click = [&](int32_t x) {
    Cols().ProcessHeaderClick(widgets::Point(x, 5), widgets::mbLeft, true, false);
  };
  // x 60 lies in column 1. The first click on a new sort column uses that column's default
  // direction, and a further click reverses it.
  click(60);
  EXPECT_EQ(Header().SortColumn(), 1);
  EXPECT_EQ(Header().SortDirection(), sdDescending);
  click(60);
  EXPECT_EQ(Header().SortDirection(), sdAscending);
  // There is nothing to reverse in sdNone, so the click falls back to the default direction again.
  Header().SetSortDirection(sdNone);
  click(60);
  EXPECT_EQ(Header().SortDirection(), sdDescending);
  EXPECT_GT(tree.Sorts, 0);

  TVorelTreeColumn& boxed = Cols()[2];
  boxed.SetCheckBox(true);
  // Nothing has been painted, so the box's area is set by hand. The click at x 110, y 5 falls
  // inside it.
  boxed.SetImageArea(widgets::Rect(104, 2, 120, 18), true);
  TVRHeaderHitInfo seen;
  tree.OnHeaderClick = [&](TVRHeader*, TVRHeaderHitInfo Info) { seen = Info; };
  click(110);
  EXPECT_EQ(boxed.CheckState(), csCheckedNormal);
  // A click on the box changes its state but leaves the sort column alone.
  EXPECT_EQ(Header().SortColumn(), 1);
  EXPECT_EQ(seen.Column, 2);
  EXPECT_TRUE(seen.HitPosition.Contains(hhiOnCheckbox));
}

TEST_F(ColumnsTest, NoSortInsideAnUpdate) {
  AddOption(hoHeaderClickAutoSort);
  tree.BeginUpdate();
  Header().SetSortDirection(sdDescending);
  Header().SetSortColumn(1);
  // Checked before EndUpdate, so only sorts asked for during the update would count.
  EXPECT_EQ(tree.Sorts, 0);
  tree.EndUpdate();
}

TEST_F(ColumnsTest, HeightLimitsAndGroupView) {
  // Without a window the value is kept for scaling later.
  Header().SetHeight(5);
  EXPECT_EQ(Header().Height(), 5);
  EXPECT_TRUE(Header().States().Contains(hsNeedScaling));

  // Once the window exists the limits apply at once, and a height of 5 is raised to the minimum of
  // 10.
  tree.Handle();
  Header().SetHeight(25);
  Header().SetHeight(5);
  EXPECT_EQ(Header().Height(), 10);
  Header().SetHeight(25);
  Header().FixedAreaConstraints().SetMaxHeightPercent(50);
  // The percentage is taken of the client height plus the header's own 25 pixels, so it is worked
  // out while the header has that height. A client area of 275 would give 300 * 50 / 100 = 150.
  const int32_t largest = (tree.ClientHeight() + 25) * 50 / 100;
  Header().SetHeight(5000);
  EXPECT_EQ(Header().Height(), largest);
  Header().FixedAreaConstraints().SetMaxHeightPercent(0);

  Header().SetHeight(25);
  // The group view doubles the height, and leaving it halves the height with integer division, so
  // 51 becomes 25.
  AddOption(hoGroupView);
  EXPECT_EQ(Header().Height(), 50);
  Header().SetHeight(51);
  Header().SetOptions(Header().Options() - TVRHeaderOptions{hoGroupView});
  EXPECT_EQ(Header().Height(), 25);
}

TEST_F(ColumnsTest, ImageListFreedBeforeTheHeader) {
  auto list = std::make_unique<widgets::TCustomImageList>(nullptr, 16, 16);
  Header().SetImages(list.get());
  // The list takes 16 x 16 = 256 pixels for one image.
  list->Add(std::vector<widgets::TFPColor>(256));  // reaches the header's change link
  list.reset();
  EXPECT_EQ(Header().Images(), nullptr);

  auto kept = std::make_unique<widgets::TCustomImageList>(nullptr, 16, 16);
  {
    // The inner tree dies at the end of the block while the list lives on, so the header must have
    // removed its link from the list by then.
    TColumnTree other;
    other.Header().SetImages(kept.get());
  }
  kept->Add(std::vector<widgets::TFPColor>(256));  // no link of the freed header is left
  EXPECT_EQ(kept->Count(), 1);
}

TEST_F(ColumnsTest, LayoutScalingScalesStoredSizes) {
  Header().SetHeight(30);  // stored; the default height stays
  Cols()[0].SetWidth(40);
  // Horizontal sizes grow by 1.5 (40 to 60, 50 to 75, margin 4 to 6) and the height by 2 (30 to
  // 60). The default height, the minimum height and the default width keep their values.
  Header().AutoAdjustLayout(1.5, 2);
  EXPECT_EQ(Header().Height(), 60);
  EXPECT_EQ(Header().DefaultHeight(), 25);
  EXPECT_EQ(Header().MinHeight(), 10);
  EXPECT_EQ(Widths(), (std::vector<int32_t>{60, 75, 75}));
  EXPECT_EQ(Cols()[0].Margin(), 6);
  EXPECT_EQ(Cols().DefaultWidth(), 50);
}

TEST(FixedAreaConstraints, MaximumAndMinimumStayOrdered) {
  TVRFixedAreaConstraints k;
  int32_t changes = 0;
  k.OnChange = [&](widgets::TObject*) { ++changes; };
  // Each limit pushes the other one when they cross: a maximum of 30 pulls the minimum of 40 down,
  // and a minimum of 60 lifts the maximum of 20.
  k.SetMinWidthPercent(40);
  k.SetMaxWidthPercent(30);
  EXPECT_EQ(k.MinWidthPercent(), 30);
  k.SetMinHeightPercent(50);
  k.SetMaxHeightPercent(20);
  k.SetMinHeightPercent(60);
  EXPECT_EQ(k.MaxHeightPercent(), 60);
  // Setting the same value again reports no change. The five calls before it report one change
  // each, even where they also moved the opposite limit.
  k.SetMinHeightPercent(60);
  EXPECT_EQ(changes, 5);
}

// A width change with a window repaints the column and what follows it and
// tells the owner, except for the widths the header spreads itself.
TEST_F(ColumnsTest, AResizedColumnRepaintsFromItsEdgeAndTellsTheOwner) {
  tree.Handle();
  // The widths are set before the handler is installed, so these changes are not recorded.
  for (int i = 0; i < 3; ++i) Cols()[i].SetWidth(100);
  std::vector<TColumnIndex> resized;
  tree.OnColumnResize = [&](TVRHeader* Sender, TColumnIndex Column) {
    EXPECT_EQ(Sender, &Header());
    resized.push_back(Column);
  };
  // Clears the repaint area left by the set-up; otherwise the dirty rectangle could start further
  // left than column 1's edge at 100.
  widgets::RedrawWindow(tree.Handle(), nullptr, widgets::RDW_VALIDATE);
  Cols()[1].SetWidth(120);
  EXPECT_EQ(resized, std::vector<TColumnIndex>{1});
  widgets::TRect dirty;
  ASSERT_TRUE(widgets::GetUpdateRect(tree.Handle(), &dirty, false));
  EXPECT_EQ(dirty.Left, 100);

  resized.clear();
  // Each column gets 10 of the 30 pixels. The widths change, yet the owner hears nothing.
  Header().SpreadColumnWidths(30, 0, 2, TVRColumnOptions{coVisible});
  EXPECT_TRUE(resized.empty());
  EXPECT_EQ(Widths(), (std::vector<int32_t>{110, 130, 110}));
}

}  // namespace
