// One shared canvas per thread. A canvas and what it makes (fonts, images,
// surfaces) belong to the thread that made it; code that needs a canvas
// without owning one (an offscreen bitmap made without a canvas) takes the
// calling thread's.
#pragma once

#include "marro/canvas/cairo_canvas.h"

namespace marro {

// The calling thread's canvas, made on first use; it stays until
// FreeSharedCanvas or the end of the thread.
TMarroCanvas* SharedCanvas();
// Frees the calling thread's canvas; the next SharedCanvas makes a new one.
void FreeSharedCanvas();

}  // namespace marro
