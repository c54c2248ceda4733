#include "base/string_list.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using Items = std::vector<std::string>;

TEST(StringListTest, SplitsCommaTextLikeTheRegistryListsHoldIt) {
  const std::vector<std::pair<std::string, Items>> cases = {
      {"", {}},
      {"a,b", {"a", "b"}},
      {"  a , b  ", {"a", "b"}},
      {"a b\tc", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"\"C:\\Program Files\\app.exe\",\"D:\\x y\\b.exe\"",
       {"C:\\Program Files\\app.exe", "D:\\x y\\b.exe"}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"\"unterminated, still one", {"unterminated, still one"}},
  };
  for (const auto& [text, items] : cases) EXPECT_EQ(SplitCommaText(text), items) << text;
}

}  // namespace
}  // namespace base
