// The memory a built and laid-out page holds (parse, style, layout at
// 800 px, as the view keeps it), per paragraph or line, at two sizes: the
// bytes per item should stay flat as the page doubles. Measured as the
// growth of the heap in use (mallinfo2) while the document lives, so it is
// the engine's own records, not the process's; the time is reported too.
//
// Paragraphs: N paragraphs of ten words and a number, the page kind of
// bench/pages/pages-vs-chromium. Line breaks: N "word<br>" lines in one
// block. Table rows: one table of N rows of ten short cells, as in
// table_bench, plain, with a collapsed border and padding on every cell, and
// striped.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

const char* const kWords[] = {"lorem",      "ipsum", "dolor", "sit", "amet",    "consectetur",
                              "adipiscing", "elit",  "sed",   "do",  "eiusmod", "tempor"};

std::string Paragraphs(int64_t Count) {
  std::string Body;
  for (int64_t I = 0; I < Count; ++I) {
    Body += "<p>";
    for (int64_t K = 0; K < 10; ++K) {
      Body += kWords[(I * 7 + K * 3) % (sizeof(kWords) / sizeof(kWords[0]))];
      Body += ' ';
    }
    Body += std::to_string(I) + ".</p>\n";
  }
  return Body;
}

std::string LineBreaks(int64_t Count) {
  std::string Body = "<div>";
  for (int64_t I = 0; I < Count; ++I) Body += "word<br>";
  return Body + "</div>";
}

// One table of N rows of 10 short text cells (the table of table_bench).
std::string TableRows(int64_t Count) {
  std::string Body = "<table>";
  for (int64_t R = 0; R < Count; ++R) {
    Body += "<tr>";
    for (int64_t C = 0; C < 10; ++C)
      Body += (R + C) % 7 == 0 ? "<td>ab cd ef</td>" : "<td>x" + std::to_string(C) + "</td>";
    Body += "</tr>";
  }
  return Body + "</table>";
}

// Large blocks are mapped on their own (hblkhd) or taken from the heap
// (uordblks), as the allocator's mapping threshold has moved with what was
// freed before: both count.
size_t HeapInUse() {
  const struct mallinfo2 Info = mallinfo2();
  return Info.uordblks + Info.hblkhd;
}

void HeldPerItem(benchmark::State& State, const std::string& Body) {
  const std::string Html =
      "<!DOCTYPE html><html><head><title>bench</title></head><body>" + Body + "</body></html>";
  marro::TMarroTestHost Host;
  double Held = 0;
  for (auto _ : State) {
    const size_t Before = HeapInUse();
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Host);
    benchmark::DoNotOptimize(Document->Render(800));
    Held = double(HeapInUse() - Before);
  }
  const double Items = double(State.range(0));
  State.counters["MiB"] = Held / (1024 * 1024);
  State.counters["bytes_per_item"] = Held / Items;
  State.SetComplexityN(State.range(0));
}

void BM_ParagraphsHeld(benchmark::State& State) {
  HeldPerItem(State, Paragraphs(State.range(0)));
}

void BM_LineBreaksHeld(benchmark::State& State) {
  HeldPerItem(State, LineBreaks(State.range(0)));
}

void BM_TableRowsHeld(benchmark::State& State) {
  HeldPerItem(State, TableRows(State.range(0)));
}

// The same table with a border and padding on every cell, collapsed: the
// rules declare the same values for every cell, which the cells of a
// row read from one block; held should stay near the plain table's.
void BM_BorderedTableRowsHeld(benchmark::State& State) {
  HeldPerItem(State,
              "<style>table { border-collapse: collapse } td { border: 1px solid #ccc; "
              "padding: 2px 4px }</style>" +
                  TableRows(State.range(0)));
}

// The plain table striped by a rule on every other row's cells: the cells
// of a row hold the background the rule declares (a colour beside lists of
// positions, sizes and repeats) between them, as the plain table's cells
// hold their values; held should stay near the plain table's.
void BM_ZebraTableRowsHeld(benchmark::State& State) {
  HeldPerItem(State,
              "<style>tr:nth-child(even) td { background: #eee }</style>" +
                  TableRows(State.range(0)));
}

BENCHMARK(BM_ParagraphsHeld)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineBreaksHeld)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TableRowsHeld)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BorderedTableRowsHeld)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZebraTableRowsHeld)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
