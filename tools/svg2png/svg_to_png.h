// Renders an SVG file into a capture of the Cairo canvas, for svg2png and
// the conformance test over the SVG test suite.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace svg2png {

// Width x Height pixels, premultiplied BGRA rows of 4 x Width bytes.
struct TPixels {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Bgra;
};

// Whether a document animates, and the document times before and after
// which its picture does not change (End may be +infinity).
struct TAnimationInfo {
  bool Animated = false;
  double Start = 0;
  double End = 0;
};

// Draws the file with DrawInRect(0, 0, Width, Height) on a transparent
// capture, its animations at Time seconds of document time. Images the
// document names by relative path are found beside the file. False, with
// Error set, when the file cannot be read or is no SVG. Animation, when
// given, receives the document's animation times.
bool RenderSvgFile(const std::string& Path, int32_t Width, int32_t Height, TPixels& Pixels,
                   std::string& Error, double Time = 0, TAnimationInfo* Animation = nullptr);

// Renders like RenderSvgFile and writes the PNG. False, with Error set and
// no file written, on failure.
bool RenderSvgFileToPng(const std::string& InPath, const std::string& OutPath, int32_t Width,
                        int32_t Height, std::string& Error, double Time = 0,
                        TAnimationInfo* Animation = nullptr);

}  // namespace svg2png
