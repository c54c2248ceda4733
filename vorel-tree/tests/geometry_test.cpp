// Geometry: display rectangles, hit tests, scrolling into view, offsets and
// the scroll bars' states.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_tree.h"
#include "vorel-tree/columns.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace voreltest;
using widgets::TRect;

// A tree of 24-pixel rows in a 200 x 300 window; the owner gives top-level
// and second-level nodes two children each.
class GeometryTest : public ::testing::Test {
 protected:
  // Every test starts with no rows. The callbacks are in place before a root node count is set, so
  // the first rows already go through them. One top-level node, fully expanded, gives 1 + 2 + 4 =
  // 7 rows.
  GeometryTest() {
    tree.SetBounds(0, 0, 200, 300);
    tree.SetDefaultNodeHeight(24);
    tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                         TVorelNodeInitStates& States) {
      // Levels 0 and 1 pass and level 2 does not. This bound is what ends the tree: OnInitChildren
      // answers 2 for whatever node it is asked about, so without it FullExpand would find new
      // children at each level.
      if (T->GetNodeLevel(Node) < 2) States.Include(ivsHasChildren);
    };
    tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 2; };
    tree.Handle();
  }
  // Adds hoVisible to the options already set instead of replacing them. Expected row positions in
  // a test that calls this start at Height instead of 0.
  void ShowHeader(int32_t Height) {
    tree.Header().SetOptions(tree.Header().Options() | TVRHeaderOptions{hoVisible});
    tree.Header().SetHeight(Height);
  }
  // Walks the siblings from the first top-level node, so the cost grows with Index. Returns null
  // when Index is not below the root node count.
  PVorelNode TopLevel(uint32_t Index) {
    PVorelNode n = tree.GetFirstChild(nullptr);
    while (n != nullptr && n->Index != Index) n = tree.GetNextSibling(n);
    return n;
  }

  TTestTree tree;
};

TEST_F(GeometryTest, RowsStartBelowTheHeader) {
  ShowHeader(25);
  tree.SetRootNodeCount(5);
  const TRect r = tree.GetDisplayRect(TopLevel(2), NoColumn, false);
  // 25 for the header plus two rows of 24 gives 73, and one more row gives the bottom, 97.
  EXPECT_EQ(r.Top, 73);
  EXPECT_EQ(r.Bottom, 97);
  EXPECT_EQ(r.Left, 0);
}

TEST_F(GeometryTest, HiddenRowsHaveAnEmptyRectangle) {
  tree.SetRootNodeCount(2);
  PVorelNode parent = TopLevel(0);
  PVorelNode child = tree.GetFirstChild(parent);
  ASSERT_NE(child, nullptr);
  // The child exists while its parent is collapsed, but it has no place on screen, so the result
  // equals a default TRect. Once expanded it is the second row and starts at 24.
  EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, false), TRect{});
  tree.SetExpanded(parent, true);
  EXPECT_EQ(tree.GetDisplayRect(child, NoColumn, false).Top, 24);
}

TEST_F(GeometryTest, TextStartsAfterMarginIndentAndRoot) {
  tree.SetIndent(18);
  tree.SetMargin(4);
  tree.SetRootNodeCount(1);
  tree.FullExpand();
  PVorelNode grandChild = tree.GetFirstChild(tree.GetFirstChild(TopLevel(0)));
  ASSERT_EQ(tree.GetNodeLevel(grandChild), 2u);
  // Margin 4, two levels of 18 and another 18 for the root make 58.
  EXPECT_EQ(tree.GetDisplayRect(grandChild, NoColumn, true).Left, 4 + 2 * 18 + 18);
  // A check box takes its width and two pixels more.
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() |
                                    TVRMiscOptions{toCheckSupport});
  // The option is set for the whole tree and the check type for this node; both are in place
  // before the wider offset is expected.
  tree.SetCheckType(grandChild, ctCheckBox);
  EXPECT_EQ(tree.GetDisplayRect(grandChild, NoColumn, true).Left,
            4 + 2 * 18 + 18 + tree.CheckImageSize() + 2);
}

TEST_F(GeometryTest, HitTestPositions) {
  ShowHeader(20);
  tree.SetRootNodeCount(3);
  struct Case {
    const char* Where;
    int32_t X, Y;
    THitPositions Expected;
    bool OnNode;
  };
  // The header takes y 0 to 20 and the three rows y 20 to 92. So y = 97 is past the last row, and
  // y = 47 is 3 pixels into the second row, which starts at 44.
  const Case cases[] = {
      {"left of the client area", -1, 40, {hiToLeft}, false},
      {"inside the header", 10, 5, {hiAbove}, false},
      {"below the last row", 10, 20 + 3 * 24 + 5, {hiNowhere}, false},
      {"right of the second row's text", 150, 20 + 24 + 3, {hiOnItem, hiOnItemRight}, true},
  };
  for (const Case& c : cases) {
    THitInfo hit;
    tree.GetHitTestInfoAt(c.X, c.Y, true, hit);
    // Whole sets are compared, so an extra position flag fails the case as much as a missing one.
    EXPECT_EQ(hit.HitPositions, c.Expected) << c.Where;
    EXPECT_EQ(hit.HitNode != nullptr, c.OnNode) << c.Where;
  }
  THitInfo hit;
  tree.GetHitTestInfoAt(150, 20 + 24 + 3, true, hit);
  EXPECT_EQ(hit.HitNode, TopLevel(1));
  // The tree has no columns here, so a hit on a row reports NoColumn.
  EXPECT_EQ(hit.HitColumn, NoColumn);
}

TEST_F(GeometryTest, AutoSpanHitReportsTheTextCellOnTheLeft) {
  for (int i = 0; i < 3; ++i) tree.Header().Columns().Add();
  tree.SetRootNodeCount(2);
  // Only column 0 has content, which leaves columns 1 and 2 free to be spanned by its text.
  tree.OnGetCellIsEmpty = [](TBaseVorelTree*, PVorelNode, TColumnIndex Column, bool& Empty) {
    Empty = Column != 0;
  };
  THitInfo hit;
  tree.GetHitTestInfoAt(120, 5, true, hit);  // column 2 of the first row
  EXPECT_EQ(hit.HitColumn, 2);
  tree.TreeOptions().SetAutoOptions(tree.TreeOptions().AutoOptions() |
                                    TVRAutoOptions{toAutoSpanColumns});
  tree.GetHitTestInfoAt(120, 5, true, hit);
  // The point has not moved. With spanning on, the hit passes the empty columns 2 and 1 and ends
  // at column 0, to the right of its text.
  EXPECT_EQ(hit.HitColumn, 0);
  EXPECT_EQ(hit.HitPositions, (THitPositions{hiOnItem, hiOnItemRight}));
}

// The splitter zones follow the row on screen also when the view is scrolled.
TEST_F(GeometryTest, NodeHeightSplittersFollowTheScrolledRow) {
  tree.TreeOptions().SetMiscOptions(tree.TreeOptions().MiscOptions() |
                                    TVRMiscOptions{toNodeHeightResize});
  tree.SetRootNodeCount(50);
  tree.SetOffsetY(-48);  // the third row is the top one
  THitInfo hit;
  // With two rows of 24 scrolled away, row 2 covers y 0 to 24: y = 1 is at its upper edge, y = 22
  // at its lower edge, and y = 12 is in neither zone.
  tree.GetHitTestInfoAt(150, 1, true, hit);
  EXPECT_EQ(hit.HitNode, TopLevel(2));
  EXPECT_TRUE(hit.HitPositions.Contains(hiUpperSplitter));
  tree.GetHitTestInfoAt(150, 22, true, hit);
  EXPECT_TRUE(hit.HitPositions.Contains(hiLowerSplitter));
  tree.GetHitTestInfoAt(150, 12, true, hit);
  EXPECT_EQ(hit.HitPositions, (THitPositions{hiOnItem, hiOnItemRight}));
}

// Each call starts from the view the previous one left, so the order matters: row 40 is below the
// first view, row 5 above the next, row 60 below again and row 10 above that.
TEST_F(GeometryTest, ScrollIntoViewToTheTopEdgeAndToTheCentre) {
  tree.SetRootNodeCount(100);
  const int32_t clientHeight = tree.TreeClientHeight();
  // Guards against a view with hardly any height, where the edges expected below, clientHeight and
  // clientHeight / 2, would lie too close to 0 to tell apart.
  ASSERT_GT(clientHeight, 100);

  // Below the view: the row's bottom lands on the client's bottom.
  EXPECT_TRUE(tree.ScrollIntoView(TopLevel(40), false));
  EXPECT_EQ(tree.GetDisplayRect(TopLevel(40), NoColumn, false).Bottom, clientHeight);
  // Above the view: the row's top lands on the client's top.
  EXPECT_TRUE(tree.ScrollIntoView(TopLevel(5), false));
  EXPECT_EQ(tree.GetDisplayRect(TopLevel(5), NoColumn, false).Top, 0);
  // Centred: the row's bottom in the middle of the view.
  EXPECT_TRUE(tree.ScrollIntoView(TopLevel(60), true));
  EXPECT_EQ(tree.GetDisplayRect(TopLevel(60), NoColumn, false).Bottom, clientHeight / 2);
  // Centred from below the view: the row's top in the middle.
  EXPECT_TRUE(tree.ScrollIntoView(TopLevel(10), true));
  EXPECT_EQ(tree.GetDisplayRect(TopLevel(10), NoColumn, false).Top, clientHeight / 2);
  // A collapsed ancestor is expanded first.
  PVorelNode child = tree.GetFirstChild(TopLevel(70));
  tree.ScrollIntoView(child, false);
  EXPECT_TRUE(tree.IsExpanded(TopLevel(70)));
  EXPECT_FALSE(tree.GetDisplayRect(child, NoColumn, false).IsEmpty());
}

TEST_F(GeometryTest, OffsetsAreClampedAndOnlyChangesScroll) {
  tree.SetRootNodeCount(100);
  std::vector<int32_t> scrolls;
  tree.OnScroll = [&](TBaseVorelTree*, int32_t, int32_t DY) { scrolls.push_back(DY); };
  // Offsets run from 0 down to this negative limit, where the last row touches the bottom. The 100
  // rows are 2400 pixels high, so a client height of 300 would give -2100.
  const int32_t lowest = tree.TreeClientHeight() - tree.RangeY();
  tree.SetOffsetY(-100000);
  EXPECT_EQ(tree.OffsetY(), lowest);
  tree.SetOffsetY(-100000);
  // The first call reports the distance really moved, not the -100000 asked for. The second is
  // clamped to the offset already in force and adds no entry.
  EXPECT_EQ(scrolls, std::vector<int32_t>{lowest});
  // Content that fits horizontally never scrolls sideways.
  tree.SetOffsetX(-50);
  EXPECT_EQ(tree.OffsetX(), 0);
}

TEST_F(GeometryTest, ScrollBarStates) {
  struct Case {
    const char* Name;
    widgets::TScrollStyle Bars;
    bool AlwaysVisible;
    uint32_t Rows;
    bool Visible;
    bool Enabled;
  };
  const Case cases[] = {
      {"a long list shows an enabled bar", widgets::ssBoth, false, 100, true, true},
      {"a short list shows none", widgets::ssBoth, false, 3, false, true},
      {"always visible keeps a disabled bar", widgets::ssBoth, true, 3, true, false},
      {"no scroll bars shows none", widgets::ssNone, false, 100, false, true},
  };
  for (const Case& c : cases) {
    // Each case builds its own tree because the scroll bar options are set before the handle is
    // created, and the fixture's tree already has one. 100 rows need 2400 pixels and overflow the
    // window; 3 rows need 72 and fit.
    TTestTree t;
    t.SetBounds(0, 0, 200, 300);
    t.SetDefaultNodeHeight(24);
    t.ScrollBarOptions().ScrollBars = c.Bars;
    t.ScrollBarOptions().AlwaysVisible = c.AlwaysVisible;
    t.Handle();
    t.SetRootNodeCount(c.Rows);
    t.UpdateScrollBars(true);
    EXPECT_EQ(t.ScrollBarVisible(widgets::SB_VERT), c.Visible) << c.Name;
    // Enabled counts only for a bar that shows; for the hidden cases its value in the table is not
    // compared.
    if (c.Visible) {
      EXPECT_EQ(t.ScrollBarEnabled(widgets::SB_VERT), c.Enabled) << c.Name;
    }
    EXPECT_EQ(t.OffsetY(), 0) << c.Name;
  }
}

TEST_F(GeometryTest, InvalidatingANodeInvalidatesItsRowOnly) {
  ShowHeader(25);
  tree.SetRootNodeCount(5);
  const widgets::HWND wnd = tree.HandleIfAllocated();
  // Clears what the set-up left to repaint, so the update rectangle read below comes from the
  // selection alone.
  widgets::RedrawWindow(wnd, nullptr, widgets::RDW_VALIDATE);
  tree.SetSelected(TopLevel(1), true);
  TRect update;
  ASSERT_TRUE(widgets::GetUpdateRect(wnd, &update, false));
  EXPECT_EQ(update.Top, 25 + 24);
  EXPECT_EQ(update.Bottom, 25 + 48);
}

TEST_F(GeometryTest, FullExpandAndCollapse) {
  tree.SetRootNodeCount(2);
  tree.FullExpand();
  // 2 + 4 + 8 rows.
  EXPECT_EQ(tree.VisibleCount(), 14u);
  EXPECT_EQ(tree.RangeY(), 14 * 24);
  tree.FullCollapse();
  EXPECT_EQ(tree.VisibleCount(), 2u);
  EXPECT_EQ(tree.RangeY(), 2 * 24);

  // A node without children has nothing to collapse, so FullCollapse must neither fire OnCollapsed
  // nor change the row count.
  TTestTree single;
  single.SetRootNodeCount(1);
  int collapsed = 0;
  single.OnCollapsed = [&](TBaseVorelTree*, PVorelNode) { ++collapsed; };
  single.FullCollapse();
  EXPECT_EQ(collapsed, 0);
  EXPECT_EQ(single.VisibleCount(), 1u);
}

TEST_F(GeometryTest, CollapsingAPartlyHiddenBranchRepaintsEverything) {
  tree.SetRootNodeCount(20);
  tree.FullExpand();
  // The first branch has 7 rows, 168 pixels. Scrolled by 100, its node and first rows are above
  // the view while 68 pixels of it still show.
  tree.SetOffsetY(-100);
  const widgets::HWND wnd = tree.HandleIfAllocated();
  widgets::RedrawWindow(wnd, nullptr, widgets::RDW_VALIDATE);
  tree.ToggleNode(TopLevel(0));  // its branch starts above the view
  TRect update;
  ASSERT_TRUE(widgets::GetUpdateRect(wnd, &update, false));
  EXPECT_EQ(update, tree.ClientRect());
}

// Rows that start expanded are laid out where they are: walking over them
// must not scroll the view to their children.
TEST_F(GeometryTest, NodesThatStartExpandedDoNotScrollTheView) {
  // Replaces the fixture's handler: only top-level nodes get children, and they start expanded.
  // That makes 100 + 200 = 300 visible rows.
  tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                       TVorelNodeInitStates& States) {
    if (T->GetNodeLevel(Node) == 0)
      States = States | TVorelNodeInitStates{ivsHasChildren, ivsExpanded};
  };
  tree.SetRootNodeCount(100);
  // The body is empty because the walk itself is what is tested: it reaches each node, including
  // those that start expanded.
  for (PVorelNode n = tree.GetFirst(); n != nullptr; n = tree.GetNext(n)) {
  }
  EXPECT_EQ(tree.OffsetY(), 0);
  EXPECT_EQ(tree.VisibleCount(), 300u);
  // A user's expansion still brings the children into view.
  tree.SetOffsetY(0);
  PVorelNode last = TopLevel(99);
  // The node started expanded, so the first toggle collapses it and the second is the expansion
  // that scrolls.
  tree.ToggleNode(last);
  tree.ToggleNode(last);
  EXPECT_EQ(tree.GetDisplayRect(tree.GetLastChild(last), NoColumn, false).Bottom,
            tree.TreeClientHeight());
}

// The using declaration makes CellContentOffset callable from the test.
class TMarginTree : public TTestTree {
 public:
  using TBaseVorelTree::CellContentOffset;
};

// The owner's content margins, asked for through OnBeforeCellPaint, count
// where the tree measures a cell's content.
TEST(CellContentMargins, TheOwnersInsetsCount) {
  TMarginTree tree;
  tree.SetBounds(0, 0, 300, 200);
  tree.Handle();
  tree.Header().Columns().Add()->SetWidth(150);
  tree.SetRootNodeCount(3);
  PVorelNode node = tree.GetFirst();
  EXPECT_EQ(tree.CellContentOffset(node, 0, 0, nullptr), (widgets::TPoint{0, 0}));
  // Measured before the handler is installed, as the base for the width check at the end.
  const int32_t plain = tree.GetMaxColumnWidth(0);

  std::vector<TVRCellPaintMode> modes;
  tree.OnBeforeCellPaint = [&](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode,
                               TColumnIndex, TVRCellPaintMode Mode, TRect Cell, TRect& Content) {
    modes.push_back(Mode);
    EXPECT_EQ(Cell, Content) << "both start as the cell's text rectangle";
    Content.Left += 3;
    Content.Top += 1;
    Content.Right -= 5;
    Content.Bottom -= 2;
  };
  // Kind 1 yields the left and top insets (3, 1), kind 2 the right and bottom ones (5, 2), and
  // kind 0 their sums (8, 3).
  const struct {
    int32_t Kind;
    widgets::TPoint Expected;
  } kinds[] = {{0, {8, 3}}, {1, {3, 1}}, {2, {5, 2}}};
  for (const auto& k : kinds)
    EXPECT_EQ(tree.CellContentOffset(node, 0, k.Kind, nullptr), k.Expected) << "kind " << k.Kind;
  // One handler call for each kind. This is checked before the column is measured again, since
  // that also consults the handler.
  EXPECT_EQ(modes, std::vector<TVRCellPaintMode>(3, cpmGetContentMargin));
  // The widest content of the column takes both horizontal insets.
  EXPECT_EQ(tree.GetMaxColumnWidth(0), plain + 8);
}

}  // namespace
