// A fresh engine for one test (tests/support/engine_env.h), with the machine
// registry folder in the test's folder too.
#pragma once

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
  }
};

}  // namespace zeplotest
