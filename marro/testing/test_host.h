// A host container for tests with fixed, exact metrics: every code point
// advances 1 em, the ascent is 0.8 em and the descent 0.2 em (the metrics of
// the public Ahem test font), so that layout results are whole numbers. It
// draws nothing; drawing and notification calls are logged as text lines,
// and tests set the viewport, the linked style sheets and the element hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/container.h"

namespace marro {

class TMarroTestHost : public TMarroContainer {
 public:
  TMarroTestHost();
  ~TMarroTestHost() override;

  uint64_t CreateFont(const TMarroFontDescription& Description, TMarroDocument* Document,
                      TMarroFontMetrics& Metrics) override;
  void DeleteFont(uint64_t Font) override;
  float TextWidth(std::string_view Text, uint64_t Font) override;
  void DrawText(TMarroPaintHandle Handle, std::string_view Text, uint64_t Font,
                const TMarroWebColor& Color, const TMarroPosition& Rect) override;
  float PtToPx(float Points) override;
  float GetDefaultFontSize() override { return 16; }
  void GetDefaultFontName(std::string& Name) override { Name = "serif"; }
  void DrawListMarker(TMarroPaintHandle Handle, const TMarroListMarker& Marker) override;
  uint64_t LoadImage(const std::string& Url, const std::string& BaseUrl) override;
  void GetImageSize(const std::string& Url, const std::string& BaseUrl, TMarroSizeF& Size) override;
  void DrawBackgroundImage(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                           const std::string& Url, const std::string& BaseUrl, uint64_t Image,
                           double Time) override;
  void DrawSolidColor(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                      const TMarroWebColor& Color) override;
  void DrawLinearGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                          const TMarroLinearGradientLayer& Gradient) override;
  void DrawRadialGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                          const TMarroRadialGradientLayer& Gradient) override;
  void DrawConicGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                         const TMarroConicGradientLayer& Gradient) override;
  void DrawBorders(TMarroPaintHandle Handle, const TMarroBorders& Borders,
                   const TMarroPosition& Rect, bool IsRoot) override;
  void SetCaption(std::string_view Text) override;
  void SetBaseUrl(std::string_view Url) override;
  void Link(TMarroDocument* Document, TMarroElement* Element) override;
  void OnAnchorClick(std::string_view Url, TMarroElement* Element) override;
  bool OnElementClick(TMarroElement* Element) override;
  void OnElementHover(TMarroElement* Element, bool Entering) override;
  void SetCursor(std::string_view Name) override;
  void TransformText(std::string& Text, int32_t Mode) override;
  void ImportCss(std::string& Text, const std::string& Url, std::string& BaseUrl) override;
  void SetClip(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) override;
  void DelClip() override;
  void SaveTransform() override {}
  void RestoreTransform() override {}
  void ApplyTransform(float, float, float, float, float, float) override {}
  bool CanTransform() override { return true; }
  void GetViewport(TMarroPosition& Rect) override;
  void GetMediaFeatures(TMarroMediaValues& Media) override;
  void GetLanguage(std::string& Language, std::string& Culture) override;
  std::unique_ptr<TMarroElement> CreateElement(std::string_view TagName,
                                               const std::vector<TMarroHtmlAttribute>& Attributes,
                                               TMarroDocument* Document) override;
  void FillRect(TMarroPaintHandle Handle, const TMarroPosition& Rect,
                const TMarroWebColor& Color) override;
  void DrawLine(TMarroPaintHandle Handle, float X1, float Y1, float X2, float Y2,
                const TMarroWebColor& Color, float Width, uint8_t Style) override;

  // The font size in px behind a handle; 0 for an unknown one.
  float FontSizeOf(uint64_t Font) const;

  float ViewportWidth = 1024;
  float ViewportHeight = 768;
  // Linked style sheets by URL; ImportCss answers the base URL "base:" + URL.
  std::map<std::string, std::string> Sheets;
  // Asked first by CreateElement; none (or a hook answering none) lets the
  // document make its own elements.
  std::function<std::unique_ptr<TMarroElement>(std::string_view TagName, TMarroDocument*)>
      ElementHook;
  // Answer of OnElementClick.
  bool StopClicks = false;
  std::string Caption;
  std::vector<std::string> Log;
  int32_t LiveFonts = 0;

 private:
  std::vector<float> FontSizes_;  // handle - 1 -> size
};

}  // namespace marro
