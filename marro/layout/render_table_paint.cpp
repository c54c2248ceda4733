// Painting and hit testing of tables. Cells, rows and row groups are placed
// relative to the table's content box, so the table walks its grid itself
// instead of letting the generic walk add the rows' positions on the way.
#include "marro/css/background.h"
#include "marro/dom/container.h"
#include "marro/dom/element.h"
#include "marro/layout/render_table.h"
#include "marro/layout/scroll_view.h"

namespace marro {

namespace {

// Element must be set; callers test it themselves or through Hidden.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

// The order of the tests matters: a box without an element has no style to read. After a false
// result, Element and CssOf can be used.
bool Hidden(const TMarroRenderItem& Item) {
  return Item.Skip || !Item.Element || CssOf(Item).Display == mdNone;
}

bool ClipsOverflow(const TMarroRenderItem& Item) {
  const TMarroCssProperties& Css = CssOf(Item);
  return Css.Overflow != 0 || Css.OverflowX != 0;
}

// The right and bottom edges are excluded, so a point on an edge shared by two boxes belongs to
// one of them. For X 10 and Width 20, 10 is inside and 30 is not.
bool InsideContent(const TMarroRenderItem& Item, float X, float Y) {
  const TMarroPosition& P = Item.Pos;
  return X >= P.X && X < P.X + P.Width && Y >= P.Y && Y < P.Y + P.Height;
}

// Turns a point from the space S is placed in into the space of its content. At X 130, with S at
// 100 and scrolled by 40, the point is 70: scrolled content lies that much further along than it
// appears.
void LocalPoint(const TMarroRenderItem& S, float X, float Y, float& LX, float& LY) {
  LX = X - S.Pos.X + (S.ScrollView ? S.ScrollView->GetScrollX() : 0);
  LY = Y - S.Pos.Y + (S.ScrollView ? S.ScrollView->GetScrollY() : 0);
}

// Calls Visit for each cell of the grid, row by row in column order, or in
// the reverse order, until it returns true.
template <typename F>
void ForEachCell(TMarroTableGrid& Grid, bool Reverse, F&& Visit) {
  // The count is fixed before the first call, so Visit must not add or remove cells. Item is
  // dereferenced without a test because AddCell requires a box.
  const size_t Count = Grid.Cells.size();
  for (size_t I = 0; I < Count; ++I)
    if (Visit(*Grid.Cells[Reverse ? Count - 1 - I : I].Item)) return;
}

// Paints a part such as a column or row group, which has a box but isn't drawn as a box of its
// own. X and Y are the origin of the table's content, to which Part.Pos is relative.
void DrawTablePartBackground(const TMarroRenderItem& Part, TMarroPaintHandle Handle, float X,
                             float Y, const TMarroPosition* Clip) {
  TMarroElement& Element = *Part.Element;
  const TMarroBackground* Background = Element.GetBackground(false);
  TMarroContainer* Container = Element.GetContainer();
  if (!Background || !Container || Part.Pos.Width <= 0 || Part.Pos.Height <= 0 || !Part.IsVisible())
    return;
  TMarroPosition Box = Part.Pos;
  Box.X += X;
  Box.Y += Y;
  if (Clip && !Box.Intersects(*Clip)) return;
  const TMarroBackgroundBox Edges{Part.Padding, Part.Borders};
  // In CSS the first background layer is the topmost, so painting runs from the last index to the
  // first.
  for (int32_t Index = Background->GetLayerCount() - 1; Index >= 0; --Index) {
    TMarroBackgroundLayer Layer;
    if (!Background->GetLayer(Index, Box, Element, Edges, Layer, nullptr)) continue;
    // Set after GetLayer so that these values are the ones used: the layer is clipped to the whole
    // part. Snapping to pixels keeps neighbouring parts from leaving seams.
    Layer.BorderBox = Box;
    Layer.ClipBox = Box;
    Layer.BorderBox.SnapToPixels();
    Layer.ClipBox.SnapToPixels();
    Layer.ImageRect.SnapToPixels();
    Background->DrawLayer(Index, Handle, Layer, *Container, CssOf(Part).Color);
  }
}

// Column groups in one pass, columns in the other, in document order; a
// group without columns only paints as a group.
void DrawColumnBackgrounds(const TMarroRenderItem& Parent, bool Groups, TMarroPaintHandle Handle,
                           float X, float Y, const TMarroPosition* Clip) {
  for (const auto& Child : Parent.Children) {
    if (!Child->Element) continue;
    const uint8_t D = CssOf(*Child).Display;
    if (D == mdTableColumnGroup) {
      if (Groups) {
        DrawTablePartBackground(*Child, Handle, X, Y, Clip);
      } else {
        for (const auto& Column : Child->Children)
          if (Column->Element && CssOf(*Column).Display == mdTableColumn)
            DrawTablePartBackground(*Column, Handle, X, Y, Clip);
      }
    } else if (D == mdTableColumn) {
      // A column outside a group still belongs to the column pass, so it lies above the group
      // backgrounds painted earlier.
      if (!Groups) DrawTablePartBackground(*Child, Handle, X, Y, Clip);
    } else if (IsAnonymousColumnWrapper(*Child)) {
      DrawColumnBackgrounds(*Child, Groups, Handle, X, Y, Clip);
    }
  }
}

}  // namespace

// Runs once per paint layer. Backgrounds of column groups, columns, row groups and rows belong to
// the block layer alone and go down in that order before the cells, so that each shows through
// transparent parts of what lies above it, as CSS stacks table layers.
void TMarroRenderTable::DrawChildren(TMarroPaintHandle Handle, float X, float Y,
                                     const TMarroPosition* Clip, int32_t Layer, int32_t Z) {
  if (!Element || !Grid) return;
  const float OX = X + Pos.X;
  const float OY = Y + Pos.Y;
  const auto DrawBox = [&](TMarroRenderItem& Box) {
    if (Hidden(Box)) return;
    // Visibility stops just the box's own painting. Its children are still walked, because a
    // descendant can be visible inside a hidden box, and because they may have content in other
    // layers.
    if (Layer == kMarroLayerBlocks && Box.IsVisible())
      Box.Element->Draw(Handle, OX, OY, Clip, &Box);
    Box.DrawChildren(Handle, OX, OY, Clip, Layer, Z);
  };

  for (TMarroRenderItem* Caption : Grid->Captions)
    if (Caption) DrawBox(*Caption);

  if (Layer == kMarroLayerBlocks) {
    DrawColumnBackgrounds(*this, true, Handle, OX, OY, Clip);
    DrawColumnBackgrounds(*this, false, Handle, OX, OY, Clip);
    for (const auto& Child : Children) {
      if (Hidden(*Child)) continue;
      const uint8_t D = CssOf(*Child).Display;
      if (D == mdTableRowGroup || D == mdTableHeaderGroup || D == mdTableFooterGroup)
        DrawTablePartBackground(*Child, Handle, OX, OY, Clip);
    }
    // Rows paint a background here and nothing else; their cells come from the grid below, so
    // walking the row's children too would paint them twice. Anonymous rows have no Item and are
    // passed over.
    for (const TMarroTableRow& Row : Grid->Rows)
      if (Row.Item && !Hidden(*Row.Item) && Row.Item->IsVisible())
        Row.Item->Element->DrawBackground(Handle, OX, OY, Clip, Row.Item);
  }

  ForEachCell(*Grid, false, [&](TMarroRenderItem& Cell) {
    DrawBox(Cell);
    return false;
  });
}

// Searches the captions, then the cells, each from last to first, so that of two overlapping cells
// the one painted later wins. A table that clips its overflow rejects points outside its content
// box before looking at any child.
TMarroElement* TMarroRenderTable::GetChildByPoint(float X, float Y, float ClientX, float ClientY,
                                                  int32_t, int32_t, const TMarroHitFilter& Filter) {
  if (!Element || !Grid) return nullptr;
  if (ClipsOverflow(*this) && !InsideContent(*this, X, Y)) return nullptr;
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  const auto Try = [&](TMarroRenderItem& Box, bool IsCell) -> TMarroElement* {
    if (Hidden(Box)) return nullptr;
    // Working on a copy keeps one box's inverse transform from affecting the point tested against
    // the next box.
    float PX = LX;
    float PY = LY;
    if (CssOf(Box).HasTransform()) Box.InverseTransformPoint(PX, PY);
    if (TMarroElement* Found = Box.GetElementByPoint(PX, PY, ClientX, ClientY, Filter))
      return Found;
    // Descendants had their chance first, so the cell itself answers for its empty area, if the
    // filter is unset or accepts it. A caption gets no such fallback here.
    if (IsCell && Box.IsPointInside(PX, PY) && (!Filter || Filter(Box))) return Box.Element;
    return nullptr;
  };
  for (auto It = Grid->Captions.rbegin(); It != Grid->Captions.rend(); ++It)
    if (*It)
      if (TMarroElement* Found = Try(**It, false)) return Found;
  TMarroElement* Result = nullptr;
  ForEachCell(*Grid, true, [&](TMarroRenderItem& Cell) {
    Result = Try(Cell, true);
    return Result != nullptr;
  });
  return Result;
}

// Takes the same route as GetChildByPoint but has no fallback to the cell, so a point over empty
// cell space gives null unless the cell's own search finds text. Hidden comes first because
// ClipsOverflow needs an element.
TMarroElement* TMarroRenderTable::GetTextElementAtPoint(float X, float Y) {
  if (Hidden(*this) || !Grid) return nullptr;
  if (ClipsOverflow(*this) && !InsideContent(*this, X, Y)) return nullptr;
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  const auto Try = [&](TMarroRenderItem& Box) -> TMarroElement* {
    if (Hidden(Box)) return nullptr;
    float PX = LX;
    float PY = LY;
    if (CssOf(Box).HasTransform()) Box.InverseTransformPoint(PX, PY);
    return Box.GetTextElementAtPoint(PX, PY);
  };
  for (auto It = Grid->Captions.rbegin(); It != Grid->Captions.rend(); ++It)
    if (*It)
      if (TMarroElement* Found = Try(**It)) return Found;
  TMarroElement* Result = nullptr;
  ForEachCell(*Grid, true, [&](TMarroRenderItem& Cell) {
    Result = Try(Cell);
    return Result != nullptr;
  });
  return Result;
}

// Best and BestScore are passed through captions and cells alike, so they carry the best match so
// far. The walk doesn't stop early, as a later box may hold nearer text.
void TMarroRenderTable::FindNearestText(float X, float Y, TMarroElement*& Best,
                                        float& BestScore) const {
  if (Hidden(*this) || !Grid) return;
  if (ClipsOverflow(*this) && !InsideContent(*this, X, Y)) return;
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  const auto Search = [&](const TMarroRenderItem& Box) {
    // A degenerate transform has no inverse, so the point can't be mapped into such a box.
    if (Hidden(Box) || Box.HasDegenerateTransform()) return;
    float PX = LX;
    float PY = LY;
    if (CssOf(Box).HasTransform()) Box.InverseTransformPoint(PX, PY);
    Box.FindNearestText(PX, PY, Best, BestScore);
  };
  for (const TMarroRenderItem* Caption : Grid->Captions)
    if (Caption) Search(*Caption);
  ForEachCell(*Grid, false, [&](TMarroRenderItem& Cell) {
    Search(Cell);
    return false;
  });
}

}  // namespace marro
