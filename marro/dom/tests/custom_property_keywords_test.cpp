// CSS-wide keywords on custom properties (CSS Custom Properties Level 1,
// section 2.2 and CSS Cascade 4 section 7.3): initial is the guaranteed-
// invalid value, so a var() of it takes its fallback; inherit, unset (custom
// properties inherit) and revert (no master rule declares a custom
// property) take the parent's value. Laid out and compared with headless
// Chromium's widths, margins and colours of the same markup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_item.h"

namespace marro {
namespace {

// Checks how CSS-wide keywords on custom properties are laid out, one table row per case. Each
// row's markup goes into one shared document, stacked inside a 300-px box, so the whole table
// needs a single load and a single render. After that the row's Id finds its element, and the used
// width, left edge and colour are compared with the row. Because the rows share a document, they
// must not leak into each other: ids have to differ, and the divs a row opens are closed before
// the next row begins.
struct TKeywordCase {
  // Has to equal an id attribute inside Markup, since the test finds the element by it after
  // layout.
  const char* Id;
  const char* What;
  // Holds opening tags only; the test adds the closing ones by counting "<div", so a case built
  // from another tag would stay open.
  const char* Markup;  // the element Id inside the 300-px box
  // Compared exactly. An auto width fills the box less the margin, so c26 with its 12-px margin
  // expects 300 - 12 = 288. In c24 --wide is empty, --w becomes 200px and the width is 200; in c23
  // --wide is initial, --w has no value and the fallback gives 100.
  float Width;         // Chromium's used width (300: auto)
  // Compared with the element's absolute x, which equals its margin only while nothing around it
  // adds a margin or padding.
  float MarginLeft = 0;
  // Must be one of the names ColorName returns, because the comparison is on that text.
  const char* Color = "black";
};

// The rules the cases use: the "space toggle" idiom, where a custom property
// that is initial turns off every value that reads it, and one that is empty
// turns them on.
const char* const kRules =
    ".toggle-off { --wide: initial }"
    ".toggle-on { --wide: ; }"
    ".sized { --w: var(--wide) 200px; width: var(--w, 100px) }"
    ".rule-initial { --x: initial }"
    ".later-initial { --x: 5px }"
    ".later-initial { --x: initial }"
    ".imp { --x: initial !important }"
    ".imp { --x: 5px }";

// Every expected value is what headless Chromium computed for the same
// markup and rules (getComputedStyle after layout).
const std::vector<TKeywordCase> kKeywordCases = {
    {"c1", "initial takes the fallback", "<div id=c1 style='--x: initial; width: var(--x, 88px)'>",
     88},
    {"c2", "initial without a fallback leaves width auto",
     "<div id=c2 style='--x: initial; width: var(--x)'>", 300},
    {"c3", "initial hides the parent's value",
     "<div style='--x: 40px'><div id=c3 style='--x: initial; width: var(--x, 88px)'>", 88},
    {"c4", "unset inherits the parent's value",
     "<div style='--x: 40px'><div id=c4 style='--x: unset; width: var(--x, 88px)'>", 40},
    {"c5", "unset with nothing to inherit takes the fallback",
     "<div><div id=c5 style='--x: unset; width: var(--x, 88px)'>", 88},
    {"c6", "inherit takes the parent's value",
     "<div style='--x: 40px'><div id=c6 style='--x: inherit; width: var(--x, 88px)'>", 40},
    {"c7", "unset without a fallback",
     "<div style='--x: 40px'><div id=c7 style='--x: unset; width: var(--x)'>", 40},
    {"c8", "the keyword in capitals",
     "<div style='--x: 40px'><div id=c8 style='--x: INITIAL; width: var(--x, 88px)'>", 88},
    {"c9", "a child inherits the guaranteed-invalid value, not the grandparent's",
     "<div style='--x: 40px'><div style='--x: initial'><div id=c9 style='width: var(--x, 88px)'>",
     88},
    {"c10", "inherit from a parent whose value is initial",
     "<div style='--x: 40px'><div style='--x: initial'>"
     "<div id=c10 style='--x: inherit; width: var(--x, 88px)'>",
     88},
    {"c11", "unset from a parent whose value is initial",
     "<div style='--x: 40px'><div style='--x: initial'>"
     "<div id=c11 style='--x: unset; width: var(--x, 88px)'>",
     88},
    {"c12", "initial in a later rule wins over a value",
     "<div style='--x: 40px'><div id=c12 class=later-initial style='width: var(--x, 88px)'>", 88},
    {"c13", "an important initial wins over a later value",
     "<div style='--x: 40px'><div id=c13 class=imp style='width: var(--x, 88px)'>", 88},
    {"c14", "a value in the style attribute wins over a rule's initial",
     "<div><div id=c14 class=rule-initial style='--x: 10px; width: var(--x, 88px)'>", 10},
    {"c15", "revert inherits",
     "<div style='--x: 40px'><div id=c15 style='--x: revert; width: var(--x, 88px)'>", 40},
    {"c16", "revert-layer inherits",
     "<div style='--x: 40px'><div id=c16 style='--x: revert-layer; width: var(--x, 88px)'>", 40},
    {"c17", "revert with nothing to inherit",
     "<div><div id=c17 style='--x: revert; width: var(--x, 88px)'>", 88},
    {"c18", "a custom property reading an initial one without fallback has no value",
     "<div id=c18 style='--x: initial; --y: var(--x); width: var(--y, 77px)'>", 77},
    {"c19", "a custom property reading an initial one takes its own fallback",
     "<div id=c19 style='--x: initial; --y: var(--x, 6px); width: var(--y, 77px)'>", 6},
    {"c20", "a substitution that gives inherit inherits",
     "<div style='--y: 40px'>"
     "<div id=c20 style='--x: initial; --y: var(--x, inherit); width: var(--y, 77px)'>",
     40},
    {"c21", "a substitution that gives initial is initial",
     "<div style='--y: 40px'>"
     "<div id=c21 style='--x: initial; --y: var(--x, initial); width: var(--y, 77px)'>",
     77},
    {"c22", "an important value through the fallback",
     "<div id=c22 style='--x: initial; width: var(--x, 88px) !important; width: 20px'>", 88},
    {"c23", "space toggle off", "<div class=toggle-off><div id=c23 class=sized>", 100},
    {"c24", "space toggle on", "<div class=toggle-on><div id=c24 class=sized>", 200},
    {"c25", "space toggle turned off again below",
     "<div class=toggle-on><div class=toggle-off><div id=c25 class=sized>", 100},
    {"c26", "space toggle off in a fallback",
     "<div class=toggle-off><div id=c26 style='margin-left: var(--wide, 12px)'>", 288, 12},
    {"c27", "space toggle on leaves the value empty",
     "<div class=toggle-on><div id=c27 style='margin-left: var(--wide, 12px)'>", 300, 0},
    {"c28", "the later keyword of one element wins",
     "<div style='--x: 40px'><div id=c28 style='--x: initial; --x: unset; width: var(--x, 88px)'>",
     40},
    {"c29", "a keyword among other tokens is no keyword",
     "<div style='--x: 40px'><div id=c29 style='--x: initial foo; width: var(--x, 88px)'>", 300},
    {"c30", "unset colour from the parent's custom property",
     "<div style='--c: blue'><div id=c30 style='--c: unset; color: var(--c, green)'>", 300, 0,
     "blue"},
    {"c31", "a colour reading an initial custom property without fallback is inherited",
     "<div style='color: blue; --c: initial'><div id=c31 style='color: var(--c)'>", 300, 0, "blue"},
};

// Turns a computed colour into the word used in the table, so that a failure prints a name. Alpha
// is not looked at. A colour outside the three gives "other", which no row expects, so it fails; a
// row with a new colour needs a line here.
std::string ColorName(const TMarroWebColor& Color) {
  if (Color.Red == 0 && Color.Green == 0 && Color.Blue == 0) return "black";
  if (Color.Red == 0 && Color.Green == 0 && Color.Blue == 255) return "blue";
  // CSS green is 0, 128, 0; full green is the keyword lime.
  if (Color.Red == 0 && Color.Green == 128 && Color.Blue == 0) return "green";
  return "other";
}

TEST_F(DocumentTest, CssWideKeywordsOnCustomPropertiesAsChromiumHasThem) {
  std::string Body;
  for (const TKeywordCase& Case : kKeywordCases) {
    const std::string Markup = Case.Markup;
    Body += Markup;
    // Adds one closing tag per opening one: c9 has three "<div" and gets three "</div>". Searching
    // on from At + 1 steps past the match just counted. With too few closing tags the next row
    // would nest inside this one and inherit its custom properties.
    for (size_t At = Markup.find("<div"); At != std::string::npos; At = Markup.find("<div", At + 1))
      Body += "</div>";
  }
  // The zero body margin puts the box at x = 0, which lets a margin be read straight from Rect.X,
  // and the fixed 300 px is what an auto width resolves to.
  Load(std::string("<!DOCTYPE html><style>body { margin: 0 } #box { width: 300px }") + kRules +
       "</style><div id=box>" + Body + "</div>");
  // Placements come from layout, so this has to precede the loop below. The 800-px view leaves
  // room for the box.
  Doc->Render(800);
  for (const TKeywordCase& Case : kKeywordCases) {
    // Names the row in the message of a failed check. The checks are EXPECT, not ASSERT, so one
    // wrong row does not hide the ones after it.
    SCOPED_TRACE(std::string(Case.Id) + ": " + Case.What);
    TMarroPosition Rect;
    ById(Case.Id).GetRenderItem()->GetPlacement(Rect);
    EXPECT_EQ(Rect.Width, Case.Width);
    EXPECT_EQ(Rect.X, Case.MarginLeft);
    EXPECT_EQ(ColorName(CssOf(Case.Id).Color), Case.Color);
  }
}

}  // namespace
}  // namespace marro
