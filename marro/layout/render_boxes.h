// The render item classes an element's display chooses: block, inline,
// replaced, table, flex and grid boxes each have their own header.
#pragma once

#include <memory>

#include "marro/layout/render_block.h"
#include "marro/layout/render_flex.h"
#include "marro/layout/render_grid.h"
#include "marro/layout/render_image.h"
#include "marro/layout/render_inline.h"
#include "marro/layout/render_inline_context.h"
#include "marro/layout/render_table.h"

namespace marro {

// Makes the box of a grid container (TMarroRenderGrid).
extern TMarroRenderItemClass RenderGridClass;

}  // namespace marro
