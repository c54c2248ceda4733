// Text runs on the canvas back end: one canvas font while the font key
// stays, letter spacing, the colours text is painted in, the order of fill
// and outline, the dominant baseline and the decorations.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marro/svg/svg_canvas_renderer.h"
#include "marro/svg/tests/svg_canvas_test_canvas.h"

namespace marro::testing {
namespace {

// Each test gets its own canvas, renderer and state. The case tables change State in place, so a
// loop has to set the fields its cases depend on, or one case leaks into the next.
class SvgTextCanvasTest : public ::testing::Test {
 protected:
  SvgTextCanvasTest() {
    // Gradients to paint text with: two stops, a transparent first stop,
    // and a pattern that text cannot use.
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><defs>"
        "<linearGradient id='two'><stop offset='0' stop-color='#00ff00'/>"
        "<stop offset='1' stop-color='#0000ff'/></linearGradient>"
        "<linearGradient id='clear'><stop offset='0' stop-color='#00ff00' stop-opacity='0'/>"
        "<stop offset='1' stop-color='#0000ff'/></linearGradient>"
        "<pattern id='dots' width='4' height='4'><rect width='2' height='2'/></pattern>"
        "</defs></svg>";
    float w = 0, h = 0;
    // EXPECT_TRUE, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_TRUE(Renderer.LoadFromText(text.data(), int32_t(text.size()), w, h));
    State.FontFamily = "DejaVu Sans";
    State.FontSize = 16;
    State.Fill = TMarroWebColor::Create(255, 0, 0, 255);
    State.Stroke = TMarroWebColor::Create(0, 0, 255, 255);
    // Drops what loading recorded, so a test sees the calls it causes itself.
    Canvas.ClearLog();
  }
  // Measures with the font the renderer holds at this moment, so a test must first let the
  // renderer make one through EnsureFont, MeasureText or DrawText.
  float Width(const std::string& Text) { return Canvas.TextWidth(Text, Renderer.Font); }
  // The pointers lead into Canvas.Calls and keep the order of the log. Use them before the log is
  // cleared or grows, since either can leave them dangling.
  std::vector<const TMarroRecordedCall*> CallsOf(const std::string& Op) const {
    std::vector<const TMarroRecordedCall*> found;
    for (const TMarroRecordedCall& c : Canvas.Calls)
      if (c.Op == Op) found.push_back(&c);
    return found;
  }

  // Declared before Renderer, so it is destroyed after it and the renderer's pointer stays valid
  // throughout.
  TSvgTestCanvas Canvas;
  TMarroSvgCanvasRenderer Renderer{&Canvas};
  TMarroSvgState State;
};

TEST_F(SvgTextCanvasTest, OneFontWhileTheKeyStays) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough here because the lambdas in the table capture nothing.
    void (*Change)(TMarroSvgState&);
    int32_t Fonts;  // fonts made for the two measurements
  };
  const Case cases[] = {
      {"the same state", [](TMarroSvgState&) {}, 1},
      {"a size within 0.01", [](TMarroSvgState& S) { S.FontSize = 16.005f; }, 1},
      {"a size 0.02 away", [](TMarroSvgState& S) { S.FontSize = 16.02f; }, 2},
      {"another family", [](TMarroSvgState& S) { S.FontFamily = "DejaVu Serif"; }, 2},
      {"another weight", [](TMarroSvgState& S) { S.FontWeight = 700; }, 2},
      {"italic", [](TMarroSvgState& S) { S.Italic = true; }, 2},
  };
  for (const Case& c : cases) {
    // A new canvas and renderer per case start the counts at zero; the fixture's pair would carry
    // a font over from the case before.
    TSvgTestCanvas canvas;
    TMarroSvgCanvasRenderer renderer(&canvas);
    TMarroSvgState second = State;
    c.Change(second);
    // This call makes the first font. The next one either reuses it (16 against 16.005) or
    // replaces it (16 against 16.02), which adds one CreateFont and one DestroyFont.
    renderer.MeasureText("Text", State);
    renderer.MeasureText("Text", second);
    EXPECT_EQ(canvas.CountOf("CreateFont"), c.Fonts) << c.Name;
    // A font made again frees the one before it.
    EXPECT_EQ(canvas.CountOf("DestroyFont"), c.Fonts - 1) << c.Name;
    // Holds for both outcomes: a replaced font must not stay alive beside the new one.
    EXPECT_EQ(canvas.LiveFontCount(), 1) << c.Name;
  }
}

TEST_F(SvgTextCanvasTest, LetterSpacingGoesBetweenTheCharacters) {
  const float plain = Renderer.MeasureText("Hello", State);
  const float single = Renderer.MeasureText("H", State);
  State.LetterSpacing = 2;
  // Five characters have four gaps, so a spacing of 2 adds 8.
  EXPECT_FLOAT_EQ(Renderer.MeasureText("Hello", State), plain + 4 * 2);
  // One character has no gap, so the spacing must not change its width.
  EXPECT_FLOAT_EQ(Renderer.MeasureText("H", State), single);
  EXPECT_FLOAT_EQ(Renderer.MeasureText("", State), 0);

  // Each character is a run of its own, placed after the previous one and
  // the spacing; an underline spans the characters, not the last spacing.
  State.TextDecoration = 1;
  Canvas.ClearLog();
  // Three characters in four bytes: the é takes two, so splitting by bytes would give a fourth run
  // and broken text.
  Renderer.DrawText("Hé!", 10, 50, State);
  const std::vector<const TMarroRecordedCall*> runs = CallsOf("DrawTextBaseline");
  ASSERT_EQ(runs.size(), 3u);
  // The expected left edge of the next run. Each pass adds the character's width and the spacing,
  // so after the loop x lies one spacing beyond the end of the last character.
  float x = 10;
  for (const auto* run : runs) {
    // DrawTextBaseline logs font, X and Y, so index 1 is the left edge.
    EXPECT_FLOAT_EQ(float(run->Numbers[1]), x) << run->Text;
    x += Width(run->Text) + 2;
  }
  EXPECT_EQ(runs[1]->Text, "é");
  const std::vector<const TMarroRecordedCall*> lines = CallsOf("DrawLine");
  ASSERT_EQ(lines.size(), 1u);
  // Index 2 of a DrawLine is the right end. Taking 2 off x removes the spacing the loop added
  // after the last character.
  EXPECT_FLOAT_EQ(float(lines[0]->Numbers[2]), x - 2);
}

TEST_F(SvgTextCanvasTest, TextIsPaintedInOneColour) {
  struct Case {
    const char* Name;
    std::string FillUrl;
    float FillOpacity;
    TMarroWebColor Expected;
  };
  // An empty FillUrl means the plain fill. In the last case 255 * 0.5 is 127.5, which goes to the
  // even neighbour 128.
  const Case cases[] = {
      {"a plain fill", "", 1, TMarroWebColor::Create(255, 0, 0, 255)},
      {"a gradient: its first stop", "two", 1, TMarroWebColor::Create(0, 255, 0, 255)},
      {"a gradient starting transparent: the plain fill", "clear", 1,
       TMarroWebColor::Create(255, 0, 0, 255)},
      {"a pattern: the plain fill", "dots", 1, TMarroWebColor::Create(255, 0, 0, 255)},
      {"a reference to nothing: the plain fill", "none", 1, TMarroWebColor::Create(255, 0, 0, 255)},
      {"half opaque, rounded to even", "", 0.5f, TMarroWebColor::Create(255, 0, 0, 128)},
  };
  for (const Case& c : cases) {
    State.FillUrl = c.FillUrl;
    State.FillOpacity = c.FillOpacity;
    Canvas.ClearLog();
    Renderer.DrawText("Text", 0, 20, State);
    const std::vector<const TMarroRecordedCall*> runs = CallsOf("DrawTextBaseline");
    // Stops the test here if the run is missing, as the next line indexes into the list.
    ASSERT_EQ(runs.size(), 1u) << c.Name;
    EXPECT_EQ(runs[0]->Colors[0], c.Expected) << c.Name;
  }
}

// Covers which of the two text calls are made and in what order, so the whole sequence is compared
// and not just the counts.
TEST_F(SvgTextCanvasTest, FillAndOutlineInPaintOrder) {
  struct Case {
    const char* Name;
    bool Fill, Stroke, StrokeFirst;
    float StrokeWidth;
    std::vector<std::string> Expected;
  };
  const Case cases[] = {
      {"fill then outline", true, true, false, 1, {"DrawTextBaseline", "DrawTextOutlined"}},
      {"paint-order stroke", true, true, true, 1, {"DrawTextOutlined", "DrawTextBaseline"}},
      {"a stroke of width 0 draws the fill only", true, true, false, 0, {"DrawTextBaseline"}},
      {"the outline alone", false, true, false, 1, {"DrawTextOutlined"}},
      {"neither", false, false, false, 1, {}},
  };
  for (const Case& c : cases) {
    State.HasFill = c.Fill;
    State.HasStroke = c.Stroke;
    State.StrokeFirst = c.StrokeFirst;
    State.StrokeWidth = c.StrokeWidth;
    Canvas.ClearLog();
    Renderer.DrawText("Text", 0, 20, State);
    std::vector<std::string> ops;
    // Other calls, such as those that make the font, are left out; the log order of the two text
    // calls is kept.
    for (const TMarroRecordedCall& call : Canvas.Calls)
      if (call.Op == "DrawTextBaseline" || call.Op == "DrawTextOutlined") ops.push_back(call.Op);
    EXPECT_EQ(ops, c.Expected) << c.Name;
  }
}

TEST_F(SvgTextCanvasTest, TheDominantBaselineMovesTheBaseline) {
  // The table below is computed from the metrics, so the font must exist before it is built.
  Renderer.EnsureFont(State);
  const TMarroFontMetrics& m = Renderer.FontMetrics;
  ASSERT_TRUE(m.Valid);
  struct Case {
    const char* Name;
    uint8_t Baseline;
    float Shift;
  };
  // Y grows downwards, so a positive shift lowers the baseline: with an ascent of 15, hanging
  // would draw at 40 + 12 = 52. Central takes the middle of a box that starts one ascent above the
  // baseline and is Height tall.
  const Case cases[] = {
      {"auto", 0, 0},
      {"hanging", 1, m.Ascent * 0.8f},
      {"middle", 2, m.XHeight * 0.5f},
      {"central", 3, m.Ascent - m.Height * 0.5f},
      {"mathematical", 4, m.Ascent * 0.5f},
      {"ideographic", 5, -m.Descent},
      {"text-before-edge", 6, m.Ascent},
      {"text-after-edge", 7, -m.Descent},
  };
  for (const Case& c : cases) {
    State.DominantBaseline = c.Baseline;
    Canvas.ClearLog();
    Renderer.DrawText("Text", 0, 40, State);
    const std::vector<const TMarroRecordedCall*> runs = CallsOf("DrawTextBaseline");
    ASSERT_EQ(runs.size(), 1u) << c.Name;
    // Index 2 is the Y of the run's baseline.
    EXPECT_FLOAT_EQ(float(runs[0]->Numbers[2]), 40 + c.Shift) << c.Name;
  }
}

// Underline, overline and line-through run from the text's start over its
// width, 0.05 of the font size thick, in the fill colour (the stroke's
// without a fill), relative to the moved baseline.
TEST_F(SvgTextCanvasTest, DecorationsFollowTheBaselineInThePaintColour) {
  // Needed before Width, which reads Renderer.Font.
  Renderer.EnsureFont(State);
  const TMarroFontMetrics& m = Renderer.FontMetrics;
  const float width = Width("Text");
  State.HasStroke = true;
  // The bits are underline, overline and line-through; expectedY lists the lines in that same
  // order.
  State.TextDecoration = 1 | 2 | 4;
  State.DominantBaseline = 6;  // the baseline moves down by the ascent
  Renderer.DrawText("Text", 5, 40, State);
  const float y = 40 + m.Ascent;
  const std::vector<const TMarroRecordedCall*> lines = CallsOf("DrawLine");
  ASSERT_EQ(lines.size(), 3u);
  // At size 16 the underline lies 2.4 below the moved baseline. The overline lies one ascent above
  // it, which here is back at 40, and the line-through half an x-height above it.
  const float expectedY[] = {y + 0.15f * 16, y - m.Ascent, y - m.XHeight * 0.5f};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(float(lines[i]->Numbers[0]), 5);
    EXPECT_FLOAT_EQ(float(lines[i]->Numbers[2]), 5 + width);
    EXPECT_FLOAT_EQ(float(lines[i]->Numbers[1]), expectedY[i]);
    EXPECT_FLOAT_EQ(float(lines[i]->Numbers[4]), 0.05f * 16);
    EXPECT_EQ(lines[i]->Colors[0], State.Fill);
  }

  // HasStroke is still set from above, so the underline has to switch to the stroke's colour.
  State.HasFill = false;
  State.TextDecoration = 1;
  Canvas.ClearLog();
  Renderer.DrawText("Text", 5, 40, State);
  ASSERT_EQ(CallsOf("DrawLine").size(), 1u);
  EXPECT_EQ(CallsOf("DrawLine")[0]->Colors[0], State.Stroke);
}

TEST_F(SvgTextCanvasTest, WithoutAFontNothingIsDrawnOrMeasured) {
  // Makes CreateFont return 0, the handle that stands for no font.
  Canvas.FailFonts = true;
  EXPECT_EQ(Renderer.MeasureText("Text", State), 0);
  Renderer.DrawText("Text", 0, 20, State);
  EXPECT_EQ(Canvas.CountOf("DrawTextBaseline"), 0);
  EXPECT_EQ(Renderer.Font, 0u);
}

}  // namespace
}  // namespace marro::testing
