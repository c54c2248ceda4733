// Animated values in the renderer: they win over style rules, reach the
// geometry and gradients the walk reads, and are evaluated once per time.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "marro/svg/tests/svg_test_document.h"

namespace marro {
namespace {

using testing::TRecordingSvgRenderer;

// Loads small documents, renders them at chosen times into the recording back end and checks the
// resolved fills, gradient stops and path operations. RenderAt sets the time before it renders,
// since rendering is what brings the animated values up to date, and empties Ops so that they
// describe a single frame. FillAt renders in the same way and then reads the fill from the state
// of one element.
class SvgAnimationRenderTest : public testing::SvgDocumentTest {
 protected:
  void RenderAt(double Time) {
    Renderer.SetAnimationTime(Time);
    Renderer.Ops.clear();
    Renderer.Render();
  }
  std::string FillAt(double Time, const std::string& Id) {
    RenderAt(Time);
    return TRecordingSvgRenderer::Hex(StateOf(Id).Fill);
  }
};

// The rect "a" gets its blue from a style sheet and "b" from a style attribute, so both kinds of
// rule must lose to the animation. The animate element runs from 1 s for 2 s and does not freeze,
// so at 3 s the blue is back.
TEST_F(SvgAnimationRenderTest, AnimatedFillBeatsStyleRulesAndTheStyleAttribute) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><style>#a { fill: blue }</style>"
           "<rect id='a' width='5' height='5'>"
           "<animate attributeName='fill' from='red' to='lime' dur='2s' begin='1s'/></rect>"
           "<rect id='b' style='fill: blue' fill='yellow' width='5' height='5'>"
           "<set attributeName='fill' to='red' begin='1s'/></rect></svg>"));
  EXPECT_EQ(FillAt(0, "a"), "0000FFFF") << "not yet begun";
  EXPECT_EQ(FillAt(0, "b"), "0000FFFF");
  EXPECT_EQ(FillAt(1, "a"), "FF0000FF");
  EXPECT_EQ(FillAt(1, "b"), "FF0000FF");
  EXPECT_EQ(FillAt(3, "a"), "0000FFFF") << "removed at the end";
}

TEST_F(SvgAnimationRenderTest, ToAnimationsStartFromTheInheritedValue) {
  struct Case {
    const char* Document;
    const char* FillAtStart;
  };
  // The animations have no from value, so their first colour has to come from the element: an
  // inherited green, the default black, and a blue reached through an explicit inherit.
  const Case cases[] = {
      {"<g fill='#00ff00'><rect id='t'><animate attributeName='fill' to='red' dur='1s'/>"
       "</rect></g>",
       "00FF00FF"},
      {"<g><rect id='t'><animate attributeName='fill' to='red' dur='1s'/></rect></g>", "000000FF"},
      {"<g fill='#0000ff'><rect id='t' fill='inherit'>"
       "<animate attributeName='fill' to='red' dur='1s'/></rect></g>",
       "0000FFFF"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(
        Load(std::string("<svg xmlns='http://www.w3.org/2000/svg'>") + c.Document + "</svg>"));
    // Going through another time first makes the step to 0 a real change; setting the time already
    // in force evaluates nothing, as TheSameTimeTwiceEvaluatesOnce shows.
    RenderAt(0.001);
    RenderAt(0);
    EXPECT_EQ(TRecordingSvgRenderer::Hex(StateOf("t").Fill), c.FillAtStart) << c.Document;
  }
}

TEST_F(SvgAnimationRenderTest, ColorToAnimationStartsFromTheCurrentColour) {
  // This has to come before Load, because the starting value is fixed when the animation is
  // compiled, as the check on the text of the first value shows.
  Renderer.SetCurrentColor(TMarroWebColor::Create(0, 0, 255, 255));
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><rect id='t' fill='currentColor'>"
           "<animate attributeName='color' to='red' dur='2s'/></rect></svg>"));
  EXPECT_EQ(Renderer.AnimationSet->Groups[0]->Animations[0]->Values[0].Text, "rgb(0,0,255)");
  EXPECT_EQ(FillAt(0, "t"), "0000FFFF");
  // Halfway through the 2 s, blue to red has red and blue at 127.5 each, which rounds to 128, or
  // 80 in hex.
  EXPECT_EQ(FillAt(1, "t"), "800080FF");

  // A fill of currentColor is where a to-animation of fill starts, too.
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><rect id='t' fill='currentColor'>"
           "<animate attributeName='fill' to='red' dur='2s'/></rect></svg>"));
  EXPECT_EQ(FillAt(0, "t"), "0000FFFF");
  EXPECT_EQ(FillAt(1, "t"), "800080FF");
}

// Two discrete values over 2 s switch at 1 s, so 0.5 s shows red and 1.5 s blue. The black of the
// stop itself does not appear at either time.
TEST_F(SvgAnimationRenderTest, AnimatedStopColourRebuildsTheGradient) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><linearGradient id='g'>"
           "<stop offset='0' stop-color='black'>"
           "<animate attributeName='stop-color' values='red;blue' dur='2s' calcMode='discrete'/>"
           "</stop><stop offset='1' stop-color='white'/></linearGradient>"
           "<rect fill='url(#g)' width='5' height='5'/></svg>"));
  ASSERT_TRUE(Renderer.PaintServersAnimated);
  RenderAt(0.5);
  TMarroSvgGradient* gradient = Renderer.ResolveGradient("g");
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(TRecordingSvgRenderer::Hex(gradient->Stops[0].Color), "FF0000FF");
  RenderAt(1.5);
  // The gradient has to be looked up again: a new time drops the parsed one, so the earlier
  // pointer must not be used after the second render.
  gradient = Renderer.ResolveGradient("g");
  ASSERT_NE(gradient, nullptr);
  EXPECT_EQ(TRecordingSvgRenderer::Hex(gradient->Stops[0].Color), "0000FFFF");
}

TEST_F(SvgAnimationRenderTest, TheSameTimeTwiceEvaluatesOnce) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><linearGradient id='g'>"
           "<stop offset='0' stop-color='black'><set attributeName='stop-color' to='red'/></stop>"
           "</linearGradient></svg>"));
  RenderAt(1);
  const TMarroSvgGradient* parsed = Renderer.ResolveGradient("g");
  ASSERT_NE(parsed, nullptr);
  // Evaluating again would drop the parsed gradient and parse a new one.
  Renderer.SetAnimationTime(1);
  EXPECT_FALSE(Renderer.AnimationTimeChanged);
  Renderer.Render();
  // The same address shows that the gradient parsed earlier is still in use. The flag checked
  // around it goes up when the time really changes and comes down with the next render.
  EXPECT_EQ(Renderer.ResolveGradient("g"), parsed);
  Renderer.SetAnimationTime(2);
  EXPECT_TRUE(Renderer.AnimationTimeChanged);
  Renderer.Render();
  EXPECT_FALSE(Renderer.AnimationTimeChanged);
}

TEST_F(SvgAnimationRenderTest, GeometryFollowsTheAnimation) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'>"
           "<circle cx='0' cy='0' r='1'><animate attributeName='r' from='10' to='20' dur='1s'"
           " fill='freeze'/></circle>"
           "<path d='M0 0 L1 1'><animate attributeName='d' values='M0 0 L5 5;M0 0 L7 7' dur='2s'/>"
           "</path></svg>"));
  // Searches the whole frame for one operation, so the checks do not depend on what is drawn
  // before or after it.
  const auto has = [this](const std::string& Op) {
    for (const std::string& op : Renderer.Ops)
      if (op == Op) return true;
    return false;
  };
  RenderAt(0.5);
  // The outline starts at the right edge of the circle, so the x of the first move is the radius:
  // 10 + 0.5 * (20 - 10) = 15.
  EXPECT_TRUE(has("M 15 0")) << "circle of radius 15";
  EXPECT_TRUE(has("L 5 5"));
  RenderAt(1.5);
  EXPECT_TRUE(has("M 20 0")) << "frozen at radius 20";
  // Path data is not blended but switched, at half of the 2 s. This animation does not freeze,
  // unlike the one on the radius, so 2.5 s falls back to the document's path.
  EXPECT_TRUE(has("L 7 7"));
  RenderAt(2.5);
  EXPECT_TRUE(has("L 1 1")) << "the document's own path after the end";
}

// The rect has no fill of its own, so the test passes only if the animated value of the root is
// passed on by inheritance.
TEST_F(SvgAnimationRenderTest, AnimatedRootProperties) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg' fill='blue'>"
           "<set attributeName='fill' to='red' begin='1s'/><rect id='t'/></svg>"));
  EXPECT_EQ(FillAt(0, "t"), "0000FFFF");
  EXPECT_EQ(FillAt(1, "t"), "FF0000FF");
}

TEST_F(SvgAnimationRenderTest, TimesAreClamped) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><rect id='t'>"
           "<set attributeName='x' to='1'/></rect></svg>"));
  struct Case {
    double Time;
    double Stored;
  };
  // A time that is not a number, or is negative, is stored as 0, and a huge one is cut to
  // 10,000,000.
  const Case cases[] = {{std::nan(""), 0}, {-5, 0}, {1e300, 10000000}, {2.5, 2.5}};
  for (const Case& c : cases) {
    Renderer.SetAnimationTime(c.Time);
    EXPECT_EQ(Renderer.AnimationTime, c.Stored) << c.Time;
  }
  // The last case left the time at 2.5, so reading 0 afterwards proves that Clear resets it.
  Renderer.Clear();
  EXPECT_FALSE(Renderer.HasAnimations());
  EXPECT_EQ(Renderer.AnimationTime, 0);
}

// The set element sits inside defs, away from the rect, so its target comes from the href and not
// from its parent. The height shows that other attributes keep the document's value.
TEST_F(SvgAnimationRenderTest, AnimationsAnywhereTargetTheirHref) {
  ASSERT_TRUE(
      Load("<svg xmlns='http://www.w3.org/2000/svg'><defs>"
           "<set href='#t' attributeName='width' to='9'/></defs>"
           "<rect id='t' width='1' height='1'/></svg>"));
  ASSERT_TRUE(Renderer.HasAnimations());
  RenderAt(0.5);
  EXPECT_EQ(Renderer.GetAttr(Element("t"), "width"), "9");
  EXPECT_EQ(Renderer.GetAttr(Element("t"), "height"), "1");
}

}  // namespace
}  // namespace marro
