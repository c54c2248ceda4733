// Throughput of ParseHtml, tokenizer and tree construction together, on the
// corpus of the tokenizer benchmark (html_corpus.h): argument 1 parses the
// corpus once, argument 2 the corpus twice over. The corpus is many pages one
// after the other, so the second half is parsed as the body of the first;
// "elements" counts the tree's elements. Freeing the tree is not timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/html/html_corpus.h"
#include "marro/dom/html_parser.h"

namespace {

int64_t CountElements(const marro::TMarroHtmlNode& Root) {
  int64_t Count = 0;
  std::vector<const marro::TMarroHtmlNode*> Work = {&Root};
  while (!Work.empty()) {
    const marro::TMarroHtmlNode* Node = Work.back();
    Work.pop_back();
    if (Node->Kind == marro::nkElement) ++Count;
    for (const auto& Child : Node->Children) Work.push_back(Child.get());
  }
  return Count;
}

void BM_ParseHtml(benchmark::State& State) {
  const std::string Input = htmlbench::RepeatedCorpus(State);
  if (Input.empty()) return;

  int64_t Elements = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::string Copy = Input;
    State.ResumeTiming();
    std::unique_ptr<marro::TMarroHtmlNode> Root = marro::ParseHtml(std::move(Copy));
    benchmark::DoNotOptimize(Root.get());
    State.PauseTiming();
    Elements = CountElements(*Root);
    Root.reset();
    State.ResumeTiming();
  }
  htmlbench::ReportInput(State, Input);
  State.counters["elements"] = static_cast<double>(Elements);
}
BENCHMARK(BM_ParseHtml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
