/*
 * Runs a slider around one number, RangeValue, kept between Min and Max. ReadInitialState sets the
 * limits, the step and the starting value; after that, keys change the number directly, while
 * presses and drags go through SetValueFromX. All these paths end in Normalize, which clamps and
 * snaps, so code that sets the value elsewhere must call it too. Draw only reads the state and
 * turns the number back into a thumb position.
 */
#include "marro/dom/el_range.h"

#include <algorithm>
#include <cmath>

#include "base/ascii.h"
#include "marro/base/css_strings.h"
#include "marro/canvas/canvas.h"
#include "marro/dom/document.h"
#include "marro/dom/el_input.h"
#include "marro/dom/el_progress.h"
#include "marro/layout/render_input.h"

namespace marro {

namespace {

TMarroWebColor Rgb(uint8_t R, uint8_t G, uint8_t B) {
  return TMarroWebColor::Create(R, G, B, 255);
}

// Virtual key codes.
constexpr uint16_t kKeyPageUp = 33;
constexpr uint16_t kKeyPageDown = 34;
constexpr uint16_t kKeyEnd = 35;
constexpr uint16_t kKeyHome = 36;
constexpr uint16_t kKeyLeft = 37;
constexpr uint16_t kKeyUp = 38;
constexpr uint16_t kKeyRight = 39;
constexpr uint16_t kKeyDown = 40;

}  // namespace

// Min and Max come first because the default value is their midpoint: 0 and 100 give 50. Max is
// raised to Min if it is smaller, which Normalize relies on.
void TMarroElRange::ReadInitialState() {
  Min = ReadNumberAttr(*this, "min", 0);
  Max = std::max(ReadNumberAttr(*this, "max", 100), Min);
  // Tested apart from the number, because "any" has no digits and would read as the default step
  // of 1.
  StepAny = base::SameTextAscii(TrimChars(GetAttr("step"), " \n\r\t\f"), "any");
  Step = ReadNumberAttr(*this, "step", 1);
  // Normalize divides by Step, so zero must not get through.
  if (Step <= 0) Step = 1;
  RangeValue = ReadNumberAttr(*this, "value", Min + (Max - Min) / 2);
  Normalize();
}

void TMarroElRange::ParseAttributes() {
  if (HasAttr("disabled")) SetPseudoClass(msid_disabled, true);
  TMarroHtmlTag::ParseAttributes();
}

// HTML Standard, "Range state (type=range)": the value sanitization
// algorithm and the step base.
void TMarroElRange::Normalize() {
  // Clamping before snapping bounds the step count N, which is computed in double to limit
  // rounding error.
  RangeValue = std::min(std::max(RangeValue, Min), Max);
  if (!StepAny) {
    const double N = (double(RangeValue) - Min) / Step;
    // With a step count this large the value is left unsnapped, only clamped.
    if (std::fabs(N) < 1e9) {
      RangeValue = static_cast<float>(std::nearbyint(N) * Step + Min);
      // Rounding can land past Max when the range is no whole number of steps. With 0 to 11 and
      // step 3, the value 11 rounds to 12, so the last grid point, 9, is taken.
      if (RangeValue > Max)
        RangeValue = static_cast<float>(std::trunc((double(Max) - Min) / Step) * Step + Min);
    }
  }
  RangeValue = std::min(std::max(RangeValue, Min), Max);
}

// With step "any", a range of 0 to 50 moves by 0.5. An empty range would give 0 and falls back to
// 1, which Normalize then cancels.
float TMarroElRange::KeyStep() const {
  const float Result = StepAny ? (Max - Min) / 100 : Step;
  return Result <= 0 ? 1 : Result;
}

bool TMarroElRange::OnKeyDown(uint16_t Key, uint32_t) {
  if (IsDisabled()) return false;
  switch (Key) {
    case kKeyPageUp:
      RangeValue += (Max - Min) / 10;
      break;
    case kKeyPageDown:
      RangeValue -= (Max - Min) / 10;
      break;
    case kKeyEnd:
      RangeValue = Max;
      break;
    case kKeyHome:
      RangeValue = Min;
      break;
    case kKeyLeft:
    case kKeyDown:
      RangeValue -= KeyStep();
      break;
    case kKeyUp:
    case kKeyRight:
      RangeValue += KeyStep();
      break;
    default:
      // Other keys leave before Normalize, so the value stays as it was and the key counts as
      // unhandled.
      return false;
  }
  Normalize();
  return true;
}

void TMarroElRange::SetValueFromX(float LocalX) {
  const TMarroRenderItem* Box = GetRenderItem();
  if (!Box) return;
  // In a 160 x 16 box R is 8 and L is 144: LocalX 80 gives half the range, anything up to 8 gives
  // Min and anything from 152 gives Max.
  const float R = Box->Pos.Height / 2;
  const float L = Box->Pos.Width - 2 * R;
  // A box no wider than the thumb has no travel to divide by, so the value stays.
  if (L <= 0) return;
  const float F = std::clamp((LocalX - R) / L, 0.0f, 1.0f);
  RangeValue = (Max - Min) * F + Min;
  Normalize();
}

bool TMarroElRange::OnLButtonDown() {
  if (IsDisabled()) return false;
  if (Document) Document->SetFocus(this);
  if (const TMarroRenderItem* Box = GetRenderItem(); Box && Document) {
    TMarroPosition Placement;
    Box->GetPlacement(Placement);
    // PressX is made relative to the box's placement, as SetValueFromX expects.
    SetValueFromX(Document->PressX - Placement.X);
  }
  return true;
}

bool TMarroElRange::OnMouseMove(float X, float) {
  if (IsDisabled()) return false;
  if (const TMarroRenderItem* Box = GetRenderItem()) {
    TMarroPosition Placement;
    Box->GetPlacement(Placement);
    SetValueFromX(X - Placement.X);
  }
  return true;
}

TMarroSizeF TMarroElRange::GetContentSize(float) {
  return {160, 16};
}

void TMarroElRange::Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                         TMarroRenderItem* Item) {
  TMarroCanvas* Canvas = nullptr;
  TMarroPosition C;
  if (!BeginControlDraw(*this, Handle, X, Y, Clip, Item, Canvas, C)) return;
  const bool Disabled = IsDisabled();
  const TMarroWebColor Track = Disabled ? Rgb(220, 220, 220) : Rgb(200, 200, 200);
  const TMarroWebColor Fill = Disabled ? Rgb(190, 190, 190) : Rgb(0, 112, 201);
  const TMarroWebColor Thumb = Disabled ? Rgb(235, 235, 235) : Rgb(255, 255, 255);
  const TMarroWebColor Rim = Disabled ? Rgb(190, 190, 190) : Rgb(150, 150, 150);

  const float R = C.Height / 2;
  const float CY = C.Y + R;
  const float T = std::max(2.0f, C.Height / 4);
  const float TY = CY - T / 2;
  const float X0 = C.X + R;
  const float L = std::max(0.0f, C.Width - 2 * R);
  // The inverse of the mapping in SetValueFromX, with an empty range putting the thumb at the left
  // end.
  const float F = Min >= Max ? 0 : std::clamp((RangeValue - Min) / (Max - Min), 0.0f, 1.0f);
  const float TX = X0 + L * F;

  Canvas->FillRoundRectUniform(C.X, TY, C.Width, T, T / 2, Track);
  // The filled part stops at the thumb's centre; the thumb, painted later, covers its end.
  if (TX - C.X > 0) Canvas->FillRoundRectUniform(C.X, TY, TX - C.X, T, T / 2, Fill);
  // The face is one unit smaller in radius than the rim beneath it, which leaves a thin ring
  // visible.
  Canvas->FillEllipse(TX - R, CY - R, 2 * R, 2 * R, Rim);
  if (R > 1) Canvas->FillEllipse(TX - (R - 1), CY - (R - 1), 2 * (R - 1), 2 * (R - 1), Thumb);
}

std::unique_ptr<TMarroRenderItem> TMarroElRange::CreateRenderItem(TMarroRenderItem* ParentItem) {
  auto Box = std::make_unique<TMarroRenderInput>(this);
  Box->Parent = ParentItem;
  return Box;
}

void TMarroElRange::DumpGetName(std::string& Name) const {
  Name = "input type=\"range\"";
}

}  // namespace marro
