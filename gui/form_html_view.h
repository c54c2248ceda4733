// The HTML view as the program's forms use it: it takes its parent's
// background, never takes the focus by Tab and ignores the mouse wheel; and
// the functions that wrap an HTML body into a page in the form's font and
// colours, follow the light or dark theme, and fit the view's height to the
// page.
#pragma once

#include <string>
#include <string_view>

#include "marro/base/types.h"
#include "marro/control/html_view.h"

namespace gui {

// Named as the library's class so that the forms that place one get this one.
class TMarroHtmlView : public marro::TMarroHtmlView {
 public:
  explicit TMarroHtmlView(widgets::TComponent* AOwner);

  // The page is sized to its content: the wheel scrolls nothing and never zooms.
  bool DoMouseWheel(widgets::TShiftState Shift, int32_t WheelDelta,
                    widgets::TPoint MousePos) override;
};

// Makes sure SVG images (the icons, the wait animation) can be drawn.
void UseSvgImages();

// True when the button face is dark: its luma (299 R + 587 G + 114 B) / 1000
// is below 128.
bool IsDarkTheme();
// The dark or light scheme by IsDarkTheme; never the automatic one.
marro::TMarroColorScheme ThemeColorScheme();

// "font:<px>px <family>;color:#rrggbb" in the view's font and the button
// text colour, so that a page looks like the form around it.
std::string FormFontCss(marro::TMarroHtmlView& View);
// Shows `body` in a page whose style sheet is `css` followed by the form
// font's body rule.
void ShowHtmlPage(marro::TMarroHtmlView& View, std::string_view Body, std::string_view Css);
// Loads a complete page in the theme's colour scheme and fits the height.
void LoadHtmlBody(marro::TMarroHtmlView& View, const std::string& Html);
void LoadHtmlText(marro::TMarroHtmlView& View, const std::string& Html, const std::string& BaseUrl);
// Makes the view as tall as its document laid out at its width; nothing
// without a document.
void FitHeightToContent(marro::TMarroHtmlView& View);

}  // namespace gui
