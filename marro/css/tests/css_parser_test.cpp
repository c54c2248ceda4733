#include "marro/css/css_parser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "marro/css/tests/token_text.h"

namespace {

using namespace marro;
using csstest::Describe;

std::string Values(std::string_view text, uint32_t flags = kCssBuildComponentValues) {
  return Describe(ParseComponentValues(text, flags));
}

std::string DescribeRule(const TMarroCssRawRule& rule) {
  std::string s = rule.IsAtRule ? "@" + rule.Name + " " : "";
  s += "<" + Describe(rule.Prelude) + ">";
  s += rule.Block ? " " + Describe(*rule.Block) : " no block";
  return s;
}

std::string Rules(std::string_view text, bool topLevel = true) {
  std::string s;
  for (const auto& rule : ParseStylesheetRules(TokenizeCss(text), topLevel)) {
    if (!s.empty()) s += " ;; ";
    s += DescribeRule(*rule);
  }
  return s;
}

struct DeclarationResult {
  std::string declarations;
  std::string rules;
};

DeclarationResult Declarations(std::string_view text) {
  TMarroCssRawDeclarationList declarations;
  TMarroCssRawRuleList rules;
  const TMarroCssTokenList tokens = TokenizeCss(text);
  ParseDeclarationList(tokens, declarations, rules);
  DeclarationResult result;
  for (const auto& d : declarations) {
    if (!result.declarations.empty()) result.declarations += " ;; ";
    result.declarations += d.Name + ": " + Describe(d.Value) + (d.Important ? " !important" : "");
  }
  for (const auto& r : rules) {
    if (!result.rules.empty()) result.rules += " ;; ";
    result.rules += DescribeRule(*r);
  }
  return result;
}

TEST(CssParser, ComponentValues) {
  EXPECT_EQ(Values("a (b [c {d}]) f(x, g(y))"),
            "ident a | ws | (ident b | ws | [ident c | ws | {ident d}]) | ws | "
            "f(ident x | ',' | ws | g(ident y))");
  // Unclosed blocks keep what they read; stray closers are ordinary tokens.
  EXPECT_EQ(Values("(a [b"), "(ident a | ws | [ident b])");
  EXPECT_EQ(Values("a) ] }"), "ident a | ')' | ws | ']' | ws | '}'");
  EXPECT_EQ(Values("(a ] b)"), "(ident a | ws | ']' | ws | ident b)");
  EXPECT_EQ(Values("f(a ) b"), "f(ident a | ws) | ws | ident b");
  // Whitespace removal reaches into blocks and functions.
  EXPECT_EQ(Values(" a ( b , c ) ", kCssBuildComponentValues | kCssRemoveWhitespace),
            "ident a | (ident b | ',' | ident c)");
  // Without building, only whitespace is removed from the flat list.
  EXPECT_EQ(Values("f( a )", kCssRemoveWhitespace), "function-token f | ident a | ')'");
}

TEST(CssParser, NestingIsCappedAt256Levels) {
  const std::string text = std::string(300, '(') + std::string(300, ')') + " x";
  const TMarroCssTokenList tokens = TokenizeCss(text);
  TMarroCssParser parser(tokens);
  const auto outer = parser.ConsumeComponentValue();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(parser.Position, 600u);  // every parenthesis consumed
  EXPECT_EQ(parser.Depth, 0);
  EXPECT_EQ(Describe(*parser.ConsumeComponentValue()), "ws");
  EXPECT_EQ(Describe(*parser.ConsumeComponentValue()), "ident x");
  EXPECT_EQ(parser.ConsumeComponentValue(), nullptr);

  int levels = 1;
  const TMarroCssToken* block = outer.get();
  while (!block->Children.empty()) {
    ASSERT_EQ(block->Children.size(), 1u) << "at level " << levels;
    block = block->Children[0].get();
    ASSERT_EQ(block->Kind, ctkParenBlock);
    ++levels;
  }
  EXPECT_EQ(levels, 257);  // 256 built levels, the 257th an empty block

  // Functions and mixed brackets are cut off the same way; deep skips are
  // iterative, so even very deep input costs no recursion.
  TMarroCssTokenList mixed = ParseComponentValues(
      std::string(400, '[') + "f(" + std::string(100000, '{') + "x", kCssBuildComponentValues);
  ASSERT_EQ(mixed.size(), 1u);
  TMarroCssTokenList functions = ParseComponentValues(
      [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) s += "f(";
        return s;
      }(),
      kCssBuildComponentValues);
  ASSERT_EQ(functions.size(), 1u);
  const TMarroCssToken* f = functions[0].get();
  levels = 1;
  while (!f->Children.empty()) {
    f = f->Children[0].get();
    ++levels;
  }
  EXPECT_EQ(levels, 257);
  EXPECT_EQ(f->Kind, ctkFunction);
  EXPECT_EQ(f->Value, "f");

  // A skipped region honours nesting: the first ')' after "(]" closes the
  // innermost parenthesis, not the outer one.
  const std::string skipped = std::string(256, '(') + "(a(]b)c)" + std::string(256, ')') + "z";
  const TMarroCssTokenList list = ParseComponentValues(skipped, kCssBuildComponentValues);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Describe(*list[1]), "ident z");
}

TEST(CssParser, Rules) {
  EXPECT_EQ(Rules("a{color:red}"), "<ident a> {ident color | ':' | ident red}");
  EXPECT_EQ(Rules("a{"), "<ident a> {}");
  EXPECT_EQ(Rules("a"), "");
  EXPECT_EQ(Rules("a{} b {x}"), "<ident a> {} ;; <ident b | ws> {ident x}");
  EXPECT_EQ(Rules("<!-- a {} -->"), "<ident a | ws> {}");
  EXPECT_EQ(Rules("<!-- a{}", false), "<cdo | ws | ident a> {}");
  EXPECT_EQ(Rules("@import;"), "@import <> no block");
  EXPECT_EQ(Rules("@foo bar"), "@foo <ws | ident bar> no block");
  EXPECT_EQ(Rules("@media screen { a{} } b{}"),
            "@media <ws | ident screen | ws> {ws | ident a | {} | ws} ;; <ident b> {}");
  EXPECT_EQ(Rules("@MEDIA x;"), "@MEDIA <ws | ident x> no block");
  EXPECT_EQ(Rules("; a{}"), "<';' | ws | ident a> {}");
}

TEST(CssParser, RulesFromComponentValues) {
  // The contents of an already built block are parsed again: a built {} block
  // in the list ends the rule as a raw '{' would.
  TMarroCssTokenList sheet = TokenizeCss("@media print { a { color: red } @page { x: y } b{} }");
  const TMarroCssRawRuleList outer = ParseStylesheetRules(sheet, true);
  ASSERT_EQ(outer.size(), 1u);
  ASSERT_NE(outer[0]->Block, nullptr);
  const TMarroCssTokenList& contents = outer[0]->Block->Children;
  EXPECT_EQ(
      Describe(contents),
      "ws | ident a | ws | {ws | ident color | ':' | ws | ident red | ws} | ws | at page | ws | "
      "{ws | ident x | ':' | ws | ident y | ws} | ws | ident b | {} | ws");

  const TMarroCssRawRuleList inner = ParseStylesheetRules(contents, false);
  ASSERT_EQ(inner.size(), 3u);
  EXPECT_EQ(DescribeRule(*inner[0]),
            "<ident a | ws> {ws | ident color | ':' | ws | ident red | ws}");
  EXPECT_EQ(DescribeRule(*inner[1]), "@page <ws> {ws | ident x | ':' | ws | ident y | ws}");
  EXPECT_EQ(DescribeRule(*inner[2]), "<ident b> {}");
  // The source list is unchanged (copies were taken) ...
  EXPECT_EQ(contents.size(), 12u);
  // ... unless it is handed over.
  TMarroCssTokenList copy;
  CloneCssTokens(contents, copy);
  const TMarroCssRawRuleList taken = ParseStylesheetRules(std::move(copy), false);
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(DescribeRule(*taken[0]), DescribeRule(*inner[0]));
  EXPECT_EQ(DescribeRule(*taken[2]), DescribeRule(*inner[2]));
}

TEST(CssParser, Declarations) {
  struct Case {
    const char* input;
    const char* declarations;
    const char* rules;
  };
  const Case cases[] = {
      {"color : red ! IMPORTANT", "color: ident red !important", ""},
      {"color: ! important", "color:  !important", ""},
      {"color: red important", "color: ident red | ws | ident important", ""},
      {"color: red !important x", "color: ident red | ws | '!' | ident important | ws | ident x",
       ""},
      {"x: !importantx", "x: '!' | ident importantx", ""},
      {"--Main: x", "--Main: ident x", ""},
      {"COLOR: x", "color: ident x", ""},
      {"--: x", "--: ident x", ""},
      {"width 10px; color: red", "color: ident red", ""},
      {"& .a { color: red }", "",
       "<'&' | ws | '.' | ident a | ws> {ws | ident color | ':' | ws | ident red | ws}"},
      {".a { color: red } color: blue;", "", ""},
      {".a { color: red }; color: blue;", "color: ident blue", ""},
      {"a: f(x;y); b: [;]", "a: f(ident x | ';' | ident y) ;; b: [';']", ""},
      {"a: 1; @media x { b: 2 } c: 3", "a: number 1 ;; c: number 3",
       "@media <ws | ident x | ws> {ws | ident b | ':' | ws | number 2 | ws}"},
      {"@charset 'x'; a:b", "a: ident b", "@charset <ws | string \"x\"> no block"},
      {";;  ;", "", ""},
      {"a:{b:c}", "a: {ident b | ':' | ident c}", ""},
      {"12: x; y: z", "y: ident z", ""},
  };
  for (const Case& c : cases) {
    const DeclarationResult result = Declarations(c.input);
    EXPECT_EQ(result.declarations, c.declarations) << c.input;
    EXPECT_EQ(result.rules, c.rules) << c.input;
  }
}

TEST(CssParser, ConsumeDeclarationReadsToTheEnd) {
  const TMarroCssTokenList tokens = TokenizeCss("Margin : 1px ( 2px ;");
  TMarroCssParser parser(tokens);
  TMarroCssRawDeclaration declaration;
  parser.ConsumeDeclaration(declaration);
  ASSERT_TRUE(declaration.IsValid());
  EXPECT_EQ(declaration.Name, "margin");
  EXPECT_EQ(Describe(declaration.Value), "dimension 1 px | ws | (ws | dimension 2 px | ws | ';')");
  EXPECT_TRUE(parser.AtEnd());

  const TMarroCssTokenList noColon = TokenizeCss("a b");
  TMarroCssParser second(noColon);
  second.ConsumeDeclaration(declaration);
  EXPECT_FALSE(declaration.IsValid());
  EXPECT_TRUE(declaration.Value.empty());
}

TEST(CssParser, ValidityTests) {
  const auto blockContents = [](std::string_view text) {
    return IsValidBlockContents(ParseComponentValues(text, kCssBuildComponentValues));
  };
  EXPECT_FALSE(blockContents(""));
  EXPECT_TRUE(blockContents("a, b"));
  EXPECT_FALSE(blockContents("a )"));
  EXPECT_FALSE(blockContents("a ]"));
  EXPECT_FALSE(blockContents("'a\n"));
  EXPECT_FALSE(blockContents("url(a b)"));
  EXPECT_FALSE(blockContents("(a) [ ) ]"));
  EXPECT_TRUE(blockContents("(a) [ ]"));  // the brackets hold whitespace
  const TMarroCssTokenList f = ParseComponentValues("f()", kCssBuildComponentValues);
  EXPECT_FALSE(IsValidBlockContents(f[0]->Children));
  EXPECT_FALSE(blockContents("f()"));
  EXPECT_TRUE(
      IsValidBlockContents(CssTokenRefs(ParseComponentValues("x", kCssBuildComponentValues))));

  const auto declarationValue = [](std::string_view text, size_t start) {
    return IsValidDeclarationValue(ParseComponentValues(text, kCssBuildComponentValues), start);
  };
  EXPECT_FALSE(declarationValue("red ! important", 0));
  EXPECT_TRUE(declarationValue("red ! important", 3));
  EXPECT_FALSE(declarationValue("red", 1));
  EXPECT_FALSE(declarationValue("red", 5));
  EXPECT_TRUE(declarationValue("red f(x)", 0));
  EXPECT_FALSE(declarationValue("red f()", 0));
  EXPECT_FALSE(declarationValue("a;b", 0));
  EXPECT_FALSE(declarationValue("{a}}", 0));
}

TEST(CssParser, SplitByComma) {
  const TMarroCssTokenList tokens = TokenizeCss("a, , b");
  const auto parts = SplitTokensByComma(tokens);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].size(), 1u);
  ASSERT_EQ(parts[1].size(), 1u);
  EXPECT_EQ(parts[1][0]->Kind, ctkWhitespace);
  EXPECT_EQ(parts[1][0], tokens[2].get());  // parts refer to the list's tokens
  EXPECT_EQ(parts[2].size(), 2u);

  EXPECT_EQ(SplitTokensByComma(TMarroCssTokenList()).size(), 1u);
  const auto trailing = SplitTokensByComma(TokenizeCss("a,"));
  ASSERT_EQ(trailing.size(), 2u);
  EXPECT_TRUE(trailing[1].empty());
  // Commas inside blocks do not split.
  EXPECT_EQ(SplitTokensByComma(ParseComponentValues("f(a,b),c", kCssBuildComponentValues)).size(),
            2u);
  EXPECT_EQ(SplitTokensByComma(parts[2]).size(), 1u);
}

TEST(CssParser, WhitespaceRemovalWithKeepTest) {
  TMarroCssTokenList list = TokenizeCss("a < = b");
  RemoveWhitespaceTokens(list, [](const TMarroCssToken* previous, const TMarroCssToken* next) {
    return previous && next && previous->Kind == '<' && next->Kind == '=';
  });
  EXPECT_EQ(Describe(list), "ident a | '<' | ws | '=' | ident b");

  // Keep whitespace only between two idents. Short lists are edited in
  // place, so once the first of two whitespace tokens is gone the second one
  // sits between two idents and stays; lists of 51 tokens or more decide on
  // the unchanged list, where each whitespace token has the other beside it.
  const TMarroCssKeepTest betweenIdents = [](const TMarroCssToken* previous,
                                             const TMarroCssToken* next) {
    return previous && next && previous->Kind == ctkIdent && next->Kind == ctkIdent;
  };
  TMarroCssTokenList shortList = TokenizeCss("a /**/ b");
  ASSERT_EQ(shortList.size(), 4u);
  RemoveWhitespaceTokens(shortList, betweenIdents);
  EXPECT_EQ(Describe(shortList), "ident a | ws | ident b");

  std::string longText = "a /**/ b";
  for (int i = 0; i < 24; ++i) longText += ",c";  // 48 more tokens
  TMarroCssTokenList longList = TokenizeCss(longText);
  ASSERT_GE(longList.size(), 51u);
  RemoveWhitespaceTokens(longList, betweenIdents);
  EXPECT_EQ(longList.size(), 50u);
  EXPECT_EQ(CssTokensToText(longList, 0, 3), "ab,");

  // Without a keep test everything goes, at every depth.
  TMarroCssTokenList nested = ParseComponentValues(" f( a [ b ] ) ", kCssBuildComponentValues);
  RemoveWhitespaceTokens(nested);
  EXPECT_EQ(Describe(nested), "f(ident a | [ident b])");
}

TEST(CssParser, ListOperations) {
  TMarroCssTokenList list = TokenizeCss("  a b c  ");
  EXPECT_EQ(TokenAtOrNil(list, -1)->Kind, ctkWhitespace);
  EXPECT_EQ(TokenAtOrNil(list, 1)->Value, "a");
  EXPECT_EQ(TokenAtOrNil(list, 7), nullptr);
  EXPECT_EQ(TokenAtOrNil(list, -8), nullptr);
  EXPECT_EQ(TokenKindOf(nullptr), ctkEndOfInput);
  EXPECT_EQ(TokenValueOf(nullptr), "");
  EXPECT_EQ(TokenValueOf(list[1].get()), "a");

  size_t index = 0;
  EXPECT_TRUE(SkipWhitespaceTokens(list, index));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(SkipWhitespaceTokens(list, index));
  index = 6;
  EXPECT_TRUE(SkipWhitespaceTokens(CssTokenRefs(list), index));
  EXPECT_EQ(index, 7u);

  TrimWhitespaceTokens(list);
  EXPECT_EQ(Describe(list), "ident a | ws | ident b | ws | ident c");
  DeleteTokens(list, -2, 10);
  EXPECT_EQ(Describe(list), "ident a | ws | ident b");
  DeleteTokens(list, 5, 1);
  DeleteTokens(list, 0, 0);
  DeleteTokens(list, -4, 1);
  EXPECT_EQ(list.size(), 3u);
  DeleteTokens(list, 0, 2);
  EXPECT_EQ(Describe(list), "ident b");
  TMarroCssTokenList blanks = TokenizeCss("   ");
  TrimWhitespaceTokens(blanks);
  EXPECT_TRUE(blanks.empty());
}

TEST(CssParser, CloneIsDeep) {
  const TMarroCssTokenList original = ParseComponentValues("f(a [b])", kCssBuildComponentValues);
  auto copy = CloneCssToken(original[0].get());
  EXPECT_EQ(Describe(*copy), Describe(*original[0]));
  copy->Children[2]->Children[0]->Value = "changed";
  EXPECT_EQ(Describe(*original[0]), "f(ident a | ws | [ident b])");
  EXPECT_EQ(CloneCssToken(nullptr), nullptr);
  const TMarroCssTokenList raw = TokenizeCss("1.5em");
  const auto number = CloneCssToken(raw[0].get());
  EXPECT_EQ(number->Raw, "1.5em");
  EXPECT_EQ(number->Number, 1.5f);
  EXPECT_TRUE(number->IsReal);
  EXPECT_EQ(number->Value, "em");
}

// Random CSS-ish input through every entry point: nothing may crash, hang or
// trip the sanitizers.
TEST(CssParser, RandomInputIsAbsorbed) {
  static const char kChars[] =
      "{}()[];:,!@#.-+*/\\'\"<>=&%~ \t\n\r\f\0aZ09eE_u"
      "\xC3\xA9\x80\xFF\xE2\x82";
  const std::string alphabet(kChars, sizeof kChars - 1);
  std::mt19937 random(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = std::uniform_int_distribution<int>(0, 80)(random);
    for (int i = 0; i < length; ++i)
      text += alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(random)];
    if (round % 100 == 0) text = std::string(300, text.empty() ? '(' : text[0]) + text;
    TMarroCssTokenList tokens = TokenizeCss(text);
    EXPECT_EQ(CssTokensToText(tokens).size() <= text.size() * 3, true);
    TMarroCssRawDeclarationList declarations;
    TMarroCssRawRuleList rules;
    ParseDeclarationList(tokens, declarations, rules);
    ParseStylesheetRules(tokens, true);
    TMarroCssTokenList values = ParseComponentValues(text, kCssBuildComponentValues);
    for (const auto& rule : ParseStylesheetRules(values, false))
      if (rule->Block) ParseDeclarationList(rule->Block->Children, declarations, rules);
    RemoveWhitespaceTokens(values);
    IsValidBlockContents(values);
  }
}

}  // namespace
