#include "marro/base/data_uri.h"

#include <gtest/gtest.h>

#include <string>

namespace marro {
namespace {

std::string AsText(const std::vector<uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(DataUri, DecodesPayloads) {
  const std::pair<const char*, std::string> cases[] = {
      {"data:,Hello", "Hello"},
      {"data:text/plain;base64,SGk=", "Hi"},
      {"not a data uri;base64,QQ==", "A"},  // the prefix is not examined on this path
      {"data:;base64,SGVs=bG8=", "Hel"},    // "=" ends the data
      {"data:;base64,SGVs\r\nbG8=", "Hello"},
      {"data:;base64,S G\nV s b G 8", "Hello"},                    // blanks and line breaks skipped
      {"data:;base64,SGVsbG8", "Hello"},                           // padding may be missing
      {"data:;base64,*Q*Q*", "A"},                                 // stray characters skipped
      {"data:;base64,x;base64,QQ==", "\xC5\xB6\xAC\x7B\xAE\x10"},  // only the first marker counts
      {"data:text/html,%3Cb%3Ea+b%3C/b%3E", "<b>a b</b>"},
      {"data:a,b,c", "b,c"},
      {"data:,100%", "100%"},
      {"data:,%00", std::string("\0", 1)},
  };
  for (const auto& [uri, want] : cases) {
    std::vector<uint8_t> stream;
    ASSERT_TRUE(DecodeDataUri(uri, stream)) << uri;
    EXPECT_EQ(AsText(stream), want) << uri;
  }
}

TEST(DataUri, RefusesEmptyAndMalformed) {
  for (const char* uri :
       {"data:,", "data:;base64,", "data:;base64,====", "data:;base64,Q", "data:;base64,!!!",
        "data:nocomma", "DATA:,x", "data:", "", "http://x/,y", "text/plain,abc"}) {
    std::vector<uint8_t> stream = {1, 2, 3};
    EXPECT_FALSE(DecodeDataUri(uri, stream)) << uri;
    EXPECT_TRUE(stream.empty()) << uri;
  }
}

TEST(DataUri, PercentDecodeToStreamAppendsFromAnIndex) {
  std::vector<uint8_t> stream = {'>'};
  PercentDecodeToStream(stream, "skip:a%2Bb+c", 5);
  EXPECT_EQ(AsText(stream), ">a+b c");
  PercentDecodeToStream(stream, "abc", 3);
  PercentDecodeToStream(stream, "abc", 99);
  EXPECT_EQ(AsText(stream), ">a+b c");
}

TEST(ReadOnlyStream, ReadsAndSeeksOverCallerMemory) {
  const std::string memory = "0123456789";
  TReadOnlyStream stream(memory.data(), memory.size());
  char buf[4] = {};
  ASSERT_TRUE(stream.read(buf, 3));
  EXPECT_EQ(std::string(buf, 3), "012");
  EXPECT_EQ(stream.tellg(), 3);
  stream.seekg(-2, std::ios_base::end);
  EXPECT_EQ(stream.get(), '8');
  stream.seekg(1, std::ios_base::beg);
  EXPECT_EQ(stream.get(), '1');
  stream.seekg(2, std::ios_base::cur);
  EXPECT_EQ(stream.get(), '4');
  stream.seekg(11, std::ios_base::beg);  // past the end: refused
  EXPECT_TRUE(stream.fail());
  stream.clear();
  EXPECT_EQ(stream.tellg(), 5);
  stream.seekg(0, std::ios_base::end);
  EXPECT_EQ(stream.get(), std::char_traits<char>::eof());
  stream.clear();
  stream.seekg(0);
  stream.unget();  // nothing before the start
  EXPECT_TRUE(stream.fail());
  EXPECT_EQ(memory, "0123456789");

  TReadOnlyStream empty(nullptr, 0);
  EXPECT_EQ(empty.get(), std::char_traits<char>::eof());
}

// A decoded image with optional raw rows in a chosen layout.
class FakeImage : public TMarroRasterImage {
 public:
  FakeImage(int32_t w, int32_t h)
      : w_(w), h_(h), colors_(static_cast<size_t>(w > 0 && h > 0 ? w * h : 0)) {}
  int32_t Width() const override { return w_; }
  int32_t Height() const override { return h_; }
  bool GetRawFormat(TMarroRawImageFormat& format) const override {
    if (!has_raw_) return false;
    format = format_;
    return true;
  }
  const uint8_t* GetRawRow(int32_t y) const override {
    if (y == missing_row_) return nullptr;
    return raw_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_) *
                             static_cast<size_t>(format_.BitsPerPixel / 8);
  }
  TMarroColor16 GetColor(int32_t x, int32_t y) const override {
    return colors_[static_cast<size_t>(y * w_ + x)];
  }

  void SetColor(int32_t x, int32_t y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // Low bytes differ from the high bytes, so only the high byte may count.
    colors_[static_cast<size_t>(y * w_ + x)] = {
        static_cast<uint16_t>(r << 8 | 0x7F), static_cast<uint16_t>(g << 8 | 0x7F),
        static_cast<uint16_t>(b << 8 | 0x7F), static_cast<uint16_t>(a << 8 | 0x7F)};
  }
  void SetRaw(const TMarroRawImageFormat& format, std::vector<uint8_t> raw) {
    has_raw_ = true;
    format_ = format;
    raw_ = std::move(raw);
  }
  int32_t missing_row_ = -1;

 private:
  int32_t w_, h_;
  std::vector<TMarroColor16> colors_;
  bool has_raw_ = false;
  TMarroRawImageFormat format_;
  std::vector<uint8_t> raw_;
};

TMarroRawImageFormat Rgba32(bool msb_first) {
  TMarroRawImageFormat f;
  f.IsRgba = true;
  f.BitsPerPixel = 32;
  f.RedPrec = f.GreenPrec = f.BluePrec = f.AlphaPrec = 8;
  f.RedShift = 0;
  f.GreenShift = 8;
  f.BlueShift = 16;
  f.AlphaShift = 24;
  f.MsbFirst = msb_first;
  return f;
}

TEST(ImageToPremultipliedBgra, ConvertsPerPixelColours) {
  FakeImage image(3, 1);
  image.SetColor(0, 0, 255, 0, 0, 128);
  image.SetColor(1, 0, 10, 20, 30, 255);
  image.SetColor(2, 0, 200, 100, 50, 0);
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0, stride = 0;
  ImageToPremultipliedBgra(image, pixels, w, h, stride);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(stride, 12);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 128, 128, 30, 20, 10, 255, 0, 0, 0, 0}));
}

TEST(ImageToPremultipliedBgra, FastPathReadsRawRowsInTheirLayout) {
  // Two rows of one pixel: (r 255, g 0, b 0, a 128) and (r 1, g 2, b 3, a 255).
  struct Case {
    const char* name;
    TMarroRawImageFormat format;
    std::vector<uint8_t> raw;
  };
  TMarroRawImageFormat rgb24 = Rgba32(false);
  rgb24.BitsPerPixel = 24;
  rgb24.AlphaPrec = 0;
  TMarroRawImageFormat bgra = Rgba32(false);
  bgra.RedShift = 16;
  bgra.BlueShift = 0;
  const Case cases[] = {
      {"rgba, least significant first", Rgba32(false), {255, 0, 0, 128, 1, 2, 3, 255}},
      {"rgba shifts, most significant first", Rgba32(true), {128, 0, 0, 255, 255, 3, 2, 1}},
      {"bgra", bgra, {0, 0, 255, 128, 3, 2, 1, 255}},
  };
  for (const Case& c : cases) {
    FakeImage image(1, 2);  // colours stay zero: only the raw rows can give the answer
    image.SetRaw(c.format, c.raw);
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0, stride = 0;
    ImageToPremultipliedBgra(image, pixels, w, h, stride);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 128, 128, 3, 2, 1, 255})) << c.name;
  }
  FakeImage opaque(2, 1);
  opaque.SetRaw(rgb24, {9, 8, 7, 6, 5, 4});
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0, stride = 0;
  ImageToPremultipliedBgra(opaque, pixels, w, h, stride);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{7, 8, 9, 255, 4, 5, 6, 255})) << "rgb24";
}

TEST(ImageToPremultipliedBgra, UnsuitableRawRowsFallBackToColours) {
  TMarroRawImageFormat sixteen_bit = Rgba32(false);
  sixteen_bit.RedPrec = 16;
  TMarroRawImageFormat odd_shift = Rgba32(false);
  odd_shift.GreenShift = 4;
  TMarroRawImageFormat outside = Rgba32(false);
  outside.AlphaShift = 32;
  TMarroRawImageFormat palette = Rgba32(false);
  palette.PaletteColorCount = 16;
  TMarroRawImageFormat grey = Rgba32(false);
  grey.IsRgba = false;
  for (const TMarroRawImageFormat& format : {sixteen_bit, odd_shift, outside, palette, grey}) {
    FakeImage image(1, 1);
    image.SetColor(0, 0, 255, 0, 0, 128);
    image.SetRaw(format, {1, 2, 3, 4});
    std::vector<uint8_t> pixels;
    int32_t w = 0, h = 0, stride = 0;
    ImageToPremultipliedBgra(image, pixels, w, h, stride);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 128, 128}));
  }

  FakeImage missing_row(1, 2);
  missing_row.SetColor(0, 0, 1, 1, 1, 255);
  missing_row.SetColor(0, 1, 2, 2, 2, 255);
  missing_row.SetRaw(Rgba32(false), {9, 9, 9, 255, 9, 9, 9, 255});
  missing_row.missing_row_ = 1;
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0, stride = 0;
  ImageToPremultipliedBgra(missing_row, pixels, w, h, stride);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{1, 1, 1, 255, 2, 2, 2, 255}));
}

TEST(ImageToPremultipliedBgra, EmptyImageGivesNoPixels) {
  for (const auto& [iw, ih] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{-1, 1}}) {
    FakeImage image(iw, ih);
    std::vector<uint8_t> pixels = {1};
    int32_t w = 9, h = 9, stride = 9;
    ImageToPremultipliedBgra(image, pixels, w, h, stride);
    EXPECT_TRUE(pixels.empty());
    EXPECT_EQ(w, iw);
    EXPECT_EQ(h, ih);
  }
}

}  // namespace
}  // namespace marro
