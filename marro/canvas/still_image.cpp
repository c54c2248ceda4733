#include "marro/canvas/still_image.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <streambuf>

#include "base/byte_order.h"
#include "marro/base/encoding.h"
#include "marro/canvas/cairo_canvas_internal.h"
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
  std::vector<uint8_t> Samples;
  std::vector<png_bytep> Rows;
};

bool ReadPng(TPngReader& reader, TPngSource& source, const TPngOutline& outline, bool keep16,
             TPngBuffers& buffers, TMarroStillImage& image) {
  png_structp png = reader.Png;
  png_infop info = reader.Info;
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &source, ReadPngBytes);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width > INT32_MAX || height > INT32_MAX ||
      !SurfaceSizeUsable(int32_t(width), int32_t(height)))
    return false;
  // The image data must be able to hold the samples the header claims
  // (interlacing only adds to them).
  const uint64_t sampleBytes = uint64_t(width) * height * outline.BitsPerPixel / 8;
  if (!InflateCanProduce(outline.ImageDataBytes, sampleBytes)) return false;

  const int colourType = png_get_color_type(png, info);
  const int depth = png_get_bit_depth(png, info);
  const bool wide = depth == 16 && keep16;
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFFFF, PNG_FILLER_AFTER);
  if (depth == 16 && !wide) png_set_strip_16(png);
  if (!wide) png_set_bgr(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  const size_t rowBytes = png_get_rowbytes(png, info);
  if (rowBytes != size_t(width) * (wide ? 8 : 4)) return false;
  buffers.Samples.resize(rowBytes * height);
  buffers.Rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) buffers.Rows[y] = buffers.Samples.data() + y * rowBytes;
  png_read_image(png, buffers.Rows.data());

  image.Width = int32_t(width);
  image.Height = int32_t(height);
  image.BitDepth = wide ? 16 : 8;
  if (wide) {
    image.Pixels16.resize(size_t(width) * height * 4);
    for (size_t i = 0; i < image.Pixels16.size(); ++i)
      image.Pixels16[i] = base::GetBe16(buffers.Samples.data() + i * 2);
  } else {
    image.Pixels = std::move(buffers.Samples);
  }
  return true;
}

bool DecodePng(const uint8_t* data, size_t size, TMarroStillImage& image, bool keep16) {
  TPngOutline outline;
  if (!OutlinePng(data, size, outline)) return false;
  TPngReader reader;
  reader.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (!reader.Png) return false;
  reader.Info = png_create_info_struct(reader.Png);
  if (!reader.Info) return false;
  TPngSource source{data, size, 0};
  TPngBuffers buffers;
  if (ReadPng(reader, source, outline, keep16, buffers, image)) return true;
  image = {};
  return false;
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
  std::vector<uint8_t>& pixels = raw.Frames.front().Pixels;
  if (pixels.size() < 4 * size_t(raw.Width) * size_t(raw.Height)) return false;
  image.Width = raw.Width;
  image.Height = raw.Height;
  image.Pixels = std::move(pixels);
  return true;
}

bool DecodeWebPStill(const uint8_t* data, size_t size, TMarroStillImage& image) {
  if (size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0 ||
      size > size_t(INT32_MAX))
    return false;
  int32_t width = 0, height = 0;
  uint8_t* pixels = WebPDecode(data, size, wlBgra, width, height);
  if (!pixels) return false;
  image.Width = width;
  image.Height = height;
  image.Pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
  FreeWebPPixels(pixels);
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

bool DecodeStillImage(const uint8_t* Data, size_t Size, TMarroStillImage& Image, bool Keep16) {
  Image = {};
  if (!Data || Size < 12) return false;
  if (std::memcmp(Data, kPngSignature, 8) == 0) return DecodePng(Data, Size, Image, Keep16);
  if (DecodeGifStill(Data, Size, Image) || DecodeWebPStill(Data, Size, Image)) return true;
#ifdef MARRO_CANVAS_JPEG
  if (DecodeJpegStill(Data, Size, Image)) return true;
#endif
  Image = {};
  return false;
}

}  // namespace marro
