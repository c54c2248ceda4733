// The value parsers one by one: lengths and their flags, calc() and the
// math functions, angles, colours, URLs, positions, sizes and font families.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/css/css_parser.h"
#include "marro/css/style.h"
#include "marro/css/style_internal.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;
using csstest::DescribeColor;
using csstest::DescribeLength;

// Component values of Text with whitespace removed, as declarations hold them.
TMarroCssTokenList Values(std::string_view text) {
  // A function such as calc(1px + 2px) comes back as one value with its arguments in Children, so
  // index 0 reaches the whole expression. With whitespace dropped, the indexes in these tests
  // count only real values.
  return ParseComponentValues(text, kCssBuildComponentValues | kCssRemoveWhitespace);
}

// "fail", or the length's description.
std::string Length(std::string_view text, uint32_t flags, std::string_view keywords = {}) {
  const TMarroCssTokenList tokens = Values(text);
  // An EXPECT, because gtest's ASSERT macros can't be used in a function that returns a string.
  // With an empty list the helper still ends well: TokenAt gives null, ParseLengthToken refuses
  // null, and the result is "fail".
  EXPECT_EQ(tokens.size(), 1u) << text;
  TMarroCssLength length;
  if (!ParseLengthToken(TokenAt(tokens, 0), length, flags, keywords)) return "fail";
  return DescribeLength(length);
}

// "fail", or the colour's description. Only the first component value is parsed, and unlike Length
// nothing checks that it is the sole one.
std::string Color(std::string_view text) {
  const TMarroCssTokenList tokens = Values(text);
  // Four different channel values, so that a failed parse that overwrites or swaps even one
  // channel no longer prints as #01020304. A wrongly set IsCurrentColor shows too, since
  // DescribeColor would then print "currentcolor".
  TMarroWebColor color = TMarroWebColor::Create(1, 2, 3, 4);
  if (!ParseColorToken(TokenAt(tokens, 0), color)) {
    // A failed parse leaves the output alone.
    EXPECT_EQ(DescribeColor(color), "#01020304") << text;
    return "fail";
  }
  return DescribeColor(color);
}

// One row of the length table: the text must hold a single component value, and the expected text
// is what Length returns.
struct LengthCase {
  const char* text;
  // Bits, as the rows show: 1 admits values with a unit, 2 percentages, 4 any bare number, 8 whole
  // numbers, and 16 refuses negatives. So 19 is 16 + 2 + 1, a non-negative length or percentage,
  // and 23 also lets bare numbers in.
  uint32_t flags;
  // Allowed keywords separated by semicolons, matched without regard to case. A match is described
  // by its position, so "auto" in "none;auto" is kw1; an empty list admits no keyword.
  const char* keywords;
  const char* expected;
};

// Out-of-range input is treated in two ways. Under flag 16 a plain -1px fails, but calc(-5px) is
// raised to 0px, and calc(50% - 10px) keeps its negative part because its sign depends on what the
// percentage resolves to. Large values are capped, not refused: 2e8px becomes 10000000px, which
// "%.7g" prints as 1e+07, while bare numbers are capped at 1e+09.
TEST(StyleValues, LengthTokenFlags) {
  // A math function needs flag 1 or 2 to be read at all, so calc(1px) fails under 4 alone. Once it
  // is read, a percentage result passes even without flag 2: calc(50%) under flags 1 gives 50%.
  const LengthCase cases[] = {
      // bare numbers: 0 is 0 px under any flags, others need 4 or 8
      {"0", 17, "", "0px"},
      {"-0", 17, "", "0px"},
      {"5", 19, "", "fail"},
      {"5", 23, "", "5"},
      {"3", 8, "", "3"},
      {"3.5", 8, "", "fail"},
      {"-2", 8, "", "-2"},
      {"-2", 24, "", "fail"},
      {"2e9", 4, "", "1e+09"},
      // signs, percentages and units
      {"-1px", 19, "", "fail"},
      {"-1%", 19, "", "fail"},
      {"-1px", 3, "", "-1px"},
      {"-1%", 3, "", "-1%"},
      {"50%", 1, "", "fail"},
      {"10px", 2, "", "fail"},
      {"2e8px", 1, "", "1e+07px"},
      {"1e31px", 1, "", "1e+07px"},
      {"2e8%", 2, "", "1e+07%"},
      {"10Q", 1, "", "fail"},
      {"10PX", 1, "", "10px"},
      {"1.5Em", 1, "", "1.5em"},
      {"2fr", 1, "", "2fr"},
      {"3vmax", 1, "", "3vmax"},
      {"1cqmin", 1, "", "1cqmin"},
      // every unit, in the order of the units enumeration
      {"1in", 1, "", "1in"},
      {"1cm", 1, "", "1cm"},
      {"1mm", 1, "", "1mm"},
      {"1ex", 1, "", "1ex"},
      {"1pt", 1, "", "1pt"},
      {"1pc", 1, "", "1pc"},
      {"1vw", 1, "", "1vw"},
      {"1vh", 1, "", "1vh"},
      {"1vmin", 1, "", "1vmin"},
      {"1rem", 1, "", "1rem"},
      {"1ch", 1, "", "1ch"},
      {"1cqw", 1, "", "1cqw"},
      {"1cqh", 1, "", "1cqh"},
      {"1cqi", 1, "", "1cqi"},
      {"1cqb", 1, "", "1cqb"},
      {"1CQMAX", 1, "", "1cqmax"},
      // keywords
      {"auto", 3, "none;auto", "kw1"},
      {"AUTO", 3, "none;auto", "kw1"},
      {"foo", 3, "none;auto", "fail"},
      {"auto", 3, "", "fail"},
      {"\"auto\"", 3, "auto", "fail"},
      // functions need length or percentage flags
      {"calc(10px + 50%)", 3, "", "calc(10px+50%)"},
      {"calc(50%)", 1, "", "50%"},
      {"calc(1px)", 4, "", "fail"},
      {"calc(5)", 3, "", "fail"},
      {"calc(5)", 7, "", "5"},
      {"calc(5)", 9, "", "5"},
      {"calc(0)", 3, "", "0px"},
      {"calc(-5px)", 19, "", "0px"},
      {"calc(50% - 10px)", 19, "", "calc(-10px+50%)"},
      {"CALC(2px)", 1, "", "2px"},
      {"min(1px, 2px)", 1, "", "min(1px)"},
      {"max(-1px, -2px)", 17, "", "max(-1px)"},
      {"foo(1px)", 3, "", "fail"},
      {"#fff", 3, "", "fail"},
  };
  // EXPECT keeps the loop going after a mismatch, so one run reports every bad row; the streamed
  // text and flags tell which row it was.
  for (const LengthCase& c : cases)
    EXPECT_EQ(Length(c.text, c.flags, c.keywords), c.expected)
        << c.text << " flags " << c.flags << " keywords " << c.keywords;
}

TEST(StyleValues, LengthTokenLeavesOutputOnFailure) {
  const TMarroCssTokenList tokens = Values("-1px");
  TMarroCssLength length;
  // Start from a value that neither "-1px" nor a null token could produce, so that a write to the
  // output before the refusal would show.
  length.Init(7, cssUnitsEm);
  // 19 includes the bit that refuses negatives, so the token is a well-formed length turned down
  // only for its sign.
  EXPECT_FALSE(ParseLengthToken(tokens[0].get(), length, 19));
  EXPECT_EQ(DescribeLength(length), "7em");
  // A null token is an ordinary failure. Together with TokenAt returning null on both sides of the
  // range, this lets a caller pass TokenAt(tokens, i) straight to the parser without a bounds
  // check.
  EXPECT_FALSE(ParseLengthToken(nullptr, length, 19));
  EXPECT_EQ(TokenAt(tokens, -1), nullptr);
  EXPECT_EQ(TokenAt(tokens, 1), nullptr);
}

// calc() through ParseLengthToken with lengths, percentages and numbers allowed.
std::string Calc(std::string_view text) {
  // lfNumber is needed for unitless results: calc(2 + 3) gives 5 here, while calc(5) fails in the
  // table above when only lengths and percentages are allowed.
  return Length(text, lfDimension | lfPercentage | lfNumber);
}

// Both parts of a term are computed side by side: -1 * (2px - 3%) gives -2px+3%. Absolute units
// turn into px at 96 to the inch, so 1in - 24pt is 96 - 32 = 64px. A bare 0 may be added to a
// length but any other number may not, and one side of a product and the divisor must be plain
// numbers.
TEST(StyleValues, CalcExpressions) {
  // Two rows are easy to misread. calc(1px 2px) succeeds with 1px, since what follows a finished
  // expression is ignored, though min(1px 2px) fails below. calc(min(1px, 2px)) fails, while a
  // calc() inside max() is accepted.
  const std::pair<const char*, const char*> cases[] = {
      {"calc(10px + 50%)", "calc(10px+50%)"},
      {"calc(2 * 3px)", "6px"},
      {"calc(3px * 2)", "6px"},
      {"calc(3px * 2px)", "fail"},
      {"calc(6px / 0)", "fail"},
      {"calc(6px / 2px)", "fail"},
      {"calc(10px / 4)", "2.5px"},
      {"calc(1px + 1)", "fail"},
      {"calc(1 + 1px)", "fail"},
      {"calc(1px + 0)", "1px"},
      {"calc(0 + 1px)", "1px"},
      {"calc(2 + 3)", "5"},
      {"calc(1px 2px)", "1px"},
      {"calc((1px + 2px) * 2)", "6px"},
      {"calc(calc(1px) + 1px)", "2px"},
      {"calc(min(1px, 2px))", "fail"},
      {"calc(10% * 2 - 5px)", "calc(-5px+20%)"},
      {"calc(-1 * (2px - 3%))", "calc(-2px+3%)"},
      {"calc(1in - 24pt)", "64px"},
      {"calc(1pc)", "16px"},
      {"calc(2.54cm)", "96px"},
      {"calc(1e30px * 1e30)", "1e+07px"},
      {"calc(-1e30px * 1e30 + 5%)", "calc(-1e+07px+5%)"},
      {"calc()", "fail"},
      {"calc(+)", "fail"},
      {"calc(1px +)", "fail"},
      {"calc(1Q)", "fail"},
      {"calc(1fr)", "fail"},
      // relative units need the sizes of a deferred re-parse
      {"calc(1em + 1px)", "fail"},
      {"calc(1vw)", "fail"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Calc(text), expected) << text;
}

// With the sizes supplied, the relative units that fail in CalcExpressions resolve to px: 1em +
// 1px is 16 + 1 = 17px, and 2rem is 2 * 10 = 20px. vmin takes the smaller viewport side, so 10vmin
// is 10% of 600 = 60px, and vmax the larger, 80px.
TEST(StyleValues, CalcRelativeUnitsWithContext) {
  TMarroCalcContext context;
  context.FontSize = 16;
  context.RootFontSize = 10;
  context.XHeight = 8;
  context.ChWidth = 9;
  context.ViewportWidth = 800;
  context.ViewportHeight = 600;
  // CalcContext is shared state that the parser reads during the calls below, and it now points at
  // a local variable. It must be set back to null before the test returns.
  CalcContext = &context;
  const std::pair<const char*, const char*> cases[] = {
      {"calc(1em + 1px)", "17px"}, {"calc(2rem)", "20px"},   {"calc(1ex)", "8px"},
      {"calc(1ch)", "9px"},        {"calc(10vw)", "80px"},   {"calc(10vh)", "60px"},
      {"calc(10vmin)", "60px"},    {"calc(10VMAX)", "80px"}, {"min(1em, 2rem)", "min(16px)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Calc(text), expected) << text;

  // A size of 0 is unknown, not zero.
  context.XHeight = 0;
  // The parser reads through the pointer, so changing the local struct is enough to affect the
  // next calls.
  context.FontSize = 0;
  EXPECT_EQ(Calc("calc(1ex)"), "fail");
  EXPECT_EQ(Calc("calc(1em)"), "fail");
  // Without this reset later tests would read a dead local, and their relative units would no
  // longer be refused. The checks above are EXPECTs, which don't return early; an ASSERT that
  // failed would skip this line.
  CalcContext = nullptr;
}

// min() and max() fold pure px terms together and pure percentages together: max(1px, 3px, 10%,
// 20%) becomes max(3px, 20%). A term that mixes both can't be compared yet and stays as it is. At
// most three terms may remain after folding, so the last row, with three mixed terms and a
// percentage, fails. clamp() takes exactly three arguments and keeps them all, as their places
// matter.
TEST(StyleValues, MathFunctions) {
  const std::pair<const char*, const char*> cases[] = {
      {"min(10px, 50%, 20px)", "min(10px, 50%)"},
      {"min(10px + 5%, 3px)", "min(10px+5%, 3px)"},
      {"max(1px, 3px, 10%, 20%)", "max(3px, 20%)"},
      {"max(1px + 1%, 3px, 2%)", "max(1px+1%, 3px, 2%)"},
      {"clamp(1px, 50%, 10px)", "clamp(1px, 50%, 10px)"},
      {"clamp(1px, 2px)", "fail"},
      {"clamp(1px, 2px, 3px, 4px)", "fail"},
      {"min()", "fail"},
      {"min(1px 2px)", "fail"},
      {"min(1px,)", "fail"},
      {"min(,1px)", "fail"},
      {"min(5)", "min(5px)"},
      {"max(calc(1px + 2px), 1px)", "max(3px)"},
      {"min(1% + 1px, 2% + 2px, 3% + 3px, 4%)", "fail"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Calc(text), expected) << text;
}

TEST(StyleValues, DeferredMathAndVar) {
  // Only a relative unit inside a math function has to wait; a plain 1em, even beside a calc(),
  // does not. The search enters functions of any name, so foo(calc(1rem)) counts, and fr is not
  // among the units that defer.
  const std::pair<const char*, bool> deferred[] = {
      {"calc(1em)", true},
      {"1em", false},
      {"min(1px, calc(2VW))", true},
      {"foo(calc(1rem))", true},
      {"calc(1px)", false},
      {"calc(1px) 1em", false},
      {"CLAMP(1px, 2px, 3Vmax)", true},
      {"calc((1ch))", true},
      {"max(1px, 1fr)", false},
  };
  for (const auto& [text, expected] : deferred) {
    const TMarroCssTokenList tokens = Values(text);
    EXPECT_EQ(ContainsDeferredMath(CssTokenRefs(tokens)), expected) << text;
  }
  // What counts is a function named exactly var, in any case and at any depth. The bare word var
  // and a longer name such as variable() don't.
  const std::pair<const char*, bool> vars[] = {
      {"var(--x)", true}, {"calc(1px + VAR(--y))", true}, {"variable(x)", false}, {"var", false}};
  for (const auto& [text, expected] : vars) EXPECT_EQ(ContainsVar(Values(text)), expected) << text;

  // The one walk that reads a declaration: var() wins wherever it stands,
  // and math is looked at only when asked.
  const std::pair<const char*, TMarroLateValue> late[] = {
      {"1px solid red", lvNone},           {"calc(1px) rgb(1, 2, 3)", lvNone},
      {"calc(1em)", lvDeferredMath},       {"calc(1em) var(--x)", lvVar},
      {"min(1vw, calc(var(--x)))", lvVar}, {"foo(1px, calc(2rem))", lvDeferredMath},
  };
  // In "calc(1em) var(--x)" the deferred math comes first, yet the answer must be lvVar, so the
  // walk may not stop at the first relative unit it finds.
  for (const auto& [text, expected] : late) {
    const TMarroCssTokenList tokens = Values(text);
    EXPECT_EQ(FindLateValue(CssTokenRefs(tokens), true), expected) << text;
    // With the math check off, a row that expects lvDeferredMath must give lvNone, while var() is
    // still reported.
    EXPECT_EQ(FindLateValue(CssTokenRefs(tokens), false),
              expected == lvDeferredMath ? lvNone : expected)
        << text;
  }
}

// Every component value and its children, at any depth.
size_t CountDeep(const TMarroCssTokenList& tokens) {
  // For example, calc(1px) counts as 2: the function itself and its one child.
  size_t count = tokens.size();
  for (const auto& token : tokens) count += CountDeep(token->Children);
  return count;
}

// A calc() nested 200 deep, as a chain of custom properties each a calc() of
// the one before builds it, is walked once to tell whether it must wait:
// each math function once asked its whole inside for a relative unit, so
// the walk grew with the square of the depth.
TEST(StyleValues, DeferredMathIsFoundInOneWalk) {
  // Wraps inner in 200 calc() levels, each adding added once: two levels of 1px and 1px give
  // calc(calc(1px + 1px) + 1px). A relative unit passed as inner sits only at the very bottom,
  // while one passed as added appears on every level.
  const auto nested = [](const std::string& inner, const std::string& added) {
    std::string text = inner;
    for (int level = 0; level < 200; ++level) text = "calc(" + text + " + " + added + ")";
    return text;
  };
  const struct {
    std::string text;
    TMarroLateValue late;
  } cases[] = {
      {nested("1px", "1px"), lvNone},
      {nested("1em", "1px"), lvDeferredMath},
      {nested("1px", "1em"), lvDeferredMath},
      {nested("var(--x)", "1px"), lvVar},
      {"foo(" + nested("1px", "1px") + ", 1vw)", lvNone},
  };
  // In the last row 1vw stands inside foo() but outside the calc() chain, so having walked through
  // math before it must not make it count as deferred.
  for (const auto& c : cases) {
    const TMarroCssTokenList tokens = Values(c.text);
    const size_t all = CountDeep(tokens);
    // Each level adds at least the function, the plus sign and the added operand, so 200 levels
    // around one value give at least 3 * 200 + 1 = 601 tokens. If the nesting were lost in
    // parsing, the visit limits below would prove nothing.
    ASSERT_GT(all, 600u);
    // The counter keeps running from call to call, so only the difference around a call tells its
    // cost.
    const uint64_t start = LateValueScanVisits();
    EXPECT_EQ(FindLateValue(CssTokenRefs(tokens), true), c.late) << c.text.substr(0, 40);
    // One visit per token at most; fewer are fine, since a walk may end once its answer is
    // settled. Asking each level about its whole inside would take about 60000 visits for some 600
    // tokens. The message is cut to 40 characters because the text runs to over 2000.
    EXPECT_LE(LateValueScanVisits() - start, all) << c.text.substr(0, 40);
    // A fresh starting count, as the FindLateValue call above has already moved the counter.
    const uint64_t again = LateValueScanVisits();
    EXPECT_EQ(ContainsDeferredMath(CssTokenRefs(tokens)), c.late == lvDeferredMath)
        << c.text.substr(0, 40);
    EXPECT_LE(LateValueScanVisits() - again, all) << c.text.substr(0, 40);
  }
}

// Every unit is converted to degrees: 200grad is 200 * 0.9 = 180, and a percentage, where allowed,
// is a share of 360. A bare number passes only when it is 0.
TEST(StyleValues, Angles) {
  struct Case {
    const char* text;
    bool allowPercent;
    const char* expected;
  };
  const Case cases[] = {
      {"0.5turn", false, "180"}, {"200grad", false, "180"}, {"0", false, "0"},
      {"5", false, "fail"},      {"50%", true, "180"},      {"50%", false, "fail"},
      {"90DEG", false, "90"},    {"1px", false, "fail"},    {"3.14159265rad", false, "180"},
  };
  for (const Case& c : cases) {
    const TMarroCssTokenList tokens = Values(c.text);
    // A start value that no row expects, so a parse that reports success without writing the angle
    // would show up as -1.
    float degrees = -1;
    const std::string result = ParseAngleToken(tokens[0].get(), degrees, c.allowPercent)
                                   ? csstest::DescribeFloat(degrees)
                                   : "fail";
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(StyleValues, Colors) {
  const std::pair<const char*, const char*> cases[] = {
      {"rgb(255, 0, 0)", "#FF0000FF"},
      {"rgb(100% 0% 0%)", "#FF0000FF"},
      {"rgba(0, 0, 255, 0.5)", "#0000FF80"},  // 127.5 rounds to even
      {"rgb(0 0 0 / 50%)", "#00000080"},
      {"rgb(1, 2)", "fail"},
      {"rgb(1, 2, 3, 4, 5)", "fail"},
      {"rgb(300, -5, 126.5)", "#FF007EFF"},
      {"rgb(1, 2, 3, 2)", "#010203FF"},
      {"rgb(10px, 0, 0)", "fail"},
      {"rgb(none 0 0)", "fail"},
      {"rgb()", "fail"},
      {"rgb(255 0 0 / 10deg)", "fail"},
      {"RGBA(0, 128, 0)", "#008000FF"},
      {"hsl(120deg 100% 50%)", "#00FF00FF"},
      {"hsl(-120, 100, 50)", "#0000FFFF"},
      {"hsl(480, 100%, 50%)", "#00FF00FF"},
      {"hsla(0.5turn, 100%, 50%, 1)", "#00FFFFFF"},
      {"hsl(120 100 50 / 0.25)", "#00FF0040"},
      {"hsl(10%, 50%, 50%)", "fail"},
      {"hsl(120, 200%, -5%)", "#000000FF"},
      {"hsl(1px, 50%, 50%)", "fail"},
      {"hwb(0 0% 0%)", "fail"},
      {"#abc", "#AABBCCFF"},
      {"#abcd", "#AABBCCDD"},
      {"#A1B2C3", "#A1B2C3FF"},
      {"#12345", "fail"},
      {"#ggg", "fail"},
      {"RED", "#FF0000FF"},
      {"transparent", "#00000000"},
      {"currentColor", "currentcolor"},
      {"notacolor", "fail"},
      {"\"red\"", "fail"},
      {"12", "fail"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(Color(text), expected) << text;

  TMarroWebColor color;
  // "auto" is not a colour to ParseColorToken. ParseColorOrAuto accepts it and reports it as the
  // current colour, so a caller can't tell the two apart afterwards.
  const TMarroCssTokenList tokens = Values("AUTO");
  EXPECT_FALSE(ParseColorToken(tokens[0].get(), color));
  EXPECT_TRUE(ParseColorOrAuto(tokens[0].get(), color));
  EXPECT_TRUE(color.IsCurrentColor);
}

TEST(StyleValues, UrlsAndImages) {
  // Blanks inside the quotes are trimmed as well as those around them. An empty url() is a success
  // with an empty result, so callers must look at the return value and not at the text to detect
  // failure.
  const std::pair<const char*, const char*> urls[] = {
      {"url(a.png)", "a.png"}, {"url( \"  x.png \" )", "x.png"},
      {"src('b')", "b"},       {"URL('c')", "c"},
      {"url(a b)", "fail"},    {"url('a' 'b')", "fail"},
      {"url()", ""},           {"foo", "fail"},
      {"\"a.png\"", "fail"},
  };
  for (const auto& [text, expected] : urls) {
    const TMarroCssTokenList tokens = Values(text);
    std::string url = "unchanged";
    const std::string result = ParseUrlToken(TokenAt(tokens, 0), url) ? url : "fail";
    EXPECT_EQ(result, expected) << text;
  }
  std::string url = "x";
  // The keyword none succeeds and clears the output, which makes it look the same as an empty
  // url(). The temporary list lives until the end of the full expression, long enough for the raw
  // pointer passed here.
  EXPECT_TRUE(ParseImageUrlOrNone(Values("None")[0].get(), url));
  EXPECT_EQ(url, "");

  // An image is none, a url() or a gradient function, with names matched in any case; a quoted
  // string alone is not one.
  const std::pair<const char*, bool> images[] = {{"none", true},
                                                 {"url(a)", true},
                                                 {"linear-gradient(red, blue)", true},
                                                 {"Repeating-Conic-Gradient(red)", true},
                                                 {"foo", false},
                                                 {"image(a)", false},
                                                 {"\"a.png\"", false}};
  for (const auto& [text, expected] : images)
    EXPECT_EQ(IsImageToken(Values(text)[0].get()), expected) << text;
}

TEST(StyleValues, BorderWidthsAndFontWeights) {
  // The three keywords become fixed px lengths and not keyword indexes, so later code sees an
  // ordinary length. Percentages, negatives and bare numbers other than 0 are refused.
  const std::pair<const char*, const char*> widths[] = {
      {"thin", "1px"}, {"medium", "3px"}, {"THICK", "5px"}, {"0", "0px"},
      {"2em", "2em"},  {"-1px", "fail"},  {"50%", "fail"},  {"2", "fail"}};
  for (const auto& [text, expected] : widths) {
    TMarroCssLength length;
    const std::string result =
        ParseBorderWidth(Values(text)[0].get(), length) ? DescribeLength(length) : "fail";
    EXPECT_EQ(result, expected) << text;
  }
  // Numbers from 1 to 1000 pass, both ends included and fractions allowed. Unlike border widths,
  // the keywords stay keyword indexes.
  const std::pair<const char*, const char*> weights[] = {
      {"bolder", "kw2"}, {"normal", "kw0"}, {"1", "1"},         {"1000", "1000"},
      {"1.5", "1.5"},    {"0", "fail"},     {"1000.5", "fail"}, {"400px", "fail"},
      {"-100", "fail"},  {"heavy", "fail"}};
  for (const auto& [text, expected] : weights) {
    TMarroCssLength length;
    const std::string result =
        ParseFontWeight(Values(text)[0].get(), length) ? DescribeLength(length) : "fail";
    EXPECT_EQ(result, expected) << text;
  }
}

struct PositionCase {
  const char* text;
  // When true, keywords are returned as percentages: left and top 0%, center 50%, right and bottom
  // 100%.
  bool toPercent;
  const char* expected;  // "X Y /consumed" or "fail"
};

// The result is X then Y, whichever order two keywords come in, so "top left" gives kw0 kw2. With
// a length in the pair the order is fixed: "10px top" works but "top 10px" fails, as top can't be
// an X value. A single value leaves the other axis centred, and anything after the second value is
// left unread.
TEST(StyleValues, Positions) {
  const PositionCase cases[] = {
      {"top left", false, "kw0 kw2 /2"},
      {"left left", false, "fail"},
      {"top", false, "kw4 kw2 /1"},
      {"10px top", false, "10px kw2 /2"},
      {"center top", false, "kw4 kw2 /2"},
      {"top 10px", false, "fail"},
      {"bottom right", false, "kw1 kw3 /2"},
      {"left 10px", false, "kw0 10px /2"},
      {"center", false, "kw4 kw4 /1"},
      {"10px 20px 30px", false, "10px 20px /2"},
      {"50% no-repeat", false, "50% kw4 /1"},
      {"right bottom", true, "100% 100% /2"},
      {"top", true, "50% 0% /1"},
      {"left", true, "0% 50% /1"},
      {"foo", false, "fail"},
      {"1", false, "fail"},
  };
  for (const PositionCase& c : cases) {
    const TMarroCssTokenList tokens = Values(c.text);
    const TMarroCssTokenRefs refs = CssTokenRefs(tokens);
    // Read and advanced by ParsePosition: on success it stands after the last value used, and on
    // failure it must not have moved.
    size_t index = 0;
    TMarroCssLength x, y;
    std::string result = "fail";
    if (ParsePosition(refs, index, x, y, c.toPercent))
      result = DescribeLength(x) + " " + DescribeLength(y) + " /" + std::to_string(index);
    else
      EXPECT_EQ(index, 0u) << c.text;
    EXPECT_EQ(result, c.expected) << c.text;
  }
}

TEST(StyleValues, BackgroundSizes) {
  // cover and contain stand alone and fill both width and height, so "contain 5px" uses one value.
  // After a length they are not taken as a height: "10px cover" stops at 10px with the height left
  // at auto, kw0.
  const std::pair<const char*, const char*> cases[] = {
      {"cover", "kw1 kw1 /1"},       {"10px", "10px kw0 /1"},
      {"auto 50%", "kw0 50% /2"},    {"10px cover", "10px kw0 /1"},
      {"contain 5px", "kw2 kw2 /1"}, {"-1px", "fail"},
      {"0 0", "0px 0px /2"},         {"foo", "fail"}};
  for (const auto& [text, expected] : cases) {
    const TMarroCssTokenList tokens = Values(text);
    const TMarroCssTokenRefs refs = CssTokenRefs(tokens);
    size_t index = 0;
    TMarroCssSize size;
    std::string result = "fail";
    if (ParseBackgroundSize(refs, index, size))
      result = DescribeLength(size.Width) + " " + DescribeLength(size.Height) + " /" +
               std::to_string(index);
    EXPECT_EQ(result, expected) << text;
  }

  // A position with a size after "/"; a bad size leaves the index on the "/".
  const TMarroCssTokenList tokens = Values("center / cover left / foo");
  const TMarroCssTokenRefs refs = CssTokenRefs(tokens);
  size_t index = 0;
  TMarroCssLength x, y;
  TMarroCssSize size;
  // An ASSERT, because the second call below goes on from the index this one leaves: center, the
  // slash and cover are 3 values. The position arrives as percentages here, 50% and not kw4.
  ASSERT_TRUE(ParsePositionAndSize(refs, index, x, y, size));
  EXPECT_EQ(DescribeLength(x) + " " + DescribeLength(y) + " " + DescribeLength(size.Width) + " " +
                DescribeLength(size.Height),
            "50% 50% kw1 kw1");
  EXPECT_EQ(index, 3u);
  // Starts at left, index 3, and fails at foo. Unlike a failed ParsePosition, this failure has
  // moved the index, past the position it did read.
  EXPECT_FALSE(ParsePositionAndSize(refs, index, x, y, size));
  EXPECT_EQ(index, 4u);
}

TEST(StyleValues, ListsOfUpToFour) {
  TMarroCssLength lengths[4];
  // These list parsers return how many values they read, and 0 means failure. More than four
  // values, a single bad one or an empty list fails the whole list; nothing is cut short.
  EXPECT_EQ(ParseLengthList4(CssTokenRefs(Values("1px auto 3%")), lengths, 3, "auto"), 3);
  EXPECT_EQ(DescribeLength(lengths[1]), "kw0");
  EXPECT_EQ(ParseLengthList4(CssTokenRefs(Values("1px 2px 3px 4px 5px")), lengths, 3, ""), 0);
  EXPECT_EQ(ParseLengthList4(CssTokenRefs(Values("1px foo")), lengths, 3, ""), 0);
  EXPECT_EQ(ParseLengthList4(TMarroCssTokenSpan(), lengths, 3, ""), 0);
  int32_t keywords[4];
  EXPECT_EQ(ParseKeywordList4(CssTokenRefs(Values("solid none")), keywords, kBorderStyleKeywords),
            2);
  // solid is entry 4 of kBorderStyleKeywords, so this number has to follow if that list is
  // reordered.
  EXPECT_EQ(keywords[0], 4);
  TMarroWebColor colors[4];
  EXPECT_EQ(ParseColorList4(CssTokenRefs(Values("red #00f lime blue")), colors), 4);
  EXPECT_EQ(ParseBorderWidthList4(CssTokenRefs(Values("thin -1px")), lengths), 0);

  TMarroCssLength a, b;
  // A single value fills both halves of the pair.
  ASSERT_TRUE(ParseLengthPair(CssTokenRefs(Values("4px")), a, b, 19));
  EXPECT_EQ(DescribeLength(b), "4px");
  EXPECT_FALSE(ParseLengthPair(CssTokenRefs(Values("1px 2px 3px")), a, b, 19));
}

TEST(StyleValues, FontFamilyLists) {
  // Idents of one name are joined by a single space, and names by a comma without a space. Quotes
  // are kept only where the text would otherwise be ambiguous, with inner double quotes doubled.
  // Reserved words such as inherit, unset and default fail, even as the first word of a longer
  // name like "Initial Font".
  const std::pair<const char*, const char*> cases[] = {
      {"Times New Roman, serif", "Times New Roman,serif"},
      {"a, inherit", "fail"},
      {"\"a,b\", x", "\"a,b\",x"},
      {"'say \"hi\"'", "\"say \"\"hi\"\"\""},
      {"\"\"", "\"\""},
      {"a,,b", "fail"},
      {"a,", "fail"},
      {"a 1", "fail"},
      {"\"x\" y", "fail"},
      {"Default", "fail"},
      {"UNSET", "fail"},
      {"Initial Font", "fail"},
      {"sans-serif", "sans-serif"},
      // A name of several idents is quoted as a whole when one of them
      // holds a comma or a double quote.
      {"a\\,b c, d", "\"a,b c\",d"},
      {"x y\\\"z", "\"x y\"\"z\""},
  };
  for (const auto& [text, expected] : cases) {
    const TMarroCssTokenList tokens = Values(text);
    std::string families = "unchanged";
    const std::string result =
        ParseFontFamilyList(CssTokenRefs(tokens), 0, families) ? families : "fail";
    EXPECT_EQ(result, expected) << text;
  }
  std::string families;
  // The second argument is the index to start from. Starting at the end leaves no name to read,
  // which is a failure and not an empty list; starting at 1 below skips the 12px.
  EXPECT_FALSE(ParseFontFamilyList(CssTokenRefs(Values("a")), 1, families));
  EXPECT_TRUE(ParseFontFamilyList(CssTokenRefs(Values("12px a b")), 1, families));
  EXPECT_EQ(families, "a b");
}

// Layered values are cut at their top-level commas in place: always at
// least one part, empty parts kept, commas inside functions left alone.
TEST(StyleValues, CommaParts) {
  const std::pair<const char*, const char*> cases[] = {
      {"a b, c", "[a b][c]"},          {"", "[]"}, {"a,", "[a][]"}, {",,", "[][][]"},
      {"f(a, b), c", "[f(a , b)][c]"},  // spaced text: a blank between tokens
  };
  for (const auto& [text, expected] : cases) {
    const TMarroCssTokenList tokens = Values(text);
    const TMarroCssTokenRefs refs = CssTokenRefs(tokens);
    std::string parts;
    bool lastSeen = false;
    // The parts are spans cut in place, so refs has to stay alive and unchanged until the loop is
    // done.
    const TMarroCommaParts split = SplitTokenSpanByComma(refs);
    for (auto it = split.begin(); it != split.end(); ++it) {
      // Checked before the flag is updated: no part may follow one that called itself last. With
      // the check after the loop, this proves that IsLast holds for the final part and no other.
      EXPECT_FALSE(lastSeen) << text;
      lastSeen = it.IsLast();
      const TMarroCssTokenSpan part = *it;
      parts +=
          "[" + CssTokensToText(TMarroCssTokenRefs(part.begin(), part.end()), 0, -1, true) + "]";
    }
    EXPECT_TRUE(lastSeen) << text;
    EXPECT_EQ(parts, expected) << text;
  }
}

}  // namespace
