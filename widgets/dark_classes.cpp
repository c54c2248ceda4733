#include "widgets/dark_classes.h"

#include <gtk/gtk.h>

#include <array>
#include <mutex>

#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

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
  return Table()[static_cast<size_t>(Class)];
}

bool DarkClassOf(const TControl& Control, TDarkClass& Class) {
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
  if (info.Borderless) css += self + " { border-style: none; box-shadow: none; }\n";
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
      css += self + " textview, " + self + " textview text { " + Colours(info) + "}\n";
      break;
    case TDarkClass::CustomListBox:
    case TDarkClass::CustomCheckListBox:
      css += self + ", " + self + " list, " + self + " treeview { " + Colours(info) + "}\n";
      break;
    case TDarkClass::CustomComboBox:
      css += self + " button, " + self + " entry { " + Colours(info) + "}\n";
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
    case TDarkClass::WinControl:
      break;
  }
  return css;
}

std::string DarkPopupMenuCss() {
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
  std::string back = Css(DarkTooltipBack), text = Css(DarkTooltipText);
  return "tooltip, tooltip.background { background-color: " + back +
         "; background-image: none; color: " + text + "; }\ntooltip * { color: " + text + "; }\n";
}

void ApplyDarkClass(const TControl& Control, GtkWidget* Widget) {
  if (!IsDarkMode() || !Widget) return;
  TDarkClass kind;
  if (!DarkClassOf(Control, kind)) return;
  InstallProviders();
  gtk_style_context_add_class(gtk_widget_get_style_context(Widget), DarkClassInfo(kind).CssClass);
}

namespace {

void ApplyDarkClassTree(const TControl& Control) {
  if (Control.Widget()) ApplyDarkClass(Control, Control.Widget());
  if (const auto* parent = dynamic_cast<const TWinControl*>(&Control))
    for (int32_t i = 0; i < parent->ControlCount(); ++i) ApplyDarkClassTree(*parent->Controls(i));
}

}  // namespace

void ApplyDarkClasses() {
  if (!IsDarkMode() || !Screen) return;
  for (int32_t i = 0; i < Screen->FormCount(); ++i) ApplyDarkClassTree(*Screen->Forms(i));
}

}  // namespace widgets
