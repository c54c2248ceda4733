// The dialogs' buttons and check boxes on their real GTK widgets carry
// access keys, in English as in a translation (whose captions come without
// "&"): Alt with the underlined letter presses the button or toggles the
// check box.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lang.h"
#include "gui/add_disk.h"
#include "gui/tests/keys/key_window_test.h"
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
