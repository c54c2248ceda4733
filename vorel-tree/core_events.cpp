// The dispatchers: each event has one virtual Do-operation that supplies the
// default answers and fires the event when it is assigned.
#include <algorithm>
#include <cstdlib>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;

// --- change notifications ---

void TBaseVorelTree::ScheduleChangeEvent(bool Structure, PVorelNode Node, TChangeReason Reason) {
  // Records that a notification is due and for which node, but starts no timer and fires nothing
  // itself; that is left to the caller. The states are read once up front, and the choice between
  // entering a pending state and stopping a timer rests on that copy.
  const TVorelTreeStates states = TreeStates();
  if (!Structure) {
    // A change already pending means a timer may be running. Stopping it lets the caller start a
    // fresh delay, so a burst of changes ends in one event after the last of them.
    if (states.Contains(tsChangePending))
      StopTimer(ChangeTimer);
    else
      DoStateChange({tsChangePending});
    // Just the latest node is remembered; nodes from earlier changes in the same burst are
    // overwritten. Reason plays no part on this path.
    lastChangedNode_ = Node;
    return;
  }
  if (states.Contains(tsStructureChangePending))
    StopTimer(StructureChangeTimer);
  else
    DoStateChange({tsStructureChangePending});
  lastStructureChangeNode_ = Node;
  // crIgnore stands for no reason recorded yet, so the first real reason is stored as it is. A
  // second real reason turns the value into crAccumulated, even when it equals the first, while a
  // later crIgnore leaves the stored value alone.
  if (lastStructureChangeReason_ == crIgnore)
    lastStructureChangeReason_ = Reason;
  else if (Reason != crIgnore)
    lastStructureChangeReason_ = crAccumulated;
}

// Notes the change first and then decides on delivery: at once through DoChange, or later through
// the timer.
void TBaseVorelTree::Change(PVorelNode Node) {
  ScheduleChangeEvent(false, Node, crIgnore);
  // Inside an update block the change stays pending: tsChangePending and the node are already
  // recorded above, but no event fires and no timer starts here.
  if (updateCount_ != 0) return;
  // Without a window there is no timer to wait for: deliver at once rather
  // than never.
  if (changeDelay_ == 0 || TreeStates().Contains(tsSynchMode) || !HandleAllocated())
    DoChange(Node);
  else
    SetTimer(ChangeTimer, changeDelay_);
}

// Delivers the event, whether called directly by Change or later. The timer is stopped first so
// that a direct delivery is not followed by a second one from a timer still running.
void TBaseVorelTree::DoChange(PVorelNode Node) {
  StopTimer(ChangeTimer);
  if (OnChange) OnChange(this, Node);
  // The second argument lists the states to leave. The handler above has run with tsChangePending
  // still set; the flag and the remembered node are cleared after it returns.
  DoStateChange({}, {tsChangePending});
  lastChangedNode_ = nullptr;
}

// Same order as DoChange: stop the timer, fire, then clear the pending data. Node and Reason come
// from the caller, not from the remembered fields.
void TBaseVorelTree::DoStructureChange(PVorelNode Node, TChangeReason Reason) {
  StopTimer(StructureChangeTimer);
  if (OnStructureChange) OnStructureChange(this, Node, Reason);
  DoStateChange({}, {tsStructureChangePending});
  lastStructureChangeNode_ = nullptr;
  // Back to crIgnore, so that the next burst stores its first reason unchanged instead of starting
  // out as crAccumulated.
  lastStructureChangeReason_ = crIgnore;
}

// --- plain dispatchers ---

void TBaseVorelTree::DoAdvancedHeaderDraw(THeaderPaintInfo& PaintInfo,
                                          const THeaderPaintElements& Elements) {
  // Header events pass the header object as the sender, where the node and tree events pass the
  // tree.
  if (OnAdvancedHeaderDraw) OnAdvancedHeaderDraw(header_.get(), PaintInfo, Elements);
}
void TBaseVorelTree::DoAfterCellPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                      TColumnIndex Column, const TRect& CellRect) {
  if (OnAfterCellPaint) OnAfterCellPaint(this, Canvas, Node, Column, CellRect);
}
void TBaseVorelTree::DoAfterItemErase(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                      const TRect& ItemRect) {
  if (OnAfterItemErase) OnAfterItemErase(this, Canvas, Node, ItemRect);
}
void TBaseVorelTree::DoAfterItemPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                      const TRect& ItemRect) {
  if (OnAfterItemPaint) OnAfterItemPaint(this, Canvas, Node, ItemRect);
}
void TBaseVorelTree::DoAfterPaint(marro::TMarroDrawingCanvas* Canvas) {
  if (OnAfterPaint) OnAfterPaint(this, Canvas);
}
// Dragging is refused by default: without a handler, or with one that leaves the flag alone, the
// answer is false.
bool TBaseVorelTree::DoDragAllowed(PVorelNode Node, TColumnIndex Column) {
  bool allowed = false;
  if (OnDragAllowed) OnDragAllowed(this, Node, Column, allowed);
  return allowed;
}
void TBaseVorelTree::DoBeforeItemErase(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                       const TRect& ItemRect, TColor& Color,
                                       TItemEraseAction& EraseAction) {
  if (OnBeforeItemErase) OnBeforeItemErase(this, Canvas, Node, ItemRect, Color, EraseAction);
}
// Returns the handler's custom draw flag. It starts as false, so a tree without a handler reports
// no custom drawing.
bool TBaseVorelTree::DoBeforeItemPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                       const TRect& ItemRect) {
  bool customDraw = false;
  if (OnBeforeItemPaint) OnBeforeItemPaint(this, Canvas, Node, ItemRect, customDraw);
  return customDraw;
}
void TBaseVorelTree::DoBeforePaint(marro::TMarroDrawingCanvas* Canvas) {
  if (OnBeforePaint) OnBeforePaint(this, Canvas);
}
bool TBaseVorelTree::DoCanSplitterResizeNode(TPoint P, PVorelNode Node, TColumnIndex Column) {
  // A row's height follows its splitter in the fixed columns unless the owner says otherwise.
  const TVorelTreeColumn* column = header_->Columns().Items(Column);
  // Items can give null for an index with no column, hence the test before Fixed. Such an index
  // starts from false, but the handler is still asked and may allow the resize.
  bool allowed = column != nullptr && column->Fixed();
  if (OnCanSplitterResizeNode) OnCanSplitterResizeNode(this, P, Node, Column, allowed);
  return allowed;
}
void TBaseVorelTree::DoChecked(PVorelNode Node) {
  if (OnChecked) OnChecked(this, Node);
}
bool TBaseVorelTree::DoChecking(PVorelNode Node, TCheckState& NewCheckState) {
  // Read-only wins over the handler: the request is refused before OnChecking is fired, so a
  // handler cannot let a check change through.
  if (options_->MiscOptions().Contains(toReadOnly)) return false;
  bool allowed = true;
  if (OnChecking) OnChecking(this, Node, NewCheckState, allowed);
  return allowed;
}
// Asked by ToggleNode before it alters anything, so a refusal leaves the branch as it was.
// Collapsing is allowed unless the handler clears the flag.
bool TBaseVorelTree::DoCollapsing(PVorelNode Node) {
  bool allowed = true;
  if (OnCollapsing) OnCollapsing(this, Node, allowed);
  return allowed;
}
void TBaseVorelTree::DoColumnClick(TColumnIndex Column, TShiftState Shift) {
  if (OnColumnClick) OnColumnClick(this, Column, Shift);
}
void TBaseVorelTree::DoColumnDblClick(TColumnIndex Column, TShiftState Shift) {
  if (OnColumnDblClick) OnColumnDblClick(this, Column, Shift);
}
// Without a handler any two nodes compare as 0, that is as equal, so this default gives a sort no
// order to go by.
int32_t TBaseVorelTree::DoCompareNodes(PVorelNode Node1, PVorelNode Node2, TColumnIndex Column) {
  int32_t result = 0;
  if (OnCompareNodes) OnCompareNodes(this, Node1, Node2, Column, result);
  return result;
}
void TBaseVorelTree::DoBeforeDrawTreeLine(PVorelNode Node, int32_t Level, int32_t& PosX) {
  if (OnBeforeDrawTreeLine) OnBeforeDrawTreeLine(this, Node, Level, PosX);
}
// A drop is refused unless a handler sets accept.
bool TBaseVorelTree::DoDragOver(widgets::TObject* Source, TShiftState Shift, TDragState State,
                                const TPoint& Pt, TDropMode Mode) {
  bool accept = false;
  if (OnDragOver) OnDragOver(this, Source, Shift, State, Pt, Mode, accept);
  return accept;
}
void TBaseVorelTree::DoDragDrop(widgets::TObject* Source, TShiftState Shift, const TPoint& Pt,
                                TDropMode Mode) {
  if (OnDragDrop) OnDragDrop(this, Source, Shift, Pt, Mode);
}
void TBaseVorelTree::DoEndOperation(TVROperationKind OperationKind) {
  if (OnEndOperation) OnEndOperation(this, OperationKind);
}
void TBaseVorelTree::DoExpanded(PVorelNode Node) {
  if (OnExpanded) OnExpanded(this, Node);
}
// ToggleNode asks this before it initializes the node or creates its children, so a handler may be
// called for a node that turns out to have none.
bool TBaseVorelTree::DoExpanding(PVorelNode Node) {
  bool allowed = true;
  if (OnExpanding) OnExpanding(this, Node, allowed);
  return allowed;
}
void TBaseVorelTree::DoFocusChanged(PVorelNode Node, TColumnIndex Column) {
  if (OnFocusChanged) OnFocusChanged(this, Node, Column);
}
// Cursor is the method's own copy: it goes in as the proposed cursor and comes back as the handler
// left it, or unchanged without a handler.
widgets::TCursor TBaseVorelTree::DoGetCursor(widgets::TCursor Cursor) {
  if (OnGetCursor) OnGetCursor(this, Cursor);
  return Cursor;
}
widgets::TCursor TBaseVorelTree::DoGetHeaderCursor(widgets::TCursor Cursor) {
  if (OnGetHeaderCursor) OnGetHeaderCursor(header_.get(), Cursor);
  return Cursor;
}
widgets::TCustomImageList* TBaseVorelTree::DoGetImageIndex(PVorelNode Node, TVRImageKind Kind,
                                                           TColumnIndex Column, bool& Ghosted,
                                                           int32_t& Index) {
  // Just the extended event can supply a list. After the plain event the result is still null even
  // when Index was set, so callers must read null as no special list, not as no image.
  widgets::TCustomImageList* list = nullptr;
  // The extended event takes precedence: when both are assigned, the plain one is not fired.
  if (OnGetImageIndexEx)
    OnGetImageIndexEx(this, Node, Kind, Column, Ghosted, Index, list);
  else if (OnGetImageIndex)
    OnGetImageIndex(this, Node, Kind, Column, Ghosted, Index);
  return list;
}
void TBaseVorelTree::DoGetImageText(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column,
                                    std::string& ImageText) {
  if (OnGetImageText) OnGetImageText(this, Node, Kind, Column, ImageText);
}
// The default ignores the node and column and answers with the control's own hint, resetting the
// line break style whatever the caller passed in.
std::string TBaseVorelTree::DoGetHint(PVorelNode, TColumnIndex,
                                      TVRTooltipLineBreakStyle& LineBreakStyle) {
  LineBreakStyle = hlbDefault;
  return Hint();
}
std::string TBaseVorelTree::TooltipTextOf(PVorelNode, TColumnIndex,
                                          TVRTooltipLineBreakStyle& LineBreakStyle) {
  LineBreakStyle = hlbDefault;
  return Hint();
}
// GetMaxColumnWidth adds this to the measured text width of a row, so an override that draws
// something beside the text can reserve room for it.
int32_t TBaseVorelTree::ExtraNodeWidth(PVorelNode, TColumnIndex, marro::TMarroDrawingCanvas*) {
  return 0;
}
// The base tree knows no text, so the width is 0. GetDisplayRect with TextOnly then shrinks a
// left-aligned cell to an empty width; a tree that shows text has to override this.
int32_t TBaseVorelTree::MeasureNodeWidth(PVorelNode, TColumnIndex, marro::TMarroDrawingCanvas*) {
  return 0;
}
void TBaseVorelTree::DoHeaderClick(const TVRHeaderHitInfo& HitInfo) {
  if (OnHeaderClick) OnHeaderClick(header_.get(), HitInfo);
}
void TBaseVorelTree::DoHeaderDblClick(const TVRHeaderHitInfo& HitInfo) {
  if (OnHeaderDblClick) OnHeaderDblClick(header_.get(), HitInfo);
}
void TBaseVorelTree::DoHeaderDragged(TColumnIndex Column, int32_t OldPosition) {
  if (OnHeaderDragged) OnHeaderDragged(header_.get(), Column, OldPosition);
}
void TBaseVorelTree::DoHeaderDraggedOut(TColumnIndex Column, TPoint DropPosition) {
  if (OnHeaderDraggedOut) OnHeaderDraggedOut(header_.get(), Column, DropPosition);
}
bool TBaseVorelTree::DoHeaderDragging(TColumnIndex Column) {
  bool allowed = true;
  if (OnHeaderDragging) OnHeaderDragging(header_.get(), Column, allowed);
  return allowed;
}
void TBaseVorelTree::DoHeaderDraw(marro::TMarroDrawingCanvas* Canvas, TVorelTreeColumn* Column,
                                  const TRect& R, bool Hover, bool Pressed,
                                  TVRDropMarkMode DropMark) {
  if (OnHeaderDraw) OnHeaderDraw(header_.get(), Canvas, Column, R, Hover, Pressed, DropMark);
}
void TBaseVorelTree::DoHeaderDrawQueryElements(THeaderPaintInfo& PaintInfo,
                                               THeaderPaintElements& Elements) {
  if (OnHeaderDrawQueryElements) OnHeaderDrawQueryElements(header_.get(), PaintInfo, Elements);
}
void TBaseVorelTree::DoHeaderMouseDown(TMouseButton Button, TShiftState Shift, int32_t X,
                                       int32_t Y) {
  if (OnHeaderMouseDown) OnHeaderMouseDown(header_.get(), Button, Shift, X, Y);
}
void TBaseVorelTree::DoHeaderMouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  if (OnHeaderMouseMove) OnHeaderMouseMove(header_.get(), Shift, X, Y);
}
void TBaseVorelTree::DoHeaderMouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  if (OnHeaderMouseUp) OnHeaderMouseUp(header_.get(), Button, Shift, X, Y);
}
void TBaseVorelTree::DoHotChange(PVorelNode Old, PVorelNode New) {
  if (OnHotChange) OnHotChange(this, Old, New);
}
// Returns the handler's comparison result; 0 is the answer when nobody is listening.
int32_t TBaseVorelTree::DoIncrementalSearch(PVorelNode Node, const std::string& Text) {
  int32_t result = 0;
  if (OnIncrementalSearch) OnIncrementalSearch(this, Node, Text, result);
  return result;
}
// False means nobody was asked and ChildCount is untouched. True says that the handler ran, not
// that it changed the count.
bool TBaseVorelTree::DoInitChildren(PVorelNode Node, uint32_t& ChildCount) {
  if (!OnInitChildren) return false;
  OnInitChildren(this, Node, ChildCount);
  return true;
}
void TBaseVorelTree::DoInitNode(PVorelNode Parent, PVorelNode Node,
                                TVorelNodeInitStates& InitStates) {
  if (OnInitNode) OnInitNode(this, Parent, Node, InitStates);
}
// Returns whether the tree should carry on with its own handling of the key. CharCode and Shift
// are references, so the caller must use them as they stand after the call.
bool TBaseVorelTree::DoKeyAction(uint16_t& CharCode, TShiftState& Shift) {
  bool doDefault = true;
  if (OnKeyAction) OnKeyAction(this, CharCode, Shift, doDefault);
  return doDefault;
}
// NodeHeight carries the current height in and the result out; without a handler it stays as the
// caller set it.
void TBaseVorelTree::DoMeasureItem(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                   int32_t& NodeHeight) {
  if (OnMeasureItem) OnMeasureItem(this, Canvas, Node, NodeHeight);
}
void TBaseVorelTree::DoMouseEnter() {
  if (OnMouseEnter) OnMouseEnter(this);
}
void TBaseVorelTree::DoMouseLeave() {
  if (OnMouseLeave) OnMouseLeave(this);
}
void TBaseVorelTree::DoNodeCopied(PVorelNode Node) {
  if (OnNodeCopied) OnNodeCopied(this, Node);
}
bool TBaseVorelTree::DoNodeCopying(PVorelNode Node, PVorelNode NewParent) {
  bool allowed = true;
  if (OnNodeCopying) OnNodeCopying(this, Node, NewParent, allowed);
  return allowed;
}
void TBaseVorelTree::DoNodeClick(const THitInfo& HitInfo) {
  if (OnNodeClick) OnNodeClick(this, HitInfo);
}
void TBaseVorelTree::DoNodeDblClick(const THitInfo& HitInfo) {
  if (OnNodeDblClick) OnNodeDblClick(this, HitInfo);
}
bool TBaseVorelTree::DoNodeHeightDblClickResize(PVorelNode Node, TColumnIndex Column,
                                                TShiftState Shift, TPoint P) {
  bool allowed = true;
  if (OnNodeHeightDblClickResize) OnNodeHeightDblClickResize(this, Node, Column, Shift, P, allowed);
  return allowed;
}
// TrackPoint is a reference and P a copy, so the caller should read TrackPoint again after the
// call.
bool TBaseVorelTree::DoNodeHeightTracking(PVorelNode Node, TColumnIndex Column, TShiftState Shift,
                                          TPoint& TrackPoint, TPoint P) {
  bool allowed = true;
  if (OnNodeHeightTracking) OnNodeHeightTracking(this, Node, Column, Shift, TrackPoint, P, allowed);
  return allowed;
}
void TBaseVorelTree::DoNodeMoved(PVorelNode Node) {
  if (OnNodeMoved) OnNodeMoved(this, Node);
}
bool TBaseVorelTree::DoNodeMoving(PVorelNode Node, PVorelNode NewParent) {
  bool allowed = true;
  if (OnNodeMoving) OnNodeMoving(this, Node, NewParent, allowed);
  return allowed;
}
// True means the handler has painted the background; the default of false leaves it to the caller.
bool TBaseVorelTree::DoPaintBackground(marro::TMarroDrawingCanvas* Canvas, const TRect& R) {
  bool handled = false;
  if (OnPaintBackground) OnPaintBackground(this, Canvas, R, handled);
  return handled;
}
void TBaseVorelTree::DoRemoveFromSelection(PVorelNode Node) {
  if (OnRemoveFromSelection) OnRemoveFromSelection(this, Node);
}
void TBaseVorelTree::DoResetNode(PVorelNode Node) {
  if (OnResetNode) OnResetNode(this, Node);
}
void TBaseVorelTree::DoScroll(int32_t DeltaX, int32_t DeltaY) {
  if (OnScroll) OnScroll(this, DeltaX, DeltaY);
}
void TBaseVorelTree::DoStartOperation(TVROperationKind OperationKind) {
  if (OnStartOperation) OnStartOperation(this, OperationKind);
}
void TBaseVorelTree::DoUpdating(TVRUpdateState State) {
  if (OnUpdating) OnUpdating(this, State);
}
uint32_t TBaseVorelTree::GetDragData(void*) {
  return 0x80004005;  // E_FAIL
}
// Positive when Node2 lies deeper: level 1 against level 3 gives 2, and the reverse gives -2. Both
// levels are cast before the subtraction so that the difference is taken in signed arithmetic.
int32_t TBaseVorelTree::LevelDifference(PVorelNode Node1, PVorelNode Node2) {
  return static_cast<int32_t>(GetNodeLevel(Node2)) - static_cast<int32_t>(GetNodeLevel(Node1));
}

// A cell counts as empty unless a handler says otherwise. With toAutoSpanColumns this matters to
// GetHitTestInfoAt, which then moves a hit as far as the first visible column.
bool TBaseVorelTree::IsCellEmpty(PVorelNode Node, TColumnIndex Column) {
  bool isEmpty = true;
  if (OnGetCellIsEmpty) OnGetCellIsEmpty(this, Node, Column, isEmpty);
  return isEmpty;
}

// Recomputes vsAllChildrenHidden from the children that exist now. The root is skipped and never
// gets the flag here.
void TBaseVorelTree::RefreshHiddenChildren(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return;
  if (Node->FirstChild != nullptr) {
    bool anyShown = false;
    // One shown child settles the answer, so the loop ends at the first one found.
    for (PVorelNode child = Node->FirstChild; child != nullptr && !anyShown;
         child = child->NextSibling)
      anyShown = IsShownInTree(child);
    if (anyShown)
      Node->States.Exclude(vsAllChildrenHidden);
    else
      Node->States.Include(vsAllChildrenHidden);
  } else if (Node->States.Contains(vsHasChildren)) {
    // Children are announced but not created yet. Nothing shows that they will be hidden, so the
    // flag is cleared.
    Node->States.Exclude(vsAllChildrenHidden);
  } else {
    // A node with no children at all counts as having all of them hidden, so there is nothing to
    // expand to.
    Node->States.Include(vsAllChildrenHidden);
  }
}

void TBaseVorelTree::RefreshHiddenChildrenAll() {
  // The NoInit walk keeps this pass from initializing nodes just to refresh a flag.
  for (PVorelNode run = GetFirstNoInit(false); run != nullptr; run = GetNextNoInit(run, false))
    RefreshHiddenChildren(run);
}

}  // namespace vorel
