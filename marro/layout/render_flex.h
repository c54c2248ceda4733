// The box of a flex container (CSS Flexible Box Layout 1): a block box whose
// content is laid out as flex items in flex lines instead of as blocks or
// lines of text.
#pragma once

#include <memory>
#include <vector>

#include "marro/layout/render_block.h"
#include "marro/layout/render_flex_item.h"

namespace marro {

class TMarroRenderFlex : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;
  // Makes every in-flow child a single block-level box: runs of text become
  // one anonymous block, other inline-level boxes are wrapped in one.
  std::unique_ptr<TMarroRenderItem> Init() override;
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderFlex>(Element);
  }
  float LayoutContent(float X, float Y, bool SecondPass, const TMarroContainingBlock& Block,
                      TMarroFormattingContext* Context) override;

  // All in-flow children as items, sorted by order, broken into lines.
  std::vector<std::unique_ptr<TMarroFlexLine>> BuildLines(const TMarroContainingBlock& Block,
                                                          TMarroFormattingContext* Context,
                                                          bool Row, float AvailableMain,
                                                          bool NoWrap);
  // Value limited by the block's max-height, then raised to its min-height.
  static float ClampToHeightLimits(float Value, const TMarroContainingBlock& Block);

  // The lines of the last layout.
  std::vector<std::unique_ptr<TMarroFlexLine>> Lines;

 private:
  float Baseline(bool First) const;
};

}  // namespace marro
