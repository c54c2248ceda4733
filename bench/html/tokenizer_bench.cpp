// Throughput of the HTML tokenizer on real pages, and how it scales with the
// input: argument 1 tokenizes the corpus once, argument 2 the corpus twice
// over, which should take about twice as long. The corpus is described in
// html_corpus.h.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/html/html_corpus.h"
#include "marro/dom/html_parser.h"

namespace {

void BM_Tokenize(benchmark::State& State) {
  const std::string Input = htmlbench::RepeatedCorpus(State);
  if (Input.empty()) return;

  int64_t Tokens = 0;
  for (auto _ : State) {
    State.PauseTiming();
    std::string Copy = Input;
    State.ResumeTiming();
    marro::TMarroTokenizer Tokenizer(std::move(Copy));
    marro::TMarroToken Token;
    int64_t Count = 0;
    do {
      Tokenizer.NextToken(Token);
      ++Count;
    } while (Token.Kind != marro::tkEndOfFile);
    benchmark::DoNotOptimize(Count);
    Tokens = Count;
  }
  htmlbench::ReportInput(State, Input);
  State.counters["tokens"] = static_cast<double>(Tokens);
}
BENCHMARK(BM_Tokenize)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

}  // namespace
