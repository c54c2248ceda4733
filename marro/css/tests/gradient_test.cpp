#include "marro/css/gradient.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "marro/css/css_parser.h"

namespace {

using namespace marro;

// The first component value of Text, whitespace removed as in a declared value.
struct TParsed {
  explicit TParsed(const std::string& Text)
      : Tokens(ParseComponentValues(Text, kCssBuildComponentValues | kCssRemoveWhitespace)) {}
  const TMarroCssToken* First() const { return Tokens.empty() ? nullptr : Tokens[0].get(); }
  TMarroCssTokenList Tokens;
};

std::unique_ptr<TMarroGradient> Gradient(const std::string& Text) {
  TParsed P(Text);
  std::unique_ptr<TMarroGradient> G;
  if (!ParseGradient(P.First(), G)) return nullptr;
  EXPECT_TRUE(G);
  return G;
}

std::string Length(const TMarroCssLength& L) {
  if (L.IsPredefined()) return "keyword " + std::to_string(L.PredefIndex());
  std::string Out = std::to_string(static_cast<int>(L.Value()));
  switch (L.Units()) {
    case cssUnitsPx:
      return Out + "px";
    case cssUnitsPercentage:
      return Out + "%";
    case cssUnitsEm:
      return Out + "em";
    default:
      return Out + "?";
  }
}

// Stops as "color@position" items: a hint is "hint@position".
std::string Stops(const TMarroGradient& G) {
  std::string Out;
  for (const auto& S : G.ColorStops) {
    if (!Out.empty()) Out += " ";
    Out += S->IsHint ? "hint"
           : S->Color.IsCurrentColor
               ? "currentcolor"
               : std::to_string(S->Color.Red) + "," + std::to_string(S->Color.Green) + "," +
                     std::to_string(S->Color.Blue);
    if (S->HasLength) Out += "@" + Length(S->Length);
    if (S->HasAngle) Out += "@" + std::to_string(static_cast<int>(S->Angle)) + "deg";
  }
  return Out;
}

TEST(Gradient, LinearPrelude) {
  auto G = Gradient("linear-gradient(red, blue)");
  ASSERT_TRUE(G);
  EXPECT_EQ(G->FunctionId, msid_linear_gradient);
  EXPECT_TRUE(G->IsLinear());
  EXPECT_EQ(G->Angle, 180);
  EXPECT_EQ(G->SideFlags, 0u);
  EXPECT_EQ(G->ColorSpace, 8);
  EXPECT_EQ(G->HueMethod, 1);
  EXPECT_EQ(Stops(*G), "255,0,0 0,0,255");

  const struct {
    const char* Text;
    float Angle;
    uint32_t Flags;
    uint8_t Space, Hue;
  } kCases[] = {
      {"linear-gradient(to right, red, blue)", 90, 0, 8, 1},
      {"linear-gradient(to left, red, blue)", 270, 0, 8, 1},
      {"linear-gradient(to top, red, blue)", 0, 0, 8, 1},
      {"linear-gradient(TO BOTTOM, red, blue)", 180, 0, 8, 1},
      {"linear-gradient(to top right, red, blue)", 180, 6, 8, 1},
      {"linear-gradient(to right top, red, blue)", 180, 6, 8, 1},
      {"linear-gradient(to bottom left, red, blue)", 180, 9, 8, 1},
      {"linear-gradient(45deg, red, blue)", 45, 0, 8, 1},
      {"linear-gradient(0.25turn, red, blue)", 90, 0, 8, 1},
      {"linear-gradient(0, red, blue)", 0, 0, 8, 1},
      {"linear-gradient(in hsl longer hue 45deg, red, blue)", 45, 0, 12, 2},
      {"linear-gradient(45deg in oklch, red, blue)", 45, 0, 15, 1},
      {"linear-gradient(in srgb, red, blue)", 180, 0, 1, 1},
      {"linear-gradient(to left in lch decreasing hue, red, blue)", 270, 0, 14, 4},
      {"repeating-linear-gradient(10deg, red, blue 20px)", 10, 0, 8, 1},
  };
  for (const auto& C : kCases) {
    auto R = Gradient(C.Text);
    ASSERT_TRUE(R) << C.Text;
    EXPECT_EQ(R->Angle, C.Angle) << C.Text;
    EXPECT_EQ(R->SideFlags, C.Flags) << C.Text;
    EXPECT_EQ(R->ColorSpace, C.Space) << C.Text;
    EXPECT_EQ(R->HueMethod, C.Hue) << C.Text;
  }
}

TEST(Gradient, RadialPrelude) {
  const struct {
    const char* Text;
    uint8_t Shape, Extent;
    const char* RadiusX;
    const char* RadiusY;
    uint32_t Flags;
  } kCases[] = {
      {"radial-gradient(red, blue)", gshEllipse, gexFarthestCorner, "keyword 0", "keyword 0", 48},
      {"radial-gradient(circle 10px at top left, red, blue)", gshCircle, gexExplicit, "10px",
       "keyword 0", 5},
      {"radial-gradient(10px, red, blue)", gshCircle, gexExplicit, "10px", "keyword 0", 0},
      {"radial-gradient(10px 20px, red, blue)", gshEllipse, gexExplicit, "10px", "20px", 0},
      {"radial-gradient(50% 25%, red, blue)", gshEllipse, gexExplicit, "50%", "25%", 0},
      {"radial-gradient(farthest-side at 30% 40%, red, blue)", gshEllipse, gexFarthestSide,
       "keyword 0", "keyword 0", 192},
      {"radial-gradient(circle, red, blue)", gshCircle, gexFarthestCorner, "keyword 0", "keyword 0",
       0},
      {"radial-gradient(closest-corner circle, red, blue)", gshCircle, gexClosestCorner,
       "keyword 0", "keyword 0", 0},
      {"radial-gradient(at center, red, blue)", gshEllipse, gexFarthestCorner, "keyword 0",
       "keyword 0", 48},
      {"radial-gradient(at right 10px, red, blue)", gshEllipse, gexFarthestCorner, "keyword 0",
       "keyword 0", 2 | 128},
      {"radial-gradient(in hsl shorter hue ellipse closest-side at bottom, red, blue)", gshEllipse,
       gexClosestSide, "keyword 0", "keyword 0", 16 | 8},
      {"radial-gradient(circle at 1em 2px in oklab, red, blue)", gshCircle, gexFarthestCorner,
       "keyword 0", "keyword 0", 64 | 128},
  };
  for (const auto& C : kCases) {
    auto G = Gradient(C.Text);
    ASSERT_TRUE(G) << C.Text;
    EXPECT_TRUE(G->IsRadial()) << C.Text;
    EXPECT_EQ(G->Shape, C.Shape) << C.Text;
    EXPECT_EQ(G->Extent, C.Extent) << C.Text;
    EXPECT_EQ(Length(G->RadiusX), C.RadiusX) << C.Text;
    EXPECT_EQ(Length(G->RadiusY), C.RadiusY) << C.Text;
    EXPECT_EQ(G->SideFlags, C.Flags) << C.Text;
  }
  auto At = Gradient("radial-gradient(farthest-side at 30% 40%, red, blue)");
  ASSERT_TRUE(At);
  EXPECT_EQ(Length(At->PositionX), "30%");
  EXPECT_EQ(Length(At->PositionY), "40%");
  auto Em = Gradient("radial-gradient(circle at 1em 2px in oklab, red, blue)");
  ASSERT_TRUE(Em);
  EXPECT_EQ(Length(Em->PositionX), "1em");
}

TEST(Gradient, ConicPrelude) {
  auto G = Gradient("conic-gradient(from 90deg at 25% 25%, red, blue)");
  ASSERT_TRUE(G);
  EXPECT_TRUE(G->IsConic());
  EXPECT_EQ(G->FromAngle, 90);
  EXPECT_EQ(G->SideFlags, 192u);
  EXPECT_EQ(Length(G->PositionX), "25%");

  auto Plain = Gradient("conic-gradient(red, blue)");
  ASSERT_TRUE(Plain);
  EXPECT_EQ(Plain->SideFlags, 48u);  // centred
  EXPECT_EQ(Plain->FromAngle, 0);

  auto Interp = Gradient("repeating-conic-gradient(in hwb increasing hue from 0.5turn, red, blue)");
  ASSERT_TRUE(Interp);
  EXPECT_EQ(Interp->ColorSpace, 13);
  EXPECT_EQ(Interp->HueMethod, 3);
  EXPECT_EQ(Interp->FromAngle, 180);

  auto Stops4 = Gradient("conic-gradient(red 0 25%, blue 25% 50%)");
  ASSERT_TRUE(Stops4);
  EXPECT_EQ(Stops(*Stops4), "255,0,0@0deg 255,0,0@90deg 0,0,255@90deg 0,0,255@180deg");

  auto Hint = Gradient("conic-gradient(red, 10deg, blue 50%)");
  ASSERT_TRUE(Hint);
  EXPECT_EQ(Stops(*Hint), "255,0,0 hint@10deg 0,0,255@180deg");
}

TEST(Gradient, StopsAndHints) {
  const struct {
    const char* Text;
    const char* Stops;  // empty: the gradient fails
  } kCases[] = {
      {"linear-gradient(red)", ""},
      {"linear-gradient(red, 50%)", ""},
      {"linear-gradient(red, 10%, 20%, blue)", ""},
      {"linear-gradient(red, 30%, blue)", "255,0,0 hint@30% 0,0,255"},
      {"linear-gradient(red 10px 20%, currentColor -5%)",
       "255,0,0@10px 255,0,0@20% currentcolor@-5%"},
      {"linear-gradient(red 0, blue)", "255,0,0@0px 0,0,255"},
      {"linear-gradient(to right, red)", ""},
      {"linear-gradient(50%, red, blue)", ""},
      {"linear-gradient(red 1px 2px 3px, blue)", ""},
      {"linear-gradient(red 10deg, blue)", ""},
      {"linear-gradient(red, , blue)", ""},
      {"linear-gradient(red, blue,)", ""},
      {"linear-gradient(10px red, blue)", ""},
      {"linear-gradient(#0f0 calc(10px + 5px), blue)", "0,255,0@15px 0,0,255"},
      {"radial-gradient(red, 20%, blue, 40%, lime)", "255,0,0 hint@20% 0,0,255 hint@40% 0,255,0"},
      {"conic-gradient(red 10px, blue)", ""},
      {"conic-gradient(red, 10px, blue)", ""},
  };
  for (const auto& C : kCases) {
    auto G = Gradient(C.Text);
    if (*C.Stops == 0) {
      EXPECT_FALSE(G) << C.Text;
      continue;
    }
    ASSERT_TRUE(G) << C.Text;
    EXPECT_EQ(Stops(*G), C.Stops) << C.Text;
  }
}

TEST(Gradient, InvalidPreludes) {
  const char* kInvalid[] = {
      "linear-gradient(to left left, red, blue)",
      "linear-gradient(to, red, blue)",
      "linear-gradient(to center, red, blue)",
      "linear-gradient(in srgb longer hue, red, blue)",
      "linear-gradient(in nope, red, blue)",
      "linear-gradient(45deg 10deg, red, blue)",
      "linear-gradient(45deg in srgb in hsl, red, blue)",
      "linear-gradient(10%, red, blue)",
      "radial-gradient(ellipse 10px, red, blue)",
      "radial-gradient(circle 10px 20px, red, blue)",
      "radial-gradient(circle 50%, red, blue)",
      "radial-gradient(-10px, red, blue)",
      "radial-gradient(circle ellipse, red, blue)",
      "radial-gradient(at, red, blue)",
      "radial-gradient(at top top, red, blue)",
      "conic-gradient(from 10%, red, blue)",
      "conic-gradient(from 90deg from 10deg, red, blue)",
      "conic-gradient(at 10px 10px 10px, red, blue)",
      "linear-gradient()",
      "nope-gradient(red, blue)",
      "linear-gradient",
  };
  for (const char* Text : kInvalid) EXPECT_FALSE(Gradient(Text)) << Text;
  std::unique_ptr<TMarroGradient> G;
  EXPECT_FALSE(ParseGradient(nullptr, G));
}

TEST(Gradient, CssImages) {
  const struct {
    const char* Text;
    bool Parsed;
    uint8_t Kind;
    bool Empty;
  } kCases[] = {
      {"none", true, imkNone, true},
      {"NONE", true, imkNone, true},
      {"url(a.png)", true, imkUrl, false},
      {"url('')", true, imkUrl, true},
      {"url( \"b.png\" )", true, imkUrl, false},
      {"linear-gradient(red, blue)", true, imkGradient, false},
      {"inherit", false, 0, false},
      {"'a.png'", false, 0, false},
      {"linear-gradient(red)", false, 0, false},
  };
  for (const auto& C : kCases) {
    TParsed P(C.Text);
    const auto Image = ParseCssImage(P.First());
    ASSERT_EQ(Image != nullptr, C.Parsed) << C.Text;
    if (!Image) continue;
    EXPECT_EQ(Image->Kind, C.Kind) << C.Text;
    EXPECT_EQ(Image->IsEmpty(), C.Empty) << C.Text;
  }
  TParsed P("url(a.png)");
  EXPECT_EQ(ParseCssImage(P.First())->Url, "a.png");
  EXPECT_EQ(ParseCssImage(nullptr), nullptr);

  TMarroImage Empty;
  Empty.Kind = imkGradient;
  EXPECT_TRUE(Empty.IsEmpty());
  Empty.Gradient = std::make_unique<TMarroGradient>(msid_linear_gradient);
  EXPECT_TRUE(Empty.IsEmpty());  // no stops
  EXPECT_TRUE(IsGradientFunction(msid_repeating_conic_gradient));
  EXPECT_FALSE(IsGradientFunction(msid_supports));
}

TEST(Gradient, WhitespaceInTheArgumentsIsSkipped) {
  const TMarroCssTokenList Tokens = ParseComponentValues(
      "linear-gradient( to right , red 10% , blue )", kCssBuildComponentValues);
  std::unique_ptr<TMarroGradient> G;
  ASSERT_TRUE(ParseGradient(Tokens[0].get(), G));
  EXPECT_EQ(G->Angle, 90);
  EXPECT_EQ(Stops(*G), "255,0,0@10% 0,0,255");
}

}  // namespace
