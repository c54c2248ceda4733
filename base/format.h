// Pascal-style text formatting: Format with "%[index:][-][width][.precision]type"
// specifiers (d u x e f g n p s; "%%" for a percent sign) and FormatFloat with
// "0.#"-style pictures. Floating-point output uses the decimal and thousands
// separators of a TFormatSettings, by default the user's locale.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/exception.h"

namespace base {

struct TFormatSettings {
  std::string DecimalSeparator = ".";
  std::string ThousandSeparator = ",";
};

// The separators of the user's numeric locale (LC_ALL, LC_NUMERIC, LANG), or
// of `localeName` when given; "." and "," where the locale has none.
TFormatSettings LocaleFormatSettings(const char* localeName = "");

// The settings Format and FormatFloat use when given none: taken from the
// user's locale on first use. The program may replace them at start-up.
TFormatSettings& DefaultFormatSettings();

// A format string that is malformed or does not match its arguments.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// One argument of Format. String arguments are referenced, not copied: an
// argument must not outlive the text it was made from.
class TFormatArg {
 public:
  enum TKind : uint8_t { fakSigned, fakUnsigned, fakFloat, fakString, fakPointer };

  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
      TFormatArg(T value) {  // NOLINT(google-explicit-constructor)
    bits_ = sizeof(T) > 4 ? 64 : 32;
    if constexpr (std::is_signed_v<T>) {
      kind_ = fakSigned;
      signed_ = value;
    } else {
      kind_ = fakUnsigned;
      unsigned_ = value;
    }
  }
  TFormatArg(double value) : kind_(fakFloat), float_(value) {}                    // NOLINT
  TFormatArg(float value) : kind_(fakFloat), float_(value) {}                     // NOLINT
  TFormatArg(char value) : kind_(fakString), isChar_(true), char_(value) {}       // NOLINT
  TFormatArg(const char* value) : kind_(fakString), text_(value ? value : "") {}  // NOLINT
  TFormatArg(std::string_view value) : kind_(fakString), text_(value) {}          // NOLINT
  TFormatArg(const std::string& value) : kind_(fakString), text_(value) {}        // NOLINT
  TFormatArg(const void* value) : kind_(fakPointer), pointer_(value) {}           // NOLINT
  TFormatArg(bool) = delete;

  TKind Kind() const { return kind_; }
  // 32 for arguments of up to 32 bits, else 64; decides how %x and %u show
  // a negative number.
  int Bits() const { return bits_; }
  int64_t AsSigned() const { return signed_; }
  uint64_t AsUnsigned() const { return unsigned_; }
  double AsFloat() const { return float_; }
  std::string_view AsString() const { return isChar_ ? std::string_view(&char_, 1) : text_; }
  const void* AsPointer() const { return pointer_; }

 private:
  TKind kind_;
  uint8_t bits_ = 64;
  bool isChar_ = false;
  char char_ = 0;
  union {
    int64_t signed_;
    uint64_t unsigned_;
    double float_;
    const void* pointer_ = nullptr;
  };
  std::string_view text_;
};

using TFormatArgs = std::span<const TFormatArg>;

// Expands `fmt`. Throws EConvertError for a malformed specifier, a missing
// argument or an argument of the wrong kind for its conversion.
std::string Format(std::string_view fmt, TFormatArgs args, const TFormatSettings& settings);
std::string Format(std::string_view fmt, TFormatArgs args);
std::string Format(std::string_view fmt, std::initializer_list<TFormatArg> args = {});

// Formats `value` by a picture of up to three ";"-separated sections
// (positive; negative; zero): "0" a digit, "#" a digit when significant, "."
// the decimal separator, "," thousands grouping, text in quotes and any other
// character literally. Rounds half to even on the exact binary value.
std::string FormatFloat(std::string_view picture, double value, const TFormatSettings& settings);
std::string FormatFloat(std::string_view picture, double value);

}  // namespace base
