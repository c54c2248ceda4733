#include "marro/base/matrix.h"

#include <gtest/gtest.h>

namespace marro {
namespace {

struct PointCase {
  const char* name;
  TMarroMatrix m;
  float x, y;
  float want_x, want_y;
};

TEST(Matrix, MapsPoints) {
  const PointCase cases[] = {
      {"identity", MatrixIdentity(), 3, -4, 3, -4},
      {"translation", MatrixTranslation(5, -2), 1, 1, 6, -1},
      {"scaling", MatrixScaling(2, 3), 1, 1, 2, 3},
      // N applies first: scale, then translate.
      {"translate x scale", MatrixMultiply(MatrixTranslation(10, 0), MatrixScaling(2, 2)), 1, 1, 12,
       2},
      {"scale x translate", MatrixMultiply(MatrixScaling(2, 2), MatrixTranslation(10, 0)), 1, 1, 22,
       2},
      // Clockwise on a y-down surface: the x axis turns onto the y axis.
      {"rotation 90", MatrixRotation(90), 1, 0, 0, 1},
      {"rotation at centre", MatrixRotationAt(90, 10, 10), 20, 10, 10, 20},
      {"skew x 45", MatrixSkew(45, 0), 0, 1, 1, 1},
      {"skew y 45", MatrixSkew(0, 45), 1, 0, 1, 1},
      {"matrix(a..f)", TMarroMatrix{1, 2, 3, 4, 5, 6}, 1, 1, 9, 12},
  };
  for (const PointCase& c : cases) {
    float x = 0, y = 0;
    MatrixTransformPoint(c.m, c.x, c.y, x, y);
    EXPECT_NEAR(x, c.want_x, 1e-5) << c.name;
    EXPECT_NEAR(y, c.want_y, 1e-5) << c.name;
  }
}

TEST(Matrix, RotationHasTheDocumentedLayout) {
  const TMarroMatrix r = MatrixRotation(30);
  EXPECT_NEAR(r.A, 0.8660254, 1e-6);
  EXPECT_NEAR(r.B, 0.5, 1e-6);
  EXPECT_NEAR(r.C, -0.5, 1e-6);
  EXPECT_NEAR(r.D, 0.8660254, 1e-6);
  EXPECT_EQ(r.E, 0);
  EXPECT_EQ(r.F, 0);
}

TEST(Matrix, InvertRefusesSingularAndNearlySingular) {
  const TMarroMatrix sentinel{7, 7, 7, 7, 7, 7};
  for (const TMarroMatrix& m :
       {MatrixScaling(0, 5), MatrixScaling(1e-5f, 1e-5f), TMarroMatrix{1, 2, 2, 4, 3, 3}}) {
    TMarroMatrix inverse = sentinel;
    EXPECT_FALSE(MatrixInvert(m, inverse));
    EXPECT_EQ(inverse.A, 7);  // left as it was
    EXPECT_EQ(inverse.F, 7);
  }
}

TEST(Matrix, InvertUndoesTheMatrix) {
  TMarroMatrix inverse;
  ASSERT_TRUE(MatrixInvert(MatrixScaling(2, 4), inverse));
  EXPECT_FLOAT_EQ(inverse.A, 0.5f);
  EXPECT_FLOAT_EQ(inverse.D, 0.25f);
  EXPECT_EQ(inverse.B, 0);
  EXPECT_EQ(inverse.C, 0);

  const TMarroMatrix m = MatrixMultiply(MatrixRotationAt(33, 4, -7),
                                        MatrixMultiply(MatrixSkew(10, 20), MatrixScaling(3, 0.5f)));
  ASSERT_TRUE(MatrixInvert(m, inverse));
  float x = 0, y = 0, back_x = 0, back_y = 0;
  MatrixTransformPoint(m, 12.5f, -3, x, y);
  MatrixTransformPoint(inverse, x, y, back_x, back_y);
  EXPECT_NEAR(back_x, 12.5f, 1e-4);
  EXPECT_NEAR(back_y, -3, 1e-4);
}

}  // namespace
}  // namespace marro
