// The application's hint machinery: when the mouse rests on a control that
// shows hints, the control is asked for its hint (CM_HINTSHOW) and the
// answer shown in a hint window; moving out of the hint's area or leaving
// the control hides it.
#pragma once

#include <cstdint>
#include <memory>

#include "widgets/hint_window.h"
#include "widgets/lcl_type.h"

namespace widgets {

class TControl;

class TApplicationHints {
 public:
  TApplicationHints();
  ~TApplicationHints();
  TApplicationHints(const TApplicationHints&) = delete;
  TApplicationHints& operator=(const TApplicationHints&) = delete;

  // How long the mouse rests before the hint shows (milliseconds).
  uint32_t HintPause = 500;

  // The mouse moved to ClientPos over Control: a hint whose area the mouse
  // left goes, and the rest timer starts again.
  void MouseMoved(TControl* Control, const TPoint& ClientPos);
  // The mouse left Control.
  void MouseLeft(TControl* Control);
  // Control is going away: no hint for it may stay.
  void ControlDestroying(TControl* Control);
  // The rest timer ran out: asks the control under the mouse for its hint
  // and shows it. Returns whether a hint shows.
  bool HintTimerExpired();
  void HideHint();
  // A menu opened (or closed): while one is open no hint shows, since it
  // would stay above the menu and cover its entries; one that showed goes.
  void MenuOpened();
  void MenuClosed();

  THintWindow* HintWindow() const { return window_.get(); }
  TControl* HintControl() const { return hintControl_; }

 private:
  void StopTimer();

  TControl* control_ = nullptr;      // the control under the mouse
  TPoint cursorPos_;                 // client coordinates of control_
  TControl* hintControl_ = nullptr;  // the control whose hint shows
  TRect cursorRect_;                 // where the showing hint stays valid
  std::unique_ptr<THintWindow> window_;
  unsigned timer_ = 0;  // GLib source of the rest timer
  int32_t menusOpen_ = 0;
};

// The one hint machinery of the application.
TApplicationHints& ApplicationHints();

}  // namespace widgets
