// The dialogs' buttons and check boxes on their real GTK widgets carry
// access keys, in English as in a translation (whose captions come without
// "&"): Alt with the underlined letter presses the button or toggles the
// check box. The small buttons beside a field, whose captions have no
// letter, are reached with Tab and pressed with Space or Enter.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lang.h"
#include "gui/add_disk.h"
#include "gui/tests/keys/key_window_test.h"
#include "widgets/dialogs.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"

namespace {

using namespace widgets;

class DialogAccessKeys : public testsupport::KeyWindowTest {
 protected:
  void TearDown() override {
    core::Language().SetLanguage("English");
    UserEnvTest::TearDown();
  }

  static void PressAlt(TForm& form, guint key) { PressKey(form.Widget(), key, GDK_MOD1_MASK); }

  static void Press(TForm& form, guint key) { PressKey(form.Widget(), key); }

  // The control whose GTK widget has the focus, by name.
  static std::string FocusedName(TForm& form, const std::vector<TWinControl*>& candidates) {
    for (TWinControl* c : candidates)
      if (c->Widget() && gtk_widget_has_focus(c->Widget())) return c->Name();
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(form.Widget()));
    return focus ? std::string("a ") + G_OBJECT_TYPE_NAME(focus) : "nothing";
  }
};

TEST_F(DialogAccessKeys, AltWithTheUnderlinedLetterPressesAdvancedAndTogglesACheckBox) {
  struct Expected {
    const char* language;
    const char* advanced;  // the Advanced button as shown
    guint advancedKey;
    guint dynamicKey;  // "Dynamic memory allocation"
  };
  const Expected cases[] = {
      {"English", "&Advanced", GDK_KEY_a, GDK_KEY_d},
      {"German", "&Erweitert", GDK_KEY_e, GDK_KEY_d},
  };
  for (const Expected& e : cases) {
    SCOPED_TRACE(e.language);
    core::Language().SetLanguage(e.language);
    auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
    int advancedClicks = 0;
    form->btAdvanced->OnClick = [&](TObject*) { ++advancedClicks; };
    form->cbDynamicAllocation->SetChecked(false);
    form->Show();
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(form->Widget()) != 0; }));

    EXPECT_EQ(form->btAdvanced->CaptionWithAccessKey(), e.advanced);
    EXPECT_EQ(MnemonicOf(form->btAdvanced), e.advancedKey);
    EXPECT_EQ(MnemonicOf(form->cbDynamicAllocation), e.dynamicKey);
    // Every button and check box has a key of its own.
    std::vector<TButtonControl*> controls = {
        form->btAdvanced,          form->fmModalCtrl->btOK, form->fmModalCtrl->btCancel,
        form->cbDynamicAllocation, form->cbAutomaticTrim,   form->cbDiskEmulation,
        form->cbSaveToImage};
    for (size_t i = 0; i < controls.size(); ++i) {
      EXPECT_NE(MnemonicOf(controls[i]), guint{GDK_KEY_VoidSymbol}) << controls[i]->Name();
      for (size_t j = 0; j < i; ++j)
        EXPECT_NE(MnemonicOf(controls[i]), MnemonicOf(controls[j]))
            << controls[i]->Name() << " and " << controls[j]->Name();
    }

    PressAlt(*form, e.advancedKey);
    EXPECT_TRUE(RunUntil([&] { return advancedClicks == 1; })) << "Alt presses Advanced";
    PressAlt(*form, e.dynamicKey);
    EXPECT_TRUE(RunUntil([&] { return form->cbDynamicAllocation->Checked(); }))
        << "Alt toggles the check box";
    form->Hide();
  }
}

// From the image file's field Tab reaches the browse button "..." and then
// the create-image button "+"; Space and Enter press each: the file chooser
// opens, and the create-image dialog.
TEST_F(DialogAccessKeys, TabReachesTheImageButtonsAndSpaceOrEnterPressesThem) {
  auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  form->Show();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(form->Widget()) != 0; }));
  TCustomEdit* field = form->feImageFile->Edit();
  TSpeedButton* browse = form->feImageFile->Button();
  TSpeedButton* create = form->sbCreateImage;
  field->SetName("field");
  browse->SetName("browse");
  const std::vector<TWinControl*> candidates = {field, browse, create, form->cmbDriveLetter,
                                                form->btAdvanced};
  field->SetFocus();
  ASSERT_TRUE(RunUntil([&] { return gtk_widget_has_focus(field->Widget()) != 0; }));

  int choosers = 0;
  TOpenDialog::ChooserHook = [&](GtkFileChooser*) {
    ++choosers;
    return GTK_RESPONSE_CANCEL;
  };
  // The create-image dialog is modal: it is closed from its own loop, once
  // it shows.
  std::vector<std::string> opened;
  TNotifyEvent createImage = create->OnClick;
  create->OnClick = [&, createImage](TObject* sender) {
    Application->QueueAsyncCall(
        [&](PtrInt) {
          TCustomForm* shown = Screen->ActiveForm();
          if (!shown || shown == form.get()) return;
          opened.push_back(shown->Name());
          shown->SetModalResult(mrCancel);
        },
        0);
    createImage(sender);
  };

  Press(*form, GDK_KEY_Tab);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_has_focus(browse->Widget()) != 0; }))
      << "Tab from the field went to " << FocusedName(*form, candidates);
  Press(*form, GDK_KEY_space);
  EXPECT_TRUE(RunUntil([&] { return choosers == 1; })) << "Space opens the file chooser";
  Press(*form, GDK_KEY_Return);
  EXPECT_TRUE(RunUntil([&] { return choosers == 2; })) << "Enter opens the file chooser";

  Press(*form, GDK_KEY_Tab);
  EXPECT_TRUE(RunUntil([&] { return gtk_widget_has_focus(create->Widget()) != 0; }))
      << "Tab from the browse button went to " << FocusedName(*form, candidates);
  Press(*form, GDK_KEY_space);
  EXPECT_TRUE(RunUntil([&] { return opened.size() == 1; })) << "Space opens the create dialog";
  Press(*form, GDK_KEY_Return);
  EXPECT_TRUE(RunUntil([&] { return opened.size() == 2; })) << "Enter opens the create dialog";
  EXPECT_EQ(opened, (std::vector<std::string>{"fmCreateImage", "fmCreateImage"}));
  EXPECT_EQ(choosers, 2);
  TOpenDialog::ChooserHook = nullptr;
  form->Hide();
}

// A caption that changes while the window shows gets a key again.
TEST_F(DialogAccessKeys, AChangedCaptionGetsAKeyAgain) {
  auto form = MakeForm<gui::TfmAddDisk>(uint64_t{0});
  form->Show();
  form->btAdvanced->SetCaption("More");
  EXPECT_EQ(form->btAdvanced->CaptionWithAccessKey(), "&More");
  EXPECT_EQ(MnemonicOf(form->btAdvanced), guint{GDK_KEY_m});
  form->Hide();
}

}  // namespace
