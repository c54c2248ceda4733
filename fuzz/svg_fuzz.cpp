// SVG: loaded and rendered to the recording canvas, at the start and part
// way through its animations.
#include <climits>
#include <cstddef>
#include <cstdint>

#include "marro/svg/svg_canvas_renderer.h"
#include "marro/testing/recording_canvas.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  marro::TMarroRecordingCanvas canvas;
  marro::TMarroSvgCanvasRenderer renderer(&canvas);
  float width = 0, height = 0;
  if (!renderer.LoadFromText(reinterpret_cast<const char*>(data), static_cast<int32_t>(size), width,
                             height))
    return 0;
  renderer.DrawInRect(0, 0, 200, 200);
  renderer.SetAnimationTime(1.5);
  renderer.DrawInRect(0, 0, 64, 48);
  return 0;
}
