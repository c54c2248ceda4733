// WebP: the still image in every layout, premultiplied for the canvas, into
// the caller's padded rows, and the animation.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "marro/base/data_uri.h"
#include "marro/decoders/animated_image.h"
#include "marro/decoders/webp_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (marro::TMarroWebPLayout layout : {marro::wlRgba, marro::wlBgr}) {
    int32_t width = 0, height = 0;
    marro::FreeWebPPixels(marro::WebPDecode(data, size, layout, width, height));
  }
  if (size <= INT32_MAX) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    if (marro::DecodeWebPPremultiplied(data, static_cast<int32_t>(size), width, height, pixels))
      marro::FreeWebPPixels(pixels);
  }
  // Rows with room to spare after each, as an image surface has.
  std::vector<uint8_t> rows;
  marro::DecodeWebPPremultipliedInto(data, size, [&rows](int32_t Width, int32_t Height) {
    const size_t stride = static_cast<size_t>(Width) * 4 + 12;
    rows.resize(stride * static_cast<size_t>(Height));
    return marro::TMarroWebPOutput{rows.data(), stride};
  });
  marro::TReadOnlyStream stream(data, size);
  marro::TMarroRawAnimation animation;
  if (marro::IsAnimatedWebP(&stream)) marro::DecodeAnimatedWebP(&stream, animation);
  marro::TMarroAnimComposer composer(animation);
  for (size_t i = 0; i < animation.Frames.size(); ++i) composer.Compose(int32_t(i));
  return 0;
}
