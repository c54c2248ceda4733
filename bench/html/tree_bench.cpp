// Throughput of ParseHtml, tokenizer and tree construction together, on the
// generated page of html_corpus.h at 1, 4 and 16 MB: the MB/s should stay
// flat as the input grows. "elements" counts the tree's elements; copying
// the input and freeing the tree are not timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/html/html_corpus.h"
#include "marro/dom/html_parser.h"

namespace {

int64_t CountElements(const marro::TMarroHtmlNode& root) {
  int64_t count = 0;
  std::vector<const marro::TMarroHtmlNode*> work = {&root};
  while (!work.empty()) {
    const marro::TMarroHtmlNode* node = work.back();
    work.pop_back();
    if (node->Kind == marro::nkElement) ++count;
    for (const auto& child : node->Children) work.push_back(child.get());
  }
  return count;
}

void BM_ParseHtml(benchmark::State& state) {
  const std::string input = htmlbench::CorpusOf(state);
  // One parse before the timed ones: the first parse of a process grows the
  // heap, and on some machines its page faults cost more than the parse.
  int64_t elements = CountElements(*marro::ParseHtml(input));
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = input;
    state.ResumeTiming();
    std::unique_ptr<marro::TMarroHtmlNode> root = marro::ParseHtml(std::move(copy));
    benchmark::DoNotOptimize(root.get());
    state.PauseTiming();
    elements = CountElements(*root);
    root.reset();
    state.ResumeTiming();
  }
  htmlbench::ReportInput(state, input);
  state.counters["elements"] = static_cast<double>(elements);
}
BENCHMARK(BM_ParseHtml)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
