#include "marro/base/css_length.h"

#include <algorithm>
#include <cmath>

namespace marro {
namespace {

constexpr double kCssValueLimit = 10000000.0;

}  // namespace

void TMarroCssLength::Init(float AValue, TMarroCssUnits AUnits) {
  SetValue(AValue, AUnits);
  predef_index_ = 0;
}

void TMarroCssLength::InitPredefined(int32_t Index) {
  value_ = 0;
  percent_ = 0;
  units_ = cssUnitsNone;
  SetPredefined(Index);
}

void TMarroCssLength::SetValue(float AValue, TMarroCssUnits AUnits) {
  value_ = AValue;
  units_ = AUnits;
  percent_ = 0;
  is_predefined_ = false;
  math_kind_ = mmkNone;
  term_count_ = 0;
}

void TMarroCssLength::SetPredefined(int32_t Index) {
  predef_index_ = Index;
  is_predefined_ = true;
  percent_ = 0;
  math_kind_ = mmkNone;
  term_count_ = 0;
}

TMarroCssLength TMarroCssLength::FromCalc(float Px, float Percent) {
  TMarroCssLength result;
  if (Percent == 0) {
    result.Init(Px, cssUnitsPx);
  } else if (Px == 0) {
    result.Init(Percent, cssUnitsPercentage);
  } else {
    result.Init(Px, cssUnitsCalc);
    result.percent_ = Percent;
  }
  return result;
}

TMarroCssLength TMarroCssLength::FromMathFunction(TMarroMathKind Kind, std::span<const float> Pxs,
                                                  std::span<const float> Percents) {
  // Only as many terms as both arrays hold, and never more than the record.
  const size_t count = std::min({Pxs.size(), Percents.size(), size_t{3}});
  TMarroCssLength result;
  result.units_ = cssUnitsCalc;
  result.math_kind_ = Kind;
  result.term_count_ = static_cast<int32_t>(count);
  if (count > 0) {
    result.value_ = Pxs[0];
    result.percent_ = Percents[0];
  }
  for (size_t i = 1; i < count; ++i) {
    result.extra_values_[i - 1] = Pxs[i];
    result.extra_percents_[i - 1] = Percents[i];
  }
  return result;
}

bool TMarroCssLength::HasPercent() const {
  if (is_predefined_) return false;
  if (IsMathFunction()) return percent_ != 0 || extra_percents_[0] != 0 || extra_percents_[1] != 0;
  if (units_ == cssUnitsPercentage) return true;
  if (units_ == cssUnitsCalc) return percent_ != 0;
  return false;
}

float TMarroCssLength::Resolve(float Base) const {
  if (is_predefined_) return 0;
  double result;
  if (IsMathFunction()) {
    const double base = Base;
    const double terms[3] = {value_ + percent_ * base / 100,
                             extra_values_[0] + extra_percents_[0] * base / 100,
                             extra_values_[1] + extra_percents_[1] * base / 100};
    const int count = std::clamp(term_count_, 1, 3);
    switch (math_kind_) {
      case mmkMin:
        result = *std::min_element(terms, terms + count);
        break;
      case mmkMax:
        result = *std::max_element(terms, terms + count);
        break;
      default:  // clamp: a minimum above the maximum wins
        result = std::max(terms[0], std::min(terms[1], terms[2]));
        break;
    }
  } else if (units_ == cssUnitsCalc) {
    result = value_ + percent_ * double(Base) / 100;
  } else if (units_ == cssUnitsPercentage) {
    result = value_ * double(Base) / 100;
  } else {
    result = value_;
  }
  // Clamped before narrowing, so that no double overflows the float.
  if (std::isnan(result)) return 0;
  return ClampCssValue(static_cast<float>(std::clamp(result, -kCssValueLimit, kCssValueLimit)));
}

bool AbsoluteUnitsToPx(float Value, TMarroCssUnits Units, float& Px) {
  switch (Units) {
    case cssUnitsIn:
      Px = Value * 96.0f;
      return true;
    case cssUnitsCm:
      Px = static_cast<float>(Value * 96.0 / 2.54);
      return true;
    case cssUnitsMm:
      Px = static_cast<float>(Value * 96.0 / 25.4);
      return true;
    case cssUnitsPt:
      Px = static_cast<float>(Value * 96.0 / 72.0);
      return true;
    case cssUnitsPc:
      Px = Value * 16.0f;
      return true;
    default:
      Px = 0;
      return false;
  }
}

float ClampCssValue(float X) {
  if (std::isnan(X)) return 0;
  return static_cast<float>(std::clamp(double(X), -kCssValueLimit, kCssValueLimit));
}

}  // namespace marro
