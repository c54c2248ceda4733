/*
 * Checks the static parsers that turn SVG attribute text into numbers, lengths, font sizes, lists,
 * colours and font settings. Tables pair an input with its result, and many rows hold malformed or
 * extreme input, which has to give a defined value instead of an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "marro/svg/tests/recording_svg_renderer.h"

namespace marro {
namespace {

using R = TMarroSvgRenderer;
using testing::TRecordingSvgRenderer;

TEST(SvgValuesTest, Numbers) {
  struct Case {
    const char* Token;
    float Value;
  };
  // Large magnitudes are held at 1e15 with their sign, tiny ones become 0, and a token that is not
  // a complete number gives 0.
  const Case cases[] = {
      {"12.5", 12.5f},
      {"-3", -3},
      {"1e31", 1e15f},
      {"-1e31", -1e15f},
      {"1e-70", 0},
      {"1234567890123456789012345678901234567890", 1e15f},
      {"0000000000000000000000000000000000000000", 0},
      {"-", 0},
      {"+", 0},
      {".", 0},
      {"1e", 0},
      {"1e5e3", 0},
      {"+7", 7},
      {"2e3", 2000},
      {"1e999", 1e15f},
      {"1e-999", 0},
      {"inf", 0},
      {"nan", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(R::ParseNumber(c.Token), c.Value) << c.Token;
}

TEST(SvgValuesTest, Lengths) {
  struct Case {
    const char* Text;
    float Value;
  };
  // Absolute units follow 96 px to the inch: 2in is 192 and 1cm is 96 / 2.54. Here em and rem keep
  // their bare number, a percentage becomes a fraction, and unit names are case-sensitive.
  const Case cases[] = {
      {" 10px ", 10}, {"2in", 192},        {"1pc", 16}, {"2em", 2}, {"3rem", 3}, {"50%", 0.5f},
      {"2IN", 0},     {"1cm", 37.795277f}, {"", 0},     {"5", 5},   {"%", 0},    {"7q", 0},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(R::ParseLength(c.Text), c.Value) << c.Text;
  EXPECT_FLOAT_EQ(R::ParseLengthPercent("50%", 300), 150);
  EXPECT_FLOAT_EQ(R::ParseLengthPercent("12", 300), 12);
}

TEST(SvgValuesTest, FontSizes) {
  // The second argument is the size that relative values refer to: 150% of 16 is 24. A keyword
  // gives 0.
  EXPECT_FLOAT_EQ(R::ParseFontSizeValue("150%", 16), 24);
  EXPECT_FLOAT_EQ(R::ParseFontSizeValue("2em", 16), 32);
  EXPECT_FLOAT_EQ(R::ParseFontSizeValue("2rem", 16), 32);
  EXPECT_FLOAT_EQ(R::ParseFontSizeValue("12px", 16), 12);
  EXPECT_FLOAT_EQ(R::ParseFontSizeValue("small", 16), 0);
}

TEST(SvgValuesTest, NumberListsAndDashArrays) {
  // "-4.5.5" splits at the second point into -4.5 and 0.5. Stray signs and letters are skipped,
  // and "1e" counts as 1 here, though ParseNumber gives 0 for it.
  EXPECT_EQ(R::ParseNumberList("1,2 3e1 -4.5.5 + x 1e"),
            (TMarroSingleArray{1, 2, 30, -4.5f, 0.5f, 1}));
  EXPECT_EQ(R::ParseDashArray("5 -1"), TMarroSingleArray{});
  EXPECT_EQ(R::ParseDashArray("0, 0"), TMarroSingleArray{});
  // An odd count is repeated once so that dashes and gaps pair up; a negative entry or a sum of
  // zero gives no dashes.
  EXPECT_EQ(R::ParseDashArray("4"), (TMarroSingleArray{4, 4}));
  EXPECT_EQ(R::ParseDashArray("5 3 2"), (TMarroSingleArray{5, 3, 2, 5, 3, 2}));
  float x, y, w, h;
  R::ParseViewBox("0,10 200\t100", x, y, w, h);
  EXPECT_EQ(TRecordingSvgRenderer::Format("", {x, y, w, h}), " 0 10 200 100");
  // Values that are not given come back as 0.
  R::ParseViewBox("1 2", x, y, w, h);
  EXPECT_EQ(TRecordingSvgRenderer::Format("", {x, y, w, h}), " 1 2 0 0");
}

TEST(SvgValuesTest, Colors) {
  struct Case {
    const char* Text;
    const char* Expected;  // "RRGGBBAA", or "" when not a colour
  };
  // Channels are clamped, so 300 becomes FF and -5 becomes 00; 50% of 255 is 127.5 and rounds to
  // 80 in hex. A var() resolves to its fallback, nested ones included.
  const Case cases[] = {
      {"rgb(100%, 0%, 50%)", "FF0080FF"},
      {"rgba(0, 0, 0, 50%)", "00000080"},
      {"rgba(0 0 0 / 0.5)", "00000080"},
      {"rgb(300, -5, 0)", "FF0000FF"},
      {"rgb(1, 2)", ""},
      {"var(--main, #00ff00)", "00FF00FF"},
      {"var(--a, var(--b, red))", "FF0000FF"},
      {"var(--main)", ""},
      {"var(--main, none)", ""},
      {"none", ""},
      {"  blue ", "0000FFFF"},
      {"#123", "112233FF"},
      {"hsl(0, 100%, 50%)", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    TMarroWebColor color;
    const bool ok = R::ParseColor(c.Text, color);
    EXPECT_EQ(ok ? TRecordingSvgRenderer::Hex(color) : "", c.Expected) << c.Text;
  }
}

TEST(SvgValuesTest, FontShorthandAndFamilies) {
  TMarroSvgState state = TMarroSvgRenderer::LoadingDefaults();
  R::ParseFontShorthand("italic bold 12px/30px Georgia, serif", state);
  EXPECT_TRUE(state.Italic);
  EXPECT_EQ(state.FontWeight, 700);
  EXPECT_FLOAT_EQ(state.FontSize, 12);
  EXPECT_EQ(state.FontFamily, "Georgia");
  // Works on the state the first shorthand left: 2em of 12 is 24, and "normal" has to clear the
  // italic flag.
  R::ParseFontShorthand("normal 600 2em 'Open Sans'", state);
  EXPECT_FALSE(state.Italic);
  EXPECT_EQ(state.FontWeight, 600);
  EXPECT_FLOAT_EQ(state.FontSize, 24);
  EXPECT_EQ(state.FontFamily, "Open Sans");
  EXPECT_EQ(R::NormalizeFontFamily("\"DejaVu Sans\", sans-serif"), "DejaVu Sans");
}

}  // namespace
}  // namespace marro
