// The tree whose cells the owner draws itself: the sibling of the string
// tree for owner-drawn content. The owner paints each cell, tells how wide
// its content is and what margin it keeps, and draws the node hints.
#pragma once

#include <functional>
#include <string>

#include "vorel-tree/core.h"

namespace vorel {

using TVDTDrawNodeEvent =
    std::function<void(TBaseVorelTree* Sender, const TVRCellPaintState& PaintInfo)>;
using TVDTGetNodeWidthEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                       TColumnIndex Column, int32_t& NodeWidth)>;
using TVDTGetCellContentMarginEvent =
    std::function<void(TBaseVorelTree* Sender, marro::TMarroDrawingCanvas* Canvas, PVorelNode Node,
                       TColumnIndex Column, int32_t MarginKind, widgets::TPoint& Margin)>;
using TVDTGetHintEvent =
    std::function<void(TBaseVorelTree* Sender, PVorelNode Node, TColumnIndex Column,
                       TVRTooltipLineBreakStyle& LineBreakStyle, std::string& HintText)>;

class TCustomVorelDrawTree : public TBaseVorelTree {
 public:
  using TBaseVorelTree::TBaseVorelTree;

  // Paints one cell's content (the area ContentRect leaves).
  TVDTDrawNodeEvent OnDrawNode;
  // The width of a cell's content; 2 x TextMargin unless the owner says.
  TVDTGetNodeWidthEvent OnGetNodeWidth;
  // The margin the owner keeps inside a cell (MarginKind as CellContentOffset); (0, 0) unless set.
  TVDTGetCellContentMarginEvent OnGetCellContentMargin;
  // The text of a node's hint, after the control's own.
  TVDTGetHintEvent OnGetHint;

 protected:
  void PaintNodeContent(TVRCellPaintState& PaintInfo) override;
  int32_t MeasureNodeWidth(PVorelNode Node, TColumnIndex Column,
                           marro::TMarroDrawingCanvas* Canvas) override;
  widgets::TPoint CellContentOffset(PVorelNode Node, TColumnIndex Column, int32_t MarginKind,
                                    marro::TMarroDrawingCanvas* Canvas) override;
  std::string DoGetHint(PVorelNode Node, TColumnIndex Column,
                        TVRTooltipLineBreakStyle& LineBreakStyle) override;
  // The owner draws the hints too.
  TVRHintKind GetDefaultHintKind() override { return vhkOwnerDraw; }
  void MainColumnSwitched() override {}
};

}  // namespace vorel
