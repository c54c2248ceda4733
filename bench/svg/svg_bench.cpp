// Loading and path-data throughput of the SVG renderer.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marro/svg/svg_renderer.h"

namespace {

using namespace marro;

// Counts the operations so the work cannot be optimised away.
class TCountingRenderer : public TMarroSvgRenderer {
 public:
  int64_t Count = 0;
  void MoveTo(float, float) override { ++Count; }
  void LineTo(float, float) override { ++Count; }
  void CurveTo(float, float, float, float, float, float) override { ++Count; }
  void ClosePath() override { ++Count; }
  void SaveState() override {}
  void RestoreState() override {}
  void ApplyTransform(const TMarroMatrix&) override {}
  void DrawPath(const TMarroSvgState&) override {}
  void BeginOpacityGroup(float) override {}
  void EndOpacityGroup() override {}
  void ClipToPath(bool) override {}
  void PushMask(const std::string&, float, float, float, float) override {}
  void PopMask() override {}
  float MeasureText(const std::string&, const TMarroSvgState&) override { return 0; }
  bool RatioDisabled() override { return false; }
  void DrawInRect(float, float, float, float) override {}
};

std::string LongPath() {
  std::string d = "M10 10";
  for (int i = 0; i < 2000; ++i)
    d += " L20.5,30.25 c1.5-2 3 4 5.5 6 Q10 10 20 0 a5 5 0 1110 0 h-3.5 v2e1 s1 2 3 4 Z";
  return d;
}

void BM_PathData(benchmark::State& state) {
  const std::string d = LongPath();
  TCountingRenderer renderer;
  for (auto _ : state) renderer.EmitPathCommands(TMarroSvgRenderer::ParsePathData(d));
  benchmark::DoNotOptimize(renderer.Count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_PathData);

void BM_Transform(benchmark::State& state) {
  const std::string text =
      "translate(10,20) rotate(45 5 5) scale(2, 3) skewX(10) matrix(1 0 0 1 4 5)";
  TMarroMatrix matrix;
  for (auto _ : state) {
    TMarroSvgRenderer::ParseTransform(matrix, text);
    benchmark::DoNotOptimize(matrix);
  }
}
BENCHMARK(BM_Transform);

// Every SVG of the public rendering suite, loaded once per iteration.
void BM_LoadSuite(benchmark::State& state) {
  const char* env = std::getenv("TESTDATA_DIR");
  const std::filesystem::path folder =
      std::filesystem::path(env && *env ? env : VOL_TESTDATA_DIR) / "svg" / "tests";
  if (!std::filesystem::exists(folder)) {
    state.SkipWithError("svg test data not found (set TESTDATA_DIR)");
    return;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".svg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TCountingRenderer renderer;
  for (auto _ : state) {
    for (const std::string& text : files) {
      float w = 0, h = 0;
      benchmark::DoNotOptimize(
          renderer.LoadFromText(text.data(), static_cast<int32_t>(text.size()), w, h));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_LoadSuite)->Unit(benchmark::kMillisecond);

}  // namespace
