// Hit testing: the layers of the paint walk tried in the reverse order, and
// the two walks that find text runs for selection.
#include <algorithm>
#include <vector>

#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {

namespace {

// Finds the element under a point by descending the box tree, turning the point at each step into
// the coordinates of the box entered. GetElementByPoint runs the layers for one box and falls back
// to the box itself; GetChildByPoint searches one layer among the children and calls
// GetElementByPoint again for floats, inline-level and positioned boxes, so the two recurse
// through each other. The text walks use neither layers nor filter. The answers rest on the
// positions, positioned lists and sticky offsets that layout and painting left behind, so those
// must have run first. CssOf dereferences Element unchecked, so callers rule out a null one
// beforehand.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

// The emptiness test comes first because calling an empty std::function throws.
bool Accepts(const TMarroHitFilter& Filter, const TMarroRenderItem& Item) {
  return !Filter || Filter(Item);
}

// The order matters: Element is tested before CssOf reads through it. A box that merely fails
// IsVisible does not count as hidden, so its children are still tried.
bool Hidden(const TMarroRenderItem& Item) {
  return Item.Skip || !Item.Element || CssOf(Item).Display == mdNone;
}

// Half-open on both axes: a box at 0 of width 10 holds 0 but not 10, so two boxes that touch never
// both claim the shared edge, and an empty box holds no point.
bool Contains(const TMarroPosition& R, float X, float Y) {
  return X >= R.X && X < R.X + R.Width && Y >= R.Y && Y < R.Y + R.Height;
}

// From the parent's content coordinates to those of S's own content, scrolling included: with X
// 150, Pos.X 20 and a scroll of 300, LX is 430.
void LocalPoint(const TMarroRenderItem& S, float X, float Y, float& LX, float& LY) {
  LX = X - S.Pos.X + (S.ScrollView ? S.ScrollView->GetScrollX() : 0);
  LY = Y - S.Pos.Y + (S.ScrollView ? S.ScrollView->GetScrollY() : 0);
}

bool IsTransformed(const TMarroRenderItem& Item) {
  return CssOf(Item).HasTransform();
}

}  // namespace

TMarroElement* TMarroRenderItem::GetElementByPoint(float X, float Y, float ClientX, float ClientY,
                                                   const TMarroHitFilter& Filter) {
  if (Hidden(*this)) return nullptr;
  // Each z-index is tried once, however many boxes share it: 2, -1, 2, 0 becomes -1, 0, 2. Walked
  // backwards, 2 and 0 are tried before the in-flow layers and -1 after them.
  std::vector<int32_t> Z;
  for (const TMarroRenderItem* Item : GetPositionedItems())
    if (Item->Element) Z.push_back(CssOf(*Item).GetZIndex());
  std::sort(Z.begin(), Z.end());
  Z.erase(std::unique(Z.begin(), Z.end()), Z.end());
  const auto Try = [&](int32_t Layer, int32_t Index) {
    return GetChildByPoint(X, Y, ClientX, ClientY, Layer, Index, Filter);
  };
  TMarroElement* Result = nullptr;
  for (auto It = Z.rbegin(); !Result && It != Z.rend(); ++It)
    if (*It >= 0) Result = Try(kMarroLayerPositioned, *It);
  if (!Result) Result = Try(kMarroLayerInlines, 0);
  if (!Result) Result = Try(kMarroLayerFloats, 0);
  if (!Result) Result = Try(kMarroLayerBlocks, 0);
  for (auto It = Z.rbegin(); !Result && It != Z.rend(); ++It)
    if (*It < 0) Result = Try(kMarroLayerPositioned, *It);
  if (Result) return Result;
  const bool Fixed = CssOf(*this).Position == mpFixed;
  if (IsPointInside(Fixed ? ClientX : X, Fixed ? ClientY : Y) && Accepts(Filter, *this))
    return Element;
  return nullptr;
}

TMarroElement* TMarroRenderItem::GetChildByPoint(float X, float Y, float ClientX, float ClientY,
                                                 int32_t Layer, int32_t Z,
                                                 const TMarroHitFilter& Filter) {
  // The clip test takes the point before LocalPoint converts it, since the clip rectangle is built
  // from Pos, which is in the parent's coordinates.
  if (!Element || IsClippedOut(X, Y)) return nullptr;
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  // Later siblings paint over earlier ones within a layer, so the last child is asked first.
  for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
    TMarroRenderItem& C = **It;
    if (Hidden(C)) continue;
    const TMarroCssProperties& CCss = CssOf(C);
    // A text run is passed over so that the box around it answers. A degenerate transform has no
    // inverse to map the point through.
    if (CCss.Display == mdInlineText || C.HasDegenerateTransform()) continue;
    const bool Fixed = CCss.Position == mpFixed;
    const bool InlineLevel = C.Element->IsInlineLevel();
    const bool Floated = C.Element->IsFloated();
    float PX = LX;
    float PY = LY;
    // Pos does not include the sticky offset, so it is taken off the point instead: a box painted
    // 30 px lower is tested 30 px higher up. Without an Extra there is no offset to remove.
    if (const TMarroRenderItemExtra* Extra = C.GetExtra(); Extra && CCss.Position == mpSticky) {
      PX -= Extra->StickyOffsetX;
      PY -= Extra->StickyOffsetY;
    }
    if (!Fixed && IsTransformed(C)) C.InverseTransformPoint(PX, PY);

    TMarroElement* R = nullptr;
    if (Layer == kMarroLayerBlocks && !InlineLevel && !Floated && !C.Positioned) {
      // Only this layer is searched inside a plain block, because its floats and inline content
      // belong to layers that the caller tries separately. The block's own box comes after its
      // descendants, which paint over it.
      R = C.GetChildByPoint(PX, PY, ClientX, ClientY, Layer, Z, Filter);
      if (!R && C.IsPointInside(PX, PY) && Accepts(Filter, C)) R = C.Element;
    } else if (Layer == kMarroLayerFloats && Floated && !C.Positioned) {
      // A float is searched through all its layers at once, since its content paints together with
      // it.
      R = C.GetElementByPoint(PX, PY, ClientX, ClientY, Filter);
      if (!R && C.IsPointInside(PX, PY)) R = C.Element;
    } else if (Layer == kMarroLayerInlines && InlineLevel && !Floated && !C.Positioned) {
      R = C.GetElementByPoint(PX, PY, ClientX, ClientY, Filter);
      if (!R && C.IsPointInside(PX, PY) && Accepts(Filter, C)) R = C.Element;
    } else if (Layer == kMarroLayerPositioned && C.Positioned && CCss.GetZIndex() == Z) {
      // A fixed box is placed against the viewport, so the point converted through its ancestors
      // does not apply to it.
      if (Fixed) {
        PX = ClientX;
        PY = ClientY;
      }
      R = C.GetElementByPoint(PX, PY, PX, PY, Filter);
      if (!R && C.IsPointInside(PX, PY) && Accepts(Filter, C)) R = C.Element;
    } else if (!C.Positioned) {
      // Boxes outside the wanted layer may still hold descendants that belong to it. The
      // positioned layer looks through floats and atomic inlines too, as their positioned
      // descendants may be registered with an ancestor. The other layers stay out of them, because
      // their content is searched whole when the box's own layer is tried.
      const bool Atomic = CCss.Display == mdInlineBlock || CCss.Display == mdInlineFlex ||
                          CCss.Display == mdInlineGrid;
      if (Layer == kMarroLayerPositioned || (!Floated && !Atomic))
        R = C.GetChildByPoint(PX, PY, ClientX, ClientY, Layer, Z, Filter);
      if (R && !Accepts(Filter, C)) R = nullptr;
    }
    if (R) return R;
  }
  return nullptr;
}

bool TMarroRenderItem::IsPointInside(float X, float Y) const {
  if (!IsVisible()) return false;
  const TMarroCssProperties& Css = CssOf(*this);
  // These boxes may consist of several rectangles, one for each line crossed, so a point between
  // two of them misses.
  if (Css.Display == mdInline || Css.Display == mdTableRow) {
    std::vector<TMarroPosition> Boxes;
    GetInlineBoxes(Boxes);
    return std::any_of(Boxes.begin(), Boxes.end(),
                       [&](const TMarroPosition& Box) { return Contains(Box, X, Y); });
  }
  TMarroPosition Box;
  // The border box, grown outwards from the content box: Pos.X 20, width 100, padding 5 and border
  // 1 on each side give 14 up to 126.
  Box.Init(Pos.X - Padding.Left - Borders.Left, Pos.Y - Padding.Top - Borders.Top,
           Pos.Width + Padding.Left + Padding.Right + Borders.Left + Borders.Right,
           Pos.Height + Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom);
  if (!Positioned && Css.Position == mpRelative) {
    const TMarroCssOffsets& O = Css.Offsets();
    // Left wins over right, and right moves the box the opposite way: a right of 10 alone shifts
    // it by -10. Top and bottom work likewise.
    Box.X += !O.Left.IsPredefined() ? O.Left.Value() : -O.Right.Value();
    Box.Y += !O.Top.IsPredefined() ? O.Top.Value() : -O.Bottom.Value();
  }
  return Contains(Box, X, Y);
}

bool TMarroRenderItem::IsClippedOut(float X, float Y) const {
  if (!Element) return false;
  const TMarroCssProperties& Css = CssOf(*this);
  if (Css.Display == mdInline || (Css.Overflow == 0 && Css.OverflowX == 0)) return false;
  TMarroPosition P;
  // Clipping happens at the padding box, so a point on the border is already outside it.
  P.Init(Pos.X - Padding.Left, Pos.Y - Padding.Top, Pos.Width + Padding.Left + Padding.Right,
         Pos.Height + Padding.Top + Padding.Bottom);
  // With only OverflowX set, content may still reach out above and below, so just the horizontal
  // range is tested.
  if (Css.Overflow == 0) return X < P.X || X >= P.X + P.Width;
  return !Contains(P, X, Y);
}

TMarroElement* TMarroRenderItem::GetTextElementAtPoint(float X, float Y) {
  if (Hidden(*this) || IsClippedOut(X, Y)) return nullptr;
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  for (auto It = Children.rbegin(); It != Children.rend(); ++It) {
    TMarroRenderItem& C = **It;
    if (Hidden(C) || C.HasDegenerateTransform()) continue;
    float PX = LX;
    float PY = LY;
    if (IsTransformed(C)) C.InverseTransformPoint(PX, PY);
    if (CssOf(C).Display == mdInlineText) {
      // A run that misses does not end the search; earlier siblings are still tried.
      if (C.IsPointInside(PX, PY)) return C.Element;
    } else if (TMarroElement* Found = C.GetTextElementAtPoint(PX, PY)) {
      return Found;
    }
  }
  return nullptr;
}

// Null when no visible text run lies below this box.
TMarroElement* TMarroRenderItem::GetNearestTextElement(float X, float Y) {
  TMarroElement* Best = nullptr;
  float BestScore = 0;
  FindNearestText(X, Y, Best, BestScore);
  return Best;
}

// Best and BestScore are carried through the whole recursion, so runs in different subtrees
// compete. BestScore means nothing while Best is null.
void TMarroRenderItem::FindNearestText(float X, float Y, TMarroElement*& Best,
                                       float& BestScore) const {
  float LX = 0;
  float LY = 0;
  LocalPoint(*this, X, Y, LX, LY);
  for (const auto& Owned : Children) {
    const TMarroRenderItem& C = *Owned;
    if (Hidden(C) || C.HasDegenerateTransform()) continue;
    float PX = LX;
    float PY = LY;
    if (IsTransformed(C)) C.InverseTransformPoint(PX, PY);
    if (CssOf(C).Display != mdInlineText) {
      C.FindNearestText(PX, PY, Best, BestScore);
      continue;
    }
    if (!C.IsVisible()) continue;
    const TMarroPosition& R = C.Pos;
    // The distance is zero while the point lies within the run's span on that axis, and otherwise
    // reaches to the nearer edge.
    float DX = 0;
    if (PX < R.X)
      DX = R.X - PX;
    else if (PX > R.X + R.Width)
      DX = PX - (R.X + R.Width);
    float DY = 0;
    if (PY < R.Y)
      DY = R.Y - PY;
    else if (PY > R.Y + R.Height)
      DY = PY - (R.Y + R.Height);
    // A run 300 px to the side on the same line scores 300, while one directly below at a distance
    // of 2 px scores 20000 and loses.
    const float Score = DX + DY * 10000;
    if (!Best || Score < BestScore) {
      Best = C.Element;
      BestScore = Score;
    }
  }
}

}  // namespace marro
