/*
 * Keeps a scroll offset per axis between 0 and the content size minus the viewport size, reports
 * whether a move would change it, and returns the distance really moved.
 */
#include "marro/layout/scroll_view.h"

#include <algorithm>

namespace marro {

namespace {

float Clamp(float Value, float Max) {
  if (Value < 0) return 0;
  return Value > Max ? Max : Value;
}

}  // namespace

float TMarroScrollView::GetMaxScrollX() const {
  return std::max(0.0f, ContentWidth - Viewport.Width);
}

float TMarroScrollView::GetMaxScrollY() const {
  return std::max(0.0f, ContentHeight - Viewport.Height);
}

// The sizes are stored before clamping because the maxima are computed from them. If content
// shrinks from 500 to 350 in a viewport of 200, an offset of 300 drops to 150.
void TMarroScrollView::Update(const TMarroPosition& AViewport, const TMarroSizeF& Content) {
  Viewport = AViewport;
  ContentWidth = Content.Width;
  ContentHeight = Content.Height;
  ScrollX = Clamp(ScrollX, GetMaxScrollX());
  ScrollY = Clamp(ScrollY, GetMaxScrollY());
}

bool TMarroScrollView::CanScrollX(float Delta) const {
  return ContentWidth != 0 && Clamp(ScrollX + Delta, GetMaxScrollX()) != ScrollX;
}

bool TMarroScrollView::CanScrollY(float Delta) const {
  return ContentHeight != 0 && Clamp(ScrollY + Delta, GetMaxScrollY()) != ScrollY;
}

// With a maximum of 300, moving by 50 from 280 returns 20, so a caller can tell how much of Delta
// was left unused.
float TMarroScrollView::ScrollByX(float Delta) {
  if (ContentWidth == 0) return 0;
  const float Old = ScrollX;
  ScrollX = Clamp(ScrollX + Delta, GetMaxScrollX());
  return ScrollX - Old;
}

float TMarroScrollView::ScrollByY(float Delta) {
  if (ContentHeight == 0) return 0;
  const float Old = ScrollY;
  ScrollY = Clamp(ScrollY + Delta, GetMaxScrollY());
  return ScrollY - Old;
}

}  // namespace marro
