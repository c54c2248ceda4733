// WebP decoding: still images (lossy VP8, lossless VP8L, separate alpha
// planes) in several byte layouts, premultiplied still images for the canvas,
// and animated WebP into a composited animation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>

#include "marro/decoders/animated_image.h"

namespace marro {

// Byte layout of the pixels WebPDecode delivers; rows top to bottom without
// padding, straight alpha, 255 for images without alpha.
enum TMarroWebPLayout : uint8_t {
  wlRgba = 0,  // red, green, blue, alpha
  wlArgb = 1,  // alpha, red, green, blue
  wlBgra = 2,  // blue, green, red, alpha
  wlRgb = 3,   // red, green, blue
  wlBgr = 4,   // blue, green, red
};

// Bytes per pixel of a layout (4 or 3).
int32_t WebPLayoutBytesPerPixel(TMarroWebPLayout Layout);

// Decodes the still image of a WebP file (simple or extended; an animated file
// has no still image and gives nullptr). Width and Height are set only when
// the result is not nullptr. The buffer is heap memory of at least
// Width × Height × bytes-per-pixel bytes, every one of those written, owned
// by the caller, who releases it with FreeWebPPixels. Running out of memory
// throws std::bad_alloc.
uint8_t* WebPDecode(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout, int32_t& Width,
                    int32_t& Height);

// Memory of the caller's that a still picture is decoded into: Pixels is the
// first of Height rows, Stride bytes apart, each at least Width × bytes per
// pixel long.
struct TMarroWebPOutput {
  uint8_t* Pixels = nullptr;
  size_t Stride = 0;
};

// Asked once, as soon as the picture's size is known; an output without
// pixels (or with too short a stride) refuses the picture.
using TMarroWebPTarget = std::function<TMarroWebPOutput(int32_t Width, int32_t Height)>;

// WebPDecode into the memory Target gives, so that the picture lands where it
// is kept without a copy. True when every pixel was written; on false the
// target may hold part of a picture, which the caller throws away.
bool WebPDecodeInto(const uint8_t* Data, size_t Size, TMarroWebPLayout Layout,
                    const TMarroWebPTarget& Target);

// DecodeWebPPremultiplied into the memory Target gives; as WebPDecodeInto.
bool DecodeWebPPremultipliedInto(const uint8_t* Data, size_t Size, const TMarroWebPTarget& Target);

// Decodes a still WebP image into premultiplied blue-green-red-alpha bytes,
// the form canvas images take. The outputs are cleared first; on true the
// caller releases Pixels with FreeWebPPixels.
bool DecodeWebPPremultiplied(const uint8_t* Data, int32_t Size, int32_t& Width, int32_t& Height,
                             uint8_t*& Pixels);

// Releases a buffer of WebPDecode or DecodeWebPPremultiplied; nullptr is
// ignored.
void FreeWebPPixels(uint8_t* Pixels);

// True when the stream holds, at its current position, a WebP file whose
// VP8X chunk comes first and announces an animation. The position is
// restored; a null stream or a short read answers false.
bool IsAnimatedWebP(std::istream* Stream);

// Decodes every ANMF frame of an animated WebP file (from the stream's current
// position to its end) and composites it onto the canvas. A broken or
// out-of-canvas frame ends the animation, keeping the frames before it. True
// with at least one frame; on false Animation is empty. The stream position is
// left where it was.
bool DecodeAnimatedWebP(std::istream* Stream, TMarroRawAnimation& Animation);

}  // namespace marro
