// Progress bars and meters: how their numbers are read, the bar or stripes
// a progress bar draws, and the meter's colour regions.
#include "marro/dom/el_progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marro/dom/tests/form_control_fixture.h"

namespace marro {
namespace {

// The drawing tests put the controls at the page's origin.
constexpr const char* kBlocks = "progress, meter { display: block }";

TEST_F(FormControlTest, NumberAttributesReadTheirLeadingDecimalNumber) {
  struct Case {
    const char* Value;
    float Read;
    bool Present;
  };
  const Case Cases[] = {
      {"0.5", 0.5f, true},  {" \t3\n", 3, true},
      {"50%", 50, true},    {"1e3", 1, true},
      {".25", 0.25f, true}, {"-1", 7, false},
      {"+2", 7, false},     {"1.2.3", 7, false},
      {"", 7, false},       {"abc", 7, false},
      {".", 7, false},      {"1000000000000000000000000000000000000000000", 7, false},
  };
  for (const Case& C : Cases) {
    Load(std::string("<progress id=p value='") + C.Value + "'></progress>");
    bool Present = true;
    EXPECT_FLOAT_EQ(ReadNumberAttr(Get("p"), "value", 7, &Present), C.Read) << C.Value;
    EXPECT_EQ(Present, C.Present) << C.Value;
  }
}

TEST_F(FormControlTest, ProgressBarDrawing) {
  struct Case {
    const char* Html;
    std::vector<std::string> Calls;
  };
  // The track is always first; the bar is at least 2R = 16 px wide.
  const std::string Track = "FillRoundRect 0 0 160 16 8 8 8 8 8 8 8 8 #E6E6E6FF";
  const Case Cases[] = {
      {"<progress id=p value=0.5></progress>",
       {Track, "FillRoundRect 0 0 80 16 8 8 8 8 8 8 8 8 #0070C9FF"}},
      {"<progress id=p value=30 max=40></progress>",
       {Track, "FillRoundRect 0 0 120 16 8 8 8 8 8 8 8 8 #0070C9FF"}},
      {"<progress id=p value=3 max=0></progress>",
       {Track, "FillRoundRect 0 0 160 16 8 8 8 8 8 8 8 8 #0070C9FF"}},
      {"<progress id=p value=0.01></progress>",
       {Track, "FillRoundRect 0 0 16 16 8 8 8 8 8 8 8 8 #0070C9FF"}},
      {"<progress id=p value=0></progress>", {Track}},
  };
  for (const Case& C : Cases) {
    Load(C.Html, kBlocks);
    EXPECT_EQ(Paint({"FillRoundRect", "FillPath"}), C.Calls) << C.Html;
  }
}

TEST_F(FormControlTest, ProgressWithoutAReadableValueShowsStripesInAPillClip) {
  for (const char* Html : {"<progress id=p></progress>", "<progress id=p value=-1></progress>"}) {
    Load(Html, kBlocks);
    const std::vector<std::string> Log =
        Paint({"SaveState", "PushPathClip", "FillPath", "RestoreState", "FillRoundRect"});
    ASSERT_GE(Log.size(), 4u) << Html;
    EXPECT_EQ(Log[0], "FillRoundRect 0 0 160 16 8 8 8 8 8 8 8 8 #E6E6E6FF");
    EXPECT_EQ(Log[1], "SaveState");
    EXPECT_EQ(Log[2].rfind("PushPathClip", 0), 0u);
    EXPECT_EQ(Log.back(), "RestoreState");
    // Stripes 9.6 px wide every 19.2 px from x - h while below x + w + h.
    EXPECT_EQ(Canvas.CountOf("FillPath"), 10) << Html;
  }
  // The first stripe's parallelogram.
  const std::vector<std::string> Path = Paint({"MoveTo", "LineTo"});
  ASSERT_GE(Path.size(), 15u);
  EXPECT_EQ(Path[0], "MoveTo 8 0");  // the pill clip starts at (x + R', y)
  EXPECT_EQ(Path[3], "MoveTo -16 16");
  EXPECT_EQ(Path[4], "LineTo 0 0");
  EXPECT_EQ(Path[5], "LineTo 9.6 0");
  EXPECT_EQ(Path[6], "LineTo -6.4 16");
}

TEST_F(FormControlTest, MeterColourRegions) {
  struct Case {
    const char* Attributes;
    const char* Bar;  // width and colour
  };
  const Case Cases[] = {
      // optimum 0.5 between low and high; 0.9 above high: yellow.
      {"value=0.9 low=0.3 high=0.7", "144 16 8 8 8 8 8 8 8 8 #FAC437FF"},
      {"value=0.9 low=0.3 high=0.7 optimum=0.1", "144 16 8 8 8 8 8 8 8 8 #D9534FFF"},
      {"value=0.9 low=0.3 high=0.7 optimum=1", "144 16 8 8 8 8 8 8 8 8 #54B328FF"},
      {"value=0.5 low=0.3 high=0.7", "80 16 8 8 8 8 8 8 8 8 #54B328FF"},
      {"value=0.5 low=0.3 high=0.7 optimum=0", "80 16 8 8 8 8 8 8 8 8 #FAC437FF"},
      {"value=0.2 low=0.3 high=0.7 optimum=0.9", "32 16 8 8 8 8 8 8 8 8 #D9534FFF"},
      {"min=10 max=20 value=15", "80 16 8 8 8 8 8 8 8 8 #54B328FF"},
      // max below min is raised to it: no bar.
      {"min=5 max=2 value=3", ""},
      {"value=7", "160 16 8 8 8 8 8 8 8 8 #54B328FF"},
  };
  for (const Case& C : Cases) {
    Load(std::string("<meter id=m ") + C.Attributes + "></meter>", kBlocks);
    const std::vector<std::string> Log = Paint({"FillRoundRect"});
    ASSERT_FALSE(Log.empty()) << C.Attributes;
    EXPECT_EQ(Log[0], "FillRoundRect 0 0 160 16 8 8 8 8 8 8 8 8 #E6E6E6FF");
    const std::string Bar =
        Log.size() > 1 ? Log[1].substr(std::string("FillRoundRect 0 0 ").size()) : std::string();
    EXPECT_EQ(Bar, C.Bar) << C.Attributes;
  }
}

TEST_F(FormControlTest, ProgressAndMeterAreInlineBlocksOfIntrinsicSize) {
  Load("<progress id=p></progress><meter id=m></meter>");
  EXPECT_EQ(Get("p").GetCss()->Display, mdInlineBlock);
  EXPECT_FLOAT_EQ(Box("m").X, 160);
  EXPECT_FLOAT_EQ(Box("m").Width, 160);
  EXPECT_FLOAT_EQ(Box("m").Height, 16);
}

}  // namespace
}  // namespace marro
