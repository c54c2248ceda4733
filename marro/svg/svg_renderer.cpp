/*
 * Holds the document side of the renderer: attribute lookup, the root paint state, teardown, and
 * text runs that are either drawn or measured. Changing the document or the current colour raises
 * Revision, which DrawingRevision reports. The root state is derived from DefaultState, and the
 * render walk computes descendants' states from it.
 */
#include "marro/svg/svg_renderer.h"

#include <cmath>

#include "base/ascii.h"
#include "base/utf.h"

namespace marro {

TMarroSvgRenderer::TMarroSvgRenderer()
    : RootState(LoadingDefaults()), DefaultState(LoadingDefaults()) {}

TMarroSvgRenderer::~TMarroSvgRenderer() {
  // Clear is virtual, but a back end's part is gone by now: only the
  // document side is released here.
  TMarroSvgRenderer::Clear();
}

void TMarroSvgRenderer::DrawText(const std::string&, float, float, const TMarroSvgState&) {}

void TMarroSvgRenderer::DrawTextRun(const std::string& Text, float X, float Y,
                                    const TMarroSvgState& State) {
  if (!MeasuredText) {
    DrawText(Text, X, Y, State);
    return;
  }
  std::array<float, 4> run;
  // One run without a box makes the whole text's extent unknown, and later runs are then not asked
  // for theirs.
  if (!MeasuredText->Known || !TextRunBox(Text, X, Y, State, run)) {
    MeasuredText->Known = false;
    return;
  }
  // An empty run (left above right) or one with a NaN side must not grow the box.
  if (!(run[0] <= run[2] && run[1] <= run[3])) return;
  std::array<float, 4>& box = MeasuredText->Box;
  // The union of both: {0, 0, 10, 10} and {5, -2, 20, 8} give {0, -2, 20, 10}.
  box = {std::fmin(box[0], run[0]), std::fmin(box[1], run[1]), std::fmax(box[2], run[2]),
         std::fmax(box[3], run[3])};
}

void TMarroSvgRenderer::DrawImage(const std::string&, float, float, float, float) {}

void TMarroSvgRenderer::ClearImages() {}

void TMarroSvgRenderer::Clear() {
  ++Revision;
  ClearImages();
  Gradients.clear();
  Patterns.clear();
  Elements.clear();
  StyleRules.clear();
  PathData.clear();
  PointLists.clear();
  OutlineBoxes.clear();
  OutlineLengths.clear();
  AnimationSet.reset();
  AnimationTime = 0;
  PaintServersAnimated = false;
  // Root and Elements hold plain pointers to DOM nodes, so they are emptied before the document
  // goes.
  Root = nullptr;
  Document.reset();
}

float TMarroSvgRenderer::GetAspectRatio() {
  // Written negated so that a NaN height also gives 0.
  if (!(ViewBoxHeight > 0)) return 0;
  return ViewBoxWidth / ViewBoxHeight;
}

void TMarroSvgRenderer::SetCurrentColor(const TMarroWebColor& Color) {
  if (TMarroWebColor::Equal(Color, DefaultState.Color)) return;
  ++Revision;
  DefaultState.Color = Color;
  if (Root) ComputeState(RootState, Root, DefaultState);
}

std::string TMarroSvgRenderer::GetAttr(const TDOMElement* Element, std::string_view Name,
                                       std::string_view Default) const {
  if (!Element) return std::string(Default);
  std::string value;
  // An animated value wins even when it is empty; Default replaces only an empty or absent
  // attribute.
  if (AnimationSet && GetAnimatedValue(Element, Name, value)) return value;
  value = Element->GetAttributeAnsi(Name);
  if (value.empty()) return std::string(Default);
  return value;
}

std::string TMarroSvgRenderer::LowerNodeName(const TDOMNode* Node) {
  if (!Node || Node->NodeType != ntElement) return {};
  const auto* element = static_cast<const TDOMElement*>(Node);
  std::string name = base::Utf16ToUtf8Lossy(element->TagName);
  // Folds ASCII letters only: "linearGradient" becomes "lineargradient", the spelling RenderNode
  // compares with.
  for (char& c : name) c = base::ToAsciiLower(c);
  return name;
}

TMarroSvgState TMarroSvgRenderer::LoadingDefaults() {
  TMarroSvgState state;
  state.Fill = TMarroWebColor::Black();
  state.Stroke = TMarroWebColor::Black();
  state.Color = TMarroWebColor::Black();
  state.FontFamily = "sans-serif";
  return state;
}

}  // namespace marro
