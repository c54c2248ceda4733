#include "marro/canvas/coverage_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__unix__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace marro {

void TCoverageRasteriser::AddEdge(double X0, double Y0, double X1, double Y1) {
  if (!std::isfinite(X0) || !std::isfinite(Y0) || !std::isfinite(X1) || !std::isfinite(Y1)) return;
  if (Y0 == Y1) return;
  const float direction = Y0 < Y1 ? 1.0f : -1.0f;
  if (Y0 > Y1) {
    std::swap(X0, X1);
    std::swap(Y0, Y1);
  }
  const double dxdy = (X1 - X0) / (Y1 - Y0);
  const double slope = std::fabs(dxdy) > 1e-9 ? direction / std::fabs(dxdy) : 0;
  if (streaming_) {
    const TEdge edge{X0 - streamBox_[0], Y0, Y1, dxdy, float(slope), direction};
    Touch(std::min(X0, X1) - streamBox_[0], Y0 - streamBox_[1], std::max(X0, X1) - streamBox_[0],
          Y1 - streamBox_[1]);
    Accumulate(edge, streamBox_[1], streamBox_[3], streamBox_[2]);
    return;
  }
  edges_.push_back({X0, Y0, Y1, dxdy, float(slope), direction});
}

bool TCoverageRasteriser::StreamInto(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  if (Width <= 0 || Height <= 0 ||
      (int64_t(Width) + int64_t(kSpareCells)) * (int64_t(Height) + kSpareRows) > kStreamCells) {
    return false;
  }
  // A box never read out leaves its cells for this one to clear.
  if (streaming_) ClearTouched();
  streaming_ = true;
  streamBox_[0] = Left;
  streamBox_[1] = Top;
  streamBox_[2] = Width;
  streamBox_[3] = Height;
  polygonSign_ = 0;
  CellsTouched = CellsResolved = 0;
  // The cells are all 0: the new box takes them at its own row length, and
  // what it needs beyond them comes zeroed.
  if (!cells_.Reserve((size_t(Width) + kSpareCells) * (size_t(Height) + kSpareRows))) {
    streaming_ = false;
    return false;
  }
  tileColumns_ = int32_t((int64_t(Width) + int64_t(kSpareCells) + kTileCells - 1) / kTileCells);
  tileRows_ = int32_t((int64_t(Height) + kSpareRows + kTileRows - 1) / kTileRows);
  tiles_.assign(size_t(tileColumns_) * size_t(tileRows_), 0);
  std::fill(lastTouched_, lastTouched_ + 4, -1);
  return true;
}

bool TCoverageRasteriser::TZeroCells::Reserve(size_t Count) {
  if (Count <= size_) return true;
  Free();
  const size_t bytes = Count * sizeof(float);
#if defined(__unix__)
  // Pages of the system's come zeroed, when first written. They are asked
  // to be 2 MiB pages: the dashes of a long stroke write here and there
  // over the whole box, and on virtual machines a fault for each 4 KiB
  // page they reach costs more than zeroing the box.
  constexpr size_t kMappedBytes = size_t(1) << 20, kHugePage = size_t(2) << 20;
  if (bytes >= kMappedBytes) {
    // Whole 2 MiB pages, from a 2 MiB boundary.
    const size_t pagesBytes = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    const size_t length = pagesBytes + kHugePage;
    void* pages = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return false;
    mapping_ = pages;
    mappedBytes_ = length;
    const auto address = reinterpret_cast<uintptr_t>(pages);
    data_ = reinterpret_cast<float*>((address + kHugePage - 1) & ~(kHugePage - 1));
#if defined(MADV_HUGEPAGE)
    madvise(data_, pagesBytes, MADV_HUGEPAGE);  // only a hint
#endif
    size_ = Count;
    return true;
  }
#endif
  data_ = static_cast<float*>(std::calloc(Count, sizeof(float)));
  if (!data_) return false;
  size_ = Count;
  return true;
}

void TCoverageRasteriser::TZeroCells::Free() {
  if (!data_) return;
#if defined(__unix__)
  if (mapping_) munmap(mapping_, mappedBytes_);
#endif
  if (!mapping_) std::free(data_);
  data_ = nullptr;
  size_ = 0;
  mapping_ = nullptr;
  mappedBytes_ = 0;
}

void TCoverageRasteriser::Release() {
  if (streaming_) ClearTouched();
  streaming_ = false;
  cells_.Free();
  pixels_ = {};
  tiles_ = {};
  edges_ = {};
}

void TCoverageRasteriser::Touch(double X0, double Y0, double X1, double Y1) {
  const int64_t stride = int64_t(streamBox_[2]) + kSpareCells;
  const int64_t rows = int64_t(streamBox_[3]) + kSpareRows;
  // A piece left of the box writes into its first column; one that ends
  // in a column writes up to kSpareCells columns on.
  const auto column = [&](double X) {
    return int64_t(std::clamp(std::floor(X), 0.0, double(stride - 1)));
  };
  const auto row = [&](double Y) {
    return int64_t(std::clamp(std::floor(Y), 0.0, double(rows - 1)));
  };
  const int64_t firstColumn = column(X0) / kTileCells;
  const int64_t lastColumn = column(std::ceil(X1) + kSpareCells) / kTileCells;
  const int64_t firstRow = row(Y0) / kTileRows, lastRow = row(Y1 + 1) / kTileRows;
  // The dashes along a segment mostly fall in the tiles of the one before.
  const int64_t touched[4] = {firstColumn, lastColumn, firstRow, lastRow};
  if (std::equal(touched, touched + 4, lastTouched_)) return;
  std::copy(touched, touched + 4, lastTouched_);
  for (int64_t tileRow = firstRow; tileRow <= lastRow; ++tileRow) {
    uint8_t* tiles = &tiles_[size_t(tileRow) * size_t(tileColumns_)];
    std::fill(tiles + firstColumn, tiles + lastColumn + 1, uint8_t(1));
  }
}

void TCoverageRasteriser::ClearTouched() {
  std::fill(lastTouched_, lastTouched_ + 4, -1);
  const size_t stride = size_t(streamBox_[2]) + kSpareCells;
  const size_t rows = size_t(streamBox_[3]) + kSpareRows;
  for (size_t tileRow = 0; tileRow < size_t(tileRows_); ++tileRow) {
    for (size_t tileColumn = 0; tileColumn < size_t(tileColumns_); ++tileColumn) {
      uint8_t& tile = tiles_[tileRow * size_t(tileColumns_) + tileColumn];
      if (!tile) continue;
      tile = 0;
      const size_t x0 = tileColumn * kTileCells, x1 = std::min(x0 + kTileCells, stride);
      for (size_t r = tileRow * kTileRows; r < std::min((tileRow + 1) * kTileRows, rows); ++r)
        std::fill(&cells_[r * stride + x0], &cells_[r * stride + x1], 0.0f);
    }
  }
}

namespace {

// The coverage byte of a winding number under the fill rule.
[[gnu::always_inline]] inline uint8_t CoverOf(double Winding, bool EvenOdd) {
  double cover = std::fabs(Winding);
  if (EvenOdd) {
    cover -= 2 * std::floor(cover / 2);
    if (cover > 1) cover = 2 - cover;
  } else if (cover > 1) {
    cover = 1;
  }
  return uint8_t(cover * 255 + 0.5);
}

}  // namespace

void TCoverageRasteriser::ReadOutStreamed(bool EvenOdd, int32_t Stride, const TBandSink& Patch) {
  const int32_t width = streamBox_[2], height = streamBox_[3];
  const size_t stride = size_t(width) + kSpareCells;
  const int32_t rows = height + kSpareRows;
  std::fill(lastTouched_, lastTouched_ + 4, -1);
  pixels_.resize(size_t(Stride) * kTileRows);
  for (int32_t tileRow = 0; tileRow < tileRows_; ++tileRow) {
    const int32_t top = tileRow * kTileRows;
    const int32_t bandRows = std::min(kTileRows, rows - top);
    // Rows of the box (the last band's spare rows only need clearing).
    const int32_t shownRows = std::clamp(height - top, 0, bandRows);
    // Each row's winding number carried from the tiles on its left, its
    // cover, and whether any row's shows.
    double winding[kTileRows] = {};
    uint8_t carried[kTileRows] = {};
    bool carriedShows = false;
    int32_t runLeft = -1;  // the first column of the run of tiles that show
    bool runCovers = false;
    const auto endRun = [&](int32_t Right) {
      if (runLeft >= 0 && runCovers) {
        Patch(streamBox_[0] + runLeft, streamBox_[1] + top, Right - runLeft, shownRows,
              pixels_.data() + runLeft);
      }
      runLeft = -1;
      runCovers = false;
    };
    uint8_t* tiles = &tiles_[size_t(tileRow) * size_t(tileColumns_)];
    for (int32_t tileColumn = 0; tileColumn < tileColumns_; ++tileColumn) {
      const int32_t left = tileColumn * kTileCells;
      const int32_t right = std::min(left + kTileCells, int32_t(stride));
      // Columns of the box (past them, spare cells only need clearing).
      const int32_t shownRight = std::min(right, width);
      bool shows = false;
      uint8_t any = 0;
      if (tiles[tileColumn]) {
        tiles[tileColumn] = 0;
        shows = left < shownRight && shownRows > 0;
        for (int32_t r = 0; r < bandRows; ++r) {
          float* cells = &cells_[size_t(top + r) * stride];
          if (r < shownRows) {
            uint8_t* out = &pixels_[size_t(r) * size_t(Stride)];
            double w = winding[r];
            for (int32_t x = left; x < shownRight; ++x) {
              w += cells[x];
              out[x] = CoverOf(w, EvenOdd);
              any |= out[x];
            }
            winding[r] = w;
            carried[r] = out[shownRight - 1];
          }
          std::fill(cells + left, cells + right, 0.0f);
        }
        if (shows) {
          CellsResolved += uint64_t(shownRight - left) * uint64_t(shownRows);
          carriedShows = std::any_of(carried, carried + shownRows, [](uint8_t C) { return C; });
        }
      } else if (left < shownRight && carriedShows) {
        // No edge in the tile: each row keeps the winding it comes in with,
        // here inside a figure.
        shows = true;
        any = 1;
        for (int32_t r = 0; r < shownRows; ++r) {
          std::fill_n(&pixels_[size_t(r) * size_t(Stride) + size_t(left)], shownRight - left,
                      carried[r]);
        }
      }
      if (!shows) {
        endRun(std::min(left, width));
        continue;
      }
      if (runLeft < 0) runLeft = left;
      runCovers |= any != 0;
    }
    endRun(width);
  }
  streaming_ = false;
}

bool TCoverageRasteriser::Resolve(float* Cells, int32_t Rows, int32_t Width, bool EvenOdd,
                                  uint8_t* Out, int32_t Stride) {
  const size_t stride = size_t(Width) + kSpareCells;
  bool covered = false;
  for (int32_t row = 0; row < Rows; ++row) {
    float* cells = &Cells[size_t(row) * stride];
    uint8_t* out = &Out[size_t(row) * size_t(Stride)];
    double winding = 0;
    for (int32_t x = 0; x < Width; ++x) {
      winding += cells[x];
      cells[x] = 0;
      const uint8_t value = CoverOf(winding, EvenOdd);
      out[x] = value;
      covered |= value != 0;
    }
    std::fill(cells + Width, cells + Width + kSpareCells, 0.0f);
  }
  return covered;
}

void TCoverageRasteriser::AddPolygon(const double* Points, size_t Count) {
  if (Count < 3) return;
  ++PolygonsAdded;
  double twiceArea = 0;
  for (size_t i = 0; i < Count; ++i) {
    const size_t j = (i + 1) % Count;
    twiceArea += Points[2 * i] * Points[2 * j + 1] - Points[2 * j] * Points[2 * i + 1];
  }
  if (!(twiceArea != 0) || !std::isfinite(twiceArea)) return;
  const double sign = twiceArea > 0 ? 1 : -1;
  if (polygonSign_ == 0) polygonSign_ = sign;
  for (size_t i = 0; i < Count; ++i) {
    const size_t j = (i + 1) % Count;
    if (sign == polygonSign_)
      AddEdge(Points[2 * i], Points[2 * i + 1], Points[2 * j], Points[2 * j + 1]);
    else
      AddEdge(Points[2 * j], Points[2 * j + 1], Points[2 * i], Points[2 * i + 1]);
  }
}

void TCoverageRasteriser::MakeStamp(const double* Points, size_t Count, TStamp& Stamp) {
  Stamp = TStamp();
  double l = INFINITY, t = INFINITY, r = -INFINITY, b = -INFINITY;
  for (size_t i = 0; i < Count; ++i) {
    l = std::min(l, Points[2 * i]);
    r = std::max(r, Points[2 * i]);
    t = std::min(t, Points[2 * i + 1]);
    b = std::max(b, Points[2 * i + 1]);
  }
  if (Count < 3 || !std::isfinite(l) || !std::isfinite(t) || !std::isfinite(r) ||
      !std::isfinite(b) || r - l > 256 || b - t > 256) {
    return;
  }
  // A box of its own, one cell wider at each side than the polygon, holds
  // all it leaves: the cells on its right, and the spare ones past them.
  const auto left = int32_t(std::floor(l)) - 1, top = int32_t(std::floor(t)) - 1;
  const auto width = int32_t(std::ceil(r)) + 2 - left, height = int32_t(std::ceil(b)) + 2 - top;
  TCoverageRasteriser raster;
  if (!raster.StreamInto(left, top, width, height)) return;
  raster.AddPolygon(Points, Count);
  // Only the cells it changed: most of the box's are the spare ones.
  const int32_t stride = width + int32_t(kSpareCells), rows = height + kSpareRows;
  int32_t firstColumn = stride, lastColumn = -1, firstRow = rows, lastRow = -1;
  for (int32_t row = 0; row < rows; ++row) {
    for (int32_t column = 0; column < stride; ++column) {
      if (raster.cells_[size_t(row) * size_t(stride) + size_t(column)] == 0) continue;
      firstColumn = std::min(firstColumn, column);
      lastColumn = std::max(lastColumn, column);
      firstRow = std::min(firstRow, row);
      lastRow = std::max(lastRow, row);
    }
  }
  Stamp.Sign = float(raster.polygonSign_);
  if (lastColumn < 0) {
    Stamp.Width = 1;  // nothing to add
    Stamp.Sign = 0;
    return;
  }
  Stamp.Left = left + firstColumn;
  Stamp.Top = top + firstRow;
  Stamp.Width = lastColumn - firstColumn + 1;
  Stamp.Height = lastRow - firstRow + 1;
  Stamp.Cells.reserve(size_t(Stamp.Width) * size_t(Stamp.Height));
  for (int32_t row = firstRow; row <= lastRow; ++row) {
    const float* from = &raster.cells_[size_t(row) * size_t(stride) + size_t(firstColumn)];
    Stamp.Cells.insert(Stamp.Cells.end(), from, from + Stamp.Width);
  }
}

bool TCoverageRasteriser::AddStamp(const TStamp& Stamp, int32_t X, int32_t Y) {
  if (!streaming_ || Stamp.Width == 0) return false;
  if (Stamp.Sign == 0) return true;  // a polygon without area leaves nothing
  const int64_t stride = int64_t(streamBox_[2]) + kSpareCells;
  const int64_t rows = int64_t(streamBox_[3]) + kSpareRows;
  const int64_t x = int64_t(X) + Stamp.Left - streamBox_[0];
  const int64_t y = int64_t(Y) + Stamp.Top - streamBox_[1];
  if (x < 0 || y < 0 || x + Stamp.Width > stride || y + Stamp.Height > rows) return false;
  if (polygonSign_ == 0) polygonSign_ = Stamp.Sign;
  const float sign = float(polygonSign_) == Stamp.Sign ? 1.0f : -1.0f;
  const float* from = Stamp.Cells.data();
  for (int32_t row = 0; row < Stamp.Height; ++row, from += Stamp.Width) {
    float* to = &cells_[size_t(y + row) * size_t(stride) + size_t(x)];
    for (int32_t column = 0; column < Stamp.Width; ++column) to[column] += sign * from[column];
  }
  Touch(double(x), double(y), double(x + Stamp.Width - 1), double(y + Stamp.Height - 1));
  CellsTouched += uint64_t(Stamp.Width) * uint64_t(Stamp.Height);
  return true;
}

namespace {

// A piece inside the cells First and First + 1: both parts, the second
// perhaps empty, without a branch on which (most pieces lie so).
[[gnu::always_inline]] inline void AccumulateInTwoCells(float* Row, float A, float B, float Dy,
                                                        float Slope, int32_t First) {
  const auto cellX = float(First);
  const float middle = std::min(B, cellX + 1);
  const float second = Slope * (B - middle);
  const float firstDescent = Dy - second;
  const float firstRight = firstDescent * (1 - ((A + middle) / 2 - cellX));
  const float secondRight = second * (1 - ((middle + B) / 2 - cellX - 1));
  Row[First] += firstRight;
  Row[First + 1] += firstDescent - firstRight + secondRight;
  Row[First + 2] += second - secondRight;
}

// A piece that begins in the cell First and ends at most six cells further
// on, the eight cells from First written whatever its length, without a
// branch on it. The row's sum carried past the cell at x is
// H(x + 1) - H(x), the integral over [x, x + 1] of the piece's descent to
// the left, where H(x) = Dy * max(x - B, 0) + Slope / 2 * min(max(x - A, 0),
// B - A) squared; a cell keeps the second difference of H at its left
// edge, zero wherever H is straight, as it is past B.
[[gnu::always_inline]] inline void AccumulateInEightCells(float* Row, float A, float B, float Dy,
                                                          float Slope, int32_t First) {
  const auto cellX = float(First);
  const float a = A - cellX, b = B - cellX, width = B - A, halfSlope = Slope / 2;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps();
  const __m128 va = _mm_set1_ps(a), vb = _mm_set1_ps(b), vWidth = _mm_set1_ps(width);
  const __m128 vDy = _mm_set1_ps(Dy), vHalfSlope = _mm_set1_ps(halfSlope);
  const auto h = [&](__m128 X) {
    const __m128 along = _mm_min_ps(_mm_max_ps(_mm_sub_ps(X, va), zero), vWidth);
    return _mm_add_ps(_mm_mul_ps(vDy, _mm_max_ps(_mm_sub_ps(X, vb), zero)),
                      _mm_mul_ps(vHalfSlope, _mm_mul_ps(along, along)));
  };
  // H at the cells' left edges -1 to 10.
  const __m128 h0 = h(_mm_setr_ps(-1, 0, 1, 2));
  const __m128 h1 = h(_mm_setr_ps(3, 4, 5, 6));
  const __m128 h2 = h(_mm_setr_ps(7, 8, 9, 10));
  // The four values from the second, and from the third, of two vectors.
  const auto from1 = [](__m128 X, __m128 Y) {
    const __m128 t = _mm_shuffle_ps(X, Y, _MM_SHUFFLE(0, 0, 3, 3));
    return _mm_shuffle_ps(X, t, _MM_SHUFFLE(2, 0, 2, 1));
  };
  const auto from2 = [](__m128 X, __m128 Y) {
    return _mm_shuffle_ps(X, Y, _MM_SHUFFLE(1, 0, 3, 2));
  };
  const auto add = [](float* Cells, __m128 Left, __m128 Middle, __m128 Right) {
    const __m128 delta = _mm_sub_ps(_mm_add_ps(Left, Right), _mm_add_ps(Middle, Middle));
    _mm_storeu_ps(Cells, _mm_add_ps(_mm_loadu_ps(Cells), delta));
  };
  add(Row + First, h0, from1(h0, h1), from2(h0, h1));
  add(Row + First + 4, h1, from1(h1, h2), from2(h1, h2));
#else
  float h[11];
  for (int i = 0; i < 11; ++i) {
    const float x = float(i - 1);
    const float along = std::min(std::max(x - a, 0.0f), width);
    h[i] = Dy * std::max(x - b, 0.0f) + halfSlope * (along * along);
  }
  for (int i = 0; i < 8; ++i) Row[First + i] += (h[i] + h[i + 2]) - (h[i + 1] + h[i + 1]);
#endif
}

#if defined(__SSE2__)
// The lanes set in each of the sixteen masks of four.
constexpr uint8_t kLanesSet[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Four pieces at once, lane k the part of an edge inside the row Rows[k]
// (which may hold none of it): the edge runs from (XTop, YTop) down to
// YBottom, x changing by Dxdy a unit of y, no piece of it wider than a
// cell; Slope and Direction as in TEdge. What AccumulateInTwoCells does
// with each piece, its three cells (and a fourth, left as it is) read and
// written as one vector. The cells written, from the piece's first, lie
// inside the row's spare cells; a row past the edge's end takes nothing.
// The cells of lanes that share a row add up in order. Returns the cells
// that pieces left coverage in.
[[gnu::always_inline]] inline uint64_t AccumulateFourPieces(float* Cells, size_t Stride,
                                                            __m128i Rows, __m128 XTop, __m128 YTop,
                                                            __m128 YBottom, __m128 Dxdy,
                                                            __m128 Slope, __m128 Direction) {
  const __m128 one = _mm_set1_ps(1), half = _mm_set1_ps(0.5f);
  const __m128 rowTop = _mm_cvtepi32_ps(Rows);
  const __m128 y0 = _mm_min_ps(_mm_max_ps(rowTop, YTop), YBottom);
  const __m128 y1 = _mm_min_ps(_mm_max_ps(_mm_add_ps(rowTop, one), YTop), YBottom);
  const __m128 x0 = _mm_add_ps(XTop, _mm_mul_ps(_mm_sub_ps(y0, YTop), Dxdy));
  const __m128 x1 = _mm_add_ps(XTop, _mm_mul_ps(_mm_sub_ps(y1, YTop), Dxdy));
  const __m128 a = _mm_min_ps(x0, x1), b = _mm_max_ps(x0, x1);
  const __m128 dy = _mm_mul_ps(_mm_sub_ps(y1, y0), Direction);
  const __m128i cell = _mm_cvttps_epi32(a);
  const __m128 cellX = _mm_cvtepi32_ps(cell);
  const __m128 middle = _mm_min_ps(b, _mm_add_ps(cellX, one));
  const __m128 second = _mm_mul_ps(Slope, _mm_sub_ps(b, middle));
  const __m128 firstDescent = _mm_sub_ps(dy, second);
  const __m128 firstRight = _mm_mul_ps(
      firstDescent, _mm_sub_ps(one, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(a, middle), half), cellX)));
  const __m128 secondRight = _mm_mul_ps(
      second,
      _mm_sub_ps(one, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(middle, b), half), _mm_add_ps(cellX, one))));
  __m128 cells0 = firstRight;
  __m128 cells1 = _mm_add_ps(_mm_sub_ps(firstDescent, firstRight), secondRight);
  __m128 cells2 = _mm_sub_ps(second, secondRight);
  __m128 cells3 = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(cells0, cells1, cells2, cells3);
  alignas(16) int32_t row[4], first[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(row), Rows);
  _mm_store_si128(reinterpret_cast<__m128i*>(first), cell);
  const auto add = [&](int Lane, __m128 Values) {
    float* at = Cells + size_t(row[Lane]) * Stride + first[Lane];
    _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), Values));
  };
  add(0, cells0);
  add(1, cells1);
  add(2, cells2);
  add(3, cells3);
  const __m128 some = _mm_cmpneq_ps(dy, _mm_setzero_ps());
  const int pieces = _mm_movemask_ps(some);
  const int twoCells = _mm_movemask_ps(_mm_and_ps(some, _mm_cmpgt_ps(b, _mm_add_ps(cellX, one))));
  return uint64_t(kLanesSet[pieces] + kLanesSet[twoCells]);
}

// The side of a dash that crosses each column within two rows, as a side
// flatter than 45 degrees does, column by column: lane k the part of the
// edge from (XLeft, YLeft) to (XRight, YRight) inside the k-th column from
// XLeft's (which may hold none of it), cut where it crosses into the next
// row. Each part covers, in its cell, its descent times the share of the
// cell to its right and hands the rest to the next cell: what the rows'
// pieces leave in the same cells, summed in another order. Dxdy and Dydx
// are the edge's, Direction as in TEdge; the cells written lie inside the
// spare cells and rows. Returns the cells that parts left coverage in.
[[gnu::always_inline]] inline uint64_t AccumulateFourColumns(float* Cells, size_t Stride,
                                                             float XLeft, float YLeft, float XRight,
                                                             float YRight, float Dxdy, float Dydx,
                                                             float Direction) {
  const __m128 one = _mm_set1_ps(1), half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  // XLeft >= 0: the conversion floors.
  const auto first = int32_t(XLeft);
  const __m128 columnLeft =
      _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(first), _mm_setr_epi32(0, 1, 2, 3)));
  const __m128 left = _mm_set1_ps(XLeft), right = _mm_set1_ps(XRight);
  const __m128 top = _mm_set1_ps(YLeft), dydx = _mm_set1_ps(Dydx);
  const __m128 xa = _mm_min_ps(_mm_max_ps(columnLeft, left), right);
  const __m128 xb = _mm_min_ps(_mm_max_ps(_mm_add_ps(columnLeft, one), left), right);
  __m128 ya = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(xa, left), dydx));
  __m128 yb = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(xb, left), dydx));
  // The right end exactly where the edge ends.
  const __m128 atRight = _mm_cmpeq_ps(xb, right);
  yb = _mm_or_ps(_mm_and_ps(atRight, _mm_set1_ps(YRight)), _mm_andnot_ps(atRight, yb));
  const __m128 startsAtRight = _mm_cmpeq_ps(xa, right);
  ya = _mm_or_ps(_mm_and_ps(startsAtRight, _mm_set1_ps(YRight)), _mm_andnot_ps(startsAtRight, ya));
  // Each part's top and bottom.
  const bool falling = YLeft <= YRight;
  const __m128 xTop = falling ? xa : xb, xBottom = falling ? xb : xa;
  const __m128 yTop = falling ? ya : yb, yBottom = falling ? yb : ya;
  const __m128i row = _mm_cvttps_epi32(yTop);
  const __m128 yMiddle = _mm_min_ps(_mm_add_ps(_mm_cvtepi32_ps(row), one), yBottom);
  const __m128 xMiddle = _mm_min_ps(
      _mm_max_ps(_mm_add_ps(xTop, _mm_mul_ps(_mm_sub_ps(yMiddle, yTop), _mm_set1_ps(Dxdy))), xa),
      xb);
  const __m128 direction = _mm_set1_ps(Direction);
  const __m128 upper = _mm_mul_ps(_mm_sub_ps(yMiddle, yTop), direction);
  const __m128 lower = _mm_mul_ps(_mm_sub_ps(yBottom, yMiddle), direction);
  const __m128 upperRight =
      _mm_mul_ps(upper, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(xTop, xMiddle), half), columnLeft));
  const __m128 lowerRight =
      _mm_mul_ps(lower, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(xMiddle, xBottom), half), columnLeft));
  const __m128 upperLeft = _mm_sub_ps(upper, upperRight);
  const __m128 lowerLeft = _mm_sub_ps(lower, lowerRight);
  // Cell by cell: the parts of neighbouring columns share a cell, and one
  // reads back what the other has just written there.
  alignas(16) int32_t rows[4];
  alignas(16) float values[4][4];
  _mm_store_si128(reinterpret_cast<__m128i*>(rows), row);
  _mm_store_ps(values[0], upperLeft);
  _mm_store_ps(values[1], upperRight);
  _mm_store_ps(values[2], lowerLeft);
  _mm_store_ps(values[3], lowerRight);
  // (The left cells first, then the right ones: a pair of them read and
  // written as one would overlap the next column's pair.)
  for (int right = 0; right < 2; ++right) {
    for (int lane = 0; lane < 4; ++lane) {
      float* cell = Cells + size_t(rows[lane]) * Stride + size_t(first + lane + right);
      cell[0] += values[right][lane];
      cell[Stride] += values[2 + right][lane];
    }
  }
  return uint64_t(kLanesSet[_mm_movemask_ps(_mm_cmpneq_ps(upper, zero))] +
                  kLanesSet[_mm_movemask_ps(_mm_cmpneq_ps(lower, zero))]);
}
#endif

}  // namespace

// Within one row, a straight piece of edge that descends Dy covers, in each
// cell it passes through, the part of its descent there times the share of
// the cell to its right; every cell further right it covers by that whole
// descent. A cell keeps the first as its own and hands the rest to the next
// cell, so that the sum along the row carries it on to the right. A cell
// the piece crosses from side to side keeps half its share and hands on
// half, so each such cell between the first and the last adds one share.
// Slope is the descent per unit of x, the same for every piece of an edge;
// the piece lies inside the mask, 0 <= A <= B <= its width. A piece within
// two cells, or within seven, takes a way without a branch on its length.
[[gnu::always_inline]] inline void TCoverageRasteriser::AccumulateInRow(float* Row, float A,
                                                                        float B, float Dy,
                                                                        float Slope) {
  const auto first = int32_t(A);
  auto last = int32_t(B);
  if (float(last) == B) --last;
  last = std::max(first, last);
  CellsTouched += uint64_t(last - first + 1);
  if (last <= first + 1) {
    AccumulateInTwoCells(Row, A, B, Dy, Slope, first);
    return;
  }
  if (last <= first + 6) {
    AccumulateInEightCells(Row, A, B, Dy, Slope, first);
    return;
  }
  const auto cellX = float(first);
  const auto single = [Row](float From, float To, float Descent, int32_t Cell) {
    const float right = Descent * (1 - ((From + To) / 2 - float(Cell)));
    Row[Cell] += right;
    Row[Cell + 1] += Descent - right;
  };
  single(A, cellX + 1, Slope * (cellX + 1 - A), first);
  const float half = Slope / 2;
  Row[first + 1] += half;
  for (int32_t cell = first + 2; cell < last; ++cell) Row[cell] += Slope;
  Row[last] += half;
  single(float(last), B, Slope * (B - float(last)), last);
}

void TCoverageRasteriser::Accumulate(const TEdge& Edge, double BandTop, int32_t Rows,
                                     int32_t Width) {
  const double top = std::max(Edge.Y0 - BandTop, 0.0);
  const double bottom = std::min(Edge.Y1 - BandTop, double(Rows));
  if (!(top < bottom)) return;
  const double dxdy = Edge.Dxdy;
  const float slope = Edge.Slope;
  const auto xAt = [&](double Y) { return Edge.X0 + (Y + BandTop - Edge.Y0) * dxdy; };
  const size_t stride = size_t(Width) + kSpareCells;
  // The rows From <= r < To, each piece cut to the mask.
  const auto rows = [&](int32_t From, int32_t To) {
    float* row = &cells_[size_t(From) * stride];
    double y0 = std::max(top, double(From));
    double x0 = xAt(y0);
    for (int32_t r = From; r < To; ++r, row += stride) {
      const double y1 = std::min(bottom, r + 1.0);
      const double x1 = xAt(y1);
      double a = std::min(x0, x1), b = std::max(x0, x1);
      double dy = (y1 - y0) * Edge.Direction;
      y0 = y1;
      x0 = x1;
      // Left of the mask a piece covers every cell of the row; right of
      // it, none.
      if (b <= 0) {
        row[0] += float(dy);
        ++CellsTouched;
        continue;
      }
      if (a >= Width) continue;
      if (a < 0) {
        const double left = dy * (-a / (b - a));
        row[0] += float(left);
        dy -= left;
        a = 0;
      }
      if (b > Width) {
        dy *= (Width - a) / (b - a);
        b = Width;
      }
      AccumulateInRow(row, float(a), float(b), float(dy), slope);
    }
  };
  const auto first = int32_t(std::floor(top));
  const auto last = int32_t(std::ceil(bottom));
  // A steep edge inside the mask crosses each row it spans whole within one
  // or two cells, and descends one row there: those rows take a loop of
  // their own, the two-cell case of AccumulateInRow.
  const auto wholeFirst = int32_t(std::ceil(top));
  const auto wholeLast = int32_t(std::floor(bottom));
  if (std::fabs(dxdy) <= 1 && wholeLast - wholeFirst >= 2) {
    const double xTop = xAt(wholeFirst), xBottom = xAt(wholeLast);
    if (std::min(xTop, xBottom) >= 0 && std::max(xTop, xBottom) < Width - 1) {
      rows(first, wholeFirst);
      float* row = &cells_[size_t(wholeFirst) * stride];
      const float descent = Edge.Direction;
      double x0 = xTop;
      uint64_t touched = 0;
      for (int32_t r = wholeFirst; r < wholeLast; ++r, row += stride) {
        const double x1 = x0 + dxdy;
        const auto a = float(std::min(x0, x1)), b = float(std::max(x0, x1));
        x0 = x1;
        const auto cell = int32_t(a);
        AccumulateInTwoCells(row, a, b, descent, slope, cell);
        touched += 1 + uint64_t(b > float(cell) + 1);
      }
      CellsTouched += touched;
      rows(wholeLast, last);
      return;
    }
  }
  // A shallow edge inside the mask: its whole rows need no cutting.
  if (wholeLast - wholeFirst >= 2) {
    const double xTop = xAt(wholeFirst), xBottom = xAt(wholeLast);
    if (std::min(xTop, xBottom) >= 0 && std::max(xTop, xBottom) < Width) {
      rows(first, wholeFirst);
      float* row = &cells_[size_t(wholeFirst) * stride];
      const float descent = Edge.Direction;
      double x0 = xTop;
      for (int32_t r = wholeFirst; r < wholeLast; ++r, row += stride) {
        const double x1 = x0 + dxdy;
        AccumulateInRow(row, float(std::min(x0, x1)), float(std::max(x0, x1)), descent, slope);
        x0 = x1;
      }
      rows(wholeLast, last);
      return;
    }
  }
  rows(first, last);
}

void TCoverageRasteriser::AccumulateInside(float XTop, float YTop, float XBottom, float YBottom,
                                           float Dxdy, float Slope, float Direction, bool Narrow) {
  const size_t stride = size_t(streamBox_[2]) + kSpareCells;
  // Row by row, each piece by Kernel(Row, A, B, Descent).
  const auto rows = [&](auto Kernel) __attribute__((always_inline)) {
    // YTop >= 0: the conversion floors.
    auto r = int32_t(YTop);
    float* row = &cells_[size_t(r) * stride];
    float y0 = YTop, x0 = XTop;
    for (;; ++r, row += stride) {
      const auto next = float(r + 1);
      if (YBottom <= next) {
        Kernel(row, std::min(x0, XBottom), std::max(x0, XBottom), (YBottom - y0) * Direction);
        return;
      }
      const float x1 = XTop + (next - YTop) * Dxdy;
      Kernel(row, std::min(x0, x1), std::max(x0, x1), (next - y0) * Direction);
      y0 = next;
      x0 = x1;
    }
  };
  if (Narrow) {
    uint64_t touched = 0;
    rows([&](float* Row, float A, float B, float Descent) __attribute__((always_inline)) {
      const auto cell = int32_t(A);
      AccumulateInTwoCells(Row, A, B, Descent, Slope, cell);
      touched += 1 + uint64_t(B > float(cell) + 1);
    });
    CellsTouched += touched;
  } else {
    rows([&](float* Row, float A, float B, float Descent)
             __attribute__((always_inline)) { AccumulateInRow(Row, A, B, Descent, Slope); });
  }
}

void TCoverageRasteriser::BeginDashes(double Ux, double Uy, double Nx, double Ny) {
  capLanes_.clear();
  TDashRun& run = dashRun_;
  run.Nx = Nx;
  run.Ny = Ny;
  run.AcrossX = std::fabs(Nx);
  run.AcrossY = std::fabs(Ny);
  // The body A + N, C + N, C - N, A - N has twice the area -4 (C - A) x N,
  // C - A along U: one sign for every dash of the run, none when they are
  // empty.
  const double cross = Ux * Ny - Uy * Nx;
  run.Empty = !(cross != 0);
  if (run.Empty) return;
  const double sign = cross < 0 ? 1 : -1;
  if (polygonSign_ == 0) polygonSign_ = sign;
  run.Wind = sign == polygonSign_ ? 1.0f : -1.0f;
  // The sides run along U, the ends across it (along N): each pair shares
  // a slope.
  const auto slopeOf = [](double Dx, double Dy, TDashRun::TEdges& Edges) {
    Edges.Level = Dy == 0;
    Edges.Down = Dy > 0;
    Edges.Rightwards = Dx > 0;
    if (Edges.Level) return;
    Edges.Dxdy = float(Dx / Dy);
    Edges.Dydx = Dx != 0 ? float(Dy / Dx) : 0.0f;
    Edges.Slope = std::fabs(Edges.Dxdy) > 1e-9f ? 1 / std::fabs(Edges.Dxdy) : 0.0f;
    Edges.Steep = std::fabs(Edges.Dxdy) <= 1;
  };
  slopeOf(Ux, Uy, run.Sides);
  slopeOf(-Nx, -Ny, run.Ends);
  run.Ends.Steep = run.Ends.Steep || 2 * run.AcrossX <= 1;
  run.FourRowEnds = !run.Ends.Level && run.Ends.Steep && 2 * run.AcrossY <= kFourRowEnd;
}

bool TCoverageRasteriser::BeginRoundCaps(const double* Offsets, size_t Count) {
  capLanes_.clear();
  const TDashRun& run = dashRun_;
  if (run.Empty || Count < 2) return false;
  capOffsets_.assign(Offsets, Offsets + 2 * Count);
  capReach_ = 0;
  for (size_t i = 0; i < 2 * Count; ++i) capReach_ = std::max(capReach_, std::fabs(Offsets[i]));
  // The outline runs A + N, C + N, round the end to C - N, A - N, round
  // the start to A + N: AddDash's corners in order, its ends replaced by
  // the caps. Each edge is wound as the dash's are.
  for (const bool start : {false, true}) {
    const double turn = start ? -1 : 1;
    for (size_t first = 0; first + 1 < Count; first += 4) {
      TCapLanes lanes;
      lanes.Start = start;
      for (size_t lane = 0; lane < 4 && first + lane + 1 < Count; ++lane) {
        const size_t i = first + lane;
        const double x0 = turn * Offsets[2 * i], y0 = turn * Offsets[2 * i + 1];
        const double x1 = turn * Offsets[2 * i + 2], y1 = turn * Offsets[2 * i + 3];
        if (y0 == y1) continue;  // level: adds nothing
        const bool down = y1 > y0;
        const double dxdy = (x1 - x0) / (y1 - y0);
        // A piece may take two cells of a row at most.
        if (std::fabs(dxdy) > 1 && std::fabs(x1 - x0) > 1) {
          capLanes_.clear();
          return false;
        }
        const float direction = down ? run.Wind : -run.Wind;
        lanes.XTop[lane] = float(down ? x0 : x1);
        lanes.YTop[lane] = float(down ? y0 : y1);
        lanes.YBottom[lane] = float(down ? y1 : y0);
        lanes.Dxdy[lane] = float(dxdy);
        lanes.Slope[lane] = std::fabs(dxdy) > 1e-9 ? direction / float(std::fabs(dxdy)) : 0.0f;
        lanes.Direction[lane] = direction;
        lanes.Rows = std::max(lanes.Rows, int32_t(std::ceil(std::fabs(y1 - y0))) + 1);
      }
      capLanes_.push_back(lanes);
    }
  }
  return true;
}

void TCoverageRasteriser::AddRoundCaps(double Ax, double Ay, double Cx, double Cy,
                                       uint64_t& Touched) {
#if defined(__SSE2__)
  const size_t stride = size_t(streamBox_[2]) + kSpareCells;
  for (const TCapLanes& lanes : capLanes_) {
    const auto centreX = _mm_set1_ps(float(lanes.Start ? Ax : Cx));
    const auto centreY = _mm_set1_ps(float(lanes.Start ? Ay : Cy));
    const __m128 xTop = _mm_add_ps(centreX, _mm_loadu_ps(lanes.XTop));
    const __m128 yTop = _mm_add_ps(centreY, _mm_loadu_ps(lanes.YTop));
    const __m128 yBottom = _mm_add_ps(centreY, _mm_loadu_ps(lanes.YBottom));
    const __m128 dxdy = _mm_loadu_ps(lanes.Dxdy), slope = _mm_loadu_ps(lanes.Slope);
    const __m128 direction = _mm_loadu_ps(lanes.Direction);
    // yTop >= 0: the conversion floors.
    __m128i rows = _mm_cvttps_epi32(yTop);
    for (int32_t row = 0; row < lanes.Rows; ++row) {
      Touched += AccumulateFourPieces(cells_.data(), stride, rows, xTop, yTop, yBottom, dxdy,
                                      slope, direction);
      rows = _mm_add_epi32(rows, _mm_set1_epi32(1));
    }
  }
#else
  for (const TCapLanes& lanes : capLanes_) {
    const double x = lanes.Start ? Ax : Cx, y = lanes.Start ? Ay : Cy;
    for (int lane = 0; lane < 4; ++lane) {
      if (lanes.Direction[lane] == 0) continue;
      AccumulateInside(float(x + lanes.XTop[lane]), float(y + lanes.YTop[lane]),
                       float(x + lanes.XTop[lane] +
                             (lanes.YBottom[lane] - lanes.YTop[lane]) * lanes.Dxdy[lane]),
                       float(y + lanes.YBottom[lane]), lanes.Dxdy[lane], lanes.Slope[lane],
                       lanes.Direction[lane], true);
    }
  }
  (void)Touched;
#endif
}

void TCoverageRasteriser::AddDash(double Ax, double Ay, double Cx, double Cy) {
  const TDashRun& run = dashRun_;
  if (run.Empty) return;
  const bool roundCaps = !capLanes_.empty();
  const double nx = run.Nx, ny = run.Ny;
  const double ax = Ax - streamBox_[0], ay = Ay - streamBox_[1];
  const double cx = Cx - streamBox_[0], cy = Cy - streamBox_[1];
  const double reachX = roundCaps ? capReach_ : run.AcrossX;
  const double reachY = roundCaps ? capReach_ : run.AcrossY;
  const double left = std::min(ax, cx) - reachX, right = std::max(ax, cx) + reachX;
  const double top = std::min(ay, cy) - reachY, bottom = std::max(ay, cy) + reachY;
  // The caps' lanes take as many rows as their tallest edge: rows below
  // the outline that stay inside the cells.
  const double below = roundCaps ? 2 * capReach_ : 0;
  // Not finite, or reaching out of the box: cut to it edge by edge.
  if (!streaming_ || !(left >= 0) || !(right <= streamBox_[2]) || !(top >= 0) ||
      !(bottom + below <= streamBox_[3])) {
    if (!roundCaps) {
      const double quad[8] = {Ax + nx, Ay + ny, Cx + nx, Cy + ny,
                              Cx - nx, Cy - ny, Ax - nx, Ay - ny};
      AddPolygon(quad, 4);
      return;
    }
    std::vector<double> outline;
    const size_t count = capOffsets_.size() / 2;
    for (size_t i = 0; i < count; ++i) {
      outline.push_back(Cx + capOffsets_[2 * i]);
      outline.push_back(Cy + capOffsets_[2 * i + 1]);
    }
    for (size_t i = 0; i < count; ++i) {
      outline.push_back(Ax - capOffsets_[2 * i]);
      outline.push_back(Ay - capOffsets_[2 * i + 1]);
    }
    AddPolygon(outline.data(), outline.size() / 2);
    return;
  }
  Touch(left, top, right, bottom);
  // The corners A + N, C + N, C - N, A - N in order: the edges from the
  // first to the second and from the third to the fourth are the sides,
  // the others the ends.
  const float x[4] = {float(ax + nx), float(cx + nx), float(cx - nx), float(ax - nx)};
  const float y[4] = {float(ay + ny), float(cy + ny), float(cy - ny), float(ay - ny)};
  const float wind = run.Wind;
  // The edge from corner From to From + 1 and the one from From + 2 to
  // From + 3, which runs the opposite way.
  const auto pair = [&](int From, const TDashRun::TEdges& Edges, bool Narrow)
      __attribute__((always_inline)) {
    if (Edges.Level) return;
    const int a = From, b = From + 1, c = From + 2, d = (From + 3) % 4;
    const float down = Edges.Down ? wind : -wind;
    const float slope = Edges.Slope * down;
    if (Edges.Down) {
      AccumulateInside(x[a], y[a], x[b], y[b], Edges.Dxdy, slope, down, Narrow);
      AccumulateInside(x[d], y[d], x[c], y[c], Edges.Dxdy, -slope, -down, Narrow);
    } else {
      AccumulateInside(x[b], y[b], x[a], y[a], Edges.Dxdy, slope, down, Narrow);
      AccumulateInside(x[c], y[c], x[d], y[d], Edges.Dxdy, -slope, -down, Narrow);
    }
  };
  const bool narrowSides = run.Sides.Steep || std::fabs(cx - ax) <= 1;
#if defined(__SSE2__)
  // The ends of a thin pen, and the sides of a short dash, that cross each
  // row within two cells: four pieces at a time, both ends' two rows
  // together, each side's four rows together, whatever rows they take.
  if (run.FourRowEnds || roundCaps) {
    const size_t stride = size_t(streamBox_[2]) + kSpareCells;
    uint64_t touched = 0;
    // The corners each end runs down from and to, and the way it runs.
    const int endTop[2] = {run.Ends.Down ? 1 : 2, run.Ends.Down ? 0 : 3};
    const int endBottom[2] = {run.Ends.Down ? 2 : 1, run.Ends.Down ? 3 : 0};
    const float endDown = run.Ends.Down ? wind : -wind;
    const auto pairOf = [](float First, float Second) {
      return _mm_setr_ps(First, First, Second, Second);
    };
    const auto firstRow = [&](int End) { return int32_t(y[endTop[End]]); };
    if (roundCaps) {
      AddRoundCaps(ax, ay, cx, cy, touched);
    } else if (!run.Ends.Level) {
      touched += AccumulateFourPieces(
        cells_.data(), stride,
        _mm_setr_epi32(firstRow(0), firstRow(0) + 1, firstRow(1), firstRow(1) + 1),
        pairOf(x[endTop[0]], x[endTop[1]]), pairOf(y[endTop[0]], y[endTop[1]]),
        pairOf(y[endBottom[0]], y[endBottom[1]]), _mm_set1_ps(run.Ends.Dxdy),
        pairOf(run.Ends.Slope * endDown, -run.Ends.Slope * endDown), pairOf(endDown, -endDown));
    }
    if (!run.Sides.Level && narrowSides && std::fabs(cy - ay) <= kFourRowSide) {
      const int sideTop[2] = {run.Sides.Down ? 0 : 1, run.Sides.Down ? 3 : 2};
      const int sideBottom[2] = {run.Sides.Down ? 1 : 0, run.Sides.Down ? 2 : 3};
      const float sideDown = run.Sides.Down ? wind : -wind;
      const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
      for (int side = 0; side < 2; ++side) {
        const float down = side == 0 ? sideDown : -sideDown;
        const float top = y[sideTop[side]];
        touched += AccumulateFourPieces(
            cells_.data(), stride, _mm_add_epi32(_mm_set1_epi32(int32_t(top)), lanes),
            _mm_set1_ps(x[sideTop[side]]), _mm_set1_ps(top), _mm_set1_ps(y[sideBottom[side]]),
            _mm_set1_ps(run.Sides.Dxdy), _mm_set1_ps(run.Sides.Slope * down), _mm_set1_ps(down));
      }
    } else if (!run.Sides.Level && !run.Sides.Steep && std::fabs(cx - ax) <= kFourRowSide) {
      // Flat sides, column by column.
      const int sideLeft[2] = {run.Sides.Rightwards ? 0 : 1, run.Sides.Rightwards ? 3 : 2};
      const int sideRight[2] = {run.Sides.Rightwards ? 1 : 0, run.Sides.Rightwards ? 2 : 3};
      const float sideDown = run.Sides.Down ? wind : -wind;
      for (int side = 0; side < 2; ++side) {
        touched += AccumulateFourColumns(
            cells_.data(), stride, x[sideLeft[side]], y[sideLeft[side]], x[sideRight[side]],
            y[sideRight[side]], run.Sides.Dxdy, run.Sides.Dydx, side == 0 ? sideDown : -sideDown);
      }
    } else {
      pair(0, run.Sides, narrowSides);
    }
    CellsTouched += touched;
    return;
  }
#endif
  pair(0, run.Sides, narrowSides);
  if (roundCaps) {
    uint64_t touched = 0;
    AddRoundCaps(ax, ay, cx, cy, touched);
    CellsTouched += touched;
  } else {
    pair(1, run.Ends, run.Ends.Steep);
  }
}

void TCoverageRasteriser::Rasterise(int32_t Left, int32_t Top, int32_t Width, int32_t Height,
                                    bool EvenOdd, int32_t Stride, const TBandSink& Patch) {
  const size_t stride = size_t(Width) + kSpareCells;
  const auto bandRows =
      int32_t(std::clamp<int64_t>(kBandCells / int64_t(stride), 1, int64_t(Height)));
  if (streaming_) {
    // The cells hold every edge already: they are read out where edges
    // touched them.
    if (Width != streamBox_[2] || Height != streamBox_[3] || Stride < Width) {
      ClearTouched();
      streaming_ = false;
      return;
    }
    ReadOutStreamed(EvenOdd, Stride, Patch);
    return;
  }
  if (Width <= 0 || Height <= 0 || Stride < Width || edges_.empty()) return;
  for (TEdge& e : edges_) e.X0 -= Left;
  const int32_t bands = (Height - 1) / bandRows + 1;
  // The edges by the first band they reach, each band's in the order they
  // were added: the edges of one polygon lie near each other and pass
  // through the same cells one after the other while those are in the cache.
  std::vector<uint32_t> firstOfBand(size_t(bands) + 1, 0);
  const auto bandOf = [&](const TEdge& E) -> int64_t {
    if (!(E.Y1 > Top) || !(E.Y0 < double(Top) + Height)) return -1;
    return std::clamp<int64_t>(int64_t(std::floor((E.Y0 - Top) / bandRows)), 0, bands - 1);
  };
  for (const TEdge& e : edges_) {
    const int64_t band = bandOf(e);
    if (band >= 0) ++firstOfBand[size_t(band) + 1];
  }
  for (int32_t band = 0; band < bands; ++band) firstOfBand[band + 1] += firstOfBand[band];
  std::vector<uint32_t> order(firstOfBand[bands]);
  {
    std::vector<uint32_t> fill(firstOfBand.begin(), firstOfBand.end() - 1);
    for (size_t i = 0; i < edges_.size(); ++i) {
      const int64_t band = bandOf(edges_[i]);
      if (band >= 0) order[fill[size_t(band)]++] = uint32_t(i);
    }
  }
  if (!cells_.Reserve(stride * size_t(bandRows))) return;
  pixels_.assign(size_t(Stride) * size_t(bandRows), 0);
  std::vector<uint32_t> active;
  for (int32_t bandIndex = 0; bandIndex < bands; ++bandIndex) {
    const int32_t band = bandIndex * bandRows;
    const int32_t rows = std::min(bandRows, Height - band);
    const double top = double(Top) + band;
    active.erase(std::remove_if(active.begin(), active.end(),
                                [&](uint32_t i) { return edges_[i].Y1 <= top; }),
                 active.end());
    active.insert(active.end(), order.begin() + firstOfBand[bandIndex],
                  order.begin() + firstOfBand[bandIndex + 1]);
    // A band no edge reaches is outside every figure.
    if (active.empty()) continue;
    for (const uint32_t i : active) Accumulate(edges_[i], top, rows, Width);
    const bool covered = Resolve(cells_.data(), rows, Width, EvenOdd, pixels_.data(), Stride);
    CellsResolved += uint64_t(rows) * uint64_t(Width);
    if (covered) Patch(Left, int32_t(top), Width, rows, pixels_.data());
  }
  // The edges stay in the mask's coordinates only for this call.
  for (TEdge& e : edges_) e.X0 += Left;
}

}  // namespace marro
