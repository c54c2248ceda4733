// ASCII character classes and case-insensitive comparison. Every parser of
// outside input (HTML, CSS, JSON, command lines, file names) uses these: they
// never consult the locale, and they take any character type so code points
// (char32_t, int32_t), UTF-16 units and bytes all classify the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

template <typename C>
constexpr bool IsAsciiDigit(C c) {
  return c >= C('0') && c <= C('9');
}
template <typename C>
constexpr bool IsAsciiUpper(C c) {
  return c >= C('A') && c <= C('Z');
}
template <typename C>
constexpr bool IsAsciiLower(C c) {
  return c >= C('a') && c <= C('z');
}
template <typename C>
constexpr bool IsAsciiAlpha(C c) {
  return IsAsciiUpper(c) || IsAsciiLower(c);
}
template <typename C>
constexpr bool IsAsciiAlphaNumeric(C c) {
  return IsAsciiAlpha(c) || IsAsciiDigit(c);
}
template <typename C>
constexpr bool IsAsciiHexDigit(C c) {
  return IsAsciiDigit(c) || (c >= C('a') && c <= C('f')) || (c >= C('A') && c <= C('F'));
}
// Space, tab, line feed, form feed and carriage return: the white space of
// the HTML and CSS standards.
template <typename C>
constexpr bool IsAsciiWhitespace(C c) {
  return c == C(' ') || c == C('\t') || c == C('\n') || c == C('\f') || c == C('\r');
}

// Value of a hexadecimal digit, -1 for anything else.
template <typename C>
constexpr int HexDigitValue(C c) {
  if (IsAsciiDigit(c)) return static_cast<int>(c - C('0'));
  if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
  if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
  return -1;
}

template <typename C>
constexpr C ToAsciiLower(C c) {
  return IsAsciiUpper(c) ? static_cast<C>(c + (C('a') - C('A'))) : c;
}
template <typename C>
constexpr C ToAsciiUpper(C c) {
  return IsAsciiLower(c) ? static_cast<C>(c - (C('a') - C('A'))) : c;
}

inline std::string ToAsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToAsciiLower(c);
  return out;
}
inline std::string ToAsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ToAsciiUpper(c);
  return out;
}
// Whole strings and literals take the string forms above, not the
// single-character templates.
inline std::string ToAsciiLower(const std::string& text) {
  return ToAsciiLower(std::string_view(text));
}
inline std::string ToAsciiLower(const char* text) {
  return ToAsciiLower(std::string_view(text));
}
inline std::string ToAsciiUpper(const std::string& text) {
  return ToAsciiUpper(std::string_view(text));
}
inline std::string ToAsciiUpper(const char* text) {
  return ToAsciiUpper(std::string_view(text));
}

// Equal when ASCII letters are folded to one case; other bytes compare as
// they are.
inline bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToAsciiLower(a[i]) != ToAsciiLower(b[i])) return false;
  }
  return true;
}
inline bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameTextAscii(text.substr(0, prefix.size()), prefix);
}
inline bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         SameTextAscii(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace base
