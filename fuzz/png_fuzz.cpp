// PNG and APNG through the canvas's loading path: the still image (libpng,
// 8- and 16-bit) and the animation, as an HTML or SVG view loads them.
#include <cstddef>
#include <cstdint>

#include "marro/base/data_uri.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/animated_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool keep16 : {false, true}) {
    marro::TMarroStillImage still;
    marro::DecodeStillImage(data, size, still, keep16);
  }
  static marro::TMarroCairoCanvas canvas;
  {
    marro::TReadOnlyStream stream(data, size);
    if (uint64_t image = canvas.LoadImageStream(&stream)) canvas.FreeImage(image);
  }
  marro::TReadOnlyStream stream(data, size);
  if (auto animation = canvas.LoadAnimatedImage(&stream))
    for (int32_t i = 0; i < animation->FrameCount(); ++i)
      canvas.FreeImage(animation->GetFrame(i).Image);
  return 0;
}
