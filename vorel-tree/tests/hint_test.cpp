// The hint request (CM_HINTSHOW): tooltips only for clipped texts, the hint
// modes, header column hints, and the last hint area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_tree.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/hint_window.h"
#include "vorel-tree/string_tree.h"
#include "widgets/forms.h"

namespace {

using namespace voreltest;
using widgets::TPoint;
using widgets::TRect;

// A string tree of 20-pixel rows on an active form, 200 pixels wide: row 0
// says "ab", row 1 a text far wider than the tree.
class HintTest : public ::testing::Test {
 protected:
  HintTest() : form(nullptr), tree(&form) {
    form.SetBounds(0, 0, 300, 300);
    tree.SetParent(&form);
    tree.SetBounds(0, 0, 200, 200);
    tree.SetDefaultNodeHeight(20);
    tree.OnGetText = [this](TBaseVorelTree*, PVorelNode Node, TColumnIndex, TVSTTextType,
                            std::string& Text) {
      ++textRequests;
      Text = Node->Index == 0 ? "ab"
                              : "a text that runs on far past the right edge of this narrow tree";
    };
    form.Show();
    tree.SetRootNodeCount(2);
  }

  // Asks for the hint with the cursor on the middle of a node's text.
  bool AskAt(TPoint P) {
    info = THintInfo{};
    info.HintControl = &tree;
    info.CursorPos = P;
    return tree.Perform(widgets::CM_HINTSHOW, 0, reinterpret_cast<widgets::LPARAM>(&info)) == 0;
  }
  TPoint OnText(uint32_t Row) {
    PVorelNode node = tree.GetFirst();
    while (node->Index != Row) node = tree.GetNextSibling(node);
    const TRect r = tree.GetDisplayRect(node, NoColumn, true, true, true);
    return TPoint{r.Left + 2, (r.Top + r.Bottom) / 2};
  }

  widgets::TForm form;
  TVorelStringTree tree;
  THintInfo info;
  int textRequests = 0;
};

TEST_F(HintTest, ATooltipShowsOnlyForAClippedText) {
  ASSERT_TRUE(form.Active());
  EXPECT_FALSE(AskAt(OnText(0))) << "\"ab\" fits";
  EXPECT_FALSE(tree.TreeStates().Contains(tsHint));

  EXPECT_TRUE(AskAt(OnText(1)));
  EXPECT_EQ(info.HintStr, "a text that runs on far past the right edge of this narrow tree");
  EXPECT_TRUE(tree.TreeStates().Contains(tsHint));
  // The tooltip lies over the text itself.
  EXPECT_EQ(info.CursorRect.Left, OnText(1).X - 2);
  EXPECT_EQ(info.HintPos, tree.ClientToScreen(TPoint{info.CursorRect.Left, info.CursorRect.Top}));
  ASSERT_NE(info.HintData, nullptr);
  EXPECT_EQ(static_cast<TVRHintData*>(info.HintData)->Node, tree.GetNextSibling(tree.GetFirst()));
}

// A text that fits its cell but not the content area the owner leaves in
// it (a content margin on the right) is clipped too.
TEST_F(HintTest, TheContentMarginOnTheRightCountsForATooltip) {
  const TPoint p = OnText(0);
  ASSERT_FALSE(AskAt(p));
  tree.ClearLastHintRect();
  tree.OnBeforeCellPaint = [](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode,
                              TColumnIndex, TVRCellPaintMode Mode, TRect, TRect& Content) {
    if (Mode == cpmGetContentMargin) Content.Right -= 190;
  };
  EXPECT_TRUE(AskAt(p));
  EXPECT_EQ(info.HintStr, "ab");
}

TEST_F(HintTest, TheSameCellDoesNotAskAgainUntilTheMouseLeaves) {
  const TPoint p = OnText(1);
  ASSERT_TRUE(AskAt(p));
  const int asked = textRequests;
  EXPECT_FALSE(AskAt(TPoint{p.X + 5, p.Y}));
  EXPECT_EQ(textRequests, asked);

  tree.ClearLastHintRect();
  EXPECT_TRUE(AskAt(TPoint{p.X + 5, p.Y}));
}

TEST_F(HintTest, HintModesChooseBetweenTheControlHintAndTheNodeHint) {
  tree.SetHint("control hint");
  struct Case {
    TVRHintMode Mode;
    bool OnNode;
    bool Shows;
    const char* Text;
  };
  const Case cases[] = {
      {hmDefault, true, true, "control hint"},
      {hmDefault, false, true, "control hint"},
      {hmHintAndDefault, false, true, "control hint"},
      {hmHint, false, false, ""},
      {hmTooltip, false, false, ""},
  };
  for (const Case& c : cases) {
    tree.SetHintMode(c.Mode);
    tree.ClearLastHintRect();
    const TPoint p = c.OnNode ? OnText(0) : TPoint{50, 150};
    EXPECT_EQ(AskAt(p), c.Shows) << int(c.Mode) << (c.OnNode ? " on a node" : " below the rows");
    if (c.Shows) {
      EXPECT_EQ(info.HintStr, c.Text) << int(c.Mode);
    }
  }
}

TEST_F(HintTest, ANodeHintSitsBelowItsCell) {
  tree.SetHintMode(hmHint);
  tree.SetHint("node hint");
  ASSERT_TRUE(AskAt(OnText(0)));
  EXPECT_EQ(info.HintStr, "node hint");
  EXPECT_EQ(info.CursorRect, widgets::Rect(0, 0, tree.ClientWidth(), 20));
  EXPECT_EQ(info.HintPos.Y, tree.ClientToScreen(TPoint{0, 20}).Y + 2);
}

// The owner's OnGetHint gives a node's hint, and a tooltip's text in place
// of the cell's.
TEST_F(HintTest, TheOwnerGivesTheNodesHintAndTooltip) {
  tree.SetHint("control hint");
  std::vector<std::string> given;
  tree.OnGetHint = [&](TBaseVorelTree*, PVorelNode Node, TColumnIndex,
                       TVRTooltipLineBreakStyle& LineBreakStyle, std::string& Text) {
    given.push_back(Text);
    Text = "row " + std::to_string(Node->Index);
    LineBreakStyle = hlbForceSingleLine;
  };
  tree.SetHintMode(hmHint);
  ASSERT_TRUE(AskAt(OnText(0)));
  EXPECT_EQ(info.HintStr, "row 0");

  tree.SetHintMode(hmTooltip);
  tree.ClearLastHintRect();
  ASSERT_TRUE(AskAt(OnText(1)));
  EXPECT_EQ(info.HintStr, "row 1");
  // Both start from the control's own hint.
  EXPECT_EQ(given, (std::vector<std::string>{"control hint", "control hint"}));
}

TEST_F(HintTest, AHeaderColumnShowsItsOwnHintOnly) {
  TVRHeader& header = tree.Header();
  header.SetOptions(header.Options() | TVRHeaderOptions{hoVisible, hoShowHint});
  header.SetHeight(20);
  TVorelTreeColumn* name = header.Columns().Add();
  name->SetWidth(100);
  name->SetHint("The disk's name");
  header.Columns().Add()->SetWidth(100);

  ASSERT_TRUE(AskAt(TPoint{50, 10}));
  EXPECT_EQ(info.HintStr, "The disk's name");
  EXPECT_EQ(info.CursorRect, widgets::Rect(0, 0, 100, 20));
  EXPECT_FALSE(AskAt(TPoint{150, 10})) << "an empty column hint shows nothing";
}

TEST_F(HintTest, TheHintWindowSizesTheTextAndForgetsItWhenHidden) {
  ASSERT_TRUE(AskAt(OnText(1)));
  std::unique_ptr<TVorelTreeHintWindow> window = std::make_unique<TVorelTreeHintWindow>();
  EXPECT_EQ(window->CalcHintRect(300, info.HintStr, nullptr), TRect{});
  info.HintPos.X = tree.ClientToScreen(TPoint{0, 0}).X - 50;
  const TRect r = window->CalcHintRect(120, info.HintStr, info.HintData);
  EXPECT_EQ(r.Width(), 120);
  EXPECT_EQ(info.HintPos.X, tree.ClientToScreen(TPoint{0, 0}).X) << "kept inside the tree";
  EXPECT_GT(r.Height(), 0);
  EXPECT_EQ(window->HintData().Tree, &tree);
  window->SetVisible(true);
  window->SetVisible(false);
  EXPECT_EQ(window->HintData().Tree, nullptr);
}

// The hint window takes the font the owner paints the cell's text in, and in
// a mirrored tree a node hint opens towards the left of the cursor.
TEST_F(HintTest, TheHintWindowFollowsTheCellsFontAndTheReadingDirection) {
  tree.OnPaintText = [](TBaseVorelTree*, marro::TMarroDrawingCanvas* Canvas, PVorelNode,
                        TColumnIndex, TVSTTextType) { Canvas->Font.Style |= marro::mfsBold; };
  ASSERT_TRUE(AskAt(OnText(1)));
  TVorelTreeHintWindow tooltip;
  tooltip.CalcHintRect(300, info.HintStr, info.HintData);
  EXPECT_TRUE(tooltip.Font().Style().Contains(widgets::fsBold));

  tree.SetBiDiMode(bdRightToLeft);
  tree.SetHintMode(hmHint);
  tree.SetHint("a node hint");
  tree.ClearLastHintRect();
  ASSERT_TRUE(AskAt(OnText(0)));
  const int32_t proposed = info.HintPos.X;
  TVorelTreeHintWindow hint;
  const TRect r = hint.CalcHintRect(300, info.HintStr, info.HintData);
  EXPECT_EQ(info.HintPos.X, proposed - (r.Width() - 20));
  EXPECT_FALSE(hint.Font().Style().Contains(widgets::fsBold)) << "a plain hint's font";
}

}  // namespace
