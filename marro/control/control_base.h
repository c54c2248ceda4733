// The control that hosts drawing through a Marro canvas (the HTML view
// derives from it), and the clipboard text functions of the text inputs of
// HTML documents.
#pragma once

#include <memory>
#include <string>

#include "marro/base/web_color.h"
#include "marro/canvas/canvas.h"
#include "widgets/controls.h"

namespace marro {

class TMarroControlBase : public widgets::TCustomControl {
  VOL_MESSAGE_MAP(TMarroControlBase, widgets::TCustomControl)

 public:
  // Makes and owns its canvas (a Cairo canvas).
  explicit TMarroControlBase(widgets::TComponent* AOwner);
  // Uses ACanvas without owning it; nullptr: no canvas, the control then
  // only fills its client area with its effective colour.
  TMarroControlBase(widgets::TComponent* AOwner, TMarroCanvas* ACanvas);
  ~TMarroControlBase() override;

  // The colour the control shows: its own, or for clDefault and clNone the
  // first parent's that is neither, or the system's form colour; as RGB.
  widgets::TColor EffectiveColor() const;
  TMarroWebColor BackgroundWebColor() { return GetBackgroundColor(); }
  // Device pixels per CSS pixel: the holding form's pixels per inch / 96, or
  // the screen's without a form.
  virtual float ScaleFactor();
  void SetColor(widgets::TColor Value) override;

  TMarroCanvas* RenderCanvas = nullptr;  // nullptr: none
  bool OwnsRenderCanvas = false;

 protected:
  // The effective colour, opaque.
  virtual TMarroWebColor GetBackgroundColor();
  // The device context of the paint under way (the control canvas's handle).
  virtual widgets::HDC GetPaintDC();
  // Paints the content on RenderCanvas; Paint calls it when there is a canvas.
  virtual void PaintCanvas() = 0;
  void Paint() override;

  void WMEraseBkgnd(widgets::TLMessage& M);
  void CMParentColorChanged(widgets::TLMessage& M);

 private:
  void UpdateControlStyle();

  std::unique_ptr<TMarroCanvas> ownedCanvas_;
};

// The clipboard's text, and setting it.
void GetClipboardText(std::string& Text);
void SetClipboardText(const std::string& Text);

}  // namespace marro
