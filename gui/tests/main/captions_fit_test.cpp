// Every dialog in every language of the table: each caption a person reads
// (buttons, check boxes, labels, group boxes, list columns) is at most as
// wide as its control, each control lies inside its parent, and no two
// visible controls overlap, so nothing covers a caption. Text is
// measured with Pango under the test font configuration. On a display the
// controls are where GTK puts them: a widget gets at least its minimum
// width (a combo box its longest item's), which may be more than the
// control was given.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/lang.h"
#include "gui/add_disk.h"
#include "gui/add_disk_more_settings.h"
#include "gui/create_image.h"
#include "gui/mount_image.h"
#include "gui/mounted_images.h"
#include "gui/resize_volume.h"
#include "gui/settings_form.h"
#include "gui/temp_folder.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"
#include "widgets/frame_wait.h"
#include "widgets/std_ctrls.h"

namespace {

using namespace widgets;

// What a control needs beside its caption's text at the least: a button's
// inner padding, a check box's indicator, a group box's frame corner.
constexpr int32_t kButtonChrome = 8;
constexpr int32_t kCheckChrome = 16;
constexpr int32_t kGroupChrome = 12;
constexpr int32_t kColumnChrome = 8;

// The translation the main window gives every dialog before it shows:
// captions, hints and list items from their English text, hot-key marks
// removed.
void TranslateAsTheMainWindowDoes(TComponent& c) {
  auto plain = [](const std::string& s) { return core::Translate(StripAccelChars(s)); };
  if (auto* control = dynamic_cast<TControl*>(&c); control && !control->Caption().empty())
    control->SetCaption(plain(control->Caption()));
  if (auto* tree = dynamic_cast<vorel::TVorelStringTree*>(&c)) {
    vorel::TVorelTreeColumns& columns = tree->Header().Columns();
    for (int32_t i = 0; i < columns.Count(); ++i)
      columns.Items(i)->SetText(plain(columns.Items(i)->Text()));
  }
  for (int32_t i = 0; i < c.ComponentCount(); ++i) TranslateAsTheMainWindowDoes(*c.Components(i));
}

// The control's rectangle in its parent's client area, as large as GTK
// allocates its widget; without a display, as it was given.
TRect ShownBounds(const TControl& c) {
  TRect r = c.BoundsRect();
  if (GtkWidget* w = c.Widget(); w && gtk_widget_get_visible(w)) {
    GtkAllocation a{};
    gtk_widget_get_allocation(w, &a);
    r.Right = r.Left + a.width;
    r.Bottom = r.Top + a.height;
  }
  return r;
}

void CheckControl(TControl& c, const std::string& where, std::vector<std::string>& cuts) {
  const std::string text = StripAccelChars(c.Caption());
  int32_t chrome = -1;
  if (dynamic_cast<TCustomButton*>(&c))
    chrome = kButtonChrome;
  else if (dynamic_cast<TCustomCheckBox*>(&c))
    chrome = kCheckChrome;
  else if (dynamic_cast<TCustomGroupBox*>(&c))
    chrome = kGroupChrome;
  else if (auto* label = dynamic_cast<TCustomLabel*>(&c); label && !label->WordWrap())
    chrome = 0;
  const std::string name = where + "." + c.Name() + " \"" + text + "\"";
  if (chrome >= 0 && !text.empty()) {
    const int32_t need = MeasureText(c.Font(), text).cx + chrome;
    if (need > c.Width())
      cuts.push_back(name + ": needs " + std::to_string(need) + " px, has " +
                     std::to_string(c.Width()));
  }
  const TRect shown = ShownBounds(c);
  if (TWinControl* parent = c.Parent();
      parent && c.Align() == alNone && (shown.Left < 0 || shown.Right > parent->ClientWidth()))
    cuts.push_back(name + ": spans " + std::to_string(shown.Left) + ".." +
                   std::to_string(shown.Right) + " of a parent " +
                   std::to_string(parent->ClientWidth()) + " wide");
  if (auto* tree = dynamic_cast<vorel::TVorelStringTree*>(&c)) {
    vorel::TVorelTreeColumns& columns = tree->Header().Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
      if (i == tree->Header().AutoSizeIndex()) continue;
      vorel::TVorelTreeColumn* column = columns.Items(i);
      const int32_t need = MeasureText(tree->Header().Font(), column->Text()).cx + kColumnChrome;
      if (need > column->Width())
        cuts.push_back(where + "." + c.Name() + " column \"" + column->Text() + "\": needs " +
                       std::to_string(need) + " px, has " + std::to_string(column->Width()));
    }
  }
  if (auto* w = dynamic_cast<TWinControl*>(&c)) {
    // No visible control lies over another: a grown caption pushes what
    // follows it on its row.
    for (int32_t i = 0; i < w->ControlCount(); ++i) {
      TControl& a = *w->Controls(i);
      for (int32_t j = i + 1; j < w->ControlCount(); ++j) {
        TControl& b = *w->Controls(j);
        if (!a.Visible() || !b.Visible()) continue;
        const TRect ra = ShownBounds(a), rb = ShownBounds(b);
        if (ra.Left < rb.Right && rb.Left < ra.Right && ra.Top < rb.Bottom && rb.Top < ra.Bottom)
          cuts.push_back(where + "." + a.Name() + " \"" + StripAccelChars(a.Caption()) + "\" and " +
                         b.Name() + " \"" + StripAccelChars(b.Caption()) + "\" overlap: " +
                         std::to_string(ra.Left) + ".." + std::to_string(ra.Right) + " and " +
                         std::to_string(rb.Left) + ".." + std::to_string(rb.Right));
      }
    }
    for (int32_t i = 0; i < w->ControlCount(); ++i) CheckControl(*w->Controls(i), where, cuts);
  }
}

class CaptionsFit : public testsupport::UserEnvTest {
 protected:
  void SetUp() override {
    UserEnvTest::SetUp();
    widgets::Application->Initialize();
  }
  void TearDown() override {
    core::Language().SetLanguage("English");
    UserEnvTest::TearDown();
  }
};

TEST_F(CaptionsFit, EveryDialogInEveryLanguage) {
  Set("ZEPLO_MOUNT", "off");
  using TMaker = std::function<std::unique_ptr<TForm>()>;
  const std::vector<std::pair<const char*, TMaker>> dialogs = {
      {"Add/Edit Disk",
       []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmAddDisk>(uint64_t{0}); }},
      {"Advanced",
       []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmAddDiskMoreSettings>(); }},
      {"Resize", []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmResizeVolume>(); }},
      {"Create Image", []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmCreateImage>(); }},
      {"Mount Image", []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmMountImage>(); }},
      {"Mounted Images",
       []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmMountedImages>(); }},
      {"TEMP folder",
       []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmTempFolder>(std::string()); }},
      {"Settings", []() -> std::unique_ptr<TForm> { return MakeForm<gui::TfmSettings>(); }},
  };
  std::vector<std::string> languages;
  core::Language().GetLanguageNames(languages);
  EXPECT_EQ(languages.size(), 26u);
  for (const std::string& language : languages) {
    core::Language().SetLanguage(language);
    for (const auto& [title, make] : dialogs) {
      std::unique_ptr<TForm> form = make();
      TNotifyEvent shown = form->OnShow;
      TForm* raw = form.get();
      form->OnShow = [raw, shown](TObject* sender) {
        TranslateAsTheMainWindowDoes(*raw);
        if (shown) shown(sender);
      };
      form->Show();
      if (GtkWidget* w = form->Widget()) {
        ASSERT_TRUE(WaitForFrame(w)) << language << ": " << title;
      }
      std::vector<std::string> cuts;
      CheckControl(*form, title, cuts);
      for (const std::string& cut : cuts) ADD_FAILURE() << language << ": " << cut;
      form->Hide();
    }
  }
}

}  // namespace
