#include "marro/dom/used_selector_list.h"

#include <algorithm>

namespace marro {

// The sequences settled last on this thread. More than one, so that
// siblings whose children are styled between them (a list item, then its
// link, then the next item) still find each other's.
struct TRecentSequences {
  static constexpr size_t kCount = 4;
  using TSequence = TMarroUsedSelectorList::TSequence;
  TSequence* Slots[kCount] = {};
  size_t Next = 0;

  ~TRecentSequences() {
    for (TSequence*& Slot : Slots) {
      TMarroUsedSelectorList::Release(Slot);
      Slot = nullptr;
    }
  }
  TSequence* Find(const TSequence& Seq) const {
    for (TSequence* Slot : Slots) {
      if (Slot && Slot != &Seq && Slot->Selectors == Seq.Selectors) return Slot;
    }
    return nullptr;
  }
  void Remember(TSequence* Seq) {
    if (std::find(std::begin(Slots), std::end(Slots), Seq) != std::end(Slots)) return;
    TMarroUsedSelectorList::Retain(Seq);
    TMarroUsedSelectorList::Release(Slots[Next]);
    Slots[Next] = Seq;
    Next = (Next + 1) % kCount;
  }
};

namespace {

TRecentSequences& Recent() {
  thread_local TRecentSequences Sequences;
  return Sequences;
}

}  // namespace

void TMarroUsedSelectorList::push_back(const TMarroUsedSelector& Used) {
  if (!Seq_) {
    Seq_ = new TSequence;
  } else if (Seq_->Refs != 1) {
    auto* Copy = new TSequence;
    Copy->Selectors.reserve(Seq_->Selectors.size() + 1);
    Copy->Selectors = Seq_->Selectors;
    Release(Seq_);
    Seq_ = Copy;
  }
  const size_t I = Seq_->Selectors.size();
  Seq_->Selectors.push_back(Used.Selector);
  if (I >= 64 && I % 64 == 0) {
    if (!MoreApplied_) MoreApplied_ = std::make_unique<std::vector<uint64_t>>();
    MoreApplied_->push_back(0);
  }
  SetApplied(I, Used.Applied);
}

void TMarroUsedSelectorList::clear() {
  Release(Seq_);
  Seq_ = nullptr;
  Applied_ = 0;
  MoreApplied_.reset();
}

void TMarroUsedSelectorList::Settle() {
  if (!Seq_) return;
  TRecentSequences& Sequences = Recent();
  if (TSequence* Equal = Sequences.Find(*Seq_)) {
    Retain(Equal);
    Release(Seq_);
    Seq_ = Equal;
    return;
  }
  Seq_->Selectors.shrink_to_fit();
  Sequences.Remember(Seq_);
}

}  // namespace marro
