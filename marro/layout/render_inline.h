// The box of an inline element (span, a, b ...) and of a text run. An inline
// box has no geometry of its own beyond what the line boxes record: each
// line it crosses gives it one rectangle (its margin box on that line),
// which painting and hit testing use. A text run is placed by the line like
// an atomic item, through its own position.
#pragma once

#include <memory>
#include <vector>

#include "marro/layout/render_item.h"

namespace marro {

class TMarroRenderInline : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;

  // From the top of the box to the baseline of its font.
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderInline>(Element);
  }
  void GetInlineBoxes(std::vector<TMarroPosition>& List) const override;
  void AddInlineBox(const TMarroPosition& Box) override;
  // Adds as this box's rectangle on a line the one Owner added there at
  // Index of its own list, equal to this box's: the boxes of a deep nest
  // that add no edge of their own then hold one rectangle per line between
  // them, not one each. Owner is an enclosing box of the same lines; it
  // keeps the rectangle, moves it (YShift) and clears it with this one.
  void ShareInlineBox(const TMarroRenderInline& Owner, uint32_t Index);
  // The number of rectangles in this box's own list.
  uint32_t OwnInlineBoxCount() const;
  void ClearInlineBoxes() override;
  // A text run moves itself; every inline box moves its rectangles (kept
  // in the box's extra state in the order the lines were closed, so that
  // a text run, which never gets one, carries no list).
  void YShift(float Delta) override;
};

}  // namespace marro
