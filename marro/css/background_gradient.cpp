// Paint-ready gradients for one background tile: the geometry of each
// gradient kind and the colour points built from the colour stops.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "marro/base/string_id.h"
#include "marro/css/background.h"

namespace marro {
namespace {

constexpr size_t kMaxColorPoints = 1048576;
// A repeating gradient on a line of no length repeats over a turn's worth of
// px (2 pi thousand).
constexpr double kDefaultRepeatLength = 6283;

bool IsFinite(double X) {
  return std::isfinite(X);
}

uint8_t ChannelOf(double Sum, double Total) {
  const double Value = std::nearbyint(Sum / Total);
  return static_cast<uint8_t>(std::clamp(Value, 0.0, 255.0));
}

float Min4(float A, float B, float C, float D) {
  return std::min(std::min(A, B), std::min(C, D));
}

float Max4(float A, float B, float C, float D) {
  return std::max(std::max(A, B), std::max(C, D));
}

TMarroPointF Corner(const TMarroPosition& Rect, int Index) {
  switch (Index) {
    case 0:
      return {Rect.X, Rect.Y};
    case 1:
      return {Rect.Right(), Rect.Y};
    case 2:
      return {Rect.Right(), Rect.Bottom()};
    default:
      return {Rect.X, Rect.Bottom()};
  }
}

float FarthestCornerDistance(TMarroPointF Center, const TMarroPosition& Rect) {
  float Result = 0;
  for (int I = 0; I < 4; ++I) Result = std::max(Result, PointDistance(Center, Corner(Rect, I)));
  return Result;
}

float ClosestCornerDistance(TMarroPointF Center, const TMarroPosition& Rect) {
  float Result = PointDistance(Center, Corner(Rect, 0));
  for (int I = 1; I < 4; ++I) Result = std::min(Result, PointDistance(Center, Corner(Rect, I)));
  return Result;
}

}  // namespace

float StopPosition(const TMarroCssLength& Length, float LineLength) {
  if (Length.IsMathFunction()) {
    return LineLength == 0 ? 0.0f : Length.Resolve(LineLength) / LineLength;
  }
  if (Length.Units() == cssUnitsCalc) {
    return LineLength == 0 ? 0.0f : Length.Value() / LineLength + Length.Percent() / 100;
  }
  if (Length.Units() == cssUnitsPercentage) return Length.Value() / 100;
  return LineLength == 0 ? Length.Value() : Length.Value() / LineLength;
}

bool BuildColorPoints(TMarroGradientBase& Target, float LineLength, int32_t FunctionId,
                      const std::vector<std::unique_ptr<TMarroGradientColorStop>>& Stops,
                      const TMarroWebColor& CurrentColor) {
  bool Repeating;
  switch (FunctionId) {
    case msid_repeating_linear_gradient:
    case msid_repeating_radial_gradient:
    case msid_repeating_conic_gradient:
      Repeating = true;
      break;
    case msid_linear_gradient:
    case msid_radial_gradient:
    case msid_conic_gradient:
      Repeating = false;
      break;
    default:
      return false;
  }

  std::vector<TMarroColorPoint>& Points = Target.ColorPoints;
  Points.clear();
  std::vector<bool> Positioned;
  bool HasTransparent = false;
  for (const std::unique_ptr<TMarroGradientColorStop>& Stop : Stops) {
    if (Stop->IsHint) {
      if (Points.empty()) continue;  // a hint before the first stop means nothing
      const float Value =
          Stop->HasLength ? StopPosition(Stop->Length, LineLength) : Stop->Angle / 360;
      Points.back().HintOffset = Value;
      if (IsFinite(Value)) Points.back().HasHint = true;
      continue;
    }
    const TMarroWebColor Color = Stop->Color.IsCurrentColor ? CurrentColor : Stop->Color;
    if (Color.Alpha == 0) HasTransparent = true;
    TMarroColorPoint Point;
    InitColorPoint(Point, 0, Color);
    const bool HasPosition = Stop->HasLength || Stop->HasAngle;
    if (HasPosition) {
      Point.Offset = Stop->HasLength ? StopPosition(Stop->Length, LineLength) : Stop->Angle / 360;
      if (!IsFinite(Point.Offset)) Point.Offset = 0;
    }
    Points.push_back(Point);
    Positioned.push_back(HasPosition);
  }
  if (Points.empty()) return false;

  const size_t N = Points.size();
  Positioned[0] = true;
  if (!Positioned[N - 1]) {
    Points[N - 1].Offset = 1;
    Positioned[N - 1] = true;
  }

  // Positions never go back.
  float Max = Points[0].Offset;
  for (size_t I = 1; I < N; ++I) {
    if (!Positioned[I]) continue;
    if (Points[I].Offset < Max) {
      Points[I].Offset = Max;
    } else {
      Max = Points[I].Offset;
    }
  }

  // Unpositioned runs are spread evenly between their positioned neighbours.
  for (size_t I = 1; I < N; ++I) {
    if (Positioned[I]) continue;
    size_t J = I;
    while (!Positioned[J]) ++J;  // the last point is positioned
    const float Step = (Points[J].Offset - Points[I - 1].Offset) / static_cast<float>(J - I + 1);
    for (size_t K = I; K < J; ++K) Points[K].Offset = Points[K - 1].Offset + Step;
    I = J;
  }

  Points[N - 1].HasHint = false;
  for (size_t I = 0; I + 1 < N; ++I) {
    if (!Points[I].HasHint) continue;
    Points[I].HintOffset = std::clamp(Points[I].HintOffset, Points[I].Offset, Points[I + 1].Offset);
  }

  if (!Repeating) {
    if (Points.front().Offset > 0) {
      TMarroColorPoint Start;
      InitColorPoint(Start, 0, Points.front().Color);
      Points.insert(Points.begin(), Start);
    }
    if (Points.back().Offset < 1) {
      TMarroColorPoint End;
      InitColorPoint(End, 1, Points.back().Color);
      Points.push_back(End);
    }
  }

  if (HasTransparent) SplitTransparentColorPoints(Target);
  if (Repeating) ExpandRepeatingPoints(Points, LineLength);
  return true;
}

void SplitTransparentColorPoints(TMarroGradientBase& Target) {
  std::vector<TMarroColorPoint>& Points = Target.ColorPoints;
  // The colour of From at alpha 0, current-colour flag included.
  const auto Faded = [](const TMarroColorPoint& From) {
    TMarroWebColor Color = From.Color;
    Color.Alpha = 0;
    return Color;
  };
  size_t I = 0;
  while (I < Points.size()) {
    if (Points[I].Color.Alpha != 0) {
      ++I;
      continue;
    }
    const size_t Last = Points.size() - 1;
    if (I == 0) {
      if (Last > 0) Points[0].Color = Faded(Points[1]);
      ++I;
    } else if (I == Last) {
      Points[I].Color = Faded(Points[I - 1]);
      ++I;
    } else {
      TMarroColorPoint Before;
      InitColorPoint(Before, Points[I].Offset, Faded(Points[I - 1]));
      Points[I].Color = Faded(Points[I + 1]);
      Points.insert(Points.begin() + static_cast<ptrdiff_t>(I), Before);
      I += 2;
    }
  }
}

TMarroWebColor AverageColor(const std::vector<TMarroColorPoint>& Points, float Span) {
  if (Points.empty()) return TMarroWebColor::Transparent();
  if (Points.size() == 1) return Points[0].Color;
  const size_t Segments = Points.size() - 1;
  const bool Uniform = !(Span > 0) || !IsFinite(Span);
  double Total = 0, Red = 0, Green = 0, Blue = 0;
  for (size_t I = 0; I < Segments; ++I) {
    const double Weight = Uniform ? 1.0 / static_cast<double>(Segments)
                                  : (double(Points[I + 1].Offset) - Points[I].Offset) / Span;
    for (const TMarroColorPoint* End : {&Points[I], &Points[I + 1]}) {
      const double A = End->Color.Alpha / 255.0 * Weight * 0.5;
      Total += A;
      Red += End->Color.Red * A;
      Green += End->Color.Green * A;
      Blue += End->Color.Blue * A;
    }
  }
  if (!(Total > 0)) return TMarroWebColor::Transparent();
  const double Alpha = std::clamp(std::nearbyint(Total * 255), 0.0, 255.0);
  return TMarroWebColor::Create(ChannelOf(Red, Total), ChannelOf(Green, Total),
                                ChannelOf(Blue, Total), static_cast<uint8_t>(Alpha));
}

void ExpandRepeatingPoints(std::vector<TMarroColorPoint>& Points, float LineLength) {
  const size_t N = Points.size();
  if (N == 0) return;
  const double First = Points.front().Offset;
  const double Last = Points.back().Offset;
  const double Period = Last - First;
  const double Length = LineLength > 0 ? LineLength : kDefaultRepeatLength;

  if (Length * Period < 0.01 || std::isinf(Period)) {
    // Too fine to show: the pattern's average colour everywhere.
    const TMarroWebColor Color = AverageColor(Points, static_cast<float>(Period));
    Points.assign(2, TMarroColorPoint());
    InitColorPoint(Points[0], 0, Color);
    InitColorPoint(Points[1], 1, Color);
    return;
  }
  if (First <= 0 && Last >= 1) return;

  const double K0 = std::floor(-First / Period);
  const double K1 = std::ceil((1 - Last) / Period);
  const double Limit = static_cast<double>(kMaxColorPoints / N);
  const size_t Count = static_cast<size_t>(std::clamp(K1 - K0 + 1, 1.0, std::max(Limit, 1.0)));

  const std::vector<TMarroColorPoint> Pattern = Points;
  Points.clear();
  Points.reserve(Count * N);
  for (size_t R = 0; R < Count; ++R) {
    const double Shift = (static_cast<double>(R) + K0) * Period;
    for (TMarroColorPoint Point : Pattern) {
      Point.Offset = static_cast<float>(Point.Offset + Shift);
      if (Point.HasHint) Point.HintOffset = static_cast<float>(Point.HintOffset + Shift);
      Points.push_back(Point);
    }
  }
}

void LinearGradientLine(float Angle, TMarroSizeF Size, TMarroPointF& Start, TMarroPointF& End) {
  const double W = Size.Width, H = Size.Height;
  double A = Angle - std::floor(Angle / 360.0) * 360;
  if (A < 0) A += 360;
  if (A == 0) {
    Start = {0, Size.Height};
    End = {0, 0};
    return;
  }
  if (A == 90) {
    Start = {0, 0};
    End = {Size.Width, 0};
    return;
  }
  if (A == 180) {
    Start = {0, 0};
    End = {0, Size.Height};
    return;
  }
  if (A == 270) {
    Start = {Size.Width, 0};
    End = {0, 0};
    return;
  }
  // The line through the box's centre in direction A, ending where the
  // perpendicular through the corner in that direction meets it (y upwards).
  double CX, CY;
  if (A < 90) {
    CX = W / 2, CY = H / 2;
  } else if (A < 180) {
    CX = W / 2, CY = -H / 2;
  } else if (A < 270) {
    CX = -W / 2, CY = -H / 2;
  } else {
    CX = -W / 2, CY = H / 2;
  }
  const double M = std::tan((90 - A) * std::numbers::pi / 180);
  const double Hs = -1 / M;
  const double L = CY - CX * Hs;
  const double BX = L / (M - Hs);
  const double BY = L + BX * Hs;
  End = {static_cast<float>(W / 2 + BX), static_cast<float>(H / 2 - BY)};
  Start = {static_cast<float>(W / 2 - BX), static_cast<float>(H / 2 + BY)};
}

void RadialCenter(const TMarroGradient& Gradient, const TMarroPosition& Rect, float& X, float& Y) {
  const uint32_t F = Gradient.SideFlags;
  const float MiddleX = Rect.X + Rect.Width / 2;
  const float MiddleY = Rect.Y + Rect.Height / 2;
  if (F & gsfLeft) {
    X = Rect.X;
  } else if (F & gsfRight) {
    X = Rect.Right();
  } else if (F & gsfCenterX) {
    X = MiddleX;
  } else if (F & gsfPositionX) {
    X = Rect.X + Gradient.PositionX.Resolve(Rect.Width);
  } else {
    X = MiddleX;
  }
  if (F & gsfTop) {
    Y = Rect.Y;
  } else if (F & gsfBottom) {
    Y = Rect.Bottom();
  } else if (F & gsfCenterY) {
    Y = MiddleY;
  } else if (F & gsfPositionY) {
    Y = Rect.Y + Gradient.PositionY.Resolve(Rect.Height);
  } else {
    Y = MiddleY;
  }
}

TMarroPointF CornerOffset(TMarroPointF Center, const TMarroPosition& Rect, bool Farthest) {
  TMarroPointF Best = Corner(Rect, 0);
  float BestDistance = PointDistance(Center, Best);
  for (int I = 1; I < 4; ++I) {
    const TMarroPointF C = Corner(Rect, I);
    const float D = PointDistance(Center, C);
    if (Farthest ? D > BestDistance : D < BestDistance) {
      Best = C;
      BestDistance = D;
    }
  }
  return {Best.X - Center.X, Best.Y - Center.Y};
}

TMarroPointF EllipseThroughCorner(TMarroPointF Offset, float Ratio) {
  if (!IsFinite(Ratio) || Ratio == 0) return {0, 0};
  const double K = Ratio;
  const double RX = std::sqrt(K * K * Offset.Y * Offset.Y + double(Offset.X) * Offset.X);
  return {static_cast<float>(RX), static_cast<float>(RX / K)};
}

float SafeRatio(float A, float B) {
  return A > 0.01f && B > 0.01f ? A / B : 1.0f;
}

float PointDistance(TMarroPointF P, TMarroPointF Q) {
  return static_cast<float>(std::hypot(double(P.X) - Q.X, double(P.Y) - Q.Y));
}

// ---------------------------------------------------------------------------
// The three layer builders

std::unique_ptr<TMarroLinearGradientLayer> TMarroBackground::CreateLinearGradientLayer(
    int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const {
  const TMarroGradient* G = GradientAt(Index);
  if (!G || !G->IsLinear()) return nullptr;
  const TMarroPosition& Rect = Layer.ImageRect;
  float Angle = G->Angle;
  if (G->SideFlags != 0) {
    // The angle whose 50% line joins the two other corners.
    const double W = (G->SideFlags & gsfBottom) ? -Rect.Width : Rect.Width;
    const double H = (G->SideFlags & gsfLeft) ? -Rect.Height : Rect.Height;
    Angle = static_cast<float>(90 - std::atan2(W, H) * 180 / std::numbers::pi);
  }
  auto Result = std::make_unique<TMarroLinearGradientLayer>();
  TMarroPointF Start, End;
  LinearGradientLine(Angle, MarroSizeF(Rect.Width, Rect.Height), Start, End);
  Result->StartPoint = {Start.X + Rect.X, Start.Y + Rect.Y};
  Result->EndPoint = {End.X + Rect.X, End.Y + Rect.Y};
  Result->ColorSpace = G->ColorSpace;
  Result->HueMethod = G->HueMethod;
  const float LineLength = PointDistance(Result->StartPoint, Result->EndPoint);
  if (!BuildColorPoints(*Result, LineLength, G->FunctionId, G->ColorStops, CurrentColor))
    return nullptr;
  return Result;
}

std::unique_ptr<TMarroRadialGradientLayer> TMarroBackground::CreateRadialGradientLayer(
    int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const {
  const TMarroGradient* G = GradientAt(Index);
  if (!G || !G->IsRadial()) return nullptr;
  const TMarroPosition& Rect = Layer.ImageRect;
  auto Result = std::make_unique<TMarroRadialGradientLayer>();
  RadialCenter(*G, Rect, Result->Center.X, Result->Center.Y);
  const TMarroPointF C = Result->Center;
  const float DL = std::fabs(C.X - Rect.X), DR = std::fabs(C.X - Rect.Right());
  const float DT = std::fabs(C.Y - Rect.Y), DB = std::fabs(C.Y - Rect.Bottom());
  const bool Circle = G->Shape == gshCircle;
  const auto Assign = [&](float RX, float RY) {
    Result->RadiusX = RX;
    Result->RadiusY = RY;
  };
  const auto AssignPoint = [&](TMarroPointF R) { Assign(R.X, R.Y); };
  switch (G->Extent) {
    case gexClosestCorner:
      if (Circle) {
        const float R = ClosestCornerDistance(C, Rect);
        Assign(R, R);
      } else {
        AssignPoint(EllipseThroughCorner(CornerOffset(C, Rect, false),
                                         SafeRatio(std::min(DL, DR), std::min(DT, DB))));
      }
      break;
    case gexClosestSide:
      if (Circle) {
        const float R = Min4(DL, DR, DT, DB);
        Assign(R, R);
      } else {
        Assign(std::min(DL, DR), std::min(DT, DB));
      }
      break;
    case gexFarthestCorner:
      if (Circle) {
        const float R = FarthestCornerDistance(C, Rect);
        Assign(R, R);
      } else {
        AssignPoint(EllipseThroughCorner(CornerOffset(C, Rect, true),
                                         SafeRatio(std::max(DL, DR), std::max(DT, DB))));
      }
      break;
    case gexFarthestSide:
      if (Circle) {
        const float R = Max4(DL, DR, DT, DB);
        Assign(R, R);
      } else {
        Assign(std::max(DL, DR), std::max(DT, DB));
      }
      break;
    default:
      break;
  }
  if (!G->RadiusX.IsPredefined()) Result->RadiusX = G->RadiusX.Resolve(Rect.Width);
  if (G->RadiusY.IsPredefined()) {
    if (!G->RadiusX.IsPredefined()) Result->RadiusY = Result->RadiusX;
  } else {
    Result->RadiusY = G->RadiusY.Resolve(Rect.Height);
  }
  // A degenerate ellipse still has a centre to paint around.
  if (!(Result->RadiusX > 0.01f)) Result->RadiusX = 0.01f;
  if (!(Result->RadiusY > 0.01f)) Result->RadiusY = 0.01f;
  Result->ColorSpace = G->ColorSpace;
  Result->HueMethod = G->HueMethod;
  if (!BuildColorPoints(*Result, Result->RadiusX, G->FunctionId, G->ColorStops, CurrentColor))
    return nullptr;
  return Result;
}

std::unique_ptr<TMarroConicGradientLayer> TMarroBackground::CreateConicGradientLayer(
    int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const {
  const TMarroGradient* G = GradientAt(Index);
  if (!G || !G->IsConic()) return nullptr;
  const TMarroPosition& Rect = Layer.ImageRect;
  auto Result = std::make_unique<TMarroConicGradientLayer>();
  RadialCenter(*G, Rect, Result->Center.X, Result->Center.Y);
  Result->StartAngle = G->FromAngle;
  Result->ColorSpace = G->ColorSpace;
  Result->HueMethod = G->HueMethod;
  Result->Radius = FarthestCornerDistance(Result->Center, Rect);
  // Angles become fractions of a turn; lengths have no line to measure.
  if (!BuildColorPoints(*Result, 0, G->FunctionId, G->ColorStops, CurrentColor)) return nullptr;
  return Result;
}

}  // namespace marro
