// The form HTML view: theme detection, the page's font rule, and fitting the
// view's height to its page.
#include "gui/form_html_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "widgets/forms.h"
#include "widgets/graphics.h"

namespace {

using namespace widgets;

// Sets the button face for one test and puts the old one back.
class ButtonFace {
 public:
  // The old colour is read before Set changes it; the member initialiser runs ahead of the
  // constructor body.
  explicit ButtonFace(TColor color) : old_(GetSysColor(COLOR_BTNFACE)) { Set(color); }
  ~ButtonFace() { Set(old_); }

 private:
  // SetSysColors takes arrays, so a single index and a single colour are passed by address with a
  // count of 1.
  static void Set(TColor c) {
    const int32_t index = COLOR_BTNFACE;
    SetSysColors(1, &index, &c);
  }
  TColor old_;
};

// The limit is exclusive: grey 128 is light and grey 127 is dark. Pure blue is dark although one
// channel is at 255, because blue weighs little in luma.
TEST(FormHtmlView, DarkThemeIsALumaBelow128) {
  struct Case {
    const char* face;
    TColor color;
    bool dark;
  } cases[] = {
      {"RGB(128,128,128)", RGBToColor(128, 128, 128), false},
      {"RGB(127,127,127)", RGBToColor(127, 127, 127), true},
      {"white", RGBToColor(255, 255, 255), false},
      {"pure blue, dark by luma", RGBToColor(0, 0, 255), true},
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so the old colour is back before the next case saves it.
    ButtonFace face(c.color);
    EXPECT_EQ(gui::IsDarkTheme(), c.dark) << c.face;
    EXPECT_EQ(gui::ThemeColorScheme(), c.dark ? marro::mcsDark : marro::mcsLight) << c.face;
  }
}

class FormWithView : public ::testing::Test {
 protected:
  void SetUp() override {
    form = MakeForm<TForm>();
    form->SetBounds(0, 0, 400, 300);
    view = Create<gui::TMarroHtmlView>(form.get());
    view->SetParent(form.get());
    view->SetBounds(0, 0, 300, 40);
  }
  std::unique_ptr<TForm> form;
  gui::TMarroHtmlView* view = nullptr;
};

// Points become pixels at 96 per inch: 9 * 96 / 72 = 12 and 12 * 96 / 72 = 16. An empty name or
// "default" in any case gives plain sans-serif, while a real family is quoted and keeps sans-serif
// as a fallback.
TEST_F(FormWithView, FontRuleNamesTheFamilyAndThePixelSize) {
  struct Case {
    const char* name;
    int32_t size;
    const char* expectedStart;
  } cases[] = {
      {"Default", 9, "font:12px sans-serif;color:#"},
      {"DEFAULT", 12, "font:16px sans-serif;color:#"},
      {"", 9, "font:12px sans-serif;color:#"},
      {"DejaVu Sans", 9, "font:12px \"DejaVu Sans\",sans-serif;color:#"},
  };
  for (const Case& c : cases) {
    view->Font().SetName(c.name);
    view->Font().SetSize(c.size);
    // rfind from position 0 matches only at the start, which leaves out the colour digits that
    // depend on the system.
    EXPECT_EQ(gui::FormFontCss(*view).rfind(c.expectedStart, 0), 0u)
        << c.name << ": " << gui::FormFontCss(*view);
  }
}

TEST_F(FormWithView, FontRuleTakesTheButtonTextColour) {
  const int32_t index = COLOR_BTNTEXT;
  const TColor old = GetSysColor(index);
  // The red part is below 0x10, which shows that its leading zero is kept in the six digits.
  const TColor text = RGBToColor(0x0a, 0xbc, 0xde);
  SetSysColors(1, &index, &text);
  view->Font().SetSize(9);
  EXPECT_EQ(gui::FormFontCss(*view), "font:12px sans-serif;color:#0abcde");
  SetSysColors(1, &index, &old);
}

TEST_F(FormWithView, PageHeightFitsTheContentAndAnSvgPageKeepsTheHeight) {
  // The body margin is removed so that the page is exactly as high as its one block.
  gui::ShowHtmlPage(*view, "<div style=\"height:123px\"></div>", "body{margin:0}");
  EXPECT_EQ(view->Height(), 123);

  // A height that differs from the fitted 123, so a view left alone can be told from one that was
  // fitted again.
  view->SetHeight(77);
  gui::LoadHtmlBody(*view,
                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"></svg>");
  EXPECT_EQ(view->GetDocument(), nullptr);
  EXPECT_EQ(view->Height(), 77);
}

TEST_F(FormWithView, WheelScrollsNothing) {
  gui::ShowHtmlPage(*view, "<div style=\"height:2000px\"></div>", "body{margin:0}");
  // ShowHtmlPage has fitted the view to its page, so it is cut to 40 px to leave content that
  // could scroll.
  view->SetHeight(40);
  const float before = view->Core->ScrollY;
  // Both wheel moves are reported as handled, yet neither the scroll position nor the zoom
  // changes.
  EXPECT_TRUE(view->DoMouseWheel({}, -120, {10, 10}));
  EXPECT_TRUE(view->DoMouseWheel({ssCtrl}, 120, {10, 10}));
  EXPECT_EQ(view->Core->ScrollY, before);
  EXPECT_EQ(view->Core->Zoom, 1.0);
}

}  // namespace
