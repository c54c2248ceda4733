// Timing and evaluation of compiled animations at a document time (SMIL 3.0
// Timing: intervals, the active duration, repeating, freezing; SMIL 3.0
// Animation: the sandwich model of additive and accumulating animations).
#include <algorithm>
#include <cmath>
#include <limits>

#include "marro/base/matrix.h"
#include "marro/svg/svg_animation.h"

namespace marro {

namespace {

// Computes what each compiled animation contributes at a given time and merges the contributions
// of a group into one attribute text. ApplyAt drives it: each group asks its animations for
// ValueAt in order of first begin, layers the results, and stores HasValue and ValueText. ValueAt
// picks the interval in force, limits it through IntervalDuration, and maps the local time to an
// iteration and a progress from 0 to 1. The lookups only read the stored result, so they reflect
// the time of the last ApplyAt.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// With Dur 2 and RepeatCount 3 this gives 6, and a RepeatDur of 5 cuts it to 5. RepeatDur alone
// first lifts the limit to infinity, so that it and not Dur decides the length.
double TMarroSvgAnimation::ActiveDuration() const {
  double duration = Dur;
  if (RepeatCount > 0)
    duration = Dur * RepeatCount;
  else if (RepeatDur > 0)
    duration = kInfinity;
  if (RepeatDur > 0) duration = std::min(duration, RepeatDur);
  return duration;
}

double TMarroSvgAnimation::IntervalDuration(size_t Index) const {
  const double begin = Begins[Index];
  double length = ActiveDuration();
  // A later begin restarts the animation; the first end after a begin ends it.
  if (Index + 1 < Begins.size()) length = std::min(length, Begins[Index + 1] - begin);
  // Ends are ascending, so the first one past the begin is the nearest. Begin 2 with ends 1 and 4
  // skips the 1 and gives at most 2.
  for (const double end : Ends) {
    if (end > begin) {
      length = std::min(length, end - begin);
      break;
    }
  }
  return length;
}

bool TMarroSvgAnimation::ValueAt(double Time, TMarroSvgAnimValue& Value) const {
  if (Begins.empty() || Values.empty()) return false;
  size_t index = 0;
  bool begun = false;
  // The latest begin not after Time wins, so a new begin also replaces the frozen value of an
  // earlier interval.
  for (size_t i = 0; i < Begins.size() && Begins[i] <= Time; ++i) {
    index = i;
    begun = true;
  }
  if (!begun) return false;
  const double length = IntervalDuration(index);
  if (!(length > 0)) return false;
  double local = Time - Begins[index];
  const bool ended = local >= length;
  if (ended && !Freeze) return false;
  if (ended) local = length;

  double iteration = 0;
  double progress = 0;
  // An infinite Dur keeps progress at 0, so the animation stays at its start.
  if (std::isfinite(Dur)) {
    iteration = std::floor(local / Dur);
    double rem = local - iteration * Dur;
    // Frozen on a whole number of iterations: the end of the last one.
    if (ended && rem < 1e-9 && iteration > 0) {
      // With Dur 2 and length 6, local 6 gives iteration 3 and rem 0; this turns them into
      // iteration 2 and rem 2, so progress is 1 rather than back at the start.
      iteration -= 1;
      rem = Dur;
    }
    progress = std::clamp(rem / Dur, 0.0, 1.0);
  }

  const size_t n = Values.size();
  if (CalcMode == cmDiscrete || n < 2) {
    // The last key time not above progress is chosen: with 0, 0.25, 0.5 and 0.75, progress 0.6
    // selects index 2.
    size_t k = 0;
    for (size_t i = 0; i < n && i < KeyTimes.size(); ++i)
      if (KeyTimes[i] <= progress) k = i;
    Value = Values[k];
  } else {
    size_t k = n - 2;
    for (size_t i = 0; i + 1 < n; ++i) {
      if (KeyTimes[i + 1] >= progress) {
        k = i;
        break;
      }
    }
    const double span = KeyTimes[k + 1] - KeyTimes[k];
    // A zero-length interval jumps to its end value, as key times 0, 0, 1 do at progress 0.
    double f = span > 0 ? std::clamp((progress - KeyTimes[k]) / span, 0.0, 1.0) : 1.0;
    if (CalcMode == cmSpline && k < KeySplines.size()) f = EvaluateKeySpline(KeySplines[k], f);
    Value = InterpolateAnimValue(Values[k], Values[k + 1], f, ValueKind);
  }

  // Adds the net change once per finished iteration: for 0 to 10, halfway through the third, 5 +
  // 10 * 2 = 25.
  if (Accumulate && iteration > 0 && ValueKind == vkNumbers) {
    const TMarroSvgNumberArray& first = Values[0].Numbers;
    const TMarroSvgNumberArray& last = Values[n - 1].Numbers;
    const size_t count = std::min({Value.Numbers.size(), first.size(), last.size()});
    for (size_t j = 0; j < count; ++j)
      Value.Numbers[j] = ClampAnimNumber(Value.Numbers[j] + (last[j] - first[j]) * iteration);
  }
  return true;
}

double TMarroSvgAnimation::EndTime() const {
  if (Begins.empty()) return 0;
  const double begin = Begins.back();
  const double length = IntervalDuration(Begins.size() - 1);
  if (std::isfinite(length)) return begin + length;
  // Nothing changes after the begin when the value never moves.
  if (std::isinf(Dur) || (CalcMode == cmDiscrete && Values.size() == 1)) return begin;
  return kInfinity;
}

// Later animations take priority. A non-additive one discards what lies below it; an additive one
// adds to it, or to the base when it is the first to contribute.
void TMarroSvgAnimGroup::Evaluate(double Time) {
  TMarroSvgAnimValue acc;
  TMarroSvgValueKind accKind = vkText;
  TMarroMatrix matrix = MatrixIdentity();
  bool hasAny = false, isTransform = false, prefixBase = false;
  TMarroSvgAnimValue v;
  for (const TMarroSvgAnimation* animation : Animations) {
    if (!animation->ValueAt(Time, v)) continue;
    if (animation->Source.Kind == akAnimateTransform) {
      isTransform = true;
      const auto number = [&v](size_t j) {
        return j < v.Numbers.size() ? float(v.Numbers[j]) : 0.0f;
      };
      TMarroMatrix t;
      switch (animation->TransformType) {
        case ttTranslate:
          t = MatrixTranslation(number(0), number(1));
          break;
        case ttScale:
          t = MatrixScaling(number(0), number(1));
          break;
        case ttRotate:
          t = MatrixRotationAt(number(0), number(1), number(2));
          break;
        case ttSkewX:
          t = MatrixSkew(number(0), 0);
          break;
        case ttSkewY:
          t = MatrixSkew(0, number(0));
          break;
      }
      if (hasAny && animation->Additive) {
        matrix = MatrixMultiply(matrix, t);
      } else {
        matrix = t;
        // Records whether the lowest transform still in effect is additive; only then is the
        // element's own list placed in front of the result.
        prefixBase = animation->Additive;
      }
    } else {
      const TMarroSvgValueKind kind = animation->ValueKind;
      if (animation->Additive && kind != vkText) {
        // Values of different kinds cannot be summed, so a change of kind restarts from Base.
        if (!hasAny || kind != accKind) acc = Base;
        if (kind == vkColor) {
          const auto add = [](uint8_t a, uint8_t b) { return uint8_t(std::min(255, a + b)); };
          acc.Color.Red = add(acc.Color.Red, v.Color.Red);
          acc.Color.Green = add(acc.Color.Green, v.Color.Green);
          acc.Color.Blue = add(acc.Color.Blue, v.Color.Blue);
          acc.Color.Alpha = add(acc.Color.Alpha, v.Color.Alpha);
        } else if (acc.Numbers.size() == v.Numbers.size()) {
          for (size_t j = 0; j < acc.Numbers.size(); ++j)
            acc.Numbers[j] = ClampAnimNumber(acc.Numbers[j] + v.Numbers[j]);
        } else {
          acc.Numbers = v.Numbers;
        }
        acc.Unit = v.Unit;
      } else {
        acc = v;
      }
      accKind = kind;
    }
    hasAny = true;
  }
  // ValueText keeps its old text when nothing contributes, so readers must test HasValue first, as
  // both lookups do.
  HasValue = hasAny;
  if (!hasAny) return;
  if (isTransform) {
    ValueText = "matrix(" + FormatAnimNumber(matrix.A) + " " + FormatAnimNumber(matrix.B) + " " +
                FormatAnimNumber(matrix.C) + " " + FormatAnimNumber(matrix.D) + " " +
                FormatAnimNumber(matrix.E) + " " + FormatAnimNumber(matrix.F) + ")";
    // An additive animation composes onto the element's own transform list.
    if (prefixBase && !BaseText.empty()) ValueText = BaseText + " " + ValueText;
  } else {
    ValueText = FormatAnimValue(acc, accKind);
  }
}

void TMarroSvgAnimationSet::ApplyAt(double Time) {
  for (const auto& group : Groups) group->Evaluate(Time);
}

bool TMarroSvgAnimationSet::GetAnimatedValue(const TDOMElement* Element,
                                             std::string_view AttributeName,
                                             std::string& Text) const {
  Text.clear();
  const auto* groups = GroupsFor(Element);
  if (!groups) return false;
  for (const TMarroSvgAnimGroup* group : *groups) {
    if (group->HasValue && group->AttributeName == AttributeName && !group->ValueText.empty()) {
      Text = group->ValueText;
      return true;
    }
  }
  return false;
}

// Keys are lower case, so of two groups whose names differ only in case the one later in the list
// wins.
void TMarroSvgAnimationSet::CopyAnimatedProperties(
    const TDOMElement* Element, std::unordered_map<std::string, std::string>& Properties) const {
  const auto* groups = GroupsFor(Element);
  if (!groups) return;
  for (const TMarroSvgAnimGroup* group : *groups)
    if (group->HasValue && !group->ValueText.empty())
      Properties[group->LowerName] = group->ValueText;
}

}  // namespace marro
