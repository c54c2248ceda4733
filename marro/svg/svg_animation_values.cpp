// The value syntax of SMIL animation: numbers with units, clock values, begin
// and end lists, ";" lists, and the value arithmetic shared by compilation
// and evaluation (distances, interpolation, key splines, number text).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "marro/svg/svg_animation.h"
#include "marro/svg/svg_internal.h"

namespace marro {

using svg_internal::IsListSeparator;
using svg_internal::Trim;

namespace {

// With inputs bounded to this magnitude, the squared differences that AnimValueDistance sums
// cannot overflow a double, even over kMaxNumbersPerValue numbers.
constexpr double kNumberLimit = 1e15;
constexpr size_t kMaxNumberLength = 64;
constexpr size_t kMaxNumbersPerValue = 4096;
constexpr size_t kMaxTimeListItems = 1024;
constexpr size_t kMaxTimes = 16;
constexpr double kMaxClockSeconds = 10000000;

// Unit must already be in lower case. The empty entry is what lets plain numbers without a unit
// pass.
bool IsKnownUnit(std::string_view Unit) {
  static constexpr std::string_view kUnits[] = {"",   "%",  "px", "pt",  "pc", "mm",
                                                "cm", "in", "em", "rem", "deg"};
  return std::find(std::begin(kUnits), std::end(kUnits), Unit) != std::end(kUnits);
}

}  // namespace

const TMarroSvgAnimSourceField kMarroSvgAnimSourceFields[17] = {
    {"attributeName", &TMarroSvgAnimSource::AttributeName},
    {"type", &TMarroSvgAnimSource::Type},
    {"values", &TMarroSvgAnimSource::Values},
    {"from", &TMarroSvgAnimSource::From},
    {"to", &TMarroSvgAnimSource::To},
    {"by", &TMarroSvgAnimSource::By},
    {"dur", &TMarroSvgAnimSource::Dur},
    {"begin", &TMarroSvgAnimSource::Begin},
    {"end", &TMarroSvgAnimSource::End},
    {"repeatCount", &TMarroSvgAnimSource::RepeatCount},
    {"repeatDur", &TMarroSvgAnimSource::RepeatDur},
    {"fill", &TMarroSvgAnimSource::Fill},
    {"calcMode", &TMarroSvgAnimSource::CalcMode},
    {"keyTimes", &TMarroSvgAnimSource::KeyTimes},
    {"keySplines", &TMarroSvgAnimSource::KeySplines},
    {"additive", &TMarroSvgAnimSource::Additive},
    {"accumulate", &TMarroSvgAnimSource::Accumulate},
};

double ClampAnimNumber(double X) {
  // This test has to come before the clamp, which would pass a NaN through. An infinity becomes 0
  // as well, not the limit.
  if (!std::isfinite(X)) return 0;
  return std::clamp(X, -kNumberLimit, kNumberLimit);
}

// Returns the length of the number that begins at Start, or 0 when there is none; it converts
// nothing. "-.5em" gives 3, "5." gives 2, and a lone sign or point gives 0.
size_t ScanAnimNumber(std::string_view Text, size_t Start) {
  size_t i = Start;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < Text.size() && base::IsAsciiDigit(Text[i])) ++i, ++digits;
  if (i < Text.size() && Text[i] == '.') {
    ++i;
    while (i < Text.size() && base::IsAsciiDigit(Text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  // An exponent only when digits follow: "10em" is 10 with the unit "em".
  if (i < Text.size() && (Text[i] == 'e' || Text[i] == 'E')) {
    // j looks ahead so that i moves only past a complete exponent: "2e+x" returns 1 and leaves
    // "e+x" to the caller.
    size_t j = i + 1;
    if (j < Text.size() && (Text[j] == '+' || Text[j] == '-')) ++j;
    if (j < Text.size() && base::IsAsciiDigit(Text[j])) {
      while (j < Text.size() && base::IsAsciiDigit(Text[j])) ++j;
      i = j;
    }
  }
  return i - Start;
}

// The whole of Text must be one number, without spaces or a unit. On failure Value is 0.
bool ParseAnimNumber(std::string_view Text, double& Value) {
  Value = 0;
  if (Text.empty() || Text.size() > kMaxNumberLength) return false;
  // Besides trailing characters, this keeps out "inf" and "nan", which from_chars would accept.
  if (ScanAnimNumber(Text, 0) != Text.size()) return false;
  const size_t e = Text.find_last_of("eE");
  // At most four characters may follow the "e", sign included: "1e-300" passes and "1e+1000" does
  // not.
  if (e != std::string_view::npos && Text.size() - e - 1 > 4) return false;
  std::string_view digits = Text;
  // from_chars takes a leading minus but not a leading plus.
  if (digits[0] == '+') digits.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number beyond the range of double, such as "1e999", fails here, while "1e20" converts and is
  // then clamped to 1e15.
  if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return false;
  Value = ClampAnimNumber(value);
  return true;
}

// Reads numbers that must all carry the same unit, stored once in Unit: "10px 20px" gives 10 and
// 20 with "px", but "10px 20" fails. Separators are optional where a sign or point starts the next
// number, so "10-5" is 10 and -5. After a false return Value may hold the numbers read so far, so
// callers must not use it.
bool ParseAnimNumberList(std::string_view Text, TMarroSvgAnimValue& Value) {
  Value.Numbers.clear();
  Value.Unit.clear();
  Value.Color = TMarroWebColor::Black();
  Value.Text = std::string(Text);
  size_t i = 0;
  bool first = true;
  while (true) {
    while (i < Text.size() && IsListSeparator(Text[i])) ++i;
    if (i >= Text.size()) break;
    const size_t length = ScanAnimNumber(Text, i);
    double number = 0;
    if (length == 0 || !ParseAnimNumber(Text.substr(i, length), number)) return false;
    i += length;
    const size_t unitStart = i;
    while (i < Text.size() && (Text[i] == '%' || base::IsAsciiAlpha(Text[i]))) ++i;
    const std::string unit = base::ToAsciiLower(Text.substr(unitStart, i - unitStart));
    if (!IsKnownUnit(unit)) return false;
    // A flag is needed because an empty Unit is itself a valid unit and cannot mean "not set yet".
    if (first) {
      Value.Unit = unit;
      first = false;
    } else if (unit != Value.Unit) {
      return false;
    }
    if (Value.Numbers.size() >= kMaxNumbersPerValue) return false;
    Value.Numbers.push_back(number);
  }
  return !Value.Numbers.empty();
}

// Converts a time to seconds: "2min" is 120, "-500ms" is -0.5, and "indefinite" is infinity, which
// callers have to expect. On failure Seconds is 0.
bool ParseClockValue(std::string_view Text, double& Seconds) {
  Seconds = 0;
  std::string_view text = Trim(Text);
  if (text.empty()) return false;
  if (base::SameTextAscii(text, "indefinite")) {
    Seconds = std::numeric_limits<double>::infinity();
    return true;
  }
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text = Trim(text.substr(1));
    if (text.empty()) return false;
  }
  double value = 0;
  if (text.find(':') == std::string_view::npos) {
    double scale = 1;
    // "ms" must be tried before "s"; otherwise "500ms" would be cut to "500m" and rejected.
    if (text.size() > 2 && base::EndsWithNoCase(text, "ms")) {
      scale = 0.001;
      text.remove_suffix(2);
    } else if (text.size() > 3 && base::EndsWithNoCase(text, "min")) {
      scale = 60;
      text.remove_suffix(3);
    } else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) {
      scale = 3600;
      text.remove_suffix(1);
    } else if (text.size() > 1 && (text.back() == 's' || text.back() == 'S')) {
      text.remove_suffix(1);
    }
    // The sign was consumed above, so a second one, as in "+-5", is an error.
    if (text.empty() || text[0] == '+' || text[0] == '-') return false;
    double number = 0;
    if (!ParseAnimNumber(text, number)) return false;
    value = number * scale;
  } else {
    // Full and partial clock values: hours:minutes:seconds, minutes:seconds.
    size_t parts = 0;
    size_t start = 0;
    while (true) {
      const size_t colon = text.find(':', start);
      const bool last = colon == std::string_view::npos;
      const std::string_view part = text.substr(start, last ? text.npos : colon - start);
      if (++parts > 3) return false;
      double number = 0;
      if (!ParseAnimNumber(part, number) || number < 0) return false;
      // Only the last part may have a fraction: "1:30.5" is valid, "1.5:30" is not.
      if (!last && part.find('.') != std::string_view::npos) return false;
      // Each further part shifts the total by a factor of 60: "1:02:03" goes 1, 62, 3723. Parts
      // above 59 are accepted, so "0:90" is 90.
      value = value * 60 + number;
      if (last) break;
      start = colon + 1;
    }
  }
  // The cap applies to the magnitude before the sign is put back, so it bounds negative offsets
  // too.
  value = std::min(value, kMaxClockSeconds);
  Seconds = negative ? -value : value;
  return true;
}

// Splits at semicolons and trims each item. Empty items in the middle are kept and one after the
// last semicolon is dropped: "a;;b;" gives "a", "" and "b". Too many items empty the whole list
// instead of shortening it.
void SplitAnimList(std::string_view Text, size_t MaxItems, TMarroSvgStringArray& Items) {
  Items.clear();
  size_t start = 0;
  while (start <= Text.size()) {
    const size_t semicolon = Text.find(';', start);
    const bool last = semicolon == std::string_view::npos;
    const std::string_view item =
        Trim(Text.substr(start, last ? std::string_view::npos : semicolon - start));
    if (last && item.empty()) break;
    if (Items.size() >= MaxItems) {
      Items.clear();
      return;
    }
    Items.emplace_back(item);
    if (last) break;
    start = semicolon + 1;
  }
}

// Items that do not parse, and "indefinite", are skipped without failing the list: "2s; x; 1s"
// gives 1 and 2. The result is false only when no time remains.
bool ParseTimeList(std::string_view Text, TMarroSvgNumberArray& Times) {
  Times.clear();
  TMarroSvgStringArray items;
  SplitAnimList(Text, kMaxTimeListItems, items);
  for (const std::string& item : items) {
    double seconds = 0;
    if (!ParseClockValue(item, seconds) || std::isinf(seconds)) continue;
    // Insertion sort: equal times keep their order.
    auto at = std::upper_bound(Times.begin(), Times.end(), seconds);
    Times.insert(at, seconds);
  }
  // Cutting after the sort keeps the earliest times, not the first ones written.
  if (Times.size() > kMaxTimes) Times.resize(kMaxTimes);
  return !Times.empty();
}

// Euclidean distance: from (0, 0) to (3, 4) it is 5, or 3 with FirstOnly. Colours are compared
// without their alpha, and text values have distance 0.
double AnimValueDistance(const TMarroSvgAnimValue& A, const TMarroSvgAnimValue& B,
                         TMarroSvgValueKind Kind, bool FirstOnly) {
  double sum = 0;
  if (Kind == vkNumbers) {
    size_t count = std::min(A.Numbers.size(), B.Numbers.size());
    if (FirstOnly) count = std::min<size_t>(count, 1);
    for (size_t j = 0; j < count; ++j) {
      const double d = B.Numbers[j] - A.Numbers[j];
      sum += d * d;
    }
  } else if (Kind == vkColor) {
    const double r = double(B.Color.Red) - A.Color.Red;
    const double g = double(B.Color.Green) - A.Color.Green;
    const double b = double(B.Color.Blue) - A.Color.Blue;
    sum = r * r + g * g + b * b;
  }
  return ClampAnimNumber(std::sqrt(sum));
}

// Finds the curve parameter s whose x equals X, then returns the y at that s. The bisection relies
// on x rising with s, which holds when X1 and X2 lie in 0 to 1.
double EvaluateKeySpline(const TMarroSvgSpline& Spline, double X) {
  if (std::isnan(X) || X <= 0) return 0;
  if (X >= 1) return 1;
  // One coordinate of a cubic Bezier curve whose end points are fixed at 0 and 1, so the first
  // term vanishes and the last has no factor.
  const auto bezier = [](double s, double p1, double p2) {
    const double t = 1 - s;
    return 3 * t * t * s * p1 + 3 * t * s * s * p2 + s * s * s;
  };
  // X itself is the first guess, and later ones are midpoints. The step limit ends the search even
  // if the tolerance is not met.
  double lo = 0, hi = 1, s = X;
  for (int32_t step = 0; step < 40; ++step) {
    const double x = bezier(s, Spline.X1, Spline.X2);
    if (std::fabs(x - X) < 1e-7) break;
    if (x < X)
      lo = s;
    else
      hi = s;
    s = (lo + hi) / 2;
  }
  return ClampAnimNumber(bezier(s, Spline.Y1, Spline.Y2));
}

TMarroSvgAnimValue InterpolateAnimValue(const TMarroSvgAnimValue& From,
                                        const TMarroSvgAnimValue& To, double Fraction,
                                        TMarroSvgValueKind Kind) {
  // Text cannot be blended, so it switches to To once Fraction reaches 1.
  if (Kind == vkText) return Fraction < 1 ? From : To;
  // Starting from To supplies the unit and any numbers From has no partner for. Text is also To's
  // and is not updated to match the blend.
  TMarroSvgAnimValue result = To;
  if (Kind == vkNumbers) {
    const size_t count = std::min(From.Numbers.size(), To.Numbers.size());
    // Fraction is not clamped here, so values outside 0 to 1 extrapolate: 10 to 20 at 1.5 gives
    // 25. Colours below are held to the range.
    for (size_t j = 0; j < count; ++j)
      result.Numbers[j] =
          ClampAnimNumber(From.Numbers[j] + (To.Numbers[j] - From.Numbers[j]) * Fraction);
  } else {
    const double f = std::isnan(Fraction) ? 0 : std::clamp(Fraction, 0.0, 1.0);
    result.Color = TMarroWebColor::Interpolate(From.Color, To.Color, float(f));
  }
  return result;
}

std::string FormatAnimNumber(double X) {
  double x = ClampAnimNumber(X);
  // Rounding noise becomes a plain "0", and so does negative zero, which would print as "-0".
  if (std::fabs(x) < 1e-9) x = 0;
  // to_chars ignores the locale: "." and no grouping whatever the user's
  // settings, and its exponent form is what the number parsers read.
  char buffer[40];
  // Nine significant digits with sign, point and exponent fit the buffer easily, so the error code
  // is not checked.
  const auto result =
      std::to_chars(buffer, buffer + sizeof(buffer), x, std::chars_format::general, 9);
  return std::string(buffer, result.ptr);
}

// The unit is repeated after every number, so 1 and 2 with "px" give "1px 2px". Alpha is scaled
// from 0..255 to 0..1: 128 prints as 0.501960784.
std::string FormatAnimValue(const TMarroSvgAnimValue& Value, TMarroSvgValueKind Kind) {
  if (Kind == vkText) return Value.Text;
  if (Kind == vkColor) {
    const TMarroWebColor& c = Value.Color;
    return "rgba(" + std::to_string(c.Red) + "," + std::to_string(c.Green) + "," +
           std::to_string(c.Blue) + "," + FormatAnimNumber(c.Alpha / 255.0) + ")";
  }
  std::string text;
  for (size_t j = 0; j < Value.Numbers.size(); ++j) {
    if (j > 0) text += ' ';
    text += FormatAnimNumber(Value.Numbers[j]);
    text += Value.Unit;
  }
  return text;
}

}  // namespace marro
