// The selection store against a model, check-state propagation, and freeing
// a node that the tree still refers to.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vorel-tree/tests/test_tree.h"

namespace vorel {

// The stored node references, as the tests need to plant them.
struct TVorelTreeTestAccess {
  using TField = PVorelNode& (*)(TBaseVorelTree&);
  // Each accessor returns a reference to the tree's own field, so a test can both plant a node
  // there and read what the tree leaves. Those that fit TField can stand as function pointers in a
  // case table.
  static PVorelNode& CheckNode(TBaseVorelTree& t) { return t.checkNode_; }
  static PVorelNode& LastSearchNode(TBaseVorelTree& t) { return t.lastSearchNode_; }
  static PVorelNode& LastDropTarget(TBaseVorelTree& t) { return t.lastDropTarget_; }
  static PVorelNode& DropTarget(TBaseVorelTree& t) { return t.dropTargetNode_; }
  static PVorelNode& RangeAnchor(TBaseVorelTree& t) { return t.rangeAnchor_; }
  static PVorelNode& HeightTrackNode(TBaseVorelTree& t) { return t.heightTrackNode_; }
  static PVorelNode& HintNode(TBaseVorelTree& t) { return t.hintData_.Node; }
  static PVorelNode& LastHintNode(TBaseVorelTree& t) { return t.lastHintNode_; }
  static PVorelNode& HotNode(TBaseVorelTree& t) { return t.currentHotNode_; }
  static std::string& SearchBuffer(TBaseVorelTree& t) { return t.searchBuffer_; }
  static void Enter(TBaseVorelTree& t, TVorelTreeStates s) { t.DoStateChange(s); }
};

}  // namespace vorel

namespace {

using namespace vorel;
using voreltest::TTestTree;

// The using-declarations put these base methods in the public part, so tests can call the store
// directly.
class TStoreTree : public TTestTree {
 public:
  using TBaseVorelTree::AddToSelection;
  using TBaseVorelTree::CheckGlyphIndex;
  using TBaseVorelTree::ClearSelectionStore;
  using TBaseVorelTree::NextCheckState;
  using TBaseVorelTree::RemoveFromSelectionStore;
};

// --- selection store ---

TEST(SelectionStore, AgreesWithASetOverTenThousandRandomOperations) {
  TStoreTree tree;
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
  tree.SetRootNodeCount(300);
  std::vector<PVorelNode> pool;
  for (PVorelNode n = tree.GetFirst(); n; n = tree.GetNext(n)) pool.push_back(n);
  std::set<PVorelNode> model;
  std::mt19937 random(20261213);
  auto pick = [&] { return pool[random() % pool.size()]; };
  // Operations left before the open update is closed; 0 means none is open, so updates never nest
  // here.
  int updateLeft = 0;
  for (int step = 0; step < 10000; ++step) {
    // Now and then a run of operations inside an update, where removals are
    // only marked until its end.
    if (updateLeft == 0 && random() % 50 == 0) {
      tree.BeginUpdate();
      updateLeft = 1 + static_cast<int>(random() % 30);
    }
    const unsigned op = random() % 100;
    if (op < 55) {
      // The random picks may repeat a node or name one already selected; the set ignores both, and
      // the store has to do the same. Adds take 55 of 100 draws, single removals 43 and a full
      // clear 2.
      TNodeArray nodes;
      const unsigned k = 1 + random() % 6;
      for (unsigned i = 0; i < k; ++i) nodes.push_back(pick());
      tree.AddToSelection(nodes, static_cast<int32_t>(nodes.size()), false);
      model.insert(nodes.begin(), nodes.end());
    } else if (op < 98) {
      PVorelNode n = pick();
      tree.RemoveFromSelectionStore(n);
      model.erase(n);
    } else {
      tree.ClearSelectionStore(false);
      model.clear();
    }
    // The countdown follows the operation, so a count of 1 still wraps one operation. The step
    // that reaches 0 ends the update and is compared at once, which checks the deferred removals.
    if (updateLeft > 0 && --updateLeft == 0) tree.EndUpdate();
    if (updateLeft > 0) continue;
    // A set of pointers iterates in ascending order without duplicates, so equality also demands
    // that the store is sorted by address and holds each node once.
    const TNodeArray expected(model.begin(), model.end());
    ASSERT_EQ(tree.SelectionStore(), expected) << "step " << step;
    ASSERT_EQ(tree.SelectedCount(), model.size()) << "step " << step;
  }
  // The last step may leave an update open; its removals have to be settled before the nodes are
  // asked one by one.
  if (updateLeft > 0) tree.EndUpdate();
  for (PVorelNode n : pool) EXPECT_EQ(tree.IsSelected(n), model.count(n) == 1);
}

TEST(SelectionStore, RejectsDisabledNodesAndOtherLevelsUnderTheConstraint) {
  TStoreTree tree;
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() |
                        TVRSelectionOptions{toMultiSelect, toLevelSelectConstraint});
  tree.SetRootNodeCount(3);
  PVorelNode a = tree.GetFirst();
  PVorelNode b = tree.GetNextSibling(a);
  PVorelNode c = tree.GetNextSibling(b);
  PVorelNode child = tree.AddChild(a);
  c->States.Include(vsDisabled);
  // The refused nodes sit between the accepted ones: child lies one level deeper than a, and c is
  // disabled. The store must close the gap and keep the two that remain.
  TNodeArray nodes{a, child, c, b};
  EXPECT_TRUE(tree.AddToSelection(nodes, 4, false));
  TNodeArray expected{a, b};
  // The store is ordered by address, which need not follow the order in which the nodes were
  // created.
  std::sort(expected.begin(), expected.end(), std::less<PVorelNode>());
  EXPECT_EQ(tree.SelectionStore(), expected);
  EXPECT_FALSE(tree.IsSelected(child));
  EXPECT_FALSE(tree.IsSelected(c));
}

TEST(SelectionStore, SelectingWithoutMultiSelectReplacesTheSelection) {
  TStoreTree tree;
  tree.SetRootNodeCount(2);
  PVorelNode a = tree.GetFirst();
  PVorelNode b = tree.GetNext(a);
  tree.SetSelected(a, true);
  tree.SetSelected(b, true);
  EXPECT_EQ(tree.SelectionStore(), TNodeArray{b});
  EXPECT_FALSE(tree.SetSelected(tree.RootNode(), true));
  EXPECT_FALSE(tree.SetSelected(nullptr, true));
}

// --- check states ---

TEST(CheckStates, NextStateOfEachKind) {
  // A plain box goes from mixed to checked, while a tristate box runs the full circle of
  // unchecked, checked, mixed. A radio button has no next state that clears it, so checked stays
  // checked.
  struct Case {
    const char* name;
    TCheckType type;
    TCheckState from, to;
  } cases[] = {
      {"check box unchecked", ctCheckBox, csUncheckedNormal, csCheckedNormal},
      {"check box mixed", ctCheckBox, csMixedNormal, csCheckedNormal},
      {"check box checked", ctCheckBox, csCheckedNormal, csUncheckedNormal},
      {"tristate unchecked", ctTriStateCheckBox, csUncheckedNormal, csCheckedNormal},
      {"tristate checked", ctTriStateCheckBox, csCheckedNormal, csMixedNormal},
      {"tristate mixed", ctTriStateCheckBox, csMixedNormal, csUncheckedNormal},
      {"radio checked stays", ctRadioButton, csCheckedNormal, csCheckedNormal},
      {"radio unchecked", ctRadioButton, csUncheckedNormal, csCheckedNormal},
      {"no check", ctNone, csUncheckedNormal, csMixedNormal},
  };
  TStoreTree tree;
  for (const Case& c : cases) EXPECT_EQ(tree.NextCheckState(c.type, c.from), c.to) << c.name;
}

TEST(CheckStates, GlyphIndexes) {
  // The rows fit groups of four in the order normal, hot, pressed, disabled: unchecked radio from
  // 1, checked radio from 5, unchecked box from 9, checked box from 13, mixed from 17. Pressed
  // wins over hot (17 + 2 = 19), disabled over pressed (13 + 3 = 16) and over hot (17 + 3 = 20). A
  // mixed radio shares the mixed box glyphs.
  struct Case {
    const char* name;
    TCheckType type;
    TCheckState state;
    bool enabled, hot;
    int32_t glyph;
  } cases[] = {
      {"no check box", ctNone, csCheckedNormal, true, false, -1},
      {"unchecked box", ctCheckBox, csUncheckedNormal, true, false, 9},
      {"hot checked box", ctCheckBox, csCheckedNormal, true, true, 14},
      {"pressed hot mixed tristate", ctTriStateCheckBox, csMixedPressed, true, true, 19},
      {"disabled pressed checked box", ctCheckBox, csCheckedPressed, false, false, 16},
      {"unchecked radio", ctRadioButton, csUncheckedNormal, true, false, 1},
      {"checked radio pressed", ctRadioButton, csCheckedPressed, true, false, 7},
      {"disabled mixed radio", ctRadioButton, csMixedNormal, false, true, 20},
  };
  TStoreTree tree;
  for (const Case& c : cases)
    EXPECT_EQ(tree.CheckGlyphIndex(c.type, c.state, c.enabled, c.hot), c.glyph) << c.name;
}

// A tristate parent with three plain check-box children.
class TristateFamily : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = tree.AddChild(nullptr);
    for (int i = 0; i < 3; ++i) kids.push_back(tree.AddChild(parent));
    tree.InitNode(parent);
    tree.SetCheckType(parent, ctTriStateCheckBox);
    for (PVorelNode k : kids) {
      tree.InitNode(k);
      tree.SetCheckType(k, ctCheckBox);
    }
  }
  TStoreTree tree;
  PVorelNode parent = nullptr;
  std::vector<PVorelNode> kids;
};

TEST_F(TristateFamily, PropagationUpAndDown) {
  const TCheckState U = csUncheckedNormal, C = csCheckedNormal, M = csMixedNormal;
  struct Case {
    const char* name;
    std::vector<TCheckState> kidsBefore;
    TCheckState parentBefore;
    int target;  // -1 the parent, else a child
    TCheckState value;
    int refusedKid;  // a child whose OnChecking refuses, -1 none
    TCheckState parentAfter;
    std::vector<TCheckState> kidsAfter;
  };
  const Case cases[] = {
      {"checking the parent checks all three", {U, U, U}, U, -1, C, -1, C, {C, C, C}},
      {"a child refusing leaves the parent mixed", {U, U, U}, U, -1, C, 1, M, {C, U, C}},
      {"checking the last unchecked child", {C, C, U}, M, 2, C, -1, C, {C, C, C}},
      {"unchecking one of three checked", {C, C, C}, C, 0, U, -1, M, {U, C, C}},
      {"unchecking the last checked child", {U, U, C}, M, 2, U, -1, U, {U, U, U}},
      {"unchecking a mixed parent unchecks all", {C, U, C}, M, -1, U, -1, U, {U, U, U}},
  };
  for (const Case& c : cases) {
    // The fields are written directly, which raises no events and starts no propagation, so each
    // row begins with just the states it names even though the rows share one tree.
    for (size_t i = 0; i < 3; ++i) kids[i]->CheckState = c.kidsBefore[i];
    parent->CheckState = c.parentBefore;
    // Replaced for each row. It vetoes one child at most: in the second row the parent is set to
    // checked, the middle child stays unchecked, the other two follow, and the parent ends as
    // mixed instead of checked.
    tree.OnChecking = [&](TBaseVorelTree*, PVorelNode n, TCheckState&, bool& allowed) {
      if (c.refusedKid >= 0 && n == kids[static_cast<size_t>(c.refusedKid)]) allowed = false;
    };
    tree.SetCheckState(c.target < 0 ? parent : kids[static_cast<size_t>(c.target)], c.value);
    EXPECT_EQ(parent->CheckState, c.parentAfter) << c.name;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kids[i]->CheckState, c.kidsAfter[i]) << c.name;
    // The propagation marks must be gone after each call, also when a child refused.
    EXPECT_FALSE(tree.TreeStates().Contains(tsCheckPropagation)) << c.name;
    EXPECT_FALSE(parent->States.Contains(vsChecking)) << c.name;
  }
}

TEST_F(TristateFamily, SettingTheCurrentStateOrAReadOnlyTreeFiresNothing) {
  int events = 0;
  tree.OnChecking = [&](TBaseVorelTree*, PVorelNode, TCheckState&, bool&) { ++events; };
  tree.OnChecked = [&](TBaseVorelTree*, PVorelNode) { ++events; };
  // The child is already unchecked, so this is no change and even OnChecking is not asked.
  tree.SetCheckState(kids[0], csUncheckedNormal);
  EXPECT_EQ(events, 0);
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toReadOnly});
  tree.SetCheckState(kids[0], csCheckedNormal);
  EXPECT_EQ(kids[0]->CheckState, csUncheckedNormal);
}

TEST(CheckStates, CheckingARadioButtonUnchecksItsSiblingsWithoutAsking) {
  TStoreTree tree;
  tree.SetRootNodeCount(3);
  std::vector<PVorelNode> radios;
  for (PVorelNode n = tree.GetFirst(); n; n = tree.GetNextSibling(n)) {
    tree.SetCheckType(n, ctRadioButton);
    radios.push_back(n);
  }
  // Set directly, before the handlers are attached, so neither list starts with an entry for this
  // node.
  radios[0]->CheckState = csCheckedNormal;
  std::vector<PVorelNode> asked;
  std::vector<PVorelNode> checked;
  tree.OnChecking = [&](TBaseVorelTree*, PVorelNode n, TCheckState&, bool&) { asked.push_back(n); };
  tree.OnChecked = [&](TBaseVorelTree*, PVorelNode n) { checked.push_back(n); };
  tree.SetCheckState(radios[1], csCheckedNormal);
  EXPECT_EQ(radios[0]->CheckState, csUncheckedNormal);
  EXPECT_EQ(radios[1]->CheckState, csCheckedNormal);
  EXPECT_EQ(radios[2]->CheckState, csUncheckedNormal);
  // radios[0] lost its check above, yet it appears in neither list: unchecking a sibling raises no
  // event, so a handler has no chance to refuse it.
  EXPECT_EQ(asked, (std::vector<PVorelNode>{radios[1]}));
  EXPECT_EQ(checked, (std::vector<PVorelNode>{radios[1]}));
}

TEST(Operations, CancelledOnlyWhileAnOperationRuns) {
  TStoreTree tree;
  std::vector<std::string> log;
  tree.OnStartOperation = [&](TBaseVorelTree*, TVROperationKind) { log.push_back("start"); };
  tree.OnEndOperation = [&](TBaseVorelTree*, TVROperationKind) { log.push_back("end"); };
  // Nothing cancels between begin and end, so the query is false inside the running operation, and
  // the log shows one start and one end for the pair.
  tree.BeginOperation(okSortTree);
  EXPECT_FALSE(tree.OperationCanceled());
  tree.EndOperation(okSortTree);
  EXPECT_EQ(log, (std::vector<std::string>{"start", "end"}));
}

// --- freeing a node the tree still refers to ---

TEST(FreeingANode, ForgetsEveryStoredReferenceAndAbandonsWhatWasPending) {
  using A = TVorelTreeTestAccess;
  struct Case {
    const char* name;
    A::TField field;
    TVorelTreeStates pending;  // entered before, must be left after
  } cases[] = {
      {"pending check node", &A::CheckNode, {tsMouseCheckPending, tsKeyCheckPending}},
      {"last incremental-search node",
       &A::LastSearchNode,
       {tsIncrementalSearching, tsIncrementalSearchPending}},
      {"height-tracking node",
       &A::HeightTrackNode,
       {tsNodeHeightTracking, tsNodeHeightTrackPending}},
      {"last drop target", &A::LastDropTarget, {}},
      {"drop target", &A::DropTarget, {}},
      {"range anchor", &A::RangeAnchor, {}},
      {"hint's node", &A::HintNode, {}},
      {"last hint node", &A::LastHintNode, {}},
      {"hot node", &A::HotNode, {}},
  };
  for (const Case& c : cases) {
    // A new tree for each row, so a state or reference from one cannot leak into the next.
    TStoreTree tree;
    tree.SetRootNodeCount(3);
    PVorelNode victim = tree.GetNext(tree.GetFirst());
    c.field(tree) = victim;
    // Filled for each row but checked only for the last-search node, whose loss has to drop the
    // typed text as well.
    A::SearchBuffer(tree) = "ab";
    A::Enter(tree, c.pending);
    tree.DeleteNode(victim);
    EXPECT_EQ(c.field(tree), nullptr) << c.name;
    EXPECT_EQ((tree.TreeStates() & c.pending), TVorelTreeStates{}) << c.name;
    if (c.field == &A::LastSearchNode) {
      EXPECT_TRUE(A::SearchBuffer(tree).empty()) << c.name;
    }
    // A reference to another node stays.
    PVorelNode other = tree.GetFirst();
    // Two nodes are left. Freeing the last must not touch a field that points to the first, so the
    // tree has to compare the node before it clears.
    c.field(tree) = other;
    tree.DeleteNode(tree.GetLast());
    EXPECT_EQ(c.field(tree), other) << c.name;
    c.field(tree) = nullptr;
  }
}

TEST(FreeingANode, DeletingChildrenAndClearingLeaveNoReferenceBehind) {
  using A = TVorelTreeTestAccess;
  TStoreTree tree;
  PVorelNode parent = tree.AddChild(nullptr);
  PVorelNode child = tree.AddChild(parent);
  A::CheckNode(tree) = child;
  A::HeightTrackNode(tree) = child;
  A::HintNode(tree) = child;
  // DeleteChildren here and Clear below are other ways to free nodes than DeleteNode, and
  // references have to be dropped on these paths too. Three fields point to the same child, so
  // clearing the first match is not enough.
  tree.DeleteChildren(parent);
  EXPECT_EQ(A::CheckNode(tree), nullptr);
  EXPECT_EQ(A::HeightTrackNode(tree), nullptr);
  EXPECT_EQ(A::HintNode(tree), nullptr);
  A::LastHintNode(tree) = parent;
  tree.Clear();
  EXPECT_EQ(A::LastHintNode(tree), nullptr);
}

}  // namespace

namespace {

TEST(AlwaysSelectNode, CollapsingOverTheSelectedNodeSelectsItsVisibleAncestor) {
  TStoreTree tree;
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toAlwaysSelectNode});
  PVorelNode parent = tree.AddChild(nullptr);
  PVorelNode child = tree.AddChild(parent);
  // Expanding first makes child visible when it is selected. The collapse then hides it, and the
  // option moves the selection to parent, so the count stays at 1 rather than falling to 0 or
  // rising to 2.
  tree.SetExpanded(parent, true);
  tree.SetSelected(child, true);
  tree.SetExpanded(parent, false);
  EXPECT_TRUE(tree.IsSelected(parent));
  EXPECT_FALSE(tree.IsSelected(child));
  EXPECT_EQ(tree.SelectedCount(), 1u);
}

}  // namespace
