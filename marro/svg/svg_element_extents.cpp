// What each element of a drawing reaches, measured once a walk for every
// parent state that draws it alike, and the skipping of repeated content
// that the clip hides: a texture shared by many clipped regions, through
// use or a pattern, draws and costs in each region only what shows there.
#include <cmath>
#include <functional>
#include <limits>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

namespace {

constexpr float kFar = std::numeric_limits<float>::infinity();

// The box of the four corners of Box mapped by M; left above right when
// Box is empty.
std::array<float, 4> MappedBox(const TMarroMatrix& M, const std::array<float, 4>& Box) {
  std::array<float, 4> out = {kFar, kFar, -kFar, -kFar};
  if (!(Box[0] <= Box[2] && Box[1] <= Box[3])) return out;
  const float xs[4] = {Box[0], Box[2], Box[2], Box[0]};
  const float ys[4] = {Box[1], Box[1], Box[3], Box[3]};
  for (int i = 0; i < 4; ++i) {
    float x = 0, y = 0;
    MatrixTransformPoint(M, xs[i], ys[i], x, y);
    out[0] = std::fmin(out[0], x);
    out[1] = std::fmin(out[1], y);
    out[2] = std::fmax(out[2], x);
    out[3] = std::fmax(out[3], y);
  }
  return out;
}

void HashInto(size_t& Seed, size_t Value) {
  Seed ^= Value + 0x9E3779B97F4A7C15ull + (Seed << 6) + (Seed >> 2);
}

}  // namespace

size_t TMarroSvgRenderer::TGeometryKeyHash::operator()(const TGeometryKey& K) const {
  size_t seed = 0;
  HashInto(seed, size_t(K.HasFill) | size_t(K.HasStroke) << 1 | size_t(K.Italic) << 2 |
                     size_t(K.PreserveSpace) << 3 | size_t(K.HasContextFill) << 4 |
                     size_t(K.HasContextStroke) << 5 | size_t(K.TextAnchor) << 8 |
                     size_t(K.DominantBaseline) << 16 | size_t(K.TextDecoration) << 24);
  HashInto(seed, size_t(uint32_t(K.FontWeight)) | size_t(uint32_t(K.MarkerDepth)) << 32);
  const std::hash<float> number;
  for (const float v : {K.StrokeWidth, K.FontSize, K.LetterSpacing, K.BaselineShift,
                        K.ViewportWidth, K.ViewportHeight})
    HashInto(seed, number(v));
  const std::hash<std::string> text;
  for (const std::string* s : {&K.FontFamily, &K.MarkerStart, &K.MarkerMid, &K.MarkerEnd})
    HashInto(seed, text(*s));
  return seed;
}

uint32_t TMarroSvgRenderer::GeometryKeyId(const TMarroSvgState& S) {
  TGeometryKey key;
  key.HasFill = S.HasFill;
  key.HasStroke = S.HasStroke;
  key.Italic = S.Italic;
  key.PreserveSpace = S.PreserveSpace;
  key.HasContextFill = HasContextFill;
  key.HasContextStroke = HasContextStroke;
  key.TextAnchor = S.TextAnchor;
  key.DominantBaseline = S.DominantBaseline;
  key.FontWeight = S.FontWeight;
  key.MarkerDepth = MarkerDepth;
  key.TextDecoration = S.TextDecoration;
  key.StrokeWidth = S.StrokeWidth;
  key.FontSize = S.FontSize;
  key.LetterSpacing = S.LetterSpacing;
  key.BaselineShift = S.BaselineShift;
  key.ViewportWidth = ViewportWidth;
  key.ViewportHeight = ViewportHeight;
  key.FontFamily = S.FontFamily;
  key.MarkerStart = S.MarkerStart;
  key.MarkerMid = S.MarkerMid;
  key.MarkerEnd = S.MarkerEnd;
  const auto [found, added] =
      GeometryKeys.try_emplace(std::move(key), uint32_t(GeometryKeys.size()));
  return found->second;
}

const TMarroSvgRenderer::TElementExtent& TMarroSvgRenderer::ElementExtent(
    TDOMElement* Element, const TMarroSvgState& Parent, uint32_t ParentKey) {
  // Entered before it is measured: content that reaches itself again
  // finds it not known.
  const auto [found, added] = Extents.try_emplace({Element, ParentKey});
  TElementExtent& extent = found->second;
  if (!added || BoundsBudget <= 0) return extent;
  --BoundsBudget;
  const std::string name = LowerNodeName(Element);
  extent.Defines = name == "defs" || name == "lineargradient" || name == "radialgradient";
  std::array<float, 4> box = {kFar, kFar, -kFar, -kFar};
  if (!DisplayNone(Element)) {
    TMarroSvgState state;
    ComputeState(state, Element, Parent);
    float measured[4] = {box[0], box[1], box[2], box[3]};
    if (!AddElementBounds(Element, state, TMarroMatrix(), measured)) return extent;
    box = {measured[0], measured[1], measured[2], measured[3]};
  }
  TMarroMatrix own;
  extent.Box = box;
  extent.Outer = GetElementTransform(Element, own) ? MappedBox(own, box) : box;
  const std::array<float, 4>& outer = extent.Outer;
  extent.Known = !(box[0] <= box[2] && box[1] <= box[3]) ||
                 (std::isfinite(outer[0]) && std::isfinite(outer[1]) && std::isfinite(outer[2]) &&
                  std::isfinite(outer[3]));
  return extent;
}

bool TMarroSvgRenderer::SkippedOutsideClip(TDOMElement* Element, const TMarroSvgState& Parent,
                                           uint32_t ParentKey) {
  const TElementExtent& extent = ElementExtent(Element, Parent, ParentKey);
  if (!extent.Known || extent.Defines) return false;
  const std::array<float, 4>& box = extent.Outer;
  // What draws nothing is outside any clip.
  if (box[0] <= box[2] && box[1] <= box[3] &&
      !BoxOutsideClip(box[0], box[1], box[2] - box[0], box[3] - box[1])) {
    return false;
  }
  if (SkipBudget > 0)
    --SkipBudget;
  else if (DrawBudget > 0)
    --DrawBudget;
  return true;
}

bool TMarroSvgRenderer::DisplayNone(const TDOMElement* Element) const {
  // The attribute wins over style declarations.
  std::string display = GetAttr(Element, "display");
  if (display.empty()) display = GetStyleProperty(GetAttr(Element, "style"), "display");
  if (display.empty()) display = GetStyleProperty(GetElementStyleText(Element), "display");
  return base::SameTextAscii(svg_internal::Trim(display), "none");
}

}  // namespace marro
