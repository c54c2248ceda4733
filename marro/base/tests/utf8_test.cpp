#include "marro/base/utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

namespace {

using marro::DecodeUtf8Char;

std::string Utf8(const std::vector<uint32_t>& CodePoints) {
  std::string S;
  for (uint32_t C : CodePoints) marro::AppendUtf8Char(S, C);
  return S;
}

struct DecodeCase {
  const char* Name;
  std::string Bytes;
  std::vector<uint32_t> CodePoints;
  std::vector<size_t> Ends;  // Pos after each decoded character
};

TEST(DecodeUtf8Char, OneReplacementPerMaximalIllFormedSubpart) {
  const DecodeCase Cases[] = {
      {"ascii", "Az", {'A', 'z'}, {1, 2}},
      {"euro", "\xE2\x82\xAC", {0x20AC}, {3}},
      {"truncated at end", "\xE2\x82", {0xFFFD}, {2}},
      {"overlong E0", "\xE0\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3}},
      {"surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3}},
      {"above 10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}, {1, 2, 3, 4}},
      {"overlong C0", "\xC0\xAF", {0xFFFD, 0xFFFD}, {1, 2}},
      {"F5 lead", "\xF5\x80", {0xFFFD, 0xFFFD}, {1, 2}},
      {"lone continuation",
       "\x80"
       "a",
       {0xFFFD, 'a'},
       {1, 2}},
      {"truncated 4-byte then ascii",
       "\xF0\x9F\x98"
       "a",
       {0xFFFD, 'a'},
       {3, 4}},
      {"lead byte then lead byte", "\xC3\xC3\xA9", {0xFFFD, 0xE9}, {1, 3}},
      {"last 3-byte and 4-byte values", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {0xFFFF, 0x10FFFF}, {3, 7}},
      {"first values of each length",
       std::string("\x00\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80", 10),
       {0, 0x80, 0x800, 0x10000},
       {1, 3, 6, 10}},
      // The example of the Unicode Standard's "U+FFFD substitution of maximal subparts".
      {"standard example",
       "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {0x61, 0xFFFD, 0xFFFD, 0xFFFD, 0x62, 0xFFFD, 0x63, 0xFFFD, 0xFFFD, 0x64},
       {1, 4, 6, 7, 8, 9, 10, 11, 12, 13}},
  };
  for (const DecodeCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    std::vector<uint32_t> Got;
    std::vector<size_t> Ends;
    size_t Pos = 0;
    while (Pos < C.Bytes.size()) {
      Got.push_back(DecodeUtf8Char(C.Bytes, Pos));
      Ends.push_back(Pos);
    }
    EXPECT_EQ(Got, C.CodePoints);
    EXPECT_EQ(Ends, C.Ends);
  }
}

TEST(DecodeUtf8Char, AtOrBeyondTheEndGivesZeroAndKeepsPos) {
  size_t Pos = 2;
  EXPECT_EQ(DecodeUtf8Char("ab", Pos), 0u);
  EXPECT_EQ(Pos, 2u);
  Pos = 7;
  EXPECT_EQ(DecodeUtf8Char("ab", Pos), 0u);
  EXPECT_EQ(Pos, 7u);
  Pos = 0;
  EXPECT_EQ(DecodeUtf8Char("", Pos), 0u);
  EXPECT_EQ(Pos, 0u);
}

TEST(AppendUtf8Char, EveryScalarValueRoundTrips) {
  for (uint32_t C = 0; C <= 0x10FFFF; ++C) {
    if (C == 0xD800) C = 0xE000;
    std::string S;
    marro::AppendUtf8Char(S, C);
    const size_t Expected = C < 0x80 ? 1 : C < 0x800 ? 2 : C < 0x10000 ? 3 : 4;
    size_t Pos = 0;
    const uint32_t Back = DecodeUtf8Char(S, Pos);
    if (S.size() != Expected || Back != C || Pos != Expected) {
      FAIL() << "U+" << std::hex << C << ": " << S.size() << " bytes, decodes to U+" << Back;
    }
  }
}

TEST(AppendUtf8Char, NoFormForSurrogatesOrBeyondTheRange) {
  for (uint32_t C : {0xD800u, 0xDBFFu, 0xDC00u, 0xDFFFu, 0x110000u, 0xFFFFFFFFu}) {
    std::string S = "x";
    marro::AppendUtf8Char(S, C);
    EXPECT_EQ(S, "x") << std::hex << C;
  }
  std::string S;
  marro::AppendUtf8Char(S, 0x20AC);
  marro::AppendUtf8Char(S, 0x1F600);
  EXPECT_EQ(S, "\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(StepBackUtf8Char, LandsOnTheLeadByte) {
  const std::string Text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, euro, grinning face
  struct {
    size_t From, To;
  } const Cases[] = {{8, 4}, {4, 1}, {1, 0}, {0, 0}, {6, 4}, {20, 4}};
  for (const auto& C : Cases) {
    size_t Pos = C.From;
    marro::StepBackUtf8Char(Text, Pos);
    EXPECT_EQ(Pos, C.To) << "from " << C.From;
  }
  // Stray continuation bytes are stepped over back to the nearest other byte.
  size_t Pos = 3;
  marro::StepBackUtf8Char("a\x80\x80", Pos);
  EXPECT_EQ(Pos, 0u);
}

TEST(Utf8SkipUtf16Units, CountsUnitsAndPassesSupplementaryCharactersWhole) {
  const std::string Text =
      "a\xF0\x9F\x98\x80"
      "b\xE2\x82\xAC";  // a, U+1F600, b, euro
  struct {
    size_t Pos;
    int32_t Count;
    size_t Result;
  } const Cases[] = {
      {0, 0, 0}, {0, 1, 1}, {0, 2, 5},  {0, 3, 5}, {0, 4, 6},  {1, 1, 5},
      {1, 2, 5}, {0, 5, 9}, {0, 99, 9}, {9, 3, 9}, {4, -1, 4},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(marro::Utf8SkipUtf16Units(Text, C.Pos, C.Count), C.Result)
        << "pos " << C.Pos << " count " << C.Count;
  }
}

// The character counts at which clusters end, walking from the start.
std::vector<int> ClusterEnds(const std::vector<uint32_t>& CodePoints) {
  const std::string Text = Utf8(CodePoints);
  std::vector<int> IndexAt(Text.size() + 1, -1);  // byte offset -> character index
  size_t Offset = 0;
  for (size_t I = 0; I < CodePoints.size(); ++I) {
    IndexAt[Offset] = static_cast<int>(I);
    Offset += Utf8({CodePoints[I]}).size();
  }
  IndexAt[Text.size()] = static_cast<int>(CodePoints.size());
  std::vector<int> Ends;
  size_t Pos = 0;
  while (Pos < Text.size()) {
    const size_t Next = marro::NextGraphemeBoundary(Text, Pos);
    if (Next <= Pos || IndexAt[Next] < 0) {
      ADD_FAILURE() << "boundary " << Next << " after " << Pos << " is not a character start";
      break;
    }
    Ends.push_back(IndexAt[Next]);
    Pos = Next;
  }
  return Ends;
}

TEST(NextGraphemeBoundary, ClusterShapes) {
  struct {
    const char* Name;
    std::vector<uint32_t> CodePoints;
    std::vector<int> Ends;
  } const Cases[] = {
      {"three regional indicators", {0x1F1E9, 0x1F1EA, 0x1F1EB}, {2, 3}},
      {"four regional indicators", {0x1F1E9, 0x1F1EA, 0x1F1EB, 0x1F1F7}, {2, 4}},
      {"e and combining acute", {'e', 0x301, 'x'}, {2, 3}},
      {"CR LF", {0x0D, 0x0A, 'x'}, {2, 3}},
      {"LF CR", {0x0A, 0x0D}, {1, 2}},
      {"man ZWJ woman", {0x1F468, 0x200D, 0x1F469}, {3}},
      {"anything after ZWJ joins", {'a', 0x200D, 'b', 'c'}, {3, 4}},
      {"L V T jamo", {0x1100, 0x1161, 0x11A8}, {3}},
      {"two LV syllables", {0xAC00, 0xAC00}, {1, 2}},
      {"LVT then T", {0xAC01, 0x11A8, 0x1100}, {2, 3}},
      {"spacing mark", {0x915, 0x93F}, {2}},
      {"emoji modifier", {0x1F44D, 0x1F3FD}, {2}},
      {"tag sequence", {0x1F3F4, 0xE0067, 0xE0062, 0xE007F}, {4}},
      {"mark after LF joins it", {0x0A, 0x301}, {2}},
      {"prepend is not joined", {0x600, 'a'}, {1, 2}},
      {"ill-formed bytes are single clusters", {0xFFFD, 0x301, 0xFFFD}, {2, 3}},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(ClusterEnds(C.CodePoints), C.Ends) << C.Name;
  }
}

TEST(NextGraphemeBoundary, AtOrBeyondTheEndReturnsPos) {
  EXPECT_EQ(marro::NextGraphemeBoundary("ab", 2), 2u);
  EXPECT_EQ(marro::NextGraphemeBoundary("ab", 5), 5u);
  EXPECT_EQ(marro::NextGraphemeBoundary("", 0), 0u);
  // Truncated sequences still make progress, one maximal subpart at a time.
  EXPECT_EQ(marro::NextGraphemeBoundary("\xE2\x82", 0), 2u);
}

struct BreakTestCase {
  std::vector<uint32_t> CodePoints;
  std::vector<int> Ends;
};

// Unicode's GraphemeBreakTest cases that the simplified rules are meant to
// agree with. The rules leave out breaks around controls other than CR LF,
// Prepend, the Indic conjunct rule and the pictograph condition on ZWJ, and
// pair regional indicators across marks; the generator drops the cases those
// differences decide, so every case kept here must match exactly.
const BreakTestCase kBreakTestCases[] = {
#include "grapheme_break_cases.inc"
};

TEST(NextGraphemeBoundary, AgreesWithUnicodeBreakTests) {
  ASSERT_GT(std::size(kBreakTestCases), 300u);
  for (const BreakTestCase& C : kBreakTestCases) {
    std::string Hex;
    for (uint32_t Cp : C.CodePoints) Hex += std::to_string(Cp) + " ";
    EXPECT_EQ(ClusterEnds(C.CodePoints), C.Ends) << "code points (decimal): " << Hex;
  }
}

TEST(IsGraphemeExtend, TableEdges) {
  struct {
    uint32_t CodePoint;
    bool Extend;
  } const Cases[] = {
      {0x2FF, false},   {0x300, true},     {0x36F, true},    {0x370, false},  {0x483, true},
      {0x489, true},    {0x5BF, true},     {0x5C0, false},   {0x903, true},   {0x200C, true},
      {0x200D, true},   {0x200B, false},   {0x0D, false},    {0x600, false},  {0x1F1E6, false},
      {0x1E944, true},  {0x1E94A, true},   {0x1E94B, false}, {0x1F3FB, true}, {0x1F3FF, true},
      {0xE001F, false}, {0xE0020, true},   {0xE007F, true},  {0xE0100, true}, {0xE01EF, true},
      {0xE01F0, false}, {0x10FFFF, false}, {0, false},       {'a', false},    {0x302E, true},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(marro::IsGraphemeExtend(C.CodePoint), C.Extend) << std::hex << C.CodePoint;
  }
}

TEST(Hangul, JamoTypesAndPairs) {
  struct {
    uint32_t CodePoint;
    int Type;
  } const Types[] = {
      {0x10FF, 0}, {0x1100, 1}, {0x115F, 1}, {0x1160, 2}, {0x11A7, 2}, {0x11A8, 3},
      {0x11FF, 3}, {0xA960, 1}, {0xA97C, 1}, {0xA97D, 0}, {0xD7B0, 2}, {0xD7C6, 2},
      {0xD7C7, 0}, {0xD7CB, 3}, {0xD7FB, 3}, {0xAC00, 4}, {0xAC01, 5}, {0xAC1C, 4},
      {0xD7A3, 5}, {0xD7A4, 0}, {0x302E, 6}, {0x302F, 6}, {0x3030, 0},
  };
  for (const auto& T : Types)
    EXPECT_EQ(marro::HangulJamoType(T.CodePoint), T.Type) << std::hex << T.CodePoint;

  // One representative per type: other, L, V, T, LV, LVT, tone mark.
  const uint32_t Rep[7] = {'a', 0x1100, 0x1161, 0x11A8, 0xAC00, 0xAC01, 0x302E};
  const bool NoBreak[7][7] = {
      //   O      L      V      T      LV     LVT    tone
      {false, false, false, false, false, false, false},  // other
      {false, true, true, false, true, true, false},      // L
      {false, false, true, true, false, false, true},     // V
      {false, false, false, true, false, false, true},    // T
      {false, false, true, true, false, false, true},     // LV
      {false, false, false, true, false, false, true},    // LVT
      {false, false, false, false, false, false, false},  // tone
  };
  for (int F = 0; F < 7; ++F)
    for (int S = 0; S < 7; ++S)
      EXPECT_EQ(marro::HangulPairNoBreak(Rep[F], Rep[S]), NoBreak[F][S]) << F << " " << S;
}

TEST(BreakClasses, EastAsianAndLineBreakClasses) {
  struct {
    uint32_t CodePoint;
    int EastAsian;
    int Char;
  } const Cases[] = {
      {'A', 0, 0},     {0x10FF, 0, 0},  {0x3042, 1, 1},  {0x30FF, 1, 1}, {0x3100, 0, 0},
      {0x4E00, 1, 1},  {0x9FFF, 1, 1},  {0x3400, 1, 1},  {0x4DBF, 1, 1}, {0xFF01, 1, 1},
      {0xFF60, 1, 1},  {0xFF61, 0, 0},  {0xFF66, 0, 1},  {0xFF9F, 0, 1}, {0xFFA0, 2, 2},
      {0xFFDC, 2, 2},  {0xFFE0, 1, 1},  {0xFFE6, 1, 1},  {0xFFE7, 0, 0}, {0xAC00, 2, 2},
      {0x1100, 2, 2},  {0x11FF, 2, 2},  {0x3130, 2, 2},  {0x318F, 2, 2}, {0x302E, 2, 2},
      {0x200B, 0, 1},  {0x3000, 0, 1},  {0xF900, 0, 1},  {0xFAFF, 0, 1}, {0x20000, 0, 1},
      {0x3FFFF, 0, 1}, {0x40000, 0, 0}, {0x1F600, 0, 0},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(marro::EastAsianBreakClass(C.CodePoint), C.EastAsian) << std::hex << C.CodePoint;
    EXPECT_EQ(marro::CharBreakClass(C.CodePoint), C.Char) << std::hex << C.CodePoint;
  }
}

TEST(IntList, SearchAndSort) {
  const std::vector<int32_t> Empty;
  const std::vector<int32_t> Unsorted = {5, -3, 9, 0};
  EXPECT_TRUE(marro::IntListContains(Unsorted, -3));
  EXPECT_TRUE(marro::IntListContains(Unsorted, 0));
  EXPECT_FALSE(marro::IntListContains(Unsorted, 1));
  EXPECT_FALSE(marro::IntListContains(Empty, 0));

  const std::vector<int32_t> Sorted = {-7, -1, 0, 4, 4, 12, INT32_MAX};
  for (int32_t V : Sorted) EXPECT_TRUE(marro::SortedIntListContains(Sorted, V)) << V;
  for (int32_t V : {INT32_MIN, -8, -2, 1, 5, 13})
    EXPECT_FALSE(marro::SortedIntListContains(Sorted, V)) << V;
  EXPECT_FALSE(marro::SortedIntListContains(Empty, 0));

  struct {
    std::vector<int32_t> In, Out;
  } const Sorts[] = {
      {{}, {}},
      {{1}, {1}},
      {{3, 1, 2}, {1, 2, 3}},
      {{5, 4, 3, 2, 1}, {1, 2, 3, 4, 5}},
      {{2, -1, 2, INT32_MIN, 0, -1}, {INT32_MIN, -1, -1, 0, 2, 2}},
  };
  for (const auto& S : Sorts) {
    std::vector<int32_t> L = S.In;
    marro::SortIntList(L);
    EXPECT_EQ(L, S.Out);
  }
}

}  // namespace
