// The size dialogs on their real GTK widgets: a size typed into the field is
// judged at once, while the focus is still in the field, and a field the user
// emptied stays empty when the unit changes.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "gui/add_disk.h"
#include "gui/create_image.h"
#include "gui/dialog_support.h"
#include "gui/resize_volume.h"
#include "tests/support/display.h"
#include "tests/support/user_env.h"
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

// The Add dialog asks the engine which letters are free: a private one.
class SizeUnit : public testsupport::UserEnvTest {};

// Emptied, the field holds no number, and a change of the unit (which sets
// the unit's limits) must not fill in one the user never saw: the minimum
// the last number was kept within.
TEST_F(SizeUnit, AnEmptiedFieldStaysEmptyAcrossAUnitChange) {
  widgets::Application->Initialize();
  VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  gui::TMemoryStatusFunc previous = gui::SetMemoryStatusFunc([](uint64_t& avail, uint64_t& total) {
    avail = 8 * kGiB;
    total = 16 * kGiB;
    return true;
  });
  struct TDialog {
    std::unique_ptr<widgets::TForm> Form;
    widgets::TSpinEdit* Edit;
    widgets::TComboBox* Unit;
    widgets::TButton* Ok;
    std::function<uint64_t()> Size;
  };
  const struct {
    const char* Name;
    std::function<TDialog()> Open;
  } cases[] = {
      {"Resize",
       [] {
         auto form = widgets::MakeForm<gui::TfmResizeVolume>();
         form->Setup("R:", 2 * kGiB, core::fsNTFS);
         auto* f = form.get();
         return TDialog{std::move(form), f->seNewSize, f->cbSizeUnit, f->fmModalCtrl->btOK,
                        [f] { return f->NewSize(); }};
       }},
      {"Add/Edit",
       [] {
         auto form = widgets::MakeForm<gui::TfmAddDisk>(uint64_t{0});
         form->SetSize(3 * kGiB);
         auto* f = form.get();
         return TDialog{std::move(form), f->seSize, f->cbSizeUnit, f->fmModalCtrl->btOK,
                        [f] { return f->Size(); }};
       }},
      {"Create Image",
       [] {
         auto form = widgets::MakeForm<gui::TfmCreateImage>();
         auto* f = form.get();
         return TDialog{std::move(form), f->seSize, f->cbSizeUnit, f->fmModalCtrl->btOK,
                        [f] { return static_cast<uint64_t>(f->Size()); }};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDialog d = c.Open();
    d.Form->Show();
    GtkEditable* field = GTK_EDITABLE(d.Edit->Widget());
    ASSERT_TRUE(field);
    gtk_editable_delete_text(field, 0, -1);
    ASSERT_TRUE(d.Edit->ValueEmpty());
    for (int32_t unit : {d.Unit->ItemIndex() == gui::suGB ? gui::suMB : gui::suGB,
                         d.Unit->ItemIndex() == gui::suGB ? gui::suGB : gui::suMB}) {
      SCOPED_TRACE(unit == gui::suGB ? "to GB" : "to MB");
      // As the user picks it from the list.
      gtk_combo_box_set_active(GTK_COMBO_BOX(d.Unit->Widget()), unit);
      ASSERT_EQ(d.Unit->ItemIndex(), unit);
      EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "");
      EXPECT_TRUE(d.Edit->ValueEmpty());
      EXPECT_EQ(d.Size(), 0u);
      EXPECT_FALSE(d.Ok->Enabled());
      if (auto* resize = dynamic_cast<gui::TfmResizeVolume*>(d.Form.get())) {
        EXPECT_EQ(resize->lbResizeStatus->Caption(),
                  "New size must be larger than the current size");
      }
    }
    d.Form->Hide();
  }
  gui::SetMemoryStatusFunc(std::move(previous));
}

}  // namespace
