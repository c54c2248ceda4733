#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "marro/layout/render_boxes.h"
#include "marro/layout/render_inline_context.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

class TableLayoutTest : public LayoutTest {
 protected:
  TMarroRenderTable& Table(std::string_view Id) {
    auto* Result = dynamic_cast<TMarroRenderTable*>(&Item(Id));
    if (!Result) throw std::runtime_error("no table box for " + std::string(Id));
    return *Result;
  }
};

// Every box's border box in document coordinates, in tree order.
void CollectPlaces(const TMarroRenderItem& Item, std::vector<std::vector<float>>& Places) {
  TMarroPosition P;
  Item.GetPlacement(P);
  Places.push_back({P.X, P.Y, P.Width, P.Height});
  for (const auto& Child : Item.Children) CollectPlaces(*Child, Places);
}

// Laid out again at the width of its last layout, a table lays its cells out
// at the columns it had while it measures them, a few rows at a time (here
// the rows span the first group's end). The boxes come out as a fresh layout
// places them, whether the columns hold or not.
TEST_F(TableLayoutTest, LaidOutAgainATableComesOutAsAFreshLayoutWhetherItsColumnsHoldOrNot) {
  const auto Page = [](int Wide) {
    std::string Rows;
    for (int R = 0; R < 60; ++R) {
      Rows += "<tr>";
      for (int C = 0; C < 6; ++C) {
        if (R == 41 && C == 2) {
          Rows += "<td rowspan=4>spans<br>down<br>four<br>rows<br>and<br>more</td>";
        } else if (R == 7 && C == 0) {
          Rows += "<td colspan=2>a cell two columns wide</td>";
          ++C;
        } else if (R == 50 && C == 4) {
          Rows += "<td><div id=w style='width:" + std::to_string(Wide) + "px'>w</div></td>";
        } else if (!(R >= 42 && R <= 44 && C == 2)) {
          Rows += "<td>" + std::string(size_t((R * 7 + C * 3) % 4 + 1), 'x') + " y</td>";
        }
      }
      Rows += "</tr>";
    }
    // A width of its own: the table is laid out once per layout of the page,
    // not measured first.
    return "<table id=t style='width:480px'><caption>caption</caption>" + Rows + "</table>";
  };
  const auto Places = [&] {
    std::vector<std::vector<float>> Result;
    CollectPlaces(*Doc->GetRootRenderItem(), Result);
    return Result;
  };
  Lay(Page(20));
  const auto First = Places();
  Doc->Render(500);
  EXPECT_EQ(Places(), First);
  // The columns move: the table finds its guess wrong, and does not guess
  // at the next layout.
  ById("w").GetCssWritable().MutableBox().Width.Init(150, cssUnitsPx);
  Doc->Render(500);
  const auto Widened = Places();
  EXPECT_NE(Widened, First);
  Doc->Render(500);
  EXPECT_EQ(Places(), Widened);
  Lay(Page(150));
  EXPECT_EQ(Places(), Widened);
}

TEST_F(TableLayoutTest, ACaptionOnlyTableKeepsOneSpacingBelowItsCaptions) {
  Lay("<table id=t><caption id=c>ab</caption></table>");
  EXPECT_EQ(Table("t").Grid->RowCount, 0);
  EXPECT_EQ(Table("t").Grid->ColCount, 0);
  EXPECT_EQ(Box("c").Y, 0);
  EXPECT_EQ(Box("t").Height, 16 + 2);
  EXPECT_EQ(Table("t").GetBackgroundTopInset(), 16);
  Lay("<table id=t style='border-collapse:collapse'><caption id=c style='caption-side:bottom'>"
      "ab</caption></table>");
  EXPECT_EQ(Box("t").Height, 16);
  EXPECT_EQ(Table("t").GetBackgroundBottomInset(), 16);
}

TEST_F(TableLayoutTest, TheCellListIsMadeOnceAtTheNumberOfCells) {
  // Rows in groups and straight under the table, a row of one cell and a
  // cell spanning two columns.
  Lay("<table id=t><thead><tr><td>a<td>b<td>c</thead><tr><td>d<td colspan=2>e"
      "<tbody><tr><td>f<tr><td>g<td>h<td>i</tbody></table>");
  const TMarroTableGrid& Grid = *Table("t").Grid;
  EXPECT_EQ(Grid.RowCount, 4);
  EXPECT_EQ(Grid.Cells.size(), 9u);
  EXPECT_EQ(Grid.Cells.capacity(), Grid.Cells.size());
}

TEST_F(TableLayoutTest, HeaderRowsComeFirstAndFooterRowsLast) {
  Lay("<table><tfoot><tr><td id=f>f</td></tr></tfoot><tbody><tr><td id=b>b</td></tr></tbody>"
      "<thead><tr><td id=h>h</td></tr></thead></table>");
  EXPECT_LT(Box("h").Y, Box("b").Y);
  EXPECT_LT(Box("b").Y, Box("f").Y);
}

TEST_F(TableLayoutTest, ARowSpanCutAtItsGroupEndAddsItsShortfallToTheLastRow) {
  Lay("<table cellspacing=0><tbody><tr id=r1><td id=a rowspan=3 style='height:100px'>a</td>"
      "<td>b</td></tr><tr id=r2><td>c</td></tr></tbody>"
      "<tbody><tr id=r3><td id=d>d</td></tr></tbody></table>");
  // Cells are 16 px of text and 2 px of padding; the span needs 102 px.
  EXPECT_EQ(Box("r1").Height, 18);
  EXPECT_EQ(Box("r2").Height, 102 - 18);
  EXPECT_EQ(Box("a").Height, 102);
  EXPECT_EQ(Box("d").Y, 102);
  EXPECT_EQ(Box("d").X, 0);  // the span does not reach the next group
}

TEST_F(TableLayoutTest, SeparateBordersAddTheSpacingAroundEveryColumnAndRow) {
  Lay("<table id=t><tr><td id=a style='padding:0;width:20px'></td>"
      "<td id=b style='padding:0;width:30px'></td></tr></table>");
  EXPECT_EQ(Box("t").Width, 50 + 3 * 2);
  EXPECT_EQ(Box("t").Height, 0 + 2 * 2);
  EXPECT_EQ(Box("a").X, 2);
  EXPECT_EQ(Box("b").X, 24);
}

TEST_F(TableLayoutTest, CollapsedBordersShiftTheFirstColumnByTheThinnerBorder) {
  Lay("<table id=t style='border-collapse:collapse;border:2px solid'><tr>"
      "<td id=a style='border:4px solid'>a</td></tr></table>");
  EXPECT_EQ(Box("a").X, Box("t").X + 2 - 2);
  EXPECT_EQ(Box("a").Y, Box("t").Y + 2 - 2);
}

TEST_F(TableLayoutTest, ACellPercentageWinsOverAColumnWidth) {
  Lay("<table id=t width=400 cellspacing=0><col width=100><col>"
      "<tr><td id=a width='50%' style='padding:0'></td><td id=b style='padding:0'></td></tr>"
      "</table>");
  EXPECT_EQ(Box("a").Width, 200);
  EXPECT_EQ(Box("b").Width, 200);
  Lay("<table id=t width=400 cellspacing=0><col width=100><col>"
      "<tr><td id=a style='padding:0'></td><td id=b style='padding:0'>b</td></tr></table>");
  EXPECT_EQ(Box("a").Width, 100);
}

TEST_F(TableLayoutTest, CellHeightsCountPaddingAndBordersOutsideQuirksMode) {
  const std::string Table =
      "<table cellspacing=0><tr id=r><td style='height:40px;padding:2px;border:1px solid'>"
      "</td></tr></table>";
  Lay(Table);
  EXPECT_EQ(Box("r").Height, 46);
  LayQuirks(Table);
  EXPECT_EQ(Box("r").Height, 40);
}

TEST_F(TableLayoutTest, VerticalAlignMovesTheCellContent) {
  struct Case {
    const char* Align;
    float Offset;
  };
  // An absolute box beside the content is out of the flow and moves nothing.
  for (const char* Beside : {"", "<div style='position:absolute;width:5px;height:30px'></div>"}) {
    for (const Case& C : {Case{"middle", 20}, Case{"bottom", 40}, Case{"top", 0}}) {
      Lay(std::string("<table cellspacing=0><tr><td id=c style='height:60px;padding:0;border:0;"
                      "vertical-align:") +
          C.Align + "'><div id=d style='height:20px'></div>" + Beside + "</td></tr></table>");
      EXPECT_EQ(Box("d").Y - Box("c").Y, C.Offset) << C.Align << Beside;
    }
  }
}

TEST_F(TableLayoutTest, FixedLayoutWidensTheTableToItsColumns) {
  Lay("<table id=t style='table-layout:fixed;width:100px' cellspacing=0><tr>"
      "<td id=a style='width:150px;padding:0'></td><td id=b style='width:150px;padding:0'></td>"
      "</tr></table>");
  EXPECT_EQ(Box("t").Width, 300);
  EXPECT_EQ(Box("b").X + Box("b").Width, Box("t").X + Box("t").Width);
}

TEST_F(TableLayoutTest, ATableHeightIncludesItsBordersOnce) {
  Lay("<table id=t border=5 cellspacing=0 style='height:200px'><tr><td id=a>a</td></tr>"
      "<tr><td id=b>b</td></tr></table>");
  EXPECT_EQ(Box("t").Height, 200);
  EXPECT_EQ(Box("a").Height + Box("b").Height, 190);
}

// A table's width and height are its border box's; it used to lose its
// margins from them as well.
TEST_F(TableLayoutTest, ATableSizeLeavesItsMarginsOutside) {
  struct Case {
    const char* Style;
    float Width, Height;  // of the border box; 0: not checked
  };
  for (const Case& C :
       {Case{"width:300px;margin:10px", 300, 0}, Case{"width:50%;margin:0 20px", 400, 0},
        Case{"width:200px;height:60px;margin:15px 5px", 200, 60}}) {
    Lay(std::string("<div style='width:800px'><table id=t style='padding:3px;border:2px solid;") +
        C.Style + "'><tr><td>a</td></tr></table></div>");
    EXPECT_EQ(Box("t").Width, C.Width) << C.Style;
    if (C.Height > 0) {
      EXPECT_EQ(Box("t").Height, C.Height) << C.Style;
    }
  }
}

TEST_F(TableLayoutTest, BoxesInsideCellsArePlacedOnceRelativeToTheTable) {
  // A relatively positioned box and an in-page anchor, two rows and a
  // row group down: their ancestor sums skip the rows and the group.
  Lay("<div style='height:50px'></div><table cellspacing=0>"
      "<tr><td style='padding:0;height:30px'>x</td></tr>"
      "<tr><td id=c style='padding:0'><div id=p style='position:relative;top:5px;height:4px'>"
      "</div><a id=anchor name=here>y</a></td></tr></table>");
  EXPECT_EQ(Box("c").Y, 50 + 30);
  EXPECT_EQ(Box("p").Y, 50 + 30 + 5);
  TMarroElement* Anchor = Doc->FindAnchor("here");
  ASSERT_NE(Anchor, nullptr);
  TMarroRenderItem* Line = Anchor->GetRenderItem();
  ASSERT_NE(Line, nullptr);
  // The anchor's line sits in the cell's anonymous block after the div.
  const TMarroRenderItem* Context = Line->Parent;
  TMarroPosition Origin;
  Context->GetPlacement(Origin);
  EXPECT_EQ(Origin.Y, 50 + 30 + 4);
}

TEST_F(TableLayoutTest, ASingleColumnTableWithAWidthMeasuresOnce) {
  Lay("<table id=t width=200 cellspacing=0><tr><td id=a>ab cd</td></tr></table>");
  EXPECT_EQ(Box("a").Width, 200);
  EXPECT_EQ(Box("a").Height, 18);
  Lay("<div style='width:60px'><table id=t cellspacing=0><tr><td id=a>ab cd</td></tr></table>"
      "</div>");
  EXPECT_EQ(Box("a").Width, 34);  // the narrowest layout: one word a line
  EXPECT_EQ(Box("a").Height, 34);
}

// The lines of a cell and the boxes of its words, as numbers to compare.
std::vector<float> CellGeometry(const TMarroRenderItem& Cell) {
  std::vector<float> Out;
  if (const auto* Context = dynamic_cast<const TMarroRenderInlineContext*>(&Cell)) {
    for (const auto& Line : Context->LineBoxes)
      Out.insert(Out.end(), {Line->Top, Line->Left, Line->Width, Line->Height, Line->Baseline});
  }
  for (const auto& Child : Cell.Children) {
    const TMarroPosition& P = Child->Pos;
    Out.insert(Out.end(), {P.X, P.Y, P.Width, P.Height, Child->Skip ? 1.0f : 0.0f});
  }
  return Out;
}

TEST_F(TableLayoutTest, CellsLaidOutAgainMatchAFreshLayout) {
  // A cell is measured narrowest and widest in lines that other cells used
  // before it, while the lines of its last layout wait aside: at every
  // width, whatever the widths before, each cell must end with the lines of
  // its layout for good, as a page laid out only once at that width has.
  const std::string Page =
      "<table cellspacing=0><tr><td id=a>ab cd ef</td>"
      "<td id=b style='text-align:justify'>gh ij kl<br>mn op qr st uv</td>"
      "<td id=c style='white-space:nowrap'>wx yz</td></tr>"
      "<tr><td id=d style='text-align:right'>ab <b>cd ef</b> gh</td><td id=e></td>"
      "<td id=f style='vertical-align:bottom'>ij</td></tr></table>";
  const float Widths[] = {500, 60, 500, 130, 30, 130};
  std::vector<std::vector<float>> Again;
  Lay(Page, Widths[0]);
  for (const float Width : Widths) {
    Doc->Render(Width);
    for (const char* Id : {"a", "b", "c", "d", "e", "f"}) Again.push_back(CellGeometry(Item(Id)));
  }
  size_t K = 0;
  for (const float Width : Widths) {
    Lay(Page, Width);
    for (const char* Id : {"a", "b", "c", "d", "e", "f"})
      EXPECT_EQ(Again[K++], CellGeometry(Item(Id))) << "cell " << Id << " at " << Width;
  }
}

TEST_F(TableLayoutTest, TableTagSoupLaysOutWithoutFault) {
  // Misplaced parts, spans and styles in every order the parser and the
  // anonymous-box fix-up can meet; a fixed seed keeps the run repeatable.
  const char* const Pieces[] = {"<table>",
                                "</table>",
                                "<tr>",
                                "</tr>",
                                "<td rowspan=3>",
                                "<td colspan=4>",
                                "<td>",
                                "</td>",
                                "<th rowspan=0>",
                                "<tbody>",
                                "<thead>",
                                "<tfoot>",
                                "<caption>c</caption>",
                                "<col span=3 width=20>",
                                "<colgroup span=2>",
                                "x y ",
                                "<div style='display:table-row'>",
                                "<span style='display:table-cell'>",
                                "<p style='display:table-caption'>",
                                "</div>",
                                "<b style='display:inline-table'>",
                                "<i style='display:table-column'>",
                                "<style>td{padding:3px}</style>",
                                "<table style='border-collapse:collapse' border=2>",
                                "<table style='table-layout:fixed;width:50px'>",
                                "<td style='height:50%;width:30%'>"};
  std::mt19937 Random(40);
  std::uniform_int_distribution<size_t> Pick(0, std::size(Pieces) - 1);
  for (int Round = 0; Round < 200; ++Round) {
    std::string Body;
    for (int I = 0; I < 30; ++I) Body += Pieces[Pick(Random)];
    Lay(Body, Round % 2 == 0);
    Doc->Restyle();
    Doc->Render(300);
  }
}

// A page of four tables of 90 rows, each row a cell of rowspan 65535 and
// colspan 1000 that starts where the cells spanning down from the rows above
// end. Each table keeps the 11,111 columns a million positions allow over 90
// rows and the 12 cells that start in them, the last cut to fit; every cell
// reaches down to the end of its table's rows.
TEST_F(TableLayoutTest, TallWideCellsKeepTheCellsThatStartInTheColumnsKept) {
  const auto Id = [](int T, int R) { return "c" + std::to_string(T) + "_" + std::to_string(R); };
  std::string Page;
  for (int T = 0; T < 4; ++T) {
    Page += "<table id=t" + std::to_string(T) + ">";
    for (int R = 0; R < 90; ++R) Page += "<tr><td rowspan=65535 colspan=1000 id=" + Id(T, R) + ">x";
    Page += "</table>";
  }
  Lay(Page);
  for (int T = 0; T < 4; ++T) {
    const TMarroTableGrid& Grid = *Table("t" + std::to_string(T)).Grid;
    EXPECT_EQ(Grid.RowCount, 90);
    EXPECT_EQ(Grid.ColCount, 11111);
    ASSERT_EQ(Grid.Cells.size(), 12u);
    EXPECT_EQ(Grid.Cells[0].RowSpan, 90);
    EXPECT_EQ(Grid.Cells[11].Col, 11000);
    EXPECT_EQ(Grid.Cells[11].ColSpan, 111);
    EXPECT_EQ(Grid.Cells[11].RowSpan, 90 - 11);
    const TMarroPosition First = Box(Id(T, 0));
    for (int R = 1; R < 12; ++R) {
      const TMarroPosition Cell = Box(Id(T, R));
      EXPECT_GT(Cell.X, Box(Id(T, R - 1)).X) << Id(T, R);
      EXPECT_EQ(Cell.Y + Cell.Height, First.Y + First.Height) << Id(T, R);
    }
  }
}

TEST_F(TableLayoutTest, SpanAttributesAreClamped) {
  struct Case {
    const char* Value;
    int32_t Span;
  };
  for (const Case& C : {Case{"3", 3}, Case{"0", 1}, Case{"-4", 1}, Case{"x", 1}, Case{"", 1},
                        Case{"5000", 1000}, Case{"99999999999999999999", 1000}}) {
    Load(std::string("<table><tr><td id=c colspan='") + C.Value + "'></td></tr></table>");
    EXPECT_EQ(ReadSpanAttribute(ById("c"), "colspan", 1000), C.Span) << C.Value;
  }
}

}  // namespace
}  // namespace marro
