// Shape elements and their markers: each reads its geometry, builds its
// outline through the path operations and hands it to DrawPath inside the
// common drawing frame (transform, clip, mask, opacity).
#include <cmath>
#include <numbers>

#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

// 4 (sqrt(2) - 1) / 3: the control distance of a quarter ellipse.
constexpr float kArcK = 0.5522847771644592f;

// Turns a direction into degrees in (-180, 180]. With y growing downwards, Degrees(10, 0) is 90
// and points down the screen.
float Degrees(float Dy, float Dx) {
  // Two coinciding points have no direction and count as pointing along +x. The test also matches
  // a negative zero, for which atan2 could answer 180.
  if (Dx == 0 && Dy == 0) return 0;
  return static_cast<float>(std::atan2(double(Dy), double(Dx)) * 180.0 / std::numbers::pi);
}

// Saves the state, applies the element's transform, clip, mask and opacity,
// runs Draw and takes all of it back.
template <typename TDraw>
void DrawInFrame(TMarroSvgRenderer& Renderer, TDOMElement* Element, const TMarroSvgState& State,
                 TDraw Draw) {
  Renderer.SaveState();
  Renderer.ApplyElementTransform(Element);
  // When the clip step returns false, Draw is never called and nothing is pushed, but the state
  // saved above still has to be restored.
  if (Renderer.ApplyClipPath(Element, &State)) {
    // Both flags start false and are filled in by the calls below, so only a mask or opacity group
    // that was really opened is closed again.
    bool maskPushed = false;
    bool opacityPushed = false;
    Renderer.ApplyMask(Element, maskPushed);
    Renderer.BeginBoundedOpacity(Element, State, opacityPushed);
    Draw();
    // Closed in the reverse order of opening: the opacity group lies inside the mask, so it has to
    // end before the mask is popped.
    if (opacityPushed) Renderer.EndOpacityGroup();
    if (maskPushed) Renderer.PopMask();
  }
  Renderer.RestoreState();
}

// SVG 2 "The 'circle' element" and "The 'ellipse' element": the outline
// starts at (cx + rx, cy) and runs clockwise, which is where a dash pattern
// starts.
void EllipseOutline(TMarroSvgRenderer& R, float Cx, float Cy, float Rx, float Ry) {
  // A Bezier quarter needs its control points this fraction of the radius away from its ends. For
  // Rx = 100 that is about 55.2 along the tangent.
  const float kx = kArcK * Rx;
  const float ky = kArcK * Ry;
  R.MoveTo(Cx + Rx, Cy);
  R.CurveTo(Cx + Rx, Cy + ky, Cx + kx, Cy + Ry, Cx, Cy + Ry);
  R.CurveTo(Cx - kx, Cy + Ry, Cx - Rx, Cy + ky, Cx - Rx, Cy);
  R.CurveTo(Cx - Rx, Cy - ky, Cx - kx, Cy - Ry, Cx, Cy - Ry);
  R.CurveTo(Cx + kx, Cy - Ry, Cx + Rx, Cy - ky, Cx + Rx, Cy);
  R.ClosePath();
}

}  // namespace

void TMarroSvgRenderer::DrawRect(TDOMElement* Element, const TMarroSvgState& State) {
  const float x = ParseLengthPercent(GetAttr(Element, "x", "0"), ViewportWidth);
  const float y = ParseLengthPercent(GetAttr(Element, "y", "0"), ViewportHeight);
  const float w = ParseLengthPercent(GetAttr(Element, "width", "0"), ViewportWidth);
  const float h = ParseLengthPercent(GetAttr(Element, "height", "0"), ViewportHeight);
  float rx = ParseLengthPercent(GetAttr(Element, "rx", "0"), ViewportWidth);
  float ry = ParseLengthPercent(GetAttr(Element, "ry", "0"), ViewportHeight);
  // Also the result for a missing width or height, which defaults to "0". Leaving here keeps the
  // frame from being opened for nothing.
  if (w <= 0 || h <= 0) return;
  // SVG 2 "The 'rect' element": a negative radius is an error and counts as
  // auto, so the corners never bulge outwards.
  const bool rxAuto = GetAttr(Element, "rx").empty() || rx < 0;
  // Tested before the clamp below, which would turn a negative radius into 0 and make it look like
  // an explicit "0".
  const bool ryAuto = GetAttr(Element, "ry").empty() || ry < 0;
  rx = std::fmax(rx, 0.0f);
  ry = std::fmax(ry, 0.0f);
  // A missing radius takes the value of the other one, while an explicit "0" stays 0. At most one
  // of the two lines acts, since each needs one radius positive and the other zero.
  if (rx > 0 && ry == 0 && ryAuto) ry = rx;
  if (ry > 0 && rx == 0 && rxAuto) rx = ry;
  DrawInFrame(*this, Element, State, [&] {
    if (!(rx > 0) && !(ry > 0)) {
      MoveTo(x, y);
      LineTo(x + w, y);
      LineTo(x + w, y + h);
      LineTo(x, y + h);
      ClosePath();
    } else {
      // Each radius is limited to half its side only after the copying above. With w = 10, h = 4
      // and just rx = 8, ry becomes 8 first, then rx is cut to 5 and ry to 2. Limiting rx before
      // the copy could give a different ry.
      rx = std::fmin(rx, w / 2);
      ry = std::fmin(ry, h / 2);
      const float kx = kArcK * rx;
      const float ky = kArcK * ry;
      // Runs clockwise from the end of the top left corner. When a radius is exactly half its
      // side, the straight piece between the two corners has length zero.
      MoveTo(x + rx, y);
      LineTo(x + w - rx, y);
      CurveTo(x + w - rx + kx, y, x + w, y + ry - ky, x + w, y + ry);
      LineTo(x + w, y + h - ry);
      CurveTo(x + w, y + h - ry + ky, x + w - rx + kx, y + h, x + w - rx, y + h);
      LineTo(x + rx, y + h);
      CurveTo(x + rx - kx, y + h, x, y + h - ry + ky, x, y + h - ry);
      LineTo(x, y + ry);
      CurveTo(x, y + ry - ky, x + rx - kx, y, x + rx, y);
      ClosePath();
    }
    DrawPath(State);
  });
}

void TMarroSvgRenderer::DrawCircle(TDOMElement* Element, const TMarroSvgState& State) {
  const float cx = ParseLengthPercent(GetAttr(Element, "cx", "0"), ViewportWidth);
  const float cy = ParseLengthPercent(GetAttr(Element, "cy", "0"), ViewportHeight);
  // A radius belongs to neither axis, so a percentage is taken of the viewport diagonal instead of
  // its width or height.
  const float r = ParseLengthPercent(GetAttr(Element, "r", "0"), ViewportDiagonal());
  if (r <= 0) return;
  DrawInFrame(*this, Element, State, [&] {
    EllipseOutline(*this, cx, cy, r, r);
    DrawPath(State);
  });
}

void TMarroSvgRenderer::DrawEllipse(TDOMElement* Element, const TMarroSvgState& State) {
  const float cx = ParseLengthPercent(GetAttr(Element, "cx", "0"), ViewportWidth);
  const float cy = ParseLengthPercent(GetAttr(Element, "cy", "0"), ViewportHeight);
  const float rx = ParseLengthPercent(GetAttr(Element, "rx", "0"), ViewportWidth);
  const float ry = ParseLengthPercent(GetAttr(Element, "ry", "0"), ViewportHeight);
  if (rx <= 0 || ry <= 0) return;
  DrawInFrame(*this, Element, State, [&] {
    EllipseOutline(*this, cx, cy, rx, ry);
    DrawPath(State);
  });
}

void TMarroSvgRenderer::DrawLine(TDOMElement* Element, const TMarroSvgState& State) {
  // A line has no interior to fill, so without a stroke nothing is drawn, its markers included.
  // AddMarkerBounds repeats this test and must stay in step with it.
  if (!State.HasStroke) return;
  const float x1 = ParseLengthPercent(GetAttr(Element, "x1", "0"), ViewportWidth);
  const float y1 = ParseLengthPercent(GetAttr(Element, "y1", "0"), ViewportHeight);
  const float x2 = ParseLengthPercent(GetAttr(Element, "x2", "0"), ViewportWidth);
  const float y2 = ParseLengthPercent(GetAttr(Element, "y2", "0"), ViewportHeight);
  DrawInFrame(*this, Element, State, [&] {
    MoveTo(x1, y1);
    LineTo(x2, y2);
    DrawPath(State);
    // A single segment has the same direction at both ends. MarkerPlaces computes the same points
    // and angle for the bounds, so a change here belongs there too.
    const float angle = Degrees(y2 - y1, x2 - x1);
    RenderMarkers(State, x1, y1, x2, y2, angle, angle);
  });
}

// Finds where the start and end markers of a line, polyline or path sit and which way they point.
// Drawing and AddMarkerBounds both build on it. Any other name, polygon included, gives false, as
// does a shape with too little geometry, and Places is then left as it was.
bool TMarroSvgRenderer::MarkerPlaces(TDOMElement* Element, const std::string& Name,
                                     TMarkerPlaces& Places) {
  if (Name == "line") {
    Places.StartX = ParseLengthPercent(GetAttr(Element, "x1", "0"), ViewportWidth);
    Places.StartY = ParseLengthPercent(GetAttr(Element, "y1", "0"), ViewportHeight);
    Places.EndX = ParseLengthPercent(GetAttr(Element, "x2", "0"), ViewportWidth);
    Places.EndY = ParseLengthPercent(GetAttr(Element, "y2", "0"), ViewportHeight);
    Places.StartAngle = Places.EndAngle =
        Degrees(Places.EndY - Places.StartY, Places.EndX - Places.StartX);
    return true;
  }
  if (Name == "polyline") {
    const TMarroSingleArray& points = ElementPoints(Element);
    // At least two full pairs are needed; this also keeps the indices e - 1 and e - 2 below in
    // range.
    if (points.size() <= 3) return false;
    // Index of the last pair's x. An odd number at the end is dropped: 7 values make 3 pairs, so e
    // is 4.
    const size_t e = 2 * (points.size() / 2 - 1);
    Places = {points[0],
              points[1],
              points[e],
              points[e + 1],
              Degrees(points[3] - points[1], points[2] - points[0]),
              Degrees(points[e + 1] - points[e - 1], points[e] - points[e - 2])};
    return true;
  }
  if (Name == "path") {
    const TParsedPath& parsed = ElementPathData(Element);
    if (parsed.Commands.empty()) return false;
    const TMarroSvgPathEnds& ends = parsed.Ends;
    // Both angles stay 0 when the path has no direction to offer, so its markers are still placed,
    // just not turned.
    Places = {ends.StartX, ends.StartY, ends.EndX, ends.EndY, 0, 0};
    if (ends.HasDirection) {
      Places.StartAngle = Degrees(ends.FirstY - ends.StartY, ends.FirstX - ends.StartX);
      Places.EndAngle = Degrees(ends.EndY - ends.PrevY, ends.EndX - ends.PrevX);
    }
    return true;
  }
  return false;
}

void TMarroSvgRenderer::DrawPoly(TDOMElement* Element, const TMarroSvgState& State, bool Closed) {
  const TMarroSingleArray& points = ElementPoints(Element);
  if (points.size() <= 3) return;
  const size_t pairs = points.size() / 2;
  DrawInFrame(*this, Element, State, [&] {
    // The budget covers the outline alone. If it is refused, the markers below are still placed.
    if (OutlineWithinBudget(OutlineCost(Element, Closed ? "polygon" : "polyline"), State)) {
      MoveTo(points[0], points[1]);
      for (size_t i = 1; i < pairs; ++i) LineTo(points[2 * i], points[2 * i + 1]);
      if (Closed) ClosePath();
      DrawPath(State);
    }
    TMarkerPlaces places;
    // Only the open form carries markers; a polygon skips them here and in MarkerPlaces.
    if (!Closed && MarkerPlaces(Element, "polyline", places)) {
      RenderMarkers(State, places.StartX, places.StartY, places.EndX, places.EndY,
                    places.StartAngle, places.EndAngle);
    }
  });
}

void TMarroSvgRenderer::DrawPathElement(TDOMElement* Element, const TMarroSvgState& State) {
  const TParsedPath& parsed = ElementPathData(Element);
  // The same test as in MarkerPlaces, made early so that an empty path opens no frame.
  if (parsed.Commands.empty()) return;
  DrawInFrame(*this, Element, State, [&] {
    if (OutlineWithinBudget(OutlineCost(Element, "path"), State)) {
      EmitOutline(parsed.Outline);
      DrawPath(State);
    }
    TMarkerPlaces places;
    if (MarkerPlaces(Element, "path", places)) {
      RenderMarkers(State, places.StartX, places.StartY, places.EndX, places.EndY,
                    places.StartAngle, places.EndAngle);
    }
  });
}

void TMarroSvgRenderer::DrawImageElement(TDOMElement* Element, const TMarroSvgState& State) {
  const std::string href = GetHref(Element);
  const float x = ParseLengthPercent(GetAttr(Element, "x", "0"), ViewportWidth);
  const float y = ParseLengthPercent(GetAttr(Element, "y", "0"), ViewportHeight);
  const float w = ParseLengthPercent(GetAttr(Element, "width", "0"), ViewportWidth);
  const float h = ParseLengthPercent(GetAttr(Element, "height", "0"), ViewportHeight);
  if (href.empty() || w <= 0 || h <= 0) return;
  DrawInFrame(*this, Element, State, [&] { DrawImage(href, x, y, w, h); });
}

// --- Markers -----------------------------------------------------------------------------------

namespace {

// Limits how deeply markers may nest, which ends the recursion when a marker's content places the
// same marker again. Depths 0 to 3 are accepted, so a fifth level is refused.
constexpr int32_t kMaxMarkerDepth = 4;

}  // namespace

// Places the start marker first and the end marker second, so the end marker paints on top where
// they overlap. A reference that yields no id is passed over without affecting the other end.
void TMarroSvgRenderer::RenderMarkers(const TMarroSvgState& State, float StartX, float StartY,
                                      float EndX, float EndY, float StartAngle, float EndAngle) {
  if (State.MarkerStart.empty() && State.MarkerMid.empty() && State.MarkerEnd.empty()) return;
  const float strokeWidth = State.StrokeWidth;
  if (!State.MarkerStart.empty()) {
    const std::string id = ExtractUrlId(State.MarkerStart);
    if (!id.empty()) RenderMarker(id, StartX, StartY, StartAngle, strokeWidth, State, true);
  }
  if (!State.MarkerEnd.empty()) {
    const std::string id = ExtractUrlId(State.MarkerEnd);
    if (!id.empty()) RenderMarker(id, EndX, EndY, EndAngle, strokeWidth, State, false);
  }
}

namespace {

// The context-fill and context-stroke of a marker's content, set from the
// shape that places it while the content is walked.
class TMarkerContext {
 public:
  TMarkerContext(TMarroSvgRenderer& Renderer, const TMarroSvgState& Shape)
      : renderer_(Renderer),
        fill_(Renderer.ContextFill),
        stroke_(Renderer.ContextStroke),
        hasFill_(Renderer.HasContextFill),
        hasStroke_(Renderer.HasContextStroke) {
    Renderer.ContextFill = Shape.Fill;
    Renderer.ContextStroke = Shape.Stroke;
    // Only a plain colour can be handed on; a paint given by url counts as having no context
    // paint.
    Renderer.HasContextFill = Shape.HasFill && Shape.FillUrl.empty();
    Renderer.HasContextStroke = Shape.HasStroke && Shape.StrokeUrl.empty();
    ++Renderer.MarkerDepth;
  }
  ~TMarkerContext() {
    --renderer_.MarkerDepth;
    renderer_.ContextFill = fill_;
    renderer_.ContextStroke = stroke_;
    renderer_.HasContextFill = hasFill_;
    renderer_.HasContextStroke = hasStroke_;
  }
  // A copy would run the destructor twice, lowering MarkerDepth once too often.
  TMarkerContext(const TMarkerContext&) = delete;
  TMarkerContext& operator=(const TMarkerContext&) = delete;

 private:
  TMarroSvgRenderer& renderer_;
  TMarroWebColor fill_;
  TMarroWebColor stroke_;
  bool hasFill_;
  bool hasStroke_;
};

}  // namespace

// Looks the marker up and computes the matrix from its content to the shape's coordinates. Returns
// null, with Matrix untouched, for an unknown id, an element that is not a marker, or nesting at
// the limit. It only reads MarkerDepth; callers raise it through TMarkerContext.
TDOMElement* TMarroSvgRenderer::PlacedMarker(const std::string& Id, float X, float Y, float Angle,
                                             float StrokeWidth, bool IsStart,
                                             TMarroMatrix& Matrix) {
  const auto found = Elements.find(Id);
  if (found == Elements.end() || LowerNodeName(found->second) != "marker") return nullptr;
  TDOMElement* marker = found->second;
  if (MarkerDepth >= kMaxMarkerDepth) return nullptr;
  const float markerWidth = ParseLength(GetAttr(marker, "markerWidth", "3"));
  const float markerHeight = ParseLength(GetAttr(marker, "markerHeight", "3"));
  const float refX = ParseLength(GetAttr(marker, "refX", "0"));
  const float refY = ParseLength(GetAttr(marker, "refY", "0"));
  const std::string orient = GetAttr(marker, "orient", "auto");
  const std::string units = GetAttr(marker, "markerUnits", "strokeWidth");
  const std::string viewBox = GetAttr(marker, "viewBox");
  float vbX = 0, vbY = 0, vbW = 0, vbH = 0;
  ParseViewBox(viewBox, vbX, vbY, vbW, vbH);
  float sx = 1, sy = 1;
  if (!viewBox.empty() && vbW > 0 && vbH > 0) {
    sx = markerWidth / vbW;
    sy = markerHeight / vbH;
  }

  // Factors are appended on the right and the rightmost acts first on a content point. With
  // markerWidth 3, viewBox 0 0 10 10, refX 10, stroke width 2 and angle 0, sx is 0.3: content x =
  // 10 becomes 3, then 0, and lands on X, while x = 0 becomes -3, then -6, and lands at X - 6.
  TMarroMatrix m = MatrixTranslation(X, Y);
  if (orient == "auto" || orient == "auto-start-reverse") {
    float a = Angle;
    // Turns the start marker round so that one arrow shape points outwards at both ends.
    if (IsStart && orient == "auto-start-reverse") a += 180;
    m = MatrixMultiply(m, MatrixRotation(a));
  }
  if (units == "strokeWidth") m = MatrixMultiply(m, MatrixScaling(StrokeWidth, StrokeWidth));
  // The reference point is given in viewBox units, so it is scaled by sx and sy here, because this
  // shift acts after that scaling.
  m = MatrixMultiply(m, MatrixTranslation(-sx * (refX - vbX), -sy * (refY - vbY)));
  m = MatrixMultiply(m, MatrixScaling(sx, sy));
  Matrix = MatrixMultiply(m, MatrixTranslation(-vbX, -vbY));
  return marker;
}

void TMarroSvgRenderer::RenderMarker(const std::string& Id, float X, float Y, float Angle,
                                     float StrokeWidth, const TMarroSvgState& State, bool IsStart) {
  TMarroMatrix m;
  TDOMElement* marker = PlacedMarker(Id, X, Y, Angle, StrokeWidth, IsStart, m);
  if (!marker) return;
  // Markers placed directly by a shape are free; nested ones each cost one unit. The depth limit
  // alone would not hold the work down: if each marker holds ten lines with two markers each, one
  // marker leads to 20, 400 and then 8000.
  if (MarkerDepth > 0) {
    if (DrawBudget < 1) return;
    --DrawBudget;
  }
  SaveState();
  ApplyTransform(m);
  {
    // The inner block ends the context before RestoreState, once the content has been drawn.
    TMarkerContext context(*this, State);
    TMarroSvgState markerState;
    // Computed from RootState and not from the placing shape's state, so the shape's paint reaches
    // the content through the context only.
    ComputeState(markerState, marker, RootState);
    RenderChildren(marker, markerState);
  }
  RestoreState();
}

// Extends Box by the markers RenderMarkers would draw, using the same placement, context and
// state. True also means that there was nothing to add; false comes only from AddContentBounds.
bool TMarroSvgRenderer::AddMarkerBounds(TDOMElement* Element, const std::string& Name,
                                        const TMarroSvgState& State, const TMarroMatrix& Matrix,
                                        float (&Box)[4]) {
  if (State.MarkerStart.empty() && State.MarkerEnd.empty()) return true;
  if (Name == "line" && !State.HasStroke) return true;  // drawn not at all
  TMarkerPlaces places;
  if (!MarkerPlaces(Element, Name, places)) return true;
  const auto add = [&](const std::string& Reference, float X, float Y, float Angle, bool IsStart) {
    const std::string id = ExtractUrlId(Reference);
    if (id.empty()) return true;
    TMarroMatrix m;
    TDOMElement* marker = PlacedMarker(id, X, Y, Angle, State.StrokeWidth, IsStart, m);
    if (!marker) return true;
    // Needed for measuring as well, since markers inside the content have to meet the same depth
    // limit.
    TMarkerContext context(*this, State);
    TMarroSvgState markerState;
    ComputeState(markerState, marker, RootState);
    // Content goes through the marker's matrix first and the shape's Matrix after it.
    return AddContentBounds(marker, markerState, MatrixMultiply(Matrix, m), Box);
  };
  // A failure at the start marker ends the evaluation, so the end marker is then not measured.
  return (State.MarkerStart.empty() ||
          add(State.MarkerStart, places.StartX, places.StartY, places.StartAngle, true)) &&
         (State.MarkerEnd.empty() ||
          add(State.MarkerEnd, places.EndX, places.EndY, places.EndAngle, false));
}

}  // namespace marro
