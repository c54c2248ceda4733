// Table layout of a table of N rows (100 to 10,000) of 10 short text cells,
// laid out again and again at one width. Reports cells per second; every
// layout measures each cell twice (narrowest and widest) and lays it out
// once for good. The time should grow linearly with the rows; a table of
// 100 rows still fits the processor's caches and runs faster per cell (a
// page of as many cells in tables of 100 rows takes the same time as one
// table).
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

constexpr int64_t kColumns = 10;

std::string MakeTable(int64_t Rows) {
  std::string Page = "<!DOCTYPE html><body><table>";
  Page.reserve(static_cast<size_t>(Rows * kColumns) * 16 + 64);
  for (int64_t R = 0; R < Rows; ++R) {
    Page += "<tr>";
    for (int64_t C = 0; C < kColumns; ++C)
      Page += (R + C) % 7 == 0 ? "<td>ab cd ef</td>" : "<td>x" + std::to_string(C) + "</td>";
    Page += "</tr>";
  }
  return Page + "</table></body>";
}

void BM_TableLayout(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(MakeTable(State.range(0)), &Host);
  // The first layout also fills the document's caches (text widths, fonts):
  // left out, so that a size run only once is timed like the others.
  Document->Render(800);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  const int64_t Cells = State.range(0) * kColumns;
  State.SetItemsProcessed(State.iterations() * Cells);
  State.counters["cells/s"] = benchmark::Counter(static_cast<double>(State.iterations() * Cells),
                                                 benchmark::Counter::kIsRate);
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_TableLayout)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
