#include "marro/css/css_tokenizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marro/css/css_parser.h"
#include "marro/css/tests/token_text.h"

namespace {

using namespace marro;
using csstest::Describe;

std::string Tokens(std::string_view text) {
  return Describe(TokenizeCss(text));
}

struct TokenCase {
  std::string input;
  std::string expected;
};

void RunCases(const std::vector<TokenCase>& cases) {
  for (const TokenCase& c : cases) EXPECT_EQ(Tokens(c.input), c.expected) << "input: " << c.input;
}

TEST(CssTokenizer, CommentsAndWhitespace) {
  RunCases({
      {"", ""},
      {"/* only a comment */", ""},
      {"/* unterminated", ""},
      {"a/**/b", "ident a | ident b"},
      {"a /**/ b", "ident a | ws | ws | ident b"},
      {"/*/ still inside */x", "ident x"},
      {"a \t\n b", "ident a | ws | ident b"},
  });
}

TEST(CssTokenizer, PreprocessingReplacesNulAndLineBreaks) {
  const TMarroCssTokenList crlf = TokenizeCss("a\r\nb");
  ASSERT_EQ(Describe(crlf), "ident a | ws | ident b");
  EXPECT_EQ(crlf[1]->Raw, "\n");

  const TMarroCssTokenList cr = TokenizeCss("a\r\r\f\nb");
  ASSERT_EQ(Describe(cr), "ident a | ws | ident b");
  EXPECT_EQ(cr[1]->Raw, "\n\n\n\n");

  EXPECT_EQ(Tokens(std::string("a\0b", 3)),
            "ident a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Tokens(std::string("'\0'", 3)), "string \"\xEF\xBF\xBD\"");

  std::string out;
  EXPECT_FALSE(PreprocessCss("plain text", out));
  EXPECT_TRUE(PreprocessCss(std::string("x\r\ny\0", 5), out));
  EXPECT_EQ(out, "x\ny\xEF\xBF\xBD");
}

TEST(CssTokenizer, Strings) {
  RunCases({
      {"\"abc", "string \"abc\""},
      {"'a\nb'", "bad-string | ws | ident b | string \"\""},
      {"'a\\\nb'", "string \"ab\""},
      {"'a\\'b' \"c\\\"d\"", "string \"a'b\" | ws | string \"c\"d\""},
      {"'\\41 x\\", "string \"Ax\""},
      {"\"caf\xC3\xA9\"", "string \"caf\xC3\xA9\""},
  });
}

TEST(CssTokenizer, Numbers) {
  RunCases({
      {"1e31px", "dimension 1e+30 px real"},
      {"1e-61", "number 0 real"},
      {"-0.5e+2", "number -50 real"},
      {"007", "number 7"},
      {"1e", "dimension 1 e"},
      {"1e+", "dimension 1 e | '+'"},
      {"+.5%", "percentage 0.5"},
      {"2.5%", "percentage 2.5"},
      {"3.", "number 3 | '.'"},
      {"3e-2.1", "number 0.03 real | number 0.1 real"},
      {"1e999999", "number 1e+30 real"},
      {"-1e999999", "number -1e+30 real"},
      {"1e-999999", "number 0 real"},
      {"10px 1.5EM", "dimension 10 px | ws | dimension 1.5 EM real"},
      {"12\\% ", "dimension 12 % | ws"},
  });
  // A 25-digit integer keeps 18 significant digits and scales by the other seven.
  const TMarroCssTokenList big = TokenizeCss("1234567890123456789012345");
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0]->Number, static_cast<float>(123456789012345678.0 * 1e7));
  EXPECT_FALSE(big[0]->IsReal);
  // Fraction digits after 18 significant ones are dropped; leading zeros do
  // not count as significant.
  const TMarroCssTokenList fraction = TokenizeCss("0.000000000000000000001234567890123456789999");
  ASSERT_EQ(fraction.size(), 1u);
  EXPECT_FLOAT_EQ(fraction[0]->Number, 1.23456789e-21f);
  // Thousands of fraction digits stop lowering the exponent at -1000: no
  // underflow trouble, just 0 (the result is below 1e-60).
  EXPECT_EQ(Tokens("0." + std::string(3000, '0') + "1"), "number 0 real");
  EXPECT_EQ(Tokens(std::string(3000, '9')), "number 1e+30");
}

// Integers of up to nine digits are read on a short path; what follows them
// decides whether the full scan takes over, and both give the same values.
TEST(CssTokenizer, ShortIntegersAndWhatEndsThem) {
  RunCases({
      {"-12px", "dimension -12 px"},
      {"+12%", "percentage 12"},
      {"1em", "dimension 1 em"},
      {"1e3", "number 1000 real"},
      {"1E+2", "number 100 real"},
      {"1e+x", "dimension 1 e | '+' | ident x"},
      {"5.x", "number 5 | '.' | ident x"},
      {"5.0", "number 5 real"},
      {"-5-x", "dimension -5 -x"},
      // Unsigned numbers, the most common, on their own short path.
      {"16px;", "dimension 16 px | ';'"},
      {"50% 0", "percentage 50 | ws | number 0"},
      {"123456789px", "dimension 1.234568e+08 px"},
      {"1e", "dimension 1 e"},
      {"1ex", "dimension 1 ex"},
      {"3e-x", "dimension 3 e-x"},
      {"2E5px", "dimension 200000 px real"},
      {"3px-a_1", "dimension 3 px-a_1"},
      {"5_x", "dimension 5 _x"},
      {"5\\70x", "dimension 5 px"},
      {"5p\\78", "dimension 5 px"},
      {"5\xC3\xA9", "dimension 5 \xC3\xA9"},
      {"5p\xC3\xA9", "dimension 5 p\xC3\xA9"},
      {"7-", "number 7 | '-'"},
      {"7--x", "dimension 7 --x"},
      {"8.", "number 8 | '.'"},
      {"9)", "number 9 | ')'"},
  });
  // A zero significand is +0 whatever its sign, on either path.
  for (const char* zero : {"-0", "-000000000", "-0000000000", "-0.0"}) {
    const TMarroCssTokenList tokens = TokenizeCss(zero);
    ASSERT_EQ(tokens.size(), 1u) << zero;
    EXPECT_EQ(tokens[0]->Number, 0.0f) << zero;
    EXPECT_FALSE(std::signbit(tokens[0]->Number)) << zero;
  }
  // Nine digits (short path) and ten (full scan) round to a float alike.
  for (const char* text : {"999999999", "-987654321", "1234567890", "-9999999999"}) {
    const TMarroCssTokenList tokens = TokenizeCss(text);
    ASSERT_EQ(tokens.size(), 1u) << text;
    EXPECT_EQ(tokens[0]->Number, static_cast<float>(std::stod(text))) << text;
    EXPECT_FALSE(tokens[0]->IsReal) << text;
  }
}

TEST(CssTokenizer, IdentsHashesAtKeywordsAndDelimiters) {
  RunCases({
      {"+a", "'+' | ident a"},
      {"--x", "ident --x"},
      {"-->", "cdc"},
      {"<!--", "cdo"},
      {"<!-", "'<' | '!' | '-'"},
      {"-", "'-'"},
      {"-5", "number -5"},
      {"-\\31 x", "ident -1x"},
      {"#1a", "hash 1a"},
      {"#a1", "hash a1 id"},
      {"#-1", "hash -1"},
      {"#\\31", "hash 1 id"},
      {"# ", "'#' | ws"},
      {"@1", "'@' | number 1"},
      {"@media", "at media"},
      {"@-x", "at -x"},
      {"\\", "ident \xEF\xBF\xBD"},
      {"\\41 b", "ident Ab"},
      {"\\\nx", "'\\' | ws | ident x"},
      {"r\xC3\xAA"
       "d",
       "ident r\xC3\xAA"
       "d"},
      {"a:b;c,d{}[]()",
       "ident a | ':' | ident b | ';' | ident c | ',' | ident d | '{' | '}' | '[' | "
       "']' | '(' | ')'"},
      {"f(x)", "function-token f | ident x | ')'"},
  });
}

TEST(CssTokenizer, Urls) {
  RunCases({
      {"url( a.png )", "url a.png"},
      {"url(a b)", "bad-url"},
      {"url(a\"b) x", "bad-url | ws | ident x"},
      {"url(a\\)b)", "url a)b"},
      {"url(a", "url a"},
      {"url(", "url "},
      {"url(\x01)", "bad-url"},
      {"URL('x')", "function-token URL | string \"x\" | ')'"},
      {"url( 'x')", "function-token url | ws | string \"x\" | ')'"},
      {"url(  \"x\" )", "function-token url | ws | string \"x\" | ws | ')'"},
      {"url\\(x)", "ident url(x | ')'"},
  });
}

// A stray continuation byte decodes to U+FFFD on its own; stepping back
// over it must not walk into the text before it.
TEST(CssTokenizer, MalformedUtf8) {
  const TMarroCssTokenList tokens = TokenizeCss("a \x80 b");
  ASSERT_EQ(Describe(tokens), "ident a | ws | ident \xEF\xBF\xBD | ws | ident b");
  EXPECT_EQ(tokens[2]->Raw, "\x80");
  EXPECT_EQ(Tokens("\x80"), "ident \xEF\xBF\xBD");
  EXPECT_EQ(Tokens("x\xC3"), "ident x\xEF\xBF\xBD");
  EXPECT_EQ(Tokens("\xE2\x82 z"), "ident \xEF\xBF\xBD | ws | ident z");
  EXPECT_EQ(Tokens(":\xBF\xBF"), "':' | ident \xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CssTokenizer, TokenizerStepsToTheEnd) {
  TMarroCssTokenizer tokenizer("a b");
  EXPECT_EQ(tokenizer.Length(), 3u);
  EXPECT_EQ(tokenizer.NextToken()->Kind, ctkIdent);
  EXPECT_EQ(tokenizer.NextToken()->Kind, ctkWhitespace);
  EXPECT_EQ(tokenizer.NextToken()->Kind, ctkIdent);
  EXPECT_EQ(tokenizer.NextToken()->Kind, ctkEndOfInput);
  EXPECT_EQ(tokenizer.Current(), 0u);
  EXPECT_EQ(tokenizer.NextToken()->Kind, ctkEndOfInput);
}

TEST(CssTokenizer, IdentLower) {
  EXPECT_EQ(TokenizeCss("Color")[0]->IdentLower(), "color");
  EXPECT_EQ(TokenizeCss("--Main")[0]->IdentLower(), "--Main");
  EXPECT_EQ(TokenizeCss("-Webkit-X")[0]->IdentLower(), "-webkit-x");
  EXPECT_EQ(TokenizeCss("12")[0]->IdentLower(), "");
  EXPECT_EQ(TokenizeCss("'ABC'")[0]->IdentLower(), "");
}

TEST(CssTokenizer, RawTextReproducesTheSourceWithoutComments) {
  const std::string text =
      "@media (min-width: 40em) {\n  a.b > c[d=\"e\"]:hover /* note */ { color: #FFF !important;"
      " background: url( x.png ) no-repeat, linear-gradient(red 10%, blue) }\n}\n<!-- -->";
  std::string expected = text;
  expected.erase(expected.find("/* note */"), 10);
  EXPECT_EQ(CssTokensToText(TokenizeCss(text)), expected);
}

TEST(CssTokenizer, Serialisation) {
  TMarroCssTokenList values = ParseComponentValues("f(a,b)", kCssBuildComponentValues);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(CssTokensToText(values), "f(a,b)");
  EXPECT_EQ(CssTokensToText(values, 0, -1, true), "f(a , b)");
  EXPECT_EQ(values[0]->ToText(true), "f(a , b)");

  values = ParseComponentValues("[x] {y} (z) g()", kCssBuildComponentValues);
  EXPECT_EQ(CssTokensToText(values), "[x] {y} (z) g()");
  EXPECT_EQ(CssTokensToText(values, 2, 1), "{y}");
  EXPECT_EQ(CssTokensToText(values, 2, 100), "{y} (z) g()");  // clipped to the list
  EXPECT_EQ(CssTokensToText(values, 6, 0), "");
  EXPECT_EQ(CssTokensToText(CssTokenRefs(values), 0, 3, true), "[x]   {y}");
}

TEST(CssTokenizer, ThreeCodePointTests) {
  EXPECT_TRUE(StartsIdentifier('-', '-', 0));
  EXPECT_TRUE(StartsIdentifier('-', 'a', 0));
  EXPECT_TRUE(StartsIdentifier('-', '\\', 'x'));
  EXPECT_FALSE(StartsIdentifier('-', '\\', '\n'));
  EXPECT_FALSE(StartsIdentifier('-', '1', 0));
  EXPECT_TRUE(StartsIdentifier(0xE9, 0, 0));
  EXPECT_TRUE(StartsIdentifier('\\', 0, 0));
  EXPECT_FALSE(StartsIdentifier('\\', '\n', 0));
  EXPECT_FALSE(StartsIdentifier('1', 0, 0));

  EXPECT_TRUE(StartsNumber('+', '1', 0));
  EXPECT_TRUE(StartsNumber('-', '.', '5'));
  EXPECT_FALSE(StartsNumber('-', '.', 'x'));
  EXPECT_TRUE(StartsNumber('.', '5', 0));
  EXPECT_FALSE(StartsNumber('.', 'e', 0));
  EXPECT_TRUE(StartsNumber('7', 0, 0));
  EXPECT_FALSE(StartsNumber('a', '1', 0));

  EXPECT_EQ(ClosingBracket('('), uint32_t(')'));
  EXPECT_EQ(ClosingBracket('['), uint32_t(']'));
  EXPECT_EQ(ClosingBracket('{'), uint32_t('}'));
  EXPECT_EQ(ClosingBracket('<'), uint32_t('<'));
}

TEST(CssTokenizer, TokenConstructors) {
  EXPECT_TRUE(TMarroCssToken::Create(ctkBraceBlock)->IsBlock());
  EXPECT_TRUE(TMarroCssToken::Create(ctkFunction)->IsBlock());
  EXPECT_FALSE(TMarroCssToken::Create(ctkFunctionToken)->IsBlock());
  const auto number = TMarroCssToken::CreateNumber(ctkDimension, 2.5f, true, "px");
  EXPECT_EQ(number->Number, 2.5f);
  EXPECT_TRUE(number->IsReal);
  EXPECT_EQ(number->Value, "px");
  EXPECT_EQ(TMarroCssToken::CreateText(ctkIdent, "x")->Value, "x");
  EXPECT_EQ(CssBlockKind('('), ctkParenBlock);
  EXPECT_EQ(CssBlockKind('['), ctkBracketBlock);
  EXPECT_EQ(CssBlockKind('{'), ctkBraceBlock);
}

// Views refer to the text or, where escapes or malformed UTF-8 changed a
// value, to the value store; a views object reused for a second text keeps
// nothing of the first.
TEST(CssTokenizer, ViewsGiveTheSameTokensAsTokenObjects) {
  const std::string inputs[] = {
      "a{color:red}",
      "#main .x\\31 y:hover { width: calc(100% - 2px) }",
      "url(  a\\(b.png  ) url(a b) url(caf\xC3\xA9)",
      "'str\\'ing' \"bad\nx \"caf\xC3\xA9\" '\xFF'",
      std::string("x\r\ny\f\0z /* c */ 1e3em -.5% --custom-name", 40),
      "na\xC3\xAFve \xE2\x80\x94 \\",
  };
  TMarroCssTokenViews views;
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    TokenizeCssViews(input, views);
    const TMarroCssTokenList objects = TokenizeCss(input);
    ASSERT_EQ(views.Tokens.size(), objects.size());
    for (size_t i = 0; i < objects.size(); ++i) {
      const TMarroCssTokenView& view = views.Tokens[i];
      EXPECT_EQ(view.Kind, objects[i]->Kind) << i;
      EXPECT_EQ(views.Raw(view), objects[i]->Raw) << i;
      EXPECT_EQ(views.Value(view), objects[i]->Value) << i;
      EXPECT_EQ(view.Number, objects[i]->Number) << i;
      EXPECT_EQ(view.IsReal, objects[i]->IsReal) << i;
      EXPECT_EQ(view.IsIdHash, objects[i]->IsIdHash) << i;
    }
  }

  TokenizeCssViews("a\\62 c", views);
  ASSERT_EQ(views.Tokens.size(), 1u);
  EXPECT_TRUE(views.Tokens[0].ValueStored);
  EXPECT_EQ(views.Value(views.Tokens[0]), "abc");
  EXPECT_EQ(views.Values, "abc");
}

}  // namespace

// Reads Text both ways from every token start; returns how many tokens the
// short path read, counting the ones that differ in Mismatches.
size_t ReadBothWays(const std::string& text, size_t& mismatches) {
  std::string prepared;
  const size_t size = PrepareCssInput(text, prepared);
  TMarroCssTokenizer tokenizer(std::string_view(prepared.data(), size),
                               TMarroCssTokenizer::Prepared);
  size_t shortReads = 0;
  size_t pos = 0;
  while (pos < size && mismatches < 5) {
    TMarroCssTokenView full;
    size_t fullEnd = pos;
    if (!tokenizer.NextViewFrom(fullEnd, full)) break;
    TMarroCssTokenView fast;
    size_t fastEnd = pos;
    const auto read = TMarroCssTokenizer::ReadCommonView(prepared.data(), fastEnd, fast);
    if (read != TMarroCssTokenizer::cvNone) {
      ++shortReads;
      const bool structural = full.Kind == '(' || full.Kind == ')' || full.Kind == '[' ||
                              full.Kind == ']' || full.Kind == '{' || full.Kind == '}' ||
                              full.Kind == ';' || full.Kind == ctkFunctionToken;
      const bool same =
          fastEnd == fullEnd && fast.Kind == full.Kind && fast.RawStart == full.RawStart &&
          fast.RawLength == full.RawLength && fast.ValueStart == full.ValueStart &&
          fast.ValueLength == full.ValueLength && fast.ValueStored == full.ValueStored &&
          fast.IsReal == full.IsReal && fast.IsIdHash == full.IsIdHash &&
          fast.Number == full.Number && std::signbit(fast.Number) == std::signbit(full.Number) &&
          structural == (read == TMarroCssTokenizer::cvStructural);
      if (!same) {
        ++mismatches;
        ADD_FAILURE() << "text \"" << text << "\" at " << pos << ": kind " << fast.Kind << " / "
                      << full.Kind << ", end " << fastEnd << " / " << fullEnd << ", number "
                      << fast.Number << " / " << full.Number;
      }
    }
    pos = fullEnd;
  }
  return shortReads;
}

// The short path of the common tokens and the full scan read every text
// alike: each text of up to four bytes from an alphabet of the bytes that
// decide what a token is and where it ends is read both ways from every
// token start, and so are longer numbers around the short path's limit of
// nine digits. The short path must also flag exactly the tokens that open,
// close or end something.
TEST(CssTokenizer, ShortPathAndFullScanReadAlike) {
  const std::string_view alphabet = "09aeE_-+.%#\\(;}url\xC3 \n\"'/*>";
  std::string text;
  size_t shortReads = 0;
  size_t mismatches = 0;
  for (size_t length = 1; length <= 4; ++length) {
    std::vector<size_t> digits(length, 0);
    while (true) {
      text.clear();
      for (size_t d : digits) text.push_back(alphabet[d]);
      shortReads += ReadBothWays(text, mismatches);
      size_t d = 0;
      while (d < length && ++digits[d] == alphabet.size()) digits[d++] = 0;
      if (d == length) break;
    }
  }
  // The alphabet reaches every branch of the short path many times over.
  EXPECT_GT(shortReads, 100000u);

  // Nine digits at most, leading zeros included, for the short path.
  for (const char* shortNumber :
       {"123456789px", "999999999", "-987654321%", "12345.6789em", ".123456789", "0.00000001",
        "1.42857143", "16777217", "-.25rem", "0.1 0.2 0.3 .7 2.675"}) {
    SCOPED_TRACE(shortNumber);
    EXPECT_GT(ReadBothWays(shortNumber, mismatches), 0u);
  }
  for (const char* fullScanNumber : {"1234567890px", "4294967296", "1234.567890", ".1234567890",
                                     "0.000000001", "-0.000000000", "1.5e3", "-.5E+2"}) {
    SCOPED_TRACE(fullScanNumber);
    EXPECT_EQ(ReadBothWays(fullScanNumber, mismatches), 0u);
  }
  // All but the exponent's number on the short path.
  EXPECT_EQ(ReadBothWays("1.5E-3px #-1a #--x #-_y #_9", mismatches), 8u);
}
