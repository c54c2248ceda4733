// Image lists: numbered images of one nominal size that menus, tool bars and
// action lists share, each kept in several resolutions (a 16-pixel menu
// image and the 32-pixel tool-bar image of the same command).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/exception.h"
#include "widgets/classes.h"
#include "widgets/gtk_ptr.h"

namespace widgets {

class TCanvas;

// Raised for image data that is not a PNG image of a usable size.
class EInvalidGraphic : public base::Exception {
 public:
  using base::Exception::Exception;
};

class TCustomImageList : public TComponent {
 public:
  explicit TCustomImageList(TComponent* owner) : TComponent(owner) {}

  // The nominal (square by default) size: what Draw uses without a size.
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  void SetSize(int32_t width, int32_t height);
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }

  // Adds one image given as PNG files of several sizes (at least one); the
  // image's variants are keyed by their widths. Returns its index. Raises
  // EInvalidGraphic for data that does not decode, leaving the list as it was.
  int32_t AddPngVariants(const std::vector<std::span<const uint8_t>>& pngs);
  int32_t AddPng(std::span<const uint8_t> png) { return AddPngVariants({png}); }
  void Clear();

  // The image index at size pixels: the variant of that width, else one
  // scaled from the nearest larger variant (the largest when none is
  // larger). nullptr for an index outside the list. Owned by the list.
  cairo_surface_t* GetImage(int32_t index, int32_t size);
  // The sizes the image was given in.
  std::vector<int32_t> VariantSizes(int32_t index) const;
  // Draws image index at (x, y) of the canvas, greyed when not enabled.
  void Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t index, bool enabled = true,
            int32_t size = 0);

  TNotifyEvent OnChange;

 private:
  struct TImage {
    std::map<int32_t, CairoSurfacePtr> Variants;  // by width
    std::map<int32_t, CairoSurfacePtr> Scaled;    // made on demand
  };
  void Changed();

  int32_t width_ = 16;
  int32_t height_ = 16;
  std::vector<TImage> images_;
};

class TImageList : public TCustomImageList {
 public:
  using TCustomImageList::TCustomImageList;
};

// Decodes a PNG file into an ARGB32 surface; EInvalidGraphic on failure.
CairoSurfacePtr LoadPngSurface(std::span<const uint8_t> png);
// Encodes a surface as a PNG file.
std::vector<uint8_t> SavePngSurface(cairo_surface_t* surface);

}  // namespace widgets
