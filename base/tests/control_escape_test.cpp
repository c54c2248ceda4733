#include "base/control_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlEscape, ControlCharactersOfAUsersTextBecomeEscapes) {
  struct Case {
    const char* what;
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain text and UTF-8", "/home/ana/Dürer.img", "/home/ana/Dürer.img"},
      {"a line of its own", "a.img\n2026-01-01 forged", "a.img\\n2026-01-01 forged"},
      {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
      {"a terminal's escape sequence", "\x1b]0;title\x07", "\\x1B]0;title\\x07"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7F"},
      {"a C1 control in UTF-8 (CSI)",
       "\xc2\x9b"
       "2J",
       "\\u009B2J"},
      {"a letter just above the C1 range", "\xc2\xa0", "\xc2\xa0"},
      {"backslashes stay", "C:\\n", "C:\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::EscapeControlCharacters(c.text), c.shown) << c.what;
  }
}

}  // namespace
