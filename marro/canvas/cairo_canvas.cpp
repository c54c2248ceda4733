// The Cairo canvas: targets and the paint cycle, surfaces, the state and layer
// stacks, pixel snapping, rounded rectangles, shapes, paths and transforms.
#include "marro/canvas/cairo_canvas.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "marro/canvas/cairo_canvas_internal.h"
#include "marro/canvas/coverage_rasteriser.h"

namespace marro {

using namespace cairo_canvas_internal;

// Canvas pixels are premultiplied blue, green, red, alpha bytes: Cairo's
// ARGB32 words in little-endian memory.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr double kPi = 3.14159265358979323846;

int32_t CairoStride(int32_t Width) {
  return Width > 0 ? cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, Width) : 0;
}

}  // namespace

// --- Surface ---------------------------------------------------------------------

TMarroCairoSurface::TMarroCairoSurface(int32_t AWidth, int32_t AHeight)
    : TMarroSurface(AWidth, AHeight, CairoStride(AWidth)) {
  Bitmap.reset(NewImageSurface(AWidth, AHeight));
  if (Bitmap) Stride = cairo_image_surface_get_stride(Bitmap.get());
}

TMarroCairoSurface::~TMarroCairoSurface() {
  // The context goes before the pixels it draws on.
  Context.reset();
}

uint8_t* TMarroCairoSurface::Bits() {
  if (!Bitmap) return nullptr;
  cairo_surface_flush(Bitmap.get());
  return cairo_image_surface_get_data(Bitmap.get());
}

TMarroDC TMarroCairoSurface::DC() {
  if (!Context && Bitmap) Context.reset(cairo_create(Bitmap.get()));
  return Context.get();
}

bool TMarroCairoSurface::DrawTo(TMarroDC ADC, int32_t X, int32_t Y, int32_t W, int32_t H,
                                bool Opaque) {
  if (!ADC || !Bitmap || W <= 0 || H <= 0) return false;
  // The pixels may have been written through Bits.
  cairo_surface_mark_dirty(Bitmap.get());
  const CairoPatternPtr pattern(cairo_pattern_create_for_surface(Bitmap.get()));
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, double(Width) / W, double(Height) / H);
  cairo_matrix_translate(&m, -X, -Y);
  cairo_pattern_set_matrix(pattern.get(), &m);
  const bool sameSize = W == Width && H == Height;
  cairo_pattern_set_filter(pattern.get(), sameSize ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_save(ADC);
  cairo_set_operator(ADC, Opaque ? CAIRO_OPERATOR_SOURCE : CAIRO_OPERATOR_OVER);
  cairo_set_source(ADC, pattern.get());
  cairo_new_path(ADC);
  cairo_rectangle(ADC, X, Y, W, H);
  cairo_fill(ADC);
  cairo_restore(ADC);
  return cairo_status(ADC) == CAIRO_STATUS_SUCCESS;
}

// --- Construction ------------------------------------------------------------------

TMarroCairoCanvas::TMarroCairoCanvas() {
  // Until the first paint the window target is an empty image: drawing
  // outside a paint changes nothing.
  WindowSurface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0));
  DCTarget.reset(cairo_create(WindowSurface.get()));
  Target = DCTarget.get();
  // The text machinery waits for the first font: setting it up reads the
  // system's font configuration, which a canvas that draws no text (an SVG
  // picture of shapes) would pay for at every start.
}

TMarroCairoCanvas::~TMarroCairoCanvas() {
  ClearSharedFonts();
  // Fonts and images still alive were not released by their owners; an SVG
  // image's renderer may free images of its own through this canvas, so each
  // is taken out of the table before it goes.
  while (!Images.empty()) FreeImage(Images.begin()->first);
  while (!Fonts.empty()) DestroyFont(Fonts.begin()->first);
  DiscardLayers();
  // The drawing targets go before the text machinery, as they always did.
  Target = nullptr;
  while (!OffscreenFrames.empty()) OffscreenFrames.pop_back();
  SurfaceTarget.reset();
  CaptureTarget.reset();
  CaptureBitmap.reset();
  DCTarget.reset();
  WindowSurface.reset();
  ReleaseText();
}

std::unique_ptr<TMarroCairoCanvas> CreateCairoCanvas() {
  return std::make_unique<TMarroCairoCanvas>();
}

TMarroCairoImage* TMarroCairoCanvas::FindImage(uint64_t Image) const {
  if (Image == 0) return nullptr;
  const auto it = Images.find(Image);
  return it == Images.end() ? nullptr : it->second.get();
}

TMarroCairoFont* TMarroCairoCanvas::FindFont(uint64_t Font) const {
  if (Font == 0) return nullptr;
  const auto it = Fonts.find(Font);
  return it == Fonts.end() ? nullptr : it->second.get();
}

// --- Tracing -------------------------------------------------------------------------

void TMarroCairoCanvas::Record(TMarroCairoTraceEntry Entry) {
  if (Trace) Trace->push_back(std::move(Entry));
}

void TMarroCairoCanvas::RecordPath(const char* Op, const char* BrushKind,
                                   const TMarroWebColor& Color, float Width) {
  if (!Trace) return;
  TMarroCairoTraceEntry entry;
  entry.Op = Op;
  entry.Brush = BrushKind;
  entry.Color = Color;
  entry.Width = Width;
  if (std::strcmp(Op, "DrawLine") == 0) {
    // A line by its two ends.
    const CairoPathPtr path(cairo_copy_path(Target));
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
      if (path->data[i].header.type == CAIRO_PATH_MOVE_TO ||
          path->data[i].header.type == CAIRO_PATH_LINE_TO) {
        entry.Points.push_back(float(path->data[i + 1].point.x));
        entry.Points.push_back(float(path->data[i + 1].point.y));
      }
    }
  } else {
    double x1, y1, x2, y2;
    cairo_path_extents(Target, &x1, &y1, &x2, &y2);
    entry.Points = {float(x1), float(y1), float(x2), float(y2)};
  }
  if (std::strcmp(Op, "DrawGeometry") == 0 || std::strcmp(Op, "DrawLine") == 0) {
    double dashes[64];
    const int count = std::min(cairo_get_dash_count(Target), 64);
    double offset = 0;
    if (count > 0 && cairo_get_dash_count(Target) <= 64) {
      cairo_get_dash(Target, dashes, &offset);
      entry.Dashes.assign(dashes, dashes + count);
      entry.DashOffset = float(offset);
    }
    const cairo_line_cap_t cap = cairo_get_line_cap(Target);
    entry.Cap = cap == CAIRO_LINE_CAP_ROUND    ? mlcRound
                : cap == CAIRO_LINE_CAP_SQUARE ? mlcSquare
                                               : mlcButt;
  }
  Trace->push_back(std::move(entry));
}

// --- Transform and brush ---------------------------------------------------------------

void TMarroCairoCanvas::SetTransform(const TMarroMatrix& M) {
  Transform = M;
  TransformUsable = MatrixUsable(M);
  SyncCairoMatrix();
}

void TMarroCairoCanvas::SyncCairoMatrix() {
  if (!Target || !TransformUsable) return;
  const cairo_matrix_t m = ToCairoMatrix(Transform);
  cairo_set_matrix(Target, &m);
}

void TMarroCairoCanvas::ResetTargetTransform() {
  if (!Target) return;
  cairo_matrix_t m;
  cairo_get_matrix(Target, &m);
  Transform =
      TMarroMatrix{float(m.xx), float(m.yx), float(m.xy), float(m.yy), float(m.x0), float(m.y0)};
  TransformUsable = true;
}

void TMarroCairoCanvas::SetBrush(const TMarroWebColor& Color) {
  SetSourceColor(Target, Color);
}

void TMarroCairoCanvas::ApplyTransform(float A, float B, float C, float D, float E, float F) {
  if (!Target || !AllFinite({A, B, C, D, E, F})) return;
  const TMarroMatrix& m = Transform;
  // In single precision, as the transform is kept: a product that overflows
  // a float is refused.
  const TMarroMatrix product{A * m.A + B * m.C, A * m.B + B * m.D,       C * m.A + D * m.C,
                             C * m.B + D * m.D, E * m.A + F * m.C + m.E, E * m.B + F * m.D + m.F};
  if (!AllFinite({product.A, product.B, product.C, product.D, product.E, product.F})) return;
  SetTransform(product);
}

void TMarroCairoCanvas::GetScale(float& SX, float& SY) {
  if (!Target) {
    SX = 1;
    SY = 1;
    return;
  }
  SX = std::sqrt(Transform.A * Transform.A + Transform.C * Transform.C);
  SY = std::sqrt(Transform.B * Transform.B + Transform.D * Transform.D);
}

bool TMarroCairoCanvas::GetTransform(TMarroMatrix& Matrix) {
  if (!Target || !TransformUsable) return false;
  Matrix = Transform;
  return true;
}

bool TMarroCairoCanvas::RectOutsideClip(float X, float Y, float W, float H) {
  if (!CanDraw() || !AllFinite({X, Y, W, H}) || W < 0 || H < 0) return false;
  double xs[4] = {X, double(X) + W, double(X) + W, X};
  double ys[4] = {Y, Y, double(Y) + H, double(Y) + H};
  for (int i = 0; i < 4; ++i) cairo_user_to_device(Target, &xs[i], &ys[i]);
  double l = 0, t = 0, r = 0, b = 0;
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_clip_extents(Target, &l, &t, &r, &b);
  cairo_restore(Target);
  const double left = *std::min_element(xs, xs + 4), right = *std::max_element(xs, xs + 4);
  const double top = *std::min_element(ys, ys + 4), bottom = *std::max_element(ys, ys + 4);
  // A pixel of antialiasing on each side.
  return right + 1 < l || left - 1 > r || bottom + 1 < t || top - 1 > b ||
         BoxOutsideClipProfiles(left, top, right, bottom);
}

// Edges on device pixels: each edge goes where the current transform puts
// it on the target, is rounded there (half to even) and is taken back to
// user space, so a rectangle gains or loses at most half a device pixel at
// an edge however many pixels a user unit covers (a bar of a tenth of a
// unit in a drawing of 800 px keeps its 80). Where a user unit is a device
// pixel, or the canvas scale's share of one, this is the rounding to whole
// units of the scale. Under a rotation or skew no edge lies along a pixel
// row: the rectangle stays as given (a fill's path clip bounds it).
// False when a value is not finite.
bool TMarroCairoCanvas::SnapRect(float X, float Y, float W, float H, double& L, double& T,
                                 double& R, double& B) const {
  L = X;
  T = Y;
  R = double(X) + W;
  B = double(Y) + H;
  const TMarroMatrix& m = Transform;
  if (!TransformUsable || m.B != 0 || m.C != 0 || m.A == 0 || m.D == 0)
    return AllFinite({L, T, R, B});
  const auto snap = [](double V, double Scale, double Offset) {
    return (std::nearbyint(V * Scale + Offset) - Offset) / Scale;
  };
  L = snap(L, m.A, m.E);
  R = snap(R, m.A, m.E);
  T = snap(T, m.D, m.F);
  B = snap(B, m.D, m.F);
  return AllFinite({L, T, R, B});
}

// --- Window paint cycle ------------------------------------------------------------------

void TMarroCairoCanvas::Resize(int32_t Width, int32_t Height) {
  TargetWidth = Width;
  TargetHeight = Height;
}

void TMarroCairoCanvas::BeginPaint(TMarroDC DC) {
  if (!Target) return;
  StateDepth = 0;
  if (!DC) return;
  // The window image has the device's pixels: on a doubled display the
  // target size (in the window's units) is drawn twice as large.
  const float device = DeviceScale(DC);
  const int32_t width = static_cast<int32_t>(std::nearbyint(TargetWidth * device));
  const int32_t height = static_cast<int32_t>(std::nearbyint(TargetHeight * device));
  if (!SurfaceSizeUsable(width, height)) return;
  const bool wasWindowTarget = Target == DCTarget.get();
  if (cairo_image_surface_get_width(WindowSurface.get()) != width ||
      cairo_image_surface_get_height(WindowSurface.get()) != height) {
    CairoSurfacePtr surface(NewImageSurface(width, height));
    if (!surface) return;
    WindowSurface = std::move(surface);
  }
  // A fresh context: one left by an unbalanced paint or a capture carries
  // saved states the new paint knows nothing of.
  DCTarget.reset(cairo_create(WindowSurface.get()));
  if (wasWindowTarget) Target = DCTarget.get();
  cairo_save(DCTarget.get());
  cairo_set_operator(DCTarget.get(), CAIRO_OPERATOR_CLEAR);
  cairo_paint(DCTarget.get());
  cairo_restore(DCTarget.get());
  DiscardLayers();
  LayerBase = 0;
  PaintDC = DC;
  Painting = true;
  SetTransform(TMarroMatrix{Scale * device, 0, 0, Scale * device, 0, 0});
}

float TMarroCairoCanvas::DeviceScale(TMarroDC DC) {
  if (!DC) return 1;
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(DC), &sx, &sy);
  // Only whole scales: the toolkit scales windows by whole factors.
  return sx >= 1 && sx <= 16 ? static_cast<float>(std::nearbyint(sx)) : 1;
}

void TMarroCairoCanvas::EndPaint() {
  if (!Target) return;
  PopLayersTo(LayerBase);
  if (!Painting) return;
  Painting = false;
  DashRasteriser.reset();
  TMarroDC dc = PaintDC;
  PaintDC = nullptr;
  cairo_surface_flush(WindowSurface.get());
  // One pixel of the window image is one device pixel of the paint's context.
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(dc), &sx, &sy);
  const CairoPatternPtr pattern(cairo_pattern_create_for_surface(WindowSurface.get()));
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, sx, sy);
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_NEAREST);
  cairo_save(dc);
  cairo_set_source(dc, pattern.get());
  cairo_paint(dc);
  cairo_restore(dc);
}

// --- Surface painting ----------------------------------------------------------------------

std::unique_ptr<TMarroSurface> TMarroCairoCanvas::CreateSurface(int32_t Width, int32_t Height) {
  return std::make_unique<TMarroCairoSurface>(Width, Height);
}

bool TMarroCairoCanvas::BeginSurfacePaint(TMarroSurface* ASurface, float AScale) {
  if (Surface) return false;
  auto* surface = dynamic_cast<TMarroCairoSurface*>(ASurface);
  if (!surface || !surface->Bitmap) return false;
  CairoPtr cr(cairo_create(surface->Bitmap.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
  // The pixels may have been written through Bits.
  cairo_surface_mark_dirty(surface->Bitmap.get());
  SurfaceSaved = SaveTarget();
  Surface = surface;
  SurfaceTarget = std::move(cr);
  Target = SurfaceTarget.get();
  TargetWidth = surface->Width;
  TargetHeight = surface->Height;
  Scale = AScale;
  LayerBase = LayerCount;
  SetTransform(TMarroMatrix{AScale, 0, 0, AScale, 0, 0});
  return true;
}

void TMarroCairoCanvas::EndSurfacePaint() {
  if (!Surface) return;
  PopLayersTo(LayerBase);
  SurfaceTarget.reset();
  cairo_surface_flush(Surface->Bitmap.get());
  Surface = nullptr;
  DashRasteriser.reset();
  RestoreTarget(SurfaceSaved);
  SurfaceSaved = TTargetState();
}

TMarroCairoCanvas::TTargetState TMarroCairoCanvas::SaveTarget() const {
  return TTargetState{Target, Transform, StateDepth, LayerBase, TargetWidth, TargetHeight, Scale};
}

void TMarroCairoCanvas::RestoreTarget(const TTargetState& Saved) {
  Target = Saved.Target;
  StateDepth = Saved.Depth;
  LayerBase = Saved.LayerBase;
  TargetWidth = Saved.Width;
  TargetHeight = Saved.Height;
  Scale = Saved.Scale;
  SetTransform(Saved.Transform);
}

void TMarroCairoCanvas::Clear(const TMarroWebColor& Color) {
  // Only surfaces are cleared: a window paint draws over what the window
  // shows.
  if (!Surface || !Target) return;
  cairo_save(Target);
  cairo_set_operator(Target, CAIRO_OPERATOR_SOURCE);
  SetSourceColor(Target, Color);
  cairo_paint(Target);
  cairo_restore(Target);
  TMarroCairoTraceEntry entry;
  entry.Op = "Clear";
  entry.Color = Color;
  Record(std::move(entry));
}

void TMarroCairoCanvas::DrawSurface(TMarroSurface* ASurface, float X, float Y, float W, float H,
                                    float Opacity) {
  if (!CanDraw() || !ASurface || !(W > 0) || !(H > 0)) return;
  const int32_t width = ASurface->Width;
  const int32_t height = ASurface->Height;
  uint8_t* bits = ASurface->Bits();
  if (!bits || !SurfaceSizeUsable(width, height) || ASurface->Stride < 4 * width) return;
  CairoSurfacePtr source;
  if (auto* own = dynamic_cast<TMarroCairoSurface*>(ASurface)) {
    cairo_surface_mark_dirty(own->Bitmap.get());
    source.reset(cairo_surface_reference(own->Bitmap.get()));
  } else if (ASurface->Stride == CairoStride(width)) {
    source.reset(cairo_image_surface_create_for_data(bits, CAIRO_FORMAT_ARGB32, width, height,
                                                     ASurface->Stride));
  } else {
    source.reset(NewImageSurface(width, height));
    if (!source) return;
    uint8_t* dst = cairo_image_surface_get_data(source.get());
    const int32_t stride = cairo_image_surface_get_stride(source.get());
    for (int32_t y = 0; y < height; ++y) {
      std::memcpy(dst + int64_t(y) * stride, bits + int64_t(y) * ASurface->Stride,
                  size_t(4) * width);
    }
    cairo_surface_mark_dirty(source.get());
  }
  DrawSourceInRect(source.get(), width, height, X, Y, W, H, Opacity);
}

void TMarroCairoCanvas::DrawSourceInRect(cairo_surface_t* Source, int32_t Width, int32_t Height,
                                         float X, float Y, float W, float H, float Opacity) {
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b) || r == l || b == t || Width <= 0 || Height <= 0) return;
  if (!(Opacity > 0)) return;
  const CairoPatternPtr pattern(cairo_pattern_create_for_surface(Source));
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, Width / (r - l), Height / (b - t));
  cairo_matrix_translate(&m, -l, -t);
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
  // Edge pixels are repeated rather than faded into transparency.
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(Target, pattern.get());
  cairo_new_path(Target);
  cairo_rectangle(Target, l, t, r - l, b - t);
  if (Opacity >= 1) {
    cairo_fill(Target);
  } else {
    cairo_save(Target);
    cairo_clip(Target);
    cairo_paint_with_alpha(Target, Opacity);
    cairo_restore(Target);
  }
  TMarroCairoTraceEntry entry;
  entry.Op = "DrawBitmap";
  entry.Opacity = std::min(Opacity, 1.0f);
  entry.Points = {float(l), float(t), float(r), float(b)};
  Record(std::move(entry));
}

// --- State stack ------------------------------------------------------------------------------

void TMarroCairoCanvas::SaveState() {
  if (!Target || StateDepth >= kMaxStates) return;
  States[StateDepth] = TSavedState{Transform, LayerCount};
  ++StateDepth;
}

void TMarroCairoCanvas::RestoreState() {
  if (!Target || StateDepth < 1) return;
  --StateDepth;
  const int32_t keep = std::max(States[StateDepth].LayerCount, LayerBase);
  while (LayerCount > keep) PopLayer();
  SetTransform(States[StateDepth].Transform);
}

// --- Layer stack ------------------------------------------------------------------------------

void TMarroCairoCanvas::PushLayerKind(uint8_t Kind, TLayer Layer) {
  if (LayerCount < kMaxLayers) {
    LayerKinds[LayerCount] = Kind;
    Layers[LayerCount] = std::move(Layer);
  }
  ++LayerCount;
}

void TMarroCairoCanvas::PopLayer() {
  if (LayerCount <= LayerBase) return;
  --LayerCount;
  while (!ClipProfiles.empty() && ClipProfiles.back().Layer >= LayerCount) ClipProfiles.pop_back();
  if (LayerCount >= kMaxLayers) return;
  const TLayer layer = std::exchange(Layers[LayerCount], TLayer());
  const uint8_t kind = LayerKinds[LayerCount];
  if (Target && kind != kLayerPlaceholder) {
    if (layer.Group) {
      // The group comes back in the user space it was pushed in, which is
      // where the mask pattern was placed.
      const CairoPatternPtr group(cairo_pop_group(Target));
      cairo_set_source(Target, group.get());
      if (layer.ClipMask) {
        // The source keeps the user space it was set in.
        cairo_save(Target);
        cairo_identity_matrix(Target);
        cairo_mask_surface(Target, layer.ClipMask.get(), layer.ClipLeft, layer.ClipTop);
        cairo_restore(Target);
      } else if (layer.Mask) {
        cairo_mask(Target, layer.Mask.get());
      } else {
        cairo_paint_with_alpha(Target, layer.Opacity);
      }
      if (layer.Bounded) cairo_restore(Target);
      if (layer.ResumesBelow) ComposedMaskBytes -= MaskBytes(layer.ClipMask.get());
      if (layer.ResumesBelow && LayerCount > 0 && LayerCount - 1 < kMaxLayers) {
        // The mask clip below draws on in a group of its own again, whose
        // saved state must not hold the group just ended, through its mask
        // taken back from its runs.
        TLayer& below = Layers[LayerCount - 1];
        ComposedMaskBytes -= int64_t(below.HeldMask.size());
        below.ClipMask = ClipMaskFromRuns(below.HeldMask, below.HeldWidth, below.HeldHeight);
        below.HeldMask = std::vector<uint8_t>();
        below.HeldWidth = below.HeldHeight = 0;
        // Without memory for it, what is drawn there shows nothing rather
        // than all.
        if (!below.ClipMask) below.Opacity = 0;
        if (below.ClipMask && below.ResumesBelow)
          ComposedMaskBytes += MaskBytes(below.ClipMask.get());
        cairo_set_source_rgb(Target, 0, 0, 0);
        cairo_push_group(Target);
        below.Group = true;
      }
    } else {
      cairo_restore(Target);
    }
    // Popping a layer keeps the transform set since it was pushed.
    SyncCairoMatrix();
    TMarroCairoTraceEntry entry;
    entry.Op = kind == kLayerAxisAlignedClip ? "PopAxisAlignedClip" : "PopLayer";
    Record(std::move(entry));
  }
}

void TMarroCairoCanvas::PopLayersTo(int32_t Count) {
  while (LayerCount > Count && LayerCount > LayerBase) PopLayer();
}

void TMarroCairoCanvas::DiscardLayers() {
  for (int32_t i = 0; i < std::min(LayerCount, kMaxLayers); ++i) {
    Layers[i] = TLayer();
  }
  LayerCount = 0;
  ComposedMaskBytes = 0;
  ClipProfiles.clear();
}

bool TMarroCairoCanvas::PushClipGeometry(cairo_fill_rule_t Rule) {
  if (!CanPushLayer()) {
    if (Target) cairo_new_path(Target);
    PushLayerKind(kLayerPlaceholder, TLayer());
    return false;
  }
  RecordPath("PushLayer", "", TMarroWebColor(), 0);
  cairo_save(Target);
  if (!TransformUsable) {
    // Nothing shows through a clip under a singular transform.
    cairo_new_path(Target);
    cairo_rectangle(Target, 0, 0, 0, 0);
  }
  cairo_set_fill_rule(Target, Rule);
  cairo_clip(Target);
  PushLayerKind(kLayerLayer, TLayer());
  return true;
}

void TMarroCairoCanvas::PushAxisAlignedClip(double L, double T, double R, double B) {
  TMarroCairoTraceEntry entry;
  entry.Op = "PushAxisAlignedClip";
  entry.Points = {float(L), float(T), float(R), float(B)};
  Record(std::move(entry));
  cairo_save(Target);
  cairo_new_path(Target);
  if (!TransformUsable) {
    cairo_rectangle(Target, 0, 0, 0, 0);
  } else if (Transform.B == 0 && Transform.C == 0) {
    cairo_rectangle(Target, L, T, R - L, B - T);
  } else {
    // Under a rotation or skew the clip is the device-space bounding box of
    // the transformed rectangle.
    double xs[4] = {L, R, R, L};
    double ys[4] = {T, T, B, B};
    for (int i = 0; i < 4; ++i) cairo_user_to_device(Target, &xs[i], &ys[i]);
    const double x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const double y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    cairo_identity_matrix(Target);
    cairo_rectangle(Target, x0, y0, x1 - x0, y1 - y0);
    SyncCairoMatrix();
  }
  cairo_clip(Target);
  PushLayerKind(kLayerAxisAlignedClip, TLayer());
}

void TMarroCairoCanvas::PushOpacity(float Opacity) {
  PushOpacityLayer(Opacity, nullptr);
}

void TMarroCairoCanvas::PushOpacityInRect(float Opacity, float X, float Y, float W, float H) {
  const double bounds[4] = {X, Y, double(X) + W, double(Y) + H};
  const bool usable = AllFinite({X, Y, W, H}) && W >= 0 && H >= 0 && TransformUsable;
  PushOpacityLayer(Opacity, usable ? bounds : nullptr);
}

void TMarroCairoCanvas::PushOpacityLayer(float Opacity, const double* Bounds) {
  if (!CanPushLayer()) {
    PushLayerKind(kLayerPlaceholder, TLayer());
    return;
  }
  TMarroCairoTraceEntry entry;
  entry.Op = "PushLayer";
  entry.Opacity = Opacity;
  Record(std::move(entry));
  TLayer layer;
  layer.Opacity = std::isfinite(Opacity) ? std::clamp(Opacity, 0.0f, 1.0f) : 0.0f;
  if (layer.Opacity < 1) {
    layer.Group = true;
    if (Bounds) {
      // A group surface is as large as the clip: clipping to the content's
      // device pixels (grown by one for antialiasing) keeps nested groups of
      // small content small.
      double xs[4] = {Bounds[0], Bounds[2], Bounds[2], Bounds[0]};
      double ys[4] = {Bounds[1], Bounds[1], Bounds[3], Bounds[3]};
      for (int i = 0; i < 4; ++i) cairo_user_to_device(Target, &xs[i], &ys[i]);
      const double x0 = std::floor(*std::min_element(xs, xs + 4)) - 1;
      const double y0 = std::floor(*std::min_element(ys, ys + 4)) - 1;
      const double x1 = std::ceil(*std::max_element(xs, xs + 4)) + 1;
      const double y1 = std::ceil(*std::max_element(ys, ys + 4)) + 1;
      const auto inTarget = [](double V, int32_t Size) {
        return std::clamp(V, -1.0, double(Size) + 1);
      };
      layer.Bounded = true;
      cairo_save(Target);
      cairo_identity_matrix(Target);
      cairo_new_path(Target);
      cairo_rectangle(Target, inTarget(x0, TargetWidth), inTarget(y0, TargetHeight),
                      inTarget(x1, TargetWidth) - inTarget(x0, TargetWidth),
                      inTarget(y1, TargetHeight) - inTarget(y0, TargetHeight));
      cairo_clip(Target);
      SyncCairoMatrix();
    }
    cairo_push_group(Target);
  } else {
    cairo_save(Target);
  }
  PushLayerKind(kLayerLayer, std::move(layer));
}

void TMarroCairoCanvas::PopOpacity() {
  PopLayer();
}

void TMarroCairoCanvas::PopImageMask() {
  PopLayer();
}

void TMarroCairoCanvas::PushImageMask(uint64_t Image, float X, float Y, float W, float H) {
  const int32_t index = LayerCount;
  PushLayerKind(kLayerPlaceholder, TLayer());
  TMarroCairoImage* image = FindImage(Image);
  if (!Target || index >= kMaxLayers || !image || !(W > 0) || !(H > 0) ||
      !AllFinite({X, Y, W, H}) || !ImageSource(*image)) {
    return;
  }
  const int32_t w = cairo_image_surface_get_width(image->Source.get());
  const int32_t h = cairo_image_surface_get_height(image->Source.get());
  if (w <= 0 || h <= 0) return;
  // The mask's alpha is the image's (premultiplied) red channel.
  const CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, w, h));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return;
  cairo_surface_flush(image->Source.get());
  cairo_surface_flush(mask.get());
  const uint8_t* src = cairo_image_surface_get_data(image->Source.get());
  const int32_t srcStride = cairo_image_surface_get_stride(image->Source.get());
  uint8_t* dst = cairo_image_surface_get_data(mask.get());
  const int32_t dstStride = cairo_image_surface_get_stride(mask.get());
  for (int32_t y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src + int64_t(y) * srcStride);
    uint8_t* out = dst + int64_t(y) * dstStride;
    for (int32_t x = 0; x < w; ++x) out[x] = uint8_t(row[x] >> 16);
  }
  cairo_surface_mark_dirty(mask.get());
  CairoPatternPtr pattern(cairo_pattern_create_for_surface(mask.get()));
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, w / double(W), h / double(H));
  cairo_matrix_translate(&m, -X, -Y);
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
  TMarroCairoTraceEntry entry;
  entry.Op = "PushLayer";
  entry.Brush = "bitmap";
  entry.Points = {X, Y, X + W, Y + H};
  Record(std::move(entry));
  cairo_push_group(Target);
  LayerKinds[index] = kLayerLayer;
  Layers[index].Group = true;
  Layers[index].Mask = std::move(pattern);
}

void TMarroCairoCanvas::PushClipRect(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) {
  if (!Target) return;
  if (Rect.Width > 0 && Rect.Height > 0 &&
      (Radii.TopLeftX > 0 || Radii.TopRightX > 0 || Radii.BottomRightX > 0 ||
       Radii.BottomLeftX > 0)) {
    if (CanPushLayer()) {
      cairo_new_path(Target);
      AddRoundRectFigure(Rect.X, Rect.Y, Rect.Width, Rect.Height, Radii);
    }
    PushClipGeometry(CAIRO_FILL_RULE_WINDING);
    return;
  }
  double l, t, r, b;
  if (CanPushLayer() && SnapRect(Rect.X, Rect.Y, Rect.Width, Rect.Height, l, t, r, b)) {
    PushAxisAlignedClip(l, t, r, b);
  } else if (CanPushLayer()) {
    // A rectangle of no finite size shows nothing.
    PushAxisAlignedClip(0, 0, 0, 0);
  } else {
    PushLayerKind(kLayerPlaceholder, TLayer());
  }
}

// --- Geometry ------------------------------------------------------------------------------------

void TMarroCairoCanvas::AddArc(double X0, double Y0, double X1, double Y1, double RX, double RY,
                               double RotationDegrees, bool Clockwise, bool LargeArc) {
  if (X0 == X1 && Y0 == Y1) return;
  RX = std::fabs(RX);
  RY = std::fabs(RY);
  if (RX == 0 || RY == 0) {
    cairo_line_to(Target, X1, Y1);
    return;
  }
  // The endpoint form converted to the centre form; radii too small to join
  // the two points grow until they do.
  const double phi = RotationDegrees * kPi / 180;
  const double cosPhi = std::cos(phi);
  const double sinPhi = std::sin(phi);
  const double dx2 = (X0 - X1) / 2;
  const double dy2 = (Y0 - Y1) / 2;
  const double x1p = cosPhi * dx2 + sinPhi * dy2;
  const double y1p = -sinPhi * dx2 + cosPhi * dy2;
  const double lambda = (x1p * x1p) / (RX * RX) + (y1p * y1p) / (RY * RY);
  if (lambda > 1) {
    RX *= std::sqrt(lambda);
    RY *= std::sqrt(lambda);
  }
  const double rx2 = RX * RX;
  const double ry2 = RY * RY;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double coef = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - den) / den)) : 0;
  if (LargeArc == Clockwise) coef = -coef;
  const double cxp = coef * RX * y1p / RY;
  const double cyp = -coef * RY * x1p / RX;
  const double cx = cosPhi * cxp - sinPhi * cyp + (X0 + X1) / 2;
  const double cy = sinPhi * cxp + cosPhi * cyp + (Y0 + Y1) / 2;
  const double theta1 = std::atan2((y1p - cyp) / RY, (x1p - cxp) / RX);
  const double theta2 = std::atan2((-y1p - cyp) / RY, (-x1p - cxp) / RX);
  double sweep = theta2 - theta1;
  if (Clockwise && sweep < 0) sweep += 2 * kPi;
  if (!Clockwise && sweep > 0) sweep -= 2 * kPi;
  if (!std::isfinite(sweep)) {
    cairo_line_to(Target, X1, Y1);
    return;
  }
  // Cubic pieces of at most a quarter turn each.
  const int pieces = std::max(1, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9)));
  const double step = sweep / pieces;
  const double k = 4.0 / 3.0 * std::tan(step / 4);
  auto map = [&](double ux, double uy, double& x, double& y) {
    x = cx + RX * cosPhi * ux - RY * sinPhi * uy;
    y = cy + RX * sinPhi * ux + RY * cosPhi * uy;
  };
  double a = theta1;
  for (int i = 0; i < pieces; ++i) {
    const double b = a + step;
    double c1x, c1y, c2x, c2y, ex, ey;
    map(std::cos(a) - k * std::sin(a), std::sin(a) + k * std::cos(a), c1x, c1y);
    map(std::cos(b) + k * std::sin(b), std::sin(b) - k * std::cos(b), c2x, c2y);
    if (i == pieces - 1) {
      ex = X1;
      ey = Y1;
    } else {
      map(std::cos(b), std::sin(b), ex, ey);
    }
    cairo_curve_to(Target, c1x, c1y, c2x, c2y, ex, ey);
    a = b;
  }
}

void TMarroCairoCanvas::AddRoundRectFigure(double X, double Y, double W, double H,
                                           const TMarroBorderRadii& Radii) {
  const TMarroBorderRadii& r = Radii;
  cairo_move_to(Target, X, Y + r.TopLeftY);
  if (r.TopLeftX > 0 && r.TopLeftY > 0) {
    AddArc(X, Y + r.TopLeftY, X + r.TopLeftX, Y, r.TopLeftX, r.TopLeftY, 0, true, false);
  } else {
    cairo_line_to(Target, X, Y);
  }
  cairo_line_to(Target, X + W - r.TopRightX, Y);
  if (r.TopRightX > 0 && r.TopRightY > 0) {
    AddArc(X + W - r.TopRightX, Y, X + W, Y + r.TopRightY, r.TopRightX, r.TopRightY, 0, true,
           false);
  } else {
    cairo_line_to(Target, X + W, Y);
  }
  cairo_line_to(Target, X + W, Y + H - r.BottomRightY);
  if (r.BottomRightX > 0 && r.BottomRightY > 0) {
    AddArc(X + W, Y + H - r.BottomRightY, X + W - r.BottomRightX, Y + H, r.BottomRightX,
           r.BottomRightY, 0, true, false);
  } else {
    cairo_line_to(Target, X + W, Y + H);
  }
  cairo_line_to(Target, X + r.BottomLeftX, Y + H);
  if (r.BottomLeftX > 0 && r.BottomLeftY > 0) {
    AddArc(X + r.BottomLeftX, Y + H, X, Y + H - r.BottomLeftY, r.BottomLeftX, r.BottomLeftY, 0,
           true, false);
  } else {
    cairo_line_to(Target, X, Y + H);
  }
  cairo_close_path(Target);
}

void TMarroCairoCanvas::AddQuad(const double* Points) {
  cairo_move_to(Target, Points[0], Points[1]);
  for (int i = 1; i < 4; ++i) cairo_line_to(Target, Points[2 * i], Points[2 * i + 1]);
  cairo_close_path(Target);
}

namespace {

// An ellipse as four cubic quarter arcs, which also serves a flat one.
void AddEllipse(cairo_t* Cr, double CX, double CY, double RX, double RY) {
  constexpr double k = 0.55228474983079339840;
  cairo_move_to(Cr, CX + RX, CY);
  cairo_curve_to(Cr, CX + RX, CY + k * RY, CX + k * RX, CY + RY, CX, CY + RY);
  cairo_curve_to(Cr, CX - k * RX, CY + RY, CX - RX, CY + k * RY, CX - RX, CY);
  cairo_curve_to(Cr, CX - RX, CY - k * RY, CX - k * RX, CY - RY, CX, CY - RY);
  cairo_curve_to(Cr, CX + k * RX, CY - RY, CX + RX, CY - k * RY, CX + RX, CY);
  cairo_close_path(Cr);
}

}  // namespace

// --- Filling and stroking --------------------------------------------------------------------

void TMarroCairoCanvas::FillBuilt(const char* Op, const char* BrushKind,
                                  const TMarroWebColor& Color, cairo_fill_rule_t Rule) {
  RecordPath(Op, BrushKind, Color, 0);
  cairo_set_fill_rule(Target, Rule);
  if (!PaintKeptCoverage(false, Rule, 0, TStrokeStyle(), false) && !FillLongPath(Rule))
    cairo_fill(Target);
  PathOnTarget = false;
}

void TMarroCairoCanvas::StrokeDashing(const TStrokeStyle& Style, bool& Dashed, bool& SubPixel,
                                      double& Share) const {
  // Cairo refuses a pattern with a negative length or only zeros; such a
  // pattern strokes solid.
  Dashed = !Style.Dashes.empty() && std::isfinite(Style.DashOffset);
  double total = 0;
  for (double d : Style.Dashes) {
    if (!(d >= 0) || !std::isfinite(d)) Dashed = false;
    total += d;
  }
  Dashed = Dashed && total > 0;
  // A pattern shorter than a device pixel along the most stretched
  // direction shows only as its average cover, yet would cost the
  // rasteriser a dash per fraction of a pixel along the whole line: it
  // strokes solid at the share of the pattern that is drawn (an odd-length
  // list repeats twice over, so half of it).
  SubPixel = Dashed && total * UserToDeviceScale(Target, true) < 1;
  Share = 1;
  if (SubPixel) {
    double drawn = 0;
    for (size_t i = 0; i < Style.Dashes.size(); i += 2) drawn += Style.Dashes[i];
    Share = Style.Dashes.size() % 2 != 0 ? 0.5 : drawn / total;
    Dashed = false;
  }
}

void TMarroCairoCanvas::StrokeOutline(float Width, const TStrokeStyle& Style, bool Dashed) {
  if (!PaintKeptCoverage(true, CAIRO_FILL_RULE_WINDING, Width, Style, Dashed) &&
      !StrokeLongPath(Width, Style, Dashed)) {
    cairo_stroke(Target);
  }
}

void TMarroCairoCanvas::StrokeBuilt(const char* Op, const char* BrushKind,
                                    const TMarroWebColor& Color, float Width,
                                    const TStrokeStyle& Style) {
  cairo_set_line_width(Target, Width);
  cairo_set_line_cap(Target, Style.Cap);
  cairo_set_line_join(Target, Style.Join);
  cairo_set_miter_limit(Target, Style.MiterLimit);
  bool dashed = false, subPixel = false;
  double share = 1;
  StrokeDashing(Style, dashed, subPixel, share);
  if (subPixel) {
    cairo_set_dash(Target, nullptr, 0, 0);
    RecordPath(Op, BrushKind, Color, Width);
    cairo_save(Target);  // the group becomes the source only for this stroke
    cairo_push_group(Target);
    StrokeOutline(Width, Style, false);
    cairo_pop_group_to_source(Target);
    cairo_paint_with_alpha(Target, share);
    cairo_restore(Target);
    PathOnTarget = false;
    return;
  }
  if (dashed) {
    cairo_set_dash(Target, Style.Dashes.data(), int(Style.Dashes.size()), Style.DashOffset);
  } else {
    cairo_set_dash(Target, nullptr, 0, 0);
  }
  RecordPath(Op, BrushKind, Color, Width);
  StrokeOutline(Width, Style, dashed);
  PathOnTarget = false;
}

TMarroCairoCanvas::TStrokeStyle TMarroCairoCanvas::PathStrokeStyle() const {
  TStrokeStyle style;
  style.Cap = LineCap == mlcRound    ? CAIRO_LINE_CAP_ROUND
              : LineCap == mlcSquare ? CAIRO_LINE_CAP_SQUARE
                                     : CAIRO_LINE_CAP_BUTT;
  style.Join = LineJoin == mljRound   ? CAIRO_LINE_JOIN_ROUND
               : LineJoin == mljBevel ? CAIRO_LINE_JOIN_BEVEL
                                      : CAIRO_LINE_JOIN_MITER;
  style.MiterLimit = 4;
  // Dash lengths are px already, the user units Cairo measures dashes in.
  style.Dashes.assign(DashArray.begin(), DashArray.end());
  style.DashOffset = DashOffset;
  return style;
}

// --- Shapes ----------------------------------------------------------------------------------

void TMarroCairoCanvas::FillRect(float X, float Y, float W, float H, const TMarroWebColor& Color) {
  if (!CanDraw() || Color.Alpha == 0) return;
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return;
  SetBrush(Color);
  cairo_new_path(Target);
  cairo_rectangle(Target, l, t, r - l, b - t);
  FillBuilt("FillRectangle", "solid", Color, CAIRO_FILL_RULE_WINDING);
}

void TMarroCairoCanvas::FillRoundRect(float X, float Y, float W, float H,
                                      const TMarroBorderRadii& Radii, const TMarroWebColor& Color) {
  if (!CanDraw() || Color.Alpha == 0) return;
  if (!Radii.IsRounded()) {
    FillRect(X, Y, W, H, Color);
    return;
  }
  if (!AllFinite({X, Y, W, H})) return;
  SetBrush(Color);
  cairo_new_path(Target);
  AddRoundRectFigure(X, Y, W, H, Radii);
  FillBuilt("FillGeometry", "solid", Color, CAIRO_FILL_RULE_WINDING);
}

void TMarroCairoCanvas::FillEllipse(float X, float Y, float W, float H,
                                    const TMarroWebColor& Color) {
  if (!CanDraw() || Color.Alpha == 0 || !AllFinite({X, Y, W, H})) return;
  SetBrush(Color);
  cairo_new_path(Target);
  AddEllipse(Target, X + W / 2.0, Y + H / 2.0, W / 2.0, H / 2.0);
  TMarroCairoTraceEntry entry;
  entry.Op = "FillEllipse";
  entry.Brush = "solid";
  entry.Color = Color;
  entry.Points = {X + W / 2, Y + H / 2, W / 2, H / 2};
  Record(std::move(entry));
  cairo_set_fill_rule(Target, CAIRO_FILL_RULE_WINDING);
  cairo_fill(Target);
}

void TMarroCairoCanvas::StrokeEllipse(float X, float Y, float W, float H,
                                      const TMarroWebColor& Color, float LineWidth) {
  if (!CanDraw() || Color.Alpha == 0 || !AllFinite({X, Y, W, H}) || !(LineWidth > 0)) return;
  SetBrush(Color);
  cairo_new_path(Target);
  AddEllipse(Target, X + W / 2.0, Y + H / 2.0, W / 2.0, H / 2.0);
  TMarroCairoTraceEntry entry;
  entry.Op = "DrawEllipse";
  entry.Brush = "solid";
  entry.Color = Color;
  entry.Width = LineWidth;
  entry.Points = {X + W / 2, Y + H / 2, W / 2, H / 2};
  Record(std::move(entry));
  cairo_set_line_width(Target, LineWidth);
  cairo_set_line_cap(Target, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Target, CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(Target, 10);
  cairo_set_dash(Target, nullptr, 0, 0);
  cairo_stroke(Target);
}

void TMarroCairoCanvas::StrokeRect(float X, float Y, float W, float H, const TMarroWebColor& Color,
                                   float LineWidth) {
  if (!CanDraw() || Color.Alpha == 0 || !(LineWidth > 0)) return;
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return;
  SetBrush(Color);
  cairo_new_path(Target);
  cairo_rectangle(Target, l, t, r - l, b - t);
  TStrokeStyle style;
  style.MiterLimit = 10;
  StrokeBuilt("DrawRectangle", "solid", Color, LineWidth, style);
}

void TMarroCairoCanvas::DrawLine(float X1, float Y1, float X2, float Y2,
                                 const TMarroWebColor& Color, float Width, uint8_t DashKind) {
  if (!CanDraw() || Color.Alpha == 0 || !AllFinite({X1, Y1, X2, Y2}) || !(Width > 0)) return;
  TStrokeStyle style;
  style.MiterLimit = 10;
  if (DashKind == kMarroDashDotted || DashKind == kMarroDashDashed) {
    // The predefined dot (0, 2) and dash (2, 2) patterns count in stroke
    // widths; round caps turn the zero-length dashes into dots.
    style.Cap = CAIRO_LINE_CAP_ROUND;
    style.Join = CAIRO_LINE_JOIN_ROUND;
    style.MiterLimit = 1;
    if (DashKind == kMarroDashDotted) {
      style.Dashes = {0.0, 2.0 * Width};
    } else {
      style.Dashes = {2.0 * Width, 2.0 * Width};
    }
  }
  SetBrush(Color);
  cairo_new_path(Target);
  cairo_move_to(Target, X1, Y1);
  cairo_line_to(Target, X2, Y2);
  StrokeBuilt("DrawLine", "solid", Color, Width, style);
}

void TMarroCairoCanvas::DrawPolyline(std::span<const float> Coords, const TMarroWebColor& Color,
                                     float Width) {
  const size_t n = Coords.size() / 2;
  if (!CanDraw() || Color.Alpha == 0 || n < 2 || !(Width > 0)) return;
  for (size_t i = 0; i < 2 * n; ++i) {
    if (!std::isfinite(Coords[i])) return;
  }
  SetBrush(Color);
  cairo_new_path(Target);
  cairo_move_to(Target, Coords[0], Coords[1]);
  for (size_t i = 1; i < n; ++i) cairo_line_to(Target, Coords[2 * i], Coords[2 * i + 1]);
  TStrokeStyle style;
  style.Cap = CAIRO_LINE_CAP_ROUND;
  style.Join = CAIRO_LINE_JOIN_ROUND;
  style.MiterLimit = 10;
  StrokeBuilt("DrawGeometry", "solid", Color, Width, style);
}

// --- Paths ------------------------------------------------------------------------------------

void TMarroCairoCanvas::BeginPath() {
  PathHashKnown = false;
  Path.clear();
  HasPath = true;
  FigureOpen = false;
  HasPathStart = false;
}

void TMarroCairoCanvas::MoveTo(float X, float Y) {
  PathHashKnown = false;
  if (!HasPath) BeginPath();
  FigureOpen = false;  // an open figure ends open
  Path.push_back(TPathCommand{poBegin, {X, Y, 0, 0, 0, 0}});
  FigureOpen = true;
  PathStartX = X;
  PathStartY = Y;
  HasPathStart = true;
}

void TMarroCairoCanvas::LineTo(float X, float Y) {
  PathHashKnown = false;
  if (!HasPath) return;
  if (!FigureOpen && HasPathStart) {
    Path.push_back(TPathCommand{poBegin, {PathStartX, PathStartY, 0, 0, 0, 0}});
    FigureOpen = true;
  }
  if (FigureOpen) Path.push_back(TPathCommand{poLine, {X, Y, 0, 0, 0, 0}});
}

void TMarroCairoCanvas::BezierTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) {
  PathHashKnown = false;
  if (!HasPath) return;
  if (!FigureOpen && HasPathStart) {
    Path.push_back(TPathCommand{poBegin, {PathStartX, PathStartY, 0, 0, 0, 0}});
    FigureOpen = true;
  }
  if (FigureOpen) Path.push_back(TPathCommand{poBezier, {X1, Y1, X2, Y2, X3, Y3}});
}

void TMarroCairoCanvas::ClosePath() {
  PathHashKnown = false;
  if (!HasPath || !FigureOpen) return;
  Path.push_back(TPathCommand{poClose, {0, 0, 0, 0, 0, 0}});
  FigureOpen = false;
}

void TMarroCairoCanvas::ReleasePath() {
  PathHashKnown = false;
  PathOnTarget = false;
  Path.clear();
  HasPath = false;
  FigureOpen = false;
}

// Builds the path on Target in the current user space; false when a
// coordinate is not finite (nothing is built then).
bool TMarroCairoCanvas::AddPath() {
  cairo_new_path(Target);
  for (const TPathCommand& c : Path) {
    const int count = c.Op == poBezier ? 6 : c.Op == poClose ? 0 : 2;
    for (int i = 0; i < count; ++i) {
      if (!std::isfinite(c.P[i])) {
        cairo_new_path(Target);
        return false;
      }
    }
  }
  for (const TPathCommand& c : Path) {
    switch (c.Op) {
      case poBegin:
        cairo_move_to(Target, c.P[0], c.P[1]);
        break;
      case poLine:
        cairo_line_to(Target, c.P[0], c.P[1]);
        break;
      case poBezier:
        cairo_curve_to(Target, c.P[0], c.P[1], c.P[2], c.P[3], c.P[4], c.P[5]);
        break;
      case poClose:
        cairo_close_path(Target);
        break;
    }
  }
  PathOnTarget = true;
  return true;
}

namespace {

cairo_fill_rule_t FillRuleOf(uint8_t FillRule) {
  return FillRule == kMarroFillEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

}  // namespace

// A path drawn again whole device pixels away paints through the coverage
// kept for it and is not built on the target at all.
void TMarroCairoCanvas::FillPath(const TMarroWebColor& Color, uint8_t FillRule) {
  if (HasPath && CanDraw() && Color.Alpha != 0) {
    SetBrush(Color);
    if (!DrawKept(false, FillRuleOf(FillRule), 0) && AddPath())
      FillBuilt("FillGeometry", "solid", Color, FillRuleOf(FillRule));
  }
  ReleasePath();
}

void TMarroCairoCanvas::StrokePath(const TMarroWebColor& Color, float Width) {
  if (HasPath && CanDraw() && Color.Alpha != 0 && Width > 0) {
    SetBrush(Color);
    if (!DrawKept(true, CAIRO_FILL_RULE_WINDING, Width) && AddPath())
      StrokeBuilt("DrawGeometry", "solid", Color, Width, PathStrokeStyle());
  }
  ReleasePath();
}

void TMarroCairoCanvas::FillStrokePath(const TMarroWebColor& FillColor,
                                       const TMarroWebColor& StrokeColor, float Width,
                                       uint8_t FillRule) {
  if (HasPath && CanDraw()) {
    if (FillColor.Alpha != 0) {
      SetBrush(FillColor);
      if (!DrawKept(false, FillRuleOf(FillRule), 0) && AddPath())
        FillBuilt("FillGeometry", "solid", FillColor, FillRuleOf(FillRule));
    }
    if (StrokeColor.Alpha != 0 && Width > 0) {
      SetBrush(StrokeColor);
      if (!DrawKept(true, CAIRO_FILL_RULE_WINDING, Width) && AddPath())
        StrokeBuilt("DrawGeometry", "solid", StrokeColor, Width, PathStrokeStyle());
    }
  }
  ReleasePath();
}

void TMarroCairoCanvas::EndPath() {
  ReleasePath();
}

bool TMarroCairoCanvas::GetClipBox(float& X, float& Y, float& W, float& H) {
  if (!CanDraw()) return false;
  double l = 0, t = 0, r = 0, b = 0;
  cairo_clip_extents(Target, &l, &t, &r, &b);
  if (!AllFinite({l, t, r, b})) return false;
  X = float(l);
  Y = float(t);
  W = float(std::max(0.0, r - l));
  H = float(std::max(0.0, b - t));
  return true;
}

}  // namespace marro
