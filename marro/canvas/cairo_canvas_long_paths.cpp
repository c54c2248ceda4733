// Long paths. Cairo turns a whole stroke or fill into one polygon and scans
// it row by row, keeping each row's edges in order; where thousands of long
// segments cross, every row holds thousands of edges and the time grows with
// the square of the crossings.
//
// A long fill, and a long stroke of a pen up to kCoveragePenWidth, are
// scan-converted by our own coverage rasteriser instead, whose time grows
// with the length of the edges, into a one-byte mask that the source is
// painted through; the stroke's outline is the union of a quadrilateral
// for each segment and a polygon for each join and cap, and a dashed
// stroke's dashes go into the rasteriser's cells as they are made. A clip
// to a long path is the same mask, which what is drawn under the clip is
// painted through. Other long strokes (of a wider pen, or dashed over a box
// too large for the cells) are stroked by Cairo in short runs of segments,
// each run beginning with the last segment of the one before so that the
// join between them is drawn. Round joins and caps of a stroke far wider
// than the canvas would be traced with a vertex every fraction of a pixel
// along a circle that lies far outside the canvas; their tolerance grows
// to what the canvas can show.
//
// An outline drawn again at the same transform, up to a shift by whole
// device pixels, paints through the coverage mask its second drawing made,
// whatever scan-converted it: Cairo, the coverage rasteriser or the runs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"
#include "marro/canvas/coverage_rasteriser.h"

namespace marro {

using namespace cairo_canvas_internal;

namespace {

// Paths of fewer commands go to Cairo whole.
constexpr size_t kLongPathCommands = 128;
// A run ends after this many segments, or after kCompactRun once the box
// its segments span reaches kRunArea device pixels: the rows a run's
// polygon is scanned over cost as much as its edges.
constexpr size_t kMaxRun = 16;
constexpr size_t kCompactRun = 4;
constexpr double kRunArea = 256.0 * 256.0;
// Pens at most this many device pixels wide count as thin.
constexpr double kThinPen = 2.0;
// A dash of no length drawn with a round-capped pen up to this many device
// pixels wide is a stamp of the pen's disc, one for each of kDiscPlaces x
// kDiscPlaces places of its centre within a pixel; a longer dash's caps
// are worked out once for its segment.
constexpr double kStampedPen = 16.0;
constexpr int32_t kDiscPlaces = 32;

struct TPoint {
  double X, Y;
};

struct TSubpath {
  std::vector<TPoint> Points;
  bool Closed = false;
};

std::vector<TSubpath> FlatSubpaths(const cairo_path_t* Path) {
  std::vector<TSubpath> result;
  for (int i = 0; i < Path->num_data; i += Path->data[i].header.length) {
    const cairo_path_data_t* d = &Path->data[i];
    switch (d[0].header.type) {
      case CAIRO_PATH_MOVE_TO:
        result.push_back({});
        result.back().Points.push_back({d[1].point.x, d[1].point.y});
        break;
      case CAIRO_PATH_LINE_TO:
        if (result.empty() || result.back().Closed) {
          // Cairo starts a new subpath where the closed one began.
          TPoint start =
              result.empty() ? TPoint{d[1].point.x, d[1].point.y} : result.back().Points.front();
          result.push_back({});
          result.back().Points.push_back(start);
        }
        result.back().Points.push_back({d[1].point.x, d[1].point.y});
        break;
      case CAIRO_PATH_CLOSE_PATH:
        if (!result.empty()) result.back().Closed = true;
        break;
      case CAIRO_PATH_CURVE_TO:  // a flat path has none
        break;
    }
  }
  return result;
}

double Distance(TPoint A, TPoint B) {
  const double dx = B.X - A.X, dy = B.Y - A.Y;
  return std::sqrt(dx * dx + dy * dy);
}

// Moves End away from its neighbour Toward by Length along their line.
void Extend(TPoint& End, TPoint Toward, double Length) {
  const double d = Distance(End, Toward);
  if (!(d > 0)) return;
  End.X += (End.X - Toward.X) / d * Length;
  End.Y += (End.Y - Toward.Y) / d * Length;
}

// The nearest point of a subpath that differs from Points[From], walking by
// Step; From itself when there is none.
TPoint NeighbourOf(const std::vector<TPoint>& Points, size_t From, int Step) {
  const TPoint p = Points[From];
  for (size_t i = From + Step; i < Points.size(); i += Step) {
    if (Points[i].X != p.X || Points[i].Y != p.Y) return Points[i];
  }
  return p;
}

// The clip's box in device pixels.
void DeviceClipBox(cairo_t* Cr, double& L, double& T, double& R, double& B) {
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  cairo_clip_extents(Cr, &L, &T, &R, &B);
  cairo_restore(Cr);
}

// The device box L, T, R, B cut to the clip and widened to whole pixels:
// left, top, width and height. False when nothing of it shows, or it is
// too large for a mask.
bool CoverageBox(cairo_t* Cr, double L, double T, double R, double B, int32_t (&Box)[4]) {
  double clipL, clipT, clipR, clipB;
  DeviceClipBox(Cr, clipL, clipT, clipR, clipB);
  L = std::floor(std::max(L, clipL));
  T = std::floor(std::max(T, clipT));
  R = std::ceil(std::min(R, clipR));
  B = std::ceil(std::min(B, clipB));
  if (!AllFinite({L, T, R, B}) || !(L < R) || !(T < B) || R - L > kMaxSide || B - T > kMaxSide)
    return false;
  Box[0] = int32_t(L);
  Box[1] = int32_t(T);
  Box[2] = int32_t(R - L);
  Box[3] = int32_t(B - T);
  return true;
}

// Paints Cr's source through the coverage of Raster's edges over the device
// box L, T, R, B (cut to the clip), one band of rows at a time.
void PaintThroughCoverage(cairo_t* Cr, TCoverageRasteriser& Raster, bool EvenOdd, double L,
                          double T, double R, double B, uint64_t& Cells) {
  int32_t box[4];
  if (!CoverageBox(Cr, L, T, R, B, box)) return;
  const int32_t width = box[2];
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, width);
  if (stride <= 0) return;
  cairo_save(Cr);
  cairo_identity_matrix(Cr);
  Raster.Rasterise(box[0], box[1], width, box[3], EvenOdd, stride,
                   [&](int32_t X, int32_t Y, int32_t Width, int32_t Rows, const uint8_t* Pixels) {
                     // Cairo only reads the mask's pixels.
                     const CairoSurfacePtr mask(cairo_image_surface_create_for_data(
                         const_cast<uint8_t*>(Pixels), CAIRO_FORMAT_A8, Width, Rows, stride));
                     cairo_mask_surface(Cr, mask.get(), X, Y);
                   });
  cairo_restore(Cr);
  Cells += Raster.CellsTouched;
}

// Adds the device-space polygon of Count user-space points.
void AddUserPolygon(TCoverageRasteriser& Raster, const cairo_matrix_t& Ctm, const TPoint* Points,
                    size_t Count) {
  double device[2 * 66];
  for (size_t i = 0; i < Count; ++i) {
    const double x = Points[i].X, y = Points[i].Y;
    device[2 * i] = Ctm.xx * x + Ctm.xy * y + Ctm.x0;
    device[2 * i + 1] = Ctm.yx * x + Ctm.yy * y + Ctm.y0;
  }
  Raster.AddPolygon(device, Count);
}

// The pen's circle of radius Radius round Centre (user space) from angle
// From over Sweep radians, as a polygon of Centre and the arc's points, at
// most Step radians apart: a whole circle, a cap's half or a join's wedge.
void AddPenArc(TCoverageRasteriser& Raster, const cairo_matrix_t& Ctm, TPoint Centre, double Radius,
               double From, double Sweep, double Step) {
  const bool whole = std::fabs(Sweep) >= 2 * M_PI;
  const int steps = std::clamp(int(std::ceil(std::fabs(Sweep) / Step)), 1, 64);
  TPoint points[66];
  size_t count = 0;
  if (!whole) points[count++] = Centre;
  for (int i = whole ? 1 : 0; i <= steps; ++i) {
    const double angle = From + Sweep * i / steps;
    points[count++] = {Centre.X + Radius * std::cos(angle), Centre.Y + Radius * std::sin(angle)};
  }
  AddUserPolygon(Raster, Ctm, points, count);
}

}  // namespace

namespace {

// Adds the device-space edges of Cr's flattened path to Raster, every
// figure closed as a fill closes it, and widens the box L, T, R, B by its
// points. False when Cairo cannot flatten the path.
bool AddFillEdges(cairo_t* Cr, TCoverageRasteriser& Raster, double& L, double& T, double& R,
                  double& B) {
  const CairoPathPtr flat(cairo_copy_path_flat(Cr));
  if (!flat || flat->status != CAIRO_STATUS_SUCCESS) return false;
  cairo_matrix_t ctm;
  cairo_get_matrix(Cr, &ctm);
  Raster.Reserve(size_t(flat->num_data) / 2 + 1);
  // Every figure is closed by the fill: a move begins the next one.
  double startX = 0, startY = 0, lastX = 0, lastY = 0;
  bool open = false;
  const auto closeFigure = [&] {
    if (open) Raster.AddEdge(lastX, lastY, startX, startY);
    lastX = startX;
    lastY = startY;
  };
  for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
    const cairo_path_data_t* d = &flat->data[i];
    const cairo_path_data_type_t type = d[0].header.type;
    if (type == CAIRO_PATH_CLOSE_PATH) {
      closeFigure();
      open = false;
      continue;
    }
    if (type != CAIRO_PATH_MOVE_TO && type != CAIRO_PATH_LINE_TO) continue;
    double x = d[1].point.x, y = d[1].point.y;
    cairo_matrix_transform_point(&ctm, &x, &y);
    L = std::min(L, x);
    T = std::min(T, y);
    R = std::max(R, x);
    B = std::max(B, y);
    if (type == CAIRO_PATH_MOVE_TO) {
      closeFigure();
      startX = lastX = x;
      startY = lastY = y;
      open = false;
    } else {
      Raster.AddEdge(lastX, lastY, x, y);
      lastX = x;
      lastY = y;
      open = true;
    }
  }
  closeFigure();
  return true;
}

}  // namespace

bool TMarroCairoCanvas::FillLongPath(cairo_fill_rule_t Rule) {
  if (Path.size() < kCoveragePathCommands) return false;
  TCoverageRasteriser raster;
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  if (!AddFillEdges(Target, raster, l, t, r, b)) return false;
  PaintThroughCoverage(Target, raster, Rule == CAIRO_FILL_RULE_EVEN_ODD, l, t, r, b, CoverageCells);
  cairo_new_path(Target);
  return true;
}

bool TMarroCairoCanvas::MakeClipTiles(TKeptClip& Clip, int32_t C0, int32_t R0, int32_t C1,
                                      int32_t R1) {
  // The outline at no offset: the tiles serve it at every whole pixel.
  cairo_matrix_t saved;
  cairo_get_matrix(Target, &saved);
  const cairo_matrix_t atNoOffset = {Clip.Linear[0], Clip.Linear[1], Clip.Linear[2],
                                     Clip.Linear[3], Clip.Place[0],  Clip.Place[1]};
  cairo_set_matrix(Target, &atNoOffset);
  TCoverageRasteriser raster;
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  const bool added = AddPath() && AddFillEdges(Target, raster, l, t, r, b);
  cairo_new_path(Target);
  cairo_set_matrix(Target, &saved);
  if (!added) return false;
  const int64_t width = (int64_t(C1) - C0 + 1) * kClipTile;
  const int64_t height = (int64_t(R1) - R0 + 1) * kClipTile;
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) return false;
  // The tiles missing in the range, made now; the others stay as they are.
  std::vector<std::vector<uint8_t>*> fresh(size_t((C1 - C0 + 1) * (R1 - R0 + 1)), nullptr);
  for (int32_t row = R0; row <= R1; ++row) {
    for (int32_t column = C0; column <= C1; ++column) {
      const auto [tile, made] = Clip.Tiles.try_emplace(TileKey(column, row));
      if (made) fresh[size_t((row - R0) * (C1 - C0 + 1) + (column - C0))] = &tile->second;
    }
  }
  int64_t bytes = 0;
  raster.Rasterise(
      C0 * kClipTile, R0 * kClipTile, int32_t(width), int32_t(height),
      Clip.Rule == CAIRO_FILL_RULE_EVEN_ODD, int32_t(width),
      [&](int32_t X, int32_t Y, int32_t Width, int32_t Rows, const uint8_t* Patch) {
        for (int32_t row = 0; row < Rows; ++row) {
          const int32_t y = Y + row;
          const int32_t tileRow = FloorDiv(y, kClipTile);
          const uint8_t* source = Patch + int64_t(row) * width;
          for (int32_t x = X; x < X + Width;) {
            const int32_t column = FloorDiv(x, kClipTile);
            const int32_t end = std::min(X + Width, (column + 1) * kClipTile);
            std::vector<uint8_t>* tile =
                fresh[size_t((tileRow - R0) * (C1 - C0 + 1) + (column - C0))];
            if (tile) {
              const uint8_t* from = source + (x - X);
              // A tile nothing covers holds no pixels.
              if (tile->empty() &&
                  std::any_of(from, from + (end - x), [](uint8_t V) { return V != 0; })) {
                tile->assign(size_t(kClipTile) * kClipTile, 0);
                bytes += int64_t(tile->size());
              }
              if (!tile->empty()) {
                std::memcpy(tile->data() + size_t(y - tileRow * kClipTile) * kClipTile +
                                size_t(x - column * kClipTile),
                            from, size_t(end - x));
              }
            }
            x = end;
          }
        }
      });
  for (const std::vector<uint8_t>* tile : fresh) ClipTilesMade += tile ? 1 : 0;
  // A clip all of whose tiles are new is scanned for the first time.
  if (Clip.Tiles.size() ==
      size_t(std::count_if(fresh.begin(), fresh.end(), [](auto* T) { return T != nullptr; }))) {
    ++ClipMasksMade;
  }
  CoverageCells += raster.CellsTouched;
  Clip.Bytes += bytes;
  KeptClipBytes += bytes;
  return true;
}

bool TMarroCairoCanvas::StrokeThroughCoverage(float Width, const TStrokeStyle& Style,
                                              bool Dashed) {
  if (Path.size() < kCoveragePathCommands) return false;
  const double deviceWidth = Width * UserToDeviceScale(Target, true);
  // A wider pen's round joins and caps would need more vertices than a
  // few degrees apart to keep within the tolerance: it strokes in runs.
  if (!(deviceWidth <= kCoveragePenWidth)) return false;
  const CairoPathPtr flat(cairo_copy_path_flat(Target));
  if (!flat || flat->status != CAIRO_STATUS_SUCCESS) return false;
  std::vector<TSubpath> subpaths = FlatSubpaths(flat.get());
  cairo_matrix_t ctm;
  cairo_get_matrix(Target, &ctm);
  const double half = Width / 2.0;
  // A round pen as a polygon no farther than the tolerance inside the circle,
  // with a vertex at least every eighth of a turn.
  const double tolerance = cairo_get_tolerance(Target);
  const double radius = deviceWidth / 2;
  const double arcStep =
      radius > tolerance ? std::min(2 * std::acos(1 - tolerance / radius), M_PI / 4) : M_PI / 2;
  const double miterLimit2 = Style.MiterLimit * Style.MiterLimit;

  // A move alone strokes nothing (Cairo begins one after every close);
  // repeated points make no segment and turn no corner.
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (TSubpath& s : subpaths) {
    std::vector<TPoint>& points = s.Points;
    if (points.size() == 1 && !s.Closed) {
      points.clear();
      continue;
    }
    points.erase(std::unique(points.begin(), points.end(),
                             [](TPoint A, TPoint B) { return A.X == B.X && A.Y == B.Y; }),
                 points.end());
    if (s.Closed && points.size() > 1 && points.front().X == points.back().X &&
        points.front().Y == points.back().Y) {
      points.pop_back();
    }
    for (TPoint p : points) {
      cairo_matrix_transform_point(&ctm, &p.X, &p.Y);
      l = std::min(l, p.X);
      t = std::min(t, p.Y);
      r = std::max(r, p.X);
      b = std::max(b, p.Y);
    }
  }
  // The pen reaches past the path's points by at most a miter's length.
  const double reach = deviceWidth / 2 * std::max(Style.MiterLimit, M_SQRT2) + 1;
  l -= reach;
  t -= reach;
  r += reach;
  b += reach;

  // Dashes may run to millions of short figures: each goes into the cells
  // as it is made, and none is kept. The cells are kept from one dashed
  // stroke to the next.
  TCoverageRasteriser solid;
  if (Dashed && !DashRasteriser) DashRasteriser = std::make_unique<TCoverageRasteriser>();
  TCoverageRasteriser& raster = Dashed ? *DashRasteriser : solid;
  if (Dashed) {
    int32_t box[4];
    if (!CoverageBox(Target, l, t, r, b, box) ||
        !raster.StreamInto(box[0], box[1], box[2], box[3])) {
      return false;
    }
  } else {
    // Four edges a segment's body, three or four its join (a segment is two
    // items of the flat path), more where joins are round.
    raster.Reserve(size_t(flat->num_data) * (Style.Join == CAIRO_LINE_JOIN_ROUND ? 8 : 4) + 16);
  }

  // One figure of the stroke: an open polyline with its caps, or a closed
  // one, its repeated points taken out.
  const auto strokeFigure = [&](std::vector<TPoint>& points, bool Closed) {
    if (points.empty()) return;
    if (points.size() == 1) {
      // A dot: what its cap makes of it.
      const TPoint p = points.front();
      if (Style.Cap == CAIRO_LINE_CAP_ROUND) {
        AddPenArc(raster, ctm, p, half, 0, 2 * M_PI, arcStep);
      } else if (Style.Cap == CAIRO_LINE_CAP_SQUARE) {
        const TPoint square[4] = {{p.X - half, p.Y - half},
                                  {p.X + half, p.Y - half},
                                  {p.X + half, p.Y + half},
                                  {p.X - half, p.Y + half}};
        AddUserPolygon(raster, ctm, square, 4);
      }
      return;
    }
    const bool closed = Closed && points.size() > 2;
    const size_t n = points.size();
    const size_t segments = closed ? n : n - 1;
    if (!closed && Style.Cap == CAIRO_LINE_CAP_SQUARE) {
      Extend(points.front(), points[1], half);
      Extend(points.back(), points[n - 2], half);
    }
    // Each segment's body.
    for (size_t i = 0; i < segments; ++i) {
      const TPoint a = points[i], c = points[(i + 1) % n];
      const double length = Distance(a, c);
      const double nx = -(c.Y - a.Y) / length * half, ny = (c.X - a.X) / length * half;
      const TPoint quad[4] = {
          {a.X + nx, a.Y + ny}, {c.X + nx, c.Y + ny}, {c.X - nx, c.Y - ny}, {a.X - nx, a.Y - ny}};
      AddUserPolygon(raster, ctm, quad, 4);
    }
    // The joins, on the outer side of each corner.
    const size_t firstJoin = closed ? 0 : 1;
    const size_t lastJoin = closed ? n : n - 1;
    for (size_t i = firstJoin; i < lastJoin; ++i) {
      const TPoint v = points[i];
      const TPoint before = points[(i + n - 1) % n], after = points[(i + 1) % n];
      const double l1 = Distance(before, v), l2 = Distance(v, after);
      const double d1x = (v.X - before.X) / l1, d1y = (v.Y - before.Y) / l1;
      const double d2x = (after.X - v.X) / l2, d2y = (after.Y - v.Y) / l2;
      const double cross = d1x * d2y - d1y * d2x;
      const double dot = d1x * d2x + d1y * d2y;
      if (cross == 0 && dot > 0) continue;  // straight on
      const double side = cross > 0 ? -half : half;
      const TPoint o1{v.X - d1y * side, v.Y + d1x * side};
      const TPoint o2{v.X - d2y * side, v.Y + d2x * side};
      if (Style.Join == CAIRO_LINE_JOIN_ROUND) {
        // The wedge of the pen between the two bodies' outer corners.
        const double from = std::atan2(o1.Y - v.Y, o1.X - v.X);
        double sweep = std::atan2(o2.Y - v.Y, o2.X - v.X) - from;
        if (sweep > M_PI) sweep -= 2 * M_PI;
        if (sweep < -M_PI) sweep += 2 * M_PI;
        AddPenArc(raster, ctm, v, half, from, sweep, arcStep);
        continue;
      }
      // A miter's length over the pen's width is 1 / sin(angle / 2), and
      // sin(angle / 2) squared is (1 + dot) / 2.
      if (Style.Join == CAIRO_LINE_JOIN_MITER && (1 + dot) * miterLimit2 >= 2) {
        const TPoint tip{v.X + (o1.X - v.X + o2.X - v.X) / (1 + dot),
                         v.Y + (o1.Y - v.Y + o2.Y - v.Y) / (1 + dot)};
        const TPoint miter[4] = {v, o1, tip, o2};
        AddUserPolygon(raster, ctm, miter, 4);
      } else {
        const TPoint bevel[3] = {v, o1, o2};
        AddUserPolygon(raster, ctm, bevel, 3);
      }
    }
    if (!closed && Style.Cap == CAIRO_LINE_CAP_ROUND) {
      // Half the pen beyond each end, from one side of the body to the other.
      const auto cap = [&](TPoint End, TPoint Inner) {
        const double along = std::atan2(End.Y - Inner.Y, End.X - Inner.X);
        AddPenArc(raster, ctm, End, half, along - M_PI / 2, M_PI, arcStep);
      };
      cap(points.front(), points[1]);
      cap(points.back(), points[n - 2]);
    }
  };

  if (!Dashed) {
    for (TSubpath& s : subpaths) strokeFigure(s.Points, s.Closed);
  } else {
    // The pattern, twice over when its length is odd, and where the offset
    // puts the start of every subpath in it.
    std::vector<double> pattern = Style.Dashes;
    if (pattern.size() % 2 != 0) pattern.insert(pattern.end(), Style.Dashes.begin(),
                                                Style.Dashes.end());
    double total = 0;
    for (double d : pattern) total += d;
    double offset = std::fmod(Style.DashOffset, total);
    if (offset < 0) offset += total;
    const auto nextOf = [&pattern](size_t Index) {
      return Index + 1 == pattern.size() ? 0 : Index + 1;
    };
    size_t startIndex = 0;
    while (offset >= pattern[startIndex] && offset > 0) {
      offset -= pattern[startIndex];
      startIndex = nextOf(startIndex);
    }
    const double startRemaining = pattern[startIndex] - offset;
    // Round caps of a pen up to kStampedPen device pixels wide. A dash of
    // no length is the pen's disc, its centre's place within a pixel
    // rounded to a kDiscPlaces-th (less than any eye sees), made once for
    // each place into a stamp of the cells. A longer dash is one outline,
    // its sides and the halves of the pen at its ends as AddPenArc makes
    // them, their points worked out once for each segment: caps added as
    // figures of their own would overlap the body, and the cover of
    // overlapping figures adds up along their edges.
    const bool modestRoundCaps =
        Style.Cap == CAIRO_LINE_CAP_ROUND && deviceWidth <= kStampedPen && half > 0;
    std::vector<double> discOffsets;
    const int capSteps = std::clamp(int(std::ceil(M_PI / arcStep)), 1, 64);
    if (modestRoundCaps) {
      const int steps = std::clamp(int(std::ceil(2 * M_PI / arcStep)), 1, 64);
      for (int i = 1; i <= steps; ++i) {
        const double angle = 2 * M_PI * i / steps;
        const double x = half * std::cos(angle), y = half * std::sin(angle);
        discOffsets.push_back(ctm.xx * x + ctm.xy * y);
        discOffsets.push_back(ctm.yx * x + ctm.yy * y);
      }
    }
    // The half pen's turns from one side of the dash to the other, and the
    // device offsets of an end's cap and a start's along the segment of the
    // user direction (Ux, Uy), each from one side of the dash to the other.
    std::vector<std::array<double, 2>> capTurns;
    for (int i = 0; modestRoundCaps && i <= capSteps; ++i) {
      const double angle = M_PI * i / capSteps - M_PI / 2;
      capTurns.push_back({std::cos(angle), std::sin(angle)});
    }
    std::vector<double> endCap, startCap, capPoints;
    const auto capsAlong = [&](double Ux, double Uy) {
      endCap.clear();
      startCap.clear();
      for (const auto& [c, sn] : capTurns) {
        for (const double direction : {1.0, -1.0}) {
          const double x = half * direction * (Ux * c - Uy * sn);
          const double y = half * direction * (Uy * c + Ux * sn);
          std::vector<double>& cap = direction > 0 ? endCap : startCap;
          cap.push_back(ctm.xx * x + ctm.xy * y);
          cap.push_back(ctm.yx * x + ctm.yy * y);
        }
      }
    };
    // A dash from A to C with its caps, as one outline: the end's cap from
    // one side round to the other, then the start's back.
    const auto capped = [&](double Ax, double Ay, double Cx, double Cy) {
      capPoints.clear();
      for (size_t i = 0; i < endCap.size(); i += 2) {
        capPoints.push_back(Cx + endCap[i]);
        capPoints.push_back(Cy + endCap[i + 1]);
      }
      for (size_t i = 0; i < startCap.size(); i += 2) {
        capPoints.push_back(Ax + startCap[i]);
        capPoints.push_back(Ay + startCap[i + 1]);
      }
      raster.AddPolygon(capPoints.data(), capPoints.size() / 2);
    };
    std::vector<TCoverageRasteriser::TStamp> discStamps(
        modestRoundCaps ? size_t(kDiscPlaces * kDiscPlaces) : 0);
    std::vector<bool> discStampMade(discStamps.size());
    std::vector<double> discPoints(discOffsets.size());
    const auto disc = [&](double X, double Y) {
      const auto place = [](double V, int64_t& Pixel) {
        Pixel = int64_t(std::floor(V));
        int32_t p = int32_t(std::nearbyint((V - double(Pixel)) * kDiscPlaces));
        if (p == kDiscPlaces) {
          ++Pixel;
          p = 0;
        }
        return p;
      };
      int64_t pixelX = 0, pixelY = 0;
      const int32_t px = place(X, pixelX), py = place(Y, pixelY);
      const size_t key = size_t(py) * kDiscPlaces + size_t(px);
      if (!discStampMade[key]) {
        for (size_t i = 0; i < discOffsets.size(); i += 2) {
          discPoints[i] = double(px) / kDiscPlaces + discOffsets[i];
          discPoints[i + 1] = double(py) / kDiscPlaces + discOffsets[i + 1];
        }
        TCoverageRasteriser::MakeStamp(discPoints.data(), discPoints.size() / 2, discStamps[key]);
        discStampMade[key] = true;
      }
      if (std::abs(pixelX) < INT32_MAX && std::abs(pixelY) < INT32_MAX &&
          raster.AddStamp(discStamps[key], int32_t(pixelX), int32_t(pixelY))) {
        return;
      }
      for (size_t i = 0; i < discOffsets.size(); i += 2) {
        discPoints[i] = X + discOffsets[i];
        discPoints[i + 1] = Y + discOffsets[i + 1];
      }
      raster.AddPolygon(discPoints.data(), discPoints.size() / 2);
    };
    std::vector<TPoint> dash, first;
    const auto dashPoint = [&](std::vector<TPoint>& Points, TPoint P) {
      if (Points.empty() || Points.back().X != P.X || Points.back().Y != P.Y) Points.push_back(P);
    };
    for (TSubpath& s : subpaths) {
      const std::vector<TPoint>& points = s.Points;
      if (points.empty()) continue;
      const bool closed = s.Closed && points.size() > 2;
      const size_t n = points.size();
      const size_t segments = points.size() == 1 ? 0 : closed ? n : n - 1;
      size_t index = startIndex;
      double remaining = startRemaining;
      bool on = index % 2 == 0;
      // A closed figure's first dash joins its last when the pattern is
      // on at both ends: it waits for the end.
      const bool startsOn = on;
      bool firstEnded = false;
      dash.clear();
      first.clear();
      if (on) dash.push_back(points[0]);
      const auto endDash = [&] {
        if (closed && startsOn && !firstEnded) {
          first.swap(dash);
          firstEnded = true;
        } else {
          strokeFigure(dash, false);
        }
        dash.clear();
      };
      // A dash that begins after a gap and ends on the same segment, of a
      // pen that puts no round cap on it, is one parallelogram along the
      // segment, square caps lengthening it by half the pen at each end:
      // it goes straight into the cells, the segment's direction and the
      // pen's offset across it worked out once for all its dashes. With
      // round caps of a modest pen it is that outline with the halves of
      // the pen at its ends (a dash of no length, the whole disc).
      const bool straightDashes = Style.Cap != CAIRO_LINE_CAP_ROUND || modestRoundCaps;
      const double capReach = Style.Cap == CAIRO_LINE_CAP_SQUARE ? half : 0;
      for (size_t i = 0; i < segments; ++i) {
        const TPoint a = points[i], c = points[(i + 1) % n];
        const double length = Distance(a, c);
        // The segment's start and its direction, a unit of user length,
        // in device space.
        double startX = 0, startY = 0, alongX = 0, alongY = 0;
        bool capsSet = false;
        if (straightDashes) {
          const double ux = (c.X - a.X) / length, uy = (c.Y - a.Y) / length;
          startX = ctm.xx * a.X + ctm.xy * a.Y + ctm.x0;
          startY = ctm.yx * a.X + ctm.yy * a.Y + ctm.y0;
          alongX = ctm.xx * ux + ctm.xy * uy;
          alongY = ctm.yx * ux + ctm.yy * uy;
          raster.BeginDashes(alongX, alongY, ctm.xx * -uy * half + ctm.xy * ux * half,
                             ctm.yx * -uy * half + ctm.yy * ux * half);
          if (modestRoundCaps) {
            capsAlong(ux, uy);
            // The end's cap from C + N round to C - N: endCap runs the other way.
            capPoints.clear();
            for (size_t k = endCap.size(); k >= 2; k -= 2) {
              capPoints.push_back(endCap[k - 2]);
              capPoints.push_back(endCap[k - 1]);
            }
            capsSet = raster.BeginRoundCaps(capPoints.data(), capPoints.size() / 2);
          }
        }
        double at = 0;
        for (;;) {
          if (!on && straightDashes) {
            // The gap ends, and the dash after it, on this segment: the
            // same steps as below, without the dash's points.
            const size_t next = nextOf(index);
            if (length - at > remaining && (pattern[next] > 0 || modestRoundCaps) &&
                length - (at + remaining) > pattern[next]) {
              const double begin = at + remaining, end = begin + pattern[next];
              const double from = begin - capReach, to = end + capReach;
              if (modestRoundCaps && end > begin && capsSet) {
                raster.AddDash(startX + alongX * begin, startY + alongY * begin,
                               startX + alongX * end, startY + alongY * end);
              } else if (modestRoundCaps && end > begin) {
                capped(startX + alongX * begin, startY + alongY * begin, startX + alongX * end,
                       startY + alongY * end);
              } else if (modestRoundCaps) {
                disc(startX + alongX * begin, startY + alongY * begin);
              } else {
                raster.AddDash(startX + alongX * from, startY + alongY * from,
                               startX + alongX * to, startY + alongY * to);
              }
              at = end;
              index = nextOf(next);
              remaining = pattern[index];
              continue;
            }
          }
          if (!(length - at > remaining)) break;
          at += remaining;
          const TPoint p{a.X + (c.X - a.X) * (at / length), a.Y + (c.Y - a.Y) * (at / length)};
          if (on) {
            dashPoint(dash, p);
            endDash();
          } else {
            dash.clear();
            dash.push_back(p);
          }
          on = !on;
          index = nextOf(index);
          remaining = pattern[index];
        }
        remaining -= length - at;
        if (on) dashPoint(dash, c);
      }
      if (points.size() == 1) {
        if (on) strokeFigure(dash, false);  // a dot, as its cap makes it
        continue;
      }
      if (closed && startsOn && !firstEnded) {
        strokeFigure(dash, true);  // on all the way round
        continue;
      }
      if (on && closed && startsOn) {
        for (const TPoint& p : first) dashPoint(dash, p);
        strokeFigure(dash, false);
        continue;
      }
      if (on) strokeFigure(dash, false);
      if (!first.empty()) strokeFigure(first, false);
    }
  }
  if (Dashed) DashPolygons += raster.PolygonsAdded;
  raster.PolygonsAdded = 0;
  PaintThroughCoverage(Target, raster, false, l, t, r, b, CoverageCells);
  cairo_new_path(Target);
  return true;
}

bool TMarroCairoCanvas::StrokeLongPath(float Width, const TStrokeStyle& Style, bool Dashed) {
  if (Path.size() < kLongPathCommands) return false;
  if (StrokeThroughCoverage(Width, Style, Dashed)) return true;
  const CairoPathPtr flat(cairo_copy_path_flat(Target));
  if (!flat || flat->status != CAIRO_STATUS_SUCCESS) return false;
  std::vector<TSubpath> subpaths = FlatSubpaths(flat.get());
  // Dashes restart nowhere but at a subpath's start, and a dashed square cap
  // sits on every dash: such strokes are not cut up.
  if (Dashed && Style.Cap == CAIRO_LINE_CAP_SQUARE) return false;

  cairo_matrix_t ctm;
  cairo_get_matrix(Target, &ctm);
  double clipL, clipT, clipR, clipB;
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_clip_extents(Target, &clipL, &clipT, &clipR, &clipB);
  cairo_restore(Target);

  // A round join or cap is a polygon of the pen; its corners may stray from
  // the circle by the tolerance. Where every vertex of the path is nearer to
  // every corner of the clip than the pen's smallest radius less the
  // tolerance, nothing the tolerance changes reaches the clip.
  const double tolerance = cairo_get_tolerance(Target);
  double widest = 0;
  if (Style.Cap == CAIRO_LINE_CAP_ROUND || Style.Join == CAIRO_LINE_JOIN_ROUND) {
    const double radius = Width / 2.0 * UserToDeviceScale(Target, false);
    double farthest = 0;
    const double cx[4] = {clipL, clipR, clipR, clipL};
    const double cy[4] = {clipT, clipT, clipB, clipB};
    for (const TSubpath& s : subpaths) {
      for (TPoint p : s.Points) {
        cairo_matrix_transform_point(&ctm, &p.X, &p.Y);
        for (int c = 0; c < 4; ++c)
          farthest = std::max(farthest, std::hypot(cx[c] - p.X, cy[c] - p.Y));
      }
    }
    if (std::isfinite(radius) && std::isfinite(farthest)) widest = radius - farthest;
  }

  double dashTotal = 0;
  if (Dashed) {
    for (double d : Style.Dashes) dashTotal += d;
    if (Style.Dashes.size() % 2 != 0) dashTotal *= 2;
  }
  const auto setDash = [&](double Offset) {
    if (!Dashed) return;
    const double offset = dashTotal > 0 ? std::fmod(Offset, dashTotal) : Offset;
    cairo_set_dash(Target, Style.Dashes.data(), int(Style.Dashes.size()), offset);
  };

  // A source that is not one opaque colour would show twice where runs
  // overlap: the runs then build a coverage mask that the source is painted
  // through. A thin opaque pen, dashed or not, goes through the mask as
  // well (which the next copy of the stroke may paint through): its runs
  // cross the whole drawing and cover few pixels each, and blending each of
  // them into a one-byte mask that fits the cache costs far less than into
  // the colour target, which is then blended once. Where many runs pile up the
  // colour rounds a few levels otherwise than blended run by run; both are
  // as far from one polygon's cover as each other.
  double red = 0, green = 0, blue = 0, alpha = 0;
  cairo_pattern_t* source = cairo_get_source(Target);
  const bool opaque =
      cairo_pattern_get_type(source) == CAIRO_PATTERN_TYPE_SOLID &&
      cairo_pattern_get_rgba(source, &red, &green, &blue, &alpha) == CAIRO_STATUS_SUCCESS &&
      alpha >= 1;
  const double deviceWidth = Width * UserToDeviceScale(Target, true);
  const bool throughMask = !opaque || deviceWidth <= kThinPen;
  cairo_save(Target);
  if (widest > tolerance) cairo_set_tolerance(Target, widest);
  if (throughMask) {
    // The mask need not reach past what the pen can paint: the farthest a
    // miter or square corner stands off a vertex, in whole device pixels so
    // that the clip changes no pixel.
    double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
    for (const TSubpath& s : subpaths) {
      for (TPoint p : s.Points) {
        cairo_matrix_transform_point(&ctm, &p.X, &p.Y);
        l = std::min(l, p.X);
        t = std::min(t, p.Y);
        r = std::max(r, p.X);
        b = std::max(b, p.Y);
      }
    }
    const double reach = deviceWidth / 2 * std::max(Style.MiterLimit, M_SQRT2) + 1;
    l = std::floor(std::max(l - reach, clipL));
    t = std::floor(std::max(t - reach, clipT));
    r = std::ceil(std::min(r + reach, clipR));
    b = std::ceil(std::min(b + reach, clipB));
    if (std::isfinite(l) && std::isfinite(t) && std::isfinite(r) && std::isfinite(b) && l < r &&
        t < b) {
      cairo_identity_matrix(Target);
      cairo_new_path(Target);
      cairo_rectangle(Target, l, t, r - l, b - t);
      cairo_clip(Target);
      cairo_set_matrix(Target, &ctm);
    }
    cairo_push_group_with_content(Target, CAIRO_CONTENT_ALPHA);
    cairo_set_source_rgba(Target, 0, 0, 0, 1);
  }

  const auto strokeRun = [&](const TPoint* Lead, const std::vector<TPoint>& Points, size_t From,
                             size_t To, const TPoint* Tail, cairo_line_cap_t Cap, double Offset,
                             bool Close) {
    cairo_new_path(Target);
    if (Lead) {
      cairo_move_to(Target, Lead->X, Lead->Y);
      cairo_line_to(Target, Points[From].X, Points[From].Y);
    } else {
      cairo_move_to(Target, Points[From].X, Points[From].Y);
    }
    for (size_t i = From + 1; i <= To; ++i) cairo_line_to(Target, Points[i].X, Points[i].Y);
    if (Tail) cairo_line_to(Target, Tail->X, Tail->Y);
    if (Close) cairo_close_path(Target);
    cairo_set_line_cap(Target, Cap);
    setDash(Offset);
    cairo_stroke(Target);
  };
  // A run begins with a stub of the segment before it, an eighth of a device
  // pixel long: enough for Cairo to draw the join, too short to paint the
  // segment's body twice.
  const double stub = 0.125 / std::max(1e-30, UserToDeviceScale(Target, true));
  const auto stubFrom = [stub](TPoint Vertex, TPoint Away, TPoint& Stub) {
    const double d = Distance(Vertex, Away);
    if (!(d > 0)) return 0.0;
    const double length = std::min(d, stub);
    Stub = {Vertex.X + (Away.X - Vertex.X) / d * length,
            Vertex.Y + (Away.Y - Vertex.Y) / d * length};
    return length;
  };

  for (TSubpath& s : subpaths) {
    std::vector<TPoint>& points = s.Points;
    const size_t segments = points.size() - 1 + (s.Closed ? 1 : 0);
    if (segments <= kMaxRun) {
      strokeRun(nullptr, points, 0, points.size() - 1, nullptr, Style.Cap, Style.DashOffset,
                s.Closed);
      continue;
    }
    cairo_line_cap_t cap = Style.Cap;
    TPoint closingStub{};
    bool closingJoin = false;
    if (s.Closed) {
      // The closing segment, and a stub of the first segment for the join
      // where they meet (a dash pattern there would not start afresh).
      points.push_back(points.front());
      closingJoin = !Dashed && stubFrom(points.front(), NeighbourOf(points, 0, 1), closingStub) > 0;
      cap = CAIRO_LINE_CAP_BUTT;
    } else if (cap == CAIRO_LINE_CAP_SQUARE) {
      // A square cap is the end segment made longer by half the width.
      Extend(points.front(), NeighbourOf(points, 0, 1), Width / 2.0);
      Extend(points.back(), NeighbourOf(points, points.size() - 1, -1), Width / 2.0);
      cap = CAIRO_LINE_CAP_BUTT;
    }
    // From here the cap is butt or round. Where runs meet, a butt cap adds
    // nothing and a round one falls inside the join there.
    double travelled = 0;  // along the subpath to the run's first point
    size_t from = 0;
    TPoint lead{};
    double leadLength = 0;
    while (from + 1 < points.size()) {
      size_t to = from + 1;
      double x0 = points[from].X, y0 = points[from].Y;
      cairo_matrix_transform_point(&ctm, &x0, &y0);
      double l = x0, t = y0, r = x0, b = y0;
      for (; to < points.size(); ++to) {
        double x = points[to].X, y = points[to].Y;
        cairo_matrix_transform_point(&ctm, &x, &y);
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
        const size_t run = to - from;
        if (to + 1 == points.size() || run >= kMaxRun ||
            (run >= kCompactRun && (r - l) * (b - t) >= kRunArea)) {
          break;
        }
      }
      to = std::min(to, points.size() - 1);
      const bool last = to + 1 == points.size();
      strokeRun(leadLength > 0 ? &lead : nullptr, points, from, to,
                last && closingJoin ? &closingStub : nullptr, cap,
                Style.DashOffset + travelled - leadLength, false);
      if (last) break;
      for (size_t i = from; i < to; ++i) travelled += Distance(points[i], points[i + 1]);
      leadLength = stubFrom(points[to], points[to - 1], lead);
      from = to;
    }
  }

  ++StrokesInRuns;
  if (throughMask) {
    CairoPatternPtr mask(cairo_pop_group(Target));
    cairo_mask(Target, mask.get());
  }
  cairo_restore(Target);
  cairo_new_path(Target);
  return true;
}

// --- Coverage kept for outlines drawn again ----------------------------------------------

namespace {

uint64_t Mix(uint64_t Hash, uint64_t Value) {
  Hash ^= Value + 0x9E3779B97F4A7C15ull + (Hash << 6) + (Hash >> 2);
  return Hash * 0xFF51AFD7ED558CCDull;
}

template <typename TCommand>
bool SamePath(const std::vector<TCommand>& A, const std::vector<TCommand>& B) {
  return A.size() == B.size() &&
         std::equal(A.begin(), A.end(), B.begin(), [](const TCommand& X, const TCommand& Y) {
           return X.Op == Y.Op && std::memcmp(X.P, Y.P, sizeof X.P) == 0;
         });
}

uint64_t Bits(double Value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &Value, sizeof bits);
  return bits;
}

}  // namespace

bool TMarroCairoCanvas::CoverageKey(bool Stroke, cairo_fill_rule_t Rule, float Width,
                                    const TStrokeStyle& Style, bool Dashed, TCoverageKey& Key) {
  if (!Target || !TransformUsable || Path.size() < kKeptOutlineCommands) return false;
  cairo_matrix_t ctm;
  cairo_get_matrix(Target, &ctm);
  // The translation's place within a device pixel, to a kKeptPlaces-th.
  const double fx = std::round(ctm.x0 * kKeptPlaces), fy = std::round(ctm.y0 * kKeptPlaces);
  if (!AllFinite({ctm.xx, ctm.yx, ctm.xy, ctm.yy}) || !(std::fabs(fx) < 0x1p52) ||
      !(std::fabs(fy) < 0x1p52)) {
    return false;
  }
  Key.Paint[0] = Stroke ? 2 : Rule == CAIRO_FILL_RULE_EVEN_ODD ? 1 : 0;
  if (Stroke) {
    Key.Paint[1] = Width;
    Key.Paint[2] = Style.Cap;
    Key.Paint[3] = Style.Join;
    Key.Paint[4] = Style.MiterLimit;
    if (Dashed) {
      Key.Dashes = Style.Dashes;
      Key.DashOffset = Style.DashOffset;
    }
  }
  Key.Paint[5] = cairo_get_tolerance(Target);
  Key.Paint[6] = cairo_get_antialias(Target);
  Key.Linear[0] = ctm.xx;
  Key.Linear[1] = ctm.yx;
  Key.Linear[2] = ctm.xy;
  Key.Linear[3] = ctm.yy;
  Key.Fraction[0] = int32_t(int64_t(fx) & (kKeptPlaces - 1));
  Key.Fraction[1] = int32_t(int64_t(fy) & (kKeptPlaces - 1));
  uint64_t hash = OutlineHash();
  for (double v : Key.Paint) hash = Mix(hash, Bits(v));
  for (double v : Key.Dashes) hash = Mix(hash, Bits(v));
  hash = Mix(hash, Bits(Key.DashOffset));
  for (double v : Key.Linear) hash = Mix(hash, Bits(v));
  hash = Mix(hash, (uint64_t(uint32_t(Key.Fraction[0])) << 32) | uint32_t(Key.Fraction[1]));
  Key.Hash = hash;
  return true;
}

uint64_t TMarroCairoCanvas::OutlineHash() {
  if (PathHashKnown) return PathHash;
  // FNV-1a over 64-bit words: the commands' operations and coordinates.
  uint64_t hash = 0xCBF29CE484222325ull ^ Path.size();
  for (const TPathCommand& c : Path) {
    uint64_t words[3] = {};
    std::memcpy(words, c.P, c.Op == poBezier ? sizeof c.P : 2 * sizeof c.P[0]);
    hash = (hash ^ c.Op) * 0x100000001B3ull;
    for (const uint64_t w : words) hash = (hash ^ w) * 0x100000001B3ull;
  }
  PathHash = hash;
  PathHashKnown = true;
  return hash;
}

TMarroCairoCanvas::TKeptCoverage* TMarroCairoCanvas::FindKeptCoverage(const TCoverageKey& Key) {
  for (TKeptCoverage& kept : KeptCoverage) {
    const TCoverageKey& k = kept.Key;
    if (k.Hash != Key.Hash || k.Path->size() != Path.size() ||
        std::memcmp(k.Paint, Key.Paint, sizeof k.Paint) != 0 || k.Dashes != Key.Dashes ||
        k.DashOffset != Key.DashOffset ||
        std::memcmp(k.Linear, Key.Linear, sizeof k.Linear) != 0 ||
        std::memcmp(k.Fraction, Key.Fraction, sizeof k.Fraction) != 0 ||
        !SamePath(*k.Path, Path)) {
      continue;
    }
    kept.LastUsed = ++KeptCoverageClock;
    return &kept;
  }
  return nullptr;
}

bool TMarroCairoCanvas::PathCoverageKept(bool Stroke, uint8_t FillRule, float Width) {
  if (!HasPath || !CanDraw()) return false;
  TCoverageKey key;
  if (Stroke) {
    if (!(Width > 0)) return false;
    const TStrokeStyle style = PathStrokeStyle();
    bool dashed = false, subPixel = false;
    double share = 1;
    StrokeDashing(style, dashed, subPixel, share);
    if (!CoverageKey(true, CAIRO_FILL_RULE_WINDING, Width, style, dashed, key)) return false;
  } else {
    const cairo_fill_rule_t rule =
        FillRule == kMarroFillEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING;
    if (!CoverageKey(false, rule, 0, TStrokeStyle(), false, key)) return false;
  }
  return FindKeptCoverage(key) != nullptr;
}

bool TMarroCairoCanvas::PaintKept(const TCoverageKey& Key) {
  const TKeptCoverage* kept = FindKeptCoverage(Key);
  if (!kept) return false;
  cairo_matrix_t ctm;
  cairo_get_matrix(Target, &ctm);
  const int64_t originX = int64_t(std::floor(std::round(ctm.x0 * kKeptPlaces) / kKeptPlaces));
  const int64_t originY = int64_t(std::floor(std::round(ctm.y0 * kKeptPlaces) / kKeptPlaces));
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_mask_surface(Target, kept->Mask.get(), double(originX + kept->Box[0]),
                     double(originY + kept->Box[1]));
  cairo_restore(Target);
  cairo_new_path(Target);
  ++CoverageMasksReused;
  return true;
}

bool TMarroCairoCanvas::DrawKept(bool Stroke, cairo_fill_rule_t Rule, float Width) {
  if (Trace || KeptCoverage.empty()) return false;
  TStrokeStyle style;
  bool dashed = false;
  if (Stroke) {
    style = PathStrokeStyle();
    bool subPixel = false;
    double share = 1;
    StrokeDashing(style, dashed, subPixel, share);
    if (subPixel) return false;
  }
  TCoverageKey key;
  return CoverageKey(Stroke, Rule, Width, style, dashed, key) && PaintKept(key);
}

bool TMarroCairoCanvas::PaintKeptCoverage(bool Stroke, cairo_fill_rule_t Rule, float Width,
                                          const TStrokeStyle& Style, bool Dashed) {
  if (!PathOnTarget) return false;
  TCoverageKey key;
  if (!CoverageKey(Stroke, Rule, Width, Style, Dashed, key)) return false;
  if (PaintKept(key)) return true;
  cairo_matrix_t ctm;
  cairo_get_matrix(Target, &ctm);
  const int64_t originX = int64_t(std::floor(std::round(ctm.x0 * kKeptPlaces) / kKeptPlaces));
  const int64_t originY = int64_t(std::floor(std::round(ctm.y0 * kKeptPlaces) / kKeptPlaces));
  const auto paint = [&](const TKeptCoverage& Kept) {
    cairo_save(Target);
    cairo_identity_matrix(Target);
    cairo_mask_surface(Target, Kept.Mask.get(), double(originX + Kept.Box[0]),
                       double(originY + Kept.Box[1]));
    cairo_restore(Target);
    cairo_new_path(Target);
  };
  // An outline is kept once it is drawn again: one drawn once (a long
  // route, a region of a map) is drawn straight, and a mask of its box
  // would cost more to make and hold than drawing it.
  if (SeenOutlines.size() >= kSeenOutlines) SeenOutlines.clear();
  if (SeenOutlines.insert(key.Hash).second) return false;
  // The mask's box, from the translation's whole pixels: the outline's
  // points and control points, which hold its curves, and as far as the pen
  // reaches past them.
  cairo_matrix_t placed = ctm;
  placed.x0 = double(key.Fraction[0]) / kKeptPlaces;
  placed.y0 = double(key.Fraction[1]) / kKeptPlaces;
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (const TPathCommand& c : Path) {
    const int count = c.Op == poBezier ? 3 : c.Op == poClose ? 0 : 1;
    for (int i = 0; i < count; ++i) {
      double x = c.P[2 * i], y = c.P[2 * i + 1];
      cairo_matrix_transform_point(&placed, &x, &y);
      l = std::min(l, x);
      t = std::min(t, y);
      r = std::max(r, x);
      b = std::max(b, y);
    }
  }
  if (Stroke) {
    const double deviceWidth = Width * UserToDeviceScale(Target, true);
    const double reach = deviceWidth / 2 * std::max(Style.MiterLimit, M_SQRT2) + 1;
    l -= reach;
    t -= reach;
    r += reach;
    b += reach;
  }
  l = std::floor(l);
  t = std::floor(t);
  r = std::ceil(r);
  b = std::ceil(b);
  if (!AllFinite({l, t, r, b}) || !(l < r) || !(t < b) || r - l > kKeptMaskSide ||
      b - t > kKeptMaskSide || (r - l) * (b - t) > double(kKeptMaskPixels)) {
    return false;
  }
  const auto width = int32_t(r - l), height = int32_t(b - t);
  CairoSurfacePtr mask(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
  if (cairo_surface_status(mask.get()) != CAIRO_STATUS_SUCCESS) return false;
  {
    const CairoPtr cr(cairo_create(mask.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;
    placed.x0 -= l;
    placed.y0 -= t;
    cairo_set_matrix(cr.get(), &placed);
    cairo_set_tolerance(cr.get(), cairo_get_tolerance(Target));
    cairo_set_antialias(cr.get(), cairo_get_antialias(Target));
    cairo_set_fill_rule(cr.get(), Rule);
    cairo_set_line_width(cr.get(), cairo_get_line_width(Target));
    cairo_set_line_cap(cr.get(), cairo_get_line_cap(Target));
    cairo_set_line_join(cr.get(), cairo_get_line_join(Target));
    cairo_set_miter_limit(cr.get(), cairo_get_miter_limit(Target));
    if (Stroke && Dashed) {
      cairo_set_dash(cr.get(), Style.Dashes.data(), int(Style.Dashes.size()), Style.DashOffset);
    }
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 1);
    // The outline is drawn into the mask the way it would be drawn on the
    // target, through the same means.
    cairo_t* target = Target;
    Target = cr.get();
    const bool built = AddPath();
    if (built) {
      if (Stroke) {
        if (!StrokeLongPath(Width, Style, Dashed)) cairo_stroke(Target);
      } else if (!FillLongPath(Rule)) {
        cairo_fill(Target);
      }
    }
    Target = target;
    PathOnTarget = true;
    if (!built) return false;
  }
  cairo_surface_flush(mask.get());
  ++CoverageMasksMade;
  const auto maskBytes = int64_t(cairo_format_stride_for_width(CAIRO_FORMAT_A8, width)) * height;
  const auto pathBytes = int64_t(Path.size() * sizeof(TPathCommand));
  if (maskBytes > kKeptCoverageBytes / 4 || pathBytes > kKeptCoverageBytes / 4) {
    // Too large to keep: painted once.
    cairo_save(Target);
    cairo_identity_matrix(Target);
    cairo_mask_surface(Target, mask.get(), double(originX) + l, double(originY) + t);
    cairo_restore(Target);
    cairo_new_path(Target);
    return true;
  }
  TKeptCoverage kept;
  kept.Key = std::move(key);
  // Masks of one outline at other transforms or places share its commands,
  // which count in the bytes kept for as long as one of them holds them.
  if (!LastKeptPath || !SamePath(*LastKeptPath, Path)) {
    const int64_t bytes = pathBytes;
    int64_t* held = &KeptCoverageBytes;
    KeptCoverageBytes += bytes;
    LastKeptPath = std::shared_ptr<const std::vector<TPathCommand>>(
        new std::vector<TPathCommand>(Path), [held, bytes](const std::vector<TPathCommand>* P) {
          *held -= bytes;
          delete P;
        });
  }
  kept.Key.Path = LastKeptPath;
  kept.Origin[0] = originX;
  kept.Origin[1] = originY;
  kept.Box[0] = int32_t(l);
  kept.Box[1] = int32_t(t);
  kept.Mask = std::move(mask);
  kept.Bytes = maskBytes;
  kept.LastUsed = ++KeptCoverageClock;
  paint(kept);
  // Room for it: the masks used longest ago go first.
  while (!KeptCoverage.empty() && (KeptCoverage.size() >= kKeptCoverageCount ||
                                   KeptCoverageBytes + kept.Bytes > kKeptCoverageBytes)) {
    auto oldest = std::min_element(
        KeptCoverage.begin(), KeptCoverage.end(),
        [](const TKeptCoverage& A, const TKeptCoverage& B) { return A.LastUsed < B.LastUsed; });
    KeptCoverageBytes -= oldest->Bytes;
    if (oldest + 1 != KeptCoverage.end()) *oldest = std::move(KeptCoverage.back());
    KeptCoverage.pop_back();
  }
  KeptCoverageBytes += kept.Bytes;
  KeptCoverage.push_back(std::move(kept));
  return true;
}

}  // namespace marro
