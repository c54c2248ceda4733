// The render item classes an element's display chooses. Block and inline
// boxes have their own headers; the layout of tables, flex and grid comes
// later, and until then they are boxes that take part in building the render
// tree.
#pragma once

#include <memory>

#include "marro/layout/render_block.h"
#include "marro/layout/render_flex.h"
#include "marro/layout/render_grid.h"
#include "marro/layout/render_image.h"
#include "marro/layout/render_inline.h"
#include "marro/layout/render_inline_context.h"

namespace marro {

class TMarroRenderTable : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTable>(Element);
  }
};

class TMarroRenderTablePart : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTablePart>(Element);
  }
};

class TMarroRenderTableRow : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTableRow>(Element);
  }
};

// Makes the box of a grid container (TMarroRenderGrid).
extern TMarroRenderItemClass RenderGridClass;

}  // namespace marro
