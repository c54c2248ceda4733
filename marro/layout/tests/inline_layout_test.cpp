// Inline formatting: line breaking in the white-space modes, floats met
// while lines are built, justification, keep-together runs, empty lines,
// inline boxes across lines and the sizing of replaced boxes. The test host's
// font makes every character 1 em wide (16 px here) with an ascent of 0.8 em.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marro/dom/el_text.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

// Stands in for an image: a replaced element whose intrinsic size comes
// from its iw and ih attributes.
class TFixedSizeImage : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;
  bool IsReplaced() const override { return true; }
  TMarroSizeF GetContentSize(float) override {
    return {std::strtof(GetAttr("iw", "0").c_str(), nullptr),
            std::strtof(GetAttr("ih", "0").c_str(), nullptr)};
  }
};

class InlineLayoutTest : public LayoutTest {
 protected:
  void SetUp() override {
    Host.ElementHook = [](std::string_view Tag,
                          TMarroDocument* Document) -> std::unique_ptr<TMarroElement> {
      if (Tag == "test-img") return std::make_unique<TFixedSizeImage>(Document);
      return nullptr;
    };
  }
  // The rectangles of an inline box, one per line.
  std::vector<TMarroPosition> Lines(std::string_view Id) {
    std::vector<TMarroPosition> List;
    Item(Id).GetInlineBoxes(List);
    return List;
  }
  // The position of the first text run inside the inline box Id.
  TMarroPosition Text(std::string_view Id) {
    for (const auto& Child : Item(Id).Children) {
      if (Child->Element && Child->Element->IsText() && !Child->Element->IsSpace()) {
        TMarroPosition P;
        Child->GetPlacement(P);
        return P;
      }
    }
    throw std::runtime_error("no text in " + std::string(Id));
  }
};

TEST_F(InlineLayoutTest, WhiteSpaceModesDecideWhereLinesBreak) {
  struct Case {
    const char* Style;
    float X, Y;  // of the word "bbb" in a block five characters wide
  };
  for (const Case& C : {Case{"white-space: normal", 0, 16}, Case{"white-space: nowrap", 48, 0},
                        Case{"white-space: pre", 64, 0}, Case{"white-space: pre-wrap", 0, 16},
                        Case{"white-space: pre-line", 0, 16}}) {
    Lay(std::string("<div style='width:80px;") + C.Style +
        "'><span id=a>aa</span>  <span id=b>bbb</span> cc</div>");
    EXPECT_EQ(Text("b").X, C.X) << C.Style;
    EXPECT_FLOAT_EQ(Text("b").Y, C.Y) << C.Style;
  }
}

TEST_F(InlineLayoutTest, CollapsibleSpacesAtTheStartAndRepeatedAreSkipped) {
  Lay("<div>  <span id=a>aa</span>   <span id=b>bb</span></div>");
  EXPECT_EQ(Text("a").X, 0);
  EXPECT_EQ(Text("b").X, 48);
  int Skipped = 0;
  for (const auto& Child : Item("a").Parent->Children)
    if (Child->Element->IsSpace() && Child->Skip) ++Skipped;
  EXPECT_EQ(Skipped, 1);  // the leading run; the one after "aa" is kept
}

TEST_F(InlineLayoutTest, PreLineKeepsALineFeedAfterSpaces) {
  Lay("<div style='white-space:pre-line'><span id=a>aa</span>   \n<span id=b>bb</span></div>");
  EXPECT_EQ(Text("b").X, 0);
  EXPECT_FLOAT_EQ(Text("b").Y, 16);
}

TEST_F(InlineLayoutTest, AWordOverflowingByHalfAPixelStillFits) {
  for (const float Width : {79.5f, 79.4f}) {
    Lay("<div style='width:" + std::to_string(Width) +
        "px'><span id=a>aa</span> <span id=b>bb</span></div>");
    EXPECT_FLOAT_EQ(Text("b").Y, Width == 79.5f ? 0 : 16) << Width;
  }
}

TEST_F(InlineLayoutTest, ALateFloatReWrapsTheOpenLine) {
  Lay("<div style='width:300px'><span id=a>aaa</span> bbb <div id=f "
      "style='float:left;width:50px;height:50px'></div><span id=c>ccc</span></div>");
  EXPECT_EQ(Box("f").X, 0);
  EXPECT_EQ(Text("a").X, 50);
  EXPECT_EQ(Text("c").X, 50 + 8 * 16);
  EXPECT_FLOAT_EQ(Text("c").Y, 0);
}

// The words of a re-wrapped line used to be added to the line before it,
// which was already closed and had lost its trailing space: "aaabbb".
TEST_F(InlineLayoutTest, ALateFloatNeverPutsWordsOnTheClosedLineBefore) {
  Lay("<div style='width:96px'><span id=a>aaa</span> <span id=b>bbb</span> <div id=f "
      "style='float:left;width:10px;height:10px'></div></div>");
  EXPECT_FLOAT_EQ(Text("a").Y, 0);
  EXPECT_EQ(Box("f").Y, 16);
  EXPECT_EQ(Text("b").X, 10);
  EXPECT_FLOAT_EQ(Text("b").Y, 16);
}

TEST_F(InlineLayoutTest, BreaksBesideFloats) {
  // A float after a line ending with br starts below that line.
  Lay("<div style='width:300px'><span id=a>aaa</span><br><div id=f "
      "style='float:left;width:50px;height:20px'></div><span id=b>bbb</span></div>");
  EXPECT_EQ(Box("f").Y, 16);
  EXPECT_EQ(Text("b").X, 50);
  EXPECT_FLOAT_EQ(Text("b").Y, 16);
  // A clearing br moves the next line below the floats.
  Lay("<div style='width:300px'><div id=f style='float:left;width:50px;height:40px'></div>"
      "<span id=a>aaa</span><br clear=all><span id=b>bbb</span></div>");
  EXPECT_EQ(Text("a").X, 50);
  EXPECT_EQ(Text("b").X, 0);
  EXPECT_FLOAT_EQ(Text("b").Y, 40);
}

TEST_F(InlineLayoutTest, JustificationRules) {
  struct Case {
    const char* Name;
    const char* Width;
    const char* Content;
    float BX;  // left of the inline block b
  };
  const std::string Ib = "style='display:inline-block'";
  for (const Case& C : {
           // 176 px of content, 24 px to spread: b is pushed flush right.
           Case{"a justified line", "200px", "aaaaa</span> <span id=b $>bbbbb</span> cccccc", 120},
           // 96 px to spread over 112 px of content is more than a quarter.
           Case{"a loose line", "200px", "aaa</span> <span id=b $>bbb</span> cccccccc", 64},
           Case{"the last line", "200px", "aaaaa</span> <span id=b $>bbbbb</span>", 96},
           Case{"a line ending in br", "200px", "aaaaa</span> <span id=b $>bbbbb</span><br>c", 96},
           // 25 px over four gaps: b moves by trunc(12.5).
           Case{"truncated offsets", "201px",
                "aaa</span> <span id=b $>bbb</span> <span $>ccc</span> dddddddd", 76},
       }) {
    std::string Content = C.Content;
    for (size_t At = Content.find('$'); At != std::string::npos; At = Content.find('$'))
      Content.replace(At, 1, Ib);
    Lay(std::string("<div style='text-align:justify;width:") + C.Width + "'><span id=a " + Ib +
        ">" + Content + "</div>");
    EXPECT_EQ(Box("a").X, 0) << C.Name;
    EXPECT_EQ(Box("b").X, C.BX) << C.Name;
  }
}

TEST_F(InlineLayoutTest, RightAlignedLineEndsWithTheEdgesOfItsLastBox) {
  Lay("<div style='text-align:right;width:200px'>aa <span id=s "
      "style='padding-right:10px;border-right:2px solid'>bb</span></div>");
  const std::vector<TMarroPosition> L = Lines("s");
  ASSERT_EQ(L.size(), 1u);
  EXPECT_EQ(L[0].X + L[0].Width, 200);
  EXPECT_EQ(Text("s").X, 200 - 12 - 32);
}

TEST_F(InlineLayoutTest, AFloatArrivingMidLineEndsARightAlignedLineAtItsEdge) {
  Lay("<div style='width:300px;text-align:right'><span id=a>aaa</span> <div id=f "
      "style='float:right;width:50px;height:50px'></div><span id=b>bbb</span></div>");
  EXPECT_EQ(Box("f").X, 250);
  EXPECT_EQ(Text("b").X + 48, 250);
}

TEST_F(InlineLayoutTest, WbrEndsARunOfWordsThatKeepTogether) {
  // Hangul syllables may not be separated; "aa" and a space may.
  Lay("<div style='width:80px'>aa <span id=g>\xEA\xB0\x80</span>\xEB\x82\x98"
      "<span id=d>\xEB\x8B\xA4</span>\xEB\x9D\xBC</div>");
  EXPECT_EQ(Text("g").X, 0);  // the whole run moved to the next line
  EXPECT_FLOAT_EQ(Text("g").Y, 16);
  Lay("<div style='width:80px'>aa <span id=g>\xEA\xB0\x80</span>\xEB\x82\x98<wbr>"
      "<span id=d>\xEB\x8B\xA4</span>\xEB\x9D\xBC</div>");
  EXPECT_EQ(Text("g").X, 48);
  EXPECT_FLOAT_EQ(Text("g").Y, 0);
  EXPECT_EQ(Text("d").X, 0);
  EXPECT_FLOAT_EQ(Text("d").Y, 16);
}

TEST_F(InlineLayoutTest, EmptyLinesTakeTheLineHeight) {
  struct Case {
    const char* Html;
    float Height;
  };
  for (const Case& C : {Case{"<div id=d><br></div>", 16}, Case{"<div id=d><br><br></div>", 32},
                        Case{"<div id=d style='line-height:30px'><br></div>", 30},
                        Case{"<div id=d> <span></span> </div>", 0}}) {
    Lay(C.Html);
    EXPECT_EQ(Box("d").Height, C.Height) << C.Html;
  }
}

TEST_F(InlineLayoutTest, CollapsedEmptyLinesKeepOnlyTheHeightOfABreak) {
  Lay("<span id=s>x</span><br id=b>");
  const TMarroLineHeight Normal{KeywordLength(0), 16};
  TMarroFontMetrics Metrics = CssOf("s").FontMetrics();
  TMarroContainingBlock Block;
  Block.Init();
  struct Case {
    bool Collapse;
    bool WithBreak;
    float Height, Baseline;
  };
  for (const Case& C : {Case{false, false, 16, Metrics.Descent}, Case{true, false, 0, 0},
                        Case{true, true, 16, Metrics.Descent}}) {
    TMarroLineBox Line(0, 0, 100, Normal, Metrics, 0, C.Collapse);
    Line.AddItem(std::make_unique<TMarroLbiStart>(&Item("s")));
    if (C.WithBreak) Line.AddItem(std::make_unique<TMarroLineBoxItem>(&Item("b")));
    EXPECT_TRUE(Line.IsEmpty());
    Line.Finish(true, Block);
    EXPECT_EQ(Line.Height, C.Height) << C.Collapse << C.WithBreak;
    EXPECT_EQ(Line.Baseline, C.Baseline) << C.Collapse << C.WithBreak;
  }
}

TEST_F(InlineLayoutTest, AnInlineBoxAcrossThreeLinesHasThreeRectangles) {
  // Seven characters a line: "aaa", "bbb ccc", "ddd eee".
  Lay("<div style='width:112px'><span id=s style='border:2px solid;padding:0 3px'>aaa bbb ccc "
      "ddd eee</span></div>");
  const std::vector<TMarroPosition> L = Lines("s");
  ASSERT_EQ(L.size(), 3u);
  EXPECT_EQ(L[0].Width, 5 + 48);
  EXPECT_EQ(L[1].Width, 112);
  EXPECT_EQ(L[2].Width, 112 + 5);
  for (size_t I = 1; I < L.size(); ++I) {
    EXPECT_EQ(L[I].X, 0) << I;
    EXPECT_FLOAT_EQ(L[I].Y - L[I - 1].Y, 16) << I;
    EXPECT_EQ(L[I].Height, 16 + 4) << I;
  }
  Item("s").YShift(10);
  std::vector<TMarroPosition> Moved = Lines("s");
  for (size_t I = 0; I < L.size(); ++I) EXPECT_FLOAT_EQ(Moved[I].Y, L[I].Y + 10) << I;
}

TEST_F(InlineLayoutTest, NestedBoxesContinueInTheirNestingOrder) {
  Lay("<div style='width:64px'><span id=o><span id=i>aa bb cc</span></span></div>");
  const std::vector<TMarroPosition> O = Lines("o");
  const std::vector<TMarroPosition> I = Lines("i");
  ASSERT_EQ(O.size(), 3u);
  ASSERT_EQ(I.size(), 3u);
  for (size_t K = 0; K < O.size(); ++K) {
    EXPECT_EQ(O[K].Y, I[K].Y) << K;
    EXPECT_LE(O[K].X, I[K].X) << K;
  }
}

// Text in a relatively positioned span used to move by the span's offset
// twice, and not at all after a second layout.
TEST_F(InlineLayoutTest, ARelativeInlineBoxMovesItsTextOnceOnEveryLayout) {
  Lay("<div><span id=s style='position:relative;left:10px;top:5px'>aa</span></div>");
  for (int Pass = 0; Pass < 2; ++Pass) {
    EXPECT_EQ(Text("s").X, 10) << Pass;
    EXPECT_FLOAT_EQ(Text("s").Y, 5) << Pass;
    EXPECT_EQ(Lines("s").at(0).X, 10) << Pass;
    Doc->Render(500);
  }
}

// A relative offset moves an inline box without resizing it, on every line
// it crosses; its right edge used to stay behind, so the box lost the offset.
TEST_F(InlineLayoutTest, ARelativeInlineBoxKeepsItsWidthOnEveryLine) {
  struct Case {
    const char* Offset;
    float Shift;
  };
  for (const Case& C : {Case{"left:5px", 5}, Case{"left:10%", 30}, Case{"right:7px", -7}}) {
    // "aaa" stays on the first line; fifteen b and a c go to the second.
    Lay(std::string("<div style='width:300px'><span id=s style='position:relative;") + C.Offset +
        ";border:1px solid'>aaa " + std::string(15, 'b') + " c</span></div>");
    const std::vector<TMarroPosition> L = Lines("s");
    ASSERT_EQ(L.size(), 2u) << C.Offset;
    EXPECT_EQ(L[0].X, C.Shift) << C.Offset;
    EXPECT_EQ(L[0].Width, 1 + 48) << C.Offset;
    EXPECT_EQ(L[1].X, C.Shift) << C.Offset;
    EXPECT_EQ(L[1].Width, 15 * 16 + 32 + 1) << C.Offset;
  }
}

// The baseline of a line that a tall atomic inline grows above its text
// keeps its distance to the bottom; it used to grow with it.
TEST_F(InlineLayoutTest, ATallInlineBlockAboveTheTextKeepsTheBaselineNearTheBottom) {
  Lay("<div>x<span id=ib style='display:inline-block;line-height:20px'>a<span id=t "
      "style='display:inline-block;width:10px;height:40px'></span></span></div>");
  EXPECT_FLOAT_EQ(Box("ib").Height, 45.2f);
  EXPECT_EQ(Box("ib").Y, 0);
  EXPECT_FLOAT_EQ(Item("ib").GetLastBaseline(), 40);
}

TEST_F(InlineLayoutTest, ReplacedBoxSizes) {
  struct Case {
    const char* Html;
    float Width, Height;
  };
  for (const Case& C : {
           Case{"<test-img id=i iw=100 ih=50>", 100, 50},
           Case{"<test-img id=i iw=100 ih=50 style='max-width:50px'>", 50, 25},
           Case{"<test-img id=i iw=100 ih=50 style='width:200px'>", 200, 100},
           Case{"<test-img id=i iw=100 ih=50 style='height:25px'>", 50, 25},
           Case{"<test-img id=i iw=100 ih=50 style='height:50%'>", 100, 50},
           Case{"<test-img id=i iw=0 ih=50 style='width:30px'>", 30, 50},
           Case{"<test-img id=i iw=100 ih=0 style='height:30px'>", 100, 30},
           Case{"<test-img id=i iw=100 ih=50 style='min-width:200px'>", 200, 100},
           Case{"<test-img id=i iw=100 ih=50 style='width:60px;height:10px'>", 60, 10},
       }) {
    Lay(std::string("<div>") + C.Html + "</div>");
    ASSERT_NE(dynamic_cast<TMarroRenderImage*>(&Item("i")), nullptr) << C.Html;
    EXPECT_EQ(Box("i").Width, C.Width) << C.Html;
    EXPECT_EQ(Box("i").Height, C.Height) << C.Html;
  }
}

TEST_F(InlineLayoutTest, AReplacedBoxSitsOnTheBaseline) {
  Lay("<div id=d>x<test-img id=i iw=20 ih=40 style='display:inline-block'></div>");
  EXPECT_EQ(Box("i").Y, 0);
  EXPECT_FLOAT_EQ(Box("d").Height, 40 + 3.2f);
}


// The text shown by each box of a text run under Box, in document
// order, with where it was placed.
struct TShownText {
  std::string Text;
  TMarroPosition Pos;
};

void CollectShownText(const TMarroRenderItem& Box, std::vector<TShownText>& Out) {
  for (const auto& Child : Box.Children) {
    const TMarroRenderItem& C = *Child;
    if (C.Skip || !C.Element) continue;
    if (!C.Element->IsText()) {
      CollectShownText(C, Out);
      continue;
    }
    if (C.Element->IsSpace()) continue;
    std::string Text;
    C.Element->GetDisplayedText(Text);
    uint32_t Start = 0;
    uint32_t Length = 0;
    if (C.GetTextPiece(Start, Length)) Text = Text.substr(Start, Length);
    TMarroPosition P;
    C.GetPlacement(P);
    Out.push_back({Text, P});
  }
}

TEST_F(InlineLayoutTest, OverflowWrapBreaksAWordOnlyWhereItWouldOverflowItsOwnLine) {
  struct Case {
    const char* Style;
    std::vector<std::string> Shown;  // the texts of the boxes, in order
    std::vector<float> Ys;
  };
  const std::vector<std::string> Whole = {"ab", "cdefghijkl", "mn"};
  const std::vector<std::string> Broken = {"ab", "cdefg", "hijkl", "mn"};
  for (const Case& C : {
           Case{"", Whole, {0, 16, 32}},
           Case{"overflow-wrap:normal", Whole, {0, 16, 32}},
           Case{"overflow-wrap:anywhere", Broken, {0, 16, 32, 48}},
           Case{"overflow-wrap:break-word", Broken, {0, 16, 32, 48}},
           Case{"word-wrap:break-word", Broken, {0, 16, 32, 48}},
           Case{"overflow-wrap:anywhere;white-space:nowrap", Whole, {0, 0, 0}},
       }) {
    // Five characters to a line.
    Lay(std::string("<div id=d style='width:80px;line-height:16px;") + C.Style +
        "'>ab <span>cdefghijkl</span> mn</div>");
    std::vector<TShownText> Shown;
    CollectShownText(Item("d"), Shown);
    ASSERT_EQ(Shown.size(), C.Shown.size()) << C.Style;
    for (size_t I = 0; I < Shown.size(); ++I) {
      EXPECT_EQ(Shown[I].Text, C.Shown[I]) << C.Style;
      EXPECT_FLOAT_EQ(Shown[I].Pos.Y, C.Ys[I]) << C.Style << " " << Shown[I].Text;
    }
  }
}

TEST_F(InlineLayoutTest, OverflowWrapAnywhereAloneLowersTheMinContentWidth) {
  // A table as narrow as it can be gives its cells their min-content widths.
  Lay("<table style='width:1px'><tr><td id=a style='overflow-wrap:anywhere'>abcdefgh</td>"
      "<td id=b style='overflow-wrap:break-word'>abcdefgh</td></tr></table>");
  EXPECT_FLOAT_EQ(Item("a").Pos.Width, 16);
  EXPECT_FLOAT_EQ(Item("b").Pos.Width, 128);
  EXPECT_FLOAT_EQ(Item("a").Pos.Height, 8 * 16);
}

TEST_F(InlineLayoutTest, ABrokenWordIsBrokenAfreshOnEveryLayout) {
  Lay("<div id=d style='width:80px;overflow-wrap:anywhere'>abcdefghijkl</div>");
  Doc->Render(500);
  Doc->Render(500);
  std::vector<TShownText> Shown;
  CollectShownText(Item("d"), Shown);
  ASSERT_EQ(Shown.size(), 3u);
  EXPECT_EQ(Shown[2].Text, "kl");
  EXPECT_FLOAT_EQ(Shown[2].Pos.Y, 32);
}

TEST_F(InlineLayoutTest, AWordBreaksBetweenGraphemeClustersOnly) {
  // An e with a combining acute accent straddles the end of the first line
  // (the test font gives the accent a width of its own too).
  Lay("<div id=d style='width:80px;overflow-wrap:anywhere'>abcde\xCC\x81"
      "fghi</div>");
  std::vector<TShownText> Shown;
  CollectShownText(Item("d"), Shown);
  std::vector<std::string> Texts;
  for (const TShownText& S : Shown) Texts.push_back(S.Text);
  EXPECT_EQ(Texts, (std::vector<std::string>{"abcd", "e\xCC\x81" "fgh", "i"}));
}

// Once a context's lines are closed they keep only the boxes they placed;
// moving the lines down (a table cell's vertical-align) still moves every
// word, atomic box and inline-box rectangle they hold, and the baselines.
TEST_F(InlineLayoutTest, VerticalAlignMovesWhatClosedLinesPlaced) {
  Lay("<div id=p style='height:200px;vertical-align:bottom'>one <span id=s>two "
      "<test-img id=i iw=10 ih=10></test-img></span><br>three <b id=b>four</b></div>");
  TMarroRenderItem& P = Item("p");
  const std::vector<TMarroPosition> Before = Lines("s");
  const TMarroPosition Image = Box("i");
  const TMarroPosition Word = Text("b");
  const float Baseline = P.GetLastBaseline();
  const auto& Context = dynamic_cast<const TMarroRenderInlineContext&>(P);
  const float Shift = 200 - Context.LineBoxes.back()->Bottom();
  ASSERT_GT(Shift, 0);
  P.ApplyVerticalAlign();
  const std::vector<TMarroPosition> After = Lines("s");
  ASSERT_EQ(After.size(), Before.size());
  for (size_t I = 0; I < After.size(); ++I) EXPECT_EQ(After[I].Y, Before[I].Y + Shift) << I;
  EXPECT_EQ(Box("i").Y, Image.Y + Shift);
  EXPECT_EQ(Text("b").Y, Word.Y + Shift);
  EXPECT_EQ(P.GetLastBaseline(), Baseline + Shift);
}

// Words deep inside nested inline boxes, a few with edges of their own:
// every box has its rectangle on every line, and moving the lines or laying
// them out again moves and replaces every one. The boxes that add no edge
// share their enclosing box's rectangles; each used to hold a copy, lines
// times depth of them.
TEST_F(InlineLayoutTest, DeeplyNestedBoxesHaveEveryRectangleWithoutACopyEach) {
  constexpr int kDepth = 50;
  const auto Id = [](int D) { return "s" + std::to_string(D); };
  std::string Nest;
  for (int D = 0; D < kDepth; ++D) {
    Nest += "<span id=" + Id(D);
    if (D == 10) Nest += " style='border:2px solid'";
    if (D == 30) Nest += " style='padding:3px 0'";
    Nest += ">";
  }
  for (int W = 0; W < 300; ++W) Nest += "aaa ";
  for (int D = 0; D < kDepth; ++D) Nest += "</span>";
  const std::string Page =
      "<div id=p style='width:22%;height:3000px;vertical-align:bottom'>" + Nest + "</div>";
  const auto AllLines = [&] {
    std::vector<std::vector<TMarroPosition>> All;
    for (int D = 0; D < kDepth; ++D) All.push_back(Lines(Id(D)));
    return All;
  };

  // Eleven characters a line, "aaa aaa aaa", but two words on the first
  // beside the border, and one on the last.
  Lay(Page, 800);
  const std::vector<std::vector<TMarroPosition>> All = AllLines();
  constexpr size_t kLines = 101;
  size_t Own = 0;
  for (int D = 0; D < kDepth; ++D) {
    const std::vector<TMarroPosition>& L = All[size_t(D)];
    ASSERT_EQ(L.size(), kLines) << D;
    const float Edge = D == 30 ? 3 : D == 10 ? 2 : 0;
    for (size_t K = 0; K < kLines; ++K) {
      EXPECT_NEAR(L[K].Y, 16.0f * float(K) - Edge, 0.01) << D << " " << K;
      EXPECT_NEAR(L[K].Height, 16 + 2 * Edge, 0.01) << D << " " << K;
    }
    // Inside the border the first line starts after it.
    const float Start = D > 10 ? 2 : 0;
    EXPECT_EQ(L[0].X, Start) << D;
    EXPECT_EQ(L[0].Width, 2 + 48 + 16 + 48 - Start) << D;
    for (size_t K = 1; K + 1 < kLines; ++K) {
      EXPECT_EQ(L[K].X, 0) << D << " " << K;
      EXPECT_EQ(L[K].Width, 176) << D << " " << K;
    }
    // The box with a border ends after it on the last line; so do those
    // around it.
    EXPECT_EQ(L.back().X, 0) << D;
    EXPECT_EQ(L.back().Width, D <= 10 ? 48 + 2 : 48) << D;
    if (D > 0) Own += Item(Id(D)).GetExtra()->InlineBoxes.size();
  }
  // Those at an edge, and the first box inside each, keep their own.
  EXPECT_LT(Own, 5 * kLines);

  // Moved down as a table cell's content: every rectangle once.
  TMarroRenderItem& P = Item("p");
  const auto& Context = dynamic_cast<const TMarroRenderInlineContext&>(P);
  const float Shift = 3000 - Context.LineBoxes.back()->Bottom();
  ASSERT_GT(Shift, 0);
  P.ApplyVerticalAlign();
  const std::vector<std::vector<TMarroPosition>> Moved = AllLines();
  for (int D = 0; D < kDepth; ++D) {
    for (size_t K = 0; K < kLines; ++K)
      EXPECT_EQ(Moved[size_t(D)][K].Y, All[size_t(D)][K].Y + Shift) << D << " " << K;
  }

  // Laid out again at another width, as a fresh page at that width.
  Doc->Render(600);
  const std::vector<std::vector<TMarroPosition>> Again = AllLines();
  Lay(Page, 600);
  const std::vector<std::vector<TMarroPosition>> Fresh = AllLines();
  for (int D = 0; D < kDepth; ++D) {
    const std::vector<TMarroPosition>& A = Again[size_t(D)];
    const std::vector<TMarroPosition>& F = Fresh[size_t(D)];
    ASSERT_EQ(A.size(), F.size()) << D;
    for (size_t K = 0; K < F.size(); ++K) {
      EXPECT_EQ(A[K].X, F[K].X) << D << " " << K;
      EXPECT_EQ(A[K].Y, F[K].Y) << D << " " << K;
      EXPECT_EQ(A[K].Width, F[K].Width) << D << " " << K;
      EXPECT_EQ(A[K].Height, F[K].Height) << D << " " << K;
    }
  }
}

}  // namespace
}  // namespace marro
