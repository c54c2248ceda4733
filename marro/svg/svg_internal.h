// Small text helpers shared by the SVG renderer's source files.
#pragma once

#include <string_view>

namespace marro::svg_internal {

// Without the characters below code 33 at both ends.
std::string_view Trim(std::string_view Text);
// Tab, line feed, carriage return, space and comma.
bool IsListSeparator(char C);

}  // namespace marro::svg_internal
