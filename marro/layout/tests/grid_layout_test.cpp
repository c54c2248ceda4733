// Grid layout: building the items, resolving line numbers and spans,
// auto-placement, and track sizing. Lines in expectations are counted from
// 0 with the end excluded (CSS line 1 is 0).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/layout/render_boxes.h"
#include "marro/layout/tests/layout_fixture.h"

namespace marro {
namespace {

class GridLayoutTest : public LayoutTest {
 protected:
  TMarroRenderGrid& Grid(std::string_view Id) {
    auto* Result = dynamic_cast<TMarroRenderGrid*>(&Item(Id));
    if (!Result) throw std::runtime_error(std::string(Id) + " is no grid box");
    return *Result;
  }
  const TMarroGridItem& GridItem(std::string_view GridId, std::string_view Id) {
    for (const auto& I : Grid(GridId).Items)
      if (I->RenderItem == &Item(Id)) return *I;
    throw std::runtime_error(std::string(Id) + " is no item");
  }
};

TEST_F(GridLayoutTest, TextRunsBecomeOneItemAndWhiteSpaceBetweenItemsNone) {
  Lay("<div id=g style='display:grid'>aa <b>bb</b> cc</div>"
      "<div id=h style='display:grid'> <div id=a></div> \n <div id=b></div> </div>");
  EXPECT_EQ(Item("g").Children.size(), 3u);
  ASSERT_EQ(Item("h").Children.size(), 2u);
  EXPECT_EQ(Item("h").Children[0].get(), &Item("a"));
}

TEST_F(GridLayoutTest, LineNumbersAndSpans) {
  struct Case {
    const char* Template;
    const char* Area;
    int32_t ColStart, ColEnd;
    size_t Columns;
  } Cases[] = {
      {"", "grid-column:2 / 4", 1, 3, 3},
      {"grid-template-columns:repeat(5,10px)", "grid-column:span 3 / 5", 1, 4, 5},
      {"grid-template-columns:repeat(4,10px)", "grid-column:4 / 2", 1, 3, 4},
      {"grid-template-columns:10px 10px 10px", "grid-column:-1", 3, 4, 4},
      {"grid-template-columns:10px 10px", "grid-column:-2 / -1", 1, 2, 2},
      // Line numbers are capped: a start at 999 at most, an end at 1000.
      {"", "grid-column:1200 / 1500", 999, 1000, 1000},
      {"", "grid-column:998 / span 5", 997, 1000, 1000},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<div id=g style='display:grid;width:300px;") + C.Template +
        "'><div id=a style='height:10px;" + C.Area + "'></div></div>");
    const TMarroGridItem& A = GridItem("g", "a");
    EXPECT_EQ(A.ColStart, C.ColStart) << C.Template << " " << C.Area;
    EXPECT_EQ(A.ColEnd, C.ColEnd) << C.Template << " " << C.Area;
    EXPECT_EQ(Grid("g").Columns.size(), C.Columns) << C.Template << " " << C.Area;
  }
}

TEST_F(GridLayoutTest, NegativeRowLineAddsAnImplicitRow) {
  Lay("<div id=g style='display:grid;grid-template-rows:10px 10px 10px'>"
      "<div id=a style='grid-row:-1;height:5px'></div></div>");
  EXPECT_EQ(GridItem("g", "a").RowStart, 3);
  EXPECT_EQ(Grid("g").Rows.size(), 4u);
  EXPECT_EQ(Item("a").Pos.Y, 30);
}

TEST_F(GridLayoutTest, AutoPlacementSkipsTakenCells) {
  Lay("<div id=g style='display:grid;grid-template-columns:repeat(3,10px)'>"
      "<div id=a style='grid-column:3'></div><div id=b style='grid-column:span 2'></div>"
      "<div id=c></div><div id=d style='grid-row:1;grid-column:1 / 3'></div></div>");
  const auto Area = [&](std::string_view Id) {
    const TMarroGridItem& I = GridItem("g", Id);
    return std::vector<int32_t>{I.RowStart, I.ColStart, I.RowEnd, I.ColEnd};
  };
  EXPECT_EQ(Area("d"), (std::vector<int32_t>{0, 0, 1, 2}));
  EXPECT_EQ(Area("a"), (std::vector<int32_t>{0, 2, 1, 3}));
  EXPECT_EQ(Area("b"), (std::vector<int32_t>{1, 0, 2, 2}));
  EXPECT_EQ(Area("c"), (std::vector<int32_t>{1, 2, 2, 3}));
}

TEST_F(GridLayoutTest, HugeSpansStayWithinTheRowLimit) {
  // Each item covers a million cells: the occupancy budget runs out and
  // placement goes on without overlap checks instead of probing for ever.
  std::string Items;
  for (int I = 0; I < 12; ++I)
    Items += "<div style='grid-row:span 1000;grid-column:span 1000'></div>";
  Items += "<div id=a style='grid-row:1200;grid-column:span 1000'></div>";
  Lay("<div id=g style='display:grid;width:300px'>" + Items + "</div>");
  const TMarroGridItem& A = GridItem("g", "a");
  EXPECT_EQ(A.RowStart, 999);
  EXPECT_EQ(A.ColEnd - A.ColStart, 1000);
  for (const auto& Item : Grid("g").Items) {
    EXPECT_EQ(Item->ColEnd - Item->ColStart, 1000);
    EXPECT_LE(Item->RowEnd, 100000);
  }
  EXPECT_LE(Grid("g").Columns.size(), 1000u);
}

TEST_F(GridLayoutTest, TrackSizing) {
  struct Case {
    const char* Grid;
    const char* FirstItem;
    float A, B;  // widths of the first two columns
  } Cases[] = {
      {"grid-template-columns:1fr 2fr", "", 100, 200},
      // A minimum content wider than 1fr keeps its base size; 2fr takes the rest.
      {"grid-template-columns:1fr 2fr", "<div style='width:150px'></div>", 150, 150},
      {"grid-template-columns:auto auto", "xx", 166, 134},
      {"grid-template-columns:auto auto;justify-content:center", "xx", 32, 0},
      {"grid-template-columns:minmax(50px,100px) 1fr", "", 100, 200},
  };
  for (const Case& C : Cases) {
    Lay(std::string("<div id=g style='display:grid;width:300px;") + C.Grid + "'><div id=a>" +
        C.FirstItem + "</div><div id=b></div></div>");
    const auto& Columns = Grid("g").Columns;
    ASSERT_GE(Columns.size(), 2u) << C.Grid;
    EXPECT_NEAR(Columns[0].BaseSize, C.A, 0.01) << C.Grid << " " << C.FirstItem;
    EXPECT_NEAR(Columns[1].BaseSize, C.B, 0.01) << C.Grid << " " << C.FirstItem;
  }
}

// An item is measured for its widest layout in the room of its margin box,
// as flex items and cells are: its padding, borders and margins were taken
// from that room twice, so its words wrapped before they filled the grid.
TEST_F(GridLayoutTest, AnItemIsMeasuredInTheRoomOfItsMarginBox) {
  Lay("<div id=g style='display:grid;width:200px;grid-template-columns:auto;"
      "justify-content:start'><div id=a style='padding:0 20px'>aaaa bbbb</div></div>");
  EXPECT_EQ(Grid("g").Columns[0].BaseSize, 184);  // 9 characters of 16 px and the padding
  EXPECT_EQ(Item("a").Pos.Height, 16);            // on one line
}

TEST_F(GridLayoutTest, RowsGrowToTheTallestItemAndGiveTheGridItsHeight) {
  Lay("<div id=g style='display:grid;grid-template-columns:1fr 1fr;row-gap:5px'>"
      "<div id=a></div><div id=b style='height:45px'></div>"
      "<div id=c></div></div>");
  EXPECT_EQ(Item("a").Pos.Height, 45);  // stretched to its row
  EXPECT_EQ(Item("c").Pos.Y, 50);
  EXPECT_EQ(Item("g").Pos.Height, 50);
}

}  // namespace
}  // namespace marro
