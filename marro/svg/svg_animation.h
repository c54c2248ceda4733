// SMIL animation of SVG documents. The renderer holds one animation set per
// document that animates; until animation is compiled, no document has one.
#pragma once

#include <cstdint>

namespace marro {

// All animations of one document.
class TMarroSvgAnimationSet {
 public:
  TMarroSvgAnimationSet() = default;
  TMarroSvgAnimationSet(const TMarroSvgAnimationSet&) = delete;
  TMarroSvgAnimationSet& operator=(const TMarroSvgAnimationSet&) = delete;
};

// Which element an animation was written as.
enum TMarroSvgAnimKind : uint8_t { akAnimate = 0, akAnimateTransform = 1, akSet = 2 };

}  // namespace marro
