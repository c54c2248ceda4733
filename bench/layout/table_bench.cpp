// Table layout of a table of N rows (100 to 10,000) of 10 short text cells,
// laid out again and again at one width. Reports cells per second and the
// time per row ("row"), which should stay about flat from 100 rows to
// 10,000. A page lays such a table out twice: measured at the width it is
// given, then laid out at the width it takes; each time the cells are
// measured (narrowest and widest) and laid out for good. A table laid out
// again at a width of its last layouts gets the columns it had, so it lays
// its cells out for good a few rows at a time as it measures them. A row
// takes about 33 KB of the page's memory, so 1,000 rows fill a 32 MB
// last-level cache and 10,000 rows are read from main memory at every
// layout; a page of as many cells in tables of 100 rows shows what the
// page's size alone costs.
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

constexpr int64_t kColumns = 10;

// Rows rows in tables of RowsPerTable rows each.
std::string MakeTables(int64_t Rows, int64_t RowsPerTable) {
  std::string Page = "<!DOCTYPE html><body><table>";
  Page.reserve(static_cast<size_t>(Rows * kColumns) * 16 + 64);
  for (int64_t R = 0; R < Rows; ++R) {
    if (R > 0 && R % RowsPerTable == 0) Page += "</table><table>";
    Page += "<tr>";
    for (int64_t C = 0; C < kColumns; ++C)
      Page += (R + C) % 7 == 0 ? "<td>ab cd ef</td>" : "<td>x" + std::to_string(C) + "</td>";
    Page += "</tr>";
  }
  return Page + "</table></body>";
}

std::string MakeTable(int64_t Rows) {
  return MakeTables(Rows, Rows);
}

// Lays Page out again and again; items are the cells of Rows rows.
void RenderAgainAndAgain(benchmark::State& State, const std::string& Page, int64_t Rows) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(Page, &Host);
  // The first layout also fills the document's caches (text widths, fonts):
  // left out, so that a size run only once is timed like the others.
  Document->Render(800);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetItemsProcessed(State.iterations() * Rows * kColumns);
  // The time one row takes (in seconds): the figure that should stay flat
  // from 100 rows to 10,000.
  State.counters["row"] =
      benchmark::Counter(static_cast<double>(Rows), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_TableLayout(benchmark::State& State) {
  RenderAgainAndAgain(State, MakeTable(State.range(0)), State.range(0));
  const int64_t Cells = State.range(0) * kColumns;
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

// Builds (and frees) the document of a table of N rows: parsing, styles and
// boxes, the work a page does once before it is laid out again and again.
void BM_TableDocument(benchmark::State& State) {
  const std::string Page = MakeTable(State.range(0));
  marro::TMarroTestHost Host;
  for (auto _ : State)
    benchmark::DoNotOptimize(marro::TMarroDocument::CreateFromString(Page, &Host));
  State.counters["row"] = benchmark::Counter(
      static_cast<double>(State.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_TableDocument)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same rows in tables of 100 rows: the page's size alone, with every
// table as small as the smallest above, shows how much of the time per row
// comes from the page outgrowing the processor's caches rather than from
// the size of one table.
void BM_TablesOf100Rows(benchmark::State& State) {
  RenderAgainAndAgain(State, MakeTables(State.range(0), 100), State.range(0));
}
BENCHMARK(BM_TablesOf100Rows)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
