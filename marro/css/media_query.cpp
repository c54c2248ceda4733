#include "marro/css/media_query.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/css/css_parser.h"

namespace marro {

namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// What each supported feature compares against.
enum class TFeatureCode {
  Width,
  Height,
  AspectRatio,
  Orientation,
  PrefersColorScheme,
  Hover,
  Pointer,
  PrefersReducedMotion,
  Resolution,
  Color,
  ColorIndex,
  Monochrome,
  DeviceWidth,
  DeviceHeight,
  DeviceAspectRatio,
};

struct TFeatureEntry {
  TMfInfo Info;
  TFeatureCode Code;
};

struct TFeatureTable {
  std::unordered_map<std::string_view, TFeatureEntry> Features;  // keys are literals
  int32_t Fine;
  int32_t NoPreference;

  TFeatureTable() {
    Fine = NameToStringId("fine");
    NoPreference = NameToStringId("no-preference");
    const auto Add = [this](const char* Name, uint8_t Kind, uint8_t ValueType, TFeatureCode Code,
                            std::vector<int32_t> Keywords = {}) {
      Features.emplace(Name, TFeatureEntry{{Kind, ValueType, std::move(Keywords), true}, Code});
    };
    const std::vector<int32_t> HoverWords = {msid_none, msid_hover};
    const std::vector<int32_t> PointerWords = {msid_none, NameToStringId("coarse"), Fine};
    Add("width", mfkRange, mfvLength, TFeatureCode::Width);
    Add("height", mfkRange, mfvLength, TFeatureCode::Height);
    Add("aspect-ratio", mfkRange, mfvRatio, TFeatureCode::AspectRatio);
    Add("orientation", mfkDiscrete, mfvKeyword, TFeatureCode::Orientation,
        {msid_portrait, msid_landscape});
    Add("prefers-color-scheme", mfkDiscrete, mfvKeyword, TFeatureCode::PrefersColorScheme,
        {msid_light, msid_dark});
    Add("hover", mfkDiscrete, mfvKeyword, TFeatureCode::Hover, HoverWords);
    Add("any-hover", mfkDiscrete, mfvKeyword, TFeatureCode::Hover, HoverWords);
    Add("pointer", mfkDiscrete, mfvKeyword, TFeatureCode::Pointer, PointerWords);
    Add("any-pointer", mfkDiscrete, mfvKeyword, TFeatureCode::Pointer, PointerWords);
    Add("prefers-reduced-motion", mfkDiscrete, mfvKeyword, TFeatureCode::PrefersReducedMotion,
        {NoPreference, NameToStringId("reduce")});
    Add("resolution", mfkRange, mfvResolution, TFeatureCode::Resolution);
    Add("color", mfkRange, mfvInteger, TFeatureCode::Color);
    Add("color-index", mfkRange, mfvInteger, TFeatureCode::ColorIndex);
    Add("monochrome", mfkRange, mfvInteger, TFeatureCode::Monochrome);
    Add("device-width", mfkRange, mfvLength, TFeatureCode::DeviceWidth);
    Add("device-height", mfkRange, mfvLength, TFeatureCode::DeviceHeight);
    Add("device-aspect-ratio", mfkRange, mfvRatio, TFeatureCode::DeviceAspectRatio);
  }

  const TFeatureEntry* Find(std::string_view Name) const {
    const auto It = Features.find(Name);
    return It == Features.end() ? nullptr : &It->second;
  }
};

// Built on first use, read-only afterwards.
const TFeatureTable& FeatureTable() {
  static const TFeatureTable Table;
  return Table;
}

// One value of a feature test as written (a number, dimension or ident).
struct TMarroMfValue {
  int32_t Kind = 0;  // token kind; 0 when absent
  float Number = 0;
  bool IsReal = false;
  std::string Unit;
  std::string Text;
};

using TRefs = TMarroCssTokenRefs;

int32_t KindAt(const TRefs& Tokens, size_t Pos) {
  return Pos < Tokens.size() ? Tokens[Pos]->Kind : ctkEndOfInput;
}

std::string IdentLowerAt(const TRefs& Tokens, size_t Pos) {
  return Pos < Tokens.size() ? Tokens[Pos]->IdentLower() : std::string();
}

bool IsFeatureName(const TRefs& Tokens, size_t Pos) {
  return KindAt(Tokens, Pos) == ctkIdent && IdentLowerAt(Tokens, Pos) != "infinite";
}

void FillMfValue(const TMarroCssToken& Token, TMarroMfValue& Value) {
  Value.Kind = Token.Kind;
  Value.Number = Token.Number;
  Value.IsReal = Token.IsReal;
  Value.Unit = Token.Kind == ctkDimension ? Token.Value : std::string();
  Value.Text = Token.Value;
}

// A number, dimension or ident; a non-negative number followed by '/' and a
// non-negative number is a ratio whose second part fills Second.
bool ParseMfValue(const TRefs& Tokens, size_t& Pos, TMarroMfValue& First, TMarroMfValue& Second) {
  const int32_t Kind = KindAt(Tokens, Pos);
  if (Kind != ctkNumber && Kind != ctkDimension && Kind != ctkIdent) return false;
  FillMfValue(*Tokens[Pos], First);
  Second = {};
  if (Kind == ctkNumber && First.Number >= 0 && KindAt(Tokens, Pos + 1) == '/' &&
      KindAt(Tokens, Pos + 2) == ctkNumber && Tokens[Pos + 2]->Number >= 0) {
    FillMfValue(*Tokens[Pos + 2], Second);
    Pos += 3;
  } else {
    Pos += 1;
  }
  return true;
}

// '=', '<', '<=', '>' or '>=' (the two-character forms are two tokens);
// AllowLess / AllowGreater restrict the side.
bool ParseOp(const TRefs& Tokens, size_t& Pos, int32_t& Op, bool AllowEqual, bool AllowLess,
             bool AllowGreater) {
  const int32_t Kind = KindAt(Tokens, Pos);
  const bool EqualFollows = KindAt(Tokens, Pos + 1) == '=';
  if (Kind == '=' && AllowEqual) {
    Op = mopEqual;
  } else if (Kind == '<' && AllowLess) {
    Op = EqualFollows ? mopLessEqual : mopLess;
  } else if (Kind == '>' && AllowGreater) {
    Op = EqualFollows ? mopGreaterEqual : mopGreater;
  } else {
    return false;
  }
  Pos += (Op == mopLessEqual || Op == mopGreaterEqual) ? 2 : 1;
  return true;
}

bool ParseRangeOp(const TRefs& Tokens, size_t& Pos, int32_t& Op) {
  return ParseOp(Tokens, Pos, Op, true, true, true);
}
bool ParseLessOp(const TRefs& Tokens, size_t& Pos, int32_t& Op) {
  return ParseOp(Tokens, Pos, Op, false, true, false);
}
bool ParseGreaterOp(const TRefs& Tokens, size_t& Pos, int32_t& Op) {
  return ParseOp(Tokens, Pos, Op, false, false, true);
}

bool ConvertMediaFeatureValue(const TMfInfo& Info, const TMarroMfValue& V,
                              const TMarroMfValue& Ratio, float& Out) {
  switch (Info.ValueType) {
    case mfvLength: {
      if (Ratio.Kind != 0) return false;
      if (V.Kind == ctkNumber) {
        Out = 0;
        return V.Number == 0;
      }
      if (V.Kind != ctkDimension) return false;
      const std::string Unit = LowerCaseAscii(V.Unit);
      double Scale;
      if (Unit == "px" || Unit == "vw" || Unit == "vh" || Unit == "vmin" || Unit == "vmax")
        Scale = 1;
      else if (Unit == "in")
        Scale = 96;
      else if (Unit == "cm")
        Scale = 37.79527559055118;
      else if (Unit == "mm")
        Scale = 3.7795275590551185;
      else if (Unit == "pt")
        Scale = 1.3333333333333333;
      else if (Unit == "pc" || Unit == "em" || Unit == "rem")
        Scale = 16;
      else if (Unit == "ex" || Unit == "ch")
        Scale = 8;
      else
        return false;  // %, fr, container units and anything unknown
      Out = static_cast<float>(V.Number * Scale);
      return true;
    }
    case mfvRatio:
      if (V.Kind != ctkNumber || V.Number < 0) return false;
      if (Ratio.Kind == 0) {
        Out = V.Number;
      } else {
        if (Ratio.Kind != ctkNumber || Ratio.Number < 0) return false;
        Out = Ratio.Number == 0 ? kInfinity : V.Number / Ratio.Number;
      }
      return true;
    case mfvResolution: {
      if (Ratio.Kind != 0) return false;
      if (V.Kind == ctkIdent) {
        if (!SameTextAscii(V.Text, "infinite")) return false;
        Out = kInfinity;
        return true;
      }
      if (V.Kind != ctkDimension || V.Number < 0) return false;
      const std::string Unit = LowerCaseAscii(V.Unit);
      if (Unit == "dpi")
        Out = V.Number;
      else if (Unit == "dpcm")
        Out = static_cast<float>(V.Number * 2.54);
      else if (Unit == "dppx" || Unit == "x")
        Out = V.Number * 96;
      else
        return false;
      return true;
    }
    case mfvInteger:
      if (Ratio.Kind != 0 || V.Kind != ctkNumber) return false;
      Out = V.Number;
      return true;
    case mfvKeyword: {
      if (Ratio.Kind != 0 || V.Kind != ctkIdent) return false;
      const int32_t Id = NameToStringId(LowerCaseAscii(V.Text));
      for (const int32_t Keyword : Info.Keywords)
        if (Keyword == Id) {
          Out = static_cast<float>(Id);
          return true;
        }
      return false;
    }
    default:
      return false;
  }
}

enum class TFeatureForm { Boolean, Plain, Range };

// Checks the feature's name against the table and converts its values;
// false when either fails.
bool InitMediaFeature(TMarroMediaFeature& Feature, TFeatureForm Form, const TMarroMfValue& V1,
                      const TMarroMfValue& V2, const TMarroMfValue& V3 = {},
                      const TMarroMfValue& V4 = {}) {
  switch (Form) {
    case TFeatureForm::Boolean: {
      const TMfInfo Info = LookupMediaFeature(Feature.Name);
      if (!Info.Valid) return false;
      Feature.Value1 = 0;
      if (Info.ValueType == mfvKeyword) {
        const int32_t NoPreference = FeatureTable().NoPreference;
        bool HasNoPreference = false;
        for (const int32_t Keyword : Info.Keywords) HasNoPreference |= Keyword == NoPreference;
        Feature.Value1 = static_cast<float>(HasNoPreference ? NoPreference : msid_none);
      }
      Feature.Op1 = mopNotEqual;
      return true;
    }
    case TFeatureForm::Plain: {
      const std::string& Name = Feature.Name;
      const bool IsMin = Name.size() >= 5 && Name.compare(0, 4, "min-") == 0;
      const bool IsMax = Name.size() >= 5 && Name.compare(0, 4, "max-") == 0;
      if (!IsMin && !IsMax) {
        const TMfInfo Info = LookupMediaFeature(Name);
        if (!Info.Valid || !ConvertMediaFeatureValue(Info, V1, V2, Feature.Value1)) return false;
        Feature.Op1 = mopEqual;
        return true;
      }
      std::string Unprefixed = Name.substr(4);
      const TMfInfo Info = LookupMediaFeature(Unprefixed);
      if (!Info.Valid || Info.Kind != mfkRange ||
          !ConvertMediaFeatureValue(Info, V1, V2, Feature.Value1))
        return false;
      Feature.Op1 = IsMin ? mopGreaterEqual : mopLessEqual;
      Feature.Name = std::move(Unprefixed);
      return true;
    }
    case TFeatureForm::Range: {
      const TMfInfo Info = LookupMediaFeature(Feature.Name);
      if (!Info.Valid || Info.Kind != mfkRange) return false;
      if (!ConvertMediaFeatureValue(Info, V1, V2, Feature.Value1)) return false;
      if (V3.Kind != 0 && !ConvertMediaFeatureValue(Info, V3, V4, Feature.Value2)) return false;
      return true;
    }
  }
  return false;
}

// The range forms of a feature (three or more tokens), tried in order:
// name op value, value op name, value < name < value, value > name > value.
std::unique_ptr<TMarroMediaFeature> ParseRangeFeature(const TRefs& C) {
  TMarroMfValue V1, V2, V3, V4;
  int32_t Op1 = mopNone;
  int32_t Op2 = mopNone;
  const auto Make = [&](const TMarroCssToken& Name, int32_t First,
                        int32_t Second) -> std::unique_ptr<TMarroMediaFeature> {
    auto Feature = std::make_unique<TMarroMediaFeature>();
    Feature->Name = Name.IdentLower();
    Feature->Op1 = First;
    Feature->Op2 = Second;
    const TMarroMfValue None;
    const bool TwoSided = Second != mopNone;
    if (!InitMediaFeature(*Feature, TFeatureForm::Range, V1, V2, TwoSided ? V3 : None,
                          TwoSided ? V4 : None))
      return nullptr;
    return Feature;
  };

  // a. name op value
  size_t Pos = 1;
  if (IsFeatureName(C, 0) && ParseRangeOp(C, Pos, Op1) && ParseMfValue(C, Pos, V1, V2) &&
      Pos == C.size()) {
    if (auto Feature = Make(*C[0], Op1, mopNone)) return Feature;
  }
  // b. value op name
  Pos = 0;
  if (ParseMfValue(C, Pos, V1, V2) && ParseRangeOp(C, Pos, Op1) && IsFeatureName(C, Pos) &&
      Pos + 1 == C.size()) {
    if (auto Feature = Make(*C[Pos], MirrorOp(Op1), mopNone)) return Feature;
  }
  // c. and d. value op name op value, both operators pointing one way
  for (const bool Less : {true, false}) {
    const auto SideOp = Less ? ParseLessOp : ParseGreaterOp;
    Pos = 0;
    if (!ParseMfValue(C, Pos, V1, V2) || !SideOp(C, Pos, Op1) || !IsFeatureName(C, Pos)) continue;
    const size_t NamePos = Pos++;
    if (SideOp(C, Pos, Op2) && ParseMfValue(C, Pos, V3, V4) && Pos == C.size()) {
      if (auto Feature = Make(*C[NamePos], Op1, Op2)) return Feature;
    }
  }
  return nullptr;
}

std::unique_ptr<TMarroMediaFeature> ParseMediaFeature(const TRefs& C) {
  if (C.empty()) return nullptr;
  const TMarroMfValue None;
  if (C.size() == 1) {
    if (C[0]->Kind != ctkIdent) return nullptr;
    auto Feature = std::make_unique<TMarroMediaFeature>();
    Feature->Name = C[0]->IdentLower();
    if (!InitMediaFeature(*Feature, TFeatureForm::Boolean, None, None)) return nullptr;
    return Feature;
  }
  if (C[0]->Kind == ctkIdent && C[1]->Kind == ':') {
    TMarroMfValue V1, V2;
    size_t Pos = 2;
    if (!ParseMfValue(C, Pos, V1, V2) || Pos != C.size()) return nullptr;
    auto Feature = std::make_unique<TMarroMediaFeature>();
    Feature->Name = C[0]->IdentLower();
    if (!InitMediaFeature(*Feature, TFeatureForm::Plain, V1, V2)) return nullptr;
    return Feature;
  }
  if (C.size() >= 3) return ParseRangeFeature(C);
  return nullptr;
}

std::unique_ptr<TMarroMediaCondition> ParseMediaCondition(const TRefs& Tokens, size_t& Pos,
                                                          bool AllowOr);

std::unique_ptr<TMarroMediaInParens> ParseMediaInParens(const TMarroCssToken* Token) {
  if (!Token) return nullptr;
  auto Item = std::make_unique<TMarroMediaInParens>();
  if (Token->Kind == ctkFunction) {
    if (!Token->Children.empty() && !IsValidBlockContents(Token->Children)) return nullptr;
    Item->Kind = mipGeneralEnclosed;
    return Item;
  }
  if (Token->Kind != ctkParenBlock) return nullptr;
  const TRefs Contents = CssTokenRefs(Token->Children);
  size_t Pos = 0;
  if (auto Condition = ParseMediaCondition(Contents, Pos, true);
      Condition && Pos == Contents.size()) {
    Item->Kind = mipCondition;
    Item->Condition = std::move(Condition);
  } else if (auto Feature = ParseMediaFeature(Contents)) {
    Item->Kind = mipFeature;
    Item->Feature = std::move(Feature);
  } else if (Contents.empty() || IsValidBlockContents(Contents)) {
    Item->Kind = mipGeneralEnclosed;
  } else {
    return nullptr;
  }
  return Item;
}

const TMarroCssToken* TokenAt(const TRefs& Tokens, size_t Pos) {
  return Pos < Tokens.size() ? Tokens[Pos] : nullptr;
}

std::unique_ptr<TMarroMediaCondition> ParseMediaCondition(const TRefs& Tokens, size_t& Pos,
                                                          bool AllowOr) {
  if (Pos >= Tokens.size()) return nullptr;
  auto Condition = std::make_unique<TMarroMediaCondition>();
  if (IdentLowerAt(Tokens, Pos) == "not") {
    auto Item = ParseMediaInParens(TokenAt(Tokens, Pos + 1));
    if (!Item) return nullptr;
    Condition->Kind = msid_not;
    Condition->Items.push_back(std::move(Item));
    Pos += 2;
    return Condition;
  }
  auto First = ParseMediaInParens(Tokens[Pos]);
  if (!First) return nullptr;
  Condition->Items.push_back(std::move(First));
  ++Pos;
  bool AllowAnd = true;
  while (Pos < Tokens.size()) {
    const std::string Word = IdentLowerAt(Tokens, Pos);
    if (Word == "and" && AllowAnd) {
      Condition->Kind = msid_and;
      AllowOr = false;
    } else if (Word == "or" && AllowOr) {
      Condition->Kind = msid_or;
      AllowAnd = false;
    } else {
      break;
    }
    auto Item = ParseMediaInParens(TokenAt(Tokens, Pos + 1));
    if (!Item) break;  // the word is left unread, so the caller sees tokens left
    Condition->Items.push_back(std::move(Item));
    Pos += 2;
  }
  return Condition;
}

std::unique_ptr<TMarroMediaQuery> ParseMediaQuery(const TRefs& Tokens) {
  if (Tokens.empty()) return nullptr;
  auto Query = std::make_unique<TMarroMediaQuery>();
  size_t Pos = 0;
  if (auto Condition = ParseMediaCondition(Tokens, Pos, true); Condition && Pos == Tokens.size()) {
    Query->Negated = false;
    Query->Condition = std::move(Condition);
    return Query;
  }

  Pos = 0;
  Query->Negated = false;
  const std::string First = IdentLowerAt(Tokens, 0);
  if (First == "not") {
    Query->Negated = true;
    ++Pos;
  } else if (First == "only") {
    ++Pos;
  }
  const std::string Type = IdentLowerAt(Tokens, Pos);
  if (Type.empty() || Type == "only" || Type == "not" || Type == "and" || Type == "or" ||
      Type == "layer")
    return nullptr;
  Query->MediaType = ValueIndex(Type, kMediaTypeNames, -1) + 1;
  ++Pos;
  if (IdentLowerAt(Tokens, Pos) == "and") {
    ++Pos;
    Query->Condition = ParseMediaCondition(Tokens, Pos, false);
    if (!Query->Condition) return nullptr;
  }
  if (Pos != Tokens.size()) return nullptr;
  return Query;
}

TMarroTristate FromBool(bool Value) {
  return Value ? tsTrue : tsFalse;
}

}  // namespace

// ---------------------------------------------------------------------------
// Three-valued logic and comparisons

TMarroTristate Not3(TMarroTristate A) {
  return A == tsFalse ? tsTrue : A == tsTrue ? tsFalse : tsUnknown;
}

TMarroTristate And3(TMarroTristate A, TMarroTristate B) {
  if (A == tsFalse || B == tsFalse) return tsFalse;
  if (A == tsTrue && B == tsTrue) return tsTrue;
  return tsUnknown;
}

TMarroTristate Or3(TMarroTristate A, TMarroTristate B) {
  if (A == tsTrue || B == tsTrue) return tsTrue;
  if (A == tsUnknown || B == tsUnknown) return tsUnknown;
  return tsFalse;
}

bool CompareWithOp(double A, int32_t Op, double B) {
  if (std::fabs(A - B) < 0.00001) {
    if (Op == mopLessEqual || Op == mopGreaterEqual || Op == mopEqual) return true;
    if (Op == mopNotEqual) return false;
  }
  switch (Op) {
    case mopLessEqual:
      return A <= B;
    case mopGreaterEqual:
      return A >= B;
    case mopNotEqual:
      return A != B;
    case mopLess:
      return A < B;
    case mopEqual:
      return A == B;
    case mopGreater:
      return A > B;
    default:
      return false;
  }
}

int32_t MirrorOp(int32_t Op) {
  switch (Op) {
    case mopLessEqual:
      return mopGreaterEqual;
    case mopGreaterEqual:
      return mopLessEqual;
    case mopLess:
      return mopGreater;
    case mopGreater:
      return mopLess;
    default:
      return Op;
  }
}

TMfInfo LookupMediaFeature(std::string_view Name) {
  const TFeatureEntry* Entry = FeatureTable().Find(Name);
  return Entry ? Entry->Info : TMfInfo{};
}

// ---------------------------------------------------------------------------
// Evaluation

bool TMarroMediaFeature::Evaluate(const TMarroMediaValues& Values) const {
  const TFeatureEntry* Entry = FeatureTable().Find(Name);
  if (!Entry) return false;
  const auto Ratio = [](float Width, float Height, double& Current) {
    if (Height != 0) {
      Current = static_cast<double>(Width) / Height;
      return true;
    }
    Current = 1000000000;
    return Width > 0;
  };
  double Current = 0;
  switch (Entry->Code) {
    case TFeatureCode::Width:
      Current = Values.Width;
      break;
    case TFeatureCode::Height:
      Current = Values.Height;
      break;
    case TFeatureCode::AspectRatio:
      if (!Ratio(Values.Width, Values.Height, Current)) return false;
      break;
    case TFeatureCode::Orientation:
      // Landscape unless the height is known to be at least the width.
      Current = Values.Height >= Values.Width ? msid_portrait : msid_landscape;
      break;
    case TFeatureCode::PrefersColorScheme:
      Current = Values.ColorScheme != 0 ? msid_dark : msid_light;
      break;
    case TFeatureCode::Hover:
      Current = msid_hover;
      break;
    case TFeatureCode::Pointer:
      Current = FeatureTable().Fine;
      break;
    case TFeatureCode::PrefersReducedMotion:
      Current = FeatureTable().NoPreference;
      break;
    case TFeatureCode::Resolution:
      Current = Values.Resolution;
      break;
    case TFeatureCode::Color:
      Current = Values.Color;
      break;
    case TFeatureCode::ColorIndex:
      Current = Values.ColorIndex;
      break;
    case TFeatureCode::Monochrome:
      Current = Values.Monochrome;
      break;
    case TFeatureCode::DeviceWidth:
      Current = Values.DeviceWidth;
      break;
    case TFeatureCode::DeviceHeight:
      Current = Values.DeviceHeight;
      break;
    case TFeatureCode::DeviceAspectRatio:
      if (!Ratio(Values.DeviceWidth, Values.DeviceHeight, Current)) return false;
      break;
  }
  // The test's own values are floats: compare them as floats widened, so
  // that a keyword id or 1e9 meets itself exactly.
  Current = static_cast<float>(Current);
  if (Op2 == mopNone) return CompareWithOp(Current, Op1, Value1);
  return CompareWithOp(Value1, Op1, Current) && CompareWithOp(Current, Op2, Value2);
}

TMarroTristate TMarroMediaInParens::Evaluate(const TMarroMediaValues& Values) const {
  switch (Kind) {
    case mipFeature:
      return FromBool(Feature && Feature->Evaluate(Values));
    case mipCondition:
      return Condition ? Condition->Evaluate(Values) : tsUnknown;
    default:
      return tsUnknown;
  }
}

TMarroMediaCondition::TMarroMediaCondition() : Kind(msid_and) {}

TMarroTristate TMarroMediaCondition::Evaluate(const TMarroMediaValues& Values) const {
  if (Kind == msid_not) return Items.empty() ? tsUnknown : Not3(Items[0]->Evaluate(Values));
  if (Kind == msid_and) {
    TMarroTristate Result = tsTrue;
    for (const auto& Item : Items) {
      Result = And3(Result, Item->Evaluate(Values));
      if (Result == tsFalse) break;
    }
    return Result;
  }
  if (Kind == msid_or) {
    TMarroTristate Result = tsFalse;
    for (const auto& Item : Items) {
      Result = Or3(Result, Item->Evaluate(Values));
      if (Result == tsTrue) break;
    }
    return Result;
  }
  return tsFalse;
}

TMarroTristate TMarroMediaQuery::Evaluate(const TMarroMediaValues& Values) const {
  const bool TypeMatches = MediaType == kMediaTypeAll ||
                           ((MediaType == kMediaTypePrint || MediaType == kMediaTypeScreen) &&
                            MediaType == Values.MediaType);
  TMarroTristate Result = tsFalse;
  if (TypeMatches) Result = Condition ? And3(tsTrue, Condition->Evaluate(Values)) : tsTrue;
  return Negated ? Not3(Result) : Result;
}

bool TMarroMediaQueryList::Evaluate(const TMarroMediaValues& Values) const {
  if (Queries.empty()) return true;
  TMarroTristate Result = tsFalse;
  for (const auto& Query : Queries) {
    Result = Or3(Result, Query->Evaluate(Values));
    if (Result == tsTrue) return true;
  }
  return false;
}

void TMarroMediaQueryListList::Add(std::unique_ptr<TMarroMediaQueryList> List) {
  Lists.push_back(List.get());
  Owned_.push_back(std::move(List));
}

std::vector<std::unique_ptr<TMarroMediaQueryList>> TMarroMediaQueryListList::TakeOwnedLists() {
  return std::move(Owned_);
}

bool TMarroMediaQueryListList::Update(const TMarroMediaValues& Values) {
  bool Result = true;
  for (const TMarroMediaQueryList* List : Lists) {
    if (!List->Evaluate(Values)) {
      Result = false;
      break;
    }
  }
  const bool Changed = Result != Matching;
  Matching = Result;
  return Changed;
}

// ---------------------------------------------------------------------------
// Parsing

bool KeepRangeOperatorSpace(const TMarroCssToken* Previous, const TMarroCssToken* Next) {
  return Previous && Next && (Previous->Kind == '<' || Previous->Kind == '>') && Next->Kind == '=';
}

namespace {

std::unique_ptr<TMarroMediaCondition> CloneMediaCondition(const TMarroMediaCondition& Condition);

std::unique_ptr<TMarroMediaInParens> CloneMediaInParens(const TMarroMediaInParens& Item) {
  auto Copy = std::make_unique<TMarroMediaInParens>();
  Copy->Kind = Item.Kind;
  if (Item.Feature) Copy->Feature = std::make_unique<TMarroMediaFeature>(*Item.Feature);
  if (Item.Condition) Copy->Condition = CloneMediaCondition(*Item.Condition);
  return Copy;
}

std::unique_ptr<TMarroMediaCondition> CloneMediaCondition(const TMarroMediaCondition& Condition) {
  auto Copy = std::make_unique<TMarroMediaCondition>();
  Copy->Kind = Condition.Kind;
  Copy->Items.reserve(Condition.Items.size());
  for (const auto& Item : Condition.Items) Copy->Items.push_back(CloneMediaInParens(*Item));
  return Copy;
}

}  // namespace

std::unique_ptr<TMarroMediaQueryList> CloneMediaQueryList(const TMarroMediaQueryList& List) {
  auto Copy = std::make_unique<TMarroMediaQueryList>();
  Copy->Queries.reserve(List.Queries.size());
  for (const auto& Query : List.Queries) {
    auto& Target = *Copy->Queries.emplace_back(std::make_unique<TMarroMediaQuery>());
    Target.Negated = Query->Negated;
    Target.MediaType = Query->MediaType;
    if (Query->Condition) Target.Condition = CloneMediaCondition(*Query->Condition);
  }
  return Copy;
}

std::unique_ptr<TMarroMediaQueryList> ParseMediaQueryListTokens(const TMarroCssTokenList& Tokens) {
  TMarroCssTokenList Copy;
  CloneCssTokens(Tokens, Copy);
  PostprocessTokens(Copy, kCssBuildComponentValues | kCssRemoveWhitespace, KeepRangeOperatorSpace);
  auto List = std::make_unique<TMarroMediaQueryList>();
  if (Copy.empty()) return List;
  for (const TRefs& Part : SplitTokensByComma(Copy)) {
    auto Query = ParseMediaQuery(Part);
    List->Queries.push_back(Query ? std::move(Query) : std::make_unique<TMarroMediaQuery>());
  }
  return List;
}

std::unique_ptr<TMarroMediaQueryList> ParseMediaQueryList(std::string_view Text) {
  return ParseMediaQueryListTokens(TokenizeCss(Text));
}

}  // namespace marro
