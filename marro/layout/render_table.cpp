#include "marro/layout/render_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_parser.h"

namespace marro {
namespace {

uint8_t DisplayOf(const TMarroRenderItem& Item) {
  return Item.Element ? Item.Element->GetCss()->Display : uint8_t(mdNone);
}

bool IsRowGroupDisplay(uint8_t D) {
  return D == mdTableRowGroup || D == mdTableHeaderGroup || D == mdTableFooterGroup;
}

bool IsPercentLength(const TMarroCssLength& Length) {
  return !Length.IsPredefined() && !Length.IsCalc() && !Length.IsMathFunction() &&
         Length.Units() == cssUnitsPercentage;
}

float HorzEdgesOf(const TMarroRenderItem& Item) {
  return Item.LeftEdge() + Item.RightEdge();
}

float VertEdgesOf(const TMarroRenderItem& Item) {
  return Item.TopEdge() + Item.BottomEdge();
}

}  // namespace

bool IsAnonymousColumnWrapper(const TMarroRenderItem& Item) {
  if (!Item.Element || !Item.Element->Anonymous || Item.Children.empty()) return false;
  return std::all_of(Item.Children.begin(), Item.Children.end(), [](const auto& Child) {
    const uint8_t D = DisplayOf(*Child);
    return D == mdTableColumn || D == mdTableColumnGroup || IsAnonymousColumnWrapper(*Child);
  });
}

namespace {

// The rows and cell boxes Init gives the grid, counted before it gives
// them.
struct TGridCounts {
  int32_t Rows = 0;
  size_t Cells = 0;
};

TGridCounts CountGrid(const TMarroRenderItem& Table) {
  TGridCounts Counts;
  const auto AddRow = [&](const TMarroRenderItem& Row) {
    if (DisplayOf(Row) != mdTableRow || IsAnonymousColumnWrapper(Row)) return;
    ++Counts.Rows;
    for (const auto& Cell : Row.Children) Counts.Cells += DisplayOf(*Cell) == mdTableCell ? 1 : 0;
  };
  for (const auto& Child : Table.Children) {
    const uint8_t D = DisplayOf(*Child);
    if (D == mdTableHeaderGroup || D == mdTableRowGroup || D == mdTableFooterGroup) {
      for (const auto& Row : Child->Children) AddRow(*Row);
    } else {
      AddRow(*Child);
    }
  }
  return Counts;
}

// A cell's narrowest and widest widths; a cell alone in the columns of a
// table with a width, or in a column of fixed width, is laid out at that
// width instead.
void MeasureCell(TMarroTableCell& Cell, const TMarroCssLength& ColWidth, float Available,
                 bool Alone, const TMarroContainingBlock& C, TMarroFormattingContext* Context) {
  TMarroRenderItem& Box = *Cell.Item;
  if (Alone) {
    const float W = Box.Layout(0, 0, C.NewWidth(Available, 0), Context, false);
    Cell.MinWidth = Cell.MaxWidth = W;
    Box.Pos.Width = W - HorzEdgesOf(Box);
    return;
  }
  if (ColWidth.IsPredefined() || IsPercentLength(ColWidth)) {
    // The cell's lines from the last layout wait, untouched, for its layout
    // for good below.
    struct TAside {
      TMarroRenderItem& Box;
      ~TAside() { Box.TakeContentBack(); }
    } Aside{Box};
    Box.SetContentAside();
    Box.CalcOutlines(0);
    Cell.MinWidth = Box.Measure(0, 0, C.NewWidth(HorzEdgesOf(Box), msmMeasuring), Context, false);
    // A table narrower than its spacing leaves no room at all: the widest
    // layout is measured at 0 then, whatever the shortfall, so that tables
    // nested in such a table ask their cells the same questions at every
    // level and the measurements stay remembered.
    Cell.MaxWidth =
        Box.Measure(0, 0, C.NewWidth(std::max(Available, 0.0f), msmMeasuring), Context, false);
    return;
  }
  const float W = ColWidth.Resolve(C.Width.Value);
  const float Got = Box.Layout(0, 0, C.NewWidth(W, 0), Context, false);
  Cell.MinWidth = Cell.MaxWidth = std::max(W, Got);
  Box.Pos.Width = Cell.MaxWidth - HorzEdgesOf(Box);
}

// The tables being laid out on the thread, the one counting among them.
thread_local int32_t TablesInLayout = 0;
struct TTableInLayout {
  TTableInLayout() { ++TablesInLayout; }
  ~TTableInLayout() { --TablesInLayout; }
  TTableInLayout(const TTableInLayout&) = delete;
  TTableInLayout& operator=(const TTableInLayout&) = delete;
};

// What the spacing takes along the columns (or rows), or with collapsed
// borders what the borders that meet give back: neighbours, and the table
// with the outermost, overlap by the thinner border.
template <class TTrack>
double SpacingOverhead(bool Separate, float Spacing, float TableStart, float TableEnd,
                       const std::vector<TTrack>& Tracks, float TTrack::*Start,
                       float TTrack::*End) {
  if (Separate) return double(Tracks.size() + 1) * Spacing;
  if (Tracks.empty()) return 0;
  double Overhead =
      -std::min(TableStart, Tracks.front().*Start) - std::min(TableEnd, Tracks.back().*End);
  for (size_t I = 1; I < Tracks.size(); ++I)
    Overhead -= std::min(Tracks[I - 1].*End, Tracks[I].*Start);
  return Overhead;
}

// Stretches the cells that start in row R over the rows they span, where
// vertical-align moves their content; the bottom of the lowest such row.
float PlaceCells(TMarroTableGrid& G, int32_t R) {
  float Bottom = 0;
  for (const TMarroTableCell& Cell : G.RowCells(R)) {
    TMarroRenderItem& Box = *Cell.Item;
    const int32_t Last = std::min(R + Cell.RowSpan - 1, G.RowCount - 1);
    Box.Pos.Y = G.Rows[R].Top + Box.TopEdge();
    Box.Pos.Height = G.Rows[Last].Bottom - G.Rows[R].Top - VertEdgesOf(Box);
    Box.ApplyVerticalAlign();
    Bottom = std::max(Bottom, G.Rows[Last].Bottom);
  }
  return Bottom;
}

enum class TColumnPass { ReadWidths, PlaceBoxes };

// A col or colgroup width attribute: px or a percentage from the leading
// run of digits and dots.
bool ReadColumnWidth(const TMarroElement& Element, TMarroCssLength& Length) {
  std::string Text(TrimChars(Element.GetAttr("width"), kCssWhitespace));
  const bool Percent = !Text.empty() && Text.back() == '%';
  if (Percent) Text.pop_back();
  size_t End = 0;
  while (End < Text.size() && (base::IsAsciiDigit(Text[End]) || Text[End] == '.')) ++End;
  if (End == 0) return false;
  double Value = 0;
  const auto Result = std::from_chars(Text.data(), Text.data() + End, Value);
  if (Result.ec != std::errc()) return false;
  Value = std::clamp(Value, -10000000.0, 10000000.0);
  Length = MakeLength(float(Value), Percent ? cssUnitsPercentage : cssUnitsPx);
  return true;
}

// Walks column and column-group boxes in document order (the paint passes
// arrive with painting).
class TColumnWalker {
 public:
  TColumnWalker(TMarroTableGrid& AGrid, TColumnPass APass, float AOffset)
      : Grid_(AGrid), Pass_(APass), Offset_(AOffset) {}

  void VisitChildren(TMarroRenderItem& Parent) {
    for (auto& Child : Parent.Children) {
      const uint8_t D = DisplayOf(*Child);
      if (D == mdTableColumnGroup) {
        VisitGroup(*Child);
      } else if (D == mdTableColumn) {
        VisitColumn(*Child);
      } else if (IsAnonymousColumnWrapper(*Child)) {
        VisitChildren(*Child);
      }
    }
  }

 private:
  void VisitGroup(TMarroRenderItem& Group) {
    const int32_t Start = Counter_;
    bool HasColumns = false;
    for (auto& Child : Group.Children) {
      if (DisplayOf(*Child) != mdTableColumn) continue;
      HasColumns = true;
      VisitColumn(*Child);
    }
    if (!HasColumns) {
      VisitColumn(Group);
    } else if (Pass_ == TColumnPass::PlaceBoxes) {
      Place(Group, Start, Counter_ - Start);
    }
  }

  void VisitColumn(TMarroRenderItem& Column) {
    const int32_t Span = ReadSpanAttribute(*Column.Element, "span", 1000);
    if (Pass_ == TColumnPass::ReadWidths) {
      TMarroCssLength Width;
      if (ReadColumnWidth(*Column.Element, Width)) {
        for (int32_t J = Counter_; J < Counter_ + Span && J < Grid_.ColCount; ++J) {
          TMarroTableColumn& Col = Grid_.ColumnRef(J);
          if (Col.CssWidth.IsPredefined()) Col.CssWidth = Width;
        }
      }
    } else {
      Place(Column, Counter_, Span);
    }
    Counter_ += Span;
  }

  void Place(TMarroRenderItem& Box, int32_t First, int32_t Count) {
    Box.Pos.Clear();
    if (First >= Grid_.ColCount || Grid_.RowCount == 0 || Count <= 0) return;
    const int32_t Last = std::min(First + Count - 1, Grid_.ColCount - 1);
    const TMarroTableRow& Top = Grid_.Rows.front();
    const TMarroTableRow& Bottom = Grid_.Rows.back();
    Box.Pos.Init(Grid_.Columns[First].Left, Top.Top + Offset_,
                 Grid_.Columns[Last].Right - Grid_.Columns[First].Left, Bottom.Bottom - Top.Top);
  }

  TMarroTableGrid& Grid_;
  TColumnPass Pass_;
  float Offset_;
  int32_t Counter_ = 0;
};

}  // namespace

bool IsTableRowOrGroup(const TMarroRenderItem& Item) {
  const uint8_t D = DisplayOf(Item);
  return D == mdTableRow || IsRowGroupDisplay(D);
}

int32_t ReadSpanAttribute(const TMarroElement& Element, std::string_view Name, int32_t Maximum) {
  const std::string Text(TrimChars(Element.GetAttr(Name), kCssWhitespace));
  const char* Begin = Text.data();
  const char* End = Begin + Text.size();
  if (Begin != End && *Begin == '+') ++Begin;
  int64_t Value = 0;
  const auto Result = std::from_chars(Begin, End, Value);
  if (Begin == End || Result.ec != std::errc() || Result.ptr != End) {
    // Out of range one way or the other: clamp by the sign.
    if (Result.ec == std::errc::result_out_of_range && Result.ptr == End)
      return Text[0] == '-' ? 1 : Maximum;
    return 1;
  }
  return static_cast<int32_t>(std::clamp<int64_t>(Value, 1, Maximum));
}

TMarroRenderTable::~TMarroRenderTable() = default;

TMarroRenderItem* TMarroRenderTable::InitChild(std::unique_ptr<TMarroRenderItem>& Slot) {
  TMarroRenderItem* Parent = Slot->Parent;
  if (std::unique_ptr<TMarroRenderItem> Replacement = Slot->Init()) {
    Slot = std::move(Replacement);
    Slot->Parent = Parent;
  }
  return Slot.get();
}

void TMarroRenderTable::AddRowGroup(TMarroRenderItem& Group) {
  if (Group.Element) Group.Element->AddRenderItem(&Group);
  Grid->EndRowGroup();
  for (auto& Child : Group.Children) {
    if (DisplayOf(*Child) == mdTableRow) AddRow(*Child);
  }
  Grid->EndRowGroup();
}

void TMarroRenderTable::AddRow(TMarroRenderItem& Row) {
  if (IsAnonymousColumnWrapper(Row)) return;
  if (Row.Element) Row.Element->AddRenderItem(&Row);
  Grid->AddRow(&Row, Row.Element->GetCss()->Height());
  for (auto& Slot : Row.Children) {
    if (DisplayOf(*Slot) != mdTableCell) continue;
    TMarroRenderItem* Cell = InitChild(Slot);
    const TMarroElement& E = *Cell->Element;
    Grid->AddCell(Cell, ReadSpanAttribute(E, "colspan", 1000),
                  ReadSpanAttribute(E, "rowspan", 65534), Cell->Borders, E.GetCss()->Width(),
                  E.GetCss()->Height());
  }
}

std::unique_ptr<TMarroRenderItem> TMarroRenderTable::Init() {
  Grid = std::make_unique<TMarroTableGrid>();
  const TGridCounts Counts = CountGrid(*this);
  Grid->ExpectRows(Counts.Rows);
  Grid->Cells.reserve(Counts.Cells);
  // Header groups come first and footer groups last, wherever they stand
  // (CSS 2.1 §17.2).
  for (auto& Child : Children)
    if (DisplayOf(*Child) == mdTableHeaderGroup) AddRowGroup(*Child);
  for (auto& Child : Children) {
    const uint8_t D = DisplayOf(*Child);
    if (D == mdTableRowGroup) {
      AddRowGroup(*Child);
    } else if (D == mdTableRow) {
      AddRow(*Child);
    } else if (D == mdTableCaption) {
      Grid->Captions.push_back(InitChild(Child));
    }
  }
  for (auto& Child : Children)
    if (DisplayOf(*Child) == mdTableFooterGroup) AddRowGroup(*Child);
  Grid->Finish();
  TColumnWalker(*Grid, TColumnPass::ReadWidths, 0).VisitChildren(*this);

  SpacingX = SpacingY = 0;
  if (Element) {
    const TMarroCssProperties& Css = *Element->GetCss();
    if (Css.BorderCollapse == 1) {
      TMarroDocument* Document = Element->GetDocument();
      const auto Px = [&](const TMarroCssLength& Length) {
        return Document ? Document->ToPixels(Length, Css.FontMetrics(), 0) : Length.Resolve(0);
      };
      SpacingX = Px(Css.BorderSpacingX());
      SpacingY = Px(Css.BorderSpacingY());
    }
    Element->AddRenderItem(this);
  }
  return nullptr;
}

float TMarroRenderTable::DoLayout(float, float, const TMarroContainingBlock& Block,
                                  TMarroFormattingContext* Context, bool) {
  if (!Grid || !Element) return 0;
  TMarroContainingBlock C;
  CalcContainingBlock(C, Block);
  return LayoutGrid(Block, C, Context);
}

float TMarroRenderTable::LayoutGrid(const TMarroContainingBlock& Block,
                                    const TMarroContainingBlock& C,
                                    TMarroFormattingContext* Context) {
  const TTableInLayout InLayout;
  TMarroTableGrid& G = *Grid;
  const TMarroCssProperties& Css = *Element->GetCss();
  const bool Separate = Css.BorderCollapse == 1;
  const int32_t Cols = G.ColCount;
  const int32_t RowCount = G.RowCount;

  const double H = SpacingOverhead(Separate, SpacingX, Borders.Left, Borders.Right, G.Columns,
                                   &TMarroTableColumn::BorderLeft, &TMarroTableColumn::BorderRight);
  const float A = float(C.RenderWidth.Value - H);
  const bool AutoWidth = Css.Width().IsPredefined();

  const double V = SpacingOverhead(Separate, SpacingY, Borders.Top, Borders.Bottom, G.Rows,
                                   &TMarroTableRow::BorderTop, &TMarroTableRow::BorderBottom);
  // The containing block for the children is already without the table's
  // padding and borders; taking them off again would shrink the table.
  double Target = 0;
  if (C.Height.Kind != mskAuto && C.Height.Value > 0) Target = C.Height.Value;
  if (!Css.MinHeight().IsPredefined()) {
    const float Min = IsPercentLength(Css.MinHeight()) ? Css.MinHeight().Resolve(Block.Height.Value)
                                                       : Css.MinHeight().Value();
    Target = std::max(Target, double(Min));
  }
  const float RowTarget = float(Target - V);

  // Cell minimum and maximum widths, and from them those of the columns.
  // A column takes its cells in row order, as it would on its own.
  for (TMarroTableColumn& Column : G.Columns) Column.MinWidth = Column.MaxWidth = 0;
  std::vector<std::pair<int32_t, const TMarroTableCell*>> Spanning;  // column, cell
  const auto MeasureRows = [&](int32_t First, int32_t End) {
    for (int32_t R = First; R < End; ++R) {
      for (TMarroTableCell& Cell : G.RowCells(R)) {
        const int32_t J = Cell.Col;
        MeasureCell(Cell, G.Columns[J].CssWidth, A, Cols == 1 && !AutoWidth, C, Context);
        if (Cell.ColSpan > 1) Spanning.emplace_back(J, &Cell);
        if (Cell.ColSpan != 1) continue;
        TMarroTableColumn& Column = G.Columns[J];
        Column.MinWidth = std::max(Column.MinWidth, Cell.MinWidth);
        Column.MaxWidth = std::max(Column.MaxWidth, Cell.MaxWidth);
      }
    }
  };

  // Row heights from the final layout of each cell. A row whose height and
  // position are final places its cells at once, while their layout is
  // still in the processor's caches: when the rows have no height to share
  // out (a target of zero or less leaves them as they are, row heights
  // being never negative), every row above the first that starts a row
  // span. The others are placed when all rows are known.
  const auto* Document = Element->GetDocument();
  const bool Quirks = Document && Document->QuirksMode == qmQuirks;
  bool HasRowSpans = false;
  bool PlaceAtOnce = true;
  int32_t Placed = 0;
  float RH = 0;
  const auto StartRows = [&] {
    for (TMarroTableRow& Row : G.Rows) Row.Height = 0;
    HasRowSpans = false;
    PlaceAtOnce = !(RowTarget > 0);
    Placed = 0;
    RH = 0;
  };
  const auto LayOutRows = [&](int32_t First, int32_t End) {
    for (int32_t R = First; R < End; ++R) {
      for (const TMarroTableCell& Cell : G.RowCells(R)) {
        const int32_t J = Cell.Col;
        TMarroRenderItem& Box = *Cell.Item;
        const int32_t L = std::min(J + Cell.ColSpan - 1, Cols - 1);
        const float U = G.Columns[L].Right - G.Columns[J].Left;
        double I = double(L - J) * SpacingX;
        for (int32_t K = J; K <= L; ++K) I += G.Columns[K].Width;
        if (!(U <= I && I < U + 1)) I = U;
        Box.Layout(G.Columns[J].Left, 0, C.NewWidth(float(I), 0), Context, true);
        Box.Pos.Width = U - HorzEdgesOf(Box);
        float N = 0;
        if (!Cell.CssHeight.IsPredefined() && !IsPercentLength(Cell.CssHeight)) {
          N = Document ? Document->ToPixels(Cell.CssHeight, Box.Element->GetCss()->FontMetrics(), 0)
                       : Cell.CssHeight.Resolve(0);
          if (!Quirks && Box.Element->GetCss()->BoxSizing != 1) N += VertEdgesOf(Box);
        }
        if (Cell.RowSpan > 1) {
          HasRowSpans = true;
          continue;
        }
        G.Rows[R].Height = std::max({G.Rows[R].Height, Box.Pos.Height + VertEdgesOf(Box), N});
      }
      PlaceAtOnce = PlaceAtOnce && !HasRowSpans;
      if (!PlaceAtOnce) continue;
      G.CalcRowMinHeight(R);
      G.CalcRowPosition(R, Borders, Separate, SpacingY);
      RH = std::max(RH, PlaceCells(G, R));
      Placed = R + 1;
    }
  };

  // A table laid out again at the width of its last layout mostly gets the
  // columns it had. Its cells are then laid out for good at those columns a
  // few rows at a time, right after they are measured and while they are
  // still in the processor's caches, and again only if the columns come out
  // otherwise: a large table's cells no longer fit the caches, and a second
  // pass over all of them costs a trip to memory per cell. What a column
  // gives the layout of its cells is kept to tell.
  // Only the outermost table on the thread guesses: a table nested in a
  // cell is laid out again with every layout of the cell, and guesses
  // missed at each level would multiply with the depth.
  struct TPlace {
    float Width, Left, Right;
    bool operator==(const TPlace&) const = default;
  };
  std::vector<TPlace> Guessed;
  if (TablesInLayout == 1 && (G.LaidOutAt[0] == A || G.LaidOutAt[1] == A) && !G.GuessMissed &&
      !G.Columns.empty()) {
    Guessed.reserve(G.Columns.size());
    for (const TMarroTableColumn& Column : G.Columns)
      Guessed.push_back({Column.Width, Column.Left, Column.Right});
  }
  StartRows();
  // Rows of about kCellsAtOnce cells, a few hundred kilobytes of boxes.
  constexpr size_t kCellsAtOnce = 256;
  for (int32_t First = 0, End = 0; First < RowCount; First = End) {
    size_t Cells = 0;
    for (End = First; End < RowCount && Cells < kCellsAtOnce; ++End)
      Cells += G.RowCells(End).size();
    MeasureRows(First, End);
    if (!Guessed.empty()) LayOutRows(First, End);
  }
  for (const auto& [J, Cell] : Spanning) {
    const int32_t Last = J + Cell->ColSpan - 1;
    double MinSum = 0, MaxSum = 0;
    for (int32_t K = J; K <= Last; ++K) {
      MinSum += G.Columns[K].MinWidth;
      MaxSum += G.Columns[K].MaxWidth;
    }
    if (MinSum < Cell->MinWidth) G.DistributeMinWidth(float(Cell->MinWidth - MinSum), J, Last);
    if (MaxSum < Cell->MaxWidth) G.DistributeMaxWidth(float(Cell->MaxWidth - MaxSum), J, Last);
  }

  float MinTotal = 0, MaxTotal = 0;
  const float S = G.CalcColumnWidths(A, AutoWidth, Css.TableLayout == 1, MinTotal, MaxTotal);
  float TW = float(S + H);
  const float MW = float(MaxTotal + H);
  if (Css.TableLayout == 1) {
    // Columns wider than the available width widen the table rather than
    // spill out of it.
    double Sum = H;
    for (const TMarroTableColumn& Column : G.Columns) Sum += Column.Width;
    TW = std::max(TW, float(Sum));
  }
  G.CalcColumnPositions(Borders, Separate, SpacingX);
  bool Missed = Guessed.empty();
  for (size_t K = 0; K < Guessed.size() && !Missed; ++K) {
    const TMarroTableColumn& Column = G.Columns[K];
    Missed = !(Guessed[K] == TPlace{Column.Width, Column.Left, Column.Right});
  }
  if (Missed) {
    StartRows();
    LayOutRows(0, RowCount);
  }
  G.GuessMissed = Missed && !Guessed.empty();
  if (G.LaidOutAt[0] != A) {
    G.LaidOutAt[1] = G.LaidOutAt[0];
    G.LaidOutAt[0] = A;
  }
  if (HasRowSpans) {
    for (const TMarroTableCell& Cell : G.Cells) {
      const int32_t R = Cell.Row;
      const int32_t Last = std::min(R + Cell.RowSpan - 1, RowCount - 1);
      if (Last == R) continue;
      double Sum = 0;
      for (int32_t K = R; K <= Last; ++K) Sum += G.Rows[K].Height;
      const double Need = double(Cell.Item->Pos.Height) + VertEdgesOf(*Cell.Item);
      if (Sum < Need) G.Rows[Last].Height = float(G.Rows[Last].Height + (Need - Sum));
    }
  }
  // Placed rows come out of these as they are.
  G.CalcRowHeights(RowTarget);
  G.CalcRowPositions(Borders, Separate, SpacingY);
  for (int32_t R = Placed; R < RowCount; ++R) RH = std::max(RH, PlaceCells(G, R));
  if (Separate) {
    RH += SpacingY;
  } else if (RowCount > 0) {
    RH -= std::min(Borders.Bottom, G.Rows[RowCount - 1].BorderBottom);
  }

  // Captions (CSS 2.1 §17.4): across the table's border box, above or below.
  const float CaptionWidth = Borders.Left + TW + Borders.Right;
  double Running = -Borders.Top;
  for (TMarroRenderItem* Caption : G.Captions) {
    if (Caption->Element->GetCss()->CaptionSide != 0) continue;
    Caption->Layout(-Borders.Left, float(Running), C.NewWidth(CaptionWidth, 0), Context, false);
    Running += double(Caption->Pos.Height) + VertEdgesOf(*Caption);
  }
  const float CT = float(Running + Borders.Top);
  G.CaptionTop = CT;
  if (CT != 0) {
    for (const TMarroTableCell& Cell : G.Cells) Cell.Item->Pos.Y += CT;
  }
  double CB = 0;
  for (TMarroRenderItem* Caption : G.Captions) {
    if (Caption->Element->GetCss()->CaptionSide == 0) continue;
    Caption->Layout(-Borders.Left, float(RH + CT + CB), C.NewWidth(CaptionWidth, 0), Context,
                    false);
    CB += double(Caption->Pos.Height) + VertEdgesOf(*Caption);
  }
  G.CaptionBottom = float(CB);

  if (Cols > 0 && RowCount > 0) {
    for (const TMarroTableRow& Row : G.Rows) {
      if (!Row.Item) continue;
      Row.Item->Pos.Init(G.Columns[0].Left, Row.Top + CT,
                         G.Columns[Cols - 1].Right - G.Columns[0].Left, Row.Bottom - Row.Top);
    }
  }
  for (auto& Child : Children) {
    if (!IsRowGroupDisplay(DisplayOf(*Child))) continue;
    const TMarroRenderItem* First = nullptr;
    const TMarroRenderItem* Last = nullptr;
    for (const auto& Row : Child->Children) {
      if (DisplayOf(*Row) != mdTableRow) continue;
      if (!First) First = Row.get();
      Last = Row.get();
    }
    if (!First) continue;
    Child->Pos.Init(First->Pos.X, First->Pos.Y, First->Pos.Width,
                    Last->Pos.Y + Last->Pos.Height - First->Pos.Y);
  }
  TColumnWalker(G, TColumnPass::PlaceBoxes, CT).VisitChildren(*this);

  Pos.Width = TW;
  Pos.Height = float(double(RH) + CT + CB);
  const float Edges = HorzEdgesOf(*this);
  if (C.Width.Kind == mskFixed || G.HasPercentColumns) return Edges + TW;
  return Edges + std::min(TW, MW);
}

void TMarroRenderTableRow::GetInlineBoxes(std::vector<TMarroPosition>& List) const {
  for (const auto& Child : Children) {
    if (DisplayOf(*Child) != mdTableCell) continue;
    const TMarroRenderItem& Cell = *Child;
    TMarroPosition Box;
    Box.Init(Cell.Pos.X - Cell.Padding.Left - Cell.Borders.Left,
             Cell.Pos.Y - Cell.TopEdge() - Padding.Top - Borders.Top,
             Cell.Pos.Width + Cell.Padding.Left + Cell.Padding.Right + Cell.Borders.Left +
                 Cell.Borders.Right,
             Cell.Pos.Height + VertEdgesOf(Cell) + Padding.Top + Padding.Bottom + Borders.Top +
                 Borders.Bottom);
    List.push_back(Box);
  }
}

}  // namespace marro
