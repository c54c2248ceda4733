// The tree with 1k, 100k and 1M nodes: creating the nodes, and finding the
// node at a vertical position through the position cache. Both report nodes
// (or look-ups) per second; the cost of one should not grow with the tree.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vorel-tree/core.h"
#include "widgets/forms.h"

namespace {

using namespace vorel;

class TBenchTree : public TBaseVorelTree {
 public:
  TBenchTree() : TBaseVorelTree(nullptr) {}

 protected:
  void PaintNodeContent(TVRCellPaintState&) override {}
  void MainColumnSwitched() override {}
};

void EnsureApplication() {
  static const bool initialised = [] {
    widgets::Application->Initialize(widgets::wskHeadless);
    return true;
  }();
  (void)initialised;
}

void BM_Populate(benchmark::State& state) {
  EnsureApplication();
  const auto count = static_cast<uint32_t>(state.range(0));
  // One untimed build first fills the node memory reserve: the runs measure
  // building a list again, as a refreshed list does, rather than the first
  // touch of fresh pages.
  {
    TBenchTree warmUp;
    warmUp.SetRootNodeCount(count);
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto tree = std::make_unique<TBenchTree>();
    state.ResumeTiming();
    tree->SetRootNodeCount(count);
    benchmark::DoNotOptimize(tree->RootNode()->TotalCount);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetLabel("nodes");
}

void BM_GetNodeAtWithCache(benchmark::State& state) {
  EnsureApplication();
  const auto count = static_cast<uint32_t>(state.range(0));
  TBenchTree tree;
  tree.Handle();
  tree.SetRootNodeCount(count);
  // Initialise every row once, so the look-ups below measure the walk only.
  for (PVorelNode n = tree.GetFirst(); n != nullptr; n = tree.GetNext(n)) {
  }
  tree.ValidateCache();
  while (count > CacheThreshold && !tree.TreeStates().Contains(tsUseCache))
    widgets::Application->HandleMessage();
  const uint32_t range = static_cast<uint32_t>(tree.RangeY());
  uint32_t seed = 12345;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    int32_t top;
    benchmark::DoNotOptimize(tree.GetNodeAt(static_cast<int32_t>(seed % range), false, top));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.SetLabel(tree.TreeStates().Contains(tsUseCache) ? "look-ups, cached" : "look-ups, walked");
}

BENCHMARK(BM_Populate)->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNodeAtWithCache)
    ->Arg(1000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
