// The glyphs the tree draws itself as vector shapes: expand buttons, check
// boxes and radio buttons, the sort arrow, the scroll button and the drop mark.
#pragma once

#include <cstdint>
#include <functional>

#include "marro/base/web_color.h"
#include "widgets/lcl_type.h"

namespace marro {
class TMarroDrawingCanvas;
}

namespace vorel {

enum TVRButtonStyle : uint8_t { bsRectangle, bsTriangle };

class TTreeRenderer {
 public:
  explicit TTreeRenderer(TVRButtonStyle AButtonStyle) : ButtonStyle(AButtonStyle) {}

  void DrawExpandButton(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R, bool Expanded,
                        bool Hot) const;
  // Without Descending the apex points up.
  void DrawSortArrow(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                     bool Descending) const;
  void DrawScrollButton(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                        bool PointingLeft) const;
  // A bar on the row edge: the top edge of R when Above, else its bottom.
  void DrawDropMark(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R, bool Above,
                    const marro::TMarroWebColor& Color) const;
  // Index 1 .. 24: 1-4 radio unchecked, 5-8 radio checked, 9-12 box
  // unchecked, 13-16 box checked, 17-20 mixed, 21-24 box without mark; each
  // as normal, hot, pressed, disabled.
  void DrawCheckGlyph(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                      int32_t Index) const;

  // True when the system window colour is dark (relative luminance below one half).
  static bool IsWindowDark();

  TVRButtonStyle ButtonStyle;
  bool Dark = false;
};

// The platform theme's check-box size in pixels at PixelsPerInch, supplied by
// the widget layer's theme services; 0 while no provider is installed, and the
// tree then draws its own 16-pixel glyphs scaled.
using TThemedCheckBoxSizeProvider = std::function<int32_t(int32_t PixelsPerInch)>;
void SetThemedCheckBoxSizeProvider(TThemedCheckBoxSizeProvider Provider);
int32_t ThemedCheckBoxSize(int32_t PixelsPerInch);

}  // namespace vorel
