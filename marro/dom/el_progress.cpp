/*
 * Paints progress bars and meters from their attributes, and holds the shapes and the number
 * reader behind them. Each Draw asks BeginControlDraw for a canvas and a box, gives up if that
 * fails, then lays down the track and puts the bar or the stripes over it. Nothing is stored
 * between paints: the attributes are parsed again each time, so a changed value shows at the next
 * draw. For a meter, GetBarColor settles the colour and the filled fraction together.
 */
#include "marro/dom/el_progress.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>

#include "marro/base/css_strings.h"
#include "marro/canvas/canvas.h"
#include "marro/dom/el_input.h"
#include "marro/layout/render_input.h"

namespace marro {

namespace {

TMarroWebColor Rgb(uint8_t R, uint8_t G, uint8_t B) {
  return TMarroWebColor::Create(R, G, B, 255);
}

// Cubic Bézier circle constant: 4/3 x (sqrt(2) - 1).
constexpr float kKappa = 0.5522847498f;

}  // namespace

// The whole run of digits and dots must convert: for "1.2.3" the conversion stops at the second
// dot, Ptr falls short of End and Default is returned.
float ReadNumberAttr(const TMarroElement& Element, std::string_view Name, float Default,
                     bool* Present) {
  // Cleared first, so that the early returns below report the attribute as absent.
  if (Present) *Present = false;
  const std::string Number = LeadingNumber(TrimChars(Element.GetAttr(Name), " \n\r\t\f"));
  if (Number.empty()) return Default;
  double Value = 0;
  const char* End = Number.data() + Number.size();
  const auto [Ptr, Error] = std::from_chars(Number.data(), End, Value);
  // A number beyond the range of a float does not read either.
  if (Error != std::errc() || Ptr != End || Value > std::numeric_limits<float>::max())
    return Default;
  if (Present) *Present = true;
  return static_cast<float>(Value);
}

void DrawTrack(TMarroCanvas& Canvas, const TMarroPosition& C, float Radius) {
  Canvas.FillRoundRectUniform(C.X, C.Y, C.Width, C.Height, Radius, Rgb(230, 230, 230));
}

void DrawBar(TMarroCanvas& Canvas, const TMarroPosition& C, float Fraction, float Radius,
             const TMarroWebColor& Color) {
  // Written as a negation so that a NaN fraction draws nothing either.
  if (!(Fraction > 0)) return;
  Fraction = std::min(Fraction, 1.0f);
  float W = Fraction * C.Width;
  // The lower bound leaves room for both round ends, and the box width has the last word. In a 160
  // x 16 box with radius 8, a fraction of 0.01 gives 1.6, which is raised to 16.
  W = std::min(std::max(W, 2 * Radius), C.Width);
  Canvas.FillRoundRectUniform(C.X, C.Y, W, C.Height, Radius, Color);
}

void PushPillClip(TMarroCanvas& Canvas, const TMarroPosition& C) {
  const float X = C.X;
  const float Y = C.Y;
  const float W = C.Width;
  const float H = C.Height;
  const float R = std::min(H / 2, W / 2);
  // Distance of the Bézier control points from the ends of each arc; it makes the four curves
  // close to quarter circles of radius R.
  const float K = R * kKappa;
  Canvas.BeginPath();
  Canvas.MoveTo(X + R, Y);
  Canvas.LineTo(X + W - R, Y);
  Canvas.BezierTo(X + W - R + K, Y, X + W, Y + R - K, X + W, Y + R);
  Canvas.BezierTo(X + W, Y + H - R + K, X + W - R + K, Y + H, X + W - R, Y + H);
  Canvas.LineTo(X + R, Y + H);
  Canvas.BezierTo(X + R - K, Y + H, X, Y + H - R + K, X, Y + H - R);
  Canvas.BezierTo(X, Y + R - K, X + R - K, Y, X + R, Y);
  Canvas.ClosePath();
  // The clip is still in force on return, so the caller has to bracket the call with SaveState and
  // RestoreState, as DrawStripes does.
  Canvas.PushPathClip(kMarroFillNonZero);
}

void DrawStripes(TMarroCanvas& Canvas, const TMarroPosition& C, const TMarroWebColor& Color) {
  Canvas.SaveState();
  PushPillClip(Canvas, C);
  const float H = C.Height;
  // Stripes and gaps are both S wide: at height 16 a stripe takes 9.6 and the next one starts 19.2
  // further on.
  const float S = 0.6f * H;
  // Each stripe's start from its index, so rounding does not add up.
  for (int32_t K = 0;; ++K) {
    // A stripe leans right by H from bottom to top, so the first starts H left of the box and its
    // top edge begins exactly at the box's left side.
    const float P = C.X - H + static_cast<float>(K) * 2 * S;
    if (!(P < C.X + C.Width + H)) break;
    Canvas.BeginPath();
    Canvas.MoveTo(P, C.Y + H);
    Canvas.LineTo(P + H, C.Y);
    Canvas.LineTo(P + H + S, C.Y);
    Canvas.LineTo(P + S, C.Y + H);
    Canvas.ClosePath();
    Canvas.FillPath(Color, kMarroFillNonZero);
  }
  Canvas.RestoreState();
}

// --- progress ---

TMarroSizeF TMarroElProgress::GetContentSize(float) {
  return {160, 16};
}

void TMarroElProgress::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                            TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition C;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, C)) return;
  const float R = C.Height / 2;
  DrawTrack(*Canvas, C, R);
  float Max = ReadNumberAttr(*this, "max", 1);
  // Keeps the division below from dividing by zero when max="0".
  if (Max <= 0) Max = 1;
  bool Present = false;
  const float Value = ReadNumberAttr(*this, "value", 0, &Present);
  const TMarroWebColor Blue = Rgb(0, 112, 201);
  // value="0" counts as present and leaves the bare track; a missing or unreadable value gives the
  // stripes.
  if (Present) {
    DrawBar(*Canvas, C, Value / Max, R, Blue);
  } else {
    DrawStripes(*Canvas, C, Blue);
  }
}

std::unique_ptr<TMarroRenderItem> TMarroElProgress::CreateRenderItem(TMarroRenderItem* ParentItem) {
  auto Box = std::make_unique<TMarroRenderInput>(this);
  Box->Parent = ParentItem;
  return Box;
}

void TMarroElProgress::DumpGetName(std::string& Name) const {
  Name = "progress";
}

// --- meter ---

TMarroSizeF TMarroElMeter::GetContentSize(float) {
  return {160, 16};
}

// HTML Standard, "The meter element": the value's region against low, high
// and optimum.
TMarroWebColor TMarroElMeter::GetBarColor(float& Fraction) const {
  // The order matters: Max is first raised to Min, because std::clamp needs ordered bounds, and
  // High is held at or above Low, so the regions tested below cannot cross.
  const float Min = ReadNumberAttr(*this, "min", 0);
  const float Max = std::max(ReadNumberAttr(*this, "max", 1), Min);
  const float V = std::clamp(ReadNumberAttr(*this, "value", 0), Min, Max);
  const float Low = std::max(std::min(ReadNumberAttr(*this, "low", Min), Max), Min);
  const float High = std::max(std::min(ReadNumberAttr(*this, "high", Max), Max), Low);
  const float Optimum =
      std::max(std::min(ReadNumberAttr(*this, "optimum", (Min + Max) / 2), Max), Min);
  // An empty range yields 0 instead of a division by zero, and DrawBar then draws nothing.
  Fraction = Min >= Max ? 0 : (V - Min) / (Max - Min);

  const TMarroWebColor Green = Rgb(84, 179, 40);
  const TMarroWebColor Yellow = Rgb(250, 196, 55);
  const TMarroWebColor Red = Rgb(217, 83, 79);
  // With low 30, high 70 and optimum 10, a value of 20 is green, 50 yellow and 90 red. With the
  // optimum between low and high, red cannot occur.
  if (Optimum < Low) return V <= Low ? Green : V <= High ? Yellow : Red;
  if (Optimum > High) return V >= High ? Green : V >= Low ? Yellow : Red;
  return Low <= V && V <= High ? Green : Yellow;
}

void TMarroElMeter::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                         TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition C;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, C)) return;
  float Fraction = 0;
  // Has to run before DrawBar, since it also fills in Fraction.
  const TMarroWebColor Color = GetBarColor(Fraction);
  const float R = C.Height / 2;
  DrawTrack(*Canvas, C, R);
  DrawBar(*Canvas, C, Fraction, R, Color);
}

std::unique_ptr<TMarroRenderItem> TMarroElMeter::CreateRenderItem(TMarroRenderItem* ParentItem) {
  auto Box = std::make_unique<TMarroRenderInput>(this);
  Box->Parent = ParentItem;
  return Box;
}

void TMarroElMeter::DumpGetName(std::string& Name) const {
  Name = "meter";
}

}  // namespace marro
