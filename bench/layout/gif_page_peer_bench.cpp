// A page showing a still GIF beside giflib decoding the same file and
// composing it, in the same process. giflib is a black box here: it is
// linked into this benchmark only, never into the product.
//
// Ours: the page "<img src=#p0>" (scaled: "<img width=400 src=#p0>") with
// the file as a memory image, loaded, laid out at 800 px and painted on an
// 800 x 600 Cairo capture through a native container of its own, as the
// view would. giflib: DGifSlurp of the file from memory, then its image
// composed onto a canvas of the screen's size taken from the allocator as
// ours is, each index looked up in the colour table into 4 bytes (the least
// a program showing the picture does). Each iteration does both, in a
// rotating order, and times each with the thread's CPU clock, so that both
// see the same load on a shared machine. ours_ms and giflib_ms are the
// medians, slurp_ms giflib's decode alone, ours_over_giflib the ratio.
//
// Args: the side of the GIF (1000 and 2000); photographic (1: a smooth
// field of colour under fine grain, as dithered photographs are) or a flat
// drawing (0: bands and discs of few colours, whose codes stand for long
// strings); scaled.
//
// Photographic frames played: the same with the 24 photographic 512 x 512
// frames of bench_gifs.h shown in turn, one loop: ours paints the page again
// for each frame (as the view does when the animation's cursor moves on),
// giflib composes each frame onto the canvas in turn after DGifSlurp.
#include <benchmark/benchmark.h>
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/decoders/bench_gifs.h"
#include "bench/decoders/giflib_memory.h"
#include "bench/peer_timing.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/animated_image.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace {

using bench::Median;
using bench::ThreadCpuMs;

std::vector<imgtest::Rgb> Palette() {
  std::vector<imgtest::Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)};
  return palette;
}

imgtest::Bytes StillGif(int Side, bool Photographic) {
  imgtest::GifBuilder builder(Side, Side, Palette());
  imgtest::GifImage image;
  image.Width = image.Height = Side;
  image.Indexes.resize(size_t(Side) * Side);
  uint32_t seed = 2463534242u;
  for (int y = 0; y < Side; ++y)
    for (int x = 0; x < Side; ++x) {
      uint8_t index;
      if (Photographic) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        const int field = x / 3 + ((y * y) >> 13) + ((x * y) >> 14);
        index = uint8_t(field + int(seed % 7) - 3);
      } else {
        const int dx = x % 250 - 125, dy = y % 250 - 125;
        index = dx * dx + dy * dy < 90 * 90 ? uint8_t(200 + (x / 250) % 8) : uint8_t(y / 40 % 6);
      }
      image.Indexes[size_t(y) * Side + x] = index;
    }
  builder.Image(image);
  return builder.Finish();
}

// DGifSlurp, then the first image onto an RGBA canvas of the screen.
// SlurpMs is the decode's share. False on failure.
bool GiflibShow(const imgtest::Bytes& File, double& SlurpMs) {
  const double start = ThreadCpuMs();
  bench::GifMemoryInput input{File.data(), File.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, bench::ReadGifMemory, &error);
  if (!gif) return false;
  bool shown = false;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    SlurpMs = ThreadCpuMs() - start;
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const size_t bytes = size_t(gif->SWidth) * size_t(gif->SHeight) * 4;
    const std::unique_ptr<uint8_t[]> memory(new uint8_t[bytes]);
    if (map) {
      uint8_t* canvas = memory.get();
      // Pixels no image covers are transparent.
      if (image.ImageDesc.Width < gif->SWidth || image.ImageDesc.Height < gif->SHeight)
        std::memset(canvas, 0, bytes);
      const GifImageDesc& desc = image.ImageDesc;
      for (int y = 0; y < desc.Height && desc.Top + y < gif->SHeight; ++y) {
        const GifByteType* row = image.RasterBits + size_t(y) * size_t(desc.Width);
        uint8_t* out =
            canvas + (size_t(desc.Top + y) * size_t(gif->SWidth) + size_t(desc.Left)) * 4;
        const int columns = std::min(desc.Width, gif->SWidth - desc.Left);
        for (int x = 0; x < columns; ++x) {
          const GifColorType& c = map->Colors[row[x] < map->ColorCount ? row[x] : 0];
          out[4 * x] = c.Red;
          out[4 * x + 1] = c.Green;
          out[4 * x + 2] = c.Blue;
          out[4 * x + 3] = 255;
        }
      }
      benchmark::DoNotOptimize(canvas[bytes / 2]);
      shown = true;
    }
  }
  DGifCloseFile(gif, &error);
  return shown;
}

// DGifSlurp, then every image composed in turn onto an RGBA canvas of the
// screen, with its transparent index and its disposal (the
// background cleared or the canvas before it restored). False on failure.
bool GiflibPlay(const imgtest::Bytes& File) {
  bench::GifMemoryInput input{File.data(), File.size(), 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&input, bench::ReadGifMemory, &error);
  if (!gif) return false;
  bool played = false;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0) {
    const size_t width = size_t(gif->SWidth), bytes = width * size_t(gif->SHeight) * 4;
    const std::unique_ptr<uint8_t[]> memory(new uint8_t[bytes]());
    {
      uint8_t* canvas = memory.get();
      std::vector<uint8_t> saved;
      played = true;
      for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& desc = image.ImageDesc;
        const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
        GraphicsControlBlock control{};
        control.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &control);
        const int columns = std::min(desc.Width, gif->SWidth - desc.Left);
        const int rows = std::min(desc.Height, gif->SHeight - desc.Top);
        if (!map || columns < 1 || rows < 1) continue;
        if (control.DisposalMode == DISPOSE_PREVIOUS) saved.assign(canvas, canvas + bytes);
        for (int y = 0; y < rows; ++y) {
          const GifByteType* row = image.RasterBits + size_t(y) * size_t(desc.Width);
          uint8_t* out = canvas + (size_t(desc.Top + y) * width + size_t(desc.Left)) * 4;
          for (int x = 0; x < columns; ++x) {
            if (row[x] == control.TransparentColor) continue;
            const GifColorType& c = map->Colors[row[x] < map->ColorCount ? row[x] : 0];
            out[4 * x] = c.Red;
            out[4 * x + 1] = c.Green;
            out[4 * x + 2] = c.Blue;
            out[4 * x + 3] = 255;
          }
        }
        benchmark::DoNotOptimize(canvas[bytes / 2]);
        if (control.DisposalMode == DISPOSE_BACKGROUND) {
          for (int y = 0; y < rows; ++y)
            std::memset(canvas + (size_t(desc.Top + y) * width + size_t(desc.Left)) * 4, 0,
                        size_t(columns) * 4);
        } else if (control.DisposalMode == DISPOSE_PREVIOUS) {
          std::memcpy(canvas, saved.data(), bytes);
        }
      }
    }
  }
  DGifCloseFile(gif, &error);
  return played;
}

// Loads, lays out and paints the page; with Played, paints it again for
// every frame after the first of its animation.
void ShowPage(const imgtest::Bytes& Picture, const std::string& Body, bool Played = false) {
  const std::string html = "<!DOCTYPE html><html><body>" + Body + "</body></html>";
  const auto canvas = marro::CreateCairoCanvas();
  {
    marro::TMarroNativeContainer container(canvas.get());
    container.ViewportWidth = 800;
    container.ViewportHeight = 600;
    std::vector<std::unique_ptr<marro::TMarroAnimationCursor>> cursors;
    container.OnStartAnimation = [&cursors](marro::TMarroNativeContainer&, marro::TMarroElement*,
                                            marro::TMarroAnimatedImage* image) {
      cursors.push_back(std::make_unique<marro::TMarroAnimationCursor>(image, nullptr, 0));
      return cursors.back().get();
    };
    container.AddImage("p0", Picture);
    canvas->BeginCapture(800, 600, marro::TMarroWebColor::White());
    marro::TMarroPosition clip;
    clip.Init(0, 0, 800, 600);
    const auto document = marro::TMarroDocument::CreateFromString(html, &container);
    document->Render(800);
    document->Draw(nullptr, 0, 0, clip);
    for (int32_t f = 1; Played && !cursors.empty() && f < cursors[0]->Image->FrameCount(); ++f) {
      cursors[0]->FrameIndex = f;
      document->Draw(nullptr, 0, 0, clip);
    }
  }
  canvas->EndCapture();
}

// Args: side, photographic, scaled (0: drawn at its size, 1: 400 px wide).
void BM_StillGifPageBesideGiflib(benchmark::State& State) {
  const imgtest::Bytes gif = StillGif(int(State.range(0)), State.range(1) != 0);
  const std::string body = State.range(2) ? "<img width=400 src=#p0>" : "<img src=#p0>";
  std::vector<double> ours, giflib, slurp;
  int turn = 0;
  for (auto _ : State) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k + turn) % 2 == 0;
      const double start = ThreadCpuMs();
      double slurpMs = 0;
      if (mine)
        ShowPage(gif, body);
      else if (!GiflibShow(gif, slurpMs))
        State.SkipWithError("giflib failed");
      (mine ? ours : giflib).push_back(ThreadCpuMs() - start);
      if (!mine) slurp.push_back(slurpMs);
    }
    ++turn;
  }
  const double oursMs = Median(ours), giflibMs = Median(giflib);
  State.counters["ours_ms"] = oursMs;
  State.counters["giflib_ms"] = giflibMs;
  State.counters["slurp_ms"] = Median(slurp);
  State.counters["ours_over_giflib"] = giflibMs > 0 ? oursMs / giflibMs : 0;
  State.counters["file_MB"] = double(gif.size()) / 1e6;
}
BENCHMARK(BM_StillGifPageBesideGiflib)
    ->ArgNames({"side", "photo", "scaled"})
    ->Args({1000, 1, 0})
    ->Args({2000, 1, 0})
    ->Args({2000, 1, 1})
    ->Args({1000, 0, 0})
    ->Args({2000, 0, 0})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

void BM_PhotoFramesPlayedBesideGiflib(benchmark::State& State) {
  const imgtest::Bytes& gif = benchgifs::PhotoFramesGif();
  std::vector<double> ours, giflib;
  int turn = 0;
  for (auto _ : State) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k + turn) % 2 == 0;
      const double start = ThreadCpuMs();
      if (mine)
        ShowPage(gif, "<img src=#p0>", true);
      else if (!GiflibPlay(gif))
        State.SkipWithError("giflib failed");
      (mine ? ours : giflib).push_back(ThreadCpuMs() - start);
    }
    ++turn;
  }
  const double oursMs = Median(ours), giflibMs = Median(giflib);
  State.counters["ours_ms"] = oursMs;
  State.counters["giflib_ms"] = giflibMs;
  State.counters["ours_over_giflib"] = giflibMs > 0 ? oursMs / giflibMs : 0;
}
BENCHMARK(BM_PhotoFramesPlayedBesideGiflib)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
