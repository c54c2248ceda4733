// Loading, path-data and drawing throughput of the SVG renderer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "marro/svg/svg_renderer.h"
#include "marro/testing/svg_texture_maps.h"

namespace {

using namespace marro;

// Counts the operations so the work cannot be optimised away.
class TCountingRenderer : public TMarroSvgRenderer {
 public:
  int64_t Count = 0;
  void MoveTo(float, float) override { ++Count; }
  void LineTo(float, float) override { ++Count; }
  void CurveTo(float, float, float, float, float, float) override { ++Count; }
  void ClosePath() override { ++Count; }
  void SaveState() override {}
  void RestoreState() override {}
  void ApplyTransform(const TMarroMatrix&) override {}
  void DrawPath(const TMarroSvgState&) override {}
  void BeginOpacityGroup(float) override {}
  void EndOpacityGroup() override {}
  void ClipToPath(bool) override {}
  void PushMask(const std::string&, float, float, float, float) override {}
  void PopMask() override {}
  float MeasureText(const std::string&, const TMarroSvgState&) override { return 0; }
  bool RatioDisabled() override { return false; }
  void DrawInRect(float, float, float, float) override {}
};

std::string LongPath() {
  std::string d = "M10 10";
  for (int i = 0; i < 2000; ++i)
    d += " L20.5,30.25 c1.5-2 3 4 5.5 6 Q10 10 20 0 a5 5 0 1110 0 h-3.5 v2e1 s1 2 3 4 Z";
  return d;
}

void BM_PathData(benchmark::State& state) {
  const std::string d = LongPath();
  TCountingRenderer renderer;
  for (auto _ : state) renderer.EmitPathCommands(TMarroSvgRenderer::ParsePathData(d));
  benchmark::DoNotOptimize(renderer.Count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.size()));
}
BENCHMARK(BM_PathData);

void BM_Transform(benchmark::State& state) {
  const std::string text =
      "translate(10,20) rotate(45 5 5) scale(2, 3) skewX(10) matrix(1 0 0 1 4 5)";
  TMarroMatrix matrix;
  for (auto _ : state) {
    TMarroSvgRenderer::ParseTransform(matrix, text);
    benchmark::DoNotOptimize(matrix);
  }
}
BENCHMARK(BM_Transform);

// Every SVG of the public rendering suite, loaded once per iteration.
void BM_LoadSuite(benchmark::State& state) {
  const char* env = std::getenv("TESTDATA_DIR");
  const std::filesystem::path folder =
      std::filesystem::path(env && *env ? env : VOL_TESTDATA_DIR) / "svg" / "tests";
  if (!std::filesystem::exists(folder)) {
    state.SkipWithError("svg test data not found (set TESTDATA_DIR)");
    return;
  }
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.path().extension() != ".svg") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  TCountingRenderer renderer;
  for (auto _ : state) {
    for (const std::string& text : files) {
      float w = 0, h = 0;
      benchmark::DoNotOptimize(
          renderer.LoadFromText(text.data(), static_cast<int32_t>(text.size()), w, h));
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_LoadSuite)->Unit(benchmark::kMillisecond);

// A busy drawing: 10,000 path segments in 100 stroked and gradient-filled
// paths, a radial gradient, a pattern with vector tiles and some text.
std::string ComplexDocument() {
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 512 512'><defs>"
      "<linearGradient id='lg' spreadMethod='reflect' x2='0.3'><stop offset='0' "
      "stop-color='#036'/><stop offset='1' stop-color='#6cf' stop-opacity='0.7'/></linearGradient>"
      "<radialGradient id='rg'><stop offset='0' stop-color='gold'/><stop offset='1' "
      "stop-color='purple'/></radialGradient>"
      "<pattern id='pt' width='16' height='16' patternUnits='userSpaceOnUse'>"
      "<rect width='8' height='8' fill='teal'/><circle cx='12' cy='12' r='3' fill='orange'/>"
      "</pattern></defs><rect width='512' height='512' fill='url(#pt)'/>"
      "<circle cx='256' cy='256' r='200' fill='url(#rg)' opacity='0.8'/>";
  // Each path wanders inside its own 48 x 48 cell of a 10 x 10 grid.
  for (int p = 0; p < 100; ++p) {
    const int ox = (p % 10) * 51 + 2;
    const int oy = (p / 10) * 51 + 2;
    const auto at = [](int Origin, int Step) { return std::to_string(Origin + Step % 48); };
    std::string d = "M" + at(ox, p) + " " + at(oy, 0);
    for (int i = 0; i < 99; ++i) {
      const int x = p * 37 + i * 53;
      const int y = p * 11 + i * 29;
      d += (i % 3 == 0) ? " C" + at(ox, x) + " " + at(oy, y) + " " + at(ox, y) + " " + at(oy, x) +
                              " " + at(ox, x + y) + " " + at(oy, x / 2)
                        : " L" + at(ox, x) + " " + at(oy, y);
    }
    svg += "<path d='" + d +
           " Z' fill='url(#lg)' fill-opacity='0.6' stroke='#222' stroke-width='0.5'/>";
  }
  svg += "<text x='20' y='500' font-size='24' fill='url(#lg)'>Marro SVG benchmark</text></svg>";
  return svg;
}

// Frames per second of the whole document drawn on the Cairo canvas.
// Draws Text on a Side x Side capture of the Cairo canvas once an iteration.
void DrawEachIteration(benchmark::State& state, const std::string& Text, int32_t Side) {
  auto canvas = CreateCairoCanvas();
  TMarroSvgCanvasRenderer renderer(canvas.get());
  float w = 0, h = 0;
  if (!renderer.LoadFromText(Text.data(), int32_t(Text.size()), w, h)) {
    state.SkipWithError("the document does not load");
    return;
  }
  canvas->BeginCapture(Side, Side, TMarroWebColor::White());
  for (auto _ : state) renderer.DrawInRect(0, 0, float(Side), float(Side));
  renderer.ClearImages();
  canvas->EndCapture();
}

void BM_RenderComplex(benchmark::State& state) {
  DrawEachIteration(state, ComplexDocument(), 512);
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderComplex)->Unit(benchmark::kMillisecond);

// Drawings that repeat content, at two sizes each, to show how the cost
// grows: a pattern whose tiles fill themselves with the pattern (Size tiles
// along a side, each level), Size uses of a group of Size uses, Size nested
// opacity groups around a rectangle, and Size around a stroked path with a
// curve and an arc drawn through a use, each group beside a small rectangle,
// Size lines with dashes far below a pixel; a repeating gradient of Size
// stops over a 3 px vector; Size nested translucent groups around a
// rectangle that covers the canvas; four levels of Size / 4 uses of a
// 5,000-segment path; a polyline of 100 x Size crossing points stroked at
// 0.5; Size segments stroked 1e7 wide with round joins; Size uses of a
// group of Size uses of a text, and of a translucent circle that covers the
// canvas; a polygon of 1,000 x Size crossing points filled even-odd with a
// 0.5 stroke; Size shapes filled with repeating and reflected gradients of
// 2,000 to 10,000 stops in a 1-unit period; Size shapes that cover the
// canvas filled with a pattern of a 4,000-unit tile; a polygon of 1,000 x
// Size crossing points as a clip, in a mask, filled with a pattern and
// stroked dashed; Size uses of a 1,000-segment scribble, stroked solid and
// dashed; a scribble of 1,000 x Size crossing points dotted ("0 3" with
// round caps: millions of dots); five levels of ten uses of a text of Size
// glyphs; the polygon of 1,000 x Size crossing points dashed with round
// caps. gen_long_paths.py writes the long-path drawings as files, to time
// them in svg2png.
enum TAmplification {
  kSelfFillingPattern,
  kUseFanOut,
  kNestedOpacity,
  kSubPixelDashes,
  kNestedOpacityPath,
  kRepeatingGradient,
  kNestedOpacityCovering,
  kUseLongPath,
  kCrossingPolyline,
  kWideRoundStroke,
  kUseTextFanOut,
  kUseCoveringCircle,
  kCrossingPolygon,
  kManyStopSpreads,
  kLargePatternTile,
  kLongPathClip,
  kLongPathMask,
  kLongPathPatternFill,
  kLongPathDashed,
  kUseScribble,
  kUseDashedScribble,
  kDottedScribble,
  kUseTextNest,
  kLongPathRoundDashed
};

// Count points of a scribble over the 1000 x 1000 canvas, as "x,y x,y ...".
std::string ScribblePoints(int Count, int Side) {
  std::string points;
  uint32_t seed = 1;
  for (int i = 0; i < Count; ++i) {
    seed = seed * 1103515245 + 12345;
    points += std::to_string((seed >> 8) % Side) + ",";
    seed = seed * 1103515245 + 12345;
    points += std::to_string((seed >> 8) % Side) + " ";
  }
  return points;
}

std::string AmplifiedDocument(int Kind, int Size) {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'";
  const std::string n = std::to_string(Size);
  switch (Kind) {
    case kSelfFillingPattern: {
      const std::string tile = std::to_string(1000.0 / Size);
      return svg + "><defs><pattern id='p' width='" + tile + "' height='" + tile +
             "' patternUnits='userSpaceOnUse'><circle cx='1' cy='1' r='1' fill='teal'/><rect "
             "width='1000' height='1000' fill='url(#p)'/></pattern></defs><rect width='1000' "
             "height='1000' fill='url(#p)'/></svg>";
    }
    case kUseFanOut: {
      svg += "><defs><rect id='r' width='2' height='2'/><g id='a'>";
      for (int i = 0; i < Size; ++i) svg += "<use href='#r' x='" + std::to_string(i % 40) + "'/>";
      svg += "</g></defs>";
      for (int i = 0; i < Size; ++i) svg += "<use href='#a' y='" + std::to_string(i % 40) + "'/>";
      return svg + "</svg>";
    }
    case kNestedOpacity: {
      svg += ">";
      for (int i = 0; i < Size; ++i) svg += "<g opacity='0.99'>";
      svg += "<rect width='10' height='10'/>";
      for (int i = 0; i < Size; ++i) svg += "</g>";
      return svg + "</svg>";
    }
    case kNestedOpacityPath: {
      svg +=
          "><defs><path id='p' d='M10 10Q40 0 30 30A10 10 0 0 1 10 30Z' stroke='navy' "
          "stroke-width='3'/></defs>";
      for (int i = 0; i < Size; ++i)
        svg += "<rect x='5' y='5' width='2' height='2'/><g opacity='0.99'>";
      svg += "<use href='#p' x='20'/>";
      for (int i = 0; i < Size; ++i) svg += "</g>";
      return svg + "</svg>";
    }
    case kRepeatingGradient: {
      svg +=
          "><linearGradient id='g' spreadMethod='repeat' gradientUnits='userSpaceOnUse' "
          "x2='3'>";
      const char* colors[] = {"red", "blue", "lime", "black"};
      for (int i = 0; i < Size; ++i) {
        svg += "<stop offset='" + std::to_string(double(i) / (Size - 1)) + "' stop-color='" +
               colors[i % 4] + "'/>";
      }
      return svg + "</linearGradient><rect width='1000' height='1000' fill='url(#g)'/></svg>";
    }
    case kNestedOpacityCovering: {
      svg += ">";
      for (int i = 0; i < Size; ++i) svg += "<g opacity='0.99'>";
      svg += "<rect width='1000' height='1000' fill='teal'/>";
      for (int i = 0; i < Size; ++i) svg += "</g>";
      return svg + "</svg>";
    }
    case kUseLongPath: {
      std::string d = "M0 0";
      uint32_t seed = 3;
      for (int i = 0; i < 5000; ++i) {
        seed = seed * 1103515245 + 12345;
        d += "L" + std::to_string((seed >> 8) % 40) + " " + std::to_string((seed >> 20) % 40);
      }
      svg += "><defs><path id='p0' d='" + d + "' fill='none' stroke='black' stroke-width='0.2'/>";
      for (int level = 1; level <= 4; ++level) {
        svg += "<g id='p" + std::to_string(level) + "'>";
        for (int i = 0; i < Size / 4; ++i) {
          svg += "<use href='#p" + std::to_string(level - 1) + "' x='" + std::to_string(i % 5) +
                 "' y='" + std::to_string(i / 5) + "'/>";
        }
        svg += "</g>";
      }
      return svg + "</defs><use href='#p4'/></svg>";
    }
    case kCrossingPolyline:
      return svg + "><polyline points='" + ScribblePoints(100 * Size, 1000) +
             "' fill='none' stroke='black' stroke-width='0.5'/></svg>";
    case kUseTextFanOut:
    case kUseCoveringCircle: {
      svg += "><defs>";
      svg += Kind == kUseTextFanOut
                 ? "<text id='s' x='10' y='40' font-size='30'>Fan-out text</text>"
                 : "<circle id='s' cx='500' cy='500' r='720' fill='teal' opacity='0.5'/>";
      svg += "<g id='a'>";
      for (int i = 0; i < Size; ++i) svg += "<use href='#s' x='" + std::to_string(i % 40) + "'/>";
      svg += "</g></defs>";
      for (int i = 0; i < Size; ++i) svg += "<use href='#a' y='" + std::to_string(i % 40) + "'/>";
      return svg + "</svg>";
    }
    case kCrossingPolygon:
      return svg + "><polygon points='" + ScribblePoints(1000 * Size, 1000) +
             "' fill='teal' fill-rule='evenodd' stroke='black' stroke-width='0.5'/></svg>";
    case kManyStopSpreads: {
      svg += "><defs>";
      const struct {
        const char* Kind;
        int Stops;
        const char* Spread;
      } gradients[] = {{"linear", 2000, "repeat"},
                       {"radial", 10000, "reflect"},
                       {"linear", 5000, "reflect"},
                       {"radial", 3000, "repeat"}};
      uint32_t seed = 5;
      for (int k = 0; k < 4; ++k) {
        const auto& g = gradients[k];
        svg += std::string("<") + g.Kind + "Gradient id='g" + std::to_string(k) +
               "' gradientUnits='userSpaceOnUse' spreadMethod='" + g.Spread + "' " +
               (k % 2 == 0 ? "x2='1'>" : "cx='50' cy='50' r='1'>");
        for (int i = 0; i < g.Stops; ++i) {
          seed = seed * 1103515245 + 12345;
          char color[8];
          std::snprintf(color, sizeof color, "#%06X", (seed >> 8) & 0xFFFFFF);
          svg += "<stop offset='" + std::to_string(double(i) / (g.Stops - 1)) + "' stop-color='" +
                 color + "'/>";
        }
        svg += std::string("</") + g.Kind + "Gradient>";
      }
      svg += "</defs>";
      for (int i = 0; i < Size; ++i) {
        svg += "<rect x='" + std::to_string(i * 37 % 700) + "' y='" + std::to_string(i * 53 % 700) +
               "' width='300' height='300' fill='url(#g" + std::to_string(i % 4) + ")'/>";
      }
      return svg + "</svg>";
    }
    case kLargePatternTile: {
      svg +=
          "><defs><pattern id='p' width='4000' height='4000' patternUnits='userSpaceOnUse'>"
          "<circle cx='2000' cy='2000' r='1900' fill='teal'/><rect x='100' y='100' width='500' "
          "height='500' fill='orange'/></pattern></defs>";
      for (int i = 0; i < Size; ++i) {
        svg += "<rect x='" + std::to_string(-9000 + i * 7) + "' y='" +
               std::to_string(-9000 + i * 5) +
               "' width='19000' height='19000' fill='url(#p)' opacity='0.5'/>";
      }
      return svg + "</svg>";
    }
    case kLongPathClip:
      return svg + "><clipPath id='c'><polygon points='" + ScribblePoints(1000 * Size, 1000) +
             "' clip-rule='evenodd'/></clipPath><rect width='1000' height='1000' fill='teal' "
             "clip-path='url(#c)'/></svg>";
    case kLongPathMask:
      return svg + "><mask id='m'><polygon points='" + ScribblePoints(1000 * Size, 1000) +
             "' fill='white'/></mask><rect width='1000' height='1000' fill='teal' "
             "mask='url(#m)'/></svg>";
    case kLongPathPatternFill:
      return svg +
             "><pattern id='p' width='20' height='20' patternUnits='userSpaceOnUse'><circle "
             "cx='10' cy='10' r='8' fill='orange'/></pattern><polygon points='" +
             ScribblePoints(1000 * Size, 1000) + "' fill='url(#p)' fill-rule='evenodd'/></svg>";
    case kLongPathDashed:
      return svg + "><polygon points='" + ScribblePoints(1000 * Size, 1000) +
             "' fill='none' stroke='black' stroke-width='0.5' stroke-dasharray='3 2'/></svg>";
    case kUseScribble:
    case kUseDashedScribble: {
      std::string d = "M0 0";
      uint32_t seed = 3;
      for (int i = 0; i < 1000; ++i) {
        seed = seed * 1103515245 + 12345;
        d += "L" + std::to_string((seed >> 8) % 30) + " " + std::to_string((seed >> 20) % 30);
      }
      svg += "><defs><path id='p' d='" + d + "' fill='none' stroke='black' stroke-width='0.3'" +
             (Kind == kUseDashedScribble ? " stroke-dasharray='2 1'" : "") + "/></defs>";
      for (int i = 0; i < Size; ++i) {
        svg += "<use href='#p' x='" + std::to_string(i % 32 * 31) + "' y='" +
               std::to_string(i / 32 * 31) + "'/>";
      }
      return svg + "</svg>";
    }
    case kDottedScribble:
      return svg + "><polyline points='" + ScribblePoints(1000 * Size, 1000) +
             "' fill='none' stroke='navy' stroke-width='2' stroke-linecap='round' "
             "stroke-dasharray='0 3'/></svg>";
    case kUseTextNest: {
      std::string text;
      for (int i = 0; i < Size; ++i) text += i % 6 == 5 ? ' ' : char('a' + i * 7 % 26);
      svg += "><defs><text id='t0' x='0' y='20' font-size='12'>" + text + "</text>";
      for (int level = 1; level <= 5; ++level) {
        svg += "<g id='t" + std::to_string(level) + "'>";
        for (int i = 0; i < 10; ++i) {
          svg += "<use href='#t" + std::to_string(level - 1) + "' y='" +
                 std::to_string(i * int(std::pow(5, level - 1)) % 900) + "'/>";
        }
        svg += "</g>";
      }
      return svg + "</defs><use href='#t5'/></svg>";
    }
    case kLongPathRoundDashed:
      return svg + "><polygon points='" + ScribblePoints(1000 * Size, 1000) +
             "' fill='none' stroke='black' stroke-width='1' stroke-linecap='round' "
             "stroke-dasharray='3 2'/></svg>";
    case kWideRoundStroke:
      return svg + "><polyline points='" + ScribblePoints(Size, 1000) +
             "' fill='none' stroke='navy' stroke-width='1e7' stroke-linejoin='round'/></svg>";
    default: {
      svg += " viewBox='0 0 1e30 1e30'>";
      for (int i = 0; i < Size; ++i) {
        svg += "<path d='M0 " + std::to_string(i % 100) +
               "e28H1e30' stroke='black' stroke-width='1e27' stroke-dasharray='1 1'/>";
      }
      return svg + "</svg>";
    }
  }
}

void BM_Amplification(benchmark::State& state) {
  const std::string text = AmplifiedDocument(int(state.range(0)), int(state.range(1)));
  DrawEachIteration(state, text, 1000);
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_Amplification)
    ->ArgNames({"kind", "size"})
    ->Args({kSelfFillingPattern, 125})
    ->Args({kSelfFillingPattern, 250})
    ->Args({kUseFanOut, 100})
    ->Args({kUseFanOut, 1000})
    ->Args({kNestedOpacity, 50})
    ->Args({kNestedOpacity, 200})
    ->Args({kSubPixelDashes, 10})
    ->Args({kSubPixelDashes, 100})
    ->Args({kNestedOpacityPath, 50})
    ->Args({kNestedOpacityPath, 200})
    ->Args({kRepeatingGradient, 640})
    ->Args({kRepeatingGradient, 1280})
    ->Args({kNestedOpacityCovering, 100})
    ->Args({kNestedOpacityCovering, 200})
    ->Args({kUseLongPath, 40})
    ->Args({kUseLongPath, 80})
    ->Args({kCrossingPolyline, 100})
    ->Args({kCrossingPolyline, 200})
    ->Args({kWideRoundStroke, 2000})
    ->Args({kWideRoundStroke, 4000})
    ->Args({kUseTextFanOut, 400})
    ->Args({kUseTextFanOut, 800})
    ->Args({kUseCoveringCircle, 100})
    ->Args({kUseCoveringCircle, 200})
    ->Args({kCrossingPolygon, 10})
    ->Args({kCrossingPolygon, 20})
    ->Args({kManyStopSpreads, 100})
    ->Args({kManyStopSpreads, 200})
    ->Args({kLargePatternTile, 20})
    ->Args({kLargePatternTile, 40})
    ->Args({kLongPathClip, 40})
    ->Args({kLongPathClip, 80})
    ->Args({kLongPathMask, 40})
    ->Args({kLongPathMask, 80})
    ->Args({kLongPathPatternFill, 40})
    ->Args({kLongPathPatternFill, 80})
    ->Args({kLongPathDashed, 40})
    ->Args({kLongPathDashed, 80})
    ->Args({kUseScribble, 500})
    ->Args({kUseScribble, 1000})
    ->Args({kUseDashedScribble, 500})
    ->Args({kUseDashedScribble, 1000})
    ->Unit(benchmark::kMillisecond);

// Heavy but linear drawings, each loaded and drawn on a fresh canvas every
// iteration (a canvas keeps the coverage of an outline drawn again, which
// would time the copies): the dotted scribble of 5,000 and 10,000 points,
// the five levels of uses of a text of 1,000 and 2,000 glyphs, and the
// polygon of 80,000 crossing points dashed with butt and with round caps.
void BM_HeavyLinear(benchmark::State& state) {
  const std::string text = AmplifiedDocument(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    auto canvas = CreateCairoCanvas();
    TMarroSvgCanvasRenderer renderer(canvas.get());
    float w = 0, h = 0;
    if (!renderer.LoadFromText(text.data(), int32_t(text.size()), w, h)) {
      state.SkipWithError("the document does not load");
      return;
    }
    canvas->BeginCapture(1000, 1000, TMarroWebColor::White());
    renderer.DrawInRect(0, 0, 1000, 1000);
    renderer.ClearImages();
    canvas->EndCapture();
  }
  state.counters["bytes"] = double(text.size());
}
BENCHMARK(BM_HeavyLinear)
    ->ArgNames({"kind", "size"})
    ->Args({kDottedScribble, 5})
    ->Args({kDottedScribble, 10})
    ->Args({kUseTextNest, 1000})
    ->Args({kUseTextNest, 2000})
    ->Args({kLongPathDashed, 80})
    ->Args({kLongPathRoundDashed, 80})
    ->Unit(benchmark::kMillisecond);

// A sheet of Count uses of a 600-segment icon (a filled outline with a thin
// border, its radius waving as a gear's does) over an 800 x 500 view,
// drawn Width device pixels wide: each instance paints through the
// coverage kept when the icon was drawn a second time at its place.
std::string IconSheet(int Count) {
  const int columns = int(std::ceil(std::sqrt(Count * 1.6)));
  const int rows = (Count + columns - 1) / columns;
  const double cellW = 800.0 / columns, cellH = 500.0 / rows;
  const double radius = 0.35 * std::min(cellW, cellH), c = radius / 0.7;
  std::string d;
  char point[64];
  for (int i = 0; i < 600; ++i) {
    const double a = 2 * M_PI * i / 600;
    const double r = radius * (1 + 0.2 * std::sin(a * 8) + 0.08 * std::sin(a * 53));
    std::snprintf(point, sizeof point, "%s%.3f %.3f", i == 0 ? "M" : "L", c + r * std::cos(a),
                  c + r * std::sin(a));
    d += point;
  }
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 500'><defs><path id='i' d='" + d +
      "Z' fill='slateblue' stroke='black' stroke-width='" + std::to_string(radius / 14) +
      "'/></defs>";
  for (int i = 0; i < Count; ++i) {
    std::snprintf(point, sizeof point, "<use href='#i' x='%.2f' y='%.2f'/>",
                  (i % columns) * cellW, (i / columns) * cellH);
    svg += point;
  }
  return svg + "</svg>";
}

void BM_IconSheet(benchmark::State& state) {
  const std::string text = IconSheet(int(state.range(0)));
  const auto width = int32_t(state.range(1)), height = width * 5 / 8;
  auto canvas = CreateCairoCanvas();
  TMarroSvgCanvasRenderer renderer(canvas.get());
  float w = 0, h = 0;
  if (!renderer.LoadFromText(text.data(), int32_t(text.size()), w, h)) {
    state.SkipWithError("the document does not load");
    return;
  }
  canvas->BeginCapture(width, height, TMarroWebColor::White());
  for (auto _ : state) renderer.DrawInRect(0, 0, float(width), float(height));
  // Instances that painted through kept coverage, and masks made, a drawing.
  state.counters["reused"] = double(canvas->CoverageMasksReused) / double(state.iterations());
  state.counters["made"] = double(canvas->CoverageMasksMade);
  renderer.ClearImages();
  canvas->EndCapture();
}
BENCHMARK(BM_IconSheet)
    ->ArgNames({"uses", "width"})
    ->Args({10000, 800})
    ->Args({10000, 3200})
    ->Args({50000, 800})
    ->Args({50000, 3200})
    ->Unit(benchmark::kMillisecond);

// A map of 300 hexagons over an 800 x 600 view whose regions share one
// texture the size of the map: a rect under 800 uses of a tree symbol of
// three shapes (Kind 0), under 800 uses of the tree as a group holding a
// group (1), or under 400 labels (2), shown in each region through a use
// clipped to it (Form 0), through a pattern (1), or written out in each
// region under its clip (2, the drawing both others must equal).
std::string SharedTextureMap(int Kind, int Form) {
  char text[160];
  std::string texture = "<rect width='800' height='600' fill='khaki'/>";
  for (int i = 0; i < (Kind == 2 ? 400 : 800); ++i) {
    const double x = 800 * std::fmod(i * 0.618034, 1.0),
                 y = 600 * std::fmod(i * 0.414214 + 0.1, 1.0);
    if (Kind == 0)
      std::snprintf(text, sizeof text,
                    "<use href='#tree' x='%.2f' y='%.2f' width='10' height='14'/>", x, y);
    else if (Kind == 1)
      std::snprintf(text, sizeof text, "<use href='#tree' x='%.2f' y='%.2f'/>", x, y);
    else
      std::snprintf(text, sizeof text,
                    "<text x='%.2f' y='%.2f' font-size='9' fill='navy'>Oak %d</text>", x, y, i);
    texture += text;
  }
  const std::string tree =
      "<rect x='4' y='8' width='2' height='6' fill='sienna'/><circle cx='5' cy='6' r='4' "
      "fill='forestgreen' fill-opacity='0.8'/><circle cx='5' cy='3' r='2.5' fill='yellowgreen'/>";
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'><defs>";
  if (Kind == 0) svg += "<symbol id='tree' viewBox='0 0 10 14'>" + tree + "</symbol>";
  if (Kind == 1) svg += "<g id='tree'><g transform='translate(-5 -7)'>" + tree + "</g></g>";
  std::vector<std::string> hexagons;
  for (int i = 0; i < 300; ++i) {
    const double cx = 20 + 40 * (i % 20) + 20 * ((i / 20) % 2), cy = 20 + 36 * (i / 20);
    std::string d;
    for (int k = 0; k < 6; ++k) {
      const double a = M_PI / 3 * k + M_PI / 6;
      std::snprintf(text, sizeof text, "%s%.2f %.2f", k ? "L" : "M", cx + 21 * std::cos(a),
                    cy + 21 * std::sin(a));
      d += text;
    }
    hexagons.push_back(d + "Z");
    svg +=
        "<clipPath id='c" + std::to_string(i) + "'><path d='" + hexagons.back() + "'/></clipPath>";
  }
  if (Form == 0) svg += "<g id='t'>" + texture + "</g>";
  if (Form == 1)
    svg += "<pattern id='t' patternUnits='userSpaceOnUse' width='800' height='600'>" + texture +
           "</pattern>";
  svg += "</defs>";
  for (int i = 0; i < 300; ++i) {
    const std::string clip = "clip-path='url(#c" + std::to_string(i) + ")'";
    if (Form == 0) svg += "<use href='#t' " + clip + "/>";
    if (Form == 1) svg += "<path d='" + hexagons[size_t(i)] + "' fill='url(#t)'/>";
    if (Form == 2) svg += "<g " + clip + ">" + texture + "</g>";
    svg +=
        "<path d='" + hexagons[size_t(i)] + "' fill='none' stroke='dimgray' stroke-width='0.5'/>";
  }
  return svg + "</svg>";
}

// Loads and draws `text` at `width` (three quarters as high) each round,
// as the SVG-to-PNG tool does.
void DrawMapRounds(benchmark::State& state, const std::string& text, int32_t width,
                   bool keepPatternTiles = true) {
  const int32_t height = width * 3 / 4;
  auto canvas = CreateCairoCanvas();
  canvas->BeginCapture(width, height, TMarroWebColor::White());
  for (auto _ : state) {
    TMarroSvgCanvasRenderer renderer(canvas.get());
    renderer.KeepPatternTiles = keepPatternTiles;
    float w = 0, h = 0;
    if (!renderer.LoadFromText(text.data(), int32_t(text.size()), w, h)) {
      state.SkipWithError("the document does not load");
      break;
    }
    renderer.DrawInRect(0, 0, float(width), float(height));
    renderer.ClearImages();
  }
  canvas->EndCapture();
}

// Loads and draws a shared-texture map, as the SVG-to-PNG tool does.
void BM_SharedTextureMap(benchmark::State& state) {
  const std::string text = SharedTextureMap(int(state.range(0)), int(state.range(1)));
  DrawMapRounds(state, text, int32_t(state.range(2)));
}
BENCHMARK(BM_SharedTextureMap)
    ->ArgNames({"kind", "form", "width"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {800}})
    ->Args({0, 0, 3200})
    ->Args({2, 0, 3200})
    ->Unit(benchmark::kMillisecond);

// The maps of the shared-texture test (svg_shared_content_test.cpp): 300
// labelled hexagons whose groups set font sizes or pens over 3,000 dots
// (map 0), 2,000 hexagons filled with a pattern of 3,000 dots (1), 1,200
// regions sharing 5,000 dots (2) and 300 regions over 25,000 dots (3),
// loaded and drawn as the SVG-to-PNG tool does; written out (form 1), each
// region holds the dots that can show in it.
void BM_SharedTextureMaps(benchmark::State& state) {
  static const marro::testing::TTextureMapSpec kMaps[] = {
      {.Regions = 300, .Dots = 3000, .Labels = true, .RegionProperties = true},
      {.Regions = 2000, .Dots = 3000, .Pattern = true},
      {.Regions = 1200, .Dots = 5000},
      {.Regions = 300, .Dots = 25000}};
  const marro::testing::TTextureMap map =
      marro::testing::MakeTextureMap(kMaps[size_t(state.range(0))]);
  const std::string& text = state.range(1) ? map.WrittenOut : map.Drawn;
  DrawMapRounds(state, text, int32_t(state.range(2)));
}
BENCHMARK(BM_SharedTextureMaps)
    ->ArgNames({"map", "written_out", "width"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {800, 3200}})
    ->Unit(benchmark::kMillisecond);

// The hatched maps of the shared-content test: 5,000 regions filled with a
// hatch of 20 dots in tiles of 12 units (map 0), 20,000 with 6 dots in 6
// units (map 1), drawn through a pattern whose tile holds the regions, or
// written out (form 1); loaded and drawn as the SVG-to-PNG tool does, with
// the tiles kept and reused (the product) or each rasterised anew (keep 0).
void BM_HatchedMaps(benchmark::State& state) {
  static const marro::testing::THatchedMapSpec kMaps[] = {
      {.Regions = 5000, .TileSize = 12, .Dots = 20}, {.Regions = 20000, .TileSize = 6, .Dots = 6}};
  const marro::testing::TTextureMap map =
      marro::testing::MakeHatchedMap(kMaps[size_t(state.range(0))]);
  const std::string& text = state.range(1) ? map.WrittenOut : map.Drawn;
  DrawMapRounds(state, text, int32_t(state.range(2)), state.range(3) != 0);
}
BENCHMARK(BM_HatchedMaps)
    ->ArgNames({"map", "written_out", "width", "keep"})
    ->ArgsProduct({{0, 1}, {0, 1}, {800, 3200}, {1}})
    ->Args({0, 0, 800, 0})
    ->Args({1, 0, 800, 0})
    ->Unit(benchmark::kMillisecond);

// A map of 15 x 10 regions over an 800 x 600 view, wavy borders shared
// between neighbours, a label in each, crossed by 12 dashed routes of about
// 1,500 points each that wander from region to region: each route's box is
// most of the map, its dashes a small part of it. versus_rsvg.py draws a
// map made the same way beside rsvg-convert.
std::string RouteMap() {
  constexpr int columns = 15, rows = 10, routes = 12;
  constexpr double cellW = 800.0 / columns, cellH = 600.0 / rows;
  uint32_t seed = 100;
  // A number in [From, To).
  const auto uniform = [&seed](double From, double To) {
    seed = seed * 1103515245 + 12345;
    return From + (To - From) * double((seed >> 8) % 65536) / 65536;
  };
  double cornerX[rows + 1][columns + 1], cornerY[rows + 1][columns + 1];
  for (int j = 0; j <= rows; ++j) {
    for (int i = 0; i <= columns; ++i) {
      const bool frameX = i == 0 || i == columns, frameY = j == 0 || j == rows;
      cornerX[j][i] = i * cellW + (frameX ? 0 : uniform(-0.3, 0.3) * cellW);
      cornerY[j][i] = j * cellH + (frameY ? 0 : uniform(-0.3, 0.3) * cellH);
    }
  }
  // The points of the border from corner (I0, J0) towards (I1, J1), the
  // last left out; the wave depends on the border, not on the way round.
  const auto border = [&](std::string& Points, int I0, int J0, int I1, int J1) {
    const double x0 = cornerX[J0][I0], y0 = cornerY[J0][I0];
    const double x1 = cornerX[J1][I1], y1 = cornerY[J1][I1];
    const bool frame = (I0 == I1 && (I0 == 0 || I0 == columns)) ||
                       (J0 == J1 && (J0 == 0 || J0 == rows));
    const double wave = frame ? 0 : double((I0 + I1) * 7 + (J0 + J1) * 13) / 20;
    char point[48];
    for (int k = 0; k < 12; ++k) {
      const double t = k / 12.0, bulge = 2 * std::sin(M_PI * t) * std::sin(wave + t * 9);
      std::snprintf(point, sizeof point, "%.2f,%.2f ", x0 + (x1 - x0) * t - (y1 - y0) / 40 * bulge,
                    y0 + (y1 - y0) * t + (x1 - x0) / 40 * bulge);
      Points += point;
    }
  };
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 800 600'>"
      "<rect width='800' height='600' fill='#cfe3f0'/>";
  char text[160];
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < columns; ++i) {
      std::string points;
      border(points, i, j, i + 1, j);
      border(points, i + 1, j, i + 1, j + 1);
      border(points, i + 1, j + 1, i, j + 1);
      border(points, i, j + 1, i, j);
      std::snprintf(text, sizeof text, "#%02x%02x%02x", int(uniform(170, 240)),
                    int(uniform(190, 245)), int(uniform(150, 220)));
      svg += "<polygon points='" + points + "' fill='" + text +
             "' stroke='#fff' stroke-width='0.6'/>";
      std::snprintf(text, sizeof text,
                    "<text x='%.1f' y='%.1f' font-size='7' text-anchor='middle' "
                    "fill='#333'>Region %d</text>",
                    (i + 0.5) * cellW, (j + 0.5) * cellH + 2, j * columns + i + 1);
      svg += text;
    }
  }
  const char* colours[] = {"#c0392b", "#8e44ad", "#2c3e50", "#d35400", "#16a085", "#7f4f24"};
  const int steps[10][2] = {{1, 0}, {-1, 0}, {0, 1},  {0, -1}, {1, 1},
                            {-1, -1}, {2, 1}, {-2, -1}, {1, -2}, {-1, 2}};
  for (int r = 0; r < routes; ++r) {
    int i = int(uniform(0, columns)), j = int(uniform(0, rows));
    double x = (i + 0.5) * cellW, y = (j + 0.5) * cellH;
    std::snprintf(text, sizeof text, "M%.2f %.2f", x, y);
    std::string d = text;
    for (int leg = 0; leg < 25; ++leg) {
      const int* step = steps[int(uniform(0, 10))];
      i = std::clamp(i + step[0], 0, columns - 1);
      j = std::clamp(j + step[1], 0, rows - 1);
      const double nx = (i + 0.5) * cellW + uniform(-8, 8), ny = (j + 0.5) * cellH + uniform(-5, 5);
      const double length = std::max(std::hypot(nx - x, ny - y), 1.0);
      const int waves = 3 + int(uniform(0, 6));
      for (int k = 1; k <= 60; ++k) {
        const double t = k / 60.0, wiggle = 3 * std::sin(M_PI * t * waves);
        std::snprintf(text, sizeof text, "L%.2f %.2f", x + (nx - x) * t - (ny - y) / length * wiggle,
                      y + (ny - y) * t + (nx - x) / length * wiggle);
        d += text;
      }
      x = nx;
      y = ny;
    }
    svg += "<path d='" + d + "' fill='none' stroke='" + colours[r % 6] +
           "' stroke-width='1.2' stroke-dasharray='5 3'/>";
  }
  return svg + "</svg>";
}

// The route map drawn afresh Width device pixels wide (a new canvas and
// capture each time, as a picture is drawn once).
void BM_DashedRouteMap(benchmark::State& state) {
  const std::string text = RouteMap();
  const auto width = int32_t(state.range(0)), height = width * 3 / 4;
  for (auto _ : state) {
    auto canvas = CreateCairoCanvas();
    TMarroSvgCanvasRenderer renderer(canvas.get());
    float w = 0, h = 0;
    if (!renderer.LoadFromText(text.data(), int32_t(text.size()), w, h)) {
      state.SkipWithError("the document does not load");
      return;
    }
    canvas->BeginCapture(width, height, TMarroWebColor::White());
    renderer.DrawInRect(0, 0, float(width), float(height));
    renderer.ClearImages();
    canvas->EndCapture();
  }
}
BENCHMARK(BM_DashedRouteMap)->Arg(800)->Arg(3200)->ArgNames({"width"})->Unit(
    benchmark::kMillisecond);

// 1,000 shapes, each with a moving position, a changing colour and a turning
// transform: one frame at a new time (evaluation and walk) against one at
// the time already evaluated (walk only).
std::string AnimatedDocument() {
  std::string text = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1000 1000'>";
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(i);
    text += "<rect y='" + n +
            "' width='10' height='1'>"
            "<animate attributeName='x' values='0;500;0' dur='2s' calcMode='spline'"
            " keySplines='0.4 0 0.6 1;0.4 0 0.6 1' repeatCount='indefinite' begin='" +
            std::to_string(i % 10) +
            "ms'/>"
            "<animate attributeName='fill' values='red;blue;red' dur='3s'"
            " repeatCount='indefinite'/>"
            "<animateTransform attributeName='transform' type='rotate' from='0 5 " +
            n + "' to='360 5 " + n + "' dur='1s' repeatCount='indefinite' additive='sum'/></rect>";
  }
  return text + "</svg>";
}

void BM_AnimatedFrame(benchmark::State& state) {
  const bool newTime = state.range(0) != 0;
  const std::string text = AnimatedDocument();
  TCountingRenderer renderer;
  float w = 0, h = 0;
  if (!renderer.LoadFromText(text.data(), int32_t(text.size()), w, h)) {
    state.SkipWithError("not loaded");
    return;
  }
  double time = 0;
  for (auto _ : state) {
    if (newTime) time += 0.016;
    renderer.SetAnimationTime(time);
    renderer.Render();
  }
  benchmark::DoNotOptimize(renderer.Count);
  state.counters["fps"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AnimatedFrame)->Arg(1)->Arg(0)->ArgNames({"new_time"})->Unit(benchmark::kMillisecond);

}  // namespace
