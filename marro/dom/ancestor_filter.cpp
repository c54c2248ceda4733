#include "marro/dom/ancestor_filter.h"

#include "marro/dom/html_tag.h"

namespace marro {

void TMarroAncestorFilter::Push(const TMarroElement& Element) {
  Frames_.push_back({&Element, Names_.size()});
  // Elements of other kinds match no compound: their names would only let
  // more rules through.
  const auto* Tag = dynamic_cast<const TMarroHtmlTag*>(&Element);
  if (!Tag) return;
  if (Tag->TagId >= 0) Names_.push_back(Tag->TagId);
  if (Tag->IdAtom >= 0) Names_.push_back(Tag->IdAtom);
  const std::vector<int32_t>& Classes = Tag->GetClassAtoms();
  Names_.insert(Names_.end(), Classes.begin(), Classes.end());
  for (size_t I = Frames_.back().FirstName; I < Names_.size(); ++I) Add(Names_[I]);
}

void TMarroAncestorFilter::Pop() {
  if (Frames_.empty()) return;
  const size_t First = Frames_.back().FirstName;
  for (size_t I = First; I < Names_.size(); ++I) Remove(Names_[I]);
  Names_.resize(First);
  Frames_.pop_back();
}

thread_local TMarroAncestorFilter* ActiveAncestorFilter = nullptr;

namespace {

// Lists in lists deeper than this are taken as matching.
constexpr int32_t kMaxListDepth = 8;

}  // namespace

// Right-to-left matching meets the compounds left of descendant and child
// combinators at ancestors (of the element or of a sibling of it or of an
// ancestor), as AncestorNames are read; what matches them is pushed.
bool TMarroAncestorFilter::AncestorListsMayMatch(const TMarroCssSelector& Selector,
                                                 int32_t Depth) const {
  if (Depth >= kMaxListDepth) return true;
  for (const TMarroCssSelector* Link = &Selector; Link->Left; Link = Link->Left) {
    if (Link->Combinator != kCombinatorDescendant && Link->Combinator != kCombinatorChild)
      continue;
    const TMarroCompoundSelector* Compound = Link->Left->Right;
    if (Compound && !MayBeAncestor(*Compound, Depth)) return false;
  }
  return true;
}

bool TMarroAncestorFilter::MayBeAncestor(const TMarroCompoundSelector& Compound,
                                         int32_t Depth) const {
  if (Compound.TagId != StarStringId && !Contains(Compound.TagId)) return false;
  for (const TMarroAttrSelector* Part : Compound.Parts) {
    if (Part->Kind == askId || Part->Kind == askClass) {
      if (!Contains(Part->NameId)) return false;
      continue;
    }
    if (Part->Kind != askPseudoClass || Part->NameId != msid_is || !Part->Nested) continue;
    bool Some = false;
    if (Part->NestedClasses) {
      const int32_t Count = Part->NestedClasses[0];
      for (int32_t I = 1; I <= Count && !Some; ++I) Some = Contains(Part->NestedClasses[I]);
    } else if (Depth + 1 >= kMaxListDepth) {
      Some = true;
    } else {
      // The ancestor matches one of the list's selectors itself: its
      // rightmost compound there, the rest further up.
      for (const auto& Alternative : *Part->Nested) {
        if (Alternative->Right && MayBeAncestor(*Alternative->Right, Depth + 1) &&
            MayMatchAt(*Alternative, Depth + 1)) {
          Some = true;
          break;
        }
      }
    }
    if (!Some) return false;
  }
  return true;
}

void TMarroAncestorFilter::Add(int32_t Name) {
  if (2 * (Used_ + 1) > Slots_.size()) Grow();
  TSlot& Slot = Slots_[Find(Name)];
  if (Slot.Name == kNoName) {
    Slot.Name = Name;
    ++Used_;
  }
  ++Slot.Count;
}

void TMarroAncestorFilter::Remove(int32_t Name) {
  if (Slots_.empty()) return;
  TSlot& Slot = Slots_[Find(Name)];
  if (Slot.Name == Name && Slot.Count != 0) --Slot.Count;
}

void TMarroAncestorFilter::Grow() {
  // Names no ancestor holds any more are left behind, and the table is made
  // a quarter full of the rest: its size follows the names of one ancestor
  // chain, not those of the whole document, and a rebuild comes only after
  // at least as many names were added as it keeps.
  size_t Live = 0;
  for (const TSlot& Slot : Slots_) Live += Slot.Name != kNoName && Slot.Count != 0;
  size_t Size = 64;
  while (Size < 4 * (Live + 1)) Size *= 2;
  std::vector<TSlot> Old(Size, TSlot{kNoName, 0});
  Old.swap(Slots_);
  Used_ = 0;
  for (const TSlot& Slot : Old) {
    if (Slot.Name == kNoName || Slot.Count == 0) continue;
    Slots_[Find(Slot.Name)] = Slot;
    ++Used_;
  }
}

}  // namespace marro
