#include "platform/resources.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/testdata.h"

namespace platform {
namespace {

std::vector<uint8_t> SourceFile(const std::string& name) {
  return testsupport::ReadFileBytes(std::string(VOL_SOURCE_DIR) + "/platform/tests/data/" + name);
}

TEST(ResourcesTest, EmbeddedFilesAreFoundByNameInAnyCase) {
  for (const char* name : {"Test_Text", "TEST_TEXT", "test_text"}) {
    auto text = FindResource(name);
    ASSERT_TRUE(text.has_value()) << name;
    EXPECT_EQ(std::vector<uint8_t>(text->begin(), text->end()), SourceFile("sample.txt"));
    EXPECT_EQ(text->data()[text->size()], 0);  // NUL after the end, for text users
  }
  auto binary = FindResource("TEST_BINARY");
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(binary->size(), 259u);
  EXPECT_EQ(std::vector<uint8_t>(binary->begin(), binary->end()), SourceFile("bytes.bin"));
}

TEST(ResourcesTest, MissingResourceIsEmpty) {
  EXPECT_FALSE(FindResource("NO_SUCH_RESOURCE").has_value());
  EXPECT_FALSE(FindResource("").has_value());
  EXPECT_FALSE(FindResource("TEST_TEX").has_value());
}

}  // namespace
}  // namespace platform
