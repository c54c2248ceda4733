// Throughput of the HTML tokenizer on the generated page of html_corpus.h at
// 1, 4 and 16 MB: the MB/s should stay flat as the input grows. BM_Tokenize
// reads text in runs, as the tree builder does; BM_TokenizeByCodePoint gets
// one character token per code point (the tokenizer's default). The copy of
// the input the tokenizer takes over is not timed.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>

#include "bench/html/html_corpus.h"
#include "marro/dom/html_parser.h"

namespace {

void Tokenize(benchmark::State& state, bool textRuns) {
  const std::string input = htmlbench::CorpusOf(state);
  int64_t tokens = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string copy = input;
    state.ResumeTiming();
    marro::TMarroTokenizer tokenizer(std::move(copy));
    tokenizer.SetTextRuns(textRuns);
    marro::TMarroToken token;
    int64_t count = 0;
    do {
      tokenizer.NextToken(token);
      ++count;
    } while (token.Kind != marro::tkEndOfFile);
    benchmark::DoNotOptimize(count);
    tokens = count;
  }
  htmlbench::ReportInput(state, input);
  state.counters["tokens"] = static_cast<double>(tokens);
}
void BM_Tokenize(benchmark::State& state) {
  Tokenize(state, true);
}
void BM_TokenizeByCodePoint(benchmark::State& state) {
  Tokenize(state, false);
}
BENCHMARK(BM_Tokenize)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_TokenizeByCodePoint)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
