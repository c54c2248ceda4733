/*
 * Checks how installing and uninstalling the disk driver is reported to the user. Each test passes
 * the result of InstallDriver to ReportDriverResult, or formats a code directly with
 * DriverResultText. The fixture's message box hook answers IDOK and keeps the request in shown_,
 * so the tests can inspect a box without anyone closing it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/include/zeplo.h"
#include "gui/voldesk_main.h"
#include "platform/system_texts.h"
#include "system/folders.h"
#include "tests/support/engine_env.h"
#include "widgets/dialogs.h"

namespace gui {
namespace {

using testsupport::Zeploctl;

class DriverSetup : public testsupport::EngineFolderTest {
 protected:
  DriverSetup() : EngineFolderTest("driver-setup-test") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFolderTest::SetUp());
    widgets::MessageBoxHook = [this](const widgets::TMessageBoxRequest& request) {
      shown_ = request;
      return widgets::IDOK;
    };
  }
  void TearDown() override {
    // The hook captures this, so it must be cleared before the fixture is destroyed.
    widgets::MessageBoxHook = nullptr;
    EngineFolderTest::TearDown();
  }

  std::optional<widgets::TMessageBoxRequest> shown_;
};

TEST_F(DriverSetup, InstallHandsTheEngineTheSetupFileBesideTheProgram) {
  ASSERT_TRUE(InstallDriver(true));
  ReportDriverResult(true);
  EXPECT_FALSE(shown_);
  std::string dump;
  ASSERT_EQ(Zeploctl({"dump"}, &dump), 0);
  const std::string exe = sys::GetExecutablePath();
  // Swaps the program's file name for the setup file's: /a/b/prog gives /a/b/lindqar.inf.
  const std::string inf = exe.substr(0, exe.find_last_of('/')) + "/lindqar.inf";
  EXPECT_NE(dump.find("\"infPath\":\"" + inf + "\""), std::string::npos) << dump;
  EXPECT_TRUE(InstallDriver(false));
}

TEST_F(DriverSetup, AFailedInstallShowsTheEnginesErrorInThePlainBox) {
  ASSERT_EQ(Zeploctl({"fail", "ZeploInstallEngine", "5"}), 0);
  ReportDriverResult(InstallDriver(true));
  ASSERT_TRUE(shown_);
  EXPECT_EQ(shown_->Text,
            "Unable to install/uninstall disk driver:        5 " + platform::SysErrorMessage(5));
  EXPECT_EQ(shown_->Caption, "Error");
  EXPECT_EQ(shown_->Icon, widgets::mbiError);
  EXPECT_TRUE(shown_->TopMost);
  EXPECT_TRUE(shown_->SetForeground);

  // Without the reset, the box from the failed install would satisfy the next check.
  shown_.reset();
  ASSERT_EQ(Zeploctl({"fail", "ZeploUninstallEngine", "1168"}), 0);
  ReportDriverResult(InstallDriver(false));
  ASSERT_TRUE(shown_);
  // The code is passed in decimal but shown in hex: 1168 is 0x490, padded with five spaces to
  // eight characters after the separating space.
  EXPECT_EQ(shown_->Text.rfind("Unable to install/uninstall disk driver:      490 ", 0), 0u)
      << shown_->Text;
}

TEST_F(DriverSetup, TheCodeFillsAFieldOfEightCharacters) {
  const std::string text = DriverResultText(0xC0000005u);
  EXPECT_EQ(text.rfind("Unable to install/uninstall disk driver: C0000005 ", 0), 0u) << text;
  EXPECT_EQ(text.find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace gui
