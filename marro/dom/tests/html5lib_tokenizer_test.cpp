// Runs the html5lib tokenizer suite (TESTDATA_DIR/html5lib/tokenizer/*.test)
// through TMarroTokenizer: every case in every initial state it names, with
// its last start tag and its double-escaped input, comparing the token
// streams (parse errors are not compared: the tokenizer reports none).
//
// Cases where our tokenizer deliberately differs from the suite sit in
// kExpectedDifferences below, each with the rule that causes the difference
// and the exact tokens it gives: such a case must give those tokens (and
// still differ from the suite), so that the list cannot go stale or hide a
// new fault. Every case is also read in text runs, which must give the same
// tokens.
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
  // The tokens the rule gives, exactly, one per line as the runner writes
  // them (character tokens joined).
  const char* Output;
};

// The input of our tokenizer is UTF-8, which cannot hold a surrogate code
// point: the three bytes that would encode one are ill-formed and read as
// three U+FFFD, where the suite expects the surrogate itself.
constexpr const char* kLoneSurrogate =
    "input is UTF-8: a lone surrogate cannot be encoded and its bytes read as U+FFFD";

// U+FFFD three times over, as the runner shows character tokens.
#define MARRO_THREE_FFFD "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"

const ExpectedDifference kExpectedDifferences[] = {
    {"unicodeCharsProblematic.test", "Invalid Unicode character U+DFFF", kLoneSurrogate,
     "Character \"" MARRO_THREE_FFFD "\"\n"},
    {"unicodeCharsProblematic.test", "Invalid Unicode character U+D800", kLoneSurrogate,
     "Character \"" MARRO_THREE_FFFD "\"\n"},
    {"unicodeCharsProblematic.test",
     "Invalid Unicode character U+DFFF with valid preceding character", kLoneSurrogate,
     "Character \"a" MARRO_THREE_FFFD "\"\n"},
    {"unicodeCharsProblematic.test",
     "Invalid Unicode character U+D800 with valid following character", kLoneSurrogate,
     "Character \"" MARRO_THREE_FFFD "a\"\n"},
};

#undef MARRO_THREE_FFFD

// Files the suite keeps for other purposes.
const std::map<std::string, const char*> kNotApplicable = {
    {"xmlViolation.test",
     "expects the coercion of an HTML DOM into an XML infoset, which the parser does not do"},
};

const ExpectedDifference* FindExpectedDifference(const std::string& file,
                                                 const std::string& description) {
  for (const ExpectedDifference& d : kExpectedDifferences)
    if (file == d.File && description == d.Description) return &d;
  return nullptr;
}

bool StateNumber(const std::string& name, uint8_t& number) {
  static const std::map<std::string, uint8_t> kStates = {
      {"Data state", tsData},
      {"PLAINTEXT state", tsPlaintext},
      {"RCDATA state", tsRcdata},
      {"RAWTEXT state", tsRawtext},
      {"Script data state", tsScriptData},
      {"CDATA section state", tsCdataSection},
  };
  auto it = kStates.find(name);
  if (it == kStates.end()) return false;
  number = it->second;
  return true;
}

// Readable form of a string: printable ASCII and other UTF-8 as is, the rest
// (controls, and bytes of ill-formed sequences) as \xNN.
std::string Show(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
      out += buffer;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "\"";
}

// One token in a form both sides are brought to. Adjacent character tokens
// are joined; attributes sorted by name (names are unique within a tag).
// A DOCTYPE token does not tell a missing identifier from an empty one, so
// the suite's null identifiers compare as empty strings.
std::string TagText(const std::string& kind, const std::string& name,
                    std::vector<std::pair<std::string, std::string>> attributes, bool selfClosing) {
  std::sort(attributes.begin(), attributes.end());
  std::string out = kind + " " + Show(name);
  for (const auto& [N, V] : attributes) out += " " + Show(N) + "=" + Show(V);
  if (selfClosing) out += " /";
  return out;
}

void AddCharacters(std::vector<std::string>& tokens, std::string& pendingText) {
  if (pendingText.empty()) return;
  tokens.push_back("Character " + Show(pendingText));
  pendingText.clear();
}

bool ExpectedTokens(const testsupport::JsonValue& output, bool doubleEscaped,
                    std::vector<std::string>& tokens) {
  auto str = [doubleEscaped](const testsupport::JsonValue& v) {
    if (v.type != testsupport::JsonValue::String) return std::string();
    return doubleEscaped ? testsupport::UnescapeUnicode(v.text) : v.text;
  };
  std::string text;
  for (const testsupport::JsonValue& t : output.items) {
    if (t.type != testsupport::JsonValue::Array || t.items.empty()) return false;
    const std::string kind = t.items[0].text;
    if (kind == "Character") {
      text += str(t.items.at(1));
      continue;
    }
    AddCharacters(tokens, text);
    if (kind == "StartTag" || kind == "EndTag") {
      std::vector<std::pair<std::string, std::string>> attributes;
      if (kind == "StartTag" && t.items.size() > 2)
        for (const auto& [N, V] : t.items[2].members)
          attributes.emplace_back(doubleEscaped ? testsupport::UnescapeUnicode(N) : N, str(V));
      const bool selfClosing = kind == "StartTag" && t.items.size() > 3 && t.items[3].boolean;
      tokens.push_back(TagText(kind, str(t.items.at(1)), attributes, selfClosing));
    } else if (kind == "Comment") {
      tokens.push_back("Comment " + Show(str(t.items.at(1))));
    } else if (kind == "DOCTYPE") {
      if (t.items.size() < 5) return false;
      tokens.push_back("DOCTYPE " + Show(str(t.items[1])) + " " + Show(str(t.items[2])) + " " +
                       Show(str(t.items[3])) + (t.items[4].boolean ? "" : " force-quirks"));
    } else {
      return false;
    }
  }
  AddCharacters(tokens, text);
  return true;
}

std::vector<std::string> ActualTokens(const std::string& input, uint8_t initialState,
                                      const std::string& lastStartTag, bool textRuns = false) {
  std::vector<std::string> tokens;
  // A last start tag is given the way the tree builder gives it: the tag is
  // tokenized first, then the state is switched.
  const std::string prefix = lastStartTag.empty() ? "" : "<" + lastStartTag + ">";
  TMarroTokenizer tokenizer(prefix + input);
  TMarroToken token;
  if (!prefix.empty()) {
    tokenizer.NextToken(token);
    if (token.Kind != tkStartTag || token.Name != lastStartTag) return {"bad last start tag"};
  }
  tokenizer.SetState(initialState);
  tokenizer.SetTextRuns(textRuns);
  std::string text;
  // Enough for any case of the suite; a tokenizer that never reaches the end
  // of the input shows up as a failure instead of a hang.
  for (size_t count = 0; count < 4 * input.size() + 16; ++count) {
    tokenizer.NextToken(token);
    if (token.Kind == tkCharacter) {
      if (token.CodePoint == 0 && token.Data.empty())
        text.push_back('\0');
      else
        text += token.Data;
      continue;
    }
    AddCharacters(tokens, text);
    switch (token.Kind) {
      case tkEndOfFile:
        return tokens;
      case tkStartTag:
      case tkEndTag: {
        std::vector<std::pair<std::string, std::string>> attributes;
        if (token.Kind == tkStartTag)
          for (const TMarroHtmlAttribute& a : token.Attributes)
            attributes.emplace_back(a.Name, a.Value);
        tokens.push_back(TagText(token.Kind == tkStartTag ? "StartTag" : "EndTag", token.Name,
                                 attributes, token.Kind == tkStartTag && token.SelfClosing));
        break;
      }
      case tkComment:
        tokens.push_back("Comment " + Show(token.Data));
        break;
      case tkDoctype:
        tokens.push_back("DOCTYPE " + Show(token.Name) + " " + Show(token.PublicId) + " " +
                         Show(token.SystemId) + (token.ForceQuirks ? " force-quirks" : ""));
        break;
      default:
        break;
    }
  }
  tokens.push_back("no end of file");
  return tokens;
}

// The tokens one per line, as a listed difference stores them.
std::string Listed(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += t + "\n";
  return out;
}

std::string Joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const std::string& t : tokens) out += "    " + t + "\n";
  return out;
}

TEST(Html5libTokenizer, SuitePasses) {
  REQUIRE_TESTDATA("html5lib/tokenizer");
  const std::filesystem::path folder = testsupport::TestDataPath("html5lib/tokenizer");
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".test") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());

  int passed = 0, failed = 0, differences = 0;
  for (const auto& path : files) {
    const std::string fileName = path.filename().string();
    if (auto it = kNotApplicable.find(fileName); it != kNotApplicable.end()) {
      std::printf("html5lib tokenizer: %s not run: %s\n", fileName.c_str(), it->second);
      continue;
    }
    testsupport::JsonValue root;
    std::string error;
    const std::string json = testsupport::ReadFileText(path);
    ASSERT_TRUE(
        testsupport::JsonReader::TryParse(json, root, error, testsupport::LoneSurrogates::Keep))
        << fileName << ": " << error;
    const testsupport::JsonValue* tests = root.Member("tests");
    ASSERT_NE(tests, nullptr) << fileName;

    for (const testsupport::JsonValue& Case : tests->items) {
      const std::string description = Case.Member("description")->text;
      const testsupport::JsonValue* doubleEscapedValue = Case.Member("doubleEscaped");
      const bool doubleEscaped = doubleEscapedValue && doubleEscapedValue->boolean;
      const std::string input = doubleEscaped
                                    ? testsupport::UnescapeUnicode(Case.Member("input")->text)
                                    : Case.Member("input")->text;
      const testsupport::JsonValue* lastStartTagValue = Case.Member("lastStartTag");
      const std::string lastStartTag = lastStartTagValue ? lastStartTagValue->text : "";
      std::vector<std::string> states = {"Data state"};
      if (const testsupport::JsonValue* s = Case.Member("initialStates")) {
        states.clear();
        for (const testsupport::JsonValue& name : s->items) states.push_back(name.text);
      }
      std::vector<std::string> expected;
      ASSERT_TRUE(ExpectedTokens(*Case.Member("output"), doubleEscaped, expected))
          << fileName << ": " << description;
      const ExpectedDifference* difference = FindExpectedDifference(fileName, description);

      for (const std::string& stateName : states) {
        uint8_t state;
        ASSERT_TRUE(StateNumber(stateName, state)) << fileName << ": unknown state " << stateName;
        const std::vector<std::string> actual = ActualTokens(input, state, lastStartTag);
        const bool same = actual == expected;
        // Text runs (what the tree builder reads) must give the same tokens.
        const std::vector<std::string> inRuns = ActualTokens(input, state, lastStartTag, true);
        if (inRuns != actual)
          ADD_FAILURE() << fileName << ": \"" << description << "\" in " << stateName
                        << " gives other tokens in text runs\n  input: " << Show(input)
                        << "\n  one code point a token:\n"
                        << Joined(actual) << "  text runs:\n"
                        << Joined(inRuns);
        if (difference) {
          ++differences;
          EXPECT_FALSE(same) << fileName << ": \"" << description
                             << "\" now passes; take it off the list of expected differences";
          if (Listed(actual) == difference->Output) {
            ++passed;
          } else {
            ++failed;
            ADD_FAILURE() << fileName << ": \"" << description << "\" (" << difference->Reason
                          << ")\n  input: " << Show(input) << "\n  listed:\n    "
                          << difference->Output << "  actual:\n"
                          << Joined(actual);
          }
          continue;
        }
        if (same) {
          ++passed;
        } else {
          ++failed;
          ADD_FAILURE() << fileName << ": \"" << description << "\" in " << stateName
                        << "\n  input: " << Show(input) << "\n  expected:\n"
                        << Joined(expected) << "  actual:\n"
                        << Joined(actual);
        }
      }
    }
  }
  std::printf(
      "html5lib tokenizer: %d passed, %d failed (%d of them cases with a listed difference)\n",
      passed, failed, differences);
  for (const ExpectedDifference& d : kExpectedDifferences)
    std::printf("  expected difference: %s \"%s\": %s\n", d.File, d.Description, d.Reason);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(passed, 6000);
}

}  // namespace
}  // namespace marro
