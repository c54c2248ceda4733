// Runs the css-parsing-tests suite (TESTDATA_DIR/css-parsing) through our
// tokenizer and parser.
//
// Conversion between our model and the suite's JSON:
// - Our tokens are written in the suite's notation: a delimiter (punctuation
//   included) as its one-character string, whitespace as " ", blocks as
//   "()", "[]", "{}" arrays, bad strings and bad urls as ["error", ...]; the
//   representation of a number is the numeric prefix of the token's Raw text.
// - In the expected values, ["error", "eof-in-string"] and
//   ["error", "eof-in-url"] are dropped: they mark parse errors at the end of
//   input, not tokens, and our tokens carry no error flags.
// - An unmatched ")", "]" or "}" (["error", ")"] in the suite) is an ordinary
//   delimiter token for us, so the expected item becomes that delimiter.
// - ["error", "invalid"] items inside lists are dropped: our parser drops
//   invalid rules and declarations without leaving a marker.
// - Declaration lists (declaration_list, blocks_contents): our parser returns
//   the declarations and the rules as two lists, so the expected items are
//   split the same way, each keeping its order.
// - The single-item entry points of the suite (one_component_value,
//   one_declaration, one_rule) are not entry points of ours; the adapter
//   builds them from our parser operations the way the standard defines them
//   (skip whitespace, empty / invalid / extra-input checks).
//
// Run by their own tests: An+B.json (the nth-child argument grammar belongs
// to the selector code; an_plus_b_conformance_test.cpp) and the color_* files
// (colour parsing; style_color_conformance_test.cpp). Not run:
// stylesheet_bytes.json (decoding bytes with protocol and environment
// encodings: our style texts arrive as UTF-8).
//
// Every case where the result differs by design is listed, with the rule
// that causes it and the exact output that rule gives, in
// css_parsing_deviations.json beside this file. A listed case passes only
// when it gives exactly that output, so a new fault cannot hide behind a
// listed difference; a listed case that starts to match the suite fails the
// test so that the list stays true.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "marro/base/utf8.h"
#include "marro/css/css_parser.h"
#include "marro/css/css_tokenizer.h"
#include "tests/support/json_reader.h"
#include "tests/support/testdata.h"

namespace {

using testsupport::JsonValue;
using namespace marro;

JsonValue Str(std::string s) {
  return JsonValue::MakeString(std::move(s));
}

JsonValue Arr(std::initializer_list<JsonValue> items) {
  return JsonValue::MakeArray(std::vector<JsonValue>(items));
}

// The numeric text at the start of Raw (sign, digits, fraction, exponent).
std::string NumberRepresentation(const std::string& raw) {
  size_t p = 0;
  const auto digit = [&](size_t i) { return i < raw.size() && raw[i] >= '0' && raw[i] <= '9'; };
  if (p < raw.size() && (raw[p] == '+' || raw[p] == '-')) ++p;
  while (digit(p)) ++p;
  if (p < raw.size() && raw[p] == '.' && digit(p + 1)) {
    ++p;
    while (digit(p)) ++p;
  }
  if (p < raw.size() && (raw[p] == 'e' || raw[p] == 'E')) {
    size_t q = p + 1;
    if (q < raw.size() && (raw[q] == '+' || raw[q] == '-')) ++q;
    if (digit(q)) {
      p = q;
      while (digit(p)) ++p;
    }
  }
  return raw.substr(0, p);
}

JsonValue ListToJson(const TMarroCssTokenList& list, JsonValue head = JsonValue::MakeArray());

JsonValue TokenToJson(const TMarroCssToken& t) {
  const auto numeric = [&](const char* name) {
    JsonValue v = Arr({Str(name), Str(NumberRepresentation(t.Raw)), JsonValue::MakeNumber(t.Number),
                       Str(t.IsReal ? "number" : "integer")});
    if (t.Kind == ctkDimension) v.items.push_back(Str(t.Value));
    return v;
  };
  switch (t.Kind) {
    case ctkIdent:
      return Arr({Str("ident"), Str(t.Value)});
    case ctkAtKeyword:
      return Arr({Str("at-keyword"), Str(t.Value)});
    case ctkHash:
      return Arr({Str("hash"), Str(t.Value), Str(t.IsIdHash ? "id" : "unrestricted")});
    case ctkString:
      return Arr({Str("string"), Str(t.Value)});
    case ctkBadString:
      return Arr({Str("error"), Str("bad-string")});
    case ctkUrl:
      return Arr({Str("url"), Str(t.Value)});
    case ctkBadUrl:
      return Arr({Str("error"), Str("bad-url")});
    case ctkNumber:
      return numeric("number");
    case ctkPercentage:
      return numeric("percentage");
    case ctkDimension:
      return numeric("dimension");
    case ctkWhitespace:
      return Str(" ");
    case ctkCdo:
      return Str("<!--");
    case ctkCdc:
      return Str("-->");
    case ctkFunction:
      return ListToJson(t.Children, Arr({Str("function"), Str(t.Value)}));
    case ctkParenBlock:
      return ListToJson(t.Children, Arr({Str("()")}));
    case ctkBracketBlock:
      return ListToJson(t.Children, Arr({Str("[]")}));
    case ctkBraceBlock:
      return ListToJson(t.Children, Arr({Str("{}")}));
    default:
      if (t.Kind >= 0) {
        std::string s;
        AppendUtf8Char(s, static_cast<uint32_t>(t.Kind));
        return Str(s);
      }
      return Arr({Str("unexpected token kind"), JsonValue::MakeNumber(t.Kind)});
  }
}

JsonValue ListToJson(const TMarroCssTokenList& list, JsonValue head) {
  for (const auto& token : list) head.items.push_back(TokenToJson(*token));
  return head;
}

JsonValue RuleToJson(const TMarroCssRawRule& rule) {
  if (rule.IsAtRule)
    return Arr({Str("at-rule"), Str(rule.Name), ListToJson(rule.Prelude),
                rule.Block ? ListToJson(rule.Block->Children) : JsonValue()});
  return Arr({Str("qualified rule"), ListToJson(rule.Prelude),
              rule.Block ? ListToJson(rule.Block->Children) : JsonValue()});
}

JsonValue RulesToJson(const TMarroCssRawRuleList& rules) {
  JsonValue v = JsonValue::MakeArray();
  for (const auto& rule : rules) v.items.push_back(RuleToJson(*rule));
  return v;
}

JsonValue DeclarationToJson(const TMarroCssRawDeclaration& d) {
  return Arr(
      {Str("declaration"), Str(d.Name), ListToJson(d.Value), JsonValue::MakeBool(d.Important)});
}

JsonValue Error(const char* kind) {
  return Arr({Str("error"), Str(kind)});
}

bool IsErrorNode(const JsonValue& v) {
  return v.type == JsonValue::Array && v.items.size() == 2 && v.items[0].IsString("error") &&
         v.items[1].type == JsonValue::String;
}

// Applies the conversions listed at the top of this file to the items of
// every array inside an expected value (the value itself is kept, so that a
// top-level ["error", "empty"] stays).
JsonValue NormalizeExpected(const JsonValue& v) {
  if (v.type != JsonValue::Array) return v;
  JsonValue out = JsonValue::MakeArray();
  for (const JsonValue& item : v.items) {
    if (IsErrorNode(item)) {
      const std::string& kind = item.items[1].text;
      if (kind == "eof-in-string" || kind == "eof-in-url" || kind == "invalid") continue;
      if (kind == ")" || kind == "]" || kind == "}") {
        out.items.push_back(Str(kind));
        continue;
      }
    }
    out.items.push_back(NormalizeExpected(item));
  }
  return out;
}

// Splits an expected declaration list into [declarations, rules].
JsonValue SplitDeclarationsAndRules(const JsonValue& expected) {
  JsonValue declarations = JsonValue::MakeArray();
  JsonValue rules = JsonValue::MakeArray();
  for (const JsonValue& item : expected.items) {
    const bool isDeclaration = item.type == JsonValue::Array && !item.items.empty() &&
                               item.items[0].IsString("declaration");
    (isDeclaration ? declarations : rules).items.push_back(item);
  }
  return Arr({declarations, rules});
}

void SkipWhitespace(TMarroCssParser& parser) {
  while (TokenKindOf(parser.Peek()) == ctkWhitespace) parser.Next();
}

// ---------------------------------------------------------------------------
// One adapter per suite file: input text -> our result in suite notation.

JsonValue RunComponentValueList(const std::string& input) {
  return ListToJson(ParseComponentValues(input, kCssBuildComponentValues));
}

JsonValue RunOneComponentValue(const std::string& input) {
  TMarroCssTokenList values = ParseComponentValues(input, kCssBuildComponentValues);
  TrimWhitespaceTokens(values);
  if (values.empty()) return Error("empty");
  if (values.size() > 1) return Error("extra-input");
  return TokenToJson(*values[0]);
}

JsonValue RunDeclarationList(const std::string& input) {
  TMarroCssRawDeclarationList declarations;
  TMarroCssRawRuleList rules;
  ParseDeclarationList(TokenizeCss(input), declarations, rules);
  JsonValue decls = JsonValue::MakeArray();
  for (const auto& d : declarations) decls.items.push_back(DeclarationToJson(d));
  return Arr({decls, RulesToJson(rules)});
}

JsonValue RunOneDeclaration(const std::string& input) {
  const TMarroCssTokenList tokens = TokenizeCss(input);
  TMarroCssParser parser(tokens);
  SkipWhitespace(parser);
  if (parser.AtEnd()) return Error("empty");
  if (parser.Peek()->Kind != ctkIdent) return Error("invalid");
  TMarroCssRawDeclaration declaration;
  parser.ConsumeDeclaration(declaration);
  if (!declaration.IsValid()) return Error("invalid");
  return DeclarationToJson(declaration);
}

JsonValue RunOneRule(const std::string& input) {
  const TMarroCssTokenList tokens = TokenizeCss(input);
  TMarroCssParser parser(tokens);
  SkipWhitespace(parser);
  if (parser.AtEnd()) return Error("empty");
  std::unique_ptr<TMarroCssRawRule> rule =
      parser.Peek()->Kind == ctkAtKeyword ? parser.ConsumeAtRule() : parser.ConsumeQualifiedRule();
  if (!rule) return Error("invalid");
  SkipWhitespace(parser);
  if (!parser.AtEnd()) return Error("extra-input");
  return RuleToJson(*rule);
}

JsonValue RunRuleList(const std::string& input) {
  return RulesToJson(ParseStylesheetRules(TokenizeCss(input), false));
}

JsonValue RunStylesheet(const std::string& input) {
  return RulesToJson(ParseStylesheetRules(TokenizeCss(input), true));
}

struct SuiteFile {
  const char* name;
  JsonValue (*run)(const std::string&);
  bool declarationList;  // expected items are split into declarations and rules
};

constexpr SuiteFile kSuiteFiles[] = {
    {"component_value_list.json", RunComponentValueList, false},
    {"one_component_value.json", RunOneComponentValue, false},
    {"declaration_list.json", RunDeclarationList, true},
    {"blocks_contents.json", RunDeclarationList, true},
    {"one_declaration.json", RunOneDeclaration, false},
    {"one_rule.json", RunOneRule, false},
    {"rule_list.json", RunRuleList, false},
    {"stylesheet.json", RunStylesheet, false},
};

// A result that differs from the suite by design: the rule that causes it
// and the exact output that rule gives.
struct Deviation {
  std::string reason;
  JsonValue output;
};

// (file, input) -> deviation
std::map<std::pair<std::string, std::string>, Deviation> LoadDeviations() {
  const std::string path =
      std::string(VOL_SOURCE_DIR) + "/marro/css/tests/css_parsing_deviations.json";
  const std::string text = testsupport::ReadFileText(path);
  std::map<std::pair<std::string, std::string>, Deviation> deviations;
  if (text.empty()) {
    ADD_FAILURE() << "missing " << path;
    return deviations;
  }
  const JsonValue list = testsupport::JsonReader::Parse(text);
  for (const JsonValue& entry : list.items) {
    const JsonValue* file = entry.Member("file");
    const JsonValue* input = entry.Member("input");
    const JsonValue* reason = entry.Member("reason");
    const JsonValue* output = entry.Member("output");
    if (!file || !input || !reason || reason->text.empty() || !output) {
      ADD_FAILURE() << "deviation entry without file, input, reason or output: "
                    << testsupport::ToJson(entry);
      continue;
    }
    deviations[{file->text, input->text}] = Deviation{reason->text, *output};
  }
  return deviations;
}

TEST(CssParsingConformance, SuiteFiles) {
  REQUIRE_TESTDATA("css-parsing/component_value_list.json");
  auto deviations = LoadDeviations();
  std::set<std::pair<std::string, std::string>> seen;
  int passed = 0, failed = 0, listedDifferences = 0;

  for (const SuiteFile& file : kSuiteFiles) {
    const std::string text = testsupport::ReadFileText(
        testsupport::TestDataPath(std::string("css-parsing/") + file.name));
    ASSERT_FALSE(text.empty()) << file.name;
    const JsonValue cases = testsupport::JsonReader::Parse(text);
    ASSERT_EQ(cases.type, JsonValue::Array);
    ASSERT_EQ(cases.items.size() % 2, 0u) << file.name;
    int filePassed = 0, fileFailed = 0;
    for (size_t i = 0; i + 1 < cases.items.size(); i += 2) {
      const std::string& input = cases.items[i].text;
      JsonValue expected = NormalizeExpected(cases.items[i + 1]);
      if (file.declarationList) expected = SplitDeclarationsAndRules(expected);
      const JsonValue actual = file.run(input);
      const bool match = testsupport::JsonEqual(actual, expected);
      const auto key = std::make_pair(std::string(file.name), input);
      const auto deviation = deviations.find(key);
      seen.insert(key);
      if (deviation == deviations.end()) {
        if (match) {
          ++filePassed;
          continue;
        }
        ++fileFailed;
        ADD_FAILURE() << file.name << ": " << testsupport::ToJson(cases.items[i])
                      << "\n  expected: " << testsupport::ToJson(expected)
                      << "\n  actual:   " << testsupport::ToJson(actual);
        continue;
      }
      if (match) {
        ++fileFailed;
        ADD_FAILURE() << file.name << ": listed as a deviation but matches the suite: "
                      << testsupport::ToJson(cases.items[i]);
        continue;
      }
      if (!testsupport::JsonEqual(actual, deviation->second.output)) {
        ++fileFailed;
        ADD_FAILURE() << file.name << ": " << testsupport::ToJson(cases.items[i])
                      << "\n  differs from its listed output (" << deviation->second.reason
                      << ")\n  listed: " << testsupport::ToJson(deviation->second.output)
                      << "\n  actual: " << testsupport::ToJson(actual);
        continue;
      }
      ++filePassed;
      ++listedDifferences;
    }
    passed += filePassed;
    failed += fileFailed;
    std::printf("%-28s %d passed, %d failed\n", file.name, filePassed, fileFailed);
  }
  for (const auto& [key, deviation] : deviations)
    EXPECT_TRUE(seen.count(key)) << "deviation entry matches no case: " << key.first << " "
                                 << testsupport::ToJson(Str(key.second));
  std::printf("css-parsing-tests: %d passed, %d failed (%d passed as listed differences)\n", passed,
              failed, listedDifferences);
  EXPECT_EQ(failed, 0);
}

}  // namespace
