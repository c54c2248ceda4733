#include "marro/control/custom_control.h"

namespace marro {

using namespace widgets;

const TMessageMap& TMarroCustomControl::ClassMessageMap() {
  static const TMessageMap map(&TMarroControlBase::ClassMessageMap(),
                               {
                                   MessageEntry(CM_MOUSELEAVE, &TMarroCustomControl::CMMouseLeave),
                               });
  return map;
}

TMarroCustomControl::TMarroCustomControl(TComponent* AOwner) : TMarroControlBase(AOwner) {
  SetTabStop(true);
}

void TMarroCustomControl::SetCursorKind(uint8_t Kind) {
  static constexpr TCursor kCursors[] = {crDefault, crHandPoint, crIBeam, crCross, crSizeAll};
  SetCursor(Kind < std::size(kCursors) ? kCursors[Kind] : crDefault);
}

void TMarroCustomControl::CMMouseLeave(TLMessage& M) {
  InheritedMessage(M);
  MouseLeft();
}

}  // namespace marro
