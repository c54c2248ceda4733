// A text report of what the SVG renderer reads from a document: the sniff
// result, the size, the view box, the ids, the resolved gradients and the
// style-rule keys.
#pragma once

#include <string>
#include <string_view>

namespace tools {

// One "name: value" line per fact; never fails, whatever the bytes are.
std::string SvgInfo(std::string_view Data);

}  // namespace tools
