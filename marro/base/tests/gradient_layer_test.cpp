#include "marro/base/gradient_layer.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace marro;

TEST(GradientLayer, NewLayersStartEmptyWithZeroGeometry) {
  const TMarroLinearGradientLayer linear;
  EXPECT_TRUE(linear.ColorPoints.empty());
  EXPECT_EQ(linear.ColorSpace, 0);
  EXPECT_EQ(linear.HueMethod, 0);
  EXPECT_FALSE(linear.HasTransform);
  EXPECT_EQ(linear.StartPoint.X, 0);
  EXPECT_EQ(linear.EndPoint.Y, 0);

  const TMarroRadialGradientLayer radial;
  EXPECT_TRUE(radial.ColorPoints.empty());
  EXPECT_EQ(radial.Center.X, 0);
  EXPECT_EQ(radial.RadiusX, 0);
  EXPECT_EQ(radial.RadiusY, 0);

  const TMarroConicGradientLayer conic;
  EXPECT_TRUE(conic.ColorPoints.empty());
  EXPECT_EQ(conic.StartAngle, 0);
  EXPECT_EQ(conic.Radius, 0);
}

TEST(GradientLayer, InitColorPointClearsTheHint) {
  TMarroColorPoint point;
  point.HintOffset = 0.7f;
  point.HasHint = true;
  InitColorPoint(point, 0.25f, TMarroWebColor::Create(10, 20, 30, 40));
  EXPECT_EQ(point.Offset, 0.25f);
  EXPECT_EQ(point.Color, TMarroWebColor::Create(10, 20, 30, 40));
  EXPECT_EQ(point.HintOffset, 0);
  EXPECT_FALSE(point.HasHint);
}

TEST(GradientLayer, LayersAreOwnedThroughTheBaseClass) {
  std::unique_ptr<TMarroGradientBase> layer = std::make_unique<TMarroRadialGradientLayer>();
  TMarroColorPoint point;
  InitColorPoint(point, 0, TMarroWebColor::Black());
  layer->ColorPoints.push_back(point);
  InitColorPoint(point, 1, TMarroWebColor::White());
  layer->ColorPoints.push_back(point);
  layer->HasTransform = true;
  layer->Transform = MatrixScaling(2, 3);
  auto* radial = dynamic_cast<TMarroRadialGradientLayer*>(layer.get());
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->ColorPoints.size(), 2u);
  EXPECT_EQ(radial->Transform.D, 3);
}

}  // namespace
