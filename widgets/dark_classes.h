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

#include "widgets/dark_theme.h"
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

// The fixed slots the dark painters fill in native widgets: each up-down
// button of a spin edit, and the box of a check box or radio button with
// the gap between it and its caption.
constexpr int32_t kDarkSpinButtonWidth = 20;
constexpr int32_t kDarkToggleSize = 16;
constexpr int32_t kDarkToggleSpacing = 4;

// The themed state (CBS_..., RBS_...) of a check box or radio button.
int32_t DarkToggleState(TToggleKind Kind, bool Checked, bool Mixed, bool Hot, bool Disabled);
// The box of a check box or radio button whose caption starts at
// CaptionLeft, vertically centred in Height.
void PaintDarkToggle(HDC dc, TToggleKind Kind, int32_t State, int32_t CaptionLeft, int32_t Height);
// The two buttons at the right end of a spin edit Width x Height, as a
// horizontal up-down control.
void PaintDarkSpinButtons(HDC dc, int32_t Width, int32_t Height, bool Enabled);

// The creation hook: in dark mode gives Widget, just made for Control, its
// dark class (installing the providers on first use). Nothing otherwise.
void ApplyDarkClass(const TControl& Control, GtkWidget* Widget);
// Gives the controls made before dark mode was switched on (a form's own
// controls, when the form turns dark mode on while it is created) their dark
// classes: every control of every form on the screen that has a widget.
void ApplyDarkClasses();

}  // namespace widgets
