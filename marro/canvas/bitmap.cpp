#include "marro/canvas/bitmap.h"

#include <cmath>

#include "marro/canvas/engine.h"

namespace marro {

namespace {

// A scale that is not a number or lies outside 0.1 to 16 counts as 1.
float UsableScale(float s) {
  return std::isfinite(s) && s >= 0.1f && s <= 16.0f ? s : 1.0f;
}

}  // namespace

TMarroBitmap::TMarroBitmap(TMarroCanvas* ACanvas) : Canvas(ACanvas ? ACanvas : SharedCanvas()) {}

TMarroBitmap::~TMarroBitmap() {
  EndDraw();
}

void TMarroBitmap::SetSize(int32_t W, int32_t H) {
  if (Surface && Surface->Width == W && Surface->Height == H) return;
  EndDraw();
  Surface.reset();
  if (Canvas) Surface = Canvas->CreateSurfaceChecked(W, H);
}

TMarroDrawingCanvas* TMarroBitmap::BeginDraw() {
  if (IsDrawing() || !Surface || !Canvas || !(Scale > 0)) return nullptr;
  if (!Canvas->BeginSurfacePaint(Surface.get(), Scale)) return nullptr;
  Drawing.Attach(Canvas, Surface->Width / Scale, Surface->Height / Scale, Scale);
  return &Drawing;
}

TMarroDrawingCanvas* TMarroBitmap::BeginDrawClear(const TMarroWebColor& Color) {
  TMarroDrawingCanvas* d = BeginDraw();
  if (d) Canvas->Clear(Color);
  return d;
}

void TMarroBitmap::EndDraw() {
  if (!IsDrawing()) return;
  Drawing.Detach();
  Canvas->EndSurfacePaint();
}

TMarroDrawingCanvas* TMarroBitmap::BeginDrawFor(TMarroDC DC, float W, float H,
                                                const TMarroWebColor& ClearColor,
                                                float RequestedScale) {
  if (IsDrawing() || !Canvas) return nullptr;
  float d = UsableScale(Canvas->DeviceScale(DC));
  // Half to even, as the platform rounds.
  double pw = std::nearbyint(static_cast<double>(W) * d);
  double ph = std::nearbyint(static_cast<double>(H) * d);
  if (!(pw > 0) || !(ph > 0) || pw > INT32_MAX || ph > INT32_MAX) return nullptr;
  SetSize(static_cast<int32_t>(pw), static_cast<int32_t>(ph));
  float previous = Scale;
  Scale = UsableScale(RequestedScale) * d;
  TMarroDrawingCanvas* result = BeginDrawClear(ClearColor);
  Scale = previous;
  return result;
}

void TMarroBitmap::DrawTo(TMarroCanvas* Target, float X, float Y, float W, float H, float Opacity) {
  if (!Surface || !Target) return;
  Target->DrawSurface(Surface.get(), X, Y, W, H, Opacity);
}

void TMarroBitmap::BlitTo(TMarroDC DC, int32_t X, int32_t Y, int32_t W, int32_t H, bool Opaque) {
  if (!Surface) return;
  Surface->DrawTo(DC, X, Y, W, H, Opaque);
}

uint8_t* TMarroBitmap::Bits() {
  return Surface ? Surface->Bits() : nullptr;
}
int32_t TMarroBitmap::Stride() const {
  return Surface ? Surface->Stride : 0;
}
int32_t TMarroBitmap::Width() const {
  return Surface ? Surface->Width : 0;
}
int32_t TMarroBitmap::Height() const {
  return Surface ? Surface->Height : 0;
}

}  // namespace marro
