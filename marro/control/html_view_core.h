// The half of the HTML view that does not depend on the widget it lives in:
// what the view shows (an HTML document, or an SVG picture when the text is
// SVG), the native container serving it, the source text, zoom and scroll
// position, the overlay scroll bar, text selection by mouse, animation
// cursors and the view's timers and events. The hosting control reaches it
// through its input and paint operations and lends it a set of host
// callbacks (client size, scale, cursor, focus, clipboard, clock).
//
// Coordinates: the host speaks device pixels; the core divides them by the
// effective scale (Zoom times the host's DPI factor) to get CSS pixels of the
// view, and adds ScrollY to get document coordinates.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/canvas/canvas.h"
#include "marro/decoders/animated_image.h"
#include "widgets/classes.h"
#include "widgets/ext_ctrls.h"
#include "widgets/lcl_type.h"

namespace marro {

class TMarroDocument;
class TMarroElement;
class TMarroNativeContainer;
class TMarroSvgCanvasRenderer;

// Events of the view; Sender is always the hosting control.
using TMarroAnchorClickEvent =
    std::function<void(widgets::TObject* Sender, TMarroElement* El, const std::string& Url)>;
using TMarroElementClickEvent = std::function<bool(widgets::TObject* Sender, TMarroElement* El)>;
using TMarroFetchUrlEvent = std::function<void(widgets::TObject* Sender, const std::string& Url,
                                               std::vector<uint8_t>& Stream, bool& Success)>;

// The look of the overlay scroll bar.
class TMarroScrollbarSettings {
 public:
  int32_t Width = 4;          // thumb width, CSS px
  int32_t Margin = 2;         // gap around the thumb and at both ends of the track
  int32_t MinThumbSize = 16;  // shortest thumb
  TMarroWebColor ThumbColor = TMarroWebColor::Create(128, 128, 128, 160);
  TMarroWebColor TrackColor = TMarroWebColor::Transparent();  // alpha 0: not drawn
  // 0 always shown, 1 never shown, 2 shown while scrolling or hovered, fading.
  uint8_t Mode = 2;
  std::function<void()> OnChange;

  // Call after changing a field: the view shows the new look.
  void Changed() {
    if (OnChange) OnChange();
  }
};

// Where the overlay scroll bar's parts are, view CSS px; valid when the
// document is taller than the view.
struct TMarroScrollbarGeometry {
  float TrackLength = 0;  // T
  float ThumbLength = 0;  // L
  float Range = 0;        // M, the scroll range
  float ThumbTop = 0;     // Ty
  float ThumbLeft = 0;
  float StripLeft = 0;  // the strip the bar is painted and invalidated in
  float StripWidth = 0;
};

class TMarroHtmlViewCore {
 public:
  // Canvas is not owned and must outlive the core.
  explicit TMarroHtmlViewCore(TMarroCanvas* ACanvas);
  ~TMarroHtmlViewCore();
  TMarroHtmlViewCore(const TMarroHtmlViewCore&) = delete;
  TMarroHtmlViewCore& operator=(const TMarroHtmlViewCore&) = delete;

  // --- Content ---------------------------------------------------------------

  // Stores the base URL (also the container's), forgets imported CSS, and
  // loads Text. Throws EMarroBinaryContent ("Binary content") for text with
  // a control character near its start; the view is then empty.
  void LoadHtml(const std::string& Text, const std::string& ABaseUrl);
  void SetLines(const std::vector<std::string>& Value);
  void SetBaseUrl(const std::string& Value);
  void SetUserCss(const std::string& Value);
  // Reloads when there are lines (text set before the control was loaded).
  void Loaded();
  // Replaces what is shown by what Lines holds.
  void Reload();
  // Documents reach Bytes as the image "#" + Name.
  void AddImage(const std::string& Name, const std::vector<uint8_t>& Bytes);
  // What was loaded is shown whole: parsed, laid out and painted.
  bool LoadComplete() const;

  // --- Zoom, size and media -----------------------------------------------------

  // Clamped to 0.25 .. 4.
  void SetZoom(double Z);
  TMarroColorScheme GetColorScheme() const;
  void SetColorScheme(TMarroColorScheme Value);
  void Resize();
  // Zoom times the host's DPI factor.
  double EffectiveScale() const;
  // The client size in view CSS px.
  float ViewWidth() const;
  float ViewHeight() const;

  // --- Painting -----------------------------------------------------------------

  // ClipRect is in device px.
  void Paint(TMarroDC Handle, const TMarroPosition& ClipRect);
  void Invalidate();
  void InvalidateViewRect(const TMarroPosition& Rect);
  void InvalidateDocRect(const TMarroPosition& Rect);
  void ShowCaret();
  // One step of the caret blink (the control's 530 ms timer).
  void BlinkCaret();

  // --- Animation ----------------------------------------------------------------

  void PauseAnimations();
  void ResumeAnimations();
  // One tick of AnimationTimer; public so that tests drive it with their clock.
  void AnimationTick();

  // --- Scrolling and the overlay scroll bar --------------------------------------

  void SetScrollY(float Y);
  void ClampScrollY(float AViewHeight);
  bool IsScrollbarVisible() const;
  void RevealScrollbar();
  void StartScrollbarFade();
  void InvalidateScrollbar();
  void FadeTick();
  // Valid when DocHeight > AViewHeight.
  TMarroScrollbarGeometry GetScrollbarGeometry(float AViewWidth, float AViewHeight) const;

  // --- Input (device px of the client area) ----------------------------------------

  bool KeyDown(uint16_t Key, widgets::TShiftState Shift, bool Ctrl);
  bool TextInput(const std::string& Text);
  void MouseDown(bool Left, bool DoubleClick, int32_t X, int32_t Y);
  void MouseMove(int32_t X, int32_t Y);
  void MouseUp(bool Left, int32_t X, int32_t Y);
  void MouseLeave();
  // Delta: 120 a notch, positive away from the user. Always handled.
  bool MouseWheel(int32_t Delta, bool Ctrl, int32_t X, int32_t Y);
  // A link was clicked: in-page fragments scroll, the rest go to OnAnchorClick.
  void AnchorClicked(TMarroElement* El, const std::string& Url);
  void UpdateAutoScroll(int32_t Y, float AViewHeight, int32_t Movement);
  void StopAutoScroll();
  void AutoScrollTick();
  void UpdateCursor();

  // --- State ----------------------------------------------------------------------

  std::unique_ptr<TMarroDocument> Document;
  std::unique_ptr<TMarroSvgCanvasRenderer> SvgRenderer;
  TMarroTimedAnimationCursor* SvgCursor = nullptr;  // owned through AnimationCursors
  std::unique_ptr<TMarroNativeContainer> Container;
  TMarroCanvas* Canvas;  // not owned
  widgets::TStrings Lines;
  std::string BaseUrl;
  std::string UserCss;
  bool LayoutNeeded = true;
  float ScrollY = 0;
  float DocHeight = 0;
  double Zoom = 1.0;
  TMarroAnchorClickEvent OnAnchorClick;
  TMarroElementClickEvent OnElementClick;
  TMarroFetchUrlEvent OnFetchUrl;
  std::vector<TMarroPosition> RedrawRects;
  TMarroScrollbarSettings ScrollbarSettings;
  bool MouseCaptured = false;
  bool WordSelecting = false;
  bool ThumbDragging = false;
  float ThumbGrabOffset = 0;
  std::unique_ptr<widgets::TTimer> AutoScrollTimer;
  float AutoScrollDelta = 0;
  int32_t AutoScrollStep = 20;
  int32_t AutoScrollSteps = 0;
  int32_t AutoScrollEdge = 10;
  int32_t AutoScrollSpeedUpMove = 3;
  int32_t AutoScrollMaxSteps = 3;
  int32_t LastMouseX = 0;
  int32_t LastMouseY = 0;
  uint64_t LastAnchorJump = 0;
  int32_t BusyCount = 0;
  // Documents and renderers replaced while an entry point ran.
  std::vector<std::unique_ptr<TMarroDocument>> DeferredDocuments;
  std::vector<std::unique_ptr<TMarroSvgCanvasRenderer>> DeferredRenderers;
  bool SelectionPress = false;
  int32_t LastClientWidth = -1;
  int32_t LastClientHeight = -1;
  double LastScale = 0;
  int32_t LoadGeneration = 0;
  float ScrollbarOpacity = 0;
  bool ScrollbarHover = false;
  std::unique_ptr<widgets::TTimer> FadeTimer;
  std::unique_ptr<widgets::TTimer> AnimationTimer;
  TMarroAnimationCursorList AnimationCursors;
  widgets::TNotifyEvent OnBeforeParse;
  widgets::TNotifyEvent OnAfterParse;
  widgets::TNotifyEvent OnBeforePaint;
  widgets::TNotifyEvent OnAfterPaint;
  widgets::TNotifyEvent OnScrollChanged;
  widgets::TObject* Control = nullptr;  // the Sender of every event

  // --- Host callbacks (set by the control) --------------------------------------------

  std::function<void()> OnInvalidate;
  std::function<void(const TMarroPosition& Rect)> OnInvalidateRect;  // device px
  // 0 default, 1 hand point, 2 I-beam, 3 cross, 4 size-all.
  std::function<void(uint8_t Kind)> OnSetCursor;
  std::function<void()> OnSetFocus;
  std::function<float()> OnGetClientWidth;   // device px
  std::function<float()> OnGetClientHeight;  // device px
  std::function<double()> OnGetScale;        // 1.0 at 96 dpi
  std::function<void(TMarroWebColor& Color)> OnGetBackgroundColor;
  std::function<void(const std::string& Text)> OnSetClipboardText;
  std::function<uint64_t()> OnGetTickCount;  // ms
  std::function<bool()> OnHasFocus;
  std::function<void()> OnRestartCaretBlink;
  std::function<void()> OnUpdateImePosition;

 private:
  // Keeps what an entry point uses alive until it returns.
  class TBusyGuard {
   public:
    explicit TBusyGuard(TMarroHtmlViewCore& Core) : core_(Core) { ++core_.BusyCount; }
    ~TBusyGuard() { core_.EndUpdate(); }
    TBusyGuard(const TBusyGuard&) = delete;
    TBusyGuard& operator=(const TBusyGuard&) = delete;

   private:
    TMarroHtmlViewCore& core_;
  };

  void EndUpdate();
  // The focused element takes the mouse itself (a text field).
  bool FocusedIsFocusable() const;
  // Some text of the document is selected (not just a collapsed point).
  bool SelectsText() const;
  void ClearContent();
  void AdoptDocument(std::unique_ptr<TMarroDocument> Doc);
  void LoadSvg(const std::string& Text);
  void ApplyMediaChange();
  void DocumentChanged();
  uint64_t TickCount() const;
  float ClientWidthPx() const;
  float ClientHeightPx() const;
  void FireScrollChanged();
  void PaintScrollbar(float AViewWidth, float AViewHeight, const TMarroPosition& Clip);
  // Moves the view to Target limited to the scroll range; Reveal: a keyboard
  // or wheel scroll, which shows the scroll bar while it moves.
  void ScrollViewTo(float Target, bool Reveal);
  void AddAnimationCursor(std::unique_ptr<TMarroAnimationCursorBase> Cursor);
  void RemoveAnimationCursor(TMarroAnimationCursorBase* Cursor);
  bool IsAnimationInUse(const TMarroAnimatedImage* Image) const;
  void ClearContainerHooks();
};

}  // namespace marro
