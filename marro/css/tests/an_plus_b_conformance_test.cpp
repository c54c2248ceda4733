// Runs An+B.json of the css-parsing-tests suite (TESTDATA_DIR/css-parsing)
// through the path an nth-child() argument takes: the text becomes component
// values, is written back without spaces (comments gone) and is read by
// ParseAnPlusB. The suite's [A, B] is our valid result, its null our invalid
// one. Every case of the file passes; there is no list of deviations.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "marro/css/css_parser.h"
#include "marro/css/css_selector.h"
#include "tests/support/json_reader.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::JsonValue;
using namespace marro;

JsonValue RunAnPlusB(const std::string& input) {
  const TMarroCssTokenList tokens = ParseComponentValues(input, kCssBuildComponentValues);
  const TMarroAnPlusB result = ParseAnPlusB(CssTokensToText(tokens));
  if (!result.Valid) return JsonValue();
  return JsonValue::MakeArray({JsonValue::MakeNumber(result.A), JsonValue::MakeNumber(result.B)});
}

TEST(AnPlusBConformance, SuiteFile) {
  REQUIRE_TESTDATA("css-parsing/An+B.json");
  const std::string text =
      testsupport::ReadFileText(testsupport::TestDataPath("css-parsing/An+B.json"));
  ASSERT_FALSE(text.empty());
  const JsonValue cases = testsupport::JsonReader::Parse(text);
  ASSERT_EQ(cases.type, JsonValue::Array);
  ASSERT_EQ(cases.items.size() % 2, 0u);

  int passed = 0;
  for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
    const JsonValue& expected = cases.items[i + 1];
    const JsonValue actual = RunAnPlusB(cases.items[i].text);
    if (testsupport::JsonEqual(actual, expected)) {
      ++passed;
      continue;
    }
    ADD_FAILURE() << testsupport::ToJson(cases.items[i])
                  << "\n  expected: " << testsupport::ToJson(expected)
                  << "\n  actual:   " << testsupport::ToJson(actual);
  }
  std::printf("An+B.json: %d of %zu cases passed\n", passed, cases.items.size() / 2);
}

}  // namespace
