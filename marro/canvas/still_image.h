// Still images: what the platform's imaging component reads for the canvas.
// PNG (every colour type and depth, interlaced or not, the default image of
// an animated PNG) through libpng; the first frame of a GIF and still WebP
// images through Marro's decoders; JPEG through libjpeg-turbo when the build
// has it; BMP (BITMAPINFOHEADER and its later versions: 1 to 32 bits a
// pixel, RLE4 and RLE8, bit fields) and ICO (BMP and PNG images) read here.
// Other formats are refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include "base/uninitialized_vector.h"

namespace marro {

// A decoded still image with straight (not premultiplied) alpha, rows top to
// bottom without padding. The decoders write every sample of the picture
// into memory they take uncleared.
struct TMarroStillImage {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 8;  // bits per channel: 8, or 16 when kept
  bool Opaque = false;   // known from the format: every alpha sample is the largest
  base::UninitializedVector<uint8_t> Pixels;     // depth 8: blue, green, red, alpha
  base::UninitializedVector<uint16_t> Pixels16;  // depth 16: red, green, blue, alpha
};

// Decodes a still image. Keep16 keeps the samples of 16-bit PNGs (in
// Pixels16); otherwise they are cut to their high bytes and every image comes
// out at depth 8. Of an icon file's images the one for IconSize pixels is
// taken: the smallest at least that large, else the largest; with IconSize
// 0 the largest; among equal sizes the deepest colour. False for data that
// is no image of a known format, is broken, or claims more than 2^26 pixels
// or more pixels than its data could hold (run-length BMP codes may skip
// any number of pixels: there only the 2^26 limit holds); nothing of the
// size a file claims is reserved before that is known. Memory Image.Pixels
// holds on entry is reused for the picture where it fits; on false it
// holds no picture, but may keep that memory for the next.
bool DecodeStillImage(const uint8_t* Data, size_t Size, TMarroStillImage& Image,
                      bool Keep16 = false, int32_t IconSize = 0);

// The size in a PNG file's header, read without decoding the picture; false
// for other files and for headers DecodeStillImage refuses. Damage past the
// header shows only when the picture is decoded, or checked by CheckPng.
bool ReadPngSize(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height);

// Whether DecodeStillImage would decode the PNG file: its whole image stream
// is read, one row of memory at a time, and no pixels are kept.
bool CheckPng(const uint8_t* Data, size_t Size);

}  // namespace marro
