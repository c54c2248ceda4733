#include "marro/base/borders.h"

#include <algorithm>

namespace marro {
namespace {

void FitCorner(float& X, float& Y, float HalfWidth, float HalfHeight) {
  if (X <= HalfWidth && Y <= HalfHeight) return;
  float scale = X > 0 ? HalfWidth / X : 1.0f;
  if (Y > 0) scale = std::min(scale, HalfHeight / Y);
  X *= scale;
  Y *= scale;
}

TMarroWebColor Darker(const TMarroWebColor& C) {
  return TMarroWebColor::Create(C.Red / 2, C.Green / 2, C.Blue / 2, C.Alpha);
}

uint8_t LighterChannel(uint8_t C) {
  return static_cast<uint8_t>(std::min(255, C + 127 - C / 2));
}

TMarroWebColor Lighter(const TMarroWebColor& C) {
  return TMarroWebColor::Create(LighterChannel(C.Red), LighterChannel(C.Green),
                                LighterChannel(C.Blue), C.Alpha);
}

// Turns an inset or outset side into a solid one; `darker_when_inset` says
// which way the side shades for inset.
void ShadeSide(TMarroBorder& Side, bool darker_when_inset) {
  if (Side.Style != mbsInset && Side.Style != mbsOutset) return;
  const bool darker = (Side.Style == mbsInset) == darker_when_inset;
  Side.Color = darker ? Darker(Side.Color) : Lighter(Side.Color);
  Side.Style = mbsSolid;
}

}  // namespace

void TMarroCssBorderRadii::Resolve(float Width, float Height, TMarroBorderRadii& Radii) const {
  Radii.TopLeftX = TopLeftX.Resolve(Width);
  Radii.TopLeftY = TopLeftY.Resolve(Height);
  Radii.TopRightX = TopRightX.Resolve(Width);
  Radii.TopRightY = TopRightY.Resolve(Height);
  Radii.BottomRightX = BottomRightX.Resolve(Width);
  Radii.BottomRightY = BottomRightY.Resolve(Height);
  Radii.BottomLeftX = BottomLeftX.Resolve(Width);
  Radii.BottomLeftY = BottomLeftY.Resolve(Height);
  Radii.FitTo(Width, Height);
}

bool TMarroCssBorders::HasWidth() const {
  return Left.Width.Value() != 0 || Top.Width.Value() != 0 || Right.Width.Value() != 0 ||
         Bottom.Width.Value() != 0;
}

void TMarroBorderRadii::ClampNegative() {
  for (float* r : {&TopLeftX, &TopLeftY, &TopRightX, &TopRightY, &BottomRightX, &BottomRightY,
                   &BottomLeftX, &BottomLeftY})
    if (*r < 0) *r = 0;
}

bool TMarroBorderRadii::IsRounded() const {
  return TopLeftX > 0 || TopLeftY > 0 || TopRightX > 0 || TopRightY > 0 || BottomRightX > 0 ||
         BottomRightY > 0 || BottomLeftX > 0 || BottomLeftY > 0;
}

TMarroBorderRadii& TMarroBorderRadii::FitTo(float Width, float Height) {
  ClampNegative();
  // A box of negative size has no room for a corner; scaling by a negative
  // half size would make the radii negative.
  const float hw = std::max(0.0f, Width / 2);
  const float hh = std::max(0.0f, Height / 2);
  FitCorner(TopLeftX, TopLeftY, hw, hh);
  FitCorner(TopRightX, TopRightY, hw, hh);
  FitCorner(BottomRightX, BottomRightY, hw, hh);
  FitCorner(BottomLeftX, BottomLeftY, hw, hh);
  return *this;
}

void TMarroBorderRadii::Grow(const TMarroMargins& M) {
  TopLeftX += M.Left;
  TopLeftY += M.Top;
  TopRightX += M.Right;
  TopRightY += M.Top;
  BottomRightX += M.Right;
  BottomRightY += M.Bottom;
  BottomLeftX += M.Left;
  BottomLeftY += M.Bottom;
  ClampNegative();
}

void TMarroBorderRadii::Shrink(const TMarroMargins& M) {
  Grow({-M.Left, -M.Right, -M.Top, -M.Bottom});
}

void TMarroBorder::FromCss(const TMarroCssBorder& CssBorder) {
  Width = CssBorder.Width.Value();
  Style = CssBorder.Style;
  Color = CssBorder.Color;
}

void TMarroBorders::InitUniform(float Width, uint8_t Style, const TMarroWebColor& Color) {
  Clear();
  for (TMarroBorder* side : {&Left, &Top, &Right, &Bottom}) {
    side->Width = Width;
    side->Style = Style;
    side->Color = Color;
  }
}

void TMarroBorders::FromCss(const TMarroCssBorders& CssBorders) {
  Left.FromCss(CssBorders.Left);
  Top.FromCss(CssBorders.Top);
  Right.FromCss(CssBorders.Right);
  Bottom.FromCss(CssBorders.Bottom);
}

bool TMarroBorders::HasWidth() const {
  return Left.Width != 0 || Top.Width != 0 || Right.Width != 0 || Bottom.Width != 0;
}

void TMarroBorders::ShadeInsetOutset() {
  ShadeSide(Left, true);
  ShadeSide(Top, true);
  ShadeSide(Right, false);
  ShadeSide(Bottom, false);
}

}  // namespace marro
