// Dark mode of the widget layer: the system colours the disk list and the tool
// bar are left at resolve to the dark palette while dark mode is on, and to
// the light ones otherwise.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>

#include "gui/dark_mode.h"
#include "tests/support/display.h"
#include "vorel-tree/string_tree.h"
#include "widgets/com_ctrls.h"
#include "widgets/dark_classes.h"
#include "widgets/dark_theme.h"
#include "widgets/forms.h"

namespace {

using widgets::ColorToRGB;
using widgets::RGBToColor;

TEST(DarkShots, SystemColoursOfTheListAndTheToolBarFollowDarkMode) {
  widgets::Application->Initialize();
  std::unique_ptr<widgets::TForm> form(widgets::Create<widgets::TForm>(nullptr));
  auto* bar = widgets::Create<widgets::TToolBar>(form.get());
  bar->SetParent(form.get());
  auto* tree = widgets::Create<vorel::TVorelStringTree>(form.get());
  tree->SetParent(form.get());
  const widgets::TColor lightWindow = widgets::GetSysColor(widgets::COLOR_WINDOW);
  const widgets::TColor lightFace = widgets::GetSysColor(widgets::COLOR_BTNFACE);
  const widgets::TColor caption = widgets::GetSysColor(widgets::COLOR_GRADIENTACTIVECAPTION);

  widgets::SetDarkMode(true);
  EXPECT_EQ(ColorToRGB(tree->GetColorResolvingParent()), RGBToColor(42, 42, 42));
  EXPECT_EQ(ColorToRGB(widgets::clWindowText), RGBToColor(255, 255, 255));
  EXPECT_EQ(ColorToRGB(bar->GetColorResolvingParent()), RGBToColor(53, 53, 53));
  EXPECT_EQ(ColorToRGB(widgets::clBtnText), RGBToColor(255, 255, 255));
  EXPECT_EQ(ColorToRGB(widgets::clHighlight), RGBToColor(42, 130, 218));
  // The gradient captions stay the system's own in dark mode.
  EXPECT_EQ(widgets::GetSysColor(widgets::COLOR_GRADIENTACTIVECAPTION), caption);

  widgets::SetDarkMode(false);
  EXPECT_EQ(ColorToRGB(tree->GetColorResolvingParent()), lightWindow);
  EXPECT_EQ(ColorToRGB(bar->GetColorResolvingParent()), lightFace);
}

// The main window turns dark mode on while it is created, after its first
// controls have their widgets: those get their dark classes too.
TEST(DarkShots, ControlsMadeBeforeDarkModeGetTheirDarkClass) {
  widgets::Application->Initialize();
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  std::unique_ptr<widgets::TForm> form(widgets::Create<widgets::TForm>(nullptr));
  auto* bar = widgets::Create<widgets::TToolBar>(form.get());
  bar->SetParent(form.get());
  form->HandleNeeded();
  ASSERT_TRUE(form->Widget());
  ASSERT_TRUE(bar->Widget());
  auto hasClass = [](const widgets::TControl* control, const char* name) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(control->Widget()), name) != 0;
  };
  EXPECT_FALSE(hasClass(form.get(), "vol-dark-form"));

  gui::TDarkMode dark(nullptr);
  dark.Apply();
  ASSERT_TRUE(dark.Applied());
  EXPECT_TRUE(hasClass(form.get(), "vol-dark-form"));
  EXPECT_TRUE(hasClass(bar, "vol-dark-wincontrol"));
}

}  // namespace
