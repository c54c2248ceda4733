// Selector matching, right to left along the combinator chain (Selectors
// Level 4). State pseudo-classes are evaluated only WithStates; without it
// they are noted in the result so that the selector is tried again when
// element states change.
#include <algorithm>
#include <atomic>
#include <functional>
#include <unordered_map>
#include <utility>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/base/utf8.h"
#include "marro/dom/ancestor_filter.h"
#include "marro/dom/html_tag.h"

namespace marro {
namespace {

// Text runs and generated ::before/::after elements never count as siblings.
bool CountsAsSibling(const TMarroElement* Element) {
  return Element->GetCss()->Display != mdInlineText && !IsBeforeAfterTag(Element->GetTagId());
}

bool IsTextRun(const TMarroElement* Element) {
  return Element->GetCss()->Display == mdInlineText;
}

// Whether the sorted Classes and the sorted names of a list of lone classes
// (its count first) share one: each of the shorter is looked for in the
// longer.
bool HasOneOfClasses(const std::vector<int32_t>& Classes, const int32_t* List) {
  const int32_t* const Names = List + 1;
  const size_t Count = static_cast<size_t>(List[0]);
  if (Classes.size() <= Count) {
    for (int32_t Class : Classes)
      if (std::binary_search(Names, Names + Count, Class)) return true;
    return false;
  }
  for (size_t I = 0; I < Count; ++I)
    if (std::binary_search(Classes.begin(), Classes.end(), Names[I])) return true;
  return false;
}

// Bumped by NoteSelectorInputChange.
std::atomic<uint64_t> SelectorInputsEpoch{1};

}  // namespace

void TMarroHtmlTag::SelectAll(const TMarroCssSelector& Selector,
                              std::vector<TMarroElement*>& List) {
  if (Select(Selector, true) != 0) List.push_back(this);
  for (TMarroElement* Child : Children) Child->SelectAll(Selector, List);
}

uint32_t TMarroHtmlTag::SelectAny(const TMarroCssSelectorList& List, bool WithStates) {
  for (const auto& Selector : List) {
    if (const uint32_t Flags = Select(*Selector, WithStates)) return Flags;
  }
  return 0;
}

namespace {

// What a failure to match the rest of a selector at one element tells the
// combinators to its right about the candidates they have yet to try (the
// "fails locally" / "fails completely" distinction of right-to-left
// matchers). Without it a failing chain of descendant or sibling combinators
// tries every ancestor or sibling again with the whole rest of the selector.
enum class TChainResult {
  Matched,
  // This element fails; the next candidate of the same combinator may match.
  TryNextCandidate,
  // Every further candidate of the nearest sibling combinator fails the same
  // way (they share the parent, and have fewer preceding siblings); only the
  // next ancestor of the nearest descendant combinator may match.
  TryNextAncestor,
  // No further candidate of any combinator to the right can match (its
  // ancestors were all tried already).
  Never,
};

// The results of :is(), :not(), :where() and "of S" lists per element,
// remembered for one top-level Select: nested lists under descendant
// combinators are otherwise evaluated again for every candidate of every
// enclosing level.
struct TNestedListMemo {
  struct THash {
    size_t operator()(const std::pair<const void*, const void*>& Key) const {
      return std::hash<const void*>()(Key.first) * 31u + std::hash<const void*>()(Key.second);
    }
  };
  std::unordered_map<std::pair<const void*, const void*>, bool, THash> Results;
  // The style pass's filter when it holds the proper ancestors of the
  // element matched: every element the nested lists are matched at (it,
  // its ancestors and their siblings) has its ancestors among them, so a
  // list's selector that names what none carries is passed over.
  const TMarroAncestorFilter* Filter = nullptr;
};

thread_local TNestedListMemo* ActiveMemo = nullptr;

// Opens a memo for the outermost Select on this thread.
class TNestedListMemoScope {
 public:
  explicit TNestedListMemoScope(const TMarroElement* Element) {
    if (!ActiveMemo) {
      ActiveMemo = &Memo_;
      Owner_ = true;
      if (ActiveAncestorFilter && ActiveAncestorFilter->Innermost() == Element->GetParent())
        Memo_.Filter = ActiveAncestorFilter;
    }
  }
  ~TNestedListMemoScope() {
    if (Owner_) ActiveMemo = nullptr;
  }
  TNestedListMemoScope(const TNestedListMemoScope&) = delete;
  TNestedListMemoScope& operator=(const TNestedListMemoScope&) = delete;

 private:
  TNestedListMemo Memo_;
  bool Owner_ = false;
};

// Child's position among Parent's children; -1 when it is not there.
int32_t PositionInParent(TMarroElement* Parent, const TMarroElement* Child) {
  if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Parent)) return Tag->IndexOfChild(Child);
  const std::vector<TMarroElement*>& Siblings = Parent->GetChildren();
  const auto It = std::find(Siblings.begin(), Siblings.end(), Child);
  return It == Siblings.end() ? -1 : static_cast<int32_t>(It - Siblings.begin());
}

TChainResult MatchChain(TMarroElement* Element, const TMarroCssSelector& Selector,
                        bool WithStates, uint32_t& Flags);

// The combinator to the left of Element's compound; Flags holds the
// compound's own result and receives what the left part adds.
TChainResult MatchCombinator(TMarroElement* Element, const TMarroCssSelector& Selector,
                             bool WithStates, uint32_t& Flags) {
  TMarroElement* Parent = Element->GetParent();
  if (!Parent) return TChainResult::Never;
  const TMarroCssSelector& Left = *Selector.Left;
  uint32_t LeftFlags = 0;
  switch (Selector.Combinator) {
    case kCombinatorDescendant:
      // The nearest ancestor that matches, as FindAncestor gives it.
      for (TMarroElement* A = Parent; A; A = A->GetParent()) {
        const TChainResult R = MatchChain(A, Left, WithStates, LeftFlags);
        if (R == TChainResult::Matched) {
          Flags |= LeftFlags & kMatchStateDependent;
          return R;
        }
        if (R == TChainResult::Never) return R;
      }
      return TChainResult::Never;
    case kCombinatorChild: {
      const TChainResult R = MatchChain(Parent, Left, WithStates, LeftFlags);
      if (R == TChainResult::Matched) {
        Flags |= LeftFlags;
        return R;
      }
      // Element's siblings share the parent, so they fail with it.
      return R == TChainResult::Never ? R : TChainResult::TryNextAncestor;
    }
    case kCombinatorNextSibling:
    case kCombinatorSubsequentSibling: {
      if (IsTextRun(Element)) return TChainResult::TryNextCandidate;
      const std::vector<TMarroElement*>& Siblings = Parent->GetChildren();
      const bool Adjacent = Selector.Combinator == kCombinatorNextSibling;
      // Nearest first: a sibling further back has fewer preceding siblings,
      // so a failure for want of them holds for it too.
      for (int32_t I = PositionInParent(Parent, Element) - 1; I >= 0; --I) {
        TMarroElement* Sibling = Siblings[I];
        if (IsTextRun(Sibling)) continue;
        const TChainResult R = MatchChain(Sibling, Left, WithStates, LeftFlags);
        if (R == TChainResult::Matched) Flags |= LeftFlags & kMatchStateDependent;
        if (Adjacent || R != TChainResult::TryNextCandidate) return R;
      }
      return TChainResult::TryNextAncestor;
    }
    default:
      return TChainResult::TryNextCandidate;
  }
}

TChainResult MatchChain(TMarroElement* Element, const TMarroCssSelector& Selector,
                        bool WithStates, uint32_t& Flags) {
  Flags = Element->SelectCompound(*Selector.Right, WithStates);
  if (Flags == 0) return TChainResult::TryNextCandidate;
  if (!Selector.Left) return TChainResult::Matched;
  return MatchCombinator(Element, Selector, WithStates, Flags);
}

}  // namespace

uint32_t TMarroHtmlTag::Select(const TMarroCssSelector& Selector, bool WithStates) {
  TNestedListMemoScope Scope(this);
  uint32_t Flags = 0;
  return MatchChain(this, Selector, WithStates, Flags) == TChainResult::Matched ? Flags : 0;
}

bool TMarroHtmlTag::MatchesNestedList(const TMarroCssSelectorList& List) {
  if (!ActiveMemo) return SelectAny(List, true) != 0;
  const auto Key = std::make_pair(static_cast<const void*>(this), static_cast<const void*>(&List));
  const auto It = ActiveMemo->Results.find(Key);
  if (It != ActiveMemo->Results.end()) return It->second;
  bool Result = false;
  for (const auto& Selector : List) {
    if (ActiveMemo->Filter && !ActiveMemo->Filter->MayMatch(*Selector)) continue;
    if (Select(*Selector, true) != 0) {
      Result = true;
      break;
    }
  }
  ActiveMemo->Results.emplace(Key, Result);
  return Result;
}

uint32_t TMarroHtmlTag::SelectCompound(const TMarroCompoundSelector& Compound, bool WithStates) {
  if (Compound.TagId != StarStringId && Compound.TagId != TagId) return 0;
  uint32_t Flags = kMatchFound;
  for (const auto& Part : Compound.Parts) {
    const TMarroAttrSelector& Simple = *Part;
    switch (Simple.Kind) {
      case askClass:
        if (!SortedIntListContains(GetClassAtoms(), Simple.NameId)) return 0;
        break;
      case askId:
        if (IdAtom != Simple.NameId) return 0;
        break;
      case askPseudoClass:
        if (WithStates) {
          if (!MatchPseudoClass(Simple)) return 0;
        } else {
          Flags |= kMatchStateDependent;
        }
        break;
      case askPseudoElement: {
        // Only a bare ::before / ::after matches, and only the generated
        // element itself.
        const bool Bare = Compound.Parts.size() == 1 && Compound.TagId == StarStringId;
        if (Simple.NameId == msid_after) {
          if (Bare && TagId != msid__tag_after) return 0;
          Flags |= kMatchAfter;
        } else if (Simple.NameId == msid_before) {
          if (Bare && TagId != msid__tag_before) return 0;
          Flags |= kMatchBefore;
        } else {
          return 0;
        }
        break;
      }
      default:
        if (!MatchAttribute(Simple)) return 0;
        break;
    }
  }
  return Flags;
}

bool TMarroHtmlTag::MatchAttribute(const TMarroAttrSelector& Simple) const {
  const auto& Attributes = GetAttributes();
  const auto It = Attributes.find(StringIdToName(Simple.NameId));
  if (It == Attributes.end()) return false;
  // The value is read where it is stored: a long attribute is neither copied
  // nor lower-cased (for the i flag) nor split for each rule it is matched
  // against. The selector's value is compared as stored.
  const std::string_view V = It->second;
  const std::string_view S = Simple.Value;
  const bool Lower = Simple.CaseInsensitive;
  const auto Equal = [Lower](std::string_view Part, std::string_view Expected) {
    return Lower ? EqualsLowerAscii(Part, Expected) : Part == Expected;
  };
  switch (Simple.Operator) {
    case 0:
      return true;
    case '=':
      return Equal(V, S);
    case '~':
      return HasSplitPiece(V, S, kCssWhitespace, "\"", Lower);
    case '|':
      return Equal(V, S) ||
             (V.size() > S.size() && Equal(V.substr(0, S.size()), S) && V[S.size()] == '-');
    case '^':
      return !S.empty() && V.size() >= S.size() && Equal(V.substr(0, S.size()), S);
    case '$':
      return !S.empty() && V.size() >= S.size() && Equal(V.substr(V.size() - S.size()), S);
    case '*':
      return !S.empty() && ContainsText(V, S, Lower);
    default:
      return false;  // negative operators included
  }
}

bool TMarroHtmlTag::MatchPseudoClass(const TMarroAttrSelector& Simple) {
  TMarroElement* P = Parent;
  switch (Simple.NameId) {
    case msid_only_child:
    case msid_only_of_type:
      return P && P->IsOnlyChild(this, Simple.NameId == msid_only_of_type);
    case msid_first_child:
    case msid_first_of_type:
      return P && P->IsNthChild(this, 0, 1, Simple.NameId == msid_first_of_type, nullptr);
    case msid_last_child:
    case msid_last_of_type:
      return P && P->IsNthLastChild(this, 0, 1, Simple.NameId == msid_last_of_type, nullptr);
    case msid_nth_child:
    case msid_nth_of_type:
    case msid_nth_last_child:
    case msid_nth_last_of_type: {
      if (!P || (Simple.A == 0 && Simple.B == 0)) return false;
      const bool OfType =
          Simple.NameId == msid_nth_of_type || Simple.NameId == msid_nth_last_of_type;
      const TMarroCssSelectorList* Of = OfType ? nullptr : Simple.Nested;
      if (Simple.NameId == msid_nth_child || Simple.NameId == msid_nth_of_type)
        return P->IsNthChild(this, Simple.A, Simple.B, OfType, Of);
      return P->IsNthLastChild(this, Simple.A, Simple.B, OfType, Of);
    }
    case msid_is:
      if (Simple.NestedClasses) return HasOneOfClasses(GetClassAtoms(), Simple.NestedClasses);
      return Simple.Nested && MatchesNestedList(*Simple.Nested);
    case msid_not:
      if (Simple.NestedClasses) return !HasOneOfClasses(GetClassAtoms(), Simple.NestedClasses);
      return !(Simple.Nested && MatchesNestedList(*Simple.Nested));
    case msid_lang:
      return MatchLang(Simple.Value);
    case msid_disabled:
      return IsDisabled();
    case msid_enabled:
      return IsFormControl() && !IsDisabled();
    case msid_empty:
      return IsEmptyElement();
    default:
      return HasPseudoClass(Simple.NameId);
  }
}

bool TMarroHtmlTag::IsEmptyElement() const {
  std::string Text;
  for (const TMarroElement* Child : Children) {
    if (Child->IsComment() || IsBeforeAfterTag(Child->GetTagId())) continue;
    if (!Child->IsText()) return false;
    Text.clear();
    Child->AppendText(Text);
    if (!Text.empty()) return false;
  }
  return true;
}

TMarroElement* TMarroHtmlTag::FindAncestor(const TMarroCssSelector& Selector, bool WithStates,
                                           bool& StateDependent) {
  StateDependent = false;
  for (TMarroElement* A = Parent; A; A = A->GetParent()) {
    if (const uint32_t Flags = A->Select(Selector, WithStates)) {
      StateDependent = (Flags & kMatchStateDependent) != 0;
      return A;
    }
  }
  return nullptr;
}

int32_t TMarroHtmlTag::IndexOfChild(const TMarroElement* Child) {
  const int32_t Count = static_cast<int32_t>(Children.size());
  if (ChildIndexHint + 1 < Count && Children[ChildIndexHint + 1] == Child) return ++ChildIndexHint;
  if (ChildIndexHint < Count && Children[ChildIndexHint] == Child) return ChildIndexHint;
  const TMarroChildIndex& Index = GetChildIndex();
  const auto It = Index.Slots.find(Child);
  if (It == Index.Slots.end()) return -1;
  ChildIndexHint = It->second;
  return ChildIndexHint;
}

TMarroElement* TMarroHtmlTag::FindAdjacentSibling(TMarroElement* Child,
                                                  const TMarroCssSelector& Selector,
                                                  bool WithStates, bool& StateDependent) {
  StateDependent = false;
  if (IsTextRun(Child)) return nullptr;
  for (int32_t I = IndexOfChild(Child) - 1; I >= 0; --I) {
    TMarroElement* Sibling = Children[I];
    if (IsTextRun(Sibling)) continue;
    const uint32_t Flags = Sibling->Select(Selector, WithStates);
    if (Flags == 0) return nullptr;
    StateDependent = (Flags & kMatchStateDependent) != 0;
    return Sibling;
  }
  return nullptr;
}

TMarroElement* TMarroHtmlTag::FindSibling(TMarroElement* Child, const TMarroCssSelector& Selector,
                                          bool WithStates, bool& StateDependent) {
  StateDependent = false;
  if (IsTextRun(Child)) return nullptr;
  const int32_t Index = IndexOfChild(Child);
  for (int32_t I = 0; I < Index; ++I) {
    TMarroElement* Sibling = Children[I];
    if (IsTextRun(Sibling)) continue;
    if (const uint32_t Flags = Sibling->Select(Selector, WithStates)) {
      StateDependent = (Flags & kMatchStateDependent) != 0;
      return Sibling;
    }
  }
  return nullptr;
}

namespace {

// The An+B test for the 1-based position N.
bool MatchesAnPlusB(int32_t N, int32_t A, int32_t B) {
  if (A == 0) return N == B;
  const int64_t D = static_cast<int64_t>(N) - B;
  if (D * A < 0) return false;
  return D % A == 0;
}

}  // namespace

void NoteSelectorInputChange() {
  SelectorInputsEpoch.fetch_add(1, std::memory_order_relaxed);
}

void TMarroHtmlTag::ChildListChanged(const TMarroElement* Child) {
  childIndex_.reset();
  // Generated elements never count as siblings, and the child list they
  // join is this element's own.
  if (!Child || !IsBeforeAfterTag(Child->GetTagId())) NoteSelectorInputChange();
}

TMarroChildIndex& TMarroHtmlTag::GetChildIndex() {
  if (!childIndex_) {
    childIndex_ = std::make_unique<TMarroChildIndex>();
    childIndex_->Slots.reserve(Children.size());
    for (size_t I = 0; I < Children.size(); ++I)
      childIndex_->Slots.emplace(Children[I], static_cast<int32_t>(I));
  }
  return *childIndex_;
}

TMarroChildIndex& TMarroHtmlTag::GetChildPositions() {
  TMarroChildIndex& Index = GetChildIndex();
  const uint64_t Epoch = SelectorInputsEpoch.load(std::memory_order_relaxed);
  if (Index.PositionsEpoch == Epoch) return Index;
  Index.PositionsEpoch = Epoch;
  Index.Nth.assign(Children.size(), 0);
  Index.NthOfType.assign(Children.size(), 0);
  Index.Count = 0;
  Index.TypeCounts.clear();
  Index.NthOf.clear();
  for (size_t I = 0; I < Children.size(); ++I) {
    const TMarroElement* Child = Children[I];
    if (!CountsAsSibling(Child)) continue;
    Index.Nth[I] = ++Index.Count;
    Index.NthOfType[I] = ++Index.TypeCounts[Child->GetTagId()];
  }
  return Index;
}

const std::pair<std::vector<int32_t>, int32_t>& TMarroHtmlTag::GetNthOfPositions(
    const TMarroCssSelectorList& List) {
  TMarroChildIndex& Index = GetChildPositions();
  const auto Found = Index.NthOf.find(&List);
  if (Found != Index.NthOf.end()) return Found->second;
  // Built apart: matching List may ask for another list of these children.
  std::pair<std::vector<int32_t>, int32_t> Positions{std::vector<int32_t>(Children.size(), 0), 0};
  for (size_t I = 0; I < Children.size(); ++I) {
    TMarroElement* Child = Children[I];
    if (CountsAsSibling(Child) && Child->SelectAny(List, true) != 0)
      Positions.first[I] = ++Positions.second;
  }
  return GetChildPositions().NthOf.emplace(&List, std::move(Positions)).first->second;
}

bool TMarroHtmlTag::IsNthChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                               const TMarroCssSelectorList* OfSelectors) {
  const int32_t I = IndexOfChild(Child);
  if (I < 0) return false;
  if (!OfType && OfSelectors && !OfSelectors->empty()) {
    const int32_t N = GetNthOfPositions(*OfSelectors).first[I];
    return N != 0 && MatchesAnPlusB(N, A, B);
  }
  const TMarroChildIndex& Index = GetChildPositions();
  const int32_t N = OfType ? Index.NthOfType[I] : Index.Nth[I];
  return N != 0 && MatchesAnPlusB(N, A, B);
}

bool TMarroHtmlTag::IsNthLastChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                                   const TMarroCssSelectorList* OfSelectors) {
  const int32_t I = IndexOfChild(Child);
  if (I < 0) return false;
  if (!OfType && OfSelectors && !OfSelectors->empty()) {
    const auto& [Positions, Count] = GetNthOfPositions(*OfSelectors);
    return Positions[I] != 0 && MatchesAnPlusB(Count - Positions[I] + 1, A, B);
  }
  const TMarroChildIndex& Index = GetChildPositions();
  const int32_t N = OfType ? Index.NthOfType[I] : Index.Nth[I];
  if (N == 0) return false;
  const int32_t Count = OfType ? Index.TypeCounts.at(Child->GetTagId()) : Index.Count;
  return MatchesAnPlusB(Count - N + 1, A, B);
}

bool TMarroHtmlTag::IsOnlyChild(const TMarroElement* Child, bool OfType) {
  const TMarroChildIndex& Index = GetChildPositions();
  if (!OfType) return Index.Count < 2;
  const auto It = Index.TypeCounts.find(Child->GetTagId());
  return It == Index.TypeCounts.end() || It->second < 2;
}

// --- counter holders --------------------------------------------------------

TMarroElement* TMarroHtmlTag::PrecedingSiblingWithCounter(const TMarroElement* Child,
                                                          int32_t NameId) {
  const int32_t At = IndexOfChild(Child);
  if (At <= 0) return nullptr;
  TMarroChildIndex& Index = GetChildIndex();
  if (!Index.CountersBuilt) {
    Index.CountersBuilt = true;
    for (size_t I = 0; I < Children.size(); ++I) {
      if (const TMarroCounterMap* Counters = Children[I]->GetCounters())
        for (const auto& Entry : *Counters)
          Index.CounterHolders[Entry.first].push_back(static_cast<int32_t>(I));
    }
  }
  const auto Found = Index.CounterHolders.find(NameId);
  if (Found == Index.CounterHolders.end()) return nullptr;
  const std::vector<int32_t>& Holders = Found->second;
  const auto It = std::lower_bound(Holders.begin(), Holders.end(), At);
  return It == Holders.begin() ? nullptr : Children[*(It - 1)];
}

void TMarroHtmlTag::NoteChildCounterAdded(const TMarroElement* Child, int32_t NameId) {
  if (!childIndex_ || !childIndex_->CountersBuilt) return;
  const int32_t At = IndexOfChild(Child);
  if (At < 0) return;
  std::vector<int32_t>& Holders = childIndex_->CounterHolders[NameId];
  const auto It = std::lower_bound(Holders.begin(), Holders.end(), At);
  if (It == Holders.end() || *It != At) Holders.insert(It, At);
}

void TMarroHtmlTag::NoteChildCountersRemoved() {
  if (!childIndex_) return;
  childIndex_->CountersBuilt = false;
  childIndex_->CounterHolders.clear();
}

}  // namespace marro
