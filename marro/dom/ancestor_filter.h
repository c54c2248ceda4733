// The names (tags, ids and classes) that the ancestors of the element being
// styled carry, counted, so that style application can pass over a rule
// whose ancestor compounds name something no ancestor has (the "ancestor
// filter" of right-to-left selector matchers) instead of trying each
// ancestor in turn with it. The counts are exact, so a rule it passes over
// can never match; a rule it lets through is matched as before.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "marro/css/css_selector.h"

namespace marro {

class TMarroElement;

class TMarroAncestorFilter {
 public:
  // Element's names join the set; Element becomes the innermost ancestor.
  void Push(const TMarroElement& Element);
  // The names of the innermost ancestor leave the set, as they were pushed.
  void Pop();
  // The innermost ancestor pushed; none when the set is empty.
  const TMarroElement* Innermost() const {
    return Frames_.empty() ? nullptr : Frames_.back().Element;
  }
  // False when some name of Selector's AncestorNames is on no pushed
  // element: then the selector matches no element whose proper ancestors
  // are exactly those pushed. Asked for every rule and element, so inline.
  bool MayMatch(const TMarroCssSelector& Selector) const {
    return MayMatchAt(Selector, 0);
  }

 private:
  struct TSlot {
    int32_t Name;
    uint32_t Count;
  };
  struct TFrame {
    const TMarroElement* Element;
    // Where its names start in Names_.
    size_t FirstName;
  };

  // String ids are never negative.
  static constexpr int32_t kNoName = INT32_MIN;

  static size_t Hash(int32_t Name, size_t Mask) {
    // Fibonacci hashing: consecutive ids spread over the table.
    return static_cast<size_t>(
               (static_cast<uint64_t>(static_cast<uint32_t>(Name)) * 0x9E3779B97F4A7C15ull) >> 32) &
           Mask;
  }
  // The slot that holds Name, else the empty slot where it would go; the
  // table must not be empty.
  size_t Find(int32_t Name) const {
    const size_t Mask = Slots_.size() - 1;
    size_t At = Hash(Name, Mask);
    while (Slots_[At].Name != Name && Slots_[At].Name != kNoName) At = (At + 1) & Mask;
    return At;
  }
  bool Contains(int32_t Name) const {
    if (Slots_.empty()) return false;
    const TSlot& Slot = Slots_[Find(Name)];
    return Slot.Name == Name && Slot.Count != 0;
  }
  // MayMatch for a selector inside Depth lists.
  bool MayMatchAt(const TMarroCssSelector& Selector, int32_t Depth) const {
    for (uint8_t I = 0; I < Selector.AncestorNameCount; ++I) {
      if (!Contains(Selector.AncestorNames[I])) return false;
    }
    return !Selector.AncestorLists || AncestorListsMayMatch(Selector, Depth);
  }
  // The :is() lists of the compounds of Selector met at ancestors: each has
  // a selector that may match some pushed element. Depth counts the lists
  // entered; past a few levels a list is let through unread.
  bool AncestorListsMayMatch(const TMarroCssSelector& Selector, int32_t Depth) const;
  // Some pushed element may match Compound: its type, id and classes are
  // pushed, and so is what its own :is() lists ask.
  bool MayBeAncestor(const TMarroCompoundSelector& Compound, int32_t Depth) const;
  void Add(int32_t Name);
  void Remove(int32_t Name);
  void Grow();

  // Open addressing with linear probing; a power of two long, at most half
  // full. A name whose count drops to 0 keeps its slot until the table is
  // rebuilt (Grow), which leaves it behind.
  std::vector<TSlot> Slots_;
  size_t Used_ = 0;
  // The names pushed, element by element.
  std::vector<int32_t> Names_;
  std::vector<TFrame> Frames_;
};

// The filter of the style pass running on this thread: it holds the proper
// ancestors of the element whose rules are being matched (its innermost
// element is that element's parent); none outside a pass.
extern thread_local TMarroAncestorFilter* ActiveAncestorFilter;

}  // namespace marro
