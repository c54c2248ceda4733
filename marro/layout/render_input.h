// The box of a form control (check box, radio button, button, text field,
// progress bar, meter, range slider): a leaf whose content rectangle comes
// from the CSS width and height where given, else from the element's
// intrinsic size. The box paints nothing itself; the element's Draw paints
// the control inside the content rectangle.
#pragma once

#include <memory>

#include "marro/layout/render_item.h"

namespace marro {

class TMarroRenderInput : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  // The margin-box width. min-/max-width and -height do not limit the box.
  float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context, bool SecondPass) override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderInput>(Element);
  }
};

}  // namespace marro
