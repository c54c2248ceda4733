// Settings kept in the registry the way an INI file keeps them.
#include "widgets/registry_ini_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "tests/support/test_env.h"

namespace {

using widgets::TRegistryIniFile;

class RegistryIniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "widgets-ini-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    env_.emplace("XDG_CONFIG_HOME", root_.c_str());
  }
  void TearDown() override {
    env_.reset();
    std::filesystem::remove_all(root_);
  }

  std::filesystem::path root_;
  std::optional<testsupport::TScopedEnv> env_;
};

TEST_F(RegistryIniFileTest, SectionsAreKeysAndEntriesAreValues) {
  TRegistryIniFile ini("Software\\Quorlyn\\RamDisk");
  EXPECT_EQ(ini.ReadString("Window", "Layout", "none"), "none");
  EXPECT_FALSE(ini.SectionExists("Window"));
  ASSERT_TRUE(ini.WriteString("Window", "Layout", "100,200"));
  ASSERT_TRUE(ini.WriteInteger("Window", "Width", 640));
  ASSERT_TRUE(ini.WriteBool("Settings", "StatSpeed", true));
  EXPECT_EQ(ini.ReadString("Window", "Layout", ""), "100,200");
  EXPECT_EQ(ini.ReadInteger("Window", "Width", 0), 640);
  EXPECT_TRUE(ini.ReadBool("Settings", "StatSpeed", false));
  // An entry of another type reads as the default.
  EXPECT_EQ(ini.ReadInteger("Window", "Layout", -1), -1);
  EXPECT_TRUE(ini.ValueExists("Window", "Width"));
  EXPECT_EQ(ini.ReadSection("Window").size(), 2u);
  EXPECT_EQ(ini.ReadSections().size(), 2u);

  // The same key seen through the registry itself.
  sys::TRegistry r;
  ASSERT_TRUE(r.OpenKeyReadOnly("Software\\Quorlyn\\RamDisk\\Window"));
  EXPECT_EQ(r.ReadInteger("Width"), 640);

  ini.DeleteKey("Window", "Width");
  EXPECT_FALSE(ini.ValueExists("Window", "Width"));
  ini.EraseSection("Window");
  EXPECT_FALSE(ini.SectionExists("Window"));
  EXPECT_TRUE(ini.SectionExists("Settings"));
}

}  // namespace
