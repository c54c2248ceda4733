// Geometry: where a node's row and text are, what lies under a point, the
// widest content of a column, bringing nodes and columns into view, and the
// scroll ranges, offsets and scroll bars.
#include <algorithm>
#include <climits>

#include "vorel-tree/columns.h"
#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

using widgets::TPoint;
using widgets::TRect;

namespace {

bool HeaderVisible(TVRHeader& Header) {
  return Header.Options().Contains(hoVisible);
}

bool UsesColumns(TVRHeader& Header) {
  return Header.Columns().Count() > 0;
}

// Row positions are summed in 64 bits but rectangles hold 32. Values beyond the range stick to its
// ends instead of wrapping: 3000000000 becomes 2147483647.
int32_t ClampToInt(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, INT32_MIN, INT32_MAX));
}

}  // namespace

TRect TBaseVorelTree::TreeClientRect() const {
  // Takes the header's height off the bottom but leaves the top alone, so the size is right for
  // the rows while the origin is still the client area's. Callers that need window coordinates add
  // the header height themselves. The max keeps the height from going negative: a 20 pixel client
  // area with a 30 pixel header gives 0.
  TRect r = GetClientRect();
  if (header_ && header_->Options().Contains(hoVisible) && HandleAllocated())
    r.Bottom = std::max(r.Top, r.Bottom - header_->Height());
  return r;
}

void TBaseVorelTree::UpdateHeaderRect() {
  // The header sits at the top of the client area, so its rectangle is the
  // client width by the header height.
  TRect r = widgets::Rect(0, 0, ClientWidth(), ClientHeight());
  if (HeaderVisible(*header_)) {
    // An inverted client rectangle is replaced by an empty one rather than given a header height.
    if (r.Left > r.Right)
      r = TRect{};
    else
      r.Bottom = r.Top + header_->Height();
  } else {
    // A hidden header keeps its width but has no height, so no point falls inside it.
    r.Bottom = r.Top;
  }
  headerRect_ = r;
}

// --- display rectangles ---

TRect TBaseVorelTree::GetDisplayRect(PVorelNode Node, TColumnIndex Column, bool TextOnly,
                                     bool Unclipped, bool ApplyCellContentMargin) {
  // Gives the node's cell in client coordinates, or a zero rectangle when the node is missing,
  // filtered out or inside a branch that is not open. Callers have to treat the zero rectangle as
  // no position.
  TRect result{};
  if (Node == nullptr || Node == root_) return result;
  // Initialization comes before the tests below because it may change the states they read.
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!FullyVisible(Node) || IsHiddenByFilter(Node)) return result;

  const TVRPaintOptions paint = options_->PaintOptions();
  const bool mainColumn = Column == header_->MainColumn();
  int64_t indent = 0;
  // Climbs to the top level, adding one indent per ancestor in the main column. With an indent_ of
  // 18, a node at level 2 collects 36. On the way, an invisible or collapsed ancestor ends the
  // method with the zero rectangle.
  if (!paint.Contains(toFixedIndent)) {
    for (PVorelNode run = Node; run->Parent != root_; run = run->Parent) {
      PVorelNode parent = run->Parent;
      if (!parent->States.Contains(vsVisible) || !parent->States.Contains(vsExpanded))
        return result;
      if (mainColumn) indent += indent_;
    }
  }

  // The top is counted from the first row of the whole tree, before any scrolling, and in 64 bits
  // because long trees can exceed 32.
  const int64_t top = AbsoluteTopOf(Node);
  const int32_t height = static_cast<int32_t>(NodeHeightOf(Node));
  result = widgets::Rect(0, ClampToInt(top), std::max(TreeClientWidth(), rangeX_),
                         ClampToInt(top + height));
  if (Column >= 0 && header_->Columns().IsValidColumn(Column)) {
    int32_t left = 0;
    int32_t right = 0;
    header_->Columns().GetColumnBounds(Column, left, right);
    result.Left = left;
    // The right edge is one less than the column's bound: a column from 100 to 200 gives 100 to
    // 199. The horizontal offset is not subtracted in this branch, unlike the one for the whole
    // row.
    result.Right = right - 1;
    // offsetY_ is zero or negative, so adding it moves the row up: an absolute top of 500 with an
    // offset of -300 lands at 200.
    result.Top += offsetY_;
    result.Bottom += offsetY_;
  } else {
    result.Left -= effectiveOffsetX_;
    result.Right -= effectiveOffsetX_;
    result.Top += offsetY_;
    result.Bottom += offsetY_;
  }

  if (TextOnly) {
    // From here indent grows to cover all that stands before the text: margin, root level, check
    // box, state image and normal image. Each image or check box brings a gap of 2.
    indent += margin_;
    if (mainColumn) {
      if (paint.Contains(toShowRoot)) indent += indent_;
      if (options_->MiscOptions().Contains(toCheckSupport) && Node->CheckType != ctNone)
        indent += CheckImageSize() + 2;
    }
    if (stateImages_ != nullptr && HasImage(Node, ikState, Column))
      indent += ImageResolution(stateImages_, stateImagesWidth_).Width + 2;
    if (images_ != nullptr && HasImage(Node, ikNormal, Column))
      indent += ImageResolution(images_, imagesWidth_).Width + 2;

    TBiDiMode bidi = biDiMode_;
    widgets::TAlignment alignment = alignment_;
    // A real column's direction and alignment replace those of the tree; without a column the
    // tree's own values stay.
    if (TVorelTreeColumn* column = header_->Columns().Items(Column)) {
      bidi = column->BiDiMode();
      alignment = column->Alignment();
    }
    const bool rtl = bidi != bdLeftToRight;
    // Reading from right to left, the indent comes off the right edge, and left and right
    // alignment trade places.
    if (rtl) {
      result.Right -= static_cast<int32_t>(indent);
      if (alignment == widgets::taLeftJustify)
        alignment = widgets::taRightJustify;
      else if (alignment == widgets::taRightJustify)
        alignment = widgets::taLeftJustify;
    } else {
      result.Left += static_cast<int32_t>(indent);
    }

    const int32_t textWidth = MeasureNodeWidth(Node, Column, drawingCanvas_.get());
    // The height is kept from before the content margin is applied, because the unclipped case
    // below may grow the rectangle back up to it.
    const int32_t rowHeight = result.Height();
    if (ApplyCellContentMargin) {
      // The handler receives the cell and a copy to shrink; the copy then replaces the cell, so
      // the alignment below works within the margins.
      TRect content = result;
      DoBeforeCellPaint(drawingCanvas_.get(), Node, Column, cpmGetContentMargin, result, content);
      result = content;
    }
    if (Unclipped) {
      // Text wider than its cell is anchored at its reading start, whatever the alignment, so the
      // overflow runs off the far end.
      if (result.Width() < textWidth - 1)
        alignment = rtl ? widgets::taRightJustify : widgets::taLeftJustify;
      FontToCanvas(*drawingCanvas_, Font());
      // Without a drawing target there is nothing to measure with, and the text height counts as
      // 0.
      const int32_t textHeight = drawingCanvas_->Target != nullptr
                                     ? static_cast<int32_t>(drawingCanvas_->TextHeight())
                                     : 0;
      // Vertical margins may have left less height than the text needs. With a row of 20, text of
      // 16 and 11 left, d is 5, and each side grows by 3 to a height of 17.
      const int32_t d = std::min(rowHeight, textHeight) - result.Height();
      if (d > 0) {
        result.Top -= (d + 1) / 2;
        result.Bottom += (d + 1) / 2;
      }
      switch (alignment) {
        case widgets::taCenter:
          // Centres the text: a cell from 100 to 200 with text 40 wide gives 130 to 170.
          result.Left = (result.Left + result.Right - textWidth) / 2;
          result.Right = result.Left + textWidth;
          break;
        case widgets::taRightJustify:
          result.Left = result.Right - textWidth;
          break;
        default:
          result.Right = result.Left + textWidth - 1;
          break;
      }
    } else if (result.Width() > textWidth) {
      switch (alignment) {
        case widgets::taCenter:
          result.Left = (result.Left + result.Right - textWidth) / 2;
          result.Right = result.Left + textWidth;
          break;
        case widgets::taRightJustify:
          result.Left = result.Right - textWidth;
          break;
        default:
          result.Right = result.Left + textWidth;
          break;
      }
    }
  }

  // Rows were placed as if the area began at 0; a visible header pushes them down. Callers that
  // compare the result with TreeClientHeight take the header height off again.
  if (HeaderVisible(*header_)) {
    result.Top += header_->Height();
    result.Bottom += header_->Height();
  }
  return result;
}

int64_t TBaseVorelTree::AbsoluteTopOf(PVorelNode Node) {
  // Sum the rows above, starting at the nearest cache entry when the cache
  // is valid so that a long list costs at most one cache step.
  int64_t top = 0;
  PVorelNode run = nullptr;
  // The cache is used only when its state flag is set and its first entry holds a node.
  if (TreeStates().Contains(tsUseCache) && !positionCache_.empty() &&
      positionCache_.front().Node != nullptr) {
    // Narrows the entries to the last one that does not come after Node. An entry without a node
    // is treated as lying too far down, which sends the search to the lower half.
    size_t lo = 0;
    size_t hi = positionCache_.size();
    // The last entry at or before Node in display order.
    while (hi - lo > 1) {
      const size_t mid = (lo + hi) / 2;
      PVorelNode entry = positionCache_[mid].Node;
      if (entry != nullptr && CompareNodePositions(entry, Node, true) <= 0)
        lo = mid;
      else
        hi = mid;
    }
    // The loop never compares entry 0, so lo is checked once more before its position is used. If
    // even that entry lies after Node, the sum starts at the first visible row.
    if (CompareNodePositions(positionCache_[lo].Node, Node, true) <= 0) {
      run = positionCache_[lo].Node;
      top = positionCache_[lo].AbsoluteTop;
    }
  }
  if (run == nullptr) run = GetFirstVisibleNoInit(nullptr, true, false);
  // Adds up the heights of the rows above Node. If the walk never meets Node, the result is the
  // height of all rows it passed.
  while (run != nullptr && run != Node) {
    top += NodeHeightOf(run);
    run = GetNextVisibleNoInit(run, true);
  }
  return top;
}

// --- hit test ---

void TBaseVorelTree::GetHitTestInfoAt(int32_t X, int32_t Y, bool Relative, THitInfo& HitInfo) {
  HitInfo.HitNode = nullptr;
  HitInfo.HitPositions = {};
  HitInfo.HitColumn = NoColumn;

  // The outside flags are judged on the coordinates as passed in, before they are converted below.
  const int32_t headerHeight = HeaderVisible(*header_) ? header_->Height() : 0;
  if (X < 0) HitInfo.HitPositions.Include(hiToLeft);
  if (X > std::max(TreeClientWidth(), rangeX_)) HitInfo.HitPositions.Include(hiToRight);
  if (Y < headerHeight) HitInfo.HitPositions.Include(hiAbove);
  if (Y > std::max(TreeClientHeight(), rangeY_)) HitInfo.HitPositions.Include(hiBelow);

  // Turns window coordinates into tree coordinates. Fixed columns do not scroll, so an X over them
  // stays as it is. For Y, 150 with a header of 20 and an offset of -300 becomes 430.
  if (Relative) {
    if (X >= header_->Columns().FixedColumnsWidth()) X += effectiveOffsetX_;
    Y -= headerHeight + offsetY_;
  }
  HitInfo.HitPoint = {X, Y};
  // A point outside keeps its outside flags and the converted point, but no node or column.
  if (!HitInfo.HitPositions.Empty()) return;

  int32_t nodeTop = 0;
  HitInfo.HitNode = GetNodeAt(Y, false, nodeTop);
  if (HitInfo.HitNode == nullptr) {
    HitInfo.HitPositions.Include(hiNowhere);
    return;
  }
  PVorelNode node = HitInfo.HitNode;
  // The cell and check tests that follow read the node, so it must be initialized first.
  if (!node->States.Contains(vsInitialized)) InitNode(node);

  int32_t cellWidth = 0;
  TVorelTreeColumns& columns = header_->Columns();
  if (UsesColumns(*header_)) {
    int32_t left = 0;
    int32_t right = 0;
    HitInfo.HitColumn = columns.GetColumnAndBounds({X, Y}, left, right, false);
    // With columns A, B and C, each 50 wide, and text just in A, a hit in B is moved to A, and the
    // cell grows to run from A's left edge to C's right edge.
    if (options_->AutoOptions().Contains(toAutoSpanColumns) && HitInfo.HitColumn >= 0) {
      const TColumnIndex original = HitInfo.HitColumn;
      // An empty cell belongs to the text cell on its left.
      while (HitInfo.HitColumn >= 0 && IsCellEmpty(node, HitInfo.HitColumn)) {
        const TColumnIndex previous = columns.GetPreviousVisibleColumn(HitInfo.HitColumn);
        if (previous < 0) break;
        HitInfo.HitColumn = previous;
        left -= columns[previous].Width();
      }
      // Starts from the column under the point, not the one settled on, because right is still
      // that column's edge. It stops at the first cell with content.
      for (TColumnIndex next = columns.GetNextVisibleColumn(original);
           next >= 0 && IsCellEmpty(node, next); next = columns.GetNextVisibleColumn(next))
        right += columns[next].Width();
    }
    // X becomes relative to the cell's left edge, which is what the two HitPosition methods
    // receive.
    X -= left;
    cellWidth = right - left;
  } else {
    HitInfo.HitColumn = NoColumn;
    cellWidth = std::max(TreeClientWidth(), rangeX_);
  }
  // The row was hit but no column lies there. HitNode stays set, so callers must look at the
  // positions and not at the node alone.
  if (HitInfo.HitColumn == InvalidColumn) {
    HitInfo.HitPositions.Include(hiNowhere);
    return;
  }
  HitInfo.HitPositions = {hiOnItem};

  if (options_->MiscOptions().Contains(toNodeHeightResize)) {
    // Both Y and the row's top are absolute here.
    if (Y <= nodeTop + 1) HitInfo.HitPositions.Include(hiUpperSplitter);
    if (Y >= nodeTop + static_cast<int32_t>(NodeHeightOf(node)) - 3)
      HitInfo.HitPositions.Include(hiLowerSplitter);
  }

  TBiDiMode bidi = biDiMode_;
  // A column's own reading direction decides from which side the cell is searched.
  if (TVorelTreeColumn* column = columns.Items(HitInfo.HitColumn)) bidi = column->BiDiMode();
  (void)cellWidth;
  if (bidi == bdLeftToRight)
    HitPositionLeftToRight(X, HitInfo);
  else
    HitPositionRightToLeft(X, HitInfo);
}

// --- widest content of a column ---

int32_t TBaseVorelTree::GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth) {
  TVorelTreeColumns& columns = header_->Columns();
  // A cancelled operation leaves the column as wide as it is. The return comes before
  // BeginOperation, so no end is owed.
  if (OperationCanceled()) return columns.IsValidColumn(Column) ? columns[Column].Width() : 0;
  BeginOperation(okGetMaxColumnWidth);
  // Ends the operation on each way out below, including the early return for an empty tree, so
  // begin and end stay paired.
  struct EndOp {
    TBaseVorelTree* tree;
    ~EndOp() { tree->EndOperation(okGetMaxColumnWidth); }
  } endOp{this};

  // Fired before the flag is read, because it is handed to the handler along with the column.
  if (OnBeforeGetMaxColumnWidth)
    OnBeforeGetMaxColumnWidth(header_.get(), Column, UseSmartColumnWidth);

  const int32_t stateImageOffset =
      stateImages_ != nullptr ? ImageResolution(stateImages_, stateImagesWidth_).Width + 2 : 0;
  const int32_t checkOffset = CheckImageSize() + 2;
  PVorelNode run = nullptr;
  PVorelNode stop = nullptr;
  if (UseSmartColumnWidth) {
    // The smart mode measures only the rows in the window. stop is the row after the bottom one
    // and is not measured itself; it is null when the bottom row is the last, and the loop then
    // runs to the end.
    run = TopNode();
    PVorelNode bottom = BottomNode();
    stop = bottom != nullptr ? GetNextVisible(bottom, true) : nullptr;
  } else {
    run = GetFirstVisible(nullptr, true, false);
  }
  if (run == nullptr) return 0;

  const TVRPaintOptions paint = options_->PaintOptions();
  const bool mainColumn = Column == header_->MainColumn();
  int32_t indent = 0;
  bool withCheck = false;
  if (mainColumn) {
    if (paint.Contains(toFixedIndent)) {
      indent = static_cast<int32_t>(indent_);
    } else {
      const int32_t level = static_cast<int32_t>(GetNodeLevel(run));
      // The indent of the first measured row: at level 2 with the root shown and an indent_ of 18
      // it is 54. From there the loop adjusts it row by row.
      indent = (paint.Contains(toShowRoot) ? level + 1 : level) * static_cast<int32_t>(indent_);
    }
    withCheck = options_->MiscOptions().Contains(toCheckSupport);
  }
  indent += margin_;

  int32_t result = 0;
  bool withImages = images_ != nullptr;
  bool imageSeen = false;
  const int32_t imageWidth = withImages ? ImageResolution(images_, imagesWidth_).Width : 0;
  // Cancelling midway ends the loop, and the result is the widest of the rows measured so far.
  while (run != nullptr && run != stop && !OperationCanceled()) {
    int32_t textLeft = indent;
    if (withCheck && run->CheckType != ctNone) textLeft += checkOffset;
    // Once one row has an image, the rows after it reserve the same space without being asked.
    if (withImages && (imageSeen || HasImage(run, ikNormal, Column))) {
      imageSeen = true;
      textLeft += imageWidth + 2;
    }
    if (stateImages_ != nullptr && HasImage(run, ikState, Column)) textLeft += stateImageOffset;
    const TPoint contentMargin = CellContentOffset(run, Column, 0, drawingCanvas_.get());
    const int32_t width = MeasureNodeWidth(run, Column, drawingCanvas_.get()) +
                          ExtraNodeWidth(run, Column, drawingCanvas_.get()) + contentMargin.X;
    result = std::max(result, textLeft + width);
    PVorelNode next = GetNextVisible(run, true);
    // Follows the change of level between neighbouring rows instead of counting levels afresh.
    // Going from level 3 to level 1 takes two indents off.
    if (next != nullptr && mainColumn && !paint.Contains(toFixedIndent))
      indent +=
          (static_cast<int32_t>(GetNodeLevel(next)) - static_cast<int32_t>(GetNodeLevel(run))) *
          static_cast<int32_t>(indent_);
    run = next;
  }
  // Leaves a pixel for the vertical grid line, added before the event so that the handler sees it
  // included.
  if (paint.Contains(toShowVertGridLines)) ++result;
  if (OnAfterGetMaxColumnWidth) OnAfterGetMaxColumnWidth(header_.get(), Column, result);
  return result;
}

// --- scrolling into view ---

bool TBaseVorelTree::ScrollIntoView(PVorelNode Node, bool Center, bool Horizontally) {
  if (!HandleAllocated() || Node == nullptr || Node == root_) return false;
  // Opens the closed ancestors, since a node inside a closed branch has no display rectangle.
  // ToggleNode still asks the handler for each.
  for (PVorelNode run = Node->Parent; run != nullptr && run != root_; run = run->Parent)
    if (!run->States.Contains(vsExpanded)) ToggleNode(run);

  const bool columns = UsesColumns(*header_);
  const TColumnIndex column =
      columns && header_->Columns().IsValidColumn(focusedColumn_) ? focusedColumn_ : NoColumn;
  TRect r = GetDisplayRect(Node, column, !options_->MiscOptions().Contains(toGridExtensions));
  if (HeaderVisible(*header_)) {
    // Back to coordinates where 0 is the first line below the header, to match TreeClientHeight.
    r.Top -= header_->Height();
    r.Bottom -= header_->Height();
  }
  const int32_t clientHeight = TreeClientHeight();
  bool result = false;
  if (r.Top < 0) {
    // The row begins above the window. With an offset of -100 and a top of -40 the new offset is
    // -60, which puts the row at the upper edge.
    int32_t y = offsetY_ - r.Top;
    if (Center) y += clientHeight / 2;
    SetOffsetY(y);
    result = true;
  } else if (Center || r.Bottom > clientHeight) {
    // The row ends below the window. With an offset of -100, a height of 200 and a bottom of 230
    // it becomes -130, so the row just fits.
    int32_t y =
        Center ? offsetY_ + clientHeight / 2 - r.Bottom : offsetY_ + clientHeight - r.Bottom;
    const widgets::TScrollStyle bars = scrollBarOptions_->ScrollBars;
    const bool horzBarUsed = bars == widgets::ssHorizontal || bars == widgets::ssBoth;
    const bool horzBarShowing =
        horzBarUsed && (scrollBarOptions_->AlwaysVisible || rangeX_ > TreeClientWidth());
    // Without columns, content wider than the window with no horizontal bar showing gets the
    // height of such a bar as extra room.
    if (!columns && !horzBarShowing && rangeX_ > TreeClientWidth())
      y -= widgets::GetSystemMetrics(widgets::SM_CYHSCROLL);
    SetOffsetY(y);
    result = true;
  }
  // The column call stands first in the expression so that it runs even when the vertical part has
  // already scrolled.
  if (Horizontally) result = ScrollIntoView(focusedColumn_, Center) || result;
  return result;
}

bool TBaseVorelTree::ScrollIntoView(TColumnIndex Column, bool Center) {
  TVorelTreeColumns& columns = header_->Columns();
  if (columns.Count() == 0 || !columns.IsValidColumn(Column)) return false;
  const TVorelTreeColumn& c = columns[Column];
  const int32_t left = c.GetLeft();
  const int32_t right = left + c.Width();
  const int32_t fixedWidth = columns.FixedColumnsWidth();
  const int32_t clientWidth = TreeClientWidth();
  int32_t target = effectiveOffsetX_;
  if (Center) {
    // Centres the column in the space beside the fixed columns. With no scrolling yet, left 500,
    // width 100, fixed width 100 and a window of 400, the target is 300, and the column's middle
    // lands at 250, halfway between 100 and 400.
    target = effectiveOffsetX_ + left + (right - left) / 2 - fixedWidth / 2 - clientWidth / 2;
  } else if (!c.Fixed()) {
    // The right edge is tested first, so a column sticking out on the right is aligned there even
    // if its left edge is covered too.
    if (right > clientWidth)
      target = effectiveOffsetX_ + right - clientWidth;
    else if (left < fixedWidth)
      target = effectiveOffsetX_ + left - fixedWidth;
  }
  if (target == effectiveOffsetX_) return true;
  // Turns the target back into an offset, the reverse of UpdateEffectiveOffsetX.
  SetOffsetX(RightToLeftLayout() ? target + clientWidth - rangeX_ : -target);
  return true;
}

// --- expanding and collapsing ---

void TBaseVorelTree::ToggleNode(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return;
  // vsToggling stops a handler fired below from toggling the same node again while it is halfway
  // through.
  if (Node->States.Contains(vsToggling) || Node->States.Contains(vsDeleting)) return;
  // A toggle may run inside another one. Just the outermost enters and leaves tsToggling. While it
  // is set, SetOffsetXY does not invalidate the rows, so the repaint at the end of this method has
  // to cover them.
  const bool wasToggling = TreeStates().Contains(tsToggling);
  if (!wasToggling) DoStateChange({tsToggling});
  Node->States.Include(vsToggling);
  struct Leave {
    TBaseVorelTree* tree;
    PVorelNode node;
    bool keepState;
    ~Leave() {
      node->States.Exclude(vsToggling);
      if (!keepState) tree->DoStateChange({}, {tsToggling});
    }
  } leave{this, Node, wasToggling};

  const bool childrenAbove = options_->PaintOptions().Contains(toChildrenAbove);
  const int32_t clientHeight = TreeClientHeight();
  int64_t heightDelta = 0;
  bool changed = false;
  bool expanded = false;
  // The view facts of an expansion, taken before the change.
  bool fits = false;
  bool aboveRoom = false;
  bool inView = false;
  bool holdable = false;

  if (Node->States.Contains(vsExpanded)) {
    if (!DoCollapsing(Node)) return;
    StopCacheValidation();
    // Negative, the height of the open children: a row of 20 in a branch of 80 gives -60.
    heightDelta = int64_t{Node->NodeHeight} - Node->TotalHeight;
    if (updateCount_ == 0 && options_->AnimationOptions().Contains(toAnimatedToggle) &&
        !TreeStates().Contains(tsCollapsing))
      AnimateToggle(Node, heightDelta, false);
    // The rows about to vanish are counted while the node is still marked expanded.
    const bool visible = FullyVisible(Node);
    const uint32_t hidden = visible ? VisibleChildCount(Node) : 0;
    AddToBranchHeight(Node, IsHiddenByFilter(Node) ? 0 : Node->NodeHeight, false);
    // The count is unsigned, so the subtraction is capped to keep it from wrapping below zero.
    visibleCount_ -= std::min(visibleCount_, hidden);
    Node->States.Exclude(vsExpanded);
    changed = true;
    DoCollapsed(Node);
    if (options_->AutoOptions().Contains(toAutoFreeOnCollapse) && Node->ChildCount > 0) {
      DeleteChildren(Node, false);
      // The children are gone, but the mark is set again so that the next expansion creates them
      // anew through InitChildren.
      Node->States.Include(vsHasChildren);
    }
  } else {
    if (!DoExpanding(Node)) return;
    StopCacheValidation();
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
    // A node that yields no children is not marked expanded, and the method ends without a change.
    if (Node->ChildCount > 0) {
      for (PVorelNode child = Node->FirstChild; child != nullptr; child = child->NextSibling) {
        if (!child->States.Contains(vsVisible)) continue;
        // Children are measured before their heights are added, so the sum uses measured heights
        // rather than estimates.
        MeasureItemHeight(child);
        heightDelta += child->TotalHeight;
      }
      if (updateCount_ == 0 || childrenAbove) {
        // These facts must come from the layout before the expansion, because the scrolling at the
        // end depends on where the row stood.
        const TRect r = GetDisplayRect(Node, NoColumn, false);
        const int32_t rowTop = r.Top - (HeaderVisible(*header_) ? header_->Height() : 0);
        const int32_t rowBottom = rowTop + r.Height();
        fits = heightDelta + Node->NodeHeight <= clientHeight;
        aboveRoom = rowTop - heightDelta >= 0;
        inView = rowBottom <= clientHeight;
        holdable = childrenAbove ? fits && rangeY_ >= clientHeight : fits;
        const TVorelTreeStates states = TreeStates();
        if (updateCount_ == 0 && rowTop >= 0 && rowTop < clientHeight &&
            !states.Contains(tsExpanding) && !states.Contains(tsPainting) &&
            options_->AnimationOptions().Contains(toAnimatedToggle))
          AnimateToggle(Node, heightDelta, true);
      }
      // Sorted before the branch is marked expanded, so the children appear in their final order.
      if (updateCount_ == 0 && options_->AutoOptions().Contains(toAutoSort))
        Sort(Node, header_->SortColumn(), header_->SortDirection(), false);
      Node->States.Include(vsExpanded);
      AddToBranchHeight(Node, heightDelta, true);
      if (FullyVisible(Node)) visibleCount_ += VisibleChildCount(Node);
      changed = true;
      expanded = true;
      DoExpanded(Node);
    }
  }

  if (!changed) return;
  InvalidateCache();
  // During an update just the ranges are kept current; scroll bars, scrolling and repainting are
  // skipped here.
  if (updateCount_ > 0) {
    RecalculateRangeY();
    UpdateHorizontalRange();
    return;
  }
  ValidateCache();
  if (Node->ChildCount == 0) {
    InvalidateNode(Node);
    return;
  }
  RecalculateRangeY();
  UpdateScrollBars(true);
  const TVorelTreeStates states = TreeStates();
  // Mass expansion and painting must not move the view, so the rows from this node on are merely
  // invalidated.
  if (states.Contains(tsExpanding) || states.Contains(tsPainting) || initExpanding_) {
    InvalidateBelow(Node);
    return;
  }
  const bool autoScroll = options_->AutoOptions().Contains(toAutoScrollOnExpand);
  bool repaintAll = true;
  if (!childrenAbove) {
    if (expanded && autoScroll) {
      if (fits) {
        // ScrollIntoView tells whether it scrolled. If it did not, the rows above have not moved
        // and repainting from the node down is enough.
        repaintAll = ScrollIntoView(GetLastVisible(Node, true, false), false, false);
      } else {
        // The branch is taller than the window, so the node's own row goes to the top: at 120 with
        // an offset of -300, the new offset is -420.
        SetOffsetY(offsetY_ - (GetDisplayRect(Node, NoColumn, false).Top -
                               (HeaderVisible(*header_) ? header_->Height() : 0)));
      }
    }
  } else {
    if (!expanded || !autoScroll || (holdable && aboveRoom && inView)) {
      // Children above push the node's row down. Moving the offset by the same amount holds the
      // row still: an expansion of 60 takes -100 to -160, and the collapse takes it back.
      SetOffsetY(ClampToInt(offsetY_ - heightDelta));
    } else if (fits && inView) {
      // The branch fits but lacks room above the row, so the first child is brought to the upper
      // edge.
      const TRect first = GetDisplayRect(GetFirstVisible(Node, true, false), NoColumn, false);
      SetOffsetY(offsetY_ - (first.Top - (HeaderVisible(*header_) ? header_->Height() : 0)));
    } else {
      const TRect r = GetDisplayRect(Node, NoColumn, false);
      // Otherwise the node's row goes to the lower edge, showing as many of the children next to
      // it as there is room for.
      SetOffsetY(offsetY_ + TreeClientHeight() -
                 (r.Bottom - (HeaderVisible(*header_) ? header_->Height() : 0)));
    }
  }
  if (repaintAll) {
    if (HandleAllocated()) Invalidate();
  } else {
    InvalidateBelow(Node);
  }
}

void TBaseVorelTree::SetExpanded(PVorelNode Node, bool Value) {
  if (Node != nullptr && Node != root_ && Node->States.Contains(vsExpanded) != Value)
    ToggleNode(Node);
}

void TBaseVorelTree::FullExpand(PVorelNode Node) {
  if (root_->TotalCount < 2) return;
  // tsExpanding keeps ToggleNode from animating or scrolling for each node on the way.
  DoStateChange({tsExpanding});
  BeginUpdate();
  struct Done {
    TBaseVorelTree* tree;
    ~Done() {
      // The update ends while tsExpanding is still set, so work done by EndUpdate still sees the
      // state.
      tree->EndUpdate();
      tree->DoStateChange({}, {tsExpanding});
    }
  } done{this};
  PVorelNode stop = nullptr;
  PVorelNode run = nullptr;
  if (Node != nullptr && Node != root_) {
    // Finds the first node after Node's branch: its next sibling, or that of the nearest ancestor
    // with one. Null means that the branch reaches the end of the tree.
    for (PVorelNode up = Node; up != nullptr && up != root_ && stop == nullptr; up = up->Parent)
      stop = up->NextSibling;
    run = Node;
  } else {
    run = GetFirstChild(root_);
  }
  while (run != nullptr && run != stop) {
    if (!run->States.Contains(vsExpanded)) ToggleNode(run);
    // Taken after the toggle, so children created by the expansion are visited as well.
    run = GetNext(run);
  }
}

void TBaseVorelTree::FullCollapse(PVorelNode Node) {
  if (root_->TotalCount < 2) return;
  if (Node == root_) Node = nullptr;
  DoStateChange({tsCollapsing});
  BeginUpdate();
  struct Done {
    TBaseVorelTree* tree;
    ~Done() {
      tree->EndUpdate();
      tree->DoStateChange({}, {tsCollapsing});
    }
  } done{this};
  // Walks backwards so that inner branches close before the ones around them. Children freed on
  // collapse have then already been passed.
  PVorelNode run = GetLastVisibleNoInit(Node, true, false);
  while (run != nullptr && run != Node) {
    if (run->States.Contains(vsHasChildren) && run->States.Contains(vsExpanded)) ToggleNode(run);
    run = GetPreviousNoInit(run, true);
  }
  // The loop stops short of Node itself, so it is closed last.
  if (Node != nullptr && Node->States.Contains(vsHasChildren) && Node->States.Contains(vsExpanded))
    ToggleNode(Node);
}

// --- ranges, scroll bars and offsets ---

void TBaseVorelTree::UpdateHorizontalRange() {
  rangeX_ = UsesColumns(*header_) ? header_->Columns().TotalWidth() : MaxRightExtent();
}

void TBaseVorelTree::UpdateScrollBars(bool DoRepaint) {
  if (!HandleAllocated()) return;
  UpdateVerticalScrollBar(DoRepaint);
  UpdateHorizontalScrollBar(DoRepaint);
}

void TBaseVorelTree::ShowScrollBarIfChanged(int32_t Bar, bool Show, uint8_t& Remembered) {
  // Remembers 2 for shown and 1 for hidden; another value matches neither, so the first call goes
  // through. Later calls with the same wish do nothing.
  const uint8_t wanted = Show ? 2 : 1;
  if (Remembered == wanted) return;
  DoShowScrollBar(Bar, Show);
  Remembered = wanted;
}

// Shows the bar with its range, page and position while the content is
// larger than the page (or the bar is always visible), else hides it with an
// empty range; returns the position the bar settled on.
int32_t TBaseVorelTree::SetScrollBar(int32_t Bar, int32_t Range, int32_t Page, int32_t Pos,
                                     uint8_t& Remembered, bool DoRepaint) {
  widgets::TScrollInfo info;
  info.fMask = widgets::SIF_RANGE | widgets::SIF_PAGE | widgets::SIF_POS;
  if (Page < Range || scrollBarOptions_->AlwaysVisible) {
    ShowScrollBarIfChanged(Bar, true, Remembered);
    // Keeps the bar visible but disabled when there is nothing to scroll, instead of letting the
    // system hide it.
    if (scrollBarOptions_->AlwaysVisible) info.fMask |= widgets::SIF_DISABLENOSCROLL;
    info.nMin = 0;
    info.nMax = Range;
    info.nPage = static_cast<uint32_t>(std::max(0, Page));
    info.nPos = Pos;
    widgets::SetScrollInfo(HandleIfAllocated(), Bar, info, DoRepaint);
  } else {
    ShowScrollBarIfChanged(Bar, false, Remembered);
    info.nMin = info.nMax = info.nPos = 0;
    info.nPage = 0;
    widgets::SetScrollInfo(HandleIfAllocated(), Bar, info, false);
  }
  // Read back because the system limits the position to the range and page, so it may differ from
  // Pos.
  return widgets::GetScrollPos(HandleIfAllocated(), Bar);
}

int32_t TBaseVorelTree::ContentShiftX() {
  // Columns narrower than the window end at its right edge in a mirrored layout.
  const bool mirrored = RightToLeftLayout() && header_->Columns().Count() > 0;
  return effectiveOffsetX_ - (mirrored ? RightToLeftOffset(false) : 0);
}

void TBaseVorelTree::UpdateEffectiveOffsetX() {
  // Gives the distance scrolled from the content's left edge. From left to right an offset of -120
  // gives 120. Mirrored, with a range of 1000 and a window of 400, an offset of 0 gives 600 and
  // -600 gives 0.
  effectiveOffsetX_ =
      RightToLeftLayout() ? std::max(0, rangeX_ + offsetX_ - TreeClientWidth()) : -offsetX_;
}

void TBaseVorelTree::UpdateHorizontalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  // The range is refreshed even during an update, though the bar is not.
  UpdateHorizontalRange();
  if (updateCount_ > 0) return;
  UpdateEffectiveOffsetX();
  const widgets::TScrollStyle bars = scrollBarOptions_->ScrollBars;
  const int32_t clientWidth = TreeClientWidth();
  int32_t newOffsetX = offsetX_;
  if (bars == widgets::ssHorizontal || bars == widgets::ssBoth) {
    const int32_t position = SetScrollBar(widgets::SB_HORZ, rangeX_, clientWidth, effectiveOffsetX_,
                                          horzBarState_, DoRepaint);
    newOffsetX = RightToLeftLayout() ? clientWidth + position - rangeX_ : -position;
  } else {
    ShowScrollBarIfChanged(widgets::SB_HORZ, false, horzBarState_);
  }
  // Leaves out suoUpdateNCArea because with it SetOffsetXY would call back into the scroll bar
  // updates.
  SetOffsetXY({newOffsetX, offsetY_},
              DefaultScrollUpdateFlags - TScrollUpdateOptions{suoUpdateNCArea});
}

void TBaseVorelTree::UpdateVerticalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  RecalculateRangeY();
  if (updateCount_ > 0) return;
  const widgets::TScrollStyle bars = scrollBarOptions_->ScrollBars;
  const int32_t clientHeight = TreeClientHeight();
  int32_t newOffsetY = offsetY_;
  if (bars == widgets::ssVertical || bars == widgets::ssBoth) {
    // The bar counts upwards from 0 while the offset runs from 0 downwards, hence the sign change
    // both ways.
    newOffsetY =
        -SetScrollBar(widgets::SB_VERT, rangeY_, clientHeight, -offsetY_, vertBarState_, DoRepaint);
  } else {
    ShowScrollBarIfChanged(widgets::SB_VERT, false, vertBarState_);
  }
  SetOffsetXY({offsetX_, newOffsetY},
              DefaultScrollUpdateFlags - TScrollUpdateOptions{suoUpdateNCArea});
}

void TBaseVorelTree::InvalidateToBottom(PVorelNode Node) {
  InvalidateBelow(Node);
}

bool TBaseVorelTree::SetOffsetXY(TPoint Value, TScrollUpdateOptions Options,
                                 const TRect* ClipRect) {
  const int32_t clientWidth = TreeClientWidth();
  const int32_t clientHeight = TreeClientHeight();
  // Keeps the content from leaving the window: with a width of 400 and a range of 1000, x lies
  // between -600 and 0. Content that fits allows just 0.
  const int32_t x = std::clamp(Value.X, std::min(0, clientWidth - rangeX_), 0);
  const int32_t y = std::clamp(Value.Y, std::min(0, clientHeight - rangeY_), 0);
  if (x == offsetX_ && y == offsetY_) return false;
  // The content moves the other way in a mirrored layout.
  const int32_t dx = RightToLeftLayout() ? offsetX_ - x : x - offsetX_;
  const int32_t dy = y - offsetY_;
  offsetX_ = x;
  offsetY_ = y;
  // Must follow the new offsetX_ at once, since the scroll bars and rectangles below are computed
  // from it.
  UpdateEffectiveOffsetX();

  if (HandleAllocated() && updateCount_ == 0) {
    const TVorelTreeStates states = TreeStates();
    if (Options.Contains(suoScrollClientArea) && !states.Contains(tsToggling)) {
      // The widget layer repaints what moves, so scrolling the area is
      // invalidating it.
      TRect area = ClipRect != nullptr ? *ClipRect : TreeClientRect();
      // TreeClientRect has the right height but starts at the client top, so it is moved below the
      // header. A rectangle from the caller is used as given.
      if (ClipRect == nullptr && HeaderVisible(*header_)) {
        area.Top += header_->Height();
        area.Bottom += header_->Height();
      }
      widgets::InvalidateRect(HandleIfAllocated(), &area, false);
    }
    if (Options.Contains(suoUpdateNCArea)) {
      if (dx != 0) {
        if (Options.Contains(suoRepaintHeader) && HeaderVisible(*header_))
          header_->Invalidate(nullptr);
        if (!states.Contains(tsSizing))
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
      // While the user drags the thumb, the bar is left alone.
      if (dy != 0 && !states.Contains(tsSizing) && !states.Contains(tsThumbTracking)) {
        UpdateVerticalScrollBar(Options.Contains(suoRepaintScrollBars));
        // Without columns the horizontal range comes from MaxRightExtent, so it is refreshed after
        // a vertical move.
        if (!UsesColumns(*header_) && !states.Contains(tsDrawSelPending) &&
            !states.Contains(tsDrawSelecting))
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
    }
    if (!states.Contains(tsWheelScrolling)) {
      TPoint p;
      // The rows have moved under a mouse that may be at rest, so the hot node is looked up again.
      // This is skipped while the wheel is scrolling.
      if (widgets::GetCursorPos(p)) {
        p = ScreenToClient(p);
        if (GetClientRect().Contains(p)) UpdateHotNode(p);
      }
    }
  }
  // Fired after the offsets are stored, also without a window or during an update. DeltaX has the
  // opposite sign of the offset change in a mirrored layout.
  DoScroll(dx, dy);
  return true;
}

void TBaseVorelTree::SetOffsetX(int32_t Value) {
  SetOffsetXY({Value, offsetY_}, DefaultScrollUpdateFlags);
}

void TBaseVorelTree::SetOffsetY(int32_t Value) {
  SetOffsetXY({offsetX_, Value}, DefaultScrollUpdateFlags);
}

}  // namespace vorel
