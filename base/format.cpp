#include "base/format.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/ascii.h"

namespace base {
namespace {

[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void ArgumentMissing(std::string_view fmt) {
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

// Counts UTF-8 characters, so that widths line up for non-ASCII text.
size_t CountChars(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// The first `chars` UTF-8 characters of `text`.
std::string_view TakeChars(std::string_view text, size_t chars) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == chars) break;
      ++seen;
    }
  }
  return text.substr(0, i);
}

template <typename... A>
std::string PrintF(const char* format, A... args) {
  int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string UnsignedDigits(uint64_t value, bool hex) {
  char buf[24];
  char* end = buf + sizeof buf;
  char* p = end;
  const unsigned base = hex ? 16 : 10;
  do {
    *--p = "0123456789ABCDEF"[value % base];
    value /= base;
  } while (value != 0);
  return std::string(p, end);
}

void PadLeft(std::string& digits, int minimum, char fill) {
  if (minimum > 0 && digits.size() < static_cast<size_t>(minimum))
    digits.insert(0, static_cast<size_t>(minimum) - digits.size(), fill);
}

bool AllZeroDigits(std::string_view s) {
  for (char c : s)
    if (IsAsciiDigit(c) && c != '0') return false;
  return true;
}

// Inserts `separator` between groups of three digits of a plain digit string.
std::string GroupThousands(std::string_view digits, std::string_view separator) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3 * separator.size());
  for (size_t i = 0; i < digits.size(); ++i) {
    out += digits[i];
    size_t left = digits.size() - 1 - i;
    if (left > 0 && left % 3 == 0) out += separator;
  }
  return out;
}

std::string NonFinite(double value) {
  if (std::isnan(value)) return "NAN";
  return value < 0 ? "-INF" : "INF";
}

// Fixed notation of |value| with `decimals` digits after the point: the
// integer digits and the fraction digits, correctly rounded (ties to even).
void FixedParts(double value, int decimals, std::string& intPart, std::string& fraction) {
  std::string s = PrintF("%.*f", decimals, std::fabs(value));
  size_t dot = s.find('.');
  intPart = s.substr(0, dot);
  fraction = dot == std::string::npos ? std::string() : s.substr(dot + 1);
}

std::string FormatFixed(double value, int decimals, bool grouped, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return NonFinite(value);
  std::string intPart, fraction;
  FixedParts(value, decimals, intPart, fraction);
  std::string out;
  if (value < 0 && !(AllZeroDigits(intPart) && AllZeroDigits(fraction))) out = "-";
  out += grouped ? GroupThousands(intPart, settings.ThousandSeparator) : intPart;
  if (!fraction.empty()) out += settings.DecimalSeparator + fraction;
  return out;
}

// |value| rounded to `digits` significant digits: the digit string and the
// decimal exponent of its first digit.
void SignificantDigits(double value, int digits, std::string& mantissa, int& exponent) {
  std::string s = PrintF("%.*E", digits - 1, std::fabs(value));
  size_t e = s.find('E');
  mantissa.clear();
  for (size_t i = 0; i < e; ++i)
    if (IsAsciiDigit(s[i])) mantissa += s[i];
  exponent = std::atoi(s.c_str() + e + 1);
}

std::string FormatScientific(double value, int precision, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return NonFinite(value);
  std::string mantissa;
  int exponent = 0;
  SignificantDigits(value, precision, mantissa, exponent);
  if (value == 0) exponent = 0;
  std::string out;
  if (std::signbit(value) && !AllZeroDigits(mantissa)) out = "-";
  out += mantissa[0];
  if (mantissa.size() > 1) out += settings.DecimalSeparator + mantissa.substr(1);
  std::string exp = std::to_string(std::abs(exponent));
  PadLeft(exp, 3, '0');
  out += exponent < 0 ? "E-" : "E+";
  return out + exp;
}

// The shortest of fixed and scientific notation with `precision` significant
// digits, without trailing zeros.
std::string FormatGeneral(double value, int precision, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return NonFinite(value);
  if (value == 0) return "0";
  std::string mantissa;
  int exponent = 0;
  SignificantDigits(value, precision, mantissa, exponent);
  while (mantissa.size() > 1 && mantissa.back() == '0') mantissa.pop_back();
  std::string out = value < 0 ? "-" : "";
  if (exponent >= precision || exponent < -5) {
    out += mantissa[0];
    if (mantissa.size() > 1) out += settings.DecimalSeparator + mantissa.substr(1);
    return out + "E" + std::to_string(exponent);
  }
  if (exponent < 0) {
    out += "0" + settings.DecimalSeparator;
    out.append(static_cast<size_t>(-exponent - 1), '0');
    return out + mantissa;
  }
  size_t intDigits = static_cast<size_t>(exponent) + 1;
  if (mantissa.size() <= intDigits) {
    mantissa.append(intDigits - mantissa.size(), '0');
    return out + mantissa;
  }
  return out + mantissa.substr(0, intDigits) + settings.DecimalSeparator +
         mantissa.substr(intDigits);
}

class TFormatter {
 public:
  TFormatter(std::string_view fmt, TFormatArgs args, const TFormatSettings& settings)
      : fmt_(fmt), args_(args), settings_(settings) {}

  std::string Run() {
    std::string out;
    out.reserve(fmt_.size() + 16);
    size_t i = 0;
    while (i < fmt_.size()) {
      size_t percent = fmt_.find('%', i);
      if (percent == std::string_view::npos) {
        out.append(fmt_.substr(i));
        break;
      }
      out.append(fmt_.substr(i, percent - i));
      i = percent + 1;
      if (i < fmt_.size() && fmt_[i] == '%') {
        out += '%';
        ++i;
        continue;
      }
      i = Specifier(i, out);
    }
    return out;
  }

 private:
  const TFormatArg& NextArg() {
    if (argIndex_ >= args_.size()) ArgumentMissing(fmt_);
    return args_[argIndex_++];
  }

  // A number written in the format, or "*" for one taken from the arguments;
  // -1 when there is neither.
  int ReadCount(size_t& i) {
    if (i < fmt_.size() && fmt_[i] == '*') {
      ++i;
      const TFormatArg& arg = NextArg();
      if (arg.Kind() == TFormatArg::fakSigned)
        return static_cast<int>(std::clamp<int64_t>(arg.AsSigned(), -1, 1 << 20));
      if (arg.Kind() == TFormatArg::fakUnsigned)
        return static_cast<int>(std::min<uint64_t>(arg.AsUnsigned(), 1 << 20));
      InvalidFormat(fmt_);
    }
    if (i >= fmt_.size() || !IsAsciiDigit(fmt_[i])) return -1;
    int64_t n = 0;
    while (i < fmt_.size() && IsAsciiDigit(fmt_[i])) {
      n = std::min<int64_t>(n * 10 + (fmt_[i] - '0'), 1 << 20);
      ++i;
    }
    return static_cast<int>(n);
  }

  // Formats the specifier that starts at `i` (just after its "%") and returns
  // the index after it.
  size_t Specifier(size_t i, std::string& out) {
    // An index ends in ":"; digits without one are the width.
    size_t j = i;
    while (j < fmt_.size() && IsAsciiDigit(fmt_[j])) ++j;
    if (j > i && j < fmt_.size() && fmt_[j] == ':') {
      int64_t index = 0;
      for (size_t k = i; k < j; ++k)
        index = std::min<int64_t>(index * 10 + (fmt_[k] - '0'), 1 << 30);
      argIndex_ = static_cast<size_t>(index);
      i = j + 1;
    }
    bool leftAlign = false;
    if (i < fmt_.size() && fmt_[i] == '-') {
      leftAlign = true;
      ++i;
    }
    int width = ReadCount(i);
    int precision = -1;
    if (i < fmt_.size() && fmt_[i] == '.') {
      ++i;
      precision = ReadCount(i);
      if (precision < 0) precision = 0;
    }
    if (i >= fmt_.size()) InvalidFormat(fmt_);
    char type = ToAsciiLower(fmt_[i++]);
    std::string text = Convert(type, precision);
    size_t chars = CountChars(text);
    if (width > 0 && chars < static_cast<size_t>(width)) {
      std::string pad(static_cast<size_t>(width) - chars, ' ');
      text = leftAlign ? text + pad : pad + text;
    }
    out += text;
    return i;
  }

  std::string Convert(char type, int precision) {
    switch (type) {
      case 'd': {
        const TFormatArg& arg = NextArg();
        bool negative = arg.Kind() == TFormatArg::fakSigned && arg.AsSigned() < 0;
        std::string digits;
        if (arg.Kind() == TFormatArg::fakSigned)
          digits = UnsignedDigits(negative ? 0 - static_cast<uint64_t>(arg.AsSigned())
                                           : static_cast<uint64_t>(arg.AsSigned()),
                                  false);
        else if (arg.Kind() == TFormatArg::fakUnsigned)
          digits = UnsignedDigits(arg.AsUnsigned(), false);
        else
          InvalidFormat(fmt_);
        PadLeft(digits, precision, '0');
        return negative ? "-" + digits : digits;
      }
      case 'u':
      case 'x': {
        const TFormatArg& arg = NextArg();
        uint64_t value;
        if (arg.Kind() == TFormatArg::fakSigned) {
          // A negative number shows as the two's complement of its own size.
          value = static_cast<uint64_t>(arg.AsSigned());
          if (arg.Bits() == 32) value &= 0xFFFFFFFFu;
        } else if (arg.Kind() == TFormatArg::fakUnsigned) {
          value = arg.AsUnsigned();
        } else {
          InvalidFormat(fmt_);
        }
        std::string digits = UnsignedDigits(value, type == 'x');
        PadLeft(digits, precision, '0');
        return digits;
      }
      case 'e':
      case 'f':
      case 'g':
      case 'n': {
        const TFormatArg& arg = NextArg();
        if (arg.Kind() != TFormatArg::fakFloat) InvalidFormat(fmt_);
        double v = arg.AsFloat();
        if (type == 'e')
          return FormatScientific(v, precision < 0 ? 15 : std::clamp(precision, 1, 18), settings_);
        if (type == 'g')
          return FormatGeneral(v, precision < 0 ? 15 : std::clamp(precision, 1, 18), settings_);
        return FormatFixed(v, precision < 0 ? 2 : std::min(precision, 18), type == 'n', settings_);
      }
      case 'p': {
        const TFormatArg& arg = NextArg();
        if (arg.Kind() != TFormatArg::fakPointer) InvalidFormat(fmt_);
        std::string digits = UnsignedDigits(reinterpret_cast<uintptr_t>(arg.AsPointer()), true);
        PadLeft(digits, static_cast<int>(sizeof(void*) * 2), '0');
        return digits;
      }
      case 's': {
        const TFormatArg& arg = NextArg();
        if (arg.Kind() != TFormatArg::fakString) InvalidFormat(fmt_);
        std::string_view s = arg.AsString();
        if (precision >= 0) s = TakeChars(s, static_cast<size_t>(precision));
        return std::string(s);
      }
      default:
        InvalidFormat(fmt_);
    }
  }

  std::string_view fmt_;
  TFormatArgs args_;
  const TFormatSettings& settings_;
  size_t argIndex_ = 0;
};

// One section of a FormatFloat picture, analysed.
struct TPicture {
  std::string_view Text;
  int Decimals = 0;      // digit placeholders after the point
  int MinDecimals = 0;   // up to the last "0" after the point
  int MinIntDigits = 0;  // from the first "0" before the point
  int IntPlaceholders = 0;
  bool Grouped = false;
  bool HasPlaceholder = false;
};

std::vector<std::string_view> SplitSections(std::string_view picture) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < picture.size(); ++i) {
    char c = picture[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' && sections.size() < 2) {
      sections.push_back(picture.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(picture.substr(start));
  return sections;
}

TPicture AnalysePicture(std::string_view text) {
  TPicture p;
  p.Text = text;
  bool afterPoint = false;
  int intPlaceholders = 0;
  int firstZero = -1;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case '.':
        afterPoint = true;
        break;
      case ',':
        if (!afterPoint) p.Grouped = true;
        break;
      case '0':
      case '#':
        p.HasPlaceholder = true;
        if (afterPoint) {
          ++p.Decimals;
          if (c == '0') p.MinDecimals = p.Decimals;
        } else {
          if (c == '0' && firstZero < 0) firstZero = intPlaceholders;
          ++intPlaceholders;
        }
        break;
      default:
        break;
    }
  }
  if (firstZero >= 0) p.MinIntDigits = intPlaceholders - firstZero;
  p.IntPlaceholders = intPlaceholders;
  return p;
}

std::string ApplyPicture(const TPicture& p, double magnitude, bool minus,
                         const TFormatSettings& settings) {
  std::string intDigits, fraction;
  FixedParts(magnitude, p.Decimals, intDigits, fraction);
  while (fraction.size() > static_cast<size_t>(p.MinDecimals) && fraction.back() == '0')
    fraction.pop_back();
  if (intDigits == "0") intDigits.clear();
  PadLeft(intDigits, p.MinIntDigits, '0');

  const int intPlaceholders = p.IntPlaceholders;

  std::string out = minus ? "-" : "";
  size_t next = 0;  // next integer digit to write
  int placeholder = 0;
  size_t fractionNext = 0;
  bool afterPoint = false;
  char quote = 0;
  auto emitIntDigit = [&](size_t index) {
    out += intDigits[index];
    size_t left = intDigits.size() - 1 - index;
    if (p.Grouped && left > 0 && left % 3 == 0) out += settings.ThousandSeparator;
  };
  for (char c : p.Text) {
    if (quote) {
      if (c == quote)
        quote = 0;
      else
        out += c;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        quote = c;
        break;
      case ',':
        if (afterPoint) out += c;
        break;
      case '.':
        if (afterPoint) {
          out += c;
          break;
        }
        afterPoint = true;
        // Digits left over when the picture has no integer placeholder.
        while (next < intDigits.size()) emitIntDigit(next++);
        if (!fraction.empty()) out += settings.DecimalSeparator;
        break;
      case '0':
      case '#':
        if (afterPoint) {
          if (fractionNext < fraction.size()) out += fraction[fractionNext++];
          break;
        }
        ++placeholder;
        {
          // This placeholder stands for the digit as far from the point as
          // it is; the first one also takes every digit beyond the picture.
          size_t remaining = static_cast<size_t>(intPlaceholders - placeholder);
          while (next < intDigits.size() && intDigits.size() - next > remaining)
            emitIntDigit(next++);
        }
        break;
      default:
        out += c;
        break;
    }
  }
  while (next < intDigits.size()) emitIntDigit(next++);
  return out;
}

}  // namespace

TFormatSettings LocaleFormatSettings(const char* localeName) {
  TFormatSettings settings;
  locale_t loc = newlocale(LC_NUMERIC_MASK, localeName ? localeName : "", static_cast<locale_t>(0));
  if (!loc) return settings;
  std::string decimal = nl_langinfo_l(RADIXCHAR, loc);
  std::string thousands = nl_langinfo_l(THOUSEP, loc);
  freelocale(loc);
  if (!decimal.empty()) settings.DecimalSeparator = decimal;
  if (!thousands.empty()) settings.ThousandSeparator = thousands;
  return settings;
}

TFormatSettings& DefaultFormatSettings() {
  static TFormatSettings settings = LocaleFormatSettings("");
  return settings;
}

std::string Format(std::string_view fmt, TFormatArgs args, const TFormatSettings& settings) {
  return TFormatter(fmt, args, settings).Run();
}

std::string Format(std::string_view fmt, TFormatArgs args) {
  return Format(fmt, args, DefaultFormatSettings());
}

std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  return Format(fmt, TFormatArgs(args.begin(), args.size()), DefaultFormatSettings());
}

std::string FormatFloat(std::string_view picture, double value, const TFormatSettings& settings) {
  if (!std::isfinite(value)) return NonFinite(value);
  std::vector<std::string_view> sections = SplitSections(picture);
  TPicture positive = AnalysePicture(sections[0]);
  if (!positive.HasPlaceholder && sections.size() == 1 && sections[0].empty())
    return FormatGeneral(value, 15, settings);

  // Which section applies depends on the value as rounded for the first one.
  std::string intDigits, fraction;
  FixedParts(value, positive.Decimals, intDigits, fraction);
  bool zero = AllZeroDigits(intDigits) && AllZeroDigits(fraction);
  if (zero && sections.size() == 3 && !sections[2].empty())
    return ApplyPicture(AnalysePicture(sections[2]), 0, false, settings);
  if (value < 0 && !zero) {
    if (sections.size() >= 2 && !sections[1].empty())
      return ApplyPicture(AnalysePicture(sections[1]), -value, false, settings);
    return ApplyPicture(positive, -value, true, settings);
  }
  return ApplyPicture(positive, std::fabs(value), false, settings);
}

std::string FormatFloat(std::string_view picture, double value) {
  return FormatFloat(picture, value, DefaultFormatSettings());
}

}  // namespace base
