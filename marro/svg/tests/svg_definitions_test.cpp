/*
 * Checks how the renderer reads references and gradient definitions, without drawing anything. A
 * reference such as url(#a) is first cut down to its bare id; ResolveGradient then turns that id
 * into a gradient, following href links for what the element itself leaves out. The gradient tests
 * load a small document into the fixture's Renderer and compare the result as text through Stops.
 * Load has to come first, since the lookups read what it left in Renderer.
 */
#include <gtest/gtest.h>

#include <string>

#include "marro/svg/tests/svg_test_document.h"

namespace marro {
namespace {

using testing::TRecordingSvgRenderer;

TEST(SvgUrlIdTest, IdOfAReference) {
  struct Case {
    const char* Text;
    const char* Id;
  };
  // An empty id means there is no usable reference: no url at all, a file without a fragment, or a
  // bare '#'. Unclosed brackets, misplaced quotes and text after the first url are tolerated, and
  // a plain '#plain' passes without url().
  const Case cases[] = {
      {"url(#a)", "a"},
      {"url( #a )", "a"},
      {"url(#a", "a"},
      {"url(#'a')", "a"},
      // Quotes around the whole argument are the ordinary CSS forms.
      {"url('#a')", "a"},
      {"url(\"#a\")", "a"},
      {"URL( '#a' ) red", "a"},
      {"url('#a') url(#b)", "a"},
      {"url(pic.svg)", ""},
      {"url('#')", ""},
      {"none", ""},
      {"#plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(TMarroSvgRenderer::ExtractUrlId(c.Text), c.Id) << c.Text;
}

class SvgGradientTest : public testing::SvgDocumentTest {
 protected:
  // "offset RRGGBBAA, ..." of the resolved gradient, or "none".
  std::string Stops(const std::string& Id) {
    // A null result becomes "none", while a gradient resolved without stops would give an empty
    // string, so the two cases stay distinct in a failure.
    const TMarroSvgGradient* g = Renderer.ResolveGradient(Id);
    if (!g) return "none";
    std::string text;
    for (const TMarroSvgGradientStop& stop : g->Stops) {
      if (!text.empty()) text += ", ";
      // With an empty name the formatted text still begins with one separator character, which
      // substr(1) drops.
      text += TRecordingSvgRenderer::Format("", {stop.Offset}).substr(1) + " " +
              TRecordingSvgRenderer::Hex(stop.Color);
    }
    return text;
  }
};

TEST_F(SvgGradientTest, StopsAreReadAndClamped) {
  ASSERT_TRUE(
      Load("<svg><defs><linearGradient id='g'>"
           "<stop offset='150%' stop-color='red'/><stop offset='-1' stop-color='nonsense'/>"
           "<stop offset='0.5' stop-color='#00f' stop-opacity='0.5'/>"
           "<stop style='stop-color: lime; stop-opacity: 0.25'/><stop/>"
           "</linearGradient></defs></svg>"));
  // Stops keep document order and are not sorted by offset: 150% clamps to 1 and -1 to 0, yet the
  // 1 stays first. An unreadable colour becomes opaque black. Opacity is rounded into the alpha
  // byte: 0.5 * 255 = 127.5 gives 80 in hex, 0.25 * 255 = 63.75 gives 40.
  EXPECT_EQ(Stops("g"), "1 FF0000FF, 0 000000FF, 0.5 0000FF80, 0 00FF0040, 0 000000FF");
}

// currentColor is the color property where the stop sits, not black.
TEST_F(SvgGradientTest, CurrentColorStopsTakeTheColorProperty) {
  ASSERT_TRUE(
      Load("<svg color='blue'><g style='color: lime'><linearGradient id='g' color='red'>"
           "<stop stop-color='currentColor'/><stop style='stop-color: currentcolor' "
           "color='#ff0'/></linearGradient><linearGradient id='h'>"
           "<stop stop-color='currentColor'/></linearGradient></g>"
           "<linearGradient id='top'><stop stop-color='currentColor'/></linearGradient></svg>"));
  // The nearest colour wins: the gradient's own red beats the group's lime, and the second stop's
  // yellow beats both.
  EXPECT_EQ(Stops("g"), "0 FF0000FF, 0 FFFF00FF");
  EXPECT_EQ(Stops("h"), "0 00FF00FF");
  EXPECT_EQ(Stops("top"), "0 0000FFFF");
}

TEST_F(SvgGradientTest, FirstGradientOfAnIdIsKept) {
  ASSERT_TRUE(
      Load("<svg><linearGradient id='a'><stop/></linearGradient>"
           "<g><radialGradient id='a'><stop/></radialGradient></g>"
           "<linearGradient><stop/></linearGradient></svg>"));
  // The two lookups disagree on a duplicate id: the gradient table keeps the first, linear one,
  // while the element lookup returns the later radial one. A gradient without an id is not stored.
  ASSERT_NE(Renderer.FindGradient("a"), nullptr);
  EXPECT_EQ(Renderer.FindGradient("a")->Kind, 0);
  EXPECT_EQ(TMarroSvgRenderer::LowerNodeName(Element("a")), "radialgradient");
  EXPECT_EQ(Renderer.Gradients.size(), 1u);
}

TEST_F(SvgGradientTest, InheritanceThroughHref) {
  ASSERT_TRUE(
      Load("<svg><linearGradient id='base' gradientUnits='USERSPACEONUSE' spreadMethod='REPEAT' "
           "gradientTransform='rotate(45)'><stop stop-color='red'/></linearGradient>"
           "<linearGradient id='child' xlink:href='#base' x2='0.5'/>"
           "<radialGradient id='r0' cx='0.25'><stop/></radialGradient>"
           "<radialGradient id='r1' fx='0.9' href='#r0'/>"
           "<linearGradient id='empty' href='#nothing'/></svg>"));
  const TMarroSvgGradient* child = Renderer.ResolveGradient("child");
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(Stops("child"), "0 FF0000FF");
  EXPECT_TRUE(child->UserSpaceOnUse);
  // Spread 1 stands for repeat; the upper-case keywords show that case is ignored.
  EXPECT_EQ(child->Spread, 1);
  EXPECT_EQ(child->Transform, "rotate(45)");
  EXPECT_FLOAT_EQ(child->X2, 0.5f);
  // fx is no geometry of its own: cx, cy, r, fx and fy all come from r0.
  const TMarroSvgGradient* radial = Renderer.ResolveGradient("r1");
  ASSERT_NE(radial, nullptr);
  EXPECT_FLOAT_EQ(radial->Cx, 0.25f);
  // The 0.9 on r1 is dropped, and r0 sets no fx, so the unset value -1 remains.
  EXPECT_FLOAT_EQ(radial->Fx, -1);
  EXPECT_EQ(Stops("empty"), "none");
  EXPECT_EQ(Stops("unknown"), "none");
}

TEST_F(SvgGradientTest, HrefChainsStopAfterTenLinks) {
  // g0 -> g1 -> ... ; only the last gradient has a stop.
  const auto chain = [](int gradients) {
    std::string text = "<svg>";
    for (int i = 0; i < gradients; ++i) {
      text += "<linearGradient id='g" + std::to_string(i) + "'";
      if (i + 1 < gradients)
        text += " href='#g" + std::to_string(i + 1) + "'/>";
      else
        text += "><stop stop-color='blue'/></linearGradient>";
    }
    return text + "</svg>";
  };
  ASSERT_TRUE(Load(chain(11)));  // ten links
  EXPECT_EQ(Stops("g0"), "0 0000FFFF");
  ASSERT_TRUE(Load(chain(12)));  // eleven links
  // This also needs the second Load to discard the first document, whose g10 carried a stop ten
  // links from g0.
  EXPECT_EQ(Stops("g0"), "none");
  EXPECT_EQ(Stops("g1"), "0 0000FFFF");
}

TEST_F(SvgGradientTest, CyclesEnd) {
  ASSERT_TRUE(
      Load("<svg><linearGradient id='a' href='#b'/><linearGradient id='b' href='#a'/>"
           "<linearGradient id='self' href='#self'/></svg>"));
  EXPECT_EQ(Stops("a"), "none");
  EXPECT_EQ(Stops("self"), "none");
}

TEST_F(SvgGradientTest, GradientOutsideTheDefinitionsPassIsParsedOnDemand) {
  ASSERT_TRUE(
      Load("<svg><linearGradient id='late'><stop stop-color='lime'/></linearGradient></svg>"));
  // Only the table is emptied; the element is still in the document, so resolving must find it by
  // id and parse it again.
  Renderer.Gradients.clear();
  EXPECT_EQ(Stops("late"), "0 00FF00FF");
}

TEST_F(SvgGradientTest, QuotedUrlReachesTheGradient) {
  ASSERT_TRUE(
      Load("<svg><linearGradient id='a'><stop/></linearGradient>"
           "<rect id='single' fill=\"url('#a')\"/><rect id='double' style='stroke: "
           "url(\"#a\")'/></svg>"));
  EXPECT_EQ(StateOf("single").FillUrl, "a");
  EXPECT_EQ(StateOf("double").StrokeUrl, "a");
  EXPECT_NE(Renderer.ResolveGradient(StateOf("single").FillUrl), nullptr);
}

TEST_F(SvgGradientTest, TextContentSkipsDescriptions) {
  ASSERT_TRUE(
      Load("<svg><text id='t'>a<title>skip</title> b<tspan>c<desc>no</desc></tspan>\n  \n</text>"
           "<style id='s'>.x{fill:red}</style></svg>"));
  // The whitespace before b survives, but the trailing line breaks leave nothing behind.
  EXPECT_EQ(TMarroSvgRenderer::GetTextContent(Element("t")), "a bc");
  EXPECT_EQ(Renderer.StyleRules.size(), 1u);
}

}  // namespace
}  // namespace marro
