// Selection in display order (ranges, toggling, select all), the range
// anchor and the focus with its column.
#include <cstdint>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/header.h"

namespace vorel {

// Selection is held twice, as vsSelected on the node and as an entry in selection_ with its length
// in selectionCount_, so flag, entry and count change together here before the notifications run.
// When the last node goes, the range anchor falls back to the focused node.
void TBaseVorelTree::RemoveFromSelection(PVorelNode Node) {
  if (selectionLocked_ || Node == nullptr || !Node->States.Contains(vsSelected)) return;
  Node->States.Exclude(vsSelected);
  int32_t index = 0;
  if (SelectionIndexOf(Node, index, -1, -1)) selection_.erase(selection_.begin() + index);
  if (selectionCount_ > 0) --selectionCount_;
  selection_.resize(selectionCount_);
  if (selectionCount_ == 0) ResetRangeAnchor();
  if (selectionCount_ <= 1) PickNextNodeToSelect(Node);
  DoRemoveFromSelection(Node);
  InvalidateNodeRow(Node);
  Change(Node);
}

void TBaseVorelTree::SelectNodes(PVorelNode StartNode, PVorelNode EndNode, bool AddOnly) {
  if (selectionLocked_) return;
  ClearNodeScratch();
  // A missing start, or a hidden one with no visible node before it, becomes the first visible
  // node; any other hidden start moves back to the previous visible one. The walk below steps
  // through visible nodes only.
  if (StartNode == nullptr || StartNode == root_ ||
      (!FullyVisible(StartNode) && GetPreviousVisible(StartNode, true) == nullptr))
    StartNode = GetFirstVisibleNoInit(nullptr, true);
  else if (!FullyVisible(StartNode))
    StartNode = GetPreviousVisible(StartNode, true);
  if (EndNode == nullptr || EndNode == root_) EndNode = StartNode;
  if (StartNode == nullptr) return;
  if (CompareNodePositions(StartNode, EndNode, true) > 0) std::swap(StartNode, EndNode);

  // The anchor held on entry is put back at the end, but only if that node is selected by then.
  PVorelNode anchor = rangeAnchor_;
  if (!AddOnly) ClearSelectionStore(false);
  for (PVorelNode run = StartNode; run != nullptr; run = GetNextVisible(run, true)) {
    CacheNodeForSelection(run);
    if (run == EndNode) break;
  }
  if (tempNodeCount_ > 0)
    AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCount_), false);
  ClearNodeScratch();
  if (anchor != nullptr && anchor->States.Contains(vsSelected)) rangeAnchor_ = anchor;
}

// Flips every visible node strictly between the two ends; each end flips only if it lies beyond
// the anchor. With the anchor at row 5 and rows 5 to 6 selected, going from 6 to 8 leaves 6 alone
// and adds 7 and 8; going back from 8 to 6 removes 7 and 8 and again keeps 6.
void TBaseVorelTree::ToggleSelection(PVorelNode StartNode, PVorelNode EndNode) {
  if (selectionLocked_) return;
  if (StartNode == nullptr || StartNode == root_)
    StartNode = root_->FirstChild;
  else if (!FullyVisible(StartNode))
    StartNode = GetPreviousVisible(StartNode, true);
  if (StartNode == nullptr || EndNode == nullptr || EndNode == root_) return;
  const int32_t order = CompareNodePositions(StartNode, EndNode, false);
  if (order == 0) return;
  if (order > 0) std::swap(StartNode, EndNode);

  ClearNodeScratch();
  auto toggle = [this](PVorelNode Node) {
    if (Node->States.Contains(vsSelected)) {
      int32_t index = 0;
      Node->States.Exclude(vsSelected);
      // Setting the low bit, free because nodes are aligned, marks the entry as dead: 0x1000
      // becomes 0x1001. Nothing is erased during the walk, so the other entries keep their index
      // until CompactMarkedNodes runs.
      if (SelectionIndexOf(Node, index, -1, -1))
        selection_[static_cast<size_t>(index)] =
            reinterpret_cast<PVorelNode>(reinterpret_cast<uintptr_t>(Node) | 1u);
      InvalidateNodeRow(Node);
    } else {
      CacheNodeForSelection(Node);
    }
  };
  PVorelNode anchor = rangeAnchor_;
  if (anchor == nullptr || CompareNodePositions(StartNode, anchor, false) < 0) toggle(StartNode);
  for (PVorelNode run = GetNextVisible(StartNode, true); run != nullptr && run != EndNode;
       run = GetNextVisible(run, true))
    toggle(run);
  if (anchor == nullptr || CompareNodePositions(EndNode, anchor, false) > 0) toggle(EndNode);
  CompactMarkedNodes();
  selection_.resize(selectionCount_);
  // A range that crosses the anchor may have just unselected it, so it is queued again unless it
  // is disabled.
  if (anchor != nullptr && !anchor->States.Contains(vsSelected) &&
      !anchor->States.Contains(vsDisabled))
    CacheNodeForSelection(anchor);
  if (tempNodeCount_ > 0)
    AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCount_), false);
  else
    Change(nullptr);
  ClearNodeScratch();
}

// Both ends are included, and a missing end means just the start node. Entries are marked and
// compacted as in ToggleSelection, with a single Change(nullptr) afterwards, even if nothing in
// the range was selected.
void TBaseVorelTree::UnselectNodes(PVorelNode StartNode, PVorelNode EndNode) {
  if (selectionLocked_) return;
  if (StartNode == nullptr || StartNode == root_ ||
      (!FullyVisible(StartNode) && GetPreviousVisible(StartNode, true) == nullptr))
    StartNode = root_->FirstChild;
  else if (!FullyVisible(StartNode))
    StartNode = GetPreviousVisible(StartNode, true);
  if (EndNode == nullptr || EndNode == root_) EndNode = StartNode;
  if (StartNode == nullptr) return;
  if (CompareNodePositions(StartNode, EndNode, false) > 0) std::swap(StartNode, EndNode);
  for (PVorelNode run = StartNode; run != nullptr; run = GetNextVisible(run, true)) {
    if (run->States.Contains(vsSelected)) {
      int32_t index = 0;
      run->States.Exclude(vsSelected);
      if (SelectionIndexOf(run, index, -1, -1))
        selection_[static_cast<size_t>(index)] =
            reinterpret_cast<PVorelNode>(reinterpret_cast<uintptr_t>(run) | 1u);
      InvalidateNodeRow(run);
    }
    if (run == EndNode) break;
  }
  CompactMarkedNodes();
  selection_.resize(selectionCount_);
  Change(nullptr);
}

void TBaseVorelTree::ClearSelection() {
  if (selectionLocked_ || selectionCount_ == 0 || ComponentState().Contains(widgets::csDestroying))
    return;
  if (updateCount_ == 0 && HandleAllocated() && visibleCount_ > 0) {
    // Only the rows of selected nodes need repainting.
    uint32_t left = selectionCount_;
    const int32_t clientBottom = TreeClientRect().Bottom;
    for (PVorelNode run = TopNode(); run != nullptr && left > 0; run = GetNextVisible(run, true)) {
      if (!run->States.Contains(vsSelected)) continue;
      const widgets::TRect r = GetDisplayRect(run, NoColumn, false);
      // Rows further down start even lower, so the walk can stop. With a client bottom of 200, a
      // selected row at 190 is still repainted, while one at 200 ends the loop.
      if (r.Top >= clientBottom) break;
      InvalidateNodeRow(run);
      --left;
    }
  }
  // Must come after the repaint loop, which finds its rows by the vsSelected flags.
  ClearSelectionStore(false);
  Change(nullptr);
}

void TBaseVorelTree::SelectAll(bool VisibleOnly) {
  if (selectionLocked_ || !options_->SelectionOptions().Contains(toMultiSelect)) return;
  ClearNodeScratch();
  PVorelNode run = VisibleOnly ? GetFirstVisible(nullptr, true) : GetFirst();
  while (run != nullptr) {
    // Nodes already selected are skipped so that they are not queued a second time.
    if (!run->States.Contains(vsSelected)) CacheNodeForSelection(run);
    run = VisibleOnly ? GetNextVisible(run, true) : GetNext(run);
  }
  if (tempNodeCount_ > 0)
    AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCount_), false);
  ClearNodeScratch();
  if (HandleAllocated()) Invalidate();
}

// The anchor becomes null when no node has focus; ToggleSelection then flips both ends of its
// range.
void TBaseVorelTree::ResetRangeAnchor() {
  rangeAnchor_ = focusedNode_;
  lastSelectionLevel_ = -1;
}

// Only records a candidate, in the order next sibling, previous sibling, parent, first child. The
// level test keeps root_ from being picked as the parent of a top-level node; a lone top-level
// node without children yields null.
void TBaseVorelTree::PickNextNodeToSelect(PVorelNode Node) {
  if (Node == nullptr || !options_->SelectionOptions().Contains(toAlwaysSelectNode)) return;
  if (Node->NextSibling != nullptr)
    nextNodeToSelect_ = Node->NextSibling;
  else if (Node->PrevSibling != nullptr)
    nextNodeToSelect_ = Node->PrevSibling;
  else if (GetNodeLevel(Node) > 0)
    nextNodeToSelect_ = Node->Parent;
  else
    nextNodeToSelect_ = Node->FirstChild;
}

bool TBaseVorelTree::FocusNodeAndColumn(PVorelNode Node, TColumnIndex Column) {
  if (!header_->Columns().IsValidColumn(Column)) Column = focusedColumn_;
  if (Node == root_) Node = nullptr;
  // Both comparisons must be made before the focus moves, since they decide later whether to
  // notify.
  const bool nodeChanges = Node != focusedNode_;
  const bool columnChanges = Column != focusedColumn_;
  const TColumnIndex oldColumn = focusedColumn_;
  focusedColumn_ = Column;
  const bool focused = FocusNodeInternal(Node, true);
  // The new column was stored before the focus call, so it is rolled back if the focus did not
  // land on the requested node.
  if (focusedNode_ != Node) {
    focusedColumn_ = oldColumn;
  } else if (nodeChanges || columnChanges) {
    if (columnChanges && focusedNode_ != nullptr) InvalidateNodeRow(focusedNode_);
    DoFocusChanged(focusedNode_, focusedColumn_);
  }
  return focused;
}

bool TBaseVorelTree::IsMouseSelecting() {
  const TVorelTreeStates states = TreeStates();
  return states.Contains(tsDrawSelPending) || states.Contains(tsDrawSelecting);
}

}  // namespace vorel
