// svg2png [--time T] IN.svg OUT.png W H: draws the SVG file into a W x H
// picture with the SVG renderer on the Cairo canvas and writes it as PNG.
// T is a document time for animated files ("1.5", "1.5s", "500ms", "0:02");
// for such a file the times at which its animation starts and stops
// changing are printed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marro/svg/svg_animation.h"
#include "tools/svg2png/svg_to_png.h"

namespace {

bool ParseSide(const char* Text, int32_t& Value) {
  char* end = nullptr;
  const long value = std::strtol(Text, &end, 10);
  if (end == Text || *end != 0 || value <= 0 || value > 16384) return false;
  Value = int32_t(value);
  return true;
}

// A finite, non-negative SMIL clock value.
bool ParseTime(const char* Text, double& Seconds) {
  return marro::ParseClockValue(Text, Seconds) && std::isfinite(Seconds) && Seconds >= 0;
}

std::string TimeText(double Seconds) {
  if (std::isinf(Seconds)) return "indefinite";
  return marro::FormatAnimNumber(Seconds) + "s";
}

}  // namespace

int main(int argc, char** argv) {
  double time = 0;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
    if (argc < 3 || !ParseTime(argv[2], time)) {
      std::fprintf(stderr, "svg2png: --time needs a clock value of 0 or more, like 1.5s\n");
      return 2;
    }
    first = 3;
  }
  int32_t width = 0, height = 0;
  if (argc - first != 4 || !ParseSide(argv[first + 2], width) ||
      !ParseSide(argv[first + 3], height)) {
    std::fprintf(stderr,
                 "usage: svg2png [--time T] IN.svg OUT.png W H (W and H from 1 to 16384)\n");
    return 2;
  }
  std::string error;
  svg2png::TAnimationInfo animation;
  if (!svg2png::RenderSvgFileToPng(argv[first], argv[first + 1], width, height, error, time,
                                   &animation)) {
    std::fprintf(stderr, "svg2png: %s\n", error.c_str());
    return 1;
  }
  if (animation.Animated)
    std::printf("%s: animation starts %s, ends %s\n", argv[first],
                TimeText(animation.Start).c_str(), TimeText(animation.End).c_str());
  return 0;
}
