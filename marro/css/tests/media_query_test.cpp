#include "marro/css/media_query.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>

#include "marro/base/string_id.h"
#include "marro/css/css_parser.h"
#include "marro/css/tests/media_screen.h"

namespace {

using namespace marro;
using csstest::Screen;

struct MatchCase {
  const char* query;
  std::function<void(TMarroMediaValues&)> setup;  // changes to Screen(); none: as is
  bool expected;
};

void RunCases(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    TMarroMediaValues values = Screen();
    if (c.setup) c.setup(values);
    const auto list = ParseMediaQueryList(c.query);
    EXPECT_EQ(list->Evaluate(values), c.expected)
        << c.query << " at " << values.Width << " x " << values.Height;
    // A copy (what a sheet's rule meeting the same query again holds)
    // answers alike.
    EXPECT_EQ(CloneMediaQueryList(*list)->Evaluate(values), c.expected)
        << "copy of " << c.query << " at " << values.Width << " x " << values.Height;
  }
}

const auto Width = [](float w) { return [w](TMarroMediaValues& v) { v.Width = w; }; };
const auto Size = [](float w, float h) {
  return [w, h](TMarroMediaValues& v) {
    v.Width = w;
    v.Height = h;
  };
};

TEST(MediaQuery, MediaTypes) {
  RunCases({
      {"", nullptr, true},
      {"   ", nullptr, true},
      {"screen", nullptr, true},
      {"SCREEN", nullptr, true},
      {"all", nullptr, true},
      {"print", nullptr, false},
      {"print", [](TMarroMediaValues& v) { v.MediaType = kMediaTypePrint; }, true},
      {"not print", nullptr, true},
      {"not screen", nullptr, false},
      {"only screen", nullptr, true},
      {"only print", nullptr, false},
      {"tv", nullptr, false},
      {"tv", [](TMarroMediaValues& v) { v.MediaType = 5; },
       false},  // only all, print, screen match
      {"foo", nullptr, false},
      {"not foo", nullptr, true},
      {"screen, print", nullptr, true},
      {"foo bar, screen", nullptr, true},
      {"print, foo bar", nullptr, false},
      {"only", nullptr, false},
      {"not", nullptr, false},
      {"and", nullptr, false},
      {"layer", nullptr, false},
      {"screen and", nullptr, false},
      {"screen and foo", nullptr, false},
      {"screen print", nullptr, false},
      {"not only screen", nullptr, false},
  });
}

TEST(MediaQuery, LengthFeatures) {
  RunCases({
      {"(min-width: 600px)", Width(600), true},
      {"(min-width: 600px)", Width(599.9f), false},
      {"(min-width: 1px)", Width(0.999995f), true},  // within the tolerance
      {"(min-width: 1px)", Width(0.99f), false},
      {"(max-width: 30em)", Width(480), true},
      {"(max-width: 30em)", Width(481), false},
      {"(MIN-WIDTH: 600PX)", Width(600), true},
      {"(width: 800px)", nullptr, true},
      {"(width: 800.5px)", nullptr, false},
      {"(width > 600px)", Width(600), false},
      {"(width > 600px)", Width(601), true},
      {"(600px < width)", Width(600), false},
      {"(600px < width)", Width(601), true},
      {"(width >= 600px)", Width(600), true},
      {"(width <= 600px)", Width(600), true},
      {"(width < 600px)", Width(599.999999f), false},  // < stays strict inside the tolerance
      {"(width = 800px)", nullptr, true},
      {"(800px = width)", nullptr, true},
      {"(400px <= width <= 700px)", Width(400), true},
      {"(400px <= width <= 700px)", Width(700), true},
      {"(400px <= width <= 700px)", Width(399), false},
      {"(400px <= width <= 700px)", Width(701), false},
      {"(700px >= width > 400px)", Width(700), true},
      {"(700px >= width > 400px)", Width(400), false},
      {"(400px < width >= 700px)", Width(500), false},  // mixed directions: no feature
      {"(width < = 600px)", Width(500), false},         // "< =" is no operator: general enclosed
      {"not (width < = 600px)", Width(500), false},
      {"(min-width: 40em)", Width(640), true},
      {"(min-width: 40em)", Width(639), false},
      {"(min-width: 1in)", Width(96), true},
      {"(min-width: 1in)", Width(95), false},
      {"(min-width: 2.54cm)", Width(96), true},
      {"(min-width: 72pt)", Width(96), true},
      {"(min-width: 6pc)", Width(96), true},
      {"(min-width: 12ex)", Width(96), true},
      {"(min-width: 10vw)", Width(10), true},
      {"(min-width: 50%)", nullptr, false},
      {"not (min-width: 50%)", nullptr, false},
      {"(min-width: 10)", nullptr, false},
      {"(min-width: 5fr)", nullptr, false},
      {"(min-width: 5cqw)", nullptr, false},
      {"(min-width: 0)", nullptr, true},
      {"(min-width: 1px 2px)", nullptr, false},
      {"(height: 600px)", nullptr, true},
      {"(max-height: 599px)", nullptr, false},
      {"(device-width: 800px)", nullptr, true},
      {"(min-device-height: 601px)", nullptr, false},
      {"(width)", nullptr, true},
      {"(width)", Width(0), false},
  });
}

TEST(MediaQuery, RatioResolutionAndIntegerFeatures) {
  RunCases({
      {"(aspect-ratio: 16/9)", Size(1600, 900), true},
      {"(aspect-ratio: 16 / 9)", Size(1600, 900), true},
      {"(aspect-ratio: 16/9)", Size(1600, 901), false},
      {"(min-aspect-ratio: 4/3)", nullptr, true},
      {"(min-device-aspect-ratio: 4/3)", nullptr, true},
      {"(min-aspect-ratio: 1/0)", nullptr, false},  // against infinity
      {"(max-aspect-ratio: 1/0)", nullptr, true},
      {"(aspect-ratio: 2)", Size(1000, 500), true},
      {"(aspect-ratio: -1/2)", nullptr, false},
      {"(aspect-ratio: 1/-2)", nullptr, false},
      {"(min-aspect-ratio: 1000)", Size(5, 0), true},  // zero height: 1e9
      {"(min-aspect-ratio: 0)", Size(0, 0), false},    // no width either: false
      {"(min-resolution: 2dppx)", [](TMarroMediaValues& v) { v.Resolution = 192; }, true},
      {"(min-resolution: 2dppx)", [](TMarroMediaValues& v) { v.Resolution = 191; }, false},
      {"(resolution: 1x)", nullptr, true},
      {"(resolution: 96DPI)", nullptr, true},
      {"(min-resolution: 37.79dpcm)", nullptr, true},
      {"(resolution: infinite)", nullptr, false},
      {"not (resolution: infinite)", nullptr, true},  // parsed as a feature, not unknown
      {"(resolution: -1dpi)", nullptr, false},
      {"not (resolution: -1dpi)", nullptr, false},
      {"(resolution: 96)", nullptr, false},
      {"(color)", nullptr, true},
      {"(color)", [](TMarroMediaValues& v) { v.Color = 0; }, false},
      {"(min-color: 8)", nullptr, true},
      {"(min-color: 9)", nullptr, false},
      {"(color: 8)", nullptr, true},
      {"(color: 8px)", nullptr, false},
      {"(monochrome)", nullptr, false},
      {"(monochrome: 0)", nullptr, true},
      {"(color-index)", nullptr, false},
      {"(max-color-index: 0)", nullptr, true},
  });
}

TEST(MediaQuery, KeywordFeatures) {
  const auto dark = [](TMarroMediaValues& v) { v.ColorScheme = 1; };
  RunCases({
      {"(orientation: portrait)", Size(800, 800), true},
      {"(orientation: portrait)", nullptr, false},
      {"(orientation: landscape)", nullptr, true},
      {"(orientation: landscape)", Size(NAN, 600), true},
      {"(orientation)", nullptr, true},
      {"(orientation: sideways)", nullptr, false},
      {"(min-orientation: portrait)", nullptr, false},
      {"not (min-orientation: portrait)", nullptr, false},
      {"(orientation > portrait)", nullptr, false},
      {"(hover)", nullptr, true},
      {"(hover: hover)", nullptr, true},
      {"(HOVER: HOVER)", nullptr, true},
      {"(hover: none)", nullptr, false},
      {"(any-hover: hover)", nullptr, true},
      {"(pointer: coarse)", nullptr, false},
      {"(pointer: fine)", nullptr, true},
      {"(any-pointer: none)", nullptr, false},
      {"(pointer)", nullptr, true},
      {"(prefers-reduced-motion)", nullptr, false},
      {"(prefers-reduced-motion: no-preference)", nullptr, true},
      {"(prefers-reduced-motion: reduce)", nullptr, false},
      {"(prefers-color-scheme: dark)", nullptr, false},
      {"(prefers-color-scheme: dark)", dark, true},
      {"(prefers-color-scheme: light)", nullptr, true},
      {"(prefers-color-scheme: light)", dark, false},
      {"(prefers-color-scheme)", nullptr, true},
  });
}

TEST(MediaQuery, ConditionsAndLogic) {
  RunCases({
      {"(foo: bar)", nullptr, false},
      {"not (foo: bar)", nullptr, false},  // unknown stays unknown
      {"(foo: bar) or (width > 0)", nullptr, true},
      {"(foo: bar) and (width > 0)", nullptr, false},
      {"not ((foo: bar) and (color))", nullptr, false},
      {"not ((foo: bar) and (monochrome))", nullptr, true},  // false decides the and
      {"(width > 0) and (height > 0) or (color)", nullptr, false},
      {"screen and (width > 0) or (color)", nullptr, false},
      {"screen and (color)", nullptr, true},
      {"screen and (color) and (min-width: 900px)", nullptr, false},
      {"print and (color)", nullptr, false},
      {"not screen and (color)", nullptr, false},
      {"not print and (color)", nullptr, true},
      {"not screen and (monochrome)", nullptr, true},
      {"only screen and (max-width: 1000px)", nullptr, true},
      {"screen and not (monochrome)", nullptr, true},
      {"screen and (not (color))", nullptr, false},
      {"(not (color))", nullptr, false},
      {"not (not (color))", nullptr, true},
      {"((color) and (width > 100px))", nullptr, true},
      {"(color) and (monochrome)", nullptr, false},
      {"(color) or (monochrome)", nullptr, true},
      {"(monochrome) or (color-index) or (hover)", nullptr, true},
      {"(width >= 600px) and (width <= 900px)", nullptr, true},
      {"(color) and", nullptr, false},
      {"(color) (monochrome)", nullptr, false},
      {"not (color) and (monochrome)", nullptr, false},
      {"foo(bar)", nullptr, false},
      {"not foo(bar)", nullptr, false},
      {"foo()", nullptr, false},
      {"(color) or foo(x)", nullptr, true},
      {"(color) or foo(x))", nullptr, false},
      {"(color) or foo(x])", nullptr, false},
      {"(a b c)", nullptr, false},
      {"not (a b c)", nullptr, false},
      {"()", nullptr, false},
      {"(color]", nullptr, false},
      {"(1px < width < 2px < 3px)", nullptr, false},
      {"(infinite < 5)", nullptr, false},
      {"[color]", nullptr, false},
      {"5", nullptr, false},
      {"print, (color)", nullptr, true},
  });
}

TEST(MediaQuery, ParsedStructure) {
  const auto list = ParseMediaQueryList(
      "(min-width: 40em), (400px <= width <= 700px), "
      "(600px < width), (width < = 1px), (hover), garbage here");
  ASSERT_EQ(list->Queries.size(), 6u);

  const auto feature = [&](size_t index) -> const TMarroMediaFeature& {
    const TMarroMediaQuery& query = *list->Queries[index];
    EXPECT_FALSE(query.Negated);
    EXPECT_EQ(query.MediaType, kMediaTypeAll);
    EXPECT_EQ(query.Condition->Items.size(), 1u);
    EXPECT_EQ(query.Condition->Items[0]->Kind, mipFeature);
    return *query.Condition->Items[0]->Feature;
  };
  const TMarroMediaFeature& minWidth = feature(0);
  EXPECT_EQ(minWidth.Name, "width");
  EXPECT_EQ(minWidth.Op1, mopGreaterEqual);
  EXPECT_FLOAT_EQ(minWidth.Value1, 640);

  const TMarroMediaFeature& twoSided = feature(1);
  EXPECT_EQ(twoSided.Op1, mopLessEqual);
  EXPECT_EQ(twoSided.Op2, mopLessEqual);
  EXPECT_FLOAT_EQ(twoSided.Value1, 400);
  EXPECT_FLOAT_EQ(twoSided.Value2, 700);

  const TMarroMediaFeature& mirrored = feature(2);
  EXPECT_EQ(mirrored.Op1, mopGreater);
  EXPECT_FLOAT_EQ(mirrored.Value1, 600);
  EXPECT_EQ(mirrored.Op2, mopNone);

  EXPECT_EQ(list->Queries[3]->Condition->Items[0]->Kind, mipGeneralEnclosed);

  const TMarroMediaFeature& hover = feature(4);
  EXPECT_EQ(hover.Op1, mopNotEqual);
  EXPECT_EQ(hover.Value1, float(msid_none));

  const TMarroMediaQuery& notAll = *list->Queries[5];
  EXPECT_TRUE(notAll.Negated);
  EXPECT_EQ(notAll.MediaType, kMediaTypeAll);
  EXPECT_EQ(notAll.Condition, nullptr);

  const auto reduced = ParseMediaQueryList("(prefers-reduced-motion)");
  EXPECT_EQ(reduced->Queries[0]->Condition->Items[0]->Feature->Value1,
            float(NameToStringId("no-preference")));
  const auto types = ParseMediaQueryList("not tv, braille, speech, unknown");
  EXPECT_EQ(types->Queries[0]->MediaType, 5);
  EXPECT_TRUE(types->Queries[0]->Negated);
  EXPECT_EQ(types->Queries[1]->MediaType, 8);
  EXPECT_EQ(types->Queries[2]->MediaType, 11);
  EXPECT_EQ(types->Queries[3]->MediaType, kMediaTypeUnknown);
  EXPECT_TRUE(ParseMediaQueryList("")->Queries.empty());
}

TEST(MediaQuery, FromRulePrelude) {
  const TMarroCssRawRuleList rules =
      ParseStylesheetRules(TokenizeCss("@media screen and (min-width: 100px) { a {} }"), true);
  ASSERT_EQ(rules.size(), 1u);
  const auto list = ParseMediaQueryListTokens(rules[0]->Prelude);
  EXPECT_TRUE(list->Evaluate(Screen()));
  EXPECT_FALSE(list->Evaluate(Screen(99, 600)));
  EXPECT_EQ(rules[0]->Prelude.size(), 7u);  // the prelude itself is left as it was
}

TEST(MediaQuery, LogicAndComparisons) {
  EXPECT_EQ(Not3(tsFalse), tsTrue);
  EXPECT_EQ(Not3(tsTrue), tsFalse);
  EXPECT_EQ(Not3(tsUnknown), tsUnknown);
  const TMarroTristate all[] = {tsFalse, tsTrue, tsUnknown};
  const TMarroTristate andTable[3][3] = {
      {tsFalse, tsFalse, tsFalse}, {tsFalse, tsTrue, tsUnknown}, {tsFalse, tsUnknown, tsUnknown}};
  const TMarroTristate orTable[3][3] = {
      {tsFalse, tsTrue, tsUnknown}, {tsTrue, tsTrue, tsTrue}, {tsUnknown, tsTrue, tsUnknown}};
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      EXPECT_EQ(And3(all[a], all[b]), andTable[a][b]) << a << " " << b;
      EXPECT_EQ(Or3(all[a], all[b]), orTable[a][b]) << a << " " << b;
    }

  EXPECT_TRUE(CompareWithOp(1, mopEqual, 1.000009));
  EXPECT_FALSE(CompareWithOp(1, mopEqual, 1.00002));
  EXPECT_FALSE(CompareWithOp(1, mopNotEqual, 1.000009));
  EXPECT_TRUE(CompareWithOp(1.000009, mopLessEqual, 1));
  EXPECT_TRUE(CompareWithOp(1, mopGreaterEqual, 1.000009));
  EXPECT_FALSE(CompareWithOp(1, mopLess, 1));
  EXPECT_TRUE(CompareWithOp(1, mopLess, 1.000001));  // strict, but not blind to tiny steps
  EXPECT_TRUE(CompareWithOp(2, mopGreater, 1));
  EXPECT_FALSE(CompareWithOp(1, mopNone, 1));
  EXPECT_FALSE(CompareWithOp(1, 99, 1));
  EXPECT_TRUE(CompareWithOp(INFINITY, mopGreaterEqual, INFINITY));

  EXPECT_EQ(MirrorOp(mopLessEqual), mopGreaterEqual);
  EXPECT_EQ(MirrorOp(mopGreaterEqual), mopLessEqual);
  EXPECT_EQ(MirrorOp(mopLess), mopGreater);
  EXPECT_EQ(MirrorOp(mopGreater), mopLess);
  EXPECT_EQ(MirrorOp(mopEqual), mopEqual);
  EXPECT_EQ(MirrorOp(mopNotEqual), mopNotEqual);
}

TEST(MediaQuery, FeatureTable) {
  EXPECT_TRUE(LookupMediaFeature("width").Valid);
  EXPECT_EQ(LookupMediaFeature("width").Kind, mfkRange);
  EXPECT_EQ(LookupMediaFeature("aspect-ratio").ValueType, mfvRatio);
  const TMfInfo orientation = LookupMediaFeature("orientation");
  EXPECT_EQ(orientation.Kind, mfkDiscrete);
  EXPECT_EQ(orientation.ValueType, mfvKeyword);
  EXPECT_EQ(orientation.Keywords, (std::vector<int32_t>{msid_portrait, msid_landscape}));
  EXPECT_EQ(LookupMediaFeature("color-index").ValueType, mfvInteger);
  EXPECT_EQ(LookupMediaFeature("resolution").ValueType, mfvResolution);
  EXPECT_FALSE(LookupMediaFeature("Width").Valid);  // names are looked up lower-case
  EXPECT_FALSE(LookupMediaFeature("grid").Valid);
}

TEST(MediaQuery, ListListCombinesByAnd) {
  TMarroMediaQueryListList lists;
  EXPECT_FALSE(lists.IsMatching());
  EXPECT_TRUE(lists.Update(Screen()));  // no lists: matching
  EXPECT_TRUE(lists.IsMatching());

  TMarroMediaQueryListList combined;
  combined.Add(ParseMediaQueryList("screen"));
  const auto shared = ParseMediaQueryList("(min-width: 700px)");
  combined.Add(shared.get());
  EXPECT_TRUE(combined.Update(Screen()));
  EXPECT_TRUE(combined.IsMatching());
  EXPECT_FALSE(combined.Update(Screen(900, 600)));  // still matching: no change
  EXPECT_TRUE(combined.Update(Screen(600, 600)));
  EXPECT_FALSE(combined.IsMatching());
  EXPECT_FALSE(combined.Update(Screen(650, 600)));

  // Handing the owned lists over keeps them in Lists.
  auto owned = combined.TakeOwnedLists();
  ASSERT_EQ(owned.size(), 1u);
  EXPECT_EQ(combined.Lists.size(), 2u);
  EXPECT_EQ(combined.Lists[0], owned[0].get());
  EXPECT_TRUE(combined.TakeOwnedLists().empty());
}

// Random query-like text: parsing and evaluation never crash and always
// give a list.
TEST(MediaQuery, RandomInputIsAbsorbed) {
  const std::vector<std::string> pieces = {
      "(",     ")",           "<",        ">",          "=",         ":",
      "/",     ",",           " ",        "and",        "or",        "not",
      "only",  "screen",      "print",    "width",      "min-width", "aspect-ratio",
      "hover", "orientation", "portrait", "resolution", "infinite",  "0",
      "1",     "-2",          "16/9",     "1px",        "2em",       "3dppx",
      "50%",   "f(",          "[",        "]",          "{",         "}",
      "'",     "\\",          "\xC3\xA9"};
  std::mt19937 random(2024);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 24)(random);
    for (int i = 0; i < count; ++i)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    const auto list = ParseMediaQueryList(text);
    ASSERT_NE(list, nullptr);
    list->Evaluate(Screen());
    list->Evaluate(Screen(0, 0));
  }
}

TEST(MediaQuery, ValuesClear) {
  TMarroMediaValues values = Screen();
  values.ColorScheme = 1;
  values.Clear();
  EXPECT_EQ(values.MediaType, 0);
  EXPECT_EQ(values.Width, 0);
  EXPECT_EQ(values.Color, 0);
  EXPECT_EQ(values.ColorScheme, 0);
}

}  // namespace
