#include "marro/base/borders.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using marro::TMarroBorderRadii;
using marro::TMarroWebColor;

std::array<float, 8> Corners(const TMarroBorderRadii& r) {
  return {r.TopLeftX,     r.TopLeftY,     r.TopRightX,   r.TopRightY,
          r.BottomRightX, r.BottomRightY, r.BottomLeftX, r.BottomLeftY};
}

TMarroBorderRadii Radii(std::array<float, 8> v) {
  return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
}

TEST(TMarroBorderRadii, FitToScalesEachCornerOnItsOwn) {
  struct Case {
    std::array<float, 8> in;
    float width, height;
    std::array<float, 8> out;
  };
  const Case cases[] = {
      {{60, 60, 60, 60, 60, 60, 60, 60}, 100, 100, {50, 50, 50, 50, 50, 50, 50, 50}},
      // An (80, 20) corner keeps its shape; a small neighbour keeps its size.
      {{80, 20, 10, 10, 0, 0, 0, 0}, 100, 100, {50, 12.5f, 10, 10, 0, 0, 0, 0}},
      {{0, 200, 0, 0, 0, 0, 0, 0}, 100, 100, {0, 50, 0, 0, 0, 0, 0, 0}},
      {{-5, 10, -1, -1, 10, -3, 0, 0}, 100, 100, {0, 10, 0, 0, 10, 0, 0, 0}},
      {{10, 10, 10, 10, 10, 10, 10, 10}, 100, 100, {10, 10, 10, 10, 10, 10, 10, 10}},
      {{10, 10, 0, 0, 0, 0, 0, 0}, 10, 40, {5, 5, 0, 0, 0, 0, 0, 0}},
      {{10, 10, 0, 0, 0, 0, 0, 0}, -20, 40, {0, 0, 0, 0, 0, 0, 0, 0}},  // no negative radii
  };
  for (const Case& c : cases) {
    TMarroBorderRadii r = Radii(c.in);
    EXPECT_EQ(&r.FitTo(c.width, c.height), &r);
    EXPECT_EQ(Corners(r), c.out) << c.in[0] << "," << c.in[1];
  }
}

TEST(TMarroBorderRadii, GrowShrinkAndIsRounded) {
  TMarroBorderRadii r = Radii({1, 2, 3, 4, 5, 6, 7, 8});
  const marro::TMarroMargins m{10, 20, 30, 40};  // left, right, top, bottom
  r.Grow(m);
  EXPECT_EQ(Corners(r), (std::array<float, 8>{11, 32, 23, 34, 25, 46, 17, 48}));
  r.Shrink(m);
  EXPECT_EQ(Corners(r), (std::array<float, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  r.Shrink({2, 2, 2, 2});  // wider than some radii
  EXPECT_EQ(Corners(r), (std::array<float, 8>{0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(r.IsRounded());
  r.Clear();
  EXPECT_FALSE(r.IsRounded());
}

TEST(TMarroCssBorderRadii, ResolvePercentagesAgainstTheirSide) {
  marro::TMarroCssBorderRadii css;
  css.TopLeftX.Init(50, marro::cssUnitsPercentage);
  css.TopLeftY.Init(50, marro::cssUnitsPercentage);
  css.BottomRightX.Init(10, marro::cssUnitsPx);
  css.BottomRightY.Init(80, marro::cssUnitsPx);
  css.BottomLeftX.InitPredefined(1);
  TMarroBorderRadii r;
  css.Resolve(200, 100, r);
  EXPECT_EQ(Corners(r), (std::array<float, 8>{100, 50, 0, 0, 6.25f, 50, 0, 0}));
}

TEST(TMarroBorders, FromCssAndHasWidth) {
  marro::TMarroCssBorders css;
  css.Left.Style = marro::mbsSolid;
  css.Left.Width.InitPredefined(2);  // a keyword width counts as 0
  EXPECT_FALSE(css.HasWidth());
  css.Bottom.Width.Init(3, marro::cssUnitsPx);
  css.Bottom.Color = TMarroWebColor::Create(1, 2, 3, 4);
  EXPECT_TRUE(css.HasWidth());

  marro::TMarroBorders b;
  b.InitUniform(0, marro::mbsSolid, TMarroWebColor::Black());
  EXPECT_FALSE(b.HasWidth());
  b.Radii.TopLeftX = 7;
  b.FromCss(css);
  EXPECT_EQ(b.Left.Width, 0);
  EXPECT_EQ(b.Left.Style, marro::mbsSolid);
  EXPECT_EQ(b.Bottom.Width, 3);
  EXPECT_EQ(b.Bottom.Color, TMarroWebColor::Create(1, 2, 3, 4));
  EXPECT_EQ(b.Radii.TopLeftX, 7);
  EXPECT_TRUE(b.HasWidth());
}

TEST(TMarroBorders, ShadeInsetOutset) {
  const TMarroWebColor c = TMarroWebColor::Create(200, 100, 0, 255);
  const TMarroWebColor darker = TMarroWebColor::Create(100, 50, 0, 255);
  const TMarroWebColor lighter = TMarroWebColor::Create(227, 177, 127, 255);

  marro::TMarroBorders b;
  b.InitUniform(2, marro::mbsInset, c);
  b.ShadeInsetOutset();
  EXPECT_EQ(b.Left.Color, darker);
  EXPECT_EQ(b.Top.Color, darker);
  EXPECT_EQ(b.Right.Color, lighter);
  EXPECT_EQ(b.Bottom.Color, lighter);
  for (const auto* side : {&b.Left, &b.Top, &b.Right, &b.Bottom})
    EXPECT_EQ(side->Style, marro::mbsSolid);

  b.InitUniform(2, marro::mbsOutset, TMarroWebColor::Create(255, 0, 1, 9));
  b.Bottom.Style = marro::mbsDashed;
  b.ShadeInsetOutset();
  EXPECT_EQ(b.Left.Color, TMarroWebColor::Create(255, 127, 128, 9));
  EXPECT_EQ(b.Right.Color, TMarroWebColor::Create(127, 0, 0, 9));
  EXPECT_EQ(b.Bottom.Style, marro::mbsDashed);
  EXPECT_EQ(b.Bottom.Color, TMarroWebColor::Create(255, 0, 1, 9));
}

}  // namespace
