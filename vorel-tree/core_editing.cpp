// Changing the structure after creation: adding and deleting nodes, clearing,
// re-initialising, and batching changes between BeginUpdate and EndUpdate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"

namespace vorel {

namespace {

// Raises the update counter for a scope, also when an exception passes.
class TUpdateScope {
 public:
  // Raises the bare counter only. Unlike BeginUpdate it sets no tsUpdating, sends no update events
  // and does not stop the window's redrawing, so whoever uses it does the final work itself once
  // the scope has closed.
  explicit TUpdateScope(int32_t& Counter) : counter_(Counter) { ++counter_; }
  ~TUpdateScope() { --counter_; }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

 private:
  int32_t& counter_;
};

}  // namespace

// Appends one node as the last child and returns it, or null when the tree is read-only. A null
// Parent stands for the root. Outside an update the cache, the sort and the scroll bars are
// brought up to date here; within one that is left to EndUpdate.
PVorelNode TBaseVorelTree::AddChild(PVorelNode Parent, void* UserData) {
  if (options_->MiscOptions().Contains(toReadOnly)) return nullptr;
  if (Parent == nullptr) Parent = root_;
  if (Parent != root_ && !Parent->States.Contains(vsInitialized)) InitNode(Parent);
  {
    // While the counter is raised, StructureChange only records a change. It is reported further
    // down, when the node has its data.
    TUpdateScope scope(updateCount_);
    SetChildCount(Parent, Parent->ChildCount + 1);
    Parent->States.Exclude(vsAllChildrenHidden);
  }
  PVorelNode result = Parent->LastChild;
  // The node stays added when its data cannot be stored; the tree is brought
  // up to date before the error is raised, so it is consistent either way.
  const bool dataFits = UserData == nullptr || nodeDataSize_ >= 8;
  if (UserData != nullptr && dataFits) {
    void* data = GetNodeData(result);
    // Stores the pointer itself, not what it points to, at the start of the node's data. That is
    // why the node needs at least 8 bytes there.
    std::memcpy(data, &UserData, sizeof(UserData));
    // Makes DoFreeNode call OnFreeNode even for a node that was never initialised, so the owner
    // can release what the pointer refers to.
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    // The root is internal to the tree: notifications name it as null.
    if (TreeStates().Contains(tsStructureChangePending))
      StructureChange(Parent == root_ ? nullptr : Parent, crChildAdded);
    if (options_->AutoOptions().Contains(toAutoSort) && header_->SortColumn() > InvalidColumn)
      Sort(Parent, header_->SortColumn(), header_->SortDirection(), true);
    InvalidateToBottom(Parent);
    if (HandleAllocated()) UpdateScrollBars(true);
  }
  if (!dataFits)
    throw EVorelTreeError(
        "Cannot set initial user data because there is not enough user data space allocated.");
  return result;
}

// Works in two ways. Called on its own, it reports the change, updates the cache and adjusts the
// scroll bars. Called from DeleteChildren, which marks the parent with vsClearing, it only takes
// the node out and frees it, because the caller does the rest once for all children. Reindex says
// whether UnlinkNode has to renumber the siblings.
void TBaseVorelTree::DeleteNode(PVorelNode Node, bool Reindex) {
  if (Node == nullptr || Node == root_ || options_->MiscOptions().Contains(toReadOnly)) return;
  PVorelNode parent = Node->Parent;
  const bool parentClearing = parent->States.Contains(vsClearing);
  // Reported before anything is taken apart.
  if (!parentClearing) StructureChange(parent == root_ ? nullptr : parent, crChildDeleted);
  if (Node->States.Contains(vsSelected)) {
    if (updateCount_ > 0) {
      RemoveFromSelectionStore(Node);
    } else {
      // The owner hears of the removal now, while the node still exists.
      const bool wasSynch = TreeStates().Contains(tsSynchMode);
      // tsSynchMode makes change events come at once instead of after the delay, when the node
      // would be gone. A mode that was already on is left on.
      if (!wasSynch) DoStateChange({tsSynchMode});
      RemoveFromSelectionStore(Node);
      Change(Node);
      if (!wasSynch) DoStateChange({}, {tsSynchMode});
    }
  }
  if (TreeStates().Contains(tsHint)) DoStateChange({}, {tsHint});
  if (!parentClearing) StopCacheValidation();
  // Children go before their parent, or they would be left pointing to freed memory.
  DeleteChildren(Node, false);
  UnlinkNode(Node, false, Reindex);
  DoFreeNode(Node);
  if (parentClearing) return;
  RefreshHiddenChildren(parent);
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    if (HandleAllocated()) UpdateScrollBars(true);
  }
}

// Frees all nodes below Node and sets its counts and heights back to its own. ResetHasChildren
// decides whether the node afterwards counts as having no children or, with vsHasChildren kept,
// can have them created again. It calls DeleteNode for each child, which comes back here for the
// next level.
void TBaseVorelTree::DeleteChildren(PVorelNode Node, bool ResetHasChildren) {
  if (Node == nullptr || options_->MiscOptions().Contains(toReadOnly)) return;
  if (Node->FirstChild == nullptr) {
    if (ResetHasChildren) Node->States.Exclude(vsHasChildren);
    return;
  }
  {
    TUpdateScope scope(updateCount_);
    StopCacheValidation();
    // Worked out once, before any state changes: it tells whether the direct children take up rows
    // that visibleCount_ includes.
    const bool parentVisible =
        Node == root_ || (FullyVisible(Node) && Node->States.Contains(vsExpanded));
    // Tells DeleteNode to leave notification, cache and scroll bars to this method.
    Node->States.Include(vsClearing);
    PVorelNode child = Node->LastChild;
    while (child != nullptr) {
      // Read before DeleteNode frees the child.
      PVorelNode previous = child->PrevSibling;
      // Each level takes its own rows off the count as it goes.
      if (parentVisible && IsShownInTree(child) && visibleCount_ > 0) --visibleCount_;
      child->States.Include(vsDeleting);
      // Cuts the link now, so that the remaining list never ends in a node about to be freed.
      if (previous != nullptr) previous->NextSibling = nullptr;
      DeleteNode(child, true);
      child = previous;
    }
    Node->States.Exclude(vsClearing);
    if (ResetHasChildren) Node->States.Exclude(vsHasChildren);
    // The root stays expanded, since its children are the top level.
    if (Node != root_) Node->States.Exclude(vsExpanded);
    Node->ChildCount = 0;
    // A node marked vsDeleting is itself being removed by its parent's DeleteChildren, which
    // corrects the totals for the whole branch. Walking up the ancestors from here as well would
    // be repeated for every level.
    if (Node == root_ || Node->States.Contains(vsDeleting)) {
      Node->TotalHeight = Node->NodeHeight;
      Node->TotalCount = 1;
      RecalculateRangeY();
    } else {
      AddToBranchHeight(Node, Node->NodeHeight, false);
      AddToBranchCount(Node, 1, false);
    }
    Node->FirstChild = nullptr;
    Node->LastChild = nullptr;
  }
  InvalidateCache();
  if (updateCount_ == 0) {
    CompactMarkedNodes();
    ValidateCache();
    if (HandleAllocated()) {
      UpdateScrollBars(true);
      InvalidateToBottom(Node);
    }
  }
  // Comes after the scope has closed, so that outside an update the change can be reported and not
  // merely recorded.
  StructureChange(Node == root_ ? nullptr : Node, crChildDeleted);
}

void TBaseVorelTree::DeleteSelectedNodes() {
  if (selectionCount_ == 0 || options_->MiscOptions().Contains(toReadOnly)) return;
  BeginUpdate();
  try {
    TNodeArray nodes = SelectionInTreeOrder(true);
    // Runs backwards through the display order, in which a parent comes before its children. A
    // selected child is therefore deleted before its selected parent, and no pointer in the list
    // is used after its node has gone.
    for (size_t i = nodes.size(); i-- > 0;) {
      // Renumbers just once per run of neighbours with the same parent. For selected siblings A, B
      // and C the calls for C and B pass false and the one for A passes true. Entry i - 1 still
      // exists at this point, so reading its Parent is allowed.
      const bool reindex = i == 0 || nodes[i]->Parent != nodes[i - 1]->Parent;
      DeleteNode(nodes[i], reindex);
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TBaseVorelTree::Clear() {
  if (options_->MiscOptions().Contains(toReadOnly) &&
      !ComponentState().Contains(widgets::csDestroying))
    return;
  BeginUpdate();
  try {
    StopCacheValidation();
    ClearSelectionStore(false);
    // The references are dropped in advance, so that nothing called during the deletion meets a
    // node that is already gone.
    focusedNode_ = nullptr;
    currentHotNode_ = nullptr;
    dropTargetNode_ = nullptr;
    lastDropTarget_ = nullptr;
    lastSelected_ = nullptr;
    rangeAnchor_ = nullptr;
    checkNode_ = nullptr;
    lastSearchNode_ = nullptr;
    lastChangedNode_ = nullptr;
    lastStructureChangeNode_ = nullptr;
    nextNodeToSelect_ = nullptr;
    DeleteChildren(root_, true);
    // An empty tree has nothing to scroll to; old offsets would shift the next content out of
    // place.
    offsetX_ = 0;
    offsetY_ = 0;
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Throws the children away and puts the node back to its state before initialisation. Null or the
// root means the whole tree, which is the same as Clear.
void TBaseVorelTree::ResetNode(PVorelNode Node) {
  if (Node == nullptr || Node == root_) {
    Clear();
    return;
  }
  DoResetNode(Node);
  DeleteChildren(Node, false);
  // States outside this list, vsSelected among them, are not touched here.
  Node->States.Exclude(
      {vsInitialized, vsChecking, vsDeleting, vsExpanded, vsHasChildren, vsHeightMeasured});
  InvalidateToBottom(Node);
}

// Runs the initialisation again on a node that keeps its children, in contrast to ResetNode. Null
// and the root are ignored here, while ReinitChildren takes null for the root.
void TBaseVorelTree::ReinitNode(PVorelNode Node, bool Recursive) {
  if (Node == nullptr || Node == root_) return;
  Node->States.Exclude({vsChecking, vsDeleting, vsHeightMeasured});
  InitNode(Node);
  if (Recursive) ReinitChildren(Node, true);
}

void TBaseVorelTree::ReinitChildren(PVorelNode Node, bool Recursive) {
  if (Node == nullptr) Node = root_;
  // Comes before the loop, which then walks the children that exist after it.
  InitChildren(Node);
  for (PVorelNode child = Node->FirstChild; child != nullptr; child = child->NextSibling)
    ReinitNode(child, Recursive);
}

// Switches the window's redrawing, but only while the counter is 0. BeginUpdate therefore calls it
// before raising the counter and EndUpdate after lowering it; nested pairs do not reach the
// window.
void TBaseVorelTree::SetUpdateState(bool Updating) {
  if (widgets::TCustomControl::IsVisible() && HandleAllocated() && updateCount_ == 0)
    Perform(widgets::WM_SETREDRAW, Updating ? 0 : 1, 0);
}

// Calls nest, and each one needs its EndUpdate, also when an exception passes. During destruction
// the counter still goes up, but neither the owner nor the window hears of it.
void TBaseVorelTree::BeginUpdate() {
  if (!ComponentState().Contains(widgets::csDestroying)) {
    if (updateCount_ > 0) {
      DoUpdating(usUpdate);
    } else {
      DoUpdating(usBegin);
      SetUpdateState(true);
    }
  }
  ++updateCount_;
  DoStateChange({tsUpdating});
}

// The last of the nested calls makes up for everything held back: cache, scroll bars, pending
// notifications and the sort. A surplus call does not take the counter below 0 and, without
// tsUpdating, skips that work.
void TBaseVorelTree::EndUpdate() {
  if (updateCount_ > 0) --updateCount_;
  if (ComponentState().Contains(widgets::csDestroying)) return;
  if (updateCount_ == 0 && TreeStates().Contains(tsUpdating)) {
    if (TreeStates().Contains(tsUpdateHiddenChildrenNeeded)) {
      RefreshHiddenChildrenAll();
      DoStateChange({}, {tsUpdateHiddenChildrenNeeded});
    }
    // Taken off before the notifications, so that handlers meet a tree no longer in an update.
    DoStateChange({}, {tsUpdating});
    // Redrawing comes back and the sort runs even when a deferred
    // notification raises; the error goes on afterwards.
    std::exception_ptr error;
    try {
      // Runs before the cache is rebuilt, so that the cache is built from the tidied state.
      CompactMarkedNodes();
      InvalidateCache();
      ValidateCache();
      if (HandleAllocated()) UpdateScrollBars(false);
      if (TreeStates().Contains(tsStructureChangePending))
        DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
      if (TreeStates().Contains(tsChangePending)) DoChange(lastChangedNode_);
    } catch (...) {
      error = std::current_exception();
    }
    try {
      if (options_->AutoOptions().Contains(toAutoSort) && header_->SortColumn() > InvalidColumn)
        Sort(nullptr, header_->SortColumn(), header_->SortDirection(), true);
    } catch (...) {
      // The first error is the one that is passed on; a failing sort does not replace it.
      if (!error) error = std::current_exception();
    }
    SetUpdateState(false);
    if (HandleAllocated()) Invalidate();
    if (error) std::rethrow_exception(error);
  }
  if (updateCount_ > 0) {
    DoUpdating(usUpdate);
  } else {
    DoUpdating(usEnd);
    EnsureNodeSelected();
  }
}

// Records the change, then reports it at once, after changeDelay_, or at the end of the update.
// The delay needs a window for its timer, so without a handle the report comes immediately.
void TBaseVorelTree::StructureChange(PVorelNode Node, TChangeReason Reason) {
  ScheduleChangeEvent(true, Node, Reason);
  if (updateCount_ != 0) return;
  if (changeDelay_ == 0 || TreeStates().Contains(tsSynchMode) || !HandleAllocated())
    DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
  else
    SetTimer(StructureChangeTimer, changeDelay_);
}

// The last stop for a node: clears the tree's references to it, tells the owner and frees the
// memory. It does not unlink anything, so DeleteNode must have done that and removed the children
// before.
void TBaseVorelTree::DoFreeNode(PVorelNode Node) {
  if (Node == lastChangedNode_) lastChangedNode_ = nullptr;
  if (Node == currentHotNode_) currentHotNode_ = nullptr;
  if (Node == dropTargetNode_) dropTargetNode_ = nullptr;
  if (Node == lastStructureChangeNode_) lastStructureChangeNode_ = nullptr;
  if (Node == nextNodeToSelect_) nextNodeToSelect_ = nullptr;
  // Every other stored reference goes too, and whatever was pending on the
  // node is abandoned: the next key, search, drag, hint or resize would
  // otherwise reach freed memory.
  if (Node == lastDropTarget_) lastDropTarget_ = nullptr;
  if (Node == rangeAnchor_) rangeAnchor_ = nullptr;
  if (Node == lastSelected_) lastSelected_ = nullptr;
  if (Node == checkNode_) {
    checkNode_ = nullptr;
    DoStateChange({}, {tsMouseCheckPending, tsKeyCheckPending});
  }
  if (Node == lastSearchNode_) {
    lastSearchNode_ = nullptr;
    StopTimer(SearchTimer);
    searchBuffer_.clear();
    DoStateChange({}, {tsIncrementalSearching, tsIncrementalSearchPending});
  }
  if (Node == heightTrackNode_) {
    heightTrackNode_ = nullptr;
    heightTrackColumn_ = NoColumn;
    DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending});
  }
  if (Node == hintData_.Node) hintData_.Node = nullptr;
  if (Node == lastHintNode_) lastHintNode_ = nullptr;

  const bool keepSelected = updateCount_ == 0 &&
                            options_->SelectionOptions().Contains(toAlwaysSelectNode) &&
                            Node->States.Contains(vsSelected) && GetFirstSelected() == Node;
  if (keepSelected) {
    PVorelNode next = nextNodeToSelect_;
    // A top-level node has only the internal root above it, which cannot be selected, so next may
    // stay null.
    if (next == nullptr && Node->Parent != root_) next = nextNodeToSelect_ = Node->Parent;
    if (next != nullptr) SetSelected(next, true);
  }
  // Called while the node's data can still be read; the memory goes right after.
  if (OnFreeNode && Node->States.ContainsAny({vsInitialized, vsOnFreeNodeCallRequired}))
    OnFreeNode(this, Node);
  FreeNodeMemory(Node);
  if (updateCount_ == 0) EnsureNodeSelected();
}

void TBaseVorelTree::ChangeScale(int32_t M, int32_t D) {
  if (M == D || D == 0 || !options_->AutoOptions().Contains(toAutoChangeScale)) return;
  // Multiplied in 64 bits before dividing, so that neither the product overflows nor the fraction
  // is lost early: 18 * 144 / 96 gives 27.
  SetDefaultNodeHeight(static_cast<uint32_t>(int64_t{defaultNodeHeight_} * M / D));
  header_->ChangeScale(M, D);
}

// Scales heights and margins by the two factors, leaving out each measure that already equals its
// default at the font's present resolution. Factors that are not finite or not above 0 are
// refused, as the results are cast to integers.
void TBaseVorelTree::DoAutoAdjustLayout(TLayoutAdjustmentPolicy Mode, double XProportion,
                                        double YProportion) {
  if (Mode != lapAutoAdjustWithoutHorizontalScrolling && Mode != lapAutoAdjustForDPI) return;
  if (!std::isfinite(XProportion) || !std::isfinite(YProportion) || XProportion <= 0 ||
      YProportion <= 0)
    return;
  const int64_t dpi = Font().PixelsPerInch();
  // Integer division cuts the fraction off: 25 pixels at 120 dpi give 3000 / 96 = 31.
  auto scaledDefault = [dpi](int64_t Pixels) { return Pixels * dpi / 96; };
  // Halves round to even.
  auto scale = [](int64_t Value, double Ratio) {
    // With a factor of 1.5, 3 becomes 4 (from 4.5) and 5 becomes 8 (from 7.5).
    return static_cast<int64_t>(std::nearbyint(static_cast<double>(Value) * Ratio));
  };
  BeginUpdate();
  try {
    if (defaultNodeHeight_ != scaledDefault(25)) {
      // Walks the nodes without initialising them, so scaling a large tree does not create its
      // content.
      for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false))
        SetNodeHeight(run, static_cast<uint32_t>(scale(run->NodeHeight, YProportion)));
      SetDefaultNodeHeight(static_cast<uint32_t>(scale(defaultNodeHeight_, YProportion)));
    }
    if (indent_ != scaledDefault(18)) indent_ = static_cast<uint32_t>(scale(indent_, YProportion));
    if (margin_ != scaledDefault(4)) margin_ = static_cast<int32_t>(scale(margin_, XProportion));
    if (textMargin_ != scaledDefault(4))
      textMargin_ = static_cast<int32_t>(scale(textMargin_, XProportion));
    if (selectionCurveRadius_ != 0)
      selectionCurveRadius_ = static_cast<uint32_t>(scale(selectionCurveRadius_, XProportion));
    if (dragHeight_ != scaledDefault(350))
      dragHeight_ = static_cast<int32_t>(scale(dragHeight_, YProportion));
    if (dragWidth_ != scaledDefault(200))
      dragWidth_ = static_cast<int32_t>(scale(dragWidth_, XProportion));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TBaseVorelTree::Loaded() {
  TCustomControl::Loaded();
  if (TreeStates().Contains(tsNeedRootCountUpdate) && root_->ChildCount > 0) {
    DoStateChange({}, {tsNeedRootCountUpdate});
    const TVRMiscOptions misc = options_->MiscOptions();
    // Read-only is lifted for the moment, because the options may have been loaded with it and the
    // nodes still have to be created. Both ways out put the saved options back.
    options_->SetMiscOptions(misc - TVRMiscOptions{toReadOnly});
    const uint32_t count = root_->ChildCount;
    // So far ChildCount is a bare number without nodes behind it. Set to 0, it lets SetChildCount
    // see a difference and create them.
    root_->ChildCount = 0;
    BeginUpdate();
    try {
      SetChildCount(root_, count);
    } catch (...) {
      EndUpdate();
      options_->SetMiscOptions(misc);
      throw;
    }
    EndUpdate();
    options_->SetMiscOptions(misc);
  }
  // The columns as they were set up, in the order the reading direction asks for.
  TVorelTreeColumns& columns = header_->Columns();
  header_->ValidateMainColumn();
  columns.FixPositions();
  if (options_->AutoOptions().Contains(toAutoBidiColumnOrdering))
    columns.RebuildColumnOrder(RightToLeftLayout());
  header_->RecomputeHeader();
}

// Copies settings, not content: of the nodes just the number at the top level is taken over.
// Nothing happens when the source is this tree or when this tree is read-only.
void TBaseVorelTree::Assign(const TBaseVorelTree& Source) {
  if (&Source == this || options_->MiscOptions().Contains(toReadOnly)) return;
  SetAlign(Source.Align());
  SetAnchors(Source.Anchors());
  SetAutoScrollDelay(Source.autoScrollDelay_);
  SetAutoScrollInterval(Source.autoScrollInterval_);
  SetAutoSize(Source.AutoSize());
  // Either the parent's direction is followed or the source's own is set, never both.
  if (Source.parentBiDiMode_)
    SetParentBiDiMode(true);
  else
    SetBiDiMode(Source.biDiMode_);
  SetBorderStyle(Source.BorderStyle());
  SetBorderWidth(Source.BorderWidth());
  SetChangeDelay(Source.changeDelay_);
  SetCheckImageKind(Source.checkImageKind_);
  SetColor(Source.Color());
  colors_->Assign(*Source.colors_);
  const widgets::TSizeConstraints& limits = Source.Constraints();
  Constraints().SetMinWidth(limits.MinWidth());
  Constraints().SetMinHeight(limits.MinHeight());
  Constraints().SetMaxWidth(limits.MaxWidth());
  Constraints().SetMaxHeight(limits.MaxHeight());
  SetDefaultNodeHeight(Source.defaultNodeHeight_);
  SetDefaultPasteMode(Source.defaultPasteMode_);
  SetDragCursor(Source.DragCursor());
  SetDragKind(Source.DragKind());
  SetDragMode(Source.DragMode());
  SetEnabled(Source.Enabled());
  Font().Assign(Source.Font());
  header_->Assign(*Source.header_);
  SetHintMode(Source.hintMode_);
  SetHotCursor(Source.hotCursor_);
  SetImages(Source.images_);
  SetIndent(Source.indent_);
  SetMargin(Source.margin_);
  SetNodeAlignment(Source.nodeAlignment_);
  // Comes before SetRootNodeCount, so that the nodes created there get room for data of the right
  // size.
  SetNodeDataSize(Source.nodeDataSize_);
  options_->Assign(*Source.options_);
  SetParentColor(Source.ParentColor());
  SetParentFont(Source.ParentFont());
  SetParentShowHint(Source.ParentShowHint());
  SetPopupMenu(Source.PopupMenu());
  SetRootNodeCount(Source.RootNodeCount());
  scrollBarOptions_->Assign(*Source.scrollBarOptions_);
  // Setting ShowHint ends ParentShowHint: a tree whose hints follow its
  // parent's passes that on instead of its parent's present value.
  if (!Source.ParentShowHint()) SetShowHint(Source.ShowHint());
  SetStateImages(Source.stateImages_);
  SetTabOrder(Source.TabOrder());
  SetTabStop(Source.TabStop());
  SetVisible(Source.Visible());
  SetSelectionCurveRadius(Source.selectionCurveRadius_);
  SetSelectionBlendFactor(Source.selectionBlendFactor_);
  SetEmptyListMessage(Source.emptyListMessage_);
  SetImagesWidth(Source.imagesWidth_);
  SetStateImagesWidth(Source.stateImagesWidth_);
}

}  // namespace vorel
