#include "marro/decoders/webp_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "marro/decoders/tests/webp_test_builders.h"
#include "marro/decoders/webp_decoder_internal.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

using webptest::BitWriter;
using webptest::Bytes;
using webptest::Chunk;
using webptest::RiffFile;
using webptest::Vp8Frame;
using webptest::Vp8FrameOptions;

uint32_t Argb(uint8_t A, uint8_t R, uint8_t G, uint8_t B) {
  return (static_cast<uint32_t>(A) << 24) | (R << 16) | (G << 8) | B;
}

// Decodes a whole file; empty when it is refused.
Bytes Decode(const Bytes& File, TMarroWebPLayout Layout, int32_t* Width = nullptr,
             int32_t* Height = nullptr) {
  int32_t w = 0, h = 0;
  uint8_t* p = WebPDecode(File.data(), File.size(), Layout, w, h);
  if (!p) return {};
  Bytes out(p, p + static_cast<size_t>(w) * h * WebPLayoutBytesPerPixel(Layout));
  FreeWebPPixels(p);
  if (Width) *Width = w;
  if (Height) *Height = h;
  return out;
}

Bytes LosslessFile(int Width, int Height, const std::vector<uint32_t>& Argb) {
  return RiffFile({Chunk("VP8L", webptest::Vp8lImage(Width, Height, Argb))});
}

Bytes LossyFile(const Vp8FrameOptions& Options) {
  return RiffFile({Chunk("VP8 ", Vp8Frame(Options))});
}

// --- Container -----------------------------------------------------------------

TEST(WebPContainer, SimpleLossyFileIsStillAndOpaque) {
  Vp8FrameOptions options;
  options.Width = 20;
  options.Height = 10;
  const Bytes file = LossyFile(options);
  std::string text(file.begin(), file.end());
  std::istringstream stream(text);
  EXPECT_FALSE(IsAnimatedWebP(&stream));
  int32_t w = 0, h = 0;
  const Bytes pixels = Decode(file, wlBgra, &w, &h);
  ASSERT_EQ(pixels.size(), 20u * 10 * 4);
  EXPECT_EQ(w, 20);
  EXPECT_EQ(h, 10);
  // Skipped macroblocks predicted from nothing are mid-grey: Y = U = V = 128.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    ASSERT_EQ(pixels[i], 130);
    ASSERT_EQ(pixels[i + 1], 130);
    ASSERT_EQ(pixels[i + 2], 130);
    ASSERT_EQ(pixels[i + 3], 255);
  }
}

TEST(WebPContainer, EveryLayoutOrdersTheBytesItNames) {
  const Bytes file = LosslessFile(1, 1, {Argb(4, 1, 2, 3)});
  struct Case {
    TMarroWebPLayout Layout;
    Bytes Expected;
  } cases[] = {
      {wlRgba, {1, 2, 3, 4}}, {wlArgb, {4, 1, 2, 3}}, {wlBgra, {3, 2, 1, 4}},
      {wlRgb, {1, 2, 3}},     {wlBgr, {3, 2, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(file, c.Layout), c.Expected) << int(c.Layout);
  // The lossy path writes the same orders, with alpha 255.
  const Bytes lossy = LossyFile(Vp8FrameOptions{});
  const Bytes argb = Decode(lossy, wlArgb);
  ASSERT_EQ(argb.size(), 16u * 16 * 4);
  EXPECT_EQ(Bytes(argb.begin(), argb.begin() + 4), (Bytes{255, 130, 130, 130}));
  EXPECT_EQ(Decode(lossy, wlRgb).size(), 16u * 16 * 3);
  int32_t w = 0, h = 0;
  EXPECT_EQ(WebPDecode(file.data(), file.size(), static_cast<TMarroWebPLayout>(5), w, h), nullptr);
}

// An extended lossy file with a raw alpha plane of 16 × 16 values.
Bytes LossyWithAlpha(uint8_t Vp8xFlags, uint8_t AlphaHeader) {
  Bytes alph{AlphaHeader};
  for (int i = 0; i < 256; ++i) alph.push_back(static_cast<uint8_t>(i));
  return RiffFile({Chunk("VP8X", webptest::Vp8xPayload(Vp8xFlags, 16, 16)), Chunk("ALPH", alph),
                   Chunk("VP8 ", Vp8Frame(Vp8FrameOptions{}))});
}

TEST(WebPContainer, FourByteLayoutsOfLossyPicturesCarryTheThreeByteSamples) {
  REQUIRE_TESTDATA("webp/test.webp");
  // Widths that are and are not multiples of the eight pixels converted at once.
  for (const char* name : {"test.webp", "vp80-00-comprehensive-008.webp", "bug3.webp",
                           "lossy_extreme_probabilities.webp", "vp80-05-sharpness-1438.webp"}) {
    SCOPED_TRACE(name);
    const Bytes file =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name));
    int32_t w = 0, h = 0;
    const Bytes rgb = Decode(file, wlRgb, &w, &h);
    ASSERT_FALSE(rgb.empty());
    for (const TMarroWebPLayout layout : {wlBgra, wlRgba}) {
      const Bytes four = Decode(file, layout);
      ASSERT_EQ(four.size(), size_t(w) * size_t(h) * 4);
      const bool blueFirst = layout == wlBgra;
      int mismatches = 0;
      for (size_t i = 0; i < size_t(w) * size_t(h); ++i) {
        const uint8_t* s = &rgb[i * 3];
        const uint8_t* d = &four[i * 4];
        mismatches += d[0] != s[blueFirst ? 2 : 0] || d[1] != s[1] ||
                      d[2] != s[blueFirst ? 0 : 2] || d[3] != 255;
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST(WebPContainer, AlphaPlaneIsMergedOnlyWhenTheExtendedHeaderAnnouncesIt) {
  const Bytes bgra = Decode(LossyWithAlpha(0x10, 0), wlBgra);
  ASSERT_EQ(bgra.size(), 16u * 16 * 4);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(bgra[4 * i + 3], i);
  EXPECT_EQ(bgra[0], 130);
  const Bytes argb = Decode(LossyWithAlpha(0x10, 0), wlArgb);
  EXPECT_EQ(argb[4 * 7], 7);
  EXPECT_EQ(argb[4 * 7 + 3], 130);
  EXPECT_EQ(Decode(LossyWithAlpha(0x10, 0), wlRgb).size(), 16u * 16 * 3);
  // Without the flag the plane is ignored; a plane that cannot be decoded
  // (compression 2) leaves the picture opaque.
  for (const Bytes& file : {LossyWithAlpha(0x00, 0), LossyWithAlpha(0x10, 2)}) {
    const Bytes opaque = Decode(file, wlBgra);
    ASSERT_EQ(opaque.size(), 16u * 16 * 4);
    for (size_t i = 3; i < opaque.size(); i += 4) ASSERT_EQ(opaque[i], 255);
  }
}

TEST(WebPContainer, LosslessChunkWinsOverLossyChunk) {
  const Bytes file =
      RiffFile({Chunk("VP8 ", Vp8Frame(Vp8FrameOptions{})),
                Chunk("VP8L", webptest::Vp8lImage(2, 1, {Argb(255, 9, 8, 7), Argb(5, 1, 2, 3)}))});
  int32_t w = 0, h = 0;
  EXPECT_EQ(Decode(file, wlRgba, &w, &h), (Bytes{9, 8, 7, 255, 1, 2, 3, 5}));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
}

TEST(WebPContainer, BrokenContainersGiveNothing) {
  const Bytes good = LosslessFile(1, 1, {Argb(255, 1, 2, 3)});
  Bytes not_riff = good;
  not_riff[0] = 'X';
  Bytes not_webp = good;
  not_webp[8] = 'X';
  // An unknown chunk that claims more bytes than the file has hides the image.
  Bytes oversized =
      RiffFile({Chunk("XTRA", {1, 2}), Chunk("VP8L", webptest::Vp8lImage(1, 1, {0}))});
  oversized[16] = 0xFF;
  const Bytes no_image = RiffFile({Chunk("XTRA", {1, 2, 3})});
  for (const Bytes& file :
       {not_riff, not_webp, oversized, no_image, Bytes(good.begin(), good.begin() + 11)})
    EXPECT_TRUE(Decode(file, wlRgba).empty());
  int32_t w = 0, h = 0;
  EXPECT_EQ(WebPDecode(nullptr, 100, wlRgba, w, h), nullptr);
}

TEST(WebPContainer, PremultipliedDecodingScalesColoursByAlpha) {
  // Blue-green-red-alpha (200, 100, 50, 128) and (10, 20, 30, 0).
  const Bytes file = LosslessFile(2, 1, {Argb(128, 50, 100, 200), Argb(0, 30, 20, 10)});
  int32_t w = -1, h = -1;
  uint8_t* pixels = nullptr;
  ASSERT_TRUE(
      DecodeWebPPremultiplied(file.data(), static_cast<int32_t>(file.size()), w, h, pixels));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(Bytes(pixels, pixels + 8), (Bytes{100, 50, 25, 128, 0, 0, 0, 0}));
  FreeWebPPixels(pixels);
  FreeWebPPixels(nullptr);

  pixels = reinterpret_cast<uint8_t*>(&w);
  EXPECT_FALSE(DecodeWebPPremultiplied(file.data(), 0, w, h, pixels));
  EXPECT_EQ(pixels, nullptr);
  EXPECT_EQ(w, 0);
  EXPECT_FALSE(DecodeWebPPremultiplied(nullptr, 10, w, h, pixels));
  const Bytes broken(file.begin(), file.begin() + 20);
  EXPECT_FALSE(
      DecodeWebPPremultiplied(broken.data(), static_cast<int32_t>(broken.size()), w, h, pixels));
}

// Decoding into the caller's memory gives the pixels a decode into a new
// buffer gives, row by row at the caller's stride, and leaves the padding
// after each row alone.
TEST(WebPContainer, DecodingIntoTheCallersRowsGivesTheSamePixels) {
  REQUIRE_TESTDATA("webp/lossy_alpha4.webp");
  constexpr uint8_t kPadding = 0xA5;
  constexpr size_t kPad = 13;
  for (const char* name : {"lossy_alpha4.webp", "test.webp", "lossless_vec_1_7.webp"}) {
    const Bytes file =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name));
    for (const bool premultiplied : {false, true}) {
      for (const TMarroWebPLayout layout : {wlRgba, wlArgb, wlBgra, wlRgb, wlBgr}) {
        if (premultiplied && layout != wlBgra) continue;
        SCOPED_TRACE(std::string(name) + (premultiplied ? " premultiplied" : "") + " layout " +
                     std::to_string(layout));
        int32_t w = 0, h = 0;
        uint8_t* expected = nullptr;
        if (premultiplied) {
          ASSERT_TRUE(DecodeWebPPremultiplied(file.data(), static_cast<int32_t>(file.size()), w, h,
                                              expected));
        } else {
          expected = WebPDecode(file.data(), file.size(), layout, w, h);
          ASSERT_NE(expected, nullptr);
        }
        const size_t row = static_cast<size_t>(w) * WebPLayoutBytesPerPixel(layout);
        Bytes memory;
        size_t stride = 0;
        const auto target = [&](int32_t W, int32_t H) {
          EXPECT_EQ(W, w);
          EXPECT_EQ(H, h);
          stride = row + kPad;
          memory.assign(stride * H, kPadding);
          return TMarroWebPOutput{memory.data(), stride};
        };
        ASSERT_TRUE(premultiplied ? DecodeWebPPremultipliedInto(file.data(), file.size(), target)
                                  : WebPDecodeInto(file.data(), file.size(), layout, target));
        for (int32_t y = 0; y < h; ++y) {
          const uint8_t* got = memory.data() + y * stride;
          ASSERT_EQ(Bytes(got, got + row), Bytes(expected + y * row, expected + (y + 1) * row))
              << "row " << y;
          ASSERT_EQ(Bytes(got + row, got + stride), Bytes(kPad, kPadding)) << "row " << y;
        }
        FreeWebPPixels(expected);
      }
    }
  }
}

// The working memory a thread keeps between decodes is not cleared: each
// picture must come out as it does on a thread that never decoded anything,
// whatever was decoded before it, larger, smaller or refused.
TEST(WebPContainer, PicturesDecodedOneAfterAnotherMatchFirstDecodesOnNewThreads) {
  REQUIRE_TESTDATA("webp/lossy_alpha1.webp");
  const auto decodeInto = [](const Bytes& File) {
    Bytes memory;
    const bool decoded =
        WebPDecodeInto(File.data(), File.size(), wlBgra, [&](int32_t W, int32_t H) {
          memory.assign(static_cast<size_t>(W) * H * 4, 0);
          return TMarroWebPOutput{memory.data(), static_cast<size_t>(W) * 4};
        });
    return decoded ? memory : Bytes();
  };
  const char* const names[] = {
      "lossy_alpha1.webp", "lossy_alpha4.webp", "lossless_color_transform.webp",
      "lossless4.webp",    "lossy_alpha1.webp", "alpha_filter_2.webp"};
  Bytes cutAlpha = testsupport::ReadFileBytes(testsupport::TestDataPath("webp/lossy_alpha1.webp"));
  cutAlpha.resize(cutAlpha.size() / 2);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const Bytes file =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name));
    Bytes first;
    std::thread([&] { first = decodeInto(file); }).join();
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(decodeInto(file) == first);
    decodeInto(cutAlpha);
  }
}

TEST(WebPContainer, DecodingIntoIsRefusedWithoutRoomForTheRows) {
  REQUIRE_TESTDATA("webp/lossy_alpha4.webp");
  for (const char* name : {"lossy_alpha4.webp", "lossless_vec_1_7.webp"}) {
    SCOPED_TRACE(name);
    const Bytes file =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name));
    Bytes memory;
    const auto noMemory = [](int32_t, int32_t) { return TMarroWebPOutput{}; };
    const auto shortRows = [&](int32_t W, int32_t H) {
      memory.assign(static_cast<size_t>(W) * H * 4, 0);
      return TMarroWebPOutput{memory.data(), static_cast<size_t>(W) * 4 - 1};
    };
    EXPECT_FALSE(WebPDecodeInto(file.data(), file.size(), wlBgra, noMemory));
    EXPECT_FALSE(DecodeWebPPremultipliedInto(file.data(), file.size(), shortRows));
    int calls = 0;
    const auto counted = [&](int32_t, int32_t) {
      ++calls;
      return TMarroWebPOutput{};
    };
    const Bytes broken(file.begin(), file.begin() + 40);
    EXPECT_FALSE(WebPDecodeInto(broken.data(), broken.size(), wlBgra, counted));
    EXPECT_FALSE(WebPDecodeInto(nullptr, 100, wlBgra, counted));
    EXPECT_FALSE(
        WebPDecodeInto(file.data(), file.size(), static_cast<TMarroWebPLayout>(5), counted));
    EXPECT_EQ(calls, 0) << "no memory is asked for a picture that cannot be decoded";
  }
}

// --- VP8 lossy ----------------------------------------------------------------

TEST(WebPLossy, FrameHeaderRulesDecideWhatIsDecoded) {
  struct Case {
    const char* What;
    Vp8FrameOptions Options;
    bool Decodes;
  } cases[] = {
      {"1 x 1", {1, 1, false, 0, 0, 0}, true},
      {"inter frame", {16, 16, true, 0, 0, 0}, false},
      {"reserved colour space", {16, 16, false, 1, 0, 0}, false},
      {"clamping type 1", {16, 16, false, 0, 1, 0}, true},
      {"filtered", {40, 24, false, 0, 0, 30}, true},
      {"zero width", {0, 16, false, 0, 0, 0}, false},
      {"8193 x 8192", {8193, 8192, false, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    int32_t w = 0, h = 0;
    const Bytes pixels = Decode(LossyFile(c.Options), wlRgba, &w, &h);
    EXPECT_EQ(!pixels.empty(), c.Decodes) << c.What;
    if (c.Decodes) {
      EXPECT_EQ(w, c.Options.Width) << c.What;
      EXPECT_EQ(h, c.Options.Height) << c.What;
    }
  }
}

TEST(WebPLossy, PayloadsTooShortForTheirHeadersAreRefused) {
  const Bytes frame = Vp8Frame(Vp8FrameOptions{});
  Bytes bad_start = frame;
  bad_start[4] = 0x02;
  Bytes long_first = frame;  // first partition larger than the payload
  long_first[2] = 0xFF;
  for (const Bytes& payload : {Bytes(frame.begin(), frame.begin() + 9), bad_start, long_first}) {
    int32_t w = 0, h = 0;
    EXPECT_EQ(webp::DecodeVP8(payload.data(), payload.size(), wlRgba, w, h), nullptr);
  }
}

TEST(WebPLossy, OneMissingTokenByteIsToleratedTwoAreNot) {
  REQUIRE_TESTDATA("webp/segment01.webp");
  const Bytes file = testsupport::ReadFileBytes(testsupport::TestDataPath("webp/segment01.webp"));
  Bytes payload;
  for (const auto& [type, data] : webptest::SplitChunks(file))
    if (type == "VP8 ") payload = data;
  ASSERT_FALSE(payload.empty());
  int32_t w = 0, h = 0;
  EXPECT_NE(webp::DecodeVP8(payload.data(), payload.size(), wlRgb, w, h), nullptr);
  EXPECT_NE(webp::DecodeVP8(payload.data(), payload.size() - 1, wlRgb, w, h), nullptr);
  EXPECT_EQ(webp::DecodeVP8(payload.data(), payload.size() - 2, wlRgb, w, h), nullptr);
}

TEST(WebPLossy, FilterStrengthFollowsLevelSharpnessAndSegments) {
  webp::TVP8FilterHeader filter;
  filter.Level = 20;
  filter.Sharpness = 7;
  webp::TVP8SegmentHeader segments;
  webp::TVP8FilterParams p = webp::ComputeVP8FilterParams(filter, segments, 0, false, false);
  EXPECT_EQ(p.InteriorLimit, 2);  // 20 >> 2 = 5, capped at 9 - 7
  EXPECT_EQ(p.EdgeLimit, 42);     // macroblock edges use 46
  EXPECT_EQ(p.HevThreshold, 1);
  EXPECT_FALSE(p.FilterInner);
  EXPECT_TRUE(webp::ComputeVP8FilterParams(filter, segments, 0, true, false).FilterInner);
  EXPECT_TRUE(webp::ComputeVP8FilterParams(filter, segments, 0, false, true).FilterInner);

  filter.Level = 45;
  filter.Sharpness = 0;
  p = webp::ComputeVP8FilterParams(filter, segments, 0, false, false);
  EXPECT_EQ(p.InteriorLimit, 45);
  EXPECT_EQ(p.EdgeLimit, 135);
  EXPECT_EQ(p.HevThreshold, 2);

  // Segment levels in delta mode, deltas for intra and 4×4 macroblocks.
  segments.Enabled = true;
  segments.FilterLevel[1] = -45;
  segments.FilterLevel[2] = 30;
  filter.UseDeltas = true;
  filter.RefDeltas[0] = 2;
  filter.ModeDeltas[0] = -4;
  EXPECT_EQ(webp::ComputeVP8FilterParams(filter, segments, 1, false, false).EdgeLimit, 2 * 2 + 2);
  EXPECT_EQ(webp::ComputeVP8FilterParams(filter, segments, 2, true, false).EdgeLimit, 2 * 63 + 63);
  segments.AbsoluteValues = true;
  EXPECT_EQ(webp::ComputeVP8FilterParams(filter, segments, 2, true, false).EdgeLimit, 2 * 28 + 28);
  segments.FilterLevel[3] = -2;
  EXPECT_EQ(webp::ComputeVP8FilterParams(filter, segments, 3, false, false).EdgeLimit, 0);

  // A frame level of 0 switches the filter off whatever the segments say.
  filter.Level = 0;
  EXPECT_EQ(webp::VP8FilterTypeOf(filter), webp::TVP8FilterType::None);
  filter.Level = 1;
  EXPECT_EQ(webp::VP8FilterTypeOf(filter), webp::TVP8FilterType::Normal);
  filter.Simple = true;
  EXPECT_EQ(webp::VP8FilterTypeOf(filter), webp::TVP8FilterType::Simple);
}

webp::TVP8Planes UniformPlanes(int Width, int Height, uint8_t Y, uint8_t U, uint8_t V) {
  webp::TVP8Planes planes;
  planes.Allocate(Width, Height);
  const size_t chroma = static_cast<size_t>(planes.UVStride) * planes.MbRows * 8;
  std::memset(planes.Y, Y, static_cast<size_t>(planes.YStride) * planes.MbRows * 16);
  std::memset(planes.U, U, chroma);
  std::memset(planes.V, V, chroma);
  return planes;
}

Bytes Convert(const webp::TVP8Planes& Planes, TMarroWebPLayout Layout = wlRgb) {
  Bytes out(static_cast<size_t>(Planes.Width) * Planes.Height * WebPLayoutBytesPerPixel(Layout));
  webp::ConvertVP8ToLayout(Planes, out.data(), Layout);
  return out;
}

TEST(WebPLossy, ColourConversionOfGreysAndUniformPlanes) {
  EXPECT_EQ(Convert(UniformPlanes(1, 1, 0, 128, 128)), (Bytes{0, 0, 0}));
  EXPECT_EQ(Convert(UniformPlanes(1, 1, 255, 128, 128)), (Bytes{255, 255, 255}));
  EXPECT_EQ(Convert(UniformPlanes(1, 1, 81, 90, 240), wlBgra),
            (Bytes{0, 0, 254, 255}));  // BT.601 red
  // Every size upsamples uniform chroma to the same value everywhere.
  for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {3, 5}, {17, 18}}) {
    const Bytes out = Convert(UniformPlanes(w, h, 100, 60, 200));
    ASSERT_EQ(out.size(), static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % 3]) << w << "x" << h;
  }
}

TEST(WebPLossy, ChromaIsUpsampledBilinearly) {
  // U 0 and 200 in the first chroma row, 100 and 100 in the second; V 128.
  webp::TVP8Planes planes = UniformPlanes(4, 3, 128, 128, 128);
  planes.U[0] = 0;
  planes.U[1] = 200;
  planes.U[planes.UVStride] = 100;
  planes.U[planes.UVStride + 1] = 100;
  // Blue depends on U alone here, so it shows the upsampled U of each pixel.
  auto blue = [](int U) {
    const int v = ((128 * 19077) >> 8) + ((U * 33050) >> 8) - 17685;
    return v < 0 ? 0 : (v >= 16384 ? 255 : v >> 6);
  };
  const Bytes out = Convert(planes, wlBgr);
  auto pixel_blue = [&](int x, int y) { return out[(static_cast<size_t>(y) * 4 + x) * 3]; };
  // Row 0 alone: 0, (d12 + 0) / 2, (d03 + 200) / 2, 200 with d12 = d03 = 101.
  EXPECT_EQ(pixel_blue(0, 0), blue(0));
  EXPECT_EQ(pixel_blue(1, 0), blue(50));
  EXPECT_EQ(pixel_blue(2, 0), blue(150));
  EXPECT_EQ(pixel_blue(3, 0), blue(200));
  // Rows 1 and 2 between both chroma rows: the column-0 rule weighs 3 : 1.
  EXPECT_EQ(pixel_blue(0, 1), blue((3 * 0 + 100 + 2) >> 2));
  EXPECT_EQ(pixel_blue(0, 2), blue((3 * 100 + 0 + 2) >> 2));
  // Pixel (1, 1): tl 0, t 200, l 100, c 100: avg 408, d12 = (408 + 600) >> 3 = 126.
  EXPECT_EQ(pixel_blue(1, 1), blue((126 + 0) >> 1));
  EXPECT_EQ(pixel_blue(2, 2), blue((126 + 100) >> 1));
}

// --- VP8L lossless ------------------------------------------------------------------

// The decoded pixels as red, green, blue, alpha bytes (the decoder gives blue
// first).
Bytes DecodeLossless(const Bytes& Payload, int32_t* Width = nullptr) {
  int32_t w = 0, h = 0;
  webp::PixelBuffer p = webp::DecodeVP8L(Payload.data(), Payload.size(), w, h);
  if (!p) return {};
  if (Width) *Width = w;
  Bytes rgba(p.get(), p.get() + static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return rgba;
}

TEST(WebPLossless, OneColourImageNeedsNoPixelBits) {
  const Bytes payload = webptest::Vp8lImage(1, 1, {Argb(255, 10, 20, 30)});
  EXPECT_EQ(DecodeLossless(payload), (Bytes{10, 20, 30, 255}));
  EXPECT_EQ(
      DecodeLossless(webptest::Vp8lImage(3, 2, std::vector<uint32_t>(6, Argb(1, 2, 3, 4)))).size(),
      24u);
}

TEST(WebPLossless, HeaderFieldsAreChecked) {
  Bytes payload = webptest::Vp8lImage(1, 1, {0});
  payload[0] = 0x2E;
  EXPECT_TRUE(DecodeLossless(payload).empty());
  BitWriter w;
  webptest::PutVp8lHeader(w, 1, 1, 1);
  w.Put(0, 1);
  webptest::PutSimpleImage(w, {0}, true);
  EXPECT_TRUE(DecodeLossless(w.Finish()).empty());
  for (auto [width, height] : {std::pair{16384, 16384}, {8193, 8192}}) {
    BitWriter big;
    webptest::PutVp8lHeader(big, width, height);
    big.Put(0, 1);
    webptest::PutSimpleImage(big, {0}, true);
    EXPECT_TRUE(DecodeLossless(big.Finish()).empty()) << width;
  }
  EXPECT_TRUE(DecodeLossless(Bytes{0x2F, 0, 0, 0}).empty());
}

// An image behind N subtract-green transforms.
Bytes SubtractGreenImage(int Transforms, uint32_t Pixel) {
  BitWriter w;
  webptest::PutVp8lHeader(w, 1, 1);
  for (int i = 0; i < Transforms; ++i) {
    w.Put(1, 1);
    w.Put(2, 2);
  }
  w.Put(0, 1);
  webptest::PutSimpleImage(w, {Pixel}, true);
  return w.Finish();
}

TEST(WebPLossless, TransformsMayRepeatButNotExceedFour) {
  EXPECT_EQ(DecodeLossless(SubtractGreenImage(1, Argb(255, 1, 10, 2))), (Bytes{11, 10, 12, 255}));
  EXPECT_EQ(DecodeLossless(SubtractGreenImage(4, Argb(255, 1, 10, 2))), (Bytes{41, 10, 42, 255}));
  EXPECT_TRUE(DecodeLossless(SubtractGreenImage(5, Argb(255, 1, 10, 2))).empty());
}

Bytes CacheImage(int CacheBits) {
  BitWriter w;
  webptest::PutVp8lHeader(w, 1, 1);
  w.Put(0, 1);
  w.Put(1, 1);
  w.Put(static_cast<uint32_t>(CacheBits), 4);
  w.Put(0, 1);
  const auto g = webptest::PutSimpleGroup(w, {Argb(255, 1, 2, 3)}, CacheBits);
  webptest::PutLiteral(w, g, Argb(255, 1, 2, 3));
  return w.Finish();
}

TEST(WebPLossless, ColourCacheBitsMustBeOneToEleven) {
  EXPECT_TRUE(DecodeLossless(CacheImage(0)).empty());
  EXPECT_TRUE(DecodeLossless(CacheImage(12)).empty());
  EXPECT_EQ(DecodeLossless(CacheImage(1)), (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(DecodeLossless(CacheImage(11)), (Bytes{1, 2, 3, 255}));
}

// A Width × 1 image with a colour-indexing transform over Palette, whose
// stored (packed) pixels have the given green values.
Bytes PaletteImage(int Width, const std::vector<uint32_t>& PaletteDeltas,
                   const std::vector<uint32_t>& Packed) {
  BitWriter w;
  webptest::PutVp8lHeader(w, Width, 1);
  w.Put(1, 1);
  w.Put(3, 2);
  w.Put(static_cast<uint32_t>(PaletteDeltas.size() - 1), 8);
  webptest::PutSimpleImage(w, PaletteDeltas, false);
  w.Put(0, 1);
  webptest::PutSimpleImage(w, Packed, true);
  return w.Finish();
}

TEST(WebPLossless, SmallPalettesArePackedAndLargeIndicesAreTransparent) {
  // Two colours: eight one-bit indices per stored pixel, lowest bits first.
  const uint32_t red = Argb(255, 255, 0, 0);
  const uint32_t blue_delta = Argb(0, 1, 0, 255);  // red + delta = blue, byte by byte
  const Bytes two = DecodeLossless(
      PaletteImage(10, {red, blue_delta}, {Argb(0, 0, 0b10010110, 0), Argb(0, 0, 0b01, 0)}));
  ASSERT_EQ(two.size(), 40u);
  const int expected[10] = {0, 1, 1, 0, 1, 0, 0, 1, 1, 0};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(two[4 * x + 2], expected[x] ? 255 : 0) << x;

  // Twenty colours (each one more than the last): not packed; index 200 is
  // past the palette and gives transparent black.
  const Bytes twenty = DecodeLossless(PaletteImage(2, std::vector<uint32_t>(20, Argb(1, 1, 1, 1)),
                                                   {Argb(0, 0, 19, 0), Argb(0, 0, 200, 0)}));
  EXPECT_EQ(twenty, (Bytes{20, 20, 20, 20, 0, 0, 0, 0}));
}

// A 3 × 1 image: a literal pixel, then a backward reference of length 2 at
// the given distance code.
Bytes BackwardReferenceImage(int DistanceCode) {
  BitWriter w;
  webptest::PutVp8lHeader(w, 3, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  std::vector<int> green(280, 0);
  green[7] = 1;
  green[256 + 1] = 1;  // length prefix 1: length 2
  const auto g = webptest::PutNormalCode(w, green);
  const auto r = webptest::PutSimpleCode(w, 256, {8});
  const auto b = webptest::PutSimpleCode(w, 256, {9});
  const auto a = webptest::PutSimpleCode(w, 256, {255});
  std::vector<int> distance(40, 0);
  distance[DistanceCode - 1] = 1;  // codes 1..4 are their own prefix symbols minus one
  distance[39] = 1;
  const auto d = webptest::PutNormalCode(w, distance);
  g.Put(w, 7);
  r.Put(w, 8);
  b.Put(w, 9);
  a.Put(w, 255);
  g.Put(w, 257);
  d.Put(w, DistanceCode - 1);
  return w.Finish();
}

TEST(WebPLossless, BackwardReferencesCopyOnlyDecodedPixels) {
  // Distance code 2 is the neighbour (1, 0): one pixel back, copied twice.
  EXPECT_EQ(DecodeLossless(BackwardReferenceImage(2)),
            (Bytes{8, 7, 9, 255, 8, 7, 9, 255, 8, 7, 9, 255}));
  // Distance code 4 (-1, 1) maps to 3 - 1 = 2 pixels back, more than decoded.
  EXPECT_TRUE(DecodeLossless(BackwardReferenceImage(4)).empty());
}

// --- Alpha plane ----------------------------------------------------------------------

// The plane of an "ALPH" payload, gathered from its rows (which must come in
// order); nothing when the payload is refused.
std::optional<Bytes> DecodeAlpha(const Bytes& Payload, int Width, int Height) {
  Bytes plane;
  int next = 0;
  const bool decoded = webp::DecodeAlphaPlane(Payload.data(), Payload.size(), Width, Height,
                                              [&](int32_t Row, const uint8_t* Alpha) {
                                                EXPECT_EQ(Row, next++);
                                                plane.insert(plane.end(), Alpha, Alpha + Width);
                                              });
  EXPECT_EQ(next, decoded ? Height : 0);
  if (!decoded) return std::nullopt;
  return plane;
}

TEST(WebPAlpha, RawPlanesAreUnfilteredRowByRow) {
  struct Case {
    const char* What;
    uint8_t Filter;
    Bytes Data;
    Bytes Expected;
  } cases[] = {
      {"none", 0, {10, 0, 250, 7}, {10, 0, 250, 7}},
      {"horizontal", 1, {10, 1, 5, 2}, {10, 11, 15, 17}},
      {"vertical", 2, {10, 1, 5, 2}, {10, 11, 15, 13}},
      {"gradient", 3, {10, 0, 0, 0}, {10, 10, 10, 10}},
      {"gradient wraps", 3, {200, 100, 100, 0}, {200, 44, 44, 0}},
  };
  for (const Case& c : cases) {
    Bytes payload{static_cast<uint8_t>(c.Filter << 2)};
    payload.insert(payload.end(), c.Data.begin(), c.Data.end());
    EXPECT_EQ(DecodeAlpha(payload, 2, 2), c.Expected) << c.What;
  }
}

TEST(WebPAlpha, LosslessPlanesTakeTheGreenChannel) {
  BitWriter w;
  w.Put(0, 1);  // no transform
  webptest::PutSimpleImage(w, {Argb(1, 2, 40, 4), Argb(1, 2, 50, 4)}, true);
  Bytes payload{0x01};
  const Bytes stream = w.Finish();
  payload.insert(payload.end(), stream.begin(), stream.end());
  EXPECT_EQ(DecodeAlpha(payload, 2, 1), (Bytes{40, 50}));
  payload[0] = 0x01 | (1 << 2);  // horizontal filter on top
  EXPECT_EQ(DecodeAlpha(payload, 2, 1), (Bytes{40, 90}));
}

TEST(WebPAlpha, UnusablePlanesAreRefused) {
  const Bytes raw{0, 1, 2, 3};
  EXPECT_FALSE(DecodeAlpha(raw, 2, 2));  // one byte short
  EXPECT_FALSE(DecodeAlpha(Bytes{2, 1, 2, 3, 4}, 2, 2));
  EXPECT_FALSE(DecodeAlpha(Bytes{1}, 1, 1));
  EXPECT_FALSE(DecodeAlpha(raw, 0, 2));
  int rows = 0;
  EXPECT_FALSE(webp::DecodeAlphaPlane(nullptr, 4, 1, 1, [&](int32_t, const uint8_t*) { ++rows; }));
  EXPECT_EQ(rows, 0);
}

}  // namespace
}  // namespace marro
