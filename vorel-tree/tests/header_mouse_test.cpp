// The header's mouse handling driven by messages: the splitter zone, column
// and height tracking, caption drag and drop with Escape and drops outside,
// clicks that sort, double clicks and the splitter cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_tree.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/string_tree.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace voreltest;
using widgets::TLMessage;
using widgets::TPoint;

// Three 100-pixel columns "Name", "Size" and "Type" under a 24-pixel header
// in a 400 x 200 window: the first column's right edge is at x = 100.
class HeaderMouseTest : public ::testing::Test {
 protected:
  // The handlers write one line per event into a shared list, so a test can compare which events
  // fired, how often and in what order. An empty list means that none of these four fired.
  HeaderMouseTest() {
    tree.SetBounds(0, 0, 400, 200);
    tree.Handle();
    ShowThreeColumns(tree);
    tree.OnHeaderDragged = [this](TVRHeader*, TColumnIndex Column, int32_t OldPosition) {
      events.push_back("dragged " + std::to_string(Column) + " from " +
                       std::to_string(OldPosition));
    };
    tree.OnHeaderDraggedOut = [this](TVRHeader*, TColumnIndex Column, const TPoint& P) {
      events.push_back("dragged out " + std::to_string(Column));
      draggedOutAt = P;
    };
    tree.OnHeaderClick = [this](TVRHeader*, TVRHeaderHitInfo Info) {
      events.push_back("click " + std::to_string(Info.Column));
    };
    tree.OnAfterColumnWidthTracking = [this](TVRHeader*, TColumnIndex Column) {
      events.push_back("tracked " + std::to_string(Column));
    };
  }
  // A test that stops between a press and its release could leave the mouse captured; releasing it
  // here keeps that from reaching the next test.
  ~HeaderMouseTest() override { widgets::ReleaseCapture(); }

  // Hands the message straight to the header, past the tree's own dispatch, and returns whether
  // the header consumed it. X and Y are client coordinates. Tests that need the tree to see the
  // message use Perform instead.
  bool Send(uint32_t Msg, int32_t X, int32_t Y, widgets::WPARAM WParam = 0) {
    TLMessage m{Msg, WParam, widgets::MAKELPARAM(X, Y), 0};
    return tree.Header().HandleMessage(m);
  }
  bool PressEscape() {
    TLMessage m{widgets::WM_KEYDOWN, widgets::VK_ESCAPE, 0, 0};
    return tree.Header().HandleMessage(m);
  }
  // Presses on a caption and drags it far enough to start a caption drag,
  // then over X so that the drop target follows.
  void DragCaption(int32_t FromX, int32_t ToX) {
    Send(widgets::WM_LBUTTONDOWN, FromX, 10, widgets::MK_LBUTTON);
    Send(widgets::WM_MOUSEMOVE, ToX, 12, widgets::MK_LBUTTON);
    Send(widgets::WM_MOUSEMOVE, ToX, 10, widgets::MK_LBUTTON);
  }
  TVorelTreeColumns& Columns() { return tree.Header().Columns(); }
  TVRHeaderStateSet States() { return tree.Header().States(); }

  TTestTree tree;
  std::vector<std::string> events;
  TPoint draggedOutAt;
};

TEST_F(HeaderMouseTest, TheSplitterZoneSpansThreeLeftAndFourRightOfTheEdge) {
  struct Case {
    int32_t X;
    bool OnSplitter;
  };
  // With the edge at 100, the zone is 98 to 104 with both ends included; 97 and 105 are the first
  // points outside.
  const Case cases[] = {{97, false}, {98, true},   {100, true},
                        {104, true}, {105, false}, {50, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(tree.Header().IsInColumnSplitter(TPoint{c.X, 10}), c.OnSplitter) << "x = " << c.X;
    if (c.OnSplitter) {
      // The query has a side effect: a hit stores the column left of the edge in TrackIndex.
      EXPECT_EQ(Columns().TrackIndex, 0) << "x = " << c.X;
    }
  }
  // Without hoColumnResize there is no splitter at all.
  tree.Header().SetOptions(tree.Header().Options() - TVRHeaderOptions{hoColumnResize});
  EXPECT_FALSE(tree.Header().IsInColumnSplitter(TPoint{100, 10}));
}

TEST_F(HeaderMouseTest, TheFirstMoveAfterThePressChangesNoWidth) {
  EXPECT_TRUE(Send(widgets::WM_LBUTTONDOWN, 101, 10, widgets::MK_LBUTTON));
  EXPECT_TRUE(States().Contains(hsColumnWidthTrackPending));

  EXPECT_TRUE(Send(widgets::WM_MOUSEMOVE, 120, 10, widgets::MK_LBUTTON));
  // The move to 120 only turns the pending track into a running one. The width is still 100.
  EXPECT_EQ(Columns()[0].Width(), 100);
  EXPECT_TRUE(States().Contains(hsColumnWidthTracking));

  // The width follows the mouse from the column's left edge.
  EXPECT_TRUE(Send(widgets::WM_MOUSEMOVE, 130, 10, widgets::MK_LBUTTON));
  // The column starts at 0, so the mouse at 130 makes it 130 wide. Adding the distance from the
  // press at 101 would have given 129. The next column moves along with the edge.
  EXPECT_EQ(Columns()[0].Width(), 130);
  EXPECT_EQ(Columns()[1].Left(), 130);

  EXPECT_TRUE(Send(widgets::WM_LBUTTONUP, 130, 10));
  EXPECT_TRUE(States().Empty());
  EXPECT_EQ(events, (std::vector<std::string>{"tracked 0"}));
  // The release also clears the column that the press had chosen for tracking.
  EXPECT_EQ(Columns().TrackIndex, NoColumn);
}

TEST_F(HeaderMouseTest, EscapeEndsAColumnTrackWithTheAfterTrackingEventOnly) {
  Send(widgets::WM_LBUTTONDOWN, 200, 10, widgets::MK_LBUTTON);
  Send(widgets::WM_MOUSEMOVE, 210, 10, widgets::MK_LBUTTON);
  Send(widgets::WM_MOUSEMOVE, 220, 10, widgets::MK_LBUTTON);
  // The second column starts at 100, so the mouse at 220 gives 220 - 100 = 120. As above, the
  // first move, to 210, changes no width.
  EXPECT_EQ(Columns()[1].Width(), 120);
  EXPECT_TRUE(PressEscape());
  EXPECT_TRUE(States().Empty());
  EXPECT_EQ(events, (std::vector<std::string>{"tracked 1"}));
  // Other keys are not looked at.
  TLMessage key{widgets::WM_KEYDOWN, widgets::VK_RETURN, 0, 0};
  // False leaves the key for others to handle.
  EXPECT_FALSE(tree.Header().HandleMessage(key));
}

TEST_F(HeaderMouseTest, ADroppedCaptionGoesBeforeOrAfterTheTarget) {
  struct Case {
    const char* Where;
    int32_t DropX;  // over the caption at position 2 (200 .. 300)
    uint32_t NewPosition;
  };
  // The target covers 200 to 300, so 210 is in its left half and 290 in its right. Taking the
  // dragged column out of position 0 moves the target down to position 1, so before it means 1 and
  // after it means 2.
  const Case cases[] = {{"before the column at position 2", 210, 1},
                        {"after the column at position 2", 290, 2}};
  for (const Case& c : cases) {
    // The previous case left the columns reordered. Putting the first two back restores the start
    // order, with the third at position 2.
    Columns()[0].SetPosition(0);
    Columns()[1].SetPosition(1);
    events.clear();
    DragCaption(50, c.DropX);
    EXPECT_TRUE(States().Contains(hsDragging)) << c.Where;
    EXPECT_EQ(Columns().DragIndex, 0) << c.Where;
    EXPECT_EQ(Columns().DropTarget, 2) << c.Where;

    EXPECT_TRUE(Send(widgets::WM_LBUTTONUP, c.DropX, 10));
    EXPECT_EQ(Columns()[0].Position(), c.NewPosition) << c.Where;
    // The event carries the old position, and a finished drag reports no click besides.
    EXPECT_EQ(events, (std::vector<std::string>{"dragged 0 from 0"})) << c.Where;
    EXPECT_TRUE(States().Empty()) << c.Where;
    EXPECT_EQ(Columns().DropTarget, NoColumn) << c.Where;
  }
}

TEST_F(HeaderMouseTest, EscapeCancelsACaptionDrag) {
  DragCaption(50, 210);
  ASSERT_EQ(Columns().DropTarget, 2);

  EXPECT_TRUE(PressEscape());
  // Only hsDragging has to be gone here, as the button is still down. That no state remains is
  // checked after the release.
  EXPECT_FALSE(States().Contains(hsDragging));
  EXPECT_EQ(Columns().DropTarget, NoColumn);

  // The later release moves nothing and fires no drag or click event.
  Send(widgets::WM_MOUSEMOVE, 220, 10, widgets::MK_LBUTTON);
  Send(widgets::WM_LBUTTONUP, 220, 10);
  EXPECT_EQ(Columns()[0].Position(), 0u);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(States().Empty());
}

TEST_F(HeaderMouseTest, ReleasingOutsideTheWindowReportsTheScreenPoint) {
  DragCaption(50, 210);
  // The window is 200 pixels high, so y = 500 lies far below it, and the drag ends as dragged out
  // instead of as a move.
  Send(widgets::WM_LBUTTONUP, 50, 500);
  EXPECT_EQ(events, (std::vector<std::string>{"dragged out 0"}));
  // The handler gets screen coordinates, so the client point of the release is converted before
  // comparing.
  EXPECT_EQ(draggedOutAt, tree.ClientToScreen(TPoint{50, 500}));
  EXPECT_EQ(Columns()[0].Position(), 0u);
}

TEST_F(HeaderMouseTest, ACaptionDragWaitsForTheDragThreshold) {
  Send(widgets::WM_LBUTTONDOWN, 50, 10, widgets::MK_LBUTTON);
  // One pixel each way is too little to start a drag, so the press stays pending.
  Send(widgets::WM_MOUSEMOVE, 51, 11, widgets::MK_LBUTTON);
  EXPECT_TRUE(States().Contains(hsDragPending));
  EXPECT_FALSE(States().Contains(hsDragging));
  // Released in place, it is a click.
  Send(widgets::WM_LBUTTONUP, 51, 11);
  EXPECT_EQ(events, (std::vector<std::string>{"click 0"}));
}

TEST_F(HeaderMouseTest, ClickingACaptionSortsByItsColumn) {
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoHeaderClickAutoSort});
  // x = 150 is in the second column, which covers 100 to 200, and well away from both splitters. A
  // column that was not the sort column starts ascending.
  Send(widgets::WM_LBUTTONDOWN, 150, 10, widgets::MK_LBUTTON);
  Send(widgets::WM_LBUTTONUP, 150, 10);
  EXPECT_EQ(header.SortColumn(), 1);
  EXPECT_EQ(header.SortDirection(), sdAscending);
  // The same caption again turns the direction.
  Send(widgets::WM_LBUTTONDOWN, 150, 10, widgets::MK_LBUTTON);
  Send(widgets::WM_LBUTTONUP, 150, 10);
  EXPECT_EQ(header.SortDirection(), sdDescending);
  EXPECT_EQ(events, (std::vector<std::string>{"click 1", "click 1"}));
}

TEST_F(HeaderMouseTest, TheBottomEdgeTracksTheHeightAndADoubleClickResetsIt) {
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoHeightResize, hoHeightDblClickResize});
  header.SetDefaultHeight(30);
  // y = 23 is the last pixel line of the 24-pixel header, and x = 250 is mid-caption, so no column
  // splitter competes for the press.
  EXPECT_TRUE(Send(widgets::WM_LBUTTONDOWN, 250, 23, widgets::MK_LBUTTON));
  EXPECT_TRUE(States().Contains(hsHeightTrackPending));
  Send(widgets::WM_MOUSEMOVE, 250, 30, widgets::MK_LBUTTON);
  // As with widths, the first move only starts the tracking; the next one sets the height to the
  // mouse's y, 40.
  EXPECT_EQ(header.Height(), 24);
  Send(widgets::WM_MOUSEMOVE, 250, 40, widgets::MK_LBUTTON);
  EXPECT_EQ(header.Height(), 40);
  Send(widgets::WM_LBUTTONUP, 250, 40);
  EXPECT_TRUE(States().Empty());

  // The header is 40 high by now, so its bottom edge is at 39. The double click brings back the
  // default height of 30 set above, not the 24 the test began with.
  EXPECT_TRUE(Send(widgets::WM_LBUTTONDBLCLK, 250, 39));
  EXPECT_EQ(header.Height(), 30);
}

TEST_F(HeaderMouseTest, ADoubleClickOnASplitterFitsThatColumn) {
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoDblClickResize});
  std::vector<TColumnIndex> fitted;
  tree.OnAfterAutoFitColumn = [&](TVRHeader*, TColumnIndex Column) { fitted.push_back(Column); };
  const int32_t fit = tree.GetMaxColumnWidth(1);
  // If the fitting width were already 100, the width check below would pass without any resize.
  ASSERT_NE(fit, 100);
  // x = 201 is in the zone of the edge at 200, which belongs to column 1.
  EXPECT_TRUE(Send(widgets::WM_LBUTTONDBLCLK, 201, 10));
  EXPECT_EQ(fitted, (std::vector<TColumnIndex>{1}));
  // The fitted width does not go below the column's minimum.
  EXPECT_EQ(Columns()[1].Width(), std::max(fit, Columns()[1].MinWidth()));
  // A double click on a caption is consumed without any event.
  EXPECT_TRUE(Send(widgets::WM_LBUTTONDBLCLK, 150, 10));
  EXPECT_EQ(fitted.size(), 1u);
  EXPECT_TRUE(events.empty());
}

TEST_F(HeaderMouseTest, ControlKeypadPlusFitsEveryColumn) {
  std::vector<TColumnIndex> fitted;
  tree.OnAfterAutoFitColumn = [&](TVRHeader*, TColumnIndex Column) { fitted.push_back(Column); };
  // The key message carries no Control state, so the key is marked as held by hand. It is let go
  // before the check, so that a failure does not leave it held for later tests.
  widgets::UpdateKeyState(widgets::VK_CONTROL, true);
  // Sent to the tree, not to the header: the keyboard shortcut is the tree's to handle.
  tree.Perform(widgets::WM_KEYDOWN, widgets::VK_ADD, 0);
  widgets::UpdateKeyState(widgets::VK_CONTROL, false);
  EXPECT_EQ(fitted, (std::vector<TColumnIndex>{0, 1, 2}));
}

TEST_F(HeaderMouseTest, TheSplitterShowsTheSizingCursor) {
  // No button is held, so this is plain hovering over the first column's splitter.
  EXPECT_TRUE(Send(widgets::WM_MOUSEMOVE, 99, 10));
  EXPECT_EQ(tree.TempCursor(), widgets::crHSplit);
  // Only the temporary cursor changes; the Cursor property keeps its value, which is what the rows
  // return to.
  EXPECT_EQ(tree.Cursor(), widgets::crDefault);
  EXPECT_EQ(Columns().HoverIndex, 0);
  // Leaving the header forgets the hover caption, and the rows take their
  // own cursor again.
  tree.Perform(widgets::WM_MOUSEMOVE, 0, widgets::MAKELPARAM(150, 100));
  EXPECT_EQ(Columns().HoverIndex, NoColumn);
  EXPECT_EQ(tree.TempCursor(), widgets::crDefault);
}

// The owner may keep a column from being resized by its splitter.
TEST_F(HeaderMouseTest, TheOwnerDecidesWhichSplittersResize) {
  std::vector<TColumnIndex> asked;
  tree.OnCanSplitterResizeColumn = [&](TVRHeader* Sender, TPoint P, TColumnIndex Column,
                                       bool& Allowed) {
    EXPECT_EQ(Sender, &tree.Header());
    EXPECT_EQ(P.Y, 10);
    asked.push_back(Column);
    // Combined with the incoming value, so that a refusal already made by the tree is kept and not
    // turned into a permission.
    Allowed = Allowed && Column != 0;
  };
  // Refused, the move is not consumed; the same move in the previous test returned true.
  EXPECT_FALSE(Send(widgets::WM_MOUSEMOVE, 99, 10));
  EXPECT_EQ(asked, std::vector<TColumnIndex>{0});
  EXPECT_FALSE(tree.Header().IsInColumnSplitter(TPoint{99, 10}));
  // The next column's splitter still resizes it.
  EXPECT_TRUE(tree.Header().IsInColumnSplitter(TPoint{199, 10}));
  EXPECT_EQ(Columns().TrackIndex, 1);
  // A column that cannot be resized comes to the owner already refused.
  asked.clear();
  Columns()[1].SetOptions(Columns()[1].Options() - TVRColumnOptions{coResizable});
  EXPECT_FALSE(tree.Header().IsInColumnSplitter(TPoint{199, 10}));
  // The owner is asked even about a column without coResizable, and its handler leaves the refusal
  // standing.
  EXPECT_EQ(asked, std::vector<TColumnIndex>{1});
}

TEST(HeaderMouseStates, AScalingThatWaitsForTheWindowDoesNotSwallowTheMouse) {
  TTestTree tree;
  tree.SetBounds(0, 0, 300, 200);
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible});
  for (int i = 0; i < 2; ++i) header.Columns().Add()->SetWidth(100);
  std::vector<TColumnIndex> clicks;
  tree.OnHeaderClick = [&](TVRHeader*, TVRHeaderHitInfo Info) { clicks.push_back(Info.Column); };
  tree.Handle();
  // A height set while the header waits to scale, as before the window.
  header.IncludeState(hsNeedScaling);

  TLMessage move{widgets::WM_MOUSEMOVE, 0, widgets::MAKELPARAM(150, 10), 0};
  // The result is false because a plain hover is not consumed; the hover index shows that the
  // header processed the move all the same.
  EXPECT_FALSE(header.HandleMessage(move));
  EXPECT_EQ(header.Columns().HoverIndex, 1);
  // Without hoDrag the press cannot begin a caption drag, so the press and release at one point
  // can only be a click.
  header.SetOptions(header.Options() - TVRHeaderOptions{hoDrag});
  TLMessage down{widgets::WM_LBUTTONDOWN, widgets::MK_LBUTTON, widgets::MAKELPARAM(150, 10), 0};
  header.HandleMessage(down);
  TLMessage up{widgets::WM_LBUTTONUP, 0, widgets::MAKELPARAM(150, 10), 0};
  EXPECT_FALSE(header.HandleMessage(up));
  EXPECT_EQ(clicks, (std::vector<TColumnIndex>{1}));
}

TEST(HeaderClickSort, ClickingACaptionReordersTheRows) {
  TVorelStringTree tree(nullptr);
  tree.SetBounds(0, 0, 300, 200);
  tree.Handle();
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible, hoHeaderClickAutoSort});
  for (int i = 0; i < 2; ++i) header.Columns().Add()->SetWidth(100);
  const char* names[] = {"Temp", "Archive", "Music"};
  const char* sizes[] = {"2", "3", "1"};
  // Each node stores the row number it was initialised with. Texts are looked up by that number,
  // so they stay with their node wherever a sort puts it.
  tree.SetNodeDataSize(sizeof(int));
  tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node, TVorelNodeInitStates&) {
    *T->GetNodeData<int>(Node) = int(Node->Index);
  };
  tree.OnGetText = [&](TBaseVorelTree* T, PVorelNode Node, TColumnIndex Column, TVSTTextType,
                       std::string& Text) {
    const int row = *T->GetNodeData<int>(Node);
    Text = Column == 1 ? sizes[row] : names[row];
  };
  // Compares the texts of the clicked column in ascending sense only. The descending order is the
  // tree's work, as the handler is not told the direction.
  tree.OnCompareNodes = [&](TBaseVorelTree*, PVorelNode A, PVorelNode B, TColumnIndex Column,
                            int32_t& Result) {
    Result = tree.GetText(A, Column).compare(tree.GetText(B, Column));
  };
  tree.SetRootNodeCount(3);
  // Joins the column's texts in the present order of the rows, each followed by a space, hence the
  // trailing space in the expected strings.
  auto order = [&](TColumnIndex Column) {
    std::string s;
    for (PVorelNode n = tree.GetFirst(); n != nullptr; n = tree.GetNextSibling(n))
      s += tree.GetText(n, Column) + " ";
    return s;
  };
  // A press and a release at the same point, with no move between them, so that the header sees a
  // click.
  auto click = [&](int32_t X) {
    TLMessage down{widgets::WM_LBUTTONDOWN, widgets::MK_LBUTTON, widgets::MAKELPARAM(X, 10), 0};
    header.HandleMessage(down);
    TLMessage up{widgets::WM_LBUTTONUP, 0, widgets::MAKELPARAM(X, 10), 0};
    header.HandleMessage(up);
  };
  // The first click on column 0 sorts ascending and the second reverses it. The click at 150
  // changes to column 1 and starts ascending again, although the last sort was descending.
  click(50);
  EXPECT_EQ(order(0), "Archive Music Temp ");
  click(50);
  EXPECT_EQ(order(0), "Temp Music Archive ");
  click(150);
  EXPECT_EQ(order(1), "1 2 3 ");
}

}  // namespace
