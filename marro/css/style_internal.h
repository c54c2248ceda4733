// Helpers shared by the files of the declared-style unit (values, shorthands,
// property table); not part of its interface.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "marro/css/style.h"

namespace marro {

// The parts of Tokens between commas (commas inside functions and blocks
// are not in the list); always at least one part.
std::vector<TMarroCssTokenSpan> SplitTokenSpanByComma(TMarroCssTokenSpan Tokens);

// One component value that is neither a block nor a function (an ident, a
// number, a percentage, a dimension or a hash), as the single-value parsers
// read it: from a built token, or straight from a token view when a
// declaration's value is that one view.
struct TMarroSimpleValue {
  int32_t Kind = ctkEndOfInput;
  float Number = 0;
  bool IsReal = false;
  // The token's value: the ident, the unit of a dimension, the hash's name.
  std::string_view Value;

  static TMarroSimpleValue Of(const TMarroCssToken& Token) {
    return {Token.Kind, Token.Number, Token.IsReal, Token.Value};
  }
};

// A short text lower-cased in ASCII without allocating. Keywords, units and
// colour names are all far shorter than the room; a longer text reads as
// empty, which matches none of them.
class TMarroLowerWord {
 public:
  explicit TMarroLowerWord(std::string_view Text) {
    if (Text.size() > sizeof(Data_)) return;
    for (size_t I = 0; I < Text.size(); ++I) Data_[I] = base::ToAsciiLower(Text[I]);
    Size_ = Text.size();
  }
  std::string_view View() const { return {Data_, Size_}; }

 private:
  char Data_[48];
  size_t Size_ = 0;
};

// The single-value parsers of style.h for a simple value; each gives what
// its token form gives for the same token.
bool ParseLengthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length, uint32_t Flags,
                      std::string_view Keywords = {});
bool ParseColorValue(const TMarroSimpleValue& Value, TMarroWebColor& Color);
bool ParseColorOrAutoValue(const TMarroSimpleValue& Value, TMarroWebColor& Color);
bool ParseBorderWidthValue(const TMarroSimpleValue& Value, TMarroCssLength& Length);
bool ParseFontWeightValue(const TMarroSimpleValue& Value, TMarroCssLength& Length);

// Stores a declaration whose value is the one simple value Value, when the
// property is read from a single value (keywords, lengths, colours,
// numbers), exactly as AddPropertyTokens stores it; false, storing nothing,
// for every other property and for "inherit", which take the general path.
bool AddSimpleProperty(TMarroStyle& Style, int32_t Id, const TMarroSimpleValue& Value,
                       bool Important);

// The id of a declared property name as NameToStringId gives it (with the
// -webkit-, -moz- and -ms-user-select aliases read as user-select); the
// fixed property names are found without the interning registry.
int32_t PropertyNameToId(std::string_view Name);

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
