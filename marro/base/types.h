// Small value records passed around by the rendering library. Geometry is in
// CSS pixels as Single (float); every record is a plain value with no owned
// memory, copied by assignment.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/exception.h"

namespace marro {

class TMarroRenderItem;

struct TMarroMargins {
  float Left = 0;
  float Right = 0;
  float Top = 0;
  float Bottom = 0;

  float Width() const { return Left + Right; }
  float Height() const { return Top + Bottom; }
  void Clear() { *this = {}; }

  bool operator==(const TMarroMargins&) const = default;
};

// A rectangle; Width and Height may be 0, and negative ones are not rejected.
struct TMarroPosition {
  float X = 0;
  float Y = 0;
  float Width = 0;
  float Height = 0;

  void Init(float AX, float AY, float AWidth, float AHeight) {
    X = AX;
    Y = AY;
    Width = AWidth;
    Height = AHeight;
  }
  void MoveTo(float AX, float AY) {
    X = AX;
    Y = AY;
  }
  void Clear() { *this = {}; }

  float Right() const { return X + Width; }
  float Bottom() const { return Y + Height; }

  // Edges compare inclusively: rectangles that only touch intersect.
  bool Intersects(const TMarroPosition& Other) const {
    return X <= Other.Right() && Other.X <= Right() && Other.Y <= Bottom() && Y <= Other.Bottom();
  }
  // Left and top edges are inside, right and bottom edges outside.
  bool Contains(float PX, float PY) const {
    return X <= PX && PX < Right() && Y <= PY && PY < Bottom();
  }

  // Rounds the four edges (half to even) rather than the sizes, so that
  // adjacent rectangles stay adjacent.
  TMarroPosition& SnapToPixels();

  void Inflate(const TMarroMargins& M) {
    X -= M.Left;
    Y -= M.Top;
    Width += M.Left + M.Right;
    Height += M.Top + M.Bottom;
  }
  void Deflate(const TMarroMargins& M) {
    X += M.Left;
    Y += M.Top;
    Width -= M.Left + M.Right;
    Height -= M.Top + M.Bottom;
  }
};

struct TMarroPointF {
  float X = 0;
  float Y = 0;
};

struct TMarroSizeF {
  float Width = 0;
  float Height = 0;
};

inline TMarroPointF MarroPointF(float X, float Y) {
  return {X, Y};
}
inline TMarroSizeF MarroSizeF(float Width, float Height) {
  return {Width, Height};
}

// What a canvas reports for a font it created.
struct TMarroFontMetrics {
  float FontSize = 0;  // the em size in px
  float Height = 0;    // ascent + descent + line gap
  float Ascent = 0;
  float Descent = 0;
  float XHeight = 0;
  float ChWidth = 0;     // advance used for the ch unit
  float SubShift = 0;    // downward shift of subscript text
  float SuperShift = 0;  // upward shift of superscript text
  bool Valid = false;    // set by the canvas that filled the record

  bool operator==(const TMarroFontMetrics&) const = default;

  // The distance of the baseline above the bottom of the line box.
  float BaseLine() const { return Descent; }
  void SetScriptShifts() {
    SubShift = 0.25f * Ascent;
    SuperShift = 0.35f * Ascent;
  }
};

enum TMarroElementFloat : uint8_t { mefNone, mefLeft, mefRight };
enum TMarroElementClear : uint8_t { mecNone, mecLeft, mecRight, mecBoth };
enum TMarroColorScheme : uint8_t { mcsAuto, mcsLight, mcsDark };

// One float placed in a formatting context.
struct TMarroFloatedBox {
  TMarroPosition Position;  // the float's margin box in the context's coordinates
  TMarroElementFloat Float = mefNone;
  TMarroElementClear Clear = mecNone;
  // Read and written by the layout only.
  TMarroRenderItem* Item = nullptr;
  int32_t ContextIndex = 0;
  float Width = 0;
};

// Kinds of a TMarroTypedSize.
enum TMarroSizeKind : uint8_t { mskFixed, mskPercent, mskAuto, mskNone };

struct TMarroTypedSize {
  float Value = 0;
  uint8_t Kind = mskFixed;

  bool operator==(const TMarroTypedSize&) const = default;
};

inline TMarroTypedSize MarroTypedSize(float Value, uint8_t Kind) {
  return {Value, Kind};
}

// Flag bits of TMarroContainingBlock::SizeMode.
enum TMarroSizeMode : uint32_t {
  msmFixedWidth = 1,
  msmFixedHeight = 2,
  msmMeasuring = 4,  // survives every width change
  // With msmMeasuring: measured for an intrinsic width (min-content or
  // max-content), where a percentage min-width or max-width of anything
  // inside limits nothing (CSS Sizing 3 §5.2.1: it is cyclic). Survives
  // every width change too.
  msmIntrinsic = 16,
};

// The sizes a render item lays out against.
struct TMarroContainingBlock {
  TMarroTypedSize Width;
  TMarroTypedSize RenderWidth;
  TMarroTypedSize MinWidth;
  TMarroTypedSize MaxWidth;
  TMarroTypedSize Height;
  TMarroTypedSize MinHeight;
  TMarroTypedSize MaxHeight;
  int32_t ContextIndex = 0;
  uint32_t SizeMode = 0;

  void Init();
  // A copy with Width's value replaced; RenderWidth keeps its distance to
  // Width, SizeMode becomes Mode plus the old measuring and intrinsic bits.
  TMarroContainingBlock NewWidth(float AWidth, uint32_t Mode) const;
  TMarroContainingBlock NewWidthHeight(float AWidth, float AHeight, uint32_t Mode) const;

  bool operator==(const TMarroContainingBlock&) const = default;
};

// A one-entry cache of a float edge of a formatting context at one line.
struct TMarroEdgeCache {
  float Y = 0;      // the line position asked for
  float Value = 0;  // the edge found
  bool IsValid = false;
  bool NoFloat = false;  // no float limited the edge at Y

  void Clear() { *this = {}; }
  void Invalidate() {
    IsValid = false;
    NoFloat = false;
  }
  void Store(float AY, float AValue) {
    Y = AY;
    Value = AValue;
    IsValid = true;
  }
};

enum TMarroBaselineKind : uint8_t { mbkNone, mbkTop, mbkBottom };

// A baseline of a flex line, measured from its top or its bottom.
struct TMarroBaseline {
  float Offset = 0;
  uint8_t Kind = mbkNone;

  void Clear() { *this = {}; }
  void Init(float AOffset, uint8_t AKind) {
    Offset = AOffset;
    Kind = AKind;
  }
  float OffsetFromTop(float AHeight) const { return Kind == mbkTop ? Offset : AHeight - Offset; }
  void Reanchor(float A, float B) {
    if (Kind == mbkTop) {
      Offset = -A;
    } else if (Kind == mbkBottom) {
      Offset = B;
    }
  }
};

// A flex item's limit; IsDefault while no explicit limit was assigned.
struct TMarroOptionalSize {
  float Value = 0;
  bool IsDefault = false;

  void InitDefault(float AValue) {
    Value = AValue;
    IsDefault = true;
  }
  void Assign(float AValue) {
    Value = AValue;
    IsDefault = false;
  }
  // An unset limit never lowers X.
  void LimitMax(float& X) const {
    if (!IsDefault && Value < X) X = Value;
  }
};

// Raised by the HTML view when asked to show binary data.
class EMarroBinaryContent : public base::Exception {
 public:
  EMarroBinaryContent() : base::Exception("Binary content") {}
};

// True when a control character other than tab, LF, VT, FF and CR occurs in
// the first 4096 bytes.
bool IsBinaryContent(std::string_view Text);

}  // namespace marro
