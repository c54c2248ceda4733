// What the tests that press keys on real GTK windows share: a user
// environment of their own, no mounting, and the display set up so that
// simulated keys reach the windows.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include "tests/support/user_env.h"
#include "widgets/forms.h"

namespace testsupport {

class KeyWindowTest : public UserEnvTest {
 protected:
  void SetUp() override {
    UserEnvTest::SetUp();
    Set("ZEPLO_MOUNT", "off");
    // GDK's test events are core X events, which GDK reads only without
    // XInput 2 (each test runs in a process of its own).
    g_setenv("GDK_CORE_DEVICE_EVENTS", "1", TRUE);
    // No accessibility bus: its bridge makes a blocking call for every key.
    g_setenv("NO_AT_BRIDGE", "1", TRUE);
    widgets::Application->Initialize();
    if (!widgets::Application->UsesGtk()) GTEST_SKIP() << "no display";
  }
};

}  // namespace testsupport
