// Pages made to cost a lot for their size, built and laid out whole (parse,
// style, layout at 800 px) as the view would. Each runs at two sizes, the
// second twice the first: the time should about double (a ratio near 2),
// where it used to grow with the square of the size or faster.
//
// Selector chains: N blocks of 40 nested divs (or 40 siblings) with a ten
// compound selector that fails only at its far end.
// Sibling scans: N paragraphs with :nth-child rules; N paragraphs numbered
// by a counter; N floats placed from the top of one block.
// Many floats: N small floats of one block, left and right in turn, of
// widths 1 to 50 and heights 1 to 7 px, so that later ones keep falling
// back into gaps high up; the same after one float as tall as the page.
// Tall wide cells: a table of N rows, each a cell of rowspan 65535 and
// colspan 1000 that the cells above push along. Wide rows: one row of N
// cells of colspan 1000; the columns grow with the spans, the cell records
// with the cells.
//
// Painted too (laid out and drawn on an 800 x 600 Cairo capture): N boxes
// with a repeating gradient of 40 stops in a 0.04 px period; N boxes with a
// repeating radial gradient of 2 stops in 0.015 px; N nested translucent
// boxes around a line of text.
//
// Nested intrinsic sizes: N auto tables nested in each other, each beside a
// cell of width 50%, and N inline-flex columns of max-content and
// fit-content items nested likewise (these also at 200; the parser's
// element depth keeps the tables under about 130 levels).
// Inherited failed var(): a custom property doubling through calc() up to
// 30 levels on :root, read by N paragraphs.
// Long attributes: 80 rules [title~=word], plain and with i, against one
// paragraph of N words.
// Blocks in inlines: N blocks inside three open inline boxes, and N
// paragraphs after 12 unclosed formatting elements.
// Words in deep inline boxes: 20,000 words inside N nested spans, and N
// words inside 200 nested spans; each line used to cost the square of the
// depth, and every line kept an item and a rectangle per open box.
// Many small elements: N paragraphs of one word, and a table of N x N cells
// of one word; these also report the heap bytes the laid-out page holds per
// paragraph or cell.
// Many descendant rules: 3,000 rules "div div div .cN span" against N spans
// under 30 nested divs, no ancestor carrying any .cN; each rule used to try
// every ancestor of every span.
// Nested flex and tables: N levels alternating a flex container and an auto
// table beside a cell of width 50%, a word beside the table in the flex
// container. Each level asks the next for layouts at a few widths of its
// own, which no remembered measurement answers, so the number of
// measurements grows with the square of the depth (at 80 levels about
// 330,000 of them, most asked for more than once): the second size costs
// about four to five times the first, each measurement a record of a cache
// line.
// Nested boxes of their content's width: N levels of floats, of
// inline-blocks, of inline flex boxes holding an item of a set width, and
// of floats, inline flex boxes and inline-table cells in turn.
// Nested blocks of width max-content, fit-content or min-content (the first
// also each beside a float of its own, and with a percentage padding beside
// one float or two), and nested grids of a percentage
// height, in rows of auto 1fr or in one row of 1fr, in a column flex box
// 600 px high: each level laid its content out twice
// (to learn its width, or at rows grown by what it held), and was asked
// again at heights that doubled per level (40 levels took over a minute).
// The grids also at 160 and 320 levels: each level was later still asked
// again at the height and width each level above it was measured at, so
// their cost grew with the square of the depth.
// Nested floats and inline-blocks of a percentage max-width, each holding a
// few words: each level was asked at the rooms the percentages of every
// level above it made, so the time doubled per level (24 levels 10 s);
// these run at 50, 100 and 200 levels and should grow linearly.
// Nested media objects: N floats, inline-blocks or absolute boxes, each
// holding a float and a box beside it that keeps clear of the float and
// holds the next level; and N floats each holding a right float and a
// paragraph that holds the next.
// Nested grids of intrinsic columns: N grids, each in the max-content column
// of the one before, beside a min-content column of two words. Each level
// measured the next in the room it was itself given, so a level was asked
// at widths of every level above it (160 levels took 1.3 s and 100 MB).
// Doubling var() chain: N paragraphs matching a rule of 12 custom
// properties, each twice the one before (2,048 tokens at the last).
// Siblings overriding the root of a var() chain: N paragraphs each setting
// the first of 200 custom properties that a rule of theirs makes each the
// one before, and a width that reads the last.
// A calc() chain: N paragraphs matching a rule of 200 custom properties,
// each a calc() of the one before plus 1em, and a width that reads the
// last, a calc() nested 200 deep.
// Substrings of a long attribute: 3 rules [d*="..." i] of 2,000 characters
// against one value of N characters that nearly holds them everywhere.
// Lists of classes: 200 rules ":is(50 classes) :not(50 classes) span"
// against N spans in nests of 40.
// Doubling var() chains read by other properties: N paragraphs whose
// ::before content is 256 counter() calls, whose transform is 8,192
// functions, or whose background-image is 2,048 gradients; each used to be
// substituted, parsed and held by every paragraph (content: 4.9 s and
// 480 MB at 2,000; transforms 7 s; background layers 36 s and 4 GB).
// Complex lists in :is() and :not(): 400 rules ":is(8 complex selectors)
// :not(8 complex selectors) div" against N divs in nests of 40 (30 s at
// 4,000).
// Memory per element: N paragraphs each with a ::before (their own copies
// of equal computed groups), and N list items under 199 :nth-child rules
// (a copy of every rule's record per item); these also report the heap
// bytes the built document holds per paragraph or item.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"
#include "marro/testing/test_host.h"

namespace {

std::string Page(const std::string& Css, const std::string& Body) {
  return "<!DOCTYPE html><html><head><style>" + Css + "</style></head><body>" + Body +
         "</body></html>";
}

std::string Repeat(const std::string& Text, int64_t Count) {
  std::string Result;
  Result.reserve(Text.size() * static_cast<size_t>(Count));
  for (int64_t I = 0; I < Count; ++I) Result += Text;
  return Result;
}

void BuildAndLayOut(benchmark::State& State, const std::string& Html) {
  marro::TMarroTestHost Host;
  for (auto _ : State) {
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Host);
    benchmark::DoNotOptimize(Document->Render(800));
  }
  State.SetComplexityN(State.range(0));
}

// BuildAndLayOut, also counting the heap bytes the laid-out page holds per
// one of its Elements.
void BuildAndLayOutCountingBytes(benchmark::State& State, const std::string& Html,
                                 int64_t Elements) {
  marro::TMarroTestHost Host;
  const auto HeldNow = [] {
    const struct mallinfo2 Info = mallinfo2();
    return static_cast<double>(Info.uordblks + Info.hblkhd);
  };
  // Counted in the first run only: later ones find room the first made and
  // gave back (the layout's own caches among it).
  double Held = -1;
  for (auto _ : State) {
    const double Before = HeldNow();
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Host);
    benchmark::DoNotOptimize(Document->Render(800));
    if (Held < 0) Held = HeldNow() - Before;
  }
  State.counters["bytes_each"] = Held / static_cast<double>(Elements);
  State.SetComplexityN(State.range(0));
}

void BM_DescendantChainFails(benchmark::State& State) {
  const std::string Nest = Repeat("<div>", 40) + "<p>x</p>" + Repeat("</div>", 40);
  BuildAndLayOut(State, Page("section div div div div div div div div div { color: red }"
                             " section div div div div div div div div p { color: red }",
                             Repeat(Nest, State.range(0))));
}

void BM_SiblingChainFails(benchmark::State& State) {
  const std::string Group = "<div>" + Repeat("<p>x</p>", 40) + "<span>y</span></div>";
  BuildAndLayOut(State, Page("h1 ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ p { color: red }"
                             " h1 ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ p ~ span { color: red }",
                             Repeat(Group, State.range(0))));
}

void BM_NestedIsFails(benchmark::State& State) {
  const std::string Nest = Repeat("<div>", 40) + "<p>x</p>" + Repeat("</div>", 40);
  BuildAndLayOut(State, Page(":is(:is(:is(:is(section div) div) div) div) div p { color: red }",
                             Repeat(Nest, State.range(0))));
}

void BM_NthChildSiblings(benchmark::State& State) {
  BuildAndLayOut(State,
                 Page("p:nth-child(2n+1) { color: red } p:nth-last-of-type(3n) { color: blue }"
                      " p:nth-child(odd of .a) { color: green }",
                      Repeat("<p class=a>a</p>", State.range(0))));
}

void BM_CounterSiblings(benchmark::State& State) {
  BuildAndLayOut(State, Page("p { counter-increment: c } p::before { content: counter(c) \". \" }",
                             Repeat("<p>a</p>", State.range(0))));
}

void BM_GeneratedContent(benchmark::State& State) {
  BuildAndLayOutCountingBytes(
      State, Page("p::before { content: \"a\" }", Repeat("<p>x", State.range(0))), State.range(0));
}

void BM_ManyNthRules(benchmark::State& State) {
  std::string Css;
  for (int I = 1; I < 200; ++I)
    Css += "li:nth-child(" + std::to_string(I) + "n+" + std::to_string(I % 7) + ") { color: red }";
  BuildAndLayOutCountingBytes(State, Page(Css, "<ul>" + Repeat("<li>x", State.range(0)) + "</ul>"),
                              State.range(0));
}

void BM_FloatsFromTheTop(benchmark::State& State) {
  BuildAndLayOut(State, Page("div { float: left; width: 10px; height: 10px }",
                             Repeat("<div></div>", State.range(0))));
}

std::string ManyFloats(int64_t Count, bool Tall) {
  std::string Body = "<div style=\"width:800px\">";
  if (Tall) Body += "<div style=\"float:left;width:10px;height:100000px\"></div>";
  for (int64_t I = 0; I < Count; ++I) {
    Body += "<div style=\"float:" + std::string(I % 2 ? "left" : "right") +
            ";width:" + std::to_string(I % 50 + 1) + "px;height:" + std::to_string(I % 7 + 1) +
            "px\"></div>";
  }
  return Page("", Body + "</div>");
}

void BM_ManyFloats(benchmark::State& State) {
  BuildAndLayOut(State, ManyFloats(State.range(0), false));
}

void BM_ManyFloatsBesideATallOne(benchmark::State& State) {
  BuildAndLayOut(State, ManyFloats(State.range(0), true));
}

void BM_TallWideCells(benchmark::State& State) {
  BuildAndLayOut(
      State, Page("", "<table>" + Repeat("<tr><td rowspan=65535 colspan=1000>x", State.range(0)) +
                          "</table>"));
}

void BM_WideRowOfSpans(benchmark::State& State) {
  BuildAndLayOut(
      State, Page("", "<table><tr>" + Repeat("<td colspan=1000>x", State.range(0)) + "</table>"));
}

void LayOutAndPaint(benchmark::State& State, const std::string& Html) {
  const auto Canvas = marro::CreateCairoCanvas();
  marro::TMarroNativeContainer Container(Canvas.get());
  Container.ViewportWidth = 800;
  Container.ViewportHeight = 600;
  Canvas->BeginCapture(800, 600, marro::TMarroWebColor::White());
  marro::TMarroPosition Clip;
  Clip.Init(0, 0, 800, 600);
  for (auto _ : State) {
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Container);
    Document->Render(800);
    Document->Draw(nullptr, 0, 0, Clip);
  }
  Canvas->EndCapture();
  State.SetComplexityN(State.range(0));
}

std::string FineStops() {
  std::string Stops;
  const char* Colors[] = {"red", "blue", "green", "yellow", "black"};
  for (int I = 0; I < 40; ++I)
    Stops += std::string(I ? "," : "") + Colors[I % 5] + " " + std::to_string(I * 0.001) + "px";
  return Stops;
}

void BM_RepeatingGradientBelowAPixel(benchmark::State& State) {
  LayOutAndPaint(State, Page("div { height: 40px; background: repeating-linear-gradient(45deg, " +
                                 FineStops() + ") }",
                             Repeat("<div></div>", State.range(0))));
}

void BM_RepeatingRadialBelowAPixel(benchmark::State& State) {
  LayOutAndPaint(State,
                 Page("div { height: 40px; background: repeating-radial-gradient(red 0, blue "
                      ".015px) }",
                      Repeat("<div></div>", State.range(0))));
}

void BM_NestedOpacity(benchmark::State& State) {
  LayOutAndPaint(State, Page("div { opacity: 0.99 }", Repeat("<div>", State.range(0)) + "text" +
                                                          Repeat("</div>", State.range(0))));
}

void BM_NestedAutoTables(benchmark::State& State) {
  BuildAndLayOut(State,
                 Page("", Repeat("<table><tr><td style=\"width:50%\">x</td><td>", State.range(0)) +
                              "y" + Repeat("</td></tr></table>", State.range(0))));
}

void BM_NestedInlineFlexColumns(benchmark::State& State) {
  const std::string Open =
      "<div style=\"display:inline-flex;flex-direction:column;width:max-content\">"
      "<div style=\"width:fit-content\">a</div><div style=\"width:fit-content\">";
  BuildAndLayOut(
      State, Page("", Repeat(Open, State.range(0)) + "y" + Repeat("</div></div>", State.range(0))));
}

void BM_InheritedVarFailure(benchmark::State& State) {
  std::string Css = ":root { --a0: 1px";
  for (int I = 1; I <= 30; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": calc(" + Below + " + " + Below + ")";
  }
  Css += " } p { width: var(--a30); height: var(--a30) }";
  BuildAndLayOut(State, Page(Css, Repeat("<p>x</p>", State.range(0))));
}

void BM_WordMatchesOfALongAttribute(benchmark::State& State) {
  std::string Css;
  for (int I = 0; I < 40; ++I) {
    Css += "[title~=w" + std::to_string(I) + "x] { color: red }";
    Css += "[title~=w" + std::to_string(I) + "x i] { color: red }";
  }
  std::string Words;
  for (int64_t I = 0; I < State.range(0); ++I) Words += " w" + std::to_string(I);
  BuildAndLayOut(State, Page(Css, "<p title=\"" + Words + "\">x</p>"));
}

void BM_BlocksInOpenInlines(benchmark::State& State) {
  BuildAndLayOut(State, Page("", "<span><b><i>" + Repeat("<div>x</div>", State.range(0))));
}

void BM_ParagraphsAfterUnclosedFormatting(benchmark::State& State) {
  BuildAndLayOut(State, Page("", "<b><i><u><s><em><strong><small><big><tt><code><font><nobr>" +
                                     Repeat("<p>x", State.range(0))));
}

void BM_PlainParagraphs(benchmark::State& State) {
  BuildAndLayOutCountingBytes(State, Page("", Repeat("<p>x", State.range(0))), State.range(0));
}

void BM_TableCells(benchmark::State& State) {
  const int64_t Side = State.range(0);
  BuildAndLayOutCountingBytes(
      State, Page("", "<table>" + Repeat("<tr>" + Repeat("<td>x", Side), Side) + "</table>"),
      Side * Side);
}

std::string WordsInSpans(int64_t Depth, int64_t Words) {
  return Repeat("<span>", Depth) + Repeat("word ", Words) + Repeat("</span>", Depth);
}

void BM_WordsInDeeperSpans(benchmark::State& State) {
  BuildAndLayOut(State, Page("", WordsInSpans(State.range(0), 20000)));
}

void BM_MoreWordsInDeepSpans(benchmark::State& State) {
  BuildAndLayOut(State, Page("", WordsInSpans(200, State.range(0))));
}

void BM_ManyDescendantRules(benchmark::State& State) {
  std::string Css;
  for (int I = 0; I < 3000; ++I) Css += "div div div .c" + std::to_string(I) + " span{color:red}";
  BuildAndLayOut(
      State, Page(Css, Repeat("<div>", 30) + Repeat("<span class=\"c1\">x</span>", State.range(0)) +
                           Repeat("</div>", 30)));
}

// Lays out State.range(0) levels of Open, a word, and as many of Close.
void LayOutNest(benchmark::State& State, const std::string& Open, const std::string& Close) {
  BuildAndLayOut(State,
                 Page("", Repeat(Open, State.range(0)) + "y" + Repeat(Close, State.range(0))));
}

void BM_NestedFlexAndAutoTables(benchmark::State& State) {
  LayOutNest(State, "<div style=\"display:flex\"><table><tr><td style=\"width:50%\">x</td><td>",
             "</td></tr></table>z</div>");
}

// The same nesting with percentages in heights, padding and margins. Each
// level asks the next at about three times as many widths as it was asked
// itself (the percentages make every such width a question of its own):
// past a budget of such questions, the deepest boxes are asked at whole
// pixels, and then at coarser grids.
void BM_NestedFlexAndAutoTablesWithPercentages(benchmark::State& State) {
  LayOutNest(State,
             "<div style=\"display:flex;height:80%;padding-left:3%\"><div "
             "style=\"flex-basis:40%;min-height:10%\">w w</div><table style=\"margin:1%\"><tr><td "
             "style=\"width:30%;padding:2%\">x</td><td>",
             "</td></tr></table></div>");
}

// Tables nested in cells of percentage widths, with percentage padding.
void BM_NestedTablesWithPercentages(benchmark::State& State) {
  LayOutNest(State,
             "<table width=100% cellpadding=4 style=\"padding:2%\"><tr><td width=30%>menu item</td>"
             "<td width=70% style=\"padding:1%\">",
             "</td></tr></table>");
}

// Boxes that take their content's width nested in each other: floats and
// inline-blocks with padding, inline flex boxes whose item has a set width
// (wider than the line with the padding), and floats, inline flex boxes
// and inline-table cells in turn. Each level was laid out for good at the
// full width and again at the width taken (or at the line it moved to), so
// the time doubled with every level (24 levels took 15 to 45 s).
void BM_NestedFloats(benchmark::State& State) {
  LayOutNest(State, "<div style=\"float:left;padding:2px\">a ", "</div>");
}

void BM_NestedInlineBlocks(benchmark::State& State) {
  LayOutNest(State, "<div style=\"display:inline-block;padding:2px\">a ", "</div>");
}

void BM_NestedInlineFlexOfSetWidthItems(benchmark::State& State) {
  LayOutNest(State, "<div style=\"display:inline-flex;padding:2px\"><div style=\"width:300px\">",
             "</div></div>");
}

void BM_NestedFloatsInlineFlexAndCells(benchmark::State& State) {
  const std::string Float = "<div style=\"float:left;padding:2px\">a ";
  const std::string Flex =
      "<div style=\"display:inline-flex;padding:2px\"><div style=\"width:300px\">";
  const std::string Cell =
      "<div style=\"display:inline-table\"><div style=\"display:table-cell;padding:2px\">b ";
  LayOutNest(State, Float + Flex + Cell, "</div></div></div></div></div>");
}

void BM_NestedMaxContentBlocks(benchmark::State& State) {
  LayOutNest(State, "<div style=\"width:max-content;padding:2px\">a ", "</div>");
}

// Each level beside a float of its own, which it places in the formatting
// context it shares with every level above it (40 levels took over a
// minute and 419 MB).
void BM_NestedMaxContentBlocksEachBesideAFloat(benchmark::State& State) {
  LayOutNest(State,
             "<div style=\"width:max-content;padding:2px\">"
             "<div style=\"float:left;width:10px;height:10px\"></div>a ",
             "</div>");
}

// The same with a percentage padding, each beside a float of its own or
// one on each side: each level was remembered by its place among the floats
// it shares and by those floats, which the padding moves at every level,
// so nothing matched (40 levels took 10 to 16 s and 489 MB, with a float
// on each side 29 to 33 s and 1.5 GB).
std::string PercentPaddedLevel(const char* Width, bool TwoFloats) {
  return std::string("<div style=\"width:") + Width +
         ";padding:1%\"><div style=\"float:left;width:10px;height:10px\"></div>" +
         (TwoFloats ? "<div style=\"float:right;width:10px;height:10px\"></div>" : "") + "a ";
}

void BM_NestedPercentPaddedMaxContentBlocksBesideAFloat(benchmark::State& State) {
  LayOutNest(State, PercentPaddedLevel("max-content", false), "</div>");
}

void BM_NestedPercentPaddedMaxContentBlocksBetweenTwoFloats(benchmark::State& State) {
  LayOutNest(State, PercentPaddedLevel("max-content", true), "</div>");
}

void BM_NestedPercentPaddedFitContentBlocksBetweenTwoFloats(benchmark::State& State) {
  LayOutNest(State, PercentPaddedLevel("fit-content", true), "</div>");
}

// Media objects nested in each other's body: a float, an inline-block or an
// absolutely positioned box of auto width holding a float and then a box
// with a formatting context of its own beside it (overflow hidden,
// flow-root, flex), which holds the next level; and floats each holding a
// right float and then a paragraph that holds the next level. Each level
// is measured for the width its content would like and laid out once at
// that width.
std::string MediaObjectLevel(const char* Box, const char* Float, const char* Body) {
  return std::string("<div style=\"") + Box + ";padding:2px\"><div style=\"float:" + Float +
         ";width:10px;height:10px\"></div><div style=\"" + Body + "\">a ";
}

void BM_NestedMediaObjectsInFloats(benchmark::State& State) {
  LayOutNest(State, MediaObjectLevel("float:left", "left", "overflow:hidden"), "</div></div>");
}

void BM_NestedMediaObjectsInInlineBlocks(benchmark::State& State) {
  LayOutNest(State, MediaObjectLevel("display:inline-block", "right", "display:flow-root"),
             "</div></div>");
}

void BM_NestedMediaObjectsInAbsoluteBoxes(benchmark::State& State) {
  LayOutNest(State, MediaObjectLevel("position:absolute", "left", "display:flex"), "</div></div>");
}

void BM_NestedFloatsOfARightFloatAndAParagraph(benchmark::State& State) {
  LayOutNest(State,
             "<div style=\"float:left;padding:2px\"><div style=\"float:right;width:10px;"
             "height:10px\"></div><p style=\"margin:0\">a b ",
             "</p></div>");
}

// Floats and inline-blocks of a percentage max-width nested in each other,
// each holding a few words. Each level was measured, then laid out at the
// width its max-width left it, and laid the level below it out again for
// each new room, so the time doubled with every level (24 levels took 10 s).
void BM_NestedFloatsOfAPercentMaxWidth(benchmark::State& State) {
  LayOutNest(State, "<div style=\"float:left;max-width:90%;padding:2px\">a b c d e f g ", "</div>");
}

void BM_NestedInlineBlocksOfAPercentMaxWidth(benchmark::State& State) {
  LayOutNest(State, "<div style=\"display:inline-block;max-width:90%;padding:2px\">a b c d e f g ",
             "</div>");
}

void BM_NestedFitContentBlocks(benchmark::State& State) {
  LayOutNest(State, "<div style=\"width:fit-content;padding:2px\">a ", "</div>");
}

void BM_NestedMinContentBlocks(benchmark::State& State) {
  LayOutNest(State, "<div style=\"width:min-content;padding:2px\">a ", "</div>");
}

// Grids nested in a column flex box of a set height.
void LayOutGridNest(benchmark::State& State, const std::string& Open) {
  BuildAndLayOut(State, Page("", "<div style=\"display:flex;flex-direction:column;height:600px\">" +
                                     Repeat(Open, State.range(0)) + "y" +
                                     Repeat("</div>", State.range(0)) + "</div>"));
}

void BM_NestedGridsOfAutoAndFrRows(benchmark::State& State) {
  LayOutGridNest(
      State, "<div style=\"display:grid;grid-template-rows:auto 1fr;height:100%\"><div>h</div>");
}

void BM_NestedFullHeightGridsOfOneFrRow(benchmark::State& State) {
  LayOutGridNest(State,
                 "<div style=\"display:grid;grid-template-rows:1fr;height:100%;padding:2px\">");
}

// Grids nested in each other's columns of min-content and max-content.
void BM_NestedGridsOfIntrinsicColumns(benchmark::State& State) {
  BuildAndLayOut(State, Page("", Repeat("<div style=\"display:grid;grid-template-columns:"
                                        "min-content max-content\"><div>a b</div><div>",
                                        State.range(0)) +
                                     "y" + Repeat("</div></div>", State.range(0))));
}

void BM_DoublingVarChainOnEachParagraph(benchmark::State& State) {
  std::string Css = "p { --a0: x";
  for (int I = 1; I <= 11; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": " + Below + " " + Below;
  }
  BuildAndLayOut(State, Page(Css + " }", Repeat("<p>x</p>", State.range(0))));
}

void BM_SiblingsOverridingTheRootOfAVarChain(benchmark::State& State) {
  std::string Css = "p { width: var(--v200)";
  for (int I = 1; I <= 200; ++I)
    Css += "; --v" + std::to_string(I) + ": var(--v" + std::to_string(I - 1) + ")";
  std::string Body;
  for (int64_t I = 0; I < State.range(0); ++I)
    Body += "<p style=\"--v0: " + std::to_string(I % 500) + "px\">x</p>";
  BuildAndLayOut(State, Page(Css + " }", Body));
}

// A rule's chain of 200 custom properties, each a calc() of the one before
// and a font-relative length, read by the width of N paragraphs: the width
// is a calc() nested 200 deep that each paragraph evaluates at its font
// size. Each math function once asked its whole inside again for a
// relative unit, and each paragraph cloned the nest to evaluate it.
void BM_CalcChainReadByParagraphs(benchmark::State& State) {
  std::string Css = "p { --v0: 3px";
  for (int I = 1; I <= 200; ++I)
    Css += "; --v" + std::to_string(I) + ": calc(var(--v" + std::to_string(I - 1) + ") + 1em)";
  BuildAndLayOut(State, Page(Css + "; width: var(--v200) }", Repeat("<p>x</p>", State.range(0))));
}

void BM_SubstringsOfALongAttribute(benchmark::State& State) {
  std::string Css;
  for (int I = 0; I < 3; ++I)
    Css += "[d*=\"" + std::string(2000, 'a') + std::to_string(I) + "\" i] { color: red }";
  BuildAndLayOut(
      State,
      Page(Css, "<p d=\"" + std::string(static_cast<size_t>(State.range(0)), 'A') + "\">x</p>"));
}

void BM_ClassListsInIsAndNot(benchmark::State& State) {
  std::string Css;
  for (int I = 0; I < 200; ++I) {
    std::string Is, Not;
    for (int K = 0; K < 50; ++K) {
      const std::string Name = std::to_string(I) + "_" + std::to_string(K);
      Is += (K ? ",.c" : ".c") + Name;
      Not += (K ? ",.d" : ".d") + Name;
    }
    Css += ":is(" + Is + ") :not(" + Not + ") span { color: red }";
  }
  const std::string Nest = "<span class=e>" + Repeat("<span>x", 39) + Repeat("</span>", 40);
  BuildAndLayOut(State, Page(Css, Repeat(Nest, State.range(0) / 40)));
}

// A custom property doubling from First over Levels levels (--a1 is
// var(--a0) twice, joined by Joint), the last one read by Property of the
// rule Selector; N paragraphs match it.
std::string DoublingChainPage(const std::string& First, int Levels, const std::string& Joint,
                              const std::string& Selector, const std::string& Property,
                              int64_t Paragraphs) {
  std::string Css = "p { counter-increment: c; --a0: " + First;
  for (int I = 1; I <= Levels; ++I) {
    const std::string Below = "var(--a" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": " + Below + Joint + Below;
  }
  Css += " } " + Selector + " { " + Property + ": var(--a" + std::to_string(Levels) + ") }";
  return Page(Css, Repeat("<p>x</p>", Paragraphs));
}

// Generated content of 256 counter() calls a paragraph, each its own
// content item.
void BM_DoublingVarChainInContent(benchmark::State& State) {
  BuildAndLayOut(
      State, DoublingChainPage("counter(c) \"-\"", 8, " ", "p::before", "content", State.range(0)));
}

// A transform list of 8,192 functions (about 41,000 tokens).
void BM_DoublingVarChainInTransform(benchmark::State& State) {
  BuildAndLayOut(State, DoublingChainPage("translate(1px) rotate(1deg)", 12, " ", "p", "transform",
                                          State.range(0)));
}

// Background images of 2,048 layers, each a gradient.
void BM_DoublingVarChainInBackgroundLayers(benchmark::State& State) {
  BuildAndLayOut(State, DoublingChainPage("linear-gradient(red, blue)", 11, ", ", "p",
                                          "background-image", State.range(0)));
}

// Lists of complex selectors in :is() and :not(): 400 rules of 8 each,
// against N divs in nests of 40 (none matches, most fail late).
void BM_ComplexListsInIsAndNot(benchmark::State& State) {
  std::string Css;
  for (int I = 0; I < 400; ++I) {
    const std::string N = std::to_string(I);
    std::string Is, Not;
    for (int K = 0; K < 4; ++K) {
      const std::string M = N + "_" + std::to_string(K);
      Is += std::string(K ? ", " : "") + "div .a" + M + " div, section > div.b" + M;
      Not += std::string(K ? ", " : "") + ".c" + M + " + div, div ~ .d" + M + " div";
    }
    Css += ":is(" + Is + ") :not(" + Not + ") div { color: red }";
  }
  const std::string Nest = Repeat("<div class=e>", 40) + "x" + Repeat("</div>", 40);
  BuildAndLayOut(State, Page(Css, Repeat(Nest, State.range(0) / 40)));
}

BENCHMARK(BM_DescendantChainFails)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiblingChainFails)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedIsFails)->Arg(25)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NthChildSiblings)->Arg(12500)->Arg(25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CounterSiblings)->Arg(12500)->Arg(25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GeneratedContent)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyNthRules)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FloatsFromTheTop)->Arg(12500)->Arg(25000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyFloats)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyFloatsBesideATallOne)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TallWideCells)->Arg(90)->Arg(180)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WideRowOfSpans)->Arg(250)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatingGradientBelowAPixel)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RepeatingRadialBelowAPixel)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedOpacity)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedAutoTables)->Arg(50)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedInlineFlexColumns)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InheritedVarFailure)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordMatchesOfALongAttribute)->Arg(75000)->Arg(150000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlocksInOpenInlines)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParagraphsAfterUnclosedFormatting)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordsInDeeperSpans)->Arg(200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MoreWordsInDeepSpans)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainParagraphs)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableCells)->Arg(150)->Arg(212)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyDescendantRules)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFlexAndAutoTables)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFlexAndAutoTablesWithPercentages)
    ->Arg(40)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedTablesWithPercentages)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFloats)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedInlineBlocks)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedInlineFlexOfSetWidthItems)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFloatsInlineFlexAndCells)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMaxContentBlocks)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMaxContentBlocksEachBesideAFloat)
    ->Arg(20)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedPercentPaddedMaxContentBlocksBesideAFloat)
    ->Arg(40)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedPercentPaddedMaxContentBlocksBetweenTwoFloats)
    ->Arg(40)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedPercentPaddedFitContentBlocksBetweenTwoFloats)
    ->Arg(40)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMediaObjectsInFloats)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMediaObjectsInInlineBlocks)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMediaObjectsInAbsoluteBoxes)->Arg(40)->Arg(160)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFloatsOfARightFloatAndAParagraph)
    ->Arg(40)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFloatsOfAPercentMaxWidth)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedInlineBlocksOfAPercentMaxWidth)
    ->Arg(50)
    ->Arg(100)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFitContentBlocks)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedMinContentBlocks)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedGridsOfAutoAndFrRows)
    ->Arg(20)
    ->Arg(40)
    ->Arg(160)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedFullHeightGridsOfOneFrRow)
    ->Arg(20)
    ->Arg(40)
    ->Arg(160)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NestedGridsOfIntrinsicColumns)
    ->Arg(40)
    ->Arg(160)
    ->Arg(320)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoublingVarChainOnEachParagraph)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiblingsOverridingTheRootOfAVarChain)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainReadByParagraphs)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubstringsOfALongAttribute)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassListsInIsAndNot)->Arg(4000)->Arg(8000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoublingVarChainInContent)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoublingVarChainInTransform)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoublingVarChainInBackgroundLayers)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ComplexListsInIsAndNot)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace
