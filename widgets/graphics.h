// Colours (with the system colours of the GTK theme), fonts, brushes, pens
// and the canvas a control paints on during WM_PAINT.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/enum_set.h"
#include "widgets/lcl_type.h"

typedef struct _PangoFontDescription PangoFontDescription;

namespace widgets {

// A colour is 0x00BBGGRR, or a system colour (0x80000000 + index), or one of
// the two special values clNone and clDefault.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

constexpr TColor SYS_COLOR_BASE = 0x80000000;
// System colour indexes (GetSysColor).
constexpr int32_t COLOR_SCROLLBAR = 0;
constexpr int32_t COLOR_BACKGROUND = 1;
constexpr int32_t COLOR_ACTIVECAPTION = 2;
constexpr int32_t COLOR_INACTIVECAPTION = 3;
constexpr int32_t COLOR_MENU = 4;
constexpr int32_t COLOR_WINDOW = 5;
constexpr int32_t COLOR_WINDOWFRAME = 6;
constexpr int32_t COLOR_MENUTEXT = 7;
constexpr int32_t COLOR_WINDOWTEXT = 8;
constexpr int32_t COLOR_CAPTIONTEXT = 9;
constexpr int32_t COLOR_ACTIVEBORDER = 10;
constexpr int32_t COLOR_INACTIVEBORDER = 11;
constexpr int32_t COLOR_APPWORKSPACE = 12;
constexpr int32_t COLOR_HIGHLIGHT = 13;
constexpr int32_t COLOR_HIGHLIGHTTEXT = 14;
constexpr int32_t COLOR_BTNFACE = 15;
constexpr int32_t COLOR_BTNSHADOW = 16;
constexpr int32_t COLOR_GRAYTEXT = 17;
constexpr int32_t COLOR_BTNTEXT = 18;
constexpr int32_t COLOR_INACTIVECAPTIONTEXT = 19;
constexpr int32_t COLOR_BTNHIGHLIGHT = 20;
constexpr int32_t COLOR_3DDKSHADOW = 21;
constexpr int32_t COLOR_3DLIGHT = 22;
constexpr int32_t COLOR_INFOTEXT = 23;
constexpr int32_t COLOR_INFOBK = 24;
constexpr int32_t COLOR_HOTLIGHT = 26;
constexpr int32_t COLOR_GRADIENTACTIVECAPTION = 27;
constexpr int32_t COLOR_GRADIENTINACTIVECAPTION = 28;
constexpr int32_t COLOR_MENUHILIGHT = 29;
constexpr int32_t COLOR_MENUBAR = 30;
constexpr int32_t COLOR_FORM = 31;
constexpr int32_t MAX_SYS_COLORS = 31;

constexpr TColor clScrollBar = SYS_COLOR_BASE | COLOR_SCROLLBAR;
constexpr TColor clBackground = SYS_COLOR_BASE | COLOR_BACKGROUND;
constexpr TColor clActiveCaption = SYS_COLOR_BASE | COLOR_ACTIVECAPTION;
constexpr TColor clInactiveCaption = SYS_COLOR_BASE | COLOR_INACTIVECAPTION;
constexpr TColor clMenu = SYS_COLOR_BASE | COLOR_MENU;
constexpr TColor clWindow = SYS_COLOR_BASE | COLOR_WINDOW;
constexpr TColor clWindowFrame = SYS_COLOR_BASE | COLOR_WINDOWFRAME;
constexpr TColor clMenuText = SYS_COLOR_BASE | COLOR_MENUTEXT;
constexpr TColor clWindowText = SYS_COLOR_BASE | COLOR_WINDOWTEXT;
constexpr TColor clCaptionText = SYS_COLOR_BASE | COLOR_CAPTIONTEXT;
constexpr TColor clActiveBorder = SYS_COLOR_BASE | COLOR_ACTIVEBORDER;
constexpr TColor clInactiveBorder = SYS_COLOR_BASE | COLOR_INACTIVEBORDER;
constexpr TColor clAppWorkspace = SYS_COLOR_BASE | COLOR_APPWORKSPACE;
constexpr TColor clHighlight = SYS_COLOR_BASE | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = SYS_COLOR_BASE | COLOR_HIGHLIGHTTEXT;
constexpr TColor clBtnFace = SYS_COLOR_BASE | COLOR_BTNFACE;
constexpr TColor clBtnShadow = SYS_COLOR_BASE | COLOR_BTNSHADOW;
constexpr TColor clGrayText = SYS_COLOR_BASE | COLOR_GRAYTEXT;
constexpr TColor clBtnText = SYS_COLOR_BASE | COLOR_BTNTEXT;
constexpr TColor clInactiveCaptionText = SYS_COLOR_BASE | COLOR_INACTIVECAPTIONTEXT;
constexpr TColor clBtnHighlight = SYS_COLOR_BASE | COLOR_BTNHIGHLIGHT;
constexpr TColor cl3DDkShadow = SYS_COLOR_BASE | COLOR_3DDKSHADOW;
constexpr TColor cl3DLight = SYS_COLOR_BASE | COLOR_3DLIGHT;
constexpr TColor clInfoText = SYS_COLOR_BASE | COLOR_INFOTEXT;
constexpr TColor clInfoBk = SYS_COLOR_BASE | COLOR_INFOBK;
constexpr TColor clHotLight = SYS_COLOR_BASE | COLOR_HOTLIGHT;
constexpr TColor clGradientActiveCaption = SYS_COLOR_BASE | COLOR_GRADIENTACTIVECAPTION;
constexpr TColor clGradientInactiveCaption = SYS_COLOR_BASE | COLOR_GRADIENTINACTIVECAPTION;
constexpr TColor clMenuHighlight = SYS_COLOR_BASE | COLOR_MENUHILIGHT;
constexpr TColor clMenuBar = SYS_COLOR_BASE | COLOR_MENUBAR;
constexpr TColor clForm = SYS_COLOR_BASE | COLOR_FORM;

constexpr TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr uint8_t Red(TColor c) {
  return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t Green(TColor c) {
  return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t Blue(TColor c) {
  return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// The colour of system colour Index (0..31): the GTK theme's, read when the
// application starts, or a light default palette without a display; while
// dark mode is on, the dark palette's (DarkSysColor). 0 for any other index.
TColor GetSysColor(int32_t Index);
// Replaces system colours (a dark palette, for instance); controls painted
// afterwards use the new values.
void SetSysColors(int32_t Count, const int32_t* Indexes, const TColor* Values);
// Plain RGB of any colour: a system colour is looked up, the rest is masked
// to its 24 colour bits (so clDefault and clNone give black).
TColor ColorToRGB(TColor Color);

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = base::EnumSet<TFontStyle>;

// A font request. Name "default" (or empty) and Size 0 stand for the desktop's
// interface font. Height is in pixels at PixelsPerInch; negative heights are
// character heights, as the platform counts them.
class TFont : public TObject {
 public:
  const std::string& Name() const { return name_; }
  void SetName(const std::string& Value);
  int32_t Size() const { return size_; }
  void SetSize(int32_t Value);
  int32_t Height() const;
  void SetHeight(int32_t Value);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles Value);
  TColor Color() const { return color_; }
  void SetColor(TColor Value);
  int32_t PixelsPerInch() const { return pixelsPerInch_; }
  void SetPixelsPerInch(int32_t Value);

  void Assign(const TFont& Source);
  bool IsDefault() const;
  // The Pango description of this font (the caller frees it); sizes in points.
  PangoFontDescription* CreateDescription() const;
  // The point size the font has in effect (the desktop's for size 0).
  double EffectivePointSize() const;

  TNotifyEvent OnChange;

 private:
  void Changed();

  std::string name_ = "default";
  int32_t size_ = 0;
  TFontStyles style_;
  TColor color_ = clDefault;
  int32_t pixelsPerInch_ = 96;
};

// The desktop's interface font: family and size in points.
std::string DefaultFontFamily();
double DefaultFontPointSize();

enum TBrushStyle : uint8_t { bsSolid, bsClear };
enum TPenStyle : uint8_t { psSolid, psDash, psDot, psClear };

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
};

// Draws on a device context (a Cairo context). Outside a paint it has no
// handle: drawing does nothing, measuring still works.
class TCanvas : public TObject {
 public:
  TCanvas();
  ~TCanvas() override;

  HDC Handle() const { return handle_; }
  void SetHandle(HDC Value);
  bool HandleAllocated() const { return handle_ != nullptr; }

  TBrush Brush;
  TPen Pen;
  TFont& Font() { return font_; }
  const TFont& Font() const { return font_; }

  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void Rectangle(const TRect& R);
  void MoveTo(int32_t X, int32_t Y);
  void LineTo(int32_t X, int32_t Y);
  void TextOut(int32_t X, int32_t Y, const std::string& Text);
  TSize TextExtent(const std::string& Text);
  int32_t TextWidth(const std::string& Text) { return TextExtent(Text).cx; }
  int32_t TextHeight(const std::string& Text) { return TextExtent(Text).cy; }
  // The part of the device that drawing reaches (the paint's update rectangle).
  TRect ClipRect() const;

 private:
  HDC handle_ = nullptr;
  TFont font_;
  TPoint penPos_;
};

// Sets a Cairo source colour from a TColor (resolved to RGB).
void SetSourceColor(cairo_t* cr, TColor Color);

}  // namespace widgets
