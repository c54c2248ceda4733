// Mouse input sent as button and move messages: where a point lies in a row,
// clicks with Shift and Control, expand buttons and check boxes, the rubber
// band and its auto-scrolling.
#include <gtest/gtest.h>

#include "input_test_tree.h"
#include "vorel-tree/columns.h"

namespace {

using namespace voreltest;
using namespace widgets;

// Rows are 25 pixels high; with toShowRoot a top-level label starts at
// margin 4 + indent 18 = 22 and is 60 pixels wide.
TEST_F(InputTest, HitPositionsAcrossARow) {
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toCheckSupport});
  Fill(3);
  tree.SetCheckType(top[2], ctCheckBox);
  const int32_t check = tree.CheckImageSize() + 2;
  struct Row {
    const char* Name;
    uint32_t Row;
    int32_t X;
    THitPosition Expected;
  };
  const Row rows[] = {
      {"the margin of a leaf", 0, 2, hiOnItemIndent},
      {"the text", 0, 40, hiOnItemLabel},
      {"after the text", 0, 120, hiOnItemRight},
      {"the indent step of a parent", 1, 6, hiOnItemButton},
      {"the button itself", 1, 14, hiOnItemButtonExact},
      {"a check box", 2, 22 + check / 2, hiOnItemCheckbox},
      {"the text after the check box", 2, 22 + check + 10, hiOnItemLabel},
  };
  for (const Row& row : rows) {
    THitInfo hit;
    tree.GetHitTestInfoAt(row.X, static_cast<int32_t>(row.Row) * 25 + 10, true, hit);
    EXPECT_EQ(hit.HitNode, top[row.Row]) << row.Name;
    EXPECT_TRUE(hit.HitPositions.Contains(row.Expected)) << row.Name;
  }
}

TEST_F(InputTest, ControlAndShiftClicks) {
  MultiSelect();
  Fill(6);
  ClickRow(1);
  EXPECT_EQ(tree.FocusedNode(), top[1]);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[1]});

  // Control toggles one row and moves the anchor there.
  Hold({VK_CONTROL});
  ClickRow(3, MK_CONTROL);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[3]}));
  ClickRow(1, MK_CONTROL);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[3]});
  EXPECT_EQ(tree.RangeAnchor(), top[1]);
  Hold({VK_CONTROL}, false);

  // Shift replaces the selection by the range from the anchor.
  ClickRow(3);
  Hold({VK_SHIFT});
  ClickRow(5, MK_SHIFT);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[3], top[4], top[5]}));
  ClickRow(2, MK_SHIFT);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[2], top[3]}));

  // Control and Shift add the range to what is selected.
  Hold({VK_CONTROL});
  ClickRow(0, MK_SHIFT | MK_CONTROL);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[2], top[3]}));
}

TEST_F(InputTest, APlainClickOnASelectedRowKeepsTheOthersUntilTheRelease) {
  MultiSelect();
  Fill(4);
  bool dragAllowed = true;
  tree.OnDragAllowed = [&](TBaseVorelTree*, PVorelNode, TColumnIndex, bool& Allowed) {
    Allowed = dragAllowed;
  };
  tree.SelectAll(true);
  tree.SetFocusedNode(top[0]);
  Press(WM_LBUTTONDOWN, MK_LBUTTON, 40, 2 * 25 + 12);
  EXPECT_EQ(Selected().size(), 4u);
  EXPECT_TRUE(tree.TreeStates().Contains(tsClearPending));
  Press(WM_LBUTTONUP, 0, 40, 2 * 25 + 12);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[2]});
}

TEST_F(InputTest, ARightClickSelectsOnlyWithRightClickSelect) {
  Fill(3);
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() - TVRSelectionOptions{toRightClickSelect});
  Press(WM_RBUTTONDOWN, MK_RBUTTON, 40, 37);
  Press(WM_RBUTTONUP, 0, 40, 37);
  EXPECT_EQ(tree.SelectedCount(), 0u);
  o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toRightClickSelect});
  Press(WM_RBUTTONDOWN, MK_RBUTTON, 40, 37);
  Press(WM_RBUTTONUP, 0, 40, 37);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[1]});
  EXPECT_EQ(tree.FocusedNode(), top[1]);
}

TEST_F(InputTest, AClickOnTheExpandButtonTogglesWithoutFocusingOrSelecting) {
  Fill(3);
  Press(WM_LBUTTONDOWN, MK_LBUTTON, 14, 25 + 12);
  Press(WM_LBUTTONUP, 0, 14, 25 + 12);
  EXPECT_TRUE(tree.IsExpanded(top[1]));
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(tree.SelectedCount(), 0u);
}

TEST_F(InputTest, ADoubleClickOnTheLabelTogglesTheNode) {
  Fill(3);
  int doubleClicks = 0;
  tree.OnNodeDblClick = [&](TBaseVorelTree*, const THitInfo&) { ++doubleClicks; };
  ClickRow(1);
  Press(WM_LBUTTONDBLCLK, MK_LBUTTON, 40, 37);
  Press(WM_LBUTTONUP, 0, 40, 37);
  EXPECT_TRUE(tree.IsExpanded(top[1]));
  EXPECT_EQ(doubleClicks, 1);
  // Without toToggleOnDblClick only the button toggles.
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() - TVRMiscOptions{toToggleOnDblClick});
  Press(WM_LBUTTONDBLCLK, MK_LBUTTON, 40, 37);
  EXPECT_TRUE(tree.IsExpanded(top[1]));
  Press(WM_LBUTTONDBLCLK, MK_LBUTTON, 14, 37);
  EXPECT_FALSE(tree.IsExpanded(top[1]));
}

TEST_F(InputTest, ACheckBoxPressCommitsOnlyWhenReleasedOnTheSameBox) {
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toCheckSupport});
  Fill(2);
  tree.SetCheckType(top[0], ctCheckBox);
  const int32_t x = 22 + tree.CheckImageSize() / 2;
  Press(WM_LBUTTONDOWN, MK_LBUTTON, x, 12);
  EXPECT_EQ(tree.CheckState(top[0]), csUncheckedPressed);
  Press(WM_LBUTTONUP, 0, 200, 12);  // released beside it
  EXPECT_EQ(tree.CheckState(top[0]), csUncheckedNormal);

  Press(WM_LBUTTONDOWN, MK_LBUTTON, x, 12);
  Press(WM_LBUTTONUP, 0, x, 12);
  EXPECT_EQ(tree.CheckState(top[0]), csCheckedNormal);
}

class RubberBandTest : public InputTest {
 protected:
  RubberBandTest() {
    MultiSelect();
    Fill(20);
  }
  // Starts a band right of the labels, in the empty part of row 1.
  void Start(uint32_t Keys = 0) { Press(WM_LBUTTONDOWN, MK_LBUTTON | Keys, 200, 30); }
  void MoveTo(int32_t X, int32_t Y, uint32_t Keys = 0) {
    Press(WM_MOUSEMOVE, MK_LBUTTON | Keys, X, Y);
  }
};

TEST_F(RubberBandTest, StartsOnlyPastTheDragThreshold) {
  const int32_t threshold = GetSystemMetrics(SM_CXDRAG);
  Start();
  EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelPending));
  MoveTo(200 - threshold, 30);
  EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelPending));
  EXPECT_FALSE(tree.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(tree.SelectedCount(), 0u);

  // Across the labels of rows 1 to 3.
  MoveTo(30, 90);
  EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2], top[3]}));
  // Rows that leave the band are unselected again.
  MoveTo(30, 60);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2]}));
  Press(WM_LBUTTONUP, 0, 30, 60);
  EXPECT_FALSE(tree.IsMouseSelecting());
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2]}));
}

TEST_F(RubberBandTest, WithControlTheBandTogglesAndTogglesBack) {
  tree.SetSelected(top[2], true);
  Hold({VK_CONTROL});
  Start(MK_CONTROL);
  MoveTo(30, 90, MK_CONTROL);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[3]}));
  MoveTo(30, 40, MK_CONTROL);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2]}));
}

TEST_F(RubberBandTest, OnAScrolledViewTheBandSelectsWhatLiesUnderIt) {
  tree.Header().Columns().Add()->SetWidth(300);
  tree.Header().Columns().Add()->SetWidth(300);
  tree.UpdateScrollBars(false);
  tree.SetOffsetX(-40);
  ASSERT_EQ(tree.OffsetX(), -40);
  // Labels lie at 22 .. 82 of the content, -18 .. 42 in the window.
  Start();  // at 200 in the window, 240 in the content
  MoveTo(100, 90);
  EXPECT_TRUE(tree.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(tree.SelectedCount(), 0u);
  MoveTo(30, 90);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2], top[3]}));
}

TEST_F(RubberBandTest, EscapeCancelsTheBand) {
  Start();
  MoveTo(30, 90);
  KeyDown(VK_ESCAPE);
  EXPECT_FALSE(tree.IsMouseSelecting());
}

TEST_F(RubberBandTest, NearTheBottomEdgeTheTreeScrollsAfterTheDelay) {
  auto& o = tree.TreeOptions();
  o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoScroll});
  uint64_t now = 1000;
  SetTickCountSource([&] { return now; });
  tree.SetAutoScrollDelay(300);
  const int32_t bottom = tree.ClientHeight();

  Start();
  MoveTo(30, 100);         // the band starts
  MoveTo(30, bottom - 5);  // the mouse reaches the edge: the delay starts
  EXPECT_FALSE(tree.TreeStates().Contains(tsScrollPending));
  now += 299;
  MoveTo(30, bottom - 4);
  EXPECT_FALSE(tree.TreeStates().Contains(tsScrollPending));
  now += 1;
  MoveTo(30, bottom - 5);
  EXPECT_TRUE(tree.TreeStates().Contains(tsScrollPending));

  // Inside the window one step is the vertical increment.
  Tick(ScrollTimer);
  EXPECT_TRUE(tree.TreeStates().Contains(tsScrolling));
  EXPECT_EQ(tree.OffsetY(), -20);
  // While the timer scrolls, moving the mouse leaves the selection to it.
  const std::vector<PVorelNode> before = Selected();
  MoveTo(30, bottom + 2);
  EXPECT_EQ(Selected(), before);
  // Below the window the step grows with the distance.
  Tick(ScrollTimer);
  EXPECT_EQ(tree.OffsetY(), -20 - 3 * 20);
  // The band grew with the content that scrolled in.
  EXPECT_GT(tree.SelectedCount(), 7u);

  Press(WM_LBUTTONUP, 0, 30, bottom + 2);
  EXPECT_FALSE(tree.TreeStates().Contains(tsScrolling));
  SetTickCountSource(nullptr);
}

TEST_F(InputTest, ColumnAndNodeClicksFireOnTheRelease) {
  tree.Header().Columns().Add()->SetWidth(150);
  tree.Header().Columns().Add()->SetWidth(150);
  Fill(3);
  TColumnIndex clickedColumn = NoColumn;
  PVorelNode clickedNode = nullptr;
  tree.OnColumnClick = [&](TBaseVorelTree*, TColumnIndex Column, TShiftState) {
    clickedColumn = Column;
  };
  tree.OnNodeClick = [&](TBaseVorelTree*, const THitInfo& Hit) { clickedNode = Hit.HitNode; };
  Press(WM_LBUTTONDOWN, MK_LBUTTON, 200, 37);
  EXPECT_EQ(clickedNode, nullptr);
  Press(WM_LBUTTONUP, 0, 200, 37);
  EXPECT_EQ(clickedColumn, 1);
  EXPECT_EQ(clickedNode, top[1]);
}

}  // namespace

// The cursor follows the point: the split cursor over a row splitter the
// owner lets resize, HotCursor over a hot row, the owner's choice last; a
// cursor the whole application shows stays.
TEST_F(InputTest, TheCursorShowsWhereARowCanBeResized) {
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toNodeHeightResize});
  Fill(3);
  std::vector<PVorelNode> asked;
  bool allow = true;
  tree.OnCanSplitterResizeNode = [&](TBaseVorelTree*, TPoint, PVorelNode Node, TColumnIndex,
                                     bool& Allowed) {
    asked.push_back(Node);
    Allowed = allow;
  };
  auto cursorAt = [&](int32_t Y) {
    Press(WM_MOUSEMOVE, 0, 40, Y);
    return tree.TempCursor();
  };
  EXPECT_EQ(cursorAt(12), crDefault) << "the middle of a row";
  EXPECT_EQ(cursorAt(23), crVSplit) << "the bottom of the first row";
  EXPECT_EQ(asked.back(), top[0]);
  EXPECT_EQ(cursorAt(26), crVSplit) << "the top of the second row resizes the first";
  EXPECT_EQ(asked.back(), top[0]);
  asked.clear();
  EXPECT_EQ(cursorAt(1), crDefault) << "nothing is above the first row";
  EXPECT_TRUE(asked.empty());
  allow = false;
  EXPECT_EQ(cursorAt(23), crDefault);

  allow = true;
  tree.OnGetCursor = [](TBaseVorelTree*, TCursor& Cursor) {
    if (Cursor == crVSplit) Cursor = crSizeNS;
  };
  EXPECT_EQ(cursorAt(23), crSizeNS);
  tree.OnGetCursor = nullptr;

  // While the application shows a cursor of its own the tree leaves its own be.
  Screen->SetCursor(crHourGlass);
  EXPECT_EQ(cursorAt(12), crSizeNS);
  Screen->SetCursor(crDefault);
  EXPECT_EQ(cursorAt(12), crDefault);
}

TEST_F(InputTest, AHotRowShowsTheHotCursor) {
  auto& o = tree.TreeOptions();
  o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toHotTrack});
  tree.SetHotCursor(crHandPoint);
  Fill(3);
  // The first move makes the row hot; the cursor follows on the next.
  Press(WM_MOUSEMOVE, 0, 40, 12);
  ASSERT_EQ(tree.HotNode(), top[0]);
  Press(WM_MOUSEMOVE, 0, 41, 12);
  EXPECT_EQ(tree.TempCursor(), crHandPoint);
  Press(WM_MOUSEMOVE, 0, 200, 12);  // past the label: no hot row
  Press(WM_MOUSEMOVE, 0, 201, 12);
  EXPECT_EQ(tree.TempCursor(), crDefault);
}
