/*
 * Works out how large the items of a flex line become and where they go. Init comes first: through
 * the row or column InitSizes it turns CSS values and trial measurements into base, minimum,
 * maximum and starting main sizes. LayoutLine then flexes those main sizes, lays the boxes out or
 * merely measures them, and derives the line's cross size. PlaceItems follows, with CrossPos
 * already set, spreads the free space and fixes positions. A box that LayoutLine merely measures
 * gets its final layout under PlaceItem, so the conditions in both must agree.
 */
#include "marro/layout/render_flex_item.h"

#include <algorithm>
#include <cmath>

#include "marro/css/css_properties.h"
#include "marro/dom/element.h"
#include "marro/layout/formatting_context.h"
#include "marro/layout/render_block.h"
#include "marro/layout/render_item.h"

namespace marro {

namespace {

// Element and its properties are dereferenced untested, so a flex item's box must have both.
const TMarroCssProperties& CssOf(const TMarroRenderItem& Item) {
  return *Item.Element->GetCss();
}

bool IsBorderBox(const TMarroRenderItem& Item) {
  return CssOf(Item).BoxSizing == 1;
}

float VertEdges(const TMarroRenderItem& Item) {
  return Item.TopEdge() + Item.BottomEdge();
}

float HorzPaddingBorder(const TMarroRenderItem& Item) {
  return Item.Padding.Left + Item.Padding.Right + Item.Borders.Left + Item.Borders.Right;
}

float VertPaddingBorder(const TMarroRenderItem& Item) {
  return Item.Padding.Top + Item.Padding.Bottom + Item.Borders.Top + Item.Borders.Bottom;
}

float OuterWidth(const TMarroRenderItem& Item) {
  return Item.Pos.Width + HorzEdges(Item);
}

float OuterHeight(const TMarroRenderItem& Item) {
  return Item.Pos.Height + VertEdges(Item);
}

// Margins plus, unless box-sizing is border-box, padding and borders.
float HorzExtra(const TMarroRenderItem& Item) {
  return Item.Margins.Left + Item.Margins.Right + (IsBorderBox(Item) ? 0 : HorzPaddingBorder(Item));
}

float VertExtra(const TMarroRenderItem& Item) {
  return Item.Margins.Top + Item.Margins.Bottom + (IsBorderBox(Item) ? 0 : VertPaddingBorder(Item));
}

// What a width or height becomes once given to a box whose box-sizing
// counts padding and borders in.
float HorzGiven(const TMarroRenderItem& Item, float Content) {
  // With content 100, padding 10 on both sides and no borders, a border-box item is given 120 and
  // a content-box item 100.
  return Content + (IsBorderBox(Item) ? HorzPaddingBorder(Item) : 0);
}

float VertGiven(const TMarroRenderItem& Item, float Content) {
  return Content + (IsBorderBox(Item) ? VertPaddingBorder(Item) : 0);
}

// IsPredefined is tested first because the keyword index has a meaning just for keywords.
bool IsAutoSize(const TMarroCssLength& Length) {
  return Length.IsPredefined() && Length.PredefIndex() == 0;
}

// Items aligned on their own in the cross axis; every other alignment
// stretches them to the line.
bool IsSelfAligned(int32_t Align) {
  // Keep this list in step with the switch in PlaceItem. LayoutLine uses it to decide whether a
  // box may be merely measured; a keyword listed in one place but not the other could leave a box
  // without its final layout.
  return Align == mfaBaseline || Align == mfaCenter || Align == mfaStart || Align == mfaEnd ||
         Align == mfaFlexStart || Align == mfaFlexEnd;
}

bool HasPercentPart(const TMarroCssLength& Length) {
  if (Length.IsPredefined()) return false;
  return Length.Units() == cssUnitsPercentage || Length.HasPercent();
}

// flex-grow and flex-shrink in thousandths, rounded half to even.
int32_t FlexFactor(float Value) {
  // A factor of 0.0625 gives 62.5 and is kept as 62; a factor of 1 is kept as 1000.
  return static_cast<int32_t>(std::nearbyint(double(Value) * 1000));
}

// Keyword positions of flex-basis.
enum : int32_t {
  // The order has to match the keyword positions of the property, since BasisKeyword returns
  // PredefIndex unchanged and the result is compared with these names.
  kBasisAuto = 0,
  kBasisContent,
  kBasisFitContent,
  kBasisMinContent,
  kBasisMaxContent
};

// The keyword a flex-basis stands for, or -1 for a length.
int32_t BasisKeyword(const TMarroCssLength& Basis) {
  if (Basis.IsPredefined()) return Basis.PredefIndex();
  // A plain negative length counts as auto. Calc and math function values skip this test and stay
  // lengths, whatever they resolve to.
  if (!Basis.IsCalc() && !Basis.IsMathFunction() && Basis.Value() < 0) return kBasisAuto;
  return -1;
}

// The size of a block's content alone along one axis, its specified width or
// height left aside: the narrowest content width, or the content height at
// the width the block would get. False for boxes that are not blocks.
bool ContentSize(TMarroRenderItem& Box, const TMarroContainingBlock& Block, bool Horizontal,
                 float& Size) {
  auto* AsBlock = dynamic_cast<TMarroRenderBlock*>(&Box);
  if (!AsBlock) return false;
  // Only a size is read here, and the item is laid out for good after:
  // what it holds is measured, as remembered answers, so that flex boxes
  // nested in each other do not lay everything under them out once more
  // per level.
  const TMarroRenderItem::TMeasuringScope Measuring;
  TMarroContainingBlock C;
  // The trial gets a formatting context of its own, so it does not go through the one the caller
  // is filling.
  TMarroFormattingContext Own;
  if (Horizontal) {
    // Handing over a width equal to the edges leaves nothing for the content box, which forces the
    // narrowest layout.
    Box.CalcContainingBlock(C, Block.NewWidth(HorzEdges(Box), msmMeasuring));
    // Replacing the width by auto is what leaves the specified width aside.
    C.Width = C.RenderWidth = MarroTypedSize(0, mskAuto);
    Size = AsBlock->LayoutContent(0, 0, false, C, &Own);
  } else {
    Box.CalcContainingBlock(C, Block);
    C.Height = MarroTypedSize(0, mskAuto);
    // The height is read back from Pos.Height, not from the return value, so a height left by an
    // earlier layout is cleared first.
    Box.Pos.Height = 0;
    AsBlock->LayoutContent(0, 0, false, C, &Own);
    Size = Box.Pos.Height;
  }
  Own.Finish();
  return true;
}

}  // namespace

// --- TMarroFlexItem -----------------------------------------------------------

void TMarroFlexItem::Init(const TMarroContainingBlock& Block, TMarroFormattingContext* Context,
                          uint8_t AlignItems) {
  const TMarroCssProperties& Css = CssOf(*Box);
  Grow = std::max(FlexFactor(Css.FlexGrow()), 0);
  Shrink = FlexFactor(Css.FlexShrink());
  // A negative flex-shrink falls back to a factor of 1, whereas a negative flex-grow becomes 0
  // above.
  if (Shrink < 0) Shrink = 1000;
  // The order matters: InitSizes reads the margins, padding and borders computed here, and it
  // needs Shrink for ScaledShrink.
  Box->CalcOutlines(Block.RenderWidth.Value);
  Order = Css.Order();
  InitSizes(Block, Context);
  Align = Css.AlignSelf != mfaAuto ? Css.AlignSelf : AlignItems;
  // A base below the minimum starts at the minimum without a look at the maximum: BaseSize 50 and
  // MinSize 80 give MainSize 80. BaseSize itself stays 50, and ResolveFlexibleLengths compares the
  // two to see which way an item was clamped.
  if (MinSize > BaseSize) {
    MainSize = MinSize;
  } else {
    MainSize = BaseSize;
    MaxSize.LimitMax(MainSize);
  }
  Frozen = false;
}

// Comparing instead of subtracting keeps far-apart Order values from overflowing. SourceIndex
// breaks ties, so the result does not depend on a stable sort.
int TMarroFlexItem::Compare(const TMarroFlexItem& A, const TMarroFlexItem& B) {
  if (A.Order != B.Order) return A.Order < B.Order ? -1 : 1;
  if (A.SourceIndex != B.SourceIndex) return A.SourceIndex < B.SourceIndex ? -1 : 1;
  return 0;
}

// Rows keep this empty version, because LayoutLine has already laid out their self-aligned items
// for good; columns override it.
void TMarroFlexItem::LayoutFinalSize(const TMarroFlexLine&, const TMarroContainingBlock&,
                                     TMarroFormattingContext*) {}

// --- TMarroFlexItemRow --------------------------------------------------------

void TMarroFlexItemRow::InitSizes(const TMarroContainingBlock& Block,
                                  TMarroFormattingContext* Context) {
  const TMarroCssProperties& Css = CssOf(*Box);
  // Assigning 0 marks the margin as auto with no share yet. DistributeAutoMargins and
  // ApplyMainAutoMargins recognise auto margins by IsDefault being false.
  if (Css.Margins().Left.IsPredefined()) MainStartAuto.Assign(0);
  if (Css.Margins().Right.IsPredefined()) MainEndAuto.Assign(0);
  CrossStartAuto = Css.Margins().Top.IsPredefined();
  CrossEndAuto = Css.Margins().Bottom.IsPredefined();
  const float RenderWidth = Block.RenderWidth.Value;
  const float Extra = HorzExtra(*Box);

  // The narrowest layout: the content box gets no width at all.
  bool Narrowed = false;
  float NarrowOuter = 0;
  float NarrowNatural = 0;
  // Both the minimum and the basis may need this trial, so its results are kept and it runs at
  // most once per call.
  const auto Narrowest = [&] {
    if (Narrowed) return;
    NarrowOuter = Box->Measure(0, 0, Block.NewWidth(HorzEdges(*Box), msmMeasuring), Context, false);
    NarrowNatural = Box->GetNaturalWidth();
    // The trial used a different width, so the edges are computed again from the real RenderWidth
    // before HorzEdges is read for the sums below.
    Box->CalcOutlines(RenderWidth);
    Narrowed = true;
  };

  if (Css.MinWidth().IsPredefined()) {
    Narrowest();
    MinSize = HorzEdges(*Box) + NarrowNatural;
    // The automatic minimum is the smaller of the content's narrowest width
    // and the specified width (CSS Flexbox 1 §4.5); the narrowest layout
    // alone keeps the specified width and would stop such an item from
    // shrinking at all.
    float Content = 0;
    // If the narrowest layout yields 200, the content alone 80 and the edges are 20, MinSize drops
    // from 220 to 100. For a box that is not a block ContentSize returns false and 220 stays.
    if (IsAutoSize(Css.MinWidth()) && !Css.Width().IsPredefined() &&
        ContentSize(*Box, Block, true, Content))
      MinSize = std::min(MinSize, HorzEdges(*Box) + Content);
  } else {
    MinSize = Css.MinWidth().Resolve(RenderWidth) + Extra;
  }
  if (!Css.MaxWidth().IsPredefined()) MaxSize.Assign(Css.MaxWidth().Resolve(RenderWidth) + Extra);
  // The maximum limits just an automatic minimum; a min-width given as a length or another keyword
  // keeps its value.
  if (IsAutoSize(Css.MinWidth())) MaxSize.LimitMax(MinSize);

  const int32_t Keyword = BasisKeyword(Css.FlexBasis());
  // An auto basis defers to the width property. With no width given there, the item is measured at
  // the full container width, as for max-content.
  if ((Keyword == kBasisAuto && Css.Width().IsPredefined()) || Keyword == kBasisMaxContent) {
    Box->Measure(0, 0, Block.NewWidth(RenderWidth, msmMeasuring), Context, false);
    Box->CalcOutlines(RenderWidth);
    BaseSize = OuterWidth(*Box);
  } else if (Keyword == kBasisAuto) {
    BaseSize = Css.Width().Resolve(RenderWidth) + Extra;
  } else if (Keyword >= 0) {
    Narrowest();
    BaseSize = NarrowOuter;
  } else {
    BaseSize = Css.FlexBasis().Resolve(RenderWidth) + Extra;
  }
  // Shrinking is weighted by the base size without Extra, so large items give up more. BaseSize
  // 220, Extra 20 and Shrink 1000 give 200000.
  ScaledShrink = float(Shrink) * (BaseSize - Extra);
}

// Moves the box by the difference between the share and the present margin, so calling it again
// with nothing changed moves nothing. AlignStretch relies on this when it calls it after a new
// layout.
void TMarroFlexItemRow::ApplyMainAutoMargins() {
  if (!MainStartAuto.IsDefault) {
    Box->Pos.X += MainStartAuto.Value - Box->Margins.Left;
    Box->Margins.Left = MainStartAuto.Value;
  }
  if (!MainEndAuto.IsDefault) Box->Margins.Right = MainEndAuto.Value;
}

// The free space is taken before the margins change and is not allowed below 0. In a line of 100
// an outer height of 40 gives 30 to both margins, or 60 to a single auto one.
bool TMarroFlexItemRow::ApplyCrossAutoMargins(float LineCrossPos, float LineCrossSize) {
  if (!CrossStartAuto && !CrossEndAuto) return false;
  const float Outer = OuterHeight(*Box);
  const float Share =
      std::max(0.0f, (LineCrossSize - Outer) / float(int(CrossStartAuto) + int(CrossEndAuto)));
  if (CrossStartAuto) Box->Margins.Top = Share;
  if (CrossEndAuto) Box->Margins.Bottom = Share;
  Box->Pos.Y = LineCrossPos + Box->Margins.Top + Box->Padding.Top + Box->Borders.Top;
  return true;
}

// P is the start of the margin box while Pos is the corner of the content box. Auto margins must
// be in place before this call, because LeftEdge includes them.
void TMarroFlexItemRow::SetMainPosition(float P) {
  Box->Pos.X = P + Box->LeftEdge();
}

void TMarroFlexItemRow::SetCrossPosition(float P) {
  Box->Pos.Y = P + Box->TopEdge();
}

float TMarroFlexItemRow::GetMainSize() const {
  return OuterWidth(*Box);
}

float TMarroFlexItemRow::GetCrossSize() const {
  return OuterHeight(*Box);
}

void TMarroFlexItemRow::AlignStretch(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                                     TMarroFormattingContext* Context) {
  SetCrossPosition(Line.CrossPos);
  // An item with a specified height is merely placed at the line start; LayoutLine has already
  // laid it out for good.
  if (!IsAutoSize(CssOf(*Box).Height())) return;
  const float Width = HorzGiven(*Box, Box->Pos.Width);
  const float Height = VertGiven(*Box, Line.CrossSize - VertEdges(*Box));
  // Layout takes the corner of the margin box, so the edges added to Pos are taken off again.
  Box->Layout(Box->Pos.X - Box->LeftEdge(), Box->Pos.Y - Box->TopEdge(),
              Block.NewWidthHeight(Width, Height, msmFixedWidth | msmFixedHeight), Context, false);
  ApplyMainAutoMargins();
}

// The item's baseline is measured from the top of its margin box. If the line's baseline lies 30
// below the line top and the item's is at 20, the item starts 10 below the line top.
void TMarroFlexItemRow::AlignBaseline(const TMarroFlexLine& Line) {
  SetCrossPosition(Line.CrossPos + Line.Baseline.OffsetFromTop(Line.CrossSize) -
                   Box->GetFirstBaseline());
}

// --- TMarroFlexItemColumn -----------------------------------------------------

void TMarroFlexItemColumn::InitSizes(const TMarroContainingBlock& Block,
                                     TMarroFormattingContext* Context) {
  const TMarroCssProperties& Css = CssOf(*Box);
  if (Css.Margins().Top.IsPredefined()) MainStartAuto.Assign(0);
  if (Css.Margins().Bottom.IsPredefined()) MainEndAuto.Assign(0);
  CrossStartAuto = Css.Margins().Left.IsPredefined();
  CrossEndAuto = Css.Margins().Right.IsPredefined();
  const float RenderWidth = Block.RenderWidth.Value;
  const bool AutoHeight = Block.Height.Kind == mskAuto;
  const float Height = Block.Height.Value;
  const float Extra = VertExtra(*Box);

  if (Css.MinHeight().IsPredefined()) {
    Box->Measure(0, 0, Block.NewWidth(RenderWidth, msmMeasuring), Context, false);
    Box->CalcOutlines(RenderWidth);
    MinSize = OuterHeight(*Box);
    float Content = 0;
    // As in rows, the specified height must not keep the item from shrinking below it, so the
    // smaller of the two heights counts.
    if (IsAutoSize(Css.MinHeight()) && !Css.Height().IsPredefined() &&
        ContentSize(*Box, Block, false, Content))
      MinSize = std::min(MinSize, VertEdges(*Box) + Content);
  } else {
    MinSize = Css.MinHeight().Resolve(Height) + Extra;
  }
  // A percentage of an auto height has nothing to resolve against, so such a max-height counts as
  // no maximum.
  if (!Css.MaxHeight().IsPredefined() && !(HasPercentPart(Css.MaxHeight()) && AutoHeight))
    MaxSize.Assign(Css.MaxHeight().Resolve(Height) + Extra);
  if (IsAutoSize(Css.MinHeight())) MaxSize.LimitMax(MinSize);

  int32_t Keyword = BasisKeyword(Css.FlexBasis());
  // In a container of auto height, a percentage or zero basis would start the item at little more
  // than its edges. The content height is used instead.
  if (Keyword < 0 && AutoHeight && (HasPercentPart(Css.FlexBasis()) || Css.FlexBasis().Resolve(0) == 0))
    Keyword = kBasisFitContent;
  if (Keyword == kBasisAuto &&
      (Css.Height().IsPredefined() || (HasPercentPart(Css.Height()) && AutoHeight)))
    Keyword = kBasisFitContent;
  switch (Keyword) {
    case kBasisAuto:
      BaseSize = Css.Height().Resolve(Height) + Extra;
      break;
    case kBasisContent:  // sized by the content like fit-content: a basis of 0 would drop it
    case kBasisFitContent:
    case kBasisMaxContent:
      Box->Measure(0, 0, Block, Context, false);
      BaseSize = OuterHeight(*Box);
      break;
    case kBasisMinContent:
      BaseSize = MinSize;
      break;
    default:
      if (HasPercentPart(Css.FlexBasis())) {
        BaseSize = Css.FlexBasis().Resolve(Height) + Extra;
      } else {
        // A basis given as a length is rounded to a whole number, half to even, so 10.5 becomes 10
        // and 11.5 becomes 12. Percentages above keep their fraction.
        BaseSize = float(std::nearbyint(Css.FlexBasis().Resolve(Height))) + Extra;
      }
      break;
  }
  ScaledShrink = float(Shrink) * (BaseSize - Extra);
}

void TMarroFlexItemColumn::ApplyMainAutoMargins() {
  if (!MainStartAuto.IsDefault) {
    Box->Pos.Y += MainStartAuto.Value - Box->Margins.Top;
    Box->Margins.Top = MainStartAuto.Value;
  }
  if (!MainEndAuto.IsDefault) Box->Margins.Bottom = MainEndAuto.Value;
}

bool TMarroFlexItemColumn::ApplyCrossAutoMargins(float LineCrossPos, float LineCrossSize) {
  if (!CrossStartAuto && !CrossEndAuto) return false;
  const float Outer = OuterWidth(*Box);
  const float Share =
      std::max(0.0f, (LineCrossSize - Outer) / float(int(CrossStartAuto) + int(CrossEndAuto)));
  if (CrossStartAuto) Box->Margins.Left = Share;
  if (CrossEndAuto) Box->Margins.Right = Share;
  Box->Pos.X = LineCrossPos + Box->Margins.Left + Box->Padding.Left + Box->Borders.Left;
  return true;
}

void TMarroFlexItemColumn::SetMainPosition(float P) {
  Box->Pos.Y = P + Box->TopEdge();
}

void TMarroFlexItemColumn::SetCrossPosition(float P) {
  Box->Pos.X = P + Box->LeftEdge();
}

float TMarroFlexItemColumn::GetMainSize() const {
  return OuterHeight(*Box);
}

float TMarroFlexItemColumn::GetCrossSize() const {
  return OuterWidth(*Box);
}

void TMarroFlexItemColumn::AlignStretch(const TMarroFlexLine& Line,
                                        const TMarroContainingBlock& Block,
                                        TMarroFormattingContext* Context) {
  // MainSize includes the auto margin shares, and PlaceItem has already written them into the
  // margins, so subtracting the edges leaves the content height. With content 40, other edges 10
  // and two shares of 25, MainSize is 100, the edges are 60 and 40 remains.
  const float Height = VertGiven(*Box, MainSize - VertEdges(*Box));
  const float Width = HorzGiven(*Box, Line.CrossSize - HorzEdges(*Box));
  // A specified width is left for Layout to apply; just an auto width is forced to the line's
  // size.
  const uint32_t Mode =
      IsAutoSize(CssOf(*Box).Width()) ? msmFixedWidth | msmFixedHeight : msmFixedHeight;
  Box->Layout(Line.CrossPos, Box->Pos.Y - Box->TopEdge(), Block.NewWidthHeight(Width, Height, Mode),
              Context, false);
  ApplyMainAutoMargins();
}

// LayoutLine finds no shared baseline for columns, so these items go to the start edge of the
// line, which is the far side when ReverseCross is set.
void TMarroFlexItemColumn::AlignBaseline(const TMarroFlexLine& Line) {
  SetCrossPosition(Line.ReverseCross ? Line.CrossPos + Line.CrossSize - GetCrossSize()
                                     : Line.CrossPos);
}

// Gives the final layout to self-aligned items with a specified width, which LayoutLine merely
// measured. Auto-width items return early because theirs is already done. It has to precede
// GetCrossSize in PlaceItem, which reads the resulting width.
void TMarroFlexItemColumn::LayoutFinalSize(const TMarroFlexLine& Line,
                                           const TMarroContainingBlock& Block,
                                           TMarroFormattingContext* Context) {
  if (IsAutoSize(CssOf(*Box).Width())) return;
  const float Width = HorzGiven(*Box, Line.CrossSize - HorzEdges(*Box));
  const float Height = VertGiven(*Box, MainSize - VertEdges(*Box));
  Box->Layout(Box->Pos.X - Box->LeftEdge(), Box->Pos.Y - Box->TopEdge(),
              Block.NewWidthHeight(Width, Height, msmFixedHeight), Context, false);
}

// --- TMarroFlexLine -----------------------------------------------------------

float TMarroFlexLine::GapTotal() const {
  // Three items with a Gap of 10 give 20. The size test also keeps the unsigned subtraction below
  // from wrapping for an empty line.
  if (Gap <= 0 || Items.size() < 2) return 0;
  return Gap * float(Items.size() - 1);
}

void TMarroFlexLine::LayoutLine(float AvailableMain, bool SkipFlexing, bool Row,
                                const TMarroContainingBlock& Block,
                                TMarroFormattingContext* Context) {
  // Flexing must precede the reset of MainSize, since ResolveFlexibleLengths reads the old value.
  // That value counts the gaps in; the sum built below leaves them out, which is why PlaceItems
  // subtracts GapTotal separately.
  if (!SkipFlexing) ResolveFlexibleLengths(AvailableMain - GapTotal());
  MainSize = 0;
  CrossSize = 0;
  Baseline.Clear();
  bool HasLimit = false;
  float Limit = 0;
  if (Row) {
    if (Block.Height.Kind != mskAuto) {
      HasLimit = true;
      Limit = Block.Height.Value;
    }
    if (Block.MaxHeight.Kind != mskNone) {
      Limit = HasLimit ? std::min(Limit, Block.MaxHeight.Value) : Block.MaxHeight.Value;
      HasLimit = true;
    }
    // The minimum is applied last and wins: height 100, max-height 80 and min-height 90 give a
    // limit of 90. The limit can only cap the line, not enlarge it.
    if (HasLimit && Block.MinHeight.Kind != mskNone) Limit = std::max(Limit, Block.MinHeight.Value);
    float Ascent = 0;
    float Descent = 0;
    float Other = 0;
    for (const auto& Item : Items) {
      TMarroRenderItem& Box = *Item->Box;
      // An item that PlaceItem stretches is laid out again there; here only
      // its height is wanted.
      const bool Again = !Item->CrossStartAuto && !Item->CrossEndAuto &&
                         !IsSelfAligned(Item->Align) && IsAutoSize(CssOf(Box).Height());
      const TMarroContainingBlock ItemBlock =
          Block.NewWidth(Item->MainSize - HorzExtra(Box), msmFixedWidth);
      if (Again) {
        Box.Measure(0, 0, ItemBlock, Context, false);
      } else {
        Box.Layout(0, 0, ItemBlock, Context, false);
      }
      if (Item->Align == mfaBaseline) {
        Baseline.Kind = ReverseCross ? mbkBottom : mbkTop;
        const float A = Box.GetFirstBaseline();
        Ascent = std::max(Ascent, A);
        // Baseline items are aligned with each other, so together they can need more than the
        // tallest one. Heights 40 and 50 with baselines at 30 and 10 give Ascent 30, Descent 40
        // and a cross size of 70.
        Descent = std::max(Descent, OuterHeight(Box) - A);
      } else {
        Other = std::max(Other, OuterHeight(Box));
      }
      MainSize += OuterWidth(Box);
    }
    CrossSize = std::max(Ascent + Descent, Other);
    if (HasLimit) CrossSize = std::min(CrossSize, Limit);
    if (Baseline.Kind != mbkNone)
      Baseline.Init(Baseline.Kind == mbkTop ? Ascent : Descent, Baseline.Kind);
    return;
  }
  if (Block.Width.Kind != mskAuto) {
    HasLimit = true;
    Limit = Block.Width.Value;
  }
  if (Block.MaxWidth.Kind != mskNone) {
    Limit = HasLimit ? std::min(Limit, Block.MaxWidth.Value) : Block.MaxWidth.Value;
    HasLimit = true;
  }
  for (const auto& Item : Items) {
    TMarroRenderItem& Box = *Item->Box;
    // The first measurement finds the natural width; the box is then sized again at that width
    // with its flexed height fixed.
    const float Natural = Box.Measure(0, 0, Block, Context, false);
    const float Width = HorzGiven(Box, Natural - HorzEdges(Box));
    const float Height = Item->MainSize - VertExtra(Box);
    // PlaceItem lays an item out again unless auto margins place it, or it
    // aligns itself and its width is auto; then this layout only sizes it.
    const bool Again = !Item->CrossStartAuto && !Item->CrossEndAuto &&
                       (!IsSelfAligned(Item->Align) || !IsAutoSize(CssOf(Box).Width()));
    const TMarroContainingBlock ItemBlock =
        Block.NewWidthHeight(Width, Height, msmFixedWidth | msmFixedHeight);
    if (Again) {
      Box.Measure(0, 0, ItemBlock, Context, false);
    } else {
      Box.Layout(0, 0, ItemBlock, Context, false);
    }
    MainSize += OuterHeight(Box);
    CrossSize = std::max(CrossSize, OuterWidth(Box));
  }
  if (HasLimit) CrossSize = std::min(CrossSize, Limit);
}

void TMarroFlexLine::ResolveFlexibleLengths(float Free) {
  // Compares the space with the sum of the starting main sizes, without gaps. The direction is
  // settled once and holds for the passes below.
  const bool Growing = Free > MainSize - GapTotal();
  size_t FrozenCount = 0;
  for (const auto& Item : Items) {
    Item->Frozen = false;
    Item->Violation = 0;
    // Items with a zero factor, or already clamped against the direction of flexing, keep their
    // starting size. An item cut to its maximum cannot grow, and one raised to its minimum cannot
    // shrink.
    const bool Inflexible = Growing ? Item->Grow == 0 || Item->MainSize < Item->BaseSize
                                    : Item->Shrink == 0 || Item->MainSize > Item->BaseSize;
    if (Inflexible) {
      Item->Frozen = true;
      Item->Violation = 1;
      ++FrozenCount;
    }
  }
  if (FrozenCount == Items.size()) return;
  const auto Remaining = [&] {
    double R = Free;
    // Frozen items count with their settled size, the others with their base size, because each
    // pass shares the space out afresh from the base.
    for (const auto& Item : Items) R -= Item->Frozen ? Item->MainSize : Item->BaseSize;
    return R;
  };
  const double Initial = Remaining();
  do {
    double R = Remaining();
    int64_t Sum = 0;
    double Scaled = 0;
    for (const auto& Item : Items) {
      if (Item->Frozen) continue;
      Sum += Growing ? Item->Grow : Item->Shrink;
      Scaled += Item->ScaledShrink;
    }
    // Factors that add up to less than 1 take only that share of the
    // initial free space (CSS Flexbox 1 §9.7 step 4b).
    if (Sum < 1000) {
      // With a factor sum of 500 and 100 of initial space, just 50 is handed out. When shrinking,
      // both values are negative, hence the reversed comparison.
      const double Share = double(Sum) * Initial / 1000;
      if (Growing ? R > Share : R < Share) R = Share;
    }
    // In a do-while loop, continue jumps to the condition, so FixViolations still runs and can end
    // the loop.
    if (R == 0) continue;
    for (const auto& Item : Items) {
      if (Item->Frozen) continue;
      if (Growing) {
        // Bases of 100 and 100 with factors 1 and 3 in a space of 400 leave R at 200 and give 150
        // and 250. Sum is not 0 here, since items with a zero factor were frozen above.
        Item->MainSize = Item->BaseSize + float(Item->Grow) * float(R) / float(Sum);
      } else if (Scaled != 0) {
        // R is negative here. Bases of 100 and 300 without edges and with equal factors in a space
        // of 200 become 50 and 150. When Scaled is 0 there is nothing to weight by, and the sizes
        // stay.
        Item->MainSize = float(double(Item->BaseSize) + double(Item->ScaledShrink) * R / Scaled);
      }
    }
  } while (!FixViolations());
}

bool TMarroFlexLine::FixViolations() {
  double Sum = 0;
  for (const auto& Item : Items) {
    if (Item->Frozen) continue;
    const float Old = Item->MainSize;
    if (Item->MainSize < Item->MinSize) {
      Item->MainSize = Item->MinSize;
      Item->Violation = 2;
    } else if (!Item->MaxSize.IsDefault && Item->MaxSize.Value < Item->MainSize) {
      Item->MainSize = Item->MaxSize.Value;
      Item->Violation = 3;
    }
    // Adds up how far clamping moved the sizes: positive when minimums added more than maximums
    // took away, negative the other way round.
    Sum += double(Item->MainSize) - Old;
  }
  if (Sum == 0) {
    for (const auto& Item : Items) Item->Frozen = true;
    return true;
  }
  bool Unfrozen = false;
  for (const auto& Item : Items) {
    if (Item->Frozen) continue;
    // Freezes just the side that dominates and lets the rest flex again. One item raised by 20 and
    // another lowered by 5 give 15, so the raised one freezes. A sum other than 0 needs at least
    // one such item, so every repeated pass has fewer items left.
    if ((Sum > 0 && Item->Violation == 2) || (Sum < 0 && Item->Violation == 3)) {
      Item->Frozen = true;
    } else {
      Item->Violation = 0;
      Unfrozen = true;
    }
  }
  return !Unfrozen;
}

bool TMarroFlexLine::DistributeAutoMargins(float Free) {
  // The two counters must match the items' auto margin marks, or the shares would not add up to
  // Free. Free space of 90 and three auto margins give 30 apiece.
  const int32_t Count = StartAutoMargins + EndAutoMargins;
  if (Free <= 0 || Count == 0) return false;
  const float Share = Free / float(Count);
  for (const auto& Item : Items) {
    if (!Item->MainStartAuto.IsDefault) {
      Item->MainStartAuto.Assign(Share);
      Item->MainSize += Share;
    }
    if (!Item->MainEndAuto.IsDefault) {
      Item->MainEndAuto.Assign(Share);
      Item->MainSize += Share;
    }
  }
  // Counting the whole of Free as used makes the second computation in PlaceItems come out at
  // about 0, so justify-content has nothing left to distribute.
  MainSize += Free;
  return true;
}

float TMarroFlexLine::PlaceItems(float AvailableMain, uint8_t JustifyContent, bool Row,
                                 const TMarroContainingBlock& Block,
                                 TMarroFormattingContext* Context) {
  float Free = AvailableMain - MainSize - GapTotal();
  DistributeAutoMargins(Free);
  Free = AvailableMain - MainSize - GapTotal();
  const size_t Count = Items.size();
  uint8_t J = JustifyContent;
  // These fallbacks also protect the division by Count - 1 below. When items overflow,
  // space-between keeps them at the flex start, while the other two centre them so that they
  // overflow on both sides.
  if (J == mjcSpaceBetween && (Count <= 1 || Free < 0)) J = mjcFlexStart;
  if ((J == mjcSpaceAround || J == mjcSpaceEvenly) && (Count <= 1 || Free < 0)) J = mjcCenter;
  if (!Row && (J == mjcLeft || J == mjcRight)) J = mjcStart;
  float P = 0;
  float Before = 0;
  float After = 0;
  switch (J) {
    case mjcFlexEnd:
      // The flex-relative keywords swap ends with ReverseMain, while start and end do not. Items
      // are placed in vector order either way.
      P = ReverseMain ? 0 : Free;
      break;
    case mjcCenter:
      P = Free * 0.5f;
      break;
    case mjcSpaceBetween:
      After = Free / float(Count - 1);
      break;
    case mjcSpaceAround:
      // Free space of 120 and three items give 20 on both sides of an item: 20 at the ends and 40
      // between neighbours. Space-evenly gives 30 everywhere.
      Before = After = Free / float(2 * Count);
      break;
    case mjcSpaceEvenly:
      Before = Free / float(Count + 1);
      break;
    case mjcStart:
    case mjcLeft:
      P = 0;
      break;
    case mjcEnd:
    case mjcRight:
      P = Free;
      break;
    default:
      P = ReverseMain ? Free : 0;
      break;
  }
  float Bottom = 0;
  for (size_t I = 0; I < Count; ++I) {
    TMarroFlexItem& Item = *Items[I];
    P += Before;
    if (I > 0 && Gap > 0) P += Gap;
    PlaceItem(Item, P, Block, Context);
    // The size is read after PlaceItem, which may have laid the box out again and has written the
    // auto margins into it.
    P += After + Item.GetMainSize();
    const TMarroRenderItem& Box = *Item.Box;
    Bottom = std::max(Bottom, Box.Pos.Y - Box.TopEdge() + OuterHeight(Box));
  }
  return Bottom;
}

void TMarroFlexLine::PlaceItem(TMarroFlexItem& Item, float MainPos,
                               const TMarroContainingBlock& Block,
                               TMarroFormattingContext* Context) {
  Item.ApplyMainAutoMargins();
  Item.SetMainPosition(MainPos);
  // Auto cross margins take precedence over the alignment, and LayoutLine has already given such
  // an item its final layout.
  if (Item.ApplyCrossAutoMargins(CrossPos, CrossSize)) return;
  if (IsSelfAligned(Item.Align)) Item.LayoutFinalSize(*this, Block, Context);
  const float C = CrossPos;
  const float L = CrossSize;
  const float S = Item.GetCrossSize();
  switch (Item.Align) {
    case mfaBaseline:
      Item.AlignBaseline(*this);
      break;
    case mfaCenter:
      // In a line at 10 with size 100, an item of 40 starts at 50 + 10 - 20 = 40. An item larger
      // than the line sticks out equally on both sides.
      Item.SetCrossPosition(L * 0.5f + C - S * 0.5f);
      break;
    case mfaStart:
      Item.SetCrossPosition(C);
      break;
    case mfaEnd:
      Item.SetCrossPosition(C + L - S);
      break;
    case mfaFlexStart:
      Item.SetCrossPosition(ReverseCross ? C + L - S : C);
      break;
    case mfaFlexEnd:
      Item.SetCrossPosition(ReverseCross ? C : C + L - S);
      break;
    default:
      Item.AlignStretch(*this, Block, Context);
      break;
  }
}

}  // namespace marro
