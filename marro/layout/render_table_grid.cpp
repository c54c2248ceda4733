#include "marro/layout/render_table_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace marro {
namespace {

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

float SnapCoordinate(float Value) {
  if (Value >= kCoordinateLimit) return kCoordinateLimit;
  if (Value < -kCoordinateLimit) return -kCoordinateLimit;
  return std::nearbyint(Value);
}

void TMarroTableGrid::AddRow(TMarroRenderItem* Item, const TMarroCssLength& CssHeight) {
  CellRows.emplace_back();
  TMarroTableRow Row;
  Row.Item = Item;
  Row.CssHeight = ClampLength(CssHeight);
  Rows.push_back(Row);
}

int32_t TMarroTableGrid::ColumnLimit() const {
  const int32_t Rows =
      std::max({static_cast<int32_t>(CellRows.size()), ExpectedRows_, int32_t{1}});
  return std::max(1, kMaxCells / Rows);
}

void TMarroTableGrid::CutRows(int32_t Columns) {
  for (auto& Row : CellRows) {
    if (static_cast<int32_t>(Row.size()) <= Columns) continue;
    for (int32_t J = 0; J < Columns; ++J) Row[J].ColSpan = std::min(Row[J].ColSpan, Columns - J);
    Positions_ -= static_cast<int64_t>(Row.size()) - Columns;
    Row.resize(static_cast<size_t>(Columns));
    Row.shrink_to_fit();
  }
}

int32_t TMarroTableGrid::AddCell(TMarroRenderItem* Item, int32_t ColSpan, int32_t RowSpan,
                                 const TMarroMargins& Borders, const TMarroCssLength& CssWidth,
                                 const TMarroCssLength& CssHeight) {
  const int32_t Room = kMaxExtraColSpan - ExtraColSpan_;
  int32_t Span = std::min(ColSpan, Room);
  if (Span < 2) Span = 1;
  ExtraColSpan_ += Span - 1;

  // Finish keeps no more columns than the limit allows with the rows there
  // are now, so a row is not pushed along further by the cells spanning it
  // from above: such a cell would be cut away anyway. Without this, each
  // row of a table of tall wide cells held every column of the rows above.
  const int32_t RowIndex = static_cast<int32_t>(CellRows.size()) - 1;
  TMarroTableCellList& Row = CellRows.back();
  const int32_t Limit = ColumnLimit();
  const size_t Before = Row.size();
  int32_t Col = static_cast<int32_t>(Row.size());
  while (Col < Limit && IsCellOccupied(RowIndex, Col)) ++Col;
  const bool Placed = !IsCellOccupied(RowIndex, Col);
  Row.reserve(static_cast<size_t>(Col) + (Placed ? static_cast<size_t>(Span) : 0));
  Row.resize(static_cast<size_t>(Col));
  if (Placed) {
    TMarroTableCell Cell;
    Cell.Item = Item;
    Cell.ColSpan = Span;
    Cell.RowSpan = RowSpan;
    Cell.Borders = Borders;
    Cell.CssWidth = ClampLength(CssWidth);
    Cell.CssHeight = ClampLength(CssHeight);
    Row.push_back(Cell);
    Row.resize(Row.size() + static_cast<size_t>(Span - 1));
    if (RowSpan >= 2) {
      if (RowSpanEnds_.size() < static_cast<size_t>(Col + Span))
        RowSpanEnds_.resize(static_cast<size_t>(Col + Span), 0);
      const int64_t End = int64_t(RowIndex) + RowSpan;
      const int32_t Clamped = static_cast<int32_t>(std::min<int64_t>(End, INT32_MAX));
      for (int32_t J = Col; J < Col + Span; ++J)
        RowSpanEnds_[J] = std::max(RowSpanEnds_[J], Clamped);
    }
  }
  Positions_ += static_cast<int64_t>(Row.size() - Before);
  // Rows added since shrink the limit; once the rows hold a quarter more
  // positions than the grid may keep, they are cut to it, as Finish would
  // cut them.
  if (Positions_ > int64_t{kMaxCells} + kMaxCells / 4) CutRows(Limit);
  return Placed ? Col + Span - 1 : -1;
}

bool TMarroTableGrid::IsCellOccupied(int32_t Row, int32_t Col) const {
  if (Col < 0 || static_cast<size_t>(Col) >= RowSpanEnds_.size()) return false;
  return Row < RowSpanEnds_[Col];
}

int32_t TMarroTableGrid::EndRowGroup() {
  const int32_t N = static_cast<int32_t>(CellRows.size());
  for (int32_t& End : RowSpanEnds_) End = std::min(End, N);
  for (int32_t R = GroupStartRow_; R < N; ++R) {
    for (TMarroTableCell& Cell : CellRows[R]) {
      if (int64_t(R) + Cell.RowSpan > N) Cell.RowSpan = N - R;
    }
  }
  GroupStartRow_ = N;
  return N;
}

void TMarroTableGrid::Finish() {
  RowCount = static_cast<int32_t>(CellRows.size());
  ColCount = 0;
  for (const auto& Row : CellRows) ColCount = std::max(ColCount, static_cast<int32_t>(Row.size()));

  if (RowCount > 0 && ColCount > kMaxCells / RowCount) {
    ColCount = std::max(1, kMaxCells / RowCount);
    CutRows(ColCount);
  }
  for (auto& Row : CellRows) Row.resize(static_cast<size_t>(ColCount));

  Columns.assign(static_cast<size_t>(ColCount), TMarroTableColumn());
  for (int32_t J = 0; J < ColCount; ++J) {
    TMarroTableColumn& Column = Columns[J];
    for (int32_t R = 0; R < RowCount; ++R) {
      const TMarroTableCell& Cell = CellRows[R][J];
      if (!Cell.Item) continue;
      Column.BorderLeft = RunningMin(Column.BorderLeft, Cell.Borders.Left);
      Column.BorderRight = RunningMin(Column.BorderRight, Cell.Borders.Right);
      Rows[R].BorderTop = RunningMin(Rows[R].BorderTop, Cell.Borders.Top);
      Rows[R].BorderBottom = RunningMin(Rows[R].BorderBottom, Cell.Borders.Bottom);
    }
  }
  // The topmost cell of a column that asks for a width gives the column's.
  for (int32_t R = 0; R < RowCount; ++R) {
    for (int32_t J = 0; J < ColCount; ++J) {
      const TMarroTableCell& Cell = CellRows[R][J];
      if (!Cell.Item || Cell.ColSpan != 1 || Cell.CssWidth.IsPredefined()) continue;
      if (Columns[J].CssWidth.IsPredefined()) Columns[J].CssWidth = Cell.CssWidth;
    }
  }
}

TMarroTableCell* TMarroTableGrid::GetCell(int32_t Col, int32_t Row) {
  if (Row < 0 || Row >= static_cast<int32_t>(CellRows.size())) return nullptr;
  TMarroTableCellList& List = CellRows[Row];
  if (Col < 0 || Col >= static_cast<int32_t>(List.size())) return nullptr;
  return &List[Col];
}

bool TMarroTableGrid::InRange(int32_t First, int32_t Last) const {
  return First >= 0 && First < ColCount && Last >= 0 && Last < ColCount;
}

void TMarroTableGrid::Distribute(float Amount, int32_t First, int32_t Last,
                                 float TMarroTableColumn::*Target) {
  if (!InRange(First, Last)) return;
  double Sum = 0;
  for (int32_t J = First; J <= Last; ++J) Sum += Columns[J].MaxWidth;
  float Share = float(double(Amount) / (Last - First + 1));
  double Given = 0;
  for (int32_t J = First; J <= Last; ++J) {
    if (Sum != 0) Share = float(Columns[J].MaxWidth / Sum * Amount);
    Columns[J].*Target = float(double(Columns[J].*Target) + Share);
    Given += Share;
  }
  if (Amount > Given) Columns[First].*Target = float(Columns[First].*Target + (Amount - Given));
}

void TMarroTableGrid::DistributeMinWidth(float Amount, int32_t First, int32_t Last) {
  Distribute(Amount, First, Last, &TMarroTableColumn::MinWidth);
}

void TMarroTableGrid::DistributeMaxWidth(float Amount, int32_t First, int32_t Last) {
  Distribute(Amount, First, Last, &TMarroTableColumn::MaxWidth);
}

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
    if (D == 0) {
      Columns[Listed.back()].Width = float(Columns[Listed.back()].Width + double(Amount));
      Given = Amount;
    } else {
      for (int32_t J : Listed) {
        const float Share = float((double(Columns[J].MaxWidth) - Columns[J].MinWidth) / D * Amount);
        Columns[J].Width = float(double(Columns[J].Width) + Share);
        Given += Share;
      }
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
    if (A >= Total - AutoMin + AutoMax) {
      for (TMarroTableColumn& Column : Columns)
        if (Column.CssWidth.IsPredefined()) Column.Width = Column.MaxWidth;
      Total = SumWidths();
      if (A == Total || (AutoWidth && !HasPercentColumns)) return float(Total);
      DistributeToAutoColumns(float(A - Total), 0, ColCount - 1);
    } else {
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
  if (PercentSum <= 0) return float(Total);
  const double Factor = 100 / PercentSum;
  double Room = A - FixedSum;
  for (const TMarroTableColumn& Column : Columns) {
    if (!IsPercent(Column.CssWidth)) continue;
    const double P = Factor * Column.CssWidth.Value();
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
  if (!Columns.empty()) Pos = -std::min(TableBorders.Left, Columns[0].BorderLeft);
  for (size_t J = 0; J < Columns.size(); ++J) {
    if (J > 0) Pos -= std::min(Columns[J - 1].BorderRight, Columns[J].BorderLeft);
    Columns[J].Left = SnapCoordinate(float(Pos));
    Pos += Columns[J].Width;
    Columns[J].Right = SnapCoordinate(float(Pos));
  }
}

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
      Row.Height = std::max(float(double(Target) * Row.CssHeight.Value() / 100), Row.MinHeight);
      Extra -= double(Row.Height) - Row.MinHeight;
    }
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
    double Excess = -Extra;
    for (auto It = Rows.rbegin(); It != Rows.rend() && Excess > 0; ++It) {
      if (It->Height <= It->MinHeight) continue;
      const double Back = std::min(Excess, double(It->Height) - It->MinHeight);
      It->Height = float(It->Height - Back);
      Excess -= Back;
    }
  }
}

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
