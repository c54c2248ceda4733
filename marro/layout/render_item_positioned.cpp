// The positioned pass of the render item: absolutely and fixed positioned
// boxes, laid out at their static position by the flow, are moved and sized
// against their containing block (CSS 2.1 §10.3.7 and §10.6.4).
#include <algorithm>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "marro/layout/render_table.h"

namespace marro {

namespace {

// Predefined means a keyword in place of a length. The same test serves the maximum size, where it
// means that there is no limit.
bool IsAuto(const TMarroCssLength& Length) {
  return Length.IsPredefined();
}

// One axis of a positioned box: its offsets, size and limits as declared,
// and the used values the pass changes.
struct TAxis {
  // The declared values are references into the element's style, and the used margins, Coord and
  // Extent are references into the box. PlaceOnAxis therefore changes the box directly even though
  // it takes the struct by value.
  const TMarroCssLength& Start;
  const TMarroCssLength& End;
  const TMarroCssLength& Size;
  const TMarroCssLength& MarginStart;
  const TMarroCssLength& MarginEnd;
  const TMarroCssLength& MaxSize;
  float& UsedMarginStart;
  float& UsedMarginEnd;
  float PaddingBorderStart;  // padding + border on the start side
  float PaddingBorders;      // on both sides
  float& Coord;              // Pos.X or Pos.Y
  float& Extent;             // Pos.Width or Pos.Height
};

// The eight cases of one axis; true when the content size changed.
template <typename OuterOf>
bool PlaceOnAxis(TAxis A, float Block, float Static, bool Replaced, bool Horizontal,
                 OuterOf CalcOuter) {
  // Evaluated at each call, so it follows the used margins as they change. Outer sizes below
  // include margins, borders and padding.
  const auto Edges = [&] { return A.UsedMarginStart + A.UsedMarginEnd + A.PaddingBorders; };
  const auto ZeroAutoMargins = [&] {
    // Has to run before Edges or CalcOuter is used, since both read the used margins. Declared
    // margins are left alone.
    if (IsAuto(A.MarginStart)) A.UsedMarginStart = 0;
    if (IsAuto(A.MarginEnd)) A.UsedMarginEnd = 0;
  };
  // Rest shared equally among the auto margins.
  const auto ShareAmongAutoMargins = [&](float Rest) {
    // Two auto margins get half of Rest each, a single one gets it all. The share replaces the
    // used margin rather than adding to it.
    const int Autos = int(IsAuto(A.MarginStart)) + int(IsAuto(A.MarginEnd));
    if (Autos == 0) return;
    if (IsAuto(A.MarginStart)) A.UsedMarginStart = Rest / float(Autos);
    if (IsAuto(A.MarginEnd)) A.UsedMarginEnd = Rest / float(Autos);
  };
  const bool S = !IsAuto(A.Start);
  const bool E = !IsAuto(A.End);
  const bool Z = !IsAuto(A.Size);
  const float StartPx = S ? A.Start.Resolve(Block) : 0;
  const float EndPx = E ? A.End.Resolve(Block) : 0;
  const float SizePx = Z ? A.Size.Resolve(Block) : 0;
  const float Current = A.Extent;
  float Start = 0;
  float Outer = 0;
  // Only the end offset is given: the size from the flow is kept and the box is pushed against the
  // end. A block of 400, an outer size of 100 and an end offset of 20 put the start at 280.
  if (!S && E && !Z) {
    ZeroAutoMargins();
    Outer = Current + Edges();
    Start = Block - Outer - EndPx;
  } else if (!S && !E && Z) {
    ZeroAutoMargins();
    // Static is where the content edge stands, while Start is the outer edge, so the start edges
    // come off here and are added back at the end. With Static 50, padding 10 and margin 5, Start
    // is 35 and Coord is 50 again.
    Start = Static - (A.PaddingBorderStart + A.UsedMarginStart);
    Outer = CalcOuter(SizePx);
  } else if (S && !E && !Z) {
    ZeroAutoMargins();
    Outer = Current + Edges();
    Start = StartPx;
  } else if (!S && !E && !Z) {
    ZeroAutoMargins();
    Outer = Current + Edges();
    Start = Static - (A.PaddingBorderStart + A.UsedMarginStart);
  } else if (S && E && !Z) {
    ZeroAutoMargins();
    Start = StartPx;
    if (!Replaced) {
      // The box stretches between both offsets: a block of 400 with offsets 10 and 30 gives an
      // outer size of 360, and with 20 of edges a content size of 340.
      Outer = Block - StartPx - EndPx;
    } else {
      const float Rest = Block - StartPx - EndPx - Current - Edges();
      // A replaced box keeps its size, and the space left goes to the auto margins. Vertically
      // only a positive rest is shared, so an overflowing box keeps zero auto margins there.
      if (Horizontal ? Rest != 0 : Rest > 0) ShareAmongAutoMargins(Rest);
      Outer = Current + Edges();
    }
    if (!IsAuto(A.MaxSize)) {
      const float Max = A.MaxSize.Resolve(Block);
      const float Content = Outer - Edges();
      // What the limit cuts off goes to the auto margins. With a block of 400, zero offsets, no
      // padding and a maximum of 300, two auto margins get 50 each and the outer size stays 400.
      if (Max < Content) {
        ShareAmongAutoMargins(Content - Max);
        Outer = Max + Edges();
      }
    }
  } else if (S && !E && Z) {
    ZeroAutoMargins();
    Outer = CalcOuter(SizePx);
    Start = StartPx;
  } else if (S && E && Z) {
    Outer = CalcOuter(SizePx);
    Start = StartPx;
    // With everything declared, only auto margins can absorb the rest. With a block of 400,
    // offsets of 10, a size of 200 and margins at 0, Rest is 180 and each auto margin gets 90. If
    // neither margin is auto, the start offset holds and the end offset has no effect.
    const float Rest = Block - Outer - StartPx - EndPx;
    if (IsAuto(A.MarginStart) && IsAuto(A.MarginEnd)) {
      A.UsedMarginStart = Rest * 0.5f;
      A.UsedMarginEnd = Rest * 0.5f;
      // A box too wide for its block is not centred over it but overflows at the end: a Rest of
      // -50 gives margins 0 and -50. Vertically the split stays -25 and -25.
      if (Horizontal && A.UsedMarginStart < 0) {
        A.UsedMarginStart = 0;
        A.UsedMarginEnd = Rest;
      }
      // Outer has to grow along with the margins, because the content size is found below by
      // taking the edges off again.
      Outer += Rest;
    } else if (IsAuto(A.MarginStart)) {
      A.UsedMarginStart = Rest;
      Outer += Rest;
    } else if (IsAuto(A.MarginEnd)) {
      A.UsedMarginEnd = Rest;
      Outer += Rest;
    }
  } else {
    ZeroAutoMargins();
    Outer = CalcOuter(SizePx);
    Start = Block - Outer - EndPx;
  }
  A.Coord = A.PaddingBorderStart + A.UsedMarginStart + Start;
  const float Content = Outer - Edges();
  // The position is written in any case; the result reports only the size, which decides whether
  // the content needs a new layout.
  if (Content == A.Extent) return false;
  A.Extent = Content;
  return true;
}

}  // namespace

// Rebuilds the lists of positioned boxes below this one; true when an absolute or fixed box was
// found at any depth. Start it at the root: only lists from this box down are cleared, while a
// registration may climb above it and would then be entered twice.
bool TMarroRenderItem::FetchPositioned() {
  if (GetExtra()) MutableExtra().PositionedItems.clear();
  bool Found = false;
  for (const auto& Owned : Children) {
    TMarroRenderItem& Child = *Owned;
    if (!Child.Element) continue;
    // The child is noted before its subtree is walked, because its Positioned flag decides whether
    // its descendants register with it or further up.
    if (NotePositioned(Child)) Found = true;
    if (Child.FetchPositioned()) Found = true;
  }
  return Found;
}

bool TMarroRenderItem::NotePositioned(TMarroRenderItem& Child) {
  const uint8_t Position = Child.Element->GetCss()->Position;
  // Written only when it changes: every box is visited after every
  // layout, and a box left clean need not go back to memory.
  if (Child.Positioned != (Position != mpStatic)) Child.Positioned = Position != mpStatic;
  // Relative and sticky boxes are registered too, as the paint walk needs their z-indexes, but the
  // result below speaks only of absolute and fixed ones.
  if (Child.Positioned) AddPositioned(&Child);
  return Position == mpAbsolute || Position == mpFixed;
}

// Climbs to the nearest positioned box, or to the root if there is none. That box acts as the
// containing block in LayoutPositioned. The list fills in document order.
void TMarroRenderItem::AddPositioned(TMarroRenderItem* Item) {
  if (!Positioned && Parent) {
    Parent->AddPositioned(Item);
    return;
  }
  MutableExtra().PositionedItems.push_back(Item);
}

// Gives the distance to add to Item.Pos, which is relative to its parent, to express it relative
// to the containing block. This box must be the one Item registered with.
void TMarroRenderItem::GetContainingBlockOffset(const TMarroRenderItem& Item, float& X,
                                                float& Y) const {
  const bool Fixed = Item.Element && Item.Element->GetCss()->Position == mpFixed;
  const TMarroRenderItem* Stop = this;
  if (Fixed) {
    const TMarroDocument* Document = Element ? Element->GetDocument() : nullptr;
    Stop = Document ? Document->GetRootRenderItem() : nullptr;
  }
  // Summed in double to keep rounding errors small in deep trees.
  double SumX = 0;
  double SumY = 0;
  for (const TMarroRenderItem* A = Item.Parent; A && A != Stop; A = A->Parent) {
    // Cells are placed relative to their table, not their row.
    if (IsTableRowOrGroup(*A)) continue;
    SumX += A->Pos.X;
    SumY += A->Pos.Y;
  }
  // For fixed boxes, and at an unpositioned root, the target is the root's own coordinate space,
  // so the position of Stop is added as well. The loop left it out.
  if (Fixed || (!Parent && !Positioned)) {
    if (Stop) {
      SumX += Stop->Pos.X;
      SumY += Stop->Pos.Y;
    }
  } else {
    // The containing block of a positioned box is its padding box.
    SumX += Padding.Left;
    SumY += Padding.Top;
  }
  X = float(SumX);
  Y = float(SumY);
}

// Turns a declared height into an outer height, margins included. It reads the used margins, so
// PlaceOnAxis settles the auto ones first where it zeroes them.
float TMarroRenderItem::CalcPositionedOuterHeight(float Height, float BlockHeight) const {
  const TMarroCssProperties& Css = *Element->GetCss();
  if (!Css.MaxHeight().IsPredefined()) Height = std::min(Height, Css.MaxHeight().Resolve(BlockHeight));
  // The minimum is applied last and so wins over the maximum: a height of 50 with maximum 100 and
  // minimum 120 becomes 120.
  if (!Css.MinHeight().IsPredefined()) Height = std::max(Height, Css.MinHeight().Resolve(BlockHeight));
  const float PaddingBorders = Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom;
  // In border-box sizing the declared height and its limits include padding and borders. A height
  // of 100 with 20 of them leaves 80 of content, and adding them back below gives 100 again. The
  // floor at 0 covers edges larger than the height.
  if (Css.BoxSizing == 1) Height -= PaddingBorders;
  return std::max(0.0f, Height) + Margins.Top + Margins.Bottom + PaddingBorders;
}

// The same steps as for the height, with the horizontal limits and edges.
float TMarroRenderItem::CalcPositionedOuterWidth(float Width, float BlockWidth) const {
  const TMarroCssProperties& Css = *Element->GetCss();
  if (!Css.MaxWidth().IsPredefined()) Width = std::min(Width, Css.MaxWidth().Resolve(BlockWidth));
  if (!Css.MinWidth().IsPredefined()) Width = std::max(Width, Css.MinWidth().Resolve(BlockWidth));
  const float PaddingBorders = Padding.Left + Padding.Right + Borders.Left + Borders.Right;
  if (Css.BoxSizing == 1) Width -= PaddingBorders;
  return std::max(0.0f, Width) + Margins.Left + Margins.Right + PaddingBorders;
}

// Mode 0 places absolute and fixed boxes, 1 only absolute ones and 2 only fixed ones. Sizes of
// this box must be final, since percentages and end offsets are resolved against them.
void TMarroRenderItem::LayoutPositioned(int32_t Mode) {
  if (GetPositionedItems().empty()) return;
  TMarroPosition Viewport;
  if (TMarroContainer* Host = Element ? Element->GetContainer() : nullptr)
    Host->GetViewport(Viewport);
  // The loop runs over the live list, so nothing called from it may register another box here. The
  // sort waits until the loop is done for the same reason.
  for (TMarroRenderItem* Item : MutableExtra().PositionedItems) {
    const TMarroCssProperties& Css = *Item->Element->GetCss();
    const bool Fixed = Css.Position == mpFixed;
    const bool Process = Css.Display != mdNone &&
                         ((Css.Position == mpAbsolute && Mode != 2) || (Fixed && Mode != 1));
    if (Process) {
      float BlockWidth = Viewport.Width;
      float BlockHeight = Viewport.Height;
      // A positioned box offers its padding box as containing block. Fixed boxes, and those
      // registered with an unpositioned root, use the viewport.
      if (!Fixed && (Parent || Positioned)) {
        BlockWidth = Pos.Width + Padding.Left + Padding.Right;
        BlockHeight = Pos.Height + Padding.Top + Padding.Bottom;
      }
      TMarroContainingBlock Block;
      Block.Init();
      Block.Width = Block.RenderWidth = MarroTypedSize(BlockWidth, mskFixed);
      Block.Height = MarroTypedSize(BlockHeight, mskFixed);
      float OffsetX = 0;
      float OffsetY = 0;
      GetContainingBlockOffset(*Item, OffsetX, OffsetY);
      // Taken before PlaceOnAxis runs, because that overwrites Item->Pos through the references in
      // TAxis.
      const float StaticX = OffsetX + Item->Pos.X;
      const float StaticY = OffsetY + Item->Pos.Y;
      const bool Replaced = Item->Element->IsReplaced();

      const TAxis Vertical{
          Css.Offsets().Top,
          Css.Offsets().Bottom,
          Css.Height(),
          Css.Margins().Top,
          Css.Margins().Bottom,
          Css.MaxHeight(),
          Item->Margins.Top,
          Item->Margins.Bottom,
          Item->Padding.Top + Item->Borders.Top,
          Item->Padding.Top + Item->Padding.Bottom + Item->Borders.Top + Item->Borders.Bottom,
          Item->Pos.Y,
          Item->Pos.Height};
      bool Changed = PlaceOnAxis(Vertical, BlockHeight, StaticY, Replaced, false, [&](float H) {
        return Item->CalcPositionedOuterHeight(H, BlockHeight);
      });
      const TAxis Horizontal{
          Css.Offsets().Left,
          Css.Offsets().Right,
          Css.Width(),
          Css.Margins().Left,
          Css.Margins().Right,
          Css.MaxWidth(),
          Item->Margins.Left,
          Item->Margins.Right,
          Item->Padding.Left + Item->Borders.Left,
          Item->Padding.Left + Item->Padding.Right + Item->Borders.Left + Item->Borders.Right,
          Item->Pos.X,
          Item->Pos.Width};
      // The call stands in its own condition so that it runs even if the height has already
      // changed; the horizontal placement must not be skipped.
      if (PlaceOnAxis(Horizontal, BlockWidth, StaticX, Replaced, true,
                      [&](float W) { return Item->CalcPositionedOuterWidth(W, BlockWidth); }))
        Changed = true;

      // A fixed box keeps viewport coordinates; it is painted from there.
      if (!Fixed) {
        // Back to coordinates relative to the parent, as painting expects. A box with both offsets
        // auto gets its old position back, since the same offset was added above.
        Item->Pos.X -= OffsetX;
        Item->Pos.Y -= OffsetY;
      }
      if (Changed) {
        // Layout is needed to arrange the content for the new size, but the position and size
        // computed above are the ones that count, so they are put back afterwards.
        const TMarroPosition Saved = Item->Pos;
        const bool BorderBox = Css.BoxSizing == 1;
        // The size is passed in the terms of the box's own sizing mode: content of 80 with 20 of
        // padding and borders goes in as 100 for border-box and as 80 otherwise.
        const float W = Item->Pos.Width + (BorderBox ? Item->Padding.Left + Item->Padding.Right +
                                                           Item->Borders.Left + Item->Borders.Right
                                                     : 0);
        const float H = Item->Pos.Height + (BorderBox ? Item->Padding.Top + Item->Padding.Bottom +
                                                            Item->Borders.Top + Item->Borders.Bottom
                                                      : 0);
        // Layout is given the outer corner, while Pos is the content corner, so the edges are
        // taken off.
        Item->Layout(Item->Pos.X - Item->LeftEdge(), Item->Pos.Y - Item->TopEdge(),
                     Block.NewWidthHeight(W, H, msmFixedWidth | msmFixedHeight), nullptr, true);
        Item->Pos = Saved;
      }
      if (Fixed) {
        TMarroPosition Rect = Item->Pos;
        // The origin is 0, 0 because Pos is already in viewport coordinates. The rectangle starts
        // from the box itself and grows by its border box and its content.
        Item->ExtendBoundingBox(Rect, 0, 0);
        if (TMarroDocument* Document = Element ? Element->GetDocument() : nullptr)
          Document->AddFixedBox(Rect);
      }
    }
    // Runs for every registered item, relative and sticky ones included, after the item has its
    // final size. Mode limits only the list of the box it was called on; nested lists are handled
    // in full.
    Item->LayoutPositioned(0);
  }
  // Stable: equal z-indexes keep document order.
  std::vector<TMarroRenderItem*>& Items = MutableExtra().PositionedItems;
  std::stable_sort(Items.begin(), Items.end(),
                   [](const TMarroRenderItem* A, const TMarroRenderItem* B) {
                     return A->Element->GetCss()->GetZIndex() < B->Element->GetCss()->GetZIndex();
                   });
}

// Rect only grows and must hold a real rectangle on entry. X and Y are the parent's content origin
// in the coordinates of Rect.
void TMarroRenderItem::ExtendBoundingBox(TMarroPosition& Rect, float X, float Y) const {
  if (Skip || !Element || Element->GetCss()->Display == mdNone) return;
  TMarroPosition Box;
  Box.Init(X + Pos.X - Padding.Left - Borders.Left, Y + Pos.Y - Padding.Top - Borders.Top,
           Pos.Width + Padding.Left + Padding.Right + Borders.Left + Borders.Right,
           Pos.Height + Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom);
  const float Left = std::min(Rect.X, Box.X);
  const float Top = std::min(Rect.Y, Box.Y);
  const float Right = std::max(Rect.Right(), Box.Right());
  const float Bottom = std::max(Rect.Bottom(), Box.Bottom());
  Rect.Init(Left, Top, Right - Left, Bottom - Top);
  // Content that overflows is cut off or scrolled here, so the children cannot reach beyond the
  // box.
  if (Element->GetCss()->Overflow != 0) return;
  for (const auto& Child : Children) {
    // The Pos of a fixed child is in viewport coordinates and would not fit this sum;
    // LayoutPositioned reports such a box separately.
    if (Child->Element && Child->Element->GetCss()->Position == mpFixed) continue;
    Child->ExtendBoundingBox(Rect, X + Pos.X, Y + Pos.Y);
  }
}

// X and Y are the parent's content origin with scrolling taken off, as DrawChildren passes them.
// The box is measured with its outer edges, and the shift keeps it within the parent's content
// area. Without a parent or an element both shifts are 0.
void TMarroRenderItem::CalcStickyOffset(TMarroContainer* Container, float X, float Y, float& DX,
                                        float& DY) const {
  DX = 0;
  DY = 0;
  if (!Parent || !Element) return;
  const TMarroCssOffsets& O = Element->GetCss()->Offsets();
  const float BoxLeft = X + Pos.X - LeftEdge();
  const float BoxTop = Y + Pos.Y - TopEdge();
  const float BoxRight = X + Pos.X + Pos.Width + RightEdge();
  const float BoxBottom = Y + Pos.Y + Pos.Height + BottomEdge();
  const float ParentRight = X + Parent->Pos.Width;
  const float ParentBottom = Y + Parent->Pos.Height;
  // The offsets count as px as they stand.
  bool HaveViewport = false;
  TMarroPosition Viewport;
  const auto GetViewport = [&]() -> const TMarroPosition& {
    // The container is asked at most once, and only if a bottom or right offset really needs the
    // viewport size.
    if (!HaveViewport && Container) Container->GetViewport(Viewport);
    HaveViewport = true;
    return Viewport;
  };
  if (!O.Top.IsPredefined()) {
    const float Top = O.Top.Value();
    // With top 10, BoxTop -40 and BoxBottom 10, the shift is 50 if the parent reaches far enough.
    // If the parent ends at 30, only 20 are left. The floor at 0 keeps a box already past the
    // parent's end from being pulled up.
    if (BoxTop < Top) DY = std::max(0.0f, std::min(Top - BoxTop, ParentBottom - BoxBottom));
  } else if (!O.Bottom.IsPredefined() && Container) {
    const float Limit = GetViewport().Height - O.Bottom.Value();
    // The mirror case, tried only when top is auto. With a viewport height of 600, bottom 0 and
    // BoxBottom 700 the shift is -100, but no further than the parent's top edge allows.
    if (Limit < BoxBottom) DY = std::min(0.0f, std::max(Limit - BoxBottom, Y - BoxTop));
  }
  if (!O.Left.IsPredefined()) {
    const float Left = O.Left.Value();
    if (BoxLeft < Left) DX = std::max(0.0f, std::min(Left - BoxLeft, ParentRight - BoxRight));
  } else if (!O.Right.IsPredefined() && Container) {
    const float Limit = GetViewport().Width - O.Right.Value();
    if (Limit < BoxRight) DX = std::min(0.0f, std::max(Limit - BoxRight, X - BoxLeft));
  }
}

}  // namespace marro
