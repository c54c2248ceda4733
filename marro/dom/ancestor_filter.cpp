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
