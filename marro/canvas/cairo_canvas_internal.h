// Helpers shared by the source files of the Cairo canvas.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "marro/base/gradient_layer.h"
#include "marro/base/matrix.h"
#include "marro/base/web_color.h"
#include "marro/canvas/cairo_ptr.h"

namespace marro::cairo_canvas_internal {

// The most pixels and the longest side of an image surface Cairo makes.
inline constexpr int64_t kMaxPixels = 67108864;
inline constexpr int32_t kMaxSide = 32767;

inline bool AllFinite(std::initializer_list<double> Values) {
  for (double v : Values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

inline bool SurfaceSizeUsable(int32_t Width, int32_t Height) {
  return Width > 0 && Height > 0 && Width <= kMaxSide && Height <= kMaxSide &&
         int64_t(Width) * Height <= kMaxPixels;
}

inline void SetSourceColor(cairo_t* Cr, const TMarroWebColor& Color) {
  cairo_set_source_rgba(Cr, Color.Red / 255.0, Color.Green / 255.0, Color.Blue / 255.0,
                        Color.Alpha / 255.0);
}

inline cairo_matrix_t ToCairoMatrix(const TMarroMatrix& M) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, M.A, M.B, M.C, M.D, M.E, M.F);
  return m;
}

// Cairo takes a matrix only when it can invert it.
inline bool MatrixUsable(const TMarroMatrix& M) {
  if (!AllFinite({M.A, M.B, M.C, M.D, M.E, M.F})) return false;
  const double det = double(M.A) * M.D - double(M.B) * M.C;
  return det != 0 && std::isfinite(det);
}

// A new ARGB32 image surface, or nullptr.
inline cairo_surface_t* NewImageSurface(int32_t Width, int32_t Height) {
  if (!SurfaceSizeUsable(Width, Height)) return nullptr;
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, Width, Height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return surface.release();
}

// How long a unit of user space is on the device along the most (Largest)
// or the least stretched direction of Cr's transform.
// The bytes of an image surface's pixels.
inline int64_t MaskBytes(cairo_surface_t* Surface) {
  return int64_t(cairo_image_surface_get_stride(Surface)) * cairo_image_surface_get_height(Surface);
}

// The coverage mask of Width x Height pixels whose rows are Runs: each run
// its length less one, then its byte. Null when there is no memory for it.
CairoSurfacePtr ClipMaskFromRuns(const std::vector<uint8_t>& Runs, int32_t Width, int32_t Height);

// A / B rounded down, for B > 0.
inline int32_t FloorDiv(int32_t A, int32_t B) {
  return A >= 0 ? A / B : -int32_t((-int64_t(A) + B - 1) / B);
}

inline double UserToDeviceScale(cairo_t* Cr, bool Largest) {
  cairo_matrix_t m;
  cairo_get_matrix(Cr, &m);
  const double sum = m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy;
  const double det = m.xx * m.yy - m.xy * m.yx;
  const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
  return std::sqrt(std::max(0.0, (Largest ? sum + root : sum - root) / 2));
}

// Colour points beyond which a gradient is sampled at the device's
// resolution instead of handing Cairo a stop for each point.
inline constexpr size_t kMaxExactStops = 256;

// A source for a linear gradient of many points from (SX, SY) to (EX, EY)
// in the space UserToGradient maps user space to: one row of cells, one per
// device pixel along the part of the line the clip shows, each the average
// colour of the points it holds. nullptr when Cr's transform cannot be
// inverted. A repeating or reflected gradient (Spread 1 or 2) samples one
// period, 0..1, which the source repeats or reflects beyond.
CairoPatternPtr DenseLinearGradient(cairo_t* Cr, const std::vector<TMarroColorPoint>& Points,
                                    double SX, double SY, double EX, double EY,
                                    const cairo_matrix_t& UserToGradient, uint8_t Spread = 0);
// Adds to a radial Pattern whose matrix is UserToUnit (the ending shape a
// unit circle) the stops of Points sampled over the radii the clip shows, at
// most one a device pixel, each the average colour of the points it holds.
bool AddDenseRadialStops(cairo_t* Cr, cairo_pattern_t* Pattern,
                         const std::vector<TMarroColorPoint>& Points,
                         const cairo_matrix_t& UserToUnit);

}  // namespace marro::cairo_canvas_internal
