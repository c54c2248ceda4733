// Block layout of a long page: N paragraphs (10,000 in the main case) with
// collapsing margins, every tenth beside a float and every twentieth a
// formatting-context root, laid out again and again at one width. Reports
// boxes per second at 1k, 10k and 100k blocks; the time should grow
// linearly.
//
// Inline layout of a text-heavy page: 1 MB (and 4 MB) of HTML paragraphs
// of words with bold, italic, link and padded span markup, a float every
// tenth paragraph, justified every third. Reports MB of HTML per second;
// the time should grow linearly.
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

std::string MakeTextPage(int64_t Bytes) {
  static const char* const kWords[] = {"lorem", "ipsum",       "dolor",      "sit",
                                       "amet",  "consectetur", "adipiscing", "elit",
                                       "sed",   "do",          "eiusmod",    "tempor"};
  std::string Page =
      "<!DOCTYPE html><style>p { margin: 6px 0 } .j { text-align: justify } "
      ".f { float: left; width: 60px; height: 40px } .s { padding: 0 2px; border: 1px solid } "
      "</style><body>";
  Page.reserve(static_cast<size_t>(Bytes) + 512);
  size_t Word = 0;
  for (int64_t Para = 0; static_cast<int64_t>(Page.size()) < Bytes; ++Para) {
    Page += Para % 3 == 0 ? "<p class=j>" : "<p>";
    if (Para % 10 == 0) Page += "<span class=f></span>";
    for (int I = 0; I < 60; ++I, ++Word) {
      const char* W = kWords[Word % 12];
      switch (I % 15) {
        case 3:
          Page += "<b>" + std::string(W) + "</b> ";
          break;
        case 7:
          Page += "<i>" + std::string(W) + " " + kWords[(Word + 1) % 12] + "</i> ";
          break;
        case 11:
          Page += "<a href=#x>" + std::string(W) + "</a> ";
          break;
        case 13:
          Page += "<span class=s>" + std::string(W) + "</span> ";
          break;
        default:
          Page += W;
          Page += ' ';
      }
    }
    Page += "</p>\n";
  }
  return Page + "</body>";
}

void BM_InlineLayout(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const std::string Page = MakeTextPage(State.range(0) << 20);
  const auto Document = marro::TMarroDocument::CreateFromString(Page, &Host);
  // The first layout builds the render tree; only layout is measured.
  Document->Render(800);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(Page.size()));
  State.SetComplexityN(State.range(0));
  State.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(State.iterations()) * double(Page.size()) / 1e6,
                         benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InlineLayout)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One word of N characters (10k and 100k) in a column 200 px wide that
// lets it break anywhere: every layout cuts it into lines anew. The time
// should grow linearly (a little over, for the halving search in each
// line's piece).
void BM_OverflowWrapWord(benchmark::State& State) {
  marro::TMarroTestHost Host;
  const std::string Page = "<!DOCTYPE html><body><div style='width:200px;overflow-wrap:anywhere'>" +
                           std::string(static_cast<size_t>(State.range(0)), 'a') + "</div></body>";
  const auto Document = marro::TMarroDocument::CreateFromString(Page, &Host);
  for (auto _ : State) benchmark::DoNotOptimize(Document->Render(800));
  State.SetItemsProcessed(State.iterations() * State.range(0));
  State.SetComplexityN(State.range(0));
}
BENCHMARK(BM_OverflowWrapWord)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
