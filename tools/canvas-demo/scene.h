// The fixed scene of canvas-demo: every kind of drawing the canvas does, laid
// out on one picture of kDemoWidth x kDemoHeight px.
#pragma once

#include <cstdint>

#include "marro/canvas/canvas.h"

namespace demo {

inline constexpr int32_t kDemoWidth = 720;
inline constexpr int32_t kDemoHeight = 560;

// Draws the scene on a canvas whose target (a capture, say) has the demo size
// at scale 1. Fonts, images and surfaces it makes are released again.
void DrawDemoScene(marro::TMarroCanvas& Canvas);

}  // namespace demo
