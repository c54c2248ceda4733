// The animation model: value syntax, compilation of animation elements and
// their timing and evaluation, shown through small documents.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "marro/svg/svg_animation.h"
#include "marro/svg/tests/svg_test_document.h"

namespace marro {
namespace {

// Checks the animation model in two layers. The first tests give strings straight to the parsers
// and formatters and compare the results with tables of cases. The later ones use a fixture that
// wraps animation elements in a rect, loads the document and either inspects what was compiled or
// moves the clock and reads the animated text. Loading builds a new set of animations, so a
// pointer taken from the set belongs to the document loaded last.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

TEST(SvgAnimationValuesTest, ClockValues) {
  struct Case {
    const char* Text;
    bool Ok;
    double Seconds;
  };
  // A bare number counts as seconds, and parts between colons weigh 60 times the next: "01:00:10"
  // is 3600 + 0 + 10. A fraction is accepted in the last part but not in an earlier one, and signs
  // are refused inside the colon form. Large values are cut to 10,000,000 s.
  const Case cases[] = {
      {"500ms", true, 0.5},
      {"2.5s", true, 2.5},
      {"1min", true, 60},
      {"0.5h", true, 1800},
      {"4", true, 4},
      {" 3s ", true, 3},
      {"1:30", true, 90},
      {"01:00:10", true, 3610},
      {"0:01.5", true, 1.5},
      {"-2s", true, -2},
      {"indefinite", true, kInfinity},
      {"99999999s", true, 10000000},
      {"1.5:30", false, 0},
      {"1:2:3:4", false, 0},
      {"1:-2", false, 0},
      {"s", false, 0},
      {"5m", false, 0},
      {"+-3s", false, 0},
      {"click", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starting from -1 shows that a failing parse writes 0 and does not just leave the variable
    // alone.
    double seconds = -1;
    EXPECT_EQ(ParseClockValue(c.Text, seconds), c.Ok) << c.Text;
    EXPECT_EQ(seconds, c.Seconds) << c.Text;
  }
}

TEST(SvgAnimationValuesTest, TimeListsKeepOffsetsAscending) {
  TMarroSvgNumberArray times;
  ASSERT_TRUE(ParseTimeList("2s; 1s; indefinite; rect.click", times));
  // The offsets come back sorted, and the entries without a fixed time are left out. If nothing
  // but such entries remains, the whole parse fails, as the next check shows.
  EXPECT_EQ(times, (TMarroSvgNumberArray{1, 2}));
  EXPECT_FALSE(ParseTimeList("click; indefinite", times));
  std::string many;
  // The times are written from 20 down to 1. Keeping the first sixteen as read would leave 5 to
  // 20, so the result of 1 to 16 shows that the smallest offsets are the ones kept.
  for (int i = 20; i > 0; --i) many += std::to_string(i) + "s;";
  ASSERT_TRUE(ParseTimeList(many, times));
  ASSERT_EQ(times.size(), 16u);
  EXPECT_EQ(times.front(), 1);
  EXPECT_EQ(times.back(), 16);
}

TEST(SvgAnimationValuesTest, NumberListsShareOneUnit) {
  struct Case {
    const char* Text;
    bool Ok;
    const char* Unit;
    size_t Count;
  };
  // The numbers must agree on their unit, and no unit counts as one of its own, so "10px 20"
  // fails. The letter e is an exponent in "1e3" but starts a unit in "10em". Repeated commas do
  // not add an empty number.
  const Case cases[] = {
      {"10px 20px", true, "px", 2}, {"10px 20", false, "", 0},  {"5% 7%", true, "%", 2},
      {"10em", true, "em", 1},      {"1e3, 2E-2", true, "", 2}, {"90deg", true, "deg", 1},
      {"10qq", false, "", 0},       {"", false, "", 0},         {"1 2 3 4 5 6 7 8", true, "", 8},
      {"1,,2", true, "", 2},
  };
  for (const Case& c : cases) {
    TMarroSvgAnimValue value;
    EXPECT_EQ(ParseAnimNumberList(c.Text, value), c.Ok) << c.Text;
    if (!c.Ok) continue;
    EXPECT_EQ(value.Unit, c.Unit) << c.Text;
    EXPECT_EQ(value.Numbers.size(), c.Count) << c.Text;
  }
  TMarroSvgAnimValue value;
  std::string tooMany;
  // One number more than the 4096 that the Limits test puts into a single value.
  for (int i = 0; i < 4097; ++i) tooMany += "1 ";
  EXPECT_FALSE(ParseAnimNumberList(tooMany, value));
  EXPECT_FALSE(ParseAnimNumberList("1e12345", value)) << "at most four exponent characters";
}

TEST(SvgAnimationValuesTest, ListsAndNumberText) {
  TMarroSvgStringArray items;
  // Pieces are trimmed and an empty one in the middle is kept, but the closing semicolon does not
  // add another.
  SplitAnimList(" a ; ;b;", 10, items);
  EXPECT_EQ(items, (TMarroSvgStringArray{"a", "", "b"}));
  // Three pieces with room for two empty the list instead of filling it with the first two, and
  // the items of the call before are gone as well.
  SplitAnimList("1;2;3", 2, items);
  EXPECT_TRUE(items.empty());

  EXPECT_EQ(FormatAnimNumber(0.5), "0.5");
  // Numbers too small for the printed decimals become a plain 0 with no exponent, and so does a
  // value that is not a number.
  EXPECT_EQ(FormatAnimNumber(1e-12), "0");
  EXPECT_EQ(FormatAnimNumber(128 / 255.0), "0.501960784");
  EXPECT_EQ(FormatAnimNumber(std::nan("")), "0");
  TMarroSvgAnimValue color;
  color.Color = TMarroWebColor::Create(10, 20, 30, 128);
  // Alpha is written as a share of 255, so 128 gives 128 / 255.
  EXPECT_EQ(FormatAnimValue(color, vkColor), "rgba(10,20,30,0.501960784)");
}

TEST(SvgAnimationValuesTest, KeySplines) {
  const TMarroSvgSpline linear{0, 0, 1, 1};
  // With its control points on the diagonal the curve is y = x. The tolerance is there because the
  // result is computed numerically.
  for (double x : {0.1, 0.25, 0.5, 0.9}) EXPECT_NEAR(EvaluateKeySpline(linear, x), x, 1e-6) << x;
  const TMarroSvgSpline easeIn{0.42, 0, 1, 1};
  EXPECT_LT(EvaluateKeySpline(easeIn, 0.5), 0.5);
  // Input is brought into range first: no number counts as the start of the curve, and 2 as its
  // end.
  EXPECT_EQ(EvaluateKeySpline(easeIn, std::nan("")), 0);
  EXPECT_EQ(EvaluateKeySpline(easeIn, 2), 1);
}

// The helpers all work on the element "t". Compiled returns the first animation of the first
// group, so it suits documents that hold a single animation.
class SvgAnimationTest : public testing::SvgDocumentTest {
 protected:
  // Loads a document whose element "t" holds Animations.
  bool LoadTarget(const std::string& Animations, const std::string& TargetAttributes = {}) {
    return Load("<svg xmlns='http://www.w3.org/2000/svg'><rect id='t' " + TargetAttributes + ">" +
                Animations + "</rect></svg>");
  }
  // The compiled animation, or null when it dropped.
  const TMarroSvgAnimation* Compiled(const std::string& Animation) {
    // A dropped animation may leave no set at all or a set without groups, so both are checked
    // before indexing.
    if (!LoadTarget(Animation) || !Renderer.AnimationSet) return nullptr;
    if (Renderer.AnimationSet->Groups.empty()) return nullptr;
    return Renderer.AnimationSet->Groups[0]->Animations[0];
  }
  // The animated text of Name on "t" at Time; "none" without a value.
  std::string At(double Time, const std::string& Name) {
    Renderer.SetAnimationTime(Time);
    // Brings the values up to the time just set without rendering, so these tests need no drawing
    // operations.
    Renderer.ApplyAnimationTime();
    std::string text;
    if (!Renderer.AnimationSet ||
        !Renderer.AnimationSet->GetAnimatedValue(Element("t"), Name, text))
      return "none";
    return text;
  }
};

TEST_F(SvgAnimationTest, DroppedAnimations) {
  // Each entry breaks one rule: a duration of half a millisecond, a repeat of zero or less, key
  // times that differ in number from the values or do not run from 0 to 1, missing or incomplete
  // splines, a begin with no fixed time, an attribute that this element cannot animate, missing or
  // non-numeric values, a target that is not found, or an unsuitable animateTransform. The
  // document itself still loads; only the animation disappears.
  const char* dropped[] = {
      "<animate attributeName='x' from='0' to='1' dur='0.5ms'/>",
      "<animate attributeName='x' from='0' to='1' dur='1s' repeatCount='0'/>",
      "<animate attributeName='x' from='0' to='1' dur='1s' repeatCount='-1'/>",
      "<animate attributeName='x' from='0' to='1' dur='1s' repeatDur='0s'/>",
      "<animate attributeName='x' values='0;1;2;3' keyTimes='0;0.5;1' dur='1s'/>",
      "<animate attributeName='x' values='0;1' keyTimes='0.1;1' dur='1s'/>",
      "<animate attributeName='x' values='0;1' keyTimes='0;0.9' dur='1s'/>",
      "<animate attributeName='x' values='0;1' keyTimes='0;1' calcMode='spline' dur='1s'/>",
      "<animate attributeName='x' values='0;1' calcMode='spline' keySplines='0 0 1' dur='1s'/>",
      "<animate attributeName='x' from='0' to='1' begin='click' dur='1s'/>",
      "<animate attributeName='onclick' to='1' dur='1s'/>",
      "<animate attributeName='href' to='#a' dur='1s'/>",
      "<animate attributeName='transform' to='1' dur='1s'/>",
      "<animate attributeName=' ' to='1' dur='1s'/>",
      "<animate attributeName='x' from='0' dur='1s'/>",
      "<animate attributeName='x' from='a' by='1' dur='1s'/>",
      "<animate attributeName='x' by='a' dur='1s'/>",
      "<animate attributeName='x' href='t' to='1' dur='1s'/>",
      "<animate attributeName='x' href='#nowhere' to='1' dur='1s'/>",
      "<animateTransform attributeName='x' type='scale' to='2' dur='1s'/>",
      "<animateTransform attributeName='transform' type='shear' to='2' dur='1s'/>",
      "<set attributeName='x' dur='1s'/>",
  };
  for (const char* animation : dropped) {
    EXPECT_EQ(Compiled(animation), nullptr) << animation;
    EXPECT_FALSE(Renderer.HasAnimations()) << animation;
    EXPECT_EQ(Renderer.GetAnimationEndTime(), 0) << animation;
  }
}

TEST_F(SvgAnimationTest, CompiledTiming) {
  const auto* a = Compiled(
      "<animate attributeName='x' values='0;1' dur='500ms' begin='2s; 1s; indefinite; t.click'"
      " repeatCount='oops' fill=' Freeze '/>");
  ASSERT_NE(a, nullptr);
  // The two usable begins are sorted, and "indefinite" and the click event are left out without
  // failing the list.
  EXPECT_EQ(a->Begins, (TMarroSvgNumberArray{1, 2}));
  EXPECT_EQ(a->Dur, 0.5);
  EXPECT_EQ(a->RepeatCount, 0) << "a repeat count that is not a number counts as not given";
  EXPECT_TRUE(a->Freeze);
  EXPECT_EQ(Renderer.GetAnimationStartTime(), 1);
  // The last begin at 2 s plus the duration of 0.5 s.
  EXPECT_EQ(Renderer.GetAnimationEndTime(), 2.5);

  a = Compiled("<animate attributeName='x' values='0;1' dur='1:30'/>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Dur, 90);
  a = Compiled("<animate attributeName='x' values='0;1' dur='1.5:30'/>");
  ASSERT_NE(a, nullptr);
  // An unreadable duration does not drop the animation; it counts as one without end.
  EXPECT_EQ(a->Dur, kInfinity) << "a fraction in the minutes part fails";
  EXPECT_EQ(Renderer.GetAnimationEndTime(), 0) << "without a duration nothing moves";
  a = Compiled("<animate attributeName='x' values='0;1' dur='1s' repeatCount='indefinite'/>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->RepeatCount, kInfinity);
}

TEST_F(SvgAnimationTest, ValueKindsAndCalcModes) {
  struct Case {
    const char* Animation;
    TMarroSvgValueKind Kind;
    TMarroSvgCalcMode Mode;
  };
  // Values are blended only when they all parse to the same shape. An empty entry, a mix of units,
  // a differing count of numbers or a paint reference among colours turns the whole list into
  // text, and text can only be switched, hence discrete. A single number is discrete too, since
  // there is nothing to move towards. A set element stays text even when its value is a number.
  const Case cases[] = {
      {"<animate attributeName='x' values='0;;10' dur='1s'/>", vkText, cmDiscrete},
      {"<animate attributeName='x' values='10px;20' dur='1s'/>", vkText, cmDiscrete},
      {"<animate attributeName='x' values='1 2;1 2 3' dur='1s'/>", vkText, cmDiscrete},
      {"<animate attributeName='x' values='10px;20px' dur='1s'/>", vkNumbers, cmLinear},
      {"<animate attributeName='x' values='0;10' calcMode='Paced' dur='1s'/>", vkNumbers, cmPaced},
      {"<animate attributeName='x' values='5' dur='1s'/>", vkNumbers, cmDiscrete},
      {"<animate attributeName='fill' values='red;blue' dur='1s'/>", vkColor, cmLinear},
      {"<animate attributeName='Fill' values='red;#00f' dur='1s'/>", vkColor, cmLinear},
      {"<animate attributeName='fill' values='red;url(#g)' dur='1s'/>", vkText, cmDiscrete},
      {"<animate attributeName='d' values='M0 0 L1 1;M0 0 L2 2' dur='1s'/>", vkText, cmDiscrete},
      {"<set attributeName='x' to='5' dur='1s'/>", vkText, cmDiscrete},
  };
  for (const Case& c : cases) {
    const auto* a = Compiled(c.Animation);
    ASSERT_NE(a, nullptr) << c.Animation;
    EXPECT_EQ(a->ValueKind, c.Kind) << c.Animation;
    EXPECT_EQ(a->CalcMode, c.Mode) << c.Animation;
  }
}

TEST_F(SvgAnimationTest, KeyTimesAndSplines) {
  auto* a = Compiled(
      "<animate attributeName='x' values='0;1;2' keyTimes='0;0.2;0.6' calcMode='discrete'"
      " dur='1s'/>");
  ASSERT_NE(a, nullptr) << "key times ending below 1 pass for a discrete animation";
  EXPECT_EQ(a->KeyTimes, (TMarroSvgNumberArray{0, 0.2, 0.6}));
  a = Compiled("<animate attributeName='x' values='0;10;30' calcMode='paced' dur='1s'/>");
  ASSERT_NE(a, nullptr);
  // Paced timing divides the duration by distance: the steps are 10 and 20 long, so the middle
  // value is reached after 10 of 30.
  EXPECT_NEAR(a->KeyTimes[1], 1.0 / 3, 1e-12);
  a = Compiled(
      "<animate attributeName='x' values='0;1' calcMode='spline' keySplines='-1 -2 3 4'"
      " dur='1s'/>");
  ASSERT_NE(a, nullptr);
  // The x coordinates stand for time and are held between 0 and 1, while the y coordinates may
  // overshoot and are kept as given.
  EXPECT_EQ(a->KeySplines[0].X1, 0);
  EXPECT_EQ(a->KeySplines[0].Y1, -2);
  EXPECT_EQ(a->KeySplines[0].X2, 1);
  EXPECT_EQ(a->KeySplines[0].Y2, 4);
}

// Each case loads its own document and reads one attribute at one time, with "none" meaning that
// the animation has no effect then. The expected strings also fix the output format, such as the
// unit after a number and the matrix form of transforms.
TEST_F(SvgAnimationTest, ValuesOverTime) {
  struct Case {
    const char* Animation;
    const char* Attribute;
    double Time;
    const char* Expected;
  };
  // The result follows from the position within the current iteration. With begins at 0 s and 1 s
  // and a duration of 5 s, 1.5 s is 0.5 s into the second interval, so 0.5 / 5 * 10 = 1. With
  // accumulate, 2.5 s has two finished iterations of 10 each plus half of the third, which makes
  // 25. With paced timing, 2 s of 3 s is two thirds of a distance of 30, which makes 20.
  const Case cases[] = {
      // Begin 1s, dur 2s: not yet begun, the start, removed at the end.
      {"<animate attributeName='x' from='0' to='10' begin='1s' dur='2s'/>", "x", 0.5, "none"},
      {"<animate attributeName='x' from='0' to='10' begin='1s' dur='2s'/>", "x", 1, "0"},
      {"<animate attributeName='x' from='0' to='10' begin='1s' dur='2s'/>", "x", 2, "5"},
      {"<animate attributeName='x' from='0' to='10' begin='1s' dur='2s'/>", "x", 3, "none"},
      {"<animate attributeName='x' from='0' to='10' begin='1s' dur='2s' fill='freeze'/>", "x", 9,
       "10"},
      // A later begin restarts: at 1.5 s the second interval runs.
      {"<animate attributeName='x' from='0' to='10' begin='0s;1s' dur='5s'/>", "x", 1.5, "1"},
      // An end ends an indefinitely repeating animation.
      {"<animate attributeName='x' from='0' to='10' dur='1s' repeatCount='indefinite'"
       " end='2s'/>",
       "x", 2.5, "none"},
      // Frozen on a whole number of iterations: the end of the last one.
      {"<animate attributeName='x' values='0;10' dur='1s' repeatCount='3' fill='freeze'/>", "x", 3,
       "10"},
      {"<animate attributeName='x' values='0;10' dur='1s' repeatCount='3' fill='freeze'/>", "x", 7,
       "10"},
      {"<animate attributeName='x' values='0;10' dur='1s' repeatCount='3' accumulate='sum'/>", "x",
       2.5, "25"},
      {"<animate attributeName='x' values='0;10' dur='1s' repeatDur='1.5s'/>", "x", 1.25, "2.5"},
      // Discrete values without keyTimes switch at thirds.
      {"<animate attributeName='x' values='a;b;c' dur='3s'/>", "x", 0.9, "a"},
      {"<animate attributeName='x' values='a;b;c' dur='3s'/>", "x", 1.1, "b"},
      {"<animate attributeName='x' values='a;b;c' dur='3s'/>", "x", 2.1, "c"},
      {"<animate attributeName='x' values='0;10' calcMode='spline' keySplines='0 0 1 1'"
       " dur='1s'/>",
       "x", 0.5, "5"},
      {"<animate attributeName='x' values='0;10;30' calcMode='paced' dur='3s'/>", "x", 2, "20"},
      {"<animate attributeName='width' values='10px;20px' dur='1s'/>", "width", 0.5, "15px"},
      {"<animate attributeName='x' from='5' by='10' dur='1s' fill='freeze'/>", "x", 1, "15"},
      {"<animate attributeName='fill' from='#000' to='#ff0000' dur='1s'/>", "fill", 0.5,
       "rgba(128,0,0,1)"},
      {"<animate attributeName='fill' from='rgba(0,0,0,0.5)' to='rgba(0,0,0,0.5)' dur='1s'/>",
       "fill", 0.5, "rgba(0,0,0,0.501960784)"},
      {"<set attributeName='visibility' to='hidden' begin='1s'/>", "visibility", 0.5, "none"},
      {"<set attributeName='visibility' to='hidden' begin='1s'/>", "visibility", 1000, "hidden"},
      // Two additive colours over a black base saturate.
      {"<animate attributeName='fill' from='rgb(100,0,0)' to='rgb(100,0,0)' dur='1s'"
       " additive='sum'/><animate attributeName='fill' from='rgb(200,0,0)' to='rgb(200,0,0)'"
       " dur='1s' additive='sum'/>",
       "fill", 0.5, "rgba(255,0,0,1)"},
      {"<animate attributeName='x' from='1' to='3' dur='1s' additive='sum'/>", "x", 0.5, "7"},
      {"<animate attributeName='x' by='4' dur='1s'/>", "x", 0.5, "7"},
      // A later animation replaces an earlier one unless it adds to it.
      {"<animate attributeName='x' from='100' to='100' dur='9s'/>"
       "<animate attributeName='x' from='1' to='1' begin='1s' dur='9s'/>",
       "x", 2, "1"},
      {"<animate attributeName='x' from='100' to='100' dur='9s'/>"
       "<animate attributeName='x' from='1' to='1' begin='1s' dur='9s' additive='sum'/>",
       "x", 2, "101"},
      // Transforms.
      {"<animateTransform attributeName='transform' type='scale' to='2' dur='1s'/>", "transform",
       0.5, "matrix(1.5 0 0 1.5 0 0)"},
      {"<animateTransform attributeName='transform' type='scale' by='2' dur='1s'/>", "transform",
       0.5, "translate(10,0) matrix(1 0 0 1 0 0)"},
      {"<animateTransform attributeName='transform' type='rotate' from='0' to='45' dur='1s'"
       " additive='sum' fill='freeze'/>",
       "transform", 1,
       "translate(10,0) matrix(0.707106769 0.707106769 -0.707106769 0.707106769 0 0)"},
      {"<animateTransform attributeName='transform' type='translate' from='0' to='10 20'"
       " dur='1s'/>",
       "transform", 0.5, "matrix(1 0 0 1 5 10)"},
      {"<animateTransform attributeName='transform' type='translate' values='0;10' dur='1s'/>"
       "<animateTransform attributeName='transform' type='scale' values='2;2' dur='1s'"
       " additive='sum'/>",
       "transform", 0.5, "matrix(2 0 0 2 5 0)"},
  };
  for (const Case& c : cases) {
    // The base values matter to the additive cases. Halfway from 1 to 3 is 2, and with the base x
    // of 5 that makes 7; by='4' without a from also adds to the base, 5 + 2. For transforms the
    // base translate(10,0) is kept in front of the animated matrix when the animation adds, and is
    // absent when it replaces.
    ASSERT_TRUE(LoadTarget(c.Animation, "x='5' transform='translate(10,0)'")) << c.Animation;
    EXPECT_EQ(At(c.Time, c.Attribute), c.Expected) << c.Animation << " at " << c.Time;
  }
}

TEST_F(SvgAnimationTest, EndTimes) {
  struct Case {
    const char* Animation;
    double End;
  };
  // The end is the moment after which nothing changes any more. A set element without a duration
  // changes once, at its begin of 1 s. With begins at 0 s and 3 s the last interval runs to 3 + 2
  // = 5. An animation that was over at -4 s, before the document starts, reports 0.
  const Case cases[] = {
      {"<animate attributeName='x' from='0' to='1' dur='1s' repeatCount='indefinite'"
       " end='2s'/>",
       2},
      {"<set attributeName='visibility' to='hidden' begin='1s'/>", 1},
      {"<animate attributeName='x' from='0' to='1' dur='2s' begin='0s;3s'/>", 5},
      {"<animate attributeName='x' values='0;1' dur='1s' repeatCount='indefinite'/>", kInfinity},
      {"<animate attributeName='x' values='0;1' begin='-5s' dur='1s'/>", 0},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(LoadTarget(c.Animation)) << c.Animation;
    ASSERT_TRUE(Renderer.HasAnimations()) << c.Animation;
    EXPECT_EQ(Renderer.GetAnimationEndTime(), c.End) << c.Animation;
    // Holds even for the begin of -5 s: the start time is not reported below zero.
    EXPECT_GE(Renderer.GetAnimationStartTime(), 0) << c.Animation;
  }
}

// Animations are grouped by the exact spelling of the attribute, so "fill" and "Fill" stay
// separate although both are read as colours. The third element joins the first group despite the
// other one between them.
TEST_F(SvgAnimationTest, GroupsKeepAttributeNamesApart) {
  ASSERT_TRUE(
      LoadTarget("<animate attributeName='fill' values='red;blue' dur='1s'/>"
                 "<animate attributeName='Fill' values='lime;blue' dur='1s'/>"
                 "<animate attributeName='fill' values='red;blue' begin='0.5s' dur='1s'/>"));
  ASSERT_EQ(Renderer.AnimationSet->Groups.size(), 2u);
  EXPECT_EQ(Renderer.AnimationSet->Groups[0]->Animations.size(), 2u);
  EXPECT_EQ(At(0, "Fill"), "rgba(0,255,0,1)");
  EXPECT_EQ(At(0, "fill"), "rgba(255,0,0,1)");
}

TEST_F(SvgAnimationTest, Limits) {
  std::string many;
  // One more than the limit: the load still succeeds, and just the animation over the limit is
  // missing.
  for (int i = 0; i < 4097; ++i) many += "<set attributeName='x' to='1'/>";
  ASSERT_TRUE(LoadTarget(many));
  EXPECT_EQ(Renderer.AnimationSet->Animations.size(), 4096u);

  // Two animations of 122 values of 4096 numbers use 999,424 of the
  // 1,000,000 numbers; the third crosses the limit and drops with every
  // later one.
  std::string value;
  for (int i = 0; i < 4096; ++i) value += "1 ";
  std::string values;
  // The closing semicolon of the list adds no empty value, so each animation holds exactly 122 *
  // 4096 = 499,712 numbers.
  for (int i = 0; i < 122; ++i) values += value + ";";
  std::string animations;
  for (int i = 0; i < 3; ++i)
    animations +=
        "<animate attributeName='a" + std::to_string(i) + "' values='" + values + "' dur='1s'/>";
  // Its two numbers would fit into the 576 still free, so its absence shows that crossing the
  // limit once shuts out later animations whatever their size.
  animations += "<animate attributeName='small' values='1;2' dur='1s'/>";
  ASSERT_TRUE(LoadTarget(animations));
  const auto& groups = Renderer.AnimationSet->Groups;
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]->AttributeName, "a0");
  EXPECT_EQ(groups[1]->AttributeName, "a1");
}

}  // namespace
}  // namespace marro
