#include "marro/decoders/png_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using marro::kPngRowMargin;

// The filters as the PNG specification words them, a byte at a time.
uint8_t Reference(uint8_t filter, uint8_t raw, int a, int b, int c) {
  switch (filter) {
    case 1:
      return uint8_t(raw + a);
    case 2:
      return uint8_t(raw + b);
    case 3:
      return uint8_t(raw + (a + b) / 2);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      if (pa <= pb && pa <= pc) return uint8_t(raw + a);
      if (pb <= pc) return uint8_t(raw + b);
      return uint8_t(raw + c);
    }
    default:
      return raw;
  }
}

// A row buffer with the zero margins the unfilters expect.
struct Row {
  explicit Row(size_t bytes) : Storage(kPngRowMargin + bytes + kPngRowMargin, 0) {}
  uint8_t* Data() { return Storage.data() + kPngRowMargin; }
  std::vector<uint8_t> Storage;
};

TEST(UnfilterPngRow, EveryFilterAndPixelWidthMatchesTheSpecificationsWording) {
  struct Case {
    const char* Pixels;
    size_t Distance;
  };
  // Widths of 1 to 8 bytes, with the ties and extremes (0, 255) that decide
  // Paeth's choice made frequent by a small value range in some rows.
  for (const Case c :
       {Case{"grey or palette, 8-bit", 1}, Case{"grey and alpha, 8-bit", 2}, Case{"RGB, 8-bit", 3},
        Case{"RGBA, 8-bit", 4}, Case{"RGB, 16-bit", 6}, Case{"RGBA, 16-bit", 8}}) {
    for (uint8_t filter = 0; filter <= 4; ++filter) {
      SCOPED_TRACE(testing::Message() << c.Pixels << ", filter " << int(filter));
      const size_t bytes = c.Distance * 37;
      uint32_t seed = 7 + filter;
      auto next = [&seed](int range) {
        seed = seed * 1103515245 + 12345;
        return uint8_t((seed >> 16) % range);
      };
      Row up(bytes), row(bytes);
      std::vector<uint8_t> expectedUp(bytes, 0);
      for (int r = 0; r < 6; ++r) {
        const int range = r % 2 ? 256 : 3;
        std::vector<uint8_t> raw(bytes), expected(bytes);
        for (uint8_t& v : raw) v = r == 5 ? 255 : next(range);
        for (size_t i = 0; i < bytes; ++i) {
          const int a = i >= c.Distance ? expected[i - c.Distance] : 0;
          const int b = expectedUp[i];
          const int cc = i >= c.Distance ? expectedUp[i - c.Distance] : 0;
          expected[i] = Reference(filter, raw[i], a, b, cc);
        }
        std::copy(raw.begin(), raw.end(), row.Data());
        ASSERT_TRUE(marro::UnfilterPngRow(filter, row.Data(), up.Data(), bytes, c.Distance));
        ASSERT_EQ(std::vector<uint8_t>(row.Data(), row.Data() + bytes), expected) << "row " << r;
        std::swap(up, row);
        expectedUp = expected;
      }
    }
  }
}

TEST(UnfilterPngRowPair, GivesWhatTwoRowsOneAfterTheOtherGive) {
  for (const size_t distance : {1, 2, 3, 4, 6, 8}) {
    for (const size_t pixels : {1, 2, 29}) {
      for (uint8_t first = 0; first <= 4; ++first) {
        for (uint8_t second : {uint8_t(4), first}) {
          SCOPED_TRACE(testing::Message()
                       << "distance " << distance << ", " << pixels << " pixels, filters "
                       << int(first) << " then " << int(second));
          const size_t bytes = distance * pixels;
          Row up(bytes), a(bytes), b(bytes), expectedA(bytes), expectedB(bytes);
          uint32_t seed = uint32_t(distance * 31 + pixels + first * 7 + second);
          for (size_t i = 0; i < bytes; ++i) {
            seed = seed * 1103515245 + 12345;
            up.Data()[i] = uint8_t(seed >> 16);
            a.Data()[i] = expectedA.Data()[i] = uint8_t(seed >> 8);
            b.Data()[i] = expectedB.Data()[i] = uint8_t(seed >> 24) % (i % 2 ? 256 : 3);
          }
          ASSERT_TRUE(marro::UnfilterPngRow(first, expectedA.Data(), up.Data(), bytes, distance));
          ASSERT_TRUE(
              marro::UnfilterPngRow(second, expectedB.Data(), expectedA.Data(), bytes, distance));
          ASSERT_TRUE(marro::UnfilterPngRowPair(first, second, a.Data(), b.Data(), up.Data(), bytes,
                                                distance));
          EXPECT_EQ(a.Storage, expectedA.Storage);
          EXPECT_EQ(b.Storage, expectedB.Storage);
        }
      }
    }
  }
  Row up(8), a(8), b(8);
  EXPECT_FALSE(marro::UnfilterPngRowPair(4, 7, a.Data(), b.Data(), up.Data(), 8, 4));
}

TEST(UnfilterPngRow, UnknownFilterTypesAreRefused) {
  Row up(8), row(8);
  EXPECT_FALSE(marro::UnfilterPngRow(5, row.Data(), up.Data(), 8, 4));
  EXPECT_FALSE(marro::UnfilterPngRow(255, row.Data(), up.Data(), 8, 4));
}

TEST(PngColourRows, BecomeBlueGreenRedAlphaPixelsAtEveryLength) {
  for (size_t pixels : {1, 5, 6, 13, 64}) {
    std::vector<uint8_t> rgba(pixels * 4 + 16), rgb(pixels * 3 + 16);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 7 + 1);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 5 + 2);
    std::vector<uint8_t> fromRgba(pixels * 4 + 4, 0xEE), fromRgb(pixels * 4 + 4, 0xEE);
    marro::PngRgbaToBgra(rgba.data(), fromRgba.data(), pixels);
    marro::PngRgbToBgra(rgb.data(), fromRgb.data(), pixels);
    for (size_t x = 0; x < pixels; ++x) {
      const uint8_t* s = &rgba[x * 4];
      EXPECT_EQ(std::vector<uint8_t>(&fromRgba[x * 4], &fromRgba[x * 4] + 4),
                (std::vector<uint8_t>{s[2], s[1], s[0], s[3]}));
      const uint8_t* t = &rgb[x * 3];
      EXPECT_EQ(std::vector<uint8_t>(&fromRgb[x * 4], &fromRgb[x * 4] + 4),
                (std::vector<uint8_t>{t[2], t[1], t[0], 255}));
    }
    // Nothing is written past the last pixel.
    EXPECT_EQ(fromRgba[pixels * 4], 0xEE);
    EXPECT_EQ(fromRgb[pixels * 4], 0xEE);
  }
}

}  // namespace
