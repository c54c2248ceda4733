// html-tree --style on the fixture pages gives the reviewed outputs beside them.
#include "tools/html-tree/style_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "marro/testing/test_host.h"

namespace {

std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

TEST(StyledTree, FixturePagesGiveTheirReviewedOutput) {
  const std::string Folder = std::string(VOL_SOURCE_DIR) + "/tools/html-tree/tests/data/";
  for (const char* Name : {"basic", "cascade", "legacy", "selectors", "boxes"}) {
    const std::string Html = ReadFile(Folder + Name + ".html");
    const std::string Expected = ReadFile(Folder + Name + ".style.txt");
    ASSERT_FALSE(Html.empty()) << Name;
    ASSERT_FALSE(Expected.empty()) << Name;
    marro::TMarroTestHost Host;
    const auto Document = marro::TMarroDocument::CreateFromString(Html, &Host);
    EXPECT_EQ(htmltree::FormatStyledTree(*Document), Expected) << Name;
  }
}

}  // namespace
