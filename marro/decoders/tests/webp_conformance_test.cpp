// The WebP decoder against the public libwebp test corpus: decoded output,
// written as PPM (RGB) and PAM (RGBA) the way the corpus lists them, must have
// the listed MD5 sums; every file cut short or damaged must be refused (or
// decoded) without a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "marro/decoders/tests/webp_test_builders.h"
#include "marro/decoders/webp_decoder.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

using webptest::Bytes;
using webptest::Md5Hex;

// The file as the corpus writes it: PPM ("P6") from RGB or PAM ("P7",
// RGB_ALPHA) from RGBA; empty when the image does not decode.
Bytes DecodeToNetpbm(const Bytes& File, bool Pam) {
  int32_t w = 0, h = 0;
  uint8_t* pixels = WebPDecode(File.data(), File.size(), Pam ? wlRgba : wlRgb, w, h);
  if (!pixels) return {};
  char header[128];
  const int n =
      Pam ? std::snprintf(
                header, sizeof(header),
                "P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h)
          : std::snprintf(header, sizeof(header), "P6\n%d %d\n255\n", w, h);
  Bytes out(header, header + n);
  out.insert(out.end(), pixels, pixels + static_cast<size_t>(w) * h * (Pam ? 4 : 3));
  FreeWebPPixels(pixels);
  return out;
}

TEST(WebPConformance, Md5MatchesRfc1321Examples) {
  auto md5 = [](const std::string& s) {
    return Md5Hex(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  };
  EXPECT_EQ(md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  EXPECT_EQ(md5("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
}

// Every file the list gives a .ppm or .pam sum for decodes to exactly that
// output; no file is decoded differently by design.
TEST(WebPConformance, DecodedOutputMatchesListedMd5) {
  REQUIRE_TESTDATA("webp/libwebp_tests.md5");
  std::ifstream list(testsupport::TestDataPath("webp/libwebp_tests.md5"));
  std::string line;
  int checked = 0;
  std::vector<std::string> mismatches;
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string sum, name;
    if (!(fields >> sum >> name)) continue;
    const bool pam = name.ends_with(".pam");
    if (!pam && !name.ends_with(".ppm")) continue;
    const std::string source = name.substr(0, name.size() - 4);
    const Bytes file = testsupport::ReadFileBytes(testsupport::TestDataPath("webp/" + source));
    ASSERT_FALSE(file.empty()) << source;
    const Bytes out = DecodeToNetpbm(file, pam);
    ++checked;
    if (out.empty() || Md5Hex(out) != sum) mismatches.push_back(name);
  }
  EXPECT_EQ(checked, 192);
  EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " differ, first: " << mismatches.front();
}

// The lossless vectors carry no sums of their own: they must decode to the
// reference pictures of their series.
TEST(WebPConformance, LosslessVectorsDecodeToTheirReferencePictures) {
  REQUIRE_TESTDATA("webp/lossless_vec_list.txt");
  const Bytes grid = testsupport::ReadFileBytes(testsupport::TestDataPath("webp/grid.pam"));
  const Bytes peak = testsupport::ReadFileBytes(testsupport::TestDataPath("webp/peak.pam"));
  for (int series = 1; series <= 2; ++series) {
    for (int features = 0; features < 16; ++features) {
      const std::string name =
          "webp/lossless_vec_" + std::to_string(series) + "_" + std::to_string(features) + ".webp";
      const Bytes out =
          DecodeToNetpbm(testsupport::ReadFileBytes(testsupport::TestDataPath(name)), true);
      EXPECT_TRUE(out == (series == 1 ? grid : peak)) << name;
    }
  }
  const Bytes file =
      testsupport::ReadFileBytes(testsupport::TestDataPath("webp/lossless_color_transform.webp"));
  EXPECT_TRUE(DecodeToNetpbm(file, true) == testsupport::ReadFileBytes(testsupport::TestDataPath(
                                                "webp/lossless_color_transform.pam")));
  EXPECT_TRUE(DecodeToNetpbm(file, false) == testsupport::ReadFileBytes(testsupport::TestDataPath(
                                                 "webp/lossless_color_transform.ppm")));
}

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::TestDataPath("webp")))
    if (entry.path().extension() == ".webp") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Decodes through every entry point; a decoded size must be the full file's.
void DecodeEverywhere(const Bytes& Data, int32_t FullWidth, int32_t FullHeight,
                      const std::string& What) {
  int32_t w = -1, h = -1;
  if (uint8_t* p = WebPDecode(Data.data(), Data.size(), wlBgra, w, h)) {
    EXPECT_EQ(w, FullWidth) << What;
    EXPECT_EQ(h, FullHeight) << What;
    FreeWebPPixels(p);
  }
  uint8_t* pixels = nullptr;
  if (DecodeWebPPremultiplied(Data.data(), static_cast<int32_t>(Data.size()), w, h, pixels))
    FreeWebPPixels(pixels);
  webptest::Bytes copy = Data;
  std::string text(copy.begin(), copy.end());
  std::istringstream stream(text);
  TMarroRawAnimation animation;
  if (IsAnimatedWebP(&stream)) DecodeAnimatedWebP(&stream, animation);
  EXPECT_EQ(stream.tellg(), 0) << What;
}

TEST(WebPRobustness, TruncatedCorpusFilesAreRefusedWithoutCrashing) {
  REQUIRE_TESTDATA("webp");
  for (const auto& path : CorpusFiles()) {
    const Bytes file = testsupport::ReadFileBytes(path);
    int32_t full_w = 0, full_h = 0;
    uint8_t* full = WebPDecode(file.data(), file.size(), wlBgra, full_w, full_h);
    FreeWebPPixels(full);
    const size_t n = file.size();
    for (size_t cut : {size_t{0}, size_t{7}, size_t{12}, size_t{20}, size_t{30}, size_t{40}, n / 4,
                       n / 2, 3 * n / 4, n - 2, n - 1}) {
      if (cut >= n) continue;
      const Bytes part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
      DecodeEverywhere(part, full_w, full_h,
                       path.filename().string() + " cut at " + std::to_string(cut));
    }
  }
}

TEST(WebPRobustness, DamagedCorpusFilesAreHandledWithoutCrashing) {
  REQUIRE_TESTDATA("webp");
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (const auto& path : CorpusFiles()) {
    const Bytes file = testsupport::ReadFileBytes(path);
    if (file.size() > 200000) continue;  // the large pictures only cost time here
    for (int round = 0; round < 12; ++round) {
      Bytes damaged = file;
      // Header and early bytes matter most; damage one byte there and one anywhere.
      damaged[12 + next() % std::min<size_t>(64, file.size() - 12)] ^=
          static_cast<uint8_t>(1 + next() % 255);
      damaged[next() % file.size()] ^= static_cast<uint8_t>(1 + next() % 255);
      int32_t w = 0, h = 0;
      if (uint8_t* p = WebPDecode(damaged.data(), damaged.size(), wlRgba, w, h)) {
        EXPECT_GT(w, 0);
        EXPECT_GT(h, 0);
        FreeWebPPixels(p);
      }
    }
  }
}

}  // namespace
}  // namespace marro
