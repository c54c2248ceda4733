/*
 * Gives the control classes a Win32-style function interface over GTK and GLib. Calls that take an
 * HWND resolve it to a control and work on that control or its handle data. Messages sent on the
 * main thread go straight to the control, while posted ones and those from other threads pass
 * through the main queue. Timers are GLib sources, and paint requests gather in one invalid
 * rectangle per window. Key state, mouse capture, windowless timers and the tick source are kept
 * process-wide here.
 */
#include "widgets/lcl_intf.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

#include "widgets/controls.h"
#include "widgets/main_queue.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

TWinControl* Window(HWND wnd) {
  return TWinControl::FindControl(wnd);
}

// Key state: bit 7 down, bit 0 toggled (per Win32).
std::array<std::atomic<uint8_t>, 256> gKeyState{};

// Kept as a handle rather than a pointer, so GetCapture can notice that the window has gone.
HWND gCapture = 0;

// --- timers ---

struct TTimerEntry {
  HWND Wnd;
  uintptr_t Id;
  // Empty for a window timer that reports through WM_TIMER.
  TTimerProc Proc;
};

// Timers not bound to a window, by identifier.
std::map<uintptr_t, unsigned>& ThreadTimers() {
  static auto* m = new std::map<uintptr_t, unsigned>;
  return *m;
}
// Grows with each new windowless timer, so a killed timer's number is not handed out again.
uintptr_t gNextThreadTimer = 0x7F00;

gboolean TimerFired(gpointer data) {
  auto* t = static_cast<TTimerEntry*>(data);
  HWND wnd = t->Wnd;
  uintptr_t id = t->Id;
  detail::GuardedCallback([&] {
    uint32_t now = GetTickCount();
    if (t->Proc) {
      TTimerProc proc = t->Proc;  // the procedure may kill its own timer
      proc(wnd, WM_TIMER, id, now);
    } else if (TWinControl* c = Window(wnd)) {
      c->Perform(WM_TIMER, id, 0);
    }
  });
  // Repeats until the source is removed, as Win32 timers do. This holds even if the procedure has
  // just killed the timer, since GLib does not revive a destroyed source.
  return G_SOURCE_CONTINUE;
}

void FreeTimerEntry(gpointer data) {
  delete static_cast<TTimerEntry*>(data);
}

unsigned StartSource(HWND wnd, uintptr_t id, uint32_t elapse, TTimerProc proc) {
  // Win32 raises intervals below 10 ms to 10 ms.
  uint32_t interval = std::max<uint32_t>(elapse, 10);
  return g_timeout_add_full(G_PRIORITY_DEFAULT, interval, &TimerFired,
                            new TTimerEntry{wnd, id, std::move(proc)}, &FreeTimerEntry);
}

std::function<uint64_t()>& TickSource() {
  // Never deleted, so it still works while static objects are being destroyed. An empty function
  // means the real clock.
  static auto* f = new std::function<uint64_t()>;
  return *f;
}
std::mutex gTickMutex;

TScrollBarData* Bar(HWND wnd, int32_t bar) {
  TWinControl* c = Window(wnd);
  if (!c || !c->HandleData() || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  return &c->HandleData()->Bars[bar];
}

// Repairs the range first, then the page, then the position, as each limit depends on the one
// before. With range 0..99 and page 10 the highest position is 99 - 10 + 1 = 90, where the last
// page just fits. A page of 0 counts as 1 there, so positions up to 99 stay possible.
void ClampScrollInfo(TScrollInfo& i) {
  if (i.nMax < i.nMin) i.nMax = i.nMin;
  int64_t range = static_cast<int64_t>(i.nMax) - i.nMin + 1;
  if (static_cast<int64_t>(i.nPage) > range) i.nPage = static_cast<uint32_t>(range);
  int64_t maxPos = static_cast<int64_t>(i.nMax) - std::max<int64_t>(i.nPage, 1) + 1;
  if (maxPos < i.nMin) maxPos = i.nMin;
  if (i.nPos < i.nMin) i.nPos = i.nMin;
  if (i.nPos > maxPos) i.nPos = static_cast<int32_t>(maxPos);
}

}  // namespace

// --- messages ---

bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  if (!IsWindow(Wnd)) return false;
  return detail::PostWindowMessage(Wnd, Msg, WParam, LParam);
}

LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam) {
  // On the main thread the control answers directly, ahead of posted messages. From another thread
  // the call is handed to the main queue.
  if (detail::IsMainThread()) {
    TWinControl* c = Window(Wnd);
    return c ? c->Perform(Msg, WParam, LParam) : 0;
  }
  if (!IsWindow(Wnd)) return 0;
  return detail::SendWindowMessageFromThread(Wnd, Msg, WParam, LParam, &IsWindow);
}

bool PeekMessage(TMsg& Msg, HWND Wnd, uint32_t FilterMin, uint32_t FilterMax, uint32_t RemoveMsg) {
  // Done even when no posted message matches, so a loop that only peeks still serves calls from
  // other threads.
  detail::ProcessCrossThreadWork();
  return detail::PeekPostedMessage(Msg, Wnd, FilterMin, FilterMax, (RemoveMsg & PM_REMOVE) != 0);
}

bool IsWindow(HWND Wnd) {
  return Wnd != 0 && TWinControl::FindControl(Wnd) != nullptr;
}

// --- timers ---

uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse, TTimerProc Proc) {
  if (Wnd == 0) {
    if (!Proc) return 0;
    auto& timers = ThreadTimers();
    uintptr_t id = IDEvent;
    // A requested identifier counts only if it names a running windowless timer, which is then
    // restarted; otherwise a new number is given, so the caller must keep the returned value for
    // KillTimer.
    if (id == 0 || timers.find(id) == timers.end())
      id = gNextThreadTimer++;
    else
      g_source_remove(timers[id]);
    timers[id] = StartSource(0, id, Elapse, std::move(Proc));
    return id;
  }
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return 0;
  auto& timers = c->HandleData()->Timers;
  // Setting a running identifier again restarts it; left in place, the old source would go on
  // firing beside the new one.
  if (auto it = timers.find(IDEvent); it != timers.end()) {
    g_source_remove(it->second);
    timers.erase(it);
  }
  timers[IDEvent] = StartSource(Wnd, IDEvent, Elapse, std::move(Proc));
  return IDEvent == 0 ? 1 : IDEvent;
}

bool KillTimer(HWND Wnd, uintptr_t IDEvent) {
  if (Wnd == 0) {
    auto& timers = ThreadTimers();
    auto it = timers.find(IDEvent);
    if (it == timers.end()) return false;
    // The map entry has to go together with the source, or a later SetTimer would try to remove a
    // source that no longer exists.
    g_source_remove(it->second);
    timers.erase(it);
    return true;
  }
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  auto& timers = c->HandleData()->Timers;
  auto it = timers.find(IDEvent);
  if (it == timers.end()) return false;
  g_source_remove(it->second);
  timers.erase(it);
  return true;
}

// --- scroll bars ---

int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw) {
  TScrollBarData* b = ::widgets::Bar(Wnd, Bar);
  if (!b) return 0;
  TScrollInfo& i = b->Info;
  // Only the fields named in fMask are merged. Clamping waits until all are in, because a new
  // position may be valid only with the new range.
  if (Info.fMask & SIF_RANGE) {
    i.nMin = Info.nMin;
    i.nMax = Info.nMax;
  }
  if (Info.fMask & SIF_PAGE) i.nPage = Info.nPage;
  if (Info.fMask & SIF_POS) i.nPos = Info.nPos;
  ClampScrollInfo(i);
  if (!b->Tracking) i.nTrackPos = i.nPos;
  bool wasVisible = b->Visible;
  if (Info.fMask & (SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL)) {
    int64_t range = static_cast<int64_t>(i.nMax) - i.nMin + 1;
    // The bar is needed when the page does not cover the range: for 0..99 a page of 100 hides it
    // and 99 shows it. An unset page of 0 counts as needed whenever nMax exceeds nMin.
    bool needed = i.nMax > i.nMin && (i.nPage == 0 || static_cast<int64_t>(i.nPage) < range);
    if (needed) {
      b->Visible = true;
      b->Enabled = true;
    } else if (Info.fMask & SIF_DISABLENOSCROLL) {
      b->Visible = true;
      b->Enabled = false;
    } else {
      b->Visible = false;
    }
  }
  TWinControl* c = Window(Wnd);
  // The bar's widget takes the new settings; a bar that appeared or went
  // changes the client area.
  ControlAccess::ClientSizeChanged(c);
  if (Redraw && wasVisible == b->Visible && b->Widget) gtk_widget_queue_draw(b->Widget.get());
  return i.nPos;
}

bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info) {
  TScrollBarData* b = ::widgets::Bar(Wnd, Bar);
  if (!b) return false;
  const TScrollInfo& i = b->Info;
  if (Info.fMask & SIF_RANGE) {
    Info.nMin = i.nMin;
    Info.nMax = i.nMax;
  }
  if (Info.fMask & SIF_PAGE) Info.nPage = i.nPage;
  if (Info.fMask & SIF_POS) Info.nPos = i.nPos;
  if (Info.fMask & SIF_TRACKPOS) Info.nTrackPos = b->Tracking ? i.nTrackPos : i.nPos;
  return true;
}

bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  auto& bars = c->HandleData()->Bars;
  // Holds until the next SetScrollInfo that sets a range or page works the visibility out again.
  if (Bar == SB_BOTH || Bar == SB_HORZ) bars[SB_HORZ].Visible = Show;
  if (Bar == SB_BOTH || Bar == SB_VERT) bars[SB_VERT].Visible = Show;
  ControlAccess::ClientSizeChanged(c);
  return true;
}

bool EnableScrollBar(HWND Wnd, int32_t Bar, bool Enable) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  auto& bars = c->HandleData()->Bars;
  if (Bar == SB_BOTH || Bar == SB_HORZ) bars[SB_HORZ].Enabled = Enable;
  if (Bar == SB_BOTH || Bar == SB_VERT) bars[SB_VERT].Enabled = Enable;
  ControlAccess::ClientSizeChanged(c);
  return true;
}

int32_t SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw) {
  TScrollBarData* b = ::widgets::Bar(Wnd, Bar);
  if (!b) return 0;
  int32_t old = b->Info.nPos;
  TScrollInfo i;
  i.fMask = SIF_POS;
  i.nPos = Pos;
  SetScrollInfo(Wnd, Bar, i, Redraw);
  return old;
}

int32_t GetScrollPos(HWND Wnd, int32_t Bar) {
  TScrollBarData* b = ::widgets::Bar(Wnd, Bar);
  return b ? b->Info.nPos : 0;
}

// --- mouse and keyboard ---

HWND SetCapture(HWND Wnd) {
  HWND old = gCapture;
  if (old == Wnd) return old;
  // Updated before the message goes out, so a handler that calls GetCapture already sees the new
  // holder. A handle that is no window releases the capture.
  gCapture = IsWindow(Wnd) ? Wnd : 0;
  if (TWinControl* prev = Window(old))
    prev->Perform(WM_CAPTURECHANGED, 0, static_cast<LPARAM>(gCapture));
  return old;
}

bool ReleaseCapture() {
  HWND old = gCapture;
  gCapture = 0;
  if (TWinControl* prev = Window(old)) prev->Perform(WM_CAPTURECHANGED, 0, 0);
  return true;
}

HWND GetCapture() {
  if (gCapture && !IsWindow(gCapture)) gCapture = 0;
  return gCapture;
}

int16_t GetKeyState(int32_t VirtKey) {
  if (VirtKey < 0 || VirtKey > 255) return 0;
  uint8_t s = gKeyState[static_cast<size_t>(VirtKey)].load();
  // Bit 7 moves to the sign bit, so callers can test for a negative value: 0x81 becomes 0x8001, a
  // key that is down and toggled on.
  return static_cast<int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 0x01));
}

int16_t GetAsyncKeyState(int32_t VirtKey) {
  return GetKeyState(VirtKey);
}

bool GetKeyboardState(uint8_t* KeyState) {
  if (!KeyState) return false;
  for (size_t i = 0; i < 256; ++i) KeyState[i] = gKeyState[i].load();
  return true;
}

bool SetKeyboardState(const uint8_t* KeyState) {
  if (!KeyState) return false;
  for (size_t i = 0; i < 256; ++i) gKeyState[i].store(KeyState[i]);
  return true;
}

// Auto-repeat does not flip the toggle, since the key is already down. From 0x00, a press gives
// 0x81, its release 0x01, the next press 0x80 and its release 0x00.
void UpdateKeyState(int32_t VirtKey, bool Down) {
  if (VirtKey < 0 || VirtKey > 255) return;
  auto& slot = gKeyState[static_cast<size_t>(VirtKey)];
  uint8_t s = slot.load();
  if (Down && !(s & 0x80)) s ^= 0x01;  // toggled on each press
  s = Down ? static_cast<uint8_t>(s | 0x80) : static_cast<uint8_t>(s & ~0x80);
  slot.store(s);
}

bool GetCursorPos(TPoint& Point) {
  if (detail::UsingGtk()) {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer) {
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      Point = {x, y};
      return true;
    }
  }
  Point = {};
  return false;
}

HWND GetFocus() {
  TWinControl* c = ControlAccess::Focused();
  return c ? c->HandleIfAllocated() : 0;
}

HWND SetFocus(HWND Wnd) {
  HWND old = GetFocus();
  if (TWinControl* c = Window(Wnd); c && c->CanFocus()) c->SetFocus();
  return old;
}

bool ClientToScreen(HWND Wnd, TPoint& Point) {
  TWinControl* c = Window(Wnd);
  if (!c) return false;
  Point = c->ClientToScreen(Point);
  return true;
}

bool ScreenToClient(HWND Wnd, TPoint& Point) {
  TWinControl* c = Window(Wnd);
  if (!c) return false;
  Point = c->ScreenToClient(Point);
  return true;
}

int32_t MapWindowPoints(HWND From, HWND To, TPoint* Points, uint32_t Count) {
  // A handle of 0 stands for the screen, whose origin is (0, 0). From a client origin of (100, 50)
  // to one of (30, 70) the shift is (70, -20), so point (5, 5) becomes (75, -15).
  TPoint from{}, to{};
  if (From) {
    TWinControl* c = Window(From);
    if (!c) return 0;
    from = c->ClientOrigin();
  }
  if (To) {
    TWinControl* c = Window(To);
    if (!c) return 0;
    to = c->ClientOrigin();
  }
  int32_t dx = from.X - to.X, dy = from.Y - to.Y;
  for (uint32_t i = 0; i < Count; ++i) {
    Points[i].X += dx;
    Points[i].Y += dy;
  }
  // Packs the shift as two 16-bit halves, horizontal in the low one: (70, -20) gives 0xFFEC0046. A
  // zero shift returns 0, just as an unknown window does.
  return static_cast<int32_t>((static_cast<uint32_t>(dx) & 0xFFFF) |
                              (static_cast<uint32_t>(dy) << 16));
}

bool GetClientRect(HWND Wnd, TRect& Rect) {
  TWinControl* c = Window(Wnd);
  if (!c) return false;
  Rect = c->GetClientRect();
  return true;
}

// --- painting ---

bool InvalidateRect(HWND Wnd, const TRect* Rect, bool) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  TWinControlHandle* d = c->HandleData();
  TRect client = c->GetClientRect();
  TRect r = Rect ? *Rect : client;
  IntersectRect(r, r, client);
  if (r.IsEmpty()) return true;
  // One bounding rectangle is kept: (0, 0, 10, 10) joined with (20, 20, 30, 30) gives (0, 0, 30,
  // 30), the gap included.
  d->InvalidRect = d->Invalid ? UnionRect(d->InvalidRect, r) : r;
  d->Invalid = true;
  if (d->Outer) {
    TPoint off = ControlAccess::ContainerOffset(c);
    // A separate container is redrawn whole. Otherwise the area is shifted from client to widget
    // coordinates by the container offset.
    if (d->Container && d->Container != d->Outer)
      gtk_widget_queue_draw(d->Container);
    else
      gtk_widget_queue_draw_area(d->Outer, r.Left + off.X, r.Top + off.Y, r.Width(), r.Height());
  }
  return true;
}

bool UpdateWindow(HWND Wnd) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  TWinControlHandle* d = c->HandleData();
  if (d->Outer && d->Invalid) {
    if (GdkWindow* gw = gtk_widget_get_window(d->Outer)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
      // GTK 3 has no other way to paint a window's pending area right now.
      gdk_window_process_updates(gw, TRUE);
#pragma GCC diagnostic pop
    }
  }
  return true;
}

bool GetUpdateRect(HWND Wnd, TRect* Rect, bool) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData()) return false;
  TWinControlHandle* d = c->HandleData();
  if (Rect) *Rect = d->Invalid ? d->InvalidRect : TRect{};
  return d->Invalid;
}

bool RedrawWindow(HWND Wnd, const TRect* Update, uint32_t Flags) {
  TWinControl* c = Window(Wnd);
  if (!c) return false;
  if (Flags & RDW_INVALIDATE) InvalidateRect(Wnd, Update, (Flags & RDW_ERASE) != 0);
  if (Flags & RDW_VALIDATE) {
    if (TWinControlHandle* d = c->HandleData()) d->Invalid = false;
  }
  if (Flags & RDW_ALLCHILDREN)
    for (int32_t i = 0; i < c->ControlCount(); ++i)
      if (auto* w = dynamic_cast<TWinControl*>(c->Controls(i)); w && w->HandleAllocated())
        RedrawWindow(w->HandleIfAllocated(), nullptr, Flags);
  // Comes last because UpdateWindow paints only if something has been invalidated by then.
  if (Flags & (RDW_UPDATENOW | RDW_ERASENOW)) UpdateWindow(Wnd);
  return true;
}

int32_t ScrollWindowEx(HWND Wnd, int32_t Dx, int32_t Dy, const TRect* Scroll, const TRect* Clip,
                       uint32_t Flags) {
  TWinControl* c = Window(Wnd);
  if (!c) return 0;
  if (Flags & SW_SCROLLCHILDREN)
    for (int32_t i = 0; i < c->ControlCount(); ++i) {
      TControl* child = c->Controls(i);
      child->SetBounds(child->Left() + Dx, child->Top() + Dy, child->Width(), child->Height());
    }
  // Everything is repainted from the model rather than blitted.
  TRect r = Scroll ? *Scroll : c->GetClientRect();
  if (Clip) IntersectRect(r, r, *Clip);
  InvalidateRect(Wnd, &r, (Flags & SW_ERASE) != 0);
  return 2;  // COMPLEXREGION: callers only test for ERROR (0)
}

// --- system ---

int32_t GetSystemMetrics(int32_t Index) {
  switch (Index) {
    case SM_CXSCREEN:
    case SM_CXVIRTUALSCREEN:
      return detail::ScreenSize().cx;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
      return detail::ScreenSize().cy;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
      return detail::ScrollBarSize();
    case SM_CYCAPTION:
      return 23;
    case SM_CXBORDER:
    case SM_CYBORDER:
      return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
      return 2;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
      return 32;
    case SM_CXSMICON:
    case SM_CYSMICON:
      return 16;
    case SM_SWAPBUTTON:
      return 0;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
      // Win32 gives the full width of the area around the first click, while the distance is
      // measured to one side: a distance of 5 makes 10.
      return detail::DoubleClickDistance() * 2;
    case SM_CXDRAG:
    case SM_CYDRAG:
      return 4;
    case SM_CMONITORS:
      return 1;
    default:
      return 0;
  }
}

bool SystemParametersInfo(uint32_t Action, uint32_t, void* Param, uint32_t) {
  switch (Action) {
    case SPI_GETWHEELSCROLLLINES:
    case SPI_GETWHEELSCROLLCHARS:
      if (!Param) return false;
      *static_cast<uint32_t*>(Param) = 3;
      return true;
    default:
      return false;
  }
}

uint32_t GetDoubleClickTime() {
  return detail::DoubleClickTime();
}

uint64_t GetTickCount64() {
  {
    std::lock_guard lock(gTickMutex);
    // Called with the lock held, so the source must not call GetTickCount or SetTickCountSource
    // itself: the mutex is not recursive.
    if (TickSource()) return TickSource()();
  }
  // Set on the first call that gets here, so ticks count from then and not from system start; only
  // differences mean anything.
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count());
}

uint32_t GetTickCount() {
  // Wraps after about 49.7 days. Unsigned subtraction still gives the right interval: from
  // 0xFFFFFFF0 to 0x10 is 32 ms.
  return static_cast<uint32_t>(GetTickCount64());
}

void SetTickCountSource(std::function<uint64_t()> Source) {
  std::lock_guard lock(gTickMutex);
  TickSource() = std::move(Source);
}

bool ImmSetCompositionPoint(HWND Wnd, TPoint ClientPoint) {
  TWinControl* c = Window(Wnd);
  if (!c || !c->HandleData() || !c->HandleData()->IM) return false;
  TPoint off = ControlAccess::ContainerOffset(c);
  // GTK wants the caret as a rectangle in widget coordinates, so the client point is shifted and
  // given a size of one pixel.
  GdkRectangle r{ClientPoint.X + off.X, ClientPoint.Y + off.Y, 1, 1};
  gtk_im_context_set_cursor_location(c->HandleData()->IM.get(), &r);
  return true;
}

}  // namespace widgets
