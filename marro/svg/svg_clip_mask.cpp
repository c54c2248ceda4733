// Clip paths and masks: the outlines of the referenced element's children,
// gathered in the current user space into one path that becomes the clip.
// A mask whose content is an image masks by that image instead.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

constexpr float kArcK = 0.5522847771644592f;
constexpr int32_t kMaxClipUseDepth = 10;
// A clipped use is bounded for its mask only when it holds no more elements
// than this: measuring larger content costs more than the mask it saves.
constexpr int32_t kSmallContentElements = 16;
constexpr int32_t kClipGeometryBudget = 100000;

TDOMElement* AsElement(TDOMNode* Node) {
  return Node && Node->NodeType == ntElement ? static_cast<TDOMElement*>(Node) : nullptr;
}

bool IsIdentity(const TMarroMatrix& M) {
  return std::fabs(M.A - 1) <= 1e-4f && std::fabs(M.B) <= 1e-4f && std::fabs(M.C) <= 1e-4f &&
         std::fabs(M.D - 1) <= 1e-4f && std::fabs(M.E) <= 1e-4f && std::fabs(M.F) <= 1e-4f;
}

// Path operations that add to a clip outline, every point mapped through a
// matrix first.
class TTransformedPath : public TMarroSvgPathSink {
 public:
  TTransformedPath(TMarroSvgRenderer::TClipOutline& Outline, const TMarroMatrix& Matrix)
      : outline_(Outline), m_(Matrix), identity_(IsIdentity(Matrix)) {}
  void MoveTo(float X, float Y) override { Add('M', {X, Y}); }
  void LineTo(float X, float Y) override { Add('L', {X, Y}); }
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override {
    Add('C', {X1, Y1, X2, Y2, X, Y});
  }
  void ClosePath() override { Add('Z', {}); }

 private:
  void Add(char Op, std::initializer_list<float> Points) {
    TMarroSvgRenderer::TClipOutline::TStep step;
    step.Op = Op;
    std::copy(Points.begin(), Points.end(), step.P);
    for (size_t i = 0; !identity_ && i + 1 < Points.size(); i += 2)
      MatrixTransformPoint(m_, step.P[i], step.P[i + 1], step.P[i], step.P[i + 1]);
    outline_.Steps.push_back(step);
  }
  TMarroSvgRenderer::TClipOutline& outline_;
  TMarroMatrix m_;
  bool identity_;
};

// The command list made absolute, H and V turned into L, with every point
// mapped through M; an arc keeps its radii, angle and flags.
TMarroSvgPathCmdList MapPathCommands(const TMarroSvgPathCmdList& Commands, const TMarroMatrix& M) {
  TMarroSvgPathCmdList out;
  out.reserve(Commands.size());
  float cx = 0, cy = 0, sx = 0, sy = 0;
  for (const TMarroSvgPathCmd& command : Commands) {
    const char letter = command.Command;
    const bool relative = letter >= 'a' && letter <= 'z';
    const char upper = relative ? char(letter - 32) : letter;
    const TMarroSingleArray& v = command.Values;
    TMarroSvgPathCmd mapped;
    mapped.Command = upper;
    auto point = [&](float x, float y) {
      if (relative) {
        x += cx;
        y += cy;
      }
      return std::pair<float, float>(x, y);
    };
    auto push = [&](float x, float y) {
      float mx = 0, my = 0;
      MatrixTransformPoint(M, x, y, mx, my);
      mapped.Values.push_back(mx);
      mapped.Values.push_back(my);
    };
    switch (upper) {
      case 'M':
      case 'L':
      case 'T':
        for (size_t i = 0; i + 1 < v.size(); i += 2) {
          const auto [x, y] = point(v[i], v[i + 1]);
          push(x, y);
          cx = x;
          cy = y;
          if (upper == 'M' && i == 0) {
            sx = x;
            sy = y;
          }
        }
        break;
      case 'H':
        mapped.Command = 'L';
        for (float value : v) {
          cx = relative ? cx + value : value;
          push(cx, cy);
        }
        break;
      case 'V':
        mapped.Command = 'L';
        for (float value : v) {
          cy = relative ? cy + value : value;
          push(cx, cy);
        }
        break;
      case 'C':
      case 'S':
      case 'Q': {
        const size_t n = upper == 'C' ? 6 : 4;
        for (size_t i = 0; i + n <= v.size(); i += n) {
          const float bx = cx, by = cy;
          for (size_t j = 0; j < n; j += 2) {
            float x = v[i + j], y = v[i + j + 1];
            if (relative) {
              x += bx;
              y += by;
            }
            push(x, y);
            cx = x;
            cy = y;
          }
        }
        break;
      }
      case 'A':
        for (size_t i = 0; i + 7 <= v.size(); i += 7) {
          for (size_t j = 0; j < 5; ++j) mapped.Values.push_back(v[i + j]);
          const auto [x, y] = point(v[i + 5], v[i + 6]);
          push(x, y);
          cx = x;
          cy = y;
        }
        break;
      case 'Z':
        cx = sx;
        cy = sy;
        break;
      default:
        break;
    }
    out.push_back(std::move(mapped));
  }
  return out;
}

}  // namespace

bool TMarroSvgRenderer::ApplyClipPath(const TDOMElement* Element, const TMarroSvgState* State) {
  const std::string id = ExtractUrlId(GetAttr(Element, "clip-path"));
  if (id.empty()) return true;
  const auto found = Elements.find(id);
  if (found == Elements.end()) return true;
  // A clip to nothing hides the element; the canvas would push no clip for
  // an empty path and leave it drawn in full.
  if (!BuildClipOutline(ClipOutlineOf(found->second))) return false;
  // What the element draws bounds what the clip costs: a clip across the
  // whole drawing on one small shape masks only the shape's box. Only a
  // shape, or a use of a few, is measured here, from a budget of its own:
  // larger content (a texture each region of a map clips) costs no more
  // than the clip's own box, and nested clips already share one mask.
  const std::string name = LowerNodeName(Element);
  constexpr float kFar = std::numeric_limits<float>::infinity();
  float box[4] = {kFar, kFar, -kFar, -kFar};
  bool bounded = false;
  if (State && Culling && name != "g" && name != "a" && name != "svg" && name != "switch" &&
      !UsesText(Element)) {
    // Content past that budget is simply not bounded here: no guard of the
    // walk's own measuring.
    const int32_t saved = BoundsBudget;
    const int64_t refused = BoundsRefused;
    BoundsBudget = kSmallContentElements;
    bounded = AddElementBounds(const_cast<TDOMElement*>(Element), *State, TMarroMatrix(), box);
    BoundsBudget = saved;
    BoundsRefused = refused;
  }
  if (bounded && std::isfinite(box[2] - box[0]) && std::isfinite(box[3] - box[1])) {
    // Nothing drawn: an empty box.
    if (box[0] > box[2] || box[1] > box[3]) box[0] = box[1] = box[2] = box[3] = 0;
    ClipToPathInRect(false, box[0], box[1], box[2] - box[0], box[3] - box[1]);
  } else {
    ClipToPath(false);
  }
  return true;
}

bool TMarroSvgRenderer::UsesText(const TDOMElement* Element) const {
  if (LowerNodeName(Element) != "use") return false;
  const std::string href = GetHref(Element);
  if (href.size() < 2 || href[0] != '#') return false;
  const auto found = Elements.find(href.substr(1));
  if (found == Elements.end()) return false;
  // Depth first over the content, no further than a small use's elements.
  int32_t seen = 0;
  const TDOMNode* node = found->second;
  while (node && seen <= kSmallContentElements) {
    if (const TDOMElement* element = AsElement(const_cast<TDOMNode*>(node))) {
      ++seen;
      // A use inside may lead to text as well.
      const std::string name = LowerNodeName(element);
      if (name == "text" || name == "use") return true;
    }
    if (node->FirstChild && node->NodeType == ntElement) {
      node = node->FirstChild;
      continue;
    }
    while (node && node != found->second && !node->NextSibling) node = node->ParentNode;
    if (!node || node == found->second) break;
    node = node->NextSibling;
  }
  return false;
}

const TMarroSvgRenderer::TClipOutline& TMarroSvgRenderer::ClipOutlineOf(const TDOMElement* Clip) {
  const auto [found, added] = ClipOutlines.try_emplace(Clip);
  TClipOutline& outline = found->second;
  // Percentages in the content count against the viewport.
  if (!added && outline.ViewportWidth == ViewportWidth &&
      outline.ViewportHeight == ViewportHeight) {
    return outline;
  }
  outline = TClipOutline();
  outline.ViewportWidth = ViewportWidth;
  outline.ViewportHeight = ViewportHeight;
  ClipGeometryBudget = kClipGeometryBudget;
  for (TDOMNode* node = Clip->FirstChild; node; node = node->NextSibling) {
    const TDOMElement* child = AsElement(node);
    if (!child) continue;
    TMarroMatrix m;
    GetElementTransform(child, m);
    AddClipGeometry(child, m, outline);
  }
  ++ClipOutlinesMade;
  return outline;
}

bool TMarroSvgRenderer::BuildClipOutline(const TClipOutline& Outline) {
  if (Outline.Steps.empty()) return false;
  for (const TClipOutline::TStep& step : Outline.Steps) {
    const float* p = step.P;
    switch (step.Op) {
      case 'M':
        MoveTo(p[0], p[1]);
        break;
      case 'L':
        LineTo(p[0], p[1]);
        break;
      case 'C':
        CurveTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        break;
      default:
        ClosePath();
        break;
    }
  }
  return true;
}

void TMarroSvgRenderer::ApplyMask(const TDOMElement* Element, bool& MaskPushed) {
  MaskPushed = false;
  std::string value = GetAttr(Element, "mask");
  if (value.empty()) value = GetStyleProperty(GetElementStyleText(Element), "mask");
  const std::string id = ExtractUrlId(value);
  if (id.empty()) return;
  const auto found = Elements.find(id);
  if (found == Elements.end() || LowerNodeName(found->second) != "mask") return;
  TDOMElement* mask = found->second;

  const TDOMElement* image = nullptr;
  std::string href;
  for (TDOMNode* node = mask->FirstChild; node && !image; node = node->NextSibling) {
    const TDOMElement* child = AsElement(node);
    if (!child) continue;
    const std::string name = LowerNodeName(child);
    if (name == "image") {
      image = child;
    } else if (name == "use") {
      const std::string ref = GetHref(child);
      if (ref.size() > 1 && ref[0] == '#') {
        const auto target = Elements.find(ref.substr(1));
        if (target != Elements.end() && LowerNodeName(target->second) == "image")
          image = target->second;
      }
    }
  }
  if (image) href = GetHref(image);
  if (image && !href.empty()) {
    const float x = ParseLengthPercent(GetAttr(image, "x", "0"), ViewportWidth);
    const float y = ParseLengthPercent(GetAttr(image, "y", "0"), ViewportHeight);
    const float w = ParseLengthPercent(GetAttr(image, "width", "0"), ViewportWidth);
    const float h = ParseLengthPercent(GetAttr(image, "height", "0"), ViewportHeight);
    if (w > 0 && h > 0) {
      PushMask(href, x, y, w, h);
      MaskPushed = true;
    }
    return;
  }
  if (BuildClipOutline(ClipOutlineOf(mask))) ClipToPath(true);
}

void TMarroSvgRenderer::AddClipGeometry(const TDOMElement* Element, const TMarroMatrix& Matrix,
                                        TClipOutline& Outline) {
  if (ClipGeometryBudget <= 0) return;
  --ClipGeometryBudget;
  const std::string name = LowerNodeName(Element);
  TTransformedPath path(Outline, Matrix);
  auto length = [&](std::string_view attr, float reference) {
    return ParseLengthPercent(GetAttr(Element, attr, "0"), reference);
  };
  auto ellipse = [&](float cx, float cy, float rx, float ry) {
    const float kx = kArcK * rx, ky = kArcK * ry;
    path.MoveTo(cx, cy - ry);
    path.CurveTo(cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
    path.CurveTo(cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
    path.CurveTo(cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
    path.CurveTo(cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
    path.ClosePath();
  };
  if (name == "path") {
    const TMarroSvgPathCmdList& commands = ElementPathData(Element).Commands;
    if (commands.empty()) return;
    // Arcs keep their radii: the commands are mapped, not their points.
    TTransformedPath plain(Outline, TMarroMatrix());
    if (IsIdentity(Matrix))
      EmitPathCommands(commands, plain);
    else
      EmitPathCommands(MapPathCommands(commands, Matrix), plain);
  } else if (name == "rect") {
    const float x = length("x", ViewportWidth), y = length("y", ViewportHeight);
    const float w = length("width", ViewportWidth), h = length("height", ViewportHeight);
    float rx = length("rx", ViewportWidth), ry = length("ry", ViewportHeight);
    // A negative radius counts as auto, as for the drawn rect.
    if (rx < 0) rx = 0;
    if (ry < 0) ry = 0;
    if (rx > 0 && ry == 0) ry = rx;
    if (ry > 0 && rx == 0) rx = ry;
    if (!(w > 0) || !(h > 0)) return;
    if (rx <= 0 && ry <= 0) {
      path.MoveTo(x, y);
      path.LineTo(x + w, y);
      path.LineTo(x + w, y + h);
      path.LineTo(x, y + h);
      path.ClosePath();
      return;
    }
    rx = std::fmin(rx, w / 2);
    ry = std::fmin(ry, h / 2);
    const float kx = kArcK * rx, ky = kArcK * ry;
    path.MoveTo(x + rx, y);
    path.LineTo(x + w - rx, y);
    path.CurveTo(x + w - rx + kx, y, x + w, y + ry - ky, x + w, y + ry);
    path.LineTo(x + w, y + h - ry);
    path.CurveTo(x + w, y + h - ry + ky, x + w - rx + kx, y + h, x + w - rx, y + h);
    path.LineTo(x + rx, y + h);
    path.CurveTo(x + rx - kx, y + h, x, y + h - ry + ky, x, y + h - ry);
    path.LineTo(x, y + ry);
    path.CurveTo(x, y + ry - ky, x + rx - kx, y, x + rx, y);
    path.ClosePath();
  } else if (name == "circle") {
    const float r = length("r", ViewportDiagonal());
    if (r > 0) ellipse(length("cx", ViewportWidth), length("cy", ViewportHeight), r, r);
  } else if (name == "ellipse") {
    const float rx = length("rx", ViewportWidth), ry = length("ry", ViewportHeight);
    if (rx > 0 && ry > 0)
      ellipse(length("cx", ViewportWidth), length("cy", ViewportHeight), rx, ry);
  } else if (name == "polygon" || name == "polyline") {
    const TMarroSingleArray& points = ElementPoints(Element);
    if (points.size() <= 3) return;
    path.MoveTo(points[0], points[1]);
    for (size_t i = 2; i + 1 < points.size(); i += 2) path.LineTo(points[i], points[i + 1]);
    path.ClosePath();
  } else if (name == "g") {
    for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
      const TDOMElement* child = AsElement(node);
      if (!child) continue;
      TMarroMatrix t;
      if (GetElementTransform(child, t) && !IsIdentity(t))
        AddClipGeometry(child, MatrixMultiply(Matrix, t), Outline);
      else
        AddClipGeometry(child, Matrix, Outline);
    }
  } else if (name == "use") {
    const std::string href = GetHref(Element);
    if (href.size() < 2 || href[0] != '#' || ClipUseDepth >= kMaxClipUseDepth) return;
    const auto found = Elements.find(href.substr(1));
    if (found == Elements.end()) return;
    ++ClipUseDepth;
    AddClipGeometry(found->second, Matrix, Outline);
    --ClipUseDepth;
  }
}

}  // namespace marro
