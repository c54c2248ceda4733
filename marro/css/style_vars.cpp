// var() in declared values: detection, substitution and the re-parse of the
// substituted values.
#include "marro/css/style_vars.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <unordered_set>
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

// The walk goes past an element whose value is inherited (none declared,
// or inherit), and ends at initial: the guaranteed-invalid value, which its
// descendants inherit as they would any other value.
const TMarroPropertyValue* FindCustomPropertyValue(const TMarroCssElement* Element, int32_t Id) {
  for (; Element; Element = Element->GetCssParent()) {
    const TMarroStyle* Style = Element->GetDeclaredStyle();
    if (!Style) break;  // only HTML element objects hold custom properties
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    if (Value.Kind == pvkTokens) return &Value;
    if (Value.Kind == pvkInitial) break;
  }
  return nullptr;
}

void TMarroVarReads::Add(const TMarroVarReads& Other) {
  if (All) return;
  if (Other.All) {
    All = true;
    Names.clear();
    Base.reset();
    return;
  }
  for (const TMarroVarReads* Set = &Other; Set && !All; Set = Set->Base.get()) {
    Names.insert(Names.end(), Set->Names.begin(), Set->Names.end());
    if (Names.size() > 4 * kMaxNames) Settle();
  }
}

void TMarroVarReads::Add(const std::shared_ptr<const TMarroVarReads>& Other) {
  if (All) return;
  if (!Base && !Other->All) {
    Base = Other;
    if (Count() > 4 * kMaxNames) Settle();
    return;
  }
  Add(*Other);
}

void TMarroVarReads::Settle() {
  std::sort(Names.begin(), Names.end());
  Names.erase(std::unique(Names.begin(), Names.end()), Names.end());
  if (Count() > kMaxNames) {
    All = true;
    Names.clear();
    Base.reset();
  }
  Names.shrink_to_fit();
}

bool TMarroCssElement::GetCustomProperty(int32_t Id, const TMarroCssTokenList*& Tokens) const {
  const TMarroPropertyValue* Value = FindCustomPropertyValue(this, Id);
  Tokens = Value ? &Value->Tokens() : nullptr;
  return Value != nullptr;
}

std::string FindCustomPropertyBase(const TMarroCssElement* Element, int32_t Id,
                                   const TMarroCssTokenList* Tokens) {
  for (; Element; Element = Element->GetCssParent()) {
    const TMarroStyle* Style = Element->GetDeclaredStyle();
    if (!Style) break;
    const TMarroPropertyValue& Value = Style->GetProperty(Id);
    if (Value.Kind == pvkTokens && &Value.Tokens() == Tokens) return std::string(Value.Text());
    if (Value.Kind == pvkTokens || Value.Kind == pvkInitial) break;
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
// The memo of a style pass

// Named, not anonymous: the memo of the scope, declared in the header, holds
// these types.
namespace var_memo {

// The custom properties a substitution looked for beyond the element's own,
// each once, with the value found (held, so that its tokens stay where they
// are) or none.
using THeldReads = std::vector<std::pair<int32_t, TMarroPropertyValue>>;

void HoldReads(std::vector<std::pair<int32_t, const TMarroPropertyValue*>>& Reads,
               THeldReads& Held) {
  // One element's lookups of one name all find the same value.
  std::stable_sort(Reads.begin(), Reads.end(),
                   [](const auto& A, const auto& B) { return A.first < B.first; });
  Reads.erase(std::unique(Reads.begin(), Reads.end(),
                          [](const auto& A, const auto& B) { return A.first == B.first; }),
              Reads.end());
  Held.resize(Reads.size());
  for (size_t I = 0; I < Reads.size(); ++I) {
    Held[I].first = Reads[I].first;
    if (Reads[I].second) TMarroPropertyValue::SharedCopy(*Reads[I].second, Held[I].second);
  }
}

// Element's lookups of the names held find what they found then.
bool SameReads(const THeldReads& Held, const TMarroCssElement* Element) {
  for (const auto& [Id, Value] : Held) {
    const TMarroPropertyValue* Found = FindCustomPropertyValue(Element, Id);
    if (Value.Kind == pvkNone ? Found != nullptr : !Found || !Found->SharesTokensWith(Value))
      return false;
  }
  return true;
}

// A few sets of inputs are kept for each value or text, the oldest
// replaced first: elements that take one rule mostly read the same values,
// and where they do not the memo only costs the lookups it checks.
constexpr size_t kMemoEntriesPerKey = 8;

template <class TEntry>
struct TMemoSlots {
  std::vector<TEntry> Entries;
  size_t Next = 0;
  TEntry& Add() {
    if (Entries.size() < kMemoEntriesPerKey) return Entries.emplace_back();
    TEntry& Entry = Entries[Next];
    Next = (Next + 1) % kMemoEntriesPerKey;
    Entry = TEntry();
    return Entry;
  }
};

// A declared value's substitution and re-parse for one element.
struct TValueEntry {
  int32_t Id = 0;
  bool Important = false;
  // The element's own custom properties, read through their block; none
  // when it had none.
  std::shared_ptr<const TMarroCustomBlock> Block;
  THeldReads Reads;
  // What the re-parse of the substituted tokens stored (under Id among
  // others: a value that stores nothing there keeps its tokens), each
  // element taking a copy that shares its tokens; none when nothing was
  // substituted and the declared value stayed as it was.
  std::vector<std::pair<int32_t, TMarroPropertyValue>> Stored;
};

struct TTextEntry {
  THeldReads Reads;
  std::string Result;
};

}  // namespace var_memo

using var_memo::HoldReads;
using var_memo::SameReads;
using var_memo::TMemoSlots;
using var_memo::TTextEntry;
using var_memo::TValueEntry;

struct TMarroVarMemoScope::TMemo {
  // By the declared value's tokens, which Declared holds.
  struct TValueSlots : TMemoSlots<TValueEntry> {
    TMarroPropertyValue Declared;
  };
  std::unordered_map<const TMarroCssTokenList*, TValueSlots> Values;
  std::unordered_map<std::string, TMemoSlots<TTextEntry>> Texts;
  // Elements' own custom properties gathered in a block, by what they
  // declare (CustomDeclarationsKey): the last few, since elements that
  // declare the same mostly follow each other.
  TMemoSlots<std::pair<std::string, std::shared_ptr<const TMarroCustomBlock>>> ElementBlocks;
};

namespace {

thread_local TMarroVarMemoScope::TMemo* ActiveVarMemo = nullptr;

}  // namespace

namespace {

thread_local bool LinksExpandWhenRead = true;
thread_local bool ElementBlocksShared = true;

}  // namespace

bool VarElementBlocksShared() {
  return ElementBlocksShared;
}

void SetVarElementBlocksShared(bool On) {
  ElementBlocksShared = On;
}

bool VarLinksExpandWhenRead() {
  return LinksExpandWhenRead;
}

void SetVarLinksExpandWhenRead(bool On) {
  LinksExpandWhenRead = On;
}

TMarroVarMemoScope::TMarroVarMemoScope() {
  if (ActiveVarMemo) return;
  Memo_ = std::make_unique<TMemo>();
  ActiveVarMemo = Memo_.get();
}

TMarroVarMemoScope::~TMarroVarMemoScope() {
  if (Memo_) ActiveVarMemo = nullptr;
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

// The failed substitution of custom property id, or the one that found it
// on a cycle, kept by the ancestor holding the value element's lookup finds,
// when element's lookups of every name it read find what the ancestor's did
// (no element on the way declares one of them); nullptr otherwise. A
// reference to it would fail or go round the cycle again, after spending
// the whole budget on the way for each element and property.
const TMarroResolvedCustomProperty* InheritedFailure(const TMarroCssElement* element, int32_t id) {
  const TMarroCssElement* holder = element;
  const TMarroPropertyValue* value = nullptr;
  for (; holder; holder = holder->GetCssParent()) {
    const TMarroStyle* style = holder->GetDeclaredStyle();
    if (!style) return nullptr;
    const TMarroPropertyValue& found = style->GetProperty(id);
    if (found.Kind == pvkInitial) return nullptr;
    if (found.Kind == pvkTokens) {
      value = &found;
      break;
    }
  }
  if (!value || holder == element) return nullptr;
  const TMarroStyle& style = *holder->GetDeclaredStyle();
  const TMarroResolvedCustomProperty* failure = nullptr;
  for (const TMarroResolvedCustomProperties* results :
       {style.FailedCustom ? &style.FailedCustom->Results : nullptr,
        style.CustomLayer ? &style.CustomLayer->Results : nullptr}) {
    if (!results) continue;
    const auto it = results->find(id);
    if (it == results->end()) continue;
    const TMarroResolvedCustomProperty& result = it->second;
    if (result.KeptForDescendants() && result.Held.SharesTokensWith(*value)) {
      failure = &result;
      break;
    }
  }
  if (!failure || failure->Reads->All) return nullptr;
  for (const TMarroCssElement* between = element; between != holder;
       between = between->GetCssParent()) {
    const TMarroStyle* own = between->GetDeclaredStyle();
    if (failure->Reads->AnyOf([own](int32_t name) {
          const TMarroPropertyValueKind kind = own->GetProperty(name).Kind;
          return kind == pvkTokens || kind == pvkInitial;
        }))
      return nullptr;
  }
  return failure;
}

enum TVarResult {
  vrSubstituted,   // the replacement was appended to out
  vrStoppedKept,   // substitution stops; the var() itself stays
  vrStoppedAfter,  // the replacement was appended, but it kept a var(): stop
  vrNoValue        // the property named has no value: the var() takes its fallback
};

// The first position on chain of one of names (sorted), or kNoCycle.
size_t FirstOnChain(const std::vector<int32_t>& chain, const std::vector<int32_t>& names) {
  for (size_t at = 0; at < chain.size(); ++at)
    if (std::binary_search(names.begin(), names.end(), chain[at])) return at;
  return TMarroVarContext::kNoCycle;
}

// The custom properties from chain position from on lie on a cycle with
// members: substitution stops until the var() that entered position from.
template <class Names>
void OpenCycle(TMarroVarContext& context, size_t from, const Names& members) {
  context.CycleFrom = std::min(context.CycleFrom, from);
  context.CycleMembers.insert(context.CycleMembers.end(), members.begin(), members.end());
}

// A reference to a custom property without value, which lies on a cycle
// of cycleMembers when it has any: where that cycle passes through chain,
// the property that refers to it has none either and substitution stops;
// otherwise the var() takes its fallback (vrNoValue).
TVarResult WithoutValue(const std::vector<int32_t>& cycleMembers, const std::vector<int32_t>& chain,
                        TMarroVarContext& context) {
  const size_t from = FirstOnChain(chain, cycleMembers);
  if (from == TMarroVarContext::kNoCycle) return vrNoValue;
  OpenCycle(context, from, cycleMembers);
  return vrStoppedKept;
}

// A reference, from the last custom property of chain at level depth, to a
// custom property of the element already substituted: it fails where
// expanding the declared value would have failed (the chain, the levels and
// the budget its expansion took are added to the reference's), else its
// result is copied, or it has no value (WithoutValue). With copy false, the costs and checks alone:
// the caller takes the value whole.
TVarResult InsertResolved(const TMarroResolvedCustomProperty& resolved, int32_t id,
                          TMarroCssTokenList& out, const TMarroCssElement* element,
                          const std::vector<int32_t>& chain, int32_t depth,
                          TMarroVarContext& context, bool copy = true) {
  const size_t longest = resolved.ChainHeight == 0 ? 0 : chain.size() + resolved.ChainHeight;
  const TMarroPropertyValue* value = element ? FindCustomPropertyValue(element, id) : nullptr;
  if (resolved.Failed || longest >= kVarMaxChain || depth + resolved.Deepest > kVarMaxDepth ||
      !value) {
    context.Failed = true;
    return vrStoppedKept;
  }
  context.LongestChain = std::max(context.LongestChain, longest);
  context.Deepest = std::max(context.Deepest, depth + resolved.Deepest);
  if (!SpendBudget(context, resolved.Cost)) return vrStoppedKept;
  if (!resolved.Complete) return WithoutValue(resolved.CycleMembers, chain, context);
  if (!context.UrlFound && resolved.UrlFound) {
    context.UrlFound = true;
    context.UrlBase = resolved.UrlBase;
  }
  // A link kept as what it is made of expands straight into out; out grows
  // by doubling, whatever number of references fill it.
  if (copy) value->AppendTokensTo(out);
  return vrSubstituted;
}

// What a reference to the custom property id costs and checks before its
// value is looked for: false when substitution stops there (a limit, or a
// cycle: id is on the chain already).
bool EnterReference(int32_t id, const std::vector<int32_t>& chain, TMarroVarContext& context) {
  if (context.Reads) context.Reads->Add(id);
  if (chain.size() >= kVarMaxChain) {
    context.Failed = true;
    return false;
  }
  const auto on = std::find(chain.begin(), chain.end(), id);
  if (on != chain.end()) {
    OpenCycle(context, static_cast<size_t>(on - chain.begin()),
              std::span<const int32_t>(&*on, static_cast<size_t>(chain.end() - on)));
    return false;
  }
  context.LongestChain = std::max(context.LongestChain, chain.size());
  return SpendBudget(context, 1);
}

// The fallback of the var() whose arguments are arguments (the name at
// nameAt), which may hold var() itself, in place of the function; without
// one, substitution stops at the var().
TVarResult SubstituteFallback(TMarroCssTokenList& arguments, size_t nameAt, TMarroCssTokenList& out,
                              const TMarroCssElement* element, std::vector<int32_t>& chain,
                              int32_t depth, TMarroVarContext& context) {
  const size_t comma = SkipBlanks(arguments, nameAt + 1);
  if (comma >= arguments.size()) return vrStoppedKept;
  TMarroCssTokenList replacement;
  replacement.reserve(arguments.size() - comma - 1);
  for (size_t i = comma + 1; i < arguments.size(); ++i)
    replacement.push_back(std::move(arguments[i]));
  TrimWhitespaceTokens(replacement);
  // Where the fallback's own substitution stops, what it holds so far stays.
  const bool complete = SubstituteVarTokens(replacement, element, chain, depth, context);
  for (auto& token : replacement) out.push_back(std::move(token));
  // A var() the replacement kept is the first one left, and stops substitution.
  return complete ? vrSubstituted : vrStoppedAfter;
}

// varToken is read where it stands; only a fallback that replaces it is
// moved out of it, since the var() is then dropped.
TVarResult SubstituteOneVar(TMarroCssToken& varToken, TMarroCssTokenList& out,
                            const TMarroCssElement* element, std::vector<int32_t>& chain,
                            int32_t depth, TMarroVarContext& context) {
  TMarroCssTokenList& arguments = varToken.Children;
  if (!IsValidVarArguments(arguments)) return vrStoppedKept;
  const size_t nameAt = SkipBlanks(arguments, 0);
  const int32_t id = NameToStringId(arguments[nameAt]->Value);
  if (!EnterReference(id, chain, context)) return vrStoppedKept;
  if (context.Resolved) {
    const auto resolved = context.Resolved->find(id);
    if (resolved != context.Resolved->end()) {
      const TVarResult result =
          InsertResolved(resolved->second, id, out, element, chain, depth, context);
      if (result != vrNoValue) return result;
      return SubstituteFallback(arguments, nameAt, out, element, chain, depth, context);
    }
  }

  const TMarroCssTokenList* found = nullptr;
  if (element && context.AncestorReads) {
    const TMarroPropertyValue* value = FindCustomPropertyValue(element, id);
    const TMarroStyle* own = element->GetDeclaredStyle();
    if (!value || !own || &own->GetProperty(id) != value)
      context.AncestorReads->emplace_back(id, value);
  }
  if (const TMarroResolvedCustomProperty* failure =
          element ? InheritedFailure(element, id) : nullptr) {
    if (context.Reads) context.Reads->Add(failure->Reads);
    if (context.AncestorReads) {
      const TMarroStyle* own = element->GetDeclaredStyle();
      failure->Reads->AnyOf([&](int32_t name) {
        const TMarroPropertyValue* value = FindCustomPropertyValue(element, name);
        if (!value || !own || &own->GetProperty(name) != value)
          context.AncestorReads->emplace_back(name, value);
        return false;
      });
    }
    if (failure->Failed) {
      context.Failed = true;
      return vrStoppedKept;
    }
    const TVarResult result = WithoutValue(failure->CycleMembers, chain, context);
    if (result != vrNoValue) return result;
    return SubstituteFallback(arguments, nameAt, out, element, chain, depth, context);
  }
  if (element && element->GetCustomProperty(id, found)) {
    int32_t deepest;
    const int64_t count = CountTokensDeep(*found, depth, deepest);
    if (deepest > kVarMaxDepth) {
      context.Failed = true;
      return vrStoppedKept;
    }
    context.Deepest = std::max(context.Deepest, deepest);
    if (!SpendBudget(context, count)) return vrStoppedKept;
    const bool urlFoundBefore = context.UrlFound;
    if (!context.UrlFound && ContainsUrl(*found)) {
      context.UrlFound = true;
      context.UrlBase = FindCustomPropertyBase(element, id, found);
    }
    TMarroCssTokenList replacement;
    CloneCssTokens(*found, replacement);
    if (context.SpaceInserted) SpaceOut(replacement);
    const size_t position = chain.size();
    chain.push_back(id);
    // The copy's own var() are resolved against element, not against the
    // element that declared the custom property.
    const bool complete = SubstituteVarTokens(replacement, element, chain, depth, context);
    chain.pop_back();
    if (context.Failed) return vrStoppedKept;
    if (complete) {
      for (auto& token : replacement) out.push_back(std::move(token));
      return vrSubstituted;
    }
    // It has no value here. On a cycle that reaches further up the chain,
    // the property that refers to it has none either; a cycle that began
    // with it ends here.
    if (context.CycleFrom < position) return vrStoppedKept;
    context.CycleFrom = TMarroVarContext::kNoCycle;
    context.CycleMembers.clear();
    if (!urlFoundBefore) {
      context.UrlFound = false;
      context.UrlBase.clear();
    }
  }
  // Not declared, or without value: the fallback.
  return SubstituteFallback(arguments, nameAt, out, element, chain, depth, context);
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
    if (result != vrStoppedKept) ++context.Replaced;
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

namespace {

// The custom property of the element substituted before that Declared
// refers to when it is a single var() of one (a link of a chain); its entry
// in Resolved, or nullptr.
const TMarroResolvedCustomProperties::value_type* ResolvedReference(
    const TMarroCssTokenList& Declared, const TMarroResolvedCustomProperties* Resolved) {
  if (!Resolved || Declared.size() != 1 || !IsVarFunction(*Declared[0])) return nullptr;
  const TMarroCssTokenList& Arguments = Declared[0]->Children;
  if (!IsValidVarArguments(Arguments)) return nullptr;
  const auto Found = Resolved->find(NameToStringId(Arguments[SkipBlanks(Arguments, 0)]->Value));
  // One without value leaves the var() to its fallback.
  return Found == Resolved->end() || !Found->second.Complete ? nullptr : &*Found;
}

// Declared, whose ResolvedReference is Reference, substituted into Out as
// SubstituteVarTokens substitutes a copy of it, without the copy of the
// var() first; with Copy false, the referenced value is not copied in
// either, and the caller takes it whole where the substitution went on.
// Whether the value is complete.
bool SubstituteResolvedReference(const TMarroCssTokenList& Declared,
                                 const TMarroResolvedCustomProperties::value_type& Reference,
                                 TMarroCssTokenList& Out, const TMarroCssElement* Element,
                                 std::vector<int32_t>& Chain, TMarroVarContext& Context,
                                 bool Copy) {
  TVarResult Result = vrStoppedKept;
  if (EnterReference(Reference.first, Chain, Context))
    Result =
        InsertResolved(Reference.second, Reference.first, Out, Element, Chain, 0, Context, Copy);
  if (Result == vrStoppedKept) {
    CloneCssTokens(Declared, Out);  // the var() stays
  } else {
    ++Context.Replaced;
  }
  return Result == vrSubstituted;
}

}  // namespace

void SubstituteVarsForProperty(int32_t Id, TMarroCssTokenList& Tokens,
                               const TMarroCssElement* Element, std::string& BaseUrl) {
  TMarroVarContext Context;
  std::vector<int32_t> Chain{Id};
  SubstituteVarTokens(Tokens, Element, Chain, 0, Context);
  if (Context.UrlFound) BaseUrl = Context.UrlBase;
}

std::string SubstituteVarsInText(std::string_view Text, const TMarroCssElement* Element) {
  const TMarroStyle* Own = Element ? Element->GetDeclaredStyle() : nullptr;
  if (!Own || !TextContainsVar(Text)) return std::string(Text);
  // An element without custom properties of its own finds every one it
  // reads on an ancestor, so those lookups are all the text depends on.
  TMemoSlots<TTextEntry>* Slots = nullptr;
  if (ActiveVarMemo && !Own->HasCustomValues && !Own->CustomLayer) {
    Slots = &ActiveVarMemo->Texts[std::string(Text)];
    for (const TTextEntry& Entry : Slots->Entries)
      if (SameReads(Entry.Reads, Element)) return Entry.Result;
  }
  TMarroCssTokenList Tokens = ParseComponentValues(Text, kCssBuildComponentValues);
  TMarroVarContext Context;
  Context.SpaceInserted = true;
  std::vector<std::pair<int32_t, const TMarroPropertyValue*>> Reads;
  if (Slots) Context.AncestorReads = &Reads;
  std::vector<int32_t> Chain;
  SubstituteVarTokens(Tokens, Element, Chain, 0, Context);
  std::string Result = CssTokensToText(Tokens);
  if (Slots) {
    TTextEntry& Entry = Slots->Add();
    HoldReads(Reads, Entry.Reads);
    Entry.Result = Result;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Resolving a declared style

namespace {

bool HasCustomPropertyPrefix(std::string_view Name) {
  return Name.size() >= 3 && Name[0] == '-' && Name[1] == '-';
}

// The custom property names of Tokens' var() functions, fallbacks included,
// at every depth.
void CollectReferences(const TMarroCssTokenList& Tokens, std::vector<int32_t>& Names) {
  for (const auto& Token : Tokens) {
    if (!Token->IsBlock()) continue;
    if (IsVarFunction(*Token)) {
      const size_t At = SkipBlanks(Token->Children, 0);
      if (At < Token->Children.size() && Token->Children[At]->Kind == ctkIdent &&
          HasCustomPropertyPrefix(Token->Children[At]->Value))
        Names.push_back(NameToStringId(Token->Children[At]->Value));
    }
    CollectReferences(Token->Children, Names);
  }
}

// Custom ids (sorted) ordered so that each comes after the ones it refers
// to (members of a cycle in any order), depth first without recursion.
std::vector<int32_t> ReferencedFirst(const std::vector<int32_t>& Custom,
                                     const TMarroPropertyMap& Values) {
  // The references of Custom[I] are Targets[First[I]] to Targets[First[I + 1]].
  std::vector<size_t> First(Custom.size() + 1, 0);
  std::vector<size_t> Targets;
  Targets.reserve(Custom.size());
  std::vector<int32_t> Names;
  for (size_t I = 0; I < Custom.size(); ++I) {
    Names.clear();
    CollectReferences(Values.find(Custom[I])->second.Tokens(), Names);
    for (int32_t Name : Names) {
      const auto It = std::lower_bound(Custom.begin(), Custom.end(), Name);
      if (It != Custom.end() && *It == Name) Targets.push_back(It - Custom.begin());
    }
    First[I + 1] = Targets.size();
  }
  enum : uint8_t { kUnseen, kOpen, kDone };
  std::vector<uint8_t> State(Custom.size(), kUnseen);
  std::vector<std::pair<size_t, size_t>> Stack;  // index, next reference
  Stack.reserve(Custom.size());
  std::vector<int32_t> Order;
  Order.reserve(Custom.size());
  for (size_t Root = 0; Root < Custom.size(); ++Root) {
    if (State[Root] != kUnseen) continue;
    State[Root] = kOpen;
    Stack.emplace_back(Root, 0);
    while (!Stack.empty()) {
      const size_t Node = Stack.back().first;
      const size_t Next = First[Node] + Stack.back().second++;
      if (Next < First[Node + 1]) {
        const size_t Target = Targets[Next];
        if (State[Target] == kUnseen) {
          State[Target] = kOpen;
          Stack.emplace_back(Target, 0);
        }
        continue;
      }
      State[Node] = kDone;
      Order.push_back(Custom[Node]);
      Stack.pop_back();
    }
  }
  return Order;
}

}  // namespace

namespace {

// Adds to Reads what the custom properties it names that were substituted
// before (in Resolved) read, and so on through theirs: what a failure
// depends on. Only a failure is asked for it, so a long chain that does not
// fail keeps each link's own names rather than every link's before it; a
// failure's names are gathered so already, and are taken whole (the links
// after a failed one of a long chain fail too, and each walked them all).
void AddReadsThrough(const TMarroResolvedCustomProperties& Resolved, TMarroVarReads& Reads) {
  std::vector<int32_t> Work;
  Reads.AnyOf([&Work](int32_t Name) {
    Work.push_back(Name);
    return false;
  });
  std::unordered_set<int32_t> Seen(Work.begin(), Work.end());
  while (!Work.empty() && !Reads.All) {
    const auto Found = Resolved.find(Work.back());
    Work.pop_back();
    if (Found == Resolved.end()) continue;
    const TMarroVarReads& Further = *Found->second.Reads;
    if (Further.All || Found->second.KeptForDescendants()) {
      Reads.Add(Found->second.Reads);
      continue;
    }
    Further.AnyOf([&](int32_t Name) {
      if (Seen.insert(Name).second) {
        Reads.Add(Name);
        Work.push_back(Name);
      }
      return false;
    });
  }
}

// The fallback of a var() whose arguments are Arguments (valid, with a
// comma), without the blanks at its ends: [first, last).
std::pair<size_t, size_t> FallbackRange(const TMarroCssTokenList& Arguments) {
  size_t From = SkipBlanks(Arguments, SkipBlanks(Arguments, SkipBlanks(Arguments, 0) + 1) + 1);
  size_t To = Arguments.size();
  while (To > From && Arguments[To - 1]->Kind == ctkWhitespace) --To;
  return {From, To};
}

// A custom property filled in from what its var() functions find on the
// element (its own custom properties substituted before it, an ancestor's
// value as it stands, the fallback where a name has no value): its
// declared tokens (shared with the rule that declared them), the values
// inserted (shared with the stored values, each perhaps such a link
// itself) and which of them each var() takes, expanded when read. A
// substitution that a limit stopped keeps what it replaced before that
// var() the same way, the var() and all after it as declared.
class TLinkExpansion final : public TMarroTokenExpansion {
 public:
  // The steps that are no position in Inserted.
  static constexpr int32_t kFallback = -1;
  static constexpr int32_t kStop = -2;

  TMarroPropertyValue Declared;
  // By id, each once.
  std::vector<std::pair<int32_t, TMarroPropertyValue>> Inserted;
  // One for each var() that substitution meets, in document order (those
  // of a fallback after its own var()): the position in Inserted of the
  // value it takes, kFallback, or kStop where substitution stopped. None
  // when each takes the value its name finds (most links of a chain).
  std::vector<int32_t> Steps;

  void Expand(TMarroCssTokenList& Out) const override {
    const TMarroCssTokenList& Tokens = Declared.Tokens();
    size_t Step = 0;
    bool Stopped = false;
    ExpandRange(Tokens, 0, Tokens.size(), Out, Step, Stopped);
  }

 private:
  void ExpandRange(const TMarroCssTokenList& Tokens, size_t From, size_t To,
                   TMarroCssTokenList& Out, size_t& Step, bool& Stopped) const {
    for (size_t I = From; I < To; ++I) {
      const TMarroCssToken& Token = *Tokens[I];
      if (Stopped || !Token.IsBlock()) {
        Out.push_back(CloneCssToken(&Token));
        continue;
      }
      if (IsVarFunction(Token)) {
        const int32_t What = Steps.empty() ? Position(Token.Children) : Steps[Step++];
        if (What >= 0) {
          Inserted[static_cast<size_t>(What)].second.AppendTokensTo(Out);
        } else if (What == kFallback) {
          const auto [First, Last] = FallbackRange(Token.Children);
          ExpandRange(Token.Children, First, Last, Out, Step, Stopped);
        } else {
          Stopped = true;
          Out.push_back(CloneCssToken(&Token));
        }
        continue;
      }
      auto Block = CloneCssTokenWithoutChildren(Token);
      ExpandRange(Token.Children, 0, Token.Children.size(), Block->Children, Step, Stopped);
      Out.push_back(std::move(Block));
    }
  }

  // The position in Inserted of the name of the var() whose arguments are
  // Arguments.
  int32_t Position(const TMarroCssTokenList& Arguments) const {
    const int32_t Id = NameToStringId(Arguments[SkipBlanks(Arguments, 0)]->Value);
    int32_t At = 0;
    while (Inserted[static_cast<size_t>(At)].first != Id) ++At;
    return At;
  }
};

// What substituting a custom property's declared tokens would spend, meet
// and insert (TLinkExpansion).
struct TLinkPlan {
  int64_t Cost = 0;
  size_t LongestChain = 0;
  int32_t Deepest = 0;
  TMarroVarReads Reads;
  std::vector<std::pair<int32_t, const TMarroPropertyValue*>> Inserted;
  std::vector<int32_t> Steps;
  // Some var() was replaced; a limit stopped substitution (the steps end
  // with kStop).
  bool Replaced = false;
  bool Failed = false;
  // What the expansion holds (TMarroTokenExpansion).
  bool RelativeUnit = false;
  bool DeferredMath = false;
};

bool HoldsRelativeUnit(const TMarroCssTokenList& Tokens) {
  for (const auto& Token : Tokens) {
    if (Token->Kind == ctkDimension && IsRelativeUnit(Token->Value)) return true;
    if (HoldsRelativeUnit(Token->Children)) return true;
  }
  return false;
}

// Plans the substitution of the custom property Id of Element, declared
// as Tokens, from the results of its custom properties substituted before
// (Resolved) and the values its lookups find beyond them, walking its
// var() functions as substitution does and counting what substitution
// counts. It takes every var() whose name has a value of the element's own
// substituted whole, an ancestor's value without var() or a fallback, and
// a stop at a limit once something was replaced; it leaves the rest to
// substitution (a cycle, a stop that is no limit, a URL inserted, a value
// that may come out empty or as a CSS-wide keyword).
class TLinkPlanner {
 public:
  TLinkPlanner(int32_t Id, const TMarroCssElement* Element,
               const TMarroResolvedCustomProperties& Resolved,
               std::vector<std::pair<int32_t, const TMarroPropertyValue*>>* AncestorReads,
               TLinkPlan& Plan)
      : Id_(Id),
        Element_(Element),
        Resolved_(Resolved),
        AncestorReads_(AncestorReads),
        Plan_(Plan) {}

  // False where the plan does not stand for the substitution.
  bool Make(const TMarroCssTokenList& Tokens) {
    return Walk(Tokens, 0, Tokens.size(), 0, false, true) != kLeft;
  }

 private:
  enum TWalk { kGoOn, kStopped, kLeft };

  TWalk Walk(const TMarroCssTokenList& Tokens, size_t From, size_t To, int32_t Depth, bool InMath,
             bool Top) {
    for (size_t I = From; I < To; ++I) {
      const TMarroCssToken& Token = *Tokens[I];
      if (Token.Kind == ctkDimension && IsRelativeUnit(Token.Value)) {
        Plan_.RelativeUnit = true;
        Plan_.DeferredMath = Plan_.DeferredMath || InMath;
        continue;
      }
      if (!Token.IsBlock()) continue;
      TWalk Result;
      if (IsVarFunction(Token)) {
        Result = Reference(Token, Depth, InMath, Top);
      } else {
        const bool Math =
            InMath || (Token.Kind == ctkFunction && IsCssMathFunctionName(Token.Value));
        Result = Walk(Token.Children, 0, Token.Children.size(), Depth + 1, Math, false);
      }
      if (Result != kGoOn) return Result;
    }
    return kGoOn;
  }

  // As EnterReference, and then InsertResolved or the lookup of the value.
  TWalk Reference(const TMarroCssToken& Var, int32_t Depth, bool InMath, bool Top) {
    const TMarroCssTokenList& Arguments = Var.Children;
    if (!IsValidVarArguments(Arguments)) return kLeft;
    const int32_t Name = NameToStringId(Arguments[SkipBlanks(Arguments, 0)]->Value);
    Plan_.Reads.Add(Name);
    if (Name == Id_) return kLeft;
    Plan_.LongestChain = std::max<size_t>(Plan_.LongestChain, 1);
    if (!Spend(1)) return Stop();
    const auto Found = Resolved_.find(Name);
    if (Found != Resolved_.end())
      return ReferenceResolved(Name, Found->second, Var, Depth, InMath, Top);

    const TMarroPropertyValue* Value = FindCustomPropertyValue(Element_, Name);
    const TMarroStyle* Own = Element_->GetDeclaredStyle();
    if (AncestorReads_ && (!Value || !Own || &Own->GetProperty(Name) != Value))
      AncestorReads_->emplace_back(Name, Value);
    if (!Value) return Fallback(Var, Depth, InMath, Top);
    // A value without var() goes in as it stands. One of the element's own
    // with var() not substituted before lies on a cycle with this one; an
    // ancestor's is substituted again here.
    if (Value->HasVar) return kLeft;
    const TMarroCssTokenList& Tokens = Value->Tokens();
    if (Tokens.empty() || ContainsUrl(Tokens)) return kLeft;
    int32_t Deepest;
    const int64_t Count = CountTokensDeep(Tokens, Depth, Deepest);
    if (Deepest > kVarMaxDepth) return Stop();
    Plan_.Deepest = std::max(Plan_.Deepest, Deepest);
    if (!Spend(Count)) return Stop();
    return Insert(Name, *Value, InMath);
  }

  TWalk ReferenceResolved(int32_t Name, const TMarroResolvedCustomProperty& Result,
                          const TMarroCssToken& Var, int32_t Depth, bool InMath, bool Top) {
    const TMarroPropertyValue* Value = FindCustomPropertyValue(Element_, Name);
    const size_t Longest = Result.ChainHeight == 0 ? 0 : 1 + Result.ChainHeight;
    if (!Value || Result.Failed || Longest >= kVarMaxChain || Depth + Result.Deepest > kVarMaxDepth)
      return Stop();
    Plan_.LongestChain = std::max(Plan_.LongestChain, Longest);
    Plan_.Deepest = std::max(Plan_.Deepest, Depth + Result.Deepest);
    if (!Spend(Result.Cost)) return Stop();
    if (!Result.Complete) {
      // Without value: on its cycle this one has none either.
      if (std::binary_search(Result.CycleMembers.begin(), Result.CycleMembers.end(), Id_))
        return kLeft;
      return Fallback(Var, Depth, InMath, Top);
    }
    if (Result.UrlFound || Value->HasVar) return kLeft;
    return Insert(Name, *Value, InMath);
  }

  TWalk Insert(int32_t Name, const TMarroPropertyValue& Value, bool InMath) {
    // A link is never empty and knows what it holds; any other value is
    // read. A custom property whose math waits for the font is stored
    // deferred.
    bool Relative = false;
    if (const TMarroTokenExpansion* Link = Value.Expansion()) {
      Relative = Link->RelativeUnit;
    } else {
      if (Value.Tokens().empty()) return kLeft;
      Relative = HoldsRelativeUnit(Value.Tokens());
    }
    Plan_.RelativeUnit = Plan_.RelativeUnit || Relative;
    Plan_.DeferredMath = Plan_.DeferredMath || Value.Deferred || (Relative && InMath);
    size_t At = 0;
    while (At < Plan_.Inserted.size() && Plan_.Inserted[At].first != Name) ++At;
    if (At == Plan_.Inserted.size()) Plan_.Inserted.emplace_back(Name, &Value);
    Plan_.Steps.push_back(static_cast<int32_t>(At));
    Plan_.Replaced = true;
    return kGoOn;
  }

  TWalk Fallback(const TMarroCssToken& Var, int32_t Depth, bool InMath, bool Top) {
    const TMarroCssTokenList& Arguments = Var.Children;
    if (SkipBlanks(Arguments, SkipBlanks(Arguments, 0) + 1) >= Arguments.size()) return kLeft;
    const auto [From, To] = FallbackRange(Arguments);
    // An empty fallback may leave the value or a function empty, and a
    // CSS-wide keyword alone at the top is read as the keyword.
    if (From == To) return kLeft;
    if (Top) {
      for (size_t I = From; I < To; ++I)
        if (Arguments[I]->Kind == ctkIdent &&
            CustomPropertyKeywordKind(TMarroLowerWord(Arguments[I]->Value).View()) != pvkNone)
          return kLeft;
    }
    Plan_.Steps.push_back(TLinkExpansion::kFallback);
    Plan_.Replaced = true;
    return Walk(Arguments, From, To, Depth, InMath, Top);
  }

  // A limit: what was replaced so far stays, the rest as declared. Where
  // nothing was, the declared value stays, as substitution leaves it.
  TWalk Stop() {
    if (!Plan_.Replaced) return kLeft;
    Plan_.Failed = true;
    Plan_.Steps.push_back(TLinkExpansion::kStop);
    return kStopped;
  }

  bool Spend(int64_t Count) {
    if (Plan_.Cost + Count > kVarTokenBudget) return false;
    Plan_.Cost += Count;
    return true;
  }

  const int32_t Id_;
  const TMarroCssElement* const Element_;
  const TMarroResolvedCustomProperties& Resolved_;
  std::vector<std::pair<int32_t, const TMarroPropertyValue*>>* const AncestorReads_;
  TLinkPlan& Plan_;
};

// Whether Value can be stored whole as the custom property Id, as
// KeepsAsCustomTokens tells of its tokens; a link says so without
// building them: one that substitution completed is a valid value, never
// empty nor a keyword, and is kept to be read later only when its math
// waits for the font.
bool KeepsWhole(const TMarroStyle& Style, int32_t Id, const TMarroPropertyValue& Value) {
  if (Value.ExpandsWhenRead()) return !Value.HasVar && !Value.Deferred;
  return Style.KeepsAsCustomTokens(Id, Value.Tokens());
}

// The var() pass over the values of Style. Own: Style holds Element's own
// custom properties, each substituted once, first, and its result kept in
// Write; Read holds the results of the ones substituted before (Write, or
// the shared block's). AncestorReads, when given, receives each custom
// property looked for beyond Element's own.
// Memoable: Style is Element's own and holds no custom property but through
// Block (none when it has none): a value that holds no custom property
// then depends only on its declared tokens, Block and the lookups that
// reach Element's ancestors, and is taken from the pass's memo when they
// are the same.
void SubstituteStyleVars(
    TMarroStyle& Style, const TMarroCssElement* Element, bool Own,
    const TMarroResolvedCustomProperties* Read, TMarroResolvedCustomProperties* Write,
    std::vector<std::pair<int32_t, const TMarroPropertyValue*>>* AncestorReads = nullptr,
    bool Memoable = false, const std::shared_ptr<const TMarroCustomBlock>& Block = nullptr) {
  TMarroPropertyMap& Values = Style.Values;
  std::vector<int32_t> Ids;
  for (const auto& [Id, Value] : Values)
    if (Value.HasVar) Ids.push_back(Id);
  std::sort(Ids.begin(), Ids.end());  // repeatable

  // Each custom property of this style is substituted once, before the values
  // that refer to it, and what its substitution met is kept: a reference to
  // it then takes its result, and fails where expanding its declared value
  // again would have failed. Without this each link of a chain whose
  // properties refer to ones declared after them was expanded again for
  // every property before it, up to 256 times.
  const bool OwnStyle = Own && Write;
  if (OwnStyle) {
    std::vector<int32_t> Custom, Others;
    for (int32_t Id : Ids) {
      const TMarroPropertyValue& Value = Values.find(Id)->second;
      const bool Substituted = Value.Kind == pvkTokens && !Value.Tokens().empty();
      (Substituted && HasCustomPropertyPrefix(StringIdToName(Id)) ? Custom : Others).push_back(Id);
    }
    Ids = ReferencedFirst(Custom, Values);
    Ids.insert(Ids.end(), Others.begin(), Others.end());
    Write->reserve(Write->size() + Custom.size());
  }
  std::vector<int32_t> Chain;

  for (int32_t Id : Ids) {
    // Re-parses of earlier ids may have replaced this value or added others.
    const auto It = Values.find(Id);
    if (It == Values.end()) continue;
    TMarroPropertyValue& Value = It->second;
    if (!Value.HasVar || Value.Kind != pvkTokens || Value.Tokens().empty()) continue;

    std::string BaseUrl(Value.Text());
    // Substituted in a copy: the declared tokens may be shared with the
    // rule they came from, and most values of a long chain stay as they
    // are (a chain over the limit fails at its first var()). A value that
    // is a single var() of a custom property substituted before is
    // substituted without one.
    const TMarroCssTokenList& DeclaredTokens = Value.Tokens();
    TMarroCssTokenList Tokens;
    const bool Custom = OwnStyle && HasCustomPropertyPrefix(StringIdToName(Id));
    TMarroVarMemoScope::TMemo::TValueSlots* Slots = nullptr;
    std::vector<std::pair<int32_t, const TMarroPropertyValue*>> MemoReads;
    if (Memoable && ActiveVarMemo && Element && Value.Order != 0 &&
        !HasCustomPropertyPrefix(StringIdToName(Id))) {
      Slots = &ActiveVarMemo->Values[&Value.Tokens()];
      if (Slots->Declared.Kind == pvkNone) TMarroPropertyValue::SharedCopy(Value, Slots->Declared);
      const TValueEntry* Hit = nullptr;
      for (const TValueEntry& Entry : Slots->Entries) {
        if (Entry.Id == Id && Entry.Important == Value.Important && Entry.Block == Block &&
            SameReads(Entry.Reads, Element)) {
          Hit = &Entry;
          break;
        }
      }
      if (Hit) {
        const int32_t Order = Value.Order;
        for (const auto& [StoredId, Stored] : Hit->Stored) {
          TMarroPropertyValue Copy;
          TMarroPropertyValue::SharedCopy(Stored, Copy);
          Style.AddValueWithOrder(StoredId, std::move(Copy), Order);
        }
        continue;
      }
    }
    TMarroResolvedCustomProperty Result;
    if (Custom) {
      // What a reference to it would have spent and met on its declared value.
      Result.Cost = CountTokensDeep(DeclaredTokens, 0, Result.Deepest);
      if (ContainsUrl(DeclaredTokens)) {
        Result.UrlFound = true;
        Result.UrlBase = BaseUrl;
      }
    }
    // A custom property that is another one of the element whole, as the
    // links of a chain are, shares that one's tokens.
    const auto* Reference = ResolvedReference(DeclaredTokens, Own ? Read : nullptr);
    const TMarroPropertyValue* Whole = nullptr;
    if (Custom && Reference && !Reference->second.UrlFound && Reference->second.Complete) {
      Whole = FindCustomPropertyValue(Element, Reference->first);
      if (Whole &&
          (Whole->Kind != pvkTokens || Whole->Text() != BaseUrl || !KeepsWhole(Style, Id, *Whole)))
        Whole = nullptr;
    }
    TLinkPlan Plan;
    if (Custom && !Whole && LinksExpandWhenRead && !Result.UrlFound && Read &&
        !DeclaredTokens.empty() && IsValidDeclarationValue(DeclaredTokens, 0) &&
        TLinkPlanner(Id, Element, *Read, AncestorReads, Plan).Make(DeclaredTokens)) {
      auto Link = std::make_shared<TLinkExpansion>();
      Link->RelativeUnit = Plan.RelativeUnit;
      Link->DeferredMath = Plan.DeferredMath;
      TMarroPropertyValue::SharedCopy(Value, Link->Declared);
      Link->Inserted.reserve(Plan.Inserted.size());
      for (const auto& [Name, Inserted] : Plan.Inserted) {
        Link->Inserted.emplace_back(Name, TMarroPropertyValue());
        TMarroPropertyValue::SharedCopy(*Inserted, Link->Inserted.back().second);
      }
      if (std::any_of(Plan.Steps.begin(), Plan.Steps.end(), [](int32_t At) { return At < 0; }))
        Link->Steps = std::move(Plan.Steps);
      TMarroPropertyValue Stored;
      Stored.InitTokensFromExpansion(std::move(Link), Value.Important);
      Stored.SetText(BaseUrl);
      // As a custom property whose math waits for the font is stored, or
      // one that keeps a var().
      Stored.HasVar = Plan.Failed;
      Stored.Deferred = !Plan.Failed && Plan.DeferredMath;
      const int32_t SavedOrder = Style.FixedOrder;
      Style.FixedOrder = Value.Order;
      Style.AddValue(Id, std::move(Stored));
      Style.FixedOrder = SavedOrder;
      Result.Cost += Plan.Cost;
      Result.ChainHeight = Plan.LongestChain;
      Result.Deepest = std::max(Result.Deepest, Plan.Deepest);
      Result.Failed = Plan.Failed;
      Result.Complete = !Plan.Failed;
      if (Result.Failed) AddReadsThrough(*Read, Plan.Reads);
      Plan.Reads.Settle();
      Result.Reads = std::make_shared<const TMarroVarReads>(std::move(Plan.Reads));
      if (Result.Failed) TMarroPropertyValue::SharedCopy(Style.GetProperty(Id), Result.Held);
      Write->emplace(Id, std::move(Result));
      continue;
    }

    TMarroVarContext Context;
    Context.Resolved = Own ? Read : nullptr;
    Context.AncestorReads = Slots ? &MemoReads : AncestorReads;
    TMarroVarReads Reads;
    Context.Reads = Custom ? &Reads : nullptr;
    Chain.assign(1, Id);
    if (Reference) {
      Result.Complete = SubstituteResolvedReference(DeclaredTokens, *Reference, Tokens, Element,
                                                    Chain, Context, !Whole);
      if (!Result.Complete) Whole = nullptr;
    } else {
      CloneCssTokens(DeclaredTokens, Tokens);
      Result.Complete = SubstituteVarTokens(Tokens, Element, Chain, 0, Context);
    }
    if (Context.UrlFound) BaseUrl = Context.UrlBase;

    if (Slots) {
      // Parsed on its own first, in the value's cascade place: each value
      // it stores then goes into the style as it would have, and is kept
      // for the elements that read the same. Where it stores nothing under
      // Id, it is parsed again into the style, as below.
      const bool Changed = Context.Replaced > 0 || Context.UrlFound;
      TMarroStyle Parsed;
      if (Changed) {
        Parsed.FixedOrder = Value.Order;
        Parsed.AddPropertyTokens(Id, Tokens, BaseUrl, Value.Important);
      }
      if (!Changed ||
          (Parsed.Values.count(Id) != 0 && !Parsed.HasCustomValues && !Parsed.CustomLayer)) {
        TValueEntry& Entry = Slots->Add();
        Entry.Id = Id;
        Entry.Important = Value.Important;
        Entry.Block = Block;
        HoldReads(MemoReads, Entry.Reads);
        const int32_t Order = Value.Order;
        Entry.Stored.reserve(Parsed.Values.size());
        for (auto& [StoredId, Stored] : Parsed.Values) {
          Entry.Stored.emplace_back(StoredId, std::move(Stored));
          Entry.Stored.back().second.ShareText();
          TMarroPropertyValue Copy;
          TMarroPropertyValue::SharedCopy(Entry.Stored.back().second, Copy);
          Style.AddValueWithOrder(StoredId, std::move(Copy), Order);
        }
        continue;
      }
    }

    if (Context.Replaced > 0 || Context.UrlFound) {
      const TMarroCssTokenList* Declared = &Value.Tokens();
      const bool Important = Value.Important;
      const int32_t SavedOrder = Style.FixedOrder;
      Style.FixedOrder = Value.Order;
      if (Whole) {
        TMarroPropertyValue Shared;
        TMarroPropertyValue::SharedCopy(*Whole, Shared);
        Shared.Important = Important;
        Shared.HasVar = Shared.Deferred = false;
        Style.AddValue(Id, std::move(Shared));
      } else if (!Style.AddCustomPropertyTokens(Id, Tokens, BaseUrl, Important)) {
        Style.AddPropertyTokens(Id, Tokens, BaseUrl, Important);
      }
      Style.FixedOrder = SavedOrder;
      // Where the re-parse stored nothing under Id (a shorthand, whose
      // longhands took the result, or a value that does not fit), the
      // declared value keeps the substituted tokens.
      const auto Kept = Values.find(Id);
      if (Kept != Values.end() && Kept->second.Kind == pvkTokens &&
          !Kept->second.ExpandsWhenRead() && &Kept->second.Tokens() == Declared) {
        TMarroCssTokenList& Stored = Kept->second.MutableTokens();
        Stored.clear();
        CloneCssTokens(Tokens, Stored);
      }
    }

    if (!Custom) continue;
    Result.Failed = Context.Failed;
    if (Context.CycleFrom == 0) {
      Result.CycleMembers = std::move(Context.CycleMembers);
      std::sort(Result.CycleMembers.begin(), Result.CycleMembers.end());
      Result.CycleMembers.erase(std::unique(Result.CycleMembers.begin(), Result.CycleMembers.end()),
                                Result.CycleMembers.end());
    }
    Result.Cost += kVarTokenBudget - Context.Budget;
    Result.ChainHeight = Context.LongestChain;
    Result.Deepest = std::max(Result.Deepest, Context.Deepest);
    if (!Result.UrlFound && Context.UrlFound) {
      Result.UrlFound = true;
      Result.UrlBase = Context.UrlBase;
    }
    // A CSS-wide keyword came out (var(--a, inherit)): a reference to it
    // looks it up as it looks up a declared keyword, on the parent for
    // inherit, finding nothing for initial.
    if (Style.GetProperty(Id).Kind != pvkTokens) continue;
    if (Result.KeptForDescendants()) AddReadsThrough(*Read, Reads);
    Reads.Settle();
    Result.Reads = std::make_shared<const TMarroVarReads>(std::move(Reads));
    if (Result.KeptForDescendants() && Style.GetProperty(Id).Kind == pvkTokens)
      TMarroPropertyValue::SharedCopy(Style.GetProperty(Id), Result.Held);
    Write->emplace(Id, std::move(Result));
  }
}

// Every field of every token, each text after its length and each list
// after its count: no two lists give the same key (their serialised text
// can, "a b" and "ab" once whitespace is dropped).
void AppendTokensKey(const TMarroCssTokenList& Tokens, std::string& Key) {
  Key += std::to_string(Tokens.size()) + '[';
  for (const auto& Token : Tokens) {
    char Number[32];
    std::snprintf(Number, sizeof(Number), "%a", static_cast<double>(Token->Number));
    Key += std::to_string(Token->Kind) + ',' + Number + (Token->IsReal ? 'r' : '.') +
           (Token->IsIdHash ? 'h' : '.');
    Key += std::to_string(Token->Value.size()) + ':' + Token->Value;
    Key += std::to_string(Token->Raw.size()) + ':' + Token->Raw;
    AppendTokensKey(Token->Children, Key);
  }
  Key += ']';
}

// What the custom properties of Style declare, as text: the same text for
// two styles when substituting them gives the same for the same lookups of
// the ancestors' custom properties. Empty when Style has too few to gather
// or one that is already substituted.
std::string CustomDeclarationsKey(const TMarroStyle& Style) {
  std::vector<std::pair<int32_t, const TMarroPropertyValue*>> Custom;
  bool Refers = false;
  for (const auto& [Id, Value] : Style.Values) {
    if (!HasCustomPropertyPrefix(StringIdToName(Id))) continue;
    if (Value.ExpandsWhenRead()) return std::string();
    Custom.emplace_back(Id, &Value);
    Refers = Refers || Value.HasVar;
  }
  if (!Refers || Custom.size() < kSharedCustomPropertiesMin) return std::string();
  std::sort(Custom.begin(), Custom.end());
  std::string Key;
  for (const auto& [Id, Value] : Custom) {
    Key += std::to_string(Id);
    Key += static_cast<char>('0' + Value->Kind);
    Key += Value->Important ? '!' : '.';
    Key += Value->HasVar ? 'v' : '.';
    Key += Value->Deferred ? 'd' : '.';
    if (Value->Kind == pvkTokens) {
      Key += std::to_string(Value->Text().size()) + ':' + std::string(Value->Text());
      AppendTokensKey(Value->Tokens(), Key);
    }
    Key += ';';
  }
  return Key;
}

// An element's own custom properties, when it has many and some refer to
// others, move to a block (CustomLayer) that the elements declaring the
// same take too: their substitution is then made once between those that
// read the same values of their ancestors, and held once, as for a rule's
// block, where each used to substitute and hold its own (a rule of 400
// custom properties referring to each other, which each paragraph's "style"
// attribute declares one of again, held 0.45 MB a paragraph).
void LendCustomPropertiesToBlock(TMarroStyle& Style, TMarroVarMemoScope::TMemo& Memo) {
  std::string Key = CustomDeclarationsKey(Style);
  if (Key.empty()) return;
  // The first element declaring them substitutes its own, as it would
  // alone; the second makes the block.
  std::shared_ptr<const TMarroCustomBlock>* Kept = nullptr;
  for (auto& [Declarations, Block] : Memo.ElementBlocks.Entries) {
    if (Declarations == Key) {
      Kept = &Block;
      break;
    }
  }
  if (!Kept) {
    Memo.ElementBlocks.Add().first = std::move(Key);
    return;
  }
  if (!*Kept) {
    auto Block = std::make_shared<TMarroCustomBlock>();
    for (const auto& [Id, Value] : Style.Values)
      if (HasCustomPropertyPrefix(StringIdToName(Id))) Block->Style.AddCopy(Id, Value, Value.Order);
    Block->Style.NextOrder = Style.NextOrder;
    *Kept = std::move(Block);
  }
  std::shared_ptr<const TMarroCustomBlock> Declared = *Kept;
  // The other values stay in their cascade places; no custom property's
  // id is another property's, so the two never meet.
  TMarroPropertyMap Others;
  Others.reserve(Style.Values.size() - Declared->Style.Values.size());
  for (auto& [Id, Value] : Style.Values) {
    if (HasCustomPropertyPrefix(StringIdToName(Id))) continue;
    if (TMarroPropertyValue* Place = Others.PlaceFor(Id, Value.Important, Value.Order))
      *Place = std::move(Value);
  }
  Style.Values = std::move(Others);
  Style.HasCustomValues = false;
  Style.CustomLayer = std::move(Declared);
  Style.CustomLayerOrder = 0;
}

// Element's lookups of the names Block read beyond its own custom
// properties find what they found then.
bool SameAncestorReads(const TMarroCustomBlock& Block, const TMarroCssElement* Element) {
  for (const auto& [Id, Held] : Block.AncestorReads) {
    const TMarroPropertyValue* Found = FindCustomPropertyValue(Element, Id);
    if (Held.Kind == pvkNone ? Found != nullptr : !Found || !Found->SharesTokensWith(Held))
      return false;
  }
  return true;
}

}  // namespace

void TMarroStyle::ResolveVars(const TMarroCssElement* Element) {
  FailedCustom.reset();
  if (!HasVarValues) return;
  const bool OwnStyle = Element && Element->GetDeclaredStyle() == this;
  if (OwnStyle && !CustomLayer && HasCustomValues && ActiveVarMemo && ElementBlocksShared)
    LendCustomPropertiesToBlock(*this, *ActiveVarMemo);
  if (OwnStyle && CustomLayer && !CustomLayer->Substituted && CustomLayer->Style.HasVarValues) {
    const std::shared_ptr<const TMarroCustomBlock> Declared = CustomLayer;
    const std::shared_ptr<const TMarroCustomBlock>& Last = Declared->SubstitutedBlock;
    if (Last && SameAncestorReads(*Last, Element)) {
      ++Last->Reuses;
      CustomLayer = Last;
    } else if (Last && Last->Reuses == 0) {
      // Elements whose ancestors give each other values: this one takes
      // the custom properties in as its own, as a small rule's, and the
      // next makes a block again.
      Declared->SubstitutedBlock.reset();
      MergeCustomLayer();
    } else {
      // The rule's block is substituted for this element; while that goes
      // on, the element's custom properties are read from the copy being
      // substituted, as they would be from its own values.
      auto Block = std::make_shared<TMarroCustomBlock>();
      Block->Style.Values.reserve(Declared->Style.Values.size());
      for (const auto& [Id, Value] : Declared->Style.Values)
        Block->Style.AddCopy(Id, Value, Value.Order);
      Block->Style.NextOrder = Declared->Style.NextOrder;
      Block->Substituted = true;
      CustomLayer = Block;
      std::vector<std::pair<int32_t, const TMarroPropertyValue*>> Reads;
      SubstituteStyleVars(Block->Style, Element, true, &Block->Results, &Block->Results, &Reads);
      std::sort(Reads.begin(), Reads.end());
      Reads.erase(std::unique(Reads.begin(), Reads.end(),
                              [](const auto& A, const auto& B) { return A.first == B.first; }),
                  Reads.end());
      Block->AncestorReads.resize(Reads.size());
      for (size_t I = 0; I < Reads.size(); ++I) {
        Block->AncestorReads[I].first = Reads[I].first;
        if (Reads[I].second)
          TMarroPropertyValue::SharedCopy(*Reads[I].second, Block->AncestorReads[I].second);
      }
      // The elements that take the rule's block next are mostly this one's
      // siblings, whose lookups find what its did.
      Declared->SubstitutedBlock = Block;
    }
  }
  if (OwnStyle && CustomLayer) {
    // Values holds no custom property: its values read the block's.
    const std::shared_ptr<const TMarroCustomBlock> Block = CustomLayer;
    SubstituteStyleVars(*this, Element, true, &Block->Results, nullptr, nullptr, !HasCustomValues,
                        Block);
    return;
  }
  TMarroResolvedCustomProperties Resolved;
  SubstituteStyleVars(*this, Element, OwnStyle, &Resolved, &Resolved, nullptr,
                      OwnStyle && !HasCustomValues);
  if (!OwnStyle) return;
  // The failures and cycles are kept for the descendants: a reference to
  // one of them from an element that inherits it fails, or has no value, at
  // once.
  std::shared_ptr<TMarroFailedCustomProperties> Failed;
  for (auto& [Id, Result] : Resolved) {
    if (!Result.KeptForDescendants() || Result.Held.Kind != pvkTokens) continue;
    if (!Failed) Failed = std::make_shared<TMarroFailedCustomProperties>();
    Failed->Results.emplace(Id, std::move(Result));
  }
  FailedCustom = std::move(Failed);
}

}  // namespace marro
