// 2D affine matrices for CSS and SVG transforms.
#pragma once

namespace marro {

// Maps (x, y) to (A x + C y + E, B x + D y + F): the layout of the CSS and SVG
// matrix(a, b, c, d, e, f) notation.
struct TMarroMatrix {
  float A = 1;
  float B = 0;
  float C = 0;
  float D = 1;
  float E = 0;
  float F = 0;
};

TMarroMatrix MatrixIdentity();
TMarroMatrix MatrixTranslation(float Tx, float Ty);
TMarroMatrix MatrixScaling(float Sx, float Sy);
// Positive angles turn clockwise on a y-down surface.
TMarroMatrix MatrixRotation(float Degrees);
// Rotation about the point (Cx, Cy).
TMarroMatrix MatrixRotationAt(float Degrees, float Cx, float Cy);
// CSS skew(AngleX, AngleY), angles in degrees.
TMarroMatrix MatrixSkew(float AngleX, float AngleY);
// M x N: applies N first, then M. A transform list written left to right is
// composed by multiplying the accumulated matrix on the right by each next one.
TMarroMatrix MatrixMultiply(const TMarroMatrix& M, const TMarroMatrix& N);
void MatrixTransformPoint(const TMarroMatrix& M, float X, float Y, float& X2, float& Y2);
// False, with Inverse untouched, when the matrix is (nearly) singular.
bool MatrixInvert(const TMarroMatrix& M, TMarroMatrix& Inverse);

}  // namespace marro
