// Mouse input: the button messages, where a point lies inside a row, focus
// and selection by click (with Shift and Control), check boxes and expand
// buttons, double clicks, node-height resizing by the row splitter, the start
// of a node drag, the rubber band with its auto-scrolling, hot tracking, and
// the window procedure that lets a busy header see messages first.
#include <algorithm>
#include <cstdlib>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/application_hints.h"
#include "widgets/drag_manager.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;
using widgets::TShiftState;

namespace {

// The coordinates are packed as signed halves of LParam, so a point left of or above the client
// area, as captured messages can report, comes out negative.
TPoint MessagePoint(const TLMessage& Message) {
  return {widgets::GET_X_LPARAM(Message.LParam), widgets::GET_Y_LPARAM(Message.LParam)};
}

// The rubber band keeps its starting corner in Left and Top and the moving corner in Right and
// Bottom, so it may be inside out: (50, 40, 20, 90) becomes (20, 40, 50, 90).
TRect Ordered(const TRect& R) {
  return widgets::Rect(std::min(R.Left, R.Right), std::min(R.Top, R.Bottom),
                       std::max(R.Left, R.Right), std::max(R.Top, R.Bottom));
}

// Whether two rectangles share area (a line or a point shares none).
bool Overlaps(const TRect& A, const TRect& B) {
  // The comparisons are strict, so neighbouring rows don't count as overlapping: 0..18 and 18..36
  // only touch.
  return A.Left < B.Right && B.Left < A.Right && A.Top < B.Bottom && B.Top < A.Bottom;
}

}  // namespace

// --- hit positions inside a row ---

void TBaseVorelTree::HitPositionLeftToRight(int32_t X, THitInfo& HitInfo) {
  HitPositionInRow(X, HitInfo, false);
}

void TBaseVorelTree::HitPositionRightToLeft(int32_t X, THitInfo& HitInfo) {
  HitPositionInRow(X, HitInfo, true);
}

// Walks the cell from its reading start. pos grows by margin, indent, check box and icons, and the
// first part that ends beyond offset decides the hit and returns. What is left is compared with
// the aligned text. Positions are added to HitInfo, never cleared here. DrawSelectionTarget adds
// up the same parts for the rubber band, so a change of widths or order has to be made in both.
void TBaseVorelTree::HitPositionInRow(int32_t X, THitInfo& HitInfo, bool Mirrored) {
  PVorelNode node = HitInfo.HitNode;
  if (node == nullptr) return;
  const TVRPaintOptions paint = options_->PaintOptions();
  TVorelTreeColumns& columns = header_->Columns();
  const TColumnIndex column = HitInfo.HitColumn;
  // Without columns the whole row counts as the main column and still gets indent, button and
  // check box.
  const bool isMain = column == header_->MainColumn() || columns.Count() == 0;
  // These are the values for a tree without a valid column: the row is as wide as the client area
  // or the scroll range, whichever is larger. A real column replaces both width and alignment.
  int32_t cellWidth = std::max(TreeClientWidth(), rangeX_);
  widgets::TAlignment alignment = alignment_;
  if (TVorelTreeColumn* c = columns.Items(column)) {
    cellWidth = c->Width();
    alignment = c->Alignment();
  }
  // The right-to-left variant measures from the cell's right edge, where a
  // mirrored cell's text starts: the alignment holds in that direction.
  const int32_t offset = Mirrored ? cellWidth - X : X;

  int32_t pos = margin_;
  if (isMain) {
    int32_t indentation = static_cast<int32_t>(indent_);
    if (!paint.Contains(toFixedIndent)) {
      // With toShowRoot even top-level nodes get one step of indent. For an indent of 18 and a
      // margin of 4, a node at level 2 has 18 * 3 = 54 and its content starts at 58. With
      // toFixedIndent the level doesn't count.
      const int32_t level =
          static_cast<int32_t>(GetNodeLevel(node)) + (paint.Contains(toShowRoot) ? 1 : 0);
      indentation = static_cast<int32_t>(indent_) * level;
    }
    pos += indentation;
    if (offset < pos) {
      bool onButton = false;
      // An indentation of 0 leaves no step in which a button could stand, so top-level nodes
      // without toShowRoot report plain indent.
      if (paint.Contains(toShowButtons) && node->States.Contains(vsHasChildren) &&
          indentation > 0) {
        // The button belongs to the last indent step. With pos 58 and an indent of 18, offsets 40
        // to 57 count as the button, which gives a larger target than the drawn image.
        const int32_t stepStart = pos - static_cast<int32_t>(indent_);
        if (offset >= stepStart) {
          HitInfo.HitPositions.Include(hiOnItemButton);
          onButton = true;
        }
        const int32_t buttonWidth = GetButtonSize().cx;
        // Narrows the hit to the centred image itself. With a step starting at 40, an indent of 18
        // and a button 9 wide, it begins at 40 + 4 + 1 = 45 and covers 45 to 53.
        const int32_t buttonX = stepStart + (static_cast<int32_t>(indent_) - buttonWidth) / 2 + 1;
        if (offset >= buttonX && offset < buttonX + buttonWidth) {
          HitInfo.HitPositions.Include(hiOnItemButtonExact);
          onButton = true;
        }
      }
      if (!onButton) HitInfo.HitPositions.Include(hiOnItemIndent);
      return;
    }
    if (options_->MiscOptions().Contains(toCheckSupport) && node->CheckType != ctNone) {
      // The 2 pixels of gap after the image belong to the check box, as they do for both icons
      // below, so no dead strip lies between the parts.
      pos += CheckImageSize() + 2;
      if (offset < pos) {
        HitInfo.HitPositions.Include(hiOnItemCheckbox);
        return;
      }
    }
  }
  if (stateImages_ != nullptr && HasImage(node, ikState, column)) {
    pos += ImageResolution(stateImages_, stateImagesWidth_).Width + 2;
    if (offset < pos) {
      HitInfo.HitPositions.Include(hiOnStateIcon);
      return;
    }
  }
  if (images_ != nullptr && HasImage(node, ikNormal, column)) {
    pos += ImageResolution(images_, imagesWidth_).Width + 2;
    if (offset < pos) {
      HitInfo.HitPositions.Include(hiOnNormalIcon);
      return;
    }
  }

  const int32_t textWidth = MeasureNodeWidth(node, column, drawingCanvas_.get());
  const int32_t room = cellWidth - pos;
  // Text wider than the remaining room fills it whatever the alignment, so there is no free space
  // left or right of it to report.
  if (textWidth > room) {
    HitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  // With a cell width of 100, pos 30 and a text width of 40, the text starts at 30 when
  // left-aligned, at 60 when right-aligned and at 30 + (70 - 40) / 2 = 45 when centred.
  int32_t textStart = pos;
  if (alignment == widgets::taRightJustify)
    textStart = cellWidth - textWidth;
  else if (alignment == widgets::taCenter)
    textStart = pos + (room - textWidth) / 2;
  // In a mirrored cell offset runs from the right edge, so what comes before the text lies to its
  // right on the screen.
  THitPosition before = Mirrored ? hiOnItemRight : hiOnItemLeft;
  THitPosition after = Mirrored ? hiOnItemLeft : hiOnItemRight;
  if (offset < textStart)
    HitInfo.HitPositions.Include(before);
  else if (offset < textStart + textWidth)
    HitInfo.HitPositions.Include(hiOnItemLabel);
  else
    HitInfo.HitPositions.Include(after);
}

// --- button messages ---

void TBaseVorelTree::WMLButtonDown(TLMessage& Message) {
  // The button state has to be set before HandleMouseDown runs: a check box press and the start of
  // a drag both test it.
  DoStateChange({tsLeftButtonDown});
  lastMousePos_ = MessagePoint(Message);
  InheritedMessage(Message);
  THitInfo hitInfo;
  GetHitTestInfoAt(lastMousePos_.X, lastMousePos_.Y, true, hitInfo);
  HandleMouseDown(Message, hitInfo);
}

void TBaseVorelTree::WMLButtonUp(TLMessage& Message) {
  // tsLeftButtonDown goes before HandleMouseUp is called, since a pending check box change is
  // committed only once that state is gone.
  DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
  lastMousePos_ = MessagePoint(Message);
  // A drag that never passed the threshold did not start: the press was a click.
  if (!TreeStates().Contains(tsDragging)) DoStateChange({}, {tsDragPending});
  // The hit test is made anew at the release point; HandleMouseUp compares it with what the press
  // stored, such as checkNode_ and the click column.
  THitInfo hitInfo;
  GetHitTestInfoAt(lastMousePos_.X, lastMousePos_.Y, true, hitInfo);
  HandleMouseUp(static_cast<uint32_t>(Message.WParam), hitInfo);
  InheritedMessage(Message);
}

void TBaseVorelTree::WMLButtonDblClk(TLMessage& Message) {
  DoStateChange({tsLeftDblClick});
  InheritedMessage(Message);
  const TPoint p = MessagePoint(Message);
  THitInfo hitInfo;
  GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  HandleMouseDblClick(Message, hitInfo);
  DoStateChange({}, {tsLeftDblClick});
}

// Common path of the middle and right buttons for press and double click. Unlike the left button,
// they reach HandleMouseDown or HandleMouseDblClick only when the given selection option is on;
// otherwise just the inherited handling runs.
void TBaseVorelTree::ButtonDown(TLMessage& Message, TVorelTreeState ButtonState,
                                TVorelTreeState DblState, TVRSelectionOption Option, bool Double) {
  DoStateChange(Double ? TVorelTreeStates{DblState} : TVorelTreeStates{ButtonState});
  // A single press while the header is busy goes no further. Its button state is already set by
  // then, and the matching button-up method clears it before making its own header test.
  if (!Double && !header_->States().Empty()) return;
  InheritedMessage(Message);
  if (options_->SelectionOptions().Contains(Option)) {
    const TPoint p = MessagePoint(Message);
    lastMousePos_ = p;
    THitInfo hitInfo;
    GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
    if (Double)
      HandleMouseDblClick(Message, hitInfo);
    else
      HandleMouseDown(Message, hitInfo);
  }
  // The double-click state lasts only as long as this call, so handlers called from within can see
  // it.
  if (Double) DoStateChange({}, {DblState});
}

void TBaseVorelTree::WMMButtonDown(TLMessage& Message) {
  ButtonDown(Message, tsMiddleButtonDown, tsMiddleDblClick, toMiddleClickSelect, false);
}

void TBaseVorelTree::WMMButtonDblClk(TLMessage& Message) {
  ButtonDown(Message, tsMiddleButtonDown, tsMiddleDblClick, toMiddleClickSelect, true);
}

void TBaseVorelTree::WMRButtonDown(TLMessage& Message) {
  ButtonDown(Message, tsRightButtonDown, tsRightDblClick, toRightClickSelect, false);
}

void TBaseVorelTree::WMRButtonDblClk(TLMessage& Message) {
  ButtonDown(Message, tsRightButtonDown, tsRightDblClick, toRightClickSelect, true);
}

void TBaseVorelTree::WMMButtonUp(TLMessage& Message) {
  // Cleared ahead of the header test, so the state can't stay behind when the release is left to a
  // busy header.
  DoStateChange({}, {tsMiddleButtonDown});
  if (!header_->States().Empty()) return;
  InheritedMessage(Message);
  if (options_->SelectionOptions().Contains(toMiddleClickSelect)) {
    const TPoint p = MessagePoint(Message);
    THitInfo hitInfo;
    GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
    HandleMouseUp(static_cast<uint32_t>(Message.WParam), hitInfo);
  }
}

void TBaseVorelTree::WMRButtonUp(TLMessage& Message) {
  DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  if (!header_->States().Empty()) return;
  if (widgets::ApplicationHints().HintControl() == this) widgets::ApplicationHints().HideHint();
  // When a menu is available for the release point, the band is ended before the inherited
  // handling, so that no band is still running when a menu opens.
  if (IsMouseSelecting() && HasPopupMenu(nullptr, NoColumn, MessagePoint(Message))) {
    DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  InheritedMessage(Message);
  const TPoint p = MessagePoint(Message);
  THitInfo hitInfo;
  GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  if (options_->SelectionOptions().Contains(toRightClickSelect))
    HandleMouseUp(static_cast<uint32_t>(Message.WParam), hitInfo);
  // PopupNodeMenu is the fallback for a tree without a menu of its own. It comes last, after
  // HandleMouseUp has settled the selection.
  if (PopupMenu() == nullptr) PopupNodeMenu(hitInfo.HitNode, hitInfo.HitColumn, p);
}

void TBaseVorelTree::CMMouseEnter(TLMessage& Message) {
  DoMouseEnter();
  InheritedMessage(Message);
}

void TBaseVorelTree::CMMouseLeave(TLMessage& Message) {
  lastHintRect_ = {};
  StopTimer(ScrollTimer);
  DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
  if (currentHotNode_ != nullptr) {
    PVorelNode old = currentHotNode_;
    // DoHotChange runs while currentHotNode_ still holds the old node, the same order as in
    // UpdateHotNode. The local copy is needed because the field is cleared before the row is
    // invalidated.
    DoHotChange(old, nullptr);
    currentHotNode_ = nullptr;
    currentHotColumn_ = NoColumn;
    hotNodeButtonHit_ = false;
    const TVRPaintOptions paint = options_->PaintOptions();
    if (paint.Contains(toHotTrack) || options_->MiscOptions().Contains(toCheckSupport))
      InvalidateNodeRow(old);
  }
  TVorelTreeColumns& columns = header_->Columns();
  columns.HoverIndex = NoColumn;
  columns.DownIndex = NoColumn;
  columns.CheckBoxHit = false;
  DoMouseLeave();
  InheritedMessage(Message);
}

// --- press, release, double click ---

void TBaseVorelTree::HandleMouseDown(TLMessage& Message, THitInfo& HitInfo) {
  using namespace widgets;
  const TVRSelectionOptions sel = options_->SelectionOptions();
  const TVRMiscOptions misc = options_->MiscOptions();
  const bool multi = sel.Contains(toMultiSelect);
  const TPoint p = MessagePoint(Message);
  const bool rightButton = Message.Msg == WM_RBUTTONDOWN || Message.Msg == WM_RBUTTONDBLCLK;
  const bool leftButton = Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK;

  // 1. Focusing may scroll, so the hit test is repeated.
  if (!Focused() && CanFocus()) {
    SetFocus();
    GetHitTestInfoAt(p.X, p.Y, true, HitInfo);
  }

  // 2. The column the click may focus.
  TVorelTreeColumns& columns = header_->Columns();
  // Remembers the pressed column. HandleMouseUp reports a column click only if the release falls
  // in the same one, and HandleMouseDblClick makes the same comparison.
  columns.ClickIndex = HitInfo.HitColumn;
  const THitPositions& hit = HitInfo.HitPositions;
  TColumnIndex newColumn = focusedColumn_;
  bool columnChange = false;
  if (hit.Contains(hiOnItemLabel) || sel.Contains(toFullRowSelect) ||
      misc.Contains(toGridExtensions)) {
    // Without toExtendedFocus a click in any column focuses the main column.
    newColumn = sel.Contains(toExtendedFocus) ? HitInfo.HitColumn : header_->MainColumn();
    columnChange = newColumn != focusedColumn_;
    // A column that refuses the focus only cancels the column change; the node may still be
    // focused below, with the old column kept.
    if (columnChange && columns.IsValidColumn(newColumn) && !header_->AllowFocus(newColumn)) {
      columnChange = false;
      newColumn = focusedColumn_;
    }
  }

  // 3. What was hit.
  TShiftState shift = KeysToShiftState(LOWORD(Message.WParam));
  // Alt is read by itself and then removed, so it doesn't count as a selection modifier. With Alt
  // down neither labelHit nor cellHit can hold, so the press neither moves the focus nor starts a
  // drag, but it may start a rubber band even on a label.
  const bool altPressed = shift.Contains(ssAlt);
  shift.Exclude(ssAlt);
  const bool modifier = shift.Contains(ssShift) || shift.Contains(ssCtrl);
  PVorelNode node = HitInfo.HitNode;
  const bool nowhere = hit.Contains(hiNowhere);
  // toSimpleDrawSelection turns label hits off, which lets a rubber band start on top of text.
  const bool labelHit = !altPressed && !sel.Contains(toSimpleDrawSelection) &&
                        (hit.Contains(hiOnItemLabel) || hit.Contains(hiOnNormalIcon));
  // Holds for the rest of the row beside label, button and check box, and only where a click there
  // can select: with full-row selection, or in a real column of a grid. It excludes labelHit, so
  // at most one of the two is true.
  const bool cellHit = !altPressed && !labelHit && node != nullptr &&
                       !hit.Contains(hiOnItemButton) && !hit.Contains(hiOnItemCheckbox) &&
                       (sel.Contains(toFullRowSelect) ||
                        (misc.Contains(toGridExtensions) && HitInfo.HitColumn > NoColumn));
  const bool anyHit = labelHit || cellHit;
  const bool nodeSelected = anyHit && IsSelected(node);

  // 4. and 5. Whether a press may become a drag.
  bool fullRowDrag;
  // If no rubber band can run, the option alone decides. Otherwise drag and band compete for the
  // same press: a cell of a selected node may be dragged, while a cell of an unselected node is
  // normally left to the band.
  if (!multi || sel.Contains(toDisableDrawSelection))
    fullRowDrag = misc.Contains(toFullRowDrag);
  else
    fullRowDrag = cellHit && misc.Contains(toFullRowDrag) && !nowhere &&
                  (nodeSelected || labelHit || hit.Contains(hiOnNormalIcon));
  bool autoDrag;
  // In automatic mode, or while a drag is running, DoDragAllowed is not asked and only a cell
  // outside fullRowDrag is refused. In manual mode there must be a node, DoDragAllowed must agree,
  // and the press must be on the label or a draggable cell.
  if (DragMode() == widgets::dmAutomatic || widgets::DragManager().IsDragging())
    autoDrag = !cellHit || fullRowDrag;
  else
    autoDrag = node != nullptr && DoDragAllowed(node, newColumn) && (fullRowDrag || labelHit);

  // 6. The row splitter starts a height drag.
  if (leftButton && hit.Contains(hiOnItem) &&
      (hit.Contains(hiUpperSplitter) || hit.Contains(hiLowerSplitter))) {
    // The line between two rows resizes the row above it: the upper splitter of a row means the
    // previous visible node, the lower one the row itself. The first row has nothing above, hence
    // the null test.
    PVorelNode target = hit.Contains(hiUpperSplitter) ? GetPreviousVisible(node, true) : node;
    if (misc.Contains(toNodeHeightResize) && HitInfo.HitColumn > NoColumn && target != nullptr &&
        target != root_) {
      if (DoCanSplitterResizeNode(p, target, HitInfo.HitColumn)) {
        heightTrackNode_ = target;
        heightTrackColumn_ = HitInfo.HitColumn;
        // The row's top is the base for the new height, which MouseMove takes as the distance from
        // this point to the mouse.
        const TRect r = GetDisplayRect(target, NoColumn, false);
        heightTrackPoint_ = {r.Left, r.Top};
        // The height changes only once the mouse moves, when MouseMove turns this state into
        // tracking. The return keeps the press from touching focus, selection or drag.
        DoStateChange({tsNodeHeightTrackPending});
        return;
      }
    }
  }

  // 7. The expand button.
  if (node != nullptr && hit.Contains(hiOnItemButton) && node->States.Contains(vsHasChildren)) {
    // A press on the button toggles at once and returns, so focus and selection stay as they are.
    ToggleNode(node);
    return;
  }

  // 8. The check box.
  if (node != nullptr && hit.Contains(hiOnItemCheckbox)) {
    const TVorelTreeStates states = TreeStates();
    // Only one check change can be pending at a time, whether from keyboard or mouse, since
    // checkNode_ and pendingCheckState_ hold a single node and state.
    if (!states.Contains(tsKeyCheckPending) && !states.Contains(tsMouseCheckPending) &&
        !node->States.Contains(vsDisabled)) {
      TCheckState next = NextCheckState(node->CheckType, node->CheckState);
      // The press commits nothing. DoChecking may refuse; otherwise the new state waits in
      // pendingCheckState_ until HandleMouseUp finds the release over the same box.
      if (states.Contains(tsLeftButtonDown) && DoChecking(node, next)) {
        DoStateChange({tsMouseCheckPending});
        checkNode_ = node;
        pendingCheckState_ = next;
        // The pressed look is made from the current state, not the next one, so that undoing it on
        // release gives back the old state if the change is not committed.
        node->CheckState = PressedCheckState(node->CheckState);
        RepaintNode(node);
      }
    }
    return;
  }

  // 9. The level that constrained selections keep to.
  if ((root_->FirstChild != nullptr && !modifier) || selectionCount_ == 0) {
    // A press on empty space takes the level of the last visible node. With a modifier held the
    // stored level stays, unless nothing is selected yet.
    PVorelNode levelNode = node != nullptr ? node : GetLastVisible(nullptr, true);
    if (levelNode != nullptr) lastSelectionLevel_ = static_cast<int32_t>(GetNodeLevel(levelNode));
  }

  // 10. A press on a selected node keeps the selection until the release.
  if (multi && !modifier && anyHit && autoDrag && nodeSelected && !selectionLocked_)
    DoStateChange({tsClearPending});

  // 11. The rubber band may start here.
  const bool rubberBand =
      !fullRowDrag && !labelHit && !sel.Contains(toDisableDrawSelection) && multi;
  if (rubberBand) {
    // The capture keeps mouse moves coming when the band is pulled outside the window;
    // HandleMouseUp releases it.
    if (HandleAllocated()) SetCapture(HandleIfAllocated());
    DoStateChange({tsDrawSelPending});
    drawSelShiftState_ = shift;
    const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
    // The band is kept in content coordinates so that it stays with the rows when the tree
    // scrolls. offsetY_ is zero or negative: a press at y 100 under a header of 20, with an offset
    // of -300, gives 100 - 20 + 300 = 380.
    const TPoint content{p.X + ContentShiftX(), p.Y - headerHeight - offsetY_};
    // Starts as a single point. Left and Top stay there as the anchor while CalculateSelectionRect
    // moves Right and Bottom.
    newSelRect_ = widgets::Rect(content.X, content.Y, content.X, content.Y);
    // An earlier band must not be taken for the old rectangle when HandleDrawSelection compares
    // old with new.
    lastSelRect_ = {};
  }

  // 12. The selection before the focus moves.
  const bool focusChangeAllowed =
      !selectionLocked_ && DoFocusChanging(focusedNode_, node, focusedColumn_, newColumn);
  // The old selection goes in two cases: a plain press on empty space with multi-selection, or a
  // press on a node that is not selected. A selected node also counts if no drag can start and no
  // menu is due for the right button. If three nodes are selected and one of them is pressed where
  // a drag may start, all three stay here and tsClearPending settles it on release.
  if (focusChangeAllowed &&
      ((!fullRowDrag && node == nullptr && multi && !modifier) ||
       (anyHit &&
        (!nodeSelected ||
         (!autoDrag && !(rightButton && HasPopupMenu(node, HitInfo.HitColumn, p)))) &&
        (!multi || !modifier)))) {
    if (nodeSelected || (altPressed && node != nullptr && !nowhere &&
                         (HitInfo.HitColumn == header_->MainColumn() || columns.Count() == 0))) {
      // Read before the store is cleared. Only when more than one node was selected do other rows
      // lose their highlight, which takes a full repaint.
      const bool several = selectionCount_ > 1;
      ClearSelectionStore(false);
      AddToSelection(node, true);
      if (several) {
        Invalidate();
        Change(nullptr);
      }
    } else if (!(nowhere && sel.Contains(toAlwaysSelectNode))) {
      // Reached for an unselected node or for empty space; with toAlwaysSelectNode a press on
      // empty space keeps the selection.
      ClearSelection();
    }
  }

  // 13. A band started on empty space goes no further.
  if (rubberBand && (!cellHit || nowhere)) return;

  // 14. Focus, anchor and selection.
  lastClickPos_ = p;
  // Step 12 is skipped while the selection is locked, but moving the focus doesn't depend on that
  // lock, so DoFocusChanging is asked here separately.
  if (anyHit && DoFocusChanging(focusedNode_, node, focusedColumn_, newColumn)) {
    PVorelNode lastFocused = focusedNode_;
    if (columnChange) {
      // Both columns are repainted, as the focus leaves one and enters the other.
      InvalidateColumn(focusedColumn_);
      InvalidateColumn(newColumn);
      focusedColumn_ = newColumn;
    }
    if (DragKind() == widgets::dkDock) {
      StopTimer(ScrollTimer);
      DoStateChange({}, {tsScrolling, tsScrollPending});
    }
    const bool nodeChange = node != focusedNode_;
    if (nodeChange) FocusNodeInternal(node, false);
    if (modifier && multi) {
      ClickSelection(lastFocused, node, shift, autoDrag);
    } else if (!modifier) {
      // A plain click sets the anchor from which later Shift clicks extend the selection.
      rangeAnchor_ = node;
      // Step 12 may already have added the node, so it is tested first.
      if (!IsSelected(node)) AddToSelection(node, true);
    }
    if (nodeChange || columnChange) {
      ScrollIntoView(focusedNode_, sel.Contains(toCenterScrollIntoView),
                     !sel.Contains(toFullRowSelect));
      DoFocusChanged(focusedNode_, focusedColumn_);
    }
  }

  // 16. The drag manager starts the drag once the mouse has moved past the
  // drag threshold; a release before that is a click.
  if (autoDrag && anyHit) {
    // A drag needs a button that is still marked as down. A right press with a menu due doesn't
    // start one, which leaves the release free to open the menu.
    const bool anyButton = TreeStates().Contains(tsLeftButtonDown) ||
                           TreeStates().Contains(tsMiddleButtonDown) ||
                           TreeStates().Contains(tsRightButtonDown);
    if (anyButton && !(rightButton && HasPopupMenu(node, HitInfo.HitColumn, p))) {
      DoStateChange({tsDragPending});
      BeginDrag(false);
    }
  }
}

// Applies Shift and Control after the focus has moved. Shift leaves rangeAnchor_ alone, so
// successive Shift clicks measure from the same node: a click on row 2 followed by Shift clicks on
// rows 5 and 3 passes first 2 to 5 and then 2 to 3 to SelectNodes.
void TBaseVorelTree::ClickSelection(PVorelNode LastFocused, PVorelNode NewNode, TShiftState Shift,
                                    bool DragPending) {
  using namespace widgets;
  const bool shiftHeld = Shift.Contains(ssShift);
  const bool ctrlHeld = Shift.Contains(ssCtrl);
  (void)LastFocused;
  if (ctrlHeld && shiftHeld) {
    SelectNodes(rangeAnchor_, NewNode, true);
  } else if (ctrlHeld) {
    // Control moves the anchor to the clicked node, except under the sibling constraint, where the
    // old anchor stays.
    if (!options_->SelectionOptions().Contains(toSiblingSelectConstraint)) rangeAnchor_ = NewNode;
    if (DragPending) {
      // While a drag may still follow, the toggle waits for the release. Otherwise
      // Control-dragging a selected node would deselect it before the drag began.
      DoStateChange({tsToggleFocusedSelection});
    } else if (IsSelected(NewNode)) {
      RemoveFromSelection(NewNode);
    } else {
      AddToSelection(NewNode, true);
    }
  } else if (shiftHeld) {
    // Without an anchor the range starts at the first top-level node.
    PVorelNode anchor = rangeAnchor_ != nullptr ? rangeAnchor_ : root_->FirstChild;
    if (anchor != nullptr) SelectNodes(anchor, NewNode, false);
  } else {
    if (!IsSelected(NewNode)) {
      AddToSelection(NewNode, true);
      InvalidateNodeRow(NewNode);
    }
    rangeAnchor_ = NewNode;
    return;
  }
  Invalidate();
}

// Settles what the press put off, in a fixed order: band, pending clear, pending toggle, check
// box. Only then are the column and node clicks reported, so their handlers see the final
// selection.
void TBaseVorelTree::HandleMouseUp(uint32_t KeyState, const THitInfo& HitInfo) {
  // The capture is released only if this window holds it; another window's capture is left alone.
  if (HandleAllocated() && widgets::GetCapture() == HandleIfAllocated()) widgets::ReleaseCapture();
  TVorelTreeStates states = TreeStates();
  // While a drag is pending nothing below runs. For the left button WMLButtonUp has already
  // removed this state if no drag began, so an ordinary click gets through.
  if (states.Contains(tsDragPending)) return;

  if (states.Contains(tsDrawSelPending) || states.Contains(tsDrawSelecting)) {
    // The toggle is dropped together with the band, so that releasing a Control band doesn't also
    // flip the focused node. The states are then read again because the tests below depend on
    // them.
    DoStateChange({}, {tsToggleFocusedSelection, tsDrawSelPending, tsDrawSelecting});
    Invalidate();
    states = TreeStates();
  }
  if (states.Contains(tsClearPending)) {
    // Has to be read before ClearSelection wipes it. With rows 1 to 3 selected and a plain click
    // on row 2, only row 2 is selected afterwards.
    const bool focusedWasSelected = IsSelected(focusedNode_);
    ClearSelection();
    if (focusedWasSelected) AddToSelection(focusedNode_, true);
  }
  // The toggle counts only if the release is on the focused node, the one that was pressed. With
  // toAlwaysSelectNode the last selected node is not removed.
  if (states.Contains(tsToggleFocusedSelection) && HitInfo.HitNode != nullptr &&
      HitInfo.HitNode == focusedNode_) {
    if (!IsSelected(focusedNode_))
      AddToSelection(focusedNode_, true);
    else if (!(selectionCount_ == 1 && options_->SelectionOptions().Contains(toAlwaysSelectNode)))
      RemoveFromSelection(focusedNode_);
    InvalidateNodeRow(focusedNode_);
  }
  DoStateChange({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling,
                     tsScrollPending, tsDragPending});
  StopTimer(ScrollTimer);

  if (TreeStates().Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PVorelNode node = checkNode_;
    // The field is emptied before the commit, so checkNode_ no longer refers to this node while
    // handlers run.
    checkNode_ = nullptr;
    if (node != nullptr) {
      // The pressed look goes in any case. The change is committed only if the release is over the
      // same box with the left button up: pressing an unchecked box, moving away and releasing
      // leaves it unchecked.
      node->CheckState = UnpressedCheckState(node->CheckState);
      if (HitInfo.HitNode == node && HitInfo.HitPositions.Contains(hiOnItemCheckbox) &&
          (KeyState & widgets::MK_LBUTTON) == 0 && !TreeStates().Contains(tsLeftButtonDown))
        CommitCheckState(node, pendingCheckState_);
      RepaintNode(node);
    }
  }

  if (header_->Columns().ClickIndex == HitInfo.HitColumn && HitInfo.HitColumn > NoColumn)
    DoColumnClick(HitInfo.HitColumn, widgets::KeysToShiftState(KeyState));
  if (HitInfo.HitNode != nullptr) DoNodeClick(HitInfo);
}

// Reports the double click first, then applies the built-in reactions in order: splitter, check
// box, expand or collapse. The first two return when they apply, so at most one reaction happens.
void TBaseVorelTree::HandleMouseDblClick(TLMessage& Message, const THitInfo& HitInfo) {
  const THitPositions& hit = HitInfo.HitPositions;
  PVorelNode node = HitInfo.HitNode;
  if (HitInfo.HitColumn == header_->Columns().ClickIndex && HitInfo.HitColumn > NoColumn)
    DoColumnDblClick(HitInfo.HitColumn, widgets::KeysToShiftState(widgets::LOWORD(Message.WParam)));
  if (node != nullptr) DoNodeDblClick(HitInfo);

  const TVRMiscOptions misc = options_->MiscOptions();
  if (node != nullptr && hit.Contains(hiOnItem) &&
      (hit.Contains(hiUpperSplitter) || hit.Contains(hiLowerSplitter))) {
    TVorelTreeColumn* c = header_->Columns().Items(HitInfo.HitColumn);
    PVorelNode target = hit.Contains(hiUpperSplitter) ? GetPreviousVisible(node, true) : node;
    // Only a splitter inside a fixed column reacts. In other columns the double click goes on to
    // the tests below.
    if (c != nullptr && c->Options().Contains(coFixed) &&
        misc.Contains(toNodeHeightDblClickResize) && target != nullptr) {
      // The handler has to agree before the row goes back to the default height; either way the
      // double click ends here.
      if (DoNodeHeightDblClickResize(target, HitInfo.HitColumn,
                                     widgets::KeysToShiftState(widgets::LOWORD(Message.WParam)),
                                     MessagePoint(Message))) {
        SetNodeHeight(target, defaultNodeHeight_);
        Update();
      }
      return;
    }
  }
  if (node == nullptr) return;
  if (hit.Contains(hiOnItemCheckbox)) {
    if (!TreeStates().Contains(tsKeyCheckPending) && !TreeStates().Contains(tsMouseCheckPending) &&
        !node->States.Contains(vsDisabled)) {
      TCheckState next = NextCheckState(node->CheckType, node->CheckState);
      if (TreeStates().Contains(tsLeftButtonDown) && DoChecking(node, next)) {
        DoStateChange({tsMouseCheckPending});
        checkNode_ = node;
        pendingCheckState_ = next;
        node->CheckState = PressedCheckState(node->CheckState);
        RepaintNode(node);
      }
    }
    return;
  }
  // With toToggleOnDblClick the label and both icons toggle as well, and together with full-row
  // selection any point of the row does. The button needs no option: the first press has already
  // toggled it in HandleMouseDown, so a quick second press toggles it back.
  const bool toggleOnLabel = misc.Contains(toToggleOnDblClick) &&
                             (hit.Contains(hiOnItemLabel) || hit.Contains(hiOnNormalIcon) ||
                              hit.Contains(hiOnStateIcon) || hit.Contains(hiOnItemButton));
  const bool fullRow =
      options_->SelectionOptions().Contains(toFullRowSelect) && misc.Contains(toToggleOnDblClick);
  if (hit.Contains(hiOnItemButton) || toggleOnLabel || fullRow) ToggleNode(node);
}

// --- rubber band ---

bool TBaseVorelTree::CalculateSelectionRect(int32_t X, int32_t Y) {
  // Moves the band's free corner to the mouse and tells whether it changed. The mouse point
  // arrives in client coordinates and loses the header here, then the scroll offset below.
  if (header_->Options().Contains(hoVisible)) Y -= header_->Height();
  // The last rectangle is kept only while the band is selecting. Before that it stays empty, so
  // the first pass of HandleDrawSelection treats each row under the band as newly entered.
  if (TreeStates().Contains(tsDrawSelecting)) lastSelRect_ = newSelRect_;
  const TRect previous = newSelRect_;
  // The corner is held inside the content, or the client area if that is larger: with a client
  // width of 400 and a range of 300, a mouse at 450 gives 400.
  newSelRect_.Right = std::clamp(X + ContentShiftX(), 0, std::max(TreeClientWidth(), rangeX_));
  newSelRect_.Bottom = std::clamp(Y - offsetY_, 0, std::max(TreeClientHeight(), rangeY_));
  return !(previous == newSelRect_);
}

// Gives the area the band must overlap to affect the node: the full row with simple or full-row
// selection, otherwise only the label in the main column. The result is in content coordinates,
// like the band.
TRect TBaseVorelTree::DrawSelectionTarget(PVorelNode Node, int32_t Top, int32_t MainLeft,
                                          int32_t MainRight) {
  const int32_t bottom = Top + static_cast<int32_t>(NodeHeightOf(Node));
  const TVRSelectionOptions sel = options_->SelectionOptions();
  if (sel.Contains(toSimpleDrawSelection) || sel.Contains(toFullRowSelect))
    return widgets::Rect(0, Top, std::max(TreeClientWidth(), rangeX_), bottom);
  const TVRPaintOptions paint = options_->PaintOptions();
  const TColumnIndex main = header_->MainColumn();
  // What comes before the label, from the reading start of the cell.
  int32_t lead = margin_;
  if (paint.Contains(toFixedIndent))
    lead += static_cast<int32_t>(indent_);
  else
    lead += static_cast<int32_t>(indent_) *
            (static_cast<int32_t>(GetNodeLevel(Node)) + (paint.Contains(toShowRoot) ? 1 : 0));
  if (options_->MiscOptions().Contains(toCheckSupport) && Node->CheckType != ctNone)
    lead += CheckImageSize() + 2;
  if (stateImages_ != nullptr && HasImage(Node, ikState, main))
    lead += ImageResolution(stateImages_, stateImagesWidth_).Width + 2;
  if (images_ != nullptr && HasImage(Node, ikNormal, main))
    lead += ImageResolution(images_, imagesWidth_).Width + 2;
  const int32_t width = MeasureNodeWidth(Node, main, drawingCanvas_.get());
  widgets::TAlignment alignment = alignment_;
  TBiDiMode bidi = biDiMode_;
  // The main column's alignment and reading direction take the place of the tree's own.
  if (TVorelTreeColumn* c = header_->Columns().Items(main)) {
    alignment = c->Alignment();
    bidi = c->BiDiMode();
  }
  if (bidi != bdLeftToRight) {
    // Mirrored: the label's right edge sits where a left-to-right label
    // would start, counted from the cell's right edge.
    const int32_t start = MainRight - lead;
    int32_t right = start;
    // The mirrored alignment names the side where the text really stands. With edges 0 and 200,
    // lead 40 and width 60, start is 160: the label covers 100 to 160 when right-aligned, 0 to 60
    // when left-aligned and 50 to 110 when centred. The minimum keeps it from running over the
    // icons on its right.
    alignment = Mirrored(alignment);
    if (alignment == widgets::taLeftJustify)
      right = std::min(start, MainLeft + width);
    else if (alignment == widgets::taCenter)
      right = std::min(start, start - (start - MainLeft - width) / 2);
    return widgets::Rect(right - width, Top, right, bottom);
  }
  int32_t x = MainLeft + lead;
  // With edges 0 and 200, lead 40 and width 60, the label starts at 40, at 140 when right-aligned
  // and at 40 + (200 - 40 - 60) / 2 = 90 when centred. The maximum keeps a label that is too wide
  // from sliding back over the icons.
  if (alignment == widgets::taRightJustify)
    x = std::max(x, MainRight - width);
  else if (alignment == widgets::taCenter)
    x = std::max(x, x + (MainRight - x - width) / 2);
  return widgets::Rect(x, Top, x + width, bottom);
}

bool TBaseVorelTree::HandleDrawSelection() {
  // Requires tsDrawSelecting, so a caller has to set that state before the first pass.
  if (!TreeStates().Contains(tsDrawSelecting) || root_->TotalCount <= 1) return false;
  const TRect oldRect = Ordered(lastSelRect_);
  const TRect newRect = Ordered(newSelRect_);
  // The scratch list collects the nodes to select during the walk. It has to be empty at the
  // start, and it is emptied again once its nodes are added.
  ClearNodeScratch();
  TVorelTreeColumns& columns = header_->Columns();
  int32_t mainLeft = 0;
  int32_t mainRight = std::max(TreeClientWidth(), rangeX_);
  if (TVorelTreeColumn* main = columns.Items(header_->MainColumn())) {
    // The band is in content coordinates, so the column's edges are too.
    const TRect bounds = main->GetAbsoluteBounds();
    mainLeft = bounds.Left;
    mainRight = bounds.Right;
  }
  // Uses the keys held when the band began; pressing or releasing Control midway changes nothing.
  const bool toggle = drawSelShiftState_.Contains(widgets::ssCtrl);

  // Only rows between the outer edges of both bands can change, so the walk covers just that
  // stretch.
  const int32_t top = std::min(oldRect.Top, newRect.Top);
  const int32_t bottom = std::max(oldRect.Bottom, newRect.Bottom);
  int32_t nodeTop = 0;
  PVorelNode run = GetNodeAt(std::max(top, 0), false, nodeTop);
  bool removed = false;
  while (run != nullptr && nodeTop < bottom) {
    const TRect target = DrawSelectionTarget(run, nodeTop, mainLeft, mainRight);
    const bool inOld = Overlaps(target, oldRect);
    const bool inNew = Overlaps(target, newRect);
    // Only a row that the band has just entered or left is touched. Without this test a Control
    // band would flip a covered row at every move. As it is, a selected row is deselected when the
    // band reaches it and selected again when the band draws back.
    if (inOld != inNew && !run->States.Contains(vsDisabled)) {
      const bool select = toggle ? !run->States.Contains(vsSelected) : inNew;
      if (select && !run->States.Contains(vsSelected)) {
        // New nodes are only collected here and added in one call after the walk, so the selection
        // array doesn't grow while its entries are being looked up.
        CacheNodeForSelection(run);
      } else if (!select && run->States.Contains(vsSelected)) {
        int32_t index = 0;
        if (SelectionIndexOf(run, index, -1, -1)) {
          // The entry is marked by its lowest bit, which is free in an aligned pointer, instead of
          // being taken out at once. All other entries keep their places during the walk.
          run->States.Exclude(vsSelected);
          selection_[static_cast<size_t>(index)] =
              reinterpret_cast<PVorelNode>(reinterpret_cast<uintptr_t>(run) | 1u);
          DoRemoveFromSelection(run);
          InvalidateNodeRow(run);
          removed = true;
        }
      }
    }
    nodeTop += static_cast<int32_t>(NodeHeightOf(run));
    run = GetNextVisible(run, true);
  }
  if (removed) {
    // Marked entries must be squeezed out before new nodes are added, or tagged pointers would
    // stay in the selection. The resize relies on selectionCount_ being the number of entries that
    // remain.
    CompactMarkedNodes();
    selection_.resize(selectionCount_);
  }
  const bool added = tempNodeCount_ > 0;
  if (added) AddToSelection(tempNodeCache_, static_cast<int32_t>(tempNodeCount_), false);
  ClearNodeScratch();
  if (removed || added) Change(nullptr);
  return removed || added;
}

// --- auto-scroll ---

bool TBaseVorelTree::CanAutoScroll() {
  // Scrolling at the edge needs the option, an idle header, and a band or a drag in progress.
  return options_->AutoOptions().Contains(toAutoScroll) && header_->States().Empty() &&
         (IsMouseSelecting() || TreeStates().Contains(tsDragging));
}

// Tells which way to scroll for a point. A direction counts only within one default row height of
// the edge, or beyond it, and only if there is content left on that side.
TScrollDirections TBaseVorelTree::AutoScrollDirections(TPoint P) {
  TScrollDirections directions;
  if (!CanAutoScroll()) {
    lastScrollTime_ = 0;
    return directions;
  }
  const int32_t edge = static_cast<int32_t>(defaultNodeHeight_);
  const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
  const TRect client = GetClientRect();
  // A horizontal offset of zero means the content is already at its left end. For the bottom edge,
  // a client area ending at 300 with rows of 18 starts scrolling down at y 283.
  if (P.X < client.Left + edge && offsetX_ != 0) directions.Include(sdLeft);
  if (rangeX_ > TreeClientWidth() && P.X > client.Right - edge) directions.Include(sdRight);
  if (rangeY_ > TreeClientHeight() && P.Y > client.Bottom - edge) directions.Include(sdDown);
  // The header height is taken off first, so the upper strip lies below the header and not on top
  // of it.
  if (P.Y - headerHeight < edge && offsetY_ != 0) directions.Include(sdUp);
  if (directions.Empty()) {
    // Leaving the edge resets the wait, so the next visit has to hold the full delay again.
    lastScrollTime_ = 0;
    return directions;
  }
  // Over this tree the edge has to be held for a moment first.
  if (client.Contains(P)) {
    const uint32_t now = Tick();
    if (lastScrollTime_ == 0) {
      // Zero means that no wait is running, so a tick count of 0 is stored as 1.
      lastScrollTime_ = std::max<uint32_t>(now, 1);
      return {};
    }
    // Unsigned subtraction gives the right interval even when the tick counter wraps around.
    if (now - lastScrollTime_ < autoScrollDelay_) return {};
  }
  return directions;
}

void TBaseVorelTree::UpdateAutoScroll(TPoint P) {
  // Kept in a field because AutoScrollStep works from these directions and removes those that have
  // reached their end.
  scrollDirections_ = AutoScrollDirections(P);
  const TVorelTreeStates states = TreeStates();
  const bool active = states.Contains(tsScrollPending) || states.Contains(tsScrolling);
  if (!scrollDirections_.Empty()) {
    // The timer is set only on the first move into the edge; setting it again at each further move
    // would keep putting off the scroll.
    if (!active) {
      DoStateChange({tsScrollPending});
      SetTimer(ScrollTimer, autoScrollDelay_);
    }
  } else if (active) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrollPending, tsScrolling});
  }
}

void TBaseVorelTree::AutoScrollStep() {
  // The cursor as the last mouse message reported it: the tree holds the
  // capture while a band or drag runs, so it sees every move.
  const TPoint p = lastMousePos_;
  const TRect client = GetClientRect();
  const bool drawSelecting = TreeStates().Contains(tsDrawSelecting);
  // A drag scrolls only while the cursor is over the tree; a band goes on scrolling with the
  // cursor outside.
  if (!client.Contains(p) && !drawSelecting) return;

  TScrollDirections& dirs = scrollDirections_;
  int32_t dy = 0;
  int32_t dx = 0;
  if (dirs.Contains(sdUp) || dirs.Contains(sdDown)) {
    // Outside the window the step grows with the distance. With an increment of 20 and the cursor
    // on the fifth pixel below the client area, dy is 20 * 5 = 100. The limit to the client height
    // applies before this factor.
    dy = std::min(TreeClientHeight(), static_cast<int32_t>(scrollBarOptions_->VerticalIncrement));
    if (p.Y < client.Top)
      dy *= client.Top - p.Y;
    else if (p.Y >= client.Bottom)
      dy *= p.Y - client.Bottom + 1;
    // Offsets run from zero to negative values, so scrolling down means a negative step.
    if (dirs.Contains(sdDown)) dy = -dy;
  }
  if (dirs.Contains(sdUp) && offsetY_ == 0) dirs.Exclude(sdUp);
  // The lowest offset is the client height minus the range: with 300 and 1000 that is -700, and
  // from there on scrolling down stops.
  if (dirs.Contains(sdDown) && offsetY_ <= TreeClientHeight() - rangeY_) dirs.Exclude(sdDown);
  // The step was computed before the end of the content was checked, so it is cancelled when no
  // vertical direction is left.
  if (!dirs.Contains(sdUp) && !dirs.Contains(sdDown)) dy = 0;
  if (dirs.Contains(sdLeft) || dirs.Contains(sdRight)) {
    dx = std::min(TreeClientWidth(), static_cast<int32_t>(scrollBarOptions_->HorizontalIncrement));
    if (p.X < client.Left)
      dx *= client.Left - p.X;
    else if (p.X >= client.Right)
      dx *= p.X - client.Right + 1;
    if (dirs.Contains(sdRight)) dx = -dx;
    // In a right-to-left layout the horizontal offset runs the other way.
    if (RightToLeftLayout()) dx = -dx;
  }
  if (dirs.Contains(sdLeft) && offsetX_ == 0) dirs.Exclude(sdLeft);
  if (dirs.Contains(sdRight) && offsetX_ <= TreeClientWidth() - rangeX_) dirs.Exclude(sdRight);
  if (!dirs.Contains(sdLeft) && !dirs.Contains(sdRight)) dx = 0;

  if (dx != 0 || dy != 0) {
    SetOffsetXY({offsetX_ + dx, offsetY_ + dy}, DefaultScrollUpdateFlags);
    // The band's corner stays under the cursor, which now points at other rows.
    if (drawSelecting && CalculateSelectionRect(p.X, p.Y) && HandleDrawSelection()) Invalidate();
  }
  Update();
  // With every direction at its end the timer would have nothing more to do, so it stops along
  // with its states.
  if (dirs.Empty()) {
    StopTimer(ScrollTimer);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

// --- hot node ---

void TBaseVorelTree::UpdateHotNode(TPoint P) {
  THitInfo hitInfo;
  GetHitTestInfoAt(P.X, P.Y, true, hitInfo);
  if (ShowHint() && hitInfo.HitNode != lastHintNode_) {
    // Another node: the hint of the one before goes.
    if (widgets::ApplicationHints().HintControl() == this) widgets::ApplicationHints().HideHint();
    lastHintNode_ = hitInfo.HitNode;
  }
  const THitPositions& hit = hitInfo.HitPositions;
  const TVRPaintOptions paint = options_->PaintOptions();
  // A node is hot over its label or check box, or anywhere in its row with full-row selection;
  // over empty space none is.
  PVorelNode newHot = nullptr;
  if (hitInfo.HitNode != nullptr && !hit.Contains(hiNowhere) &&
      (hit.Contains(hiOnItemLabel) || hit.Contains(hiOnItemCheckbox) ||
       options_->SelectionOptions().Contains(toFullRowSelect)))
    newHot = hitInfo.HitNode;
  const TColumnIndex newColumn = newHot != nullptr ? hitInfo.HitColumn : NoColumn;
  const bool changed = newHot != currentHotNode_ || newColumn != currentHotColumn_;
  if (changed) {
    // The handler is called before the fields change, and the old row is repainted so that it
    // loses its hot look.
    DoHotChange(currentHotNode_, newHot);
    if (currentHotNode_ != nullptr &&
        (paint.Contains(toHotTrack) || options_->MiscOptions().Contains(toCheckSupport)))
      InvalidateNodeRow(currentHotNode_);
    currentHotNode_ = newHot;
    currentHotColumn_ = newColumn;
  }
  if (currentHotNode_ != nullptr) {
    const bool buttonHot = hit.Contains(hiOnItemButtonExact) && paint.Contains(toHotTrack);
    // The row is repainted when the button's hot state flips, or when the hot node or column
    // changed and no update block is open.
    if (buttonHot != hotNodeButtonHit_ || (changed && updateCount_ == 0)) {
      hotNodeButtonHit_ = buttonHot;
      InvalidateNodeRow(currentHotNode_);
    }
  } else {
    hotNodeButtonHit_ = false;
  }
}

// --- pointer movement and message routing ---

// The row splitter shows the split cursor where the row may be resized; a
// hot node shows HotCursor. A cursor the whole application shows wins.
void TBaseVorelTree::UpdateCursor(TPoint P) {
  if (widgets::Screen != nullptr && widgets::Screen->Cursor() != widgets::crDefault) return;
  widgets::TCursor cursor = widgets::crDefault;
  if (options_->MiscOptions().Contains(toNodeHeightResize)) {
    THitInfo hit;
    GetHitTestInfoAt(P.X, P.Y, true, hit);
    const bool upper = hit.HitPositions.Contains(hiUpperSplitter);
    if (hit.HitNode != nullptr && hit.HitPositions.Contains(hiOnItem) &&
        (upper || hit.HitPositions.Contains(hiLowerSplitter))) {
      // Same choice as in HandleMouseDown: the upper splitter stands for the row above. Both must
      // agree, or the cursor would promise a resize of a different row.
      PVorelNode node = upper ? GetPreviousVisible(hit.HitNode, true) : hit.HitNode;
      if (node != nullptr && DoCanSplitterResizeNode(P, node, hit.HitColumn))
        cursor = widgets::crVSplit;
    }
  }
  if (cursor == widgets::crDefault && options_->PaintOptions().Contains(toHotTrack) &&
      currentHotNode_ != nullptr)
    cursor = hotCursor_;
  // DoGetCursor has the last word and may replace the cursor chosen here.
  SetTempCursor(DoGetCursor(cursor));
}

// Takes the modes in order: a pending height drag turns into tracking, a pending band waits for
// its threshold and returns, tracking sets the height, then auto-scrolling is updated. What
// remains is either hot tracking with the inherited handling or the running band.
void TBaseVorelTree::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  const TPoint p{X, Y};
  lastMousePos_ = p;
  UpdateCursor(p);
  TVorelTreeStates states = TreeStates();

  if (states.Contains(tsNodeHeightTrackPending)) {
    if (widgets::ApplicationHints().HintControl() == this) widgets::ApplicationHints().HideHint();
    StopTimer(ExpandTimer);
    StopTimer(ScrollTimer);
    StopSearch();
    // Tracking ends search, scrolling and any pending drag, so that only one mode uses the mouse.
    // The states are read again so that tracking takes effect with this same move.
    DoStateChange({tsNodeHeightTracking}, {tsNodeHeightTrackPending, tsIncrementalSearching,
                                           tsScrolling, tsScrollPending, tsDragPending});
    states = TreeStates();
  }

  if (states.Contains(tsDrawSelPending)) {
    if (CalculateSelectionRect(X, Y)) {
      TRect r = Ordered(newSelRect_);
      const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
      // Turns the band back into client coordinates, the reverse of the conversion in
      // CalculateSelectionRect. The extra pixel covers the border, since the right and bottom
      // edges of an invalidated rectangle are exclusive.
      r = widgets::Rect(r.Left - ContentShiftX(), r.Top + offsetY_ + headerHeight,
                        r.Right - ContentShiftX() + 1, r.Bottom + offsetY_ + headerHeight + 1);
      if (HandleAllocated()) widgets::InvalidateRect(HandleIfAllocated(), &r, false);
      Update();
    }
    const TRect band = Ordered(newSelRect_);
    // Up to the system's drag distance the press still counts as a click and no row is selected by
    // the band.
    if (band.Width() > widgets::GetSystemMetrics(widgets::SM_CXDRAG) ||
        band.Height() > widgets::GetSystemMetrics(widgets::SM_CYDRAG)) {
      // A clear put off until the release has to happen now; done later, it would wipe out what
      // the band selects.
      if (TreeStates().Contains(tsClearPending)) {
        DoStateChange({}, {tsClearPending});
        ClearSelection();
      }
      DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
      focusedColumn_ = header_->MainColumn();
      if (HandleDrawSelection()) Invalidate();
    }
    return;
  }

  if (states.Contains(tsNodeHeightTracking) && heightTrackNode_ != nullptr) {
    TPoint start = heightTrackPoint_;
    if (DoNodeHeightTracking(heightTrackNode_, heightTrackColumn_, Shift, start, p)) {
      // The handler is given start and may shift it. The point is stored only when the handler
      // agrees, so a refusal leaves the drag as it was.
      heightTrackPoint_ = start;
      // At least one pixel below the row's top: the height stays 1 or more and the cast to
      // unsigned can't wrap. From a top of 100, a mouse at 130 gives 30 and a mouse at 80 gives 1.
      const int32_t y = std::max(Y, start.Y + 1);
      SetNodeHeight(heightTrackNode_, static_cast<uint32_t>(y - start.Y));
      Update();
    }
  }
  if (CanAutoScroll()) UpdateAutoScroll(p);
  if (!IsMouseSelecting()) {
    UpdateHotNode(p);
    TCustomControl::MouseMove(Shift, X, Y);
    return;
  }
  // While the tree scrolls by itself, AutoScrollStep updates the band from lastMousePos_, which
  // was set at the top of this method.
  if (TreeStates().Contains(tsScrolling)) return;
  // Saved first, because CalculateSelectionRect overwrites the corner and the old outline has to
  // be erased as well.
  const TRect before = Ordered(newSelRect_);
  if (CalculateSelectionRect(X, Y)) {
    if (HandleDrawSelection()) {
      Invalidate();
    } else {
      const TRect after = Ordered(newSelRect_);
      const int32_t headerHeight = header_->Options().Contains(hoVisible) ? header_->Height() : 0;
      // If no row changed, repainting the area that covers both the old and the new band is
      // enough.
      TRect r = widgets::Rect(std::min(before.Left, after.Left), std::min(before.Top, after.Top),
                              std::max(before.Right, after.Right) + 1,
                              std::max(before.Bottom, after.Bottom) + 1);
      r = widgets::Rect(r.Left - ContentShiftX(), r.Top + offsetY_ + headerHeight,
                        r.Right - ContentShiftX(), r.Bottom + offsetY_ + headerHeight);
      if (HandleAllocated()) widgets::InvalidateRect(HandleIfAllocated(), &r, false);
    }
    Update();
  }
}

// When the header's HandleMessage returns true the message ends here and the base class doesn't
// get it. The null test lets messages through while there is no header.
void TBaseVorelTree::WndProc(TLMessage& Message) {
  // The header sees every message first: a busy one (tracking, dragging,
  // pressing) keeps the mouse, an idle one takes what falls on its area.
  if (header_ != nullptr && header_->HandleMessage(Message)) return;
  TCustomControl::WndProc(Message);
}

}  // namespace vorel
