// Transform lists: the transform and transform-origin properties are kept as
// the text the style declared; these parsers turn that text into simple 2D
// operations and an origin point. Nothing here fails: unknown functions are
// left out, unreadable numbers count as 0, lengths as 0 px, angles as 0 deg.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "marro/base/css_length.h"

namespace marro {

// Kinds of TMarroTransformOp.
inline constexpr uint8_t tokTranslate = 0;
inline constexpr uint8_t tokScale = 1;
inline constexpr uint8_t tokRotate = 2;
inline constexpr uint8_t tokSkew = 3;
inline constexpr uint8_t tokMatrix = 4;

struct TMarroTransformOp {
  TMarroTransformOp();

  uint8_t Kind = tokTranslate;
  // Translations (0 px each when not given).
  TMarroCssLength TranslateX;
  TMarroCssLength TranslateY;
  // Scale: x, y. Rotate: the angle in degrees, clockwise. Skew: the x and y
  // angles in degrees. Matrix: a, b, c, d, e, f. Unused numbers are 0.
  float Numbers[6] = {0, 0, 0, 0, 0, 0};

  bool operator==(const TMarroTransformOp&) const = default;
};

using TMarroTransformOps = std::vector<TMarroTransformOp>;
using TMarroArgArray = std::vector<std::string>;

// The operations of a transform text, in the order written.
TMarroTransformOps ParseTransformList(std::string_view Text);
// X and Y of a transform-origin text; 50% each for what is not given.
void ParseTransformOrigin(std::string_view Text, TMarroCssLength& X, TMarroCssLength& Y);

// A decimal number (".5", "-.5", "1e3"); false, with Value 0, unless the
// whole trimmed text converts.
bool ParseNumberText(std::string_view Text, float& Value);
// ParseNumberText's value, or 0.
float ParseNumberOrZero(std::string_view Text);
// The leading number ("-1.5", "2e3") and the rest, lower-cased and trimmed.
void SplitNumberUnit(std::string_view Text, std::string& Number, std::string& Unit);
// A number with a unit; px without a unit or with one not known; 0 px when
// the number does not convert.
void ParseLengthText(TMarroCssLength& Length, std::string_view Text);
// Degrees from deg (or no unit), rad, turn or grad; 0 when the number does
// not convert.
float ParseAngleText(std::string_view Text);
// The comma-separated arguments of a function, trimmed; commas inside
// parentheses do not cut; empty arguments are dropped.
void SplitArguments(TMarroArgArray& Args, std::string_view Text);
// left and top 0%, right and bottom 100%, center 50%, else a length.
void OriginKeywordToLength(TMarroCssLength& Length, std::string_view Word);

}  // namespace marro
