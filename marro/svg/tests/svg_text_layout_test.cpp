// Text layout: space handling, positions and anchors, on a back end that
// measures one unit per byte and records each run it is asked to draw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/svg/tests/svg_test_document.h"

namespace marro::testing {
namespace {

class TRunRecorder : public TRecordingSvgRenderer {
 public:
  std::vector<std::string> Runs;
  void DrawTextRun(const std::string& Text, float X, float Y, const TMarroSvgState&) override {
    Runs.push_back(Format(("'" + Text + "'").c_str(), {X, Y}));
  }
};

TEST(SvgTextLayout, RunsArePlacedWithTheSpaceRules) {
  struct Case {
    const char* Text;
    std::vector<std::string> Runs;
  } cases[] = {
      {"<text>a<tspan> b</tspan>c</text>", {"'a' 0 0", "' b' 1 0", "'c' 3 0"}},
      {"<text x='5'>\n  <tspan>\n    Text\n  </tspan>\n</text>", {"'Text' 5 0"}},
      {"<text>  lead and  trail  </text>", {"'lead and trail' 0 0"}},
      {"<text>a\nb</text>", {"'ab' 0 0"}},
      {"<text xml:space='preserve'> a\tb </text>", {"' a b ' 0 0"}},
      {"<text><tspan x='10 20 30'>abcd</tspan></text>",
       {"'a' 10 0", "'b' 20 0", "'c' 30 0", "'d' 31 0"}},
      {"<text><tspan x='10 20' y='5'>abc</tspan></text>", {"'a' 10 5", "'b' 20 5", "'c' 21 5"}},
      {"<text x='10' text-anchor='middle'>abcd<tspan x='50'>ef</tspan></text>",
       {"'abcd' 8 0", "'ef' 49 0"}},
      {"<text font-size='20' x='10%' y='1em'>a</text>", {"'a' 2 20"}},
      {"<text>a<tspan visibility='hidden'>b</tspan>c</text>", {"'a' 0 0", "'c' 2 0"}},
      {"<text font-size='10'>a<tspan baseline-shift='super'>b</tspan>c</text>",
       {"'a' 0 0", "'b' 1 -4", "'c' 2 0"}},
      // Shifts add up level by level; a level without its own shift stays
      // on its parent's baseline, and a shift on text itself moves nothing.
      {"<text font-size='10'><tspan baseline-shift='super'>a<tspan>b<tspan "
       "baseline-shift='super'>c</tspan></tspan></tspan></text>",
       {"'a' 0 -4", "'b' 1 -4", "'c' 2 -8"}},
      {"<text font-size='10' baseline-shift='super'><tspan>a</tspan></text>", {"'a' 0 0"}},
      {"<text>  <title>t</title> </text>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    TRunRecorder renderer;
    const std::string text =
        std::string("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>") + c.Text +
        "</svg>";
    float w = 0, h = 0;
    ASSERT_TRUE(renderer.LoadFromText(text.data(), int32_t(text.size()), w, h));
    renderer.Render();
    EXPECT_EQ(renderer.Runs, c.Runs);
  }
}

}  // namespace
}  // namespace marro::testing
