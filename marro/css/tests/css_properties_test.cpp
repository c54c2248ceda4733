// Computed properties on small element trees: blockification, font size,
// weight and decorations, relative units, line height, border widths,
// z-index, the flex and grid steps, and what a restyle keeps.
#include "marro/css/css_properties.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "marro/base/string_id.h"
#include "marro/css/tests/style_text.h"
#include "marro/css/tests/styled_tree.h"

namespace {

using namespace marro;
using csstest::DescribeColor;
using csstest::DescribeLength;

// Keyword-valued fields are compared by name, so that a failure reads
// "inline-block" against "block" rather than 3 against 1.
std::string Keyword(int32_t PropertyId, int Index) {
  return csstest::KeywordName(PropertyId, Index);
}
using csstest::TStyledTree;
using csstest::TTestElement;

// Nothing is computed here: these are the values a record has before any style reaches it. Some
// differ from what Compute gives an element with no declarations, so the two must not be mixed up.
// NumbersAndStrings shows cursor "auto" and list-style-type "disc" for such an element, against ""
// and "none" here.
TEST(CssProperties, NewRecordHoldsTheInitialValues) {
  const TMarroCssProperties css;
  EXPECT_EQ(Keyword(msid_display, css.Display), "inline");
  EXPECT_EQ(Keyword(msid_border_collapse, css.BorderCollapse), "separate");
  EXPECT_EQ(Keyword(msid_list_style_position, css.ListStylePosition), "outside");
  EXPECT_EQ(Keyword(msid_list_style_type, css.ListStyleType), "none");
  EXPECT_EQ(Keyword(msid_justify_content, css.JustifyContent), "flex-start");
  EXPECT_EQ(Keyword(msid_align_items, css.AlignItems), "stretch");
  EXPECT_EQ(Keyword(msid_align_content, css.AlignContent), "stretch");
  EXPECT_EQ(Keyword(msid_justify_items, css.JustifyItems), "normal");
  EXPECT_EQ(css.Opacity(), 1);
  EXPECT_EQ(css.FlexShrink(), 1);
  EXPECT_EQ(DescribeLength(css.Width()), "0");
  EXPECT_EQ(css.Cursor(), "");
  ASSERT_NE(css.Background, nullptr);
  EXPECT_EQ(css.Background->GetLayerCount(), 0);
  EXPECT_EQ(css.GridTemplateColumns(), nullptr);
  EXPECT_EQ(css.LengthContext, nullptr);
}

// Parent and Element are declaration texts, while Display and Float are the expected computed
// indexes for the element. The test turns both indexes into keyword names before comparing.
struct TBlockCase {
  const char* Parent;
  const char* Element;
  // Passed to Add. A replaced inline element is expected to become inline-block, while a replaced
  // block stays a block.
  bool Replaced;
  int Display;
  // 0 is none, 1 left and 2 right. It is checked along with Display because absolute or fixed
  // positioning and display:none both reset a declared float to 0.
  int Float;
};

TEST(CssProperties, BlockificationOfChildren) {
  // A float, an absolute or fixed position, or a flex or grid parent turns an inline-level display
  // into its block-level form: inline-table becomes table, and table-cell becomes block. A
  // list-item keeps its display. The two container kinds differ on one point: inline-grid stays
  // inline-grid inside flex but becomes grid inside grid, while inline-flex becomes flex in both.
  const TBlockCase cases[] = {
      {"display:block", "display:inline; float:left", false, mdBlock, 1},
      {"display:block", "display:inline; position:absolute; float:left", false, mdBlock, 0},
      {"display:block", "display:inline-table; float:right", false, mdTable, 2},
      {"display:block", "display:list-item; float:left", false, mdListItem, 1},
      {"display:block", "display:table-cell; position:fixed", false, mdBlock, 0},
      {"display:block", "display:inline-block; position:absolute", false, mdBlock, 0},
      {"display:block", "display:none; float:left", false, mdNone, 0},
      {"display:block", "display:list-item", false, mdListItem, 0},
      {"display:block", "display:inline", true, mdInlineBlock, 0},
      {"display:block", "display:block", true, mdBlock, 0},
      {"display:block", "display:inline-flex", false, mdInlineFlex, 0},
      {"display:flex", "display:inline-flex", false, mdFlex, 0},
      {"display:flex", "display:inline-grid", false, mdInlineGrid, 0},
      {"display:flex", "display:inline-table", false, mdTable, 0},
      {"display:flex", "", false, mdBlock, 0},
      {"display:inline-flex", "display:inline-block", false, mdBlock, 0},
      {"display:grid", "display:inline-grid", false, mdGrid, 0},
      {"display:grid", "display:inline", false, mdBlock, 0},
      {"display:grid", "display:inline-flex", false, mdFlex, 0},
  };
  for (const TBlockCase& c : cases) {
    // A fresh tree for each case, so that no computed record carries over from the case before.
    // That matters because a restyle can keep old values, as the row-gap test shows.
    TStyledTree tree;
    TTestElement& parent = tree.Root.Add(c.Parent);
    TTestElement& element = parent.Add(c.Element, c.Replaced);
    // Computed only once both elements exist: the child's display depends on the parent's computed
    // display.
    tree.Compute();
    EXPECT_EQ(Keyword(msid_display, element.Css.Display), Keyword(msid_display, c.Display))
        << c.Parent << " > " << c.Element;
    EXPECT_EQ(Keyword(msid_float, element.Css.Float), Keyword(msid_float, c.Float))
        << c.Parent << " > " << c.Element;
  }
}

// The root follows a rule of its own. A list-item becomes block here, though it survives as a
// float or a plain child, and inline-flex and inline-grid are kept although a root with no
// declarations becomes block.
TEST(CssProperties, BlockificationOfTheRoot) {
  const std::pair<const char*, int> cases[] = {
      {"", mdBlock},
      {"display:list-item", mdBlock},
      {"display:inline-table", mdTable},
      {"display:table-row", mdBlock},
      {"display:inline-flex", mdInlineFlex},
      {"display:inline-grid", mdInlineGrid},
      {"display:flow-root", mdFlowRoot},
  };
  for (const auto& [declarations, display] : cases) {
    TStyledTree tree(declarations);
    tree.Compute();
    EXPECT_EQ(Keyword(msid_display, tree.Root.Css.Display), Keyword(msid_display, display))
        << declarations;
  }
}

// HostDefault goes into the host before Compute. It feeds both the keyword sizes and the size that
// an element without a declared parent size starts from.
struct TFontSizeCase {
  float HostDefault;
  const char* Parent;
  const char* Element;
  float Expected;
};

TEST(CssProperties, FontSize) {
  // With a default of 20 the keywords scale: large is 20 * 1.2 = 24 and x-small is 20 * 0.75 = 15.
  // The steps smaller and larger divide or multiply by 1.2, so 24 gives 20 and 10 gives 12.
  // Container units use the parent's width or max-width where there is one and otherwise the 1000
  // by 800 viewport. In the 10cqmax case the width is 400 but the height falls back to 800, and
  // the larger one gives 80.
  const TFontSizeCase cases[] = {
      // The keyword table for the host's default size.
      {16, "", "font-size: medium", 16},
      {16, "", "font-size: small", 13},
      {16, "", "font-size: x-large", 24},
      {16, "", "font-size: xx-small", 9},
      {12, "", "font-size: small", 10},
      {9, "", "font-size: large", 11},
      // Outside the table: scale factors.
      {20, "", "font-size: medium", 20},
      {20, "", "font-size: large", 24},
      {20, "", "font-size: xx-large", 40},
      {20, "", "font-size: x-small", 15},
      {6, "", "font-size: xx-small", 3.6f},
      // Monospace keywords use a base of 13 whatever the default.
      {16, "", "font-family: monospace; font-size: medium", 13},
      {20, "", "font-family: monospace; font-size: medium", 13},
      {16, "", "font-family: 'monospace', serif; font-size: large", 16},
      // Relative to the parent.
      {16, "font-size: 24px", "font-size: smaller", 20},
      {16, "font-size: 10px", "font-size: larger", 12},
      {16, "font-size: 10px", "font-size: 2em", 20},
      {16, "font-size: 10px", "font-size: 2ex", 20},
      {16, "font-size: 10px", "font-size: 2ch", 0},
      {16, "font-size: 10px", "font-size: 150%", 15},
      {16, "font-size: 10px", "font-size: calc(2em + 1px)", 21},
      {16, "font-size: 10px", "", 10},
      {16, "font-size: 10px", "font-size: inherit", 10},
      // Root, viewport and container units.
      {16, "", "font-size: 2rem", 32},
      {16, "", "font-size: 2vw", 20},
      {16, "width: 400px", "font-size: 50cqw", 200},
      {16, "max-width: 300px", "font-size: 10cqi", 30},
      {16, "", "font-size: 50cqw", 500},
      {16, "", "font-size: 10cqh", 80},
      {16, "width: 400px", "font-size: 10cqmax", 80},
      // Limits.
      {16, "", "font-size: 20000px", 10000},
      {16, "", "font-size: 1in", 96},
  };
  for (const TFontSizeCase& c : cases) {
    TStyledTree tree;
    tree.Host.DefaultFontSize = c.HostDefault;
    TTestElement& parent = tree.Root.Add(c.Parent);
    TTestElement& element = parent.Add(c.Element);
    tree.Compute();
    // A tolerance rather than equality, since results such as 3.6 have no exact float form.
    EXPECT_NEAR(element.Css.GetFontSize(), c.Expected, 1e-4)
        << c.HostDefault << "px: " << c.Parent << " > " << c.Element;
    // The computed size is a plain number of pixels stored without a unit, so code that reads the
    // length itself must not expect cssUnitsPx.
    EXPECT_EQ(element.Css.FontSize().Units(), cssUnitsNone);
  }
}

// An inherited size is rescaled by 13/16 when the family changes to monospace and by 16/13 when it
// changes back. From 16, code gets 13 and its serif child returns to 16. Without the second step
// the serif text would stay at 13.
TEST(CssProperties, MonospaceSizeFollowsTheFamilyWhenInherited) {
  TStyledTree tree("font-size: 16px");
  // The references returned by Add are used after more elements have been added, so the tree must
  // not move its elements when it grows.
  TTestElement& paragraph = tree.Root.Add("");
  TTestElement& code = paragraph.Add("font-family: monospace");
  TTestElement& inner = code.Add("font-family: serif");
  // Same family change as in code, but with a declared size, which tells a declared 16 apart from
  // an inherited 16.
  TTestElement& sized = paragraph.Add("font-family: monospace; font-size: 16px");
  TTestElement& stillMono = code.Add("");
  tree.Compute();
  EXPECT_FLOAT_EQ(paragraph.Css.GetFontSize(), 16);
  EXPECT_FLOAT_EQ(code.Css.GetFontSize(), 13);
  EXPECT_FLOAT_EQ(inner.Css.GetFontSize(), 16);
  EXPECT_FLOAT_EQ(sized.Css.GetFontSize(), 16);      // declared, not rescaled
  EXPECT_FLOAT_EQ(stillMono.Css.GetFontSize(), 13);  // both monospace
}

TEST(CssProperties, FontFamilyAndRequest) {
  TStyledTree tree("font-weight: bold; font-style: italic; font-size: 12.5px");
  // Set before Compute, which reads the host's font name for an element whose family is not
  // declared.
  tree.Host.DefaultFontName = "DejaVu Sans";
  TTestElement& child = tree.Root.Add("font-family: Arial, sans-serif; font-size: 13.5px");
  tree.Compute();
  EXPECT_EQ(tree.Root.Css.FontFamily(), "DejaVu Sans");
  // The family list is rebuilt from its parsed items, so the space after the comma is gone.
  // Comparing with the declared text would fail.
  EXPECT_EQ(child.Css.FontFamily(), "Arial,sans-serif");
  EXPECT_EQ(Keyword(msid_font_style, child.Css.FontStyle), "italic");
  // Computing an element asks the document for a font, and the parent asks before the child. The
  // indexes 0 and 1 used below rely on that order.
  ASSERT_EQ(tree.Document.Requests.size(), 2u);
  const TMarroFontDescription& root = tree.Document.Requests[0];
  EXPECT_EQ(root.Family, "DejaVu Sans");
  EXPECT_EQ(root.Size, 12);  // half to even
  EXPECT_EQ(root.Weight, 700);
  EXPECT_EQ(root.Style, 1);
  // 13.5 goes up to 14 while the root's 12.5 goes down to 12. Rounding halves upwards would give
  // 13 for the root, so the two sizes together pin the rule.
  EXPECT_EQ(tree.Document.Requests[1].Size, 14);
  // The handle belongs to the second request. 0 is what an element has when there is no document
  // to ask, as the next test checks.
  EXPECT_EQ(child.Css.Font, 2u);
  // The metrics describe the font that was requested, so they carry the rounded 14 and not the
  // declared 13.5.
  EXPECT_FLOAT_EQ(child.Css.FontMetrics().FontSize, 14);
}

// With no document there is no font to measure, so the height is taken as the font size, and the
// x-height and the "0" width as half of it: 20, 10 and 10. The test document's own fonts have
// other ratios, such as a height of 25 at 20px in the line height test, so expected values cannot
// be shared between the two setups.
TEST(CssProperties, WithoutDocumentMetricsComeFromTheSize) {
  TStyledTree tree("font-size: 20px", /*WithDocument=*/false);
  TTestElement& child = tree.Root.Add("font-family: x");
  tree.Compute();
  EXPECT_EQ(tree.Root.Css.FontFamily(), "serif");  // the host's default
  for (const TTestElement* e : {&tree.Root, &child}) {
    EXPECT_EQ(e->Css.Font, 0u);
    EXPECT_FLOAT_EQ(e->Css.FontMetrics().FontSize, 20);
    EXPECT_FLOAT_EQ(e->Css.FontMetrics().Height, 20);
    EXPECT_FLOAT_EQ(e->Css.FontMetrics().XHeight, 10);
    EXPECT_FLOAT_EQ(e->Css.FontMetrics().ChWidth, 10);
  }
}

TEST(CssProperties, FontWeightBolderAndLighter) {
  // The result depends on the band the parent's weight falls in. Bolder takes 300 to 400, 400 to
  // 700 and 650 to 900; lighter takes 800 to 700, 700 to 400 and 500 to 100. The parent's weight
  // is rounded before the band is chosen: 599.5 counts as 600 and gives 400, where the unrounded
  // value would fall in the lower band and give 100.
  const std::tuple<const char*, const char*, float> cases[] = {
      {"font-weight: 300", "font-weight: bolder", 400},
      {"font-weight: 400", "font-weight: bolder", 700},
      {"font-weight: 650", "font-weight: bolder", 900},
      {"font-weight: 700", "font-weight: lighter", 400},
      {"font-weight: 800", "font-weight: lighter", 700},
      {"font-weight: 500", "font-weight: lighter", 100},
      {"font-weight: 599.5", "font-weight: lighter", 400},  // rounds to 600
      {"font-weight: bold", "", 700},
      {"", "font-weight: 250", 250},
  };
  for (const auto& [parentDecl, decl, expected] : cases) {
    TStyledTree tree;
    TTestElement& parent = tree.Root.Add(parentDecl);
    TTestElement& element = parent.Add(decl);
    tree.Compute();
    EXPECT_FLOAT_EQ(element.Css.FontWeight().Value(), expected) << parentDecl << " > " << decl;
    EXPECT_EQ(element.Css.FontWeight().Units(), cssUnitsNone);
  }
  // A root has no parent to be bolder than. It starts from the normal weight, 400, and so reaches
  // 700.
  TStyledTree root("font-weight: bolder");
  root.Compute();
  EXPECT_FLOAT_EQ(root.Root.Css.FontWeight().Value(), 700);
}

// The line value is a set of bits, 1 for underline and 2 for overline. An inline child adds its
// own bits to the parent's, 1 | 2 = 3, while an inline-block or a float starts again from 0.
TEST(CssProperties, TextDecorationsPropagateIntoInlineDescendants) {
  TStyledTree tree("color: blue");
  TTestElement& span = tree.Root.Add("text-decoration-line: underline; color: red");
  TTestElement& block = span.Add("display: inline-block");
  TTestElement& floated = span.Add("float: left");
  TTestElement& inlineChild = span.Add("text-decoration-line: overline; color: lime");
  TTestElement& plain = tree.Root.Add("");
  tree.Compute();
  EXPECT_EQ(span.Css.TextDecorationLine(), 1);
  // The decoration colour was not declared, so it is the span's own red. It is stored as a real
  // colour, which lets the inline child keep red below although its text is lime.
  EXPECT_EQ(DescribeColor(span.Css.TextDecorationColor()), "#FF0000FF");
  EXPECT_EQ(block.Css.TextDecorationLine(), 0);
  EXPECT_EQ(floated.Css.TextDecorationLine(), 0);
  EXPECT_EQ(inlineChild.Css.TextDecorationLine(), 3);
  EXPECT_EQ(DescribeColor(inlineChild.Css.TextDecorationColor()), "#FF0000FF");  // inherited
  EXPECT_EQ(plain.Css.TextDecorationLine(), 0);
  EXPECT_EQ(DescribeLength(plain.Css.TextDecorationThickness()), "kw0");
  // With no line to draw, the colour stays the unresolved currentcolor. Readers should look at the
  // line bits before using it.
  EXPECT_EQ(DescribeColor(plain.Css.TextDecorationColor()), "currentcolor");
}

// What the parent sets can win over the child's declaration: a child that declares black ends up
// with the parent's red, while a declared lime stands. The positions are combined, so the child
// has both its own bit and the parent's, 1 | 2.
TEST(CssProperties, TextEmphasisTakesTheParentsValues) {
  TStyledTree tree;
  TTestElement& parent = tree.Root.Add(
      "text-emphasis-color: red; text-emphasis-style: dot; text-emphasis-position: under");
  TTestElement& child = parent.Add("text-emphasis-color: black; text-emphasis-position: left");
  TTestElement& own = parent.Add("text-emphasis-color: lime; text-emphasis-style: circle");
  tree.Compute();
  EXPECT_EQ(DescribeColor(child.Css.TextEmphasisColor()), "#FF0000FF");
  EXPECT_EQ(child.Css.TextEmphasisStyle(), "dot");
  EXPECT_EQ(child.Css.TextEmphasisPosition(), 1 | 2);
  EXPECT_EQ(DescribeColor(own.Css.TextEmphasisColor()), "#00FF00FF");
  EXPECT_EQ(own.Css.TextEmphasisStyle(), "circle");
  // The emphasis style is part of the font request. The last request comes from the last element
  // computed, which is own.
  EXPECT_EQ(tree.Document.Requests.back().EmphasisStyle, "circle");
}

// Units that depend on a font or the viewport are turned into px during Compute, while percentages
// stay, because their base is a box size that styling does not know. In the described lengths,
// "kw0" is keyword number 0 of the property, here auto, as opposed to a numeric "0".
TEST(CssProperties, RelativeLengthsBecomePx) {
  TStyledTree tree("font-size: 16px");
  TTestElement& element = tree.Root.Add(
      "width: 2em; height: 50%; min-width: 10vw; max-width: 1in; min-height: 5vmin;"
      "max-height: 2vmax; margin-left: 2rem; margin-right: auto; padding-top: 3ex;"
      "padding-bottom: 2ch; left: calc(10px + 5%); text-indent: 1.5em; border-spacing: 1em 2px");
  tree.Compute();
  const TMarroCssProperties& css = element.Css;
  EXPECT_EQ(DescribeLength(css.Width()), "32px");
  EXPECT_EQ(DescribeLength(css.Height()), "50%");
  EXPECT_EQ(DescribeLength(css.MinWidth()), "100px");  // 1000 px wide viewport
  EXPECT_EQ(DescribeLength(css.MaxWidth()), "96px");
  // vmin takes the smaller viewport side, so 5% of 800 is 40. vmax just below takes the larger
  // one, 2% of 1000.
  EXPECT_EQ(DescribeLength(css.MinHeight()), "40px");  // 800 px high
  EXPECT_EQ(DescribeLength(css.MaxHeight()), "20px");
  EXPECT_EQ(DescribeLength(css.Margins().Left), "32px");
  EXPECT_EQ(DescribeLength(css.Margins().Right), "kw0");
  EXPECT_EQ(DescribeLength(css.Margins().Top), "0");
  EXPECT_EQ(DescribeLength(css.Paddings().Top), "24px");  // x-height 8
  // The test document's "0" is 9.6 px wide at 16 px, so 2ch is 19.2. Without a document the width
  // would be half the size, giving 16.
  EXPECT_EQ(DescribeLength(css.Paddings().Bottom), "19.2px");
  // The part in percent keeps the whole expression alive; a calc made only of px and font units is
  // folded to one px value, as DeferredMathUsesTheComputedFont shows.
  EXPECT_EQ(DescribeLength(css.Offsets().Left), "calc(10px+5%)");
  EXPECT_EQ(DescribeLength(css.Offsets().Top), "kw0");
  EXPECT_EQ(DescribeLength(css.TextIndent()), "24px");
  EXPECT_EQ(DescribeLength(css.BorderSpacingX()), "16px");
  EXPECT_EQ(DescribeLength(css.BorderSpacingY()), "2px");
}

// While the root is being computed its own size cannot yet serve as the rem base, so the host
// default does: 2 * 20 = 40. Descendants use the root's computed 10, giving 20 for the width and
// 30 for the font size.
TEST(CssProperties, RemUsesTheRootsSizeExceptInTheRoot) {
  TStyledTree tree("font-size: 10px; width: 2rem");
  tree.Host.DefaultFontSize = 20;
  TTestElement& child = tree.Root.Add("width: 2rem; font-size: 3rem");
  tree.Compute();
  EXPECT_EQ(DescribeLength(tree.Root.Css.Width()), "40px");
  EXPECT_EQ(DescribeLength(child.Css.Width()), "20px");
  EXPECT_FLOAT_EQ(child.Css.GetFontSize(), 30);
}

// The em inside calc() must wait for the element's own font size: 2 * 20 + 10 = 50. Using the
// inherited 10 would give 30.
TEST(CssProperties, DeferredMathUsesTheComputedFont) {
  TStyledTree tree("font-size: 10px");
  TTestElement& element =
      tree.Root.Add("font-size: 20px; width: calc(2em + 10px); height: min(1rem, 50px)");
  tree.Compute();
  EXPECT_EQ(DescribeLength(element.Css.Width()), "50px");
  // Unlike the calc() above, min() stays an expression after Compute and gives its number on
  // Resolve: the smaller of 1rem = 10 and 50.
  EXPECT_EQ(element.Css.Height().Units(), cssUnitsCalc);
  EXPECT_FLOAT_EQ(element.Css.Height().Resolve(0), 10);
}

// An element built with null pointers must still compute. The viewport then counts as 0 wide, so
// 10vw is 0px, and rem falls back to 16, so 2rem is 32px.
TEST(CssProperties, WithoutHostUnitsHaveDefaults) {
  TTestElement root(nullptr, nullptr, nullptr);
  root.Declare("width: 10vw; height: 2rem; font-size: medium");
  root.ComputeTree();
  EXPECT_EQ(DescribeLength(root.Css.Width()), "0px");
  EXPECT_EQ(DescribeLength(root.Css.Height()), "32px");
  EXPECT_FLOAT_EQ(root.Css.GetFontSize(), 16);
  EXPECT_EQ(root.Css.FontFamily(), "serif");
}

// A plain number is inherited as a factor, while a percentage or an em length is inherited as its
// px result. With 1.5 the 10px child gets 15; with 150% of 20px the child of the same size still
// gets 30.
TEST(CssProperties, LineHeightInheritance) {
  TStyledTree tree("font-size: 20px; line-height: 1.5");
  TTestElement& child = tree.Root.Add("font-size: 10px");
  TTestElement& percent = tree.Root.Add("font-size: 20px; line-height: 150%");
  TTestElement& percentChild = percent.Add("font-size: 10px");
  TTestElement& length = tree.Root.Add("font-size: 20px; line-height: 2em");
  TTestElement& normal = tree.Root.Add("font-size: 20px; line-height: normal");
  tree.Compute();
  EXPECT_FLOAT_EQ(tree.Root.Css.LineHeightPx(), 30);
  EXPECT_EQ(DescribeLength(tree.Root.Css.LineHeight()), "1.5");
  EXPECT_FLOAT_EQ(child.Css.LineHeightPx(), 15);
  EXPECT_FLOAT_EQ(percent.Css.LineHeightPx(), 30);
  EXPECT_EQ(DescribeLength(percent.Css.LineHeight()), "30px");
  EXPECT_FLOAT_EQ(percentChild.Css.LineHeightPx(), 30);
  EXPECT_FLOAT_EQ(length.Css.LineHeightPx(), 40);
  EXPECT_FLOAT_EQ(normal.Css.LineHeightPx(), 25);  // the font's height
  EXPECT_EQ(DescribeLength(normal.Css.LineHeight()), "kw0");
  // The larger of the font's height and the line height.
  EXPECT_FLOAT_EQ(child.Css.GetLineHeight(), 15);
  EXPECT_FLOAT_EQ(normal.Css.GetLineHeight(), 25);
  // The fields are written directly to reach a state that no declaration here produces: a NaN line
  // height must not win the comparison, so the font's height of 12 is the answer.
  TMarroCssProperties css;
  css.MutableFont().FontMetrics.Height = 12;
  css.MutableFont().LineHeightPx = NAN;
  EXPECT_FLOAT_EQ(css.GetLineHeight(), 12);
}

TEST(CssProperties, BorderWidthsAreWholePixels) {
  // The style counts first: none and hidden give 0 whatever the width. Other widths are rounded
  // down to whole pixels, but one above 0 never vanishes: 2.7 gives 2, 0.5 gives 1, and 0.2mm,
  // about 0.76 px, gives 1.
  const std::pair<const char*, const char*> cases[] = {
      {"border-top-style: none; border-top-width: 10px", "0px"},
      {"border-top-style: hidden; border-top-width: 10px", "0px"},
      {"border-style: solid", "3px"},
      {"border-style: solid; border-width: 0.5px", "1px"},
      {"border-style: solid; border-width: 2.7px", "2px"},
      {"border-style: solid; border-width: 1em", "16px"},
      {"border-style: solid; border-width: 0", "0px"},
      {"border-style: solid; border-width: thin", "1px"},
      {"border-top: 0.2mm dotted", "1px"},
  };
  for (const auto& [declarations, expected] : cases) {
    TStyledTree tree("font-size: 16px");
    TTestElement& element = tree.Root.Add(declarations);
    tree.Compute();
    EXPECT_EQ(DescribeLength(element.Css.Borders().Top.Width), expected) << declarations;
  }

  // BorderWidthToPx is called directly for two inputs not covered above. -0.5 goes down to -1, so
  // the minimum of 1 px applies to positive widths only, and a percentage is left as it is.
  TMarroCssProperties css;
  TTestElement root(nullptr, nullptr, nullptr);
  for (const auto& [value, units, expected] :
       {std::tuple{-0.5f, cssUnitsPx, "-1px"}, std::tuple{25.0f, cssUnitsPercentage, "25%"}}) {
    TMarroCssLength width;
    width.Init(value, units);
    BorderWidthToPx(css, width, root);
    EXPECT_EQ(DescribeLength(width), expected);
  }
}

// A border or outline colour that is missing or given as currentcolor becomes the element's own
// colour during Compute, even where no border style is set, as for current.
TEST(CssProperties, BorderAndOutlineColoursDefaultToColor) {
  TStyledTree tree;
  TTestElement& element =
      tree.Root.Add("color: red; border-style: solid; border-left-color: lime; outline: 2px solid");
  TTestElement& current = tree.Root.Add("color: blue; border-top-color: currentcolor");
  TTestElement& styled = tree.Root.Add("outline-style: dashed");
  TTestElement& hidden = tree.Root.Add("outline: hidden 4px");
  tree.Compute();
  EXPECT_EQ(DescribeColor(element.Css.Borders().Top.Color), "#FF0000FF");
  EXPECT_EQ(DescribeColor(element.Css.Borders().Left.Color), "#00FF00FF");
  EXPECT_EQ(DescribeColor(element.Css.OutlineColor()), "#FF0000FF");
  EXPECT_FLOAT_EQ(element.Css.OutlineWidth(), 2);
  EXPECT_EQ(DescribeColor(current.Css.Borders().Top.Color), "#0000FFFF");
  // The style alone is enough for an outline: the width falls back to medium, 3 px. A hidden
  // outline has width 0 although 4px is declared.
  EXPECT_FLOAT_EQ(styled.Css.OutlineWidth(), 3);
  EXPECT_FLOAT_EQ(hidden.Css.OutlineWidth(), 0);
}

TEST(CssProperties, ZIndexSaturates) {
  TStyledTree tree;
  TTestElement& autoZ = tree.Root.Add("z-index: auto");
  TTestElement& negative = tree.Root.Add("z-index: -3");
  tree.Compute();
  EXPECT_EQ(autoZ.Css.GetZIndex(), 0);
  EXPECT_EQ(negative.Css.GetZIndex(), -3);

  // The value is stored as a float, which cannot hold 2147483647 exactly; the nearest float,
  // 2147483648, is already too large for int32_t and must be clamped before conversion. The lower
  // limit is -2147483647, one short of the smallest int32_t. Halves go to the even neighbour, and
  // NaN becomes 0.
  const std::pair<float, int32_t> stored[] = {
      {3e9f, 2147483647},
      {2147483648.0f, 2147483647},
      {-3e9f, -2147483647},
      {-2147483648.0f, -2147483647},
      {2.5f, 2},
      {3.5f, 4},
      {-2.5f, -2},
      {NAN, 0},
  };
  for (const auto& [value, expected] : stored) {
    TMarroCssProperties css;
    // Written straight into the record, so that GetZIndex is tested on values such as NaN without
    // going through the parser.
    css.MutableRare().ZIndex.Init(value, cssUnitsNone);
    EXPECT_EQ(css.GetZIndex(), expected) << value;
  }
}

TEST(CssProperties, NumbersAndStrings) {
  // A ratio is kept between 0.001 and 1000. The 0 for an element without a declaration lies
  // outside that range, so it can stand for "no ratio".
  const std::tuple<const char*, float> ratios[] = {
      {"aspect-ratio: 0.0001", 0.001f},
      {"aspect-ratio: 5000", 1000},
      {"aspect-ratio: 16 / 9", 16.0f / 9},
      {"", 0},
  };
  for (const auto& [declarations, expected] : ratios) {
    TStyledTree tree;
    TTestElement& element = tree.Root.Add(declarations);
    tree.Compute();
    EXPECT_FLOAT_EQ(element.Css.AspectRatio(), expected) << declarations;
  }

  TStyledTree tree("cursor: pointer; opacity: 0.5; order: 3; overflow-y: scroll");
  TTestElement& child =
      tree.Root.Add("content: \"x\"; transform: rotate(45deg); transform-origin: top");
  tree.Compute();
  EXPECT_EQ(tree.Root.Css.Cursor(), "pointer");
  EXPECT_EQ(child.Css.Cursor(), "pointer");  // inherited
  EXPECT_FLOAT_EQ(tree.Root.Css.Opacity(), 0.5f);
  EXPECT_FLOAT_EQ(child.Css.Opacity(), 1);  // not inherited
  EXPECT_EQ(tree.Root.Css.Order(), 3);
  // Only overflow-y was declared, yet the shared overflow value becomes scroll, and the horizontal
  // one with it.
  EXPECT_EQ(Keyword(msid_overflow, tree.Root.Css.Overflow), "scroll");
  EXPECT_EQ(Keyword(msid_overflow_x, tree.Root.Css.OverflowX), "scroll");  // follows overflow
  // The content value is kept as written, with its quotes; whoever uses it has to take them off.
  EXPECT_EQ(child.Css.Content(), "\"x\"");
  EXPECT_TRUE(child.Css.HasTransform());
  EXPECT_FALSE(tree.Root.Css.HasTransform());
  // With one keyword, top, the other axis is centred, hence 50% across and 0% down.
  EXPECT_EQ(DescribeLength(child.Css.TransformOriginX()), "50%");
  EXPECT_EQ(DescribeLength(child.Css.TransformOriginY()), "0%");

  TStyledTree plain;
  plain.Compute();
  EXPECT_EQ(plain.Root.Css.Cursor(), "auto");
  EXPECT_EQ(Keyword(msid_list_style_type, plain.Root.Css.ListStyleType), "disc");
  EXPECT_EQ(DescribeColor(plain.Root.Css.Color), "#000000FF");
}

// Inherit copies the parent's computed field, also for properties that are not inherited by
// default. The width arrives as 30%, not as a length, so it will apply to the child's own
// container.
TEST(CssProperties, InheritMarkerTakesTheParentsField) {
  TStyledTree tree;
  TTestElement& parent = tree.Root.Add(
      "margin-left: 7px; border-top-style: dashed; float: right; width: 30%; opacity: 0.25");
  TTestElement& child = parent.Add(
      "margin-left: inherit; border-top-style: inherit; float: inherit; width: inherit;"
      "opacity: inherit; margin-right: inherit");
  tree.Compute();
  EXPECT_EQ(DescribeLength(child.Css.Margins().Left), "7px");
  // The parent declares no right margin, so the child inherits the parent's initial 0.
  EXPECT_EQ(DescribeLength(child.Css.Margins().Right), "0");
  EXPECT_EQ(child.Css.Borders().Top.Style, mbsDashed);
  EXPECT_EQ(Keyword(msid_float, child.Css.Float), "right");
  EXPECT_EQ(DescribeLength(child.Css.Width()), "30%");
  EXPECT_FLOAT_EQ(child.Css.Opacity(), 0.25f);

  TStyledTree root("float: inherit; color: inherit");
  root.Compute();
  EXPECT_EQ(Keyword(msid_float, root.Root.Css.Float), "none");  // the root takes the default
  EXPECT_EQ(DescribeColor(root.Root.Css.Color), "#000000FF");
}

TEST(CssProperties, ListStyleImageIsLoaded) {
  TStyledTree tree;
  // The second argument is the base URL of these declarations. Name and base are kept apart, and
  // both pass to the child; they are joined only when the image is requested, as the call text
  // checked below shows.
  tree.Root.Declare("list-style: square inside url(dot.png)", "http://x/");
  TTestElement& child = tree.Root.Add("");
  tree.Compute();
  EXPECT_EQ(child.Css.ListStyleImage(), "dot.png");
  EXPECT_EQ(child.Css.ListStyleImageBaseUrl(), "http://x/");
  EXPECT_EQ(Keyword(msid_list_style_type, child.Css.ListStyleType), "square");
  EXPECT_EQ(Keyword(msid_list_style_position, child.Css.ListStylePosition), "inside");
  int loads = 0;
  // The comparison adds 1 for each matching call. Other host calls may be in the log, so its size
  // is not checked.
  for (const auto& call : tree.Host.Calls) loads += call.What == "load http://x/dot.png";
  EXPECT_EQ(loads, 2);  // once per element showing it
}

TEST(CssProperties, FlexContainerAndItems) {
  TStyledTree tree("font-size: 16px");
  TTestElement& flex = tree.Root.Add(
      "display: flex; flex-direction: column; flex-wrap: wrap; justify-content: center;"
      "row-gap: 1em; column-gap: 5%");
  TTestElement& item = flex.Add("flex: 2 3 5em; align-self: center");
  TTestElement& zero = flex.Add("flex: 1");
  // The same declarations as item but under a plain block, to separate what depends on a flex
  // parent from what does not.
  TTestElement& outside = tree.Root.Add("flex: 2 3 5em; align-self: center");
  tree.Compute();
  EXPECT_EQ(Keyword(msid_flex_direction, flex.Css.FlexDirection), "column");
  EXPECT_EQ(Keyword(msid_flex_wrap, flex.Css.FlexWrap), "wrap");
  EXPECT_EQ(Keyword(msid_justify_content, flex.Css.JustifyContent), "center");
  EXPECT_EQ(Keyword(msid_align_items, flex.Css.AlignItems), "normal");
  EXPECT_EQ(DescribeLength(flex.Css.RowGap()), "16px");
  EXPECT_EQ(DescribeLength(flex.Css.ColumnGap()), "5%");
  EXPECT_FLOAT_EQ(item.Css.FlexGrow(), 2);
  EXPECT_FLOAT_EQ(item.Css.FlexShrink(), 3);
  EXPECT_EQ(DescribeLength(item.Css.FlexBasis()), "80px");
  EXPECT_EQ(Keyword(msid_align_self, item.Css.AlignSelf), "center");
  // The shorthand flex: 1 sets the basis to 0% and not to a bare 0, so code testing for a zero
  // basis has to consider the unit.
  EXPECT_EQ(DescribeLength(zero.Css.FlexBasis()), "0%");
  // Not a flex item: the item fields keep their earlier values.
  EXPECT_FLOAT_EQ(outside.Css.FlexGrow(), 0);
  // The declared 5em is ignored, and what is left is the value of a new record, "0", not auto.
  EXPECT_EQ(DescribeLength(outside.Css.FlexBasis()), "0");
  EXPECT_EQ(Keyword(msid_align_self, outside.Css.AlignSelf),
            "center");  // computed for every element
  EXPECT_EQ(Keyword(msid_align_items, outside.Css.AlignItems),
            "stretch");  // a plain block keeps stretch

  // A unitless basis other than 0 stands for auto; a bare 0 stays.
  for (const auto& [value, expected] : {std::pair{5.0f, "kw0"}, std::pair{0.0f, "0"}}) {
    // Each round adds another item to the container that was computed above. The value goes into
    // Style by hand, because it carries no unit, and then only this element is computed. That
    // works because the parent's record is already filled in.
    TTestElement& basis = flex.Add("");
    TMarroPropertyValue v;
    TMarroCssLength length;
    length.Init(value, cssUnitsNone);
    v.InitLength(length, false);
    basis.Style.AddValue(msid_flex_basis, std::move(v));
    basis.Css.Compute(basis, &tree.Document);
    EXPECT_EQ(DescribeLength(basis.Css.FlexBasis()), expected) << value;
  }
}

TEST(CssProperties, RowGapIsOnlyComputedForFlexAndGridContainers) {
  TStyledTree tree("font-size: 16px");
  TTestElement& element = tree.Root.Add("display: flex; row-gap: 1em");
  tree.Compute();
  EXPECT_EQ(DescribeLength(element.Css.RowGap()), "16px");
  // Declare replaces the earlier declarations, but the computed record stays. As a block the
  // element skips the gap step, so the old 16px remains and the 2em only shows once the display is
  // grid. Code that reads the gap must therefore check the display first.
  element.Declare("display: block; row-gap: 2em");
  tree.Compute();
  EXPECT_EQ(DescribeLength(element.Css.RowGap()), "16px");
  element.Declare("display: grid; row-gap: 2em");
  tree.Compute();
  EXPECT_EQ(DescribeLength(element.Css.RowGap()), "32px");
}

TEST(CssProperties, GridContainerAndItems) {
  TStyledTree tree("font-size: 16px");
  TTestElement& grid = tree.Root.Add(
      "display: grid; grid-template-columns: 10px 1em repeat(2, 1fr); grid-template-rows: 2em;"
      "justify-items: center; column-gap: 1em");
  TTestElement& item = grid.Add("grid-column: 2 / span 3; grid-row-start: -1; justify-self: end");
  tree.Compute();
  ASSERT_NE(grid.Css.GridTemplateColumns(), nullptr);
  std::string columns;
  for (const TMarroCssLength& l : *grid.Css.GridTemplateColumns()) columns += DescribeLength(l) + " ";
  // repeat(2, 1fr) is written out as two tracks and 1em becomes 16px, while fr stays, since a
  // share of free space cannot be turned into px here.
  EXPECT_EQ(columns, "10px 16px 1fr 1fr ");
  ASSERT_NE(grid.Css.GridTemplateRows(), nullptr);
  EXPECT_EQ(DescribeLength(grid.Css.GridTemplateRows()->at(0)), "32px");
  EXPECT_EQ(Keyword(msid_justify_items, grid.Css.JustifyItems), "center");
  EXPECT_EQ(Keyword(msid_justify_content, grid.Css.JustifyContent), "flex-start");
  EXPECT_EQ(DescribeLength(grid.Css.ColumnGap()), "16px");
  EXPECT_EQ(DescribeLength(item.Css.GridColumnStart()), "2");
  // A span is stored as a negative number without unit, so span 3 is -3. A negative line would
  // look the same, which is why grid-row-start: -1 below carries the fr unit as a mark. Reading
  // the number without its unit would confuse the two.
  EXPECT_EQ(DescribeLength(item.Css.GridColumnEnd()), "-3");
  EXPECT_EQ(DescribeLength(item.Css.GridRowStart()), "-1fr");
  EXPECT_EQ(DescribeLength(item.Css.GridRowEnd()), "kw0");
  EXPECT_EQ(Keyword(msid_justify_self, item.Css.JustifySelf), "end");
  EXPECT_EQ(Keyword(msid_display, item.Css.Display), "block");
}

// Templates behave differently from the row gap: when the container is computed again, a list that
// is no longer declared must go, or the grid would keep its old tracks.
TEST(CssProperties, RestyleDropsAGridTemplateNoLongerDeclared) {
  TStyledTree tree;
  TTestElement& grid =
      tree.Root.Add("display: grid; grid-template-columns: 10px 20px; grid-template-rows: 5px");
  tree.Compute();
  ASSERT_NE(grid.Css.GridTemplateColumns(), nullptr);
  ASSERT_NE(grid.Css.GridTemplateRows(), nullptr);

  // The two ways to lose a template: the columns are simply not declared any more, and the rows
  // are set to none. Both must end as a null pointer, not an empty list.
  grid.Declare("display: grid; grid-template-rows: none");
  tree.Compute();
  EXPECT_EQ(grid.Css.GridTemplateColumns(), nullptr);
  EXPECT_EQ(grid.Css.GridTemplateRows(), nullptr);

  grid.Declare("display: grid; grid-template-columns: 30px");
  tree.Compute();
  ASSERT_NE(grid.Css.GridTemplateColumns(), nullptr);
  EXPECT_EQ(grid.Css.GridTemplateColumns()->size(), 1u);
}

TEST(CssProperties, LengthRoutines) {
  // The metrics and context are filled by hand with a different number for each source, so a unit
  // that reads the wrong one shows up: 2em is 2 * 20, 2ex is 2 * 9, 2ch is 2 * 11 and 2rem is 2 *
  // 10.
  TMarroLengthContext context;
  context.RootFontSize = 10;
  context.Media.Width = 400;
  context.Media.Height = 200;
  TMarroFontMetrics metrics;
  metrics.FontSize = 20;
  metrics.XHeight = 9;
  metrics.ChWidth = 11;
  // Container units fall back to the 400 by 200 viewport. Percent and fr have no base here, so
  // their number comes back unchanged and the caller must look at the unit. Results are limited to
  // 1e7 either way.
  const std::tuple<float, TMarroCssUnits, float> cases[] = {
      {2, cssUnitsEm, 40},      {2, cssUnitsEx, 18},          {2, cssUnitsCh, 22},
      {2, cssUnitsRem, 20},     {10, cssUnitsVw, 40},         {10, cssUnitsVh, 20},
      {10, cssUnitsVmin, 20},   {10, cssUnitsVmax, 40},       {10, cssUnitsCqi, 40},
      {10, cssUnitsCqb, 20},    {1, cssUnitsPt, 96.0f / 72},  {1, cssUnitsPc, 16},
      {2.54f, cssUnitsCm, 96},  {25, cssUnitsPercentage, 25}, {3, cssUnitsFr, 3},
      {1e9f, cssUnitsEm, 1e7f}, {-1e9f, cssUnitsPx, -1e7f},
  };
  for (const auto& [value, units, expected] : cases) {
    TMarroCssLength length;
    length.Init(value, units);
    EXPECT_NEAR(LengthToPx(length, metrics, context), expected, 1e-3) << value << " " << units;
  }
  TMarroCssLength keyword;
  keyword.InitPredefined(2);
  // A keyword has no length and converts to 0. NormalizeLength has to leave it alone, otherwise
  // auto would turn into 0px.
  EXPECT_EQ(LengthToPx(keyword, metrics, context), 0);
  NormalizeLength(keyword, metrics, context);
  EXPECT_EQ(DescribeLength(keyword), "kw2");

  TMarroCssLength huge;
  // NaN becomes 0px, so that it cannot spread through later arithmetic. The 3e7 after it is cut to
  // the same 1e7 limit as in LengthToPx.
  huge.Init(NAN, cssUnitsPx);
  NormalizeLength(huge, metrics, context);
  EXPECT_EQ(DescribeLength(huge), "0px");
  huge.Init(3e7f, cssUnitsPx);
  NormalizeLength(huge, metrics, context);
  EXPECT_EQ(DescribeLength(huge), "1e+07px");
  TMarroCssLength calc = TMarroCssLength::FromCalc(5, 10);
  NormalizeLength(calc, metrics, context);
  EXPECT_EQ(DescribeLength(calc), "calc(5px+10%)");

  std::vector<int32_t> list = {1, 2};
  // An empty source must clear the target, not leave the old entries in place.
  CopyIntegerList({}, list);
  EXPECT_TRUE(list.empty());
  const std::vector<int32_t> source = {4, 5, 6};
  CopyIntegerList(source, list);
  EXPECT_EQ(list, source);
}

}  // namespace
