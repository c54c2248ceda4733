// The coverage rasteriser on its own (exact covers of small figures, the
// fill rules, bands, work) and as the Cairo canvas's way to fill and stroke
// long paths: what it paints is what Cairo paints, and its work grows with
// the length of the edges however often they cross.
#include "marro/canvas/coverage_rasteriser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marro/canvas/tests/cairo_canvas_support.h"

namespace cairo_test {
namespace {

// The rasteriser's mask of the Width x Height pixels at (Left, Top).
std::vector<uint8_t> MaskOf(TCoverageRasteriser& Raster, int32_t Width, int32_t Height,
                            bool EvenOdd, int32_t Left = 0, int32_t Top = 0) {
  std::vector<uint8_t> mask(size_t(Width) * size_t(Height), 0);
  Raster.Rasterise(
      Left, Top, Width, Height, EvenOdd, Width,
      [&](int32_t X, int32_t Y, int32_t PatchWidth, int32_t Rows, const uint8_t* Pixels) {
        for (int32_t r = 0; r < Rows; ++r) {
          std::copy(Pixels + ptrdiff_t(r) * Width, Pixels + ptrdiff_t(r) * Width + PatchWidth,
                    mask.begin() + ptrdiff_t(Y - Top + r) * Width + (X - Left));
        }
      });
  return mask;
}

void AddRect(TCoverageRasteriser& Raster, double L, double T, double R, double B) {
  const double points[] = {L, T, R, T, R, B, L, B};
  Raster.AddPolygon(points, 4);
}

TEST(CoverageRasteriserTest, SmallFiguresCoverTheirExactArea) {
  const struct {
    const char* Case;
    std::vector<double> Points;  // one polygon
    std::vector<int> Expected;   // the 4 x 2 mask, row by row
  } cases[] = {
      {"a square on pixel corners", {1, 0, 3, 0, 3, 2, 1, 2}, {0, 255, 255, 0, 0, 255, 255, 0}},
      {"a square half a pixel off",
       {0.5, 0.5, 1.5, 0.5, 1.5, 1.5, 0.5, 1.5},
       {64, 64, 0, 0, 64, 64, 0, 0}},
      {"a right triangle over two pixels", {0, 0, 2, 0, 0, 2}, {255, 128, 0, 0, 128, 0, 0, 0}},
      {"a thin sliver along a row", {0, 1, 4, 1, 4, 1.25, 0, 1.25}, {0, 0, 0, 0, 64, 64, 64, 64}},
      {"a square reaching past the left edge",
       {-5, 0, 1.5, 0, 1.5, 2, -5, 2},
       {255, 128, 0, 0, 255, 128, 0, 0}},
      {"a square reaching past the right and the bottom",
       {2.5, 1.5, 9, 1.5, 9, 9, 2.5, 9},
       {0, 0, 0, 0, 0, 0, 64, 128}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TCoverageRasteriser raster;
    raster.AddPolygon(c.Points.data(), c.Points.size() / 2);
    const std::vector<uint8_t> mask = MaskOf(raster, 4, 2, false);
    EXPECT_EQ(std::vector<int>(mask.begin(), mask.end()), c.Expected);
  }
}

TEST(CoverageRasteriserTest, FillRulesTellHolesFromOverlaps) {
  // Two nested squares wound the same way: a hole under even-odd, covered
  // under nonzero; AddPolygon turns a square wound the other way round so
  // that overlaps add up.
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "inner square wound the other way" : "both wound alike");
    for (const bool evenOdd : {false, true}) {
      TCoverageRasteriser raster;
      AddRect(raster, 0, 0, 6, 6);
      if (reversed)
        AddRect(raster, 2, 4, 4, 2);
      else
        AddRect(raster, 2, 2, 4, 4);
      const std::vector<uint8_t> mask = MaskOf(raster, 6, 6, evenOdd);
      EXPECT_EQ(mask[3 * 6 + 3], evenOdd ? 0 : 255) << (evenOdd ? "even-odd" : "nonzero");
      EXPECT_EQ(mask[1 * 6 + 1], 255);
    }
  }
  // Edges added one by one keep their direction: a square drawn twice the
  // same way winds twice, once each way not at all.
  for (const bool opposite : {false, true}) {
    TCoverageRasteriser raster;
    raster.AddEdge(0, 0, 0, 4);
    raster.AddEdge(4, 4, 4, 0);
    if (opposite) {
      raster.AddEdge(1, 4, 1, 0);
      raster.AddEdge(3, 0, 3, 4);
    } else {
      raster.AddEdge(1, 0, 1, 4);
      raster.AddEdge(3, 4, 3, 0);
    }
    const std::vector<uint8_t> nonzero = MaskOf(raster, 4, 4, false);
    EXPECT_EQ(nonzero[2 * 4 + 2], opposite ? 0 : 255);
    EXPECT_EQ(nonzero[2 * 4 + 0], 255);
  }
}

// A mask taller than a band is scanned band by band: the same pixels as a
// narrow one in a single band.
TEST(CoverageRasteriserTest, BandsJoinWithoutASeam) {
  const int32_t wide = 4000;
  const int32_t tall = int32_t(3 * TCoverageRasteriser::kBandCells / wide);
  TCoverageRasteriser raster;
  const double diamond[] = {10.3, 5.7, 30.9, tall / 2.0, 10.3, tall - 5.2, 2.1, tall / 2.0};
  raster.AddPolygon(diamond, 4);
  int bands = 0;
  std::vector<uint8_t> column(size_t(32) * tall, 0);
  raster.Rasterise(0, 0, wide, tall, false, wide,
                   [&](int32_t, int32_t Y, int32_t, int32_t Rows, const uint8_t* Pixels) {
                     ++bands;
                     for (int32_t r = 0; r < Rows; ++r)
                       std::copy(Pixels + size_t(r) * wide, Pixels + size_t(r) * wide + 32,
                                 column.begin() + ptrdiff_t(Y + r) * 32);
                   });
  EXPECT_GE(bands, 3);
  TCoverageRasteriser narrow;
  narrow.AddPolygon(diamond, 4);
  EXPECT_EQ(MaskOf(narrow, 32, tall, false), column);
}

// Dashes streamed into the cells a parallelogram at a time cover what the
// same parallelograms added as polygons and scanned band by band cover, to
// within a level of 255 (float rounding): thin and wide pens, steep and
// shallow sides, ends wider than a cell, runs of dashes along one line,
// dashes wound either way, dashes that end exactly on the box's edges or
// reach out of it, dashes of no length or no width, in a box away from the
// origin.
TEST(CoverageRasteriserTest, StreamedDashesCoverWhatTheirPolygonsCover) {
  struct TDash {
    double Ax, Ay, Cx, Cy, Nx, Ny;
  };
  // Count dashes Length long round a centre, turning by Turn each, their
  // pen Pen wide, spread over the box.
  const auto fan = [](int Count, double Length, double Pen, double Turn) {
    std::vector<TDash> dashes;
    uint32_t seed = 7;
    for (int i = 0; i < Count; ++i) {
      seed = seed * 1103515245 + 12345;
      const double x = 110 + double((seed >> 8) % 8000) / 100;
      seed = seed * 1103515245 + 12345;
      const double y = 55 + double((seed >> 8) % 5000) / 100;
      const double ux = std::cos(i * Turn), uy = std::sin(i * Turn);
      dashes.push_back({x, y, x + ux * Length, y + uy * Length, -uy * Pen / 2, ux * Pen / 2});
    }
    return dashes;
  };
  const struct {
    const char* Case;
    std::vector<TDash> Dashes;
    bool Shows = true;
  } cases[] = {
      {"a thin pen, three pixels a dash, at every angle", fan(400, 3, 0.5, 0.37)},
      {"a pen of a hundredth of a pixel", fan(200, 2, 0.01, 0.61)},
      {"dashes shorter than a pixel, both ends in one row", fan(300, 0.9, 0.5, 0.37)},
      {"a pen a pixel wide, two pixels and a half a dash", fan(300, 2.5, 0.98, 0.23)},
      {"a pen eight pixels wide: ends wider than a cell", fan(60, 12, 8, 0.29)},
      {"long shallow dashes, pieces of a row many cells long", fan(40, 30, 1, 0.05)},
      {"level and upright dashes",
       {{120.25, 60.5, 126.75, 60.5, 0, 0.25},
        {130.5, 61, 130.5, 70, -0.5, 0},
        {140, 62, 140, 66, 1, 0},
        {150.5, 70, 145.5, 70, 0, 2}}},
      {"a run of dashes along one line, crossing rows and columns",
       {{101.3, 52.1, 104.3, 53.6, -0.1, 0.2},
        {106.3, 54.6, 109.3, 56.1, -0.1, 0.2},
        {111.3, 57.1, 114.3, 58.6, -0.1, 0.2},
        {116.3, 59.6, 116.3 + 1e-7, 59.6 + 5e-8, -0.1, 0.2}}},
      {"dashes wound either way, overlapping",
       {{160, 60, 170, 70, -1, 1}, {170.5, 60, 160.5, 70, 1, 1}, {175, 75, 165, 65, 0.3, -0.3}}},
      {"dashes on the box's edges",
       {{100, 50, 104, 50.5, 0, 0},
        {100.25, 50, 100.25, 58, 0.25, 0},
        {190, 100, 186, 95, 0, 0},
        {189.5, 90, 189.5, 99, 0.5, 0},
        {150, 99.5, 155, 99.5, 0, 0.5},
        {180, 97.3, 181.7, 99.7, -0.16, 0.11},
        {187.8, 95.1, 189.8, 97.4, 0.2, -0.17},
        {100.2, 51.9, 101.4, 50.2, 0.16, 0.11}}},
      {"dashes reaching out of the box",
       {{98, 60, 104, 62, -0.2, 0.6}, {150, 48, 151, 53, 0.4, 0}, {185, 97, 195, 103, -1, 1}}},
      {"dashes of no length or no width",
       {{120, 80, 120, 80, 0.5, 0.5}, {130, 80, 135, 82, 0, 0}, {140, 80, 145, 80, 0.5, 0}},
       false},
  };
  const int32_t left = 100, top = 50, width = 90, height = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TCoverageRasteriser streamed, whole;
    ASSERT_TRUE(streamed.StreamInto(left, top, width, height));
    const TDash* run = nullptr;  // the dash that began the run
    for (const TDash& d : c.Dashes) {
      // A dash along the run's direction, with its pen, joins the run.
      if (!run || (d.Cx - d.Ax) * (run->Cy - run->Ay) != (d.Cy - d.Ay) * (run->Cx - run->Ax) ||
          d.Nx != run->Nx || d.Ny != run->Ny) {
        streamed.BeginDashes(d.Cx - d.Ax, d.Cy - d.Ay, d.Nx, d.Ny);
        run = &d;
      }
      streamed.AddDash(d.Ax, d.Ay, d.Cx, d.Cy);
      const double quad[8] = {d.Ax + d.Nx, d.Ay + d.Ny, d.Cx + d.Nx, d.Cy + d.Ny,
                              d.Cx - d.Nx, d.Cy - d.Ny, d.Ax - d.Nx, d.Ay - d.Ny};
      whole.AddPolygon(quad, 4);
    }
    const std::vector<uint8_t> masks[2] = {MaskOf(streamed, width, height, false, left, top),
                                           MaskOf(whole, width, height, false, left, top)};
    int most = 0, covered = 0;
    for (size_t p = 0; p < masks[0].size(); ++p) {
      most = std::max(most, std::abs(int(masks[0][p]) - int(masks[1][p])));
      covered += masks[1][p] != 0;
    }
    EXPECT_LE(most, 1);
    EXPECT_EQ(covered > 0, c.Shows);
  }
}

// Round caps set up once for a run of dashes: each dash goes in with the
// pen's halves beyond its ends as one outline added edge by edge would,
// at every angle, shorter than a pixel, wound either way, and on and past
// the box's edges (cut to it there); a pen whose caps' edges reach across
// more than a cell a row takes no caps, and its dashes go in as polygons.
TEST(CoverageRasteriserTest, StreamedRoundCapsCoverWhatTheirOutlinesCover) {
  const struct {
    const char* Case;
    double Pen, Length, Turn;
    int Count;
    bool Caps = true;
  } cases[] = {
      {"a thin pen, three pixels a dash, at every angle", 1, 3, 0.37, 300},
      {"a pen of a third of a pixel", 0.33, 2, 0.61, 200},
      {"dashes shorter than a pixel", 1, 0.6, 0.29, 300},
      {"a pen two pixels wide", 2, 4, 0.23, 150},
      {"a pen ten pixels wide", 10, 6, 0.41, 20, false},
  };
  const int32_t left = 100, top = 50, width = 90, height = 50;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TCoverageRasteriser streamed, whole;
    ASSERT_TRUE(streamed.StreamInto(left, top, width, height));
    uint32_t seed = 11;
    const double half = c.Pen / 2;
    for (int i = 0; i < c.Count; ++i) {
      seed = seed * 1103515245 + 12345;
      // Some start a little outside the box, to be cut to it.
      const double x = 97 + double((seed >> 8) % 9600) / 100;
      seed = seed * 1103515245 + 12345;
      const double y = 47 + double((seed >> 8) % 5600) / 100;
      const double sign = i % 3 == 2 ? -1 : 1;  // wound the other way
      const double ux = sign * std::cos(i * c.Turn), uy = sign * std::sin(i * c.Turn);
      const double nx = -uy * half, ny = ux * half;
      // The end's half of the pen from +N round to -N, in eight steps.
      std::vector<double> cap;
      for (int k = 0; k <= 8; ++k) {
        const double a = M_PI / 2 - M_PI * k / 8;
        cap.push_back(half * (ux * std::cos(a) - uy * std::sin(a)));
        cap.push_back(half * (uy * std::cos(a) + ux * std::sin(a)));
      }
      streamed.BeginDashes(ux, uy, nx, ny);
      EXPECT_EQ(streamed.BeginRoundCaps(cap.data(), cap.size() / 2), c.Caps);
      const double cx = x + ux * c.Length, cy = y + uy * c.Length;
      streamed.AddDash(x, y, cx, cy);
      std::vector<double> outline;
      for (size_t k = 0; k < cap.size(); k += 2) {
        outline.push_back(cx + cap[k]);
        outline.push_back(cy + cap[k + 1]);
      }
      for (size_t k = 0; k < cap.size(); k += 2) {
        outline.push_back(x - cap[k]);
        outline.push_back(y - cap[k + 1]);
      }
      if (c.Caps) {
        whole.AddPolygon(outline.data(), outline.size() / 2);
      } else {
        const double quad[8] = {x + nx, y + ny, cx + nx, cy + ny, cx - nx, cy - ny, x - nx, y - ny};
        whole.AddPolygon(quad, 4);
      }
    }
    const std::vector<uint8_t> masks[2] = {MaskOf(streamed, width, height, false, left, top),
                                           MaskOf(whole, width, height, false, left, top)};
    int most = 0, covered = 0;
    for (size_t p = 0; p < masks[0].size(); ++p) {
      most = std::max(most, std::abs(int(masks[0][p]) - int(masks[1][p])));
      covered += masks[1][p] != 0;
    }
    EXPECT_LE(most, 1);
    EXPECT_GT(covered, 200);
  }
}

// Count dashes of a thin pen along a zigzag from (X, Y), each Length long
// with a gap as long after it, streamed into Raster; one in five turned
// against the others, and the last reaching past the box's right edge by
// Overhang, which cuts it edge by edge.
void StreamZigzag(TCoverageRasteriser& Raster, double X, double Y, int Count, double Length,
                  double Overhang = 0) {
  for (int i = 0; i < Count; ++i) {
    const double ux = i % 2 ? 0.8 : 0.6, uy = i % 2 ? -0.6 : 0.8;
    const double sign = i % 5 == 4 ? -1 : 1;
    Raster.BeginDashes(sign * ux, sign * uy, -uy * 0.4, ux * 0.4);
    const double cx = X + ux * Length + (i + 1 == Count ? Overhang : 0), cy = Y + uy * Length;
    if (sign > 0)
      Raster.AddDash(X, Y, cx, cy);
    else
      Raster.AddDash(cx, cy, X, Y);
    X += 2 * ux * Length;
    Y += 2 * uy * Length;
  }
}

// A rasteriser kept from stroke to stroke clears the cells each one
// touched: the next stroke, in a box of another size and place, covers
// exactly what it covers in a fresh rasteriser, whether the first was
// read out or left, and whatever the rasteriser did before.
TEST(CoverageRasteriserTest, AKeptRasteriserLeavesNothingOfTheLastStrokeInTheNext) {
  enum TBefore { kStreamedAndReadOut, kStreamedAndLeft, kFilledInBands };
  const struct {
    const char* Case;
    TBefore Before;
    int32_t Box[4];  // of the first stroke
  } cases[] = {
      {"read out, then a narrower box", kStreamedAndReadOut, {0, 0, 300, 120}},
      {"read out, then a wider box further up", kStreamedAndReadOut, {40, 60, 100, 200}},
      {"never read out", kStreamedAndLeft, {0, 0, 300, 120}},
      {"never read out, a box wider than the next", kStreamedAndLeft, {-50, 10, 400, 90}},
      {"a fill scanned in bands before", kFilledInBands, {0, 0, 300, 120}},
  };
  const int32_t left = 20, top = 15, width = 150, height = 100;
  TCoverageRasteriser fresh;
  ASSERT_TRUE(fresh.StreamInto(left, top, width, height));
  StreamZigzag(fresh, 25, 20, 12, 6, 30);
  const std::vector<uint8_t> expected = MaskOf(fresh, width, height, false, left, top);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    TCoverageRasteriser kept;
    const int32_t* box = c.Box;
    if (c.Before == kFilledInBands) {
      AddRect(kept, 5.5, 3.25, 290, 117);
      MaskOf(kept, box[2], box[3], false, box[0], box[1]);
    } else {
      ASSERT_TRUE(kept.StreamInto(box[0], box[1], box[2], box[3]));
      // Dashes all over the first box, and a square reaching out of it.
      StreamZigzag(kept, box[0] + 2, box[1] + 2, 40, 3);
      StreamZigzag(kept, box[0] + 5, box[1] + box[3] / 2.0, 30, 5);
      AddRect(kept, box[0] - 10.5, box[1] + 7.25, box[0] + box[2] / 2.0, box[1] + box[3] + 9.0);
      if (c.Before == kStreamedAndReadOut) MaskOf(kept, box[2], box[3], false, box[0], box[1]);
    }
    ASSERT_TRUE(kept.StreamInto(left, top, width, height));
    StreamZigzag(kept, 25, 20, 12, 6, 30);
    EXPECT_EQ(MaskOf(kept, width, height, false, left, top), expected);
  }
}

// Reading streamed dashes out costs what they cover, not their box: a
// few dashes across a large box resolve a few tiles of cells, and a dash
// that reaches out of the box on the right still covers to its edge.
TEST(CoverageRasteriserTest, StreamedDashesAreReadOutWhereTheyLie) {
  const int32_t side = 2000;
  TCoverageRasteriser raster;
  ASSERT_TRUE(raster.StreamInto(0, 0, side, side));
  StreamZigzag(raster, 100, 1000, 10, 8);
  raster.BeginDashes(1, 0, 0, 2);
  raster.AddDash(1500, 500.5, side + 100, 500.5);
  std::vector<uint8_t> mask(size_t(side) * side, 0);
  int64_t patchPixels = 0;
  raster.Rasterise(0, 0, side, side, false, side,
                   [&](int32_t X, int32_t Y, int32_t Width, int32_t Rows, const uint8_t* Pixels) {
                     patchPixels += int64_t(Width) * Rows;
                     for (int32_t r = 0; r < Rows; ++r)
                       std::copy(Pixels + ptrdiff_t(r) * side, Pixels + ptrdiff_t(r) * side + Width,
                                 mask.begin() + ptrdiff_t(Y + r) * side + X);
                   });
  EXPECT_LT(raster.CellsResolved, uint64_t(side) * side / 100);
  EXPECT_LT(patchPixels, int64_t(side) * side / 100);
  // The long dash covers rows 498.5 to 502.5 from x = 1500 to the edge.
  for (const int32_t x : {1500, 1750, side - 1}) {
    EXPECT_EQ(mask[size_t(499) * side + x], 255) << x;
    EXPECT_EQ(mask[size_t(501) * side + x], 255) << x;
    EXPECT_EQ(mask[size_t(497) * side + x], 0) << x;
  }
  EXPECT_EQ(mask[size_t(500) * side + 1499], 0);
}

// Segments between random points of a square: every pair may cross.
std::vector<double> Scribble(int Count, double Side, uint32_t Seed) {
  std::vector<double> xy;
  for (int i = 0; i < 2 * Count; ++i) {
    Seed = Seed * 1103515245 + 12345;
    xy.push_back(double((Seed >> 8) % 100000) / 100000 * Side);
  }
  return xy;
}

// A closed scribble's cells grow with the length of its edges, not with
// their crossings, which grow with the square of their number.
TEST(CoverageRasteriserTest, WorkGrowsWithTheEdgesLengthNotTheirCrossings) {
  for (const int count : {1000, 4000}) {
    SCOPED_TRACE(count);
    const std::vector<double> xy = Scribble(count, 400, 3);
    TCoverageRasteriser raster;
    double cells = 0;
    for (int i = 0; i < count; ++i) {
      const int j = (i + 1) % count;
      raster.AddEdge(xy[2 * i], xy[2 * i + 1], xy[2 * j], xy[2 * j + 1]);
      cells += std::fabs(xy[2 * j] - xy[2 * i]) + std::fabs(xy[2 * j + 1] - xy[2 * i + 1]) + 2;
    }
    MaskOf(raster, 400, 400, true);
    EXPECT_LE(double(raster.CellsTouched), cells);
    EXPECT_GE(double(raster.CellsTouched), cells / 4);
    EXPECT_EQ(raster.CellsResolved, 400u * 400u);
  }
}

// How the canvas's black-on-white capture and Cairo's own A8 mask of the
// same shape compare, pixel by pixel, as coverage.
struct TCoverComparison {
  int Most = 0;       // the largest difference
  int Apart = 0;      // pixels more than 24 levels apart
  int FullOurs = 0;   // full cover in the capture
  int FullCairo = 0;  // full cover in Cairo's mask
  int Partial = 0;    // partly covered in Cairo's mask
  int Covered = 0;    // covered at all in Cairo's mask
};

TCoverComparison CompareCover(cairo_surface_t* Capture, cairo_surface_t* CairoMask) {
  cairo_surface_flush(CairoMask);
  TCoverComparison c;
  const int width = cairo_image_surface_get_width(CairoMask);
  for (int y = 0; y < cairo_image_surface_get_height(CairoMask); ++y) {
    for (int x = 0; x < width; ++x) {
      const int ours = 255 - PixelOf(Capture, x, y).R;
      const int cairos = cairo_image_surface_get_data(
          CairoMask)[y * cairo_image_surface_get_stride(CairoMask) + x];
      c.Most = std::max(c.Most, std::abs(ours - cairos));
      c.Apart += std::abs(ours - cairos) > 24;
      c.FullOurs += ours == 255;
      c.FullCairo += cairos == 255;
      c.Partial += cairos > 0 && cairos < 255;
      c.Covered += cairos > 0;
    }
  }
  return c;
}

// A grid of rings, each an outer and an inner circle wound alike: a hole
// under even-odd, covered under nonzero; 1,296 commands.
template <class M, class C, class Z>
void Rings(M&& MoveTo, C&& CurveTo, Z&& Close) {
  constexpr double k = 0.5522847498;
  for (int i = 0; i < 108; ++i) {
    const double cx = 12 + (i % 12) * 15.3, cy = 12 + (i / 12) * 15.3;
    for (const double r : {6.6, 3.1}) {
      MoveTo(cx + r, cy);
      CurveTo(cx + r, cy + k * r, cx + k * r, cy + r, cx, cy + r);
      CurveTo(cx - k * r, cy + r, cx - r, cy + k * r, cx - r, cy);
      CurveTo(cx - r, cy - k * r, cx - k * r, cy - r, cx, cy - r);
      CurveTo(cx + k * r, cy - r, cx + r, cy - k * r, cx + r, cy);
      Close();
    }
  }
}

// The rings as the canvas's path, and as Cairo's own (both in float, as
// the canvas takes its points).
void AddRings(TMarroCairoCanvas& Canvas) {
  Rings([&](double X, double Y) { Canvas.MoveTo(float(X), float(Y)); },
        [&](double X1, double Y1, double X2, double Y2, double X, double Y) {
          Canvas.BezierTo(float(X1), float(Y1), float(X2), float(Y2), float(X), float(Y));
        },
        [&] { Canvas.ClosePath(); });
}

void AddRings(cairo_t* Cr) {
  Rings([&](double X, double Y) { cairo_move_to(Cr, float(X), float(Y)); },
        [&](double X1, double Y1, double X2, double Y2, double X, double Y) {
          cairo_curve_to(Cr, float(X1), float(Y1), float(X2), float(Y2), float(X), float(Y));
        },
        [&] { cairo_close_path(Cr); });
}

// The canvas fills a long path with the rasteriser and paints its pixels
// as Cairo's own fill of the path does: nonzero and even-odd, of curves,
// under a turning transform.
TEST_F(CairoCanvasTest, LongFillsPaintWhatCairoPaints) {
  for (const bool evenOdd : {false, true}) {
    SCOPED_TRACE(evenOdd ? "even-odd" : "nonzero");
    Capture(200, 200);
    canvas.ApplyTransform(0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    canvas.BeginPath();
    AddRings(canvas);
    const uint64_t cellsBefore = canvas.CoverageCells;
    canvas.FillPath(Rgba(0, 0, 0), evenOdd ? kMarroFillEvenOdd : kMarroFillNonZero);
    EXPECT_GT(canvas.CoverageCells, cellsBefore) << "through the canvas's own rasteriser";

    const CairoSurfacePtr cairoMask(cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 200));
    const CairoPtr cr(cairo_create(cairoMask.get()));
    cairo_matrix_t m;
    cairo_matrix_init(&m, 0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    cairo_set_matrix(cr.get(), &m);
    AddRings(cr.get());
    cairo_set_fill_rule(cr.get(), evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr.get());
    const TCoverComparison c = CompareCover(canvas.CaptureBitmap.get(), cairoMask.get());
    // Cairo samples each pixel on a grid, the rasteriser takes its exact
    // area: they part by at most three levels of 255 along the edges, and
    // a pixel an edge grazes may be full for one and 254 for the other.
    EXPECT_GT(c.Partial, 2000) << "edges enough to tell";
    EXPECT_LE(c.Most, 3);
    EXPECT_NEAR(c.FullOurs, c.FullCairo, c.FullCairo / 200);
  }
}

// A clip to a long path lets through what Cairo's fill of the path covers:
// the rasteriser makes its coverage mask, nonzero and even-odd, of a grid
// of rings under a turning transform; the clip holds until the state it was
// pushed in is restored, whatever transform what it clips is drawn under,
// and a long clip inside another shows only where both let through.
TEST_F(CairoCanvasTest, LongClipsLetThroughWhatCairoFills) {
  for (const bool evenOdd : {false, true}) {
    SCOPED_TRACE(evenOdd ? "even-odd" : "nonzero");
    Capture(200, 200);
    canvas.SaveState();
    canvas.ApplyTransform(0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    canvas.BeginPath();
    AddRings(canvas);
    const uint64_t cellsBefore = canvas.CoverageCells;
    canvas.PushPathClip(evenOdd ? kMarroFillEvenOdd : kMarroFillNonZero);
    EXPECT_GT(canvas.CoverageCells, cellsBefore) << "through the canvas's own rasteriser";
    canvas.ApplyTransform(1, 0, 0, 1, -100, 100);  // what is drawn may move on
    canvas.FillRect(-200, -400, 800, 800, Rgba(0, 0, 0));
    canvas.RestoreState();
    canvas.FillRect(0, 190, 10, 10, Rgba(0, 0, 0));  // unclipped after the restore

    const CairoSurfacePtr cairoMask(cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 200));
    const CairoPtr cr(cairo_create(cairoMask.get()));
    cairo_matrix_t m;
    cairo_matrix_init(&m, 0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    cairo_set_matrix(cr.get(), &m);
    AddRings(cr.get());
    cairo_set_fill_rule(cr.get(), evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr.get());
    cairo_identity_matrix(cr.get());
    cairo_rectangle(cr.get(), 0, 190, 10, 10);
    cairo_fill(cr.get());
    const TCoverComparison c = CompareCover(canvas.CaptureBitmap.get(), cairoMask.get());
    // As for long fills: Cairo samples each pixel on a grid, the rasteriser
    // takes its exact area, and they part by a few levels along the edges.
    EXPECT_GT(c.Partial, 2000) << "edges enough to tell";
    EXPECT_LE(c.Most, 3);
    EXPECT_NEAR(c.FullOurs, c.FullCairo, c.FullCairo / 200);
  }

  // A long clip inside another long clip: only their overlap shows.
  Capture(200, 200);
  canvas.SaveState();
  for (const float shift : {0.0f, 60.0f}) {
    canvas.BeginPath();
    canvas.MoveTo(20 + shift, 20);
    for (int i = 0; i < 1100; ++i) {
      const float angle = float(i) * 6.2831853f / 1100;
      canvas.LineTo(70 + shift + 50 * std::cos(angle), 100 + 50 * std::sin(angle));
    }
    canvas.PushPathClip(kMarroFillNonZero);
  }
  canvas.FillRect(0, 0, 200, 200, Rgba(0, 0, 0));
  canvas.RestoreState();
  EXPECT_EQ(Pixel(100, 100), (Px{0, 0, 0, 255})) << "inside both";
  EXPECT_EQ(Pixel(40, 100), (Px{255, 255, 255, 255})) << "inside the first only";
  EXPECT_EQ(Pixel(160, 100), (Px{255, 255, 255, 255})) << "inside the second only";
}

// A long chart line, stroked through the rasteriser, paints
// what Cairo's one stroke of it paints: its segments' bodies meet along
// shared edges and its joins and caps take the style's shape. Where the
// bodies of two segments overlap inside a corner their covers add up,
// which shows only where the line turns sharply within a pixel.
TEST_F(CairoCanvasTest, LongStrokesPaintWhatCairoPaints) {
  const struct {
    const char* Case;
    float Width;
    uint8_t Cap, Join;
    int MostApart;  // pixels more than 24 levels apart, of the 40,000
  } cases[] = {
      {"a hairline with miters", 1, mlcButt, mljMiter, 12},
      {"round joins and caps", 1.5f, mlcRound, mljRound, 20},
      {"square caps and bevels", 2, mlcSquare, mljBevel, 30},
      {"a pen eight pixels wide with round joins", 8, mlcRound, mljRound, 40},
  };
  std::vector<float> xy;
  for (int i = 0; i < 1500; ++i) {
    xy.push_back(5 + i * 0.127f);
    xy.push_back(100 + 70 * std::sin(i * 0.008f) + 8 * std::sin(i * 0.05f));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    Capture(200, 200);
    canvas.SetLineCapJoin(c.Cap, c.Join);
    canvas.BeginPath();
    canvas.MoveTo(xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) canvas.LineTo(xy[i], xy[i + 1]);
    const uint64_t cellsBefore = canvas.CoverageCells;
    canvas.StrokePath(Rgba(0, 0, 0), c.Width);
    EXPECT_GT(canvas.CoverageCells, cellsBefore) << "through the canvas's own rasteriser";

    const CairoSurfacePtr whole(cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 200));
    const CairoPtr cr(cairo_create(whole.get()));
    SetCairoPen(cr.get(), c.Width, c.Cap, c.Join);
    cairo_move_to(cr.get(), xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) cairo_line_to(cr.get(), xy[i], xy[i + 1]);
    cairo_stroke(cr.get());
    const TCoverComparison cover = CompareCover(canvas.CaptureBitmap.get(), whole.get());
    // Only where the line folds back on itself, at its turning points, do
    // the partial covers of overlapping bodies add up past Cairo's, along
    // the inner edge; a missing join or cap would part hundreds of pixels,
    // and by up to full cover.
    EXPECT_GT(cover.Covered, 1000);
    EXPECT_LE(cover.Apart, c.MostApart);
    EXPECT_LE(cover.Most, 160);
  }
}

// A long path dashed with round caps of a thin pen: each dash that lies
// on one segment goes in as a dash with its caps, set up once for the
// segment, not as a polygon of its outline edge by edge, so round caps
// cost about what butt caps do.
TEST_F(CairoCanvasTest, RoundCappedDashesGoInAsDashes) {
  canvas.Trace = nullptr;
  Capture(200, 200);
  const auto stroke = [&](uint8_t Cap) {
    canvas.BeginPath();
    for (int i = 0; i < 1200; ++i) {
      // A zigzag of 20-pixel segments.
      const float x = 10 + float(i % 90) * 2, y = i % 2 ? 30.0f + float(i / 90) * 12 : 10.0f;
      if (i == 0)
        canvas.MoveTo(x, y);
      else
        canvas.LineTo(x, y);
    }
    const float dashes[] = {3, 2};
    canvas.SetLineCapJoin(Cap, mljMiter);
    canvas.SetDash(dashes, 0);
    canvas.StrokePath(Rgba(0, 0, 0), 1);
    canvas.ClearDash();
  };
  // Dashes across a corner go in as figures of their own, with a
  // polygon for each piece, join and cap.
  stroke(mlcButt);
  const uint64_t butt = canvas.DashPolygons;
  stroke(mlcRound);
  const uint64_t round = canvas.DashPolygons - butt;
  EXPECT_GT(butt, 0u);
  EXPECT_LE(round, 2 * butt) << "only the caps of the dashes across corners come on top";
}

// A long dashed chart line, a long dashed closed outline and a long spiral
// of segments a few pixels long, stroked through the rasteriser a dash at a time, paint
// what Cairo's dashed stroke of them paints: the dashes fall where Cairo's
// do, with the pattern's offset, an odd-length pattern repeated twice over,
// each dash capped and joined as the style says and, on the closed outline,
// the dash that runs through the start joined to the one that ends there.
// On the spiral many dashes lie on one segment (each its own
// parallelogram, a round cap the pen's disc), others cross a corner,
// some reach out of the canvas, under a turning transform too. (Where square caps reach across a gap narrower than the
// pen, the partial covers of the two dashes add up along the stroke's
// sides, as where a stroke folds back on itself.)
TEST_F(CairoCanvasTest, LongDashedStrokesPaintWhatCairoPaints) {
  enum TShape { kChartLine, kClosedOutline, kSpiral };
  const struct {
    const char* Case;
    float Width;
    uint8_t Cap, Join;
    std::vector<float> Dashes;
    float Offset;
    TShape Shape;
    int MostApart;  // pixels more than 24 levels apart, of the 40,000
    bool Turned = false;
  } cases[] = {
      {"a hairline, 3 on and 2 off", 1, mlcButt, mljMiter, {3, 2}, 0, kChartLine, 12},
      {"round caps, an offset", 1.5f, mlcRound, mljRound, {6, 4}, 2.5f, kChartLine, 20},
      {"square caps and bevels, an odd pattern",
       1.5f,
       mlcSquare,
       mljBevel,
       {5, 3, 2},
       0,
       kChartLine,
       30},
      {"a closed outline whose first and last dashes meet",
       1.5f,
       mlcButt,
       mljMiter,
       {7, 3},
       4,
       kClosedOutline,
       20},
      {"a spiral, a thin pen, 3 on and 2 off", 0.5f, mlcButt, mljMiter, {3, 2}, 0, kSpiral, 12},
      {"a spiral, square caps, an offset, turned",
       1.5f,
       mlcSquare,
       mljBevel,
       {4, 3},
       1.5f,
       kSpiral,
       20,
       true},
      {"a spiral, dashes of no length between butt-capped ones",
       1,
       mlcButt,
       mljMiter,
       {0, 2, 3, 2},
       0,
       kSpiral,
       12},
      {"a spiral, a pen wider than the gaps", 2, mlcButt, mljRound, {4, 1}, 0, kSpiral, 40},
      {"a spiral dotted: dashes of no length with round caps",
       2,
       mlcRound,
       mljRound,
       {0, 3},
       0,
       kSpiral,
       20},
      {"a spiral, round caps, turned", 1.5f, mlcRound, mljMiter, {2, 3}, 1, kSpiral, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Case);
    std::vector<float> xy;
    double turned = 0;  // the spiral's angle
    for (int i = 0; i < 1500; ++i) {
      if (c.Shape == kClosedOutline) {
        const double a = 2 * M_PI * i / 1500;
        xy.push_back(float(100 + (80 + 6 * std::sin(a * 11)) * std::cos(a)));
        xy.push_back(float(100 + (80 + 6 * std::sin(a * 11)) * std::sin(a)));
      } else if (c.Shape == kSpiral) {
        // Segments 5.5 pixels long, the turns 4.5 pixels apart.
        if (i == 1100) break;
        const double r = 12 + 0.72 * turned;
        xy.push_back(float(100 + r * std::cos(turned)));
        xy.push_back(float(100 + r * std::sin(turned)));
        turned += 5.5 / r;
      } else {
        xy.push_back(5 + i * 0.127f);
        xy.push_back(100 + 70 * std::sin(i * 0.008f) + 8 * std::sin(i * 0.05f));
      }
    }
    const bool closed = c.Shape == kClosedOutline;
    cairo_matrix_t m;
    cairo_matrix_init_identity(&m);
    if (c.Turned) cairo_matrix_init(&m, 0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    Capture(200, 200);
    canvas.SetLineCapJoin(c.Cap, c.Join);
    canvas.SetDash(c.Dashes, c.Offset);
    if (c.Turned) canvas.ApplyTransform(0.9f, 0.35f, -0.35f, 0.9f, 40, -20);
    canvas.BeginPath();
    canvas.MoveTo(xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) canvas.LineTo(xy[i], xy[i + 1]);
    if (closed) canvas.ClosePath();
    const uint64_t cellsBefore = canvas.CoverageCells;
    const uint64_t runsBefore = canvas.StrokesInRuns;
    canvas.StrokePath(Rgba(0, 0, 0), c.Width);
    canvas.ClearDash();
    EXPECT_GT(canvas.CoverageCells, cellsBefore) << "through the canvas's own rasteriser";
    EXPECT_EQ(canvas.StrokesInRuns, runsBefore) << "not in runs";

    const CairoSurfacePtr whole(cairo_image_surface_create(CAIRO_FORMAT_A8, 200, 200));
    const CairoPtr cr(cairo_create(whole.get()));
    SetCairoPen(cr.get(), c.Width, c.Cap, c.Join);
    const std::vector<double> dashes(c.Dashes.begin(), c.Dashes.end());
    cairo_set_dash(cr.get(), dashes.data(), int(dashes.size()), c.Offset);
    cairo_set_matrix(cr.get(), &m);
    cairo_move_to(cr.get(), xy[0], xy[1]);
    for (size_t i = 2; i < xy.size(); i += 2) cairo_line_to(cr.get(), xy[i], xy[i + 1]);
    if (closed) cairo_close_path(cr.get());
    cairo_stroke(cr.get());
    const TCoverComparison cover = CompareCover(canvas.CaptureBitmap.get(), whole.get());
    // A dash out of place, or a missing cap or join, would part hundreds
    // of pixels by up to full cover.
    EXPECT_GT(cover.Covered, 1000);
    EXPECT_LE(cover.Apart, c.MostApart);
    EXPECT_LE(cover.Most, 160);
  }
}

}  // namespace
}  // namespace cairo_test
