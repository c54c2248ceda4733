// GIF: every frame composited, and the first frame as a still image.
#include <cstddef>
#include <cstdint>

#include "marro/base/data_uri.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/animated_image.h"
#include "marro/decoders/gif_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    marro::TReadOnlyStream stream(data, size);
    marro::TMarroRawAnimation animation;
    if (marro::IsGif(&stream)) marro::DecodeGif(&stream, animation);
    marro::TMarroAnimComposer composer(animation);
    for (size_t i = 0; i < animation.Frames.size(); ++i) composer.Compose(int32_t(i));
  }
  marro::TMarroStillImage still;
  marro::DecodeStillImage(data, size, still);
  return 0;
}
