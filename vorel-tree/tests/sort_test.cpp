// Sorting siblings by the owner's comparison: order, stability, Index
// values, whole-tree sorting and cancellation.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vorel-tree/tests/test_tree.h"

namespace {

using namespace vorel;
using voreltest::TTestTree;

// A tree whose nodes carry a sort key (the part of the name before '.', so
// "b.1" and "b.2" compare equal).
class SortTest : public ::testing::Test {
 protected:
  // Sorting on every insertion would hide what the explicit calls do.
  void SetUp() override {
    // The tests that want automatic sorting switch it on again themselves.
    auto& o = tree.TreeOptions();
    o.SetAutoOptions(o.AutoOptions() - TVRAutoOptions{toAutoSort});
  }
  // The name is recorded after AddChild has returned. A comparison running during the insertion
  // would find no entry for the new node and treat its name as empty.
  PVorelNode Add(PVorelNode parent, const std::string& name) {
    PVorelNode n = tree.AddChild(parent);
    names[n] = name;
    return n;
  }
  void Fill(PVorelNode parent, const std::vector<std::string>& list) {
    for (const auto& name : list) Add(parent, name);
  }
  void UseNames() {
    tree.OnCompareNodes = [this](TBaseVorelTree*, PVorelNode a, PVorelNode b, TColumnIndex,
                                 int32_t& result) {
      ++comparisons;
      // Without a dot find returns npos and substr keeps the whole name, so "c" stays "c" while
      // "b.1" becomes "b".
      const std::string ka = names[a].substr(0, names[a].find('.'));
      const std::string kb = names[b].substr(0, names[b].find('.'));
      result = ka < kb ? -1 : (kb < ka ? 1 : 0);
    };
  }
  // The children's names in sibling order; checks both links and Index.
  std::vector<std::string> Children(PVorelNode parent) {
    std::vector<std::string> out;
    PVorelNode previous = nullptr;
    uint32_t index = 0;
    // Null stands for the top level, whose nodes hang below the tree's hidden root node.
    PVorelNode p = parent ? parent : tree.RootNode();
    for (PVorelNode n = p->FirstChild; n; n = n->NextSibling) {
      EXPECT_EQ(n->PrevSibling, previous);
      EXPECT_EQ(n->Index, index++);
      out.push_back(names[n]);
      previous = n;
    }
    // Together with the loop this covers the whole structure: for three children the indices run
    // 0, 1, 2, the last link points to the third node and the count is 3. An empty list needs a
    // null LastChild and a count of 0.
    EXPECT_EQ(p->LastChild, previous);
    EXPECT_EQ(index, p->ChildCount);
    return out;
  }

  TTestTree tree;
  std::map<PVorelNode, std::string> names;
  int comparisons = 0;
};

using Names = std::vector<std::string>;

TEST_F(SortTest, SortsBothDirectionsAndRenumbers) {
  Fill(nullptr, {"B", "A", "C"});
  UseNames();
  tree.Sort(nullptr, 0, sdAscending);
  EXPECT_EQ(Children(nullptr), (Names{"A", "B", "C"}));
  tree.Sort(nullptr, 0, sdDescending);
  EXPECT_EQ(Children(nullptr), (Names{"C", "B", "A"}));
}

// Stability holds per direction. Descending is not the ascending list reversed, which would put
// b.3 ahead of b.1; equal keys keep the order they had before the call.
TEST_F(SortTest, EqualNodesKeepTheirOrderInBothDirections) {
  Fill(nullptr, {"b.1", "c", "a", "b.2", "b.3", "a.2"});
  UseNames();
  tree.Sort(nullptr, 0, sdAscending);
  EXPECT_EQ(Children(nullptr), (Names{"a", "a.2", "b.1", "b.2", "b.3", "c"}));
  tree.Sort(nullptr, 0, sdDescending);
  EXPECT_EQ(Children(nullptr), (Names{"c", "b.1", "b.2", "b.3", "a", "a.2"}));
}

// With no OnCompareNodes handler the nodes count as equal, and a stable sort then leaves them
// where they are.
TEST_F(SortTest, WithoutAComparisonTheOrderStays) {
  Fill(nullptr, {"B", "A", "C", "D"});
  tree.Sort(nullptr, 0, sdAscending);
  EXPECT_EQ(Children(nullptr), (Names{"B", "A", "C", "D"}));
}

TEST_F(SortTest, SortTreeSortsEveryLevelButNotForColumnMinusTwo) {
  PVorelNode b = Add(nullptr, "B");
  Add(nullptr, "A");
  Fill(b, {"z", "x", "y"});
  UseNames();
  tree.SortTree(InvalidColumn, sdAscending);
  // The counter shows that the call returned without comparing, and not that it sorted and
  // happened to arrive at the same order.
  EXPECT_EQ(comparisons, 0);
  EXPECT_EQ(Children(nullptr), (Names{"B", "A"}));

  tree.SortTree(0, sdAscending);
  EXPECT_EQ(Children(nullptr), (Names{"A", "B"}));
  EXPECT_EQ(Children(b), (Names{"x", "y", "z"}));
}

TEST_F(SortTest, AutoSortLeavesCollapsedBranchesUntilTheyOpen) {
  PVorelNode b = Add(nullptr, "B");
  Add(nullptr, "A");
  Fill(b, {"z", "x", "y"});
  UseNames();
  auto& o = tree.TreeOptions();
  // Switched on once the tree is filled, so the insertions have left the children of B unsorted.
  o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoSort});
  tree.Header().SetSortColumn(0);
  tree.SortTree(0, sdAscending);
  EXPECT_EQ(Children(nullptr), (Names{"A", "B"}));
  // B is collapsed, so its children are put off; expanding it below sorts them without a further
  // call to SortTree.
  EXPECT_EQ(Children(b), (Names{"z", "x", "y"}));
  tree.SetExpanded(b, true);
  EXPECT_EQ(Children(b), (Names{"x", "y", "z"}));
}

TEST_F(SortTest, ASingleNodeIsNotTouched) {
  Add(nullptr, "A");
  UseNames();
  int operations = 0;
  // Start notifications are counted, since an owner may show progress for them. A lone node has
  // nothing to compare and must not announce an operation.
  tree.OnStartOperation = [&](TBaseVorelTree*, TVROperationKind) { ++operations; };
  tree.SortTree(0, sdAscending);
  EXPECT_EQ(operations, 0);
}

TEST_F(SortTest, CancellingStopsComparingAndTheDescent) {
  PVorelNode d = Add(nullptr, "D");
  Fill(nullptr, {"C", "B", "A"});
  Fill(d, {"z", "y"});
  tree.OnCompareNodes = [this](TBaseVorelTree* t, PVorelNode a, PVorelNode b, TColumnIndex,
                               int32_t& result) {
    ++comparisons;
    // Cancels from inside the first comparison. The result is still filled in, because the sort
    // may read it before it notices the cancellation.
    t->CancelOperation();
    result = names[a] < names[b] ? -1 : 1;
  };
  std::vector<TVROperationKind> ended;
  tree.OnEndOperation = [&](TBaseVorelTree*, TVROperationKind k) { ended.push_back(k); };
  tree.SortTree(0, sdAscending);
  // Only the first comparison counts; the children of D are never compared.
  EXPECT_EQ(comparisons, 1);
  EXPECT_EQ(Children(d), (Names{"z", "y"}));
  // The order of the cancelled level is left open, but its four nodes must all be there and
  // correctly linked, which Children checks.
  EXPECT_EQ(Children(nullptr).size(), 4u);
  // The sort of one level runs inside the sort of the tree, so it ends first. Both ends are
  // reported in spite of the cancellation, and the cancelled mark is cleared for the next
  // operation.
  EXPECT_EQ(ended, (std::vector<TVROperationKind>{okSortNode, okSortTree}));
  EXPECT_FALSE(tree.OperationCanceled());
}

TEST_F(SortTest, AThrowingComparisonLeavesAValidList) {
  Fill(nullptr, {"E", "D", "C", "B", "A"});
  int calls = 0;
  tree.OnCompareNodes = [&](TBaseVorelTree*, PVorelNode, PVorelNode, TColumnIndex, int32_t& r) {
    // Sorting five nodes takes at least four comparisons, so the third is certain to happen and
    // falls in the middle of the work.
    if (++calls == 3) throw std::runtime_error("compare failed");
    r = 1;
  };
  int ends = 0;
  tree.OnEndOperation = [&](TBaseVorelTree*, TVROperationKind) { ++ends; };
  EXPECT_THROW(tree.Sort(nullptr, 0, sdAscending), std::runtime_error);
  EXPECT_EQ(ends, 1);
  // The links are intact and the old order stands, so an interrupted sort has not moved anything.
  EXPECT_EQ(Children(nullptr), (Names{"E", "D", "C", "B", "A"}));
}

// A sort the header asks for (a new sort column or direction) sorts every
// level, not the top level alone.
TEST_F(SortTest, TheHeadersSortReachesEveryLevel) {
  UseNames();
  tree.Header().Columns().Add();
  // SetUp took toAutoSort away, so the sorting below rests on this header option. No test code
  // calls Sort or SortTree here; setting the column or the direction is enough.
  tree.Header().SetOptions(tree.Header().Options() | TVRHeaderOptions{hoHeaderClickAutoSort});
  PVorelNode b = Add(nullptr, "B");
  Add(nullptr, "A");
  Fill(b, {"y", "z", "x"});
  tree.Header().SetSortColumn(0);
  EXPECT_EQ(Children(nullptr), (Names{"A", "B"}));
  EXPECT_EQ(Children(b), (Names{"x", "y", "z"}));
  tree.Header().SetSortDirection(sdDescending);
  EXPECT_EQ(Children(nullptr), (Names{"B", "A"}));
  EXPECT_EQ(Children(b), (Names{"z", "y", "x"}));
}

}  // namespace
