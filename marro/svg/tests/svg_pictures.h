// Drawings rendered on the Cairo canvas into pictures the tests compare
// pixel by pixel, drawn as the product draws them or on the plain path
// (no culling, no extent memo), with the cost guards' state afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"

namespace marro::testing {

struct TPicture {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Bgra;
  // A cost guard cut something: a measure refused, or a budget of nested
  // content spent.
  bool GuardFired = false;
};

struct TDrawOptions {
  bool Culling = true;
  // Off: every shape filled with a pattern rasterises its tile anew.
  bool KeepPatternTiles = true;
  double Time = -1;  // document time, when at least 0
  // The rectangle drawn into (the whole picture when DrawWidth is 0).
  float X = 0, Y = 0, DrawWidth = 0, DrawHeight = 0;
};

// Draws Svg into a Width x Height picture.
inline TPicture Render(const std::string& Svg, int32_t Width, int32_t Height,
                       const TDrawOptions& Options = {}) {
  TPicture picture;
  auto canvas = CreateCairoCanvas();
  TMarroSvgCanvasRenderer renderer(canvas.get());
  renderer.Culling = Options.Culling;
  renderer.KeepPatternTiles = Options.KeepPatternTiles;
  float w = 0, h = 0;
  EXPECT_TRUE(renderer.LoadFromText(Svg.data(), int32_t(Svg.size()), w, h));
  if (Options.Time >= 0) renderer.SetAnimationTime(Options.Time);
  canvas->BeginCapture(Width, Height, TMarroWebColor::Transparent());
  if (Options.DrawWidth > 0)
    renderer.DrawInRect(Options.X, Options.Y, Options.DrawWidth, Options.DrawHeight);
  else
    renderer.DrawInRect(0, 0, float(Width), float(Height));
  renderer.ClearImages();
  picture.GuardFired = renderer.BoundsRefused > 0 || renderer.DrawBudget <= 0 ||
                       renderer.TileContentBudget <= 0 || renderer.SkipBudget <= 0 ||
                       renderer.CoverBudget <= 0 || renderer.RasterWork <= 0 ||
                       renderer.CoverageWork <= 0 || renderer.OutlineSteps <= 0;
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  if (!bitmap) return picture;
  cairo_surface_flush(bitmap);
  picture.Width = cairo_image_surface_get_width(bitmap);
  picture.Height = cairo_image_surface_get_height(bitmap);
  const int32_t stride = cairo_image_surface_get_stride(bitmap);
  const uint8_t* data = cairo_image_surface_get_data(bitmap);
  picture.Bgra.resize(size_t(picture.Width) * picture.Height * 4);
  for (int32_t y = 0; y < picture.Height; ++y)
    std::memcpy(picture.Bgra.data() + size_t(y) * picture.Width * 4, data + size_t(y) * stride,
                size_t(picture.Width) * 4);
  canvas->EndCapture();
  return picture;
}

// Pixels that differ between two pictures of one size.
inline int64_t DifferingPixels(const TPicture& A, const TPicture& B) {
  int64_t differing = 0;
  for (size_t i = 0; i + 3 < A.Bgra.size() && i + 3 < B.Bgra.size(); i += 4)
    differing += std::memcmp(&A.Bgra[i], &B.Bgra[i], 4) != 0;
  return differing;
}

inline int64_t PaintedPixels(const TPicture& Picture) {
  int64_t painted = 0;
  for (size_t i = 3; i < Picture.Bgra.size(); i += 4) painted += Picture.Bgra[i] != 0;
  return painted;
}

// Drawing and twin (the drawing without what hides, or written in other
// units) give the same picture at 800 and 3200 px wide, and it shows
// something.
inline void ExpectSamePictures(const std::string& Drawing, const std::string& Twin,
                               int32_t ViewWidth, int32_t ViewHeight, double Time = -1) {
  for (const int32_t width : {800, 3200}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    const int32_t height = width * ViewHeight / ViewWidth;
    const TPicture expected = Render(Twin, width, height, {.Time = Time});
    const TPicture actual = Render(Drawing, width, height, {.Time = Time});
    ASSERT_EQ(actual.Width, width);
    EXPECT_GT(PaintedPixels(expected), 0);
    EXPECT_EQ(DifferingPixels(expected, actual), 0);
  }
}

inline std::string Number(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", Value);
  return text;
}

}  // namespace marro::testing
