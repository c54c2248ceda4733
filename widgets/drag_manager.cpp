// The drag manager and the drag members of TControl.
#include "widgets/drag_manager.h"

#include <cstdlib>

#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace widgets {

// --- drag objects ---

TObject* TDragObject::EventSource() {
  if (autoCreated_ && control_ != nullptr) return control_;
  return this;
}

TCursor TDragObject::GetDragCursor(bool Accepted, int32_t, int32_t) {
  if (!Accepted) return crNoDrop;
  return control_ != nullptr ? control_->DragCursor() : crDrag;
}

TCursor TDragDockObject::GetDragCursor(bool, int32_t, int32_t) {
  return crDefault;
}

// --- finding the target ---

namespace {

// The deepest visible, enabled control of Parent under the screen point (the
// later of two overlapping children lies on top); Parent when no child is.
TControl* ControlAt(TWinControl* Parent, TPoint ScreenPos) {
  const TPoint p = Parent->ScreenToClient(ScreenPos);
  for (int32_t i = Parent->ControlCount() - 1; i >= 0; --i) {
    TControl* c = Parent->Controls(i);
    if (!c->Visible() || !c->Enabled() || !c->BoundsRect().Contains(p)) continue;
    if (auto* w = dynamic_cast<TWinControl*>(c)) return ControlAt(w, ScreenPos);
    return c;
  }
  return Parent;
}

bool WindowHolds(TWinControl* Window, TPoint ScreenPos) {
  if (!Window->Visible() || !Window->Enabled()) return false;
  const TPoint origin = Window->ClientOrigin();
  const TRect client = Window->GetClientRect();
  return Bounds(origin.X, origin.Y, client.Width(), client.Height()).Contains(ScreenPos);
}

}  // namespace

TControl* FindDragTarget(TPoint ScreenPos, TControl* Also) {
  if (Screen != nullptr) {
    for (int32_t i = 0; i < Screen->FormCount(); ++i) {
      TCustomForm* form = Screen->Forms(i);
      if (form->IsVisible() && WindowHolds(form, ScreenPos)) return ControlAt(form, ScreenPos);
    }
  }
  if (Also != nullptr) {
    TWinControl* top = GetTopParent(Also);
    if (top != nullptr && WindowHolds(top, ScreenPos)) return ControlAt(top, ScreenPos);
  }
  return nullptr;
}

// --- the manager ---

TDragManager::TDragManager() = default;
TDragManager::~TDragManager() = default;

TDragManager& DragManager() {
  static TDragManager manager;
  return manager;
}

void TDragManager::DragStart(TControl* Control, bool Immediate, int32_t Threshold) {
  if (Control == nullptr || IsDragging()) return;
  source_ = Control;
  started_ = false;
  docking_ = Control->DragKind() == dkDock;
  accepted_ = false;
  threshold_ = Threshold >= 0 ? Threshold : GetSystemMetrics(SM_CXDRAG);
  if (!haveMousePos_) GetCursorPos(lastMousePos_);
  startPos_ = lastMousePos_;
  if (Immediate) Start();
}

void TDragManager::Start() {
  TControl* source = source_;
  started_ = true;
  TDragObject* object = nullptr;
  try {
    if (docking_)
      source->DoStartDock(object);
    else
      source->DoStartDrag(object);
  } catch (...) {
    // A start event that fails leaves no drag behind.
    if (source_ == source) {
      source_ = nullptr;
      started_ = false;
    }
    throw;
  }
  // The start event may have ended the drag (EndDrag) or freed the source.
  if (source_ != source || !started_) return;
  if (object == nullptr) {
    if (docking_)
      ownObject_ = std::make_unique<TDragDockObject>(source);
    else
      ownObject_ = std::make_unique<TDragControlObject>(source);
    ownObject_->autoCreated_ = true;
    object = ownObject_.get();
  }
  object_ = object;
  object_->DragPos = lastMousePos_;
  savedScreenCursor_ = Screen != nullptr ? Screen->Cursor() : crDefault;
  MoveTo(lastMousePos_);
}

LRESULT TDragManager::SendDragMessage(TControl* Target, TDragMessage Msg, TPoint ScreenPos) {
  TDragRec rec;
  rec.Pos = ScreenPos;
  rec.Source = object_;
  rec.Target = Target;
  rec.Docking = docking_;
  return Target->Perform(CM_DRAG, Msg, reinterpret_cast<LPARAM>(&rec));
}

void TDragManager::MoveTo(TPoint ScreenPos) {
  object_->DragPos = ScreenPos;
  // No dock sites: a dock operation asks no control.
  TControl* target = nullptr;
  if (!docking_) {
    target = FindDragTarget(ScreenPos, source_);
    if (target != nullptr) {
      if (LRESULT other = SendDragMessage(target, dmFindTarget, ScreenPos); other != 0)
        target = reinterpret_cast<TControl*>(other);
      if (!IsDragging() || object_ == nullptr) return;
    }
  }
  if (target != object_->DragTarget) {
    if (TControl* old = object_->DragTarget) {
      object_->DragTarget = nullptr;
      SendDragMessage(old, dmDragLeave, ScreenPos);
      if (!IsDragging() || object_ == nullptr) return;
    }
    object_->DragTarget = target;
    accepted_ = false;
    if (target != nullptr) {
      object_->DragTargetPos = target->ScreenToClient(ScreenPos);
      SendDragMessage(target, dmDragEnter, ScreenPos);
      if (!IsDragging() || object_ == nullptr) return;
    }
  }
  if (TControl* t = object_->DragTarget) {
    object_->DragTargetPos = t->ScreenToClient(ScreenPos);
    accepted_ = SendDragMessage(t, dmDragMove, ScreenPos) != 0;
    if (!IsDragging() || object_ == nullptr) return;
  } else {
    accepted_ = false;
  }
  ShowCursor();
}

void TDragManager::ShowCursor() {
  if (Screen == nullptr || object_ == nullptr) return;
  const TPoint p = object_->DragTargetPos;
  Screen->SetCursor(object_->GetDragCursor(accepted_, p.X, p.Y));
}

void TDragManager::DragStop(bool Drop) {
  if (!IsDragging()) return;
  if (!started_) {
    source_ = nullptr;
    return;
  }
  Finish(Drop);
}

void TDragManager::Finish(bool Drop) {
  TControl* source = source_;
  TDragObject* object = object_;
  std::unique_ptr<TDragObject> own = std::move(ownObject_);
  const bool docking = docking_;
  // The state goes first: what the events do (a button-up the source sends
  // itself, a new drag) is no part of this drag.
  source_ = nullptr;
  started_ = false;
  object_ = nullptr;
  const bool accepted = accepted_;
  accepted_ = false;
  if (Screen != nullptr) Screen->SetCursor(savedScreenCursor_);
  if (object == nullptr) return;  // the start event ended the drag

  TControl* target = object->DragTarget;
  const TPoint pos = object->DragPos;
  bool dropped = false;
  if (target != nullptr) {
    // The target hears that the drag left it; when it accepted, the drop
    // follows.
    TDragRec rec;
    rec.Pos = pos;
    rec.Source = object;
    rec.Target = target;
    rec.Docking = docking;
    target->Perform(CM_DRAG, dmDragLeave, reinterpret_cast<LPARAM>(&rec));
    if (Drop && accepted) {
      target->Perform(CM_DRAG, dmDragDrop, reinterpret_cast<LPARAM>(&rec));
      dropped = true;
    }
  }
  object->Dropped = dropped;
  object->Cancelled = !dropped;
  if (!dropped) source->DragCanceled();
  const TPoint at = dropped ? target->ScreenToClient(pos) : source->ScreenToClient(pos);
  TObject* endTarget = dropped ? target : nullptr;
  if (docking)
    source->DoEndDock(endTarget, at.X, at.Y);
  else
    source->DoEndDrag(endTarget, at.X, at.Y);
}

bool TDragManager::PreviewMessage(TControl* Sender, const TLMessage& Message) {
  const uint32_t msg = Message.Msg;
  const bool mouse = msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL &&
                     msg != WM_MOUSEHWHEEL;
  if (mouse) {
    lastMousePos_ =
        Sender->ClientToScreen({GET_X_LPARAM(Message.LParam), GET_Y_LPARAM(Message.LParam)});
    haveMousePos_ = true;
  }
  if (!IsDragging()) return false;
  if (mouse) {
    switch (msg) {
      case WM_MOUSEMOVE:
        if (!started_) {
          if (std::abs(lastMousePos_.X - startPos_.X) <= threshold_ &&
              std::abs(lastMousePos_.Y - startPos_.Y) <= threshold_)
            return false;
          Start();
          return true;
        }
        MoveTo(lastMousePos_);
        return true;
      case WM_LBUTTONUP:
      case WM_MBUTTONUP:
      case WM_RBUTTONUP:
        // A release before the threshold was a click, and the control has it.
        if (!started_) {
          source_ = nullptr;
          return false;
        }
        Finish(true);
        return true;
      default:
        return started_;
    }
  }
  if (!started_) return false;
  if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN || msg == WM_KEYUP || msg == WM_SYSKEYUP) {
    const uint16_t key = LOWORD(Message.WParam);
    if (key == VK_ESCAPE) {
      if (msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN) Finish(false);
      return true;
    }
    // Shift and Control choose between moving and copying: the target is
    // asked again.
    if (key == VK_SHIFT || key == VK_CONTROL) {
      MoveTo(lastMousePos_);
      return true;
    }
  }
  if (msg == CM_CANCELMODE) Finish(false);
  return false;
}

void TDragManager::ControlDestroying(TControl* Control) {
  if (Control == nullptr) return;
  if (Control == source_) {
    source_ = nullptr;
    started_ = false;
    object_ = nullptr;
    ownObject_.reset();
    accepted_ = false;
    if (Screen != nullptr) Screen->SetCursor(savedScreenCursor_);
    return;
  }
  if (object_ != nullptr && object_->DragTarget == Control) {
    object_->DragTarget = nullptr;
    accepted_ = false;
  }
}

// --- TControl's part ---

void TControl::BeginDrag(bool Immediate, int32_t Threshold) {
  DragManager().DragStart(this, Immediate, Threshold);
}

void TControl::EndDrag(bool Drop) {
  if (Dragging()) DragManager().DragStop(Drop);
}

bool TControl::Dragging() const {
  return DragManager().DragControl() == this;
}

void TControl::BeginAutoDrag() {
  BeginDrag(false);
}

void TControl::DoStartDrag(TDragObject*& DragObject) {
  if (OnStartDrag) OnStartDrag(this, DragObject);
}

void TControl::DoEndDrag(TObject* Target, int32_t X, int32_t Y) {
  if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}

void TControl::DoStartDock(TDragObject*& DragObject) {
  if (OnStartDock) OnStartDock(this, DragObject);
}

void TControl::DoEndDock(TObject* Target, int32_t X, int32_t Y) {
  if (OnEndDock) OnEndDock(this, Target, X, Y);
}

void TControl::DragOver(TObject* Source, int32_t X, int32_t Y, TDragState State, bool& Accept) {
  Accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, Source, X, Y, State, Accept);
}

void TControl::DragDrop(TObject* Source, int32_t X, int32_t Y) {
  if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TControl::CMDrag(TLMessage& M) {
  const auto* rec = reinterpret_cast<const TDragRec*>(M.LParam);
  if (rec == nullptr || rec->Source == nullptr) return;
  const TPoint p = ScreenToClient(rec->Pos);
  TObject* source = rec->Source->EventSource();
  switch (static_cast<TDragMessage>(M.WParam)) {
    case dmDragEnter:
    case dmDragLeave:
    case dmDragMove: {
      static const TDragState states[] = {dsDragEnter, dsDragLeave, dsDragMove};
      bool accept = false;
      DragOver(source, p.X, p.Y, states[M.WParam], accept);
      M.Result = accept ? 1 : 0;
      break;
    }
    case dmDragDrop:
      DragDrop(source, p.X, p.Y);
      break;
    case dmDragCancel:
      break;
    case dmFindTarget:
      M.Result = reinterpret_cast<LRESULT>(this);
      break;
  }
}

}  // namespace widgets
