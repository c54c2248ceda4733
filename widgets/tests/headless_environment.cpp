// Every test of this program runs on the headless widget set: windows exist
// without a display and the tests drive them with messages.
#include <gtest/gtest.h>

#include "widgets/forms.h"

namespace {

class HeadlessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { widgets::Application->Initialize(widgets::wskHeadless); }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

}  // namespace

// Fontconfig keeps its caches (reached through Pango's per-thread font map)
// to the end of the process; they are not this program's leaks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
