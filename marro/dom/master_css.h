// The master style sheet: the default presentation of every HTML element,
// parsed before the document's own style sheets and the user sheet, and the
// rule that follows it in quirks mode.
#pragma once

#include <string_view>

namespace marro {

extern const std::string_view kMasterCss;
extern const std::string_view kMasterQuirksCss;

}  // namespace marro
