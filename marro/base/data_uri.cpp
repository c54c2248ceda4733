#include "marro/base/data_uri.h"

#include <array>
#include <limits>

#include "marro/base/url.h"

namespace marro {

// ---- TReadOnlyStream ----

namespace internal {

ReadOnlyBuffer::ReadOnlyBuffer(const void* memory, size_t size) {
  // The get area is never written through: putback of a different character
  // fails (the default pbackfail), so the const memory stays untouched.
  char* begin = const_cast<char*>(static_cast<const char*>(memory));
  if (begin == nullptr) size = 0;
  setg(begin, begin, begin + size);
}

ReadOnlyBuffer::pos_type ReadOnlyBuffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
  if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
  const off_type size = egptr() - eback();
  off_type base = 0;
  if (dir == std::ios_base::cur) {
    base = gptr() - eback();
  } else if (dir == std::ios_base::end) {
    base = size;
  }
  if ((off < 0 && -off > base) || (off > 0 && off > size - base)) {
    return pos_type(off_type(-1));
  }
  setg(eback(), eback() + base + off, egptr());
  return pos_type(base + off);
}

ReadOnlyBuffer::pos_type ReadOnlyBuffer::seekpos(pos_type pos, std::ios_base::openmode which) {
  return seekoff(off_type(pos), std::ios_base::beg, which);
}

}  // namespace internal

TReadOnlyStream::TReadOnlyStream(const void* Memory, size_t Size)
    : std::istream(nullptr), buffer_(Memory, Size) {
  rdbuf(&buffer_);  // the buffer exists only now; this also clears the bad state
}

// ---- data: URIs ----

namespace {

constexpr std::array<int8_t, 256> MakeBase64Table() {
  std::array<int8_t, 256> table{};
  table.fill(-1);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kBase64 = MakeBase64Table();

// Lenient base64: characters outside the alphabet (line breaks, blanks, stray
// punctuation) are skipped; the first "=" ends the data. A final group of two
// or three characters yields its one or two whole bytes.
void DecodeBase64Lenient(std::string_view text, std::vector<uint8_t>& out) {
  out.reserve(out.size() + text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') break;
    const int8_t value = kBase64[static_cast<uint8_t>(c)];
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      out.push_back(static_cast<uint8_t>(bits >> 16));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out.push_back(static_cast<uint8_t>(bits >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<uint8_t>(bits >> 10));
    out.push_back(static_cast<uint8_t>(bits >> 2));
  }
}

}  // namespace

void PercentDecodeToStream(std::vector<uint8_t>& Stream, std::string_view Text, size_t From) {
  if (From >= Text.size()) return;
  const std::string bytes = UrlDecode(Text.substr(From));
  Stream.insert(Stream.end(), bytes.begin(), bytes.end());
}

bool DecodeDataUri(std::string_view Uri, std::vector<uint8_t>& Stream) {
  Stream.clear();
  constexpr std::string_view kBase64Marker = ";base64,";
  if (const size_t marker = Uri.find(kBase64Marker); marker != std::string_view::npos) {
    DecodeBase64Lenient(Uri.substr(marker + kBase64Marker.size()), Stream);
  } else if (Uri.size() >= 6 && Uri.starts_with("data:")) {
    if (const size_t comma = Uri.find(','); comma != std::string_view::npos) {
      PercentDecodeToStream(Stream, Uri, comma + 1);
    }
  }
  if (Stream.empty()) {
    Stream.shrink_to_fit();
    return false;
  }
  return true;
}

// ---- decoded images to canvas pixels ----

namespace {

uint8_t Premultiply(uint32_t c, uint32_t alpha) {
  return static_cast<uint8_t>(c * alpha / 255);
}

void PutPixel(uint8_t* p, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  if (a == 255) {
    p[0] = b;
    p[1] = g;
    p[2] = r;
  } else {
    p[0] = Premultiply(b, a);
    p[1] = Premultiply(g, a);
    p[2] = Premultiply(r, a);
  }
  p[3] = a;
}

// Byte index of a channel inside a pixel, or -1 when the channel does not sit
// on whole bytes within it.
int ChannelByte(int32_t shift, int32_t bytes_per_pixel, bool msb_first) {
  if (shift < 0 || shift % 8 != 0) return -1;
  const int32_t index = msb_first ? bytes_per_pixel - shift / 8 - 1 : shift / 8;
  return index >= 0 && index < bytes_per_pixel ? index : -1;
}

// Raw 8-bit rows straight into premultiplied BGRA; false when the layout does
// not suit or a row is missing.
bool ConvertRawRows(const TMarroRasterImage& image, int32_t width, int32_t height, uint8_t* pixels,
                    size_t stride) {
  TMarroRawImageFormat f;
  if (!image.GetRawFormat(f)) return false;
  if (!f.IsRgba || (f.BitsPerPixel != 24 && f.BitsPerPixel != 32)) return false;
  if (f.RedPrec != 8 || f.GreenPrec != 8 || f.BluePrec != 8) return false;
  if (f.AlphaPrec != 0 && f.AlphaPrec != 8) return false;
  if (f.MaskBitsPerPixel != 0 || f.PaletteColorCount != 0) return false;
  const int32_t bpp = f.BitsPerPixel / 8;
  const int ri = ChannelByte(f.RedShift, bpp, f.MsbFirst);
  const int gi = ChannelByte(f.GreenShift, bpp, f.MsbFirst);
  const int bi = ChannelByte(f.BlueShift, bpp, f.MsbFirst);
  const int ai = f.AlphaPrec == 8 ? ChannelByte(f.AlphaShift, bpp, f.MsbFirst) : 0;
  if (ri < 0 || gi < 0 || bi < 0 || ai < 0) return false;
  const bool has_alpha = f.AlphaPrec == 8;

  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = image.GetRawRow(y);
    if (row == nullptr) return false;
    uint8_t* out = pixels + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x, row += bpp, out += 4) {
      PutPixel(out, row[ri], row[gi], row[bi], has_alpha ? row[ai] : 255);
    }
  }
  return true;
}

}  // namespace

void ImageToPremultipliedBgra(const TMarroRasterImage& Image, std::vector<uint8_t>& Pixels,
                              int32_t& Width, int32_t& Height, int32_t& Stride) {
  Pixels.clear();
  Stride = 0;
  Width = Image.Width();
  Height = Image.Height();
  if (Width < 1 || Height < 1) return;
  // A stride past 32 bits cannot be described to the canvas.
  if (Width > std::numeric_limits<int32_t>::max() / 4) return;
  const size_t stride = static_cast<size_t>(Width) * 4;
  Pixels.resize(stride * static_cast<size_t>(Height));
  Stride = static_cast<int32_t>(stride);

  if (ConvertRawRows(Image, Width, Height, Pixels.data(), stride)) return;
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* out = Pixels.data() + static_cast<size_t>(y) * stride;
    for (int32_t x = 0; x < Width; ++x, out += 4) {
      const TMarroColor16 c = Image.GetColor(x, y);
      PutPixel(out, static_cast<uint8_t>(c.Red >> 8), static_cast<uint8_t>(c.Green >> 8),
               static_cast<uint8_t>(c.Blue >> 8), static_cast<uint8_t>(c.Alpha >> 8));
    }
  }
}

}  // namespace marro
