/*
 * Sizes a replaced box in one pass and stores the result in Pos. DoLayout starts from the
 * intrinsic size, picks a case by which of width and height are auto or percentages without a
 * base, and applies the maximums there. The minimums come afterwards, so they win over a smaller
 * maximum. Pos ends inside the edges, while the returned width includes them.
 */
#include "marro/layout/render_image.h"

#include <algorithm>

#include "marro/dom/document.h"
#include "marro/dom/element.h"

namespace marro {

namespace {

bool IsPercent(const TMarroCssLength& Length) {
  return !Length.IsPredefined() &&
         (Length.Units() == cssUnitsPercentage || (Length.IsCalc() && Length.HasPercent()));
}

// One side from the other through the intrinsic ratio; the intrinsic side
// itself when the ratio has a zero side.
float Scaled(float Intrinsic, float Other, float IntrinsicOther) {
  // An intrinsic 400x200 narrowed to 100 gives a height of 200 * 100 / 400 = 50.
  return IntrinsicOther != 0 ? Intrinsic * Other / IntrinsicOther : Intrinsic;
}

}  // namespace

float TMarroRenderImage::DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                                  TMarroFormattingContext*, bool) {
  if (!Element) return 0;
  TMarroContainingBlock Self;
  CalcContainingBlock(Self, Block);
  CalcOutlines(Block.Width.Value);
  Pos.MoveTo(X, Y);

  TMarroCssProperties& Css = *Element->GetCss();
  const TMarroDocument* Document = Element->GetDocument();
  const auto Px = [&](const TMarroCssLength& Length, float Base) {
    return Document ? Document->ToPixels(Length, Css.FontMetrics(), Base) : Length.Resolve(Base);
  };
  const TMarroSizeF Intrinsic = Element->GetContentSize(Block.Width.Value);
  const float W0 = Intrinsic.Width;
  const float H0 = Intrinsic.Height;
  float W = W0;
  float H = H0;
  Css.MutableFont().LineHeightPx = H + TopEdge() + BottomEdge();

  const bool WidthAuto = Css.Width().IsPredefined();
  const bool HeightAuto = Css.Height().IsPredefined();
  const bool HasMaxW = !Css.MaxWidth().IsPredefined();
  const bool HasMaxH = !Css.MaxHeight().IsPredefined();
  const float Wcss = WidthAuto ? 0 : Px(Css.Width(), Block.Width.Value);
  const float MaxW = HasMaxW ? Px(Css.MaxWidth(), Block.Width.Value) : 0;
  const auto MaxH = [&](float IntrinsicHeight) {
    return Px(Css.MaxHeight(), Block.Height.Value != 0 ? Block.Height.Value : IntrinsicHeight);
  };
  // -1 marks a height that is auto, zero or negative, so the cases below can tell it from a usable
  // one.
  const float SelfHeight =
      Self.Height.Kind != mskAuto && Self.Height.Value > 0 ? Self.Height.Value : -1;

  if (WidthAuto && HeightAuto) {
    if (HasMaxW) {
      W = std::min(W, MaxW);
      H = Scaled(H0, W, W0);
    }
    // Works on what max-width left: 400x200 cut to 100x50, then to a max-height of 25, ends at
    // 50x25.
    if (HasMaxH) {
      H = std::min(H, MaxH(H0));
      W = Scaled(W0, H, H0);
    }
  } else if (WidthAuto) {
    if (SelfHeight >= 0) H = SelfHeight;
    if (HasMaxH) H = std::min(H, MaxH(H0));
    W = Scaled(W0, H, H0);
    // The height is not rescaled here, so a width cut by max-width gives up the ratio.
    if (HasMaxW) W = std::min(W, MaxW);
  } else if (HeightAuto) {
    W = HasMaxW ? std::min(Wcss, MaxW) : Wcss;
    H = Scaled(H0, W, W0);
    // A percentage max-height has no base in an auto-height block and is passed over.
    if (HasMaxH && !(IsPercent(Css.MaxHeight()) && Block.Height.Kind == mskAuto))
      H = std::min(H, MaxH(H0));
  } else if (IsPercent(Css.Height()) && Block.Height.Kind == mskAuto) {
    W = HasMaxW ? std::min(Wcss, MaxW) : Wcss;
    H = Scaled(H0, W, W0);
  } else {
    W = Wcss;
    H = SelfHeight >= 0 ? SelfHeight : 0;
    if (HasMaxH) H = std::min(H, MaxH(H0));
    if (HasMaxW) W = std::min(W, MaxW);
  }

  // An auto height grows by the same factor: 50x20 with a min-width of 100 becomes 100x40. The W >
  // 0 test avoids a division by zero.
  if (Self.MinWidth.Kind != mskNone && W < Self.MinWidth.Value) {
    if (HeightAuto && W > 0) H *= Self.MinWidth.Value / W;
    W = Self.MinWidth.Value;
  }
  if (Self.MinHeight.Kind != mskNone && H < Self.MinHeight.Value) {
    if (WidthAuto && H > 0) W *= Self.MinHeight.Value / H;
    H = Self.MinHeight.Value;
  }

  Pos.Width = W;
  Pos.Height = H;
  Pos.X += LeftEdge();
  Pos.Y += TopEdge();
  return LeftEdge() + W + RightEdge();
}

float TMarroRenderImage::GetFirstBaseline() const {
  return TMarroRenderItem::GetFirstBaseline() + Margins.Bottom;
}

}  // namespace marro
