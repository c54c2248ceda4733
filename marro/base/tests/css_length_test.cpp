#include "marro/base/css_length.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

using marro::TMarroCssLength;

TMarroCssLength Length(float value, marro::TMarroCssUnits units) {
  TMarroCssLength l;
  l.Init(value, units);
  return l;
}

TMarroCssLength Math(marro::TMarroMathKind kind, std::vector<float> pxs,
                     std::vector<float> percents) {
  return TMarroCssLength::FromMathFunction(kind, pxs, percents);
}

TEST(TMarroCssLength, Resolve) {
  struct Case {
    TMarroCssLength length;
    float base;
    float expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  TMarroCssLength keyword;
  keyword.InitPredefined(3);
  const Case cases[] = {
      {TMarroCssLength::FromCalc(10, 50), 100, 60},
      {TMarroCssLength::FromCalc(10, 50), 0, 10},
      {Math(marro::mmkClamp, {100, 0, 200}, {0, 50, 0}), 100, 100},
      {Math(marro::mmkClamp, {100, 0, 200}, {0, 50, 0}), 300, 150},
      {Math(marro::mmkClamp, {100, 0, 200}, {0, 50, 0}), 1000, 200},
      {Math(marro::mmkClamp, {300, 0, 200}, {0, 50, 0}), 1000, 300},
      {Math(marro::mmkMin, {7}, {0}), 100, 7},
      {Math(marro::mmkMin, {10, 20, 5}, {0, 0, 0}), 100, 5},
      {Math(marro::mmkMax, {10, 20, 5}, {0, 0, 0}), 100, 20},
      {Math(marro::mmkMin, {10, 0}, {0, 50}), 10, 5},  // a term can be a percentage only
      {Math(marro::mmkMax, {10, 0}, {0, 50}), 10, 10},
      {keyword, 100, 0},
      {Length(2, marro::cssUnitsEm), 100, 2},
      {Length(50, marro::cssUnitsPercentage), 300, 150},
      {Length(1e9f, marro::cssUnitsPx), 0, 10000000},
      {Length(-1e9f, marro::cssUnitsPx), 0, -10000000},
      {Length(nan, marro::cssUnitsPx), 0, 0},
      {Length(1e30f, marro::cssUnitsPercentage), 1e30f, 10000000},  // no float overflow
      {TMarroCssLength::FromCalc(1, 50), nan, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FLOAT_EQ(cases[i].length.Resolve(cases[i].base), cases[i].expected) << "case " << i;
}

TEST(TMarroCssLength, FromCalcForms) {
  const TMarroCssLength zero = TMarroCssLength::FromCalc(0, 0);
  EXPECT_EQ(zero.Units(), marro::cssUnitsPx);
  EXPECT_EQ(zero.Value(), 0);
  EXPECT_FALSE(zero.HasPercent());

  const TMarroCssLength percent = TMarroCssLength::FromCalc(0, 25);
  EXPECT_EQ(percent.Units(), marro::cssUnitsPercentage);
  EXPECT_EQ(percent.Value(), 25);
  EXPECT_TRUE(percent.HasPercent());
  EXPECT_FALSE(percent.IsCalc());

  const TMarroCssLength both = TMarroCssLength::FromCalc(5, 25);
  EXPECT_TRUE(both.IsCalc());
  EXPECT_FALSE(both.IsMathFunction());
  EXPECT_TRUE(both.HasPercent());
  EXPECT_EQ(both.Value(), 5);
  EXPECT_EQ(both.Percent(), 25);

  const TMarroCssLength math = Math(marro::mmkMin, {1, 2}, {0, 0});
  EXPECT_TRUE(math.IsMathFunction());
  EXPECT_FALSE(math.IsCalc());
  EXPECT_EQ(math.TermCount(), 2);
  EXPECT_FALSE(math.HasPercent());
  // All percentage parts count, whatever TermCount says.
  EXPECT_TRUE(Math(marro::mmkMax, {1, 2, 3}, {0, 0, 4}).HasPercent());
  // More terms than the record holds are not written past its end.
  EXPECT_EQ(Math(marro::mmkMax, {1, 2, 3, 4}, {0, 0, 0, 0}).TermCount(), 3);
}

TEST(TMarroCssLength, KeywordsAndSetters) {
  TMarroCssLength l;
  l.Init(12, marro::cssUnitsPt);
  l.SetPredefined(2);
  EXPECT_TRUE(l.IsPredefined());
  EXPECT_EQ(l.PredefIndex(), 2);
  EXPECT_EQ(l.Value(), 0);  // a keyword reads as 0
  EXPECT_EQ(l.Units(), marro::cssUnitsPt);
  EXPECT_FALSE(l.HasPercent());

  l.SetValue(16, marro::cssUnitsPx);  // the compute pass converting in place
  EXPECT_FALSE(l.IsPredefined());
  EXPECT_EQ(l.Value(), 16);
  EXPECT_EQ(l.PredefIndex(), 0);
  l.SetPredefined(l.PredefIndex() + 5);
  EXPECT_EQ(l.PredefIndex(), 5);
  EXPECT_EQ(l.Value(), 0);
  l.SetValue(3, marro::cssUnitsEm);
  l.SetPredefined(l.IsPredefined() ? 0 : 9);
  EXPECT_EQ(l.PredefIndex(), 9);

  l = TMarroCssLength::FromCalc(4, 10);
  l.Init(7, marro::cssUnitsPx);
  EXPECT_EQ(l.Percent(), 0);
  EXPECT_FALSE(l.IsCalc());
  EXPECT_FLOAT_EQ(l.Resolve(100), 7);

  l = Math(marro::mmkClamp, {1, 2, 3}, {0, 0, 0});
  l.InitPredefined(4);
  EXPECT_FALSE(l.IsMathFunction());
  EXPECT_EQ(l.Units(), marro::cssUnitsNone);
  EXPECT_FLOAT_EQ(l.Resolve(100), 0);

  const auto size = marro::TMarroCssSize::Create(Length(1, marro::cssUnitsPx),
                                                 Length(50, marro::cssUnitsPercentage));
  EXPECT_FLOAT_EQ(size.Height.Resolve(10), 5);
}

TEST(AbsoluteUnitsToPx, ConvertsOnlyAbsoluteUnits) {
  struct Case {
    float value;
    marro::TMarroCssUnits units;
    bool ok;
    float px;
  };
  const Case cases[] = {
      {1, marro::cssUnitsIn, true, 96},     {2.54f, marro::cssUnitsCm, true, 96},
      {25.4f, marro::cssUnitsMm, true, 96}, {72, marro::cssUnitsPt, true, 96},
      {6, marro::cssUnitsPc, true, 96},     {1, marro::cssUnitsPx, false, 0},
      {1, marro::cssUnitsEm, false, 0},     {1, marro::cssUnitsPercentage, false, 0},
  };
  for (const Case& c : cases) {
    float px = -1;
    EXPECT_EQ(marro::AbsoluteUnitsToPx(c.value, c.units, px), c.ok) << int(c.units);
    EXPECT_FLOAT_EQ(px, c.px) << int(c.units);
  }
}

TEST(ClampCssValue, LimitsAndNaN) {
  EXPECT_EQ(marro::ClampCssValue(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(marro::ClampCssValue(std::numeric_limits<float>::infinity()), 10000000);
  EXPECT_EQ(marro::ClampCssValue(-2e7f), -10000000);
  EXPECT_EQ(marro::ClampCssValue(123.5f), 123.5f);
}

}  // namespace
