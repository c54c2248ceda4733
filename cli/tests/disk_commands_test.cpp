// Disk commands run in this process where the engine holds more than the
// programs can make: list shows at most 32 volumes, and volumes without a
// letter.
#include "cli/disk_commands.h"

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tests/engine_fixture.h"

namespace {

using clitest::WithEngine;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(WithEngine, ListShowsAtMost32Volumes) {
  for (int i = 0; i < 40; ++i) MakeVolume();
  ::testing::internal::CaptureStdout();
  const int status = cli::RunList(0, nullptr);
  std::fflush(stdout);
  const std::vector<std::string> lines = Lines(::testing::internal::GetCapturedStdout());
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 33u) << "a header and 32 rows";
  EXPECT_EQ(lines[0].substr(0, 5), "LABEL");
  // A volume without a letter has no label, device or mount point.
  char row[128];
  std::snprintf(row, sizeof row, "%-12s %-10s %-6s %-12s %-28s %-12s %s", "", "64.0 MB", "raw", "",
                "", "0 KB", "");
  EXPECT_EQ(lines[1], row);
}

}  // namespace
