// The selection store (node pointers in address order) and check states.
#include <algorithm>

#include "vorel-tree/core.h"

namespace vorel {

bool TBaseVorelTree::SelectionIndexOf(PVorelNode Node, int32_t& Index, int32_t LowBound,
                                      int32_t HighBound) {
  if (LowBound < 0) LowBound = 0;
  if (HighBound < 0) HighBound = static_cast<int32_t>(selectionCount_) - 1;
  auto first = selection_.begin() + LowBound;
  auto last = selection_.begin() + std::max(LowBound, HighBound + 1);
  auto it = std::lower_bound(first, last, Node, std::less<PVorelNode>());
  Index = static_cast<int32_t>(it - selection_.begin());
  return it != last && *it == Node;
}

bool TBaseVorelTree::AddToSelection(PVorelNode Node, bool) {
  if (Node == nullptr || Node == root_ || selectionLocked_ || Node->States.Contains(vsSelected))
    return false;
  selection_.resize(selectionCount_);
  int32_t index = 0;
  SelectionIndexOf(Node, index, -1, -1);
  selection_.insert(selection_.begin() + index, Node);
  ++selectionCount_;
  Node->States.Include(vsSelected);
  if (OnAddToSelection) OnAddToSelection(this, Node);
  return true;
}

bool TBaseVorelTree::AddToSelection(const TNodeArray& NewItems, int32_t NewLength, bool) {
  bool added = false;
  const int32_t n = std::min<int32_t>(NewLength, static_cast<int32_t>(NewItems.size()));
  for (int32_t i = 0; i < n; ++i) added = AddToSelection(NewItems[i], false) || added;
  return added;
}

void TBaseVorelTree::RemoveFromSelectionStore(PVorelNode Node) {
  int32_t index = 0;
  if (Node == nullptr || !SelectionIndexOf(Node, index, -1, -1)) return;
  selection_.erase(selection_.begin() + index);
  --selectionCount_;
  Node->States.Exclude(vsSelected);
  DoRemoveFromSelection(Node);
}

void TBaseVorelTree::ClearSelectionStore(bool) {
  for (uint32_t i = 0; i < selectionCount_; ++i) selection_[i]->States.Exclude(vsSelected);
  selection_.clear();
  selectionCount_ = 0;
}

void TBaseVorelTree::CacheNodeForSelection(PVorelNode Node) {
  if (tempNodeCount_ == tempNodeCache_.size())
    tempNodeCache_.resize(std::max<size_t>(100, tempNodeCount_ + tempNodeCount_ / 10));
  tempNodeCache_[tempNodeCount_++] = Node;
}

void TBaseVorelTree::ClearNodeScratch() {
  tempNodeCache_.clear();
  tempNodeCount_ = 0;
}

void TBaseVorelTree::UpdateParentCheckState(PVorelNode, TCheckState) {}

TCheckState TBaseVorelTree::NextCheckState(TCheckType, TCheckState State) {
  return State;
}

void TBaseVorelTree::CommitCheckState(PVorelNode Node, TCheckState Value) {
  if (Node == nullptr || Node->CheckState == Value) return;
  Node->CheckState = Value;
  DoChecked(Node);
}

int32_t TBaseVorelTree::CheckGlyphIndex(TCheckType, TCheckState, bool) {
  return -1;
}

}  // namespace vorel
