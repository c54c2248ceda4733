#include "marro/css/font_face.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marro/css/css_parser.h"
#include "tests/support/testdata.h"

namespace {

using namespace marro;

// The entry of the first @font-face rule of Text.
std::unique_ptr<TMarroFontFaceEntry> FontFace(std::string_view text,
                                              std::string_view baseUrl = "http://x/") {
  const TMarroCssRawRuleList rules = ParseStylesheetRules(TokenizeCss(text), true);
  if (rules.empty() || !rules[0]->Block) {
    ADD_FAILURE() << "no rule with a block in " << text;
    return nullptr;
  }
  return ParseFontFace(rules[0]->Block->Children, baseUrl);
}

TEST(FontFace, FamilyAndSources) {
  const auto entry = FontFace("@font-face { font-family: Open Sans, Arial; src: url(a.ttf) }",
                              "http://example.com/css/");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Family, "Open Sans");
  ASSERT_EQ(entry->Sources.size(), 1u);
  EXPECT_EQ(entry->Sources[0].Url, "a.ttf");
  EXPECT_EQ(entry->Sources[0].Format, "");
  EXPECT_EQ(entry->BaseUrl, "http://example.com/css/");
  EXPECT_EQ(entry->Weight, 400);
  EXPECT_FALSE(entry->Italic);
  EXPECT_FALSE(entry->Loaded);
  EXPECT_FALSE(entry->LoadAttempted);
  EXPECT_EQ(entry->FontHandle, 0u);

  const auto sources = FontFace(
      "@font-face { font-family: 'My Font'; src: local(X), url(a.woff2) format('woff2'), "
      "url(b.ttf) format(TrueType) }");
  ASSERT_NE(sources, nullptr);
  EXPECT_EQ(sources->Family, "My Font");
  ASSERT_EQ(sources->Sources.size(), 2u);
  EXPECT_EQ(sources->Sources[0].Url, "a.woff2");
  EXPECT_EQ(sources->Sources[0].Format, "woff2");
  EXPECT_EQ(sources->Sources[1].Url, "b.ttf");
  EXPECT_EQ(sources->Sources[1].Format, "truetype");

  // url() written as a function (a quoted argument), blanks inside the
  // parentheses included, and a src list with junk between the sources.
  const auto functions = FontFace(
      "@font-face { font-family: \"F\"; src: url(\"x y.ttf\"), url( 'z.otf' ) format( \"OpenType\" "
      ") "
      "junk, , URL(w.ttf) }");
  ASSERT_NE(functions, nullptr);
  ASSERT_EQ(functions->Sources.size(), 3u);
  EXPECT_EQ(functions->Sources[0].Url, "x y.ttf");
  EXPECT_EQ(functions->Sources[1].Url, "z.otf");
  EXPECT_EQ(functions->Sources[1].Format, "opentype");
  EXPECT_EQ(functions->Sources[2].Url, "w.ttf");

  // Two src descriptors add up; other descriptors and nested rules are ignored.
  const auto twice = FontFace(
      "@font-face { font-family: A B  C; src: url(1.ttf); unicode-range: U+0-7F; "
      "font-display: swap; src: url(2.ttf); @nested { x: y } }");
  ASSERT_NE(twice, nullptr);
  EXPECT_EQ(twice->Family, "A B C");
  EXPECT_EQ(twice->Sources.size(), 2u);
}

TEST(FontFace, RulesWithoutFamilyOrUrlGiveNoEntry) {
  EXPECT_EQ(FontFace("@font-face { font-family: X; src: local(X), local('Y') }"), nullptr);
  EXPECT_EQ(FontFace("@font-face { src: url(a.ttf) }"), nullptr);
  EXPECT_EQ(FontFace("@font-face { font-family: ; src: url(a.ttf) }"), nullptr);
  EXPECT_EQ(FontFace("@font-face { font-family: X; src: url() }")->Sources[0].Url, "");
  EXPECT_EQ(FontFace("@font-face { font-family: X; src: url( ) format() }")->Sources.size(), 1u);
  EXPECT_EQ(ParseFontFace(TMarroCssTokenList(), ""), nullptr);
}

TEST(FontFace, WeightAndStyle) {
  struct Case {
    const char* descriptors;
    int32_t weight;
    bool italic;
  };
  const Case cases[] = {
      {"font-weight: bold", 700, false},
      {"font-weight: BOLD", 700, false},
      {"font-weight: normal", 400, false},
      {"font-weight: 450.5", 450, false},
      {"font-weight: 451.5", 452, false},
      {"font-weight: 0", 400, false},
      {"font-weight: 1001", 400, false},
      {"font-weight: 1", 1, false},
      {"font-weight: 1000", 1000, false},
      {"font-weight: 100 900", 100, false},
      {"font-weight: lighter", 400, false},
      {"font-weight: 300px", 400, false},
      {"font-style: Oblique 10deg", 400, true},
      {"font-style: italic", 400, true},
      {"font-style: normal", 400, false},
      {"font-style: italic; font-style: normal", 400, false},
      {"font-weight: 600; font-style: ITALIC", 600, true},
  };
  for (const Case& c : cases) {
    const auto entry = FontFace(std::string("@font-face { font-family: F; src: url(f.ttf); ") +
                                c.descriptors + " }");
    ASSERT_NE(entry, nullptr) << c.descriptors;
    EXPECT_EQ(entry->Weight, c.weight) << c.descriptors;
    EXPECT_EQ(entry->Italic, c.italic) << c.descriptors;
  }
}

TEST(FontFace, UnquoteCss) {
  EXPECT_EQ(UnquoteCss("'a'"), "a");
  EXPECT_EQ(UnquoteCss("\"a b\""), "a b");
  EXPECT_EQ(UnquoteCss("\"a'"), "\"a'");
  EXPECT_EQ(UnquoteCss("\""), "\"");
  EXPECT_EQ(UnquoteCss("''"), "");
  EXPECT_EQ(UnquoteCss("abc"), "abc");
  EXPECT_EQ(UnquoteCss(""), "");
}

TEST(FontFace, RegistryOwnsItsEntries) {
  TMarroFontFaceRegistry registry;
  registry.Entries.push_back(FontFace("@font-face { font-family: A; src: url(a.ttf) }"));
  registry.Entries.push_back(FontFace("@font-face { font-family: B; src: url(b.ttf) }"));
  ASSERT_EQ(registry.Entries.size(), 2u);
  EXPECT_EQ(registry.Entries[1]->Family, "B");
}

// --- Reading the family name of a font file --------------------------------

struct NameRecord {
  uint16_t platform;
  uint16_t encoding;
  uint16_t nameId;
  std::string bytes;  // the stored string, already encoded
};

void Put16(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(uint8_t(value >> 8));
  out.push_back(uint8_t(value));
}
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  Put16(out, value >> 16);
  Put16(out, value & 0xFFFF);
}

std::string Utf16Be(std::u16string_view text) {
  std::string out;
  for (const char16_t unit : text) {
    out.push_back(char(unit >> 8));
    out.push_back(char(unit & 0xFF));
  }
  return out;
}

// A font file with a "head" table record first and then a "name" table
// holding Records.
std::vector<uint8_t> MakeFont(const std::vector<NameRecord>& records) {
  std::vector<uint8_t> font;
  Put32(font, 0x00010000);
  Put16(font, 2);  // tables
  Put16(font, 32);
  Put16(font, 1);
  Put16(font, 0);
  const uint32_t nameOffset = 12 + 2 * 16;
  font.insert(font.end(), {'h', 'e', 'a', 'd'});
  Put32(font, 0);
  Put32(font, nameOffset);  // never read
  Put32(font, 0);
  font.insert(font.end(), {'n', 'a', 'm', 'e'});
  Put32(font, 0);
  Put32(font, nameOffset);
  Put32(font, 0);

  Put16(font, 0);  // format
  Put16(font, uint32_t(records.size()));
  Put16(font, uint32_t(6 + 12 * records.size()));
  std::string storage;
  for (const NameRecord& r : records) {
    Put16(font, r.platform);
    Put16(font, r.encoding);
    Put16(font, 0x409);
    Put16(font, r.nameId);
    Put16(font, uint32_t(r.bytes.size()));
    Put16(font, uint32_t(storage.size()));
    storage += r.bytes;
  }
  font.insert(font.end(), storage.begin(), storage.end());
  return font;
}

std::string FamilyOf(const std::vector<uint8_t>& font) {
  return ReadFontFamilyName(font.data(), font.size());
}

TEST(FontFamilyName, WindowsAndMacRecords) {
  // A Macintosh record followed by a Windows one: the Windows name wins.
  EXPECT_EQ(FamilyOf(MakeFont({{1, 0, 1, "Mac Name"}, {3, 1, 1, Utf16Be(u"Win Name")}})),
            "Win Name");
  // The first Windows record ends the search.
  EXPECT_EQ(FamilyOf(MakeFont(
                {{3, 1, 1, Utf16Be(u"First")}, {1, 0, 1, "Mac"}, {3, 1, 1, Utf16Be(u"Second")}})),
            "First");
  // Only the first Macintosh record counts while no Windows record is met.
  EXPECT_EQ(FamilyOf(MakeFont({{1, 0, 1, "One"}, {1, 0, 1, "Two"}})), "One");
  // Other name ids, platforms and encodings are passed over.
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 2, Utf16Be(u"Regular")},
                               {0, 3, 1, Utf16Be(u"Unicode")},
                               {3, 10, 1, Utf16Be(u"Full")},
                               {1, 1, 1, "Japanese"},
                               {3, 1, 1, Utf16Be(u"Family")}})),
            "Family");
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 2, Utf16Be(u"Regular")}})), "");
  // A Windows name of 2n bytes has n characters (an odd last byte is dropped).
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 1, Utf16Be(u"Abc") + "x"}})), "Abc");
}

// Non-ASCII names must come out as UTF-8, or the font is never chosen by name.
TEST(FontFamilyName, NonAsciiNamesBecomeUtf8) {
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 1, Utf16Be(u"Schrift \u00C4\u00DF \u5B57\u4F53")}})),
            "Schrift \xC3\x84\xC3\x9F \xE5\xAD\x97\xE4\xBD\x93");
  // A surrogate pair is one character; a lone surrogate becomes U+FFFD.
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 1, Utf16Be(u"F\U0001F600")}})), "F\xF0\x9F\x98\x80");
  EXPECT_EQ(
      FamilyOf(MakeFont({{3, 1, 1, Utf16Be(std::u16string(u"a") + char16_t(0xD800) + u"b")}})),
      "a\xEF\xBF\xBD"
      "b");
  EXPECT_EQ(FamilyOf(MakeFont({{3, 1, 1, Utf16Be(std::u16string(1, char16_t(0xDC00)))}})),
            "\xEF\xBF\xBD");
  // Macintosh Roman: 0x8E is e-acute, 0xA5 a bullet, 0xDB the euro sign.
  EXPECT_EQ(FamilyOf(MakeFont({{1, 0, 1, "Caf\x8E \xA5 \xDB"}})),
            "Caf\xC3\xA9 \xE2\x80\xA2 \xE2\x82\xAC");
}

TEST(FontFamilyName, TruncatedOrForeignData) {
  const std::vector<uint8_t> font = MakeFont({{1, 0, 1, "Mac"}, {3, 1, 1, Utf16Be(u"Win")}});
  EXPECT_EQ(ReadFontFamilyName(font.data(), 11), "");
  EXPECT_EQ(ReadFontFamilyName(nullptr, 0), "");
  // The table directory runs past the end.
  EXPECT_EQ(ReadFontFamilyName(font.data(), 12 + 16 + 8), "");
  // The name table header does not fit.
  EXPECT_EQ(ReadFontFamilyName(font.data(), 12 + 32 + 5), "");
  // The Windows record is cut off: the Macintosh name found so far is kept.
  const size_t macString = font.size() - 3 - 6;  // storage: "Mac" then "Win" in UTF-16
  std::vector<uint8_t> cut(font.begin(), font.begin() + 12 + 32 + 6 + 12 + 6);
  EXPECT_EQ(FamilyOf(cut), "");  // the Mac string itself lies outside the data
  std::vector<uint8_t> macOnly = font;
  macOnly.resize(macString + 3);  // Windows string outside the data
  EXPECT_EQ(FamilyOf(macOnly), "Mac");

  // No name table, or a name table at offset 0.
  std::vector<uint8_t> noName = font;
  noName[12 + 16 + 0] = 'N';
  EXPECT_EQ(FamilyOf(noName), "");
  std::vector<uint8_t> zeroOffset = font;
  for (int i = 8; i < 12; ++i) zeroOffset[12 + 16 + i] = 0;
  EXPECT_EQ(FamilyOf(zeroOffset), "");
  // A name table offset far past the end.
  std::vector<uint8_t> farAway = font;
  farAway[12 + 16 + 8] = 0xFF;
  EXPECT_EQ(FamilyOf(farAway), "");
  // Text that is no font at all.
  const std::string junk = "this is not a font file, just text";
  EXPECT_EQ(ReadFontFamilyName(reinterpret_cast<const uint8_t*>(junk.data()), junk.size()), "");
}

const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu";

// The family names (name id 1) fc-query reports for the DejaVu files.
TEST(FontFamilyName, DejaVuFonts) {
  if (!std::filesystem::exists(kDejaVuDir)) GTEST_SKIP() << kDejaVuDir << " not installed";
  struct Case {
    const char* file;
    const char* family;
  };
  const Case cases[] = {
      {"DejaVuSans.ttf", "DejaVu Sans"},
      {"DejaVuSans-Bold.ttf", "DejaVu Sans"},
      {"DejaVuSans-ExtraLight.ttf", "DejaVu Sans Light"},
      {"DejaVuSansCondensed.ttf", "DejaVu Sans Condensed"},
      {"DejaVuSansCondensed-BoldOblique.ttf", "DejaVu Sans Condensed"},
      {"DejaVuSansMono.ttf", "DejaVu Sans Mono"},
      {"DejaVuSerif-Italic.ttf", "DejaVu Serif"},
      {"DejaVuSerifCondensed.ttf", "DejaVu Serif Condensed"},
      {"DejaVuMathTeXGyre.ttf", "DejaVu Math TeX Gyre"},
  };
  int checked = 0;
  for (const Case& c : cases) {
    const std::filesystem::path path = std::filesystem::path(kDejaVuDir) / c.file;
    if (!std::filesystem::exists(path)) continue;  // fonts-dejavu-core ships a subset
    const std::vector<uint8_t> data = testsupport::ReadFileBytes(path);
    EXPECT_EQ(ReadFontFamilyName(data.data(), data.size()), c.family) << c.file;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "no DejaVu font files found";
}

TEST(FontFamilyName, EveryPrefixOfARealFontIsSafe) {
  const std::filesystem::path path = std::filesystem::path(kDejaVuDir) / "DejaVuSans.ttf";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " not installed";
  const std::vector<uint8_t> data = testsupport::ReadFileBytes(path);
  // Prefixes are copied so that the sanitizers see reads past their end.
  for (size_t length = 0; length < data.size(); length += length < 2048 ? 1 : 4099) {
    const std::vector<uint8_t> prefix(data.begin(), data.begin() + long(length));
    const std::string name = ReadFontFamilyName(prefix.data(), prefix.size());
    EXPECT_TRUE(name.empty() || name == "DejaVu Sans") << length << ": " << name;
  }
}

}  // namespace
