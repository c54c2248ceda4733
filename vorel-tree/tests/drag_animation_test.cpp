// Drag and drop inside the process (drop modes, the drop target, expanding
// it, the clean-up after a drag) and the timed toggle animation on an
// injected clock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_tree.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/platform.h"
#include "widgets/drag_manager.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace voreltest;
using widgets::TLMessage;
using widgets::TPoint;
using widgets::TRect;

// Makes inherited members callable from the tests, so that single steps of a drag or an animation
// can be run without the mouse or the drag manager.
class TDragTree : public TTestTree {
 public:
  using TBaseVorelTree::Animate;
  using TBaseVorelTree::DoStateChange;
  using TBaseVorelTree::DragFinished;
  using TBaseVorelTree::DragLeave;
  using TBaseVorelTree::DragOver;
  using TBaseVorelTree::DropModeAt;
  using TBaseVorelTree::ExpandDropTarget;
  using TBaseVorelTree::StartNodeDrag;
};

// Five collapsed 20-pixel top-level rows with two children each, in a
// 200 x 300 window without a header.
class DragTest : public ::testing::Test {
 protected:
  DragTest() {
    tree.SetBounds(0, 0, 200, 300);
    tree.SetDefaultNodeHeight(20);
    // The handlers are set before the root nodes are created, so they are in place when the nodes
    // get initialized. Only level 0 is marked as having children, which keeps the tree two levels
    // deep.
    tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                         TVorelNodeInitStates& States) {
      if (T->GetNodeLevel(Node) == 0) States.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    tree.Handle();
    tree.SetRootNodeCount(5);
    // The animation's clock moves one millisecond on every reading.
    widgets::SetTickCountSource([this] { return ++now; });
  }
  // The clock source captures the fixture, so it must be removed before the fixture and its
  // counter go away.
  ~DragTest() override { widgets::SetTickCountSource(nullptr); }

  // Walks the siblings of the top level only, so expanded children do not shift the index. The
  // result is null when there is no such row. With nothing expanded or scrolled, row n covers y
  // 20n to 20n+19.
  PVorelNode Row(uint32_t Index) {
    PVorelNode n = tree.GetFirst();
    while (n != nullptr && n->Index != Index) n = tree.GetNextSibling(n);
    return n;
  }
  // Changes one option in a copy of the set and writes the whole set back, so the other paint
  // options survive.
  void SetPaintOption(TVRPaintOption Option, bool On) {
    TVRPaintOptions o = tree.TreeOptions().PaintOptions();
    if (On)
      o.Include(Option);
    else
      o.Exclude(Option);
    tree.TreeOptions().SetPaintOptions(o);
  }

  TDragTree tree;
  uint64_t now = 1000;
};

TEST_F(DragTest, TheDropModeFollowsTheRowHalfAndTheLabel) {
  SetPaintOption(toShowDropmark, true);
  // This is row 2, whose middle is at y 50; 45 therefore lies in the upper half and 55 in the
  // lower.
  const TRect row = widgets::Rect(0, 40, 200, 60);
  struct Case {
    const char* Where;
    THitPositions Positions;
    int32_t Y;
    TDropMode Mode;
  };
  // The half of the row matters only off the label and the icon. On either of them the mode is
  // dmOnNode, even at 55 in the lower half.
  const Case cases[] = {
      {"upper half of the row, off the label", THitPositions{hiOnItem, hiOnItemRight}, 45, dmAbove},
      {"lower half of the row, off the label", THitPositions{hiOnItem, hiOnItemRight}, 55, dmBelow},
      {"on the label", THitPositions{hiOnItem, hiOnItemLabel}, 45, dmOnNode},
      {"on the normal icon", THitPositions{hiOnItem, hiOnNormalIcon}, 55, dmOnNode},
  };
  for (const Case& c : cases) {
    THitInfo hit;
    hit.HitNode = Row(2);
    hit.HitPositions = c.Positions;
    EXPECT_EQ(tree.DropModeAt(TPoint{150, c.Y}, hit, row), c.Mode) << c.Where;
  }
  // A hit without a node gives dmNowhere, although the point lies inside the given row rectangle.
  THitInfo nowhere;
  EXPECT_EQ(tree.DropModeAt(TPoint{150, 45}, nowhere, row), dmNowhere);
  // Without the drop mark there is no above or below, so a point off the label counts as on the
  // node too.
  SetPaintOption(toShowDropmark, false);
  THitInfo hit;
  hit.HitNode = Row(2);
  hit.HitPositions = THitPositions{hiOnItem};
  EXPECT_EQ(tree.DropModeAt(TPoint{150, 45}, hit, row), dmOnNode);
}

TEST_F(DragTest, DraggingOverARowMakesItTheDropTargetUntilTheDragLeaves) {
  SetPaintOption(toShowDropmark, true);
  // Keeps the state and mode of every question put to the owner, in order, so the question asked
  // on leaving can be checked as well.
  std::vector<std::pair<TDragState, TDropMode>> asked;
  tree.OnDragOver = [&](TBaseVorelTree*, widgets::TObject*, TShiftState, TDragState State,
                        const TPoint&, TDropMode Mode, bool& Accept) {
    asked.emplace_back(State, Mode);
    Accept = State != dsDragLeave;
  };
  uint32_t effect = 0;
  // y 44 lies in the upper half of row 2, which covers 40 to 59. The accepted drag comes back as
  // true with an effect of 1.
  EXPECT_TRUE(tree.DragOver(nullptr, 0, dsDragMove, TPoint{150, 44}, effect));
  EXPECT_EQ(effect, 1u);
  EXPECT_EQ(tree.DropTargetNode(), Row(2));
  EXPECT_EQ(tree.LastDropMode(), dmAbove);

  // y 75 lies in the lower half of row 3, whose middle is at 70, so target and mode both change
  // with one move.
  tree.DragOver(nullptr, 0, dsDragMove, TPoint{150, 75}, effect);
  EXPECT_EQ(tree.DropTargetNode(), Row(3));
  EXPECT_EQ(tree.LastDropMode(), dmBelow);

  // Leaving asks the owner once more and still passes the mode of the last move. The target is
  // cleared even though the owner does not accept this time.
  tree.DragLeave();
  EXPECT_EQ(tree.DropTargetNode(), nullptr);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2], std::make_pair(dsDragLeave, dmBelow));
}

TEST_F(DragTest, ADropReachesTheOwnerWithTheTargetAndModeOfTheLastMove) {
  SetPaintOption(toShowDropmark, true);
  tree.OnDragOver = [](TBaseVorelTree*, widgets::TObject*, TShiftState, TDragState, const TPoint&,
                       TDropMode, bool& Accept) { Accept = true; };
  PVorelNode droppedOn = nullptr;
  TDropMode droppedMode = dmNowhere;
  tree.OnDragDrop = [&](TBaseVorelTree* T, widgets::TObject*, TShiftState, const TPoint&,
                        TDropMode Mode) {
    // The target has to be read inside the handler, because it is null again once the drop is
    // done.
    droppedOn = T->DropTargetNode();
    droppedMode = Mode;
  };
  // DoDragMsg is given screen positions here, so each client point is converted first. The order
  // is the one of a real drag: find the target, enter, move, drop.
  EXPECT_EQ(tree.DoDragMsg(dmFindTarget, nullptr, tree.ClientToScreen(TPoint{10, 10})), 1u);
  EXPECT_EQ(tree.DoDragMsg(dmDragEnter, nullptr, tree.ClientToScreen(TPoint{150, 5})), 1u);
  EXPECT_TRUE(tree.TreeStates().Contains(tsDragging));
  // y 58 lies in the lower half of row 2. The drop uses the same point and must report that row
  // with dmBelow.
  EXPECT_EQ(tree.DoDragMsg(dmDragMove, nullptr, tree.ClientToScreen(TPoint{150, 58})), 1u);
  tree.DoDragMsg(dmDragDrop, nullptr, tree.ClientToScreen(TPoint{150, 58}));
  EXPECT_EQ(droppedOn, Row(2));
  EXPECT_EQ(droppedMode, dmBelow);
  EXPECT_EQ(tree.DropTargetNode(), nullptr);
}

TEST_F(DragTest, TheExpandTimerOpensACollapsedDropTarget) {
  // The option is added to a copy of the current set, and the copy is then written back. It lets a
  // drag open collapsed rows.
  TVRAutoOptions autoOptions = tree.TreeOptions().AutoOptions();
  autoOptions.Include(toAutoDropExpand);
  tree.TreeOptions().SetAutoOptions(autoOptions);
  uint32_t effect = 0;
  // y 25 falls in row 1, which covers 20 to 39. Hovering alone does not open the row; that is left
  // to the timer.
  tree.DragOver(nullptr, 0, dsDragMove, TPoint{150, 25}, effect);
  ASSERT_EQ(tree.DropTargetNode(), Row(1));
  EXPECT_FALSE(tree.IsExpanded(Row(1)));
  // The expand timer's tick after AutoExpandDelay.
  TimerList().Tick(tree.Handle(), ExpandTimer);
  EXPECT_TRUE(tree.IsExpanded(Row(1)));
}

TEST_F(DragTest, AFinishedDragDeliversTheButtonUpAndLeavesTheDragStates) {
  std::vector<uint32_t> delivered;
  // Notes the mouse messages and passes every message on to WndProc, so the tree still handles
  // them as usual.
  tree.WindowProc = [&](TLMessage& M) {
    if (M.Msg >= widgets::WM_MOUSEFIRST && M.Msg <= widgets::WM_MOUSELAST)
      delivered.push_back(M.Msg);
    tree.WndProc(M);
  };
  // Puts the tree into a drag with the right button without any mouse input. The button state
  // decides which message follows, here WM_RBUTTONUP.
  tree.DoStateChange({tsDragging, tsRightButtonDown});
  tree.DragFinished();
  EXPECT_EQ(delivered, (std::vector<uint32_t>{widgets::WM_RBUTTONUP}));
  EXPECT_FALSE(tree.TreeStates().Contains(tsDragging));

  // Without a drag nothing is delivered.
  delivered.clear();
  tree.DragFinished();
  EXPECT_TRUE(delivered.empty());
  // The handler refers to a local vector, and the tree outlives this function, so the handler must
  // be removed before the vector goes away.
  tree.WindowProc = nullptr;
}

TEST_F(DragTest, ANodeDragSelectsTheFocusedNodeFirst) {
  std::vector<PVorelNode> added;
  tree.OnAddToSelection = [&](TBaseVorelTree*, PVorelNode Node) { added.push_back(Node); };
  // Focusing a node does not select it, which the next check makes sure of; otherwise the drag
  // would have nothing left to select.
  tree.SetFocusedNode(Row(3));
  ASSERT_FALSE(tree.IsSelected(Row(3)));
  // The selection must come before the drag's node list is built, since the list is expected to
  // hold the newly selected row. The owner is told exactly once.
  tree.StartNodeDrag(TPoint{150, 65});
  EXPECT_TRUE(tree.IsSelected(Row(3)));
  EXPECT_EQ(added, (std::vector<PVorelNode>{Row(3)}));
  EXPECT_EQ(tree.DragSelection(), (TNodeArray{Row(3)}));
}

// A node drag through the drag manager, as the widget layer delivers the
// mouse while the tree holds the press: past the threshold the drag starts,
// the row under the pointer becomes the drop target, the bottom edge
// scrolls the view, and a collapsed target opens on the expand timer.
TEST_F(DragTest, ARealDragOverTheTreeScrollsAndOpensTheTarget) {
  tree.SetRootNodeCount(30);  // 600 pixels of rows in a 300-pixel window
  tree.SetDragMode(widgets::dmAutomatic);
  // No scroll timer is fired in this test; the mouse moves at the edge must scroll the view by
  // themselves, so there is no delay.
  tree.SetAutoScrollDelay(0);
  auto& o = tree.TreeOptions();
  o.SetSelectionOptions(o.SelectionOptions() | TVRSelectionOptions{toFullRowSelect});
  o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toFullRowDrag});
  o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoDropExpand, toAutoScroll});
  std::vector<TDragState> states;
  tree.OnDragOver = [&](TBaseVorelTree*, widgets::TObject* Source, TShiftState, TDragState State,
                        const TPoint&, TDropMode, bool& Accept) {
    states.push_back(State);
    // Accepting only this tree as the source also proves that the drag manager passes the dragged
    // control on.
    Accept = Source == &tree;
  };
  // Sends the message straight to the tree. The left button's flag goes with the press and the
  // moves but not with the release, when the button is no longer held.
  auto mouse = [&](uint32_t Msg, int32_t X, int32_t Y) {
    tree.Perform(Msg, Msg == widgets::WM_LBUTTONUP ? 0 : widgets::MK_LBUTTON,
                 widgets::MAKELPARAM(X, Y));
  };
  mouse(widgets::WM_LBUTTONDOWN, 100, 10);
  mouse(widgets::WM_MOUSEMOVE, 102, 12);  // within the threshold
  EXPECT_FALSE(widgets::DragManager().Started());
  // Moves 40 pixels down from the press, beyond the threshold. The dragged node is row 0, where
  // the button went down, and the target is row 2, under the pointer at y 50.
  mouse(widgets::WM_MOUSEMOVE, 100, 50);
  ASSERT_TRUE(widgets::DragManager().Started());
  EXPECT_EQ(tree.DragSelection(), (TNodeArray{Row(0)}));
  EXPECT_EQ(tree.DropTargetNode(), Row(2));
  EXPECT_TRUE(tree.TreeStates().Contains(tsDragging));

  // Held at the bottom edge, the view scrolls towards the rows below.
  mouse(widgets::WM_MOUSEMOVE, 100, 295);
  mouse(widgets::WM_MOUSEMOVE, 100, 296);
  // The offset turns negative as the rows move up.
  EXPECT_LT(tree.OffsetY(), 0);
  PVorelNode target = tree.DropTargetNode();
  ASSERT_NE(target, nullptr);
  // Unscrolled, the window shows rows 0 to 14 and y 296 would hit row 14. A higher index proves
  // that the target was found again after the scrolling.
  EXPECT_GT(target->Index, 14u);

  // The expand timer opens the collapsed row under the pointer.
  EXPECT_FALSE(tree.IsExpanded(target));
  TimerList().Tick(tree.Handle(), ExpandTimer);
  EXPECT_TRUE(tree.IsExpanded(target));

  // The release must end the drag in both places: the manager stops dragging, and the tree drops
  // its target and both its drag and button states.
  mouse(widgets::WM_LBUTTONUP, 100, 296);
  EXPECT_FALSE(widgets::DragManager().IsDragging());
  EXPECT_EQ(tree.DropTargetNode(), nullptr);
  EXPECT_FALSE(tree.TreeStates().Contains(tsDragging));
  EXPECT_FALSE(tree.TreeStates().Contains(tsLeftButtonDown));
  ASSERT_FALSE(states.empty());
  // The drag manager announces the entry before the moves, unlike the tests that call DragOver
  // directly with dsDragMove.
  EXPECT_EQ(states.front(), dsDragEnter);
}

// --- the animation ---

struct TStepCall {
  // How far the animation had come before this call; 0 in the first call and again in the closing
  // one.
  uint32_t Step;
  // How far this call moves. A size of 0 marks the closing call.
  uint32_t StepSize;
  bool operator==(const TStepCall&) const = default;
};

TEST_F(DragTest, AnAnimationRunsOnlyWithADurationAndNotTwice) {
  std::vector<TStepCall> calls;
  auto record = [&](uint32_t Step, uint32_t Size, void*) {
    calls.push_back({Step, Size});
    return true;
  };
  const TVorelTreeStates before = tree.TreeStates();
  // A duration of 0 skips everything, even the closing call, and leaves the tree states as they
  // were.
  tree.Animate(60, 0, record, nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(tree.TreeStates(), before);

  // Stands in for an animation that is already running. The second one must be refused and must
  // not clear the state, which belongs to the first.
  tree.DoStateChange({tsInAnimation});
  tree.Animate(60, 200, record, nullptr);
  EXPECT_TRUE(calls.empty());
  EXPECT_TRUE(tree.TreeStates().Contains(tsInAnimation));
}

TEST_F(DragTest, SixtyStepsOverTwoHundredMillisecondsMoveOnePixelAtATime) {
  std::vector<TStepCall> calls;
  // The clock advances with every reading, so the run ends without real waiting and does not
  // depend on the machine's speed.
  tree.Animate(
      60, 200,
      [&](uint32_t Step, uint32_t Size, void*) {
        calls.push_back({Step, Size});
        return true;
      },
      nullptr);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front(), (TStepCall{0, 1}));
  // Only the first call has step 0; the closing call has size 0.
  EXPECT_EQ(calls.back(), (TStepCall{0, 0}));
  // Leaves out the first call and the closing one, whose step goes back to 0. In between, the step
  // has to rise each time and each call has to move at least one pixel.
  for (size_t i = 1; i + 1 < calls.size(); ++i) {
    EXPECT_GT(calls[i].Step, calls[i - 1].Step) << i;
    EXPECT_GE(calls[i].StepSize, 1u) << i;
  }
  EXPECT_FALSE(tree.TreeStates().Contains(tsInAnimation));
}

TEST_F(DragTest, ACallbackThatSaysStopEndsTheAnimationWithTheClosingCall) {
  std::vector<TStepCall> calls;
  tree.Animate(
      60, 200,
      [&](uint32_t Step, uint32_t Size, void*) {
        calls.push_back({Step, Size});
        // Stops the run after its first step. The closing call still follows, so a callback can
        // rely on it for its clean-up.
        return false;
      },
      nullptr);
  EXPECT_EQ(calls, (std::vector<TStepCall>{{0, 1}, {0, 0}}));
}

// The toggle step scrolls its bands and fills what the first scroll exposed.
class ToggleStepTest : public DragTest {
 protected:
  // Replaces scrolling and filling with recorders, so the step can be checked without any pixels.
  // The scroll recorder keeps only the vertical distance, positive for down.
  ToggleStepTest() {
    data.Background = widgets::clWindow;
    data.ScrollBand = [this](const TRect&, int32_t Dy) { scrolls.push_back(Dy); };
    data.FillStrip = [this](const TRect& R, TColor Color) { fills.emplace_back(R, Color); };
  }
  TToggleAnimationData data;
  std::vector<int32_t> scrolls;
  std::vector<std::pair<TRect, TColor>> fills;
};

TEST_F(ToggleStepTest, OnlyTheFirstStepFillsTheExposedStrip) {
  data.R1 = widgets::Rect(0, 40, 200, 300);
  data.Mode1 = tamScrollDown;
  // Step 0 with size 3 scrolls by 3 and fills; the next step scrolls by 3 more without a fill. The
  // strip runs from 40 to 40+3+1 = 44.
  EXPECT_TRUE(tree.ToggleCallback(0, 3, data));
  EXPECT_TRUE(tree.ToggleCallback(3, 3, data));
  EXPECT_TRUE(tree.ToggleCallback(0, 0, data));  // the closing call does nothing
  EXPECT_EQ(scrolls, (std::vector<int32_t>{3, 3}));
  ASSERT_EQ(fills.size(), 1u);
  // Scrolling down exposes step size + 1 pixels at the band's top.
  EXPECT_EQ(fills[0].first, widgets::Rect(0, 40, 200, 44));
  EXPECT_EQ(fills[0].second, widgets::clWindow);
}

TEST_F(ToggleStepTest, ColumnsFillTheirPartOfTheStripInTheirOwnColour) {
  TVorelTreeColumns& columns = tree.Header().Columns();
  // Two columns of 100 pixels cover the full width of the band, so the strip splits at x 100 with
  // no rest.
  for (int i = 0; i < 2; ++i) columns.Add()->SetWidth(100);
  columns[0].SetColor(widgets::clYellow);
  // A column with coParentColor takes the background given in the data instead of a colour of its
  // own.
  columns[1].SetOptions(columns[1].Options() | TVRColumnOptions{coParentColor});
  data.R1 = widgets::Rect(0, 40, 200, 300);
  data.Mode1 = tamScrollUp;
  // A step size of 2 exposes 2+1 = 3 pixels, so the strip starts at 300 - 3 = 297.
  tree.ToggleCallback(0, 2, data);
  ASSERT_EQ(fills.size(), 2u);
  // Scrolling up exposes the strip at the band's bottom.
  EXPECT_EQ(fills[0], std::make_pair(widgets::Rect(0, 297, 100, 300), widgets::clYellow));
  EXPECT_EQ(fills[1], std::make_pair(widgets::Rect(100, 297, 200, 300), widgets::clWindow));
}

TEST_F(ToggleStepTest, TheSecondBandMovesByTheScaledStepCarryingTheRemainder) {
  data.R1 = widgets::Rect(0, 0, 200, 100);
  data.R2 = widgets::Rect(0, 100, 200, 300);
  data.Mode1 = tamScrollUp;
  data.Mode2 = tamScrollDown;
  data.ScaleFactor = 0.5;
  // Each call scrolls band 1 first and then band 2, so the list holds four pairs. A rounded
  // distance of 0 is still passed to the scroll function. Over four steps band 2 moves 2 pixels,
  // half of band 1's 4.
  for (uint32_t step = 0; step < 4; ++step) tree.ToggleCallback(step, 1, data);
  // Band 1 by -1 each time; band 2 by round(0.5), round(1.0), ... with the
  // remainder carried: 0, 1, 0, 1.
  EXPECT_EQ(scrolls, (std::vector<int32_t>{-1, 0, -1, 1, -1, 0, -1, 1}));
}

// The bands a toggle animation scrolls, for 20-pixel rows in a 300-pixel
// client area (D is the change of the tree's height).
TEST(ToggleAnimationPlan, BandsForEachKindOfToggle) {
  // The expected vertical extent of one scrolled band, the direction it moves and how far. The
  // horizontal extent is the same in every case and is added in the check.
  struct Band {
    int32_t Top, Bottom;
    TToggleAnimationMode Mode;
    int64_t Distance;
  };
  // Y is the scroll offset, V the height of the whole list before the toggle and Total the node's
  // height with its open children. A collapse therefore has a total of 20+60 = 80 and an expansion
  // starts at 20.
  struct Case {
    const char* Name;
    int32_t RowTop;
    int64_t D, Y, V, Total;
    bool Expanding, Above, Advanced, AutoScroll;
    Band First, Second;
    bool RepaintAll;
  };
  // Two bands share the change. With the row at 260 to 280, the advanced expansion by 60 lifts the
  // upper band by 41 and moves the lower one down by 19. With children above and a list of 280,
  // the 20 pixels still free in the window go down and the other 40 go up.
  const Band none{0, 0, tamNoScroll, 0};
  // clang-format off
  const Case cases[] = {
      {"a collapse closes the gap below the row",
       40, -60, 0, 400, 80, false, false, false, false, {60, 300, tamScrollUp, 60}, none, false},
      {"an advanced collapse at the end of a scrolled list brings the rows above down",
       40, -60, -100, 400, 80, false, false, true, false, {0, 60, tamScrollDown, 60}, none, true},
      {"an advanced collapse that the view does not need to follow",
       40, -60, 0, 400, 80, false, false, true, false, {60, 300, tamScrollUp, 60}, none, false},
      {"an expansion opens room below the row",
       40, 60, 0, 400, 20, true, false, false, false, {60, 300, tamScrollDown, 60}, none, false},
      {"an advanced expansion at the bottom lifts the row while the room opens",
       260, 60, 0, 400, 20, true, false, true, true,
       {0, 281, tamScrollUp, 41}, {281, 300, tamScrollDown, 19}, false},
      {"without scrolling on expansion the advanced one is the plain one",
       260, 60, 0, 400, 20, true, false, true, false, {280, 300, tamScrollDown, 20}, none, false},
      {"children above: a collapse lets the rows above come down",
       100, -60, 0, 400, 80, false, true, false, false, {0, 100, tamScrollDown, 60}, none, false},
      {"children above: an advanced collapse of a scrolled view pulls the rest up",
       100, -60, -40, 400, 80, false, true, true, false, {40, 300, tamScrollUp, 20}, none, false},
      {"children above: an expansion pushes the rows above up",
       100, 60, 0, 400, 20, true, true, false, false, {0, 100, tamScrollUp, 60}, none, false},
      {"children above: an advanced expansion splits the view",
       100, 60, 0, 280, 20, true, true, true, false,
       {100, 300, tamScrollDown, 20}, {0, 100, tamScrollUp, 40}, false},
      {"children above, scrolling on expansion: the row stays with its children",
       40, 60, 0, 280, 20, true, true, true, true,
       {40, 300, tamScrollDown, 20}, {0, 40, tamScrollUp, 40}, false},
      {"children above, scrolling on expansion, the list still fits",
       40, 60, 0, 200, 20, true, true, true, true, {40, 300, tamScrollDown, 60}, none, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    TToggleFacts f;
    f.RowLeft = 0;
    f.RowRight = 200;
    f.RowTop = c.RowTop;
    // Every row is 20 pixels high, so the bottom follows from the top.
    f.RowBottom = c.RowTop + 20;
    f.OwnHeight = 20;
    f.TotalHeight = c.Total;
    f.ClientHeight = 300;
    f.OffsetY = c.Y;
    f.RangeY = c.V;
    f.HeightDelta = c.D;
    f.Expanding = c.Expanding;
    f.ChildrenAbove = c.Above;
    f.Advanced = c.Advanced;
    f.AutoScrollOnExpand = c.AutoScroll;
    // The plan is made from these facts alone, which is why this test needs no tree and no window.
    const TToggleBands b = PlanToggleAnimation(f);
    EXPECT_EQ(b.Mode1, c.First.Mode) << c.Name;
    // The rectangle and distance are compared only for a band that moves; tamNoScroll makes no
    // promise about them.
    if (c.First.Mode != tamNoScroll) {
      EXPECT_EQ(b.R1, widgets::Rect(0, c.First.Top, 200, c.First.Bottom)) << c.Name;
      EXPECT_EQ(b.Distance1, c.First.Distance) << c.Name;
    }
    EXPECT_EQ(b.Mode2, c.Second.Mode) << c.Name;
    if (c.Second.Mode != tamNoScroll) {
      EXPECT_EQ(b.R2, widgets::Rect(0, c.Second.Top, 200, c.Second.Bottom)) << c.Name;
      EXPECT_EQ(b.Distance2, c.Second.Distance) << c.Name;
    }
    EXPECT_EQ(b.RepaintAll, c.RepaintAll) << c.Name;
  }
}

// Opening the last row at the window's bottom moves nothing of the window
// in a plain toggle (the room opens below it); the advanced toggle lifts the
// rows while the children come in.
TEST_F(DragTest, AnAdvancedExpansionAtTheBottomAnimatesWhereAPlainOneCannot) {
  auto& o = tree.TreeOptions();
  o.SetAutoOptions(o.AutoOptions() | TVRAutoOptions{toAutoScrollOnExpand});
  tree.SetAnimationDuration(40);
  tree.SetRootNodeCount(15);  // the last row ends at the window's bottom
  int runs = 0;
  tree.OnStateChange = [&](TBaseVorelTree*, TVorelTreeStates Enter, TVorelTreeStates) {
    // Counts entries into the animation state, so one run counts once, however many steps it
    // takes.
    if (Enter.Contains(tsInAnimation)) ++runs;
  };
  // Row 14 covers 280 to 299. Its children open below the window, so there is nothing to scroll
  // and no animation starts.
  tree.ToggleNode(Row(14));
  EXPECT_EQ(runs, 0);
  // Collapses the row again without an animation and puts the view back to the top, so that the
  // advanced toggle starts from the same position as the plain one.
  tree.SetAnimationDuration(0);
  tree.ToggleNode(Row(14));
  tree.SetOffsetY(0);

  tree.SetAnimationDuration(40);
  o.SetAnimationOptions(o.AnimationOptions() | TVRAnimationOptions{toAdvancedAnimatedToggle});
  // With the advanced option the rows above are lifted, so a band inside the window moves and the
  // animation runs once.
  tree.ToggleNode(Row(14));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Row(14)->States.Contains(vsExpanded));
}

// Toggling runs the animation before the children appear or go, and not
// at all when the duration is 0.
TEST_F(DragTest, AnAnimatedToggleAnimatesBeforeTheChangeAndNotWithoutADuration) {
  // Holds whether row 0 was expanded at the moment each animation began. The expected false, true
  // means that the expansion started while the row was still closed and the collapse while it was
  // still open.
  std::vector<bool> expandedWhenAnimating;
  tree.OnStateChange = [&](TBaseVorelTree*, TVorelTreeStates Enter, TVorelTreeStates) {
    if (Enter.Contains(tsInAnimation))
      expandedWhenAnimating.push_back(Row(0)->States.Contains(vsExpanded));
  };
  tree.SetAnimationDuration(40);
  // The option is expected to be on by default; without it the toggles would not animate and the
  // test would prove nothing.
  ASSERT_TRUE(tree.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
  tree.ToggleNode(Row(0));
  tree.ToggleNode(Row(0));
  EXPECT_EQ(expandedWhenAnimating, (std::vector<bool>{false, true}));
  EXPECT_FALSE(tree.TreeStates().Contains(tsInAnimation));

  expandedWhenAnimating.clear();
  tree.SetAnimationDuration(0);
  // Two toggles have left the row collapsed, so this one opens it. It must still take effect
  // although no animation runs.
  tree.ToggleNode(Row(0));
  EXPECT_TRUE(Row(0)->States.Contains(vsExpanded));
  EXPECT_TRUE(expandedWhenAnimating.empty());
}

}  // namespace
