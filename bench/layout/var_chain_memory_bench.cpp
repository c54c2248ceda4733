// The time and the peak memory of a page whose paragraphs each read a rule's
// chain of 200 custom properties, each a calc() of the one before plus a
// length (a pixel, or an em), through a width that reads the last link,
// built and laid out whole (parse, style, layout at 800 px). The paragraphs
// set the first link each to a value of its own, to one of 7 values, or set
// a middle link; or the rule sets it for all. Each link substituted in full
// for every paragraph held 80,000 tokens a paragraph (400 paragraphs: 5.2 s
// and 3.2 GB). Then chains of other links: through fallbacks, bare var(),
// a growing list, two chains reading each other; and a cycle of 400 through
// fallbacks that each paragraph breaks.
//
// Memory is counted by this program's operator new and delete (the bytes
// of each block as the allocator gives it): peak_MiB is the most the page
// held at once while it was built and laid out, held_MiB what it holds
// laid out.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "marro/css/style_vars.h"
#include "marro/dom/document.h"
#include "marro/testing/test_host.h"

namespace {

std::atomic<size_t> LiveBytes{0};
std::atomic<size_t> PeakBytes{0};

void* Counted(void* Block) {
  if (!Block) throw std::bad_alloc();
  const size_t Now = LiveBytes.fetch_add(malloc_usable_size(Block)) + malloc_usable_size(Block);
  size_t Peak = PeakBytes.load();
  while (Now > Peak && !PeakBytes.compare_exchange_weak(Peak, Now)) {
  }
  return Block;
}

void Uncounted(void* Block) noexcept {
  if (!Block) return;
  LiveBytes.fetch_sub(malloc_usable_size(Block));
  std::free(Block);
}

}  // namespace

void* operator new(size_t Size) {
  return Counted(std::malloc(Size ? Size : 1));
}
void* operator new[](size_t Size) {
  return Counted(std::malloc(Size ? Size : 1));
}
void* operator new(size_t Size, std::align_val_t Align) {
  return Counted(std::aligned_alloc(size_t(Align),
                                    (Size + size_t(Align) - 1) / size_t(Align) * size_t(Align)));
}
void* operator new[](size_t Size, std::align_val_t Align) {
  return operator new(Size, Align);
}
void operator delete(void* Block) noexcept {
  Uncounted(Block);
}
void operator delete[](void* Block) noexcept {
  Uncounted(Block);
}
void operator delete(void* Block, size_t) noexcept {
  Uncounted(Block);
}
void operator delete[](void* Block, size_t) noexcept {
  Uncounted(Block);
}
void operator delete(void* Block, std::align_val_t) noexcept {
  Uncounted(Block);
}
void operator delete[](void* Block, std::align_val_t) noexcept {
  Uncounted(Block);
}
void operator delete(void* Block, size_t, std::align_val_t) noexcept {
  Uncounted(Block);
}
void operator delete[](void* Block, size_t, std::align_val_t) noexcept {
  Uncounted(Block);
}

namespace {

// The rule: --v1 to --v200, each calc() of the one before plus Step, and
// a width reading the last; First, when given, sets --v0 for all.
std::string ChainRule(const std::string& Step, const std::string& First) {
  std::string Css = "p { width: var(--v200)";
  if (!First.empty()) Css += "; --v0: " + First;
  for (int I = 1; I <= 200; ++I)
    Css += "; --v" + std::to_string(I) + ": calc(var(--v" + std::to_string(I - 1) + ") + " + Step +
           ")";
  return Css + " }";
}

void BuildAndMeasure(benchmark::State& State, const std::string& Css,
                     std::string (*Paragraph)(int64_t)) {
  std::string Body;
  for (int64_t I = 0; I < State.range(0); ++I) Body += Paragraph(I);
  const std::string Html = "<!DOCTYPE html><html><head><style>" + Css + "</style></head><body>" +
                           Body + "</body></html>";
  marro::TMarroTestHost Host;
  double Peak = 0, Held = 0;
  for (auto _ : State) {
    const size_t Before = LiveBytes.load();
    PeakBytes.store(Before);
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Host);
    benchmark::DoNotOptimize(Document->Render(800));
    Peak = double(PeakBytes.load() - Before);
    Held = double(LiveBytes.load() - Before);
  }
  State.counters["peak_MiB"] = Peak / (1024 * 1024);
  State.counters["held_MiB"] = Held / (1024 * 1024);
}

std::string OwnFirstLink(int64_t I) {
  return "<p style=\"--v0: " + std::to_string(I % 500) + "px\">x</p>\n";
}

std::string OneOfSevenFirstLinks(int64_t I) {
  return "<p style=\"--v0: " + std::to_string(I % 7) + "px\">x</p>\n";
}

std::string OwnMiddleLink(int64_t I) {
  return "<p style=\"--v100: " + std::to_string(I % 500) + "px\">x</p>\n";
}

std::string PlainParagraph(int64_t) {
  return "<p>x</p>\n";
}

void BM_CalcChainFirstLinkPerParagraph(benchmark::State& State) {
  BuildAndMeasure(State, ChainRule("1px", ""), OwnFirstLink);
}

// The same with every link expanded as it is substituted (the tests' switch),
// at a quarter of the size: what the page cost before.
void BM_CalcChainFirstLinkPerParagraphExpandedAtOnce(benchmark::State& State) {
  marro::SetVarLinksExpandWhenRead(false);
  BuildAndMeasure(State, ChainRule("1px", ""), OwnFirstLink);
  marro::SetVarLinksExpandWhenRead(true);
}

// The links each the one before plus 1em: each paragraph's width waits for
// its font.
void BM_CalcChainInEmFirstLinkPerParagraph(benchmark::State& State) {
  BuildAndMeasure(State, ChainRule("1em", ""), OwnFirstLink);
}

void BM_CalcChainOneOfSevenFirstLinks(benchmark::State& State) {
  BuildAndMeasure(State, ChainRule("1px", ""), OneOfSevenFirstLinks);
}

void BM_CalcChainMiddleLinkPerParagraph(benchmark::State& State) {
  BuildAndMeasure(State, ChainRule("1px", "3px"), OwnMiddleLink);
}

void BM_CalcChainOfTheRuleAlone(benchmark::State& State) {
  BuildAndMeasure(State, ChainRule("1px", "3px"), PlainParagraph);
}

// Chains the links above do not cover, each paragraph setting the first
// link to a value of its own; each was expanded link by link for every
// paragraph (400 paragraphs: a minute and gigabytes).
//
// Each link reads the one before through the fallback of a name no element
// declares.
void BM_FallbackChainFirstLinkPerParagraph(benchmark::State& State) {
  std::string Css = "p { width: var(--v200)";
  for (int I = 1; I <= 200; ++I)
    Css += "; --v" + std::to_string(I) + ": var(--u, calc(var(--v" + std::to_string(I - 1) +
           ") + 1px))";
  BuildAndMeasure(State, Css + " }", OwnFirstLink);
}

// Two chains of 60 whose links each read the link before of both.
std::string TwoChainsFirstLinks(int64_t I) {
  const std::string Value = std::to_string(I % 500) + "px";
  return "<p style=\"--a0: " + Value + "; --b0: " + Value + "\">x</p>\n";
}

void BM_TwoChainsReadingBothFirstLinksPerParagraph(benchmark::State& State) {
  std::string Css = "p { width: var(--a60); height: var(--b60)";
  for (int I = 1; I <= 60; ++I) {
    const std::string A = "var(--a" + std::to_string(I - 1) + ")";
    const std::string B = "var(--b" + std::to_string(I - 1) + ")";
    Css += "; --a" + std::to_string(I) + ": max(" + A + ", " + B + ")";
    Css += "; --b" + std::to_string(I) + ": min(" + B + ", " + A + ")";
  }
  BuildAndMeasure(State, Css + " }", TwoChainsFirstLinks);
}

// Each link appends a name to the list of the one before; font-family reads
// the last.
std::string OwnFirstFamily(int64_t I) {
  return "<p style=\"--f0: Family" + std::to_string(I % 500) + "\">x</p>\n";
}

void BM_FamilyListChainFirstLinkPerParagraph(benchmark::State& State) {
  std::string Css = "p { font-family: var(--f200)";
  for (int I = 1; I <= 200; ++I)
    Css += "; --f" + std::to_string(I) + ": var(--f" + std::to_string(I - 1) + "), f" +
           std::to_string(I);
  BuildAndMeasure(State, Css + " }", OwnFirstFamily);
}

// Every other link is the link before, whole.
void BM_BareLinksBetweenCalcLinksFirstLinkPerParagraph(benchmark::State& State) {
  std::string Css = "p { width: var(--v200)";
  for (int I = 1; I <= 200; ++I) {
    const std::string Before = "var(--v" + std::to_string(I - 1) + ")";
    Css += "; --v" + std::to_string(I) + ": " + (I % 2 ? Before : "calc(" + Before + " + 1px)");
  }
  BuildAndMeasure(State, Css + " }", OwnFirstLink);
}

// 400 custom properties in a cycle through each other's fallbacks, which
// each paragraph breaks at one of them: all at --a7 (each paragraph used to
// substitute and hold all 400 of its own: 341 MB for 800 paragraphs in
// layout-dump), or each at another (the failing links past the limit of
// 256 names each held the names of all the failing links after them, and
// every link was a link of its own: 202 MB in layout-dump; then each
// paragraph of text kept some 150 failures for descendants it does not
// have: a peak of 67 MiB here, 88 MB in layout-dump; now 32 MiB and 48 MB).
std::string OwnCycleBreakAtA7(int64_t) {
  return "<p style=\"--a7: 3px\">x</p>\n";
}

std::string OwnCycleBreak(int64_t I) {
  return "<p style=\"--a" + std::to_string(I % 400) + ": " + std::to_string(I) + "px\">x</p>\n";
}

std::string CycleRule() {
  std::string Css = "p { width: var(--a0, 10px)";
  for (int I = 0; I < 400; ++I)
    Css += "; --a" + std::to_string(I) + ": var(--none, var(--a" + std::to_string((I + 1) % 400) +
           "))";
  return Css + " }";
}

void BM_CycleThroughFallbacksSameBreakPerParagraph(benchmark::State& State) {
  BuildAndMeasure(State, CycleRule(), OwnCycleBreakAtA7);
}

void BM_CycleThroughFallbacksOwnBreakPerParagraph(benchmark::State& State) {
  BuildAndMeasure(State, CycleRule(), OwnCycleBreak);
}

// The same with each link of its own (the tests' switch): what the page
// cost before the links that are one value whole, or that failed alike on
// every paragraph, shared it.
void BM_CycleThroughFallbacksOwnBreakPerParagraphLinksOfTheirOwn(benchmark::State& State) {
  marro::SetVarLinksShared(false);
  BuildAndMeasure(State, CycleRule(), OwnCycleBreak);
  marro::SetVarLinksShared(true);
}

BENCHMARK(BM_CalcChainFirstLinkPerParagraph)->Arg(400)->Arg(800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainFirstLinkPerParagraphExpandedAtOnce)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainInEmFirstLinkPerParagraph)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainOneOfSevenFirstLinks)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainMiddleLinkPerParagraph)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CalcChainOfTheRuleAlone)->Arg(400)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FallbackChainFirstLinkPerParagraph)->Arg(100)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoChainsReadingBothFirstLinksPerParagraph)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FamilyListChainFirstLinkPerParagraph)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLinksBetweenCalcLinksFirstLinkPerParagraph)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CycleThroughFallbacksSameBreakPerParagraph)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleThroughFallbacksOwnBreakPerParagraph)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CycleThroughFallbacksOwnBreakPerParagraphLinksOfTheirOwn)
    ->Arg(800)
    ->Unit(benchmark::kMillisecond);

}  // namespace
