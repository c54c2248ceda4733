// Opening and closing a details element shows in the styled tree.
#include <gtest/gtest.h>

#include <string>

#include "marro/dom/el_details.h"
#include "marro/testing/test_host.h"
#include "tools/html-tree/style_dump.h"

namespace {

// The styled-tree line of the element with that tag and id, without its
// indentation.
std::string LineOf(const std::string& Tree, const std::string& Start) {
  const size_t at = Tree.find(Start + " ");
  if (at == std::string::npos) return "<missing " + Start + ">";
  return Tree.substr(at, Tree.find('\n', at) - at);
}

TEST(StyledTree, DetailsToggleShowsAndHidesTheirContent) {
  marro::TMarroTestHost Host;
  const auto Document = marro::TMarroDocument::CreateFromString(
      "<!DOCTYPE html><details id=d><summary id=s>More</summary><p id=x>Hidden</p></details>",
      &Host);
  const std::string closed = htmltree::FormatStyledTree(*Document);
  EXPECT_NE(LineOf(closed, "p#x").find("display=none"), std::string::npos) << closed;
  EXPECT_NE(closed.find("\"\u25B8\""), std::string::npos) << closed;

  ASSERT_TRUE(Document->FindElementById("s")->OnClick());
  const std::string open = htmltree::FormatStyledTree(*Document);
  EXPECT_NE(LineOf(open, "p#x").find("display=block"), std::string::npos) << open;
  EXPECT_NE(open.find("\"\u25BE\""), std::string::npos) << open;

  ASSERT_TRUE(Document->FindElementById("s")->OnClick());
  const std::string closedAgain = htmltree::FormatStyledTree(*Document);
  EXPECT_NE(LineOf(closedAgain, "p#x").find("display=none"), std::string::npos) << closedAgain;
  EXPECT_NE(closedAgain.find("\"\u25B8\""), std::string::npos) << closedAgain;
}

}  // namespace
