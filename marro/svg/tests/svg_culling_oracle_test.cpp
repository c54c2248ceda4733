// The culled drawing against the plain one: every drawing of the SVG test
// suite, the project's own pictures and generated maps of shared textures
// (hidden layers, regions that pass down fonts and pens, patterns) drawn
// with culling and the extent memo and without them must give the same
// pixels. The memo sizes layers and clips and the culling skips what the
// clip hides, so a wrong extent shows here as a missing or cut piece.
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

}  // namespace
}  // namespace marro::testing
