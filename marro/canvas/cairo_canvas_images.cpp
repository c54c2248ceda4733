// The Cairo canvas: images (decoded files and streams, pixels, SVG), drawing
// and tiling them, offscreen drawing and capture.
//
// Still images come from the imaging component (still_image.h); still WebP
// images straight from their decoder in premultiplied form, decoded into the
// surface that keeps them.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <streambuf>
#include <type_traits>
#include <utility>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"
#include "marro/canvas/coverage_rasteriser.h"
#include "marro/canvas/still_image.h"
#include "marro/decoders/frame_memory.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder.h"

namespace marro {

using namespace cairo_canvas_internal;

namespace {

void CopyIntoSurface(cairo_surface_t* Surface, int32_t Width, int32_t Height, const uint8_t* Pixels,
                     int32_t Stride) {
  uint8_t* dst = cairo_image_surface_get_data(Surface);
  const int32_t dstStride = cairo_image_surface_get_stride(Surface);
  for (int32_t y = 0; y < Height; ++y) {
    std::memcpy(dst + int64_t(y) * dstStride, Pixels + int64_t(y) * Stride, size_t(4) * Width);
  }
}

using TOwnedPixels = base::UninitializedVector<uint8_t>;
const cairo_user_data_key_t kPixelsKey{};
// Pixels made by a picture maker (TMarroPictureMaker) live under their own
// key: they are another kind of vector, and their memory, given back, goes
// to the next picture made rather than the next decoded.
const cairo_user_data_key_t kMadePixelsKey{};

// A surface over decoded pixels (rows of 4 × Width bytes, premultiplied)
// that owns them, so a large picture is not copied once more.
template <typename TPixels>
CairoSurfacePtr SurfaceOwning(TPixels&& Pixels, int32_t Width, int32_t Height,
                              const cairo_user_data_key_t& Key) {
  using TOwned = std::remove_reference_t<TPixels>;
  if (!SurfaceSizeUsable(Width, Height) ||
      cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, Width) != 4 * Width ||
      Pixels.size() < size_t(4) * Width * size_t(Height))
    return nullptr;
  auto owned = std::make_unique<TOwned>(std::move(Pixels));
  CairoSurfacePtr surface(cairo_image_surface_create_for_data(owned->data(), CAIRO_FORMAT_ARGB32,
                                                              Width, Height, 4 * Width));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(surface.get(), &Key, owned.get(), [](void* p) {
        std::unique_ptr<TOwned>(static_cast<TOwned*>(p));
      }) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  owned.release();
  return surface;
}

int64_t PictureBytes(const TMarroCairoImage& Image) {
  return int64_t(Image.Width) * Image.Height * 4;
}

// Whether the image's pixels count against the decoded-picture budget.
bool HeldUnderBudget(const TMarroCairoImage& Image) {
  return Image.Source && (!Image.Encoded.empty() || Image.Maker);
}

}  // namespace

// --- Image records ----------------------------------------------------------------------

uint64_t TMarroCairoCanvas::AddImage(std::unique_ptr<TMarroCairoImage> Image) {
  const uint64_t handle = reinterpret_cast<uint64_t>(Image.get());
  Images.emplace(handle, std::move(Image));
  return handle;
}

uint64_t TMarroCairoCanvas::MakeImage(int32_t Width, int32_t Height, const uint8_t* Pixels,
                                      int32_t Stride) {
  if (!Pixels || !SurfaceSizeUsable(Width, Height) || int64_t(Stride) < 4 * int64_t(Width)) {
    return 0;
  }
  CairoSurfacePtr surface(NewImageSurface(Width, Height));
  if (!surface) return 0;
  CopyIntoSurface(surface.get(), Width, Height, Pixels, Stride);
  return AddSurfaceImage(std::move(surface), Width, Height);
}

uint64_t TMarroCairoCanvas::AddSurfaceImage(CairoSurfacePtr Surface, int32_t Width,
                                            int32_t Height) {
  cairo_surface_mark_dirty(Surface.get());
  auto image = std::make_unique<TMarroCairoImage>();
  image->Source = std::move(Surface);
  image->Width = uint32_t(Width);
  image->Height = uint32_t(Height);
  return AddImage(std::move(image));
}

uint64_t TMarroCairoCanvas::CreateImageFromPixels(int32_t Width, int32_t Height,
                                                  const uint8_t* Pixels, int32_t Stride) {
  return MakeImage(Width, Height, Pixels, Stride);
}

uint64_t TMarroCairoCanvas::CreateImageFromStraightPixels(int32_t Width, int32_t Height,
                                                          const uint8_t* Pixels, int32_t Stride) {
  if (!Pixels || !SurfaceSizeUsable(Width, Height) || int64_t(Stride) < 4 * int64_t(Width)) {
    return 0;
  }
  CairoSurfacePtr surface(NewImageSurface(Width, Height));
  if (!surface) return 0;
  CopyIntoSurface(surface.get(), Width, Height, Pixels, Stride);
  uint8_t* rows = cairo_image_surface_get_data(surface.get());
  const int32_t stride = cairo_image_surface_get_stride(surface.get());
  for (int32_t y = 0; y < Height; ++y) PremultiplyBgra(rows + int64_t(y) * stride, size_t(Width));
  return AddSurfaceImage(std::move(surface), Width, Height);
}

uint64_t TMarroCairoCanvas::CreateImageMadeWhenDrawn(int32_t Width, int32_t Height,
                                                     std::shared_ptr<TMarroPictureMaker> Maker) {
  if (!Maker || !SurfaceSizeUsable(Width, Height)) return 0;
  auto image = std::make_unique<TMarroCairoImage>();
  image->Width = uint32_t(Width);
  image->Height = uint32_t(Height);
  image->Maker = std::move(Maker);
  image->LastUsed = ++ImageUses;
  return AddImage(std::move(image));
}

void TMarroCairoCanvas::FreeImage(uint64_t Image) {
  const auto it = Images.find(Image);
  if (Image == 0 || it == Images.end()) return;
  // Out of the table first: the SVG renderer may free images of its own.
  std::unique_ptr<TMarroCairoImage> image = std::move(it->second);
  Images.erase(it);
  if (HeldUnderBudget(*image)) DecodedImageBytes -= PictureBytes(*image);
  for (const TMarroCairoImage::TSvgPicture& picture : image->SvgPictures) FreeImage(picture.Image);
  for (const TMarroCairoImage::TShrunkPicture& picture : image->ShrunkPictures)
    FreeImage(picture.Image);
  image->Svg.reset();
}

void TMarroCairoCanvas::GetImageSize(uint64_t Image, float& W, float& H) {
  const TMarroCairoImage* image = FindImage(Image);
  W = image ? float(image->Width) : 0;
  H = image ? float(image->Height) : 0;
}

bool TMarroCairoCanvas::GetImageRatio(uint64_t Image, float& Ratio) {
  const TMarroCairoImage* image = FindImage(Image);
  if (!image || !image->HasRatio) {
    Ratio = 0;
    return false;
  }
  Ratio = image->Ratio;
  return true;
}

TMarroSvgRendererBase* TMarroCairoCanvas::GetImageSvg(uint64_t Image) {
  const TMarroCairoImage* image = FindImage(Image);
  return image ? image->Svg.get() : nullptr;
}

// --- Loading ---------------------------------------------------------------------------------

uint64_t TMarroCairoCanvas::DecodeImage(base::UninitializedVector<uint8_t>&& File) {
  const uint8_t* data = File.data();
  const size_t size = File.size();
  if (size < 12) return 0;
  // Layout needs no more of a picture than its size and whether it decodes
  // (a damaged picture gives way to its alt text). Decoding it is the check:
  // a picture that fits in what the budget has left is decoded here, once.
  // A large PNG beyond that is only measured and checked, so that a page of
  // many holds the pixels of those drawn lately rather than of every one
  // loaded, and pays the check only for those.
  int32_t pngWidth = 0, pngHeight = 0;
  if (ReadPngSize(data, size, pngWidth, pngHeight) &&
      int64_t(pngWidth) * pngHeight * 4 >= kPicturesDecodedWhenDrawnBytes &&
      HeldPictureBytes() + int64_t(pngWidth) * pngHeight * 4 > DecodedImageBudget) {
    if (!CheckPng(data, size)) return 0;
    auto image = std::make_unique<TMarroCairoImage>();
    image->Width = uint32_t(pngWidth);
    image->Height = uint32_t(pngHeight);
    image->Encoded = std::move(File);
    image->LastUsed = ++ImageUses;
    return AddImage(std::move(image));
  }
  CairoSurfacePtr surface = DecodeSurface(data, size);
  if (!surface) return 0;
  const int32_t width = cairo_image_surface_get_width(surface.get());
  const int32_t height = cairo_image_surface_get_height(surface.get());
  const uint64_t handle = AddSurfaceImage(std::move(surface), width, height);
  TMarroCairoImage& image = *FindImage(handle);
  image.Encoded = std::move(File);
  image.LastUsed = ++ImageUses;
  DecodedImageBytes += PictureBytes(image);
  KeepDecodedImagesWithinBudget(&image);
  return handle;
}

CairoSurfacePtr TMarroCairoCanvas::DecodeSurface(const uint8_t* Data, size_t Size) {
  ++PicturesDecoded;
  if (IsWebP(Data, Size)) return DecodeWebPSurface(Data, Size);
  TMarroStillImage still;
  still.Pixels = std::move(SparePixels);
  if (!DecodeStillImage(Data, Size, still)) {
    SparePixels = std::move(still.Pixels);  // for the next picture
    return nullptr;
  }
  if (!still.Opaque) PremultiplyBgra(still.Pixels.data(), still.Pixels.size() / 4);
  return SurfaceOwning(std::move(still.Pixels), still.Width, still.Height, kPixelsKey);
}

bool TMarroCairoCanvas::IsWebP(const uint8_t* Data, size_t Size) {
  return Data && Size >= 12 && Size <= size_t(INT32_MAX) && std::memcmp(Data, "RIFF", 4) == 0 &&
         std::memcmp(Data + 8, "WEBP", 4) == 0;
}

uint64_t TMarroCairoCanvas::DecodeWebPImage(const uint8_t* Data, size_t Size) {
  CairoSurfacePtr surface = DecodeWebPSurface(Data, Size);
  if (!surface) return 0;
  const int32_t width = cairo_image_surface_get_width(surface.get());
  const int32_t height = cairo_image_surface_get_height(surface.get());
  return AddSurfaceImage(std::move(surface), width, height);
}

// The pixels are converted into the memory of a picture let go before, or
// memory asked to be backed by huge pages, as the other decoders' are: a
// new Cairo surface's memory is fresh and costs a page fault per 4 KiB as
// the rows are written.
CairoSurfacePtr TMarroCairoCanvas::DecodeWebPSurface(const uint8_t* Data, size_t Size) {
  TOwnedPixels pixels = std::move(SparePixels);
  int32_t width = 0, height = 0;
  const auto target = [&](int32_t W, int32_t H) {
    if (!SurfaceSizeUsable(W, H)) return TMarroWebPOutput{};
    width = W;
    height = H;
    const bool fresh = pixels.capacity() < size_t(W) * size_t(H) * 4;
    pixels.resize(size_t(W) * size_t(H) * 4);
    if (fresh) AdviseFrameMemory(pixels.data(), pixels.size());
    return TMarroWebPOutput{pixels.data(), size_t(W) * 4};
  };
  if (!DecodeWebPPremultipliedInto(Data, Size, target)) {
    SparePixels = std::move(pixels);  // for the next picture
    return nullptr;
  }
  return SurfaceOwning(std::move(pixels), width, height, kPixelsKey);
}

cairo_surface_t* TMarroCairoCanvas::ImageSource(TMarroCairoImage& Image) {
  Image.LastUsed = ++ImageUses;
  if (TMarroPictureWorkspace* workspace = Image.Maker ? Image.Maker->Workspace() : nullptr)
    workspace->LastUsed = Image.LastUsed;
  if (!Image.Source && Image.Maker) {
    // The pixels of the picture this one builds on first, then room: what
    // is given back is not held beside the new picture.
    std::vector<uint8_t> pixels;
    const TMarroPictureMaker* shows = Image.Maker->BuildsOn();
    if (shows && !TakeMadePixels(*shows, pixels)) shows = nullptr;
    KeepDecodedImagesWithinBudget(&Image,
                                  PictureBytes(Image) + Image.Maker->WorkspaceBytesComing());
    if (!shows) pixels = std::move(SpareMadePixels);
    CairoSurfacePtr surface;
    if (Image.Maker->MakePixelsOver(pixels, shows))
      surface = SurfaceOwning(std::move(pixels), int32_t(Image.Width), int32_t(Image.Height),
                              kMadePixelsKey);
    // A picture whose pixels cannot be made draws nothing from now on.
    if (!surface) {
      Image.Maker.reset();
      return nullptr;
    }
    Image.Source = std::move(surface);
    DecodedImageBytes += PictureBytes(Image);
    KeepDecodedImagesWithinBudget(&Image);
  }
  if (!Image.Source && !Image.Encoded.empty()) {
    CairoSurfacePtr surface = DecodeSurface(Image.Encoded.data(), Image.Encoded.size());
    // A picture measured but not yet decoded may be damaged past its
    // header: it then draws nothing, and is not decoded again.
    if (!surface || cairo_image_surface_get_width(surface.get()) != int32_t(Image.Width) ||
        cairo_image_surface_get_height(surface.get()) != int32_t(Image.Height)) {
      base::UninitializedVector<uint8_t>().swap(Image.Encoded);
      return nullptr;
    }
    Image.Source = std::move(surface);
    DecodedImageBytes += PictureBytes(Image);
    KeepDecodedImagesWithinBudget(&Image);
  }
  return Image.Source.get();
}

bool TMarroCairoCanvas::TakeMadePixels(const TMarroPictureMaker& Maker,
                                       std::vector<uint8_t>& Pixels) {
  // The source of the last drawing stays set on the target until the next
  // sets its own: the picture drawn last is no longer its source.
  if (Target) cairo_set_source_rgba(Target, 0, 0, 0, 0);
  for (const auto& [handle, image] : Images) {
    if (image->Maker.get() != &Maker) continue;
    cairo_surface_t* surface = image->Source.get();
    auto* made = surface ? static_cast<std::vector<uint8_t>*>(
                               cairo_surface_get_user_data(surface, &kMadePixelsKey))
                         : nullptr;
    // Only pixels nothing but the record uses.
    if (!made || cairo_surface_get_reference_count(surface) != 1) return false;
    cairo_surface_flush(surface);
    Pixels = std::move(*made);
    image->Source.reset();
    DecodedImageBytes -= PictureBytes(*image);
    return true;
  }
  return false;
}

void TMarroCairoCanvas::KeepDecodedImagesWithinBudget(const TMarroCairoImage* Keep,
                                                      int64_t Coming) {
  // The workspace of the picture kept is in use.
  const TMarroPictureWorkspace* inUse = Keep && Keep->Maker ? Keep->Maker->Workspace() : nullptr;
  while (HeldPictureBytes() + Coming > DecodedImageBudget) {
    TMarroCairoImage* oldest = nullptr;
    TMarroPictureWorkspace* oldestWorkspace = nullptr;
    for (const auto& [handle, image] : Images) {
      if (image.get() != Keep && HeldUnderBudget(*image) &&
          (!oldest || image->LastUsed < oldest->LastUsed))
        oldest = image.get();
      if (TMarroPictureWorkspace* workspace = image->Maker ? image->Maker->Workspace() : nullptr;
          workspace && workspace != inUse && workspace->HeldBytes() > 0 &&
          (!oldestWorkspace || workspace->LastUsed < oldestWorkspace->LastUsed))
        oldestWorkspace = workspace;
    }
    // A workspace goes before the pictures drawn as long ago: they show,
    // it only makes the next picture sooner.
    if (oldestWorkspace && (!oldest || oldestWorkspace->LastUsed <= oldest->LastUsed)) {
      oldestWorkspace->Release();
      continue;
    }
    if (!oldest) return;
    // The memory of the pictures given back serves the next one decoded:
    // fresh memory costs a page fault per page where this is reused. Only
    // when nothing but the record holds the surface.
    cairo_surface_t* surface = oldest->Source.get();
    if (cairo_surface_get_reference_count(surface) == 1) {
      if (auto* owned =
              static_cast<TOwnedPixels*>(cairo_surface_get_user_data(surface, &kPixelsKey));
          owned && owned->capacity() >= SparePixels.capacity())
        SparePixels = std::move(*owned);  // the surface goes right after, unused
      if (auto* made = static_cast<std::vector<uint8_t>*>(
              cairo_surface_get_user_data(surface, &kMadePixelsKey));
          made && made->capacity() >= SpareMadePixels.capacity())
        SpareMadePixels = std::move(*made);
    }
    oldest->Source.reset();
    DecodedImageBytes -= PictureBytes(*oldest);
  }
}

uint64_t TMarroCairoCanvas::LoadWebPFile(const std::string& FileName) {
  base::UninitializedVector<uint8_t> data;
  if (!ReadWholeFile(FileName, data)) return 0;
  ++PictureFilesRead;
  if (!IsWebP(data.data(), data.size())) return 0;
  return DecodeWebPImage(data.data(), data.size());
}

uint64_t TMarroCairoCanvas::LoadImageFile(const std::string& FileName) {
  base::UninitializedVector<uint8_t> data;
  if (!ReadWholeFile(FileName, data)) return 0;
  ++PictureFilesRead;
  return LoadImageFileData(FileName, std::move(data));
}

uint64_t TMarroCairoCanvas::LoadImageFileData(const std::string& FileName,
                                              base::UninitializedVector<uint8_t>&& Data) {
  base::UninitializedVector<uint8_t> data = std::move(Data);
  std::string extension;
  if (const size_t dot = FileName.find_last_of("./");
      dot != std::string::npos && FileName[dot] == '.') {
    extension = FileName.substr(dot);
    for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (extension == ".svg") {
    return LoadSvgImage(reinterpret_cast<const char*>(data.data()), int32_t(data.size()));
  }
  return DecodeImage(std::move(data));
}

uint64_t TMarroCairoCanvas::LoadImageStream(std::istream* Stream) {
  if (!Stream) return 0;
  // The whole stream, from its start when it can seek.
  StreamSetPosition(*Stream, 0);
  base::UninitializedVector<uint8_t> data;
  char buffer[65536];
  for (;;) {
    const int64_t got = StreamRead(*Stream, buffer, sizeof buffer);
    if (got <= 0) break;
    if (data.size() + size_t(got) > size_t(INT32_MAX)) return 0;
    data.insert(data.end(), buffer, buffer + got);
  }
  if (data.empty()) return 0;
  data.shrink_to_fit();  // kept as the picture's file
  return DecodeImage(std::move(data));
}

std::unique_ptr<TMarroAnimatedImage> TMarroCairoCanvas::LoadAnimatedImage(std::istream* Stream) {
  std::unique_ptr<TMarroAnimatedImage> animation = TMarroCanvas::LoadAnimatedImage(Stream);
  KeepDecodedImagesWithinBudget(nullptr);
  return animation;
}

uint64_t TMarroCairoCanvas::LoadSvgImage(const char* Data, int32_t Length) {
  if (!Data || Length <= 0) return 0;
  std::unique_ptr<TMarroSvgRendererBase> renderer = CreateSvgCanvasRenderer(*this);
  if (!renderer) return 0;
  float width = 0, height = 0;
  if (!renderer->LoadFromText(Data, Length, width, height)) return 0;
  auto size = [](float V) {
    return V >= 0 && V < 4294967295.0f ? uint32_t(std::nearbyint(V)) : uint32_t(0);
  };
  auto image = std::make_unique<TMarroCairoImage>();
  image->Width = size(width);
  image->Height = size(height);
  image->HasRatio = !renderer->RatioDisabled();
  image->Ratio = renderer->GetAspectRatio();
  image->Svg = std::move(renderer);
  return AddImage(std::move(image));
}

// --- Drawing -----------------------------------------------------------------------------------

namespace {

// Clips what follows to a picture's box: the box itself where the picture
// is turned, not the device rectangle around it.
void ClipToPictureBox(TMarroCairoCanvas& Canvas, float X, float Y, float W, float H) {
  if (Canvas.Transform.B == 0 && Canvas.Transform.C == 0) {
    TMarroPosition box;
    box.Init(X, Y, W, H);
    Canvas.PushClipRect(box, TMarroBorderRadii());
    return;
  }
  Canvas.BeginPath();
  Canvas.MoveTo(X, Y);
  Canvas.LineTo(X + W, Y);
  Canvas.LineTo(X + W, Y + H);
  Canvas.LineTo(X, Y + H);
  Canvas.ClosePath();
  Canvas.PushPathClip(kMarroFillNonZero);
}

}  // namespace

void TMarroCairoCanvas::DrawImage(uint64_t Image, float X, float Y, float W, float H) {
  TMarroCairoImage* image = FindImage(Image);
  if (!Target || !image) return;
  if (image->Svg) {
    // CSS Images 3 §5.1: a picture is painted within its concrete object
    // size, so a drawing reaching past its box shows inside it only (as a
    // picture of pixels does), and can be drawn once for each size.
    SaveState();
    ClipToPictureBox(*this, X, Y, W, H);
    if (!DrawSvgPicture(*image, X, Y, W, H)) image->Svg->DrawInRect(X, Y, W, H);
    RestoreState();
    return;
  }
  if (!CanDraw() || DrawShrunkPicture(*image, X, Y, W, H)) return;
  cairo_surface_t* source = ImageSource(*image);
  if (!source) return;
  DrawSourceInRect(source, int32_t(image->Width), int32_t(image->Height), X, Y, W, H, 1);
}

namespace {

// Makes a picture of pixels at a smaller size by shrinking it.
class TShrunkPictureMaker final : public TMarroPictureMaker {
 public:
  TShrunkPictureMaker(TMarroCairoCanvas& ACanvas, uint64_t ASource, int32_t AWidth, int32_t AHeight)
      : canvas_(ACanvas), source_(ASource), width_(AWidth), height_(AHeight) {}
  bool MakePixels(std::vector<uint8_t>& Pixels) override {
    return canvas_.ShrinkImageIntoPixels(source_, width_, height_, Pixels);
  }

 private:
  TMarroCairoCanvas& canvas_;
  uint64_t source_;  // the image, which frees its shrunk pictures before it goes
  int32_t width_, height_;
};

}  // namespace

// A picture shown smaller than it is costs Cairo's filter the whole
// picture's pixels each time it is drawn: it is shrunk once for each size
// it is shown at, by averaging the pixels each device pixel covers (as the
// filter does), and drawn from that picture at that size, which costs what
// the device pixels do. A frame of an animation is drawn straight: it is
// drawn once a turn. So is a picture of less than a megabyte, and one
// shown at less than a sixteenth of its width or height: shrinking it reads
// all of its pixels, where Cairo's filter then samples them, and costs less.
bool TMarroCairoCanvas::DrawShrunkPicture(TMarroCairoImage& Image, float X, float Y, float W,
                                          float H) {
  // A small picture costs the filter little.
  if (PictureBytes(Image) < kPicturesDecodedWhenDrawnBytes ||
      (Image.Maker && Image.Maker->ShownInTurn()) || Transform.B != 0 || Transform.C != 0 ||
      !(Transform.A > 0) || !(Transform.D > 0))
    return false;
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return false;
  // On whole device pixels, or drawn straight.
  double device[4] = {Transform.A * l + Transform.E, Transform.D * t + Transform.F,
                      Transform.A * r + Transform.E, Transform.D * b + Transform.F};
  for (double& v : device) {
    const double whole = std::nearbyint(v);
    if (!(std::fabs(v - whole) < 1.0 / 64)) return false;
    v = whole;
  }
  const double width = device[2] - device[0], height = device[3] - device[1];
  if (!(width >= 1) || !(height >= 1) || width > Image.Width || height > Image.Height ||
      width * height * 4 > double(Image.Width) * Image.Height ||
      width * kMostShrunk < Image.Width || height * kMostShrunk < Image.Height)
    return false;
  std::vector<TMarroCairoImage::TShrunkPicture>& pictures = Image.ShrunkPictures;
  TMarroCairoImage* picture = nullptr;
  for (const TMarroCairoImage::TShrunkPicture& p : pictures) {
    if (p.Width == int32_t(width) && p.Height == int32_t(height)) {
      picture = FindImage(p.Image);
      break;
    }
  }
  if (!picture) {
    // Past the number kept, the one drawn longest ago goes.
    DropOldestPicture(pictures, kShrunkPicturesKept);
    const uint64_t handle = CreateImageMadeWhenDrawn(
        int32_t(width), int32_t(height),
        std::make_shared<TShrunkPictureMaker>(*this, reinterpret_cast<uint64_t>(&Image),
                                              int32_t(width), int32_t(height)));
    picture = FindImage(handle);
    if (!picture) return false;
    pictures.push_back({int32_t(width), int32_t(height), handle});
  }
  if (!picture->Source) {
    // Shrunk from the picture's pixels, made or decoded first where it
    // holds none; room for the shrunk ones is made after, so that the
    // picture's are not given back for them and made again right away.
    // The picture itself is not drawn: it stays as recently drawn as it was,
    // and gives its pixels back before those drawn since when room is needed.
    const uint64_t lastDrawn = Image.LastUsed;
    std::vector<uint8_t> pixels;
    const bool shrunk = ShrinkImageIntoPixels(reinterpret_cast<uint64_t>(&Image), int32_t(width),
                                              int32_t(height), pixels);
    Image.LastUsed = lastDrawn;
    if (!shrunk) return false;
    CairoSurfacePtr surface =
        SurfaceOwning(std::move(pixels), int32_t(width), int32_t(height), kMadePixelsKey);
    if (!surface) return false;
    picture->Source = std::move(surface);
    DecodedImageBytes += PictureBytes(*picture);
    KeepDecodedImagesWithinBudget(picture);
  }
  // Drawn after the picture was used to make it: its pixels go first when
  // room is needed.
  cairo_surface_t* source = ImageSource(*picture);
  if (!source) return false;
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_set_source_surface(Target, source, device[0], device[1]);
  cairo_new_path(Target);
  cairo_rectangle(Target, device[0], device[1], width, height);
  cairo_fill(Target);
  cairo_restore(Target);
  TMarroCairoTraceEntry entry;
  entry.Op = "DrawBitmap";
  entry.Opacity = 1;
  entry.Points = {float(l), float(t), float(r), float(b)};
  Record(std::move(entry));
  return true;
}

bool TMarroCairoCanvas::ShrinkImageIntoPixels(uint64_t Source, int32_t Width, int32_t Height,
                                              std::vector<uint8_t>& Pixels) {
  // Memory handed over for the shrunk picture serves the picture it is
  // made from, which needs it whole, rather than a few of its bytes.
  if (Pixels.capacity() > SpareMadePixels.capacity()) SpareMadePixels.swap(Pixels);
  std::vector<uint8_t>().swap(Pixels);
  TMarroCairoImage* image = FindImage(Source);
  cairo_surface_t* surface = image ? ImageSource(*image) : nullptr;
  if (!surface) return false;
  cairo_surface_flush(surface);
  ShrinkBgra(cairo_image_surface_get_data(surface), int32_t(image->Width), int32_t(image->Height),
             cairo_image_surface_get_stride(surface), Width, Height, Pixels);
  return true;
}

namespace {

// Makes an SVG image's picture at one size by drawing the SVG.
class TSvgPictureMaker final : public TMarroPictureMaker {
 public:
  TSvgPictureMaker(TMarroCairoCanvas& ACanvas, TMarroSvgRendererBase& ASvg, int32_t AWidth,
                   int32_t AHeight, const TMarroMatrix& AMatrix, float X, float Y, float W, float H)
      : canvas_(ACanvas),
        svg_(ASvg),
        width_(AWidth),
        height_(AHeight),
        matrix_(AMatrix),
        rect_{X, Y, W, H} {}
  bool MakePixels(std::vector<uint8_t>& Pixels) override {
    return canvas_.DrawSvgIntoPixels(svg_, width_, height_, matrix_, rect_, Pixels);
  }

 private:
  TMarroCairoCanvas& canvas_;
  TMarroSvgRendererBase& svg_;  // the image's, which frees its pictures before it goes
  int32_t width_, height_;
  TMarroMatrix matrix_;
  float rect_[4];
};

}  // namespace

// An SVG image is drawn once for each size it is shown at (and place within
// a device pixel), into a picture that is then drawn wherever it is shown
// at that size: a background of thousands of tiles of one drawing, or a
// page of many pictures of it, draws the SVG once.
bool TMarroCairoCanvas::DrawSvgPicture(TMarroCairoImage& Image, float X, float Y, float W,
                                       float H) {
  if (!CanDraw() || Transform.B != 0 || Transform.C != 0 || !(Transform.A > 0) ||
      !(Transform.D > 0)) {
    return false;
  }
  const double x0 = double(Transform.A) * X + Transform.E;
  const double y0 = double(Transform.D) * Y + Transform.F;
  const double x1 = x0 + double(Transform.A) * W, y1 = y0 + double(Transform.D) * H;
  if (!AllFinite({x0, y0, x1, y1}) || !(x1 > x0) || !(y1 > y0)) return false;
  const double left = std::floor(x0), top = std::floor(y0);
  const double width = std::ceil(x1) - left, height = std::ceil(y1) - top;
  if (width * height > kSvgPicturePixels) return false;
  const uint64_t revision = Image.Svg->DrawingRevision();
  const double offset[2] = {x0 - left, y0 - top};
  std::vector<TMarroCairoImage::TSvgPicture>& pictures = Image.SvgPictures;
  TMarroCairoImage* picture = nullptr;
  for (const TMarroCairoImage::TSvgPicture& p : pictures) {
    if (p.Scale[0] == Transform.A && p.Scale[1] == Transform.D && p.Size[0] == W &&
        p.Size[1] == H && p.Offset[0] == offset[0] && p.Offset[1] == offset[1] &&
        p.Revision == revision) {
      picture = FindImage(p.Image);
      break;
    }
  }
  if (!picture) {
    // Drawings of another revision are not shown again; past the number
    // kept, the one drawn longest ago goes.
    for (size_t i = pictures.size(); i-- > 0;) {
      if (pictures[i].Revision != revision) {
        FreeImage(pictures[i].Image);
        pictures.erase(pictures.begin() + ptrdiff_t(i));
      }
    }
    DropOldestPicture(pictures, kSvgPicturesKept);
    // Onto the picture's pixels as onto the device's, shifted by whole pixels.
    TMarroMatrix matrix = Transform;
    matrix.E = float(Transform.E - left);
    matrix.F = float(Transform.F - top);
    const uint64_t handle = CreateImageMadeWhenDrawn(
        int32_t(width), int32_t(height),
        std::make_shared<TSvgPictureMaker>(*this, *Image.Svg, int32_t(width), int32_t(height),
                                           matrix, X, Y, W, H));
    picture = FindImage(handle);
    if (!picture) return false;
    TMarroCairoImage::TSvgPicture record;
    record.Scale[0] = Transform.A;
    record.Scale[1] = Transform.D;
    record.Size[0] = W;
    record.Size[1] = H;
    record.Offset[0] = offset[0];
    record.Offset[1] = offset[1];
    record.Revision = revision;
    record.Image = handle;
    pictures.push_back(record);
  }
  cairo_surface_t* source = ImageSource(*picture);
  if (!source) return false;
  cairo_save(Target);
  cairo_identity_matrix(Target);
  cairo_set_source_surface(Target, source, left, top);
  cairo_new_path(Target);
  cairo_rectangle(Target, left, top, width, height);
  cairo_fill(Target);
  cairo_restore(Target);
  TMarroCairoTraceEntry entry;
  entry.Op = "DrawBitmap";
  entry.Points = {X, Y, X + W, Y + H};
  Record(std::move(entry));
  return true;
}

bool TMarroCairoCanvas::DrawSvgIntoPixels(TMarroSvgRendererBase& Svg, int32_t Width, int32_t Height,
                                          const TMarroMatrix& Matrix, const float (&Rect)[4],
                                          std::vector<uint8_t>& Pixels) {
  if (!BeginOffscreen(Width, Height)) return false;
  SetTransform(Matrix);
  // Clipped to the picture's box as DrawImage clips the drawing straight.
  ClipToPictureBox(*this, Rect[0], Rect[1], Rect[2], Rect[3]);
  Svg.DrawInRect(Rect[0], Rect[1], Rect[2], Rect[3]);
  const CairoSurfacePtr bitmap = EndOffscreenBitmap();
  const uint8_t* rows = cairo_image_surface_get_data(bitmap.get());
  const int32_t stride = cairo_image_surface_get_stride(bitmap.get());
  const size_t row = size_t(4) * size_t(Width);
  Pixels.resize(row * size_t(Height));
  for (int32_t y = 0; y < Height; ++y)
    std::memcpy(Pixels.data() + row * size_t(y), rows + int64_t(y) * stride, row);
  return true;
}

void TMarroCairoCanvas::DrawImageTiled(uint64_t Image, float OriginX, float OriginY, float TileW,
                                       float TileH, float X, float Y, float W, float H) {
  TMarroCairoImage* image = FindImage(Image);
  if (!Target || !image) return;
  if (image->Svg) {
    // Tiles of an SVG image are drawn one by one, or from a raster pattern
    // of several tiles.
    TMarroCanvas::DrawImageTiled(Image, OriginX, OriginY, TileW, TileH, X, Y, W, H);
    return;
  }
  if (!CanDraw() || !(TileW > 0) || !(TileH > 0) || image->Width == 0 || image->Height == 0 ||
      !AllFinite({OriginX, OriginY, TileW, TileH})) {
    return;
  }
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return;
  cairo_surface_t* source = ImageSource(*image);
  if (!source) return;
  // One tile at the origin, repeated in every direction.
  const CairoPatternPtr pattern(cairo_pattern_create_for_surface(source));
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, image->Width / double(TileW), image->Height / double(TileH));
  cairo_matrix_translate(&m, -OriginX, -OriginY);
  cairo_pattern_set_matrix(pattern.get(), &m);
  cairo_pattern_set_extend(pattern.get(), CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern.get(), CAIRO_FILTER_GOOD);
  cairo_set_source(Target, pattern.get());
  cairo_new_path(Target);
  cairo_rectangle(Target, l, t, r - l, b - t);
  FillBuilt("FillRectangle", "bitmap", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
}

// --- Offscreen drawing ---------------------------------------------------------------------------

bool TMarroCairoCanvas::BeginOffscreen(int32_t Width, int32_t Height) {
  if (!Target || Width <= 0 || Height <= 0) return false;
  const int64_t pixels = int64_t(Width) * Height;
  if (pixels > kMaxOffscreenPixels - OffscreenPixels) return false;
  TOffscreenFrame frame;
  frame.Bitmap.reset(NewImageSurface(Width, Height));
  if (!frame.Bitmap) return false;
  frame.Target.reset(cairo_create(frame.Bitmap.get()));
  if (cairo_status(frame.Target.get()) != CAIRO_STATUS_SUCCESS) return false;
  frame.Saved = SaveTarget();
  Target = frame.Target.get();
  OffscreenFrames.push_back(std::move(frame));
  OffscreenPixels += pixels;
  TargetWidth = Width;
  TargetHeight = Height;
  LayerBase = LayerCount;
  // The canvas scale is not applied: the caller sizes the bitmap.
  SetTransform(TMarroMatrix());
  return true;
}

uint64_t TMarroCairoCanvas::EndOffscreen() {
  if (OffscreenFrames.empty()) return 0;
  const CairoSurfacePtr bitmap = EndOffscreenBitmap();
  return CreateImageFromPixels(
      cairo_image_surface_get_width(bitmap.get()), cairo_image_surface_get_height(bitmap.get()),
      cairo_image_surface_get_data(bitmap.get()), cairo_image_surface_get_stride(bitmap.get()));
}

CairoSurfacePtr TMarroCairoCanvas::EndOffscreenBitmap() {
  PopLayersTo(LayerBase);
  TOffscreenFrame frame = std::move(OffscreenFrames.back());
  OffscreenFrames.pop_back();
  frame.Target.reset();
  OffscreenPixels -= int64_t(cairo_image_surface_get_width(frame.Bitmap.get())) *
                     cairo_image_surface_get_height(frame.Bitmap.get());
  RestoreTarget(frame.Saved);
  cairo_surface_flush(frame.Bitmap.get());
  return std::move(frame.Bitmap);
}

// --- Capture ------------------------------------------------------------------------------------

void TMarroCairoCanvas::BeginCapture(int32_t Width, int32_t Height,
                                     const TMarroWebColor& Background) {
  if (CaptureBitmap) EndCapture();
  CairoSurfacePtr bitmap(NewImageSurface(Width, Height));
  if (!bitmap) return;
  CairoPtr cr(cairo_create(bitmap.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return;
  // A capture replaces the window target; its state is not kept.
  CaptureBitmap = std::move(bitmap);
  CaptureTarget = std::move(cr);
  Target = CaptureTarget.get();
  TargetWidth = Width;
  TargetHeight = Height;
  StateDepth = 0;
  DiscardLayers();
  LayerBase = 0;
  CaptureDrawing = true;
  SetTransform(TMarroMatrix());
  cairo_save(CaptureTarget.get());
  cairo_set_operator(CaptureTarget.get(), CAIRO_OPERATOR_SOURCE);
  SetSourceColor(CaptureTarget.get(), Background);
  cairo_paint(CaptureTarget.get());
  cairo_restore(CaptureTarget.get());
}

void TMarroCairoCanvas::FinishCapture() {
  if (!CaptureDrawing || !Target) return;
  PopLayersTo(LayerBase);
  CaptureDrawing = false;
  cairo_surface_flush(CaptureBitmap.get());
  // Like a finished drawing, the capture takes nothing more.
  if (Target == CaptureTarget.get()) Target = nullptr;
}

void TMarroCairoCanvas::EndCapture() {
  if (!CaptureBitmap) return;
  FinishCapture();
  CaptureTarget.reset();
  CaptureBitmap.reset();
  DashRasteriser.reset();
  Target = DCTarget.get();
  ResetTargetTransform();
}

bool TMarroCairoCanvas::SaveCapturePng(std::ostream& Stream) {
  if (!CaptureBitmap) return false;
  FinishCapture();
  return WriteCapturePng(Stream, cairo_image_surface_get_data(CaptureBitmap.get()),
                         cairo_image_surface_get_width(CaptureBitmap.get()),
                         cairo_image_surface_get_height(CaptureBitmap.get()),
                         cairo_image_surface_get_stride(CaptureBitmap.get()));
}

bool TMarroCairoCanvas::SaveCaptureBmp(std::ostream& Stream) {
  if (!CaptureBitmap) return false;
  FinishCapture();
  return WriteCaptureBmp(Stream, cairo_image_surface_get_data(CaptureBitmap.get()),
                         cairo_image_surface_get_width(CaptureBitmap.get()),
                         cairo_image_surface_get_height(CaptureBitmap.get()),
                         cairo_image_surface_get_stride(CaptureBitmap.get()));
}

}  // namespace marro
