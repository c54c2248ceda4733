#include "marro/base/gradient_layer.h"

namespace marro {

void InitColorPoint(TMarroColorPoint& Point, float Offset, const TMarroWebColor& Color) {
  Point.Offset = Offset;
  Point.Color = Color;
  Point.HintOffset = 0;
  Point.HasHint = false;
}

}  // namespace marro
