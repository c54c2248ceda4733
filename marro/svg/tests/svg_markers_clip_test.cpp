// Markers and clip outlines on the recording back end: the marker's
// coordinate system, and the outlines clip content adds in user space.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "marro/svg/tests/svg_test_document.h"

namespace marro::testing {
namespace {

// Adds to the document fixture a way to render a fragment and look at one kind of recorded
// operation.
class SvgMarkerClipTest : public SvgDocumentTest {
 protected:
  // Wraps Body in a root element, renders it and returns, in order, the operations that start with
  // Prefix; an empty Prefix keeps them all. The load is checked with EXPECT_TRUE because gtest's
  // ASSERT macros cannot be used in a function that returns a value.
  std::vector<std::string> Render(const std::string& Body, const std::string& Prefix) {
    EXPECT_TRUE(
        Load("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'>" + Body + "</svg>"));
    // Loading records operations of its own, which would otherwise mix with those of the
    // rendering.
    Renderer.Ops.clear();
    Renderer.Render();
    std::vector<std::string> ops;
    for (const std::string& op : Renderer.Ops)
      if (op.starts_with(Prefix)) ops.push_back(op);
    return ops;
  }
};

TEST_F(SvgMarkerClipTest, MarkersTurnAndScaleAtThePathEnds) {
  // The default marker is 3 stroke widths wide: 3 * 4 = 12 units over a viewBox of 10 gives the
  // scale 1.2. With userSpaceOnUse the stroke width drops out and the scale is 1. The path ends
  // heading down, a quarter turn, hence 0 1 -1 0; auto-start-reverse turns the start by 180
  // degrees, hence -1 0 0 -1.
  struct Case {
    const char* Marker;
    const char* Path;
    std::vector<std::string> Transforms;
  } cases[] = {
      {"viewBox='0 0 10 10'",
       "marker-start='url(#m)' marker-end='url(#m)'",
       {"transform 1.2 0 0 1.2 0 0", "transform 0 1.2 -1.2 0 10 10"}},
      {"viewBox='0 0 10 10' orient='45'", "marker-end='url(#m)'", {"transform 1.2 0 0 1.2 10 10"}},
      {"markerUnits='userSpaceOnUse'",
       "marker-start='url(#m)' marker-end='url(#m)'",
       {"transform 1 0 0 1 0 0", "transform 0 1 -1 0 10 10"}},
      {"markerUnits='userSpaceOnUse' orient='auto-start-reverse'",
       "marker-start='url(#m)' marker-end='url(#m)'",
       {"transform -1 0 0 -1 0 0", "transform 0 1 -1 0 10 10"}},
      {"refX='5' markerUnits='userSpaceOnUse' orient='0'",
       "marker-start='url(#m)'",
       {"transform 1 0 0 1 -5 0"}},
      {"viewBox='0 0 10 10'", "marker-mid='url(#m)'", {}},
      {"viewBox='0 0 10 10'", "marker-start='url(#g)'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Marker + std::string(" / ") + c.Path);
    const std::vector<std::string> transforms =
        Render(std::string("<g id='g'/><marker id='m' ") + c.Marker +
                   "><rect width='1' height='1'/></marker><path d='M0 0 L10 0 L10 10' "
                   "stroke='black' stroke-width='4' " +
                   c.Path + "/>",
               "transform");
    EXPECT_EQ(transforms, c.Transforms);
  }
}

TEST_F(SvgMarkerClipTest, ClipOutlinesAreMappedIntoUserSpace) {
  // Transforms of the content and its parents are applied to the points: corner (1, 1) scaled by 2
  // and moved by 10 becomes (12, 2). A polyline is closed for clipping, and a rect of zero width
  // adds nothing.
  struct Case {
    const char* Content;
    std::vector<std::string> Outline;
  } cases[] = {
      {"<g transform='translate(10 0)'><rect transform='scale(2)' width='1' height='1'/></g>",
       {"M 10 0", "L 12 0", "L 12 2", "L 10 2", "Z"}},
      {"<path d='m1 1 h2 v2 z' transform='scale(2)'/>", {"M 2 2", "L 6 2", "L 6 6", "Z"}},
      {"<polyline points='0,0 4,0 4,4'/>", {"M 0 0", "L 4 0", "L 4 4", "Z"}},
      {"<rect width='0' height='5'/><text>a</text>", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Content);
    std::vector<std::string> ops =
        Render(std::string("<clipPath id='c'>") + c.Content +
                   "</clipPath><rect width='50' height='50' clip-path='url(#c)'/>",
               "");
    // The outline between the save of the clipped rect and the clip.
    const auto clip = std::find(ops.begin(), ops.end(), "clip");
    std::vector<std::string> outline;
    // With no clip recorded the outline stays empty, as the last case expects; the draw count
    // below then tells a hidden rect from one drawn unclipped.
    if (clip != ops.end()) outline.assign(ops.begin() + 1, clip);
    EXPECT_EQ(outline, c.Outline);
    // An empty outline hides the rect altogether.
    EXPECT_EQ(std::count(ops.begin(), ops.end(), "draw"), c.Outline.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace marro::testing
