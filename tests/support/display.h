// Tests of real windows and the display. Such a test skips where the run
// has no display at all; where the run provides one (DISPLAY or
// WAYLAND_DISPLAY set, as xvfb-run does for make test) and GTK still could
// not open it, the test fails: a run that reads 100% has run its window
// tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace testsupport {

// The display the run provides, as "DISPLAY=:99"; "" when it provides none.
inline std::string ProvidedDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return std::string(name) + "=" + value;
  }
  return "";
}

}  // namespace testsupport

// In a test or its SetUp, with `opened` whether GTK runs on a display: skips
// without a display, fails when the run provided one that did not open.
#define VOL_NEED_DISPLAY(opened)                                                                \
  do {                                                                                          \
    if (!(opened)) {                                                                            \
      const std::string provided_ = testsupport::ProvidedDisplay();                             \
      if (!provided_.empty())                                                                   \
        FAIL() << "the run provides a display (" << provided_ << ") but GTK could not open it"; \
      GTEST_SKIP() << "no display";                                                             \
    }                                                                                           \
  } while (0)
