// The SVG test suite (structure, shapes, painting, paint servers, masking and
// text) rendered through svg2png and compared with its reference renderings.
//
// Tolerance: a pixel differs when one of its premultiplied channels is more
// than 40 off the reference; a case passes when at most 1.5% of its pixels
// differ, which absorbs anti-aliasing and glyph rasterisation but not a
// missing or misplaced shape.
//
// expected_differences.txt lists, case by case, where our renderer knowingly
// differs from the references, each with the rule of ours that makes it
// differ: "skip" lines name cases that need a feature the renderer leaves out
// (not counted), "differ" lines cases that our rules draw otherwise (counted
// as failed). Every case is rendered, and the test fails on a difference the
// list does not explain, on a listed case that passes and on a line that
// names no case of the suite.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/gtk_handles.h"
#include "tests/support/testdata.h"
#include "tools/svg2png/svg_to_png.h"

namespace {

namespace fs = std::filesystem;

constexpr int kChannelTolerance = 40;
constexpr double kPixelShare = 0.015;
const char* const kGroups[] = {"structure",     "shapes",  "painting",
                               "paint-servers", "masking", "text"};

struct TExpectation {
  bool Skip = false;
  std::string Reason;
  bool Seen = false;
};

// Case name (its path under tests/ without ".svg") -> what the list says.
using TExpectations = std::map<std::string, TExpectation>;

// The list; Error names the first line that is not "skip CASE rule" or
// "differ CASE rule", or that names a case a second time.
TExpectations ReadExpectations(std::string& Error) {
  TExpectations list;
  std::ifstream file(fs::path(VOL_SVG2PNG_TEST_DIR) / "expected_differences.txt");
  std::string line;
  for (int number = 1; std::getline(file, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(' ');
    const size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    const std::string verb = line.substr(0, first);
    const bool wellFormed = second != std::string::npos && second + 1 < line.size() &&
                            (verb == "skip" || verb == "differ");
    if (!wellFormed || !list.emplace(line.substr(first + 1, second - first - 1),
                                     TExpectation{verb == "skip", line.substr(second + 1)})
                            .second) {
      Error = "line " + std::to_string(number) + ": " + line;
      break;
    }
  }
  return list;
}

// Text cases name the suite's fonts; generic families map to Noto.
void UseSuiteFonts(const fs::path& Fonts) {
  const fs::path conf = fs::temp_directory_path() / "svg2png-suite-fonts.conf";
  std::ofstream out(conf);
  out << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << Fonts.string() << "</dir>\n"
      << "<cachedir prefix=\"xdg\">fontconfig-svg-suite</cachedir>\n"
      << "<alias binding=\"same\"><family>serif</family><prefer><family>Noto "
         "Serif</family></prefer></alias>\n"
      << "<alias binding=\"same\"><family>sans-serif</family><prefer><family>Noto "
         "Sans</family></prefer></alias>\n"
      << "<alias binding=\"same\"><family>monospace</family><prefer><family>Noto "
         "Mono</family></prefer></alias>\n"
      << "</fontconfig>\n";
  out.close();
  setenv("FONTCONFIG_FILE", conf.c_str(), 1);
}

// The share of pixels that differ; -1 when the reference cannot be read.
double Compare(const fs::path& Reference, const svg2png::TPixels& Pixels) {
  const base::CairoSurfacePtr refOwner(cairo_image_surface_create_from_png(Reference.c_str()));
  cairo_surface_t* ref = refOwner.get();
  double share = -1;
  if (cairo_surface_status(ref) == CAIRO_STATUS_SUCCESS &&
      cairo_image_surface_get_width(ref) == Pixels.Width &&
      cairo_image_surface_get_height(ref) == Pixels.Height) {
    cairo_surface_flush(ref);
    const uint8_t* data = cairo_image_surface_get_data(ref);
    const int stride = cairo_image_surface_get_stride(ref);
    int64_t differing = 0;
    for (int y = 0; y < Pixels.Height; ++y) {
      const uint8_t* a = data + int64_t(y) * stride;
      const uint8_t* b = Pixels.Bgra.data() + int64_t(y) * Pixels.Width * 4;
      for (int x = 0; x < Pixels.Width * 4; x += 4) {
        for (int c = 0; c < 4; ++c) {
          if (std::abs(int(a[x + c]) - int(b[x + c])) > kChannelTolerance) {
            ++differing;
            break;
          }
        }
      }
    }
    share = double(differing) / (double(Pixels.Width) * Pixels.Height);
  }
  return share;
}

TEST(SvgConformance, SuiteMatchesReferencesWithinTolerance) {
  REQUIRE_TESTDATA("svg/tests");
  const fs::path root = testsupport::TestDataPath("svg");
  UseSuiteFonts(root / "fonts");
  std::string error;
  TExpectations expectations = ReadExpectations(error);
  ASSERT_TRUE(error.empty()) << "expected_differences.txt, " << error;
  ASSERT_FALSE(expectations.empty());

  std::vector<std::string> cases;
  for (const char* group : kGroups) {
    for (const auto& entry : fs::recursive_directory_iterator(root / "tests" / group)) {
      if (entry.path().extension() != ".svg") continue;
      fs::path png = entry.path();
      png.replace_extension(".png");
      if (fs::exists(png))
        cases.push_back(fs::relative(entry.path(), root / "tests").replace_extension().string());
    }
  }
  std::sort(cases.begin(), cases.end());

  int passed = 0, failed = 0, expected = 0, skipped = 0;
  std::vector<std::string> unexpected, passingListed;
  const char* report = std::getenv("SVG_CONFORMANCE_REPORT");
  std::ofstream log;
  if (report && *report) log.open(report);
  for (const std::string& name : cases) {
    const auto listed = expectations.find(name);
    TExpectation* expectation = listed == expectations.end() ? nullptr : &listed->second;
    if (expectation) expectation->Seen = true;
    const fs::path svg = root / "tests" / (name + ".svg");
    fs::path png = svg;
    png.replace_extension(".png");
    const base::CairoSurfacePtr refOwner(cairo_image_surface_create_from_png(png.c_str()));
    cairo_surface_t* ref = refOwner.get();
    const int w = cairo_image_surface_get_width(ref);
    const int h = cairo_image_surface_get_height(ref);
    svg2png::TPixels pixels;
    std::string renderError;
    double share = 1;
    if (w > 0 && h > 0 && svg2png::RenderSvgFile(svg.string(), w, h, pixels, renderError))
      share = Compare(png, pixels);
    const bool ok = share >= 0 && share <= kPixelShare;
    if (log.is_open()) log << (ok ? "pass " : "FAIL ") << share << ' ' << name << '\n';
    if (ok) {
      ++passed;
      if (expectation) passingListed.push_back(name);
    } else if (!expectation) {
      ++failed;
      unexpected.push_back(name);
    } else if (expectation->Skip) {
      ++skipped;
    } else {
      ++failed;
      ++expected;
    }
  }
  std::vector<std::string> unknown;
  for (const auto& [name, expectation] : expectations)
    if (!expectation.Seen) unknown.push_back(name);
  std::printf("%d passed, %d failed (%d of them expected differences), %d skipped\n", passed,
              failed, expected, skipped);
  for (const std::string& name : unexpected)
    std::printf("  unexpected difference: %s\n", name.c_str());
  for (const std::string& name : passingListed)
    std::printf("  passes now, take it off the list: %s\n", name.c_str());
  for (const std::string& name : unknown)
    std::printf("  listed, but no case of the suite: %s\n", name.c_str());
  const int counted = passed + failed;
  ASSERT_GT(counted, 0);
  std::printf("%.1f%% of the counted cases pass\n", 100.0 * passed / counted);
  // The list explains every difference, and nothing else.
  EXPECT_TRUE(unexpected.empty());
  EXPECT_TRUE(passingListed.empty());
  EXPECT_TRUE(unknown.empty());
}

}  // namespace
