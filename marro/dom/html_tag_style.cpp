// Style application: the candidate rules of a sheet found through its
// indexes, merged into the declared style in cascade order and recorded, the
// counters the rules reset and increment, the refresh of one element after a
// state change, and the computation of computed values.
#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include "marro/base/string_id.h"
#include "marro/base/utf8.h"
#include "marro/css/style_vars.h"
#include "marro/css/stylesheet.h"
#include "marro/dom/ancestor_filter.h"
#include "marro/dom/document.h"
#include "marro/dom/el_text.h"
#include "marro/dom/html_tag.h"

namespace marro {
namespace {

bool ReadInteger(const std::string& Text, int32_t& Value) {
  const char* Begin = Text.data();
  const char* End = Begin + Text.size();
  if (Begin != End && *Begin == '+') ++Begin;
  const auto Result = std::from_chars(Begin, End, Value);
  return Begin != End && Result.ec == std::errc() && Result.ptr == End;
}

// Walks a counter-reset or counter-increment list: names, each optionally
// followed by an integer (else Default).
template <class Fn>
void ForEachCounter(const TMarroPropertyValue& Value, int32_t Default, Fn Apply) {
  if (Value.Kind != pvkStringList) return;
  const std::vector<std::string>& Items = Value.StringList();
  // "none" names no counter.
  if (Items.size() == 1 && Items[0] == "none") return;
  for (size_t I = 0; I < Items.size(); ++I) {
    int32_t Amount = Default;
    if (I + 1 < Items.size() && ReadInteger(Items[I + 1], Amount)) {
      Apply(NameToStringId(Items[I]), Amount);
      ++I;
    } else {
      Apply(NameToStringId(Items[I]), Default);
    }
  }
}

bool MediaMatches(const TMarroCssSelector& Selector) {
  return !Selector.Media || Selector.Media->IsMatching();
}

// The ancestor filter of one element's ApplyStylesheet. A pass hands its
// filter down from parent to child; a pass that starts below the root, or
// at an element the pass in progress did not reach through its parent,
// builds one from the element's ancestor chain.
class TAncestorFilterScope {
 public:
  explicit TAncestorFilterScope(const TMarroElement& Element) {
    const TMarroElement* Parent = Element.GetParent();
    if (ActiveAncestorFilter && ActiveAncestorFilter->Innermost() == Parent) {
      Filter_ = ActiveAncestorFilter;
      return;
    }
    Own_ = std::make_unique<TMarroAncestorFilter>();
    std::vector<const TMarroElement*> Chain;
    for (const TMarroElement* A = Parent; A; A = A->GetParent()) Chain.push_back(A);
    for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) Own_->Push(**It);
    Filter_ = Own_.get();
    Previous_ = ActiveAncestorFilter;
    ActiveAncestorFilter = Filter_;
  }
  ~TAncestorFilterScope() {
    if (Pushed_) Filter_->Pop();
    if (Own_) ActiveAncestorFilter = Previous_;
  }
  TAncestorFilterScope(const TAncestorFilterScope&) = delete;
  TAncestorFilterScope& operator=(const TAncestorFilterScope&) = delete;

  bool MayMatch(const TMarroCssSelector& Selector) const { return Filter_->MayMatch(Selector); }
  // Element becomes the ancestor of what is styled next, until the scope
  // ends.
  void EnterChildren(const TMarroElement& Element) {
    Filter_->Push(Element);
    Pushed_ = true;
  }

 private:
  // Only where the pass starts: the scopes below it stay small on the
  // stack, however deep the tree.
  std::unique_ptr<TMarroAncestorFilter> Own_;
  TMarroAncestorFilter* Filter_ = nullptr;
  TMarroAncestorFilter* Previous_ = nullptr;
  bool Pushed_ = false;
};

// Tells the generated elements of Owner that the rules of the pass (or
// refresh) reached them; one a rule removed again is told nothing.
void NoteRulesApplied(const TMarroElement& Owner, TMarroElement* const (&Generated)[2]) {
  for (TMarroElement* Element : Generated) {
    if (Element && Element->GetParent() == &Owner) Element->OwnerRulesApplied();
  }
}

}  // namespace

int32_t& TMarroCounterAmounts::operator[](int32_t Id) {
  if (Index_) {
    const auto [It, Added] = Index_->try_emplace(Id, Items_.size());
    if (Added) Items_.emplace_back(Id, 0);
    return Items_[It->second].second;
  }
  for (TItem& Item : Items_) {
    if (Item.first == Id) return Item.second;
  }
  Items_.emplace_back(Id, 0);
  if (Items_.size() >= kIndexFrom) {
    Index_ = std::make_unique<std::unordered_map<int32_t, size_t>>();
    for (size_t I = 0; I < Items_.size(); ++I) Index_->emplace(Items_[I].first, I);
  }
  return Items_.back().second;
}

const int32_t* TMarroCounterAmounts::Find(int32_t Id) const {
  if (Index_) {
    const auto It = Index_->find(Id);
    return It == Index_->end() ? nullptr : &Items_[It->second].second;
  }
  for (const TItem& Item : Items_) {
    if (Item.first == Id) return &Item.second;
  }
  return nullptr;
}

void TMarroHtmlTag::ApplyStylesheet(const TMarroStylesheet& Sheet) {
  // Generated content substitutes its var() once its element's rules are
  // applied.
  TMarroVarMemoScope VarMemo;
  // The candidate buffer is handed from element to element instead of being
  // allocated for each (a nested call simply makes its own).
  static thread_local TMarroCssSelectorRefs Spare;
  TMarroCssSelectorRefs Candidates;
  Candidates.swap(Spare);
  Candidates.clear();
  if (Sheet.Indexed) {
    // Each index list is sorted already; only a mix of lists needs sorting.
    int32_t Lists = 0;
    const auto Append = [&](const TMarroCssSelectorRefs* List) {
      if (!List || List->empty()) return;
      Candidates.insert(Candidates.end(), List->begin(), List->end());
      ++Lists;
    };
    Append(Sheet.GetSelectorsByTag(TagId));
    const std::vector<int32_t>& ClassAtoms = GetClassAtoms();
    for (size_t I = 0; I < ClassAtoms.size(); ++I) {
      // A class named twice must not bring its rules twice.
      if (I > 0 && ClassAtoms[I] == ClassAtoms[I - 1]) continue;
      Append(Sheet.GetSelectorsByClass(ClassAtoms[I]));
    }
    if (IdAtom != -1) Append(Sheet.GetSelectorsById(IdAtom));
    Append(Sheet.GetUniversalSelectors());
    if (Lists > 1) SortSelectors(Candidates);
  } else {
    for (const auto& Selector : Sheet.Selectors) {
      const TMarroCompoundSelector& Right = *Selector->Right;
      if (Right.TagId != StarStringId && Right.TagId != TagId) continue;
      if (!Right.Parts.empty() && Right.Parts[0]->Kind == askClass &&
          !SortedIntListContains(GetClassAtoms(), Right.Parts[0]->NameId))
        continue;
      Candidates.push_back(Selector.get());
    }
  }
  TAncestorFilterScope Filter(*this);
  // The ::before and ::after elements the rules styled.
  TMarroElement* Generated[2] = {nullptr, nullptr};
  for (TMarroCssSelector* Selector : Candidates) {
    // A rule that names what no ancestor carries fails at the ancestors
    // anyway; most rules of a large sheet are such for most elements.
    if (!Filter.MayMatch(*Selector)) continue;
    if (TMarroElement* Target = ApplySelector(*Selector))
      Generated[Target->GetTagId() == msid__tag_after ? 1 : 0] = Target;
  }
  NoteRulesApplied(*this, Generated);
  if (TMarroUsedSelectorList* UsedSelectors = GetUsedSelectors()) UsedSelectors->Settle();
  Candidates.clear();
  Spare.swap(Candidates);
  Filter.EnterChildren(*this);
  TMarroElement* Previous = nullptr;
  for (TMarroElement* Child : Children) {
    if (Child->GetCss()->Display == mdInlineText) continue;
    Child->ApplyStylesheet(Sheet);
    // Every element holds its declared values until its style is computed:
    // siblings the same rules declared (a table's cells) hold one set.
    if (Previous) ShareDeclaredValues(*Previous, *Child);
    Previous = Child;
  }
}

void TMarroHtmlTag::ShareDeclaredValues(const TMarroElement& Previous, TMarroElement& Next) {
  TMarroStyle* Kept = Previous.GetDeclaredStyle();
  TMarroStyle* Other = Next.GetDeclaredStyle();
  if (Kept && Other) TMarroPropertyMap::ShareIfEqual(Kept->Values, Other->Values);
}

TMarroElement* TMarroHtmlTag::ApplySelector(TMarroCssSelector& Selector) {
  const uint32_t Flags = Select(Selector, false);
  if (Flags == 0) return nullptr;
  TMarroElement* Styled = nullptr;
  TMarroUsedSelector Used(&Selector, false);
  if (MediaMatches(Selector)) {
    const bool StateDependent = (Flags & kMatchStateDependent) != 0;
    if (Flags & (kMatchBefore | kMatchAfter)) {
      if (!StateDependent || Select(Selector, true) != 0) {
        const TMarroPropertyValue& Content = Selector.Style->GetProperty(msid_content);
        const bool ContentNone = Content.Kind == pvkString && Content.Text() == "none";
        const TMarroCompoundSelector& Right = *Selector.Right;
        const bool Bare = Right.Parts.size() <= 1 && Right.TagId == StarStringId;
        // A generated element gets none of its own: a rule that also matches
        // the generated element would otherwise nest them without end.
        const bool Create = !ContentNone && !Bare && !IsBeforeAfterTag(TagId);
        TMarroElement* Target = (Flags & kMatchAfter) ? GetAfter(Create) : GetBefore(Create);
        if (Target) {
          if (ContentNone) {
            // Detached only: the document still owns it and frees it later.
            RemoveChild(Target);
          } else {
            Target->AddStyle(*Selector.Style);
            Styled = Target;
          }
        }
        Used.Applied = true;
      }
    } else if (StateDependent) {
      if (Select(Selector, true) != 0) {
        AddStyle(*Selector.Style);
        Used.Applied = true;
      }
    } else {
      AddStyle(*Selector.Style);
      Used.Applied = true;
    }
  }
  AddUsedSelector(Used);
  return Styled;
}

void TMarroHtmlTag::AddStyle(const TMarroStyle& Style) {
  DeclaredStyle.Combine(Style);
  ApplyCounterProperties(Style);
}

void TMarroHtmlTag::ApplyCounterProperties(const TMarroStyle& Style) {
  ForEachCounter(Style.GetProperty(msid_counter_reset), 0, [&](int32_t Id, int32_t Value) {
    if (!CounterResets) CounterResets = std::make_unique<TMarroCounterAmounts>();
    (*CounterResets)[Id] = Value;
    if (!CountersSuspended) ResetCounter(Id, Value);
  });
  ForEachCounter(Style.GetProperty(msid_counter_increment), 1, [&](int32_t Id, int32_t Value) {
    if (!CounterIncrements) CounterIncrements = std::make_unique<TMarroCounterAmounts>();
    int32_t& Sum = (*CounterIncrements)[Id];
    Sum = AddCounterValues(Sum, Value);
    IncrementCounter(Id, Value);
  });
}

void TMarroHtmlTag::ComputeStyles(bool Recurse) {
  TMarroVarMemoScope VarMemo;
  const uint8_t OldDisplay = Css->Display;
  const std::string StyleText = GetAttr("style");
  if (!StyleText.empty()) DeclaredStyle.ParseDeclarations(StyleText, std::string());
  DeclaredStyle.ResolveVars(this);
  // The failures and cycles kept for descendants are read by no one where
  // the element holds only text: a paragraph that breaks a rule's cycle of
  // 400 custom properties kept some 150 of them, 0.04 MB. Invariant: an
  // element whose style resolves var() is among its parent's children when
  // the parent's style is computed (styles are computed from an element
  // down through its children, its ::before and ::after among them), so
  // every element that reads the records finds them.
  if (DeclaredStyle.FailedCustom &&
      std::all_of(Children.begin(), Children.end(),
                  [](const TMarroElement* Child) { return Child->IsText(); }))
    DeclaredStyle.FailedCustom.reset();
  DeclaredStyle.ShrinkToFit();
  GetCssWritable().Compute(*this, Document);
  if (Css->Display != OldDisplay) {
    // Whether the element counts as a sibling for the structural selectors.
    if (OldDisplay == mdInlineText || Css->Display == mdInlineText) NoteSelectorInputChange();
    if (Document) Document->InvalidateRenderTree();
  }
  if (Recurse) ComputeChildStyles();
}

void TMarroHtmlTag::ComputeChildStyles() {
  TMarroElement* Previous = nullptr;
  for (TMarroElement* Child : Children) {
    Child->ComputeStyles(true);
    // Neighbouring runs copy the same fields from this element: they
    // share one record again where a change of style had parted them.
    if (Previous && Previous->IsText() && Child->IsText()) {
      TMarroElText::ShareStyle(static_cast<const TMarroElText&>(*Previous),
                               static_cast<TMarroElText&>(*Child));
    } else if (Previous) {
      ShareStyle(*Previous, *Child);
      ShareDeclaredValues(*Previous, *Child);
    }
    Previous = Child;
  }
}

void TMarroHtmlTag::OwnCss() {
  TMarroCssRecord Own = TMarroCssRecord::Create();
  Own->CopyValues(*Css);
  Css = std::move(Own);
}

void TMarroHtmlTag::ShareStyle(const TMarroElement& Previous, TMarroElement& Next) {
  // The display first: it rules out almost every pair without a cast.
  const TMarroCssProperties& A = *Previous.GetCss();
  if (A.Display != mdTableCell && A.Display != mdTableRow) return;
  const auto* PreviousTag = dynamic_cast<const TMarroHtmlTag*>(&Previous);
  auto* NextTag = dynamic_cast<TMarroHtmlTag*>(&Next);
  if (!PreviousTag || !NextTag || NextTag->Css == PreviousTag->Css) return;
  if (PreviousTag->TagId != NextTag->TagId || PreviousTag->IsReplaced() || NextTag->IsReplaced())
    return;
  if (!NextTag->Css->SameValues(A)) return;
  NextTag->Css = PreviousTag->Css;
}

void TMarroHtmlTag::RefreshStyles() {
  for (TMarroElement* Child : Children) {
    if (Child->GetCss()->Display != mdInlineText) Child->RefreshStyles();
  }
  DeclaredStyle.Clear();
  UndoCounters();
  // The first pass's order: the master sheet's rules, the element's own
  // hints, then the author and user rules. The descendants declared their
  // own hints in their refresh above.
  TMarroUsedSelectorList* UsedSelectors = GetUsedSelectors();
  const size_t Count = UsedSelectors ? UsedSelectors->size() : 0;
  TMarroElement* Generated[2] = {nullptr, nullptr};
  for (size_t I = 0; I < Count; ++I) {
    if (static_cast<int32_t>(I) == HintsPosition) DeclareHints();
    UsedSelectors->SetApplied(I, false);
    const TMarroCssSelector& Selector = *(*UsedSelectors)[I].Selector;
    if (!MediaMatches(Selector)) continue;
    const uint32_t Flags = Select(Selector, false);
    if (Flags == 0) continue;
    if ((Flags & kMatchStateDependent) && Select(Selector, true) == 0) continue;
    if (Flags & (kMatchBefore | kMatchAfter)) {
      TMarroElement* Target = (Flags & kMatchAfter) ? GetAfter(false) : GetBefore(false);
      if (Target) {
        Target->AddStyle(*Selector.Style);
        Generated[(Flags & kMatchAfter) ? 1 : 0] = Target;
      }
    } else {
      AddStyle(*Selector.Style);
      UsedSelectors->SetApplied(I, true);
    }
  }
  if (static_cast<int32_t>(Count) <= HintsPosition) DeclareHints();
  NoteRulesApplied(*this, Generated);
  if (IsBeforeAfterTag(TagId)) return;
  for (TMarroElement* Generated : {GetBefore(false), GetAfter(false)}) {
    if (auto* Tag = dynamic_cast<TMarroHtmlTag*>(Generated)) Tag->RedoCounters();
  }
  RedoCounters();
}

void TMarroHtmlTag::UndoCounters() {
  if (CounterIncrements) {
    for (const auto& [Id, Sum] : *CounterIncrements) IncrementCounter(Id, NegateCounterValue(Sum));
    CounterIncrements.reset();
  }
  if (!CountersSuspended) {
    CountersSuspended = true;
    PreviousCounterResets = std::move(CounterResets);
  }
}

void TMarroHtmlTag::RedoCounters() {
  if (!CountersSuspended) return;
  CountersSuspended = false;
  if (CounterResets) {
    for (const auto& [Id, C] : *CounterResets) {
      const bool HadReset = PreviousCounterResets && PreviousCounterResets->count(Id);
      const TMarroCounterMap* Counters = GetCounters();
      const bool HasCounter = Counters && Counters->count(Id);
      if (HadReset && HasCounter) {
        const int32_t O = PreviousCounterResets->at(Id);
        // The increments made since the reset are kept.
        if (O != C)
          ResetCounter(
              Id, AddCounterValues(AddCounterValues(Counters->at(Id), C), NegateCounterValue(O)));
      } else {
        const int32_t I =
            CounterIncrements && CounterIncrements->count(Id) ? CounterIncrements->at(Id) : 0;
        if (I != 0) IncrementCounter(Id, NegateCounterValue(I));
        ResetCounter(Id, C);
        if (I != 0) IncrementCounter(Id, I);
      }
    }
  }
  if (PreviousCounterResets && GetCounters()) {
    for (const auto& [Id, Value] : *PreviousCounterResets) {
      if (!CounterResets || !CounterResets->count(Id)) ForgetCounter(Id);
    }
  }
  PreviousCounterResets.reset();
}

}  // namespace marro
