#include "marro/svg/svg_canvas_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/rounding.h"
#include "marro/base/data_uri.h"
#include "marro/base/utf8.h"

namespace marro {

namespace {

// SVG images drawn inside each other on one thread: an image that refers to
// itself, directly or through others, would otherwise make a new renderer at
// every level until the stack runs out.
constexpr int32_t kMaxSvgImageNesting = 4;
thread_local int32_t g_svg_image_nesting = 0;

constexpr int32_t kMaxSpreadPeriods = 256;
// Colour points a repeating gradient is unrolled into at most; past them the
// canvas repeats one period itself.
constexpr size_t kMaxUnrolledPoints = 4096;
constexpr int32_t kMaxPatternDepth = 3;
constexpr int64_t kMaxPatternTiles = 100000;
constexpr int32_t kMaxTilePixels = 4096;
constexpr size_t kShortImageKey = 256;

TMarroWebColor WithOpacity(const TMarroWebColor& Color, float Opacity) {
  TMarroWebColor color = Color;
  color.Alpha = uint8_t(std::clamp<int64_t>(base::Round(Color.Alpha * double(Opacity)), 0, 255));
  color.IsCurrentColor = false;
  return color;
}

uint8_t Rule(bool EvenOdd) {
  return EvenOdd ? kMarroFillEvenOdd : kMarroFillNonZero;
}

std::unique_ptr<TMarroSvgRendererBase> MakeCanvasRenderer(TMarroCanvas& Canvas) {
  return std::make_unique<TMarroSvgCanvasRenderer>(&Canvas);
}

}  // namespace

void RegisterSvgCanvasRenderer() {
  SetSvgRendererFactory(&MakeCanvasRenderer);
}

namespace {

// Every program that links the SVG library draws SVG images: the library's
// link options name the registrar below, which keeps this file and its
// installer in the program.
const bool g_factory_installed = (RegisterSvgCanvasRenderer(), true);

}  // namespace

}  // namespace marro

extern "C" bool MarroSvgCanvasRendererRegistrar() {
  return marro::g_factory_installed;
}

namespace marro {

TMarroSvgCanvasRenderer::TMarroSvgCanvasRenderer(TMarroCanvas* ACanvas) : Canvas(ACanvas) {}

TMarroSvgCanvasRenderer::~TMarroSvgCanvasRenderer() {
  TMarroSvgCanvasRenderer::ClearImages();
  if (Canvas && Font) Canvas->DeleteFont(Font);
}

// --- The document in a rectangle ---------------------------------------------------------------

void TMarroSvgCanvasRenderer::DrawInRect(float X, float Y, float W, float H) {
  if (!Canvas || !Root || g_svg_image_nesting >= kMaxSvgImageNesting) return;
  ++g_svg_image_nesting;
  Canvas->SaveState();
  Canvas->ApplyTransform(1, 0, 0, 1, X, Y);
  float scaleX = 1, scaleY = 1;
  Canvas->GetScale(scaleX, scaleY);
  DrawingPixels = std::max(1.0, double(W) * scaleX * double(H) * scaleY);
  if (!std::isfinite(DrawingPixels)) DrawingPixels = INFINITY;
  DrawingRows = std::max(1.0, double(H) * scaleY);
  if (!std::isfinite(DrawingRows)) DrawingRows = INFINITY;
  CoverBudget = kCoverRepeats * DrawingPixels;
  RasterWork = kRasterWork;
  CoverageWork = kCoverageWork;
  OutlineSteps = kOutlineSteps;
  WorkScale = std::max(1.0, std::max(double(W) * scaleX, double(H) * scaleY) / kWorkSide);
  if (!std::isfinite(WorkScale)) WorkScale = 1;
  if (ViewBoxWidth > 0.01f && ViewBoxHeight > 0.01f) {
    const float s = std::min(W / ViewBoxWidth, H / ViewBoxHeight);
    const float ox = (W - ViewBoxWidth * s) * 0.5f;
    const float oy = (H - ViewBoxHeight * s) * 0.5f;
    if (std::fabs(ox) > 0.01f || std::fabs(oy) > 0.01f) Canvas->ApplyTransform(1, 0, 0, 1, ox, oy);
    Canvas->ApplyTransform(s, 0, 0, s, 0, 0);
    if (!OverflowVisible) {
      TMarroPosition rect;
      rect.Init(0, 0, ViewBoxWidth, ViewBoxHeight);
      Canvas->PushClipRect(rect, TMarroBorderRadii());
    }
  }
  if (std::fabs(ViewBoxX) > 0.01f || std::fabs(ViewBoxY) > 0.01f)
    Canvas->ApplyTransform(1, 0, 0, 1, -ViewBoxX, -ViewBoxY);
  ++DrawDepth;
  try {
    Render();
  } catch (...) {
    if (--DrawDepth == 0) FreePatternTiles();
    Canvas->RestoreState();
    --g_svg_image_nesting;
    throw;
  }
  // The content may differ at the next drawing (another time, colour).
  if (--DrawDepth == 0) FreePatternTiles();
  Canvas->RestoreState();
  --g_svg_image_nesting;
}

// --- Path operations ---------------------------------------------------------------------------

void TMarroSvgCanvasRenderer::ExtendBounds(float X, float Y) {
  if (!HasBounds) {
    MinX = MaxX = X;
    MinY = MaxY = Y;
    HasBounds = true;
    return;
  }
  if (X < MinX) MinX = X;
  if (X > MaxX) MaxX = X;
  if (Y < MinY) MinY = Y;
  if (Y > MaxY) MaxY = Y;
}

void TMarroSvgCanvasRenderer::ResetPath() {
  PathRecords.clear();
  HasBounds = false;
  MinX = MinY = MaxX = MaxY = 0;
}

void TMarroSvgCanvasRenderer::MoveTo(float X, float Y) {
  if (Canvas) Canvas->MoveTo(X, Y);
  ExtendBounds(X, Y);
  PathRecords.push_back({poMoveTo, X, Y});
}

void TMarroSvgCanvasRenderer::LineTo(float X, float Y) {
  if (Canvas) Canvas->LineTo(X, Y);
  ExtendBounds(X, Y);
  PathRecords.push_back({poLineTo, X, Y});
}

void TMarroSvgCanvasRenderer::CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) {
  if (Canvas) Canvas->BezierTo(X1, Y1, X2, Y2, X, Y);
  ExtendBounds(X1, Y1);
  ExtendBounds(X2, Y2);
  ExtendBounds(X, Y);
  PathRecords.push_back({poCurveTo, X1, Y1, X2, Y2, X, Y});
}

void TMarroSvgCanvasRenderer::ClosePath() {
  if (Canvas) Canvas->ClosePath();
  PathRecords.push_back({poClosePath});
}

void TMarroSvgCanvasRenderer::ReplayPath() {
  if (!Canvas) return;
  for (const TPathEntry& e : PathRecords) {
    switch (e.Op) {
      case poMoveTo:
        Canvas->MoveTo(e.P0, e.P1);
        break;
      case poLineTo:
        Canvas->LineTo(e.P0, e.P1);
        break;
      case poCurveTo:
        Canvas->BezierTo(e.P0, e.P1, e.P2, e.P3, e.P4, e.P5);
        break;
      case poClosePath:
        Canvas->ClosePath();
        break;
    }
  }
}

void TMarroSvgCanvasRenderer::SaveState() {
  if (Canvas) Canvas->SaveState();
}

void TMarroSvgCanvasRenderer::RestoreState() {
  if (Canvas) Canvas->RestoreState();
}

void TMarroSvgCanvasRenderer::ApplyTransform(const TMarroMatrix& M) {
  if (Canvas) Canvas->ApplyTransform(M.A, M.B, M.C, M.D, M.E, M.F);
}

double TMarroSvgCanvasRenderer::ShownArea(double Left, double Top, double Right,
                                          double Bottom) const {
  double width = Right - Left, height = Bottom - Top;
  if (float cx = 0, cy = 0, cw = 0, ch = 0; Canvas->GetClipBox(cx, cy, cw, ch)) {
    width = std::min(Right, double(cx) + cw) - std::max(Left, double(cx));
    height = std::min(Bottom, double(cy) + ch) - std::max(Top, double(cy));
  }
  if (!(width > 0) || !(height > 0)) return 0;
  return width * height;
}

bool TMarroSvgCanvasRenderer::SpendCover(double Area, double Left, double Top, double Right,
                                         double Bottom) {
  if (!NestedContent()) return true;
  // What the clip keeps out is not painted: a texture the size of the
  // drawing filled into one small region covers the region.
  if (const double shown = ShownArea(Left, Top, Right, Bottom); shown < Area) Area = shown;
  float sx = 1, sy = 1;
  Canvas->GetScale(sx, sy);
  double pixels = Area * sx * sy;
  if (!(pixels >= 0)) pixels = CoverBudget + 1;  // not a number: everything
  // Nothing paints more than the drawing's own pixels, nor more than the
  // shape of the clip lets through: a long diagonal region's box holds
  // most of the drawing, the region little of it.
  pixels = std::min({pixels, DrawingPixels, Canvas->ClipPixels()});
  if (pixels > CoverBudget) return RefusedByBudget();
  CoverBudget -= pixels;
  return true;
}

bool TMarroSvgCanvasRenderer::ScanConvertedByCanvas(size_t Steps, const TMarroSvgState& S) const {
  if (Steps < TMarroCanvas::kCoveragePathCommands) return false;
  if (!S.HasStroke) return true;
  float sx = 1, sy = 1;
  Canvas->GetScale(sx, sy);
  return double(S.StrokeWidth) * std::max(sx, sy) <= TMarroCanvas::kCoveragePenWidth;
}

double TMarroSvgCanvasRenderer::OutlineWork(const TOutlineCost& C, const TMarroSvgState& S,
                                            double*& Budget) {
  float sx = 1, sy = 1;
  Canvas->GetScale(sx, sy);
  // Work is counted as at the reference size: the pixels an edge runs
  // through grow with the output, and so does what the budget allows.
  const double scale = std::max(sx, sy) / WorkScale;
  const double steps = double(C.Steps);
  const double pen = S.HasStroke ? std::max(0.0f, S.StrokeWidth) : 0.0;
  const double edges = steps + C.Length * scale;
  double work = 0;
  if (ScanConvertedByCanvas(C.Steps, S)) {
    // Each edge leaves coverage in the cells it passes through, about its
    // width plus its height in device pixels, once for the fill and once
    // for each side of the stroke (and as much again for the ends of its
    // dashes, at most one a device pixel); the box's cells are read out,
    // each for about a quarter of what leaving coverage in one costs.
    const double passes =
        (S.HasFill ? 1 : 0) + (S.HasStroke ? (S.DashArray.empty() ? 2 : 4) : 0);
    // The canvas reads out only the part of the box inside the clip.
    const double box = ShownArea(C.Left - pen / 2, C.Top - pen / 2, C.Left + C.Width + pen / 2,
                                 C.Top + C.Height + pen / 2) *
                       sx * sy;
    Budget = &CoverageWork;
    work = passes * edges + std::min(box, DrawingPixels) / (4 * WorkScale * WorkScale) + steps;
  } else {
    // Cairo scans each edge over the rows it spans, keeping each row's
    // edges in order: a fill's edges once, a stroke's two sides and the
    // pen's width at every step.
    Budget = &RasterWork;
    work = (S.HasFill ? edges : 0) +
           (S.HasStroke ? 2 * edges + steps * std::min(pen * scale, DrawingRows / WorkScale) : 0);
  }
  return work >= 0 ? work : INFINITY;  // not a number: everything
}

bool TMarroSvgCanvasRenderer::BoxOutsideClip(float X, float Y, float Width, float Height) {
  return Canvas && Canvas->RectOutsideClip(X, Y, Width, Height);
}

bool TMarroSvgCanvasRenderer::VisibleBox(std::array<float, 4>& Box) {
  float x = 0, y = 0, w = 0, h = 0;
  if (!Canvas || !Canvas->GetClipBox(x, y, w, h)) return false;
  // RectOutsideClip lets a device pixel of antialiasing through on each
  // side; two, in user units, keep the box wider than what it lets through.
  float sx = 1, sy = 1;
  Canvas->GetScale(sx, sy);
  const double scale = std::min(sx, sy);
  if (!(scale > 0)) return false;
  const double margin = 2 / scale;
  Box = {float(x - margin), float(y - margin), float(x + w + margin), float(y + h + margin)};
  return std::isfinite(Box[0]) && std::isfinite(Box[1]) && std::isfinite(Box[2]) &&
         std::isfinite(Box[3]);
}

bool TMarroSvgCanvasRenderer::OutsideClip(const TOutlineCost& C, const TMarroSvgState& S) {
  // A miter reaches at most the miter limit (4) times half the pen out;
  // caps less.
  const double reach = S.HasStroke ? 2 * std::fabs(double(S.StrokeWidth)) : 0;
  return Canvas->RectOutsideClip(float(C.Left - reach), float(C.Top - reach),
                                 float(C.Width + 2 * reach), float(C.Height + 2 * reach));
}

bool TMarroSvgCanvasRenderer::OutlineWithinBudget(const TOutlineCost& Cost,
                                                  const TMarroSvgState& S) {
  // Repeated content the clip hides is not built; only nested content
  // spends the budgets.
  if ((UseDepth > 0 || MarkerDepth > 0 || PatternDepth > 0) && Culling && OutsideClip(Cost, S))
    return false;
  if (!NestedContent()) return true;
  if (double(Cost.Steps) > OutlineSteps) return RefusedByBudget();
  double* budget = nullptr;
  const double work = OutlineWork(Cost, S, budget);
  return work <= *budget || RefusedByBudget();
}

namespace {

// The length, across plus down, of the part of the segment from (X0, Y0) to
// (X1, Y1) inside the box Left, Top, Right, Bottom (Liang and Barsky's cut).
double LengthInBox(double X0, double Y0, double X1, double Y1, const double (&Box)[4]) {
  const double dx = X1 - X0, dy = Y1 - Y0;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {X0 - Box[0], Box[2] - X0, Y0 - Box[1], Box[3] - Y0};
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return 0;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
  }
  if (t0 >= t1) return 0;
  return (t1 - t0) * (std::fabs(dx) + std::fabs(dy));
}

}  // namespace

bool TMarroSvgCanvasRenderer::SpendRasterWork(const TMarroSvgState& S, bool& Kept) {
  Kept = false;
  const bool repeated = UseDepth > 0 || MarkerDepth > 0 || PatternDepth > 0;
  if (!repeated) return true;
  TOutlineCost cost;
  cost.Steps = PathRecords.size();
  if (HasBounds) {
    cost.Left = MinX;
    cost.Top = MinY;
    cost.Width = double(MaxX) - MinX;
    cost.Height = double(MaxY) - MinY;
    // What lies outside the clip costs nothing: it is not drawn at all.
    if (Culling && OutsideClip(cost, S)) return false;
  }
  if (!NestedContent()) return true;
  const double steps = double(cost.Steps);
  if (!(steps <= OutlineSteps)) return RefusedByBudget();
  // An outline the canvas keeps the coverage of, for each way it is
  // painted here, costs only its steps and the pixels its mask covers. A
  // pattern fill clips to the outline instead.
  const bool fillKept = !S.HasFill || (!IsPatternRef(S.FillUrl) &&
                                       Canvas->PathCoverageKept(false, Rule(S.EvenOdd), 0));
  const bool strokeKept = !S.HasStroke || Canvas->PathCoverageKept(true, 0, S.StrokeWidth);
  if ((S.HasFill || S.HasStroke) && fillKept && strokeKept) {
    Kept = true;
    OutlineSteps -= steps;
    return true;
  }
  // Only the edges' parts inside the clip's box (widened by the pen) are
  // scanned: the scan converters cut edges to the clip.
  double clip[4] = {-INFINITY, -INFINITY, INFINITY, INFINITY};
  if (float cx = 0, cy = 0, cw = 0, ch = 0; Canvas->GetClipBox(cx, cy, cw, ch)) {
    const double reach = S.HasStroke ? 2 * std::fabs(double(S.StrokeWidth)) : 0;
    clip[0] = cx - reach;
    clip[1] = cy - reach;
    clip[2] = double(cx) + cw + reach;
    clip[3] = double(cy) + ch + reach;
  }
  float lastX = 0, lastY = 0;
  const auto edge = [&](float X, float Y) {
    cost.Length += LengthInBox(lastX, lastY, X, Y, clip);
    lastX = X;
    lastY = Y;
  };
  for (const TPathEntry& e : PathRecords) {
    if (e.Op == poMoveTo) {
      lastX = e.P0;
      lastY = e.P1;
    } else if (e.Op == poLineTo) {
      edge(e.P0, e.P1);
    } else if (e.Op == poCurveTo) {
      edge(e.P0, e.P1);
      edge(e.P2, e.P3);
      edge(e.P4, e.P5);
    }
  }
  double* budget = nullptr;
  const double work = OutlineWork(cost, S, budget);
  if (!(work <= *budget)) return RefusedByBudget();
  *budget -= work;
  OutlineSteps -= steps;
  return true;
}

double TMarroSvgCanvasRenderer::PathBox(const TMarroSvgState& S) const {
  if (!HasBounds) return 0;
  const double reach = S.HasStroke ? std::max(0.0f, S.StrokeWidth) : 0.0;
  return (double(MaxX) - MinX + reach) * (double(MaxY) - MinY + reach);
}

double TMarroSvgCanvasRenderer::PathCover(const TMarroSvgState& S) const {
  if (!HasBounds) return 0;
  const double reach = S.HasStroke ? std::max(0.0f, S.StrokeWidth) : 0.0;
  const double box = (double(MaxX) - MinX + reach) * (double(MaxY) - MinY + reach);
  // A thin outline across a large box, filled or stroked, paints far less
  // than the box: the area its outline encloses, its length times its width.
  double enclosed = 0, length = 0, figure = 0;
  float startX = 0, startY = 0, lastX = 0, lastY = 0;
  const auto edge = [&](float X, float Y) {
    figure += double(lastX) * Y - double(X) * lastY;
    length += std::hypot(double(X) - lastX, double(Y) - lastY);
    lastX = X;
    lastY = Y;
  };
  for (const TPathEntry& e : PathRecords) {
    switch (e.Op) {
      case poMoveTo:
        edge(startX, startY);
        enclosed += std::fabs(figure) / 2;
        figure = 0;
        startX = lastX = e.P0;
        startY = lastY = e.P1;
        break;
      case poLineTo:
        edge(e.P0, e.P1);
        break;
      case poCurveTo:
        edge(e.P0, e.P1);
        edge(e.P2, e.P3);
        edge(e.P4, e.P5);
        break;
      case poClosePath:
        edge(startX, startY);
        break;
    }
  }
  edge(startX, startY);
  enclosed += std::fabs(figure) / 2;
  double cover = 0;
  if (S.HasFill) cover += enclosed;
  if (S.HasStroke) cover += length * (reach + 1);
  return std::min(box, cover);
}

// A layer past the cover budget shows nothing and keeps to a few pixels.
void TMarroSvgCanvasRenderer::BeginOpacityGroup(float Opacity) {
  if (!Canvas) return;
  // An unbounded layer inside nested content covers the whole drawing.
  if (SpendCover(INFINITY, -INFINITY, -INFINITY, INFINITY, INFINITY))
    Canvas->PushOpacity(Opacity);
  else
    Canvas->PushOpacityInRect(0, 0, 0, 0, 0);
}

void TMarroSvgCanvasRenderer::BeginBoundedOpacityGroup(float Opacity, float X, float Y, float Width,
                                                       float Height) {
  if (!Canvas) return;
  if (SpendCover(double(Width) * Height, X, Y, double(X) + Width, double(Y) + Height))
    Canvas->PushOpacityInRect(Opacity, X, Y, Width, Height);
  else
    Canvas->PushOpacityInRect(0, X, Y, 0, 0);
}

void TMarroSvgCanvasRenderer::EndOpacityGroup() {
  if (Canvas) Canvas->PopOpacity();
}

void TMarroSvgCanvasRenderer::ClipToPath(bool EvenOdd) {
  if (Canvas) Canvas->PushPathClip(Rule(EvenOdd));
  ResetPath();
}

void TMarroSvgCanvasRenderer::ClipToPathInRect(bool EvenOdd, float X, float Y, float Width,
                                               float Height) {
  if (Canvas) Canvas->PushPathClipInRect(Rule(EvenOdd), X, Y, Width, Height);
  ResetPath();
}

// --- Painting ----------------------------------------------------------------------------------

void TMarroSvgCanvasRenderer::StrokeSolid(const TMarroSvgState& State) {
  Canvas->StrokePath(WithOpacity(State.Stroke, State.StrokeOpacity), State.StrokeWidth);
}

void TMarroSvgCanvasRenderer::DrawPath(const TMarroSvgState& S) {
  if (!Canvas) {
    ResetPath();
    return;
  }
  if (S.HasStroke) {
    Canvas->SetLineCapJoin(S.LineCap, S.LineJoin);
    if (!S.DashArray.empty()) Canvas->SetDash(S.DashArray, S.DashOffset);
  }
  bool kept = false;
  const double reach = S.HasStroke ? std::max(0.0f, S.StrokeWidth) / 2.0 : 0.0;
  if (!SpendRasterWork(S, kept) ||
      !SpendCover(kept ? PathBox(S) : PathCover(S), MinX - reach, MinY - reach, MaxX + reach,
                  MaxY + reach)) {
    Canvas->EndPath();
    Canvas->SetLineCapJoin(mlcButt, mljMiter);
    Canvas->ClearDash();
    ResetPath();
    return;
  }
  bool fill = S.HasFill;
  bool blendPushed = false;
  if (S.BlendMode != 0) {
    // A canvas that cannot blend paints the element's stroke only.
    blendPushed = Canvas->BeginBlendMode(S.BlendMode);
    if (!blendPushed) fill = false;
  }
  const bool urlFill = fill && !S.FillUrl.empty();
  const bool urlStroke = S.HasStroke && !S.StrokeUrl.empty();
  const auto strokeAfterFill = [&] {
    if (!S.HasStroke) return;
    ReplayPath();
    if (urlStroke)
      StrokePathGradient(S);
    else
      StrokeSolid(S);
  };
  const TMarroWebColor fillColor = WithOpacity(S.Fill, S.FillOpacity);
  if (urlFill && IsPatternRef(S.FillUrl)) {
    FillPathPattern(S, S.EvenOdd);
    strokeAfterFill();
  } else if (urlFill) {
    FillPathGradient(S, S.EvenOdd);
    strokeAfterFill();
  } else if (!fill) {
    if (urlStroke)
      StrokePathGradient(S);
    else if (S.HasStroke)
      StrokeSolid(S);
    else
      Canvas->EndPath();
  } else if (!S.HasStroke || urlStroke) {
    Canvas->FillPath(fillColor, Rule(S.EvenOdd));
    if (urlStroke) {
      ReplayPath();
      StrokePathGradient(S);
    }
  } else if (S.StrokeFirst) {
    StrokeSolid(S);
    ReplayPath();
    Canvas->FillPath(fillColor, Rule(S.EvenOdd));
  } else {
    Canvas->FillStrokePath(fillColor, WithOpacity(S.Stroke, S.StrokeOpacity), S.StrokeWidth,
                           Rule(S.EvenOdd));
  }
  if (blendPushed) Canvas->EndBlendMode();
  Canvas->SetLineCapJoin(mlcButt, mljMiter);
  Canvas->ClearDash();
  ResetPath();
}

namespace {

// SVG 1.1 "Gradient stops": a stop whose offset is below an earlier stop's
// takes the largest earlier offset, so the stops keep their document order
// on a canvas that orders colour points by offset.
std::vector<float> PaintedOffsets(const TMarroSvgGradient& Gradient) {
  std::vector<float> offsets;
  offsets.reserve(Gradient.Stops.size());
  float largest = 0;
  for (const TMarroSvgGradientStop& stop : Gradient.Stops) {
    largest = std::max(largest, stop.Offset);
    offsets.push_back(largest);
  }
  return offsets;
}

}  // namespace

void TMarroSvgCanvasRenderer::AddGradientStops(TMarroGradientBase& Layer,
                                               const TMarroSvgGradient& Gradient, float Opacity) {
  const std::vector<float> offsets = PaintedOffsets(Gradient);
  for (size_t k = 0; k < Gradient.Stops.size(); ++k) {
    TMarroColorPoint point;
    InitColorPoint(point, offsets[k], WithOpacity(Gradient.Stops[k].Color, Opacity));
    Layer.ColorPoints.push_back(point);
  }
}

void TMarroSvgCanvasRenderer::AddSpreadStops(TMarroLinearGradientLayer& Layer,
                                             const TMarroSvgGradient& G, TMarroPointF Start,
                                             TMarroPointF End, float BoxX, float BoxY, float BoxW,
                                             float BoxH, float Opacity) {
  const double dx = double(End.X) - Start.X;
  const double dy = double(End.Y) - Start.Y;
  const double length2 = dx * dx + dy * dy;
  if (!G.HasSpread || G.Spread == 0 || G.Stops.size() < 2 || !(length2 >= 1e-9)) {
    Layer.StartPoint = Start;
    Layer.EndPoint = End;
    AddGradientStops(Layer, G, Opacity);
    return;
  }
  double tmin = 0, tmax = 1;
  const double corners[4][2] = {
      {BoxX, BoxY}, {BoxX + BoxW, BoxY}, {BoxX, BoxY + BoxH}, {BoxX + BoxW, BoxY + BoxH}};
  for (const auto& p : corners) {
    const double t = ((p[0] - Start.X) * dx + (p[1] - Start.Y) * dy) / length2;
    tmin = std::min(tmin, t);
    tmax = std::max(tmax, t);
  }
  double lo = std::floor(tmin);
  double hi = std::ceil(tmax);
  if (lo >= hi) hi = lo + 1;
  if (hi - lo > kMaxSpreadPeriods) {
    const double middle = std::floor((tmin + tmax) / 2);
    lo = middle - kMaxSpreadPeriods / 2;
    hi = middle + kMaxSpreadPeriods / 2;
  }
  const int32_t count = int32_t(hi - lo);
  if (size_t(count) * G.Stops.size() > kMaxUnrolledPoints) {
    Layer.StartPoint = Start;
    Layer.EndPoint = End;
    Layer.Spread = G.Spread;
    AddGradientStops(Layer, G, Opacity);
    return;
  }
  Layer.StartPoint = {float(Start.X + lo * dx), float(Start.Y + lo * dy)};
  Layer.EndPoint = {float(Start.X + hi * dx), float(Start.Y + hi * dy)};
  const double w = 1.0 / count;
  const std::vector<float> offsets = PaintedOffsets(G);
  Layer.ColorPoints.reserve(Layer.ColorPoints.size() + size_t(count) * G.Stops.size());
  for (int32_t i = 0; i < count; ++i) {
    const bool reverse = G.Spread == 2 && (int64_t(i + lo) % 2 != 0);
    const size_t n = G.Stops.size();
    for (size_t k = 0; k < n; ++k) {
      const size_t index = reverse ? n - 1 - k : k;
      const double offset = reverse ? i * w + (1 - offsets[index]) * w : i * w + offsets[index] * w;
      TMarroColorPoint point;
      InitColorPoint(point, float(offset), WithOpacity(G.Stops[index].Color, Opacity));
      Layer.ColorPoints.push_back(point);
    }
  }
}

namespace {

TMarroPointF MapPoint(const TMarroMatrix& M, float X, float Y) {
  TMarroPointF p;
  MatrixTransformPoint(M, X, Y, p.X, p.Y);
  return p;
}

}  // namespace

// Fills (Stroke false) or strokes the current path with the gradient that
// Url names.
static void PaintGradient(TMarroSvgCanvasRenderer& R, const TMarroSvgState& S, bool Stroke,
                          bool EvenOdd) {
  TMarroCanvas& canvas = *R.Canvas;
  const std::string& url = Stroke ? S.StrokeUrl : S.FillUrl;
  const float opacity = Stroke ? S.StrokeOpacity : S.FillOpacity;
  const TMarroSvgGradient* g = R.ResolveGradient(url);
  if (!g || g->Stops.empty()) {
    canvas.EndPath();
    return;
  }
  if (g->Stops.size() == 1) {
    const TMarroWebColor color = WithOpacity(g->Stops[0].Color, opacity);
    if (Stroke)
      canvas.StrokePath(color, S.StrokeWidth);
    else
      canvas.FillPath(color, Rule(EvenOdd));
    return;
  }
  const float bx = R.HasBounds ? R.MinX : 0;
  const float by = R.HasBounds ? R.MinY : 0;
  const float bw = R.HasBounds ? R.MaxX - R.MinX : 0;
  const float bh = R.HasBounds ? R.MaxY - R.MinY : 0;
  const bool box = !g->UserSpaceOnUse;
  if (box && !(R.HasBounds && bw >= 0.001f && bh >= 0.001f)) {
    canvas.EndPath();
    return;
  }
  TMarroMatrix t;
  const bool hasT = g->HasTransform;
  if (hasT) TMarroSvgRenderer::ParseTransform(t, g->Transform);
  // Bounding-box numbers of a stroke are turned into user space first.
  const bool toUser = box && Stroke;
  auto ux = [&](float v) { return toUser ? v * bw + bx : v; };
  auto uy = [&](float v) { return toUser ? v * bh + by : v; };
  auto setBoxTransform = [&](TMarroGradientBase& layer) {
    if (box && !Stroke) {
      layer.HasTransform = true;
      layer.Transform = {bw, 0, 0, bh, bx, by};
    }
  };
  if (g->Kind == 1) {
    TMarroRadialGradientLayer layer;
    setBoxTransform(layer);
    layer.Center = {ux(g->Cx), uy(g->Cy)};
    layer.RadiusX = toUser ? g->R * bw : g->R;
    layer.RadiusY = toUser ? g->R * bh : g->R;
    if (hasT) {
      layer.Center = MapPoint(t, layer.Center.X, layer.Center.Y);
      layer.RadiusX *= std::sqrt(t.A * t.A + t.B * t.B);
      layer.RadiusY *= std::sqrt(t.C * t.C + t.D * t.D);
    }
    TMarroSvgCanvasRenderer::AddGradientStops(layer, *g, opacity);
    if (Stroke)
      canvas.StrokePathRadial(&layer, S.StrokeWidth);
    else
      canvas.FillPathRadial(&layer, Rule(EvenOdd));
    return;
  }
  TMarroLinearGradientLayer layer;
  setBoxTransform(layer);
  TMarroPointF start{ux(g->X1), uy(g->Y1)};
  TMarroPointF end{ux(g->X2), uy(g->Y2)};
  if (hasT) {
    start = MapPoint(t, start.X, start.Y);
    end = MapPoint(t, end.X, end.Y);
  }
  if (box && !Stroke)
    TMarroSvgCanvasRenderer::AddSpreadStops(layer, *g, start, end, 0, 0, 1, 1, opacity);
  else
    TMarroSvgCanvasRenderer::AddSpreadStops(layer, *g, start, end, bx, by, bw, bh, opacity);
  if (Stroke)
    canvas.StrokePathLinear(&layer, S.StrokeWidth);
  else
    canvas.FillPathLinear(&layer, Rule(EvenOdd));
}

void TMarroSvgCanvasRenderer::FillPathGradient(const TMarroSvgState& State, bool EvenOdd) {
  if (Canvas) PaintGradient(*this, State, false, EvenOdd);
}

void TMarroSvgCanvasRenderer::StrokePathGradient(const TMarroSvgState& State) {
  if (Canvas) PaintGradient(*this, State, true, false);
}

// --- Masks and images --------------------------------------------------------------------------

void TMarroSvgCanvasRenderer::PushMask(const std::string& Href, float X, float Y, float Width,
                                       float Height) {
  const uint64_t image = LoadImage(Href);
  MaskStack.push_back(image != 0);
  if (image == 0) return;
  // CSS Masking 1 §7: outside the mask image the mask is 0. The canvas
  // stretches the image's edge pixels beyond it, so the mask is clipped to
  // the image's rectangle.
  Canvas->SaveState();
  Canvas->BeginPath();
  Canvas->MoveTo(X, Y);
  Canvas->LineTo(X + Width, Y);
  Canvas->LineTo(X + Width, Y + Height);
  Canvas->LineTo(X, Y + Height);
  Canvas->ClosePath();
  Canvas->PushPathClip(kMarroFillNonZero);
  Canvas->PushImageMask(image, X, Y, Width, Height);
}

void TMarroSvgCanvasRenderer::PopMask() {
  if (MaskStack.empty()) return;
  const bool pushed = MaskStack.back();
  MaskStack.pop_back();
  if (!pushed || !Canvas) return;
  Canvas->PopImageMask();
  Canvas->RestoreState();
}

void TMarroSvgCanvasRenderer::DrawImage(const std::string& Href, float X, float Y, float Width,
                                        float Height) {
  const uint64_t image = LoadImage(Href);
  if (image != 0) Canvas->DrawImage(image, X, Y, Width, Height);
}

bool TMarroSvgCanvasRenderer::ImageStaysInRect(const std::string& Href) {
  // A picture is stretched into its rectangle; a drawing may reach past it.
  const uint64_t image = LoadImage(Href);
  return image == 0 || !Canvas->GetImageSvg(image);
}

std::string TMarroSvgCanvasRenderer::ImageCacheKey(const std::string& Href) {
  if (Href.size() <= kShortImageKey || !Href.starts_with("data:")) return Href;
  uint32_t fnv = 2166136261u;
  uint32_t djb = 5381u;
  for (const char c : Href) {
    const auto byte = static_cast<uint8_t>(c);
    fnv = (fnv ^ byte) * 16777619u;
    djb = djb * 33u + byte;
  }
  char hashes[17];
  std::snprintf(hashes, sizeof hashes, "%08X%08X", fnv, djb);
  return "data:" + std::to_string(Href.size()) + ":" + hashes;
}

uint64_t TMarroSvgCanvasRenderer::LoadImage(const std::string& Href) {
  if (!Canvas) return 0;
  const std::string key = ImageCacheKey(Href);
  if (const auto found = ImageCache.find(key); found != ImageCache.end()) return found->second;
  if (!Href.starts_with("data:")) {
    const uint64_t image = Canvas->LoadImageFile(Href);
    if (image != 0) ImageCache[key] = image;
    return image;
  }
  // Cached as missing first: a data URI that does not decode is decoded once.
  ImageCache[key] = 0;
  std::vector<uint8_t> bytes;
  if (!DecodeDataUri(Href, bytes) || bytes.empty() || bytes.size() > size_t(INT32_MAX)) return 0;
  uint64_t image = 0;
  if (IsSvgBuffer(bytes.data(), int32_t(bytes.size()))) {
    image =
        Canvas->LoadSvgImage(reinterpret_cast<const char*>(bytes.data()), int32_t(bytes.size()));
  } else {
    TReadOnlyStream stream(bytes.data(), bytes.size());
    image = Canvas->LoadImageStream(&stream);
  }
  if (image != 0) ImageCache[key] = image;
  return image;
}

void TMarroSvgCanvasRenderer::ClearImages() {
  FreePatternTiles();
  if (Canvas) {
    for (const auto& [key, image] : ImageCache) {
      if (image != 0) Canvas->FreeImage(image);
    }
  }
  ImageCache.clear();
}

void TMarroSvgCanvasRenderer::Clear() {
  TMarroSvgRenderer::Clear();
  ResetPath();
}

// --- Patterns ----------------------------------------------------------------------------------

void TMarroSvgCanvasRenderer::InverseMapRect(const TMarroMatrix& M, float& X, float& Y, float& W,
                                             float& H) {
  const double det = double(M.D) * M.A - double(M.C) * M.B;
  if (std::fabs(det) < 1e-10) return;
  TMarroMatrix inverse;
  if (!MatrixInvert(M, inverse)) return;
  const float xs[4] = {X, X + W, X, X + W};
  const float ys[4] = {Y, Y, Y + H, Y + H};
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    float px = 0, py = 0;
    MatrixTransformPoint(inverse, xs[i], ys[i], px, py);
    if (i == 0) {
      minX = maxX = px;
      minY = maxY = py;
    } else {
      minX = std::min(minX, px);
      maxX = std::max(maxX, px);
      minY = std::min(minY, py);
      maxY = std::max(maxY, py);
    }
  }
  X = minX;
  Y = minY;
  W = maxX - minX;
  H = maxY - minY;
}

// A kept tile is drawn only where drawing its pattern afresh would give the
// same pixels. So its key holds everything its content reads besides the
// document: the tile's size, content transform and pixels; the viewport its
// percentages count against; how deep it lies, which the depth limits and
// the budgets of nested content read; and, once its content has read
// context-fill or context-stroke at this key, its marker's paint. What a
// budget refused while the tile was drawn is not in it, so such a tile is
// not kept at all (FillPathPattern).
std::string TMarroSvgCanvasRenderer::PatternTileKey(const TPatternTile& Tile) {
  // The numbers as their bytes: equal keys are tiles drawn alike.
  const TMarroMatrix content = Tile.HasContent ? Tile.Content : TMarroMatrix();
  std::string key = Tile.Id;
  key.push_back('\0');
  const auto append = [&key](const auto& Value) {
    key.append(reinterpret_cast<const char*>(&Value), sizeof Value);
  };
  append(Tile.Width);
  append(Tile.Height);
  append(Tile.HasContent);
  for (const float v : {content.A, content.B, content.C, content.D, content.E, content.F})
    append(v);
  append(Tile.PixelWidth);
  append(Tile.PixelHeight);
  append(Tile.ViewportWidth);
  append(Tile.ViewportHeight);
  append(Tile.PatternDepth);
  append(Tile.UseDepth);
  append(Tile.MarkerDepth);
  append(Tile.ReadsContextPaint);
  if (Tile.ReadsContextPaint) {
    append(Tile.HasContextFill);
    append(Tile.HasContextStroke);
    for (const TMarroWebColor& c : {Tile.ContextFill, Tile.ContextStroke}) {
      for (const uint8_t v : {c.Red, c.Green, c.Blue, c.Alpha, uint8_t(c.IsCurrentColor)})
        append(v);
    }
  }
  return key;
}

TMarroSvgCanvasRenderer::TPatternTile TMarroSvgCanvasRenderer::PatternTileHere(
    const std::string& Pattern, float Width, float Height, const TMarroMatrix& Content,
    bool HasContent, int32_t PixelWidth, int32_t PixelHeight) const {
  TPatternTile tile;
  tile.Id = Pattern;
  tile.Width = Width;
  tile.Height = Height;
  tile.Content = Content;
  tile.HasContent = HasContent;
  tile.PixelWidth = PixelWidth;
  tile.PixelHeight = PixelHeight;
  tile.ViewportWidth = ViewportWidth;
  tile.ViewportHeight = ViewportHeight;
  tile.PatternDepth = PatternDepth;
  tile.UseDepth = UseDepth;
  tile.MarkerDepth = MarkerDepth;
  tile.ContextFill = ContextFill;
  tile.ContextStroke = ContextStroke;
  tile.HasContextFill = HasContextFill;
  tile.HasContextStroke = HasContextStroke;
  return tile;
}

int64_t TMarroSvgCanvasRenderer::PatternTileBytes(const TPatternTile& Tile) {
  return int64_t(Tile.PixelWidth) * Tile.PixelHeight * 4;
}

uint64_t TMarroSvgCanvasRenderer::FindPatternTile(const std::string& Key) const {
  const auto found = PatternTileIndex.find(Key);
  return found == PatternTileIndex.end() ? 0 : found->second->Image;
}

void TMarroSvgCanvasRenderer::KeepPatternTile(TPatternTile Tile) {
  std::string key = PatternTileKey(Tile);
  if (const auto found = PatternTileIndex.find(key); found != PatternTileIndex.end()) {
    DropPatternTile(found->second);
  }
  PatternTileBytesHeld += PatternTileBytes(Tile);
  PatternTiles.push_back(std::move(Tile));
  PatternTileIndex.emplace(std::move(key), std::prev(PatternTiles.end()));
  // The oldest go first, never the tile just kept.
  while (PatternTileBytesHeld > kPatternTileBytes && PatternTiles.size() > 1)
    DropPatternTile(PatternTiles.begin());
}

void TMarroSvgCanvasRenderer::DropPatternTile(std::list<TPatternTile>::iterator Tile) {
  PatternTileIndex.erase(PatternTileKey(*Tile));
  PatternTileBytesHeld -= PatternTileBytes(*Tile);
  if (Canvas) Canvas->FreeImage(Tile->Image);
  PatternTiles.erase(Tile);
}

void TMarroSvgCanvasRenderer::FreePatternTiles() {
  if (Canvas) {
    for (const TPatternTile& tile : PatternTiles) Canvas->FreeImage(tile.Image);
  }
  PatternTiles.clear();
  PatternTileIndex.clear();
  PatternTileBytesHeld = 0;
  PatternTilesFilled.clear();
  PatternTilesReadingContext.clear();
}

bool TMarroSvgCanvasRenderer::TileOnDevicePixels(float X, float Y, float Width, float Height,
                                                 int32_t PixelWidth, int32_t PixelHeight) {
  TMarroMatrix m;
  if (!Canvas->GetTransform(m) || m.B != 0 || m.C != 0) return false;
  // Within a thousandth of a pixel: what a float's rounding moves.
  const auto whole = [](double V) { return std::fabs(V - std::nearbyint(V)) < 1e-3; };
  return std::fabs(double(m.A) * Width - PixelWidth) < 1e-3 &&
         std::fabs(double(m.D) * Height - PixelHeight) < 1e-3 && whole(double(m.A) * X + m.E) &&
         whole(double(m.D) * Y + m.F);
}

void TMarroSvgCanvasRenderer::RenderPatternContent(TDOMElement* Element) {
  RenderChildren(Element, RootState);
}

void TMarroSvgCanvasRenderer::FillPathPattern(const TMarroSvgState& S, bool EvenOdd) {
  TMarroSvgPatternInfo p;
  if (!GetPatternInfo(S.FillUrl, p) || !HasBounds) {
    Canvas->EndPath();
    return;
  }
  const bool vector = p.HasContent && p.ContentElement && PatternDepth < kMaxPatternDepth;
  uint64_t image = 0;
  if (!vector && !p.ImageHref.empty()) image = LoadImage(p.ImageHref);
  if (!vector && image == 0) {
    Canvas->EndPath();
    return;
  }
  float bx = MinX, by = MinY, bw = MaxX - MinX, bh = MaxY - MinY;
  if (bw <= 0 || bh <= 0) {
    Canvas->EndPath();
    return;
  }
  const float boxW = bw, boxH = bh;
  float tx = p.X, ty = p.Y, tw = p.Width, th = p.Height;
  if (!p.UserSpaceUnits) {
    tx = p.X * bw + bx;
    ty = p.Y * bh + by;
    tw = p.Width * bw;
    th = p.Height * bh;
  }
  Canvas->SaveState();
  Canvas->PushPathClip(Rule(EvenOdd));
  const bool opacityPushed = S.FillOpacity < 1;
  if (opacityPushed) Canvas->PushOpacity(S.FillOpacity);
  if (p.HasTransform) {
    const TMarroMatrix& m = p.Transform;
    Canvas->ApplyTransform(m.A, m.B, m.C, m.D, m.E, m.F);
    InverseMapRect(m, bx, by, bw, bh);
  }
  // Only the tiles that can show are drawn: those over the part of the box
  // inside the clip.
  float vx = bx, vy = by, vw = bw, vh = bh;
  if (float cx = 0, cy = 0, cw = 0, ch = 0; Canvas->GetClipBox(cx, cy, cw, ch)) {
    const float right = std::min(vx + vw, cx + cw), bottom = std::min(vy + vh, cy + ch);
    vx = std::max(vx, cx);
    vy = std::max(vy, cy);
    vw = std::max(0.0f, right - vx);
    vh = std::max(0.0f, bottom - vy);
  }
  const double i0 = std::floor((double(vx) - tx) / tw);
  const double i1 = std::ceil((double(vx) + vw - tx) / tw) - 1;
  const double j0 = std::floor((double(vy) - ty) / th);
  const double j1 = std::ceil((double(vy) + vh - ty) / th) - 1;
  const double count = (i1 - i0 + 1) * (j1 - j0 + 1);
  const bool countable = std::isfinite(count) && count >= 0;

  TMarroMatrix content;
  bool hasContent = false;
  if (p.HasViewBox) {
    content = {tw / p.VbWidth,          0, 0, th / p.VbHeight, -p.VbX * tw / p.VbWidth,
               -p.VbY * th / p.VbHeight};
    hasContent = true;
  } else if (p.ContentBoxUnits) {
    content = MatrixScaling(boxW, boxH);
    hasContent = true;
  }
  const auto applyContent = [&] {
    if (hasContent)
      Canvas->ApplyTransform(content.A, content.B, content.C, content.D, content.E, content.F);
  };
  const auto eachTile = [&](auto&& draw) {
    if (!countable || count > kMaxPatternTiles) return;
    for (double j = j0; j <= j1; ++j) {
      for (double i = i0; i <= i1; ++i) {
        if (!SpendNestedDraw()) return;
        draw(float(tx + i * tw), float(ty + j * th));
      }
    }
  };

  if (vector) {
    ++PatternDepth;
    std::vector<TPathEntry> savedRecords;
    savedRecords.swap(PathRecords);
    const float savedBounds[4] = {MinX, MinY, MaxX, MaxY};
    const bool savedHasBounds = HasBounds;
    ResetPath();
    float sx = 1, sy = 1;
    Canvas->GetScale(sx, sy);
    // The scale is a float: a tile that spans whole device pixels can come
    // out a hair over (20.0000003), and rounding that up would rasterise it
    // a pixel larger than the room it is drawn into.
    const auto pixels = [](double v) {
      if (!(v >= 1)) return 1;
      return int32_t(std::min<double>(kMaxTilePixels, std::ceil(v * (1 - 1e-6))));
    };
    const int32_t pw = pixels(double(sx) * tw);
    const int32_t ph = pixels(double(sy) * th);
    // A tile is rasterised once for every shape filled with the pattern at
    // this size, in this context, where that costs less than drawing it in
    // place: for five copies or more in a shape whose box (cut to the clip)
    // holds as many pixels as it does, or, a small one, for a shape filled
    // at this size before, whatever its area, where the tile's pixels fall
    // on device pixels (the raster then draws what the tile drawn in place
    // does, but for the shades of pixels an edge cuts; off the grid it
    // would blur dots and double lines). A larger
    // tile is drawn in place, a copy for each part of it that shows, and
    // so is a small one the first time it fills a shape with fewer than
    // five copies, or off the grid.
    const double covered = double(vw) * sx * double(vh) * sy;
    const double tilePixels = double(pw) * ph;
    uint64_t tile = 0;
    bool kept = false;
    if (countable && count >= 1 && tw > 0 && th > 0) {
      TPatternTile key = PatternTileHere(S.FillUrl, tw, th, content, hasContent, pw, ph);
      std::string keyText = PatternTileKey(key);
      if (PatternTilesReadingContext.contains(keyText)) {
        key.ReadsContextPaint = true;
        keyText = PatternTileKey(key);
      }
      const bool filledBefore = !PatternTilesFilled.insert(keyText).second;
      if ((count >= 5 && tilePixels <= covered) ||
          (filledBefore && tilePixels <= std::max(covered, kReusedTilePixels) &&
           TileOnDevicePixels(tx, ty, tw, th, pw, ph))) {
        if (KeepPatternTiles) tile = FindPatternTile(keyText);
        kept = tile != 0;
        if (tile == 0 && Canvas->BeginOffscreen(pw, ph)) {
          const int64_t refusals = BudgetRefusals, contextReads = ContextPaintReads;
          Canvas->ApplyTransform(pw / tw, 0, 0, ph / th, 0, 0);
          applyContent();
          RenderPatternContent(p.ContentElement);
          tile = Canvas->EndOffscreen();
          // A tile a budget cut is drawn for this shape alone.
          if (tile != 0 && KeepPatternTiles && BudgetRefusals == refusals) {
            if (ContextPaintReads != contextReads && !key.ReadsContextPaint) {
              PatternTilesReadingContext.insert(keyText);
              key.ReadsContextPaint = true;
            }
            key.Image = tile;
            KeepPatternTile(std::move(key));
            kept = true;
          }
        }
      }
    }
    if (tile != 0) {
      Canvas->DrawImageTiled(tile, tx, ty, tw, th, float(tx + i0 * tw), float(ty + j0 * th),
                             float((i1 - i0 + 1) * tw), float((j1 - j0 + 1) * th));
      if (!kept) Canvas->FreeImage(tile);
    } else {
      eachTile([&](float x, float y) {
        Canvas->SaveState();
        Canvas->ApplyTransform(1, 0, 0, 1, x, y);
        Canvas->BeginPath();
        Canvas->MoveTo(0, 0);
        Canvas->LineTo(tw, 0);
        Canvas->LineTo(tw, th);
        Canvas->LineTo(0, th);
        Canvas->ClosePath();
        Canvas->PushPathClip(kMarroFillNonZero);
        applyContent();
        RenderPatternContent(p.ContentElement);
        Canvas->RestoreState();
      });
    }
    PathRecords.swap(savedRecords);
    MinX = savedBounds[0];
    MinY = savedBounds[1];
    MaxX = savedBounds[2];
    MaxY = savedBounds[3];
    HasBounds = savedHasBounds;
    --PatternDepth;
  } else {
    float ix = p.ImageX, iy = p.ImageY, iw = p.ImageWidth, ih = p.ImageHeight;
    if (p.HasViewBox) {
      const float sx = tw / p.VbWidth, sy = th / p.VbHeight;
      ix = (p.ImageX - p.VbX) * sx;
      iy = (p.ImageY - p.VbY) * sy;
      iw = p.ImageWidth * sx;
      ih = p.ImageHeight * sy;
    } else if (p.ContentBoxUnits) {
      if (p.ImageWidth <= 1.01f && p.ImageHeight <= 1.01f) {
        ix = p.ImageX * tw;
        iy = p.ImageY * th;
        iw = p.ImageWidth * tw;
        ih = p.ImageHeight * th;
      } else {
        ix = iy = iw = ih = 0;
      }
    }
    if (!(iw > 0) || !(ih > 0)) {
      ix = iy = 0;
      iw = tw;
      ih = th;
    }
    if (std::fabs(ix) < 0.001f && std::fabs(iy) < 0.001f && std::fabs(iw - tw) < 0.001f &&
        std::fabs(ih - th) < 0.001f) {
      Canvas->DrawImageTiled(image, tx, ty, tw, th, bx, by, bw, bh);
    } else {
      eachTile([&](float x, float y) { Canvas->DrawImage(image, x + ix, y + iy, iw, ih); });
    }
  }
  if (opacityPushed) Canvas->PopOpacity();
  Canvas->RestoreState();
}

// --- Text --------------------------------------------------------------------------------------

void TMarroSvgCanvasRenderer::EnsureFont(const TMarroSvgState& S) {
  if (!Canvas) return;
  if (Font && FontFamily == S.FontFamily && std::fabs(FontSize - S.FontSize) <= 0.01f &&
      FontWeight == S.FontWeight && FontItalic == S.Italic) {
    return;
  }
  if (Font) Canvas->DeleteFont(Font);
  TMarroFontDescription description;
  description.Family = S.FontFamily;
  description.Size = S.FontSize;
  description.Weight = S.FontWeight;
  description.Style = S.Italic ? 1 : 0;
  FontMetrics = TMarroFontMetrics();
  Font = Canvas->CreateFont(description, FontMetrics);
  FontFamily = S.FontFamily;
  FontSize = S.FontSize;
  FontWeight = S.FontWeight;
  FontItalic = S.Italic;
}

float TMarroSvgCanvasRenderer::MeasureText(const std::string& Text, const TMarroSvgState& S) {
  EnsureFont(S);
  if (!Font || Text.empty()) return 0;
  const float width = Canvas->TextWidth(Text, Font);
  if (S.LetterSpacing != 0) {
    size_t pos = 0;
    int32_t count = 0;
    while (pos < Text.size()) {
      DecodeUtf8Char(Text, pos);
      ++count;
    }
    if (count >= 2) return width + float(count - 1) * S.LetterSpacing;
  }
  return width;
}

TMarroWebColor TMarroSvgCanvasRenderer::GradientFirstColor(const std::string& Id) {
  const TMarroSvgGradient* g = ResolveGradient(Id);
  if (!g || g->Stops.empty()) return TMarroWebColor::Transparent();
  return g->Stops.front().Color;
}

bool TMarroSvgCanvasRenderer::TextRunBox(const std::string& Text, float X, float Y,
                                         const TMarroSvgState& S, std::array<float, 4>& Box) {
  EnsureFont(S);
  return RunPaintBox(Text, X, BaselineY(Y, S), S, Box);
}

float TMarroSvgCanvasRenderer::BaselineY(float Y, const TMarroSvgState& S) const {
  const TMarroFontMetrics& m = FontMetrics;
  switch (S.DominantBaseline) {
    case 1:
      return Y + m.Ascent * 0.8f;
    case 2:
      return Y + m.XHeight * 0.5f;
    case 3:
      return Y + m.Ascent - m.Height * 0.5f;
    case 4:
      return Y + m.Ascent * 0.5f;
    case 5:
    case 7:
      return Y - m.Descent;
    case 6:
      return Y + m.Ascent;
    default:
      return Y;
  }
}

namespace {

// Calls Each(run, offset) for the runs a text is drawn as, whole or a
// character at a time where letter spacing moves the characters, up to
// and including the first for which Each returns false; returns the
// advance of the runs walked.
template <typename TEach>
float WalkTextRuns(TMarroCanvas& Canvas, uint64_t Font, const std::string& Text,
                   float LetterSpacing, TEach&& Each) {
  if (LetterSpacing == 0) {
    Each(std::string_view(Text), 0.0f);
    return Canvas.TextWidth(Text, Font);
  }
  float advance = 0;
  size_t pos = 0;
  while (pos < Text.size()) {
    const size_t start = pos;
    DecodeUtf8Char(Text, pos);
    const std::string_view ch(Text.data() + start, pos - start);
    const bool more = Each(ch, advance);
    advance += Canvas.TextWidth(ch, Font) + LetterSpacing;
    if (!more) break;
  }
  return advance > 0 ? advance - LetterSpacing : 0;
}

}  // namespace

bool TMarroSvgCanvasRenderer::RunPaintBox(const std::string& Text, float X, float Y,
                                          const TMarroSvgState& S, std::array<float, 4>& Box) {
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  Box = {float(kInfinity), float(kInfinity), float(-kInfinity), float(-kInfinity)};
  const bool stroke = S.HasStroke && S.StrokeWidth > 0;
  if (!Font || Text.empty() || (!S.HasFill && !stroke)) return true;
  const TMarroFontMetrics& m = FontMetrics;
  double left = kInfinity, top = kInfinity, right = -kInfinity, bottom = -kInfinity;
  const auto add = [&](double L, double T, double R, double B) {
    left = std::min(left, L);
    top = std::min(top, T);
    right = std::max(right, R);
    bottom = std::max(bottom, B);
  };
  // The glyphs' own ink, as the run is drawn: whole, or a character at a
  // time where letter spacing moves them.
  bool inkKnown = true;
  const double advance =
      WalkTextRuns(*Canvas, Font, Text, S.LetterSpacing, [&](std::string_view Run, float At) {
        TMarroTextInk ink;
        inkKnown = Canvas->TextInk(Run, Font, ink);
        if (inkKnown && ink.Left <= ink.Right) {
          add(X + At + ink.Left, Y + ink.Top, X + At + ink.Right, Y + ink.Bottom);
        }
        return inkKnown;
      });
  if (!inkKnown) {
    // Glyphs keep to their advances and to the ascent and descent but for
    // overhangs (italics, accents), mostly within an em.
    const double em = std::max(std::fabs(double(S.FontSize)), double(m.Height));
    left = X - em;
    right = X + std::max(double(Canvas->TextWidth(Text, Font)), double(MeasureText(Text, S))) + em;
    top = Y - m.Ascent - em;
    bottom = Y - m.Ascent + m.Height + em;
  }
  // An outline's pen, its miters up to the limit of 10 pen widths long.
  if (stroke && left <= right) {
    const double reach = 5 * double(S.StrokeWidth);
    left -= reach;
    top -= reach;
    right += reach;
    bottom += reach;
  }
  if (S.TextDecoration != 0) {
    // The lines DrawText draws, half their thickness either side.
    const double half = 0.025 * S.FontSize;
    if (S.TextDecoration & 1)
      add(X, Y + 0.15 * S.FontSize - half, X + advance, Y + 0.15 * S.FontSize + half);
    if (S.TextDecoration & 2) add(X, Y - m.Ascent - half, X + advance, Y - m.Ascent + half);
    if (S.TextDecoration & 4)
      add(X, Y - m.XHeight * 0.5 - half, X + advance, Y - m.XHeight * 0.5 + half);
  }
  if (!(left <= right)) return true;
  Box = {float(left), float(top), float(right), float(bottom)};
  return std::isfinite(Box[0]) && std::isfinite(Box[1]) && std::isfinite(Box[2]) &&
         std::isfinite(Box[3]);
}

void TMarroSvgCanvasRenderer::DrawText(const std::string& Text, float X, float Y,
                                       const TMarroSvgState& S) {
  EnsureFont(S);
  if (!Font) return;
  const TMarroFontMetrics& m = FontMetrics;
  Y = BaselineY(Y, S);
  const bool fill = S.HasFill;
  const bool stroke = S.HasStroke && S.StrokeWidth > 0;
  if (!fill && !stroke) return;
  // A run the clip hides is not drawn or counted: its ink, measured once
  // for its font, lies outside the clip.
  std::array<float, 4> box;
  if (Culling && RunPaintBox(Text, X, Y, S, box) &&
      (!(box[0] <= box[2]) ||
       Canvas->RectOutsideClip(box[0], box[1], box[2] - box[0], box[3] - box[1]))) {
    return;
  }
  const double textWidth = Canvas->TextWidth(Text, Font);
  if (!SpendCover(textWidth * m.Height, X, double(Y) - m.Ascent, X + textWidth,
                  double(Y) - m.Ascent + m.Height)) {
    return;
  }
  TMarroWebColor fillColor = S.Fill;
  if (!S.FillUrl.empty()) {
    const TMarroWebColor first = GradientFirstColor(S.FillUrl);
    if (first.Alpha != 0) fillColor = first;
  }
  fillColor = WithOpacity(fillColor, S.FillOpacity);
  const TMarroWebColor strokeColor = WithOpacity(S.Stroke, S.StrokeOpacity);

  const auto drawRun = [&](std::string_view run, float x) {
    if (fill && stroke) {
      if (S.StrokeFirst) {
        Canvas->DrawTextOutlined(run, Font, m, strokeColor, S.StrokeWidth, x, Y);
        Canvas->DrawTextBaseline(run, Font, m, fillColor, x, Y);
      } else {
        Canvas->DrawTextBaseline(run, Font, m, fillColor, x, Y);
        Canvas->DrawTextOutlined(run, Font, m, strokeColor, S.StrokeWidth, x, Y);
      }
    } else if (fill) {
      Canvas->DrawTextBaseline(run, Font, m, fillColor, x, Y);
    } else {
      Canvas->DrawTextOutlined(run, Font, m, strokeColor, S.StrokeWidth, x, Y);
    }
  };
  const float total =
      WalkTextRuns(*Canvas, Font, Text, S.LetterSpacing, [&](std::string_view run, float at) {
        drawRun(run, X + at);
        return true;
      });
  if (S.TextDecoration != 0) {
    const TMarroWebColor color = fill ? fillColor : strokeColor;
    const float thickness = 0.05f * S.FontSize;
    if (S.TextDecoration & 1) {
      const float y = Y + 0.15f * S.FontSize;
      Canvas->DrawLine(X, y, X + total, y, color, thickness, kMarroDashSolid);
    }
    if (S.TextDecoration & 2) {
      const float y = Y - m.Ascent;
      Canvas->DrawLine(X, y, X + total, y, color, thickness, kMarroDashSolid);
    }
    if (S.TextDecoration & 4) {
      const float y = Y - m.XHeight * 0.5f;
      Canvas->DrawLine(X, y, X + total, y, color, thickness, kMarroDashSolid);
    }
  }
}

}  // namespace marro
