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
// stored, into memory fresh from the kernel as a page's pictures are,
// interlaced ones through libpng's own pass handling (neither reads on
// past the image data); and the same with the transparent huge pages the
// canvas asks for its pictures' memory (fresh memory costs a page fault per
// 4 KiB page otherwise). And ours again, the page loaded and laid out but
// not painted: the pictures decoded, not drawn. Each iteration does all
// four, in a rotating order, and times each with the thread's CPU clock, so
// that all see the same load on a shared machine. ours_ms, libpng_ms,
// libpng_thp_ms and unpainted_ms are the medians, ours_over_libpng and
// ours_over_libpng_thp the ratios, decodes the pictures the page decoded.
//
// Arg: 0 two 2048 x 2048 RGBA pictures, not interlaced; 1 two 4096 x 4096
// RGBA pictures, interlaced. Rows Sub-filtered, zlib level 6, alpha
// varying across the picture.
#include <benchmark/benchmark.h>
#include <png.h>
#include <time.h>

#include <sys/mman.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/uninitialized_vector.h"
#include "bench/peer_timing.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/frame_memory.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace {

using bench::Median;
using bench::ThreadCpuMs;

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

// Memory fresh from the kernel for every picture, as a page's pictures
// are (the allocator would hand a benchmark loop the same pages again).
class TFreshMemory {
 public:
  TFreshMemory(size_t Bytes, bool HugePages) : bytes_(Bytes) {
    void* data = mmap(nullptr, Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = data == MAP_FAILED ? nullptr : static_cast<uint8_t*>(data);
    if (data_ && HugePages) marro::AdviseFrameMemory(data_, Bytes);
  }
  ~TFreshMemory() {
    if (data_) munmap(data_, bytes_);
  }
  TFreshMemory(const TFreshMemory&) = delete;
  TFreshMemory& operator=(const TFreshMemory&) = delete;
  uint8_t* data() const { return data_; }

 private:
  size_t bytes_;
  uint8_t* data_;
};

// Decodes with libpng; the bytes of the decoded rows, or -1. HugePages
// gives the rows' memory the advice the canvas gives its pictures'.
int64_t LibpngDecode(const imgtest::Bytes& File, bool HugePages) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  MemoryInput input{File.data(), File.size(), 0};
  std::unique_ptr<TFreshMemory> pixels;
  std::vector<png_bytep> rows;
  int64_t held = -1;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &input, ReadMemory);
    png_read_info(png, info);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    pixels = std::make_unique<TFreshMemory>(rowBytes * height, HugePages);
    if (pixels->data()) {
      rows.resize(height);
      for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels->data() + rowBytes * y;
      png_read_image(png, rows.data());
      held = int64_t(rowBytes * height);
    }
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return held;
}

// Loads, lays out and (with Paint) paints the page; the pictures it
// decoded.
int64_t ShowPage(const std::vector<imgtest::Bytes>& Pictures, bool Paint) {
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
    if (Paint) document->Draw(nullptr, 0, 0, clip);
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
  // Ours, libpng, libpng with the canvas's memory advice, ours not painted.
  std::vector<double> times[4];
  int64_t decodes = 0;
  int turn = 0;
  for (auto _ : State) {
    for (int k = 0; k < 4; ++k) {
      const int who = (k + turn) % 4;
      const double start = ThreadCpuMs();
      if (who == 0 || who == 3) {
        decodes = ShowPage(pictures, who == 0);
      } else {
        for (const imgtest::Bytes& picture : pictures)
          if (LibpngDecode(picture, who == 2) < 0) State.SkipWithError("libpng failed");
      }
      times[who].push_back(ThreadCpuMs() - start);
    }
    ++turn;
  }
  const double oursMs = Median(times[0]), libpngMs = Median(times[1]);
  const double hugeMs = Median(times[2]);
  State.counters["ours_ms"] = oursMs;
  State.counters["libpng_ms"] = libpngMs;
  State.counters["ours_over_libpng"] = libpngMs > 0 ? oursMs / libpngMs : 0;
  State.counters["libpng_thp_ms"] = hugeMs;
  State.counters["ours_over_libpng_thp"] = hugeMs > 0 ? oursMs / hugeMs : 0;
  State.counters["unpainted_ms"] = Median(times[3]);
  State.counters["decodes"] = double(decodes);
  size_t fileBytes = 0;
  for (const imgtest::Bytes& picture : pictures) fileBytes += picture.size();
  State.counters["file_MB"] = double(fileBytes) / 1e6;
}
BENCHMARK(BM_LargePngsBesideLibpng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(6);

}  // namespace
