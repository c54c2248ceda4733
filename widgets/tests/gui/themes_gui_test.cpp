// Theme services under the GTK theme: every listed part draws on an image
// surface, fixed-size parts report their size, and the content rectangle
// lies inside the part. Writes the parts to theme-parts.png for a person to
// look at.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/display.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/themes.h"

namespace {

using namespace widgets;

struct PartCase {
  const char* Name;
  TThemedElementDetails Details;
  TSize Size;
};

const std::vector<PartCase>& Parts() {
  static const std::vector<PartCase> parts = {
      {"push button", {teButton, BP_PUSHBUTTON, PBS_NORMAL}, {80, 28}},
      {"push button, pressed", {teButton, BP_PUSHBUTTON, PBS_PRESSED}, {80, 28}},
      {"check box, checked", {teButton, BP_CHECKBOX, CBS_CHECKEDNORMAL}, {0, 0}},
      {"check box, unchecked", {teButton, BP_CHECKBOX, CBS_UNCHECKEDNORMAL}, {0, 0}},
      {"check box, mixed", {teButton, BP_CHECKBOX, CBS_MIXEDNORMAL}, {0, 0}},
      {"radio button, checked", {teButton, BP_RADIOBUTTON, RBS_CHECKEDNORMAL}, {0, 0}},
      {"header item", {teHeader, HP_HEADERITEM, HIS_HOT}, {100, 24}},
      {"menu item, hot", {teMenu, MENU_POPUPITEM, MPI_HOT}, {120, 24}},
      {"menu check", {teMenu, MENU_POPUPCHECK, MC_CHECKMARKNORMAL}, {0, 0}},
      {"tool bar button, hot", {teToolBar, TP_BUTTON, TS_HOT}, {62, 50}},
      {"tooltip", {teToolTip, TTP_STANDARD, TTSS_NORMAL}, {120, 30}},
      {"tab, selected", {teTab, TABP_TABITEM, TIS_SELECTED}, {80, 28}},
      {"progress bar", {teProgress, PP_BAR, 1}, {120, 8}},
      {"progress chunk", {teProgress, PP_CHUNK, 1}, {60, 8}},
      {"scroll-bar thumb", {teScrollBar, SBP_THUMBBTNVERT, SCRBS_NORMAL}, {10, 60}},
      {"scroll-bar track", {teScrollBar, SBP_UPPERTRACKVERT, SCRBS_NORMAL}, {14, 60}},
      {"scroll-bar arrow", {teScrollBar, SBP_ARROWBTN, ABS_DOWNNORMAL}, {0, 0}},
  };
  return parts;
}

class ThemesGui : public ::testing::Test {
 protected:
  void SetUp() override { VOL_NEED_DISPLAY(Application->UsesGtk()); }
};

TEST_F(ThemesGui, FixedSizePartsHaveASquareThemeSize) {
  TThemeServices& t = ThemeServices();
  ASSERT_TRUE(t.ThemesEnabled());
  for (auto [part, state] : {std::pair{BP_CHECKBOX, CBS_UNCHECKEDNORMAL},
                             std::pair{BP_RADIOBUTTON, RBS_CHECKEDNORMAL}}) {
    TSize s = t.GetDetailSize(t.GetElementDetails(teButton, part, state));
    EXPECT_EQ(s.cx, s.cy) << part;
    EXPECT_GE(s.cx, 12) << part;
    EXPECT_LE(s.cx, 32) << part;
  }
  // A checked box has the size of an unchecked one: a tree's column does not jump.
  EXPECT_EQ(t.GetDetailSize({teButton, BP_CHECKBOX, CBS_CHECKEDNORMAL}).cx,
            t.GetDetailSize({teButton, BP_CHECKBOX, CBS_UNCHECKEDNORMAL}).cx);
  EXPECT_GT(t.GetDetailSize({teScrollBar, SBP_ARROWBTN, ABS_UPNORMAL}).cx, 0);
}

TEST_F(ThemesGui, ContentRectanglesLieInsideTheirParts) {
  TThemeServices& t = ThemeServices();
  TRect bounds{10, 10, 110, 40};
  for (const auto& p : Parts()) {
    TRect c = t.ContentRect(nullptr, p.Details, bounds);
    EXPECT_GE(c.Left, bounds.Left) << p.Name;
    EXPECT_GE(c.Top, bounds.Top) << p.Name;
    EXPECT_LE(c.Right, bounds.Right) << p.Name;
    EXPECT_LE(c.Bottom, bounds.Bottom) << p.Name;
  }
  // A push button and a tab keep room around their captions.
  for (TThemedElementDetails d : {TThemedElementDetails{teButton, BP_PUSHBUTTON, PBS_NORMAL},
                                  TThemedElementDetails{teTab, TABP_TABITEM, TIS_NORMAL}}) {
    TRect c = t.ContentRect(nullptr, d, bounds);
    EXPECT_LT(c.Width(), bounds.Width());
    EXPECT_FALSE(c.IsEmpty());
  }
}

// True when any pixel inside R of the surface is not fully transparent.
bool Painted(cairo_surface_t* s, const TRect& r) {
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  for (int y = r.Top; y < r.Bottom; ++y)
    for (int x = r.Left; x < r.Right; ++x)
      if (data[y * stride + x * 4 + 3] != 0) return true;
  return false;
}

TEST_F(ThemesGui, EveryPartDrawsOnAnImageSurface) {
  TThemeServices& t = ThemeServices();
  const int rowHeight = 64, width = 200;
  CairoSurfacePtr sheet(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width,
                                                   rowHeight * static_cast<int>(Parts().size())));
  CairoPtr cr(cairo_create(sheet.get()));
  int row = 0;
  for (const auto& p : Parts()) {
    TSize size = p.Size.cx ? p.Size : t.GetDetailSize(p.Details);
    TRect r = Bounds(8, row * rowHeight + 4, size.cx, size.cy);
    t.DrawElement(cr.get(), p.Details, r);
    EXPECT_TRUE(Painted(sheet.get(), r)) << p.Name;
    // Drawing stays inside the clip rectangle.
    TRect clip = Bounds(150, row * rowHeight + 4, 10, 10);
    t.DrawElement(cr.get(), p.Details, Bounds(140, row * rowHeight + 4, 40, 40), &clip);
    EXPECT_FALSE(Painted(sheet.get(), Bounds(165, row * rowHeight + 20, 15, 20))) << p.Name;
    ++row;
  }
  cairo_surface_write_to_png(sheet.get(), "theme-parts.png");
}

}  // namespace
