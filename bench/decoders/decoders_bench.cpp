// Decoding throughput of the image decoders on large generated inputs, and the
// floor under PNG decoding: inflating the same image data alone.
//
// The PNG cases decode photo-like 4000 x 4000 images (RGB and RGBA, every
// row with one filter type, and a mix as encoders pick them) and, in the same
// loop, inflate the image's zlib stream into a fresh buffer of the raw size.
// Their counters give both medians and decode_over_inflate, the ratio the
// decoder is held to.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <tuple>
#include <utility>

#include "bench/decoders/bench_gifs.h"
#include "bench/peer_timing.h"
#include "marro/base/encoding.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/tests/image_builders.h"
#include "tools/imgdecode/image_files.h"

namespace {

using bench::Median;

using imgtest::Bytes;

constexpr int kGifWidth = benchgifs::kWidth, kGifHeight = benchgifs::kHeight,
              kGifFrames = benchgifs::kFrames;

// Filter choices: a single type for every row, or the mix an encoder makes.
constexpr int kMixedFilters = 5;

struct LargePng {
  Bytes File;       // a one-frame APNG: acTL and fcTL before the image data
  Bytes ImageData;  // the zlib stream of all IDAT chunks
  int64_t RawSize = 0;
};

uint8_t Predict(int kind, int a, int b, int c) {
  switch (kind) {
    case 1:
      return uint8_t(a);
    case 2:
      return uint8_t(b);
    case 3:
      return uint8_t((a + b) >> 1);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      return uint8_t((pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c));
    }
    default:
      return 0;
  }
}

// A photo-like image: smooth gradients with some noise (and an alpha ramp),
// filtered and compressed the way an encoder would.
LargePng MakePng(int size, int channels, int filter) {
  const int w = size, h = size;
  const size_t stride = size_t(w) * channels;
  uint32_t seed = 1;
  Bytes image(stride * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525 + 1013904223;
      const int noise = int(seed >> 29) - 4;
      uint8_t* p = &image[y * stride + size_t(x) * channels];
      p[0] = uint8_t(std::clamp((x * 255) / w + noise, 0, 255));
      p[1] = uint8_t(std::clamp((y * 255) / h + noise, 0, 255));
      p[2] = uint8_t(std::clamp(((x + y) * 127) / w + noise, 0, 255));
      if (channels == 4) p[3] = uint8_t(255 - (x * 64) / w);
    }
  Bytes raw;
  raw.reserve((stride + 1) * h);
  for (int y = 0; y < h; ++y) {
    uint8_t kind = uint8_t(filter);
    if (filter == kMixedFilters) kind = y == 0 ? 1 : uint8_t(y % 3 == 0 ? 2 : 4);
    raw.push_back(kind);
    const uint8_t* row = &image[y * stride];
    const uint8_t* up = y ? row - stride : nullptr;
    for (size_t i = 0; i < stride; ++i) {
      const size_t d = size_t(channels);
      const int a = i >= d ? row[i - d] : 0, b = up ? up[i] : 0, c = (up && i >= d) ? up[i - d] : 0;
      raw.push_back(uint8_t(row[i] - Predict(kind, a, b, c)));
    }
  }
  LargePng result;
  result.RawSize = int64_t(raw.size());
  result.ImageData = imgtest::Zlib(raw);
  std::vector<imgtest::PngChunk> chunks = {imgtest::Ihdr(w, h, 8, channels == 4 ? 6 : 2),
                                           imgtest::Actl(1, 0), imgtest::Fctl(0, w, h, 0, 0)};
  for (size_t pos = 0; pos < result.ImageData.size(); pos += 65536) {
    const size_t end = std::min(result.ImageData.size(), pos + 65536);
    chunks.push_back({"IDAT", Bytes(result.ImageData.begin() + long(pos),
                                    result.ImageData.begin() + long(end))});
  }
  chunks.push_back({"IEND", {}});
  result.File = imgtest::PngFile(chunks);
  return result;
}

// Images are made on first use, so a filtered run makes only its own.
const LargePng& Png(int size, int channels, int filter) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<LargePng>> cache;
  auto& slot = cache[{size, channels, filter}];
  if (!slot) slot = std::make_unique<LargePng>(MakePng(size, channels, filter));
  return *slot;
}

template <typename F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Args: image size, channels (3 or 4), filter type (0..4, 5 = mixed).
void BM_PngDecodeVersusInflate(benchmark::State& state) {
  const int size = int(state.range(0)), channels = int(state.range(1)),
            filter = int(state.range(2));
  const LargePng& png = Png(size, channels, filter);
  std::vector<double> decodeMs, inflateMs, warmInflateMs;
  // A second baseline inflates into memory touched beforehand: zlib's own
  // time, without the kernel handing out and zeroing fresh pages, which the
  // decoder's output and the first baseline both pay.
  const std::unique_ptr<uint8_t[]> warm(new uint8_t[size_t(png.RawSize)]);
  std::memset(warm.get(), 0, size_t(png.RawSize));
  auto inflateInto = [&](uint8_t* out) {
    marro::TMarroInflater inflater(png.ImageData.data(), png.ImageData.size());
    if (inflater.Read(out, size_t(png.RawSize)) != png.RawSize)
      state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out);
  };
  for (auto _ : state) {
    inflateMs.push_back(TimeMs([&] {
      std::unique_ptr<uint8_t[]> out(new uint8_t[size_t(png.RawSize)]);
      inflateInto(out.get());
    }));
    warmInflateMs.push_back(TimeMs([&] { inflateInto(warm.get()); }));
    decodeMs.push_back(TimeMs([&] {
      imgtest::ByteStream stream(png.File);
      marro::TMarroRawAnimation animation;
      if (!marro::DecodeApng(&stream, animation)) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(animation.Frames.data());
    }));
  }
  const double decode = Median(decodeMs), inflate = Median(inflateMs),
               warmInflate = Median(warmInflateMs);
  state.counters["decode_ms"] = decode;
  state.counters["inflate_ms"] = inflate;
  state.counters["decode_over_inflate"] = inflate > 0 ? decode / inflate : 0;
  state.counters["decode_over_warm_inflate"] = warmInflate > 0 ? decode / warmInflate : 0;
  state.counters["compressed_MB"] = double(png.ImageData.size()) / 1e6;
}

void PngCases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"size", "channels", "filter"});
  for (int channels : {3, 4})
    for (int filter = 0; filter <= kMixedFilters; ++filter) b->Args({4000, channels, filter});
  b->Args({2048, 4, kMixedFilters});  // the earlier large-APNG case
}
BENCHMARK(BM_PngDecodeVersusInflate)->Apply(PngCases)->Unit(benchmark::kMillisecond)->Iterations(5);

// imgdecode writing one decoded 4000 x 4000 RGBA frame as PNG.
void BM_ImgdecodeWritePng(benchmark::State& state) {
  const LargePng& png = Png(4000, 4, kMixedFilters);
  imgtest::ByteStream stream(png.File);
  marro::TMarroRawAnimation animation;
  if (!marro::DecodeApng(&stream, animation)) {
    state.SkipWithError("decode failed");
    return;
  }
  marro::TMarroAnimComposer composer(animation);
  imgdecode::Frame frame{animation.Width, animation.Height, 8, composer.Compose(0), nullptr};
  const std::string path =
      (std::filesystem::temp_directory_path() / "decoders_bench_frame.png").string();
  for (auto _ : state) {
    std::string error;
    if (!imgdecode::WritePng(path, frame, error)) state.SkipWithError(error.c_str());
  }
  state.counters["file_MB"] = double(std::filesystem::file_size(path)) / 1e6;
  std::remove(path.c_str());
}
BENCHMARK(BM_ImgdecodeWritePng)->Unit(benchmark::kMillisecond)->Iterations(3);

// Still pictures decoded again and again the way imgdecode and the canvas
// decode them, in a process whose heap is left as it is: each decode's
// output is fresh memory, so the counters show what first touches of pages
// cost beside the decoding (page_faults: minor faults a decode). Cases: a
// 2048 x 2048 and a 2048 x 4096 RGBA PNG (twice the pixels), and the
// corpus's 1000 x 307 lossy WebP with an alpha plane.
void BM_DecodeStillPicture(benchmark::State& state) {
  Bytes file;
  if (state.range(0) > 0) {
    // Smooth gradients with some noise, each row stored with filter type 0.
    const int w = 2048, h = int(state.range(0));
    Bytes raw;
    raw.reserve((size_t(w) * 4 + 1) * h);
    uint32_t seed = 1;
    for (int y = 0; y < h; ++y) {
      raw.push_back(0);
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525 + 1013904223;
        const int noise = int(seed >> 29) - 4;
        raw.push_back(uint8_t(std::clamp(x * 255 / w + noise, 0, 255)));
        raw.push_back(uint8_t(std::clamp(y * 255 / h + noise, 0, 255)));
        raw.push_back(uint8_t(std::clamp((x + y) * 127 / w + noise, 0, 255)));
        raw.push_back(uint8_t(255 - x * 64 / w));
      }
    }
    file =
        imgtest::PngFile({imgtest::Ihdr(w, h, 8, 6), {"IDAT", imgtest::Zlib(raw)}, {"IEND", {}}});
  } else {
    std::FILE* f =
        std::fopen((std::string(VOL_TESTDATA_DIR) + "/webp/lossy_alpha1.webp").c_str(), "rb");
    if (!f) {
      state.SkipWithError("test data not found: webp/lossy_alpha1.webp");
      return;
    }
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
      file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
  }
  const std::vector<uint8_t> data(file.begin(), file.end());
  long faults = 0;
  for (auto _ : state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    imgdecode::DecodedImage image;
    std::string error;
    if (!imgdecode::DecodeImageBytes(data, image, error)) state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(image.Still.Pixels.data());
    getrusage(RUSAGE_SELF, &after);
    faults += after.ru_minflt - before.ru_minflt;
  }
  state.counters["page_faults"] = double(faults) / double(state.iterations());
}
BENCHMARK(BM_DecodeStillPicture)->Arg(2048)->Arg(4096)->Arg(0)->Unit(benchmark::kMillisecond);

// A page's worth of large pictures through the canvas: N distinct 2048 x
// 2048 one-bit PNGs (under 1 KB each) loaded, then each drawn once, as a
// view loads and paints them. Pictures share the canvas's budget for
// decoded pixels, so held_MB (the most held at once) stays near it however
// many there are, and the time grows with N.
void BM_CanvasManyLargePictures(benchmark::State& state) {
  const int count = int(state.range(0));
  std::vector<Bytes> files;
  for (int i = 0; i < count; ++i) {
    Bytes raw;
    for (int y = 0; y < 2048; ++y) {
      raw.push_back(0);
      for (int x = 0; x < 256; ++x) raw.push_back(y == i && x == i % 256 ? 0xFF : 0);
    }
    files.push_back(imgtest::PngFile(
        {imgtest::Ihdr(2048, 2048, 1, 0), {"IDAT", imgtest::Zlib(raw, 9)}, {"IEND", {}}}));
  }
  int64_t held = 0;
  for (auto _ : state) {
    marro::TMarroCairoCanvas canvas;
    canvas.BeginCapture(800, 600, marro::TMarroWebColor::White());
    std::vector<uint64_t> images;
    for (const Bytes& file : files) {
      std::istringstream in(std::string(file.begin(), file.end()));
      images.push_back(canvas.LoadImageStream(&in));
      held = std::max(held, canvas.DecodedImageBytes);
    }
    for (size_t i = 0; i < images.size(); ++i) {
      canvas.DrawImage(images[i], float(i % 12) * 64, float(i / 12) * 64, 64, 64);
      held = std::max(held, canvas.DecodedImageBytes);
    }
    for (const uint64_t image : images) canvas.FreeImage(image);
  }
  state.counters["held_MB"] = double(held) / 1e6;
}
BENCHMARK(BM_CanvasManyLargePictures)->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

// Arg: 0 the sprite animation, 1 sixty full frames (bench_gifs.h).
void BM_DecodeAnimatedGif(benchmark::State& state) {
  const Bytes& gif = state.range(0) ? benchgifs::FullFramesGif() : benchgifs::SpriteGif();
  size_t held = 0;
  for (auto _ : state) {
    imgtest::ByteStream stream(gif);
    marro::TMarroRawAnimation animation;
    if (!marro::DecodeGif(&stream, animation) || animation.Frames.size() != kGifFrames)
      state.SkipWithError("decode failed");
    held = 0;
    for (const marro::TMarroRawAnimFrame& frame : animation.Frames) held += frame.HeldBytes();
    // Every frame's canvas, in the order they are shown.
    marro::TMarroAnimComposer composer(animation);
    for (int f = 0; f < kGifFrames; ++f) benchmark::DoNotOptimize(composer.Compose(f));
  }
  state.SetItemsProcessed(state.iterations() * kGifFrames);
  state.SetBytesProcessed(state.iterations() * int64_t(kGifFrames) * kGifWidth * kGifHeight * 4);
  state.counters["file_bytes"] = double(gif.size());
  state.counters["frames_MB"] = double(held) / 1e6;
}
BENCHMARK(BM_DecodeAnimatedGif)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// N one-pixel frames on a 4096 x 4096 screen (about 23 bytes a frame in a
// GIF, 40 in an APNG), decoded and each frame's canvas made in the order
// they are shown. The frames are kept as the file gives them, so held_MB
// (frames and the one canvas) stays near one canvas, and the time grows
// with N past the cost of that canvas.
Bytes SmallFramesGif(int count) {
  imgtest::GifBuilder builder(4096, 4096, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}});
  builder.Loop(0);
  for (int i = 0; i < count; ++i) {
    imgtest::GifImage pixel;
    pixel.Left = i % 4096;
    pixel.Top = i / 4096;
    pixel.Width = pixel.Height = 1;
    pixel.Indexes = {uint8_t(i % 3)};
    builder.Control(2, i % 8 == 7 ? 3 : 0).Image(pixel);
  }
  return builder.Finish();
}

// The same in an APNG whose default image is not a frame.
Bytes SmallFramesApng(int count) {
  std::vector<imgtest::PngChunk> chunks = {imgtest::Ihdr(4096, 4096, 8, 6),
                                           imgtest::Actl(uint32_t(count), 0),
                                           {"IDAT", imgtest::Zlib(Bytes(64, 0))}};
  uint32_t sequence = 0;
  for (int i = 0; i < count; ++i) {
    chunks.push_back(imgtest::Fctl(sequence++, 1, 1, uint32_t(i % 4096), uint32_t(i / 4096), 2, 100,
                                   i % 8 == 7 ? 2 : 0, uint8_t(i % 2)));
    chunks.push_back(
        imgtest::Fdat(sequence++, imgtest::Zlib({0, uint8_t(i % 3 == 0 ? 255 : 0), 0, 0, 255})));
  }
  chunks.push_back({"IEND", {}});
  return imgtest::PngFile(chunks);
}

void BM_AnimationOfSmallFramesOnALargeScreen(benchmark::State& state) {
  const int count = int(state.range(0));
  const bool apng = state.range(1) != 0;
  const Bytes file = apng ? SmallFramesApng(count) : SmallFramesGif(count);
  double heldMB = 0;
  for (auto _ : state) {
    imgtest::ByteStream stream(file);
    marro::TMarroRawAnimation animation;
    const bool decoded =
        apng ? marro::DecodeApng(&stream, animation) : marro::DecodeGif(&stream, animation);
    if (!decoded || animation.Frames.size() != size_t(count)) {
      state.SkipWithError("decode failed");
      break;
    }
    marro::TMarroAnimComposer composer(animation);
    for (int f = 0; f < count; ++f) benchmark::DoNotOptimize(composer.Compose(f));
    size_t held = size_t(4096) * 4096 * 4;
    for (const marro::TMarroRawAnimFrame& frame : animation.Frames)
      held += frame.Pixels.capacity() + frame.Indexes.capacity();
    heldMB = double(held) / 1e6;
  }
  state.counters["held_MB"] = heldMB;
  state.counters["file_bytes"] = double(file.size());
}
BENCHMARK(BM_AnimationOfSmallFramesOnALargeScreen)
    ->ArgNames({"frames", "apng"})
    ->ArgsProduct({{2000, 4000}, {0, 1}})
    ->MinWarmUpTime(0.5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
