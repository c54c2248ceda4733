// The About page's texts and the settings form's stored numbers.
#include <gtest/gtest.h>

#include <string>

#include "gui/about_form.h"
#include "gui/settings_form.h"
#include "widgets/forms.h"
#include "widgets/lmessages.h"

namespace {

using namespace widgets;

TEST(About, VersionLineEndsWithTheBuildsArchitectureAndIsEscaped) {
#if defined(__x86_64__)
  // The expected name follows the architecture the test itself is built for.
  const std::string arch = "x86_64";
#else
  const std::string arch = "arm64";
#endif
  EXPECT_NE(gui::BuildAboutBody("1.2.3", "")
                .find("<div class=\"dim\">Version 1.2.3 [" + arch + "]</div>"),
            std::string::npos);
  // The version is plain text and has to be escaped, while the second argument is markup and has
  // to arrive unchanged.
  EXPECT_NE(gui::BuildAboutBody("1.2&3", "").find("Version 1.2&amp;3 ["), std::string::npos);
  const std::string body = gui::BuildAboutBody("1", "<div class=\"note plain\">stats</div>");
  EXPECT_NE(body.find("<a href=\"ramdisk:website\">Website</a>"), std::string::npos);
  EXPECT_NE(body.find("<a href=\"ramdisk:contact\">Contact us</a>"), std::string::npos);
  // Searching from the end and comparing with the length proves that the block closes the body,
  // not just that it occurs.
  EXPECT_EQ(body.rfind("<div class=\"note plain\">stats</div>"),
            body.size() - std::string("<div class=\"note plain\">stats</div>").size());
}

TEST(About, CaptionReadsAboutRamDiskAndEnterAndEscapeClose) {
  // Each key gets a fresh form, since closing ends the modal run.
  for (uint16_t key : {VK_RETURN, VK_ESCAPE}) {
    auto about = MakeForm<gui::TfmAbout>();
    EXPECT_EQ(about->Caption(), "About RAM Disk");
    EXPECT_NE(about->hvAbout->GetDocument(), nullptr);
    // ShowModal blocks, so the key press is queued beforehand and delivered by its message loop.
    // The captured references stay valid because ShowModal returns within the same pass.
    Application->QueueAsyncCall([&](PtrInt) { about->btOk->Perform(WM_KEYDOWN, key, 1); }, 0);
    EXPECT_EQ(about->ShowModal(), mrOk) << key;
  }
}

TEST(Settings, TrayIconStylesAreStoredInTheirListOrder) {
  auto settings = MakeForm<gui::TfmSettings>();
  const TStrings& items = settings->cmbTrayIconStyle->Items();
  // Stops the test here on a wrong count, before the items are indexed.
  ASSERT_EQ(items.Count(), 3);
  EXPECT_EQ(items[gui::tisColour], "Colour");
  EXPECT_EQ(items[gui::tisWhite], "White");
  EXPECT_EQ(items[gui::tisBlack], "Black");
  // The plain 0 pins the number itself, which a renumbered enum would otherwise change unnoticed.
  EXPECT_EQ(settings->cmbTrayIconStyle->ItemIndex(), 0);
  EXPECT_GE(settings->cmbTrayIconStyle->Width(), 250);
  EXPECT_TRUE(settings->fmModalCtrl->btOK->Default());
  EXPECT_TRUE(settings->fmModalCtrl->btCancel->Cancel());
}

}  // namespace
