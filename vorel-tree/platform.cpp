/*
 * Gives the tree the window-system calls it needs, mostly by passing them to the widget layer and
 * otherwise computing the result here: scrolling a Cairo surface, rectangle subtraction, key
 * translation, text conversion and opening help. Timers run through one process-wide list:
 * SetTimer records who wants the tick, TimerProcedure looks the timer up by window and ID, and
 * Tick calls the handler or sends WM_TIMER to the control. Help works similarly, with one
 * process-wide opener that can replace the desktop's own.
 */
#include "vorel-tree/platform.h"

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <string>

#include <gtk/gtk.h>

#include "base/gtk_handles.h"
#include "base/utf.h"
#include "platform/os_util.h"
#include "system/process.h"
#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/lcl_intf.h"

namespace vorel {

namespace {

// The callback receives only the window and the ID, so the handler has to be found through the
// shared list.
void TimerProcedure(HWND Wnd, uint32_t, uintptr_t ID, uint32_t) {
  TimerList().Tick(Wnd, ID);
}

}  // namespace

// --- timer list ---

uintptr_t TTimerList::SetTimer(HWND Wnd, uintptr_t ID, uint32_t Interval, TTimerHandler Handler) {
  if (Wnd != 0) {
    // The window and ID together are the key, so setting the same timer again replaces its
    // handler. The control is remembered to check at each tick that the window still belongs to
    // it.
    entries_[{Wnd, ID}] = TEntry{widgets::TWinControl::FindControl(Wnd), std::move(Handler)};
    return widgets::SetTimer(Wnd, ID, Interval, &TimerProcedure);
  }
  // Without a window or a handler a tick would have nowhere to go.
  if (!Handler) return 0;
  // The ID is chosen by the widget layer, so the entry can be stored only after the call; 0 means
  // that no timer was started.
  uintptr_t id = widgets::SetTimer(0, 0, Interval, &TimerProcedure);
  if (id != 0) entries_[{0, id}] = TEntry{nullptr, std::move(Handler)};
  return id;
}

bool TTimerList::KillTimer(HWND Wnd, uintptr_t ID) {
  return widgets::KillTimer(Wnd, ID);
}

void TTimerList::Tick(HWND Wnd, uintptr_t ID) {
  auto it = entries_.find({Wnd, ID});
  if (it == entries_.end()) return;
  if (it->second.Handler) {
    TTimerHandler handler = it->second.Handler;  // the handler may set the timer again
    handler(ID);
    return;
  }
  // The control may have gone since the timer was set; ask the window again.
  if (it->second.Control == nullptr || widgets::TWinControl::FindControl(Wnd) != it->second.Control)
    return;
  it->second.Control->Perform(widgets::WM_TIMER, ID, 0);
}

const TTimerList::TEntry* TTimerList::Find(HWND Wnd, uintptr_t ID) const {
  auto it = entries_.find({Wnd, ID});
  return it == entries_.end() ? nullptr : &it->second;
}

TTimerList& TimerList() {
  static TTimerList list;
  return list;
}

// --- clock, windows, rectangles ---

uint32_t Tick() {
  // The counter has 32 bits and wraps around, so measure intervals by unsigned subtraction instead
  // of comparing two readings.
  return widgets::GetTickCount();
}

bool RedrawWindow(HWND Wnd, const TRect* Rect, uint32_t Flags) {
  return widgets::RedrawWindow(Wnd, Rect, Flags);
}

bool UpdateWindow(HWND Wnd) {
  return widgets::UpdateWindow(Wnd);
}

bool ScrollWindow(HWND Wnd, int32_t DX, int32_t DY, const TRect* ScrollRect,
                  const TRect* ClipRect) {
  // Child windows move along and the uncovered area is marked for repainting. The call returns a
  // region kind, where 0 means failure.
  return widgets::ScrollWindowEx(Wnd, DX, DY, ScrollRect, ClipRect,
                                 widgets::SW_SCROLLCHILDREN | widgets::SW_INVALIDATE) != 0;
}

int32_t MapWindowPoints(HWND From, HWND To, TPoint* Points, uint32_t Count) {
  return widgets::MapWindowPoints(From, To, Points, Count);
}

bool ScrollDC(HDC DC, int32_t DX, int32_t DY, const TRect* ScrollRect, const TRect* ClipRect,
              TRect* UpdateRect) {
  if (DC == nullptr) return false;
  TRect clip;
  if (ClipRect != nullptr) {
    clip = *ClipRect;
  } else {
    double x1, y1, x2, y2;
    // Without a clip rectangle the context's current clip bounds are used, with fractions cut off.
    cairo_clip_extents(DC, &x1, &y1, &x2, &y2);
    clip = widgets::Rect(static_cast<int32_t>(x1), static_cast<int32_t>(y1),
                         static_cast<int32_t>(x2), static_cast<int32_t>(y2));
  }
  TRect source = ScrollRect != nullptr ? *ScrollRect : clip;
  TRect moved = source;
  moved.Left += DX;
  moved.Right += DX;
  moved.Top += DY;
  moved.Bottom += DY;
  TRect target;
  bool anything = widgets::IntersectRect(target, moved, clip);
  if (anything) {
    // The source pixels go through a copy so that overlapping moves are safe.
    base::CairoSurfacePtr copy(
        cairo_surface_create_similar(cairo_get_target(DC), CAIRO_CONTENT_COLOR_ALPHA,
                                     std::max(1, source.Width()), std::max(1, source.Height())));
    {
      base::CairoPtr cr(cairo_create(copy.get()));
      // Shifted so that the source's top left corner lands on 0, 0 of the copy. The copy is later
      // placed at moved.Left and moved.Top: a source starting at 10 with DX 5 is drawn at 15.
      cairo_set_source_surface(cr.get(), cairo_get_target(DC), -source.Left, -source.Top);
      cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
      cairo_paint(cr.get());
    }
    // Save and restore keep the caller's clip, source and operator unchanged. The SOURCE operator
    // replaces pixels, including alpha, instead of blending them over the old ones.
    cairo_save(DC);
    cairo_rectangle(DC, target.Left, target.Top, target.Width(), target.Height());
    cairo_clip(DC);
    cairo_set_source_surface(DC, copy.get(), moved.Left, moved.Top);
    cairo_set_operator(DC, CAIRO_OPERATOR_SOURCE);
    cairo_paint(DC);
    cairo_restore(DC);
  }
  if (UpdateRect != nullptr) {
    // The part of the clip area that the move left behind.
    TRect uncovered = clip;
    // For a move along one axis only the strip behind it is left: clip 0 to 100 scrolled whole by
    // DX 10 has its target at 10 to 100, so 0 to 10 is uncovered. A diagonal move, or one that
    // ends outside the clip, reports the whole clip area.
    if (anything && DY == 0 && DX > 0) uncovered.Right = std::min(clip.Right, target.Left);
    if (anything && DY == 0 && DX < 0) uncovered.Left = std::max(clip.Left, target.Right);
    if (anything && DX == 0 && DY > 0) uncovered.Bottom = std::min(clip.Bottom, target.Top);
    if (anything && DX == 0 && DY < 0) uncovered.Top = std::max(clip.Top, target.Bottom);
    if (DX == 0 && DY == 0) uncovered = TRect{};
    *UpdateRect = uncovered;
  }
  return true;
}

// The result has to be one rectangle, so something is cut off only where Source2 covers a full
// strip along an edge of Source1. Rows 0 to 50 minus rows 0 to 20 at full width leave 20 to 50; a
// hole in the middle or a covered corner leaves Source1 whole. Returns false when nothing remains.
bool SubtractRect(TRect& Destination, const TRect& Source1, const TRect& Source2) {
  Destination = Source1;
  if (Source1.IsEmpty()) {
    Destination = TRect{};
    return false;
  }
  TRect common;
  if (widgets::IntersectRect(common, Source1, Source2)) {
    bool fullWidth = common.Left == Source1.Left && common.Right == Source1.Right;
    bool fullHeight = common.Top == Source1.Top && common.Bottom == Source1.Bottom;
    if (fullWidth && fullHeight) {
      Destination = TRect{};
      return false;
    }
    if (fullWidth) {
      if (common.Top == Source1.Top)
        Destination.Top = common.Bottom;
      else if (common.Bottom == Source1.Bottom)
        Destination.Bottom = common.Top;
    } else if (fullHeight) {
      if (common.Left == Source1.Left)
        Destination.Left = common.Right;
      else if (common.Right == Source1.Right)
        Destination.Right = common.Left;
    }
  }
  return !Destination.IsEmpty();
}

// --- keyboard ---

bool GetKeyboardState(uint8_t* KeyState) {
  return widgets::GetKeyboardState(KeyState);
}

uintptr_t GetKeyboardLayout(uint32_t) {
  return 0x04090409;  // one layout for every thread: US English
}

int32_t ToAscii(uint32_t VirtualKey, uint32_t, const uint8_t* KeyState, uint16_t& Char, uint32_t) {
  // In a key state byte, bit 0x80 means held down and bit 0x01 means toggled on. Without a state
  // array no key counts as either.
  auto down = [&](uint16_t key) { return KeyState != nullptr && (KeyState[key] & 0x80) != 0; };
  auto toggled = [&](uint16_t key) { return KeyState != nullptr && (KeyState[key] & 0x01) != 0; };
  bool shift = down(widgets::VK_SHIFT);
  // Ctrl and Alt combinations are commands, not text, so they give no character and leave Char
  // untouched.
  if (down(widgets::VK_CONTROL) || down(widgets::VK_MENU)) return 0;
  if (VirtualKey >= widgets::VK_A && VirtualKey <= widgets::VK_A + 25) {
    // Shift and Caps Lock cancel each other out: either alone gives a capital, both together a
    // small letter.
    bool upper = shift != toggled(widgets::VK_CAPITAL);
    Char = static_cast<uint16_t>((upper ? 'A' : 'a') + (VirtualKey - widgets::VK_A));
    return 1;
  }
  if (VirtualKey >= widgets::VK_0 && VirtualKey <= widgets::VK_0 + 9) {
    // Indexed by digit, starting at 0: Shift with 1 gives '!' and Shift with 0 gives ')'. Caps
    // Lock has no effect here.
    static const char kShifted[] = ")!@#$%^&*(";
    Char = static_cast<uint16_t>(shift ? kShifted[VirtualKey - widgets::VK_0]
                                       : '0' + (VirtualKey - widgets::VK_0));
    return 1;
  }
  if (VirtualKey >= widgets::VK_NUMPAD0 && VirtualKey <= widgets::VK_NUMPAD0 + 9) {
    Char = static_cast<uint16_t>('0' + (VirtualKey - widgets::VK_NUMPAD0));
    return 1;
  }
  struct TPunct {
    uint16_t Key;
    char Plain, Shifted;
  };
  static const TPunct kPunctuation[] = {
      {widgets::VK_SPACE, ' ', ' '},     {widgets::VK_OEM_1, ';', ':'},
      {widgets::VK_OEM_PLUS, '=', '+'},  {widgets::VK_OEM_COMMA, ',', '<'},
      {widgets::VK_OEM_MINUS, '-', '_'}, {widgets::VK_OEM_PERIOD, '.', '>'},
      {widgets::VK_OEM_2, '/', '?'},     {widgets::VK_OEM_3, '`', '~'},
      {widgets::VK_OEM_4, '[', '{'},     {widgets::VK_OEM_5, '\\', '|'},
      {widgets::VK_OEM_6, ']', '}'},     {widgets::VK_OEM_7, '\'', '"'},
      {widgets::VK_MULTIPLY, '*', '*'},  {widgets::VK_ADD, '+', '+'},
      {widgets::VK_SUBTRACT, '-', '-'},  {widgets::VK_DECIMAL, '.', '.'},
      {widgets::VK_DIVIDE, '/', '/'},
  };
  for (const TPunct& p : kPunctuation) {
    if (p.Key != VirtualKey) continue;
    Char = static_cast<uint16_t>(shift ? p.Shifted : p.Plain);
    return 1;
  }
  return 0;
}

// --- code pages ---

uint32_t GetACP() {
  return CP_UTF8;
}

int32_t GetLocaleInfo(uint32_t, uint32_t Type, char* Buffer, int32_t Size) {
  if (Type != LOCALE_IDEFAULTANSICODEPAGE) return 0;
  const std::string value = std::to_string(GetACP());
  // Counts the terminating zero: "65001" needs 6 bytes. Size 0 only asks for this length, and a
  // buffer that is too small gets nothing.
  const int32_t needed = static_cast<int32_t>(value.size()) + 1;
  if (Size == 0) return needed;
  if (Buffer == nullptr || Size < needed) return 0;
  std::memcpy(Buffer, value.c_str(), static_cast<size_t>(needed));
  return needed;
}

int32_t MultiByteToWideChar(uint32_t CodePage, uint32_t, const char* Source, int32_t Length,
                            char16_t* Destination, int32_t Capacity) {
  if (Source == nullptr || Length < -1 || Capacity < 0) return 0;
  // Length -1 means zero-terminated text, and then the terminator is converted and counted too.
  const bool withTerminator = Length == -1;
  std::string_view text(Source, withTerminator ? std::strlen(Source) : static_cast<size_t>(Length));
  std::u16string wide;
  if (CodePage == 20127) {
    for (char c : text) {
      // One byte above 0x7F fails the whole call rather than being replaced.
      if (static_cast<unsigned char>(c) > 0x7F) return 0;
      wide.push_back(static_cast<char16_t>(c));
    }
  } else if (CodePage == CP_UTF8 || CodePage == 0) {
    // Code page 0, the system default, is handled as UTF-8 to agree with GetACP. Invalid UTF-8
    // fails the whole call.
    auto converted = base::Utf8ToUtf16(text);
    if (!converted) return 0;
    wide = std::move(*converted);
  } else {
    return 0;
  }
  if (withTerminator) wide.push_back(u'\0');
  // Counted in UTF-16 units: a letter, a character outside the basic plane and the terminator make
  // 1 + 2 + 1 = 4. Because 0 also signals failure, empty text with Length 0 looks the same as an
  // error.
  const int32_t needed = static_cast<int32_t>(wide.size());
  if (Capacity == 0) return needed;
  if (Destination == nullptr || Capacity < needed) return 0;
  std::copy(wide.begin(), wide.end(), Destination);
  return needed;
}

double WindowScale(HWND, double Factor) {
  return Factor;
}

bool WidgetReadsRightToLeft(GtkWidget* Widget) {
  // Without a widget, GTK's default direction decides.
  const GtkTextDirection direction =
      Widget != nullptr ? gtk_widget_get_direction(Widget) : gtk_widget_get_default_direction();
  return direction == GTK_TEXT_DIR_RTL;
}

// --- help ---

namespace {

THelpOpener& HelpOpener() {
  static THelpOpener opener;
  return opener;
}

// The manual opened at a topic: the topic number becomes the fragment of the
// manual's URL (a file's URL for a file), replacing any fragment it had.
std::string HelpTarget(const std::string& Manual, int32_t Context) {
  std::string url = sys::IsUrl(Manual) ? Manual : sys::FileUri(sys::AbsolutePath(Manual));
  // With no '#' in the address, find gives npos and the whole text is kept. For topic 12, an
  // address ending in "help.html#intro" comes to end in "help.html#12".
  url = url.substr(0, url.find('#'));
  return url + "#" + std::to_string(Context);
}

}  // namespace

// Setting an empty opener brings back the desktop's, since ShowHelpContext uses this one only when
// it holds a function.
void SetHelpOpener(THelpOpener Opener) {
  HelpOpener() = std::move(Opener);
}

bool ShowHelpContext(int32_t Context) {
  // Topic 0 means no help topic. False also comes back when there is no application or no help
  // file; otherwise the result is the opener's.
  if (Context == 0 || widgets::Application == nullptr) return false;
  const std::string& manual = widgets::Application->HelpFile();
  if (manual.empty()) return false;
  const std::string target = HelpTarget(manual, Context);
  // Never through a shell: the desktop's opener gets the target as one argument.
  if (HelpOpener()) return HelpOpener()(target);
  return platform::OSUtilInstance()->OpenDocument(target);
}

}  // namespace vorel
