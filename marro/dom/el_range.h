// The range slider (input type="range"): its numbers are read once from the
// attributes; afterwards the value follows the pointer and the keys. Nothing
// reads the value back and no change event is raised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroElRange : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  // Takes the focus and sets the value from the press position.
  bool OnLButtonDown() override;
  // PageUp/PageDown by a tenth of the range, Home/End, the arrows by a step.
  bool OnKeyDown(uint16_t Key, uint32_t Shift) override;
  bool IsFocusable() const override { return !IsDisabled(); }
  // The drag: the document sends moves to the focused element while the
  // button is held.
  bool OnMouseMove(float X, float Y) override;
  // min, max, step and value, once: a restyle keeps the user's value.
  void ReadInitialState() override;
  void ParseAttributes() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // Clamps RangeValue to Min..Max and snaps it to the step grid from Min
  // (ties to even), keeping it at or below Max.
  void Normalize();
  // The arrow keys' step: Step, or a hundredth of the range with step "any".
  float KeyStep() const;
  // LocalX is from the box's left edge; the thumb's centre runs from the
  // thumb radius to the width less that radius.
  void SetValueFromX(float LocalX);

  float Min = 0;
  float Max = 100;
  float Step = 1;
  float RangeValue = 50;
  bool StepAny = false;
};

}  // namespace marro
