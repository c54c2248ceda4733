#include "marro/control/html_view_base.h"

#include <cmath>

#include "marro/dom/document.h"
#include "widgets/lcl_intf.h"

namespace marro {

using namespace widgets;

namespace {

constexpr uint32_t kCaretBlinkInterval = 530;

}  // namespace

const TMessageMap& TMarroHtmlViewBase::ClassMessageMap() {
  static const TMessageMap map(
      &TMarroCustomControl::ClassMessageMap(),
      {
          MessageEntry(WM_IME_STARTCOMPOSITION, &TMarroHtmlViewBase::WMImeStartComposition),
          MessageEntry(CM_SHOWINGCHANGED, &TMarroHtmlViewBase::CMShowingChanged),
      });
  return map;
}

TMarroHtmlViewBase::TMarroHtmlViewBase(TComponent* AOwner) : TMarroCustomControl(AOwner) {
  SetBorderStyle(bsSingle);
  SetColor(static_cast<TColor>(0xFFFFFF));
  SetBounds(Left(), Top(), 400, 300);
  Core = std::make_unique<TMarroHtmlViewCore>(RenderCanvas);
  Core->Control = this;
  BindHostCallbacks();
  CaretTimer = std::make_unique<TTimer>(nullptr);
  CaretTimer->SetEnabled(false);
  CaretTimer->SetInterval(kCaretBlinkInterval);
  CaretTimer->SetOnTimer([this](TObject*) {
    if (Core) Core->BlinkCaret();
  });
  CaretTimer->SetEnabled(true);
}

TMarroHtmlViewBase::~TMarroHtmlViewBase() {
  CaretTimer.reset();
  Core.reset();
}

void TMarroHtmlViewBase::BindHostCallbacks() {
  TMarroHtmlViewCore& core = *Core;
  core.OnInvalidate = [this] { Invalidate(); };
  core.OnInvalidateRect = [this](const TMarroPosition& Rect) {
    if (!HandleAllocated()) return;
    const TRect r{static_cast<int32_t>(std::floor(Rect.X)),
                  static_cast<int32_t>(std::floor(Rect.Y)),
                  static_cast<int32_t>(std::ceil(Rect.X + Rect.Width)),
                  static_cast<int32_t>(std::ceil(Rect.Y + Rect.Height))};
    InvalidateRect(Handle(), &r, false);
  };
  core.OnSetCursor = [this](uint8_t Kind) { SetCursorKind(Kind); };
  core.OnSetFocus = [this] {
    if (CanFocus()) SetFocus();
  };
  core.OnGetClientWidth = [this] { return static_cast<float>(ClientWidth()); };
  core.OnGetClientHeight = [this] { return static_cast<float>(ClientHeight()); };
  core.OnGetScale = [this] { return static_cast<double>(ScaleFactor()); };
  core.OnGetBackgroundColor = [this](TMarroWebColor& Color) { Color = BackgroundWebColor(); };
  core.OnSetClipboardText = [](const std::string& Text) { SetClipboardText(Text); };
  core.OnGetTickCount = [] { return GetTickCount64(); };
  core.OnHasFocus = [this] { return Focused(); };
  core.OnRestartCaretBlink = [this] {
    CaretTimer->SetEnabled(false);
    CaretTimer->SetEnabled(true);
  };
  core.OnUpdateImePosition = [this] { UpdateImePosition(); };
}

TMarroDocument* TMarroHtmlViewBase::GetDocument() const {
  return Core->Document.get();
}

void TMarroHtmlViewBase::LoadHtml(const std::string& Text, const std::string& ABaseUrl) {
  Core->LoadHtml(Text, ABaseUrl);
}

void TMarroHtmlViewBase::AddImage(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  Core->AddImage(Name, Bytes);
}

void TMarroHtmlViewBase::Loaded() {
  TMarroCustomControl::Loaded();
  Core->Loaded();
}

void TMarroHtmlViewBase::Resize() {
  TMarroCustomControl::Resize();
  if (Core) Core->Resize();
}

void TMarroHtmlViewBase::PaintCanvas() {
  if (!Core) return;
  RenderCanvas->Resize(ClientWidth(), ClientHeight());
  const TRect clip = Canvas().ClipRect();
  TMarroPosition rect;
  rect.Init(static_cast<float>(clip.Left), static_cast<float>(clip.Top),
            static_cast<float>(clip.Right - clip.Left), static_cast<float>(clip.Bottom - clip.Top));
  Core->Paint(GetPaintDC(), rect);
}

void TMarroHtmlViewBase::MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TMarroCustomControl::MouseDown(Button, Shift, X, Y);
  Core->MouseDown(Button == mbLeft, Shift.Contains(ssDouble), X, Y);
}

void TMarroHtmlViewBase::MouseMove(TShiftState Shift, int32_t X, int32_t Y) {
  TMarroCustomControl::MouseMove(Shift, X, Y);
  Core->MouseMove(X, Y);
}

void TMarroHtmlViewBase::MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) {
  TMarroCustomControl::MouseUp(Button, Shift, X, Y);
  Core->MouseUp(Button == mbLeft, X, Y);
}

bool TMarroHtmlViewBase::DoMouseWheel(TShiftState Shift, int32_t WheelDelta, TPoint MousePos) {
  if (TMarroCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
  return Core->MouseWheel(WheelDelta, Shift.Contains(ssCtrl), MousePos.X, MousePos.Y);
}

void TMarroHtmlViewBase::KeyDown(uint16_t& Key, TShiftState Shift) {
  TMarroCustomControl::KeyDown(Key, Shift);
  if (Key != 0 && Core->KeyDown(Key, Shift, Shift.Contains(ssCtrl))) Key = 0;
}

void TMarroHtmlViewBase::UTF8KeyPress(std::string& UTF8Key) {
  TMarroCustomControl::UTF8KeyPress(UTF8Key);
  if (Core->TextInput(UTF8Key)) UTF8Key.clear();
}

void TMarroHtmlViewBase::MouseLeft() {
  Core->MouseLeave();
}

void TMarroHtmlViewBase::WMImeStartComposition(TLMessage& M) {
  InheritedMessage(M);
  UpdateImePosition();
}

void TMarroHtmlViewBase::CMShowingChanged(TLMessage& M) {
  InheritedMessage(M);
  if (HandleAllocated() && IsVisible())
    Core->ResumeAnimations();
  else
    Core->PauseAnimations();
}

// Places the input method's window at the caret of the focused field.
void TMarroHtmlViewBase::UpdateImePosition() {
  if (!Core->Document || !HandleAllocated()) return;
  float x = 0;
  float y = 0;
  float height = 0;
  if (!Core->Document->GetCaretPos(x, y, height)) return;
  const double scale = Core->Zoom * ScaleFactor();
  const TPoint point{static_cast<int32_t>(std::nearbyint(x * scale)),
                     static_cast<int32_t>(std::nearbyint((y - Core->ScrollY) * scale))};
  ImmSetCompositionPoint(Handle(), point);
}

}  // namespace marro
