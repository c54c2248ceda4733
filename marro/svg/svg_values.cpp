// Readers for the numbers, lengths, lists, colours and fonts of SVG values.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/rounding.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace svg_internal {

// Turns the text of attributes and style properties into floats, lists, colours and font settings,
// answering bad input with zero, an empty result or false. Numbers come down to ParseNumber, which
// bounds the size of a token before ConvertDecimal reads it. ParseLength adds units on top of
// that, and the percentage, font size and view box readers build on ParseLength. Number lists are
// first cut into tokens, which then go to ParseNumber one by one. The parsers keep nothing between
// calls, but ParseFontShorthand writes into the caller's state as it reads.
std::string_view Trim(std::string_view Text) {
  size_t start = 0;
  size_t end = Text.size();
  while (start < end && static_cast<unsigned char>(Text[start]) < 33) ++start;
  while (end > start && static_cast<unsigned char>(Text[end - 1]) < 33) --end;
  return Text.substr(start, end - start);
}

bool IsListSeparator(char C) {
  return C == '\t' || C == '\n' || C == '\r' || C == ' ' || C == ',';
}

}  // namespace svg_internal

using svg_internal::IsListSeparator;
using svg_internal::Trim;

namespace {

// Results are held within this bound on both sides, which keeps them finite as floats and leaves
// room for later products.
constexpr double kNumberLimit = 1e15;

// A decimal number as a whole: sign, digits with at most one point (at least
// one digit), then an optional exponent with at least one digit.
bool ConvertDecimal(std::string_view Token, double& Value) {
  size_t i = 0;
  const size_t n = Token.size();
  if (i < n && (Token[i] == '+' || Token[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && base::IsAsciiDigit(Token[i])) ++i, ++digits;
  if (i < n && Token[i] == '.') {
    ++i;
    while (i < n && base::IsAsciiDigit(Token[i])) ++i, ++digits;
  }
  // Counting digits on both sides of the point together lets "5." and ".5" pass while "." and a
  // bare sign fail.
  if (digits == 0) return false;
  if (i < n && (Token[i] == 'e' || Token[i] == 'E')) {
    ++i;
    if (i < n && (Token[i] == '+' || Token[i] == '-')) ++i;
    size_t expDigits = 0;
    while (i < n && base::IsAsciiDigit(Token[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  if (i != n) return false;
  std::string_view body = Token;
  // std::from_chars accepts a leading minus but no plus, so a plus has to go first. The checks
  // above have already ruled out a second sign.
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  const auto result = std::from_chars(body.data(), body.data() + body.size(), Value);
  if (result.ec == std::errc::result_out_of_range) {
    // Only underflow can be left here: the caller has bounded the magnitude.
    Value = 0;
    return true;
  }
  return result.ec == std::errc() && result.ptr == body.data() + body.size();
}

// A whole decimal integer with an optional sign.
bool ConvertInteger(std::string_view Text, int32_t& Value) {
  size_t i = 0;
  bool negative = false;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) negative = Text[i++] == '-';
  if (i == Text.size()) return false;
  // There is no overflow check here: the caller passes at most six characters, so v cannot exceed
  // 999999. Keep that limit if another caller is added.
  int32_t v = 0;
  for (; i < Text.size(); ++i) {
    if (!base::IsAsciiDigit(Text[i])) return false;
    v = v * 10 + (Text[i] - '0');
  }
  Value = negative ? -v : v;
  return true;
}

float ClampNumber(double Value) {
  return static_cast<float>(std::clamp(Value, -kNumberLimit, kNumberLimit));
}

uint8_t ClampByte(double Value) {
  // Rounding comes before the clamp, and the clamp before the narrowing, so 300 becomes 255
  // instead of wrapping round to 44.
  return static_cast<uint8_t>(std::clamp<int64_t>(base::Round(Value), 0, 255));
}

}  // namespace

// Works in two passes: the first estimates the magnitude from the integer digits and the exponent,
// the second converts the token. A token that is not one whole decimal number, such as "12abc",
// gives 0.
float TMarroSvgRenderer::ParseNumber(std::string_view Token) {
  int32_t integerDigits = 0;
  bool nonZeroDigit = false;
  int32_t exponent = 0;
  bool pointSeen = false;
  for (size_t i = 0; i < Token.size(); ++i) {
    const char c = Token[i];
    if (c == 'e' || c == 'E') {
      int32_t value = 0;
      // Six characters are enough for a sign and five digits. A malformed exponent leaves the
      // value at 0 here, and ConvertDecimal then rejects the token.
      if (ConvertInteger(Token.substr(i + 1, 6), value)) exponent = value;
      break;
    }
    if (c == '.') pointSeen = true;
    if (base::IsAsciiDigit(c)) {
      if (!pointSeen) ++integerDigits;
      if (c != '0') nonZeroDigit = true;
    }
  }
  // Very large tokens are settled without conversion: "1e30" has 1 + 30 = 31 and returns the
  // limit, while "1e29" is converted and then clamped to the same limit. "0e99" has no digit other
  // than zero and stays 0. This is what leaves underflow as the only range error in
  // ConvertDecimal.
  if (integerDigits + exponent >= 31) {
    if (!nonZeroDigit) return 0;
    return !Token.empty() && Token[0] == '-' ? static_cast<float>(-kNumberLimit)
                                             : static_cast<float>(kNumberLimit);
  }
  if (exponent < -60) return 0;
  double value = 0;
  if (!ConvertDecimal(Token, value)) return 0;
  return ClampNumber(value);
}

// Absolute units become pixels, so "1in" gives 96. A percentage comes back as a fraction, "50%" as
// 0.5, and "2em" as plain 2; the caller has to multiply these by its own reference.
float TMarroSvgRenderer::ParseLength(std::string_view Text) {
  std::string_view text = Trim(Text);
  if (text.empty()) return 0;
  if (text.size() >= 2 && text.back() == '%')
    return static_cast<float>(ParseNumber(text.substr(0, text.size() - 1)) / 100.0);
  float factor = 1;
  // Three characters are the least that can hold a digit and a two-letter unit, so a bare "px"
  // falls through to ParseNumber and gives 0.
  if (text.size() >= 3) {
    struct Unit {
      std::string_view Name;
      float Factor;
    };
    static constexpr Unit kUnits[] = {{"px", 1},  {"cm", 37.795277f}, {"mm", 3.7795277f},
                                      {"in", 96}, {"pt", 1.3333334f}, {"pc", 16},
                                      {"em", 1}};
    // This has to be tested before the table: "2rem" also ends in "em", and taking off just two
    // characters would leave "2r", which reads as 0.
    if (text.ends_with("rem")) {
      text.remove_suffix(3);
    } else {
      for (const Unit& unit : kUnits) {
        if (text.ends_with(unit.Name)) {
          factor = unit.Factor;
          text.remove_suffix(2);
          break;
        }
      }
    }
  }
  // The product is formed in double and clamped again, because a number already at the limit would
  // pass it once multiplied by a factor such as 96.
  return ClampNumber(static_cast<double>(ParseNumber(text)) * factor);
}

// With a Reference of 200, "25%" gives 50. Text without a percent sign ignores Reference and is
// read as an ordinary length.
float TMarroSvgRenderer::ParseLengthPercent(std::string_view Text, float Reference) {
  const std::string_view text = Trim(Text);
  if (text.size() >= 2 && text.back() == '%')
    return static_cast<float>(Reference * ParseNumber(text.substr(0, text.size() - 1)) / 100.0);
  return ParseLength(text);
}

float TMarroSvgRenderer::ViewportDiagonal() const {
  const double w = ViewportWidth, h = ViewportHeight;
  // The root mean square of the two sides: 30 by 40 gives sqrt(2500 * 0.5), about 35.36, and a
  // square gives its own side.
  return static_cast<float>(std::sqrt((w * w + h * h) * 0.5));
}

// Lets a caller tell a real zero from text that is no number. The test looks at the first
// character that is not blank and no further, so "5abc" still returns true, with Value 0.
bool TMarroSvgRenderer::TryParseNumberValue(std::string_view Text, float& Value) {
  Value = 0;
  size_t i = 0;
  while (i < Text.size() && static_cast<unsigned char>(Text[i]) < 33) ++i;
  if (i == Text.size()) return false;
  const char c = Text[i];
  if (c != '+' && c != '-' && c != '.' && !base::IsAsciiDigit(c)) return false;
  Value = ParseLength(Text);
  return true;
}

bool TMarroSvgRenderer::IsRelativeFontSize(std::string_view Text) {
  size_t end = Text.size();
  while (end > 0 && static_cast<unsigned char>(Text[end - 1]) < 33) --end;
  const std::string_view text = Text.substr(0, end);
  return (!text.empty() && text.back() == '%') || base::EndsWithNoCase(text, "em");
}

float TMarroSvgRenderer::ParseFontSizeValue(std::string_view Text, float Current) {
  // ParseLength returns a bare factor for these: at a Current of 20, "150%" is 1.5 * 20 = 30.
  // Absolute sizes pass through unscaled, so "12pt" is 16.
  if (IsRelativeFontSize(Text)) return ParseLength(Text) * Current;
  return ParseLength(Text);
}

// CSS Fonts Module Level 4, "font-size": the absolute-size keywords at a
// medium of 16px, and the relative-size keywords scaling by 1.2.
float TMarroSvgRenderer::ParseFontSizeProperty(std::string_view Text, float Current) {
  static constexpr struct {
    std::string_view Name;
    float Size;
  } kAbsolute[] = {{"xx-small", 9}, {"x-small", 10}, {"small", 13},    {"medium", 16},
                   {"large", 18},   {"x-large", 24}, {"xx-large", 32}, {"xxx-large", 48}};
  const std::string_view text = Trim(Text);
  for (const auto& keyword : kAbsolute) {
    if (base::SameTextAscii(text, keyword.Name)) return keyword.Size;
  }
  if (base::SameTextAscii(text, "larger")) return Current * 1.2f;
  if (base::SameTextAscii(text, "smaller")) return Current / 1.2f;
  float ignored = 0;
  // "inherit" and text that is no size at all keep the inherited size
  // instead of shrinking the text to nothing.
  if (!TryParseNumberValue(text, ignored)) return Current;
  return ParseFontSizeValue(text, Current);
}

void TMarroSvgRenderer::ParseViewBox(std::string_view Text, float& X, float& Y, float& Width,
                                     float& Height) {
  float* fields[4] = {&X, &Y, &Width, &Height};
  // The outputs are cleared first, so a short list leaves the rest at zero: "0 0 100" gives a
  // Width of 100 and a Height of 0.
  for (float* field : fields) *field = 0;
  size_t i = 0;
  for (int32_t count = 0; count < 4; ++count) {
    while (i < Text.size() && IsListSeparator(Text[i])) ++i;
    if (i == Text.size()) break;
    const size_t start = i;
    while (i < Text.size() && !IsListSeparator(Text[i])) ++i;
    *fields[count] = ParseLength(Text.substr(start, i - start));
  }
}

// Cuts numbers out of running text without needing separators: "10-5" gives 10 and -5, and "1.5.5"
// gives 1.5 and 0.5. Characters that cannot start a number are stepped over.
TMarroSingleArray TMarroSvgRenderer::ParseNumberList(std::string_view Text) {
  TMarroSingleArray values;
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    const char c = Text[i];
    if (IsListSeparator(c)) {
      ++i;
      continue;
    }
    if (c != '+' && c != '-' && c != '.' && !base::IsAsciiDigit(c)) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (c == '+' || c == '-') ++i;
    // Digits and one point, at most 200 of them; more starts the next token.
    size_t taken = 0;
    bool point = false;
    while (i < n && taken < 200 && (base::IsAsciiDigit(Text[i]) || (Text[i] == '.' && !point))) {
      if (Text[i] == '.') point = true;
      ++i;
      ++taken;
    }
    // The letter belongs to the number only if a digit follows, possibly after a sign. In "1em" it
    // does not, so the token is "1" and the two letters are skipped by the outer loop.
    if (i + 1 < n && (Text[i] == 'e' || Text[i] == 'E')) {
      size_t j = i + 1;
      if ((Text[j] == '+' || Text[j] == '-') && j + 1 < n) ++j;
      if (base::IsAsciiDigit(Text[j])) {
        i = j;
        while (i < n && base::IsAsciiDigit(Text[i])) ++i;
      }
    }
    const std::string_view token = Text.substr(start, i - start);
    // A sign or point without digits adds no value. The position has already moved past it, so the
    // loop still advances.
    if (token == "+" || token == "-" || token == ".") continue;
    values.push_back(ParseNumber(token));
  }
  return values;
}

TMarroSingleArray TMarroSvgRenderer::ParseDashArray(std::string_view Text) {
  TMarroSingleArray values = ParseNumberList(Text);
  bool allZero = true;
  for (float v : values) {
    // One negative entry discards the whole list, not just that entry.
    if (v < 0) return {};
    if (v != 0) allZero = false;
  }
  // This also catches an empty list, since the flag starts out true.
  if (allZero) return {};
  if (values.size() % 2 == 1) {
    // An odd list is repeated once so that dashes and gaps pair up: "5 3 2" becomes 5 3 2 5 3 2.
    // The count is taken beforehand because the list grows inside the loop.
    const size_t count = values.size();
    for (size_t i = 0; i < count; ++i) values.push_back(values[i]);
  }
  return values;
}

// Color is written only on success; on each path that returns false it keeps the value it had.
bool TMarroSvgRenderer::ParseColor(std::string_view Text, TMarroWebColor& Color) {
  std::string_view text = Trim(Text);
  if (text.empty() || text == "none") return false;
  // var(--name, fallback): custom properties are not tracked, so only the
  // fallback can give a colour.
  while (base::StartsWithNoCase(text, "var(")) {
    // The scan starts inside the opening bracket, hence depth 1, and looks for the first comma at
    // that level. "var(--a, rgb(1,2,3))" leaves "rgb(1,2,3)" once the last bracket is taken off. A
    // fallback that is itself a var goes round the loop again.
    int32_t depth = 1;
    size_t comma = std::string_view::npos;
    for (size_t i = 4; i < text.size(); ++i) {
      if (text[i] == '(')
        ++depth;
      else if (text[i] == ')')
        --depth;
      else if (text[i] == ',' && depth == 1) {
        comma = i;
        break;
      }
    }
    if (comma == std::string_view::npos) return false;
    text = Trim(text.substr(comma + 1));
    if (!text.empty() && text.back() == ')') text = Trim(text.substr(0, text.size() - 1));
  }
  if (text == "none") return false;
  if (!base::StartsWithNoCase(text, "rgb(") && !base::StartsWithNoCase(text, "rgba(")) {
    TMarroWebColor parsed;
    if (!TMarroWebColor::Parse(text, parsed)) return false;
    Color = parsed;
    return true;
  }
  double components[4] = {0, 0, 0, 0};
  bool alphaPercent = false;
  int32_t count = 0;
  size_t i = text.find('(') + 1;
  while (count < 4) {
    while (i < text.size() &&
           (text[i] == '\t' || text[i] == ' ' || text[i] == ',' || text[i] == '/'))
      ++i;
    if (i >= text.size() || text[i] == ')') break;
    const size_t start = i;
    while (i < text.size() && (text[i] == '-' || text[i] == '.' || base::IsAsciiDigit(text[i])))
      ++i;
    if (i == start) break;
    double value = ParseNumber(text.substr(start, i - start));
    if (i < text.size() && text[i] == '%') {
      ++i;
      // Colour percentages are scaled here, so "50%" is 127.5. Alpha is only marked, because its
      // plain form runs from 0 to 1 and is scaled at the end.
      if (count < 3)
        value = value * 255 / 100;
      else
        alphaPercent = true;
    }
    components[count++] = value;
  }
  if (count < 3) return false;
  Color.Red = ClampByte(components[0]);
  Color.Green = ClampByte(components[1]);
  Color.Blue = ClampByte(components[2]);
  Color.Alpha = 255;
  // Both spellings of half opacity, 0.5 and 50%, come to 127.5, which rounds to 128.
  if (count == 4)
    Color.Alpha = ClampByte(alphaPercent ? components[3] * 255 / 100 : components[3] * 255);
  Color.IsCurrentColor = false;
  return true;
}

std::string TMarroSvgRenderer::NormalizeFontFamily(std::string_view Text) {
  std::string text;
  for (char c : Text)
    if (c != '\'' && c != '"') text += c;
  const size_t comma = text.find(',');
  if (comma != std::string::npos) return std::string(Trim(std::string_view(text).substr(0, comma)));
  return text;
}

void TMarroSvgRenderer::ParseFontShorthand(std::string_view Text, TMarroSvgState& State) {
  bool sizeRead = false;
  size_t pos = 0;
  // Equality is allowed because a text ending in a space leaves pos at its size, where substr
  // still gives an empty word.
  while (pos <= Text.size()) {
    size_t end = Text.find(' ', pos);
    if (end == std::string_view::npos) end = Text.size();
    const std::string_view word = Text.substr(pos, end - pos);
    if (sizeRead) {
      // The family is the whole rest of the text, not just this word, so names with spaces
      // survive. If nothing is left, the family already in State stays.
      const std::string family = NormalizeFontFamily(Trim(Text.substr(pos)));
      if (!family.empty()) State.FontFamily = family;
      return;
    }
    const auto has = [&](std::string_view part) {
      return word.find(part) != std::string_view::npos;
    };
    const bool unitLike = has("px") || has("pt") || has("em");
    if (word == "italic" || word == "oblique") {
      State.Italic = true;
    } else if (word == "bold" || word == "bolder") {
      State.FontWeight = 700;
    } else if (word == "lighter") {
      State.FontWeight = 300;
    } else if (word == "normal") {
      State.Italic = false;
      State.FontWeight = 400;
    } else if (!word.empty() && base::IsAsciiDigit(word[0])) {
      // A bare number is a weight and anything with a unit or slash is a size. In "bold 12px/1.5
      // Arial", bold sets 700, "12px" sets the size, the line height is dropped and Arial becomes
      // the family.
      if (!unitLike && !has("/")) {
        float weight = 0;
        TryParseNumberValue(word, weight);
        State.FontWeight = static_cast<int32_t>(base::Round(weight));
      } else {
        const std::string_view size = word.substr(0, word.find('/'));
        State.FontSize = ParseFontSizeValue(size, State.FontSize);
        sizeRead = true;
      }
    } else if (unitLike) {
      State.FontSize = ParseFontSizeValue(word, State.FontSize);
      sizeRead = true;
    }
    pos = end + 1;
  }
}

}  // namespace marro
