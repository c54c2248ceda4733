// The cell grid of one table: cells placed with their column and row spans,
// the grid's size guarded against hostile markup, widths distributed over
// columns and heights over rows, and both turned into rounded positions
// (CSS 2.1 §17.5). The grid measures nothing itself: the table box lays the
// cells out and writes their widths and heights into the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/types.h"

namespace marro {

class TMarroRenderItem;

// One cell of the grid. Positions that no cell starts in (covered by a span
// or past the end of a short row) hold no record.
struct TMarroTableCell {
  TMarroRenderItem* Item = nullptr;  // not owned
  int32_t Row = 0;                   // the first row and column covered
  int32_t Col = 0;
  int32_t ColSpan = 1;
  int32_t RowSpan = 1;
  float MinWidth = 0;
  float MaxWidth = 0;
  TMarroMargins Borders;
  TMarroCssLength CssWidth = KeywordLength(0);
  TMarroCssLength CssHeight = KeywordLength(0);
};

struct TMarroTableColumn {
  float MinWidth = 0;
  float MaxWidth = 0;
  float Width = 0;
  float BorderLeft = 0;
  float BorderRight = 0;
  float Left = 0;
  float Right = 0;
  TMarroCssLength CssWidth = KeywordLength(0);
};

struct TMarroTableRow {
  float Height = 0;
  float BorderTop = 0;
  float BorderBottom = 0;
  float Top = 0;
  float Bottom = 0;
  float MinHeight = 0;
  TMarroRenderItem* Item = nullptr;  // not owned; none for an anonymous row
  TMarroCssLength CssHeight = KeywordLength(0);
};

using TMarroTableCellList = std::vector<TMarroTableCell>;
using TMarroTableColumnList = std::vector<TMarroTableColumn>;
using TMarroTableRowList = std::vector<TMarroTableRow>;

// Rounds a position half to even, clamped to +-10,000,000.
float SnapCoordinate(float Value);

class TMarroTableGrid {
 public:
  // The most columns spans may add to one table, and the most positions
  // (rows times columns) the finished grid may have.
  static constexpr int32_t kMaxExtraColSpan = 1000000;
  static constexpr int32_t kMaxCells = 1000000;

  // The number of rows the table will add, when known before the first:
  // Finish keeps no more columns than a million positions over all of them
  // allow, so cells pushed past those columns are left out as they come
  // instead of being placed and cut again as the rows grow.
  void ExpectRows(int32_t Count) { ExpectedRows_ = Count; }
  void AddRow(TMarroRenderItem* Item, const TMarroCssLength& CssHeight);
  // Places a cell (a box is required) in the last row; the index of the
  // last column it covers, or -1 for a cell that the cells spanning down
  // from above push past the columns the grid can keep (it is left out, as
  // Finish would cut it).
  int32_t AddCell(TMarroRenderItem* Item, int32_t ColSpan, int32_t RowSpan,
                  const TMarroMargins& Borders, const TMarroCssLength& CssWidth,
                  const TMarroCssLength& CssHeight);
  bool IsCellOccupied(int32_t Row, int32_t Col) const;
  // Cuts the row spans still open at the current row count.
  int32_t EndRowGroup();
  void Finish();

  // The cell that starts at a position; none where a span covers the
  // position, past the end of a short row, or outside the grid.
  const TMarroTableCell* GetCell(int32_t Col, int32_t Row) const;
  // The cells that start in a row, in column order.
  std::span<TMarroTableCell> RowCells(int32_t Row);
  TMarroTableColumn GetColumn(int32_t Index) const { return Columns[Index]; }
  void SetColumn(int32_t Index, const TMarroTableColumn& Column) { Columns[Index] = Column; }
  TMarroTableColumn& ColumnRef(int32_t Index) { return Columns[Index]; }
  TMarroTableRow GetRow(int32_t Index) const { return Rows[Index]; }
  void SetRow(int32_t Index, const TMarroTableRow& Row) { Rows[Index] = Row; }

  void DistributeMinWidth(float Amount, int32_t First, int32_t Last);
  void DistributeMaxWidth(float Amount, int32_t First, int32_t Last);
  // Sets every column's Width; the sum of the widths.
  float CalcColumnWidths(float Available, bool AutoWidth, bool FixedLayout, float& MinTotal,
                         float& MaxTotal);
  void CalcColumnPositions(const TMarroMargins& TableBorders, bool Separate, float Spacing);
  // A row's height before any height is shared out among the rows: at
  // least its own CSS height.
  void CalcRowMinHeight(int32_t Index);
  // Sets every row's MinHeight and shares out what Target leaves over.
  void CalcRowHeights(float Target);
  // Places one row below the one before it, whose position is final.
  void CalcRowPosition(int32_t Index, const TMarroMargins& TableBorders, bool Separate,
                       float Spacing);
  void CalcRowPositions(const TMarroMargins& TableBorders, bool Separate, float Spacing);

  int32_t RowCount = 0;
  int32_t ColCount = 0;
  // Every cell, row by row and in column order inside a row: the order in
  // which cells are measured, painted and hit (the last first). The grid
  // holds no record for the positions a cell spans, so a table costs what
  // its cells, rows and columns cost, whatever its spans.
  TMarroTableCellList Cells;
  TMarroTableColumnList Columns;
  TMarroTableRowList Rows;
  std::vector<TMarroRenderItem*> Captions;  // not owned
  float CaptionTop = 0;
  float CaptionBottom = 0;
  bool HasPercentColumns = false;
  // The last two widths available to the columns when they were worked
  // out (none before; a table of auto width is measured at the width its
  // container has, then laid out at the width it takes), and whether the
  // columns then differed from those of the layout before, at which the
  // cells had been laid out in advance.
  float LaidOutAt[2] = {std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::quiet_NaN()};
  bool GuessMissed = false;

 private:
  void Distribute(float Amount, int32_t First, int32_t Last, float TMarroTableColumn::*Target);
  void DistributeToAutoColumns(float Amount, int32_t First, int32_t Last);
  void DistributeSurplus(float Amount, int32_t First, int32_t Last);
  bool InRange(int32_t First, int32_t Last) const;
  // The most columns Finish can keep with the rows there are now.
  int32_t ColumnLimit() const;
  // Drops the cells that start at or past column Count and cuts the spans
  // of the others to end there.
  void CutColumns(int32_t Count);

  // Where a row's cells end in Cells.
  size_t RowEnd(int32_t Row) const;

  // The index in Cells of each row's first cell.
  std::vector<size_t> RowStarts_;
  std::vector<int32_t> RowSpanEnds_;
  // The columns the last row reaches (the spans from above it skips
  // included), and the most any row reaches.
  int32_t LastRowLength_ = 0;
  int32_t LongestRow_ = 0;
  int32_t GroupStartRow_ = 0;
  int32_t ExtraColSpan_ = 0;
  int32_t ExpectedRows_ = 0;
};

}  // namespace marro
