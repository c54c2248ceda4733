// The tree's hint window: sizing and drawing of hints and tooltips.
#include "vorel-tree/hint_window.h"

#include <algorithm>
#include <cmath>

#include "marro/canvas/bitmap.h"
#include "marro/canvas/drawing_canvas.h"
#include "vorel-tree/columns.h"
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
  biDiMode_ = tree->BiDiMode();
  alignment_ = tree->Alignment();
  if (const TVorelTreeColumn* column = tree->Header().Columns().Items(hintData_.Column)) {
    biDiMode_ = column->BiDiMode();
    alignment_ = column->Alignment();
  }
  // Tooltips show the node's text in the font its cell shows it in; other
  // hints in the default font. Both in the info colour.
  const bool tooltip = hintData_.Node != nullptr && tree->HintMode() == hmTooltip;
  if (tooltip) {
    tree->PrepareTooltipFont(*canvas, hintData_.Node, hintData_.Column);
    FontFromCanvas(font_, *canvas);
  } else {
    font_ = widgets::TFont();
  }
  font_.SetColor(widgets::clInfoText);
  FontToCanvas(*canvas, font_);
  int32_t width = int32_t(std::ceil(canvas->TextWidth(AHint))) + 8;
  if (MaxWidth > 0) width = std::min(width, MaxWidth);
  const int32_t height = int32_t(std::ceil(canvas->TextHeight())) + 4;
  auto* info = static_cast<THintInfo*>(hintData_.HintInfo);
  // A tooltip as wide as the tree stays where the platform put it.
  if (info == nullptr || (tooltip && width >= tree->Width()))
    return widgets::Rect(0, 0, width, height);
  if (tree->RightToLeftLayout()) {
    if (!tooltip) {
      info->HintPos.X -= width - 20;
    } else {
      // It ends at the cell's right edge (or the client's), not further right.
      const int32_t right = std::min(info->CursorRect.Right, tree->ClientWidth());
      info->HintPos.X =
          std::max(info->HintPos.X, tree->ClientToScreen(widgets::TPoint{right, 0}).X - width);
    }
  } else {
    // Never left of the tree's client area on the screen.
    info->HintPos.X = std::max(info->HintPos.X, tree->ClientToScreen(widgets::TPoint{0, 0}).X);
  }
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
  marro::TMarroTextFormat format;
  const bool mirrored = biDiMode_ != bdLeftToRight;
  BuildTextFormat(format, mirrored ? Mirrored(alignment_) : alignment_, biDiMode_, false);
  marro::TMarroTextLayout layout;
  Canvas->DrawText(layout, float(ClientRect.Left + 4), float(ClientRect.Top + 2),
                   float(ClientRect.Width() - 8), float(ClientRect.Height() - 4), caption_, format);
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
