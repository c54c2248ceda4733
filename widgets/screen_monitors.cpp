// The screen's monitors and the scaling of forms between resolutions.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "widgets/forms.h"
#include "widgets/lcl_intf.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

// Right and Bottom are exclusive: x 1920 with width 1280 gives Right 3200, the first column past
// the monitor.
TRect ToRect(const GdkRectangle& r) {
  return {r.x, r.y, r.x + r.width, r.y + r.height};
}

// Describes the whole screen as a single primary monitor, for when GTK is not in use or gives no
// monitor object.
TMonitor DefaultMonitor() {
  TMonitor m;
  TSize size = detail::ScreenSize();
  m.BoundsRect = {0, 0, size.cx, size.cy};
  m.WorkareaRect = m.BoundsRect;
  m.PixelsPerInch = detail::ScreenPixelsPerInch();
  m.Primary = true;
  return m;
}

// Multiplies as double, so value * toPPI cannot overflow 32 bits. In the default rounding mode
// halves go to the even number: from 96 to 144, 5 becomes 7.5 and then 8, but 3 becomes 4.5 and
// then 4. fromPPI must not be 0, which AutoAdjustLayout checks beforehand.
int32_t Scale(int32_t value, int32_t fromPPI, int32_t toPPI) {
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(value) * toPPI / fromPPI));
}

}  // namespace

int32_t TScreen::MonitorCount() const {
  if (!detail::UsingGtk()) return 1;
  GdkDisplay* d = gdk_display_get_default();
  // Never below 1, so that Monitors(0), the fallback of the lookups below, is always a valid
  // index.
  return d ? std::max(gdk_display_get_n_monitors(d), 1) : 1;
}

TMonitor TScreen::Monitors(int32_t index) const {
  if (index < 0 || index >= MonitorCount())
    throw EInvalidOperation("Monitor index out of range: " + std::to_string(index));
  GdkDisplay* d = detail::UsingGtk() ? gdk_display_get_default() : nullptr;
  GdkMonitor* g = d ? gdk_display_get_monitor(d, index) : nullptr;
  if (!g) return DefaultMonitor();
  TMonitor m;
  m.MonitorNum = index;
  GdkRectangle r;
  gdk_monitor_get_geometry(g, &r);
  m.BoundsRect = ToRect(r);
  gdk_monitor_get_workarea(g, &r);
  m.WorkareaRect = ToRect(r);
  m.ScaleFactor = std::max(gdk_monitor_get_scale_factor(g), 1);
  m.PixelsPerInch = detail::ScreenPixelsPerInch();
  // When the display names no primary monitor, the first one takes the role, so PrimaryMonitor
  // still finds a match.
  m.Primary = gdk_monitor_is_primary(g) || (index == 0 && !gdk_display_get_primary_monitor(d));
  return m;
}

TMonitor TScreen::PrimaryMonitor() const {
  for (int32_t i = 0; i < MonitorCount(); ++i)
    if (TMonitor m = Monitors(i); m.Primary) return m;
  return Monitors(0);
}

TMonitor TScreen::MonitorFromPoint(TPoint p) const {
  TMonitor best = Monitors(0);
  int64_t bestDistance = std::numeric_limits<int64_t>::max();
  for (int32_t i = 0; i < MonitorCount(); ++i) {
    TMonitor m = Monitors(i);
    const TRect& b = m.BoundsRect;
    // Distance to the monitor along one axis, 0 inside it. Because Right is exclusive, 1 is added
    // beyond it: with Right 1920, a point at 1919 gives 0 and one at 1920 gives 1.
    int64_t dx = p.X < b.Left ? b.Left - p.X : p.X >= b.Right ? p.X - b.Right + 1 : 0;
    int64_t dy = p.Y < b.Top ? b.Top - p.Y : p.Y >= b.Bottom ? p.Y - b.Bottom + 1 : 0;
    // Squared distances order the same as real ones, so no root is needed. The strict comparison
    // keeps the lower index on a tie.
    if (dx * dx + dy * dy < bestDistance) {
      bestDistance = dx * dx + dy * dy;
      best = m;
    }
  }
  return best;
}

// Picks the monitor that shares the largest area with the form. bestArea starts at -1 so that even
// an overlap of 0 is recorded; if it is still 0 after the loop, the form touches no monitor and
// the one nearest its centre is taken.
TMonitor TScreen::MonitorFromWindow(const TCustomForm* form) const {
  if (!form) return PrimaryMonitor();
  TMonitor best = PrimaryMonitor();
  int64_t bestArea = -1;
  TRect f = form->BoundsRect();
  for (int32_t i = 0; i < MonitorCount(); ++i) {
    TMonitor m = Monitors(i);
    TRect x;
    int64_t area =
        IntersectRect(x, f, m.BoundsRect) ? static_cast<int64_t>(x.Width()) * x.Height() : 0;
    if (area > bestArea) {
      bestArea = area;
      best = m;
    }
  }
  if (bestArea == 0) return MonitorFromPoint({f.Left + f.Width() / 2, f.Top + f.Height() / 2});
  return best;
}

TPoint TScreen::CursorPos() const {
  TPoint p;
  GetCursorPos(p);
  return p;
}

// Walks the form and all controls below it with an explicit stack instead of recursion. Fonts are
// given the target resolution itself, not a ratio, so repeating the call with the same ToPPI sets
// the same value again.
void TCustomForm::ScaleFontsPPI(int32_t ToPPI) {
  if (ToPPI <= 0) return;
  std::vector<TControl*> stack{this};
  while (!stack.empty()) {
    TControl* c = stack.back();
    stack.pop_back();
    c->Font().SetPixelsPerInch(ToPPI);
    if (auto* w = dynamic_cast<TWinControl*>(c))
      for (int32_t i = 0; i < w->ControlCount(); ++i) stack.push_back(w->Controls(i));
  }
}

void TCustomForm::AutoAdjustLayout(int32_t fromPPI, int32_t ToPPI) {
  if (fromPPI <= 0 || ToPPI <= 0 || fromPPI == ToPPI) return;
  DisableAlign();
  try {
    std::vector<TControl*> stack;
    // Only the children go on the stack; the form is resized separately, after them. Each control
    // is scaled once, within its parent: Left 40 from 96 to 144 becomes 60.
    for (int32_t i = 0; i < ControlCount(); ++i) stack.push_back(Controls(i));
    while (!stack.empty()) {
      TControl* c = stack.back();
      stack.pop_back();
      c->SetBounds(Scale(c->Left(), fromPPI, ToPPI), Scale(c->Top(), fromPPI, ToPPI),
                   Scale(c->Width(), fromPPI, ToPPI), Scale(c->Height(), fromPPI, ToPPI));
      TControlBorderSpacing& s = c->BorderSpacing();
      s.SetLeft(Scale(s.Left(), fromPPI, ToPPI));
      s.SetTop(Scale(s.Top(), fromPPI, ToPPI));
      s.SetRight(Scale(s.Right(), fromPPI, ToPPI));
      s.SetBottom(Scale(s.Bottom(), fromPPI, ToPPI));
      s.SetAround(Scale(s.Around(), fromPPI, ToPPI));
      if (auto* w = dynamic_cast<TWinControl*>(c))
        for (int32_t i = 0; i < w->ControlCount(); ++i) stack.push_back(w->Controls(i));
    }
    // The form keeps its position on the screen; only its size is scaled.
    SetBounds(Left(), Top(), Scale(Width(), fromPPI, ToPPI), Scale(Height(), fromPPI, ToPPI));
  } catch (...) {
    EnableAlign();
    throw;
  }
  ScaleFontsPPI(ToPPI);
  SetPixelsPerInch(ToPPI);
  EnableAlign();
}

}  // namespace widgets
