// Text fields in the HTML view in a real window (Xvfb under make test): a
// click puts the caret in a field, typed keys arrive as text, Shift+Home
// selects and Ctrl+C copies, Ctrl+Z undoes the last edit. A screenshot of the
// focused field is written for a person to look at. GTK is set up by the
// environment of html_view_gui_test.cpp in the same program; skipped
// without a display.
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
#include "marro/dom/el_text_input.h"
#include "marro/layout/render_item.h"
#include "tests/support/display.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/lcl_intf.h"

namespace {

using namespace widgets;
using marro::TMarroHtmlView;

using widgets::RunUntil;

TEST(TextFieldGui, ClickTypeSelectCopyAndUndo) {
  VOL_NEED_DISPLAY(Application->UsesGtk());
  auto form = MakeForm<TForm>();
  form->SetBounds(60, 60, 420, 200);
  form->SetCaption("Text field test");
  auto* view = Create<TMarroHtmlView>(form.get());
  view->SetParent(form.get());
  view->SetAlign(alClient);
  view->SetBorderStyle(bsNone);
  int paints = 0;
  view->SetOnAfterPaint([&](TObject*) { ++paints; });
  view->LoadHtml(
      "<body style='margin:16px'><p>Name <input id=f type=text value='Ada'></p>"
      "<p><textarea id=t rows=3>one\ntwo</textarea></p></body>");
  form->Show();
  ASSERT_TRUE(RunUntil([&] { return paints > 0 && view->Core->DocHeight > 0; }));
  view->SetFocus();
  Application->ProcessMessages();

  auto* field = dynamic_cast<marro::TMarroElTextBase*>(view->GetDocument()->FindElementById("f"));
  ASSERT_NE(field, nullptr);
  marro::TMarroPosition box;
  field->GetRenderItem()->GetPlacement(box);
  GdkWindow* viewWindow = gtk_widget_get_window(view->Widget());
  // Right of the text: the caret goes to the end.
  const int32_t x = static_cast<int32_t>(std::lround(box.X + box.Width - 4));
  const int32_t y = static_cast<int32_t>(std::lround(box.Y + box.Height / 2));
  gdk_test_simulate_button(viewWindow, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(viewWindow, x, y, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  ASSERT_TRUE(RunUntil([&] { return view->GetDocument()->GetFocusedElement() == field; }));
  EXPECT_EQ(field->Caret, 3);

  const auto key = [&](guint KeyVal, GdkModifierType Modifiers) {
    gdk_test_simulate_key(viewWindow, -1, -1, KeyVal, Modifiers, GDK_KEY_PRESS);
    gdk_test_simulate_key(viewWindow, -1, -1, KeyVal, Modifiers, GDK_KEY_RELEASE);
  };
  const auto none = static_cast<GdkModifierType>(0);
  key(GDK_KEY_space, none);
  key(GDK_KEY_L, GDK_SHIFT_MASK);
  key(GDK_KEY_o, none);
  ASSERT_TRUE(RunUntil([&] { return field->Value == "Ada Lo"; })) << field->Value;
  key(GDK_KEY_BackSpace, none);
  ASSERT_TRUE(RunUntil([&] { return field->Value == "Ada L"; })) << field->Value;
  key(GDK_KEY_z, GDK_CONTROL_MASK);
  ASSERT_TRUE(RunUntil([&] { return field->Value == "Ada Lo"; })) << field->Value;

  // Shift+Home selects to the start; Ctrl+C copies the field's selection.
  key(GDK_KEY_Home, GDK_SHIFT_MASK);
  ASSERT_TRUE(RunUntil([&] { return field->HasSelection(); }));
  key(GDK_KEY_c, GDK_CONTROL_MASK);
  std::string copied;
  ASSERT_TRUE(RunUntil([&] {
    marro::GetClipboardText(copied);
    return copied == "Ada Lo";
  })) << copied;
  EXPECT_FALSE(view->GetDocument()->HasSelection());  // the page's own selection is untouched

  // The input method window goes to the caret.
  float cx = 0, cy = 0, ch = 0;
  EXPECT_TRUE(view->GetDocument()->GetCaretPos(cx, cy, ch));
  EXPECT_GT(ch, 0);

  view->Invalidate();
  const int before = paints;
  ASSERT_TRUE(RunUntil([&] { return paints > before; }));
  gdk_display_sync(gdk_display_get_default());
  Application->ProcessMessages();
  GdkWindow* window = gtk_widget_get_window(form->WindowWidget());
  const base::GObjectPtr<GdkPixbuf> shot(gdk_pixbuf_get_from_window(
      window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window)));
  ASSERT_NE(shot.get(), nullptr);
  // Beside the view's own screenshot.
  std::string path = MARRO_CONTROL_GUI_SHOT;
  path = path.substr(0, path.find_last_of('/') + 1) + "text-field-gui.png";
  EXPECT_TRUE(gdk_pixbuf_save(shot.get(), path.c_str(), "png", nullptr, nullptr));
}

}  // namespace
