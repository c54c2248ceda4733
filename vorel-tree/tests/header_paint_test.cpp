// Header painting on a recording canvas: caption layout, pressed and hot
// captions, separators and the text cut at the content edge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/testing/recording_canvas.h"
#include "test_tree.h"
#include "vorel-tree/columns.h"

namespace {

using namespace voreltest;
using marro::TMarroRecordedCall;
using marro::TMarroWebColor;
using widgets::TRect;

class HeaderPaintTest : public ::testing::Test {
 protected:
  HeaderPaintTest() {
    canvas.AttachTarget(&target);
    tree.SetBounds(0, 0, 300, 200);
    ShowThreeColumns(tree);
    TVRHeader& header = tree.Header();
    header.SetOptions(header.Options() | TVRHeaderOptions{hoShowSortGlyphs});
  }
  TVorelTreeColumns& Columns() { return tree.Header().Columns(); }
  void PaintHeader() {
    target.ClearLog();
    Columns().PaintHeader(&canvas, widgets::Rect(0, 0, 300, 24), {0, 0}, 0);
  }
  const TMarroRecordedCall* TextCall(const std::string& Text) {
    for (const TMarroRecordedCall& c : target.Calls)
      if (c.Op == "DrawText" && c.Text == Text) return &c;
    return nullptr;
  }
  // One-pixel-wide separator fills (in the shadow colour at alpha 100).
  std::vector<double> SeparatorXs() {
    std::vector<double> xs;
    for (const TMarroRecordedCall& c : target.Calls)
      if (c.Op == "FillRect" && c.Numbers[2] == 1 && c.Colors[0].Alpha == 100)
        xs.push_back(c.Numbers[0]);
    return xs;
  }
  int CountFillsWithAlpha(uint8_t Alpha) {
    int n = 0;
    for (const TMarroRecordedCall& c : target.Calls)
      if (c.Op == "FillRect" && c.Colors[0].Alpha == Alpha) ++n;
    return n;
  }

  marro::TMarroRecordingCanvas target;
  marro::TMarroDrawingCanvas canvas;
  TTestTree tree;
};

TEST_F(HeaderPaintTest, OnlyASortArrowIsCentred) {
  TVorelTreeColumn& c = Columns()[0];
  c.SetText("");
  widgets::TPoint glyph, sort;
  widgets::TSize sortSize;
  TRect text;
  c.ComputeHeaderLayout(canvas, widgets::Rect(10, 2, 110, 22), false, true, glyph, sort, sortSize,
                        text);
  EXPECT_EQ(sortSize, (widgets::TSize{29, 9}));
  EXPECT_EQ(sort, (widgets::TPoint{10 + (100 - 29) / 2, 2 + (20 - 9) / 2}));

  // With a text the arrow goes to the right edge, inside the margin.
  c.SetText("Name");
  c.ComputeHeaderLayout(canvas, widgets::Rect(10, 2, 110, 22), false, true, glyph, sort, sortSize,
                        text);
  EXPECT_EQ(sort.X, 10 + 100 - c.Margin() - 29);
  EXPECT_EQ(text.Left, 10 + c.Margin());
  EXPECT_LE(text.Right, sort.X - c.Spacing());
}

TEST_F(HeaderPaintTest, APressedCaptionMovesItsTextAndDarkensItsBackground) {
  PaintHeader();
  const TMarroRecordedCall* normal = TextCall("Size");
  ASSERT_NE(normal, nullptr);
  const double x = normal->Numbers[1];
  const double y = normal->Numbers[2];
  EXPECT_EQ(CountFillsWithAlpha(32), 0);

  Columns().DownIndex = 1;
  PaintHeader();
  const TMarroRecordedCall* pressed = TextCall("Size");
  ASSERT_NE(pressed, nullptr);
  EXPECT_EQ(pressed->Numbers[1], x + 1);
  EXPECT_EQ(pressed->Numbers[2], y + 1);
  EXPECT_EQ(CountFillsWithAlpha(32), 1);
}

TEST_F(HeaderPaintTest, TheLastCaptionOfAnAutoResizedFlatHeaderHasNoSeparator) {
  TVRHeader& header = tree.Header();
  PaintHeader();
  EXPECT_EQ(SeparatorXs(), (std::vector<double>{99, 199, 299}));
  header.SetOptions(header.Options() | TVRHeaderOptions{hoAutoResize});
  header.SetStyle(hsFlatButtons);
  PaintHeader();
  EXPECT_EQ(SeparatorXs().size(), 2u);
  header.SetStyle(hsThickButtons);
  PaintHeader();
  EXPECT_EQ(SeparatorXs().size(), 3u);
}

TEST_F(HeaderPaintTest, ATooWideCaptionIsCutWithoutEllipsis) {
  TVorelTreeColumn& c = Columns()[1];
  const std::string longText = "A caption far too wide for its column";
  c.SetText(longText);
  c.SetAlignment(widgets::taCenter);
  PaintHeader();
  const TMarroRecordedCall* call = TextCall(longText);
  ASSERT_NE(call, nullptr) << "the text is drawn whole (and clipped), not shortened";
  // The text box lies within the caption's content edges: 2 pixels of inset
  // and the margin on either side.
  widgets::TPoint glyph, sort;
  widgets::TSize sortSize;
  TRect text;
  c.ComputeHeaderLayout(canvas, widgets::Rect(102, 2, 198, 22), false, false, glyph, sort, sortSize,
                        text);
  EXPECT_EQ(text.Left, 102 + c.Margin());
  EXPECT_EQ(text.Right, 198 - c.Margin());
}

TEST_F(HeaderPaintTest, AnImageThatDoesNotFitIsNotPaintedAndCannotBeHit) {
  widgets::TCustomImageList images(nullptr, 16, 16);
  images.Add(std::vector<widgets::TFPColor>(256, widgets::TFPColor{0xFFFF, 0, 0, 0xFFFF}));
  TVRHeader& header = tree.Header();
  header.SetImages(&images);
  header.SetOptions(header.Options() | TVRHeaderOptions{hoShowImages});
  TVorelTreeColumn& c = Columns()[2];
  c.SetImageIndex(0);
  PaintHeader();
  EXPECT_TRUE(c.HasImage());
  c.SetWidth(12);  // narrower than the image
  PaintHeader();
  EXPECT_FALSE(c.HasImage());
  header.SetImages(nullptr);
}

// While a column is dragged over a caption, the caption shows a scroll button
// pointing to the side the column goes: a 24-pixel square centred on the
// caption's height, 4 pixels inside its left edge or 28 left of its right.
TEST_F(HeaderPaintTest, ACaptionUnderADraggedColumnShowsWhereItGoes) {
  auto buttons = [this] {
    std::vector<std::vector<double>> found;
    for (const TMarroRecordedCall& c : target.Calls)
      if (c.Op == "FillRoundRect") found.push_back({c.Numbers[0], c.Numbers[1], c.Numbers[2]});
    return found;
  };
  PaintHeader();
  EXPECT_TRUE(buttons().empty());

  Columns().DragIndex = 0;
  Columns().DropTarget = 1;
  Columns().DropBefore = true;
  PaintHeader();
  // Column 1's caption is x 100 to 200; its content 102 to 198 and 2 to 22,
  // so the square's top is (2 + 22 - 24) / 2 = 0. The button's body is
  // inset by a twelfth of the square and five sixths of it wide.
  EXPECT_EQ(buttons(), (std::vector<std::vector<double>>{{102 + 4 + 2, 0 + 2, 20}}));
  Columns().DropBefore = false;
  PaintHeader();
  EXPECT_EQ(buttons(), (std::vector<std::vector<double>>{{198 - 28 + 2, 0 + 2, 20}}));

  // The dragged column itself shows no mark, and neither does a column
  // without coShowDropMark.
  Columns().DropTarget = 0;
  PaintHeader();
  EXPECT_TRUE(buttons().empty());
  Columns().DropTarget = 1;
  Columns()[1].SetOptions(Columns()[1].Options() - TVRColumnOptions{coShowDropMark});
  PaintHeader();
  EXPECT_TRUE(buttons().empty());
}

}  // namespace
