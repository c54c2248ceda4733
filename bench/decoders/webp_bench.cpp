// WebP decoding throughput on the public test corpus: lossy (VP8 with the loop
// filter and fancy upsampling), lossy with an alpha plane, and lossless
// (VP8L with every transform). Rates count decoded pixels and the output
// bytes (4 per pixel); the benchmarks are skipped when the corpus is missing.
// webp_peer_bench sets the decoder beside libwebp's.

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marro/decoders/webp_decoder.h"

namespace {

std::vector<uint8_t> ReadCorpusFile(const std::string& name) {
  std::ifstream in(std::string(VOL_TESTDATA_DIR) + "/webp/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Decodes webp/`name` once per iteration with `decode(file, width, height)`,
// which returns the pixels (nullptr when it cannot decode them).
template <typename Decode>
void DecodeWith(benchmark::State& state, const std::string& name, Decode decode) {
  const std::vector<uint8_t> file = ReadCorpusFile(name);
  if (file.empty()) {
    state.SkipWithError(("test data not found: webp/" + name).c_str());
    return;
  }
  int64_t pixels = 0;
  for (auto _ : state) {
    int32_t width = 0, height = 0;
    uint8_t* out = decode(file, width, height);
    if (!out) {
      state.SkipWithError(("cannot decode webp/" + name).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
    marro::FreeWebPPixels(out);
    pixels = static_cast<int64_t>(width) * height;
  }
  state.SetItemsProcessed(state.iterations() * pixels);
  state.SetBytesProcessed(state.iterations() * pixels * 4);
}

void DecodeFile(benchmark::State& state, const std::string& name, marro::TMarroWebPLayout layout) {
  DecodeWith(state, name,
             [layout](const std::vector<uint8_t>& file, int32_t& width, int32_t& height) {
               return marro::WebPDecode(file.data(), file.size(), layout, width, height);
             });
}

// A 24-megapixel photograph.
void BM_WebPLossyLarge(benchmark::State& state) {
  DecodeFile(state, "bryce.webp", marro::wlBgra);
}
BENCHMARK(BM_WebPLossyLarge)->Unit(benchmark::kMillisecond);

void BM_WebPLossySmall(benchmark::State& state) {
  DecodeFile(state, "test.webp", marro::wlBgra);
}
BENCHMARK(BM_WebPLossySmall)->Unit(benchmark::kMicrosecond);

// 1000 × 307 with a lossless-compressed, filtered alpha plane.
void BM_WebPLossyWithAlpha(benchmark::State& state) {
  DecodeFile(state, "lossy_alpha1.webp", marro::wlBgra);
}
BENCHMARK(BM_WebPLossyWithAlpha)->Unit(benchmark::kMicrosecond);

// 512 × 512 with predictor, cross-colour and subtract-green transforms.
void BM_WebPLossless(benchmark::State& state) {
  DecodeFile(state, "lossless_color_transform.webp", marro::wlBgra);
}
BENCHMARK(BM_WebPLossless)->Unit(benchmark::kMicrosecond);

void BM_WebPLosslessNearLossless(benchmark::State& state) {
  DecodeFile(state, "near_lossless_75.webp", marro::wlBgra);
}
BENCHMARK(BM_WebPLosslessNearLossless)->Unit(benchmark::kMicrosecond);

// Straight into the canvas's premultiplied form.
void BM_WebPPremultiplied(benchmark::State& state) {
  DecodeWith(state, "lossy_alpha1.webp",
             [](const std::vector<uint8_t>& file, int32_t& width, int32_t& height) {
               uint8_t* out = nullptr;
               return marro::DecodeWebPPremultiplied(file.data(), static_cast<int32_t>(file.size()),
                                                     width, height, out)
                          ? out
                          : nullptr;
             });
}
BENCHMARK(BM_WebPPremultiplied)->Unit(benchmark::kMicrosecond);

}  // namespace
