// Keyboard, mouse, hints and focus: the entry points the input seams fill in.
#include <algorithm>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;

// Answers popup menu, focus, collapse, column resize and scroll bar changes by combining event
// handlers with the tree's own bookkeeping. Focus changes run through FocusNodeInternal, which may
// ask a handler first, then folds or unfolds branches and scrolls the node into view. Collapsing
// and entering the control keep a selection alive through EnsureNodeSelected, while a column
// resize discards measured heights before repainting. Menu lookup climbs from a node through its
// parents until a handler supplies a menu or stops the search.
widgets::TPopupMenuBase* TBaseVorelTree::DoGetPopupMenu(PVorelNode Node, TColumnIndex Column,
                                                        TPoint Position) {
  widgets::TPopupMenuBase* menu = nullptr;
  if (!OnGetPopupMenu) return nullptr;
  if (Node == nullptr) {
    // There is no parent to climb to without a node, so the handler is asked once and its
    // askParent answer is ignored.
    bool askParent = true;
    OnGetPopupMenu(this, nullptr, NoColumn, Position, askParent, menu);
    return menu;
  }
  bool askParent = true;
  for (PVorelNode run = Node; run != nullptr && run != root_ && menu == nullptr && askParent;
       run = run->Parent)
    OnGetPopupMenu(this, run, Column, Position, askParent, menu);
  return menu;
}

// Without a menu of the control's own this runs the OnGetPopupMenu handlers, so a mere query can
// have their side effects.
bool TBaseVorelTree::HasPopupMenu(PVorelNode Node, TColumnIndex Column, TPoint P) {
  return PopupMenu() != nullptr || DoGetPopupMenu(Node, Column, P) != nullptr;
}

void TBaseVorelTree::PopupNodeMenu(PVorelNode Node, TColumnIndex Column, TPoint P) {
  widgets::TPopupMenuBase* menu = DoGetPopupMenu(Node, Column, P);
  if (menu == nullptr) return;
  // The state is set before PopUp, so code running while the menu opens already sees it.
  DoStateChange({tsPopupMenuShown});
  menu->PopupComponent = this;
  const TPoint screen = ClientToScreen(P);
  menu->PopUp(screen.X, screen.Y);
}

bool TBaseVorelTree::DoFocusChanging(PVorelNode OldNode, PVorelNode NewNode, TColumnIndex OldColumn,
                                     TColumnIndex NewColumn) {
  bool allowed = true;
  if (OnFocusChanging) OnFocusChanging(this, OldNode, NewNode, OldColumn, NewColumn, allowed);
  return allowed;
}

// Returns true only if the focused node changed. Passing root_ or null clears the focus, and Ask
// false bypasses the OnFocusChanging veto. The steps after the change also run when the node was
// already focused or the change was refused, so the current node is still unfolded and scrolled
// into view.
bool TBaseVorelTree::FocusNodeInternal(PVorelNode Node, bool Ask) {
  if (Node == root_) Node = nullptr;
  bool changed = false;
  if (Node != focusedNode_ &&
      (!Ask || DoFocusChanging(focusedNode_, Node, focusedColumn_, focusedColumn_))) {
    PVorelNode old = focusedNode_;
    if (old != nullptr) {
      // Moving to a sibling folds the branch that was open for the old focus.
      if (options_->AutoOptions().Contains(toAutoExpand) && Node != nullptr &&
          Node->Parent == old->Parent && old->States.Contains(vsExpanded))
        ToggleNode(old);
      else
        InvalidateNodeRow(old);
    }
    focusedNode_ = Node;
    changed = true;
  }
  if (focusedNode_ != nullptr) {
    TVorelTreeColumns& columns = header_->Columns();
    // The focused column must exist and be visible; otherwise the main column takes over.
    if (columns.Count() > 0 &&
        !(columns.IsValidColumn(focusedColumn_) && columns[focusedColumn_].Visible()))
      focusedColumn_ = header_->MainColumn();
    if (options_->AutoOptions().Contains(toAutoExpand) &&
        !focusedNode_->States.Contains(vsExpanded) && focusedNode_->States.Contains(vsHasChildren))
      ToggleNode(focusedNode_);
    InvalidateNodeRow(focusedNode_);
    // No scrolling inside an update block.
    if (updateCount_ == 0) {
      // Centred only when no button is down: a click must not move the row away from under it.
      const TVorelTreeStates states = TreeStates();
      const bool buttonDown = states.Contains(tsLeftButtonDown) ||
                              states.Contains(tsMiddleButtonDown) ||
                              states.Contains(tsRightButtonDown);
      ScrollIntoView(focusedNode_,
                     options_->SelectionOptions().Contains(toCenterScrollIntoView) && !buttonDown,
                     !options_->SelectionOptions().Contains(toFullRowSelect));
    }
  }
  // A range anchor has no meaning once nothing is selected.
  if (selectionCount_ == 0) rangeAnchor_ = nullptr;
  return changed;
}

void TBaseVorelTree::DoEnter() {
  TCustomControl::DoEnter();
  EnsureNodeSelected();
}

void TBaseVorelTree::EnsureNodeFocused() {
  // Takes the first visible node without asking the handler. In a tree with no such node the focus
  // stays null.
  if (focusedNode_ == nullptr) FocusNodeInternal(GetFirstVisible(nullptr, true, false), false);
}

void TBaseVorelTree::DoCollapsed(PVorelNode Node) {
  if (OnCollapsed) OnCollapsed(this, Node);
  if (!options_->SelectionOptions().Contains(toAlwaysSelectNode)) return;
  PVorelNode first = GetFirstSelected();
  // The collapse may have hidden the first selected node, so its nearest visible ancestor takes
  // over. Selecting the ancestor before deselecting the hidden node avoids an empty selection in
  // between.
  if (first != nullptr && !FullyVisible(first)) {
    PVorelNode ancestor = NearestVisibleAncestor(first);
    if (ancestor != nullptr && ancestor != root_) {
      SetSelected(ancestor, true);
      SetSelected(first, false);
    }
  }
  if (selectionCount_ == 0) EnsureNodeSelected();
}

// An invalid Column skips only the repainting; heights, scroll bar and event are still handled.
void TBaseVorelTree::DoColumnResize(TColumnIndex Column) {
  if (Loading() || !HandleAllocated()) return;
  // Wrapped rows take another height at the new width.
  for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false))
    if (run->States.Contains(vsInitialized) && run->States.Contains(vsMultiline))
      run->States.Exclude(vsHeightMeasured);
  UpdateHorizontalScrollBar(true);
  TVorelTreeColumns& columns = header_->Columns();
  if (columns.IsValidColumn(Column)) {
    // What moved: the column and everything after it in reading order.
    int32_t left = 0;
    int32_t right = 0;
    columns.GetColumnBounds(Column, left, right);
    TRect r = GetClientRect();
    if (header_->Options().Contains(hoVisible)) r.Top += header_->Height();
    // With spanning, a cell further left may reach into this column, so the whole width is
    // repainted. Otherwise, for a client of 0 to 300 and a column of 100 to 160, left-to-right
    // repaints 100 to 300 and right-to-left 0 to 160.
    if (!options_->AutoOptions().Contains(toAutoSpanColumns)) {
      if (RightToLeftLayout())
        r.Right = std::min(r.Right, right);
      else
        r.Left = std::max(r.Left, left);
    }
    widgets::InvalidateRect(HandleIfAllocated(), &r, false);
    header_->Invalidate(&columns[Column]);
  }
  const TVRHeaderStateSet headerStates = header_->States();
  // While the user drags a column edge the repaint happens at once instead of waiting for the next
  // paint message.
  if (headerStates.Contains(hsColumnWidthTracking) && !headerStates.Contains(hsResizing)) Update();
  // The event is held back as long as hsResizing is set.
  if (OnColumnResize && !headerStates.Contains(hsResizing)) OnColumnResize(header_.get(), Column);
}

void TBaseVorelTree::DoShowScrollBar(int32_t Bar, bool Show) {
  if (HandleAllocated()) widgets::ShowScrollBar(HandleIfAllocated(), Bar, Show);
  // The handler is told even when no window handle exists yet.
  if (OnShowScrollBar) OnShowScrollBar(this, Bar, Show);
}

}  // namespace vorel
