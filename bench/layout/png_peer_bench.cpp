// A page showing large PNGs beside libpng's own decode of the same files,
// in the same process. libpng is the library the canvas reads still PNGs
// with; here it is also called directly, the least work showing such a
// picture can cost.
//
// Ours: the page "<img width=400 src=#p0><img width=400 src=#p1>" with the
// two files as memory images, loaded, laid out at 800 px and painted on an
// 800 x 600 Cairo capture through a native container of its own, as the
// view would: the pictures are decoded (into premultiplied BGRA) and drawn
// scaled down. libpng: both files decoded into RGBA rows as they are
// stored, into fresh memory, interlaced ones through libpng's own pass
// handling. Each iteration does both, in a rotating order, and times each
// with the thread's CPU clock, so that both see the same load on a shared
// machine. ours_ms and libpng_ms are the medians, ours_over_libpng their
// ratio, decodes the pictures the page decoded.
//
// Arg: 0 two 2048 x 2048 RGBA pictures, not interlaced; 1 two 4096 x 4096
// RGBA pictures, interlaced. Rows Sub-filtered, zlib level 6, alpha
// varying across the picture.
#include <benchmark/benchmark.h>
#include <png.h>
#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "base/uninitialized_vector.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// An RGBA PNG of Side x Side, each stored row Sub-filtered (each byte less
// the same byte of the pixel before), in Adam7 passes when Interlaced.
imgtest::Bytes GradientPng(int Side, bool Interlaced, uint8_t Seed) {
  static constexpr int Start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static constexpr int Step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  const int passes = Interlaced ? 7 : 1;
  imgtest::Bytes raw;
  raw.reserve(size_t(Side) * (size_t(Side) * 4 + 1) + 64 * size_t(Side));
  for (int pass = 0; pass < passes; ++pass) {
    const int x0 = Interlaced ? Start[pass][0] : 0, y0 = Interlaced ? Start[pass][1] : 0;
    const int dx = Interlaced ? Step[pass][0] : 1, dy = Interlaced ? Step[pass][1] : 1;
    if (x0 >= Side) continue;
    for (int y = y0; y < Side; y += dy) {
      raw.push_back(1);  // Sub
      uint8_t before[4] = {};
      for (int x = x0; x < Side; x += dx) {
        const uint8_t pixel[4] = {uint8_t(x + Seed), uint8_t(y + (x >> 5)), uint8_t((x ^ y) >> 2),
                                  uint8_t(255 - ((x >> 4) & 63) - ((y >> 6) & 63))};
        for (int c = 0; c < 4; ++c) raw.push_back(uint8_t(pixel[c] - before[c]));
        std::memcpy(before, pixel, 4);
      }
    }
  }
  return imgtest::PngFile({imgtest::Ihdr(uint32_t(Side), uint32_t(Side), 8, 6, Interlaced ? 1 : 0),
                           {"IDAT", imgtest::Zlib(raw, 6)},
                           {"IEND", {}}});
}

struct MemoryInput {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

void ReadMemory(png_structp png, png_bytep out, size_t count) {
  auto* input = static_cast<MemoryInput*>(png_get_io_ptr(png));
  if (count > input->Size - input->Position) png_error(png, "short file");
  std::memcpy(out, input->Data + input->Position, count);
  input->Position += count;
}

// Decodes with libpng; the bytes of the decoded rows, or -1.
int64_t LibpngDecode(const imgtest::Bytes& File) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  MemoryInput input{File.data(), File.size(), 0};
  base::UninitializedVector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  int64_t held = -1;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, ReadMemory);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels.resize(rowBytes * height);
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    held = int64_t(pixels.size());
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return held;
}

// Loads, lays out and paints the page; the pictures it decoded, or -1.
int64_t ShowPage(const std::vector<imgtest::Bytes>& Pictures) {
  std::string body;
  for (size_t i = 0; i < Pictures.size(); ++i)
    body += "<img width=400 src=#p" + std::to_string(i) + ">";
  const std::string html = "<!DOCTYPE html><html><body>" + body + "</body></html>";
  const auto canvas = marro::CreateCairoCanvas();
  int64_t decodes = 0;
  {
    marro::TMarroNativeContainer container(canvas.get());
    container.ViewportWidth = 800;
    container.ViewportHeight = 600;
    for (size_t i = 0; i < Pictures.size(); ++i)
      container.AddImage("p" + std::to_string(i), Pictures[i]);
    canvas->BeginCapture(800, 600, marro::TMarroWebColor::White());
    marro::TMarroPosition clip;
    clip.Init(0, 0, 800, 600);
    const auto document = marro::TMarroDocument::CreateFromString(html, &container);
    document->Render(800);
    document->Draw(nullptr, 0, 0, clip);
    decodes = int64_t(static_cast<marro::TMarroCairoCanvas&>(*canvas).PicturesDecoded);
  }
  canvas->EndCapture();
  return decodes;
}

void BM_LargePngsBesideLibpng(benchmark::State& State) {
  const bool interlaced = State.range(0) == 1;
  const int side = interlaced ? 4096 : 2048;
  const std::vector<imgtest::Bytes> pictures = {GradientPng(side, interlaced, 0),
                                                GradientPng(side, interlaced, 40)};
  std::vector<double> ours, libpng;
  int64_t decodes = 0;
  int turn = 0;
  for (auto _ : State) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k + turn) % 2 == 0;
      const double start = ThreadCpuMs();
      if (mine) {
        decodes = ShowPage(pictures);
      } else {
        for (const imgtest::Bytes& picture : pictures)
          if (LibpngDecode(picture) < 0) State.SkipWithError("libpng failed");
      }
      (mine ? ours : libpng).push_back(ThreadCpuMs() - start);
    }
    ++turn;
  }
  const double oursMs = Median(ours), libpngMs = Median(libpng);
  State.counters["ours_ms"] = oursMs;
  State.counters["libpng_ms"] = libpngMs;
  State.counters["ours_over_libpng"] = libpngMs > 0 ? oursMs / libpngMs : 0;
  State.counters["decodes"] = double(decodes);
  size_t fileBytes = 0;
  for (const imgtest::Bytes& picture : pictures) fileBytes += picture.size();
  State.counters["file_MB"] = double(fileBytes) / 1e6;
}
BENCHMARK(BM_LargePngsBesideLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
