// Helpers shared by the files of the declared-style unit (values, shorthands,
// property table); not part of its interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "marro/css/style.h"

namespace marro {

// The parts of Tokens between commas (commas inside functions and blocks
// are not in the list); always at least one part.
std::vector<TMarroCssTokenSpan> SplitTokenSpanByComma(TMarroCssTokenSpan Tokens);

namespace style_detail {

inline const TMarroCssToken* Ptr(const std::unique_ptr<TMarroCssToken>& Token) {
  return Token.get();
}
inline const TMarroCssToken* Ptr(const TMarroCssToken* Token) {
  return Token;
}

// The index of the first delimiter C in Tokens, or -1.
inline ptrdiff_t FindDelim(TMarroCssTokenSpan Tokens, char C) {
  for (size_t I = 0; I < Tokens.size(); ++I)
    if (Tokens[I]->Kind == C) return static_cast<ptrdiff_t>(I);
  return -1;
}

inline void AddInteger(TMarroStyle& Style, int32_t Id, int32_t Value, bool Important) {
  TMarroPropertyValue V;
  V.InitInteger(Value, Important);
  Style.AddValue(Id, std::move(V));
}

inline void AddLength(TMarroStyle& Style, int32_t Id, const TMarroCssLength& Value,
                      bool Important) {
  TMarroPropertyValue V;
  V.InitLength(Value, Important);
  Style.AddValue(Id, std::move(V));
}

inline void AddNumber(TMarroStyle& Style, int32_t Id, float Value, bool Important) {
  TMarroPropertyValue V;
  V.InitNumber(Value, Important);
  Style.AddValue(Id, std::move(V));
}

inline void AddColor(TMarroStyle& Style, int32_t Id, const TMarroWebColor& Value, bool Important) {
  TMarroPropertyValue V;
  V.InitColor(Value, Important);
  Style.AddValue(Id, std::move(V));
}

inline void AddString(TMarroStyle& Style, int32_t Id, std::string Value, bool Important) {
  TMarroPropertyValue V;
  V.InitString(std::move(Value), Important);
  Style.AddValue(Id, std::move(V));
}

}  // namespace style_detail
}  // namespace marro
