/*
 * The overrides here pass the base tree's requests on to optional owner callbacks. Where a value
 * is due, a default is set first and handed over by reference, so it stands when no callback is
 * assigned or the callback leaves it alone.
 */
#include "vorel-tree/draw_tree.h"

namespace vorel {

void TCustomVorelDrawTree::PaintNodeContent(TVRCellPaintState& PaintInfo) {
  if (OnDrawNode) OnDrawNode(this, PaintInfo);
}

int32_t TCustomVorelDrawTree::MeasureNodeWidth(PVorelNode Node, TColumnIndex Column,
                                               marro::TMarroDrawingCanvas* Canvas) {
  int32_t width = 2 * TextMargin();
  if (OnGetNodeWidth)
    OnGetNodeWidth(this, Canvas ? Canvas : MeasuringCanvas(), Node, Column, width);
  return width;
}

widgets::TPoint TCustomVorelDrawTree::CellContentOffset(PVorelNode Node, TColumnIndex Column,
                                                        int32_t MarginKind,
                                                        marro::TMarroDrawingCanvas* Canvas) {
  widgets::TPoint margin{0, 0};
  if (OnGetCellContentMargin)
    OnGetCellContentMargin(this, Canvas ? Canvas : MeasuringCanvas(), Node, Column, MarginKind,
                           margin);
  return margin;
}

std::string TCustomVorelDrawTree::DoGetHint(PVorelNode Node, TColumnIndex Column,
                                            TVRTooltipLineBreakStyle& LineBreakStyle) {
  // The base text comes first, so the callback sees it and can extend or replace it.
  std::string text = TBaseVorelTree::DoGetHint(Node, Column, LineBreakStyle);
  if (OnGetHint) OnGetHint(this, Node, Column, LineBreakStyle, text);
  return text;
}

}  // namespace vorel
