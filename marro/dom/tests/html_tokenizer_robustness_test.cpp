// Random and truncated input: the tokenizer must always reach the end of the
// input with well-formed tokens (meant to run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/utf.h"
#include "marro/dom/html_parser.h"

namespace marro {
namespace {

bool IsUtf8(const std::string& Text) {
  return base::Utf8ToUtf16(Text).has_value();
}

bool HasAsciiUpper(const std::string& Text) {
  for (char C : Text)
    if (C >= 'A' && C <= 'Z') return true;
  return false;
}

// Tokenizes Input from State to the end and checks what every token promises.
// Started in a state inside a tag, a tag may come out without a name; the
// tree builder only ever starts the text states, and there a tag always has
// one.
void CheckTokenStream(const std::string& Input, uint8_t State, bool CdataAllowed) {
  const bool InsideMarkup = State > tsPlaintext && State != tsCdataSection;
  TMarroTokenizer Tokenizer(Input);
  Tokenizer.SetState(State);
  Tokenizer.SetCdataAllowed(CdataAllowed);
  TMarroToken Token;
  // Each token consumes at least one character, except "<" or "</" handed
  // back for another look, which is always followed by one that does.
  const size_t Limit = 2 * Input.size() + 4;
  size_t Count = 0;
  for (; Count < Limit; ++Count) {
    Tokenizer.NextToken(Token);
    if (Token.Kind == tkEndOfFile) break;
    switch (Token.Kind) {
      case tkCharacter:
        if (Token.CodePoint == 0) {
          ASSERT_TRUE(Token.Data.empty());
        } else {
          ASSERT_FALSE(Token.Data.empty());
          ASSERT_TRUE(IsUtf8(Token.Data));
        }
        break;
      case tkStartTag:
      case tkEndTag:
        if (!InsideMarkup) {
          ASSERT_FALSE(Token.Name.empty());
        }
        ASSERT_FALSE(HasAsciiUpper(Token.Name));
        ASSERT_TRUE(IsUtf8(Token.Name));
        for (size_t I = 0; I < Token.Attributes.size(); ++I) {
          const TMarroHtmlAttribute& A = Token.Attributes[I];
          ASSERT_FALSE(A.Name.empty());
          ASSERT_FALSE(HasAsciiUpper(A.Name));
          ASSERT_TRUE(IsUtf8(A.Name) && IsUtf8(A.Value));
          for (size_t J = 0; J < I; ++J) ASSERT_NE(Token.Attributes[J].Name, A.Name);
        }
        break;
      case tkComment:
        ASSERT_TRUE(IsUtf8(Token.Data));
        break;
      case tkDoctype:
        ASSERT_FALSE(HasAsciiUpper(Token.Name));
        ASSERT_TRUE(IsUtf8(Token.Name) && IsUtf8(Token.PublicId) && IsUtf8(Token.SystemId));
        break;
      default:
        FAIL() << "unknown token kind " << int(Token.Kind);
    }
  }
  ASSERT_LT(Count, Limit) << "no end of file";
  Tokenizer.NextToken(Token);
  ASSERT_EQ(Token.Kind, tkEndOfFile);
}

// Pieces that steer the tokenizer through its states, and bytes that break
// UTF-8.
const char* const kPieces[] = {"<",
                               ">",
                               "/",
                               "!",
                               "-",
                               "--",
                               "?",
                               "=",
                               "\"",
                               "'",
                               "`",
                               "&",
                               "#",
                               "x",
                               ";",
                               " ",
                               "\t",
                               "\n",
                               "\r",
                               "\f",
                               "\0",
                               "a",
                               "A",
                               "Z",
                               "1",
                               "]]>",
                               "<![CDATA[",
                               "<!--",
                               "-->",
                               "--!",
                               "<!DOCTYPE",
                               " PUBLIC ",
                               " SYSTEM ",
                               "<script>",
                               "</script>",
                               "<!--<script>",
                               "</",
                               "<a b=",
                               "&amp",
                               "&amp;",
                               "&#x",
                               "&#",
                               "&not",
                               "&notin;",
                               "&fjlig;",
                               "\xC3\xA9",
                               "\xE2\x82\xAC",
                               "\xF0\x9F\x98\x80",
                               "\xFF",
                               "\xC0",
                               "\xE2\x82",
                               "\xED\xA0\x80",
                               "\xF4\x90\x80\x80",
                               "\x80",
                               "textarea",
                               "title",
                               "script",
                               "style"};

std::string RandomInput(std::mt19937& Random, size_t Pieces) {
  std::uniform_int_distribution<size_t> Pick(0, std::size(kPieces) - 1);
  std::string Text;
  for (size_t I = 0; I < Pieces; ++I) {
    const size_t P = Pick(Random);
    // The NUL piece is a one-byte string.
    if (kPieces[P][0] == '\0')
      Text.push_back('\0');
    else
      Text += kPieces[P];
  }
  return Text;
}

TEST(HtmlTokenizerRobustness, RandomInputInEveryState) {
  std::mt19937 Random(20240611);
  for (int Round = 0; Round < 300; ++Round) {
    const std::string Input = RandomInput(Random, 1 + Round % 60);
    for (uint8_t State = 0; State <= tsCdataSection; ++State) {
      CheckTokenStream(Input, State, Round % 2 == 0);
      if (HasFatalFailure()) {
        ADD_FAILURE() << "state " << int(State) << ", input of " << Input.size() << " bytes";
        return;
      }
    }
  }
}

TEST(HtmlTokenizerRobustness, RandomBytes) {
  std::mt19937 Random(7);
  std::uniform_int_distribution<int> Byte(0, 255);
  for (int Round = 0; Round < 200; ++Round) {
    std::string Input(static_cast<size_t>(Round * 3), '\0');
    for (char& C : Input) C = static_cast<char>(Byte(Random));
    CheckTokenStream(Input, tsData, false);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// The token stream with adjacent character tokens joined, in a form that
// compares whole streams.
std::string JoinedTokens(const std::string& input, uint8_t state, bool textRuns) {
  TMarroTokenizer tokenizer(input);
  tokenizer.SetState(state);
  tokenizer.SetTextRuns(textRuns);
  TMarroToken token;
  std::string out, text;
  for (size_t count = 0; count < 2 * input.size() + 4; ++count) {
    tokenizer.NextToken(token);
    if (token.Kind == tkCharacter) {
      text += token.CodePoint == 0 && token.Data.empty() ? std::string("\\0") : token.Data;
      continue;
    }
    out += "[" + text + "]";
    text.clear();
    if (token.Kind == tkEndOfFile) return out;
    out += std::to_string(token.Kind) + token.Name + token.Data;
    for (const TMarroHtmlAttribute& a : token.Attributes) out += " " + a.Name + "=" + a.Value;
  }
  return out + "no end of file";
}

TEST(HtmlTokenizerRobustness, TextRunsGiveTheSameTokensAsSingleCharacters) {
  std::mt19937 random(99);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    std::string input = RandomInput(random, 1 + round % 80);
    if (round % 3 == 0)
      for (char& c : input)
        if (byte(random) < 16) c = static_cast<char>(byte(random));
    for (uint8_t state : {tsData, tsRcdata, tsRawtext, tsScriptData, tsPlaintext}) {
      ASSERT_EQ(JoinedTokens(input, state, true), JoinedTokens(input, state, false))
          << "state " << int(state) << ", round " << round;
    }
  }
}

TEST(HtmlTokenizerRobustness, EveryPrefixOfADocument) {
  const std::string Document =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" 'about:legacy-compat'>\r\n"
      "<html lang=en><head><title>A &amp; B</title><style>p{}</style>"
      "<script>if (a<b) { x = \"<!--<script>\" } </script></head>"
      "<body class='x' data-q=\"&quot;&#x22;\" hidden><!-- note -- ! -->"
      "<p>Caf\xC3\xA9 &notin; &#128; &fjlig; &ampx &#xD800; <br/><svg><![CDATA[a]]></svg>"
      "<textarea>a</b>&lt;</textarea><?pi x?><!bogus></p></body></html>";
  for (size_t Length = 0; Length <= Document.size(); ++Length) {
    CheckTokenStream(Document.substr(0, Length), tsData, Length % 2 == 0);
    ASSERT_FALSE(HasFatalFailure()) << "prefix of " << Length << " bytes";
  }
}

}  // namespace
}  // namespace marro
