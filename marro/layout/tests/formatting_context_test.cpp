#include "marro/layout/formatting_context.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace marro
