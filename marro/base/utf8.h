// Character helpers shared by every text-handling part of Marro: UTF-8
// decoding and encoding, stepping through UTF-8 text by code points, grapheme
// clusters and UTF-16 code units, East Asian line-break classes, and three
// small operations on integer lists.
//
// Positions are 0-based byte offsets into the text; Text.size() is the
// position after the last byte, and a position >= Text.size() is at or beyond
// the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marro {

inline constexpr uint32_t kReplacementChar = 0xFFFD;

// Decodes the character at Pos and advances Pos past it. At or beyond the end
// the result is 0 and Pos is unchanged. Ill-formed input gives one U+FFFD per
// maximal ill-formed subpart; overlong forms, surrogates and values above
// U+10FFFF are never produced, and Pos always advances when a byte is left.
uint32_t DecodeUtf8Char(std::string_view Text, size_t& Pos);

// Appends the UTF-8 form of CodePoint; surrogates and values above U+10FFFF
// append nothing.
void AppendUtf8Char(std::string& Text, uint32_t CodePoint);

// Moves Pos back to the first byte of the previous character (to the nearest
// earlier byte that is not a continuation byte). Pos 0 stays 0.
void StepBackUtf8Char(std::string_view Text, size_t& Pos);

// The position after as many characters from Pos as make up Count UTF-16 code
// units. A character above U+FFFF is passed whole even when only one unit of
// Count is left.
size_t Utf8SkipUtf16Units(std::string_view Text, size_t Pos, int32_t Count);

// The position after the grapheme cluster that begins at Pos (a simplified
// form of the extended grapheme cluster rules of UAX #29: extending marks,
// spacing marks, ZWJ/ZWNJ, anything after ZWJ, regional-indicator pairs,
// Hangul syllable sequences and CR LF). At or beyond the end: Pos.
size_t NextGraphemeBoundary(std::string_view Text, size_t Pos);

// True for characters that never begin a grapheme cluster (Grapheme_Cluster_Break
// Extend, SpacingMark, ZWJ and ZWNJ).
bool IsGraphemeExtend(uint32_t CodePoint);

// 0 other, 1 L, 2 V, 3 T, 4 LV syllable, 5 LVT syllable, 6 tone mark.
int HangulJamoType(uint32_t CodePoint);

// True when the Hangul pair (First, Second) stays in one cluster.
bool HangulPairNoBreak(uint32_t First, uint32_t Second);

// 1 for ideographs, kana and full-width forms, 2 for Hangul, else 0.
int EastAsianBreakClass(uint32_t CodePoint);

// EastAsianBreakClass widened by the other characters beside which a line may
// break (zero-width space, ideographic space, compatibility ideographs,
// half-width kana, supplementary ideographic planes): 1; Hangul 2; else 0.
int CharBreakClass(uint32_t CodePoint);

// Linear search.
bool IntListContains(const std::vector<int32_t>& List, int32_t Value);
// Bisection search of an ascending list.
bool SortedIntListContains(const std::vector<int32_t>& List, int32_t Value);
// Stable ascending insertion sort in place (fast for the short lists it is used on).
void SortIntList(std::vector<int32_t>& List);

}  // namespace marro
