// Basic types of the widget layer: window and device handles, message
// parameters, points, rectangles, colours and key/mouse state sets.
//
// Window handles are numbers that are never reused in a process, so a message
// posted to a window that has gone meanwhile is dropped instead of reaching a
// newer window. A device context is the Cairo context a paint draws on (a
// widget's draw handler or a surface of our own).
#pragma once

#include <cstdint>
#include <functional>

#include "base/enum_set.h"

typedef struct _cairo cairo_t;

namespace widgets {

using HWND = uintptr_t;  // 0 = no window
using HDC = cairo_t*;    // nullptr = no device context
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using PtrInt = intptr_t;
using TColor = uint32_t;
using TCursor = int16_t;
using TModalResult = int32_t;

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  constexpr bool operator==(const TSize&) const = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(TPoint p) const {
    return p.X >= Left && p.X < Right && p.Y >= Top && p.Y < Bottom;
  }
  constexpr bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
  return {l, t, r, b};
}
constexpr TRect Bounds(int32_t l, int32_t t, int32_t w, int32_t h) {
  return {l, t, l + w, t + h};
}
constexpr TPoint Point(int32_t x, int32_t y) {
  return {x, y};
}

// The union of two rectangles; an empty one does not count.
TRect UnionRect(const TRect& a, const TRect& b);
// The common part of two rectangles; false (and an empty result) when they do not meet.
bool IntersectRect(TRect& dest, const TRect& a, const TRect& b);

// Modifier keys and mouse buttons held while a key or mouse event happened.
// ssShift, ssAlt and ssCtrl are bits 1, 2 and 4 of the set.
enum TShiftStateEnum : uint8_t {
  ssShift,
  ssAlt,
  ssCtrl,
  ssLeft,
  ssRight,
  ssMiddle,
  ssDouble,
  ssMeta,
  ssSuper,
  ssHyper,
  ssAltGr,
  ssCaps,
  ssNum,
  ssScroll,
  ssTriple,
  ssQuad,
  ssExtra1,
  ssExtra2
};
using TShiftState = base::EnumSet<TShiftStateEnum>;

enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2 };

// Modal results.
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;
constexpr TModalResult mrNoToAll = 9;
constexpr TModalResult mrYesToAll = 10;
constexpr TModalResult mrClose = 11;

// Cursors (the values of the platform's standard cursor set).
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSizeAll = -22;
constexpr TCursor crSize = crSizeAll;

class TObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;

// Base of every class of the widget layer that is passed as an event's Sender.
class TObject {
 public:
  virtual ~TObject() = default;
};

}  // namespace widgets
