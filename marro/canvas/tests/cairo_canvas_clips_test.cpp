// Clip paths made once: a clip that many shapes share is scanned once for
// each outline and transform, and nested path clips draw through one mask.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "marro/canvas/tests/cairo_canvas_support.h"

namespace cairo_test {
namespace {

// Thin vertical strips two pixels wide every four, across the box: one
// outline of Count figures, long enough for the canvas's own rasteriser.
void AddStrips(TMarroCairoCanvas& Canvas, int Count) {
  Canvas.BeginPath();
  for (int i = 0; i < Count; ++i) {
    const float x = float(4 * i);
    Canvas.MoveTo(x, 0);
    Canvas.LineTo(x + 2, 0);
    Canvas.LineTo(x + 2, 200);
    Canvas.LineTo(x, 200);
    Canvas.ClosePath();
  }
}

// A star of Points tips round (100, 100), turned by Turn radians.
void AddStar(TMarroCairoCanvas& Canvas, int Points, double Outer, double Inner, double Turn) {
  Canvas.BeginPath();
  for (int k = 0; k < 2 * Points; ++k) {
    const double angle = Turn + M_PI * k / Points;
    const double r = k % 2 == 0 ? Outer : Inner;
    const auto x = float(100 + r * std::cos(angle)), y = float(100 + r * std::sin(angle));
    if (k == 0)
      Canvas.MoveTo(x, y);
    else
      Canvas.LineTo(x, y);
  }
  Canvas.ClosePath();
}

// One clip of 300 strips on 50 small squares: its profile and mask are made
// once, and each square shows through it as the strips let it.
TEST_F(CairoCanvasTest, AClipSharedByManyShapesIsMadeOnce) {
  canvas.Trace = nullptr;
  Capture(200, 200);
  uint64_t cellsOfOne = 0;
  for (int i = 0; i < 50; ++i) {
    const uint64_t cells = canvas.CoverageCells;
    canvas.SaveState();
    AddStrips(canvas, 300);
    canvas.PushPathClip(kMarroFillNonZero);
    canvas.FillRect(float(i % 10 * 20), float(i / 10 * 20), 16, 16, Rgba(0, 0, 0));
    canvas.RestoreState();
    if (i == 0) cellsOfOne = canvas.CoverageCells - cells;
  }
  EXPECT_EQ(canvas.ClipProfilesMade, 1u);
  EXPECT_EQ(canvas.ClipMasksMade, 1u);
  EXPECT_GT(cellsOfOne, 0u);
  EXPECT_EQ(canvas.CoverageCells, cellsOfOne) << "the strips were scanned once";
  EXPECT_EQ(Pixel(1, 5), (Px{0, 0, 0, 255})) << "on a strip inside a square";
  EXPECT_EQ(Pixel(3, 5), (Px{255, 255, 255, 255})) << "between strips";
  EXPECT_EQ(Pixel(181, 81), (Px{0, 0, 0, 255})) << "the last square";
  EXPECT_EQ(Pixel(181, 101), (Px{255, 255, 255, 255})) << "below the squares";

  // Moved by whole pixels, the outline keeps its mask, placed further on;
  // moved within a pixel, or turned or scaled, it is another clip.
  canvas.SaveState();
  canvas.ApplyTransform(1, 0, 0, 1, 1, 0);
  AddStrips(canvas, 300);
  canvas.PushPathClip(kMarroFillNonZero);
  canvas.FillRect(-1, 150, 200, 20, Rgba(0, 0, 0));
  canvas.RestoreState();
  EXPECT_EQ(canvas.ClipMasksMade, 1u);
  EXPECT_EQ(canvas.CoverageCells, cellsOfOne);
  EXPECT_EQ(Pixel(2, 160), (Px{0, 0, 0, 255}));
  canvas.SaveState();
  canvas.ApplyTransform(1, 0, 0, 1, 0.5, 0);
  AddStrips(canvas, 300);
  canvas.PushPathClip(kMarroFillNonZero);
  canvas.FillRect(0, 180, 200, 10, Rgba(0, 0, 0));
  canvas.RestoreState();
  EXPECT_EQ(canvas.ClipMasksMade, 2u);
  EXPECT_EQ(Pixel(1, 185), (Px{0, 0, 0, 255}));
  EXPECT_NEAR(Pixel(2, 185).G, 128, 2) << "the strip ends half way across";
  EXPECT_EQ(Pixel(0, 160), (Px{255, 255, 255, 255}));
}

// Ten star clips one inside another over a grid of dots: the first is
// Cairo's until the second is pushed inside it, when both become masks,
// and each clip draws through the product of its mask and the one before,
// in one group; what shows is what Cairo's ten clips let through, but for
// a few levels along the edges.
TEST_F(CairoCanvasTest, NestedPathClipsDrawThroughOneMask) {
  canvas.Trace = nullptr;
  Capture(200, 200);
  const CairoSurfacePtr expected(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 200));
  const CairoPtr cr(cairo_create(expected.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  canvas.SaveState();
  for (int level = 0; level < 10; ++level) {
    const double turn = 0.03 * level, outer = 98 - 3 * level, inner = 60 - level;
    AddStar(canvas, 7, outer, inner, turn);
    canvas.PushPathClip(kMarroFillNonZero);
    for (int k = 0; k < 14; ++k) {
      const double angle = turn + M_PI * k / 7, r = k % 2 == 0 ? outer : inner;
      cairo_line_to(cr.get(), float(100 + r * std::cos(angle)), float(100 + r * std::sin(angle)));
    }
    cairo_close_path(cr.get());
    cairo_clip(cr.get());
  }
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  for (int y = 0; y < 200; y += 3) {
    for (int x = 0; x < 200; x += 3) {
      canvas.FillRect(float(x), float(y), 2, 2, Rgba(0, 0, 0));
      cairo_rectangle(cr.get(), x, y, 2, 2);
      cairo_fill(cr.get());
    }
  }
  canvas.RestoreState();
  EXPECT_EQ(canvas.ClipMasksMade, 10u);
  EXPECT_EQ(canvas.ClipMasksComposed, 9u) << "one group for the ten clips";

  cairo_surface_flush(expected.get());
  int apart = 0, dark = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const Px ours = Pixel(x, y), cairos = PixelOf(expected.get(), x, y);
      apart += std::abs(int(ours.G) - int(cairos.G)) > 64;
      dark += ours.G < 128;
    }
  }
  EXPECT_GT(dark, 4000);
  EXPECT_LT(apart, 60) << "only where the stars' edges run within a pixel of each other";
  EXPECT_EQ(Pixel(100, 100), (Px{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(101, 100), (Px{255, 255, 255, 255}));
  EXPECT_EQ(Pixel(196, 100), (Px{255, 255, 255, 255})) << "outside the inner stars";
}

// Drawing goes on inside an outer clip after a clip inside it ends: the
// outer one's mask, held in runs meanwhile, cuts it as it cuts the same
// drawing with no inner clip ever pushed.
TEST_F(CairoCanvasTest, AClipDrawsOnThroughItsOwnMaskAfterAClipInsideItEnds) {
  canvas.Trace = nullptr;
  const auto drawWithInner = [&](bool Inner) {
    Capture(200, 200);
    canvas.SaveState();
    AddStar(canvas, 20, 95, 50, 0);
    canvas.PushPathClip(kMarroFillNonZero);
    if (Inner) {
      canvas.SaveState();
      AddStar(canvas, 17, 60, 30, 0.1);
      canvas.PushPathClip(kMarroFillNonZero);
      canvas.FillRect(0, 0, 200, 200, Rgba(0, 0, 160));
      canvas.RestoreState();
    }
    canvas.FillRect(0, 0, 200, 60, Rgba(160, 0, 0));
    canvas.FillRect(0, 140, 200, 60, Rgba(160, 0, 0));
    canvas.RestoreState();
  };
  drawWithInner(false);
  std::vector<Px> outerOnly;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 200; ++x) outerOnly.push_back(Pixel(x, y));
  canvas.EndCapture();
  drawWithInner(true);
  EXPECT_EQ(canvas.ClipMasksComposed, 1u);
  int differing = 0, red = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      if (y >= 38 && y < 162) continue;  // where the inner clip may have drawn
      differing += !(Pixel(x, y) == outerOnly[size_t(y * 200 + x)]);
      red += Pixel(x, y).R == 160;
    }
  }
  EXPECT_GT(red, 500);
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(Pixel(100, 100), (Px{0, 0, 160, 255})) << "the inner clip's drawing";
}

}  // namespace
}  // namespace cairo_test
