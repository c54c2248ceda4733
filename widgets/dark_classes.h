// Dark classes of controls: in dark mode every control whose widget is made
// gets the dark class of its kind, a CSS class on its widget styled by one
// GTK CSS provider per kind (installed for the screen on first use). The
// providers give the kind's background and text colours from the dark
// palette and take away the 3D client edge of lists, memos and plain
// controls; tooltips keep their light colours. Controls made before dark
// mode was switched on keep their look.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "widgets/graphics.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TControl;

enum class TDarkClass : uint8_t {
  WinControl,
  StatusBar,
  CustomComboBox,
  CustomMemo,
  CustomListBox,
  CustomCheckListBox,
  ScrollBox,
  CustomForm,
  TrackBar
};

struct TDarkClassInfo {
  TDarkClass Class;
  const char* Name;           // the dark class ("TWin32WSCustomMemoDark")
  const char* RegisteredFor;  // the control class it serves ("TCustomMemo")
  const char* CssClass;       // the style class its widgets carry
  TColor Background;          // clNone: left to the theme
  TColor Text;                // clNone: left to the theme
  bool Borderless;            // no 3D client edge
};

// The nine dark classes, one per control kind.
std::span<const TDarkClassInfo> DarkClasses();
const TDarkClassInfo& DarkClassInfo(TDarkClass Class);
// The dark class a control gets: the most derived control class with one of
// its own, TWinControl's for any other windowed control; false for controls
// without a window of their own (labels, speed buttons).
bool DarkClassOf(const TControl& Control, TDarkClass& Class);
// The style sheet of a dark class's provider.
std::string DarkClassCss(TDarkClass Class);
// The style sheet of popup menus (and drop-down lists) in dark mode: items
// on a dark grey, the hot item in the highlight colour, grey separators.
std::string DarkPopupMenuCss();
// The style sheet that keeps tooltips light.
std::string DarkTooltipCss();

// The creation hook: in dark mode gives Widget, just made for Control, its
// dark class (installing the providers on first use). Nothing otherwise.
void ApplyDarkClass(const TControl& Control, GtkWidget* Widget);
// Gives the controls made before dark mode was switched on (a form's own
// controls, when the form turns dark mode on while it is created) their dark
// classes: every control of every form on the screen that has a widget.
void ApplyDarkClasses();

}  // namespace widgets
