/*
 * Loads the bytes through the ordinary renderer, with a back end whose drawing calls do nothing,
 * and then reads what loading left in that renderer. Loading has to come first, because the size,
 * view box, ids, gradients and rules all come from the same object, which lives for one call. The
 * report grows line by line in one string and ends early when loading fails.
 */
#include "tools/svginfo/svg_info.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "marro/svg/svg_renderer.h"

namespace tools {

namespace {

using namespace marro;

// Loading needs a back end; nothing is drawn here.
class TInfoRenderer : public TMarroSvgRenderer {
 public:
  void MoveTo(float, float) override {}
  void LineTo(float, float) override {}
  void CurveTo(float, float, float, float, float, float) override {}
  void ClosePath() override {}
  void SaveState() override {}
  void RestoreState() override {}
  void ApplyTransform(const TMarroMatrix&) override {}
  void DrawPath(const TMarroSvgState&) override {}
  void BeginOpacityGroup(float) override {}
  void EndOpacityGroup() override {}
  void ClipToPath(bool) override {}
  void PushMask(const std::string&, float, float, float, float) override {}
  void PopMask() override {}
  float MeasureText(const std::string&, const TMarroSvgState&) override { return 0; }
  bool RatioDisabled() override { return !HasIntrinsicSize(); }
  void DrawInRect(float, float, float, float) override {}
};

// Up to six significant digits without trailing zeros, so 20 gives "20" and 0.5 gives "0.5".
std::string Number(float Value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(Value));
  return buffer;
}

std::string Hex(const TMarroWebColor& Color) {
  // Exactly enough for "#", four channels of two digits and the closing null; an opaque lime gives
  // #00FF00FF.
  char buffer[10];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X%02X", Color.Red, Color.Green, Color.Blue,
                Color.Alpha);
  return buffer;
}

}  // namespace

std::string SvgInfo(std::string_view Data) {
  std::string out;
  out += std::string("sniff: ") + (IsSvgContent(Data) ? "svg" : "not svg") + "\n";
  TInfoRenderer renderer;
  float width = 0, height = 0;
  // The size test runs first, so the cast below cannot overflow; longer input counts as not loaded
  // and the renderer is not called.
  const bool loaded =
      Data.size() <= INT32_MAX &&
      renderer.LoadFromText(Data.data(), static_cast<int32_t>(Data.size()), width, height);
  if (!loaded) return out + "loaded: no (no root element)\n";
  out += "size: " + Number(width) + " x " + Number(height) +
         (renderer.HasIntrinsicSize() ? " (intrinsic)" : " (derived)") + "\n";
  out += "viewBox: " + Number(renderer.ViewBoxX) + " " + Number(renderer.ViewBoxY) + " " +
         Number(renderer.ViewBoxWidth) + " " + Number(renderer.ViewBoxHeight) + "\n";
  out += "ids: " + std::to_string(renderer.Elements.size()) + "\n";
  // Every gradient element with an id, as painting would resolve it.
  std::vector<std::string> gradientIds;
  for (const auto& [id, element] : renderer.Elements) {
    const std::string name = TMarroSvgRenderer::LowerNodeName(element);
    if (name == "lineargradient" || name == "radialgradient") gradientIds.push_back(id);
  }
  // Sorted by id, so the order of the lines does not depend on how Elements iterates.
  std::sort(gradientIds.begin(), gradientIds.end());
  for (const std::string& id : gradientIds) {
    // Resolving by id follows references: a linear gradient without stops of its own that points
    // to a radial one prints as linear with the other's stops. Null still gets a line.
    const TMarroSvgGradient* gradient = renderer.ResolveGradient(id);
    out += "gradient " + id + ":";
    if (!gradient) {
      out += " no stops\n";
      continue;
    }
    out += gradient->Kind == 1 ? " radial" : " linear";
    for (const TMarroSvgGradientStop& stop : gradient->Stops)
      out += " " + Number(stop.Offset) + " " + Hex(stop.Color);
    out += "\n";
  }
  out += "style rules:";
  for (const auto& [key, body] : renderer.StyleRules) out += " " + key;
  out += "\n";
  return out;
}

}  // namespace tools
