// Option defaults and couplings, colours, change notifications with their
// delay, update batching and adding nodes with user data.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "vorel-tree/tests/test_tree.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"

namespace {

using namespace vorel;
using voreltest::TTestTree;

// Pins the state of a tree on which nothing has been set. The option sets are compared as whole
// bit masks, so one option added to or dropped from a default set changes the number and fails
// here, even if no other test looks at that option.
TEST(TreeOptions, ANewTreeHasTheDocumentedDefaults) {
  TTestTree tree;
  TCustomVorelTreeOptions& o = tree.TreeOptions();
  EXPECT_EQ(o.PaintOptions().Bits(), 0x1AB1u);
  EXPECT_EQ(o.AutoOptions().Bits(), 0x359u);
  EXPECT_EQ(o.SelectionOptions().Bits(), 0x244u);
  EXPECT_EQ(o.MiscOptions().Bits(), 0x0Au);
  // Animation starts with an empty set although the duration below is already 200. The coupling
  // between the two therefore acts when the duration is changed, not when the tree is built.
  EXPECT_TRUE(o.AnimationOptions().Empty());
  EXPECT_EQ(tree.Colors().Color(TVRColors::OddRowColor), widgets::clNone);
  EXPECT_EQ(tree.Colors().Color(TVRColors::EvenRowColor), widgets::clNone);
  EXPECT_EQ(tree.Colors().Color(TVRColors::BorderColor), widgets::clBtnFace);
  EXPECT_EQ(tree.AnimationDuration(), 200u);
  EXPECT_EQ(tree.ChangeDelay(), 0u);
  EXPECT_EQ(tree.IncrementalSearch(), isNone);
  EXPECT_EQ(tree.SelectionBlendFactor(), 128);
  EXPECT_EQ(tree.HintMode(), hmTooltip);
  EXPECT_EQ(tree.DefaultPasteMode(), amAddChildLast);
  EXPECT_EQ(tree.FocusedColumn(), NoColumn);
}

// Each row changes a setting and then asks about a property that should have followed it. The
// predicate returns a bool, so one expectation serves the whole table and the name tells which row
// failed.
TEST(TreeOptions, CouplingsBetweenOptionsAndProperties) {
  struct Case {
    const char* name;
    std::function<void(TTestTree&)> change;
    std::function<bool(TTestTree&)> holds;
  } cases[] = {
      {"AnimationDuration 0 removes toAnimatedToggle",
       [](TTestTree& t) {
         // 200 is the default as well; setting it first states the starting point, so that the
         // step to 0 is a real change of value whatever the default becomes.
         t.SetAnimationDuration(200);
         t.SetAnimationDuration(0);
       },
       [](TTestTree& t) { return !t.TreeOptions().AnimationOptions().Contains(toAnimatedToggle); }},
      {"AnimationDuration back to 200 adds toAnimatedToggle",
       [](TTestTree& t) {
         // The detour through 0 matters: a new tree already has a duration of 200 with
         // toAnimatedToggle absent, so setting 200 straight away would change no value and could
         // not show the option being added.
         t.SetAnimationDuration(0);
         t.SetAnimationDuration(200);
       },
       [](TTestTree& t) { return t.TreeOptions().AnimationOptions().Contains(toAnimatedToggle); }},
      {"toFixedIndent turns toShowRoot on",
       [](TTestTree& t) {
         auto& o = t.TreeOptions();
         // toShowRoot is taken out first. The set passed in the next statement does not contain it
         // either, so finding it afterwards proves that toFixedIndent brought it in.
         o.SetPaintOptions(o.PaintOptions() - TVRPaintOptions{toShowRoot});
         o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toFixedIndent});
       },
       [](TTestTree& t) { return t.TreeOptions().PaintOptions().Contains(toShowRoot); }},
      {"toFixedIndent off leaves toShowRoot on",
       [](TTestTree& t) {
         auto& o = t.TreeOptions();
         // The coupling works in one direction. Switching toFixedIndent on brings toShowRoot
         // along, and switching it off again removes toFixedIndent alone.
         o.SetPaintOptions(o.PaintOptions() | TVRPaintOptions{toFixedIndent});
         o.SetPaintOptions(o.PaintOptions() - TVRPaintOptions{toFixedIndent});
       },
       [](TTestTree& t) { return t.TreeOptions().PaintOptions().Contains(toShowRoot); }},
      {"AutoScrollInterval is kept within 1 .. 1000 ms",
       [](TTestTree& t) { t.SetAutoScrollInterval(5000); },
       [](TTestTree& t) { return t.AutoScrollInterval() == 1000; }},
      {"IncrementalSearch isNone forgets the search",
       [](TTestTree& t) {
         // A search mode is switched on first, because isNone is the default and setting it on a
         // new tree would change nothing.
         t.SetIncrementalSearch(isAll);
         t.SetIncrementalSearch(isNone);
       },
       [](TTestTree& t) { return t.IncrementalSearch() == isNone; }},
  };
  // A new tree for each row keeps one coupling from preparing the ground for the next.
  for (const Case& c : cases) {
    TTestTree tree;
    c.change(tree);
    EXPECT_TRUE(c.holds(tree)) << c.name;
  }
}

// Options that restrict which nodes may be selected together drop the present selection when they
// change, since the selected nodes might break the new rule. An option that merely affects
// scrolling must leave the selection alone.
TEST(TreeOptions, SelectionOptionChangesThatClearTheSelection) {
  struct Case {
    const char* name;
    TVRSelectionOption option;
    // True puts the option into the set, false takes it out. Only the toMultiSelect row takes
    // something away, because that option has to be on for two nodes to be selected at all.
    bool add;
    bool clears;
  } cases[] = {
      {"switching toMultiSelect off", toMultiSelect, false, true},
      {"adding toLevelSelectConstraint", toLevelSelectConstraint, true, true},
      {"adding toSiblingSelectConstraint", toSiblingSelectConstraint, true, true},
      {"adding toCenterScrollIntoView", toCenterScrollIntoView, true, false},
  };
  for (const Case& c : cases) {
    TTestTree tree;
    auto& o = tree.TreeOptions();
    // Multiple selection is needed in each case, so that the two selected nodes below can exist
    // side by side.
    o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
    tree.SetRootNodeCount(3);
    tree.SetSelected(tree.GetFirst(), true);
    tree.SetSelected(tree.GetLast(), true);
    // Stops the test if the two nodes are not both selected, as the cleared and kept counts below
    // would then mean nothing.
    ASSERT_EQ(tree.SelectedCount(), 2u) << c.name;
    int changes = 0;
    // Connected after the selection has been made, so the counter holds just the notifications
    // caused by the change of option.
    tree.OnChange = [&](TBaseVorelTree*, PVorelNode) { ++changes; };
    // The whole current set is taken, altered by one option and written back. Writing a set with
    // the single option in it would also switch off toMultiSelect and clear the selection for the
    // wrong reason.
    TVRSelectionOptions s = o.SelectionOptions();
    if (c.add)
      s.Include(c.option);
    else
      s.Exclude(c.option);
    o.SetSelectionOptions(s);
    EXPECT_EQ(tree.SelectedCount(), c.clears ? 0u : 2u) << c.name;
    EXPECT_EQ(tree.IsSelected(tree.GetFirst()), !c.clears) << c.name;
    // Clearing is reported once, not once per node: two nodes lose their selection and the counter
    // still ends at 1.
    EXPECT_EQ(changes, c.clears ? 1 : 0) << c.name;
  }
}

// Two colours are moved away from their defaults in the source, so a copy that does nothing would
// show. The loop then compares the complete range of indices, which also covers the colours left
// at their defaults.
TEST(TreeColors, AssigningCopiesAllNineteen) {
  TTestTree a;
  TTestTree b;
  a.Colors().SetColor(TVRColors::OddRowColor, 0x00FF00);
  a.Colors().SetColor(TVRColors::BorderColor, 0x000080);
  b.Colors().Assign(a.Colors());
  for (int i = 0; i < TVRColors::ColorCount; ++i)
    EXPECT_EQ(b.Colors().Color(TVRColors::TIndex(i)), a.Colors().Color(TVRColors::TIndex(i)));
}

// --- change notifications ---

class ChangeNotification : public ::testing::Test {
 protected:
  // Prepares five top-level nodes with multiple selection allowed. The handlers are connected
  // last, so nothing reported while the nodes are being created ends up in the records. They
  // append in the order of the calls, which lets the tests check order as well as number.
  void SetUp() override {
    auto& o = tree.TreeOptions();
    o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
    tree.SetRootNodeCount(5);
    tree.OnChange = [&](TBaseVorelTree*, PVorelNode n) { changes.push_back(n); };
    tree.OnStructureChange = [&](TBaseVorelTree*, PVorelNode n, TChangeReason r) {
      structure.push_back({n, r});
    };
  }
  // The timers are the clock: a tick is the delay having passed.
  void Tick(uintptr_t ID) { TimerList().Tick(tree.Handle(), ID); }

  TTestTree tree;
  std::vector<PVorelNode> changes;
  // Node and reason of each structure notification. A recorded pointer may be null or belong to a
  // node deleted since, so the tests compare it and do not follow it.
  std::vector<std::pair<PVorelNode, TChangeReason>> structure;
};

// With the default delay of 0 there is nothing to wait for: each selection calls OnChange before
// SetSelected returns, giving two records in the order a, b.
TEST_F(ChangeNotification, WithoutADelayEverySelectionChangeIsReportedAtOnce) {
  tree.Handle();
  PVorelNode a = tree.GetFirst();
  PVorelNode b = tree.GetNext(a);
  tree.SetSelected(a, true);
  tree.SetSelected(b, true);
  EXPECT_EQ(changes, (std::vector<PVorelNode>{a, b}));
}

TEST_F(ChangeNotification, ThreeChangesWithinTheDelayAreReportedOnceForTheLastNode) {
  // Timers are addressed by the window handle, as Tick shows, so the window is brought into being
  // before a delay is used.
  tree.Handle();
  tree.SetChangeDelay(200);
  PVorelNode a = tree.GetFirst();
  PVorelNode b = tree.GetNext(a);
  PVorelNode c = tree.GetNext(b);
  tree.SetSelected(a, true);
  tree.SetSelected(b, true);
  tree.SetSelected(c, true);
  // The selections themselves have already happened; just the report is held back, with
  // tsChangePending marking that one is owed.
  EXPECT_TRUE(changes.empty());
  EXPECT_TRUE(tree.TreeStates().Contains(tsChangePending));
  Tick(ChangeTimer);
  // Changes to a, b and c shrink to a single call that names c. An owner using a delay must
  // therefore look at the selection itself and not expect to hear of each node.
  EXPECT_EQ(changes, (std::vector<PVorelNode>{c}));
  EXPECT_FALSE(tree.TreeStates().Contains(tsChangePending));
  Tick(ChangeTimer);  // a stray tick after delivery reports nothing
  EXPECT_EQ(changes.size(), 1u);
}

// Structure changes run on a timer of their own, apart from the one for selection changes. An
// addition and a deletion within the same delay have different reasons, so the one report that is
// left carries crAccumulated in place of either.
TEST_F(ChangeNotification, DelayedStructureChangesAccumulateTheirReasons) {
  tree.Handle();
  tree.SetChangeDelay(500);
  PVorelNode first = tree.GetFirst();
  tree.AddChild(first);
  tree.DeleteNode(tree.GetLast());
  EXPECT_TRUE(structure.empty());
  Tick(StructureChangeTimer);
  // An ASSERT, because the next line reads element 0 and must not run on an empty vector.
  ASSERT_EQ(structure.size(), 1u);
  EXPECT_EQ(structure[0].second, crAccumulated);
}

// Waiting for the timer would hand the owner a node that no longer exists. Deleting a selected
// node therefore bypasses the delay, and the report arrives without a tick.
TEST_F(ChangeNotification, DeletingASelectedNodeReportsAtOnceEvenWithADelay) {
  tree.Handle();
  tree.SetChangeDelay(500);
  PVorelNode a = tree.GetFirst();
  tree.SetSelected(a, true);
  // Drops whatever selecting the node may have recorded, so the entry found below stems from the
  // deletion.
  changes.clear();
  tree.DeleteNode(a);
  // After the deletion a serves as an address to compare with and is not dereferenced.
  EXPECT_EQ(changes, (std::vector<PVorelNode>{a}));
  EXPECT_EQ(tree.SelectedCount(), 0u);
}

// An update batches its structure changes. One change keeps its own reason, while several become
// crAccumulated; both arrive with a null node, because the additions go to the top level or no
// single node stands for them.
TEST_F(ChangeNotification, AddingInsideAnUpdateReportsOnceAtItsEnd) {
  struct Case {
    const char* name;
    int additions;
    TChangeReason reason;
  } cases[] = {{"one addition", 1, crChildAdded}, {"three additions", 3, crAccumulated}};
  for (const Case& c : cases) {
    // The same tree serves both rows and keeps its nodes, so the record of the previous row has to
    // go first. The number of nodes does not matter here, just the number of reports.
    structure.clear();
    std::vector<TVRUpdateState> updating;
    tree.OnUpdating = [&](TBaseVorelTree*, TVRUpdateState s) { updating.push_back(s); };
    tree.BeginUpdate();
    for (int i = 0; i < c.additions; ++i) tree.AddChild(nullptr);
    // Inside the update the owner hears nothing yet, even though the nodes have already been
    // added.
    EXPECT_TRUE(structure.empty()) << c.name;
    tree.EndUpdate();
    ASSERT_EQ(structure.size(), 1u) << c.name;
    EXPECT_EQ(structure[0].first, nullptr) << c.name;
    EXPECT_EQ(structure[0].second, c.reason) << c.name;
    // However many nodes are added, the owner sees one begin and one end.
    EXPECT_EQ(updating, (std::vector<TVRUpdateState>{usBegin, usEnd})) << c.name;
    // The handler refers to the vector of this pass, which dies at the closing brace, so it is
    // disconnected before that.
    tree.OnUpdating = nullptr;
  }
}

// BeginUpdate and EndUpdate count. The counter goes 2, then 1 after the inner end, then 0 after
// the outer one, and the step to 0 is what delivers the report and clears tsUpdating.
TEST_F(ChangeNotification, NestedUpdatesDeliverOnlyAtTheOutermostEnd) {
  tree.BeginUpdate();
  tree.BeginUpdate();
  tree.AddChild(nullptr);
  tree.EndUpdate();
  EXPECT_TRUE(structure.empty());
  EXPECT_EQ(tree.UpdateCount(), 1);
  tree.EndUpdate();
  EXPECT_EQ(structure.size(), 1u);
  EXPECT_FALSE(tree.TreeStates().Contains(tsUpdating));
  tree.EndUpdate();  // an unmatched end leaves the counter at 0
  EXPECT_EQ(tree.UpdateCount(), 0);
}

// --- adding with user data ---

TEST(AddChild, UserDataIsStoredInTheFirstEightBytesAndAsksForTheFreeNotification) {
  TTestTree tree;
  // Room for one 64-bit pointer, which is what AddChild stores when it is given user data.
  tree.SetNodeDataSize(8);
  int object = 42;
  PVorelNode node = tree.AddChild(nullptr, &object);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(tree.GetNodeLevel(node), 0u);
  // GetNodeData yields the address of the node's data area, read here as holding an int pointer.
  // The value in it is the address of the object itself, so the tree keeps a reference and makes
  // no copy of the 42.
  EXPECT_EQ(*tree.GetNodeData<int*>(node), &object);
  // The flag is set although OnFreeNode has no handler yet. It belongs to the node, so a handler
  // connected later, as below, still gets the call and can release what the data points to.
  EXPECT_TRUE(node->States.Contains(vsOnFreeNodeCallRequired));
  std::vector<PVorelNode> freed;
  tree.OnFreeNode = [&](TBaseVorelTree*, PVorelNode n) { freed.push_back(n); };
  tree.DeleteNode(node);
  EXPECT_EQ(freed, (std::vector<PVorelNode>{node}));
}

// The node is already part of the tree when the size check fails. The exception therefore does not
// undo the addition: counts and notification agree with a tree that has one node, which merely
// lacks its data.
TEST(AddChild, UserDataOnATooSmallDataSizeRaisesAndKeepsTheNode) {
  TTestTree tree;
  // Four bytes cannot hold the eight-byte pointer.
  tree.SetNodeDataSize(4);
  int object = 1;
  std::vector<TChangeReason> reasons;
  tree.OnStructureChange = [&](TBaseVorelTree*, PVorelNode, TChangeReason r) {
    reasons.push_back(r);
  };
  try {
    tree.AddChild(nullptr, &object);
    // Reached just when AddChild returns normally; without it a missing exception would go
    // unnoticed.
    ADD_FAILURE() << "no error raised";
  } catch (const EVorelTreeError& e) {
    EXPECT_EQ(e.Message,
              "Cannot set initial user data because there is not enough user data space "
              "allocated.");
  }
  EXPECT_EQ(tree.RootNodeCount(), 1u);
  EXPECT_EQ(tree.VisibleCount(), 1u);
  EXPECT_EQ(reasons.size(), 1u);  // the owner still hears of the addition
  // No data was stored, so there is nothing for the owner to release and the free notification is
  // not requested.
  EXPECT_FALSE(tree.GetFirst()->States.Contains(vsOnFreeNodeCallRequired));
}

// Refusal is signalled by a null result and not by an exception, so a caller has to check the
// pointer before using it.
TEST(AddChild, AReadOnlyTreeAddsNothing) {
  TTestTree tree;
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toReadOnly});
  EXPECT_EQ(tree.AddChild(nullptr), nullptr);
  EXPECT_EQ(tree.RootNodeCount(), 0u);
}

}  // namespace

namespace {

// Scaling by the DPI ratio applies to a value the user has set and leaves a default one as it is.
// The first row goes from 24 to 24 * 1.5 = 36 for the default height and for existing nodes; the
// second stays at the standard height.
TEST(AutoAdjustLayout, ScalesOnlyWhatDiffersFromItsDefault) {
  struct Case {
    const char* name;
    uint32_t rowHeight;  // 0 keeps the default
    // 0 in this and the next field means that the standard height is expected, which is known only
    // once a tree exists.
    uint32_t rowsAfter;
    uint32_t defaultAfter;
  } cases[] = {
      {"rows of 24 pixels at a ratio of 1.5", 24, 36, 36},
      {"rows left at the default", 0, 0, 0},
  };
  for (const Case& c : cases) {
    TTestTree tree;
    // Read before anything is set, so these are the true defaults to compare with later.
    const uint32_t standard = tree.DefaultNodeHeight();
    const uint32_t indent = tree.Indent();
    if (c.rowHeight != 0) tree.SetDefaultNodeHeight(c.rowHeight);
    tree.SetRootNodeCount(3);
    tree.DoAutoAdjustLayout(lapAutoAdjustForDPI, 1.5, 1.5);
    const uint32_t rows = c.rowsAfter != 0 ? c.rowsAfter : standard;
    EXPECT_EQ(tree.DefaultNodeHeight(), c.defaultAfter != 0 ? c.defaultAfter : standard) << c.name;
    // Walks the nodes without initialising them, so the heights seen are those the adjustment left
    // and not ones assigned during the walk.
    for (PVorelNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
      EXPECT_EQ(n->NodeHeight, rows) << c.name;
    // The scroll range must follow the rows: three rows of 36 give 108. A range left at the old
    // heights would cut off the last rows or scroll past them.
    EXPECT_EQ(tree.RangeY(), static_cast<int32_t>(3 * rows)) << c.name;
    // The indent was not changed from its default, so it stays unscaled in both rows.
    EXPECT_EQ(tree.Indent(), indent) << c.name;
  }
}

}  // namespace

namespace {

// Gives a test a switch for the csLoading state, so that loading can be acted out without reading
// a form.
class TLoadingTree : public TTestTree {
 public:
  void SetLoading(bool On) { SetState(widgets::csLoading, On); }
};

// With toAutoChangeScale the rows are at least as high as the text of the
// control's font once the window exists, and again after the font grows.
TEST(AutoScale, RowsGrowToTheHeightOfTheFontsText) {
  TTestTree tree;
  tree.Font().SetSize(9);
  // Chosen far below the height of a line of text, so that growth is certain to show.
  tree.SetDefaultNodeHeight(6);
  EXPECT_EQ(tree.DefaultNodeHeight(), 6u) << "nothing to measure with before the window";
  tree.Handle();
  const uint32_t line = tree.DefaultNodeHeight();
  EXPECT_GT(line, 6u);
  tree.SetRootNodeCount(2);
  EXPECT_EQ(tree.NodeHeightOf(tree.GetFirst()), line);

  tree.Font().SetSize(27);
  // The font triples from 9 to 27. Asking for more than double leaves room for rounding and for
  // font metrics that do not grow exactly in step.
  EXPECT_GT(tree.DefaultNodeHeight(), 2 * line);
  // Rows higher than the text keep their height.
  tree.SetDefaultNodeHeight(200);
  tree.Font().SetSize(12);
  EXPECT_EQ(tree.DefaultNodeHeight(), 200u);

  TTestTree fixed;
  auto& o = fixed.TreeOptions();
  // The counterpart: without toAutoChangeScale neither the creation of the window nor a larger
  // font touches the height, and 6 remains.
  o.SetAutoOptions(o.AutoOptions() - TVRAutoOptions{toAutoChangeScale});
  fixed.SetDefaultNodeHeight(6);
  fixed.Handle();
  fixed.Font().SetSize(27);
  EXPECT_EQ(fixed.DefaultNodeHeight(), 6u);
}

TEST(AutoScale, AChangeOfScaleScalesTheRowsAndTheHeader) {
  TTestTree tree;
  tree.SetDefaultNodeHeight(24);
  tree.Header().SetHeight(20);
  // The arguments are numerator and denominator: rows go from 24 to 24 * 3 / 2 = 36 and the header
  // from 20 to 30.
  tree.ChangeScale(3, 2);
  EXPECT_EQ(tree.DefaultNodeHeight(), 36u);
  EXPECT_EQ(tree.Header().Height(), 30);
  auto& o = tree.TreeOptions();
  o.SetAutoOptions(o.AutoOptions() - TVRAutoOptions{toAutoChangeScale});
  tree.ChangeScale(2, 1);
  // With the option off a doubling has no effect on the rows; otherwise they would now be 72.
  EXPECT_EQ(tree.DefaultNodeHeight(), 36u);
}

TEST(Focus, TakingTheFocusSelectsANodeWhereOneMustBeSelected) {
  // The form is declared before the tree it owns, so the tree is destroyed first.
  widgets::TForm form(nullptr);
  TTestTree tree(&form);
  tree.SetParent(&form);
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toAlwaysSelectNode});
  tree.SetRootNodeCount(3);
  // A control can take the focus once its form is showing, hence this order.
  form.Show();
  // Adding nodes and showing the form must not select anything, or the check after SetFocus would
  // prove nothing.
  ASSERT_EQ(tree.SelectedCount(), 0u);
  tree.SetFocus();
  EXPECT_TRUE(tree.Selected(tree.GetFirst()));
}

// While loading, the root count is just remembered; Loaded() then creates the nodes. This has to
// work on a read-only tree too, because the count is part of its stored settings and no edit by
// the user.
TEST(Loading, TheAnnouncedRootNodeCountIsCreatedWhenLoadingEnds) {
  TLoadingTree tree;
  auto& o = tree.TreeOptions();
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toReadOnly});
  tree.SetLoading(true);
  tree.SetRootNodeCount(4);
  EXPECT_EQ(tree.GetFirstNoInit(), nullptr);
  // The flag goes off before Loaded() is called, so that the count is no longer merely noted.
  tree.SetLoading(false);
  tree.Loaded();
  EXPECT_EQ(tree.RootNodeCount(), 4u);
  EXPECT_EQ(tree.TotalCount(), 4u);
  EXPECT_EQ(tree.VisibleCount(), 4u);
  // Creating the nodes must leave the read-only option as it was, and the pending mark has to be
  // gone so that the count is not applied again.
  EXPECT_TRUE(tree.TreeOptions().MiscOptions().Contains(toReadOnly));
  EXPECT_FALSE(tree.TreeStates().Contains(tsNeedRootCountUpdate));
}

}  // namespace

namespace {

// The deferred report runs inside EndUpdate, so an exception from the owner passes through it. The
// counter and tsUpdating must be settled by then; a tree left in the updating state would hold
// back later reports.
TEST(EndUpdate, AnOwnerRaisingInTheDeferredNotificationLeavesTheUpdateFinished) {
  TTestTree tree;
  tree.OnStructureChange = [](TBaseVorelTree*, PVorelNode, TChangeReason) {
    throw std::runtime_error("owner failed");
  };
  tree.BeginUpdate();
  tree.AddChild(nullptr);
  EXPECT_THROW(tree.EndUpdate(), std::runtime_error);
  EXPECT_EQ(tree.UpdateCount(), 0);
  EXPECT_FALSE(tree.TreeStates().Contains(tsUpdating));
  EXPECT_EQ(tree.RootNodeCount(), 1u);
}

}  // namespace

namespace {

TEST(AssignTree, CopiesSettingsAndTheRootCountUnlessReadOnly) {
  TTestTree source;
  source.SetChangeDelay(300);
  source.SetIndent(30);
  source.SetEmptyListMessage("No disks");
  source.Colors().SetColor(TVRColors::OddRowColor, 0x123456);
  auto& so = source.TreeOptions();
  so.SetSelectionOptions(so.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
  source.SetRootNodeCount(5);

  TTestTree copy;
  copy.Assign(source);
  EXPECT_EQ(copy.ChangeDelay(), 300u);
  EXPECT_EQ(copy.Indent(), 30u);
  EXPECT_EQ(copy.EmptyListMessage(), "No disks");
  EXPECT_EQ(copy.Colors().Color(TVRColors::OddRowColor), 0x123456);
  EXPECT_TRUE(copy.TreeOptions().SelectionOptions().Contains(toMultiSelect));
  EXPECT_EQ(copy.RootNodeCount(), 5u);

  // A read-only target refuses the assignment: the delay of 300 and the five nodes do not arrive,
  // and both values stay at their defaults.
  TTestTree readOnly;
  auto& ro = readOnly.TreeOptions();
  ro.SetMiscOptions(ro.MiscOptions() | TVRMiscOptions{toReadOnly});
  readOnly.Assign(source);
  EXPECT_EQ(readOnly.ChangeDelay(), 0u);
  EXPECT_EQ(readOnly.RootNodeCount(), 0u);
}

}  // namespace

namespace {

// Every setting Assign copies, each changed on its own from its default: the
// copy differs before the assignment and agrees after it.
TEST(AssignTree, CopiesEveryListedSetting) {
  // Owns the image lists and the menu. It is declared ahead of the trees made in the loop and so
  // outlives them, and their pointers stay valid.
  widgets::TComponent owner(nullptr);
  auto* images = widgets::Create<widgets::TImageList>(&owner);
  auto* stateImages = widgets::Create<widgets::TImageList>(&owner);
  auto* menu = widgets::Create<widgets::TPopupMenu>(&owner);
  using S = std::string;
  // Numbers, enums, booleans and colours all become decimal text, so that one type of reader fits
  // the whole table and a failure prints both values.
  const auto n = [](auto V) { return std::to_string(static_cast<int64_t>(V)); };
  // Pointers are reduced to their presence. They are null in a new tree, so this is enough to tell
  // a changed setting from an untouched one.
  const auto p = [](const void* V) { return S(V != nullptr ? "set" : "none"); };
  struct Setting {
    const char* Name;
    std::function<void(TTestTree&)> Change;
    std::function<std::string(TTestTree&)> Read;
  };
  // Each new value must differ from the default and must also survive the setter. The scroll
  // interval of 7, for example, lies within the permitted 1 to 1000. Settings changed by negation
  // need no knowledge of their default.
  const std::vector<Setting> settings = {
      {"Align", [](TTestTree& T) { T.SetAlign(widgets::alClient); },
       [&](TTestTree& T) { return n(T.Align()); }},
      {"Anchors", [](TTestTree& T) { T.SetAnchors({widgets::akRight, widgets::akBottom}); },
       [&](TTestTree& T) { return n(T.Anchors().Bits()); }},
      {"AutoScrollDelay", [](TTestTree& T) { T.SetAutoScrollDelay(321); },
       [&](TTestTree& T) { return n(T.AutoScrollDelay()); }},
      {"AutoScrollInterval", [](TTestTree& T) { T.SetAutoScrollInterval(7); },
       [&](TTestTree& T) { return n(T.AutoScrollInterval()); }},
      {"auto size", [](TTestTree& T) { T.SetAutoSize(true); },
       [&](TTestTree& T) { return n(T.AutoSize()); }},
      {"BiDiMode", [](TTestTree& T) { T.SetBiDiMode(bdRightToLeft); },
       [&](TTestTree& T) { return n(T.BiDiMode()); }},
      {"BorderStyle", [](TTestTree& T) { T.SetBorderStyle(widgets::bsNone); },
       [&](TTestTree& T) { return n(T.BorderStyle()); }},
      {"BorderWidth", [](TTestTree& T) { T.SetBorderWidth(3); },
       [&](TTestTree& T) { return n(T.BorderWidth()); }},
      {"ChangeDelay", [](TTestTree& T) { T.SetChangeDelay(300); },
       [&](TTestTree& T) { return n(T.ChangeDelay()); }},
      {"CheckImageKind", [](TTestTree& T) { T.SetCheckImageKind(ckDark); },
       [&](TTestTree& T) { return n(T.CheckImageKind()); }},
      {"Color", [](TTestTree& T) { T.SetColor(0x102030); },
       [&](TTestTree& T) { return n(T.Color()); }},
      {"Colors", [](TTestTree& T) { T.Colors().SetColor(TVRColors::OddRowColor, 0x123456); },
       [&](TTestTree& T) { return n(T.Colors().Color(TVRColors::OddRowColor)); }},
      {"Constraints", [](TTestTree& T) { T.Constraints().SetMaxWidth(900); },
       [&](TTestTree& T) { return n(T.Constraints().MaxWidth()); }},
      {"DefaultNodeHeight", [](TTestTree& T) { T.SetDefaultNodeHeight(31); },
       [&](TTestTree& T) { return n(T.DefaultNodeHeight()); }},
      {"DefaultPasteMode", [](TTestTree& T) { T.SetDefaultPasteMode(amInsertBefore); },
       [&](TTestTree& T) { return n(T.DefaultPasteMode()); }},
      {"DragCursor", [](TTestTree& T) { T.SetDragCursor(widgets::crMultiDrag); },
       [&](TTestTree& T) { return n(T.DragCursor()); }},
      {"DragKind", [](TTestTree& T) { T.SetDragKind(widgets::dkDock); },
       [&](TTestTree& T) { return n(T.DragKind()); }},
      {"DragMode", [](TTestTree& T) { T.SetDragMode(widgets::dmAutomatic); },
       [&](TTestTree& T) { return n(T.DragMode()); }},
      {"Enabled", [](TTestTree& T) { T.SetEnabled(false); },
       [&](TTestTree& T) { return n(T.Enabled()); }},
      {"Font", [](TTestTree& T) { T.Font().SetSize(23); },
       [&](TTestTree& T) { return n(T.Font().Size()); }},
      {"Header", [](TTestTree& T) { T.Header().SetHeight(40); },
       [&](TTestTree& T) { return n(T.Header().Height()); }},
      {"HintMode", [](TTestTree& T) { T.SetHintMode(hmHint); },
       [&](TTestTree& T) { return n(T.HintMode()); }},
      {"HotCursor", [](TTestTree& T) { T.SetHotCursor(widgets::crHandPoint); },
       [&](TTestTree& T) { return n(T.HotCursor()); }},
      {"Images", [&](TTestTree& T) { T.SetImages(images); },
       [&](TTestTree& T) { return p(T.Images()); }},
      {"Indent", [](TTestTree& T) { T.SetIndent(30); },
       [&](TTestTree& T) { return n(T.Indent()); }},
      {"Margin", [](TTestTree& T) { T.SetMargin(9); },
       [&](TTestTree& T) { return n(T.Margin()); }},
      {"NodeAlignment", [](TTestTree& T) { T.SetNodeAlignment(naFromTop); },
       [&](TTestTree& T) { return n(T.NodeAlignment()); }},
      {"NodeDataSize", [](TTestTree& T) { T.SetNodeDataSize(16); },
       [&](TTestTree& T) { return n(T.NodeDataSize()); }},
      {"TreeOptions",
       [](TTestTree& T) {
         auto& o = T.TreeOptions();
         // One option stands for the option object as a whole; it is added to the present set so
         // that the other defaults stay.
         o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toMultiSelect});
       },
       [&](TTestTree& T) { return n(T.TreeOptions().SelectionOptions().Bits()); }},
      {"ParentColor", [](TTestTree& T) { T.SetParentColor(true); },
       [&](TTestTree& T) { return n(T.ParentColor()); }},
      {"ParentFont", [](TTestTree& T) { T.SetParentFont(false); },
       [&](TTestTree& T) { return n(T.ParentFont()); }},
      {"ParentShowHint", [](TTestTree& T) { T.SetParentShowHint(!T.ParentShowHint()); },
       [&](TTestTree& T) { return n(T.ParentShowHint()); }},
      {"PopupMenu", [&](TTestTree& T) { T.SetPopupMenu(menu); },
       [&](TTestTree& T) { return p(T.PopupMenu()); }},
      {"RootNodeCount", [](TTestTree& T) { T.SetRootNodeCount(5); },
       [&](TTestTree& T) { return n(T.RootNodeCount()); }},
      {"ScrollBarOptions", [](TTestTree& T) { T.ScrollBarOptions().VerticalIncrement = 55; },
       [&](TTestTree& T) { return n(T.ScrollBarOptions().VerticalIncrement); }},
      {"ShowHint", [](TTestTree& T) { T.SetShowHint(!T.ShowHint()); },
       [&](TTestTree& T) { return n(T.ShowHint()); }},
      {"StateImages", [&](TTestTree& T) { T.SetStateImages(stateImages); },
       [&](TTestTree& T) { return p(T.StateImages()); }},
      {"TabOrder", [](TTestTree& T) { T.SetTabOrder(4); },
       [&](TTestTree& T) { return n(T.TabOrder()); }},
      {"TabStop", [](TTestTree& T) { T.SetTabStop(!T.TabStop()); },
       [&](TTestTree& T) { return n(T.TabStop()); }},
      {"Visible", [](TTestTree& T) { T.SetVisible(false); },
       [&](TTestTree& T) { return n(T.Visible()); }},
      {"SelectionCurveRadius", [](TTestTree& T) { T.SetSelectionCurveRadius(5); },
       [&](TTestTree& T) { return n(T.SelectionCurveRadius()); }},
      {"SelectionBlendFactor", [](TTestTree& T) { T.SetSelectionBlendFactor(77); },
       [&](TTestTree& T) { return n(T.SelectionBlendFactor()); }},
      {"EmptyListMessage", [](TTestTree& T) { T.SetEmptyListMessage("No disks"); },
       [&](TTestTree& T) { return T.EmptyListMessage(); }},
      {"ImagesWidth", [](TTestTree& T) { T.SetImagesWidth(24); },
       [&](TTestTree& T) { return n(T.ImagesWidth()); }},
      {"StateImagesWidth", [](TTestTree& T) { T.SetStateImagesWidth(20); },
       [&](TTestTree& T) { return n(T.StateImagesWidth()); }},
  };
  // Guards the table against a row lost by accident, which no other check here would notice.
  EXPECT_EQ(settings.size(), 45u);
  for (const Setting& setting : settings) {
    TTestTree source;
    TTestTree copy;
    setting.Change(source);
    // Without this check a value equal to the default would pass even if Assign skipped the
    // setting. Being an ASSERT, it ends the whole test at the first such row.
    ASSERT_NE(setting.Read(copy), setting.Read(source)) << setting.Name << " kept its default";
    copy.Assign(source);
    EXPECT_EQ(setting.Read(copy), setting.Read(source)) << setting.Name;
  }
}

// The header takes every published setting of the other header, its columns
// first.
TEST(AssignHeader, CopiesColumnsAndSettings) {
  TTestTree a;
  TTestTree b;
  TVRHeader& source = a.Header();
  // Comes first because the main, sort and auto-size indices set below refer to these columns.
  voreltest::ShowThreeColumns(a);
  source.SetMainColumn(1);
  source.SetSortColumn(2);
  source.SetSortDirection(sdDescending);
  source.SetAutoSizeIndex(2);
  source.SetBackground(0x203040);
  source.SetStyle(hsPlates);
  // The limits are set before the height, and 33 lies between 18 and 60, so neither limit alters
  // it.
  source.SetMaxHeight(60);
  source.SetMinHeight(18);
  source.SetHeight(33);
  source.SetImagesWidth(12);
  source.FixedAreaConstraints().SetMaxWidthPercent(40);
  b.Header().Assign(source);
  const TVRHeader& copy = b.Header();
  // The next line indexes a column, so a wrong count has to stop the test here.
  ASSERT_EQ(b.Header().Columns().Count(), 3);
  EXPECT_EQ(b.Header().Columns()[1].Text(), "Size");
  EXPECT_EQ(copy.MainColumn(), 1);
  EXPECT_EQ(copy.SortColumn(), 2);
  EXPECT_EQ(copy.SortDirection(), sdDescending);
  EXPECT_EQ(copy.AutoSizeIndex(), 2);
  EXPECT_EQ(copy.Background(), widgets::TColor(0x203040));
  EXPECT_EQ(copy.Style(), hsPlates);
  EXPECT_EQ(copy.MaxHeight(), 60);
  EXPECT_EQ(copy.MinHeight(), 18);
  EXPECT_EQ(copy.Height(), 33);
  EXPECT_EQ(copy.ImagesWidth(), 12);
  EXPECT_EQ(copy.Options(), source.Options());
  EXPECT_EQ(b.Header().FixedAreaConstraints().MaxWidthPercent(), 40);
}

}  // namespace
