// The resize dialog on its real GTK widgets: a size typed into the field is
// judged at once, while the focus is still in the field.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "gui/dialog_support.h"
#include "gui/resize_volume.h"
#include "tests/support/display.h"
#include "widgets/forms.h"

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;

TEST(ResizeTyping, StatusAndButtonFollowEachKey) {
  widgets::Application->Initialize();
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  gui::TMemoryStatusFunc previous = gui::SetMemoryStatusFunc([](uint64_t& avail, uint64_t& total) {
    avail = 8 * kGiB;
    total = 16 * kGiB;
    return true;
  });
  auto form = widgets::MakeForm<gui::TfmResizeVolume>();
  form->Setup("R:", 2 * kGiB, core::fsNTFS);
  form->Show();
  form->seNewSize->SetFocus();
  GtkEditable* field = GTK_EDITABLE(form->seNewSize->Widget());
  ASSERT_TRUE(field);
  struct Step {
    const char* typed;  // the whole field after the key
    const char* status;
  };
  const Step steps[] = {
      {"2", "New size must be larger than the current size"},
      {"1", "New size must be larger than the current size"},
      {"3", "Ready to resize"},
      {"30", "Not enough free memory"},
      {"4", "Ready to resize"},
  };
  for (const Step& step : steps) {
    gtk_editable_delete_text(field, 0, -1);
    gint at = 0;
    gtk_editable_insert_text(field, step.typed, -1, &at);
    EXPECT_EQ(form->lbResizeStatus->Caption(), step.status) << "after typing " << step.typed;
    EXPECT_EQ(form->fmModalCtrl->btOK->Enabled(), std::string(step.status) == "Ready to resize")
        << "after typing " << step.typed;
  }
  EXPECT_EQ(form->NewSize(), 4 * kGiB);
  form->Hide();
  gui::SetMemoryStatusFunc(std::move(previous));
}

}  // namespace
