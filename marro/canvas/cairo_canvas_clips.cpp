// Clip paths on the Cairo canvas. A path clip of a few edges is Cairo's own
// while it is the only clip to more than rectangles; a path of more
// edges, or one clipped inside another path clip, clips through a coverage
// mask instead: Cairo clips every drawing to every edge of every path of
// its clip again, where a mask costs once, when its group is popped. Each
// clip path is kept by its outline, fill rule and linear transform, the
// translation's whole pixels an offset, its profile made once and its
// coverage in tiles made where a shape drawn under it reaches, however many
// shapes or instances of a use it clips. A mask clip directly inside
// another draws through the product of both masks, in one group, and the
// outer one's mask waits in runs meanwhile: nested clips cost one mask
// and one group whatever their depth.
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

// A coverage mask as runs of equal bytes, row after row, each run its
// length less one and its byte: a clip's mask is mostly runs of 0 and 255
// but along its edges.
std::vector<uint8_t> MaskRuns(cairo_surface_t* Mask) {
  cairo_surface_flush(Mask);
  const uint8_t* data = cairo_image_surface_get_data(Mask);
  const int stride = cairo_image_surface_get_stride(Mask);
  const int width = cairo_image_surface_get_width(Mask);
  const int height = cairo_image_surface_get_height(Mask);
  std::vector<uint8_t> runs;
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + int64_t(y) * stride;
    for (int x = 0; x < width;) {
      const uint8_t value = row[x];
      const int limit = std::min(256, width - x);
      int n = 1;
      // Long runs eight bytes at a time.
      const uint64_t word = 0x0101010101010101ull * value;
      for (uint64_t next = 0; n + 8 <= limit; n += 8) {
        std::memcpy(&next, row + x + n, 8);
        if (next != word) break;
      }
      while (n < limit && row[x + n] == value) ++n;
      runs.push_back(uint8_t(n - 1));
      runs.push_back(value);
      x += n;
    }
  }
  runs.shrink_to_fit();
  return runs;
}

}  // namespace

CairoSurfacePtr cairo_canvas_internal::ClipMaskFromRuns(const std::vector<uint8_t>& Runs,
                                                        int32_t Width, int32_t Height) {
  CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, Width, Height));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(mask.get());
  uint8_t* data = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  size_t i = 0;
  for (int32_t y = 0; y < Height; ++y) {
    uint8_t* row = data + int64_t(y) * stride;
    for (int32_t x = 0; x < Width && i + 1 < Runs.size(); i += 2) {
      const int n = std::min(int(Runs[i]) + 1, Width - x);
      std::memset(row + x, Runs[i + 1], size_t(n));
      x += n;
    }
  }
  cairo_surface_mark_dirty(mask.get());
  return mask;
}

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
    int32_t offsetX = 0, offsetY = 0;
    TKeptClip* kept = throughMask ? KeptClipFor(rule, offsetX, offsetY) : nullptr;
    TClipProfile profile;
    bool profiled = false;
    if (kept) {
      profiled = true;
      profile = kept->Profile;
      profile.Top += offsetY;
      for (float& x : profile.Left) x += float(offsetX);
      for (float& x : profile.Right) x += float(offsetX);
    } else if (TransformUsable) {
      profiled = MakeClipProfile(profile);
      ClipProfilesMade += profiled ? 1 : 0;
    }
    profile.Layer = layer;
    if (!AddPath()) {
      cairo_new_path(Target);
      PushClipGeometry(rule);
    } else if (!kept || !PushKeptClip(*kept, offsetX, offsetY, Within)) {
      if (kept) AddPath();  // making the mask took the path off the target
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
  int32_t offsetX = 0, offsetY = 0;
  TKeptClip* kept = KeptClipFor(layer.ClipRule, offsetX, offsetY);
  if (!kept || !PushKeptClip(*kept, offsetX, offsetY, nullptr, false)) {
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

TMarroCairoCanvas::TKeptClip* TMarroCairoCanvas::KeptClipFor(cairo_fill_rule_t Rule,
                                                             int32_t& OffsetX, int32_t& OffsetY) {
  if (!Target || !TransformUsable) return nullptr;
  cairo_matrix_t m;
  cairo_get_matrix(Target, &m);
  const double wholeX = std::floor(m.x0), wholeY = std::floor(m.y0);
  if (!(std::fabs(wholeX) < 1e9) || !(std::fabs(wholeY) < 1e9)) return nullptr;
  OffsetX = int32_t(wholeX);
  OffsetY = int32_t(wholeY);
  const double linear[4] = {m.xx, m.yx, m.xy, m.yy};
  const double place[2] = {m.x0 - wholeX, m.y0 - wholeY};
  const uint64_t hash = OutlineHash();
  if (KeepClipMasks) {
    for (const std::unique_ptr<TKeptClip>& kept : KeptClips) {
      if (kept->Hash == hash && kept->Rule == Rule &&
          std::memcmp(kept->Linear, linear, sizeof linear) == 0 &&
          std::memcmp(kept->Place, place, sizeof place) == 0 && kept->Path->size() == Path.size() &&
          std::equal(kept->Path->begin(), kept->Path->end(), Path.begin(),
                     [](const TPathCommand& A, const TPathCommand& B) {
                       return A.Op == B.Op && std::memcmp(A.P, B.P, sizeof A.P) == 0;
                     })) {
        kept->LastUsed = ++KeptClipClock;
        return kept.get();
      }
    }
  } else {
    KeptClips.clear();
    KeptClipBytes = 0;
  }
  auto clip = std::make_unique<TKeptClip>();
  const cairo_matrix_t atNoOffset = {m.xx, m.yx, m.xy, m.yy, place[0], place[1]};
  if (!MakeClipProfile(clip->Profile, &atNoOffset)) return nullptr;
  ++ClipProfilesMade;
  clip->Profiled = true;
  // Its extent: the spans of its profile's bands.
  const TClipProfile& p = clip->Profile;
  clip->Extent[0] = INFINITY;
  clip->Extent[2] = -INFINITY;
  for (size_t k = 0; k < p.Left.size(); ++k) {
    if (p.Left[k] > p.Right[k]) continue;
    clip->Extent[0] = std::min(clip->Extent[0], double(p.Left[k]));
    clip->Extent[2] = std::max(clip->Extent[2], double(p.Right[k]));
  }
  clip->Extent[1] = p.Top;
  clip->Extent[3] = p.Top + p.Band * double(p.Left.size());
  clip->Hash = hash;
  clip->Path = std::make_shared<const std::vector<TPathCommand>>(Path);
  clip->Rule = Rule;
  std::copy(linear, linear + 4, clip->Linear);
  std::copy(place, place + 2, clip->Place);
  clip->Bytes = int64_t(Path.size() * sizeof(TPathCommand));
  clip->LastUsed = ++KeptClipClock;
  // Room for one more: the clips used longest ago go.
  while (!KeptClips.empty() &&
         (KeptClips.size() >= kKeptClipCount || KeptClipBytes + clip->Bytes > kKeptClipBytes)) {
    const auto oldest =
        std::min_element(KeptClips.begin(), KeptClips.end(),
                         [](const auto& A, const auto& B) { return A->LastUsed < B->LastUsed; });
    KeptClipBytes -= (*oldest)->Bytes;
    KeptClips.erase(oldest);
  }
  KeptClipBytes += clip->Bytes;
  KeptClips.push_back(std::move(clip));
  return KeptClips.back().get();
}

void TMarroCairoCanvas::TrimKeptClips(const TKeptClip* Keep) {
  while (KeptClipBytes > kKeptClipBytes) {
    auto oldest = KeptClips.end();
    for (auto it = KeptClips.begin(); it != KeptClips.end(); ++it) {
      if (it->get() != Keep && (oldest == KeptClips.end() || (*it)->LastUsed < (*oldest)->LastUsed))
        oldest = it;
    }
    if (oldest == KeptClips.end()) break;
    KeptClipBytes -= (*oldest)->Bytes;
    KeptClips.erase(oldest);
  }
  if (KeptClipBytes <= kKeptClipBytes) return;
  // The one kept alone holds too much: its tiles go, its outline stays.
  for (const std::unique_ptr<TKeptClip>& kept : KeptClips) {
    if (kept.get() != Keep) continue;
    const int64_t outline = int64_t(kept->Path->size() * sizeof(TPathCommand));
    KeptClipBytes -= kept->Bytes - outline;
    kept->Bytes = outline;
    kept->Tiles.clear();
  }
}

bool TMarroCairoCanvas::ClipMaskBox(const TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY,
                                    const double* Within, int32_t (&Box)[4]) const {
  double l = 0, t = 0, r = 0, b = 0;
  DeviceClipExtents(Target, l, t, r, b);
  if (Within && KeepClipMasks) {
    l = std::max(l, Within[0]);
    t = std::max(t, Within[1]);
    r = std::min(r, Within[2]);
    b = std::min(b, Within[3]);
  }
  // Where the outline lies: the mask must cover it there.
  l = std::floor(std::max(l, Clip.Extent[0] + OffsetX));
  t = std::floor(std::max(t, Clip.Extent[1] + OffsetY));
  r = std::ceil(std::min(r, Clip.Extent[2] + OffsetX));
  b = std::ceil(std::min(b, Clip.Extent[3] + OffsetY));
  if (!AllFinite({l, t, r, b})) return false;
  if (!(l < r) || !(t < b)) {
    std::fill(std::begin(Box), std::end(Box), 0);  // nothing shows
    return true;
  }
  if (r - l > kMaxSide || b - t > kMaxSide || (r - l) * (b - t) > double(kMaxPixels) ||
      std::fabs(l) > 1e9 || std::fabs(t) > 1e9) {
    return false;
  }
  Box[0] = int32_t(l);
  Box[1] = int32_t(t);
  Box[2] = int32_t(r - l);
  Box[3] = int32_t(b - t);
  return true;
}

CairoSurfacePtr TMarroCairoCanvas::ClipMaskOver(TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY,
                                                const int32_t (&Box)[4], const int32_t (&Made)[4]) {
  // The tiles, at no offset, that the box meets, and those made now where
  // missing: the ones Made meets.
  const int32_t left = Box[0] - OffsetX, top = Box[1] - OffsetY;
  const int32_t c0 = FloorDiv(left, kClipTile), r0 = FloorDiv(top, kClipTile);
  const int32_t c1 = FloorDiv(left + Box[2] - 1, kClipTile);
  const int32_t r1 = FloorDiv(top + Box[3] - 1, kClipTile);
  const int32_t madeC0 = FloorDiv(Made[0] - OffsetX, kClipTile);
  const int32_t madeR0 = FloorDiv(Made[1] - OffsetY, kClipTile);
  const int32_t madeC1 = FloorDiv(Made[0] - OffsetX + Made[2] - 1, kClipTile);
  const int32_t madeR1 = FloorDiv(Made[1] - OffsetY + Made[3] - 1, kClipTile);
  int32_t missing[4] = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (int32_t row = madeR0; row <= madeR1; ++row) {
    for (int32_t column = madeC0; column <= madeC1; ++column) {
      if (Clip.Tiles.count(TileKey(column, row))) continue;
      missing[0] = std::min(missing[0], column);
      missing[1] = std::min(missing[1], row);
      missing[2] = std::max(missing[2], column);
      missing[3] = std::max(missing[3], row);
    }
  }
  if (missing[0] <= missing[2] &&
      !MakeClipTiles(Clip, missing[0], missing[1], missing[2], missing[3])) {
    return nullptr;
  }
  CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, Box[2], Box[3]));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(mask.get());
  uint8_t* data = cairo_image_surface_get_data(mask.get());
  const int stride = cairo_image_surface_get_stride(mask.get());
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t column = c0; column <= c1; ++column) {
      const auto tile = Clip.Tiles.find(TileKey(column, row));
      if (tile == Clip.Tiles.end() || tile->second.empty()) continue;
      const int32_t tileX = column * kClipTile, tileY = row * kClipTile;
      const int32_t x0 = std::max(tileX, left), x1 = std::min(tileX + kClipTile, left + Box[2]);
      const int32_t y0 = std::max(tileY, top), y1 = std::min(tileY + kClipTile, top + Box[3]);
      for (int32_t y = y0; y < y1; ++y) {
        std::memcpy(data + int64_t(y - top) * stride + (x0 - left),
                    tile->second.data() + size_t(y - tileY) * kClipTile + size_t(x0 - tileX),
                    size_t(x1 - x0));
      }
    }
  }
  cairo_surface_mark_dirty(mask.get());
  TrimKeptClips(&Clip);
  return mask;
}

bool TMarroCairoCanvas::PushKeptClip(TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY,
                                     const double* Within, bool Traced) {
  int32_t box[4] = {};
  if (!ClipMaskBox(Clip, OffsetX, OffsetY, Within, box)) return false;
  CairoSurfacePtr mask;
  if (box[2] > 0 && box[3] > 0) {
    // A clip first used where the part of it that can show is small beside
    // what the kept clips may hold is made whole at once, as each making
    // walks all its edges; the tiles of a larger one are made as shapes
    // reach them.
    int32_t whole[4] = {};
    const bool small = Within && Clip.Tiles.empty() &&
                       ClipMaskBox(Clip, OffsetX, OffsetY, nullptr, whole) &&
                       int64_t(whole[2]) * whole[3] <= kKeptClipBytes / 8;
    mask = ClipMaskOver(Clip, OffsetX, OffsetY, box, small ? whole : box);
    if (!mask) return false;
  }
  return PushMaskClip(std::move(mask), box, Traced);
}

bool TMarroCairoCanvas::PushMaskClip(CairoSurfacePtr Mask, const int32_t (&Box)[4], bool Traced) {
  if (Box[2] <= 0 || Box[3] <= 0 || !Mask) {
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
  // is popped, its mask held in runs until then.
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
    // Past the budget of the masks held, Cairo clips to the path.
    if (ComposedMaskBytes + bytes > kComposedMaskBytes) return false;
    if (box[2] > 0 && box[3] > 0) {
      layer.ClipMask = MaskProduct(outer->ClipMask.get(), outer->ClipLeft, outer->ClipTop,
                                   Mask.get(), Box[0], Box[1], box);
    }
    if (!layer.ClipMask) {
      outer = nullptr;  // no memory for the product, or nothing in common
      box[0] = Box[0];
      box[1] = Box[1];
      box[2] = Box[2];
      box[3] = Box[3];
    } else {
      ++ClipMasksComposed;
      Mask.reset();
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
      // One composed mask at a time: the outer one waits in runs.
      outer->HeldWidth = cairo_image_surface_get_width(outer->ClipMask.get());
      outer->HeldHeight = cairo_image_surface_get_height(outer->ClipMask.get());
      outer->HeldMask = MaskRuns(outer->ClipMask.get());
      if (outer->ResumesBelow) ComposedMaskBytes -= MaskBytes(outer->ClipMask.get());
      ComposedMaskBytes += int64_t(outer->HeldMask.size());
      outer->ClipMask.reset();
      ComposedMaskBytes += MaskBytes(layer.ClipMask.get());
      layer.ResumesBelow = true;
    }
  }
  if (!layer.ClipMask) {
    if (Traced) RecordPath("PushLayer", "", TMarroWebColor(), 0);
    cairo_new_path(Target);
    layer.ClipMask = std::move(Mask);
  }
  layer.ClipLeft = box[0];
  layer.ClipTop = box[1];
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

bool TMarroCairoCanvas::MakeClipProfile(TClipProfile& Profile, const cairo_matrix_t* M) const {
  cairo_matrix_t m;
  if (M)
    m = *M;
  else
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
