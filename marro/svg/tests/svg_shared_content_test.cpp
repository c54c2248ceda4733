// Content shared between many instances draws whole in every one of them:
// an instance drawn hidden hides no other, and maps whose regions share a
// texture of thousands of dots equal the same maps written out, with no
// cost guard cutting anything, however the regions differ in what they
// pass down.
#include <gtest/gtest.h>

#include <string>

#include "marro/svg/tests/svg_pictures.h"
#include "marro/testing/svg_texture_maps.h"

namespace marro::testing {
namespace {

const char kHead[] = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 100'>";

// The map drawn at 800 px equals its twin written out, which shows on
// more than half its pixels, and no guard fires on it.
void ExpectWholeAsWrittenOut(const TTextureMap& Map) {
  const TPicture expected = Render(Map.WrittenOut, 800, 600);
  const TPicture actual = Render(Map.Drawn, 800, 600);
  ASSERT_EQ(actual.Width, 800);
  EXPECT_GT(PaintedPixels(expected), 800 * 600 / 2);
  EXPECT_EQ(DifferingPixels(expected, actual), 0);
  EXPECT_FALSE(actual.GuardFired);
}

TEST(SvgSharedContent, AnInstanceDrawnHiddenHidesNoOther) {
  const std::string label =
      "<defs><g id='label'><text x='10' y='20' font-size='12' fill='navy'>Label</text>"
      "<text x='10' y='32' font-size='8' fill='teal' letter-spacing='1'>small print</text>"
      "</g></defs>";
  const std::string visible = "<use href='#label' y='30'/><use href='#label' x='90' y='50'/>";
  const struct {
    const char* Name;
    std::string Hidden;
  } cases[] = {
      {"a layer switched off", "<g visibility='hidden'><use href='#label'/></g>"},
      {"a use hidden itself", "<use href='#label' visibility='hidden'/>"},
      {"a use inside a hidden use",
       "<defs><g id='layer'><use href='#label'/></g></defs>"
       "<use href='#layer' visibility='hidden' x='40'/>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ExpectSamePictures(kHead + label + c.Hidden + visible + "</svg>",
                       kHead + label + visible + "</svg>", 200, 100);
  }
}

// A set that hides one label for two seconds hides that label only.
TEST(SvgSharedContent, AnimationHidingOneInstanceLeavesTheOthers) {
  const std::string label =
      "<defs><text id='label' x='10' y='20' font-size='12' fill='navy'>Label</text></defs>";
  const std::string others = "<use href='#label' y='30'/><use href='#label' x='90' y='50'/>";
  const std::string hiding =
      "<use href='#label' x='100'><set attributeName='visibility' to='hidden' begin='0s' "
      "dur='2s'/></use>";
  ExpectSamePictures(kHead + label + hiding + others + "</svg>", kHead + label + others + "</svg>",
                     200, 100, 1);
}

TEST(SvgSharedContent, AMapWithAHiddenLabelLayerEqualsItsTwinWithout) {
  const TTextureMap map =
      MakeTextureMap({.Regions = 300, .Dots = 1000, .Labels = true, .HiddenLayer = true});
  ExpectSamePictures(map.Drawn, map.WrittenOut, 800, 600);
}

// A label whose tspan sets a stroke of its own, drawn first under the
// root's pen and then under a wide one it inherits: each instance shows the
// halo its own pen gives, translucent or clipped, as the label written out
// does.
TEST(SvgSharedContent, ALabelsStrokedTspanShowsEachInstancesPen) {
  const std::string defs =
      "<style>.halo { stroke: gold }</style><defs><clipPath id='c'><rect width='200' "
      "height='30'/></clipPath></defs>";
  const struct {
    const char* Name;
    std::string Label;  // with "{id}" where its id goes
  } labels[] = {
      {"a stroked tspan",
       "<text{id} x='20' y='30' font-size='16' fill='navy'>Port <tspan "
       "stroke='gold'>Royal</tspan></text>"},
      {"a tspan stroked by a style rule, inside another tspan",
       "<text{id} x='20' y='30' font-size='16' fill='navy'>Port <tspan font-weight='bold'>"
       "<tspan class='halo'>Royal</tspan></tspan></text>"},
  };
  // Each instance drawn, and written out with "{label}" where the label goes.
  const struct {
    const char* Name;
    std::string Drawn, WrittenOut;
  } instances[] = {
      {"under a wide pen and opacity",
       "<g stroke-width='60' opacity='.6'><use href='#l' y='20'/></g>",
       "<g stroke-width='60' opacity='.6'><g transform='translate(0 20)'>{label}</g></g>"},
      // The clip's edge above the glyphs, below the top of the halo.
      {"under a wide pen, clipped",
       "<g stroke-width='60'><use href='#l' y='20' clip-path='url(#c)'/></g>",
       "<g stroke-width='60'><g clip-path='url(#c)'><g transform='translate(0 20)'>{label}</g>"
       "</g></g>"},
  };
  for (const auto& l : labels) {
    const auto label = [&](const std::string& Id) {
      return std::string(l.Label).replace(l.Label.find("{id}"), 4, Id);
    };
    for (const auto& i : instances) {
      SCOPED_TRACE(std::string(l.Name) + ", " + i.Name);
      std::string writtenOut = i.WrittenOut;
      writtenOut.replace(writtenOut.find("{label}"), 7, label(""));
      ExpectSamePictures(kHead + defs + "<defs>" + label(" id='l'") + "</defs><use href='#l'/>" +
                             i.Drawn + "</svg>",
                         kHead + defs + label("") + writtenOut + "</svg>", 200, 100);
    }
  }
}

// A map of 300 labels, 50 place names each used under six pen widths, the
// thinnest first, every label a translucent layer: each shows its halo
// whole, as the map written out does.
TEST(SvgSharedContent, AMapOfLabelsUnderSixPensEqualsItsTwinWrittenOut) {
  const char* const widths[] = {"1", "3", "6", "10", "15", "20"};
  std::string defs = "<defs>";
  std::string drawn = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'>";
  std::string twin = drawn;
  const auto label = [](int I, const std::string& Id) {
    return "<text" + Id + " font-size='11' fill='navy'>Place <tspan stroke='white'>" +
           std::to_string(I) + "</tspan></text>";
  };
  for (int i = 0; i < 50; ++i) defs += label(i, " id='l" + std::to_string(i) + "'");
  drawn += defs + "</defs>";
  for (int i = 0; i < 300; ++i) {
    const std::string x = Number(10 + 40 * (i % 20) + 3 * (i / 50)), y = Number(25 + 38 * (i / 20));
    const std::string open = "<g stroke-width='" + std::string(widths[i / 50]) + "' opacity='.8'>";
    drawn +=
        open + "<use href='#l" + std::to_string(i % 50) + "' x='" + x + "' y='" + y + "'/></g>";
    twin +=
        open + "<g transform='translate(" + x + " " + y + ")'>" + label(i % 50, "") + "</g></g>";
  }
  ExpectSamePictures(drawn + "</svg>", twin + "</svg>", 800, 600);
}

// The maps of shared textures that cost a region what shows there: each
// equals its twin written out at 800 px, and no guard fires on it (their
// speed is measured by BM_SharedTextureMaps in bench/svg/svg_bench.cpp).
TEST(SvgSharedContent, MapsSharingATextureEqualTheirTwinsWrittenOut) {
  const struct {
    const char* Name;
    TTextureMapSpec Spec;
  } maps[] = {
      {"300 labelled hexagons setting font sizes or pens over 3,000 dots",
       {.Regions = 300, .Dots = 3000, .Labels = true, .RegionProperties = true}},
      {"2,000 hexagons filled with a pattern of 3,000 dots",
       {.Regions = 2000, .Dots = 3000, .Pattern = true}},
      {"1,200 regions sharing 5,000 dots", {.Regions = 1200, .Dots = 5000}},
      {"300 regions over 25,000 dots", {.Regions = 300, .Dots = 25000}},
      {"300 hexagons setting font sizes or pens over 400 labels",
       {.Regions = 300, .Dots = 400, .RegionProperties = true, .Items = TTextureMapSpec::tiLabels}},
  };
  for (const auto& m : maps) {
    SCOPED_TRACE(m.Name);
    ExpectWholeAsWrittenOut(MakeTextureMap(m.Spec));
  }
}

// Maps whose thousands of regions are filled with one hatch, drawn through
// a pattern whose tile holds them: the hatch's tile is drawn once and every
// region shows it, as the regions written out do, with no guard cutting
// anything. Where each region's hatch is a size of its own, each is drawn
// afresh, more than 100,000 dots in all: a pattern inside a pattern's tile
// is not nested content that the draw budget cuts.
TEST(SvgSharedContent, HatchedMapsInsideAPatternEqualTheirTwinsWrittenOut) {
  const struct {
    const char* Name;
    THatchedMapSpec Spec;
  } maps[] = {
      {"5,000 regions, tiles of 12 units holding 20 dots", {.Regions = 5000, .TileSize = 12}},
      {"20,000 regions, tiles of 6 units holding 6 dots",
       {.Regions = 20000, .TileSize = 6, .Dots = 6}},
      {"1,000 regions of their own sizes, each with four tiles of 30 dots",
       {.Regions = 1000, .Dots = 30, .OwnSizes = true}},
  };
  for (const auto& m : maps) {
    SCOPED_TRACE(m.Name);
    ExpectWholeAsWrittenOut(MakeHatchedMap(m.Spec));
  }
}

// Regions that each pass a pen width of their own down to a texture of
// stroked dots: every region measures the texture anew, past what one
// drawing may measure. The regions past it draw their part of the texture
// unmeasured, slower and whole.
TEST(SvgSharedContent, PastTheMeasuringBudgetRegionsDrawWhole) {
  const TTextureMap map =
      MakeTextureMap({.Regions = 120, .Dots = 5000, .RegionProperties = true, .StrokedDots = true});
  const TPicture expected = Render(map.WrittenOut, 800, 600);
  const TPicture actual = Render(map.Drawn, 800, 600);
  EXPECT_TRUE(actual.GuardFired) << "the measures ran out";
  EXPECT_GT(PaintedPixels(expected), 800 * 600 / 2);
  EXPECT_EQ(DifferingPixels(expected, actual), 0);
}

}  // namespace
}  // namespace marro::testing
