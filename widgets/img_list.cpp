/*
 * Stores numbered pictures as cairo surfaces and hands them out at the size asked for. PNG data
 * and pixel buffers both become a TImage whose surfaces are keyed by width; SurfaceAt picks or
 * scales one, and Draw, RawImageData and both forms of GetImage read through it. Every edit of the
 * list ends in Change(), which notifies at once or only notes the change while an update block is
 * open. Lists and links point at each other, so whichever is destroyed first detaches itself from
 * the other.
 */
#include "widgets/img_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "widgets/graphics.h"

namespace widgets {

namespace {

// Read by GetImage for gdeDisabled as it converts pixels. Setting it notifies no list, so holders
// of already converted pixels must ask again.
int32_t disabledDrawStyle = 0;

struct TPngReader {
  std::span<const uint8_t> Data;
  size_t Pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
  auto* r = static_cast<TPngReader*>(closure);
  if (r->Data.size() - r->Pos < length) return CAIRO_STATUS_READ_ERROR;
  std::copy_n(r->Data.data() + r->Pos, length, data);
  r->Pos += length;
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t WritePng(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::vector<uint8_t>*>(closure)->insert(
      static_cast<std::vector<uint8_t>*>(closure)->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Scales to size pixels wide and keeps the aspect ratio: a 32 x 16 source at size 16 becomes 16 x
// 8. The height is rounded down but kept at 1 or more, so a 100 x 1 strip at 16 does not vanish.
// The source width is the divisor and must not be zero.
CairoSurfacePtr ScaleSurface(cairo_surface_t* source, int32_t size) {
  int32_t w = cairo_image_surface_get_width(source), h = cairo_image_surface_get_height(source);
  int32_t outH = std::max(1, static_cast<int32_t>(static_cast<int64_t>(h) * size / w));
  CairoSurfacePtr out(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, outH));
  CairoPtr cr(cairo_create(out.get()));
  cairo_scale(cr.get(), static_cast<double>(size) / w, static_cast<double>(outH) / h);
  cairo_set_source_surface(cr.get(), source, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_GOOD);
  cairo_paint(cr.get());
  return out;
}

// One ARGB32 pixel (premultiplied, 8 bits a channel) as a straight 16-bit one.
TFPColor ColorFromArgb(uint32_t argb) {
  // Divides the alpha back out with rounding, then widens 8 bits to 16 by 257, so that 255 becomes
  // 65535. For 0x80400000 alpha is 128 and red 64: (64 * 255 + 64) / 128 = 128, giving 32896. The
  // min caps pixels whose channel exceeds their alpha.
  const uint32_t a = argb >> 24;
  if (a == 0) return {};
  auto channel = [a](uint32_t c) {
    return uint16_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a) * 257);
  };
  return {channel((argb >> 16) & 0xFF), channel((argb >> 8) & 0xFF), channel(argb & 0xFF),
          uint16_t(a * 257)};
}

// The way back: only the high byte of each channel counts, and colours are multiplied by alpha.
// Red 32896 with alpha 32896 gives (128 * 128 + 127) / 255 = 64, the value ColorFromArgb started
// from.
uint32_t ArgbFromColor(const TFPColor& p) {
  const uint32_t a = p.Alpha >> 8;
  auto channel = [a](uint16_t c) { return (a * uint32_t(c >> 8) + 127) / 255; };
  return a << 24 | channel(p.Red) << 16 | channel(p.Green) << 8 | channel(p.Blue);
}

}  // namespace

int32_t DisabledImageDrawStyle() {
  return disabledDrawStyle;
}

void SetDisabledImageDrawStyle(int32_t Value) {
  disabledDrawStyle = Value;
}

CairoSurfacePtr LoadPngSurface(std::span<const uint8_t> png) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Checked before cairo sees the data, so foreign input gets a plain message. The size test comes
  // first because std::equal would read past a shorter span.
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin()))
    throw EInvalidGraphic("The image is not a PNG file");
  TPngReader reader{png};
  CairoSurfacePtr s(cairo_image_surface_create_from_png_stream(ReadPng, &reader));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS)
    throw EInvalidGraphic(std::string("The PNG image cannot be read: ") +
                          cairo_status_to_string(cairo_surface_status(s.get())));
  return s;
}

std::vector<uint8_t> SavePngSurface(cairo_surface_t* surface) {
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(surface, WritePng, &out);
  return out;
}

// --- TChangeLink -----------------------------------------------------------------------

TChangeLink::~TChangeLink() {
  // Without this the list would keep a dangling pointer and call it at the next change.
  if (sender_) sender_->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(sender_);
}

int32_t TScaledImageListResolution::Count() const {
  return ImageList ? ImageList->Count() : 0;
}

// --- TCustomImageList ------------------------------------------------------------------

TCustomImageList::TCustomImageList(TComponent* owner, int32_t width, int32_t height)
    : TComponent(owner), width_(std::max(width, 1)), height_(std::max(height, 1)) {}

TCustomImageList::~TCustomImageList() {
  Destroying();
  // The links outlive the list; they must not reach back into it.
  for (TChangeLink* link : links_) link->sender_ = nullptr;
  links_.clear();
}

void TCustomImageList::SetSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) throw EInvalidGraphic("An image list needs a positive size");
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  Change();
}

int32_t TCustomImageList::AddPngVariants(const std::vector<std::span<const uint8_t>>& pngs) {
  if (pngs.empty()) throw EInvalidGraphic("An image needs at least one PNG file");
  // Built apart from the list, so a PNG that fails to decode throws before images_ has changed.
  TImage image;
  for (auto png : pngs) {
    CairoSurfacePtr s = LoadPngSurface(png);
    int32_t w = cairo_image_surface_get_width(s.get());
    // Of two files with the same width the later one wins.
    image.Variants[w] = std::move(s);
  }
  images_.push_back(std::move(image));
  Change();
  return Count() - 1;
}

CairoSurfacePtr TCustomImageList::SurfaceFromPixels(const std::vector<TFPColor>& pixels) const {
  CairoSurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_));
  if (cairo_surface_status(s.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  cairo_surface_flush(s.get());
  unsigned char* data = cairo_image_surface_get_data(s.get());
  const int32_t stride = cairo_image_surface_get_stride(s.get());
  for (int32_t y = 0; y < height_; ++y) {
    for (int32_t x = 0; x < width_; ++x) {
      const uint32_t argb = ArgbFromColor(pixels[size_t(y) * size_t(width_) + size_t(x)]);
      // Cairo stores ARGB32 in native byte order, which copying the whole uint32_t matches. Rows
      // start every stride bytes, which may exceed width_ * 4.
      std::memcpy(data + size_t(y) * size_t(stride) + size_t(x) * 4, &argb, 4);
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

int32_t TCustomImageList::Add(const std::vector<TFPColor>& pixels) {
  if (pixels.size() != size_t(width_) * size_t(height_)) return -1;
  CairoSurfacePtr s = SurfaceFromPixels(pixels);
  if (!s) return -1;
  TImage image;
  image.Variants[width_] = std::move(s);
  images_.push_back(std::move(image));
  Change();
  return Count() - 1;
}

bool TCustomImageList::Replace(int32_t index, const std::vector<TFPColor>& pixels) {
  if (index < 0 || index >= Count() || pixels.size() != size_t(width_) * size_t(height_)) {
    return false;
  }
  CairoSurfacePtr s = SurfaceFromPixels(pixels);
  if (!s) return false;
  // The other sizes showed the old picture; the new one replaces them all.
  TImage image;
  image.Variants[width_] = std::move(s);
  images_[size_t(index)] = std::move(image);
  Change();
  return true;
}

void TCustomImageList::Delete(int32_t index) {
  if (index < 0 || index >= Count()) return;
  images_.erase(images_.begin() + index);
  Change();
}

void TCustomImageList::Clear() {
  images_.clear();
  Change();
}

void TCustomImageList::RegisterChanges(TChangeLink* link) {
  if (!link || std::find(links_.begin(), links_.end(), link) != links_.end()) return;
  // A link follows one list at a time, so it leaves its old list before joining this one.
  if (link->sender_ && link->sender_ != this) link->sender_->UnRegisterChanges(link);
  link->sender_ = this;
  links_.push_back(link);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* link) {
  auto it = std::find(links_.begin(), links_.end(), link);
  if (it == links_.end()) return;
  links_.erase(it);
  link->sender_ = nullptr;
}

void TCustomImageList::EndUpdate() {
  // Three cases end here: a call without a matching BeginUpdate, an inner EndUpdate, and a block
  // in which nothing changed. With two BeginUpdate calls and five edits, the first EndUpdate
  // lowers the count to 1 and the second to 0, which fires one notification.
  if (updateCount_ == 0 || --updateCount_ > 0 || !changed_) return;
  Change();
}

void TCustomImageList::Change() {
  if (updateCount_ > 0) {
    changed_ = true;
    return;
  }
  changed_ = false;
  if (OnChange) OnChange(this);
  // A handler may unregister links; walk a copy.
  const std::vector<TChangeLink*> links = links_;
  for (TChangeLink* link : links) {
    // An earlier handler may have unregistered or destroyed this link, so it is looked up in the
    // live list before it is used.
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Change();
  }
}

std::vector<int32_t> TCustomImageList::VariantSizes(int32_t index) const {
  std::vector<int32_t> sizes;
  if (index < 0 || index >= Count()) return sizes;
  for (const auto& [w, s] : images_[size_t(index)].Variants) sizes.push_back(w);
  return sizes;
}

// Looks for an exact variant, then a copy scaled earlier, and otherwise scales one and caches it.
// With variants 16 and 32, size 24 is made from 32, and so is size 48 because nothing larger
// exists. The returned pointer is borrowed: it is good until the image is replaced or deleted, or
// the list is cleared or destroyed.
cairo_surface_t* TCustomImageList::SurfaceAt(int32_t index, int32_t size) const {
  if (index < 0 || index >= Count()) return nullptr;
  if (size <= 0) size = width_;
  const TImage& image = images_[size_t(index)];
  if (auto it = image.Variants.find(size); it != image.Variants.end()) return it->second.get();
  if (auto it = image.Scaled.find(size); it != image.Scaled.end()) return it->second.get();
  // Scaling down keeps more detail than scaling up.
  auto source = image.Variants.lower_bound(size);
  // Needs at least one variant, which each way of adding an image provides.
  if (source == image.Variants.end()) source = std::prev(image.Variants.end());
  CairoSurfacePtr scaled = ScaleSurface(source->second.get(), size);
  cairo_surface_t* result = scaled.get();
  image.Scaled[size] = std::move(scaled);
  return result;
}

cairo_surface_t* TCustomImageList::GetImage(int32_t index, int32_t size) {
  return SurfaceAt(index, size);
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t index, bool enabled,
                            int32_t size) {
  cairo_surface_t* s = GetImage(index, size);
  cairo_t* cr = canvas.Handle();
  if (!s || !cr) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, s, x, y);
  // A disabled image keeps its colours here and is painted at 40 per cent opacity.
  if (enabled)
    cairo_paint(cr);
  else
    cairo_paint_with_alpha(cr, 0.4);
  cairo_restore(cr);
}

TScaledImageListResolution TCustomImageList::ResolutionForScale(double scale) {
  TScaledImageListResolution r;
  r.ImageList = this;
  r.ResolutionWidth = width_;
  // Written as a negation so that NaN falls back to 1 too, along with zero, negative and infinite
  // scales. A 16 x 16 list at 1.25 is then drawn 20 x 20.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1;
  r.Width = static_cast<int32_t>(std::lround(width_ * scale));
  r.Height = static_cast<int32_t>(std::lround(height_ * scale));
  return r;
}

std::vector<uint8_t> TCustomImageList::RawImageData(int32_t index) const {
  cairo_surface_t* s = SurfaceAt(index, width_);
  if (!s) return {};
  cairo_surface_flush(s);
  const int32_t w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
  const int32_t stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
  if (!data) return bytes;
  // Row padding is left out: it is not part of the picture.
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(bytes.data() + size_t(y) * size_t(w) * 4, data + size_t(y) * size_t(stride),
                size_t(w) * 4);
  return bytes;
}

bool TCustomImageList::GetImage(int32_t index, int32_t width, int32_t height,
                                TGraphicsDrawEffect effect, std::vector<TFPColor>& pixels) const {
  pixels.clear();
  if (width <= 0 || height <= 0) return false;
  cairo_surface_t* s = SurfaceAt(index, width_);
  if (!s) return false;
  cairo_surface_flush(s);
  const int32_t sw = cairo_image_surface_get_width(s), sh = cairo_image_surface_get_height(s);
  const int32_t stride = cairo_image_surface_get_stride(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  if (!data || sw <= 0 || sh <= 0) return false;
  pixels.resize(size_t(width) * size_t(height));
  for (int32_t y = 0; y < height; ++y) {
    // Maps to the source row by rounding down, in 64 bits so the product cannot overflow. From 16
    // rows to 24, row 23 reads 23 * 16 / 24 = 15, the last source row.
    const int32_t sy = int32_t(int64_t(y) * sh / height);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t sx = int32_t(int64_t(x) * sw / width);
      uint32_t argb;
      std::memcpy(&argb, data + size_t(sy) * size_t(stride) + size_t(sx) * 4, 4);
      TFPColor c = ColorFromArgb(argb);
      switch (effect) {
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
          // A quarter of the way to white: black becomes 16383, while white stays.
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
          // Splits at half opacity: an 8-bit alpha of 128 widens to 32896 and becomes opaque, 127
          // widens to 32639 and disappears.
          c.Alpha = c.Alpha >= 0x8000 ? 0xFFFF : 0;
          break;
      }
      pixels[size_t(y) * size_t(width) + size_t(x)] = c;
    }
  }
  return true;
}

}  // namespace widgets
