#include "marro/base/string_id.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

TEST(StringId, FixedIdsAndTheirNames) {
  struct Case {
    int32_t id;
    const char* name;
  };
  const Case cases[] = {
      {marro::msid_a, "a"},
      {marro::msid_div, "div"},
      {marro::msid_annotation_xml, "annotation-xml"},
      {marro::msid__tag_before, "-tag-before"},
      {marro::msid__tag_after, "-tag-after"},
      {marro::msid_before, "before"},
      {marro::msid_root, "root"},
      {marro::msid_empty, "empty"},
      {marro::msid_background, "background"},
      {marro::msid_background_color, "background-color"},
      {marro::msid__marro_border_spacing_x, "-marro-border-spacing-x"},
      {marro::msid_counter_increment, "counter-increment"},
      {marro::msid_deg, "deg"},
      {marro::msid_initial, "initial"},
      {marro::msid_none, "none"},
      {marro::msid_linear_gradient, "linear-gradient"},
      {marro::msid_charset, "charset"},
      {marro::msid_supports, "supports"},
      {marro::msid_and, "and"},
      {marro::msid_aspect_ratio, "aspect-ratio"},
      {marro::msid_monochrome, "monochrome"},
  };
  const int32_t fixed_ids[] = {0,   37,  151, 152, 153, 154, 156, 177, 178, 179, 196,
                               338, 339, 343, 345, 346, 352, 357, 358, 377, 380};
  static_assert(std::size(fixed_ids) == std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.id, fixed_ids[i]) << c.name;
    EXPECT_EQ(marro::StringIdToName(c.id), c.name);
    EXPECT_EQ(marro::MakeStringIdName(c.id), c.name);
    EXPECT_EQ(marro::NameToStringId(c.name), c.id);
    EXPECT_EQ(marro::InternStringId(c.name), c.id);
  }
  EXPECT_EQ(marro::kFixedStringIdCount, 381);
  EXPECT_EQ(marro::MakeStringIdName(381), "");
  EXPECT_EQ(marro::MakeStringIdName(-1), "");
}

TEST(StringId, EmptyAndStarFollowTheFixedNames) {
  EXPECT_EQ(marro::EmptyStringId, 381);
  EXPECT_EQ(marro::StarStringId, 382);
  EXPECT_EQ(marro::NameToStringId(""), 381);
  EXPECT_EQ(marro::NameToStringId("*"), 382);
  EXPECT_EQ(marro::StringIdToName(381), "");
  EXPECT_EQ(marro::StringIdToName(382), "*");
  EXPECT_EQ(marro::StringIdToName(-1), "");
  EXPECT_EQ(marro::StringIdToName(1 << 30), "");
}

TEST(StringId, CaseFolding) {
  EXPECT_EQ(marro::NameToStringId("Background-Color"), marro::msid_background_color);
  EXPECT_EQ(marro::NameToStringId("DIV"), marro::msid_div);
  EXPECT_EQ(marro::InternStringId("DIV"), marro::InternStringId("DIV"));
  EXPECT_NE(marro::InternStringId("DIV"), marro::msid_div);  // interning is exact

  // Custom properties keep their case; "--" alone is an ordinary name.
  const int32_t upper = marro::NameToStringId("--Main");
  const int32_t lower = marro::NameToStringId("--main");
  EXPECT_NE(upper, lower);
  EXPECT_EQ(marro::StringIdToName(upper), "--Main");
  EXPECT_EQ(marro::NameToStringId("--"), marro::InternStringId("--"));
  EXPECT_EQ(marro::NameToStringId("-X"), marro::InternStringId("-x"));

  // Only A-Z fold: names differing in non-ASCII case stay different.
  const int32_t e_acute_upper = marro::NameToStringId("caf\xC3\x89");
  const int32_t e_acute_lower = marro::NameToStringId("caf\xC3\xA9");
  EXPECT_NE(e_acute_upper, e_acute_lower);
  EXPECT_EQ(marro::NameToStringId("CAF\xC3\x89"), e_acute_upper);
}

TEST(StringId, InternedNamesAreStableAndRoundTrip) {
  const int32_t a = marro::NameToStringId("x-unknown-element");
  const int32_t b = marro::InternStringId("x-unknown-element-2");
  EXPECT_GT(a, marro::StarStringId);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(marro::NameToStringId("X-Unknown-Element"), a);
  EXPECT_EQ(marro::StringIdToName(a), "x-unknown-element");
  EXPECT_EQ(marro::StringIdToName(b + 1), "");
  // A name held by reference survives the registry growing.
  const std::string& name = marro::StringIdToName(a);
  for (int i = 0; i < 5000; ++i) marro::InternStringId("grow-" + std::to_string(i));
  EXPECT_EQ(name, "x-unknown-element");
  EXPECT_EQ(marro::InternStringId("grow-4999"), b + 5000);
}

TEST(StringId, IsCssPropertyName) {
  struct Case {
    const char* name;
    bool expected;
  };
  const Case cases[] = {
      {"background", true},
      {"Counter-Increment", true},
      {"-marro-border-spacing-y", true},
      {"initial", false},
      {"deg", false},
      {"root", false},
      {"aspect-ratio", false},
      {"--x", true},
      {"--", false},
      {"-", false},
      {"", false},
      {"not-a-property-name", false},
  };
  for (const Case& c : cases) EXPECT_EQ(marro::IsCssPropertyName(c.name), c.expected) << c.name;
  // Asking does not intern.
  const int32_t next = marro::InternStringId("is-css-property-probe");
  EXPECT_FALSE(marro::IsCssPropertyName("Never-Interned-Property"));
  EXPECT_EQ(marro::InternStringId("is-css-property-probe-2"), next + 1);
}

// Runs in a freshly started copy of the test program, so that no other test
// has interned a name before.
TEST(StringIdDeathTest, FirstInternedNameAfterStartGets383) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(marro::NameToStringId("Unknown-Tag") == 383 &&
                                marro::StringIdToName(383) == "unknown-tag"
                            ? 0
                            : 1),
              testing::ExitedWithCode(0), "");
}

}  // namespace
