// Drag and drop inside the process (drop target tracking, drop modes,
// auto-expand while dragging, the clean-up after a drag, the node drag
// start) and the timed toggle animation that scrolls the window band by band.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/painting.h"
#include "vorel-tree/platform.h"
#include "widgets/application_hints.h"
#include "widgets/drag_manager.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;

namespace {

// A null Application counts as still running, so Animate does its steps and its closing call in
// that case too.
bool ApplicationTerminating() {
  return widgets::Application != nullptr && widgets::Application->Terminated();
}

}  // namespace

// --- drop targets ---

TDropMode TBaseVorelTree::DropModeAt(TPoint P, const THitInfo& HitInfo, const TRect& NodeRect) {
  // P and NodeRect must share one coordinate system, since the halves are told apart by comparing
  // them directly. Without a node the rectangle is never looked at, so callers may pass whatever
  // they got for a null node.
  if (HitInfo.HitNode == nullptr) return dmNowhere;
  const THitPositions onNode{hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon};
  if (!(HitInfo.HitPositions & onNode).Empty() ||
      !options_->PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  // The middle line itself belongs to the lower half: for a row from 20 to 40 the border is 30, so
  // a point at 29 gives dmAbove and one at 30 gives dmBelow.
  return P.Y < (NodeRect.Top + NodeRect.Bottom) / 2 ? dmAbove : dmBelow;
}

// Scrolls first, then looks up the target, then asks the owner through DoDragOver. That order
// matters, because the scroll moves another row under the point and the owner must be told about
// the row that is there now. Effect is 1 when the owner accepts and 0 otherwise, matching the
// return value.
bool TBaseVorelTree::DragOver(widgets::TObject* Source, uint32_t KeyState, TDragState State,
                              TPoint P, uint32_t& Effect) {
  // Auto-scroll towards the edges the point is near, dropping directions that
  // have reached the end of their range.
  scrollDirections_ = AutoScrollDirections(P);
  int32_t deltaX = 0;
  int32_t deltaY = 0;
  // Capped at the view height, so that one step cannot jump over rows that were never shown.
  const int32_t vertical =
      std::min<int32_t>(scrollBarOptions_->VerticalIncrement, TreeClientHeight());
  const int32_t horizontal = scrollBarOptions_->HorizontalIncrement;
  if (scrollDirections_.Contains(sdUp)) {
    // Offsets are zero at the start of the content and turn negative as the view moves on. With a
    // view of 300 and a range of 1000, offsetY_ runs from 0 at the top to -700 at the bottom, so
    // scrolling down is allowed while it is above -700.
    if (offsetY_ < 0)
      deltaY = vertical;
    else
      scrollDirections_.Exclude(sdUp);
  }
  if (scrollDirections_.Contains(sdDown)) {
    if (offsetY_ > TreeClientHeight() - rangeY_)
      deltaY = -vertical;
    else
      scrollDirections_.Exclude(sdDown);
  }
  if (scrollDirections_.Contains(sdLeft)) {
    // The horizontal test follows the same rule: 0 is the left end and TreeClientWidth() - rangeX_
    // the right end.
    if (offsetX_ < 0)
      deltaX = horizontal;
    else
      scrollDirections_.Exclude(sdLeft);
  }
  if (scrollDirections_.Contains(sdRight)) {
    if (offsetX_ > TreeClientWidth() - rangeX_)
      deltaX = -horizontal;
    else
      scrollDirections_.Exclude(sdRight);
  }
  if (deltaX != 0 || deltaY != 0)
    SetOffsetXY(TPoint{offsetX_ + deltaX, offsetY_ + deltaY}, DefaultScrollUpdateFlags);

  TShiftState shift = widgets::KeysToShiftState(KeyState);
  const TVorelTreeStates states = TreeStates();
  // The key state that DoDragMsg passes in holds only Shift and Control, so the buttons are added
  // from the tree's own states.
  if (states.Contains(tsLeftButtonDown)) shift.Include(widgets::ssLeft);
  if (states.Contains(tsMiddleButtonDown)) shift.Include(widgets::ssMiddle);
  if (states.Contains(tsRightButtonDown)) shift.Include(widgets::ssRight);

  THitInfo hitInfo;
  GetHitTestInfoAt(P.X, P.Y, true, hitInfo);
  // For a null hit node this result goes unused, because DropModeAt answers dmNowhere before it
  // reads the rectangle.
  const TRect rowRect = GetDisplayRect(hitInfo.HitNode, NoColumn, false);
  const TDropMode mode = DropModeAt(P, hitInfo, rowRect);
  // A move within the same row and mode repaints nothing and leaves a running expand timer alone,
  // so the delay counts from the moment the node became the target.
  if (hitInfo.HitNode != dropTargetNode_ || mode != lastDropMode_) {
    lastDropMode_ = mode;
    if (hitInfo.HitNode == dropTargetNode_) {
      // Same node, other mode: just the drop mark has to move, so one row is repainted and the
      // expand timer keeps running.
      if (dropTargetNode_ != nullptr) InvalidateNode(dropTargetNode_);
    } else {
      // Stopped before the target changes, or the delay started for the old node would expand the
      // new one too early.
      StopTimer(ExpandTimer);
      PVorelNode old = dropTargetNode_;
      dropTargetNode_ = hitInfo.HitNode;
      if (focusedColumn_ == NoColumn) focusedColumn_ = header_->MainColumn();
      if (old != nullptr) InvalidateNode(old);
      if (dropTargetNode_ != nullptr) {
        InvalidateNode(dropTargetNode_);
        // The callback takes no node with it. ExpandDropTarget reads dropTargetNode_ when the
        // timer fires, so a target that was cleared or freed in the meantime is not touched.
        if (options_->AutoOptions().Contains(toAutoDropExpand) &&
            dropTargetNode_->States.Contains(vsHasChildren) && HandleAllocated())
          TimerList().SetTimer(HandleIfAllocated(), ExpandTimer, autoExpandDelay_,
                               [this](uintptr_t) { ExpandDropTarget(); });
      }
    }
  }
  // Paints the rows invalidated above before the owner's handler runs, which may take a while.
  if (HandleAllocated()) Update();
  const bool accept = DoDragOver(Source, shift, State, P, mode);
  Effect = accept ? 1 : 0;
  return accept;
}

// Also the way a cancel ends the tracking, see DoDragMsg. The owner gets a dsDragLeave with no
// source, no shift state and a zero point, so a handler must not rely on those values here. Its
// answer is ignored.
void TBaseVorelTree::DragLeave() {
  StopTimer(ExpandTimer);
  if (dropTargetNode_ != nullptr) {
    InvalidateNode(dropTargetNode_);
    dropTargetNode_ = nullptr;
  }
  if (HandleAllocated()) Update();
  DoDragOver(nullptr, TShiftState{}, dsDragLeave, TPoint{0, 0}, lastDropMode_);
}

// Takes off all drag states and then sends the tree the button-up it missed. Both DragCanceled and
// EndNodeDrag come here, so one drag can reach it twice; the early return keeps the second call
// from sending another button-up.
void TBaseVorelTree::DragFinished() {
  const TVorelTreeStates dragStates{tsUserDragObject, tsDragging, tsDragPending, tsDragFinished};
  // A copy taken before the states change: the choice of the button message below reads it.
  const TVorelTreeStates states = TreeStates();
  if ((states & dragStates).Empty()) return;
  DoStateChange({}, dragStates);
  // The button-up of the drag went to the drag loop: deliver it so that the
  // tree's button state is cleared.
  uint32_t message = widgets::WM_LBUTTONUP;
  if (states.Contains(tsRightButtonDown))
    message = widgets::WM_RBUTTONUP;
  else if (states.Contains(tsMiddleButtonDown))
    message = widgets::WM_MBUTTONUP;
  TPoint p{0, 0};
  // The message carries the present cursor position in client coordinates, not the point where the
  // drag began.
  widgets::GetCursorPos(p);
  p = ScreenToClient(p);
  Perform(message, 0, widgets::MAKELPARAM(p.X, p.Y));
}

// Runs from the expand timer set in DragOver and stops it first, so it fires once per target. The
// vsExpanded test is needed because ToggleNode would collapse a node that has been opened since
// the timer started.
void TBaseVorelTree::ExpandDropTarget() {
  StopTimer(ExpandTimer);
  if (dropTargetNode_ != nullptr && dropTargetNode_->States.Contains(vsHasChildren) &&
      !dropTargetNode_->States.Contains(vsExpanded))
    ToggleNode(dropTargetNode_);
  if (HandleAllocated()) Update();
}

// --- the drag protocol ---

namespace {

// GetKeyState sets the high bit while a key is down, which makes the value negative; the low
// toggle bit alone does not count as pressed.
uint32_t DragKeyState() {
  uint32_t keys = 0;
  if (widgets::GetKeyState(widgets::VK_SHIFT) < 0) keys |= widgets::MK_SHIFT;
  if (widgets::GetKeyState(widgets::VK_CONTROL) < 0) keys |= widgets::MK_CONTROL;
  return keys;
}

// Serves the drop itself. Unlike DragKeyState it reports Alt as well, and it builds the set
// directly instead of going through KeysToShiftState.
TShiftState DragShiftState() {
  TShiftState shift;
  if (widgets::GetKeyState(widgets::VK_SHIFT) < 0) shift.Include(widgets::ssShift);
  if (widgets::GetKeyState(widgets::VK_CONTROL) < 0) shift.Include(widgets::ssCtrl);
  if (widgets::GetKeyState(widgets::VK_MENU) < 0) shift.Include(widgets::ssAlt);
  return shift;
}

}  // namespace

// Turns the drag manager's messages into the tree's own tracking. Enter, move and leave all pass
// through DragOver, while the drop relies on what the last of those calls left in lastDropTarget_
// and lastDropMode_. The result is 1 for accepted and 0 for refused.
uint32_t TBaseVorelTree::DoDragMsg(TDragMessage Msg, widgets::TObject* Source, TPoint ScreenPos) {
  const TPoint p = ScreenToClient(ScreenPos);
  uint32_t result = 0;
  switch (Msg) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
      TDragState state = dsDragMove;
      if (Msg == dmDragEnter) {
        DoStateChange({tsDragging});
        state = dsDragEnter;
      } else if (Msg == dmDragLeave) {
        DoStateChange({tsDragFinished}, {tsDragging});
        state = dsDragLeave;
      } else {
        // The drag manager has the mouse: the scroll timer's steps read the
        // point from here.
        lastMousePos_ = p;
        UpdateAutoScroll(p);
      }
      uint32_t effect = 0;
      result = DragOver(Source, DragKeyState(), state, p, effect) ? 1 : 0;
      // Kept apart from dropTargetNode_, which a leave clears just below: a drop arriving after
      // the leave still finds its node here.
      lastDropTarget_ = dropTargetNode_;
      if (Msg == dmDragLeave && dropTargetNode_ != nullptr) {
        InvalidateNode(dropTargetNode_);
        dropTargetNode_ = nullptr;
      }
      break;
    }
    case dmDragDrop:
      if (dropTargetNode_ != nullptr) InvalidateNode(dropTargetNode_);
      // The target is set again for the length of DoDragDrop, so that a handler reading it sees
      // the node dropped on.
      dropTargetNode_ = lastDropTarget_;
      DoDragDrop(Source, DragShiftState(), p, lastDropMode_);
      // Tested again because the handler may have deleted the node; DoFreeNode then sets
      // dropTargetNode_ to null.
      if (dropTargetNode_ != nullptr) {
        InvalidateNode(dropTargetNode_);
        dropTargetNode_ = nullptr;
      }
      lastDropTarget_ = nullptr;
      break;
    case dmDragCancel:
      DragLeave();
      break;
    case dmFindTarget:
      // The first search for a target turns a pending drag into a running one. The result of 1 is
      // not what the sender sees, since CMDrag answers this message with the control itself.
      if (TreeStates().Contains(tsDragPending)) {
        DoStateChange({tsDragging}, {tsClearPending, tsDragPending});
      }
      result = 1;
      break;
  }
  return result;
}

void TBaseVorelTree::CMDrag(TLMessage& Message) {
  auto* rec = reinterpret_cast<widgets::TDragRec*>(Message.LParam);
  // Without a record or a source there is nothing to track, and Message.Result stays as it came.
  if (rec == nullptr || rec->Source == nullptr) return;
  // A dock operation is the platform's own business.
  if (rec->Docking || dynamic_cast<widgets::TDragDockObject*>(rec->Source) != nullptr) {
    InheritedMessage(Message);
    return;
  }
  // The owner's events see the dragged control unless the drag carries an
  // object of the source's own.
  widgets::TObject* source = rec->Source->EventSource();
  const auto msg = static_cast<TDragMessage>(Message.WParam);
  const uint32_t answer = DoDragMsg(msg, source, rec->Pos);
  // dmFindTarget asks which control is under the point, so the answer is this tree's pointer; for
  // the other messages it is the number DoDragMsg returned.
  Message.Result = msg == dmFindTarget ? reinterpret_cast<widgets::LRESULT>(this)
                                         : widgets::LRESULT(answer);
}

// The node drag runs in the drag manager: a press on a node begins it, the
// manager calls DoStartDrag once the mouse has passed the drag threshold and
// DoEndDrag when the drop or the cancel ends it.
void TBaseVorelTree::DoStartDrag(widgets::TDragObject*& DragObject) {
  // Done before the base class's DoStartDrag, so that whatever runs in there already finds
  // dragSelection_ filled.
  StartNodeDrag(lastMousePos_);
  TCustomControl::DoStartDrag(DragObject);
  if (DragObject != nullptr) DoStateChange({tsUserDragObject});
  // The starting value for the comparison in DragOver, replaced as soon as a different mode comes
  // up.
  lastDropMode_ = dmOnNode;
}

// The base class goes first, while dragSelection_ still holds the dragged nodes; EndNodeDrag
// empties it afterwards. DoEndDock keeps the same order.
void TBaseVorelTree::DoEndDrag(widgets::TObject* Target, int32_t X, int32_t Y) {
  TCustomControl::DoEndDrag(Target, X, Y);
  EndNodeDrag();
}

void TBaseVorelTree::DoEndDock(widgets::TObject* Target, int32_t X, int32_t Y) {
  TCustomControl::DoEndDock(Target, X, Y);
  EndNodeDrag();
}

// Clears the states but leaves dragSelection_ in place, which is emptied by EndNodeDrag.
void TBaseVorelTree::DragCanceled() {
  TCustomControl::DragCanceled();
  DragFinished();
}

// The common end for drag and dock. The lists hold plain node pointers, so they must not outlive
// the drag: a node deleted later is not taken out of them by DoFreeNode.
void TBaseVorelTree::EndNodeDrag() {
  DragFinished();
  dragSelection_.clear();
  tempNodeCache_.clear();
  tempNodeCount_ = 0;
}

// What a node drag needs before the drag manager takes over: the hot node
// goes, the focused node joins the selection, and the selection is taken in
// display order.
void TBaseVorelTree::StartNodeDrag(TPoint) {
  if (currentHotNode_ != nullptr) {
    InvalidateNode(currentHotNode_);
    currentHotNode_ = nullptr;
  }
  // A press on an unselected focused node would otherwise start a drag that leaves out the very
  // node under the mouse.
  if (focusedNode_ != nullptr && !focusedNode_->States.Contains(vsSelected)) {
    TNodeArray items{focusedNode_};
    AddToSelectionStore(items, 1, false);
    InvalidateNode(focusedNode_);
  }
  // Shows the new selection and the vanished hot state before the drag manager takes over.
  if (HandleAllocated()) Update();
  dragSelection_ = SelectionInTreeOrder(true);
  DoStateChange({}, {tsClearPending});
}

// --- the toggle animation ---

void TBaseVorelTree::Animate(
    uint32_t Steps, uint32_t Duration,
    const std::function<bool(uint32_t Step, uint32_t StepSize, void* Data)>& Callback, void* Data) {
  // Not reentrant: the repaint inside a step could lead back here, and the running animation then
  // goes on alone. A zero duration must leave as well, since it divides the step count below.
  if (TreeStates().Contains(tsInAnimation) || Duration == 0) return;
  DoStateChange({tsInAnimation});
  // The destructor takes the states off on every way out, also when Callback throws. A
  // tsInAnimation left behind would block all later animations.
  struct Leave {
    TBaseVorelTree* tree;
    ~Leave() { tree->DoStateChange({}, {tsCancelHintAnimation, tsInAnimation}); }
  } leave{this};

  // Pixels per step, at least 1. For 600 pixels in 200 ms this gives 3 and therefore 200 steps;
  // for 100 pixels in 200 ms the quotient 0.5 is raised to 1 and there are 100 steps.
  uint32_t granularity = static_cast<uint32_t>(
      std::max(1.0f, std::nearbyint(static_cast<float>(Steps) / static_cast<float>(Duration))));
  uint32_t remainingSteps = Steps / granularity;
  uint32_t remainingTime = Duration;
  uint32_t step = 0;
  while (remainingSteps > 0 && remainingTime > 0 && !ApplicationTerminating()) {
    const uint32_t start = widgets::GetTickCount();
    // The end of this step's share: 200 ms for 100 steps gives 2 ms. The tick counter wraps
    // around, so the wait below looks at the sign of the difference instead of comparing the two
    // values.
    const uint32_t next = start + remainingTime / remainingSteps;
    if (!Callback(step, granularity, Data)) break;
    // Each step gets its share of the time; steps run as fast as the window
    // scrolls, so what is left of a step's share is waited out here.
    while (static_cast<int32_t>(widgets::GetTickCount() - next) < 0) {
    }
    const uint32_t taken = widgets::GetTickCount() - start;
    // A step slower than all the time left ends the animation. The test also keeps the unsigned
    // subtraction below from wrapping.
    if (taken > remainingTime) {
      remainingTime = 0;
      remainingSteps = 0;
    } else {
      remainingTime -= taken;
      --remainingSteps;
    }
    // When less than 1 ms is left per step, the steps get bigger and fewer. With 100 ms and 150
    // steps left at granularity 1 the share is 0; granularity becomes 2, remainingSteps 50, and
    // the share of 2 ms ends the loop.
    while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
      ++granularity;
      remainingSteps = remainingTime / granularity;
    }
    // At least one step has been used up by now, so this is never 0 again. ToggleCallback relies
    // on that to recognise the first pass.
    step = Steps - remainingSteps;
  }
  // A closing call with step size 0, made also after Callback has broken the loop off.
  // ToggleCallback moves nothing for it, but the wrapper in AnimateToggle repaints once more.
  if (!ApplicationTerminating()) Callback(0, 0, Data);
}

// Moves the first band by StepSize and the second by its scaled share. It returns true in every
// case, so it never ends the animation itself. Data is changed on the way: MissedSteps carries the
// rounding rest to the next call.
bool TBaseVorelTree::ToggleCallback(uint32_t Step, uint32_t StepSize, TToggleAnimationData& Data) {
  // Covers the closing call of Animate and a size beyond the range of int32_t, which would turn
  // negative in the cast.
  if (StepSize == 0 || static_cast<int32_t>(StepSize) < 0) return true;
  const int32_t size = static_cast<int32_t>(StepSize);

  // Fills the strip a band's scroll exposed: column by column in display
  // order (each in its own colour unless it takes the tree's), or all in the
  // background colour without columns.
  auto fillStrip = [&](const TRect& band, TToggleAnimationMode mode, int32_t distance) {
    if (!Data.FillStrip) return;
    TRect strip = band;
    // Scrolling down frees the top of the band, scrolling up its bottom. For a band from 100 to
    // 300 and a distance of 8 the strip is 100 to 109 or 291 to 300: one row more than the
    // distance, but never beyond the band.
    if (mode == tamScrollDown)
      strip.Bottom = std::min(band.Bottom, band.Top + distance + 1);
    else
      strip.Top = std::max(band.Top, band.Bottom - distance - 1);
    TVorelTreeColumns& columns = header_->Columns();
    if (columns.Count() == 0) {
      Data.FillStrip(strip, Data.Background);
      return;
    }
    const int32_t clientWidth = TreeClientWidth();
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); c >= 0;
         c = columns.GetNextVisibleColumn(c)) {
      const TVorelTreeColumn& column = columns[c];
      int32_t left = 0;
      int32_t right = 0;
      columns.GetColumnBounds(c, left, right);
      TRect part = strip;
      part.Left = left;
      part.Right = right;
      Data.FillStrip(part,
                     column.Options().Contains(coParentColor) ? Data.Background : column.Color());
      // Tested after filling, so the first column starting beyond the right edge is still drawn
      // and the rest are skipped.
      if (part.Left >= clientWidth) break;
    }
  };
  auto scroll = [&](const TRect& band, TToggleAnimationMode mode, int32_t distance) {
    if (Data.ScrollBand) Data.ScrollBand(band, mode == tamScrollDown ? distance : -distance);
    // Only the first step fills; later steps just scroll the band.
    if (Step == 0) fillStrip(band, mode, distance);
  };

  if (Data.Mode1 != tamNoScroll) scroll(Data.R1, Data.Mode1, size);
  if (Data.Mode2 != tamNoScroll) {
    int32_t distance = size;
    // With the first band switched off the second is no follower and moves by the full step.
    if (Data.Mode1 != tamNoScroll) {
      distance = 0;
      if (Data.ScaleFactor > 0 && !std::isnan(Data.ScaleFactor)) {
        // Rounding alone would let the bands drift apart, so the rest is carried on. With a factor
        // of 0.4 and steps of 2 the exact values are 0.8, 0.6, 0.4, 1.2 and 1.0, the distances 1,
        // 1, 0, 1 and 1: together 4, which is 0.4 of 10.
        const double exact = size * Data.ScaleFactor + Data.MissedSteps;
        distance = static_cast<int32_t>(std::nearbyint(exact));
        Data.MissedSteps = exact - distance;
      }
    }
    scroll(Data.R2, Data.Mode2, distance);
  }
  return true;
}

// Works out from plain numbers which parts of the view move, which way and how far, without
// touching the tree. Positions count from the top of the node area, below the header. HeightDelta
// is negative for a collapse and positive for an expansion, OffsetY is zero or negative, and
// RangeY is the height before the toggle. The sums are done in 64 bits and cut to 32 only when a
// band is built.
TToggleBands PlanToggleAnimation(const TToggleFacts& F) {
  const int64_t c = F.ClientHeight;
  const int64_t y = F.OffsetY;
  const int64_t v = F.RangeY;
  const int64_t d = F.HeightDelta;
  const int64_t h = F.OwnHeight;
  const int64_t top = F.RowTop;
  const int64_t bottom = F.RowBottom;
  const auto band = [&F](int64_t Top, int64_t Bottom) {
    const auto clamp = [](int64_t Value) {
      return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
    };
    return widgets::Rect(F.RowLeft, clamp(Top), F.RowRight, clamp(Bottom));
  };
  TToggleBands b;
  const auto first = [&](int64_t Top, int64_t Bottom, TToggleAnimationMode Mode, int64_t By) {
    b.R1 = band(Top, Bottom);
    b.Mode1 = Mode;
    b.Distance1 = By;
  };
  const auto second = [&](int64_t Top, int64_t Bottom, TToggleAnimationMode Mode, int64_t By) {
    b.R2 = band(Top, Bottom);
    b.Mode2 = Mode;
    b.Distance2 = By;
  };

  if (!F.Expanding && !F.ChildrenAbove) {
    // Example: view 300, range 800, offset -500, delta -100. The shorter list would end at 200 and
    // leave 100 pixels empty, so the upper part comes down by min(100, 500) = 100.
    if (F.Advanced && v + y + d < c && c < v && y != 0) {
      // The view is scrolled and the list gets shorter than the view: what is
      // above the node comes down instead of the rest going up.
      first(0, std::min(bottom, c), tamScrollDown, std::min(c - v - y - d, -y));
      b.RepaintAll = true;
    } else {
      // The usual collapse: everything below the node's own row moves up by the height lost, but
      // by no more than one pixel over the height of the band.
      first(top + h, c, tamScrollUp, std::min(-d, c + 1 - (top + h)));
    }
  } else if (!F.Expanding) {
    // With the children above, a row below the view means the change shows at most as rows
    // vanishing above it, and nothing is scrolled.
    if (top >= c) return b;
    const int64_t hidden = F.TotalHeight - h;
    // The view cannot scroll back far enough to hold the row in place. With an offset of -40 and a
    // delta of -100 it makes up for 40, so the row and what follows go up by the remaining 60.
    if (F.Advanced && y + hidden > 0)
      first(std::max<int64_t>(0, top + d), c, tamScrollUp, y - d);
    else
      first(0, top, tamScrollDown, std::min(hidden, top + 1));
  } else if (!F.ChildrenAbove) {
    const bool holdable = d + h <= c;
    const bool belowRoom = bottom + d <= c;
    if (F.Advanced && F.AutoScrollOnExpand && top > 0 && !(holdable && belowRoom)) {
      // The node moves up while the room for its children opens below it.
      const int64_t split = top + h + 1;
      // Both distances add up to the height gained. With a view of 300, top 200, own height 20 and
      // delta 150 the split is at 221: the lower band opens 79 pixels and the upper one goes up by
      // min(201, 71) = 71.
      first(0, split, tamScrollUp, std::min(top + 1, d - (c - split)));
      second(split, c, tamScrollDown, c - split);
    } else {
      first(top + h, c, tamScrollDown, std::min(d, c - (top + h)));
    }
  } else {
    const bool fits = d + h <= c;
    const bool inView = bottom <= c;
    const bool aboveRoom = top - d >= 0;
    const bool holdable = fits && v >= c;
    // The row can stay where it is: the children push what is above it up and out of the view.
    if (!F.Advanced || (holdable && ((aboveRoom && inView) || !F.AutoScrollOnExpand))) {
      first(0, top, tamScrollUp, std::min(top, d));
    } else {
      const bool longer = v + d > c;
      if (!F.AutoScrollOnExpand) {
        // What the longer list exceeds the view by goes up, the rest goes down. View 300, range
        // 250, delta 100 and offset 0 give an excess of 50, hence 50 down and up to 50 up.
        first(top, c, tamScrollDown, d - y - std::max<int64_t>(0, v + d - c));
        if (longer) second(0, top, tamScrollUp, std::min(top, v + d - c));
      } else {
        int64_t by = d;
        // If the children do not fit above the row, it gives way by the missing part: top 60 and
        // delta 100 move it down by 40, and the rows above go up by 60.
        if (fits && inView && longer)
          by = top <= d ? std::abs(top - d) : c - v;
        else if (longer)
          by = c - top - h;
        first(top, c, tamScrollDown, by);
        if (longer) {
          // No room below the row, so it stays and the upper band does all the moving.
          if (by <= 0) {
            b.Mode1 = tamNoScroll;
            second(0, top, tamScrollUp, std::min(c, d));
          } else {
            second(0, top, tamScrollUp, std::min(d - by, top));
          }
        }
      }
    }
  }
  // After this a band that is switched on has a distance above 0, which the division in
  // AnimateToggle depends on.
  if (b.Distance1 <= 0) b.Mode1 = tamNoScroll;
  if (b.Distance2 <= 0) b.Mode2 = tamNoScroll;
  return b;
}

// Must run while rangeY_ and the node's rectangle still describe the tree before the toggle,
// because the plan adds HeightDelta to them itself. Whatever makes it return early merely skips
// the animation.
void TBaseVorelTree::AnimateToggle(PVorelNode Node, int64_t HeightDelta, bool Expanding) {
  if (!HandleAllocated() || !Visible() || AnimationDuration() == 0) return;
  if (widgets::ApplicationHints().HintControl() == this) widgets::ApplicationHints().HideHint();
  Update();
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  const int32_t clientHeight = TreeClientHeight();
  const int32_t clientWidth = TreeClientWidth();
  if (clientHeight <= 0 || clientWidth <= 0) return;

  const TRect r = GetDisplayRect(Node, NoColumn, false, false, false);
  TToggleFacts facts;
  facts.RowLeft = r.Left;
  facts.RowRight = r.Right;
  // GetDisplayRect counts from the top of the control, the plan from below the header.
  facts.RowTop = r.Top - headerHeight;
  facts.RowBottom = r.Bottom - headerHeight;
  facts.OwnHeight = Node->NodeHeight;
  facts.TotalHeight = Node->TotalHeight;
  facts.ClientHeight = clientHeight;
  facts.OffsetY = offsetY_;
  facts.RangeY = rangeY_;
  facts.HeightDelta = HeightDelta;
  facts.Expanding = Expanding;
  facts.ChildrenAbove = options_->PaintOptions().Contains(toChildrenAbove);
  facts.Advanced = options_->AnimationOptions().Contains(toAdvancedAnimatedToggle);
  facts.AutoScrollOnExpand = options_->AutoOptions().Contains(toAutoScrollOnExpand);
  TToggleBands plan = PlanToggleAnimation(facts);
  if (plan.Mode1 == tamNoScroll && plan.Mode2 == tamNoScroll) return;
  if (Expanding ? plan.R1.Top > clientHeight : plan.R1.Top >= clientHeight) return;

  TToggleAnimationData data;
  // The band that moves further leads; the other follows at its pace.
  if (plan.Mode1 != tamNoScroll && plan.Mode2 != tamNoScroll && plan.Distance2 > plan.Distance1) {
    std::swap(plan.R1, plan.R2);
    std::swap(plan.Mode1, plan.Mode2);
    std::swap(plan.Distance1, plan.Distance2);
  }
  data.R1 = plan.R1;
  data.R2 = plan.R2;
  data.Mode1 = plan.Mode1;
  data.Mode2 = plan.Mode2;
  // At most 1, since the longer distance leads after the swap: distances of 71 and 79 give 71 /
  // 79, about 0.9.
  if (plan.Mode1 != tamNoScroll && plan.Mode2 != tamNoScroll)
    data.ScaleFactor = double(plan.Distance2) / double(plan.Distance1);
  data.MissedSteps = 0;
  const int64_t steps = plan.Mode1 != tamNoScroll ? plan.Distance1 : plan.Distance2;
  if (steps <= 0) return;

  // The steps move pixels of a picture of the client area, which the paint
  // shows while it exists; each step is painted before the next starts.
  animationPicture_.reset(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, clientWidth, int32_t(clientHeight)));
  if (cairo_surface_status(animationPicture_.get()) != CAIRO_STATUS_SUCCESS) {
    animationPicture_.reset();
    return;
  }
  // Declared before cr, so it is destroyed after it: the drawing context goes first, then the
  // picture. The Invalidate makes the tree paint its real rows again, also after an exception.
  struct Drop {
    TBaseVorelTree* tree;
    ~Drop() {
      tree->animationPicture_.reset();
      tree->Invalidate();
    }
  } drop{this};
  base::CairoPtr cr(cairo_create(animationPicture_.get()));
  {
    widgets::TCanvas picture;
    picture.SetHandle(cr.get());
    TRect window = widgets::Rect(0, 0, clientWidth, int32_t(clientHeight));
    window.Left += ContentShiftX();
    window.Right += ContentShiftX();
    // The window is in content coordinates: an offset of -200 puts its top at 200, and the picture
    // starts with the row now at the top of the view.
    window.Top -= offsetY_;
    window.Bottom -= offsetY_;
    PaintTree(picture, window, TPoint{0, 0},
              TVRPaintPassOptions{tpoColumnColor, tpoDrawFocusRect, tpoDrawSelection,
                                  tpoDrawDropMark, tpoGridLines});
    // The canvas gives the context back before it goes, because the steps below draw with the same
    // cr.
    picture.SetHandle(nullptr);
  }
  data.Background = GetColorResolvingParent();
  // The band is both the scrolled and the clipping rectangle, so pixels outside it stay untouched.
  data.ScrollBand = [&cr](const TRect& Band, int32_t Dy) {
    ScrollDC(cr.get(), 0, Dy, &Band, &Band, nullptr);
  };
  data.FillStrip = [&cr](const TRect& R, TColor Color) {
    const marro::TMarroWebColor c = TreeColorToWebColor(Color, 255);
    cairo_set_source_rgb(cr.get(), c.Red / 255.0, c.Green / 255.0, c.Blue / 255.0);
    cairo_rectangle(cr.get(), R.Left, R.Top, R.Width(), R.Height());
    cairo_fill(cr.get());
  };

  // Animate returns only when the animation is over, so capturing data by reference is sound; it
  // has to be one object for MissedSteps to carry over between steps.
  Animate(
      static_cast<uint32_t>(std::min<int64_t>(steps, UINT32_MAX)), AnimationDuration(),
      [this, &data](uint32_t Step, uint32_t StepSize, void*) {
        const bool go = ToggleCallback(Step, StepSize, data);
        // Cairo may hold drawing back, so the surface is flushed before the paint reads it.
        cairo_surface_flush(animationPicture_.get());
        // GTK paints from its frame clock; the step shows only when its
        // paint is made now.
        Invalidate();
        Update();
        return go;
      },
      nullptr);
}

void TBaseVorelTree::ScrollNodeToBottom(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return;
  // Opens collapsed ancestors first: the row must have a place in the view before its rectangle is
  // asked for.
  for (PVorelNode run = Node->Parent; run != nullptr && run != root_; run = run->Parent)
    if (!run->States.Contains(vsExpanded)) ToggleNode(run);
  const TRect r = GetDisplayRect(Node, NoColumn, true);
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  // Example: view 300, header 20, offset -50, rectangle top 520, height 20. The new offset is 300
  // - 50 - 520 = -270, which moves the row from 500 up to 280, ending exactly at 300.
  SetOffsetXY(TPoint{offsetX_, TreeClientHeight() + offsetY_ - (r.Top - headerHeight + r.Height())},
              TScrollUpdateOptions{suoRepaintScrollBars, suoUpdateNCArea});
}

void TBaseVorelTree::ScrollNodeToTop(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return;
  for (PVorelNode run = Node->Parent; run != nullptr && run != root_; run = run->Parent)
    if (!run->States.Contains(vsExpanded)) ToggleNode(run);
  const TRect r = GetDisplayRect(Node, NoColumn, true);
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  // Takes the row's distance from the top of the node area off the offset: offset -50, top 120 and
  // header 20 give -150.
  SetOffsetY(offsetY_ - (r.Top - headerHeight));
}

}  // namespace vorel
