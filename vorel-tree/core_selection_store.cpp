// The selection store (node pointers in address order, removals marked and
// compacted later), the Selected property, check states with their
// propagation, and the long-operation counter.
#include <algorithm>
#include <cstdint>

#include "vorel-tree/core.h"
#include "vorel-tree/painting.h"

namespace vorel {

namespace {

// Node records are at least 8-byte aligned, so the lowest address bit is
// free to mark an entry for removal. A marked entry still sorts between its
// neighbours.
PVorelNode Marked(PVorelNode Node) {
  // Setting the bit raises the address by one, so 0x1000 becomes 0x1001. That is above the node
  // itself and below any other node's address, so marking an entry in place keeps the array
  // sorted. Marking a marked pointer changes nothing.
  return reinterpret_cast<PVorelNode>(reinterpret_cast<uintptr_t>(Node) | 1u);
}
bool IsMarked(PVorelNode Node) {
  // A marked pointer must never be dereferenced, so code that walks the store has to test for this
  // or compact first.
  return (reinterpret_cast<uintptr_t>(Node) & 1u) != 0;
}

// Partition sort by address, pivot in the middle.
void QuickSortNodes(TNodeArray& Nodes, int32_t L, int32_t R) {
  // Each pass partitions L .. R, recurses into one part and loops on the other. An empty or
  // one-entry range ends the loop at once.
  while (L < R) {
    int32_t i = L;
    int32_t j = R;
    const PVorelNode pivot = Nodes[static_cast<size_t>(L + (R - L) / 2)];
    // std::less gives a total order over unrelated pointers, which the built-in < does not
    // promise. SelectionIndexOf searches with the same order, so the two have to stay alike.
    std::less<PVorelNode> less;
    while (i <= j) {
      while (less(Nodes[static_cast<size_t>(i)], pivot)) ++i;
      while (less(pivot, Nodes[static_cast<size_t>(j)])) --j;
      // Equal entries are swapped as well, and both indices move on, so a run of the same node
      // cannot stall the loop.
      if (i <= j) {
        std::swap(Nodes[static_cast<size_t>(i)], Nodes[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller half so the depth stays logarithmic.
    if (j - L < R - i) {
      QuickSortNodes(Nodes, L, j);
      L = i;
    } else {
      QuickSortNodes(Nodes, i, R);
      R = j;
    }
  }
}

bool IsCheckBoxType(TCheckType Type) {
  return Type == ctTriStateCheckBox || Type == ctCheckBox;
}

// Clears a node state when leaving a scope, also on an exception.
class TNodeStateScope {
 public:
  // The destructor clears the state even if it was set before this scope, so a caller has to check
  // that it is not set yet, as ChangeCheckState does with vsChecking.
  TNodeStateScope(PVorelNode Node, TVorelNodeState State) : node_(Node), state_(State) {
    node_->States.Include(state_);
  }
  ~TNodeStateScope() { node_->States.Exclude(state_); }
  TNodeStateScope(const TNodeStateScope&) = delete;
  TNodeStateScope& operator=(const TNodeStateScope&) = delete;

 private:
  PVorelNode node_;
  TVorelNodeState state_;
};

}  // namespace

// --- the store ---

bool TBaseVorelTree::SelectionIndexOf(PVorelNode Node, int32_t& Index, int32_t LowBound,
                                      int32_t HighBound) {
  // A negative bound stands for that end of the store, so -1, -1 searches all of it. A caller that
  // means an empty range must not pass -1 as HighBound.
  if (LowBound < 0) LowBound = 0;
  if (HighBound < 0) HighBound = static_cast<int32_t>(selectionCount_) - 1;
  auto first = selection_.begin() + LowBound;
  // With an empty store HighBound is -1 here, and the range becomes empty instead of ending before
  // it starts.
  auto last = selection_.begin() + std::max(LowBound, HighBound + 1);
  auto it = std::lower_bound(first, last, Node, std::less<PVorelNode>());
  // Index is set on a miss too: it is where Node would have to be inserted. A marked entry for
  // Node does not match, and the position found then lies just before it.
  Index = static_cast<int32_t>(it - selection_.begin());
  return it != last && *it == Node;
}

uint32_t TBaseVorelTree::CompactMarkedNodes() {
  // remove_if keeps the order of the remaining entries. The vector itself does not shrink:
  // selectionCount_ alone says how many entries count, and what lies behind it is leftover.
  auto end = std::remove_if(selection_.begin(), selection_.begin() + selectionCount_, IsMarked);
  selectionCount_ = static_cast<uint32_t>(end - selection_.begin());
  return selectionCount_;
}

bool TBaseVorelTree::AddToSelectionStore(TNodeArray& NewItems, int32_t NewLength,
                                         bool ForceInsert) {
  int32_t length = std::clamp<int32_t>(NewLength, 0, static_cast<int32_t>(NewItems.size()));
  // A forced insert skips the disabled, level and sibling tests, and OnAddToSelection also runs
  // for a node that turns out to be stored already.
  if (ForceInsert) {
    for (int32_t i = 0; i < length; ++i) {
      PVorelNode& node = NewItems[static_cast<size_t>(i)];
      node->States.Include(vsSelected);
      if (OnAddToSelection) OnAddToSelection(this, node);
      // A node the store already holds keeps its one entry.
      int32_t index = 0;
      // The node is marked in the caller's array, not in the store, so that the clean-up below
      // drops it.
      if (SelectionIndexOf(node, index, -1, -1)) node = Marked(node);
    }
  } else {
    const TVRSelectionOptions options = options_->SelectionOptions();
    const bool levelConstraint = options.Contains(toLevelSelectConstraint);
    const bool siblingConstraint = options.Contains(toSiblingSelectConstraint);
    if (length > 0) {
      // The first node offered fixes the level when none is set yet. ClearSelectionStore puts it
      // back to -1, which lets the next selection choose a level again.
      if (levelConstraint && lastSelectionLevel_ < 0)
        lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(NewItems[0]));
      // This also guarantees that rangeAnchor_ is set before the sibling test in the loop reads
      // its Parent.
      if (siblingConstraint && rangeAnchor_ == nullptr) rangeAnchor_ = NewItems[0];
    }
    for (int32_t i = 0; i < length; ++i) {
      PVorelNode& node = NewItems[static_cast<size_t>(i)];
      // vsSelected is set as soon as a node is accepted, so a second occurrence in the same array
      // is rejected here and raises no second event.
      const bool rejected =
          node->States.Contains(vsSelected) || node->States.Contains(vsDisabled) ||
          (levelConstraint && static_cast<int32_t>(GetNodeLevel(node)) != lastSelectionLevel_) ||
          (siblingConstraint && node->Parent != rangeAnchor_->Parent);
      if (rejected) {
        node = Marked(node);
        continue;
      }
      node->States.Include(vsSelected);
      if (OnAddToSelection) OnAddToSelection(this, node);
    }
  }
  // Drop the rejected entries; the same node given twice counts once.
  auto end = std::remove_if(NewItems.begin(), NewItems.begin() + length, IsMarked);
  length = static_cast<int32_t>(end - NewItems.begin());
  // Nothing new means that the store has not been touched, and the callers take false as a sign to
  // skip repainting and the change notification.
  if (length == 0) return false;
  QuickSortNodes(NewItems, 0, length - 1);
  // The forced path can still hold the same node twice, because the store does not contain either
  // copy while the loop runs. Sorting has made them neighbours, which std::unique needs.
  length = static_cast<int32_t>(std::unique(NewItems.begin(), NewItems.begin() + length) -
                                NewItems.begin());

  // Merge from the back: each new node's insertion point splits off the block
  // of the store that moves up by the number of new nodes still to place.
  const int32_t oldCount = static_cast<int32_t>(selectionCount_);
  // Resizing to the exact total also cuts off or reuses leftovers that an earlier compaction left
  // behind selectionCount_.
  selection_.resize(static_cast<size_t>(oldCount + length));
  int32_t high = oldCount - 1;
  // Store 10, 30, 50 with new 20, 40: for 40 the index is 2, so 50 moves up by two and 40 lands at
  // 2 + 1 = 3. For 20 the index is 1, so 30 moves up by one and 20 lands at 1. The result is 10,
  // 20, 30, 40, 50.
  for (int32_t n = length - 1; n >= 0; --n) {
    PVorelNode node = NewItems[static_cast<size_t>(n)];
    int32_t index = 0;
    // Once high is -1 all old entries have been placed. Passing it on would search the whole
    // store, so index stays 0 and the remaining new nodes fill the slots 0 .. n.
    if (high >= 0) SelectionIndexOf(node, index, 0, high);
    // Entries index .. high move up by n + 1.
    std::move_backward(selection_.begin() + index, selection_.begin() + high + 1,
                       selection_.begin() + high + 1 + n + 1);
    selection_[static_cast<size_t>(index + n)] = node;
    // Later nodes in this loop have lower addresses, so entries from index on are final and the
    // next search can stop before them.
    high = index - 1;
  }
  selectionCount_ = static_cast<uint32_t>(oldCount + length);
  return true;
}

bool TBaseVorelTree::AddToSelection(PVorelNode Node, bool) {
  if (selectionLocked_ || Node == nullptr || Node == root_) return false;
  // AddToSelectionStore marks and reorders the array it is given, so the node goes into a scratch
  // array that is filled anew for each call.
  singletonNodeArray_.assign(1, Node);
  if (!AddToSelectionStore(singletonNodeArray_, 1, false)) return false;
  InvalidateNodeRow(Node);
  Change(Node);
  return true;
}

bool TBaseVorelTree::AddToSelection(const TNodeArray& NewItems, int32_t NewLength,
                                    bool ForceInsert) {
  if (selectionLocked_) return false;
  // The copy protects the caller's array from the marking and sorting in AddToSelectionStore. The
  // clamp tolerates a length that is negative or beyond the array.
  TNodeArray items(
      NewItems.begin(),
      NewItems.begin() + std::clamp<int32_t>(NewLength, 0, static_cast<int32_t>(NewItems.size())));
  const uint32_t before = selectionCount_;
  if (!AddToSelectionStore(items, static_cast<int32_t>(items.size()), ForceInsert)) return false;
  // With a single addition the accepted node has been moved to items[0], whatever its place in the
  // input, so one row is enough to repaint. For several nodes the change is reported with a null
  // node.
  if (selectionCount_ - before == 1) {
    InvalidateNodeRow(items[0]);
    Change(items[0]);
  } else {
    if (HandleAllocated()) Invalidate();
    Change(nullptr);
  }
  return true;
}

void TBaseVorelTree::RemoveFromSelectionStore(PVorelNode Node) {
  int32_t index = 0;
  if (Node == nullptr || !SelectionIndexOf(Node, index, -1, -1)) return;
  Node->States.Exclude(vsSelected);
  // The entry is marked in place, which keeps the order and costs no shifting. Until the store is
  // compacted, selectionCount_ still includes it.
  selection_[static_cast<size_t>(index)] = Marked(Node);
  DoRemoveFromSelection(Node);
  ScheduleChangeEvent(false, Node, crIgnore);
  // Inside an update the store is compacted once at its end; outside, the
  // count must stay the selection's size.
  if (updateCount_ == 0) CompactMarkedNodes();
}

void TBaseVorelTree::ClearSelectionStore(bool) {
  // Removals inside an update leave marked pointers behind, and the loop below dereferences every
  // entry, so they have to go first.
  if (updateCount_ > 0) CompactMarkedNodes();
  // The test comes before the decrement, so the unsigned index runs from the last entry down to 0
  // and an empty store skips the loop.
  for (uint32_t i = selectionCount_; i-- > 0;) {
    PVorelNode node = selection_[i];
    node->States.Exclude(vsSelected);
    DoRemoveFromSelection(node);
  }
  rangeAnchor_ = nullptr;
  selection_.clear();
  selectionCount_ = 0;
  lastSelectionLevel_ = -1;
  DoStateChange({}, {tsClearPending});
}

void TBaseVorelTree::ClearSelectionNotify() {
  if (selectionCount_ == 0) return;
  ClearSelectionStore(false);
  if (HandleAllocated()) Invalidate();
  Change(nullptr);
}

void TBaseVorelTree::CacheNodeForSelection(PVorelNode Node) {
  // The array's size serves as capacity, and tempNodeCount_ is the part in use. It starts at 100
  // slots and then grows by a tenth: when 100 are full it becomes 110.
  if (tempNodeCount_ == tempNodeCache_.size())
    tempNodeCache_.resize(std::max<size_t>(100, tempNodeCount_ + tempNodeCount_ / 10));
  tempNodeCache_[tempNodeCount_++] = Node;
}

void TBaseVorelTree::ClearNodeScratch() {
  tempNodeCache_.clear();
  tempNodeCount_ = 0;
}

bool TBaseVorelTree::SetSelected(PVorelNode Node, bool Value) {
  if (selectionLocked_ || Node == nullptr || Node == root_) return false;
  // A node that is already in the wanted state counts as success without any notification; false
  // is kept for a locked selection, a null node and the root.
  if (Node->States.Contains(vsSelected) == Value) return true;
  if (Value) {
    if (selectionCount_ == 0)
      rangeAnchor_ = Node;
    else if (!options_->SelectionOptions().Contains(toMultiSelect))
      ClearSelectionStore(false);
    AddToSelection(Node, true);
    if (focusedColumn_ < 0 && header_->MainColumn() >= 0) focusedColumn_ = header_->MainColumn();
    // In single selection ClearSelectionStore has just dropped the anchor, so it is set again to
    // the node now selected.
    if (rangeAnchor_ == nullptr) rangeAnchor_ = Node;
  } else {
    RemoveFromSelectionStore(Node);
    Change(Node);
    if (selectionCount_ == 0) rangeAnchor_ = nullptr;
  }
  if (FullyVisible(Node) && !IsHiddenByFilter(Node)) InvalidateNodeRow(Node);
  return true;
}

void TBaseVorelTree::EnsureNodeSelected() {
  if (!options_->SelectionOptions().Contains(toAlwaysSelectNode) || selectionCount_ > 0 ||
      selectionLocked_)
    return;
  // A remembered node takes precedence. The fallback to the first visible node applies only while
  // the control has the focus.
  PVorelNode node = nextNodeToSelect_;
  if (node == nullptr && Focused()) node = GetFirstVisible(nullptr, true, false);
  if (node != nullptr) SetSelected(node, true);
}

// --- check states ---

TCheckState TBaseVorelTree::NextCheckState(TCheckType CheckType, TCheckState State) {
  switch (CheckType) {
    case ctCheckBox:
      return State == csCheckedNormal || State == csCheckedPressed ? csUncheckedNormal
                                                                   : csCheckedNormal;
    // The cycle is unchecked, checked, mixed and back to unchecked. Pressed variants step like
    // their normal ones, and a radio button can only go to checked, since another button has to
    // release it.
    case ctTriStateCheckBox:
      if (State == csUncheckedNormal || State == csUncheckedPressed) return csCheckedNormal;
      if (State == csCheckedNormal || State == csCheckedPressed) return csMixedNormal;
      return csUncheckedNormal;
    case ctRadioButton:
      return csCheckedNormal;
    case ctNone:
      break;
  }
  return csMixedNormal;
}

void TBaseVorelTree::SetCheckState(PVorelNode Node, TCheckState Value) {
  if (Node == nullptr || Node == root_ || Node->CheckState == Value ||
      Node->States.Contains(vsDisabled))
    return;
  // DoChecking can refuse the change, and then nothing is stored. DoChecked runs after the state
  // has been committed.
  if (DoChecking(Node, Value)) CommitCheckState(Node, Value);
}

void TBaseVorelTree::SetCheckType(PVorelNode Node, TCheckType Value) {
  if (Node == nullptr || Node == root_ || Node->CheckType == Value) return;
  Node->CheckType = Value;
  InvalidateNodeRow(Node);
}

void TBaseVorelTree::CommitCheckState(PVorelNode Node, TCheckState Value) {
  if (ChangeCheckState(Node, Value)) DoChecked(Node);
}

bool TBaseVorelTree::ChangeCheckState(PVorelNode Node, TCheckState Value) {
  if (Node == nullptr || Node == root_ || Node->States.Contains(vsChecking)) return false;
  // While this flag is set a nested change of the same node is refused, and children changed from
  // here do not recalculate this node, because the parent step below skips a parent that is being
  // checked.
  TNodeStateScope checking(Node, vsChecking);
  if (!Node->States.Contains(vsInitialized))
    InitNode(Node);
  else if (Node->CheckState == Value)
    return false;

  // Nested changes share one tsCheckPropagation period: the outermost call enters the state and
  // the last scope to end leaves it, also when an event throws.
  if (checkPropagationCount_++ == 0) DoStateChange({tsCheckPropagation});
  struct TPropagationScope {
    TBaseVorelTree* Tree;
    ~TPropagationScope() {
      if (--Tree->checkPropagationCount_ == 0) Tree->DoStateChange({}, {tsCheckPropagation});
    }
  } propagation{this};

  const bool tracking = options_->AutoOptions().Contains(toAutoTristateTracking);
  if (Node->CheckType == ctTriStateCheckBox && tracking &&
      (Value == csUncheckedNormal || Value == csCheckedNormal) &&
      (Node->ChildCount > 0 || Node->FirstChild != nullptr)) {
    bool anyMixed = false;
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (PVorelNode child = GetFirstChild(Node); child != nullptr; child = GetNextSibling(child)) {
      if (!IsCheckBoxType(child->CheckType)) continue;
      SetCheckState(child, Value);
      // The child's state is read back because the request may have had no effect: a disabled
      // child or a refusal in DoChecking keeps the old one. If checking two children leaves one
      // unchecked, this node becomes mixed.
      switch (child->CheckState) {
        case csMixedNormal:
          anyMixed = true;
          break;
        case csCheckedNormal:
          anyChecked = true;
          break;
        case csUncheckedNormal:
          anyUnchecked = true;
          break;
        default:
          break;  // a pressed state counts as none of them
      }
    }
    if (anyMixed)
      Value = csMixedNormal;
    else if (anyChecked)
      Value = anyUnchecked ? csMixedNormal : csCheckedNormal;
  }

  if (Node->CheckType == ctRadioButton && Value == csCheckedNormal) {
    // The siblings are written directly, without DoChecking or DoChecked, and their rows are
    // covered by the full repaint that follows.
    for (PVorelNode sibling = Node->Parent->FirstChild; sibling != nullptr;
         sibling = sibling->NextSibling)
      if (sibling != Node && sibling->CheckType == ctRadioButton)
        sibling->CheckState = csUncheckedNormal;
    if (HandleAllocated()) Invalidate();
  }

  // The state is stored before the parent is updated. If the parent then passes the same state
  // down to its children, SetCheckState finds this node already equal and stops there.
  Node->CheckState = Value;
  PVorelNode parent = Node->Parent;
  // The parent's check type is read just below, and initialising the node gives the owner its
  // chance to set it.
  if (parent != root_ && !parent->States.Contains(vsInitialized)) InitNode(parent);

  bool result = true;
  if (tracking && IsCheckBoxType(Node->CheckType) && parent != root_ &&
      parent->CheckType == ctTriStateCheckBox && !parent->States.Contains(vsChecking) &&
      !parent->States.Contains(vsDisabled))
    result = UpdateParentCheckState(Node, Value);
  InvalidateNodeRow(Node);
  return result;
}

bool TBaseVorelTree::UpdateParentCheckState(PVorelNode Node, TCheckState NewCheckState) {
  PVorelNode parent = Node->Parent;
  uint32_t count = 0;
  uint32_t checked = 0;
  bool mixed = false;
  for (PVorelNode child = parent->FirstChild; child != nullptr; child = child->NextSibling) {
    if (!IsCheckBoxType(child->CheckType)) continue;
    // Node counts with the state it is about to have, so the result does not depend on whether
    // that has been stored yet.
    const TCheckState state = child == Node ? NewCheckState : child->CheckState;
    ++count;
    if (state == csCheckedNormal || state == csCheckedPressed) ++checked;
    if (state == csMixedNormal || state == csMixedPressed) mixed = true;
  }
  TCheckState state = csUncheckedNormal;
  // Of three boxes, three checked give checked and two give mixed. None checked but one mixed also
  // gives mixed, as 0 does not equal 3. Children without a check box are not in either count.
  if (checked > 0 || mixed) state = checked == count ? csCheckedNormal : csMixedNormal;
  const bool allowed = DoChecking(parent, state);
  // This goes through ChangeCheckState for the parent, which in turn updates its own parent, so a
  // change climbs until an ancestor does not qualify, already has the state or refuses it.
  if (allowed) CommitCheckState(parent, state);
  return allowed;
}

int32_t TBaseVorelTree::CheckGlyphIndex(TCheckType CheckType, TCheckState State, bool Enabled,
                                        bool Hot) {
  if (CheckType == ctNone) return -1;
  const bool radio = CheckType == ctRadioButton;
  int32_t base = 0;
  bool pressed = false;
  // Each base starts a group of four: normal, hot, pressed, disabled. A hot checked box gives 13 +
  // 1 = 14, and a disabled checked radio button 5 + 3 = 8. Mixed has one group for all types.
  switch (State) {
    case csUncheckedPressed:
      pressed = true;
      [[fallthrough]];
    case csUncheckedNormal:
      base = radio ? 1 : 9;
      break;
    case csCheckedPressed:
      pressed = true;
      [[fallthrough]];
    case csCheckedNormal:
      base = radio ? 5 : 13;
      break;
    case csMixedPressed:
      pressed = true;
      [[fallthrough]];
    case csMixedNormal:
      base = 17;
      break;
  }
  // Disabled wins over pressed, and pressed wins over hot.
  if (!Enabled) return base + 3;
  if (pressed) return base + 2;
  return base + (Hot ? 1 : 0);
}

int32_t TBaseVorelTree::CheckGlyphIndex(PVorelNode Node) {
  if (Node == nullptr) return -1;
  const bool enabled = !Node->States.Contains(vsDisabled) && Enabled();
  return CheckGlyphIndex(Node->CheckType, Node->CheckState, enabled, Node == currentHotNode_);
}

// --- long operations ---

void TBaseVorelTree::BeginOperation(TVROperationKind Kind) {
  // The cancel flag is reset by the outermost operation only. SortTree holds one operation open
  // around many calls of Sort, so a cancel during one of them is still seen by the loop outside.
  if (operationCount_++ == 0) operationCanceled_ = false;
  DoStartOperation(Kind);
}

void TBaseVorelTree::EndOperation(TVROperationKind Kind) {
  if (operationCount_ > 0) --operationCount_;
  DoEndOperation(Kind);
}

}  // namespace vorel
