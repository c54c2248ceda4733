// The dark painters on image surfaces: a few sampled pixels per part and
// state. Writes every painter to dark-theme-parts.png for a person to look at.
#include "widgets/dark_theme.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <string>
#include <vector>

#include "widgets/gtk_ptr.h"

namespace {

using namespace widgets;

// Its red channel is 255, so a test that finds light pixels by their red value has to paint over
// it first.
constexpr TColor kBackground = RGBToColor(255, 0, 255);  // shows what a painter leaves alone

// An image surface filled with kBackground, and its pixels as TColor.
class Surface {
 public:
  // Starts every pixel opaque and in the sentinel colour, so a later read tells painted pixels
  // from untouched ones.
  Surface(int32_t w, int32_t h)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h)),
        cr_(cairo_create(surface_.get())) {
    SetSourceColor(cr_.get(), kBackground);
    cairo_paint(cr_.get());
  }
  HDC dc() const { return cr_.get(); }
  cairo_surface_t* surface() const { return surface_.get(); }
  // Flushes pending drawing, then reads the pixel as one 32-bit number with alpha in the top byte.
  // The stride is in bytes and may be wider than the row, so it is used instead of width times 4.
  // There is no bounds check: x and y must lie on the surface.
  uint32_t Argb(int32_t x, int32_t y) const {
    cairo_surface_flush(surface_.get());
    const unsigned char* data = cairo_image_surface_get_data(surface_.get());
    int stride = cairo_image_surface_get_stride(surface_.get());
    return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
  }
  // Cairo stores colours multiplied by their alpha, so this is the true colour only where the
  // pixel is opaque. Tests that clear the surface check Alpha as well.
  TColor Pixel(int32_t x, int32_t y) const {
    uint32_t p = Argb(x, y);
    return RGBToColor((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  uint8_t Alpha(int32_t x, int32_t y) const { return Argb(x, y) >> 24; }

 private:
  // Must stay declared before cr_: members are initialised in this order, and the context is
  // created from the surface.
  CairoSurfacePtr surface_;
  CairoPtr cr_;
};

TColor Grey(uint8_t v) {
  return RGBToColor(v, v, v);
}

std::string Describe(TColor c) {
  return "(" + std::to_string(Red(c)) + ", " + std::to_string(Green(c)) + ", " +
         std::to_string(Blue(c)) + ")";
}

// Gradients may land one step either side of the exact value.
::testing::AssertionResult Near(TColor actual, TColor expected, int tolerance = 0) {
  // True if a channel differs by more than the tolerance. With the default of 0 the match must be
  // exact.
  auto off = [&](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) > tolerance; };
  if (off(Red(actual), Red(expected)) || off(Green(actual), Green(expected)) ||
      off(Blue(actual), Blue(expected)))
    return ::testing::AssertionFailure()
           << "pixel " << Describe(actual) << ", expected " << Describe(expected);
  return ::testing::AssertionSuccess();
}

// One expected pixel; What is printed when it does not match.
struct Sample {
  const char* What;
  int32_t X, Y;
  TColor Expected;
};

// Uses EXPECT, so one run reports every sample that is wrong, not just the first.
void ExpectSamples(const Surface& s, const std::vector<Sample>& samples, int tolerance = 0) {
  for (const Sample& sample : samples)
    EXPECT_TRUE(Near(s.Pixel(sample.X, sample.Y), sample.Expected, tolerance)) << sample.What;
}

// The percentage scales the largest channel and the others keep their ratio to it. Lighten
// multiplies: 53 * 1.74 = 92.2, so 92. Darken divides: 53 / 1.4 = 37.9, so 38. In the capped case
// 200 * 2 would be 400, so the value stops at 255 and the other channels grow by 255 / 200 too:
// 100 becomes 128 and 50 becomes 64.
TEST(DarkColours, LightenAndDarkenScaleTheValue) {
  struct Case {
    const char* What;
    TColor Actual, Expected;
  } cases[] = {
      {"base lightened 174%", Lighten(Grey(53), 174), Grey(92)},
      {"base darkened 140%", Darken(Grey(53), 140), Grey(38)},
      {"lighten below 100% darkens", Lighten(Grey(53), 50), Darken(Grey(53), 200)},
      {"darken below 100% lightens", Darken(Grey(53), 50), Lighten(Grey(53), 200)},
      {"value capped at 1", Lighten(RGBToColor(200, 100, 50), 200), RGBToColor(255, 128, 64)},
      {"percent below 1 keeps the colour", Lighten(RGBToColor(1, 2, 3), 0), RGBToColor(1, 2, 3)},
      {"hue and saturation kept", Darken(RGBToColor(42, 130, 218), 200), RGBToColor(21, 65, 109)},
  };
  for (const Case& c : cases) EXPECT_TRUE(Near(c.Actual, c.Expected)) << c.What;
}

TEST(DarkColours, PaletteKeepsTooltipsLightAndUnknownIndexesBlack) {
  EXPECT_EQ(DarkSysColor(COLOR_BTNFACE), Grey(53));
  EXPECT_EQ(DarkSysColor(COLOR_WINDOW), Grey(42));
  EXPECT_EQ(DarkSysColor(COLOR_MENUHILIGHT), RGBToColor(42, 130, 218));
  EXPECT_EQ(DarkSysColor(COLOR_INFOBK), Grey(255));
  EXPECT_EQ(DarkSysColor(COLOR_INFOTEXT), Grey(53));
  // This index gives the same colour as the ordinary system palette, so the dark one does not
  // replace it.
  EXPECT_EQ(DarkSysColor(COLOR_GRADIENTACTIVECAPTION), GetSysColor(COLOR_GRADIENTACTIVECAPTION));
  // 32 and -1 lie outside the palette at either end and give black instead of reading past the
  // table.
  EXPECT_EQ(DarkSysColor(32), 0u);
  EXPECT_EQ(DarkSysColor(-1), 0u);
}

TEST(DarkHeader, HotItemsAreLighterAndKeepTheirSeparators) {
  Surface s(200, 24);
  // Bounds takes left, top, width and height, so the two items meet at x = 100 and fill the
  // surface.
  PaintHeaderItem(s.dc(), HP_HEADERITEM, HIS_NORMAL, Bounds(0, 0, 100, 24));
  PaintHeaderItem(s.dc(), HP_HEADERITEMRIGHT, HIS_HOT, Bounds(100, 0, 100, 24));
  // Rows 1 and 22 are the first and last of the gradient, because rows 0 and 23 hold the top and
  // bottom lines. The tolerance of 1 is for gradient rounding; the lines and separators below are
  // matched exactly.
  ExpectSamples(s,
                {{"normal, top of the gradient", 50, 1, Grey(66)},
                 {"normal, bottom of the gradient", 50, 22, Grey(61)},
                 {"hot, top of the gradient", 150, 1, Grey(92)},
                 {"hot, bottom of the gradient", 150, 22, Grey(88)}},
                1);
  ExpectSamples(s, {{"top line", 50, 0, Grey(87)},
                    {"bottom line", 50, 23, Grey(38)},
                    {"outer separator", 99, 12, Grey(55)},
                    {"inner separator", 98, 12, Grey(84)}});
  // The rightmost item has no separator.
  EXPECT_TRUE(Near(s.Pixel(199, 12), s.Pixel(150, 12), 1));
}

// The parts are stacked down one surface, each in its own band, so no part paints over another's
// samples. The separator's band is 9 pixels high from row 40, which puts its line at 40 + 4 = 44.
// The check background leaves column 0 alone, draws a rim in column 1 and fills the inside.
TEST(DarkMenu, PartsByState) {
  Surface s(120, 100);
  PaintMenuPart(s.dc(), MENU_POPUPITEM, MPI_NORMAL, Bounds(0, 0, 120, 20));
  PaintMenuPart(s.dc(), MENU_POPUPITEM, MPI_HOT, Bounds(0, 20, 120, 20));
  PaintMenuPart(s.dc(), MENU_POPUPSEPARATOR, MPI_NORMAL, Bounds(0, 40, 120, 9));
  PaintMenuPart(s.dc(), MENU_POPUPCHECKBACKGROUND, MPI_NORMAL, Bounds(0, 50, 20, 20));
  PaintMenuBarItem(s.dc(), MBI_NORMAL, Bounds(0, 70, 60, 20));
  PaintMenuBarItem(s.dc(), MBI_HOT, Bounds(60, 70, 60, 20));
  ExpectSamples(s, {{"item", 60, 10, Grey(45)},
                    {"hot item", 60, 30, RGBToColor(42, 130, 218)},
                    {"separator line in the middle", 60, 44, Grey(112)},
                    {"separator background", 60, 41, Grey(45)},
                    {"check background fill", 10, 60, Grey(81)},
                    {"check background rim", 1, 60, Grey(45)},
                    {"check background leaves its edge", 0, 60, kBackground},
                    {"menu-bar item", 30, 80, Grey(42)},
                    {"hot menu-bar item", 90, 80, Grey(65)}});
}

TEST(DarkMenu, CheckMarkIsLightGreyAndCentred) {
  Surface s(20, 20);
  // The item goes down first because the surface's own colour has a red of 255 and would count as
  // lit below. The item's grey of 45 does not.
  PaintMenuPart(s.dc(), MENU_POPUPITEM, MPI_NORMAL, Bounds(0, 0, 20, 20));
  PaintMenuPart(s.dc(), MENU_POPUPCHECK, MC_CHECKMARKNORMAL, Bounds(0, 0, 20, 20));
  // minX and maxX start at the wrong ends, so the first lit pixel sets both.
  int32_t lit = 0, minX = 20, maxX = 0;
  for (int32_t y = 0; y < 20; ++y)
    for (int32_t x = 0; x < 20; ++x)
      if (Red(s.Pixel(x, y)) > 150) {
        ++lit;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  // Also guards the next check: with nothing lit, minX + maxX would be 20 + 0 and would pass as
  // centred.
  EXPECT_GT(lit, 5);
  // Columns run from 0 to 19, so a centred mark has minX + maxX = 19. A difference of 3 in the sum
  // allows it to sit one and a half pixels off centre.
  EXPECT_LE(std::abs((minX + maxX) - 19), 3) << "centred horizontally";
}

TEST(DarkToolbar, ButtonByState) {
  struct Case {
    const char* What;
    int32_t State;
    // Where all three colours are the same, as for normal and disabled, the button is flat and has
    // no frame.
    TColor Centre, Edge, InnerEdge;
  } cases[] = {
      {"normal", TS_NORMAL, Grey(53), Grey(53), Grey(53)},
      {"hot", TS_HOT, Grey(61), Grey(38), Grey(74)},
      {"pressed", TS_PRESSED, Grey(46), Grey(38), Grey(74)},
      {"checked", TS_CHECKED, Grey(77), Grey(38), Grey(74)},
      {"disabled", TS_DISABLED, Grey(53), Grey(53), Grey(53)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // A fresh surface for each state, so a frame left by the row before cannot be sampled.
    Surface s(40, 40);
    PaintToolbarButton(s.dc(), c.State, Bounds(0, 0, 40, 40));
    ExpectSamples(s, {{"centre", 20, 20, c.Centre},
                      {"outer frame", 0, 20, c.Edge},
                      {"inner frame", 1, 20, c.InnerEdge}});
  }
}

// The shorter side picks the largest image that fits, out of 16, 20, 24, 28 and 32: 21 gives 20
// and 31 gives 28. Below 16 the smallest is used and above 32 the largest. A pressed check box
// shows the state it is about to take, while a pressed radio button that is checked stays checked.
TEST(DarkToggle, ImageNameBySizeAndState) {
  struct Case {
    const char* What;
    TToggleKind Kind;
    int32_t State;
    TRect R;
    // An empty name means that there is no image to draw.
    const char* Name;
  } cases[] = {
      {"13-pixel box uses the smallest image", TToggleKind::Check, CBS_UNCHECKEDNORMAL,
       Bounds(0, 0, 13, 13), "CHECK_OFF_16"},
      {"pressed unchecked box shows checked", TToggleKind::Check, CBS_UNCHECKEDPRESSED,
       Bounds(0, 0, 16, 16), "CHECK_ON_16"},
      {"pressed checked box shows unchecked", TToggleKind::Check, CBS_CHECKEDPRESSED,
       Bounds(0, 0, 16, 16), "CHECK_OFF_16"},
      {"narrow side decides", TToggleKind::Check, CBS_CHECKEDNORMAL, Bounds(0, 0, 100, 21),
       "CHECK_ON_20"},
      {"mixed box draws nothing", TToggleKind::Check, CBS_MIXEDNORMAL, Bounds(0, 0, 16, 16), ""},
      {"checked radio", TToggleKind::Radio, RBS_CHECKEDPRESSED, Bounds(0, 0, 24, 24),
       "RADIO_ON_24"},
      {"unchecked disabled radio", TToggleKind::Radio, RBS_UNCHECKEDDISABLED, Bounds(0, 0, 31, 40),
       "RADIO_OFF_28"},
      {"largest image", TToggleKind::Radio, RBS_CHECKEDNORMAL, Bounds(0, 0, 64, 64), "RADIO_ON_32"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToggleImageName(c.Kind, c.State, c.R), c.Name) << c.What;
  for (const char* name :
       {"CHECK_ON_16", "CHECK_OFF_20", "RADIO_ON_24", "RADIO_OFF_28", "CHECK_ON_32"}) {
    CairoSurfacePtr image = ToggleImage(name);
    ASSERT_TRUE(image) << name;
    // The number after the last underscore is the width the image must have, so "CHECK_ON_16" has
    // to be 16 pixels wide.
    std::string size = std::string(name).substr(std::string(name).rfind('_') + 1);
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), std::stoi(size)) << name;
  }
  // An unknown size, and an unknown kind in the next line, give an empty pointer and not a nearby
  // image.
  EXPECT_FALSE(ToggleImage("CHECK_ON_18"));
  EXPECT_FALSE(ToggleImage("BUTTON_ON_16"));
}

TEST(DarkToggle, DisabledImagesTurnGrey) {
  struct Case {
    const char* What;
    TToggleKind Kind;
    int32_t State;
    // (8, 3) lies on the coloured body of the box or ring and (8, 8) on the radio button's dot.
    int32_t X, Y;
    TColor Expected;
  } cases[] = {
      {"checked box is accent blue", TToggleKind::Check, CBS_CHECKEDNORMAL, 8, 3,
       RGBToColor(0, 112, 201)},
      {"disabled checked box is the blue's grey", TToggleKind::Check, CBS_CHECKEDDISABLED, 8, 3,
       Grey(95)},
      {"unchecked box is grey", TToggleKind::Check, CBS_UNCHECKEDNORMAL, 8, 3, Grey(96)},
      {"disabled unchecked box keeps its grey", TToggleKind::Check, CBS_UNCHECKEDDISABLED, 8, 3,
       Grey(96)},
      {"checked radio has a white dot", TToggleKind::Radio, RBS_CHECKEDNORMAL, 8, 8, Grey(255)},
      {"checked radio is blue around the dot", TToggleKind::Radio, RBS_CHECKEDNORMAL, 8, 3,
       RGBToColor(0, 112, 201)},
      {"disabled checked radio", TToggleKind::Radio, RBS_CHECKEDDISABLED, 8, 3, Grey(95)},
  };
  for (const Case& c : cases) {
    Surface s(16, 16);
    // Makes the surface fully transparent, so the alpha of 255 checked below can come only from
    // the image.
    cairo_set_operator(s.dc(), CAIRO_OPERATOR_CLEAR);
    cairo_paint(s.dc());
    // The operator stays set on the context, so it goes back to normal drawing before the painter
    // uses it.
    cairo_set_operator(s.dc(), CAIRO_OPERATOR_OVER);
    PaintToggleImage(s.dc(), c.State, Bounds(0, 0, 16, 16), c.Kind);
    EXPECT_EQ(s.Alpha(c.X, c.Y), 255) << c.What;
    EXPECT_TRUE(Near(s.Pixel(c.X, c.Y), c.Expected)) << c.What;
  }
}

TEST(DarkToggle, SmallBoxIsCentredAndMixedDrawsNothing) {
  Surface s(40, 40);
  // A 13-pixel box at (10, 10): the 16-pixel image starts at (8, 8).
  PaintToggleImage(s.dc(), CBS_CHECKEDNORMAL, Bounds(10, 10, 13, 13), TToggleKind::Check);
  // With the image starting at (8, 8), this is its pixel (8, 3), the one that is accent blue in
  // the test above.
  EXPECT_EQ(s.Pixel(16, 11), RGBToColor(0, 112, 201));
  // One column to the left of the image, so it must be untouched.
  EXPECT_EQ(s.Pixel(7, 16), kBackground);
  // The first image ends at column and row 23, so this box starts on clean background and a
  // changed pixel can come only from the mixed state.
  PaintToggleImage(s.dc(), CBS_MIXEDNORMAL, Bounds(24, 24, 16, 16), TToggleKind::Check);
  // ASSERT stops at the first changed pixel instead of reporting up to 256 of them.
  for (int32_t y = 24; y < 40; ++y)
    for (int32_t x = 24; x < 40; ++x) ASSERT_EQ(s.Pixel(x, y), kBackground);
}

TEST(DarkButton, GroupBoxIsAnOutlineAndPushButtonsAreLeftToTheTheme) {
  Surface s(60, 40);
  // The result tells the caller whether the part was painted here. False, as for the push button
  // below, leaves the drawing to the theme.
  EXPECT_TRUE(PaintButtonPart(s.dc(), BP_GROUPBOX, 1, Bounds(0, 0, 60, 40)));
  ExpectSamples(s, {{"top edge", 30, 0, Grey(66)},
                    {"left edge", 0, 20, Grey(66)},
                    {"inside not filled", 30, 20, kBackground}});
  EXPECT_FALSE(PaintButtonPart(s.dc(), BP_PUSHBUTTON, PBS_NORMAL, Bounds(0, 0, 60, 40)));
}

// The three items sit side by side, 60 pixels each. An item has a left line if it is selected or
// its part number is even, so part 1 has one at x = 0 when selected but none at x = 120 when
// normal. The selected item also stays open at the bottom, with neither fill nor right line down
// there, so that it can run into the pane.
TEST(DarkTab, ItemsAndPane) {
  Surface s(260, 60);
  PaintTabPart(s.dc(), 1, TIS_SELECTED, Bounds(0, 0, 60, 24));
  PaintTabPart(s.dc(), 2, TIS_HOT, Bounds(60, 0, 60, 24));
  PaintTabPart(s.dc(), 1, TIS_NORMAL, Bounds(120, 0, 60, 24));
  PaintTabPart(s.dc(), TABP_PANE, 1, Bounds(0, 30, 100, 30));
  ExpectSamples(s, {{"selected fill", 30, 12, Grey(93)},
                    {"selected left line", 0, 12, Grey(85)},
                    {"selected right line", 59, 12, Grey(85)},
                    {"top line", 30, 0, Grey(85)},
                    {"selected item open at the bottom", 30, 22, kBackground},
                    {"selected right line stops short", 59, 23, kBackground},
                    {"hot fill", 90, 12, Grey(106)},
                    {"even part's left line", 60, 12, Grey(85)},
                    {"unselected right line to the bottom", 119, 23, Grey(85)},
                    {"normal fill", 150, 12, Grey(62)},
                    {"odd part has no left line", 120, 12, Grey(62)},
                    {"pane border", 0, 45, Grey(85)},
                    {"pane fill", 50, 45, Grey(53)}});
}

TEST(DarkProgress, TransparentBarsOnlyAreDark) {
  Surface s(100, 10);
  EXPECT_TRUE(PaintProgressPart(s.dc(), PP_TRANSPARENTBAR, Bounds(0, 0, 100, 10)));
  ExpectSamples(s, {{"frame", 0, 5, Grey(35)}, {"fill", 50, 5, Grey(53)}});
  // Only the result is checked here: false hands the chunk back to the light theme.
  EXPECT_FALSE(PaintProgressPart(s.dc(), PP_CHUNK, Bounds(0, 0, 100, 10)));
}

// Pixels in the pen colour along one row or column, as a string of '#' and '.'.
std::string Row(const Surface& s, int32_t y, int32_t x0, int32_t x1, TColor pen) {
  std::string r;
  // The match is exact, so a blended edge pixel shows as '.'. The expected strings therefore also
  // require arrows with hard edges. x1 itself is not read.
  for (int32_t x = x0; x < x1; ++x) r += s.Pixel(x, y) == pen ? '#' : '.';
  return r;
}
// The same for one column, read from top to bottom, with y1 left out.
std::string Column(const Surface& s, int32_t x, int32_t y0, int32_t y1, TColor pen) {
  std::string r;
  for (int32_t y = y0; y < y1; ++y) r += s.Pixel(x, y) == pen ? '#' : '.';
  return r;
}

TEST(DarkUpDown, VerticalArrowsForEvenAndOddHeights) {
  const TColor white = Grey(255);
  {
    Surface s(17, 22);  // halves 0..10 and 11..21
    // The first rectangle is the whole control and the second the part to be painted. The flags
    // say whether the buttons lie side by side and whether they are enabled.
    PaintUpDown(s.dc(), Bounds(0, 0, 17, 22), Bounds(0, 0, 17, 22), false, true);
    // The upper arrow has its tip in row 3 and its base, 7 pixels wide, in row 6. The lower one
    // mirrors it, with its base in row 14 and its tip in row 17, both centred on column 8 of 17.
    EXPECT_EQ(Row(s, 3, 0, 17, white), "........#........");
    EXPECT_EQ(Row(s, 6, 0, 17, white), ".....#######.....");
    EXPECT_EQ(Row(s, 14, 0, 17, white), ".....#######.....");
    EXPECT_EQ(Row(s, 17, 0, 17, white), "........#........");
    ExpectSamples(s, {{"outer frame", 0, 5, Grey(38)},
                      {"inner frame", 1, 5, Grey(92)},
                      {"face", 3, 5, Grey(53)}});
  }
  {
    Surface s(17, 21);  // both halves hold row 10: 0..10 and 10..20
    PaintUpDown(s.dc(), Bounds(0, 0, 17, 21), Bounds(0, 0, 17, 21), false, true);
    // The second half now starts at row 10 instead of 11, and its arrow moves up with it: it
    // begins 3 rows into the half, at row 13 instead of 14.
    EXPECT_EQ(Column(s, 8, 0, 21, white), "...####......####....");
  }
}

TEST(DarkUpDown, HorizontalArrowsForAnOddWidth) {
  const TColor white = Grey(255);
  Surface s(31, 15);  // halves 0..15 and 15..30
  PaintUpDown(s.dc(), Bounds(0, 0, 31, 15), Bounds(0, 0, 31, 15), true, true);
  // Left arrow: columns of 6, 4 and 2 pixels, tip at x = 6.
  EXPECT_EQ(Row(s, 4, 0, 31, white), "........#............#.........");
  // The middle rows cross both arrows at full depth, columns 6 to 8 and 21 to 23. Rows 4 and 9
  // touch only the bases at columns 8 and 21, and row 10 is already below them.
  EXPECT_EQ(Row(s, 6, 0, 31, white), "......###............###.......");
  EXPECT_EQ(Row(s, 9, 0, 31, white), "........#............#.........");
  EXPECT_EQ(Row(s, 10, 0, 31, white), "...............................");
}

// A spin edit's buttons sit side by side, but its arrows point up and down:
// down on the left button (it lowers the value), up on the right one.
TEST(DarkUpDown, SpinButtonsPointDownAndUp) {
  const TColor white = Grey(255);
  Surface s(44, 22);  // halves 0..22 and 22..44
  PaintSpinButtons(s.dc(), Bounds(0, 0, 44, 22), Bounds(0, 0, 44, 22), true);
  // Counts the pure white pixels of one row between x0 and x1, which is the arrow's width there.
  auto inkInRow = [&](int32_t y, int32_t x0, int32_t x1) {
    const std::string row = Row(s, y, x0, x1, white);
    return static_cast<int32_t>(std::count(row.begin(), row.end(), '#'));
  };
  // Gives the arrow's widths from top to bottom, skipping rows without ink, so front() is its top
  // row and back() its bottom one.
  auto arrowRows = [&](int32_t x0, int32_t x1) {
    std::vector<int32_t> widths;
    for (int32_t y = 0; y < 22; ++y)
      if (int32_t ink = inkInRow(y, x0, x1)) widths.push_back(ink);
    return widths;
  };
  const std::vector<int32_t> left = arrowRows(0, 22), right = arrowRows(22, 44);
  // front() and back() need a list that is not empty, and fewer than three rows would hardly show
  // a direction.
  ASSERT_GE(left.size(), 3u);
  ASSERT_GE(right.size(), 3u);
  EXPECT_GT(left.front(), left.back()) << "the left arrow is widest at the top: it points down";
  EXPECT_LT(right.front(), right.back()) << "the right arrow is widest at the bottom: it points up";
}

TEST(DarkUpDown, DisabledGreyAndOnlyTheHalvesThatArePainted) {
  Surface s(17, 22);
  // The painted part starts at row 11, where the second half begins, so the first half must be
  // left out entirely. The last flag turns the arrows off.
  PaintUpDown(s.dc(), Bounds(0, 0, 17, 22), Bounds(0, 11, 17, 22), false, false);
  EXPECT_EQ(s.Pixel(8, 3), kBackground) << "first half outside the paint";
  // The same pixel is the tip of the lower arrow in the enabled case above, where it is white.
  EXPECT_EQ(s.Pixel(8, 17), Grey(160)) << "disabled arrow";
}

TEST(DarkStatusBar, PanelTextPositionsAndGrip) {
  std::vector<TDarkStatusPanel> panels = {{"Ready", 100}, {"12 MB", 50}, {"3 disks", 80}};
  // Each box starts 5 pixels into its panel, after the widths of the panels before it: 0 + 5, 100
  // + 5 and 100 + 50 + 5.
  std::vector<TRect> boxes = StatusPanelTextRects(panels, 22);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].Left, 5);
  EXPECT_EQ(boxes[1].Left, 105);
  EXPECT_EQ(boxes[2].Left, 155);
  EXPECT_EQ(boxes[2].Width(), 80);

  Surface s(400, 22);
  TFont font;
  PaintStatusBar(s.dc(), Bounds(0, 0, 400, 22), panels, 400, 22, font);
  // Counts light pixels over the full height. Text edges are blended, so anything above 128 counts
  // rather than one exact colour.
  auto inkIn = [&](int32_t x0, int32_t x1) {
    int32_t ink = 0;
    for (int32_t y = 0; y < 22; ++y)
      for (int32_t x = x0; x < x1; ++x) ink += Red(s.Pixel(x, y)) > 128;
    return ink;
  };
  EXPECT_EQ(inkIn(0, 5), 0) << "no text before the first panel's box";
  EXPECT_GT(inkIn(5, 105), 0);
  EXPECT_GT(inkIn(105, 155), 0);
  // The last box ends at 155 + 80 = 235, well short of the grip squares near the right end, so
  // only text can be counted here.
  EXPECT_GT(inkIn(155, 235), 0);
  // Six grip squares, a staircase in the bottom-right corner.
  ExpectSamples(s, {{"bottom-right square", 395, 17, Grey(160)},
                    {"bottom-left square", 383, 17, Grey(160)},
                    {"top square", 395, 5, Grey(160)},
                    {"no square above the bottom-left one", 383, 11, Grey(53)},
                    {"gap between squares", 393, 17, Grey(53)},
                    {"corner pixel", 399, 21, Grey(53)}});
}

// Dark mode is a setting for the whole process. Switching it off in TearDown restores it even when
// a test stops early, so later tests do not run dark by accident.
class DarkThemeServices : public ::testing::Test {
 protected:
  void TearDown() override { SetDarkMode(false); }
};

TEST_F(DarkThemeServices, RouteToThePaintersOnlyInDarkMode) {
  EXPECT_FALSE(IsDarkMode()) << "off until the main window turns it on";
  // Element, part and state; in the painter test above a hot button has 61 grey at its centre,
  // which makes it easy to tell who drew it.
  const TThemedElementDetails hotButton{teToolBar, TP_BUTTON, TS_HOT};
  SetDarkMode(true);
  Surface dark(40, 40);
  ThemeServices().DrawElement(dark.dc(), hotButton, Bounds(0, 0, 40, 40));
  EXPECT_EQ(dark.Pixel(20, 20), Grey(61));
  // The clip rectangle is honoured.
  Surface clipped(40, 40);
  // Covers columns and rows 0 to 9 only, so the button's centre must keep the background.
  TRect clip = Bounds(0, 0, 10, 10);
  ThemeServices().DrawElement(clipped.dc(), hotButton, Bounds(0, 0, 40, 40), &clip);
  EXPECT_EQ(clipped.Pixel(20, 20), kBackground);
  // Tooltips stay with the light theme.
  EXPECT_FALSE(
      DrawDarkElement(dark.dc(), {teToolTip, TTP_STANDARD, TTSS_NORMAL}, Bounds(0, 0, 40, 40)));
  SetDarkMode(false);
  Surface light(40, 40);
  ThemeServices().DrawElement(light.dc(), hotButton, Bounds(0, 0, 40, 40));
  // What the light theme draws is not fixed here, only that it is not the dark painter's colour.
  EXPECT_NE(light.Pixel(20, 20), Grey(61));
}

// Every painter on one sheet, for a person to look at.
TEST(DarkThemeSheet, WritesAPicture) {
  // One sheet for all the parts, so every position below has to keep clear of its neighbours by
  // hand.
  Surface s(420, 200);
  // Replaces the sentinel colour with the dark window face, so the parts are seen on the
  // background they are made for.
  cairo_set_source_rgb(s.dc(), 53 / 255.0, 53 / 255.0, 53 / 255.0);
  cairo_paint(s.dc());
  PaintHeaderItem(s.dc(), HP_HEADERITEM, HIS_NORMAL, Bounds(0, 0, 100, 24));
  PaintHeaderItem(s.dc(), HP_HEADERITEM, HIS_HOT, Bounds(100, 0, 100, 24));
  PaintHeaderItem(s.dc(), HP_HEADERITEMRIGHT, HIS_NORMAL, Bounds(200, 0, 100, 24));
  PaintMenuPart(s.dc(), MENU_POPUPITEM, MPI_NORMAL, Bounds(0, 30, 120, 22));
  PaintMenuPart(s.dc(), MENU_POPUPITEM, MPI_HOT, Bounds(0, 52, 120, 22));
  PaintMenuPart(s.dc(), MENU_POPUPSEPARATOR, MPI_NORMAL, Bounds(0, 74, 120, 9));
  PaintMenuPart(s.dc(), MENU_POPUPCHECKBACKGROUND, 1, Bounds(0, 83, 22, 22));
  PaintMenuPart(s.dc(), MENU_POPUPCHECK, 1, Bounds(0, 83, 22, 22));
  PaintMenuPart(s.dc(), MENU_POPUPSUBMENU, 1, Bounds(100, 90, 10, 10));
  // Steps by 44, which leaves 4 pixels between buttons 40 wide.
  int32_t x = 130;
  for (int32_t state : {TS_NORMAL, TS_HOT, TS_PRESSED, TS_CHECKED})
    PaintToolbarButton(s.dc(), state, Bounds(x, 30, 40, 40)), x += 44;
  x = 130;
  // States 1 to 8 in one row, with 4 pixels between the 16-pixel images; the radio buttons follow
  // in the row below.
  for (int32_t state = 1; state <= 8; ++state, x += 20)
    PaintToggleImage(s.dc(), state, Bounds(x, 80, 16, 16), TToggleKind::Check);
  x = 130;
  for (int32_t state = 1; state <= 8; ++state, x += 20)
    PaintToggleImage(s.dc(), state, Bounds(x, 100, 16, 16), TToggleKind::Radio);
  PaintToggleImage(s.dc(), CBS_CHECKEDNORMAL, Bounds(300, 80, 32, 32), TToggleKind::Check);
  PaintToggleImage(s.dc(), RBS_CHECKEDNORMAL, Bounds(340, 80, 32, 32), TToggleKind::Radio);
  PaintButtonPart(s.dc(), BP_GROUPBOX, 1, Bounds(310, 30, 100, 40));
  PaintTabPart(s.dc(), 1, TIS_SELECTED, Bounds(0, 120, 60, 24));
  PaintTabPart(s.dc(), 2, TIS_HOT, Bounds(60, 120, 60, 24));
  PaintTabPart(s.dc(), 2, TIS_NORMAL, Bounds(120, 120, 60, 24));
  // Starts at row 143, the last row of the tabs above, so that the pane joins on to them.
  PaintTabPart(s.dc(), TABP_PANE, 1, Bounds(0, 143, 180, 20));
  PaintProgressPart(s.dc(), PP_TRANSPARENTBAR, Bounds(190, 125, 100, 10));
  PaintUpDown(s.dc(), Bounds(300, 120, 17, 22), Bounds(300, 120, 17, 22), false, true);
  // The second pair lies side by side and is disabled, so the sheet shows both directions and both
  // arrow colours.
  PaintUpDown(s.dc(), Bounds(330, 120, 31, 15), Bounds(330, 120, 31, 15), true, false);
  TFont font;
  // The status bar is painted at its own origin, so the origin itself moves down to row 170. The
  // shift stays on the context, which is why this part comes last.
  cairo_translate(s.dc(), 0, 170);
  PaintStatusBar(s.dc(), Bounds(0, 0, 420, 22), {{"Ready", 100}, {"12 MB", 50}}, 420, 22, font);
  // The file goes to the current directory. The test fails only if it cannot be written; how the
  // parts look is left to the person who opens it.
  EXPECT_EQ(cairo_surface_write_to_png(s.surface(), "dark-theme-parts.png"), CAIRO_STATUS_SUCCESS);
}

}  // namespace
