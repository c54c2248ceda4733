#include <gtest/gtest.h>

#include <string>

#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

using BlockLayoutTest = LayoutTest;

TEST_F(BlockLayoutTest, SiblingMarginsCollapse) {
  struct Case {
    const char* Margins;  // bottom of the first, top of the second
    float Gap;
  };
  for (const Case& C :
       {Case{"20px 30px", 30}, Case{"30px 20px", 30}, Case{"20px -10px", 10}, Case{"0 16px", 16}}) {
    const std::string M = C.Margins;
    const std::string Bottom = M.substr(0, M.find(' '));
    const std::string Top = M.substr(M.find(' ') + 1);
    Lay("<div style='overflow:hidden'><div id=a style='height:10px;margin-bottom:" + Bottom +
        "'></div><div id=b style='height:10px;margin-top:" + Top + "'></div></div>");
    EXPECT_EQ(Box("b").Y - (Box("a").Y + Box("a").Height), C.Gap) << C.Margins;
  }
}

TEST_F(BlockLayoutTest, FirstChildMarginPassesThroughUnlessSeparated) {
  struct Case {
    const char* ParentStyle;
    float ParentTop;  // border-box top of the parent
  };
  for (const Case& C : {Case{"", 20}, Case{"overflow:hidden", 0}, Case{"border-top:1px solid", 0},
                        Case{"padding-top:1px", 0}, Case{"display:flex", 0}}) {
    Lay(std::string("<div id=p style='") + C.ParentStyle +
        "'><div id=c style='margin-top:20px;height:10px'></div></div>");
    EXPECT_EQ(Box("p").Y, C.ParentTop) << C.ParentStyle;
    EXPECT_EQ(Item("c").Margins.Top, 20) << C.ParentStyle;
  }
  Lay("<div id=p><div id=c style='margin-top:20px;height:10px'></div></div>");
  EXPECT_EQ(Item("p").Margins.Top, 20);
  EXPECT_EQ(Box("c").Y, 20);  // at the parent's content top
  Lay("<div id=p style='border-top:1px solid'><div id=c style='margin-top:20px'>x</div></div>");
  EXPECT_EQ(Box("c").Y, 21);
}

TEST_F(BlockLayoutTest, EmptyBlockLetsMarginsCollapseThrough) {
  Lay("<div style='overflow:hidden'><p id=a style='height:10px'></p><p id=e></p>"
      "<p id=b style='height:10px'></p></div>");
  EXPECT_EQ(Box("b").Y - (Box("a").Y + Box("a").Height), 16);
}

TEST_F(BlockLayoutTest, FloatsAndFormattingContextRoots) {
  // A left float 100 px wide beside an overflow-hidden block.
  Lay("<div id=f style='float:left;width:100px;height:50px'></div>"
      "<div id=b style='overflow:hidden;height:20px'></div>");
  EXPECT_EQ(Box("f").X, 0);
  EXPECT_EQ(Box("b").X, 100);
  EXPECT_EQ(Box("b").Width, 400);
  EXPECT_EQ(Box("b").Y, 0);

  // clear: both after a 50 px float.
  Lay("<div style='float:left;width:100px;height:50px'></div>"
      "<div id=c style='clear:both;height:10px'></div>");
  EXPECT_EQ(Box("c").Y, 50);

  // Stacked floats and a right float (a block sibling makes the body a block
  // formatting context).
  Lay("<div id=l1 style='float:left;width:100px;height:50px'></div>"
      "<div id=l2 style='float:left;width:150px;height:30px'></div>"
      "<div id=r style='float:right;width:100px;height:40px'></div><div></div>");
  EXPECT_EQ(Box("l2").X, 100);
  EXPECT_EQ(Box("r").X, 400);

  // A float too wide for the rest of its line goes down to where it fits.
  Lay("<div style='float:left;width:300px;height:50px'></div>"
      "<div style='float:left;width:100px;height:20px'></div>"
      "<div id=w style='float:left;width:200px;height:10px'></div><div></div>");
  EXPECT_EQ(Box("w").Y, 20);
  EXPECT_EQ(Box("w").X, 300);
}

// A formatting-context root that does not fit beside a float moves below it
// with its border box clear of the float, and the next sibling follows its
// bottom margin edge.
TEST_F(BlockLayoutTest, FloatAvoidingBlockMovedDownKeepsItsSiblingsClear) {
  Lay("<div style='overflow:hidden;width:400px'>"
      "<div style='float:left;width:300px;height:50px'></div>"
      "<div id=b style='overflow:hidden;width:200px;height:20px;margin-top:10px'></div>"
      "<div id=n style='height:10px'></div></div>");
  EXPECT_EQ(Box("b").Y, 50);
  EXPECT_EQ(Box("b").X, 0);
  EXPECT_EQ(Box("n").Y, Box("b").Y + Box("b").Height);
}

TEST_F(BlockLayoutTest, AutoMargins) {
  struct Case {
    const char* ParentStyle;
    const char* ChildMargins;
    float Left;
    float Right;
  };
  for (const Case& C :
       {Case{"", "0 auto", 150, 150}, Case{"", "0 0 0 auto", 300, 0},
        Case{"", "0 auto 0 10px", 10, 290}, Case{"text-align:-webkit-right", "0", 300, 0},
        Case{"text-align:-webkit-left", "0 auto", 0, 300},
        Case{"text-align:-webkit-center", "0", 150, 150}}) {
    Lay(std::string("<div style='") + C.ParentStyle +
        "'><div id=c style='width:200px;height:5px;margin:" + C.ChildMargins + "'></div></div>");
    EXPECT_EQ(Item("c").Margins.Left, C.Left) << C.ParentStyle << " / " << C.ChildMargins;
    EXPECT_EQ(Item("c").Margins.Right, C.Right) << C.ParentStyle << " / " << C.ChildMargins;
    EXPECT_EQ(Box("c").X, C.Left) << C.ParentStyle << " / " << C.ChildMargins;
  }
}

TEST_F(BlockLayoutTest, WidthsHeightsAndBoxSizing) {
  struct Case {
    const char* Style;
    float Width;
    float Height;
  };
  for (const Case& C :
       {Case{"width:50%;height:10px", 250, 10}, Case{"max-width:100px;height:10px", 100, 10},
        Case{"width:100px;min-width:150px;height:10px", 150, 10},
        Case{"width:100px;padding:10px;border:5px solid;height:10px", 130, 40},
        Case{"box-sizing:border-box;width:100px;padding:10px;height:50px", 100, 50},
        Case{"box-sizing:border-box;width:50%;border:5px solid;height:5px", 250, 10},
        Case{"width:200px;aspect-ratio:2", 200, 100},
        Case{"height:10px;max-height:5px;min-height:8px", 500, 8}, Case{"height:50%", 500, 0}}) {
    Lay(std::string("<div id=d style='") + C.Style + "'></div>");
    EXPECT_EQ(Box("d").Width, C.Width) << C.Style;
    EXPECT_EQ(Box("d").Height, C.Height) << C.Style;
  }
}

TEST_F(BlockLayoutTest, FitContentShrinksToItsWidestChildInASecondPass) {
  Lay("<div id=p style='width:fit-content'><div id=c style='width:120px;height:10px'></div>"
      "<div id=d style='height:10px'></div></div>");
  EXPECT_EQ(Box("p").Width, 120);
  EXPECT_EQ(Box("d").Width, 120);  // laid out again in the narrower box
}

TEST_F(BlockLayoutTest, VerticalAlignAndBaselinesOfABlockContext) {
  Lay("<div id=p style='height:100px;vertical-align:middle;padding-top:4px'>"
      "<div id=c style='height:20px;margin-top:6px'></div><div id=d style='height:10px'></div>"
      "</div>");
  TMarroRenderItem& P = Item("p");
  EXPECT_EQ(P.GetFirstBaseline(), 4 + 6 + 20);  // the bottom edge of the first child
  EXPECT_EQ(P.GetLastBaseline(), 4 + 6 + 20 + 10);
  const float Before = Item("c").Pos.Y;
  P.ApplyVerticalAlign();
  EXPECT_EQ(Item("c").Pos.Y - Before, (100 - 36) / 2);
}

TEST_F(BlockLayoutTest, ABlockLaidOutWithoutAContextHoldsItsOwnFloats) {
  Lay("<div id=p><div style='float:left;width:50px;height:30px'></div>"
      "<div id=c style='overflow:hidden;height:10px'></div></div>");
  TMarroContainingBlock Block;
  Block.Init();
  Block.Width = Block.RenderWidth = MarroTypedSize(200, mskFixed);
  auto& P = static_cast<TMarroRenderBlock&>(Item("p"));
  P.DoLayout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Box("c").X, 50);
  P.LayoutContent(0, 0, false, Block, nullptr);
  EXPECT_EQ(Box("c").X, 50);
}

TEST_F(BlockLayoutTest, RelativeOffsetIsAppliedOncePerLayout) {
  Lay("<div id=r style='position:relative;left:10px;top:5px;height:10px'></div>");
  Doc->Render(500);
  EXPECT_EQ(Box("r").X, 10);
  EXPECT_EQ(Box("r").Y, 5);
}

TEST_F(BlockLayoutTest, ListNumbering) {
  Lay("<ol start=5><li id=a>a</li><li id=b style='list-style-type:none'>b</li><li id=c>c</li></ol>"
      "<ol start=x><li id=d>d</li></ol>");
  EXPECT_EQ(ById("a").GetAttr("list_index"), "5");
  EXPECT_EQ(ById("b").GetAttr("list_index"), "");
  EXPECT_EQ(ById("c").GetAttr("list_index"), "7");
  EXPECT_EQ(ById("d").GetAttr("list_index"), "1");
}

TEST_F(BlockLayoutTest, InitWrapsInlineRunsAndSplitsInlineBoxes) {
  Lay("<div id=d>text<div id=n></div>\n  <div id=m></div></div>");
  TMarroRenderItem& D = Item("d");
  ASSERT_EQ(D.Children.size(), 3u);  // anonymous block, n, m; the white space is gone
  EXPECT_NE(dynamic_cast<TMarroRenderBlockContext*>(&D), nullptr);
  EXPECT_TRUE(D.Children[0]->Element->GetCss()->Display == mdBlock);
  EXPECT_EQ(D.Children[1].get(), &Item("n"));
  EXPECT_EQ(D.Children[2].get(), &Item("m"));

  Lay("<div id=d><span id=s>a<div id=inner></div>b</span></div>");
  TMarroRenderItem& S = Item("d");
  ASSERT_EQ(S.Children.size(), 3u);
  EXPECT_EQ(S.Children[1].get(), &Item("inner"));
  for (size_t I : {0u, 2u}) {
    ASSERT_EQ(S.Children[I]->Children.size(), 1u);
    EXPECT_EQ(S.Children[I]->Children[0]->Element, &ById("s"));  // a span part, wrapped
  }
}

// The boxes under Item, each by its element's id (its tag name without
// one, "text" for a text run, "anonymous" for an anonymous block), its
// children in brackets.
std::string Outline(const TMarroRenderItem& Item) {
  std::string S;
  for (const auto& Child : Item.Children) {
    if (!S.empty()) S += ' ';
    const TMarroElement* E = Child->Element;
    const std::string Id = E ? E->GetAttr("id") : "?";
    const std::string Tag = E ? E->GetTagName() : "";
    S += !E ? "?" : E->IsText() ? "text" : !Id.empty() ? Id : Tag.empty() ? "anonymous" : Tag;
    if (!Child->Children.empty()) S += "[" + Outline(*Child) + "]";
  }
  return S;
}

// Inline boxes nested in each other around several blocks split into one
// piece of each per gap between blocks, in order; the pieces before the
// first block and after the last are made even when empty, a gap with
// nothing in it gets none (nor an anonymous block).
TEST_F(BlockLayoutTest, InlineBoxesSplitAroundEachBlock) {
  Lay("<div id=d><span id=s>a<b id=b><div id=x>1</div>c<div id=y>2</div></b>"
      "<div id=z>3</div>e</span><i id=i>f</i></div>");
  EXPECT_EQ(Outline(Item("d")),
            "anonymous[s[text b]] x[text] anonymous[s[b[text]]] y[text] anonymous[s[b]] z[text] "
            "anonymous[s[text] i[text]]");
  Lay("<div id=d><span id=s><div id=x>1</div><div id=y>2</div></span></div>");
  EXPECT_EQ(Outline(Item("d")), "anonymous[s] x[text] y[text] anonymous[s]");
}

// Runs of blocks inside open inline boxes, as a page that never closes its
// formatting elements makes them: each block used to move every later one
// into a new piece (seconds for this page).
TEST_F(BlockLayoutTest, LongRunsOfBlocksInsideInlineBoxes) {
  std::string Page = "<div id=d><span><b><i>";
  for (int I = 0; I < 20000; ++I) Page += "<div style='height:2px'></div>";
  Page += "<div id=last style='height:2px'></div>";
  Lay(Page);
  EXPECT_EQ(Box("last").Y, 40000);
  EXPECT_EQ(Item("d").Children.size(), 20001u + 2);
}

// Paragraphs after a dozen unclosed formatting elements are children of the
// innermost one: they stack as paragraphs do, with no box of the twelve
// inline elements (nor an anonymous block) between each two of them.
TEST_F(BlockLayoutTest, ParagraphsAfterUnclosedFormattingElements) {
  const int Count = 300;
  std::string Page = "<div id=d><b><i><u><s><em><strong><small><big><tt><code><font><nobr>";
  for (int I = 0; I < Count; ++I) Page += "<p id=p" + std::to_string(I) + ">x";
  Lay(Page);
  const float Top = Box("p0").Y;
  const float Step = Box("p1").Y - Top;
  EXPECT_EQ(Step, Box("p0").Height + Item("p0").Margins.Bottom);
  for (int I : {2, Count / 2, Count - 1}) {
    const std::string Id = "p" + std::to_string(I);
    EXPECT_EQ(Box(Id).Y, Top + I * Step) << Id;
    EXPECT_EQ(Box(Id).Width, Box("p0").Width) << Id;
  }
  // An anonymous block with the empty pieces before the first paragraph and
  // after the last, and the paragraphs.
  const TMarroRenderItem& D = Item("d");
  ASSERT_EQ(D.Children.size(), Count + 2u);
  EXPECT_EQ(Outline(*D.Children.front()), "b[i[u[s[em[strong[small[big[tt[code[font[nobr]]]]]]]]]]]");
  EXPECT_EQ(D.Children[1].get(), &Item("p0"));
  EXPECT_EQ(D.Children[Count].get(), &Item("p" + std::to_string(Count - 1)));
}

}  // namespace
}  // namespace marro
