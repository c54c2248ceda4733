// The Cairo canvas: images from files, streams, pixels and SVG text; drawing
// and tiling them; offscreen drawing and capture.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "base/byte_order.h"
#include "marro/canvas/still_image.h"
#include "marro/canvas/tests/cairo_canvas_support.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/tests/image_builders.h"
#include "marro/decoders/tests/peak_allocation.h"
#include "marro/decoders/webp_decoder.h"
#include "tests/support/testdata.h"

#ifdef MARRO_CANVAS_JPEG
#include <jpeglib.h>
#endif

namespace {

using namespace cairo_test;
using Bytes = std::vector<uint8_t>;

// --- Fixtures made here -------------------------------------------------------------

void PutBe32(Bytes& Out, uint32_t V) {
  for (int shift = 24; shift >= 0; shift -= 8) Out.push_back(uint8_t(V >> shift));
}

void Chunk(Bytes& Out, const char* Type, const Bytes& Data) {
  PutBe32(Out, uint32_t(Data.size()));
  const size_t at = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  PutBe32(Out, uint32_t(crc32(0, Out.data() + at, uInt(4 + Data.size()))));
}

// zlib data of one colour repeated, RGBA rows with filter type none.
Bytes SolidRows(int32_t W, int32_t H, std::array<uint8_t, 4> Rgba) {
  Bytes raw;
  for (int32_t y = 0; y < H; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < W; ++x) raw.insert(raw.end(), Rgba.begin(), Rgba.end());
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes out(size);
  compress(out.data(), &size, raw.data(), uLong(raw.size()));
  out.resize(size);
  return out;
}

Bytes Header(int32_t W, int32_t H) {
  Bytes ihdr;
  PutBe32(ihdr, uint32_t(W));
  PutBe32(ihdr, uint32_t(H));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  return ihdr;
}

const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

Bytes StillPng(int32_t W, int32_t H, std::array<uint8_t, 4> Rgba) {
  Bytes png = kSignature;
  Chunk(png, "IHDR", Header(W, H));
  Chunk(png, "IDAT", SolidRows(W, H, Rgba));
  Chunk(png, "IEND", {});
  return png;
}

// An animated PNG whose default image (red) is not part of the animation
// (one blue frame).
Bytes ApngWithHiddenDefault() {
  Bytes png = kSignature;
  Chunk(png, "IHDR", Header(4, 4));
  Bytes actl;
  PutBe32(actl, 1);
  PutBe32(actl, 0);
  Chunk(png, "acTL", actl);
  Chunk(png, "IDAT", SolidRows(4, 4, {255, 0, 0, 255}));
  Bytes fctl;
  for (uint32_t v : {0u, 4u, 4u, 0u, 0u}) PutBe32(fctl, v);
  fctl.insert(fctl.end(), {0, 1, 0, 10, 0, 0});
  Chunk(png, "fcTL", fctl);
  Bytes fdat;
  PutBe32(fdat, 1);
  const Bytes blue = SolidRows(4, 4, {0, 0, 255, 255});
  fdat.insert(fdat.end(), blue.begin(), blue.end());
  Chunk(png, "fdAT", fdat);
  Chunk(png, "IEND", {});
  return png;
}

std::istringstream StreamOf(const Bytes& Data) {
  return std::istringstream(std::string(Data.begin(), Data.end()));
}

class CairoImageTest : public CairoCanvasTest {
 protected:
  Px ImagePixel(uint64_t Image, int X, int Y) {
    return PixelOf(canvas.FindImage(Image)->Source.get(), X, Y);
  }
  uint64_t Load(const Bytes& Data) {
    std::istringstream in = StreamOf(Data);
    return canvas.LoadImageStream(&in);
  }
};

// --- Decoding --------------------------------------------------------------------------

TEST_F(CairoImageTest, StillPngsAreReadByTheOwnDecoderAndPremultiplied) {
  const uint64_t image = Load(StillPng(3, 2, {200, 100, 50, 128}));
  ASSERT_NE(image, 0u);
  float w = 0, h = 0;
  canvas.GetImageSize(image, w, h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(ImagePixel(image, 2, 1), (Px{100, 50, 25, 128}));
  // Of an animated PNG, the default image, even when it is no frame.
  const uint64_t apng = Load(ApngWithHiddenDefault());
  ASSERT_NE(apng, 0u);
  EXPECT_EQ(ImagePixel(apng, 0, 0), (Px{255, 0, 0, 255}));
  // A PNG without its end chunk still gives its complete image; a cut one
  // gives none.
  Bytes open = StillPng(2, 2, {0, 255, 0, 255});
  open.resize(open.size() - 12);
  EXPECT_NE(Load(open), 0u);
  open.resize(open.size() - 10);
  EXPECT_EQ(Load(open), 0u);
  EXPECT_EQ(canvas.LiveImageCount(), 3);
}

// Grey pictures of every depth up to 8 at widths that do and do not fill
// their last byte: each sample comes out as its grey, scaled to 8 bits, and
// opaque.
TEST_F(CairoImageTest, GreyPngsOfEveryDepthGiveEverySample) {
  for (const int depth : {1, 2, 4, 8}) {
    for (const int width : {1, 3, 7, 8, 9, 13, 17}) {
      SCOPED_TRACE(std::to_string(depth) + " bits, width " + std::to_string(width));
      const int height = 3;
      const int top = (1 << depth) - 1;
      std::vector<int> samples;
      Bytes raw;
      for (int y = 0; y < height; ++y) {
        raw.push_back(0);
        uint32_t bits = 0;
        int held = 0;
        for (int x = 0; x < width; ++x) {
          samples.push_back((x * 7 + y * 5 + 3) % (top + 1));
          bits = bits << depth | uint32_t(samples.back());
          held += depth;
          if (held == 8) raw.push_back(uint8_t(bits)), bits = 0, held = 0;
        }
        if (held) raw.push_back(uint8_t(bits << (8 - held)));
      }
      uLongf size = compressBound(uLong(raw.size()));
      Bytes rows(size);
      compress(rows.data(), &size, raw.data(), uLong(raw.size()));
      rows.resize(size);
      Bytes ihdr;
      PutBe32(ihdr, uint32_t(width));
      PutBe32(ihdr, uint32_t(height));
      ihdr.insert(ihdr.end(), {uint8_t(depth), 0, 0, 0, 0});
      Bytes png = kSignature;
      Chunk(png, "IHDR", ihdr);
      Chunk(png, "IDAT", rows);
      Chunk(png, "IEND", {});
      TMarroStillImage still;
      ASSERT_TRUE(DecodeStillImage(png.data(), png.size(), still));
      ASSERT_EQ(still.Width, width);
      ASSERT_EQ(still.Pixels.size(), size_t(width) * height * 4);
      EXPECT_TRUE(still.Opaque);
      int mismatches = 0;
      for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t grey = uint8_t(samples[i] * 255 / top);
        const uint8_t* p = &still.Pixels[4 * i];
        mismatches += !(p[0] == grey && p[1] == grey && p[2] == grey && p[3] == 255);
      }
      EXPECT_EQ(mismatches, 0);
    }
  }
}

TEST_F(CairoImageTest, TinyPngsClaimingHugeImagesAreRefusedWithoutReservingThem) {
  for (const uint8_t depth : {8, 16}) {
    SCOPED_TRACE(testing::Message() << "8192 x 8192 RGBA at depth " << int(depth));
    Bytes header = Header(8192, 8192);
    header[8] = depth;
    // A few rows' worth of zeros: nowhere near the image the header claims.
    const Bytes zeros(16384, 0);
    Bytes rows(compressBound(uLong(zeros.size())));
    uLongf size = uLongf(rows.size());
    compress2(rows.data(), &size, zeros.data(), uLong(zeros.size()), 9);
    rows.resize(size);
    Bytes png = kSignature;
    Chunk(png, "IHDR", header);
    Chunk(png, "IDAT", rows);
    Chunk(png, "IEND", {});
    ASSERT_LT(png.size(), 128u);
    peaktest::PeakAllocation watch;
    EXPECT_EQ(Load(png), 0u);
    TMarroStillImage still;
    EXPECT_FALSE(DecodeStillImage(png.data(), png.size(), still, true));
    EXPECT_LT(watch.Peak(), size_t{4} << 20);
  }
}

// The decoder fills memory it takes uncleared: image data that ends, whole
// and checked, before the last row must refuse the picture rather than let
// the rows it never reached show whatever the memory held.
TEST_F(CairoImageTest, ImageDataEndingBeforeTheLastRowIsRefused) {
  for (const int32_t rows : {0, 1, 31}) {
    SCOPED_TRACE(std::to_string(rows) + " of 32 rows");
    Bytes png = kSignature;
    Chunk(png, "IHDR", Header(32, 32));
    Chunk(png, "IDAT", SolidRows(32, rows, {10, 20, 30, 255}));
    Chunk(png, "IEND", {});
    TMarroStillImage still;
    EXPECT_FALSE(DecodeStillImage(png.data(), png.size(), still));
    EXPECT_TRUE(still.Pixels.empty());
    EXPECT_EQ(Load(png), 0u);
  }
}

// A chunk before the image data that claims more bytes than the file holds
// made libpng reserve and clear the claim (up to 2 GiB) before it failed.
TEST_F(CairoImageTest, ChunkRunningPastTheEndIsRefusedBeforeTheImageOnly) {
  const Bytes image = StillPng(2, 2, {0, 128, 255, 255});
  Bytes text;
  for (const char c : std::string("Comment\0\0\0\0\0only the start of a long text"))
    text.push_back(uint8_t(c));
  Bytes before(image.begin(), image.begin() + 8 + 25);
  PutBe32(before, 0x7FFFFFF0);
  before.insert(before.end(), {'i', 'T', 'X', 't'});
  before.insert(before.end(), text.begin(), text.end());
  TMarroStillImage still;
  EXPECT_FALSE(DecodeStillImage(before.data(), before.size(), still));
  EXPECT_EQ(Load(before), 0u);

  // The same cut chunk after the image data leaves the image readable.
  Bytes after(image.begin(), image.end() - 12);
  PutBe32(after, 0x7FFFFFF0);
  after.insert(after.end(), {'i', 'T', 'X', 't'});
  after.insert(after.end(), text.begin(), text.end());
  ASSERT_TRUE(DecodeStillImage(after.data(), after.size(), still));
  EXPECT_EQ(still.Width, 2);
  const uint64_t loaded = Load(after);
  EXPECT_NE(loaded, 0u);
  canvas.FreeImage(loaded);
}

TEST_F(CairoImageTest, PngFilesMatchTheirRawCounterparts) {
  REQUIRE_TESTDATA("webp/grid.png");
  for (const char* name : {"grid", "peak"}) {
    SCOPED_TRACE(name);
    const std::string base = testsupport::TestDataPath(std::string("webp/") + name).string();
    const uint64_t image = canvas.LoadImageFile(base + ".png");
    ASSERT_NE(image, 0u);
    // The PAM file beside it holds the same picture as raw samples.
    std::ifstream pam(base + ".pam", std::ios::binary);
    std::string word;
    int width = 0, height = 0, depth = 0;
    while (pam >> word && word != "ENDHDR") {
      if (word == "WIDTH") pam >> width;
      if (word == "HEIGHT") pam >> height;
      if (word == "DEPTH") pam >> depth;
    }
    pam.get();
    ASSERT_TRUE(depth == 3 || depth == 4);
    float w = 0, h = 0;
    canvas.GetImageSize(image, w, h);
    ASSERT_EQ(int(w), width);
    ASSERT_EQ(int(h), height);
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        int s[4] = {0, 0, 0, 255};
        for (int c = 0; c < depth; ++c) s[c] = pam.get();
        const Px expected{(s[0] * s[3] + 127) / 255, (s[1] * s[3] + 127) / 255,
                          (s[2] * s[3] + 127) / 255, s[3]};
        mismatches += !(ImagePixel(image, x, y) == expected);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(CairoImageTest, PngSuiteBasicImagesLoadAndInterlacedOnesMatchTheirTwins) {
  REQUIRE_TESTDATA("pngsuite/png");
  const std::filesystem::path dir = testsupport::TestDataPath("pngsuite/png");
  int loaded = 0, twins = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("basn", 0) == 0) {
      const uint64_t image = canvas.LoadImageFile(entry.path().string());
      EXPECT_NE(image, 0u) << name;
      float w = 0, h = 0;
      canvas.GetImageSize(image, w, h);
      EXPECT_EQ(w, 32) << name;
      loaded += image != 0;
    }
    // Adam7 files ("basi0g01", "s05i3p02") beside their plain twins ("n").
    std::string twin = name;
    if (name[0] == 'x' || twin.size() < 4 || twin[3] != 'i') continue;
    twin[3] = 'n';
    if (!std::filesystem::exists(dir / twin)) continue;
    SCOPED_TRACE(name);
    const uint64_t interlaced = canvas.LoadImageFile(entry.path().string());
    const uint64_t plain = canvas.LoadImageFile((dir / twin).string());
    ASSERT_NE(interlaced, 0u);
    ASSERT_NE(plain, 0u);
    const TMarroCairoImage* a = canvas.FindImage(interlaced);
    const TMarroCairoImage* b = canvas.FindImage(plain);
    ASSERT_EQ(a->Width, b->Width);
    ASSERT_EQ(a->Height, b->Height);
    int mismatches = 0;
    for (uint32_t y = 0; y < a->Height; ++y)
      for (uint32_t x = 0; x < a->Width; ++x)
        mismatches +=
            !(ImagePixel(interlaced, int(x), int(y)) == ImagePixel(plain, int(x), int(y)));
    EXPECT_EQ(mismatches, 0);
    ++twins;
  }
  EXPECT_GT(loaded, 10);
  EXPECT_GT(twins, 20);
}

TEST_F(CairoImageTest, AGifGivesItsFirstFrame) {
  REQUIRE_TESTDATA("gif/gifs/static_transparent.gif");
  struct Case {
    const char* Gif;
    const char* FirstFrame;
  };
  for (const Case c : {Case{"static_transparent.gif", "static_transparent.png"},
                       Case{"animated_loop.gif", "animated_loop-0.png"}}) {
    SCOPED_TRACE(c.Gif);
    const auto dir = testsupport::TestDataPath("gif/gifs");
    const uint64_t gif = canvas.LoadImageFile((dir / c.Gif).string());
    const uint64_t png = canvas.LoadImageFile((dir / "frames" / c.FirstFrame).string());
    ASSERT_NE(gif, 0u);
    ASSERT_NE(png, 0u);
    const TMarroCairoImage* a = canvas.FindImage(gif);
    const TMarroCairoImage* b = canvas.FindImage(png);
    ASSERT_EQ(a->Width, b->Width);
    ASSERT_EQ(a->Height, b->Height);
    int mismatches = 0;
    for (uint32_t y = 0; y < a->Height; ++y) {
      for (uint32_t x = 0; x < a->Width; ++x) {
        mismatches += !(ImagePixel(gif, x, y) == ImagePixel(png, x, y));
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Decoded straight into the image's surface, from a stream or a file: the
// premultiplied pixels of the decoder, every one of them.
TEST_F(CairoImageTest, WebPFilesAreReadByTheOwnDecoder) {
  REQUIRE_TESTDATA("webp/lossless1.webp");
  for (const char* name : {"lossless1.webp", "lossy_alpha4.webp", "small_13x1.webp"}) {
    SCOPED_TRACE(name);
    const std::filesystem::path path = testsupport::TestDataPath(std::string("webp/") + name);
    const Bytes data = testsupport::ReadFileBytes(path);
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    ASSERT_TRUE(DecodeWebPPremultiplied(data.data(), int32_t(data.size()), w, h, pixels));
    for (const uint64_t image : {Load(data), canvas.LoadWebPFile(path.string())}) {
      ASSERT_NE(image, 0u);
      const TMarroCairoImage* record = canvas.FindImage(image);
      ASSERT_EQ(int32_t(record->Width), w);
      ASSERT_EQ(int32_t(record->Height), h);
      int mismatches = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = pixels + 4 * (size_t(w) * y + x);
          mismatches += !(ImagePixel(image, x, y) == Px{p[2], p[1], p[0], p[3]});
        }
      }
      EXPECT_EQ(mismatches, 0);
      canvas.FreeImage(image);
    }
    FreeWebPPixels(pixels);
  }
  EXPECT_EQ(canvas.LoadWebPFile(testsupport::TestDataPath("webp/grid.png").string()), 0u);
}

#ifdef MARRO_CANVAS_JPEG
Bytes EncodeJpeg(int W, int H, J_COLOR_SPACE Space, const std::vector<uint8_t>& Samples) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = W;
  info.image_height = H;
  info.input_components = Space == JCS_CMYK ? 4 : 3;
  info.in_color_space = Space;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  const int stride = W * info.input_components;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&Samples[info.next_scanline * stride]);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes bytes(out, out + size);
  std::free(out);
  return bytes;
}

TEST_F(CairoImageTest, JpegFilesAreReadWithLibjpeg) {
  std::vector<uint8_t> rgb;
  for (int i = 0; i < 16 * 8; ++i) rgb.insert(rgb.end(), {200, 40, 90});
  const uint64_t image = Load(EncodeJpeg(16, 8, JCS_RGB, rgb));
  ASSERT_NE(image, 0u);
  float w = 0, h = 0;
  canvas.GetImageSize(image, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 8);
  const Px p = ImagePixel(image, 7, 3);
  EXPECT_NEAR(p.R, 200, 3);
  EXPECT_NEAR(p.G, 40, 3);
  EXPECT_NEAR(p.B, 90, 3);
  EXPECT_EQ(p.A, 255);

  // libjpeg writes CMYK with an Adobe marker, inks inverted.
  std::vector<uint8_t> cmyk;
  for (int i = 0; i < 8 * 8; ++i)
    cmyk.insert(cmyk.end(), {255, 0, 255, 255});  // no cyan, full magenta
  const uint64_t inks = Load(EncodeJpeg(8, 8, JCS_CMYK, cmyk));
  ASSERT_NE(inks, 0u);
  const Px q = ImagePixel(inks, 4, 4);
  EXPECT_NEAR(q.R, 255, 3);
  EXPECT_NEAR(q.G, 0, 3);
  EXPECT_NEAR(q.B, 255, 3);

  // Broken data gives no image and no crash.
  Bytes broken = EncodeJpeg(16, 8, JCS_RGB, rgb);
  broken.resize(40);
  EXPECT_EQ(Load(broken), 0u);
  Bytes cut = EncodeJpeg(16, 8, JCS_RGB, rgb);
  cut.resize(cut.size() / 2);
  Load(cut);  // libjpeg fills what is missing; either way nothing breaks
}
#endif

TEST_F(CairoImageTest, WhatNoDecoderReadsGivesNoImage) {
  const std::string dir = ::testing::TempDir();
  const std::string small = dir + "/m2_eleven.bin";
  std::ofstream(small, std::ios::binary).write("GIF89a\x01\x00\x01\x00\x00", 11);
  EXPECT_EQ(canvas.LoadImageFile(small), 0u);
  EXPECT_EQ(canvas.LoadImageFile(dir + "/m2_missing.png"), 0u);
  Bytes bmp = {'B', 'M'};
  bmp.resize(100);
  EXPECT_EQ(Load(bmp), 0u);
  EXPECT_EQ(Load({}), 0u);
  EXPECT_EQ(canvas.LoadImageStream(nullptr), 0u);
  std::remove(small.c_str());
}

TEST_F(CairoImageTest, ImagesFromPixelsNeedPixelsAndAWholeRow) {
  const uint8_t pixels[16] = {0, 0, 255, 255};
  EXPECT_EQ(canvas.CreateImageFromPixels(2, 2, nullptr, 8), 0u);
  EXPECT_EQ(canvas.CreateImageFromPixels(2, 2, pixels, 7), 0u);
  EXPECT_EQ(canvas.CreateImageFromPixels(0, 2, pixels, 8), 0u);
  const uint64_t image = canvas.CreateImageFromPixels(2, 2, pixels, 8);
  ASSERT_NE(image, 0u);
  EXPECT_EQ(ImagePixel(image, 0, 0), (Px{255, 0, 0, 255}));
  float ratio = 1;
  EXPECT_FALSE(canvas.GetImageRatio(image, ratio));
  EXPECT_EQ(ratio, 0);
  EXPECT_EQ(canvas.GetImageSvg(image), nullptr);
  canvas.FreeImage(image);
  canvas.FreeImage(image);  // no longer an image: nothing
  canvas.FreeImage(42);
  EXPECT_EQ(canvas.LiveImageCount(), 0);
  float w = 1, h = 1;
  canvas.GetImageSize(image, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
}

TEST_F(CairoImageTest, AnimatedImagesBecomeOneCanvasImagePerFrame) {
  REQUIRE_TESTDATA("gif/gifs/animated_loop.gif");
  std::ifstream in(testsupport::TestDataPath("gif/gifs/animated_loop.gif"), std::ios::binary);
  std::unique_ptr<TMarroAnimatedImage> animation = canvas.LoadAnimatedImage(&in);
  ASSERT_TRUE(animation);
  EXPECT_EQ(animation->FrameCount(), 4);
  EXPECT_EQ(canvas.LiveImageCount(), 4);
  for (const TMarroAnimFrame& frame : animation->Frames) canvas.FreeImage(frame.Image);
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

// Decoded pictures share one budget: past it the least recently drawn give
// back their pixels, and drawing one again decodes it again from its file.
TEST_F(CairoImageTest, DecodedPicturesBeyondTheBudgetAreDecodedAgainWhenDrawn) {
  constexpr int64_t kPicture = 64 * 64 * 4;
  canvas.DecodedImageBudget = 3 * kPicture;
  const std::array<uint8_t, 4> colours[] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}, {0, 0, 0, 255}};
  std::vector<uint64_t> images;
  for (const auto& colour : colours) {
    images.push_back(Load(StillPng(64, 64, colour)));
    ASSERT_NE(images.back(), 0u);
    EXPECT_LE(canvas.DecodedImageBytes, canvas.DecodedImageBudget);
  }
  // Red and green went first; drawing red brings it back in place of blue,
  // the least recently used then.
  Capture(10, 10);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < images.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i) + ", round " + std::to_string(round));
      canvas.DrawImage(images[i], 0, 0, 10, 10);
      const auto& c = colours[i];
      EXPECT_EQ(Pixel(5, 5), (Px{c[0], c[1], c[2], 255}));
      EXPECT_LE(canvas.DecodedImageBytes, canvas.DecodedImageBudget);
      EXPECT_TRUE(canvas.FindImage(images[i])->Source);
    }
  }
  float w = 0, h = 0;
  canvas.GetImageSize(images[0], w, h);
  EXPECT_EQ(w, 64);
  for (const uint64_t image : images) canvas.FreeImage(image);
  EXPECT_EQ(canvas.DecodedImageBytes, 0);
}

// The first frame of an animation, and so a one-frame GIF a page shows as
// a still picture, is made when drawn and counts in the picture budget as a
// decoded file does: past it, the least recently drawn give their pixels
// back and are made again when drawn.
TEST_F(CairoImageTest, FirstFramesOfAnimationsCountInThePictureBudget) {
  constexpr int kSide = 64;
  constexpr int64_t kPicture = kSide * kSide * 4;
  canvas.DecodedImageBudget = 2 * kPicture;
  const std::vector<imgtest::Rgb> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  std::vector<std::unique_ptr<TMarroAnimatedImage>> animations;
  for (size_t i = 0; i < colours.size(); ++i) {
    imgtest::GifBuilder gif(kSide, kSide, colours);
    imgtest::GifImage image;
    image.Width = image.Height = kSide;
    image.Indexes.assign(size_t(kSide) * kSide, uint8_t(i));
    std::istringstream in = StreamOf(gif.Image(image).Finish());
    animations.push_back(canvas.LoadAnimatedImage(&in));
    ASSERT_TRUE(animations.back());
    ASSERT_EQ(animations.back()->FrameCount(), 1);
  }
  EXPECT_EQ(canvas.DecodedImageBytes, 0) << "made when drawn";
  // Room for two pictures beside the frames as the files give them.
  canvas.DecodedImageBudget = 2 * kPicture + *canvas.AnimationFrameBytes;

  Capture(10, 10);
  for (int round = 0; round < 2; ++round) {
    for (size_t i = 0; i < colours.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i) + ", round " + std::to_string(round));
      canvas.DrawImage(animations[i]->GetFrame(0).Image, 0, 0, 10, 10);
      const imgtest::Rgb c = colours[i];
      EXPECT_EQ(Pixel(5, 5), (Px{c.R, c.G, c.B, 255}));
      EXPECT_EQ(canvas.DecodedImageBytes,
                std::min<int64_t>(round * 3 + int64_t(i) + 1, 2) * kPicture);
    }
  }
  for (const auto& animation : animations) canvas.FreeImage(animation->GetFrame(0).Image);
  EXPECT_EQ(canvas.DecodedImageBytes, 0);
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

// A large PNG that fits in what the picture budget has left is decoded when
// loaded, which is its check too, and drawn from those pixels: decoded once.
// One beyond it is measured and checked when loaded and decoded when first
// drawn: a page of many holds the pixels of those drawn lately, not of
// every one loaded.
TEST_F(CairoImageTest, LargePicturesAreDecodedOnceWhileTheyFitTheBudget) {
  constexpr int64_t kPicture = 600 * 500 * 4;
  canvas.DecodedImageBudget = kPicture + kPicture / 2;
  const std::array<uint8_t, 4> colours[] = {{255, 0, 0, 255}, {0, 0, 255, 255}};
  std::vector<uint64_t> images;
  for (const auto& colour : colours) images.push_back(Load(StillPng(600, 500, colour)));
  for (const uint64_t image : images) {
    ASSERT_NE(image, 0u);
    float w = 0, h = 0;
    canvas.GetImageSize(image, w, h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 500);
  }
  EXPECT_EQ(canvas.PicturesDecoded, 1u) << "the first, whole; the second only checked";
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture);
  ASSERT_TRUE(canvas.FindImage(images[0])->Source);
  EXPECT_FALSE(canvas.FindImage(images[1])->Source);

  // Drawn at their size: a picture shown smaller keeps a shrunk one too.
  Capture(10, 10);
  canvas.DrawImage(images[0], 0, 0, 600, 500);
  EXPECT_EQ(Pixel(5, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(canvas.PicturesDecoded, 1u) << "drawn from the pixels decoded when loaded";
  canvas.DrawImage(images[1], 0, 0, 600, 500);
  EXPECT_EQ(Pixel(5, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(canvas.PicturesDecoded, 2u);
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture) << "the first gave its pixels back";
  for (const uint64_t image : images) canvas.FreeImage(image);
  EXPECT_EQ(canvas.DecodedImageBytes, 0);
}

// The frames of an animation, as its file gives them, count in the picture
// budget while the animation lives: loading one gives back the pixels of
// pictures drawn before it.
TEST_F(CairoImageTest, FramesOfAnimationsCountInThePictureBudget) {
  constexpr int kSide = 512;
  constexpr int64_t kPicture = int64_t(kSide) * kSide * 4;
  canvas.DecodedImageBudget = kPicture + kPicture / 2;
  const uint64_t still = Load(StillPng(kSide, kSide, {0, 255, 0, 255}));
  ASSERT_NE(still, 0u);
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture);

  imgtest::GifBuilder gif(kSide, kSide, {{255, 0, 0}, {0, 0, 255}});
  std::vector<imgtest::Bytes> data;
  for (uint8_t f = 0; f < 4; ++f)
    data.push_back(imgtest::LzwEncode(imgtest::Bytes(kSide * kSide, f % 2), 2));
  for (const imgtest::Bytes& frameData : data) {
    imgtest::GifImage frame;
    frame.Width = frame.Height = kSide;
    frame.LzwData = &frameData;
    gif.Control(5, 0).Image(frame);
  }
  std::istringstream in = StreamOf(gif.Finish());
  std::unique_ptr<TMarroAnimatedImage> animation = canvas.LoadAnimatedImage(&in);
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->FrameCount(), 4);
  EXPECT_EQ(*canvas.AnimationFrameBytes, 4 * kSide * kSide);
  EXPECT_LE(canvas.HeldPictureBytes(), canvas.DecodedImageBudget);
  EXPECT_FALSE(canvas.FindImage(still)->Source) << "given back to make room";

  Capture(10, 10);
  canvas.DrawImage(animation->GetFrame(1).Image, 0, 0, 10, 10);
  EXPECT_EQ(Pixel(5, 5), (Px{0, 0, 255, 255}));
  for (const TMarroAnimFrame& frame : animation->Frames) canvas.FreeImage(frame.Image);
  animation.reset();
  EXPECT_EQ(*canvas.AnimationFrameBytes, 0);
  canvas.FreeImage(still);
  EXPECT_EQ(canvas.HeldPictureBytes(), 0);
}

// The canvas an animation's composer keeps between frames counts in the
// picture budget while it is held. Past the budget, the composer of an
// animation drawn longest ago gives its canvas back, before the pictures
// drawn as long ago; the next frame of that animation is composed again
// from the first, and is the same frame.
TEST_F(CairoImageTest, ComposerCanvasesOfAnimationsCountInThePictureBudget) {
  // A translucent full first frame and small squares after it, each left
  // in place: a frame shows the first and every square up to its own.
  // Frames of this size are made when shown, one canvas kept by the
  // composer (a translucent canvas is not its own premultiplied form, so
  // the pictures are copies of it).
  constexpr int kSide = 1024, kFrames = 9, kSquare = 64;
  constexpr int64_t kPicture = int64_t(kSide) * kSide * 4;
  std::vector<imgtest::Bytes> files;
  for (uint8_t a = 0; a < 3; ++a) {
    Bytes png = kSignature;
    Chunk(png, "IHDR", Header(kSide, kSide));
    Bytes actl;
    PutBe32(actl, kFrames);
    PutBe32(actl, 0);
    Chunk(png, "acTL", actl);
    uint32_t sequence = 0;
    const auto control = [&](int X, int Y, int Side) {
      Bytes fctl;
      for (uint32_t v : {sequence++, uint32_t(Side), uint32_t(Side), uint32_t(X), uint32_t(Y)})
        PutBe32(fctl, v);
      fctl.insert(fctl.end(), {0, 5, 0, 100, 0, 1});  // kept, drawn over
      Chunk(png, "fcTL", fctl);
    };
    control(0, 0, kSide);
    Chunk(png, "IDAT", SolidRows(kSide, kSide, {255, 0, a, 128}));
    for (int f = 1; f < kFrames; ++f) {
      control(f * kSquare, a * kSquare, kSquare);
      Bytes fdat;
      PutBe32(fdat, sequence++);
      std::array<uint8_t, 4> colour = {0, 0, 0, 255};
      colour[size_t((f + a) % 3)] = 255;
      const Bytes rows = SolidRows(kSquare, kSquare, colour);
      fdat.insert(fdat.end(), rows.begin(), rows.end());
      Chunk(png, "fdAT", fdat);
    }
    Chunk(png, "IEND", {});
    files.push_back(png);
  }
  std::vector<std::unique_ptr<TMarroAnimatedImage>> animations;
  for (const imgtest::Bytes& file : files) {
    std::istringstream in = StreamOf(file);
    animations.push_back(canvas.LoadAnimatedImage(&in));
    ASSERT_TRUE(animations.back());
    ASSERT_EQ(animations.back()->FrameCount(), kFrames);
    ASSERT_EQ(animations.back()->GetFrame(1).Image, 0u) << "made when shown";
  }
  const int64_t frameBytes = *canvas.AnimationFrameBytes;
  // Room beside the frames for five canvases: a frame shown and its
  // composer's canvas for two animations, and one more.
  canvas.DecodedImageBudget = frameBytes + 5 * kPicture;

  // Every frame as the composer makes it, unhurried, premultiplied.
  const auto expected = [&](size_t Animation, int Frame) {
    imgtest::ByteStream in(files[Animation]);
    TMarroRawAnimation raw;
    EXPECT_TRUE(DecodeApng(&in, raw));
    TMarroAnimComposer composer(raw);
    const uint8_t* pixels = composer.Compose(Frame);
    Bytes picture = pixels ? Bytes(pixels, pixels + kPicture) : Bytes();
    PremultiplyBgra(picture.data(), picture.size() / 4);
    return picture;
  };
  const auto show = [&](size_t Animation, int Frame) {
    SCOPED_TRACE("animation " + std::to_string(Animation) + ", frame " + std::to_string(Frame));
    const uint64_t image = animations[Animation]->FrameImage(Frame);
    ASSERT_NE(image, 0u);
    canvas.DrawImage(image, 0, 0, 10, 10);
    EXPECT_LE(canvas.HeldPictureBytes(), canvas.DecodedImageBudget);
    cairo_surface_t* source = canvas.FindImage(image)->Source.get();
    ASSERT_TRUE(source);
    cairo_surface_flush(source);
    const uint8_t* shown = cairo_image_surface_get_data(source);
    EXPECT_TRUE(Bytes(shown, shown + kPicture) == expected(Animation, Frame));
  };

  Capture(10, 10);
  show(0, 3);
  EXPECT_EQ(*canvas.AnimationFrameBytes, frameBytes + kPicture) << "the composer's canvas";
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture);
  show(0, 5);  // stepped on from the third on the canvas kept
  EXPECT_FALSE(canvas.FindImage(animations[0]->GetFrame(3).Image)->Source)
      << "its pixels taken by the fifth, which copied only what changed";
  show(1, 3);
  show(2, 3);
  // The first animation's composer gave its canvas back to make room; its
  // next frame is composed again from the first.
  EXPECT_EQ(*canvas.AnimationFrameBytes, frameBytes + 2 * kPicture);
  show(0, 7);
  show(1, 8);
  show(0, 2);  // back to the start
  EXPECT_LE(*canvas.AnimationFrameBytes, frameBytes + 2 * kPicture);

  for (const auto& animation : animations)
    for (const TMarroAnimFrame& frame : animation->Frames) canvas.FreeImage(frame.Image);
  animations.clear();
  EXPECT_EQ(*canvas.AnimationFrameBytes, 0);
  EXPECT_EQ(canvas.HeldPictureBytes(), 0);
}

// Playing an animation whose frames' pictures are made as they are shown
// holds one canvas: each frame's picture takes the pixels of the picture
// shown before it, which gives them up, and draws only what its own frame
// changes. A frame shown again after others (the first when the animation
// loops, or one before the last shown) is composed again and is the same.
TEST_F(CairoImageTest, PlayingAnAnimationHoldsOneCanvas) {
  constexpr int kSide = 1024, kFrames = 12;
  constexpr int64_t kPicture = int64_t(kSide) * kSide * 4;
  imgtest::GifBuilder gif(kSide, kSide, {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}});
  const imgtest::Bytes full = imgtest::LzwRun(uint64_t(kSide) * kSide, 0);
  imgtest::GifImage first;
  first.Width = first.Height = kSide;
  first.LzwData = &full;
  gif.Control(5, 1).Image(first);
  for (int f = 1; f < kFrames; ++f) {
    imgtest::GifImage square;
    square.Left = f * 40;
    square.Top = (f % 3) * 30;
    square.Width = square.Height = 48;
    square.Indexes.assign(48 * 48, uint8_t(f % 3));
    square.Indexes[size_t(f)] = 3;  // transparent
    gif.Control(5, f % 4, 3).Image(square);
  }
  const imgtest::Bytes file = gif.Finish();
  std::istringstream in = StreamOf(file);
  std::unique_ptr<TMarroAnimatedImage> animation = canvas.LoadAnimatedImage(&in);
  ASSERT_TRUE(animation);
  ASSERT_EQ(animation->GetFrame(1).Image, 0u) << "made when shown";
  // Room for the frames' own data, one picture and the few bytes of the
  // rectangle a frame restores.
  canvas.DecodedImageBudget = *canvas.AnimationFrameBytes + kPicture + 48 * 48 * 4;

  imgtest::ByteStream raw(file);
  TMarroRawAnimation frames;
  ASSERT_TRUE(DecodeGif(&raw, frames));
  TMarroAnimComposer composer(frames);
  const uint8_t* before = nullptr;  // the pixels of the picture shown before
  const auto show = [&](int Frame, bool TakesOver) {
    SCOPED_TRACE("frame " + std::to_string(Frame));
    const uint64_t image = animation->FrameImage(Frame);
    ASSERT_NE(image, 0u);
    canvas.DrawImage(image, 0, 0, 10, 10);
    EXPECT_LE(canvas.HeldPictureBytes(), canvas.DecodedImageBudget);
    cairo_surface_t* source = canvas.FindImage(image)->Source.get();
    ASSERT_TRUE(source);
    cairo_surface_flush(source);
    const uint8_t* shown = cairo_image_surface_get_data(source);
    if (TakesOver) {
      EXPECT_EQ(shown, before) << "the pixels of the picture shown before";
    }
    before = shown;
    const uint8_t* expected = composer.Compose(Frame);
    ASSERT_TRUE(expected);
    EXPECT_TRUE(std::equal(shown, shown + kPicture, expected));
  };

  Capture(10, 10);
  for (int f = 0; f < kFrames; ++f) show(f, f > 0);
  EXPECT_FALSE(canvas.FindImage(animation->GetFrame(0).Image)->Source) << "taken by the second";
  show(0, false);  // looped
  show(1, true);
  show(2, true);
  show(5, true);
  show(4, false);  // a step back

  for (const TMarroAnimFrame& frame : animation->Frames) canvas.FreeImage(frame.Image);
  animation.reset();
  EXPECT_EQ(*canvas.AnimationFrameBytes, 0);
  EXPECT_EQ(canvas.HeldPictureBytes(), 0);
}

// A picture damaged past its header fails to load whatever its size, so a
// page shows its alt text; a large one is not let through because it is
// only measured when loaded.
TEST_F(CairoImageTest, PicturesDamagedPastTheirHeaderFailToLoadAtAnySize) {
  struct Damage {
    const char* Name;
    void (*Apply)(Bytes& Png, size_t Idat);  // Idat: where the chunk's type is
  };
  const Damage damages[] = {
      {"image data bytes flipped",
       [](Bytes& png, size_t idat) {
         for (size_t i = idat + 6; i < idat + 40; ++i) png[i] ^= 0x5A;
       }},
      {"image stream cut short, chunk intact",
       [](Bytes& png, size_t idat) {
         const uint32_t length = base::GetBe32(png.data() + idat - 4);
         const Bytes data(png.begin() + long(idat + 4), png.begin() + long(idat + 4 + length / 2));
         Bytes cut(png.begin(), png.begin() + long(idat - 4));
         Chunk(cut, "IDAT", data);
         Chunk(cut, "IEND", {});
         png = cut;
       }},
      {"file ends inside the image data",
       [](Bytes& png, size_t idat) { png.resize(idat + 4 + 30); }},
  };
  for (const Damage& damage : damages) {
    for (const int32_t size : {20, 600}) {
      SCOPED_TRACE(std::string(damage.Name) + ", " + std::to_string(size) + " px");
      Bytes png = StillPng(size, 500, {0, 255, 0, 255});
      const size_t idat = std::string(png.begin(), png.end()).find("IDAT");
      ASSERT_NE(idat, std::string::npos);
      damage.Apply(png, idat);
      EXPECT_EQ(Load(png), 0u);
    }
  }
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

// An interlaced RGBA picture whose pixel at (x, y) is {x, y, x ^ y} (each
// modulo 256), opaque, so that a pixel put in the wrong place shows. With
// Damaged, a stretch of the image stream nine tenths of the way in (in the
// last pass, after six passes' pixels were placed) is noise; the chunk's
// CRC matches it, so that only reading the stream finds the damage.
Bytes GradientInterlacedPng(uint32_t W, uint32_t H, bool Damaged) {
  static constexpr uint32_t kStart[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0},
                                            {0, 2}, {1, 0}, {0, 1}};
  static constexpr uint32_t kStep[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4},
                                           {2, 4}, {2, 2}, {1, 2}};
  Bytes raw;
  for (int pass = 0; pass < 7; ++pass) {
    if (kStart[pass][0] >= W) continue;
    for (uint32_t y = kStart[pass][1]; y < H; y += kStep[pass][1]) {
      raw.push_back(0);
      for (uint32_t x = kStart[pass][0]; x < W; x += kStep[pass][0])
        raw.insert(raw.end(), {uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
    }
  }
  Bytes stream = imgtest::Zlib(raw);
  if (Damaged)
    for (size_t i = stream.size() * 9 / 10; i < stream.size() * 9 / 10 + 16; ++i) stream[i] ^= 0x5A;
  return imgtest::PngFile({imgtest::Ihdr(W, H, 8, 6, 1), {"IDAT", stream}, {"IEND", {}}});
}

// An interlaced picture is decoded a pass at a time, its pixels put in
// their places as each pass's rows come: one damaged late in its stream
// fails whether it is decoded when loaded or only checked then (beyond the
// budget), and a whole one shows every pixel in its place either way.
TEST_F(CairoImageTest, InterlacedPicturesDamagedLateFailAndWholeOnesShowInPlace) {
  constexpr uint32_t kW = 601, kH = 499;  // passes that end part way
  Capture(10, 10);
  for (const bool checkedOnly : {false, true}) {
    canvas.DecodedImageBudget = checkedOnly ? 0 : int64_t(256) << 20;
    for (const bool damaged : {true, false}) {
      SCOPED_TRACE(std::string(damaged ? "damaged" : "whole") +
                   (checkedOnly ? ", checked when loaded" : ", decoded when loaded"));
      const Bytes png = GradientInterlacedPng(kW, kH, damaged);
      TMarroStillImage still;
      EXPECT_EQ(CheckPng(png.data(), png.size()), !damaged);
      EXPECT_EQ(DecodeStillImage(png.data(), png.size(), still), !damaged);
      const uint64_t image = Load(png);
      if (damaged) {
        EXPECT_EQ(image, 0u);
        continue;
      }
      ASSERT_NE(image, 0u);
      canvas.DrawImage(image, 0, 0, 10, 10);  // decodes one only checked
      int mismatches = 0;
      for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x)
          mismatches += !(ImagePixel(image, int(x), int(y)) ==
                          Px{uint8_t(x), uint8_t(y), uint8_t(x ^ y), 255});
      EXPECT_EQ(mismatches, 0);
      canvas.FreeImage(image);
    }
  }
  EXPECT_EQ(canvas.LiveImageCount(), 0);
}

// The check reads a file as decoding it does, and refuses what decoding
// refuses: every file of the PNG suite, damaged ones ("x...") and
// interlaced ones of every size and depth among them.
TEST_F(CairoImageTest, PngSuiteFilesPassTheCheckExactlyWhenTheyDecode) {
  REQUIRE_TESTDATA("pngsuite/png");
  int files = 0, refused = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(testsupport::TestDataPath("pngsuite/png"))) {
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    TMarroStillImage still;
    const bool decodes = DecodeStillImage(png.data(), png.size(), still);
    EXPECT_EQ(CheckPng(png.data(), png.size()), decodes) << entry.path().filename();
    ++files;
    refused += !decodes;
  }
  EXPECT_GT(files, 100);
  EXPECT_GT(refused, 5);
}

// Samples kept at 16 bits come out of an interlaced file as out of its
// plain twin.
TEST_F(CairoImageTest, InterlacedSixteenBitPngsKeepTheSamplesOfTheirPlainTwins) {
  REQUIRE_TESTDATA("pngsuite/png");
  const std::filesystem::path dir = testsupport::TestDataPath("pngsuite/png");
  const auto read = [&dir](const char* Name) {
    std::ifstream in(dir / Name, std::ios::binary);
    return Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };
  const std::pair<const char*, const char*> twins[] = {{"basi0g16.png", "basn0g16.png"},
                                                       {"basi2c16.png", "basn2c16.png"},
                                                       {"basi4a16.png", "basn4a16.png"},
                                                       {"basi6a16.png", "basn6a16.png"}};
  for (const auto& [interlacedName, plainName] : twins) {
    SCOPED_TRACE(interlacedName);
    const Bytes interlacedFile = read(interlacedName), plainFile = read(plainName);
    TMarroStillImage interlaced, plain;
    ASSERT_TRUE(DecodeStillImage(interlacedFile.data(), interlacedFile.size(), interlaced, true));
    ASSERT_TRUE(DecodeStillImage(plainFile.data(), plainFile.size(), plain, true));
    EXPECT_EQ(interlaced.BitDepth, 16);
    EXPECT_EQ(interlaced.Width, plain.Width);
    EXPECT_TRUE(std::equal(interlaced.Pixels16.begin(), interlaced.Pixels16.end(),
                           plain.Pixels16.begin(), plain.Pixels16.end()));
  }
}

// --- Drawing images -------------------------------------------------------------------------

TEST_F(CairoImageTest, ImagesDrawIntoTheirSnappedRectangle) {
  Capture(40, 20);
  const uint8_t pixels[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // red, blue
  const uint64_t image = canvas.CreateImageFromPixels(2, 1, pixels, 8);
  canvas.DrawImage(image, 0.2f, 0, 20, 10);
  EXPECT_EQ(Pixel(0, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(19, 5), (Px{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(20, 5), kWhite);
  EXPECT_EQ(Pixel(5, 15), kWhite);
  EXPECT_EQ(Entries("DrawBitmap")[0].Points, (std::vector<float>{0, 0, 20, 10}));
  canvas.FreeImage(image);
}

// Each shrunk pixel is the average of the part of the source it covers,
// fractions of pixels counted as such; premultiplied pixels stay so.
TEST(ShrinkBgra, AveragesWhatEachPixelCovers) {
  struct Case {
    int32_t Width, Height, ToWidth, ToHeight;
    std::vector<uint8_t> Blue;  // the blue byte of each source pixel, opaque
    std::vector<uint8_t> Expected;
  };
  const Case cases[] = {
      {4, 1, 2, 1, {0, 100, 200, 255}, {50, 228}},
      {3, 1, 2, 1, {0, 90, 180}, {30, 150}},  // a third of the middle one each
      {1, 3, 1, 2, {0, 90, 180}, {30, 150}},  // the same down
      {2, 2, 1, 1, {10, 20, 30, 41}, {25}},
      {2, 1, 2, 1, {7, 9}, {7, 9}},  // no smaller: as it was
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
    std::vector<uint8_t> source;
    for (const uint8_t blue : c.Blue) source.insert(source.end(), {blue, 0, 0, 255});
    std::vector<uint8_t> out;
    ShrinkBgra(source.data(), c.Width, c.Height, 4 * c.Width, c.ToWidth, c.ToHeight, out);
    ASSERT_EQ(out.size(), c.Expected.size() * 4);
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(out[4 * i], c.Expected[i]) << i;
      EXPECT_EQ(out[4 * i + 3], 255) << i;
    }
  }
  // Half transparent: colour and alpha averaged alike.
  const uint8_t halves[8] = {200, 100, 0, 200, 0, 0, 0, 0};
  std::vector<uint8_t> out;
  ShrinkBgra(halves, 2, 1, 8, 1, 1, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{100, 50, 0, 100}));
}

constexpr int32_t kStripesWidth = 1024, kStripesHeight = 512;

// Columns of red and blue in turn, made when drawn.
class TStripes final : public TMarroPictureMaker {
 public:
  bool MakePixels(std::vector<uint8_t>& Pixels) override {
    ++Made;
    Pixels.resize(size_t(kStripesWidth) * kStripesHeight * 4);
    for (size_t i = 0; i < Pixels.size(); i += 4) {
      const bool red = (i / 4) % 2 == 0;
      Pixels[i] = red ? 0 : 255;
      Pixels[i + 1] = 0;
      Pixels[i + 2] = red ? 255 : 0;
      Pixels[i + 3] = 255;
    }
    return true;
  }
  int Made = 0;
};

// A large picture shown smaller is shrunk once for that size and drawn from
// the shrunk pixels after that, which count in the picture budget: the
// whole picture is not made again to show it at that size, even after it
// gave its pixels back.
TEST_F(CairoImageTest, LargePicturesShownSmallerAreShrunkOnceForTheirSize) {
  constexpr int64_t kPicture = int64_t(kStripesWidth) * kStripesHeight * 4;
  canvas.DecodedImageBudget = kPicture + kPicture / 2;
  auto stripes = std::make_shared<TStripes>();
  auto other = std::make_shared<TStripes>();
  const uint64_t image = canvas.CreateImageMadeWhenDrawn(kStripesWidth, kStripesHeight, stripes);
  const uint64_t second = canvas.CreateImageMadeWhenDrawn(kStripesWidth, kStripesHeight, other);
  ASSERT_NE(image, 0u);
  ASSERT_NE(second, 0u);

  Capture(300, 200);
  canvas.DrawImage(image, 0, 0, kStripesWidth / 4, kStripesHeight / 4);
  EXPECT_EQ(stripes->Made, 1);
  // Two columns of each colour under each device pixel.
  EXPECT_EQ(Pixel(10, 10), (Px{128, 0, 128, 255}));
  EXPECT_EQ(Pixel(kStripesWidth / 4 - 1, kStripesHeight / 4 - 1), (Px{128, 0, 128, 255}));
  EXPECT_EQ(Pixel(kStripesWidth / 4, 10), kWhite);
  EXPECT_EQ(Entries("DrawBitmap").back().Points,
            (std::vector<float>{0, 0, kStripesWidth / 4, kStripesHeight / 4}));
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture + kPicture / 16);

  // The other picture drawn whole takes the room of the first's pixels.
  canvas.DrawImage(second, 0, 0, kStripesWidth, kStripesHeight);
  EXPECT_FALSE(canvas.FindImage(image)->Source);
  canvas.DrawImage(image, 0, 100, kStripesWidth / 4, kStripesHeight / 4);
  EXPECT_EQ(stripes->Made, 1) << "drawn from the shrunk pixels";
  EXPECT_EQ(Pixel(10, 110), (Px{128, 0, 128, 255}));
  // Another size is shrunk from the picture made again.
  canvas.DrawImage(image, 0, 0, kStripesWidth / 8, kStripesHeight / 8);
  EXPECT_EQ(stripes->Made, 2);
  EXPECT_EQ(Pixel(5, 5), (Px{128, 0, 128, 255}));

  canvas.FreeImage(image);
  canvas.FreeImage(second);
  EXPECT_EQ(canvas.DecodedImageBytes, 0);
  EXPECT_EQ(canvas.LiveImageCount(), 0) << "the shrunk pictures go with theirs";
}

// A picture held is shrunk from its pixels: they are not given back to
// make room for the shrunk ones, to be made again right away. They give
// way after it.
TEST_F(CairoImageTest, PicturesHeldAreShrunkFromTheirPixels) {
  constexpr int64_t kPicture = int64_t(kStripesWidth) * kStripesHeight * 4;
  canvas.DecodedImageBudget = kPicture + kPicture / 32;
  auto stripes = std::make_shared<TStripes>();
  const uint64_t image = canvas.CreateImageMadeWhenDrawn(kStripesWidth, kStripesHeight, stripes);
  ASSERT_NE(image, 0u);
  Capture(300, 200);
  canvas.DrawImage(image, 0, 0, kStripesWidth, kStripesHeight);
  ASSERT_TRUE(canvas.FindImage(image)->Source);
  canvas.DrawImage(image, 0, 0, kStripesWidth / 4, kStripesHeight / 4);
  EXPECT_EQ(stripes->Made, 1);
  EXPECT_EQ(Pixel(10, 10), (Px{128, 0, 128, 255}));
  EXPECT_FALSE(canvas.FindImage(image)->Source);
  EXPECT_EQ(canvas.DecodedImageBytes, kPicture / 16);
  canvas.FreeImage(image);
}

TEST_F(CairoImageTest, TiledImagesRepeatFromTheirOriginInEveryDirection) {
  Capture(40, 10);
  const uint8_t pixels[8] = {0, 0, 255, 255, 255, 0, 0, 255};  // red, blue
  const uint64_t image = canvas.CreateImageFromPixels(2, 1, pixels, 8);
  canvas.DrawImageTiled(image, 5, 0, 10, 10, 0, 0, 40, 10);
  // At the centres of the image's pixels, stretched five times.
  EXPECT_TRUE(Near(Pixel(7, 5), Px{255, 0, 0, 255}, 3));
  EXPECT_TRUE(Near(Pixel(12, 5), Px{0, 0, 255, 255}, 3));
  EXPECT_TRUE(Near(Pixel(2, 5), Px{0, 0, 255, 255}, 3)) << "the tile before the origin";
  EXPECT_TRUE(Near(Pixel(27, 5), Px{255, 0, 0, 255}, 3));
  EXPECT_EQ(Entries("FillRectangle")[0].Brush, "bitmap");
  canvas.FreeImage(image);
}

// --- SVG images -----------------------------------------------------------------------------

class FakeSvg : public TMarroSvgRendererBase {
 public:
  explicit FakeSvg(TMarroCanvas& Canvas) : canvas_(Canvas) { ++Live; }
  ~FakeSvg() override { --Live; }
  bool LoadFromText(const char* Data, int32_t Length, float& Width, float& Height) override {
    Width = Height = 0;
    if (std::string(Data, size_t(Length)).find("<svg") == std::string::npos) return false;
    Width = 10.6f;
    Height = 20.4f;
    return true;
  }
  bool RatioDisabled() override { return false; }
  float GetAspectRatio() override { return 0.5f; }
  void DrawInRect(float X, float Y, float W, float H) override {
    ++Draws;
    canvas_.FillRect(X, Y, W, H, Rgba(0, 160, 0));
  }
  static inline int Live = 0;
  static inline int Draws = 0;

 private:
  TMarroCanvas& canvas_;
};

class CairoSvgImageTest : public CairoImageTest {
 protected:
  CairoSvgImageTest() {
    FakeSvg::Draws = 0;
    SetSvgRendererFactory([](TMarroCanvas& Canvas) -> std::unique_ptr<TMarroSvgRendererBase> {
      return std::make_unique<FakeSvg>(Canvas);
    });
  }
  ~CairoSvgImageTest() override { SetSvgRendererFactory(nullptr); }
};

TEST_F(CairoImageTest, WithoutTheSvgLibraryThereAreNoSvgImages) {
  const char svg[] = "<svg/>";
  EXPECT_EQ(canvas.LoadSvgImage(svg, 6), 0u);
}

TEST_F(CairoSvgImageTest, SvgImagesKeepTheirRendererAndDrawThroughIt) {
  const char svg[] = "<svg width='10.6'/>";
  EXPECT_EQ(canvas.LoadSvgImage("<html/>", 7), 0u);
  EXPECT_EQ(canvas.LoadSvgImage(nullptr, 5), 0u);
  EXPECT_EQ(FakeSvg::Live, 0) << "a renderer that failed to load is freed";
  const uint64_t image = canvas.LoadSvgImage(svg, int32_t(sizeof svg - 1));
  ASSERT_NE(image, 0u);
  float w = 0, h = 0, ratio = 0;
  canvas.GetImageSize(image, w, h);
  EXPECT_EQ(w, 11);
  EXPECT_EQ(h, 20);
  EXPECT_TRUE(canvas.GetImageRatio(image, ratio));
  EXPECT_EQ(ratio, 0.5f);
  EXPECT_NE(canvas.GetImageSvg(image), nullptr);
  Capture(50, 50);
  canvas.DrawImage(image, 5, 5, 10, 10);
  EXPECT_EQ(FakeSvg::Draws, 1);
  EXPECT_EQ(Pixel(10, 10), (Px{0, 160, 0, 255}));
  // An SVG image cannot be a mask.
  canvas.PushImageMask(image, 0, 0, 50, 50);
  EXPECT_EQ(canvas.LayerKinds[0], TMarroCairoCanvas::kLayerPlaceholder);
  canvas.PopImageMask();
  canvas.FreeImage(image);
  EXPECT_EQ(FakeSvg::Live, 0);
}

TEST_F(CairoSvgImageTest, ManySvgTilesArePrerenderedIntoARasterPattern) {
  const char svg[] = "<svg/>";
  const uint64_t image = canvas.LoadSvgImage(svg, 6);
  Capture(100, 100);
  canvas.DrawImageTiled(image, 0, 0, 20, 20, 0, 0, 100, 100);
  // Few tiles: one by one, each from the picture drawn once at their size.
  EXPECT_EQ(Entries("DrawBitmap").size(), 5u * 5u);
  EXPECT_EQ(FakeSvg::Draws, 1);
  FakeSvg::Draws = 0;
  trace.clear();
  canvas.DrawImageTiled(image, 0, 0, 10, 10, 0, 0, 1000, 1000);
  // 102 x 102 tiles are too many: 26 x 26 of them make a pattern.
  EXPECT_EQ(Entries("DrawBitmap").size(), 26u * 26u);
  EXPECT_EQ(FakeSvg::Draws, 1);
  const auto fills = Entries("FillRectangle");
  ASSERT_FALSE(fills.empty());
  EXPECT_EQ(fills.back().Brush, "bitmap");
  EXPECT_EQ(canvas.LiveImageCount(), 3)
      << "the pattern is freed again; the image keeps its pictures of two sizes";
  EXPECT_TRUE(canvas.OffscreenFrames.empty());
}

TEST_F(CairoSvgImageTest, SvgFilesAreKnownByTheirExtensionInAnyCase) {
  const std::string file = ::testing::TempDir() + "/m2_picture.SVG";
  std::ofstream(file) << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  const uint64_t image = canvas.LoadImageFile(file);
  EXPECT_NE(image, 0u);
  EXPECT_NE(canvas.GetImageSvg(image), nullptr);
  std::remove(file.c_str());
  // Images still alive go with the canvas, renderers included.
  {
    TMarroCairoCanvas other;
    other.LoadSvgImage("<svg/>", 6);
    EXPECT_EQ(FakeSvg::Live, 2);
  }
  EXPECT_EQ(FakeSvg::Live, 1);
}

// --- Offscreen drawing and capture ----------------------------------------------------------

TEST_F(CairoImageTest, OffscreenDrawingMakesAnImageAndRestoresTheTarget) {
  Capture(50, 50);
  canvas.SetScale(2);
  canvas.ApplyTransform(1, 0, 0, 1, 7, 0);
  canvas.PushClipRect(TMarroPosition{0, 0, 10, 10}, TMarroBorderRadii());
  EXPECT_EQ(canvas.EndOffscreen(), 0u) << "nothing open";
  ASSERT_TRUE(canvas.BeginOffscreen(4, 4));
  canvas.FillRect(1, 1, 2, 2, Rgba(255, 0, 0));  // no canvas scale, no outer transform
  canvas.PushOpacity(0.5f);                      // left open: the end pops it
  canvas.PopOpacity();
  canvas.PopOpacity();  // the outer clip is not the offscreen's
  EXPECT_EQ(canvas.LayerCount, 1);
  const uint64_t image = canvas.EndOffscreen();
  ASSERT_NE(image, 0u);
  EXPECT_EQ(ImagePixel(image, 1, 1), (Px{255, 0, 0, 255}));
  EXPECT_EQ(ImagePixel(image, 3, 3), (Px{0, 0, 0, 0}));
  EXPECT_EQ(canvas.Target, canvas.CaptureTarget.get());
  EXPECT_FLOAT_EQ(canvas.Transform.E, 7);
  EXPECT_EQ(canvas.LayerCount, 1);
  EXPECT_FALSE(canvas.BeginOffscreen(0, 4));
  canvas.FreeImage(image);
}

// A pattern tile that holds a pattern draws its own tile offscreen inside
// the outer one; the inner image is drawn into the outer bitmap.
TEST_F(CairoImageTest, OffscreenDrawingsNestAndEachRestoresItsOwnTarget) {
  Capture(20, 20);
  ASSERT_TRUE(canvas.BeginOffscreen(8, 8));
  cairo_t* outer = canvas.Target;
  canvas.PushOpacity(0.5f);  // an outer layer the inner drawing must not pop
  ASSERT_TRUE(canvas.BeginOffscreen(2, 2));
  canvas.FillRect(0, 0, 2, 2, Rgba(0, 0, 255));
  const uint64_t inner = canvas.EndOffscreen();
  ASSERT_NE(inner, 0u);
  EXPECT_EQ(canvas.Target, outer);
  EXPECT_EQ(canvas.LayerCount, 1) << "the outer opacity layer stays open";
  canvas.PopOpacity();
  canvas.DrawImageTiled(inner, 0, 0, 2, 2, 0, 0, 8, 8);
  const uint64_t image = canvas.EndOffscreen();
  ASSERT_NE(image, 0u);
  EXPECT_EQ(ImagePixel(image, 7, 7), (Px{0, 0, 255, 255}));
  EXPECT_EQ(canvas.Target, canvas.CaptureTarget.get());
  EXPECT_EQ(canvas.EndOffscreen(), 0u) << "nothing open";
  // Open bitmaps are bounded together: a second one that would pass the
  // bound is refused while the first is open.
  ASSERT_TRUE(canvas.BeginOffscreen(4096, 4096));
  EXPECT_FALSE(canvas.BeginOffscreen(4096, 4096));
  EXPECT_NE(canvas.EndOffscreen(), 0u);
  EXPECT_TRUE(canvas.OffscreenFrames.empty());
  canvas.FreeImage(inner);
  canvas.FreeImage(image);
}

TEST_F(CairoImageTest, CaptureWritesPngAndBmpAndEndsWhenAnotherBegins) {
  std::ostringstream none;
  EXPECT_FALSE(canvas.SaveCapturePng(none));
  EXPECT_TRUE(none.str().empty());
  Capture(4, 3, Rgba(10, 20, 30));
  canvas.FillRect(0, 0, 1, 1, Rgba(255, 0, 0));
  Capture(5, 2, Rgba(0, 0, 0, 0));  // the first capture ends
  canvas.FillRect(0, 0, 1, 1, Rgba(0, 0, 255, 128));
  std::ostringstream bmp;
  ASSERT_TRUE(canvas.SaveCaptureBmp(bmp));
  const std::string bytes = bmp.str();
  ASSERT_EQ(bytes.size(), 54u + 4 * 5 * 2);
  // Bottom-up rows: the top-left pixel starts the second row.
  const size_t topLeft = 54 + 4 * 5;
  EXPECT_EQ(uint8_t(bytes[topLeft]), 128);
  EXPECT_EQ(uint8_t(bytes[topLeft + 3]), 128);
  std::ostringstream png;
  EXPECT_TRUE(canvas.SaveCapturePng(png));
  EXPECT_EQ(png.str().substr(1, 3), "PNG");
  canvas.FillRect(0, 0, 5, 2, Rgba(255, 0, 0));  // after saving: nothing more is drawn
  canvas.EndCapture();
  EXPECT_EQ(canvas.CaptureBitmap, nullptr);
  EXPECT_EQ(canvas.Target, canvas.DCTarget.get());
  canvas.EndCapture();  // none open: nothing
}

}  // namespace
