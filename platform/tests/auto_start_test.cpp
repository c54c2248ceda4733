#include "platform/auto_start.h"

#include <gtest/gtest.h>

#include "system/desktop.h"
#include "system/folders.h"
#include "system/registry.h"
#include "tests/support/user_env.h"

namespace platform {
namespace {

using testsupport::UserEnvTest;

class AutoStartTest : public UserEnvTest {
 protected:
  std::filesystem::path EntryFile() { return config_ / "autostart" / "QuorlynRamDisk.desktop"; }
  std::optional<std::string> RunValue() {
    sys::TRegistry reg(sys::HKEY_CURRENT_USER);
    if (!reg.OpenKeyReadOnly(AutostartRunKey)) return std::nullopt;
    return reg.ReadString(AutostartRunValue);
  }
  void WriteRunValue(const std::string& command) {
    sys::TRegistry reg(sys::HKEY_CURRENT_USER);
    ASSERT_TRUE(reg.OpenKey(AutostartRunKey, true));
    ASSERT_TRUE(reg.WriteString(AutostartRunValue, command));
  }
};

TEST_F(AutoStartTest, EnablingWritesAnEntryThatStartsTheProgramHidden) {
  TAutoStart autoStart;
  EXPECT_FALSE(autoStart.GetEnabled());
  autoStart.SetEnabled(true);
  EXPECT_TRUE(autoStart.GetEnabled());
  const std::string exe = sys::GetExecutablePath();
  EXPECT_EQ(RunValue(), "\"" + exe + "\" /hide");

  std::string entry = ReadText(EntryFile());
  size_t exec = entry.find("\nExec=");
  ASSERT_NE(exec, std::string::npos) << entry;
  std::string line = entry.substr(exec + 6, entry.find('\n', exec + 1) - exec - 6);
  EXPECT_EQ(sys::ParseDesktopExec(line), (std::vector<std::string>{exe, "/hide"})) << line;

  autoStart.SetEnabled(false);
  EXPECT_FALSE(autoStart.GetEnabled());
  EXPECT_FALSE(std::filesystem::exists(EntryFile()));
  autoStart.SetEnabled(false);  // nothing to do
  EXPECT_FALSE(autoStart.GetEnabled());
}

TEST_F(AutoStartTest, AnEntryForAnotherPathCountsAsEnabled) {
  WriteRunValue("\"/old/place/voldesk\" /hide");
  TAutoStart autoStart;
  EXPECT_TRUE(autoStart.GetEnabled());
  autoStart.SetEnabled(true);  // already on: left as it is
  EXPECT_EQ(RunValue(), "\"/old/place/voldesk\" /hide");

  // Off and on again writes the program's present path.
  autoStart.SetEnabled(false);
  EXPECT_FALSE(std::filesystem::exists(EntryFile()));
  autoStart.SetEnabled(true);
  EXPECT_EQ(RunValue(), "\"" + sys::GetExecutablePath() + "\" /hide");
}

}  // namespace
}  // namespace platform
