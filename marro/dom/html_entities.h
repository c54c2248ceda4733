// Character references of HTML: the standard's named references and the
// fix-up of numeric ones. The tokenizer consumes references through these.
#pragma once

#include <cstdint>
#include <string_view>

namespace marro {

// What a named reference stands for: one or two code points.
struct TMarroEntityData {
  int32_t CodePoint1 = 0;
  int32_t CodePoint2 = 0;  // 0 when the reference stands for one code point
};

// True, with the entry, when Name (case-sensitive, without the ";") is one of
// the standard's 2,125 named references.
bool TryGetEntity(std::string_view name, TMarroEntityData& data);

// True for the 106 names the standard also accepts without a trailing ";"
// ("amp", "lt", "nbsp", ...).
bool IsLegacyEntity(std::string_view name);

// The longest of those names ("middot", "frac12", ...).
inline constexpr size_t kLongestLegacyEntity = 6;

// The code point a numeric reference &#Value; stands for: 0x80-0x9F take
// their windows-1252 meanings (the five unassigned ones stay), 0, surrogates
// and values past U+10FFFF give U+FFFD, everything else stays.
int32_t FixCharRefCodePoint(uint32_t value);

}  // namespace marro
