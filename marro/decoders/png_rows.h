// The inner loops of every PNG decode: undoing the row filters (W3C PNG
// Specification, "Filtering") and turning 8-bit colour rows into pixels. The
// two predictors that depend on the pixel just reconstructed (Average and
// Paeth) work a pixel at a time with vector registers instead of a byte at a
// time with branches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marro {

// Room every row buffer keeps in front of a row (at least the widest pixel,
// 8 bytes) and behind it (for whole-register loads), so the filters need no
// test for the first pixel of a row.
constexpr size_t kPngRowMargin = 16;

// Undoes filter type Filter (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) on Row
// in place. Row holds RowBytes bytes, and the kPngRowMargin bytes in front of
// it are zero. Up is the previous row, unfiltered, with the same layout (all
// zero for the first row of an image). Distance is the filter distance in
// bytes (1 .. 8). False for an unknown filter type.
bool UnfilterPngRow(uint8_t Filter, uint8_t* Row, const uint8_t* Up, size_t RowBytes,
                    size_t Distance);

// UnfilterPngRow for two rows in a row: First (filter FirstFilter, above it
// Up) and then Second (SecondFilter, above it First). Two Paeth rows are
// undone together, which is faster than one after the other.
bool UnfilterPngRowPair(uint8_t FirstFilter, uint8_t SecondFilter, uint8_t* First, uint8_t* Second,
                        const uint8_t* Up, size_t RowBytes, size_t Distance);

// 8-bit red-green-blue-alpha samples to blue-green-red-alpha pixels.
void PngRgbaToBgra(const uint8_t* Rgba, uint8_t* Bgra, size_t Pixels);

// 8-bit red-green-blue samples to opaque blue-green-red-alpha pixels.
void PngRgbToBgra(const uint8_t* Rgb, uint8_t* Bgra, size_t Pixels);

}  // namespace marro
