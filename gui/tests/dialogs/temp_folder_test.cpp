// The TEMP folder dialog against a private configuration folder: what it
// writes to the environment file, what it remembers, and what it refuses.
#include "gui/temp_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "gui/tests/dialogs/recording_box.h"
#include "platform/drives.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"

namespace {

using namespace widgets;

class TempFolderDialog : public testsupport::UserEnvTest {
 protected:
  void SetUp() override {
    UserEnvTest::SetUp();
    // No user manager: the test's values never reach the real session.
    Set("XDG_RUNTIME_DIR", (root_ / "runtime").string());
  }
  std::filesystem::path EnvironmentFile() const {
    return config_ / "environment.d" / "60-voldesk-temp.conf";
  }

  static void Type(TComboBox* box, const std::string& text) {
    box->SetText(text);
    box->OnChange(box);
  }

  // Opens the dialog with `backup`, types the two folders, presses OK and
  // returns the dialog for a look at its results.
  std::unique_ptr<gui::TfmTempFolder> Confirm(const std::string& backup, const std::string& temp,
                                              const std::string& tmp) {
    auto form = MakeForm<gui::TfmTempFolder>(backup);
    Type(form->cmbTempFolder, temp);
    Type(form->cmbTmpFolder, tmp);
    form->fmModalCtrl->btOK->Click();
    return form;
  }

  dialogtest::RecordingBox box_;
};

TEST_F(TempFolderDialog, StoresFoldersWithoutTrailingDelimiterAndMapsTmpdir) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  for (const Case& c :
       {Case{"R:\\Temp\\", "R:\\Temp"}, Case{"R:\\", "R:"}, Case{"R:\\Temp", "R:\\Temp"}}) {
    auto form = Confirm("", c.typed, c.typed);
    EXPECT_EQ(form->ModalResult(), mrOk) << c.typed;
    std::optional<gui::TUserTempEnvironment> read = gui::ReadUserTempEnvironment();
    ASSERT_TRUE(read) << c.typed;
    EXPECT_EQ(read->Temp, c.stored);
    EXPECT_EQ(read->Tmp, c.stored);
    const std::string file = ReadText(EnvironmentFile());
    EXPECT_NE(file.find("TMPDIR=\"" + platform::MapDrivePath(c.stored) + "\"\n"), std::string::npos)
        << file;
  }
  EXPECT_TRUE(box_.Messages.empty());
}

TEST_F(TempFolderDialog, RemembersReplacedFoldersAndOffersThemAgain) {
  std::filesystem::create_directories(EnvironmentFile().parent_path());
  std::ofstream(EnvironmentFile()) << "TEMP=\"c:\\\\Users\\\\u\\\\AppData\\\\Local\\\\Temp\"\n"
                                   << "TMP=\"c:\\\\Users\\\\u\\\\AppData\\\\Local\\\\Temp\"\n";
  auto first = MakeForm<gui::TfmTempFolder>("");
  EXPECT_EQ(first->cmbTempFolder->Text(), "c:\\Users\\u\\AppData\\Local\\Temp");
  EXPECT_EQ(first->PreviousTmp, "c:\\Users\\u\\AppData\\Local\\Temp");
  Type(first->cmbTempFolder, "R:\\Temp");
  Type(first->cmbTmpFolder, "R:\\Temp");
  first->fmModalCtrl->btOK->Click();
  // The same folder replaced in TEMP and TMP is remembered once.
  EXPECT_EQ(first->Backup, "C:\\Users\\u\\AppData\\Local\\Temp");

  auto again = MakeForm<gui::TfmTempFolder>(first->Backup);
  EXPECT_EQ(again->cmbTempFolder->Text(), "R:\\Temp");
  for (TComboBox* box : {again->cmbTempFolder, again->cmbTmpFolder})
    EXPECT_EQ(box->Items().Items(), std::vector<std::string>{"C:\\Users\\u\\AppData\\Local\\Temp"});
  // Confirming without a change remembers nothing new.
  again->fmModalCtrl->btOK->Click();
  EXPECT_EQ(again->ModalResult(), mrOk);
  EXPECT_EQ(again->Backup, "C:\\Users\\u\\AppData\\Local\\Temp");
}

TEST_F(TempFolderDialog, WithoutEnvironmentFileTheBoxesStartEmptyAndOKIsDisabled) {
  auto form = MakeForm<gui::TfmTempFolder>("R:\\Old");
  EXPECT_EQ(form->Caption(), "Windows Temporary Folder");
  EXPECT_EQ(form->cmbTempFolder->Text(), "");
  EXPECT_EQ(form->cmbTempFolder->Items().Count(), 0);
  EXPECT_FALSE(form->fmModalCtrl->btOK->Enabled());
  Type(form->cmbTempFolder, "R:\\Temp");
  EXPECT_FALSE(form->fmModalCtrl->btOK->Enabled());
  Type(form->cmbTmpFolder, "R:\\Tmp");
  EXPECT_TRUE(form->fmModalCtrl->btOK->Enabled());
  Type(form->cmbTempFolder, "");
  EXPECT_FALSE(form->fmModalCtrl->btOK->Enabled());
}

TEST_F(TempFolderDialog, AFailedWriteShowsTheErrorAndKeepsTheDialogOpen) {
  // A file where the environment folder should be: nothing can be written.
  std::ofstream(config_ / "environment.d") << "in the way";
  auto form = Confirm("R:\\Old", "R:\\Temp", "R:\\Temp");
  EXPECT_EQ(form->ModalResult(), mrNone);
  EXPECT_EQ(form->Backup, "R:\\Old");
  ASSERT_EQ(box_.Messages.size(), 1u);
  EXPECT_NE(box_.Messages[0].find("The TEMP and TMP variables could not be saved"),
            std::string::npos);
  // Nor is an empty value written, even when OK is pressed regardless.
  std::filesystem::remove(config_ / "environment.d");
  auto empty = Confirm("", "R:\\Temp", "");
  EXPECT_EQ(empty->ModalResult(), mrNone);
  EXPECT_FALSE(std::filesystem::exists(EnvironmentFile()));
}

}  // namespace
