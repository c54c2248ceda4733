// A private world for one test of the operating-system layers: fresh configuration, system and data
// folders in a temporary folder, and a folder of stand-in programs at the
// front of PATH, so no test reads or changes the real user's settings or
// starts the real desktop's programs.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/service_guard.h"
#include "tests/support/test_env.h"

namespace testsupport {

class UserEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "user-env-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The engine service of the folder, and the folder, end with the test.
    guard_ = std::make_unique<ServiceGuard>((root_ / "zeplo" / "service.lock").string(),
                                            root_.string());
    config_ = root_ / "config";
    bin_ = root_ / "bin";
    std::filesystem::create_directories(config_);
    std::filesystem::create_directories(bin_);
    Set("XDG_CONFIG_HOME", config_.string());
    Set("QUORLYN_SYSTEM_CONFIG_DIR", (root_ / "etc").string());
    Set("QUORLYN_COMMON_APPDATA_DIR", (root_ / "common").string());
    Set("GTK_THEME", std::nullopt);
    // A private engine: drive letters and volumes of this test only.
    Set("ZEPLO_ROOT", (root_ / "zeplo").string());
    Set("ZEPLO_RAM_DIR", (root_ / "ram").string());
    Set("ZEPLO_DRIVES", (root_ / "drives").string());
    std::string path = bin_.string();
    if (const char* old = std::getenv("PATH")) path += std::string(":") + old;
    Set("PATH", path);
    // The desktop's settings answer nothing unless a test says otherwise.
    FakeProgram("gsettings", "exit 1");
  }

  void TearDown() override {
    env_.clear();
    guard_.reset();
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  void Set(const std::string& name, std::optional<std::string> value) {
    env_.erase(name);  // restore the old value before taking it again
    env_.emplace(std::piecewise_construct, std::forward_as_tuple(name),
                 std::forward_as_tuple(name.c_str(), value ? value->c_str() : nullptr));
  }

  // A stand-in program: a shell script with `body` in the test's PATH folder.
  void FakeProgram(const std::string& name, const std::string& body) {
    std::filesystem::path file = bin_ / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    chmod(file.c_str(), 0755);
  }

  // A named pipe that a stand-in program writes to; reading it waits for the
  // program to finish writing.
  std::string MakeFifo(const std::string& name) {
    std::string file = (root_ / name).string();
    EXPECT_EQ(mkfifo(file.c_str(), 0600), 0);
    return file;
  }

  static std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }

  std::filesystem::path root_, config_, bin_;
  std::map<std::string, TScopedEnv> env_;
  std::unique_ptr<ServiceGuard> guard_;
};

}  // namespace testsupport
