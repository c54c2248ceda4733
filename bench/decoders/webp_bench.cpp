// WebP decoding throughput on the public test corpus: lossy (VP8 with the loop
// filter and fancy upsampling), lossy with an alpha plane, and lossless
// (VP8L with every transform). Rates count decoded pixels and the output
// bytes (4 per pixel); the benchmarks are skipped when the corpus is missing.
//
// BM_WebPVersusDwebp decodes test files beside libwebp's dwebp, run as a
// black box in the same run: its own report of the time it took to decode
// the picture ("-v") is set against the time of WebPDecode, the two taking
// turns so that both see the same load, and ours_over_dwebp is the ratio of
// their medians. dwebp decodes once per process, with cold caches and fresh
// memory, while WebPDecode runs warm; on small pictures that start-up
// dominates dwebp's figure (and it reports whole milliseconds), so the ratio
// is only given for pictures that take dwebp 250 ms or more. The
// benchmark is skipped when dwebp is not installed (Debian package "webp").
// The corpus's largest lossless file is small, so a large lossless picture
// is made once per run with cwebp (a 4000 x 2156 cut of the photograph,
// encoded losslessly at the default effort) in a temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The median of dwebp's reported decode times over Runs runs, in ms; a
// negative value when dwebp cannot be run or reports nothing.
double DwebpDecodeMs(const std::string& path, int runs) {
  const std::string command = "dwebp -v -pam " + ShellQuoted(path) + " -o /dev/null 2>&1";
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char line[512];
    double seconds = -1;
    while (std::fgets(line, sizeof line, pipe))
      std::sscanf(line, "Time to decode picture: %lfs", &seconds);
    if (pclose(pipe) != 0 || seconds < 0) return -1;
    times.push_back(seconds * 1000);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1 && echo yes";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return false;
  char answer[8] = {};
  const bool found = std::fgets(answer, sizeof answer, pipe) != nullptr;
  pclose(pipe);
  return found;
}

// Makes the large lossless picture; its path, or "" when cwebp is missing or
// fails. The folder is removed when the program ends.
class TLargeLossless {
 public:
  TLargeLossless() {
    if (!HaveTool("cwebp") || !HaveTool("dwebp")) return;
    std::error_code error;
    folder_ = std::filesystem::temp_directory_path(error) /
              ("webp_bench_" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (error || !std::filesystem::create_directory(folder_, error)) return;
    const std::string pam = (folder_ / "cut.pam").string();
    const std::string webp = (folder_ / "large_lossless.webp").string();
    const std::string command =
        "dwebp -quiet -pam " + ShellQuoted(std::string(VOL_TESTDATA_DIR) + "/webp/bryce.webp") +
        " -o " + ShellQuoted(pam) + " && cwebp -quiet -lossless -crop 0 0 4000 2156 " +
        ShellQuoted(pam) + " -o " + ShellQuoted(webp) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) path_ = webp;
  }
  ~TLargeLossless() {
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
  }
  const std::string& Path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

const std::string& LargeLosslessPath() {
  static const TLargeLossless picture;
  return picture.Path();
}

const char* const kVersusFiles[] = {
    "bryce.webp",                        // 11158 x 2156 lossy photograph
    "lossy_extreme_probabilities.webp",  // 800 x 534 lossy
    "vp80-00-comprehensive-008.webp",    // 1432 x 888 lossy
    "lossy_alpha1.webp",                 // 1000 x 307 lossy with lossless alpha
    "lossless_color_transform.webp",     // 512 x 512, the largest lossless file
    "near_lossless_75.webp",             // lossless, near-lossless preprocessed
    "",                                  // the large lossless picture made with cwebp
};

void BM_WebPVersusDwebp(benchmark::State& state) {
  std::string name = kVersusFiles[state.range(0)];
  static const bool haveDwebp = HaveTool("dwebp");
  if (!haveDwebp) {
    state.SkipWithError("dwebp not installed (Debian package webp)");
    return;
  }
  const std::string path =
      name.empty() ? LargeLosslessPath() : std::string(VOL_TESTDATA_DIR) + "/webp/" + name;
  if (name.empty()) name = "large lossless 4000 x 2156 (cwebp)";
  state.SetLabel(name);
  const std::vector<uint8_t> file = path.empty() ? std::vector<uint8_t>() : ReadFileBytes(path);
  if (file.empty()) {
    state.SkipWithError(("test data not found or not made: " + name).c_str());
    return;
  }
  // Each of our decodes is followed by one run of dwebp, so that both see the
  // same load on a shared machine; the ratio is of the two medians.
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    int32_t width = 0, height = 0;
    uint8_t* out = marro::WebPDecode(file.data(), file.size(), marro::wlBgra, width, height);
    ours.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
    if (!out) {
      state.SkipWithError(("cannot decode webp/" + name).c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
    marro::FreeWebPPixels(out);
    state.PauseTiming();
    theirs.push_back(DwebpDecodeMs(path, 1));
    state.ResumeTiming();
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  const double oursMs = ours[ours.size() / 2];
  const double dwebpMs = theirs.front() < 0 ? -1 : theirs[theirs.size() / 2];
  state.counters["ours_ms"] = oursMs;
  state.counters["dwebp_ms"] = dwebpMs;
  if (dwebpMs >= 250) state.counters["ours_over_dwebp"] = oursMs / dwebpMs;
}
BENCHMARK(BM_WebPVersusDwebp)
    ->DenseRange(0, int(std::size(kVersusFiles)) - 1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

}  // namespace
