/*
 * Turns a counter value into the text of a list marker. GetListMarkerText picks the numbering by
 * style and passes the value to a ListMarker function, which supplies the alphabet or letter case
 * for a shared routine. Those routines fall back to the decimal number when a value has no form in
 * their system. The Greek alphabet is built on first use and then kept.
 */
#include "marro/dom/list_marker.h"

#include <array>
#include <vector>

#include "marro/base/utf8.h"

namespace marro {
namespace {

std::string Decimal(int32_t Index) {
  return std::to_string(Index);
}

// 1 to 3999 from the largest value down; decimal outside that range.
std::string Roman(int32_t Index, bool Upper) {
  if (Index < 1 || Index > 3999) return Decimal(Index);
  static constexpr std::array<int32_t, 13> kValues = {1000, 900, 500, 400, 100, 90, 50,
                                                      40,   10,  9,   5,   4,   1};
  static constexpr std::array<const char*, 13> kLower = {"m",  "cm", "d",  "cd", "c",  "xc", "l",
                                                         "xl", "x",  "ix", "v",  "iv", "i"};
  static constexpr std::array<const char*, 13> kUpper = {"M",  "CM", "D",  "CD", "C",  "XC", "L",
                                                         "XL", "X",  "IX", "V",  "IV", "I"};
  std::string Result;
  // The subtractive pairs sit between the plain values, so greedy subtraction finds them first:
  // 1994 gives M (994 left), CM (94), XC (4) and IV, hence MCMXCIV. Sorting the tables differently
  // would break this.
  for (size_t I = 0; I < kValues.size(); ++I) {
    while (Index >= kValues[I]) {
      Result += Upper ? kUpper[I] : kLower[I];
      Index -= kValues[I];
    }
  }
  return Result;
}

}  // namespace

std::string AlphabeticMarker(int32_t Index, std::string_view Letters) {
  if (Index <= 0 || Letters.empty()) return Decimal(Index);
  const int32_t N = static_cast<int32_t>(Letters.size());
  std::string Result;
  while (Index > 0) {
    // There is no zero digit, so one is subtracted before the remainder is taken. With 26 letters,
    // 28 gives D = 1 ("b"), then (28 - 1) / 26 = 1 gives D = 0 ("a"), and the result is "ab".
    const int32_t D = (Index - 1) % N;
    Result.insert(Result.begin(), Letters[D]);
    Index = (Index - D) / N;
  }
  return Result;
}

std::string AlphabeticMarkerCodePoints(int32_t Index, std::span<const uint32_t> CodePoints) {
  if (Index <= 0 || CodePoints.empty()) return Decimal(Index);
  const int32_t N = static_cast<int32_t>(CodePoints.size());
  std::vector<uint32_t> Digits;
  while (Index > 0) {
    const int32_t D = (Index - 1) % N;
    Digits.push_back(CodePoints[D]);
    Index = (Index - D) / N;
  }
  std::string Result;
  // The digits were collected from the last to the first, so they are written in reverse.
  for (auto It = Digits.rbegin(); It != Digits.rend(); ++It) AppendUtf8Char(Result, *It);
  return Result;
}

std::string ListMarkerLowerAlpha(int32_t Index) {
  return AlphabeticMarker(Index, "abcdefghijklmnopqrstuvwxyz");
}

std::string ListMarkerUpperAlpha(int32_t Index) {
  return AlphabeticMarker(Index, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

std::string ListMarkerLowerGreek(int32_t Index) {
  // alpha to omega without the final sigma U+03C2.
  static const std::vector<uint32_t> kGreek = [] {
    std::vector<uint32_t> Letters;
    // The range holds 25 code points and 24 remain, so 24 is omega and 25 is a double alpha.
    for (uint32_t C = 0x3B1; C <= 0x3C9; ++C) {
      if (C != 0x3C2) Letters.push_back(C);
    }
    return Letters;
  }();
  return AlphabeticMarkerCodePoints(Index, kGreek);
}

std::string ListMarkerLowerRoman(int32_t Index) {
  return Roman(Index, false);
}

std::string ListMarkerUpperRoman(int32_t Index) {
  return Roman(Index, true);
}

std::string GetListMarkerText(int32_t Index, uint8_t ListStyleType) {
  switch (ListStyleType) {
    case mlsDecimalLeadingZero: {
      std::string Text = Decimal(Index);
      // Only one-character text is padded: 7 becomes "07" and 10 stays as it is.
      if (Text.size() == 1) Text.insert(Text.begin(), '0');
      return Text;
    }
    case mlsLowerAlpha:
    case mlsLowerLatin:
      return ListMarkerLowerAlpha(Index);
    case mlsUpperAlpha:
    case mlsUpperLatin:
      return ListMarkerUpperAlpha(Index);
    case mlsLowerGreek:
      return ListMarkerLowerGreek(Index);
    case mlsLowerRoman:
      return ListMarkerLowerRoman(Index);
    case mlsUpperRoman:
      return ListMarkerUpperRoman(Index);
    default:
      return Decimal(Index);
  }
}

}  // namespace marro
