// The render walk: containers, use and symbol, switch and nested svg
// viewports. Shapes, text, clips, masks and markers are drawn by the
// operations this walk dispatches to.
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "marro/svg/svg_internal.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Element draws and pattern tiles allowed per Render below the first level
// of a use or a marker: it bounds documents that reference the same
// content exponentially often or fan it out. Nested content past it stops
// drawing more.
constexpr int32_t kDrawBudget = 100000;
// Element draws and pattern tiles allowed per Render afresh in patterns
// inside patterns' tiles. A tile is drawn once for each size, so a map
// whose 20,000 regions each fill with a hatch of a size of its own spends
// 20,000 hatches; only a fan-out of tiles of ever new sizes, inside tiles
// of ever new sizes, gets here.
constexpr int32_t kTileContentBudget = 1000000;
// Elements, each with its key, that one walk may measure (each once): a
// layer's bounds, or where repeated content lies. Past it a drawing is
// slower, never smaller: 300 regions over a texture of 25,000 dots measure
// the dots once.
constexpr int32_t kBoundsBudget = 250000;
// Elements of nested content one Render may skip for the clip hides them,
// about a second of skipping, before each costs a draw.
constexpr int64_t kSkipBudget = 5000000;
// Children the indexes of large groups may hold in one walk, about 60 MB:
// a texture of 25,000 dots drawn from 40 keys.
constexpr int64_t kIndexBudget = 1000000;

TDOMElement* AsElement(TDOMNode* Node) {
  return Node && Node->NodeType == ntElement ? static_cast<TDOMElement*>(Node) : nullptr;
}

// The one element among Parent's children; null when there are none or
// several (text between them draws nothing here).
TDOMElement* OnlyChildElement(TDOMElement* Parent) {
  TDOMElement* only = nullptr;
  for (TDOMNode* node = Parent->FirstChild; node; node = node->NextSibling) {
    if (TDOMElement* child = AsElement(node)) {
      if (only) return nullptr;
      only = child;
    }
  }
  return only;
}

std::string LowerTrimmed(std::string_view Text) {
  std::string text(Trim(Text));
  for (char& c : text) c = base::ToAsciiLower(c);
  return text;
}

}  // namespace

void TMarroSvgRenderer::Render() {
  if (!Root) return;
  BeginWalk();
  DrawBudget = kDrawBudget;
  TileContentBudget = kTileContentBudget;
  SkipBudget = kSkipBudget;
  RenderChildren(Root, RootState);
}

bool TMarroSvgRenderer::SpendNestedDraw() {
  int32_t* budget = nullptr;
  if (UseDepth > 1 || MarkerDepth > 1)
    budget = &DrawBudget;
  else if (PatternDepth > 1)
    budget = &TileContentBudget;
  if (!budget) return true;
  if (*budget <= 0) return RefusedByBudget();
  --*budget;
  return true;
}

bool TMarroSvgRenderer::NestedDrawsSpent() {
  const bool spent = UseDepth > 1 || MarkerDepth > 1 ? DrawBudget <= 0
                                                     : PatternDepth > 1 && TileContentBudget <= 0;
  return spent && !RefusedByBudget();
}

void TMarroSvgRenderer::BeginWalk() {
  if (AnimationSet) ApplyAnimationTime();
  PathData.clear();
  PointLists.clear();
  TextRuns[0].clear();
  TextRuns[1].clear();
  TextHeld.clear();
  OutlineBoxes.clear();
  OutlineLengths.clear();
  GeometryKeys.clear();
  InkReadsMemo.clear();
  Extents.clear();
  ContentIndexes.clear();
  BoundsRefused = 0;
  IndexBudget = kIndexBudget;
  ExtentDepth = 0;
  ClipOutlines.clear();
  BoundsBudget = kBoundsBudget;
  ViewportWidth = ViewBoxWidth;
  ViewportHeight = ViewBoxHeight;
}

void TMarroSvgRenderer::RenderChildren(TDOMElement* Element, const TMarroSvgState& Parent) {
  if (!Element) return;
  const bool repeated = UseDepth > 0 || MarkerDepth > 0 || PatternDepth > 0;
  const auto draw = [&](TDOMElement* Child) {
    // Once the budget is spent, a use inside a use draws nothing of what
    // it refers to: it is not walked, so a fan-out of first-level uses
    // ends as promptly as the nested content they draw.
    if (UseDepth > 0 && DrawBudget <= 0 && LowerNodeName(Child) == "use") {
      RefusedByBudget();
      return;
    }
    TMarroSvgState state;
    ComputeState(state, Child, Parent);
    RenderNode(Child, state);
  };
  if (!repeated || !Culling) {
    for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
      if (TDOMElement* child = AsElement(node)) {
        // Past the budget, nested content draws nothing more.
        if (NestedDrawsSpent()) return;
        draw(child);
      }
    }
    return;
  }
  // Repeated content: what the clip hides costs nothing, so a texture
  // shared by many regions draws in each only what lies under it. A large
  // group's children are found through its index: a region visits only
  // those under its clip's box.
  std::array<float, 4> visible;
  if (TContentIndex* index = ContentIndex(Element, Parent); index && VisibleBox(visible)) {
    std::vector<uint32_t> found;
    IndexedChildren(*index, visible, found);
    for (const uint32_t i : found) {
      if (NestedDrawsSpent()) return;
      if (!SkippedOutsideClip(index->Extents[i])) draw(index->Children[i]);
    }
    return;
  }
  std::array<uint32_t, irAll + 1> keys;
  keys.fill(UINT32_MAX);
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    TDOMElement* child = AsElement(node);
    if (!child) continue;
    if (NestedDrawsSpent()) return;
    const uint8_t reads = InkReads(child);
    if (keys[reads] == UINT32_MAX) keys[reads] = GeometryKeyId(Parent, reads);
    if (!SkippedOutsideClip(child, Parent, keys[reads])) draw(child);
  }
}

void TMarroSvgRenderer::BeginOpacity(const TMarroSvgState& State, bool& Pushed) {
  Pushed = !(State.Opacity >= 1);
  if (Pushed) BeginOpacityGroup(State.Opacity);
}

void TMarroSvgRenderer::RenderNode(TDOMElement* Element, const TMarroSvgState& State) {
  if (DisplayNone(Element)) return;

  const std::string name = LowerNodeName(Element);
  if (name == "symbol") return;
  if (!SpendNestedDraw()) return;
  if (State.Hidden && name != "g" && name != "a" && name != "svg" && name != "use" &&
      name != "switch" && name != "text") {
    return;
  }

  if (name == "g" || name == "a") {
    SaveState();
    ApplyElementTransform(Element);
    if (ApplyClipPath(Element)) {
      bool maskPushed = false;
      ApplyMask(Element, maskPushed);
      TDOMElement* only = State.Opacity < 1 ? OnlyChildElement(Element) : nullptr;
      if (only) {
        // A translucent group around one element: the element's own layer
        // takes the group's opacity as well. Scaling a layer twice is
        // scaling it once by the product, and opacity commutes with the
        // group's clip and mask, so the pixels stay; nested groups then
        // cost one layer, not one each.
        TMarroSvgState state;
        ComputeState(state, only, State);
        state.Opacity *= State.Opacity;
        RenderNode(only, state);
      } else {
        bool opacityPushed = false;
        BeginBoundedOpacity(Element, State, opacityPushed);
        RenderChildren(Element, State);
        if (opacityPushed) EndOpacityGroup();
      }
      if (maskPushed) PopMask();
    }
    RestoreState();
  } else if (name == "svg") {
    RenderNestedSvg(Element, State);
  } else if (name == "rect") {
    DrawRect(Element, State);
  } else if (name == "circle") {
    DrawCircle(Element, State);
  } else if (name == "ellipse") {
    DrawEllipse(Element, State);
  } else if (name == "line") {
    DrawLine(Element, State);
  } else if (name == "polyline") {
    DrawPoly(Element, State, false);
  } else if (name == "polygon") {
    DrawPoly(Element, State, true);
  } else if (name == "path") {
    DrawPathElement(Element, State);
  } else if (name == "text") {
    RenderTextElement(Element, State);
  } else if (name == "image") {
    DrawImageElement(Element, State);
  } else if (name == "use") {
    RenderUse(Element, State);
  } else if (name == "switch") {
    RenderSwitch(Element, State);
  } else if (name == "defs") {
    CollectGradients(Element);
  } else if (name == "lineargradient") {
    ParseGradient(Element, 0);
  } else if (name == "radialgradient") {
    ParseGradient(Element, 1);
  }
}

void TMarroSvgRenderer::RenderUse(TDOMElement* Element, const TMarroSvgState& State) {
  if (UseDepth >= kMaxUseDepth) return;
  if (UseDepth > 0 && DrawBudget <= 0) {  // what it draws is nested content
    RefusedByBudget();
    return;
  }
  const std::string href = GetHref(Element);
  if (href.size() < 2 || href[0] != '#') return;
  const auto found = Elements.find(href.substr(1));
  if (found == Elements.end()) return;
  TDOMElement* target = found->second;
  for (TDOMNode* node = Element; node; node = node->ParentNode) {
    if (node == target) return;
  }

  const float x = ParseLengthPercent(GetAttr(Element, "x", "0"), ViewportWidth);
  const float y = ParseLengthPercent(GetAttr(Element, "y", "0"), ViewportHeight);
  SaveState();
  ApplyElementTransform(Element);
  if (!ApplyClipPath(Element, &State)) {
    RestoreState();
    return;
  }
  bool maskPushed = false;
  bool opacityPushed = false;
  ApplyMask(Element, maskPushed);
  BeginBoundedOpacity(Element, State, opacityPushed);
  if (std::fabs(x) > kEpsilon || std::fabs(y) > kEpsilon) ApplyTransform(MatrixTranslation(x, y));

  TMarroSvgState targetState;
  ComputeState(targetState, target, State);
  ++UseDepth;
  if (LowerNodeName(target) != "symbol") {
    // The element used is repeated content, skipped where the clip hides
    // it as a child of repeated content is.
    if (!SkippedOutsideClip(target, State, ExtentKeyId(target, State)))
      RenderNode(target, targetState);
  } else {
    const float w = ParseLengthPercent(GetAttr(Element, "width", "0"), ViewportWidth);
    const float h = ParseLengthPercent(GetAttr(Element, "height", "0"), ViewportHeight);
    // The instance's viewport clips what it draws, as a nested svg's does.
    if (w > 0 && h > 0 && ClipsToViewport(target)) ClipToViewport(w, h);
    float vx = 0, vy = 0, vw = 0, vh = 0;
    ParseViewBox(GetAttr(target, "viewBox"), vx, vy, vw, vh);
    if (vw > kEpsilon && vh > kEpsilon && w > kEpsilon && h > kEpsilon) {
      const float sx = w / vw;
      const float sy = h / vh;
      if (std::fabs(sx - 1) > kEpsilon || std::fabs(sy - 1) > kEpsilon)
        ApplyTransform(MatrixScaling(sx, sy));
      if (std::fabs(vx) > kEpsilon || std::fabs(vy) > kEpsilon)
        ApplyTransform(MatrixTranslation(-vx, -vy));
    }
    RenderChildren(target, targetState);
  }
  --UseDepth;
  if (opacityPushed) EndOpacityGroup();
  if (maskPushed) PopMask();
  RestoreState();
}

bool TMarroSvgRenderer::MatchesLanguage(std::string_view List) const {
  size_t pos = 0;
  while (pos < List.size()) {
    while (pos < List.size() && (List[pos] == ' ' || List[pos] == ',')) ++pos;
    size_t end = pos;
    while (end < List.size() && List[end] != ' ' && List[end] != ',') ++end;
    if (end > pos) {
      std::string item(List.substr(pos, end - pos));
      for (char& c : item) c = base::ToAsciiLower(c);
      if (item == Language) return true;
      if (item.size() < Language.size() && Language.starts_with(item + "-")) return true;
    }
    pos = end;
  }
  return false;
}

TDOMElement* TMarroSvgRenderer::SwitchChoice(TDOMElement* Element) const {
  TDOMElement* chosen = nullptr;
  for (TDOMNode* node = Element->FirstChild; node; node = node->NextSibling) {
    TDOMElement* child = AsElement(node);
    if (!child) continue;
    const std::string language = GetAttr(child, "systemLanguage");
    if (!language.empty()) {
      if (MatchesLanguage(language)) return child;
      continue;
    }
    if (!chosen && GetAttr(child, "requiredFeatures").empty() &&
        GetAttr(child, "requiredExtensions").empty()) {
      chosen = child;
    }
  }
  return chosen;
}

void TMarroSvgRenderer::RenderSwitch(TDOMElement* Element, const TMarroSvgState& State) {
  SaveState();
  ApplyElementTransform(Element);
  if (!ApplyClipPath(Element)) {
    RestoreState();
    return;
  }
  bool opacityPushed = false;
  BeginBoundedOpacity(Element, State, opacityPushed);
  if (TDOMElement* chosen = SwitchChoice(Element)) {
    TMarroSvgState state;
    ComputeState(state, chosen, State);
    RenderNode(chosen, state);
  }
  if (opacityPushed) EndOpacityGroup();
  RestoreState();
}

TMarroSvgRenderer::TNestedViewport TMarroSvgRenderer::NestedViewport(TDOMElement* Element) const {
  TNestedViewport v;
  v.X = ParseLengthPercent(GetAttr(Element, "x", "0"), ViewportWidth);
  v.Y = ParseLengthPercent(GetAttr(Element, "y", "0"), ViewportHeight);
  v.Width = ParseLengthPercent(GetAttr(Element, "width", "0"), ViewportWidth);
  v.Height = ParseLengthPercent(GetAttr(Element, "height", "0"), ViewportHeight);
  ParseViewBox(GetAttr(Element, "viewBox"), v.VbX, v.VbY, v.VbWidth, v.VbHeight);
  v.Clip = ClipsToViewport(Element) && v.Width > 0 && v.Height > 0;
  return v;
}

bool TMarroSvgRenderer::ClipsToViewport(TDOMElement* Element) const {
  std::string overflow = LowerTrimmed(GetAttr(Element, "overflow"));
  if (overflow.empty()) overflow = GetStyleProperty(GetElementStyleText(Element), "overflow");
  return overflow != "visible";
}

void TMarroSvgRenderer::ClipToViewport(float Width, float Height) {
  MoveTo(0, 0);
  LineTo(Width, 0);
  LineTo(Width, Height);
  LineTo(0, Height);
  ClosePath();
  ClipToPath(false);
}

TMarroMatrix TMarroSvgRenderer::NestedContentMatrix(const TNestedViewport& V) {
  TMarroMatrix m;
  if (std::fabs(V.X) > kEpsilon || std::fabs(V.Y) > kEpsilon) m = MatrixTranslation(V.X, V.Y);
  if (V.VbWidth > kEpsilon && V.VbHeight > kEpsilon && V.Width > kEpsilon && V.Height > kEpsilon) {
    const float sx = V.Width / V.VbWidth;
    const float sy = V.Height / V.VbHeight;
    if (std::fabs(sx - 1) > kEpsilon || std::fabs(sy - 1) > kEpsilon)
      m = MatrixMultiply(m, MatrixScaling(sx, sy));
    if (std::fabs(V.VbX) > kEpsilon || std::fabs(V.VbY) > kEpsilon)
      m = MatrixMultiply(m, MatrixTranslation(-V.VbX, -V.VbY));
  }
  return m;
}

void TMarroSvgRenderer::EnterNestedViewport(const TNestedViewport& Viewport) {
  if (Viewport.VbWidth > kEpsilon && Viewport.VbHeight > kEpsilon) {
    ViewportWidth = Viewport.VbWidth;
    ViewportHeight = Viewport.VbHeight;
  } else if (Viewport.Width > kEpsilon && Viewport.Height > kEpsilon) {
    ViewportWidth = Viewport.Width;
    ViewportHeight = Viewport.Height;
  }
}

void TMarroSvgRenderer::RenderNestedSvg(TDOMElement* Element, const TMarroSvgState& State) {
  const TNestedViewport v = NestedViewport(Element);
  SaveState();
  ApplyElementTransform(Element);
  if (!ApplyClipPath(Element)) {
    RestoreState();
    return;
  }
  bool opacityPushed = false;
  BeginBoundedOpacity(Element, State, opacityPushed);
  if (std::fabs(v.X) > kEpsilon || std::fabs(v.Y) > kEpsilon)
    ApplyTransform(MatrixTranslation(v.X, v.Y));
  if (v.Clip) ClipToViewport(v.Width, v.Height);
  if (v.VbWidth > kEpsilon && v.VbHeight > kEpsilon && v.Width > kEpsilon && v.Height > kEpsilon) {
    const float sx = v.Width / v.VbWidth;
    const float sy = v.Height / v.VbHeight;
    if (std::fabs(sx - 1) > kEpsilon || std::fabs(sy - 1) > kEpsilon)
      ApplyTransform(MatrixScaling(sx, sy));
    if (std::fabs(v.VbX) > kEpsilon || std::fabs(v.VbY) > kEpsilon)
      ApplyTransform(MatrixTranslation(-v.VbX, -v.VbY));
  }
  const float savedWidth = ViewportWidth;
  const float savedHeight = ViewportHeight;
  EnterNestedViewport(v);
  RenderChildren(Element, State);
  ViewportWidth = savedWidth;
  ViewportHeight = savedHeight;
  if (opacityPushed) EndOpacityGroup();
  RestoreState();
}

}  // namespace marro
