// What an element paints for its box, read from the calls that reach the
// host: backgrounds, borders sliced across lines, outlines, decorations
// around replaced content and list markers. The test host's font advances
// 1 em per character with an ascent of 0.8 em, so positions are whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/testing/test_host.h"

namespace marro {
namespace {

// Borders with their widths and radii; every image is 20 x 10.
class TPaintHost : public TMarroTestHost {
 public:
  // The log keeps only the horizontal radii, clockwise from the top left, and the widths in the
  // order left, top, right, bottom. %g drops trailing zeros, so the expected strings read "5"
  // rather than "5.000000" and a third of 10 reads 3.33333.
  void DrawBorders(TMarroPaintHandle, const TMarroBorders& B, const TMarroPosition& R,
                   bool IsRoot) override {
    char Buffer[256];
    std::snprintf(Buffer, sizeof Buffer,
                  "DrawBorders %g %g %g %g widths %g %g %g %g radii %g %g %g %g%s", R.X, R.Y,
                  R.Width, R.Height, B.Left.Width, B.Top.Width, B.Right.Width, B.Bottom.Width,
                  B.Radii.TopLeftX, B.Radii.TopRightX, B.Radii.BottomRightX, B.Radii.BottomLeftX,
                  IsRoot ? " root" : "");
    Log.push_back(Buffer);
  }
  // A failing URL has to fail here and in LoadImage alike: an empty size goes with handle 0, and
  // 20 x 10 with handle 1.
  void GetImageSize(const std::string& Url, const std::string&, TMarroSizeF& Size) override {
    Size = Url.empty() || Url == "missing.png" ? TMarroSizeF{} : TMarroSizeF{20, 10};
  }
  uint64_t LoadImage(const std::string& Url, const std::string&) override {
    return Url.empty() || Url == "missing.png" ? 0 : 1;
  }
};

class HtmlTagPaintTest : public ::testing::Test {
 protected:
  HtmlTagPaintTest() {
    Host.ViewportWidth = 400;
    Host.ViewportHeight = 300;
  }

  // Lays Body out at 400 px in 10 px text and paints it; the host's log
  // lines whose operation is one of Ops.
  std::vector<std::string> Paint(const std::string& Body, std::vector<std::string_view> Ops,
                                 const std::string& Style = {}) {
    Doc = TMarroDocument::CreateFromString(
        "<!DOCTYPE html><html><head><style>body{margin:0;font-size:10px;line-height:1}" + Style +
            "</style></head><body>" + Body + "</body></html>",
        &Host);
    Doc->Render(400);
    // Render may already have called the host. Clearing the log here leaves only the calls that
    // Draw makes.
    Host.Log.clear();
    TMarroPosition Clip;
    Clip.Init(0, 0, 400, 300);
    Doc->Draw(nullptr, 0, 0, Clip);
    std::vector<std::string> Result;
    // An operation matches as a whole word: the line equals it, as "DelClip" does, or continues
    // with a space. The result follows the order of painting, not the order of Ops.
    for (const std::string& Line : Host.Log)
      for (std::string_view Op : Ops)
        if (Line == Op || Line.rfind(std::string(Op) + " ", 0) == 0) Result.push_back(Line);
    return Result;
  }

  // Declared before Doc so that it is destroyed after it: the document is given a pointer to this
  // host and paints through it.
  TPaintHost Host;
  std::unique_ptr<TMarroDocument> Doc;
};

using Lines = std::vector<std::string>;

// The body is only 50 px high, yet its colour fills the whole 400 x 300 clip. The single expected
// line also shows that the body does not paint the colour a second time for its own box.
TEST_F(HtmlTagPaintTest, RootPaintsTheBodyBackgroundOverTheRepaintedArea) {
  EXPECT_EQ(Paint("<div style='height:20px'></div>", {"DrawSolidColor"},
                  "body{background:#abc;height:50px}"),
            (Lines{"DrawSolidColor 0 0 400 300"}));
}

TEST_F(HtmlTagPaintTest, BackgroundsOfBlocksCoverTheirBorderBox) {
  // The margin moves the box to 5,5 without being painted. The width is 50 + 2 * 3 + 2 * 2 = 60
  // and the height 10 + 6 + 4 = 20.
  EXPECT_EQ(
      Paint("<div style='margin:5px;padding:3px;border:2px solid;width:50px;height:10px;"
            "background:red'></div>",
            {"DrawSolidColor", "DrawBorders"}),
      (Lines{"DrawSolidColor 5 5 60 20", "DrawBorders 5 5 60 20 widths 2 2 2 2 radii 0 0 0 0"}));
}

TEST_F(HtmlTagPaintTest, BordersOfAnInlineAreSlicedAcrossItsLines) {
  // Each word fills a 40 px line of its own.
  const Lines Got = Paint(
      "<div style='width:40px'><span style='border:1px solid;border-radius:3px'>aaaa bbbb "
      "cccc</span></div>",
      {"DrawBorders"});
  ASSERT_EQ(Got.size(), 3u);
  // The first slice has the left border and 40 px of text, so it is 41 wide. Top and bottom
  // borders add 1 px each to the 10 px line, giving a height of 12 from y -1. The right side is
  // open, hence no width and no radii there.
  EXPECT_EQ(Got[0], "DrawBorders 0 -1 41 12 widths 1 1 0 1 radii 3 0 0 3");
  EXPECT_EQ(Got[1].substr(Got[1].find("widths")), "widths 0 1 0 1 radii 0 0 0 0");
  EXPECT_EQ(Got[2].substr(Got[2].find("widths")), "widths 0 1 1 1 radii 0 3 3 0");
}

// The outline lies outside the box, so 2 px on each side turn 20 x 10 at 0,0 into 24 x 14 at
// -2,-2, and the radius becomes 4 + 2 = 6.
TEST_F(HtmlTagPaintTest, OutlineSurroundsTheBorderBoxWithGrownRadii) {
  EXPECT_EQ(Paint("<div style='width:20px;height:10px;border-radius:4px;"
                  "outline:2px solid blue'></div>",
                  {"DrawBorders"}),
            (Lines{"DrawBorders -2 -2 24 14 widths 2 2 2 2 radii 6 6 6 6"}));
}

// A radius of 0 is not grown by the outline's width; otherwise the corners would come out as 3
// here.
TEST_F(HtmlTagPaintTest, OutlineOfASquareBoxStaysSquare) {
  EXPECT_EQ(Paint("<div style='width:20px;height:10px;outline:3px dashed'></div>", {"DrawBorders"}),
            (Lines{"DrawBorders -3 -3 26 16 widths 3 3 3 3 radii 0 0 0 0"}));
}

// The 10 px picture stands on the baseline and pushes it down to y 10. With an ascent of 8 the
// text then starts at y 2, and its underline falls at 12. The spaces beside the picture are still
// underlined.
TEST_F(HtmlTagPaintTest, UnderlineStopsUnderAPictureAndResumesAfterIt) {
  // "ab" 0-20, a space, the picture 30-50, a space, "cd" 60-80.
  EXPECT_EQ(Paint("<a href=x style='text-decoration:underline'>ab <img src=pic.png> cd</a>",
                  {"DrawLine"}),
            (Lines{"DrawLine 0 12 30 12 0", "DrawLine 50 12 80 12 0"}));
}

// Both lines of one text line are drawn before those of the next, and their length follows the
// text: 40 px for "aaaa", 20 px for "bb".
TEST_F(HtmlTagPaintTest, DecorationsOfAnInlineFollowEachLine) {
  EXPECT_EQ(Paint("<div style='width:40px'><span style='text-decoration:overline line-through'>"
                  "aaaa bb</span></div>",
                  {"DrawLine"}),
            (Lines{"DrawLine 0 0 40 0 0", "DrawLine 0 4 40 4 0", "DrawLine 0 10 20 10 0",
                   "DrawLine 0 14 20 14 0"}));
}

TEST_F(HtmlTagPaintTest, OutsideDecimalMarkerEndsOneSpaceLeftOfTheContent) {
  // The space is 10 px wide: "3." (20 px) ends at 100 - 10.
  const Lines Got = Paint("<ol style='margin:0;padding-left:100px'><li>a<li>b<li>c</ol>",
                          {"DrawText", "DrawListMarker"});
  // Numbers are painted as text, so no DrawListMarker may turn up. The three markers come before
  // the text of the items.
  EXPECT_EQ(Got, (Lines{"DrawText 70 0 20 10 \"1.\"", "DrawText 70 10 20 10 \"2.\"",
                        "DrawText 70 20 20 10 \"3.\"", "DrawText 100 0 10 10 \"a\"",
                        "DrawText 100 10 10 10 \"b\"", "DrawText 100 20 10 10 \"c\""}));
}

TEST_F(HtmlTagPaintTest, InsideDecimalMarkerStartsAtTheContentBox) {
  const Lines Got = Paint(
      "<ol style='margin:0;padding-left:100px;list-style-position:inside'>"
      "<li>a</ol>",
      {"DrawText"});
  ASSERT_FALSE(Got.empty());
  EXPECT_EQ(Got[0], "DrawText 100 0 20 10 \"1.\"");
}

TEST_F(HtmlTagPaintTest, MarkersOfListItems) {
  struct Case {
    const char* Name;
    const char* Style;
    Lines Expected;
  };
  // The padding puts the content at x 50. A disc is a third of the font size, 3.33333, and starts
  // at 50 - 10 = 40, so it ends at 43.3333; a 20 px picture ending there starts at 23.3333. Beside
  // a number the picture ends at 50 - 10 = 40 and starts at 20. The last value is the item's
  // number, or -1 for markers without one.
  const Case Cases[] = {
      {"an outside disc sits one font size left, centred on the line",
       "",
       {"DrawListMarker 40 3.33333 3.33333 3.33333 -1"}},
      {"an inside square starts at the content box",
       "list-style-position:inside;"
       "list-style-type:square",
       {"DrawListMarker 50 3.33333 3.33333 3.33333 -1"}},
      {"overflow hidden clips an outside marker away: it is painted inside a clip of the "
       "content box",
       "overflow:hidden",
       {"SetClip 50 0 350 10", "DrawListMarker 40 3.33333 3.33333 3.33333 -1", "DelClip"}},
      {"list-style none paints no marker", "list-style:none", {}},
      {"a list-style-image goes to the host in its own size, ending where the disc would end",
       "list-style-image:url(pic.png)",
       {"DrawListMarker 23.3333 0 20 10 -1"}},
      {"a list-style-image replaces a number too, ending a space left of the content",
       "list-style-image:url(pic.png);list-style-type:decimal",
       {"DrawListMarker 20 0 20 10 1"}},
      {"a list-style-image that does not load leaves the disc",
       "list-style-image:url(missing.png)",
       {"DrawListMarker 40 3.33333 3.33333 3.33333 -1"}},
  };
  for (const Case& C : Cases) {
    // Clips are logged for each case, so an unexpected clip ahead of a marker fails the comparison
    // as well.
    Lines Got = Paint(
        std::string("<ul style='margin:0;padding-left:50px'><li style='") + C.Style + "'>a</ul>",
        {"DrawListMarker", "SetClip", "DelClip"});
    // The clips of the item's children follow.
    if (Got.size() > C.Expected.size() && !C.Expected.empty() && Got[0].rfind("SetClip", 0) == 0)
      Got.resize(C.Expected.size());
    EXPECT_EQ(Got, C.Expected) << C.Name;
  }
}

}  // namespace
}  // namespace marro
