// A fresh engine root for tests that call the engine in this process,
// acting as administrator, with the engine initialised as voladm does it.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "cli/command_line.h"

namespace clitest {

inline int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

class WithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/voladm-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZEPLO_ROOT", (dir_ + "/root").c_str(), 1);
    ::setenv("ZEPLO_RAM_DIR", (dir_ + "/ram").c_str(), 1);
    ::setenv("ZEPLO_DRIVES", (dir_ + "/drives").c_str(), 1);
    ASSERT_EQ(Zeploctl("admin on"), 0);
    ASSERT_EQ(cli::InitializeEngine(), 0);
  }
  void TearDown() override {
    Zeploctl("reset");
    ::nftw(dir_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }

  static int Zeploctl(const std::string& args) {
    const std::string command = std::string(ZEPLOCTL_PATH) + " " + args + " >/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A small unformatted memory volume, not linked to a letter.
  static uint64_t MakeVolume() {
    MountResult result;
    std::memset(&result, 0, sizeof result);
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(
        64 * cli::kMiB, nullptr, ZEPLO_VOLUME_MEMORY | ZEPLO_VOLUME_DYNAMIC, 0, 0, 0, "", &result));
    const uint64_t handle = result.Handle;
    EXPECT_NE(handle, 0u);
    return handle;
  }

  static bool Exists(uint64_t handle) {
    VolumeInfo info;
    std::memset(&info, 0, sizeof info);
    return ZeploQueryVolumeInformation(handle, &info) != 0;
  }

 private:
  std::string dir_;
};

}  // namespace clitest
