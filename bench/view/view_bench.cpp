// Load-to-first-paint of the HTML view: a 200 KB page of paragraphs with
// inline markup, lists and a table handed to the view core's LoadHtml and
// painted once into an 800 x 600 image, as a window showing the page for
// the first time does (parse, style, build the render tree, lay out, draw
// the visible part). Reports milliseconds per page and MB of HTML per second.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <string>

#include "base/gtk_handles.h"
#include "marro/canvas/cairo_canvas.h"
#include "marro/control/html_view_core.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;

std::string MakePage(size_t Bytes) {
  static const char* const kWords[] = {"lorem", "ipsum",       "dolor",      "sit",
                                       "amet",  "consectetur", "adipiscing", "elit",
                                       "sed",   "do",          "eiusmod",    "tempor"};
  std::string page =
      "<!DOCTYPE html><html><head><style>body { font-family: sans-serif; margin: 12px } "
      "h2 { font-size: 18px } .note { color: #555 } td { padding: 2px 6px }</style></head><body>";
  page.reserve(Bytes + 512);
  size_t word = 0;
  for (int section = 0; page.size() < Bytes; ++section) {
    page +=
        "<h2 id=\"s" + std::to_string(section) + "\">Section " + std::to_string(section) + "</h2>";
    for (int para = 0; para < 4; ++para) {
      page += para == 3 ? "<p class=\"note\">" : "<p>";
      for (int i = 0; i < 60; ++i) {
        if (i % 17 == 5) page += "<b>";
        if (i % 23 == 9) page += "<a href=\"#s0\">";
        page += kWords[word++ % std::size(kWords)];
        if (i % 23 == 11) page += "</a>";
        if (i % 17 == 7) page += "</b>";
        page += ' ';
      }
      page += "</p>\n";
    }
    if (section % 3 == 0)
      page += "<ul><li>first item</li><li>second item</li><li>third item</li></ul>\n";
    if (section % 5 == 0)
      page +=
          "<table><tr><th>Use</th><th>Size</th></tr><tr><td>Temp</td><td>1 GiB</td></tr>"
          "<tr><td>Build</td><td>4 GiB</td></tr></table>\n";
  }
  return page + "</body></html>";
}

void BM_LoadToFirstPaint(benchmark::State& State) {
  const std::string page = MakePage(static_cast<size_t>(State.range(0)) * 1024);
  auto canvas = marro::CreateCairoCanvas();
  marro::TMarroHtmlViewCore core(canvas.get());
  core.OnGetClientWidth = [] { return float(kWidth); };
  core.OnGetClientHeight = [] { return float(kHeight); };
  base::CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight));
  const base::CairoPtr cr(cairo_create(surface.get()));
  canvas->Resize(kWidth, kHeight);
  marro::TMarroPosition clip;
  clip.Init(0, 0, kWidth, kHeight);
  for (auto _ : State) {
    core.LoadHtml(page, "");
    core.Paint(cr.get(), clip);
    if (core.LayoutNeeded || core.DocHeight <= kHeight)
      State.SkipWithError("the page was not laid out");
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * page.size()));
  State.counters["doc height px"] = core.DocHeight;
}
BENCHMARK(BM_LoadToFirstPaint)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
