// What the tests that press keys on real GTK windows share: a user
// environment of their own, no mounting, and the display set up so that
// simulated keys reach the windows.
#pragma once

#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "tests/support/display.h"
#include "tests/support/user_env.h"
#include "widgets/forms.h"
#include "widgets/std_ctrls.h"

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
    VOL_NEED_DISPLAY(widgets::Application->UsesGtk());
  }

  // Presses and releases Key, with Modifiers held, in the window of Widget.
  static void PressKey(GtkWidget* widget, guint key,
                       GdkModifierType modifiers = static_cast<GdkModifierType>(0)) {
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    ASSERT_TRUE(gdk_test_simulate_key(window, -1, -1, key, modifiers, GDK_KEY_PRESS));
    gdk_test_simulate_key(window, -1, -1, key, modifiers, GDK_KEY_RELEASE);
  }

  // The letter that Alt goes with to press the button or toggle the box.
  static guint MnemonicOf(widgets::TButtonControl* c) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(c->Widget()));
    return label && GTK_IS_LABEL(label) ? gtk_label_get_mnemonic_keyval(GTK_LABEL(label))
                                        : GDK_KEY_VoidSymbol;
  }
};

}  // namespace testsupport
