// Range selection in display order, toggling, select all, the range anchor
// and focus with its column.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vorel-tree/columns.h"
#include "vorel-tree/header.h"
#include "vorel-tree/tests/test_tree.h"

namespace {

using namespace vorel;
using voreltest::TTestTree;
using widgets::TRect;

// Five top-level nodes; the second has two children and starts collapsed.
//   n0, n1 (c0, c1), n2, n3, n4
class SelectionFocus : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& o = tree.TreeOptions();
    o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
    tree.SetRootNodeCount(5);
    for (PVorelNode n = tree.GetFirstChild(nullptr); n; n = tree.GetNextSibling(n))
      top.push_back(n);
    tree.SetChildCount(top[1], 2);
    child = {tree.GetFirstChild(top[1]), tree.GetLastChild(top[1])};
    // The counters are attached last, so building the tree does not count, though selections made
    // in a test do.
    tree.OnChange = [this](TBaseVorelTree*, PVorelNode) { ++changes; };
    tree.OnRemoveFromSelection = [this](TBaseVorelTree*, PVorelNode) { ++removals; };
  }
  // Walks all nodes, also those under a collapsed parent, so the result is in tree order and
  // comparable to a written list. The count check ties the per-node answers to the tree's own
  // total.
  std::vector<PVorelNode> Selected() {
    std::vector<PVorelNode> out;
    for (PVorelNode n = tree.GetFirst(); n; n = tree.GetNext(n))
      if (tree.Selected(n)) out.push_back(n);
    EXPECT_EQ(out.size(), tree.SelectedCount());
    return out;
  }

  TTestTree tree;
  std::vector<PVorelNode> top;
  std::vector<PVorelNode> child;
  int changes = 0;
  int removals = 0;
};

TEST_F(SelectionFocus, SelectNodesTakesTheDisplayRangeInEitherOrder) {
  // Outside the coming range: because add-only is false, this selection has to go. The range from
  // top[0] to top[2] then crosses the collapsed top[1] without taking its children.
  tree.SetSelected(top[4], true);
  tree.SelectNodes(top[0], top[2], false);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[2]}));
  tree.SelectNodes(top[3], top[2], false);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[2], top[3]}));
  // Add-only keeps what was selected before.
  tree.SelectNodes(top[0], top[0], true);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[2], top[3]}));
  // Expanded children between the ends belong to the range.
  tree.SetExpanded(top[1], true);
  tree.SelectNodes(top[1], top[2], false);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], child[0], child[1], top[2]}));
}

TEST_F(SelectionFocus, ToggleSelectionFlipsTheRangeButNotTheAnchor) {
  tree.SetSelected(top[0], true);
  ASSERT_EQ(tree.RangeAnchor(), top[0]);
  tree.SetSelected(top[2], true);
  const int before = changes;
  // With both ends on the same node there is nothing to flip: top[3] stays unselected and no
  // change is reported.
  tree.ToggleSelection(top[3], top[3]);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[2]}));
  EXPECT_EQ(changes, before);

  // Before this, top[0] to top[3] read 1, 0, 1, 0; top[0] keeps its 1 and the rest turn to 1, 0,
  // 1.
  tree.ToggleSelection(top[0], top[3]);
  // The anchor stays selected; the nodes after it flip.
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[3]}));
  // The same range from the other end: 1, 1, 0, 1 becomes 1, 0, 1, 0, again without touching
  // top[0].
  tree.ToggleSelection(top[3], top[0]);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[2]}));
}

TEST_F(SelectionFocus, UnselectNodesClearsOnlyTheRange) {
  tree.SelectAll(false);
  // The ends are given backwards. Seven nodes were selected, the collapsed children included, and
  // five stay.
  tree.UnselectNodes(top[3], top[2]);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], child[0], child[1], top[4]}));
}

TEST_F(SelectionFocus, SelectAllNeedsMultiSelectAndMayStayInOpenBranches) {
  tree.SelectAll(true);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[2], top[3], top[4]}));
  tree.ClearSelection();
  EXPECT_EQ(tree.SelectedCount(), 0u);
  // False also reaches the two children of the collapsed top[1]: 5 + 2 = 7.
  tree.SelectAll(false);
  EXPECT_EQ(tree.SelectedCount(), 7u);

  tree.ClearSelection();
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() - TVRSelectionOptions{toMultiSelect});
  tree.SelectAll(false);
  EXPECT_EQ(tree.SelectedCount(), 0u);
}

TEST_F(SelectionFocus, ALockedSelectionIgnoresEveryOperation) {
  tree.SetSelected(top[0], true);
  tree.SetSelectionLocked(true);
  // Each of these calls would change the selection if the lock did not hold.
  tree.SelectNodes(top[1], top[3], false);
  tree.ToggleSelection(top[0], top[2]);
  tree.UnselectNodes(top[0], top[4]);
  tree.SelectAll(false);
  tree.ClearSelection();
  tree.RemoveFromSelection(top[0]);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0]}));
}

TEST_F(SelectionFocus, RemovingTheOnlySelectedNodeResetsTheAnchorAndNotifies) {
  tree.FocusNodeAndColumn(top[3], NoColumn);
  tree.SetSelected(top[1], true);
  // The focus and selection calls above may have raised events of their own; the counts are for
  // the removal alone.
  changes = removals = 0;
  tree.RemoveFromSelection(top[1]);
  EXPECT_EQ(tree.SelectedCount(), 0u);
  EXPECT_FALSE(tree.Selected(top[1]));
  // With nothing selected the anchor falls back to the focused node.
  EXPECT_EQ(tree.RangeAnchor(), top[3]);
  EXPECT_EQ(removals, 1);
  EXPECT_EQ(changes, 1);
  // A node that is not selected is no removal at all.
  tree.RemoveFromSelection(top[1]);
  EXPECT_EQ(removals, 1);
}

TEST_F(SelectionFocus, FocusNodeAndColumnKeepsTheColumnForAnInvalidOne) {
  for (int i = 0; i < 3; ++i) tree.Header().Columns().Add();
  std::vector<std::pair<PVorelNode, TColumnIndex>> focusEvents;
  tree.OnFocusChanged = [&](TBaseVorelTree*, PVorelNode n, TColumnIndex c) {
    focusEvents.emplace_back(n, c);
  };
  EXPECT_TRUE(tree.FocusNodeAndColumn(top[0], 2));
  EXPECT_EQ(tree.FocusedColumn(), 2);
  // There are columns 0 to 2, so 99 is invalid. The node still moves, and the event carries the
  // kept column 2.
  tree.FocusNodeAndColumn(top[1], 99);
  EXPECT_EQ(tree.FocusedNode(), top[1]);
  EXPECT_EQ(tree.FocusedColumn(), 2);
  // Only the column moving still counts as a change.
  tree.FocusNodeAndColumn(top[1], 0);
  EXPECT_EQ(focusEvents, (std::vector<std::pair<PVorelNode, TColumnIndex>>{
                             {top[0], 2}, {top[1], 2}, {top[1], 0}}));

  // A refused focus change keeps the old column too.
  tree.OnFocusChanging = [](TBaseVorelTree*, PVorelNode, PVorelNode, TColumnIndex, TColumnIndex,
                            bool& allowed) { allowed = false; };
  EXPECT_FALSE(tree.FocusNodeAndColumn(top[2], 1));
  EXPECT_EQ(tree.FocusedNode(), top[1]);
  EXPECT_EQ(tree.FocusedColumn(), 0);
  EXPECT_EQ(focusEvents.size(), 3u);
}

// Focusing a node brings it into view and gives it a column that is shown.
TEST(FocusNode, TheFocusedNodeScrollsIntoViewWithAShownColumn) {
  TTestTree tree;
  tree.SetBounds(0, 0, 200, 100);
  tree.SetDefaultNodeHeight(20);
  tree.Handle();
  // 20 nodes of height 20 make 400 in a window 100 high, so the last node starts well below the
  // view.
  tree.SetRootNodeCount(20);
  TVorelTreeColumns& columns = tree.Header().Columns();
  for (int i = 0; i < 2; ++i) columns.Add()->SetWidth(80);
  PVorelNode last = tree.GetLast();
  tree.SetFocusedNode(last);
  const TRect r = tree.GetDisplayRect(last, NoColumn, false);
  // OffsetY turns negative when the content is scrolled down; the next two checks ask for the
  // whole node in view, not just a part.
  EXPECT_LT(tree.OffsetY(), 0);
  EXPECT_LE(r.Bottom, tree.ClientHeight());
  EXPECT_GE(r.Top, 0);
  EXPECT_EQ(tree.FocusedColumn(), tree.Header().MainColumn());

  // A hidden focused column gives way to the main column.
  tree.SetFocusedColumn(1);
  // Hidden while it has the focus. Going to the first node then also has to bring the offset back
  // to 0.
  columns[1].SetVisible(false);
  tree.SetFocusedNode(tree.GetFirst());
  EXPECT_EQ(tree.FocusedColumn(), 0);
  EXPECT_EQ(tree.OffsetY(), 0);
}

}  // namespace
