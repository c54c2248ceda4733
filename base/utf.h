// Strict conversion between UTF-8 (std::string) and UTF-16 (std::u16string),
// used at the boundaries where an interface counts UTF-16 code units.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// Empty optional when the input is not well-formed (overlong forms, surrogates,
// truncated sequences, code points past U+10FFFF).
std::optional<std::u16string> Utf8ToUtf16(std::string_view text);
// Empty optional on an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view text);

// Lossy forms for display: ill-formed input becomes U+FFFD.
std::u16string Utf8ToUtf16Lossy(std::string_view text);
std::string Utf16ToUtf8Lossy(std::u16string_view text);

}  // namespace base
