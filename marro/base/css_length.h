// The value of every CSS length, percentage and keyword-sized property,
// including the results of calc(), min(), max() and clamp().
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace marro {

enum TMarroCssUnits : uint8_t {
  cssUnitsNone,  // a bare number
  cssUnitsPercentage,
  cssUnitsIn,
  cssUnitsCm,
  cssUnitsMm,
  cssUnitsEm,
  cssUnitsEx,
  cssUnitsPt,
  cssUnitsPc,
  cssUnitsPx,
  cssUnitsVw,
  cssUnitsVh,
  cssUnitsVmin,
  cssUnitsVmax,
  cssUnitsRem,
  cssUnitsCh,
  cssUnitsFr,
  cssUnitsCqw,
  cssUnitsCqh,
  cssUnitsCqi,
  cssUnitsCqb,
  cssUnitsCqmin,
  cssUnitsCqmax,
  cssUnitsCalc,
};

enum TMarroMathKind : uint8_t { mmkNone, mmkMin, mmkMax, mmkClamp };

// Forms a length takes:
// - keyword: IsPredefined, PredefIndex is the index in the property's
//   keyword list;
// - number with a unit (a percentage keeps 50 for 50%);
// - calc() result: units calc, Value px + Percent % of the base;
// - min(), max(), clamp(): units calc with a MathKind; term i (1 to 3) is a px
//   part plus a percentage of the base, term 1 in Value/Percent, terms 2 and 3
//   in the extra pairs. clamp() terms are minimum, preferred, maximum.
class TMarroCssLength {
 public:
  // Sets value and units and clears the rest, except the extra terms, which
  // are never read while TermCount is 0.
  void Init(float AValue, TMarroCssUnits AUnits);
  void InitPredefined(int32_t Index);
  // Like Init but keeps PredefIndex.
  void SetValue(float AValue, TMarroCssUnits AUnits);
  // Makes the value a keyword; Value and Units are kept.
  void SetPredefined(int32_t Index);

  // The result of evaluating calc(): px when Percent is 0, a percentage when
  // only Percent is set, units calc when both are.
  static TMarroCssLength FromCalc(float Px, float Percent);
  // Pxs and Percents hold the terms (1 to 3, equal lengths).
  static TMarroCssLength FromMathFunction(TMarroMathKind Kind, std::span<const float> Pxs,
                                          std::span<const float> Percents);

  bool IsPredefined() const { return is_predefined_; }
  int32_t PredefIndex() const { return is_predefined_ ? predef_index_ : 0; }
  float Value() const { return is_predefined_ ? 0.0f : value_; }
  float Percent() const { return percent_; }
  TMarroCssUnits Units() const { return units_; }
  TMarroMathKind MathKind() const { return math_kind_; }
  int32_t TermCount() const { return term_count_; }
  const std::array<float, 2>& ExtraValues() const { return extra_values_; }
  const std::array<float, 2>& ExtraPercents() const { return extra_percents_; }

  bool IsCalc() const { return units_ == cssUnitsCalc && math_kind_ == mmkNone; }
  bool IsMathFunction() const { return math_kind_ != mmkNone; }
  // Whether the resolved value depends on the percentage base.
  bool HasPercent() const;

  // The value in px against a percentage base, through ClampCssValue.
  // Lengths in other units are taken as already converted to px.
  float Resolve(float Base) const;

  // Every field alike, the unused extra terms included.
  bool operator==(const TMarroCssLength&) const = default;

 private:
  float value_ = 0;
  float percent_ = 0;
  int32_t predef_index_ = 0;
  TMarroCssUnits units_ = cssUnitsNone;
  bool is_predefined_ = false;
  TMarroMathKind math_kind_ = mmkNone;
  int32_t term_count_ = 0;
  std::array<float, 2> extra_values_{};
  std::array<float, 2> extra_percents_{};
};

// A keyword length (Index in the property's keyword list), and a length of
// Value in Units.
inline TMarroCssLength KeywordLength(int32_t Index) {
  TMarroCssLength L;
  L.InitPredefined(Index);
  return L;
}

inline TMarroCssLength MakeLength(float Value, TMarroCssUnits Units) {
  TMarroCssLength L;
  L.Init(Value, Units);
  return L;
}

struct TMarroCssSize {
  TMarroCssLength Width;
  TMarroCssLength Height;

  bool operator==(const TMarroCssSize&) const = default;

  static TMarroCssSize Create(const TMarroCssLength& Width, const TMarroCssLength& Height) {
    return {Width, Height};
  }
};

// in, cm, mm, pt and pc to px (96 px per inch); false with Px = 0 for every
// other unit, px included.
bool AbsoluteUnitsToPx(float Value, TMarroCssUnits Units, float& Px);

// NaN becomes 0; the value is clamped to -10,000,000 .. 10,000,000.
float ClampCssValue(float X);

}  // namespace marro
