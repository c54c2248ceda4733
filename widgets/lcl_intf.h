// The platform functions that controls call by their Win32 names: messages
// to windows, timers, scroll bars, mouse capture, keyboard state, repainting, system metrics and
// the millisecond clock.
#pragma once

#include <cstdint>
#include <functional>

#include "widgets/lcl_type.h"
#include "widgets/lmessages.h"

namespace widgets {

class TWinControl;

// --- messages ---

// Any thread. Queues the message for the window; false when Wnd is not a window.
bool PostMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// Any thread. On the GUI thread the message is performed at once; from another
// thread the caller blocks until the GUI thread has handled it. 0 when Wnd is
// not (or no longer) a window.
LRESULT SendMessage(HWND Wnd, uint32_t Msg, WPARAM WParam, LPARAM LParam);
// GUI thread. Delivers the messages other threads are sending, then looks for
// a posted message of Wnd (0: any) in [FilterMin, FilterMax] (both 0: any).
constexpr uint32_t PM_NOREMOVE = 0;
constexpr uint32_t PM_REMOVE = 1;
bool PeekMessage(TMsg& Msg, HWND Wnd, uint32_t FilterMin, uint32_t FilterMax, uint32_t RemoveMsg);
// Any thread.
bool IsWindow(HWND Wnd);

// --- timers ---

// Called for a timer set with a procedure instead of delivering WM_TIMER.
using TTimerProc = std::function<void(HWND Wnd, uint32_t Msg, uintptr_t IDEvent, uint32_t Time)>;
// Starts (or restarts) timer IDEvent of window Wnd: every Elapse ms the window
// gets WM_TIMER with WParam = IDEvent (or Proc runs). Without a window the
// timer is not bound to one: the identifier is chosen here, and Proc is
// required. Returns the identifier, 0 on failure.
uintptr_t SetTimer(HWND Wnd, uintptr_t IDEvent, uint32_t Elapse, TTimerProc Proc = nullptr);
// Stops the timer; false when there was none.
bool KillTimer(HWND Wnd, uintptr_t IDEvent);

// --- scroll bars ---

// Sets the parts of a scroll bar that Info.fMask names (range, page, position),
// clamping page and position as Win32 does, and returns the new position. The
// bar shows when its range is larger than its page and hides otherwise (with
// SIF_DISABLENOSCROLL it stays, disabled); showing or hiding one changes the
// client area, and the window gets WM_SIZE.
int32_t SetScrollInfo(HWND Wnd, int32_t Bar, const TScrollInfo& Info, bool Redraw);
bool GetScrollInfo(HWND Wnd, int32_t Bar, TScrollInfo& Info);
bool ShowScrollBar(HWND Wnd, int32_t Bar, bool Show);
bool EnableScrollBar(HWND Wnd, int32_t Bar, bool Enable);
int32_t SetScrollPos(HWND Wnd, int32_t Bar, int32_t Pos, bool Redraw);
int32_t GetScrollPos(HWND Wnd, int32_t Bar);

// --- mouse and keyboard ---

// The window that gets every mouse message until ReleaseCapture.
HWND SetCapture(HWND Wnd);
bool ReleaseCapture();
HWND GetCapture();
// High bit (as a negative value): the key is down; low bit: toggled.
int16_t GetKeyState(int32_t VirtKey);
int16_t GetAsyncKeyState(int32_t VirtKey);
bool GetKeyboardState(uint8_t* KeyState /* 256 bytes */);
bool SetKeyboardState(const uint8_t* KeyState /* 256 bytes */);
// Records a key or button going down or up (the event translation calls it).
void UpdateKeyState(int32_t VirtKey, bool Down);
bool GetCursorPos(TPoint& Point);
HWND GetFocus();
HWND SetFocus(HWND Wnd);
bool ClientToScreen(HWND Wnd, TPoint& Point);
bool ScreenToClient(HWND Wnd, TPoint& Point);
// Converts Count points from Wnd's client coordinates to To's (0: the screen).
int32_t MapWindowPoints(HWND From, HWND To, TPoint* Points, uint32_t Count);
bool GetClientRect(HWND Wnd, TRect& Rect);

// --- painting ---

bool InvalidateRect(HWND Wnd, const TRect* Rect, bool Erase);
bool UpdateWindow(HWND Wnd);
// The pending update region's bounds; false when nothing is pending.
bool GetUpdateRect(HWND Wnd, TRect* Rect, bool Erase);
constexpr uint32_t RDW_INVALIDATE = 0x0001;
constexpr uint32_t RDW_INTERNALPAINT = 0x0002;
constexpr uint32_t RDW_ERASE = 0x0004;
constexpr uint32_t RDW_VALIDATE = 0x0008;
constexpr uint32_t RDW_NOINTERNALPAINT = 0x0010;
constexpr uint32_t RDW_NOERASE = 0x0020;
constexpr uint32_t RDW_NOCHILDREN = 0x0040;
constexpr uint32_t RDW_ALLCHILDREN = 0x0080;
constexpr uint32_t RDW_UPDATENOW = 0x0100;
constexpr uint32_t RDW_ERASENOW = 0x0200;
constexpr uint32_t RDW_FRAME = 0x0400;
constexpr uint32_t RDW_NOFRAME = 0x0800;
bool RedrawWindow(HWND Wnd, const TRect* Update, uint32_t Flags);
// Scrolls the client area: what moved is repainted (the windows are redrawn
// rather than blitted) and child windows move along with SW_SCROLLCHILDREN.
constexpr uint32_t SW_SCROLLCHILDREN = 0x0001;
constexpr uint32_t SW_INVALIDATE = 0x0002;
constexpr uint32_t SW_ERASE = 0x0004;
int32_t ScrollWindowEx(HWND Wnd, int32_t Dx, int32_t Dy, const TRect* Scroll, const TRect* Clip,
                       uint32_t Flags);

// --- system ---

constexpr int32_t SM_CXSCREEN = 0;
constexpr int32_t SM_CYSCREEN = 1;
constexpr int32_t SM_CXVSCROLL = 2;
constexpr int32_t SM_CYHSCROLL = 3;
constexpr int32_t SM_CYCAPTION = 4;
constexpr int32_t SM_CXBORDER = 5;
constexpr int32_t SM_CYBORDER = 6;
constexpr int32_t SM_CYVTHUMB = 9;
constexpr int32_t SM_CXHTHUMB = 10;
constexpr int32_t SM_CXICON = 11;
constexpr int32_t SM_CYICON = 12;
constexpr int32_t SM_CXCURSOR = 13;
constexpr int32_t SM_CYCURSOR = 14;
constexpr int32_t SM_SWAPBUTTON = 23;
constexpr int32_t SM_CXDOUBLECLK = 36;
constexpr int32_t SM_CYDOUBLECLK = 37;
constexpr int32_t SM_CXEDGE = 45;
constexpr int32_t SM_CYEDGE = 46;
constexpr int32_t SM_CXSMICON = 49;
constexpr int32_t SM_CYSMICON = 50;
constexpr int32_t SM_CXDRAG = 68;
constexpr int32_t SM_CYDRAG = 69;
constexpr int32_t SM_CXVIRTUALSCREEN = 78;
constexpr int32_t SM_CYVIRTUALSCREEN = 79;
constexpr int32_t SM_CMONITORS = 80;
int32_t GetSystemMetrics(int32_t Index);

constexpr uint32_t SPI_GETWHEELSCROLLLINES = 0x0068;
constexpr uint32_t SPI_GETWHEELSCROLLCHARS = 0x006C;
// Answers SPI_GETWHEELSCROLLLINES (3) and SPI_GETWHEELSCROLLCHARS (3) into
// *(uint32_t*)Param; false for anything else.
bool SystemParametersInfo(uint32_t Action, uint32_t UIParam, void* Param, uint32_t WinIni);
uint32_t GetDoubleClickTime();

// Milliseconds since an arbitrary start, from a steady clock. Tests may
// replace the clock; an empty function restores it.
uint64_t GetTickCount64();
uint32_t GetTickCount();
void SetTickCountSource(std::function<uint64_t()> Source);

// --- input method ---

// Places the input method's candidate window at a client point of Wnd.
bool ImmSetCompositionPoint(HWND Wnd, TPoint ClientPoint);

}  // namespace widgets
