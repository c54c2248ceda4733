// String lists (std::vector<std::string>) in the forms the programs read
// and write them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Comma text: items are separated by commas; outside double quotes, spaces
// and control characters (up to 32) separate items too and are skipped
// around them. An item that starts with a double quote runs to the next
// double quote that is not doubled; a doubled one stands for one, and the
// enclosing quotes are removed. Two commas in a row give an empty item.
std::vector<std::string> SplitCommaText(std::string_view text);

// The steps of a path split at any of separators, with "." and empty steps
// gone and each ".." taking away the step before it (none above the first),
// as the kernel resolves them when no link is followed.
std::vector<std::string> PathSteps(std::string_view path, std::string_view separators);

}  // namespace base
