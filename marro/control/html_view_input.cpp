// Scrolling, the overlay scroll bar, and keyboard, mouse and wheel input of
// the HTML view core.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "marro/base/url.h"
#include "marro/control/html_view_core.h"
#include "marro/dom/document.h"
#include "marro/dom/element.h"
#include "marro/dom/native_container.h"
#include "marro/layout/render_item.h"

namespace marro {

namespace {

// Virtual-key codes.
constexpr uint16_t kVkTab = 9;
constexpr uint16_t kVkPageUp = 33;
constexpr uint16_t kVkPageDown = 34;
constexpr uint16_t kVkEnd = 35;
constexpr uint16_t kVkHome = 36;
constexpr uint16_t kVkUp = 38;
constexpr uint16_t kVkDown = 40;
constexpr uint16_t kVkZero = 48;
constexpr uint16_t kVkA = 65;
constexpr uint16_t kVkC = 67;

constexpr float kLineStep = 40;              // px a key press or a wheel notch scrolls
constexpr uint64_t kWheelAfterJumpMs = 200;  // wheel ignored after an in-page jump
constexpr float kHoverZone = 16;             // px at the right edge that reveal the bar
constexpr float kFadeStep = 0.1f;

// Rounds to the nearest whole CSS px, with ties going to the even number in the default rounding
// mode: at scale 2, device 3 gives 2 and device 5 also gives 2. Scale must not be 0.
int32_t ToView(int32_t Device, double Scale) {
  return static_cast<int32_t>(std::nearbyint(Device / Scale));
}

}  // namespace

// --- Scroll position ----------------------------------------------------------------

void TMarroHtmlViewCore::SetScrollY(float Y) {
  // The lower end is limited only when the layout is current, because DocHeight is stale before
  // that; ClampScrollY can trim the position later. For a document shorter than the view this
  // yields a negative Y, which the next line lifts to 0, so the two steps must stay in this order.
  if (!LayoutNeeded && OnGetClientHeight) Y = std::min(Y, DocHeight - ViewHeight());
  if (Y < 0) Y = 0;
  if (Y == ScrollY) return;
  ScrollY = Y;
  FireScrollChanged();
  Invalidate();
}

// Only ever lowers ScrollY, for a document that shrank or a view that grew. Unlike SetScrollY it
// does not invalidate, so the caller has to see to the repaint.
void TMarroHtmlViewCore::ClampScrollY(float AViewHeight) {
  const float range = std::max(0.0f, DocHeight - AViewHeight);
  if (ScrollY <= range) return;
  ScrollY = range;
  FireScrollChanged();
}

void TMarroHtmlViewCore::ScrollViewTo(float Target, bool Reveal) {
  const float range = std::max(0.0f, DocHeight - ViewHeight());
  Target = std::clamp(Target, 0.0f, range);
  const bool moves = Target != ScrollY;
  const bool fading = ScrollbarSettings.Mode == 2;
  if (moves) {
    // Revealing stops a running fade and restores full opacity before the move; the fade started
    // at the end then runs from the beginning after each scroll.
    if (Reveal && fading) RevealScrollbar();
    SetScrollY(Target);
    Invalidate();
  }
  if (Reveal && fading) StartScrollbarFade();
}

// --- Overlay scroll bar --------------------------------------------------------------

TMarroScrollbarGeometry TMarroHtmlViewCore::GetScrollbarGeometry(float AViewWidth,
                                                                 float AViewHeight) const {
  const TMarroScrollbarSettings& s = ScrollbarSettings;
  TMarroScrollbarGeometry g;
  g.TrackLength = AViewHeight - 2 * s.Margin;
  // The thumb takes the share of the track that the view takes of the document, but no less than
  // MinThumbSize. With a view of 600, a document of 2400 and a margin of 2, the track is 596, the
  // thumb 149 and the range 1800; ScrollY 900 then puts ThumbTop at 0.5 * 447 + 2 = 225.5.
  g.ThumbLength = std::max(AViewHeight / DocHeight * g.TrackLength, float(s.MinThumbSize));
  g.Range = DocHeight - AViewHeight;
  g.ThumbTop = g.Range > 0 ? ScrollY / g.Range * (g.TrackLength - g.ThumbLength) + s.Margin
                           : float(s.Margin);
  g.ThumbLeft = AViewWidth - s.Width - s.Margin;
  g.StripLeft = AViewWidth - s.Width - 2 * s.Margin;
  g.StripWidth = float(s.Width + 2 * s.Margin);
  return g;
}

bool TMarroHtmlViewCore::IsScrollbarVisible() const {
  switch (ScrollbarSettings.Mode) {
    case 0:
      return true;
    case 1:
      return false;
    default:
      return ScrollbarOpacity > 0;
  }
}

void TMarroHtmlViewCore::PaintScrollbar(float AViewWidth, float AViewHeight,
                                        const TMarroPosition& Clip) {
  if (!IsScrollbarVisible()) return;
  const TMarroScrollbarGeometry g = GetScrollbarGeometry(AViewWidth, AViewHeight);
  TMarroPosition strip;
  strip.Init(g.StripLeft, 0, g.StripWidth, AViewHeight);
  if (!strip.Intersects(Clip)) return;
  const TMarroScrollbarSettings& s = ScrollbarSettings;
  auto faded = [&](TMarroWebColor c) {
    // Only mode 2 scales the alpha: at opacity 0.5 a thumb alpha of 160 is drawn as 80. Mode 0
    // keeps the configured colours whatever ScrollbarOpacity holds.
    if (s.Mode == 2) c.Alpha = static_cast<uint8_t>(std::nearbyint(c.Alpha * ScrollbarOpacity));
    return c;
  };
  if (s.TrackColor.Alpha > 0)
    Canvas->FillRect(g.ThumbLeft, float(s.Margin), float(s.Width), g.TrackLength,
                     faded(s.TrackColor));
  Canvas->FillRoundRectUniform(g.ThumbLeft, g.ThumbTop, float(s.Width), g.ThumbLength,
                               s.Width / 2.0f, faded(s.ThumbColor));
}

void TMarroHtmlViewCore::InvalidateScrollbar() {
  const TMarroScrollbarGeometry g = GetScrollbarGeometry(ViewWidth(), ViewHeight());
  TMarroPosition strip;
  // The strip spans the full view height, so one call covers both the place the thumb left and the
  // one it moved to.
  strip.Init(g.StripLeft, 0, g.StripWidth, ViewHeight());
  InvalidateViewRect(strip);
}

void TMarroHtmlViewCore::RevealScrollbar() {
  // The timer stops even when the bar is already opaque; otherwise a fade in progress would go on
  // dimming it. The bar then stays until StartScrollbarFade is called.
  FadeTimer->SetEnabled(false);
  if (ScrollbarOpacity < 1) {
    ScrollbarOpacity = 1;
    InvalidateScrollbar();
  }
}

void TMarroHtmlViewCore::StartScrollbarFade() {
  // Hovering or dragging holds the bar at its opacity, so callers must clear those flags before
  // calling here. At 50 ms a tick, the ten steps of FadeTick take about half a second.
  if (ScrollbarOpacity > 0 && !ScrollbarHover && !ThumbDragging) {
    FadeTimer->SetInterval(50);
    FadeTimer->SetEnabled(true);
  }
}

void TMarroHtmlViewCore::FadeTick() {
  if (ScrollbarHover || ThumbDragging) {
    FadeTimer->SetEnabled(false);
    return;
  }
  // Ten steps of 0.1 from full opacity, counted so that rounding cannot
  // leave a sliver above 0.
  ScrollbarOpacity = std::max(0.0f, std::nearbyint((ScrollbarOpacity - kFadeStep) * 10) / 10);
  if (ScrollbarOpacity <= 0) {
    ScrollbarOpacity = 0;
    FadeTimer->SetEnabled(false);
  }
  InvalidateScrollbar();
}

// --- Keys and typed text ---------------------------------------------------------------

bool TMarroHtmlViewCore::KeyDown(uint16_t Key, widgets::TShiftState Shift, bool Ctrl) {
  TBusyGuard guard(*this);
  // Tab is settled here before the document's OnKeyDown, so with a document loaded that handler is
  // not offered the key.
  if (Key == kVkTab && Document) {
    const bool moved =
        Shift.Contains(widgets::ssShift) ? Document->FocusPrev(false) : Document->FocusNext(false);
    if (!moved) return false;  // the widget library moves focus on
    ShowCaret();
    Invalidate();
    return true;
  }
  // The document comes before the view's own shortcuts, so a key it handles, such as Home or
  // Ctrl+A, neither scrolls the view nor selects the page.
  if (Document && Document->OnKeyDown(Key, static_cast<uint32_t>(Shift.Bits()))) {
    ShowCaret();
    if (OnUpdateImePosition) OnUpdateImePosition();
    Invalidate();
    return true;
  }
  if (Ctrl && Key == kVkA) {
    if (Document) {
      Document->SelectAll();
      Invalidate();
    }
    return true;
  }
  if (Ctrl && Key == kVkC) {
    // With nothing selected the clipboard keeps its content, yet the key still counts as handled.
    if (Document && Document->HasSelection() && OnSetClipboardText) {
      std::string text;
      Document->GetSelectedText(text);
      OnSetClipboardText(text);
    }
    return true;
  }
  if (Ctrl && Key == kVkZero) {
    SetZoom(1);
    return true;
  }
  const float h = ViewHeight();
  // Scroll keys report true even when the view is already at the end of its range, so they are not
  // passed on to the host's default handling.
  switch (Key) {
    case kVkHome:
      ScrollViewTo(0, true);
      return true;
    case kVkEnd:
      ScrollViewTo(std::max(0.0f, DocHeight - h), true);
      return true;
    case kVkPageUp:
      ScrollViewTo(ScrollY - h, true);
      return true;
    case kVkPageDown:
      ScrollViewTo(ScrollY + h, true);
      return true;
    case kVkUp:
      ScrollViewTo(ScrollY - kLineStep, true);
      return true;
    case kVkDown:
      ScrollViewTo(ScrollY + kLineStep, true);
      return true;
    default:
      return false;
  }
}

bool TMarroHtmlViewCore::TextInput(const std::string& Text) {
  TBusyGuard guard(*this);
  if (Text.empty() || !Document) return false;
  if (!Document->OnTextInput(Text)) return false;
  ShowCaret();
  if (OnUpdateImePosition) OnUpdateImePosition();
  Invalidate();
  return true;
}

// --- Mouse ----------------------------------------------------------------------------

void TMarroHtmlViewCore::MouseDown(bool Left, bool DoubleClick, int32_t X, int32_t Y) {
  TBusyGuard guard(*this);
  // Focus is requested for any button and even without a document, hence before the test below.
  if (OnSetFocus) OnSetFocus();
  if (!Left || !Document) return;
  const double scale = EffectiveScale();
  const int32_t x = ToView(X, scale);
  const int32_t y = ToView(Y, scale);
  const float w = ViewWidth();
  const float h = ViewHeight();
  const TMarroScrollbarSettings& s = ScrollbarSettings;
  // A visible bar takes the press before the page does. With a view width of 800, a bar width of 4
  // and a margin of 2, the strip starts at x = 792. A bar that is faded out or hidden lets the
  // press through to the document.
  if (IsScrollbarVisible() && DocHeight > h && x >= std::nearbyint(w) - s.Width - 2 * s.Margin) {
    const TMarroScrollbarGeometry g = GetScrollbarGeometry(w, h);
    if (g.ThumbTop <= y && y < g.ThumbTop + g.ThumbLength) {
      ThumbDragging = true;
      // Where within the thumb it was gripped; MouseMove subtracts this so the thumb does not jump
      // to the pointer.
      ThumbGrabOffset = y - g.ThumbTop;
    } else {
      // A press on the track beside the thumb moves one view height towards the pointer.
      ScrollViewTo(y < g.ThumbTop ? ScrollY - h : ScrollY + h, false);
    }
    Invalidate();
    return;
  }
  RedrawRects.clear();
  // Cleared before any early return, so that a press which starts no selection is not taken for a
  // selection drag in MouseUp.
  SelectionPress = false;
  TMarroDocument* pressed = Document.get();
  if (pressed->OnLButtonDown(x, y + ScrollY, x, y, RedrawRects)) Invalidate();
  if (Document.get() != pressed || !Document) return;  // the press loaded another page
  if (FocusedIsFocusable()) {
    if (DoubleClick) Document->FocusedDblClick();
    // Capture makes MouseMove pass the drag on to the focused element instead of extending the
    // page selection.
    MouseCaptured = true;
    ShowCaret();
    if (OnUpdateImePosition) OnUpdateImePosition();
    Invalidate();
    return;
  }
  if (Document->HasSelection()) {
    Document->ClearSelection();
    Invalidate();
  }
  // Such a press starts no selection and leaves SelectionPress false, so the release goes to
  // OnLButtonUp.
  if (Document->Pressed && Document->Pressed->IsReplaced()) return;
  SelectionPress = true;
  LastMouseX = x;
  LastMouseY = y;
  if (!DoubleClick) {
    WordSelecting = false;
    Document->SelectionStart(x, y + ScrollY);
    MouseCaptured = true;
  } else if (Document->SelectWordAt(x, y + ScrollY)) {
    WordSelecting = true;
    MouseCaptured = true;
    Invalidate();
  }
}

void TMarroHtmlViewCore::MouseMove(int32_t X, int32_t Y) {
  TBusyGuard guard(*this);
  const double scale = EffectiveScale();
  const int32_t x = ToView(X, scale);
  const int32_t y = ToView(Y, scale);
  const float w = ViewWidth();
  const float h = ViewHeight();
  const TMarroScrollbarSettings& s = ScrollbarSettings;
  if (ThumbDragging) {
    // The document may have become shorter during the drag, and the geometry is valid only while
    // it is taller than the view.
    if (DocHeight <= h) {
      ThumbDragging = false;
      return;
    }
    const TMarroScrollbarGeometry g = GetScrollbarGeometry(w, h);
    const float free = g.TrackLength - g.ThumbLength;
    const float top =
        std::clamp(y - ThumbGrabOffset, float(s.Margin), s.Margin + std::max(free, 0.0f));
    // The inverse of the ThumbTop formula: with 447 free px, a range of 1800 and a margin of 2,
    // top 225.5 gives 223.5 / 447 * 1800 = 900. When the minimum thumb fills the track, free is 0
    // or less and the target is 0, which avoids the division.
    const float target = free > 0 ? (top - s.Margin) / free * g.Range : 0;
    ScrollViewTo(std::clamp(target, 0.0f, g.Range), false);
    return;
  }
  if (!Document) return;
  if (s.Mode == 2) {
    // The zone is wider than the bar so that it appears before the pointer reaches it: with a view
    // width of 800 and the default look it starts at x = 784, the bar's strip at 792.
    const bool near = DocHeight > h &&
                      x >= std::nearbyint(w) - std::max(kHoverZone, float(2 * s.Margin + s.Width));
    if (near && !ScrollbarHover) {
      ScrollbarHover = true;
      RevealScrollbar();
    } else if (!near && ScrollbarHover) {
      ScrollbarHover = false;
      StartScrollbarFade();
    }
  }
  RedrawRects.clear();
  if (Document->OnMouseOver(x, y + ScrollY, x, y, RedrawRects)) Invalidate();
  // Document is tested again because the call above may have led to its removal.
  if (!Document) return;
  UpdateCursor();
  if (!MouseCaptured) return;
  // Only sideways movement is measured; UpdateAutoScroll uses it to speed up while the pointer
  // stays in an edge zone.
  const int32_t movement = std::abs(x - LastMouseX);
  LastMouseX = x;
  LastMouseY = y;
  UpdateAutoScroll(y, h, movement);
  bool changed;
  if (FocusedIsFocusable())
    changed = Document->FocusedMouseMove(x, y + ScrollY);
  else if (WordSelecting)
    changed = Document->SelectionExtendByWord(x, y + ScrollY);
  else
    changed = Document->SelectionExtend(x, y + ScrollY);
  if (changed) Invalidate();
}

void TMarroHtmlViewCore::MouseUp(bool Left, int32_t X, int32_t Y) {
  TBusyGuard guard(*this);
  if (Left && ThumbDragging) {
    // Cleared before the fade is requested, since StartScrollbarFade refuses while a drag is on.
    // The return keeps the release from reaching the page as a click.
    ThumbDragging = false;
    if (ScrollbarSettings.Mode == 2) StartScrollbarFade();
    return;
  }
  if (!Left || !Document) return;
  const double scale = EffectiveScale();
  const int32_t x = ToView(X, scale);
  const int32_t y = ToView(Y, scale);
  // Drag state is dropped before either way out below, so neither a finished selection nor a click
  // leaves the timer or the capture behind.
  StopAutoScroll();
  MouseCaptured = false;
  WordSelecting = false;
  Document->SelectionEnd();
  // A drag that selected text is not a click on what it started on; a
  // selection that collapsed to one point (the pointer moved within a
  // character) selects nothing and leaves the click alone.
  if (SelectionPress && SelectsText()) {
    Invalidate();
    return;
  }
  RedrawRects.clear();
  if (Document->OnLButtonUp(x, y + ScrollY, x, y, RedrawRects)) Invalidate();
}

// One element with a selection range is enough; the bounds written to start and end are not used.
bool TMarroHtmlViewCore::SelectsText() const {
  if (!Document || !Document->HasSelection()) return false;
  int32_t start = 0;
  int32_t end = 0;
  return std::any_of(
      Document->Selected.begin(), Document->Selected.end(),
      [&](const TMarroElement* El) { return Document->GetSelectionRange(El, start, end); });
}

void TMarroHtmlViewCore::MouseLeave() {
  TBusyGuard guard(*this);
  // MouseCaptured is kept, so if moves still arrive during a drag, MouseMove goes on extending the
  // selection and can restart the auto-scroll.
  StopAutoScroll();
  if (ScrollbarHover) {
    ScrollbarHover = false;
    if (ScrollbarSettings.Mode == 2) StartScrollbarFade();
  }
  if (Document) {
    RedrawRects.clear();
    if (Document->OnMouseLeave(RedrawRects)) Invalidate();
  }
  if (OnSetCursor) OnSetCursor(0);
}

void TMarroHtmlViewCore::UpdateCursor() {
  if (!OnSetCursor) return;
  const std::string& name = Container->Cursor;
  uint8_t kind = 0;
  if (name == "pointer")
    kind = 1;
  else if (name == "text")
    kind = 2;
  else if (name == "crosshair")
    kind = 3;
  else if (name == "move")
    kind = 4;
  OnSetCursor(kind);
}

// --- Auto-scroll while dragging a selection ----------------------------------------------

void TMarroHtmlViewCore::UpdateAutoScroll(int32_t Y, float AViewHeight, int32_t Movement) {
  // In a view this low the two edge zones would meet or overlap, leaving no place to rest the
  // pointer without scrolling.
  if (AViewHeight <= 2 * AutoScrollEdge) return;
  int32_t direction = 0;
  if (Y < AutoScrollEdge)
    direction = -1;
  else if (Y >= std::nearbyint(AViewHeight) - AutoScrollEdge)
    direction = 1;
  if (direction == 0) {
    StopAutoScroll();
    return;
  }
  // Each quick sideways move adds a step up to the maximum: with the defaults the scroll grows
  // from 20 px a tick to (3 + 1) * 20 = 80.
  if (Movement >= AutoScrollSpeedUpMove)
    AutoScrollSteps = std::min(AutoScrollSteps + 1, AutoScrollMaxSteps);
  AutoScrollDelta = float((AutoScrollSteps + 1) * AutoScrollStep * direction);
  if (!AutoScrollTimer->Enabled()) AutoScrollTimer->SetEnabled(true);
}

void TMarroHtmlViewCore::StopAutoScroll() {
  AutoScrollTimer->SetEnabled(false);
  AutoScrollDelta = 0;
  AutoScrollSteps = 0;
}

void TMarroHtmlViewCore::AutoScrollTick() {
  TBusyGuard guard(*this);
  if (!Document || !MouseCaptured) {
    StopAutoScroll();
    return;
  }
  const float range = std::max(0.0f, DocHeight - ViewHeight());
  const float target = std::clamp(ScrollY + AutoScrollDelta, 0.0f, range);
  // The end of the range is reached, so the timer is stopped instead of ticking without effect.
  if (target == ScrollY) {
    StopAutoScroll();
    return;
  }
  ScrollViewTo(target, false);
  // Speed decays by one step a tick unless UpdateAutoScroll raises it again: 80, 60, 40, then a
  // steady 20 px. The sign of the old delta keeps the direction.
  if (AutoScrollSteps > 0) --AutoScrollSteps;
  const float direction = AutoScrollDelta < 0 ? -1.0f : 1.0f;
  AutoScrollDelta = (AutoScrollSteps + 1) * AutoScrollStep * direction;
  // The pointer may be still while the page moves under it, so the selection is extended to the
  // document point now below it. ScrollY must be read after the scroll above.
  const float docY = LastMouseY + ScrollY;
  if (FocusedIsFocusable())
    Document->FocusedMouseMove(LastMouseX, docY);
  else if (WordSelecting)
    Document->SelectionExtendByWord(LastMouseX, docY);
  else
    Document->SelectionExtend(LastMouseX, docY);
  Invalidate();
}

// --- Wheel -------------------------------------------------------------------------------

bool TMarroHtmlViewCore::MouseWheel(int32_t Delta, bool Ctrl, int32_t X, int32_t Y) {
  TBusyGuard guard(*this);
  const uint64_t now = TickCount();
  // Wheel events left over from before the jump would carry the view away from its target, so they
  // are swallowed. A 0 in LastAnchorJump means no jump is pending, and a clock reading of 0 turns
  // the check off.
  if (LastAnchorJump != 0 && now != 0 && now - LastAnchorJump < kWheelAfterJumpMs) return true;
  LastAnchorJump = 0;
  if (Ctrl) {
    double z = Delta < 1 ? Zoom / 1.1 : Zoom * 1.1;
    // Repeated factors of 1.1 rarely land on exactly 1, so a result between about 0.952 and 1.05
    // snaps to it and the unscaled size can be reached again.
    if (z > 1 / 1.05 && z < 1.05) z = 1;
    SetZoom(z);
    return true;
  }
  if (Document) {
    const double scale = EffectiveScale();
    // The document is offered the wheel first, at the unrounded pointer position; the view scrolls
    // only if it declines.
    if (Document->OnMouseWheel(static_cast<float>(X / scale),
                               static_cast<float>(ScrollY + Y / scale), Delta)) {
      Invalidate();
      return true;
    }
  }
  // One notch towards the user, Delta -120, moves 40 px down the document; a half notch of 60
  // moves 20 px up.
  ScrollViewTo(ScrollY - Delta / 120.0f * kLineStep, true);
  return true;
}

// --- In-page links ------------------------------------------------------------------------

void TMarroHtmlViewCore::AnchorClicked(TMarroElement* El, const std::string& Url) {
  // A lone "#" names no anchor and goes to the host along with ordinary URLs.
  if (Url.size() < 2 || Url[0] != '#') {
    if (OnAnchorClick) OnAnchorClick(Control, El, Url);
    return;
  }
  if (!Document) return;
  const std::string name = Url.substr(1);
  TMarroElement* target = Document->FindAnchor(name);
  // The raw name is tried first so that an anchor literally named "a%20b" is found; only then is
  // "a b" looked up.
  if (!target) target = Document->FindAnchor(UrlDecode(name));
  if (!target || !target->GetRenderItem()) return;
  TMarroPosition box;
  target->GetRenderItem()->GetPlacement(box);
  const float range = std::max(0.0f, DocHeight - ViewHeight());
  // A target near the end of the document cannot reach the top of the view; the scroll stops at
  // the end of the range.
  const float top = std::clamp(box.Y, 0.0f, range);
  if (top != ScrollY) SetScrollY(top);
  // Stamped even if the view did not have to move; MouseWheel reads it to ignore the wheel for a
  // moment.
  LastAnchorJump = TickCount();
  Invalidate();
}

}  // namespace marro
