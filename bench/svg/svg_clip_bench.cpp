// Clips that many shapes share, each drawing loaded and drawn on a fresh
// 1000 x 1000 canvas every iteration: one clip of 2,500 thin strips used
// by 400 squares, Levels star-shaped clips one inside another over 90,000
// dots (and the dots alone, to tell the clips' share), and a spiral of
// 17,000 points clipping 300 uses of a two-shape group. At 3200 px: 8
// clips the size of the drawing used in turn by 2,000 small rects, 100
// star clips one inside another, and a clip of 2,000 strips across the
// drawing on 300 uses that differ only by a translation. peak_MB is the
// process's peak resident memory while the drawing is drawn (its canvas
// included).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"

namespace {

using namespace marro;

const std::string kHead = "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='1000'>";

std::string StripClipOnSquares() {
  std::string svg = kHead + "<clipPath id='c'>";
  char item[128];
  for (int i = 0; i < 2500; ++i) {
    std::snprintf(item, sizeof item, "<rect x='%.1f' width='0.2' height='1000'/>", i * 0.4);
    svg += item;
  }
  svg += "</clipPath>";
  for (int i = 0; i < 400; ++i) {
    std::snprintf(item, sizeof item,
                  "<rect x='%d' y='%d' width='48' height='48' fill='teal' clip-path='url(#c)'/>",
                  i % 20 * 50, i / 20 * 50);
    svg += item;
  }
  return svg + "</svg>";
}

// Stars of 100 tips round the middle, each turned a little from the one
// before, clipping groups nested Levels deep around 90,000 dots.
std::string NestedStarClips(int Levels) {
  std::string svg = kHead;
  char item[160];
  for (int level = 0; level < Levels; ++level) {
    svg += "<clipPath id='s" + std::to_string(level) + "'><polygon points='";
    for (int k = 0; k < 200; ++k) {
      const double angle = level * 0.02 + M_PI * k / 100 - M_PI / 2;
      const double r = k % 2 == 0 ? 520 - level * 1.5 : 380 - level;
      std::snprintf(item, sizeof item, "%.2f,%.2f ", 500 + r * std::cos(angle),
                    500 + r * std::sin(angle));
      svg += item;
    }
    svg += "'/></clipPath>";
  }
  for (int level = 0; level < Levels; ++level)
    svg += "<g clip-path='url(#s" + std::to_string(level) + ")'>";
  for (int i = 0; i < 90000; ++i) {
    std::snprintf(item, sizeof item, "<circle cx='%.1f' cy='%.1f' r='1.33' fill='#%06x'/>",
                  i % 300 * 3.333 + 1.667, i / 300 * 3.333 + 1.667,
                  unsigned(i * 2654435761u) & 0xFFFFFF);
    svg += item;
  }
  for (int level = 0; level < Levels; ++level) svg += "</g>";
  return svg + "</svg>";
}

std::string SpiralClipOnUses() {
  std::string svg = kHead + "<clipPath id='c'><polyline points='";
  char item[128];
  for (int i = 0; i < 17000; ++i) {
    const double angle = i * 0.01, r = 2 + i * 0.028;
    std::snprintf(item, sizeof item, "%.2f,%.2f ", 500 + r * std::cos(angle),
                  500 + r * std::sin(angle));
    svg += item;
  }
  svg +=
      "'/></clipPath><defs><g id='u'><rect width='60' height='60' fill='orange'/><circle "
      "cx='30' cy='30' r='25' fill='navy'/></g></defs>";
  for (int i = 0; i < 300; ++i) {
    std::snprintf(item, sizeof item, "<use href='#u' x='%d' y='%d' clip-path='url(#c)'/>",
                  i % 17 * 58, i / 17 * 55);
    svg += item;
  }
  return svg + "</svg>";
}

// Eight clips the size of an 800 x 600 drawing, wavy rings of 64 points
// each turned otherwise, used in turn by 2,000 rects of 10 x 8.
std::string EightClipsInTurn() {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>";
  char item[160];
  for (int c = 0; c < 8; ++c) {
    svg += "<clipPath id='c" + std::to_string(c) + "'><polygon points='";
    for (int k = 0; k < 64; ++k) {
      const double angle = 2 * M_PI * k / 64 + c * 0.05;
      const double r = 1 + 0.08 * std::sin(angle * 6 + c);
      std::snprintf(item, sizeof item, "%.2f,%.2f ", 400 + 420 * r * std::cos(angle),
                    300 + 320 * r * std::sin(angle));
      svg += item;
    }
    svg += "'/></clipPath>";
  }
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(item, sizeof item,
                  "<rect x='%d' y='%d' width='10' height='8' fill='teal' clip-path='url(#c%d)'/>",
                  i % 50 * 16 + 2, i / 50 * 15 + 2, i % 8);
    svg += item;
  }
  return svg + "</svg>";
}

// A clip of 2,000 strips across an 800 x 600 drawing on 300 uses of a
// two-shape group, each moved by its own translation: the clip moves with
// each use, the same outline at another place.
std::string StripClipOnTranslatedUses() {
  std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='800' height='600'>";
  svg += "<clipPath id='c'>";
  char item[160];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(item, sizeof item, "<rect x='%.1f' width='0.2' height='600'/>", i * 0.4);
    svg += item;
  }
  svg +=
      "</clipPath><defs><g id='u'><rect width='36' height='30' fill='orange'/><circle cx='18' "
      "cy='15' r='12' fill='navy'/></g></defs>";
  for (int i = 0; i < 300; ++i) {
    std::snprintf(item, sizeof item,
                  "<use href='#u' transform='translate(%d %d)' clip-path='url(#c)'/>", i % 20 * 40,
                  i / 20 * 40);
    svg += item;
  }
  return svg + "</svg>";
}

// The process's peak resident memory is counted again from here.
void ResetPeakMemory() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

// The process's peak resident memory since it was last reset, in MB.
double PeakMemoryMB() {
  double kb = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::atof(line + 6);
    }
    std::fclose(f);
  }
  return kb / 1024;
}

void DrawOnFreshCanvas(benchmark::State& state, const std::string& Text, int32_t Width = 1000,
                       int32_t Height = 1000) {
  uint64_t masks = 0, tiles = 0;
  double peak = 0;
  for (auto _ : state) {
    ResetPeakMemory();
    auto canvas = CreateCairoCanvas();
    TMarroSvgCanvasRenderer renderer(canvas.get());
    float w = 0, h = 0;
    if (!renderer.LoadFromText(Text.data(), int32_t(Text.size()), w, h)) {
      state.SkipWithError("the document does not load");
      return;
    }
    canvas->BeginCapture(Width, Height, TMarroWebColor::White());
    renderer.DrawInRect(0, 0, float(Width), float(Height));
    canvas->EndCapture();
    masks = canvas->ClipMasksMade;
    tiles = canvas->ClipTilesMade;
    peak = std::max(peak, PeakMemoryMB());
  }
  state.counters["bytes"] = double(Text.size());
  state.counters["clip_masks"] = double(masks);
  state.counters["clip_tiles"] = double(tiles);
  state.counters["peak_MB"] = peak;
}

void BM_StripClipOnSquares(benchmark::State& state) {
  DrawOnFreshCanvas(state, StripClipOnSquares());
}
BENCHMARK(BM_StripClipOnSquares)->Unit(benchmark::kMillisecond);

void BM_NestedStarClips(benchmark::State& state) {
  DrawOnFreshCanvas(state, NestedStarClips(int(state.range(0))));
}
BENCHMARK(BM_NestedStarClips)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(10)
    ->Arg(100)
    ->ArgNames({"levels"})
    ->Unit(benchmark::kMillisecond);

void BM_SpiralClipOnUses(benchmark::State& state) {
  DrawOnFreshCanvas(state, SpiralClipOnUses());
}
BENCHMARK(BM_SpiralClipOnUses)->Unit(benchmark::kMillisecond);

void BM_EightClipsInTurnAt3200(benchmark::State& state) {
  DrawOnFreshCanvas(state, EightClipsInTurn(), 3200, 2400);
}
BENCHMARK(BM_EightClipsInTurnAt3200)->Unit(benchmark::kMillisecond);

void BM_NestedStarClipsAt3200(benchmark::State& state) {
  DrawOnFreshCanvas(state, NestedStarClips(int(state.range(0))), 3200, 3200);
}
BENCHMARK(BM_NestedStarClipsAt3200)
    ->Arg(0)
    ->Arg(100)
    ->ArgNames({"levels"})
    ->Unit(benchmark::kMillisecond);

void BM_StripClipOnTranslatedUsesAt3200(benchmark::State& state) {
  DrawOnFreshCanvas(state, StripClipOnTranslatedUses(), 3200, 2400);
}
BENCHMARK(BM_StripClipOnTranslatedUsesAt3200)->Unit(benchmark::kMillisecond);

}  // namespace
