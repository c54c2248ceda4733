// The window that shows the tree's hints and tooltips: it keeps a copy of
// the tree's hint data, lets the owner draw owner-drawn hints and sizes
// tooltips in the tree's font.
#pragma once

#include <cstdint>
#include <string>

#include "vorel-tree/core.h"
#include "widgets/hint_window.h"

namespace marro {
class TMarroDrawingCanvas;
}

namespace vorel {

class TVorelTreeHintWindow : public widgets::THintWindow {
 public:
  TVorelTreeHintWindow() = default;
  ~TVorelTreeHintWindow() override = default;

  // The rectangle (origin 0, 0) the hint needs for AHint within MaxWidth;
  // empty without data. Copies the data.
  widgets::TRect CalcHintRect(int32_t MaxWidth, const std::string& AHint,
                              const void* AData) override;
  // Draws the hint on Canvas into ClientRect.
  virtual void Paint(marro::TMarroDrawingCanvas* Canvas, const widgets::TRect& ClientRect);
  // The pop-up's paint: Paint through an offscreen picture in the tree's
  // drawing interface.
  void PaintHint(widgets::TCanvas& ACanvas, const widgets::TRect& ClientRect) override;
  // Shown or hidden; hiding finalises and clears the hint data.
  void SetVisible(bool Value) override;
  const TVRHintData& HintData() const { return hintData_; }
  const std::string& Caption() const { return caption_; }
  const widgets::TFont& Font() const { return font_; }

 private:
  TVRHintData hintData_;
  std::string caption_;
  widgets::TFont font_;
  // The reading direction and alignment of the tree or the hint's column.
  TBiDiMode biDiMode_ = bdLeftToRight;
  widgets::TAlignment alignment_ = widgets::taLeftJustify;
};

}  // namespace vorel
