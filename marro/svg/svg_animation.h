// SMIL animation of SVG documents (SMIL 3.0 Timing and Animation): the
// animation elements of one document compiled into ready-to-evaluate
// animations, grouped per target element and attribute, and their
// evaluation at a document time given by the host. The set sees target
// elements only as handles; it reaches the renderer through two callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "marro/base/web_color.h"

namespace marro {

class TDOMElement;

// Which element an animation was written as.
enum TMarroSvgAnimKind : uint8_t { akAnimate = 0, akAnimateTransform = 1, akSet = 2 };
// Numbers per value: 2, 2, 3, 1, 1.
enum TMarroSvgTransformType : uint8_t {
  ttTranslate = 0,
  ttScale = 1,
  ttRotate = 2,
  ttSkewX = 3,
  ttSkewY = 4
};
enum TMarroSvgCalcMode : uint8_t { cmDiscrete = 0, cmLinear = 1, cmPaced = 2, cmSpline = 3 };
enum TMarroSvgValueKind : uint8_t { vkNumbers = 0, vkColor = 1, vkText = 2 };

using TMarroSvgNumberArray = std::vector<double>;
using TMarroSvgStringArray = std::vector<std::string>;

// One parsed animation value.
struct TMarroSvgAnimValue {
  TMarroSvgNumberArray Numbers;
  std::string Unit;  // lower case, shared by all numbers; empty for none
  TMarroWebColor Color;
  std::string Text;  // the text the value was parsed from
};
using TMarroSvgAnimValueArray = std::vector<TMarroSvgAnimValue>;

// Control points of one keySplines entry.
struct TMarroSvgSpline {
  double X1 = 0, Y1 = 0, X2 = 1, Y2 = 1;
};
using TMarroSvgSplineArray = std::vector<TMarroSvgSpline>;

// The raw attributes of one animation element; empty when absent.
struct TMarroSvgAnimSource {
  TMarroSvgAnimKind Kind = akAnimate;
  std::string AttributeName, Type, Values, From, To, By, Dur, Begin, End, RepeatCount, RepeatDur,
      Fill, CalcMode, KeyTimes, KeySplines, Additive, Accumulate;
};

// The attribute name of each text field of TMarroSvgAnimSource, so that the
// reader and anything that lists the fields walk one table.
struct TMarroSvgAnimSourceField {
  const char* Name;
  std::string TMarroSvgAnimSource::*Field;
};
extern const TMarroSvgAnimSourceField kMarroSvgAnimSourceFields[17];

using TMarroSvgColorParser = std::function<bool(std::string_view Text, TMarroWebColor& Color)>;
using TMarroSvgBaseValueProvider =
    std::function<std::string(TDOMElement* Element, std::string_view AttributeName)>;

// One animation element.
class TMarroSvgAnimation {
 public:
  TDOMElement* Target = nullptr;  // nil until resolved
  std::string TargetId;           // href without "#"; empty without href
  std::string AttributeName;      // trimmed, case kept
  TMarroSvgAnimSource Source;
  TMarroSvgTransformType TransformType = ttTranslate;
  TMarroSvgCalcMode CalcMode = cmLinear;
  TMarroSvgValueKind ValueKind = vkText;
  TMarroSvgAnimValueArray Values;   // at least one after compilation
  TMarroSvgNumberArray KeyTimes;    // one per value, non-decreasing, in [0, 1]
  TMarroSvgSplineArray KeySplines;  // one per interval, spline mode only
  TMarroSvgNumberArray Begins;      // 1 to 16, ascending
  TMarroSvgNumberArray Ends;        // 0 to 16, ascending
  double Dur = 0;                   // +infinity when indefinite or missing
  double RepeatCount = 0;           // 0 when not given
  double RepeatDur = 0;             // 0 when not given
  bool Freeze = false;
  bool Additive = false;
  bool Accumulate = false;

  // The value at Time; false when the animation contributes nothing then.
  bool ValueAt(double Time, TMarroSvgAnimValue& Value) const;
  // Where the animation stops changing on the timeline (may be +infinity).
  double EndTime() const;
  double ActiveDuration() const;
  // Length of the interval that begin time Begins[Index] starts.
  double IntervalDuration(size_t Index) const;
};

// All animations of one target element and one attribute name.
class TMarroSvgAnimGroup {
 public:
  TDOMElement* Target = nullptr;
  std::string AttributeName;  // exact, case kept
  std::string LowerName;
  std::vector<TMarroSvgAnimation*> Animations;  // by first begin time; not owned
  std::string BaseText;                         // fetched only for additive and transform groups
  TMarroSvgAnimValue Base;
  bool HasValue = false;
  std::string ValueText;

  void Evaluate(double Time);
};

// All animations of one document.
class TMarroSvgAnimationSet {
 public:
  // Animation elements one document may hold; later ones are ignored.
  static constexpr size_t kMaxAnimations = 4096;
  // Numbers all parsed values of one document may hold together.
  static constexpr int32_t kNumberBudget = 1000000;

  TMarroSvgAnimationSet() = default;
  TMarroSvgAnimationSet(const TMarroSvgAnimationSet&) = delete;
  TMarroSvgAnimationSet& operator=(const TMarroSvgAnimationSet&) = delete;

  // Nil, and nothing added, when kMaxAnimations are already held.
  TMarroSvgAnimation* AddAnimation(TDOMElement* Target, std::string TargetId,
                                   const TMarroSvgAnimSource& Source);
  // Compiles every animation, drops invalid ones, builds the groups and sets
  // EarliestBegin, LatestEnd and the groups' base values.
  void Prepare(TMarroSvgColorParser ColorParser, TMarroSvgBaseValueProvider BaseValueProvider);
  // The element's groups, or nil.
  const std::vector<TMarroSvgAnimGroup*>* GroupsFor(const TDOMElement* Element) const;

  // Evaluates every group at Time; lookups answer for the latest call.
  void ApplyAt(double Time);
  bool HasAnimationsFor(const TDOMElement* Element) const { return GroupsFor(Element) != nullptr; }
  bool GetAnimatedValue(const TDOMElement* Element, std::string_view AttributeName,
                        std::string& Text) const;
  void CopyAnimatedProperties(const TDOMElement* Element,
                              std::unordered_map<std::string, std::string>& Properties) const;

  std::vector<std::unique_ptr<TMarroSvgAnimation>> Animations;  // document order
  std::vector<std::unique_ptr<TMarroSvgAnimGroup>> Groups;      // creation order
  std::unordered_map<const TDOMElement*, std::vector<TMarroSvgAnimGroup*>> TargetGroups;
  double EarliestBegin = 0;
  double LatestEnd = 0;
  int32_t NumberBudget = kNumberBudget;
  TMarroSvgColorParser ColorParser;
  TMarroSvgBaseValueProvider BaseValueProvider;

 private:
  bool CompileAnimation(TMarroSvgAnimation& Animation);
  bool ParseValue(const TMarroSvgAnimation& Animation, const std::string& Text,
                  TMarroSvgValueKind Kind, TMarroSvgAnimValue& Value);
  TMarroSvgAnimGroup* GroupFor(const TMarroSvgAnimation& Animation);

  // One-entry cache of the latest GroupsFor lookup.
  mutable const TDOMElement* LastElement_ = nullptr;
  mutable const std::vector<TMarroSvgAnimGroup*>* LastGroups_ = nullptr;
};

// NaN and infinities become 0; everything else is clamped to [-1e15, 1e15].
double ClampAnimNumber(double X);
// Length of the number that begins at Start (0-based); 0 when none does.
size_t ScanAnimNumber(std::string_view Text, size_t Start);
bool ParseAnimNumber(std::string_view Text, double& Value);
// Numbers sharing one unit; resets Value first.
bool ParseAnimNumberList(std::string_view Text, TMarroSvgAnimValue& Value);
// A SMIL clock value in seconds: "500ms", "2.5s", "1:30", "indefinite".
bool ParseClockValue(std::string_view Text, double& Seconds);
// Begin and end lists: the offset values among the items, ascending, at most
// 16; syncbase, event and wallclock items are skipped.
bool ParseTimeList(std::string_view Text, TMarroSvgNumberArray& Times);
// Trimmed ";"-separated items; empty when more than MaxItems.
void SplitAnimList(std::string_view Text, size_t MaxItems, TMarroSvgStringArray& Items);
double AnimValueDistance(const TMarroSvgAnimValue& A, const TMarroSvgAnimValue& B,
                         TMarroSvgValueKind Kind, bool FirstOnly);
double EvaluateKeySpline(const TMarroSvgSpline& Spline, double X);
TMarroSvgAnimValue InterpolateAnimValue(const TMarroSvgAnimValue& From,
                                        const TMarroSvgAnimValue& To, double Fraction,
                                        TMarroSvgValueKind Kind);
std::string FormatAnimNumber(double X);
std::string FormatAnimValue(const TMarroSvgAnimValue& Value, TMarroSvgValueKind Kind);

}  // namespace marro
