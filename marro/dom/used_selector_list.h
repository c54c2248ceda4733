// The selectors that matched an element when style sheets were applied, in
// the order they matched, each with whether its rule was applied.
//
// Siblings usually match the same rules in the same order: a list of a
// hundred items with many structural rules records the same sequence for
// every item, and only which of them applied differs. So the sequence of
// selectors is kept in storage that equal lists share, and each list holds
// only its length in it and its applied flags. A list that grows the way a
// stored sequence goes on only counts further; one that departs from it
// copies what it shares first.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "marro/css/css_selector.h"

namespace marro {

class TMarroUsedSelectorList {
 public:
  TMarroUsedSelectorList() = default;
  TMarroUsedSelectorList(const TMarroUsedSelectorList&) = delete;
  TMarroUsedSelectorList& operator=(const TMarroUsedSelectorList&) = delete;
  ~TMarroUsedSelectorList() { clear(); }

  size_t size() const { return Size_; }
  bool empty() const { return Size_ == 0; }
  TMarroUsedSelector operator[](size_t I) const {
    return TMarroUsedSelector(Seq_->Selectors[I], GetApplied(I));
  }
  bool GetApplied(size_t I) const { return (Word(I) >> (I % 64)) & 1; }
  void SetApplied(size_t I, bool On) {
    const uint64_t Bit = uint64_t{1} << (I % 64);
    if (On) {
      Word(I) |= Bit;
    } else {
      Word(I) &= ~Bit;
    }
  }
  void push_back(const TMarroUsedSelector& Used);
  void clear();
  // Once the list stopped growing for a while: a sequence of its own gives
  // way to an equal one settled lately on this thread, or is offered to the
  // lists that follow.
  void Settle();
  // Whether the two lists keep their sequences in one storage.
  bool SharesSequenceWith(const TMarroUsedSelectorList& Other) const {
    return Seq_ && Seq_ == Other.Seq_;
  }

 private:
  // A document may be freed on another thread than the one that styled it,
  // whose recent sequences still count theirs: the count is atomic, as that
  // of the computed groups is.
  struct TSequence {
    std::atomic<uint32_t> Refs{1};
    std::vector<TMarroCssSelector*> Selectors;
  };
  static void Retain(TSequence* Seq) {
    if (Seq) Seq->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  static void Release(TSequence* Seq) {
    if (Seq && Seq->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Seq;
  }
  friend struct TRecentSequences;

  // Grows by Selector within a stored sequence, when one goes on that way.
  bool Follow(TMarroCssSelector* Selector);
  // Grows by Selector in storage of its own.
  void Append(TMarroCssSelector* Selector);

  // The applied flags of records I, one bit each: the first 64 here.
  uint64_t& Word(size_t I) { return I < 64 ? Applied_ : (*MoreApplied_)[I / 64 - 1]; }
  uint64_t Word(size_t I) const { return I < 64 ? Applied_ : (*MoreApplied_)[I / 64 - 1]; }

  // The list's selectors are the first Size_ of Seq_.
  TSequence* Seq_ = nullptr;
  uint32_t Size_ = 0;
  uint64_t Applied_ = 0;
  // Past 64 records, which few elements reach.
  std::unique_ptr<std::vector<uint64_t>> MoreApplied_;
};

}  // namespace marro
