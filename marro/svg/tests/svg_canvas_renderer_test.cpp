// The canvas back end and the render walk on the recording canvas: what
// reaches the canvas, in which order, for paths, paints, masks, images,
// patterns, use, switch and the bounds on nesting and drawing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "marro/svg/tests/svg_canvas_test_canvas.h"
#include "marro/svg/tests/svg_test_document.h"

namespace marro::testing {
namespace {

class SvgCanvasTest : public ::testing::Test {
 protected:
  // Loads Body inside a 100 x 100 document and draws it at scale 1.
  void Draw(const std::string& Body) {
    const std::string text =
        "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>" + Body + "</svg>";
    float w = 0, h = 0;
    ASSERT_TRUE(Renderer.LoadFromText(text.data(), int32_t(text.size()), w, h));
    Canvas.ClearLog();
    Renderer.DrawInRect(0, 0, 100, 100);
  }

  std::vector<std::string> Paints() const {
    return Canvas.Log({"FillPath", "StrokePath", "FillStrokePath", "FillPathLinear",
                       "FillPathRadial", "StrokePathLinear", "EndPath"});
  }

  TSvgTestCanvas Canvas;
  TMarroSvgCanvasRenderer Renderer{&Canvas};
};

TEST_F(SvgCanvasTest, PaintOrderAndPathReplay) {
  struct Case {
    const char* Element;
    std::vector<std::string> Expected;
  } cases[] = {
      {"<rect width='10' height='10' fill='#f00' stroke='#00f' stroke-width='2'/>",
       {"FillStrokePath 2 0 #FF0000FF #0000FFFF"}},
      {"<rect width='10' height='10' fill='#f00' stroke='#00f' paint-order='stroke'/>",
       {"StrokePath 1 #0000FFFF", "FillPath 0 #FF0000FF"}},
      {"<rect width='10' height='10' fill='url(#g)' stroke='#00f'/>",
       {"FillPathLinear 0", "StrokePath 1 #0000FFFF"}},
      {"<rect width='10' height='10' fill='url(#one)'/>", {"FillPath 0 #00FF00FF"}},
      {"<rect width='10' height='10' fill='url(#none)' stroke='none'/>", {"EndPath"}},
      {"<rect width='10' height='10' fill='#f00' fill-opacity='0.5' fill-rule='evenodd'/>",
       {"FillPath 1 #FF000080"}},
  };
  const std::string defs =
      "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' "
      "stop-color='blue'/></linearGradient><linearGradient id='one'><stop offset='0' "
      "stop-color='lime'/></linearGradient><linearGradient id='none'/>";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Element);
    Draw(defs + c.Element);
    EXPECT_EQ(Paints(), c.Expected);
  }
  // The stroke after a gradient fill replays the recorded outline exactly.
  Draw(defs + "<path d='M1 2 L30 2 C40 5 40 20 30 25 Z' fill='url(#g)' stroke='blue'/>");
  const std::vector<std::string> path = Canvas.Log({"MoveTo", "LineTo", "BezierTo", "ClosePath"});
  ASSERT_EQ(path.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(path.begin(), path.begin() + 4),
            std::vector<std::string>(path.begin() + 4, path.end()));
  EXPECT_EQ(path[0], "MoveTo 1 2");
}

// Content repeated through use may cover each pixel of the drawing a
// hundred times over: a fan-out of translucent circles that each cover the
// canvas stops there, a sheet of small shapes draws whole, and what follows
// the fan-out still draws.
TEST_F(SvgCanvasTest, RepeatedContentCoversEachPixelABoundedNumberOfTimes) {
  const auto fanOut = [](const std::string& Shape) {
    std::string body = "<defs>" + Shape + "<g id='a'>";
    for (int i = 0; i < 100; ++i) body += "<use href='#s'/>";
    body += "</g></defs>";
    for (int i = 0; i < 100; ++i) body += "<use href='#a'/>";
    return body + "<rect x='40' width='2' height='2' fill='lime'/>";
  };
  Draw(fanOut("<circle id='s' cx='50' cy='50' r='80' fill='teal' opacity='0.5'/>"));
  const int covering = Canvas.CountOf("FillPath");
  EXPECT_GT(covering, 10);
  EXPECT_LT(covering, 110) << "a layer and a fill of the whole drawing each";
  EXPECT_EQ(Paints().back(), "FillPath 0 #00FF00FF") << "the rect after the fan-out";
  EXPECT_EQ(Canvas.CountOf("PushOpacity"), Canvas.CountOf("PopOpacity"));

  Draw(fanOut("<circle id='s' cx='50' cy='50' r='0.5' fill='teal' opacity='0.5'/>"));
  EXPECT_EQ(Canvas.CountOf("FillPath"), 10000 + 1) << "small shapes draw whole";
}

// Long paths in repeated content draw from a budget of the work the canvas
// spends on them: instances of a long scribble draw until it is spent and
// the outlines of the rest are not even built, while a sheet of long chart
// lines draws whole.
TEST_F(SvgCanvasTest, LongPathsInRepeatedContentCostBoundedWork) {
  // Three levels of eight uses: 512 instances.
  const auto fanOut = [](const std::string& D, const std::string& Paint) {
    std::string body = "<defs><path id='p0' d='" + D + "' " + Paint + "/>";
    for (int level = 1; level <= 3; ++level) {
      body += "<g id='p" + std::to_string(level) + "'>";
      for (int i = 0; i < 8; ++i) body += "<use href='#p" + std::to_string(level - 1) + "'/>";
      body += "</g>";
    }
    return body + "</defs><use href='#p3'/><rect x='40' width='2' height='2' fill='lime'/>";
  };
  std::string scribble = "M0 0";
  uint32_t seed = 3;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245 + 12345;
    scribble += "L" + std::to_string((seed >> 8) % 100) + " " + std::to_string((seed >> 20) % 100);
  }
  Draw(fanOut(scribble, "fill='none' stroke='black' stroke-width='0.2'"));
  const int drawn = Canvas.CountOf("StrokePath");
  EXPECT_GT(drawn, 10);
  EXPECT_LT(drawn, 200);
  EXPECT_LE(Canvas.CountOf("LineTo"), (drawn + 1) * 2000 + 3)
      << "past the one that spends the budget, outlines are not built";
  EXPECT_EQ(Paints().back(), "FillPath 0 #00FF00FF") << "the rect after the fan-out";

  std::string chart = "M0 50";
  for (int i = 1; i <= 1500; ++i) {
    char step[48];
    std::snprintf(step, sizeof step, "L%.3f %.3f", i / 15.0, 50 + 30 * std::sin(i / 100.0));
    chart += step;
  }
  Draw(fanOut(chart, "fill='none' stroke='navy' stroke-width='0.5'"));
  EXPECT_EQ(Canvas.CountOf("StrokePath"), 512) << "every chart line";
  EXPECT_EQ(Canvas.CountOf("LineTo"), 512 * 1500 + 3) << "and the rect";
}

TEST_F(SvgCanvasTest, BoundingBoxGradientNeedsAnExtent) {
  const std::string defs =
      "<linearGradient id='box'><stop offset='0' stop-color='red'/><stop offset='1' "
      "stop-color='blue'/></linearGradient><linearGradient id='user' href='#box' "
      "gradientUnits='userSpaceOnUse' x2='50'/>";
  Draw(defs + "<line x1='0' y1='5' x2='50' y2='5' stroke='url(#box)'/>");
  EXPECT_EQ(Canvas.CountOf("StrokePathLinear"), 0);
  EXPECT_EQ(Canvas.CountOf("EndPath"), 1);
  Draw(defs + "<line x1='0' y1='5' x2='50' y2='5' stroke='url(#user)'/>");
  EXPECT_EQ(Canvas.CountOf("StrokePathLinear"), 1);
}

// A period of thousands of stops is not unrolled: the layer holds one
// period and repeats or reflects it, however many periods the box spans.
TEST(SvgSpreadStops, ManyStopsLeaveThePeriodsToTheCanvas) {
  TMarroSvgGradient g("g", 0);
  for (int i = 0; i < 2000; ++i)
    g.Stops.push_back({i / 1999.0f, TMarroWebColor::Create(uint8_t(i), 0, 0, 255)});
  g.HasSpread = true;
  for (const uint8_t spread : {uint8_t(1), uint8_t(2)}) {
    g.Spread = spread;
    TMarroLinearGradientLayer layer;
    TMarroSvgCanvasRenderer::AddSpreadStops(layer, g, {0, 0}, {1, 0}, 0, 0, 300, 300, 1);
    EXPECT_EQ(layer.ColorPoints.size(), 2000u);
    EXPECT_EQ(layer.Spread, spread);
    EXPECT_FLOAT_EQ(layer.StartPoint.X, 0);
    EXPECT_FLOAT_EQ(layer.EndPoint.X, 1);
  }
}

TEST(SvgSpreadStops, RepeatAndReflectUnrollPeriodsOverTheBox) {
  TMarroSvgGradient g("g", 0);
  g.Stops = {{0.25f, TMarroWebColor::Create(255, 0, 0, 255)},
             {0.75f, TMarroWebColor::Create(0, 0, 255, 255)}};
  g.HasSpread = true;

  g.Spread = 1;  // repeat over a box three gradient lengths wide, starting at 0
  TMarroLinearGradientLayer repeat;
  TMarroSvgCanvasRenderer::AddSpreadStops(repeat, g, {0, 0}, {10, 0}, 0, 0, 30, 5, 1);
  EXPECT_FLOAT_EQ(repeat.StartPoint.X, 0);
  EXPECT_FLOAT_EQ(repeat.EndPoint.X, 30);
  ASSERT_EQ(repeat.ColorPoints.size(), 6u);
  EXPECT_NEAR(repeat.ColorPoints[2].Offset, 1 / 3.0f + 0.25f / 3, 1e-6);
  EXPECT_EQ(repeat.ColorPoints[2].Color.Red, 255);

  g.Spread = 2;  // reflect: odd periods run backwards
  TMarroLinearGradientLayer reflect;
  TMarroSvgCanvasRenderer::AddSpreadStops(reflect, g, {0, 0}, {10, 0}, 0, 0, 20, 5, 0.5f);
  ASSERT_EQ(reflect.ColorPoints.size(), 4u);
  EXPECT_NEAR(reflect.ColorPoints[2].Offset, 0.5f + 0.25f * 0.5f, 1e-6);
  EXPECT_EQ(reflect.ColorPoints[2].Color.Blue, 255);
  EXPECT_EQ(reflect.ColorPoints[2].Color.Alpha, 128);

  // A path a thousand gradient lengths long: 256 periods about the middle.
  g.Spread = 1;
  TMarroLinearGradientLayer many;
  TMarroSvgCanvasRenderer::AddSpreadStops(many, g, {0, 0}, {1, 0}, 0, 0, 1000, 1, 1);
  EXPECT_EQ(many.ColorPoints.size(), 512u);
  EXPECT_FLOAT_EQ(many.StartPoint.X, 500 - 128);
  EXPECT_FLOAT_EQ(many.EndPoint.X, 500 + 128);

  // Pad, and a vector of no length, keep the stops as written.
  g.Spread = 0;
  TMarroLinearGradientLayer pad;
  TMarroSvgCanvasRenderer::AddSpreadStops(pad, g, {0, 0}, {10, 0}, 0, 0, 1000, 1, 1);
  EXPECT_EQ(pad.ColorPoints.size(), 2u);
  EXPECT_FLOAT_EQ(pad.EndPoint.X, 10);
}

// A stop written after a later one keeps its place in the colour sequence:
// its offset rises to the largest before it, also in reflected periods.
TEST(SvgSpreadStops, StopsBelowAnEarlierOffsetKeepTheirOrder) {
  TMarroSvgGradient g("g", 0);
  g.Stops = {{0.0f, TMarroWebColor::Create(255, 0, 0, 255)},
             {0.7f, TMarroWebColor::Create(255, 255, 0, 255)},
             {0.1f, TMarroWebColor::Create(0, 128, 0, 255)}};
  TMarroLinearGradientLayer pad;
  TMarroSvgCanvasRenderer::AddSpreadStops(pad, g, {0, 0}, {10, 0}, 0, 0, 10, 1, 1);
  ASSERT_EQ(pad.ColorPoints.size(), 3u);
  EXPECT_FLOAT_EQ(pad.ColorPoints[1].Offset, 0.7f);
  EXPECT_FLOAT_EQ(pad.ColorPoints[2].Offset, 0.7f);
  EXPECT_EQ(pad.ColorPoints[2].Color.Green, 128);

  g.HasSpread = true;
  g.Spread = 2;
  TMarroLinearGradientLayer reflect;
  TMarroSvgCanvasRenderer::AddSpreadStops(reflect, g, {0, 0}, {10, 0}, 0, 0, 20, 1, 1);
  ASSERT_EQ(reflect.ColorPoints.size(), 6u);
  // The backward period starts with the green stop at its mirrored place.
  EXPECT_FLOAT_EQ(reflect.ColorPoints[3].Offset, 0.5f + 0.3f * 0.5f);
  EXPECT_EQ(reflect.ColorPoints[3].Color.Green, 128);
  for (size_t k = 1; k < reflect.ColorPoints.size(); ++k)
    EXPECT_GE(reflect.ColorPoints[k].Offset, reflect.ColorPoints[k - 1].Offset) << k;
}

TEST_F(SvgCanvasTest, MaskPushesAndPopsInPairs) {
  const std::string image = "data:image/x-test;base64,SU1H";  // "IMG"
  struct Case {
    std::string Mask;
    int Pushed;
  } cases[] = {
      {"<image href='" + image + "' width='10' height='10'/>", 1},
      {"<image href='data:image/x-test;base64,Tk9O' width='10' height='10'/>", 0},
      {"<image href='" + image + "' width='0' height='10'/>", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Mask);
    Draw("<mask id='m'>" + c.Mask +
         "</mask><g mask='url(#m)'><rect width='5' height='5' mask='url(#m)'/></g>");
    EXPECT_EQ(Canvas.CountOf("PushImageMask"), 2 * c.Pushed);
    EXPECT_EQ(Canvas.CountOf("PopImageMask"), 2 * c.Pushed);
    EXPECT_TRUE(Renderer.MaskStack.empty());
    EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
  }
  // Shapes in a mask clip with the even-odd rule.
  Draw(
      "<mask id='m'><rect width='5' height='5'/><rect width='3' height='3'/></mask>"
      "<rect width='5' height='5' mask='url(#m)'/>");
  EXPECT_EQ(Canvas.Log({"PushPathClip"}), std::vector<std::string>{"PushPathClip 1"});
}

TEST_F(SvgCanvasTest, ImageCacheDecodesEachDataUriOnce) {
  const std::string broken = "data:image/png;base64,Tk9U";  // decodes, but to no image
  Draw("<image href='" + broken + "' width='10' height='10'/><image href='" + broken +
       "' width='10' height='10'/>");
  EXPECT_EQ(Canvas.CountOf("LoadImageStream"), 1);
  EXPECT_EQ(Canvas.CountOf("DrawImage"), 0);
  Draw(
      "<image href='data:image/x,IMG' width='4' height='4'/>"
      "<image href='data:image/x,IMG' x='5' width='4' height='4'/>");
  EXPECT_EQ(Canvas.CountOf("LoadImageStream"), 1);
  EXPECT_EQ(Canvas.CountOf("DrawImage"), 2);

  const std::string longUri = "data:image/png;base64," + std::string(300, 'A');
  const std::string key = TMarroSvgCanvasRenderer::ImageCacheKey(longUri);
  EXPECT_TRUE(key.starts_with("data:322:")) << key;
  EXPECT_EQ(key.size(), std::string("data:322:").size() + 16);
  EXPECT_NE(key, TMarroSvgCanvasRenderer::ImageCacheKey(longUri.substr(0, 321) + "B"));
  EXPECT_EQ(TMarroSvgCanvasRenderer::ImageCacheKey("data:short"), "data:short");
}

TEST_F(SvgCanvasTest, OnlyPicturesStayInsideTheirImageRectangle) {
  Draw("");
  EXPECT_TRUE(Renderer.ImageStaysInRect("data:image/x,IMG"));
  EXPECT_FALSE(Renderer.ImageStaysInRect(
      "data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'><rect width='9' "
      "height='9'/></svg>"));
  EXPECT_TRUE(Renderer.ImageStaysInRect("data:image/png;base64,Tk9U")) << "draws nothing";
}

TEST_F(SvgCanvasTest, PatternTilesAreRasterisedOnceOrDrawnInPlace) {
  const std::string pattern =
      "<pattern id='p' width='0.25' height='0.25'><rect width='5' height='5'/></pattern>";
  Canvas.OffscreenSupported = true;
  Draw(pattern + "<rect width='100' height='100' fill='url(#p)'/>");
  EXPECT_EQ(Canvas.Log({"BeginOffscreen"}), std::vector<std::string>{"BeginOffscreen 25 25"});
  const std::vector<std::string> tiled = Canvas.Log({"DrawImageTiled"});
  ASSERT_FALSE(tiled.empty());
  EXPECT_TRUE(tiled[0].ends_with(" 0 0 25 25 0 0 100 100")) << tiled[0];

  // One tile: drawn in place, clipped to its rectangle, without a surface.
  Draw(
      "<pattern id='q' patternUnits='userSpaceOnUse' width='25' height='25'><rect width='5' "
      "height='5'/></pattern><rect width='25' height='25' fill='url(#q)'/>");
  EXPECT_EQ(Canvas.CountOf("BeginOffscreen"), 0);
  EXPECT_EQ(Canvas.CountOf("PushPathClip"), 2);  // the shape, then the tile
  EXPECT_EQ(Canvas.CountOf("FillPath"), 1);      // the tile's content

  // Half opacity composites the whole pattern once.
  Canvas.OffscreenSupported = false;
  Draw(pattern + "<rect width='100' height='100' fill='url(#p)' fill-opacity='0.5'/>");
  EXPECT_EQ(Canvas.CountOf("PushOpacity"), 1);
  EXPECT_EQ(Canvas.CountOf("FillPath"), 16);
  EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
}

// Every shape filled with one pattern at one size draws from the same
// rasterised tile; a tile larger than the area it covers is not rasterised
// at all but drawn in place.
TEST_F(SvgCanvasTest, APatternTileIsRasterisedOncePerSize) {
  Canvas.OffscreenSupported = true;
  const std::string shapes =
      "<pattern id='p' width='0.25' height='0.25'><rect width='5' height='5'/></pattern>"
      "<rect width='40' height='40' fill='url(#p)'/><rect x='50' width='40' height='40' "
      "fill='url(#p)'/><circle cx='50' cy='70' r='20' fill='url(#p)'/>";
  Draw(shapes);
  // The rectangles and the circle's box are alike: one tile of 10 x 10.
  EXPECT_EQ(Canvas.Log({"BeginOffscreen"}), std::vector<std::string>{"BeginOffscreen 10 10"});
  EXPECT_EQ(Canvas.CountOf("DrawImageTiled"), 3);
  EXPECT_EQ(Canvas.CountOf("FillPath"), 1) << "the tile's content";
  // At half the scale, a tile of half the pixels.
  Canvas.ScaleX = Canvas.ScaleY = 0.5f;
  Draw(shapes);
  EXPECT_EQ(Canvas.Log({"BeginOffscreen"}), std::vector<std::string>{"BeginOffscreen 5 5"});
  Canvas.ScaleX = Canvas.ScaleY = 1;

  // Tiles of 10 x 2,000 pixels over a box of 100 x 100: ten copies, each
  // clipped to the box, rather than a tile twenty times the box.
  Draw(
      "<pattern id='q' patternUnits='userSpaceOnUse' width='10' height='2000'><rect width='5' "
      "height='5'/></pattern><rect width='100' height='100' fill='url(#q)'/>");
  EXPECT_EQ(Canvas.CountOf("BeginOffscreen"), 0);
  EXPECT_EQ(Canvas.CountOf("FillPath"), 10);
}

// Shapes smaller than the tile that fills them, as a hatch's regions on a
// map are: the first draws its tile in place, as any shape filled by a copy
// or two of it does; from the second on, the tile is rasterised once at
// that size and every shape draws from it. With the tiles not kept (tests
// only), each shape rasterises it anew and frees it.
TEST_F(SvgCanvasTest, ASmallTileSharedByManySmallShapesIsRasterisedOnce) {
  Canvas.OffscreenSupported = true;
  std::string shapes =
      "<pattern id='h' patternUnits='userSpaceOnUse' width='12' height='12'><circle cx='3' "
      "cy='3' r='1'/><circle cx='9' cy='8' r='1'/></pattern>";
  for (int i = 0; i < 5; ++i)
    shapes += "<rect x='" + std::to_string(20 * i) + "' width='10' height='10' fill='url(#h)'/>";
  Draw(shapes);
  EXPECT_EQ(Canvas.Log({"BeginOffscreen"}), std::vector<std::string>{"BeginOffscreen 12 12"});
  EXPECT_EQ(Canvas.CountOf("DrawImageTiled"), 4);
  EXPECT_EQ(Canvas.CountOf("FillPath"), 2 + 2) << "the first shape's tile, then the raster's";
  EXPECT_EQ(Canvas.CountOf("FreeImage"), 1) << "at the end of the drawing";

  Renderer.KeepPatternTiles = false;
  Draw(shapes);
  EXPECT_EQ(Canvas.CountOf("BeginOffscreen"), 4);
  EXPECT_EQ(Canvas.CountOf("DrawImageTiled"), 4);
  EXPECT_EQ(Canvas.CountOf("FreeImage"), 4);
  Renderer.KeepPatternTiles = true;
}

// Tiles of about 16 MB each, one for each size: four fit in what a drawing
// keeps, so the fifth and sixth push out the oldest; the sixth is found
// again, the first is rasterised anew.
TEST_F(SvgCanvasTest, PatternTilesKeptStayWithinTheirBytesOldestGoingFirst) {
  Canvas.OffscreenSupported = true;
  Canvas.ScaleX = Canvas.ScaleY = 20;
  std::string shapes = "<pattern id='p' width='0.25' height='0.25'><rect width='0.1' "
                       "height='0.1'/></pattern>";
  for (const int width : {400, 401, 402, 403, 404, 405, 405, 400})
    shapes += "<rect width='" + std::to_string(width) + "' height='400' fill='url(#p)'/>";
  Draw(shapes);
  EXPECT_EQ(Canvas.Log({"BeginOffscreen"}),
            (std::vector<std::string>{"BeginOffscreen 2000 2000", "BeginOffscreen 2005 2000",
                                      "BeginOffscreen 2010 2000", "BeginOffscreen 2015 2000",
                                      "BeginOffscreen 2020 2000", "BeginOffscreen 2025 2000",
                                      "BeginOffscreen 2000 2000"}));
  EXPECT_EQ(Canvas.CountOf("FreeImage"), 7) << "three pushed out, the last four at the end";
  Canvas.ScaleX = Canvas.ScaleY = 1;
}

TEST_F(SvgCanvasTest, ClipPathWithNoOutlineHidesTheElement) {
  struct Case {
    const char* Clip;
    int Fills;
  } cases[] = {
      {"<clipPath id='c'><rect width='0' height='5'/></clipPath>", 0},
      {"<clipPath id='c'/>", 0},
      {"<clipPath id='c'><rect width='5' height='5'/></clipPath>", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Clip);
    Draw(std::string(c.Clip) + "<rect width='50' height='50' clip-path='url(#c)'/>" +
         "<g clip-path='url(#c)'><rect width='50' height='50'/></g>");
    EXPECT_EQ(Canvas.CountOf("FillPath"), 2 * c.Fills);
    EXPECT_EQ(Canvas.CountOf("PushPathClip"), 2 * c.Fills);
    EXPECT_EQ(Canvas.CountOf("SaveState"), Canvas.CountOf("RestoreState"));
  }
}

TEST_F(SvgCanvasTest, FactoryIsInstalledWhenTheProgramStarts) {
  const std::unique_ptr<TMarroSvgRendererBase> renderer = CreateSvgCanvasRenderer(Canvas);
  EXPECT_NE(dynamic_cast<TMarroSvgCanvasRenderer*>(renderer.get()), nullptr);
}

TEST_F(SvgCanvasTest, ClipContentThatMultipliesThroughUseIsBounded) {
  // Ten levels of ten uses each would visit ten billion elements.
  std::string uses;
  for (int i = 0; i < 10; ++i) uses += "<use href='#g'/>";
  Draw("<clipPath id='c'><g id='g'><rect width='5' height='5'/>" + uses +
       "</g></clipPath><rect width='50' height='50' clip-path='url(#c)'/>");
  EXPECT_EQ(Canvas.CountOf("PushPathClip"), 1);
  EXPECT_EQ(Canvas.CountOf("FillPath"), 1);
  EXPECT_LE(Canvas.CountOf("MoveTo"), 100000 + 4);
}

TEST_F(SvgCanvasTest, SelfReferencingSvgImageStopsAfterAFewLevels) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("svg-self-" + std::to_string(getpid()) + ".svg");
  {
    std::ofstream out(file);
    out << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'><rect width='5' "
           "height='5'/><image href='"
        << file.string() << "' width='10' height='10'/></svg>";
  }
  Draw("<image href='" + file.string() + "' width='100' height='100'/>");
  std::filesystem::remove(file);
  // The outer document plus three nested images draw; the next level does not.
  EXPECT_EQ(Canvas.CountOf("FillPath"), 3);
  EXPECT_LE(Canvas.CountOf("LoadSvgImage"), 4);
  Draw("<rect width='5' height='5'/>");  // the bound is per draw, not spent for good
  EXPECT_EQ(Canvas.CountOf("FillPath"), 1);
}

TEST_F(SvgCanvasTest, DrawInRectFitsTheViewBoxUniformly) {
  const std::string text =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 50' overflow='hidden'/>";
  float w = 0, h = 0;
  ASSERT_TRUE(Renderer.LoadFromText(text.data(), int32_t(text.size()), w, h));
  Renderer.DrawInRect(0, 0, 200, 200);
  EXPECT_EQ(Canvas.Log({"ApplyTransform", "PushClipRect"}),
            (std::vector<std::string>{"ApplyTransform 1 0 0 1 0 0", "ApplyTransform 1 0 0 1 0 50",
                                      "ApplyTransform 2 0 0 2 0 0",
                                      "PushClipRect 0 0 100 50 0 0 0 0 0 0 0 0"}));
}

// --- The walk, on the recording back end -------------------------------------------------------

class SvgWalkTest : public SvgDocumentTest {
 protected:
  void Render(const std::string& Body) {
    ASSERT_TRUE(
        Load("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>" + Body + "</svg>"));
    Renderer.Ops.clear();
    Renderer.Render();
  }
  int Count(const std::string& Op) const {
    return int(std::count(Renderer.Ops.begin(), Renderer.Ops.end(), Op));
  }
  bool Has(const std::string& Op) const { return Count(Op) > 0; }
};

TEST_F(SvgWalkTest, UseOfASymbolScalesItsViewBoxToTheUseSize) {
  Render(
      "<symbol id='s' viewBox='0 0 10 10'><rect width='1' height='1'/></symbol>"
      "<use href='#s' width='100' height='50'/>");
  EXPECT_TRUE(Has("transform 10 0 0 5 0 0"));
  Render(
      "<symbol id='s' viewBox='0 0 10 10'><rect width='1' height='1'/></symbol>"
      "<use href='#s' x='3'/>");
  EXPECT_TRUE(Has("transform 1 0 0 1 3 0"));
  EXPECT_EQ(Count("draw"), 1);
}

// Dashes start where the outline starts: at the rightmost point, running
// clockwise (towards +y first).
TEST_F(SvgWalkTest, CirclesAndEllipsesStartAtTheirRightmostPoint) {
  struct Case {
    const char* Element;
    const char* Move;
    const char* FirstCurveEnd;
  } cases[] = {
      {"<circle cx='50' cy='40' r='10' stroke='red' stroke-dasharray='5'/>", "M 60 40", "50 50"},
      {"<ellipse cx='50' cy='40' rx='20' ry='10'/>", "M 70 40", "50 50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Element);
    Render(c.Element);
    ASSERT_GE(Renderer.Ops.size(), 5u);
    const auto move = std::find(Renderer.Ops.begin(), Renderer.Ops.end(), std::string(c.Move));
    ASSERT_NE(move, Renderer.Ops.end());
    ASSERT_NE(move + 1, Renderer.Ops.end());
    EXPECT_TRUE((move + 1)->ends_with(c.FirstCurveEnd)) << *(move + 1);
    // Four quarters bring the outline back to its start.
    ASSERT_LT(move + 5, Renderer.Ops.end());
    EXPECT_TRUE((move + 4)->ends_with(std::string(c.Move).substr(2))) << *(move + 4);
  }
}

TEST_F(SvgWalkTest, NegativeCornerRadiiCountAsAuto) {
  struct Case {
    const char* Element;
    const char* Move;  // the outline's first point shows the corner radius
  } cases[] = {
      {"<rect x='10' y='10' width='50' height='50' rx='-5' ry='8'/>", "M 18 10"},
      {"<rect x='10' y='10' width='50' height='50' rx='6' ry='-5'/>", "M 16 10"},
      {"<rect x='10' y='10' width='50' height='50' rx='-6' ry='-5'/>", "M 10 10"},
      {"<rect x='10' y='10' width='50' height='50' rx='6' ry='0'/>", "M 16 10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Element);
    Render(c.Element);
    ASSERT_FALSE(Renderer.Ops.empty());
    EXPECT_TRUE(Has(c.Move));
  }
}

TEST_F(SvgWalkTest, SwitchDrawsTheFirstMatchingChild) {
  struct Case {
    const char* Second;
    const char* FirstSide;  // of the rect drawn
  } cases[] = {
      {"<rect id='b' width='2' height='2' systemLanguage='en'/>", "L 2 0"},
      {"<rect id='b' width='2' height='2' systemLanguage='fr'/>", "L 1 0"},
      {"<rect id='b' width='2' height='2' systemLanguage='EN-us, de'/>", "L 1 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Second);
    Render(std::string("<switch><rect width='1' height='1'/>") + c.Second + "</switch>");
    EXPECT_EQ(Count("draw"), 1);
    std::string sides;
    for (const std::string& op : Renderer.Ops)
      if (op.starts_with("L ") && sides.empty()) sides = op;
    EXPECT_EQ(sides, c.FirstSide);
  }
}

TEST_F(SvgWalkTest, UseNestingStopsAtTenLevels) {
  // Uses u1 .. uN, each referring to the next, the last to a rect; the
  // document draws u1.
  const auto chain = [](int Uses) {
    std::string body = "<defs><rect id='u" + std::to_string(Uses + 1) + "' width='1' height='1'/>";
    for (int i = Uses; i >= 2; --i)
      body += "<use id='u" + std::to_string(i) + "' href='#u" + std::to_string(i + 1) + "'/>";
    return body + "</defs><use href='#u2'/>";
  };
  Render(chain(10));
  EXPECT_EQ(Count("draw"), 1);
  Render(chain(11));
  EXPECT_EQ(Count("draw"), 0);
  EXPECT_EQ(Renderer.UseDepth, 0);
  // A use of its own ancestor draws nothing; a use of an unknown id neither.
  Render("<g id='g'><rect width='1' height='1'/><use href='#g'/><use href='#nothing'/></g>");
  EXPECT_EQ(Count("draw"), 1);
}

TEST_F(SvgWalkTest, DrawBudgetEndsExponentialDocumentsPromptly) {
  std::string body = "<defs><rect id='l0' width='1' height='1'/>";
  for (int level = 1; level <= 7; ++level) {
    body += "<g id='l" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) body += "<use href='#l" + std::to_string(level - 1) + "'/>";
    body += "</g>";
  }
  body += "</defs><use href='#l7'/>";
  Render(body);
  EXPECT_EQ(Renderer.DrawBudget, 0);
  EXPECT_LT(Count("draw"), 100000);
  EXPECT_GT(Count("draw"), 10000);
  EXPECT_EQ(Renderer.UseDepth, 0);
  EXPECT_EQ(Count("save"), Count("restore"));
}

// A thousand uses of a group of a thousand uses: the uses of the first
// level are free, the rects they draw (the second level) stop at the
// budget, and what follows the fan-out still draws.
TEST_F(SvgWalkTest, UseFanOutStopsAtTheBudgetAndTheRestOfTheDrawingStays) {
  std::string body = "<defs><rect id='r' width='1' height='1'/><g id='a'>";
  for (int i = 0; i < 1000; ++i) body += "<use href='#r'/>";
  body += "</g></defs>";
  for (int i = 0; i < 1000; ++i) body += "<use href='#a'/>";
  Render(body);
  const int fanOut = Count("draw");
  EXPECT_EQ(Renderer.DrawBudget, 0);
  EXPECT_EQ(fanOut, 100000);
  Render(body + "<rect x='50' width='1' height='1'/>");
  EXPECT_EQ(Count("draw"), fanOut + 1) << "the rect after the fan-out";
  EXPECT_EQ(Renderer.UseDepth, 0);
  EXPECT_EQ(Count("save"), Count("restore"));
}

// A recording back end whose clip lets through what lies left of x = 10,
// counting the boxes it is asked about.
class TWindowRenderer : public TRecordingSvgRenderer {
 public:
  int64_t Asked = 0;
  bool BoxOutsideClip(float X, float, float, float) override {
    ++Asked;
    return X >= 10;
  }
};

// 600 uses of a use of a group of 10,000 rects of which the clip shows
// one: each instance skips the rest without drawing or counting them as
// draws, but skipping nested content is work as well. The skips end at
// their budget of 5 million, each one after that costs a draw, and the
// walk stops at the draw budget. One level less, the rects are the first
// level of the uses: none is cut, and no budget is spent.
TEST(SvgWalkBudgets, SkippingWhatTheClipHidesEndsAtItsBudget) {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><defs><g id='a'><rect "
      "width='1' height='1'/>";
  for (int i = 1; i < 10000; ++i) svg += "<rect x='20' width='1' height='1'/>";
  svg += "</g><g id='b'><use href='#a'/></g></defs>";
  const auto draw = [&](const char* Used, TWindowRenderer& Renderer) {
    std::string document = svg;
    for (int i = 0; i < 600; ++i) document += std::string("<use href='#") + Used + "'/>";
    document += "</svg>";
    float w = 0, h = 0;
    ASSERT_TRUE(Renderer.LoadFromText(document.data(), int32_t(document.size()), w, h));
    Renderer.Render();
  };
  TWindowRenderer nested;
  draw("b", nested);
  const auto draws = std::count(nested.Ops.begin(), nested.Ops.end(), "draw");
  EXPECT_GT(draws, 500) << "the rect the clip shows, in every instance until the budgets end";
  EXPECT_LT(draws, 600);
  EXPECT_EQ(nested.SkipBudget, 0);
  EXPECT_EQ(nested.DrawBudget, 0);
  EXPECT_LE(nested.Asked, 5000000 + 100000 + 2 * 600);
  TWindowRenderer firstLevel;
  draw("a", firstLevel);
  EXPECT_EQ(std::count(firstLevel.Ops.begin(), firstLevel.Ops.end(), "draw"), 600);
  EXPECT_EQ(firstLevel.SkipBudget, 5000000);
  EXPECT_EQ(firstLevel.DrawBudget, 100000);
}

// Three levels of ten uses of a 600-segment path, an icon sheet of a
// thousand instances: every instance draws its whole outline, built once.
TEST_F(SvgWalkTest, UsesOfALongPathDrawEveryInstanceFromOneBuild) {
  std::string d = "M0 0";
  for (int i = 0; i < 300; ++i) d += "L10 10a1 1 0 0 1 -10 0";
  std::string body = "<defs><path id='p0' d='" + d + "' stroke='black'/>";
  for (int level = 1; level <= 3; ++level) {
    body += "<g id='p" + std::to_string(level) + "'>";
    for (int i = 0; i < 10; ++i) body += "<use href='#p" + std::to_string(level - 1) + "'/>";
    body += "</g>";
  }
  body += "</defs><use href='#p3'/><rect x='50' width='1' height='1'/>";
  Render(body);
  EXPECT_EQ(Count("draw"), 1000 + 1) << "every instance and the rect";
  EXPECT_EQ(Count("M 0 0"), 1000);
  ASSERT_EQ(Renderer.PathData.size(), 1u);
  const size_t outline = Renderer.PathData.begin()->second.Outline.size();
  EXPECT_GE(outline, 601u) << "the arcs as curves";
  EXPECT_EQ(std::count_if(
                Renderer.Ops.begin(), Renderer.Ops.end(),
                [](const std::string& Op) { return Op.starts_with("L ") || Op.starts_with("C "); }),
            int64_t(1000 * (outline - 1) + 3))
      << "each instance's outline whole, and the rect's";
  EXPECT_EQ(Renderer.UseDepth, 0);
  EXPECT_EQ(Count("save"), Count("restore"));
}

// A translucent group around one element passes its opacity on to that
// element's layer: nested groups make one layer of their product. A group
// of two children keeps its own.
TEST_F(SvgWalkTest, TranslucentGroupsAroundOneElementShareItsLayer) {
  std::string nested;
  for (int i = 0; i < 200; ++i) nested += "<g opacity='0.5'>";
  nested += "<rect width='100' height='100'/>";
  for (int i = 0; i < 200; ++i) nested += "</g>";
  Render(nested);
  EXPECT_EQ(std::count_if(Renderer.Ops.begin(), Renderer.Ops.end(),
                          [](const std::string& Op) { return Op.starts_with("opacity"); }),
            1);
  EXPECT_EQ(Count("draw"), 1);
  EXPECT_EQ(Count("end opacity"), 1);

  Render("<g opacity='0.5'><g opacity='0.5'><rect width='10' height='10' opacity='0.5'/></g></g>");
  EXPECT_TRUE(Has("opacity in 0.12 0 0 10 10")) << Renderer.Ops[0];
  Render(
      "<g opacity='0.5' clip-path='url(#c)'><g transform='translate(5 5)' opacity='0.5'><rect "
      "width='10' height='10'/></g></g><clipPath id='c'><rect width='50' height='50'/>"
      "</clipPath>");
  EXPECT_TRUE(Has("opacity in 0.25 0 0 10 10"));
  Render(
      "<g opacity='0.5'><rect width='10' height='10'/><rect x='20' width='10' "
      "height='10'/></g>");
  EXPECT_TRUE(Has("opacity in 0.5 0 0 30 10"));
}

// A translucent group or element gets a layer as large as what it draws
// (left, top, width, height in its user space, strokes included), or an
// unbounded one where that is not known.
TEST_F(SvgWalkTest, TranslucentLayersAreBoundedByWhatTheyDraw) {
  const struct {
    const char* Case;
    std::string Body;
    const char* Layer;
  } cases[] = {
      {"a stroked path with a quadratic curve",
       "<g opacity='0.5'><path d='M10 10L30 10Q40 40 20 30Z' stroke='black' "
       "stroke-width='2'/></g>",
       "opacity in 0.5 6 6 34.67 34.67"},
      {"a half circle of arcs", "<g opacity='0.5'><path d='M0 50A50 50 0 0 1 100 50'/></g>",
       "opacity in 0.5 0 0 100 50"},
      {"a transformed polyline beside a dot",
       "<g opacity='0.5'><polyline points='2 1 10 5 20 1' "
       "transform='translate(5 5) scale(2)'/><rect x='9' y='7' width='1' height='1'/></g>",
       "opacity in 0.5 9 7 36 8"},
      {"a use of a path, moved",
       "<defs><path id='p' d='M0 0H10V10Z'/></defs><g opacity='0.5'><use href='#p' x='20' "
       "y='30'/></g>",
       "opacity in 0.5 20 30 10 10"},
      {"a use of a symbol, fitted",
       "<symbol id='s' viewBox='0 0 10 10'><rect width='10' height='5'/></symbol>"
       "<g opacity='0.5'><use href='#s' width='40' height='40'/></g>",
       "opacity in 0.5 0 0 40 20"},
      {"a picture", "<g opacity='0.5'><image href='a.png' x='5' y='5' width='10' height='20'/></g>",
       "opacity in 0.5 5 5 10 20"},
      {"a translucent path of its own", "<path d='M10 10H20V20Z' opacity='0.5'/>",
       "opacity in 0.5 10 10 10 10"},
      {"a translucent use of its own",
       "<defs><rect id='r' width='5' height='5'/></defs><use href='#r' x='10' opacity='0.5'/>",
       "opacity in 0.5 10 0 5 5"},
      {"text a back end cannot measure", "<g opacity='0.5'><text x='10' y='10'>a</text></g>",
       "opacity 0.5"},
      {"a drawing as an image", "<g opacity='0.5'><image href='a.svg' width='10' height='10'/></g>",
       "opacity 0.5"},
      {"a path with a marker at its end, turned and scaled with the pen",
       "<marker id='m' orient='auto'><rect width='5' height='4'/></marker><g opacity='0.5'><path "
       "d='M10 10V20' stroke='black' stroke-width='2' marker-end='url(#m)'/></g>",
       "opacity in 0.5 2 6 12 24"},
      {"a line with a marker at its start",
       "<marker id='m'><rect width='5' height='4'/></marker><g opacity='0.5'><line x1='30' "
       "y1='10' x2='40' y2='10' stroke='black' marker-start='url(#m)'/></g>",
       "opacity in 0.5 28 8 14 6"},
      {"a nested svg that clips to its rectangle",
       "<g opacity='0.5'><svg x='5' y='6' width='10' height='20' viewBox='0 0 1 1'><rect "
       "width='50' height='50'/></svg></g>",
       "opacity in 0.5 5 6 10 20"},
      {"a nested svg that shows its overflow, fitted",
       "<g opacity='0.5'><svg x='5' y='6' width='10' height='20' viewBox='0 0 1 2' "
       "overflow='visible'><rect y='1' width='2' height='1'/></svg></g>",
       "opacity in 0.5 5 16 20 10"},
      {"a switch, by the child it draws",
       "<g opacity='0.5'><switch><rect systemLanguage='fr' width='90' height='90'/><rect "
       "x='3' y='4' width='5' height='6'/></switch></g>",
       "opacity in 0.5 3 4 5 6"},
  };
  for (const auto& c : cases) {
    Render(c.Body);
    const auto layer = std::find_if(Renderer.Ops.begin(), Renderer.Ops.end(),
                                    [](const auto& Op) { return Op.starts_with("opacity"); });
    ASSERT_NE(layer, Renderer.Ops.end()) << c.Case;
    EXPECT_EQ(*layer, c.Layer) << c.Case;
  }

  // Two hundred nested groups, each after a rect inside the path's box:
  // each group is measured once, and every layer is bounded however much
  // it holds.
  std::string nested;
  for (int i = 0; i < 200; ++i)
    nested += "<rect x='1' y='2' width='1' height='1'/><g opacity='0.5'>";
  nested += "<path d='M1 2h3v4z'/>";
  for (int i = 0; i < 200; ++i) nested += "</g>";
  Render(nested);
  EXPECT_EQ(Count("opacity in 0.5 1 2 3 4"), 200);
  EXPECT_EQ(Count("opacity 0.5"), 0);
  EXPECT_EQ(Count("draw"), 201);
  // Each rect, group and the path measured once, none again.
  EXPECT_LE(Renderer.Extents.size(), 401u);
}

// An SVG picture shown many times at one size is drawn once, into a
// picture of its pixels at that size that is then drawn at every place,
// and shows what drawing it straight there shows; another size, or another
// current colour, draws it again. A drawing that reaches past its
// rectangle shows inside it only, and is drawn once as well.
TEST(SvgPictureTest, AnSvgPictureIsDrawnOncePerSize) {
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 20 20'><circle cx='10' cy='10' "
      "r='8' fill='currentColor'/><rect x='2' y='2' width='9' height='9' fill='orange' "
      "opacity='0.5'/></svg>";
  const auto draw = [](TMarroCanvas& Canvas, const auto& DrawOne) {
    for (int i = 0; i < 8; ++i) DrawOne(Canvas, 2.5f + float(i) * 25, 3, 20, 20);
    DrawOne(Canvas, 0, 40, 45, 45);
  };
  const auto canvas = CreateCairoCanvas();
  std::vector<TMarroCairoTraceEntry> trace;
  canvas->Trace = &trace;
  const auto fills = [&trace] {
    return std::count_if(trace.begin(), trace.end(),
                         [](const TMarroCairoTraceEntry& E) { return E.Op == "FillGeometry"; });
  };
  const uint64_t image = canvas->LoadSvgImage(svg.data(), int32_t(svg.size()));
  ASSERT_NE(image, 0u);
  canvas->BeginCapture(200, 100, TMarroWebColor::White());
  canvas->ApplyTransform(1, 0, 0, 1, 0.5f, 0);
  draw(*canvas, [image](TMarroCanvas& C, float X, float Y, float W, float H) {
    C.DrawImage(image, X, Y, W, H);
  });
  EXPECT_EQ(fills(), 4) << "two shapes at each of two sizes";

  // The same drawn straight, shape by shape, at every place.
  const auto straight = CreateCairoCanvas();
  TMarroSvgCanvasRenderer renderer(straight.get());
  float w = 0, h = 0;
  ASSERT_TRUE(renderer.LoadFromText(svg.data(), int32_t(svg.size()), w, h));
  straight->BeginCapture(200, 100, TMarroWebColor::White());
  straight->ApplyTransform(1, 0, 0, 1, 0.5f, 0);
  draw(*straight, [&renderer](TMarroCanvas&, float X, float Y, float W, float H) {
    renderer.DrawInRect(X, Y, W, H);
  });
  cairo_surface_t* a = canvas->CaptureBitmap.get();
  cairo_surface_t* b = straight->CaptureBitmap.get();
  cairo_surface_flush(a);
  cairo_surface_flush(b);
  int most = 0, painted = 0;
  for (int y = 0; y < 100; ++y) {
    const uint8_t* rowA = cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a);
    const uint8_t* rowB = cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b);
    for (int x = 0; x < 4 * 200; ++x) {
      most = std::max(most, std::abs(int(rowA[x]) - int(rowB[x])));
      painted += rowB[x] != 255;
    }
  }
  EXPECT_GT(painted, 3000);
  EXPECT_LE(most, 1) << "one level where the translucent square is blended otherwise";

  // Another current colour is another drawing.
  canvas->GetImageSvg(image)->SetCurrentColor(TMarroWebColor::Create(0, 0, 255, 255));
  canvas->DrawImage(image, 0, 40, 45, 45);
  EXPECT_EQ(fills(), 6);
  canvas->DrawImage(image, 50, 40, 45, 45);
  EXPECT_EQ(fills(), 6);

  // Content past the rectangle (no view box, overflow visible) is cut at
  // the rectangle: the page beside it stays as it was.
  const std::string wide =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect x='10' width='30' "
      "height='10' fill='black'/></svg>";
  const uint64_t reaching = canvas->LoadSvgImage(wide.data(), int32_t(wide.size()));
  ASSERT_NE(reaching, 0u);
  trace.clear();
  canvas->DrawImage(reaching, 100, 50, 20, 20);
  canvas->DrawImage(reaching, 150, 50, 20, 20);
  EXPECT_EQ(fills(), 1);
  cairo_surface_flush(a);
  const uint8_t* row = cairo_image_surface_get_data(a) + 55 * cairo_image_surface_get_stride(a);
  EXPECT_EQ(row[4 * 115], 0) << "inside the first picture's rectangle";
  EXPECT_EQ(row[4 * 135], 255) << "past the first picture's rectangle";
  EXPECT_EQ(row[4 * 165], 0) << "inside the second picture's rectangle";
  canvas->FreeImage(image);
  canvas->FreeImage(reaching);
  canvas->EndCapture();
  straight->EndCapture();
}

// A picture turned by 45 degrees shows inside its own box, not inside the
// upright rectangle around it.
TEST(SvgPictureTest, ATurnedPictureShowsInsideItsOwnBox) {
  const std::string wide =
      "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect x='10' width='30' "
      "height='10' fill='black'/></svg>";
  const auto canvas = CreateCairoCanvas();
  const uint64_t image = canvas->LoadSvgImage(wide.data(), int32_t(wide.size()));
  ASSERT_NE(image, 0u);
  canvas->BeginCapture(100, 50, TMarroWebColor::White());
  const float c = std::sqrt(0.5f);
  canvas->ApplyTransform(c, c, -c, c, 50, 10);
  canvas->DrawImage(image, 0, 0, 20, 20);
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  cairo_surface_flush(bitmap);
  const auto blue = [bitmap](int X, int Y) {
    return cairo_image_surface_get_data(bitmap)[Y * cairo_image_surface_get_stride(bitmap) + 4 * X];
  };
  EXPECT_EQ(blue(57, 24), 0) << "inside the box";
  EXPECT_EQ(blue(60, 31), 255) << "past the box, inside the rectangle around it";
  canvas->FreeImage(image);
  canvas->EndCapture();
}

}  // namespace
}  // namespace marro::testing
