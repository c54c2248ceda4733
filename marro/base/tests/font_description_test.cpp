#include "marro/base/font_description.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using marro::TMarroFontDescription;
using marro::TMarroWebColor;

TEST(FontDescription, InitGivesTheDefaultRequestAndKeepsTheThickness) {
  TMarroFontDescription d;
  d.Family = "serif";
  d.Size = 20;
  d.Style = 1;
  d.Variant = 1;
  d.Weight = 700;
  d.DecorationLine = 3;
  d.DecorationStyle = 2;
  d.DecorationColor = TMarroWebColor::Create(1, 2, 3, 4);
  d.EmphasisStyle = "dot";
  d.EmphasisColor = TMarroWebColor::Create(5, 6, 7, 8);
  d.EmphasisPosition = 2;
  d.DecorationThickness.Init(3, marro::cssUnitsPx);

  marro::InitFontDescription(d);
  EXPECT_EQ(d.Family, "");
  EXPECT_EQ(d.Size, 0);
  EXPECT_EQ(d.Style, 0);
  EXPECT_EQ(d.Variant, 0);
  EXPECT_EQ(d.Weight, 400);
  EXPECT_EQ(d.DecorationLine, 0);
  EXPECT_EQ(d.DecorationStyle, 0);
  EXPECT_TRUE(d.DecorationColor.IsCurrentColor);
  EXPECT_EQ(d.EmphasisStyle, "");
  EXPECT_TRUE(d.EmphasisColor.IsCurrentColor);
  EXPECT_EQ(d.EmphasisPosition, 0);
  EXPECT_EQ(d.DecorationThickness.Value(), 3);
}

TEST(FontDescription, KeyListsFamilySizeStyleVariantWeightAndEmphasis) {
  TMarroFontDescription d;
  marro::InitFontDescription(d);
  d.Family = "Arial, sans-serif";
  d.Size = 16;
  EXPECT_EQ(marro::FontDescriptionKey(d),
            "Arial, sans-serif:sz=16:st=0:va=0:w=400:ephs=:ephc=000000FF:ephp=0");
  d.Size = 12.5f;
  d.Style = 1;
  d.Variant = 1;
  d.Weight = 700;
  d.EmphasisStyle = "filled dot";
  d.EmphasisColor = TMarroWebColor::Create(0x12, 0x34, 0x56, 0);
  d.EmphasisPosition = 3;
  EXPECT_EQ(marro::FontDescriptionKey(d),
            "Arial, sans-serif:sz=12.5:st=1:va=1:w=700:ephs=filled dot:ephc=123456:ephp=3");
}

TEST(FontDescription, KeyIgnoresDecorationsAndSeparatesEveryOtherField) {
  TMarroFontDescription base;
  marro::InitFontDescription(base);
  base.Family = "serif";
  base.Size = 14;

  TMarroFontDescription decorated = base;
  decorated.DecorationLine = 5;
  decorated.DecorationStyle = 3;
  decorated.DecorationColor = TMarroWebColor::Create(255, 0, 0, 255);
  decorated.DecorationThickness.Init(2, marro::cssUnitsPx);
  EXPECT_EQ(marro::FontDescriptionKey(decorated), marro::FontDescriptionKey(base));

  TMarroFontDescription negativeZero = base;
  negativeZero.Size = -0.0f;
  TMarroFontDescription zero = base;
  zero.Size = 0;
  EXPECT_EQ(marro::FontDescriptionKey(negativeZero), marro::FontDescriptionKey(zero));

  std::set<std::string> keys{marro::FontDescriptionKey(base)};
  auto differs = [&](auto change) {
    TMarroFontDescription d = base;
    change(d);
    return keys.insert(marro::FontDescriptionKey(d)).second;
  };
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Family = "Serif"; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Size = 14.000001f; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Size = 1.4f; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Style = 2; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Variant = 1; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.Weight = 401; }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.EmphasisStyle = "dot"; }));
  EXPECT_TRUE(differs(
      [](TMarroFontDescription& d) { d.EmphasisColor = TMarroWebColor::Create(255, 0, 0, 255); }));
  EXPECT_TRUE(differs([](TMarroFontDescription& d) { d.EmphasisPosition = 1; }));
}

TEST(FontDescription, GenericAndLegacyNamesMapInAsciiLowerCase) {
  struct Case {
    const char* name;
    const char* generic;
    const char* legacy;
  };
  const Case cases[] = {
      {"monospace", "Consolas", ""},
      {"SANS-SERIF", "Segoe UI", ""},
      {"serif", "Times New Roman", ""},
      {"Cursive", "Comic Sans MS", ""},
      {"fantasy", "Impact", ""},
      {"system-ui", "Segoe UI", ""},
      {"Courier", "Courier", "Courier New"},
      {"helvetica", "helvetica", "Arial"},
      {"TIMES", "TIMES", "Times New Roman"},
      {"MS Sans Serif", "MS Sans Serif", "Microsoft Sans Serif"},
      {"ms serif", "ms serif", "Times New Roman"},
      {"DejaVu Sans", "DejaVu Sans", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(marro::MapGenericFontFamily(c.name), c.generic) << c.name;
    EXPECT_EQ(marro::MapLegacyFontFamily(c.name), c.legacy) << c.name;
  }
}

TEST(FontDescription, ResolveTakesTheFirstInstalledCandidate) {
  struct Case {
    const char* list;
    std::set<std::string> installed;
    const char* expected;
  };
  const Case cases[] = {
      {"\"Not There\", monospace", {"Consolas", "Arial"}, "Consolas"},
      {"helvetica", {"Arial"}, "Arial"},
      {"helvetica", {}, "Arial"},
      {"", {"Segoe UI", "Arial"}, "Segoe UI"},
      {"", {}, "Arial"},
      {"  'DejaVu Sans' , serif", {"DejaVu Sans", "Times New Roman"}, "DejaVu Sans"},
      {"Missing, serif, sans-serif", {"Segoe UI", "Times New Roman"}, "Times New Roman"},
      {"Missing, Other", {"Segoe UI"}, "Segoe UI"},
      {"Courier, monospace", {"Courier New", "Consolas"}, "Courier New"},
      {"Courier", {"Courier"}, "Courier"},
      {"\t\"Arial\"\n", {"Arial"}, "Arial"},
      {",,\"\",x", {"x"}, "x"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    const std::string result = marro::ResolveFontFamily(c.list, [&](const std::string& name) {
      asked.push_back(name);
      return c.installed.count(name) > 0;
    });
    EXPECT_EQ(result, c.expected) << "list: " << c.list;
    for (const std::string& name : asked) EXPECT_FALSE(name.empty()) << "list: " << c.list;
  }
}

TEST(FontDescription, MonospaceIsRecognisedOnlyAsTheFirstFamily) {
  struct Case {
    const char* list;
    bool expected;
  };
  const Case cases[] = {
      {"\"monospace\", serif", true}, {"MonoSpace", true},
      {"  'monospace'", true},        {"\t monospace , serif", true},
      {"serif, monospace", false},    {"monospaced", false},
      {"mono space", false},          {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(marro::IsMonospaceFamily(c.list), c.expected) << c.list;
}

}  // namespace
