#include "marro/layout/render_table_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "marro/layout/render_item.h"

namespace marro {
namespace {

// Any non-null box will do: the grid only stores it.
TMarroRenderItem* const kBox = reinterpret_cast<TMarroRenderItem*>(alignof(TMarroRenderItem));

TMarroCssLength Auto() {
  return KeywordLength(0);
}

TMarroCssLength Percent(float Value) {
  return MakeLength(Value, cssUnitsPercentage);
}

TMarroCssLength Px(float Value) {
  return MakeLength(Value, cssUnitsPx);
}

void AddCell(TMarroTableGrid& Grid, int32_t ColSpan = 1, int32_t RowSpan = 1,
             TMarroMargins Borders = {}) {
  Grid.AddCell(kBox, ColSpan, RowSpan, Borders, Auto(), Auto());
}

// One row of single cells; each column gets (min, max) and its CSS width.
struct TColumnSpec {
  float Min;
  float Max;
  TMarroCssLength Width;
};

TMarroTableGrid MakeColumns(const std::vector<TColumnSpec>& Specs) {
  TMarroTableGrid Grid;
  Grid.AddRow(nullptr, Auto());
  for (size_t I = 0; I < Specs.size(); ++I) AddCell(Grid);
  Grid.Finish();
  for (size_t I = 0; I < Specs.size(); ++I) {
    TMarroTableColumn& Column = Grid.ColumnRef(int32_t(I));
    Column.MinWidth = Specs[I].Min;
    Column.MaxWidth = Specs[I].Max;
    Column.CssWidth = Specs[I].Width;
  }
  return Grid;
}

TEST(TableGridTest, AnEmptyGridHasNothingToPlace) {
  TMarroTableGrid Grid;
  Grid.Finish();
  EXPECT_EQ(Grid.RowCount, 0);
  EXPECT_EQ(Grid.ColCount, 0);
  float Min = -1, Max = -1;
  EXPECT_EQ(Grid.CalcColumnWidths(300, true, false, Min, Max), 0);
  Grid.CalcColumnPositions({}, false, 2);
  Grid.CalcRowHeights(100);
  Grid.CalcRowPositions({}, true, 2);
  Grid.DistributeMinWidth(10, 0, 0);
  EXPECT_EQ(Grid.GetCell(0, 0), nullptr);
}

TEST(TableGridTest, SpannedPositionsHoldNoCellOfTheirOwn) {
  TMarroTableGrid Grid;
  Grid.AddRow(nullptr, Auto());
  EXPECT_EQ(Grid.AddCell(kBox, 3, 1, {}, Auto(), Auto()), 2);
  Grid.AddRow(nullptr, Auto());
  EXPECT_EQ(Grid.AddCell(kBox, 1, 2, {}, Auto(), Auto()), 0);
  AddCell(Grid);
  Grid.AddRow(nullptr, Auto());
  EXPECT_TRUE(Grid.IsCellOccupied(2, 0));
  EXPECT_EQ(Grid.AddCell(kBox, 1, 1, {}, Auto(), Auto()), 1);  // after the spanned column
  Grid.Finish();
  EXPECT_EQ(Grid.ColCount, 3);
  EXPECT_EQ(Grid.Cells.size(), 4u);
  EXPECT_EQ(Grid.GetCell(0, 0)->ColSpan, 3);
  EXPECT_EQ(Grid.GetCell(1, 0), nullptr);
  EXPECT_EQ(Grid.GetCell(2, 0), nullptr);
  EXPECT_EQ(Grid.GetCell(0, 1)->RowSpan, 2);
  EXPECT_EQ(Grid.GetCell(1, 1)->Item, kBox);
  EXPECT_EQ(Grid.GetCell(0, 2), nullptr);
  EXPECT_EQ(Grid.GetCell(1, 2)->Item, kBox);
  EXPECT_EQ(Grid.GetCell(2, 2), nullptr);  // past the end of a short row
  EXPECT_EQ(Grid.GetCell(3, 0), nullptr);
  EXPECT_EQ(Grid.GetCell(0, 3), nullptr);
  ASSERT_EQ(Grid.RowCells(1).size(), 2u);
  EXPECT_EQ(Grid.RowCells(1)[1].Col, 1);
}

TEST(TableGridTest, RowSpansStopAtTheEndOfTheirGroup) {
  TMarroTableGrid Grid;
  Grid.EndRowGroup();
  Grid.AddRow(nullptr, Auto());
  AddCell(Grid, 1, 3);
  Grid.AddRow(nullptr, Auto());
  AddCell(Grid);
  EXPECT_EQ(Grid.EndRowGroup(), 2);
  Grid.AddRow(nullptr, Auto());
  EXPECT_FALSE(Grid.IsCellOccupied(2, 0));
  EXPECT_EQ(Grid.AddCell(kBox, 1, 1, {}, Auto(), Auto()), 0);
  Grid.EndRowGroup();
  Grid.Finish();
  EXPECT_EQ(Grid.GetCell(0, 0)->RowSpan, 2);
}

TEST(TableGridTest, TheGridIsHeldToAMillionPositions) {
  // 2,000 rows with two of 1,000 columns: 500 columns fit the budget.
  TMarroTableGrid Grid;
  for (int R = 0; R < 2000; ++R) {
    Grid.AddRow(nullptr, Auto());
    if (R == 0) {
      AddCell(Grid, 1);
      AddCell(Grid, 999);  // reaches column 999
    } else if (R == 1) {
      for (int C = 0; C < 1000; ++C) AddCell(Grid);
    } else {
      AddCell(Grid);
    }
  }
  Grid.Finish();
  EXPECT_EQ(Grid.RowCount, 2000);
  EXPECT_EQ(Grid.ColCount, 500);
  EXPECT_EQ(Grid.Columns.size(), 500u);
  EXPECT_EQ(Grid.RowCells(0).size(), 2u);
  EXPECT_EQ(Grid.RowCells(1).size(), 500u);  // the last 500 are cut
  EXPECT_EQ(Grid.RowCells(1999).size(), 1u);
  EXPECT_EQ(Grid.GetCell(1, 0)->ColSpan, 499);  // cut to fit
}

// Each row's tall wide cell pushes the next row's cell past all the columns
// above it. The grid holds one record for each cell it places, none for the
// positions they span (each row used to hold every column of the rows above
// it, 120 bytes a position), and Finish keeps the cells that start inside
// the 10,000 columns 100 rows leave.
TEST(TableGridTest, CellsPushedAlongBySpansCostOneRecordEach) {
  TMarroTableGrid Grid;
  Grid.EndRowGroup();
  for (int R = 0; R < 100; ++R) {
    Grid.AddRow(nullptr, Auto());
    AddCell(Grid, 1000, 65534);
  }
  EXPECT_EQ(Grid.EndRowGroup(), 100);
  EXPECT_LE(Grid.Cells.size(), 100u);
  Grid.Finish();
  EXPECT_EQ(Grid.ColCount, 10000);
  EXPECT_EQ(Grid.Cells.size(), 10u);
  for (int R = 0; R < 100; ++R) {
    EXPECT_EQ(Grid.RowCells(R).size(), R < 10 ? 1u : 0u) << "row " << R;
    if (R < 10) {
      const TMarroTableCell* Cell = Grid.GetCell(R * 1000, R);
      ASSERT_NE(Cell, nullptr) << "row " << R;
      EXPECT_EQ(Cell->ColSpan, 1000);
      EXPECT_EQ(Cell->RowSpan, 100 - R);  // to the end of the group
    }
  }
}

// The same staircase with the row count known before the first row: the
// cells pushed past the columns the finished grid keeps are left out as they
// come, and the finished grid is the one built without knowing.
TEST(TableGridTest, RowsKnownAheadLeaveOutTheCellsFinishWouldCut) {
  TMarroTableGrid Known;
  TMarroTableGrid Unknown;
  Known.ExpectRows(100);
  for (TMarroTableGrid* Grid : {&Known, &Unknown}) {
    Grid->EndRowGroup();
    for (int R = 0; R < 100; ++R) {
      Grid->AddRow(nullptr, Auto());
      AddCell(*Grid, 1000, 65534);
    }
    Grid->EndRowGroup();
  }
  // Rows 0 to 10 start inside the 10,000 columns; later rows are left out.
  EXPECT_EQ(Known.Cells.size(), 11u);
  for (TMarroTableGrid* Grid : {&Known, &Unknown}) Grid->Finish();
  ASSERT_EQ(Known.ColCount, Unknown.ColCount);
  ASSERT_EQ(Known.RowCount, Unknown.RowCount);
  ASSERT_EQ(Known.Cells.size(), Unknown.Cells.size());
  for (size_t I = 0; I < Known.Cells.size(); ++I) {
    const TMarroTableCell& A = Known.Cells[I];
    const TMarroTableCell& B = Unknown.Cells[I];
    EXPECT_TRUE(A.Row == B.Row && A.Col == B.Col && A.ColSpan == B.ColSpan &&
                A.RowSpan == B.RowSpan)
        << "cell " << I;
  }
}

TEST(TableGridTest, ExtraColumnSpanIsCappedPerTable) {
  TMarroTableGrid Grid;
  Grid.AddRow(nullptr, Auto());
  EXPECT_EQ(Grid.AddCell(kBox, 999999, 1, {}, Auto(), Auto()), 999998);
  // Room for one more extra column: a span of 3 gets 2, later spans 1.
  EXPECT_EQ(Grid.AddCell(kBox, 3, 1, {}, Auto(), Auto()), 1000000);
  EXPECT_EQ(Grid.AddCell(kBox, 3, 1, {}, Auto(), Auto()), 1000001);
  EXPECT_EQ(Grid.GetCell(999999, 0)->ColSpan, 2);
  EXPECT_EQ(Grid.GetCell(1000001, 0)->ColSpan, 1);
}

// One row of 1,200 cells of colspan 1000 over another row: the extra span
// runs out after 1,001 cells, and Finish keeps the 500,000 columns two rows
// allow. The grid holds the cells, not the million positions of the first
// row (whose records used to be copied whole as each cell was added).
TEST(TableGridTest, AWideRowIsCutToTheColumnsItsRowsAllow) {
  TMarroTableGrid Grid;
  Grid.ExpectRows(2);
  Grid.AddRow(nullptr, Auto());
  for (int C = 0; C < 1200; ++C) AddCell(Grid, 1000);
  Grid.AddRow(nullptr, Auto());
  EXPECT_EQ(Grid.AddCell(kBox, 1, 1, {}, Auto(), Auto()), 0);
  EXPECT_EQ(Grid.Cells.size(), 1201u);
  Grid.Finish();
  EXPECT_EQ(Grid.ColCount, 500000);
  EXPECT_EQ(Grid.RowCells(0).size(), 500u);
  EXPECT_EQ(Grid.RowCells(1).size(), 1u);
  EXPECT_EQ(Grid.GetCell(499000, 0)->ColSpan, 1000);
}

TEST(TableGridTest, AutomaticLayoutColumnWidths) {
  struct Case {
    const char* Example;
    std::vector<TColumnSpec> Columns;
    float Available;
    bool AutoWidth;
    std::vector<float> Widths;
  };
  const std::vector<Case> Cases = {
      {"auto table with room: every column at its maximum",
       {{50, 100, Auto()}, {50, 300, Auto()}},
       500,
       true,
       {100, 300}},
      {"width 500: the extra 100 in proportion to the maxima",
       {{50, 100, Auto()}, {50, 300, Auto()}},
       500,
       false,
       {125, 375}},
      {"available 250: the surplus in proportion to max - min",
       {{50, 100, Auto()}, {50, 300, Auto()}},
       250,
       true,
       {75, 175}},
      {"too narrow for 60% + 60%: both scaled to fill the room",
       {{0, 0, Percent(60)}, {0, 0, Percent(60)}},
       100,
       true,
       {50, 50}},
      {"30% and 20% of 100 with empty cells: the rest goes to the last",
       {{0, 0, Percent(30)}, {0, 0, Percent(20)}},
       100,
       true,
       {30, 70}},
      {"a px width below the cell minimum is raised to it",
       {{80, 90, Px(40)}, {10, 20, Auto()}},
       500,
       true,
       {80, 20}},
  };
  for (const Case& C : Cases) {
    TMarroTableGrid Grid = MakeColumns(C.Columns);
    float Min = 0, Max = 0;
    const float Sum = Grid.CalcColumnWidths(C.Available, C.AutoWidth, false, Min, Max);
    float Expected = 0;
    for (size_t I = 0; I < C.Widths.size(); ++I) {
      EXPECT_FLOAT_EQ(Grid.Columns[I].Width, C.Widths[I]) << C.Example << ", column " << I;
      Expected += C.Widths[I];
    }
    EXPECT_FLOAT_EQ(Sum, Expected) << C.Example;
  }
}

TEST(TableGridTest, FixedLayoutSharesTheRestAmongAutoColumns) {
  TMarroTableGrid Grid =
      MakeColumns({{90, 90, Px(50)}, {0, 0, Percent(10)}, {70, 70, Auto()}, {0, 0, Auto()}});
  float Min = 0, Max = 0;
  EXPECT_FLOAT_EQ(Grid.CalcColumnWidths(300, false, true, Min, Max), 300);
  EXPECT_FLOAT_EQ(Grid.Columns[0].Width, 50);  // cell minima play no part
  EXPECT_FLOAT_EQ(Grid.Columns[1].Width, 30);
  EXPECT_FLOAT_EQ(Grid.Columns[2].Width, 110);
  EXPECT_FLOAT_EQ(Grid.Columns[3].Width, 110);
  EXPECT_TRUE(Grid.HasPercentColumns);
  EXPECT_FLOAT_EQ(Min, 300);
  EXPECT_FLOAT_EQ(Max, 300);
}

TEST(TableGridTest, SpanningWidthsGoByTheColumnMaxima) {
  TMarroTableGrid Grid = MakeColumns({{10, 10, Auto()}, {10, 30, Auto()}});
  Grid.DistributeMaxWidth(40, 0, 1);
  EXPECT_FLOAT_EQ(Grid.Columns[0].MaxWidth, 20);
  EXPECT_FLOAT_EQ(Grid.Columns[1].MaxWidth, 60);
  Grid.DistributeMinWidth(20, 0, 1);  // still weighted by the maxima
  EXPECT_FLOAT_EQ(Grid.Columns[0].MinWidth, 15);
  EXPECT_FLOAT_EQ(Grid.Columns[1].MinWidth, 25);
  Grid.DistributeMinWidth(20, 1, 2);  // outside the grid
  EXPECT_FLOAT_EQ(Grid.Columns[1].MinWidth, 25);
}

TEST(TableGridTest, SeparateColumnsRoundEachEdgeOfTheRunningPosition) {
  TMarroTableGrid Grid = MakeColumns({{0, 0, Auto()}, {0, 0, Auto()}});
  Grid.Columns[0].Width = Grid.Columns[1].Width = 10.4f;
  Grid.CalcColumnPositions({}, true, 2);
  EXPECT_EQ(Grid.Columns[0].Left, 2);
  EXPECT_EQ(Grid.Columns[0].Right, 12);
  EXPECT_EQ(Grid.Columns[1].Left, 14);
  EXPECT_EQ(Grid.Columns[1].Right, 25);  // 24.8
}

TEST(TableGridTest, CollapsedNeighboursOverlapByTheThinnerBorder) {
  TMarroTableGrid Grid;
  Grid.AddRow(nullptr, Auto());
  AddCell(Grid, 1, 1, {3, 3, 3, 3});
  AddCell(Grid, 1, 1, {1, 1, 1, 1});
  Grid.AddRow(nullptr, Auto());
  AddCell(Grid, 1, 1, {2, 2, 2, 2});
  AddCell(Grid, 1, 1, {1, 1, 1, 1});
  Grid.Finish();
  EXPECT_EQ(Grid.Columns[0].BorderRight, 2);  // running minimum
  Grid.Columns[0].Width = Grid.Columns[1].Width = 20;
  Grid.CalcColumnPositions({5, 5, 5, 5}, false, 0);
  EXPECT_EQ(Grid.Columns[0].Left, -2);
  EXPECT_EQ(Grid.Columns[1].Left, Grid.Columns[0].Right - 1);
  Grid.Rows[0].Height = Grid.Rows[1].Height = 10;
  Grid.CalcRowPositions({0, 0, 0, 0}, false, 0);
  EXPECT_EQ(Grid.Rows[0].Top, 0);  // the table's thinner border wins
  EXPECT_EQ(Grid.Rows[1].Top, Grid.Rows[0].Bottom - 1);
}

TEST(TableGridTest, RowHeightsGrowToTheTarget) {
  struct Case {
    const char* Example;
    std::vector<TMarroCssLength> Heights;
    std::vector<float> Content;
    float Target;
    std::vector<float> Expected;
  };
  const std::vector<Case> Cases = {
      {"auto rows share the extra", {Auto(), Auto()}, {10, 20}, 50, {20, 30}},
      {"a px height raises its row", {Px(40), Auto()}, {10, 20}, 0, {40, 20}},
      {"a percentage row takes its share first", {Percent(50), Auto()}, {10, 10}, 100, {50, 50}},
      {"without auto rows every row grows", {Px(10), Px(10)}, {0, 0}, 40, {20, 20}},
      {"percentages asking too much give back from the last row",
       {Percent(80), Percent(80)},
       {10, 10},
       100,
       {80, 20}},
  };
  for (const Case& C : Cases) {
    TMarroTableGrid Grid;
    for (const TMarroCssLength& Height : C.Heights) {
      Grid.AddRow(nullptr, Height);
      AddCell(Grid);
    }
    Grid.Finish();
    for (size_t I = 0; I < C.Content.size(); ++I) Grid.Rows[I].Height = C.Content[I];
    Grid.CalcRowHeights(C.Target);
    for (size_t I = 0; I < C.Expected.size(); ++I)
      EXPECT_FLOAT_EQ(Grid.Rows[I].Height, C.Expected[I]) << C.Example << ", row " << I;
  }
}

TEST(TableGridTest, HugeLengthsAndPositionsAreClamped) {
  TMarroTableGrid Grid;
  Grid.AddRow(nullptr, Px(1e12f));
  Grid.AddCell(kBox, 1, 1, {}, Px(-1e12f), Auto());
  Grid.Finish();
  EXPECT_EQ(Grid.Rows[0].CssHeight.Value(), 10000000);
  EXPECT_EQ(Grid.GetCell(0, 0)->CssWidth.Value(), -10000000);
  EXPECT_EQ(SnapCoordinate(2e7f), 10000000);
  EXPECT_EQ(SnapCoordinate(-2e7f), -10000000);
  EXPECT_EQ(SnapCoordinate(2.5f), 2);
  EXPECT_EQ(SnapCoordinate(3.5f), 4);
}

}  // namespace
}  // namespace marro
