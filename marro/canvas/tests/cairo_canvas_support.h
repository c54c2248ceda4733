// What the Cairo canvas tests share: a canvas drawing into a capture with its
// primitives traced, and readers of the captured pixels.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"

namespace cairo_test {

using namespace marro;

inline TMarroWebColor Rgba(uint8_t R, uint8_t G, uint8_t B, uint8_t A = 255) {
  return TMarroWebColor::Create(R, G, B, A);
}

inline TMarroPosition Rect(float X, float Y, float W, float H) {
  TMarroPosition p;
  p.Init(X, Y, W, H);
  return p;
}

// A premultiplied pixel as red, green, blue, alpha.
struct Px {
  int R, G, B, A;
  friend bool operator==(const Px& X, const Px& Y) {
    return X.R == Y.R && X.G == Y.G && X.B == Y.B && X.A == Y.A;
  }
  friend std::ostream& operator<<(std::ostream& Out, const Px& P) {
    return Out << "(" << P.R << ", " << P.G << ", " << P.B << ", " << P.A << ")";
  }
};

inline Px PixelOf(cairo_surface_t* Surface, int X, int Y) {
  cairo_surface_flush(Surface);
  const uint8_t* row =
      cairo_image_surface_get_data(Surface) + Y * cairo_image_surface_get_stride(Surface);
  const uint8_t* p = row + 4 * X;
  return Px{p[2], p[1], p[0], p[3]};
}

class CairoCanvasTest : public ::testing::Test {
 protected:
  CairoCanvasTest() { canvas.Trace = &trace; }

  void Capture(int32_t W = 100, int32_t H = 100,
               const TMarroWebColor& Background = TMarroWebColor::White()) {
    canvas.BeginCapture(W, H, Background);
  }
  // The capture's pixel as drawn so far (layers still open are not in it).
  Px Pixel(int X, int Y) { return PixelOf(canvas.CaptureBitmap.get(), X, Y); }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const TMarroCairoTraceEntry& e : trace) ops.push_back(e.Op);
    return ops;
  }
  int Count(const std::string& Op) const {
    int n = 0;
    for (const TMarroCairoTraceEntry& e : trace) n += e.Op == Op;
    return n;
  }
  std::vector<TMarroCairoTraceEntry> Entries(const std::string& Op) const {
    std::vector<TMarroCairoTraceEntry> found;
    for (const TMarroCairoTraceEntry& e : trace) {
      if (e.Op == Op) found.push_back(e);
    }
    return found;
  }

  std::vector<TMarroCairoTraceEntry> trace;
  TMarroCairoCanvas canvas;
};

inline const Px kWhite{255, 255, 255, 255};

// Each channel within Tolerance.
inline ::testing::AssertionResult Near(const Px& Actual, const Px& Expected, int Tolerance) {
  if (std::abs(Actual.R - Expected.R) <= Tolerance &&
      std::abs(Actual.G - Expected.G) <= Tolerance &&
      std::abs(Actual.B - Expected.B) <= Tolerance &&
      std::abs(Actual.A - Expected.A) <= Tolerance) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << Actual << " is not within " << Tolerance << " of " << Expected;
}

// Sets the canvas's pen ends and corners (mlc..., mlj...) on Cr, with the
// canvas's miter limit, to stroke the same path with Cairo alone.
inline void SetCairoPen(cairo_t* Cr, float Width, uint8_t Cap, uint8_t Join) {
  cairo_set_line_width(Cr, Width);
  cairo_set_line_cap(Cr, Cap == mlcRound    ? CAIRO_LINE_CAP_ROUND
                         : Cap == mlcSquare ? CAIRO_LINE_CAP_SQUARE
                                            : CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(Cr, Join == mljRound   ? CAIRO_LINE_JOIN_ROUND
                          : Join == mljBevel ? CAIRO_LINE_JOIN_BEVEL
                                             : CAIRO_LINE_JOIN_MITER);
  cairo_set_miter_limit(Cr, 4);
}

}  // namespace cairo_test
