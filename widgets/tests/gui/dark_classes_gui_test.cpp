// Dark classes on real GTK widgets: controls made in dark mode carry their
// kind's class and resolve its colours, controls made before keep the theme's,
// tooltips stay light. Writes dark-form.png and light-form.png for a person
// to look at. Skipped without a display.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "tests/support/display.h"
#include "widgets/dark_classes.h"
#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/spin.h"
#include "widgets/std_ctrls.h"
#include "widgets/tests/widget_test_util.h"

namespace {

using namespace widgets;
using widgettest::RunUntil;

class DarkClassesGui : public ::testing::Test {
 protected:
  void SetUp() override { VOL_NEED_DISPLAY(Application->UsesGtk()); }
  void TearDown() override { SetDarkMode(false); }

  struct TSampleForm {
    std::unique_ptr<TForm> Form;
    TMemo* Memo = nullptr;
    TComboBox* Combo = nullptr;
    TEdit* Edit = nullptr;
    TButton* Button = nullptr;
  };

  static TSampleForm MakeSampleForm() {
    TSampleForm s;
    s.Form = MakeForm<TForm>();
    s.Form->SetBounds(40, 40, 320, 200);
    s.Form->SetCaption("dark classes");
    s.Memo = Create<TMemo>(s.Form.get());
    s.Memo->SetParent(s.Form.get());
    s.Memo->SetBounds(10, 10, 180, 100);
    s.Memo->Lines().Add("A memo line");
    s.Combo = Create<TComboBox>(s.Form.get());
    s.Combo->SetParent(s.Form.get());
    s.Combo->SetBounds(200, 10, 110, 28);
    s.Combo->Items().Add("one");
    s.Combo->SetItemIndex(0);
    s.Edit = Create<TEdit>(s.Form.get());
    s.Edit->SetParent(s.Form.get());
    s.Edit->SetBounds(10, 120, 180, 28);
    s.Edit->SetText("an edit");
    s.Button = Create<TButton>(s.Form.get());
    s.Button->SetParent(s.Form.get());
    s.Button->SetBounds(200, 120, 110, 30);
    s.Button->SetCaption("Button");
    s.Form->HandleNeeded();
    return s;
  }

  static bool HasClass(GtkWidget* w, const char* cssClass) {
    return gtk_style_context_has_class(gtk_widget_get_style_context(w), cssClass);
  }

  static TColor Resolved(GtkStyleContext* c, const char* property) {
    GdkRGBA* rgba = nullptr;
    gtk_style_context_get(c, gtk_style_context_get_state(c), property, &rgba, nullptr);
    TColor result = RGBToColor(static_cast<uint8_t>(rgba->red * 255 + 0.5),
                               static_cast<uint8_t>(rgba->green * 255 + 0.5),
                               static_cast<uint8_t>(rgba->blue * 255 + 0.5));
    gdk_rgba_free(rgba);
    return result;
  }

  static void Screenshot(TForm& form, const char* file) {
    form.Show();
    GtkWidget* w = form.WindowWidget();
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(w); }));
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) gtk_main_iteration();
    GdkWindow* window = gtk_widget_get_window(w);
    GObjectPtr<GdkPixbuf> pixels(gdk_pixbuf_get_from_window(
        window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
    ASSERT_TRUE(pixels);
    EXPECT_TRUE(gdk_pixbuf_save(pixels.get(), file, "png", nullptr, nullptr));
  }
};

TEST_F(DarkClassesGui, ControlsMadeInDarkModeGetTheirKindsClass) {
  TSampleForm light = MakeSampleForm();
  EXPECT_FALSE(HasClass(light.Memo->Widget(), "vol-dark-memo")) << "made before dark mode";

  SetDarkMode(true);
  TSampleForm dark = MakeSampleForm();
  EXPECT_TRUE(HasClass(dark.Form->WindowWidget(), "vol-dark-form"));
  EXPECT_TRUE(HasClass(dark.Memo->Widget(), "vol-dark-memo"));
  EXPECT_TRUE(HasClass(dark.Combo->Widget(), "vol-dark-combobox"));
  EXPECT_TRUE(HasClass(dark.Edit->Widget(), "vol-dark-wincontrol"));
  EXPECT_TRUE(HasClass(dark.Button->Widget(), "vol-dark-wincontrol"));

  // The memo's text area: white on the window colour, and no client edge.
  GtkWidget* textView = gtk_bin_get_child(GTK_BIN(dark.Memo->Widget()));
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(textView), "background-color"),
            RGBToColor(42, 42, 42));
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(textView), "color"), RGBToColor(255, 255, 255));
  GtkStyleContext* scroller = gtk_widget_get_style_context(dark.Memo->Widget());
  GtkBorder border{};
  gtk_style_context_get_border(scroller, gtk_style_context_get_state(scroller), &border);
  EXPECT_EQ(border.top + border.left + border.bottom + border.right, 0);
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(dark.Form->WindowWidget()), "background-color"),
            RGBToColor(53, 53, 53));
  // The light form made first is untouched by the dark classes.
  EXPECT_NE(Resolved(gtk_widget_get_style_context(gtk_bin_get_child(GTK_BIN(light.Memo->Widget()))),
                     "background-color"),
            RGBToColor(42, 42, 42));
}

// The first widget of `type` in `w` or below it, internal children too.
GtkWidget* FindWidget(GtkWidget* w, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  struct TSearch {
    GType Type;
    GtkWidget* Found;
  } search{type, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(w),
      [](GtkWidget* child, gpointer data) {
        auto* s = static_cast<TSearch*>(data);
        if (!s->Found) s->Found = FindWidget(child, s->Type);
      },
      &search);
  return search.Found;
}

// A disabled combo box is drawn as one, in dark mode as in light: its text
// takes the grey of disabled text, an enabled one's the button text.
TEST_F(DarkClassesGui, ADisabledComboBoxShowsDisabledInDarkMode) {
  SetDarkMode(true);
  TSampleForm dark = MakeSampleForm();
  GtkWidget* button = FindWidget(dark.Combo->Widget(), GTK_TYPE_TOGGLE_BUTTON);
  if (!button) button = FindWidget(dark.Combo->Widget(), GTK_TYPE_ENTRY);
  ASSERT_TRUE(button);
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(button), "color"), DarkSysColor(COLOR_BTNTEXT));
  dark.Combo->SetEnabled(false);
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(button), "color"), DarkSysColor(COLOR_GRAYTEXT));
}

// The pixels of a shown widget, as the screen has them.
GObjectPtr<GdkPixbuf> WidgetPixels(GtkWidget* w) {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration();
  GtkAllocation a;
  gtk_widget_get_allocation(w, &a);
  return GObjectPtr<GdkPixbuf>(
      gdk_pixbuf_get_from_window(gtk_widget_get_window(w), a.x, a.y, a.width, a.height));
}

TColor PixelAt(GdkPixbuf* p, int x, int y) {
  const guchar* px =
      gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * gdk_pixbuf_get_n_channels(p);
  return RGBToColor(px[0], px[1], px[2]);
}

TEST_F(DarkClassesGui, PushButtonsKeepTheirBorderAndSpinAndToggleBoxesAreDarkPainted) {
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  SetDarkMode(true);
  TSampleForm dark = MakeSampleForm();
  auto* spin = Create<TSpinEdit>(dark.Form.get());
  spin->SetParent(dark.Form.get());
  spin->SetBounds(10, 160, 120, 30);
  auto* check = Create<TCheckBox>(dark.Form.get());
  check->SetParent(dark.Form.get());
  check->SetBounds(150, 160, 150, 24);
  check->SetCaption("Checked");
  check->SetChecked(true);
  dark.Form->SetBounds(40, 40, 320, 200);
  dark.Form->Show();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(check->Widget()); }));

  // A push button has no client edge to lose: its frame stays.
  GtkStyleContext* button = gtk_widget_get_style_context(dark.Button->Widget());
  GtkBorder border{};
  gtk_style_context_get_border(button, gtk_style_context_get_state(button), &border);
  EXPECT_GT(border.top + border.left + border.bottom + border.right, 0);

  // The spin edit's buttons are exactly what the up-down painter draws.
  GObjectPtr<GdkPixbuf> shown = WidgetPixels(spin->Widget());
  ASSERT_TRUE(shown);
  const int w = gdk_pixbuf_get_width(shown.get()), h = gdk_pixbuf_get_height(shown.get());
  CairoSurfacePtr expected(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
  {
    CairoPtr cr(cairo_create(expected.get()));
    PaintDarkSpinButtons(cr.get(), w, h, true);
  }
  cairo_surface_flush(expected.get());
  // Exact but for the anti-aliased corners of the rounded frames, which the
  // screen's and an image's rasterisers blend a little differently.
  int differing = 0, far = 0;
  for (int y = 0; y < h; ++y)
    for (int x = w - 2 * kDarkSpinButtonWidth; x < w; ++x) {
      const auto* row = cairo_image_surface_get_data(expected.get()) +
                        y * cairo_image_surface_get_stride(expected.get());
      const uint32_t argb = reinterpret_cast<const uint32_t*>(row)[x];
      const TColor want = RGBToColor((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
      const TColor got = PixelAt(shown.get(), x, y);
      if (got == want) continue;
      ++differing;
      if (std::abs(Red(got) - Red(want)) > 40 || std::abs(Green(got) - Green(want)) > 40 ||
          std::abs(Blue(got) - Blue(want)) > 40)
        ++far;
    }
  EXPECT_EQ(far, 0);
  EXPECT_LT(differing, h * 2 * kDarkSpinButtonWidth / 20);

  // The check box's box is the blue "on" image left of its caption.
  shown = WidgetPixels(check->Widget());
  ASSERT_TRUE(shown);
  GtkAllocation self, label;
  gtk_widget_get_allocation(check->Widget(), &self);
  gtk_widget_get_allocation(gtk_bin_get_child(GTK_BIN(check->Widget())), &label);
  const int boxLeft = label.x - self.x - kDarkToggleSpacing - kDarkToggleSize;
  const int boxTop = (self.height - kDarkToggleSize) / 2;
  EXPECT_EQ(PixelAt(shown.get(), boxLeft + 3, boxTop + 3), RGBToColor(0, 112, 201));
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

TEST_F(DarkClassesGui, TooltipsStayLightAndPopupMenusTurnDark) {
  SetDarkMode(true);
  TSampleForm dark = MakeSampleForm();  // installs the providers
  GtkWidgetPath* path = gtk_widget_path_new();
  gtk_widget_path_append_type(path, G_TYPE_NONE);
  gtk_widget_path_iter_set_object_name(path, -1, "tooltip");
  gtk_widget_path_iter_add_class(path, -1, "background");
  GObjectPtr<GtkStyleContext> tooltip(gtk_style_context_new());
  gtk_style_context_set_path(tooltip.get(), path);
  gtk_widget_path_unref(path);
  EXPECT_EQ(Resolved(tooltip.get(), "background-color"), RGBToColor(255, 255, 255));
  EXPECT_EQ(Resolved(tooltip.get(), "color"), RGBToColor(53, 53, 53));

  // Popup menus, which live in windows of their own, are dark.
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  GObjectPtr<GtkWidget> menuOwner(menu);
  EXPECT_EQ(Resolved(gtk_widget_get_style_context(menu), "background-color"),
            RGBToColor(45, 45, 45));
}

TEST_F(DarkClassesGui, ScreenshotsInLightAndDark) {
  TSampleForm light = MakeSampleForm();
  Screenshot(*light.Form, "light-form.png");
  // Dark mode as the main window turns it on: the theme's dark variant for
  // what the dark classes leave to the theme (edits, buttons).
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  SetDarkMode(true);
  TSampleForm dark = MakeSampleForm();
  Screenshot(*dark.Form, "dark-form.png");
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", FALSE, nullptr);
}

}  // namespace
