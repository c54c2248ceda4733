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

const struct {
  const char* Name;
  const char* What;
} kDrawings[] = {
    {"bar-chart", "five bars one unit wide in all, filled with one hatch"},
    {"pictures", "two photographs of 0.3 and 0.2 units"},
    {"svg-picture", "an SVG picture of 0.2 units"},
    {"map-degrees", "five regions of a map in degrees, hatched and crossed"},
    {"bbox-dots", "60 squares of a pattern's objectBoundingBox content, each filled with dots"},
};

TEST(SvgUnitTwins, DrawingsInLargeUserUnitsEqualTheirTwinsWrittenInPx) {
  for (const auto& d : kDrawings) {
    SCOPED_TRACE(std::string(d.Name) + ": " + d.What);
    ExpectSamePictures(ReadFixture(std::string(d.Name) + ".svg"),
                       ReadFixture(std::string(d.Name) + ".px.svg"), 800, 600);
  }
}

// A tile of 0.025 units is 20 device pixels at 800 px, which the float
// scale makes 20.0000003: the tile is rasterised at 20, not 21 and then
// squeezed into 20.
TEST(SvgUnitTwins, ATileOfWholeDevicePixelsIsRasterisedAtItsSize) {
  const auto chart = [](const char* ViewBox, double Unit) {
    const auto n = [Unit](double V) { return std::to_string(V * Unit); };
    return "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600' viewBox='" + std::string(ViewBox) +
           "'><defs><pattern id='h' patternUnits='userSpaceOnUse' width='" + n(0.025) + "' height='" + n(0.025) +
           "'><rect width='" + n(0.025) + "' height='" + n(0.025) + "' fill='#fdf0d5'/><path d='M0 " + n(0.025) +
           " L" + n(0.025) + " 0' stroke='#b03a2e' stroke-width='" + n(0.00625) + "'/></pattern></defs><rect x='" +
           n(0.15) + "' y='" + n(0.1) + "' width='" + n(0.7) + "' height='" + n(0.55) + "' fill='url(#h)'/></svg>";
  };
  ExpectSamePictures(chart("0 0 1 0.75", 1), chart("0 0 800 600", 800), 800, 600);
}

// Drawn at a place a fraction of a pixel off the grid, the drawing and its
// twin still agree: edges snap where they land on the device, not where
// they are in user units.
TEST(SvgUnitTwins, DrawingsOffThePixelGridEqualTheirTwins) {
  for (const auto& d : kDrawings) {
    SCOPED_TRACE(d.Name);
    const TDrawOptions place{.X = 10.37f, .Y = 5.61f, .DrawWidth = 800, .DrawHeight = 600};
    const TPicture expected = Render(ReadFixture(std::string(d.Name) + ".px.svg"), 800, 600, place);
    const TPicture actual = Render(ReadFixture(std::string(d.Name) + ".svg"), 800, 600, place);
    EXPECT_GT(PaintedPixels(expected), 800 * 600 / 20);
    EXPECT_EQ(DifferingPixels(expected, actual), 0);
  }
}

}  // namespace
}  // namespace marro::testing
