/*
 * Each axis picks its size on its own, so a control can take its width from CSS and its height
 * from the element. The edges are worked out first because both the containing block and the final
 * position depend on them.
 */
#include "marro/layout/render_input.h"

#include "marro/dom/element.h"

namespace marro {

float TMarroRenderInput::DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                                  TMarroFormattingContext*, bool) {
  if (!Element) return 0;
  CalcOutlines(Block.Width.Value);
  // Own carries the CSS width (border-box sizing already taken off) and
  // height.
  TMarroContainingBlock Own;
  CalcContainingBlock(Own, Block);
  Pos.MoveTo(X, Y);

  const TMarroSizeF Intrinsic = Element->GetContentSize(Block.Width.Value);
  Pos.Width = Own.RenderWidth.Kind == mskAuto ? Intrinsic.Width : Own.RenderWidth.Value;
  if (Own.Height.Kind == mskAuto || !(Own.Height.Value > 0)) {
    Pos.Height = Intrinsic.Height;
  } else {
    Pos.Height = Own.Height.Value;
    // CalcContainingBlock takes the border-box edges off the width but leaves them in the height,
    // so they come off here: height 40 with padding 5 and border 1 on each side leaves 28.
    if (Element->GetCss()->BoxSizing == 1)
      Pos.Height -= Padding.Top + Padding.Bottom + Borders.Top + Borders.Bottom;
  }
  Pos.X += LeftEdge();
  Pos.Y += TopEdge();
  return static_cast<float>(static_cast<double>(LeftEdge()) + Pos.Width + RightEdge());
}

}  // namespace marro
