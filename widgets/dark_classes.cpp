/*
 * Gives GTK widgets their dark look by tagging them with a style class and supplying the style
 * sheets that match it. In dark mode ApplyDarkClasses walks the control tree of each form on the
 * screen, and ApplyDarkClass picks a class for each control that has a widget, installs the style
 * sheets once for the whole process and tags the widget. Colours and class names come from one
 * constant table. Spin edits and check or radio buttons go further: their style sheet blanks the
 * native parts, and a draw handler paints replacements, so the sizes in both places have to agree.
 */
#include "widgets/dark_classes.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "widgets/dark_parts.h"
#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"
#include "widgets/themes.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// The rows must stand in the order of the TDarkClass values, because DarkClassInfo uses the value
// as an index. The table is built on the first call, so the system colours are read once and kept.
// clNone means that Colours writes no rule for that colour.
const std::array<TDarkClassInfo, 9>& Table() {
  static const std::array<TDarkClassInfo, 9> table = {{
      {TDarkClass::WinControl, "TWin32WSWinControlDark", "TWinControl", "vol-dark-wincontrol",
       clNone, clNone, true},
      {TDarkClass::StatusBar, "TWin32WSStatusBarDark", "TStatusBar", "vol-dark-statusbar",
       DarkSysColor(COLOR_BTNFACE), RGBToColor(255, 255, 255), false},
      {TDarkClass::CustomComboBox, "TWin32WSCustomComboBoxDark", "TCustomComboBox",
       "vol-dark-combobox", DarkSysColor(COLOR_BTNFACE), DarkSysColor(COLOR_BTNTEXT), false},
      {TDarkClass::CustomMemo, "TWin32WSCustomMemoDark", "TCustomMemo", "vol-dark-memo",
       DarkSysColor(COLOR_WINDOW), DarkSysColor(COLOR_WINDOWTEXT), true},
      {TDarkClass::CustomListBox, "TWin32WSCustomListBoxDark", "TCustomListBox", "vol-dark-listbox",
       DarkSysColor(COLOR_WINDOW), DarkSysColor(COLOR_WINDOWTEXT), true},
      {TDarkClass::CustomCheckListBox, "TWin32WSCustomCheckListBoxDark", "TCustomCheckListBox",
       "vol-dark-checklistbox", DarkSysColor(COLOR_WINDOW), DarkSysColor(COLOR_WINDOWTEXT), true},
      {TDarkClass::ScrollBox, "TWin32WSScrollBoxDark", "TScrollBox", "vol-dark-scrollbox", clNone,
       clNone, false},
      {TDarkClass::CustomForm, "TWin32WSCustomFormDark", "TCustomForm", "vol-dark-form",
       DarkSysColor(COLOR_BTNFACE), DarkSysColor(COLOR_BTNTEXT), false},
      {TDarkClass::TrackBar, "TWin32WSTrackBarDark", "TCustomTrackBar", "vol-dark-trackbar",
       DarkSysColor(COLOR_BTNFACE), clNone, false},
  }};
  return table;
}

std::string Css(TColor c) {
  return detail::CssColor(c);
}

// "color" and "background-color" of a class's own nodes.
std::string Colours(const TDarkClassInfo& info) {
  std::string css;
  // The theme may draw a gradient or picture over the background colour, so the image is switched
  // off with it. A class with clNone for its text, such as the track bar, gets the background part
  // alone.
  if (info.Background != clNone)
    css += "background-color: " + Css(info.Background) + "; background-image: none; ";
  if (info.Text != clNone) css += "color: " + Css(info.Text) + "; ";
  return css;
}

// One provider per dark class plus the tooltips', added to the screen once.
void InstallProviders() {
  static std::once_flag once;
  std::call_once(once, [] {
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    auto add = [screen](const std::string& css) {
      // The screen takes its own reference to the provider, so the local pointer may go out of
      // scope when the lambda ends.
      GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
      gtk_css_provider_load_from_data(provider.get(), css.c_str(), static_cast<gssize>(css.size()),
                                      nullptr);
      // Below the application priority: colours a program sets on one
      // control still win over its dark class.
      gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider.get()),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
    };
    for (const TDarkClassInfo& info : Table()) add(DarkClassCss(info.Class));
    add(DarkPopupMenuCss());
    add(DarkTooltipCss());
  });
}

}  // namespace

std::span<const TDarkClassInfo> DarkClasses() {
  return Table();
}

const TDarkClassInfo& DarkClassInfo(TDarkClass Class) {
  // There is no range check, so Class has to be one of the values listed in the table.
  return Table()[static_cast<size_t>(Class)];
}

bool DarkClassOf(const TControl& Control, TDarkClass& Class) {
  // The specific kinds are tested before TWinControl, which is their common base and would
  // otherwise claim them all. When no test matches, Class is left unset and the caller must not
  // read it.
  if (dynamic_cast<const TCustomForm*>(&Control))
    Class = TDarkClass::CustomForm;
  else if (dynamic_cast<const TCustomMemo*>(&Control))
    Class = TDarkClass::CustomMemo;
  else if (dynamic_cast<const TCustomComboBox*>(&Control))
    Class = TDarkClass::CustomComboBox;
  else if (dynamic_cast<const TWinControl*>(&Control))
    Class = TDarkClass::WinControl;
  else
    return false;
  return true;
}

std::string DarkClassCss(TDarkClass Class) {
  const TDarkClassInfo& info = DarkClassInfo(Class);
  const std::string self = std::string(".") + info.CssClass;
  std::string css;
  // The 3D client edge is a frame of lists, memos and edits; push buttons
  // keep their borders.
  if (info.Borderless) css += self + ":not(button) { border-style: none; box-shadow: none; }\n";
  switch (Class) {
    case TDarkClass::CustomForm:
      // The menu bar of a dark form: hot items lighter, disabled ones grey.
      css += self + " { " + Colours(info) + "}\n";
      css += self + " menubar { background-color: " + Css(DarkSysColor(COLOR_MENUBAR)) +
             "; background-image: none; color: " + Css(DarkSysColor(COLOR_MENUTEXT)) + "; }\n";
      css += self + " menubar > menuitem:hover { background-color: " + Css(RGBToColor(65, 65, 65)) +
             "; }\n";
      css += self + " menubar > menuitem:disabled { color: " + Css(DarkSysColor(COLOR_GRAYTEXT)) +
             "; }\n";
      break;
    case TDarkClass::CustomMemo:
      // The text view has an inner text node with a background of its own, so both nodes need the
      // colours.
      css += self + " textview, " + self + " textview text { " + Colours(info) + "}\n";
      break;
    case TDarkClass::CustomListBox:
    case TDarkClass::CustomCheckListBox:
      // Covers the box itself and either kind of widget inside it, a GTK list box or a tree view.
      css += self + ", " + self + " list, " + self + " treeview { " + Colours(info) + "}\n";
      break;
    case TDarkClass::CustomComboBox:
      // The colours go to the inner button and entry, which paint over the box's own background.
      css += self + " button, " + self + " entry { " + Colours(info) + "}\n";
      // A disabled box shows so, as a disabled menu item does.
      css += self + " button:disabled, " + self +
             " entry:disabled { color: " + Css(DarkSysColor(COLOR_GRAYTEXT)) + "; }\n";
      break;
    case TDarkClass::ScrollBox:
      // A single border: a light frame in a dark outline.
      css += self + ".frame { border: 1px solid " + Css(DarkSysColor(COLOR_BTNSHADOW)) +
             "; box-shadow: inset 0 0 0 1px " + Css(DarkSysColor(COLOR_BTNHIGHLIGHT)) + "; }\n";
      break;
    case TDarkClass::TrackBar:
      // The channel is a dark rounded box; the slider keeps the theme's look.
      css += self + " { " + Colours(info) + "}\n";
      css += self + " trough { border: 1px solid " + Css(DarkSysColor(COLOR_BTNSHADOW)) +
             "; border-radius: 3px; background-color: " + Css(DarkSysColor(COLOR_BTNFACE)) +
             "; background-image: none; }\n";
      break;
    case TDarkClass::StatusBar:
      css += self + " { " + Colours(info) + "}\n";
      break;
    // This class has no colours, so Colours is not called. The :not(.vertical) part must match the
    // orientation test in ApplyDarkClass: a vertical spin edit gets no painter, and blanking its
    // buttons would leave them empty.
    case TDarkClass::WinControl:
      // The up-down buttons of spin edits and the boxes of check boxes and
      // radio buttons are painted by the dark painters over an empty slot
      // of a fixed size (PaintDarkSpinButtons, PaintDarkToggle).
      css += "spinbutton" + self +
             ":not(.vertical) button { min-width: " + std::to_string(kDarkSpinButtonWidth) +
             "px; padding: 0; margin: 0; border-style: none; box-shadow: none; background: "
             "none; color: transparent; -gtk-icon-shadow: none; }\n";
      // The minimum size and right margin reserve the slot that PaintDarkToggle fills, using the
      // same constants. The transparent colour and empty icon source hide the native mark, which
      // would otherwise show under the painted one.
      for (const char* node : {"checkbutton", "radiobutton"})
        css += std::string(node) + self + " check, " + node + self +
               " radio { min-width: " + std::to_string(kDarkToggleSize) +
               "px; min-height: " + std::to_string(kDarkToggleSize) + "px; margin: 0 " +
               std::to_string(kDarkToggleSpacing) +
               "px 0 0; padding: 0; border-style: none; box-shadow: none; background: none; "
               "-gtk-icon-source: none; color: transparent; }\n";
      break;
  }
  return css;
}

std::string DarkPopupMenuCss() {
  // These rules carry no dark class in their selectors, so they reach every menu on the screen,
  // including popups that belong to no tagged control.
  std::string item = Css(RGBToColor(45, 45, 45));
  return "menu, .menu, .context-menu { background-color: " + item +
         "; background-image: none; color: " + Css(DarkSysColor(COLOR_MENUTEXT)) +
         "; }\nmenu menuitem:hover { background-color: " + Css(DarkSysColor(COLOR_MENUHILIGHT)) +
         "; background-image: none; }\nmenu menuitem:disabled { color: " +
         Css(DarkSysColor(COLOR_GRAYTEXT)) +
         "; }\nmenu separator { background-color: " + Css(RGBToColor(112, 112, 112)) +
         "; }\nmenu menuitem check, menu menuitem radio { color: " +
         Css(RGBToColor(212, 212, 212)) +
         "; }\nmenu menuitem arrow { color: " + Css(RGBToColor(111, 111, 111)) + "; }\n";
}

std::string DarkTooltipCss() {
  // Like the menu rules, these match by node name across the screen. The "tooltip *" rule is
  // needed because the label inside may get a colour from the theme that beats the inherited one.
  std::string back = Css(DarkTooltipBack), text = Css(DarkTooltipText);
  return "tooltip, tooltip.background { background-color: " + back +
         "; background-image: none; color: " + text + "; text-shadow: none; }\ntooltip * { color: " +
         text + "; text-shadow: none; }\n";
}

namespace {

// After the toolkit drew the spin edit (its buttons empty), the up-down
// painter fills their slot: a down arrow on the button that lowers the
// value, an up arrow on the one that raises it.
gboolean DrawDarkSpinButtons(GtkWidget* widget, cairo_t* cr, gpointer) {
  const int32_t w = gtk_widget_get_allocated_width(widget);
  const int32_t h = gtk_widget_get_allocated_height(widget);
  PaintDarkSpinButtons(cr, w, h, gtk_widget_is_sensitive(widget) != 0);
  // FALSE lets the draw signal go on to any further handlers.
  return FALSE;
}

// After the toolkit drew the check box or radio button (its box empty), the
// toggle painter draws the box in the slot before the caption.
gboolean DrawDarkToggle(GtkWidget* widget, cairo_t* cr, gpointer) {
  const GtkStateFlags flags = gtk_widget_get_state_flags(widget);
  const bool checked = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) != 0;
  const bool mixed = gtk_toggle_button_get_inconsistent(GTK_TOGGLE_BUTTON(widget)) != 0;
  // A GTK radio button is also a check button by type, so the narrower type is the one to test.
  const TToggleKind kind = GTK_IS_RADIO_BUTTON(widget) ? TToggleKind::Radio : TToggleKind::Check;
  GtkAllocation self, label{};
  gtk_widget_get_allocation(widget, &self);
  int32_t captionLeft = gtk_widget_get_allocated_width(widget);
  if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
      child && gtk_widget_get_visible(child)) {
    gtk_widget_get_allocation(child, &label);
    // Both allocations are measured from the same origin, not from the widget, while the cairo
    // context starts at the widget's corner. A widget at 100 with its label at 122 gives 22.
    captionLeft = label.x - self.x;
  } else {
    // Without a visible caption, this value makes PaintDarkToggle place the box at exactly 0.
    captionLeft = kDarkToggleSize + kDarkToggleSpacing;
  }
  PaintDarkToggle(cr, kind,
                  DarkToggleState(kind, checked, mixed, (flags & GTK_STATE_FLAG_PRELIGHT) != 0,
                                  (flags & GTK_STATE_FLAG_INSENSITIVE) != 0),
                  captionLeft, gtk_widget_get_allocated_height(widget));
  return FALSE;
}

}  // namespace

int32_t DarkToggleState(TToggleKind Kind, bool Checked, bool Mixed, bool Hot, bool Disabled) {
  // Mixed wins over Checked, but for check boxes only; a radio button ignores it. Disabled wins
  // over Hot in each group. Checked, Mixed and Hot together give CBS_MIXEDHOT for a check box and
  // CBS_CHECKEDHOT for a radio button.
  if (Kind == TToggleKind::Check && Mixed)
    return Disabled ? CBS_MIXEDDISABLED : Hot ? CBS_MIXEDHOT : CBS_MIXEDNORMAL;
  // The check-box and radio-button states are numbered alike.
  if (Checked) return Disabled ? CBS_CHECKEDDISABLED : Hot ? CBS_CHECKEDHOT : CBS_CHECKEDNORMAL;
  return Disabled ? CBS_UNCHECKEDDISABLED : Hot ? CBS_UNCHECKEDHOT : CBS_UNCHECKEDNORMAL;
}

void PaintDarkToggle(HDC dc, TToggleKind Kind, int32_t State, int32_t CaptionLeft, int32_t Height) {
  // Works back from the caption, undoing the margin the style sheet put after the box. For a box
  // of 16 and a spacing of 4, a caption at 30 would put the box at 10; a caption too close to the
  // edge gives 0.
  const int32_t left = std::max(CaptionLeft - kDarkToggleSpacing - kDarkToggleSize, 0);
  const int32_t top = (Height - kDarkToggleSize) / 2;
  PaintToggleImage(dc, State, Rect(left, top, left + kDarkToggleSize, top + kDarkToggleSize), Kind);
}

void PaintDarkSpinButtons(HDC dc, int32_t Width, int32_t Height, bool Enabled) {
  // The two buttons sit side by side at the right end, each as wide as the style sheet makes the
  // native ones. In a widget narrower than both, the area starts at 0.
  const TRect buttons = Rect(std::max(Width - 2 * kDarkSpinButtonWidth, 0), 0, Width, Height);
  PaintSpinButtons(dc, buttons, buttons, Enabled);
}

void ApplyDarkClass(const TControl& Control, GtkWidget* Widget) {
  if (!IsDarkMode() || !Widget) return;
  // Runs ahead of the early returns below, so it is reached even for a control without a dark
  // class and again when a widget is already tagged.
  ConnectDarkParts(Control, Widget);
  TDarkClass kind;
  if (!DarkClassOf(Control, kind)) return;
  InstallProviders();
  GtkStyleContext* style = gtk_widget_get_style_context(Widget);
  // The style class doubles as the mark that this widget is done. Without this test a second call
  // would connect the draw handlers again and paint the parts twice.
  if (gtk_style_context_has_class(style, DarkClassInfo(kind).CssClass)) return;
  gtk_style_context_add_class(style, DarkClassInfo(kind).CssClass);
  if (kind != TDarkClass::WinControl) return;
  // Connected after the default handler, so the painting lands on top of what GTK drew. The
  // check-button branch takes radio buttons too, since their GTK type derives from it.
  if (GTK_IS_SPIN_BUTTON(Widget) &&
      gtk_orientable_get_orientation(GTK_ORIENTABLE(Widget)) == GTK_ORIENTATION_HORIZONTAL)
    g_signal_connect_after(Widget, "draw", G_CALLBACK(DrawDarkSpinButtons), nullptr);
  else if (GTK_IS_CHECK_BUTTON(Widget))
    g_signal_connect_after(Widget, "draw", G_CALLBACK(DrawDarkToggle), nullptr);
}

namespace {

void ApplyDarkClassTree(const TControl& Control) {
  // A control without a widget is skipped, but its children are still visited.
  if (Control.Widget()) ApplyDarkClass(Control, Control.Widget());
  if (const auto* parent = dynamic_cast<const TWinControl*>(&Control))
    for (int32_t i = 0; i < parent->ControlCount(); ++i) ApplyDarkClassTree(*parent->Controls(i));
}

}  // namespace

void ApplyDarkClasses() {
  // Reaches only forms and widgets that exist at the time of the call. It may be repeated, as
  // ApplyDarkClass does not tag a widget twice.
  if (!IsDarkMode() || !Screen) return;
  for (int32_t i = 0; i < Screen->FormCount(); ++i) ApplyDarkClassTree(*Screen->Forms(i));
}

}  // namespace widgets
