// Declarations in, stored values out: every property family of the property
// table and the shorthands, with the values each accepts and refuses.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "marro/css/style.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;

const std::string kBase = "http://x/";

std::string Declare(std::string_view text) {
  TMarroStyle style;
  style.ParseDeclarations(text, kBase);
  return csstest::DescribeStyle(style);
}

struct Case {
  const char* declarations;
  const char* stored;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Declare(c.declarations), c.stored) << c.declarations;
}

// ---------------------------------------------------------------------------
// Stored values, by family

TEST(StyleProperties, BoxSides) {
  Check({
      {"margin: 1px 2px",
       "margin-top: length 1px; margin-right: length 2px; margin-bottom: length 1px; "
       "margin-left: length 2px"},
      {"margin: 1px 2px 3px",
       "margin-top: length 1px; margin-right: length 2px; margin-bottom: length 3px; "
       "margin-left: length 2px"},
      {"margin: 1px 2px 3px 4px",
       "margin-top: length 1px; margin-right: length 2px; margin-bottom: length 3px; "
       "margin-left: length 4px"},
      {"margin: auto -5%",
       "margin-top: length kw0; margin-right: length -5%; margin-bottom: length kw0; "
       "margin-left: length -5%"},
      {"padding: 0 10%",
       "padding-top: length 0px; padding-right: length 10%; padding-bottom: length 0px; "
       "padding-left: length 10%"},
      {"margin: inherit",
       "margin-top: inherit; margin-right: inherit; margin-bottom: inherit; "
       "margin-left: inherit"},
      {"margin: 1px !important",
       "margin-top: length 1px !important; margin-right: length 1px !important; "
       "margin-bottom: length 1px !important; margin-left: length 1px !important"},
      {"margin: 1px; margin-left: 5px",
       "margin-top: length 1px; margin-right: length 1px; margin-bottom: length 1px; "
       "margin-left: length 5px"},
      {"padding-left: 1em; padding-left: 2em", "padding-left: length 2em"},
      {"top: auto; left: -3px", "top: length kw0; left: length -3px"},
  });
}

TEST(StyleProperties, SingleLengths) {
  Check({
      {"width: 0", "width: length 0px"},
      {"width: 50%", "width: length 50%"},
      {"width: 10PX", "width: length 10px"},
      {"width: 2e8px", "width: length 1e+07px"},
      {"min-height: fit-content", "min-height: length kw1"},
      {"max-width: none", "max-width: length kw0"},
      {"max-height: max-content", "max-height: length kw3"},
      {"line-height: 1.5", "line-height: length 1.5"},
      {"line-height: normal", "line-height: length kw0"},
      {"font-size: larger", "font-size: length kw8"},
      {"font-size: 0.8em", "font-size: length 0.8em"},
      {"z-index: 2", "z-index: length 2"},
      {"z-index: 0", "z-index: length 0px"},
      {"z-index: -3", "z-index: length -3"},
      {"z-index: auto", "z-index: length kw0"},
      {"z-index: 2000000000", "z-index: length 1e+09"},
      {"text-indent: -1em", "text-indent: length -1em"},
      {"flex-basis: content", "flex-basis: length kw1"},
      {"row-gap: normal", "row-gap: length kw0"},
      {"column-gap: 5%", "column-gap: length 5%"},
      {"text-decoration-thickness: from-font", "text-decoration-thickness: length kw1"},
      {"border-top-width: thick", "border-top-width: length 5px"},
      {"border-left-width: 0", "border-left-width: length 0px"},
      {"outline-width: thin", "outline-width: length 1px"},
      {"font-weight: bold", "font-weight: length kw1"},
      {"font-weight: 550", "font-weight: length 550"},
      {"font-weight: 1000", "font-weight: length 1000"},
  });
}

TEST(StyleProperties, MathFunctionsInDeclarations) {
  Check({
      {"width: calc(10px + 50%)", "width: length calc(10px+50%)"},
      {"width: calc(2 * 3px)", "width: length 6px"},
      {"width: calc(-5px)", "width: length 0px"},
      {"width: calc(50% - 10px)", "width: length calc(-10px+50%)"},
      {"margin-left: calc(-5px)", "margin-left: length -5px"},
      {"margin-left: calc(1px + 0)", "margin-left: length 1px"},
      {"line-height: calc(5)", "line-height: length 5"},
      {"width: min(10px, 50%, 20px)", "width: length min(10px, 50%)"},
      {"width: clamp(1px, 50%, 100px)", "width: length clamp(1px, 50%, 100px)"},
      // relative units wait for the element's font and viewport
      {"width: calc(1em + 1px)", "width: deferred-tokens calc(1em + 1px)"},
      {"margin: 0 min(2vw, 10px)", "margin: deferred-tokens 0 min(2vw , 10px)"},
      {"width: 1em", "width: length 1em"},
  });
}

TEST(StyleProperties, Keywords) {
  Check({
      {"display: BLOCK", "display: int 1"},
      {"display: flow-root", "display: int 20"},
      {"display: initial", "display: int 2"},
      {"visibility: initial", "visibility: int 0"},
      {"visibility: collapse", "visibility: int 2"},
      {"position: sticky", "position: int 4"},
      {"float: right", "float: int 2"},
      {"clear: both", "clear: int 3"},
      {"appearance: textarea", "appearance: int 15"},
      {"box-sizing: border-box", "box-sizing: int 1"},
      {"text-align: -webkit-center", "text-align: int 4"},
      {"vertical-align: text-bottom", "vertical-align: int 7"},
      {"text-transform: uppercase", "text-transform: int 2"},
      {"white-space: pre-wrap", "white-space: int 4"},
      {"font-style: oblique", "font-style: int 1"},
      {"font-variant: titling-caps", "font-variant: int 1"},
      {"font-variant: normal", "font-variant: int 0"},
      {"font-variant-caps: all-small-caps", "font-variant: int 1"},
      {"text-decoration-style: wavy", "text-decoration-style: int 4"},
      {"list-style-type: upper-roman", "list-style-type: int 20"},
      {"list-style-position: inside", "list-style-position: int 0"},
      {"border-top-style: ridge", "border-top-style: int 7"},
      {"outline-style: dashed", "outline-style: int 3"},
      {"border-collapse: collapse", "border-collapse: int 0"},
      {"table-layout: fixed", "table-layout: int 1"},
      {"flex-direction: column-reverse", "flex-direction: int 3"},
      {"flex-wrap: wrap", "flex-wrap: int 1"},
      {"justify-content: space-evenly", "justify-content: int 10"},
      {"align-content: stretch", "align-content: int 7"},
      {"caption-side: bottom", "caption-side: int 1"},
      {"overflow-wrap: anywhere", "overflow-wrap: int 2"},
      {"word-wrap: break-word", "overflow-wrap: int 1"},
      {"user-select: none", "user-select: int 2"},
      {"-webkit-user-select: text", "user-select: int 1"},
      {"-MS-user-select: all", "user-select: int 3"},
      // overflow holds the vertical overflow, overflow-x the horizontal one
      {"overflow: hidden", "overflow-x: int 1; overflow: int 1"},
      {"overflow: visible scroll", "overflow-x: int 0; overflow: int 2"},
      {"overflow-y: auto", "overflow: int 3"},
      {"overflow-x: no-content", "overflow-x: int 5"},
  });
}

TEST(StyleProperties, Colors) {
  Check({
      {"color: red", "color: color #FF0000FF"},
      {"color: currentcolor", "color: inherit"},
      {"color: CurrentColor", "color: inherit"},
      {"color: rgb(100% 0% 0%)", "color: color #FF0000FF"},
      {"color: hsl(-120, 100, 50)", "color: color #0000FFFF"},
      {"background-color: currentcolor", "background-color: color currentcolor"},
      {"background-color: transparent", "background-color: color #00000000"},
      {"border-top-color: #0f08", "border-top-color: color #00FF0088"},
      {"outline-color: rgba(0, 0, 255, 0.5)", "outline-color: color #0000FF80"},
      {"text-decoration-color: auto", "text-decoration-color: color currentcolor"},
      {"text-emphasis-color: green", "text-emphasis-color: color #008000FF"},
  });
}

TEST(StyleProperties, Numbers) {
  Check({
      {"opacity: 1.7", "opacity: number 1"},
      {"opacity: 40%", "opacity: number 0.4"},
      {"opacity: -1", "opacity: number 0"},
      {"opacity: 150%", "opacity: number 1"},
      {"flex-grow: 2.5", "flex-grow: number 2.5"},
      {"flex-shrink: 0", "flex-shrink: number 0"},
      {"aspect-ratio: 16 / 9", "aspect-ratio: number 1.777778"},
      {"aspect-ratio: auto 4 / 3", "aspect-ratio: number 1.333333"},
      {"aspect-ratio: 4 / 3 auto", "aspect-ratio: number 1.333333"},
      {"aspect-ratio: 2", "aspect-ratio: number 2"},
      {"aspect-ratio: 1e30", "aspect-ratio: number 1e+07"},
      {"aspect-ratio: 1 / 1e30", "aspect-ratio: number 1e-07"},
      {"order: -3", "order: int -3"},
      // beyond 32 bits the order saturates rather than wrapping
      {"order: 99999999999", "order: int 2147483647"},
      {"order: -99999999999", "order: int -2147483648"},
  });
}

TEST(StyleProperties, TextsAndLists) {
  Check({
      {"cursor: pointer", "cursor: string \"pointer\""},
      {"transform: rotate(45deg)", "transform: string \"rotate(45deg)\""},
      {"transform: translate(1px, 2px) scale(2)",
       "transform: string \"translate(1px , 2px) scale(2)\""},
      {"content: \"a b\"", "content: string \"\"a b\"\""},
      {"fill: url(#g) red", "fill: string \"url(#g) red\""},
      {"transform-origin: left 10%", "transform-origin: string \"left 10%\""},
      {"font-family: Times New Roman, serif", "font-family: string \"Times New Roman,serif\""},
      {"font-family: \"a,b\", x", "font-family: string \"\"a,b\",x\""},
      {"counter-reset: a 1 b", "counter-reset: strings \"a\",\"1\",\"b\""},
      {"counter-increment: f(x, y)", "counter-increment: strings \"f(x , y)\""},
      {"list-style-image: url(a.png)",
       "list-style-image: string \"a.png\"; list-style-image-baseurl: string \"http://x/\""},
      {"list-style-image: none",
       "list-style-image: string \"\"; list-style-image-baseurl: string \"http://x/\""},
      {"text-emphasis-style: filled 'x'", "text-emphasis-style: string \"filled 'x'\""},
  });
}

TEST(StyleProperties, BitSetsAndAlignment) {
  Check({
      {"text-decoration-line: underline line-through", "text-decoration-line: int 5"},
      {"text-decoration-line: none", "text-decoration-line: int 0"},
      {"text-decoration-line: foo", "text-decoration-line: int 0"},
      {"text-decoration-line: overline 12px", "text-decoration-line: int 2"},
      {"text-emphasis-position: under right", "text-emphasis-position: int 5"},
      {"text-emphasis-position: over left", "text-emphasis-position: int 2"},
      {"text-emphasis-position: over", "text-emphasis-position: int 0"},
      {"align-self: auto", "align-self: int 0"},
      {"align-items: stretch", "align-items: int 2"},
      {"justify-self: first baseline", "justify-self: int 259"},
      {"align-items: baseline last", "align-items: int 515"},
      {"align-items: safe center", "align-items: int 2052"},
      {"justify-items: unsafe flex-end", "justify-items: int 1034"},
  });
}

TEST(StyleProperties, Grid) {
  Check({
      {"grid-column-start: span 2", "grid-column-start: length -2"},
      {"grid-column-start: -1", "grid-column-start: length -1fr"},
      {"grid-row-end: 3", "grid-row-end: length 3"},
      {"grid-row-start: auto", "grid-row-start: length kw0"},
      {"grid-column: 2 / span 3", "grid-column-start: length 2; grid-column-end: length -3"},
      {"grid-column: 2", "grid-column-start: length 2; grid-column-end: length kw0"},
      // each half is read on its own
      {"grid-row: foo", "grid-row-end: length kw0"},
      {"grid-row: 1 / foo", "grid-row-start: length 1"},
      {"grid-template-rows: none", "grid-template-rows: length kw0"},
      {"grid-template-columns: 100px auto 1fr", "grid-template-columns: lengths 100px,kw0,1fr"},
      {"grid-template-columns: repeat(3, 1fr 2fr)",
       "grid-template-columns: lengths 1fr,2fr,1fr,2fr,1fr,2fr"},
      {"grid-template-columns: minmax(10px, 1fr)",
       "grid-template-columns: lengths kw32766,10px,1fr"},
      {"grid-template-rows: 10% repeat(2, minmax(min-content, 2fr))",
       "grid-template-rows: lengths 10%,kw32766,kw1,2fr,kw32766,kw1,2fr"},
      {"grid-gap: normal 4px", "row-gap: length kw0; column-gap: length 4px"},
      {"grid-row-gap: 1px; grid-column-gap: 2px", "row-gap: length 1px; column-gap: length 2px"},
  });

  TMarroStyle style;
  style.ParseDeclarations("grid-template-columns: repeat(2000, 10px)", kBase);
  EXPECT_EQ(style.GetProperty(msid_grid_template_columns).LengthList().size(), 1000u);
}

std::string Repeated(std::string_view unit, size_t times) {
  std::string text;
  text.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Grid layout builds at most 1000 tracks each way, so a template keeps its
// first 1000 tracks however many its repeats would make (a minmax() track,
// three lengths, counts as one).
TEST(StyleProperties, GridTemplatesKeepTheirFirst1000Tracks) {
  struct TemplateCase {
    std::string value;
    size_t lengths;
    std::string first;
    std::string last;
  };
  const TemplateCase cases[] = {
      // 40 KB of repeats would expand to two million tracks.
      {Repeated("repeat(1000, 10px) ", 2000), 1000, "10px", "10px"},
      {"5px " + Repeated("repeat(1000, 1px 2px) ", 3), 1000, "5px", "1px"},
      {"10px repeat(1000, minmax(1px, 1fr))", 1 + 999 * 3, "10px", "1fr"},
      {Repeated("minmax(1px, 2fr) ", 1200), 1000 * 3, "kw32766", "2fr"},
  };
  for (const TemplateCase& c : cases) {
    SCOPED_TRACE(c.value.substr(0, 60));
    TMarroStyle style;
    style.ParseDeclarations("grid-template-columns: " + c.value, kBase);
    const auto& lengths = style.GetProperty(msid_grid_template_columns).LengthList();
    ASSERT_EQ(lengths.size(), c.lengths);
    EXPECT_EQ(csstest::DescribeLength(lengths.front()), c.first);
    EXPECT_EQ(csstest::DescribeLength(lengths.back()), c.last);
  }

  // A fault after the limit still refuses the whole value.
  TMarroStyle style;
  style.ParseDeclarations("grid-template-columns: " + Repeated("repeat(1000, 1px) ", 2) + "red",
                          kBase);
  EXPECT_EQ(style.Values.count(msid_grid_template_columns), 0u);
}

// Each repeat() costs only the tracks it adds: a 70 KB value of repeats
// took minutes while every repeat copied the whole list.
TEST(StyleProperties, LongRunsOfRepeatsAreLinear) {
  TMarroStyle style;
  style.ParseDeclarations(
      "grid-template-rows: " + Repeated("repeat(1000, 1px minmax(2px, 3fr)) ", 2000), kBase);
  EXPECT_EQ(style.GetProperty(msid_grid_template_rows).LengthList().size(), 500u * 4);
}

TEST(StyleProperties, Borders) {
  const std::string kRedSolid2px =
      "border-left-width: length 2px; border-right-width: length 2px; "
      "border-top-width: length 2px; border-bottom-width: length 2px; "
      "border-left-style: int 4; border-right-style: int 4; border-top-style: int 4; "
      "border-bottom-style: int 4; border-left-color: color #FF0000FF; "
      "border-right-color: color #FF0000FF; border-top-color: color #FF0000FF; "
      "border-bottom-color: color #FF0000FF";
  Check({
      {"border: 2px solid red", kRedSolid2px.c_str()},
      {"border: red solid 2px", kRedSolid2px.c_str()},
      {"border: solid",
       "border-left-width: length 3px; border-right-width: length 3px; "
       "border-top-width: length 3px; border-bottom-width: length 3px; "
       "border-left-style: int 4; border-right-style: int 4; border-top-style: int 4; "
       "border-bottom-style: int 4; border-left-color: color currentcolor; "
       "border-right-color: color currentcolor; border-top-color: color currentcolor; "
       "border-bottom-color: color currentcolor"},
      {"border: inherit",
       "border-top-width: inherit; border-right-width: inherit; border-bottom-width: inherit; "
       "border-left-width: inherit; border-top-style: inherit; border-right-style: inherit; "
       "border-bottom-style: inherit; border-left-style: inherit; border-top-color: inherit; "
       "border-right-color: inherit; border-bottom-color: inherit; border-left-color: inherit"},
      {"border-top: thin dotted",
       "border-top-width: length 1px; border-top-style: int 2; "
       "border-top-color: color currentcolor"},
      {"border-left: blue",
       "border-left-width: length 3px; border-left-style: int 0; "
       "border-left-color: color #0000FFFF"},
      {"outline: 1px dashed blue",
       "outline-width: length 1px; outline-style: int 3; outline-color: color #0000FFFF"},
      {"border-width: 1px medium",
       "border-top-width: length 1px; border-right-width: length 3px; "
       "border-bottom-width: length 1px; border-left-width: length 3px"},
      {"border-style: solid none",
       "border-top-style: int 4; border-right-style: int 0; border-bottom-style: int 4; "
       "border-left-style: int 0"},
      {"border-color: red green blue",
       "border-top-color: color #FF0000FF; border-right-color: color #008000FF; "
       "border-bottom-color: color #0000FFFF; border-left-color: color #008000FF"},
      {"border-width: inherit",
       "border-top-width: inherit; border-right-width: inherit; border-bottom-width: inherit; "
       "border-left-width: inherit"},
      {"border-spacing: 2px",
       "-marro-border-spacing-x: length 2px; -marro-border-spacing-y: length 2px"},
      {"border-spacing: 1px 3px",
       "-marro-border-spacing-x: length 1px; -marro-border-spacing-y: length 3px"},
  });
}

TEST(StyleProperties, BorderRadii) {
  Check({
      {"border-radius: 1px 2px / 3px",
       "border-top-left-radius-x: length 1px; border-top-right-radius-x: length 2px; "
       "border-bottom-right-radius-x: length 1px; border-bottom-left-radius-x: length 2px; "
       "border-top-left-radius-y: length 3px; border-top-right-radius-y: length 3px; "
       "border-bottom-right-radius-y: length 3px; border-bottom-left-radius-y: length 3px"},
      {"border-radius: 5px 10%",
       "border-top-left-radius-x: length 5px; border-top-right-radius-x: length 10%; "
       "border-bottom-right-radius-x: length 5px; border-bottom-left-radius-x: length 10%; "
       "border-top-left-radius-y: length 5px; border-top-right-radius-y: length 10%; "
       "border-bottom-right-radius-y: length 5px; border-bottom-left-radius-y: length 10%"},
      {"border-radius: inherit", "border-radius: inherit"},
      {"border-radius-y: 1px 2px 3px 4px",
       "border-top-left-radius-y: length 1px; border-top-right-radius-y: length 2px; "
       "border-bottom-right-radius-y: length 3px; border-bottom-left-radius-y: length 4px"},
      {"border-top-left-radius: 4px 6px",
       "border-top-left-radius-x: length 4px; border-top-left-radius-y: length 6px"},
      {"border-bottom-left-radius: 10%",
       "border-bottom-left-radius-x: length 10%; border-bottom-left-radius-y: length 10%"},
      {"border-bottom-right-radius: 1px 0",
       "border-bottom-right-radius-x: length 1px; border-bottom-right-radius-y: length 0px"},
  });
}

TEST(StyleProperties, Backgrounds) {
  Check({
      {"background: red",
       "background-color: color #FF0000FF; background-image: tokens none; "
       "background-image-baseurl: string \"http://x/\"; background-position-x: lengths 0%; "
       "background-position-y: lengths 0%; background-size: sizes kw0 kw0; "
       "background-repeat: ints 0; background-attachment: ints 0; background-origin: ints 1; "
       "background-clip: ints 0"},
      {"background: url(a.png) no-repeat center / cover",
       "background-color: color #00000000; background-image: tokens url(a.png); "
       "background-image-baseurl: string \"http://x/\"; background-position-x: lengths 50%; "
       "background-position-y: lengths 50%; background-size: sizes kw1 kw1; "
       "background-repeat: ints 3; background-attachment: ints 0; background-origin: ints 1; "
       "background-clip: ints 0"},
      {"background: content-box padding-box",
       "background-color: color #00000000; background-image: tokens none; "
       "background-image-baseurl: string \"http://x/\"; background-position-x: lengths 0%; "
       "background-position-y: lengths 0%; background-size: sizes kw0 kw0; "
       "background-repeat: ints 0; background-attachment: ints 0; background-origin: ints 2; "
       "background-clip: ints 1"},
      {"background: url(a.png) 10px 20px, linear-gradient(red, blue) repeat-x fixed green",
       "background-color: color #008000FF; "
       "background-image: tokens url(a.png) linear-gradient(red , blue); "
       "background-image-baseurl: string \"http://x/\"; "
       "background-position-x: lengths 10px,0%; background-position-y: lengths 20px,0%; "
       "background-size: sizes kw0 kw0, kw0 kw0; background-repeat: ints 0,1; "
       "background-attachment: ints 0,1; background-origin: ints 1,1; "
       "background-clip: ints 0,0"},
      {"background: inherit",
       "background-color: inherit; background-position-x: inherit; "
       "background-position-y: inherit; background-repeat: inherit; "
       "background-attachment: inherit; background-image: inherit; background-size: inherit; "
       "background-origin: inherit; background-clip: inherit"},
      {"background-image: url(a.png), none",
       "background-image: tokens url(a.png) none; "
       "background-image-baseurl: string \"http://x/\""},
      {"background-position: left top, 50% 50%",
       "background-position-x: lengths 0%,50%; background-position-y: lengths 0%,50%"},
      {"background-position: right bottom",
       "background-position-x: lengths 100%; background-position-y: lengths 100%"},
      {"background-position: 10px top",
       "background-position-x: lengths 10px; background-position-y: lengths 0%"},
      {"background-repeat: repeat-x, no-repeat", "background-repeat: ints 1,3"},
      {"background-size: cover, 10px, auto 50%",
       "background-size: sizes kw1 kw1, 10px kw0, kw0 50%"},
      {"background-clip: content-box", "background-clip: ints 2"},
      {"background-attachment: fixed, scroll", "background-attachment: ints 1,0"},
  });
}

TEST(StyleProperties, ListStyles) {
  const auto listStyle = [](const char* type, const char* position, const char* image) {
    return std::string("list-style-type: int ") + type + "; list-style-position: int " + position +
           "; list-style-image: string \"" + image +
           "\"; list-style-image-baseurl: string \"http://x/\"";
  };
  const std::string none = listStyle("0", "1", "");
  const std::string squareNone = listStyle("3", "1", "");
  const std::string noneImage = listStyle("0", "1", "a.png");
  const std::string insideCircle = listStyle("1", "0", "a.png");
  const std::string noneInside = listStyle("0", "0", "");
  Check({
      {"list-style: none", none.c_str()},
      {"list-style: square none", squareNone.c_str()},
      {"list-style: none url(a.png)", noneImage.c_str()},
      {"list-style: inside url(a.png) circle", insideCircle.c_str()},
      {"list-style: none none inside", noneInside.c_str()},
  });
}

TEST(StyleProperties, Fonts) {
  Check({
      {"font: 12px serif",
       "font-style: int 0; font-variant: int 0; font-weight: length kw0; font-size: length 12px; "
       "line-height: length kw0; font-family: string \"serif\""},
      {"font: italic bold 12px/1.5 Arial, sans-serif",
       "font-style: int 1; font-variant: int 0; font-weight: length kw1; font-size: length 12px; "
       "line-height: length 1.5; font-family: string \"Arial,sans-serif\""},
      {"font: caption",
       "font-style: int 0; font-variant: int 0; font-weight: length kw0; font-size: length kw3; "
       "line-height: length kw0; font-family: string \"caption\""},
      {"font: 12px/-2px serif",
       "font-style: int 0; font-variant: int 0; font-weight: length kw0; font-size: length 12px; "
       "line-height: length -2px; font-family: string \"serif\""},
      {"font: small-caps 700 oblique large/120% \"Open Sans\"",
       "font-style: int 1; font-variant: int 1; font-weight: length 700; font-size: length kw4; "
       "line-height: length 120%; font-family: string \"Open Sans\""},
      {"font: normal normal 10px x",
       "font-style: int 0; font-variant: int 0; font-weight: length kw0; font-size: length 10px; "
       "line-height: length kw0; font-family: string \"x\""},
      {"font: inherit",
       "font-style: inherit; font-variant: inherit; font-weight: inherit; font-size: inherit; "
       "line-height: inherit; font-family: inherit"},
  });
}

TEST(StyleProperties, TextDecorationAndEmphasis) {
  Check({
      {"text-decoration: underline",
       "text-decoration-line: int 1; text-decoration-color: color currentcolor; "
       "text-decoration-thickness: length kw0; text-decoration-style: int 0"},
      {"text-decoration: none",
       "text-decoration-line: int 0; text-decoration-color: inherit; "
       "text-decoration-thickness: inherit; text-decoration-style: inherit"},
      {"text-decoration: red wavy",
       "text-decoration-line: int 0; text-decoration-color: color #FF0000FF; "
       "text-decoration-style: int 4; text-decoration-thickness: inherit"},
      {"text-decoration: underline overline 2px dotted blue",
       "text-decoration-thickness: length 2px; text-decoration-style: int 2; "
       "text-decoration-color: color #0000FFFF; text-decoration-line: int 3"},
      {"text-decoration: inherit",
       "text-decoration-color: inherit; text-decoration-line: inherit; "
       "text-decoration-style: inherit; text-decoration-thickness: inherit"},
      {"text-emphasis: filled circle red",
       "text-emphasis-color: color #FF0000FF; text-emphasis-style: string \"filled circle\""},
      {"text-emphasis: 'a b' dot", "text-emphasis-style: string \"\"a b\" dot\""},
      {"text-emphasis: red", "text-emphasis-color: color #FF0000FF"},
  });
}

TEST(StyleProperties, FlexAndGaps) {
  const auto flex = [](const char* grow, const char* shrink, const char* basis) {
    return std::string("flex-grow: number ") + grow + "; flex-shrink: number " + shrink +
           "; flex-basis: length " + basis;
  };
  const std::string cases[][2] = {
      {"flex: 2", flex("2", "1", "0%")},
      {"flex: 10px", flex("1", "1", "10px")},
      {"flex: 1 2", flex("1", "2", "0%")},
      {"flex: 1 2 0", flex("1", "2", "0px")},
      {"flex: 10px 2", flex("2", "1", "10px")},
      {"flex: 1 30%", flex("1", "1", "30%")},
      {"flex: none", flex("0", "0", "kw0")},
      {"flex: auto", flex("1", "1", "kw0")},
      {"flex: initial", flex("0", "1", "kw0")},
      {"flex: 1 1 auto", flex("1", "1", "kw0")},
      {"flex: content 1 2", flex("1", "2", "kw1")},
  };
  for (const auto& [text, stored] : cases) EXPECT_EQ(Declare(text), stored) << text;
  Check({
      {"flex-flow: wrap column", "flex-direction: int 2; flex-wrap: int 1"},
      {"flex-flow: row-reverse", "flex-direction: int 1; flex-wrap: int 0"},
      {"gap: 5px", "row-gap: length 5px; column-gap: length 5px"},
      {"gap: 1px 2px 3px", "row-gap: length 1px; column-gap: length 2px"},
      {"gap: inherit", "row-gap: inherit; column-gap: inherit"},
  });
}

TEST(StyleProperties, CustomPropertiesAndVar) {
  Check({
      {"--Accent: blue", "--Accent: tokens blue"},
      {"--x: inherit", "--x: inherit"},
      {"--x: {a: b} [c]", "--x: tokens {a : b} [c]"},
      {"--empty:", "--empty: tokens "},
      {"--: 1px", ""},
      {"--x: a ) b", ""},
      {"color: var(--c)", "color: var-tokens var(--c)"},
      {"margin: var(--m) 1px", "margin: var-tokens var(--m) 1px"},
      {"color: VAR(--c, red) !important", "color: var-tokens VAR(--c , red) !important"},
  });
}

TEST(StyleProperties, AliasesReceiveInherit) {
  Check({
      {"word-wrap: inherit", "overflow-wrap: inherit"},
      {"grid-gap: inherit", "row-gap: inherit; column-gap: inherit"},
      {"font-variant-caps: inherit", "font-variant: inherit"},
      {"overflow-y: inherit", "overflow: inherit"},
  });
}

// ---------------------------------------------------------------------------
// Values every property of a family refuses: nothing is stored.

struct InvalidFamily {
  const char* family;
  std::vector<const char*> properties;
  std::vector<const char*> values;
};

TEST(StyleProperties, InvalidValuesStoreNothing) {
  const InvalidFamily families[] = {
      {"keywords",
       {"display",
        "visibility",
        "user-select",
        "position",
        "float",
        "clear",
        "overflow",
        "overflow-x",
        "overflow-y",
        "appearance",
        "box-sizing",
        "text-align",
        "vertical-align",
        "text-transform",
        "white-space",
        "font-style",
        "font-variant",
        "font-variant-caps",
        "text-decoration-style",
        "list-style-type",
        "list-style-position",
        "border-top-style",
        "border-right-style",
        "border-bottom-style",
        "border-left-style",
        "outline-style",
        "border-collapse",
        "table-layout",
        "flex-direction",
        "flex-wrap",
        "justify-content",
        "align-content",
        "caption-side",
        "overflow-wrap",
        "word-wrap"},
       {"foo", "10px", "\"left\"", "red", "none none none", "f(x)", "unset"}},
      {"keywords without initial",
       {"position", "float", "white-space", "font-style", "border-top-style", "outline-style",
        "flex-wrap", "overflow"},
       {"initial", "oblique 10deg"}},
      {"two-word overflow", {"overflow-y", "overflow"}, {"hidden scroll foo", "hidden 1px"}},
      {"overflow-y pair", {"overflow-y"}, {"hidden scroll"}},
      {"display", {"display"}, {"block flex", "BLOCKS"}},
      {"z-index", {"z-index"}, {"1.5", "1px", "50%", "foo", "auto auto", "calc(1px)"}},
      {"text-indent", {"text-indent"}, {"10", "auto", "1px 2px", "foo"}},
      {"paddings",
       {"padding-top", "padding-right", "padding-bottom", "padding-left"},
       {"-1px", "10", "auto", "-5%", "calc(1px * 2px)"}},
      {"offsets and margins",
       {"top", "right", "bottom", "left", "margin-top", "margin-right", "margin-bottom",
        "margin-left"},
       {"10", "foo", "1px 2px", "10Q", "none"}},
      {"sizes",
       {"width", "height", "min-width", "min-height"},
       {"-10px", "10", "none", "calc(1px * 2px)", "calc(5)", "1px 2px"}},
      {"maximum sizes", {"max-width", "max-height"}, {"-10px", "auto", "10"}},
      {"line-height", {"line-height"}, {"-1", "-1px", "foo", "auto"}},
      {"font-size", {"font-size"}, {"-1px", "12", "big", "medium large"}},
      {"text-decoration-thickness", {"text-decoration-thickness"}, {"-1px", "thin", "3"}},
      {"flex-basis", {"flex-basis"}, {"-1px", "1", "stretch"}},
      {"gaps", {"row-gap", "column-gap", "grid-row-gap"}, {"-1px", "auto", "1"}},
      {"border widths",
       {"border-top-width", "border-right-width", "border-bottom-width", "border-left-width",
        "outline-width"},
       {"-1px", "10%", "2", "wide", "thin thin"}},
      {"font-weight", {"font-weight"}, {"0", "1001", "400px", "-1", "heavy", "bold 100"}},
      {"colours",
       {"color", "background-color", "outline-color", "border-top-color", "border-right-color",
        "border-bottom-color", "border-left-color", "text-decoration-color", "text-emphasis-color"},
       {"foo", "#ggg", "#12345", "rgb(1,2)", "1px", "red blue", "hsl(1px, 0, 0)", "\"red\""}},
      {"plain colours", {"color", "background-color", "border-top-color"}, {"auto"}},
      {"flex factors", {"flex-grow", "flex-shrink"}, {"-1", "1px", "foo", "1%", "1 2"}},
      {"opacity", {"opacity"}, {"1px", "foo", "0.5 0.5", "calc(0.5)"}},
      {"aspect-ratio",
       {"aspect-ratio"},
       {"auto", "0", "-1", "0 / 1", "1 / 0", "1 /", "16 : 9", "1 2", "auto auto", "1px"}},
      {"order", {"order"}, {"2.0", "1px", "foo", "1 2", "1e3"}},
      {"font-family", {"font-family"}, {"serif, initial", "1px", "a,,b", "a,", "\"x\" y"}},
      {"list-style-image", {"list-style-image"}, {"foo", "url(a) url(b)", "1px", "none none"}},
      {"alignment",
       {"align-items", "align-self", "justify-items", "justify-self"},
       {"foo", "safe left", "first foo", "a b c", "1px", "center safe", "first last"}},
      {"align-items", {"align-items"}, {"auto", "auto center"}},
      {"grid lines",
       {"grid-column-start", "grid-column-end", "grid-row-start", "grid-row-end"},
       {"0", "span -1", "1.5", "span", "foo", "span 0", "1 2", "span 1.5", "auto auto"}},
      {"grid templates",
       {"grid-template-columns", "grid-template-rows"},
       {"[a] 10px", "repeat(auto-fill, 10px)", "repeat(0, 1px)", "repeat(2)", "repeat(, 1px)",
        "repeat(2,)", "repeat(1.5, 1px)", "repeat(2, repeat(2, 1px))", "minmax(10px)",
        "minmax(, 1px)", "minmax(1px, foo)", "-1px", "foo", "none 1px", "fit-content(10px)"}},
      {"background",
       {"background"},
       {"red, blue", "repeat repeat", "foo", "url(a) url(b)", "center / foo",
        "border-box padding-box content-box", "scroll fixed", "red red", "left left"}},
      {"background-image", {"background-image"}, {"url(a) url(b)", "a b", "url(a),", ", none"}},
      {"background-position",
       {"background-position"},
       {"left 10px top 20px", "foo", "left left", "top 10px", "left,", "1"}},
      {"background-size", {"background-size"}, {"cover cover", "-1px", "foo", "1px 2px 3px"}},
      {"background keyword lists",
       {"background-repeat", "background-attachment", "background-origin", "background-clip"},
       {"repeat no-repeat", "foo", "padding-box,", "1px", "scroll fixed repeat"}},
      {"border triples",
       {"border", "border-top", "border-right", "border-bottom", "border-left", "outline"},
       {"solid dashed", "2px 3px", "red blue", "foo", "1px solid red extra", "-1px", "10%"}},
      {"border-width", {"border-width"}, {"-1px", "1px 2px 3px 4px 5px", "foo", "10%", "1px auto"}},
      {"border-style", {"border-style"}, {"foo", "solid solid solid solid solid", "1px"}},
      {"border-color", {"border-color"}, {"foo", "red red red red red", "1px"}},
      {"border-radius",
       {"border-radius"},
       {"1px /", "/ 1px", "-1px", "1px 2px 3px 4px 5px", "1px / 2px / 3px", "foo", "1"}},
      {"radius halves", {"border-radius-x", "border-radius-y"}, {"1px / 2px", "-1px", "auto"}},
      {"corner radii",
       {"border-top-left-radius", "border-top-right-radius", "border-bottom-right-radius",
        "border-bottom-left-radius"},
       {"1px 2px 3px", "-1px", "foo", "1px / 2px"}},
      {"border-spacing", {"border-spacing"}, {"10%", "-1px", "1px 2px 3px", "auto"}},
      {"margin", {"margin"}, {"1px 2px 3px 4px 5px", "1px foo", "none", "10"}},
      {"padding", {"padding"}, {"-1px", "auto", "1px 2px 3px 4px 5px"}},
      {"list-style",
       {"list-style"},
       {"none none none", "none square url(a.png)", "square circle", "foo", "url(a) url(b) none"}},
      {"font",
       {"font"},
       {"bold", "12px", "normal normal normal normal 12px serif", "12px/ serif", "12px / foo bar,",
        "-12px serif", "12px/1.5", "12px initial", "Caption serif", "12px/foo serif"}},
      {"flex",
       {"flex"},
       {"1 2 3 4", "-1", "1 -1", "foo", "1 2 3", "10px 20px", "10px 1 -1", "auto auto"}},
      {"flex-flow", {"flex-flow"}, {"row column", "wrap nowrap", "foo", "row wrap 1"}},
      {"gap", {"gap", "grid-gap"}, {"1px 2px 3px 4px 5px", "-1px", "auto"}},
      {"grid line pairs", {"grid-column", "grid-row"}, {"/ 3", "2 /", "/"}},
      {"custom properties", {"--x", "--Main"}, {"a ) b", "!", "f()", "a ]", "x {}"}},
      {"names the table does not read",
       {"foo", "background-position-x", "border-top-left-radius-x", "-marro-border-spacing-y",
        "background-image-baseurl", "background-gradient", "list-style-image-baseurl", "--"},
       {"1px", "red", "none", "url(a)"}},
  };
  for (const InvalidFamily& f : families) {
    for (const char* property : f.properties) {
      for (const char* value : f.values) {
        const std::string text = std::string(property) + ": " + value;
        EXPECT_EQ(Declare(text), "") << f.family << ": " << text;
        // The same value as a presentational attribute.
        TMarroStyle style;
        style.AddPropertyText(NameToStringId(property), value, kBase, false);
        EXPECT_TRUE(style.Values.empty()) << f.family << ": " << text << " as an attribute";
      }
    }
  }
}

TEST(StyleProperties, InvalidDeclarationKeepsThePreviousValue) {
  Check({
      {"width: 10px; width: -5px", "width: length 10px"},
      {"margin: 1px; margin: 1px foo",
       "margin-top: length 1px; margin-right: length 1px; margin-bottom: length 1px; "
       "margin-left: length 1px"},
      {"color: red; color: blue !important; color: green", "color: color #0000FFFF !important"},
  });
}

TEST(StyleProperties, EmptyValuesAndImportantInAttributes) {
  TMarroStyle style;
  style.AddPropertyText(msid_color, "red !important", kBase, false);
  style.AddPropertyText(msid_width, "", kBase, false);
  style.AddPropertyText(msid_content, "  ", kBase, false);
  EXPECT_TRUE(style.Values.empty());
  style.AddPropertyText(msid_width, " 10px ", kBase, true);
  EXPECT_EQ(csstest::DescribeStyle(style), "width: length 10px !important");
}

// ---------------------------------------------------------------------------
// Robustness

TEST(StyleProperties, DeepNestingIsBounded) {
  // The parser cuts nesting at 256 levels; the evaluators recurse no deeper.
  std::string deep = "width: calc(";
  for (int i = 0; i < 400; ++i) deep += "(";
  deep += "1px";
  for (int i = 0; i < 400; ++i) deep += ")";
  deep += ")";
  EXPECT_EQ(Declare(deep), "");
  std::string nested = "width: calc(";
  for (int i = 0; i < 200; ++i) nested += "(";
  nested += "2px";
  for (int i = 0; i < 200; ++i) nested += ")";
  EXPECT_EQ(Declare(nested + ")"), "width: length 2px");
  // var() is found at any depth the parser keeps, and lost with what it cuts.
  std::string varAt200 = "color: ";
  for (int i = 0; i < 200; ++i) varAt200 += "g(";
  EXPECT_EQ(Declare(varAt200 + "var(--x)").rfind("color: var-tokens g(g(", 0), 0u);
  std::string varAt300 = "color: ";
  for (int i = 0; i < 300; ++i) varAt300 += "g(";
  EXPECT_EQ(Declare(varAt300 + "var(--x)"), "");
}

// Random declarations from a vocabulary that reaches every rule: whatever is
// stored is a well-formed value with an order, and merging, copying and
// resolving deferred values keep working.
TEST(StyleProperties, RandomDeclarationsAreSafe) {
  std::vector<std::string> names;
  for (int32_t id = msid_background; id <= msid_counter_increment; ++id)
    names.push_back(StringIdToName(id));
  for (const char* extra : {"aspect-ratio", "--x", "--Y", "--", "unknown", "-webkit-user-select"})
    names.push_back(extra);
  const char* const words[] = {"1px",
                               "-2",
                               "0",
                               "3",
                               "1.5",
                               "50%",
                               "-5%",
                               "2em",
                               "1fr",
                               "auto",
                               "none",
                               "normal",
                               "inherit",
                               "initial",
                               "red",
                               "#fff",
                               "currentcolor",
                               "/",
                               ",",
                               "span",
                               "solid",
                               "center",
                               "top",
                               "left",
                               "cover",
                               "repeat-x",
                               "bold",
                               "italic",
                               "serif",
                               "\"s\"",
                               "url(a.png)",
                               "none",
                               "calc(1px + 2em)",
                               "calc(50% - 3px)",
                               "min(1px, 5%)",
                               "clamp(1px, 2vw, 3px)",
                               "var(--x)",
                               "var(--y, 1px)",
                               "repeat(3, 1fr)",
                               "minmax(1px, 2fr)",
                               "rgb(1 2 3 / 50%)",
                               "hsl(1turn 2 3)",
                               "linear-gradient(red, blue)",
                               "(",
                               ")",
                               "[a]",
                               "{}",
                               "!",
                               "!important",
                               "baseline",
                               "safe",
                               "first",
                               "underline",
                               "wrap",
                               "column",
                               "border-box",
                               "fixed",
                               "thin",
                               "square",
                               "inside",
                               "caption"};
  std::mt19937 random(12345);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };

  TMarroCalcContext context;
  context.FontSize = 16;
  context.RootFontSize = 16;
  context.XHeight = 8;
  context.ChWidth = 8;
  context.ViewportWidth = 1024;
  context.ViewportHeight = 768;

  TMarroStyle merged;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const size_t declarations = 1 + pick(8);
    for (size_t d = 0; d < declarations; ++d) {
      text += names[pick(names.size())] + ":";
      const size_t count = pick(6);
      for (size_t w = 0; w < count; ++w) text += std::string(" ") + words[pick(std::size(words))];
      text += ";";
    }
    TMarroStyle style;
    style.ParseDeclarations(text, kBase);
    style.ResolveDeferred(context);
    for (const auto& [id, value] : style.Values) {
      EXPECT_NE(value.Kind, pvkNone) << text;
      EXPECT_GT(value.Order, 0) << text;
    }
    merged.Combine(style);
    TMarroStyle copy;
    copy.Combine(style);
    EXPECT_EQ(csstest::DescribeStyle(copy), csstest::DescribeStyle(style)) << text;
  }
  EXPECT_EQ(CalcContext, nullptr);
  EXPECT_FALSE(merged.Values.empty());
}

}  // namespace
