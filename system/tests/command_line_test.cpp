/*
 * Checks how argument lists turn into Windows command lines and desktop Exec lines and back, and
 * how paths become file URIs. Tables of pairs drive the first two tests, and the text each builder
 * produces goes back through its parser, so quoting and parsing must agree.
 */
#include <gtest/gtest.h>

#include "system/desktop.h"
#include "system/process.h"

namespace sys {
namespace {

using Args = std::vector<std::string>;

TEST(CommandLineTest, WindowsRulesSplitAndJoin) {
  const std::vector<std::pair<std::string, Args>> cases = {
      {"\"C:\\Program Files\\app.exe\" /hide", {"C:\\Program Files\\app.exe", "/hide"}},
      {"  prog  a   b ", {"prog", "a", "b"}},
      {"prog \"two words\" \"\"", {"prog", "two words", ""}},
      {"prog a\\\\b \\\"q\\\" \"x\\\\\"", {"prog", "a\\\\b", "\"q\"", "x\\"}},
      {"prog \"say \"\"hi\"\"\"", {"prog", "say \"hi\""}},
      {"\"c:\\dir\\\" next", {"c:\\dir\\", "next"}},
      {"", {}},
  };
  for (const auto& [line, args] : cases) EXPECT_EQ(SplitCommandLine(line), args) << line;

  const std::vector<Args> roundTrips = {
      {"/opt/Quorlyn RAM/voldesk", "/hide"},
      {"p", "", "a b", "tab\there", "q\"uote", "back\\slash\\", "end\\\"x"},
  };
  for (const Args& args : roundTrips) EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
  EXPECT_EQ(JoinCommandLine({"/usr/bin/voldesk", "/hide"}), "\"/usr/bin/voldesk\" /hide");
}

TEST(CommandLineTest, DesktopExecQuotingRoundTrips) {
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"/usr/bin/voldesk", "/hide"}, "/usr/bin/voldesk /hide"},
      {{"/opt/My App/run", "x"}, "\"/opt/My App/run\" x"},
      {{"a\"b", "$HOME", "`id`", "back\\slash"},
       "\"a\\\"b\" \"\\$HOME\" \"\\`id\\`\" \"back\\\\slash\""},
      {{"100%", ""}, "100%% \"\""},
      {{"semi;colon", "tilde~"}, "\"semi;colon\" \"tilde~\""},
  };
  for (const auto& [args, exec] : cases) {
    EXPECT_EQ(BuildDesktopExec(args), exec);
    EXPECT_EQ(ParseDesktopExec(exec), args) << exec;
  }
  // %f and %U vanish without leaving an empty argument behind.
  EXPECT_EQ(ParseDesktopExec("app %f --x %U %%"), (Args{"app", "--x", "%"}));
  EXPECT_EQ(ParseDesktopExec("app \"unterminated"), std::nullopt);
}

TEST(CommandLineTest, FileUrisEscapeEverythingButPlainCharacters) {
  EXPECT_EQ(FileUri("/tmp/a b/c'd,e%f~g_h-i.j"), "file:///tmp/a%20b/c%27d%2Ce%25f~g_h-i.j");
  // The letter is two bytes in UTF-8, and each is escaped separately.
  EXPECT_EQ(FileUri("/ü"), "file:///%C3%BC");
}

}  // namespace
}  // namespace sys
