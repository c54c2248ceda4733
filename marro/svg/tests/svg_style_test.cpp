/*
 * Checks how style sheets, style attributes, presentation attributes and inheritance combine into
 * the state of one element. The fixture tests load a small SVG with Load, which has to succeed
 * before anything is read, and then ask StateOf or FillOf for an element by its id. Some look into
 * Renderer itself, at the collected StyleRules or at RootState. The two tests at the end need no
 * document: they hand declaration text straight to static functions of TMarroSvgRenderer.
 */
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "marro/svg/tests/svg_test_document.h"

namespace marro {
namespace {

using testing::TRecordingSvgRenderer;

class SvgStyleTest : public testing::SvgDocumentTest {
 protected:
  // Gives the fill as RRGGBBAA hex, or "none" when HasFill is unset, so a missing fill cannot be
  // mistaken for the default black, 000000FF. The target of a url() fill is kept in FillUrl and
  // does not show here.
  std::string FillOf(const std::string& Id) {
    const TMarroSvgState state = StateOf(Id);
    return state.HasFill ? TRecordingSvgRenderer::Hex(state.Fill) : "none";
  }
};

// The sheet puts the id rule first and the type rule after the class rule, so source order alone
// would turn 'i' red instead of blue.
TEST_F(SvgStyleTest, CascadeOrderIsTypeClassIdStyleAttribute) {
  ASSERT_TRUE(
      Load("<svg><style>#i { fill: blue } .c { fill: lime } rect { fill: red } "
           "rect.d { fill: yellow } .c { stroke: red }</style>"
           "<rect id='type'/><rect id='cls' class='c'/><rect id='i' class='c'/>"
           "<rect id='attr' class='c' style='fill: #000080' fill='red'/>"
           "<rect id='typed' class='D'/><circle id='other' class='d'/>"
           "<rect id='presentation' fill='blue'/></svg>"));
  EXPECT_EQ(FillOf("type"), "FF0000FF");
  EXPECT_EQ(FillOf("cls"), "00FF00FF");
  EXPECT_EQ(FillOf("i"), "0000FFFF");
  EXPECT_EQ(FillOf("attr"), "000080FF");
  // Class names match in any case, so D takes the rect.d rule. The circle has the class but not
  // the type, and keeps the default black.
  EXPECT_EQ(FillOf("typed"), "FFFF00FF");
  EXPECT_EQ(FillOf("other"), "000000FF");
  // A rule for the element type beats its presentation attribute.
  EXPECT_EQ(FillOf("presentation"), "FF0000FF");
  EXPECT_TRUE(StateOf("cls").HasStroke);
}

// The style attribute still beats the marked class rule on 'a'. On 'b' the unreadable value is
// dropped, which leaves the red inherited from the group.
TEST_F(SvgStyleTest, ImportantChangesNothing) {
  ASSERT_TRUE(
      Load("<svg><style>.c { fill: lime !IMPORTANT }</style>"
           "<rect id='a' class='c' style='fill: blue'/>"
           "<g fill='red'><rect id='b' style='fill: blue !important'/></g></svg>"));
  EXPECT_EQ(FillOf("a"), "0000FFFF");
  EXPECT_EQ(FillOf("b"), "FF0000FF");  // "blue !important" is no colour
}

TEST_F(SvgStyleTest, UnresolvedPaintFallsBackToCurrentColor) {
  ASSERT_TRUE(
      Load("<svg><rect id='a' color='lime' fill='url(#missing) currentColor'/>"
           "<rect id='b' fill='url(#missing) #00f'/></svg>"));
  EXPECT_EQ(FillOf("a"), "00FF00FF");
  EXPECT_EQ(FillOf("b"), "0000FFFF");
}

// The root sets both paints, so a context keyword that was merely ignored would show up as
// inherited red and blue.
TEST_F(SvgStyleTest, ContextPaintOutsideAMarkerIsNone) {
  ASSERT_TRUE(
      Load("<svg fill='red' stroke='blue'><rect id='r' fill='context-fill' "
           "stroke='Context-Stroke'/></svg>"));
  EXPECT_FALSE(StateOf("r").HasFill);
  EXPECT_FALSE(StateOf("r").HasStroke);
}

// The rect comes before both style elements, so rules have to apply to elements earlier in the
// document too.
TEST_F(SvgStyleTest, RulesOfSeveralStyleElementsAddUp) {
  ASSERT_TRUE(
      Load("<svg><rect id='a' class='k'/><style>.k { fill: red; stroke: blue }</style>"
           "<style>.k { fill: lime }</style></svg>"));
  EXPECT_EQ(FillOf("a"), "00FF00FF");
  EXPECT_EQ(TRecordingSvgRenderer::Hex(StateOf("a").Stroke), "0000FFFF");
  // Bodies for one selector are joined with a semicolon under the class name without its dot. The
  // later fill then wins as the last declaration, while the stroke of the first body survives.
  EXPECT_EQ(Renderer.StyleRules.at("k"), "fill: red; stroke: blue;fill: lime");
}

TEST_F(SvgStyleTest, StyleSheetsOfOtherLanguagesAreNotApplied) {
  // Red means the sheet was applied, since a class rule beats the lime presentation attribute;
  // lime means it was skipped. The type is compared whole and in any case, so ending in "css" is
  // not enough.
  struct Case {
    const char* Type;
    const char* Fill;
  } cases[] = {{"", "FF0000FF"},
               {" type='text/css'", "FF0000FF"},
               {" type='TEXT/CSS'", "FF0000FF"},
               {" type='no-a-css'", "00FF00FF"},
               {" type='text/xsl'", "00FF00FF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Type);
    ASSERT_TRUE(Load(std::string("<svg><style") + c.Type +
                     ">.k { fill: red }</style><rect id='r' class='k' fill='lime'/></svg>"));
    EXPECT_EQ(FillOf("r"), c.Fill);
  }
}

TEST_F(SvgStyleTest, SelectorsThatAreNotUnderstood) {
  ASSERT_TRUE(
      Load("<svg><style>/* note */ rect:hover { fill: red } [id] { fill: red } * { fill: red }"
           "@media print { rect { fill: red } } @import url(x.css); g .inner { fill: lime }"
           "#a, #b { stroke: blue } .empty { }</style>"
           "<rect id='a' class='inner'/><rect id='b'/></svg>"));
  // Only the last part of "g .inner" counts: 'a' turns lime although no g encloses it.
  EXPECT_EQ(FillOf("a"), "00FF00FF");
  EXPECT_EQ(FillOf("b"), "000000FF");
  EXPECT_TRUE(StateOf("b").HasStroke);
  std::vector<std::string> keys;
  for (const auto& [key, body] : Renderer.StyleRules) keys.push_back(key);
  // Skipped selectors, at-rules and the empty body leave no key behind, and a selector list is
  // split into one key per selector.
  EXPECT_EQ(keys, (std::vector<std::string>{"#a", "#b", "inner"}));
}

TEST_F(SvgStyleTest, PaintKeywordsAndReferences) {
  ASSERT_TRUE(Load(
      "<svg color='lime'><linearGradient id='g'/>"
      "<rect id='current' fill='currentColor'/><rect id='own' color='red' fill='currentColor'/>"
      "<rect id='missing-with-fallback' fill='url(#nothing) red'/>"
      "<rect id='missing' fill='url(#nothing)'/>"
      "<rect id='known-with-fallback' fill='url(#g) red'/>"
      "<rect id='none' fill='none'/><rect id='inherit' fill='inherit'/></svg>"));
  EXPECT_EQ(FillOf("current"), "00FF00FF");
  EXPECT_EQ(FillOf("own"), "FF0000FF");
  EXPECT_EQ(FillOf("missing-with-fallback"), "FF0000FF");
  // Taking the fallback colour clears the reference. Without a fallback the unresolved reference
  // stays and the element still counts as filled.
  EXPECT_EQ(StateOf("missing-with-fallback").FillUrl, "");
  EXPECT_EQ(StateOf("missing").FillUrl, "nothing");
  EXPECT_TRUE(StateOf("missing").HasFill);
  EXPECT_EQ(StateOf("known-with-fallback").FillUrl, "g");
  EXPECT_EQ(FillOf("none"), "none");
  EXPECT_EQ(FillOf("inherit"), "000000FF");
}

// The colour is set after loading, and elements using currentColor pick it up without another
// Load. The stroke width of 7 is a marker that shows whether the root state was rebuilt.
TEST_F(SvgStyleTest, CurrentColorSetByTheHost) {
  ASSERT_TRUE(Load("<svg><rect id='r' fill='currentColor'/></svg>"));
  Renderer.SetCurrentColor(TMarroWebColor::Create(1, 2, 3, 255));
  EXPECT_EQ(FillOf("r"), "010203FF");
  // The same colour again leaves the root state alone; another alpha does not.
  Renderer.RootState.StrokeWidth = 7;
  Renderer.SetCurrentColor(TMarroWebColor::Create(1, 2, 3, 255));
  EXPECT_EQ(Renderer.RootState.StrokeWidth, 7);
  Renderer.SetCurrentColor(TMarroWebColor::Create(1, 2, 3, 128));
  EXPECT_EQ(Renderer.RootState.StrokeWidth, 1);
  EXPECT_EQ(FillOf("r"), "01020380");
}

TEST_F(SvgStyleTest, InheritedAndResetProperties) {
  ASSERT_TRUE(
      Load("<svg><g id='g' opacity='1.5' stroke-width='4' stroke-dasharray='3' font-size='16' "
           "mix-blend-mode='multiply' style='font-weight: bold; text-anchor: middle'>"
           "<rect id='child' stroke-width='inherit'/>"
           "<rect id='undashed' stroke-dasharray='inherit' stroke-width='5%'/>"
           "<text id='t' font-size='150%' style='font: italic 2em serif; paint-order: stroke fill' "
           "baseline-shift='super' text-decoration='underline line-through' xml:space='preserve'/>"
           "</g></svg>"));
  const TMarroSvgState group = StateOf("g");
  // Opacity is clamped to 1. The blend mode belongs to the group alone, so the child below is back
  // at 0, while stroke width and dashes are inherited.
  EXPECT_EQ(group.Opacity, 1);
  EXPECT_EQ(group.BlendMode, 1);
  EXPECT_EQ(group.FontWeight, 700);
  EXPECT_EQ(group.TextAnchor, 2);
  const TMarroSvgState child = StateOf("child");
  EXPECT_EQ(child.StrokeWidth, 4);
  // An odd dash list is repeated to make it even, so '3' becomes 3, 3.
  EXPECT_EQ(child.DashArray, (TMarroSingleArray{3, 3}));
  EXPECT_EQ(child.BlendMode, 0);
  const TMarroSvgState undashed = StateOf("undashed");
  EXPECT_TRUE(undashed.DashArray.empty());
  EXPECT_FLOAT_EQ(undashed.StrokeWidth, 0.05f);
  const TMarroSvgState text = StateOf("t");
  // The shorthand sets 32, then the font-size attribute makes 150% of it.
  EXPECT_FLOAT_EQ(text.FontSize, 48);
  EXPECT_TRUE(text.Italic);
  EXPECT_EQ(text.FontFamily, "serif");
  EXPECT_TRUE(text.StrokeFirst);
  // A superscript shift is negative, 0.4 of the element's final font size: 48 gives -19.2.
  EXPECT_FLOAT_EQ(text.BaselineShift, 48 * -0.4f);
  EXPECT_EQ(text.TextDecoration, 5u);
  EXPECT_TRUE(text.PreserveSpace);
}

// A keyword or an unreadable size must not shrink text to nothing.
TEST_F(SvgStyleTest, FontSizeKeywordsGiveReadableSizes) {
  // Absolute keywords ignore the inherited 20, while "larger" and "smaller" multiply or divide it
  // by 1.2 and 50% halves it. An unknown word such as "huge" keeps the 20.
  struct Case {
    const char* Value;
    float Size;  // under an inherited 20
  } cases[] = {
      {"xx-small", 9}, {"small", 13},          {"Medium", 16},  {"x-large", 24}, {"xxx-large", 48},
      {"larger", 24},  {"smaller", 20 / 1.2f}, {"inherit", 20}, {"huge", 20},    {"12px", 12},
      {"50%", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    ASSERT_TRUE(Load(std::string("<svg font-size='20'><text id='t' font-size='") + c.Value +
                     "'>a</text></svg>"));
    EXPECT_FLOAT_EQ(StateOf("t").FontSize, c.Size);
  }
}

// Unlike an unreadable font size, an unknown baseline does not keep the parent's value: "bogus"
// gives 0, the same as "auto".
TEST_F(SvgStyleTest, DominantBaselineInheritKeepsTheParents) {
  struct Case {
    const char* Value;
    uint8_t Baseline;  // under a parent's "middle" (2)
  } cases[] = {{"hanging", 1}, {"inherit", 2}, {"no-change", 2}, {"auto", 0}, {"bogus", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    ASSERT_TRUE(Load(std::string("<svg dominant-baseline='middle'><text id='t' "
                                 "dominant-baseline='") +
                     c.Value + "'>a</text></svg>"));
    EXPECT_EQ(StateOf("t").DominantBaseline, c.Baseline);
  }
}

TEST_F(SvgStyleTest, RootPropertiesReachTheChildren) {
  ASSERT_TRUE(Load("<svg fill='blue' style='stroke: red'><rect id='r'/></svg>"));
  EXPECT_EQ(FillOf("r"), "0000FFFF");
  EXPECT_TRUE(StateOf("r").HasStroke);
}

// Property names match in any case, blanks around name and value are trimmed, and the piece "x"
// without a colon is passed over. An absent property gives an empty string.
TEST(SvgDeclarationsTest, LastDeclarationWins) {
  EXPECT_EQ(TMarroSvgRenderer::GetStyleProperty("Fill: red; x; fill :blue ;", "FILL"), "blue");
  EXPECT_EQ(TMarroSvgRenderer::GetStyleProperty("stroke: red", "fill"), "");
}

// A semicolon inside a comment does not end the declaration, and an unclosed comment swallows the
// rest of the text. GetStyleProperty and ParseDeclarations must agree on each case.
TEST(SvgDeclarationsTest, CommentsCountAsNothing) {
  struct Case {
    const char* Text;
    const char* Fill;
  } cases[] = {
      {"/*text*/fill:green/*text*/", "green"},
      {"fill: /* a; b */ red; stroke: blue", "red"},
      {"fill: red /* never closed; fill: blue", "red"},
      {"fill: lime; /* fill: red */", "lime"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TMarroSvgRenderer::GetStyleProperty(c.Text, "fill"), c.Fill);
    std::unordered_map<std::string, std::string> declarations;
    TMarroSvgRenderer::ParseDeclarations(declarations, c.Text);
    EXPECT_EQ(declarations["fill"], c.Fill);
  }
}

}  // namespace
}  // namespace marro
