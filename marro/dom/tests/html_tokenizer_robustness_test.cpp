// Random and truncated input: the tokenizer must always reach the end of the
// input with well-formed tokens (meant to run under the sanitizers).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/ascii.h"
#include "base/utf.h"
#include "marro/dom/html_parser.h"

namespace marro {
namespace {

bool IsUtf8(const std::string& text) {
  return base::Utf8ToUtf16(text).has_value();
}

bool HasAsciiUpper(const std::string& text) {
  for (char c : text)
    if (base::IsAsciiUpper(c)) return true;
  return false;
}

// Tokenizes Input from State to the end and checks what every token promises.
// Started in a state inside a tag, a tag may come out without a name; the
// tree builder only ever starts the text states, and there a tag always has
// one.
void CheckTokenStream(const std::string& input, uint8_t state, bool cdataAllowed) {
  // Relies on the numbering of the states: those up to tsPlaintext read text, those after it are
  // inside markup, and tsCdataSection is the one later state that reads text again.
  const bool insideMarkup = state > tsPlaintext && state != tsCdataSection;
  TMarroTokenizer tokenizer(input);
  tokenizer.SetState(state);
  tokenizer.SetCdataAllowed(cdataAllowed);
  TMarroToken token;
  // Each token consumes at least one character, except "<" or "</" handed
  // back for another look, which is always followed by one that does.
  const size_t limit = 2 * input.size() + 4;
  // Declared outside the loop because the check after it needs the value: a break at the end of
  // file leaves count below limit, and running out leaves it equal.
  size_t count = 0;
  for (; count < limit; ++count) {
    tokenizer.NextToken(token);
    if (token.Kind == tkEndOfFile) break;
    switch (token.Kind) {
      case tkCharacter:
        // A NUL handed on as such has code point 0 and no text. Other character tokens must carry
        // text, and malformed input bytes must have been replaced by then.
        if (token.CodePoint == 0) {
          ASSERT_TRUE(token.Data.empty());
        } else {
          ASSERT_FALSE(token.Data.empty());
          ASSERT_TRUE(IsUtf8(token.Data));
        }
        break;
      case tkStartTag:
      case tkEndTag:
        if (!insideMarkup) {
          ASSERT_FALSE(token.Name.empty());
        }
        ASSERT_FALSE(HasAsciiUpper(token.Name));
        ASSERT_TRUE(IsUtf8(token.Name));
        for (size_t i = 0; i < token.Attributes.size(); ++i) {
          const TMarroHtmlAttribute& a = token.Attributes[i];
          ASSERT_FALSE(a.Name.empty());
          ASSERT_FALSE(HasAsciiUpper(a.Name));
          ASSERT_TRUE(IsUtf8(a.Name) && IsUtf8(a.Value));
          // Names are compared with those before them, which proves that repeated attributes were
          // dropped after lower-casing.
          for (size_t j = 0; j < i; ++j) ASSERT_NE(token.Attributes[j].Name, a.Name);
        }
        break;
      case tkComment:
        ASSERT_TRUE(IsUtf8(token.Data));
        break;
      case tkDoctype:
        ASSERT_FALSE(HasAsciiUpper(token.Name));
        ASSERT_TRUE(IsUtf8(token.Name) && IsUtf8(token.PublicId) && IsUtf8(token.SystemId));
        break;
      default:
        FAIL() << "unknown token kind " << int(token.Kind);
    }
  }
  ASSERT_LT(count, limit) << "no end of file";
  // Asking again after the end must give the end-of-file token once more.
  tokenizer.NextToken(token);
  ASSERT_EQ(token.Kind, tkEndOfFile);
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

// Joins the given number of randomly picked pieces. The distribution includes its upper bound,
// hence the size less one. The NUL piece needs its own branch, because appending it as a C string
// would add nothing.
std::string RandomInput(std::mt19937& random, size_t pieces) {
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  std::string text;
  for (size_t i = 0; i < pieces; ++i) {
    const size_t p = pick(random);
    // The NUL piece is a one-byte string.
    if (kPieces[p][0] == '\0')
      text.push_back('\0');
    else
      text += kPieces[p];
  }
  return text;
}

TEST(HtmlTokenizerRobustness, RandomInputInEveryState) {
  // The fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    // Inputs have 1 to 60 pieces, each length five times in the 300 rounds.
    const std::string input = RandomInput(random, 1 + round % 60);
    // Goes through the states by number, with tsCdataSection as the last one. Starting inside
    // markup reaches paths with no tag opened before them.
    for (uint8_t state = 0; state <= tsCdataSection; ++state) {
      CheckTokenStream(input, state, round % 2 == 0);
      // A failed ASSERT only leaves CheckTokenStream, so the caller has to look for it. Stopping
      // at the first failure keeps one broken state from flooding the output.
      if (HasFatalFailure()) {
        ADD_FAILURE() << "state " << int(state) << ", input of " << input.size() << " bytes";
        return;
      }
    }
  }
}

TEST(HtmlTokenizerRobustness, RandomBytes) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 597 bytes in steps of 3, so round 0 tests empty input.
    std::string input(static_cast<size_t>(round * 3), '\0');
    for (char& c : input) c = static_cast<char>(byte(random));
    CheckTokenStream(input, tsData, false);
    ASSERT_FALSE(HasFatalFailure());
  }
}

// The token stream with adjacent character tokens joined, in a form that
// compares whole streams.
std::string JoinedTokens(const std::string& input, uint8_t state, bool textRuns) {
  // Text is gathered until another kind of token arrives and is then written in brackets. Where
  // the text was split therefore leaves no trace, while a lost or moved character does: "ab<b>"
  // gives "[ab]" ahead of the tag in both modes.
  TMarroTokenizer tokenizer(input);
  tokenizer.SetState(state);
  tokenizer.SetTextRuns(textRuns);
  TMarroToken token;
  std::string out, text;
  for (size_t count = 0; count < 2 * input.size() + 4; ++count) {
    tokenizer.NextToken(token);
    if (token.Kind == tkCharacter) {
      // A bare NUL has no text, so it is spelled out as a backslash and a zero; otherwise losing
      // one would go unnoticed.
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
    // Every third round overwrites about one byte in 16 (values below 16 out of 256) with a random
    // one. That breaks UTF-8 sequences and tags in the middle, where text runs must split or
    // replace just as single characters do.
    if (round % 3 == 0)
      for (char& c : input)
        if (byte(random) < 16) c = static_cast<char>(byte(random));
    // These are the states that read plain text, each with its own set of characters that end a
    // run.
    for (uint8_t state : {tsData, tsRcdata, tsRawtext, tsScriptData, tsPlaintext}) {
      ASSERT_EQ(JoinedTokens(input, state, true), JoinedTokens(input, state, false))
          << "state " << int(state) << ", round " << round;
    }
  }
}

TEST(HtmlTokenizerRobustness, EveryPrefixOfADocument) {
  const std::string document =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0//EN\" 'about:legacy-compat'>\r\n"
      "<html lang=en><head><title>A &amp; B</title><style>p{}</style>"
      "<script>if (a<b) { x = \"<!--<script>\" } </script></head>"
      "<body class='x' data-q=\"&quot;&#x22;\" hidden><!-- note -- ! -->"
      "<p>Caf\xC3\xA9 &notin; &#128; &fjlig; &ampx &#xD800; <br/><svg><![CDATA[a]]></svg>"
      "<textarea>a</b>&lt;</textarea><?pi x?><!bogus></p></body></html>";
  // The bound is inclusive: length 0 is empty input and the last round is the whole document. Cuts
  // fall inside tags, quoted values, comments, references and the two-byte character, and the
  // sections after them must still end properly.
  for (size_t length = 0; length <= document.size(); ++length) {
    CheckTokenStream(document.substr(0, length), tsData, length % 2 == 0);
    ASSERT_FALSE(HasFatalFailure()) << "prefix of " << length << " bytes";
  }
}

}  // namespace
}  // namespace marro
