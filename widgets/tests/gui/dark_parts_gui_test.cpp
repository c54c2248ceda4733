// In dark mode the tool-bar buttons, the group-box frames and the check marks
// of menus are drawn by the dark painters through the theme services, not by
// the GTK theme: the pixels on the screen carry the painters' colours. Writes
// dark-parts.png (a hovered and a checked tool button, a group box and a
// menu with a checked item) for a person to look at. Skipped without a
// display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tests/support/display.h"
#include "widgets/com_ctrls.h"
#include "widgets/dark_parts.h"
#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/gtk_ptr.h"
#include "widgets/menus.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

class DarkPartsGui : public ::testing::Test {
 protected:
  void SetUp() override { VOL_NEED_DISPLAY(Application->UsesGtk()); }
  void TearDown() override { SetDarkMode(false); }

  // The screen's pixels around Widget's top-level window.
  struct TShot {
    GObjectPtr<GdkPixbuf> Pixels;
    int32_t X = 0, Y = 0;  // the window's origin on the screen
    TColor At(GtkWidget* Widget, int32_t WX, int32_t WY) const {
      gint x = 0, y = 0;
      gdk_window_get_origin(gtk_widget_get_window(Widget), &x, &y);
      GtkAllocation a;
      gtk_widget_get_allocation(Widget, &a);
      if (!gtk_widget_get_has_window(Widget)) {
        x += a.x;
        y += a.y;
      }
      return AtScreen(x + WX, y + WY);
    }
    TColor AtScreen(int32_t SX, int32_t SY) const {
      const guchar* p = gdk_pixbuf_get_pixels(Pixels.get()) +
                        (SY - Y) * gdk_pixbuf_get_rowstride(Pixels.get()) +
                        (SX - X) * gdk_pixbuf_get_n_channels(Pixels.get());
      return RGBToColor(p[0], p[1], p[2]);
    }
  };
  static TShot Shoot(GtkWidget* Window, int32_t Width, int32_t Height) {
    TShot shot;
    gdk_window_get_origin(gtk_widget_get_window(Window), &shot.X, &shot.Y);
    shot.Pixels.reset(gdk_pixbuf_get_from_window(gdk_get_default_root_window(), shot.X, shot.Y,
                                                 Width, Height));
    return shot;
  }
  // The first child of Parent that is a Type.
  static GtkWidget* ChildOfType(GtkWidget* Parent, GType Type) {
    struct TSearch {
      GType Type;
      GtkWidget* Found;
    } search{Type, nullptr};
    gtk_container_forall(
        GTK_CONTAINER(Parent),
        [](GtkWidget* Child, gpointer Data) {
          auto* s = static_cast<TSearch*>(Data);
          if (s->Found == nullptr && G_TYPE_CHECK_INSTANCE_TYPE(Child, s->Type)) s->Found = Child;
        },
        &search);
    return search.Found;
  }
  static int Brightest(const TShot& Shot, GtkWidget* Widget, int32_t Left, int32_t Right) {
    int best = 0;
    for (int32_t x = Left; x < Right; ++x)
      for (int32_t y = 2; y < gtk_widget_get_allocated_height(Widget) - 2; ++y) {
        const TColor c = Shot.At(Widget, x, y);
        best = std::max(best, static_cast<int>(Red(c)));
      }
    return best;
  }
};

TEST_F(DarkPartsGui, ToolButtonsGroupBoxesAndMenuChecksUseTheDarkPainters) {
  SetDarkMode(true);
  auto form = MakeForm<TForm>();
  form->SetBounds(40, 40, 360, 220);
  form->SetCaption("dark parts");
  auto* bar = Create<TToolBar>(form.get());
  bar->SetParent(form.get());
  bar->SetShowCaptions(true);
  bar->SetButtonWidth(64);
  bar->SetButtonHeight(40);
  TToolButton* hovered = bar->AddButton(nullptr);
  hovered->SetCaption("Add");
  TToolButton* checked = bar->AddButton(nullptr, tbsCheck);
  checked->SetCaption("Pin");
  checked->SetDown(true);
  TToolButton* plain = bar->AddButton(nullptr);
  plain->SetCaption("Sync");
  auto* group = Create<TGroupBox>(form.get());
  group->SetParent(form.get());
  group->SetBounds(12, 70, 200, 110);
  group->SetCaption("Options");
  auto* popup = Create<TPopupMenu>(form.get());
  auto* item = Create<TMenuItem>(popup);
  item->SetCaption("Refresh automatically");
  item->SetAutoCheck(true);
  item->SetChecked(true);
  popup->Items()->Add(item);

  form->Show();
  ASSERT_TRUE(WaitForFrame(form->WindowWidget()));
  gtk_widget_set_state_flags(hovered->Widget(), GTK_STATE_FLAG_PRELIGHT, FALSE);
  const TPoint at = group->ClientToScreen({150, 20});
  popup->PopUp(at.X, at.Y);
  ASSERT_NE(popup->MenuWidget(), nullptr);
  ASSERT_TRUE(WaitForFrame(popup->MenuWidget()));
  ASSERT_TRUE(WaitForFrame(form->WindowWidget()));
  const TShot shot = Shoot(form->WindowWidget(), 460, 300);
  ASSERT_TRUE(shot.Pixels);
  if (const char* dir = std::getenv("VOL_SCREENSHOT_DIR")) {
    const std::string file = std::string(dir) + "/dark-parts.png";
    EXPECT_TRUE(gdk_pixbuf_save(shot.Pixels.get(), file.c_str(), "png", nullptr, nullptr));
  }

  // The buttons' backgrounds, beside their images and captions.
  const TColor base = DarkSysColor(COLOR_BTNFACE);
  const int32_t middle = 40 / 2;
  EXPECT_EQ(shot.At(hovered->Widget(), 4, middle), Lighten(base, 116)) << "hot";
  EXPECT_EQ(shot.At(checked->Widget(), 4, middle), Lighten(base, 146)) << "checked";
  EXPECT_EQ(shot.At(plain->Widget(), 4, middle), base) << "normal";

  // The group box's frame: the painter's light line down its left side.
  GtkWidget* frame = ChildOfType(group->Widget(), GTK_TYPE_FRAME);
  ASSERT_NE(frame, nullptr);
  const int32_t frameMiddle = gtk_widget_get_allocated_height(frame) / 2;
  const TColor edge = shot.At(frame, 0, frameMiddle);
  EXPECT_NEAR(Red(edge), Red(DarkSysColor(COLOR_BTNHIGHLIGHT)), 12);
  EXPECT_GT(Red(edge), Red(shot.At(frame, 6, frameMiddle)));

  // The checked item's mark: light strokes in the slot before its caption.
  GtkWidget* menuItem = ChildOfType(popup->MenuWidget(), GTK_TYPE_CHECK_MENU_ITEM);
  ASSERT_NE(menuItem, nullptr);
  gint toggle = 0;
  gtk_menu_item_toggle_size_request(GTK_MENU_ITEM(menuItem), &toggle);
  EXPECT_GT(Brightest(shot, menuItem, 0, std::max(toggle, 12) + 8), 150);
  popup->Close();
}

}  // namespace
