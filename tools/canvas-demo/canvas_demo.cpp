// canvas-demo OUT.png: draws the demo scene on the Cairo canvas and writes it
// as a PNG capture.
#include <cstdio>

#include "marro/canvas/cairo_canvas.h"
#include "tools/canvas-demo/scene.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: canvas-demo OUT.png\n");
    return 2;
  }
  auto canvas = marro::CreateCairoCanvas();
  canvas->BeginCapture(demo::kDemoWidth, demo::kDemoHeight, marro::TMarroWebColor::White());
  demo::DrawDemoScene(*canvas);
  const bool saved = canvas->SaveCapturePngFile(argv[1]);
  canvas->EndCapture();
  if (!saved) {
    std::fprintf(stderr, "canvas-demo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
