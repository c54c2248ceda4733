#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/html_parser.h"

namespace marro {
namespace {

using namespace std::string_literals;

std::vector<TMarroToken> Tokenize(const std::string& Input, uint8_t State = tsData,
                                  bool CdataAllowed = false) {
  TMarroTokenizer Tokenizer(Input);
  Tokenizer.SetState(State);
  Tokenizer.SetCdataAllowed(CdataAllowed);
  std::vector<TMarroToken> Tokens;
  for (size_t Count = 0; Count < 2 * Input.size() + 8; ++Count) {
    TMarroToken Token;
    Tokenizer.NextToken(Token);
    Tokens.push_back(Token);
    if (Token.Kind == tkEndOfFile) return Tokens;
  }
  ADD_FAILURE() << "no end of file for " << Input;
  return Tokens;
}

// Compact text of a token stream: characters joined in quotes, tags, comments
// and DOCTYPEs in a markup-like form, the end-of-file token left out.
std::string Summary(const std::vector<TMarroToken>& Tokens) {
  std::string Out, Text;
  auto Flush = [&] {
    if (Text.empty()) return;
    Out += (Out.empty() ? "" : " ") + ("\"" + Text + "\"");
    Text.clear();
  };
  for (const TMarroToken& T : Tokens) {
    if (T.Kind == tkCharacter) {
      Text += T.CodePoint == 0 && T.Data.empty() ? std::string("\\0") : T.Data;
      continue;
    }
    Flush();
    std::string Item;
    switch (T.Kind) {
      case tkStartTag:
        Item = "<" + T.Name;
        for (const TMarroHtmlAttribute& A : T.Attributes) Item += " " + A.Name + "=" + A.Value;
        Item += T.SelfClosing ? "/>" : ">";
        break;
      case tkEndTag:
        Item = "</" + T.Name + ">";
        break;
      case tkComment:
        Item = "<!--" + T.Data + "-->";
        break;
      case tkDoctype:
        Item = "<!DOCTYPE " + T.Name + " [" + T.PublicId + "] [" + T.SystemId + "]" +
               (T.ForceQuirks ? " quirks" : "") + ">";
        break;
      default:
        continue;
    }
    Out += (Out.empty() ? "" : " ") + Item;
  }
  Flush();
  return Out;
}

struct Case {
  std::string Input;
  std::string Expected;
};

void CheckCases(const std::vector<Case>& Cases, uint8_t State = tsData) {
  for (const Case& C : Cases)
    EXPECT_EQ(Summary(Tokenize(C.Input, State)), C.Expected) << "input: " << C.Input;
}

TEST(HtmlTokenizer, ReadsLineBreaksAndMalformedUtf8) {
  CheckCases({
      {"a\r\nb", "\"a\nb\""},
      {"a\rb", "\"a\nb\""},
      {"a\r\r\nb\n\rc", "\"a\n\nb\n\nc\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"a\xE2\x82", "\"a\xEF\xBF\xBD\""},
      {"\xEF\xBB\xBFx", "\"\xEF\xBB\xBFx\""},  // a byte-order mark is an ordinary character
      {"<", "\"<\""},
      {"</", "\"</\""},
      {"<a\r\nb=\"x\ry\">", "<a b=x\ny>"},
  });
}

TEST(HtmlTokenizer, CharacterTokensCarryOneCodePointOrOneUnit) {
  // Every ordinary character is a token of its own.
  std::vector<TMarroToken> T = Tokenize("a\xE2\x82\xAC\xF0\x9F\x98\x80");
  ASSERT_EQ(T.size(), 4u);
  EXPECT_EQ(T[0].CodePoint, 'a');
  EXPECT_EQ(T[1].CodePoint, 0x20AC);
  EXPECT_EQ(T[1].Data, "\xE2\x82\xAC");
  EXPECT_EQ(T[2].CodePoint, 0x1F600);
  EXPECT_EQ(T[3].Kind, tkEndOfFile);

  // NUL in the data state: code point 0 and no text; in RCDATA: U+FFFD.
  T = Tokenize(std::string("\0", 1));
  ASSERT_EQ(T.size(), 2u);
  EXPECT_EQ(T[0].Kind, tkCharacter);
  EXPECT_EQ(T[0].CodePoint, 0);
  EXPECT_EQ(T[0].Data, "");
  T = Tokenize(std::string("\0", 1), tsRcdata);
  EXPECT_EQ(T[0].CodePoint, 0xFFFD);
  EXPECT_EQ(T[0].Data, "\xEF\xBF\xBD");

  // A reference to two code points is one token.
  T = Tokenize("&fjlig;x");
  ASSERT_EQ(T.size(), 3u);
  EXPECT_EQ(T[0].CodePoint, 'f');
  EXPECT_EQ(T[0].Data, "fj");
  EXPECT_EQ(T[1].Data, "x");

  // "</" at the end of the input, and "<!" in script data, are one token each.
  T = Tokenize("</");
  ASSERT_EQ(T.size(), 2u);
  EXPECT_EQ(T[0].CodePoint, '<');
  EXPECT_EQ(T[0].Data, "</");
  T = Tokenize("<!x", tsScriptData);
  ASSERT_EQ(T.size(), 3u);
  EXPECT_EQ(T[0].Data, "<!");
  EXPECT_EQ(T[0].CodePoint, '<');
}

TEST(HtmlTokenizer, RcdataEndTagThatIsNotOneIsOneToken) {
  TMarroTokenizer Tokenizer("<title>a</b></title>");
  TMarroToken T;
  Tokenizer.NextToken(T);
  ASSERT_EQ(T.Kind, tkStartTag);
  EXPECT_EQ(T.Name, "title");
  Tokenizer.SetState(tsRcdata);
  std::vector<std::string> Seen;
  do {
    Tokenizer.NextToken(T);
    if (T.Kind == tkCharacter)
      Seen.push_back("char " + T.Data + " cp " + std::to_string(T.CodePoint));
    else if (T.Kind == tkEndTag)
      Seen.push_back("end " + T.Name);
  } while (T.Kind != tkEndOfFile);
  EXPECT_EQ(Seen, (std::vector<std::string>{"char a cp 97", "char </b cp 60", "char > cp 62",
                                            "end title"}));
}

TEST(HtmlTokenizer, EndTagsInTextStatesNeedTheLastStartTag) {
  struct StateCase {
    const char* Open;
    uint8_t State;
    const char* Rest;
    const char* Expected;
  };
  const StateCase Cases[] = {
      {"<textarea>", tsRcdata, "x</textarea >y", "\"x\" </textarea> \"y\""},
      {"<textarea>", tsRcdata, "&lt;</TEXTAREA/>", "\"<\" </textarea>"},
      {"<textarea>", tsRcdata, "</textareax>", "\"</textareax>\""},
      {"<style>", tsRawtext, "a&lt;</style>", "\"a&lt;\" </style>"},
      {"<xmp>", tsRawtext, "</style></xmp>", "\"</style>\" </xmp>"},
      {"<script>", tsScriptData, "<!--<script></script>--></script>",
       "\"<!--<script></script>-->\" </script>"},
      {"<script>", tsScriptData, "<!--</script>", "\"<!--\" </script>"},
      {"<script>", tsScriptData, "<!-- <SCRIPT>x</script>y</script>",
       "\"<!-- <SCRIPT>x</script>y\" </script>"},
      {"<plaintext>", tsPlaintext, "</plaintext><b>&amp;", "\"</plaintext><b>&amp;\""},
  };
  for (const StateCase& C : Cases) {
    TMarroTokenizer Tokenizer(std::string(C.Open) + C.Rest);
    TMarroToken First;
    Tokenizer.NextToken(First);
    ASSERT_EQ(First.Kind, tkStartTag) << C.Open;
    Tokenizer.SetState(C.State);
    std::vector<TMarroToken> Rest;
    do {
      Rest.emplace_back();
      Tokenizer.NextToken(Rest.back());
    } while (Rest.back().Kind != tkEndOfFile);
    EXPECT_EQ(Summary(Rest), C.Expected) << C.Open << C.Rest;
  }
  // With no start tag emitted, no end tag is appropriate.
  CheckCases({{"</title>", "\"</title>\""}}, tsRcdata);
}

TEST(HtmlTokenizer, Tags) {
  CheckCases({
      {"<a HREF=1 href=2 Href=3>", "<a href=1>"},
      {"<DIV Class='x' id=\"y\" hidden>", "<div class=x id=y hidden=>"},
      {"<br/>", "<br/>"},
      {"<br / >", "<br>"},
      {"<a b='1'c>", "<a b=1 c=>"},
      {"<a\0b c\0=\0>"s,
       "<a\xEF\xBF\xBD"
       "b c\xEF\xBF\xBD=\xEF\xBF\xBD>"},
      {"<a b=\"c", ""},  // unterminated tags are dropped
      {"<a b", ""},
      {"x<a", "\"x\""},
      {"</a b=c>", "</a>"},
      {"</>", ""},
      {"</ x>", "<!-- x-->"},
      {"< a>", "\"< a>\""},
      {"<1>", "\"<1>\""},
      {"<a =b>", "<a =b=>"},
      {"<a b=c=d>", "<a b=c=d>"},
      {"<a b = 'c' >", "<a b=c>"},
      {"<a b=>", "<a b=>"},
  });
}

TEST(HtmlTokenizer, ManyAttributesKeepFirstOccurrencesInOrder) {
  std::string Input = "<p";
  std::vector<std::string> Expected;
  for (int I = 0; I < 40; ++I) {
    Input += " a" + std::to_string(I) + "=" + std::to_string(I);
    Expected.push_back("a" + std::to_string(I) + "=" + std::to_string(I));
    // Ten names come again, some before and some after the 16th attribute.
    if (I % 4 == 3) Input += " A" + std::to_string(I - 2) + "=dup";
  }
  Input += " a39=dup>";
  std::vector<TMarroToken> T = Tokenize(Input);
  ASSERT_EQ(T.size(), 2u);
  std::vector<std::string> Names;
  for (const TMarroHtmlAttribute& A : T[0].Attributes) Names.push_back(A.Name + "=" + A.Value);
  EXPECT_EQ(Names, Expected);

  // The set of names is per tag: the next tag starts afresh.
  std::vector<TMarroToken> Two = Tokenize(Input + "<q a0=x a0=y>");
  ASSERT_EQ(Two.size(), 3u);
  ASSERT_EQ(Two[1].Attributes.size(), 1u);
  EXPECT_EQ(Two[1].Attributes[0].Value, "x");
}

TEST(HtmlTokenizer, CommentsAndBogusComments) {
  CheckCases({
      {"<!--x-->", "<!--x-->"},
      {"<!---->", "<!---->"},
      {"<!-->", "<!---->"},
      {"<!--->", "<!---->"},
      {"<!--a--b-->", "<!--a--b-->"},
      {"<!--a---->", "<!--a---->"},
      {"<!--a--!>", "<!--a-->"},
      {"<!--a--!-->", "<!--a--!-->"},
      {"<!--a", "<!--a-->"},
      {"<!--a-", "<!--a-->"},
      {"<!--a--", "<!--a-->"},
      {"<!--a-\0-->"s, "<!--a-\xEF\xBF\xBD-->"},
      {"<!--\0-->"s, "<!--\xEF\xBF\xBD-->"},
      {"<!--a-\0"s, "<!--a-\xEF\xBF\xBD-->"},
      {"<!--a--\0-->"s, "<!--a--\xEF\xBF\xBD-->"},
      {"<!--a--!\0-->"s, "<!--a--!\xEF\xBF\xBD-->"},
      {"<!-\0>"s, "<!---\xEF\xBF\xBD-->"},
      {"<?xml version?>", "<!--?xml version?-->"},
      {"<!x>", "<!--x-->"},
      {"<!>", "<!---->"},
      {"<!-x", "<!---x-->"},
      {"<![CDATA[x]]>", "<!--[CDATA[x]]-->"},
  });
}

TEST(HtmlTokenizer, CdataSectionsOnlyInForeignContent) {
  EXPECT_EQ(Summary(Tokenize("<![CDATA[x]]>", tsData, true)), "\"x\"");
  EXPECT_EQ(Summary(Tokenize("<![CDATA[a]]]>b", tsData, true)), "\"a]b\"");
  EXPECT_EQ(Summary(Tokenize("<![CDATA[a<b>&amp;", tsData, true)), "\"a<b>&amp;\"");
  EXPECT_EQ(Summary(Tokenize("<![CDATA[\0]]>"s, tsData, true)), "\"\\0\"");
  EXPECT_EQ(Summary(Tokenize("<![cdata[x]]>", tsData, true)), "<!--[cdata[x]]-->");
}

TEST(HtmlTokenizer, Doctypes) {
  CheckCases({
      {"<!doctype html>", "<!DOCTYPE html [] []>"},
      {"<!DOCTYPE HTML>", "<!DOCTYPE html [] []>"},
      {"<!DOCTYPE>", "<!DOCTYPE  [] [] quirks>"},
      {"<!DOCTYPE", "<!DOCTYPE  [] [] quirks>"},
      {"<!DOCTYPEhtml>", "<!DOCTYPE html [] []>"},
      {"<!DOCTYPE html", "<!DOCTYPE html [] [] quirks>"},
      {"<!DOCTYPE html PUBLIC \"-//W3C//DTD HTML 4.01//EN\" 'http://x/y'>",
       "<!DOCTYPE html [-//W3C//DTD HTML 4.01//EN] [http://x/y]>"},
      {"<!DOCTYPE html public'a'\"b\">", "<!DOCTYPE html [a] [b]>"},
      {"<!DOCTYPE html SYSTEM \"s\">", "<!DOCTYPE html [] [s]>"},
      {"<!DOCTYPE html PUBLIC>", "<!DOCTYPE html [] [] quirks>"},
      {"<!DOCTYPE html PUBLIC \"a>", "<!DOCTYPE html [a] [] quirks>"},
      {"<!DOCTYPE html PUBLIC \"a\" x>", "<!DOCTYPE html [a] [] quirks>"},
      {"<!DOCTYPE html SYSTEM \"s\" x>", "<!DOCTYPE html [] [s]>"},  // junk after: no quirks
      {"<!DOCTYPE html bogus>", "<!DOCTYPE html [] [] quirks>"},
      {"<!DOCTYPE html PUBLI>", "<!DOCTYPE html [] [] quirks>"},
      {"<!DOCTYPE html PUBLIC \"a\"", "<!DOCTYPE html [a] [] quirks>"},
      {"<!DOCTYPE a\0b>"s,
       "<!DOCTYPE a\xEF\xBF\xBD"
       "b [] []>"},
      {"<!DOCTYPE a PUBLIC '\0'>"s, "<!DOCTYPE a [\xEF\xBF\xBD] []>"},
  });
}

// Character references as the tokenizer consumes them, in text and in
// attribute values.
TEST(HtmlTokenizer, CharacterReferences) {
  const std::string Amp40 = "ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";  // 40 letters
  ASSERT_EQ(Amp40.size(), 40u);
  const std::string Amp40Text = "\"&" + Amp40.substr(3) + "\"";
  CheckCases({
      {"&amp;", "\"&\""},
      {"&AMP;", "\"&\""},
      {"&Amp;", "\"&Amp;\""},
      {"&amp", "\"&\""},
      {"&ampx", "\"&x\""},
      {"&notin;", "\"\xE2\x88\x89\""},
      {"&notit;", "\"\xC2\xACit;\""},
      {"&not=", "\"\xC2\xAC=\""},
      {"&fjlig;", "\"fj\""},
      {"&NotEqualTilde;", "\"\xE2\x89\x82\xCC\xB8\""},
      {"&#x80;", "\"\xE2\x82\xAC\""},
      {"&#128;", "\"\xE2\x82\xAC\""},
      {"&#x81;", "\"\xC2\x81\""},
      {"&#0;", "\"\xEF\xBF\xBD\""},
      {"&#xD800;", "\"\xEF\xBF\xBD\""},
      {"&#x110000;", "\"\xEF\xBF\xBD\""},
      {"&#99999999999;", "\"\xEF\xBF\xBD\""},
      {"&#xFFFFFFFFFFFFFFFFFFFF", "\"\xEF\xBF\xBD\""},
      {"&#x;", "\"&#x;\""},
      {"&#;", "\"&#;\""},
      {"&#65", "\"A\""},
      {"&#X41;", "\"A\""},
      {"&#x41g", "\"Ag\""},
      {"&#13;", "\"\r\""},  // a CR through a reference stays a CR
      {"& x", "\"& x\""},
      {"&", "\"&\""},
      {"&&amp;", "\"&&\""},
      {"&;", "\"&;\""},
      {"&CounterClockwiseContourIntegral;", "\"\xE2\x88\xB3\""},
      {"&CounterClockwiseContourIntegralx;", "\"&CounterClockwiseContourIntegralx;\""},
  });
  EXPECT_EQ(Summary(Tokenize("&" + Amp40)), Amp40Text);
  EXPECT_EQ(Summary(Tokenize("&amp;", tsRcdata)), "\"&\"");
  EXPECT_EQ(Summary(Tokenize("&amp;", tsRawtext)), "\"&amp;\"");

  CheckCases({
      {"<a b='&notit;'>", "<a b=&notit;>"},
      {"<a b='&not=x'>", "<a b=&not=x>"},
      {"<a b='&not;x'>", "<a b=\xC2\xACx>"},
      {"<a b='&not x'>", "<a b=\xC2\xAC x>"},
      {"<a b=\"&amp\">", "<a b=&>"},
      {"<a b=&amp>", "<a b=&>"},
      {"<a b=&>", "<a b=&>"},
      {"<a b='&'>", "<a b=&>"},
      {"<a b=\"&#x26;&lt;&fjlig;\">", "<a b=&<fj>"},
      {"<a href=?x=1&copy=2>", "<a href=?x=1&copy=2>"},
      {"<a b=&notin;>", "<a b=\xE2\x88\x89>"},
  });
}

TEST(HtmlTokenizer, EndOfFileRepeatsAndSetStateChecksItsArgument) {
  TMarroTokenizer Tokenizer("<!--c");
  TMarroToken T;
  Tokenizer.NextToken(T);
  EXPECT_EQ(T.Kind, tkComment);
  for (int I = 0; I < 3; ++I) {
    Tokenizer.NextToken(T);
    EXPECT_EQ(T.Kind, tkEndOfFile);
  }
  // Unknown state numbers are ignored; the text stays in the data state.
  TMarroTokenizer Other("<b>");
  Other.SetState(200);
  Other.NextToken(T);
  EXPECT_EQ(T.Kind, tkStartTag);
  // The token is cleared before it is filled again.
  TMarroTokenizer Third("<a x=1>y");
  Third.NextToken(T);
  ASSERT_EQ(T.Attributes.size(), 1u);
  Third.NextToken(T);
  EXPECT_EQ(T.Kind, tkCharacter);
  EXPECT_TRUE(T.Attributes.empty());
  EXPECT_TRUE(T.Name.empty());
  EXPECT_EQ(T.Data, "y");
}

}  // namespace
}  // namespace marro
