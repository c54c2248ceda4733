#include "marro/canvas/engine.h"

#include <memory>

namespace marro {

namespace {

// Each thread sees only its own slot, so no lock is needed. A thread that
// ends without FreeSharedCanvas still frees its canvas.
thread_local std::unique_ptr<TMarroCanvas> tSharedCanvas;

}  // namespace

TMarroCanvas* SharedCanvas() {
  if (!tSharedCanvas) tSharedCanvas = CreateCairoCanvas();
  return tSharedCanvas.get();
}

void FreeSharedCanvas() {
  tSharedCanvas.reset();
}

}  // namespace marro
