// The mounted images dialog against a private engine: which volumes it lists,
// what its cells show, and unmounting the selected ones.
#include "gui/mounted_images.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "base/utf.h"
#include "engine/include/zeplo.h"
#include "gui/common_tree.h"
#include "gui/tests/dialogs/recording_box.h"
#include "tests/support/test_env.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"

namespace {

using namespace widgets;
using namespace vorel;

// Runs the mounted images dialog against real engine volumes: the fixture creates image files and
// RAM disks, links them to drive letters, and reads cells through the tree's own text handler.
// Tests create volumes first, then build the form and call Refresh, which brings the list in line
// with the engine; after an unmount they refresh again before counting rows. Questions about busy
// images go to a recording message box that answers for the user. The colour tests in between need
// no engine and check the fill of an unfocused selection.
class MountedImagesDialog : public testsupport::UserEnvTest {
 protected:
  void SetUp() override {
    UserEnvTest::SetUp();
    Set("ZEPLO_MOUNT", "off");
  }

  // Returns the UTF-8 path so that a test can compare it with the path cell. The checks use EXPECT
  // because GoogleTest's ASSERT macros work only in functions that return void.
  std::string MountImage(const std::string& name, char letter) {
    const std::string path = (root_ / name).string();
    const std::u16string path16 = base::Utf8ToUtf16Lossy(path);
    EXPECT_TRUE(
        ZeploCreateImage(path16.c_str(), 0, ZEPLO_IMAGE_VOLUME, 64 << 20, ZEPLO_FS_FAT32, ""));
    MountResult r{};
    EXPECT_TRUE(ZeploMountImage(path16.c_str(), 0, &r));
    EXPECT_TRUE(ZeploCreateLink(r.Handle, 0, static_cast<char16_t>(letter), 0));
    return path;
  }

  // Makes a volume that lives in memory and has no image file, which the dialog must leave out of
  // its list.
  void MakeRamDisk(char letter) {
    MountResult r{};
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(64 << 20, nullptr, 0x808, 0, 0, 0, "", &r));
    EXPECT_TRUE(ZeploCreateLink(r.Handle, 1, static_cast<char16_t>(letter), 0));
  }

  static std::string Cell(TVorelStringTree& tree, PVorelNode node, TColumnIndex column) {
    std::string text;
    // Calls the handler directly, so no painting is needed; text starts out empty and stays so if
    // the handler writes nothing.
    tree.OnGetText(&tree, node, column, ttNormal, text);
    return text;
  }
};

TEST_F(MountedImagesDialog, WithoutImagesTheListIsEmptyAndButtonsDisabled) {
  // With a volume present, zero rows show that RAM disks are filtered out, not merely that the
  // engine has nothing to list.
  MakeRamDisk('R');
  auto form = MakeForm<gui::TfmMountedImages>();
  EXPECT_EQ(form->Caption(), "Mounted Images");
  EXPECT_EQ(form->stImages->RootNodeCount(), 0u);
  EXPECT_FALSE(form->fmModalCtrl->btOK->Enabled());
  EXPECT_FALSE(form->btResize->Enabled());
  EXPECT_EQ(form->fmModalCtrl->btOK->Caption(), "Unmount");
}

// WCAG's relative luminance of a colour, for contrast ratios.
double Luminance(TColor c) {
  auto channel = [](uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(Red(c)) + 0.7152 * channel(Green(c)) + 0.0722 * channel(Blue(c));
}

// The lighter colour goes on top, so the order of the arguments doesn't matter. Equal colours give
// 1, and black on white gives 1.05 / 0.05 = 21.
double Contrast(TColor a, TColor b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A selected row behind a menu or a dialog: plainly set off from the rows
// around it, with its text still legible, on the light and the dark palette.
TEST(UnfocusedSelection, IsPlainlyVisibleAndLegibleLightAndDark) {
  struct Case {
    const char* palette;
    TColor window, text, highlight, buttonFace;
  };
  const Case cases[] = {
      {"light (Adwaita)", RGBToColor(255, 255, 255), RGBToColor(0, 0, 0), RGBToColor(53, 132, 228),
       RGBToColor(246, 245, 244)},
      {"dark palette", RGBToColor(42, 42, 42), RGBToColor(255, 255, 255),
       RGBToColor(42, 130, 218), RGBToColor(53, 53, 53)},
  };
  for (const Case& c : cases) {
    // The fill is derived from the window and highlight colours without the text colour, so
    // legibility has to be checked separately. The two limits pull against each other: a stronger
    // fill stands out more but comes closer to the text.
    const TColor fill = gui::UnfocusedSelectionFill(c.window, c.highlight);
    EXPECT_GE(Contrast(fill, c.window), 1.4) << c.palette << ": the row stands out";
    // 4.5 is the WCAG minimum for text of normal size.
    EXPECT_GE(Contrast(fill, c.text), 4.5) << c.palette << ": its text stays legible";
    // The button face the list used before is the fault this guards against.
    EXPECT_LT(Contrast(c.buttonFace, c.window), 1.4) << c.palette;
  }
}

TEST_F(MountedImagesDialog, UnfocusedSelectionUsesTheVisibleFill) {
  auto form = MakeForm<gui::TfmMountedImages>();
  EXPECT_EQ(form->stImages->Colors().Color(TVRColors::UnfocusedSelectionColor),
            gui::UnfocusedSelectionFill(clWindow, clHighlight));
}

TEST_F(MountedImagesDialog, ListsImagesOnlyAndUnmountsTheSelectedOnes) {
  MakeRamDisk('R');
  const std::string first = MountImage("first.img", 'M');
  const std::string second = MountImage("second.img", 'N');
  auto form = MakeForm<gui::TfmMountedImages>();
  form->Refresh();
  TVorelStringTree& tree = *form->stImages;
  ASSERT_EQ(tree.RootNodeCount(), 2u);
  PVorelNode node = tree.GetFirst();
  // Each row shows the volume of its own index, whatever order the engine lists them in.
  const std::string letter = Cell(tree, node, 0);
  // The engine's order is not fixed, so the letter in column 0 decides which path column 3 must
  // show.
  EXPECT_EQ(Cell(tree, node, 3), letter == "M:" ? first : second);
  EXPECT_EQ(Cell(tree, node, 1), "64 MB");
  EXPECT_FALSE(Cell(tree, node, 2).empty());
  EXPECT_EQ(Cell(tree, node, 4), "");

  tree.SetSelected(node, true);
  tree.SetFocusedNode(node);
  EXPECT_TRUE(form->fmModalCtrl->btOK->Enabled());
  EXPECT_TRUE(form->btResize->Enabled());
  // Both rows are selected from here on, so a single click must unmount both images.
  tree.SetSelected(tree.GetNext(node), true);
  form->fmModalCtrl->btOK->Click();
  EXPECT_EQ(form->ModalResult(), mrOk);
  form->Refresh();
  EXPECT_EQ(tree.RootNodeCount(), 0u);
  EXPECT_EQ(form->Images->Count(), 0);
}

TEST_F(MountedImagesDialog, CancelAtABusyImageLeavesTheRestMountedAndClosesQuietly) {
  MountImage("busy.img", 'M');
  MountImage("idle.img", 'N');
  ASSERT_EQ(testsupport::RunProgram({ZEPLOCTL_PATH, "busy", "M", "on"}), 0);
  // The second image is made busy too, despite its name: either one may come first in the list,
  // and the first one handled has to raise the question.
  ASSERT_EQ(testsupport::RunProgram({ZEPLOCTL_PATH, "busy", "N", "on"}), 0);
  auto form = MakeForm<gui::TfmMountedImages>();
  form->Refresh();
  TVorelStringTree& tree = *form->stImages;
  ASSERT_EQ(tree.RootNodeCount(), 2u);
  tree.SetSelected(tree.GetFirst(), true);
  tree.SetSelected(tree.GetNext(tree.GetFirst()), true);
  {
    // The inner block limits the box's life: its destructor puts the previous message box back
    // before the second one is installed further down.
    dialogtest::RecordingBox box;
    box.Answer = 1;  // Cancel
    form->fmModalCtrl->btOK->Click();
    // One message for two busy images shows that Cancel ends the whole run instead of moving on to
    // the next image.
    ASSERT_EQ(box.Messages.size(), 1u);
    EXPECT_NE(box.Messages[0].find("Force unmount?"), std::string::npos);
  }
  // Cancelling still closes the dialog with mrOk, so the result doesn't tell whether anything was
  // unmounted; the row count after Refresh does.
  EXPECT_EQ(form->ModalResult(), mrOk);
  form->Refresh();
  EXPECT_EQ(tree.RootNodeCount(), 2u);

  // Forcing unmounts a busy image.
  tree.SetSelected(tree.GetFirst(), true);
  dialogtest::RecordingBox box;
  box.Answer = 0;
  form->fmModalCtrl->btOK->Click();
  // A single question and one remaining row also show that the second row is no longer selected
  // after Refresh.
  EXPECT_EQ(box.Messages.size(), 1u);
  form->Refresh();
  EXPECT_EQ(tree.RootNodeCount(), 1u);
}

}  // namespace
