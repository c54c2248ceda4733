// Text that came from a user (a path, a label), made safe to put in a log
// line or on a terminal: control characters are written as escapes, so that
// the text can neither start a line of its own nor send a terminal commands.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace base {

// C0 controls and DEL become "\n", "\r", "\t" or "\xHH"; the C1 controls,
// which some terminals obey in their UTF-8 form (C2 80 to C2 9F), become
// "\u00HH". Everything else, backslashes and invalid UTF-8 included, stays.
inline std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u00%02X", static_cast<unsigned char>(text[++i]));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace base
