// Path data: reading the d attribute, playing it as moves, lines and cubic
// curves, and finding its ends for markers (SVG 1.1, chapter 8 "Paths").
#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::IsListSeparator;

namespace {

// The letter e is not among them, so an exponent does not end a command's list of numbers.
bool IsCommandLetter(char C) {
  switch (base::ToAsciiUpper(C)) {
    case 'A':
    case 'C':
    case 'H':
    case 'L':
    case 'M':
    case 'Q':
    case 'S':
    case 'T':
    case 'V':
    case 'Z':
      return true;
    default:
      return false;
  }
}

// Numbers per group of each command; Z takes none.
size_t GroupSize(char Upper) {
  switch (Upper) {
    case 'M':
    case 'L':
    case 'T':
      return 2;
    case 'H':
    case 'V':
      return 1;
    case 'C':
      return 6;
    case 'S':
    case 'Q':
      return 4;
    case 'A':
      return 7;
    default:
      // Zero makes the group loops below skip the command altogether.
      return 0;
  }
}

// One number of path data at Pos: a sign, then digits, at most one point and
// an exponent whose letter may be followed by a sign. Empty when nothing fits.
std::string ReadPathNumber(std::string_view Text, size_t& Pos) {
  // Characters past this length are dropped from the token but still consumed, so the tail of an
  // overlong number is not read as another number.
  constexpr size_t kMaxToken = 255;
  std::string token;
  const auto take = [&](char c) {
    if (token.size() < kMaxToken) token += c;
    ++Pos;
  };
  // A sign is taken only here and right after an exponent letter. Anywhere else it ends the token,
  // so "10-5" reads as 10 and then -5.
  if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) take(Text[Pos]);
  bool point = false;
  while (Pos < Text.size()) {
    const char c = Text[Pos];
    if (base::IsAsciiDigit(c)) {
      take(c);
    } else if (c == '.') {
      // A second point starts the next number: "1.5.5" gives 1.5 and .5.
      if (point) break;
      point = true;
      take(c);
    } else if (c == 'e' || c == 'E') {
      take(c);
      if (Pos < Text.size() && (Text[Pos] == '+' || Text[Pos] == '-')) take(Text[Pos]);
    } else {
      break;
    }
  }
  return token;
}

}  // namespace

// Yields each command letter with all the numbers that follow it, not yet cut into groups: "M0 0
// 10 10z" becomes M with four numbers and z with none. EmitPathCommands and GetPathEnds do the
// cutting, and the letter keeps its case because that tells relative from absolute.
TMarroSvgPathCmdList TMarroSvgRenderer::ParsePathData(std::string_view Text) {
  TMarroSvgPathCmdList commands;
  std::vector<float> numbers;
  numbers.reserve(32);
  const size_t n = Text.size();
  size_t i = 0;
  while (i < n) {
    const char letter = Text[i];
    if (!IsCommandLetter(letter)) {
      ++i;  // separators, and anything unreadable up to the next command
      continue;
    }
    ++i;
    numbers.clear();
    const bool arc = letter == 'A' || letter == 'a';
    while (true) {
      while (i < n && IsListSeparator(Text[i])) ++i;
      if (i >= n || IsCommandLetter(Text[i])) break;
      // Arc flags are single digits and need no separator after them.
      const size_t slot = numbers.size() % 7;
      if (arc && (slot == 3 || slot == 4) && (Text[i] == '0' || Text[i] == '1')) {
        numbers.push_back(Text[i] == '1' ? 1.0f : 0.0f);
        ++i;
        continue;
      }
      const std::string token = ReadPathNumber(Text, i);
      // Nothing was consumed, so going on here would loop forever. The numbers read so far are
      // kept, and the outer loop skips ahead to the next command letter.
      if (token.empty()) break;
      numbers.push_back(ParseNumber(token));
    }
    commands.push_back({letter, TMarroSingleArray(numbers.begin(), numbers.end())});
  }
  return commands;
}

namespace {

// Keeps an outline as it is built, to be replayed by every drawing of it.
class TOutlineRecorder final : public TMarroSvgPathSink {
 public:
  // Holds only a reference, so the list has to outlive the recorder.
  explicit TOutlineRecorder(std::vector<TMarroSvgRenderer::TOutlineStep>& Steps) : steps_(Steps) {}
  void MoveTo(float X, float Y) override { steps_.push_back({'M', {X, Y}}); }
  void LineTo(float X, float Y) override { steps_.push_back({'L', {X, Y}}); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override {
    steps_.push_back({'C', {X1, Y1, X2, Y2, X, Y}});
  }
  void ClosePath() override { steps_.push_back({'Z', {}}); }

 private:
  std::vector<TMarroSvgRenderer::TOutlineStep>& steps_;
};

}  // namespace

// Parses an element's path once and keeps commands, outline and ends under the element's address.
// While the entry exists, a changed d attribute has no effect.
const TMarroSvgRenderer::TParsedPath& TMarroSvgRenderer::ElementPathData(
    const TDOMElement* Element) {
  const auto [found, added] = PathData.try_emplace(Element);
  if (added) {
    TParsedPath& parsed = found->second;
    parsed.Commands = ParsePathData(GetAttr(Element, "d"));
    TOutlineRecorder recorder(parsed.Outline);
    // Recording through the sink stores arcs and quadratic curves already turned into cubic ones,
    // so that EmitOutline can replay them without computing anything again.
    EmitPathCommands(parsed.Commands, recorder);
    parsed.Ends = GetPathEnds(parsed.Commands);
  }
  return found->second;
}

// Cached per element in the same way as ElementPathData.
const TMarroSingleArray& TMarroSvgRenderer::ElementPoints(const TDOMElement* Element) {
  const auto [found, added] = PointLists.try_emplace(Element);
  if (added) found->second = ParseNumberList(GetAttr(Element, "points"));
  return found->second;
}

void TMarroSvgRenderer::EmitOutline(const std::vector<TOutlineStep>& Outline) {
  for (const TOutlineStep& step : Outline) {
    switch (step.Op) {
      case 'M':
        MoveTo(step.P[0], step.P[1]);
        break;
      case 'L':
        LineTo(step.P[0], step.P[1]);
        break;
      case 'C':
        CurveTo(step.P[0], step.P[1], step.P[2], step.P[3], step.P[4], step.P[5]);
        break;
      // The recorder writes only M, L, C and Z, so this is Z, which has no coordinates to read.
      default:
        ClosePath();
        break;
    }
  }
}

namespace {

// The back end's own path as a sink.
class TBackEndPath final : public TMarroSvgPathSink {
 public:
  explicit TBackEndPath(TMarroSvgRenderer& Renderer) : r_(Renderer) {}
  void MoveTo(float X, float Y) override { r_.MoveTo(X, Y); }
  void LineTo(float X, float Y) override { r_.LineTo(X, Y); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override {
    r_.CurveTo(X1, Y1, X2, Y2, X, Y);
  }
  void ClosePath() override { r_.ClosePath(); }

 private:
  TMarroSvgRenderer& r_;
};

}  // namespace

// Same walk as the overload with a sink, with the renderer's own path calls as the target.
void TMarroSvgRenderer::EmitPathCommands(const TMarroSvgPathCmdList& Commands) {
  TBackEndPath path(*this);
  EmitPathCommands(Commands, path);
}

void TMarroSvgRenderer::ArcTo(float X1, float Y1, float Rx, float Ry, float Angle, bool LargeArc,
                              bool Sweep, float X2, float Y2) {
  TBackEndPath path(*this);
  ArcTo(X1, Y1, Rx, Ry, Angle, LargeArc, Sweep, X2, Y2, path);
}

// Turns the commands into absolute moves, lines, cubic curves and closes. The current point, the
// start of the subpath and the last control points are carried from group to group in double
// precision, and narrowed to float only when handed to the sink.
void TMarroSvgRenderer::EmitPathCommands(const TMarroSvgPathCmdList& Commands,
                                         TMarroSvgPathSink& Sink) {
  double curX = 0, curY = 0;
  double startX = 0, startY = 0;
  double cubicX = 0, cubicY = 0;
  double quadX = 0, quadY = 0;
  // Letter of the command before, which tells S and T whether the stored control point is theirs
  // to reflect.
  char previous = 0;
  const auto curve = [&Sink](double x1, double y1, double x2, double y2, double x, double y) {
    Sink.CurveTo(static_cast<float>(x1), static_cast<float>(y1), static_cast<float>(x2),
                 static_cast<float>(y2), static_cast<float>(x), static_cast<float>(y));
  };
  // Raises a quadratic curve to the same cubic one, each control point lying two thirds of the way
  // from an end to the quadratic one. From 0 over 30 to 60 the control points are 20 and 40. It
  // reads curX and curY, so it must be called before they move on.
  const auto quadratic = [&curve, &curX, &curY](double qx, double qy, double x, double y) {
    constexpr double kTwoThirds = 0.6666666666666666;
    curve(curX + kTwoThirds * (qx - curX), curY + kTwoThirds * (qy - curY),
          x + kTwoThirds * (qx - x), y + kTwoThirds * (qy - y), x, y);
  };
  for (const TMarroSvgPathCmd& command : Commands) {
    const char upper = base::ToAsciiUpper(command.Command);
    const bool relative = base::IsAsciiLower(command.Command);
    const TMarroSingleArray& v = command.Values;
    if (upper == 'Z') {
      Sink.ClosePath();
      // Closing returns to the start of the subpath, where a following relative command begins:
      // "M10 10h5v5zl1 0" ends at 11, 10.
      curX = startX;
      curY = startY;
      previous = command.Command;
      continue;
    }
    const size_t size = GroupSize(upper);
    // Only full groups are played; in "L1 2 3" the 3 is dropped. The test for a size above zero is
    // needed because a step of zero would never end.
    for (size_t g = 0; size > 0 && g + size <= v.size(); g += size) {
      // Fixed for the whole group, so all points of one relative curve count from the point where
      // it starts.
      const double ox = relative ? curX : 0;
      const double oy = relative ? curY : 0;
      const auto x = [&](size_t k) { return v[g + k] + ox; };
      const auto y = [&](size_t k) { return v[g + k] + oy; };
      switch (upper) {
        case 'M':
          // Only the first pair moves; further pairs are lines. "m5 5 10 0" moves to 5, 5 and
          // draws to 15, 5, and the subpath still starts at 5, 5.
          if (g == 0) {
            Sink.MoveTo(static_cast<float>(x(0)), static_cast<float>(y(1)));
            startX = x(0);
            startY = y(1);
          } else {
            Sink.LineTo(static_cast<float>(x(0)), static_cast<float>(y(1)));
          }
          curX = x(0);
          curY = y(1);
          break;
        case 'L':
          Sink.LineTo(static_cast<float>(x(0)), static_cast<float>(y(1)));
          curX = x(0);
          curY = y(1);
          break;
        case 'H':
          curX = x(0);
          Sink.LineTo(static_cast<float>(curX), static_cast<float>(curY));
          break;
        case 'V':
          curY = v[g] + oy;
          Sink.LineTo(static_cast<float>(curX), static_cast<float>(curY));
          break;
        case 'C':
          curve(x(0), y(1), x(2), y(3), x(4), y(5));
          cubicX = x(2);
          cubicY = y(3);
          curX = x(4);
          curY = y(5);
          break;
        case 'S': {
          double x1 = curX, y1 = curY;
          if (previous == 'C' || previous == 'c' || previous == 'S' || previous == 's') {
            // Mirrors the last control point in the current point: at 100 with a control point at
            // 80 this gives 120. After any other command the current point itself serves.
            x1 = 2 * curX - cubicX;
            y1 = 2 * curY - cubicY;
          }
          curve(x1, y1, x(0), y(1), x(2), y(3));
          cubicX = x(0);
          cubicY = y(1);
          curX = x(2);
          curY = y(3);
          // Set inside the loop, so that a second group of the same command reflects the control
          // point of the first.
          previous = command.Command;
          break;
        }
        case 'Q': {
          const double qx = x(0), qy = y(1), px = x(2), py = y(3);
          quadratic(qx, qy, px, py);
          quadX = qx;
          quadY = qy;
          curX = px;
          curY = py;
          break;
        }
        case 'T': {
          // Without a quadratic curve before it, the control point falls on the current point and
          // the curve runs straight. It is stored all the same, for a T that follows.
          double qx = curX, qy = curY;
          if (previous == 'Q' || previous == 'q' || previous == 'T' || previous == 't') {
            qx = 2 * curX - quadX;
            qy = 2 * curY - quadY;
          }
          const double px = x(0), py = y(1);
          quadratic(qx, qy, px, py);
          quadX = qx;
          quadY = qy;
          curX = px;
          curY = py;
          previous = command.Command;
          break;
        }
        case 'A': {
          const double px = x(5), py = y(6);
          // Only the end point is offset for a relative arc; radii, angle and flags are passed as
          // read.
          ArcTo(static_cast<float>(curX), static_cast<float>(curY), v[g], v[g + 1], v[g + 2],
                v[g + 3] != 0, v[g + 4] != 0, static_cast<float>(px), static_cast<float>(py), Sink);
          curX = px;
          curY = py;
          break;
        }
        default:
          break;
      }
    }
    // S and T have already set this themselves, group by group.
    if (upper != 'S' && upper != 'T') previous = command.Command;
  }
}

// SVG 1.1, appendix F.6.5 "Conversion from endpoint to center
// parameterization", followed by one cubic Bezier per quarter turn at most.
void TMarroSvgRenderer::ArcTo(float X1, float Y1, float Rx, float Ry, float Angle, bool LargeArc,
                              bool Sweep, float X2, float Y2, TMarroSvgPathSink& Sink) {
  constexpr double kLimit = 1e9;
  constexpr double kPi = 3.141592653589793;
  // The separate test is needed because every ordered comparison with a NaN is false.
  const auto wild = [](double value) { return std::isnan(value) || std::fabs(value) > kLimit; };
  if (wild(X1) || wild(Y1) || wild(X2) || wild(Y2) || wild(Rx) || wild(Ry) || wild(Angle)) {
    // Written with "<=" so that a NaN end point fails the test and never reaches the sink.
    if (std::fabs(X2) <= kLimit && std::fabs(Y2) <= kLimit) Sink.LineTo(X2, Y2);
    return;
  }
  // An arc that ends where it starts draws nothing.
  if (std::fabs(X2 - X1) < 0.001 && std::fabs(Y2 - Y1) < 0.001) return;
  float rx = std::fabs(Rx);
  float ry = std::fabs(Ry);
  // A vanishing radius makes the arc a straight line, and returning here keeps the divisions by
  // the radii below away from zero.
  if (rx < 0.001f || ry < 0.001f) {
    Sink.LineTo(X2, Y2);
    return;
  }
  const double phi = Angle * kPi / 180;
  const double c = std::cos(phi), s = std::sin(phi);
  const double dx = (static_cast<double>(X1) - X2) / 2, dy = (static_cast<double>(Y1) - Y2) / 2;
  // The start point seen from the middle of the chord, in the ellipse's own axes. The end point is
  // its negative there.
  const double x1p = c * dx + s * dy;
  const double y1p = -s * dx + c * dy;
  const double lambda =
      x1p * x1p / (static_cast<double>(rx) * rx) + y1p * y1p / (static_cast<double>(ry) * ry);
  // The radii are too small to reach both points and grow until they just do. From 0, 0 to 20, 0
  // with radii of 5, x1p is -10 and lambda is 100 / 25 = 4, so both radii become 10.
  if (lambda > 1) {
    rx = static_cast<float>(std::sqrt(lambda) * rx);
    ry = static_cast<float>(std::sqrt(lambda) * ry);
  }
  const double rx2 = static_cast<double>(rx) * rx, ry2 = static_cast<double>(ry) * ry;
  const double d = rx2 * y1p * y1p + ry2 * x1p * x1p;
  if (d <= 0) {
    Sink.LineTo(X2, Y2);
    return;
  }
  // After the scaling above, rounding can push the numerator slightly below zero, which the square
  // root would turn into a NaN.
  double k = std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / d));
  // Two ellipses of this size pass through both points; the sign picks the center that fits the
  // flags.
  if (LargeArc == Sweep) k = -k;
  const double cxp = k * rx * y1p / ry;
  const double cyp = -k * ry * x1p / rx;
  const double cx = c * cxp - s * cyp + (static_cast<double>(X1) + X2) / 2;
  const double cy = s * cxp + c * cyp + (static_cast<double>(Y1) + Y2) / 2;
  // Start (u) and end (v) as seen from the center, scaled to the unit circle.
  const double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  const double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  const double lengthU = std::hypot(ux, uy), lengthV = std::hypot(vx, vy);
  // The lower bound avoids dividing by zero, and the clamp keeps a rounded 1.0000001 from making
  // acos return a NaN.
  double theta1 = std::acos(std::clamp(ux / std::max(lengthU, 0.0001), -1.0, 1.0));
  if (uy < 0) theta1 = -theta1;
  double delta =
      std::acos(std::clamp((ux * vx + uy * vy) / std::max(lengthU * lengthV, 0.0001), -1.0, 1.0));
  // acos gives only the size of the angle; the cross product supplies its direction.
  if (ux * vy - uy * vx < 0) delta = -delta;
  // The sweep flag fixes the sign of the turn: with sweep, a delta of minus a quarter turn becomes
  // three quarters forward.
  if (Sweep && delta < 0)
    delta += 2 * kPi;
  else if (!Sweep && delta > 0)
    delta -= 2 * kPi;
  // More than four quarter turns (or no number at all) can only come from
  // rounding trouble; such an arc becomes a line below.
  const double quarters = std::ceil(std::fabs(delta) / (kPi / 2));
  // A NaN fails the comparison and gives 5 as well, so the cast sees only values from 0 to 4. At
  // least one segment is used, which keeps the division below valid.
  const int32_t segments = quarters <= 4 ? std::max(1, static_cast<int32_t>(quarters)) : 5;
  const double step = delta / segments;
  // Length of the control arms on the unit circle, about 0.5523 for a quarter turn.
  const double t = 4.0 / 3.0 * std::tan(step / 4);
  if (std::isnan(cx) || std::isnan(cy) || std::isnan(theta1) || std::isnan(t) ||
      std::fabs(cx) > kLimit || std::fabs(cy) > kLimit || segments > 4) {
    Sink.LineTo(X2, Y2);
    return;
  }
  // Takes a unit circle point to the drawing: scaled by the radii, turned by phi, moved to the
  // center.
  const auto mapX = [&](double px, double py) {
    return static_cast<float>(rx * c * px - ry * s * py + cx);
  };
  const auto mapY = [&](double px, double py) {
    return static_cast<float>(rx * s * px + ry * c * py + cy);
  };
  for (int32_t i = 0; i < segments; ++i) {
    const double a = theta1 + i * step;
    const double b = a + step;
    const double p1x = std::cos(a) - t * std::sin(a), p1y = std::sin(a) + t * std::cos(a);
    const double p2x = std::cos(b) + t * std::sin(b), p2y = std::sin(b) - t * std::cos(b);
    const double p3x = std::cos(b), p3y = std::sin(b);
    // Each curve continues from the sink's current point, so the sink has to stand at X1, Y1 when
    // ArcTo is called.
    Sink.CurveTo(mapX(p1x, p1y), mapY(p1x, p1y), mapX(p2x, p2y), mapY(p2x, p2y), mapX(p3x, p3y),
                 mapY(p3x, p3y));
  }
}

// Walks the commands by the same group rules as EmitPathCommands but draws nothing. It keeps the
// start, the first point headed for, the last point come from and the end, which give the
// directions at both ends.
TMarroSvgPathEnds TMarroSvgRenderer::GetPathEnds(const TMarroSvgPathCmdList& Commands) {
  TMarroSvgPathEnds ends;
  float curX = 0, curY = 0, startX = 0, startY = 0;
  // For a line, the point being left is the one the end direction comes from, so Prev must be
  // stored before the current point moves. First is set once and then kept.
  const auto lineStep = [&](float x, float y) {
    ends.PrevX = curX;
    ends.PrevY = curY;
    if (!ends.HasDirection) {
      ends.FirstX = x;
      ends.FirstY = y;
      ends.HasDirection = true;
    }
    curX = x;
    curY = y;
  };
  // A curve leaves toward its first control point and arrives from its second, so these take the
  // place of the end points.
  const auto curveStep = [&](float x1, float y1, float x2, float y2, float x, float y) {
    if (!ends.HasDirection) {
      ends.FirstX = x1;
      ends.FirstY = y1;
      ends.HasDirection = true;
    }
    ends.PrevX = x2;
    ends.PrevY = y2;
    curX = x;
    curY = y;
  };
  for (size_t index = 0; index < Commands.size(); ++index) {
    const TMarroSvgPathCmd& command = Commands[index];
    const char upper = base::ToAsciiUpper(command.Command);
    const bool relative = base::IsAsciiLower(command.Command);
    const TMarroSingleArray& v = command.Values;
    if (upper == 'Z') {
      // Closing counts as a line only if it covers some distance; a zero step would leave Prev
      // equal to the end and lose the direction.
      if (curX != startX || curY != startY) lineStep(startX, startY);
      continue;
    }
    const size_t size = GroupSize(upper);
    for (size_t g = 0; size > 0 && g + size <= v.size(); g += size) {
      const float ox = relative ? curX : 0;
      const float oy = relative ? curY : 0;
      const auto x = [&](size_t k) { return v[g + k] + ox; };
      const auto y = [&](size_t k) { return v[g + k] + oy; };
      switch (upper) {
        case 'M':
          if (g == 0) {
            curX = startX = x(0);
            curY = startY = y(1);
            // A later M opens another subpath and does not change where the whole path starts.
            if (index == 0) {
              ends.StartX = curX;
              ends.StartY = curY;
            }
          } else {
            lineStep(x(0), y(1));
          }
          break;
        case 'L':
        case 'T':
          lineStep(x(0), y(1));
          break;
        case 'H':
          lineStep(x(0), curY);
          break;
        case 'V':
          lineStep(curX, v[g] + oy);
          break;
        case 'C':
          curveStep(x(0), y(1), x(2), y(3), x(4), y(5));
          break;
        case 'Q':
        case 'S':
          // The single control point of a Q serves both ends.
          curveStep(x(0), y(1), x(0), y(1), x(2), y(3));
          break;
        case 'A':
          lineStep(x(5), y(6));
          break;
        default:
          break;
      }
    }
  }
  ends.EndX = curX;
  ends.EndY = curY;
  return ends;
}

}  // namespace marro
