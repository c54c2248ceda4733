/*
 * Moves the drawing of tool buttons, group-box frames and menu check marks from GTK to the theme
 * services. ConnectDarkParts is the way in: outside dark mode it does nothing, and its first call
 * in dark mode installs the style sheet and a process-wide hook on the realize signal. Buttons and
 * frames are connected through Hook as they are made, while check menu items are caught when they
 * are realized. The draw handlers turn GTK's state into a themed state and paint into the Cairo
 * context GTK passes them. A data key on the widget keeps it from being connected twice.
 */
#include "widgets/dark_parts.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <mutex>
#include <string>

#include "widgets/com_ctrls.h"
#include "widgets/dark_theme.h"
#include "widgets/gtk_ptr.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// Group-box states as the BUTTON class numbers them.
constexpr int32_t GBS_NORMAL = 1, GBS_DISABLED = 2;

// DarkPartsCss selects by these names and the widgets get them as classes, so both sides must
// agree; a widget without its class would show GTK's drawing as well as the painter's.
constexpr const char* kToolClass = "vol-dark-part-tool";
constexpr const char* kGroupClass = "vol-dark-part-group";
constexpr const char* kCheckClass = "vol-dark-part-check";
// Object data marking a connected widget; a non-null value means its draw handler is already
// there.
constexpr const char* kHookedKey = "vol-dark-part";

// GTK's own drawing of the parts goes; the painters draw them instead.
std::string DarkPartsCss() {
  std::string css;
  // Builds one comma-separated selector list, starting with the plain button. The border below
  // only turns transparent, so its width still counts in the button's size.
  for (const char* state : {"", ":hover", ":active", ":checked", ":disabled"})
    css += std::string(css.empty() ? "" : ", ") + "button." + kToolClass + state;
  css += " { background: none; border-color: transparent; box-shadow: none; }\n";
  // The captions on the painted backgrounds, as the dark palette writes text.
  css += std::string("button.") + kToolClass + " label { color: " +
         detail::CssColor(DarkSysColor(COLOR_BTNTEXT)) + "; }\n";
  css += std::string("button.") + kToolClass + ":disabled label { color: " +
         detail::CssColor(DarkSysColor(COLOR_GRAYTEXT)) + "; }\n";
  css += std::string("frame.") + kGroupClass + " > border { border-style: none; }\n";
  css += std::string("menuitem.") + kCheckClass + " check { color: transparent; background: " +
         "none; border-style: none; box-shadow: none; -gtk-icon-source: none; }\n";
  return css;
}

void InstallCss() {
  static std::once_flag once;
  // The default screen has to exist by the first call: after a normal return call_once does not
  // run the body again. The colours are likewise fixed at that moment.
  std::call_once(once, [] {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    // The screen takes its own reference to the provider, so this one may be dropped at the end of
    // the block.
    GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
    const std::string css = DarkPartsCss();
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), static_cast<gssize>(css.size()),
                                    nullptr);
    // Above the dark classes' sheets, which colour the same nodes.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  });
}

TRect AllocationRect(GtkWidget* Widget) {
  // Starts at 0, 0 because GTK hands draw handlers a context whose origin is the widget's top-left
  // corner.
  return Rect(0, 0, gtk_widget_get_allocated_width(Widget),
              gtk_widget_get_allocated_height(Widget));
}

// Under the button's image and caption: its background in the button's state.
gboolean DrawToolButton(GtkWidget* Widget, cairo_t* Cr, gpointer) {
  const GtkStateFlags flags = gtk_widget_get_state_flags(Widget);
  const bool checked =
      GTK_IS_TOGGLE_BUTTON(Widget) && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Widget));
  const int32_t state = DarkToolButtonState((flags & GTK_STATE_FLAG_PRELIGHT) != 0,
                                            (flags & GTK_STATE_FLAG_ACTIVE) != 0, checked,
                                            (flags & GTK_STATE_FLAG_INSENSITIVE) != 0);
  ThemeServices().DrawElement(Cr, ThemeServices().GetElementDetails(teToolBar, TP_BUTTON, state),
                              AllocationRect(Widget));
  // FALSE lets the emission go on to GTK's own handler, which then draws image and caption over
  // this background.
  return FALSE;
}

// Over the frame GTK drew without its border: the group box's frame from the
// caption's middle down, leaving the caption's own space clear.
gboolean DrawGroupFrame(GtkWidget* Widget, cairo_t* Cr, gpointer) {
  TRect frame = AllocationRect(Widget);
  GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(Widget));
  cairo_save(Cr);
  if (label != nullptr && gtk_widget_get_visible(label)) {
    GtkAllocation self, caption;
    gtk_widget_get_allocation(Widget, &self);
    gtk_widget_get_allocation(label, &caption);
    // Both allocations are relative to the same window, so the difference places the caption
    // within the frame.
    const int32_t x = caption.x - self.x;
    const int32_t y = caption.y - self.y;
    // A caption at y 0 and 18 pixels high puts the frame's top line at 9. The minimum keeps the
    // top from passing the bottom in a very low box.
    frame.Top = std::min(y + caption.height / 2, frame.Bottom);
    cairo_rectangle(Cr, 0, 0, frame.Right, frame.Bottom);
    cairo_rectangle(Cr, x - 2, y, caption.width + 4, caption.height);
    // Under the even-odd rule the caption's rectangle, lying inside the first one, counts twice
    // and so falls outside the clip. It is two pixels wider on each side to keep the line off the
    // text.
    cairo_set_fill_rule(Cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(Cr);
  }
  const bool disabled = (gtk_widget_get_state_flags(Widget) & GTK_STATE_FLAG_INSENSITIVE) != 0;
  ThemeServices().DrawElement(
      Cr,
      ThemeServices().GetElementDetails(teButton, BP_GROUPBOX, disabled ? GBS_DISABLED : GBS_NORMAL),
      frame);
  cairo_restore(Cr);
  return FALSE;
}

// Over a checked menu item that GTK drew without its mark: the mark in the
// slot before the caption.
gboolean DrawMenuCheck(GtkWidget* Widget, cairo_t* Cr, gpointer) {
  GtkCheckMenuItem* item = GTK_CHECK_MENU_ITEM(Widget);
  if (!gtk_check_menu_item_get_active(item) || gtk_check_menu_item_get_draw_as_radio(item))
    return FALSE;
  gint toggle = 0;
  gtk_menu_item_toggle_size_request(GTK_MENU_ITEM(Widget), &toggle);
  GtkStyleContext* style = gtk_widget_get_style_context(Widget);
  GtkBorder padding{};
  gtk_style_context_get_padding(style, gtk_widget_get_state_flags(Widget), &padding);
  const int32_t left = padding.left;
  // With a left padding of 6 and a toggle size of 16 the slot spans 6 to 22. The minimum of 12
  // leaves room for a mark when the item reports no toggle size.
  const TRect slot = Rect(left, 0, left + std::max<int32_t>(toggle, 12),
                          gtk_widget_get_allocated_height(Widget));
  const bool disabled = !gtk_widget_is_sensitive(Widget);
  ThemeServices().DrawElement(
      Cr,
      ThemeServices().GetElementDetails(teMenu, MENU_POPUPCHECK,
                                        disabled ? MC_CHECKMARKDISABLED : MC_CHECKMARKNORMAL),
      slot);
  return FALSE;
}

// Every check menu item realized while dark mode is on gets its mark drawn
// by the painter.
gboolean OnRealize(GSignalInvocationHint*, guint Count, const GValue* Params, gpointer) {
  // An emission hook stays installed as long as it returns TRUE, so every path here does.
  if (Count < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&Params[0]));
  // Dark mode is tested at each realize since the hook outlives a switch back to light. The key
  // matters because a widget can be realized more than once.
  if (!IsDarkMode() || !GTK_IS_CHECK_MENU_ITEM(object) || g_object_get_data(object, kHookedKey))
    return TRUE;
  g_object_set_data(object, kHookedKey, GINT_TO_POINTER(1));
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(object)), kCheckClass);
  g_signal_connect_after(object, "draw", G_CALLBACK(DrawMenuCheck), nullptr);
  return TRUE;
}

void WatchMenus() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The lookup needs the widget class to be loaded, which holds here because ConnectDarkParts
    // already has a widget.
    g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, OnRealize, nullptr,
                               nullptr);
  });
}

GtkWidget* FrameOf(GtkWidget* Outer) {
  if (GTK_IS_FRAME(Outer)) return Outer;
  if (!GTK_IS_CONTAINER(Outer)) return nullptr;
  GtkWidget* found = nullptr;
  // Looks at direct children only, internal ones included, and keeps the first frame. Without one
  // the result is null, which Hook ignores.
  gtk_container_forall(
      GTK_CONTAINER(Outer),
      [](GtkWidget* Child, gpointer Data) {
        auto* result = static_cast<GtkWidget**>(Data);
        if (*result == nullptr && GTK_IS_FRAME(Child)) *result = Child;
      },
      &found);
  return found;
}

// After decides the layering: false paints beneath GTK's drawing of the widget, true on top of it.
void Hook(GtkWidget* Widget, const char* CssClass, GCallback Draw, bool After) {
  if (Widget == nullptr || g_object_get_data(G_OBJECT(Widget), kHookedKey)) return;
  g_object_set_data(G_OBJECT(Widget), kHookedKey, GINT_TO_POINTER(1));
  gtk_style_context_add_class(gtk_widget_get_style_context(Widget), CssClass);
  if (After)
    g_signal_connect_after(Widget, "draw", Draw, nullptr);
  else
    g_signal_connect(Widget, "draw", Draw, nullptr);
}

}  // namespace

// The first match wins, so a checked button under the pointer stays TS_CHECKED and shows no hot
// look, while pressing it gives TS_PRESSED.
int32_t DarkToolButtonState(bool Hot, bool Pressed, bool Checked, bool Disabled) {
  if (Disabled) return TS_DISABLED;
  if (Pressed) return TS_PRESSED;
  if (Checked) return TS_CHECKED;
  return Hot ? TS_HOT : TS_NORMAL;
}

void ConnectDarkParts(const TControl& Control, GtkWidget* Widget) {
  if (!IsDarkMode() || Widget == nullptr) return;
  InstallCss();
  WatchMenus();
  if (const auto* button = dynamic_cast<const TToolButton*>(&Control)) {
    if (GTK_IS_BUTTON(Widget) && !button->IsSeparator())
      Hook(Widget, kToolClass, G_CALLBACK(DrawToolButton), false);
  } else if (dynamic_cast<const TCustomGroupBox*>(&Control) != nullptr) {
    Hook(FrameOf(Widget), kGroupClass, G_CALLBACK(DrawGroupFrame), true);
  }
}

}  // namespace widgets
