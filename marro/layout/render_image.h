// The box of a replaced element (an image, an inline SVG): its size comes
// from the element's intrinsic size and the CSS width, height and their
// limits, keeping the aspect ratio where only one side is given (CSS 2.1
// §10.3.2, §10.6.2, §10.4).
#pragma once

#include <memory>

#include "marro/layout/render_item.h"

namespace marro {

class TMarroRenderImage : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  // The margin-box width.
  float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context, bool SecondPass) override;
  // CSS 2.1 §10.8.1: a replaced box sits on the baseline by its bottom
  // margin edge.
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override { return GetFirstBaseline(); }
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderImage>(Element);
  }
};

}  // namespace marro
