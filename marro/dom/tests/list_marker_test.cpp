#include "marro/dom/list_marker.h"

#include <gtest/gtest.h>

namespace marro {
namespace {

TEST(ListMarker, TextForEachStyle) {
  struct {
    int32_t Index;
    uint8_t Type;
    const char* Text;
  } const Cases[] = {
      {5, mlsDecimalLeadingZero, "05"},
      {12, mlsDecimalLeadingZero, "12"},
      {0, mlsDecimalLeadingZero, "00"},
      {-5, mlsDecimalLeadingZero, "-5"},
      {0, mlsLowerAlpha, "0"},
      {-3, mlsLowerAlpha, "-3"},
      {1, mlsLowerAlpha, "a"},
      {26, mlsLowerAlpha, "z"},
      {27, mlsLowerAlpha, "aa"},
      {52, mlsLowerAlpha, "az"},
      {703, mlsLowerLatin, "aaa"},
      {28, mlsUpperAlpha, "AB"},
      {3, mlsUpperLatin, "C"},
      {1, mlsLowerGreek, "\u03B1"},
      {24, mlsLowerGreek, "\u03C9"},
      {25, mlsLowerGreek, "\u03B1\u03B1"},
      {18, mlsLowerGreek, "\u03C3"},
      {3999, mlsUpperRoman, "MMMCMXCIX"},
      {4000, mlsUpperRoman, "4000"},
      {0, mlsUpperRoman, "0"},
      {14, mlsLowerRoman, "xiv"},
      {1994, mlsLowerRoman, "mcmxciv"},
      {7, mlsDecimal, "7"},
      {-12, mlsDecimal, "-12"},
      {3, mlsDisc, "3"},
      {9, mlsCjkIdeographic, "9"},
      {9, mlsArmenian, "9"},
      {9, mlsHebrew, "9"},
      {9, mlsHiragana, "9"},
      {9, mlsKatakanaIroha, "9"},
      {9, 200, "9"},
  };
  for (const auto& Case : Cases) {
    EXPECT_EQ(GetListMarkerText(Case.Index, Case.Type), Case.Text)
        << Case.Index << " in style " << int(Case.Type);
  }
}

}  // namespace
}  // namespace marro
