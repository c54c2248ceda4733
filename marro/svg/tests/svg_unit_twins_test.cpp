// Drawings whose user unit covers many device pixels (a chart one unit
// wide, a map in degrees, a pattern's objectBoundingBox content) draw as
// their twins written in px do: pictures and pattern fills keep every
// device pixel, at 800 and 3200 px. The drawings are the ones photographed
// with Chromium in tests/svg (tools/svg-reference); the comparison with
// those pictures is tools/layout-dump/tests/svg_reference_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "marro/svg/tests/svg_pictures.h"

namespace marro::testing {
namespace {

std::string ReadFixture(const std::string& Name) {
  const std::filesystem::path path = std::filesystem::path(VOL_SOURCE_DIR) / "tests" / "svg" / Name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SvgUnitTwins, DrawingsInLargeUserUnitsEqualTheirTwinsWrittenInPx) {
  const struct {
    const char* Name;
    const char* What;
  } drawings[] = {
      {"bar-chart", "five bars one unit wide in all, filled with one hatch"},
      {"pictures", "two photographs of 0.3 and 0.2 units"},
      {"svg-picture", "an SVG picture of 0.2 units"},
      {"map-degrees", "five regions of a map in degrees, hatched and crossed"},
      {"bbox-dots", "60 squares of a pattern's objectBoundingBox content, each filled with dots"},
  };
  for (const auto& d : drawings) {
    SCOPED_TRACE(std::string(d.Name) + ": " + d.What);
    ExpectSamePictures(ReadFixture(std::string(d.Name) + ".svg"),
                       ReadFixture(std::string(d.Name) + ".px.svg"), 800, 600);
  }
}

}  // namespace
}  // namespace marro::testing
