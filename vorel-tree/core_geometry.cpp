// Geometry: expanding and collapsing, the scroll offsets and scroll bars, and
// repainting parts of the client area.
#include <algorithm>

#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

void TBaseVorelTree::ToggleNode(PVorelNode Node) {
  if (Node == nullptr || Node == root_) return;
  if (Node->States.Contains(vsExpanded)) {
    if (!DoCollapsing(Node)) return;
    StopCacheValidation();
    DoStateChange({tsCollapsing});
    const uint32_t hidden = FullyVisible(Node) ? VisibleChildCount(Node) : 0;
    const int64_t childHeights = int64_t{Node->TotalHeight} - Node->NodeHeight;
    Node->States.Exclude(vsExpanded);
    AddToBranchHeight(Node, -childHeights, true);
    visibleCount_ -= std::min(visibleCount_, hidden);
    DoStateChange({}, {tsCollapsing});
    InvalidateCache();
    if (updateCount_ == 0) {
      ValidateCache();
      UpdateScrollBars(true);
      InvalidateToBottom(Node);
    }
    DoCollapsed(Node);
    return;
  }
  if (!DoExpanding(Node)) return;
  StopCacheValidation();
  DoStateChange({tsExpanding});
  if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  Node->States.Include(vsExpanded);
  int64_t childHeights = 0;
  for (PVorelNode child = Node->FirstChild; child != nullptr; child = child->NextSibling)
    if (child->States.Contains(vsVisible)) childHeights += child->TotalHeight;
  AddToBranchHeight(Node, childHeights, true);
  if (FullyVisible(Node)) visibleCount_ += VisibleChildCount(Node);
  DoStateChange({}, {tsExpanding});
  InvalidateCache();
  if (updateCount_ == 0) {
    ValidateCache();
    UpdateScrollBars(true);
    InvalidateToBottom(Node);
  }
  DoExpanded(Node);
}

void TBaseVorelTree::SetExpanded(PVorelNode Node, bool Value) {
  if (Node != nullptr && Node != root_ && Node->States.Contains(vsExpanded) != Value)
    ToggleNode(Node);
}

void TBaseVorelTree::UpdateScrollBars(bool DoRepaint) {
  if (!HandleAllocated() || updateCount_ > 0) return;
  widgets::TScrollInfo info;
  info.fMask = widgets::SIF_RANGE | widgets::SIF_PAGE | widgets::SIF_POS;
  info.nMin = 0;
  info.nMax = std::max(0, rangeY_ - 1);
  info.nPage = static_cast<uint32_t>(std::max(0, ClientHeight()));
  info.nPos = -offsetY_;
  widgets::SetScrollInfo(HandleIfAllocated(), widgets::SB_VERT, info, DoRepaint);
}

void TBaseVorelTree::InvalidateToBottom(PVorelNode) {
  if (HandleAllocated() && updateCount_ == 0) Invalidate();
}

widgets::TRect TBaseVorelTree::GetDisplayRect(PVorelNode, TColumnIndex, bool) {
  return {};
}

bool TBaseVorelTree::SetOffsetXY(widgets::TPoint Value, TScrollUpdateOptions,
                                 const widgets::TRect*) {
  const int32_t minY = std::min(0, ClientHeight() - rangeY_);
  const int32_t minX = std::min(0, ClientWidth() - rangeX_);
  const int32_t x = std::clamp(Value.X, minX, 0);
  const int32_t y = std::clamp(Value.Y, minY, 0);
  if (x == offsetX_ && y == offsetY_) return false;
  const int32_t dx = x - offsetX_;
  const int32_t dy = y - offsetY_;
  offsetX_ = x;
  offsetY_ = y;
  effectiveOffsetX_ = -x;
  DoScroll(dx, dy);
  if (HandleAllocated()) Invalidate();
  return true;
}

void TBaseVorelTree::SetOffsetX(int32_t Value) {
  SetOffsetXY({Value, offsetY_}, DefaultScrollUpdateFlags);
}

void TBaseVorelTree::SetOffsetY(int32_t Value) {
  SetOffsetXY({offsetX_, Value}, DefaultScrollUpdateFlags);
}

}  // namespace vorel
