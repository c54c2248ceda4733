/*
 * Checks path data in two stages: parsing text into commands with their values, and playing those
 * commands as move, line, cubic and close operations on the recording renderer. Most tests compare
 * the recorded operations, whose numbers are rounded to two decimals. Others look at the parsed
 * values directly, or at the end points and directions derived from the command list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/svg/tests/recording_svg_renderer.h"

namespace marro {
namespace {

using testing::TRecordingSvgRenderer;

// A fresh renderer for each call keeps the operations of one path apart from those of the next.
std::vector<std::string> Play(const std::string& Data) {
  TRecordingSvgRenderer renderer;
  renderer.EmitPathCommands(TMarroSvgRenderer::ParsePathData(Data));
  return renderer.Ops;
}

struct PathCase {
  const char* Data;
  std::vector<std::string> Ops;
};

// gtest finds this by its name and argument types and uses it to show the path text when a case
// fails.
void PrintTo(const PathCase& Case, std::ostream* Out) {
  *Out << '"' << Case.Data << '"';
}

class PathPlayingTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathPlayingTest, IssuesTheOperations) {
  EXPECT_EQ(Play(GetParam().Data), GetParam().Ops) << GetParam().Data;
}

// Extra pairs after a move become lines, and a second dot starts a new number, so "1.5.5" reads as
// 1.5 and 0.5. A leftover single number is dropped, as are numbers after an unknown letter up to
// the next command. A quadratic becomes a cubic with control points two thirds of the way to its
// own: 2/3 * 10 = 6.67. After Z the current point is the subpath's start, so "l5 0" from (5, 5)
// ends at (10, 5).
INSTANTIATE_TEST_SUITE_P(
    Examples, PathPlayingTest,
    ::testing::Values(
        PathCase{"M10 20 30 40", {"M 10 20", "L 30 40"}},
        PathCase{"m10 20 5 5", {"M 10 20", "L 15 25"}}, PathCase{"M1.5.5", {"M 1.5 0.5"}},
        PathCase{"M0 0L10-5", {"M 0 0", "L 10 -5"}},
        PathCase{"M0 0 L10 10 20", {"M 0 0", "L 10 10"}},
        PathCase{"M0 0 L10 10 x 20 20 L5 5", {"M 0 0", "L 10 10", "L 5 5"}},
        PathCase{"L10 10", {"L 10 10"}},
        PathCase{"M0 0 Q10 10 20 0", {"M 0 0", "C 6.67 6.67 13.33 6.67 20 0"}},
        // T reflects the control point of the Q before it: (30, -10).
        PathCase{"M0 0 Q10 10 20 0 T40 0",
                 {"M 0 0", "C 6.67 6.67 13.33 6.67 20 0", "C 26.67 -6.67 33.33 -6.67 40 0"}},
        // T without a quadratic before it takes the current point.
        PathCase{"M0 0 T30 0", {"M 0 0", "C 0 0 10 0 30 0"}},
        PathCase{"M0 0 C0 10 10 10 10 0 S20 -10 20 0",
                 {"M 0 0", "C 0 10 10 10 10 0", "C 10 -10 20 -10 20 0"}},
        PathCase{"M0 0 L5 0 S20 -10 20 0", {"M 0 0", "L 5 0", "C 5 0 20 -10 20 0"}},
        PathCase{"M0 0 H10 V10 h-5 v-5", {"M 0 0", "L 10 0", "L 10 10", "L 5 10", "L 5 5"}},
        PathCase{"M5 5 L10 10 Z l5 0", {"M 5 5", "L 10 10", "Z", "L 10 5"}},
        PathCase{"M0 0 Z 1 2", {"M 0 0", "Z"}},
        PathCase{"M0 0 A5 5 0 0 1 0.0005 0.0005", {"M 0 0"}},
        PathCase{"M0 0 A0.0001 5 0 0 1 10 0", {"M 0 0", "L 10 0"}}, PathCase{"", {}},
        PathCase{"wxy 10 20", {}}));

TEST(PathDataTest, ArcGivesTwoQuarterCurvesThroughTheTop) {
  // Each quarter circle has its control points 0.5523 radii from its ends: 5 * 0.5523 = 2.76. The
  // y axis points down, so the top is at -5.
  const std::vector<std::string> ops = Play("M0 0 A5 5 0 0 1 10 0");
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], "C 0 -2.76 2.24 -5 5 -5");
  EXPECT_EQ(ops[2], "C 7.76 -5 10 -2.76 10 0");
  // Half a circle is as large as the small arc: the flag changes nothing.
  EXPECT_EQ(Play("M0 0 A5 5 0 1 1 10 0"), ops);
}

TEST(PathDataTest, ArcFlagsNeedNoSeparators) {
  // A flag is a single digit, so "1110" splits into flag 1, flag 1 and the number 10.
  const TMarroSvgPathCmdList list = TMarroSvgRenderer::ParsePathData("M0 0a5 5 0 1110 0");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].Values, (TMarroSingleArray{5, 5, 0, 1, 1, 10, 0}));
}

TEST(PathDataTest, ArcTooSmallToReachTheEndIsScaledUp) {
  // Radius 1 cannot span 10 units: it grows to 5 and the arc still ends at (10, 0).
  const std::vector<std::string> ops = Play("M0 0 A1 1 0 0 1 10 0");
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[1], "C 0 -2.76 2.24 -5 5 -5");
  EXPECT_EQ(ops[2], "C 7.76 -5 10 -2.76 10 0");
}

TEST(PathDataTest, NumbersOutOfRangeAreBounded) {
  // Exponents too large for a float are held at 1e15 with their sign kept, and those too small
  // become 0.
  const TMarroSvgPathCmdList list = TMarroSvgRenderer::ParsePathData("M1e999 -1e999 L1e-999 0");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Values, (TMarroSingleArray{1e15f, -1e15f}));
  EXPECT_EQ(list[1].Values, (TMarroSingleArray{0, 0}));
}

TEST(PathDataTest, ArcWithHugeCoordinatesDrawsALineOrNothing) {
  EXPECT_EQ(Play("M0 0 A5 5 0 0 1 1e12 0"), (std::vector<std::string>{"M 0 0"}));
  TRecordingSvgRenderer renderer;
  // A rotation that is not a number leaves no curve to compute, so the arc falls back to a line to
  // its end point.
  renderer.ArcTo(0, 0, 5, 5, std::numeric_limits<float>::quiet_NaN(), false, true, 10, 0);
  EXPECT_EQ(renderer.Ops, (std::vector<std::string>{"L 10 0"}));
}

TEST(PathDataTest, EndsAndDirections) {
  struct Case {
    const char* Data;
    std::string Expected;  // start, end, first, prev, has direction
  };
  // The first point is where the path heads on leaving its start, the previous one where it comes
  // from at its end. A curve gives its control points, and a quadratic's single one serves as
  // both. Z moves the end back to the start but keeps (10, 10) as the previous point. A lone move
  // has no direction.
  const Case cases[] = {
      {"M10 10 L20 10 L20 30", "10 10 | 20 30 | 20 10 | 20 10 | 1"},
      {"M0 0 C1 2 3 4 5 6", "0 0 | 5 6 | 1 2 | 3 4 | 1"},
      {"M0 0 Q7 8 10 0", "0 0 | 10 0 | 7 8 | 7 8 | 1"},
      {"M0 0 L10 0 L10 10 Z", "0 0 | 0 0 | 10 0 | 10 10 | 1"},
      {"L5 5", "0 0 | 5 5 | 5 5 | 0 0 | 1"},
      {"M3 4", "3 4 | 3 4 | 0 0 | 0 0 | 0"},
  };
  for (const Case& c : cases) {
    const TMarroSvgPathEnds e =
        TMarroSvgRenderer::GetPathEnds(TMarroSvgRenderer::ParsePathData(c.Data));
    const std::string got = TRecordingSvgRenderer::Format("", {e.StartX, e.StartY}).substr(1) +
                            " |" + TRecordingSvgRenderer::Format("", {e.EndX, e.EndY}) + " |" +
                            TRecordingSvgRenderer::Format("", {e.FirstX, e.FirstY}) + " |" +
                            TRecordingSvgRenderer::Format("", {e.PrevX, e.PrevY}) + " | " +
                            (e.HasDirection ? "1" : "0");
    EXPECT_EQ(got, c.Expected) << c.Data;
  }
}

}  // namespace
}  // namespace marro
