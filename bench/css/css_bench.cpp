// Tokenizing and parsing a large style sheet, in bytes per second. The sheet
// is built by concatenating the real style sheets that Debian's HTML
// documentation ships (*.css under /usr/share/doc), repeated to at least
// 4 MiB; without any, the style texts of the css-parsing test suite are used.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marro/css/css_parser.h"
#include "marro/css/css_tokenizer.h"
#include "tests/support/json_reader.h"

namespace {

constexpr size_t kMinimumSize = 4u << 20;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Sheet {
  std::string text;
  std::string origin;
};

std::string CollectDocCss(size_t& files) {
  std::vector<std::filesystem::path> paths;
  std::error_code error;
  const auto options = std::filesystem::directory_options::skip_permission_denied;
  for (std::filesystem::recursive_directory_iterator it("/usr/share/doc", options, error), end;
       !error && it != end; it.increment(error)) {
    if (it->is_regular_file(error) && it->path().extension() == ".css") paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::string text;
  for (const auto& path : paths) {
    text += ReadFile(path);
    text += '\n';
  }
  files = paths.size();
  return text;
}

// The inputs of the suite's style-sheet cases.
std::string CollectSuiteCss() {
  std::string text;
  const std::filesystem::path dir = std::filesystem::path(VOL_TESTDATA_DIR) / "css-parsing";
  for (const char* name : {"stylesheet.json", "rule_list.json", "component_value_list.json",
                           "declaration_list.json"}) {
    const std::string json = ReadFile(dir / name);
    if (json.empty()) continue;
    const testsupport::JsonValue cases = testsupport::JsonReader::Parse(json);
    for (size_t i = 0; i < cases.items.size(); i += 2) {
      text += cases.items[i].text;
      text += "\n";
    }
  }
  return text;
}

const Sheet& LargeSheet() {
  static const Sheet sheet = [] {
    Sheet s;
    size_t files = 0;
    std::string unit = CollectDocCss(files);
    s.origin = std::to_string(files) + " style sheets from /usr/share/doc";
    if (unit.empty()) {
      unit = CollectSuiteCss();
      s.origin = "css-parsing suite inputs";
    }
    if (unit.empty()) unit = "a { color: red }\n";
    s.origin += ", " + std::to_string(unit.size() / 1024) + " KiB repeated";
    while (s.text.size() < kMinimumSize) s.text += unit;
    return s;
  }();
  return sheet;
}

void Finish(benchmark::State& state, const Sheet& sheet) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sheet.text.size()));
  state.SetLabel(sheet.origin);
}

void BM_TokenizeCss(benchmark::State& state) {
  const Sheet& sheet = LargeSheet();
  for (auto _ : state) {
    marro::TMarroCssTokenList tokens = marro::TokenizeCss(sheet.text);
    benchmark::DoNotOptimize(tokens.data());
  }
  Finish(state, sheet);
}
BENCHMARK(BM_TokenizeCss)->Unit(benchmark::kMillisecond);

// What a style sheet does with its text: tokens, then rules taking the
// tokens over.
void BM_ParseStylesheetRules(benchmark::State& state) {
  const Sheet& sheet = LargeSheet();
  for (auto _ : state) {
    marro::TMarroCssRawRuleList rules =
        marro::ParseStylesheetRules(marro::TokenizeCss(sheet.text), true);
    benchmark::DoNotOptimize(rules.data());
  }
  Finish(state, sheet);
}
BENCHMARK(BM_ParseStylesheetRules)->Unit(benchmark::kMillisecond);

// The same with the rules copied out of a token list that stays intact.
void BM_ParseStylesheetRulesCopying(benchmark::State& state) {
  const Sheet& sheet = LargeSheet();
  for (auto _ : state) {
    const marro::TMarroCssTokenList tokens = marro::TokenizeCss(sheet.text);
    marro::TMarroCssRawRuleList rules = marro::ParseStylesheetRules(tokens, true);
    benchmark::DoNotOptimize(rules.data());
  }
  Finish(state, sheet);
}
BENCHMARK(BM_ParseStylesheetRulesCopying)->Unit(benchmark::kMillisecond);

// Rules, then the declarations of every style rule's block (media rules'
// blocks are parsed as rule lists first).
void BM_ParseRulesAndDeclarations(benchmark::State& state) {
  const Sheet& sheet = LargeSheet();
  for (auto _ : state) {
    size_t declarationCount = 0;
    marro::TMarroCssRawRuleList rules =
        marro::ParseStylesheetRules(marro::TokenizeCss(sheet.text), true);
    marro::TMarroCssRawDeclarationList declarations;
    marro::TMarroCssRawRuleList nested;
    for (const auto& rule : rules) {
      if (!rule->Block) continue;
      if (rule->IsAtRule) {
        for (const auto& inner : marro::ParseStylesheetRules(rule->Block->Children, false)) {
          if (!inner->Block) continue;
          marro::ParseDeclarationList(std::move(inner->Block->Children), declarations, nested);
          declarationCount += declarations.size();
        }
      } else {
        marro::ParseDeclarationList(std::move(rule->Block->Children), declarations, nested);
        declarationCount += declarations.size();
      }
    }
    benchmark::DoNotOptimize(declarationCount);
  }
  Finish(state, sheet);
}
BENCHMARK(BM_ParseRulesAndDeclarations)->Unit(benchmark::kMillisecond);

}  // namespace
