// WebP decoding beside libwebp's decoder called in the same process, on the
// three kinds of still picture: lossy, lossy with a lossless-compressed alpha
// plane, and lossless. libwebp is a black box here: it is linked into this
// benchmark only, never into the product.
//
// Each iteration decodes the file once with WebPDecode and once with
// libwebp's WebPDecodeBGRAInto, in alternating order, and times both with the
// thread's CPU clock, so that both see the same load on a shared machine;
// ours_ms and libwebp_ms are the medians, ours_over_libwebp their ratio.
// libwebp writes into one buffer made beforehand. Ours returns a fresh
// buffer that the benchmark releases at once: the heap is told to keep
// freed memory (no trimming, no separate mappings for large blocks), so that
// each decode gets the previous one's memory back instead of new pages.
//
// The corpus's pictures with alpha and lossless ones are small, so two large
// ones are made once per run with cwebp (Debian package webp) from a
// 4000 x 2156 cut of the corpus photograph: one lossless, one lossy with an
// alpha plane of soft-edged discs. Those two are skipped without cwebp.

#include <benchmark/benchmark.h>
#include <malloc.h>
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
#include <string>
#include <vector>

#include "marro/decoders/webp_decoder.h"

namespace {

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
    alpha_ = Encode(discs, "-q 75", "large_alpha.webp");
  }
  ~TMadePictures() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  const std::string& Lossless() const { return lossless_; }
  const std::string& LossyWithAlpha() const { return alpha_; }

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
  std::string lossless_, alpha_;
};

const TMadePictures& MadePictures() {
  static const TMadePictures pictures;
  return pictures;
}

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TPeerCase {
  const char* Kind;
  const char* File;  // in webp/ of the corpus; "" for a made picture
  const std::string& (TMadePictures::*Made)() const;
  int Iterations;
};

const TPeerCase kPeerCases[] = {
    {"lossy", "bryce.webp", nullptr, 15},  // 11158 x 2156 photograph
    {"lossy", "lossy_extreme_probabilities.webp", nullptr, 101},
    {"lossy with alpha", "lossy_alpha1.webp", nullptr, 201},  // 1000 x 307
    {"lossy with alpha", "", &TMadePictures::LossyWithAlpha, 31},
    {"lossless", "lossless_color_transform.webp", nullptr, 101},  // 512 x 512
    {"lossless", "near_lossless_75.webp", nullptr, 201},
    {"lossless", "", &TMadePictures::Lossless, 15},
};

void BM_WebPVersusLibwebp(benchmark::State& state) {
  const TPeerCase& c = kPeerCases[state.range(0)];
  const std::string path =
      c.Made ? (MadePictures().*c.Made)() : std::string(VOL_TESTDATA_DIR) + "/webp/" + c.File;
  const std::string name =
      std::string(c.Kind) + ": " + (c.Made ? "4000 x 2156 made with cwebp" : c.File);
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
  const size_t bytes = size_t(width) * height * 4;
  std::vector<uint8_t> theirs_out(bytes);

  auto ours = [&] {
    int32_t w = 0, h = 0;
    uint8_t* out = marro::WebPDecode(file.data(), file.size(), marro::wlBgra, w, h);
    benchmark::DoNotOptimize(out);
    return out;
  };
  auto theirs = [&] {
    return WebPDecodeBGRAInto(file.data(), file.size(), theirs_out.data(), bytes, width * 4) !=
           nullptr;
  };
  // Both decoders must agree before their times mean anything.
  uint8_t* first = ours();
  const bool same = first && theirs() && std::memcmp(first, theirs_out.data(), bytes) == 0;
  marro::FreeWebPPixels(first);
  if (!same) {
    state.SkipWithError(("the decoders disagree on " + name).c_str());
    return;
  }

  std::vector<double> ours_ms, theirs_ms;
  bool ours_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const double start = ThreadCpuMs();
      if ((turn == 0) == ours_first) {
        marro::FreeWebPPixels(ours());
        ours_ms.push_back(ThreadCpuMs() - start);
      } else {
        theirs();
        theirs_ms.push_back(ThreadCpuMs() - start);
      }
    }
    ours_first = !ours_first;
  }
  const double o = Median(ours_ms), t = Median(theirs_ms);
  state.counters["ours_ms"] = o;
  state.counters["libwebp_ms"] = t;
  state.counters["ours_over_libwebp"] = o / t;
  state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

void RegisterPeerCases() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  for (size_t i = 0; i < std::size(kPeerCases); ++i)
    benchmark::RegisterBenchmark("BM_WebPVersusLibwebp", BM_WebPVersusLibwebp)
        ->Arg(int64_t(i))
        ->Iterations(kPeerCases[i].Iterations)
        ->Unit(benchmark::kMillisecond);
}

[[maybe_unused]] const bool kRegistered = (RegisterPeerCases(), true);

}  // namespace
