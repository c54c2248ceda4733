// Image lists: numbered images of one nominal size that menus, tool bars,
// action lists and tree views share. Each image is kept in several
// resolutions (a 16-pixel menu image and the 32-pixel tool-bar image of the
// same command); holders learn of changes through OnChange or change links.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/exception.h"
#include "widgets/classes.h"
#include "widgets/gtk_ptr.h"
#include "widgets/lcl_type.h"

namespace widgets {

class TCanvas;
class TCustomImageList;

// Raised for image data that is not a PNG image of a usable size.
class EInvalidGraphic : public base::Exception {
 public:
  using base::Exception::Exception;
};

// How an image is drawn: as it is, greyed for a disabled control, lightened,
// darkened, or as a one-bit silhouette.
enum TGraphicsDrawEffect : uint8_t { gdeNormal, gdeDisabled, gdeHighlighted, gdeShadowed, gde1Bit };

// The process-wide way disabled images are drawn (0: greyed and faded).
int32_t DisabledImageDrawStyle();
void SetDisabledImageDrawStyle(int32_t Value);

// One pixel with 16-bit channels, not premultiplied.
struct TFPColor {
  uint16_t Red = 0;
  uint16_t Green = 0;
  uint16_t Blue = 0;
  uint16_t Alpha = 0;
  constexpr bool operator==(const TFPColor&) const = default;
};

// Registered with an image list; OnChange fires whenever the list changes.
class TChangeLink : public TObject {
 public:
  ~TChangeLink() override;
  TCustomImageList* Sender() const { return sender_; }
  void Change();

  TNotifyEvent OnChange;

 private:
  friend class TCustomImageList;
  TCustomImageList* sender_ = nullptr;
};

// An image list at one of its drawn sizes: the list's own images (Resolution
// wide) shown Width x Height pixels.
struct TScaledImageListResolution {
  TCustomImageList* ImageList = nullptr;
  int32_t ResolutionWidth = 0;  // width of the stored images
  int32_t Width = 0;            // width drawn
  int32_t Height = 0;           // height drawn

  bool Valid() const { return ImageList != nullptr && Width > 0 && Height > 0; }
  int32_t Count() const;
};

class TCustomImageList : public TComponent {
 public:
  // A list of 16 x 16 images.
  explicit TCustomImageList(TComponent* owner) : TCustomImageList(owner, 16, 16) {}
  TCustomImageList(TComponent* owner, int32_t width, int32_t height);
  ~TCustomImageList() override;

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
  // Pixels are Width x Height rows, kept as the image's variant of the
  // nominal size; a buffer of another size is refused (-1 / false).
  int32_t Add(const std::vector<TFPColor>& pixels);
  bool Replace(int32_t index, const std::vector<TFPColor>& pixels);
  void Delete(int32_t index);
  void Clear();

  void RegisterChanges(TChangeLink* link);
  void UnRegisterChanges(TChangeLink* link);
  // Fires OnChange and tells every registered link; between BeginUpdate and
  // EndUpdate once, at the outermost EndUpdate.
  void Change();
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  // The image index at size pixels: the variant of that width, else one
  // scaled from the nearest larger variant (the largest when none is
  // larger). nullptr for an index outside the list. Owned by the list.
  cairo_surface_t* GetImage(int32_t index, int32_t size);
  // The sizes the image was given in.
  std::vector<int32_t> VariantSizes(int32_t index) const;
  // Draws image index at (x, y) of the canvas, greyed when not enabled.
  void Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t index, bool enabled = true,
            int32_t size = 0);

  // This list drawn at scale (1.0: its own size).
  TScaledImageListResolution ResolutionForScale(double scale);
  // The image's pixels at the nominal size as bytes (empty for a bad index);
  // equal bytes mean equal pixels.
  std::vector<uint8_t> RawImageData(int32_t index) const;
  // The image as it is drawn with effect at width x height (scaled by
  // nearest pixel from the nominal size); false for a bad index or size.
  bool GetImage(int32_t index, int32_t width, int32_t height, TGraphicsDrawEffect effect,
                std::vector<TFPColor>& pixels) const;

  TNotifyEvent OnChange;

 private:
  struct TImage {
    std::map<int32_t, CairoSurfacePtr> Variants;        // by width
    mutable std::map<int32_t, CairoSurfacePtr> Scaled;  // made on demand
  };
  cairo_surface_t* SurfaceAt(int32_t index, int32_t size) const;
  CairoSurfacePtr SurfaceFromPixels(const std::vector<TFPColor>& pixels) const;

  int32_t width_ = 16;
  int32_t height_ = 16;
  std::vector<TImage> images_;
  std::vector<TChangeLink*> links_;
  int32_t updateCount_ = 0;
  bool changed_ = false;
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
