// The dialog tests run on the headless widget set: windows exist without a
// display and the tests drive them with messages and properties.
#include <gtest/gtest.h>

#include "widgets/forms.h"

namespace {

class HeadlessEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { widgets::Application->Initialize(widgets::wskHeadless); }
};

const auto* gEnvironment = ::testing::AddGlobalTestEnvironment(new HeadlessEnvironment);

}  // namespace
