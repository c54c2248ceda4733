// Hints and tooltips: what the tree answers when asked for its hint
// (CM_HINTSHOW): a header column's hint, the owner's node hint, or a tooltip
// with a node's full text when its cell clips it.
#include <algorithm>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "vorel-tree/hint_window.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;

// Decides, for one hint request, whether something is shown, with which text and where, and
// records the answer in the request and in the tree. CMHintShow drives everything: it hit-tests
// the cursor, picks one source, and consults the small Do... methods, which wrap optional event
// handlers around defaults. Two members outlive the call: hintData_, which the request points to,
// and lastHintRect_, which lets later requests from the same area end early. The tsHint state is
// set or cleared to match the outcome.
TVRHintKind TBaseVorelTree::GetDefaultHintKind() {
  return vhkText;
}

void TBaseVorelTree::PrepareTooltipFont(marro::TMarroDrawingCanvas& Canvas, PVorelNode,
                                        TColumnIndex) {
  FontToCanvas(Canvas, Font());
}

// The default is written before the handler runs, so whatever the caller passed in Kind is lost
// and a handler that does nothing still yields a valid kind.
void TBaseVorelTree::DoGetHintKind(PVorelNode Node, TColumnIndex Column, TVRHintKind& Kind) {
  Kind = GetDefaultHintKind();
  if (OnGetHintKind) OnGetHintKind(this, Node, Column, Kind);
}

// Without a handler R stays as the caller passed it. CMHintShow gives no owner-drawn hint when the
// size comes back empty.
void TBaseVorelTree::DoGetHintSize(PVorelNode Node, TColumnIndex Column, TRect& R) {
  if (OnGetHintSize) OnGetHintSize(this, Node, Column, R);
}

void TBaseVorelTree::DoDrawHint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node, const TRect& R,
                                TColumnIndex Column) {
  if (OnDrawHint) OnDrawHint(this, Canvas, Node, R, Column);
}

namespace {

// Whether the tree may show a hint now: its form (or, without one, the tree)
// has the focus.
bool HintFocusAllows(const TBaseVorelTree& Tree) {
  widgets::TCustomForm* form = widgets::GetParentForm(&Tree);
  // Either sign of activity is enough. Screen is tested first because it may be null.
  if (form != nullptr)
    return form->Active() || (widgets::Screen && widgets::Screen->ActiveForm() == form);
  return Tree.Focused();
}

}  // namespace

void TBaseVorelTree::CMHintShow(TLMessage& Message) {
  // 1 leaves the hint hidden; 0 shows it.
  Message.Result = 1;
  auto* info = reinterpret_cast<THintInfo*>(Message.LParam);
  if (info == nullptr) return;
  const TPoint p = info->CursorPos;
  // The cursor is still inside the area of the last hint, so the request ends here with the hint
  // state and hintData_ untouched.
  if (lastHintRect_.Contains(p)) return;
  // Must precede the HeaderRect calls below, which give the header hint its area and the tooltip
  // test its top edge.
  UpdateHeaderRect();

  THitInfo hitInfo;
  GetHitTestInfoAt(p.X, p.Y, true, hitInfo);
  const TVorelTreeStates states = TreeStates();
  // When one of these conditions fails, control still reaches the end, where lastHintRect_ and
  // tsHint are cleared.
  const bool mayShow = widgets::GetCapture() == 0 && ShowHint() && !states.Contains(tsDragging) &&
                       !states.Contains(tsDrawSelecting) && !states.Contains(tsPainting) &&
                       !states.Contains(tsScrolling) && !header_->MouseBusy() &&
                       HintFocusAllows(*this);
  bool show = false;
  TRect textRect;
  PVorelNode node = nullptr;
  TColumnIndex column = NoColumn;
  // Starts from fresh data so that no size or text of an earlier hint carries over.
  hintData_ = TVRHintData{};

  TVorelTreeColumns& columns = header_->Columns();
  if (mayShow) {
    // Inside the header no other source is tried, even if the column has no hint of its own.
    if (columns.Count() > 0 && header_->Options().Contains(hoShowHint) && header_->IsInHeader(p)) {
      // 1.1 The header: the hint of the column under the cursor.
      TRect r = HeaderRect();
      int32_t left = 0;
      int32_t right = 0;
      const TColumnIndex c =
          columns.GetColumnAndBounds(TPoint{p.X, p.Y + header_->Height()}, left, right, true);
      if (c >= 0 && !ComponentState().Contains(widgets::csDesigning) &&
          !columns[c].Hint().empty()) {
        // Narrowing the area to this column makes a move to the neighbouring column count as a new
        // request.
        r.Left = left;
        r.Right = right;
        info->CursorRect = r;
        info->HintStr = columns[c].Hint();
        show = true;
      }
    } else if (hintMode_ == hmDefault) {
      // 1.2 The control's own hint everywhere.
      info->HintStr = Hint();
      show = !info->HintStr.empty();
    } else {
      node = hitInfo.HitNode;
      column = hitInfo.HitColumn;
      // No cell was hit. Only hmHintAndDefault falls back to the control's hint, and node is
      // nulled so that hintData_ names none.
      if (node == nullptr || column <= InvalidColumn) {
        if (hintMode_ == hmHintAndDefault) {
          info->HintStr = Hint();
          show = !info->HintStr.empty();
        }
        node = nullptr;
      } else {
        TVRHintKind kind = vhkText;
        DoGetHintKind(node, column, kind);
        hintData_.Kind = kind;
        bool sizeOk = true;
        if (kind == vhkOwnerDraw) {
          TRect size;
          DoGetHintSize(node, column, size);
          hintData_.Rect = size;
          sizeOk = !size.IsEmpty();
        }
        int32_t columnLeft = 0;
        int32_t columnRight = ClientWidth();
        if (column >= 0) {
          columns.GetColumnBounds(column, columnLeft, columnRight);
          if (options_->AutoOptions().Contains(toAutoSpanColumns)) {
            // Empty cells to the right lend their width to the text. A column ending at 100
            // followed by empty ones of 50 and 30 gets columnRight 180.
            for (TColumnIndex next = columns.GetNextVisibleColumn(column);
                 next >= 0 && IsCellEmpty(node, next); next = columns.GetNextVisibleColumn(next))
              columnRight += columns[next].Width();
          }
        }
        if (sizeOk && hintMode_ == hmTooltip) {
          // 1.3 A tooltip only where the node's text is cut.
          const TRect client = TreeClientRect();
          const int32_t top = HeaderRect().Bottom;
          if (!node->States.Contains(vsMultiline)) {
            textRect = GetDisplayRect(node, column, true, true, true);
            const TPoint margin = CellContentOffset(node, column, 2, MeasuringCanvas());
            const bool inside = textRect.Contains(p) && p.X >= columnLeft && p.X < columnRight;
            // The text plus its margin must end before the column's last pixel. With columnRight
            // 100, a client width of 300 and a margin of 4, a text ending at 95 fits (99 <= 99),
            // while one ending at 96 is cut.
            const bool fits =
                textRect.Right + margin.X <= std::min(ClientWidth(), columnRight - 1) &&
                textRect.Left >= std::max(columnLeft, 0) &&
                textRect.Bottom + margin.Y <= top + client.Height() && textRect.Top >= top;
            show = inside && !fits;
          } else if (hitInfo.HitPositions.Contains(hiOnItemLabel)) {
            textRect = GetDisplayRect(node, column, true, false, false);
            show = true;
          }
          if (show) {
            info->CursorRect = textRect;
            // Places the tooltip at the text's own top left corner, in screen coordinates.
            info->HintPos = ClientToScreen(TPoint{textRect.Left, textRect.Top});
          }
        } else if (sizeOk) {
          // 1.3 A node hint below the cell.
          TRect cell = GetDisplayRect(node, column, false);
          cell.Left = columnLeft;
          cell.Right = columnRight;
          info->CursorRect = cell;
          // Never higher than the cell's bottom edge: a proposed 110 with the bottom at 120 gives
          // 122, a proposed 130 gives 132.
          info->HintPos.Y = std::max(info->HintPos.Y, ClientToScreen(TPoint{0, cell.Bottom}).Y) + 2;
          show = true;
        }
        if (show) {
          // 1.4 The text and how it breaks.
          TVRTooltipLineBreakStyle lineBreak = hlbDefault;
          // A non-empty DefaultHint takes precedence, and then neither text method is called.
          std::string text = hintData_.DefaultHint;
          if (text.empty()) {
            text = hintMode_ == hmTooltip ? TooltipTextOf(node, column, lineBreak)
                                          : DoGetHint(node, column, lineBreak);
          }
          if (node->States.Contains(vsMultiline) && lineBreak == hlbDefault)
            lineBreak = hlbForceMultiLine;
          if (lineBreak == hlbForceMultiLine) info->HintMaxWidth = textRect.Width();
          info->HintStr = text;
          // An owner-drawn hint may have no text, since its content is painted by the handler.
          show = !text.empty() || kind == vhkOwnerDraw;
        }
      }
    }
  }

  if (show) {
    hintData_.Tree = this;
    hintData_.Node = node;
    hintData_.Column = column;
    hintData_.HintText = info->HintStr;
    hintData_.HintInfo = info;
    info->UseHintWindowClass = true;
    info->HintWindowClass = [this]() -> std::unique_ptr<widgets::THintWindow> {
      return GetHintWindowClass();
    };
    // The request keeps a plain pointer, which is why the data lives in a member and not on the
    // stack.
    info->HintData = &hintData_;
    lastHintRect_ = info->CursorRect;
    Message.Result = 0;
    DoStateChange({tsHint});
  } else {
    // Forgetting the area makes the next request go through the full evaluation.
    lastHintRect_ = TRect{};
    DoStateChange({}, {tsHint});
  }
}

}  // namespace vorel
