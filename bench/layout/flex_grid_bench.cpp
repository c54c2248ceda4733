// Flex layout of one wrapping container of N items (10,000 in the main
// case) with mixed bases, grow and shrink factors, a text item every tenth
// and an auto margin every fiftieth, laid out again and again at one width.
// Reports items per second at 1k, 10k and 100k items; the time should grow
// linearly.
//
// Grid layout of an N x N grid (100 x 100 in the main case) of auto-placed
// items on 1fr, auto and fixed columns, every seventh item spanning two
// columns. Reports items per second.
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

std::string MakeFlexPage(int64_t Items) {
  std::string Page =
      "<!DOCTYPE html><style>.c { display: flex; flex-wrap: wrap; gap: 4px 2px; "
      "align-items: center } .c > div { height: 12px; flex: 1 1 60px } "
      ".c > .g { flex: 2 0 40px; height: 20px } .c > .m { margin-left: auto; flex: none; "
      "width: 30px }</style><body><div class=c>";
  Page.reserve(static_cast<size_t>(Items) * 24 + Page.size());
  for (int64_t I = 0; I < Items; ++I) {
    if (I % 50 == 7) {
      Page += "<div class=m></div>";
    } else if (I % 10 == 3) {
      Page += "<div>ab cd</div>";
    } else {
      Page += I % 3 == 0 ? "<div class=g></div>" : "<div></div>";
    }
  }
  return Page + "</div></body>";
}

void BM_FlexLayout(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const auto Document =
      marro::TMarroDocument::CreateFromString(MakeFlexPage(State.range(0)), &Host);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_FlexLayout)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

std::string MakeGridPage(int64_t Side) {
  std::string Page = "<!DOCTYPE html><style>.g { display: grid; gap: 2px; grid-template-columns: ";
  for (int64_t I = 0; I < Side; ++I) Page += I % 3 == 0 ? "1fr " : (I % 3 == 1 ? "auto " : "6px ");
  Page += "} .g > div { height: 10px } .g > .s { grid-column: span 2 }</style><body><div class=g>";
  for (int64_t I = 0; I < Side * Side; ++I) {
    if (I % 7 == 3) {
      Page += "<div class=s></div>";
    } else {
      Page += I % 11 == 5 ? "<div>ab</div>" : "<div></div>";
    }
  }
  return Page + "</div></body>";
}

void BM_GridLayout(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const auto Document =
      marro::TMarroDocument::CreateFromString(MakeGridPage(State.range(0)), &Host);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(2000));
  State.SetItemsProcessed(State.iterations() * State.range(0) * State.range(0));
}
BENCHMARK(BM_GridLayout)->Arg(30)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
