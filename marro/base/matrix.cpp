#include "marro/base/matrix.h"

#include <cmath>
#include <numbers>

namespace marro {
namespace {

// Products are formed in double precision and stored as float.
TMarroMatrix Make(double a, double b, double c, double d, double e, double f) {
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(c),
          static_cast<float>(d), static_cast<float>(e), static_cast<float>(f)};
}

double Radians(double degrees) {
  return degrees * std::numbers::pi / 180.0;
}

}  // namespace

TMarroMatrix MatrixIdentity() {
  return {};
}

TMarroMatrix MatrixTranslation(float Tx, float Ty) {
  return {1, 0, 0, 1, Tx, Ty};
}

TMarroMatrix MatrixScaling(float Sx, float Sy) {
  return {Sx, 0, 0, Sy, 0, 0};
}

TMarroMatrix MatrixRotation(float Degrees) {
  const float r = static_cast<float>(Radians(Degrees));
  const double c = std::cos(static_cast<double>(r));
  const double s = std::sin(static_cast<double>(r));
  return Make(c, s, -s, c, 0, 0);
}

TMarroMatrix MatrixRotationAt(float Degrees, float Cx, float Cy) {
  return MatrixMultiply(MatrixMultiply(MatrixTranslation(Cx, Cy), MatrixRotation(Degrees)),
                        MatrixTranslation(-Cx, -Cy));
}

TMarroMatrix MatrixSkew(float AngleX, float AngleY) {
  return Make(1, std::tan(Radians(AngleY)), std::tan(Radians(AngleX)), 1, 0, 0);
}

TMarroMatrix MatrixMultiply(const TMarroMatrix& M, const TMarroMatrix& N) {
  const double ma = M.A, mb = M.B, mc = M.C, md = M.D, me = M.E, mf = M.F;
  const double na = N.A, nb = N.B, nc = N.C, nd = N.D, ne = N.E, nf = N.F;
  return Make(ma * na + mc * nb, mb * na + md * nb, ma * nc + mc * nd, mb * nc + md * nd,
              ma * ne + mc * nf + me, mb * ne + md * nf + mf);
}

void MatrixTransformPoint(const TMarroMatrix& M, float X, float Y, float& X2, float& Y2) {
  const double x = X, y = Y;
  X2 = static_cast<float>(M.A * x + M.C * y + M.E);
  Y2 = static_cast<float>(M.B * x + M.D * y + M.F);
}

bool MatrixInvert(const TMarroMatrix& M, TMarroMatrix& Inverse) {
  const double a = M.A, b = M.B, c = M.C, d = M.D, e = M.E, f = M.F;
  const double det = static_cast<float>(a * d - b * c);
  if (std::fabs(det) < 1e-9) return false;
  Inverse =
      Make(d / det, -b / det, -c / det, a / det, (c * f - d * e) / det, (b * e - a * f) / det);
  return true;
}

}  // namespace marro
