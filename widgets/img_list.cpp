#include "widgets/img_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace widgets {

namespace {
int32_t disabledDrawStyle = 0;
}

int32_t DisabledImageDrawStyle() {
  return disabledDrawStyle;
}

void SetDisabledImageDrawStyle(int32_t Value) {
  disabledDrawStyle = Value;
}

TChangeLink::~TChangeLink() {
  if (sender_) sender_->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(sender_);
}

int32_t TScaledImageListResolution::Count() const {
  return ImageList ? ImageList->Count() : 0;
}

TCustomImageList::TCustomImageList(TComponent* AOwner, int32_t AWidth, int32_t AHeight)
    : TComponent(AOwner), width_(std::max(AWidth, 1)), height_(std::max(AHeight, 1)) {}

TCustomImageList::~TCustomImageList() {
  Destroying();
  // The links outlive the list; they must not reach back into it.
  for (TChangeLink* link : links_) link->sender_ = nullptr;
  links_.clear();
}

int32_t TCustomImageList::Add(const std::vector<TFPColor>& Pixels) {
  if (Pixels.size() != size_t(width_) * size_t(height_)) return -1;
  images_.push_back(Pixels);
  Change();
  return Count() - 1;
}

bool TCustomImageList::Replace(int32_t Index, const std::vector<TFPColor>& Pixels) {
  if (Index < 0 || Index >= Count() || Pixels.size() != size_t(width_) * size_t(height_)) {
    return false;
  }
  images_[size_t(Index)] = Pixels;
  Change();
  return true;
}

void TCustomImageList::Delete(int32_t Index) {
  if (Index < 0 || Index >= Count()) return;
  images_.erase(images_.begin() + Index);
  Change();
}

void TCustomImageList::Clear() {
  images_.clear();
  Change();
}

void TCustomImageList::RegisterChanges(TChangeLink* Link) {
  if (!Link || std::find(links_.begin(), links_.end(), Link) != links_.end()) return;
  if (Link->sender_ && Link->sender_ != this) Link->sender_->UnRegisterChanges(Link);
  Link->sender_ = this;
  links_.push_back(Link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Link) {
  auto it = std::find(links_.begin(), links_.end(), Link);
  if (it == links_.end()) return;
  links_.erase(it);
  Link->sender_ = nullptr;
}

void TCustomImageList::EndUpdate() {
  if (updateCount_ == 0 || --updateCount_ > 0 || !changed_) return;
  Change();
}

void TCustomImageList::Change() {
  if (updateCount_ > 0) {
    changed_ = true;
    return;
  }
  changed_ = false;
  // A handler may unregister links; walk a copy.
  const std::vector<TChangeLink*> links = links_;
  for (TChangeLink* link : links) {
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Change();
  }
}

TScaledImageListResolution TCustomImageList::ResolutionForScale(double Scale) {
  TScaledImageListResolution r;
  r.ImageList = this;
  r.ResolutionWidth = width_;
  if (!(Scale > 0) || !std::isfinite(Scale)) Scale = 1;
  r.Width = static_cast<int32_t>(std::lround(width_ * Scale));
  r.Height = static_cast<int32_t>(std::lround(height_ * Scale));
  return r;
}

std::vector<uint8_t> TCustomImageList::RawImageData(int32_t Index) const {
  if (Index < 0 || Index >= Count()) return {};
  const auto& img = images_[size_t(Index)];
  std::vector<uint8_t> bytes(img.size() * sizeof(TFPColor));
  if (!bytes.empty()) std::memcpy(bytes.data(), img.data(), bytes.size());
  return bytes;
}

bool TCustomImageList::GetImage(int32_t Index, int32_t AWidth, int32_t AHeight,
                                TGraphicsDrawEffect Effect, std::vector<TFPColor>& Pixels) const {
  Pixels.clear();
  if (Index < 0 || Index >= Count() || AWidth <= 0 || AHeight <= 0) return false;
  const auto& img = images_[size_t(Index)];
  Pixels.resize(size_t(AWidth) * size_t(AHeight));
  for (int32_t y = 0; y < AHeight; ++y) {
    const int32_t sy = int32_t(int64_t(y) * height_ / AHeight);
    for (int32_t x = 0; x < AWidth; ++x) {
      const int32_t sx = int32_t(int64_t(x) * width_ / AWidth);
      TFPColor c = img[size_t(sy) * size_t(width_) + size_t(sx)];
      switch (Effect) {
        case gdeNormal:
          break;
        case gdeDisabled: {
          // Rec. 709 luma, then faded to half.
          const uint16_t g = uint16_t((c.Red * 2126u + c.Green * 7152u + c.Blue * 722u) / 10000u);
          c.Red = c.Green = c.Blue = g;
          if (disabledDrawStyle == 0) c.Alpha = uint16_t(c.Alpha / 2);
          break;
        }
        case gdeHighlighted:
          c.Red = uint16_t(c.Red + (0xFFFF - c.Red) / 4);
          c.Green = uint16_t(c.Green + (0xFFFF - c.Green) / 4);
          c.Blue = uint16_t(c.Blue + (0xFFFF - c.Blue) / 4);
          break;
        case gdeShadowed:
          c.Red = uint16_t(c.Red / 2);
          c.Green = uint16_t(c.Green / 2);
          c.Blue = uint16_t(c.Blue / 2);
          break;
        case gde1Bit:
          c.Red = c.Green = c.Blue = 0;
          c.Alpha = c.Alpha >= 0x8000 ? 0xFFFF : 0;
          break;
      }
      Pixels[size_t(y) * size_t(AWidth) + size_t(x)] = c;
    }
  }
  return true;
}

}  // namespace widgets
