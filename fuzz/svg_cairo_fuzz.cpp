// SVG drawn through the Cairo canvas, at a small size and at a size four
// times larger, the second part way through its animations: the culling,
// the extent memo, the clip and coverage caches and the pattern tiles run
// as they do on screen.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  auto canvas = marro::CreateCairoCanvas();
  marro::TMarroSvgCanvasRenderer renderer(canvas.get());
  float width = 0, height = 0;
  if (!renderer.LoadFromText(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), width,
                             height))
    return 0;
  canvas->BeginCapture(160, 120, marro::TMarroWebColor::Transparent());
  renderer.DrawInRect(0, 0, 160, 120);
  renderer.ClearImages();
  canvas->EndCapture();
  renderer.SetAnimationTime(1.5);
  canvas->BeginCapture(640, 480, marro::TMarroWebColor::White());
  renderer.DrawInRect(0, 0, 640, 480);
  renderer.ClearImages();
  canvas->EndCapture();
  return 0;
}
