// Image lists: equally sized images kept in one list, drawn by index, with
// change links that tell their holders when the images change.
#pragma once

#include <cstdint>
#include <vector>

#include "widgets/classes.h"
#include "widgets/lcl_type.h"

namespace widgets {

class TCustomImageList;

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
  TCustomImageList(TComponent* AOwner, int32_t AWidth, int32_t AHeight);
  ~TCustomImageList() override;

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  int32_t Count() const { return static_cast<int32_t>(images_.size()); }

  // Pixels are Width x Height rows; a buffer of another size is refused (-1 /
  // false).
  int32_t Add(const std::vector<TFPColor>& Pixels);
  bool Replace(int32_t Index, const std::vector<TFPColor>& Pixels);
  void Delete(int32_t Index);
  void Clear();

  void RegisterChanges(TChangeLink* Link);
  void UnRegisterChanges(TChangeLink* Link);
  // Tells every registered link; between BeginUpdate and EndUpdate once, at
  // the outermost EndUpdate.
  void Change();
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();

  // This list drawn at Scale (1.0: its own size).
  TScaledImageListResolution ResolutionForScale(double Scale);

  // The stored data of an image as bytes (empty for a bad index); equal bytes
  // mean equal pixels.
  std::vector<uint8_t> RawImageData(int32_t Index) const;
  // The image as it is drawn with Effect at Width x Height (scaled by nearest
  // pixel); false for a bad index or size.
  bool GetImage(int32_t Index, int32_t AWidth, int32_t AHeight, TGraphicsDrawEffect Effect,
                std::vector<TFPColor>& Pixels) const;

 private:
  int32_t width_;
  int32_t height_;
  std::vector<std::vector<TFPColor>> images_;
  std::vector<TChangeLink*> links_;
  int32_t updateCount_ = 0;
  bool changed_ = false;
};

}  // namespace widgets
