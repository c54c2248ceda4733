#include "marro/control/control_base.h"

#include "marro/canvas/cairo_canvas.h"
#include "widgets/clipbrd.h"
#include "widgets/forms.h"

namespace marro {

using namespace widgets;

const TMessageMap& TMarroControlBase::ClassMessageMap() {
  static const TMessageMap map(
      &TCustomControl::ClassMessageMap(),
      {
          MessageEntry(WM_ERASEBKGND, &TMarroControlBase::WMEraseBkgnd),
          MessageEntry(CM_PARENTCOLORCHANGED, &TMarroControlBase::CMParentColorChanged),
      });
  return map;
}

TMarroControlBase::TMarroControlBase(TComponent* AOwner) : TCustomControl(AOwner) {
  UpdateControlStyle();
  ownedCanvas_ = CreateCairoCanvas();
  RenderCanvas = ownedCanvas_.get();
  OwnsRenderCanvas = true;
}

TMarroControlBase::TMarroControlBase(TComponent* AOwner, TMarroCanvas* ACanvas)
    : TCustomControl(AOwner) {
  UpdateControlStyle();
  RenderCanvas = ACanvas;
  OwnsRenderCanvas = false;
}

TMarroControlBase::~TMarroControlBase() {
  // The window goes first: no paint may reach a freed canvas.
  DestroyHandle();
  if (OwnsRenderCanvas) ownedCanvas_.reset();
  RenderCanvas = nullptr;
}

// The widget layer never paints a background behind the control.
void TMarroControlBase::UpdateControlStyle() {
  IncludeStyle(csOpaque);
}

TColor TMarroControlBase::EffectiveColor() const {
  TColor c = Color();
  for (const TControl* p = Parent(); (c == clDefault || c == clNone) && p; p = p->Parent())
    c = p->Color();
  if (c == clDefault || c == clNone) c = clForm;
  return ColorToRGB(c);
}

float TMarroControlBase::ScaleFactor() {
  if (TCustomForm* form = GetParentForm(this)) return form->PixelsPerInch() / 96.0f;
  return Screen->PixelsPerInch() / 96.0f;
}

TMarroWebColor TMarroControlBase::GetBackgroundColor() {
  TColor c = EffectiveColor();
  return TMarroWebColor::Create(Red(c), Green(c), Blue(c), 255);
}

HDC TMarroControlBase::GetPaintDC() {
  return Canvas().Handle();
}

void TMarroControlBase::Paint() {
  if (RenderCanvas) {
    PaintCanvas();
    return;
  }
  Canvas().Brush.Color = EffectiveColor();
  Canvas().Brush.Style = bsSolid;
  Canvas().FillRect(GetClientRect());
}

void TMarroControlBase::SetColor(TColor Value) {
  TCustomControl::SetColor(Value);
  UpdateControlStyle();
}

// The background counts as erased: painting covers it, so nothing flickers.
void TMarroControlBase::WMEraseBkgnd(TLMessage& M) {
  M.Result = 1;
}

void TMarroControlBase::CMParentColorChanged(TLMessage& M) {
  InheritedMessage(M);
  if (Color() == clDefault || Color() == clNone) Invalidate();
}

void GetClipboardText(std::string& Text) {
  Text = Clipboard().AsText();
}

void SetClipboardText(const std::string& Text) {
  Clipboard().SetAsText(Text);
}

}  // namespace marro
