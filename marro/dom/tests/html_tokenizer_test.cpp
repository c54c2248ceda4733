/*
 * Compares the exact tokens of hand-written inputs. Tokenize runs the tokenizer from a given state
 * to the end of file, Summary folds the tokens into one string, and CheckCases compares that
 * string for a table of inputs. Folding hides how text was split into tokens, so tests that care
 * about it read the fields directly. Tests of end tags in text states read the start tag first and
 * only then set the state, because the tokenizer compares the end tag with the last start tag it
 * gave out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/base/utf8.h"
#include "marro/dom/html_parser.h"

namespace marro {
namespace {

using namespace std::string_literals;

// The returned list includes the end-of-file token, so its size is one more than the tokens a
// reader would count. The number of calls is bounded so that a tokenizer that stops advancing
// fails the test instead of hanging it.
std::vector<TMarroToken> Tokenize(const std::string& input, uint8_t state = tsData,
                                  bool cdataAllowed = false) {
  TMarroTokenizer tokenizer(input);
  tokenizer.SetState(state);
  tokenizer.SetCdataAllowed(cdataAllowed);
  std::vector<TMarroToken> tokens;
  for (size_t count = 0; count < 2 * input.size() + 8; ++count) {
    TMarroToken token;
    tokenizer.NextToken(token);
    tokens.push_back(token);
    if (token.Kind == tkEndOfFile) return tokens;
  }
  ADD_FAILURE() << "no end of file for " << input;
  return tokens;
}

// Compact text of a token stream: characters joined in quotes, tags, comments
// and DOCTYPEs in a markup-like form, the end-of-file token left out.
std::string Summary(const std::vector<TMarroToken>& tokens) {
  std::string out, text;
  // Writes the text gathered so far as one quoted item and starts anew. With no text it does
  // nothing, so adjacent tags have no empty quotes between them.
  auto flush = [&] {
    if (text.empty()) return;
    out += (out.empty() ? "" : " ") + ("\"" + text + "\"");
    text.clear();
  };
  for (const TMarroToken& t : tokens) {
    if (t.Kind == tkCharacter) {
      // A bare NUL has no text of its own; showing it as a backslash and a zero keeps it apart
      // from a dropped character.
      text += t.CodePoint == 0 && t.Data.empty() ? std::string("\\0") : t.Data;
      continue;
    }
    flush();
    std::string item;
    switch (t.Kind) {
      case tkStartTag:
        item = "<" + t.Name;
        // Values are written without quotes, so an attribute with no value ends in "=", as
        // "hidden=" does.
        for (const TMarroHtmlAttribute& a : t.Attributes) item += " " + a.Name + "=" + a.Value;
        item += t.SelfClosing ? "/>" : ">";
        break;
      case tkEndTag:
        item = "</" + t.Name + ">";
        break;
      case tkComment:
        item = "<!--" + t.Data + "-->";
        break;
      case tkDoctype:
        item = "<!DOCTYPE " + t.Name + " [" + t.PublicId + "] [" + t.SystemId + "]" +
               (t.ForceQuirks ? " quirks" : "") + ">";
        break;
      default:
        continue;
    }
    out += (out.empty() ? "" : " ") + item;
  }
  // Text that runs to the end has no later token to push it out.
  flush();
  return out;
}

// The input is a std::string so that it can hold a NUL. Such inputs need the s suffix, since a
// plain literal would be cut at the first NUL.
struct Case {
  std::string Input;
  std::string Expected;
};

void CheckCases(const std::vector<Case>& cases, uint8_t state = tsData) {
  for (const Case& c : cases)
    EXPECT_EQ(Summary(Tokenize(c.Input, state)), c.Expected) << "input: " << c.Input;
}

TEST(HtmlTokenizer, ReadsLineBreaksAndMalformedUtf8) {
  // CR LF and a lone CR each become one LF. "a\r\r\nb\n\rc" therefore has two breaks before the b
  // (CR, then CR LF) and two after it (LF, then CR). A character cut short, like the two bytes E2
  // 82, gives one replacement character and not one per byte.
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
  std::vector<TMarroToken> t = Tokenize("a\xE2\x82\xAC\xF0\x9F\x98\x80");
  // Three characters of one, three and four bytes, then the end of file.
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].CodePoint, 'a');
  EXPECT_EQ(t[1].CodePoint, 0x20AC);
  EXPECT_EQ(t[1].Data, "\xE2\x82\xAC");
  EXPECT_EQ(t[2].CodePoint, 0x1F600);
  EXPECT_EQ(t[3].Kind, tkEndOfFile);

  // NUL in the data state: code point 0 and no text; in RCDATA: U+FFFD.
  t = Tokenize(std::string("\0", 1));
  // The explicit length of 1 in the input is needed: built from the literal alone, the string
  // would be empty.
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Kind, tkCharacter);
  EXPECT_EQ(t[0].CodePoint, 0);
  EXPECT_EQ(t[0].Data, "");
  t = Tokenize(std::string("\0", 1), tsRcdata);
  EXPECT_EQ(t[0].CodePoint, 0xFFFD);
  EXPECT_EQ(t[0].Data, "\xEF\xBF\xBD");

  // A reference to two code points is one token.
  t = Tokenize("&fjlig;x");
  ASSERT_EQ(t.size(), 3u);
  // CodePoint holds only the first of the two, so code that needs the whole text must read Data.
  EXPECT_EQ(t[0].CodePoint, 'f');
  EXPECT_EQ(t[0].Data, "fj");
  EXPECT_EQ(t[1].Data, "x");

  // "</" at the end of the input, and "<!" in script data, are one token each.
  t = Tokenize("</");
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].CodePoint, '<');
  EXPECT_EQ(t[0].Data, "</");
  t = Tokenize("<!x", tsScriptData);
  // The tokens are "<!", "x" and the end of file; CodePoint again stands for the first character
  // only.
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].Data, "<!");
  EXPECT_EQ(t[0].CodePoint, '<');
}

// In text runs a character token carries everything up to the next
// character its state treats specially, with CodePoint its first code point
// (a NUL of the data state stays a token of its own, code point 0 and no
// text).
TEST(HtmlTokenizer, TextRunsCarryTextUpToTheNextSpecialCharacter) {
  struct Case {
    std::string input;
    uint8_t state;
    std::vector<std::string> runs;  // the Data of the character tokens
  };
  // A reference ends a run and forms one of its own, while line breaks and malformed bytes are
  // replaced inside the run. In RAWTEXT "&" is ordinary text but "<" comes out alone. In PLAINTEXT
  // only the NUL splits: its replacement character opens the next run, giving "a<b&c" and then
  // U+FFFD with "d".
  const Case kCases[] = {
      {"ab c<b>d e", tsData, {"ab c", "d e"}},
      {"x&amp;y", tsData, {"x", "&", "y"}},
      {"a\r\nb\rc", tsData, {"a\nb\nc"}},
      {"caf\xC3\xA9 \xFF!", tsData, {"caf\xC3\xA9 \xEF\xBF\xBD!"}},
      {"a\0b"s, tsData, {"a", "", "b"}},
      {"x&lt;y", tsRcdata, {"x", "<", "y"}},
      {"a&b<c", tsRawtext, {"a&b", "<", "c"}},
      {"a<b&c\0d"s,
       tsPlaintext,
       {"a<b&c",
        "\xEF\xBF\xBD"
        "d"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    TMarroTokenizer tokenizer(c.input);
    tokenizer.SetState(c.state);
    tokenizer.SetTextRuns(true);
    std::vector<std::string> runs;
    TMarroToken token;
    // Tags are skipped, so the runs of "ab c<b>d e" are just the text on either side.
    for (tokenizer.NextToken(token); token.Kind != tkEndOfFile; tokenizer.NextToken(token)) {
      if (token.Kind != tkCharacter) continue;
      runs.push_back(token.Data);
      size_t next = 0;
      // The first code point is decoded again from the start of Data; an empty Data is the bare
      // NUL and must have code point 0.
      EXPECT_EQ(token.CodePoint,
                token.Data.empty() ? 0 : static_cast<int32_t>(DecodeUtf8Char(token.Data, next)));
    }
    EXPECT_EQ(runs, c.runs);
  }
}

TEST(HtmlTokenizer, RcdataEndTagThatIsNotOneIsOneToken) {
  TMarroTokenizer tokenizer("<title>a</b></title>");
  TMarroToken t;
  tokenizer.NextToken(t);
  ASSERT_EQ(t.Kind, tkStartTag);
  EXPECT_EQ(t.Name, "title");
  // Set only after the start tag was read, so that "title" is the name an end tag has to match.
  // "</b" does not match and comes out as one piece, with its ">" following as ordinary text.
  tokenizer.SetState(tsRcdata);
  std::vector<std::string> seen;
  do {
    tokenizer.NextToken(t);
    if (t.Kind == tkCharacter)
      seen.push_back("char " + t.Data + " cp " + std::to_string(t.CodePoint));
    else if (t.Kind == tkEndTag)
      seen.push_back("end " + t.Name);
  } while (t.Kind != tkEndOfFile);
  EXPECT_EQ(seen, (std::vector<std::string>{"char a cp 97", "char </b cp 60", "char > cp 62",
                                            "end title"}));
}

TEST(HtmlTokenizer, EndTagsInTextStatesNeedTheLastStartTag) {
  struct StateCase {
    const char* Open;
    uint8_t State;
    const char* Rest;
    const char* Expected;
  };
  // A matching name may be in capitals and be followed by a space or a slash, but "textareax" is
  // another name. In scripts, "<!--<script>" makes the next "</script>" mere text that only closes
  // the inner level, so the one after it ends the element. After "<!--" alone, the first
  // "</script>" already ends it. PLAINTEXT has no end tag.
  const StateCase cases[] = {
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
  for (const StateCase& c : cases) {
    TMarroTokenizer tokenizer(std::string(c.Open) + c.Rest);
    TMarroToken first;
    tokenizer.NextToken(first);
    ASSERT_EQ(first.Kind, tkStartTag) << c.Open;
    tokenizer.SetState(c.State);
    std::vector<TMarroToken> rest;
    do {
      rest.emplace_back();
      tokenizer.NextToken(rest.back());
    } while (rest.back().Kind != tkEndOfFile);
    EXPECT_EQ(Summary(rest), c.Expected) << c.Open << c.Rest;
  }
  // With no start tag emitted, no end tag is appropriate.
  CheckCases({{"</title>", "\"</title>\""}}, tsRcdata);
}

TEST(HtmlTokenizer, Tags) {
  // Names are lower-cased before duplicates are dropped, so href=1 wins over Href=3. A slash
  // closes a tag only directly before ">", which is why "<br / >" is an ordinary start tag. "</>"
  // yields nothing, "</ x>" a comment, and "<" before a space or digit stays text. A leading "="
  // belongs to the name, so "<a =b>" has an attribute "=b" with no value.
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
  std::string input = "<p";
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    input += " a" + std::to_string(i) + "=" + std::to_string(i);
    expected.push_back("a" + std::to_string(i) + "=" + std::to_string(i));
    // Ten names come again, some before and some after the 16th attribute.
    if (i % 4 == 3) input += " A" + std::to_string(i - 2) + "=dup";
  }
  input += " a39=dup>";
  std::vector<TMarroToken> t = Tokenize(input);
  ASSERT_EQ(t.size(), 2u);
  std::vector<std::string> names;
  for (const TMarroHtmlAttribute& a : t[0].Attributes) names.push_back(a.Name + "=" + a.Value);
  EXPECT_EQ(names, expected);

  // The set of names is per tag: the next tag starts afresh.
  std::vector<TMarroToken> two = Tokenize(input + "<q a0=x a0=y>");
  // The paragraph, the q tag and the end of file. The q keeps its a0 although the paragraph had
  // one, and only its own second a0 is lost.
  ASSERT_EQ(two.size(), 3u);
  ASSERT_EQ(two[1].Attributes.size(), 1u);
  EXPECT_EQ(two[1].Attributes[0].Value, "x");
}

TEST(HtmlTokenizer, CommentsAndBogusComments) {
  // "<!-->" and "<!--->" are complete empty comments. Dashes still pending at the end of input are
  // dropped, so "<!--a--" holds "a", but dashes followed by more text are kept. A markup
  // declaration that is neither a comment nor a DOCTYPE becomes a comment up to the next ">":
  // "<!-x" holds "-x", which Summary prints as "<!---x-->".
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
  // Only the last two brackets before ">" close the section; the first one is text and joins the b
  // that follows.
  EXPECT_EQ(Summary(Tokenize("<![CDATA[a]]]>b", tsData, true)), "\"a]b\"");
  // Without a closing "]]>" the section runs to the end of input, and tags and references in it
  // stay literal.
  EXPECT_EQ(Summary(Tokenize("<![CDATA[a<b>&amp;", tsData, true)), "\"a<b>&amp;\"");
  EXPECT_EQ(Summary(Tokenize("<![CDATA[\0]]>"s, tsData, true)), "\"\\0\"");
  // The keyword must be in capitals; otherwise the text becomes a comment even where sections are
  // allowed.
  EXPECT_EQ(Summary(Tokenize("<![cdata[x]]>", tsData, true)), "<!--[cdata[x]]-->");
}

TEST(HtmlTokenizer, Doctypes) {
  // Quirks are forced when the name or an announced identifier is missing, when a quote is left
  // open, or when input ends before ">". Keywords match in either case and need no space before
  // the quote, but "PUBLI" is not one. Junk after a system identifier is ignored, while junk after
  // a lone public identifier forces quirks.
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
  const std::string amp40 = "ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx";  // 40 letters
  ASSERT_EQ(amp40.size(), 40u);
  // "&amp" counts even without its semicolon, so the first three letters become "&" and the other
  // 37 stay as text.
  const std::string amp40Text = "\"&" + amp40.substr(3) + "\"";
  // Names without a semicolon match by their longest known beginning: "&notit;" gives the not sign
  // and "it;". Names that require the semicolon get no such match. Numbers for NUL, for surrogates
  // or beyond 10FFFF give U+FFFD, even when the digits would overflow an integer. 80 hex is mapped
  // to the euro sign, while 81 passes unchanged. Without digits the text stays as written.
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
  EXPECT_EQ(Summary(Tokenize("&" + amp40)), amp40Text);
  EXPECT_EQ(Summary(Tokenize("&amp;", tsRcdata)), "\"&\"");
  EXPECT_EQ(Summary(Tokenize("&amp;", tsRawtext)), "\"&amp;\"");

  // In attribute values a name without a semicolon stays literal when "=", a letter or a digit
  // follows. That keeps "?x=1&copy=2" intact as a query string, while "&not x" is still replaced.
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
  TMarroTokenizer tokenizer("<!--c");
  TMarroToken t;
  // The unfinished comment is given out first; only then does the end of file come, and it repeats
  // on each further call.
  tokenizer.NextToken(t);
  EXPECT_EQ(t.Kind, tkComment);
  for (int i = 0; i < 3; ++i) {
    tokenizer.NextToken(t);
    EXPECT_EQ(t.Kind, tkEndOfFile);
  }
  // Unknown state numbers are ignored; the text stays in the data state.
  TMarroTokenizer other("<b>");
  other.SetState(200);
  other.NextToken(t);
  EXPECT_EQ(t.Kind, tkStartTag);
  // The token is cleared before it is filled again.
  TMarroTokenizer third("<a x=1>y");
  // The same token object is filled twice, so an attribute or name left over from the tag would
  // show up in the character token.
  third.NextToken(t);
  ASSERT_EQ(t.Attributes.size(), 1u);
  third.NextToken(t);
  EXPECT_EQ(t.Kind, tkCharacter);
  EXPECT_TRUE(t.Attributes.empty());
  EXPECT_TRUE(t.Name.empty());
  EXPECT_EQ(t.Data, "y");
}

}  // namespace
}  // namespace marro
