// What imgdecode reads and writes: any image the canvas can load, decoded the
// way the canvas loads it (animations by Marro's decoders, still images by
// the imaging component), and frames written as exact PNG or Netpbm files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marro/canvas/still_image.h"
#include "marro/decoders/animated_image.h"

namespace imgdecode {

// A decoded file: every composited frame of an animation, or a still image
// as the imaging component gives it (one frame). Samples have straight
// alpha: 8-bit frames in blue, green, red, alpha order, 16-bit ones (still
// PNGs of depth 16) in red, green, blue, alpha.
struct DecodedImage {
  std::string Kind;  // "GIF", "APNG", "animated WebP" or "still image"
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 8;
  int32_t LoopCount = 0;
  marro::TMarroRawAnimation Animation;  // an animation's frames (depth 8)
  marro::TMarroStillImage Still;        // a still image: Pixels or Pixels16
  // Makes an animation's frames one at a time (FrameOf).
  std::unique_ptr<marro::TMarroAnimComposer> Composer;

  // Frames in the file: 1 for a still image.
  size_t FrameCount() const {
    return Animation.Frames.empty() ? 1 : Animation.Frames.size();
  }
  // The delay the file gives frame Index; 0 for a still image.
  int32_t DelayMs(size_t Index) const {
    return Index < Animation.Frames.size() ? Animation.Frames[Index].DelayMs : 0;
  }
};

// Decodes Data as the canvas would: animations first (GIF, animated PNG,
// animated WebP), then still images with their 16-bit samples kept. False
// with a message in Error for anything it cannot read.
bool DecodeImageBytes(const std::vector<uint8_t>& Data, DecodedImage& Image, std::string& Error);

// One frame to write: either 8-bit Bgra or 16-bit Rgba16, Width × Height.
struct Frame {
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitDepth = 8;
  const uint8_t* Bgra = nullptr;
  const uint16_t* Rgba16 = nullptr;
};

// An animation's frame is composed when asked for, and stays valid until
// the next call: frames in order cost one frame's drawing each.
Frame FrameOf(DecodedImage& Image, size_t Index);

// The writers build the file beside Path and rename it into place, so a
// failure never leaves a half-written file. False with a message in Error.
//   png: RGBA PNG of the frame's depth, alpha straight, so every sample
//        comes back exactly as decoded;
//   pam: P7 RGB_ALPHA with MAXVAL 255 or 65535;
//   ppm: P6 of the colour samples, alpha dropped (the form the libwebp test
//        sums were made with).
bool WritePng(const std::string& Path, const Frame& F, std::string& Error);
bool WritePam(const std::string& Path, const Frame& F, std::string& Error);
bool WritePpm(const std::string& Path, const Frame& F, std::string& Error);

}  // namespace imgdecode
