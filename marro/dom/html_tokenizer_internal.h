// What the tokenizer's files share: the end-of-input and replacement
// characters, appending characters to names and data, and the byte classes
// of the span loops. Internal to the tokenizer.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "marro/base/utf8.h"

namespace marro::html_tokenizer_detail {

inline constexpr int32_t kEof = -1;
inline constexpr int32_t kReplacement = 0xFFFD;

inline void AppendChar(std::string& text, int32_t c) {
  if (c >= 0 && c < 0x80)
    text.push_back(static_cast<char>(c));
  else
    AppendUtf8Char(text, static_cast<uint32_t>(c));
}

// Tag, attribute and DOCTYPE names: ASCII capitals lowered, NUL replaced.
inline void AppendNameChar(std::string& text, int32_t c) {
  AppendChar(text, c == 0 ? kReplacement : base::ToAsciiLower(c));
}

// Attribute values, identifiers, comments: NUL replaced.
inline void AppendDataChar(std::string& text, int32_t c) {
  AppendChar(text, c == 0 ? kReplacement : c);
}

// Byte classes for the loops that take a whole span of ordinary characters
// at once. A span ends at a byte of the classes its state asks for, and
// always at NUL, CR and non-ASCII bytes (kSlow), which the states handle one
// character at a time (replacement, line breaks, decoding).
enum : uint16_t {
  kSlow = 1 << 0,
  kSpace = 1 << 1,        // tab, LF, FF, space
  kTagEnd = 1 << 2,       // "/" and ">"
  kEquals = 1 << 3,       // "="
  kDoubleQuote = 1 << 4,  // '"'
  kSingleQuote = 1 << 5,  // "'"
  kAmpersand = 1 << 6,    // "&"
  kLessThan = 1 << 7,     // "<"
  kDash = 1 << 8,         // "-"
  kGreaterThan = 1 << 9,  // ">" (also in kTagEnd)
  kUpper = 1 << 10,       // "A" to "Z", lowered in names
};

inline constexpr std::array<uint16_t, 256> kByteClass = [] {
  std::array<uint16_t, 256> table{};
  for (int b = 0x80; b < 0x100; ++b) table[b] = kSlow;
  table[0] = kSlow;
  table['\r'] = kSlow;
  for (char c : {'\t', '\n', '\f', ' '}) table[static_cast<uint8_t>(c)] = kSpace;
  table['/'] = kTagEnd;
  table['>'] = kTagEnd | kGreaterThan;
  table['='] = kEquals;
  table['"'] = kDoubleQuote;
  table['\''] = kSingleQuote;
  table['&'] = kAmpersand;
  table['<'] = kLessThan;
  table['-'] = kDash;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = kUpper;
  return table;
}();

inline constexpr uint16_t kTagNameStops = kSlow | kSpace | kTagEnd;
inline constexpr uint16_t kAttributeNameStops = kSlow | kSpace | kTagEnd | kEquals;
inline constexpr uint16_t kUnquotedValueStops = kSlow | kSpace | kAmpersand | kGreaterThan;

}  // namespace marro::html_tokenizer_detail
