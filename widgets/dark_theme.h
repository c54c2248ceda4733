// Dark drawing of the parts of standard controls. When dark mode is on (the
// main window turns it on once, before its forms are made), the theme
// services hand header items, menu parts, tool-bar buttons, check boxes,
// radio buttons, group boxes, tabs and transparent progress bars to the
// painters here; the up-down control and the status bar call theirs directly.
// Parts and states are numbered as in widgets/themes.h. All colours come from
// the fixed dark palette below, never from the GTK theme, so a dark window
// looks the same under every desktop theme.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>
#include <vector>

#include "widgets/graphics.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_type.h"
#include "widgets/themes.h"

namespace widgets {

// Dark mode of the whole process: off until the main window switches it on.
bool IsDarkMode();
void SetDarkMode(bool Value);

// The dark palette, indexed by system colour index (0..31); 0 (black) for
// any other index. Entries 27 and 28 (gradient captions) are the system's
// own values in dark mode too, so they read GetSysColor's light defaults.
TColor DarkSysColor(int32_t Index);
// Tooltips stay light in dark mode: dark text on white.
constexpr TColor DarkTooltipText = RGBToColor(53, 53, 53);
constexpr TColor DarkTooltipBack = RGBToColor(255, 255, 255);

// Colour arithmetic through hue, saturation and value: Lighten multiplies
// the value by Percent / 100 (capped at 1), Darken divides it; a percentage
// below 100 swaps the two (Lighten(c, 50) is Darken(c, 200)); below 1 the
// colour is unchanged.
TColor Lighten(TColor Color, int32_t Percent);
TColor Darken(TColor Color, int32_t Percent);

// Extra parts the dark painters know besides those of widgets/themes.h.
constexpr int32_t HP_HEADERITEMRIGHT = 3;
constexpr int32_t MENU_BARBACKGROUND = 7, MENU_POPUPCHECKBACKGROUND = 12, MENU_POPUPGUTTER = 13,
                  MENU_POPUPSUBMENU = 16;
constexpr int32_t PP_TRANSPARENTBAR = 11, PP_TRANSPARENTBARVERT = 12;

// Draws details into r of dc in dark colours; false when the part is not one
// the dark theme paints (it is then left to the GTK theme).
bool DrawDarkElement(HDC dc, const TThemedElementDetails& details, const TRect& r);

// The painters.
void PaintHeaderItem(HDC dc, int32_t part, int32_t state, const TRect& r);
void PaintMenuPart(HDC dc, int32_t part, int32_t state, const TRect& r);
// A menu-bar item: lighter when hot or pushed (its text is the caller's).
void PaintMenuBarItem(HDC dc, int32_t state, const TRect& r);
void PaintToolbarButton(HDC dc, int32_t state, const TRect& r);
// false for a push button, which the GTK theme draws.
bool PaintButtonPart(HDC dc, int32_t part, int32_t state, const TRect& r);
void PaintTabPart(HDC dc, int32_t part, int32_t state, const TRect& r);
// false for the parts other than the transparent bars.
bool PaintProgressPart(HDC dc, int32_t part, const TRect& r);

enum class TToggleKind : uint8_t { Check, Radio };
// The check or radio image for a state and a rectangle, by its resource
// name ("CHECK_ON_16"); "" when the state draws nothing (a mixed check box).
std::string ToggleImageName(TToggleKind kind, int32_t state, const TRect& r);
// The image itself (n x n, premultiplied ARGB), before any grey conversion;
// null for an unknown name.
CairoSurfacePtr ToggleImage(const std::string& name);
// The image for the state, centred on r; disabled states in grey.
void PaintToggleImage(HDC dc, int32_t state, const TRect& r, TToggleKind kind);

// The up-down control: its client rectangle split into two arrow buttons
// (left/right when horizontal, else up/down); only the halves meeting
// paintRect are drawn.
void PaintUpDown(HDC dc, const TRect& clientRect, const TRect& paintRect, bool horizontal,
                 bool enabled);
// A spin edit's two buttons side by side: the one that lowers the value
// (left) with a down arrow, the one that raises it with an up arrow.
void PaintSpinButtons(HDC dc, const TRect& clientRect, const TRect& paintRect, bool enabled);

// The status bar: the panels' texts from x = 1 on, each in its own width,
// then the size grip in the bottom-right corner.
struct TDarkStatusPanel {
  std::string Text;
  int32_t Width = 0;
};
// The box each panel's text is drawn in (its left is where the text starts).
std::vector<TRect> StatusPanelTextRects(const std::vector<TDarkStatusPanel>& panels,
                                        int32_t height);
void PaintStatusBar(HDC dc, const TRect& paintRect, const std::vector<TDarkStatusPanel>& panels,
                    int32_t width, int32_t height, const TFont& font);

}  // namespace widgets
