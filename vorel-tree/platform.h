// The operating-system calls of the tree control in one place: the
// millisecond clock, redraw and scroll calls, rectangle subtraction, keyboard
// state and character translation, code-page conversion, the window scale
// hook, and the registry of window timers that routes each tick to the
// control (or handler) that set it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "widgets/lcl_type.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {
class TWinControl;
}

namespace vorel {

using widgets::HDC;
using widgets::HWND;
using widgets::TPoint;
using widgets::TRect;

// Identifiers of the tree's window timers.
constexpr uintptr_t ExpandTimer = 1;
constexpr uintptr_t ScrollTimer = 4;
constexpr uintptr_t ChangeTimer = 5;
constexpr uintptr_t StructureChangeTimer = 6;
constexpr uintptr_t SearchTimer = 7;

// A timer's handler; it takes the timer identifier.
using TTimerHandler = std::function<void(uintptr_t ID)>;

// Which control or handler a window timer belongs to. Entries are replaced,
// never removed: a killed timer's entry stays until the same window and
// identifier are used again.
class TTimerList : public widgets::TObject {
 public:
  struct TEntry {
    widgets::TWinControl* Control = nullptr;
    TTimerHandler Handler;
  };

  // With a window: registers (Wnd, ID) and starts the window's timer. Without
  // a window a handler is required: the system picks the identifier, which is
  // returned. 0 when nothing was started.
  uintptr_t SetTimer(HWND Wnd, uintptr_t ID, uint32_t Interval, TTimerHandler Handler);
  bool KillTimer(HWND Wnd, uintptr_t ID);

  // A tick of (Wnd, ID): runs the handler, or hands WM_TIMER to the control;
  // an unknown timer is ignored.
  void Tick(HWND Wnd, uintptr_t ID);

  const TEntry* Find(HWND Wnd, uintptr_t ID) const;
  size_t Count() const { return entries_.size(); }

 private:
  std::map<std::pair<HWND, uintptr_t>, TEntry> entries_;
};

// The process's timer list (GUI thread only).
TTimerList& TimerList();

// Millisecond clock.
uint32_t Tick();

bool RedrawWindow(HWND Wnd, const TRect* Rect, uint32_t Flags);
bool UpdateWindow(HWND Wnd);
// Scrolls the client area, child windows along, and invalidates what was
// uncovered.
bool ScrollWindow(HWND Wnd, int32_t DX, int32_t DY, const TRect* ScrollRect, const TRect* ClipRect);
int32_t MapWindowPoints(HWND From, HWND To, TPoint* Points, uint32_t Count);
// Moves the pixels of ScrollRect (limited to ClipRect) by (DX, DY) on DC and
// reports the uncovered part of the clip area in UpdateRect.
bool ScrollDC(HDC DC, int32_t DX, int32_t DY, const TRect* ScrollRect, const TRect* ClipRect,
              TRect* UpdateRect);
// Source1 minus Source2 when Source2 covers Source1 across its whole width
// or height; otherwise Source1 itself. False when the result is empty.
bool SubtractRect(TRect& Destination, const TRect& Source1, const TRect& Source2);

bool GetKeyboardState(uint8_t* KeyState /* 256 bytes */);
uintptr_t GetKeyboardLayout(uint32_t ThreadID);
// The character a virtual key gives with the keyboard state (letters, digits,
// space and the US punctuation keys); 1 with a character, 0 without.
int32_t ToAscii(uint32_t VirtualKey, uint32_t ScanCode, const uint8_t* KeyState, uint16_t& Char,
                uint32_t Flags);

// The program's 8-bit code page: UTF-8.
constexpr uint32_t CP_UTF8 = 65001;
constexpr uint32_t LOCALE_IDEFAULTANSICODEPAGE = 0x1004;
uint32_t GetACP();
// Answers LOCALE_IDEFAULTANSICODEPAGE; 0 for every other kind.
int32_t GetLocaleInfo(uint32_t Locale, uint32_t Type, char* Buffer, int32_t Size);
// UTF-8 (or 7-bit ASCII, code page 20127) to UTF-16. Length -1 takes the
// source up to its terminating zero, which is then converted too. Capacity 0
// asks for the needed length. 0 on malformed input or a too small buffer.
int32_t MultiByteToWideChar(uint32_t CodePage, uint32_t Flags, const char* Source, int32_t Length,
                            char16_t* Destination, int32_t Capacity);

// The scale factor of a window's monitor.
double WindowScale(HWND Wnd, double Factor);

// Whether the toolkit lays the widget's text out right to left (its own
// direction, else the default one; the default one for nil).
bool WidgetReadsRightToLeft(GtkWidget* Widget);

// Opens the program's manual (Application's help file) at a help topic;
// false when the program has no manual or it could not be opened.
bool ShowHelpContext(int32_t Context);
// Where help goes instead (tests record it); nil restores the desktop's
// document opener.
using THelpOpener = std::function<bool(const std::string& Target)>;
void SetHelpOpener(THelpOpener Opener);

}  // namespace vorel
