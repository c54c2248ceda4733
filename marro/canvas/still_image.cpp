#include "marro/canvas/still_image.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <streambuf>

#include "base/byte_order.h"
#include "marro/base/encoding.h"
#include "marro/canvas/cairo_canvas_internal.h"
#include "marro/decoders/frame_memory.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/webp_decoder.h"

#ifdef MARRO_CANVAS_JPEG
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#endif

namespace marro {

using cairo_canvas_internal::SurfaceSizeUsable;

namespace {

// --- PNG through libpng ---------------------------------------------------------------

constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The IDAT bytes of a PNG file, counted from its chunk headers, and the
// header's claim: enough to refuse a file whose data cannot fill its size.
struct TPngOutline {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitsPerPixel = 0;
  uint64_t ImageDataBytes = 0;
};

// False as well when a chunk before the image data runs past the end of the
// file: libpng reserves and clears the length such a chunk claims (up to
// 2 GiB for a text chunk) before it finds the bytes missing.
bool OutlinePng(const uint8_t* data, size_t size, TPngOutline& outline) {
  if (size < 8 + 25 || std::memcmp(data, kPngSignature, 8) != 0) return false;
  if (std::memcmp(data + 12, "IHDR", 4) != 0) return false;
  outline.Width = base::GetBe32(data + 16);
  outline.Height = base::GetBe32(data + 20);
  const uint32_t depth = data[24];
  const uint8_t colourType = data[25];
  const uint32_t channels = colourType == 2 ? 3 : colourType == 4 ? 2 : colourType == 6 ? 4 : 1;
  outline.BitsPerPixel = channels * depth;
  bool imageDataSeen = false;
  for (size_t pos = 8; pos + 12 <= size;) {
    const uint32_t length = base::GetBe32(data + pos);
    const bool imageData = std::memcmp(data + pos + 4, "IDAT", 4) == 0;
    imageDataSeen = imageDataSeen || imageData;
    if (length > size - pos - 12) {
      if (!imageDataSeen) return false;
      // A cut last chunk still counts with what is there.
      if (imageData) outline.ImageDataBytes += size - pos - 8;
      break;
    }
    if (imageData) outline.ImageDataBytes += length;
    if (std::memcmp(data + pos + 4, "IEND", 4) == 0) break;
    pos += 12 + size_t(length);
  }
  return true;
}

struct TPngSource {
  const uint8_t* Data;
  size_t Size;
  size_t Position;
};

void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
  auto* source = static_cast<TPngSource*>(png_get_io_ptr(png));
  if (count > source->Size - source->Position) png_error(png, "the file ends early");
  std::memcpy(out, source->Data + source->Position, count);
  source->Position += count;
}

// libpng reports errors by a long jump back into ReadPng; the messages
// themselves are not shown.
[[noreturn]] void PngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void PngWarning(png_structp, png_const_charp) {}

struct TPngReader {
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  ~TPngReader() { png_destroy_read_struct(&Png, Info ? &Info : nullptr, nullptr); }
};

// Everything that outlives a long jump out of libpng lives here, in the
// caller's frame, so ReadPng keeps no object that needs a destructor.
struct TPngBuffers {
  base::UninitializedVector<uint8_t> Samples;
  base::UninitializedVector<uint8_t> GreyRow;
};

// A grey picture of up to 8 bits without transparency, row by row: each
// byte libpng gives (1 to 8 pixels, by depth) becomes its pixels through a
// table, where libpng's own conversions take four passes over the row.
bool ReadGreyPngRows(png_structp png, png_infop info, png_uint_32 width, png_uint_32 height,
                     TPngBuffers& buffers, TMarroStillImage& image) {
  png_read_update_info(png, info);
  const int depth = png_get_bit_depth(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  if (depth < 1 || depth > 8 || 8 % depth != 0 || rowBytes != (size_t(width) * depth + 7) / 8)
    return false;
  // The pixels of every byte value, as opaque BGRA words.
  const int perByte = 8 / depth;
  const uint32_t top = (1u << depth) - 1;
  uint32_t table[256 * 8];
  for (uint32_t b = 0; b < 256; ++b) {
    for (int i = 0; i < perByte; ++i) {
      const uint32_t sample = (b >> (8 - depth * (i + 1))) & top;
      const uint8_t grey = uint8_t(sample * 255 / top);
      const uint8_t pixel[4] = {grey, grey, grey, 255};
      std::memcpy(&table[b * perByte + uint32_t(i)], pixel, 4);
    }
  }
  buffers.GreyRow.resize(rowBytes);
  buffers.Samples = std::move(image.Pixels);
  buffers.Samples.resize(size_t(width) * height * 4);
  AdviseFrameMemory(buffers.Samples.data(), buffers.Samples.size());
  const size_t wholeBytes = width / png_uint_32(perByte);
  const size_t rest = width % png_uint_32(perByte);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_read_row(png, buffers.GreyRow.data(), nullptr);
    const uint8_t* packed = buffers.GreyRow.data();
    uint8_t* out = buffers.Samples.data() + size_t(y) * width * 4;
    for (size_t i = 0; i < wholeBytes; ++i, out += 4 * perByte)
      std::memcpy(out, &table[packed[i] * perByte], 4 * size_t(perByte));
    if (rest) std::memcpy(out, &table[packed[wholeBytes] * perByte], 4 * rest);
  }
  return true;
}

// Reads the header and checks the size it claims; the caller has set the
// place libpng's errors jump back to.
bool ReadCheckedHeader(png_structp png, png_infop info, TPngSource& source,
                       const TPngOutline& outline, png_uint_32& width, png_uint_32& height) {
  png_set_read_fn(png, &source, ReadPngBytes);
  png_read_info(png, info);
  width = png_get_image_width(png, info);
  height = png_get_image_height(png, info);
  if (width > INT32_MAX || height > INT32_MAX ||
      !SurfaceSizeUsable(int32_t(width), int32_t(height)))
    return false;
  // The image data must be able to hold the samples the header claims
  // (interlacing only adds to them).
  return InflateCanProduce(outline.ImageDataBytes,
                           uint64_t(width) * height * outline.BitsPerPixel / 8);
}

// The passes of an interlaced picture (W3C PNG Specification, "Interlace
// method 1 (Adam7)"), each row read at its pass's width and its pixels put
// in their places: libpng's own handling widens every row to the picture's
// width first and then copies the pass's pixels out of it, which costs
// twice the rows of a plain picture. The last pass holds whole rows and is
// read straight into them.
void ReadAdam7Passes(png_structp png, png_uint_32 width, png_uint_32 height, size_t pixelBytes,
                     uint8_t* samples, TPngBuffers& buffers) {
  const size_t rowBytes = size_t(width) * pixelBytes;
  buffers.GreyRow.resize(rowBytes);
  for (int pass = 0; pass < 7; ++pass) {
    const png_uint_32 columns = PNG_PASS_COLS(width, pass);
    if (columns == 0) continue;
    const png_uint_32 rows = PNG_PASS_ROWS(height, pass);
    const size_t firstColumn = PNG_PASS_START_COL(pass);
    const size_t columnStep = size_t(1) << PNG_PASS_COL_SHIFT(pass);
    for (png_uint_32 row = 0; row < rows; ++row) {
      uint8_t* out = samples + size_t(PNG_ROW_FROM_PASS_ROW(row, pass)) * rowBytes;
      if (columnStep == 1) {
        png_read_row(png, out, nullptr);
        continue;
      }
      png_read_row(png, buffers.GreyRow.data(), nullptr);
      const uint8_t* in = buffers.GreyRow.data();
      out += firstColumn * pixelBytes;
      const size_t outStep = columnStep * pixelBytes;
      if (pixelBytes == 4) {
        for (png_uint_32 i = 0; i < columns; ++i, in += 4, out += outStep) std::memcpy(out, in, 4);
      } else {
        for (png_uint_32 i = 0; i < columns; ++i, in += 8, out += outStep) std::memcpy(out, in, 8);
      }
    }
  }
}

bool ReadPng(TPngReader& reader, TPngSource& source, const TPngOutline& outline, bool keep16,
             TPngBuffers& buffers, TMarroStillImage& image) {
  png_structp png = reader.Png;
  png_infop info = reader.Info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_uint_32 width = 0, height = 0;
  if (!ReadCheckedHeader(png, info, source, outline, width, height)) return false;

  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool wide = depth == 16 && keep16;
  const bool transparentColour = png_get_valid(png, info, PNG_INFO_tRNS);
  image.Opaque = !(colourType & PNG_COLOR_MASK_ALPHA) && !transparentColour;
  if (colourType == PNG_COLOR_TYPE_GRAY && depth <= 8 && !transparentColour &&
      png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    if (!ReadGreyPngRows(png, info, width, height, buffers, image)) return false;
    image.Width = int32_t(width);
    image.Height = int32_t(height);
    image.BitDepth = 8;
    image.Pixels = std::move(buffers.Samples);
    return true;
  }
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (transparentColour) png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (image.Opaque) png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  if (depth == 16 && !wide) png_set_strip_16(png);
  if (!wide) png_set_bgr(png);
  // Wide samples come in the machine's order, straight into the image.
  if (wide && std::endian::native == std::endian::little) png_set_swap(png);
  png_read_update_info(png, info);

  const size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != size_t(width) * (wide ? 8 : 4)) return false;
  // One buffer of the final size, the image's own: an interlaced picture
  // needs every row at hand until its last pass anyway.
  uint8_t* samples;
  if (wide) {
    image.Pixels16.resize(size_t(width) * height * 4);
    samples = reinterpret_cast<uint8_t*>(image.Pixels16.data());
  } else {
    buffers.Samples = std::move(image.Pixels);
    buffers.Samples.resize(rowBytes * height);
    samples = buffers.Samples.data();
  }
  AdviseFrameMemory(samples, rowBytes * height);
  if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, samples + y * rowBytes, nullptr);
  } else {
    ReadAdam7Passes(png, width, height, wide ? 8 : 4, samples, buffers);
  }

  image.Width = int32_t(width);
  image.Height = int32_t(height);
  image.BitDepth = wide ? 16 : 8;
  if (!wide) image.Pixels = std::move(buffers.Samples);
  return true;
}

// The header's checks of ReadPng, and nothing more.
bool ReadPngHeader(TPngReader& reader, TPngSource& source, const TPngOutline& outline,
                   int32_t& width, int32_t& height) {
  png_structp png = reader.Png;
  png_infop info = reader.Info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_uint_32 w = 0, h = 0;
  if (!ReadCheckedHeader(png, info, source, outline, w, h)) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

// Reads every row as ReadPng does, each into the same row of memory, and
// keeps nothing: whatever makes ReadPng refuse the file (a broken or cut
// image stream, a bad filter type, a damaged chunk) makes this refuse it.
bool ReadPngRowsOnly(TPngReader& reader, TPngSource& source, const TPngOutline& outline,
                     TPngBuffers& buffers) {
  png_structp png = reader.Png;
  png_infop info = reader.Info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_uint_32 width = 0, height = 0;
  if (!ReadCheckedHeader(png, info, source, outline, width, height)) return false;
  // Without libpng's interlace handling each pass's rows come as they are
  // stored, at the pass's own width: no row is widened to the picture's
  // width and no pixels are copied out of it. libpng leaves out the passes
  // that hold no pixels.
  png_read_update_info(png, info);
  buffers.GreyRow.resize(png_get_rowbytes(png, info));
  uint64_t rows = height;
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE) {
    rows = 0;
    for (int pass = 0; pass < 7; ++pass)
      if (PNG_PASS_COLS(width, pass) > 0) rows += PNG_PASS_ROWS(height, pass);
  }
  for (uint64_t y = 0; y < rows; ++y) png_read_row(png, buffers.GreyRow.data(), nullptr);
  return true;
}

// Checks the file's chunks and makes libpng's reader for it.
bool OpenPng(const uint8_t* data, size_t size, TPngOutline& outline, TPngReader& reader) {
  if (!data || !OutlinePng(data, size, outline)) return false;
  reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!reader.Png) return false;
  reader.Info = png_create_info_struct(reader.Png);
  return reader.Info != nullptr;
}

}  // namespace

bool ReadPngSize(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height) {
  TPngOutline outline;
  TPngReader reader;
  if (!OpenPng(Data, Size, outline, reader)) return false;
  TPngSource source{Data, Size, 0};
  return ReadPngHeader(reader, source, outline, Width, Height);
}

bool CheckPng(const uint8_t* Data, size_t Size) {
  TPngOutline outline;
  TPngReader reader;
  if (!OpenPng(Data, Size, outline, reader)) return false;
  TPngSource source{Data, Size, 0};
  TPngBuffers buffers;
  return ReadPngRowsOnly(reader, source, outline, buffers);
}

namespace {

// Empties Image, keeping the larger of its pixel memory and Memory for the
// next picture decoded into it: a damaged picture is found only by decoding
// it, and a page of large ones would otherwise take fresh memory for each.
void ClearKeepingMemory(TMarroStillImage& image, base::UninitializedVector<uint8_t>&& memory) {
  base::UninitializedVector<uint8_t> kept =
      std::move(memory.capacity() > image.Pixels.capacity() ? memory : image.Pixels);
  image = {};
  kept.clear();
  image.Pixels = std::move(kept);
}

bool DecodePng(const uint8_t* data, size_t size, TMarroStillImage& image, bool keep16) {
  TPngOutline outline;
  TPngReader reader;
  if (!OpenPng(data, size, outline, reader)) return false;
  TPngSource source{data, size, 0};
  TPngBuffers buffers;
  if (ReadPng(reader, source, outline, keep16, buffers, image)) return true;
  ClearKeepingMemory(image, std::move(buffers.Samples));
  return false;
}

// --- BMP and ICO ------------------------------------------------------------------------

// Compression values of the BITMAPINFOHEADER family that are read here.
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

// One channel of a bit-field pixel: where its mask sits and its largest value.
struct TBmpChannel {
  uint32_t Mask = 0;
  int Shift = 0;
  uint32_t Max = 0;

  // False for a mask whose bits are not one run.
  bool Set(uint32_t mask) {
    Mask = mask;
    Shift = mask ? std::countr_zero(mask) : 0;
    Max = mask >> Shift;
    return (Max & (Max + 1)) == 0;
  }
  // The channel scaled to 0..255, rounded.
  uint8_t Of(uint32_t pixel) const {
    if (Max == 0) return 0;
    return uint8_t((uint64_t((pixel & Mask) >> Shift) * 255 + Max / 2) / Max);
  }
};

// What the information header says about the pixels that follow it.
struct TBmpLayout {
  int32_t Width = 0;
  int32_t Height = 0;
  bool TopDown = false;
  uint32_t BitCount = 0;
  uint32_t Compression = kBiRgb;
  TBmpChannel Red, Green, Blue, Alpha;
  const uint8_t* Palette = nullptr;  // blue, green, red, unused
  uint32_t PaletteSize = 0;
  size_t HeaderEnd = 0;  // offset after the header, its masks and its colour table
};

// Reads the information header at InfoAt (BITMAPINFOHEADER or one of its
// longer versions). In an icon the height counts the colour rows and the
// AND mask rows together, and the image is bottom-up.
bool ReadBmpInfo(const uint8_t* data, size_t size, size_t infoAt, bool icon, TBmpLayout& layout) {
  if (infoAt > size || size - infoAt < 40) return false;
  const uint8_t* info = data + infoAt;
  const uint32_t headerSize = base::GetLe32(info);
  if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124)
    return false;
  if (size - infoAt < headerSize) return false;
  const int32_t width = int32_t(base::GetLe32(info + 4));
  int32_t height = int32_t(base::GetLe32(info + 8));
  const uint16_t planes = base::GetLe16(info + 12);
  layout.BitCount = base::GetLe16(info + 14);
  layout.Compression = base::GetLe32(info + 16);
  const uint32_t coloursUsed = base::GetLe32(info + 32);
  if (planes != 1 || width <= 0 || height == 0 || height == INT32_MIN) return false;
  if (icon) {
    if (height < 0) return false;
    height /= 2;
  }
  layout.TopDown = height < 0;
  layout.Width = width;
  layout.Height = height < 0 ? -height : height;
  if (!SurfaceSizeUsable(layout.Width, layout.Height)) return false;

  const uint32_t bits = layout.BitCount;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  size_t pos = infoAt + headerSize;
  switch (layout.Compression) {
    case kBiRgb:
      break;
    case kBiRle8:
    case kBiRle4:
      // Run-length rows are always stored bottom-up.
      if (bits != (layout.Compression == kBiRle8 ? 8u : 4u) || layout.TopDown) return false;
      break;
    case kBiBitfields:
    case kBiAlphaBitfields: {
      if (bits != 16 && bits != 32) return false;
      const bool withAlpha = layout.Compression == kBiAlphaBitfields;
      // Red, green, blue and perhaps alpha masks start at byte 40: after a
      // 40-byte header, in a longer one, or partly after a 52-byte one.
      const uint8_t* masks = info + 40;
      const bool alphaMask = withAlpha || headerSize >= 56;
      const size_t maskBytes = alphaMask ? 16 : 12;
      if (maskBytes > headerSize - 40) {
        const size_t outside = maskBytes - (headerSize - 40);
        if (size - pos < outside) return false;
        pos += outside;
      }
      if (!layout.Red.Set(base::GetLe32(masks)) || !layout.Green.Set(base::GetLe32(masks + 4)) ||
          !layout.Blue.Set(base::GetLe32(masks + 8)) ||
          !layout.Alpha.Set(alphaMask ? base::GetLe32(masks + 12) : 0))
        return false;
      const uint32_t all =
          layout.Red.Mask | layout.Green.Mask | layout.Blue.Mask | layout.Alpha.Mask;
      const int bitsUsed = std::popcount(layout.Red.Mask) + std::popcount(layout.Green.Mask) +
                           std::popcount(layout.Blue.Mask) + std::popcount(layout.Alpha.Mask);
      if (bitsUsed != std::popcount(all) || (bits == 16 && all > 0xFFFF)) return false;
      break;
    }
    default:
      return false;  // JPEG, PNG and the rest are not read inside BMP
  }
  if (layout.Compression == kBiRgb && bits == 16) {
    layout.Red.Set(0x7C00);
    layout.Green.Set(0x03E0);
    layout.Blue.Set(0x001F);
  } else if (layout.Compression == kBiRgb && bits == 32) {
    layout.Red.Set(0x00FF0000);
    layout.Green.Set(0x0000FF00);
    layout.Blue.Set(0x000000FF);
    layout.Alpha.Set(0xFF000000);
  }

  // The colour table: ColoursUsed entries, or all 2^bits when it is 0.
  if (coloursUsed > 256) return false;
  const uint32_t entries = coloursUsed ? coloursUsed : (bits <= 8 ? 1u << bits : 0u);
  if (size - pos < size_t(entries) * 4) return false;
  layout.Palette = data + pos;
  layout.PaletteSize = bits <= 8 ? std::min(entries, 1u << bits) : 0;
  layout.HeaderEnd = pos + size_t(entries) * 4;
  return true;
}

size_t BmpStride(uint32_t width, uint32_t bits) {
  return size_t((uint64_t(width) * bits + 31) / 32 * 4);
}

// The colour of a palette index; indices past the table are black.
void PutIndexed(const TBmpLayout& layout, uint32_t index, uint8_t* out) {
  if (index < layout.PaletteSize) {
    std::memcpy(out, layout.Palette + 4 * index, 3);
  } else {
    out[0] = out[1] = out[2] = 0;
  }
  out[3] = 255;
}

// Uncompressed rows into straight BGRA, top row first. Says in HasAlpha
// whether a pixel had a non-zero alpha value.
bool ReadBmpRows(const TBmpLayout& layout, const uint8_t* pixels, size_t size,
                 TMarroStillImage& image, bool& hasAlpha) {
  const uint32_t w = uint32_t(layout.Width), h = uint32_t(layout.Height), bits = layout.BitCount;
  const size_t stride = BmpStride(w, bits);
  if (size / stride < h) return false;
  image.Pixels.resize(size_t(w) * h * 4);
  hasAlpha = false;
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* in = pixels + row * stride;
    uint8_t* out = image.Pixels.data() + size_t(layout.TopDown ? row : h - 1 - row) * w * 4;
    for (uint32_t x = 0; x < w; ++x, out += 4) {
      switch (bits) {
        case 1:
        case 4:
        case 8: {
          const uint32_t bitPos = x * bits;
          const uint32_t index = (in[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
          PutIndexed(layout, index, out);
          break;
        }
        case 24:
          std::memcpy(out, in + 3 * x, 3);
          out[3] = 255;
          break;
        default: {
          const uint32_t v = bits == 16 ? base::GetLe16(in + 2 * x) : base::GetLe32(in + 4 * x);
          out[0] = layout.Blue.Of(v);
          out[1] = layout.Green.Of(v);
          out[2] = layout.Red.Of(v);
          out[3] = layout.Alpha.Max ? layout.Alpha.Of(v) : 255;
          hasAlpha |= layout.Alpha.Max && out[3] != 0;
          break;
        }
      }
    }
  }
  return true;
}

// Run-length encoded rows (RLE8 or RLE4, bottom-up). Pixels the runs skip
// (end of line, delta, early end of bitmap) stay transparent. A run past the
// right edge or the top row, or data that ends before the bitmap does, is
// refused.
bool ReadBmpRunLengths(const TBmpLayout& layout, const uint8_t* data, size_t size,
                       TMarroStillImage& image) {
  const bool nibbles = layout.Compression == kBiRle4;
  const uint32_t w = uint32_t(layout.Width), h = uint32_t(layout.Height);
  image.Pixels.assign(size_t(w) * h * 4, 0);
  uint32_t x = 0, row = 0;
  size_t pos = 0;
  auto put = [&](uint32_t index) {
    PutIndexed(layout, index, image.Pixels.data() + (size_t(h - 1 - row) * w + x) * 4);
    ++x;
  };
  while (true) {
    if (size - pos < 2) return row >= h;
    const uint32_t count = data[pos], value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      if (row >= h || count > w - x) return false;
      for (uint32_t i = 0; i < count; ++i) put(nibbles ? (i % 2 ? value & 15 : value >> 4) : value);
    } else if (value == 0) {  // end of line
      x = 0;
      ++row;
    } else if (value == 1) {  // end of bitmap
      return true;
    } else if (value == 2) {  // delta: right and up
      if (size - pos < 2) return false;
      x += data[pos];
      row += data[pos + 1];
      pos += 2;
      if (x > w) return false;
    } else {  // absolute: Value indices as they stand, padded to 16 bits
      const size_t bytes = nibbles ? (value + 1) / 2 : value;
      if (size - pos < bytes || row >= h || value > w - x) return false;
      for (uint32_t i = 0; i < value; ++i)
        put(nibbles ? (i % 2 ? data[pos + i / 2] & 15 : data[pos + i / 2] >> 4) : data[pos + i]);
      pos += std::min(size - pos, (bytes + 1) & ~size_t(1));
    }
  }
}

// A 32-bit image whose alpha bytes are all 0 was written by a program that
// did not use them: it is opaque.
void MakeOpaque(TMarroStillImage& image) {
  for (size_t i = 3; i < image.Pixels.size(); i += 4) image.Pixels[i] = 255;
}

bool DecodeBmp(const uint8_t* data, size_t size, TMarroStillImage& image) {
  // BITMAPFILEHEADER: "BM", file size, two reserved words, pixel data offset.
  if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return false;
  TBmpLayout layout;
  if (!ReadBmpInfo(data, size, 14, false, layout)) return false;
  const uint32_t pixelsAt = base::GetLe32(data + 10);
  if (pixelsAt < layout.HeaderEnd || pixelsAt >= size) return false;
  image.Width = layout.Width;
  image.Height = layout.Height;
  if (layout.Compression == kBiRle8 || layout.Compression == kBiRle4)
    return ReadBmpRunLengths(layout, data + pixelsAt, size - pixelsAt, image);
  bool hasAlpha = false;
  if (!ReadBmpRows(layout, data + pixelsAt, size - pixelsAt, image, hasAlpha)) return false;
  if (layout.Alpha.Max && !hasAlpha) MakeOpaque(image);
  return true;
}

// The BMP image of an icon entry: colour rows, then the AND mask (one bit a
// pixel, set where the icon is transparent), both bottom-up. A 32-bit entry
// carries its own alpha; the mask only counts when that alpha is all 0.
bool DecodeIconBmp(const uint8_t* data, size_t size, TMarroStillImage& image) {
  TBmpLayout layout;
  if (!ReadBmpInfo(data, size, 0, true, layout)) return false;
  if (layout.Compression == kBiRle8 || layout.Compression == kBiRle4) return false;
  const uint32_t w = uint32_t(layout.Width), h = uint32_t(layout.Height);
  const size_t colourBytes = BmpStride(w, layout.BitCount) * h;
  const uint8_t* pixels = data + layout.HeaderEnd;
  const size_t available = size - layout.HeaderEnd;
  image.Width = layout.Width;
  image.Height = layout.Height;
  bool hasAlpha = false;
  if (!ReadBmpRows(layout, pixels, available, image, hasAlpha)) return false;
  if (hasAlpha) return true;
  const size_t maskStride = BmpStride(w, 1);
  if ((available - colourBytes) / maskStride < h) return false;
  const uint8_t* mask = pixels + colourBytes;
  for (uint32_t row = 0; row < h; ++row) {
    const uint8_t* bitsRow = mask + row * maskStride;
    uint8_t* out = image.Pixels.data() + size_t(h - 1 - row) * w * 4;
    for (uint32_t x = 0; x < w; ++x, out += 4)
      out[3] = (bitsRow[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
  }
  return true;
}

// One image of an icon file, as its data says (the directory's sizes are
// only bytes and may disagree).
struct TIconEntry {
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  bool Png = false;
  uint32_t Side = 0;  // the larger of width and height
  uint32_t Depth = 0;
};

bool ReadIconEntry(const uint8_t* file, size_t fileSize, const uint8_t* dir, TIconEntry& entry) {
  const uint32_t length = base::GetLe32(dir + 8);
  const uint32_t offset = base::GetLe32(dir + 12);
  if (offset > fileSize || length > fileSize - offset || length < 24) return false;
  entry.Data = file + offset;
  entry.Size = length;
  uint32_t width = 0, height = 0;
  if (std::memcmp(entry.Data, kPngSignature, 8) == 0) {
    if (std::memcmp(entry.Data + 12, "IHDR", 4) != 0) return false;
    entry.Png = true;
    width = base::GetBe32(entry.Data + 16);
    height = base::GetBe32(entry.Data + 20);
    entry.Depth = 32;
  } else {
    if (length < 40) return false;
    width = base::GetLe32(entry.Data + 4);
    height = base::GetLe32(entry.Data + 8) / 2;
    entry.Depth = base::GetLe16(entry.Data + 14);
  }
  entry.Side = std::max(width, height);
  return entry.Side > 0;
}

// Whether A suits a request for Wanted pixels (0: the largest) better than
// B: the smallest image at least that large, else the largest; then the
// deeper colour.
bool BetterIcon(const TIconEntry& a, const TIconEntry& b, uint32_t wanted) {
  if (a.Side != b.Side) {
    const bool aFits = wanted && a.Side >= wanted, bFits = wanted && b.Side >= wanted;
    if (aFits != bFits) return aFits;
    return aFits ? a.Side < b.Side : a.Side > b.Side;
  }
  return a.Depth > b.Depth;
}

bool DecodeIco(const uint8_t* data, size_t size, TMarroStillImage& image, bool keep16,
               int32_t iconSize) {
  // ICONDIR: reserved 0, type 1 (icon) or 2 (cursor), entry count; then 16
  // bytes an entry.
  if (size < 6 || base::GetLe16(data) != 0) return false;
  const uint16_t type = base::GetLe16(data + 2);
  const uint32_t count = base::GetLe16(data + 4);
  if ((type != 1 && type != 2) || count == 0 || (size - 6) / 16 < count) return false;
  const uint32_t wanted = iconSize > 0 ? uint32_t(iconSize) : 0;
  TIconEntry best;
  bool found = false;
  for (uint32_t i = 0; i < count; ++i) {
    TIconEntry entry;
    if (!ReadIconEntry(data, size, data + 6 + 16 * i, entry)) continue;
    if (!found || BetterIcon(entry, best, wanted)) best = entry;
    found = true;
  }
  if (!found) return false;
  return best.Png ? DecodePng(best.Data, best.Size, image, keep16)
                  : DecodeIconBmp(best.Data, best.Size, image);
}

// --- GIF and WebP through Marro's decoders ----------------------------------------------

// A read-only, seekable stream over bytes the caller keeps.
class TMemoryStreamBuf : public std::streambuf {
 public:
  TMemoryStreamBuf(const uint8_t* Data, size_t Size) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(Data));
    setg(p, p, p + Size);
  }

 protected:
  pos_type seekoff(off_type Offset, std::ios_base::seekdir Dir, std::ios_base::openmode) override {
    off_type base = 0;
    if (Dir == std::ios_base::cur) base = gptr() - eback();
    if (Dir == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + Offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type Position, std::ios_base::openmode Mode) override {
    return seekoff(off_type(Position), std::ios_base::beg, Mode);
  }
};

bool DecodeGifStill(const uint8_t* data, size_t size, TMarroStillImage& image) {
  TMemoryStreamBuf buffer(data, size);
  std::istream stream(&buffer);
  TMarroRawAnimation raw;
  if (!IsGif(&stream) || !DecodeGif(&stream, raw) || raw.Frames.empty()) return false;
  TMarroAnimComposer composer(raw);
  const uint8_t* pixels = composer.Compose(0);
  if (!pixels) return false;
  image.Width = raw.Width;
  image.Height = raw.Height;
  image.Pixels.assign(pixels, pixels + 4 * size_t(raw.Width) * size_t(raw.Height));
  return true;
}

bool DecodeWebPStill(const uint8_t* data, size_t size, TMarroStillImage& image) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0 ||
      size > size_t(INT32_MAX))
    return false;
  int32_t width = 0, height = 0;
  const auto target = [&](int32_t W, int32_t H) {
    width = W;
    height = H;
    image.Pixels.resize(size_t(W) * size_t(H) * 4);
    AdviseFrameMemory(image.Pixels.data(), image.Pixels.size());
    return TMarroWebPOutput{image.Pixels.data(), size_t(W) * 4};
  };
  if (!WebPDecodeInto(data, size, wlBgra, target)) {
    image.Pixels.clear();
    return false;
  }
  image.Width = width;
  image.Height = height;
  return true;
}

#ifdef MARRO_CANVAS_JPEG

struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr Info) {
  longjmp(reinterpret_cast<TJpegError*>(Info->err)->Jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Decodes a JPEG file into opaque BGRA pixels (malloc'ed, 4 x Width bytes a
// row); nullptr on failure. Nothing here may need a destructor: libjpeg
// reports errors by a long jump out of the library.
uint8_t* DecodeJpeg(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height) {
  jpeg_decompress_struct info;
  TJpegError error;
  uint8_t* volatile pixels = nullptr;
  uint8_t* volatile cmykRow = nullptr;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.output_message = JpegOutputMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    std::free(cmykRow);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Data, static_cast<unsigned long>(Size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !SurfaceSizeUsable(int32_t(std::min<JDIMENSION>(info.image_width, INT32_MAX)),
                         int32_t(std::min<JDIMENSION>(info.image_height, INT32_MAX)))) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const size_t w = info.output_width;
  const size_t h = info.output_height;
  pixels = static_cast<uint8_t*>(std::malloc(w * h * 4));
  if (cmyk) cmykRow = static_cast<uint8_t*>(std::malloc(w * 4));
  if (!pixels || (cmyk && !cmykRow)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    std::free(cmykRow);
    return nullptr;
  }
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < h) {
    uint8_t* out = pixels + info.output_scanline * w * 4;
    JSAMPROW row = cmyk ? cmykRow : out;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (!cmyk) continue;
    for (size_t x = 0; x < w; ++x) {
      uint32_t c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2],
               k = cmykRow[4 * x + 3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      out[4 * x] = uint8_t((y * k + 127) / 255);
      out[4 * x + 1] = uint8_t((m * k + 127) / 255);
      out[4 * x + 2] = uint8_t((c * k + 127) / 255);
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(cmykRow);
  Width = int32_t(w);
  Height = int32_t(h);
  return pixels;
}

bool DecodeJpegStill(const uint8_t* data, size_t size, TMarroStillImage& image) {
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF) return false;
  int32_t width = 0, height = 0;
  uint8_t* pixels = DecodeJpeg(data, size, width, height);
  if (!pixels) return false;
  image.Width = width;
  image.Height = height;
  image.Pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
  std::free(pixels);
  return true;
}

#endif  // MARRO_CANVAS_JPEG

}  // namespace

bool DecodeStillImage(const uint8_t* Data, size_t Size, TMarroStillImage& Image, bool Keep16,
                      int32_t IconSize) {
  base::UninitializedVector<uint8_t> storage = std::move(Image.Pixels);
  Image = {};
  storage.clear();
  Image.Pixels = std::move(storage);
  if (!Data || Size < 12) return false;
  bool decoded = false;
  if (std::memcmp(Data, kPngSignature, 8) == 0) {
    decoded = DecodePng(Data, Size, Image, Keep16);
  } else if (Data[0] == 'B' && Data[1] == 'M') {
    decoded = DecodeBmp(Data, Size, Image);
  } else if (Data[0] == 0 && Data[1] == 0 && (Data[2] == 1 || Data[2] == 2) && Data[3] == 0) {
    decoded = DecodeIco(Data, Size, Image, Keep16, IconSize);
  } else {
    decoded = DecodeGifStill(Data, Size, Image) || DecodeWebPStill(Data, Size, Image);
#ifdef MARRO_CANVAS_JPEG
    decoded = decoded || DecodeJpegStill(Data, Size, Image);
#endif
  }
  if (!decoded) ClearKeepingMemory(Image, {});
  return decoded;
}

}  // namespace marro
