#include "marro/layout/render_item.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "marro/dom/tests/document_fixture.h"
#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

TEST_F(DocumentTest, OutlinesOfABox) {
  Load(
      "<!DOCTYPE html><table><caption id=cap style='margin: 10px'>c</caption><tr>"
      "<td id=td style='margin: 10px; padding: 10% 2px; border: 3px solid'>x</td></tr></table>");
  TMarroRenderBlock Cell(&ById("td"));
  EXPECT_EQ(Cell.Margins.Left, 0);  // table parts have no margins
  EXPECT_EQ(Cell.Borders.Left, 3);
  EXPECT_EQ(Cell.Padding.Left, 2);
  Cell.CalcOutlines(300);
  EXPECT_EQ(Cell.Margins.Top, 0);
  EXPECT_EQ(Cell.Padding.Top, 30);  // vertical padding takes the containing width
  EXPECT_EQ(Cell.LeftEdge(), 5);
  TMarroRenderBlock Caption(&ById("cap"));
  EXPECT_EQ(Caption.Margins.Left, 10);
  Caption.CalcOutlines(300);
  EXPECT_EQ(Caption.Margins.Bottom, 10);

  // A fixed-width containing block keeps the outlines of the last layout.
  TMarroContainingBlock Block;
  Block.Init();
  Block.Width = MarroTypedSize(100, mskFixed);
  Block.SizeMode = msmFixedWidth;
  Cell.Layout(7, 9, Block, nullptr, false);
  EXPECT_EQ(Cell.Padding.Top, 30);
  EXPECT_EQ(Cell.Pos.X, 7 + 5);
  EXPECT_EQ(Cell.Pos.Y, 9 + 33);
}

TEST_F(DocumentTest, InitRegistersEveryItemWithItsElement) {
  Load("<!DOCTYPE html><div id=d><p id=p>x</p></div>");
  TMarroRenderItem* Root = Doc->GetRootRenderItem();
  ASSERT_NE(Root, nullptr);
  TMarroRenderItem* P = ById("p").GetRenderItem();
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->Parent->Element, &ById("d"));
  TMarroPosition Placement;
  P->GetPlacement(Placement);
  EXPECT_EQ(Placement.X, 0);
  EXPECT_TRUE(P->IsVisible());
  EXPECT_TRUE(P->Children[0]->IsVisible());  // a text run shows with its parent
}

// Flex, grid and table boxes measure what they hold before laying it out;
// nested 60 deep, the innermost box must still land where the first levels
// put it, one step further per level (and be laid out within a test's time
// at all).
TEST_F(LayoutTest, DeeplyNestedBoxesAreMeasuredOncePerQuestion) {
  struct TKind {
    const char* Name;
    const char* Open;
    const char* Close;
  } Kinds[] = {
      {"flex", "<div style='display:flex; padding-left:1px'>", "</div>"},
      {"grid", "<div style='display:grid; padding-left:1px'>", "</div>"},
      {"table", "<table><tr><td>", "</td></tr></table>"},
      {"column flex", "<div style='display:flex; flex-direction:column; padding-left:1px'>",
       "</div>"},
  };
  const auto Innermost = [&](const TKind& Kind, int Depth) {
    std::string Page;
    for (int I = 0; I < Depth; ++I) Page += Kind.Open;
    Page += "<span id=t style='display:inline-block'>a few words</span>";
    for (int I = 0; I < Depth; ++I) Page += Kind.Close;
    Lay(Page, 1000);
    return Box("t");
  };
  for (const TKind& Kind : Kinds) {
    SCOPED_TRACE(Kind.Name);
    const TMarroPosition One = Innermost(Kind, 1);
    const TMarroPosition Two = Innermost(Kind, 2);
    const TMarroPosition Deep = Innermost(Kind, 60);
    EXPECT_EQ(Deep.X, One.X + 59 * (Two.X - One.X));
    EXPECT_EQ(Deep.Y, One.Y + 59 * (Two.Y - One.Y));
    EXPECT_EQ(Deep.Width, One.Width + 59 * (Two.Width - One.Width));
    EXPECT_EQ(Deep.Height, One.Height);
  }
}

// Nested boxes whose measurements depend on the width they are offered (a
// percentage cell beside each table, max-content and fit-content items in
// each column) ask the deepest ones hundreds of different questions; each
// is answered from memory by one lookup, where the box's earlier answers
// used to be walked one by one (seconds for 100 levels). Each level still
// starts at its parent's content edge.
TEST_F(LayoutTest, DeeplyNestedIntrinsicSizesAreLookedUpAtOnce) {
  constexpr int kDepth = 100;
  std::string Tables, Columns;
  for (int I = 0; I < kDepth; ++I) {
    const std::string N = std::to_string(I);
    Tables += "<table id=t" + N + "><tr><td style='width:50%'>x</td><td id=c" + N + ">";
    Columns += "<div id=t" + N +
               " style='display:inline-flex; flex-direction:column; width:max-content'>"
               "<div style='width:fit-content'>a</div><div id=c" +
               N + " style='width:fit-content'>";
  }
  for (int I = 0; I < kDepth; ++I) {
    Tables += "</td></tr></table>";
    Columns += "</div></div>";
  }
  for (const std::string* Page : {&Tables, &Columns}) {
    Lay(*Page, 800);
    for (int I = 0; I + 1 < kDepth; ++I) {
      SCOPED_TRACE(I);
      const TMarroPosition Cell = Box("c" + std::to_string(I));
      const TMarroRenderItem& CellItem = Item("c" + std::to_string(I));
      const float ContentX = Cell.X + CellItem.Borders.Left + CellItem.Padding.Left;
      EXPECT_EQ(Box("t" + std::to_string(I + 1)).X, ContentX);
      EXPECT_GE(Cell.Width, Box("t" + std::to_string(I + 1)).Width);
    }
  }
}

// A box that measures Target at 40, 400 and again 40 px, keeping its last
// baseline after each measurement.
class TMeasureThrice : public TMarroRenderItem {
 public:
  explicit TMeasureThrice(TMarroRenderItem& ATarget) : TMarroRenderItem(nullptr), Target(ATarget) {}
  float DoLayout(float, float, const TMarroContainingBlock& Block, TMarroFormattingContext* Context,
                 bool) override {
    for (float Width : {40.0f, 400.0f, 40.0f}) {
      Results.push_back(Target.Measure(0, 0, Block.NewWidth(Width, msmMeasuring), Context, false));
      LastBaselines.push_back(Target.GetLastBaseline());
    }
    return 0;
  }
  TMarroRenderItem& Target;
  std::vector<float> Results;
  std::vector<float> LastBaselines;
};

// The third measurement is answered from memory while the box still holds
// the lines of the second: its result and baselines are those of the first.
TEST_F(LayoutTest, ARepeatedMeasurementGivesWhatTheFirstGave) {
  Lay("<div id=c style='display:inline-block'>aa bb cc</div>");
  TMeasureThrice Root(Item("c"));
  TMarroContainingBlock Block;
  Block.Init();
  Root.Layout(0, 0, Block, nullptr, false);
  ASSERT_EQ(Root.Results.size(), 3u);
  EXPECT_EQ(Root.Results[2], Root.Results[0]);
  EXPECT_NE(Root.LastBaselines[1], Root.LastBaselines[0]);  // one line against three
  EXPECT_EQ(Root.LastBaselines[2], Root.LastBaselines[0]);
  EXPECT_TRUE(Item("c").Remembered);
}

// A box with a formatting context of its own (its element's) that counts
// the layouts it really does.
class TCountingBox : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  float DoLayout(float, float, const TMarroContainingBlock& Block, TMarroFormattingContext*,
                 bool) override {
    ++Layouts;
    return Block.Width.Value / 2;
  }
  int32_t Layouts = 0;
};

// An empty block that counts the layouts it really does, measuring or not.
class TCountingBlock : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;
  float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context, bool SecondPass) override {
    ++((Block.SizeMode & msmMeasuring) ? Measurements : Layouts);
    return TMarroRenderBlock::DoLayout(X, Y, Block, Context, SecondPass);
  }
  int32_t Measurements = 0;
  int32_t Layouts = 0;
};

// Lays Page out twice: as it is, then with the box of id "in" replaced by a
// block that counts its layouts; checks that it lands where it did and
// gives its (measurements, layouts).
class CountingLayoutTest : public LayoutTest {
 protected:
  std::pair<int32_t, int32_t> LayoutsOfIn(const std::string& Page) {
    Lay(Page, 800);
    const TMarroPosition Before = Box("in");
    TMarroRenderItem& Original = Item("in");
    auto& Siblings = Original.Parent->Children;
    const auto Slot = std::find_if(Siblings.begin(), Siblings.end(),
                                   [&](const auto& Child) { return Child.get() == &Original; });
    EXPECT_NE(Slot, Siblings.end());
    if (Slot == Siblings.end()) return {0, 0};
    auto Counting = std::make_unique<TCountingBlock>(&ById("in"));
    Counting->Parent = Original.Parent;
    const TCountingBlock& Counter = *Counting;
    std::unique_ptr<TMarroRenderItem> Kept = std::exchange(*Slot, std::move(Counting));
    Doc->Render(800);
    TMarroPosition After;
    Counter.GetPlacement(After);
    EXPECT_EQ(After.X, Before.X);
    EXPECT_EQ(After.Y, Before.Y);
    const auto Counts = std::pair(Counter.Measurements, Counter.Layouts);
    *Slot = std::move(Kept);
    return Counts;
  }
};

// Nested column flex boxes measure each item at the height of its line, so
// every level hands the levels below it a height of its own, though none of
// them is definite; and a fit-content item lays its content out at the full
// width to learn how wide it is before it lays it out at that width. The
// innermost box reads none of those heights (a plain percentage height,
// max-height or min-height of a box in a block is set aside against them),
// and is measured, not laid out, to learn a width: it is measured and laid
// out as often at 40 levels as at 20, where both used to grow by a few for
// every level above it. It still lands where it did.
TEST_F(CountingLayoutTest, NestedFlexColumnsLayTheInnermostBoxOutAFixedNumberOfTimes) {
  for (const char* Style :
       {"width:10px; height:10px", "width:10px; height:50%; max-height:90%; min-height:5%"}) {
    SCOPED_TRACE(Style);
    const auto Page = [&](int Depth) {
      const std::string Open =
          "<div style='display:inline-flex; flex-direction:column; width:max-content'>"
          "<div style='width:fit-content'>a</div><div style='width:fit-content'>";
      std::string Result;
      for (int I = 0; I < Depth; ++I) Result += Open;
      Result += "<span id=in style='display:inline-block; " + std::string(Style) + "'></span>";
      for (int I = 0; I < Depth; ++I) Result += "</div></div>";
      return Result;
    };
    const auto Shallow = LayoutsOfIn(Page(20));
    EXPECT_GT(Shallow.first, 0);
    EXPECT_GT(Shallow.second, 0);
    EXPECT_EQ(LayoutsOfIn(Page(40)), Shallow);
  }
}

// Flex boxes and tables nested in each other with percentages at every
// level (a padding, a margin, a flex basis, a cell's width and padding) ask
// the boxes inside them at widths that all differ, a few times as many per
// level as they were asked themselves: 40 levels never ended. They end now,
// the innermost box laid out as often at 80 levels as at 40, and every level
// still lies inside the cell that holds it.
TEST_F(CountingLayoutTest, DeepNestsWithPercentagesAtEveryLevelEnd) {
  const auto Page = [](int Depth) {
    std::string Result;
    for (int I = 0; I < Depth; ++I) {
      Result += "<div id=f" + std::to_string(I) +
                " style='display:flex; padding-left:3%'><div style='flex-basis:40%'>w w</div>"
                "<table style='margin:1%'><tr><td style='width:30%; padding:2%'>x</td><td id=c" +
                std::to_string(I) + ">";
    }
    Result += "<span id=in style='display:inline-block; width:10px; height:10px'></span>";
    for (int I = 0; I < Depth; ++I) Result += "</td></tr></table>z</div>";
    return Result;
  };
  std::vector<std::pair<int32_t, int32_t>> Counts;
  for (const int Depth : {40, 80}) {
    SCOPED_TRACE(Depth);
    Counts.push_back(LayoutsOfIn(Page(Depth)));
    EXPECT_GT(Counts.back().second, 0);
    EXPECT_LT(Counts.back().first + Counts.back().second, 50000);
    for (int I = 0; I + 1 < Depth; ++I) {
      SCOPED_TRACE(I);
      const TMarroPosition Cell = Box("c" + std::to_string(I));
      const TMarroPosition Inner = Box("f" + std::to_string(I + 1));
      EXPECT_GE(Inner.X, Cell.X);
      EXPECT_LE(Inner.X + Inner.Width, Cell.X + Cell.Width + 0.01f);
    }
  }
  EXPECT_EQ(Counts[1], Counts[0]);
}

// Boxes that take the width of their content (floats, inline-blocks and
// positioned boxes of auto width, tables in blocks) are measured at the full
// width to learn it and laid out once at it, and a flex item of a set width
// measures its content to learn its automatic minimum: the innermost box is
// asked about once more for every level above it (each level asks at a width
// of its own), where it used to be laid out twice as often for every level
// (24 nested floats took over 40 s). A box that fills the room beside a
// float and is too wide to go there goes below it before it is laid out,
// and is laid out once, there: laid out beside the float and again below
// it, each level would lay the next out twice. It lands where it did at 10
// levels before.
TEST_F(CountingLayoutTest, NestedBoxesOfTheirContentsWidthLayTheInnermostBoxOutOnceMorePerLevel) {
  struct TNest {
    const char* Name;
    const char* Open;
    const char* Close;
    float X, Y;  // of the innermost box at 10 levels
  };
  const TNest Nests[] = {
      {"floats", "<div style='float:left; padding:2px'>a ", "</div>", 52, 22.8f},
      {"inline-blocks", "<div style='display:inline-block; padding:2px'>a ", "</div>", 340, 22.8f},
      {"inline flex boxes of items of a set width",
       "<div style='display:inline-flex; padding:2px'><div style='width:300px'>", "</div></div>",
       20, 20},
      {"inline flex columns of a set height",
       "<div style='display:inline-flex; flex-direction:column; height:50px; padding:2px'>",
       "</div>", 20, 20},
      {"positioned boxes", "<div style='position:absolute; padding:2px'>a ", "</div>", 20, 196},
      {"positioned boxes each holding a float and a box too wide to go beside it",
       "<div style='position:absolute; padding:2px'><div style='float:left; width:10px; "
       "height:10px'></div><div style='overflow:hidden; min-width:90%'>a ",
       "</div></div>", 20, 296},
      {"tables in blocks", "<div><table style='padding:2px'><tr><td>a ", "</td></tr></table></div>",
       82, 196.8f},
  };
  for (const TNest& Nest : Nests) {
    SCOPED_TRACE(Nest.Name);
    const auto Page = [&](int Depth) {
      std::string Result;
      for (int I = 0; I < Depth; ++I) Result += Nest.Open;
      Result += "<span id=in style='display:inline-block; width:10px; height:10px'></span>";
      for (int I = 0; I < Depth; ++I) Result += Nest.Close;
      return Result;
    };
    Lay(Page(10), 800);
    EXPECT_FLOAT_EQ(Box("in").X, Nest.X);
    EXPECT_FLOAT_EQ(Box("in").Y, Nest.Y);
    const auto Shallow = LayoutsOfIn(Page(8));
    const auto Middle = LayoutsOfIn(Page(12));
    const auto Deep = LayoutsOfIn(Page(16));
    EXPECT_GT(Shallow.second, 0);
    EXPECT_EQ(Deep.first - Middle.first, Middle.first - Shallow.first);
    EXPECT_EQ(Deep.second - Middle.second, Middle.second - Shallow.second);
    EXPECT_LE(Deep.second - Middle.second, 4);
  }
}

// A block of width max-content, fit-content or min-content lays its content
// out at the full width to learn how wide it is, as a measurement, then at
// the width it takes. Such blocks nested in each other, alone or beside a
// float, laid everything under them out twice more per level (20 levels
// took 9 s); so did such blocks each beside a float of its own, as a box
// that placed floats in the context it shares was never remembered (40
// levels took over a minute). Then such a box was remembered by its place
// among the floats it shares, which a percentage padding moves at every
// level, so nothing matched (40 levels each beside a float took 10 s and
// 500 MB). Its width is now its content's, measured away from the floats
// outside it and whatever its room: the innermost block is laid out as
// often at 16 levels as at 8. It still lands where it did.
TEST_F(CountingLayoutTest,
       NestedBlocksOfTheirContentsWidthLayTheInnermostBlockOutAFixedNumberOfTimes) {
  // Alone, beside a float of their formatting context, and each beside a
  // float of its own, or one on each side, which every level adds to the
  // context it shares.
  const std::string Float = "<div style='float:left; width:10px; height:10px'></div>";
  const std::string RightFloat = "<div style='float:right; width:10px; height:10px'></div>";
  struct TPlace {
    std::string Before;  // the first level
    std::string Beside;  // the content of every level
  };
  const TPlace Places[] = {{"", ""}, {Float, ""}, {"", Float}, {"", Float + RightFloat}};
  for (const char* Width : {"max-content", "fit-content", "min-content"}) {
    for (const char* Padding : {"2px", "1%"}) {
      for (const TPlace& Place : Places) {
        SCOPED_TRACE(std::string(Width) + ", padding " + Padding + ": " + Place.Before +
                     Place.Beside);
        const auto Page = [&](int Depth) {
          std::string Result = Place.Before;
          for (int I = 0; I < Depth; ++I)
            Result += "<div style='width:" + std::string(Width) + "; padding:" + Padding + "'>" +
                      Place.Beside + "a ";
          Result += "<div id=in style='height:10px'></div>";
          for (int I = 0; I < Depth; ++I) Result += "</div>";
          return Result;
        };
        const auto Shallow = LayoutsOfIn(Page(8));
        EXPECT_GT(Shallow.second, 0);
        EXPECT_EQ(LayoutsOfIn(Page(16)), Shallow);
      }
    }
  }
}

// Levels of floats and inline-blocks of auto width each with a percentage
// min-width or max-width, and what closes one level.
struct TPercentLimitsNest {
  const char* Name;
  const char* Open;
  const char* Close;
};
const TPercentLimitsNest PercentLimitsNests[] = {
    {"floats", "<div style='float:left; max-width:90%; padding:2px'>a b c d e f g ", "</div>"},
    {"inline-blocks",
     "<div style='display:inline-block; max-width:90%; padding:2px'>a b c d e f g ", "</div>"},
    {"right floats of a calc() max-width and a percentage padding",
     "<div style='float:right; max-width:calc(80% + 4px); padding:1%'>a b c ", "</div>"},
    {"border-box inline-blocks of a percentage min-width and max-width",
     "<div style='display:inline-block; min-width:30%; max-width:95%; box-sizing:border-box; "
     "border:1px solid'>a b c d ",
     "</div>"},
    {"floats and inline-blocks in turn",
     "<div style='float:left; max-width:90%'>a b <span style='display:inline-block; "
     "max-width:80%'>c d e ",
     "</span></div>"},
};

std::string PercentLimitsPage(const TPercentLimitsNest& Nest, int Depth, const std::string& Inner) {
  std::string Result;
  for (int I = 0; I < Depth; ++I) Result += Nest.Open;
  Result += Inner;
  for (int I = 0; I < Depth; ++I) Result += Nest.Close;
  return Result;
}

// Floats and inline-blocks of auto width nested in each other with a
// percentage limit at every level were measured in every room the levels
// above them made, and the percentages made each of those rooms one of its
// own: the innermost box was laid out about twice as often for every level
// (at 20 levels about 1.4 million times as a float, 4 million as an
// inline-block; 24 levels took 10 s). Each is now as wide as its content's
// min-content and max-content widths allow in its room, and those are
// measured once per box whatever the room: the innermost box is measured
// and laid out a few times, as often at 32 levels as at 16 (where the
// levels have long had less room than their content would like).
TEST_F(CountingLayoutTest, NestedBoxesOfPercentageLimitsAskTheInnermostBoxAFixedNumberOfTimes) {
  const std::string Inner =
      "<span id=in style='display:inline-block; width:10px; height:10px'>"
      "</span>";
  for (const TPercentLimitsNest& Nest : PercentLimitsNests) {
    SCOPED_TRACE(Nest.Name);
    const auto Shallow = LayoutsOfIn(PercentLimitsPage(Nest, 16, Inner));
    EXPECT_GT(Shallow.second, 0);
    EXPECT_LE(Shallow.first + Shallow.second, 12);
    EXPECT_EQ(LayoutsOfIn(PercentLimitsPage(Nest, 32, Inner)), Shallow);
  }
}

// Every box of the render tree, one line each: its depth, position, size and
// edges.
void DumpBoxes(const TMarroRenderItem& Item, int Depth, std::string& Out) {
  char Line[256];
  std::snprintf(Line, sizeof Line, "%d %g,%g %gx%g m%g,%g,%g,%g p%g,%g,%g,%g\n", Depth, Item.Pos.X,
                Item.Pos.Y, Item.Pos.Width, Item.Pos.Height, Item.Margins.Left, Item.Margins.Top,
                Item.Margins.Right, Item.Margins.Bottom, Item.Padding.Left, Item.Padding.Top,
                Item.Padding.Right, Item.Padding.Bottom);
  Out += Line;
  for (const auto& Child : Item.Children) DumpBoxes(*Child, Depth + 1, Out);
}

// What a layout remembers (measurements, asked again, answered from memory)
// lays the page out as the plain path, which lays every box out at every
// question, does: nests of every form above, in a wide view and a narrow
// one, give the same boxes either way.
TEST_F(LayoutTest, RememberedMeasurementsLayNestsOfPercentageLimitsOutAsThePlainPath) {
  for (const TPercentLimitsNest& Nest : PercentLimitsNests) {
    for (const float Width : {800.0f, 300.0f}) {
      SCOPED_TRACE(std::string(Nest.Name) + " at " + std::to_string(Width));
      const std::string Page = PercentLimitsPage(Nest, 4, "y");
      std::string Remembered, Plain;
      Lay(Page, Width);
      DumpBoxes(*Doc->GetRootRenderItem(), 0, Remembered);
      TMarroRenderItem::RememberMeasuresForTesting(false);
      Lay(Page, Width);
      TMarroRenderItem::RememberMeasuresForTesting(true);
      DumpBoxes(*Doc->GetRootRenderItem(), 0, Plain);
      EXPECT_EQ(Remembered, Plain);
      EXPECT_GT(std::count(Plain.begin(), Plain.end(), '\n'), 4);
    }
  }
}

// Grids of a percentage height in a column flex box of a set height, whose
// rows grow by what they hold: measured for their content's size, each
// level was asked again at the rows it had grown, and gave a taller answer
// at each, so the heights asked of the levels under it doubled per level (20
// levels took 20 s and 500 MB). Measured for its content's size, such a grid
// now has rows of their content's height, as with a height of auto, and is
// laid out at its rows once it knows them; and as its answer then takes
// nothing from the height it is measured at, nor do those of the levels
// under it, each level is asked the same few questions whatever the levels
// above it were measured at: the innermost box is laid out as often at 16
// levels as at 8 and measured no more often, where it was measured a few
// more times for every level above it, even where the levels above it left
// it no room. It still lands where it did.
TEST_F(CountingLayoutTest, NestedGridsOfGrowingRowsAskTheInnermostBoxAFixedNumberOfTimes) {
  for (const char* Open :
       {"<div style='display:grid; grid-template-rows:auto 1fr; height:100%'><div>h</div>",
        "<div style='display:grid; grid-template-rows:1fr; height:100%; padding:2px'>",
        // Deeper at 16 levels than the padding leaves room for.
        "<div style='display:grid; grid-template-rows:1fr; height:100%; padding:0 40px'>"}) {
    SCOPED_TRACE(Open);
    const auto Page = [&](int Depth) {
      std::string Result = "<div style='display:flex; flex-direction:column; height:600px'>";
      for (int I = 0; I < Depth; ++I) Result += Open;
      Result += "<div id=in style='height:10px'></div>";
      for (int I = 0; I < Depth; ++I) Result += "</div>";
      return Result + "</div>";
    };
    const auto Shallow = LayoutsOfIn(Page(8));
    const auto Deep = LayoutsOfIn(Page(16));
    EXPECT_GT(Shallow.second, 0);
    EXPECT_EQ(Deep.second, Shallow.second);
    EXPECT_LE(Deep.first, Shallow.first);
  }
}

// Grids nested in each other's intrinsic columns measured each item in the
// room the grid was given, and each level was given a room of its own, so a
// level was asked at widths of every level above it (160 levels took over
// a second). An item's narrowest and widest layouts are its own whatever
// the room, so each level is now asked the same few questions: the
// innermost box is measured and laid out as often at 16 levels as at 8. It
// lands where the browser puts it: auto columns share each level's free
// width, and a min-content or max-content column keeps its size, so the
// levels end after eight min-content columns of "a" or eight max-content
// columns of "a b".
TEST_F(CountingLayoutTest, NestedGridsOfIntrinsicColumnsAskTheInnermostBoxAFixedNumberOfTimes) {
  struct TCase {
    const char* Columns;
    float InnermostX;
  } Cases[] = {
      {"min-content max-content", 8 * 16},
      {"auto auto", 798.375f},
      {"max-content auto", 8 * 48},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Columns);
    const auto Page = [&](int Depth) {
      std::string Result;
      for (int I = 0; I < Depth; ++I)
        Result += "<div style='display:grid; grid-template-columns:" + std::string(Case.Columns) +
                  "'><div>a b</div><div>";
      Result += "<div id=in style='height:10px'></div>";
      for (int I = 0; I < Depth; ++I) Result += "</div></div>";
      return Result;
    };
    Lay(Page(8), 800);
    EXPECT_FLOAT_EQ(Box("in").X, Case.InnermostX);
    const auto Shallow = LayoutsOfIn(Page(8));
    EXPECT_GT(Shallow.second, 0);
    EXPECT_EQ(LayoutsOfIn(Page(16)), Shallow);
  }
}

// A box that measures Target for its content's size at a width of 200 px
// and at each of Heights, definite, keeping the height of each answer.
class TMeasureAtHeights : public TMarroRenderItem {
 public:
  TMeasureAtHeights(TMarroRenderItem& ATarget, std::vector<float> AHeights)
      : TMarroRenderItem(nullptr), Target(ATarget), Heights(std::move(AHeights)) {}
  float DoLayout(float, float, const TMarroContainingBlock& Block, TMarroFormattingContext* Context,
                 bool) override {
    for (const float Height : Heights) {
      TMarroContainingBlock Asked = Block.NewWidth(200, msmMeasuring);
      Asked.Height = MarroTypedSize(Height, mskPercent);
      Target.Measure(0, 0, Asked, Context, false);
      Answers.push_back(Target.Pos.Height);
    }
    return 0;
  }
  TMarroRenderItem& Target;
  std::vector<float> Heights;
  std::vector<float> Answers;
};

// A grid of a percentage height measured for its content's size gives the
// same answer at any height unless something in it reads that height: such
// a grid is asked once whatever height it is measured at, but a percentage
// row gap, or a box of a percentage height or min-height in it at any
// depth, still makes the answers differ.
TEST_F(LayoutTest, AGridMeasuredAtAnotherHeightIsAskedAgainWhereItsContentReadsIt) {
  struct TCase {
    const char* Grid;
    bool Differ;
  };
  const TCase Cases[] = {
      {"<div id=g style='display:grid; height:100%'><div>a</div>"
       "<div style='display:grid; height:100%'>b</div></div>",
       false},
      {"<div id=g style='display:grid; height:100%; row-gap:10%'><div>a</div><div>b</div></div>",
       true},
      {"<div id=g style='display:grid; height:100%'><div style='display:grid; height:100%'>"
       "<div style='min-height:50%'>a</div></div></div>",
       true},
      {"<div id=g style='display:grid; height:100%'><div style='display:grid; height:100%'>"
       "<div style='height:50%'><div>a</div></div></div></div>",
       true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Grid);
    Lay(Case.Grid);
    TMeasureAtHeights Root(Item("g"), {100, 300});
    TMarroContainingBlock Block;
    Block.Init();
    Root.Layout(0, 0, Block, nullptr, false);
    ASSERT_EQ(Root.Answers.size(), 2u);
    EXPECT_EQ(Root.Answers[0] != Root.Answers[1], Case.Differ)
        << Root.Answers[0] << " " << Root.Answers[1];
  }
}

// Boxes of their content's width, and grids of a percentage height whose
// rows grow by what they hold, nested four deep: each level's border box
// ("x,y wxh"), as they were laid out when every level laid the one in it
// out twice or more. Blocks of their content's width take it from their
// content alone, as the browser does: a min-content block is as wide as its
// longest word, a block beside the float of a level above it is as wide as
// its own content and wraps beside that float, and blocks beside right
// floats take the float's width with their content's, as the browser's do.
TEST_F(LayoutTest, NestsOfBoxesLaidOutTwicePerLevelKeepTheirBoxes) {
  struct TNest {
    const char* Name;
    const char* Open;  // {} is the level
    const char* Close;
    bool InColumn;  // in a column flex box 600 px high
    const char* Boxes;
  };
  const TNest Nests[] = {
      {"blocks of width max-content", "<div id=b{} style='width:max-content; padding:2px'>a ",
       "</div>", false, "0,0 64x80 / 2,18 60x60 / 4,36 56x40 / 6,54 52x20"},
      {"blocks of width fit-content", "<div id=b{} style='width:fit-content; padding:2px'>a ",
       "</div>", false, "0,0 64x80 / 2,18 60x60 / 4,36 56x40 / 6,54 52x20"},
      {"blocks of width min-content", "<div id=b{} style='width:min-content; padding:2px'>a ",
       "</div>", false, "0,0 32x96 / 2,18 28x76 / 4,36 24x56 / 6,54 20x36"},
      {"blocks of width max-content each beside a float",
       "<div id=b{} style='width:max-content; padding:2px'>"
       "<div style='float:left; width:10px; height:30px'></div>a ",
       "</div>", false, "0,0 74x96 / 2,18 70x76 / 4,36 66x56 / 6,54 62x36"},
      {"blocks of width fit-content each beside a right float",
       "<div id=b{} style='width:fit-content; padding:2px'>a b "
       "<div style='float:right; width:10px; height:30px'></div>",
       "</div>", false, "0,0 106x96 / 2,18 102x76 / 4,36 98x56 / 6,54 94x36"},
      {"grids of rows auto 1fr in a column flex box",
       "<div id=b{} style='display:grid; grid-template-rows:auto 1fr; height:100%; "
       "padding:2px'><div>h</div>",
       "</div>", true, "0,0 800x600 / 2,18 796x600 / 4,36 792x600 / 6,54 788x600"},
      {"grids of one row of 1fr in a column flex box",
       "<div id=b{} style='display:grid; grid-template-rows:1fr; height:100%; padding:2px'>",
       "</div>", true, "0,0 800x600 / 2,2 796x600 / 4,4 792x600 / 6,6 788x600"},
  };
  for (const TNest& Nest : Nests) {
    SCOPED_TRACE(Nest.Name);
    std::string Page =
        Nest.InColumn ? "<div style='display:flex; flex-direction:column; height:600px'>" : "";
    for (int I = 0; I < 4; ++I) {
      std::string Open = Nest.Open;
      Open.replace(Open.find("{}"), 2, std::to_string(I));
      Page += Open;
    }
    Page += "y";
    for (int I = 0; I < 4; ++I) Page += Nest.Close;
    Lay(Page + (Nest.InColumn ? "</div>" : ""), 800);
    std::string Boxes;
    for (int I = 0; I < 4; ++I) {
      const TMarroPosition B = Box("b" + std::to_string(I));
      char Text[64];
      std::snprintf(Text, sizeof Text, "%s%g,%g %gx%g", I ? " / " : "", B.X, B.Y, B.Width,
                    B.Height);
      Boxes += Text;
    }
    EXPECT_EQ(Boxes, Nest.Boxes);
  }
}

// A box that measures every box of Boxes at each of Widths, twice over.
class TMeasureEach : public TMarroRenderItem {
 public:
  TMeasureEach(std::vector<std::unique_ptr<TCountingBox>>& ABoxes, std::vector<float> AWidths)
      : TMarroRenderItem(nullptr), Boxes(ABoxes), Widths(std::move(AWidths)) {}
  float DoLayout(float, float, const TMarroContainingBlock& Block, TMarroFormattingContext* Context,
                 bool) override {
    Results.clear();
    for (int32_t Round = 0; Round < 2; ++Round)
      for (const auto& Box : Boxes)
        for (float Width : Widths)
          Results.push_back(
              Box->Measure(0, 0, Block.NewWidth(Width, msmMeasuring), Context, false));
    return 0;
  }
  std::vector<std::unique_ptr<TCountingBox>>& Boxes;
  std::vector<float> Widths;
  std::vector<float> Results;
};

// A box that measures Box under each of Blocks.
class TMeasureUnder : public TMarroRenderItem {
 public:
  TMeasureUnder(TCountingBox& ABox, std::vector<TMarroContainingBlock> ABlocks)
      : TMarroRenderItem(nullptr), Box(ABox), Blocks(std::move(ABlocks)) {}
  float DoLayout(float, float, const TMarroContainingBlock&, TMarroFormattingContext* Context,
                 bool) override {
    for (const TMarroContainingBlock& Block : Blocks) Box.Measure(0, 0, Block, Context, false);
    return 0;
  }
  TCountingBox& Box;
  std::vector<TMarroContainingBlock> Blocks;
};

// A table hands its cells its own containing block at the width it gives
// each; a cell takes only the width's value from it (and the height's as an
// indefinite height), so a table laid out at a height of its own (a flex
// item stretched to its line), or at a width of a kind of its own, asks its
// cells nothing new. In flex containers and tables nested in each other
// each level used to ask the next again for each such variant. Any other
// box is still asked again.
TEST_F(LayoutTest, CellsAreAskedOnceWhateverTheTablesHeightAndWidthKind) {
  Lay("<table><tr><td id=cell>x</td></tr></table><div id=block style='display:inline-block'>x"
      "</div>");
  TMarroContainingBlock Open;
  Open.Init();
  Open = Open.NewWidth(40, msmMeasuring);
  TMarroContainingBlock Stretched = Open;
  Stretched.Height = MarroTypedSize(28, mskFixed);
  TMarroContainingBlock FixedWidth = Open;
  FixedWidth.Width.Kind = FixedWidth.RenderWidth.Kind = mskFixed;
  FixedWidth.RenderWidth.Value = 30;
  const std::vector<TMarroContainingBlock> Blocks{Open, Stretched, FixedWidth};
  TMarroContainingBlock Block;
  Block.Init();

  TCountingBox Cell(&ById("cell"));
  TMeasureUnder(Cell, Blocks).Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Cell.Layouts, 1);
  TCountingBox Other(&ById("block"));
  TMeasureUnder(Other, Blocks).Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Other.Layouts, 3);
}

// Each layout of the document starts with nothing remembered, whatever the
// layouts before it measured: large layouts in a row, small ones and a large
// one again each lay every box out once per width and answer the second
// round of requests from memory.
TEST_F(LayoutTest, MeasurementsAreRememberedWithinOneLayoutOnly) {
  Lay("<div id=c style='display:inline-block'>x</div>");
  std::vector<std::unique_ptr<TCountingBox>> Many;
  for (int32_t I = 0; I < 3000; ++I) Many.push_back(std::make_unique<TCountingBox>(&ById("c")));
  std::vector<std::unique_ptr<TCountingBox>> One;
  One.push_back(std::make_unique<TCountingBox>(&ById("c")));
  TMarroContainingBlock Block;
  Block.Init();
  const auto Layouts = [](const std::vector<std::unique_ptr<TCountingBox>>& Boxes) {
    std::vector<int32_t> Counts;
    for (const auto& Box : Boxes) Counts.push_back(Box->Layouts);
    return Counts;
  };

  TMeasureEach Large(Many, {40, 400, 41});
  Large.Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Layouts(Many), std::vector<int32_t>(Many.size(), 3));
  const std::vector<float> FirstResults = Large.Results;
  ASSERT_EQ(FirstResults.size(), 2 * 3 * Many.size());
  EXPECT_EQ(FirstResults[1], 200);
  EXPECT_TRUE(std::equal(FirstResults.begin(), FirstResults.begin() + 3 * Many.size(),
                         FirstResults.begin() + 3 * Many.size()));

  Large.Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Layouts(Many), std::vector<int32_t>(Many.size(), 6));
  EXPECT_EQ(Large.Results, FirstResults);

  TMeasureEach Small(One, {40});
  for (int32_t I = 0; I < 4; ++I) Small.Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Layouts(One), std::vector<int32_t>{4});

  Large.Layout(0, 0, Block, nullptr, false);
  EXPECT_EQ(Layouts(Many), std::vector<int32_t>(Many.size(), 9));
  EXPECT_EQ(Large.Results, FirstResults);
}

// A box finds its answers from the slot whose number it keeps, its first
// few by walking them and the others through a table: boxes asked a few
// questions and boxes asked many, their answers interleaved, each lay out
// once per width and answer the second round from memory with what the
// first gave, also when the number they keep is one a layout on another
// thread gave them.
TEST_F(LayoutTest, ABoxFindsEachOfItsAnswersWhereverItWasAskedBefore) {
  Lay("<div id=c style='display:inline-block'>x</div>");
  TMarroContainingBlock Block;
  Block.Init();
  const auto Answers = [](size_t Boxes, const std::vector<float>& Widths) {
    std::vector<float> Result;
    for (int32_t Round = 0; Round < 2; ++Round)
      for (size_t Box = 0; Box < Boxes; ++Box)
        for (const float Width : Widths) Result.push_back(Width / 2);
    return Result;
  };
  for (const int32_t Questions : {1, 3, 8, 9, 30}) {
    SCOPED_TRACE(Questions);
    std::vector<std::unique_ptr<TCountingBox>> Boxes;
    for (int32_t I = 0; I < 3; ++I) Boxes.push_back(std::make_unique<TCountingBox>(&ById("c")));
    std::vector<float> Widths;
    for (int32_t I = 0; I < Questions; ++I) Widths.push_back(float(10 + 2 * I));
    std::vector<const TCountingBox*> Asked;
    for (const auto& Box : Boxes) Asked.push_back(Box.get());

    TMeasureEach OnAnotherThread(Boxes, Widths);
    std::thread([&] { OnAnotherThread.Layout(0, 0, Block, nullptr, false); }).join();
    EXPECT_EQ(OnAnotherThread.Results, Answers(3, Widths));
    for (const TCountingBox* Box : Asked) EXPECT_EQ(Box->Layouts, Questions);

    // Here a new box comes first and takes the slot number the first of
    // the others kept.
    Boxes.insert(Boxes.begin(), std::make_unique<TCountingBox>(&ById("c")));
    TMeasureEach Here(Boxes, Widths);
    Here.Layout(0, 0, Block, nullptr, false);
    EXPECT_EQ(Here.Results, Answers(4, Widths));
    EXPECT_EQ(Boxes[0]->Layouts, Questions);
    for (const TCountingBox* Box : Asked) EXPECT_EQ(Box->Layouts, 2 * Questions);
  }
}

// Nested flex boxes and tables store hundreds of thousands of
// measurements in one layout, so what one costs in memory is what such a
// page costs: a record of the answer and a slot of the table that finds it,
// about a cache line, where it used to be over 200 bytes. Counted on a
// thread of its own, whose memory of measurements starts empty, as the heap
// bytes the layout leaves in use.
TEST_F(LayoutTest, ARememberedMeasurementTakesAboutACacheLine) {
  Lay("<div id=c style='display:inline-block'>x</div>");
  std::vector<std::unique_ptr<TCountingBox>> Boxes;
  for (int32_t I = 0; I < 4000; ++I) Boxes.push_back(std::make_unique<TCountingBox>(&ById("c")));
  TMeasureEach Root(Boxes, {40, 41, 42, 43, 44, 45, 46, 47});
  const size_t Measurements = Boxes.size() * Root.Widths.size();
  Root.Results.reserve(2 * Measurements);
  const auto HeapInUse = [] {
    const struct mallinfo2 Info = mallinfo2();
    return Info.uordblks + Info.hblkhd;
  };
  size_t Bytes = 0;
  std::thread([&] {
    TMarroContainingBlock Block;
    Block.Init();
    const size_t Before = HeapInUse();
    Root.Layout(0, 0, Block, nullptr, false);
    Bytes = HeapInUse() - Before;
  }).join();
  for (const auto& Box : Boxes) ASSERT_EQ(Box->Layouts, 8);
  EXPECT_LE(Bytes, Measurements * 128);
}

}  // namespace
}  // namespace marro
