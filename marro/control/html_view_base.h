// The HTML view control: a canvas-hosting widget that owns an HTML view
// core, publishes its properties and events, forwards widget input, painting,
// sizing and visibility changes to it, blinks the caret and places the input
// method's window at the caret.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marro/control/custom_control.h"
#include "marro/control/html_view_core.h"
#include "widgets/ext_ctrls.h"

namespace marro {

class TMarroDocument;

class TMarroHtmlViewBase : public TMarroCustomControl {
  VOL_MESSAGE_MAP(TMarroHtmlViewBase, TMarroCustomControl)

 public:
  explicit TMarroHtmlViewBase(widgets::TComponent* AOwner);
  ~TMarroHtmlViewBase() override;

  // The document shown; nullptr while an SVG picture or nothing is shown.
  TMarroDocument* GetDocument() const;
  // Throws EMarroBinaryContent ("Binary content") for binary text.
  void LoadHtml(const std::string& Text, const std::string& ABaseUrl = {});
  // Documents reach Bytes as the image "#" + Name.
  void AddImage(const std::string& Name, const std::vector<uint8_t>& Bytes);

  // --- Properties ---
  const std::string& BaseUrl() const { return Core->BaseUrl; }
  void SetBaseUrl(const std::string& Value) { Core->SetBaseUrl(Value); }
  const std::string& UserCss() const { return Core->UserCss; }
  void SetUserCss(const std::string& Value) { Core->SetUserCss(Value); }
  double Zoom() const { return Core->Zoom; }
  void SetZoom(double Value) { Core->SetZoom(Value); }
  TMarroColorScheme ColorScheme() const { return Core->GetColorScheme(); }
  void SetColorScheme(TMarroColorScheme Value) { Core->SetColorScheme(Value); }

  // --- Events (kept in the core; Sender is this control) ---
  void SetOnAnchorClick(TMarroAnchorClickEvent Value) { Core->OnAnchorClick = std::move(Value); }
  void SetOnElementClick(TMarroElementClickEvent Value) { Core->OnElementClick = std::move(Value); }
  void SetOnFetchUrl(TMarroFetchUrlEvent Value) { Core->OnFetchUrl = std::move(Value); }
  void SetOnBeforeParse(widgets::TNotifyEvent Value) { Core->OnBeforeParse = std::move(Value); }
  void SetOnAfterParse(widgets::TNotifyEvent Value) { Core->OnAfterParse = std::move(Value); }
  void SetOnBeforePaint(widgets::TNotifyEvent Value) { Core->OnBeforePaint = std::move(Value); }
  void SetOnAfterPaint(widgets::TNotifyEvent Value) { Core->OnAfterPaint = std::move(Value); }
  void SetOnScrollChanged(widgets::TNotifyEvent Value) { Core->OnScrollChanged = std::move(Value); }

  std::unique_ptr<TMarroHtmlViewCore> Core;
  std::unique_ptr<widgets::TTimer> CaretTimer;

  // Widget input, public so that a window or a test can forward it.
  void MouseDown(widgets::TMouseButton Button, widgets::TShiftState Shift, int32_t X,
                 int32_t Y) override;
  void MouseMove(widgets::TShiftState Shift, int32_t X, int32_t Y) override;
  void MouseUp(widgets::TMouseButton Button, widgets::TShiftState Shift, int32_t X,
               int32_t Y) override;
  bool DoMouseWheel(widgets::TShiftState Shift, int32_t WheelDelta,
                    widgets::TPoint MousePos) override;
  void KeyDown(uint16_t& Key, widgets::TShiftState Shift) override;
  void UTF8KeyPress(std::string& UTF8Key) override;

 protected:
  void Loaded() override;
  void Resize() override;
  void PaintCanvas() override;
  void MouseLeft() override;

  void WMImeStartComposition(widgets::TLMessage& M);
  void CMShowingChanged(widgets::TLMessage& M);

 private:
  void BindHostCallbacks();
  void UpdateImePosition();
};

}  // namespace marro
