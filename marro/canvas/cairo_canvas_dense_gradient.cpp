// Gradients of more colour points than the device pixels along them can
// show. A repeating gradient unrolls its period into up to a million points;
// Cairo adds stops one by one in a sorted list and its rasteriser looks a
// pixel's stop up from the start of that list, so such a gradient would cost
// time with the square of its points. Only the part of the gradient line
// that the clip shows is sampled, one cell per device pixel, each cell
// painting the average colour of the points it holds: a period below a
// device pixel shows as its average colour, as it would on screen.
#include <algorithm>
#include <cmath>
#include <vector>

#include "marro/canvas/cairo_canvas_internal.h"

namespace marro::cairo_canvas_internal {

namespace {

// Cells of a linear gradient's strip; a strip is one row of an image.
constexpr int32_t kMaxStripCells = 16384;
// Stops a radial gradient is sampled into: Cairo's rasteriser pays for each
// stop on every pixel, so fewer stops than pixels along the radius.
constexpr int32_t kMaxRadialCells = 1024;

struct TPremultiplied {
  double R = 0, G = 0, B = 0, A = 0;
};

TPremultiplied Premultiply(const TMarroWebColor& C) {
  const double a = C.Alpha / 255.0;
  return {C.Red / 255.0 * a, C.Green / 255.0 * a, C.Blue / 255.0 * a, a};
}

// Points in offset order, as Cairo orders its stops (a stable sort), without
// points whose offset is not a number: Points itself when it is so already,
// else a copy in Storage. Periods unrolled in single precision may step
// back by a rounding error; such steps are evened out rather than sorted.
const std::vector<TMarroColorPoint>& OrderedPoints(const std::vector<TMarroColorPoint>& Points,
                                                   std::vector<TMarroColorPoint>& Storage) {
  bool finite = true;
  double drop = 0;
  for (size_t i = 0; i < Points.size(); ++i) {
    if (!std::isfinite(Points[i].Offset)) finite = false;
    if (i > 0) drop = std::max(drop, double(Points[i - 1].Offset) - Points[i].Offset);
  }
  if (finite && drop <= 0) return Points;
  Storage.clear();
  for (const TMarroColorPoint& p : Points) {
    if (std::isfinite(p.Offset)) Storage.push_back(p);
  }
  if (drop <= 1e-5) {
    for (size_t i = 1; i < Storage.size(); ++i)
      Storage[i].Offset = std::max(Storage[i].Offset, Storage[i - 1].Offset);
  } else {
    std::stable_sort(Storage.begin(), Storage.end(),
                     [](const auto& A, const auto& B) { return A.Offset < B.Offset; });
  }
  return Storage;
}

// The average colours of Count equal cells from U to V of the piecewise
// linear gradient through Points (sorted, U and V within their span).
std::vector<TPremultiplied> CellAverages(const std::vector<TMarroColorPoint>& Points, double U,
                                         double V, int32_t Count) {
  std::vector<TPremultiplied> cells(static_cast<size_t>(Count));
  const double h = (V - U) / Count;
  size_t i = 0;  // the first segment that may reach into the current cell
  for (int32_t k = 0; k < Count; ++k) {
    const double c0 = U + k * h;
    const double c1 = k + 1 == Count ? V : U + (k + 1) * h;
    while (i + 2 < Points.size() && Points[i + 1].Offset <= c0) ++i;
    TPremultiplied sum;
    double covered = 0;
    for (size_t j = i; j + 1 < Points.size() && Points[j].Offset < c1; ++j) {
      const double o0 = Points[j].Offset;
      const double o1 = Points[j + 1].Offset;
      const double s = std::max(o0, c0);
      const double e = std::min(o1, c1);
      if (!(e > s)) continue;
      const TPremultiplied p0 = Premultiply(Points[j].Color);
      const TPremultiplied p1 = Premultiply(Points[j + 1].Color);
      // The mean of a linear piece over [s, e] is its value at the middle.
      const double f = ((s + e) / 2 - o0) / (o1 - o0);
      const double w = e - s;
      sum.R += (p0.R + (p1.R - p0.R) * f) * w;
      sum.G += (p0.G + (p1.G - p0.G) * f) * w;
      sum.B += (p0.B + (p1.B - p0.B) * f) * w;
      sum.A += (p0.A + (p1.A - p0.A) * f) * w;
      covered += w;
    }
    if (covered > 0) {
      cells[size_t(k)] = {sum.R / covered, sum.G / covered, sum.B / covered, sum.A / covered};
    } else {
      // A cell of no width, or one that only hard stops touch.
      const auto after =
          std::upper_bound(Points.begin(), Points.end(), c0,
                           [](double T, const TMarroColorPoint& P) { return T < P.Offset; });
      cells[size_t(k)] =
          Premultiply(after == Points.begin() ? Points.front().Color : std::prev(after)->Color);
    }
  }
  return cells;
}

// The device clip's corners mapped by DeviceToGradient, as gradient
// coordinates (x, y pairs).
// The matrix from device space to the space UserToSpace leads to from
// Cr's user space; false when the user space is degenerate.
bool DeviceToSpace(cairo_t* Cr, const cairo_matrix_t& UserToSpace, cairo_matrix_t& Result) {
  cairo_matrix_t deviceToUser;
  cairo_get_matrix(Cr, &deviceToUser);
  if (cairo_matrix_invert(&deviceToUser) != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_multiply(&Result, &deviceToUser, &UserToSpace);
  return true;
}

bool ClipCorners(cairo_t* Cr, const cairo_matrix_t& DeviceToGradient, double (&Corners)[8]) {
  double x0, y0, x1, y1;
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  cairo_clip_extents(Cr, &x0, &y0, &x1, &y1);
  cairo_restore(Cr);
  if (!AllFinite({x0, y0, x1, y1})) return false;
  const double xs[4] = {x0, x1, x1, x0};
  const double ys[4] = {y0, y0, y1, y1};
  for (int c = 0; c < 4; ++c) {
    double x = xs[c], y = ys[c];
    cairo_matrix_transform_point(&DeviceToGradient, &x, &y);
    Corners[2 * c] = x;
    Corners[2 * c + 1] = y;
  }
  return true;
}

CairoPatternPtr SolidPattern(const TMarroWebColor& C) {
  return CairoPatternPtr(
      cairo_pattern_create_rgba(C.Red / 255.0, C.Green / 255.0, C.Blue / 255.0, C.Alpha / 255.0));
}

}  // namespace

CairoPatternPtr DenseLinearGradient(cairo_t* Cr, const std::vector<TMarroColorPoint>& Points,
                                    double SX, double SY, double EX, double EY,
                                    const cairo_matrix_t& UserToGradient, uint8_t Spread) {
  std::vector<TMarroColorPoint> storage;
  const std::vector<TMarroColorPoint>* ordered = &OrderedPoints(Points, storage);
  if (ordered->size() < 2) return nullptr;
  const bool periodic = Spread == 1 || Spread == 2;
  if (periodic && (ordered->front().Offset > 0 || ordered->back().Offset < 1)) {
    // One whole period: its ends pad with the end colours.
    if (ordered != &storage) storage = *ordered;
    if (storage.front().Offset > 0) {
      TMarroColorPoint first = storage.front();
      first.Offset = 0;
      storage.insert(storage.begin(), first);
    }
    if (storage.back().Offset < 1) {
      TMarroColorPoint last = storage.back();
      last.Offset = 1;
      storage.push_back(last);
    }
    ordered = &storage;
  }
  const std::vector<TMarroColorPoint>& points = *ordered;
  const double dx = EX - SX;
  const double dy = EY - SY;
  const double len2 = dx * dx + dy * dy;
  // A gradient line of no length: Cairo paints the last colour.
  if (!(len2 > 0) || !std::isfinite(len2)) return SolidPattern(points.back().Color);

  // Device to gradient space, and the offset of a device point.
  cairo_matrix_t deviceToGradient;
  if (!DeviceToSpace(Cr, UserToGradient, deviceToGradient)) return nullptr;
  double corners[8];
  if (!ClipCorners(Cr, deviceToGradient, corners)) return nullptr;
  const auto offsetAt = [&](double X, double Y) { return ((X - SX) * dx + (Y - SY) * dy) / len2; };
  double tmin = offsetAt(corners[0], corners[1]);
  double tmax = tmin;
  for (int c = 1; c < 4; ++c) {
    const double t = offsetAt(corners[2 * c], corners[2 * c + 1]);
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  if (periodic) {
    // Every offset shows some point of the period.
    tmin = 0;
    tmax = 1;
  }
  // Cairo keeps stops within 0..1 and pads beyond them with the first and
  // the last colour.
  const double a = std::max<double>(points.front().Offset, 0);
  const double b = std::min<double>(points.back().Offset, 1);
  if (!(b > a)) return SolidPattern(tmax <= a ? points.front().Color : points.back().Color);
  if (!(tmax > a)) return SolidPattern(points.front().Color);
  if (!(tmin < b)) return SolidPattern(points.back().Color);
  const double u = std::max(a, tmin);
  const double v = std::min(b, tmax);
  // Device pixels per unit of offset: one over the offset's change per pixel.
  const double gx = (deviceToGradient.xx * dx + deviceToGradient.yx * dy) / len2;
  const double gy = (deviceToGradient.xy * dx + deviceToGradient.yy * dy) / len2;
  const double perPixel = std::hypot(gx, gy);
  if (!(perPixel > 0) || !std::isfinite(perPixel)) return nullptr;
  const double cellsWanted = std::ceil((v - u) / perPixel);
  const int32_t count = int32_t(
      std::clamp(std::isfinite(cellsWanted) ? cellsWanted : 1.0, 1.0, double(kMaxStripCells)));
  const std::vector<TPremultiplied> cells = CellAverages(points, u, v, count);

  CairoSurfacePtr strip(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, count, 1));
  if (cairo_surface_status(strip.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(strip.get());
  uint32_t* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(strip.get()));
  const auto byte = [](double V) {
    return uint32_t(std::clamp(std::nearbyint(V * 255), 0.0, 255.0));
  };
  for (int32_t k = 0; k < count; ++k) {
    const TPremultiplied& c = cells[size_t(k)];
    row[k] = byte(c.A) << 24 | byte(c.R) << 16 | byte(c.G) << 8 | byte(c.B);
  }
  cairo_surface_mark_dirty(strip.get());

  // Gradient space to the strip: x counts cells from U along the line, y
  // runs across it (any scale: the strip has one row).
  const double h = (v - u) / count;
  cairo_matrix_t toStrip;
  cairo_matrix_init(&toStrip, dx / (len2 * h), -dy / len2, dy / (len2 * h), dx / len2,
                    -(SX * dx + SY * dy) / (len2 * h) - u / h, (SX * dy - SY * dx) / len2);
  cairo_matrix_t m;
  cairo_matrix_multiply(&m, &UserToGradient, &toStrip);
  cairo_matrix_t check = m;
  if (cairo_matrix_invert(&check) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPatternPtr pattern(cairo_pattern_create_for_surface(strip.get()));
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_extend(pattern.get(), Spread == 1   ? CAIRO_EXTEND_REPEAT
                                          : Spread == 2 ? CAIRO_EXTEND_REFLECT
                                                        : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_BILINEAR);
  return pattern;
}

bool AddDenseRadialStops(cairo_t* Cr, cairo_pattern_t* Pattern,
                         const std::vector<TMarroColorPoint>& Points,
                         const cairo_matrix_t& UserToUnit) {
  std::vector<TMarroColorPoint> storage;
  const std::vector<TMarroColorPoint>& points = OrderedPoints(Points, storage);
  if (points.size() < 2) return false;
  cairo_matrix_t deviceToUnit;
  if (!DeviceToSpace(Cr, UserToUnit, deviceToUnit)) return false;
  double corners[8];
  if (!ClipCorners(Cr, deviceToUnit, corners)) return false;
  double tmax = 0;
  for (int c = 0; c < 4; ++c) tmax = std::max(tmax, std::hypot(corners[2 * c], corners[2 * c + 1]));
  // Cairo keeps stops within 0..1 and pads beyond them with the first and
  // the last colour.
  const double a = points.front().Offset;
  const double b = points.back().Offset;
  const double u = std::max(a, 0.0);
  const double v = std::min({b, 1.0, tmax});
  const auto addStop = [&](double Offset, const TPremultiplied& C) {
    const double alpha = C.A;
    const double scale = alpha > 0 ? 1 / alpha : 0;
    cairo_pattern_add_color_stop_rgba(Pattern, Offset, C.R * scale, C.G * scale, C.B * scale,
                                      alpha);
  };
  if (!(v > u)) {
    // Only one end's padding shows.
    const TMarroWebColor& c = u >= std::min(b, 1.0) ? points.back().Color : points.front().Color;
    addStop(0, Premultiply(c));
    return true;
  }
  // Device pixels per unit of radius, along the more stretched axis.
  cairo_matrix_t unitToDevice = deviceToUnit;
  if (cairo_matrix_invert(&unitToDevice) != CAIRO_STATUS_SUCCESS) return false;
  const double perUnit = std::max(std::hypot(unitToDevice.xx, unitToDevice.yx),
                                  std::hypot(unitToDevice.xy, unitToDevice.yy));
  const double cellsWanted = std::ceil((v - u) * perUnit);
  const int32_t count = int32_t(
      std::clamp(std::isfinite(cellsWanted) ? cellsWanted : 1.0, 1.0, double(kMaxRadialCells)));
  const std::vector<TPremultiplied> cells = CellAverages(points, u, v, count);
  const double h = (v - u) / count;
  addStop(u, u == a ? Premultiply(points.front().Color) : cells.front());
  for (int32_t k = 0; k < count; ++k) addStop(u + (k + 0.5) * h, cells[size_t(k)]);
  addStop(v, v >= std::min(b, 1.0) ? Premultiply(points.back().Color) : cells.back());
  return true;
}

}  // namespace marro::cairo_canvas_internal
