#include "marro/css/transform_list.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace marro;

std::string Length(const TMarroCssLength& L) {
  char Buffer[64];
  const char* Unit = L.Units() == cssUnitsPx           ? "px"
                     : L.Units() == cssUnitsPercentage ? "%"
                     : L.Units() == cssUnitsEm         ? "em"
                     : L.Units() == cssUnitsEx         ? "ex"
                     : L.Units() == cssUnitsRem        ? "rem"
                     : L.Units() == cssUnitsVw         ? "vw"
                     : L.Units() == cssUnitsNone       ? "none"
                                                       : "?";
  std::snprintf(Buffer, sizeof Buffer, "%g%s", L.Value(), Unit);
  return Buffer;
}

// One line per operation: kind, then its values.
std::string Ops(const std::string& Text) {
  std::string Out;
  for (const TMarroTransformOp& Op : ParseTransformList(Text)) {
    char Buffer[160];
    const float* N = Op.Numbers;
    switch (Op.Kind) {
      case tokTranslate:
        std::snprintf(Buffer, sizeof Buffer, "translate %s %s", Length(Op.TranslateX).c_str(),
                      Length(Op.TranslateY).c_str());
        break;
      case tokScale:
        std::snprintf(Buffer, sizeof Buffer, "scale %g %g", N[0], N[1]);
        break;
      case tokRotate:
        std::snprintf(Buffer, sizeof Buffer, "rotate %g", N[0]);
        break;
      case tokSkew:
        std::snprintf(Buffer, sizeof Buffer, "skew %g %g", N[0], N[1]);
        break;
      default:
        std::snprintf(Buffer, sizeof Buffer, "matrix %g %g %g %g %g %g", N[0], N[1], N[2], N[3],
                      N[4], N[5]);
        break;
    }
    if (!Out.empty()) Out += "; ";
    Out += Buffer;
    // Numbers a kind does not use stay 0.
    const int Used = Op.Kind == tokMatrix      ? 6
                     : Op.Kind == tokRotate    ? 1
                     : Op.Kind == tokTranslate ? 0
                                               : 2;
    for (int I = Used; I < 6; ++I) EXPECT_EQ(N[I], 0) << Text;
  }
  return Out;
}

TEST(TransformList, Operations) {
  const struct {
    const char* Text;
    const char* Ops;
  } kCases[] = {
      {"translate(10px, 20%) rotate(45deg)", "translate 10px 20%; rotate 45"},
      {"TRANSLATEX(5PX)", "translate 5px 0px"},
      {"translatey(-3em)", "translate 0px -3em"},
      {"translate(2em)", "translate 2em 0px"},
      {"translate3d(1px, 2px, 3px)", "translate 1px 2px"},
      {"translate(1ex,2rem)", "translate 1ex 2rem"},
      {"translate(7, 1.5e1vw)", "translate 7px 15vw"},
      {"translate(abc)", "translate 0px 0px"},
      {"translate(5q)", "translate 5px 0px"},
      {"scale(2)", "scale 2 2"},
      {"scaley(3)", "scale 1 3"},
      {"scalex(3)", "scale 3 1"},
      {"scale3d(2, 3, 4)", "scale 2 3"},
      {"scale(x)", "scale 0 0"},
      {"scale()", "scale 1 1"},
      {"rotate(0.5turn)", "rotate 180"},
      {"rotate(100grad)", "rotate 90"},
      {"rotate(45)", "rotate 45"},
      {"rotatez(-.5turn)", "rotate -180"},
      {"rotate3d(0, 0, -1, 30deg)", "rotate -30"},
      {"rotate3d(0, 0, 2, 30deg)", "rotate 30"},
      {"rotate3d(1, 0, 0, 30deg)", ""},
      {"rotate3d(0, 0, 0, 30deg)", ""},
      {"rotate3d(0, 0, 1)", ""},
      {"rotatex(60deg)", "scale 1 0.5"},
      {"rotatey(60deg)", "scale 0.5 1"},
      {"skew(10deg)", "skew 10 0"},
      {"skew(10deg, 20deg)", "skew 10 20"},
      {"skewx(10deg) skewy(0.25turn)", "skew 10 0; skew 0 90"},
      {"matrix(1, 2, 3, 4, 5, 6)", "matrix 1 2 3 4 5 6"},
      {"matrix(1, 2, 3, 4, 5)", ""},
      {"matrix3d(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16)", "matrix 1 2 5 6 13 14"},
      {"matrix3d(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15)", ""},
      {"perspective(100px) translate(5px)", "translate 5px 0px"},
      {"translate(calc(1px + 2px), 3px)", "translate 0px 3px"},
      {" ,\ttranslate (1px) , scale(2) ", "translate 1px 0px; scale 2 2"},
      {"rotate(10deg) scale(2", "rotate 10; scale 2 2"},
      {"rotate(10deg) scale", "rotate 10"},
      {"none", ""},
      {"", ""},
  };
  for (const auto& C : kCases) EXPECT_EQ(Ops(C.Text), C.Ops) << C.Text;

  const TMarroTransformOps Rad = ParseTransformList("rotate(3.14159rad)");
  ASSERT_EQ(Rad.size(), 1u);
  EXPECT_NEAR(Rad[0].Numbers[0], 180, 0.001);
}

TEST(TransformList, Origin) {
  const struct {
    const char* Text;
    const char* X;
    const char* Y;
  } kCases[] = {
      {"top", "50%", "0%"},
      {"right bottom", "100%", "100%"},
      {"bottom left", "0%", "100%"},
      {"10px 20px", "10px", "20px"},
      {"", "50%", "50%"},
      {"  \t ", "50%", "50%"},
      {"left", "0%", "50%"},
      {"CENTER TOP", "50%", "0%"},
      {"20% right", "100%", "20%"},
      {"1em 2em 3em", "1em", "2em"},
      {"center", "50%", "50%"},
      {"bottom", "50%", "100%"},
  };
  for (const auto& C : kCases) {
    TMarroCssLength X, Y;
    ParseTransformOrigin(C.Text, X, Y);
    EXPECT_EQ(Length(X), C.X) << C.Text;
    EXPECT_EQ(Length(Y), C.Y) << C.Text;
  }
}

TEST(TransformList, NumberReaders) {
  const struct {
    const char* Text;
    bool Valid;
    float Value;
  } kCases[] = {
      {".5", true, 0.5f},  {"-.5", true, -0.5f}, {"+.5", true, 0.5f}, {" 12 ", true, 12},
      {"1e3", true, 1000}, {"2E-1", true, 0.2f}, {"5.", true, 5},     {"+7", true, 7},
      {"5px", false, 0},   {"", false, 0},       {".", true, 0},      {"-", false, 0},
      {"1e", false, 0},    {"1.2.3", false, 0},  {"inf", false, 0},   {"nan", false, 0},
      {"0x10", false, 0},  {"1e99", false, 0},   {"- 1", false, 0},   {"1 2", false, 0},
  };
  for (const auto& C : kCases) {
    float Value = -1;
    EXPECT_EQ(ParseNumberText(C.Text, Value), C.Valid) << C.Text;
    EXPECT_FLOAT_EQ(Value, C.Value) << C.Text;
    EXPECT_FLOAT_EQ(ParseNumberOrZero(C.Text), C.Value) << C.Text;
  }

  std::string Number, Unit;
  SplitNumberUnit(" -1.5e+2PX ", Number, Unit);
  EXPECT_EQ(Number, "-1.5e+2");
  EXPECT_EQ(Unit, "px");
  SplitNumberUnit("3em", Number, Unit);  // the e of em is no exponent
  EXPECT_EQ(Number, "3");
  EXPECT_EQ(Unit, "em");
  SplitNumberUnit("2ex", Number, Unit);
  EXPECT_EQ(Number, "2");
  EXPECT_EQ(Unit, "ex");
  SplitNumberUnit("deg", Number, Unit);
  EXPECT_EQ(Number, "");
  EXPECT_EQ(Unit, "deg");

  EXPECT_FLOAT_EQ(ParseAngleText("1turn"), 360);
  EXPECT_FLOAT_EQ(ParseAngleText("200grad"), 180);
  EXPECT_FLOAT_EQ(ParseAngleText("30"), 30);
  EXPECT_FLOAT_EQ(ParseAngleText("30foo"), 30);
  EXPECT_FLOAT_EQ(ParseAngleText("abc"), 0);

  TMarroCssLength L;
  ParseLengthText(L, "50%");
  EXPECT_EQ(Length(L), "50%");
  ParseLengthText(L, "3none");
  EXPECT_EQ(Length(L), "3px");
  ParseLengthText(L, "x");
  EXPECT_EQ(Length(L), "0px");
  OriginKeywordToLength(L, "right");
  EXPECT_EQ(Length(L), "100%");
}

TEST(TransformList, SplitArguments) {
  TMarroArgArray Args{"left over"};
  SplitArguments(Args, " a , f(b, c) ,, d ");
  EXPECT_EQ(Args, (TMarroArgArray{"a", "f(b, c)", "d"}));
  SplitArguments(Args, "  ");
  EXPECT_TRUE(Args.empty());
  SplitArguments(Args, "a))(, b");  // unbalanced: the depth goes below 0
  EXPECT_EQ(Args, (TMarroArgArray{"a))(, b"}));
}

}  // namespace
