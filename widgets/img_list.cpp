#include "widgets/img_list.h"

#include <algorithm>
#include <limits>

#include "widgets/graphics.h"

namespace widgets {

namespace {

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

}  // namespace

CairoSurfacePtr LoadPngSurface(std::span<const uint8_t> png) {
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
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

void TCustomImageList::SetSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) throw EInvalidGraphic("An image list needs a positive size");
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  Changed();
}

int32_t TCustomImageList::AddPngVariants(const std::vector<std::span<const uint8_t>>& pngs) {
  if (pngs.empty()) throw EInvalidGraphic("An image needs at least one PNG file");
  TImage image;
  for (auto png : pngs) {
    CairoSurfacePtr s = LoadPngSurface(png);
    int32_t w = cairo_image_surface_get_width(s.get());
    image.Variants[w] = std::move(s);
  }
  images_.push_back(std::move(image));
  Changed();
  return Count() - 1;
}

void TCustomImageList::Clear() {
  images_.clear();
  Changed();
}

void TCustomImageList::Changed() {
  if (OnChange) OnChange(this);
}

std::vector<int32_t> TCustomImageList::VariantSizes(int32_t index) const {
  std::vector<int32_t> sizes;
  if (index < 0 || index >= Count()) return sizes;
  for (const auto& [w, s] : images_[index].Variants) sizes.push_back(w);
  return sizes;
}

cairo_surface_t* TCustomImageList::GetImage(int32_t index, int32_t size) {
  if (index < 0 || index >= Count()) return nullptr;
  if (size <= 0) size = width_;
  TImage& image = images_[index];
  if (auto it = image.Variants.find(size); it != image.Variants.end()) return it->second.get();
  if (auto it = image.Scaled.find(size); it != image.Scaled.end()) return it->second.get();
  // Scaling down keeps more detail than scaling up.
  auto source = image.Variants.lower_bound(size);
  if (source == image.Variants.end()) source = std::prev(image.Variants.end());
  CairoSurfacePtr scaled = ScaleSurface(source->second.get(), size);
  cairo_surface_t* result = scaled.get();
  image.Scaled[size] = std::move(scaled);
  return result;
}

void TCustomImageList::Draw(TCanvas& canvas, int32_t x, int32_t y, int32_t index, bool enabled,
                            int32_t size) {
  cairo_surface_t* s = GetImage(index, size);
  cairo_t* cr = canvas.Handle();
  if (!s || !cr) return;
  cairo_save(cr);
  cairo_set_source_surface(cr, s, x, y);
  if (enabled)
    cairo_paint(cr);
  else
    cairo_paint_with_alpha(cr, 0.4);
  cairo_restore(cr);
}

}  // namespace widgets
