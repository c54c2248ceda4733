// Painting elements: images in cells, line images, drop marks, dotted lines
// and the extents the painter measures.
#include "vorel-tree/core.h"

namespace vorel {

using widgets::TRect;

TSize TBaseVorelTree::GetButtonSize() {
  int32_t size = static_cast<int32_t>(int64_t{13} * Font().PixelsPerInch() / 96);
  if (size % 2 == 0) --size;
  return {size, size};
}

void TBaseVorelTree::AutoScale() {}
void TBaseVorelTree::PlaceImageInCell(TVRCellPaintState&) {}
void TBaseVorelTree::FitCellPaintRect(TVRCellPaintState&) {}
int32_t TBaseVorelTree::RightToLeftOffset(bool) {
  return 0;
}
PVorelNode TBaseVorelTree::BuildLineImage(PVorelNode, TLineImage& LineImage) {
  LineImage.clear();
  return nullptr;
}

void TBaseVorelTree::DoBeforeCellPaint(marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                                       TColumnIndex Column, TVRCellPaintMode CellPaintMode,
                                       TRect CellRect, TRect& ContentRect) {
  if (OnBeforeCellPaint)
    OnBeforeCellPaint(this, Canvas, Node, Column, CellPaintMode, CellRect, ContentRect);
}

widgets::TPoint TBaseVorelTree::CellContentOffset(PVorelNode, TColumnIndex, int32_t,
                                                  marro::TMarroDrawingCanvas*) {
  return {0, 0};
}

void TBaseVorelTree::PaintDropMark(marro::TMarroDrawingCanvas*, PVorelNode, const TRect&) {}
void TBaseVorelTree::PaintHeaderDropMark(marro::TMarroDrawingCanvas*, const TRect&,
                                         TVRDropMarkMode) {}
void TBaseVorelTree::DrawDottedHLine(marro::TMarroDrawingCanvas*, int32_t, int32_t, int32_t) {}
void TBaseVorelTree::DrawDottedVLine(marro::TMarroDrawingCanvas*, int32_t, int32_t, int32_t) {}

widgets::TSize TBaseVorelTree::BorderSize() {
  return {0, 0};
}

void TBaseVorelTree::ResolveImageIndex(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column,
                                       widgets::TCustomImageList* DefaultImages, int32_t& Index,
                                       bool& Ghosted, widgets::TCustomImageList*& Images) {
  Index = -1;
  Ghosted = false;
  Images = DoGetImageIndex(Node, Kind, Column, Ghosted, Index);
  if (Images == nullptr) Images = DefaultImages;
}

widgets::TSize TBaseVorelTree::GetImageSize() {
  return {0, 0};
}

int32_t TBaseVorelTree::MaxRightExtent() {
  return 0;
}

bool TBaseVorelTree::HasImage(PVorelNode Node, TVRImageKind Kind, TColumnIndex Column) {
  if (Node == nullptr) return false;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  bool ghosted = false;
  int32_t index = -1;
  DoGetImageIndex(Node, Kind, Column, ghosted, index);
  return index >= 0;
}

}  // namespace vorel
