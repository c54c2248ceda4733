// GIF: every frame composited, the same when every frame is kept compressed,
// and the first frame as a still image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "marro/base/data_uri.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/animated_image.h"
#include "marro/decoders/gif_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  {
    marro::TReadOnlyStream stream(data, size);
    marro::TMarroRawAnimation animation;
    if (marro::IsGif(&stream)) marro::DecodeGif(&stream, animation);
    // The same file with every frame kept compressed must show the same.
    marro::TReadOnlyStream again(data, size);
    marro::TMarroRawAnimation kept;
    if (marro::IsGif(&again)) marro::DecodeGif(&again, kept, 0);
    if (kept.Frames.size() != animation.Frames.size()) __builtin_trap();
    marro::TMarroAnimComposer composer(animation), keptComposer(kept);
    const size_t canvasBytes = size_t(animation.Width) * size_t(animation.Height) * 4;
    for (size_t i = 0; i < animation.Frames.size(); ++i) {
      const uint8_t* shown = composer.Compose(int32_t(i));
      const uint8_t* keptShown = keptComposer.Compose(int32_t(i));
      if ((shown == nullptr) != (keptShown == nullptr) ||
          (shown && std::memcmp(shown, keptShown, canvasBytes) != 0))
        __builtin_trap();
    }
  }
  marro::TMarroStillImage still;
  marro::DecodeStillImage(data, size, still);
  return 0;
}
