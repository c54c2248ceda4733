#include "marro/base/types.h"

#include <algorithm>
#include <cmath>

namespace marro {

TMarroPosition& TMarroPosition::SnapToPixels() {
  const double right = double(X) + double(Width);
  const double bottom = double(Y) + double(Height);
  // std::nearbyint rounds half to even in the default rounding mode.
  X = static_cast<float>(std::nearbyint(X));
  Y = static_cast<float>(std::nearbyint(Y));
  Width = static_cast<float>(std::nearbyint(right) - X);
  Height = static_cast<float>(std::nearbyint(bottom) - Y);
  return *this;
}

void TMarroContainingBlock::Init() {
  Width = RenderWidth = Height = MarroTypedSize(0, mskAuto);
  MinWidth = MaxWidth = MinHeight = MaxHeight = MarroTypedSize(0, mskNone);
  ContextIndex = 0;
  SizeMode = 0;
}

TMarroContainingBlock TMarroContainingBlock::NewWidth(float AWidth, uint32_t Mode) const {
  TMarroContainingBlock result = *this;
  result.RenderWidth.Value = AWidth - (Width.Value - RenderWidth.Value);
  result.Width.Value = AWidth;
  result.SizeMode = Mode | (SizeMode & (msmMeasuring | msmIntrinsic));
  return result;
}

TMarroContainingBlock TMarroContainingBlock::NewWidthHeight(float AWidth, float AHeight,
                                                            uint32_t Mode) const {
  TMarroContainingBlock result = NewWidth(AWidth, Mode);
  result.Height.Value = AHeight;
  return result;
}

bool IsBinaryContent(std::string_view Text) {
  const size_t n = std::min<size_t>(Text.size(), 4096);
  for (size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(Text[i]);
    if (c < 32 && (c < 9 || c > 13)) return true;
  }
  return false;
}

}  // namespace marro
