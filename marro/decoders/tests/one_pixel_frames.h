// The check shared by the decoders' tests of many one-pixel frames on a large
// canvas.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "marro/decoders/animated_image.h"
#include "marro/decoders/tests/image_builders.h"

namespace imgtest {

// Frame j of Count draws one pixel of Colours[j % 3] at (j % 64, j / 64). On
// the canvas of each frame k in Shown, that pixel shows when j is k, or when
// j came before and Keeps(j) (its disposal leaves it); every other pixel,
// and the far corner of the Side x Side canvas, is transparent black.
inline void ExpectOnePixelFrameCanvases(const marro::TMarroRawAnimation& animation, int side,
                                        int count, std::initializer_list<int> shown,
                                        const std::function<bool(int)>& keeps,
                                        const Bgra (&colours)[3]) {
  marro::TMarroAnimComposer composer(animation);
  const Bgra clear{0, 0, 0, 0};
  for (const int k : shown) {
    const uint8_t* canvas = composer.Compose(k);
    ASSERT_NE(canvas, nullptr) << k;
    const auto at = [&](int x, int y) {
      const uint8_t* p = canvas + (size_t(y) * size_t(side) + size_t(x)) * 4;
      return Bgra{p[0], p[1], p[2], p[3]};
    };
    for (int j = 0; j < count; ++j) {
      const bool on = j == k || (j < k && keeps(j));
      ASSERT_EQ(at(j % 64, j / 64), on ? colours[j % 3] : clear) << "frame " << k << " pixel " << j;
    }
    EXPECT_EQ(at(side - 1, side - 1), clear) << k;
  }
}

}  // namespace imgtest
