// Layouts whose cost used to grow faster than the page: each is laid out
// again and again at one width, and each should take time in proportion to
// its size.
//
// Empty inline boxes on one line: a paragraph followed by N empty <b></b>
// (10,000, 50,000 and 100,000); every box puts two markers on the same line.
//
// Nested boxes: N levels (10, 20 and 100) of flex containers, of grid
// containers or of tables, a few words in the innermost. Each level measures
// what it holds before laying it out, so without a measurement cache per box
// the work doubles (or triples) with each level.
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

void RenderAgainAndAgain(benchmark::State& State, const std::string& Page) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(Page, &Host);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}

void BM_EmptyInlines(benchmark::State& State) {
  std::string Page = "<!DOCTYPE html><body><p>";
  for (int64_t I = 0; I < State.range(0); ++I) Page += "<b></b>";
  RenderAgainAndAgain(State, Page + "</p></body>");
}
BENCHMARK(BM_EmptyInlines)
    ->Arg(10000)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Depth levels of Open ... Close around a few words.
std::string Nested(int64_t Depth, const std::string& Open, const std::string& Close) {
  std::string Page = "<!DOCTYPE html><body>";
  for (int64_t I = 0; I < Depth; ++I) Page += Open;
  Page += "a few words";
  for (int64_t I = 0; I < Depth; ++I) Page += Close;
  return Page + "</body>";
}

void BM_NestedFlex(benchmark::State& State) {
  RenderAgainAndAgain(State, Nested(State.range(0), "<div style='display:flex'>", "</div>"));
}
void BM_NestedGrid(benchmark::State& State) {
  RenderAgainAndAgain(State, Nested(State.range(0), "<div style='display:grid'>", "</div>"));
}
void BM_NestedTables(benchmark::State& State) {
  RenderAgainAndAgain(State, Nested(State.range(0), "<table><tr><td>", "</td></tr></table>"));
}
BENCHMARK(BM_NestedFlex)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedGrid)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NestedTables)->Arg(10)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
