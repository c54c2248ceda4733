// The parsed CSS image of a background layer: none, a URL or a gradient
// function (linear-, radial-, conic-gradient() and their repeating forms)
// with its geometry, interpolation and colour stops. The paint-ready form
// built from it for a rectangle is TMarroGradientBase (gradient_layer.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/string_id.h"
#include "marro/base/web_color.h"
#include "marro/css/css_tokenizer.h"
#include "marro/css/style.h"

namespace marro {

// One comma-separated item of a gradient: a colour stop, or a colour hint
// (a lone position).
class TMarroGradientColorStop {
 public:
  TMarroGradientColorStop() = default;
  explicit TMarroGradientColorStop(const TMarroWebColor& AColor);
  TMarroGradientColorStop(const TMarroWebColor& AColor, const TMarroCssLength& ALength);
  TMarroGradientColorStop(const TMarroWebColor& AColor, float AAngle);
  static std::unique_ptr<TMarroGradientColorStop> CreateHint(const TMarroCssLength& ALength);
  static std::unique_ptr<TMarroGradientColorStop> CreateHint(float AAngle);

  bool IsHint = false;
  TMarroWebColor Color;  // may be the current colour
  // A length or percentage position (linear and radial gradients).
  TMarroCssLength Length;
  bool HasLength = false;
  // An angle position in degrees (conic gradients).
  float Angle = 0;
  bool HasAngle = false;
};

// Bits of TMarroGradient::SideFlags.
inline constexpr uint32_t gsfLeft = 1;
inline constexpr uint32_t gsfRight = 2;
inline constexpr uint32_t gsfTop = 4;
inline constexpr uint32_t gsfBottom = 8;
inline constexpr uint32_t gsfCenterX = 16;
inline constexpr uint32_t gsfCenterY = 32;
inline constexpr uint32_t gsfPositionX = 64;  // PositionX holds the x position
inline constexpr uint32_t gsfPositionY = 128;

// Shapes and extents of radial gradients.
inline constexpr uint8_t gshCircle = 1;
inline constexpr uint8_t gshEllipse = 2;
inline constexpr uint8_t gexExplicit = 0;
inline constexpr uint8_t gexClosestCorner = 1;
inline constexpr uint8_t gexClosestSide = 2;
inline constexpr uint8_t gexFarthestCorner = 3;
inline constexpr uint8_t gexFarthestSide = 4;

// Interpolation keyword lists; the codes are 1 + the index (as in
// TMarroGradientBase).
inline constexpr std::string_view kGradientColorSpaces =
    "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;"
    "hwb;lch;oklch";
inline constexpr std::string_view kGradientHueMethods = "shorter;longer;increasing;decreasing";
inline constexpr uint8_t kGradientOklab = 8;
inline constexpr uint8_t kGradientFirstPolarSpace = 12;  // hsl, hwb, lch, oklch
inline constexpr uint8_t kGradientShorterHue = 1;

class TMarroGradient {
 public:
  explicit TMarroGradient(int32_t AFunctionId);

  bool IsEmpty() const { return FunctionId == 0 || ColorStops.empty(); }
  bool IsLinear() const {
    return FunctionId == msid_linear_gradient || FunctionId == msid_repeating_linear_gradient;
  }
  bool IsRadial() const {
    return FunctionId == msid_radial_gradient || FunctionId == msid_repeating_radial_gradient;
  }
  bool IsConic() const {
    return FunctionId == msid_conic_gradient || FunctionId == msid_repeating_conic_gradient;
  }

  // The string id of the function, 0 for a scratch gradient.
  int32_t FunctionId;
  // Linear: the corner of a "to" direction; radial and conic: the keyword
  // parts of the "at" position and which of PositionX/Y are given.
  uint32_t SideFlags = 0;
  float Angle = 180;  // linear direction in degrees; 180 points down
  std::vector<std::unique_ptr<TMarroGradientColorStop>> ColorStops;
  // The "at" position when given as lengths.
  TMarroCssLength PositionX;
  TMarroCssLength PositionY;
  uint8_t Shape = gshEllipse;
  uint8_t Extent = gexFarthestCorner;
  // Explicit radii; keyword 0 when not given.
  TMarroCssLength RadiusX;
  TMarroCssLength RadiusY;
  float FromAngle = 0;  // conic start angle in degrees
  uint8_t ColorSpace = kGradientOklab;
  uint8_t HueMethod = kGradientShorterHue;
};

inline constexpr uint8_t imkNone = 0;
inline constexpr uint8_t imkUrl = 1;
inline constexpr uint8_t imkGradient = 2;

class TMarroImage {
 public:
  // True for none, for a URL that is empty, and for a gradient that is
  // missing or empty.
  bool IsEmpty() const;

  uint8_t Kind = imkNone;
  std::string Url;
  std::unique_ptr<TMarroGradient> Gradient;
};

constexpr bool IsGradientFunction(int32_t Id) {
  return Id >= msid_linear_gradient && Id <= msid_repeating_conic_gradient;
}

// none, a URL or a gradient; none (a null result) for anything else.
std::unique_ptr<TMarroImage> ParseCssImage(const TMarroCssToken* Token);
// A gradient function; false (Gradient untouched) when it does not parse.
bool ParseGradient(const TMarroCssToken* Token, std::unique_ptr<TMarroGradient>& Gradient);

// The sub-parsers read the component values of one comma-separated argument
// (Group) from Pos, which they advance past what they read.
bool ParseLinearPrelude(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseLinearDirection(TMarroCssTokenSpan Group, size_t& Pos, float& Angle, uint32_t& Flags);
bool ParseInterpolationMethod(TMarroCssTokenSpan Group, size_t& Pos, uint8_t& Space, uint8_t& Hue);
bool ParseRadialPrelude(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseGradientPosition(TMarroCssTokenSpan Group, size_t& Pos, TMarroGradient& G);
bool ParseConicPrelude(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseLinearStopList(std::span<const TMarroCssTokenSpan> Groups, TMarroGradient& G);
bool ParseConicStopList(std::span<const TMarroCssTokenSpan> Groups, TMarroGradient& G);
bool ParseLinearColorStop(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseConicColorStop(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseLinearColorHint(TMarroCssTokenSpan Group, TMarroGradient& G);
bool ParseConicColorHint(TMarroCssTokenSpan Group, TMarroGradient& G);

}  // namespace marro
