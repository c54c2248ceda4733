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
  // One that holds the first Size selectors of Seq (none when Size is 0)
  // and then Selector.
  TSequence* FindGoingOn(const TSequence* Seq, size_t Size, const TMarroCssSelector* Selector) {
    for (TSequence* Slot : Slots) {
      if (!Slot || Slot->Selectors.size() <= Size || Slot->Selectors[Size] != Selector) continue;
      if (Size == 0 || Slot == Seq ||
          std::equal(Slot->Selectors.begin(), Slot->Selectors.begin() + Size,
                     Seq->Selectors.begin()))
        return Slot;
    }
    return nullptr;
  }
  TSequence* FindEqual(const TSequence& Seq) const {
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
  if (!Follow(Used.Selector)) Append(Used.Selector);
  const size_t I = Size_ - 1;
  if (I >= 64 && I % 64 == 0) {
    if (!MoreApplied_) MoreApplied_ = std::make_unique<std::vector<uint64_t>>();
    MoreApplied_->push_back(0);
  }
  SetApplied(I, Used.Applied);
}

bool TMarroUsedSelectorList::Follow(TMarroCssSelector* Selector) {
  if (Seq_ && Size_ < Seq_->Selectors.size() && Seq_->Selectors[Size_] == Selector) {
    ++Size_;
    return true;
  }
  // Storage of its own grows in place.
  if (Seq_ && Seq_->Refs.load(std::memory_order_acquire) == 1) return false;
  TSequence* GoingOn = Recent().FindGoingOn(Seq_, Size_, Selector);
  if (!GoingOn) return false;
  Retain(GoingOn);
  Release(Seq_);
  Seq_ = GoingOn;
  ++Size_;
  return true;
}

void TMarroUsedSelectorList::Append(TMarroCssSelector* Selector) {
  if (!Seq_) {
    Seq_ = new TSequence;
  } else if (Seq_->Refs.load(std::memory_order_acquire) != 1) {
    auto* Copy = new TSequence;
    Copy->Selectors.reserve(Size_ + 1);
    Copy->Selectors.assign(Seq_->Selectors.begin(), Seq_->Selectors.begin() + Size_);
    Release(Seq_);
    Seq_ = Copy;
  } else {
    // What others shared beyond this list's end is no longer theirs.
    Seq_->Selectors.resize(Size_);
  }
  Seq_->Selectors.push_back(Selector);
  ++Size_;
}

void TMarroUsedSelectorList::clear() {
  Release(Seq_);
  Seq_ = nullptr;
  Size_ = 0;
  Applied_ = 0;
  MoreApplied_.reset();
}

void TMarroUsedSelectorList::Settle() {
  // A list that ends inside a stored sequence shares it already.
  if (!Seq_ || Size_ < Seq_->Selectors.size()) return;
  TRecentSequences& Sequences = Recent();
  if (TSequence* Equal = Sequences.FindEqual(*Seq_)) {
    Retain(Equal);
    Release(Seq_);
    Seq_ = Equal;
    return;
  }
  if (Seq_->Refs.load(std::memory_order_acquire) == 1) Seq_->Selectors.shrink_to_fit();
  Sequences.Remember(Seq_);
}

}  // namespace marro
