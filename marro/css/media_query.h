// Media queries (Media Queries Level 4 syntax: media types, only/not, media
// conditions with not/and/or, plain, min-/max-, boolean and range features,
// two-sided ranges) and their evaluation against the media values the host
// supplies, in three-valued logic. Interaction features answer as a
// mouse-driven desktop does (hover, fine pointer, no reduced motion).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/css/css_tokenizer.h"

namespace marro {

// What the host reports about its medium (the host container fills it).
struct TMarroMediaValues {
  uint8_t MediaType = 0;  // a media type number; hosts report 3, screen
  float Width = 0;        // viewport, px
  float Height = 0;
  float DeviceWidth = 0;
  float DeviceHeight = 0;
  int32_t Color = 0;  // bits per colour component
  int32_t ColorIndex = 0;
  int32_t Monochrome = 0;
  float Resolution = 0;     // dots per inch
  uint8_t ColorScheme = 0;  // 0 light, any other value dark

  void Clear() { *this = {}; }
};

// Media type numbers: 0 for an unknown name, then 1 to 11 in the order of
// kMediaTypeNames. Only all, print and screen can ever match.
inline constexpr std::string_view kMediaTypeNames =
    "all;print;screen;tty;tv;projection;handheld;braille;embossed;aural;speech";
inline constexpr int32_t kMediaTypeUnknown = 0;
inline constexpr int32_t kMediaTypeAll = 1;
inline constexpr int32_t kMediaTypePrint = 2;
inline constexpr int32_t kMediaTypeScreen = 3;

// Comparison operators of feature tests.
inline constexpr int32_t mopNone = 0;
inline constexpr int32_t mopLessEqual = 1;
inline constexpr int32_t mopGreaterEqual = 2;
inline constexpr int32_t mopNotEqual = 3;
inline constexpr int32_t mopLess = 60;
inline constexpr int32_t mopEqual = 61;
inline constexpr int32_t mopGreater = 62;

// Three-valued results.
enum TMarroTristate : uint8_t { tsFalse = 0, tsTrue = 1, tsUnknown = 2 };

TMarroTristate Not3(TMarroTristate A);
TMarroTristate And3(TMarroTristate A, TMarroTristate B);
TMarroTristate Or3(TMarroTristate A, TMarroTristate B);
// A Op B; within 0.00001 <=, >= and = hold and != fails, while < and > stay strict.
bool CompareWithOp(double A, int32_t Op, double B);
// Swaps <= with >= and < with >.
int32_t MirrorOp(int32_t Op);

// One entry of the media feature table.
struct TMfInfo {
  uint8_t Kind = 0;               // mfkRange or mfkDiscrete
  uint8_t ValueType = 0;          // mfvLength ... mfvKeyword
  std::vector<int32_t> Keywords;  // string ids allowed as values
  bool Valid = false;             // false when a lookup found nothing
};
inline constexpr uint8_t mfkRange = 0;  // allows min-/max- and the range syntax
inline constexpr uint8_t mfkDiscrete = 1;
inline constexpr uint8_t mfvLength = 0;
inline constexpr uint8_t mfvRatio = 1;
inline constexpr uint8_t mfvResolution = 2;
inline constexpr uint8_t mfvInteger = 3;
inline constexpr uint8_t mfvKeyword = 4;

// The table entry of a lower-case feature name; Valid false when unknown.
TMfInfo LookupMediaFeature(std::string_view Name);

// A feature test: one-sided "current Op1 Value1", or, when Op2 is set,
// two-sided "Value1 Op1 current" and "current Op2 Value2".
class TMarroMediaFeature {
 public:
  bool Evaluate(const TMarroMediaValues& Values) const;

  std::string Name;  // lower-case, without a min-/max- prefix
  float Value1 = 0;
  float Value2 = 0;
  int32_t Op1 = mopNone;
  int32_t Op2 = mopNone;
};

class TMarroMediaCondition;

class TMarroMediaInParens {
 public:
  TMarroTristate Evaluate(const TMarroMediaValues& Values) const;

  uint8_t Kind = 0;  // mipFeature, mipCondition or mipGeneralEnclosed
  std::unique_ptr<TMarroMediaFeature> Feature;
  std::unique_ptr<TMarroMediaCondition> Condition;
};
inline constexpr uint8_t mipFeature = 0;
inline constexpr uint8_t mipCondition = 1;
// Well-formed syntax that fits no supported form; evaluates to unknown.
inline constexpr uint8_t mipGeneralEnclosed = 2;

class TMarroMediaCondition {
 public:
  TMarroTristate Evaluate(const TMarroMediaValues& Values) const;

  int32_t Kind;  // the string id of "and", "or" or "not"; a new condition is "and"
  std::vector<std::unique_ptr<TMarroMediaInParens>> Items;  // exactly one for "not"

  TMarroMediaCondition();
};

class TMarroMediaQuery {
 public:
  TMarroTristate Evaluate(const TMarroMediaValues& Values) const;

  // A new query is "not all", which never matches.
  bool Negated = true;
  int32_t MediaType = kMediaTypeAll;
  std::unique_ptr<TMarroMediaCondition> Condition;
};

class TMarroMediaQueryList {
 public:
  // True for an empty list; otherwise whether some query is true (unknown
  // counts as false).
  bool Evaluate(const TMarroMediaValues& Values) const;

  std::vector<std::unique_ptr<TMarroMediaQuery>> Queries;
};

// Query lists combined by AND (nested media rules, a style element's media
// attribute), with the result of the last evaluation.
class TMarroMediaQueryListList {
 public:
  // Refers to List, which must outlive this object.
  void Add(const TMarroMediaQueryList* List) { Lists.push_back(List); }
  // Takes List over.
  void Add(std::unique_ptr<TMarroMediaQueryList> List);
  // Hands the lists this object owns to the caller; they stay in Lists.
  std::vector<std::unique_ptr<TMarroMediaQueryList>> TakeOwnedLists();

  bool IsMatching() const { return Matching; }
  // Evaluates the lists in order (stopping at the first false one) and
  // stores the AND in Matching; true when Matching changed.
  bool Update(const TMarroMediaValues& Values);

  std::vector<const TMarroMediaQueryList*> Lists;
  bool Matching = false;

 private:
  std::vector<std::unique_ptr<TMarroMediaQueryList>> Owned_;
};

// A deep copy of List.
std::unique_ptr<TMarroMediaQueryList> CloneMediaQueryList(const TMarroMediaQueryList& List);

// The query list of a media attribute's text. Never fails: an unparsable
// query becomes "not all".
std::unique_ptr<TMarroMediaQueryList> ParseMediaQueryList(std::string_view Text);
// The same from tokens (raw or component values; the list is not changed).
std::unique_ptr<TMarroMediaQueryList> ParseMediaQueryListTokens(const TMarroCssTokenList& Tokens);

// The whitespace kept while a query is parsed: between '<' or '>' and a
// following '=', so that "< =" is not read as one operator.
bool KeepRangeOperatorSpace(const TMarroCssToken* Previous, const TMarroCssToken* Next);

}  // namespace marro
