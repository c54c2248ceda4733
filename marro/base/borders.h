// Border sides and corner radii, in the declared form (CSS lengths) and in
// the used form (px) that layout and the canvas draw with.
#pragma once

#include <cstdint>

#include "marro/base/css_length.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"

namespace marro {

// Border styles, in the order of the keyword list
// "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset".
enum TMarroBorderStyle : uint8_t {
  mbsNone,
  mbsHidden,
  mbsDotted,
  mbsDashed,
  mbsSolid,
  mbsDouble,
  mbsGroove,
  mbsRidge,
  mbsInset,
  mbsOutset,
};

struct TMarroBorderRadii {
  float TopLeftX = 0, TopLeftY = 0;
  float TopRightX = 0, TopRightY = 0;
  float BottomRightX = 0, BottomRightY = 0;
  float BottomLeftX = 0, BottomLeftY = 0;

  void Clear() { *this = {}; }
  void ClampNegative();
  bool IsRounded() const;
  // Scales each corner on its own, keeping its ellipse shape, until it fits
  // within half the box in each direction.
  TMarroBorderRadii& FitTo(float Width, float Height);
  // X radii grow by the margin of their vertical side, Y radii by that of
  // their horizontal side; Shrink subtracts. Neither leaves a negative radius.
  void Grow(const TMarroMargins& M);
  void Shrink(const TMarroMargins& M);
};

struct TMarroCssBorder {
  TMarroCssLength Width;
  uint8_t Style = mbsNone;
  TMarroWebColor Color;

  // The colour's current-colour flag counts too.
  bool operator==(const TMarroCssBorder& Other) const {
    return Width == Other.Width && Style == Other.Style && Color == Other.Color &&
           Color.IsCurrentColor == Other.Color.IsCurrentColor;
  }
};

// X radii are horizontal, Y radii vertical; corners in the order top-left,
// top-right, bottom-right, bottom-left.
struct TMarroCssBorderRadii {
  TMarroCssLength TopLeftX, TopLeftY;
  TMarroCssLength TopRightX, TopRightY;
  TMarroCssLength BottomRightX, BottomRightY;
  TMarroCssLength BottomLeftX, BottomLeftY;

  // X radii resolve against Width, Y radii against Height, then FitTo.
  void Resolve(float Width, float Height, TMarroBorderRadii& Radii) const;

  bool operator==(const TMarroCssBorderRadii&) const = default;
};

struct TMarroCssBorders {
  TMarroCssBorder Left;
  TMarroCssBorder Top;
  TMarroCssBorder Right;
  TMarroCssBorder Bottom;
  TMarroCssBorderRadii Radii;

  // Keyword widths count as zero.
  bool HasWidth() const;

  bool operator==(const TMarroCssBorders&) const = default;
};

struct TMarroBorder {
  float Width = 0;
  uint8_t Style = mbsNone;
  TMarroWebColor Color;

  void Clear() { *this = {}; }
  // A keyword width gives 0.
  void FromCss(const TMarroCssBorder& CssBorder);
};

struct TMarroBorders {
  TMarroBorder Left;
  TMarroBorder Top;
  TMarroBorder Right;
  TMarroBorder Bottom;
  TMarroBorderRadii Radii;

  void Clear() { *this = {}; }
  void InitUniform(float Width, uint8_t Style, const TMarroWebColor& Color);
  // The four sides only; the radii are not touched.
  void FromCss(const TMarroCssBorders& CssBorders);
  bool HasWidth() const;
  // Inset and outset sides become solid sides with shaded colours: inset
  // darkens left and top and lightens right and bottom, outset the reverse.
  void ShadeInsetOutset();
};

}  // namespace marro
