// The render item classes an element's display chooses. Block and inline
// boxes and tables have their own headers; the layout of flex and grid
// comes later, and until then they are boxes that take part in building the
// render tree.
#pragma once

#include <memory>

#include "marro/layout/render_block.h"
#include "marro/layout/render_image.h"
#include "marro/layout/render_inline.h"
#include "marro/layout/render_inline_context.h"
#include "marro/layout/render_table.h"

namespace marro {

class TMarroRenderFlex : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;
  // Flex items are not regrouped into block or inline contexts.
  std::unique_ptr<TMarroRenderItem> Init() override { return TMarroRenderItem::Init(); }
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderFlex>(Element);
  }
};

// Makes the box of a grid container; filled in by grid layout, none until
// then (a grid container is a block box meanwhile).
extern TMarroRenderItemClass RenderGridClass;

}  // namespace marro
