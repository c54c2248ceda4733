// The marker text of a list item, or of any counter value, for a
// list-style-type (its index in the keyword list): decimal numbers,
// alphabetic numbering over Latin and Greek letters, roman numerals.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace marro {

// list-style-type keyword indexes.
enum TMarroListStyleType : uint8_t {
  mlsNone = 0,
  mlsCircle = 1,
  mlsDisc = 2,
  mlsSquare = 3,
  mlsArmenian = 4,
  mlsCjkIdeographic = 5,
  mlsDecimal = 6,
  mlsDecimalLeadingZero = 7,
  mlsGeorgian = 8,
  mlsHebrew = 9,
  mlsHiragana = 10,
  mlsHiraganaIroha = 11,
  mlsKatakana = 12,
  mlsKatakanaIroha = 13,
  mlsLowerAlpha = 14,
  mlsLowerGreek = 15,
  mlsLowerLatin = 16,
  mlsLowerRoman = 17,
  mlsUpperAlpha = 18,
  mlsUpperLatin = 19,
  mlsUpperRoman = 20,
};

std::string GetListMarkerText(int32_t Index, uint8_t ListStyleType);

std::string ListMarkerLowerAlpha(int32_t Index);
std::string ListMarkerUpperAlpha(int32_t Index);
std::string ListMarkerLowerGreek(int32_t Index);
std::string ListMarkerLowerRoman(int32_t Index);
std::string ListMarkerUpperRoman(int32_t Index);
// Bijective numbering over the letters (one byte each) or code points; the
// decimal number for Index <= 0.
std::string AlphabeticMarker(int32_t Index, std::string_view Letters);
std::string AlphabeticMarkerCodePoints(int32_t Index, std::span<const uint32_t> CodePoints);

}  // namespace marro
