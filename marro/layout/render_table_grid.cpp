/*
 * Builds a table's grid from the top row down, then sizes and places its columns and rows. AddRow
 * opens a row, AddCell fills the last one, EndRowGroup closes the row spans of a group, and Finish
 * settles the column count and creates the column records. Once measured widths are in those
 * records, CalcColumnWidths has to run before CalcColumnPositions; likewise row heights have to be
 * final before the rows are placed. Cells is one flat list that RowStarts_ indexes, so removing
 * cells means rebuilding that index.
 */
#include "marro/layout/render_table_grid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace marro {
namespace {

// A float holds whole numbers exactly up to 16,777,216, so positions within this limit still have
// a precision of one pixel.
constexpr float kCoordinateLimit = 10000000.0f;

// Keywords, calc() and min()/max()/clamp() stay as they are; a plain number
// is held to the range layout can add up safely.
TMarroCssLength ClampLength(const TMarroCssLength& Length) {
  if (Length.IsPredefined() || Length.IsCalc() || Length.IsMathFunction()) return Length;
  TMarroCssLength Result = Length;
  Result.SetValue(std::clamp(Length.Value(), -kCoordinateLimit, kCoordinateLimit), Length.Units());
  return Result;
}

bool IsPercent(const TMarroCssLength& Length) {
  return !Length.IsPredefined() && !Length.IsCalc() && !Length.IsMathFunction() &&
         Length.Units() == cssUnitsPercentage;
}

// A column width that is a plain length, in px (a calc() value gives its px
// part).
float FixedPx(const TMarroCssLength& Length) {
  return Length.IsCalc() ? Length.Value() : Length.Resolve(0);
}

// A border minimum: 0 counts as not yet set.
float RunningMin(float Current, float Value) {
  return Current != 0 ? std::min(Current, Value) : Value;
}

}  // namespace

// The limits are tested before rounding, so an infinite value comes back as a limit. Ties go to
// the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float SnapCoordinate(float Value) {
  if (Value >= kCoordinateLimit) return kCoordinateLimit;
  if (Value < -kCoordinateLimit) return -kCoordinateLimit;
  return std::nearbyint(Value);
}

// The size of Cells at this moment is the index the row's first cell will get. A row that stays
// empty shares its start with the next row, which RowEnd turns into a length of zero.
void TMarroTableGrid::AddRow(TMarroRenderItem* Item, const TMarroCssLength& CssHeight) {
  RowStarts_.push_back(Cells.size());
  LastRowLength_ = 0;
  TMarroTableRow Row;
  Row.Item = Item;
  Row.CssHeight = ClampLength(CssHeight);
  Rows.push_back(Row);
}

// The larger of the rows so far and the expected rows gives the tighter limit: 3 rows allow
// 333,333 columns, 2,000 rows allow 500. Past a million rows the division gives 0, and the outer
// max still keeps one column.
int32_t TMarroTableGrid::ColumnLimit() const {
  const int32_t Count = std::max({static_cast<int32_t>(Rows.size()), ExpectedRows_, int32_t{1}});
  return std::max(1, kMaxCells / Count);
}

void TMarroTableGrid::CutColumns(int32_t Count) {
  // Erasing comes first so that Count - Cell.Col is at least 1 for the cells left: with Count 3, a
  // cell at column 2 spanning 4 is cut to 1. The order of the remaining cells is kept.
  std::erase_if(Cells, [Count](const TMarroTableCell& Cell) { return Cell.Col >= Count; });
  for (TMarroTableCell& Cell : Cells) Cell.ColSpan = std::min(Cell.ColSpan, Count - Cell.Col);
  size_t Index = 0;
  // Erasing shifted the indices, so the row starts are found again in one walk over rows and
  // cells. A row that lost its cells gets the start of the next row that has some.
  for (size_t R = 0; R < RowStarts_.size(); ++R) {
    while (Index < Cells.size() && Cells[Index].Row < static_cast<int32_t>(R)) ++Index;
    RowStarts_[R] = Index;
  }
}

// Needs an earlier AddRow, since the cell goes into the last row. The search for a free column
// starts where the previous cell of the row ended, which keeps the columns in a row ascending, as
// the binary search in GetCell requires.
int32_t TMarroTableGrid::AddCell(TMarroRenderItem* Item, int32_t ColSpan, int32_t RowSpan,
                                 const TMarroMargins& Borders, const TMarroCssLength& CssWidth,
                                 const TMarroCssLength& CssHeight) {
  // Spans draw on one budget for the whole table, so that huge colspan values can't blow up the
  // vectors sized by column. Once it is used up, further cells cover one column; a span of 0 or
  // less also becomes 1.
  const int32_t Room = kMaxExtraColSpan - ExtraColSpan_;
  int32_t Span = std::min(ColSpan, Room);
  if (Span < 2) Span = 1;
  ExtraColSpan_ += Span - 1;

  // Finish keeps no more columns than the limit allows with the rows there
  // are now, so a row is not pushed along further by the cells spanning it
  // from above: such a cell would be cut away anyway.
  const int32_t RowIndex = static_cast<int32_t>(Rows.size()) - 1;
  const int32_t Limit = ColumnLimit();
  int32_t Col = LastRowLength_;
  while (Col < Limit && IsCellOccupied(RowIndex, Col)) ++Col;
  // The loop also stops at the limit, so the position has to be tested again: there it may be free
  // or still covered from above.
  const bool Placed = !IsCellOccupied(RowIndex, Col);
  LastRowLength_ = Placed ? Col + Span : Col;
  LongestRow_ = std::max(LongestRow_, LastRowLength_);
  if (!Placed) return -1;

  TMarroTableCell& Cell = Cells.emplace_back();
  Cell.Item = Item;
  Cell.Row = RowIndex;
  Cell.Col = Col;
  Cell.ColSpan = Span;
  Cell.RowSpan = RowSpan;
  Cell.Borders = Borders;
  Cell.CssWidth = ClampLength(CssWidth);
  Cell.CssHeight = ClampLength(CssHeight);
  if (RowSpan >= 2) {
    if (RowSpanEnds_.size() < static_cast<size_t>(Col + Span))
      RowSpanEnds_.resize(static_cast<size_t>(Col + Span), 0);
    // The sum is formed in 64 bits because a huge RowSpan would overflow 32.
    const int64_t End = int64_t(RowIndex) + RowSpan;
    const int32_t Clamped = static_cast<int32_t>(std::min<int64_t>(End, INT32_MAX));
    // The search above tested just the first column, so a wide cell can run over columns that an
    // earlier span still covers; the max keeps whichever span reaches further down.
    for (int32_t J = Col; J < Col + Span; ++J) RowSpanEnds_[J] = std::max(RowSpanEnds_[J], Clamped);
  }
  return Col + Span - 1;
}

// RowSpanEnds_ holds the first row below the spans of a column. A cell in row 2 with RowSpan 3
// stores 5, so rows 3 and 4 are occupied and row 5 is free. Columns past the vector's end have had
// no row span.
bool TMarroTableGrid::IsCellOccupied(int32_t Row, int32_t Col) const {
  if (Col < 0 || static_cast<size_t>(Col) >= RowSpanEnds_.size()) return false;
  return Row < RowSpanEnds_[Col];
}

int32_t TMarroTableGrid::EndRowGroup() {
  const int32_t N = static_cast<int32_t>(Rows.size());
  // The next row has index N, and N < N is false, so nothing from this group covers it.
  for (int32_t& End : RowSpanEnds_) End = std::min(End, N);
  if (GroupStartRow_ < N) {
    for (size_t I = RowStarts_[GroupStartRow_]; I < Cells.size(); ++I) {
      TMarroTableCell& Cell = Cells[I];
      // In a group that ends at N = 3, a cell in row 1 with RowSpan 5 is cut to 2. Finish leaves
      // row spans alone, so the last group needs this call too.
      if (int64_t(Cell.Row) + Cell.RowSpan > N) Cell.RowSpan = N - Cell.Row;
    }
  }
  GroupStartRow_ = N;
  return N;
}

// Replaces Columns with fresh records, so widths measured into columns have to be written after
// this call.
void TMarroTableGrid::Finish() {
  RowCount = static_cast<int32_t>(Rows.size());
  ColCount = LongestRow_;
  // Dividing instead of multiplying rows by columns avoids an overflow. The cut has to precede the
  // loop below, which uses Cell.Col as an index into Columns.
  if (RowCount > 0 && ColCount > kMaxCells / RowCount) {
    ColCount = std::max(1, kMaxCells / RowCount);
    CutColumns(ColCount);
  }

  // Cells come row by row, so each column meets its cells from the top
  // down and each row its cells from left to right, as the running minima
  // of the borders and the topmost column width ask.
  Columns.assign(static_cast<size_t>(ColCount), TMarroTableColumn());
  for (const TMarroTableCell& Cell : Cells) {
    TMarroTableColumn& Column = Columns[Cell.Col];
    TMarroTableRow& Row = Rows[Cell.Row];
    Column.BorderLeft = RunningMin(Column.BorderLeft, Cell.Borders.Left);
    Column.BorderRight = RunningMin(Column.BorderRight, Cell.Borders.Right);
    Row.BorderTop = RunningMin(Row.BorderTop, Cell.Borders.Top);
    Row.BorderBottom = RunningMin(Row.BorderBottom, Cell.Borders.Bottom);
    // A width on a cell spanning several columns belongs to no single one of them, so it is passed
    // over. The first width that isn't a keyword sticks.
    if (Cell.ColSpan == 1 && !Cell.CssWidth.IsPredefined() && Column.CssWidth.IsPredefined())
      Column.CssWidth = Cell.CssWidth;
  }
}

size_t TMarroTableGrid::RowEnd(int32_t Row) const {
  const size_t Next = static_cast<size_t>(Row) + 1;
  return Next < RowStarts_.size() ? RowStarts_[Next] : Cells.size();
}

// For a position covered by a span, the search lands on the next cell to the right or on the row's
// end, and the column comparison turns that into null.
const TMarroTableCell* TMarroTableGrid::GetCell(int32_t Col, int32_t Row) const {
  if (Row < 0 || Row >= static_cast<int32_t>(Rows.size()) || Col < 0) return nullptr;
  const auto First = Cells.begin() + static_cast<std::ptrdiff_t>(RowStarts_[Row]);
  const auto Last = Cells.begin() + static_cast<std::ptrdiff_t>(RowEnd(Row));
  const auto It = std::lower_bound(First, Last, Col, [](const TMarroTableCell& Cell, int32_t C) {
    return Cell.Col < C;
  });
  return It != Last && It->Col == Col ? &*It : nullptr;
}

// The row must exist. The span points into Cells, so adding or cutting cells invalidates it.
std::span<TMarroTableCell> TMarroTableGrid::RowCells(int32_t Row) {
  const size_t First = RowStarts_[Row];
  return std::span<TMarroTableCell>(Cells).subspan(First, RowEnd(Row) - First);
}

// In a grid without columns a range ending at ColCount - 1 = -1 fails here, so the distributing
// methods do nothing.
bool TMarroTableGrid::InRange(int32_t First, int32_t Last) const {
  return First >= 0 && First < ColCount && Last >= 0 && Last < ColCount;
}

// Adds Amount to the Target field of the columns in proportion to MaxWidth: 30 over maxima of 10
// and 20 gives 10 and 20. When the maxima are all 0, the columns get equal shares.
void TMarroTableGrid::Distribute(float Amount, int32_t First, int32_t Last,
                                 float TMarroTableColumn::*Target) {
  if (!InRange(First, Last)) return;
  double Sum = 0;
  for (int32_t J = First; J <= Last; ++J) Sum += Columns[J].MaxWidth;
  float Share = float(double(Amount) / (Last - First + 1));
  double Given = 0;
  for (int32_t J = First; J <= Last; ++J) {
    // Target may be MaxWidth itself. Sum was taken beforehand and a column's share is worked out
    // before that column changes, so the weights stay the original ones.
    if (Sum != 0) Share = float(Columns[J].MaxWidth / Sum * Amount);
    Columns[J].*Target = float(double(Columns[J].*Target) + Share);
    Given += Share;
  }
  // Rounding the shares to float can leave a little over; the first column takes it, so the range
  // gains the full Amount.
  if (Amount > Given) Columns[First].*Target = float(Columns[First].*Target + (Amount - Given));
}

void TMarroTableGrid::DistributeMinWidth(float Amount, int32_t First, int32_t Last) {
  Distribute(Amount, First, Last, &TMarroTableColumn::MinWidth);
}

void TMarroTableGrid::DistributeMaxWidth(float Amount, int32_t First, int32_t Last) {
  Distribute(Amount, First, Last, &TMarroTableColumn::MaxWidth);
}

// Columns without a width of their own grow in proportion to MaxWidth: with maxima of 50 and 150,
// 100 to share adds 25 and 75. Without such columns, or when their maxima are 0, DistributeSurplus
// decides.
void TMarroTableGrid::DistributeToAutoColumns(float Amount, int32_t First, int32_t Last) {
  if (!InRange(First, Last)) return;
  double AutoMax = 0;
  int32_t LastAuto = -1;
  for (int32_t J = First; J <= Last; ++J) {
    if (!Columns[J].CssWidth.IsPredefined()) continue;
    AutoMax += Columns[J].MaxWidth;
    LastAuto = J;
  }
  if (LastAuto < 0 || AutoMax <= 0) {
    DistributeSurplus(Amount, First, Last);
    return;
  }
  double Given = 0;
  for (int32_t J = First; J <= Last; ++J) {
    if (!Columns[J].CssWidth.IsPredefined()) continue;
    const float Share = float(Columns[J].MaxWidth / AutoMax * Amount);
    Columns[J].Width = float(double(Columns[J].Width) + Share);
    Given += Share;
  }
  if (Amount - Given > 0)
    Columns[LastAuto].Width = float(Columns[LastAuto].Width + (Amount - Given));
}

// Offers Amount to keyword columns, then to percentage columns, then to the whole range, and stops
// once it is used up. The weight is MaxWidth - MinWidth: for 10 to 30 and 20 to 80, an Amount of
// 40 splits into 10 and 30.
void TMarroTableGrid::DistributeSurplus(float Amount, int32_t First, int32_t Last) {
  if (!InRange(First, Last)) return;
  for (int Pass = 0; Pass < 3; ++Pass) {
    std::vector<int32_t> Listed;
    for (int32_t J = First; J <= Last; ++J) {
      const TMarroCssLength& W = Columns[J].CssWidth;
      if (Pass == 2 || (Pass == 0 && W.IsPredefined()) || (Pass == 1 && IsPercent(W)))
        Listed.push_back(J);
    }
    if (Listed.empty()) continue;
    double D = 0;
    for (int32_t J : Listed) D += double(Columns[J].MaxWidth) - Columns[J].MinWidth;
    double Given = 0;
    // With no slack to weigh by, a division by D would fail, so the last listed column takes
    // everything.
    if (D == 0) {
      Columns[Listed.back()].Width = float(Columns[Listed.back()].Width + double(Amount));
      Given = Amount;
    } else {
      for (int32_t J : Listed) {
        const float Share = float((double(Columns[J].MaxWidth) - Columns[J].MinWidth) / D * Amount);
        Columns[J].Width = float(double(Columns[J].Width) + Share);
        Given += Share;
      }
      // A rounding remainder of the first pass moves on to the next one; from the second pass on,
      // the first listed column absorbs it.
      if (Pass >= 1 && Amount - Given > 0) {
        Columns[Listed.front()].Width = float(Columns[Listed.front()].Width + (Amount - Given));
        Given = Amount;
      }
    }
    if (Given >= Amount) return;
    Amount = float(Amount - Given);
  }
}

float TMarroTableGrid::CalcColumnWidths(float Available, bool AutoWidth, bool FixedLayout,
                                        float& MinTotal, float& MaxTotal) {
  HasPercentColumns = false;
  const double A = Available;
  // Fixed layout ignores the measured cell widths. With 500 available, a 100px column and one of
  // 20% take 200, and two keyword columns get 150 each; if nothing is left they stay at 0.
  if (FixedLayout) {
    double Sum = 0;
    int32_t AutoCount = 0;
    for (TMarroTableColumn& Column : Columns) {
      if (Column.CssWidth.IsPredefined()) {
        Column.Width = 0;
        ++AutoCount;
        continue;
      }
      if (IsPercent(Column.CssWidth)) {
        Column.Width = float(A * Column.CssWidth.Value() / 100);
        HasPercentColumns = true;
      } else {
        Column.Width = FixedPx(Column.CssWidth);
      }
      Sum += Column.Width;
    }
    if (AutoCount > 0 && A > Sum) {
      const float Share = float((A - Sum) / AutoCount);
      for (TMarroTableColumn& Column : Columns)
        if (Column.CssWidth.IsPredefined()) Column.Width = Share;
    }
    MinTotal = MaxTotal = Available;
    return Available;
  }

  double Min = 0, Max = 0, AutoMin = 0, AutoMax = 0, Total = 0;
  for (TMarroTableColumn& Column : Columns) {
    Min += Column.MinWidth;
    Max += Column.MaxWidth;
    if (Column.CssWidth.IsPredefined()) {
      Column.Width = Column.MinWidth;
      AutoMin += Column.MinWidth;
      AutoMax += Column.MaxWidth;
    } else {
      if (IsPercent(Column.CssWidth) || Column.CssWidth.HasPercent()) HasPercentColumns = true;
      Column.Width = std::max(Column.CssWidth.Resolve(Available), Column.MinWidth);
    }
    Total += Column.Width;
  }
  MinTotal = float(Min);
  MaxTotal = float(Max);
  const auto SumWidths = [&] {
    double S = 0;
    for (const TMarroTableColumn& Column : Columns) S += Column.Width;
    return S;
  };
  if (A == Total) return float(Total);
  if (A > Total) {
    // The right side is the total with keyword columns at MaxWidth instead of MinWidth. Reaching
    // it means their content fits without wrapping.
    if (A >= Total - AutoMin + AutoMax) {
      for (TMarroTableColumn& Column : Columns)
        if (Column.CssWidth.IsPredefined()) Column.Width = Column.MaxWidth;
      Total = SumWidths();
      // A table of auto width stops here and shrinks to its content. A percentage column makes it
      // fill the available width instead.
      if (A == Total || (AutoWidth && !HasPercentColumns)) return float(Total);
      DistributeToAutoColumns(float(A - Total), 0, ColCount - 1);
    } else {
      // Minima of 50 and 100 with maxima of 150 and 400 in 250 leave 100 to share; the slacks of
      // 100 and 300 give widths of 75 and 175.
      DistributeSurplus(float(A - Total), 0, ColCount - 1);
    }
    return float(SumWidths());
  }
  // Too narrow: the percentages are scaled to fill what the other columns
  // leave.
  double FixedSum = 0, PercentSum = 0;
  for (const TMarroTableColumn& Column : Columns) {
    if (IsPercent(Column.CssWidth)) {
      PercentSum += Column.CssWidth.Value();
    } else {
      FixedSum += Column.Width;
    }
  }
  // Without percentages nothing can shrink further, so the result is wider than Available.
  if (PercentSum <= 0) return float(Total);
  const double Factor = 100 / PercentSum;
  double Room = A - FixedSum;
  for (const TMarroTableColumn& Column : Columns) {
    if (!IsPercent(Column.CssWidth)) continue;
    const double P = Factor * Column.CssWidth.Value();
    // Raises the room until the scaled share covers MinWidth. With 400 available, 100 taken, and
    // columns of 50% and 100%, the room of 300 splits into 100 and 200; a minimum of 250 on the
    // second raises it to 375, giving 125 and 250.
    if (P > 0) Room = std::max(Room, Column.MinWidth * 100 / P);
  }
  double Result = FixedSum;
  for (TMarroTableColumn& Column : Columns) {
    if (!IsPercent(Column.CssWidth)) continue;
    Column.Width = float(Room * (Factor * Column.CssWidth.Value() / 100));
    Result += Column.Width;
  }
  return float(Result);
}

// The running position stays unrounded and just the edges are snapped, so rounding errors don't
// add up: without gaps, three widths of 10.4 end at 10, 21 and 31.
void TMarroTableGrid::CalcColumnPositions(const TMarroMargins& TableBorders, bool Separate,
                                          float Spacing) {
  if (Separate) {
    double Pos = Spacing;
    for (TMarroTableColumn& Column : Columns) {
      Column.Left = SnapCoordinate(float(Pos));
      Pos += Column.Width;
      Column.Right = SnapCoordinate(float(Pos));
      Pos += Spacing;
    }
    return;
  }
  // Collapsed borders: neighbours overlap by the thinner border that meets.
  double Pos = 0;
  // The first column moves left over the table's own border: borders of 3 and 1 start it at -1.
  if (!Columns.empty()) Pos = -std::min(TableBorders.Left, Columns[0].BorderLeft);
  for (size_t J = 0; J < Columns.size(); ++J) {
    if (J > 0) Pos -= std::min(Columns[J - 1].BorderRight, Columns[J].BorderLeft);
    Columns[J].Left = SnapCoordinate(float(Pos));
    Pos += Columns[J].Width;
    Columns[J].Right = SnapCoordinate(float(Pos));
  }
}

// Height must hold the measured content height on entry. Once heights have been stretched, another
// call would make the stretched height the minimum. Percentages wait for CalcRowHeights, which
// knows what they refer to.
void TMarroTableGrid::CalcRowMinHeight(int32_t Index) {
  TMarroTableRow& Row = Rows[Index];
  if (!Row.CssHeight.IsPredefined() && !IsPercent(Row.CssHeight))
    Row.Height = std::max(Row.Height, Row.CssHeight.Resolve(0));
  Row.MinHeight = Row.Height;
}

void TMarroTableGrid::CalcRowHeights(float Target) {
  double Sum = 0;
  for (size_t R = 0; R < Rows.size(); ++R) {
    CalcRowMinHeight(static_cast<int32_t>(R));
    Sum += Rows[R].Height;
  }
  if (!(Target > Sum)) return;
  double Extra = Target - Sum;
  int32_t AutoRows = 0;
  for (TMarroTableRow& Row : Rows) {
    if (Row.CssHeight.IsPredefined()) {
      ++AutoRows;
    } else if (IsPercent(Row.CssHeight)) {
      // The percentage refers to Target, not to the space left. Just the growth beyond MinHeight
      // is charged to Extra, since the minimum is already in Sum.
      Row.Height = std::max(float(double(Target) * Row.CssHeight.Value() / 100), Row.MinHeight);
      Extra -= double(Row.Height) - Row.MinHeight;
    }
    // Once the space is used up, later percentage rows keep their minimum. AutoRows may be
    // incomplete then, but it is read only while Extra is positive.
    if (Extra <= 0) break;
  }
  if (Extra > 0) {
    if (AutoRows > 0) {
      const double Share = Extra / AutoRows;
      for (TMarroTableRow& Row : Rows)
        if (Row.CssHeight.IsPredefined()) Row.Height = float(Row.Height + Share);
    } else if (!Rows.empty()) {
      const double Share = Extra / double(Rows.size());
      for (TMarroTableRow& Row : Rows) Row.Height = float(Row.Height + Share);
    }
  } else if (Extra < 0) {
    // The last percentage row took too much, so rows give height back from the bottom up, down to
    // MinHeight. With Target 200, minima of 50 and rows of 60% and 70%, the heights are 120 and
    // 140; the second gives back 60 and ends at 80.
    double Excess = -Extra;
    for (auto It = Rows.rbegin(); It != Rows.rend() && Excess > 0; ++It) {
      if (It->Height <= It->MinHeight) continue;
      const double Back = std::min(Excess, double(It->Height) - It->MinHeight);
      It->Height = float(It->Height - Back);
      Excess -= Back;
    }
  }
}

// Starts from the snapped Bottom of the row above, so rows have to be placed in ascending order.
// Unlike with columns, rounding carries over: without gaps, heights of 10.4 end at 10, 20 and 30.
void TMarroTableGrid::CalcRowPosition(int32_t Index, const TMarroMargins& TableBorders,
                                      bool Separate, float Spacing) {
  TMarroTableRow& Row = Rows[Index];
  double Pos = 0;
  if (Separate) {
    Pos = Index == 0 ? double(Spacing) : double(Rows[Index - 1].Bottom) + Spacing;
  } else if (Index == 0) {
    Pos = -std::min(TableBorders.Top, Row.BorderTop);
  } else {
    // Collapsed borders: neighbours overlap by the thinner border that meets.
    const TMarroTableRow& Above = Rows[Index - 1];
    Pos = Above.Bottom;
    Pos -= std::min(Above.BorderBottom, Row.BorderTop);
  }
  Row.Top = SnapCoordinate(float(Pos));
  Row.Bottom = SnapCoordinate(float(Pos + Row.Height));
}

void TMarroTableGrid::CalcRowPositions(const TMarroMargins& TableBorders, bool Separate,
                                       float Spacing) {
  for (size_t R = 0; R < Rows.size(); ++R)
    CalcRowPosition(static_cast<int32_t>(R), TableBorders, Separate, Spacing);
}

}  // namespace marro
