// A fresh engine for one test (tests/support/engine_env.h), with the machine
// registry folder in the test's folder too.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <string>

#include "engine/include/zeplo.h"
#include "tests/support/engine_env.h"

namespace zeplotest {

using testsupport::Packed;
using testsupport::RunProgram;
using testsupport::U16;
using testsupport::Zeploctl;

class EngineTest : public testsupport::EngineFolderTest {
 protected:
  EngineTest() : EngineFolderTest("zeplo-test") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(EngineFolderTest::SetUp());
    // The machine registry hive (the engine's statistics) stays in the test's
    // folder; the engine only writes there once the folder exists.
    SetEnv("QUORLYN_SYSTEM_CONFIG_DIR", Path("config"));
    // Nothing is mounted but where a test asks for it (the mount tests).
    SetEnv("ZEPLO_MOUNT", "off");
  }
};

// The file that holds the data of the memory volume `handle` (its name also
// carries the id of the process that made it); "" when there is none.
inline std::string RamFile(uint64_t handle) {
  const std::string dir = std::getenv("ZEPLO_RAM_DIR");
  const std::string prefix = "volume-" + std::to_string(handle) + "-";
  std::string found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found = dir + "/" + e->d_name;
    }
    ::closedir(d);
  }
  return found;
}

// For tests of images: file systems stay unmounted, and images load as
// memory volumes.
class ImageEngineTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ASSERT_EQ(Zeploctl({"limits", "fuse=off"}), 0);
  }

  MountResult Load(const std::string& path, uint32_t flags = 0x8) {
    MountResult r{};
    EXPECT_TRUE(ZeploCreateMemoryVolumeEx(0, U16(path).c_str(), flags, 0, 0, 0, nullptr, &r))
        << path << ": " << ZeploGetErrorCode();
    return r;
  }
};

}  // namespace zeplotest
