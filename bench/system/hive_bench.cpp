// Parse time of wide hives: one key with 100,000 subkeys (given in reverse
// order, the worst case for a sorted list) and one key with 100,000 values.
#include <benchmark/benchmark.h>

#include <string>

#include "system/registry_hive.h"

namespace {

constexpr int kCount = 100000;
constexpr char kHeader[] = "QUORLYN-REGISTRY 1\n";

std::string SiblingKeys() {
  std::string text = kHeader;
  for (int i = kCount - 1; i >= 0; --i) text += "[Root\\Key" + std::to_string(i) + "]\n";
  return text;
}

std::string ValuesInOneKey() {
  std::string text = std::string(kHeader) + "[Root]\n";
  for (int i = 0; i < kCount; ++i) text += "\"Value" + std::to_string(i) + "\"=dword:00000001\n";
  return text;
}

void Parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    sys::hive::TKey root;
    if (!sys::hive::Parse(text, root)) state.SkipWithError("the hive did not parse");
    benchmark::DoNotOptimize(root.SubKeys.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_HiveSiblingKeys(benchmark::State& state) {
  static const std::string text = SiblingKeys();
  Parse(state, text);
}
BENCHMARK(BM_HiveSiblingKeys)->Unit(benchmark::kMillisecond);

void BM_HiveValuesInOneKey(benchmark::State& state) {
  static const std::string text = ValuesInOneKey();
  Parse(state, text);
}
BENCHMARK(BM_HiveValuesInOneKey)->Unit(benchmark::kMillisecond);

}  // namespace
