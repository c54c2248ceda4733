// The font step of the compute pass: family, size, weight, style, variant,
// the decoration and emphasis fields, and the font handle with its metrics.
#include <algorithm>
#include <cmath>
#include <string>

#include "marro/base/font_description.h"
#include "marro/base/string_id.h"
#include "marro/css/css_properties.h"
#include "marro/css/css_properties_internal.h"

namespace marro {
namespace {

// font-size keyword indexes.
constexpr int32_t kFontSizeMedium = 3;
constexpr int32_t kFontSizeSmaller = 7;
constexpr int32_t kFontSizeLarger = 8;

// font-weight keyword indexes.
constexpr int32_t kWeightNormal = 0;
constexpr int32_t kWeightBold = 1;
constexpr int32_t kWeightBolder = 2;

// The sizes of xx-small to xx-large for a base size of 9 to 16 px.
constexpr float kAbsoluteSizes[8][7] = {
    {9, 9, 9, 9, 11, 14, 18},    {9, 9, 9, 10, 12, 15, 20},   {9, 9, 9, 11, 13, 17, 22},
    {9, 9, 10, 12, 14, 18, 24},  {9, 9, 10, 13, 16, 20, 26},  {9, 9, 11, 14, 17, 21, 28},
    {9, 10, 12, 15, 17, 23, 30}, {9, 10, 13, 16, 18, 24, 32},
};

// Half to even; values far outside the int range cannot reach the table or
// a font request, so they are only kept finite.
double RoundHalfEven(double X) {
  return std::nearbyint(X);
}

float KeywordFontSize(int32_t K, float Base, float ParentSize) {
  if (K == kFontSizeSmaller) return ParentSize / 1.2f;
  if (K == kFontSizeLarger) return ParentSize * 1.2f;
  if (K < 0 || K > 6) return ParentSize;
  const double Row = RoundHalfEven(double(Base) - 9);
  if (Row >= 0 && Row <= 7) return kAbsoluteSizes[static_cast<int>(Row)][K];
  static constexpr float kScales[7] = {3.0f / 5, 3.0f / 4, 8.0f / 9, 1, 6.0f / 5, 3.0f / 2, 2};
  return Base * kScales[K];
}

bool IsContainerUnit(TMarroCssUnits Units) {
  return Units >= cssUnitsCqw && Units <= cssUnitsCqmax;
}

// Container-relative sizes measure the nearest ancestor with a px width (or
// a positive px max-width), else the viewport.
float ContainerFontSize(const TMarroCssLength& L, const TMarroStyledElement& Element,
                        const TMarroLengthContext& Context) {
  float W = 0;
  for (const TMarroStyledElement* A = Element.GetCssParent(); A; A = A->GetCssParent()) {
    const TMarroCssProperties* Css = A->GetCss();
    if (!Css) continue;
    const TMarroCssLength& Width = Css->Width();
    if (!Width.IsPredefined() && Width.Units() == cssUnitsPx) {
      W = Width.Value();
      break;
    }
    const TMarroCssLength& MaxWidth = Css->MaxWidth();
    if (!MaxWidth.IsPredefined() && MaxWidth.Units() == cssUnitsPx && MaxWidth.Value() > 0) {
      W = MaxWidth.Value();
      break;
    }
  }
  if (!(W > 0)) W = Context.Media.Width;
  const double V = Context.Media.Height;
  const double Value = L.Value();
  switch (L.Units()) {
    case cssUnitsCqw:
    case cssUnitsCqi:
      return static_cast<float>(Value * W / 100);
    case cssUnitsCqh:
    case cssUnitsCqb:
      return static_cast<float>(Value * V / 100);
    case cssUnitsCqmin:
      return static_cast<float>(Value * std::min<double>(W, V) / 100);
    default:  // cqmax
      return static_cast<float>(Value * std::max<double>(W, V) / 100);
  }
}

int32_t ParentWeight(const TMarroCssProperties* ParentCss) {
  if (!ParentCss) return 400;
  const double W = RoundHalfEven(ParentCss->FontWeight().Value());
  return static_cast<int32_t>(std::clamp(W, -1e9, 1e9));
}

}  // namespace

void TMarroCssProperties::ComputeFont(const TMarroStyledElement& Element,
                                      TMarroStyleDocument* Document) {
  TMarroLengthContext Fresh;
  const TMarroLengthContext& C = ContextFor(*this, Element, Fresh);
  const TMarroStyledElement* Parent = Element.GetCssParent();
  const TMarroCssProperties* ParentCss = Parent ? Parent->GetCss() : nullptr;

  TMarroCssTextValues& Text = MutableText();
  std::string& FontFamily = Text.FontFamily;
  std::string DefaultFamily = "serif";
  if (C.Container) C.Container->GetDefaultFontName(DefaultFamily);
  FontFamily =
      Element.GetStringProperty(msid_font_family, true, DefaultFamily, MARRO_FIELD(FontFamily()));

  const float D = C.Container ? C.Container->GetDefaultFontSize() : 16.0f;
  const float P = ParentCss ? ParentCss->GetFontSize() : D;

  TMarroStyle* Style = Element.GetDeclaredStyle();
  if (Style) {
    TMarroCalcContext Calc;
    Calc.FontSize = P;
    Calc.RootFontSize = C.RootFontSize;
    Calc.ViewportWidth = C.Media.Width;
    Calc.ViewportHeight = C.Media.Height;
    Style->ResolveDeferredProperty(msid_font_size, Calc);
  }

  const TMarroCssLength L = Element.GetLengthProperty(
      msid_font_size, true, KeywordLength(kFontSizeMedium), MARRO_FIELD(FontSize()));
  const bool Monospace = IsMonospaceFamily(FontFamily);
  float S;
  if (L.IsPredefined()) {
    S = KeywordFontSize(L.PredefIndex(), Monospace ? 13.0f : D, P);
  } else if (L.Units() == cssUnitsPercentage) {
    S = L.Resolve(P);
  } else if (IsContainerUnit(L.Units())) {
    S = ContainerFontSize(L, Element, C);
  } else {
    TMarroFontMetrics M;
    M.FontSize = P;
    M.XHeight = P;
    S = LengthToPx(L, M, C);
  }

  // A size that was inherited rather than declared is rescaled when the
  // family switches between monospace and another family, as browsers do.
  if (ParentCss && !L.IsPredefined() &&
      (!Style || Style->GetProperty(msid_font_size).Kind != pvkLength)) {
    const bool ParentMonospace = IsMonospaceFamily(ParentCss->FontFamily());
    if (Monospace && !ParentMonospace) {
      S = S * 13 / 16;
    } else if (ParentMonospace && !Monospace) {
      S = S * 16 / 13;
    }
  }
  if (std::isnan(S) || S < 0) S = 0;
  if (S > 10000) S = 10000;
  TMarroCssFontValues& FontValues = MutableFont();
  FontValues.FontSize.Init(S, cssUnitsNone);

  TMarroCssLength& FontWeight = Text.FontWeight;
  FontWeight = Element.GetLengthProperty(msid_font_weight, true, KeywordLength(kWeightNormal),
                                         MARRO_FIELD(FontWeight()));
  if (FontWeight.IsPredefined()) {
    const int32_t PW = ParentWeight(ParentCss);
    int32_t Weight;
    switch (FontWeight.PredefIndex()) {
      case kWeightNormal:
        Weight = 400;
        break;
      case kWeightBold:
        Weight = 700;
        break;
      case kWeightBolder:
        Weight = PW < 400 ? 400 : PW < 600 ? 700 : 900;
        break;
      default:  // lighter
        Weight = PW < 600 ? 100 : PW < 800 ? 400 : 700;
        break;
    }
    FontWeight.Init(static_cast<float>(Weight), cssUnitsNone);
  }

  FontStyle = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_font_style, true, 0, MARRO_FIELD(FontStyle)));
  FontVariant = static_cast<uint8_t>(
      Element.GetEnumProperty(msid_font_variant, true, 0, MARRO_FIELD(FontVariant)));

  // Decorations reach into descendants except atomic inlines and boxes taken
  // out of the flow.
  const bool Propagates = Display != mdInlineBlock && Display != mdInlineTable &&
                          Display != mdInlineFlex && Float == 0 && Position != mpAbsolute &&
                          Position != mpFixed;
  int32_t& TextDecorationLine = Text.TextDecorationLine;
  TextDecorationLine = Element.GetEnumProperty(msid_text_decoration_line, Propagates, 0,
                                               MARRO_FIELD(TextDecorationLine()));
  if (Propagates && ParentCss) TextDecorationLine |= ParentCss->TextDecorationLine();
  if (TextDecorationLine != 0) {
    Text.TextDecorationThickness =
        Element.GetLengthProperty(msid_text_decoration_thickness, Propagates, KeywordLength(0),
                                  MARRO_FIELD(TextDecorationThickness()));
    TextDecorationStyle = static_cast<uint8_t>(Element.GetEnumProperty(
        msid_text_decoration_style, Propagates, 0, MARRO_FIELD(TextDecorationStyle)));
    ResolveColorProperty(*this, Text.TextDecorationColor, Element, msid_text_decoration_color,
                         Propagates, TMarroWebColor::CurrentColor(),
                         MARRO_FIELD(TextDecorationColor()));
  } else {
    Text.TextDecorationThickness.InitPredefined(0);
    Text.TextDecorationColor = TMarroWebColor::CurrentColor();
  }

  std::string& TextEmphasisStyle = Text.TextEmphasisStyle;
  TextEmphasisStyle = Element.GetStringProperty(msid_text_emphasis_style, true, std::string(),
                                                MARRO_FIELD(TextEmphasisStyle()));
  Text.TextEmphasisPosition = Element.GetEnumProperty(msid_text_emphasis_position, true, 0,
                                                      MARRO_FIELD(TextEmphasisPosition()));
  ResolveColorProperty(*this, Text.TextEmphasisColor, Element, msid_text_emphasis_color, true,
                       TMarroWebColor::CurrentColor(), MARRO_FIELD(TextEmphasisColor()));
  if (ParentCss) {
    if (TextEmphasisStyle.empty() || TextEmphasisStyle == "initial" || TextEmphasisStyle == "unset")
      TextEmphasisStyle = ParentCss->TextEmphasisStyle();
    if (TMarroWebColor::Equal(Text.TextEmphasisColor, TMarroWebColor::Black()))
      Text.TextEmphasisColor = ParentCss->TextEmphasisColor();
    Text.TextEmphasisPosition |= ParentCss->TextEmphasisPosition();
  }

  TMarroFontDescription Description;
  InitFontDescription(Description);
  Description.Family = FontFamily;
  Description.Size = static_cast<float>(RoundHalfEven(S));
  Description.Style = FontStyle;
  Description.Variant = FontVariant;
  Description.Weight = static_cast<int32_t>(
      std::clamp(RoundHalfEven(FontWeight.Value()), -2147483647.0, 2147483647.0));
  Description.DecorationLine = TextDecorationLine;
  Description.DecorationThickness = Text.TextDecorationThickness;
  Description.DecorationStyle = TextDecorationStyle;
  Description.DecorationColor = Text.TextDecorationColor;
  Description.EmphasisStyle = TextEmphasisStyle;
  Description.EmphasisColor = Text.TextEmphasisColor;
  Description.EmphasisPosition = Text.TextEmphasisPosition;
  TMarroFontMetrics& FontMetrics = FontValues.FontMetrics;
  if (Document) {
    FontMetrics = TMarroFontMetrics();
    Font = Document->GetFont(Description, FontMetrics);
  } else {
    Font = 0;
    FontMetrics = TMarroFontMetrics();
    FontMetrics.FontSize = S;
    FontMetrics.Height = S;
    FontMetrics.XHeight = S * 0.5f;
    FontMetrics.ChWidth = S * 0.5f;
  }
}

}  // namespace marro
