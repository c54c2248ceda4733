// The GTK side of the widget layer, internal to it: which widget set runs
// (GTK with a display, or headless), the container widget that places
// children at the bounds the layout computed, the glue that turns GTK events
// into messages, theme colours and fonts, and the per-window state behind a
// window handle.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "widgets/controls.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lmessages.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GtkCssProvider GtkCssProvider;

namespace widgets {

namespace detail {

// Starts the widget set once: GTK when Kind allows it and a display answers,
// else headless. Later calls keep the first choice.
void StartWidgetSet(TWidgetSetKind Kind);
void EnsureWidgetSet();
bool WidgetSetStarted();
bool UsingGtk();

std::string DefaultFontFamily();
double DefaultFontPointSize();
int32_t ScrollBarSize();
TSize ScreenSize();
int32_t ScreenPixelsPerInch();
uint32_t DoubleClickTime();
int32_t DoubleClickDistance();

// The container widget: a widget with its own GDK window that places each
// child at exactly the rectangle it is given, can fill a background colour,
// draw a one-pixel frame and call a paint hook (under the children).
using TPaintHook = void (*)(cairo_t* cr, void* data);
GtkWidget* ContainerNew();
void ContainerPlace(GtkWidget* container, GtkWidget* child, const TRect& r);
void ContainerSetBackground(GtkWidget* container, bool enabled, TColor color);
void ContainerSetFrame(GtkWidget* container, int32_t width, TColor color);
void ContainerSetPaint(GtkWidget* container, TPaintHook hook, void* data, const TRect& clientRect);
void ContainerSetNaturalSize(GtkWidget* container, int32_t w, int32_t h, bool asMinimum);

// Style: font, text colour and (unless clDefault) background of one widget.
// A colour as CSS writes it ("#2a2a2a").
std::string CssColor(TColor c);
void ApplyWidgetStyle(GtkWidget* w, const TFont& font, TColor textColor, TColor background);
void ApplyWidgetCursor(GtkWidget* w, TCursor cursor);

// Input of a self-painting control (its container widget) as messages.
void ConnectPaintedControl(TWinControl* control, GtkWidget* w);
// Input of a control built on a native GTK widget: keys go through the
// control's key messages first, focus and pointer crossings become messages.
void ConnectNativeControl(TControl* control, GtkWidget* w);

// The GDK key value of a virtual key (0 for none), for showing shortcuts.
unsigned KeyvalOfVirtualKey(uint16_t Vk);

// Registers the application with the desktop's session manager
// (org.gnome.SessionManager on the session bus) whenever one is there, so
// that the end of the session reaches OnQueryEndSession and OnEndSession.
void WatchSessionManager(TApplication* App);
// Whether the session manager took the application as its client.
bool SessionClientRegistered();

// Reads the GTK theme's colours into the system colours.
void LoadThemeColors();

// Every GTK signal handler of the layer that calls into controls runs its
// body through this: exceptions go to the application's handler instead of
// unwinding through GTK.
template <typename F>
void GuardedCallback(F&& f);

void ReportCallbackException();

}  // namespace detail

// A scroll bar of a window: its settings, whether it shows, and its widget.
struct TScrollBarData {
  TScrollInfo Info;
  bool Visible = false;
  bool Enabled = true;
  bool Tracking = false;
  GObjectPtr<GtkWidget> Widget;  // a reference taken with g_object_ref_sink
};

// The window behind a handle. It owns the GTK objects it holds (a
// reference each) and releases them when it goes.
struct TWinControlHandle {
  TWinControlHandle() = default;
  TWinControlHandle(const TWinControlHandle&) = delete;
  TWinControlHandle& operator=(const TWinControlHandle&) = delete;
  ~TWinControlHandle();

  TWinControl* Control = nullptr;
  HWND Wnd = 0;
  GtkWidget* Outer = nullptr;      // what the parent places (or the top-level window)
  GtkWidget* Container = nullptr;  // where the children go
  TPoint ContainerOffset;          // the client origin inside Container
  GObjectPtr<GtkIMContext> IM;
  TScrollBarData Bars[2];                // SB_HORZ, SB_VERT
  std::map<uintptr_t, unsigned> Timers;  // id -> GLib source id
  // Headless update region (GTK keeps its own).
  TRect InvalidRect;
  bool Invalid = false;
  // Mouse-button history for double-click detection.
  uint32_t LastPressTime = 0;
  int32_t LastPressButton = 0;
  TPoint LastPressPos;
  bool LastPressWasDouble = false;
  bool ButtonDown[3] = {false, false, false};
  // Radio buttons placed directly on this window share this hidden group leader.
  GObjectPtr<GtkWidget> RadioGroupLeader;  // a reference taken with g_object_ref_sink
};

// What the widget set's glue needs of the controls' insides.
struct ControlAccess {
  static TWinControl*& Focused();
  // Moves the focus to C (or nowhere), telling the old and the new control.
  static void SetFocusedControl(TWinControl* c);
  static void ApplyBounds(TControl* c, int32_t l, int32_t t, int32_t w, int32_t h);
  static void ClientSizeChanged(TWinControl* c);
  static void Paint(TCustomControl* c, cairo_t* cr);
  static TPoint ContainerOffset(TWinControl* c);
};

namespace detail {

template <typename F>
void GuardedCallback(F&& f) {
  try {
    f();
  } catch (...) {
    ReportCallbackException();
  }
}

}  // namespace detail

}  // namespace widgets
