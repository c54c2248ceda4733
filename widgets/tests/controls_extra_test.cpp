// The remaining standard controls and the message box request on the
// headless widget set: labelled edits, notebooks, radio groups, dialog
// filters and what a system message box would show.
#include <gtest/gtest.h>

#include <memory>

#include "widgets/dialogs.h"
#include "widgets/edit_btn.h"
#include "widgets/ext_ctrls.h"
#include "widgets/forms.h"

namespace {

using namespace widgets;

TEST(FileFilter, SplitsNamesAndPatterns) {
  auto f = ParseFileFilter("Disk images|*.img;*.vhd; *.vhdx|JSON|*.json");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].Name, "Disk images");
  EXPECT_EQ(f[0].Patterns, (std::vector<std::string>{"*.img", "*.vhd", "*.vhdx"}));
  EXPECT_EQ(f[1].Name, "JSON");
  EXPECT_EQ(f[1].Patterns, (std::vector<std::string>{"*.json"}));
  // A name without patterns is left out rather than read half.
  EXPECT_TRUE(ParseFileFilter("Broken").empty());
  EXPECT_EQ(ParseFileFilter("All|*|Dangling").size(), 1u);
  EXPECT_TRUE(ParseFileFilter("").empty());
}

TEST(SystemMessageBox, TheDriverErrorBoxShowsAnErrorIconOnTop) {
  TMessageBoxRequest r = MakeMessageBoxRequest("Unable to install/uninstall disk driver", "",
                                               MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
  EXPECT_EQ(r.Caption, "Error");
  EXPECT_EQ(r.Icon, mbiError);
  ASSERT_EQ(r.Buttons.size(), 1u);
  EXPECT_EQ(r.Buttons[0], (std::pair<int32_t, std::string>{IDOK, "OK"}));
  EXPECT_TRUE(r.TopMost);
  EXPECT_TRUE(r.SetForeground);

  r = MakeMessageBoxRequest("Replace?", "Save As", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
  EXPECT_EQ(r.Caption, "Save As");
  EXPECT_EQ(r.Icon, mbiWarning);
  EXPECT_EQ(r.DefaultButton, IDNO);
  EXPECT_FALSE(r.TopMost);
  // A default button beyond the buttons falls back to the first.
  EXPECT_EQ(MakeMessageBoxRequest("", "", MB_OK | MB_DEFBUTTON3).DefaultButton, IDOK);
}

TEST(SystemMessageBox, TheHookSeesTheRequestAndAnswers) {
  TMessageBoxRequest seen;
  MessageBoxHook = [&](const TMessageBoxRequest& r) {
    seen = r;
    return IDCANCEL;
  };
  EXPECT_EQ(MessageBox(0, "Text", "Title", MB_OKCANCEL | MB_ICONQUESTION), IDCANCEL);
  MessageBoxHook = nullptr;
  EXPECT_EQ(seen.Text, "Text");
  EXPECT_EQ(seen.Icon, mbiQuestion);
  EXPECT_EQ(seen.Buttons.size(), 2u);
}

TEST(LabeledEdit, TheLabelFollowsTheEdit) {
  auto form = MakeForm<TForm>();
  auto* e = Create<TLabeledEdit>(form.get());
  e->EditLabel()->SetAutoSize(false);
  e->EditLabel()->SetBounds(0, 0, 80, 15);
  e->SetParent(form.get());
  e->SetBounds(20, 40, 150, 23);
  e->SetMaxLength(32);
  EXPECT_EQ(e->EditLabel()->Parent(), form.get());
  EXPECT_EQ(e->EditLabel()->BoundsRect(), Bounds(20, 40 - 15 - 3, 80, 15));
  e->SetLabelPosition(lpLeft);
  EXPECT_EQ(e->EditLabel()->BoundsRect(), Bounds(20 - 80 - 3, 40 + (e->Height() - 15) / 2, 80, 15));
  e->SetEnabled(false);
  EXPECT_FALSE(e->EditLabel()->Enabled());
  e->SetVisible(false);
  EXPECT_FALSE(e->EditLabel()->Visible());
  EXPECT_EQ(e->MaxLength(), 32);
  e->EditLabel()->Free();  // the edit outlives its label
  e->SetBounds(0, 0, 100, 23);
}

TEST(Notebook, ShowsOnePageAtATime) {
  auto form = MakeForm<TForm>();
  auto* nb = Create<TNotebook>(form.get());
  nb->SetParent(form.get());
  TPage* letter = nb->AddPage("pgLetter");
  TPage* folder = nb->AddPage("pgFolder");
  EXPECT_EQ(nb->PageIndex(), 0);
  EXPECT_TRUE(letter->Visible());
  EXPECT_FALSE(folder->Visible());
  int changes = 0;
  nb->OnPageChanged = [&](TObject*) { ++changes; };
  nb->SetPageIndex(1);
  nb->SetPageIndex(5);  // ignored
  EXPECT_EQ(nb->PageIndex(), 1);
  EXPECT_FALSE(letter->Visible());
  EXPECT_TRUE(folder->Visible());
  EXPECT_EQ(changes, 1);
  folder->Free();
  EXPECT_EQ(nb->PageCount(), 1);
  EXPECT_EQ(nb->PageIndex(), -1);
}

TEST(RadioGroup, KeepsOneItemCheckedAndReportsClicks) {
  auto form = MakeForm<TForm>();
  auto* g = Create<TRadioGroup>(form.get());
  g->SetParent(form.get());
  g->SetBounds(0, 0, 200, 100);
  for (const char* s : {"Light", "Dark", "System"}) g->Items().Add(s);
  int clicks = 0;
  g->OnClick = [&](TObject*) { ++clicks; };
  g->SetItemIndex(1);
  EXPECT_TRUE(g->Buttons(1)->Checked());
  EXPECT_EQ(clicks, 0);     // setting the index is not a click
  g->Buttons(2)->Toggle();  // what a user's click does
  EXPECT_EQ(g->ItemIndex(), 2);
  EXPECT_FALSE(g->Buttons(1)->Checked());
  EXPECT_EQ(clicks, 1);
  g->SetItemIndex(7);
  EXPECT_EQ(g->ItemIndex(), -1);
}

TEST(FileNameEdit, WithoutADisplayTheDialogChoosesNothing) {
  auto form = MakeForm<TForm>();
  auto* fe = Create<TFileNameEdit>(form.get());
  fe->SetParent(form.get());
  fe->SetFileName("/tmp/disk.img");
  EXPECT_FALSE(fe->RunDialog());
  EXPECT_EQ(fe->FileName(), "/tmp/disk.img");
  EXPECT_EQ(fe->Edit()->Parent(), fe);
  EXPECT_EQ(fe->Button()->Align(), alRight);
}

}  // namespace
