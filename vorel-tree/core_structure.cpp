// Node storage: allocation, the hidden root, child counts, initialisation,
// the branch totals every scroll and paint computation relies on, linking
// and unlinking, and turning a vertical position into a node.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/core.h"
#include "widgets/classes.h"

namespace vorel {

namespace {

// Row heights are stored in 16 bits: 70000 becomes 65535 and a negative height becomes 0 instead
// of wrapping.
uint16_t ClampHeight(int64_t h) {
  return static_cast<uint16_t>(std::clamp<int64_t>(h, 0, 0xFFFF));
}

// The sum is formed in 64 bits and then limited, so taking 25 from 10 gives 0 rather than a huge
// unsigned total.
uint32_t AddClamped(uint32_t value, int64_t delta) {
  return static_cast<uint32_t>(std::clamp<int64_t>(int64_t{value} + delta, 0, UINT32_MAX));
}

}  // namespace

// --- allocation and the root ---

uint32_t TBaseVorelTree::NodeAllocationSize() const {
  // A node is one block: the header, then the reserved internal areas, then the owner's data. At
  // design time the owner's part is left out, and a size still unknown (-1) counts as 0.
  uint32_t size = NodeHeaderSize + totalInternalDataSize_;
  if (!ComponentState().Contains(widgets::csDesigning))
    size += static_cast<uint32_t>(std::max(0, nodeDataSize_));
  return size;
}

PVorelNode TBaseVorelTree::AllocateNode() {
  // The owner is asked for the data size when the first node is needed, and the answer is kept. A
  // negative answer becomes 0, so the question is not repeated for every node.
  if (nodeDataSize_ < 0) {
    int32_t size = -1;
    GetNodeDataSize(size);
    nodeDataSize_ = std::max(0, size);
  }
  PVorelNode node = new (nodePool_.Allocate(NodeAllocationSize())) TVorelNode{};
  // A node's total includes itself, so a leaf has 1 and a branch 1 plus all its descendants.
  node->TotalCount = 1;
  node->NodeHeight = ClampHeight(defaultNodeHeight_);
  node->TotalHeight = defaultNodeHeight_;
  node->States.Include(vsVisible);
  node->Align = 50;
  return node;
}

void TBaseVorelTree::FreeNodeMemory(PVorelNode Node) {
  nodePool_.Free(Node);
}

void TBaseVorelTree::SetUpRoot(uint32_t PreviousSize) {
  // The root carries the internal areas like any other node but no owner data.
  const uint32_t size = NodeHeaderSize + totalInternalDataSize_;
  if (root_ != nullptr) {
    // The root moves: nothing may point at it yet.
    if (root_->FirstChild != nullptr)
      throw EVorelTreeError("Internal data can only be reserved before the tree has nodes.");
    // The result is checked before root_ is overwritten, so the old block stays in place if the
    // allocation fails.
    void* memory = std::realloc(root_, size);
    if (memory == nullptr) throw std::bad_alloc();
    root_ = static_cast<PVorelNode>(memory);
    // realloc leaves the added bytes undefined, while a newly reserved area is expected to start
    // zeroed, as calloc provides for a new root.
    if (size > PreviousSize)
      std::fill(static_cast<char*>(memory) + PreviousSize, static_cast<char*>(memory) + size, 0);
  } else {
    void* memory = std::calloc(1, size);
    if (memory == nullptr) throw std::bad_alloc();
    root_ = new (memory) TVorelNode{};
  }
  // Upward walks stop at the root itself; its Parent stays nil.
  root_->Parent = nullptr;
  // The root is its own sibling on both sides, so a walk along NextSibling must test for root_
  // rather than wait for null.
  root_->PrevSibling = root_;
  root_->NextSibling = root_;
  // The root is expanded and visible from the start, so heights of top-level nodes reach its total
  // and FullyVisible holds for it.
  root_->States.Set({vsInitialized, vsExpanded, vsHasChildren, vsVisible});
  root_->TotalCount = 1;
  root_->NodeHeight = ClampHeight(defaultNodeHeight_);
  root_->TotalHeight = defaultNodeHeight_;
  root_->Align = 50;
}

uint32_t TBaseVorelTree::ReserveInternalData(uint32_t Size) {
  // The new area begins where the root's block ends so far, so the returned offset is also the old
  // size that SetUpRoot needs for zeroing.
  const uint32_t offset = NodeHeaderSize + totalInternalDataSize_;
  const uint32_t previous = offset;
  // Sizes are rounded up to a multiple of 8 to keep the next area aligned: 5 takes 8 bytes and 12
  // takes 16. Areas can be added only while the root has no children, otherwise SetUpRoot throws.
  totalInternalDataSize_ += (Size + 7) & ~uint32_t{7};
  SetUpRoot(previous);
  return offset;
}

void TBaseVorelTree::GetNodeDataSize(int32_t& Size) {
  Size = 8;  // one pointer
  if (OnGetNodeDataSize) OnGetNodeDataSize(this, Size);
}

// --- child counts ---

void TBaseVorelTree::SetChildCount(PVorelNode Node, uint32_t NewChildCount) {
  if (options_->MiscOptions().Contains(toReadOnly)) return;
  if (Node == nullptr) Node = root_;
  if (NewChildCount == 0) {
    DeleteChildren(Node, false);
    return;
  }
  if (NewChildCount == Node->ChildCount) return;

  // The worker walks these links: it must be out of the tree first.
  StopCacheValidation();

  if (NewChildCount > Node->ChildCount) {
    // New children are appended, so numbering continues after the last one: if that has index 4,
    // the first new child gets 5.
    uint32_t index = 0;
    if (Node->LastChild != nullptr)
      index = Node->LastChild->Index + 1;
    else
      Node->States.Include(vsHasChildren);
    // New children are visible, so the parent can no longer count as having all of them hidden,
    // and its own height has to be measured again.
    Node->States.Exclude({vsAllChildrenHidden, vsHeightMeasured});

    const uint32_t added = NewChildCount - Node->ChildCount;
    const bool variable = options_->MiscOptions().Contains(toVariableNodeHeight);
    // Heights are summed up and added to the branch once after the loop, which saves a walk up to
    // the root for each child.
    uint64_t heights = 0;
    for (uint32_t i = 0; i < added; ++i) {
      PVorelNode child = AllocateNode();
      child->Index = index++;
      child->PrevSibling = Node->LastChild;
      if (Node->LastChild != nullptr)
        Node->LastChild->NextSibling = child;
      else
        Node->FirstChild = child;
      Node->LastChild = child;
      child->Parent = Node;
      if (variable) {
        int32_t height = child->NodeHeight;
        DoMeasureItem(drawingCanvas_.get(), child, height);
        child->NodeHeight = ClampHeight(height);
        child->TotalHeight = child->NodeHeight;
      }
      heights += child->NodeHeight;
    }
    // A collapsed node's TotalHeight does not contain its children, so their heights and rows
    // count only under an expanded one. The node count below is updated in both cases.
    if (Node->States.Contains(vsExpanded)) {
      AddToBranchHeight(Node, static_cast<int64_t>(heights), true);
      if (FullyVisible(Node)) visibleCount_ += added;
    }
    AddToBranchCount(Node, added, true);
    // This must be set before Sort, which takes the number of links to sort from ChildCount.
    Node->ChildCount = NewChildCount;
    if (updateCount_ == 0 && options_->AutoOptions().Contains(toAutoSort) &&
        header_->SortColumn() > InvalidColumn)
      Sort(Node, header_->SortColumn(), header_->SortDirection(), true);
    InvalidateCache();
  } else {
    // Children go from the end, so the remaining ones keep their indices. DeleteNode has to lower
    // ChildCount for the loop to progress.
    while (Node->ChildCount > NewChildCount && Node->LastChild != nullptr)
      DeleteNode(Node->LastChild, true);
    // While loading, SetRootNodeCount stores a count without creating nodes. The loop then stops
    // at the missing last child, and the count is lowered here.
    Node->ChildCount = std::min(Node->ChildCount, NewChildCount);
  }

  if (updateCount_ == 0) {
    ValidateCache();
    if (HandleAllocated()) {
      UpdateScrollBars(true);
      Invalidate();
    }
  }
  StructureChange(Node == root_ ? nullptr : Node, crChildAdded);
}

// --- initialisation ---

void TBaseVorelTree::InitNode(PVorelNode Node) {
  // Owner events run on the GUI thread only; the cache builder never asks.
  if (Node == nullptr || Node == root_ || !widgets::TThread::IsMainThread()) return;
  TVorelNodeInitStates initStates;
  // The owner can tell a repeated initialisation by this flag.
  if (Node->States.Contains(vsInitialized)) initStates.Include(ivsReInit);
  // The state is set before the owner is called, so code that tests it from within the event does
  // not initialise the node a second time.
  Node->States.Include(vsInitialized);
  // The hidden root is not shown to the owner: a top-level node is reported with a null parent.
  DoInitNode(Node->Parent == root_ ? nullptr : Node->Parent, Node, initStates);

  if (initStates.Contains(ivsDisabled)) Node->States.Include(vsDisabled);
  if (initStates.Contains(ivsHasChildren)) Node->States.Include(vsHasChildren);
  if (initStates.Contains(ivsSelected)) {
    singletonNodeArray_[0] = Node;
    AddToSelection(singletonNodeArray_, 1, false);
  }
  if (initStates.Contains(ivsMultiline)) Node->States.Include(vsMultiline);
  if (initStates.Contains(ivsFiltered)) {
    Node->States.Include(vsFiltered);
    if (!options_->PaintOptions().Contains(toShowFilteredNodes)) {
      StopCacheValidation();
      // Until now the row was counted in the totals, so its own height is taken out again. Its
      // children's heights stay in.
      AddToBranchHeight(Node, -int64_t{Node->NodeHeight}, true);
      if (FullyVisible(Node) && visibleCount_ > 0) --visibleCount_;
      InvalidateCache();
      UpdateScrollBars(true);
    }
  }
  // On a mismatch the node is either expanded as requested, or it is already expanded without a
  // request, and then its children are initialised.
  if (Node->States.Contains(vsExpanded) != initStates.Contains(ivsExpanded)) {
    if (initStates.Contains(ivsExpanded)) {
      // A node that starts expanded does not move the view: only a user's
      // expansion scrolls its children into sight.
      const bool wasInitExpanding = initExpanding_;
      initExpanding_ = true;
      try {
        ToggleNode(Node);
      } catch (...) {
        initExpanding_ = wasInitExpanding;
        throw;
      }
      initExpanding_ = wasInitExpanding;
    } else if (Node->States.Contains(vsHasChildren))
      InitChildren(Node);
  }
}

void TBaseVorelTree::InitChildren(PVorelNode Node) {
  if (Node == nullptr || Node == root_ || !Node->States.Contains(vsHasChildren)) return;
  // The owner starts from the present count and may change it. If DoInitChildren answers false the
  // children stay as they are, and a count of 0 also takes away the node's claim to have children.
  uint32_t count = Node->ChildCount;
  if (DoInitChildren(Node, count)) {
    SetChildCount(Node, count);
    if (count == 0) Node->States.Exclude(vsHasChildren);
  }
}

// --- counts and heights ---

void TBaseVorelTree::AddToBranchCount(PVorelNode Node, int64_t Value, bool Relative) {
  // An absolute value is turned into a difference first, since only a difference can be applied to
  // the ancestors.
  if (!Relative) Value -= Node->TotalCount;
  if (Value == 0) return;
  // Node itself is included, and the walk ends after the root. Unlike heights, counts ignore
  // whether nodes are expanded or visible.
  for (PVorelNode run = Node; run != nullptr; run = run == root_ ? nullptr : run->Parent)
    run->TotalCount = AddClamped(run->TotalCount, Value);
}

void TBaseVorelTree::AddToBranchHeight(PVorelNode Node, int64_t Value, bool Relative) {
  if (!Relative) Value -= Node->TotalHeight;
  if (Value != 0) {
    PVorelNode run = Node;
    // The change climbs as long as each node shows in its parent's total. With +10 on a node under
    // an expanded parent, the node, the parent and the root gain 10 each; with the parent
    // collapsed only the node does.
    for (;;) {
      run->TotalHeight = AddClamped(run->TotalHeight, Value);
      if (run == root_ || !run->States.Contains(vsVisible)) break;
      PVorelNode parent = run->Parent;
      if (!parent->States.Contains(vsExpanded)) break;
      run = parent;
    }
  }
  // This runs for a difference of 0 as well, so the scroll range is recomputed on each call.
  RecalculateRangeY();
}

void TBaseVorelTree::RecalculateRangeY() {
  if (root_->TotalHeight < defaultNodeHeight_) root_->TotalHeight = defaultNodeHeight_;
  // The root's own height is in its total but has no row, so it is taken out. With a default of 24
  // and ten such rows the total is 264 and the range 240, plus the bottom space.
  rangeY_ = static_cast<int32_t>(
      std::min<int64_t>(int64_t{root_->TotalHeight} + bottomSpace_ - root_->NodeHeight, INT32_MAX));
}

uint32_t TBaseVorelTree::VisibleChildCount(PVorelNode Node) {
  if (Node == nullptr) Node = root_;
  // Node itself is not counted, so callers add 1 for it where it is shown. A collapsed node gives
  // 0.
  if (!Node->States.Contains(vsExpanded)) return 0;
  // Walks the visible, expanded part of the subtree without recursion, so a
  // deep chain cannot exhaust the stack.
  uint32_t count = 0;
  PVorelNode run = Node->FirstChild;
  while (run != nullptr) {
    bool descend = false;
    if (run->States.Contains(vsVisible)) {
      // A row hidden by the filter is not counted, but its expanded children are still visited. An
      // invisible node cuts off its whole branch.
      if (!IsHiddenByFilter(run)) ++count;
      descend = run->States.Contains(vsExpanded) && run->FirstChild != nullptr;
    }
    if (descend) {
      run = run->FirstChild;
      continue;
    }
    while (run != Node && run->NextSibling == nullptr) run = run->Parent;
    // The climb stops at Node, so the walk never strays into the siblings of the branch it counts.
    run = run == Node ? nullptr : run->NextSibling;
  }
  return count;
}

// --- linking ---

void TBaseVorelTree::LinkNode(PVorelNode Node, PVorelNode Destination, TBaseVorelTree*,
                              TVRNodeAttachMode Mode) {
  if (Mode == amNoWhere || Node == nullptr) return;
  if (Destination == nullptr) Destination = root_;
  // The root's sibling links point back to itself, so linking a node beside it would damage the
  // walk over the tree.
  if (Destination == root_ && (Mode == amInsertBefore || Mode == amInsertAfter))
    throw EVorelTreeError("A node cannot be placed beside the root.");
  PVorelNode parent = nullptr;
  switch (Mode) {
    case amInsertBefore: {
      parent = Destination->Parent;
      Node->PrevSibling = Destination->PrevSibling;
      Node->NextSibling = Destination;
      Destination->PrevSibling = Node;
      if (Node->PrevSibling != nullptr)
        Node->PrevSibling->NextSibling = Node;
      else
        parent->FirstChild = Node;
      // Node takes over Destination's index, and the pass after the switch moves the rest up.
      // Inserted before index 2, Node becomes 2 and Destination 3.
      Node->Index = Destination->Index;
      break;
    }
    case amInsertAfter: {
      parent = Destination->Parent;
      Node->NextSibling = Destination->NextSibling;
      Node->PrevSibling = Destination;
      Destination->NextSibling = Node;
      if (Node->NextSibling != nullptr)
        Node->NextSibling->PrevSibling = Node;
      else
        parent->LastChild = Node;
      Node->Index = Destination->Index;
      break;
    }
    case amAddChildFirst: {
      parent = Destination;
      Node->PrevSibling = nullptr;
      Node->NextSibling = parent->FirstChild;
      if (parent->FirstChild != nullptr)
        parent->FirstChild->PrevSibling = Node;
      else
        parent->LastChild = Node;
      parent->FirstChild = Node;
      Node->Index = 0;
      break;
    }
    case amAddChildLast:
    default: {
      parent = Destination;
      Node->NextSibling = nullptr;
      Node->PrevSibling = parent->LastChild;
      // An appended node is numbered here, so the renumbering pass below is skipped and building a
      // long list by appending stays cheap.
      Node->Index = parent->LastChild != nullptr ? parent->LastChild->Index + 1 : 0;
      if (parent->LastChild != nullptr)
        parent->LastChild->NextSibling = Node;
      else
        parent->FirstChild = Node;
      parent->LastChild = Node;
      break;
    }
  }
  // The parent has to be set before the visibility tests below, because FullyVisible walks up from
  // Node->Parent.
  Node->Parent = parent;
  if (Mode != amAddChildLast) {
    uint32_t index = Node->Index;
    for (PVorelNode run = Node; run != nullptr; run = run->NextSibling) run->Index = index++;
  }

  parent->ChildCount++;
  parent->States.Include(vsHasChildren);
  // Node may bring a whole branch: its total already includes its descendants, so one addition
  // covers them.
  AddToBranchCount(parent, Node->TotalCount, true);
  // This mirrors the rule in AddToBranchHeight: a node contributes height only if it is visible
  // and its parent expanded.
  if (parent->States.Contains(vsExpanded) && Node->States.Contains(vsVisible)) {
    AddToBranchHeight(parent, Node->TotalHeight, true);
    if (FullyVisible(Node))
      visibleCount_ += VisibleChildCount(Node) + (IsShownInTree(Node) ? 1 : 0);
  }
  // These states describe work in progress at the old place and must not follow the node to its
  // new one. A leftover vsDeleting would make UnlinkNode skip its bookkeeping later.
  Node->States.Exclude({vsChecking, vsDeleting, vsClearing});
  if (parent != root_) {
    // One shown child is enough to clear the flag. A hidden child sets it only when it is the sole
    // child, since otherwise the others decide.
    if (IsShownInTree(Node))
      parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1)
      parent->States.Include(vsAllChildrenHidden);
  }
}

void TBaseVorelTree::UnlinkNode(PVorelNode Node, bool KeepFocus, bool Reindex) {
  if (Node == nullptr || Node == root_) return;
  if (Node == focusedNode_ && !KeepFocus) {
    // The focus is cleared before the notification, so a handler does not find the departing node
    // still focused.
    focusedNode_ = nullptr;
    DoFocusChanged(nullptr, focusedColumn_);
  }
  if (Node == rangeAnchor_) rangeAnchor_ = nullptr;
  PVorelNode parent = Node->Parent;

  // For a node marked vsDeleting the links, counts and heights are left alone; only the focus, the
  // range anchor and the parent's hidden-children state are dealt with.
  if (!Node->States.Contains(vsDeleting)) {
    // These three values are taken before anything changes. Removing the last child collapses the
    // parent below, after which the node would no longer seem visible and its height and rows
    // would stay in the totals.
    const bool wasFullyVisible = FullyVisible(Node);
    const bool parentWasExpanded = parent->States.Contains(vsExpanded);
    const uint32_t visibleTaken =
        wasFullyVisible ? VisibleChildCount(Node) + (IsShownInTree(Node) ? 1 : 0) : 0;
    Node->States.Exclude(vsChecking);
    if (parent->ChildCount > 0) parent->ChildCount--;
    if (parent->ChildCount == 0) {
      parent->States.Exclude({vsAllChildrenHidden, vsHasChildren});
      // The root must stay expanded, or the heights of nodes added to it later would not be
      // counted.
      if (parent != root_) parent->States.Exclude(vsExpanded);
    }
    AddToBranchCount(parent, -int64_t{Node->TotalCount}, true);
    if (parentWasExpanded && Node->States.Contains(vsVisible))
      AddToBranchHeight(parent, -int64_t{Node->TotalHeight}, true);
    // The counter is unsigned, so at most its present value is taken off.
    visibleCount_ -= std::min(visibleCount_, visibleTaken);

    if (Node->PrevSibling != nullptr)
      Node->PrevSibling->NextSibling = Node->NextSibling;
    else
      parent->FirstChild = Node->NextSibling;
    if (Node->NextSibling != nullptr) {
      Node->NextSibling->PrevSibling = Node->PrevSibling;
      // Removing index 2 from 0 .. 4 turns 3 and 4 into 2 and 3. Without Reindex the later
      // siblings keep their old numbers, and CompareNodePositions relies on those numbers.
      if (Reindex) {
        uint32_t index = Node->Index;
        for (PVorelNode run = Node->NextSibling; run != nullptr; run = run->NextSibling)
          run->Index = index++;
      }
    } else {
      parent->LastChild = Node->PrevSibling;
    }
    // The sibling links are cleared, but Node->Parent keeps its old value.
    Node->PrevSibling = nullptr;
    Node->NextSibling = nullptr;
  }

  // A parent that is being cleared loses its children anyway, so its state is not refreshed for
  // each one. Inside an update the refresh is only requested.
  if (parent != root_ && !parent->States.Contains(vsClearing)) {
    if (updateCount_ > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else
      RefreshHiddenChildren(parent);
  }
}

// --- heights ---

void TBaseVorelTree::SetNodeHeight(PVorelNode Node, uint32_t Value) {
  if (Node == nullptr || Node == root_ || options_->MiscOptions().Contains(toReadOnly)) return;
  const uint16_t height = ClampHeight(Value);
  // The comparison uses the clamped value, so asking for 70000 twice does nothing the second time.
  if (height == Node->NodeHeight) return;
  // The worker reads row heights while it walks: a new height waits until it
  // has left the tree, and then makes its cache stale.
  StopCacheValidation();
  const int64_t difference = int64_t{height} - Node->NodeHeight;
  Node->NodeHeight = height;
  // A row hidden by the filter is not part of the totals, so its new height is only stored.
  if (IsHiddenByFilter(Node)) return;
  AddToBranchHeight(Node, difference, true);
  InvalidateCache();
  const TVorelTreeStates busy{tsPainting, tsSizing, tsValidating};
  // While painting, sizing or validating, the cache and the scroll bars are left alone here;
  // InvalidateCache has already recorded that the cache is stale.
  if (FullyVisible(Node) && updateCount_ == 0 && (TreeStates() & busy).Empty()) {
    ValidateCache();
    InvalidateToBottom(Node);
    UpdateScrollBars(true);
  }
}

uint32_t TBaseVorelTree::NodeHeightOf(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return 0;
  // Asking for a height can therefore call the owner and change the totals. On another thread, or
  // for a node being deleted, the stored height is returned as it is.
  if (options_->MiscOptions().Contains(toVariableNodeHeight) &&
      !Node->States.Contains(vsDeleting) && widgets::TThread::IsMainThread()) {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    MeasureItemHeight(Node);
  }
  return Node->NodeHeight;
}

void TBaseVorelTree::MeasureItemHeight(PVorelNode Node) {
  // Measuring asks the owner, which happens on the GUI thread only.
  if (Node == nullptr || Node == root_ || !widgets::TThread::IsMainThread()) return;
  if (Node->States.Contains(vsHeightMeasured)) return;
  // The mark is set before the owner is asked, so a request for the height from within the
  // measuring event returns the stored value instead of recursing.
  Node->States.Include(vsHeightMeasured);
  if (!options_->MiscOptions().Contains(toVariableNodeHeight)) return;
  int32_t height = Node->NodeHeight;
  FontToCanvas(*drawingCanvas_, Font());
  DoMeasureItem(drawingCanvas_.get(), Node, height);
  // A changed height goes through SetNodeHeight so that the branch totals and the cache follow. A
  // negative answer is taken as 0.
  if (height != Node->NodeHeight) SetNodeHeight(Node, static_cast<uint32_t>(std::max(0, height)));
}

// --- predicates ---

PVorelNode TBaseVorelTree::NodeParent(PVorelNode Node) const {
  // The hidden root is never handed out, so null means top level as well as no node.
  if (Node == nullptr || Node == root_ || Node->Parent == root_) return nullptr;
  return Node->Parent;
}

// The test covers Node's own visibility and that every ancestor is visible and expanded. The
// filter is not considered, and neither is the scroll position. Node must be linked, because the
// walk ends at the root.
bool TBaseVorelTree::FullyVisible(PVorelNode Node) const {
  if (Node == nullptr) return false;
  if (Node == root_) return Node->States.Contains(vsVisible);
  if (!Node->States.Contains(vsVisible)) return false;
  for (PVorelNode run = Node->Parent; run != root_; run = run->Parent)
    if (!run->States.Contains(vsExpanded) || !run->States.Contains(vsVisible)) return false;
  return true;
}

bool TBaseVorelTree::HasFilteredNodes() {
  for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false))
    if (run->States.Contains(vsFiltered)) return true;
  return false;
}

int32_t TBaseVorelTree::CompareNodePositions(PVorelNode Node1, PVorelNode Node2,
                                             bool ConsiderChildrenAbove) {
  if (Node1 == Node2) return 0;
  const bool above = ConsiderChildrenAbove && options_->PaintOptions().Contains(toChildrenAbove);
  // An ancestor's row comes before its descendants' rows, or after them when
  // children are drawn above their parent.
  if (IsDescendantOf(Node2, Node1)) return above ? 1 : -1;
  if (IsDescendantOf(Node1, Node2)) return above ? -1 : 1;
  uint32_t level1 = GetNodeLevel(Node1);
  uint32_t level2 = GetNodeLevel(Node2);
  // Neither node is an ancestor of the other at this point, so lifting the deeper one to the same
  // level cannot make them meet.
  while (level1 > level2) {
    Node1 = Node1->Parent;
    --level1;
  }
  while (level2 > level1) {
    Node2 = Node2->Parent;
    --level2;
  }
  // Both climb together until they share a parent. They are then two different siblings whose
  // order decides for the original nodes.
  while (Node1->Parent != Node2->Parent) {
    Node1 = Node1->Parent;
    Node2 = Node2->Parent;
  }
  // The sign gives the order: indices 1 and 4 give -3. Subtracting in 64 bits avoids an unsigned
  // wrap, and the result is valid only while sibling indices are up to date.
  return static_cast<int32_t>(int64_t{Node1->Index} - int64_t{Node2->Index});
}

// --- positions ---

uint32_t TBaseVorelTree::CacheIndexBefore(uint32_t AbsoluteY) const {
  // The last entry whose top is not below Y.
  auto it = std::upper_bound(positionCache_.begin(), positionCache_.end(), AbsoluteY,
                             [](uint32_t y, const TCacheEntry& e) { return y < e.AbsoluteTop; });
  // With entries at 0, 500 and 1000, Y = 700 gives entry 1, and so does exactly 500. An empty
  // cache also gives 0, so the caller has to rule that out before indexing.
  return it == positionCache_.begin() ? 0 : static_cast<uint32_t>(it - positionCache_.begin() - 1);
}

PVorelNode TBaseVorelTree::GetNodeAt(int32_t Y, bool Relative, int32_t& NodeTop) {
  if (Y < 1) Y = 0;
  int64_t y = Y;
  // The offset is negative when scrolled down: with -300, client position 20 is absolute position
  // 320.
  if (Relative) y -= offsetY_;
  PVorelNode node = nullptr;
  int64_t top = 0;
  if (TreeStates().Contains(tsUseCache) && !positionCache_.empty() &&
      positionCache_.front().Node != nullptr) {
    // The cache entry is only a starting point at or above the position; the loop below walks the
    // remaining rows. Without a usable cache the walk starts at the first visible node.
    const TCacheEntry& entry = positionCache_[CacheIndexBefore(
        static_cast<uint32_t>(std::clamp<int64_t>(y, 0, UINT32_MAX)))];
    node = entry.Node;
    top = entry.AbsoluteTop;
  } else {
    node = GetFirstVisible(nullptr, true, false);
  }
  while (node != nullptr) {
    const int64_t height = NodeHeightOf(node);
    // A row covers top up to but not including top + height, so a row of height 0 is never hit.
    if (y < top + height) break;
    top += height;
    node = GetNextVisible(node, true);
  }
  // Below the last row the result is null, and NodeTop is then 0, or the scroll offset in relative
  // mode.
  if (node == nullptr) top = 0;
  if (Relative) top += offsetY_;
  NodeTop = static_cast<int32_t>(std::clamp<int64_t>(top, INT32_MIN, INT32_MAX));
  return node;
}

PVorelNode TBaseVorelTree::TopNode() {
  int32_t top;
  return GetNodeAt(0, true, top);
}

PVorelNode TBaseVorelTree::BottomNode() {
  int32_t top;
  // This is null when the rows end above the lower edge of the client area.
  return GetNodeAt(ClientHeight() - 1, true, top);
}

// --- properties ---

void TBaseVorelTree::SetRootNodeCount(uint32_t Value) {
  if (ComponentState().Contains(widgets::csLoading)) {
    // While loading, only the number is kept and no nodes are created, as other properties that
    // affect them may still be on their way. The state marks that this has to be made up for.
    root_->ChildCount = Value;
    DoStateChange({tsNeedRootCountUpdate});
    return;
  }
  if (Value == root_->ChildCount) return;
  BeginUpdate();
  try {
    StopCacheValidation();
    SetChildCount(root_, Value);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TBaseVorelTree::SetNodeDataSize(int32_t Value) {
  // All negative values become -1, which makes AllocateNode ask the owner again.
  if (Value < 0) Value = -1;
  if (Value == nodeDataSize_) return;
  const widgets::TComponentState state = ComponentState();
  if (state.Contains(widgets::csLoading) || state.Contains(widgets::csDesigning)) {
    nodeDataSize_ = Value;
    return;
  }
  // The data size is fixed when a node is allocated, so all nodes have to be recreated. The count
  // is read before Clear, which empties the root, and data held in the old nodes is lost.
  const uint32_t count = root_->ChildCount;
  Clear();
  nodeDataSize_ = Value;
  SetChildCount(root_, count);
}

void TBaseVorelTree::SetDefaultNodeHeight(uint32_t Value) {
  // Zero selects 25 pixels at 96 pixels per inch, scaled to the font. At 144 this is 3600 / 96 =
  // 37, rounded down.
  if (Value == 0) Value = static_cast<uint32_t>(25 * Font().PixelsPerInch() / 96);
  if (Value == defaultNodeHeight_) return;
  const int64_t difference = int64_t{Value} - defaultNodeHeight_;
  defaultNodeHeight_ = Value;
  // Height and total of the root change by the same amount, so the range computed from their
  // difference stays the same. Existing nodes keep their heights; the default applies to new ones.
  root_->NodeHeight = ClampHeight(int64_t{root_->NodeHeight} + difference);
  root_->TotalHeight = AddClamped(root_->TotalHeight, difference);
  RecalculateRangeY();
  InvalidateCache();
  if (HandleAllocated() && !ComponentState().Contains(widgets::csLoading) && updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVorelTree::SetDensity(TVRDensity Value) {
  static const uint32_t kHeights[] = {18, 24, 30};
  // Heights scale with the font's resolution: 24 at 144 pixels per inch gives 36. Value indexes
  // the table directly and must be one of its three entries.
  const uint32_t height = static_cast<uint32_t>(kHeights[Value] * Font().PixelsPerInch() / 96);
  density_ = Value;
  BeginUpdate();
  try {
    StopCacheValidation();
    for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false)) {
      if (run->NodeHeight == height) continue;
      const int64_t difference = int64_t{height} - run->NodeHeight;
      run->NodeHeight = ClampHeight(height);
      // A row hidden by the filter gets its new height but is not in the totals, so they are left
      // alone. For other rows AddToBranchHeight decides how far up the change counts.
      if (!IsHiddenByFilter(run)) AddToBranchHeight(run, difference, true);
    }
    const int64_t rootDifference = int64_t{height} - root_->NodeHeight;
    root_->NodeHeight = ClampHeight(height);
    // Unlike the rows, the root is adjusted directly: its total moves with its own height, which
    // RecalculateRangeY takes out again.
    root_->TotalHeight = AddClamped(root_->TotalHeight, rootDifference);
    defaultNodeHeight_ = height;
    // With the group view on, the header takes two rows of the new height.
    header_->SetHeight(
        static_cast<int32_t>(header_->Options().Contains(hoGroupView) ? 2 * height : height));
    RecalculateRangeY();
    InvalidateCache();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TBaseVorelTree::SetBottomSpace(uint32_t Value) {
  if (Value == bottomSpace_) return;
  // The space lengthens the scroll range only. No row moves, so the position cache stays valid.
  bottomSpace_ = Value;
  RecalculateRangeY();
  UpdateScrollBars(true);
}

}  // namespace vorel
