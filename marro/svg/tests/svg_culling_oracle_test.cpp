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
#include <cstdlib>
#include <cstring>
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

// A hatch of one-pixel dots and thin lines that fills a large shape, then
// small shapes taking a copy or two of it, its tiles placed by Place; the
// twin gives each small shape a pattern of its own.
std::string SmallShapesHatched(bool Twin, const char* Place) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 400 300'><defs>";
  for (int i = 0; i < (Twin ? 13 : 1); ++i) {
    svg += "<pattern id='t" + std::to_string(i) + "' patternUnits='userSpaceOnUse' " + Place +
           " width='8' height='8'><rect width='1' height='1' fill='black'/><path d='M0 4.5H8' "
           "stroke='maroon' stroke-width='1'/></pattern>";
  }
  svg += "</defs><rect width='400' height='100' fill='url(#t0)'/>";
  for (int i = 1; i < 13; ++i) {
    svg += "<rect x='" + std::to_string(30 * i) + "' y='" + std::to_string(120 + i * 0.3) +
           "' width='12' height='" + std::to_string(10 + i % 4) + "' fill='url(#t" +
           std::to_string(Twin ? i : 0) + ")'/>";
  }
  return svg + "</svg>";
}

// A kept tile against the drawing with a copy of its pattern for each
// context the tile is drawn in: content that reads the viewport, the
// context paint of a marker or how deep it lies (the patterns past the
// depth limit), tiles a budget cut short or left blank, and a small tile
// drawn again at another phase within a device pixel. Each twin names a pattern
// of its own wherever the drawing's contexts differ, so no tile of the
// twin is drawn anywhere but where it was made.
TEST(SvgCullingOracle, AKeptTileIsUsedOnlyWhereItDrawsAsInPlace) {
  const std::string head =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
      "viewBox='0 0 400 300'>";
  // Squares of 5% of the viewport in tiles of 20 units: a quarter of a
  // tile in a viewport 200 wide, a whole one in 400, a tenth in 40.
  const auto viewports = [&](const char* Nested, const char* Top, const char* Narrow) {
    std::string svg = head + "<defs>";
    for (const char* id : {"p", "q", "r"}) {
      svg += std::string("<pattern id='") + id +
             "' patternUnits='userSpaceOnUse' width='20' height='20'><rect width='5%' "
             "height='5%' fill='teal'/><circle cx='15' cy='15' r='4' fill='navy'/></pattern>";
    }
    const auto fill = [](const char* Id) { return std::string(" fill='url(#") + Id + ")'/>"; };
    svg += "</defs><svg width='200' height='150'><rect width='200' height='150'" + fill(Nested);
    svg += "</svg><rect y='150' width='400' height='150'" + fill(Top);
    svg += "<svg x='200' width='40' height='40'><rect width='200' height='150'" + fill(Narrow);
    svg += "</svg></svg>";
    return svg;
  };
  // Markers filled with squares of their path's stroke and fill, on paths
  // of four colours.
  const auto markers = [&](bool Twin) {
    std::string svg = head + "<defs>";
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(Twin ? i : 0);
      svg += "<pattern id='p" + n +
             "' patternUnits='userSpaceOnUse' width='6' height='6'><rect width='3' height='3' "
             "fill='context-stroke'/><rect x='3' y='3' width='3' height='3' "
             "fill='context-fill'/></pattern><marker id='m" +
             n +
             "' markerUnits='userSpaceOnUse' markerWidth='40' markerHeight='40' refX='20' "
             "refY='20'><rect width='40' height='40' fill='url(#p" +
             n + ")'/></marker>";
      if (!Twin) break;
    }
    svg += "</defs>";
    const char* colours[][2] = {
        {"crimson", "gold"}, {"navy", "lime"}, {"purple", "orange"}, {"teal", "pink"}};
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(Twin ? i : 0), y = std::to_string(40 + 70 * i);
      svg += "<path d='M40 " + y + "L360 " + y + "' stroke='" + colours[i][0] + "' fill='" +
             colours[i][1] + "' stroke-width='4' marker-start='url(#m" + n +
             ")' marker-end='url(#m" + n + ")'/>";
    }
    return svg + "</svg>";
  };
  // Dots in squares: the squares' pattern drawn three deep first (inside
  // a, inside b), where its dots lie past the depth limit, then filling
  // shapes directly.
  const auto deep = [&](const char* Direct) {
    std::string svg = head + "<defs>";
    svg +=
        "<pattern id='d' patternUnits='userSpaceOnUse' width='5' height='5'><circle cx='2.5' "
        "cy='2.5' r='1.5' fill='crimson'/></pattern>";
    for (const char* id : {"c", "c2"}) {
      svg += std::string("<pattern id='") + id +
             "' patternUnits='userSpaceOnUse' width='20' height='20'><rect width='15' "
             "height='15' fill='url(#d)'/><rect x='15' y='15' width='5' height='5' "
             "fill='navy'/></pattern>";
    }
    svg +=
        "<pattern id='b' patternUnits='userSpaceOnUse' width='100' height='100'><rect "
        "width='100' height='100' fill='url(#c)'/></pattern><pattern id='a' "
        "patternUnits='userSpaceOnUse' width='200' height='150'><rect width='200' "
        "height='150' fill='url(#b)'/></pattern></defs><rect width='200' height='150' "
        "fill='url(#a)'/>";
    svg += std::string("<rect x='200' width='200' height='300' fill='url(#") + Direct +
           ")'/><circle cx='100' cy='225' r='70' fill='url(#" + Direct + ")'/></svg>";
    return svg;
  };
  // Shapes of sizes of their own in a pattern's tile, each filled with a
  // tile of a thousand marks drawn afresh, spend all but a few thousand of
  // what a drawing may draw afresh in tiles inside tiles. A tile of ten
  // thousand marks drawn there next is cut short; a hatch drawn after is
  // blank; both are then drawn again: the first in the tile once more (as
  // blank as the plain drawing draws it now), the hatch filling a shape
  // directly.
  const auto spent = [&](bool Twin) {
    std::string svg = head + "<defs><g id='marks'>";
    for (int i = 0; i < 1000; ++i)
      svg += "<rect x='" + std::to_string(i % 40 * 0.025) + "' y='" +
             std::to_string(i / 40 * 0.04) + "' width='0.01' height='0.01'/>";
    svg +=
        "</g><pattern id='s' width='1' height='1' patternContentUnits='objectBoundingBox'>"
        "<use xlink:href='#marks'/></pattern>";
    for (const char* id : {"h", "h2"}) {
      svg += std::string("<pattern id='") + id +
             "' patternUnits='userSpaceOnUse' width='10' height='10'><path d='M0 0L10 10' "
             "stroke='sienna' stroke-width='2'/><circle cx='7' cy='3' r='2' "
             "fill='olive'/></pattern>";
    }
    for (const char* id : {"m", "m2"}) {
      svg += std::string("<pattern id='") + id +
             "' patternUnits='userSpaceOnUse' width='20' height='20'><g transform='scale(20)'>";
      for (int k = 0; k < 10; ++k) {
        svg += "<use xlink:href='#marks' x='" + std::to_string(k % 2 * 0.0125) + "' y='" +
               std::to_string(k / 2 * 0.008) + "'/>";
      }
      svg += "</g></pattern>";
    }
    svg += "<pattern id='outer' patternUnits='userSpaceOnUse' width='400' height='150'>";
    for (int i = 0; i < 990; ++i)
      svg += "<rect x='" + std::to_string(i % 50 * 4) + "' y='" + std::to_string(i / 50 * 4) +
             "' width='" + std::to_string(2 + i * 0.001) + "' height='3' fill='url(#s)'/>";
    svg += std::string(
               "<rect x='200' width='200' height='70' fill='url(#m)'/><rect y='80' "
               "width='200' height='70' fill='url(#h)'/><rect x='200' y='80' "
               "width='200' height='70' fill='url(#") +
           (Twin ? "m2" : "m") +
           ")'/></pattern></defs><rect width='400' height='150' fill='url(#outer)'/>";
    svg += std::string("<rect y='150' width='400' height='150' fill='url(#") + (Twin ? "h2" : "h") +
           ")'/></svg>";
    return svg;
  };
  // The drawing that spends the budget, the only one where a guard fires,
  // draws a million marks: it is drawn at one size.
  const std::vector<int32_t> sizes = {400, 1000}, oneSize = {400};
  const struct {
    const char* Name;
    std::string Drawn, Twin;
    const std::vector<int32_t>& Widths;
    bool GuardFires = false;
  } drawings[] = {
      {"squares of a percentage of the viewport, in nested viewports", viewports("p", "p", "p"),
       viewports("p", "q", "r"), sizes},
      {"markers filled with their paths' context paint", markers(false), markers(true), sizes},
      {"a pattern first drawn past the depth limit", deep("c"), deep("c2"), sizes},
      {"tiles first drawn as the budget ran out and once it was spent", spent(false), spent(true),
       oneSize, true},
      {"a small tile drawn again off the pixel grid", SmallShapesHatched(false, "x='0.3' y='0.6'"),
       SmallShapesHatched(true, "x='0.3' y='0.6'"), sizes},
  };
  for (const auto& d : drawings) {
    SCOPED_TRACE(d.Name);
    for (const int32_t width : d.Widths) {
      SCOPED_TRACE(std::to_string(width) + " px");
      const TPicture kept = Render(d.Drawn, width, width * 3 / 4);
      EXPECT_GT(PaintedPixels(kept), int64_t(width) * width * 3 / 4 / 40);
      EXPECT_EQ(kept.GuardFired, d.GuardFires);
      EXPECT_EQ(
          DifferingPixels(kept, Render(d.Drawn, width, width * 3 / 4, {.KeepPatternTiles = false})),
          0);
      EXPECT_EQ(DifferingPixels(kept, Render(d.Twin, width, width * 3 / 4)), 0);
    }
  }
}

// Where a small tile's pixels fall on device pixels, the shapes that take a
// copy or two of it draw from its raster: the same pixels as the tile drawn
// in place, but for the shades of the pixels that an edge cuts (an edge of
// the tile's content or of the shape: in place, Cairo scans them together,
// at a coarser grain, and what two edges cut apart in one pixel is not
// drawn). A raster drawn off the grid would shade whole pixels.
TEST(SvgCullingOracle, ASmallTileOnThePixelGridDrawsAsInPlaceBarTheEdges) {
  const std::string drawn = SmallShapesHatched(false, "x='8' y='0'");
  const std::string twin = SmallShapesHatched(true, "x='8' y='0'");
  std::string outlines = drawn;
  for (size_t at = 0; (at = outlines.find("url(#t0)", at)) != std::string::npos;)
    outlines.replace(at, 8, "black");
  for (const int32_t width : {400, 1000, 1300}) {
    SCOPED_TRACE(std::to_string(width) + " px");
    const int32_t height = width * 3 / 4;
    const TPicture kept = Render(drawn, width, height);
    const TPicture inPlace = Render(twin, width, height);
    const TPicture shapes = Render(outlines, width, height);
    EXPECT_EQ(DifferingPixels(kept, Render(drawn, width, height, {.KeepPatternTiles = false})), 0);
    int64_t wholePixels = 0, shades = 0;
    int32_t largest = 0;
    for (size_t i = 0; i + 3 < kept.Bgra.size(); i += 4) {
      if (std::memcmp(&kept.Bgra[i], &inPlace.Bgra[i], 4) == 0) continue;
      const uint8_t alpha = inPlace.Bgra[i + 3], shape = shapes.Bgra[i + 3];
      if ((alpha == 0 || alpha == 255) && (shape == 0 || shape == 255)) {
        ++wholePixels;
        continue;
      }
      ++shades;
      for (int c = 0; c < 4; ++c)
        largest = std::max(largest, std::abs(kept.Bgra[i + c] - inPlace.Bgra[i + c]));
    }
    EXPECT_EQ(wholePixels, 0);
    EXPECT_LE(largest, 32) << shades << " shades differ";
  }
}

}  // namespace
}  // namespace marro::testing
