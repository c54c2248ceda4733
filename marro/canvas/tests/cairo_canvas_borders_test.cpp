// The Cairo canvas: gradient fills, conic wedges and the call sequences of
// the border styles.
#include <cmath>

#include "marro/canvas/tests/cairo_canvas_support.h"

namespace {

using namespace cairo_test;

void AddPoint(TMarroGradientBase& Gradient, float Offset, const TMarroWebColor& Color) {
  TMarroColorPoint point;
  InitColorPoint(point, Offset, Color);
  Gradient.ColorPoints.push_back(point);
}

TMarroBorderRadii Uniform(float R) {
  TMarroBorderRadii radii;
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = R;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = R;
  return radii;
}

// --- Gradients --------------------------------------------------------------------------

TEST_F(CairoCanvasTest, ConicWedgesTakeTheSampledColours) {
  Capture(200, 200);
  TMarroConicGradientLayer conic;
  conic.Center = MarroPointF(100, 100);
  conic.StartAngle = 0;
  AddPoint(conic, 0, Rgba(255, 0, 0));
  AddPoint(conic, 1, Rgba(0, 0, 255));
  canvas.FillConicGradient(0, 0, 200, 200, TMarroBorderRadii(), &conic);
  const auto wedges = Entries("FillGeometry");
  ASSERT_EQ(wedges.size(), 360u);
  EXPECT_EQ(wedges[0].Color, Rgba(255, 0, 0));
  EXPECT_EQ(wedges[180].Color, Rgba(128, 0, 128)) << "t = 0.5, rounded half to even";
  EXPECT_EQ(wedges[90].Color, Rgba(191, 0, 64));
  // Wedges are aliased, clipped, and the state is back afterwards.
  const auto modes = Entries("SetAntialias");
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_FLOAT_EQ(modes[0].Points[0], 0);
  EXPECT_FLOAT_EQ(modes[1].Points[0], 1);
  EXPECT_EQ(canvas.StateDepth, 0);
  EXPECT_EQ(canvas.LayerCount, 0);
  // Angle 0 points up, and angles grow clockwise: the wedge from 180 to 181
  // degrees lies just left of straight down.
  EXPECT_EQ(Pixel(100, 30), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(99, 160), (Px{128, 0, 128, 255}));
  EXPECT_EQ(Pixel(170, 100), (Px{191, 0, 64, 255}));
}

TEST_F(CairoCanvasTest, ConicHardStopTakesTheColourBeforeIt) {
  Capture(100, 100);
  TMarroConicGradientLayer conic;
  conic.Center = MarroPointF(50, 50);
  conic.StartAngle = 90;  // the first wedge points right
  AddPoint(conic, 0, Rgba(0, 0, 0));
  AddPoint(conic, 0.5f, Rgba(0, 0, 0));
  AddPoint(conic, 0.5f, Rgba(255, 255, 255));
  AddPoint(conic, 1, Rgba(255, 255, 255));
  canvas.FillConicGradient(0, 0, 100, 100, TMarroBorderRadii(), &conic);
  EXPECT_EQ(Entries("FillGeometry")[180].Color, Rgba(0, 0, 0));
  EXPECT_EQ(Entries("FillGeometry")[181].Color, Rgba(255, 255, 255));
  // The hard stop at t = 0.5 lies to the left of the centre.
  EXPECT_EQ(Pixel(10, 51), (Px{0, 0, 0, 255}));
  EXPECT_EQ(Pixel(10, 48), (Px{255, 255, 255, 255}));
}

TEST_F(CairoCanvasTest, GradientsNeedTwoPoints) {
  Capture();
  TMarroLinearGradientLayer linear;
  linear.EndPoint = MarroPointF(100, 0);
  AddPoint(linear, 0, Rgba(255, 0, 0));
  canvas.FillLinearGradient(0, 0, 100, 100, TMarroBorderRadii(), &linear);
  TMarroConicGradientLayer conic;
  AddPoint(conic, 0, Rgba(255, 0, 0));
  canvas.FillConicGradient(0, 0, 100, 100, TMarroBorderRadii(), &conic);
  canvas.FillLinearGradient(0, 0, 100, 100, TMarroBorderRadii(), nullptr);
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(Pixel(50, 50), kWhite);
}

TEST_F(CairoCanvasTest, LinearAndRadialGradientsFillTheirShapes) {
  Capture(100, 100);
  TMarroLinearGradientLayer linear;
  linear.StartPoint = MarroPointF(0, 0);
  linear.EndPoint = MarroPointF(100, 0);
  AddPoint(linear, 0, Rgba(0, 0, 0));
  AddPoint(linear, 1, Rgba(255, 255, 255));
  canvas.FillLinearGradient(0, 0, 100, 50, TMarroBorderRadii(), &linear);
  EXPECT_NEAR(Pixel(10, 10).R, 26, 2);
  EXPECT_NEAR(Pixel(90, 10).R, 230, 2);

  // An elliptical radial gradient: twice as wide as high.
  TMarroRadialGradientLayer radial;
  radial.Center = MarroPointF(50, 75);
  radial.RadiusX = 40;
  radial.RadiusY = 20;
  AddPoint(radial, 0, Rgba(255, 0, 0));
  AddPoint(radial, 1, Rgba(0, 0, 255));
  canvas.FillRadialGradient(0, 50, 100, 50, TMarroBorderRadii(), &radial);
  const Px along = Pixel(70, 75);  // half way along the x radius
  const Px down = Pixel(50, 85);   // half way along the y radius
  EXPECT_NEAR(along.R, down.R, 8);
  EXPECT_NEAR(along.R, 128, 10);
  EXPECT_EQ(Pixel(5, 95), (Px{0, 0, 255, 255})) << "beyond the ellipse: the last colour";
  EXPECT_EQ(canvas.StateDepth, 0);
  EXPECT_EQ(canvas.LayerCount, 0);
  EXPECT_EQ(Count("PushAxisAlignedClip"), 1);
}

// Red and blue points alternating Period apart from Offset 0 to 1, with
// hard stops: a repeating gradient as unrolled for painting.
void AddStripes(TMarroGradientBase& Gradient, double Period) {
  const int count = int(std::lround(1 / Period));
  for (int i = 0; i < count; ++i) {
    const TMarroWebColor c = i % 2 == 0 ? Rgba(255, 0, 0) : Rgba(0, 0, 255);
    AddPoint(Gradient, float(i * Period), c);
    AddPoint(Gradient, float((i + 1) * Period), c);
  }
}

// A gradient of far more points than device pixels (a period of stripes
// below a pixel) paints its average colour, linear and radial, also through
// a transform; stripes several pixels wide stay pure at their middles.
TEST_F(CairoCanvasTest, DenseGradientsPaintWhatTheDevicePixelsCanShow) {
  Capture(100, 100);
  TMarroLinearGradientLayer fine;
  fine.StartPoint = MarroPointF(0, 0);
  fine.EndPoint = MarroPointF(100, 0);
  AddStripes(fine, 1.0 / 20000);  // 20,000 stripes over 100 pixels
  canvas.FillLinearGradient(0, 0, 100, 50, TMarroBorderRadii(), &fine);
  for (int x : {0, 37, 99}) {
    const Px p = Pixel(x, 20);
    EXPECT_NEAR(p.R, 128, 2) << x;
    EXPECT_EQ(p.G, 0) << x;
    EXPECT_NEAR(p.B, 128, 2) << x;
  }
  TMarroRadialGradientLayer radial;
  radial.Center = MarroPointF(50, 75);
  radial.RadiusX = radial.RadiusY = 50;
  AddStripes(radial, 1.0 / 20000);
  canvas.FillRadialGradient(0, 50, 100, 50, TMarroBorderRadii(), &radial);
  for (int x : {10, 50, 90}) {
    const Px p = Pixel(x, 80);
    EXPECT_NEAR(p.R, 128, 3) << x;
    EXPECT_NEAR(p.B, 128, 3) << x;
  }

  // 400 stripes 2.5 px wide over 1,000 pixels, drawn at twice the scale.
  Capture(1000, 10);
  canvas.ApplyTransform(2, 0, 0, 2, 0, 0);
  TMarroLinearGradientLayer wide;
  wide.StartPoint = MarroPointF(0, 0);
  wide.EndPoint = MarroPointF(500, 0);
  AddStripes(wide, 1.0 / 400);
  ASSERT_GT(wide.ColorPoints.size(), 256u);
  canvas.FillLinearGradient(0, 0, 500, 5, TMarroBorderRadii(), &wide);
  for (int stripe : {0, 1, 200, 399}) {
    const Px p = Pixel(int(stripe * 2.5 + 1.25), 5);
    EXPECT_EQ(p, stripe % 2 == 0 ? (Px{255, 0, 0, 255}) : (Px{0, 0, 255, 255})) << stripe;
  }
}

// One period of a gradient, 20 px long, repeated or reflected over 200 px:
// red turning blue half way (a few points, and thousands), read at the
// middle of each half period.
TEST_F(CairoCanvasTest, RepeatingAndReflectedGradientsRepeatTheirPeriod) {
  for (const int points : {4, 3000}) {
    for (const uint8_t spread : {uint8_t(1), uint8_t(2)}) {
      SCOPED_TRACE(std::to_string(points) + " points, spread " + std::to_string(spread));
      Capture(200, 10);
      TMarroLinearGradientLayer period;
      period.StartPoint = MarroPointF(0, 0);
      period.EndPoint = MarroPointF(20, 0);
      period.Spread = spread;
      for (int i = 0; i < points; ++i) {
        const float offset = float(i) / float(points - 1);
        AddPoint(period, offset, i < points / 2 ? Rgba(255, 0, 0) : Rgba(0, 0, 255));
      }
      canvas.FillLinearGradient(0, 0, 200, 10, TMarroBorderRadii(), &period);
      for (int k = 0; k < 10; ++k) {
        const bool reversed = spread == 2 && k % 2 != 0;
        EXPECT_EQ(Pixel(k * 20 + 5, 5), reversed ? (Px{0, 0, 255, 255}) : (Px{255, 0, 0, 255}))
            << k;
        EXPECT_EQ(Pixel(k * 20 + 15, 5), reversed ? (Px{255, 0, 0, 255}) : (Px{0, 0, 255, 255}))
            << k;
      }
    }
  }
}

TEST_F(CairoCanvasTest, PathFillsTakeTheGradientTransformAndStrokesDoNot) {
  Capture(100, 40);
  TMarroLinearGradientLayer linear;
  linear.StartPoint = MarroPointF(0, 0);
  linear.EndPoint = MarroPointF(10, 0);
  AddPoint(linear, 0, Rgba(255, 0, 0));
  AddPoint(linear, 1, Rgba(0, 0, 255));
  linear.HasTransform = true;
  linear.Transform = MatrixTranslation(50, 0);
  auto bar = [this](float Y) {
    canvas.BeginPath();
    canvas.MoveTo(0, Y);
    canvas.LineTo(100, Y);
    canvas.LineTo(100, Y + 10);
    canvas.LineTo(0, Y + 10);
    canvas.ClosePath();
  };
  bar(0);
  canvas.FillPathLinear(&linear, kMarroFillNonZero);
  EXPECT_EQ(Pixel(30, 5), (Px{255, 0, 0, 255})) << "the gradient starts at x 50";
  canvas.BeginPath();
  canvas.MoveTo(0, 30);
  canvas.LineTo(100, 30);
  canvas.StrokePathLinear(&linear, 10);
  EXPECT_EQ(Pixel(30, 30), (Px{0, 0, 255, 255})) << "untransformed: blue beyond x 10";
  EXPECT_EQ(canvas.LayerCount, 0);
}

// --- Borders -------------------------------------------------------------------------------

TEST_F(CairoCanvasTest, DottedSidesWithoutRadiiAreFourLinesThroughTheSideCentres) {
  Capture(120, 120);
  TMarroBorders borders;
  borders.InitUniform(1, mbsDotted, Rgba(0, 0, 0));
  canvas.DrawBorders(borders, Rect(10, 10, 100, 60), false);
  EXPECT_EQ(Ops(), (std::vector<std::string>{"DrawLine", "DrawLine", "DrawLine", "DrawLine"}));
  const auto lines = Entries("DrawLine");
  EXPECT_EQ(lines[0].Points, (std::vector<float>{10.5f, 10.5f, 109.5f, 10.5f}));
  EXPECT_EQ(lines[1].Points, (std::vector<float>{109.5f, 10.5f, 109.5f, 69.5f}));
  EXPECT_EQ(lines[2].Points, (std::vector<float>{109.5f, 69.5f, 10.5f, 69.5f}));
  EXPECT_EQ(lines[3].Points, (std::vector<float>{10.5f, 69.5f, 10.5f, 10.5f}));
  // Zero-length dashes with round caps, evenly spaced so both ends get a dot:
  // 99 px hold Round(99 / 2) = 50 periods.
  EXPECT_EQ(lines[0].Cap, mlcRound);
  ASSERT_EQ(lines[0].Dashes.size(), 2u);
  EXPECT_FLOAT_EQ(lines[0].Dashes[0], 0);
  EXPECT_FLOAT_EQ(lines[0].Dashes[1], 99.0f / 50);
}

TEST_F(CairoCanvasTest, DottedSidesWithRadiiStrokeTheCentreLineClippedToEachSeam) {
  Capture(120, 120);
  TMarroBorders borders;
  borders.InitUniform(1, mbsDotted, Rgba(0, 0, 0));
  borders.Radii = Uniform(10);
  canvas.DrawBorders(borders, Rect(10, 10, 100, 60), false);
  std::vector<std::string> expected;
  for (int side = 0; side < 4; ++side) {
    expected.insert(expected.end(), {"PushLayer", "DrawGeometry", "PopLayer"});
  }
  EXPECT_EQ(Ops(), expected);
  const auto strokes = Entries("DrawGeometry");
  for (const auto& s : strokes) {
    EXPECT_EQ(s.Points, (std::vector<float>{10.5f, 10.5f, 109.5f, 69.5f}));
    EXPECT_EQ(s.Dashes, (std::vector<float>{0, 2})) << "the predefined dot";
    EXPECT_EQ(s.Cap, mlcRound);
  }
  // Each clip is a seam quadrilateral reaching the box's centre lines.
  const auto clips = Entries("PushLayer");
  EXPECT_EQ(clips[0].Points, (std::vector<float>{10, 10, 110, 40}));
  EXPECT_EQ(clips[1].Points, (std::vector<float>{80, 10, 110, 70}));
  EXPECT_EQ(canvas.LayerCount, 0);
}

TEST_F(CairoCanvasTest, GrooveDrawsTwiceAsInsetThenOutsetHalves) {
  Capture(60, 60);
  const TMarroWebColor gray = Rgba(150, 150, 150);
  TMarroBorders borders;
  borders.InitUniform(6, mbsGroove, gray);
  canvas.DrawBorders(borders, Rect(0, 0, 60, 60), false);
  EXPECT_EQ(canvas.BorderPass, 0);
  // Expected shading: inset darkens top and left, outset darkens bottom and
  // right.
  TMarroBorders inset;
  inset.InitUniform(6, mbsInset, gray);
  inset.ShadeInsetOutset();
  TMarroBorders outset;
  outset.InitUniform(6, mbsOutset, gray);
  outset.ShadeInsetOutset();
  const auto fills = Entries("FillGeometry");
  ASSERT_EQ(fills.size(), 8u);
  EXPECT_EQ(Count("PushLayer"), 8);
  EXPECT_EQ(Count("PopLayer"), 8);
  const TMarroWebColor expected[8] = {inset.Top.Color,     inset.Right.Color, inset.Bottom.Color,
                                      inset.Left.Color,    outset.Top.Color,  outset.Right.Color,
                                      outset.Bottom.Color, outset.Left.Color};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fills[i].Color, expected[i]) << i;
  // The outer half of the top band is dark, the inner half light.
  const TMarroWebColor dark = inset.Top.Color;
  const TMarroWebColor light = outset.Top.Color;
  EXPECT_EQ(Pixel(30, 1), (Px{dark.Red, dark.Green, dark.Blue, 255}));
  EXPECT_EQ(Pixel(30, 4), (Px{light.Red, light.Green, light.Blue, 255}));
  EXPECT_EQ(Pixel(30, 58), (Px{light.Red, light.Green, light.Blue, 255}));
  EXPECT_EQ(Pixel(30, 30), kWhite);
}

TEST_F(CairoCanvasTest, UniformBordersFillTheRingOnce) {
  struct Case {
    uint8_t Style;
    float Width;
  };
  // A double border narrower than 3 px is one solid band.
  for (const Case c : {Case{mbsSolid, 4}, Case{mbsDouble, 2}, Case{mbsDouble, 6}}) {
    trace.clear();
    Capture(60, 60);
    TMarroBorders borders;
    borders.InitUniform(c.Width, c.Style, Rgba(0, 0, 200));
    canvas.DrawBorders(borders, Rect(0, 0, 60, 60), false);
    EXPECT_EQ(Ops(), (std::vector<std::string>{"FillGeometry"})) << int(c.Style) << " " << c.Width;
  }
  // The last one, double 6 px: two bands of 2 px with a gap between.
  EXPECT_EQ(Pixel(30, 1), (Px{0, 0, 200, 255}));
  EXPECT_EQ(Pixel(30, 3), kWhite);
  EXPECT_EQ(Pixel(30, 5), (Px{0, 0, 200, 255}));
}

TEST_F(CairoCanvasTest, SidesOfDifferentStylesAreDrawnOneByOne) {
  Capture(100, 100);
  TMarroBorders borders;
  borders.Top = TMarroBorder{10, mbsSolid, Rgba(255, 0, 0)};
  borders.Right = TMarroBorder{10, mbsDashed, Rgba(0, 128, 0, 200)};
  borders.Bottom = TMarroBorder{10, mbsSolid, Rgba(0, 0, 255)};
  borders.Left = TMarroBorder{0, mbsSolid, Rgba(0, 0, 0)};  // no width: not drawn
  canvas.DrawBorders(borders, Rect(0, 0, 100, 100), false);
  // A translucent dashed side is clipped to its own quadrilateral.
  EXPECT_EQ(Ops(), (std::vector<std::string>{"FillGeometry", "PushLayer", "DrawLine", "PopLayer",
                                             "FillGeometry"}));
  EXPECT_EQ(Pixel(50, 5), (Px{255, 0, 0, 255}));
  EXPECT_EQ(Pixel(50, 95), (Px{0, 0, 255, 255}));
  EXPECT_EQ(Pixel(3, 50), kWhite);
  // Solid sides meet along the corner diagonals.
  EXPECT_EQ(Pixel(95, 2), (Px{255, 0, 0, 255}));
  // Hidden and none sides count as no width at all.
  trace.clear();
  TMarroBorders hidden;
  hidden.InitUniform(5, mbsHidden, Rgba(0, 0, 0));
  canvas.DrawBorders(hidden, Rect(0, 0, 100, 100), false);
  EXPECT_TRUE(trace.empty());
}

}  // namespace
