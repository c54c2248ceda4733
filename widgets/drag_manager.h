// Drag and drop between the controls of the program, and the start and end of
// a dock operation.
//
// A drag begins with TControl::BeginDrag (or a left press on a control whose
// DragMode is automatic). Until the mouse has moved past the drag threshold
// the press stays an ordinary press: its moves and its release reach the
// control. Once past it, the drag starts (the source's OnStartDrag, or
// OnStartDock for DragKind dock), the drag manager takes the mouse and
// Escape, and the control under the pointer receives CM_DRAG messages
// (enter, move, leave, drop) and answers whether it accepts; the cursor
// follows the answer. A release over a control that accepts drops there; a
// release anywhere else, Escape, or EndDrag (false) cancels. Either way the
// source's OnEndDrag (OnEndDock) ends the operation.
//
// The program has no dock sites: a dock operation starts and ends, and the
// controls it passes over are not asked.
//
// Drags stay inside the program; nothing crosses to other programs.
#pragma once

#include <cstdint>
#include <memory>

#include "widgets/lcl_type.h"
#include "widgets/lmessages.h"

namespace widgets {

class TControl;
enum TDragMode : uint8_t { dmManual, dmAutomatic };
enum TDragKind : uint8_t { dkDrag, dkDock };
// Where the drag is as seen from the control it is over.
enum TDragState : uint8_t { dsDragEnter, dsDragLeave, dsDragMove };
// WParam of CM_DRAG.
enum TDragMessage : uint8_t {
  dmDragEnter,
  dmDragLeave,
  dmDragMove,
  dmDragDrop,
  dmDragCancel,
  dmFindTarget
};

// What is dragged. A source's OnStartDrag may supply its own (it stays the
// owner's); otherwise the drag manager makes a TDragControlObject for the
// source control and frees it when the drag ends.
class TDragObject : public TObject {
 public:
  explicit TDragObject(TControl* AControl) : control_(AControl) {}

  TControl* Control() const { return control_; }
  // Made by the drag manager rather than supplied by the source.
  bool AutoCreated() const { return autoCreated_; }
  // What the targets' events see as the source: the dragged control for a
  // drag object the manager made, else the object itself.
  TObject* EventSource();
  // The cursor shown over a target that accepts the drop or refuses it.
  virtual TCursor GetDragCursor(bool Accepted, int32_t X, int32_t Y);

  // The pointer on the screen, the control it is over and the point in that
  // control's client area (updated on every move).
  TPoint DragPos;
  TControl* DragTarget = nullptr;
  TPoint DragTargetPos;
  bool Dropped = false;
  bool Cancelled = false;

 private:
  friend class TDragManager;
  TControl* control_;
  bool autoCreated_ = false;
};

class TDragControlObject : public TDragObject {
 public:
  using TDragObject::TDragObject;
};

// A dock operation's drag object.
class TDragDockObject : public TDragObject {
 public:
  using TDragObject::TDragObject;
  TCursor GetDragCursor(bool Accepted, int32_t X, int32_t Y) override;
};

// LParam of CM_DRAG. The answer (Result) is non-zero when the control accepts
// the drag; for dmFindTarget it is the control that takes the drag (0: the
// one asked).
struct TDragRec {
  TPoint Pos;  // screen
  TDragObject* Source = nullptr;
  TControl* Target = nullptr;
  bool Docking = false;
};

class TDragManager {
 public:
  TDragManager();
  ~TDragManager();
  TDragManager(const TDragManager&) = delete;
  TDragManager& operator=(const TDragManager&) = delete;

  // A drag is waiting for the threshold or running.
  bool IsDragging() const { return source_ != nullptr; }
  // The threshold has been passed (the drag events have started).
  bool Started() const { return started_; }
  TControl* DragControl() const { return source_; }
  TDragObject* DragObject() const { return object_; }
  // The control under the pointer and whether it accepts the drop.
  TControl* Target() const { return object_ ? object_->DragTarget : nullptr; }
  bool Accepted() const { return accepted_; }

  // Begins a drag of Control (ignored while another drag is on). Immediate
  // starts it at once; otherwise it starts when the mouse moves more than
  // Threshold pixels (a negative value: the platform's drag threshold) from
  // where the last mouse message put it.
  void DragStart(TControl* Control, bool Immediate, int32_t Threshold);
  // Ends the drag: with Drop at the control under the pointer when it
  // accepts, else cancelled.
  void DragStop(bool Drop);

  // Every message a control is sent passes here first. While a drag runs the
  // manager takes the mouse and Escape (true: the message is its own);
  // before it starts it watches the moves for the threshold.
  bool PreviewMessage(TControl* Sender, const TLMessage& Message);
  // A control is going: a drag from it ends without events, a drag over it
  // forgets it.
  void ControlDestroying(TControl* Control);

 private:
  void Start();
  void MoveTo(TPoint ScreenPos);
  void Finish(bool Drop);
  LRESULT SendDragMessage(TControl* Target, TDragMessage Msg, TPoint ScreenPos);
  void ShowCursor();

  TControl* source_ = nullptr;
  bool started_ = false;
  bool docking_ = false;
  bool accepted_ = false;
  int32_t threshold_ = 0;
  TPoint startPos_;
  TPoint lastMousePos_;
  bool haveMousePos_ = false;
  TCursor savedScreenCursor_ = crDefault;
  TDragObject* object_ = nullptr;
  std::unique_ptr<TDragObject> ownObject_;
};

TDragManager& DragManager();

// The control under a screen point that a drag would go to: the deepest
// visible, enabled control there on the program's forms (the active form
// first), or on Also's top-level window. nullptr over no window of ours.
TControl* FindDragTarget(TPoint ScreenPos, TControl* Also = nullptr);

}  // namespace widgets
