// The owner-drawn tree: the owner paints the cells, sizes their content and
// keeps its margins, and its hints are drawn by the owner too.
#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

#include "base/gtk_handles.h"
#include "test_tree.h"
#include "vorel-tree/draw_tree.h"

namespace {

using namespace voreltest;
using widgets::TRect;

// Makes inherited members and the constructor available, so offsets and hints can be asked for
// without painting or hovering.
class TDrawTree : public TCustomVorelDrawTree {
 public:
  using TBaseVorelTree::CellContentOffset;
  using TBaseVorelTree::DoGetHint;
  using TBaseVorelTree::GetDefaultHintKind;
  using TCustomVorelDrawTree::TCustomVorelDrawTree;
};

TEST(DrawTree, TheOwnerPaintsSizesAndKeepsMarginsOfTheCells) {
  TDrawTree tree(nullptr);
  tree.SetBounds(0, 0, 200, 100);
  tree.SetDefaultNodeHeight(20);
  tree.Handle();
  tree.SetRootNodeCount(3);
  PVorelNode first = tree.GetFirst();

  // Without the owner a cell's content is two text margins wide.
  const TRect text = tree.GetDisplayRect(first, NoColumn, true);
  // The content itself has no width yet, so only the margins on both sides remain.
  EXPECT_EQ(text.Width(), 2 * tree.TextMargin());
  tree.OnGetNodeWidth = [](TBaseVorelTree*, marro::TMarroDrawingCanvas* Canvas, PVorelNode,
                           TColumnIndex, int32_t& Width) {
    EXPECT_NE(Canvas, nullptr);
    // The owner's width replaces the whole content width: the result is 50, not 50 plus the
    // margins.
    Width = 50;
  };
  EXPECT_EQ(tree.GetDisplayRect(first, NoColumn, true).Width(), 50);

  EXPECT_EQ(tree.CellContentOffset(first, NoColumn, 0, nullptr), (widgets::TPoint{0, 0}));
  tree.OnGetCellContentMargin = [](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode,
                                   TColumnIndex, int32_t Kind, widgets::TPoint& Margin) {
    // The margin depends on Kind so that the check below proves the value is passed through: kind
    // 2 gives 2+1 = 3.
    Margin = {Kind + 1, 2};
  };
  EXPECT_EQ(tree.CellContentOffset(first, NoColumn, 2, nullptr), (widgets::TPoint{3, 2}));

  std::vector<std::pair<PVorelNode, TRect>> drawn;
  tree.OnDrawNode = [&](TBaseVorelTree*, const TVRCellPaintState& Info) {
    drawn.emplace_back(Info.Node, Info.ContentRect);
  };
  // Sixty pixels hold exactly the three 20-pixel rows, so each node is drawn once.
  base::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 200, 60));
  base::CairoPtr cr(cairo_create(surface.get()));
  widgets::TCanvas canvas;
  canvas.SetHandle(cr.get());
  tree.PaintTree(canvas, widgets::Rect(0, 0, 200, 60), {0, 0}, {tpoDrawSelection});
  // The canvas only borrows the cairo context, which its own pointer frees, so the handle is taken
  // back after painting.
  canvas.SetHandle(nullptr);
  ASSERT_EQ(drawn.size(), 3u);
  EXPECT_EQ(drawn[0].first, first);
  // The content starts after the margin and the root's indent.
  EXPECT_EQ(drawn[0].second.Left, tree.Margin() + static_cast<int32_t>(tree.Indent()));
}

TEST(DrawTree, HintsAreTheOwnersToDraw) {
  TDrawTree tree(nullptr);
  // The control's own hint is the starting text. The handler receives it in Text and can extend
  // it, so the result is both parts joined.
  tree.SetHint("control");
  tree.SetRootNodeCount(1);
  EXPECT_EQ(tree.GetDefaultHintKind(), vhkOwnerDraw);
  TVRTooltipLineBreakStyle style = hlbDefault;
  EXPECT_EQ(tree.DoGetHint(tree.GetFirst(), NoColumn, style), "control");
  tree.OnGetHint = [](TBaseVorelTree*, PVorelNode, TColumnIndex, TVRTooltipLineBreakStyle&,
                      std::string& Text) { Text += " and node"; };
  EXPECT_EQ(tree.DoGetHint(tree.GetFirst(), NoColumn, style), "control and node");
}

}  // namespace
