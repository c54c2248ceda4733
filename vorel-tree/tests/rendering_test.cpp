// The tree's vector glyphs, checked call by call on a recording canvas.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/canvas/drawing_canvas.h"
#include "marro/testing/recording_canvas.h"
#include "vorel-tree/rendering.h"
#include "widgets/graphics.h"

namespace {

using marro::TMarroRecordedCall;
using marro::TMarroWebColor;
using vorel::TTreeRenderer;
using widgets::Bounds;

// Drawing goes through canvas and ends as recorded calls in target, so a test compares op names,
// numbers and colours instead of pixels.
class GlyphTest : public ::testing::Test {
 protected:
  GlyphTest() { canvas.AttachTarget(&target); }

  std::vector<TMarroRecordedCall> CallsOf(std::string_view Op) const {
    std::vector<TMarroRecordedCall> result;
    for (const auto& c : target.Calls)
      if (c.Op == Op) result.push_back(c);
    return result;
  }
  // Compares just the first Count numbers, so trailing arguments may go unchecked. Expected needs
  // at least Count entries because it is indexed without a check. A failed ASSERT leaves this
  // helper, not the calling test.
  static void ExpectNumbers(const TMarroRecordedCall& Call, std::vector<double> Expected,
                            size_t Count) {
    ASSERT_GE(Call.Numbers.size(), Count) << Call.ToString();
    for (size_t i = 0; i < Count; ++i) EXPECT_NEAR(Call.Numbers[i], Expected[i], 1e-4) << i;
  }

  // Declared before canvas, so it is destroyed after it and outlives the canvas that draws to it.
  marro::TMarroRecordingCanvas target;
  marro::TMarroDrawingCanvas canvas;
};

TEST_F(GlyphTest, EmptyRectangleDrawsNothingForEveryGlyph) {
  TTreeRenderer r(vorel::bsRectangle);
  // One zero side is enough to make the rectangle empty: the width is 0 while the height is 16.
  const widgets::TRect empty = Bounds(4, 4, 0, 16);
  r.DrawExpandButton(canvas, empty, false, false);
  r.DrawSortArrow(canvas, empty, false);
  r.DrawScrollButton(canvas, empty, true);
  r.DrawDropMark(canvas, empty, true, TMarroWebColor::Black());
  r.DrawCheckGlyph(canvas, empty, 13);
  // The log holds state calls too, so this also shows that no SaveState was made before giving up.
  EXPECT_TRUE(target.Calls.empty());
}

TEST_F(GlyphTest, ExpandButtonLightRectangle) {
  TTreeRenderer r(vorel::bsRectangle);
  // A width the glyph does not use itself, so the check at the end can tell a restored pen from a
  // changed one.
  canvas.Pen.Width = 3;
  r.DrawExpandButton(canvas, Bounds(0, 0, 16, 16), true, false);
  // Both scale with the side: 16 / 13 is about 1.23. The body is inset by m on each side, which
  // leaves about 13.54, and its last number, 16 / 6.5, is 2 * m.
  const double m = 16.0 / 13, w = 16.0 / 13;
  auto fills = CallsOf("FillRoundRect");
  ASSERT_EQ(fills.size(), 1u);
  ExpectNumbers(fills[0], {m, m, 16 - 2 * m, 16 - 2 * m, 16 / 6.5}, 5);
  EXPECT_EQ(fills[0].Colors[0], TMarroWebColor::Create(240, 240, 240, 255));
  auto outline = CallsOf("StrokePath");
  ASSERT_EQ(outline.size(), 1u);
  ExpectNumbers(outline[0], {w}, 1);
  EXPECT_EQ(outline[0].Colors[0], TMarroWebColor::Create(173, 173, 173, 255));
  // Expanded: the minus sign only.
  auto lines = CallsOf("DrawLine");
  ASSERT_EQ(lines.size(), 1u);
  ExpectNumbers(lines[0], {16.0 / 3, 8, 32.0 / 3, 8, w}, 5);
  EXPECT_EQ(lines[0].Colors[0], TMarroWebColor::Black());
  // Clipped, and the canvas comes back as it was.
  EXPECT_EQ(target.CountOf("SaveState"), 1);
  EXPECT_EQ(target.CountOf("RestoreState"), 1);
  EXPECT_EQ(canvas.Pen.Width, 3);
}

TEST_F(GlyphTest, ExpandButtonCollapsedHotDarkAtHighScale) {
  TTreeRenderer r(vorel::bsRectangle);
  r.Dark = true;
  canvas.Scale = 0.25f;  // one device pixel is four logical units: the pen never gets thinner
  r.DrawExpandButton(canvas, Bounds(0, 0, 20, 10), false, true);
  auto fills = CallsOf("FillRoundRect");
  ASSERT_EQ(fills.size(), 1u);
  // A 10-pixel square centred in the 20-pixel width.
  ExpectNumbers(fills[0], {5 + 10.0 / 13, 10.0 / 13}, 2);
  EXPECT_EQ(fills[0].Colors[0], TMarroWebColor::Create(60, 60, 60, 255));
  EXPECT_EQ(CallsOf("StrokePath")[0].Colors[0], TMarroWebColor::Create(0, 120, 215, 255));
  auto lines = CallsOf("DrawLine");
  ASSERT_EQ(lines.size(), 2u);
  // The second line is the upright stroke that turns the minus into a plus: x stays at 5 + 10 / 2
  // = 10, y runs from 3.33 to 6.67.
  ExpectNumbers(lines[1], {10, 10.0 / 3, 10, 10 - 10.0 / 3, 4}, 5);
  EXPECT_EQ(lines[1].Colors[0], TMarroWebColor::Create(255, 255, 255, 255));
}

TEST_F(GlyphTest, TriangleButtonPointsRightThenDown) {
  TTreeRenderer r(vorel::bsTriangle);
  r.DrawExpandButton(canvas, Bounds(0, 0, 16, 16), false, false);
  r.DrawExpandButton(canvas, Bounds(0, 0, 16, 16), true, false);
  // Log keeps the ops interleaved as drawn, so the order of the corners is checked as well. The
  // box is inset by 2, and the tip is the corner at (14, 8) for right and (8, 14) for down.
  EXPECT_EQ(target.Log({"MoveTo", "LineTo", "FillPath"}),
            (std::vector<std::string>{"MoveTo 2 2", "LineTo 2 14", "LineTo 14 8",
                                      "FillPath 0 #404040FF", "MoveTo 2 2", "LineTo 14 2",
                                      "LineTo 8 14", "FillPath 0 #404040FF"}));
}

TEST_F(GlyphTest, DropMarkBarAndCap) {
  TTreeRenderer r(vorel::bsRectangle);
  const TMarroWebColor red = TMarroWebColor::Create(255, 0, 0, 255);
  r.DrawDropMark(canvas, Bounds(0, 10, 100, 4), true, red);
  r.DrawDropMark(canvas, Bounds(0, 10, 100, 20), false, red);
  // The bar is m / 3 thick and its ends reach m: with m = 6 and the bottom edge at 30, the inner
  // edge is at 30 - 2 = 28, the tips are at 30 - 6 = 24.
  EXPECT_EQ(target.Log({"MoveTo", "LineTo"}),
            (std::vector<std::string>{// above, m = 4: a bar 4/3 thick below the top edge
                                      "MoveTo 0 10", "LineTo 100 10", "LineTo 100 14",
                                      "LineTo 96 11.3333", "LineTo 4 11.3333", "LineTo 0 14",
                                      // below, m capped at 6: rising from the bottom edge
                                      "MoveTo 0 30", "LineTo 100 30", "LineTo 100 24",
                                      "LineTo 94 28", "LineTo 6 28", "LineTo 0 24"}));
  EXPECT_EQ(target.CountOf("FillPath"), 2);
}

TEST_F(GlyphTest, CheckGlyphVariantsAndLooks) {
  struct Case {
    int32_t index;
    bool dark;
    const char* body;  // fill and border colours of the body
    const char* mark;  // the mark's op, or "" for none
  };
  const Case cases[] = {
      {1, false, "#FFFFFFFF #C0C0C0FF", ""},
      {6, false, "#FFFFFFFF #A0A0A0FF", "FillEllipse 4 4 8 8 #000000FF"},
      {16, false, "#E0E0E080 #C0C0C080",
       "DrawPolyline 4.8 7.84 7.2 10.24 11.04 5.92 1.77778 #A0A0A080"},
      {16, true, "#BEBEBE80 #96969680",
       "DrawPolyline 4.8 7.84 7.2 10.24 11.04 5.92 1.77778 #78787880"},
      {19, false, "#F0F0F0FF #969696FF", "DrawLine 4.48 8 11.52 8 1.6 0 #2C2C2CFF"},
      {21, false, "#FFFFFFFF #C0C0C0FF", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    target.ClearLog();
    TTreeRenderer r(vorel::bsRectangle);
    r.Dark = c.dark;
    r.DrawCheckGlyph(canvas, Bounds(0, 0, 16, 16), c.index);
    // Indexes up to 8 have a round body, the higher ones a rounded box. The border has to be drawn
    // before any dot, or body[1] below would be the dot's fill instead.
    const auto body = c.index <= 8 ? target.Log({"FillEllipse", "StrokeEllipse"})
                                   : target.Log({"FillRoundRect", "StrokePath"});
    ASSERT_GE(body.size(), 2u);
    // A colour is logged as a hash and eight hex digits, nine characters at the end of the entry,
    // so the geometry is left out of this comparison.
    EXPECT_EQ(body[0].substr(body[0].size() - 9) + " " + body[1].substr(body[1].size() - 9),
              c.body);
    const auto marks = target.Log({"DrawPolyline", "DrawLine"});
    const auto ellipses = target.Log({"FillEllipse"});
    if (std::string(c.mark).empty()) {
      EXPECT_TRUE(marks.empty());
      EXPECT_EQ(ellipses.size(), c.index <= 8 ? 1u : 0u);
    } else if (c.index <= 8) {
      EXPECT_EQ(ellipses.back(), c.mark);
    } else {
      ASSERT_EQ(marks.size(), 1u);
      EXPECT_EQ(marks[0], c.mark);
    }
  }
  for (int32_t outside : {0, 25}) {
    target.ClearLog();
    TTreeRenderer(vorel::bsRectangle).DrawCheckGlyph(canvas, Bounds(0, 0, 16, 16), outside);
    EXPECT_TRUE(target.Calls.empty()) << outside;
  }
}

TEST_F(GlyphTest, SortArrowApexFollowsTheFlag) {
  TTreeRenderer r(vorel::bsRectangle);
  r.DrawSortArrow(canvas, Bounds(0, 0, 22, 35), false);
  r.DrawSortArrow(canvas, Bounds(0, 0, 22, 35), true);
  // x is half of 22. From the middle at 35 / 2 = 17.5 the apex lies 10 above at 7.5 for false and
  // 10 below at 27.5 for true.
  EXPECT_EQ(target.Log({"MoveTo", "FillPath"}),
            (std::vector<std::string>{"MoveTo 11 7.5", "FillPath 0 #808080FF", "MoveTo 11 27.5",
                                      "FillPath 0 #808080FF"}));
}

TEST(WindowLook, DarkByTheWindowColourLuminance) {
  const int32_t index = widgets::COLOR_WINDOW;
  // The colour is shared state, so it is read first and put back in the last line. The checks in
  // between are EXPECTs, which let the test reach that line after a failure.
  const widgets::TColor saved = widgets::GetSysColor(index);
  for (auto [color, dark] :
       {std::pair{widgets::clWhite, false}, std::pair{widgets::RGBToColor(32, 32, 32), true}}) {
    widgets::SetSysColors(1, &index, &color);
    EXPECT_EQ(TTreeRenderer::IsWindowDark(), dark);
  }
  widgets::SetSysColors(1, &index, &saved);
}

TEST(ThemedCheckBoxSize, ZeroWithoutAProvider) {
  EXPECT_EQ(vorel::ThemedCheckBoxSize(96), 0);
  // The provider stays set between calls, so it is taken away again at the end; the first check
  // relies on none being set. With ppi / 6, 144 gives 24.
  vorel::SetThemedCheckBoxSizeProvider([](int32_t ppi) { return ppi / 6; });
  EXPECT_EQ(vorel::ThemedCheckBoxSize(144), 24);
  vorel::SetThemedCheckBoxSizeProvider(nullptr);
  EXPECT_EQ(vorel::ThemedCheckBoxSize(96), 0);
}

}  // namespace
