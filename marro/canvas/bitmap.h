// A reusable offscreen picture: a surface made by a canvas, a drawing canvas
// to paint on it, and a scale between logical and pixel units. A control
// paints into it with the immediate-mode drawing interface and copies it to
// its window in one operation (or draws it onto another canvas). The surface
// is kept between paints and made again only when the pixel size changes.
#pragma once

#include <cstdint>
#include <memory>

#include "marro/canvas/canvas.h"
#include "marro/canvas/drawing_canvas.h"

namespace marro {

class TMarroBitmap {
 public:
  // Canvas makes and paints the surface; nullptr takes the calling thread's
  // shared canvas. The bitmap belongs to that canvas's thread.
  explicit TMarroBitmap(TMarroCanvas* ACanvas = nullptr);
  ~TMarroBitmap();
  TMarroBitmap(const TMarroBitmap&) = delete;
  TMarroBitmap& operator=(const TMarroBitmap&) = delete;

  // Makes a W x H pixel surface; nothing when the surface has that size
  // already. Another size ends an open paint first. Without a usable size
  // (not positive, or more than 2^26 pixels) the bitmap has no surface.
  void SetSize(int32_t W, int32_t H);
  // Opens a paint on the surface: the drawing canvas, of logical size
  // surface size / Scale; nullptr when a paint is open already, there is no
  // surface, Scale is not positive or the canvas refuses.
  TMarroDrawingCanvas* BeginDraw();
  // BeginDraw, then the surface is cleared to Color.
  TMarroDrawingCanvas* BeginDrawClear(const TMarroWebColor& Color);
  // Closes an open paint; nothing otherwise.
  void EndDraw();
  // Opens a paint of logical size W x H for device context DC: the surface
  // gets the device's pixel size (W and H times the device scale, rounded
  // half to even), is cleared to ClearColor, and the drawing canvas draws at
  // RequestedScale times the device scale. Scales outside 0.1 to 16 (or not
  // numbers) count as 1.
  TMarroDrawingCanvas* BeginDrawFor(TMarroDC DC, float W, float H, const TMarroWebColor& ClearColor,
                                    float RequestedScale);
  // Draws the surface onto Target in the rectangle, with Opacity.
  void DrawTo(TMarroCanvas* Target, float X, float Y, float W, float H, float Opacity);
  // Copies the surface onto DC in one operation: composited, or replacing
  // the pixels when Opaque.
  void BlitTo(TMarroDC DC, int32_t X, int32_t Y, int32_t W, int32_t H, bool Opaque);

  // The surface's first pixel, bytes per row and size; nullptr or 0 without one.
  uint8_t* Bits();
  int32_t Stride() const;
  int32_t Width() const;
  int32_t Height() const;
  // A paint is open: the drawing canvas has a target.
  bool IsDrawing() const { return Drawing.Target != nullptr; }

  TMarroCanvas* Canvas;  // not owned
  std::unique_ptr<TMarroSurface> Surface;
  TMarroDrawingCanvas Drawing;  // attached to Canvas only while a paint is open
  float Scale = 1;              // pixels per logical unit
};

}  // namespace marro
