// The SVG test suite (structure, shapes, painting, paint servers, masking and
// text) rendered through svg2png and compared with its reference renderings.
//
// Tolerance: a pixel differs when one of its premultiplied channels is more
// than 40 off the reference; a case passes when at most 1.5% of its pixels
// differ, which absorbs anti-aliasing and glyph rasterisation but not a
// missing or misplaced shape.
//
// expected_differences.txt lists, by case or folder, the rules in which our
// renderer knowingly differs from the references: "skip" lines name features
// it leaves out (not counted at all), "count" lines take single cases out of a
// skipped folder, "differ" lines known differences (counted as failed, not
// reported one by one). The test fails on any difference the list does not
// explain.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
  bool Count = false;
  std::string Prefix;
  std::string Reason;
};

std::vector<TExpectation> ReadExpectations() {
  std::vector<TExpectation> list;
  std::ifstream file(fs::path(VOL_SVG2PNG_TEST_DIR) / "expected_differences.txt");
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find(' ');
    if (first == std::string::npos) continue;
    const size_t second = line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    TExpectation e;
    const std::string verb = line.substr(0, first);
    e.Skip = verb == "skip";
    e.Count = verb == "count";
    e.Prefix = line.substr(first + 1, second - first - 1);
    e.Reason = line.substr(second + 1);
    list.push_back(e);
  }
  return list;
}

// A "count" line only keeps its cases from the lines after it.
const TExpectation* Find(const std::vector<TExpectation>& List, const std::string& Case) {
  for (const TExpectation& e : List) {
    if (Case.starts_with(e.Prefix)) return e.Count ? nullptr : &e;
  }
  return nullptr;
}

// The suite marks cases without one right answer "(UB)" in their title.
bool UndefinedBehaviour(const fs::path& Svg) {
  const std::string text = testsupport::ReadFileText(Svg);
  const size_t title = text.find("<title>");
  const size_t end = text.find("</title>");
  return title != std::string::npos && end != std::string::npos && end > title &&
         text.substr(title, end - title).find("(UB)") != std::string::npos;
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
  const std::vector<TExpectation> expectations = ReadExpectations();
  ASSERT_FALSE(expectations.empty());

  std::vector<std::string> cases;
  for (const char* group : kGroups) {
    for (const auto& entry : fs::recursive_directory_iterator(root / "tests" / group)) {
      if (entry.path().extension() != ".svg") continue;
      fs::path png = entry.path();
      png.replace_extension(".png");
      if (fs::exists(png)) cases.push_back(fs::relative(entry.path(), root / "tests").string());
    }
  }
  std::sort(cases.begin(), cases.end());

  int passed = 0, failed = 0, expected = 0, skipped = 0;
  std::vector<std::string> unexpected;
  const char* report = std::getenv("SVG_CONFORMANCE_REPORT");
  std::ofstream log;
  if (report && *report) log.open(report);
  for (const std::string& name : cases) {
    const TExpectation* expectation = Find(expectations, name);
    if ((expectation && expectation->Skip) || UndefinedBehaviour(root / "tests" / name)) {
      ++skipped;
      continue;
    }
    const fs::path svg = root / "tests" / name;
    fs::path png = svg;
    png.replace_extension(".png");
    const base::CairoSurfacePtr refOwner(cairo_image_surface_create_from_png(png.c_str()));
    cairo_surface_t* ref = refOwner.get();
    const int w = cairo_image_surface_get_width(ref);
    const int h = cairo_image_surface_get_height(ref);
    svg2png::TPixels pixels;
    std::string error;
    double share = 1;
    if (w > 0 && h > 0 && svg2png::RenderSvgFile(svg.string(), w, h, pixels, error))
      share = Compare(png, pixels);
    const bool ok = share >= 0 && share <= kPixelShare;
    if (log.is_open()) log << (ok ? "pass " : "FAIL ") << share << ' ' << name << '\n';
    if (ok) {
      ++passed;
    } else {
      ++failed;
      if (expectation)
        ++expected;
      else
        unexpected.push_back(name);
    }
  }
  std::printf("%d passed, %d failed (%d of them expected differences), %d skipped\n", passed,
              failed, expected, skipped);
  for (const std::string& name : unexpected)
    std::printf("  unexpected difference: %s\n", name.c_str());
  const int counted = passed + failed;
  ASSERT_GT(counted, 0);
  std::printf("%.1f%% of the counted cases pass\n", 100.0 * passed / counted);
  // Every difference is one the list explains.
  EXPECT_TRUE(unexpected.empty());
}

}  // namespace
