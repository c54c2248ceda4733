// Theme services: the parts of standard controls (buttons, check boxes,
// header items, menu items, tool-bar buttons, tooltips, tabs, progress and
// scroll bars) drawn as the current GTK theme draws them, with the sizes of
// fixed-size parts and the content rectangle inside a part. Parts and states
// are numbered as the uxtheme classes number them, so a painter can ask for
// "check box, checked and disabled" as BP_CHECKBOX, CBS_CHECKEDDISABLED.
#pragma once

#include <cstdint>

#include "widgets/lcl_type.h"

namespace widgets {

enum TThemedElement : uint8_t {
  teButton,
  teHeader,
  teMenu,
  teToolBar,
  teToolTip,
  teTab,
  teProgress,
  teScrollBar
};

// BUTTON parts and states.
constexpr int32_t BP_PUSHBUTTON = 1, BP_RADIOBUTTON = 2, BP_CHECKBOX = 3, BP_GROUPBOX = 4;
constexpr int32_t PBS_NORMAL = 1, PBS_HOT = 2, PBS_PRESSED = 3, PBS_DISABLED = 4, PBS_DEFAULTED = 5;
constexpr int32_t RBS_UNCHECKEDNORMAL = 1, RBS_UNCHECKEDHOT = 2, RBS_UNCHECKEDPRESSED = 3,
                  RBS_UNCHECKEDDISABLED = 4, RBS_CHECKEDNORMAL = 5, RBS_CHECKEDHOT = 6,
                  RBS_CHECKEDPRESSED = 7, RBS_CHECKEDDISABLED = 8;
constexpr int32_t CBS_UNCHECKEDNORMAL = 1, CBS_UNCHECKEDHOT = 2, CBS_UNCHECKEDPRESSED = 3,
                  CBS_UNCHECKEDDISABLED = 4, CBS_CHECKEDNORMAL = 5, CBS_CHECKEDHOT = 6,
                  CBS_CHECKEDPRESSED = 7, CBS_CHECKEDDISABLED = 8, CBS_MIXEDNORMAL = 9,
                  CBS_MIXEDHOT = 10, CBS_MIXEDPRESSED = 11, CBS_MIXEDDISABLED = 12;
// HEADER.
constexpr int32_t HP_HEADERITEM = 1;
constexpr int32_t HIS_NORMAL = 1, HIS_HOT = 2, HIS_PRESSED = 3;
// MENU.
constexpr int32_t MENU_BARITEM = 8, MENU_POPUPCHECK = 11, MENU_POPUPITEM = 14,
                  MENU_POPUPSEPARATOR = 15;
constexpr int32_t MPI_NORMAL = 1, MPI_HOT = 2, MPI_DISABLED = 3, MPI_DISABLEDHOT = 4;
constexpr int32_t MBI_NORMAL = 1, MBI_HOT = 2, MBI_PUSHED = 3;
constexpr int32_t MC_CHECKMARKNORMAL = 1, MC_CHECKMARKDISABLED = 2, MC_BULLETNORMAL = 3,
                  MC_BULLETDISABLED = 4;
// TOOLBAR.
constexpr int32_t TP_BUTTON = 1, TP_SEPARATOR = 5;
constexpr int32_t TS_NORMAL = 1, TS_HOT = 2, TS_PRESSED = 3, TS_DISABLED = 4, TS_CHECKED = 5,
                  TS_HOTCHECKED = 6;
// TOOLTIP.
constexpr int32_t TTP_STANDARD = 1;
constexpr int32_t TTSS_NORMAL = 1;
// TAB.
constexpr int32_t TABP_TABITEM = 1, TABP_PANE = 9;
constexpr int32_t TIS_NORMAL = 1, TIS_HOT = 2, TIS_SELECTED = 3, TIS_DISABLED = 4, TIS_FOCUSED = 5;
// PROGRESS.
constexpr int32_t PP_BAR = 1, PP_BARVERT = 2, PP_CHUNK = 3, PP_CHUNKVERT = 4;
// SCROLLBAR.
constexpr int32_t SBP_ARROWBTN = 1, SBP_THUMBBTNHORZ = 2, SBP_THUMBBTNVERT = 3,
                  SBP_LOWERTRACKHORZ = 4, SBP_UPPERTRACKHORZ = 5, SBP_LOWERTRACKVERT = 6,
                  SBP_UPPERTRACKVERT = 7;
constexpr int32_t ABS_UPNORMAL = 1, ABS_DOWNNORMAL = 5, ABS_LEFTNORMAL = 9,
                  ABS_RIGHTNORMAL = 13;  // + 1 hot, + 2 pressed, + 3 disabled
constexpr int32_t SCRBS_NORMAL = 1, SCRBS_HOT = 2, SCRBS_PRESSED = 3, SCRBS_DISABLED = 4;

struct TThemedElementDetails {
  TThemedElement Element = teButton;
  int32_t Part = 0;
  int32_t State = 0;
};

class TThemeServices {
 public:
  // True when a GTK theme draws the parts; without a display nothing is
  // drawn and the sizes are the usual ones of a 96-dpi screen.
  bool ThemesEnabled() const;

  TThemedElementDetails GetElementDetails(TThemedElement element, int32_t part,
                                          int32_t state) const {
    return {element, part, state};
  }
  // Draws the part into r of the Cairo context dc (clipped to clipRect when given).
  void DrawElement(HDC dc, const TThemedElementDetails& details, const TRect& r,
                   const TRect* clipRect = nullptr) const;
  // Where content (a caption, an image) goes inside a part drawn in
  // boundingRect: the rectangle less the part's border and padding.
  TRect ContentRect(HDC dc, const TThemedElementDetails& details, const TRect& boundingRect) const;
  // The size of a part that has one of its own (check box, radio button,
  // menu check, scroll-bar arrow); the part's smallest size otherwise.
  TSize GetDetailSize(const TThemedElementDetails& details) const;
};

// The one theme-services object.
TThemeServices& ThemeServices();

}  // namespace widgets
