#include "marro/base/css_strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using marro::kCssWhitespace;

TEST(CssStrings, TrimAndCaseFolding) {
  EXPECT_EQ(marro::TrimChars(" \t\fa b\r\n", kCssWhitespace), "a b");
  EXPECT_EQ(marro::TrimChars(" \n ", kCssWhitespace), "");
  EXPECT_EQ(marro::TrimChars("xxaxx", "x"), "a");

  // Only A-Z fold: UTF-8 bytes of "É" and other non-ASCII stay as they are.
  EXPECT_EQ(marro::LowerCaseAscii("DIV-Z@[\xC3\x89]"), "div-z@[\xC3\x89]");
  EXPECT_TRUE(marro::SameTextAscii("Font-Family", "font-FAMILY"));
  EXPECT_FALSE(marro::SameTextAscii("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(marro::SameTextAscii("abc", "abcd"));
  EXPECT_TRUE(marro::EqualsLowerAscii("SOLID", "solid"));
  EXPECT_FALSE(marro::EqualsLowerAscii("solid", "SOLID"));  // Lower is taken as is
  EXPECT_FALSE(marro::EqualsLowerAscii("soli", "solid"));
}

TEST(CssStrings, MatchesAt) {
  struct Case {
    const char* s;
    std::ptrdiff_t pos;
    const char* sub;
    bool expected;
  };
  const Case cases[] = {
      {"abc", 0, "ab", true},    {"abc", 1, "bc", true},   {"abc", 2, "cd", false},
      {"abc", -1, "c", true},    {"abc", -3, "abc", true}, {"abc", -4, "a", false},
      {"abc", -2, "bcd", false}, {"abc", 3, "", true},     {"abc", 4, "", false},
      {"abc", 1, "B", false},    {"", 0, "", true},        {"", 0, "a", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(marro::MatchesAt(c.s, c.pos, c.sub), c.expected)
        << c.s << " @" << c.pos << " " << c.sub;
}

TEST(CssStrings, ValueIndexIsExactAndCaseSensitive) {
  const char* border_styles = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
  EXPECT_EQ(marro::ValueIndex("solid", border_styles, -1), 4);
  EXPECT_EQ(marro::ValueIndex("none", border_styles, -1), 0);
  EXPECT_EQ(marro::ValueIndex("outset", border_styles, -1), 9);
  EXPECT_EQ(marro::ValueIndex("Solid", border_styles, 7), 7);
  EXPECT_EQ(marro::ValueIndex("sol", border_styles, -1), -1);
  EXPECT_EQ(marro::ValueIndex("", "a;;b", -1), -1);
  EXPECT_EQ(marro::ValueIndex("a", "", -2), -2);
  EXPECT_EQ(marro::ValueIndex("b", "a,b", -1, ','), 1);
  EXPECT_TRUE(marro::ValueInList("dotted", border_styles));
  EXPECT_FALSE(marro::ValueInList("dot", border_styles));
}

TEST(CssStrings, SplitString) {
  struct Case {
    const char* s;
    const char* delimiters;
    const char* kept;
    const char* quotes;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a \"b c\" d", " \n\r\t\f", "", "\"", {"a", "\"b c\"", "d"}},
      {"f(a, b) c", " ", "", "(", {"f(a, b)", "c"}},
      {"f(g(a b) c) d", " ", "", "(", {"f(g(a b) c)", "d"}},
      {"  a   b  ", " ", "", "", {"a", "b"}},
      {"a,b;;c", ",;", "", "", {"a", "b", "c"}},
      {"a/b / c", " ", "/", "", {"a", "/", "b", "/", "c"}},
      {"x(a b c", " ", "", "(", {"x(a b c"}},  // unmatched opener protects the rest
      {"'a b", " ", "", "'", {"'a b"}},
      {"[a b] {c d}", " ", "", "[{", {"[a b]", "{c d}"}},
      {"", " ", "", "", {}},
      {"a b", "", "", "", {}},
      {"a'b c' d", " '", "", "'", {"a'b c'", "d"}},  // a quote before a delimiter
  };
  for (const Case& c : cases) {
    std::vector<std::string> list{"kept"};
    marro::SplitString(c.s, list, c.delimiters, c.kept, c.quotes);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(list, expected) << c.s;
    // The pieces are found in place, and only they.
    if (*c.kept) continue;
    for (const std::string& piece : c.expected)
      EXPECT_TRUE(marro::HasSplitPiece(c.s, piece, c.delimiters, c.quotes)) << c.s << ": " << piece;
    for (const char* other : {"b", "c", "a b", "\"b", ""}) {
      if (std::find(c.expected.begin(), c.expected.end(), other) != c.expected.end()) continue;
      EXPECT_FALSE(marro::HasSplitPiece(c.s, other, c.delimiters, c.quotes))
          << c.s << ": " << other;
    }
  }
  EXPECT_TRUE(marro::HasSplitPiece("x AB y", "ab", " ", "", true));
  EXPECT_FALSE(marro::HasSplitPiece("x AB y", "ab", " "));
  EXPECT_FALSE(marro::HasSplitPiece("x AB y", "AB", " ", "", true));  // Piece is compared as given
}

TEST(CssStrings, ContainsTextAgreesWithAPlainSearch) {
  struct Case {
    const char* s;
    const char* sub;
    bool lower;
    bool expected;
  };
  const Case cases[] = {
      {"abc", "", false, true},
      {"", "", false, true},
      {"", "a", false, false},
      {"abc", "abc", false, true},
      {"abc", "abcd", false, false},
      {"xxabcxx", "bc", false, true},
      {"aaab", "aab", false, true},
      {"abababac", "ababac", false, true},
      {"abababab", "ababac", false, false},
      {"AaBb", "ab", false, false},
      {"xAaBb", "aab", true, true},
      {"xAaBb", "AaB", true, false},  // Sub taken as lower
      {"abcabdabcabc", "abcabc", false, true},
      {"path M10 L20", "m10 l2", true, true},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marro::ContainsText(c.s, c.sub, c.lower), c.expected) << c.s << " / " << c.sub;
  }
  // Every short pattern over a two-letter alphabet against every text that
  // holds it or nearly does.
  for (int Text = 0; Text < 256; ++Text) {
    std::string S;
    for (int I = 0; I < 8; ++I) S += (Text >> I) & 1 ? 'a' : 'B';
    for (int Length = 1; Length <= 4; ++Length) {
      for (int Pattern = 0; Pattern < (1 << Length); ++Pattern) {
        std::string Sub;
        for (int I = 0; I < Length; ++I) Sub += (Pattern >> I) & 1 ? 'a' : 'b';
        const std::string Lowered = marro::LowerCaseAscii(S);
        EXPECT_EQ(marro::ContainsText(S, Sub, true), Lowered.find(Sub) != std::string::npos)
            << S << " / " << Sub;
        EXPECT_EQ(marro::ContainsText(S, Sub), S.find(Sub) != std::string::npos)
            << S << " / " << Sub;
      }
    }
  }
}

TEST(CssStrings, ContainsTextComparesEachCharacterAFewTimes) {
  // A value of one repeated letter against a long pattern that fails only
  // at its end: a search from every position compared about the product of
  // the lengths.
  const std::string S(100000, 'A');
  const std::string Sub = std::string(2000, 'a') + "b";
  for (const bool Lower : {false, true}) {
    uint64_t Compared = 0;
    EXPECT_FALSE(marro::ContainsText(Lower ? S : marro::LowerCaseAscii(S), Sub, Lower, &Compared));
    EXPECT_LE(Compared, 2 * (S.size() + Sub.size()));
  }
  uint64_t Compared = 0;
  EXPECT_TRUE(marro::ContainsText(std::string(5000, 'a') + "b", Sub, false, &Compared));
  EXPECT_LE(Compared, 2 * (5001 + Sub.size()));
}

TEST(CssStrings, LeadingRuns) {
  EXPECT_EQ(marro::LeadingDigits("123.5px"), "123");
  EXPECT_EQ(marro::LeadingDigits("42"), "42");
  EXPECT_EQ(marro::LeadingDigits("x1"), "");
  EXPECT_EQ(marro::LeadingNumber("12.5.3em"), "12.5.3");
  EXPECT_EQ(marro::LeadingNumber("-1"), "");
}

TEST(CssStrings, NormalizeLegacyColor) {
  const std::pair<const char*, const char*> cases[] = {
      {"fff", "#0f0f0f"},   {" abc\n", "#0a0b0c"}, {"00ff00", "#00ff00"}, {"red", "red"},
      {"12 345", "12 345"}, {"#fff", "#fff"},      {"ffg", "ffg"},        {"  ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(marro::NormalizeLegacyColor(in), out) << in;
}

}  // namespace
