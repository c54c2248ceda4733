// var() in declared values: detection, substitution and the re-parse of the
// substituted values.
#include "marro/css/style_vars.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/css/css_parser.h"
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

bool IsVarFunction(const TMarroCssToken& Token) {
  return Token.Kind == ctkFunction && EqualsLowerAscii(Token.Value, "var");
}

size_t SkipBlanks(const TMarroCssTokenList& Tokens, size_t Index) {
  while (Index < Tokens.size() && Tokens[Index]->Kind == ctkWhitespace) ++Index;
  return Index;
}

std::unique_ptr<TMarroCssToken> MakeBlank() {
  auto Blank = TMarroCssToken::Create(ctkWhitespace);
  Blank->Raw.push_back(' ');
  return Blank;
}

// A blank between every two neighbouring tokens that are not blanks
// themselves, at every depth.
void SpaceOut(TMarroCssTokenList& Tokens) {
  TMarroCssTokenList Spaced;
  Spaced.reserve(Tokens.size() * 2);
  for (auto& Token : Tokens) {
    if (Token->IsBlock()) SpaceOut(Token->Children);
    if (!Spaced.empty() && Spaced.back()->Kind != ctkWhitespace && Token->Kind != ctkWhitespace)
      Spaced.push_back(MakeBlank());
    Spaced.push_back(std::move(Token));
  }
  Tokens = std::move(Spaced);
}

}  // namespace

bool ContainsVar(TMarroCssTokenSpan Tokens) {
  return HoldsVar(Tokens);
}

bool ContainsVar(const TMarroCssTokenList& Tokens) {
  return HoldsVar(Tokens);
}

// ---------------------------------------------------------------------------
// Reading custom properties

bool TMarroCssElement::GetCustomProperty(int32_t Id, const TMarroCssTokenList*& Tokens) const {
  for (const TMarroCssElement* Element = this; Element; Element = Element->GetCssParent()) {
    const TMarroStyle* Style = Element->GetDeclaredStyle();
    if (!Style) break;  // only HTML element objects hold custom properties
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    if (Value.Kind == pvkTokens) {
      Tokens = &Value.Tokens;
      return true;
    }
  }
  Tokens = nullptr;
  return false;
}

std::string FindCustomPropertyBase(const TMarroCssElement* Element, int32_t Id,
                                   const TMarroCssTokenList* Tokens) {
  for (; Element; Element = Element->GetCssParent()) {
    const TMarroStyle* Style = Element->GetDeclaredStyle();
    if (!Style) break;
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    if (Value.Kind == pvkTokens && &Value.Tokens == Tokens) return Value.Text;
  }
  return std::string();
}

// ---------------------------------------------------------------------------
// Token tests

bool TextContainsVar(std::string_view Text) {
  for (size_t I = 0; I + 4 <= Text.size(); ++I)
    if (LowerAscii(Text[I]) == 'v' && LowerAscii(Text[I + 1]) == 'a' &&
        LowerAscii(Text[I + 2]) == 'r' && Text[I + 3] == '(')
      return true;
  return false;
}

bool IsValidVarArguments(const TMarroCssTokenList& Arguments) {
  size_t I = SkipBlanks(Arguments, 0);
  if (I >= Arguments.size()) return false;
  const TMarroCssToken& Name = *Arguments[I];
  if (Name.Kind != ctkIdent || Name.Value.size() < 3 || Name.Value.compare(0, 2, "--") != 0)
    return false;
  I = SkipBlanks(Arguments, I + 1);
  if (I >= Arguments.size()) return true;
  if (Arguments[I]->Kind != ',') return false;
  return I + 1 >= Arguments.size() || IsValidDeclarationValue(Arguments, I + 1);
}

int64_t CountTokensDeep(const TMarroCssTokenList& Tokens, int32_t Depth, int32_t& MaxDepth) {
  MaxDepth = Depth;
  int64_t Count = 0;
  for (const auto& Token : Tokens) {
    ++Count;
    if (Token->Children.empty()) continue;
    int32_t Deepest;
    Count += CountTokensDeep(Token->Children, Depth + 1, Deepest);
    MaxDepth = std::max(MaxDepth, Deepest);
  }
  return Count;
}

bool ContainsUrl(const TMarroCssTokenList& Tokens) {
  for (const auto& Token : Tokens) {
    if (Token->Kind == ctkUrl) return true;
    if (Token->Kind == ctkFunction && EqualsLowerAscii(Token->Value, "url")) return true;
    if (ContainsUrl(Token->Children)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Substitution

namespace {

// Each var() reference costs one token of the budget besides the tokens it
// inserts, so that references to empty properties are bounded too.
bool SpendBudget(TMarroVarContext& Context, int64_t Count) {
  if (Count > Context.Budget) {
    Context.Failed = true;
    return false;
  }
  Context.Budget -= static_cast<int32_t>(Count);
  return true;
}

enum TVarResult {
  vrSubstituted,  // the replacement was appended to Out
  vrStoppedKept,  // substitution stops; the var() itself stays
  vrStoppedAfter  // the replacement was appended, but it kept a var(): stop
};

TVarResult SubstituteOneVar(const TMarroCssToken& Var, TMarroCssTokenList& Out,
                            const TMarroCssElement* Element, std::vector<int32_t>& Chain,
                            int32_t Depth, TMarroVarContext& Context) {
  TMarroCssTokenList Arguments;
  CloneCssTokens(Var.Children, Arguments);
  if (!IsValidVarArguments(Arguments)) return vrStoppedKept;
  const size_t NameAt = SkipBlanks(Arguments, 0);
  const int32_t Id = NameToStringId(Arguments[NameAt]->Value);
  if (Chain.size() >= kVarMaxChain || std::find(Chain.begin(), Chain.end(), Id) != Chain.end()) {
    Context.Failed = true;
    return vrStoppedKept;
  }
  if (!SpendBudget(Context, 1)) return vrStoppedKept;

  TMarroCssTokenList Replacement;
  bool Complete;
  const TMarroCssTokenList* Found = nullptr;
  if (Element && Element->GetCustomProperty(Id, Found)) {
    int32_t Deepest;
    const int64_t Count = CountTokensDeep(*Found, Depth, Deepest);
    if (Deepest > kVarMaxDepth) {
      Context.Failed = true;
      return vrStoppedKept;
    }
    if (!SpendBudget(Context, Count)) return vrStoppedKept;
    if (!Context.UrlFound && ContainsUrl(*Found)) {
      Context.UrlFound = true;
      Context.UrlBase = FindCustomPropertyBase(Element, Id, Found);
    }
    CloneCssTokens(*Found, Replacement);
    if (Context.SpaceInserted) SpaceOut(Replacement);
    Chain.push_back(Id);
    // The copy's own var() are resolved against Element, not against the
    // element that declared the custom property.
    Complete = SubstituteVarTokens(Replacement, Element, Chain, Depth, Context);
    Chain.pop_back();
    if (Context.Failed) return vrStoppedKept;
  } else {
    // Not declared: the fallback, which may hold var() itself, takes the
    // place of the function and is scanned next.
    const size_t Comma = SkipBlanks(Arguments, NameAt + 1);
    if (Comma >= Arguments.size()) return vrStoppedKept;
    Replacement.reserve(Arguments.size() - Comma - 1);
    for (size_t I = Comma + 1; I < Arguments.size(); ++I)
      Replacement.push_back(std::move(Arguments[I]));
    TrimWhitespaceTokens(Replacement);
    // Where the fallback's own substitution stops, what it holds so far stays.
    Complete = SubstituteVarTokens(Replacement, Element, Chain, Depth, Context);
  }
  for (auto& Token : Replacement) Out.push_back(std::move(Token));
  // A var() the replacement kept is the first one left, and stops substitution.
  return Complete ? vrSubstituted : vrStoppedAfter;
}

}  // namespace

// The result is built in one pass into a new list (the tokens of Tokens
// moved over, each var() replaced by its substitution); what follows a
// point where substitution stops is moved over unchanged. This gives the
// same result as repeatedly replacing the first var() left.
bool SubstituteVarTokens(TMarroCssTokenList& Tokens, const TMarroCssElement* Element,
                         std::vector<int32_t>& Chain, int32_t Depth, TMarroVarContext& Context) {
  TMarroCssTokenList Out;
  Out.reserve(Tokens.size());
  bool Complete = true;
  size_t I = 0;
  for (; I < Tokens.size(); ++I) {
    TMarroCssToken& Token = *Tokens[I];
    if (!IsVarFunction(Token)) {
      if (Token.IsBlock() && !Token.Children.empty() &&
          !SubstituteVarTokens(Token.Children, Element, Chain, Depth + 1, Context)) {
        Complete = false;
        break;
      }
      Out.push_back(std::move(Tokens[I]));
      continue;
    }
    const TVarResult Result = SubstituteOneVar(Token, Out, Element, Chain, Depth, Context);
    if (Result == vrSubstituted) continue;
    if (Result == vrStoppedAfter) ++I;
    Complete = false;
    break;
  }
  for (; I < Tokens.size(); ++I) Out.push_back(std::move(Tokens[I]));
  Tokens = std::move(Out);
  return Complete;
}

void SubstituteVarsForProperty(int32_t Id, TMarroCssTokenList& Tokens,
                               const TMarroCssElement* Element, std::string& BaseUrl) {
  TMarroVarContext Context;
  std::vector<int32_t> Chain{Id};
  SubstituteVarTokens(Tokens, Element, Chain, 0, Context);
  if (Context.UrlFound) BaseUrl = Context.UrlBase;
}

std::string SubstituteVarsInText(std::string_view Text, const TMarroCssElement* Element) {
  if (!Element || !Element->GetDeclaredStyle() || !TextContainsVar(Text)) return std::string(Text);
  TMarroCssTokenList Tokens = ParseComponentValues(Text, kCssBuildComponentValues);
  TMarroVarContext Context;
  Context.SpaceInserted = true;
  std::vector<int32_t> Chain;
  SubstituteVarTokens(Tokens, Element, Chain, 0, Context);
  return CssTokensToText(Tokens);
}

// ---------------------------------------------------------------------------
// Resolving a declared style

void TMarroStyle::ResolveVars(const TMarroCssElement* Element) {
  if (!HasVarValues) return;
  std::vector<int32_t> Ids;
  for (const auto& [Id, Value] : Values)
    if (Value.HasVar) Ids.push_back(Id);
  std::sort(Ids.begin(), Ids.end());  // any order gives the same result; this one is repeatable

  for (int32_t Id : Ids) {
    // Re-parses of earlier ids may have replaced this value or added others.
    const auto It = Values.find(Id);
    if (It == Values.end()) continue;
    TMarroPropertyValue& Value = It->second;
    if (!Value.HasVar || Value.Kind != pvkTokens || Value.Tokens.empty()) continue;

    std::string BaseUrl = Value.Text;
    SubstituteVarsForProperty(Id, Value.Tokens, Element, BaseUrl);

    // The re-parse may replace the stored value, so it reads a copy.
    TMarroCssTokenList Tokens;
    CloneCssTokens(Value.Tokens, Tokens);
    const bool Important = Value.Important;
    const int32_t SavedOrder = FixedOrder;
    FixedOrder = Value.Order;
    AddPropertyTokens(Id, Tokens, BaseUrl, Important);
    FixedOrder = SavedOrder;
  }
}

}  // namespace marro
