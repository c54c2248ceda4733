// Node records, child counts, branch totals and positions.
#include <gtest/gtest.h>

#include <vector>

#include "vorel-tree/tests/test_tree.h"

namespace {

using namespace vorel;
using voreltest::LinearRows;
using voreltest::TTestTree;

TEST(TreeStructure, ANewTreeHasOnlyTheHiddenRoot) {
  TTestTree tree;
  // The hidden root counts itself in TotalCount, so an empty tree gives 1 there, while
  // RootNodeCount and VisibleCount leave it out and give 0.
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(tree.VisibleCount(), 0u);
  EXPECT_EQ(tree.GetFirst(), nullptr);
}

TEST(TreeStructure, RootNodeCountThreeGivesIndexesZeroToTwoAndTotals) {
  TTestTree tree;
  tree.SetRootNodeCount(3);
  const uint32_t h = tree.DefaultNodeHeight();
  std::vector<uint32_t> indexes;
  // The NoInit walk reads the sibling chain without initialising any node, so the indexes must
  // already be set when the records are created.
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
    indexes.push_back(n->Index);
  EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(tree.RootNode()->TotalCount, 4u);
  // The hidden root adds one default row of its own to TotalHeight but not to RangeY. Three
  // children therefore give 4 * h here and 3 * h for the scrollable range.
  EXPECT_EQ(tree.RootNode()->TotalHeight, 4 * h);
  EXPECT_EQ(tree.VisibleCount(), 3u);
  EXPECT_EQ(tree.RangeY(), static_cast<int32_t>(3 * h));
}

TEST(TreeStructure, SettingTheSameChildCountChangesNothing) {
  TTestTree tree;
  tree.SetRootNodeCount(3);
  int notifications = 0;
  tree.OnStructureChange = [&](TBaseVorelTree*, PVorelNode, TChangeReason) { ++notifications; };
  PVorelNode first = tree.GetFirstNoInit();
  // A null node stands for the hidden root, so this asks for the count that SetRootNodeCount
  // already made. The unchanged first pointer shows that the records were kept, not rebuilt with
  // an equal count.
  tree.SetChildCount(nullptr, 3);
  EXPECT_EQ(notifications, 0);
  EXPECT_EQ(tree.GetFirstNoInit(), first);
}

TEST(TreeStructure, ReducingAChildCountDeletesFromTheEnd) {
  TTestTree tree;
  tree.SetRootNodeCount(5);
  std::vector<PVorelNode> before;
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) before.push_back(n);
  std::vector<TChangeReason> reasons;
  // The handler is attached after the five nodes exist, so it records only the notifications of
  // the shrink.
  tree.OnStructureChange = [&](TBaseVorelTree*, PVorelNode, TChangeReason r) {
    reasons.push_back(r);
  };
  tree.SetChildCount(nullptr, 2);
  std::vector<PVorelNode> after;
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) after.push_back(n);
  ASSERT_EQ(after.size(), 2u);
  // Comparing pointers rather than indexes proves that the survivors are the original first two
  // records and that nodes 2, 3 and 4 went.
  EXPECT_EQ(after[0], before[0]);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[1]->Index, 1u);
  EXPECT_EQ(tree.RootNode()->TotalCount, 3u);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  ASSERT_FALSE(reasons.empty());
  // The last reason is crChildAdded even when the count goes down, so a handler can't read it as
  // proof of growth.
  EXPECT_EQ(reasons.back(), crChildAdded);
}

TEST(TreeStructure, ReadOnlyRefusesChildCountsAndHeights) {
  TTestTree tree;
  tree.SetRootNodeCount(2);
  PVorelNode first = tree.GetFirstNoInit();
  // The option is set only after the two nodes exist, because a read-only tree refuses
  // SetChildCount. OR-ing with the current set keeps the other options.
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() | TVRMiscOptions{toReadOnly});
  tree.SetChildCount(nullptr, 10);
  tree.SetNodeHeight(first, 99);
  EXPECT_EQ(tree.RootNodeCount(), 2u);
  EXPECT_EQ(first->NodeHeight, tree.DefaultNodeHeight());
}

TEST(TreeStructure, ChangingNodeDataSizeRebuildsFreshNodes) {
  TTestTree tree;
  // Sorting on insertion (on by default) would initialise every node.
  tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TVRAutoOptions{toAutoSort});
  tree.SetNodeDataSize(4);
  tree.SetRootNodeCount(5);
  // GetFirst initialises the node it returns, unlike GetFirstNoInit, and so gives one node with
  // both state and data to lose.
  PVorelNode first = tree.GetFirst();  // initialised
  *static_cast<uint32_t*>(tree.GetNodeData(first)) = 0xDEADBEEF;
  ASSERT_TRUE(first->States.Contains(vsInitialized));
  // The size of a node record changes, so the nodes are built anew with the same count. The
  // pointer in first must not be used after this call.
  tree.SetNodeDataSize(16);
  EXPECT_EQ(tree.RootNodeCount(), 5u);
  int initialised = 0;
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) {
    if (n->States.Contains(vsInitialized)) ++initialised;
    // The marker written to the first node is gone and the data of all five nodes reads as zero,
    // so user data doesn't survive a size change.
    EXPECT_EQ(*static_cast<uint32_t*>(tree.GetNodeData(n)), 0u);
  }
  EXPECT_EQ(initialised, 0);
}

TEST(TreeStructure, DefaultNodeHeightZeroRestoresTheScaledDefault) {
  TTestTree tree;
  // The default is 25 pixels at 96 per inch, scaled with integer division: 120 per inch gives 3000
  // / 96 = 31, with the fraction dropped.
  const uint32_t scaled = static_cast<uint32_t>(25 * tree.Font().PixelsPerInch() / 96);
  tree.SetDefaultNodeHeight(40);
  // The hidden root follows the default height too. Its row is part of its TotalHeight, so the
  // totals would drift if it kept the old value.
  EXPECT_EQ(tree.RootNode()->NodeHeight, 40u);
  tree.SetDefaultNodeHeight(0);
  EXPECT_EQ(tree.DefaultNodeHeight(), scaled);
  EXPECT_EQ(tree.RootNode()->NodeHeight, scaled);
}

TEST(TreeStructure, ACollapsedParentCarriesOnlyItsOwnHeightUntilExpanded) {
  TTestTree tree;
  // Top-level nodes arrive with a null Parent, not with the hidden root. Only they get the
  // children flag, which keeps the tree two levels deep.
  tree.OnInitNode = [](TBaseVorelTree*, PVorelNode Parent, PVorelNode, TVorelNodeInitStates& s) {
    if (Parent == nullptr) s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 3; };
  tree.SetRootNodeCount(2);
  const uint32_t h = tree.DefaultNodeHeight();
  PVorelNode first = tree.GetFirst();
  tree.SetChildCount(first, 3);
  EXPECT_EQ(first->TotalHeight, h);
  // TotalCount covers the node and its three children whether or not it is expanded, while
  // TotalHeight and VisibleCount take in the children only once they show.
  EXPECT_EQ(first->TotalCount, 4u);
  EXPECT_EQ(tree.VisibleCount(), 2u);

  tree.ToggleNode(first);
  EXPECT_EQ(first->TotalHeight, 4 * h);
  EXPECT_EQ(tree.RootNode()->TotalHeight, 6 * h);  // root row + 2 + 3 children
  EXPECT_EQ(tree.VisibleCount(), 5u);

  // The second toggle takes the three rows out of the heights and the visible count again, back to
  // the values before the expansion.
  tree.ToggleNode(first);
  EXPECT_EQ(first->TotalHeight, h);
  EXPECT_EQ(tree.VisibleCount(), 2u);
}

TEST(TreeStructure, GetNodeAtClampsNegativeAndAnswersNilPastTheLastRow) {
  TTestTree tree;
  tree.SetRootNodeCount(3);
  const int32_t h = static_cast<int32_t>(tree.DefaultNodeHeight());
  // Each row covers the half-open range from its top to its top plus h. With h = 25, y = 74 is the
  // last pixel of index 2 and y = 75 is past the end.
  struct Case {
    const char* name;
    int32_t y;
    int index;  // -1: no node
  } cases[] = {
      {"negative y", -50, 0}, {"top row", 0, 0},          {"last pixel of first row", h - 1, 0},
      {"second row", h, 1},   {"last row", 3 * h - 1, 2}, {"past the last row", 3 * h, -1}};
  for (const Case& c : cases) {
    // The start value is one that no row can have, so the later check proves that GetNodeAt wrote
    // the top.
    int32_t top = -1;
    PVorelNode n = tree.GetNodeAt(c.y, false, top);
    if (c.index < 0) {
      EXPECT_EQ(n, nullptr) << c.name;
    } else {
      ASSERT_NE(n, nullptr) << c.name;
      EXPECT_EQ(n->Index, static_cast<uint32_t>(c.index)) << c.name;
      // The reported top is that of the whole row and not the y asked for; a negative y is clamped
      // to the first row and gives 0.
      EXPECT_EQ(top, c.index * h) << c.name;
    }
  }
}

TEST(TreeStructure, FreeNodeRunsOnlyForInitialisedNodesOrRequestedData) {
  TTestTree tree;
  // Sorting on insertion (on by default) would initialise every node.
  tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() - TVRAutoOptions{toAutoSort});
  tree.SetNodeDataSize(8);
  tree.SetRootNodeCount(3);
  PVorelNode a = tree.GetFirst();        // initialised
  PVorelNode b = tree.GetNextNoInit(a);  // untouched
  PVorelNode c = tree.GetNextNoInit(b);  // data asked for
  // The result isn't needed: asking for the data is enough to make the node count for OnFreeNode,
  // though it was never initialised.
  tree.GetNodeData(c);
  std::vector<PVorelNode> freed;
  tree.OnFreeNode = [&](TBaseVorelTree*, PVorelNode n) { freed.push_back(n); };
  tree.Clear();
  // Clear frees from the last child to the first, so c comes before a. The untouched b is released
  // without an event, as no handler could have attached anything to it.
  EXPECT_EQ(freed, (std::vector<PVorelNode>{c, a}));
  EXPECT_EQ(tree.RootNode()->TotalCount, 1u);
  EXPECT_EQ(tree.VisibleCount(), 0u);
}

TEST(TreeStructure, ReservedInternalDataSitsBetweenHeaderAndUserData) {
  class TReservingTree : public TTestTree {
   public:
    // The reservation is made in the constructor, before any node exists, because it moves the
    // place of the user data in each record.
    TReservingTree() { Offset = ReserveInternalData(4); }
    uint32_t Offset;
  } tree;
  EXPECT_EQ(tree.Offset, NodeHeaderSize);
  // The 4 bytes asked for take up 8, so the user data starts 8 bytes after the header and not 4.
  EXPECT_EQ(tree.InternalDataTotalSize(), 8u);
  tree.SetNodeDataSize(8);
  tree.SetRootNodeCount(1);
  PVorelNode n = tree.GetFirstNoInit();
  EXPECT_EQ(static_cast<char*>(tree.GetNodeData(n)) - reinterpret_cast<char*>(n),
            static_cast<ptrdiff_t>(NodeHeaderSize + 8));
}

TEST(TreeStructure, CompareNodePositionsFollowsTreeOrder) {
  TTestTree tree;
  tree.SetRootNodeCount(3);
  PVorelNode first = tree.GetFirstNoInit();
  PVorelNode third = first->NextSibling->NextSibling;
  // The first node is given children but not expanded; the comparisons below go by structure and
  // don't need the child to be visible.
  tree.SetChildCount(first, 2);
  PVorelNode child = first->FirstChild;
  EXPECT_EQ(tree.CompareNodePositions(first, first, false), 0);
  EXPECT_LT(tree.CompareNodePositions(first, third, false), 0);
  // The child sits one level deeper than third, so the order is decided by its parent, which comes
  // before third.
  EXPECT_GT(tree.CompareNodePositions(third, child, false), 0);
  // A parent's row comes before its children's, unless they are drawn above it.
  EXPECT_LT(tree.CompareNodePositions(first, child, false), 0);
  EXPECT_GT(tree.CompareNodePositions(child, first, false), 0);
  auto& o = tree.TreeOptions();
  o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toChildrenAbove});
  // The last argument says whether toChildrenAbove counts. With true the child precedes its
  // parent; with false the order stays parent first even though the option is on.
  EXPECT_GT(tree.CompareNodePositions(first, child, true), 0);
  EXPECT_LT(tree.CompareNodePositions(first, child, false), 0);
}

TEST(TreeStructure, FilteredNodesLeaveTheTotalsAndTheVisibleCount) {
  TTestTree tree;
  tree.OnInitNode = [](TBaseVorelTree*, PVorelNode, PVorelNode Node, TVorelNodeInitStates& s) {
    if (Node->Index == 1) s.Include(ivsFiltered);
  };
  tree.SetRootNodeCount(3);
  const uint32_t h = tree.DefaultNodeHeight();
  // The filter flag is set in OnInitNode, so the whole tree is initialised first; otherwise an
  // untouched node 1 would still count as a visible row.
  tree.ValidateNode(nullptr, true);
  EXPECT_EQ(tree.VisibleCount(), 2u);
  // The hidden root's row plus the two unfiltered nodes make 3 * h; the filtered node adds no
  // height.
  EXPECT_EQ(tree.RootNode()->TotalHeight, 3 * h);
  EXPECT_EQ(LinearRows(tree).size(), 2u);
}

}  // namespace
