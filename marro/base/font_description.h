// The font request every canvas and host container works with, its cache key,
// and the resolution of a CSS font-family list to one concrete family.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "marro/base/css_length.h"
#include "marro/base/web_color.h"

namespace marro {

struct TMarroFontDescription {
  std::string Family;   // the computed CSS font-family list
  float Size = 0;       // px
  uint8_t Style = 0;    // font-style keyword index: 0 normal, 1 italic
  uint8_t Variant = 0;  // font-variant keyword index: 1 small-caps
  int32_t Weight = 400;
  int32_t DecorationLine = 0;  // text-decoration-line bits
  TMarroCssLength DecorationThickness;
  uint8_t DecorationStyle = 0;
  TMarroWebColor DecorationColor = TMarroWebColor::CreateCurrentColor();
  std::string EmphasisStyle;
  TMarroWebColor EmphasisColor = TMarroWebColor::CreateCurrentColor();
  int32_t EmphasisPosition = 0;
};

// Resets Description to the default request (empty family, size 0, normal
// style and variant, weight 400, no decoration, both colours currentcolor).
// DecorationThickness is left as it is.
void InitFontDescription(TMarroFontDescription& Description);

// The cache key of a description: two descriptions with equal keys are one
// font. Family, size, style, variant, weight and the three emphasis values
// take part; the decoration fields do not.
std::string FontDescriptionKey(const TMarroFontDescription& Description);

// The family that stands for a generic CSS family name (ASCII case ignored);
// any other name comes back unchanged.
std::string MapGenericFontFamily(std::string_view Family);

// The family that replaces an old family name (ASCII case ignored), or an
// empty text when Family is not one of them.
std::string MapLegacyFontFamily(std::string_view Family);

// Answers whether a family of that name can be used.
using TMarroFontInstalledTest = std::function<bool(const std::string& Family)>;

// The first family of a comma-separated CSS list that IsInstalled accepts,
// after quotes are stripped and generic and legacy names are mapped; when none
// is accepted, "Segoe UI" if installed, else "Arial". Never empty.
std::string ResolveFontFamily(std::string_view FamilyList,
                              const TMarroFontInstalledTest& IsInstalled);

// True when the first family of the list is "monospace" (ASCII case ignored,
// quotes and surrounding blanks skipped).
bool IsMonospaceFamily(std::string_view FamilyList);

}  // namespace marro
