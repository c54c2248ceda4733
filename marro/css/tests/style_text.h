// Compact descriptions of declared values, for test expectations and the
// css-decl tool:
//   length 10px | length kw3 | length 1.5 | length calc(10px+50%)
//   length min(10px, 50%) | color #FF0000FF | color currentcolor
//   ints 1,3 | string "a b" | sizes kw1 kw1 | tokens url(a.png) | inherit
// A style is described as its values in store order:
//   margin-top: length 1px; margin-right: length 2px; ...
#pragma once

#include <algorithm>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/css/style.h"
#include "marro/css/style_vars.h"

namespace csstest {

inline std::string DescribeFloat(double Value) {
  char Buffer[32];
  std::snprintf(Buffer, sizeof Buffer, "%.7g", Value);
  return Buffer;
}

inline const char* UnitName(marro::TMarroCssUnits Units) {
  static const char* const kNames[] = {"",   "%",   "in",  "cm",  "mm",   "em",    "ex",    "pt",
                                       "pc", "px",  "vw",  "vh",  "vmin", "vmax",  "rem",   "ch",
                                       "fr", "cqw", "cqh", "cqi", "cqb",  "cqmin", "cqmax", "calc"};
  return Units < std::size(kNames) ? kNames[Units] : "?";
}

// One math term: px part and percentage part.
inline std::string DescribeTerm(float Px, float Percent) {
  if (Percent == 0) return DescribeFloat(Px) + "px";
  if (Px == 0) return DescribeFloat(Percent) + "%";
  return DescribeFloat(Px) + "px+" + DescribeFloat(Percent) + "%";
}

inline std::string DescribeLength(const marro::TMarroCssLength& L) {
  using namespace marro;
  if (L.IsPredefined()) return "kw" + std::to_string(L.PredefIndex());
  if (L.IsMathFunction()) {
    static const char* const kKinds[] = {"", "min", "max", "clamp"};
    std::string S = std::string(kKinds[L.MathKind()]) + "(" + DescribeTerm(L.Value(), L.Percent());
    for (int32_t I = 1; I < L.TermCount(); ++I)
      S += ", " + DescribeTerm(L.ExtraValues()[I - 1], L.ExtraPercents()[I - 1]);
    return S + ")";
  }
  if (L.Units() == cssUnitsCalc) return "calc(" + DescribeTerm(L.Value(), L.Percent()) + ")";
  return DescribeFloat(L.Value()) + UnitName(L.Units());
}

// A keyword-valued field of the computed properties by its keyword (the
// Index-th entry of the property's keyword list), so that a failing test
// says "flex" where it would say 16; "#n" for an index outside the list.
inline std::string KeywordName(int32_t PropertyId, int Index) {
  const std::string_view List = marro::GetKeywordList(PropertyId);
  size_t Start = 0;
  for (int I = 0; Index >= 0 && Start <= List.size(); ++I) {
    size_t End = List.find(';', Start);
    if (End == std::string_view::npos) End = List.size();
    if (I == Index) return std::string(List.substr(Start, End - Start));
    Start = End + 1;
  }
  return "#" + std::to_string(Index);
}

inline std::string DescribeColor(const marro::TMarroWebColor& C) {
  if (C.IsCurrentColor) return "currentcolor";
  char Buffer[16];
  std::snprintf(Buffer, sizeof Buffer, "#%02X%02X%02X%02X", C.Red, C.Green, C.Blue, C.Alpha);
  return Buffer;
}

inline std::string Quoted(std::string_view S) {
  return "\"" + std::string(S) + "\"";
}

template <class T, class F>
std::string JoinList(std::span<const T> Items, F Describe, const char* Separator = ",") {
  std::string S;
  for (size_t I = 0; I < Items.size(); ++I) {
    if (I) S += Separator;
    S += Describe(Items[I]);
  }
  return S;
}

inline std::string DescribeValue(const marro::TMarroPropertyValue& V) {
  using namespace marro;
  std::string S;
  switch (V.Kind) {
    case pvkNone:
      S = "none";
      break;
    case pvkInherit:
      S = "inherit";
      break;
    case pvkInitial:
      S = "initial";
      break;
    case pvkInteger:
      S = "int " + std::to_string(V.IntValue);
      break;
    case pvkIntegerList:
      S = "ints " + JoinList<int32_t>(V.IntList(), [](int32_t I) { return std::to_string(I); });
      break;
    case pvkLength:
      S = "length " + DescribeLength(V.Length);
      break;
    case pvkLengthList:
      S = "lengths " + JoinList<TMarroCssLength>(V.LengthList(), DescribeLength);
      break;
    case pvkNumber:
      S = "number " + DescribeFloat(V.Number);
      break;
    case pvkColor:
      S = "color " + DescribeColor(V.Color);
      break;
    case pvkString:
      S = "string " + Quoted(V.Text());
      break;
    case pvkStringList:
      S = "strings " + JoinList<std::string>(V.StringList(), Quoted);
      break;
    case pvkSizeList:
      S = "sizes " + JoinList<TMarroCssSize>(
                         V.SizeList(),
                         [](const TMarroCssSize& Z) {
                           return DescribeLength(Z.Width) + " " + DescribeLength(Z.Height);
                         },
                         ", ");
      break;
    case pvkTokens:
      S = std::string(V.HasVar     ? "var-tokens "
                      : V.Deferred ? "deferred-tokens "
                                   : "tokens ") +
          CssTokensToText(V.Tokens(), 0, -1, true);
      break;
  }
  if (V.Important) S += " !important";
  return S;
}

// Every stored value as "name: value" (the custom properties a shared block
// lends too), in order (ties by name), joined by "; ".
inline std::string DescribeStyle(const marro::TMarroStyle& Style) {
  std::vector<std::tuple<int32_t, std::string, const marro::TMarroPropertyValue*>> Entries;
  for (const auto& [Id, Value] : Style.Values)
    Entries.emplace_back(Value.Order, marro::StringIdToName(Id), &Value);
  // Custom properties read from a rule's shared block, in their places.
  if (Style.CustomLayer)
    for (const auto& [Id, Value] : Style.CustomLayer->Style.Values)
      Entries.emplace_back(Style.CustomLayerOrder + Value.Order, marro::StringIdToName(Id), &Value);
  std::sort(Entries.begin(), Entries.end(), [](const auto& A, const auto& B) {
    return std::tie(std::get<0>(A), std::get<1>(A)) < std::tie(std::get<0>(B), std::get<1>(B));
  });
  std::string S;
  for (const auto& [Order, Name, Value] : Entries) {
    if (!S.empty()) S += "; ";
    S += Name + ": " + DescribeValue(*Value);
  }
  return S;
}

}  // namespace csstest
