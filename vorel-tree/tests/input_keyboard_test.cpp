// Keyboard, scrolling and window messages sent the way the widget layer
// delivers them: navigation and selection keys, the space-bar check cycle,
// incremental search, the wheel and the scroll bars.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input_test_tree.h"
#include "vorel-tree/platform.h"

namespace {

using namespace voreltest;
using namespace widgets;
using vorel::TRect;

// Pressing Down with nowhere to go must neither report a change nor fire the focus event, yet the
// focused row is still invalidated.
TEST_F(InputTest, DownOnTheLastRowKeepsTheFocusAndOnlyRepaintsThatRow) {
  Fill(4);
  tree.SetFocusedNode(top[3]);
  tree.SetSelected(top[3], true);
  // Validating the whole window empties the update region, so the rectangle read after the key
  // press comes from that key alone. The counters below are attached after the setup for the same
  // reason.
  widgets::RedrawWindow(tree.Handle(), nullptr, RDW_VALIDATE);
  int changes = 0;
  tree.OnChange = [&](TBaseVorelTree*, PVorelNode) { ++changes; };
  int focusChanges = 0;
  tree.OnFocusChanged = [&](TBaseVorelTree*, PVorelNode, TColumnIndex) { ++focusChanges; };

  KeyDown(VK_DOWN);
  TRect dirty;
  ASSERT_TRUE(GetUpdateRect(tree.Handle(), &dirty, false));
  // Rows are 25 pixels high, so the fourth one spans 3 * 25 = 75 to 100.
  EXPECT_EQ(dirty.Top, 75);
  EXPECT_EQ(dirty.Bottom, 100);
  EXPECT_EQ(tree.FocusedNode(), top[3]);
  EXPECT_EQ(tree.SelectionStore(), TNodeArray{top[3]});
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(focusChanges, 0);
}

// The anchor stays on the row where the range began while Shift is down, and each Shift+arrow
// selects from there to the new focus. A plain arrow selects only the row it reaches and takes the
// anchor along.
TEST_F(InputTest, ShiftDownExtendsFromTheAnchorAndPlainDownCollapsesTheSelection) {
  MultiSelect();
  Fill(5);
  KeyDown(VK_DOWN);  // nothing focused: the first row
  ASSERT_EQ(tree.FocusedNode(), top[0]);
  ASSERT_EQ(tree.RangeAnchor(), top[0]);

  Hold({VK_SHIFT});
  KeyDown(VK_DOWN);
  KeyDown(VK_DOWN);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[2]}));
  // Going back towards the anchor gives up the row that was left.
  KeyDown(VK_UP);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1]}));
  EXPECT_EQ(tree.RangeAnchor(), top[0]);
  Hold({VK_SHIFT}, false);

  // The focus was left on the second row by the Shift+Up, so this lands on the third.
  KeyDown(VK_DOWN);
  EXPECT_EQ(tree.FocusedNode(), top[2]);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[2]});
  EXPECT_EQ(tree.RangeAnchor(), top[2]);
}

// Focus and selection are set by calls here, not by a key or click, and the range must still begin
// at the focused row. Down follows the rows as displayed, so two presses enter the two expanded
// children and do not reach top[2].
TEST_F(InputTest, ShiftDownStartsFromASelectedFocusedRow) {
  MultiSelect();
  Fill(5);
  tree.SetExpanded(top[1], true);
  const PVorelNode child = tree.GetFirstChild(top[1]);
  tree.SetSelected(top[1], true);
  tree.SetFocusedNode(top[1]);
  Hold({VK_SHIFT});
  KeyDown(VK_DOWN);
  KeyDown(VK_DOWN);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], child, child->NextSibling}));
}

TEST_F(InputTest, ShiftEndSelectsTheRangeToTheLastRow) {
  MultiSelect();
  Fill(5);
  // The click puts the anchor on the second row. Its children stay collapsed and so are missing
  // from the expected range.
  ClickRow(1);
  Hold({VK_SHIFT});
  KeyDown(VK_END);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[1], top[2], top[3], top[4]}));
}

TEST_F(InputTest, ControlASelectsTheVisibleNodesAndAAloneStartsASearch) {
  MultiSelect();
  Fill(3);  // the second row has two collapsed children
  tree.SetIncrementalSearch(isVisibleOnly);
  Hold({VK_CONTROL});
  KeyDown(VK_A);
  Hold({VK_CONTROL}, false);
  EXPECT_EQ(Selected(), (std::vector<PVorelNode>{top[0], top[1], top[2]}));
  EXPECT_FALSE(tree.TreeStates().Contains(tsIncrementalSearchPending));

  // The key press only marks a search as pending; the WM_CHAR that follows brings the letter,
  // clears the mark and moves the focus. With Control held, the same key must not leave that mark
  // behind.
  KeyDown(VK_A);
  EXPECT_TRUE(tree.TreeStates().Contains(tsIncrementalSearchPending));
  tree.Perform(WM_CHAR, 'a', 0);
  EXPECT_FALSE(tree.TreeStates().Contains(tsIncrementalSearchPending));
  EXPECT_EQ(tree.FocusedNode(), top[0]);
}

TEST_F(InputTest, ExpandAndCollapseKeys) {
  Fill(3);
  tree.SetFocusedNode(top[1]);
  struct Row {
    const char* Keys;
    std::vector<uint16_t> Held;
    uint16_t Key;
    bool Expanded;
  };
  // The rows share one node and run in order, each key undoing the state the one before it left.
  // Reordering them could let a key pass without having done anything.
  const Row rows[] = {
      {"keypad +", {}, VK_ADD, true},
      {"keypad -", {}, VK_SUBTRACT, false},
      {"typed + (Shift and =)", {VK_SHIFT}, VK_OEM_PLUS, true},
      {"typed -", {}, VK_OEM_MINUS, false},
      {"Right", {}, VK_RIGHT, true},
      {"Left", {}, VK_LEFT, false},
      {"keypad *", {}, VK_MULTIPLY, true},
      {"keypad /", {}, VK_DIVIDE, false},
  };
  for (const Row& row : rows) {
    for (uint16_t key : row.Held) UpdateKeyState(key, true);
    KeyDown(row.Key);
    // Shift is released before the next row, or it would still count as held for the keys that
    // follow.
    for (uint16_t key : row.Held) UpdateKeyState(key, false);
    EXPECT_EQ(tree.IsExpanded(top[1]), row.Expanded) << row.Keys;
    // Right on a collapsed node and Left on an expanded one only toggle it; neither may move the
    // focus to a child or parent.
    EXPECT_EQ(tree.FocusedNode(), top[1]) << row.Keys;
  }
}

// A page moves the focus by one row less than fits. With a client height of 200, 8 rows fit: Page
// Down goes from row 0 to row 7, End scrolls to 200 - 750 = -550, and Page Up goes from row 29 to
// row 22.
TEST_F(InputTest, PageAndEndKeysMoveTheFocusAndScrollItIntoView) {
  Fill(30);
  const int32_t fitting = tree.ClientHeight() / 25;  // whole rows in the window
  KeyDown(VK_HOME);
  EXPECT_EQ(tree.FocusedNode(), top[0]);
  KeyDown(VK_NEXT);
  EXPECT_EQ(tree.FocusedNode(), top[fitting - 1]);
  KeyDown(VK_END);
  EXPECT_EQ(tree.FocusedNode(), top[29]);
  EXPECT_EQ(tree.OffsetY(), tree.ClientHeight() - 30 * 25);
  KeyDown(VK_PRIOR);
  EXPECT_EQ(tree.FocusedNode(), top[30 - fitting]);
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[30 - fitting]});
}

// Fill is not called, so there are no nodes and the keys have to cope with a null focus.
TEST_F(InputTest, ArrowKeysOnAnEmptyTreeFocusNothing) {
  KeyDown(VK_DOWN);
  KeyDown(VK_HOME);
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(tree.SelectedCount(), 0u);
}

class SpaceCheckTest : public InputTest {
 protected:
  // Fill has to come before the check type, since it provides the nodes in top. OnChecked is
  // attached last, so the counter sees only what the tests' keys cause.
  SpaceCheckTest() {
    auto& o = tree.TreeOptions();
    o.SetMiscOptions(o.MiscOptions() | TVRMiscOptions{toCheckSupport});
    Fill(3);
    tree.SetCheckType(top[0], ctCheckBox);
    tree.SetFocusedNode(top[0]);
    tree.OnChecked = [this](TBaseVorelTree*, PVorelNode) { ++checked; };
  }
  int checked = 0;
};

// Space down shows the pressed state and sets tsKeyCheckPending; Space up commits the new state,
// clears the flag and fires OnChecked once.
TEST_F(SpaceCheckTest, TheStateChangesOnlyWhenSpaceIsReleased) {
  KeyDown(VK_SPACE);
  EXPECT_EQ(tree.CheckState(top[0]), csUncheckedPressed);
  EXPECT_TRUE(tree.TreeStates().Contains(tsKeyCheckPending));
  EXPECT_EQ(checked, 0);
  KeyUp(VK_SPACE);
  EXPECT_EQ(tree.CheckState(top[0]), csCheckedNormal);
  EXPECT_FALSE(tree.TreeStates().Contains(tsKeyCheckPending));
  EXPECT_EQ(checked, 1);
}

// The arrow puts the box back to its unpressed state and still moves the focus. The late release
// of Space must then change neither the old row nor report a check.
TEST_F(SpaceCheckTest, AnArrowKeyAbandonsThePressedCheckBox) {
  KeyDown(VK_SPACE);
  KeyDown(VK_DOWN);
  EXPECT_EQ(tree.CheckState(top[0]), csUncheckedNormal);
  KeyUp(VK_SPACE);
  EXPECT_EQ(tree.CheckState(top[0]), csUncheckedNormal);
  EXPECT_EQ(checked, 0);
  EXPECT_EQ(tree.FocusedNode(), top[1]);
}

// Each full press of Space advances one state, and the third returns to unchecked, which closes
// the cycle.
TEST_F(SpaceCheckTest, TristateBoxesCycleThroughMixed) {
  tree.SetCheckType(top[0], ctTriStateCheckBox);
  const TCheckState expected[] = {csCheckedNormal, csMixedNormal, csUncheckedNormal};
  for (TCheckState state : expected) {
    KeyDown(VK_SPACE);
    KeyUp(VK_SPACE);
    EXPECT_EQ(tree.CheckState(top[0]), state);
  }
}

// Letters typed in one search add up: "b" finds beta, "br" moves on to bravo. Only a repeated
// single letter is taken as a step to the next match instead of as the text "bb".
TEST_F(InputTest, IncrementalSearchExtendsTheTextAndCyclesOnARepeatedLetter) {
  Fill(6);
  tree.SetIncrementalSearch(isAll);
  Type('b');
  EXPECT_EQ(NameOf(tree.FocusedNode()), "beta");
  Type('r');
  EXPECT_EQ(NameOf(tree.FocusedNode()), "bravo");
  EXPECT_EQ(Selected(), std::vector<PVorelNode>{top[2]});

  // The search timer ends the search; a new one starts over.
  Tick(SearchTimer);
  EXPECT_FALSE(tree.TreeStates().Contains(tsIncrementalSearching));
  Type('e');
  EXPECT_EQ(NameOf(tree.FocusedNode()), "echo");

  Tick(SearchTimer);
  // Starting again from the first row makes the first "b" find beta, so the second has bravo to
  // step to.
  tree.SetFocusedNode(top[0]);
  Type('b');
  Type('b');  // the same letter again: the next row starting with it
  EXPECT_EQ(NameOf(tree.FocusedNode()), "bravo");
  Type('b');  // and around to the first one
  EXPECT_EQ(NameOf(tree.FocusedNode()), "beta");
}

// Typed characters come as UTF-16 code units; the search text is UTF-8,
// like the texts it is matched against.
TEST_F(InputTest, TypingSearchesForCharactersBeyondAscii) {
  tree.SetIncrementalSearch(isAll);
  Fill(3);
  const std::vector<std::string> names{"zebra", "\xC3\xA9lan", "\xF0\x9F\x98\x80 smile"};
  // The handler matches by row index against its own names. Comparing the first Text.size() bytes
  // makes it a prefix test, and a Result of 0 means a match.
  tree.OnIncrementalSearch = [&](TBaseVorelTree*, PVorelNode Node, const std::string& Text,
                                 int32_t& Result) {
    Result = names[Node->Index].compare(0, Text.size(), Text) == 0 ? 0 : 1;
  };
  KeyDown('E');
  tree.Perform(WM_CHAR, 0xE9, 0);  // é
  KeyUp('E');
  EXPECT_EQ(tree.FocusedNode(), top[1]);

  Tick(SearchTimer);  // the pause ends the search
  KeyDown('S');
  // A high surrogate alone is no character, so the focus must wait for the low half. Together they
  // give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, whose four UTF-8 bytes begin the third name.
  tree.Perform(WM_CHAR, 0xD83D, 0);  // U+1F600 in two halves
  EXPECT_EQ(tree.FocusedNode(), top[1]);
  tree.Perform(WM_CHAR, 0xDE00, 0);
  KeyUp('S');
  EXPECT_EQ(tree.FocusedNode(), top[2]);
}

// Offsets are zero or negative, so scrolling up one 25-pixel row adds to them: -100 becomes -75.
TEST_F(InputTest, ControlUpScrollsOneRowWithoutMovingTheFocus) {
  Fill(30);
  tree.SetOffsetY(-100);
  tree.SetFocusedNode(top[5]);
  Hold({VK_CONTROL});
  KeyDown(VK_UP);
  EXPECT_EQ(tree.OffsetY(), -75);
  EXPECT_EQ(tree.FocusedNode(), top[5]);
}

// A notch down moves 3 * 25 = 75 pixels. Half a notch up is 37.5, cut to 37, hence -75 + 37 = -38.
TEST_F(InputTest, AWheelNotchScrollsThreeRows) {
  Fill(30);
  const LRESULT handled =
      tree.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(10, 10));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(tree.OffsetY(), -75);
  tree.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA / 2), MAKELPARAM(10, 10));
  EXPECT_EQ(tree.OffsetY(), -38);  // half a notch, truncated
  EXPECT_FALSE(tree.TreeStates().Contains(tsWheelScrolling));
}

// Shift is not held here: three rows of 25 pixels fit the height, so the wheel has only the
// sideways range to move.
TEST_F(InputTest, AWheelScrollsSidewaysWithShiftOrWhenAllRowsFit) {
  Fill(3);
  tree.SetIndent(300);  // deep rows: wider than the window
  tree.UpdateHorizontalRange();
  tree.UpdateScrollBars(false);
  ASSERT_GT(tree.RangeX(), tree.ClientWidth());
  tree.Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(10, 10));
  EXPECT_EQ(tree.OffsetY(), 0);
  EXPECT_LT(tree.OffsetX(), 0);
}

// A line step is 20 pixels, not a row's 25, and a page is the client height. Each case sets its
// own starting offset, so they don't depend on each other; the last one shows the offset stopping
// at 0.
TEST_F(InputTest, ScrollBarCodesMoveTheVerticalOffset) {
  Fill(30);  // 750 pixels of rows in a 200-pixel window
  struct Row {
    const char* Name;
    uint32_t Code;
    int32_t From;
    int32_t Expected;
  };
  const int32_t page = tree.ClientHeight();
  const int32_t bottom = page - 750;
  const Row rows[] = {
      {"line down", SB_LINEDOWN, 0, -20},      {"line up", SB_LINEUP, -50, -30},
      {"page down", SB_PAGEDOWN, 0, -page},    {"page up", SB_PAGEUP, -300, page - 300},
      {"bottom", SB_BOTTOM, 0, bottom},        {"top", SB_TOP, -300, 0},
      {"line up at the top", SB_LINEUP, 0, 0},
  };
  for (const Row& row : rows) {
    tree.SetOffsetY(row.From);
    EXPECT_EQ(tree.Perform(WM_VSCROLL, row.Code, 0), 0) << row.Name;
    EXPECT_EQ(tree.OffsetY(), row.Expected) << row.Name;
  }
}

// By the Win32 convention, 1 says the background needs no further erasing. The dialog code asks
// for arrows and characters, which a dialog would otherwise use for its own navigation; Tab is
// claimed only after SetWantTabs.
TEST_F(InputTest, EraseBackgroundIsAlwaysHandled) {
  EXPECT_EQ(tree.Perform(WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(tree.Perform(WM_GETDLGCODE, 0, 0), LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS));
  tree.SetWantTabs(true);
  EXPECT_EQ(tree.Perform(WM_GETDLGCODE, 0, 0),
            LRESULT(DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB));
}

// F1 opens the program's manual at the topic of the focused node (or its
// nearest ancestor with one), else at the tree's or its parents' topic.
class HelpKeyTest : public ::testing::Test {
 protected:
  HelpKeyTest() : form(nullptr), tree(&form) {
    tree.SetParent(&form);
    tree.SetBounds(0, 0, 300, 200);
    tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                         TVorelNodeInitStates& States) {
      // Only top-level nodes get children. Without this limit FullExpand would find two more
      // children under every node it opened.
      if (Node->Parent == T->RootNode()) States.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    tree.Handle();
    tree.SetRootNodeCount(2);
    tree.FullExpand();
    Application->SetHelpFile("/usr/share/doc/ramdisk/manual.html");
    // The opener records the target in place of opening it, and returns true to report success.
    SetHelpOpener([this](const std::string& Target) {
      opened.push_back(Target);
      return true;
    });
  }
  // The opener and the help file outlive the fixture, and the opener's lambda holds this, so both
  // are reset before the object goes away.
  ~HelpKeyTest() override {
    SetHelpOpener(nullptr);
    Application->SetHelpFile("");
  }
  void PressF1() { tree.Perform(WM_KEYDOWN, VK_F1, 0); }

  TForm form;
  TInputTree tree;
  std::vector<std::string> opened;
};

TEST_F(HelpKeyTest, TheTopicComesFromTheNodeItsAncestorsOrTheControls) {
  PressF1();
  EXPECT_TRUE(opened.empty()) << "without the event the tree gives no topic";

  PVorelNode parent = tree.GetFirst();
  PVorelNode child = tree.GetFirstChild(parent);
  tree.SetFocusedNode(child);
  std::vector<std::pair<PVorelNode, TColumnIndex>> asked;
  // The handler captures this by reference, so setting it to 0 later takes the parent's topic away
  // without a new handler.
  int32_t parentTopic = 42;
  tree.OnGetHelpContext = [&](TBaseVorelTree*, PVorelNode Node, TColumnIndex Column,
                              int32_t& Context) {
    asked.emplace_back(Node, Column);
    if (Node == parent) Context = parentTopic;
  };
  PressF1();
  // The child is asked first and leaves Context alone, so the search climbs to the parent, whose
  // 42 becomes the fragment.
  EXPECT_EQ(asked, (std::vector<std::pair<PVorelNode, TColumnIndex>>{{child, 0}, {parent, 0}}));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///usr/share/doc/ramdisk/manual.html#42"});

  // Without a node's topic, the tree's own, else its form's.
  parentTopic = 0;
  // The form's 9 is used while the tree has no topic of its own; once the tree gets 7, that one
  // wins.
  form.SetHelpContext(9);
  PressF1();
  tree.SetHelpContext(7);
  PressF1();
  EXPECT_EQ(opened, (std::vector<std::string>{"file:///usr/share/doc/ramdisk/manual.html#42",
                                              "file:///usr/share/doc/ramdisk/manual.html#9",
                                              "file:///usr/share/doc/ramdisk/manual.html#7"}));

  // A manual on the web gets the topic in place of its own fragment; without
  // a manual nothing opens.
  Application->SetHelpFile("https://quorlyn.com/ramdisk/manual#contents");
  PressF1();
  EXPECT_EQ(opened.back(), "https://quorlyn.com/ramdisk/manual#7");
  Application->SetHelpFile("");
  PressF1();
  // The four targets are topics 42, 9 and 7 and the web page; the last F1 added nothing.
  EXPECT_EQ(opened.size(), 4u);
}

}  // namespace
