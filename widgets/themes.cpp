/*
 * Paints and measures control parts, given as a uxtheme element, part and state, with the CSS of
 * the current GTK theme. StyleOf turns such a triple into a path of CSS nodes, state flags and a
 * kind of drawing; MakeContext builds a chain of style contexts from that path, and the public
 * methods render with its last context or read sizes from it. DrawElement offers the part to the
 * dark painter first when dark mode is on. Without GTK, the measuring methods answer with the
 * caller's rectangle or fixed sizes. Nothing is cached: each GTK call builds its contexts anew.
 */
#include "widgets/themes.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <initializer_list>

#include "widgets/dark_theme.h"
#include "widgets/gtk_ptr.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

struct TNode {
  const char* Name;
  // Unused slots are null and MakeContext skips them, so an entry may be null when a class applies
  // only in some states.
  const char* Classes[3];
};

// One CSS node path for a part, as GTK's own widgets build it.
struct TPartStyle {
  // Outermost node first; the last one is the node drawn. It must not be empty, since MakeContext
  // would then have no context to set the state on.
  std::vector<TNode> Path;
  GtkStateFlags State = GTK_STATE_FLAG_NORMAL;
  enum TDraw : uint8_t { Box, Check, Option, Arrow, Line } Draw = Box;
  // In radians, clockwise from an arrow pointing up, as gtk_render_arrow takes it; read only when
  // Draw is Arrow.
  double ArrowAngle = 0;
};

// The built-in operator yields an int, which C++ does not convert back to the enum, hence the
// casts.
GtkStateFlags operator|(GtkStateFlags a, GtkStateFlags b) {
  return static_cast<GtkStateFlags>(static_cast<int>(a) | static_cast<int>(b));
}

// Normal, hot, pressed, disabled: the order of most uxtheme state groups.
GtkStateFlags FourStates(int32_t index) {
  // The index counts from 0, so callers pass the uxtheme state less one. Any index outside 1 to 3
  // gives the normal state.
  switch (index) {
    case 1:
      return GTK_STATE_FLAG_PRELIGHT;
    case 2:
      return GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE;
    case 3:
      return GTK_STATE_FLAG_INSENSITIVE;
    default:
      return GTK_STATE_FLAG_NORMAL;
  }
}

TPartStyle StyleOf(const TThemedElementDetails& d) {
  TPartStyle s;
  // uxtheme states count from 1; a state of 0 is treated like 1 instead of going negative.
  int32_t state0 = std::max(d.State - 1, 0);
  switch (d.Element) {
    case teButton:
      if (d.Part == BP_RADIOBUTTON || d.Part == BP_CHECKBOX) {
        bool radio = d.Part == BP_RADIOBUTTON;
        s.Path = {{radio ? "radiobutton" : "checkbutton", {}}, {radio ? "radio" : "check", {}}};
        s.State = FourStates(state0 % 4);
        // Check and radio states come in groups of four: unchecked, checked, mixed. State 6 gives
        // state0 5: 5 / 4 = 1 is checked and 5 % 4 = 1 is hot. State 9 gives 8: group 2, mixed,
        // and normal.
        if (state0 / 4 == 1) s.State = s.State | GTK_STATE_FLAG_CHECKED;
        if (state0 / 4 == 2) s.State = s.State | GTK_STATE_FLAG_INCONSISTENT;
        s.Draw = radio ? TPartStyle::Option : TPartStyle::Check;
      } else if (d.Part == BP_GROUPBOX) {
        s.Path = {{"frame", {}}, {"border", {}}};
        s.State = d.State == 2 ? GTK_STATE_FLAG_INSENSITIVE : GTK_STATE_FLAG_NORMAL;
      } else {
        // The default button differs by its CSS class, not by a state flag, so it keeps the normal
        // state.
        s.Path = {{"button", {d.State == PBS_DEFAULTED ? "default" : nullptr}}};
        s.State = d.State == PBS_DEFAULTED ? GTK_STATE_FLAG_NORMAL : FourStates(state0);
      }
      break;
    case teHeader:
      s.Path = {{"treeview", {"view"}}, {"header", {}}, {"button", {}}};
      s.State = FourStates(state0);
      break;
    case teMenu:
      if (d.Part == MENU_POPUPSEPARATOR) {
        s.Path = {{"menu", {}}, {"separator", {}}};
        s.Draw = TPartStyle::Line;
      } else if (d.Part == MENU_POPUPCHECK) {
        // The bullet states follow the check mark states, so one comparison tells a radio mark
        // from a check mark.
        bool bullet = d.State >= MC_BULLETNORMAL;
        s.Path = {{"menu", {}}, {"menuitem", {}}, {bullet ? "radio" : "check", {}}};
        s.State = GTK_STATE_FLAG_CHECKED;
        if (d.State == MC_CHECKMARKDISABLED || d.State == MC_BULLETDISABLED)
          s.State = s.State | GTK_STATE_FLAG_INSENSITIVE;
        s.Draw = bullet ? TPartStyle::Option : TPartStyle::Check;
      } else if (d.Part == MENU_BARITEM) {
        s.Path = {{"menubar", {}}, {"menuitem", {}}};
        s.State = d.State == MBI_NORMAL ? GTK_STATE_FLAG_NORMAL : GTK_STATE_FLAG_PRELIGHT;
      } else {
        s.Path = {{"menu", {}}, {"menuitem", {}}};
        if (d.State == MPI_HOT) s.State = GTK_STATE_FLAG_PRELIGHT;
        if (d.State == MPI_DISABLED) s.State = GTK_STATE_FLAG_INSENSITIVE;
        if (d.State == MPI_DISABLEDHOT)
          s.State = GTK_STATE_FLAG_INSENSITIVE | GTK_STATE_FLAG_PRELIGHT;
      }
      break;
    case teToolBar:
      if (d.Part == TP_SEPARATOR) {
        s.Path = {{"toolbar", {}}, {"separator", {}}};
        s.Draw = TPartStyle::Line;
      } else {
        s.Path = {{"toolbar", {}}, {"toolbutton", {}}, {"button", {"flat"}}};
        // The checked states lie past the first four, so they must be picked out before
        // FourStates, which would call them normal. The hot checked state then gets its highlight
        // added.
        s.State = d.State >= TS_CHECKED ? GTK_STATE_FLAG_CHECKED : FourStates(state0);
        if (d.State == TS_HOTCHECKED) s.State = s.State | GTK_STATE_FLAG_PRELIGHT;
      }
      break;
    case teToolTip:
      s.Path = {{"tooltip", {"background"}}};
      break;
    case teTab:
      if (d.Part == TABP_PANE) {
        s.Path = {{"notebook", {"frame"}}};
      } else {
        s.Path = {{"notebook", {}}, {"header", {"top"}}, {"tabs", {}}, {"tab", {}}};
        if (d.State == TIS_HOT) s.State = GTK_STATE_FLAG_PRELIGHT;
        // A focused tab is also the selected one, and GTK marks the current tab as checked.
        if (d.State == TIS_SELECTED || d.State == TIS_FOCUSED) s.State = GTK_STATE_FLAG_CHECKED;
        if (d.State == TIS_DISABLED) s.State = GTK_STATE_FLAG_INSENSITIVE;
      }
      break;
    case teProgress: {
      bool vertical = d.Part == PP_BARVERT || d.Part == PP_CHUNKVERT;
      s.Path = {{"progressbar", {vertical ? "vertical" : "horizontal"}}, {"trough", {}}};
      // The bar itself stops at the trough; the filled chunk is one node deeper, inside it.
      if (d.Part == PP_CHUNK || d.Part == PP_CHUNKVERT) s.Path.push_back({"progress", {}});
      break;
    }
    case teScrollBar: {
      bool vertical = d.Part == SBP_THUMBBTNVERT || d.Part == SBP_LOWERTRACKVERT ||
                      d.Part == SBP_UPPERTRACKVERT;
      if (d.Part == SBP_ARROWBTN) {
        // Four states for each direction: state 7 gives state0 6, so 6 / 4 = 1 is down and 6 % 4 =
        // 2 is pressed. The angles below follow this same order.
        int32_t direction = state0 / 4;  // up, down, left, right
        vertical = direction < 2;
        s.Path = {{"scrollbar", {vertical ? "vertical" : "horizontal"}}, {"button", {}}};
        s.State = FourStates(state0 % 4);
        static constexpr double kAngles[] = {0, G_PI, 3 * G_PI / 2, G_PI / 2};
        s.ArrowAngle = kAngles[direction];
        s.Draw = TPartStyle::Arrow;
      } else {
        // Themes paint the track on the scroll bar's own node.
        s.Path = {{"scrollbar", {vertical ? "vertical" : "horizontal"}}};
        // Only the thumb goes down to the slider node and takes a state; tracks stay on the outer
        // node in the normal state.
        if (d.Part == SBP_THUMBBTNHORZ || d.Part == SBP_THUMBBTNVERT) {
          s.Path.push_back({"contents", {}});
          s.Path.push_back({"trough", {}});
          s.Path.push_back({"slider", {}});
          s.State = FourStates(state0);
        }
      }
      break;
    }
  }
  return s;
}

using StyleContextPtr = GObjectPtr<GtkStyleContext>;

// Builds one context per node, each the child of the one before, so that inherited properties and
// selectors such as "menu separator" match. The caller owns the returned context.
StyleContextPtr MakeContext(const TPartStyle& s) {
  GtkWidgetPath* path = gtk_widget_path_new();
  GtkStyleContext* parent = nullptr;
  StyleContextPtr context;
  for (const TNode& n : s.Path) {
    gtk_widget_path_append_type(path, G_TYPE_NONE);
    gtk_widget_path_iter_set_object_name(path, -1, n.Name);
    for (const char* c : n.Classes)
      if (c) gtk_widget_path_iter_add_class(path, -1, c);
    StyleContextPtr next(gtk_style_context_new());
    gtk_style_context_set_path(next.get(), path);
    // The child takes a reference to its parent here. This must come before the move below, which
    // drops our own reference to that parent.
    gtk_style_context_set_parent(next.get(), parent);
    // Every node but the last keeps the normal state, as a widget's parents do.
    context = std::move(next);
    parent = context.get();
  }
  gtk_widget_path_unref(path);
  // The state goes on before anyone draws or measures, because both look up the theme's values for
  // the context's current state.
  gtk_style_context_set_state(context.get(), s.State);
  return context;
}

// Margin, border and padding of a context (the margin is outside the part).
GtkBorder Inner(GtkStyleContext* c) {
  GtkStateFlags state = gtk_style_context_get_state(c);
  GtkBorder border, padding;
  gtk_style_context_get_border(c, state, &border);
  gtk_style_context_get_padding(c, state, &padding);
  return {static_cast<gint16>(border.left + padding.left),
          static_cast<gint16>(border.right + padding.right),
          static_cast<gint16>(border.top + padding.top),
          static_cast<gint16>(border.bottom + padding.bottom)};
}

// Sizes in pixels for parts that need one when GTK is not in use or its theme gives none; 0 by 0
// means no preferred size.
TSize FallbackSize(const TThemedElementDetails& d) {
  if (d.Element == teButton && (d.Part == BP_CHECKBOX || d.Part == BP_RADIOBUTTON)) return {13, 13};
  if (d.Element == teMenu && d.Part == MENU_POPUPCHECK) return {16, 16};
  if (d.Element == teScrollBar) return {17, 17};
  return {0, 0};
}

}  // namespace

bool TThemeServices::ThemesEnabled() const {
  return detail::UsingGtk();
}

void TThemeServices::DrawElement(HDC dc, const TThemedElementDetails& details, const TRect& r,
                                 const TRect* clipRect) const {
  if (!dc || r.IsEmpty()) return;
  // Dark painting comes before the ThemesEnabled check, so it works without GTK too. A part that
  // DrawDarkElement declines falls through to the GTK theme.
  if (IsDarkMode()) {
    cairo_save(dc);
    if (clipRect) {
      cairo_rectangle(dc, clipRect->Left, clipRect->Top, clipRect->Width(), clipRect->Height());
      cairo_clip(dc);
    }
    bool painted = DrawDarkElement(dc, details, r);
    // Undoes the clip before either way out, so the caller's context, or the GTK drawing below,
    // starts without it.
    cairo_restore(dc);
    if (painted) return;
  }
  if (!ThemesEnabled()) return;
  TPartStyle s = StyleOf(details);
  // The parents of the drawn node hold on to their own contexts through it.
  StyleContextPtr c = MakeContext(s);
  cairo_save(dc);
  if (clipRect) {
    cairo_rectangle(dc, clipRect->Left, clipRect->Top, clipRect->Width(), clipRect->Height());
    cairo_clip(dc);
  }
  double x = r.Left, y = r.Top, w = r.Width(), h = r.Height();
  switch (s.Draw) {
    case TPartStyle::Check:
    case TPartStyle::Option:
      gtk_render_background(c.get(), dc, x, y, w, h);
      gtk_render_frame(c.get(), dc, x, y, w, h);
      if (s.Draw == TPartStyle::Check)
        gtk_render_check(c.get(), dc, x, y, w, h);
      else
        gtk_render_option(c.get(), dc, x, y, w, h);
      break;
    case TPartStyle::Line:
      gtk_render_background(c.get(), dc, x, y, w, h);
      gtk_render_frame(c.get(), dc, x, y, w, h);
      break;
    case TPartStyle::Arrow: {
      gtk_render_background(c.get(), dc, x, y, w, h);
      gtk_render_frame(c.get(), dc, x, y, w, h);
      // The arrow takes half the shorter side and is centred: in a 20 by 16 button its size is 8,
      // placed 6 from the left and 4 from the top.
      double size = std::min(w, h) / 2;
      gtk_render_arrow(c.get(), dc, s.ArrowAngle, x + (w - size) / 2, y + (h - size) / 2, size);
      break;
    }
    case TPartStyle::Box:
      gtk_render_background(c.get(), dc, x, y, w, h);
      gtk_render_frame(c.get(), dc, x, y, w, h);
      break;
  }
  cairo_restore(dc);
}

TRect TThemeServices::ContentRect(HDC, const TThemedElementDetails& details,
                                  const TRect& boundingRect) const {
  if (!ThemesEnabled()) return boundingRect;
  StyleContextPtr c = MakeContext(StyleOf(details));
  GtkBorder b = Inner(c.get());
  TRect r{boundingRect.Left + b.left, boundingRect.Top + b.top, boundingRect.Right - b.right,
          boundingRect.Bottom - b.bottom};
  // A rectangle smaller than its borders collapses to zero width or height instead of turning
  // inside out: Left 0 and Right 6 with borders of 4 give 4 and 2, and Right is raised to 4.
  r.Right = std::max(r.Right, r.Left);
  r.Bottom = std::max(r.Bottom, r.Top);
  return r;
}

TSize TThemeServices::GetDetailSize(const TThemedElementDetails& details) const {
  if (!ThemesEnabled()) return FallbackSize(details);
  StyleContextPtr c = MakeContext(StyleOf(details));
  gint minWidth = 0, minHeight = 0;
  // The CSS minimum covers the content alone, so border and padding are added to it below.
  gtk_style_context_get(c.get(), gtk_style_context_get_state(c.get()), "min-width", &minWidth,
                        "min-height", &minHeight, nullptr);
  GtkBorder b = Inner(c.get());
  TSize size{minWidth + b.left + b.right, minHeight + b.top + b.bottom};
  TSize fallback = FallbackSize(details);
  // Each axis falls back on its own: a theme that sets only a width keeps it and takes just the
  // height from the fixed size.
  if (size.cx <= 0) size.cx = fallback.cx;
  if (size.cy <= 0) size.cy = fallback.cy;
  return size;
}

TThemeServices& ThemeServices() {
  // Created on the first call and shared by all callers until the program ends.
  static TThemeServices services;
  return services;
}

}  // namespace widgets
