// css-decl: parses CSS declarations the way a "style" attribute is read and
// prints every value stored, in cascade order, for a person to check.
//
//   css-decl "margin: 1px 2px; color: red !important"
//     1  margin-top     length 1px
//     2  margin-right   length 2px
//     ...
//
// Each argument is one declaration block; later blocks are added to the same
// style, so they override earlier ones as later declarations do.
#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/style.h"
#include "marro/css/tests/style_text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s \"DECLARATIONS\" [\"DECLARATIONS\" ...]\n"
                 "Prints each stored longhand: order, property, kind, value, importance.\n",
                 argv[0]);
    return 2;
  }
  marro::TMarroStyle Style;
  for (int I = 1; I < argc; ++I) Style.ParseDeclarations(argv[I], std::string());

  std::vector<std::tuple<int32_t, std::string, const marro::TMarroPropertyValue*>> Entries;
  size_t Width = 8;
  for (const auto& [Id, Value] : Style.Values) {
    Entries.emplace_back(Value.Order, marro::StringIdToName(Id), &Value);
    Width = std::max(Width, marro::StringIdToName(Id).size());
  }
  std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
    return std::tie(std::get<0>(A), std::get<1>(A)) < std::tie(std::get<0>(B), std::get<1>(B));
  });
  if (Entries.empty()) std::printf("(nothing stored)\n");
  for (const auto& [Order, Name, Value] : Entries)
    std::printf("%5d  %-*s  %s\n", Order, static_cast<int>(Width), Name.c_str(),
                csstest::DescribeValue(*Value).c_str());
  return 0;
}
