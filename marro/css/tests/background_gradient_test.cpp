// Paint-ready gradients for a background tile: colour points (position
// fix-up, hints, end points, transparent stops, repeating gradients) and the
// geometry of linear, radial and conic gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "marro/css/background.h"
#include "marro/css/css_parser.h"
#include "marro/css/tests/style_text.h"

namespace {

using namespace marro;
using csstest::DescribeColor;
using csstest::DescribeFloat;

std::unique_ptr<TMarroImage> ParseImage(std::string_view Text) {
  const TMarroCssTokenList Tokens =
      ParseComponentValues(Text, kCssBuildComponentValues | kCssRemoveWhitespace);
  EXPECT_EQ(Tokens.size(), 1u) << Text;
  if (Tokens.size() != 1) return nullptr;
  return ParseCssImage(Tokens[0].get());
}

// "offset #RRGGBBAA" per point, " ~hint" when it has one, joined by " | ".
std::string Describe(const std::vector<TMarroColorPoint>& Points) {
  std::string Text;
  for (const TMarroColorPoint& P : Points) {
    if (!Text.empty()) Text += " | ";
    Text +=
        DescribeFloat(std::nearbyint(P.Offset * 1e4) / 1e4 + 0.0) + " " + DescribeColor(P.Color);
    if (P.HasHint) Text += " ~" + DescribeFloat(std::nearbyint(P.HintOffset * 1e4) / 1e4 + 0.0);
  }
  return Text;
}

// The colour points of a gradient function written in CSS, for a line of
// LineLength px.
std::string Points(std::string_view Css, float LineLength) {
  const std::unique_ptr<TMarroImage> Image = ParseImage(Css);
  if (!Image || !Image->Gradient) return "not a gradient";
  TMarroGradientBase Target;
  if (!BuildColorPoints(Target, LineLength, Image->Gradient->FunctionId,
                        Image->Gradient->ColorStops, TMarroWebColor::Create(1, 2, 3, 255)))
    return "false";
  return Describe(Target.ColorPoints);
}

TEST(GradientPoints, StopListsBecomePoints) {
  const std::pair<const char*, const char*> cases[] = {
      {"linear-gradient(red, blue)", "0 #FF0000FF | 1 #0000FFFF"},
      {"linear-gradient(red, lime, blue)", "0 #FF0000FF | 0.5 #00FF00FF | 1 #0000FFFF"},
      // Positions never go back; the ends are completed.
      {"linear-gradient(red 20%, blue 10%)",
       "0 #FF0000FF | 0.2 #FF0000FF | 0.2 #0000FFFF | 1 #0000FFFF"},
      {"linear-gradient(red, lime 80%, blue, yellow)",
       "0 #FF0000FF | 0.8 #00FF00FF | 0.9 #0000FFFF | 1 #FFFF00FF"},
      {"linear-gradient(red 10px, blue 50px)",
       "0 #FF0000FF | 0.1 #FF0000FF | 0.5 #0000FFFF | 1 #0000FFFF"},
      {"linear-gradient(red 120%, blue -10%)", "0 #FF0000FF | 1.2 #FF0000FF | 1.2 #0000FFFF"},
      {"linear-gradient(red 0 50%, blue 50% 100%)",
       "0 #FF0000FF | 0.5 #FF0000FF | 0.5 #0000FFFF | 1 #0000FFFF"},
      {"linear-gradient(red calc(10px + 10%), blue)", "0 #FF0000FF | 0.2 #FF0000FF | 1 #0000FFFF"},
      {"linear-gradient(red max(10px, 30%), blue)", "0 #FF0000FF | 0.3 #FF0000FF | 1 #0000FFFF"},
      // Hints are clamped between their stops.
      {"linear-gradient(red 0%, 90%, blue 50%)", "0 #FF0000FF ~0.5 | 0.5 #0000FFFF | 1 #0000FFFF"},
      {"linear-gradient(red, 30%, blue)", "0 #FF0000FF ~0.3 | 1 #0000FFFF"},
      // currentcolor stops take the colour given.
      {"linear-gradient(currentcolor, red)", "0 #010203FF | 1 #FF0000FF"},
      // Angles of conic gradients are fractions of a turn.
      {"conic-gradient(red 0deg, blue 180deg)", "0 #FF0000FF | 0.5 #0000FFFF | 1 #0000FFFF"},
      {"conic-gradient(red 0 25%, blue 25% 50%)",
       "0 #FF0000FF | 0.25 #FF0000FF | 0.25 #0000FFFF | 0.5 #0000FFFF | 1 #0000FFFF"},
  };
  for (const auto& [css, expected] : cases) EXPECT_EQ(Points(css, 100), expected) << css;
}

TEST(GradientPoints, TransparentStopsFadeTowardTheirNeighbours) {
  const std::pair<const char*, const char*> cases[] = {
      {"linear-gradient(transparent, red)", "0 #FF000000 | 1 #FF0000FF"},
      {"linear-gradient(red, transparent)", "0 #FF0000FF | 1 #FF000000"},
      {"linear-gradient(red, transparent, blue)",
       "0 #FF0000FF | 0.5 #FF000000 | 0.5 #0000FF00 | 1 #0000FFFF"},
      {"linear-gradient(red, transparent, 75%, blue)",
       "0 #FF0000FF | 0.5 #FF000000 | 0.5 #0000FF00 ~0.75 | 1 #0000FFFF"},
      // The end point added at 0 is transparent too and takes the colour of
      // the point after it.
      {"linear-gradient(rgba(0, 0, 255, 0) 50%, lime)",
       "0 #0000FF00 | 0.5 #0000FF00 | 0.5 #00FF0000 | 1 #00FF00FF"},
  };
  for (const auto& [css, expected] : cases) EXPECT_EQ(Points(css, 100), expected) << css;
}

TEST(GradientPoints, RepeatingGradientsCoverTheLine) {
  // A period of 0.1 is repeated ten times.
  std::string expected;
  for (int i = 0; i < 10; ++i) {
    if (i) expected += " | ";
    expected +=
        DescribeFloat(i / 10.0) + " #FF0000FF | " + DescribeFloat((i + 1) / 10.0) + " #0000FFFF";
  }
  EXPECT_EQ(Points("repeating-linear-gradient(red 0px, blue 10px)", 100), expected);

  // A pattern that starts inside the line repeats backwards too.
  EXPECT_EQ(Points("repeating-linear-gradient(red 25%, blue 75%)", 100),
            "-0.25 #FF0000FF | 0.25 #0000FFFF | 0.25 #FF0000FF | 0.75 #0000FFFF | "
            "0.75 #FF0000FF | 1.25 #0000FFFF");
  // Already covering 0 to 1: unchanged, and no end points are added.
  EXPECT_EQ(Points("repeating-linear-gradient(red 0%, blue 100%)", 100),
            "0 #FF0000FF | 1 #0000FFFF");
  EXPECT_EQ(Points("repeating-linear-gradient(red -10%, blue 50%, lime 120%)", 100),
            "-0.1 #FF0000FF | 0.5 #0000FFFF | 1.2 #00FF00FF");
  // Hints move with their points.
  EXPECT_EQ(Points("repeating-linear-gradient(red 0%, 25%, blue 50%)", 100),
            "0 #FF0000FF ~0.25 | 0.5 #0000FFFF | 0.5 #FF0000FF ~0.75 | 1 #0000FFFF");
  // Too fine to show: the alpha-weighted average everywhere.
  EXPECT_EQ(Points("repeating-linear-gradient(red 0px, transparent 0.0001px)", 100),
            "0 #FF000080 | 1 #FF000080");
  EXPECT_EQ(Points("repeating-linear-gradient(red 5px, blue 5px)", 100),
            "0 #800080FF | 1 #800080FF");
  // A conic gradient has no line length; a turn stands in for it.
  EXPECT_EQ(Points("repeating-conic-gradient(red 0deg, blue 180deg)", 0),
            "0 #FF0000FF | 0.5 #0000FFFF | 0.5 #FF0000FF | 1 #0000FFFF");
}

TEST(GradientPoints, RepetitionIsCapped) {
  std::vector<TMarroColorPoint> points(2);
  InitColorPoint(points[0], 0, TMarroWebColor::Black());
  InitColorPoint(points[1], 1e-7f, TMarroWebColor::White());
  ExpandRepeatingPoints(points, 1e6f);
  ASSERT_EQ(points.size(), 1048576u);
  EXPECT_FLOAT_EQ(points[0].Offset, 0);
  EXPECT_NEAR(points.back().Offset, 524288 * 1e-7, 1e-6);

  std::vector<TMarroColorPoint> three(3);
  for (int i = 0; i < 3; ++i) InitColorPoint(three[i], i * 1e-7f, TMarroWebColor::Black());
  ExpandRepeatingPoints(three, 1e6f);
  EXPECT_EQ(three.size(), 1048576u / 3 * 3);
}

TEST(GradientPoints, Failures) {
  std::vector<std::unique_ptr<TMarroGradientColorStop>> stops;
  TMarroGradientBase target;
  EXPECT_FALSE(BuildColorPoints(target, 100, msid_linear_gradient, stops, TMarroWebColor()));
  stops.push_back(TMarroGradientColorStop::CreateHint(0.5f));
  EXPECT_FALSE(BuildColorPoints(target, 100, msid_linear_gradient, stops, TMarroWebColor()));
  stops.push_back(std::make_unique<TMarroGradientColorStop>(TMarroWebColor::Black()));
  EXPECT_FALSE(BuildColorPoints(target, 100, msid_color, stops, TMarroWebColor()));
  // A hint before the first stop is dropped; a lone stop spans the line.
  ASSERT_TRUE(BuildColorPoints(target, 100, msid_linear_gradient, stops, TMarroWebColor()));
  EXPECT_EQ(Describe(target.ColorPoints), "0 #000000FF | 1 #000000FF");
}

TEST(GradientPoints, Helpers) {
  TMarroCssLength length;
  length.Init(25, cssUnitsPercentage);
  EXPECT_FLOAT_EQ(StopPosition(length, 0), 0.25f);
  length.Init(30, cssUnitsPx);
  EXPECT_FLOAT_EQ(StopPosition(length, 60), 0.5f);
  EXPECT_FLOAT_EQ(StopPosition(length, 0), 30);
  EXPECT_FLOAT_EQ(StopPosition(TMarroCssLength::FromCalc(10, 50), 0), 0);
  EXPECT_FLOAT_EQ(StopPosition(TMarroCssLength::FromCalc(10, 50), 100), 0.6f);

  std::vector<TMarroColorPoint> points(3);
  InitColorPoint(points[0], 0, TMarroWebColor::Create(255, 0, 0, 255));
  InitColorPoint(points[1], 0.5f, TMarroWebColor::Create(0, 0, 255, 255));
  InitColorPoint(points[2], 1, TMarroWebColor::Create(0, 0, 255, 255));
  EXPECT_EQ(DescribeColor(AverageColor(points, 1)), "#4000BFFF");
  EXPECT_EQ(DescribeColor(AverageColor(points, 0)), "#4000BFFF");  // equal weights
  EXPECT_EQ(DescribeColor(AverageColor({points[0]}, 1)), "#FF0000FF");
  for (TMarroColorPoint& p : points) p.Color.Alpha = 0;
  EXPECT_EQ(DescribeColor(AverageColor(points, 1)), "#00000000");

  EXPECT_FLOAT_EQ(SafeRatio(4, 2), 2);
  EXPECT_FLOAT_EQ(SafeRatio(4, 0.01f), 1);
  const TMarroPointF radii = EllipseThroughCorner(MarroPointF(3, 4), 1);
  EXPECT_FLOAT_EQ(radii.X, 5);
  EXPECT_FLOAT_EQ(radii.Y, 5);
  EXPECT_FLOAT_EQ(EllipseThroughCorner(MarroPointF(3, 4), NAN).X, 0);
  TMarroPosition rect;
  rect.Init(0, 0, 100, 40);
  const TMarroPointF far = CornerOffset(MarroPointF(10, 10), rect, true);
  EXPECT_FLOAT_EQ(far.X, 90);
  EXPECT_FLOAT_EQ(far.Y, 30);
  const TMarroPointF near = CornerOffset(MarroPointF(10, 10), rect, false);
  EXPECT_FLOAT_EQ(near.X, -10);
  EXPECT_FLOAT_EQ(near.Y, -10);
}

// A background holding one image, laid out as a tile at Rect.
struct TGradientTile {
  TMarroBackground Background;
  TMarroBackgroundLayer Layer;

  TGradientTile(std::string_view Css, float X, float Y, float W, float H) {
    Background.Images.push_back(ParseImage(Css));
    Layer.ImageRect.Init(X, Y, W, H);
  }
};

std::string Point(TMarroPointF P) {
  // Adding 0 turns a rounded -0 into 0.
  return DescribeFloat(std::nearbyint(P.X * 1000) / 1000 + 0.0) + "," +
         DescribeFloat(std::nearbyint(P.Y * 1000) / 1000 + 0.0);
}

TEST(GradientGeometry, LinearGradientLines) {
  const std::tuple<float, float, float, const char*, const char*> cases[] = {
      {0, 200, 100, "0,100", "0,0"},     {90, 200, 100, "0,0", "200,0"},
      {180, 200, 100, "0,0", "0,100"},   {270, 200, 100, "200,0", "0,0"},
      {-90, 200, 100, "200,0", "0,0"},   {450, 200, 100, "0,0", "200,0"},
      {45, 100, 100, "0,100", "100,0"},  {135, 100, 100, "0,0", "100,100"},
      {225, 100, 100, "100,0", "0,100"}, {315, 100, 100, "100,100", "0,0"},
  };
  for (const auto& [angle, w, h, start, end] : cases) {
    TMarroPointF s, e;
    LinearGradientLine(angle, MarroSizeF(w, h), s, e);
    EXPECT_EQ(Point(s), start) << angle;
    EXPECT_EQ(Point(e), end) << angle;
  }
}

TEST(GradientGeometry, LinearLayer) {
  // to top right: the 50% line joins the other two corners.
  TGradientTile corner("linear-gradient(to top right, red, blue)", 10, 20, 200, 100);
  auto layer = corner.Background.CreateLinearGradientLayer(0, corner.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Point(layer->StartPoint), "70,150");
  EXPECT_EQ(Point(layer->EndPoint), "150,-10");
  const double angle =
      std::atan2(layer->EndPoint.X - layer->StartPoint.X, layer->StartPoint.Y - layer->EndPoint.Y);
  EXPECT_NEAR(angle * 180 / M_PI, 26.565, 1e-3);
  EXPECT_EQ(layer->ColorSpace, 8);
  EXPECT_EQ(layer->HueMethod, 1);
  EXPECT_EQ(Describe(layer->ColorPoints), "0 #FF0000FF | 1 #0000FFFF");

  TGradientTile opposite("linear-gradient(to left bottom, red, blue)", 0, 0, 200, 100);
  layer = opposite.Background.CreateLinearGradientLayer(0, opposite.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Point(layer->StartPoint), "140,-30");
  EXPECT_EQ(Point(layer->EndPoint), "60,130");

  // Stop lengths are measured along the line.
  TGradientTile down("linear-gradient(in hsl longer hue, red 50px, blue)", 0, 0, 300, 200);
  layer = down.Background.CreateLinearGradientLayer(0, down.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Point(layer->EndPoint), "0,200");
  EXPECT_EQ(Describe(layer->ColorPoints), "0 #FF0000FF | 0.25 #FF0000FF | 1 #0000FFFF");
  EXPECT_EQ(layer->ColorSpace, 12);
  EXPECT_EQ(layer->HueMethod, 2);

  EXPECT_EQ(down.Background.CreateRadialGradientLayer(0, down.Layer, TMarroWebColor()), nullptr);
  EXPECT_EQ(down.Background.CreateConicGradientLayer(0, down.Layer, TMarroWebColor()), nullptr);
  EXPECT_EQ(down.Background.CreateLinearGradientLayer(1, down.Layer, TMarroWebColor()), nullptr);
  TGradientTile url("url(a.png)", 0, 0, 10, 10);
  EXPECT_EQ(url.Background.CreateLinearGradientLayer(0, url.Layer, TMarroWebColor()), nullptr);
}

TEST(GradientGeometry, RadialLayer) {
  const std::tuple<const char*, const char*, float, float> cases[] = {
      {"radial-gradient(closest-side, red, blue)", "100,50", 100, 50},
      {"radial-gradient(circle closest-side, red, blue)", "100,50", 50, 50},
      {"radial-gradient(farthest-side, red, blue)", "100,50", 100, 50},
      {"radial-gradient(circle farthest-side, red, blue)", "100,50", 100, 100},
      {"radial-gradient(circle closest-corner, red, blue)", "100,50", 111.803f, 111.803f},
      {"radial-gradient(closest-corner, red, blue)", "100,50", 141.421f, 70.711f},
      {"radial-gradient(red, blue)", "100,50", 141.421f, 70.711f},
      {"radial-gradient(at left top, red, blue)", "0,0", 282.843f, 141.421f},
      {"radial-gradient(circle closest-side at 20% 30px, red, blue)", "40,30", 30, 30},
      {"radial-gradient(circle 0px at 10px 20px, red, blue)", "10,20", 0.01f, 0.01f},
      {"radial-gradient(10px 20%, red, blue)", "100,50", 10, 20},
      {"radial-gradient(circle 15px, red, blue)", "100,50", 15, 15},
      {"radial-gradient(closest-side at right bottom, red, blue)", "200,100", 0.01f, 0.01f},
  };
  for (const auto& [css, center, rx, ry] : cases) {
    TGradientTile tile(css, 0, 0, 200, 100);
    auto layer = tile.Background.CreateRadialGradientLayer(0, tile.Layer, TMarroWebColor());
    ASSERT_NE(layer, nullptr) << css;
    EXPECT_EQ(Point(layer->Center), center) << css;
    EXPECT_NEAR(layer->RadiusX, rx, 1e-3) << css;
    EXPECT_NEAR(layer->RadiusY, ry, 1e-3) << css;
  }

  // Stop lengths are measured along the horizontal radius.
  TGradientTile tile("radial-gradient(closest-side, red 25px, blue)", 0, 0, 200, 100);
  auto layer = tile.Background.CreateRadialGradientLayer(0, tile.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Describe(layer->ColorPoints), "0 #FF0000FF | 0.25 #FF0000FF | 1 #0000FFFF");
}

TEST(GradientGeometry, ConicLayer) {
  TGradientTile tile("conic-gradient(from 90deg at 25% 25%, red, blue)", 0, 0, 200, 100);
  auto layer = tile.Background.CreateConicGradientLayer(0, tile.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Point(layer->Center), "50,25");
  EXPECT_FLOAT_EQ(layer->StartAngle, 90);
  EXPECT_NEAR(layer->Radius, std::hypot(150, 75), 1e-3);
  EXPECT_EQ(Describe(layer->ColorPoints), "0 #FF0000FF | 1 #0000FFFF");

  TGradientTile centred("conic-gradient(red 25%, blue)", 10, 10, 100, 100);
  layer = centred.Background.CreateConicGradientLayer(0, centred.Layer, TMarroWebColor());
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(Point(layer->Center), "60,60");
  EXPECT_EQ(Describe(layer->ColorPoints), "0 #FF0000FF | 0.25 #FF0000FF | 1 #0000FFFF");
}

}  // namespace
