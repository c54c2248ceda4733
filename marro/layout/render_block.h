// Block boxes. TMarroRenderBlock sizes a block around the layout of its
// content, places floats and, in Init, decides how its children are
// formatted; TMarroRenderBlockContext lays block-level children out top to
// bottom with margin collapsing, clearance and floats (CSS 2.1 §9.4.1,
// §8.3.1, §9.5, §10.3.3).
#pragma once

#include <memory>

#include "marro/layout/render_item.h"

namespace marro {

class TMarroRenderBlock : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context, bool SecondPass) override;
  // Numbers list items and replaces this block by a block-context box (with
  // inline runs wrapped in anonymous blocks) or an inline-context box.
  std::unique_ptr<TMarroRenderItem> Init() override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderBlock>(Element);
  }
  // Lays the children out in the content box, sets Pos.Height; the natural
  // content width.
  virtual float LayoutContent(float X, float Y, bool SecondPass, const TMarroContainingBlock& Block,
                              TMarroFormattingContext* Context);
  // Called after a float was placed (Side 1 left, 2 right).
  virtual void UpdateFloats(uint8_t Side, const TMarroContainingBlock& Block,
                            TMarroFormattingContext* Context);
  // The margin-box widths of the floats its parent placed just before it,
  // since the last in-flow box or clearance: an anonymous block of inline
  // content counts them on its first line, whose floats they are (CSS 2.1
  // §9.2.1.1, §10.3.5); other boxes do not count them.
  virtual void SetFloatsBefore(float /*Width*/) {}
  // Places one floated child at local top Y; the margin-box width it would
  // like, which its parent counts on the line it is placed on. Where the
  // content of a line at Y takes Taken of its room, a float that does not
  // fit beside it goes down to Below, that line's bottom.
  float PlaceFloat(TMarroRenderItem& Child, float Y, const TMarroContainingBlock& Block,
                   TMarroFormattingContext& Context, float Taken = 0, float Below = 0);
  // Lays out a block-level child of width fit-content, min-content or
  // max-content at local X, Y in Full (its room) at the width its content
  // takes, its percentages of PercentBase (its containing block's width,
  // more than its room beside floats); its margin-box width.
  static float LayoutContentSized(TMarroRenderItem& Child, float X, float Y,
                                  const TMarroContainingBlock& Full, float PercentBase,
                                  TMarroFormattingContext& Context);
  // Shrink-to-fit (CSS 2.1 §10.3.5) of a float or atomic inline of auto
  // width in Full (its room), for a box that ShrinksToFitByItsContentAlone:
  // its max-content width where that fits the room, else the room, but not
  // below its min-content width. Both are measured alone, at an unbounded
  // width and at 0, so each is measured once per box in a layout whatever
  // the room; what it holds takes its percentage limits as limiting nothing
  // there (CSS Sizing 3 §5.2.1). Leaves the box's edges as a layout in
  // Full takes them; its content width.
  static float ShrinkToFitWidth(TMarroRenderItem& Child, float X, float Y,
                                const TMarroContainingBlock& Full);
};

// Whether a box's width is fit-content, min-content or max-content.
bool HasContentSizedWidth(const TMarroRenderItem& Item);

// Whether a float or atomic inline of auto width takes its width from its
// content's min-content and max-content widths, measured once each whatever
// its room (TMarroRenderBlock::ShrinkToFitWidth), rather than from a
// measurement in its room: where nothing it holds takes a share of the
// width but percentage min and max widths. Measured in its room, each
// level of a nest of such boxes was asked at the rooms the percentages of
// every level above it made, which all differ, so the work doubled per
// level.
bool ShrinksToFitByItsContentAlone(const TMarroRenderItem& Child);

// Child's content width S (from a measurement) within its min-width and
// max-width, their percentages of CB's render width (none where CB measures
// for an intrinsic width), as the width to lay it out at (its border-box
// width with box-sizing border-box).
float LimitedWidth(const TMarroRenderItem& Child, float S, const TMarroContainingBlock& CB);

class TMarroRenderBlockContext : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;
  void ApplyVerticalAlign() override;
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderBlockContext>(Element);
  }
  float LayoutContent(float X, float Y, bool SecondPass, const TMarroContainingBlock& Block,
                      TMarroFormattingContext* Context) override;
};

// Make the boxes that block Init puts in a block's place without naming the
// units that define them; a plain block stands in while one is unset.
using TMarroRenderItemClass = std::unique_ptr<TMarroRenderItem> (*)(TMarroElement* Element);
extern TMarroRenderItemClass RenderBlockContextClass;
extern TMarroRenderItemClass RenderInlineContextClass;

}  // namespace marro
