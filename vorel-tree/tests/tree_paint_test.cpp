// Tree painting on real pixels: a window of the content drawn at a target
// point, row colours, selection, the empty-list message and the header.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "test_tree.h"
#include "vorel-tree/columns.h"
#include "widgets/graphics.h"
#include "widgets/img_list.h"

namespace {

using namespace voreltest;
using widgets::TColor;
using widgets::TRect;

// A TColor holds red in its lowest byte and blue in its third, the reverse of the usual RRGGBB
// notation.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kWhite = 0xFFFFFF;

// An RGB image surface to paint on, read back as TColor values.
class TPixels {
 public:
  TPixels(int32_t W, int32_t H)
      : surfaceOwner_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, W, H)),
        crOwner_(cairo_create(surfaceOwner_.get())),
        surface_(surfaceOwner_.get()),
        cr_(crOwner_.get()) {
    // The surface starts out white, so a pixel that reads kWhite was either left alone or painted
    // in the tree's own colour.
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_paint(cr_);
  }
  TPixels(const TPixels&) = delete;
  TPixels& operator=(const TPixels&) = delete;

  cairo_t* Context() { return cr_; }
  TColor At(int32_t X, int32_t Y) {
    // Cairo may hold back drawing, so it must be flushed before the pixel memory is read directly.
    cairo_surface_flush(surface_);
    // RGB24 uses 4 bytes per pixel, and rows are stride bytes apart, which can be more than W * 4.
    // On a little-endian machine the bytes run blue, green, red, unused, hence the order p[2],
    // p[1], p[0].
    const uint8_t* p = cairo_image_surface_get_data(surface_) +
                       Y * cairo_image_surface_get_stride(surface_) + X * 4;
    return widgets::RGBToColor(p[2], p[1], p[0]);
  }
  // Pixels that are neither white nor Except.
  int32_t CountOther(TColor Except = kWhite) {
    int32_t count = 0;
    for (int32_t y = 0; y < cairo_image_surface_get_height(surface_); ++y)
      for (int32_t x = 0; x < cairo_image_surface_get_width(surface_); ++x) {
        const TColor c = At(x, y);
        if (c != kWhite && c != Except) ++count;
      }
    return count;
  }

 private:
  // The declaration order matters: members are initialised in this order, and the context needs
  // the surface. Destruction runs in reverse, so the context goes before the surface it draws on.
  base::CairoSurfacePtr surfaceOwner_;
  base::CairoPtr crOwner_;
  cairo_surface_t* surface_;
  cairo_t* cr_;
};

// The fixture gives each test an unfocused 200 by 120 tree with 24-pixel rows on white, so row n
// starts at y = n * 24 in the content. PaintNodeContent of TTestTree is empty, so no captions
// disturb the sampled pixels.
class TreePaintTest : public ::testing::Test {
 protected:
  TreePaintTest() {
    tree.SetBounds(0, 0, 200, 120);
    tree.SetDefaultNodeHeight(24);
    tree.SetColor(kWhite);
    // Plain rows: no lines or buttons in the way of the colours.
    tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() -
                                       TVRPaintOptions{toShowTreeLines, toShowButtons});
    tree.Handle();
  }
  // Colours rows by their index: red, green, blue.
  void ColourRows() {
    // Color is an in-out reference that the tree then uses to fill the row. Index counts among
    // siblings, so children start again at red.
    tree.OnBeforeItemErase = [](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode Node,
                                const TRect&, TColor& Color, TItemEraseAction&) {
      const TColor colours[] = {kRed, kGreen, kBlue};
      Color = colours[Node->Index % 3];
    };
  }
  // Window is a rectangle in content coordinates and At is the target point where its top left
  // corner lands. The canvas only borrows the context and lets go of it before it is destroyed, as
  // Target remains the owner.
  void Paint(TPixels& Target, const TRect& Window, widgets::TPoint At) {
    widgets::TCanvas canvas;
    canvas.SetHandle(Target.Context());
    tree.PaintTree(
        canvas, Window, At,
        {tpoColumnColor, tpoDrawFocusRect, tpoDrawSelection, tpoDrawDropMark, tpoGridLines});
    canvas.SetHandle(nullptr);
  }

  TTestTree tree;
};

TEST_F(TreePaintTest, AWindowStartsMidRowAtTheTargetPoint) {
  tree.SetRootNodeCount(3);
  ColourRows();
  TPixels pixels(200, 30);
  // The window starts 6 pixels into the second row (24 .. 48).
  Paint(pixels, widgets::Rect(0, 30, 200, 60), {0, 0});
  EXPECT_EQ(pixels.At(100, 0), kGreen);
  EXPECT_EQ(pixels.At(100, 17), kGreen);
  EXPECT_EQ(pixels.At(100, 18), kBlue);
  EXPECT_EQ(pixels.At(100, 29), kBlue);

  // Drawn further down the target, the rows move along.
  TPixels shifted(200, 40);
  Paint(shifted, widgets::Rect(0, 30, 200, 60), {0, 10});
  EXPECT_EQ(shifted.At(100, 9), kWhite);
  EXPECT_EQ(shifted.At(100, 10), kGreen);
  EXPECT_EQ(shifted.At(100, 28), kBlue);
}

TEST_F(TreePaintTest, OddRowColourColoursTopLevelRowsAndTheirChildren) {
  tree.OnInitNode = [](TBaseVorelTree* T, PVorelNode, PVorelNode Node,
                       TVorelNodeInitStates& States) {
    // Only level 0 gets children; without this test FullExpand would find a child below each child
    // and not come to an end.
    if (T->GetNodeLevel(Node) == 0) States.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [](TBaseVorelTree*, PVorelNode, uint32_t& Count) { Count = 1; };
  tree.SetRootNodeCount(3);
  tree.FullExpand();
  // Odd is counted from one, so the first and third top-level nodes are coloured. A child takes
  // the colour of its parent: each child has Index 0, yet the one below the second node stays
  // white.
  tree.Colors().SetColor(TVRColors::OddRowColor, kRed);
  TPixels pixels(200, 144);
  Paint(pixels, widgets::Rect(0, 0, 200, 144), {0, 0});
  // Rows: first, its child, second, its child, third, its child.
  const TColor expected[] = {kRed, kRed, kWhite, kWhite, kRed, kRed};
  for (int row = 0; row < 6; ++row)
    EXPECT_EQ(pixels.At(150, row * 24 + 12), expected[row]) << "row " << row;
}

TEST_F(TreePaintTest, FullRowSelectionColours) {
  tree.SetRootNodeCount(2);
  tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() |
                                         TVRSelectionOptions{toFullRowSelect});
  // The test never gives the tree focus, so the unfocused pair of colours applies. Fill and border
  // share one colour to let pixels near the edges be compared without regard to the border.
  tree.Colors().SetColor(TVRColors::UnfocusedSelectionColor, kBlue);
  tree.Colors().SetColor(TVRColors::UnfocusedSelectionBorderColor, kBlue);
  tree.SetSelected(tree.GetFirst(), true);
  {
    TPixels pixels(200, 48);
    Paint(pixels, widgets::Rect(0, 0, 200, 48), {0, 0});
    // One sample close to each side shows that the selection spans the row and not just the
    // caption.
    EXPECT_EQ(pixels.At(2, 12), kBlue);
    EXPECT_EQ(pixels.At(197, 12), kBlue);
    EXPECT_EQ(pixels.At(100, 36), kWhite);
  }
  // Hidden while the control has no focus.
  tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() |
                                     TVRPaintOptions{toHideSelection});
  // The node is still selected; the option only stops its painting. A new surface is needed
  // because the first one already holds blue.
  TPixels hidden(200, 48);
  Paint(hidden, widgets::Rect(0, 0, 200, 48), {0, 0});
  EXPECT_EQ(hidden.At(100, 12), kWhite);
}

TEST_F(TreePaintTest, BlendedSelectionIsHalfTransparentWithoutBorder) {
  tree.SetRootNodeCount(1);
  tree.TreeOptions().SetSelectionOptions(tree.TreeOptions().SelectionOptions() |
                                         TVRSelectionOptions{toFullRowSelect});
  tree.TreeOptions().SetPaintOptions(tree.TreeOptions().PaintOptions() |
                                     TVRPaintOptions{toUseBlendedSelection});
  tree.Colors().SetColor(TVRColors::UnfocusedSelectionColor, 0x000000);
  tree.Colors().SetColor(TVRColors::UnfocusedSelectionBorderColor, kRed);
  // A factor of 128 out of 255 lays black over white at about half strength: 255 - 128 = 127 in
  // each channel. The tolerance of 2 allows for rounding in the blend.
  tree.SetSelectionBlendFactor(128);
  tree.SetSelected(tree.GetFirst(), true);
  TPixels pixels(200, 24);
  Paint(pixels, widgets::Rect(0, 0, 200, 24), {0, 0});
  const TColor middle = pixels.At(100, 12);
  EXPECT_NEAR(widgets::Red(middle), 127, 2);
  // Column 0 is where a left border would be drawn, so equality with the middle rules out the red
  // set above.
  EXPECT_EQ(pixels.At(0, 12), middle);  // no red border
}

TEST_F(TreePaintTest, EmptyListMessageOnlyOnAnEmptyTree) {
  tree.SetEmptyListMessage("Nothing to show");
  {
    TPixels pixels(200, 120);
    Paint(pixels, widgets::Rect(0, 0, 200, 120), {0, 0});
    // The number of text pixels depends on the font, so the test asks only for a clear minimum.
    EXPECT_GT(pixels.CountOther(), 20);
    // Grey text, centred: nothing in the top rows.
    for (int x = 0; x < 200; ++x) EXPECT_EQ(pixels.At(x, 2), kWhite);
  }
  tree.SetRootNodeCount(1);
  TPixels pixels(200, 120);
  Paint(pixels, widgets::Rect(0, 0, 200, 120), {0, 0});
  // One node is enough to suppress the message. As the node has no content, lines or selection,
  // not a single pixel may differ from white.
  EXPECT_EQ(pixels.CountOther(), 0);
}

TEST_F(TreePaintTest, BeforeItemPaintTakesOverTheRow) {
  tree.SetRootNodeCount(2);
  ColourRows();
  int afterItem = 0;
  // CustomDraw is true for row 0 only, which tells the tree that the handler has drawn that row
  // itself.
  tree.OnBeforeItemPaint = [](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode Node,
                              const TRect&, bool& CustomDraw) { CustomDraw = Node->Index == 0; };
  tree.OnAfterItemPaint = [&](TBaseVorelTree*, marro::TMarroDrawingCanvas*, PVorelNode,
                              const TRect&) { ++afterItem; };
  TPixels pixels(200, 48);
  Paint(pixels, widgets::Rect(0, 0, 200, 48), {0, 0});
  // The handler draws nothing, so row 0 stays white: taking over skips the erase colour as well as
  // the content. The after-item event is skipped too, which leaves one call, from row 1.
  EXPECT_EQ(pixels.At(100, 12), kWhite);
  EXPECT_EQ(pixels.At(100, 36), kGreen);
  EXPECT_EQ(afterItem, 1);
}

TEST_F(TreePaintTest, ParentColouredColumnsKeepTheTreeColour) {
  TVorelTreeColumns& columns = tree.Header().Columns();
  columns.Add()->SetColor(kRed);
  TVorelTreeColumn* second = columns.Add();
  second->SetColor(kBlue);
  // The option outranks the column's own colour, so the blue set just before is ignored.
  second->SetOptions(second->Options() | TVRColumnOptions{coParentColor});
  tree.SetRootNodeCount(1);
  TPixels pixels(200, 48);
  Paint(pixels, widgets::Rect(0, 0, 200, 48), {0, 0});
  // At their default width the two columns put x = 25 in the first and x = 75 in the second. A
  // column's colour also fills the area under the rows.
  EXPECT_EQ(pixels.At(25, 12), kRed);  // in the row
  EXPECT_EQ(pixels.At(25, 36), kRed);  // below the last row
  EXPECT_EQ(pixels.At(75, 12), kWhite);
  EXPECT_EQ(pixels.At(75, 36), kWhite);
}

// A mirrored tree narrower than its client: the window the paint asks for
// starts left of the content, and the rows fill that strip too.
TEST_F(TreePaintTest, MirroredRowsReachTheLeftEdge) {
  tree.Header().Columns().Add()->SetWidth(100);
  tree.SetBiDiMode(bdRightToLeft);
  tree.SetRootNodeCount(1);
  ColourRows();
  const int32_t strip = tree.RightToLeftOffset(false);
  // A zero strip would make the window start at the content's edge, and the test would prove
  // nothing.
  ASSERT_GT(strip, 0);
  TPixels pixels(200, 48);
  // Shifting both sides by the strip keeps the window 200 wide; a strip of 100, for example, gives
  // -100 to 100. Target x = 2 then falls in the part left of the content.
  Paint(pixels, widgets::Rect(-strip, 0, 200 - strip, 48), {0, 0});
  EXPECT_EQ(pixels.At(2, 12), kRed);
  EXPECT_EQ(pixels.At(197, 12), kRed);
}

TEST_F(TreePaintTest, AnUpdateInsideTheHeaderPaintsOnlyTheHeader) {
  tree.Header().SetOptions(tree.Header().Options() | TVRHeaderOptions{hoVisible});
  tree.Header().SetHeight(25);
  tree.Header().SetBackground(kGreen);
  tree.Header().Columns().Add()->SetText("Name");
  tree.SetRootNodeCount(2);
  ColourRows();
  int paints = 0;
  tree.OnBeforePaint = [&](TBaseVorelTree*, marro::TMarroDrawingCanvas*) { ++paints; };

  TPixels pixels(200, 120);
  // The clip is 20 pixels high and the header 25, so the area to update ends before the first row.
  cairo_rectangle(pixels.Context(), 0, 0, 200, 20);
  cairo_clip(pixels.Context());
  widgets::PaintControlTo(&tree, pixels.Context());
  // OnBeforePaint belongs to painting the rows, so it must not fire when only the header needs an
  // update.
  EXPECT_EQ(paints, 0);
  EXPECT_EQ(pixels.At(150, 5), kGreen);   // the header's background
  EXPECT_EQ(pixels.At(100, 40), kWhite);  // no rows

  // The clip stays on the first context, so the full paint needs a fresh one.
  TPixels whole(200, 120);
  widgets::PaintControlTo(&tree, whole.Context());
  EXPECT_EQ(paints, 1);
  EXPECT_EQ(whole.At(150, 5), kGreen);
  // The content starts below the header, so 25 is added to the middle of each row: 37 for the
  // first and 61 for the second.
  EXPECT_EQ(whole.At(25, 25 + 12), kRed);
  EXPECT_EQ(whole.At(25, 25 + 36), kGreen);
}

// The nodes' images come from the tree's image list: drawn after the indent,
// hit as the normal icon, and gone with the list.
TEST_F(TreePaintTest, NodeImagesComeFromTheImageList) {
  auto images = std::make_unique<widgets::TCustomImageList>(nullptr, 16, 16);
  // The 256 entries are the 16 by 16 pixels of one image, in opaque red with 16 bits per channel.
  images->Add(std::vector<widgets::TFPColor>(256, widgets::TFPColor{0xFFFF, 0, 0, 0xFFFF}));
  tree.SetImages(images.get());
  EXPECT_EQ(tree.Images(), images.get());
  tree.OnGetImageIndex = [](TBaseVorelTree*, PVorelNode Node, TVRImageKind Kind, TColumnIndex,
                            bool&, int32_t& Index) {
    // Index is left as it came for the second node and for the other image kinds, which means no
    // image.
    if (Node->Index == 0 && (Kind == ikNormal || Kind == ikSelected)) Index = 0;
  };
  tree.SetRootNodeCount(2);
  TPixels pixels(200, 48);
  Paint(pixels, widgets::Rect(0, 0, 200, 48), {0, 0});
  // Margin 4 and one indent of 18 (the root is shown) before it; centred
  // on the 24-pixel row.
  EXPECT_EQ(pixels.At(22, 4), kRed);
  // The image covers x from 22 to 22 + 15 = 37 and, with (24 - 16) / 2 = 4 pixels above it, y from
  // 4 to 19. This is its last pixel, and x = 38 is the first one outside.
  EXPECT_EQ(pixels.At(37, 19), kRed);
  EXPECT_EQ(pixels.At(38, 12), kWhite);
  EXPECT_EQ(pixels.At(22, 24 + 12), kWhite) << "the second row has no image";
  THitInfo hit;
  // The point (30, 12) lies within the image, so painting and hit testing must agree on the same
  // rectangle.
  tree.GetHitTestInfoAt(30, 12, true, hit);
  EXPECT_TRUE(hit.HitPositions.Contains(hiOnNormalIcon));

  // The list is destroyed while the tree still refers to it. The tree has to drop its pointer by
  // itself, or the next hit test would read a freed list.
  images.reset();
  EXPECT_EQ(tree.Images(), nullptr);
  tree.GetHitTestInfoAt(30, 12, true, hit);
  EXPECT_FALSE(hit.HitPositions.Contains(hiOnNormalIcon));
}

}  // namespace
