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
  const std::string& Base = htmlbench::Corpus();
  if (Base.empty()) {
    State.SkipWithError("no HTML corpus: neither /usr/share/doc nor the html5lib tests");
    return;
  }
  std::string Input;
  for (int64_t I = 0; I < State.range(0); ++I) Input += Base;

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
  State.SetBytesProcessed(State.iterations() * static_cast<int64_t>(Input.size()));
  State.SetComplexityN(static_cast<int64_t>(Input.size()));
  State.counters["input_MiB"] = static_cast<double>(Input.size()) / (1 << 20);
  State.counters["elements"] = static_cast<double>(Elements);
}
BENCHMARK(BM_ParseHtml)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
