// Which control kind gets which dark class, and the colours each class sets.
#include "widgets/dark_classes.h"

#include <gtest/gtest.h>

#include <string>

#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

// Pins the table that ties each control kind to its dark class, so a renamed, swapped or missing
// entry shows up with the row's What.
TEST(DarkClasses, EachControlKindHasItsClass) {
  struct Case {
    const char* What;
    TDarkClass Class;
    const char* Name;
    const char* RegisteredFor;
  } cases[] = {
      {"plain windowed control", TDarkClass::WinControl, "TWin32WSWinControlDark", "TWinControl"},
      {"status bar", TDarkClass::StatusBar, "TWin32WSStatusBarDark", "TStatusBar"},
      {"combo box", TDarkClass::CustomComboBox, "TWin32WSCustomComboBoxDark", "TCustomComboBox"},
      {"memo", TDarkClass::CustomMemo, "TWin32WSCustomMemoDark", "TCustomMemo"},
      {"list box", TDarkClass::CustomListBox, "TWin32WSCustomListBoxDark", "TCustomListBox"},
      {"check list box", TDarkClass::CustomCheckListBox, "TWin32WSCustomCheckListBoxDark",
       "TCustomCheckListBox"},
      {"scroll box", TDarkClass::ScrollBox, "TWin32WSScrollBoxDark", "TScrollBox"},
      {"form", TDarkClass::CustomForm, "TWin32WSCustomFormDark", "TCustomForm"},
      {"track bar", TDarkClass::TrackBar, "TWin32WSTrackBarDark", "TCustomTrackBar"},
  };
  // The loop below walks only the rows listed here, so this size check is what catches a class
  // added to the table without a row in this test.
  ASSERT_EQ(DarkClasses().size(), std::size(cases));
  for (const Case& c : cases) {
    const TDarkClassInfo& info = DarkClassInfo(c.Class);
    // The entry must carry the same class it was looked up by; a table whose order no longer fits
    // its lookup fails here.
    EXPECT_EQ(info.Class, c.Class) << c.What;
    EXPECT_STREQ(info.Name, c.Name) << c.What;
    EXPECT_STREQ(info.RegisteredFor, c.RegisteredFor) << c.What;
  }
}

// The lookup has to choose by the object's real type, as each control is passed as a plain
// TControl. A memo is also an edit, so the memo's class must win, while a one-line edit and a
// button have none of their own and fall back to WinControl.
TEST(DarkClasses, ControlsMapToTheMostDerivedClass) {
  TForm form(nullptr);
  TMemo memo(nullptr);
  TComboBox combo(nullptr);
  TEdit edit(nullptr);
  TButton button(nullptr);
  TLabel label(nullptr);
  struct Case {
    const char* What;
    const TControl* Control;
    TDarkClass Expected;
  } cases[] = {
      {"form", &form, TDarkClass::CustomForm},
      {"memo (an edit underneath)", &memo, TDarkClass::CustomMemo},
      {"combo box", &combo, TDarkClass::CustomComboBox},
      {"one-line edit", &edit, TDarkClass::WinControl},
      {"button", &button, TDarkClass::WinControl},
  };
  for (const Case& c : cases) {
    // Reset for every row, so a result left from the row before cannot pass for this one. The
    // ASSERT stops the test before an unset kind is compared.
    TDarkClass kind{};
    ASSERT_TRUE(DarkClassOf(*c.Control, kind)) << c.What;
    EXPECT_EQ(kind, c.Expected) << c.What;
  }
  TDarkClass kind{};
  // The false result is how a caller learns that there is no dark class to apply.
  EXPECT_FALSE(DarkClassOf(label, kind)) << "a label has no window of its own";
}

TEST(DarkClasses, ColoursComeFromTheDarkPalette) {
  const TColor white = RGBToColor(255, 255, 255);
  struct Case {
    const char* What;
    TDarkClass Class;
    // clNone means that the class sets no such colour. The track bar, for example, has a
    // background but no text colour, and the plain control has neither.
    TColor Background, Text;
    bool Borderless;
  } cases[] = {
      {"memo", TDarkClass::CustomMemo, RGBToColor(42, 42, 42), white, true},
      {"list box", TDarkClass::CustomListBox, RGBToColor(42, 42, 42), white, true},
      {"check list box", TDarkClass::CustomCheckListBox, RGBToColor(42, 42, 42), white, true},
      {"form", TDarkClass::CustomForm, RGBToColor(53, 53, 53), white, false},
      {"combo box", TDarkClass::CustomComboBox, RGBToColor(53, 53, 53), white, false},
      {"status bar", TDarkClass::StatusBar, RGBToColor(53, 53, 53), white, false},
      {"track bar", TDarkClass::TrackBar, RGBToColor(53, 53, 53), clNone, false},
      {"plain control keeps the theme's colours", TDarkClass::WinControl, clNone, clNone, true},
  };
  // Memo and lists use the darker 42 grey, while form, combo box, status bar and track bar use the
  // 53 grey of the window face. In the style sheets below these appear as #2a2a2a and #353535.
  for (const Case& c : cases) {
    const TDarkClassInfo& info = DarkClassInfo(c.Class);
    EXPECT_EQ(info.Background, c.Background) << c.What;
    EXPECT_EQ(info.Text, c.Text) << c.What;
    EXPECT_EQ(info.Borderless, c.Borderless) << c.What;
  }
}

// Checks the CSS text itself without loading it into GTK. The match is literal, so a change of
// spacing or of the order of declarations fails a row even if the style would look the same.
TEST(DarkClasses, StyleSheetsCarryTheColours) {
  struct Case {
    const char* What;
    std::string Css;
    // A fragment of the expected sheet. One that runs up to the closing brace fixes the rule to
    // its end; one that stops earlier leaves the later declarations free to change.
    const char* Contains;
  } cases[] = {
      {"memo text on the window colour", DarkClassCss(TDarkClass::CustomMemo),
       ".vol-dark-memo textview text { background-color: #2a2a2a; background-image: none; "
       "color: #ffffff; }"},
      {"memo without a client edge", DarkClassCss(TDarkClass::CustomMemo),
       ".vol-dark-memo:not(button) { border-style: none; box-shadow: none; }"},
      {"push buttons keep their frame", DarkClassCss(TDarkClass::WinControl),
       ".vol-dark-wincontrol:not(button) { border-style: none; box-shadow: none; }"},
      {"spin buttons left to the up-down painter", DarkClassCss(TDarkClass::WinControl),
       "spinbutton.vol-dark-wincontrol:not(.vertical) button { min-width: 20px;"},
      {"check boxes left to the toggle painter", DarkClassCss(TDarkClass::WinControl),
       "checkbutton.vol-dark-wincontrol check, checkbutton.vol-dark-wincontrol radio { "
       "min-width: 16px; min-height: 16px; margin: 0 4px 0 0;"},
      {"form face", DarkClassCss(TDarkClass::CustomForm),
       ".vol-dark-form { background-color: #353535;"},
      {"hot menu-bar item", DarkClassCss(TDarkClass::CustomForm),
       "menubar > menuitem:hover { background-color: #414141; }"},
      {"disabled menu-bar item", DarkClassCss(TDarkClass::CustomForm),
       "menubar > menuitem:disabled { color: #a0a0a0; }"},
      {"scroll box frame", DarkClassCss(TDarkClass::ScrollBox),
       "border: 1px solid #232323; box-shadow: inset 0 0 0 1px #424242;"},
      {"track-bar channel", DarkClassCss(TDarkClass::TrackBar),
       ".vol-dark-trackbar trough { border: 1px solid #232323;"},
      {"popup menu items", DarkPopupMenuCss(),
       "menu, .menu, .context-menu { background-color: #2d2d2d; background-image: none; "
       "color: #ffffff; }"},
      {"hot popup menu item", DarkPopupMenuCss(),
       "menu menuitem:hover { background-color: #2a82da;"},
      {"popup menu separator", DarkPopupMenuCss(), "menu separator { background-color: #707070; }"},
      {"tooltips stay light", DarkTooltipCss(),
       "tooltip, tooltip.background { background-color: #ffffff; background-image: none; "
       "color: #353535; text-shadow: none; }"},
  };
  // find gives npos when the fragment is absent. The whole sheet is then printed next to the row's
  // name, so the two can be compared.
  for (const Case& c : cases)
    EXPECT_NE(c.Css.find(c.Contains), std::string::npos) << c.What << "\n" << c.Css;
}

}  // namespace
