// Panels and timers.
#pragma once

#include <cstdint>

#include "widgets/controls.h"

namespace widgets {

// A painted area that holds other controls, with optional bevels and a
// centred caption.
class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* AOwner);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut Value);
  int32_t BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int32_t Value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment Value);

 protected:
  void Paint() override;
  void AdjustClientRect(TRect& ARect) const override;
  void TextChanged() override;

 private:
  int32_t BevelSize() const;

  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int32_t bevelWidth_ = 1;
  TAlignment alignment_ = taCenter;
};

class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

// Calls OnTimer every Interval milliseconds while Enabled, on the GUI thread.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent Value);

 protected:
  virtual void Timer();

 private:
  void UpdateTimer();
  static int Fired(void* self);

  uint32_t interval_ = 1000;
  bool enabled_ = true;
  TNotifyEvent onTimer_;
  unsigned source_ = 0;
};

}  // namespace widgets
