/*
 * Checks the report in two ways: one small document against its exact text, then whole folders,
 * where only the first word of each report is checked. For the folders, FilesUnder collects the
 * paths and RunOver reads and reports each one, counts those that loaded and prints the mean time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/testdata.h"
#include "tools/svginfo/svg_info.h"

namespace {

namespace fs = std::filesystem;

TEST(SvgInfoTest, Report) {
  // Three ids are counted, g, h and b, since the svg, style and stop elements have none. Gradient
  // g has no stops and takes the one of h through its href, yet stays linear.
  const std::string report = tools::SvgInfo(
      "<svg width='20' height='10'><style>.a{fill:red} #b{fill:blue}</style>"
      "<linearGradient id='g' href='#h'/><radialGradient id='h'>"
      "<stop offset='0.5' stop-color='lime'/></radialGradient><rect id='b'/></svg>");
  EXPECT_EQ(report,
            "sniff: svg\n"
            "size: 20 x 10 (intrinsic)\n"
            "viewBox: 0 0 20 10\n"
            "ids: 3\n"
            "gradient g: linear 0.5 #00FF00FF\n"
            "gradient h: radial 0.5 #00FF00FF\n"
            "style rules: #b a\n");
  EXPECT_EQ(tools::SvgInfo("\x89PNG\r\n"), "sniff: not svg\nloaded: no (no root element)\n");
}

// Reads every file given; none may crash the renderer's loading.
void RunOver(const std::vector<fs::path>& Files) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  size_t loaded = 0;
  for (const fs::path& file : Files) {
    const std::string report = tools::SvgInfo(testsupport::ReadFileText(file));
    // A failed assertion returns from RunOver at once, so the remaining files are not read and no
    // timing is printed.
    ASSERT_EQ(report.rfind("sniff: ", 0), 0u) << file;
    if (report.find("loaded: no") == std::string::npos) ++loaded;
  }
  // The time includes reading the files, not just loading them.
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("%zu files, %zu loaded, %.3f ms per file\n", Files.size(), loaded,
              Files.empty() ? 0.0 : ms / static_cast<double>(Files.size()));
}

std::vector<fs::path> FilesUnder(const fs::path& Folder, bool SvgOnly) {
  std::vector<fs::path> files;
  for (auto it =
           fs::recursive_directory_iterator(Folder, fs::directory_options::skip_permission_denied);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    if (it->is_directory() && (name.starts_with("build") || name.starts_with("."))) {
      // Must come before the loop's increment, which would otherwise enter the folder. Only
      // folders are skipped by name; a file called build.svg is still taken.
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && (!SvgOnly || it->path().extension() == ".svg"))
      files.push_back(it->path());
  }
  return files;
}

TEST(SvgInfoTest, EverySvgOfTheSourceTree) {
  const char* source = std::getenv("VOL_SOURCE_DIR");
  // A non-empty environment variable wins over the path compiled in.
  const fs::path root = source && *source ? fs::path(source) : fs::path(VOL_SOURCE_DIR);
  RunOver(FilesUnder(root, true));
}

TEST(SvgInfoTest, EveryFileOfTheSvgTestSuite) {
  REQUIRE_TESTDATA("svg");
  // Takes files of every extension, so content that is not SVG goes through loading too.
  RunOver(FilesUnder(testsupport::TestDataPath("svg"), false));
}

}  // namespace
