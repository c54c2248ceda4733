// Keyboard, scrolling and window messages: navigation and selection by key,
// check boxes by the space bar, expand and collapse keys, incremental search,
// the scroll-bar and wheel messages, the tree's timers, and the small focus,
// size and notification handlers.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/utf.h"
#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/application_hints.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;
using widgets::TShiftState;

namespace {

// Backspace and Tab count as navigation too, so on a tree that has nodes they go to
// HandleNavigationKey and HandleCommandKey never sees them.
bool IsNavigationKey(uint16_t Key) {
  switch (Key) {
    case widgets::VK_BACK:
    case widgets::VK_TAB:
    case widgets::VK_PRIOR:
    case widgets::VK_NEXT:
    case widgets::VK_END:
    case widgets::VK_HOME:
    case widgets::VK_LEFT:
    case widgets::VK_UP:
    case widgets::VK_RIGHT:
    case widgets::VK_DOWN:
      return true;
    default:
      return false;
  }
}

// The UTF-8 form of a code point (U+FFFD for one that is none).
std::string Utf8Of(uint32_t CodePoint) {
  // The text goes through UTF-16 because the lossy converter takes code units. A code point above
  // 0xFFFF is split into two surrogates: 0x1F600 less 0x10000 is 0xF600, whose upper ten bits 0x3D
  // give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
  std::u16string units;
  if (CodePoint >= 0x10000 && CodePoint <= 0x10FFFF) {
    units.push_back(static_cast<char16_t>(0xD800 + ((CodePoint - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((CodePoint - 0x10000) & 0x3FF)));
  } else {
    units.push_back(static_cast<char16_t>(CodePoint <= 0xFFFF ? CodePoint : 0xFFFD));
  }
  return base::Utf16ToUtf8Lossy(units);
}

// Takes the last character off a UTF-8 text.
void DropLastCharacter(std::string& Text) {
  while (!Text.empty() && (static_cast<unsigned char>(Text.back()) & 0xC0) == 0x80) Text.pop_back();
  // The loop has taken off the continuation bytes (10xxxxxx), so what is left at the end is the
  // lead byte or a plain ASCII byte. For the bytes C3 A9 the loop removes A9 and this removes C3.
  // An empty text stays empty.
  if (!Text.empty()) Text.pop_back();
}

bool HasModifier(TShiftState Shift) {
  return Shift.Contains(widgets::ssShift) || Shift.Contains(widgets::ssAlt) ||
         Shift.Contains(widgets::ssCtrl);
}

}  // namespace

// Changes the look and keeps the value. A state that is already pressed maps to itself, so a
// second call does no harm, and whatever is neither unchecked nor checked comes out as
// csMixedPressed.
TCheckState TBaseVorelTree::PressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedNormal:
    case csUncheckedPressed:
      return csUncheckedPressed;
    case csCheckedNormal:
    case csCheckedPressed:
      return csCheckedPressed;
    default:
      return csMixedPressed;
  }
}

// The inverse of PressedCheckState: it takes off the pressed look and leaves the node's value as
// it was before the press. It doesn't apply pendingCheckState_.
TCheckState TBaseVorelTree::UnpressedCheckState(TCheckState State) {
  switch (State) {
    case csUncheckedNormal:
    case csUncheckedPressed:
      return csUncheckedNormal;
    case csCheckedNormal:
    case csCheckedPressed:
      return csCheckedNormal;
    default:
      return csMixedNormal;
  }
}

// Ends a check that was begun but not committed, whether by key or by mouse. The node gets its old
// value back without the pressed look, and pendingCheckState_ is simply not used. With no
// checkNode_ just the two flags are cleared.
void TBaseVorelTree::AbandonPendingCheck() {
  DoStateChange({}, {tsKeyCheckPending, tsMouseCheckPending});
  if (checkNode_ != nullptr) {
    checkNode_->CheckState = UnpressedCheckState(checkNode_->CheckState);
    RepaintNode(checkNode_);
  }
  checkNode_ = nullptr;
}

// Forgets the typed text and the last hit, so the next character starts a new search. It leaves
// tsIncrementalSearching alone: callers clear that flag themselves, and a caller that doesn't
// would leave keys such as '*' and '+' treated as search text.
void TBaseVorelTree::StopSearch() {
  StopTimer(SearchTimer);
  searchBuffer_.clear();
  lastSearchNode_ = nullptr;
}

// --- WM_KEYDOWN ---

void TBaseVorelTree::WMKeyDown(TLMessage& Message) {
  // The LCL's key handling (OnKeyDown) comes first and may swallow the key.
  InheritedMessage(Message);
  // A nonzero result means the inherited handling has used the key, so the tree must not act on it
  // a second time.
  if (Message.Result != 0) return;
  uint16_t key = widgets::LOWORD(Message.WParam);
  TShiftState shift = widgets::KeyDataToShiftState(Message.LParam);
  if (!DoKeyAction(key, shift)) return;

  // Another key pressed while the space bar is still down cancels the check. Space itself is left
  // out because its auto-repeat sends further key-downs, which must not undo the press.
  if (TreeStates().Contains(tsKeyCheckPending) && key != widgets::VK_SPACE) AbandonPendingCheck();

  // In a tree without nodes there is nothing to navigate, so the key goes to HandleCommandKey and
  // the result stays 0. HandleNavigationKey can therefore count on at least one node.
  if (IsNavigationKey(key) && root_->FirstChild != nullptr) {
    HandleNavigationKey(key, shift);
    Message.Result = 1;
  } else {
    HandleCommandKey(key, shift);
  }
}

void TBaseVorelTree::HandleCommandKey(uint16_t Key, TShiftState Shift) {
  // A snapshot from before the key acts. The tests below use it, so flags changed further down in
  // this method don't show in it.
  const TVorelTreeStates states = TreeStates();
  // What the key types with the keyboard layout, Control left out: a typed
  // operator acts as the keypad's.
  uint8_t keyState[256] = {};
  GetKeyboardState(keyState);
  // With Control down the layout would yield a control character or nothing, and Ctrl with a typed
  // '+' would not be recognised as VK_ADD.
  keyState[widgets::VK_CONTROL] = keyState[widgets::VK_LCONTROL] = keyState[widgets::VK_RCONTROL] =
      0;
  uint16_t typed = 0;
  // A result of 1 means exactly one character was produced. Dead keys and keys without a character
  // give other values and keep their own key code.
  if (ToAscii(Key, 0, keyState, typed, 0) == 1) {
    switch (typed) {
      case '*':
        Key = widgets::VK_MULTIPLY;
        break;
      case '+':
        Key = widgets::VK_ADD;
        break;
      case '-':
        Key = widgets::VK_SUBTRACT;
        break;
      case '/':
        Key = widgets::VK_DIVIDE;
        break;
      default:
        break;
    }
  }
  const bool ctrl = Shift.Contains(widgets::ssCtrl);
  const bool searching = states.Contains(tsIncrementalSearching);
  const TVRMiscOptions misc = options_->MiscOptions();

  switch (Key) {
    case widgets::VK_ESCAPE:
      if (states.Contains(tsDrawSelPending) || states.Contains(tsDrawSelecting)) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
        // The capture is released only when this window holds it, so that another window's mouse
        // capture isn't taken away.
        if (widgets::GetCapture() == HandleIfAllocated()) widgets::ReleaseCapture();
        Invalidate();
      }
      return;
    case widgets::VK_SPACE: {
      PVorelNode node = focusedNode_;
      // On a node with a check type the space bar never reaches the search, even if the check
      // can't be changed just now: the return below is outside the inner test. On other nodes the
      // space falls through and is taken as a typed character.
      if (node != nullptr && node->CheckType != ctNone) {
        // tsKeyCheckPending also filters the auto-repeat of a held space bar, so one press asks
        // DoChecking once.
        if (misc.Contains(toCheckSupport) && !states.Contains(tsKeyCheckPending) &&
            !states.Contains(tsMouseCheckPending) && !node->States.Contains(vsDisabled)) {
          TCheckState next = NextCheckState(node->CheckType, node->CheckState);
          // The key-down only asks for permission and remembers the new state. WMKeyUp commits it,
          // and AbandonPendingCheck can still drop it in between.
          if (DoChecking(node, next)) {
            DoStateChange({tsKeyCheckPending});
            checkNode_ = node;
            pendingCheckState_ = next;
            // The node shows its old value as pressed; the new one waits in pendingCheckState_
            // until the key is released.
            node->CheckState = PressedCheckState(node->CheckState);
            RepaintNode(node);
          }
        }
        return;
      }
      break;
    }
    case widgets::VK_A:
      // Without Control this is the letter itself and goes on to the incremental search.
      if (ctrl) {
        SelectAll(true);
        return;
      }
      break;
    case widgets::VK_APPS: {
      if (focusedNode_ != nullptr) {
        TRect r = GetDisplayRect(focusedNode_, focusedColumn_, true);
        // The menu opens at the middle of the visible part of the node. A node 300 wide in a
        // column 80 wide counts as 80, so with r.Left at 40 and the row from 100 to 120 the point
        // is (80, 110). Without the limit a long text could put the menu outside its column.
        int32_t width = MeasureNodeWidth(focusedNode_, focusedColumn_, drawingCanvas_.get());
        if (TVorelTreeColumn* column = header_->Columns().Items(focusedColumn_))
          width = std::min(width, column->Width());
        else if (header_->Columns().Count() == 0)
          width = std::min(width, ClientWidth());
        PopupNodeMenu(focusedNode_, focusedColumn_, {r.Left + width / 2, (r.Top + r.Bottom) / 2});
      } else {
        // No node gives a position here; {-1, -1} stands for "no point", the same pair that
        // WMContextMenu reads as a menu asked for from the keyboard.
        PopupNodeMenu(nullptr, focusedColumn_, {-1, -1});
      }
      return;
    }
    case widgets::VK_MULTIPLY:
      // During a search the operator keys are text: leaving the switch here leads to the line that
      // marks the character for WMChar. The same test guards the three keys below.
      if (searching) break;
      if (focusedNode_ != nullptr) FullExpand(focusedNode_);
      return;
    case widgets::VK_DIVIDE:
      if (searching) break;
      if (focusedNode_ != nullptr) FullCollapse(focusedNode_);
      return;
    case widgets::VK_ADD:
      if (searching) break;
      if (ctrl) {
        if (!misc.Contains(toReverseFullExpandHotKey) && Shift.Contains(widgets::ssShift))
          FullExpand();
        else
          header_->AutoFitColumns();
      } else if (focusedNode_ != nullptr && !focusedNode_->States.Contains(vsExpanded)) {
        // ToggleNode works both ways, so the test for vsExpanded is what makes this key expand
        // only. VK_SUBTRACT has the opposite test and can only collapse.
        ToggleNode(focusedNode_);
      }
      return;
    case widgets::VK_SUBTRACT:
      if (searching) break;
      if (ctrl) {
        if (misc.Contains(toReverseFullExpandHotKey) || !Shift.Contains(widgets::ssShift))
          header_->RestoreColumns();
        else
          FullCollapse();
      } else if (focusedNode_ != nullptr && focusedNode_->States.Contains(vsExpanded)) {
        ToggleNode(focusedNode_);
      }
      return;
    case widgets::VK_F1:
      if (OnGetHelpContext) {
        // The topic of the focused node or its nearest ancestor that has one,
        // else the control's or its nearest parent's.
        int32_t context = 0;
        // Without a focused column the handler is asked about column 0, so it doesn't get a
        // negative index.
        const TColumnIndex column = focusedColumn_ >= 0 ? focusedColumn_ : 0;
        for (PVorelNode run = focusedNode_; run != nullptr && run != root_ && context == 0;
             run = run->Parent)
          OnGetHelpContext(this, run, column, context);
        for (const widgets::TControl* control = this; control != nullptr && context == 0;
             control = control->Parent())
          context = control->HelpContext();
        // A context of 0 means that no topic was found, neither among the nodes nor among the
        // controls, and no help is shown.
        if (context != 0) ShowHelpContext(context);
      }
      return;
    default:
      break;
  }
  // What comes this far may be a character for the search. Space and the four operator keys skip
  // the two tests below.
  if (Key != widgets::VK_SPACE && Key != widgets::VK_MULTIPLY && Key != widgets::VK_DIVIDE &&
      Key != widgets::VK_ADD && Key != widgets::VK_SUBTRACT) {
    // Control alone or Alt alone makes a command, not text. Both together are let through because
    // AltGr reports itself as Ctrl+Alt and is needed to type characters on many layouts.
    if (Shift.Contains(widgets::ssAlt) != ctrl) return;
    if (Key < 32) return;
  }
  // The character isn't known yet at key-down. The flag tells WMChar to feed the character message
  // that follows into the search; a key that returned earlier leaves it unset.
  DoStateChange({tsIncrementalSearchPending});
}

// --- navigation keys ---

void TBaseVorelTree::HandleNavigationKey(uint16_t Key, TShiftState Shift) {
  using namespace widgets;
  const TVRSelectionOptions selOptions = options_->SelectionOptions();
  const TVRMiscOptions misc = options_->MiscOptions();
  TVorelTreeColumns& columns = header_->Columns();
  const bool multi = selOptions.Contains(toMultiSelect);
  const bool shift = Shift.Contains(ssShift);
  const bool ctrl = Shift.Contains(ssCtrl);
  const bool alt = Shift.Contains(ssAlt);
  const bool modifier = HasModifier(Shift);
  const bool extend = shift && multi;
  const bool forceRange =
      extend && (Key == VK_PRIOR || Key == VK_NEXT || Key == VK_END || Key == VK_HOME);
  // Taken before the keys act, because the selection count may change below. With several nodes
  // selected, more rows can change their look than the old and the new focused one.
  const bool repaintAll = forceRange || selectionCount_ > 1;
  // The selection survives only in multi-select mode and with a modifier held, and not for
  // Backspace or Tab. With toGridExtensions the modifier has to include Shift; Ctrl or Alt alone
  // no longer keeps the selection.
  const bool clearSelection = !(modifier && (shift || !misc.Contains(toGridExtensions)) && multi &&
                                Key != VK_BACK && Key != VK_TAB);
  PVorelNode lastFocused = focusedNode_;
  // A modified key may extend a range, which needs a starting node even if nothing has the focus
  // yet.
  if (lastFocused == nullptr && modifier) lastFocused = GetFirstVisible(nullptr, true);
  // A range needs a fixed end. If there is none, the first selected node serves, else the first
  // node of the tree.
  if (rangeAnchor_ == nullptr) {
    rangeAnchor_ = GetFirstSelected();
    if (rangeAnchor_ == nullptr) rangeAnchor_ = GetFirst();
  }
  const bool rtl = RightToLeftLayout();
  bool forceToggle = false;
  const int32_t clientHeight = TreeClientHeight();
  const int32_t clientWidth = TreeClientWidth();

  // Focuses Node (and Column when valid) and brings it into view.
  auto focusOn = [&](PVorelNode Node, TColumnIndex Column) {
    if (Node == nullptr) return;
    FocusNodeAndColumn(Node, Column);
    // The focus change can be refused. Scrolling then would show a node that doesn't have the
    // focus.
    if (focusedNode_ == Node)
      ScrollIntoView(Node, selOptions.Contains(toCenterScrollIntoView),
                     !selOptions.Contains(toFullRowSelect));
  };

  switch (Key) {
    case VK_BACK:
      if (TreeStates().Contains(tsIncrementalSearching)) {
        // While a search runs, Backspace edits the search text: the character message that follows
        // takes off the last character. The focus doesn't move to the parent.
        DoStateChange({tsIncrementalSearchPending});
      } else if (focusedNode_ != nullptr && focusedNode_->Parent != root_) {
        focusOn(focusedNode_->Parent, InvalidColumn);
      }
      break;

    case VK_TAB:
      // Tab walks the cells in reading order, Shift+Tab the other way. Without extended focus or
      // without columns this key moves nothing here.
      if (selOptions.Contains(toExtendedFocus) && columns.Count() > 0) {
        PVorelNode node = focusedNode_ != nullptr ? focusedNode_ : GetFirstVisible(nullptr, true);
        TColumnIndex column = focusedColumn_;
        for (;;) {
          column = shift ? (column < 0 ? columns.GetLastVisibleColumn()
                                       : columns.GetPreviousVisibleColumn(column))
                         : (column < 0 ? columns.GetFirstVisibleColumn()
                                       : columns.GetNextVisibleColumn(column));
          // Past the end of a row the walk goes on in the neighbouring visible row. With columns
          // 0, 1 and 2 visible and the focus in 2, Tab comes to column 0 of the next row.
          if (column < 0) {
            node = shift ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
            // At either end of the tree there is no further row, and the null node keeps the focus
            // where it is.
            if (node == nullptr) break;
            column = shift ? columns.GetLastVisibleColumn() : columns.GetFirstVisibleColumn();
          }
          // A cell that DoFocusChanging refuses is skipped and the walk goes on. The test for a
          // negative column ends the loop when no column is visible, which would otherwise never
          // settle on a cell.
          if (column < 0 || DoFocusChanging(focusedNode_, node, focusedColumn_, column)) break;
        }
        if (node != nullptr && column >= 0) focusOn(node, column);
      }
      break;

    case VK_PRIOR:
    case VK_NEXT: {
      const bool up = Key == VK_PRIOR;
      if (shift && ctrl) {
        // Offsets are 0 at the start and grow negative as the content scrolls on, so adding moves
        // back. With an offset of -500 and a client width of 200, Page Up gives -300 and Page Down
        // -700.
        SetOffsetX(offsetX_ + (up ? clientWidth : -clientWidth));
      } else if (shift && alt && columns.Count() > 0) {
        TColumnIndex column = focusedColumn_ < 0 ? columns.GetFirstVisibleColumn() : focusedColumn_;
        // The width counts the columns passed to, not the starting one. With columns 100 wide and
        // a client width of 250, the focus moves two columns on: the third would make 300.
        int32_t width = 0;
        for (TColumnIndex next = column; next >= 0;) {
          next = up ? columns.GetPreviousVisibleColumn(next) : columns.GetNextVisibleColumn(next);
          // A fixed column ends the walk as well as the last visible one, and the focus stays on
          // the column reached before it.
          if (next < 0 || columns[next].Options().Contains(coFixed)) break;
          width += columns[next].Width();
          if (width > clientWidth) break;
          column = next;
        }
        if (column >= 0) SetFocusedColumn(column);
      } else if (ctrl) {
        SetOffsetY(offsetY_ + (up ? clientHeight : -clientHeight));
      } else {
        PVorelNode node = focusedNode_;
        if (node == nullptr) {
          node = up ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        } else {
          // The height of the focused node is counted in, so the old and the new node fit on one
          // page. With rows 20 high and a client height of 100 the focus moves four rows: the
          // fifth would make 120.
          int32_t height = static_cast<int32_t>(NodeHeightOf(node));
          for (;;) {
            PVorelNode next = up ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
            if (next == nullptr) break;
            height += static_cast<int32_t>(NodeHeightOf(next));
            if (height > clientHeight) break;
            node = next;
          }
        }
        focusOn(node, InvalidColumn);
      }
      break;
    }

    case VK_HOME:
    case VK_END: {
      // In a right-to-left layout the two keys change places, for the node as well as for the
      // column.
      const bool home = (Key == VK_HOME) != rtl;
      PVorelNode node = home ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
      TColumnIndex column = NoColumn;
      if (columns.Count() > 0) {
        column = home ? columns.GetFirstVisibleColumn() : columns.GetLastVisibleColumn();
        // If the outermost column refuses the focus, the search moves inwards. It ends with a
        // negative column when none accepts, and the column focus is then left alone.
        while (column >= 0 && !DoFocusChanging(focusedNode_, node, focusedColumn_, column))
          column = home ? columns.GetNextVisibleColumn(column)
                        : columns.GetPreviousVisibleColumn(column);
      }
      // Ctrl alone only scrolls to the end of the tree; the focus stays on its node.
      if (ctrl && !shift && !alt && !misc.Contains(toGridExtensions)) {
        ScrollIntoView(node, selOptions.Contains(toCenterScrollIntoView), false);
        // "home != rtl" undoes the swap made above and is true exactly for VK_HOME, so the
        // horizontal scrolling follows the key itself in both layouts.
        SetOffsetX(home != rtl ? 0 : -rangeX_);
      } else {
        // With toGridExtensions a plain Home or End moves within the row, and Ctrl is needed to
        // change the node too.
        if (!misc.Contains(toGridExtensions) || ctrl) focusOn(node, InvalidColumn);
        if (misc.Contains(toGridExtensions) && !selOptions.Contains(toFullRowSelect) && column >= 0)
          SetFocusedColumn(column);
      }
      break;
    }

    case VK_LEFT:
    case VK_RIGHT: {
      const bool left = Key == VK_LEFT;
      if (ctrl) {
        int32_t step =
            columns.Count() > 0 ? columns.AverageScrollableWidth() : static_cast<int32_t>(indent_);
        // The average can be 0 when no column scrolls, and a step of 0 would make the key do
        // nothing.
        if (step <= 0) step = static_cast<int32_t>(indent_);
        // Adding moves towards offset 0. A right-to-left layout mirrors the direction, so Right
        // adds there and Left subtracts.
        SetOffsetX(offsetX_ + ((left != rtl) ? step : -step));
      } else if (selOptions.Contains(toExtendedFocus) && misc.Contains(toGridExtensions)) {
        const TColumnIndex column = left ? columns.GetPreviousVisibleColumn(focusedColumn_)
                                         : columns.GetNextVisibleColumn(focusedColumn_);
        if (column >= 0) FocusNodeAndColumn(focusedNode_, column);
      } else if (focusedNode_ == nullptr) {
        focusOn(GetFirstVisible(nullptr, true), InvalidColumn);
      } else if (left) {
        PVorelNode node = focusedNode_;
        // The first press collapses the node and the next one goes to its parent. An expanded node
        // without children has nothing to collapse and goes straight to the parent. With a
        // modifier held the node isn't toggled.
        if (!modifier && node->States.Contains(vsExpanded) && node->ChildCount > 0 &&
            node->States.Contains(vsHasChildren)) {
          ToggleNode(node);
        } else if (node->Parent != root_) {
          PVorelNode parent = node->Parent;
          // When a range is extended, moving back towards the anchor must take the node that is
          // left out of the selection. That is done here for a single step; where siblings are
          // jumped over, forceToggle leaves it to the range toggling at the end.
          if (extend) {
            if (GetPreviousVisibleSibling(node) != nullptr)
              forceToggle = true;  // the siblings passed over leave or join the range
            else if (rangeAnchor_ != nullptr &&
                     CompareNodePositions(parent, rangeAnchor_, true) > 0)
              RemoveFromSelection(node);
          }
          focusOn(parent, InvalidColumn);
        }
      } else {
        PVorelNode node = focusedNode_;
        // The counterpart of Left: a collapsed node with children is expanded first, and the next
        // press goes to its first visible child.
        if (!modifier && !node->States.Contains(vsExpanded) &&
            node->States.Contains(vsHasChildren)) {
          ToggleNode(node);
        } else {
          PVorelNode child = GetFirstVisibleChild(node);
          if (child != nullptr) {
            // The child still lies before the anchor, so the range gets shorter and the node being
            // left must drop out of it.
            if (extend && rangeAnchor_ != nullptr &&
                CompareNodePositions(child, rangeAnchor_, true) < 0)
              RemoveFromSelection(node);
            focusOn(child, InvalidColumn);
          }
        }
      }
      break;
    }

    case VK_UP:
    case VK_DOWN: {
      const bool up = Key == VK_UP;
      // Ctrl scrolls by one row of the default height and leaves the focus alone. With Shift added
      // the key moves the focus like plain Shift does.
      if (ctrl && !shift) {
        const int32_t step = static_cast<int32_t>(defaultNodeHeight_);
        SetOffsetY(offsetY_ + (up ? step : -step));
        break;
      }
      // Without a focused node, Up starts at the last visible node and Down at the first.
      PVorelNode node = focusedNode_ == nullptr
                            ? (up ? GetLastVisible(nullptr, true) : GetFirstVisible(nullptr, true))
                        : up ? GetPreviousVisible(focusedNode_, true)
                             : GetNextVisible(focusedNode_, true);
      if (node == nullptr) {
        // At either end the focus stays; only its row is drawn again.
        InvalidateNodeRow(focusedNode_);
        break;
      }
      // Moving towards the anchor shrinks the range. With the anchor at row 5 and the focus at row
      // 8, Shift+Up takes row 8 out and focuses row 7. Once the focus is on the anchor the order
      // is 0, so row 5 stays selected and the next Shift+Up adds row 4.
      if (extend && focusedNode_ != nullptr && lastFocused != nullptr && rangeAnchor_ != nullptr) {
        const int32_t order = CompareNodePositions(lastFocused, rangeAnchor_, true);
        if ((up && order > 0) || (!up && order < 0)) RemoveFromSelection(focusedNode_);
      }
      // If no column has the focus yet, the main column gets it along with the node; otherwise the
      // focused column stays.
      focusOn(node, focusedColumn_ < 0 ? header_->MainColumn() : InvalidColumn);
      break;
    }

    default:
      break;
  }

  // Afterwards: the selection follows the focus.
  const bool moved = focusedNode_ != lastFocused;
  bool cleared = false;
  // A single selected node is left as it is when the focus did not move, for example at the end of
  // the tree. In the other cases the selection is emptied, and "cleared" makes sure that the
  // focused node is selected again below even if it is the same one.
  if (clearSelection && !(!moved && selectionCount_ == 1)) {
    ClearSelection();
    cleared = true;
  }
  // A key without modifiers starts afresh: the focused node becomes the anchor for later range
  // keys. With a modifier held the anchor must stay, or a range could not grow over several key
  // presses.
  if (!modifier) {
    rangeAnchor_ = focusedNode_;
    lastSelectionLevel_ =
        focusedNode_ != nullptr ? static_cast<int32_t>(GetNodeLevel(focusedNode_)) : -1;
  }
  if (focusedNode_ != nullptr) {
    // Page and Home/End keys can pass over many nodes at once, so the stretch between the old and
    // the new focus is toggled as a whole. This must come before the focused node itself is added
    // below.
    if ((forceRange || forceToggle) && lastFocused != nullptr)
      ToggleSelection(lastFocused, focusedNode_);
    if (moved || cleared) AddToSelection(focusedNode_, true);
  }
  if (repaintAll) Invalidate();
}

// --- WM_KEYUP, WM_CHAR, WM_GETDLGCODE ---

void TBaseVorelTree::WMKeyUp(TLMessage& Message) {
  InheritedMessage(Message);
  const uint16_t key = widgets::LOWORD(Message.WParam);
  // When Tab moves the focus into the tree from another control, the key-down went to that control
  // and the key-up arrives here, which is the moment to see that a node has the focus.
  if (key == widgets::VK_TAB) {
    EnsureNodeFocused();
  } else if (key == widgets::VK_SPACE && TreeStates().Contains(tsKeyCheckPending)) {
    // The flag and checkNode_ are both cleared before the commit, so code that runs during
    // CommitCheckState finds no key check pending.
    DoStateChange({}, {tsKeyCheckPending});
    PVorelNode node = checkNode_;
    checkNode_ = nullptr;
    if (node != nullptr) {
      // The pressed look goes first, so that the commit sees a real change.
      node->CheckState = UnpressedCheckState(node->CheckState);
      // If the focus has moved to another node since the key-down, the check is dropped and only
      // the pressed look is taken off.
      if (node == focusedNode_) CommitCheckState(node, pendingCheckState_);
      RepaintNode(node);
    }
  }
}

void TBaseVorelTree::WMChar(TLMessage& Message) {
  // WMKeyDown sets this flag for keys that type text. A character whose key was used as a command,
  // such as Ctrl+A or a space on a check box, therefore stays out of the search.
  if (TreeStates().Contains(tsIncrementalSearchPending)) {
    // The layer sends UTF-16 code units: a character beyond the basic plane
    // comes as two, and the search takes it once both are there.
    const auto unit = static_cast<uint32_t>(Message.WParam);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      pendingHighSurrogate_ = unit;
      return;  // the second half keeps the search pending
    }
    uint32_t codePoint = unit;
    // The first half carries the upper ten bits: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200 =
    // 0x1F600. A second half without a stored first one becomes U+FFFD.
    if (unit >= 0xDC00 && unit <= 0xDFFF)
      codePoint = pendingHighSurrogate_ != 0
                      ? 0x10000 + ((pendingHighSurrogate_ - 0xD800) << 10) + (unit - 0xDC00)
                      : 0xFFFD;
    // The stored half is forgotten after any complete character, so it can't be joined to an
    // unrelated second half later.
    pendingHighSurrogate_ = 0;
    RunIncrementalSearchChar(codePoint);
    DoStateChange({}, {tsIncrementalSearchPending});
  }
  InheritedMessage(Message);
}

void TBaseVorelTree::WMGetDlgCode(TLMessage& Message) {
  // Without these codes a dialog would keep the arrow keys for moving between its controls. Tab is
  // claimed only when wantTabs_ is set; otherwise it goes on leaving the tree.
  Message.Result = widgets::DLGC_WANTARROWS | widgets::DLGC_WANTCHARS;
  if (wantTabs_) Message.Result |= widgets::DLGC_WANTTAB;
}

// --- incremental search ---

void TBaseVorelTree::RunIncrementalSearch(const std::string& Text) {
  // A whole text is searched as if typed character by character.
  const std::u16string units = base::Utf8ToUtf16Lossy(Text);
  // A surrogate pair is joined into one code point, and the ++i inside the expression steps past
  // its second half.
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t codePoint = units[i];
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < units.size() &&
        units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF)
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (units[++i] - 0xDC00);
    RunIncrementalSearchChar(codePoint);
  }
}

void TBaseVorelTree::RunIncrementalSearchChar(uint32_t CharCode) {
  // Each character restarts the timeout: the timer stops here and is set again on the way out.
  // When searching is switched off it stays stopped.
  StopTimer(SearchTimer);
  if (incrementalSearch_ == isNone) return;

  if (CharCode != 0) {
    DoStateChange({tsIncrementalSearching});
    const bool backspace = CharCode == 8;
    // There is nothing to take off, so the tree isn't searched and just the timeout starts again.
    if (backspace && searchBuffer_.empty()) {
      SetTimer(SearchTimer, searchTimeout_);
      return;
    }
    PVorelNode start = searchStart_ == ssLastHit       ? lastSearchNode_
                       : searchStart_ == ssFocusedNode ? focusedNode_
                                                       : nullptr;
    // The walk below visits only initialized or only visible nodes in the restricted modes. A
    // start node outside that set is dropped, because the walk would never come back to it as its
    // stop node.
    if (start != nullptr) {
      if (incrementalSearch_ == isInitializedOnly && !start->States.Contains(vsInitialized))
        start = nullptr;
      else if (incrementalSearch_ == isVisibleOnly &&
               (!FullyVisible(start) || IsHiddenByFilter(start)))
        start = nullptr;
    }
    // The place where a full round ends. It is null without a start node, and the round then ends
    // at the wrap test instead.
    PVorelNode stopNode = start;
    // Backspace searches against the set direction, so shortening the text leads back towards
    // earlier hits.
    const bool forward = (searchDirection_ == sdForward) != backspace;

    auto first = [&]() -> PVorelNode {
      switch (incrementalSearch_) {
        case isInitializedOnly:
          return forward ? GetFirstNoInit() : GetLastNoInit();
        case isVisibleOnly:
          return forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
        default:
          return forward ? GetFirst() : GetLast();
      }
    };
    auto next = [&](PVorelNode Node) -> PVorelNode {
      switch (incrementalSearch_) {
        case isInitializedOnly:
          return forward ? GetNextNoInit(Node) : GetPreviousNoInit(Node);
        case isVisibleOnly:
          return forward ? GetNextVisible(Node, true) : GetPreviousVisible(Node, true);
        default:
          return forward ? GetNext(Node) : GetPrevious(Node);
      }
    };

    // The text the candidates are tested with, in UTF-8 like the cells'.
    const std::string ch = Utf8Of(CharCode);
    // A working copy: searchBuffer_ takes it over only after a hit or a Backspace.
    std::string text = searchBuffer_;
    // With "a" in the buffer, a second "a" can mean the text "aa" or the next node starting with
    // "a". If the start node matches "aa" (a result of 0 means a match) the text grows; if not, it
    // stays "a" and the search moves on. This applies only while the buffer holds that one
    // character.
    bool repeated = false;
    if (backspace) {
      DropLastCharacter(text);
    } else if (searchBuffer_ == ch &&
               (start == nullptr || DoIncrementalSearch(start, searchBuffer_ + ch) != 0)) {
      repeated = true;  // the same letter again: the next node starting with it
    } else {
      text += ch;
    }
    // On a restart the search begins behind the start node, else it would find the same node
    // again. A text that merely grew tests the start node first: from "b" to "ba" a node "bar" is
    // still the right hit.
    const bool restart = searchBuffer_.empty() || start == nullptr || backspace || repeated;

    PVorelNode run = restart ? (start != nullptr ? next(start) : first()) : start;
    // The start node was the last one in this direction, so the search begins again at the other
    // end.
    if (run == nullptr) run = first();
    PVorelNode found = nullptr;
    bool wrapped = false;
    while (run != nullptr) {
      // After Backspace has removed the only character the text is empty; it must match nothing,
      // or the first node tested would be taken.
      if (!text.empty() && DoIncrementalSearch(run, text) == 0) {
        found = run;
        break;
      }
      PVorelNode following = next(run);
      if (following == nullptr) {
        // A second arrival at the end means that all nodes were tested. This ends the loop when
        // there is no stop node.
        if (wrapped) break;
        wrapped = true;
        following = first();
      }
      if (following == stopNode || following == run) {
        // The stop node is tested last.
        if (following != nullptr && following != run && !text.empty() &&
            DoIncrementalSearch(following, text) == 0)
          found = following;
        break;
      }
      run = following;
    }

    // Without a hit the typed character is dropped: with "ba" in the buffer and no node matching
    // "bax", the buffer stays "ba" and the focus stays put. Backspace is the exception and
    // shortens the buffer even without a hit.
    if (found != nullptr) {
      ClearSelection();
      searchBuffer_ = text;
      lastSearchNode_ = found;
      FocusNodeAndColumn(found, InvalidColumn);
      if (focusedNode_ == found) ScrollIntoView(found, false, false);
      AddToSelection(found, true);
    } else if (backspace) {
      searchBuffer_ = text;
    }
  }
  SetTimer(SearchTimer, searchTimeout_);
}

// --- scroll bars and wheel ---

void TBaseVorelTree::WMVScroll(TLMessage& Message) {
  const uint32_t code = widgets::LOWORD(Message.WParam);
  const int32_t increment = static_cast<int32_t>(scrollBarOptions_->VerticalIncrement);
  const int32_t clientHeight = TreeClientHeight();
  // The scroll message itself carries just 16 bits of the thumb position, too few for a tall tree,
  // so the full value is asked from the scroll bar.
  auto trackPos = [this]() {
    widgets::TScrollInfo info;
    info.fMask = widgets::SIF_TRACKPOS;
    if (HandleAllocated()) widgets::GetScrollInfo(HandleIfAllocated(), widgets::SB_VERT, info);
    return info.nTrackPos;
  };
  switch (code) {
    case widgets::SB_LINEUP:
      // Adding moves the content down and so shows earlier rows; offset 0 is the top of the tree.
      SetOffsetY(offsetY_ + increment);
      break;
    case widgets::SB_LINEDOWN:
      SetOffsetY(offsetY_ - increment);
      break;
    case widgets::SB_PAGEUP:
      SetOffsetY(offsetY_ + clientHeight);
      break;
    case widgets::SB_PAGEDOWN:
      SetOffsetY(offsetY_ - clientHeight);
      break;
    case widgets::SB_THUMBPOSITION:
    case widgets::SB_THUMBTRACK:
      // The flag stays set through the whole drag; SB_ENDSCROLL clears it and only then brings the
      // scroll bar up to date.
      DoStateChange({tsThumbTracking});
      // The thumb position counts up from 0 while the offset counts down from 0, hence the sign.
      SetOffsetY(-trackPos());
      break;
    case widgets::SB_TOP:
      SetOffsetY(0);
      break;
    case widgets::SB_BOTTOM:
      SetOffsetY(-static_cast<int32_t>(root_->TotalHeight));
      break;
    case widgets::SB_ENDSCROLL:
      DoStateChange({}, {tsThumbTracking});
      UpdateVerticalScrollBar(true);
      if (HandleAllocated())
        widgets::RedrawWindow(HandleIfAllocated(), nullptr,
                              widgets::RDW_INVALIDATE | widgets::RDW_FRAME | widgets::RDW_NOERASE);
      break;
    default:
      break;
  }
  Message.Result = 0;
}

void TBaseVorelTree::WMHScroll(TLMessage& Message) {
  const uint32_t code = widgets::LOWORD(Message.WParam);
  const bool rtl = RightToLeftLayout();
  // Mirrors the line and page steps, so that one set of cases serves both layouts.
  const int32_t d = rtl ? -1 : 1;
  const int32_t increment = static_cast<int32_t>(scrollBarOptions_->HorizontalIncrement);
  // Fixed columns don't scroll, so a page is what remains beside them. With a full client width
  // part of the columns would be skipped unseen.
  const int32_t page = TreeClientWidth() - header_->Columns().FixedColumnsWidth();
  switch (code) {
    case widgets::SB_LINELEFT:
      SetOffsetX(offsetX_ + d * increment);
      break;
    case widgets::SB_LINERIGHT:
      SetOffsetX(offsetX_ - d * increment);
      break;
    case widgets::SB_PAGELEFT:
      SetOffsetX(offsetX_ + d * page);
      break;
    case widgets::SB_PAGERIGHT:
      SetOffsetX(offsetX_ - d * page);
      break;
    case widgets::SB_THUMBPOSITION:
    case widgets::SB_THUMBTRACK: {
      DoStateChange({tsThumbTracking});
      widgets::TScrollInfo info;
      info.fMask = widgets::SIF_TRACKPOS;
      if (HandleAllocated()) widgets::GetScrollInfo(HandleIfAllocated(), widgets::SB_HORZ, info);
      // In a right-to-left layout offset 0 belongs to the right end of the bar. With rangeX_ 1000
      // and a client width of 300, the thumb at 700 gives 0 and the thumb at 0 gives -700.
      SetOffsetX(rtl ? info.nTrackPos + TreeClientWidth() - rangeX_ : -info.nTrackPos);
      break;
    }
    case widgets::SB_LEFT:
      SetOffsetX(0);
      break;
    case widgets::SB_RIGHT:
      SetOffsetX(-rangeX_);
      break;
    case widgets::SB_ENDSCROLL:
      DoStateChange({}, {tsThumbTracking});
      UpdateHorizontalScrollBar(true);
      break;
    default:
      break;
  }
  Message.Result = 0;
}

void TBaseVorelTree::WMMouseWheel(TLMessage& Message) {
  InheritedMessage(Message);
  if (Message.Result != 0) return;
  DoStateChange({tsWheelScrolling});
  Message.Result = 1;
  const TShiftState shift = widgets::KeysToShiftState(widgets::GET_KEYSTATE_WPARAM(Message.WParam));
  // One wheel notch gives 1.0 or -1.0, and finer wheels give fractions: a delta of 30 out of 120
  // is 0.25. Positive values scroll back towards offset 0.
  const double factor =
      widgets::GET_WHEEL_DELTA_WPARAM(Message.WParam) / double(widgets::WHEEL_DELTA);
  // The value to use if the system call leaves the variable untouched.
  uint32_t lines = 3;
  widgets::SystemParametersInfo(widgets::SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  const int32_t clientHeight = TreeClientHeight();
  const int32_t oldX = offsetX_;
  const int32_t oldY = offsetY_;
  // When all rows fit into the window there is nothing to scroll vertically, so the wheel moves
  // the columns even without Shift.
  if (clientHeight >= rangeY_ || shift.Contains(widgets::ssShift)) {
    TVorelTreeColumns& columns = header_->Columns();
    double delta;
    if (shift.Contains(widgets::ssCtrl)) {
      delta = (TreeClientWidth() - columns.FixedColumnsWidth()) * factor;
    } else {
      int32_t average = columns.AverageScrollableWidth();
      // With no scrollable column the average can be 0, and the level indent is used as the unit
      // instead.
      if (average <= 0) average = static_cast<int32_t>(indent_);
      delta = double(lines) * factor * average;
    }
    const int32_t step = static_cast<int32_t>(delta);
    SetOffsetX(offsetX_ + (RightToLeftLayout() ? -step : step));
  } else {
    double delta;
    // WHEEL_PAGESCROLL is a marker for "one page" and not a count, so it must be caught before the
    // multiplication. In the ordinary case rows of 20, three lines and one notch away from the
    // user give an offset change of +60.
    if (shift.Contains(widgets::ssCtrl) || lines == widgets::WHEEL_PAGESCROLL)
      delta = clientHeight * factor;
    else
      delta = double(defaultNodeHeight_) * lines * factor;
    SetOffsetY(offsetY_ + static_cast<int32_t>(delta));
  }
  // The content has moved under the mouse, so the rectangle remembered for the last hint no longer
  // fits what lies there.
  if ((offsetX_ != oldX || offsetY_ != oldY) && ShowHint()) lastHintRect_ = {};
  DoStateChange({}, {tsWheelScrolling});
}

// --- timers ---

void TBaseVorelTree::WMTimer(TLMessage& Message) {
  switch (Message.WParam) {
    case ExpandTimer:
      ExpandDropTarget();
      break;
    case ScrollTimer:
      // The first tick ends the waiting time: the timer goes on with the auto-scroll interval and
      // the state turns from pending to scrolling. Later ticks go straight to the step.
      if (TreeStates().Contains(tsScrollPending)) {
        SetTimer(ScrollTimer, autoScrollInterval_);
        DoStateChange({tsScrolling}, {tsScrollPending});
      }
      AutoScrollStep();
      break;
    case ChangeTimer:
      // Window timers repeat until stopped, and this one is meant to fire once. The pending flag
      // is tested after that, because the change may have been dealt with before the tick arrived.
      StopTimer(ChangeTimer);
      if (TreeStates().Contains(tsChangePending)) DoChange(lastChangedNode_);
      break;
    case StructureChangeTimer:
      StopTimer(StructureChangeTimer);
      if (TreeStates().Contains(tsStructureChangePending))
        DoStructureChange(lastStructureChangeNode_, lastStructureChangeReason_);
      break;
    case SearchTimer:
      // No character came in time. The search state and the buffer are dropped together, so the
      // operator keys expand and collapse again and the next letter starts a new text.
      DoStateChange({}, {tsIncrementalSearching});
      StopSearch();
      break;
    default:
      break;
  }
}

// --- focus, cancel mode, context menu, size and the rest ---

void TBaseVorelTree::WMSetFocus(TLMessage& Message) {
  InheritedMessage(Message);
  // The repaint is left out only when nothing is selected and toGhostedIfUnfocused is set.
  if (!(selectionCount_ == 0 && options_->PaintOptions().Contains(toGhostedIfUnfocused)))
    Invalidate();
}

void TBaseVorelTree::WMKillFocus(TLMessage& Message) {
  InheritedMessage(Message);
  // The hint window is shared by the application, so it is hidden only if it belongs to this tree.
  if (TreeStates().Contains(tsHint) && widgets::ApplicationHints().HintControl() == this)
    widgets::ApplicationHints().HideHint();
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopSearch();
  // The button, drag and scroll states wait for messages that may now go to another window. Left
  // set, they would still hold when the focus comes back.
  DoStateChange({}, {tsHint, tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching,
                     tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown, tsScrolling,
                     tsScrollPending, tsDragPending});
  if (selectionCount_ > 0 || !options_->PaintOptions().Contains(toGhostedIfUnfocused))
    Invalidate();
  else
    InvalidateNodeRow(focusedNode_);
}

void TBaseVorelTree::WMCancelMode(TLMessage& Message) {
  StopTimer(ExpandTimer);
  StopTimer(ScrollTimer);
  StopSearch();
  // The flags are cleared before the inherited handling, so what runs there finds no drag,
  // selection rectangle or search in progress.
  DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching,
                     tsDragPending});
  InheritedMessage(Message);
}

void TBaseVorelTree::WMContextMenu(TLMessage& Message) {
  DoStateChange({}, {tsClearPending, tsDragPending});
  // The point is in screen coordinates, and (-1, -1) marks a menu asked for from the keyboard. The
  // header test has to leave that pair out, since it is no real position.
  TPoint p{widgets::GET_X_LPARAM(Message.LParam), widgets::GET_Y_LPARAM(Message.LParam)};
  const bool fromKeyboard = p.X == -1 && p.Y == -1;
  const bool inHeader = !fromKeyboard && header_->Options().Contains(hoVisible) &&
                        headerRect_.Contains(ScreenToClient(p));
  if (inHeader || TreeStates().Contains(tsPopupMenuShown)) {
    // Marks the message as handled, so that the inherited code doesn't open a menu of its own over
    // the header or on top of one already shown.
    Message.Result = 1;
    return;
  }
  InheritedMessage(Message);
}

void TBaseVorelTree::WMSize(TLMessage& Message) {
  const TVorelTreeStates states = TreeStates();
  // Recomputing the header and the scroll bars can change the client size and send this message
  // again. The flag stops that recursion.
  if (states.Contains(tsSizing)) return;
  if (!HandleAllocated() || states.Contains(tsWindowCreating)) {
    InheritedMessage(Message);
    return;
  }
  DoStateChange({tsSizing});
  // A guard object clears tsSizing however the method is left, an exception included. If the flag
  // stayed set, all later size messages would be ignored.
  struct TLeave {
    TBaseVorelTree* Tree;
    ~TLeave() { Tree->DoStateChange({}, {tsSizing}); }
  } leave{this};
  InheritedMessage(Message);
  if (TreeClientHeight() > 0) {
    // The header comes first, then its rectangle, then the scroll bars, so that the bars are
    // worked out with the new header in place.
    header_->RecomputeHeader();
    UpdateHeaderRect();
    UpdateScrollBars(true);
  }
}

void TBaseVorelTree::WMEraseBkgnd(TLMessage& Message) {
  // Reports the background as erased without drawing it, which avoids flicker. The painting code
  // must therefore cover the whole client area itself.
  Message.Result = 1;
}

void TBaseVorelTree::WMEnable(TLMessage& Message) {
  InheritedMessage(Message);
  // RDW_FRAME includes the non-client area, which a plain Invalidate would leave out.
  if (HandleAllocated())
    widgets::RedrawWindow(HandleIfAllocated(), nullptr,
                          widgets::RDW_INVALIDATE | widgets::RDW_FRAME | widgets::RDW_NOERASE |
                              widgets::RDW_NOCHILDREN);
}

void TBaseVorelTree::CMColorChanged(TLMessage& Message) {
  InheritedMessage(Message);
  if (!Loading()) Invalidate();
}

void TBaseVorelTree::CMBiDiModeChanged(TLMessage& Message) {
  InheritedMessage(Message);
  // The effective offset depends on the layout direction, so it is brought up to date before the
  // columns are put in order and anything is redrawn.
  UpdateEffectiveOffsetX();
  if (options_->AutoOptions().Contains(toAutoBidiColumnOrdering))
    header_->Columns().RebuildColumnOrder(RightToLeftLayout());
  header_->Invalidate(nullptr);
  if (HandleAllocated()) Invalidate();
}

void TBaseVorelTree::FontChanged() {
  TCustomControl::FontChanged();
  if (header_ == nullptr || options_ == nullptr) return;  // still being made
  if (!Loading()) {
    AutoScale();
    if (HandleAllocated()) Invalidate();
  }
  // The header is told of the new font during loading too, when the scaling and repainting above
  // are skipped.
  TLMessage parentFont{widgets::CM_PARENTFONTCHANGED, 0, 0, 0};
  header_->HandleMessage(parentFont);
}

}  // namespace vorel
