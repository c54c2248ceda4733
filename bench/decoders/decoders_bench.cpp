// Decoding throughput of the image decoders on large generated inputs, and the
// floor under PNG decoding: inflating the same image data alone. Every PNG
// benchmark counts the decoded image's bytes (4 per pixel), so the ratio of
// their rates is the ratio of their times.
//
// Each decode writes into freshly allocated buffers (the canvas, one copy per
// frame), so on machines where first-touch page faults are slow (virtual
// machines) they can outweigh the decoding itself; running with
// MALLOC_TRIM_THRESHOLD_ and MALLOC_MMAP_THRESHOLD_ set high keeps the memory
// mapped between iterations and shows the decoding work alone.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "marro/base/encoding.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/tests/image_builders.h"

namespace {

using imgtest::Bytes;

constexpr int kPngSize = 2048;
constexpr int kGifWidth = 512, kGifHeight = 512, kGifFrames = 60;

// A photo-like RGBA image: smooth gradients, some noise and an alpha ramp,
// filtered with Paeth, Sub and Up as an encoder would pick them.
struct LargePng {
  Bytes File;       // a one-frame APNG: acTL and fcTL before the image data
  Bytes ImageData;  // the zlib stream of all IDAT chunks
  int64_t RawSize = 0;
};

const LargePng& Png() {
  static const LargePng png = [] {
    const int w = kPngSize, h = kPngSize;
    const size_t stride = size_t(w) * 4;
    uint32_t seed = 1;
    Bytes image(stride * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525 + 1013904223;
        const int noise = int(seed >> 29) - 4;
        uint8_t* p = &image[y * stride + x * 4];
        p[0] = uint8_t(std::clamp((x * 255) / w + noise, 0, 255));
        p[1] = uint8_t(std::clamp((y * 255) / h + noise, 0, 255));
        p[2] = uint8_t(std::clamp(((x + y) * 127) / w + noise, 0, 255));
        p[3] = uint8_t(255 - (x * 64) / w);
      }
    Bytes raw;
    raw.reserve((stride + 1) * h);
    for (int y = 0; y < h; ++y) {
      const uint8_t kind = y == 0 ? 1 : uint8_t(y % 3 == 0 ? 2 : 4);  // Sub, Up, Paeth
      raw.push_back(kind);
      const uint8_t* row = &image[y * stride];
      const uint8_t* up = y ? row - stride : nullptr;
      for (size_t i = 0; i < stride; ++i) {
        const int a = i >= 4 ? row[i - 4] : 0, b = up ? up[i] : 0,
                  c = (up && i >= 4) ? up[i - 4] : 0;
        int predictor = a;
        if (kind == 2) predictor = b;
        if (kind == 4) {
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
        }
        raw.push_back(uint8_t(row[i] - predictor));
      }
    }
    LargePng result;
    result.RawSize = int64_t(raw.size());
    result.ImageData = imgtest::Zlib(raw);
    std::vector<imgtest::PngChunk> chunks = {imgtest::Ihdr(w, h, 8, 6), imgtest::Actl(1, 0),
                                             imgtest::Fctl(0, w, h, 0, 0)};
    for (size_t pos = 0; pos < result.ImageData.size(); pos += 65536) {
      const size_t end = std::min(result.ImageData.size(), pos + 65536);
      chunks.push_back({"IDAT", Bytes(result.ImageData.begin() + long(pos),
                                      result.ImageData.begin() + long(end))});
    }
    chunks.push_back({"IEND", {}});
    result.File = imgtest::PngFile(chunks);
    return result;
  }();
  return png;
}

// An animation of a ball-like blob and a moving band over a patterned
// background, with transparency and every disposal method.
const Bytes& Gif() {
  static const Bytes gif = [] {
    std::vector<imgtest::Rgb> palette(256);
    for (int i = 0; i < 256; ++i)
      palette[i] = {uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)};
    imgtest::GifBuilder builder(kGifWidth, kGifHeight, palette);
    builder.Loop(0);
    imgtest::GifImage background;
    background.Width = kGifWidth;
    background.Height = kGifHeight;
    background.Indexes.resize(size_t(kGifWidth) * kGifHeight);
    for (int y = 0; y < kGifHeight; ++y)
      for (int x = 0; x < kGifWidth; ++x)
        background.Indexes[size_t(y) * kGifWidth + x] = uint8_t(((x / 16) ^ (y / 16)) * 37 + y / 8);
    builder.Control(4, 1).Image(background);
    for (int f = 1; f < kGifFrames; ++f) {
      imgtest::GifImage sprite;
      sprite.Width = 256;
      sprite.Height = 256;
      sprite.Left = (f * 37) % (kGifWidth - 256);
      sprite.Top = (f * 23) % (kGifHeight - 256);
      sprite.Indexes.resize(256 * 256);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          const int dx = x - 128, dy = y - 128;
          sprite.Indexes[size_t(y) * 256 + x] =
              dx * dx + dy * dy < 120 * 120 ? uint8_t((dx * dx + dy * dy) / 60 + f) : 0;
        }
      builder.Control(4, f % 4, 0).Image(sprite);
    }
    return builder.Finish();
  }();
  return gif;
}

void BM_DecodeLargeApng(benchmark::State& state) {
  const LargePng& png = Png();
  for (auto _ : state) {
    imgtest::ByteStream stream(png.File);
    marro::TMarroRawAnimation animation;
    if (!marro::DecodeApng(&stream, animation)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(animation.Frames.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kPngSize) * kPngSize * 4);
  state.counters["compressed_bytes"] = double(png.ImageData.size());
}
BENCHMARK(BM_DecodeLargeApng)->Unit(benchmark::kMillisecond);

void BM_InflateLargeApngImageData(benchmark::State& state) {
  const LargePng& png = Png();
  for (auto _ : state) {
    Bytes out;
    if (!marro::InflateBytes(png.ImageData, out, png.RawSize))
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kPngSize) * kPngSize * 4);
}
BENCHMARK(BM_InflateLargeApngImageData)->Unit(benchmark::kMillisecond);

void BM_DecodeAnimatedGif(benchmark::State& state) {
  const Bytes& gif = Gif();
  for (auto _ : state) {
    imgtest::ByteStream stream(gif);
    marro::TMarroRawAnimation animation;
    if (!marro::DecodeGif(&stream, animation) || animation.Frames.size() != kGifFrames)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(animation.Frames.data());
  }
  state.SetItemsProcessed(state.iterations() * kGifFrames);
  state.SetBytesProcessed(state.iterations() * int64_t(kGifFrames) * kGifWidth * kGifHeight * 4);
  state.counters["file_bytes"] = double(gif.size());
}
BENCHMARK(BM_DecodeAnimatedGif)->Unit(benchmark::kMillisecond);

}  // namespace
