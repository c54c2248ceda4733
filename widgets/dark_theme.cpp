/*
 * Holds the dark mode flag and the dark palette, and paints control parts with Cairo.
 * DrawDarkElement picks a painter by element and part, and its result tells the caller whether the
 * element was dealt with here; the up-down and status bar painters have entry points of their own.
 * Many shades come from the button-face colour through Lighten and Darken, which scale brightness
 * in HSV. Check and radio images are chosen by name, drawn afresh at one of five sizes and turned
 * grey when disabled. No painter looks at the flag, so the caller decides when they apply.
 */
#include "widgets/dark_theme.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <utility>

#include "widgets/gtk_ptr.h"

namespace widgets {

namespace {

// Atomic, so one thread may read the flag while another stores it.
std::atomic<bool> darkMode{false};

// Indexed by the COLOR_ constants, so the order of the entries is fixed. The two zero entries are
// not read, because DarkSysColor sends those indices to GetSysColor.
constexpr std::array<TColor, 32> kDarkPalette = {
    RGBToColor(53, 53, 53),     // COLOR_SCROLLBAR
    RGBToColor(53, 53, 53),     // COLOR_BACKGROUND
    RGBToColor(42, 130, 218),   // COLOR_ACTIVECAPTION
    RGBToColor(53, 53, 53),     // COLOR_INACTIVECAPTION
    RGBToColor(42, 42, 42),     // COLOR_MENU
    RGBToColor(42, 42, 42),     // COLOR_WINDOW
    RGBToColor(20, 20, 20),     // COLOR_WINDOWFRAME
    RGBToColor(255, 255, 255),  // COLOR_MENUTEXT
    RGBToColor(255, 255, 255),  // COLOR_WINDOWTEXT
    RGBToColor(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGBToColor(53, 53, 53),     // COLOR_ACTIVEBORDER
    RGBToColor(53, 53, 53),     // COLOR_INACTIVEBORDER
    RGBToColor(53, 53, 53),     // COLOR_APPWORKSPACE
    RGBToColor(42, 130, 218),   // COLOR_HIGHLIGHT
    RGBToColor(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGBToColor(53, 53, 53),     // COLOR_BTNFACE
    RGBToColor(35, 35, 35),     // COLOR_BTNSHADOW
    RGBToColor(160, 160, 160),  // COLOR_GRAYTEXT
    RGBToColor(255, 255, 255),  // COLOR_BTNTEXT
    RGBToColor(255, 255, 255),  // COLOR_INACTIVECAPTIONTEXT
    RGBToColor(66, 66, 66),     // COLOR_BTNHIGHLIGHT
    RGBToColor(20, 20, 20),     // COLOR_3DDKSHADOW
    RGBToColor(40, 40, 40),     // COLOR_3DLIGHT
    RGBToColor(53, 53, 53),     // COLOR_INFOTEXT
    RGBToColor(255, 255, 255),  // COLOR_INFOBK
    RGBToColor(0, 0, 0),        // (no system colour)
    RGBToColor(66, 66, 66),     // COLOR_HOTLIGHT
    0,                          // COLOR_GRADIENTACTIVECAPTION: the system's own
    0,                          // COLOR_GRADIENTINACTIVECAPTION: the system's own
    RGBToColor(42, 130, 218),   // COLOR_MENUHILIGHT
    RGBToColor(42, 42, 42),     // COLOR_MENUBAR
    RGBToColor(53, 53, 53),     // (no system colour)
};

// The face colour, 53 in each channel, that the header, tool-bar, tab and up-down painters fill
// with or derive shades from.
TColor Base() {
  return DarkSysColor(COLOR_BTNFACE);
}

void SetColor(cairo_t* cr, TColor c) {
  cairo_set_source_rgb(cr, Red(c) / 255.0, Green(c) / 255.0, Blue(c) / 255.0);
}

// Fills the pixels [left, right) x [top, bottom).
void Fill(cairo_t* cr, const TRect& r, TColor c) {
  // Callers pass insets of small rectangles without checking them, so one that has shrunk to
  // nothing is skipped here.
  if (r.IsEmpty()) return;
  SetColor(cr, c);
  cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(cr);
}

// A one-pixel pen line from (x0, y0) to (x1, y1), horizontal or vertical;
// like a GDI line, the end point itself is not painted.
void Line(cairo_t* cr, int32_t x0, int32_t y0, int32_t x1, int32_t y1, TColor c) {
  // The span holds the start point and stops before the end in either direction: from x 2 to 5 it
  // covers 2, 3 and 4, from 5 to 2 it covers 5, 4 and 3.
  if (y0 == y1)
    Fill(cr, {std::min(x0, x1 + 1), y0, std::max(x0 + 1, x1), y0 + 1}, c);
  else
    Fill(cr, {x0, std::min(y0, y1 + 1), x0 + 1, std::max(y0 + 1, y1)}, c);
}

// A rounded rectangle over the pixels of r with a one-pixel pen; corner is
// the corner ellipse's diameter, as GDI's RoundRect takes it.
void RoundRect(cairo_t* cr, const TRect& r, int32_t corner, TColor pen, const TColor* brush) {
  if (r.IsEmpty()) return;
  // The path runs through pixel centres so that the one-pixel pen covers whole pixels: for columns
  // 0 to 9 it goes from 0.5 to 9.5 and the strokes fill columns 0 and 9.
  double x0 = r.Left + 0.5, y0 = r.Top + 0.5, x1 = r.Right - 0.5, y1 = r.Bottom - 0.5;
  // A corner of 6 gives a radius of 3. The cap at half of each side keeps opposite arcs from
  // overlapping in small rectangles.
  double radius = std::min({corner / 2.0, (x1 - x0) / 2, (y1 - y0) / 2});
  cairo_new_path(cr);
  if (radius > 0) {
    cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
  } else {
    cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
  }
  // A null brush leaves the inside untouched. The fill preserves the path because the pen strokes
  // the same outline afterwards, over the fill's edge.
  if (brush) {
    SetColor(cr, *brush);
    cairo_fill_preserve(cr);
  }
  SetColor(cr, pen);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void RectangleGdi(cairo_t* cr, const TRect& r, TColor pen, TColor brush) {
  if (r.IsEmpty()) return;
  // The border is what remains of the pen colour after the inside is filled over it; a rectangle
  // two pixels wide or high is all pen.
  Fill(cr, r, pen);
  Fill(cr, {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, brush);
}

// GradientFill with GRADIENT_FILL_RECT_V: top colour on the first row,
// bottom colour on the last.
void VerticalGradient(cairo_t* cr, TColor top, TColor bottom, const TRect& r) {
  if (r.IsEmpty()) return;
  // The ends lie on the centres of the first and last rows, so those rows get exactly the two
  // given colours.
  base::CairoPatternPtr p(cairo_pattern_create_linear(0, r.Top + 0.5, 0, r.Bottom - 0.5));
  cairo_pattern_add_color_stop_rgb(p.get(), 0, Red(top) / 255.0, Green(top) / 255.0,
                                   Blue(top) / 255.0);
  cairo_pattern_add_color_stop_rgb(p.get(), 1, Red(bottom) / 255.0, Green(bottom) / 255.0,
                                   Blue(bottom) / 255.0);
  cairo_pattern_set_extend(p.get(), CAIRO_EXTEND_PAD);
  cairo_set_source(cr, p.get());
  cairo_rectangle(cr, r.Left, r.Top, r.Width(), r.Height());
  cairo_fill(cr);
}

// Keeps the caller's Cairo state around a painter.
class TSaved {
 public:
  // Needs a valid context, so the painters test theirs for null before making one. The destructor
  // restores on early returns too.
  explicit TSaved(cairo_t* cr) : cr_(cr) { cairo_save(cr_); }
  ~TSaved() { cairo_restore(cr_); }
  // A copy would restore twice for a single save.
  TSaved(const TSaved&) = delete;
  TSaved& operator=(const TSaved&) = delete;

 private:
  cairo_t* cr_;
};

// Hue is a fraction of a full turn, saturation and value run from 0 to 1. A grey has hue and
// saturation 0.
struct THsv {
  double H = 0, S = 0, V = 0;
};

THsv ToHsv(TColor c) {
  double r = Red(c) / 255.0, g = Green(c) / 255.0, b = Blue(c) / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b}), d = mx - mn;
  THsv hsv;
  hsv.V = mx;
  // Black has no largest channel to divide by, so its saturation is set to 0.
  hsv.S = mx > 0 ? d / mx : 0;
  // The hue is counted in sixths of the circle from the largest channel. For 42, 130, 218 blue
  // leads: (42 - 130) / 176 + 4 = 3.5, stored as about 0.583.
  if (d > 0) {
    if (mx == r)
      hsv.H = std::fmod((g - b) / d, 6.0);
    else if (mx == g)
      hsv.H = (b - r) / d + 2;
    else
      hsv.H = (r - g) / d + 4;
    hsv.H /= 6;
    // Reds with more blue than green come out negative and are moved up by a full turn.
    if (hsv.H < 0) hsv.H += 1;
  }
  return hsv;
}

// Clamps before the cast, since converting a double outside the range of uint8_t is undefined.
uint8_t Channel(double v) {
  return static_cast<uint8_t>(std::min(255.0, std::max(0.0, std::round(v * 255))));
}

TColor FromHsv(const THsv& hsv) {
  double h = hsv.H * 6, s = hsv.S, v = hsv.V;
  // The remainder sends a hue of exactly 1 back to sector 0. A hue of 3.5 sixths falls in sector 3
  // with f = 0.5, which turns the blue of the ToHsv example back into 42, 130, 218.
  int sector = static_cast<int>(std::floor(h)) % 6;
  double f = h - std::floor(h);
  double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = v, g = t, b = p;
  switch (sector) {
    case 1:
      r = q, g = v, b = p;
      break;
    case 2:
      r = p, g = v, b = t;
      break;
    case 3:
      r = p, g = q, b = v;
      break;
    case 4:
      r = t, g = p, b = v;
      break;
    case 5:
      r = v, g = p, b = q;
      break;
    default:
      break;
  }
  return RGBToColor(Channel(r), Channel(g), Channel(b));
}

// Hue and saturation stay, so the channels keep their proportions until the value reaches its cap
// of 1. Black stays black whatever the factor.
TColor ScaleValue(TColor c, double factor) {
  THsv hsv = ToHsv(ColorToRGB(c));
  hsv.V = std::min(1.0, hsv.V * factor);
  return FromHsv(hsv);
}

// Header states run in groups of three, the hot one second in each.
bool IsHotHeaderState(int32_t state) {
  return state == 2 || state == 5 || state == 8 || state == 11;
}

// A check mark in the cell (x, y, size), as the menu glyph draws it.
void CheckMarkPath(cairo_t* cr, double x, double y, double size) {
  cairo_move_to(cr, x + 0.18 * size, y + 0.52 * size);
  cairo_line_to(cr, x + 0.40 * size, y + 0.74 * size);
  cairo_line_to(cr, x + 0.84 * size, y + 0.28 * size);
}

}  // namespace

bool IsDarkMode() {
  return darkMode.load();
}

// Only stores the flag; nothing already on screen is restyled or repainted from here.
void SetDarkMode(bool Value) {
  darkMode.store(Value);
}

TColor DarkSysColor(int32_t Index) {
  // A negative index gives 0, which is black, instead of reading before the table.
  if (Index < 0 || Index > MAX_SYS_COLORS) return 0;
  if (Index == COLOR_GRADIENTACTIVECAPTION || Index == COLOR_GRADIENTINACTIVECAPTION)
    return GetSysColor(Index);
  return kDarkPalette[static_cast<size_t>(Index)];
}

// Percent is the new brightness in percent of the old: 174 turns the face grey 53 into 92. Below 1
// the colour comes back unchanged. Values under 100 go to Darken with the reciprocal, so 50
// becomes Darken by 200; the reciprocal is above 100, so the two functions hand over at most once.
TColor Lighten(TColor Color, int32_t Percent) {
  if (Percent < 1) return Color;
  if (Percent < 100) return Darken(Color, 10000 / Percent);
  return ScaleValue(Color, Percent / 100.0);
}

// Divides the brightness where Lighten multiplies it: 140 turns the face grey 53 into 38.
TColor Darken(TColor Color, int32_t Percent) {
  if (Percent < 1) return Color;
  if (Percent < 100) return Lighten(Color, 10000 / Percent);
  return ScaleValue(Color, 100.0 / Percent);
}

// --- painters ---

void PaintHeaderItem(HDC dc, int32_t part, int32_t state, const TRect& r) {
  if (!dc || r.IsEmpty()) return;
  TSaved saved(dc);
  TColor base = Base();
  if (IsHotHeaderState(state))
    VerticalGradient(dc, Lighten(base, 174), Lighten(base, 166), r);
  else
    VerticalGradient(dc, Lighten(base, 124), Lighten(base, 116), r);
  // Separator lines between items; the rightmost item has none.
  if (part == HP_HEADERITEM) {
    // A dark line on the last column and a lighter one beside it make the groove between two
    // items.
    Line(dc, r.Right - 1, r.Top, r.Right - 1, r.Bottom, Lighten(base, 104));
    Line(dc, r.Right - 2, r.Top, r.Right - 2, r.Bottom, Lighten(base, 158));
  }
  // The top and bottom lines come last and so run across the ends of the separators.
  Line(dc, r.Left, r.Top, r.Right, r.Top, Lighten(base, 164));
  Line(dc, r.Left, r.Bottom - 1, r.Right, r.Bottom - 1, Darken(base, 140));
}

void PaintMenuPart(HDC dc, int32_t part, int32_t state, const TRect& r) {
  if (!dc || r.IsEmpty()) return;
  TSaved saved(dc);
  switch (part) {
    case MENU_BARBACKGROUND:
    case MENU_POPUPGUTTER:
    case MENU_POPUPITEM:
    case MENU_POPUPSEPARATOR:
      // State 2 gives the highlight colour to whichever of these four parts is asked for, not to
      // items alone.
      Fill(dc, r, state == 2 ? DarkSysColor(COLOR_MENUHILIGHT) : RGBToColor(45, 45, 45));
      if (part == MENU_POPUPSEPARATOR) {
        int32_t y = r.Top + r.Height() / 2;
        Line(dc, r.Left, y, r.Right, y, RGBToColor(112, 112, 112));
      }
      break;
    case MENU_POPUPCHECK: {
      // The check mark glyph, centred in the rectangle.
      double size = std::min(r.Width(), r.Height()) * 0.6;
      double x = r.Left + (r.Width() - size) / 2, y = r.Top + (r.Height() - size) / 2;
      CheckMarkPath(dc, x, y, size);
      SetColor(dc, RGBToColor(212, 212, 212));
      cairo_set_line_width(dc, std::max(1.5, size / 6));
      cairo_stroke(dc);
      break;
    }
    case MENU_POPUPCHECKBACKGROUND: {
      // The pen has the same grey as the popup background painted above, so the outline melts into
      // it and the lighter box looks smaller by a pixel.
      TColor fill = RGBToColor(81, 81, 81);
      RoundRect(dc, {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, 6, RGBToColor(45, 45, 45),
                &fill);
      break;
    }
    case MENU_POPUPSUBMENU: {
      // The submenu chevron in a 7-pixel cell at the rectangle's top-left corner.
      double s = 7;
      // Drawn at a fixed size from the corner, with its tip at 6, 4; the width and height of the
      // rectangle play no part.
      cairo_move_to(dc, r.Left + 2.5, r.Top + 0.5);
      cairo_line_to(dc, r.Left + 2.5 + s / 2, r.Top + 0.5 + s / 2);
      cairo_line_to(dc, r.Left + 2.5, r.Top + 0.5 + s);
      SetColor(dc, RGBToColor(111, 111, 111));
      cairo_set_line_width(dc, 1);
      cairo_stroke(dc);
      break;
    }
    default:
      break;
  }
}

void PaintMenuBarItem(HDC dc, int32_t state, const TRect& r) {
  if (!dc || r.IsEmpty()) return;
  TSaved saved(dc);
  Fill(dc, r,
       state == MBI_HOT || state == MBI_PUSHED ? RGBToColor(65, 65, 65)
                                               : DarkSysColor(COLOR_MENUBAR));
}

void PaintToolbarButton(HDC dc, int32_t state, const TRect& r) {
  if (!dc || r.IsEmpty()) return;
  TSaved saved(dc);
  TColor base = Base();
  TColor fill = state == TS_HOT       ? Lighten(base, 116)
                : state == TS_PRESSED ? Darken(base, 116)
                                      : base;
  Fill(dc, r, fill);
  // A normal button is the plain face colour without a frame, and so is a disabled one below.
  if (state == TS_NORMAL) return;
  if (state == TS_CHECKED) {
    fill = Lighten(base, 146);
    Fill(dc, {r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2}, fill);
  }
  if (state == TS_DISABLED) return;
  // The frame is drawn with the brush of the last fill.
  RoundRect(dc, r, 6, Darken(base, 140), &fill);
  RoundRect(dc, {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1}, 6, Lighten(base, 140), &fill);
}

// False leaves the part to the caller, which happens for push buttons alone. Parts without a
// painter here return true with nothing drawn, so they stay blank.
bool PaintButtonPart(HDC dc, int32_t part, int32_t state, const TRect& r) {
  switch (part) {
    case BP_PUSHBUTTON:
      return false;
    case BP_RADIOBUTTON:
      PaintToggleImage(dc, state, r, TToggleKind::Radio);
      return true;
    case BP_CHECKBOX:
      PaintToggleImage(dc, state, r, TToggleKind::Check);
      return true;
    case BP_GROUPBOX:
      if (dc && !r.IsEmpty()) {
        TSaved saved(dc);
        // Only an outline, with no brush, so whatever lies inside the box remains visible.
        RoundRect(dc, r, 10, DarkSysColor(COLOR_BTNHIGHLIGHT), nullptr);
      }
      return true;
    default:
      return true;
  }
}

void PaintTabPart(HDC dc, int32_t part, int32_t state, const TRect& r) {
  if (!dc || r.IsEmpty()) return;
  TSaved saved(dc);
  TColor base = Base();
  TColor pen = Lighten(base, 160);
  if (part == TABP_PANE) {
    RectangleGdi(dc, r, pen, base);
    return;
  }
  // Parts 1 to 8 are the tab items; the pane has been handled above and other numbers paint
  // nothing.
  if (part < 1 || part > 8) return;
  // A selected tab of 60 by 20 is filled from 1, 1 up to column 58 and row 17, and its right line
  // ends at row 18, so the last row is left free on that side for the join with the pane.
  bool selected = state == TIS_SELECTED;
  if (selected)
    Fill(dc, {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 2}, Lighten(base, 176));
  else
    Fill(dc, r, state == TIS_HOT ? Lighten(base, 200) : Lighten(base, 117));
  // Even parts draw their own left edge over the full height in every state. Parts 1 and 5 draw
  // one only when selected; otherwise the right edge of the tab before them serves.
  if (part % 2 == 0) Line(dc, r.Left, r.Top, r.Left, r.Bottom, pen);
  if (selected && (part == 1 || part == 5)) Line(dc, r.Left, r.Top, r.Left, r.Bottom - 1, pen);
  Line(dc, r.Right - 1, r.Top, r.Right - 1, selected ? r.Bottom - 1 : r.Bottom, pen);
  Line(dc, r.Left, r.Top, r.Right, r.Top, pen);
}

bool PaintProgressPart(HDC dc, int32_t part, const TRect& r) {
  // The result depends on the part alone: a null context or an empty rectangle still counts as
  // handled for the two bar parts.
  if (part != PP_TRANSPARENTBAR && part != PP_TRANSPARENTBARVERT) return false;
  if (dc && !r.IsEmpty()) {
    TSaved saved(dc);
    RectangleGdi(dc, r, DarkSysColor(COLOR_BTNSHADOW), DarkSysColor(COLOR_BTNFACE));
  }
  return true;
}

// --- check and radio images ---

std::string ToggleImageName(TToggleKind kind, int32_t state, const TRect& r) {
  // Takes the largest size that fits both ways, so 27 by 30 gives 24. A rectangle smaller than 16
  // still gets 16, and the image then reaches beyond it.
  int32_t n = 16;
  for (int32_t size : {32, 28, 24, 20, 16}) {
    if (size <= r.Width() && size <= r.Height()) {
      n = size;
      break;
    }
  }
  bool on;
  if (kind == TToggleKind::Check) {
    // A pressed box shows the state it will take.
    if (state == 3 || state == 5 || state == 6 || state == 8)
      on = true;
    else if (state == 1 || state == 2 || state == 4 || state == 7)
      on = false;
    else
      return "";
  } else {
    // Radio buttons have no exception for pressed: 1 to 4 are off and 5 to 8 on. An empty name
    // makes PaintToggleImage draw nothing.
    if (state < 1 || state > 8) return "";
    on = state >= 5;
  }
  std::string name = kind == TToggleKind::Check ? "CHECK_" : "RADIO_";
  return name + (on ? "ON_" : "OFF_") + std::to_string(n);
}

// Takes names such as CHECK_ON_16 or RADIO_OFF_32 and returns null for any other form or size. The
// surface is new on each call, so the caller may alter it.
CairoSurfacePtr ToggleImage(const std::string& name) {
  bool check = name.starts_with("CHECK_"), radio = name.starts_with("RADIO_");
  if (!check && !radio) return nullptr;
  // Both prefixes are six characters long.
  std::string rest = name.substr(6);
  bool on = rest.starts_with("ON_");
  if (!on && !rest.starts_with("OFF_")) return nullptr;
  std::string sizeText = rest.substr(on ? 3 : 4);
  int32_t n = 0;
  for (int32_t size : {16, 20, 24, 28, 32})
    if (sizeText == std::to_string(size)) n = size;
  if (n == 0) return nullptr;

  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, n, n));
  CairoPtr cr(cairo_create(surface.get()));
  const TColor accent = RGBToColor(0, 112, 201), accentRim = RGBToColor(0, 84, 153);
  const TColor grey = RGBToColor(96, 96, 96);
  double inset = n / 16.0;  // one pixel at 16, two at 32
  double x0 = inset, y0 = inset, size = n - 2 * inset;
  // Sets the path of the box shrunk by pad on each side. At size 16 the radio circle has a radius
  // of 7 for the rim and 6 for the fill.
  auto shape = [&](double pad) {
    double x = x0 + pad, y = y0 + pad, s = size - 2 * pad;
    cairo_new_path(cr.get());
    if (radio) {
      cairo_arc(cr.get(), n / 2.0, n / 2.0, s / 2, 0, 2 * M_PI);
    } else {
      double rad = s / 5;
      cairo_arc(cr.get(), x + s - rad, y + rad, rad, -M_PI / 2, 0);
      cairo_arc(cr.get(), x + s - rad, y + s - rad, rad, 0, M_PI / 2);
      cairo_arc(cr.get(), x + rad, y + s - rad, rad, M_PI / 2, M_PI);
      cairo_arc(cr.get(), x + rad, y + rad, rad, M_PI, 3 * M_PI / 2);
      cairo_close_path(cr.get());
    }
  };
  // Rim first, then the fill one pixel inside it.
  shape(0);
  // The rim of an unchecked box is partly transparent, so the background tints it.
  if (on)
    SetColor(cr.get(), accentRim);
  else
    cairo_set_source_rgba(cr.get(), 67 / 255.0, 67 / 255.0, 67 / 255.0, 0.6);
  cairo_fill(cr.get());
  shape(inset);
  SetColor(cr.get(), on ? accent : grey);
  cairo_fill(cr.get());
  if (on) {
    // White serves both the radio dot and the check mark, which is stroked without setting a
    // colour again.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    if (radio) {
      cairo_arc(cr.get(), n / 2.0, n / 2.0, n * 0.17, 0, 2 * M_PI);
      cairo_fill(cr.get());
    } else {
      CheckMarkPath(cr.get(), 0, 0, n);
      cairo_set_line_width(cr.get(), n / 8.0);
      cairo_set_line_cap(cr.get(), CAIRO_LINE_CAP_ROUND);
      cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr.get());
    }
  }
  cairo_surface_flush(surface.get());
  return surface;
}

namespace {

// Every pixel to the grey of its colour (BT.709 luma weights, rounded to
// nearest, ties to even); alpha stays.
void ConvertToGrey(cairo_surface_t* surface) {
  // Cairo requires a flush before its pixels are touched directly and a mark_dirty afterwards, or
  // it may go on using stale contents.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t p = row[x];
      uint32_t a = p >> 24;
      // Clear pixels have no colour to convert, and the division below would be by zero.
      if (a == 0) continue;
      // Premultiplied channels back to straight colour first.
      auto straight = [a](uint32_t c) { return std::min(255.0, std::round(c * 255.0 / a)); };
      double r = straight((p >> 16) & 0xFF), g = straight((p >> 8) & 0xFF), b = straight(p & 0xFF);
      // The weights add up to 1, so greys keep their value. The opaque accent 0, 112, 201 gives
      // 94.6, stored as 95.
      double grey = std::nearbyint(0.2125 * r + 0.7154 * g + 0.0721 * b);
      auto premul = static_cast<uint32_t>(std::round(grey * a / 255.0));
      row[x] = (a << 24) | (premul << 16) | (premul << 8) | premul;
    }
  }
  cairo_surface_mark_dirty(surface);
}

}  // namespace

void PaintToggleImage(HDC dc, int32_t state, const TRect& r, TToggleKind kind) {
  if (!dc) return;
  std::string name = ToggleImageName(kind, state, r);
  if (name.empty()) return;
  CairoSurfacePtr image = ToggleImage(name);
  if (!image) return;
  // States 4 and 8 are the disabled ones, off and on. The image belongs to this call, so it can be
  // changed in place.
  if (state == 4 || state == 8) ConvertToGrey(image.get());
  int32_t n = cairo_image_surface_get_width(image.get());
  // Whole-number positions keep the image's pixels aligned: in 40 by 24 the size is 24 and x is 20
  // - 12 = 8.
  int32_t x = r.Left + r.Width() / 2 - n / 2, y = r.Top + r.Height() / 2 - n / 2;
  TSaved saved(dc);
  cairo_set_source_surface(dc, image.get(), x, y);
  cairo_rectangle(dc, x, y, n, n);
  cairo_fill(dc);
}

// --- up-down control ---

namespace {

enum class TArrow : uint8_t { Up, Down, Left, Right };

// Builds the triangle from lines that shorten by a pixel at each end. In an area of 18 by 22 a
// down arrow has k = 5 and base = 9, starts 4 pixels in and 8 down, and its rows are 9, 7, 5, 3
// and 1 pixels wide.
void PaintArrow(cairo_t* cr, const TRect& half, TArrow arrow, TColor pen) {
  int32_t hw = half.Width() / 2, hh = half.Height() / 2;
  bool sideways = arrow == TArrow::Left || arrow == TArrow::Right;
  // l is half the extent along the arrow's base and d half the extent it points along; sideways
  // arrows swap the two.
  int32_t l = sideways ? hh : hw, d = sideways ? hw : hh;
  int32_t k = (l + 1) / 2.0 > d ? d : static_cast<int32_t>(std::nearbyint((l + 1) / 2.0));
  int32_t base = 2 * k - 1;
  // Keeps the arrow recognisable in tiny buttons, even where it no longer fits inside them.
  k = std::max(k, 3);
  base = std::max(base, 5);
  int32_t boxW = sideways ? k : base, boxH = sideways ? base : k;
  int32_t bx = half.Left + (half.Width() - boxW) / 2, by = half.Top + (half.Height() - boxH) / 2;
  for (int32_t j = 0; j < k; ++j) {
    switch (arrow) {
      case TArrow::Up:
        Line(cr, bx + j, by + k - 1 - j, bx + base - j, by + k - 1 - j, pen);
        break;
      case TArrow::Down:
        Line(cr, bx + j, by + j, bx + base - j, by + j, pen);
        break;
      case TArrow::Left:
        // Sideways arrows would have an empty column at their tip, so that one is skipped; Line
        // paints a pixel even when its ends coincide.
        if (base - 1 - 2 * j > 0)
          Line(cr, bx + k - 2 - j, by + j, bx + k - 2 - j, by + base - 1 - j, pen);
        break;
      case TArrow::Right:
        if (base - 1 - 2 * j > 0) Line(cr, bx + j, by + j, bx + j, by + base - 1 - j, pen);
        break;
    }
  }
}

}  // namespace

namespace {

// Two buttons side by side (horizontal) or one above the other, each with
// its arrow.
void PaintButtonPair(HDC dc, const TRect& clientRect, const TRect& paintRect, bool horizontal,
                     TArrow firstArrow, TArrow secondArrow, bool enabled) {
  if (!dc) return;
  TSaved saved(dc);
  TColor base = Base();
  Fill(dc, paintRect, base);
  int32_t w = clientRect.Width(), h = clientRect.Height();
  // For a width of 41 the halves are 0 to 21 and 20 to 41, sharing column 20. The second button is
  // painted later and covers it.
  TRect first = clientRect, second = clientRect;
  // With an odd size both halves hold the middle column or row.
  if (horizontal) {
    first.Right = clientRect.Right - w / 2;
    second.Left = clientRect.Left + w / 2;
  } else {
    first.Bottom = clientRect.Bottom - h / 2;
    second.Top = clientRect.Top + h / 2;
  }
  TColor pen = DarkSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (auto [half, arrow] : {std::pair{first, firstArrow}, std::pair{second, secondArrow}}) {
    TRect common;
    // A button outside the area to repaint is skipped; one that is partly inside is drawn whole.
    if (!IntersectRect(common, half, paintRect)) continue;
    // A dark outer rim and a lighter one a pixel inside give the raised edge; the arrow is centred
    // within the inner one.
    RoundRect(dc, half, 4, RGBToColor(38, 38, 38), &base);
    TRect inner{half.Left + 1, half.Top + 1, half.Right - 1, half.Bottom - 1};
    RoundRect(dc, inner, 4, RGBToColor(92, 92, 92), &base);
    PaintArrow(dc, inner, arrow, pen);
  }
}

}  // namespace

void PaintUpDown(HDC dc, const TRect& clientRect, const TRect& paintRect, bool horizontal,
                 bool enabled) {
  if (horizontal)
    PaintButtonPair(dc, clientRect, paintRect, true, TArrow::Left, TArrow::Right, enabled);
  else
    PaintButtonPair(dc, clientRect, paintRect, false, TArrow::Up, TArrow::Down, enabled);
}

// The same pair side by side, but with Down on the left and Up on the right instead of sideways
// arrows.
void PaintSpinButtons(HDC dc, const TRect& clientRect, const TRect& paintRect, bool enabled) {
  PaintButtonPair(dc, clientRect, paintRect, true, TArrow::Down, TArrow::Up, enabled);
}

// --- status bar ---

std::vector<TRect> StatusPanelTextRects(const std::vector<TDarkStatusPanel>& panels,
                                        int32_t height) {
  std::vector<TRect> rects;
  // Text begins 4 pixels into its panel, and each rectangle keeps the panel's full width: widths
  // 100 and 50 give 5 to 105 and 105 to 155.
  int32_t x = 1;
  for (const TDarkStatusPanel& panel : panels) {
    rects.push_back(Bounds(x + 4, 0, panel.Width, height));
    x += panel.Width;
  }
  return rects;
}

void PaintStatusBar(HDC dc, const TRect& paintRect, const std::vector<TDarkStatusPanel>& panels,
                    int32_t width, int32_t height, const TFont& font) {
  if (!dc) return;
  TSaved saved(dc);
  Fill(dc, paintRect, DarkSysColor(COLOR_BTNFACE));
  std::vector<TRect> boxes = StatusPanelTextRects(panels, height);
  PangoFontDescriptionPtr description(font.CreateDescription());
  for (size_t i = 0; i < panels.size(); ++i) {
    const TRect& box = boxes[i];
    if (box.IsEmpty() || panels[i].Text.empty()) continue;
    GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(dc));
    // The resolution is changed on the layout's context after the layout was made, so the layout
    // must be told, or it could keep measurements from the old one.
    pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()),
                                       font.PixelsPerInch());
    pango_layout_context_changed(layout.get());
    pango_layout_set_font_description(layout.get(), description.get());
    pango_layout_set_text(layout.get(), panels[i].Text.c_str(),
                          static_cast<int>(panels[i].Text.size()));
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    // Pango measures in its own units, hence the scale. Ellipsizing takes effect only with a width
    // set.
    pango_layout_set_width(layout.get(), box.Width() * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    int textW = 0, textH = 0;
    pango_layout_get_pixel_size(layout.get(), &textW, &textH);
    // Each panel's clip is undone before the next, since clips intersect and later panels would
    // otherwise vanish.
    cairo_save(dc);
    cairo_rectangle(dc, box.Left, box.Top, box.Width(), box.Height());
    cairo_clip(dc);
    cairo_set_source_rgb(dc, 1, 1, 1);
    // Centred by the measured height; text taller than the bar starts above it and is cut by the
    // clip.
    cairo_move_to(dc, box.Left, box.Top + (box.Height() - textH) / 2);
    pango_cairo_show_layout(dc, layout.get());
    cairo_restore(dc);
  }
  // The size grip: a staircase of six squares in the bottom-right corner.
  int32_t x = 1;
  for (const TDarkStatusPanel& panel : panels) x += panel.Width;
  TRect grip = paintRect;
  grip.Left = x;
  grip.Right = width;
  // Columns of one, two and three squares stand 18, 12 and 6 pixels from the right edge. Squares
  // of 4 at a step of 6 leave gaps of 2.
  for (int32_t j = 1; j <= 3; ++j)
    for (int32_t k = 1; k <= j; ++k)
      Fill(dc, Bounds(grip.Right + 6 * j - 24, grip.Bottom - 6 * k, 4, 4),
           DarkSysColor(COLOR_GRAYTEXT));
}

// --- theme services in dark mode ---

bool DrawDarkElement(HDC dc, const TThemedElementDetails& details, const TRect& r) {
  // True means the caller has nothing more to draw, even where an unknown part left the area
  // unpainted. False hands the element back, as for tooltips, scroll bars, push buttons and other
  // progress parts.
  switch (details.Element) {
    case teHeader:
      if (details.Part == HP_HEADERITEM || details.Part == HP_HEADERITEMRIGHT)
        PaintHeaderItem(dc, details.Part, details.State, r);
      return true;
    case teMenu:
      if (details.Part == MENU_BARITEM)
        PaintMenuBarItem(dc, details.State, r);
      else
        PaintMenuPart(dc, details.Part, details.State, r);
      return true;
    case teToolBar:
      if (details.Part == TP_BUTTON) PaintToolbarButton(dc, details.State, r);
      return true;
    case teButton:
      return PaintButtonPart(dc, details.Part, details.State, r);
    case teTab:
      PaintTabPart(dc, details.Part, details.State, r);
      return true;
    case teProgress:
      return PaintProgressPart(dc, details.Part, r);
    case teToolTip:
    case teScrollBar:
      return false;
  }
  return false;
}

}  // namespace widgets
