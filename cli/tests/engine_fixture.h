// A fresh engine root for tests that call the engine in this process,
// acting as administrator, with the engine initialised as voladm does it.
#pragma once

#include <cstring>
#include <string>

#include "cli/command_line.h"
#include "tests/support/engine_env.h"

namespace clitest {

class WithEngine : public testsupport::EngineFolderTest {
 protected:
  WithEngine() : EngineFolderTest("voladm-unit") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFolderTest::SetUp());
    SetEnv("ZEPLO_MOUNT", "off");
    ASSERT_EQ(testsupport::Zeploctl({"admin", "on"}), 0);
    ASSERT_EQ(cli::InitializeEngine(), 0);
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
};

}  // namespace clitest
