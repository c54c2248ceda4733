// The tree's hint window: sizing and drawing of hints and tooltips.
#include "vorel-tree/hint_window.h"

#include <algorithm>
#include <cmath>

#include "marro/canvas/bitmap.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/painting.h"

namespace vorel {

using widgets::TRect;

widgets::TRect TVorelTreeHintWindow::CalcHintRect(int32_t MaxWidth, const std::string& AHint,
                                                  const void* AData) {
  if (AData == nullptr) return TRect{};
  hintData_ = *static_cast<const TVRHintData*>(AData);
  caption_ = AHint;
  if (hintData_.Kind == vhkOwnerDraw) return hintData_.Rect;
  TBaseVorelTree* tree = hintData_.Tree;
  marro::TMarroDrawingCanvas* canvas = tree ? tree->MeasuringCanvas() : nullptr;
  if (canvas == nullptr) return TRect{};
  // Tooltips show the node's text in the tree's font, in the info colour.
  font_.Assign(tree->Font());
  font_.SetColor(widgets::clInfoText);
  FontToCanvas(*canvas, font_);
  int32_t width = int32_t(std::ceil(canvas->TextWidth(AHint))) + 8;
  if (MaxWidth > 0) width = std::min(width, MaxWidth);
  const int32_t height = int32_t(std::ceil(canvas->TextHeight())) + 4;
  // A hint narrower than the tree never starts left of the tree's client
  // area on the screen.
  if (auto* info = static_cast<THintInfo*>(hintData_.HintInfo); info && width < tree->Width())
    info->HintPos.X = std::max(info->HintPos.X, tree->ClientToScreen(widgets::TPoint{0, 0}).X);
  return widgets::Rect(0, 0, width, height);
}

void TVorelTreeHintWindow::Paint(marro::TMarroDrawingCanvas* Canvas, const TRect& ClientRect) {
  if (Canvas == nullptr) return;
  TBaseVorelTree* tree = hintData_.Tree;
  if (tree != nullptr && hintData_.Node != nullptr && hintData_.Kind == vhkOwnerDraw) {
    TRect r = ClientRect;
    r.Left += 2;
    r.Top += 2;
    r.Right -= 2;
    r.Bottom -= 2;
    tree->DoDrawHint(Canvas, hintData_.Node, r, hintData_.Column);
    return;
  }
  Canvas->TextRect(float(ClientRect.Left + 4), float(ClientRect.Top + 2),
                   float(ClientRect.Width() - 8), float(ClientRect.Height() - 4), caption_, 0, 1);
}

void TVorelTreeHintWindow::PaintHint(widgets::TCanvas& ACanvas, const TRect& ClientRect) {
  marro::TMarroBitmap bitmap;
  marro::TMarroDrawingCanvas* canvas =
      bitmap.BeginDrawFor(ACanvas.Handle(), float(ClientRect.Width()), float(ClientRect.Height()),
                          TreeColorToWebColor(widgets::clInfoBk, 255), 1);
  if (canvas == nullptr) return;
  CanvasOutlineRect(*canvas, ClientRect, TreeColorToWebColor(widgets::clInfoText, 255), false);
  // The text in the font the size was measured with, in the info colour.
  FontToCanvas(*canvas, font_);
  Paint(canvas, ClientRect);
  bitmap.EndDraw();
  bitmap.BlitTo(ACanvas.Handle(), ClientRect.Left, ClientRect.Top, ClientRect.Width(),
                ClientRect.Height(), true);
}

void TVorelTreeHintWindow::SetVisible(bool Value) {
  const bool was = Visible();
  widgets::THintWindow::SetVisible(Value);
  if (was && !Value) {
    hintData_ = TVRHintData{};
    caption_.clear();
  }
}

}  // namespace vorel
