// WebP decoding beside libwebp's decoder called in the same process, on the
// three kinds of still picture: lossy, lossy with a lossless-compressed alpha
// plane, and lossless, large and small. libwebp is a black box here: it is
// linked into this benchmark only, never into the product.
//
// Each iteration decodes the file three times, in turn and in a rotating
// order, and times each with the thread's CPU clock, so that all three see
// the same load on a shared machine:
//   ours     WebPDecodeInto, into the output memory;
//   libwebp  WebPDecodeBGRAInto, into the same kind of output memory;
//   copied   ours into memory of its own, then copied into the output
//            memory: what a caller had to do before it could hand the
//            decoder its memory (decode into a new buffer, copy it into the
//            picture that keeps it).
// The output memory is either made once beforehand and written again each
// time ("reused"), or fresh from the system for every decode ("fresh": a new
// anonymous mapping, so the first touch of each page is counted, in both
// decoders alike); the copied path's own memory is reused or fresh as the
// output is. The heap is told to keep freed memory (no trimming, no separate
// mappings for large blocks), so that the decoders' working memory comes
// back from the heap instead of as new pages. ours_ms, libwebp_ms and
// copied_ms are the medians; ours_over_libwebp and copied_over_libwebp their
// ratios.
//
// The corpus's pictures with alpha and lossless ones are small, so large
// ones are made once per run with cwebp (Debian package webp) from a
// 4000 x 2156 cut of the corpus photograph: one lossless, one lossy with an
// alpha plane of soft-edged discs, and one lossy and opaque, which a page
// also shows beside libwebp's decode of it (BM_LossyWebPPageBesideLibwebp).
// Those are skipped without cwebp.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/mman.h>
#include <time.h>
#include <webp/decode.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/decoders/webp_decoder.h"
#include "marro/dom/document.h"
#include "marro/dom/native_container.h"

namespace {

using bench::Median;
using bench::ThreadCpuMs;

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The large pictures made with cwebp; empty paths when cwebp is missing or
// fails. The folder is removed when the program ends.
class TMadePictures {
 public:
  TMadePictures() {
    if (std::system("command -v cwebp >/dev/null 2>&1") != 0) return;
    const std::vector<uint8_t> photo =
        ReadFileBytes(std::string(VOL_TESTDATA_DIR) + "/webp/bryce.webp");
    int32_t width = 0, height = 0;
    uint8_t* rgba =
        photo.empty() ? nullptr
                      : marro::WebPDecode(photo.data(), photo.size(), marro::wlRgba, width, height);
    if (!rgba) return;
    constexpr int kWidth = 4000, kHeight = 2156;
    std::vector<uint8_t> cut(size_t{kWidth} * kHeight * 4);
    for (int y = 0; y < kHeight && y < height; ++y)
      std::memcpy(cut.data() + size_t{kWidth} * 4 * y, rgba + size_t(width) * 4 * y,
                  size_t{kWidth} * 4);
    marro::FreeWebPPixels(rgba);

    std::error_code error;
    folder_ = std::filesystem::temp_directory_path(error) /
              ("webp_peer_bench_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (error || !std::filesystem::create_directory(folder_, error)) return;
    const std::string opaque = (folder_ / "opaque.pam").string();
    const std::string discs = (folder_ / "discs.pam").string();
    if (!WritePam(opaque, cut, kWidth, kHeight)) return;
    // Alpha: discs of radius 150 every 400 pixels with a 40-pixel soft rim,
    // transparent between them.
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const double dx = x % 400 - 200.0, dy = y % 400 - 200.0;
        const double d = std::sqrt(dx * dx + dy * dy);
        const double a = std::clamp((190.0 - d) / 40.0, 0.0, 1.0);
        cut[(size_t{kWidth} * y + x) * 4 + 3] = static_cast<uint8_t>(std::lround(a * 255));
      }
    }
    if (!WritePam(discs, cut, kWidth, kHeight)) return;
    lossless_ = Encode(opaque, "-lossless", "large_lossless.webp");
    lossy_ = Encode(opaque, "-q 75", "large_lossy.webp");
    alpha_ = Encode(discs, "-q 75", "large_alpha.webp");
  }
  ~TMadePictures() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  const std::string& Lossless() const { return lossless_; }
  const std::string& LossyWithAlpha() const { return alpha_; }
  const std::string& Lossy() const { return lossy_; }

 private:
  static bool WritePam(const std::string& path, const std::vector<uint8_t>& rgba, int width,
                       int height) {
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << width << "\nHEIGHT " << height
        << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(rgba.data()), std::streamsize(rgba.size()));
    return bool(out);
  }
  std::string Encode(const std::string& source, const char* options, const char* name) const {
    const std::string target = (folder_ / name).string();
    const std::string command = std::string("cwebp -quiet ") + options + " " + ShellQuoted(source) +
                                " -o " + ShellQuoted(target) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0 ? target : std::string();
  }

  std::filesystem::path folder_;
  std::string lossless_, lossy_, alpha_;
};

const TMadePictures& MadePictures() {
  static const TMadePictures pictures;
  return pictures;
}

struct TPeerCase {
  const char* Kind;
  const char* File;  // in webp/ of the corpus; "" for a made picture
  const std::string& (TMadePictures::*Made)() const;
  int Iterations;
};

const TPeerCase kPeerCases[] = {
    {"lossy", "bryce.webp", nullptr, 15},                         // 11158 x 2156 photograph
    {"lossy", "lossy_extreme_probabilities.webp", nullptr, 101},  // 800 x 534
    {"lossy with alpha", "lossy_alpha1.webp", nullptr, 201},      // 1000 x 307
    {"lossy with alpha", "", &TMadePictures::LossyWithAlpha, 31},
    {"lossless", "lossless_color_transform.webp", nullptr, 101},  // 512 x 512
    {"lossless", "near_lossless_75.webp", nullptr, 201},          // 256 x 256
    {"lossless", "", &TMadePictures::Lossless, 15},
    // The small pictures of the corpus.
    {"small lossy with alpha", "lossy_alpha4.webp", nullptr, 2001},          // 100 x 100
    {"small lossy with alpha", "alpha_no_compression.webp", nullptr, 4001},  // 16 x 16
    {"small lossy", "test.webp", nullptr, 2001},                             // 128 x 128
    {"small lossy", "small_31x13.webp", nullptr, 4001},
    {"small lossless", "lossless4.webp", nullptr, 1001},         // 256 x 256
    {"small lossless", "lossless_vec_1_7.webp", nullptr, 4001},  // 16 x 16
};

enum TOutputMemory { kReused, kFresh };

// Output memory for one decode: the buffer made beforehand, or a new
// anonymous mapping released afterwards.
class TOutput {
 public:
  TOutput(TOutputMemory Memory, std::vector<uint8_t>& Reused) : size_(Reused.size()) {
    if (Memory == kReused) {
      pixels_ = Reused.data();
      return;
    }
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) std::abort();
    pixels_ = static_cast<uint8_t*>(p);
    mapped_ = true;
  }
  ~TOutput() {
    if (mapped_) munmap(pixels_, size_);
  }
  TOutput(const TOutput&) = delete;
  TOutput& operator=(const TOutput&) = delete;
  uint8_t* Pixels() const { return pixels_; }

 private:
  uint8_t* pixels_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

void BM_WebPVersusLibwebp(benchmark::State& state) {
  const TPeerCase& c = kPeerCases[state.range(0)];
  const auto memory = TOutputMemory(state.range(1));
  const std::string path =
      c.Made ? (MadePictures().*c.Made)() : std::string(VOL_TESTDATA_DIR) + "/webp/" + c.File;
  const std::string name = std::string(c.Kind) + ": " +
                           (c.Made ? "4000 x 2156 made with cwebp" : c.File) +
                           (memory == kFresh ? ", fresh output memory" : ", reused output memory");
  state.SetLabel(name);
  const std::vector<uint8_t> file = path.empty() ? std::vector<uint8_t>() : ReadFileBytes(path);
  if (file.empty()) {
    state.SkipWithError(("test data not found or not made: " + name).c_str());
    return;
  }
  int width = 0, height = 0;
  if (!WebPGetInfo(file.data(), file.size(), &width, &height)) {
    state.SkipWithError(("libwebp cannot read " + name).c_str());
    return;
  }
  const size_t stride = size_t(width) * 4;
  const size_t bytes = stride * height;
  std::vector<uint8_t> reused(bytes), reusedOwn(bytes);

  auto ours = [&](uint8_t* Out) {
    return marro::WebPDecodeInto(
        file.data(), file.size(), marro::wlBgra, [&](int32_t W, int32_t H) {
          return W == width && H == height ? marro::TMarroWebPOutput{Out, stride}
                                           : marro::TMarroWebPOutput{};
        });
  };
  auto theirs = [&](uint8_t* Out) {
    return WebPDecodeBGRAInto(file.data(), file.size(), Out, bytes, int(stride)) != nullptr;
  };
  auto copied = [&](uint8_t* Out, uint8_t* Own) {
    if (!ours(Own)) return false;
    std::memcpy(Out, Own, bytes);
    return true;
  };
  // Both decoders must agree before their times mean anything.
  std::vector<uint8_t> check(bytes);
  const bool same = ours(reused.data()) && theirs(check.data()) &&
                    std::memcmp(reused.data(), check.data(), bytes) == 0;
  if (!same) {
    state.SkipWithError(("the decoders disagree on " + name).c_str());
    return;
  }

  std::vector<double> times[3];
  int first = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (first + turn) % 3;
      // Made before the clock starts, for every decoder alike.
      const TOutput out(memory, reused), own(memory, reusedOwn);
      const double start = ThreadCpuMs();
      const bool decoded = which == 0   ? ours(out.Pixels())
                           : which == 1 ? theirs(out.Pixels())
                                        : copied(out.Pixels(), own.Pixels());
      times[which].push_back(ThreadCpuMs() - start);
      benchmark::DoNotOptimize(decoded);
    }
    first = (first + 1) % 3;
  }
  const double o = Median(times[0]), t = Median(times[1]), k = Median(times[2]);
  state.counters["ours_ms"] = o;
  state.counters["libwebp_ms"] = t;
  state.counters["copied_ms"] = k;
  state.counters["ours_over_libwebp"] = o / t;
  state.counters["copied_over_libwebp"] = k / t;
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

// Loads, lays out and paints the page "<img src=#p0>" (Scaled: 400 px
// wide) with the picture as a memory image on an 800 x 600 Cairo capture,
// through a native container of its own, as the view would.
void ShowPage(const std::vector<uint8_t>& Picture, bool Scaled) {
  const std::string html = std::string("<!DOCTYPE html><html><body>") +
                           (Scaled ? "<img width=400 src=#p0>" : "<img src=#p0>") +
                           "</body></html>";
  const auto canvas = marro::CreateCairoCanvas();
  {
    marro::TMarroNativeContainer container(canvas.get());
    container.ViewportWidth = 800;
    container.ViewportHeight = 600;
    container.AddImage("p0", Picture);
    canvas->BeginCapture(800, 600, marro::TMarroWebColor::White());
    marro::TMarroPosition clip;
    clip.Init(0, 0, 800, 600);
    const auto document = marro::TMarroDocument::CreateFromString(html, &container);
    document->Render(800);
    document->Draw(nullptr, 0, 0, clip);
  }
  canvas->EndCapture();
}

// A page showing the lossy 4000 x 2156 picture made with cwebp beside
// libwebp decoding it into memory taken from the allocator for each decode,
// as a page's pictures are (WebPDecodeBGRAInto), in a rotating order, each
// timed with the thread's CPU clock. ours_ms and libwebp_ms are the
// medians, ours_over_libwebp their ratio. Arg: drawn at its size (0) or
// 400 px wide (1).
void BM_LossyWebPPageBesideLibwebp(benchmark::State& state) {
  const std::string& path = MadePictures().Lossy();
  const std::vector<uint8_t> file = path.empty() ? std::vector<uint8_t>() : ReadFileBytes(path);
  int width = 0, height = 0;
  if (file.empty() || !WebPGetInfo(file.data(), file.size(), &width, &height)) {
    state.SkipWithError("the lossy picture was not made (cwebp missing?)");
    return;
  }
  const size_t stride = size_t(width) * 4, bytes = stride * size_t(height);
  std::vector<double> ours, theirs;
  int turn = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool mine = (k + turn) % 2 == 0;
      const double start = ThreadCpuMs();
      if (mine) {
        ShowPage(file, state.range(0) != 0);
      } else {
        const std::unique_ptr<uint8_t[]> out(new uint8_t[bytes]);
        if (!WebPDecodeBGRAInto(file.data(), file.size(), out.get(), bytes, int(stride)))
          state.SkipWithError("libwebp failed");
        benchmark::DoNotOptimize(out[bytes / 2]);
      }
      (mine ? ours : theirs).push_back(ThreadCpuMs() - start);
    }
    ++turn;
  }
  const double o = Median(ours), t = Median(theirs);
  state.counters["ours_ms"] = o;
  state.counters["libwebp_ms"] = t;
  state.counters["ours_over_libwebp"] = t > 0 ? o / t : 0;
}
BENCHMARK(BM_LossyWebPPageBesideLibwebp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

void RegisterPeerCases() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  for (const TOutputMemory memory : {kReused, kFresh}) {
    for (size_t i = 0; i < std::size(kPeerCases); ++i)
      benchmark::RegisterBenchmark("BM_WebPVersusLibwebp", BM_WebPVersusLibwebp)
          ->Args({int64_t(i), int64_t(memory)})
          ->Iterations(kPeerCases[i].Iterations)
          ->Unit(benchmark::kMillisecond);
  }
}

[[maybe_unused]] const bool kRegistered = (RegisterPeerCases(), true);

}  // namespace
