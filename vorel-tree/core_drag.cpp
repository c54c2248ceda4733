// Drag and drop and the timed toggle animation.
#include "vorel-tree/core.h"

namespace vorel {

using widgets::TPoint;

void TBaseVorelTree::Animate(uint32_t, uint32_t,
                             const std::function<bool(uint32_t, uint32_t, void*)>&, void*) {}
TDropMode TBaseVorelTree::DropModeAt(TPoint, const THitInfo&, const widgets::TRect&) {
  return dmNowhere;
}
void TBaseVorelTree::StartNodeDrag(TPoint) {}
void TBaseVorelTree::ExpandDropTarget() {}
void TBaseVorelTree::DragFinished() {}
void TBaseVorelTree::DragLeave() {}
bool TBaseVorelTree::DragOver(widgets::TObject*, uint32_t, TDragState, TPoint, uint32_t& Effect) {
  Effect = 0;
  return false;
}

}  // namespace vorel
