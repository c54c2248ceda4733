// Runs the html5lib tokenizer suite (TESTDATA_DIR/html5lib/tokenizer/*.test)
// through TMarroTokenizer: every case in every initial state it names, with
// its last start tag and its double-escaped input, comparing the token
// streams (parse errors are not compared: the tokenizer reports none).
//
// Cases where our tokenizer deliberately differs from the suite sit in
// kExpectedDifferences below, each with the rule that causes the difference;
// such a case must still differ, so that the list cannot go stale.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "marro/dom/html_parser.h"
#include "tests/support/json_reader.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

struct ExpectedDifference {
  const char* File;
  const char* Description;
  const char* Reason;
};

// The input of our tokenizer is UTF-8, which cannot hold a surrogate code
// point: the three bytes that would encode one are ill-formed and read as
// three U+FFFD, where the suite expects the surrogate itself.
constexpr const char* kLoneSurrogate =
    "input is UTF-8: a lone surrogate cannot be encoded and its bytes read as U+FFFD";

const ExpectedDifference kExpectedDifferences[] = {
    {"unicodeCharsProblematic.test", "Invalid Unicode character U+DFFF", kLoneSurrogate},
    {"unicodeCharsProblematic.test", "Invalid Unicode character U+D800", kLoneSurrogate},
    {"unicodeCharsProblematic.test",
     "Invalid Unicode character U+DFFF with valid preceding character", kLoneSurrogate},
    {"unicodeCharsProblematic.test",
     "Invalid Unicode character U+D800 with valid following character", kLoneSurrogate},
};

// Files the suite keeps for other purposes.
const std::map<std::string, const char*> kNotApplicable = {
    {"xmlViolation.test",
     "expects the coercion of an HTML DOM into an XML infoset, which the parser does not do"},
};

const ExpectedDifference* FindExpectedDifference(const std::string& File,
                                                 const std::string& Description) {
  for (const ExpectedDifference& D : kExpectedDifferences)
    if (File == D.File && Description == D.Description) return &D;
  return nullptr;
}

bool StateNumber(const std::string& Name, uint8_t& Number) {
  static const std::map<std::string, uint8_t> kStates = {
      {"Data state", tsData},
      {"PLAINTEXT state", tsPlaintext},
      {"RCDATA state", tsRcdata},
      {"RAWTEXT state", tsRawtext},
      {"Script data state", tsScriptData},
      {"CDATA section state", tsCdataSection},
  };
  auto It = kStates.find(Name);
  if (It == kStates.end()) return false;
  Number = It->second;
  return true;
}

// Readable form of a string: printable ASCII and other UTF-8 as is, the rest
// (controls, and bytes of ill-formed sequences) as \xNN.
std::string Show(const std::string& Text) {
  std::string Out = "\"";
  for (unsigned char C : Text) {
    if (C == '"' || C == '\\') {
      Out.push_back('\\');
      Out.push_back(static_cast<char>(C));
    } else if (C < 0x20 || C == 0x7F) {
      char Buffer[8];
      std::snprintf(Buffer, sizeof Buffer, "\\x%02X", C);
      Out += Buffer;
    } else {
      Out.push_back(static_cast<char>(C));
    }
  }
  return Out + "\"";
}

// One token in a form both sides are brought to. Adjacent character tokens
// are joined; attributes sorted by name (names are unique within a tag).
// A DOCTYPE token does not tell a missing identifier from an empty one, so
// the suite's null identifiers compare as empty strings.
std::string TagText(const std::string& Kind, const std::string& Name,
                    std::vector<std::pair<std::string, std::string>> Attributes, bool SelfClosing) {
  std::sort(Attributes.begin(), Attributes.end());
  std::string Out = Kind + " " + Show(Name);
  for (const auto& [N, V] : Attributes) Out += " " + Show(N) + "=" + Show(V);
  if (SelfClosing) Out += " /";
  return Out;
}

void AddCharacters(std::vector<std::string>& Tokens, std::string& PendingText) {
  if (PendingText.empty()) return;
  Tokens.push_back("Character " + Show(PendingText));
  PendingText.clear();
}

bool ExpectedTokens(const testsupport::JsonValue& Output, bool DoubleEscaped,
                    std::vector<std::string>& Tokens) {
  auto Str = [DoubleEscaped](const testsupport::JsonValue& V) {
    if (V.type != testsupport::JsonValue::String) return std::string();
    return DoubleEscaped ? testsupport::UnescapeUnicode(V.text) : V.text;
  };
  std::string Text;
  for (const testsupport::JsonValue& T : Output.items) {
    if (T.type != testsupport::JsonValue::Array || T.items.empty()) return false;
    const std::string Kind = T.items[0].text;
    if (Kind == "Character") {
      Text += Str(T.items.at(1));
      continue;
    }
    AddCharacters(Tokens, Text);
    if (Kind == "StartTag" || Kind == "EndTag") {
      std::vector<std::pair<std::string, std::string>> Attributes;
      if (Kind == "StartTag" && T.items.size() > 2)
        for (const auto& [N, V] : T.items[2].members)
          Attributes.emplace_back(DoubleEscaped ? testsupport::UnescapeUnicode(N) : N, Str(V));
      const bool SelfClosing = Kind == "StartTag" && T.items.size() > 3 && T.items[3].boolean;
      Tokens.push_back(TagText(Kind, Str(T.items.at(1)), Attributes, SelfClosing));
    } else if (Kind == "Comment") {
      Tokens.push_back("Comment " + Show(Str(T.items.at(1))));
    } else if (Kind == "DOCTYPE") {
      if (T.items.size() < 5) return false;
      Tokens.push_back("DOCTYPE " + Show(Str(T.items[1])) + " " + Show(Str(T.items[2])) + " " +
                       Show(Str(T.items[3])) + (T.items[4].boolean ? "" : " force-quirks"));
    } else {
      return false;
    }
  }
  AddCharacters(Tokens, Text);
  return true;
}

std::vector<std::string> ActualTokens(const std::string& Input, uint8_t InitialState,
                                      const std::string& LastStartTag) {
  std::vector<std::string> Tokens;
  // A last start tag is given the way the tree builder gives it: the tag is
  // tokenized first, then the state is switched.
  const std::string Prefix = LastStartTag.empty() ? "" : "<" + LastStartTag + ">";
  TMarroTokenizer Tokenizer(Prefix + Input);
  TMarroToken Token;
  if (!Prefix.empty()) {
    Tokenizer.NextToken(Token);
    if (Token.Kind != tkStartTag || Token.Name != LastStartTag) return {"bad last start tag"};
  }
  Tokenizer.SetState(InitialState);
  std::string Text;
  // Enough for any case of the suite; a tokenizer that never reaches the end
  // of the input shows up as a failure instead of a hang.
  for (size_t Count = 0; Count < 4 * Input.size() + 16; ++Count) {
    Tokenizer.NextToken(Token);
    if (Token.Kind == tkCharacter) {
      if (Token.CodePoint == 0 && Token.Data.empty())
        Text.push_back('\0');
      else
        Text += Token.Data;
      continue;
    }
    AddCharacters(Tokens, Text);
    switch (Token.Kind) {
      case tkEndOfFile:
        return Tokens;
      case tkStartTag:
      case tkEndTag: {
        std::vector<std::pair<std::string, std::string>> Attributes;
        if (Token.Kind == tkStartTag)
          for (const TMarroHtmlAttribute& A : Token.Attributes)
            Attributes.emplace_back(A.Name, A.Value);
        Tokens.push_back(TagText(Token.Kind == tkStartTag ? "StartTag" : "EndTag", Token.Name,
                                 Attributes, Token.Kind == tkStartTag && Token.SelfClosing));
        break;
      }
      case tkComment:
        Tokens.push_back("Comment " + Show(Token.Data));
        break;
      case tkDoctype:
        Tokens.push_back("DOCTYPE " + Show(Token.Name) + " " + Show(Token.PublicId) + " " +
                         Show(Token.SystemId) + (Token.ForceQuirks ? " force-quirks" : ""));
        break;
      default:
        break;
    }
  }
  Tokens.push_back("no end of file");
  return Tokens;
}

std::string Joined(const std::vector<std::string>& Tokens) {
  std::string Out;
  for (const std::string& T : Tokens) Out += "    " + T + "\n";
  return Out;
}

TEST(Html5libTokenizer, SuitePasses) {
  REQUIRE_TESTDATA("html5lib/tokenizer");
  const std::filesystem::path Folder = testsupport::TestDataPath("html5lib/tokenizer");
  std::vector<std::filesystem::path> Files;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder))
    if (Entry.path().extension() == ".test") Files.push_back(Entry.path());
  std::sort(Files.begin(), Files.end());
  ASSERT_FALSE(Files.empty());

  int Passed = 0, Failed = 0, Differences = 0;
  for (const auto& Path : Files) {
    const std::string FileName = Path.filename().string();
    if (auto It = kNotApplicable.find(FileName); It != kNotApplicable.end()) {
      std::printf("html5lib tokenizer: %s not run: %s\n", FileName.c_str(), It->second);
      continue;
    }
    testsupport::JsonValue Root;
    std::string Error;
    const std::string Json = testsupport::ReadFileText(Path);
    ASSERT_TRUE(
        testsupport::JsonReader::TryParse(Json, Root, Error, testsupport::LoneSurrogates::Keep))
        << FileName << ": " << Error;
    const testsupport::JsonValue* Tests = Root.Member("tests");
    ASSERT_NE(Tests, nullptr) << FileName;

    for (const testsupport::JsonValue& Case : Tests->items) {
      const std::string Description = Case.Member("description")->text;
      const testsupport::JsonValue* DoubleEscapedValue = Case.Member("doubleEscaped");
      const bool DoubleEscaped = DoubleEscapedValue && DoubleEscapedValue->boolean;
      const std::string Input = DoubleEscaped
                                    ? testsupport::UnescapeUnicode(Case.Member("input")->text)
                                    : Case.Member("input")->text;
      const testsupport::JsonValue* LastStartTagValue = Case.Member("lastStartTag");
      const std::string LastStartTag = LastStartTagValue ? LastStartTagValue->text : "";
      std::vector<std::string> States = {"Data state"};
      if (const testsupport::JsonValue* S = Case.Member("initialStates")) {
        States.clear();
        for (const testsupport::JsonValue& Name : S->items) States.push_back(Name.text);
      }
      std::vector<std::string> Expected;
      ASSERT_TRUE(ExpectedTokens(*Case.Member("output"), DoubleEscaped, Expected))
          << FileName << ": " << Description;
      const ExpectedDifference* Difference = FindExpectedDifference(FileName, Description);

      for (const std::string& StateName : States) {
        uint8_t State;
        ASSERT_TRUE(StateNumber(StateName, State)) << FileName << ": unknown state " << StateName;
        const std::vector<std::string> Actual = ActualTokens(Input, State, LastStartTag);
        const bool Same = Actual == Expected;
        if (Difference) {
          ++Differences;
          EXPECT_FALSE(Same) << FileName << ": \"" << Description
                             << "\" now passes; take it off the list of expected differences";
          continue;
        }
        if (Same) {
          ++Passed;
        } else {
          ++Failed;
          ADD_FAILURE() << FileName << ": \"" << Description << "\" in " << StateName
                        << "\n  input: " << Show(Input) << "\n  expected:\n"
                        << Joined(Expected) << "  actual:\n"
                        << Joined(Actual);
        }
      }
    }
  }
  std::printf("html5lib tokenizer: %d passed, %d failed, %d expected differences\n", Passed, Failed,
              Differences);
  for (const ExpectedDifference& D : kExpectedDifferences)
    std::printf("  expected difference: %s \"%s\": %s\n", D.File, D.Description, D.Reason);
  EXPECT_EQ(Failed, 0);
  EXPECT_GT(Passed, 6000);
}

}  // namespace
}  // namespace marro
