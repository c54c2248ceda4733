// How far the content of a translucent group or element reaches, so that its
// layer need not cover the whole canvas: nested translucent groups would
// otherwise each blend a full-canvas layer.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

// Measures the box that an element and its descendants may paint, as left, top, right and bottom,
// and bounds translucent groups by it where it is known. AddElementBounds chooses the way to
// measure by element name: shapes are measured directly, while containers go through
// AddContentBounds, which asks ElementExtent for each child. Boxes start inverted, at plus and
// minus infinity, and only grow, so left above right means that nothing is painted. A false result
// means that the reach is unknown, and the box, perhaps partly grown by then, must not be used.
constexpr float kBoxInfinity = std::numeric_limits<float>::infinity();

// std::fmin and std::fmax pass over a NaN operand, so a coordinate that maps to NaN leaves its
// sides of the box as they were.
void ExtendBox(const TMarroMatrix& M, float X, float Y, float (&Box)[4]) {
  float x = 0, y = 0;
  MatrixTransformPoint(M, X, Y, x, y);
  Box[0] = std::fmin(Box[0], x);
  Box[1] = std::fmin(Box[1], y);
  Box[2] = std::fmax(Box[2], x);
  Box[3] = std::fmax(Box[3], y);
}

// All four corners are mapped because M may rotate or skew. A 10 by 10 square at the origin turned
// by 45 degrees spans about -7 to 7 across; its corners (0, 0) and (10, 10) alone would give a box
// of no width.
void ExtendBoxByRect(const TMarroMatrix& M, float L, float T, float R, float B,
                     float (&Box)[4]) {
  ExtendBox(M, L, T, Box);
  ExtendBox(M, R, T, Box);
  ExtendBox(M, R, B, Box);
  ExtendBox(M, L, B, Box);
}

// The box of every point of an outline. A Bezier segment lies inside the
// hull of its control points, so they bound it too.
class TOutlineExtent final : public TMarroSvgPathSink {
 public:
  // A move counts even if nothing is drawn from it, so the box may be larger than the ink but not
  // smaller.
  void MoveTo(float X, float Y) override {
    started_ = true;
    Add(X, Y);
  }
  void LineTo(float X, float Y) override {
    Start();
    Add(X, Y);
  }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override {
    Start();
    Add(X1, Y1);
    Add(X2, Y2);
    Add(X, Y);
  }
  // Closing returns to the start of the subpath, a point that is in the box already.
  void ClosePath() override {}

  std::array<float, 4> Box = {kBoxInfinity, kBoxInfinity, -kBoxInfinity, -kBoxInfinity};

 private:
  // An outline that does not begin with a move starts at the origin.
  void Start() {
    if (!started_) MoveTo(0, 0);
  }
  void Add(float X, float Y) {
    Box[0] = std::fmin(Box[0], X);
    Box[1] = std::fmin(Box[1], Y);
    Box[2] = std::fmax(Box[2], X);
    Box[3] = std::fmax(Box[3], Y);
  }
  bool started_ = false;
};

// Walks up from Node to the root, so the cost is the depth of Node; a null Node gives false.
bool IsAncestorOrSelf(const TDOMNode* Candidate, const TDOMNode* Node) {
  for (; Node; Node = Node->ParentNode) {
    if (Node == Candidate) return true;
  }
  return false;
}

}  // namespace

// The rectangle only allows a smaller layer. Dropping it, as here, gives the same picture at the
// cost of an unbounded group.
void TMarroSvgRenderer::BeginBoundedOpacityGroup(float Opacity, float, float, float, float) {
  BeginOpacityGroup(Opacity);
}

void TMarroSvgRenderer::ClipToPathInRect(bool EvenOdd, float, float, float, float) {
  ClipToPath(EvenOdd);
}

// Answering false makes AddShapeBounds report an image with a size and a reference as unknown, and
// with it every group that measures it.
bool TMarroSvgRenderer::ImageStaysInRect(const std::string&) {
  return false;
}

// Pushed tells the caller whether a group was opened. The box passed on is in the coordinates
// inside the element's own transform, since AddElementBounds does not apply that transform;
// ElementExtent adds it separately.
void TMarroSvgRenderer::BeginBoundedOpacity(TDOMElement* Element, const TMarroSvgState& State,
                                            bool& Pushed) {
  // Written as a negated comparison so that a NaN opacity also opens a group.
  Pushed = !(State.Opacity >= 1);
  if (!Pushed) return;
  if (!Culling) {
    BeginOpacityGroup(State.Opacity);
    return;
  }
  float box[4] = {kBoxInfinity, kBoxInfinity, -kBoxInfinity, -kBoxInfinity};
  // An empty box fails the first two tests, as its left is above its right. The differences are
  // tested, not the sides, because two finite floats far apart can still differ by more than a
  // float holds. Each of these cases falls back to the unbounded group.
  if (AddElementBounds(Element, State, TMarroMatrix(), box) && box[0] <= box[2] &&
      box[1] <= box[3] && std::isfinite(box[2] - box[0]) && std::isfinite(box[3] - box[1])) {
    BeginBoundedOpacityGroup(State.Opacity, box[0], box[1], box[2] - box[0], box[3] - box[1]);
  } else {
    BeginOpacityGroup(State.Opacity);
  }
}

// Measured once for each element, without stroke or transform, so the result holds under any
// state. Callers add the stroke's outset themselves. The box stays inverted for an outline without
// points.
const std::array<float, 4>& TMarroSvgRenderer::OutlineBox(TDOMElement* Element,
                                                          const std::string& Name) {
  const auto [found, added] = OutlineBoxes.try_emplace(Element);
  if (!added) return found->second;
  TOutlineExtent outline;
  if (Name == "path") {
    EmitPathCommands(ElementPathData(Element).Commands, outline);
  } else {
    // polyline and polygon, drawn only with two points or more.
    const TMarroSingleArray& points = ElementPoints(Element);
    // More than three numbers means at least two points. With a list of odd length the last number
    // has no partner and is passed over.
    for (size_t i = 0; points.size() > 3 && i + 1 < points.size(); i += 2) {
      if (i == 0)
        outline.MoveTo(points[i], points[i + 1]);
      else
        outline.LineTo(points[i], points[i + 1]);
    }
  }
  found->second = outline.Box;
  return found->second;
}

// Gathers the size figures of a path, polyline or polygon: steps, box and length. Steps and box
// are filled in on every call, while the length, which needs a pass over all points, is kept in
// OutlineLengths.
TMarroSvgRenderer::TOutlineCost TMarroSvgRenderer::OutlineCost(TDOMElement* Element,
                                                               const std::string& Name) {
  TOutlineCost cost;
  if (Name == "path") {
    cost.Steps = ElementPathData(Element).Outline.size();
  } else {
    // Two numbers make a point, and a polygon has one step more for its closing edge: eight
    // numbers give 4 + 1 = 5 steps.
    cost.Steps = ElementPoints(Element).size() / 2 + (Name == "polygon" ? 1 : 0);
  }
  const std::array<float, 4>& box = OutlineBox(Element, Name);
  // An outline without points leaves the position and size at their defaults instead of passing
  // infinities on.
  if (box[0] <= box[2] && box[1] <= box[3]) {
    cost.Left = box[0];
    cost.Top = box[1];
    // Subtracted as double, since the distance between two large floats of opposite sign can
    // overflow a float.
    cost.Width = double(box[2]) - box[0];
    cost.Height = double(box[3]) - box[1];
  }
  const auto [found, added] = OutlineLengths.try_emplace(Element);
  if (!added) {
    cost.Length = found->second;
    return cost;
  }
  double length = 0;
  float lastX = 0, lastY = 0;
  const auto to = [&](float X, float Y) {
    // Adds the horizontal and vertical distances, which is never less than the straight length and
    // needs no square root: from (0, 0) to (3, 4) it adds 7, where the line is 5 long.
    length += std::fabs(double(X) - lastX) + std::fabs(double(Y) - lastY);
    lastX = X;
    lastY = Y;
  };
  if (Name == "path") {
    for (const TOutlineStep& step : ElementPathData(Element).Outline) {
      if (step.Op == 'M') {
        // A move carries the pen along without adding to the length.
        lastX = step.P[0];
        lastY = step.P[1];
      } else if (step.Op == 'L') {
        to(step.P[0], step.P[1]);
      } else if (step.Op == 'C') {
        // The way along the control points is at least as long as the curve, so the sum stays an
        // upper estimate for curves too.
        to(step.P[0], step.P[1]);
        to(step.P[2], step.P[3]);
        to(step.P[4], step.P[5]);
      }
    }
  } else {
    const TMarroSingleArray& points = ElementPoints(Element);
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
      if (i == 0) {
        lastX = points[0];
        lastY = points[1];
      } else {
        to(points[i], points[i + 1]);
      }
    }
  }
  // A sum that overflowed or became NaN is kept as infinity, so that comparisons with the length
  // still work.
  found->second = std::isfinite(length) ? length : std::numeric_limits<double>::infinity();
  cost.Length = found->second;
  return cost;
}

// State is the state of Parent itself, which its children inherit. One child of unknown reach
// makes the whole content unknown, and the loop stops there.
bool TMarroSvgRenderer::AddContentBounds(TDOMElement* Parent, const TMarroSvgState& State,
                                         const TMarroMatrix& Matrix, float (&Box)[4]) {
  // One slot for each possible mask from InkReads. Children that read the same properties share
  // one key, so GeometryKeyId, which copies strings and hashes them, runs once a mask and not once
  // a child.
  std::array<uint32_t, irAll + 1> keys;
  keys.fill(UINT32_MAX);
  for (TDOMNode* node = Parent->FirstChild; node; node = node->NextSibling) {
    if (node->NodeType != ntElement) continue;
    auto* child = static_cast<TDOMElement*>(node);
    const uint8_t reads = InkReads(child);
    if (keys[reads] == UINT32_MAX) keys[reads] = GeometryKeyId(State, reads);
    const TElementExtent& extent = ElementExtent(child, State, keys[reads]);
    if (!extent.Known) return false;
    const std::array<float, 4>& outer = extent.Outer;
    // A child that paints nothing has an inverted box. Its infinite corners must not be mapped, or
    // they would spread the box without end.
    if (outer[0] <= outer[2] && outer[1] <= outer[3])
      ExtendBoxByRect(Matrix, outer[0], outer[1], outer[2], outer[3], Box);
  }
  return true;
}

// Known with an unchanged box means that the shape paints nothing; NotAShape leaves the element to
// the other cases of AddElementBounds. Markers are not included here.
TMarroSvgRenderer::TShapeExtent TMarroSvgRenderer::AddShapeBounds(TDOMElement* Element,
                                                                  const std::string& Name,
                                                                  const TMarroSvgState& State,
                                                                  const TMarroMatrix& Matrix,
                                                                  float (&Box)[4]) {
  // A miter reaches at most the miter limit (4) times half the width out;
  // square caps less.
  const float outset = State.HasStroke ? 2 * std::fabs(State.StrokeWidth) : 0;
  const auto length = [&](const char* Attribute, float Reference) {
    return ParseLengthPercent(GetAttr(Element, Attribute, "0"), Reference);
  };
  if (Name == "rect" || Name == "image") {
    const float x = length("x", ViewportWidth), y = length("y", ViewportHeight);
    const float w = length("width", ViewportWidth), h = length("height", ViewportHeight);
    // Written so that a NaN size counts as empty, like a zero or negative one.
    if (!(w > 0 && h > 0)) return TShapeExtent::Known;
    if (Name == "image") {
      const std::string href = GetHref(Element);
      if (href.empty()) return TShapeExtent::Known;
      if (!ImageStaysInRect(href)) return TShapeExtent::Unknown;
      ExtendBoxByRect(Matrix, x, y, x + w, y + h, Box);
    } else {
      ExtendBoxByRect(Matrix, x - outset, y - outset, x + w + outset, y + h + outset, Box);
    }
  } else if (Name == "circle" || Name == "ellipse") {
    const float cx = length("cx", ViewportWidth), cy = length("cy", ViewportHeight);
    // The larger radius serves both directions, which may make the box of an ellipse too large but
    // not too small. With cx 50, r 10 and a stroke width of 2, reach is 10 + 4 = 14 and the box
    // runs from 36 to 64.
    const float r = Name == "circle" ? length("r", ViewportDiagonal())
                                     : std::fmax(length("rx", ViewportWidth),
                                                 length("ry", ViewportHeight));
    const float reach = std::fmax(r, 0.0f) + outset;
    ExtendBoxByRect(Matrix, cx - reach, cy - reach, cx + reach, cy + reach, Box);
  } else if (Name == "line") {
    const float x1 = length("x1", ViewportWidth), y1 = length("y1", ViewportHeight);
    const float x2 = length("x2", ViewportWidth), y2 = length("y2", ViewportHeight);
    ExtendBoxByRect(Matrix, std::fmin(x1, x2) - outset, std::fmin(y1, y2) - outset,
                    std::fmax(x1, x2) + outset, std::fmax(y1, y2) + outset, Box);
  } else if (Name == "path" || Name == "polyline" || Name == "polygon") {
    const std::array<float, 4>& outline = OutlineBox(Element, Name);
    if (outline[0] <= outline[2] && outline[1] <= outline[3]) {
      ExtendBoxByRect(Matrix, outline[0] - outset, outline[1] - outset, outline[2] + outset,
                      outline[3] + outset, Box);
    }
  } else {
    return TShapeExtent::NotAShape;
  }
  return TShapeExtent::Known;
}

// With this answer nothing counts as hidden, so SkippedOutsideClip passes over only elements known
// to paint nothing.
bool TMarroSvgRenderer::BoxOutsideClip(float, float, float, float) {
  return false;
}

// State is the element's own computed state, not its parent's. The element's transform is left to
// the caller, and Matrix maps the element's inner coordinates to those of Box.
bool TMarroSvgRenderer::AddElementBounds(TDOMElement* Element, const TMarroSvgState& State,
                                         const TMarroMatrix& Matrix, float (&Box)[4]) {
  const std::string name = LowerNodeName(Element);
  if (name == "title" || name == "desc" || name == "metadata" || name == "defs" ||
      name == "symbol" || name == "lineargradient" || name == "radialgradient" ||
      name == "pattern" || name == "clippath" || name == "mask" || name == "marker" ||
      name == "style") {
    return true;  // draws nothing where it stands
  }
  const auto length = [&](const char* Attribute, float Reference) {
    return ParseLengthPercent(GetAttr(Element, Attribute, "0"), Reference);
  };
  // The group's state goes on as the parent state of its children.
  if (name == "g" || name == "a") return AddContentBounds(Element, State, Matrix, Box);
  switch (AddShapeBounds(Element, name, State, Matrix, Box)) {
    case TShapeExtent::Known:
      if (name == "line" || name == "path" || name == "polyline")
        return AddMarkerBounds(Element, name, State, Matrix, Box);
      return true;
    case TShapeExtent::Unknown:
      return false;
    case TShapeExtent::NotAShape:
      break;
  }
  // Takes over an extent that was measured in the coordinates of M, and passes on whether it was
  // known.
  const auto addExtent = [&](const TElementExtent& Extent, const TMarroMatrix& M) {
    const std::array<float, 4>& outer = Extent.Outer;
    if (Extent.Known && outer[0] <= outer[2] && outer[1] <= outer[3])
      ExtendBoxByRect(M, outer[0], outer[1], outer[2], outer[3], Box);
    return Extent.Known;
  };
  if (name == "text") {
    std::array<float, 4> text;
    if (!TextBox(Element, State, text)) return false;
    if (text[0] <= text[2] && text[1] <= text[3])
      ExtendBoxByRect(Matrix, text[0], text[1], text[2], text[3], Box);
  } else if (name == "switch") {
    TDOMElement* chosen = SwitchChoice(Element);
    // No child chosen means that nothing is drawn, which is a known extent.
    if (!chosen) return true;
    return addExtent(ElementExtent(chosen, State, ExtentKeyId(chosen, State)), Matrix);
  } else if (name == "svg") {
    const TNestedViewport viewport = NestedViewport(Element);
    if (viewport.Clip) {
      // Nothing it holds shows outside its rectangle.
      ExtendBoxByRect(Matrix, viewport.X, viewport.Y, viewport.X + viewport.Width,
                      viewport.Y + viewport.Height, Box);
      return true;
    }
    const float savedWidth = ViewportWidth;
    const float savedHeight = ViewportHeight;
    // Percentages inside resolve against the nested viewport, and GeometryKeyId puts the viewport
    // size in its keys. The old size must therefore be back before anything else outside is
    // measured.
    EnterNestedViewport(viewport);
    const bool known = AddContentBounds(Element, State,
                                        MatrixMultiply(Matrix, NestedContentMatrix(viewport)), Box);
    ViewportWidth = savedWidth;
    ViewportHeight = savedHeight;
    return known;
  } else if (name == "use") {
    // As the walk draws it: nothing for a reference to itself or to what
    // holds it. A chain of uses longer than the walk draws is not measured.
    const std::string href = GetHref(Element);
    if (href.size() < 2 || href[0] != '#') return true;
    const auto found = Elements.find(href.substr(1));
    if (found == Elements.end() || IsAncestorOrSelf(found->second, Element)) return true;
    // ExtentDepth counts the uses being measured around this one. Giving up as unknown, not as
    // empty, keeps deeper content from being skipped.
    if (ExtentDepth >= kMaxUseDepth) return false;
    TDOMElement* target = found->second;
    // The transforms the walk applies, each left out where it does.
    TMarroMatrix matrix = Matrix;
    const auto shift = [&matrix](float X, float Y) {
      if (std::fabs(X) > kEpsilon || std::fabs(Y) > kEpsilon)
        matrix = MatrixMultiply(matrix, MatrixTranslation(X, Y));
    };
    shift(length("x", ViewportWidth), length("y", ViewportHeight));
    ++ExtentDepth;
    bool known = false;
    // AddElementBounds reports a symbol as painting nothing where it stands, so a used symbol must
    // be measured through its children, with its state computed here. Any other target goes
    // through ElementExtent, which applies the target's own transform and remembers the result.
    if (LowerNodeName(target) != "symbol") {
      known = addExtent(ElementExtent(target, State, ExtentKeyId(target, State)), matrix);
    } else {
      TMarroSvgState targetState;
      ComputeState(targetState, target, State);
      const float w = length("width", ViewportWidth), h = length("height", ViewportHeight);
      float vx = 0, vy = 0, vw = 0, vh = 0;
      ParseViewBox(GetAttr(target, "viewBox"), vx, vy, vw, vh);
      // Maps the view box onto the width and height of the use. With a width of 200 and a view box
      // from x 10 of width 100, sx is 2, and content at x 60 is moved to 50 and then scaled to
      // 100. The scaling must be multiplied in before the shift for that order.
      if (vw > kEpsilon && vh > kEpsilon && w > kEpsilon && h > kEpsilon) {
        const float sx = w / vw, sy = h / vh;
        if (std::fabs(sx - 1) > kEpsilon || std::fabs(sy - 1) > kEpsilon)
          matrix = MatrixMultiply(matrix, MatrixScaling(sx, sy));
        shift(-vx, -vy);
      }
      known = AddContentBounds(target, targetState, matrix, Box);
    }
    --ExtentDepth;
    return known;
  } else {
    // An unknown name must not count as empty, or content that does draw could be cut off or
    // skipped.
    return false;  // what else may draw
  }
  return true;
}

}  // namespace marro
