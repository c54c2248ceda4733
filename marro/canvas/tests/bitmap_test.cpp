// The offscreen bitmap on the Cairo canvas, and the per-thread shared canvas.
#include "marro/canvas/bitmap.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/gtk_handles.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/engine.h"

namespace {

using namespace marro;

// A canvas on a device whose pixels are Device times CSS pixels.
class TScaledCanvas : public TMarroCairoCanvas {
 public:
  explicit TScaledCanvas(float Device) : device_(Device) {}
  float DeviceScale(TMarroDC) override { return device_; }

 private:
  float device_;
};

TMarroWebColor Rgb(uint8_t r, uint8_t g, uint8_t b) {
  return TMarroWebColor::Create(r, g, b, 255);
}

// The premultiplied BGRA pixel at (x, y) as 0xAARRGGBB.
uint32_t Pixel(TMarroBitmap& b, int32_t x, int32_t y) {
  const uint8_t* p = b.Bits() + y * b.Stride() + x * 4;
  return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

TEST(MarroBitmap, SizeKeepsTheSurfaceAndOnlyADifferentSizeEndsThePaint) {
  TMarroCairoCanvas canvas;
  TMarroBitmap b(&canvas);
  EXPECT_EQ(b.Bits(), nullptr);
  EXPECT_EQ(b.BeginDraw(), nullptr);  // no surface yet
  b.SetSize(20, 10);
  ASSERT_NE(b.Bits(), nullptr);
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(b.Height(), 10);
  EXPECT_GE(b.Stride(), 80);
  TMarroSurface* surface = b.Surface.get();
  TMarroDrawingCanvas* d = b.BeginDraw();
  ASSERT_NE(d, nullptr);
  EXPECT_FLOAT_EQ(d->Width, 20);
  EXPECT_FLOAT_EQ(d->Height, 10);
  EXPECT_EQ(b.BeginDraw(), nullptr);  // one paint at a time
  EXPECT_TRUE(b.IsDrawing());
  b.SetSize(20, 10);
  EXPECT_EQ(b.Surface.get(), surface);
  EXPECT_TRUE(b.IsDrawing());
  b.SetSize(21, 10);
  EXPECT_FALSE(b.IsDrawing());
  EXPECT_NE(b.Surface, nullptr);
  b.EndDraw();  // nothing open: nothing happens
  b.SetSize(0, 10);
  EXPECT_EQ(b.Surface, nullptr);
  EXPECT_EQ(b.Bits(), nullptr);
  EXPECT_EQ(b.Stride(), 0);
  EXPECT_EQ(b.BeginDraw(), nullptr);
  b.SetSize(1 << 14, 1 << 13);  // 2^27 pixels: too many
  EXPECT_EQ(b.Surface, nullptr);
}

TEST(MarroBitmap, DrawingGoesIntoTheSurfaceAndIsKeptBetweenPaints) {
  TMarroCairoCanvas canvas;
  TMarroBitmap b(&canvas);
  b.SetSize(8, 8);
  ASSERT_NE(b.BeginDrawClear(Rgb(0, 0, 255)), nullptr);
  canvas.FillRect(0, 0, 4, 4, Rgb(255, 0, 0));
  b.EndDraw();
  EXPECT_EQ(Pixel(b, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(b, 6, 6), 0xFF0000FFu);
  // Painting again without clearing keeps what was there.
  ASSERT_NE(b.BeginDraw(), nullptr);
  canvas.FillRect(4, 4, 4, 4, Rgb(0, 255, 0));
  b.EndDraw();
  EXPECT_EQ(Pixel(b, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(b, 6, 6), 0xFF00FF00u);
  // At scale 2 the drawing canvas is half the pixel size and draws doubled.
  b.Scale = 2;
  TMarroDrawingCanvas* d = b.BeginDrawClear(Rgb(0, 0, 0));
  ASSERT_NE(d, nullptr);
  EXPECT_FLOAT_EQ(d->Width, 4);
  canvas.FillRect(0, 0, 1, 1, Rgb(255, 255, 255));
  b.EndDraw();
  EXPECT_EQ(Pixel(b, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(Pixel(b, 2, 2), 0xFF000000u);
  b.Scale = 0;
  EXPECT_EQ(b.BeginDraw(), nullptr);
}

TEST(MarroBitmap, BeginDrawForSizesToTheDevice) {
  const base::CairoSurfacePtr targetOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 4, 4));
  cairo_surface_t* target = targetOwner.get();
  const base::CairoPtr dcOwner(cairo_create(target));
  cairo_t* dc = dcOwner.get();
  struct Case {
    float device, w, h, requested;
    int32_t pixelW, pixelH;
    float logicalW, scale;
  } cases[] = {
      {1.5f, 101, 20, 1, 152, 30, 152 / 1.5f, 1.5f},  // 151.5 rounds to 152
      {20, 10, 10, 1, 10, 10, 10, 1},                 // a device scale of 20 counts as 1
      {1, 10, 10, 2, 10, 10, 5, 2},                   // the requested scale applies to drawing
      {1, 10, 10, 0.05f, 10, 10, 10, 1},              // ... unless out of range
      {2, 2.5f, 3, 1, 5, 6, 2.5f, 2},
  };
  for (const Case& c : cases) {
    TScaledCanvas canvas(c.device);
    TMarroBitmap b(&canvas);
    TMarroDrawingCanvas* d = b.BeginDrawFor(dc, c.w, c.h, Rgb(9, 9, 9), c.requested);
    ASSERT_NE(d, nullptr) << c.device;
    EXPECT_EQ(b.Width(), c.pixelW);
    EXPECT_EQ(b.Height(), c.pixelH);
    EXPECT_NEAR(d->Width, c.logicalW, 1e-4);
    EXPECT_FLOAT_EQ(d->Scale, c.scale);
    EXPECT_FLOAT_EQ(b.Scale, 1);  // the paint's scale is not kept
    EXPECT_EQ(b.BeginDrawFor(dc, c.w, c.h, Rgb(0, 0, 0), 1), nullptr);
    b.EndDraw();
    EXPECT_EQ(Pixel(b, 0, 0), 0xFF090909u);
  }
  TScaledCanvas canvas(1);
  TMarroBitmap b(&canvas);
  EXPECT_EQ(b.BeginDrawFor(dc, 0.2f, 10, Rgb(0, 0, 0), 1), nullptr);  // rounds to 0 pixels
  EXPECT_EQ(b.BeginDrawFor(dc, -5, 10, Rgb(0, 0, 0), 1), nullptr);
}

TEST(MarroBitmap, BlitAndDrawCopyTheSurfaceInOneOperation) {
  TMarroCairoCanvas canvas;
  TMarroBitmap b(&canvas);
  const base::CairoSurfacePtr targetOwner(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10));
  cairo_surface_t* target = targetOwner.get();
  const base::CairoPtr dcOwner(cairo_create(target));
  cairo_t* dc = dcOwner.get();
  b.BlitTo(dc, 0, 0, 10, 10, true);  // no surface: nothing
  b.SetSize(2, 2);
  b.BeginDrawClear(Rgb(255, 0, 0));
  b.EndDraw();
  b.BlitTo(dc, 4, 4, 2, 2, true);
  cairo_surface_flush(target);
  auto at = [&](int x, int y) {
    return *reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(target) +
                                        y * cairo_image_surface_get_stride(target) + 4 * x);
  };
  EXPECT_EQ(at(4, 4), 0xFFFF0000u);
  EXPECT_EQ(at(3, 3), 0u);

  TMarroBitmap onto(&canvas);
  onto.SetSize(4, 4);
  onto.BeginDrawClear(Rgb(0, 0, 0));
  b.DrawTo(&canvas, 0, 0, 2, 2, 1);
  onto.EndDraw();
  EXPECT_EQ(Pixel(onto, 1, 1), 0xFFFF0000u);
  EXPECT_EQ(Pixel(onto, 3, 3), 0xFF000000u);
}

TEST(MarroSharedCanvas, OneCanvasPerThread) {
  TMarroCanvas* a = SharedCanvas();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SharedCanvas(), a);
  TMarroCanvas* other = nullptr;
  TMarroCanvas* otherAgain = nullptr;
  std::thread t([&] {
    other = SharedCanvas();
    otherAgain = SharedCanvas();
    FreeSharedCanvas();
  });
  t.join();
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, a);
  EXPECT_EQ(other, otherAgain);
  // A bitmap without a canvas takes the thread's.
  TMarroBitmap b;
  EXPECT_EQ(b.Canvas, a);
  FreeSharedCanvas();
  b.Canvas = nullptr;
  EXPECT_NE(SharedCanvas(), nullptr);
}

}  // namespace
