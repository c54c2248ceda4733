// The paint walk of the render tree: CSS stacking order (CSS 2.1 Appendix
// E), opacity groups, overflow clips and CSS transforms, all through the
// host container.
#include <algorithm>
#include <cmath>
#include <vector>

#include "marro/base/borders.h"
#include "marro/dom/container.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/scroll_view.h"

namespace marro {

namespace {

// Item.Element must be set. The paint methods test Element before they come here, and DistinctZ
// skips items without one.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

bool IsInlineLevelItem(const TMarroRenderItem& Item) {
  return Item.Element->IsInlineLevel();
}
bool IsFloatedItem(const TMarroRenderItem& Item) {
  return Item.Element->IsFloated();
}

// A plain inline box does not clip, whatever its overflow says. A value on OverflowX alone is
// enough for other boxes; DrawChildren then clips sideways only.
bool ClipsOverflow(const TMarroCssProperties& Css) {
  return Css.Display != mdInline && (Css.Overflow != 0 || Css.OverflowX != 0);
}

// The distinct z-indexes of Items, ascending.
std::vector<int32_t> DistinctZ(const std::vector<TMarroRenderItem*>& Items) {
  std::vector<int32_t> Z;
  for (const TMarroRenderItem* Item : Items)
    if (Item->Element) Z.push_back(CssOf(*Item).GetZIndex());
  // std::unique drops only neighbouring duplicates, so the sort has to come first: {2, -1, 2, 0}
  // becomes {-1, 0, 2}. DrawLayers also relies on the ascending order.
  std::sort(Z.begin(), Z.end());
  Z.erase(std::unique(Z.begin(), Z.end()), Z.end());
  return Z;
}

// Layers 1 to 3 framed by the negative and the non-negative z-indexes.
void DrawLayers(TMarroRenderItem& S, TMarroPaintHandle Handle, float X, float Y,
                const TMarroPosition* Clip, const std::vector<int32_t>& Z) {
  // One walk over the children runs per entry, plus three fixed ones. With Z = {-1, 0, 2} the
  // passes are -1, blocks, floats, inlines, 0, 2. A duplicate in Z would paint its boxes twice.
  for (int32_t Index : Z)
    if (Index < 0) S.DrawChildren(Handle, X, Y, Clip, kMarroLayerPositioned, Index);
  S.DrawChildren(Handle, X, Y, Clip, kMarroLayerBlocks, 0);
  S.DrawChildren(Handle, X, Y, Clip, kMarroLayerFloats, 0);
  S.DrawChildren(Handle, X, Y, Clip, kMarroLayerInlines, 0);
  for (int32_t Index : Z)
    if (Index >= 0) S.DrawChildren(Handle, X, Y, Clip, kMarroLayerPositioned, Index);
}

// The shift of a relatively positioned box that the positioned pass did
// not register: the offsets as they stand.
bool PendingRelativeOffset(const TMarroRenderItem& Item, float& DX, float& DY) {
  const TMarroCssProperties& Css = CssOf(Item);
  if (Item.Positioned || Css.Position != mpRelative) return false;
  const TMarroCssOffsets& O = Css.Offsets();
  // Left wins over Right and Top over Bottom: left 10 with right 30 gives +10, while an auto left
  // with right 30 gives -30.
  DX = !O.Left.IsPredefined() ? O.Left.Value() : -O.Right.Value();
  DY = !O.Top.IsPredefined() ? O.Top.Value() : -O.Bottom.Value();
  return true;
}

// What a box and the boxes inside it may paint, for bounding an opacity
// group's layer: a full-size layer for each of many nested translucent boxes
// costs the whole canvas each. The boxes' union grows by a margin for ink
// beyond them: glyphs, outlines and antialiasing.
class TPaintedBounds {
 public:
  // Adds Item drawn from the parent content origin (X, Y); false where what
  // it paints is not known cheaply: transforms, fixed and sticky boxes
  // (painted from elsewhere), list items (whose markers sit outside),
  // pictures and inline drawings (a drawing may reach past its box), or
  // more boxes than the walk may visit. Shifted: Item's pending relative
  // offset is in its Pos already, as for the box being painted.
  bool Add(const TMarroRenderItem& Item, float X, float Y, bool Shifted = false) {
    if (Item.Skip || !Item.Element) return true;
    const TMarroCssProperties& Css = CssOf(Item);
    if (Css.Display == mdNone) return true;
    // The budget is shared by the whole recursion and spent only on boxes that are displayed. The
    // 4096th still passes and the next one fails the entire walk, so the caller falls back to an
    // unbounded group.
    if (--budget_ < 0 || Css.HasTransform() || Css.Position == mpFixed ||
        Css.Position == mpSticky || Css.Display == mdListItem) {
      return false;
    }
    if (Item.Element->IsReplaced()) {
      const std::string Tag = Item.Element->GetTagName();
      if (Tag == "svg" || Tag == "img") return false;
    }
    float DX = 0, DY = 0;
    if (!Shifted && PendingRelativeOffset(Item, DX, DY)) {
      X += DX;
      Y += DY;
    }
    const TMarroPosition& P = Item.Pos;
    Extend(X + P.X - Item.Padding.Left - Item.Borders.Left,
           Y + P.Y - Item.Padding.Top - Item.Borders.Top,
           X + P.X + P.Width + Item.Padding.Right + Item.Borders.Right,
           Y + P.Y + P.Height + Item.Padding.Bottom + Item.Borders.Bottom);
    // An inline box may be split over several lines, so its fragments are added besides the
    // rectangle made from Pos.
    std::vector<TMarroPosition> Fragments;
    Item.GetInlineBoxes(Fragments);
    for (const TMarroPosition& F : Fragments)
      Extend(X + F.X, Y + F.Y, X + F.Right(), Y + F.Bottom());
    // The margin is the largest one met in the walk and serves the union as a whole, not just the
    // box that asked for it.
    margin_ = std::max({margin_, 2 * Css.GetFontSize(), Css.OutlineWidth()});
    // Children are placed from this box's content origin, less its scroll, just as DrawChildren
    // does it. Overflow clips are not taken off, which leaves the bounds larger than needed rather
    // than too small.
    const float CX = X + P.X - (Item.ScrollView ? Item.ScrollView->GetScrollX() : 0);
    const float CY = Y + P.Y - (Item.ScrollView ? Item.ScrollView->GetScrollY() : 0);
    for (const auto& Child : Item.Children) {
      if (!Add(*Child, CX, CY)) return false;
    }
    return true;
  }

  // The union grown by the margin; false when it is empty or not finite.
  bool Get(TMarroPosition& Rect) const {
    // With a 16px font and no wide outline the margin is 32 + 4 = 36 on every side, so a union 100
    // wide gives a layer 172 wide. If nothing was added, left_ is still +infinity and right_
    // -infinity, and the comparison below fails.
    const float M = margin_ + 4;
    Rect.Init(left_ - M, top_ - M, right_ - left_ + 2 * M, bottom_ - top_ + 2 * M);
    return left_ <= right_ && top_ <= bottom_ && std::isfinite(Rect.X) && std::isfinite(Rect.Y) &&
           std::isfinite(Rect.Width) && std::isfinite(Rect.Height);
  }

 private:
  void Extend(float L, float T, float R, float B) {
    left_ = std::min(left_, L);
    top_ = std::min(top_, T);
    right_ = std::max(right_, R);
    bottom_ = std::max(bottom_, B);
  }

  // Boxes one group's bounds may visit.
  int32_t budget_ = 4096;
  float margin_ = 0;
  float left_ = INFINITY, top_ = INFINITY, right_ = -INFINITY, bottom_ = -INFINITY;
};

// Opens C's opacity group, bounded by what C paints where that is known.
void BeginOpacityOf(TMarroContainer& Container, const TMarroRenderItem& C, float OX, float OY) {
  TPaintedBounds Bounds;
  TMarroPosition Rect;
  // Add may have extended the union before it gave up, so Get counts only after Add returned true.
  // C's own relative or sticky shift is already in its Pos here, hence the last argument. The
  // caller must close either kind of group with EndOpacity.
  if (Bounds.Add(C, OX, OY, true) && Bounds.Get(Rect)) {
    Container.BeginBoundedOpacity(CssOf(C).Opacity(), Rect);
  } else {
    Container.BeginOpacity(CssOf(C).Opacity());
  }
}

}  // namespace

// Paints the content of this box, not the box itself: the caller has already drawn its background
// and borders through Element->Draw. With WithPositioned false, positioned descendants are left to
// the positioned passes of the enclosing context, which walk through this box to reach them.
void TMarroRenderItem::DrawStackingContext(TMarroPaintHandle Handle, float X, float Y,
                                           const TMarroPosition* Clip, bool WithPositioned) {
  if (Skip || !Element || CssOf(*this).Display == mdNone) return;
  if (!WithPositioned || GetPositionedItems().empty()) {
    DrawLayers(*this, Handle, X, Y, Clip, {});
    return;
  }
  DrawLayers(*this, Handle, X, Y, Clip, DistinctZ(GetPositionedItems()));
}

// Used for a translucent block that is not positioned. Such a box has no list of positioned items,
// since its descendants registered further up, but they must paint inside its opacity group. So
// the z-indexes are gathered from the nearest positioned ancestor, or the root, keeping only items
// that lie below this box.
void TMarroRenderItem::DrawAsStackingContext(TMarroPaintHandle Handle, float X, float Y,
                                             const TMarroPosition* Clip) {
  if (Skip || !Element || CssOf(*this).Display == mdNone) return;
  const TMarroRenderItem* Context = Parent;
  while (Context && !Context->Positioned && Context->Parent) Context = Context->Parent;
  std::vector<TMarroRenderItem*> Inside;
  if (Context) {
    for (TMarroRenderItem* Item : Context->GetPositionedItems()) {
      // The climb ends at this box, which takes the item, or at the context or the top, which
      // means the item lies in another branch.
      const TMarroRenderItem* A = Item->Parent;
      while (A && A != this && A != Context) A = A->Parent;
      if (A == this) Inside.push_back(Item);
    }
  }
  DrawLayers(*this, Handle, X, Y, Clip, DistinctZ(Inside));
}

// Paints one layer of the children. X and Y are the content origin of this box's parent, already
// scrolled. Z matters only in the positioned layer. The method runs once per layer over the same
// subtree, so clips, transforms and groups are set up and undone again in every pass.
void TMarroRenderItem::DrawChildren(TMarroPaintHandle Handle, float X, float Y,
                                    const TMarroPosition* Clip, int32_t Layer, int32_t Z) {
  if (!Element) return;
  TMarroContainer* Container = Element->GetContainer();
  const TMarroCssProperties& Css = CssOf(*this);
  const float OX = X + Pos.X - (ScrollView ? ScrollView->GetScrollX() : 0);
  const float OY = Y + Pos.Y - (ScrollView ? ScrollView->GetScrollY() : 0);

  bool Clipped = false;
  if (Container && ClipsOverflow(Css)) {
    TMarroPosition R;
    // The clip is the padding box and does not move with the scroll offset; only the children's
    // origin OX, OY does.
    R.Init(X + Pos.X - Padding.Left, Y + Pos.Y - Padding.Top,
           Pos.Width + Padding.Left + Padding.Right, Pos.Height + Padding.Top + Padding.Bottom);
    TMarroBorderRadii Radii;
    if (Css.Overflow == 0) {
      // Only overflow-x clips: the clip reaches far above and below.
      R.Y -= 1000000;
      // A box at y 50 with height 100 gets a clip from -999950 to 1000150, so vertical overflow
      // stays visible. The corner radii keep their defaults here.
      R.Height += 2000000;
    } else {
      // Radii are declared for the border box, so they are resolved against its size and then
      // shrunk by the borders to fit the padding box.
      Css.Borders().Radii.Resolve(R.Width + Borders.Left + Borders.Right,
                                R.Height + Borders.Top + Borders.Bottom, Radii);
      Radii.Shrink(Borders);
    }
    Container->SetClip(R, Radii);
    Clipped = true;
  }

  for (const auto& Owned : Children) {
    TMarroRenderItem& C = *Owned;
    if (C.Skip || !C.Element) continue;
    const TMarroCssProperties& CCss = CssOf(C);
    if (CCss.Display == mdNone) continue;
    const bool Visible = C.IsVisible();
    const bool InlineLevel = IsInlineLevelItem(C);
    const bool Floated = IsFloatedItem(C);
    const bool Translucent = CCss.Opacity() < 1;
    // A translucent block in normal flow has to paint as one unit. If its parts were spread over
    // the layers, each would be blended separately. Floats, inline-level and positioned boxes open
    // their group in their own layer instead.
    const bool Isolated = Translucent && !InlineLevel && !Floated && !C.Positioned;
    const bool Fixed = CCss.Position == mpFixed;

    float ShiftX = 0;
    float ShiftY = 0;
    // A sticky box that is registered as positioned paints only in the positioned layer, so its
    // shift is worked out just there. The result also stays in the box's extra data after the
    // paint.
    if (!PendingRelativeOffset(C, ShiftX, ShiftY) && CCss.Position == mpSticky &&
        Layer == kMarroLayerPositioned) {
      TMarroRenderItemExtra& Extra = C.MutableExtra();
      C.CalcStickyOffset(Container, OX, OY, Extra.StickyOffsetX, Extra.StickyOffsetY);
      ShiftX = Extra.StickyOffsetX;
      ShiftY = Extra.StickyOffsetY;
    }
    // Pos is moved only for the time of this iteration and moved back at its end. Leaving the loop
    // body between the two places would shift the box further with each paint.
    C.Pos.X += ShiftX;
    C.Pos.Y += ShiftY;

    bool Degenerate = false;
    bool Applied = false;
    TMarroMatrix M;
    // The matrix is built after the shift, so the transform origin moves with the box. For a fixed
    // box the origin is the viewport, matching where it is painted. If the container cannot
    // transform, the box is painted untransformed.
    if (CCss.HasTransform() && C.GetTransformMatrix(Fixed ? 0 : OX, Fixed ? 0 : OY, M)) {
      Degenerate = IsDegenerateMatrix(M);
      if (!Degenerate && Container && Container->CanTransform()) {
        Container->SaveTransform();
        Container->ApplyTransform(M.A, M.B, M.C, M.D, M.E, M.F);
        Applied = true;
      }
    }

    // A degenerate transform hides the box with its whole subtree. An isolated box is painted
    // whole in the block layer, so the other layers must not descend into it.
    bool Recurse = !Degenerate && !Isolated;
    bool GroupOpen = false;
    const auto OpenGroup = [&] {
      if (Translucent && Container) {
        // OX and OY do not matter for a fixed box, although it is painted from 0, 0: the bounds
        // walk refuses fixed boxes and the group is then unbounded.
        BeginOpacityOf(*Container, C, OX, OY);
        GroupOpen = true;
      }
    };
    const auto CloseGroup = [&] {
      if (GroupOpen) Container->EndOpacity();
      GroupOpen = false;
    };

    if (Isolated && Layer == kMarroLayerBlocks && !Degenerate) {
      if (Container) BeginOpacityOf(*Container, C, OX, OY);
      // An invisible box skips only its own drawing. Its descendants are still visited, because
      // each is tested for visibility by itself.
      if (Visible) C.Element->Draw(Handle, OX, OY, Clip, &C);
      C.DrawAsStackingContext(Handle, OX, OY, Clip);
      if (Container) Container->EndOpacity();
    } else if (!Degenerate && !Isolated) {
      switch (Layer) {
        case kMarroLayerBlocks:
          if (!InlineLevel && !Floated && !C.Positioned && Visible)
            C.Element->Draw(Handle, OX, OY, Clip, &C);
          break;
        case kMarroLayerFloats:
          if (Floated && !C.Positioned) {
            OpenGroup();
            if (Visible) C.Element->Draw(Handle, OX, OY, Clip, &C);
            // The float paints its blocks, floats and inlines in one go, so Recurse is cleared
            // below. Its positioned descendants come later, when the positioned layer passes
            // through it.
            C.DrawStackingContext(Handle, OX, OY, Clip, false);
            CloseGroup();
            Recurse = false;
          }
          break;
        case kMarroLayerInlines:
          if (InlineLevel && !Floated && !C.Positioned) {
            OpenGroup();
            if (Visible) C.Element->Draw(Handle, OX, OY, Clip, &C);
            // These boxes paint their content as a unit. Any other inline box leaves the group
            // open and Recurse set, so its children are painted by the recursion further down,
            // within the same group.
            if (CCss.Display == mdInlineBlock || CCss.Display == mdInlineFlex ||
                CCss.Display == mdInlineGrid) {
              C.DrawStackingContext(Handle, OX, OY, Clip, false);
              CloseGroup();
              Recurse = false;
            }
          }
          break;
        case kMarroLayerPositioned:
          // Children with an equal z-index match in the same pass and paint in child order.
          if (C.Positioned && CCss.GetZIndex() == Z) {
            OpenGroup();
            // A fixed box is painted from the viewport origin.
            const float PX = Fixed ? 0 : OX;
            const float PY = Fixed ? 0 : OY;
            // LayoutPositioned leaves the Pos of a fixed box in viewport coordinates, so adding OX
            // and OY would count the ancestors' positions twice.
            if (Visible) C.Element->Draw(Handle, PX, PY, Clip, &C);
            C.DrawStackingContext(Handle, PX, PY, Clip, true);
            CloseGroup();
            Recurse = false;
          }
          break;
        default:
          break;
      }
    }

    if (Recurse) {
      // The positioned layer descends through floats and inline-blocks too, since their positioned
      // descendants belong to this context. It stops at positioned boxes, which paint their own.
      // The other layers stop at floats, inline-blocks and positioned boxes.
      if (Layer == kMarroLayerPositioned) {
        if (!C.Positioned) C.DrawChildren(Handle, OX, OY, Clip, Layer, Z);
      } else if (!Floated && CCss.Display != mdInlineBlock && !C.Positioned) {
        C.DrawChildren(Handle, OX, OY, Clip, Layer, Z);
      }
    }
    // Closes the group a plain inline box left open for its children. For groups already closed
    // the flag makes this a no-op. It must come before RestoreTransform, so that group and
    // transform nest properly.
    CloseGroup();
    if (Applied) Container->RestoreTransform();
    C.Pos.X -= ShiftX;
    C.Pos.Y -= ShiftY;
  }

  if (Clipped) Container->DelClip();
  // Scrollbars are drawn after the clip is removed and above the in-flow content, once per round
  // of layers.
  if (Layer == kMarroLayerInlines && ScrollView && Container) {
    TMarroPosition Rect;
    Rect.Init(X + Pos.X, Y + Pos.Y, Pos.Width, Pos.Height);
    DrawScrollbars(Handle, *Container, Rect);
  }
}

// X and Y are the origin that Pos is measured from. When the box has no transform the result is
// false and M is left unwritten.
bool TMarroRenderItem::GetTransformMatrix(float X, float Y, TMarroMatrix& M) const {
  if (!Element || !CssOf(*this).HasTransform()) return false;
  const TMarroCssProperties& Css = CssOf(*this);
  const TMarroDocument* Document = dynamic_cast<const TMarroDocument*>(Element->GetDocument());
  const auto Px = [&](const TMarroCssLength& Length, float Base) {
    return Document ? Document->ToPixels(Length, Css.FontMetrics(), Base) : Length.Value();
  };
  // Percentages refer to the border box: a content width of 100 with 10 padding and 2 border on
  // both sides gives 124, so an origin of 50% lies 62 from the border edge.
  const float BW = Pos.Width + Padding.Left + Padding.Right + Borders.Left + Borders.Right;
  const float BH = Pos.Height + Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom;
  const float OriginX = X + Pos.X - Padding.Left - Borders.Left + Px(Css.TransformOriginX(), BW);
  const float OriginY = Y + Pos.Y - Padding.Top - Borders.Top + Px(Css.TransformOriginY(), BH);
  TMarroMatrix Result = MatrixIdentity();
  for (const TMarroTransformOp& Op : Css.TransformOps()) {
    TMarroMatrix Step = MatrixIdentity();
    const float* N = Op.Numbers;
    switch (Op.Kind) {
      case tokTranslate:
        Step = MatrixTranslation(Px(Op.TranslateX, BW), Px(Op.TranslateY, BH));
        break;
      case tokScale:
        Step = MatrixScaling(N[0], N[1]);
        break;
      case tokRotate:
        Step = MatrixRotation(N[0]);
        break;
      case tokSkew:
        Step = MatrixSkew(N[0], N[1]);
        break;
      case tokMatrix:
        Step = TMarroMatrix{N[0], N[1], N[2], N[3], N[4], N[5]};
        break;
      default:
        break;
    }
    // Steps are multiplied on the right in list order, so the last function in the list acts on
    // the point first, as CSS wants.
    Result = MatrixMultiply(Result, Step);
  }
  // The origin is moved to 0, the list applied, and the origin moved back. With origin (50, 50)
  // and scale(2), x becomes 2x - 50, which leaves 50 in place.
  M = MatrixMultiply(MatrixMultiply(MatrixTranslation(OriginX, OriginY), Result),
                     MatrixTranslation(-OriginX, -OriginY));
  return true;
}

bool TMarroRenderItem::IsDegenerateMatrix(const TMarroMatrix& M) {
  for (const float V : {M.A, M.B, M.C, M.D, M.E, M.F})
    if (std::isnan(V) || std::fabs(V) > 1e7f) return true;
  const double A = M.A, B = M.B, C = M.C, D = M.D;
  // The determinant is compared with the size of the entries, so a small but even scale still
  // counts as usable: scale(0.001) has 1e-6 against a limit of 2e-15. scale(1, 0) has 0 and is
  // degenerate. The "<=" also catches an all-zero matrix, where both sides are 0.
  return std::fabs(A * D - B * C) <= 1e-9 * (A * A + B * B + C * C + D * D);
}

bool TMarroRenderItem::HasDegenerateTransform() const {
  // The origin affects only the translation part, so 0, 0 is enough for the determinant test.
  TMarroMatrix M;
  return GetTransformMatrix(0, 0, M) && IsDegenerateMatrix(M);
}

// Maps a point, given relative to the parent's content origin, back into the box's untransformed
// space. Without a transform the point stays as it is. Without an inverse it is sent far away, so
// that it does not land in a box that paints nothing.
void TMarroRenderItem::InverseTransformPoint(float& X, float& Y) const {
  TMarroMatrix M;
  if (!GetTransformMatrix(0, 0, M)) return;
  TMarroMatrix Inverse;
  if (IsDegenerateMatrix(M) || !MatrixInvert(M, Inverse)) {
    X = -1e20f;
    Y = -1e20f;
    return;
  }
  MatrixTransformPoint(Inverse, X, Y, X, Y);
}

}  // namespace marro
