// The application's hint timer and the hint it shows.
#include "widgets/application_hints.h"

#include <glib.h>

#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/lmessages.h"

namespace widgets {

TApplicationHints::TApplicationHints() = default;

TApplicationHints::~TApplicationHints() {
  StopTimer();
}

TApplicationHints& ApplicationHints() {
  // Made once and never freed, like Application and Screen: controls may go
  // away during the program's exit, after function statics are gone.
  static TApplicationHints* hints = new TApplicationHints();
  return *hints;
}

void TApplicationHints::StopTimer() {
  // g_source_remove must not see an id twice, so the id goes to 0 as soon as the source is
  // removed.
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
}

void TApplicationHints::MouseMoved(TControl* Control, const TPoint& ClientPos) {
  if (hintControl_ != nullptr && (Control != hintControl_ || !cursorRect_.Contains(ClientPos)))
    HideHint();
  control_ = Control;
  cursorPos_ = ClientPos;
  StopTimer();
  // hintControl_ is still set here only when the mouse stayed inside cursorRect_ of the showing
  // hint; that hint stays and needs no new timer.
  if (Control == nullptr || !Control->ShowHint() || hintControl_ != nullptr) return;
  if (!Application || !Application->UsesGtk()) return;  // tests call HintTimerExpired
  timer_ = g_timeout_add(
      HintPause,
      [](gpointer self) -> gboolean {
        auto* hints = static_cast<TApplicationHints*>(self);
        // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; otherwise the
        // StopTimer in HintTimerExpired would remove the source while it runs.
        hints->timer_ = 0;
        // An exception must not unwind through GLib's C frames.
        try {
          hints->HintTimerExpired();
        } catch (...) {
          hints->HideHint();
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

void TApplicationHints::MouseLeft(TControl* Control) {
  if (Control != control_ && Control != hintControl_) return;
  StopTimer();
  HideHint();
  control_ = nullptr;
}

void TApplicationHints::ControlDestroying(TControl* Control) {
  if (Control == control_ || Control == hintControl_) MouseLeft(Control);
  if (Control == control_) control_ = nullptr;
}

// The hint starts with defaults taken from the control; the CM_HINTSHOW handler may change info,
// and a nonzero result cancels the hint.
bool TApplicationHints::HintTimerExpired() {
  StopTimer();
  TControl* control = control_;
  if (control == nullptr || !control->ShowHint() || menusOpen_ > 0) return false;
  THintInfo info;
  info.HintControl = control;
  info.CursorPos = cursorPos_;
  info.CursorRect = control->ClientRect();
  const TPoint screenPos = control->ClientToScreen(cursorPos_);
  info.HintPos = TPoint{screenPos.X, screenPos.Y + 20};
  info.HintStr = control->Hint();
  if (control->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)) != 0) return false;
  std::unique_ptr<THintWindow> window;
  if (info.UseHintWindowClass && info.HintWindowClass) window = info.HintWindowClass();
  if (!window) window = std::make_unique<THintWindow>();
  TRect r = window->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
  if (r.IsEmpty()) return false;
  HideHint();
  // CalcHintRect supplies only the size; the position comes from HintPos. With HintPos (100, 220)
  // and an 80 by 18 hint the window covers (100, 220) to (180, 238).
  r = Rect(info.HintPos.X, info.HintPos.Y, info.HintPos.X + r.Width(), info.HintPos.Y + r.Height());
  window_ = std::move(window);
  // Set after HideHint, which clears both hintControl_ and cursorRect_.
  hintControl_ = control;
  cursorRect_ = info.CursorRect;
  window_->ActivateHint(r, info.HintStr);
  return true;
}

void TApplicationHints::MenuOpened() {
  ++menusOpen_;
  StopTimer();
  HideHint();
}

// Menus may nest, so hints return only when the count is back at 0; a close without an open is
// ignored.
void TApplicationHints::MenuClosed() {
  if (menusOpen_ > 0) --menusOpen_;
}

void TApplicationHints::HideHint() {
  if (window_) window_->ReleaseHandle();
  window_.reset();
  hintControl_ = nullptr;
  cursorRect_ = TRect{};
}

}  // namespace widgets
