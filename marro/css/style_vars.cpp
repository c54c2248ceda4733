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
      Tokens = &Value.Tokens();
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
    if (Value.Kind == pvkTokens && &Value.Tokens() == Tokens) return std::string(Value.Text());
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
bool SpendBudget(TMarroVarContext& context, int64_t count) {
  if (count > context.Budget) {
    context.Failed = true;
    return false;
  }
  context.Budget -= static_cast<int32_t>(count);
  return true;
}

enum TVarResult {
  vrSubstituted,  // the replacement was appended to out
  vrStoppedKept,  // substitution stops; the var() itself stays
  vrStoppedAfter  // the replacement was appended, but it kept a var(): stop
};

// varToken is read where it stands; only a fallback that replaces it is
// moved out of it, since the var() is then dropped.
TVarResult SubstituteOneVar(TMarroCssToken& varToken, TMarroCssTokenList& out,
                            const TMarroCssElement* element, std::vector<int32_t>& chain,
                            int32_t depth, TMarroVarContext& context) {
  TMarroCssTokenList& arguments = varToken.Children;
  if (!IsValidVarArguments(arguments)) return vrStoppedKept;
  const size_t nameAt = SkipBlanks(arguments, 0);
  const int32_t id = NameToStringId(arguments[nameAt]->Value);
  if (chain.size() >= kVarMaxChain || std::find(chain.begin(), chain.end(), id) != chain.end()) {
    context.Failed = true;
    return vrStoppedKept;
  }
  if (!SpendBudget(context, 1)) return vrStoppedKept;

  TMarroCssTokenList replacement;
  bool complete;
  const TMarroCssTokenList* found = nullptr;
  if (element && element->GetCustomProperty(id, found)) {
    int32_t deepest;
    const int64_t count = CountTokensDeep(*found, depth, deepest);
    if (deepest > kVarMaxDepth) {
      context.Failed = true;
      return vrStoppedKept;
    }
    if (!SpendBudget(context, count)) return vrStoppedKept;
    if (!context.UrlFound && ContainsUrl(*found)) {
      context.UrlFound = true;
      context.UrlBase = FindCustomPropertyBase(element, id, found);
    }
    CloneCssTokens(*found, replacement);
    if (context.SpaceInserted) SpaceOut(replacement);
    chain.push_back(id);
    // The copy's own var() are resolved against element, not against the
    // element that declared the custom property.
    complete = SubstituteVarTokens(replacement, element, chain, depth, context);
    chain.pop_back();
    if (context.Failed) return vrStoppedKept;
  } else {
    // Not declared: the fallback, which may hold var() itself, takes the
    // place of the function and is scanned next.
    const size_t comma = SkipBlanks(arguments, nameAt + 1);
    if (comma >= arguments.size()) return vrStoppedKept;
    replacement.reserve(arguments.size() - comma - 1);
    for (size_t i = comma + 1; i < arguments.size(); ++i)
      replacement.push_back(std::move(arguments[i]));
    TrimWhitespaceTokens(replacement);
    // Where the fallback's own substitution stops, what it holds so far stays.
    complete = SubstituteVarTokens(replacement, element, chain, depth, context);
  }
  for (auto& token : replacement) out.push_back(std::move(token));
  // A var() the replacement kept is the first one left, and stops substitution.
  return complete ? vrSubstituted : vrStoppedAfter;
}

}  // namespace

// The result is built in one pass into a new list (the tokens of tokens
// moved over, each var() replaced by its substitution); what follows a
// point where substitution stops is moved over unchanged. This gives the
// same result as repeatedly replacing the first var() left.
bool SubstituteVarTokens(TMarroCssTokenList& tokens, const TMarroCssElement* element,
                         std::vector<int32_t>& chain, int32_t depth, TMarroVarContext& context) {
  TMarroCssTokenList out;
  out.reserve(tokens.size());
  bool complete = true;
  size_t i = 0;
  for (; i < tokens.size(); ++i) {
    TMarroCssToken& token = *tokens[i];
    if (!IsVarFunction(token)) {
      if (token.IsBlock() && !token.Children.empty() &&
          !SubstituteVarTokens(token.Children, element, chain, depth + 1, context)) {
        complete = false;
        break;
      }
      out.push_back(std::move(tokens[i]));
      continue;
    }
    const TVarResult result = SubstituteOneVar(token, out, element, chain, depth, context);
    if (result == vrSubstituted) {
      // Freed while it is still in the cache, and its memory is there for the
      // next reference's copy: left to the end, a long list's var() tokens
      // are all visited again, cold, when the old list goes.
      tokens[i].reset();
      continue;
    }
    if (result == vrStoppedAfter) ++i;
    complete = false;
    break;
  }
  for (; i < tokens.size(); ++i) out.push_back(std::move(tokens[i]));
  tokens = std::move(out);
  return complete;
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
    if (!Value.HasVar || Value.Kind != pvkTokens || Value.Tokens().empty()) continue;

    std::string BaseUrl(Value.Text());
    SubstituteVarsForProperty(Id, Value.MutableTokens(), Element, BaseUrl);

    // The re-parse may replace the stored value, so it reads a copy.
    TMarroCssTokenList Tokens;
    CloneCssTokens(Value.Tokens(), Tokens);
    const bool Important = Value.Important;
    const int32_t SavedOrder = FixedOrder;
    FixedOrder = Value.Order;
    AddPropertyTokens(Id, Tokens, BaseUrl, Important);
    FixedOrder = SavedOrder;
  }
}

}  // namespace marro
