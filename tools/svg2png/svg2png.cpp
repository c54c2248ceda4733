// svg2png IN.svg OUT.png W H: draws the SVG file into a W x H picture with
// the SVG renderer on the Cairo canvas and writes it as PNG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/svg2png/svg_to_png.h"

namespace {

bool ParseSide(const char* Text, int32_t& Value) {
  char* end = nullptr;
  const long value = std::strtol(Text, &end, 10);
  if (end == Text || *end != 0 || value <= 0 || value > 16384) return false;
  Value = int32_t(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t width = 0, height = 0;
  if (argc != 5 || !ParseSide(argv[3], width) || !ParseSide(argv[4], height)) {
    std::fprintf(stderr, "usage: svg2png IN.svg OUT.png W H (W and H from 1 to 16384)\n");
    return 2;
  }
  std::string error;
  if (!svg2png::RenderSvgFileToPng(argv[1], argv[2], width, height, error)) {
    std::fprintf(stderr, "svg2png: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
