// The glyphs the tree draws itself: expand buttons and check boxes.
#pragma once

#include <cstdint>

namespace vorel {

enum TVRButtonStyle : uint8_t { bsRectangle, bsTriangle };

class TTreeRenderer {
 public:
  explicit TTreeRenderer(TVRButtonStyle AButtonStyle) : ButtonStyle(AButtonStyle) {}

  TVRButtonStyle ButtonStyle;
  bool Dark = false;
};

}  // namespace vorel
