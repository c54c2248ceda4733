// Selector matching, right to left along the combinator chain (Selectors
// Level 4). State pseudo-classes are evaluated only WithStates; without it
// they are noted in the result so that the selector is tried again when
// element states change.
#include <algorithm>

#include "marro/base/css_strings.h"
#include "marro/base/string_id.h"
#include "marro/base/utf8.h"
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

uint32_t TMarroHtmlTag::Select(const TMarroCssSelector& Selector, bool WithStates) {
  uint32_t Flags = SelectCompound(*Selector.Right, WithStates);
  if (Flags == 0 || !Selector.Left) return Flags;
  if (!Parent) return 0;
  bool StateDependent = false;
  switch (Selector.Combinator) {
    case kCombinatorDescendant:
      if (!FindAncestor(*Selector.Left, WithStates, StateDependent)) return 0;
      break;
    case kCombinatorChild: {
      const uint32_t R = Parent->Select(*Selector.Left, WithStates);
      if (R == 0) return 0;
      Flags |= R;
      break;
    }
    case kCombinatorNextSibling:
      if (!Parent->FindAdjacentSibling(this, *Selector.Left, WithStates, StateDependent)) return 0;
      break;
    case kCombinatorSubsequentSibling:
      if (!Parent->FindSibling(this, *Selector.Left, WithStates, StateDependent)) return 0;
      break;
    default:
      return 0;
  }
  if (StateDependent) Flags |= kMatchStateDependent;
  return Flags;
}

uint32_t TMarroHtmlTag::SelectCompound(const TMarroCompoundSelector& Compound, bool WithStates) {
  if (Compound.TagId != StarStringId && Compound.TagId != TagId) return 0;
  uint32_t Flags = kMatchFound;
  for (const auto& Part : Compound.Parts) {
    const TMarroAttrSelector& Simple = *Part;
    switch (Simple.Kind) {
      case askClass:
        if (!SortedIntListContains(ClassAtoms, Simple.NameId)) return 0;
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
  const auto It = Attributes.find(StringIdToName(Simple.NameId));
  if (It == Attributes.end()) return false;
  const std::string V = Simple.CaseInsensitive ? LowerCaseAscii(It->second) : It->second;
  const std::string_view S = Simple.Value;
  switch (Simple.Operator) {
    case 0:
      return true;
    case '=':
      return V == S;
    case '~': {
      if (S.empty()) return false;
      std::vector<std::string> Words;
      SplitString(V, Words, kCssWhitespace, {}, "\"");
      return std::find(Words.begin(), Words.end(), S) != Words.end();
    }
    case '|':
      return V == S ||
             (V.size() > S.size() && V.compare(0, S.size(), S) == 0 && V[S.size()] == '-');
    case '^':
      return !S.empty() && V.compare(0, S.size(), S) == 0;
    case '$':
      return !S.empty() && V.size() >= S.size() && V.compare(V.size() - S.size(), S.size(), S) == 0;
    case '*':
      return !S.empty() && V.find(S) != std::string::npos;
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
      return Simple.Nested && SelectAny(*Simple.Nested, true) != 0;
    case msid_not:
      return !(Simple.Nested && SelectAny(*Simple.Nested, true) != 0);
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
  const auto It = std::find(Children.begin(), Children.end(), Child);
  if (It == Children.end()) return -1;
  ChildIndexHint = static_cast<int32_t>(It - Children.begin());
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

// Whether Sibling takes a position among Child's siblings.
bool SiblingCounts(TMarroElement* Sibling, const TMarroElement* Child, bool OfType,
                   const TMarroCssSelectorList* OfSelectors) {
  if (OfType) return Sibling->GetTagId() == Child->GetTagId();
  if (!OfSelectors || OfSelectors->empty()) return true;
  return Sibling->SelectAny(*OfSelectors, true) != 0;
}

// The An+B test for the 1-based position N.
bool MatchesAnPlusB(int32_t N, int32_t A, int32_t B) {
  if (A == 0) return N == B;
  const int64_t D = static_cast<int64_t>(N) - B;
  if (D * A < 0) return false;
  return D % A == 0;
}

template <class It>
bool NthAmong(It Begin, It End, const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
              const TMarroCssSelectorList* OfSelectors) {
  int32_t N = 1;
  for (It I = Begin; I != End; ++I) {
    TMarroElement* Sibling = *I;
    if (!CountsAsSibling(Sibling)) continue;
    if (!SiblingCounts(Sibling, Child, OfType, OfSelectors)) {
      if (Sibling == Child) return false;
      continue;
    }
    if (Sibling == Child) return MatchesAnPlusB(N, A, B);
    ++N;
    if (A == 0 && N > B) return false;
  }
  return false;
}

}  // namespace

bool TMarroHtmlTag::IsNthChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                               const TMarroCssSelectorList* OfSelectors) {
  return NthAmong(Children.begin(), Children.end(), Child, A, B, OfType, OfSelectors);
}

bool TMarroHtmlTag::IsNthLastChild(const TMarroElement* Child, int32_t A, int32_t B, bool OfType,
                                   const TMarroCssSelectorList* OfSelectors) {
  return NthAmong(Children.rbegin(), Children.rend(), Child, A, B, OfType, OfSelectors);
}

bool TMarroHtmlTag::IsOnlyChild(const TMarroElement* Child, bool OfType) {
  int32_t Count = 0;
  for (TMarroElement* Sibling : Children) {
    if (!CountsAsSibling(Sibling)) continue;
    if (OfType && Sibling->GetTagId() != Child->GetTagId()) continue;
    if (++Count >= 2) return false;
  }
  return true;
}

}  // namespace marro
