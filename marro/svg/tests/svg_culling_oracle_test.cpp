// The culled drawing against the plain one: every drawing of the SVG test
// suite, the project's own pictures and generated maps of shared textures
// (hidden layers, regions that pass down fonts and pens, patterns) drawn
// with culling and the extent memo and without them must give the same
// pixels. The memo sizes layers and clips and the culling skips what the
// clip hides, so a wrong extent shows here as a missing or cut piece.
// Likewise, pattern tiles kept and reused against tiles rasterised anew
// for every shape they fill.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "marro/svg/tests/svg_pictures.h"
#include "marro/testing/svg_texture_maps.h"
#include "tests/support/testdata.h"

namespace marro::testing {
namespace {

namespace fs = std::filesystem;

// Runs in a folder so that the images a drawing names by relative path
// resolve, and goes back on every path.
class TInFolder {
 public:
  explicit TInFolder(const fs::path& Folder) : saved_(fs::current_path()) {
    fs::current_path(Folder);
  }
  ~TInFolder() {
    std::error_code error;
    fs::current_path(saved_, error);
  }
  TInFolder(const TInFolder&) = delete;
  TInFolder& operator=(const TInFolder&) = delete;

 private:
  fs::path saved_;
};

// Pixels where the culled and the plain drawing of Svg differ. The plain
// drawing draws nested content uncut, so it may spend nested content's
// budgets where the culled one does not: PlainGuardFired tells.
int64_t CulledAgainstPlain(const std::string& Svg, int32_t Width, int32_t Height,
                           bool* PlainGuardFired = nullptr) {
  const TPicture culled = Render(Svg, Width, Height);
  const TPicture plain = Render(Svg, Width, Height, {.Culling = false});
  EXPECT_EQ(culled.Width, plain.Width);
  if (PlainGuardFired) *PlainGuardFired = plain.GuardFired;
  return DifferingPixels(culled, plain);
}

TEST(SvgCullingOracle, TheSuiteDrawsAsOnThePlainPath) {
  REQUIRE_TESTDATA("svg/tests");
  const fs::path root = testsupport::TestDataPath("svg/tests");
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() == ".svg") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 1000u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(fs::relative(file, root).string());
    const std::string text = testsupport::ReadFileText(file);
    TInFolder folder(file.parent_path());
    EXPECT_EQ(CulledAgainstPlain(text, 200, 200), 0);
  }
}

TEST(SvgCullingOracle, TheProjectsPicturesDrawAsOnThePlainPath) {
  const fs::path resources = fs::path(VOL_SOURCE_DIR) / "resources";
  int drawn = 0;
  for (const auto& entry : fs::directory_iterator(resources)) {
    if (entry.path().extension() != ".svg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const std::string text = testsupport::ReadFileText(entry.path());
    for (const double time : {0.0, 0.35}) {
      const TPicture culled = Render(text, 96, 96, {.Time = time});
      const TPicture plain = Render(text, 96, 96, {.Culling = false, .Time = time});
      EXPECT_EQ(DifferingPixels(culled, plain), 0);
    }
    ++drawn;
  }
  EXPECT_GT(drawn, 3);
}

TEST(SvgCullingOracle, SharedTextureMapsDrawAsOnThePlainPath) {
  constexpr auto tiSymbols = TTextureMapSpec::tiTreeSymbols;
  constexpr auto tiGroups = TTextureMapSpec::tiTreeGroups;
  constexpr auto tiLabels = TTextureMapSpec::tiLabels;
  const struct {
    const char* Name;
    TTextureMapSpec Spec;
  } maps[] = {
      {"regions clipping uses of the texture", {.Regions = 60, .Dots = 800}},
      {"regions filled with the texture as a pattern",
       {.Regions = 60, .Dots = 800, .Pattern = true}},
      {"regions passing down fonts and pens, labelled",
       {.Regions = 60, .Dots = 800, .Labels = true, .RegionProperties = true}},
      {"the same as a pattern",
       {.Regions = 60, .Dots = 800, .Pattern = true, .Labels = true, .RegionProperties = true}},
      {"a hidden layer of the texture and the labels",
       {.Regions = 60, .Dots = 800, .Labels = true, .HiddenLayer = true}},
      // Drawn uncut, the trees' shapes are nested content (a use of the
      // texture, the use of a tree): few enough regions to stay within
      // its budget.
      {"a texture of uses of a tree symbol", {.Regions = 40, .Dots = 400, .Items = tiSymbols}},
      {"a texture of uses of a tree as groups, as a pattern",
       {.Regions = 60, .Dots = 400, .Pattern = true, .Items = tiGroups}},
      {"a texture of labels under regions passing down fonts",
       {.Regions = 60, .Dots = 200, .RegionProperties = true, .Items = tiLabels}},
  };
  for (const auto& m : maps) {
    SCOPED_TRACE(m.Name);
    const TTextureMap map = MakeTextureMap(m.Spec);
    for (const int32_t width : {400, 1000}) {
      SCOPED_TRACE(std::to_string(width) + " px");
      bool plainGuardFired = false;
      EXPECT_EQ(CulledAgainstPlain(map.Drawn, width, width * 3 / 4, &plainGuardFired), 0);
      EXPECT_FALSE(plainGuardFired);
    }
  }
}

// Labels whose parts stroke or place markers with the pen width their
// instances pass down: a stroked tspan (also under a decoration, also one
// stroked by a style rule), and a label beside a marked route. Each is used
// thinnest first and then under wider pens, translucent or clipped, so an
// extent measured under one pen and reused under another cuts ink here.
TEST(SvgCullingOracle, LabelsWithStrokedOrMarkedPartsDrawAsOnThePlainPath) {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 300'><style>.halo { stroke: "
      "plum }</style><defs><marker id='m' markerWidth='4' markerHeight='4' refX='2' refY='2' "
      "orient='auto'><path d='M0 0L4 2L0 4Z' fill='crimson'/></marker>"
      "<clipPath id='c'><rect x='-20' y='-40' width='80' height='25'/></clipPath>"
      "<text id='l0' font-size='12' fill='navy'>Bay <tspan stroke='gold'>7</tspan></text>"
      "<text id='l1' font-size='12' fill='navy'><tspan stroke='orange' "
      "text-decoration='underline'>Cape</tspan> Horn</text>"
      "<text id='l2' font-size='12' fill='navy'>Isle <tspan><tspan "
      "class='halo'>of Dogs</tspan></tspan></text>"
      "<g id='l3'><text font-size='12' fill='navy'>Ferry</text><path d='M0 4L30 10' "
      "stroke='teal' fill='none' marker-end='url(#m)'/></g>"
      "<g id='l4' marker-start='url(#m)'><text font-size='12' fill='navy'>Route</text><path "
      "d='M0 6L36 14' stroke='sienna' fill='none'/></g></defs>";
  const char* const widths[] = {"1", "5", "12", "30"};
  for (int w = 0; w < 4; ++w) {
    for (int l = 0; l < 5; ++l) {
      const auto instance = [&](int Y, const char* Own, const char* UseOwn) {
        return "<g transform='translate(" + std::to_string(30 + 80 * l) + " " + std::to_string(Y) +
               ")' stroke-width='" + widths[w] + "'" + Own + "><use href='#l" + std::to_string(l) +
               "'" + UseOwn + "/></g>";
      };
      svg += instance(40 + 70 * w, " opacity='.7'", "");
      svg += instance(75 + 70 * w, "", " clip-path='url(#c)'");
    }
  }
  svg += "</svg>";
  for (const int32_t width : {400, 1000}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    bool plainGuardFired = false;
    EXPECT_EQ(CulledAgainstPlain(svg, width, width * 3 / 4, &plainGuardFired), 0);
    EXPECT_FALSE(plainGuardFired);
  }
}

// Drawings whose shapes share pattern tiles, drawn with the tiles kept for
// every shape that fills with them at the same size and with each shape
// rasterising its own: hatched maps inside a pattern (one hatch, and one
// of each region's size), turned tiles in objectBoundingBox units on
// shapes of two sizes, patterns three deep, and a texture the size of the
// map filling its regions.
TEST(SvgCullingOracle, PatternTilesKeptDrawAsTilesRasterisedAnew) {
  std::string turned =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 150'><defs><pattern id='p' "
      "width='0.2' height='0.25' patternTransform='rotate(30)'><circle cx='3' cy='3' r='2' "
      "fill='teal'/><rect x='5' width='2' height='8' fill='sienna'/></pattern></defs>";
  for (int i = 0; i < 20; ++i) {
    const int side = i % 2 ? 30 : 17;
    turned += "<rect x='" + std::to_string(i % 5 * 40) + "' y='" + std::to_string(i / 5 * 37) +
              "' width='" + std::to_string(side) + "' height='" + std::to_string(side) +
              "' fill='url(#p)' stroke='black'/>";
  }
  turned += "</svg>";
  const std::string nested =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 150'><defs>"
      "<pattern id='c' patternUnits='userSpaceOnUse' width='3' height='3'><circle cx='1.5' "
      "cy='1.5' r='1' fill='crimson'/></pattern>"
      "<pattern id='b' patternUnits='userSpaceOnUse' width='14' height='14'><rect width='9' "
      "height='9' fill='url(#c)'/><circle cx='11' cy='11' r='3' fill='navy'/></pattern>"
      "<pattern id='a' patternUnits='userSpaceOnUse' width='50' height='50'><rect width='40' "
      "height='30' fill='url(#b)'/><circle cx='30' cy='40' r='9' fill='url(#c)'/></pattern>"
      "</defs><rect width='200' height='150' fill='url(#a)'/><circle cx='100' cy='75' r='50' "
      "fill='url(#b)'/><path d='M5 140L60 100L120 145Z' fill='url(#c)'/></svg>";
  const struct {
    const char* Name;
    std::string Svg;
  } drawings[] = {
      {"a hatched map inside a pattern", MakeHatchedMap({.Regions = 500}).Drawn},
      {"a map of regions hatched at their own sizes",
       MakeHatchedMap({.Regions = 300, .OwnSizes = true}).Drawn},
      {"turned tiles on shapes of two sizes", turned},
      {"patterns three deep", nested},
      {"regions filled with a texture the size of the map",
       MakeTextureMap({.Regions = 60, .Dots = 800, .Pattern = true}).Drawn},
  };
  for (const auto& d : drawings) {
    SCOPED_TRACE(d.Name);
    for (const int32_t width : {400, 1000}) {
      SCOPED_TRACE(std::to_string(width) + " px");
      const TPicture kept = Render(d.Svg, width, width * 3 / 4);
      EXPECT_GT(PaintedPixels(kept), int64_t(width) * width * 3 / 4 / 10);
      EXPECT_EQ(
          DifferingPixels(kept, Render(d.Svg, width, width * 3 / 4, {.KeepPatternTiles = false})),
          0);
    }
  }
}

}  // namespace
}  // namespace marro::testing
