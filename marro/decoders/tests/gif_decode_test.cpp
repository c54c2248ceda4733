#include "marro/decoders/gif_decode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "marro/decoders/apng_decode.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/decoders/tests/one_pixel_frames.h"
#include "tests/support/testdata.h"

namespace marro {
namespace {

using imgtest::Bgra;
using imgtest::Bytes;
using imgtest::ByteStream;
using imgtest::GifBuilder;
using imgtest::GifImage;
using imgtest::PixelAt;
using imgtest::Rgb;

const std::vector<Rgb> kPalette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
const Bgra kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

bool Decode(const Bytes& file, TMarroRawAnimation& animation) {
  ByteStream stream(file);
  return DecodeGif(&stream, animation) && imgtest::ComposeFrames(animation);
}

GifImage Solid(int left, int top, int width, int height, uint8_t index) {
  GifImage image;
  image.Left = left;
  image.Top = top;
  image.Width = width;
  image.Height = height;
  image.Indexes.assign(static_cast<size_t>(width) * height, index);
  return image;
}

TEST(IsGif, SignatureOnlyAndPositionRestored) {
  struct Case {
    std::string Bytes;
    bool Expected;
  } cases[] = {{"GIF89a", true}, {"GIF87a....", true}, {"GIF88a", false},
               {"GIF8", false},  {"gif89a", false},    {"", false}};
  for (const Case& c : cases) {
    std::istringstream stream("xy" + c.Bytes);
    stream.seekg(2);
    EXPECT_EQ(IsGif(&stream), c.Expected) << c.Bytes;
    EXPECT_EQ(stream.tellg(), 2) << c.Bytes;
  }
  EXPECT_FALSE(IsGif(nullptr));
}

TEST(DecodeGif, SignatureWithoutScreenIsFalse) {
  std::istringstream stream("GIF89a");
  TMarroRawAnimation animation;
  animation.Width = 5;
  EXPECT_TRUE(IsGif(&stream));
  EXPECT_FALSE(DecodeGif(&stream, animation));
  EXPECT_EQ(animation.Width, 0);
  EXPECT_TRUE(animation.Frames.empty());
  EXPECT_FALSE(DecodeGif(nullptr, animation));

  std::istringstream png("\x89PNG....");
  EXPECT_FALSE(DecodeGif(&png, animation));
  EXPECT_EQ(png.tellg(), 0);  // not a GIF: the position is restored
}

TEST(DecodeGif, LoopCountFromTheNetscapeExtension) {
  struct Case {
    int Loop;  // -1: no application extension
    int32_t Expected;
  } cases[] = {{-1, 1}, {0, 0}, {3, 3}, {65535, 65535}};
  for (const Case& c : cases) {
    GifBuilder gif(2, 2, kPalette);
    if (c.Loop >= 0) gif.Loop(c.Loop);
    TMarroRawAnimation animation;
    ASSERT_TRUE(Decode(gif.Image(Solid(0, 0, 2, 2, 1)).Finish(), animation));
    EXPECT_EQ(animation.LoopCount, c.Expected) << c.Loop;
  }
}

TEST(DecodeGif, DelaysFromTheGraphicControl) {
  GifBuilder gif(2, 2, kPalette);
  gif.Control(7, 0).Image(Solid(0, 0, 2, 2, 0));
  gif.Image(Solid(0, 0, 2, 2, 1));  // no control: delay 0
  gif.Control(250, 1).Image(Solid(0, 0, 2, 2, 2));
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  ASSERT_EQ(animation.Frames.size(), 3u);
  EXPECT_EQ(animation.Frames[0].DelayMs, 70);
  EXPECT_EQ(animation.Frames[1].DelayMs, 0);
  EXPECT_EQ(animation.Frames[2].DelayMs, 2500);
  EXPECT_EQ(animation.Width, 2);
  EXPECT_EQ(animation.Height, 2);
  EXPECT_EQ(PixelAt(animation.Frames[2].Pixels, 2, 1, 1), kBlue);
}

TEST(DecodeGif, InterlacedRowsGoToTheirPasses) {
  // Five rows, each its own colour index: stored rows 0..4 fill image rows
  // 0, 4, 2, 1, 3; the builder stores them in that order.
  GifImage image = Solid(0, 0, 1, 5, 0);
  image.Indexes = {0, 1, 2, 3, 0};
  image.Interlaced = true;
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(GifBuilder(1, 5, kPalette).Image(image).Finish(), animation));
  const Bytes& canvas = animation.Frames[0].Pixels;
  const Bgra expected[] = {kRed, kGreen, kBlue, kWhite, kRed};
  for (int y = 0; y < 5; ++y) EXPECT_EQ(PixelAt(canvas, 1, 0, y), expected[y]) << y;

  // A taller interlaced image against the same image stored plainly.
  GifImage tall = Solid(0, 0, 3, 21, 0);
  for (size_t i = 0; i < tall.Indexes.size(); ++i) tall.Indexes[i] = uint8_t((i * 7 / 3) % 4);
  GifImage plain = tall;
  tall.Interlaced = true;
  TMarroRawAnimation a, b;
  ASSERT_TRUE(Decode(GifBuilder(3, 21, kPalette).Image(tall).Finish(), a));
  ASSERT_TRUE(Decode(GifBuilder(3, 21, kPalette).Image(plain).Finish(), b));
  EXPECT_EQ(a.Frames[0].Pixels, b.Frames[0].Pixels);
}

TEST(DecodeGif, ImagesAreClippedToTheScreen) {
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(GifBuilder(6, 3, kPalette).Image(Solid(4, 1, 10, 5, 2)).Finish(), animation));
  const Bytes& canvas = animation.Frames[0].Pixels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(PixelAt(canvas, 6, x, y), (x >= 4 && y >= 1) ? kBlue : kClear) << x << "," << y;

  // Wholly outside: a frame that changes nothing.
  ASSERT_TRUE(Decode(GifBuilder(6, 3, kPalette).Image(Solid(6, 0, 3, 3, 2)).Finish(), animation));
  EXPECT_EQ(animation.Frames[0].Pixels, Bytes(6 * 3 * 4, 0));
}

TEST(DecodeGif, DisposalMethods) {
  // Frame 0 fills the screen with red; frame 1 draws a green 2 × 2 square with
  // the disposal under test; frame 2 is a blue pixel at the far corner.
  struct Case {
    int Disposal;
    Bgra UnderSquare;  // what frame 2 shows where the square was
  } cases[] = {{0, kGreen}, {1, kGreen}, {2, kClear}, {3, kRed}, {4, kGreen}, {7, kGreen}};
  for (const Case& c : cases) {
    GifBuilder gif(4, 4, kPalette);
    gif.Image(Solid(0, 0, 4, 4, 0));
    gif.Control(0, c.Disposal).Image(Solid(1, 1, 2, 2, 1));
    gif.Image(Solid(3, 3, 1, 1, 2));
    TMarroRawAnimation animation;
    ASSERT_TRUE(Decode(gif.Finish(), animation));
    ASSERT_EQ(animation.Frames.size(), 3u);
    EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 4, 1, 1), kGreen) << c.Disposal;
    EXPECT_EQ(PixelAt(animation.Frames[2].Pixels, 4, 2, 2), c.UnderSquare) << c.Disposal;
    EXPECT_EQ(PixelAt(animation.Frames[2].Pixels, 4, 0, 0), kRed) << c.Disposal;
    EXPECT_EQ(PixelAt(animation.Frames[2].Pixels, 4, 3, 3), kBlue) << c.Disposal;
  }

  // "Previous" on the first frame returns to the empty canvas.
  GifBuilder gif(2, 2, kPalette);
  gif.Control(0, 3).Image(Solid(0, 0, 2, 2, 1));
  gif.Image(Solid(0, 0, 1, 1, 2));
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 2, 1, 1), kClear);
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 2, 0, 0), kBlue);
}

// A first frame over the whole canvas is drawn as the canvas is made, where
// nothing of the cleared canvas can show through it: its transparent pixels
// stay clear, and a frame that restores what it covered gives back the
// cleared canvas.
TEST(TMarroAnimComposer, AFirstFrameOverTheWholeCanvasLeavesClearWhatItDoesNotDraw) {
  struct TCase {
    const char* Name;
    int Transparent;  // the first frame's transparent index, or -1
    int Disposal;     // of the first frame
    Bgra First[2];    // pixels 0 and 1 of frame 0
    Bgra Second[2];   // of frame 1, a green pixel at 1
  };
  const TCase Cases[] = {
      {"opaque, kept", -1, 1, {kRed, kBlue}, {kRed, kGreen}},
      {"a transparent index", 2, 1, {kRed, kClear}, {kRed, kGreen}},
      {"restoring the canvas beneath", -1, 3, {kRed, kBlue}, {kClear, kGreen}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    GifBuilder gif(4, 3, kPalette);
    GifImage first = Solid(0, 0, 4, 3, 0);
    first.Indexes[1] = 2;
    gif.Control(0, Case.Disposal, Case.Transparent).Image(first);
    gif.Control(0, 1).Image(Solid(1, 0, 1, 1, 1));
    const Bytes file = gif.Finish();
    ByteStream stream(file);
    TMarroRawAnimation animation;
    ASSERT_TRUE(DecodeGif(&stream, animation));
    TMarroAnimComposer composer(animation);
    for (int32_t f = 0; f < 2; ++f) {
      const uint8_t* canvas = composer.Compose(f);
      ASSERT_NE(canvas, nullptr);
      const Bgra* expected = f == 0 ? Case.First : Case.Second;
      for (int k = 0; k < 2; ++k)
        EXPECT_EQ(0, std::memcmp(canvas + 4 * k, &expected[k], 4))
            << "frame " << f << " pixel " << k;
    }
  }
}

// A canvas lent out at a frame and given back is stepped on from there: the
// canvases are those composed from the first frame, whatever the frames'
// disposals and transparency, and each is its own premultiplied form.
TEST(TMarroAnimComposer, ACanvasLentAndTakenBackStepsOnToTheSameCanvases) {
  GifBuilder gif(6, 5, kPalette);
  gif.Image(Solid(0, 0, 6, 5, 0));
  for (int f = 1; f < 12; ++f) {
    GifImage square = Solid(f % 5, f % 4, 2, 2, uint8_t(f % 3));
    square.Indexes[size_t(f % 4)] = 3;  // the transparent index
    gif.Control(0, f % 4, 3).Image(square);
  }
  const Bytes file = gif.Finish();
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  TMarroAnimComposer afresh(animation), lending(animation);
  EXPECT_TRUE(lending.PremultipliedAlike());
  std::vector<uint8_t> lent;
  for (int32_t f = 0; f < 12; ++f) {
    // The frame before was lent; taken back, the next is drawn over it.
    lending.TakeBackCanvas(lent);
    ASSERT_TRUE(lending.LendCanvas(f, lent)) << f;
    EXPECT_EQ(lending.LentFrame(), f);
    EXPECT_LT(lending.HeldBytes(), lent.size()) << "the canvas is lent, not copied";
    const uint8_t* expected = afresh.Compose(f);
    ASSERT_NE(expected, nullptr);
    EXPECT_TRUE(std::equal(lent.begin(), lent.end(), expected)) << "frame " << f;
  }
  // Composing while the canvas is lent starts again from the first frame.
  const uint8_t* again = lending.Compose(3);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(std::equal(again, again + lent.size(), afresh.Compose(3)));
  EXPECT_EQ(lending.LentFrame(), -1);
}

TEST(DecodeGif, TransparentIndexKeepsTheCanvas) {
  GifBuilder gif(3, 1, kPalette);
  gif.Image(Solid(0, 0, 3, 1, 0));
  GifImage holes = Solid(0, 0, 3, 1, 3);
  holes.Indexes = {3, 1, 3};
  gif.Control(0, 0, 3).Image(holes);
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 3, 0, 0), kRed);
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 3, 1, 0), kGreen);
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 3, 2, 0), kRed);
}

TEST(DecodeGif, LocalPaletteAndIndexesBeyondTheTable) {
  GifImage image = Solid(0, 0, 3, 1, 0);
  image.LocalPalette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};  // padded to 4 entries
  image.Indexes = {2, 3, 0};
  image.MinCodeSize = 3;  // indexes up to 7 can be coded
  GifImage beyond = Solid(0, 0, 1, 1, 6);
  beyond.MinCodeSize = 3;
  GifBuilder gif(3, 1, kPalette);
  gif.Image(image).Image(beyond);
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 3, 0, 0), (Bgra{90, 80, 70, 255}));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 3, 1, 0), (Bgra{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 3, 2, 0), (Bgra{30, 20, 10, 255}));
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 3, 0, 0), (Bgra{0, 0, 0, 255}));
}

TEST(DecodeGif, ABadImageEndsTheFileKeepingEarlierFrames) {
  // After a clear code (4 with minimum size 2), code 6 = clear + 2 has no
  // previous string: 3-bit codes 4 then 6, least significant bit first.
  const Bytes badLzw = {0x34, 0x00};
  GifImage broken = Solid(0, 0, 2, 2, 0);
  broken.LzwData = &badLzw;
  // Data that stops before the end code.
  const Bytes cut = {0x04};
  GifImage truncated = Solid(0, 0, 2, 2, 0);
  truncated.LzwData = &cut;
  // A minimum code size outside 2 .. 8.
  GifImage oddSize = Solid(0, 0, 2, 2, 1);
  oddSize.MinCodeSize = 9;

  for (const GifImage* bad : {&broken, &truncated, &oddSize}) {
    GifBuilder gif(2, 2, kPalette);
    gif.Image(Solid(0, 0, 2, 2, 1)).Image(*bad).Image(Solid(0, 0, 2, 2, 2));
    TMarroRawAnimation animation;
    ASSERT_TRUE(Decode(gif.Finish(), animation));
    ASSERT_EQ(animation.Frames.size(), 1u);
    EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 0, 0), kGreen);

    GifBuilder alone(2, 2, kPalette);
    EXPECT_FALSE(Decode(alone.Image(*bad).Finish(), animation));
    EXPECT_TRUE(animation.Frames.empty());
  }
}

TEST(DecodeGif, EarlyEndCodeLeavesIndexZero) {
  // Codes (3 bits): clear, 1, end. The first pixel gets index 1, the other
  // three keep index 0.
  const Bytes lzw = {0x4C, 0x01};
  GifImage image = Solid(0, 0, 2, 2, 0);
  image.LzwData = &lzw;
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(GifBuilder(2, 2, kPalette).Image(image).Finish(), animation));
  const Bytes& canvas = animation.Frames[0].Pixels;
  EXPECT_EQ(PixelAt(canvas, 2, 0, 0), kGreen);
  EXPECT_EQ(PixelAt(canvas, 2, 1, 0), kRed);
  EXPECT_EQ(PixelAt(canvas, 2, 1, 1), kRed);

  // An end code before any index is a broken image.
  const Bytes empty = {0x2C};  // clear, end
  image.LzwData = &empty;
  EXPECT_FALSE(Decode(GifBuilder(2, 2, kPalette).Image(image).Finish(), animation));
}

// In an interlaced image too: the stored rows the data did not reach are
// spread over the passes. Index 0 shows colour 0, or what is beneath when it
// is the transparent index.
TEST(DecodeGif, IndexesPastTheDataShowColourZeroOrWhatIsBeneath) {
  struct Case {
    const char* Name;
    bool Interlaced;
    int Transparent;
    std::vector<int> BlueRows;  // image rows given whole by the data
    int PartRow;                // the image row of which columns 0..3 are given
  };
  const Case cases[] = {
      {"in order, colour 0 after the data", false, -1, {0}, 1},
      {"in order, 0 transparent", false, 0, {0}, 1},
      {"interlaced, colour 0 after the data", true, -1, {0}, 4},
      {"interlaced, 0 transparent", true, 0, {0}, 4},
  };
  // Twelve indexes of blue: one stored row of 8 and half of the next.
  const Bytes lzw = imgtest::LzwEncode(Bytes(12, 2), 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    GifImage image = Solid(0, 0, 8, 8, 0);
    image.LzwData = &lzw;
    image.Interlaced = c.Interlaced;
    GifBuilder gif(8, 8, kPalette);
    gif.Image(Solid(0, 0, 8, 8, 3)).Control(0, 0, c.Transparent).Image(image);
    TMarroRawAnimation animation;
    ASSERT_TRUE(Decode(gif.Finish(), animation));
    ASSERT_EQ(animation.Frames.size(), 2u);
    const Bgra beyond = c.Transparent == 0 ? kWhite : kRed;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool given =
            std::count(c.BlueRows.begin(), c.BlueRows.end(), y) > 0 || (y == c.PartRow && x < 4);
        ASSERT_EQ(PixelAt(animation.Frames[1].Pixels, 8, x, y), given ? kBlue : beyond)
            << x << ", " << y;
      }
  }
}

// A frame holds memory for what its data filled, not for the rectangle it
// declares: full-screen frames whose data ends after one pixel hold a few
// bytes each, and still show their whole rectangle.
TEST(DecodeGif, FramesHoldWhatTheirDataFilled) {
  constexpr int kSide = 2048, kFrames = 8;
  const Bytes onePixel = {0x4C, 0x01};  // codes (3 bits): clear, 1, end
  GifBuilder gif(kSide, kSide, kPalette);
  for (int f = 0; f < kFrames; ++f) {
    GifImage frame;
    frame.Width = frame.Height = kSide;
    frame.LzwData = &onePixel;
    gif.Control(5, f % 3).Image(frame);
  }
  const Bytes file = gif.Finish();
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  size_t held = 0;
  for (const TMarroRawAnimFrame& frame : animation.Frames) held += frame.HeldBytes();
  EXPECT_LE(held, size_t(kFrames) * 16);
  TMarroAnimComposer composer(animation);
  for (const int k : {0, 5, 7}) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr);
    const Bytes corner(canvas, canvas + 8);
    EXPECT_EQ(PixelAt(corner, 2, 0, 0), kGreen) << k;
    EXPECT_EQ(PixelAt(corner, 2, 1, 0), kRed) << k;
    const size_t last = (size_t(kSide) * kSide - 1) * 4;
    EXPECT_EQ(PixelAt(Bytes(canvas + last, canvas + last + 4), 1, 0, 0), kRed) << k;
  }
}

// Frames keep only what lands on the canvas: images that declare far more
// than the screen, their data filling all of it, hold a byte a pixel of the
// screen, interlaced or not.
TEST(DecodeGif, FramesKeepOnlyWhatLiesOnTheCanvas) {
  constexpr int kFrames = 16;
  const Bytes run = imgtest::LzwRun(uint64_t(65535) * 1024, 1);
  GifBuilder gif(1, 1, kPalette);
  for (int f = 0; f < kFrames; ++f) {
    GifImage frame;
    frame.Width = 65535;
    frame.Height = 1024;
    frame.Interlaced = f % 2 == 1;
    frame.LzwData = &run;
    gif.Control(5, 0).Image(frame);
  }
  const Bytes file = gif.Finish();
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  size_t held = 0;
  for (const TMarroRawAnimFrame& frame : animation.Frames) held += frame.HeldBytes();
  EXPECT_LE(held, size_t(kFrames) * 64);
  TMarroAnimComposer composer(animation);
  for (const int k : {0, 1, kFrames - 1}) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(PixelAt(Bytes(canvas, canvas + 4), 1, 0, 0), kGreen) << k;
  }
}

// Screens full of frames that their data really fills: past the decoded
// bytes an animation keeps, frames keep their compressed data, so what the
// animation holds stays near that bound and the file's size.
TEST(DecodeGif, FramesPastTheDecodedBytesKeepTheirData) {
  constexpr int kSide = 4096, kFrames = 64;
  std::vector<Bytes> runs;
  for (uint8_t index = 0; index < 4; ++index)
    runs.push_back(imgtest::LzwRun(uint64_t(kSide) * kSide, index));
  GifBuilder gif(kSide, kSide, kPalette);
  for (int f = 0; f < kFrames; ++f) {
    GifImage frame;
    frame.Width = frame.Height = kSide;
    frame.LzwData = &runs[size_t(f % 4)];
    gif.Control(5, 0).Image(frame);
  }
  const Bytes file = gif.Finish();
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  size_t held = 0;
  for (const TMarroRawAnimFrame& frame : animation.Frames) held += frame.HeldBytes();
  EXPECT_LE(held, kMaxAnimDecodedBytes + file.size());
  TMarroAnimComposer composer(animation);
  const Bgra colours[] = {kRed, kGreen, kBlue, kWhite};
  for (const int k : {1, 2, 5}) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr);
    const size_t last = (size_t(kSide) * kSide - 1) * 4;
    EXPECT_EQ(PixelAt(Bytes(canvas + last, canvas + last + 4), 1, 0, 0), colours[k % 4]) << k;
  }
}

// Frames kept compressed and decoded when composed show what frames decoded
// at once show, whatever the images do: clipped at the screen's edges,
// interlaced, cut short, transparent, with every disposal.
TEST(DecodeGif, FramesDecodedWhenComposedEqualThoseDecodedAtOnce) {
  const std::vector<Rgb> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255},
                                    {9, 9, 9},   {90, 0, 90}, {0, 90, 90}, {90, 90, 0}};
  GifBuilder gif(40, 30, palette);
  uint32_t seed = 99;
  const Bytes cut = imgtest::LzwEncode({1, 2, 3, 3, 3, 7, 6}, 3);  // an early end code
  for (int f = 0; f < 24; ++f) {
    GifImage image;
    image.Left = (f * 7) % 37;
    image.Top = (f * 5) % 29;
    image.Width = 9 + (f * 13) % 40;
    image.Height = 5 + (f * 11) % 33;
    image.Interlaced = f % 3 == 1;
    image.Indexes.resize(size_t(image.Width) * image.Height);
    for (uint8_t& index : image.Indexes) {
      seed = seed * 1103515245 + 12345;
      index = uint8_t((seed >> 16) % 8);
    }
    if (f % 7 == 5) image.LzwData = &cut;
    gif.Control(f % 4, f % 4, f % 5 == 2 ? f % 8 : -1).Image(image);
  }
  const Bytes file = gif.Finish();
  const std::vector<std::pair<std::string, Bytes>> files = [&] {
    std::vector<std::pair<std::string, Bytes>> all = {{"made here", file}};
    if (std::filesystem::exists(testsupport::TestDataPath("gif/gifs")))
      for (const auto& entry :
           std::filesystem::directory_iterator(testsupport::TestDataPath("gif/gifs")))
        if (entry.path().extension() == ".gif")
          all.emplace_back(entry.path().filename().string(),
                           testsupport::ReadFileBytes(entry.path()));
    return all;
  }();
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    TMarroRawAnimation atOnce, whenComposed;
    ByteStream first(bytes), second(bytes);
    ASSERT_TRUE(DecodeGif(&first, atOnce));
    ASSERT_TRUE(DecodeGif(&second, whenComposed, 0));
    ASSERT_EQ(atOnce.Frames.size(), whenComposed.Frames.size());
    if (name == "made here") {
      for (const TMarroRawAnimFrame& frame : whenComposed.Frames)
        EXPECT_TRUE(frame.Indexes.empty());
    }
    TMarroAnimComposer a(atOnce), b(whenComposed);
    const size_t canvasBytes = size_t(atOnce.Width) * size_t(atOnce.Height) * 4;
    for (int32_t i = 0; i < int32_t(atOnce.Frames.size()); ++i) {
      const uint8_t* expected = a.Compose(i);
      const uint8_t* actual = b.Compose(i);
      ASSERT_NE(expected, nullptr);
      ASSERT_NE(actual, nullptr);
      EXPECT_TRUE(std::equal(actual, actual + canvasBytes, expected)) << "frame " << i;
    }
  }
}

TEST(DecodeGif, LongRunsFillTheLzwTable) {
  // Enough varied data to grow the code size to 12 bits and clear the table.
  GifImage image = Solid(0, 0, 256, 64, 0);
  uint32_t seed = 12345;
  for (uint8_t& index : image.Indexes) {
    seed = seed * 1103515245 + 12345;
    index = static_cast<uint8_t>((seed >> 16) % 4 == 0 ? (seed >> 8) & 3 : index);
  }
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(GifBuilder(256, 64, kPalette).Image(image).Finish(), animation));
  const Bgra colours[] = {kRed, kGreen, kBlue, kWhite};
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(PixelAt(animation.Frames[0].Pixels, 256, x, y),
                colours[image.Indexes[static_cast<size_t>(y) * 256 + x]])
          << x << "," << y;
}

TEST(DecodeGif, MalformedGraphicControlIsSkippedWhole) {
  // A control block of size 5 instead of 4: the extension is skipped and the
  // next image has no control (no delay, no transparency).
  const Bytes badControl = {0x21, 0xF9, 5, 0x01, 7, 0, 0, 0, 0};
  GifBuilder gif(2, 1, kPalette);
  gif.Raw(badControl).Image(Solid(0, 0, 2, 1, 0));
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  EXPECT_EQ(animation.Frames[0].DelayMs, 0);
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 0, 0), kRed);

  // An empty control extension is only its terminator: the image after it
  // is read as usual.
  GifBuilder empty(2, 1, kPalette);
  empty.Raw({0x21, 0xF9, 0}).Image(Solid(0, 0, 2, 1, 2));
  ASSERT_TRUE(Decode(empty.Finish(), animation));
  EXPECT_EQ(PixelAt(animation.Frames[0].Pixels, 2, 1, 0), kBlue);

  // Comments and unknown extensions are skipped.
  const Bytes comment = {0x21, 0xFE, 3, 'a', 'b', 'c', 2, 'd', 'e', 0, 0x21, 0x01, 1, 0, 0};
  GifBuilder other(2, 1, kPalette);
  other.Raw(comment).Control(4, 0).Image(Solid(0, 0, 2, 1, 1));
  ASSERT_TRUE(Decode(other.Finish(), animation));
  EXPECT_EQ(animation.Frames[0].DelayMs, 40);
}

TEST(DecodeGif, EmptyImageCancelsThePendingControl) {
  GifBuilder gif(2, 1, kPalette);
  gif.Image(Solid(0, 0, 2, 1, 0));
  GifImage empty;
  empty.Width = 0;
  empty.Height = 1;
  empty.LocalPalette = kPalette;
  gif.Control(9, 2, 1).Image(empty);
  GifImage second = Solid(0, 0, 2, 1, 1);
  second.Indexes = {1, 2};
  gif.Image(second);
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  ASSERT_EQ(animation.Frames.size(), 2u);
  EXPECT_EQ(animation.Frames[1].DelayMs, 0);
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 2, 0, 0), kGreen);  // index 1 not transparent
  EXPECT_EQ(PixelAt(animation.Frames[1].Pixels, 2, 1, 0), kBlue);
}

TEST(DecodeGif, RefusedFiles) {
  TMarroRawAnimation animation;
  // No colour table at all.
  EXPECT_FALSE(Decode(GifBuilder(2, 2, {}).Image(Solid(0, 0, 2, 2, 0)).Finish(), animation));
  // A zero-sized screen.
  EXPECT_FALSE(Decode(GifBuilder(0, 2, kPalette).Image(Solid(0, 0, 1, 1, 0)).Finish(), animation));
  // No image before the trailer.
  EXPECT_FALSE(Decode(GifBuilder(2, 2, kPalette).Loop(0).Finish(), animation));
}

TEST(DecodeGif, FrameLimitEndsTheFile) {
  GifBuilder gif(1, 1, kPalette);
  const GifImage pixel = Solid(0, 0, 1, 1, 1);
  for (int i = 0; i < kMaxAnimFrames + 3; ++i) gif.Image(pixel);
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(gif.Finish(), animation));
  EXPECT_EQ(animation.Frames.size(), static_cast<size_t>(kMaxAnimFrames));
}

// Many one-pixel frames on the largest screen: every frame is kept, and a
// frame composed on its own (forwards or after a later one) shows the frames
// before it as their disposals leave them.
TEST(DecodeGif, ManySmallFramesOnALargeScreenAreAllKept) {
  constexpr int kScreen = 4096, kFrames = 600;
  const auto disposalOf = [](int i) { return i % 10 == 9 ? 2 : i % 10 == 4 ? 3 : 0; };
  const Bgra colours[] = {kRed, kGreen, kBlue};
  GifBuilder gif(kScreen, kScreen, kPalette);
  gif.Loop(0);
  for (int i = 0; i < kFrames; ++i)
    gif.Control(i % 7, disposalOf(i)).Image(Solid(i % 64, i / 64, 1, 1, uint8_t(i % 3)));
  const Bytes file = gif.Finish();
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  ASSERT_EQ(animation.Frames.size(), size_t(kFrames));
  EXPECT_EQ(animation.LoopCount, 0);
  for (int i = 0; i < kFrames; ++i) ASSERT_EQ(animation.Frames[i].DelayMs, i % 7 * 10) << i;

  imgtest::ExpectOnePixelFrameCanvases(
      animation, kScreen, kFrames, {0, 599, 123, 124, 125, 130},
      [&](int j) { return disposalOf(j) == 0; }, colours);
}

TEST(DecodeGif, StreamIsLeftAfterTheTrailer) {
  Bytes file = GifBuilder(1, 1, kPalette).Image(Solid(0, 0, 1, 1, 1)).Finish();
  const size_t length = file.size();
  file.insert(file.end(), {'n', 'e', 'x', 't'});
  ByteStream stream(file);
  TMarroRawAnimation animation;
  ASSERT_TRUE(DecodeGif(&stream, animation));
  EXPECT_EQ(static_cast<size_t>(stream.tellg()), length);
}

// --- gif-test-suite ---------------------------------------------------------

// Reads a reference frame (a still PNG) with our PNG decoder, given the
// animation chunks that make it a one-frame APNG.
bool ReadReferencePng(const std::filesystem::path& path, TMarroRawAnimation& image) {
  const Bytes file = imgtest::StillPngAsApng(testsupport::ReadFileBytes(path));
  ByteStream stream(file);
  return DecodeApng(&stream, image) && image.Frames.size() == 1;
}

// Pixels must be equal; a fully transparent pixel matches any other fully
// transparent one, since its colour is not part of the image.
::testing::AssertionResult SameFrame(const Bytes& actual, const Bytes& expected, int width) {
  if (actual.size() != expected.size()) return ::testing::AssertionFailure() << "size differs";
  for (size_t i = 0; i < actual.size(); i += 4) {
    const bool same = actual[i + 3] == expected[i + 3] &&
                      (actual[i + 3] == 0 || std::equal(actual.begin() + static_cast<long>(i),
                                                        actual.begin() + static_cast<long>(i + 3),
                                                        expected.begin() + static_cast<long>(i)));
    if (!same) {
      const size_t pixel = i / 4;
      return ::testing::AssertionFailure()
             << "first difference at (" << pixel % width << ", " << pixel / width << "): BGRA "
             << int(actual[i]) << "," << int(actual[i + 1]) << "," << int(actual[i + 2]) << ","
             << int(actual[i + 3]) << " instead of " << int(expected[i]) << ","
             << int(expected[i + 1]) << "," << int(expected[i + 2]) << "," << int(expected[i + 3]);
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(GifTestSuite, CompositedFramesEqualTheReferenceFrames) {
  REQUIRE_TESTDATA("gif/gifs");
  const std::filesystem::path dir = testsupport::TestDataPath("gif/gifs");
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".gif") continue;
    const std::string stem = entry.path().stem().string();
    SCOPED_TRACE(stem);
    const Bytes file = testsupport::ReadFileBytes(entry.path());
    TMarroRawAnimation animation;
    ByteStream stream(file);
    ASSERT_TRUE(IsGif(&stream));
    ASSERT_TRUE(DecodeGif(&stream, animation));
    ASSERT_TRUE(imgtest::ComposeFrames(animation));

    const bool still = std::filesystem::exists(dir / "frames" / (stem + ".png"));
    ASSERT_EQ(animation.Frames.size(), still ? 1u : 4u);
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
      const std::string name = still ? stem + ".png" : stem + "-" + std::to_string(i) + ".png";
      TMarroRawAnimation reference;
      ASSERT_TRUE(ReadReferencePng(dir / "frames" / name, reference)) << name;
      ASSERT_EQ(reference.Width, animation.Width);
      ASSERT_EQ(reference.Height, animation.Height);
      EXPECT_TRUE(
          SameFrame(animation.Frames[i].Pixels, reference.Frames[0].Pixels, animation.Width))
          << name;
      ++checked;
    }
    if (stem.find("noloop") != std::string::npos) {
      EXPECT_EQ(animation.LoopCount, 1);
    } else if (stem.find("_loop") != std::string::npos) {
      EXPECT_EQ(animation.LoopCount, 0);
    }
  }
  EXPECT_GE(checked, 40);
}

TEST(GifTestSuite, VariableDelays) {
  REQUIRE_TESTDATA("gif/gifs/animated_loop_variable_delay.gif");
  const Bytes file = testsupport::ReadFileBytes(
      testsupport::TestDataPath("gif/gifs/animated_loop_variable_delay.gif"));
  TMarroRawAnimation animation;
  ASSERT_TRUE(Decode(file, animation));
  std::vector<int32_t> delays;
  for (const auto& frame : animation.Frames) delays.push_back(frame.DelayMs);
  // The file's graphic controls give 100, 100, 10 and 100 hundredths.
  EXPECT_EQ(delays, (std::vector<int32_t>{1000, 1000, 100, 1000}));
}

TEST(GifTestSuite, TruncatedFilesNeverCrash) {
  REQUIRE_TESTDATA("gif/gifs");
  for (const auto& entry :
       std::filesystem::directory_iterator(testsupport::TestDataPath("gif/gifs"))) {
    if (entry.path().extension() != ".gif") continue;
    const Bytes file = testsupport::ReadFileBytes(entry.path());
    TMarroRawAnimation full;
    ASSERT_TRUE(Decode(file, full));
    for (size_t cut = 0; cut < file.size(); cut += 1 + cut / 16) {
      const Bytes part(file.begin(), file.begin() + static_cast<long>(cut));
      TMarroRawAnimation animation;
      if (Decode(part, animation)) {
        EXPECT_LE(animation.Frames.size(), full.Frames.size());
        EXPECT_EQ(animation.Frames[0].Pixels.size(), full.Frames[0].Pixels.size());
      } else {
        EXPECT_TRUE(animation.Frames.empty());
      }
    }
  }
}

}  // namespace
}  // namespace marro
