// The canvas-hosting control with a mouse-left notification and the mapping
// of the view's cursor kinds to the widget library's cursors.
#pragma once

#include <cstdint>

#include "marro/control/control_base.h"

namespace marro {

class TMarroCustomControl : public TMarroControlBase {
  VOL_MESSAGE_MAP(TMarroCustomControl, TMarroControlBase)

 public:
  explicit TMarroCustomControl(widgets::TComponent* AOwner);

  // 0 default, 1 hand point, 2 I-beam, 3 cross, 4 size-all; others default.
  void SetCursorKind(uint8_t Kind);

 protected:
  // The mouse left the control.
  virtual void MouseLeft() {}

  void CMMouseLeave(widgets::TLMessage& M);
};

}  // namespace marro
