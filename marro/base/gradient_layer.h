// The paint-ready form of a gradient: geometry in CSS px of the drawing's user
// space and a list of colour points, built for one rectangle (by the
// background code, the SVG renderer or a control) and read by the canvas. It
// knows nothing of CSS syntax.
#pragma once

#include <cstdint>
#include <vector>

#include "marro/base/matrix.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"

namespace marro {

struct TMarroColorPoint {
  // 0 at the start of the gradient, 1 at its end; values outside 0..1 occur
  // before a repeating gradient is unrolled.
  float Offset = 0;
  TMarroWebColor Color;
  // Where the colour is half-way between this point and the next, on the same
  // scale as Offset; read only when HasHint is set.
  float HintOffset = 0;
  bool HasHint = false;
};

void InitColorPoint(TMarroColorPoint& Point, float Offset, const TMarroWebColor& Color);

class TMarroGradientBase {
 public:
  TMarroGradientBase() = default;
  virtual ~TMarroGradientBase() = default;
  TMarroGradientBase(const TMarroGradientBase&) = default;
  TMarroGradientBase& operator=(const TMarroGradientBase&) = default;

  std::vector<TMarroColorPoint> ColorPoints;  // in drawing order
  // 0 when not given, else 1 + the index in "srgb;srgb-linear;display-p3;
  // a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch".
  uint8_t ColorSpace = 0;
  // 0 when not given, else 1 + the index in "shorter;longer;increasing;decreasing".
  uint8_t HueMethod = 0;
  // An extra transform of the gradient's coordinates (SVG gradients only).
  bool HasTransform = false;
  TMarroMatrix Transform;
};

// Offset 0 at StartPoint, 1 at EndPoint.
class TMarroLinearGradientLayer : public TMarroGradientBase {
 public:
  TMarroPointF StartPoint;
  TMarroPointF EndPoint;
  // Beyond 0..1: 0 pads with the end colours, 1 repeats the points' period,
  // 2 reflects it (SVG spreadMethod).
  uint8_t Spread = 0;
};

// Offset 1 on the ellipse of radii RadiusX, RadiusY around Center.
class TMarroRadialGradientLayer : public TMarroGradientBase {
 public:
  TMarroPointF Center;
  float RadiusX = 0;
  float RadiusY = 0;
};

class TMarroConicGradientLayer : public TMarroGradientBase {
 public:
  TMarroPointF Center;
  float StartAngle = 0;  // degrees, clockwise from straight up
  float Radius = 0;      // from Center to the farthest corner of the painted rectangle
};

}  // namespace marro
