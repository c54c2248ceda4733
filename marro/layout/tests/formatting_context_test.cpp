#include "marro/layout/formatting_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace marro {
namespace {

TMarroFloatedBox Float(TMarroElementFloat Side, float X, float Y, float W, float H,
                       TMarroElementClear Clear = mecNone) {
  TMarroFloatedBox Box;
  Box.Position.Init(X, Y, W, H);
  Box.Float = Side;
  Box.Clear = Clear;
  Box.Width = W;
  return Box;
}

TEST(FormattingContextTest, EdgesWithoutFloats) {
  TMarroFormattingContext FC;
  EXPECT_EQ(FC.GetLeftEdge(10), 0);
  EXPECT_EQ(FC.GetRightEdge(10, 500), 500);
  EXPECT_EQ(FC.FindNextLineTop(10, 100, 500), 10);
  EXPECT_EQ(FC.GetClearedTop(mecBoth, 0, 10), 10);
}

TEST(FormattingContextTest, LeftEdgeTakesTheWidestSpanningFloat) {
  for (bool Reversed : {false, true}) {
    TMarroFormattingContext FC;
    TMarroFloatedBox A = Float(mefLeft, 0, 0, 100, 50);
    TMarroFloatedBox B = Float(mefLeft, 100, 0, 150, 50);
    FC.AddFloat(Reversed ? B : A);
    FC.AddFloat(Reversed ? A : B);
    EXPECT_EQ(FC.GetLeftEdge(10), 250) << Reversed;
    EXPECT_EQ(FC.GetLeftEdge(0), 250) << "top edge spans";
    EXPECT_EQ(FC.GetLeftEdge(50), 0) << "bottom edge does not";
  }
}

TEST(FormattingContextTest, NestedOriginMovesEveryAnswer) {
  TMarroFormattingContext FC;
  FC.AddFloat(Float(mefLeft, 0, 30, 50, 40));
  FC.PushOrigin(20, 30);
  EXPECT_EQ(FC.GetLeftEdge(0), 30);
  EXPECT_EQ(FC.GetLeftEdge(40), 0);
  EXPECT_EQ(FC.GetClearedTop(mecLeft, 0, 10), 40);
  FC.PopOrigin(20, 30);
  EXPECT_EQ(FC.GetLeftEdge(30), 50);
}

TEST(FormattingContextTest, ClearanceAndNextLineTop) {
  TMarroFormattingContext FC;
  FC.AddFloat(Float(mefLeft, 0, 0, 300, 80));
  EXPECT_EQ(FC.GetClearedTop(mecBoth, 0, 10), 80);
  EXPECT_EQ(FC.GetClearedTop(mecBoth, 0, 100), 100);
  EXPECT_EQ(FC.GetClearedTop(mecRight, 0, 10), 10);
  EXPECT_EQ(FC.FindNextLineTop(0, 250, 500), 80);
  EXPECT_EQ(FC.FindNextLineTop(0, 150, 500), 0) << "fits beside the float from its top";
  EXPECT_EQ(FC.FindNextLineTop(10, 150, 500), 80) << "the given y is never a candidate";
  EXPECT_EQ(FC.FindNextLineTop(0, 900, 500), 80) << "never fits: the lowest edge";

  // A right float after one with clear: right cannot start above it.
  TMarroFormattingContext R;
  R.AddFloat(Float(mefRight, 400, 30, 100, 20, mecRight));
  EXPECT_EQ(R.GetClearedTop(mecNone, mefRight, 0), 30);
  EXPECT_EQ(R.GetClearedTop(mecNone, mefLeft, 0), 0);
}

// The right-edge cache holds the float edge, so a query with a wider limit
// at a y asked before gets the float edge, not the earlier query's limit.
TEST(FormattingContextTest, RightEdgeCacheAppliesEachQuerysLimit) {
  TMarroFormattingContext FC;
  FC.AddFloat(Float(mefRight, 300, 0, 100, 50));
  EXPECT_EQ(FC.GetRightEdge(10, 200), 200);
  EXPECT_EQ(FC.GetRightEdge(10, 500), 300);
  EXPECT_EQ(FC.GetRightEdge(10, 250), 250);
  EXPECT_EQ(FC.GetRightEdge(60, 200), 200);
  EXPECT_EQ(FC.GetRightEdge(60, 500), 500);
}

TEST(FormattingContextTest, LevelsAndRemoval) {
  TMarroFormattingContext FC;
  TMarroFloatedBox A = Float(mefLeft, 0, 0, 100, 50);
  A.ContextIndex = 1;
  TMarroFloatedBox B = Float(mefRight, 400, 0, 100, 50);
  B.ContextIndex = 2;
  FC.AddFloat(A);
  FC.AddFloat(B);
  EXPECT_EQ(FC.GetLeftFloatsWidth(10, 1), 100);
  EXPECT_EQ(FC.GetLeftFloatsWidth(10, 2), 0);
  EXPECT_EQ(FC.GetRightFloatsLimit(10, 500, 2), 400);
  EXPECT_EQ(FC.GetRightEdge(10, 500), 400);
  FC.RemoveFloatsFromLevel(2);
  EXPECT_EQ(FC.GetRightEdge(10, 500), 500) << "the cache forgets a removed float";
  EXPECT_EQ(FC.GetLeftEdge(10), 100);
  FC.RemoveFloatsFromLevel(-1);
  EXPECT_EQ(FC.GetLeftEdge(10), 0);
}

// Floats placed one after another from the top, as a block places them: each
// asks where it fits from y 0, past every row already full. The answer is
// carried from one question to the next; a new float's own edges and a
// removal are taken into account.
TEST(FormattingContextTest, NextLineTopFollowsTheFloatsAdded) {
  TMarroFormattingContext FC;
  for (int32_t I = 0; I < 2000; ++I) {
    float Y = 0;
    if (FC.GetRightEdge(0, 800) - FC.GetLeftEdge(0) < 10) Y = FC.FindNextLineTop(0, 10, 800);
    const float X = FC.GetLeftEdge(Y);
    ASSERT_EQ(X, 10.0f * (I % 80)) << "float " << I;
    ASSERT_EQ(Y, 10.0f * (I / 80)) << "float " << I;
    FC.AddFloat(Float(mefLeft, X, Y, 10, 10));
  }
  EXPECT_EQ(FC.FindNextLineTop(0, 10, 800), 250);
  // A right float reaching below the rows: the room under the rows (a new
  // float's bottom) is the answer, not the rows' own bottom.
  FC.AddFloat(Float(mefRight, 795, 0, 5, 260));
  EXPECT_EQ(FC.FindNextLineTop(0, 10, 800), 250);
  EXPECT_EQ(FC.FindNextLineTop(0, 796, 800), 260);
  // A float narrower than the gap left of the right float fits at its top.
  FC.AddFloat(Float(mefLeft, 0, 300, 700, 20));
  EXPECT_EQ(FC.FindNextLineTop(0, 796, 800), 260);
  EXPECT_EQ(FC.FindNextLineTop(0, 801, 800), 320) << "never fits: the lowest edge";
  FC.RemoveFloatsFromLevel(-1);
  EXPECT_EQ(FC.FindNextLineTop(0, 10, 800), 0) << "no floats left: y itself";
}

// Places Count floats as a block places them, each from y 0: alternately
// left and right, widths 1 to 50 and heights 1 to 7 px, so that small ones
// keep falling back into gaps high up. With Tall, a float as tall as the
// whole stack comes first. Returns the work the context did.
uint64_t PlaceFromTheTop(TMarroFormattingContext& FC, int32_t Count, bool Tall) {
  if (Tall) FC.AddFloat(Float(mefLeft, 0, 0, 5, 1e6f));
  for (int32_t I = 0; I < Count; ++I) {
    const float W = float(I % 50 + 1);
    float Y = 0;
    if (FC.GetRightEdge(0, 800) - FC.GetLeftEdge(0) < W) Y = FC.FindNextLineTop(0, W, 800);
    const bool Left = I % 2 != 0;
    const float X = Left ? FC.GetLeftEdge(Y) : FC.GetRightEdge(Y, 800) - W;
    FC.AddFloat(Float(Left ? mefLeft : mefRight, X, Y, W, float(I % 7 + 1)));
  }
  return FC.WorkSteps();
}

// Each float used to try every float edge from the top down to where it
// fits, and each edge question looked at every float as tall as the
// tallest: the work grew with the square of the floats.
TEST(FormattingContextTest, FloatsFromTheTopCostWhatTheyAre) {
  for (bool Tall : {false, true}) {
    TMarroFormattingContext Small;
    TMarroFormattingContext Large;
    const uint64_t Once = PlaceFromTheTop(Small, 3000, Tall);
    const uint64_t Twice = PlaceFromTheTop(Large, 6000, Tall);
    EXPECT_LT(double(Twice), 2.6 * double(Once)) << "tall float first: " << Tall;
    EXPECT_LT(Twice, 1000u * 6000u) << "tall float first: " << Tall;
  }
}

// The first place at or below Y where Width fits, found by trying every
// float edge against every float.
float NaiveNextLineTop(const std::vector<TMarroFloatedBox>& Floats, float Y, float Width,
                       float Limit) {
  std::vector<float> Edges;
  for (const TMarroFloatedBox& F : Floats) {
    Edges.push_back(F.Position.Y);
    Edges.push_back(F.Position.Y + F.Position.Height);
  }
  std::sort(Edges.begin(), Edges.end());
  float Lowest = Y;
  for (const float C : Edges) {
    if (C < Y) continue;
    Lowest = C;
    float Left = 0;
    float Right = Limit;
    for (const TMarroFloatedBox& F : Floats) {
      if (!(F.Position.Y <= C && C < F.Position.Y + F.Position.Height)) continue;
      if (F.Float == mefLeft) Left = std::max(Left, F.Position.X + F.Position.Width);
      if (F.Float == mefRight) Right = std::min(Right, F.Position.X);
    }
    if (Right - Left >= Width) return C;
  }
  return Lowest;
}

// Floats of many widths and heights (none, fractions, one tall), asked
// from several heights for several widths as they come: every answer is
// the one trying each edge in turn gives.
TEST(FormattingContextTest, NextLineTopAgreesWithTryingEveryEdge) {
  const float Widths[] = {1, 9.5f, 50, 120, 401, 700};
  const float Heights[] = {0, 1, 2.25f, 7, 30, 400};
  TMarroFormattingContext FC;
  std::vector<TMarroFloatedBox> Placed;
  uint32_t Seed = 12345;
  const auto Next = [&](uint32_t Range) {
    Seed = Seed * 1103515245u + 12345u;
    return (Seed >> 16) % Range;
  };
  for (int32_t I = 0; I < 300; ++I) {
    const float W = Widths[Next(6)];
    const float H = Heights[Next(6)];
    const float From = float(Next(4) * 10);
    for (const float Asked : {1.0f, 60.0f, W, 790.0f}) {
      ASSERT_EQ(FC.FindNextLineTop(From, Asked, 800), NaiveNextLineTop(Placed, From, Asked, 800))
          << "float " << I << ", width " << Asked << " from " << From;
    }
    float Y = From;
    if (FC.GetRightEdge(Y, 800) - FC.GetLeftEdge(Y) < W) Y = FC.FindNextLineTop(Y, W, 800);
    const bool Left = Next(2) == 0;
    const float X = Left ? FC.GetLeftEdge(Y) : FC.GetRightEdge(Y, 800) - W;
    const TMarroFloatedBox Box = Float(Left ? mefLeft : mefRight, X, Y, W, H);
    FC.AddFloat(Box);
    Placed.push_back(Box);
  }
}

}  // namespace
}  // namespace marro
