// var() in declared values.
#include "marro/base/css_strings.h"
#include "marro/css/style.h"
#include "marro/css/style_internal.h"

namespace marro {
namespace {

template <class List>
bool HoldsVar(const List& Tokens) {
  for (const auto& Item : Tokens) {
    const TMarroCssToken* Token = style_detail::Ptr(Item);
    if (!Token->IsBlock()) continue;
    if (Token->Kind == ctkFunction && EqualsLowerAscii(Token->Value, "var")) return true;
    if (HoldsVar(Token->Children)) return true;
  }
  return false;
}

}  // namespace

bool ContainsVar(TMarroCssTokenSpan Tokens) {
  return HoldsVar(Tokens);
}

bool ContainsVar(const TMarroCssTokenList& Tokens) {
  return HoldsVar(Tokens);
}

}  // namespace marro
