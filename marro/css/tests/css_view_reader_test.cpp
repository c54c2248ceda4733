// Reading a style sheet rule by rule (TMarroCssViewReader::NextRule).
#include "marro/css/css_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace marro;

// The text of each rule NextRule hands out.
std::vector<std::string> RuleTexts(const std::string& text, bool topLevel) {
  TMarroCssViewReader reader(text, TMarroCssViewReader::ByRule, true);
  std::vector<std::string> rules;
  while (reader.NextRule(topLevel)) rules.emplace_back(reader.TextOf(0, reader.Size()));
  return rules;
}

// "Consume a list of rules" (CSS Syntax Level 3) delimits the rules: an
// at-rule ends at its block's closer or at a semicolon outside every block,
// a qualified rule only at its block's closer, either at the end of the
// text; the whitespace between rules, and CDO and CDC there at the top
// level, belong to none.
TEST(CssViewReader, NextRuleDelimitsRules) {
  struct Case {
    std::string text;
    bool topLevel;
    std::vector<std::string> rules;
  };
  const Case cases[] = {
      {"a{b:c}  @x y;\n<!-- d{} -->", true, {"a{b:c}", "@x y;", "d{}"}},
      {"<!-- d{} -->", false, {"<!-- d{}", "-->"}},
      {"@media x { a{} } b{", true, {"@media x { a{} }", "b{"}},
      {"a { ( } ) } b{}", true, {"a { ( } ) }", "b{}"}},
      {"a;b{} @a { ; } ;", true, {"a;b{}", "@a { ; }", ";"}},
      {"@import url(x.css) screen", true, {"@import url(x.css) screen"}},
      {"@a f(;);@b [;];", true, {"@a f(;);", "@b [;];"}},
      {"a{b:f(}]}", true, {"a{b:f(}]}"}},
      {" /* only a comment */ \n ", true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(RuleTexts(c.text, c.topLevel), c.rules) << c.text;
}

// Each rule's views, closers and block are those of a reader over the whole
// text, in the same place: the short paths and the full scan mix in one
// rule, a rule of thousands of views outgrows the reader's first buffers,
// and the values escapes change are kept per rule.
TEST(CssViewReader, RulesReadAsTheWholeText) {
  std::string text = "@charset \"utf-8\";\n.a\\62 c, #x-1 > p:nth-child(2n+1) { color: red }\n";
  text += ".big {";
  for (int i = 0; i < 600; ++i)
    text += " margin: -" + std::to_string(i) + ".5px calc(100% - 2em) 'q\\'s' url(a\\(b.png);";
  text += "}\n@media (min-width: 40em) { a { b: 1e3 } }\n.\\31 x{content:\"\\f101\"}\n";
  text += "x { y: \xC3\xA9t\xC3\xA9 \x80 } @import \"b\" ;z{";

  TMarroCssTokenViews whole;
  TokenizeCssViews(text, whole);
  TMarroCssViewReader wholeReader(whole);
  TMarroCssViewReader reader(text, TMarroCssViewReader::ByRule, true);
  size_t next = 0;  // the next whole-text view to meet
  size_t rules = 0;
  while (reader.NextRule(true)) {
    ++rules;
    while (whole.Tokens[next].Kind == ctkWhitespace) ++next;
    const size_t first = next;
    ASSERT_LE(first + reader.Size(), whole.Tokens.size());
    for (size_t i = 0; i < reader.Size(); ++i) {
      const TMarroCssTokenView& view = reader.ViewAt(i);
      const TMarroCssTokenView& expected = whole.Tokens[first + i];
      ASSERT_EQ(view.Kind, expected.Kind) << "rule " << rules << ", view " << i;
      EXPECT_EQ(view.RawStart, expected.RawStart);
      EXPECT_EQ(view.RawLength, expected.RawLength);
      EXPECT_EQ(reader.ValueAt(i), wholeReader.ValueAt(first + i));
      EXPECT_EQ(view.Number, expected.Number);
      EXPECT_EQ(view.IsReal, expected.IsReal);
      EXPECT_EQ(view.IsIdHash, expected.IsIdHash);
      const int32_t kind = view.Kind;
      if (kind == '(' || kind == '[' || kind == '{' || kind == ctkFunctionToken) {
        const size_t closer = wholeReader.CloserOf(first + i);
        EXPECT_EQ(reader.CloserOf(i), std::min(closer, whole.Tokens.size()) - first)
            << "rule " << rules << ", opener " << i;
      }
    }
    const size_t block = reader.RuleBlock();
    if (block < reader.Size()) {
      EXPECT_EQ(reader.KindAt(block), '{');
    }
    next = first + reader.Size();
  }
  EXPECT_EQ(rules, 8u);
  while (next < whole.Tokens.size() && whole.Tokens[next].Kind == ctkWhitespace) ++next;
  EXPECT_EQ(next, whole.Tokens.size());
}

}  // namespace
