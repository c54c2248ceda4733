#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "marro/decoders/tests/image_builders.h"
#include "marro/decoders/tests/webp_test_builders.h"
#include "marro/decoders/webp_decoder.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

using webptest::Bytes;
using webptest::Chunk;
using webptest::RiffFile;

struct ExpectedFrame {
  int32_t DelayMs;
  Bytes Pixels;  // blue, green, red, alpha
};

struct WebPFixture {
  const char* Name;
  int32_t Width, Height, LoopCount;
  Bytes File;
  std::vector<ExpectedFrame> Frames;
};

#include "marro/decoders/tests/webp_fixtures.inc"

// A seekable stream over a copy of the bytes, positioned at Offset.
std::istringstream StreamOf(const Bytes& Data, size_t Offset = 0) {
  std::istringstream stream(std::string(Data.begin(), Data.end()));
  stream.seekg(static_cast<std::streamoff>(Offset));
  return stream;
}

bool DecodeBytes(const Bytes& Data, TMarroRawAnimation& Animation) {
  std::istringstream stream = StreamOf(Data);
  return DecodeAnimatedWebP(&stream, Animation) && imgtest::ComposeFrames(Animation);
}

TEST(WebPAnimation, FixturesDecodeToTheirCompositedFrames) {
  for (const WebPFixture* f : kWebPFixtures) {
    std::istringstream stream = StreamOf(f->File);
    EXPECT_TRUE(IsAnimatedWebP(&stream)) << f->Name;
    TMarroRawAnimation animation;
    ASSERT_TRUE(DecodeAnimatedWebP(&stream, animation)) << f->Name;
    ASSERT_TRUE(imgtest::ComposeFrames(animation)) << f->Name;
    EXPECT_EQ(stream.tellg(), 0) << f->Name;
    EXPECT_EQ(animation.Width, f->Width) << f->Name;
    EXPECT_EQ(animation.Height, f->Height) << f->Name;
    EXPECT_EQ(animation.LoopCount, f->LoopCount) << f->Name;
    ASSERT_EQ(animation.Frames.size(), f->Frames.size()) << f->Name;
    for (size_t i = 0; i < f->Frames.size(); ++i) {
      EXPECT_EQ(animation.Frames[i].DelayMs, f->Frames[i].DelayMs) << f->Name << " frame " << i;
      EXPECT_EQ(animation.Frames[i].Pixels, f->Frames[i].Pixels) << f->Name << " frame " << i;
    }
  }
}

// Many one-pixel frames on a large canvas: every frame is kept, and a frame
// composed on its own (forwards or after a later one) shows the frames
// before it as their blending and disposal leave them.
TEST(WebPAnimation, ManySmallFramesOnALargeCanvasAreAllKept) {
  constexpr int kCanvas = 4096, kFrames = 600;
  // Frames alternate an opaque and a half-transparent white pixel; every
  // fifth is cleared once shown, every seventh replaces rather than blends.
  const auto argbOf = [](int i) { return i % 2 ? 0x80FFFFFFu : 0xFF102030u; };
  const auto flagsOf = [](int i) {
    return uint8_t((i % 5 == 4 ? 0x01 : 0) | (i % 7 == 6 ? 0x02 : 0));
  };
  std::vector<Bytes> chunks = {Chunk("VP8X", webptest::Vp8xPayload(0x12, kCanvas, kCanvas)),
                               Chunk("ANIM", webptest::AnimPayload(4))};
  for (int i = 0; i < kFrames; ++i) {
    const Bytes image = Chunk("VP8L", webptest::Vp8lImage(1, 1, {argbOf(i)}));
    // Pairs of frames share a pixel, so the second draws over the first.
    chunks.push_back(Chunk("ANMF", webptest::AnmfPayload((i / 2) % 64 * 2, (i / 2) / 64 * 2, 1, 1,
                                                         i, flagsOf(i), {image})));
  }
  TMarroRawAnimation animation;
  std::istringstream stream = StreamOf(RiffFile(chunks));
  ASSERT_TRUE(DecodeAnimatedWebP(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  EXPECT_EQ(animation.LoopCount, 4);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(animation.Frames[i].DelayMs, i) << i;

  // A pair's pixel as frame k shows it. Half white over the opaque pixel:
  // alpha 128 + (255 x 127 + 127) div 255 = 255; blue (255 x 128 + 48 x 127
  // + 127) div 255 = 152, green 144, red 136.
  const Bytes opaque = {0x30, 0x20, 0x10, 0xFF}, half = {0xFF, 0xFF, 0xFF, 0x80};
  const Bytes overOpaque = {152, 144, 136, 0xFF}, clear = {0, 0, 0, 0};
  TMarroAnimComposer composer(animation);
  for (const int k : {0, 1, 599, 124, 125, 138, 139}) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr) << k;
    for (int pair = 0; pair < kFrames / 2; ++pair) {
      const int first = 2 * pair, second = first + 1;
      Bytes expected = clear;
      if (k >= first) expected = k > first && (flagsOf(first) & 0x01) ? clear : opaque;
      if (k >= second) {
        const bool blend = (flagsOf(second) & 0x02) == 0;
        expected = blend && expected == opaque ? overOpaque : half;
        if (k > second && (flagsOf(second) & 0x01)) expected = clear;
      }
      const uint8_t* p = canvas + (size_t(pair / 64 * 2) * kCanvas + size_t(pair % 64 * 2)) * 4;
      ASSERT_EQ(Bytes(p, p + 4), expected) << "frame " << k << " pair " << pair;
    }
  }
}

// A tiny file can describe large frames (a run of one colour costs no bits
// a pixel in a lossless image): past the decoded bytes an animation keeps,
// its frames keep their compressed data and are decoded when composed, so
// the animation holds about what the file holds.
TEST(WebPAnimation, LargeFramesOfFewBytesAreKeptCompressed) {
  constexpr int kSide = 2048, kFrames = 12;
  const auto argbOf = [](int i) { return 0xFF000000u | uint32_t(i * 20) << 8 | 0x40u; };
  std::vector<Bytes> chunks = {Chunk("VP8X", webptest::Vp8xPayload(0x12, kSide, kSide)),
                               Chunk("ANIM", webptest::AnimPayload(0))};
  for (int i = 0; i < kFrames; ++i) {
    // One colour: each code of the group has one symbol, and the pixels
    // take no bits.
    webptest::BitWriter bits;
    webptest::PutVp8lHeader(bits, kSide, kSide);
    bits.Put(0, 3);  // no transform, no colour cache, one group
    webptest::PutSimpleGroup(bits, {argbOf(i)});
    const Bytes image = Chunk("VP8L", bits.Finish());
    chunks.push_back(Chunk(
        "ANMF", webptest::AnmfPayload(0, 0, kSide, kSide, 50, i % 3 == 1 ? 0x02 : 0, {image})));
  }
  const Bytes file = RiffFile(chunks);
  ASSERT_LT(file.size(), 2048u);
  TMarroRawAnimation animation;
  std::istringstream stream = StreamOf(file);
  ASSERT_TRUE(DecodeAnimatedWebP(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  size_t held = 0;
  for (const TMarroRawAnimFrame& frame : animation.Frames) held += frame.HeldBytes();
  EXPECT_LE(held, kMaxAnimDecodedBytes + file.size());

  TMarroAnimComposer composer(animation);
  for (const int k : {0, 5, 11, 2}) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr) << k;
    const uint32_t argb = argbOf(k);
    const Bytes expected = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), 0xFF};
    for (const size_t at : {size_t(0), size_t(kSide) * kSide - 1})
      EXPECT_EQ(Bytes(canvas + at * 4, canvas + at * 4 + 4), expected) << "frame " << k;
  }
}

TEST(WebPAnimation, FramesAreReadFromTheCurrentPosition) {
  const WebPFixture& f = kDisposeClearsAfterShowing;
  Bytes prefixed{'x', 'y', 'z'};
  prefixed.insert(prefixed.end(), f.File.begin(), f.File.end());
  std::istringstream stream = StreamOf(prefixed, 3);
  EXPECT_TRUE(IsAnimatedWebP(&stream));
  EXPECT_EQ(stream.tellg(), 3);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeAnimatedWebP(&stream, animation));
  EXPECT_EQ(stream.tellg(), 3);
  EXPECT_EQ(animation.Frames.size(), f.Frames.size());
}

TEST(WebPAnimation, StillAndShortInputsAreNotAnimations) {
  TMarroRawAnimation animation;
  animation.Width = 7;
  EXPECT_FALSE(DecodeAnimatedWebP(nullptr, animation));
  EXPECT_EQ(animation.Width, 0);
  EXPECT_FALSE(IsAnimatedWebP(nullptr));

  const Bytes file = kTwoFramesBlendOver.File;
  for (size_t length : {size_t{20}, size_t{23}}) {
    const Bytes head(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(length));
    std::istringstream stream = StreamOf(head);
    EXPECT_EQ(IsAnimatedWebP(&stream), false) << length;
    EXPECT_FALSE(DecodeAnimatedWebP(&stream, animation)) << length;
    EXPECT_EQ(stream.tellg(), 0);
  }

  // A still extended file and a simple one are not animated.
  const Bytes still = RiffFile({Chunk("VP8X", webptest::Vp8xPayload(0x10, 1, 1)),
                                Chunk("VP8L", webptest::Vp8lImage(1, 1, {0xFF000000u}))});
  std::istringstream stream = StreamOf(still);
  EXPECT_FALSE(IsAnimatedWebP(&stream));
  EXPECT_FALSE(DecodeAnimatedWebP(&stream, animation));
  // An animated file has no still image of its own.
  int32_t w = 0, h = 0;
  EXPECT_EQ(WebPDecode(file.data(), file.size(), wlBgra, w, h), nullptr);
}

TEST(WebPAnimation, FramesWithoutTheAnimationFlagFailTheWholeFile) {
  Bytes file = kTwoFramesBlendOver.File;
  file[20] &= ~0x02;  // VP8X flags
  TMarroRawAnimation animation;
  EXPECT_FALSE(DecodeBytes(file, animation));
  EXPECT_TRUE(animation.Frames.empty());
}

TEST(WebPAnimation, ABrokenOrTruncatedFrameKeepsTheFramesBeforeIt) {
  const WebPFixture& f = kDisposeClearsAfterShowing;
  // Cut inside the last frame, then inside the second.
  const auto chunks = webptest::SplitChunks(f.File);
  size_t last_frame_at = f.File.size();
  for (size_t i = 0, pos = 12; i < chunks.size(); ++i) {
    if (chunks[i].first == "ANMF") last_frame_at = pos;
    pos += 8 + chunks[i].second.size() + (chunks[i].second.size() & 1);
  }
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeBytes(
      Bytes(f.File.begin(), f.File.begin() + static_cast<std::ptrdiff_t>(last_frame_at) + 12),
      animation));
  EXPECT_EQ(animation.Frames.size(), 2u);
  // A frame whose image data is damaged ends the walk too.
  Bytes damaged = f.File;
  damaged[last_frame_at + 8 + 16 + 8] = 0x00;  // VP8L signature of the last frame
  ASSERT_TRUE(DecodeBytes(damaged, animation));
  EXPECT_EQ(animation.Frames.size(), 2u);
  EXPECT_EQ(animation.Frames[1].Pixels, f.Frames[1].Pixels);
}

// Real encoder output inside animation frames: each corpus still image,
// wrapped as the only frame (copied, not blended) of an animation, decodes
// to the same pixels as on its own.
TEST(WebPAnimation, CorpusStillImagesDecodeAsFrames) {
  REQUIRE_TESTDATA("webp/lossy_alpha1.webp");
  for (const char* name : {"lossy_alpha1.webp", "lossless_vec_1_13.webp", "small_13x1.webp"}) {
    const Bytes still =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name));
    int32_t w = 0, h = 0;
    uint8_t* expected = WebPDecode(still.data(), still.size(), wlBgra, w, h);
    ASSERT_NE(expected, nullptr) << name;
    const Bytes expected_pixels(expected, expected + static_cast<size_t>(w) * h * 4);
    FreeWebPPixels(expected);

    std::vector<Bytes> frame_chunks;
    for (const auto& [type, payload] : webptest::SplitChunks(still))
      if (type == "ALPH" || type == "VP8 " || type == "VP8L")
        frame_chunks.push_back(Chunk(type.c_str(), payload));
    const Bytes file = RiffFile(
        {Chunk("VP8X", webptest::Vp8xPayload(0x12, w, h)), Chunk("ANIM", webptest::AnimPayload(0)),
         Chunk("ANMF", webptest::AnmfPayload(0, 0, w, h, 100, 0x02, frame_chunks))});
    TMarroRawAnimation animation;
    ASSERT_TRUE(DecodeBytes(file, animation)) << name;
    ASSERT_EQ(animation.Frames.size(), 1u);
    EXPECT_EQ(animation.Frames[0].Pixels, expected_pixels) << name;
  }
}

}  // namespace
}  // namespace marro
