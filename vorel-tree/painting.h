// Bridge from the tree's painting, configured with widget-layer colours,
// fonts and image lists, to the Marro drawing canvas it paints on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "marro/base/web_color.h"
#include "marro/canvas/drawing_canvas.h"
#include "widgets/classes.h"
#include "widgets/controls.h"
#include "widgets/graphics.h"
#include "widgets/img_list.h"

namespace marro {
class TMarroCanvas;
}

namespace vorel {

// Reading order of a control.
enum TBiDiMode : uint8_t {
  bdLeftToRight,
  bdRightToLeft,
  bdRightToLeftNoAlign,
  bdRightToLeftReadingOnly
};

// The colour resolved to RGB (system colours take their current value).
marro::TMarroWebColor TreeColorToWebColor(widgets::TColor Color, uint8_t Alpha);
void FontToCanvas(marro::TMarroDrawingCanvas& Canvas, const widgets::TFont& Font);
void FontFromCanvas(widgets::TFont& Font, const marro::TMarroDrawingCanvas& Canvas);
// Fills with the brush colour even when the brush is clear.
void CanvasFillRect(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R);
// A one-pixel outline inside R, on pixel centres; pen and brush are kept.
void CanvasOutlineRect(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                       const marro::TMarroWebColor& Color, bool Dotted);
void BuildTextFormat(marro::TMarroTextFormat& Format, widgets::TAlignment Alignment,
                     TBiDiMode BiDiMode, bool WordWrap);
// Left and right swapped, as a right-to-left cell shows them.
widgets::TAlignment Mirrored(widgets::TAlignment A);

// 16-bit RGBA pixels to premultiplied BGRA bytes.
std::vector<uint8_t> PixelsToPremultipliedBgra(const std::vector<widgets::TFPColor>& Pixels);

// Canvas images made from image-list entries, kept per list, size and effect.
class TTreeImageCache : public widgets::TComponent {
 public:
  explicit TTreeImageCache(marro::TMarroCanvas* ACanvas);
  ~TTreeImageCache() override;

  marro::TMarroCanvas* Canvas() const { return canvas_; }
  int32_t EntryCount() const { return static_cast<int32_t>(entries_.size()); }

  void Clear();
  void DrawImage(marro::TMarroDrawingCanvas& Canvas, widgets::TCustomImageList* ImageList,
                 const widgets::TScaledImageListResolution& Resolution, int32_t Index, int32_t X,
                 int32_t Y, widgets::TGraphicsDrawEffect Effect);

 protected:
  void Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) override;

 private:
  struct TTreeImageEntry {
    uint64_t Image = 0;
    std::vector<uint8_t> RawData;
  };

  void Unlink(widgets::TCustomImageList* List, bool ListAlive);

  marro::TMarroCanvas* canvas_;
  std::map<std::string, TTreeImageEntry> entries_;
  std::map<widgets::TCustomImageList*, std::unique_ptr<widgets::TChangeLink>> links_;
};

}  // namespace vorel
