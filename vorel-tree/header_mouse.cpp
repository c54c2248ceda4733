// The header's mouse handling: hover and pressed captions, clicks, column
// resizing by the splitter between captions, header height resizing by the
// bottom edge, column reordering by drag and drop, double-click fitting, the
// context menu and the splitter cursor. A small state machine on the
// header's state set: a press makes a state pending, the first move turns it
// into tracking or dragging, a release, Escape or focus loss ends it.
#include <algorithm>
#include <cstdlib>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/header.h"
#include "vorel-tree/platform.h"
#include "widgets/application_hints.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TLMessage;
using widgets::TPoint;
using widgets::TShiftState;

namespace {

// The four states of a resize in progress or about to start. CancelTracking and HandleLeftButtonUp
// clear them as one set; caption dragging stays out because both methods end it on a path of its
// own.
const TVRHeaderStateSet TrackingStates{hsColumnWidthTracking, hsColumnWidthTrackPending,
                                       hsHeightTracking, hsHeightTrackPending};
// The states of the mouse state machine. The header's other states
// (resizing, scaling, a pending scaling that waits for the window) say
// nothing about the mouse and must not make the header take every message.
const TVRHeaderStateSet MouseStates = TrackingStates | TVRHeaderStateSet{hsDragging, hsDragPending};

// The macros give signed values. While the tree holds the capture, a pointer left of or above the
// window arrives with negative coordinates, and the geometry below relies on that.
TPoint MessagePoint(const TLMessage& Message) {
  return TPoint{widgets::GET_X_LPARAM(Message.LParam), widgets::GET_Y_LPARAM(Message.LParam)};
}

bool Designing(const TBaseVorelTree* Tree) {
  return Tree->ComponentState().Contains(widgets::csDesigning);
}

void SetScreenCursor(widgets::TCursor Cursor) {
  if (widgets::Screen) widgets::Screen->SetCursor(Cursor);
}

// Gives up the capture only while the tree's own window holds it, so a capture that another window
// has taken in the meantime stays untouched.
void ReleaseTreeCapture(TBaseVorelTree* Tree) {
  if (Tree->HandleAllocated() && widgets::GetCapture() == Tree->HandleIfAllocated())
    widgets::ReleaseCapture();
}

// The tree window's rectangle (its frame included) on the screen.
widgets::TRect TreeWindowOnScreen(const TBaseVorelTree* Tree) {
  // Left and Top count from the parent's client area, so the parent converts them; a tree without
  // a parent already has screen coordinates.
  TPoint origin{Tree->Left(), Tree->Top()};
  if (Tree->Parent() != nullptr) origin = Tree->Parent()->ClientToScreen(origin);
  return widgets::Bounds(origin.X, origin.Y, Tree->Width(), Tree->Height());
}

// A press or release takes the tree's hint away.
void CancelHint(TBaseVorelTree* Tree) {
  if (widgets::ApplicationHints().HintControl() == Tree) widgets::ApplicationHints().HideHint();
}

// With the capture, moves and the release reach the tree even when the pointer is outside its
// window, so a track or drag started here also gets its end.
void CaptureForTree(TBaseVorelTree* Tree) {
  if (Tree->HandleAllocated()) widgets::SetCapture(Tree->HandleIfAllocated());
}

}  // namespace

// --- the header's own firers ---

void TVRHeader::DoAfterAutoFitColumn(TColumnIndex Column) {
  if (treeview_->OnAfterAutoFitColumn) treeview_->OnAfterAutoFitColumn(this, Column);
}
void TVRHeader::DoAfterColumnWidthTracking(TColumnIndex Column) {
  if (treeview_->OnAfterColumnWidthTracking) treeview_->OnAfterColumnWidthTracking(this, Column);
}
void TVRHeader::DoAfterHeightTracking() {
  if (treeview_->OnAfterHeaderHeightTracking) treeview_->OnAfterHeaderHeightTracking(this);
}
// The answer starts as true, so a column is fitted when no handler is set; a handler can only
// change it through the reference. The other firers that return a bool work the same way.
bool TVRHeader::DoBeforeAutoFitColumn(TColumnIndex Column, TVorelAutoFitType FitType) {
  bool allowed = true;
  if (treeview_->OnBeforeAutoFitColumn)
    treeview_->OnBeforeAutoFitColumn(this, Column, FitType, allowed);
  return allowed;
}
void TVRHeader::DoBeforeColumnWidthTracking(TColumnIndex Column, TShiftState Shift) {
  if (treeview_->OnBeforeColumnWidthTracking)
    treeview_->OnBeforeColumnWidthTracking(this, Column, Shift);
}
void TVRHeader::DoBeforeHeightTracking(TShiftState Shift) {
  if (treeview_->OnBeforeHeaderHeightTracking) treeview_->OnBeforeHeaderHeightTracking(this, Shift);
}
void TVRHeader::DoCanSplitterResizeColumn(TPoint P, bool& Allowed) {
  if (treeview_->OnCanSplitterResizeHeader) treeview_->OnCanSplitterResizeHeader(this, P, Allowed);
}
bool TVRHeader::DoColumnWidthDblClickResize(TColumnIndex Column, TPoint P, TShiftState Shift) {
  bool allowed = true;
  if (treeview_->OnColumnWidthDblClickResize)
    treeview_->OnColumnWidthDblClickResize(this, Column, Shift, P, allowed);
  return allowed;
}
// TrackPoint is the header's own trackStart_. A handler that changes it moves the edge from which
// HandleMouseMove then measures the new width.
bool TVRHeader::DoColumnWidthTracking(TColumnIndex Column, TShiftState Shift, TPoint& TrackPoint,
                                      TPoint P) {
  bool allowed = true;
  if (treeview_->OnColumnWidthTracking)
    treeview_->OnColumnWidthTracking(this, Column, Shift, TrackPoint, P, allowed);
  return allowed;
}
widgets::TPopupMenuBase* TVRHeader::DoGetPopupMenu(TColumnIndex Column, TPoint P) {
  widgets::TPopupMenuBase* menu = nullptr;
  bool askParent = false;
  if (treeview_->OnGetPopupMenu)
    treeview_->OnGetPopupMenu(treeview_, nullptr, Column, P, askParent, menu);
  return menu;
}
// P.Y arrives as the distance from the current height, not as a position, and SetHeight later adds
// it to height_. A handler can therefore limit or round the step by writing to P.
bool TVRHeader::DoHeightTracking(TPoint& P, TShiftState Shift) {
  bool allowed = true;
  if (treeview_->OnHeaderHeightTracking) treeview_->OnHeaderHeightTracking(this, P, Shift, allowed);
  return allowed;
}
bool TVRHeader::DoHeightDblClickResize(TPoint& P, TShiftState Shift) {
  bool allowed = true;
  if (treeview_->OnHeaderHeightDblClickResize)
    treeview_->OnHeaderHeightDblClickResize(this, P, Shift, allowed);
  return allowed;
}

// --- geometry of the header ---

bool TVRHeader::MouseBusy() const {
  return !(states_ & MouseStates).Empty();
}

// Refreshes the rectangle before reading it. Right and Bottom are exclusive: with a Bottom of 25,
// row 24 is in the header and row 25 is not.
bool TVRHeader::IsInHeader(TPoint P) const {
  treeview_->UpdateHeaderRect();
  const widgets::TRect& r = treeview_->HeaderRect();
  return P.X >= r.Left && P.X < r.Right && P.Y >= r.Top && P.Y < r.Bottom;
}

bool TVRHeader::IsOnHeaderSizingEdge(TPoint P) const {
  if (!options_.Contains(hoVisible)) return false;
  treeview_->UpdateHeaderRect();
  const widgets::TRect& r = treeview_->HeaderRect();
  // The zone is four rows high. With a Bottom of 25 it covers rows 23 to 26: two still inside the
  // header, two already below it. Callers must therefore test the edge as well as IsInHeader.
  return P.X >= r.Left && P.X < r.Right && P.Y >= r.Bottom - 2 && P.Y < r.Bottom + 2;
}

TShiftState TVRHeader::GetShiftState() const {
  TShiftState shift;
  // GetKeyState returns a negative value while the key is down; the toggle bit alone does not make
  // it negative.
  if (widgets::GetKeyState(widgets::VK_SHIFT) < 0) shift.Include(widgets::ssShift);
  if (widgets::GetKeyState(widgets::VK_MENU) < 0) shift.Include(widgets::ssAlt);
  if (widgets::GetKeyState(widgets::VK_CONTROL) < 0) shift.Include(widgets::ssCtrl);
  if (widgets::GetKeyState(widgets::VK_LWIN) < 0) shift.Include(widgets::ssMeta);
  return shift;
}

// Decides about the height edge only. The option gives the default answer, and the handler may
// turn it either way, so an edge can be allowed without hoHeightResize.
bool TVRHeader::CanSplitterResize(TPoint P) {
  bool allowed = options_.Contains(hoHeightResize);
  DoCanSplitterResizeColumn(P, allowed);
  return allowed;
}

// The splitter zone of a column lies around the edge it is resized by: its
// right edge, from 3 pixels left of it to 5 pixels right (exclusive), with
// the edges walked from the last position to the first; in a mirrored layout
// its left edge, from 5 pixels left to 3 pixels right, walked from the first
// position, which shows at the left.
bool TVRHeader::FindSplitterColumn(TPoint P) {
  TVorelTreeColumns& columns = *columns_;
  // Every search starts by forgetting the tracked column, so a miss leaves NoColumn. Calling this
  // during a width track would lose the column being resized.
  columns.TrackIndex = NoColumn;
  if (columns.Count() == 0) return false;
  const int32_t fixedWidth = columns.FixedColumnsWidth();
  const int32_t offset = treeview_->EffectiveOffsetX();
  const std::vector<TColumnIndex>& order = columns.PositionToIndex();
  const auto tryColumn = [&](TColumnIndex Index, int32_t Edge, int32_t Before, int32_t After,
                             int32_t OppositeEdge) {
    TVorelTreeColumn* column = columns.Items(Index);
    // Edges are computed as if every column scrolled. A fixed column does not, so the offset is
    // added back: with an offset of 50, a first fixed column 100 wide has Edge 50 and its real
    // edge at 100.
    const int32_t zoneEdge = column->Fixed() ? Edge + offset : Edge;
    // Both comparisons are strict: for an edge at 100 in the left-to-right layout, X from 98 to
    // 104 hits. The edge of a scrolling column counts only right of the fixed columns, which cover
    // it otherwise.
    const bool inZone =
        zoneEdge - Before < P.X && P.X < zoneEdge + After && (column->Fixed() || P.X > fixedWidth);
    // A column that refuses to be resized does not end the search; a neighbour whose zone also
    // holds P can still be found.
    if (!inZone || !columns.CanSplitterResize(P, Index)) return false;
    columns.TrackIndex = Index;
    // Keeps the edge that stays in place, so the width during tracking is simply the pointer's
    // distance from it. A column 80 wide with its right edge at 100 stores 20; a pointer at 130
    // then means a width of 110.
    trackStart_ = TPoint{OppositeEdge + (column->Fixed() ? offset : 0), P.Y};
    return true;
  };
  if (treeview_->RightToLeftLayout()) {
    const int32_t range = treeview_->RangeX();
    const int32_t clientWidth = treeview_->ClientWidth();
    // Content narrower than the window sits at the right in a mirrored layout. With a range of
    // 300, a client width of 500 and no offset, the leftmost edge is at 200.
    int32_t edge = -offset + (range < clientWidth ? clientWidth - range : 0);
    for (TColumnIndex index : order) {
      const TVorelTreeColumn* column = columns.Items(index);
      if (column == nullptr || !column->Visible()) continue;
      if (tryColumn(index, edge, 5, 3, edge + column->Width())) return true;
      edge += column->Width();
    }
    return false;
  }
  // Starts at the right end of the last column and walks back. Where zones overlap, the later
  // position is tried first, so a column shrunk to width 0 can be pulled open again instead of its
  // predecessor, which shares the same edge.
  int32_t edge = columns.TotalWidth() - offset;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const TVorelTreeColumn* column = columns.Items(*it);
    if (column == nullptr || !column->Visible()) continue;
    if (tryColumn(*it, edge, 3, 5, edge - column->Width())) return true;
    edge -= column->Width();
  }
  return false;
}

// More than a test: a hit leaves the column in TrackIndex and its opposite edge in trackStart_,
// which HandleLeftButtonDown and HandleDoubleClick go on to use.
bool TVRHeader::IsInColumnSplitter(TPoint P) {
  if (!options_.Contains(hoColumnResize) || !FindSplitterColumn(P)) return false;
  if (IsInHeader(P)) return true;
  // Below the header only the edge of the fixed area can be dragged.
  TVorelTreeColumns& columns = *columns_;
  const TVorelTreeColumn* tracked = columns.Items(columns.TrackIndex);
  const TColumnIndex next = columns.GetNextVisibleColumn(columns.TrackIndex);
  // Only the last visible fixed column with a scrolling column after it has such an edge. Without
  // a following visible column there is no border to drag.
  if (tracked == nullptr || !tracked->Fixed() || next < 0 || columns.Items(next)->Fixed())
    return false;
  const int32_t top = treeview_->HeaderRect().Bottom;
  // Converts P.Y into a distance from the top of the content. Below the end of the content the
  // edge cannot be grabbed.
  return P.Y - top - treeview_->OffsetY() <= treeview_->RangeY();
}

// --- column drag and drop ---

void TVRHeader::StartColumnDrag(TPoint) {
  TVorelTreeColumns& columns = *columns_;
  columns.DropTarget = NoColumn;
  // Looks up the column at the press point, not at the current one: by now the pointer has passed
  // the drag threshold and may be over a neighbouring caption.
  columns.DragIndex = columns.ColumnFromPosition(treeview_->ScreenToClient(dragStart_), true);
  SetScreenCursor(widgets::crDrag);
}

void TVRHeader::UpdateDropTarget(TPoint P) {
  TVorelTreeColumns& columns = *columns_;
  TPoint q = treeview_->ScreenToClient(P);
  q.Y += height_;
  const TColumnIndex target = columns.ColumnFromPosition(q, true);
  // InvalidColumn leaves the last target standing, while NoColumn counts as a change and clears it
  // below.
  bool changed = target != InvalidColumn && target != columns.DropTarget;
  if (target >= 0) {
    int32_t left = 0;
    int32_t right = 0;
    columns.GetColumnBounds(target, left, right);
    // The middle of the caption divides the two sides. For bounds 100 to 200, X 149 drops before
    // the column and X 150 after it.
    const bool before = (left + right) / 2 - q.X > 0;
    if (before != columns.DropBefore) {
      columns.DropBefore = before;
      changed = true;
    }
  }
  if (!changed) return;
  // The old target is redrawn and cleared first. That also makes the next test succeed when only
  // the side has changed, so the same caption is redrawn with its new drop mark.
  if (columns.DropTarget >= 0) {
    Invalidate(columns.Items(columns.DropTarget));
    columns.DropTarget = NoColumn;
  }
  if (target >= 0 && target != columns.DropTarget) {
    Invalidate(columns.Items(target));
    columns.DropTarget = target;
  }
}

// Needs valid DragIndex and DropTarget that differ, which HandleLeftButtonUp checks. Taking the
// column out moves those behind it one position down, hence the two cases: from 1 to a target at 4
// gives 3 before it and 4 after it; from 4 to a target at 1 gives 1 and 2.
void TVRHeader::MoveDraggedColumn() {
  TVorelTreeColumns& columns = *columns_;
  TVorelTreeColumn& dragged = columns[columns.DragIndex];
  const uint32_t from = dragged.Position();
  const uint32_t to = columns[columns.DropTarget].Position();
  uint32_t position;
  if (columns.DropBefore)
    position = from < to ? (to > 0 ? to - 1 : 0) : to;
  else
    position = from < to ? to : to + 1;
  dragged.SetPosition(position);
}

// --- the messages ---

void TVRHeader::CancelTracking(TLMessage& Message, bool& Consumed) {
  TVorelTreeColumns& columns = *columns_;
  // A canceled drag only drops its target and state. The column keeps its position and no dragged
  // event is fired.
  if (states_.Contains(hsDragging)) {
    ReleaseTreeCapture(treeview_);
    SetScreenCursor(widgets::crDefault);
    states_.Exclude(hsDragging);
    columns.DropTarget = NoColumn;
    Invalidate(nullptr);
    Message.Result = 0;
    Consumed = true;
    return;
  }
  if (!(states_ & TrackingStates).Empty()) ReleaseTreeCapture(treeview_);
  // Only a track that has really begun reports its end and consumes the message; a pending one
  // just disappears. Sizes already set by earlier moves stay.
  if (states_.Contains(hsColumnWidthTracking) || states_.Contains(hsHeightTracking)) {
    if (states_.Contains(hsColumnWidthTracking))
      DoAfterColumnWidthTracking(columns.TrackIndex);
    else
      DoAfterHeightTracking();
    Message.Result = 0;
    Consumed = true;
  }
  states_ = states_ - TrackingStates;
}

void TVRHeader::HandleMouseMove(TLMessage& Message, bool& Consumed) {
  TVorelTreeColumns& columns = *columns_;
  TPoint p = MessagePoint(Message);

  // 1. Tracking and dragging.
  bool handled = true;
  if (states_.Contains(hsColumnWidthTrackPending)) {
    // The first move after the press only switches the state.
    states_.Exclude(hsColumnWidthTrackPending);
    states_.Include(hsColumnWidthTracking);
  } else if (states_.Contains(hsHeightTrackPending)) {
    states_.Exclude(hsHeightTrackPending);
    states_.Include(hsHeightTracking);
  } else if (states_.Contains(hsColumnWidthTracking)) {
    TVorelTreeColumn* tracked = columns.Items(columns.TrackIndex);
    if (tracked != nullptr &&
        DoColumnWidthTracking(columns.TrackIndex, GetShiftState(), trackStart_, p)) {
      // A mirrored column grows to the left, and its neighbour there is the
      // one before it.
      const bool mirrored = treeview_->RightToLeftLayout();
      // trackStart_.X is the edge that stays in place. Left to right, 20 and a pointer at 130 give
      // 110; mirrored, 300 and a pointer at 180 give 120.
      const int32_t newWidth = mirrored ? trackStart_.X - p.X : p.X - trackStart_.X;
      const TColumnIndex next = mirrored ? columns.GetPreviousVisibleColumn(columns.TrackIndex)
                                         : columns.GetNextVisibleColumn(columns.TrackIndex);
      // When the tracked column is the automatically sized one, its neighbour takes the difference
      // instead. If the tracked column is 100 wide and should become 120, a neighbour of 80 is set
      // to 60, keeping the sum at 180. Outside the width limits, or without a resizable neighbour,
      // the width is set directly.
      if (options_.Contains(hoAutoResize) && columns.TrackIndex == autoSizeIndex_ && next >= 0 &&
          columns[next].Options().Contains(coResizable) && tracked->MinWidth() < newWidth &&
          newWidth < tracked->MaxWidth()) {
        columns[next].SetWidth(columns[next].Width() + tracked->Width() - newWidth);
      } else {
        tracked->SetWidth(newWidth);
      }
    }
  } else if (states_.Contains(hsHeightTracking)) {
    // Turns the position into a change of height: at a height of 25, a pointer at 40 gives 15, and
    // SetHeight receives 40 again unless the handler changed the step.
    p.Y -= height_;
    if (DoHeightTracking(p, GetShiftState())) SetHeight(height_ + p.Y);
  } else if (states_.Contains(hsDragPending)) {
    const TPoint screen = treeview_->ClientToScreen(p);
    // The option is tested here as well because a press in design mode makes a drag pending
    // without hoDrag.
    const bool allowed =
        options_.Contains(hoDrag) && treeview_->DoHeaderDragging(columns.DownIndex);
    // A small shake of the hand stays a click: the drag starts only when one axis moves further
    // than the system's drag distance. Both points are in screen coordinates.
    const bool past =
        std::abs(screen.X - dragStart_.X) > widgets::GetSystemMetrics(widgets::SM_CXDRAG) ||
        std::abs(screen.Y - dragStart_.Y) > widgets::GetSystemMetrics(widgets::SM_CYDRAG);
    if (allowed && past) {
      Invalidate(columns.Items(columns.DownIndex));
      // Without a pressed column, the release that ends the drag is not handled as a click on the
      // caption.
      columns.DownIndex = NoColumn;
      columns.HoverIndex = NoColumn;
      StartColumnDrag(p);
      states_.Exclude(hsDragPending);
      states_.Include(hsDragging);
    } else {
      handled = false;
    }
  } else if (states_.Contains(hsDragging)) {
    UpdateDropTarget(treeview_->ClientToScreen(p));
  } else {
    handled = false;
  }
  if (handled) Message.Result = 0;

  // 2. Hover.
  p = MessagePoint(Message);
  // The point was read again because height tracking turns p.Y into a difference and may let a
  // handler change it.
  if (IsInHeader(p)) {
    treeview_->DoHeaderMouseMove(GetShiftState(), p.X, p.Y);
    // A pressed caption that the pointer has left also counts as a change, so its pressed look is
    // redrawn.
    const bool changed = columns.UpdateHoverColumn(p) ||
                         (columns.DownIndex >= 0 && columns.DownIndex != columns.HoverIndex);
    if (changed) {
      Invalidate(nullptr);
      // Another caption may have a hint of its own.
      if (options_.Contains(hoShowHint)) widgets::ApplicationHints().MouseMoved(treeview_, p);
    }
  } else {
    // Leaving the header forgets the pressed caption too, so releasing the button elsewhere is no
    // click.
    Invalidate(columns.Items(columns.HoverIndex));
    columns.HoverIndex = NoColumn;
    columns.ClickIndex = NoColumn;
    columns.DownIndex = NoColumn;
    columns.CheckBoxHit = false;
  }

  // 3. While a state is set every move is ours; otherwise the splitter cursor.
  if (MouseBusy()) {
    // Returning here also protects a running track: the splitter test below would reset TrackIndex
    // and trackStart_.
    Message.Result = 1;
    Consumed = true;
    return;
  }
  const bool onColumnSplitter = IsInColumnSplitter(p);
  const bool onEdge = IsOnHeaderSizingEdge(p) && (Designing(treeview_) || CanSplitterResize(p));
  if (!onColumnSplitter && !onEdge) return;
  widgets::TCursor cursor = widgets::crDefault;
  // Where both zones meet, the bottom edge goes first, as it does for a press in
  // HandleLeftButtonDown.
  if (onEdge && options_.Contains(hoHeightResize))
    cursor = widgets::crVSplit;
  else if (onColumnSplitter)
    cursor = widgets::crHSplit;
  cursor = treeview_->DoGetHeaderCursor(cursor);
  // If the cursor ends up as the default one, the message is not consumed and no temporary cursor
  // is set.
  if (cursor != widgets::crDefault) {
    treeview_->SetTempCursor(cursor);
    Message.Result = 1;
    Consumed = true;
  }
}

void TVRHeader::HandleLeftButtonDown(TLMessage& Message, bool& Consumed) {
  TVorelTreeColumns& columns = *columns_;
  const TPoint p = MessagePoint(Message);
  CancelHint(treeview_);
  const bool designing = Designing(treeview_);
  if (!designing) {
    treeview_->StopTimer(ScrollTimer);
    treeview_->DoStateChange({}, {tsScrolling, tsScrollPending});
  }
  // Kept in screen coordinates, for the drag threshold in HandleMouseMove and for finding the
  // pressed caption in StartColumnDrag.
  dragStart_ = treeview_->ClientToScreen(p);
  const bool onEdge = IsOnHeaderSizingEdge(p) && (designing || CanSplitterResize(p));
  // The edge is tested first; only when it misses does IsInColumnSplitter run and record the
  // column to track. The press itself changes no size, it only makes a state pending.
  if (onEdge || IsInColumnSplitter(p)) {
    columns.HoverIndex = NoColumn;
    if (onEdge) {
      if (!designing) DoBeforeHeightTracking(GetShiftState());
      states_.Include(hsHeightTrackPending);
    } else {
      if (!designing) DoBeforeColumnWidthTracking(columns.TrackIndex, GetShiftState());
      states_.Include(hsColumnWidthTrackPending);
    }
    CaptureForTree(treeview_);
    Message.Result = 0;
    Consumed = true;
  } else if (IsInHeader(p)) {
    const TColumnIndex c = columns.UpdatePressedColumn(p);
    // A caption drag needs both the header's hoDrag and the column's coDraggable; design mode
    // skips both. Otherwise the press is neither captured nor consumed here.
    if (c >= 0 &&
        (designing || (options_.Contains(hoDrag) && columns[c].Options().Contains(coDraggable)))) {
      states_.Include(hsDragPending);
      CaptureForTree(treeview_);
      Message.Result = 0;
      Consumed = true;
    }
  }
  if (!designing && IsInHeader(p))
    treeview_->DoHeaderMouseDown(widgets::mbLeft, GetShiftState(), p.X, p.Y);
}

// The order matters: finish a drag, handle the click, report the mouse-up, end the tracking, and
// clear the states last, because the steps before still read them.
void TVRHeader::HandleLeftButtonUp(TLMessage& Message, bool& Consumed) {
  TVorelTreeColumns& columns = *columns_;
  const TPoint p = MessagePoint(Message);
  CancelHint(treeview_);
  if (MouseBusy()) {
    ReleaseTreeCapture(treeview_);
    if (states_.Contains(hsColumnWidthTracking) && !IsInHeader(p))
      treeview_->SetTempCursor(widgets::crDefault);
    if (states_.Contains(hsDragging)) {
      SetScreenCursor(widgets::crDefault);
      const TPoint screen = treeview_->ClientToScreen(p);
      const bool inWindow = TreeWindowOnScreen(treeview_).Contains(screen);
      // Any other end of a drag, a drop on the dragged column itself included, is reported as
      // dragged out.
      if (columns.DropTarget >= 0 && columns.DropTarget != columns.DragIndex && inWindow &&
          columns.IsValidColumn(columns.DragIndex)) {
        // Read before the move, since moving changes the position while DragIndex goes on naming
        // the same column.
        const int32_t oldPosition = int32_t(columns[columns.DragIndex].Position());
        MoveDraggedColumn();
        treeview_->DoHeaderDragged(columns.DragIndex, oldPosition);
      } else {
        treeview_->DoHeaderDraggedOut(columns.DragIndex, screen);
      }
      columns.DropTarget = NoColumn;
      Invalidate(nullptr);
    }
    Message.Result = 0;
    Consumed = true;
  }
  if (columns.DownIndex >= 0) columns.ProcessHeaderClick(p, widgets::mbLeft, false, false);
  if (MouseBusy())
    treeview_->DoHeaderMouseUp(widgets::mbLeft, widgets::KeysToShiftState(uint32_t(Message.WParam)),
                               p.X, p.Y);
  if (columns.TrackIndex >= 0) {
    // A press and release on a splitter without a move never reaches the tracking state, so no end
    // is reported for it.
    if (states_.Contains(hsColumnWidthTracking)) DoAfterColumnWidthTracking(columns.TrackIndex);
    Invalidate(columns.Items(columns.TrackIndex));
    columns.TrackIndex = NoColumn;
  }
  if (columns.DownIndex >= 0) {
    Invalidate(columns.Items(columns.DownIndex));
    columns.DownIndex = NoColumn;
  }
  if (states_.Contains(hsHeightTracking)) DoAfterHeightTracking();
  states_ = states_ - TrackingStates - TVRHeaderStateSet{hsDragging, hsDragPending};
}

void TVRHeader::HandleDoubleClick(TLMessage& Message, bool& Consumed) {
  TVorelTreeColumns& columns = *columns_;
  TPoint p = MessagePoint(Message);
  if (IsInHeader(p)) Consumed = true;
  if (options_.Contains(hoHeightDblClickResize) && IsOnHeaderSizingEdge(p) && defaultHeight_ > 0) {
    // The default height is tested again because the handler that just ran may have changed it.
    if (DoHeightDblClickResize(p, GetShiftState()) && defaultHeight_ > 0) SetHeight(defaultHeight_);
    Consumed = true;
    return;
  }
  if (Message.Msg == widgets::WM_LBUTTONDBLCLK) {
    if (IsInColumnSplitter(p) && options_.Contains(hoDblClickResize) && columns.TrackIndex >= 0) {
      if (DoColumnWidthDblClickResize(columns.TrackIndex, p, GetShiftState())) {
        // AutoFitColumns takes positions, not indexes: a column with index 2 shown first is fitted
        // with the range 0 to 0.
        const TColumnIndex position = TColumnIndex(columns[columns.TrackIndex].Position());
        AutoFitColumns(smaUseColumnOption, position, position);
      }
      Message.Result = 0;
      Consumed = true;
    }
    return;
  }
  // Reached only for right and middle double clicks; the left button has returned above.
  if (IsInHeader(p)) {
    columns.ProcessHeaderClick(
        p, Message.Msg == widgets::WM_RBUTTONDBLCLK ? widgets::mbRight : widgets::mbMiddle, true,
        true);
  }
}

void TVRHeader::HandleRightButtonUp(TLMessage& Message, bool& Consumed) {
  if (Designing(treeview_)) return;
  TVorelTreeColumns& columns = *columns_;
  const TPoint p = MessagePoint(Message);
  CancelHint(treeview_);
  if (!IsInHeader(p)) return;
  columns.ProcessHeaderClick(p, widgets::mbRight, true, false);
  treeview_->DoHeaderMouseUp(widgets::mbRight, GetShiftState(), p.X, p.Y);
  columns.DownIndex = NoColumn;
  columns.TrackIndex = NoColumn;
  columns.CheckBoxHit = false;
  widgets::TPopupMenuBase* menu = popupMenu_;
  // The header's own menu goes first; the event is asked only when none is set, and without a menu
  // from either the message stays unconsumed.
  if (menu == nullptr) menu = DoGetPopupMenu(columns.ColumnFromPosition(p, true), p);
  if (menu == nullptr) return;
  treeview_->StopTimer(ScrollTimer);
  treeview_->DoStateChange({}, {tsScrolling, tsScrollPending});
  columns.HoverIndex = NoColumn;
  // Lets the menu's handlers find the tree it was opened for.
  menu->PopupComponent = treeview_;
  const TPoint screen = treeview_->ClientToScreen(p);
  menu->PopUp(screen.X, screen.Y);
  treeview_->DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
  ReleaseTreeCapture(treeview_);
  Message.Result = 1;
  Consumed = true;
}

bool TVRHeader::HandleMessage(TLMessage& Message) {
  bool consumed = false;
  TVorelTreeColumns& columns = *columns_;
  // Means something only for the mouse messages, and only their cases use it.
  const TPoint p = MessagePoint(Message);
  switch (Message.Msg) {
    case widgets::WM_SIZE:
      if (treeview_->TreeStates().Contains(tsWindowCreating)) break;
      if (options_.Contains(hoAutoResize)) {
        columns.ApplyAutoSizeColumn(InvalidColumn, false);
        Invalidate(nullptr);
      } else if (!states_.Contains(hsScaling)) {
        ScaleHeaderToFont();
        Invalidate(nullptr);
      }
      break;
    case widgets::WM_KEYDOWN:
      // Escape falls through to the same cancel as a loss of focus; other keys are left alone.
      if (Message.WParam != widgets::VK_ESCAPE) break;
      [[fallthrough]];
    case widgets::WM_KILLFOCUS:
      CancelTracking(Message, consumed);
      break;
    case widgets::WM_MOUSEMOVE:
      HandleMouseMove(Message, consumed);
      break;
    case widgets::WM_LBUTTONDOWN:
      HandleLeftButtonDown(Message, consumed);
      break;
    case widgets::WM_LBUTTONUP:
      HandleLeftButtonUp(Message, consumed);
      break;
    case widgets::WM_LBUTTONDBLCLK:
    case widgets::WM_RBUTTONDBLCLK:
    case widgets::WM_MBUTTONDBLCLK:
      HandleDoubleClick(Message, consumed);
      break;
    case widgets::WM_RBUTTONDOWN:
    case widgets::WM_MBUTTONDOWN:
      if (IsInHeader(p))
        treeview_->DoHeaderMouseDown(
            Message.Msg == widgets::WM_RBUTTONDOWN ? widgets::mbRight : widgets::mbMiddle,
            GetShiftState(), p.X, p.Y);
      break;
    case widgets::WM_RBUTTONUP:
      HandleRightButtonUp(Message, consumed);
      break;
    case widgets::WM_MBUTTONUP:
      if (IsInHeader(p)) {
        columns.ProcessHeaderClick(p, widgets::mbMiddle, true, false);
        treeview_->DoHeaderMouseUp(widgets::mbMiddle, GetShiftState(), p.X, p.Y);
        columns.DownIndex = NoColumn;
        columns.CheckBoxHit = false;
      }
      break;
    case widgets::CM_PARENTFONTCHANGED:
      if (parentFont_) SetFont(treeview_->Font());
      break;
    case widgets::CM_MOUSELEAVE:
      // Forgets hover and press but leaves TrackIndex and the states, so a track or drag goes on
      // while the pointer is outside.
      Invalidate(columns.Items(columns.HoverIndex));
      columns.HoverIndex = NoColumn;
      columns.ClickIndex = NoColumn;
      columns.DownIndex = NoColumn;
      break;
    case widgets::CM_BIDIMODECHANGED:
      for (TColumnIndex i = 0; i < columns.Count(); ++i)
        if (columns[i].Options().Contains(coParentBidiMode)) columns[i].ParentBiDiModeChanged();
      break;
    default:
      break;
  }
  return consumed;
}

// --- fitting columns to their content ---

void TVRHeader::AutoFitColumns(TVorelAutoFitType FitType, TColumnIndex RangeStartCol,
                               TColumnIndex RangeEndCol) {
  TVorelTreeColumns& columns = *columns_;
  // Clamps the range to existing positions. With four columns the defaults give 0 to 3, and 2 to 9
  // becomes 2 to 3; without columns the end is -1 and the method returns before the operation
  // begins.
  const int32_t start = std::max(0, RangeStartCol);
  const int32_t end =
      RangeEndCol < 0 ? columns.Count() - 1 : std::min(columns.Count() - 1, RangeEndCol);
  if (end < start) return;
  treeview_->BeginOperation(okAutoFitColumns);
  // The destructor ends the operation on every way out, also when an event handler throws, so
  // begin and end stay paired. It runs after OnAfterAutoFitColumns.
  struct EndOperation {
    TBaseVorelTree* tree;
    ~EndOperation() { tree->EndOperation(okAutoFitColumns); }
  } endOperation{treeview_};
  if (treeview_->OnBeforeAutoFitColumns) treeview_->OnBeforeAutoFitColumns(this, FitType);
  for (int32_t position = start; position <= end; ++position) {
    const TColumnIndex index = columns.ColumnFromPosition(uint32_t(position));
    TVorelTreeColumn* column = columns.Items(index);
    if (column == nullptr || !column->Options().Contains(coResizable) || !column->Visible())
      continue;
    // After a cancel no further column is fitted, but the loop runs on and the closing event is
    // still fired.
    if (!DoBeforeAutoFitColumn(index, FitType) || treeview_->OperationCanceled()) continue;
    // smaNoColumn matches neither test and keeps the plain width.
    bool smart = false;
    if (FitType == smaAllColumns)
      smart = true;
    else if (FitType == smaUseColumnOption)
      smart = column->Options().Contains(coVorelResize);
    column->SetWidth(treeview_->GetMaxColumnWidth(index, smart));
    DoAfterAutoFitColumn(index);
  }
  if (treeview_->OnAfterAutoFitColumns) treeview_->OnAfterAutoFitColumns(this);
}

}  // namespace vorel
