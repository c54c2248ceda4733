#include "gui/form_html_view.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#include "marro/dom/document.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "widgets/graphics.h"

namespace gui {

void UseSvgImages() {
  // The renderer registers itself from a static initializer, which a static
  // library's link drops unless something names the renderer.
  static const bool registered = (marro::RegisterSvgCanvasRenderer(), true);
  (void)registered;
}

TMarroHtmlView::TMarroHtmlView(widgets::TComponent* AOwner) : marro::TMarroHtmlView(AOwner) {
  UseSvgImages();
  SetBorderStyle(widgets::bsNone);
  SetTabStop(false);
  SetColor(widgets::clDefault);
}

bool TMarroHtmlView::DoMouseWheel(widgets::TShiftState, int32_t, widgets::TPoint) {
  return true;
}

bool IsDarkTheme() {
  const widgets::TColor face = widgets::ColorToRGB(widgets::clBtnFace);
  const int32_t sum =
      299 * widgets::Red(face) + 587 * widgets::Green(face) + 114 * widgets::Blue(face);
  return sum < 128000;
}

marro::TMarroColorScheme ThemeColorScheme() {
  return IsDarkTheme() ? marro::mcsDark : marro::mcsLight;
}

std::string FormFontCss(marro::TMarroHtmlView& View) {
  const widgets::TFont& font = View.Font();
  // A font of the desktop's size reports no height of its own: its handle
  // would give the desktop font's, in the font's resolution.
  double height = std::abs(font.Height());
  if (height == 0) height = font.EffectivePointSize() * font.PixelsPerInch() / 72.0;
  const double scale = View.ScaleFactor();
  int32_t px = static_cast<int32_t>(std::nearbyint(scale > 0 ? height / scale : height));
  if (px == 0) px = 12;
  std::string family;
  if (font.Name().empty() || base::SameTextAscii(font.Name(), "default"))
    family = "sans-serif";
  else
    family = "\"" + font.Name() + "\",sans-serif";
  const widgets::TColor text = widgets::ColorToRGB(widgets::clBtnText);
  char color[8];
  std::snprintf(color, sizeof color, "%.2x%.2x%.2x", widgets::Red(text), widgets::Green(text),
                widgets::Blue(text));
  return "font:" + std::to_string(px) + "px " + family + ";color:#" + color;
}

void ShowHtmlPage(marro::TMarroHtmlView& View, std::string_view Body, std::string_view Css) {
  std::string page = "<html><head><style>";
  page += Css;
  page += "body{" + FormFontCss(View) + "}</style></head><body>";
  page += Body;
  page += "</body></html>";
  LoadHtmlBody(View, page);
}

void LoadHtmlBody(marro::TMarroHtmlView& View, const std::string& Html) {
  // Before loading, so that the first layout already sees the theme.
  View.SetColorScheme(ThemeColorScheme());
  LoadHtmlText(View, Html, {});
  FitHeightToContent(View);
}

void LoadHtmlText(marro::TMarroHtmlView& View, const std::string& Html,
                  const std::string& BaseUrl) {
  View.LoadHtml(Html, BaseUrl);
}

void FitHeightToContent(marro::TMarroHtmlView& View) {
  marro::TMarroDocument* document = View.GetDocument();
  if (!document) return;
  const double scale = View.ScaleFactor();
  document->Render(static_cast<float>(std::nearbyint(View.ClientWidth() / scale)));
  // Rounded up, so that the last line is never cut.
  View.SetHeight(static_cast<int32_t>(std::ceil(document->GetHeight() * scale)));
}

}  // namespace gui
