// The HTML view control in a real window (Xvfb under make test): a long page
// scrolled with the wheel and the keys, an in-page link followed by a click,
// text selected with the mouse and copied with Ctrl+C; a screenshot of the
// result is written for a person to look at. Skipped without a display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "base/gtk_handles.h"
#include "marro/control/html_view.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/layout/render_item.h"
#include "tests/support/display.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace widgets;
using marro::TMarroHtmlView;

class GtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // GDK's test events are core X events, which GDK reads only without XInput 2.
    g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    Application->Initialize(wskGtk);
  }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new GtkEnvironment);

using widgets::RunUntil;

// Thirty sections with a link at the top to the twentieth.
std::string LongPage() {
  std::string html =
      "<body style=\"margin:8px\"><p id=\"intro\" style=\"margin:0 0 16px 0\">"
      "<a id=\"go\" href=\"#sec20\">Go to section 20</a> and some words to select here</p>";
  for (int i = 1; i <= 30; ++i) {
    const std::string n = std::to_string(i);
    html += "<h2 id=\"sec" + n + "\">Section " + n + "</h2><p>Paragraph " + n +
            " of the long page, long enough to wrap onto a second line in a window "
            "of this width.</p>";
  }
  return html + "</body>";
}

class HtmlViewGui : public ::testing::Test {
 protected:
  void SetUp() override {
    VOL_NEED_DISPLAY(Application->UsesGtk());
    form = MakeForm<TForm>();
    form->SetBounds(60, 60, 420, 320);
    form->SetCaption("HTML view test");
    view = Create<TMarroHtmlView>(form.get());
    view->SetParent(form.get());
    view->SetAlign(alClient);
    view->SetBorderStyle(bsNone);
    view->SetOnAfterPaint([this](TObject*) { ++paints; });
    view->LoadHtml(LongPage());
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return paints > 0 && view->Core->DocHeight > 0; }));
    view->SetFocus();
    Application->ProcessMessages();
  }

  GdkWindow* ViewWindow() { return gtk_widget_get_window(view->Widget()); }

  // The client point at the middle of the left end of an element's box.
  TPoint PointOf(const char* Id, float Dx) {
    marro::TMarroElement* el = view->GetDocument()->FindElementById(Id);
    marro::TMarroPosition box;
    el->GetRenderItem()->GetPlacement(box);
    return {static_cast<int32_t>(std::lround(box.X + Dx)),
            static_cast<int32_t>(std::lround(box.Y + box.Height / 2 - view->Core->ScrollY))};
  }

  void Key(guint KeyVal, GdkModifierType Modifiers) {
    gdk_test_simulate_key(ViewWindow(), -1, -1, KeyVal, Modifiers, GDK_KEY_PRESS);
    gdk_test_simulate_key(ViewWindow(), -1, -1, KeyVal, Modifiers, GDK_KEY_RELEASE);
  }

  void Button(TPoint P, GdkEventType Type) {
    gdk_test_simulate_button(ViewWindow(), P.X, P.Y, 1, static_cast<GdkModifierType>(0), Type);
  }

  std::unique_ptr<TForm> form;
  TMarroHtmlView* view = nullptr;
  int paints = 0;
};

TEST_F(HtmlViewGui, ScrollsFollowsALinkSelectsAndCopies) {
  const float pageHeight = static_cast<float>(view->ClientHeight());
  ASSERT_GT(view->Core->DocHeight, 3 * pageHeight);

  // The wheel: one notch towards the user scrolls 40 px down.
  const TPoint screen = view->ClientToScreen({100, 100});
  view->Perform(WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(screen.X, screen.Y));
  EXPECT_EQ(view->Core->ScrollY, 40);

  // The keys: Page Down by the view height, Home back to the top.
  Key(GDK_KEY_Page_Down, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(RunUntil([&] { return view->Core->ScrollY != 40; }));
  EXPECT_EQ(view->Core->ScrollY, 40 + pageHeight);
  Key(GDK_KEY_Home, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(RunUntil([&] { return view->Core->ScrollY == 0; }));

  // The in-page link: a click scrolls section 20 to the top.
  marro::TMarroPosition target;
  view->GetDocument()->FindElementById("sec20")->GetRenderItem()->GetPlacement(target);
  const TPoint link = PointOf("go", 10);
  Button(link, GDK_BUTTON_PRESS);
  Button(link, GDK_BUTTON_RELEASE);
  ASSERT_TRUE(RunUntil([&] { return view->Core->ScrollY != 0; }));
  EXPECT_EQ(view->Core->ScrollY, target.Y);

  // Back to the top; a drag along the intro's words selects them, without
  // following the link it starts beside, and Ctrl+C copies them.
  Key(GDK_KEY_Home, static_cast<GdkModifierType>(0));
  ASSERT_TRUE(RunUntil([&] { return view->Core->ScrollY == 0; }));
  const TPoint from = PointOf("intro", 150);
  const TPoint to{from.X + 180, from.Y};
  Button(from, GDK_BUTTON_PRESS);
  ASSERT_TRUE(RunUntil([&] { return view->Core->MouseCaptured; }));
  view->Perform(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(to.X, to.Y));
  Button(to, GDK_BUTTON_RELEASE);
  ASSERT_TRUE(RunUntil([&] { return !view->Core->MouseCaptured; }));
  ASSERT_TRUE(view->GetDocument()->HasSelection());
  EXPECT_EQ(view->Core->ScrollY, 0);
  Key(GDK_KEY_c, GDK_CONTROL_MASK);
  std::string copied;
  ASSERT_TRUE(RunUntil([&] {
    marro::GetClipboardText(copied);
    return !copied.empty();
  }));
  EXPECT_NE(copied.find("some words"), std::string::npos) << copied;
  EXPECT_EQ(copied.find("Section"), std::string::npos) << copied;

  // The picture, for a person to look at: the selection in the intro.
  view->Invalidate();
  const int before = paints;
  ASSERT_TRUE(RunUntil([&] { return paints > before; }));
  gdk_display_sync(gdk_display_get_default());
  Application->ProcessMessages();
  GdkWindow* window = gtk_widget_get_window(form->WindowWidget());
  const base::GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(
      window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
  ASSERT_NE(shot.get(), nullptr);
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), MARRO_CONTROL_GUI_SHOT, "png", nullptr, nullptr));
}

// Embedding programs read the document as soon as LoadHtml returns, however
// long the page and whether or not the view is on screen.
TEST_F(HtmlViewGui, ALongPageLoadedIntoAShownViewIsParsedWhenLoadHtmlReturns) {
  std::string html = "<body>";
  for (int i = 0; i < 6000; ++i)
    html += "<p id=\"p" + std::to_string(i) + "\">paragraph " + std::to_string(i) + "</p>";
  html += "</body>";
  ASSERT_GT(html.size(), 128u * 1024);
  int afterParse = 0;
  view->SetOnAfterParse([&](TObject*) { ++afterParse; });
  view->LoadHtml(html);
  EXPECT_EQ(afterParse, 1);
  ASSERT_NE(view->Core->Document, nullptr);
  EXPECT_NE(view->Core->Document->FindElementById("p5999"), nullptr);
  Application->ProcessMessages();
  EXPECT_EQ(afterParse, 1);
  view->SetOnAfterParse(nullptr);
}

}  // namespace
