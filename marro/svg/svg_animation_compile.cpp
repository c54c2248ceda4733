// Compilation of animation elements into ready-to-evaluate animations, and
// their grouping per target element and attribute (SMIL 3.0 Animation:
// from/to/by/values, calcMode, keyTimes, keySplines).
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "marro/svg/svg_animation.h"
#include "marro/svg/svg_internal.h"

namespace marro {

using svg_internal::Trim;

namespace {

// Turns the raw attribute texts of each animation into typed values, key times and timing numbers,
// and files the usable ones under their element and attribute. Animations are added first and must
// have a target by the time Prepare runs. Prepare stores the callbacks and resets the number
// budget shared by all value parsing, then compiles and groups in document order. Base values come
// last, because flags set during compilation decide which groups need one. A rejected animation
// stays in the list but joins no group, so evaluation passes it by.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Shorter durations are rejected, zero included, since evaluation divides by Dur.
constexpr double kMinDur = 0.001;
constexpr double kMaxRepeatCount = 10000000;
constexpr size_t kMaxListItems = 1024;

std::string LowerTrimmed(std::string_view Text) {
  return base::ToAsciiLower(Trim(Text));
}

size_t TransformNumberCount(TMarroSvgTransformType Type) {
  static constexpr size_t kCounts[] = {2, 2, 3, 1, 1};
  return kCounts[Type];
}

bool IsColorAttribute(std::string_view Name) {
  return Name == "fill" || Name == "stroke" || Name == "stop-color" || Name == "color" ||
         Name == "flood-color" || Name == "lighting-color";
}

}  // namespace

// Target may still be null here, but must be filled in before Prepare. Each animation has its own
// allocation, so the returned pointer stays valid while the list grows.
TMarroSvgAnimation* TMarroSvgAnimationSet::AddAnimation(TDOMElement* Target, std::string TargetId,
                                                        const TMarroSvgAnimSource& Source) {
  if (Animations.size() >= kMaxAnimations) return nullptr;
  auto animation = std::make_unique<TMarroSvgAnimation>();
  animation->Target = Target;
  animation->TargetId = std::move(TargetId);
  animation->Source = Source;
  Animations.push_back(std::move(animation));
  return Animations.back().get();
}

// Reads one text as Kind, brings transform values to a fixed count and charges the numbers to the
// shared budget. CompileAnimation tells the two reasons for a false result apart by the budget:
// negative means it ran out, otherwise the text did not parse.
bool TMarroSvgAnimationSet::ParseValue(const TMarroSvgAnimation& Animation, const std::string& Text,
                                       TMarroSvgValueKind Kind, TMarroSvgAnimValue& Value) {
  Value.Numbers.clear();
  Value.Unit.clear();
  Value.Color = TMarroWebColor::Black();
  Value.Text = Text;
  bool ok = true;
  if (Kind == vkNumbers)
    ok = ParseAnimNumberList(Text, Value);
  else if (Kind == vkColor)
    ok = ColorParser && ColorParser(Text, Value.Color);
  if (!ok) return false;
  if (Animation.Source.Kind == akAnimateTransform) {
    // A lone scale factor applies to both axes, so "2" becomes 2, 2. This has to precede the
    // resize, which would pad with 0 and give 2, 0.
    if (Animation.TransformType == ttScale && Value.Numbers.size() == 1)
      Value.Numbers.push_back(Value.Numbers[0]);
    Value.Numbers.resize(TransformNumberCount(Animation.TransformType), 0);
    Value.Unit.clear();
  }
  // Compared before subtracting so that a huge count cannot overflow.
  if (Value.Numbers.size() > size_t(std::max(NumberBudget, 0))) {
    // A negative budget marks exhaustion; exactly 0 does not, and still admits colours and texts,
    // which hold no numbers.
    NumberBudget = -1;
    return false;
  }
  NumberBudget -= int32_t(Value.Numbers.size());
  return true;
}

// Each stage builds on the one before: name, timing, value texts, their kind, parsing, key times,
// splines. After a false result the fields may be only partly filled.
bool TMarroSvgAnimationSet::CompileAnimation(TMarroSvgAnimation& Animation) {
  const TMarroSvgAnimSource& source = Animation.Source;
  TMarroSvgAnimation& a = Animation;
  a.AttributeName = std::string(Trim(source.AttributeName));
  const std::string name = base::ToAsciiLower(std::string_view(a.AttributeName));
  if (!a.Target || name.empty() || name == "id" || name == "class" || name == "style" ||
      name == "href" || name.starts_with("on"))
    return false;

  if (source.Kind == akAnimateTransform) {
    if (name != "transform" && name != "gradienttransform" && name != "patterntransform")
      return false;
    const std::string type = LowerTrimmed(source.Type);
    if (type.empty() || type == "translate")
      a.TransformType = ttTranslate;
    else if (type == "scale")
      a.TransformType = ttScale;
    else if (type == "rotate")
      a.TransformType = ttRotate;
    else if (type == "skewx")
      a.TransformType = ttSkewX;
    else if (type == "skewy")
      a.TransformType = ttSkewY;
    else
      return false;
  } else if (source.Kind == akAnimate && name == "transform") {
    return false;
  }

  // Timing attributes.
  if (!ParseClockValue(source.Dur, a.Dur)) a.Dur = kInfinity;
  if (!(a.Dur >= kMinDur)) return false;
  a.RepeatCount = 0;
  const std::string_view repeatCount = Trim(source.RepeatCount);
  if (base::SameTextAscii(repeatCount, "indefinite")) {
    a.RepeatCount = kInfinity;
  } else if (double count = 0; ParseAnimNumber(repeatCount, count)) {
    // An unreadable or absent count leaves 0, meaning not given, while a readable count of 0 or
    // less drops the animation.
    if (count <= 0) return false;
    a.RepeatCount = std::min(count, kMaxRepeatCount);
  }
  a.RepeatDur = 0;
  if (double repeatDur = 0; ParseClockValue(source.RepeatDur, repeatDur)) {
    if (repeatDur <= 0) return false;
    a.RepeatDur = repeatDur;
  }
  // A missing begin means 0, but a written one that ParseTimeList refuses drops the animation. Its
  // result for the end list is ignored, so an unusable end does not.
  if (Trim(source.Begin).empty())
    a.Begins = {0};
  else if (!ParseTimeList(source.Begin, a.Begins))
    return false;
  ParseTimeList(source.End, a.Ends);
  a.Freeze = LowerTrimmed(source.Fill) == "freeze";
  a.Additive = LowerTrimmed(source.Additive) == "sum";
  a.Accumulate = LowerTrimmed(source.Accumulate) == "sum";

  // The value texts and how they are read.
  TMarroSvgStringArray texts;
  size_t firstIndex = 0;
  bool toAnimation = false, byAnimation = false, fromBy = false;
  if (source.Kind == akSet) {
    if (source.To.empty()) return false;
    texts = {source.To};
    a.Additive = a.Accumulate = false;
  } else if (!Trim(source.Values).empty()) {
    SplitAnimList(source.Values, kMaxListItems, texts);
    if (texts.empty()) return false;
  } else if (!source.To.empty()) {
    texts = {source.From, source.To};
    // A to-animation starts from the element's own value. For animateTransform no base text is
    // fetched; firstIndex 1 leaves slot 0 to be filled with neutral numbers below.
    if (source.From.empty()) {
      toAnimation = true;
      if (source.Kind == akAnimate)
        texts[0] = BaseValueProvider ? BaseValueProvider(a.Target, a.AttributeName) : "";
      else
        firstIndex = 1;
      a.Additive = a.Accumulate = false;
    }
  } else {
    if (source.By.empty()) return false;
    texts = {source.From, source.By};
    if (source.From.empty()) {
      byAnimation = true;
      firstIndex = 1;
      // With by alone the animation runs from zero to By on top of the base, so additive is forced
      // whatever the attribute says.
      a.Additive = true;
    } else {
      fromBy = true;
    }
  }
  // The base text of a to-animation does not decide how the values read.
  const size_t firstTested = toAnimation && source.Kind == akAnimate ? 1 : firstIndex;

  if (source.Kind == akSet) {
    a.ValueKind = vkText;
  } else if (source.Kind == akAnimateTransform) {
    a.ValueKind = vkNumbers;
  } else {
    a.ValueKind = vkText;
    bool colors = IsColorAttribute(name) && bool(ColorParser);
    for (size_t i = firstTested; colors && i < texts.size(); ++i) {
      TMarroWebColor color;
      colors = ColorParser(texts[i], color);
    }
    if (colors) {
      a.ValueKind = vkColor;
    } else {
      bool numbers = true;
      TMarroSvgAnimValue first, value;
      for (size_t i = firstTested; numbers && i < texts.size(); ++i) {
        // The first tested text sets the count and unit the rest must match: "1px" and "2px" read
        // as numbers, "1px" and "2em" fall back to text.
        TMarroSvgAnimValue& v = i == firstTested ? first : value;
        numbers = ParseAnimNumberList(texts[i], v) && v.Numbers.size() == first.Numbers.size() &&
                  v.Unit == first.Unit;
      }
      if (numbers) a.ValueKind = vkNumbers;
    }
  }
  if (fromBy && a.ValueKind != vkNumbers) return false;
  if (byAnimation && a.ValueKind == vkText) return false;

  a.Values.assign(texts.size(), TMarroSvgAnimValue());
  for (size_t i = firstIndex; i < texts.size(); ++i) {
    if (ParseValue(a, texts[i], a.ValueKind, a.Values[i])) continue;
    if (NumberBudget < 0) return false;
    // Only the base text of a to-animation may fail to parse; it then starts with no numbers and a
    // transparent colour.
    if (!(toAnimation && i == 0)) return false;
    a.Values[0].Numbers.clear();
    a.Values[0].Color = TMarroWebColor::Transparent();
  }
  const bool numericToMismatch = toAnimation && a.ValueKind == vkNumbers &&
                                 a.Values[0].Numbers.size() != a.Values[1].Numbers.size();
  // Builds a start value with the count and unit of the end value. A scale to "2" starts at 1, 1;
  // a by-animation starts at zeros; a base of one number against a target of "10 20" starts at 0,
  // 0.
  if (firstIndex == 1 || numericToMismatch) {
    TMarroSvgAnimValue zero = a.Values[1];
    const double fill =
        toAnimation && source.Kind == akAnimateTransform && a.TransformType == ttScale ? 1 : 0;
    std::fill(zero.Numbers.begin(), zero.Numbers.end(), fill);
    zero.Color = TMarroWebColor::Transparent();
    a.Values[0] = std::move(zero);
  }
  // Turns By into an end value: from 10 by 5 runs from 10 to 15.
  if (fromBy) {
    const size_t count = std::min(a.Values[0].Numbers.size(), a.Values[1].Numbers.size());
    for (size_t j = 0; j < count; ++j)
      a.Values[1].Numbers[j] = ClampAnimNumber(a.Values[0].Numbers[j] + a.Values[1].Numbers[j]);
  }

  // Timing between the values.
  const size_t n = a.Values.size();
  const std::string calcMode = LowerTrimmed(source.CalcMode);
  // A single value must be discrete, because the other modes divide by n - 1 and interpolate
  // between neighbours.
  if (a.ValueKind == vkText || n == 1 || calcMode == "discrete")
    a.CalcMode = cmDiscrete;
  else if (calcMode == "paced")
    a.CalcMode = cmPaced;
  else if (calcMode == "spline")
    a.CalcMode = cmSpline;
  else
    a.CalcMode = cmLinear;

  a.KeyTimes.assign(n, 0);
  if (a.CalcMode == cmPaced) {
    const bool firstOnly = source.Kind == akAnimateTransform && a.TransformType == ttRotate;
    // Spacing follows the distance travelled, and keyTimes is ignored: values 0, 10 and 40 get key
    // times 0, 0.25 and 1. If the total is 0, even spacing avoids a division by zero.
    for (size_t i = 1; i < n; ++i)
      a.KeyTimes[i] =
          ClampAnimNumber(a.KeyTimes[i - 1] +
                          AnimValueDistance(a.Values[i - 1], a.Values[i], a.ValueKind, firstOnly));
    const double total = a.KeyTimes[n - 1];
    for (size_t i = 0; i < n; ++i)
      a.KeyTimes[i] = total > 0 ? a.KeyTimes[i] / total : double(i) / double(n - 1);
  } else if (!Trim(source.KeyTimes).empty()) {
    TMarroSvgStringArray items;
    SplitAnimList(source.KeyTimes, kMaxListItems, items);
    if (items.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
      double t = 0;
      if (!ParseAnimNumber(items[i], t) || t < 0 || t > 1) return false;
      if (i > 0 && t < a.KeyTimes[i - 1]) return false;
      a.KeyTimes[i] = t;
    }
    if (a.KeyTimes[0] != 0) return false;
    if (a.CalcMode != cmDiscrete && a.KeyTimes[n - 1] != 1) return false;
  } else {
    // Discrete gives each value an equal share, so 4 values start at 0, 0.25, 0.5 and 0.75;
    // otherwise the last value falls at 1, so 3 values sit at 0, 0.5 and 1.
    const double divisor = a.CalcMode == cmDiscrete ? double(n) : double(n - 1);
    for (size_t i = 0; i < n; ++i) a.KeyTimes[i] = double(i) / divisor;
  }

  if (a.CalcMode == cmSpline) {
    TMarroSvgStringArray items;
    SplitAnimList(source.KeySplines, kMaxListItems, items);
    if (items.size() != n - 1) return false;
    a.KeySplines.resize(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
      TMarroSvgAnimValue points;
      if (!ParseAnimNumberList(items[i], points) || points.Numbers.size() != 4 ||
          !points.Unit.empty())
        return false;
      // Only the x coordinates are clamped: within [0, 1] the curve has one y for each x, while y
      // may go outside to overshoot.
      a.KeySplines[i] = {std::clamp(points.Numbers[0], 0.0, 1.0), points.Numbers[1],
                         std::clamp(points.Numbers[2], 0.0, 1.0), points.Numbers[3]};
    }
  }
  return true;
}

// Finds or creates the group for the exact attribute name, so names differing in case form
// separate groups. Groups owns the object; the per-element list holds plain pointers to it.
TMarroSvgAnimGroup* TMarroSvgAnimationSet::GroupFor(const TMarroSvgAnimation& Animation) {
  std::vector<TMarroSvgAnimGroup*>& list = TargetGroups[Animation.Target];
  // A lookup that found no list for this element is stale now.
  LastElement_ = nullptr;
  LastGroups_ = nullptr;
  for (TMarroSvgAnimGroup* group : list)
    if (group->AttributeName == Animation.AttributeName) return group;
  auto group = std::make_unique<TMarroSvgAnimGroup>();
  group->Target = Animation.Target;
  group->AttributeName = Animation.AttributeName;
  group->LowerName = base::ToAsciiLower(std::string_view(Animation.AttributeName));
  list.push_back(group.get());
  Groups.push_back(std::move(group));
  return list.back();
}

const std::vector<TMarroSvgAnimGroup*>* TMarroSvgAnimationSet::GroupsFor(
    const TDOMElement* Element) const {
  if (Element && Element == LastElement_) return LastGroups_;
  const auto it = TargetGroups.find(Element);
  LastElement_ = Element;
  LastGroups_ = it == TargetGroups.end() ? nullptr : &it->second;
  return LastGroups_;
}

void TMarroSvgAnimationSet::Prepare(TMarroSvgColorParser ColorParser,
                                    TMarroSvgBaseValueProvider BaseValueProvider) {
  // The parameters hide the members of the same name and are moved from here, so code below must
  // go through this->. The members must be set before the loop, because CompileAnimation uses
  // them.
  this->ColorParser = std::move(ColorParser);
  this->BaseValueProvider = std::move(BaseValueProvider);
  NumberBudget = kNumberBudget;
  EarliestBegin = kInfinity;
  LatestEnd = 0;
  for (const auto& animation : Animations) {
    // Once the budget is spent every later animation drops as well.
    if (NumberBudget < 0 || !CompileAnimation(*animation)) continue;
    TMarroSvgAnimGroup* group = GroupFor(*animation);
    const double begin = animation->Begins[0];
    // The strict comparison keeps animations with equal begins in document order, so the later
    // element is applied later.
    auto at = std::find_if(group->Animations.begin(), group->Animations.end(),
                           [begin](const TMarroSvgAnimation* a) { return a->Begins[0] > begin; });
    group->Animations.insert(at, animation.get());
    EarliestBegin = std::min(EarliestBegin, begin);
    LatestEnd = std::max(LatestEnd, animation->EndTime());
  }
  EarliestBegin = Groups.empty() ? 0 : std::max(0.0, EarliestBegin);
  for (const auto& group : Groups) {
    const bool needsBase = std::any_of(group->Animations.begin(), group->Animations.end(),
                                       [](const TMarroSvgAnimation* a) {
                                         return a->Additive || a->Source.Kind == akAnimateTransform;
                                       });
    if (!needsBase) continue;
    group->BaseText = this->BaseValueProvider
                          ? this->BaseValueProvider(group->Target, group->AttributeName)
                          : std::string();
    // Empty numbers make Evaluate take an additive value alone instead of adding it to an
    // unreadable base.
    if (!ParseAnimNumberList(group->BaseText, group->Base)) group->Base.Numbers.clear();
    if (!this->ColorParser || !this->ColorParser(group->BaseText, group->Base.Color))
      group->Base.Color = TMarroWebColor::Transparent();
  }
}

}  // namespace marro
