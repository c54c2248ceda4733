// The imaging component's BMP and ICO readers: small files built here, each
// pixel format and its refusals, the icon entry a size asks for, and the
// corpus's BMP files against their PAM twins.
#include "marro/canvas/still_image.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "tests/support/testdata.h"

namespace {

using marro::DecodeStillImage;
using marro::TMarroStillImage;
using Bytes = std::vector<uint8_t>;

void Le16(Bytes& Out, uint32_t V) {
  Out.push_back(uint8_t(V));
  Out.push_back(uint8_t(V >> 8));
}
void Le32(Bytes& Out, uint32_t V) {
  Le16(Out, V & 0xFFFF);
  Le16(Out, V >> 16);
}

// An information header and what follows it in the file.
struct TBmpSpec {
  uint32_t HeaderSize = 40;
  int32_t Width = 2;
  int32_t Height = 2;  // negative: top-down
  uint16_t Planes = 1;
  uint16_t Bits = 24;
  uint32_t Compression = 0;
  uint32_t ColoursUsed = 0;
  std::vector<uint32_t> Masks = {};    // from byte 40: in the header, the rest after it
  std::vector<uint32_t> Palette = {};  // 0x00RRGGBB
  Bytes Pixels = {};                   // rows as stored, padding included
};

// The information header, masks, colour table and pixels, without the file
// header (the form an icon entry takes).
Bytes BmpBody(const TBmpSpec& S) {
  Bytes out;
  Le32(out, S.HeaderSize);
  Le32(out, uint32_t(S.Width));
  Le32(out, uint32_t(S.Height));
  Le16(out, S.Planes);
  Le16(out, S.Bits);
  Le32(out, S.Compression);
  Le32(out, uint32_t(S.Pixels.size()));
  Le32(out, 2835);
  Le32(out, 2835);
  Le32(out, S.ColoursUsed);
  Le32(out, 0);
  size_t masks = 0;
  for (; S.HeaderSize > 40 && masks < S.Masks.size() && 40 + 4 * (masks + 1) <= S.HeaderSize;
       ++masks)
    Le32(out, S.Masks[masks]);
  out.resize(S.HeaderSize, 0);
  for (; masks < S.Masks.size(); ++masks) Le32(out, S.Masks[masks]);  // past the header
  for (uint32_t c : S.Palette) Le32(out, c);
  out.insert(out.end(), S.Pixels.begin(), S.Pixels.end());
  return out;
}

Bytes BmpFile(const TBmpSpec& S) {
  const Bytes body = BmpBody(S);
  Bytes out = {'B', 'M'};
  Le32(out, uint32_t(14 + body.size()));
  Le32(out, 0);
  Le32(out, uint32_t(14 + body.size() - S.Pixels.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Pixels as "BBGGRRAA" words, top row first, for readable expectations.
std::vector<uint32_t> Bgra(const TMarroStillImage& Image) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i + 3 < Image.Pixels.size(); i += 4)
    out.push_back(base::GetBe32(Image.Pixels.data() + i));
  return out;
}

struct TBmpCase {
  const char* Name;
  TBmpSpec Spec;
  std::vector<uint32_t> Expected;  // top row first
};

const TBmpCase kBmpCases[] = {
    {"24-bit rows stored bottom-up",
     {.Bits = 24, .Pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
     {0x070809FF, 0x0A0B0CFF, 0x010203FF, 0x040506FF}},
    {"24-bit rows stored top-down (negative height)",
     {.Height = -2, .Bits = 24, .Pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
     {0x010203FF, 0x040506FF, 0x070809FF, 0x0A0B0CFF}},
    {"1-bit indices, most significant bit first",
     {.Bits = 1, .Palette = {0x000000, 0xFF8000}, .Pixels = {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
     {0x0080FFFF, 0x000000FF, 0x000000FF, 0x0080FFFF}},
    {"4-bit indices, high nibble first",
     {.Bits = 4,
      .ColoursUsed = 3,
      .Palette = {0x000000, 0x102030, 0x405060},
      .Pixels = {0x12, 0, 0, 0, 0x21, 0, 0, 0}},
     {0x605040FF, 0x302010FF, 0x302010FF, 0x605040FF}},
    {"8-bit index past the colour table is black",
     {.Bits = 8, .ColoursUsed = 1, .Palette = {0xABCDEF}, .Pixels = {0, 7, 0, 0, 0, 0, 0, 0}},
     {0xEFCDABFF, 0xEFCDABFF, 0xEFCDABFF, 0x000000FF}},
    {"16-bit 5-5-5 without bit fields",
     {.Bits = 16, .Pixels = {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x00, 0x00}},
     {0xFF0000FF, 0x000000FF, 0x0000FFFF, 0x00FF00FF}},
    {"16-bit 5-6-5 bit fields after a 40-byte header",
     {.Height = -1,
      .Bits = 16,
      .Compression = 3,
      .Masks = {0xF800, 0x07E0, 0x001F},
      .Pixels = {0x00, 0xF8, 0x20, 0x00}},
     {0x0000FFFF, 0x000400FF}},
    {"32-bit without bit fields keeps its alpha",
     {.Height = -1, .Bits = 32, .Pixels = {1, 2, 3, 0x80, 4, 5, 6, 0}},
     {0x01020380, 0x04050600}},
    {"32-bit whose alpha bytes are all 0 is opaque",
     {.Height = -1, .Bits = 32, .Pixels = {1, 2, 3, 0, 4, 5, 6, 0}},
     {0x010203FF, 0x040506FF}},
    {"32-bit bit fields with an alpha mask in a version 5 header",
     {.HeaderSize = 124,
      .Height = -1,
      .Bits = 32,
      .Compression = 3,
      .Masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
      .Pixels = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
     {0x33221144, 0x77665588}},
    {"32-bit alpha bit fields whose alpha mask follows a 52-byte header",
     {.HeaderSize = 52,
      .Height = -1,
      .Bits = 32,
      .Compression = 6,
      .Masks = {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF},
      .Pixels = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
     {0x44332211, 0x88776655}},
    {"RLE8: a run, end of line, an absolute run, end of bitmap",
     {.Width = 3,
      .Bits = 8,
      .Compression = 1,
      .ColoursUsed = 3,
      .Palette = {0x000000, 0x0000FF, 0x00FF00},
      .Pixels = {3, 1, 0, 0, 0, 3, 2, 1, 2, 0, 0, 1}},
     {0x00FF00FF, 0xFF0000FF, 0x00FF00FF, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}},
    {"RLE8: pixels a delta skips are transparent",
     {.Bits = 8,
      .Compression = 1,
      .ColoursUsed = 2,
      .Palette = {0x000000, 0x0000FF},
      .Pixels = {0, 2, 1, 1, 1, 1, 0, 1}},
     {0x00000000, 0xFF0000FF, 0x00000000, 0x00000000}},
    {"RLE4: runs alternate the two nibbles",
     {.Bits = 4,
      .Compression = 2,
      .ColoursUsed = 2,
      .Palette = {0x0000FF, 0xFF0000},
      .Pixels = {2, 0x01, 0, 0, 2, 0x10, 0, 1}},
     {0x0000FFFF, 0xFF0000FF, 0xFF0000FF, 0x0000FFFF}},
};

TEST(StillBmp, EachPixelFormatDecodes) {
  for (const TBmpCase& c : kBmpCases) {
    const Bytes file = BmpFile(c.Spec);
    TMarroStillImage image;
    ASSERT_TRUE(DecodeStillImage(file.data(), file.size(), image)) << c.Name;
    EXPECT_EQ(image.Width, c.Spec.Width) << c.Name;
    EXPECT_EQ(image.Height, c.Spec.Height < 0 ? -c.Spec.Height : c.Spec.Height) << c.Name;
    EXPECT_EQ(Bgra(image), c.Expected) << c.Name;
  }
}

TEST(StillBmp, BrokenFilesAreRefused) {
  const TBmpSpec good{.Bits = 24, .Pixels = Bytes(16, 0)};
  const TBmpSpec rle{
      .Bits = 8, .Compression = 1, .ColoursUsed = 1, .Palette = {0}, .Pixels = {2, 0, 0, 1}};
  struct TCase {
    const char* Name;
    Bytes File;
  };
  auto with = [](TBmpSpec s, auto change) {
    change(s);
    return BmpFile(s);
  };
  for (const Bytes& sound : {BmpFile(good), BmpFile(rle)}) {
    TMarroStillImage image;
    ASSERT_TRUE(DecodeStillImage(sound.data(), sound.size(), image));
  }
  Bytes cut = BmpFile(good);
  cut.resize(cut.size() - 1);
  Bytes pixelsPastEnd = BmpFile(good);
  base::PutLe32(pixelsPastEnd.data() + 10, uint32_t(pixelsPastEnd.size()));
  Bytes pixelsInHeader = BmpFile(good);
  base::PutLe32(pixelsInHeader.data() + 10, 20);
  const TCase cases[] = {
      {"pixel rows cut short", cut},
      {"pixel data offset past the end", pixelsPastEnd},
      {"pixel data offset inside the header", pixelsInHeader},
      {"width 0", with(good, [](TBmpSpec& s) { s.Width = 0; })},
      {"negative width", with(good, [](TBmpSpec& s) { s.Width = -2; })},
      {"height 0", with(good, [](TBmpSpec& s) { s.Height = 0; })},
      {"two planes", with(good, [](TBmpSpec& s) { s.Planes = 2; })},
      {"3 bits a pixel", with(good, [](TBmpSpec& s) { s.Bits = 3; })},
      {"core header of 12 bytes", with(good, [](TBmpSpec& s) { s.HeaderSize = 12; })},
      {"JPEG compression", with(good, [](TBmpSpec& s) { s.Compression = 4; })},
      {"more than 256 colours used", with(good, [](TBmpSpec& s) { s.ColoursUsed = 257; })},
      {"colour table past the end", with(good,
                                         [](TBmpSpec& s) {
                                           s.Bits = 8;
                                           s.Pixels.clear();
                                         })},
      {"32768 x 32768 pixels claimed", with(good, [](TBmpSpec& s) { s.Width = s.Height = 32768; })},
      {"mask with a gap", with(good,
                               [](TBmpSpec& s) {
                                 s.Bits = 32;
                                 s.Compression = 3;
                                 s.Masks = {0xF0F00000, 0x0000FF00, 0x000000FF};
                               })},
      {"three masks on the same bits", with(good,
                                            [](TBmpSpec& s) {
                                              s.Bits = 32;
                                              s.Compression = 3;
                                              s.Masks = {0xFF, 0xFF, 0xFF};
                                            })},
      {"file ending where the alpha mask after a 52-byte header should be",
       with(good,
            [](TBmpSpec& s) {
              s.HeaderSize = 52;
              s.Bits = 32;
              s.Compression = 6;
              s.Masks = {0xFF0000, 0xFF00, 0xFF};
              s.Pixels.clear();
            })},
      {"masks overlapping", with(good,
                                 [](TBmpSpec& s) {
                                   s.Bits = 32;
                                   s.Compression = 3;
                                   s.Masks = {0x00FFFF00, 0x0000FF00, 0x000000FF};
                                 })},
      {"bit fields on 24 bits", with(good,
                                     [](TBmpSpec& s) {
                                       s.Compression = 3;
                                       s.Masks = {0xFF0000, 0xFF00, 0xFF};
                                     })},
      {"RLE8 stored top-down", with(rle, [](TBmpSpec& s) { s.Height = -2; })},
      {"RLE8 run past the right edge", with(rle, [](TBmpSpec& s) { s.Pixels[0] = 3; })},
      {"RLE8 absolute run past the end of the data", with(rle,
                                                          [](TBmpSpec& s) {
                                                            s.Width = 4;
                                                            s.Pixels = {0, 4, 1, 1};
                                                          })},
      {"RLE8 ending before the bitmap does", with(rle,
                                                  [](TBmpSpec& s) {
                                                    s.Pixels = {2, 0, 0, 0};
                                                  })},
      {"RLE8 run above the top row", with(rle, [](TBmpSpec& s) { s.Pixels = {0, 2, 0, 2, 1, 0}; })},
  };
  for (const TCase& c : cases) {
    TMarroStillImage image;
    EXPECT_FALSE(DecodeStillImage(c.File.data(), c.File.size(), image)) << c.Name;
    EXPECT_TRUE(image.Pixels.empty()) << c.Name;
  }
}

// --- ICO --------------------------------------------------------------------------------

// A one-colour PNG of Side x Side pixels.
Bytes SolidPng(uint32_t Side, std::array<uint8_t, 4> Rgba) {
  auto chunk = [](Bytes& out, const char* type, const Bytes& data) {
    Bytes length;
    Le32(length, uint32_t(data.size()));
    out.insert(out.end(), length.rbegin(), length.rend());
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = uint32_t(crc32(0, out.data() + at, uInt(4 + data.size())));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
  };
  Bytes ihdr;
  for (uint32_t v : {Side, Side})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(uint8_t(v >> shift));
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  Bytes raw;
  for (uint32_t y = 0; y < Side; ++y) {
    raw.push_back(0);
    for (uint32_t x = 0; x < Side; ++x) raw.insert(raw.end(), Rgba.begin(), Rgba.end());
  }
  uLongf size = compressBound(uLong(raw.size()));
  Bytes idat(size);
  compress(idat.data(), &size, raw.data(), uLong(raw.size()));
  idat.resize(size);
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  chunk(png, "IHDR", ihdr);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

// A square BMP icon image of one colour (0xAARRGGBB at 32 bits, palette
// index 1 of {black, Colour} at 8), its AND mask setting the first pixel of
// the top row transparent.
Bytes IconBmp(uint32_t Side, uint16_t Bits, uint32_t Colour) {
  TBmpSpec s{.Width = int32_t(Side), .Height = int32_t(2 * Side), .Bits = Bits};
  const size_t stride = (Side * Bits + 31) / 32 * 4;
  for (uint32_t y = 0; y < Side; ++y) {
    Bytes row(stride, 0);
    for (uint32_t x = 0; x < Side; ++x) {
      if (Bits == 32)
        base::PutLe32(row.data() + 4 * x, Colour);
      else
        row[x] = 1;
    }
    s.Pixels.insert(s.Pixels.end(), row.begin(), row.end());
  }
  if (Bits == 8) {
    s.ColoursUsed = 2;
    s.Palette = {0, Colour & 0xFFFFFF};
  }
  const size_t maskStride = (Side + 31) / 32 * 4;
  for (uint32_t y = 0; y < Side; ++y) {
    Bytes row(maskStride, 0);
    if (y == Side - 1) row[0] = 0x80;  // bottom-up: the last row is the top
    s.Pixels.insert(s.Pixels.end(), row.begin(), row.end());
  }
  return BmpBody(s);
}

Bytes IcoFile(const std::vector<Bytes>& Images) {
  Bytes out;
  Le16(out, 0);
  Le16(out, 1);
  Le16(out, uint16_t(Images.size()));
  uint32_t offset = uint32_t(6 + 16 * Images.size());
  for (const Bytes& image : Images) {
    out.insert(out.end(), {0, 0, 0, 0});  // the directory's own sizes are not trusted
    Le16(out, 1);
    Le16(out, 32);
    Le32(out, uint32_t(image.size()));
    Le32(out, offset);
    offset += uint32_t(image.size());
  }
  for (const Bytes& image : Images) out.insert(out.end(), image.begin(), image.end());
  return out;
}

TEST(StillIco, TheSizeAskedForPicksTheEntry) {
  const Bytes icon = IcoFile({
      IconBmp(16, 32, 0xFF0000FF),     // blue
      IconBmp(32, 8, 0x00FF0000),      // red, 8 bits
      SolidPng(32, {0, 255, 0, 255}),  // green, 32 bits
      IconBmp(48, 8, 0x00FFFF00),      // yellow, 8 bits
  });
  struct TCase {
    int32_t Size;
    int32_t Side;
    uint32_t Colour;  // of the bottom-right pixel, BGRA
  } cases[] = {
      {0, 48, 0x00FFFFFF},   // no size: the largest
      {16, 16, 0xFF0000FF},  // exact
      {17, 32, 0x00FF00FF},  // the next larger, deeper colour first
      {32, 32, 0x00FF00FF},  {40, 48, 0x00FFFFFF},
      {256, 48, 0x00FFFFFF},  // larger than any: the largest
  };
  for (const TCase& c : cases) {
    TMarroStillImage image;
    ASSERT_TRUE(DecodeStillImage(icon.data(), icon.size(), image, false, c.Size)) << c.Size;
    EXPECT_EQ(image.Width, c.Side) << c.Size;
    EXPECT_EQ(Bgra(image).back(), c.Colour) << c.Size;
  }
}

TEST(StillIco, TheAndMaskCountsUnlessThe32BitImageHasAlpha) {
  TMarroStillImage image;
  const Bytes paletted = IcoFile({IconBmp(2, 8, 0x0000FF)});
  ASSERT_TRUE(DecodeStillImage(paletted.data(), paletted.size(), image));
  EXPECT_EQ(Bgra(image), (std::vector<uint32_t>{0xFF000000, 0xFF0000FF, 0xFF0000FF, 0xFF0000FF}));

  const Bytes withAlpha = IcoFile({IconBmp(2, 32, 0x80102030)});
  ASSERT_TRUE(DecodeStillImage(withAlpha.data(), withAlpha.size(), image));
  EXPECT_EQ(Bgra(image), std::vector<uint32_t>(4, 0x30201080));

  const Bytes noAlpha = IcoFile({IconBmp(2, 32, 0x00102030)});
  ASSERT_TRUE(DecodeStillImage(noAlpha.data(), noAlpha.size(), image));
  EXPECT_EQ(Bgra(image), (std::vector<uint32_t>{0x30201000, 0x302010FF, 0x302010FF, 0x302010FF}));
}

TEST(StillIco, BrokenFilesAreRefused) {
  const Bytes good = IcoFile({IconBmp(2, 8, 0x0000FF)});
  TMarroStillImage sound;
  ASSERT_TRUE(DecodeStillImage(good.data(), good.size(), sound));
  Bytes noMask = IcoFile({IconBmp(2, 8, 0x0000FF)});
  noMask.resize(noMask.size() - 8);
  base::PutLe32(noMask.data() + 6 + 8, base::GetLe32(noMask.data() + 6 + 8) - 8);
  Bytes pastEnd = good;
  base::PutLe32(pastEnd.data() + 6 + 8, uint32_t(good.size()));
  Bytes noEntries = good;
  base::PutLe16(noEntries.data() + 4, 0);
  Bytes moreEntriesThanFit = good;
  base::PutLe16(moreEntriesThanFit.data() + 4, 200);
  Bytes typeThree = good;
  base::PutLe16(typeThree.data() + 2, 3);
  const std::pair<const char*, Bytes> cases[] = {
      {"an 8-bit image without its AND mask", noMask},
      {"the only image past the end of the file", pastEnd},
      {"no entries", noEntries},
      {"more entries than the file holds", moreEntriesThanFit},
      {"resource type 3", typeThree},
  };
  for (const auto& [name, file] : cases) {
    TMarroStillImage image;
    EXPECT_FALSE(DecodeStillImage(file.data(), file.size(), image)) << name;
  }
}

// --- Corpus ------------------------------------------------------------------------------

// The RGBA samples of a PAM file (after "ENDHDR\n").
Bytes PamSamples(const Bytes& Pam) {
  const std::string text(Pam.begin(), Pam.end());
  const size_t end = text.find("ENDHDR\n");
  return end == std::string::npos ? Bytes() : Bytes(Pam.begin() + end + 7, Pam.end());
}

TEST(StillBmp, CorpusFilesMatchTheirPamTwins) {
  REQUIRE_TESTDATA("webp");
  // grid: 32 bits with bit fields and alpha in a 56-byte header; peak and
  // lossless_color_transform: 24 bits.
  for (const char* name : {"grid", "peak", "lossless_color_transform"}) {
    const Bytes bmp =
        testsupport::ReadFileBytes(testsupport::TestDataPath(std::string("webp/") + name + ".bmp"));
    const Bytes rgba = PamSamples(testsupport::ReadFileBytes(
        testsupport::TestDataPath(std::string("webp/") + name + ".pam")));
    TMarroStillImage image;
    ASSERT_TRUE(DecodeStillImage(bmp.data(), bmp.size(), image)) << name;
    ASSERT_EQ(image.Pixels.size(), rgba.size()) << name;
    size_t differing = 0;
    for (size_t i = 0; i < rgba.size(); i += 4)
      differing += image.Pixels[i] != rgba[i + 2] || image.Pixels[i + 1] != rgba[i + 1] ||
                   image.Pixels[i + 2] != rgba[i] || image.Pixels[i + 3] != rgba[i + 3];
    EXPECT_EQ(differing, 0u) << name;
  }
}

}  // namespace
