#include "core/gui_common.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "core/lang.h"
#include "platform/os_util.h"
#include "system/registry.h"

namespace {

using core::EFormattedError;

// Stands in for the graphical program's box: records every call and answers
// with a chosen button.
class TRecordingBox : public core::IMessageBox {
 public:
  struct TCall {
    core::TBoxKind Kind;
    std::string Title, Message;
    std::vector<std::string> Buttons;
    int32_t Default, Cancel;
  };

  int32_t MessageBoxSimple(core::TBoxKind kind, const std::string& title,
                           const std::string& message, const std::vector<std::string>& buttons,
                           int32_t defaultButton, int32_t cancelButton) override {
    Calls.push_back({kind, title, message, buttons, defaultButton, cancelButton});
    return Answer;
  }

  std::vector<TCall> Calls;
  int32_t Answer = 0;
};

// English texts, a point as decimal separator and a recording box.
class GuiCommon : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSettings_ = base::DefaultFormatSettings();
    base::DefaultFormatSettings() = base::TFormatSettings{".", ","};
    savedLanguage_ = core::Language().LanguageName();
    core::Language().SetLanguage("English");
    previous_ = core::SetMessageBox(&Box);
  }
  void TearDown() override {
    core::SetMessageBox(previous_);
    core::Language().SetLanguage(savedLanguage_);
    base::DefaultFormatSettings() = savedSettings_;
  }

  const TRecordingBox::TCall& OnlyCall() {
    EXPECT_EQ(Box.Calls.size(), 1u);
    return Box.Calls.back();
  }

  TRecordingBox Box;

 private:
  base::TFormatSettings savedSettings_;
  std::string savedLanguage_;
  core::IMessageBox* previous_ = nullptr;
};

TEST_F(GuiCommon, FormatSizeAndSpeed) {
  struct Case {
    uint64_t bytes;
    const char* size;
    const char* speed;
  };
  const Case cases[] = {
      {1610612736, "1.5 GB", "1.5 GB/s"},
      {536870912, "512 MB", "512 MB/s"},
      {1099511627776, "1 TB", "1 TB/s"},
      {0, "0 MB", "0 MB/s"},
      {524288, "0.5 MB", "0.5 MB/s"},
      {1073741823, "1024 MB", "1024 MB/s"},  // still below 1 GiB
      {1073741824, "1 GB", "1 GB/s"},
      {104857600, "100 MB", "100 MB/s"},
      {281474976710656, "256 TB", "256 TB/s"},
      {UINT64_MAX, "16777216 TB", "16777216 TB/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core::FormatSize(c.bytes), c.size) << c.bytes;
    EXPECT_EQ(core::FormatSpeed(c.bytes), c.speed) << c.bytes;
  }
  base::DefaultFormatSettings().DecimalSeparator = ",";
  EXPECT_EQ(core::FormatSize(1610612736), "1,5 GB");
}

TEST_F(GuiCommon, FormatSizeTranslatesItsUnit) {
  core::Language().SetLanguage("French");
  EXPECT_EQ(core::FormatSize(1610612736), "1.5 " + core::Translate("GB"));
  EXPECT_NE(core::Translate("GB"), "GB");
}

TEST_F(GuiCommon, CheckSizeForFileSystem) {
  struct Case {
    core::TFileSystem fileSystem;
    uint64_t size;
    const char* html;  // null: accepted
  };
  const uint64_t MiB = uint64_t{1} << 20, GiB = uint64_t{1} << 30;
  const Case cases[] = {
      {core::fsFAT32, 64 * MiB, nullptr},
      {core::fsFAT32, 32 * GiB, nullptr},
      {core::fsFAT32, 32 * GiB + 1,
       "<b>FAT32</b> requires the disk to be <b>64 MB</b> to <b>32 GB</b> in size"},
      {core::fsFAT32, 64 * MiB - 1,
       "<b>FAT32</b> requires the disk to be <b>64 MB</b> to <b>32 GB</b> in size"},
      {core::fsFAT, 2 * GiB, nullptr},
      {core::fsFAT, 2 * GiB + 1,
       "<b>FAT</b> requires the disk to be <b>64 MB</b> to <b>2 GB</b> in size"},
      {core::fsNTFS, uint64_t{1} << 48, nullptr},
      {core::fsNTFS, (uint64_t{1} << 48) + 1,
       "<b>NTFS</b> requires the disk to be <b>64 MB</b> to <b>256 TB</b> in size"},
      {core::fsExFAT, 0,
       "<b>exFAT</b> requires the disk to be <b>64 MB</b> to <b>256 TB</b> in size"},
      {core::fsRAW, 1, nullptr},
      {core::fsRAW, UINT64_MAX, nullptr},
  };
  for (const Case& c : cases) {
    if (!c.html) {
      EXPECT_NO_THROW(core::CheckSizeForFileSystem(c.fileSystem, c.size)) << c.size;
      continue;
    }
    try {
      core::CheckSizeForFileSystem(c.fileSystem, c.size);
      ADD_FAILURE() << "accepted " << c.size;
    } catch (const EFormattedError& e) {
      EXPECT_EQ(e.HtmlMessage, c.html);
      std::string plain = c.html;
      for (const char* tag : {"<b>", "</b>"})
        for (size_t at; (at = plain.find(tag)) != std::string::npos;) plain.erase(at, strlen(tag));
      EXPECT_EQ(e.Message, plain);
    }
  }
}

TEST_F(GuiCommon, FormattedErrorEscapesArguments) {
  EFormattedError e = EFormattedError::CreateFmt("Incorrect parameter: \"%s\"", {"a<b>&c"});
  EXPECT_EQ(e.Message, "Incorrect parameter: \"a<b>&c\"");
  EXPECT_EQ(e.HtmlMessage, "Incorrect parameter: &quot;<b>a&lt;b&gt;&amp;c</b>&quot;");
}

TEST_F(GuiCommon, BoxesChooseKindBodyAndButtons) {
  core::ShowError("Line one\r\nA <tag>");
  EXPECT_EQ(OnlyCall().Kind, core::bkError);
  EXPECT_EQ(OnlyCall().Message, "Line one<br>A &lt;tag&gt;");
  EXPECT_EQ(OnlyCall().Title, "");
  EXPECT_TRUE(OnlyCall().Buttons.empty());
  EXPECT_EQ(OnlyCall().Default, -1);
  EXPECT_EQ(OnlyCall().Cancel, -1);
  Box.Calls.clear();

  core::ShowErrorFmt("Failed to save disk: %s", {"R:"}, "");
  EXPECT_EQ(OnlyCall().Message, "Failed to save disk: <b>R:</b>");
  Box.Calls.clear();
  core::ShowErrorFmt("The configuration file could not be read.", {}, "Access denied\nto <x>");
  EXPECT_EQ(OnlyCall().Message,
            "The configuration file could not be read.<div class=\"detail\">Access denied<br>to "
            "&lt;x&gt;</div>");
  Box.Calls.clear();

  core::ShowSuccessFmt("Image file created in '%0:s'.", {"/tmp/a&b"});
  EXPECT_EQ(OnlyCall().Kind, core::bkSuccess);
  EXPECT_EQ(OnlyCall().Message, "Image file created in '<b>/tmp/a&amp;b</b>'.");
  Box.Calls.clear();

  core::ShowInformation("info");
  core::ShowWarning("warn  ing");
  ASSERT_EQ(Box.Calls.size(), 2u);
  EXPECT_EQ(Box.Calls[0].Kind, core::bkInformation);
  EXPECT_EQ(Box.Calls[1].Kind, core::bkWarning);
  EXPECT_EQ(Box.Calls[1].Message, "warn &nbsp;ing");
  Box.Calls.clear();

  Box.Answer = 0;
  EXPECT_TRUE(core::AskQuestion("Save now?", "Save Now", "Cancel"));
  EXPECT_EQ(OnlyCall().Kind, core::bkQuestion);
  EXPECT_EQ(OnlyCall().Buttons, (std::vector<std::string>{"Save Now", "Cancel"}));
  Box.Calls.clear();
  Box.Answer = 1;
  EXPECT_FALSE(core::AskWarningFmt("Unable to unmount volume %s. Force unmount?", {"R:\\"},
                                   "Force Unmount", "Cancel"));
  EXPECT_EQ(OnlyCall().Kind, core::bkWarning);
  EXPECT_EQ(OnlyCall().Message, "Unable to unmount volume <b>R:\\</b>. Force unmount?");
}

TEST_F(GuiCommon, ShowExceptionUsesTheHtmlOfFormattedErrors) {
  core::ShowException(EFormattedError::CreateFmt("Size %s", {"<1>"}));
  EXPECT_EQ(OnlyCall().Message, "Size <b>&lt;1&gt;</b>");
  Box.Calls.clear();
  core::ShowException(sys::Exception("Plain & simple"));
  EXPECT_EQ(OnlyCall().Message, "Plain &amp; simple");
  Box.Calls.clear();
  core::ShowException(std::runtime_error("std\nerror"));
  EXPECT_EQ(OnlyCall().Message, "std<br>error");
}

TEST_F(GuiCommon, StartUpConfiguresTheBox) {
  core::InitializeGuiCommon();
  EXPECT_EQ(core::BoxSetup.Title, "Quorlyn RAM Disk");
  EXPECT_EQ(core::BoxSetup.ExtraCss, ".detail{margin-top:8px;font-size:90%;opacity:.7}");
  ASSERT_NE(core::BoxSetup.Translate, nullptr);
  core::Language().SetLanguage("German");
  EXPECT_EQ(core::BoxSetup.Translate("Cancel"), core::Translate("Cancel"));
  EXPECT_NE(core::BoxSetup.Translate("Cancel"), "Cancel");
  EXPECT_EQ(core::RunningAsAdmin, platform::OSUtilInstance()->IsAdministrator());
}

TEST_F(GuiCommon, SizeEditRanges) {
  struct TEdit {
    int64_t MinValue = -1, MaxValue = -1, Increment = -1;
  } edit;
  core::ConfigureSizeEdit(0, edit);
  EXPECT_EQ(edit.MinValue, 0);
  EXPECT_EQ(edit.MaxValue, 268435456);
  EXPECT_EQ(edit.Increment, 64);
  core::ConfigureSizeEdit(1, edit);
  EXPECT_EQ(edit.MaxValue, 262144);
  EXPECT_EQ(edit.Increment, 2);
}

TEST_F(GuiCommon, ImageFilters) {
  EXPECT_EQ(core::GetSaveImageFilter(),
            "Quorlyn Volume Image (*.img)|*.img|Windows Disk Image (*.vhdx)|*.vhdx");
  EXPECT_EQ(core::GetOpenImageFilter(),
            "All supported images|*.img;*.vhd;*.vhdx|Quorlyn Volume Image (*.img)|*.img|"
            "Windows Disk Image (*.vhd;*.vhdx)|*.vhd;*.vhdx");
}

TEST_F(GuiCommon, LoadResourceTextTrimsButKeepsTheByteOrderMark) {
  EXPECT_EQ(core::LoadResourceText("TEST_BOM_TEXT"), "\xEF\xBB\xBF  text with a mark");
  EXPECT_EQ(core::LoadResourceText("test_bom_text"), "\xEF\xBB\xBF  text with a mark");
  EXPECT_THROW(core::LoadResourceText("NO_SUCH_RESOURCE"), core::EResNotFound);
}

TEST_F(GuiCommon, LifetimeStatisticsHtml) {
  core::TLifetimeStatistics none;
  EXPECT_EQ(core::BuildLifetimeStatsHtml(none),
            "<div class=\"note plain\"><b>Since installation, RAM Disk has:</b><div "
            "class=\"para\">⏳ No activity recorded yet — create a RAM disk and start using "
            "it.</div></div>");

  core::TLifetimeStatistics some;
  some.MemoryRead = uint64_t{1} << 30;
  some.MaxReadSpeed = 100 << 20;
  EXPECT_EQ(
      core::BuildLifetimeStatsHtml(some),
      "<div class=\"note plain\"><b>Since installation, RAM Disk has:</b>"
      "<div class=\"para\">🚀 Processed <b>1 GB</b> of data at up to <b>100 MB/s</b></div>"
      "<div class=\"para\">🛡️ Saved your SSD from <b>0 MB</b> of additional wear</div></div>");

  // Traffic without a recorded peak is no activity either.
  core::TLifetimeStatistics noPeak;
  noPeak.MemoryWrite = 5;
  EXPECT_NE(core::BuildLifetimeStatsHtml(noPeak).find("No activity"), std::string::npos);
}

TEST_F(GuiCommon, LifetimeStatisticsComeFromTheMachineHive) {
  auto dir = std::filesystem::temp_directory_path() / ("core_stats_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const char* old = std::getenv("QUORLYN_SYSTEM_CONFIG_DIR");
  std::string saved = old ? old : "";
  setenv("QUORLYN_SYSTEM_CONFIG_DIR", dir.c_str(), 1);

  uint64_t read = 7, write = 7, maxRead = 7, maxWrite = 7;
  core::ReadLifetimeStatistics(read, write, maxRead, maxWrite);
  EXPECT_EQ(read + write + maxRead + maxWrite, 0u) << "a missing key counts as zeros";

  {
    sys::TRegistry reg(sys::HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(
        reg.OpenKey("SYSTEM\\CurrentControlSet\\Services\\KorvexEngine\\LifetimeStatistics", true));
    ASSERT_TRUE(reg.WriteInt64("MemoryRead", int64_t{3} << 30));
    ASSERT_TRUE(reg.WriteInt64("MaxWriteSpeed", int64_t{200} << 20));
    ASSERT_TRUE(reg.WriteString("MemoryWrite", "not a number"));
  }
  core::ReadLifetimeStatistics(read, write, maxRead, maxWrite);
  EXPECT_EQ(read, uint64_t{3} << 30);
  EXPECT_EQ(write, 0u);
  EXPECT_EQ(maxRead, 0u);
  EXPECT_EQ(maxWrite, uint64_t{200} << 20);
  std::string html = core::BuildLifetimeStatsHtml();
  EXPECT_NE(html.find("Processed <b>3 GB</b> of data at up to <b>200 MB/s</b>"), std::string::npos)
      << html;

  if (old)
    setenv("QUORLYN_SYSTEM_CONFIG_DIR", saved.c_str(), 1);
  else
    unsetenv("QUORLYN_SYSTEM_CONFIG_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
