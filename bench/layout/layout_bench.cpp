// Block layout of a long page: N paragraphs (10,000 in the main case) with
// collapsing margins, every tenth beside a float and every twentieth a
// formatting-context root, laid out again and again at one width. Reports
// boxes per second at 1k, 10k and 100k blocks; the time should grow
// linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

std::string MakePage(int64_t Blocks) {
  std::string Page =
      "<!DOCTYPE html><style>p { height: 12px; margin: 8px 0 } .f { float: left; width: 40px; "
      "height: 30px } .r { overflow: hidden }</style><body>";
  Page.reserve(static_cast<size_t>(Blocks) * 40 + Page.size());
  for (int64_t I = 0; I < Blocks; ++I) {
    if (I % 10 == 0) Page += "<div class=f></div>";
    Page += I % 20 == 5 ? "<p class=r></p>" : "<p></p>";
  }
  return Page + "</body>";
}

void BM_BlockLayout(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(MakePage(State.range(0)), &Host);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
  State.counters["boxes/s"] = benchmark::Counter(
      static_cast<double>(State.iterations() * State.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BlockLayout)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
