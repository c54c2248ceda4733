// The Cairo canvas: gradient fills of rectangles and paths, conic gradients as
// solid wedges, and CSS borders of every style.
#include <algorithm>
#include <cmath>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"

namespace marro {

using namespace cairo_canvas_internal;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A stop with a NaN or infinite offset is left out, so the pattern can hold fewer stops than
// Points. Channels go from bytes to Cairo's 0..1 range: 255 becomes 1.0, 51 becomes 0.2.
void AddStops(cairo_pattern_t* Pattern, const std::vector<TMarroColorPoint>& Points) {
  for (const TMarroColorPoint& p : Points) {
    if (!std::isfinite(p.Offset)) continue;
    const TMarroWebColor& c = p.Color;
    cairo_pattern_add_color_stop_rgba(Pattern, p.Offset, c.Red / 255.0, c.Green / 255.0,
                                      c.Blue / 255.0, c.Alpha / 255.0);
  }
}

// The colour of a conic gradient at T (0..1 around the circle): a linear mix
// of the two points around T, rounded per channel half to even; a hard stop
// takes the colour before it.
TMarroWebColor SampleConic(const std::vector<TMarroColorPoint>& Points, double T) {
  // Points must not be empty, as the fallback below reads its front and back. The first pair that
  // holds T wins, both ends included: with offsets 0, 0.5, 0.5 and 1, T = 0.5 matches the first
  // pair at f = 1 and yields the second point's colour.
  const size_t n = Points.size();
  for (size_t j = 0; j + 1 < n; ++j) {
    const TMarroColorPoint& a = Points[j];
    const TMarroColorPoint& b = Points[j + 1];
    if (!(a.Offset <= T && T <= b.Offset)) continue;
    // A pair this close is a hard stop; returning here also keeps the division below away from a
    // zero span.
    if (std::fabs(double(b.Offset) - a.Offset) <= 0.0001) return a.Color;
    const double f = (T - a.Offset) / (double(b.Offset) - a.Offset);
    auto mix = [f](uint8_t x, uint8_t y) {
      // With the default rounding mode a tie goes to the even value: halfway from 0 to 5 is 2.5
      // and gives 2, halfway from 0 to 255 is 127.5 and gives 128. The clamp comes before the
      // narrowing, which would otherwise wrap.
      return uint8_t(std::clamp(std::nearbyint(x + (double(y) - x) * f), 0.0, 255.0));
    };
    return TMarroWebColor::Create(mix(a.Color.Red, b.Color.Red), mix(a.Color.Green, b.Color.Green),
                                  mix(a.Color.Blue, b.Color.Blue),
                                  mix(a.Color.Alpha, b.Color.Alpha));
  }
  // No pair held T: before the first offset the first colour holds, otherwise the last.
  return T < Points.front().Offset ? Points.front().Color : Points.back().Color;
}

}  // namespace

// --- Gradient fills ----------------------------------------------------------------------

bool TMarroCairoCanvas::SetGradientSource(const TMarroGradientBase* Gradient, bool UseTransform) {
  // True means Target's source is set and the caller may build its path and fill or stroke; on
  // false the callers draw nothing.
  if (!Gradient || Gradient->ColorPoints.size() < 2) return false;
  // User space to the gradient's own space.
  cairo_matrix_t toGradient;
  cairo_matrix_init_identity(&toGradient);
  if (UseTransform && Gradient->HasTransform) {
    const TMarroMatrix& t = Gradient->Transform;
    if (!MatrixUsable(t)) return false;
    toGradient = ToCairoMatrix(t);
    // The gradient's transform leads from its own space to user space, while a Cairo pattern
    // matrix leads from user space to the pattern, hence the inverse.
    cairo_matrix_invert(&toGradient);
  }
  const bool dense = Gradient->ColorPoints.size() > kMaxExactStops;
  CairoPatternPtr pattern;
  cairo_matrix_t m = toGradient;
  cairo_extend_t extend = CAIRO_EXTEND_PAD;
  if (auto* linear = dynamic_cast<const TMarroLinearGradientLayer*>(Gradient)) {
    const TMarroPointF s = linear->StartPoint;
    const TMarroPointF e = linear->EndPoint;
    if (!AllFinite({s.X, s.Y, e.X, e.Y})) return false;
    // The dense linear helper is handed the matrix and the spread itself, so this branch returns
    // before the shared matrix and extend calls below.
    if (dense) {
      pattern = DenseLinearGradient(Target, Gradient->ColorPoints, s.X, s.Y, e.X, e.Y, toGradient,
                                    linear->Spread);
      if (!pattern) return false;
      cairo_set_source(Target, pattern.get());
      return true;
    }
    pattern.reset(cairo_pattern_create_linear(s.X, s.Y, e.X, e.Y));
    // Other spread values keep the pad set above, where the end colours run on. Radial gradients
    // keep pad too, as no spread is read for them.
    if (linear->Spread == 1) extend = CAIRO_EXTEND_REPEAT;
    if (linear->Spread == 2) extend = CAIRO_EXTEND_REFLECT;
  } else if (auto* radial = dynamic_cast<const TMarroRadialGradientLayer*>(Gradient)) {
    const TMarroPointF c = radial->Center;
    const float rx = radial->RadiusX;
    const float ry = radial->RadiusY;
    if (!AllFinite({c.X, c.Y, rx, ry})) return false;
    if (rx > 0 && ry > 0) {
      // Cairo's radial gradients are circles: a unit circle stretched to the
      // two radii.
      pattern.reset(cairo_pattern_create_radial(0, 0, 0, 0, 0, 1));
      cairo_matrix_t toUnit;
      cairo_matrix_init_scale(&toUnit, 1 / double(rx), 1 / double(ry));
      cairo_matrix_translate(&toUnit, -c.X, -c.Y);
      // Cairo applies the first factor first: user space to the gradient's space, then to the unit
      // circle. Within toUnit the translation acts before the scale: with centre (100, 50) and
      // radii 40 and 20, the point (140, 50) moves to (40, 0) and then to (1, 0), on the circle's
      // edge.
      cairo_matrix_multiply(&m, &toGradient, &toUnit);
    } else {
      // Every point lies beyond a gradient of no size: the last colour.
      const TMarroWebColor& last = Gradient->ColorPoints.back().Color;
      // This returns at once because no pattern was made, and the calls below need one.
      SetSourceColor(Target, last);
      return true;
    }
  } else {
    return false;
  }
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_extend(pattern.get(), extend);
  // Dense linear gradients have returned by now, so the dense case left here is a radial one. It
  // gets the final matrix m, unit circle scaling included.
  if (!dense) {
    AddStops(pattern.get(), Gradient->ColorPoints);
  } else if (!AddDenseRadialStops(Target, pattern.get(), Gradient->ColorPoints, m)) {
    return false;
  }
  // Cairo takes its own reference to the pattern, so the local owner may let go of it on return.
  cairo_set_source(Target, pattern.get());
  return true;
}

void TMarroCairoCanvas::FillLinearGradient(float X, float Y, float W, float H,
                                           const TMarroBorderRadii& Radii,
                                           const TMarroLinearGradientLayer* Gradient) {
  if (!CanDraw() || !Gradient || !AllFinite({X, Y, W, H})) return;
  if (!SetGradientSource(Gradient, false)) return;
  cairo_new_path(Target);
  // Rounded boxes keep their exact coordinates; plain rectangles go through SnapRect, and nothing
  // is drawn when it returns false.
  if (Radii.IsRounded()) {
    AddRoundRectFigure(X, Y, W, H, Radii);
    FillBuilt("FillGeometry", "linear", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
    return;
  }
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return;
  cairo_rectangle(Target, l, t, r - l, b - t);
  FillBuilt("FillRectangle", "linear", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
}

void TMarroCairoCanvas::FillRadialGradient(float X, float Y, float W, float H,
                                           const TMarroBorderRadii& Radii,
                                           const TMarroRadialGradientLayer* Gradient) {
  if (!CanDraw() || !Gradient || !AllFinite({X, Y, W, H})) return;
  if (Gradient->ColorPoints.size() < 2) return;
  // The clip pushed below has no PopLayer of its own; the RestoreState at the end closes the
  // scope, also when the rectangle or the gradient is refused.
  SaveState();
  if (Radii.IsRounded()) {
    if (SetGradientSource(Gradient, false)) {
      cairo_new_path(Target);
      AddRoundRectFigure(X, Y, W, H, Radii);
      FillBuilt("FillGeometry", "radial", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
    }
  } else {
    double l, t, r, b;
    if (SnapRect(X, Y, W, H, l, t, r, b)) {
      if (CanPushLayer()) {
        PushAxisAlignedClip(l, t, r, b);
      } else {
        // When no layer can be pushed, a placeholder takes the clip's place on the layer stack and
        // the fill still goes ahead.
        PushLayerKind(kLayerPlaceholder, TLayer());
      }
      if (SetGradientSource(Gradient, false)) {
        cairo_new_path(Target);
        cairo_rectangle(Target, l, t, r - l, b - t);
        FillBuilt("FillRectangle", "radial", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
      }
    }
  }
  RestoreState();
}

void TMarroCairoCanvas::FillConicGradient(float X, float Y, float W, float H,
                                          const TMarroBorderRadii& Radii,
                                          const TMarroConicGradientLayer* Gradient) {
  if (!CanDraw() || !Gradient || Gradient->ColorPoints.size() < 2) return;
  const double cx = Gradient->Center.X;
  const double cy = Gradient->Center.Y;
  if (!AllFinite({X, Y, W, H, cx, cy, Gradient->StartAngle})) return;
  // The wedges must reach past the farthest corner, which lies at most 1.414 times the largest
  // axis distance away. For a 100 by 100 box around its centre that distance is 50, the corner is
  // at 70.7 and the radius is 75. The floor of 1 keeps the wedges from collapsing on an empty box.
  const double radius = std::max(1.0, 1.5 * std::max({std::fabs(X - cx), std::fabs(X + W - cx),
                                                      std::fabs(Y - cy), std::fabs(Y + H - cy)}));
  SaveState();
  TMarroPosition rect;
  rect.Init(X, Y, W, H);
  // The wedges overshoot the box on purpose, so this clip gives the fill its shape, rounded
  // corners included.
  PushClipRect(rect, Radii);
  // Aliased wedges meet without seams.
  cairo_set_antialias(Target, CAIRO_ANTIALIAS_NONE);
  TMarroCairoTraceEntry entry;
  entry.Op = "SetAntialias";
  // In the trace, 0 marks antialiasing switched off and 1, recorded after the loop, marks it back
  // at the default.
  entry.Points = {0};
  Record(entry);
  const std::vector<TMarroColorPoint>& points = Gradient->ColorPoints;
  for (int i = 0; i < 360; ++i) {
    // A wedge covers one degree and takes the colour at its starting edge: wedge 90 samples T =
    // 0.25, and the last one samples 359/360, so T = 1 is not reached.
    const TMarroWebColor color = SampleConic(points, i / 360.0);
    // Angle 0 points up and angles grow clockwise on the y-down surface.
    const double a0 = (i + double(Gradient->StartAngle) - 90) * kPi / 180;
    // This is the same sum that the next wedge uses for its a0, so neighbours share their edge
    // exactly.
    const double a1 = (i + 1 + double(Gradient->StartAngle) - 90) * kPi / 180;
    SetBrush(color);
    cairo_new_path(Target);
    cairo_move_to(Target, cx, cy);
    cairo_line_to(Target, cx + radius * std::cos(a0), cy + radius * std::sin(a0));
    cairo_line_to(Target, cx + radius * std::cos(a1), cy + radius * std::sin(a1));
    cairo_close_path(Target);
    FillBuilt("FillGeometry", "solid", color, CAIRO_FILL_RULE_WINDING);
  }
  cairo_set_antialias(Target, CAIRO_ANTIALIAS_DEFAULT);
  entry.Points = {1};
  Record(entry);
  RestoreState();
}

// --- Gradients on paths --------------------------------------------------------------------

void TMarroCairoCanvas::FillPathLinear(const TMarroLinearGradientLayer* Gradient,
                                       uint8_t FillRule) {
  // The tests run left to right, so the path is put on the target once a source is in place.
  // ReleasePath stands outside the condition: the path is given up even when nothing was drawn.
  if (HasPath && CanDraw() && SetGradientSource(Gradient, true) && AddPath()) {
    FillBuilt("FillGeometry", "linear", TMarroWebColor(),
              FillRule == kMarroFillEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  }
  ReleasePath();
}

void TMarroCairoCanvas::FillPathRadial(const TMarroRadialGradientLayer* Gradient,
                                       uint8_t FillRule) {
  if (HasPath && CanDraw() && SetGradientSource(Gradient, true) && AddPath()) {
    FillBuilt("FillGeometry", "radial", TMarroWebColor(),
              FillRule == kMarroFillEvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  }
  ReleasePath();
}

// Strokes never take the gradient's own transform.
void TMarroCairoCanvas::StrokePathLinear(const TMarroLinearGradientLayer* Gradient, float Width) {
  // The width test also turns away NaN, since comparing it with 0 is false.
  if (HasPath && CanDraw() && Width > 0 && SetGradientSource(Gradient, false) && AddPath()) {
    StrokeBuilt("DrawGeometry", "linear", TMarroWebColor(), Width, PathStrokeStyle());
  }
  ReleasePath();
}

void TMarroCairoCanvas::StrokePathRadial(const TMarroRadialGradientLayer* Gradient, float Width) {
  if (HasPath && CanDraw() && Width > 0 && SetGradientSource(Gradient, false) && AddPath()) {
    StrokeBuilt("DrawGeometry", "radial", TMarroWebColor(), Width, PathStrokeStyle());
  }
  ReleasePath();
}

// --- Borders -----------------------------------------------------------------------------------

namespace {

// The width a side really takes up: 0 for the styles none and hidden whatever Width says, and for
// a negative or NaN width.
float EffectiveWidth(const TMarroBorder& Side) {
  return Side.Style != mbsNone && Side.Style != mbsHidden && Side.Width > 0 ? Side.Width : 0;
}

bool IsDottedOrDashed(const TMarroBorder& Side) {
  return Side.Style == mbsDotted || Side.Style == mbsDashed;
}

}  // namespace

// A and B are depths into the border, 0 at its outer edge and 1 at its inner edge. Filled
// even-odd, the two outlines leave the ring between them; a negative B adds the outline at A
// alone, for stroking. With 10 wide sides on a 100 wide box, depth 0.5 starts 5 in and is 90 wide.
void TMarroCairoCanvas::AddBand(const TBorderBox& Box, double A, double B) {
  if (A < 0) return;
  auto figure = [&](double f) {
    const double x = Box.X + f * Box.Left;
    const double y = Box.Y + f * Box.Top;
    const double w = Box.W - f * (Box.Left + Box.Right);
    const double h = Box.H - f * (Box.Top + Box.Bottom);
    // Where the sides use up the box, the inner outline vanishes and the fill covers the whole
    // outer figure, as with a 20 wide box and two 10 wide sides.
    if (!(w > 0) || !(h > 0)) return;
    const TMarroBorderRadii& r = Box.Radii;
    // Radii shrink by the inset of their own side, so the curves stay concentric; a radius of 8
    // behind a 10 wide side ends as a square corner.
    auto less = [](float Radius, double Inset) { return float(std::max(0.0, Radius - Inset)); };
    TMarroBorderRadii inner;
    inner.TopLeftX = less(r.TopLeftX, f * Box.Left);
    inner.TopLeftY = less(r.TopLeftY, f * Box.Top);
    inner.TopRightX = less(r.TopRightX, f * Box.Right);
    inner.TopRightY = less(r.TopRightY, f * Box.Top);
    inner.BottomRightX = less(r.BottomRightX, f * Box.Right);
    inner.BottomRightY = less(r.BottomRightY, f * Box.Bottom);
    inner.BottomLeftX = less(r.BottomLeftX, f * Box.Left);
    inner.BottomLeftY = less(r.BottomLeftY, f * Box.Bottom);
    AddRoundRectFigure(x, y, w, h, inner);
  };
  figure(A);
  if (B >= 0) figure(B);
}

void TMarroCairoCanvas::BandFill(const TBorderBox& Box, const TMarroBorder& Side) {
  SetBrush(Side.Color);
  cairo_new_path(Target);
  if (BorderPass != 0) {
    // Pass 1 covers depths 0 to 0.5 and pass 2 covers 0.5 to 1.
    AddBand(Box, (BorderPass - 1) * 0.5, BorderPass * 0.5);
  } else if (Side.Style == mbsDouble && Side.Width >= 3) {
    // A double border 9 wide gives a 3 wide line, a 3 wide gap and a 3 wide line. Below a width of
    // 3 the thirds would be thinner than a pixel, so it is filled as one band.
    AddBand(Box, 0, 1.0 / 3);
    AddBand(Box, 2.0 / 3, 1);
  } else {
    AddBand(Box, 0, 1);
  }
  // Even-odd is what opens the holes: the outlines nest, and each one crossed switches the fill on
  // or off.
  FillBuilt("FillGeometry", "solid", Side.Color, CAIRO_FILL_RULE_EVEN_ODD);
}

namespace {

// The stroke of a dotted or dashed side of width W along a line of Length
// (L1 distance); Length 0 asks for the evenly repeating dot or dash of a
// rounded centre line.
void BorderStrokeDashes(const TMarroBorder& Side, double W, double Length,
                        std::vector<double>& Dashes, double& Offset) {
  Offset = 0;
  const bool dotted = Side.Style == mbsDotted;
  if (Length > 0 && W > 0) {
    // Whole periods fit the length exactly, so both ends get a dot or half
    // a dash.
    const double n = std::nearbyint(Length / ((dotted ? 2 : 3) * W));
    // With room for fewer than two periods, the whole length becomes one, which for dots leaves
    // one at each end.
    const double period = n >= 2 ? Length / n : Length;
    if (dotted) {
      // A dash of no length draws nothing by itself; the round cap chosen by the callers turns it
      // into a dot as wide as the line.
      Dashes = {0, period};
    } else {
      Dashes = {period * 2 / 3, period / 3};
      // Starting a third of a period in skips half of the first dash, as the dash is two thirds
      // long; after whole periods the line ends halfway through a dash too.
      Offset = period / 3;
    }
  } else if (dotted) {
    Dashes = {0, 2 * W};
  } else {
    Dashes = {2 * W, 2 * W};
  }
}

}  // namespace

void TMarroCairoCanvas::BorderLine(double X1, double Y1, double X2, double Y2,
                                   const TMarroBorder& Side) {
  const double w = EffectiveWidth(Side);
  TStrokeStyle style;
  style.Cap = Side.Style == mbsDotted ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT;
  style.Join = CAIRO_LINE_JOIN_MITER;
  style.MiterLimit = 10;
  // The sides passed in run along an axis, so the sum of both differences is the line's true
  // length.
  BorderStrokeDashes(Side, w, std::fabs(X2 - X1) + std::fabs(Y2 - Y1), style.Dashes,
                     style.DashOffset);
  SetBrush(Side.Color);
  cairo_new_path(Target);
  cairo_move_to(Target, X1, Y1);
  cairo_line_to(Target, X2, Y2);
  StrokeBuilt("DrawLine", "solid", Side.Color, float(w), style);
}

void TMarroCairoCanvas::DrawBorders(const TMarroBorders& Borders, const TMarroPosition& Rect,
                                    bool Flag) {
  if (!Target || !Borders.HasWidth()) return;

  // Groove and ridge draw in two passes of inset and outset shading: the
  // outer half of each band, then the inner half.
  auto isGrooveOrRidge = [](const TMarroBorder& s) {
    return s.Style == mbsGroove || s.Style == mbsRidge;
  };
  if (BorderPass == 0 && (isGrooveOrRidge(Borders.Top) || isGrooveOrRidge(Borders.Right) ||
                          isGrooveOrRidge(Borders.Bottom) || isGrooveOrRidge(Borders.Left))) {
    // BorderPass is a member that BandFill reads, so it must be 0 again however this block is
    // left, an exception included.
    struct PassGuard {
      int32_t& pass;
      ~PassGuard() { pass = 0; }
    } guard{BorderPass};
    for (int32_t pass = 1; pass <= 2; ++pass) {
      TMarroBorders copy = Borders;
      for (TMarroBorder* s : {&copy.Top, &copy.Right, &copy.Bottom, &copy.Left}) {
        // Groove is inset outside and outset inside, ridge the reverse. The copies no longer hold
        // either style and BorderPass is set, so the nested call goes on to draw instead of
        // splitting again.
        if (s->Style == mbsGroove) s->Style = pass == 1 ? mbsInset : mbsOutset;
        if (s->Style == mbsRidge) s->Style = pass == 1 ? mbsOutset : mbsInset;
      }
      BorderPass = pass;
      DrawBorders(copy, Rect, Flag);
    }
    return;
  }
  if (!CanDraw() || !AllFinite({Rect.X, Rect.Y, Rect.Width, Rect.Height})) return;

  TMarroBorders b = Borders;
  auto isShaded = [](const TMarroBorder& s) { return s.Style == mbsInset || s.Style == mbsOutset; };
  if (isShaded(b.Top) || isShaded(b.Right) || isShaded(b.Bottom) || isShaded(b.Left)) {
    // The shading changes the local copy, so the borders passed in stay as they were.
    b.ShadeInsetOutset();
  }

  // Sides in the order top, right, bottom, left.
  const TMarroBorder* sides[4] = {&b.Top, &b.Right, &b.Bottom, &b.Left};
  double widths[4];
  const TMarroBorder* first = nullptr;
  bool dashed = false;
  bool uniform = true;
  // Sides without width don't count towards uniform, and widths are not compared: a red solid top
  // of 4 and a red solid left of 8 are still uniform and are filled as one ring.
  for (int k = 0; k < 4; ++k) {
    widths[k] = EffectiveWidth(*sides[k]);
    if (widths[k] <= 0) continue;
    if (IsDottedOrDashed(*sides[k])) dashed = true;
    if (!first) {
      first = sides[k];
    } else if (sides[k]->Style != first->Style ||
               !TMarroWebColor::Equal(sides[k]->Color, first->Color)) {
      uniform = false;
    }
  }
  if (!first) return;

  // The box takes left, top, right, bottom while widths runs top, right, bottom, left, hence the
  // order 3, 0, 1, 2.
  TBorderBox box{Rect.X,    Rect.Y,    Rect.Width, Rect.Height, widths[3],
                 widths[0], widths[1], widths[2],  b.Radii};
  if (uniform && !dashed) {
    BandFill(box, *first);
    return;
  }

  const double x = box.X, y = box.Y, w = box.W, h = box.H;
  // Corners run clockwise from the top left, so side k lies between corners k and (k + 1) % 4; o
  // is the outer corner, i the inner one.
  const double ox[4] = {x, x + w, x + w, x};
  const double oy[4] = {y, y, y + h, y + h};
  const double ix[4] = {x + box.Left, x + w - box.Right, x + w - box.Right, x + box.Left};
  const double iy[4] = {y + box.Top, y + box.Top, y + h - box.Bottom, y + h - box.Bottom};
  // Seam ends: each corner's diagonal carried on to the box's centre lines,
  // so the clips of neighbouring rounded sides meet along it.
  double ex[4], ey[4];
  for (int k = 0; k < 4; ++k) {
    double s = 1;
    const double dx = std::fabs(ix[k] - ox[k]);
    const double dy = std::fabs(iy[k] - oy[k]);
    if (dx > 0.001) s = std::max(1.0, (w / 2) / dx);
    // The smaller of the two scales wins, so the seam stops at the nearer centre line, and s == 1
    // means the first test set none. On a 200 by 100 box with 10 wide sides the scales are 10 and
    // 5, and the seam ends 50 in and 50 down. It never falls short of the inner corner, as s is at
    // least 1.
    if (dy > 0.001 && (s == 1 || s > (h / 2) / dy)) s = std::max(1.0, (h / 2) / dy);
    ex[k] = ox[k] + s * (ix[k] - ox[k]);
    ey[k] = oy[k] + s * (iy[k] - oy[k]);
  }

  const bool rounded = b.Radii.IsRounded();
  for (int k = 0; k < 4; ++k) {
    if (widths[k] <= 0) continue;
    const int j = (k + 1) % 4;
    const TMarroBorder& side = *sides[k];
    const bool dotted = side.Style == mbsDotted;
    const bool dash = side.Style == mbsDashed;
    if (!rounded && dotted) {
      // The line joins the middles of the two corner squares, so neighbouring dotted sides place
      // their end dots on the same spot.
      BorderLine((ox[k] + ix[k]) / 2, (oy[k] + iy[k]) / 2, (ox[j] + ix[j]) / 2, (oy[j] + iy[j]) / 2,
                 side);
    } else if (!rounded && dash) {
      // Along the side's centre over its full outer length.
      double x1 = (ox[k] + ix[k]) / 2, y1 = (oy[k] + iy[k]) / 2;
      double x2 = (ox[j] + ix[j]) / 2, y2 = (oy[j] + iy[j]) / 2;
      if (k == 0 || k == 2) {
        x1 = ox[k];
        x2 = ox[j];
      } else {
        y1 = oy[k];
        y2 = oy[j];
      }
      // Where all sides share one opaque colour, dashes that overlap in a corner look the same as
      // one. Otherwise the overlap would show, so the side is clipped to its mitred shape first.
      if (uniform && side.Color.Alpha == 255) {
        BorderLine(x1, y1, x2, y2, side);
      } else {
        const double quad[8] = {ox[k], oy[k], ox[j], oy[j], ix[j], iy[j], ix[k], iy[k]};
        if (CanPushLayer()) {
          cairo_new_path(Target);
          AddQuad(quad);
        }
        PushClipGeometry(CAIRO_FILL_RULE_WINDING);
        BorderLine(x1, y1, x2, y2, side);
        PopLayer();
      }
    } else if (rounded || side.Style == mbsDouble || BorderPass != 0) {
      // The band clipped to this side's seam quadrilateral.
      const double quad[8] = {ox[k], oy[k], ox[j], oy[j], ex[j], ey[j], ex[k], ey[k]};
      if (CanPushLayer()) {
        cairo_new_path(Target);
        AddQuad(quad);
      }
      if (PushClipGeometry(CAIRO_FILL_RULE_WINDING)) {
        if (dotted || dash) {
          TStrokeStyle style;
          style.Cap = dotted ? CAIRO_LINE_CAP_ROUND : CAIRO_LINE_CAP_BUTT;
          style.MiterLimit = 10;
          BorderStrokeDashes(side, widths[k], 0, style.Dashes, style.DashOffset);
          SetBrush(side.Color);
          cairo_new_path(Target);
          // The centre line of the whole ring is stroked with this side's width and colour, and
          // the clip leaves the part that belongs to the side.
          AddBand(box, 0.5, -1);
          StrokeBuilt("DrawGeometry", "solid", side.Color, float(widths[k]), style);
        } else {
          BandFill(box, side);
        }
      }
      // The pop stands outside the condition, so it also runs when the clip was refused and
      // nothing was drawn.
      PopLayer();
    } else {
      // A plain side is a trapezoid from outer to inner corners, cut along the diagonals so that
      // two colours meet at a slant.
      const double quad[8] = {ox[k], oy[k], ox[j], oy[j], ix[j], iy[j], ix[k], iy[k]};
      SetBrush(side.Color);
      cairo_new_path(Target);
      AddQuad(quad);
      FillBuilt("FillGeometry", "solid", side.Color, CAIRO_FILL_RULE_WINDING);
    }
  }
}

}  // namespace marro
