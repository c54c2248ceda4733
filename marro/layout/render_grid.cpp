/*
 * Lays out a grid container: it turns the style's templates and placement lines into tracks and
 * items, sizes the tracks from their content, and places each item's box in its area.
 * LayoutContent drives the work, and every step reads what the one before left in Items, Columns,
 * Rows and Occupancy. Items are collected, tracks built and cells assigned first; then columns are
 * sized, items are laid out at those widths to learn their heights, and rows are sized from these.
 * Rows may be sized a second time when a stretched layout outgrows them. Init runs separately,
 * ahead of layout, and wraps loose text and inline children so that each item is a block.
 */
#include "marro/layout/render_grid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "marro/css/css_properties.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"

namespace marro {

namespace {

std::unique_ptr<TMarroRenderItem> MakeGrid(TMarroElement* Element) {
  return std::make_unique<TMarroRenderGrid>(Element);
}

// Both pointers are dereferenced unchecked, so the item must have an element with a computed
// style. Loops over Children skip boxes without an Element before calling this.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

// Beyond these a grid stops keeping track of its cells.
constexpr int64_t kCellBudget = 10000000;
// Stands in a template list ahead of two further entries, the minimum and the maximum of one
// track; BuildTracks folds the three into one.
constexpr int32_t kMinMaxMarker = 32766;
// Doubles as a marker: SizeTracks gives this growth limit to fr tracks, and a track whose limit
// has dropped below it no longer shares in the fr space.
constexpr float kFlexibleLimit = 1e9f;

// Alignment keyword positions of justify-/align-items and -self.
enum : int32_t {
  kAlignAuto = 0,
  kAlignNormal = 1,
  kAlignStretch = 2,
  kAlignCenter = 4,
  kAlignStart = 5,
  kAlignEnd = 6,
  kAlignSelfEnd = 8,
  kAlignFlexStart = 9,
  kAlignFlexEnd = 10,
};

// justify-content keyword positions.
enum : uint8_t {
  kJcNormal = 0,
  kJcFlexStart = 1,
  kJcFlexEnd = 2,
  kJcCenter = 3,
  kJcSpaceBetween = 4,
  kJcSpaceAround = 5,
  kJcEnd = 7,
  kJcRight = 9,
  kJcSpaceEvenly = 10,
};

// Encoded lines count from 0; everything negative is auto, a span, or a line still to be counted
// from the end.
bool IsLine(int32_t Value) {
  return Value >= 0;
}

// A span of n is kept as -n. A span of 1 would be -1, the same as auto, which does no harm because
// SpanOf returns 1 for both. Values below -99999 are lines counted from the end.
bool IsSpan(int32_t Value) {
  return Value <= -2 && Value > -99999;
}

// Expects lines that went through ResolveGridLines, where a known Start comes with a known End.
// Otherwise the span may sit on either side, and Start is preferred when both hold one.
int32_t SpanOf(int32_t Start, int32_t End) {
  if (IsLine(Start)) return End - Start;
  if (IsSpan(Start)) return -Start;
  if (IsSpan(End)) return -End;
  return 1;
}

// Rounds by the current floating-point mode, which by default sends ties to the even neighbour:
// 2.5 gives 2 and 3.5 gives 4.
int32_t RoundToInt(float Value) {
  return static_cast<int32_t>(std::nearbyint(Value));
}

// A keyword gap counts as zero, and a negative result, as a calc could give, is raised to zero so
// that tracks never overlap through their gap.
float GapOf(const TMarroCssLength& Gap, float Base) {
  if (Gap.IsPredefined()) return 0;
  return std::max(0.0f, Gap.Resolve(Base));
}

bool IsFr(const TMarroCssLength& Length) {
  return !Length.IsPredefined() && Length.Units() == cssUnitsFr;
}

// A calc that contains a percentage counts too, since it needs a base just as a plain percentage
// does.
bool IsPercent(const TMarroCssLength& Length) {
  return !Length.IsPredefined() &&
         (Length.Units() == cssUnitsPercentage || (Length.IsCalc() && Length.HasPercent()));
}

bool IsBorderBox(const TMarroRenderItem& Item) {
  return CssOf(Item).BoxSizing == 1;
}

float OuterWidth(const TMarroRenderItem& Item) {
  return Item.Pos.Width + Item.LeftEdge() + Item.RightEdge();
}

float OuterHeight(const TMarroRenderItem& Item) {
  return Item.Pos.Height + Item.TopEdge() + Item.BottomEdge();
}

// Margins plus, for content-box items, padding and borders.
float HorzExtra(const TMarroRenderItem& Item) {
  float Extra = Item.Margins.Left + Item.Margins.Right;
  if (!IsBorderBox(Item))
    Extra += Item.Padding.Left + Item.Padding.Right + Item.Borders.Left + Item.Borders.Right;
  return Extra;
}

float VertExtra(const TMarroRenderItem& Item) {
  float Extra = Item.Margins.Top + Item.Margins.Bottom;
  if (!IsBorderBox(Item))
    Extra += Item.Padding.Top + Item.Padding.Bottom + Item.Borders.Top + Item.Borders.Bottom;
  return Extra;
}

bool IsAutoSize(const TMarroCssLength& Length) {
  return Length.IsPredefined() && Length.PredefIndex() == 0;
}

// The keywords of a track size, in the order the style keeps them.
constexpr int32_t kMinContentTrack = 1;
constexpr int32_t kMaxContentTrack = 2;

bool IsKeyword(const TMarroCssLength& Length, int32_t Index) {
  return Length.IsPredefined() && Length.PredefIndex() == Index;
}

// Wider than any content's longest line: an item measured at it is as wide
// as its content laid out with no break it need not take.
constexpr float kUnboundedWidth = 1e6f;

}  // namespace

// Lets code that holds a TMarroRenderItemClass create a grid without naming its type.
TMarroRenderItemClass RenderGridClass = &MakeGrid;

// --- placement helpers ----------------------------------------------------

int32_t EncodeGridLine(const TMarroCssLength& Line) {
  if (Line.IsPredefined()) return -1;
  const float V = Line.Value();
  if (V > -1 && V < 1) return -1;
  if (Line.Units() == cssUnitsFr) return RoundToInt(std::max(V, -1001.0f)) - 100000;
  if (V > 0) return RoundToInt(std::min(V, 1001.0f)) - 1;
  return RoundToInt(std::max(V, -1000.0f));
}

void ResolveGridLines(int32_t& Start, int32_t& End, int32_t TrackCount) {
  // Lines from the end are resolved first, because the cases below only tell known lines from the
  // rest. With 3 tracks, -100001 gives 3, the line after the last track, and -100002 gives 2. A
  // line before the first track becomes 0.
  if (Start < -99999) Start = std::max(0, TrackCount + 100001 + Start);
  if (End < -99999) End = std::max(0, TrackCount + 100001 + End);
  if (!IsLine(Start) && IsLine(End)) {
    // With one side known the other follows from the span, auto counting as 1: End 4 with Start -2
    // gives Start 2. If neither side is known, both stay negative and AutoPlace chooses the cells.
    Start = std::max(0, End - std::abs(Start));
  } else if (!IsLine(End) && IsLine(Start)) {
    End = Start + std::abs(End);
  } else if (IsLine(Start) && IsLine(End) && End < Start) {
    std::swap(Start, End);
  }
  // Caps the grid at 1000 tracks on this axis and guarantees at least one track per item, so equal
  // lines such as 2 and 2 become 2 to 3.
  if (IsLine(Start)) {
    Start = std::min(Start, 999);
    End = std::min(End, 1000);
    if (End <= Start) End = Start + 1;
  }
}

void TMarroGridOccupancy::Clear() {
  Cells.clear();
  Rows = Cols = CapacityRows = CapacityCols = 0;
}

// Rows and Cols are the extent in use, the capacities what is allocated. Only the side that is too
// small grows, at least doubling, so that adding a row at a time does not copy every time: a 4 by
// 4 capacity asked for 5 rows becomes 8 by 4.
void TMarroGridOccupancy::EnsureSize(int32_t ARows, int32_t ACols) {
  Rows = std::max(Rows, ARows);
  Cols = std::max(Cols, ACols);
  if (Rows <= CapacityRows && Cols <= CapacityCols) return;
  const int32_t NewRows = Rows > CapacityRows ? std::max(Rows, 2 * CapacityRows) : CapacityRows;
  const int32_t NewCols = Cols > CapacityCols ? std::max(Cols, 2 * CapacityCols) : CapacityCols;
  std::vector<uint8_t> Resized(size_t(NewRows) * size_t(NewCols), 0);
  // Cells are copied one by one because the row stride changes with the column capacity; a block
  // copy would shift every row after the first.
  for (int32_t R = 0; R < CapacityRows; ++R)
    for (int32_t C = 0; C < CapacityCols; ++C)
      Resized[size_t(R) * size_t(NewCols) + size_t(C)] =
          Cells[size_t(R) * size_t(CapacityCols) + size_t(C)];
  Cells = std::move(Resized);
  CapacityRows = NewRows;
  CapacityCols = NewCols;
}

// Ends are exclusive. The size is ensured first, since the loop writes without checking the upper
// bounds.
void TMarroGridOccupancy::Mark(int32_t RowStart, int32_t ColStart, int32_t RowEnd, int32_t ColEnd) {
  EnsureSize(RowEnd, ColEnd);
  for (int32_t R = std::max(RowStart, 0); R < RowEnd; ++R)
    for (int32_t C = std::max(ColStart, 0); C < ColEnd; ++C)
      Cells[size_t(R) * size_t(CapacityCols) + size_t(C)] = 1;
}

// Cells beyond the extent in use count as free, which lets an item be placed partly or wholly
// outside the present grid and extend it.
bool TMarroGridOccupancy::IsOccupied(int32_t RowStart, int32_t ColStart, int32_t RowEnd,
                                     int32_t ColEnd) const {
  for (int32_t R = std::max(RowStart, 0); R < std::min(RowEnd, Rows); ++R)
    for (int32_t C = std::max(ColStart, 0); C < std::min(ColEnd, Cols); ++C)
      if (Cells[size_t(R) * size_t(CapacityCols) + size_t(C)]) return true;
  return false;
}

// --- building ---------------------------------------------------------------

std::unique_ptr<TMarroRenderItem> TMarroRenderGrid::Init() {
  // Children are moved into a new list rather than edited in place, so whatever is not adopted or
  // put in a run is destroyed when Children is replaced at the end.
  std::vector<std::unique_ptr<TMarroRenderItem>> Result;
  std::vector<std::unique_ptr<TMarroRenderItem>> Run;
  TMarroDocument* Document = Element ? Element->GetDocument() : nullptr;
  // Init may return a box that takes the place of the one it was called on, so the parent is set
  // before the call and again on the replacement.
  const auto Adopt = [&](std::unique_ptr<TMarroRenderItem> Box) {
    Box->Parent = this;
    if (std::unique_ptr<TMarroRenderItem> Replacement = Box->Init()) {
      Box = std::move(Replacement);
      Box->Parent = this;
    }
    Result.push_back(std::move(Box));
  };
  const auto Flush = [&] {
    while (!Run.empty() && Run.back()->Element->IsSpace()) Run.pop_back();
    // Trailing spaces are trimmed above, and leading white space never enters an empty run, so
    // white space between two items makes no item. Without a document there is nowhere to create
    // the anonymous element, and the run is dropped.
    if (Run.empty() || !Document) {
      Run.clear();
      return;
    }
    TMarroElement* Anonymous =
        Document->AddElement(TMarroHtmlTag::CreateAnonymous(Element, "display: block"));
    auto Block = std::make_unique<TMarroRenderBlock>(Anonymous);
    for (auto& Text : Run) Block->AddChild(std::move(Text));
    Run.clear();
    Adopt(std::move(Block));
  };
  for (auto& Child : Children) {
    if (!Child->Element) continue;
    if (CssOf(*Child).Display == mdInlineText) {
      // White space is kept once a run has begun, since it may separate two words of the same run.
      if (!Run.empty() || !Child->Element->IsWhiteSpace()) Run.push_back(std::move(Child));
      continue;
    }
    // The pending text must become an item before this child does, or the two would change places
    // in the source order.
    Flush();
    if (Child->Element->IsBlockLevel() || !Document) {
      Adopt(std::move(Child));
      continue;
    }
    if (CssOf(*Child).Display == mdNone) continue;
    TMarroElement* Anonymous =
        Document->AddElement(TMarroHtmlTag::CreateAnonymous(Child->Element, "display: block"));
    auto Block = std::make_unique<TMarroRenderBlock>(Anonymous);
    TMarroRenderItem* Inner = Block->AddChild(std::move(Child));
    // The block is not yet adopted, so its inner box is initialised here, and a replacement has to
    // be put in its slot and given the block as parent by hand.
    if (std::unique_ptr<TMarroRenderItem> Replacement = Inner->Init()) {
      Block->Children.back() = std::move(Replacement);
      Block->Children.back()->Parent = Block.get();
    }
    Adopt(std::move(Block));
  }
  Flush();
  Children = std::move(Result);
  if (Element) Element->AddRenderItem(this);
  // Null tells the caller to keep this box, as Adopt does with its own children.
  return nullptr;
}

// Builds fresh items on every layout, so placements and cached measurements do not carry over from
// an earlier one. Hidden boxes and absolute or fixed ones take no cell; LayoutContent lays the
// latter out separately.
void TMarroRenderGrid::CollectItems() {
  Items.clear();
  const TMarroCssProperties& Grid = CssOf(*this);
  for (size_t I = 0; I < Children.size(); ++I) {
    TMarroRenderItem& Child = *Children[I];
    if (!Child.Element) continue;
    const TMarroCssProperties& Css = CssOf(Child);
    if (Css.Display == mdNone || Css.Position == mpAbsolute || Css.Position == mpFixed) continue;
    auto Item = std::make_unique<TMarroGridItem>(&Child, int32_t(I));
    Item->ColStart = EncodeGridLine(Css.GridColumnStart());
    Item->ColEnd = EncodeGridLine(Css.GridColumnEnd());
    Item->RowStart = EncodeGridLine(Css.GridRowStart());
    Item->RowEnd = EncodeGridLine(Css.GridRowEnd());
    // The item's own keyword wins over the container's default, and normal is then treated as
    // stretch.
    Item->JustifySelf = Css.JustifySelf != kAlignAuto ? Css.JustifySelf : Grid.JustifyItems;
    if (Item->JustifySelf == kAlignNormal) Item->JustifySelf = kAlignStretch;
    Item->AlignSelf = Css.AlignSelf != kAlignAuto ? Css.AlignSelf : Grid.AlignItems;
    if (Item->AlignSelf == kAlignNormal) Item->AlignSelf = kAlignStretch;
    const bool LeftAuto = Css.Margins().Left.IsPredefined();
    const bool RightAuto = Css.Margins().Right.IsPredefined();
    const bool TopAuto = Css.Margins().Top.IsPredefined();
    const bool BottomAuto = Css.Margins().Bottom.IsPredefined();
    Item->AutoMarginsH = LeftAuto || RightAuto;
    Item->AutoMarginsV = TopAuto || BottomAuto;
    // The width property is not looked at here; LayoutItem uses this flag only when the width is
    // auto. The height flag below does include that test.
    Item->StretchWidth = Item->JustifySelf == kAlignStretch && !Item->AutoMarginsH;
    Item->StretchHeight =
        IsAutoSize(Css.Height()) && Item->AlignSelf == kAlignStretch && !Item->AutoMarginsV;
    // Auto margins replace the alignment keyword: a single auto margin takes all the free space on
    // its side, so an auto top pushes the item to the end, and two of them centre it.
    if (Item->AutoMarginsV)
      Item->AlignSelf = TopAuto && BottomAuto ? kAlignCenter : (TopAuto ? kAlignEnd : kAlignStart);
    if (Item->AutoMarginsH)
      Item->JustifySelf =
          LeftAuto && RightAuto ? kAlignCenter : (LeftAuto ? kAlignEnd : kAlignStart);
    Items.push_back(std::move(Item));
  }
}

void TMarroRenderGrid::BuildTracks() {
  const TMarroCssProperties& Css = CssOf(*this);
  const auto Build = [](const std::vector<TMarroCssLength>* Template,
                        std::vector<TMarroGridTrack>& Tracks) {
    Tracks.clear();
    if (!Template) return;
    const auto& T = *Template;
    for (size_t I = 0; I < T.size() && Tracks.size() < 1000; ++I) {
      TMarroGridTrack Track;
      // A list of marker, 100px, 1fr, auto gives two tracks: one from 100px to 1fr, with the index
      // moved past its two operands, and one auto. Size repeats the maximum for such a pair.
      if (T[I].IsPredefined() && T[I].PredefIndex() == kMinMaxMarker && I + 2 < T.size()) {
        Track.IsMinMax = true;
        Track.Min = T[I + 1];
        Track.Max = T[I + 2];
        Track.Size = T[I + 2];
        I += 2;
      } else {
        Track.Size = T[I];
      }
      Tracks.push_back(Track);
    }
  };
  Build(Css.GridTemplateColumns(), Columns);
  Build(Css.GridTemplateRows(), Rows);
}

void TMarroRenderGrid::AutoPlace() {
  Occupancy.Clear();
  int64_t Budget = kCellBudget;
  // All searches and markings draw on one budget of cells, which bounds the total work however
  // large the spans are. An area that exceeds what is left is refused without being charged.
  const auto Probe = [&](int32_t R0, int32_t C0, int32_t R1, int32_t C1) {
    const int64_t Area = int64_t(R1 - R0) * int64_t(C1 - C0);
    if (Area > Budget) return false;
    Budget -= Area;
    return true;
  };
  // The counts are taken before implicit tracks are added, so lines counted from the end refer to
  // the template's tracks only.
  const int32_t ColumnTracks = int32_t(Columns.size());
  const int32_t RowTracks = int32_t(Rows.size());
  for (auto& Item : Items) {
    ResolveGridLines(Item->ColStart, Item->ColEnd, ColumnTracks);
    ResolveGridLines(Item->RowStart, Item->RowEnd, RowTracks);
  }
  const auto AddTracks = [](std::vector<TMarroGridTrack>& Tracks, int32_t Count) {
    while (int32_t(Tracks.size()) < Count) {
      TMarroGridTrack Track;
      // Implicit tracks are auto, index 0 being the auto keyword.
      Track.Size.SetPredefined(0);
      Tracks.push_back(Track);
    }
  };
  const auto Commit = [&](TMarroGridItem& Item) {
    AddTracks(Columns, Item.ColEnd);
    AddTracks(Rows, Item.RowEnd);
    // The occupancy table covers the whole extent up to the farthest item, so the extent is
    // checked as well as the item's own area. An item over the limit is still placed and still
    // gets its tracks; only its cells go unmarked.
    const int64_t Extent = int64_t(std::max(Occupancy.Rows, Item.RowEnd)) *
                           int64_t(std::max(Occupancy.Cols, Item.ColEnd));
    if (Extent <= kCellBudget && Probe(Item.RowStart, Item.ColStart, Item.RowEnd, Item.ColEnd))
      Occupancy.Mark(Item.RowStart, Item.ColStart, Item.RowEnd, Item.ColEnd);
  };
  // Items with both lines known go first, so that the searches below find their cells taken. They
  // may overlap one another.
  for (auto& Item : Items)
    if (IsLine(Item->RowStart) && IsLine(Item->ColStart)) Commit(*Item);

  int32_t ColumnCount = std::max<int32_t>(1, int32_t(Columns.size()));
  for (auto& Item : Items) {
    if (!IsLine(Item->RowStart) || IsLine(Item->ColStart)) continue;
    const int32_t Span = SpanOf(Item->ColStart, Item->ColEnd);
    int32_t C = 0;
    // Looks for the first free start in the item's fixed rows. A span may run past the last
    // column, since cells out there are free. If three columns are all taken, the loop ends at 3
    // and the item opens a fourth column.
    for (; C < ColumnCount; ++C) {
      if (Probe(Item->RowStart, C, Item->RowEnd, C + Span) &&
          !Occupancy.IsOccupied(Item->RowStart, C, Item->RowEnd, C + Span))
        break;
    }
    C = std::max(0, std::min(C, 1000 - Span));
    Item->ColStart = C;
    Item->ColEnd = C + Span;
    Commit(*Item);
    ColumnCount = std::max(ColumnCount, int32_t(Columns.size()));
  }

  // The cursor is the start of the last item placed in this loop and never moves backwards, so
  // holes left behind it stay empty and items keep their source order.
  int32_t R0 = 0;
  int32_t C0 = 0;
  for (auto& Item : Items) {
    if (IsLine(Item->RowStart)) continue;
    const int32_t RowSpan = SpanOf(Item->RowStart, Item->RowEnd);
    const int32_t ColSpan = SpanOf(Item->ColStart, Item->ColEnd);
    // A span wider than the grid widens it first; otherwise the search below could not fit the
    // item in any row.
    ColumnCount = std::max(ColumnCount, ColSpan);
    // Bounds how far down a search may go, fewer rows for more columns: 3 columns give the cap of
    // 100000 rows, 1000 columns give 10000.
    const int32_t RowLimit = std::clamp<int32_t>(int32_t(kCellBudget / ColumnCount), 1000, 100000);
    int32_t R = R0;
    int32_t C = 0;
    if (IsLine(Item->ColStart)) {
      C = Item->ColStart;
      // The fixed column lies before the cursor, so staying in this row would step back; the
      // search begins one row down.
      if (C < C0) ++R;
      while (R + RowSpan < RowLimit && Probe(R, C, R + RowSpan, C + ColSpan) &&
             Occupancy.IsOccupied(R, C, R + RowSpan, C + ColSpan))
        ++R;
    } else {
      C = C0;
      bool Found = false;
      // Each row after the first is searched from column 0. With 3 columns, the cursor at row 0,
      // column 2 and a span of 2, nothing fits in row 0, and the item is tried at row 1, column 0.
      // When the budget runs out, the probe fails and the cell reached is taken as it is.
      for (; R + RowSpan < RowLimit; ++R, C = 0) {
        while (C + ColSpan <= ColumnCount && Probe(R, C, R + RowSpan, C + ColSpan) &&
               Occupancy.IsOccupied(R, C, R + RowSpan, C + ColSpan))
          ++C;
        if (C + ColSpan <= ColumnCount) {
          Found = true;
          break;
        }
      }
      // Covers a cursor already at the row limit, where the loop did not run and the cursor's
      // column may leave no room for the span.
      if (!Found && C + ColSpan > ColumnCount) C = 0;
    }
    R = std::min(R, RowLimit - RowSpan);
    Item->RowStart = R;
    Item->RowEnd = R + RowSpan;
    Item->ColStart = C;
    Item->ColEnd = C + ColSpan;
    Commit(*Item);
    ColumnCount = std::max(ColumnCount, int32_t(Columns.size()));
    R0 = R;
    C0 = C;
  }
}

// --- sizing -----------------------------------------------------------------

float TMarroRenderGrid::SpanSize(const std::vector<TMarroGridTrack>& Tracks, int32_t From,
                                 int32_t To) {
  From = std::max(From, 0);
  To = std::min(To, int32_t(Tracks.size()));
  if (From >= To) return 0;
  const TMarroGridTrack& Last = Tracks[size_t(To - 1)];
  return Last.Position + Last.BaseSize - Tracks[size_t(From)].Position;
}

// A line past the last track gives that track's far edge, and without tracks every line is at 0.
float TMarroRenderGrid::TrackPosition(const std::vector<TMarroGridTrack>& Tracks, int32_t Line) {
  if (Tracks.empty()) return 0;
  if (Line >= 0 && Line < int32_t(Tracks.size())) return Tracks[size_t(Line)].Position;
  if (Line < 0) return Tracks.front().Position;
  return Tracks.back().Position + Tracks.back().BaseSize;
}

// Axis 1 sizes Columns, another value Rows. Definite says whether Available is a real size to
// fill. All sizes are computed anew from the templates and the items' contributions, so calling it
// again after changing an item's Height is enough to resize the rows.
void TMarroRenderGrid::SizeTracks(int Axis, float Available, bool Definite, bool StretchAuto) {
  const TMarroCssProperties& Css = CssOf(*this);
  const bool IsColumns = Axis == 1;
  std::vector<TMarroGridTrack>& Tracks = IsColumns ? Columns : Rows;
  const float Gap = IsColumns ? GapOf(Css.ColumnGap(), Available) : GapOf(Css.RowGap(), Available);
  const size_t Count = Tracks.size();
  const float Gaps = Count > 0 ? float(Count - 1) * Gap : 0;
  // A percentage has no base on an indefinite axis and is then sized by content, as auto is.
  const auto IsFixed = [&](const TMarroCssLength& L) {
    return !L.IsPredefined() && !IsFr(L) && (!IsPercent(L) || Definite);
  };
  const auto Resolve = [&](const TMarroCssLength& L) {
    return std::max(0.0f, L.Resolve(Available));
  };

  bool AnyFlexible = false;
  for (TMarroGridTrack& T : Tracks) {
    const TMarroCssLength& MinFn = T.IsMinMax ? T.Min : T.Size;
    const TMarroCssLength& MaxFn = T.IsMinMax ? T.Max : T.Size;
    // Only the maximum makes a track flexible. A plain 1fr track is its own minimum too, which is
    // not a fixed length, so its content still sets a floor under its share.
    T.Flex = IsFr(MaxFn) && MaxFn.Value() > 0 ? MaxFn.Value() : 0;
    T.MinIsIntrinsic = !IsFixed(MinFn);
    T.MaxIsIntrinsic = T.Flex == 0 && !IsFixed(MaxFn);
    T.MinIsMaxContent = IsKeyword(MinFn, kMaxContentTrack);
    T.MaxIsMinContent = T.MaxIsIntrinsic && IsKeyword(MaxFn, kMinContentTrack);
    T.MaxIsAuto = T.MaxIsIntrinsic && !T.MaxIsMinContent && !IsKeyword(MaxFn, kMaxContentTrack);
    T.BaseSize = IsFixed(MinFn) ? Resolve(MinFn) : 0;
    if (T.Flex > 0) {
      T.GrowthLimit = kFlexibleLimit;
      AnyFlexible = true;
    } else if (T.MaxIsIntrinsic) {
      T.GrowthLimit = T.BaseSize;
    } else {
      T.GrowthLimit = std::max(Resolve(MaxFn), T.BaseSize);
    }
  }

  // Items in a single track come first and spanning ones second, so that a spanning item adds only
  // what its tracks still lack.
  for (int Pass = 0; Pass < 2; ++Pass) {
    for (const auto& Item : Items) {
      const int32_t Start = IsColumns ? Item->ColStart : Item->RowStart;
      const int32_t End = IsColumns ? Item->ColEnd : Item->RowEnd;
      if (Start < 0 || End > int32_t(Count) || End <= Start) continue;
      const int32_t Span = End - Start;
      if ((Pass == 0) != (Span == 1)) continue;
      const float MinContribution = IsColumns ? Item->MinContent : Item->Height;
      const float MaxContribution = IsColumns ? Item->MaxContent : Item->Height;
      // The gaps inside the span already hold part of the item, so they count towards its size.
      float SpanBase = float(Span - 1) * Gap;
      float SpanLimit = SpanBase;
      int32_t N = 0;
      int32_t M = 0;
      bool HasFlexible = false;
      for (int32_t I = Start; I < End; ++I) {
        const TMarroGridTrack& T = Tracks[size_t(I)];
        SpanBase += T.BaseSize;
        SpanLimit += T.GrowthLimit;
        if (T.MaxIsIntrinsic) ++M;
        if (T.Flex > 0) HasFlexible = true;
      }
      const bool FlexibleCase = Pass == 1 && HasFlexible;
      for (int32_t I = Start; I < End; ++I) {
        const TMarroGridTrack& T = Tracks[size_t(I)];
        // When a spanning item crosses an fr track, the fr tracks alone take up its shortage and
        // the others keep their size.
        if (T.MinIsIntrinsic && (!FlexibleCase || T.Flex > 0)) ++N;
      }
      for (int32_t I = Start; I < End; ++I) {
        TMarroGridTrack& T = Tracks[size_t(I)];
        // A max-content minimum takes the item's widest layout, a
        // min-content maximum its narrowest.
        const float Base = T.MinIsMaxContent ? MaxContribution : MinContribution;
        const float Limit = T.MaxIsMinContent ? MinContribution : MaxContribution;
        // The sums were taken before this loop, so the shares are equal. An item 210 wide over two
        // auto tracks of 50 with a gap of 10 has 110 and lacks 100, and each track grows by 50.
        if (T.MinIsIntrinsic && SpanBase < Base && N > 0 && (!FlexibleCase || T.Flex > 0))
          T.BaseSize += (Base - SpanBase) / float(N);
        if (T.MaxIsIntrinsic && SpanLimit < Limit && M > 0 && !FlexibleCase)
          T.GrowthLimit += (Limit - SpanLimit) / float(M);
        T.GrowthLimit = std::max(T.GrowthLimit, T.BaseSize);
      }
    }
  }

  if (!Definite) {
    for (TMarroGridTrack& T : Tracks)
      if (T.Flex == 0) T.BaseSize = T.GrowthLimit;
  } else {
    float Free = Available - Gaps;
    for (const TMarroGridTrack& T : Tracks) Free -= T.BaseSize;
    // Shares free space equally among tracks below their limit; what a capped track cannot use
    // goes round again. With 100 free and room for 20 and 200, the first pass adds 20 and 50, the
    // second gives the remaining 30 to the other track. The pass count bounds the loop against
    // rounding.
    for (size_t Pass = 0; Pass <= Count && Free > 0.01f; ++Pass) {
      int32_t Growing = 0;
      for (const TMarroGridTrack& T : Tracks)
        if (T.Flex == 0 && T.BaseSize < T.GrowthLimit) ++Growing;
      if (Growing == 0) break;
      const float Share = Free / float(Growing);
      for (TMarroGridTrack& T : Tracks) {
        if (T.Flex != 0 || T.BaseSize >= T.GrowthLimit) continue;
        const float Add = std::min(Share, T.GrowthLimit - T.BaseSize);
        T.BaseSize += Add;
        Free -= Add;
      }
    }
  }

  if (AnyFlexible && Definite) {
    float FrSize = 0;
    bool Changed = true;
    // A track whose content needs more than its share is frozen at its base size and the rest is
    // divided again. With 300 for two 1fr tracks based at 200 and 0, the share of 150 is too small
    // for the first, which keeps 200 and leaves 100 to the second. Each repeat freezes at least
    // one track, so the loop ends.
    while (Changed) {
      Changed = false;
      float Leftover = Gaps;
      float FlexSum = 0;
      for (const TMarroGridTrack& T : Tracks) {
        if (T.GrowthLimit < kFlexibleLimit) {
          Leftover += T.BaseSize;
        } else {
          FlexSum += T.Flex;
        }
      }
      if (FlexSum == 0) break;
      // The divisor is at least 1, so factors adding up to less than 1 leave space over: a lone
      // 0.5fr track takes half.
      FrSize = std::max(0.0f, Available - Leftover) / std::max(FlexSum, 1.0f);
      for (TMarroGridTrack& T : Tracks) {
        if (T.GrowthLimit >= kFlexibleLimit && T.Flex * FrSize < T.BaseSize) {
          T.GrowthLimit = T.BaseSize;
          Changed = true;
        }
      }
    }
    for (TMarroGridTrack& T : Tracks)
      if (T.GrowthLimit >= kFlexibleLimit) T.BaseSize = T.Flex * FrSize;
  } else if (AnyFlexible) {
    float FrSize = 0;
    // With no size to divide, one fr becomes large enough for the neediest track. Bases of 40 at
    // 1fr and 50 at 2fr ask for 40 and 25, so the tracks become 40 and 80.
    for (const TMarroGridTrack& T : Tracks)
      if (T.Flex > 0) FrSize = std::max(FrSize, T.BaseSize / std::max(T.Flex, 1.0f));
    for (TMarroGridTrack& T : Tracks)
      if (T.Flex > 0) T.BaseSize = std::max(T.BaseSize, T.Flex * FrSize);
  } else if (Definite && StretchAuto) {
    float Free = Available - Gaps;
    int32_t Auto = 0;
    for (const TMarroGridTrack& T : Tracks) {
      Free -= T.BaseSize;
      if (T.MaxIsAuto) ++Auto;
    }
    // Stretch auto Tracks (CSS Grid 1 §11.8): min-content and max-content
    // columns keep their size.
    if (Free > 0 && Auto > 0)
      for (TMarroGridTrack& T : Tracks)
        if (T.MaxIsAuto) T.BaseSize += Free / float(Auto);
  }

  // The gap is added after the last track too, but only to the running sum; the extent is read
  // from the last track's position and size.
  float Position = 0;
  for (TMarroGridTrack& T : Tracks) {
    T.Position = Position;
    Position += T.BaseSize + Gap;
  }
}

float TMarroRenderGrid::MeasureItem(TMarroGridItem& Item, float Width, float Height, int32_t Mode,
                                    bool HasHeight, bool Final, const TMarroContainingBlock& Block,
                                    TMarroFormattingContext* Context) {
  // Without a height the argument is replaced by one fixed value, so calls that differ only in an
  // unused height still match in the cache, which holds just the latest call.
  if (!HasHeight) Height = -1e9f;
  // A measurement leaves what the item holds as it was; a final layout
  // repeats only a final layout.
  if (Item.CacheValid && Item.CacheWidth == Width && Item.CacheHeight == Height &&
      Item.CacheMode == Mode && (Item.CacheLaidOut || !Final))
    return Item.CacheResult;
  const uint32_t SizeMode = static_cast<uint32_t>(Mode);
  const TMarroContainingBlock ItemBlock =
      HasHeight ? Block.NewWidthHeight(Width, Height, SizeMode) : Block.NewWidth(Width, SizeMode);
  TMarroRenderItem& Box = *Item.RenderItem;
  const float Result = Final ? Box.Layout(0, 0, ItemBlock, Context, false)
                             : Box.Measure(0, 0, ItemBlock, Context, false);
  Item.CacheValid = true;
  Item.CacheLaidOut = Final;
  Item.CacheWidth = Width;
  Item.CacheHeight = Height;
  Item.CacheMode = Mode;
  Item.CacheResult = Result;
  return Result;
}

// Resolve Intrinsic Track Sizes (CSS Grid 1 §11.5): every item of an
// intrinsic column contributes its min-content and its max-content width,
// whatever kind of box it is. Measured in the room the grid was given and
// taken whole, a flex row, a table or a box of a percentage edge kept its
// widest layout beside text that was squeezed to its narrowest.
void TMarroRenderGrid::MeasureItems(const TMarroContainingBlock& Block,
                                    TMarroFormattingContext* Context) {
  const int32_t ColumnCount = int32_t(Columns.size());
  for (auto& Owned : Items) {
    TMarroGridItem& Item = *Owned;
    TMarroRenderItem& Box = *Item.RenderItem;
    // Zero stays for an item whose columns are all of fixed size: it is never measured here, as
    // nothing would read its contributions.
    Item.MinContent = Item.MaxContent = 0;
    bool HasAuto = false;
    bool NeedsMin = false;
    for (int32_t C = std::max(Item.ColStart, 0); C < std::min(Item.ColEnd, ColumnCount); ++C) {
      const TMarroGridTrack& T = Columns[size_t(C)];
      const TMarroCssLength& MaxFn = T.IsMinMax ? T.Max : T.Size;
      const TMarroCssLength& MinFn = T.IsMinMax ? T.Min : T.Size;
      if (MaxFn.IsPredefined()) HasAuto = true;
      if (MinFn.IsPredefined() || IsFr(MinFn)) NeedsMin = true;
    }
    if (HasAuto) {
      // Its widest layout is its own, whatever room the grid was given:
      // measured in that room, grids nested in each other's intrinsic
      // columns asked each level at widths of every level above it. One
      // that takes a share of the width it is measured at is measured in
      // the grid's room, which bounds its widest layout, never less than
      // its edges (its content has no room then, however far past its
      // edges the grid's content has gone).
      const float Width = ReadsWidthOnlyAsRoom(Box)
                              ? kUnboundedWidth
                              : std::max(Block.RenderWidth.Value, Box.LeftEdge() + Box.RightEdge());
      MeasureItem(Item, Width, 0, msmMeasuring, false, false, Block, Context);
      Item.MaxContent = Item.MinContent = OuterWidth(Box);
    }
    if (NeedsMin) {
      // At a width of 0 the content breaks wherever it can, which gives its narrowest layout. It
      // is capped at the widest one, so the minimum never exceeds the maximum.
      const float Result = MeasureItem(Item, 0, 0, msmMeasuring, false, false, Block, Context);
      if (HasAuto) {
        Item.MinContent = std::min(Result, Item.MaxContent);
      } else {
        Item.MinContent = Item.MaxContent = Result;
      }
    }
  }
}

void TMarroRenderGrid::LayoutItem(TMarroGridItem& Item, const TMarroContainingBlock& Block,
                                  TMarroFormattingContext* Context, bool Stretch, bool Final) {
  TMarroRenderItem& Box = *Item.RenderItem;
  const TMarroCssProperties& Css = CssOf(Box);
  const float W = SpanSize(Columns, Item.ColStart, Item.ColEnd);
  // In the call made before the rows are sized, Stretch is false, so HasHeight is false too and
  // MeasureItem discards whatever comes from this height.
  const float H = SpanSize(Rows, Item.RowStart, Item.RowEnd);
  // Its percentage margins and padding are of its grid area's width (CSS
  // Grid 1 §6.2), now that the columns are sized.
  const bool Sized = !(Block.SizeMode & msmMeasuring);
  if (Sized) Box.CalcOutlines(W);
  int32_t Mode = Stretch && Item.StretchHeight ? int32_t(msmFixedHeight) : 0;
  if (IsAutoSize(Css.Width()))
    Mode |= Item.StretchWidth ? int32_t(msmFixedWidth) : int32_t(msmMeasuring);
  // A pixel height does not depend on the area, so no area height is passed for it; a percentage
  // needs one.
  const bool HeightInPx = !Css.Height().IsPredefined() && Css.Height().Units() == cssUnitsPx;
  const bool HasHeight =
      Stretch && (Item.StretchHeight || (!IsAutoSize(Css.Height()) && !HeightInPx));
  // In an area of 200 with margins of 10 and padding of 5 on each side and no borders, a
  // content-box item gets 170 and a border-box item 180. The outlines must be up to date by now,
  // as this reads them.
  float Width = W - HorzExtra(Box);
  if (Sized && (Mode & msmMeasuring)) {
    // Not stretched, it fits its content into its area (CSS 2.1 §10.3.5):
    // measured for its content's width in the room its area leaves, where
    // its percentage edges take nothing, then laid out at that width with
    // its edges of the area. What its content cannot go below (its longest
    // word) it keeps, past the area if need be, as a float does.
    const float Outer =
        MeasureItem(Item, Width, H - VertExtra(Box), Mode, HasHeight, false, Block, Context);
    // The measured width was taken with percentage edges of nothing, so the same edges must be in
    // place while they are subtracted; those of the area are then restored.
    Box.CalcOutlines(0);
    const float Content = Outer - HorzEdges(Box);
    Box.CalcOutlines(W);
    const float Own = IsBorderBox(Box)
                          ? Content + HorzEdges(Box) - Box.Margins.Left - Box.Margins.Right
                          : Content;
    Width = std::max(0.0f, Own);
    // The width is now settled, so the call below must lay the item out at it instead of measuring
    // again.
    Mode = (Mode & ~int32_t(msmMeasuring)) | int32_t(msmFixedWidth);
  } else if (Sized && !(Mode & msmFixedWidth)) {
    // A width of its own is of its area, as its edges are.
    Width = W;
  }
  // Laid out unstretched only to find its height; the stretched layout
  // that follows is the final one, unless the rows may still grow.
  MeasureItem(Item, Width, H - VertExtra(Box), Mode, HasHeight, Final, Block, Context);
}

void TMarroRenderGrid::JustifyColumns(float Available) {
  const int32_t N = int32_t(Columns.size());
  const float Free = Available - SpanSize(Columns, 0, N);
  // Columns that fill or overflow the width stay at the start, whatever the keyword.
  if (Free <= 0) return;
  const uint8_t J = CssOf(*this).JustifyContent;
  // Only positions move, not sizes. For 3 columns and 60 free, space-between shifts them by 0, 30
  // and 60, space-around by 10, 30 and 50, and space-evenly by 15, 30 and 45.
  for (int32_t I = 0; I < N; ++I) {
    float Shift = 0;
    switch (J) {
      case kJcFlexEnd:
      case kJcEnd:
      case kJcRight:
        Shift = Free;
        break;
      case kJcCenter:
        Shift = Free * 0.5f;
        break;
      case kJcSpaceBetween:
        // A single column stays at the start, which also avoids dividing by zero.
        if (N > 1) Shift = float(I) * Free / float(N - 1);
        break;
      case kJcSpaceAround: {
        const float Step = Free / float(N);
        Shift = Step * 0.5f + float(I) * Step;
        break;
      }
      case kJcSpaceEvenly: {
        const float Step = Free / float(N + 1);
        Shift = Step + float(I) * Step;
        break;
      }
      default:
        break;
    }
    Columns[size_t(I)].Position += Shift;
  }
}

void TMarroRenderGrid::PositionItems() {
  for (const auto& Owned : Items) {
    TMarroGridItem& Item = *Owned;
    TMarroRenderItem& Box = *Item.RenderItem;
    const float X0 = TrackPosition(Columns, Item.ColStart);
    const float Y0 = TrackPosition(Rows, Item.RowStart);
    const float W = SpanSize(Columns, Item.ColStart, Item.ColEnd);
    const float H = SpanSize(Rows, Item.RowStart, Item.RowEnd);
    const float OuterH = OuterHeight(Box);
    const float OuterW = OuterWidth(Box);
    int32_t Align = Item.AlignSelf;
    // Auto margins have no free space to take when the item is larger than its area, so it starts
    // at the area's edge. A keyword is still followed: centring 140 in 100 starts at -20.
    if (Item.AutoMarginsV && OuterH > H) Align = kAlignStart;
    int32_t Justify = Item.JustifySelf;
    if (Item.AutoMarginsH && OuterW > W) Justify = kAlignStart;
    const auto Place = [](int32_t A, float Start, float Span, float Outer) {
      if (A == kAlignCenter) return Start + (Span - Outer) * 0.5f;
      if (A == kAlignEnd || A == kAlignSelfEnd || A == kAlignFlexEnd) return Start + Span - Outer;
      return Start;
    };
    // Place gives the corner of the outer box, and the edge is added because Pos is the corner
    // inside margins, borders and padding.
    Box.Pos.Y = Place(Align, Y0, H, OuterH) + Box.TopEdge();
    Box.Pos.X = Place(Justify, X0, W, OuterW) + Box.LeftEdge();
    // A relatively positioned item moves by its offsets, a percentage of
    // its grid area (CSS Grid 1 §9.1).
    TMarroContainingBlock Area;
    Area.Init();
    Area.Width.Value = W;
    Area.Height.Value = H;
    // The position was just set from scratch and holds no earlier shift, so the flag is cleared to
    // have the offsets applied again.
    Box.RelativeShifted = false;
    Box.ApplyRelativeShift(Area);
  }
}

// Returns the extent of the columns and leaves the height in Pos. The order of the calls is fixed:
// placement adds implicit tracks that must exist before sizing, and an item's height depends on
// its final column widths.
float TMarroRenderGrid::LayoutContent(float X, float Y, bool, const TMarroContainingBlock& Block,
                                      TMarroFormattingContext* Context) {
  const TMarroCssProperties& Css = CssOf(*this);
  const float AvailableWidth = Block.RenderWidth.Value;
  // Measured for its content's size, a grid of a percentage height has
  // rows of their content's height, as it would with a height of auto.
  const bool Intrinsic = (Block.SizeMode & msmMeasuring) != 0 && Block.Height.Kind == mskPercent;
  const bool RowsIndefinite =
      (Block.Height.Kind == mskAuto || Intrinsic) && Block.MinHeight.Kind == mskNone;
  float AvailableHeight = 0;
  if (Block.Height.Kind != mskAuto) {
    AvailableHeight = Block.Height.Value;
  } else if (Block.MinHeight.Kind != mskNone) {
    AvailableHeight = Block.MinHeight.Value;
  }
  if (Css.BoxSizing == 1 && Block.Height.Kind != mskAuto)
    AvailableHeight -= Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom;

  CollectItems();
  BuildTracks();
  AutoPlace();

  const bool NotMeasuring = (Block.SizeMode & msmMeasuring) == 0;
  // During a measurement auto columns keep their content's size, so that spare room does not enter
  // the reported width. With other keywords the spare room goes between or beside the columns
  // instead.
  const bool StretchColumns =
      NotMeasuring && (Css.JustifyContent == kJcNormal || Css.JustifyContent == kJcFlexStart);
  MeasureItems(Block, Context);
  SizeTracks(1, AvailableWidth, true, StretchColumns);
  if (NotMeasuring) JustifyColumns(AvailableWidth);

  for (auto& Item : Items) {
    LayoutItem(*Item, Block, Context, false, false);
    // This unstretched height is what SizeTracks reads as both the smallest and the largest
    // contribution to the rows.
    Item->Height = OuterHeight(*Item->RenderItem);
  }
  SizeTracks(0, AvailableHeight, !RowsIndefinite, false);
  // An item whose stretched height is imposed is laid out for good at once;
  // one whose height is its own (a percentage of the area, or not
  // stretched) may reach past its rows and grow them, so it is measured
  // first and laid out for good once the rows are known. Laid out for good
  // at both, grids nested in each other's growing rows laid everything
  // under them out twice more per level.
  bool Grew = false;
  for (auto& Item : Items) {
    LayoutItem(*Item, Block, Context, true, Item->StretchHeight);
    const float Outer = OuterHeight(*Item->RenderItem);
    // The tolerance keeps rounding from passing for growth. An item 120 high in rows of 80 raises
    // its contribution to 120, and the rows are sized again after the loop, once all items have
    // reported.
    if (SpanSize(Rows, Item->RowStart, Item->RowEnd) < Outer - 0.01f) {
      Item->Height = Outer;
      Grew = true;
    }
  }
  if (Grew) SizeTracks(0, AvailableHeight, !RowsIndefinite, false);
  // A measurement reads the grid's size, which the rows give, and its
  // baselines, which its own box gives: where the items then go is not
  // asked. Laid out again at the grown rows, grids nested in each other's
  // growing rows were asked at more heights for every level.
  if (!IsMeasuring()) {
    for (auto& Item : Items) {
      // Without growth only items not yet laid out for good are left. After growth all are asked
      // again, but one whose area did not change is answered from MeasureItem's cache.
      if (Grew || !Item->StretchHeight) LayoutItem(*Item, Block, Context, true, true);
    }
  }
  PositionItems();

  // Their static position; positioned layout moves them to their place.
  for (const auto& Child : Children) {
    if (!Child->Element) continue;
    const uint8_t Position = CssOf(*Child).Position;
    if (Position == mpAbsolute || Position == mpFixed) Child->Layout(0, 0, Block, Context, false);
  }

  // The last row's end is the content height, without a trailing gap; a grid without rows has
  // none.
  Pos.Height = Rows.empty() ? 0 : Rows.back().Position + Rows.back().BaseSize;
  Pos.X = X + LeftEdge();
  Pos.Y = Y + TopEdge();
  return SpanSize(Columns, 0, int32_t(Columns.size()));
}

}  // namespace marro
