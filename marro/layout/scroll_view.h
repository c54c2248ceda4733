// The scroll state of a box whose overflow is scroll or auto: its viewport
// (the content box at the last size pass), how far its content reaches and
// the offsets, always clamped to 0 .. the maximum of their axis.
#pragma once

#include "marro/base/types.h"

namespace marro {

class TMarroScrollView {
 public:
  TMarroScrollView(const TMarroPosition& AViewport, const TMarroSizeF& Content)
      : Viewport(AViewport), ContentWidth(Content.Width), ContentHeight(Content.Height) {}

  float GetScrollX() const { return ScrollX; }
  float GetScrollY() const { return ScrollY; }
  float GetMaxScrollX() const;
  float GetMaxScrollY() const;
  // New viewport and content; the offsets are clamped to the new maxima.
  void Update(const TMarroPosition& AViewport, const TMarroSizeF& Content);
  bool CanScrollX(float Delta) const;
  bool CanScrollY(float Delta) const;
  // The distance actually moved.
  float ScrollByX(float Delta);
  float ScrollByY(float Delta);

  TMarroPosition Viewport;
  float ContentWidth;
  float ContentHeight;
  float ScrollX = 0;
  float ScrollY = 0;
};

}  // namespace marro
