/*
 * Resolves a box's margins, borders and padding, derives its containing block from its parent's,
 * and runs its layout in the right formatting context. LayoutBox is the way in: it refreshes the
 * edges, sets Pos to the content corner and calls the virtual DoLayout, which can use
 * CalcContainingBlock for the CSS sizes. Pos is relative to the parent box, and GetPlacement adds
 * up the chain. Auto margins and relative offsets are separate steps that change the margins or
 * Pos once a layout has set them. SplitInline instead works on the tree, cutting an inline box
 * into pieces around the blocks inside it.
 */
#include "marro/layout/render_item.h"

#include <algorithm>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/html_tag.h"
#include "marro/layout/formatting_context.h"
#include "marro/layout/render_boxes.h"
#include "marro/layout/scroll_view.h"

namespace marro {

namespace {

// Table cells, columns, rows and their groups have no margins (a caption
// keeps its own).
bool HasNoMargins(uint8_t Display) {
  // The range test depends on the order of the display constants: a value added between
  // mdTableColumn and mdTableRowGroup would lose its margins as well.
  return Display == mdTableCell || (Display >= mdTableColumn && Display <= mdTableRowGroup);
}

bool IsFlexDisplay(uint8_t Display) {
  return Display == mdFlex || Display == mdInlineFlex;
}

bool IsGridDisplay(uint8_t Display) {
  return Display == mdGrid || Display == mdInlineGrid;
}

// A calc() that contains a percentage counts too, since it also depends on the parent's size.
// Keywords such as auto do not.
bool IsPercentLength(const TMarroCssLength& Length) {
  if (Length.IsPredefined()) return false;
  return Length.Units() == cssUnitsPercentage || (Length.IsCalc() && Length.HasPercent());
}

// Overflow hidden, scroll or auto clip the box and keep its margins apart
// from its children's.
bool ClipsOverflow(uint8_t Overflow) {
  return Overflow >= 1 && Overflow <= 3;
}

// Null for a box without a parent and for one whose parent is anonymous, so callers test the
// result before asking about flex or grid.
const TMarroCssProperties* ParentBoxCss(const TMarroRenderItem& Item) {
  return Item.Parent && Item.Parent->Element ? Item.Parent->Element->GetCss() : nullptr;
}

}  // namespace

// No containing width is known yet, so lengths are resolved against 0 and CalcOutlines works them
// out again at layout. The top and bottom border widths are the exception: CalcOutlines leaves
// them alone, so the values set here stay.
TMarroRenderItem::TMarroRenderItem(TMarroElement* AElement) : Element(AElement) {
  if (!Element) return;
  const TMarroCssProperties& Css = *Element->GetCss();
  TMarroDocument* Document = Element->GetDocument();
  const auto Px = [&](const TMarroCssLength& Length) {
    return Document ? Document->ToPixels(Length, Css.FontMetrics(), 0) : Length.Resolve(0);
  };
  Padding = {Px(Css.Paddings().Left), Px(Css.Paddings().Right), Px(Css.Paddings().Top),
             Px(Css.Paddings().Bottom)};
  Borders = {Px(Css.Borders().Left.Width), Px(Css.Borders().Right.Width), Px(Css.Borders().Top.Width),
             Px(Css.Borders().Bottom.Width)};
  if (!HasNoMargins(Css.Display)) {
    Margins = {Px(Css.Margins().Left), Px(Css.Margins().Right), Px(Css.Margins().Top),
               Px(Css.Margins().Bottom)};
  }
}

TMarroRenderItem::~TMarroRenderItem() = default;

const std::vector<TMarroRenderItem*>& TMarroRenderItem::GetPositionedItems() const {
  // One shared empty list answers for boxes without extra data, so that reading never allocates.
  static const std::vector<TMarroRenderItem*> kNone;
  return Extra_ ? Extra_->PositionedItems : kNone;
}

TMarroRenderItemExtra& TMarroRenderItem::MutableExtra() {
  if (!Extra_) Extra_ = std::make_unique<TMarroRenderItemExtra>();
  return *Extra_;
}

// Takes ownership. The returned pointer stays good when Children grows, because the vector moves
// the owning pointers and not the boxes.
TMarroRenderItem* TMarroRenderItem::AddChild(std::unique_ptr<TMarroRenderItem> Child) {
  Child->Parent = this;
  Children.push_back(std::move(Child));
  return Children.back().get();
}

// The size is the box's own; only the position is summed up the parents. A box at X 10 in a parent
// at 20 inside a root at 8 ends up at 38.
void TMarroRenderItem::GetPlacement(TMarroPosition& Rect) const {
  Rect = Pos;
  for (const TMarroRenderItem* Item = Parent; Item; Item = Item->Parent) {
    // Cells and rows are placed relative to their table, not their row.
    if (IsTableRowOrGroup(*Item)) continue;
    Rect.X += Item->Pos.X;
    Rect.Y += Item->Pos.Y;
  }
}

// Vertical padding and margins resolve against the width too, as CSS asks: padding-top 10% in a
// block 300 wide is 30, whatever the height.
void TMarroRenderItem::CalcOutlines(float Width) {
  if (!Element) return;
  const TMarroCssProperties& Css = *Element->GetCss();
  Padding.Left = Css.Paddings().Left.Resolve(Width);
  Padding.Right = Css.Paddings().Right.Resolve(Width);
  Borders.Left = Css.Borders().Left.Width.Resolve(Width);
  Borders.Right = Css.Borders().Right.Width.Resolve(Width);
  if (HasNoMargins(Css.Display)) {
    Margins.Clear();
  } else {
    Margins.Left = Css.Margins().Left.Resolve(Width);
    Margins.Right = Css.Margins().Right.Resolve(Width);
    Margins.Top = Css.Margins().Top.Resolve(Width);
    Margins.Bottom = Css.Margins().Bottom.Resolve(Width);
  }
  Padding.Top = Css.Paddings().Top.Resolve(Width);
  Padding.Bottom = Css.Paddings().Bottom.Resolve(Width);
}

float TMarroRenderItem::LayoutBox(float X, float Y, const TMarroContainingBlock& Block,
                                  TMarroFormattingContext* Context, bool SecondPass) {
  Remembered = false;
  // While measuring, percentages count as 0. With a fixed width or height the edges are left as
  // they are: CalcContainingBlock then takes the block's fixed size as the box's own, which is no
  // base for percentages.
  if (Block.SizeMode & msmMeasuring) {
    CalcOutlines(0);
  } else if (!(Block.SizeMode & (msmFixedWidth | msmFixedHeight))) {
    CalcOutlines(Block.Width.Value);
  }
  // Must follow CalcOutlines, as both edges depend on it. The new position carries no relative
  // offset, so the flag is cleared to let ApplyRelativeShift add it again.
  Pos.Init(X + LeftEdge(), Y + TopEdge(), 0, 0);
  RelativeShifted = false;
  // A box that establishes a formatting context, or is laid out without one, gets a context that
  // lives just for this call, so its floats do not mix with those outside.
  if (!Context || (Element && Element->EstablishesFormattingContext())) {
    TMarroFormattingContext Own;
    const float Result = DoLayout(X, Y, Block, &Own, SecondPass);
    Own.Finish();
    return Result;
  }
  // Kept in locals because DoLayout may change the edges (TMarroRenderInput calls CalcOutlines
  // again), while PopOrigin has to undo exactly what PushOrigin added.
  const float DX = X + LeftEdge();
  const float DY = Y + TopEdge();
  Context->PushOrigin(DX, DY);
  const float Result = DoLayout(X, Y, Block, Context, SecondPass);
  Context->PopOrigin(DX, DY);
  return Result;
}

// A keyword leaves Size untouched, so the caller's default stands. The kind records where the
// number came from: 50% of 400 gives 200 as mskPercent, which lets intrinsic sizing drop it later.
void TMarroRenderItem::ResolveTypedSize(const TMarroRenderItem& Item, const TMarroCssLength& Length,
                                        float Base, TMarroTypedSize& Size) {
  if (Length.IsPredefined()) return;
  if (Length.IsCalc() || Length.IsMathFunction()) {
    Size = MarroTypedSize(Length.Resolve(Base), Length.HasPercent() ? mskPercent : mskFixed);
  } else if (Length.Units() == cssUnitsPercentage) {
    Size = MarroTypedSize(Length.Resolve(Base), mskPercent);
  } else {
    const TMarroDocument* Document = Item.Element ? Item.Element->GetDocument() : nullptr;
    const float Px = Document ? Document->ToPixels(Length, Item.Element->GetCss()->FontMetrics(), 0)
                              : Length.Resolve(0);
    Size = MarroTypedSize(Px, mskFixed);
  }
}

// Reads the edges as they stand, so CalcOutlines has to have run for the same block. The result
// starts from the space left inside the edges, then CSS sizes, limits and box-sizing are applied
// in that order.
void TMarroRenderItem::CalcContainingBlock(TMarroContainingBlock& C,
                                           const TMarroContainingBlock& P) const {
  C.Init();
  C.ContextIndex = P.ContextIndex + 1;
  // The fixed-size flags are not passed on: they fix this box alone, and its children would
  // otherwise be forced to its size.
  C.SizeMode = P.SizeMode & (msmMeasuring | msmIntrinsic);
  const double HorzEdges = double(LeftEdge()) + RightEdge();
  const double VertEdges = double(TopEdge()) + BottomEdge();
  C.Width.Value = float(P.Width.Value - HorzEdges);
  if (!Element) {
    C.Height.Value = float(P.Height.Value - VertEdges);
    C.RenderWidth = C.Width;
    return;
  }
  const TMarroCssProperties& Css = *Element->GetCss();
  if (Css.Position != mpAbsolute && Css.Position != mpFixed)
    C.Height.Value = float(P.Height.Value - VertEdges);

  if (Css.Display == mdTableCell) {
    // A cell takes the width it is given and ignores its CSS width here. A percentage height is
    // passed over as well.
    if (!Css.Height().IsPredefined() && !IsPercentLength(Css.Height())) {
      ResolveTypedSize(*this, Css.Height(), P.Height.Value, C.Height);
      const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(Element);
      // In quirks mode a cell's CSS height includes its padding and borders: 50 with padding 5 and
      // border 1 above and below leaves 38 for the content.
      if (C.Height.Kind != mskAuto && Css.BoxSizing == 0 && Tag && Tag->GetQuirksMode() != 0)
        C.Height.Value = float(
            C.Height.Value - (double(Padding.Top) + Padding.Bottom + Borders.Top + Borders.Bottom));
    }
    C.RenderWidth = C.Width;
    return;
  }

  const TMarroCssProperties* ParentCss = ParentBoxCss(*this);
  const bool FlexItem = ParentCss && IsFlexDisplay(ParentCss->Display);
  // With a flex basis set, the basis decides the size along the main axis, so width (in a row) or
  // height (in a column) is treated as auto below.
  const bool FixedBasis = FlexItem && !Css.FlexBasis().IsPredefined() && Css.FlexBasis().Value() >= 0;
  const bool RowFlex = FlexItem && ParentCss->FlexDirection <= 1;
  if (P.SizeMode & msmFixedWidth) {
    C.Width = MarroTypedSize(P.Width.Value, mskFixed);
  } else if (FixedBasis && RowFlex) {
    C.Width = MarroTypedSize(0, mskAuto);
  } else {
    ResolveTypedSize(*this, Css.Width(), P.Width.Value, C.Width);
  }
  if (P.SizeMode & msmFixedHeight) {
    C.Height = MarroTypedSize(P.Height.Value, mskFixed);
  } else if (FixedBasis && !RowFlex) {
    // A percentage of an auto height has nothing to resolve against, so such a height is left
    // unresolved.
    C.Height = MarroTypedSize(0, mskAuto);
  } else if (!(IsPercentLength(Css.Height()) && P.Height.Kind == mskAuto)) {
    ResolveTypedSize(*this, Css.Height(), P.Height.Value, C.Height);
  }
  // The ratio fills in a height only where none was found: width 300 with a ratio of 1.5 gives
  // height 200. It needs a known width above 0.
  if (Css.AspectRatio() > 0 && C.Height.Kind == mskAuto && C.Width.Kind != mskAuto &&
      C.Width.Value > 0)
    C.Height = MarroTypedSize(ClampCssValue(C.Width.Value / Css.AspectRatio()), mskFixed);

  if (Element->IsRoot()) {
    if (C.Width.Kind != mskAuto) C.Width.Value = float(C.Width.Value - HorzEdges);
    if (C.Height.Kind != mskAuto) C.Height.Value = float(C.Height.Value - VertEdges);
  } else if (Css.Display == mdTable || Css.Display == mdInlineTable) {
    // CSS 2.1 §17.4: a table's width and height are those of its border
    // box; its margins lie outside them.
    if (C.Width.Kind != mskAuto)
      C.Width.Value = float(C.Width.Value -
                            (double(Padding.Left) + Padding.Right + Borders.Left + Borders.Right));
    if (C.Height.Kind != mskAuto)
      C.Height.Value = float(C.Height.Value -
                             (double(Padding.Top) + Padding.Bottom + Borders.Top + Borders.Bottom));
  }
  // Copied before the limits and box-sizing are looked at, so the border-box step below has to
  // shrink both widths.
  C.RenderWidth = C.Width;

  // A size fixed by the parent is final, so the limits of that axis are not even read.
  if (!(P.SizeMode & msmFixedWidth)) {
    ResolveTypedSize(*this, Css.MinWidth(), P.Width.Value, C.MinWidth);
    ResolveTypedSize(*this, Css.MaxWidth(), P.Width.Value, C.MaxWidth);
    // A percentage limit would depend on the very width being measured, so both kinds are dropped
    // for intrinsic sizing.
    if (P.SizeMode & msmIntrinsic) {
      if (C.MinWidth.Kind == mskPercent) C.MinWidth = MarroTypedSize(0, mskNone);
      if (C.MaxWidth.Kind == mskPercent) C.MaxWidth = MarroTypedSize(0, mskNone);
    }
  }
  if (!(P.SizeMode & msmFixedHeight)) {
    // As with height, percentage limits are ignored when the parent's height is auto.
    const bool AutoParent = P.Height.Kind == mskAuto;
    if (!(AutoParent && IsPercentLength(Css.MinHeight())))
      ResolveTypedSize(*this, Css.MinHeight(), P.Height.Value, C.MinHeight);
    if (!(AutoParent && IsPercentLength(Css.MaxHeight())))
      ResolveTypedSize(*this, Css.MaxHeight(), P.Height.Value, C.MaxHeight);
  }
  // The limits of both axes lose the edges, but C.Height keeps them, and whoever uses it has to
  // take them off as TMarroRenderInput::DoLayout does. For example, max-width 200 with padding 10
  // and border 2 on each side becomes 176.
  if (Css.BoxSizing == 1) {
    const float H = Padding.Left + Padding.Right + Borders.Left + Borders.Right;
    const float V = Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom;
    // The children lay out in the content box, so the render width shrinks
    // with the width.
    if (C.Width.Kind != mskAuto) {
      C.Width.Value -= H;
      C.RenderWidth.Value -= H;
    }
    if (C.MinWidth.Kind != mskNone) C.MinWidth.Value -= H;
    if (C.MaxWidth.Kind != mskNone) C.MaxWidth.Value -= H;
    if (C.MinHeight.Kind != mskNone) C.MinHeight.Value -= V;
    if (C.MaxHeight.Kind != mskNone) C.MaxHeight.Value -= V;
  }
}

// Left wins over right and top over bottom when both are given. Right and bottom push the other
// way, so right: 10px alone gives DX -10.
void TMarroRenderItem::GetRelativeOffset(const TMarroContainingBlock& Block, float& DX,
                                         float& DY) const {
  DX = 0;
  DY = 0;
  if (!Element || Element->GetCss()->Position != mpRelative) return;
  const TMarroCssOffsets& O = Element->GetCss()->Offsets();
  if (!O.Left.IsPredefined()) {
    DX = O.Left.Resolve(Block.Width.Value);
  } else if (!O.Right.IsPredefined()) {
    DX = -O.Right.Resolve(Block.Width.Value);
  }
  if (!O.Top.IsPredefined()) {
    DY = O.Top.Resolve(Block.Height.Value);
  } else if (!O.Bottom.IsPredefined()) {
    DY = -O.Bottom.Resolve(Block.Height.Value);
  }
}

void TMarroRenderItem::ApplyRelativeShift(const TMarroContainingBlock& Block) {
  // The flag makes repeated calls harmless: without it an offset of 5 applied twice would move the
  // box by 10. LayoutBox clears it when it sets Pos anew.
  if (RelativeShifted || !Element || Element->GetCss()->Position != mpRelative) return;
  float DX = 0;
  float DY = 0;
  GetRelativeOffset(Block, DX, DY);
  Pos.X += DX;
  Pos.Y += DY;
  RelativeShifted = true;
}

// Margins can only meet where nothing lies between them, so a top border or padding, or clipped
// overflow, keeps them apart. Floats, boxes out of flow, negative margins and children of flex or
// grid boxes are left out too.
bool TMarroRenderItem::CollapseTopMargin() const {
  if (!Element || !Parent) return false;
  const TMarroCssProperties& Css = *Element->GetCss();
  const TMarroCssProperties* ParentCss = ParentBoxCss(*this);
  if (ParentCss && (IsFlexDisplay(ParentCss->Display) || IsGridDisplay(ParentCss->Display)))
    return false;
  return Borders.Top == 0 && Padding.Top == 0 && Element->IsInFlow() && !Element->IsFloated() &&
         Margins.Top >= 0 && !ClipsOverflow(Css.Overflow);
}

bool TMarroRenderItem::CollapseBottomMargin() const {
  if (!Element || !Parent) return false;
  const TMarroCssProperties& Css = *Element->GetCss();
  return Borders.Bottom == 0 && Padding.Bottom == 0 && Element->IsInFlow() &&
         !Element->IsFloated() && Margins.Bottom >= 0 && !ClipsOverflow(Css.Overflow);
}

// Needs the final Pos.Width, so it runs after the layout. Returns the new left margin when that
// side was worked out here, and 0 when it was not. In a width of 500, a border box of 300 gets 100
// on each side if both margins are auto, or 150 on the left if only that one is and the right is
// 50.
float TMarroRenderItem::CalcAutoMargins(float Width) {
  if (!Element) return 0;
  const TMarroCssProperties& Css = *Element->GetCss();
  const uint8_t D = Css.Display;
  if (!(D == mdBlock || D == mdTable || IsFlexDisplay(D) || IsGridDisplay(D) || D == mdFlowRoot) ||
      Css.Position == mpAbsolute || Element->IsFloated())
    return 0;
  const float BorderBox = Pos.Width + Padding.Left + Padding.Right + Borders.Left + Borders.Right;
  // These text-align values of the DOM parent align block children as well as text, and they
  // replace even margins that are not auto.
  const uint8_t P = Element->GetParent() ? Element->GetParent()->GetCss()->TextAlign : 0;
  constexpr uint8_t kWebkitCenter = 4, kWebkitLeft = 5, kWebkitRight = 6;
  const bool LeftAuto = Css.Margins().Left.IsPredefined();
  const bool RightAuto = Css.Margins().Right.IsPredefined();
  if ((LeftAuto && RightAuto) || P == kWebkitCenter || P == kWebkitLeft || P == kWebkitRight) {
    if (P == kWebkitLeft) {
      Margins.Left = 0;
      Margins.Right = std::max(0.0f, Width - BorderBox);
    } else if (P == kWebkitRight) {
      Margins.Left = std::max(0.0f, Width - BorderBox);
      Margins.Right = 0;
    } else if (Width >= BorderBox) {
      Margins.Left = (Width - BorderBox) * 0.5f;
      // Takes what is left instead of halving again, so that both margins and the box add up to
      // Width despite rounding.
      Margins.Right = Width - BorderBox - Margins.Left;
    } else {
      // A box wider than its container is not centred: it starts at the left edge and overflows to
      // the right.
      Margins.Left = 0;
      Margins.Right = 0;
    }
    return Margins.Left;
  }
  if (LeftAuto) {
    Margins.Left = std::max(0.0f, Width - Margins.Right - BorderBox);
    return Margins.Left;
  }
  if (RightAuto) Margins.Right = std::max(0.0f, Width - Margins.Left - BorderBox);
  return 0;
}

// One walk over the children that starts a new piece at each block: a run
// of blocks costs what its children cost, where splitting around the first
// block and then again around the next in what followed it moved every
// later child once per block.
//
// A piece between two blocks that would hold nothing (no child, or only
// such pieces of the boxes inside it) is given as null and never made: it
// would only wrap an anonymous block around a line with no content, which
// has no height, paints nothing and lets the margins around it collapse.
// Paragraphs after a dozen unclosed formatting elements would otherwise
// cost a dozen boxes, an anonymous block and its style each.
void TMarroRenderItem::SplitInline(std::vector<std::unique_ptr<TMarroRenderItem>>& Pieces) {
  // Empty Pieces on return means no block was found and Children is untouched. Otherwise the
  // children have moved into Pieces, with blocks at the odd indexes: text, DIV, DIV, text gives a
  // clone with the first text, DIV, null, DIV and a clone with the last text.
  Pieces.clear();
  std::unique_ptr<TMarroRenderItem> Piece;  // the inline piece being filled, once split
  bool Split = false;
  std::vector<std::unique_ptr<TMarroRenderItem>> Inner;
  const auto AddToPiece = [&](std::unique_ptr<TMarroRenderItem> Item) {
    if (!Piece) Piece = Clone();
    Piece->AddChild(std::move(Item));
  };
  // Moving Piece out leaves it null, so the next inline child starts a new clone, and a second
  // block straight after this one records a null gap.
  const auto EndPieceAt = [&](std::unique_ptr<TMarroRenderItem> Block) {
    Pieces.push_back(std::move(Piece));
    Pieces.push_back(std::move(Block));
  };
  for (size_t I = 0; I < Children.size(); ++I) {
    TMarroRenderItem& Child = *Children[I];
    bool SplitsHere = false;
    bool SplitsInside = false;
    if (Child.Element) {
      const TMarroCssProperties& Css = *Child.Element->GetCss();
      // Floats and absolutely positioned boxes are out of flow and do not break the line, so they
      // stay inside the inline piece.
      SplitsHere = Child.Element->IsBlockLevel() && !Child.Element->IsFloated() &&
                   Css.Position != mpAbsolute && Css.Position != mpFixed;
      if (!SplitsHere && Css.Display == mdInline && !Child.Children.empty()) {
        // If Inner comes back empty, the child holds no block and moves on whole. Otherwise the
        // child has been emptied and its pieces stand for it.
        Child.SplitInline(Inner);
        SplitsInside = !Inner.empty();
      }
    }
    if (!SplitsHere && !SplitsInside) {
      // Until the first block turns up the children stay where they are, so an inline box without
      // blocks is only walked, not rebuilt.
      if (Split) AddToPiece(std::move(Children[I]));
      continue;
    }
    if (!Split) {
      // The piece before the first block is always made, empty or not.
      Split = true;
      Piece = Clone();
      for (size_t J = 0; J < I; ++J) Piece->AddChild(std::move(Children[J]));
    }
    if (SplitsHere) {
      // The block leaves this box, so the old parent link must not outlive the move; whoever
      // inserts the piece sets a new one.
      Children[I]->Parent = nullptr;
      EndPieceAt(std::move(Children[I]));
      continue;
    }
    // Inner alternates inline pieces (null for an empty gap) and blocks,
    // with an inline piece at each end; each of its inline pieces goes
    // into a piece of this box.
    for (size_t J = 0; J < Inner.size(); ++J) {
      if (J % 2 == 1) {
        EndPieceAt(std::move(Inner[J]));
      } else if (Inner[J]) {
        AddToPiece(std::move(Inner[J]));
      }
    }
    Inner.clear();
  }
  if (!Split) return;
  // So is the piece after the last block.
  if (!Piece) Piece = Clone();
  Pieces.push_back(std::move(Piece));
  // Only null slots and inline children emptied by their own split are left at this point.
  Children.clear();
}

bool TMarroRenderItem::IsVisible() const {
  if (Skip || !Element) return false;
  const TMarroCssProperties* Css = Element->GetCss();
  if (Css->Display == mdNone) return false;
  // Text takes its visibility from the parent element, while the display test above uses the
  // text's own style. Anonymous boxes have no element and count as not visible.
  if (Element->IsText() && Element->GetParent()) Css = Element->GetParent()->GetCss();
  return Css->Visibility == 0;
}

float TMarroRenderItem::DoLayout(float, float, const TMarroContainingBlock&,
                                 TMarroFormattingContext*, bool) {
  return 0;
}

float TMarroRenderItem::GetNaturalWidth() const {
  // Falls back to the laid-out width while no natural width has been recorded.
  return NaturalWidth > 0 ? NaturalWidth : Pos.Width;
}

// Registers the box with its element, then does the same down the tree. A non-null result asks the
// caller to put that box in this one's place. The swap destroys the old box, so an override has to
// move out whatever the new one is to keep.
std::unique_ptr<TMarroRenderItem> TMarroRenderItem::Init() {
  if (Element) Element->AddRenderItem(this);
  for (auto& Child : Children) {
    if (std::unique_ptr<TMarroRenderItem> Replacement = Child->Init()) {
      Child = std::move(Replacement);
      Child->Parent = this;
    }
  }
  return nullptr;
}

void TMarroRenderItem::ApplyVerticalAlign() {}

// Without lines of text the baseline is the bottom border edge, counted from the top of the margin
// box: top margin 4, border 1, padding 2 and height 20 give 30. The bottom margin is not included.
float TMarroRenderItem::GetFirstBaseline() const {
  return Margins.Top + Padding.Top + Borders.Top + Pos.Height + Padding.Bottom + Borders.Bottom;
}

float TMarroRenderItem::GetLastBaseline() const {
  return GetFirstBaseline();
}

// Copies the element link but no children, and the constructor works out the edges again.
// SplitInline makes its pieces this way, so a subclass that can be split must override it to keep
// its type.
std::unique_ptr<TMarroRenderItem> TMarroRenderItem::Clone() const {
  return std::make_unique<TMarroRenderItem>(Element);
}

// The contents follow without being touched, since their positions are relative to this box. Cells
// are the exception: GetPlacement skips rows, so moving a row does not move them.
void TMarroRenderItem::YShift(float Delta) {
  Pos.Y += Delta;
}

// This box is described by the single rectangle in Pos, so it adds nothing to the list, and the
// two methods below have nothing to store or clear.
void TMarroRenderItem::GetInlineBoxes(std::vector<TMarroPosition>&) const {}

void TMarroRenderItem::AddInlineBox(const TMarroPosition&) {}

void TMarroRenderItem::ClearInlineBoxes() {}

}  // namespace marro
