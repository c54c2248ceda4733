/*
 * Checks how transform lists are parsed and when an element's transform reaches the back end. The
 * parameterised test maps one point through a parsed list and compares the printed result; the
 * other test loads elements and looks at the operations recorded for them.
 */
#include <gtest/gtest.h>

#include "marro/svg/tests/recording_svg_renderer.h"

namespace marro {
namespace {

using testing::TRecordingSvgRenderer;

struct TransformCase {
  const char* Text;
  float X, Y;            // a point
  const char* Expected;  // where the transform list maps it
};

// GoogleTest finds this by argument-dependent lookup and shows the transform text in place of the
// struct's raw bytes.
void PrintTo(const TransformCase& Case, std::ostream* Out) {
  *Out << '"' << Case.Text << '"';
}

class TransformListTest : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformListTest, MapsThePoint) {
  TMarroMatrix m;
  TMarroSvgRenderer::ParseTransform(m, GetParam().Text);
  float x = 0, y = 0;
  MatrixTransformPoint(m, GetParam().X, GetParam().Y, x, y);
  // Format puts a space before each number, so substr(1) turns " 10 21" into "10 21".
  EXPECT_EQ(TRecordingSvgRenderer::Format("", {x, y}).substr(1), GetParam().Expected);
}

// The last transform in a list acts first: rotate(90) takes (1, 0) to (0, 1), and translate(10,20)
// then moves it to (10, 21).
INSTANTIATE_TEST_SUITE_P(
    Examples, TransformListTest,
    ::testing::Values(
        TransformCase{"translate(10,20) rotate(90)", 1, 0, "10 21"},
        TransformCase{"rotate(90, 10, 10)", 20, 10, "10 20"},
        TransformCase{"translate(5) scale(2)", 1, 1, "7 2"},
        TransformCase{"scale(2 3)", 1, 1, "2 3"}, TransformCase{"scale()", 4, 4, "0 0"},
        TransformCase{"translate()", 4, 4, "4 4"},
        TransformCase{"matrix(1 0 0 1 5) translate(3 4)", 0, 0, "3 4"},
        TransformCase{"matrix(2 0 0 2 5 6 99)", 1, 1, "7 8"},
        TransformCase{"TRANSLATE (1 2)", 0, 0, "1 2"}, TransformCase{"skewX(45)", 0, 10, "10 10"},
        TransformCase{"skewY(45)", 10, 0, "10 10"}, TransformCase{"translate(10-5)", 0, 0, "10 -5"},
        TransformCase{"frobnicate(1 2) translate(1e1 2E0)", 0, 0, "10 2"},
        TransformCase{"translate(1,2", 0, 0, "1 2"}));

TEST(TransformTest, NearIdentityIsNotApplied) {
  TRecordingSvgRenderer renderer;
  float w = 0, h = 0;
  const std::string text =
      "<svg><g id='near' transform='scale(1.00001)'/><g id='far' transform='scale(1.001)'/>"
      "<g id='none'/></svg>";
  ASSERT_TRUE(renderer.LoadFromText(text.data(), static_cast<int32_t>(text.size()), w, h));
  // Loading may have recorded operations of its own.
  renderer.Ops.clear();
  renderer.ApplyElementTransform(renderer.Elements["near"]);
  renderer.ApplyElementTransform(renderer.Elements["none"]);
  EXPECT_TRUE(renderer.Ops.empty());
  renderer.ApplyElementTransform(renderer.Elements["far"]);
  // The scale of 1.001 is applied, but the recorded text rounds it to 1.
  EXPECT_EQ(renderer.Ops, (std::vector<std::string>{"transform 1 0 0 1 0 0"}));
}

}  // namespace
}  // namespace marro
