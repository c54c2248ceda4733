// Walking the tree in tree order and display order, with and without
// initialising, and the for-each walks.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vorel-tree/tests/test_tree.h"

namespace {

using namespace vorel;
using voreltest::TTestTree;

// A tree of this shape; B is collapsed and C is invisible:
//   A (expanded): A0, A1 (expanded): A1a
//   B (collapsed): B0
//   C (invisible)
//   D
class NavigationTest : public ::testing::Test {
 protected:
  // Takes the node pointers straight from the links. Each child count has to be set before
  // FirstChild or LastChild is read, and A1 must exist before it can be given A1a.
  void SetUp() override {
    tree.SetRootNodeCount(4);
    A = tree.GetFirstNoInit();
    B = A->NextSibling;
    C = B->NextSibling;
    D = C->NextSibling;
    tree.SetChildCount(A, 2);
    A0 = A->FirstChild;
    A1 = A->LastChild;
    tree.SetChildCount(A1, 1);
    A1a = A1->FirstChild;
    tree.SetChildCount(B, 1);
    B0 = B->FirstChild;
    // One toggle each turns A and A1 from collapsed to expanded. B gets a child but no toggle,
    // which leaves B0 under a collapsed parent.
    tree.ToggleNode(A);
    tree.ToggleNode(A1);
    C->States.Exclude(vsVisible);  // navigation only reads the flag
    // Filled last, since it copies the eight pointers as they are now; a node added to the shape
    // needs an entry here or it prints as "?".
    names = {{A, "A"}, {A0, "A0"}, {A1, "A1"}, {A1a, "A1a"},
             {B, "B"}, {B0, "B0"}, {C, "C"},   {D, "D"}};
  }

  // Turns a node into its label so that whole walks compare as strings. A node outside the shape,
  // such as the hidden root, gives "?" and stays distinct from the "nil" of a null pointer.
  std::string Name(PVorelNode n) {
    for (auto& [node, name] : names)
      if (node == n) return name;
    return n == nullptr ? "nil" : "?";
  }

  // Follows next from first until it answers null and joins the labels with single spaces. A null
  // first gives an empty string; a step function that ran in a circle would never return.
  std::string Walk(PVorelNode first, const std::function<PVorelNode(PVorelNode)>& next) {
    std::string out;
    for (PVorelNode n = first; n != nullptr; n = next(n)) out += (out.empty() ? "" : " ") + Name(n);
    return out;
  }

  TTestTree tree;
  PVorelNode A, A0, A1, A1a, B, B0, C, D;
  std::vector<std::pair<PVorelNode, std::string>> names;
};

// The hidden root exists even here, so these calls must answer nil instead of handing it out. A
// null node has level 0, the same number as a top-level node.
TEST(NavigationOnEmptyTree, EveryFirstAndLastOperationAnswersNil) {
  TTestTree tree;
  EXPECT_EQ(tree.GetFirst(), nullptr);
  EXPECT_EQ(tree.GetFirstNoInit(), nullptr);
  EXPECT_EQ(tree.GetLast(), nullptr);
  EXPECT_EQ(tree.GetLastNoInit(), nullptr);
  EXPECT_EQ(tree.GetFirstVisible(), nullptr);
  EXPECT_EQ(tree.GetLastVisible(), nullptr);
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
  EXPECT_EQ(tree.GetFirstLeaf(), nullptr);
  EXPECT_EQ(tree.GetFirstInitialized(), nullptr);
  EXPECT_EQ(tree.FirstAtLevel(0), nullptr);
  EXPECT_EQ(tree.GetFirstChild(nullptr), nullptr);
  EXPECT_EQ(tree.GetNodeLevel(nullptr), 0u);
}

// Tree order puts a parent before its children and ignores both expansion and visibility, which is
// why B0 and C appear. The backward walk must be the exact reverse.
TEST_F(NavigationTest, TreeOrderVisitsEveryNodeAndEndsWithNil) {
  EXPECT_EQ(Walk(tree.GetFirst(), [&](PVorelNode n) { return tree.GetNext(n); }),
            "A A0 A1 A1a B B0 C D");
  EXPECT_EQ(Walk(tree.GetLast(), [&](PVorelNode n) { return tree.GetPrevious(n); }),
            "D C B0 B A1a A1 A0 A");
  EXPECT_EQ(tree.GetNext(D), nullptr);
  EXPECT_EQ(tree.GetPrevious(A), nullptr);
  EXPECT_EQ(tree.GetNext(nullptr), nullptr);
}

// B0 drops out because its parent is collapsed, C because its visible flag was taken away; the
// backward walk leaves out the same two.
TEST_F(NavigationTest, DisplayOrderSkipsCollapsedBranchesAndInvisibleNodes) {
  EXPECT_EQ(Walk(tree.GetFirstVisible(), [&](PVorelNode n) { return tree.GetNextVisible(n); }),
            "A A0 A1 A1a B D");
  EXPECT_EQ(Walk(tree.GetLastVisible(), [&](PVorelNode n) { return tree.GetPreviousVisible(n); }),
            "D B A1a A1 A0 A");
}

// The start node is itself not displayed. Forward, the walk leaves B, passes the invisible C and
// lands on D; backward, the nearest displayed node is the collapsed parent B.
TEST_F(NavigationTest, AWalkFromInsideACollapsedBranchGoesOnAfterIt) {
  EXPECT_EQ(Name(tree.GetNextVisible(B0)), "D");
  EXPECT_EQ(Name(tree.GetPreviousVisible(B0)), "B");
  EXPECT_EQ(Name(tree.GetNextVisibleNoInit(B0)), "D");
}

TEST_F(NavigationTest, LevelsAncestorsAndNearestVisibleAncestor) {
  EXPECT_EQ(tree.GetNodeLevel(A1a), 2u);
  EXPECT_EQ(Name(tree.FirstAtLevel(1)), "A0");
  // The walk at one level crosses from parent to parent: after A1 it passes A1a, which is a level
  // deeper, and finds B0 although B is collapsed.
  EXPECT_EQ(Walk(tree.FirstAtLevel(1), [&](PVorelNode n) { return tree.NextAtLevel(n, 1); }),
            "A0 A1 B0");
  // A node does not count as its own descendant.
  EXPECT_FALSE(tree.IsDescendantOf(A1a, A1a));
  EXPECT_TRUE(tree.IsDescendantOf(A1a, A));
  EXPECT_FALSE(tree.IsDescendantOf(A, A1a));
  // For a top-level node the two upward queries differ: this one answers the hidden root, while
  // NodeParent answers nil. Callers must check for the right one.
  EXPECT_EQ(tree.NearestVisibleAncestor(A), tree.RootNode());
  EXPECT_EQ(tree.NearestVisibleAncestor(B0), B);
  EXPECT_EQ(tree.NodeParent(A), nullptr);
  EXPECT_EQ(tree.NodeParent(A0), A);
}

TEST_F(NavigationTest, ForEachWalksEnumerateByMode) {
  std::string all, visible, children;
  for (PVorelNode n : tree.Nodes()) all += Name(n) + " ";
  TVRNodeWalk visibleWalk{TVRNodeWalk::wmVisibleNoInit, &tree, true};
  for (PVorelNode n : visibleWalk) visible += Name(n) + " ";
  TVRNodeWalk childWalk{TVRNodeWalk::wmChildren, &tree, false, A};
  // Only direct children are visited, so A1a is missing although A1 is expanded.
  for (PVorelNode n : childWalk) children += Name(n) + " ";
  EXPECT_EQ(all, "A A0 A1 A1a B B0 C D ");
  EXPECT_EQ(visible, "A A0 A1 A1a B D ");
  EXPECT_EQ(children, "A0 A1 ");
  TVRNodeWalk leaves{TVRNodeWalk::wmLeaves, &tree};
  std::string leafNames;
  for (PVorelNode n : leaves) leafNames += Name(n) + " ";
  // A leaf is a node without children, displayed or not: B0 under the collapsed B and the
  // invisible C both count.
  EXPECT_EQ(leafNames, "A0 A1a B0 C D ");
}

// Top-level nodes announce children that are created on demand.
class AnnouncedChildren : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sorting on insertion (on by default) would initialise every node.
    tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() -
                                      TVRAutoOptions{toAutoSort});
    // Only top-level nodes have a null Parent here, so children made on demand announce none of
    // their own and the tree stops growing at level 1.
    tree.OnInitNode = [&](TBaseVorelTree*, PVorelNode Parent, PVorelNode, TVorelNodeInitStates& s) {
      ++initNodes;
      if (Parent == nullptr) s.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [&](TBaseVorelTree*, PVorelNode, uint32_t& Count) {
      ++initChildren;
      Count = 2;
    };
    // Counts the question and leaves the height as it was.
    tree.OnMeasureItem = [&](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode, int32_t&) {
      ++measures;
    };
    tree.SetRootNodeCount(3);
    // Only this counter is set back. An init event during the set-up would stay in Events() and
    // fail the test that expects 0.
    measures = 0;
  }
  int Events() const { return initNodes + initChildren + measures; }

  TTestTree tree;
  int initNodes = 0, initChildren = 0, measures = 0;
};

TEST_F(AnnouncedChildren, InitialisingWalksCreateThemAndNoInitWalksDoNot) {
  PVorelNode first = tree.GetFirstNoInit();
  // The owner has not been asked about this node yet, so the flag is set by hand. The no-init step
  // sees no existing child and goes on to the sibling; GetNext creates the two children and enters
  // the first.
  first->States.Include(vsHasChildren);
  EXPECT_EQ(tree.GetNextNoInit(first), first->NextSibling);
  EXPECT_EQ(first->ChildCount, 0u);

  EXPECT_EQ(tree.GetNext(first), first->FirstChild);
  EXPECT_EQ(first->ChildCount, 2u);

  PVorelNode second = tree.GetNextSibling(first);  // initialised: it announces children
  ASSERT_NE(tree.GetFirstChild(second), nullptr);
  EXPECT_EQ(second->ChildCount, 2u);

  // Taken through the link, not GetNextSibling, so that the node stays uninitialised.
  PVorelNode third = second->NextSibling;
  third->States.Include(vsHasChildren);
  third->States.Include(vsExpanded);  // expanded before its children exist
  // The third node is the last one, so with no children created there is nothing left to visit and
  // the answer is nil.
  EXPECT_EQ(tree.GetNextVisibleNoInit(third), nullptr);
  EXPECT_EQ(third->ChildCount, 0u);
  EXPECT_EQ(tree.GetNextVisible(third), third->FirstChild);
  EXPECT_EQ(third->ChildCount, 2u);
}

TEST_F(AnnouncedChildren, NoInitWalksNeverAskTheOwner) {
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() |
                                    TVRMiscOptions{toVariableNodeHeight});
  // Flags every node as having children, so that a walk wrongly creating them would be noticed
  // through the events and the count below.
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
    n->States.Include(vsHasChildren);
  std::vector<PVorelNode> seen;
  for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n)) seen.push_back(n);
  for (PVorelNode n = tree.GetLastNoInit(); n; n = tree.GetPreviousNoInit(n)) seen.push_back(n);
  for (PVorelNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n))
    seen.push_back(n);
  for (PVorelNode n = tree.GetLastVisibleNoInit(); n; n = tree.GetPreviousVisibleNoInit(n))
    seen.push_back(n);
  for (PVorelNode n = tree.GetFirstVisibleChildNoInit(nullptr); n;
       n = tree.GetNextVisibleSiblingNoInit(n))
    seen.push_back(n);
  seen.push_back(tree.GetLastChildNoInit(nullptr));
  for (PVorelNode n : TVRNodeWalk{TVRNodeWalk::wmAllNoInit, &tree}) seen.push_back(n);
  for (PVorelNode n : TVRNodeWalk{TVRNodeWalk::wmVisibleNoInit, &tree, true}) seen.push_back(n);
  // Seven walks over three nodes give 21, and the single last child makes 22. Children created on
  // the way would raise the number.
  EXPECT_EQ(seen.size(), 22u);
  EXPECT_EQ(Events(), 0);
  EXPECT_EQ(tree.GetFirstInitialized(), nullptr);
}

// The flag is set directly on the node, so the tree's own selection stays empty. Both queries have
// to answer nil although a scan of the flags would find this node.
TEST_F(AnnouncedChildren, FirstAndNextSelectedFollowTheSelectionCount) {
  PVorelNode first = tree.GetFirstNoInit();
  first->States.Include(vsSelected);  // flagged, but not in the selection
  EXPECT_EQ(tree.GetFirstSelected(), nullptr);
  EXPECT_EQ(tree.GetNextSelected(first), nullptr);
}

TEST(Selection, SelectionInTreeOrderResolvesSelectedDescendants) {
  TTestTree tree;
  tree.OnInitNode = [](TBaseVorelTree*, PVorelNode Parent, PVorelNode Node,
                       TVorelNodeInitStates& s) {
    // Selects the second top-level node and every first child. As only that node gets children,
    // exactly two nodes end up selected: a parent and its own first child.
    if (Parent == nullptr && Node->Index == 1) s.Include(ivsSelected);
    if (Parent != nullptr && Node->Index == 0) s.Include(ivsSelected);
  };
  tree.SetRootNodeCount(3);
  PVorelNode second = tree.GetFirstNoInit()->NextSibling;
  tree.SetChildCount(second, 2);
  // Runs the init event for the whole tree; the selection comes from that event, so it has to
  // happen before the count is checked.
  tree.ValidateNode(nullptr, true);
  ASSERT_EQ(tree.SelectedCount(), 2u);
  // With true, a node below a selected one is left out, so only the parent remains; with false
  // both are listed, the parent first.
  EXPECT_EQ(tree.SelectionInTreeOrder(true), TNodeArray{second});
  EXPECT_EQ(tree.SelectionInTreeOrder(false), (TNodeArray{second, second->FirstChild}));
  EXPECT_EQ(tree.GetFirstSelected(), second);
  EXPECT_EQ(tree.GetNextSelected(second), second->FirstChild);
  std::vector<PVorelNode> walked;
  for (PVorelNode n : tree.SelectedNodes()) walked.push_back(n);
  EXPECT_EQ(walked.size(), 2u);
}

TEST(NodeData, TheRootAndZeroSizedTreesHaveNoData) {
  TTestTree tree;
  tree.SetNodeDataSize(0);
  tree.SetRootNodeCount(1);
  EXPECT_EQ(tree.GetNodeData(tree.GetFirstNoInit()), nullptr);
  tree.SetNodeDataSize(12);
  // The node is fetched again after the size change, so the test relies on no pointer from before
  // it.
  PVorelNode n = tree.GetFirstNoInit();
  EXPECT_EQ(tree.GetNodeData(tree.RootNode()), nullptr);
  EXPECT_EQ(tree.GetNodeData(nullptr), nullptr);
  void* data = tree.GetNodeData(n);
  ASSERT_NE(data, nullptr);
  // Asking twice gives the same block, and a node whose data was handed out carries the flag
  // checked below.
  EXPECT_EQ(tree.GetNodeData(n), data);
  EXPECT_TRUE(n->States.Contains(vsOnFreeNodeCallRequired));
}

TEST(Filtering, FilteredNodesAreSkippedUnlessIncludedOrShown) {
  TTestTree tree;
  // Filters the nodes at places 0 and 2, leaving n1 and n3 as the unfiltered ones.
  tree.OnInitNode = [](TBaseVorelTree*, PVorelNode, PVorelNode Node, TVorelNodeInitStates& s) {
    if (Node->Index == 0 || Node->Index == 2) s.Include(ivsFiltered);
  };
  tree.SetRootNodeCount(4);
  tree.ValidateNode(nullptr, true);
  PVorelNode n0 = tree.GetFirstNoInit();
  PVorelNode n1 = n0->NextSibling;
  PVorelNode n3 = n1->NextSibling->NextSibling;
  EXPECT_EQ(tree.GetFirstVisible(), n1);
  EXPECT_EQ(tree.GetNextVisible(n1), n3);
  EXPECT_EQ(tree.GetPreviousVisible(n3), n1);
  EXPECT_EQ(tree.GetFirstVisibleChild(nullptr, false), n1);
  // The flag lets filtered nodes through for this one call, so the first child is n0 again instead
  // of n1.
  EXPECT_EQ(tree.GetFirstVisibleChild(nullptr, true), n0);
  EXPECT_EQ(tree.GetFirstVisibleNoInit(nullptr, true, true), n0);
  EXPECT_EQ(tree.GetLastVisible(nullptr, true, false), n3);
  EXPECT_TRUE(tree.HasFilteredNodes());

  // The paint option has the same effect on calls that pass no flag: n0 comes first, and the step
  // from n1 stops at the filtered node at place 2.
  tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() |
                                     TVRPaintOptions{toShowFilteredNodes});
  EXPECT_EQ(tree.GetFirstVisible(), n0);
  EXPECT_EQ(tree.GetNextVisible(n1), n1->NextSibling);
}

}  // namespace
