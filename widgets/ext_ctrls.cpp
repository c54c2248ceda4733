#include "widgets/ext_ctrls.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>

#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

// --- TCustomPanel ---

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  IncludeStyle(csAcceptsControls);
  SetBounds(0, 0, 170, 50);
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  bevelOuter_ = Value;
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
  bevelInner_ = Value;
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetBevelWidth(int32_t Value) {
  bevelWidth_ = std::max(Value, 1);
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetAlignment(TAlignment Value) {
  alignment_ = Value;
  Invalidate();
}

void TCustomPanel::TextChanged() {
  TCustomControl::TextChanged();
  Invalidate();
}

int32_t TCustomPanel::BevelSize() const {
  return (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
}

void TCustomPanel::AdjustClientRect(TRect& ARect) const {
  TCustomControl::AdjustClientRect(ARect);
  int32_t b = BevelSize();
  ARect.Left += b;
  ARect.Top += b;
  ARect.Right -= b;
  ARect.Bottom -= b;
}

void TCustomPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = GetClientRect();
  c.Brush.Color = GetColorResolvingParent();
  c.Brush.Style = bsSolid;
  c.FillRect(r);
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    TColor topLeft = cut == bvLowered ? clBtnShadow : clBtnHighlight;
    TColor bottomRight = cut == bvLowered ? clBtnHighlight : clBtnShadow;
    if (cut == bvSpace) topLeft = bottomRight = GetColorResolvingParent();
    for (int32_t i = 0; i < bevelWidth_; ++i) {
      c.Pen.Color = topLeft;
      c.MoveTo(r.Left, r.Bottom - 1);
      c.LineTo(r.Left, r.Top);
      c.LineTo(r.Right - 1, r.Top);
      c.Pen.Color = bottomRight;
      c.LineTo(r.Right - 1, r.Bottom - 1);
      c.LineTo(r.Left, r.Bottom - 1);
      r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
  };
  bevel(bevelOuter_);
  bevel(bevelInner_);
  std::string text = StripAccelChars(Caption());
  if (!text.empty()) {
    c.Font().SetColor(Font().Color() == clDefault ? clBtnText : Font().Color());
    TSize s = c.TextExtent(text);
    int32_t x = alignment_ == taLeftJustify    ? r.Left + 2
                : alignment_ == taRightJustify ? r.Right - 2 - s.cx
                                               : r.Left + (r.Width() - s.cx) / 2;
    c.Brush.Style = bsClear;
    c.TextOut(x, r.Top + (r.Height() - s.cy) / 2, text);
  }
  TCustomControl::Paint();
}

// --- TTimer ---

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  if (source_) g_source_remove(source_);
}

void TTimer::SetInterval(uint32_t Value) {
  if (interval_ == Value) return;
  interval_ = Value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  onTimer_ = std::move(Value);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (source_) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (enabled_ && interval_ > 0 && onTimer_)
    source_ = g_timeout_add(interval_, reinterpret_cast<GSourceFunc>(&TTimer::Fired), this);
}

int TTimer::Fired(void* self) {
  detail::GuardedCallback([&] { static_cast<TTimer*>(self)->Timer(); });
  return G_SOURCE_CONTINUE;
}

void TTimer::Timer() {
  if (onTimer_) onTimer_(this);
}

}  // namespace widgets
