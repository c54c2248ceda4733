// The animated GIFs the decoder benchmarks share: made once per run with the
// decoder tests' GIF builder.
#pragma once

#include "marro/decoders/tests/image_builders.h"

namespace benchgifs {

constexpr int kWidth = 512, kHeight = 512, kFrames = 60;

inline std::vector<imgtest::Rgb> Palette() {
  std::vector<imgtest::Rgb> palette(256);
  for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t((i * 7) & 255), uint8_t(255 - i)};
  return palette;
}

// A ball-like blob and a moving band over a patterned background, with
// transparency and every disposal method: one full frame, then 59 frames of
// 256 x 256.
inline const imgtest::Bytes& SpriteGif() {
  static const imgtest::Bytes gif = [] {
    imgtest::GifBuilder builder(kWidth, kHeight, Palette());
    builder.Loop(0);
    imgtest::GifImage background;
    background.Width = kWidth;
    background.Height = kHeight;
    background.Indexes.resize(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        background.Indexes[size_t(y) * kWidth + x] = uint8_t(((x / 16) ^ (y / 16)) * 37 + y / 8);
    builder.Control(4, 1).Image(background);
    for (int f = 1; f < kFrames; ++f) {
      imgtest::GifImage sprite;
      sprite.Width = 256;
      sprite.Height = 256;
      sprite.Left = (f * 37) % (kWidth - 256);
      sprite.Top = (f * 23) % (kHeight - 256);
      sprite.Indexes.resize(256 * 256);
      for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
          const int dx = x - 128, dy = y - 128;
          sprite.Indexes[size_t(y) * 256 + x] =
              dx * dx + dy * dy < 120 * 120 ? uint8_t((dx * dx + dy * dy) / 60 + f) : 0;
        }
      builder.Control(4, f % 4, 0).Image(sprite);
    }
    return builder.Finish();
  }();
  return gif;
}

// 60 frames that each cover the whole 512 x 512 screen: a pattern that
// moves from frame to frame, with a transparent index in every other one.
inline const imgtest::Bytes& FullFramesGif() {
  static const imgtest::Bytes gif = [] {
    imgtest::GifBuilder builder(kWidth, kHeight, Palette());
    builder.Loop(0);
    for (int f = 0; f < kFrames; ++f) {
      imgtest::GifImage frame;
      frame.Width = kWidth;
      frame.Height = kHeight;
      frame.Indexes.resize(size_t(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
          frame.Indexes[size_t(y) * kWidth + x] =
              uint8_t((((x + f * 5) / 12) ^ ((y + f * 3) / 20)) * 29 + (x * y + f) % 7);
      builder.Control(4, f % 3, f % 2 ? 3 : -1).Image(frame);
    }
    return builder.Finish();
  }();
  return gif;
}

// Photographs: 24 frames of 512 x 512 that each cover the screen, a smooth
// field of colour that drifts from frame to frame under fine grain, as
// dithered photographs and video stills are. Their codes stand for short
// strings, so the decoder's work per code counts most.
inline const imgtest::Bytes& PhotoFramesGif() {
  static const imgtest::Bytes gif = [] {
    imgtest::GifBuilder builder(kWidth, kHeight, Palette());
    builder.Loop(0);
    uint32_t seed = 2463534242u;
    for (int f = 0; f < 24; ++f) {
      imgtest::GifImage frame;
      frame.Width = kWidth;
      frame.Height = kHeight;
      frame.Indexes.resize(size_t(kWidth) * kHeight);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
          seed ^= seed << 13;
          seed ^= seed >> 17;
          seed ^= seed << 5;
          const int field = (x + 2 * f) / 3 + ((y * y) >> 11) + ((x * y) >> 12);
          frame.Indexes[size_t(y) * kWidth + x] = uint8_t(field + int(seed % 7) - 3);
        }
      builder.Control(4, 1).Image(frame);
    }
    return builder.Finish();
  }();
  return gif;
}

}  // namespace benchgifs
