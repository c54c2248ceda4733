#include "marro/base/web_color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "marro/base/css_strings.h"

namespace marro {
namespace {

// The named colours of CSS Color Module Level 4 in alphabetical order, after
// "transparent". Synonyms (gray and grey, aqua and cyan, ...) are entries of
// their own.
struct NamedColor {
  std::string_view Name;
  std::string_view Hex;
};

constexpr NamedColor kNamedColors[] = {
    {"transparent", "00000000"},
    {"aliceblue", "f0f8ff"},
    {"antiquewhite", "faebd7"},
    {"aqua", "00ffff"},
    {"aquamarine", "7fffd4"},
    {"azure", "f0ffff"},
    {"beige", "f5f5dc"},
    {"bisque", "ffe4c4"},
    {"black", "000000"},
    {"blanchedalmond", "ffebcd"},
    {"blue", "0000ff"},
    {"blueviolet", "8a2be2"},
    {"brown", "a52a2a"},
    {"burlywood", "deb887"},
    {"cadetblue", "5f9ea0"},
    {"chartreuse", "7fff00"},
    {"chocolate", "d2691e"},
    {"coral", "ff7f50"},
    {"cornflowerblue", "6495ed"},
    {"cornsilk", "fff8dc"},
    {"crimson", "dc143c"},
    {"cyan", "00ffff"},
    {"darkblue", "00008b"},
    {"darkcyan", "008b8b"},
    {"darkgoldenrod", "b8860b"},
    {"darkgray", "a9a9a9"},
    {"darkgreen", "006400"},
    {"darkgrey", "a9a9a9"},
    {"darkkhaki", "bdb76b"},
    {"darkmagenta", "8b008b"},
    {"darkolivegreen", "556b2f"},
    {"darkorange", "ff8c00"},
    {"darkorchid", "9932cc"},
    {"darkred", "8b0000"},
    {"darksalmon", "e9967a"},
    {"darkseagreen", "8fbc8f"},
    {"darkslateblue", "483d8b"},
    {"darkslategray", "2f4f4f"},
    {"darkslategrey", "2f4f4f"},
    {"darkturquoise", "00ced1"},
    {"darkviolet", "9400d3"},
    {"deeppink", "ff1493"},
    {"deepskyblue", "00bfff"},
    {"dimgray", "696969"},
    {"dimgrey", "696969"},
    {"dodgerblue", "1e90ff"},
    {"firebrick", "b22222"},
    {"floralwhite", "fffaf0"},
    {"forestgreen", "228b22"},
    {"fuchsia", "ff00ff"},
    {"gainsboro", "dcdcdc"},
    {"ghostwhite", "f8f8ff"},
    {"gold", "ffd700"},
    {"goldenrod", "daa520"},
    {"gray", "808080"},
    {"green", "008000"},
    {"greenyellow", "adff2f"},
    {"grey", "808080"},
    {"honeydew", "f0fff0"},
    {"hotpink", "ff69b4"},
    {"indianred", "cd5c5c"},
    {"indigo", "4b0082"},
    {"ivory", "fffff0"},
    {"khaki", "f0e68c"},
    {"lavender", "e6e6fa"},
    {"lavenderblush", "fff0f5"},
    {"lawngreen", "7cfc00"},
    {"lemonchiffon", "fffacd"},
    {"lightblue", "add8e6"},
    {"lightcoral", "f08080"},
    {"lightcyan", "e0ffff"},
    {"lightgoldenrodyellow", "fafad2"},
    {"lightgray", "d3d3d3"},
    {"lightgreen", "90ee90"},
    {"lightgrey", "d3d3d3"},
    {"lightpink", "ffb6c1"},
    {"lightsalmon", "ffa07a"},
    {"lightseagreen", "20b2aa"},
    {"lightskyblue", "87cefa"},
    {"lightslategray", "778899"},
    {"lightslategrey", "778899"},
    {"lightsteelblue", "b0c4de"},
    {"lightyellow", "ffffe0"},
    {"lime", "00ff00"},
    {"limegreen", "32cd32"},
    {"linen", "faf0e6"},
    {"magenta", "ff00ff"},
    {"maroon", "800000"},
    {"mediumaquamarine", "66cdaa"},
    {"mediumblue", "0000cd"},
    {"mediumorchid", "ba55d3"},
    {"mediumpurple", "9370db"},
    {"mediumseagreen", "3cb371"},
    {"mediumslateblue", "7b68ee"},
    {"mediumspringgreen", "00fa9a"},
    {"mediumturquoise", "48d1cc"},
    {"mediumvioletred", "c71585"},
    {"midnightblue", "191970"},
    {"mintcream", "f5fffa"},
    {"mistyrose", "ffe4e1"},
    {"moccasin", "ffe4b5"},
    {"navajowhite", "ffdead"},
    {"navy", "000080"},
    {"oldlace", "fdf5e6"},
    {"olive", "808000"},
    {"olivedrab", "6b8e23"},
    {"orange", "ffa500"},
    {"orangered", "ff4500"},
    {"orchid", "da70d6"},
    {"palegoldenrod", "eee8aa"},
    {"palegreen", "98fb98"},
    {"paleturquoise", "afeeee"},
    {"palevioletred", "db7093"},
    {"papayawhip", "ffefd5"},
    {"peachpuff", "ffdab9"},
    {"peru", "cd853f"},
    {"pink", "ffc0cb"},
    {"plum", "dda0dd"},
    {"powderblue", "b0e0e6"},
    {"purple", "800080"},
    {"rebeccapurple", "663399"},
    {"red", "ff0000"},
    {"rosybrown", "bc8f8f"},
    {"royalblue", "4169e1"},
    {"saddlebrown", "8b4513"},
    {"salmon", "fa8072"},
    {"sandybrown", "f4a460"},
    {"seagreen", "2e8b57"},
    {"seashell", "fff5ee"},
    {"sienna", "a0522d"},
    {"silver", "c0c0c0"},
    {"skyblue", "87ceeb"},
    {"slateblue", "6a5acd"},
    {"slategray", "708090"},
    {"slategrey", "708090"},
    {"snow", "fffafa"},
    {"springgreen", "00ff7f"},
    {"steelblue", "4682b4"},
    {"tan", "d2b48c"},
    {"teal", "008080"},
    {"thistle", "d8bfd8"},
    {"tomato", "ff6347"},
    {"turquoise", "40e0d0"},
    {"violet", "ee82ee"},
    {"wheat", "f5deb3"},
    {"white", "ffffff"},
    {"whitesmoke", "f5f5f5"},
    {"yellow", "ffff00"},
    {"yellowgreen", "9acd32"},
};

static_assert(std::size(kNamedColors) == 149);

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

uint8_t HexPair(std::string_view Digits, size_t At) {
  return static_cast<uint8_t>(HexValue(Digits[At]) * 16 + HexValue(Digits[At + 1]));
}

using NamedColorMap = std::unordered_map<std::string_view, TMarroWebColor>;

// Built once, on first use, and read-only afterwards.
const NamedColorMap& NamedColors() {
  static const NamedColorMap map = [] {
    NamedColorMap m;
    m.reserve(std::size(kNamedColors));
    for (const NamedColor& entry : kNamedColors) {
      TMarroWebColor color;
      color.Red = HexPair(entry.Hex, 0);
      color.Green = HexPair(entry.Hex, 2);
      color.Blue = HexPair(entry.Hex, 4);
      color.Alpha = entry.Hex.size() == 8 ? HexPair(entry.Hex, 6) : 255;
      m.emplace(entry.Name, color);  // a name listed twice keeps its first entry
    }
    return m;
  }();
  return map;
}

}  // namespace

std::string TMarroWebColor::ToHex(const TMarroWebColor& Color) {
  char buffer[9];
  if (Color.Alpha != 0) {
    std::snprintf(buffer, sizeof buffer, "%.2X%.2X%.2X%.2X", Color.Red, Color.Green, Color.Blue,
                  Color.Alpha);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.2X%.2X%.2X", Color.Red, Color.Green, Color.Blue);
  }
  return buffer;
}

bool TMarroWebColor::Parse(std::string_view Text, TMarroWebColor& Color) {
  const std::string trimmed = TrimChars(Text, kCssWhitespace);
  if (trimmed.empty()) return false;
  if (EqualsLowerAscii(trimmed, "currentcolor")) {
    Color = CurrentColor();
    return true;
  }
  return ParseHex(trimmed, Color) || ParseNamed(trimmed, Color);
}

bool TMarroWebColor::ParseHex(std::string_view Text, TMarroWebColor& Color) {
  if (!Text.empty() && Text[0] == '#') Text.remove_prefix(1);
  const size_t n = Text.size();
  if (n != 3 && n != 4 && n != 6 && n != 8) return false;
  for (char c : Text)
    if (HexValue(c) < 0) return false;

  TMarroWebColor result;
  if (n <= 4) {
    result.Red = static_cast<uint8_t>(HexValue(Text[0]) * 17);
    result.Green = static_cast<uint8_t>(HexValue(Text[1]) * 17);
    result.Blue = static_cast<uint8_t>(HexValue(Text[2]) * 17);
    result.Alpha = n == 4 ? static_cast<uint8_t>(HexValue(Text[3]) * 17) : 255;
  } else {
    result.Red = HexPair(Text, 0);
    result.Green = HexPair(Text, 2);
    result.Blue = HexPair(Text, 4);
    result.Alpha = n == 8 ? HexPair(Text, 6) : 255;
  }
  Color = result;
  return true;
}

bool TMarroWebColor::ParseNamed(std::string_view Name, TMarroWebColor& Color) {
  const NamedColorMap& colors = NamedColors();
  const auto it = colors.find(LowerCaseAscii(Name));
  if (it == colors.end()) {
    Color = Transparent();
    return false;
  }
  Color = it->second;
  return true;
}

TMarroWebColor TMarroWebColor::Interpolate(const TMarroWebColor& From, const TMarroWebColor& To,
                                           float T) {
  // NaN compares false both ways and would reach the byte conversion.
  const double t = std::isnan(T) ? 0.0 : std::clamp(double(T), 0.0, 1.0);
  auto mix = [t](uint8_t a, uint8_t b) {
    return static_cast<uint8_t>(std::nearbyint(a + (double(b) - a) * t));
  };
  return {mix(From.Red, To.Red), mix(From.Green, To.Green), mix(From.Blue, To.Blue),
          mix(From.Alpha, To.Alpha), false};
}

void HslToRgb(float Hue, float Saturation, float Lightness, float& R, float& G, float& B) {
  double hue = Hue;
  if (std::isnan(hue) || std::fabs(hue) > 1e9) {
    hue = 0;
  } else {
    hue = std::fmod(hue, 360.0);
    if (hue < 0) hue += 360.0;
  }
  // NaN saturation or lightness would otherwise pass the clamp untouched.
  const double s = std::isnan(Saturation) ? 0.0 : std::clamp(Saturation / 100.0, 0.0, 1.0);
  const double l = std::isnan(Lightness) ? 0.0 : std::clamp(Lightness / 100.0, 0.0, 1.0);
  const double a = s * std::min(l, 1.0 - l);
  auto channel = [&](double n) {
    const double k = std::fmod(n + hue / 30.0, 12.0);
    return static_cast<float>(l - a * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0})));
  };
  R = channel(0);
  G = channel(8);
  B = channel(4);
}

}  // namespace marro
