// CSS parsing speed, in bytes per second, on generated real-world-like style
// sheets (css_corpus.h) of 1, 4 and 16 MiB, whose rates should be flat if the
// work is linear; the style sheets Debian's HTML documentation ships (*.css
// under /usr/share/doc) give a check on real text where there are any. Also
// the inputs that once made grid templates, var() and chains of custom
// properties quadratic, timed at two sizes and three.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/css/css_corpus.h"
#include "marro/base/string_id.h"
#include "marro/css/css_element.h"
#include "marro/css/css_parser.h"
#include "marro/css/css_tokenizer.h"
#include "marro/css/style.h"
#include "marro/css/style_vars.h"
#include "marro/css/stylesheet.h"

namespace {

// Freed memory stays with the process for the next iteration: on virtual
// machines the first touch of a fresh page costs tens of microseconds, and
// at 16 MiB giving the token lists' pages back and faulting them in again
// would be most of what is measured.
const bool kKeepFreedMemory = [] {
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  return true;
}();

const std::string& Corpus(int64_t megabytes) {
  static std::map<int64_t, std::string> corpora;
  std::string& text = corpora[megabytes];
  if (text.empty()) text = cssbench::MakeCorpus(size_t(megabytes) << 20);
  return text;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The documentation's style sheets, repeated to at least 4 MiB; empty without any.
const std::string& DocSheets() {
  static const std::string text = [] {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (std::filesystem::recursive_directory_iterator it("/usr/share/doc", options, error), end;
         !error && it != end; it.increment(error)) {
      if (it->is_regular_file(error) && it->path().extension() == ".css")
        paths.push_back(it->path());
    }
    std::sort(paths.begin(), paths.end());
    std::string unit;
    for (const auto& path : paths) unit += ReadFile(path) + "\n";
    std::string result;
    while (!unit.empty() && result.size() < (4u << 20)) result += unit;
    return result;
  }();
  return text;
}

// Arg 0 is the documentation's sheets, any other the corpus of that many MiB.
const std::string* Input(benchmark::State& state) {
  if (state.range(0) != 0) return &Corpus(state.range(0));
  if (DocSheets().empty()) {
    state.SkipWithError("no style sheets under /usr/share/doc");
    return nullptr;
  }
  state.SetLabel("/usr/share/doc sheets");
  return &DocSheets();
}

void Finish(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(4)->Arg(16)->Arg(0)->Unit(benchmark::kMillisecond);
}

// The flat token list, every token its own object.
void BM_TokenizeCss(benchmark::State& state) {
  const std::string* text = Input(state);
  if (!text) return;
  benchmark::DoNotOptimize(marro::TokenizeCss(*text).size());  // the heap's pages, once
  for (auto _ : state) {
    marro::TMarroCssTokenList tokens = marro::TokenizeCss(*text);
    benchmark::DoNotOptimize(tokens.data());
  }
  Finish(state, *text);
}
BENCHMARK(BM_TokenizeCss)->Apply(Sizes);

// The tokenizer itself: tokens as views into the text, no allocation per
// token.
void BM_TokenizeCssViews(benchmark::State& state) {
  const std::string* text = Input(state);
  if (!text) return;
  marro::TMarroCssTokenViews views;
  marro::TokenizeCssViews(*text, views);  // the buffers' pages, once
  for (auto _ : state) {
    marro::TokenizeCssViews(*text, views);
    benchmark::DoNotOptimize(views.Tokens.data());
  }
  Finish(state, *text);
}
BENCHMARK(BM_TokenizeCssViews)->Apply(Sizes);

// Tokens, then rules taking the tokens over.
void BM_ParseStylesheetRules(benchmark::State& state) {
  const std::string* text = Input(state);
  if (!text) return;
  benchmark::DoNotOptimize(marro::ParseStylesheetRules(marro::TokenizeCss(*text), true).size());
  for (auto _ : state) {
    marro::TMarroCssRawRuleList rules =
        marro::ParseStylesheetRules(marro::TokenizeCss(*text), true);
    benchmark::DoNotOptimize(rules.data());
  }
  Finish(state, *text);
}
BENCHMARK(BM_ParseStylesheetRules)->Apply(Sizes);

// A whole style sheet: rules, selectors, media and supports rules, font
// faces ignored, and every declaration parsed into stored values.
void BM_StylesheetWithDeclarations(benchmark::State& state) {
  const std::string* text = Input(state);
  if (!text) return;
  {
    marro::TMarroStylesheet warmUp;  // the heap's pages, once
    warmUp.Parse(*text, "http://example.org/", 0);
  }
  for (auto _ : state) {
    marro::TMarroStylesheet sheet;
    sheet.Parse(*text, "http://example.org/", 0);
    benchmark::DoNotOptimize(sheet.Selectors.data());
  }
  Finish(state, *text);
}
BENCHMARK(BM_StylesheetWithDeclarations)->Apply(Sizes);

std::string Repeated(std::string_view unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// A grid template of Arg KiB of repeat(1000, ...): each repeat once copied
// the whole track list (70 KiB took minutes).
void BM_GridTemplateRepeats(benchmark::State& state) {
  const std::string unit = "repeat(1000, 10px) ";
  const std::string text =
      "grid-template-columns: " + Repeated(unit, size_t(state.range(0)) * 1024 / unit.size());
  for (auto _ : state) {
    marro::TMarroStyle style;
    style.ParseDeclarations(text, "");
    benchmark::DoNotOptimize(style.Values.size());
  }
  Finish(state, text);
}
BENCHMARK(BM_GridTemplateRepeats)->Arg(18)->Arg(70)->Unit(benchmark::kMillisecond);

class Element : public marro::TMarroCssElement {
 public:
  const marro::TMarroStyle* GetDeclaredStyle() const override { return &style; }
  const marro::TMarroCssElement* GetCssParent() const override { return nullptr; }
  marro::TMarroStyle style;
};

// Arg references to a one-token custom property in one value: each
// substitution once shifted the rest of the list (100,000 took 13 s). The
// product's budget allows 32,768 such references; it is raised here so that
// every size is substituted in full and the time shows how substitution
// grows. Only the substitution is timed, not the parse that remakes the
// list for each run, and in processor time, which a busy machine disturbs
// less than the clock on the wall.
double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void BM_VarReferences(benchmark::State& state) {
  Element element;
  element.style.ParseDeclarations("--one: a", "");
  const std::string text = Repeated("var(--one) ", size_t(state.range(0)));
  for (auto _ : state) {
    marro::TMarroCssTokenList tokens = marro::ParseComponentValues(
        text, marro::kCssBuildComponentValues | marro::kCssRemoveWhitespace);
    const double start = ThreadSeconds();
    std::vector<int32_t> chain{marro::msid_width};
    marro::TMarroVarContext context;
    context.Budget = int32_t(state.range(0)) * 2;
    const bool complete = marro::SubstituteVarTokens(tokens, &element, chain, 0, context);
    state.SetIterationTime(ThreadSeconds() - start);
    if (!complete) state.SkipWithError("substitution stopped");
  }
  Finish(state, text);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_VarReferences)
    ->Arg(8000)
    ->Arg(32000)
    ->Arg(128000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Arg custom properties on one element, each referring to the one declared
// after it: each was once expanded through the rest of the chain (1,000 on
// each of 100 elements took 9 s). Only the resolution is timed, in
// processor time; 4 times the properties should take about 4 times as long.
void BM_VarChain(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::string text;
  for (int64_t i = 1; i < count; ++i)
    text += "--chain" + std::to_string(i) + ": var(--chain" + std::to_string(i + 1) + ");";
  text += "--chain" + std::to_string(count) + ": 3px; width: var(--chain" +
          std::to_string(count - 100) + ")";
  for (auto _ : state) {
    Element element;
    element.style.ParseDeclarations(text, "");
    const double start = ThreadSeconds();
    element.style.ResolveVars(&element);
    state.SetIterationTime(ThreadSeconds() - start);
    if (element.style.GetProperty(marro::msid_width).Kind != marro::pvkLength)
      state.SkipWithError("width not substituted");
  }
  Finish(state, text);
  state.SetComplexityN(count);
}
BENCHMARK(BM_VarChain)
    ->Arg(1000)
    ->Arg(4000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

class ChildElement : public marro::TMarroCssElement {
 public:
  const marro::TMarroStyle* GetDeclaredStyle() const override { return &style; }
  const marro::TMarroCssElement* GetCssParent() const override { return parent; }
  marro::TMarroStyle style;
  const marro::TMarroCssElement* parent = nullptr;
};

// One rule of range(0) custom properties matched by range(1) sibling
// elements, as a page's style sheet would give them: each referring to the
// next (range(2) 0), or each to a property of the elements' parent (1). Each
// element once took a copy of the whole rule and resolved it (3,000 on each
// of 100 elements: 1.3 s). The merge and resolution of every element are
// timed, in processor time, with a fresh rule each run; twice the
// properties on twice the elements should take about twice as long.
void BM_VarChainRule(benchmark::State& state) {
  const int64_t count = state.range(0);
  const bool readsParent = state.range(2) != 0;
  std::string text;
  for (int64_t i = 1; i <= count; ++i) {
    const std::string next = readsParent  ? "--parent"
                             : i == count ? "--end"
                                          : "--chain" + std::to_string(i + 1);
    text += "--chain" + std::to_string(i) + ": var(" + next + ");";
  }
  text += "--end: 3px; width: var(--chain" + std::to_string(count - 100) + ")";
  Element parent;
  parent.style.ParseDeclarations("--parent: 3px", "");
  for (auto _ : state) {
    marro::TMarroStyle rule;
    rule.ParseDeclarations(text, "");
    std::vector<ChildElement> elements(size_t(state.range(1)));
    const double start = ThreadSeconds();
    for (ChildElement& element : elements) {
      element.parent = &parent;
      element.style.Combine(rule);
      element.style.ResolveVars(&element);
    }
    state.SetIterationTime(ThreadSeconds() - start);
    for (const ChildElement& element : elements)
      if (element.style.GetProperty(marro::msid_width).Kind != marro::pvkLength)
        state.SkipWithError("width not substituted");
  }
  Finish(state, text);
}
BENCHMARK(BM_VarChainRule)
    ->Args({1000, 100, 0})
    ->Args({2000, 200, 0})
    ->Args({4000, 400, 0})
    ->Args({1000, 100, 1})
    ->Args({2000, 200, 1})
    ->Args({4000, 400, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
