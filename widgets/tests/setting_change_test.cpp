// The environment change reaching the systemd user manager: a stand-in
// systemctl in PATH records its arguments.
#include "widgets/setting_change.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "system/registry.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TScopedEnv;

class SettingChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "widgets-env-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "run");
    std::ofstream(root_ / "bin" / "systemctl")
        << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
               (root_ / "args").string() + "\"\n";
    fs::permissions(root_ / "bin" / "systemctl", fs::perms::owner_all);
    std::string path = (root_ / "bin").string() + ":" + std::getenv("PATH");
    config_.emplace("XDG_CONFIG_HOME", (root_ / "config").c_str());
    runtime_.emplace("XDG_RUNTIME_DIR", (root_ / "run").c_str());
    path_.emplace("PATH", path.c_str());
  }
  void TearDown() override {
    path_.reset();
    runtime_.reset();
    config_.reset();
    fs::remove_all(root_);
  }

  std::string RecordedArgs() {
    std::ifstream in(root_ / "args");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_;
  std::optional<TScopedEnv> config_, runtime_, path_;
};

TEST_F(SettingChangeTest, EnvironmentGoesToTheUserManagerAsArguments) {
  sys::TRegistry r;
  ASSERT_TRUE(r.OpenKey("Environment", true));
  r.WriteString("TEMP", "/mnt/r/tmp dir");
  r.WriteExpandString("TMP", "/mnt/r/tmp");
  r.WriteString("BAD NAME", "x");
  r.WriteString("MULTI", "one\ntwo");
  r.WriteInteger("NUMBER", 5);
  r.CloseKey();

  // No user manager: nothing runs.
  EXPECT_TRUE(widgets::BroadcastSettingChange("Environment"));
  EXPECT_EQ(RecordedArgs(), "");

  fs::create_directories(root_ / "run" / "systemd");
  std::ofstream(root_ / "run" / "systemd" / "private") << "";
  EXPECT_TRUE(widgets::BroadcastSettingChange("Environment"));
  // One argument per variable, spaces and all; unusable values left out.
  EXPECT_EQ(RecordedArgs(), "--user\nset-environment\nTEMP=/mnt/r/tmp dir\nTMP=/mnt/r/tmp\n");

  fs::remove(root_ / "args");
  EXPECT_TRUE(widgets::BroadcastSettingChange("intl"));
  EXPECT_EQ(RecordedArgs(), "");
}

}  // namespace
