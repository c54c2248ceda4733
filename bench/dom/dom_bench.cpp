// Styling a large page: a generated 1 MB document of 10,000 elements under an
// author sheet of 200 rules, built from HTML (parse, element tree, cascade,
// computed values, render tree) and restyled alone. Reports elements per
// second.
#include <benchmark/benchmark.h>

#include <string>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/testing/test_host.h"

namespace {

// Ids run from h0 to h999. The highest id MakeSheet asks for is h960 (I = 192), so fewer than 961
// groups would leave some of its id rules matching nothing.
constexpr int kGroups = 1000;  // ten elements each
constexpr size_t kPageBytes = 1000000;

// Ten elements per group: section, h2, p, a, em, ul, three li, div.
std::string MakePage() {
  // The first pass measures the body with a 40-character filler; the second builds it again with
  // the filler lengthened to reach the target size.
  std::string Body;
  std::string Filler(40, 'x');
  for (int Pass = 0; Pass < 2; ++Pass) {
    Body.clear();
    for (int G = 0; G < kGroups; ++G) {
      const std::string N = std::to_string(G);
      Body += "<section class=\"g" + std::to_string(G % 20) + "\"><h2 id=\"h" + N + "\">Heading " +
              N + "</h2><p class=\"c" + std::to_string(G % 37) + " k" + std::to_string(G % 7) +
              "\">" + Filler + " <a href=\"#h" + N + "\">link</a> <em>" + Filler +
              "</em></p><ul><li>one " + Filler + "</li><li class=\"odd\">two</li><li>" + Filler +
              "</li></ul><div lang=\"en\">" + Filler + "</div></section>\n";
    }
    // Pad the words so that the page is 1 MB.
    if (Pass == 0 && Body.size() < kPageBytes) {
      // The 5 is the number of times Filler appears in a group, so it must change with the markup.
      // Division rounds down, leaving the body less than 5000 bytes short of kPageBytes and never
      // over it.
      const size_t Extra = (kPageBytes - Body.size()) / (kGroups * 5);
      Filler.append(Extra, 'y');
    }
  }
  return "<!DOCTYPE html><html><head><title>bench</title></head><body>" + Body + "</body></html>";
}

// Each run of ten rules goes through ten selector kinds, so every kind occurs twenty times. The
// classes, ids and attributes named here must stay in step with MakePage's markup.
std::string MakeSheet() {
  std::string Css;
  for (int I = 0; I < 200; ++I) {
    const std::string N = std::to_string(I);
    switch (I % 10) {
      case 0:
        Css += ".c" + std::to_string(I % 37) + " { color: #1" + std::to_string(I % 10) + "3456 }\n";
        break;
      case 1:
        Css += "section.g" + std::to_string(I % 20) + " p { margin: " + std::to_string(I % 9) +
               "px 0 }\n";
        break;
      case 2:
        // I = 12 gives #h60, a single heading; multiplying by 5 spreads the twenty ids over the
        // page.
        Css +=
            "#h" + std::to_string(I * 5) + " { font-size: 1." + std::to_string(I % 10) + "em }\n";
        break;
      case 3:
        Css += "ul > li:nth-child(2n+1) { padding-left: " + std::to_string(I % 13) + "px }\n";
        break;
      case 4:
        Css += "h2 + p.k" + std::to_string(I % 7) + " { line-height: 1.4 }\n";
        break;
      case 5:
        // I % 10 is 5 here, so the prefix #h5 picks the links to h5, h50 to h59 and h500 to h599.
        Css += "a[href^=\"#h" + std::to_string(I % 10) + "\"] { text-decoration: none }\n";
        break;
      case 6:
        Css += "li.odd:hover { background-color: #eee }\n";
        break;
      case 7:
        Css += "div:lang(en) { font-style: italic; padding: " + std::to_string(I % 5) + "px }\n";
        break;
      case 8:
        Css += "section em { font-weight: " + std::to_string(100 * (1 + I % 9)) + " }\n";
        break;
      default:
        // No element carries an x class, so these rules cost matching work but style nothing.
        Css += "body :is(h2, em).x" + N + " { border: 1px solid red }\n";
        break;
    }
  }
  return Css;
}

// Built on the first call and kept, so the benchmarks and the byte count share one text.
const std::string& Page() {
  static const std::string Text = MakePage();
  return Text;
}

std::string PageWithSheet() {
  // Works on a copy, since Page() must stay without the sheet.
  std::string Text = Page();
  Text.insert(Text.find("</head>"), "<style>" + MakeSheet() + "</style>");
  return Text;
}

void ReportElements(benchmark::State& State, size_t Elements) {
  // The total over all iterations, which kIsRate divides by the elapsed time.
  State.counters["elements/s"] =
      benchmark::Counter(static_cast<double>(Elements) * static_cast<double>(State.iterations()),
                         benchmark::Counter::kIsRate);
  State.counters["elements"] = static_cast<double>(Elements);
  // Bytes are those of the page alone, without the style sheet.
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) *
                          static_cast<int64_t>(Page().size()));
}

size_t CountTagElements(const marro::TMarroDocument& Document) {
  size_t Count = 0;
  // Text and comment nodes sit in the same list and are left out, so the rate counts tags only.
  for (const auto& Element : Document.Elements) {
    if (!Element->IsText() && !Element->IsComment()) ++Count;
  }
  return Count;
}

void BM_DocumentFromHtml(benchmark::State& State) {
  const std::string Text = PageWithSheet();
  // Declared before the documents so that it outlives them.
  marro::TMarroTestHost Host;
  size_t Elements = 0;
  for (auto _ : State) {
    // Each document is also destroyed inside the loop, so its teardown is timed too.
    auto Document = marro::TMarroDocument::CreateFromString(Text, &Host);
    Elements = CountTagElements(*Document);
    benchmark::DoNotOptimize(Document.get());
  }
  ReportElements(State, Elements);
}
BENCHMARK(BM_DocumentFromHtml)->Unit(benchmark::kMillisecond);

void BM_Restyle(benchmark::State& State) {
  marro::TMarroTestHost Host;
  // Parsing and the first styling happen before the loop, which then times Restyle on the same
  // document again and again.
  auto Document = marro::TMarroDocument::CreateFromString(PageWithSheet(), &Host);
  const size_t Elements = CountTagElements(*Document);
  for (auto _ : State) Document->Restyle();
  ReportElements(State, Elements);
}
BENCHMARK(BM_Restyle)->Unit(benchmark::kMillisecond);

}  // namespace
