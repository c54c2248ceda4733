// The tree's node record: a fixed header, then the internal data area that
// descendant classes reserve, then the owner's user data, all in one block.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/enum_set.h"

namespace vorel {

enum TVorelNodeState : uint8_t {
  vsInitialized,
  vsChecking,
  vsDisabled,
  vsDeleting,
  vsExpanded,
  vsHasChildren,
  vsVisible,
  vsSelected,
  vsOnFreeNodeCallRequired,
  vsAllChildrenHidden,
  vsClearing,
  vsMultiline,
  vsHeightMeasured,
  vsToggling,
  vsFiltered
};

// A node's 16 state bits. The GUI thread is the only writer; the cache
// builder reads them from its own thread while the GUI thread may mark nodes
// initialised or selected, so every access is a relaxed atomic one (a plain
// load or store on common hardware).
class TVorelNodeStates {
 public:
  TVorelNodeStates() = default;
  TVorelNodeStates(std::initializer_list<TVorelNodeState> values) {
    for (TVorelNodeState v : values) bits_ |= Bit(v);
  }

  bool Contains(TVorelNodeState v) const { return (Bits() & Bit(v)) != 0; }
  // True when any of the given states is set.
  bool ContainsAny(TVorelNodeStates o) const { return (Bits() & o.Bits()) != 0; }
  void Include(TVorelNodeState v) { Store(Bits() | Bit(v)); }
  void Exclude(TVorelNodeState v) { Store(Bits() & ~Bit(v)); }
  void Exclude(TVorelNodeStates o) { Store(Bits() & ~o.Bits()); }
  void Set(TVorelNodeStates o) { Store(o.Bits()); }
  uint16_t Bits() const {
    return std::atomic_ref<uint16_t>(const_cast<uint16_t&>(bits_)).load(std::memory_order_relaxed);
  }
  bool operator==(const TVorelNodeStates& o) const { return Bits() == o.Bits(); }

 private:
  static constexpr uint16_t Bit(TVorelNodeState v) { return static_cast<uint16_t>(1u << v); }
  void Store(uint16_t b) {
    std::atomic_ref<uint16_t>(bits_).store(static_cast<uint16_t>(b), std::memory_order_relaxed);
  }
  alignas(std::atomic_ref<uint16_t>::required_alignment) uint16_t bits_ = 0;
};

// What the owner answers from OnInitNode.
enum TVorelNodeInitState : uint8_t {
  ivsDisabled,
  ivsExpanded,
  ivsHasChildren,
  ivsMultiline,
  ivsSelected,
  ivsFiltered,
  ivsReInit
};
using TVorelNodeInitStates = base::EnumSet<TVorelNodeInitState>;

enum TCheckState : uint8_t {
  csUncheckedNormal,
  csUncheckedPressed,
  csCheckedNormal,
  csCheckedPressed,
  csMixedNormal,
  csMixedPressed
};

enum TCheckType : uint8_t { ctNone, ctTriStateCheckBox, ctCheckBox, ctRadioButton };

struct TVorelNode;
using PVorelNode = TVorelNode*;

struct TVorelNode {
  uint32_t Index;       // position among the siblings, 0-based
  uint32_t ChildCount;  // direct children (or the count the owner announced)
  uint16_t NodeHeight;  // height of the node's own row
  TVorelNodeStates States;
  uint8_t Align;  // vertical anchor of button and images, percent of the row height
  TCheckState CheckState;
  TCheckType CheckType;
  uint8_t Dummy;
  uint32_t TotalCount;   // 1 + TotalCount of every child
  uint32_t TotalHeight;  // NodeHeight + TotalHeight of the visible children while expanded
  PVorelNode Parent;     // the root for top-level nodes; nil for the root itself
  PVorelNode PrevSibling;
  PVorelNode NextSibling;
  PVorelNode FirstChild;
  PVorelNode LastChild;
  // The internal data area and then the user data follow.
};

// Bytes of the header; the internal data area starts here.
constexpr uint32_t NodeHeaderSize = sizeof(TVorelNode);
static_assert(NodeHeaderSize % 8 == 0, "the data areas behind the header stay 8-byte aligned");

using TNodeArray = std::vector<PVorelNode>;

}  // namespace vorel
