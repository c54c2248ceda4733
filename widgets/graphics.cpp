/*
 * Resolves colours, describes fonts to Pango and draws with Cairo. A TColor stays symbolic until
 * it is used: SetSourceColor sends it through ColorToRGB, which looks system colours up in the
 * dark palette or in a table shared under a mutex. Text drawing and measuring build their layout
 * in the same helper, so measured and drawn sizes agree for the same font and resolution. The
 * drawing methods save and restore the Cairo state, leaving the caller's colour and line width as
 * they were.
 */
#include "widgets/graphics.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <mutex>

#include "widgets/dark_theme.h"
#include "widgets/gtk_ptr.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// The light palette used until (and unless) the GTK theme supplies one.
std::array<TColor, MAX_SYS_COLORS + 1> gSysColors = {
    RGBToColor(200, 200, 200),  // scroll bar
    RGBToColor(0, 0, 0),        // background
    RGBToColor(153, 180, 209),  // active caption
    RGBToColor(191, 205, 219),  // inactive caption
    RGBToColor(240, 240, 240),  // menu
    RGBToColor(255, 255, 255),  // window
    RGBToColor(100, 100, 100),  // window frame
    RGBToColor(0, 0, 0),        // menu text
    RGBToColor(0, 0, 0),        // window text
    RGBToColor(0, 0, 0),        // caption text
    RGBToColor(180, 180, 180),  // active border
    RGBToColor(244, 247, 252),  // inactive border
    RGBToColor(171, 171, 171),  // application workspace
    RGBToColor(0, 120, 215),    // highlight
    RGBToColor(255, 255, 255),  // highlight text
    RGBToColor(240, 240, 240),  // button face
    RGBToColor(160, 160, 160),  // button shadow
    RGBToColor(109, 109, 109),  // grey text
    RGBToColor(0, 0, 0),        // button text
    RGBToColor(0, 0, 0),        // inactive caption text
    RGBToColor(255, 255, 255),  // button highlight
    RGBToColor(105, 105, 105),  // 3-D dark shadow
    RGBToColor(227, 227, 227),  // 3-D light
    RGBToColor(0, 0, 0),        // info text
    RGBToColor(255, 255, 225),  // info background
    RGBToColor(180, 180, 180),  // (unused index 25)
    RGBToColor(0, 102, 204),    // hot light
    RGBToColor(185, 209, 234),  // gradient active caption
    RGBToColor(215, 228, 242),  // gradient inactive caption
    RGBToColor(0, 120, 215),    // menu highlight
    RGBToColor(240, 240, 240),  // menu bar
    RGBToColor(240, 240, 240),  // form
};
// Guards gSysColors, which GetSysColor reads and SetSysColors writes.
std::mutex gSysColorMutex;

// Rounds a * b / c to the nearest integer, halves away from zero.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return -1;
  // The product is taken in 64 bits, so it cannot overflow before the division. With 10 * 96 / 72
  // the sum is 960 + 36, and 996 / 72 gives 13.
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t q = (std::llabs(p) + std::llabs(c) / 2) / std::llabs(c);
  return static_cast<int32_t>(((p < 0) != (c < 0)) ? -q : q);
}

}  // namespace

TColor GetSysColor(int32_t Index) {
  if (Index < 0 || Index > MAX_SYS_COLORS) return 0;
  // In dark mode every system colour the program asks for is the dark
  // palette's, so controls left at clWindow or clBtnFace paint dark too. The
  // gradient captions stay the system's own.
  if (IsDarkMode() && Index != COLOR_GRADIENTACTIVECAPTION &&
      Index != COLOR_GRADIENTINACTIVECAPTION)
    return DarkSysColor(Index);
  // Reached in light mode and for the two gradient captions. Values stored by SetSysColors while
  // dark mode is on therefore stay hidden, gradients apart, until it is off.
  std::lock_guard lock(gSysColorMutex);
  return gSysColors[static_cast<size_t>(Index)];
}

void SetSysColors(int32_t Count, const int32_t* Indexes, const TColor* Values) {
  std::lock_guard lock(gSysColorMutex);
  // Indexes outside the table are skipped. The mask strips the system colour bit, so a table entry
  // is plain RGB and one lookup is enough to resolve a colour.
  for (int32_t i = 0; i < Count; ++i)
    if (Indexes[i] >= 0 && Indexes[i] <= MAX_SYS_COLORS)
      gSysColors[static_cast<size_t>(Indexes[i])] = Values[i] & 0xFFFFFF;
}

TColor ColorToRGB(TColor Color) {
  // The low byte of a system colour is its index: clWindow is 0x80000005, so entry 5 is read.
  TColor c =
      (Color & SYS_COLOR_BASE) != 0 ? GetSysColor(static_cast<int32_t>(Color & 0xFF)) : Color;
  return c & 0xFFFFFF;
}

void SetSourceColor(cairo_t* cr, TColor Color) {
  TColor c = ColorToRGB(Color);
  cairo_set_source_rgb(cr, Red(c) / 255.0, Green(c) / 255.0, Blue(c) / 255.0);
}

// --- fonts ---

std::string DefaultFontFamily() {
  return detail::DefaultFontFamily();
}
double DefaultFontPointSize() {
  return detail::DefaultFontPointSize();
}

void TFont::SetName(const std::string& Value) {
  if (Value == name_) return;
  name_ = Value;
  Changed();
}

void TFont::SetSize(int32_t Value) {
  if (Value == size_) return;
  size_ = Value;
  Changed();
}

int32_t TFont::Height() const {
  // Points become pixels, 72 points to the inch, with the sign turned: size 9 at 96 pixels per
  // inch gives -12. Size 0 stays 0, the mark of the desktop's size.
  return size_ == 0 ? 0 : -MulDiv(size_, pixelsPerInch_, 72);
}

void TFont::SetHeight(int32_t Value) {
  // The inverse of Height: -12 at 96 pixels per inch gives size 9. A positive height ends as a
  // negative size, whose magnitude EffectivePointSize uses.
  SetSize(Value == 0 ? 0 : -MulDiv(Value, 72, pixelsPerInch_));
}

void TFont::SetStyle(TFontStyles Value) {
  if (Value == style_) return;
  style_ = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (Value == color_) return;
  color_ = Value;
  Changed();
}

void TFont::SetPixelsPerInch(int32_t Value) {
  if (Value <= 0 || Value == pixelsPerInch_) return;
  // The size is kept in points, so a new resolution changes Height but not Size.
  pixelsPerInch_ = Value;
  Changed();
}

void TFont::Assign(const TFont& Source) {
  if (&Source == this) return;
  name_ = Source.name_;
  size_ = Source.size_;
  style_ = Source.style_;
  color_ = Source.color_;
  // The resolution and the OnChange handler of this font are kept, not copied. The handler runs
  // once for the whole assignment, even when the values were equal.
  Changed();
}

bool TFont::IsDefault() const {
  return (name_.empty() || name_ == "default") && size_ == 0 && style_.Empty() &&
         color_ == clDefault;
}

double TFont::EffectivePointSize() const {
  return size_ != 0 ? std::abs(static_cast<double>(size_)) : DefaultFontPointSize();
}

PangoFontDescription* TFont::CreateDescription() const {
  PangoFontDescription* d = pango_font_description_new();
  bool isDefault = name_.empty() || g_ascii_strcasecmp(name_.c_str(), "default") == 0;
  // Pango copies the family name, so the temporary string need only live until the end of this
  // call.
  pango_font_description_set_family(d, isDefault ? DefaultFontFamily().c_str() : name_.c_str());
  // Pango counts sizes in 1/PANGO_SCALE points; rounding after the scaling keeps fractional
  // desktop sizes.
  pango_font_description_set_size(
      d, static_cast<gint>(std::lround(EffectivePointSize() * PANGO_SCALE)));
  pango_font_description_set_weight(
      d, style_.Contains(fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(
      d, style_.Contains(fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

void TFont::Changed() {
  if (OnChange) OnChange(this);
}

// --- canvas ---

TCanvas::TCanvas() = default;
TCanvas::~TCanvas() = default;

void TCanvas::SetHandle(HDC Value) {
  // Only the pointer is stored and the destructor releases nothing, so the context must outlive
  // its use here.
  handle_ = Value;
}

void TCanvas::FillRect(const TRect& R) {
  if (!handle_ || Brush.Style == bsClear || R.IsEmpty()) return;
  cairo_save(handle_);
  SetSourceColor(handle_, Brush.Color);
  cairo_rectangle(handle_, R.Left, R.Top, R.Width(), R.Height());
  cairo_fill(handle_);
  cairo_restore(handle_);
}

void TCanvas::FrameRect(const TRect& R) {
  if (!handle_ || Brush.Style == bsClear || R.IsEmpty()) return;
  cairo_save(handle_);
  SetSourceColor(handle_, Brush.Color);
  cairo_set_line_width(handle_, 1);
  // A line is centred on its path, so half a pixel inwards puts it on whole pixels. For a
  // rectangle from 0 to 10 the path runs from 0.5 to 9.5 and the edges cover 0 to 1 and 9 to 10.
  cairo_rectangle(handle_, R.Left + 0.5, R.Top + 0.5, R.Width() - 1, R.Height() - 1);
  cairo_stroke(handle_);
  cairo_restore(handle_);
}

void TCanvas::Rectangle(const TRect& R) {
  if (!handle_ || R.IsEmpty()) return;
  // Filled first so that the outline lies on top; with a clear brush only the outline is drawn.
  FillRect(R);
  if (Pen.Style == psClear || Pen.Width <= 0) return;
  cairo_save(handle_);
  SetSourceColor(handle_, Pen.Color);
  double w = Pen.Width;
  cairo_set_line_width(handle_, w);
  // Inset by half the pen width to keep the outline inside R: a pen of 3 on 0 to 10 covers 0 to 3
  // and 7 to 10.
  cairo_rectangle(handle_, R.Left + w / 2, R.Top + w / 2, R.Width() - w, R.Height() - w);
  cairo_stroke(handle_);
  cairo_restore(handle_);
}

void TCanvas::MoveTo(int32_t X, int32_t Y) {
  penPos_ = {X, Y};
}

void TCanvas::LineTo(int32_t X, int32_t Y) {
  if (handle_ && Pen.Style != psClear && Pen.Width > 0) {
    cairo_save(handle_);
    SetSourceColor(handle_, Pen.Color);
    cairo_set_line_width(handle_, Pen.Width);
    // Odd widths need the half pixel to fill whole pixels: width 1 at 5 covers 5 to 6, while width
    // 2 covers 4 to 6 without it.
    double off = (Pen.Width % 2) ? 0.5 : 0;
    cairo_move_to(handle_, penPos_.X + off, penPos_.Y + off);
    cairo_line_to(handle_, X + off, Y + off);
    cairo_stroke(handle_);
    cairo_restore(handle_);
  }
  // The pen moves even when nothing was drawn, so later segments start at the right point.
  penPos_ = {X, Y};
}

namespace {

GObjectPtr<PangoLayout> MakeLayout(cairo_t* cr, const TFont& font, const std::string& text) {
  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_cairo_context_set_resolution(pango_layout_get_context(layout.get()), font.PixelsPerInch());
  // The layout must be told that its context changed, or it may go on using measurements made at
  // the earlier resolution.
  pango_layout_context_changed(layout.get());
  PangoFontDescriptionPtr d(font.CreateDescription());
  pango_layout_set_font_description(layout.get(), d.get());
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  return layout;
}

}  // namespace

void TCanvas::TextOut(int32_t X, int32_t Y, const std::string& Text) {
  if (!handle_) return;
  GObjectPtr<PangoLayout> layoutOwner = MakeLayout(handle_, font_, Text);
  PangoLayout* layout = layoutOwner.get();
  cairo_save(handle_);
  if (Brush.Style != bsClear) {
    int w, h;
    pango_layout_get_pixel_size(layout, &w, &h);
    SetSourceColor(handle_, Brush.Color);
    cairo_rectangle(handle_, X, Y, w, h);
    cairo_fill(handle_);
  }
  // clDefault is replaced here because ColorToRGB would mask it to black, whatever the palette.
  SetSourceColor(handle_, font_.Color() == clDefault ? clWindowText : font_.Color());
  // Pango places the layout's top left corner at the current point, not the text's baseline.
  cairo_move_to(handle_, X, Y);
  pango_cairo_show_layout(handle_, layout);
  cairo_restore(handle_);
}

TSize TCanvas::TextExtent(const std::string& Text) {
  CairoSurfacePtr scratch;
  CairoPtr scratchContext;
  cairo_t* cr = handle_;
  if (!cr) {
    // One pixel is enough, since the surface only supplies a context to measure with and is never
    // drawn on.
    scratch.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    scratchContext.reset(cairo_create(scratch.get()));
    cr = scratchContext.get();
  }
  GObjectPtr<PangoLayout> layout = MakeLayout(cr, font_, Text);
  int w, h;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return {w, h};
}

TRect TCanvas::ClipRect() const {
  if (!handle_) return {};
  double x1, y1, x2, y2;
  cairo_clip_extents(handle_, &x1, &y1, &x2, &y2);
  // Rounded outwards so that partly covered pixels count: 0.5 to 9.2 becomes 0 to 10.
  return {static_cast<int32_t>(std::floor(x1)), static_cast<int32_t>(std::floor(y1)),
          static_cast<int32_t>(std::ceil(x2)), static_cast<int32_t>(std::ceil(y2))};
}

// --- rectangles (declared in lcl_type.h) ---

TRect UnionRect(const TRect& a, const TRect& b) {
  // An empty rectangle is ignored, as its coordinates would otherwise stretch the union, for
  // instance to the origin.
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  return {std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
          std::max(a.Bottom, b.Bottom)};
}

bool IntersectRect(TRect& dest, const TRect& a, const TRect& b) {
  // Built in a local, so dest may be the same object as a or b. Rectangles that lie apart give
  // crossed edges: 0 to 10 and 20 to 30 give Left 20 and Right 10.
  TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
          std::min(a.Bottom, b.Bottom)};
  if (r.IsEmpty()) {
    dest = {};
    return false;
  }
  dest = r;
  return true;
}

}  // namespace widgets
