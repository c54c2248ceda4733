// Clip paths on the Cairo canvas. A path clip of a few edges is Cairo's own
// while it is the only clip to more than rectangles; a path of more
// edges, or one clipped inside another path clip, clips through a coverage
// mask instead: Cairo clips every drawing to every edge of every path of
// its clip again, where a mask costs once, when its group is popped. Each clip path is kept by its outline,
// fill rule and transform, its profile and mask made once however many
// shapes or instances of a use it clips, and a mask clip directly inside
// another draws through the product of both masks, in one group: nested
// clips cost one mask and one group whatever their depth.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"

namespace marro {

using namespace cairo_canvas_internal;

namespace {

cairo_fill_rule_t ClipRuleOf(uint8_t FillRule) {
  return FillRule == kMarroFillEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
}

// The clip in force, in device pixels.
void DeviceClipExtents(cairo_t* Cr, double& L, double& T, double& R, double& B) {
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  cairo_clip_extents(Cr, &L, &T, &R, &B);
  cairo_restore(Cr);
}

// The product of two coverage masks over the device box Box (left, top,
// width, height), which lies in both.
CairoSurfacePtr MaskProduct(cairo_surface_t* A, int32_t ALeft, int32_t ATop, cairo_surface_t* B,
                            int32_t BLeft, int32_t BTop, const int32_t (&Box)[4]) {
  CairoSurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_A8, Box[2], Box[3]));
  if (cairo_surface_status(out.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(A);
  cairo_surface_flush(B);
  cairo_surface_flush(out.get());
  const uint8_t* a = cairo_image_surface_get_data(A);
  const uint8_t* b = cairo_image_surface_get_data(B);
  uint8_t* o = cairo_image_surface_get_data(out.get());
  const int strideA = cairo_image_surface_get_stride(A);
  const int strideB = cairo_image_surface_get_stride(B);
  const int strideO = cairo_image_surface_get_stride(out.get());
  for (int32_t y = 0; y < Box[3]; ++y) {
    const uint8_t* rowA = a + int64_t(Box[1] + y - ATop) * strideA + (Box[0] - ALeft);
    const uint8_t* rowB = b + int64_t(Box[1] + y - BTop) * strideB + (Box[0] - BLeft);
    uint8_t* rowO = o + int64_t(y) * strideO;
    for (int32_t x = 0; x < Box[2]; ++x) {
      const uint32_t product = uint32_t(rowA[x]) * rowB[x] + 128;
      rowO[x] = uint8_t((product + (product >> 8)) >> 8);  // the product / 255, rounded
    }
  }
  cairo_surface_mark_dirty(out.get());
  return out;
}

}  // namespace

void TMarroCairoCanvas::PushPathClip(uint8_t FillRule) {
  PushPathClipWithin(FillRule, nullptr);
}

void TMarroCairoCanvas::PushPathClipInRect(uint8_t FillRule, float X, float Y, float W, float H) {
  if (!Target || !TransformUsable || !AllFinite({X, Y, W, H}) || !(W >= 0) || !(H >= 0)) {
    PushPathClipWithin(FillRule, nullptr);
    return;
  }
  // The rectangle's device box, a pixel wider on each side than the
  // pixels its edges pass through: what is drawn inside it, antialiasing
  // included, lies within.
  double xs[4] = {X, X + W, X + W, X};
  double ys[4] = {Y, Y, Y + H, Y + H};
  for (int i = 0; i < 4; ++i) cairo_user_to_device(Target, &xs[i], &ys[i]);
  const double within[4] = {std::floor(*std::min_element(xs, xs + 4)) - 1,
                            std::floor(*std::min_element(ys, ys + 4)) - 1,
                            std::ceil(*std::max_element(xs, xs + 4)) + 1,
                            std::ceil(*std::max_element(ys, ys + 4)) + 1};
  PushPathClipWithin(FillRule, AllFinite({within[0], within[1], within[2], within[3]}) ? within
                                                                                      : nullptr);
}

void TMarroCairoCanvas::PushPathClipWithin(uint8_t FillRule, const double* Within) {
  if (!Target) return;
  // Without a path nothing is pushed, not even a placeholder: callers pair
  // path clips with SaveState and RestoreState.
  if (HasPath && CanPushLayer()) {
    const cairo_fill_rule_t rule = ClipRuleOf(FillRule);
    const int32_t layer = LayerCount;
    const bool nested = TransformUsable && ClipHoldsPaths() && !PathIsDeviceRectangle();
    if (nested) MaskInnermostPathClip();
    const bool throughMask = TransformUsable && (Path.size() >= kMaskedClipCommands || nested);
    TKeptClip* kept = throughMask ? KeptClipFor(rule) : nullptr;
    TClipProfile profile;
    bool profiled = false;
    if (kept) {
      profiled = kept->Profiled;
      if (profiled) profile = kept->Profile;
    } else if (TransformUsable) {
      profiled = MakeClipProfile(profile);
      ClipProfilesMade += profiled ? 1 : 0;
    }
    profile.Layer = layer;
    int32_t box[4] = {};
    if (!AddPath()) {
      cairo_new_path(Target);
      PushClipGeometry(rule);
    } else if (!kept || !(kept->MaskMade || MakeClipMask(*kept)) ||
               !(ClipMaskBox(*kept, Within, box) ||
                 (MakeClipMask(*kept) && ClipMaskBox(*kept, Within, box))) ||
               !PushMaskClip(*kept, box)) {
      const bool pathClip = !PathIsDeviceRectangle();
      if (PushClipGeometry(rule) && LayerCount <= kMaxLayers && pathClip) {
        TLayer& pushed = Layers[LayerCount - 1];
        pushed.PathClip = true;
        pushed.ClipPath = std::make_shared<const std::vector<TPathCommand>>(Path);
        pushed.ClipRule = rule;
        cairo_get_matrix(Target, &pushed.ClipMatrix);
      }
    }
    if (profiled && LayerCount > layer) ClipProfiles.push_back(std::move(profile));
  }
  ReleasePath();
}

void TMarroCairoCanvas::MaskInnermostPathClip() {
  const int32_t below = LayerCount - 1;
  if (below < LayerBase || below >= kMaxLayers || LayerKinds[below] != kLayerLayer ||
      !Layers[below].PathClip || !Layers[below].ClipPath) {
    return;
  }
  // Its outline and transform stand in for the path being pushed, which
  // comes back after.
  TLayer layer = std::exchange(Layers[below], TLayer());
  std::vector<TPathCommand> pending = std::move(Path);
  Path = *layer.ClipPath;
  PathHashKnown = false;
  cairo_restore(Target);  // Cairo's clip to the path goes
  --LayerCount;
  cairo_set_matrix(Target, &layer.ClipMatrix);
  TKeptClip* kept = KeptClipFor(layer.ClipRule);
  int32_t box[4] = {};
  if (!AddPath() || !kept || !(kept->MaskMade || MakeClipMask(*kept)) ||
      !ClipMaskBox(*kept, nullptr, box) || !PushMaskClip(*kept, box, false)) {
    // As it was.
    AddPath();
    cairo_save(Target);
    cairo_set_fill_rule(Target, layer.ClipRule);
    cairo_clip(Target);
    PushLayerKind(kLayerLayer, std::move(layer));
  }
  cairo_new_path(Target);
  Path = std::move(pending);
  PathHashKnown = false;
  SyncCairoMatrix();
}

bool TMarroCairoCanvas::ClipHoldsPaths() const {
  for (int32_t i = LayerBase; i < std::min(LayerCount, kMaxLayers); ++i) {
    if (LayerKinds[i] != kLayerPlaceholder && Layers[i].PathClip) return true;
  }
  return false;
}

bool TMarroCairoCanvas::PathIsDeviceRectangle() const {
  if (Transform.B != 0 || Transform.C != 0) return false;
  // A figure of four corners, closed, or back at its start.
  size_t n = Path.size();
  if (n > 0 && Path[n - 1].Op == poClose) --n;
  if (n == 6 && Path[5].Op == poLine && Path[5].P[0] == Path[0].P[0] &&
      Path[5].P[1] == Path[0].P[1]) {
    n = 5;
  }
  if (n != 4 && n != 5) return false;
  if (Path[0].Op != poBegin) return false;
  for (size_t i = 1; i < 4; ++i) {
    if (Path[i].Op != poLine) return false;
  }
  if (n == 5 && Path[4].Op != poLine) return false;
  // Each side along an axis, turning between x and y.
  for (size_t i = 0; i < 4; ++i) {
    const float* p = Path[i].P;
    const float* q = Path[(i + 1) % 4].P;
    const bool alongX = p[1] == q[1], alongY = p[0] == q[0];
    if (alongX == alongY) return false;
    const float* next = Path[(i + 2) % 4].P;
    if (alongX != (q[0] == next[0])) return false;
  }
  if (n == 5 && (Path[4].P[0] != Path[0].P[0] || Path[4].P[1] != Path[0].P[1])) return false;
  return true;
}

TMarroCairoCanvas::TKeptClip* TMarroCairoCanvas::KeptClipFor(cairo_fill_rule_t Rule) {
  if (!Target || !TransformUsable) return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(Target, &m);
  const double matrix[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  // A target that tells its pixels: an image surface, placed by its offset.
  double target[4] = {};
  cairo_surface_t* surface = cairo_get_target(Target);
  const bool wholeTarget = cairo_surface_get_type(surface) == CAIRO_SURFACE_TYPE_IMAGE;
  if (wholeTarget) {
    double offsetX = 0, offsetY = 0;
    cairo_surface_get_device_offset(surface, &offsetX, &offsetY);
    target[0] = -offsetX;
    target[1] = -offsetY;
    target[2] = target[0] + cairo_image_surface_get_width(surface);
    target[3] = target[1] + cairo_image_surface_get_height(surface);
  }
  const uint64_t hash = OutlineHash();
  for (TKeptClip& kept : KeptClips) {
    if (kept.Hash == hash && kept.Rule == Rule &&
        std::memcmp(kept.Matrix, matrix, sizeof matrix) == 0 && kept.WholeTarget == wholeTarget &&
        std::memcmp(kept.TargetBox, target, sizeof target) == 0 &&
        kept.Path->size() == Path.size() &&
        std::equal(kept.Path->begin(), kept.Path->end(), Path.begin(),
                   [](const TPathCommand& A, const TPathCommand& B) {
                     return A.Op == B.Op && std::memcmp(A.P, B.P, sizeof A.P) == 0;
                   })) {
      kept.LastUsed = ++KeptClipClock;
      return &kept;
    }
  }
  // Room for one more: the clips used longest ago go.
  const int64_t pathBytes = int64_t(Path.size() * sizeof(TPathCommand));
  while (!KeptClips.empty() &&
         (KeptClips.size() >= kKeptClipCount || KeptClipBytes + pathBytes > kKeptClipBytes)) {
    const auto oldest = std::min_element(
        KeptClips.begin(), KeptClips.end(),
        [](const TKeptClip& A, const TKeptClip& B) { return A.LastUsed < B.LastUsed; });
    KeptClipBytes -= oldest->Bytes;
    KeptClips.erase(oldest);
  }
  TKeptClip clip;
  clip.Hash = hash;
  clip.Path = std::make_shared<const std::vector<TPathCommand>>(Path);
  clip.Rule = Rule;
  std::copy(matrix, matrix + 6, clip.Matrix);
  clip.WholeTarget = wholeTarget;
  std::copy(target, target + 4, clip.TargetBox);
  clip.Profiled = MakeClipProfile(clip.Profile);
  ClipProfilesMade += clip.Profiled ? 1 : 0;
  clip.Bytes = pathBytes;
  clip.LastUsed = ++KeptClipClock;
  KeptClipBytes += clip.Bytes;
  KeptClips.push_back(std::move(clip));
  return &KeptClips.back();
}

bool TMarroCairoCanvas::ClipMaskBox(const TKeptClip& Clip, const double* Within,
                                    int32_t (&Box)[4]) const {
  double l = 0, t = 0, r = 0, b = 0;
  DeviceClipExtents(Target, l, t, r, b);
  if (Within) {
    l = std::max(l, Within[0]);
    t = std::max(t, Within[1]);
    r = std::min(r, Within[2]);
    b = std::min(b, Within[3]);
  }
  l = std::floor(l);
  t = std::floor(t);
  r = std::ceil(r);
  b = std::ceil(b);
  if (!AllFinite({l, t, r, b})) return false;
  // Where the outline lies within the clip: the mask must cover it.
  l = std::max(l, std::floor(Clip.Extent[0]));
  t = std::max(t, std::floor(Clip.Extent[1]));
  r = std::min(r, std::ceil(Clip.Extent[2]));
  b = std::min(b, std::ceil(Clip.Extent[3]));
  const double maskL = Clip.Box[0], maskT = Clip.Box[1];
  const double maskR = maskL + Clip.Box[2], maskB = maskT + Clip.Box[3];
  if (!(l < r) || !(t < b)) {
    std::fill(std::begin(Box), std::end(Box), 0);  // nothing shows
    return true;
  }
  if (Clip.Box[2] == 0) {
    // The mask was made empty: the outline lies off the target, or
    // beyond the clip of a target that does not tell its size.
    if (Clip.Extent[2] - Clip.Extent[0] > 0 && !Clip.WholeTarget) return false;
    std::fill(std::begin(Box), std::end(Box), 0);
    return true;
  }
  // A clip in force that reaches past the target takes nothing more.
  if (!Clip.WholeTarget && (l < maskL || t < maskT || r > maskR || b > maskB)) return false;
  l = std::max(l, maskL);
  t = std::max(t, maskT);
  r = std::min(r, maskR);
  b = std::min(b, maskB);
  if (!(l < r) || !(t < b)) {
    std::fill(std::begin(Box), std::end(Box), 0);
    return true;
  }
  Box[0] = int32_t(l);
  Box[1] = int32_t(t);
  Box[2] = int32_t(r - l);
  Box[3] = int32_t(b - t);
  return true;
}

bool TMarroCairoCanvas::PushMaskClip(const TKeptClip& Clip, const int32_t (&Box)[4],
                                     bool Traced) {
  if (Box[2] <= 0 || Box[3] <= 0) {
    if (Traced) RecordPath("PushLayer", "", TMarroWebColor(), 0);
    cairo_new_path(Target);
    // Nothing shows: a clip to no pixel.
    cairo_save(Target);
    cairo_rectangle(Target, 0, 0, 0, 0);
    cairo_clip(Target);
    PushLayerKind(kLayerLayer, TLayer());
    return true;
  }
  TLayer layer;
  layer.Group = true;
  layer.Bounded = true;
  int32_t box[4] = {Box[0], Box[1], Box[2], Box[3]};
  // Directly inside another mask clip whose group is open: that group ends
  // here (what was drawn in it goes through its mask), and this one draws
  // through both masks at once; the one below begins again when this one
  // is popped.
  const int32_t below = LayerCount - 1;
  TLayer* outer = below >= LayerBase && below < kMaxLayers && LayerKinds[below] == kLayerLayer &&
                          Layers[below].ClipMask && Layers[below].Group
                      ? &Layers[below]
                      : nullptr;
  if (outer) {
    const int32_t outerR = outer->ClipLeft + cairo_image_surface_get_width(outer->ClipMask.get());
    const int32_t outerB = outer->ClipTop + cairo_image_surface_get_height(outer->ClipMask.get());
    const int32_t l = std::max(box[0], outer->ClipLeft), t = std::max(box[1], outer->ClipTop);
    const int32_t r = std::min(box[0] + box[2], outerR), b = std::min(box[1] + box[3], outerB);
    box[0] = l;
    box[1] = t;
    box[2] = std::max(0, r - l);
    box[3] = std::max(0, b - t);
    const int64_t bytes = int64_t(box[2]) * box[3];
    // Past the budget of the products held, Cairo clips to the path.
    if (ComposedMaskBytes + bytes > kComposedMaskBytes) return false;
    if (box[2] > 0 && box[3] > 0) {
      layer.ClipMask = MaskProduct(outer->ClipMask.get(), outer->ClipLeft, outer->ClipTop,
                                   Clip.Mask.get(), Clip.Box[0], Clip.Box[1], box);
    }
    if (!layer.ClipMask) {
      outer = nullptr;  // no memory for the product, or nothing in common
      box[0] = Box[0];
      box[1] = Box[1];
      box[2] = Box[2];
      box[3] = Box[3];
    } else {
      ++ClipMasksComposed;
      ComposedMaskBytes += MaskBytes(layer.ClipMask.get());
      if (Traced) RecordPath("PushLayer", "", TMarroWebColor(), 0);
      cairo_new_path(Target);
      const CairoPatternPtr group(cairo_pop_group(Target));
      cairo_set_source(Target, group.get());
      cairo_save(Target);
      cairo_identity_matrix(Target);
      cairo_mask_surface(Target, outer->ClipMask.get(), outer->ClipLeft, outer->ClipTop);
      cairo_restore(Target);
      // The state the new group saves would hold the ended one.
      cairo_set_source_rgb(Target, 0, 0, 0);
      SyncCairoMatrix();
      outer->Group = false;
      layer.ResumesBelow = true;
    }
  }
  if (!layer.ClipMask) {
    if (Traced) RecordPath("PushLayer", "", TMarroWebColor(), 0);
    cairo_new_path(Target);
    // The kept mask itself, shared.
    layer.ClipMask.reset(cairo_surface_reference(Clip.Mask.get()));
    layer.ClipLeft = Clip.Box[0];
    layer.ClipTop = Clip.Box[1];
  } else {
    layer.ClipLeft = box[0];
    layer.ClipTop = box[1];
  }
  // What lies outside the box shows nothing: the clip keeps the group, and
  // everything drawn into it, to the box.
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_rectangle(Target, box[0], box[1], box[2], box[3]);
  cairo_clip(Target);
  SyncCairoMatrix();
  cairo_push_group(Target);
  PushLayerKind(kLayerLayer, std::move(layer));
  return true;
}

bool TMarroCairoCanvas::MakeClipProfile(TClipProfile& Profile) const {
  cairo_matrix_t m;
  cairo_get_matrix(Target, &m);
  // The edges in device space: each segment, the closing edge of each
  // figure, and for a curve every edge between its control points, whose
  // hull holds it.
  std::vector<std::array<double, 4>> edges;
  edges.reserve(Path.size() + 8);
  double startX = 0, startY = 0, lastX = 0, lastY = 0;
  bool open = false;
  double top = INFINITY, bottom = -INFINITY;
  const auto device = [&](float X, float Y, double& DX, double& DY) {
    DX = X;
    DY = Y;
    cairo_matrix_transform_point(&m, &DX, &DY);
    top = std::min(top, DY);
    bottom = std::max(bottom, DY);
  };
  const auto close = [&] {
    if (open && (lastX != startX || lastY != startY)) edges.push_back({lastX, lastY, startX, startY});
    open = false;
  };
  for (const TPathCommand& c : Path) {
    double x = 0, y = 0;
    switch (c.Op) {
      case poBegin:
        close();
        device(c.P[0], c.P[1], x, y);
        startX = lastX = x;
        startY = lastY = y;
        open = true;
        break;
      case poLine:
        device(c.P[0], c.P[1], x, y);
        edges.push_back({lastX, lastY, x, y});
        lastX = x;
        lastY = y;
        open = true;
        break;
      case poBezier: {
        double p[4][2] = {{lastX, lastY}};
        for (int i = 0; i < 3; ++i) device(c.P[2 * i], c.P[2 * i + 1], p[i + 1][0], p[i + 1][1]);
        for (int i = 0; i < 4; ++i) {
          for (int k = i + 1; k < 4; ++k) edges.push_back({p[i][0], p[i][1], p[k][0], p[k][1]});
        }
        lastX = p[3][0];
        lastY = p[3][1];
        open = true;
        break;
      }
      case poClose:
        close();
        lastX = startX;
        lastY = startY;
        break;
    }
  }
  close();
  if (!std::isfinite(top) || !std::isfinite(bottom)) return false;
  top = std::floor(top);
  bottom = std::ceil(bottom);
  const int32_t bands =
      int32_t(std::clamp(bottom - top, 1.0, double(kClipProfileBands)));
  Profile.Top = top;
  Profile.Band = std::max(1.0, bottom - top) / bands;
  Profile.Left.assign(size_t(bands), INFINITY);
  Profile.Right.assign(size_t(bands), -INFINITY);
  const auto bandOf = [&](double Y) {
    return std::clamp(int32_t(std::floor((Y - top) / Profile.Band)), 0, bands - 1);
  };
  const auto extend = [&](int32_t K, double X) {
    Profile.Left[size_t(K)] = std::min(Profile.Left[size_t(K)], float(std::floor(X)));
    Profile.Right[size_t(K)] = std::max(Profile.Right[size_t(K)], float(std::ceil(X)));
  };
  for (auto [x0, y0, x1, y1] : edges) {
    if (!AllFinite({x0, y0, x1, y1})) return false;
    if (y0 > y1) {
      std::swap(x0, x1);
      std::swap(y0, y1);
    }
    const int32_t k0 = bandOf(y0), k1 = bandOf(y1);
    if (k0 == k1) {
      extend(k0, x0);
      extend(k0, x1);
      continue;
    }
    const double slope = (x1 - x0) / (y1 - y0);
    for (int32_t k = k0; k <= k1; ++k) {
      const double ya = std::max(y0, top + k * Profile.Band);
      const double yb = std::min(y1, top + (k + 1) * Profile.Band);
      extend(k, x0 + (ya - y0) * slope);
      extend(k, x0 + (yb - y0) * slope);
    }
  }
  Profile.Pixels = 0;
  for (int32_t k = 0; k < bands; ++k) {
    const double span = double(Profile.Right[size_t(k)]) - Profile.Left[size_t(k)];
    // A pixel of antialiasing on each side and each band's rows rounded out.
    if (span >= 0) Profile.Pixels += (span + 2) * (Profile.Band + 1);
  }
  return true;
}

bool TMarroCairoCanvas::BoxOutsideClipProfiles(double L, double T, double R, double B) const {
  for (const TClipProfile& p : ClipProfiles) {
    if (p.Layer < LayerBase || p.Layer >= LayerCount) continue;
    const int32_t bands = int32_t(p.Left.size());
    // A pixel of antialiasing on each side.
    const double k0 = std::floor((T - 1 - p.Top) / p.Band);
    const double k1 = std::floor((B + 1 - p.Top) / p.Band);
    if (k1 < 0 || k0 >= bands) return true;
    bool meets = false;
    for (int32_t k = int32_t(std::max(0.0, k0)); k <= int32_t(std::min(k1, bands - 1.0)); ++k) {
      if (p.Left[size_t(k)] <= p.Right[size_t(k)] && L - 1 <= p.Right[size_t(k)] &&
          R + 1 >= p.Left[size_t(k)]) {
        meets = true;
        break;
      }
    }
    if (!meets) return true;
  }
  return false;
}

double TMarroCairoCanvas::ClipPixels() {
  double pixels = INFINITY;
  for (const TClipProfile& p : ClipProfiles) {
    if (p.Layer >= LayerBase && p.Layer < LayerCount) pixels = std::min(pixels, p.Pixels);
  }
  return pixels;
}

}  // namespace marro
