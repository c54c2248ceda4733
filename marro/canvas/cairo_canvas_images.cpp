// The Cairo canvas: images (decoded files and streams, pixels, SVG), drawing
// and tiling them, offscreen drawing and capture.
//
// Still images are read by the system's own decoders: PNG through the
// animated-PNG decoder (the file is handed over as a one-frame animation of
// its default image), GIF (its first frame) and WebP; JPEG through
// libjpeg-turbo when the build has it. Other formats are refused.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <streambuf>

#include "marro/canvas/cairo_canvas.h"
#include "marro/canvas/cairo_canvas_internal.h"
#include "marro/decoders/apng_decode.h"
#include "marro/decoders/gif_decode.h"
#include "marro/decoders/stream_io.h"
#include "marro/decoders/webp_decoder.h"

#ifdef MARRO_CANVAS_JPEG
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>
#endif

namespace marro {

using namespace cairo_canvas_internal;

namespace {

// A read-only, seekable stream over bytes the caller keeps.
class TMemoryStreamBuf : public std::streambuf {
 public:
  TMemoryStreamBuf(const uint8_t* Data, size_t Size) {
    char* p = const_cast<char*>(reinterpret_cast<const char*>(Data));
    setg(p, p, p + Size);
  }

 protected:
  pos_type seekoff(off_type Offset, std::ios_base::seekdir Dir, std::ios_base::openmode) override {
    off_type base = 0;
    if (Dir == std::ios_base::cur) base = gptr() - eback();
    if (Dir == std::ios_base::end) base = egptr() - eback();
    const off_type target = base + Offset;
    if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
    setg(eback(), eback() + target, egptr());
    return pos_type(target);
  }
  pos_type seekpos(pos_type Position, std::ios_base::openmode Mode) override {
    return seekoff(off_type(Position), std::ios_base::beg, Mode);
  }
};

uint32_t Be32(const uint8_t* P) {
  return uint32_t(P[0]) << 24 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 8 | P[3];
}

void PutBe32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int shift = 24; shift >= 0; shift -= 8) Out.push_back(uint8_t(V >> shift));
}

void AppendChunk(std::vector<uint8_t>& Out, const char* Type, const std::vector<uint8_t>& Data) {
  PutBe32(Out, uint32_t(Data.size()));
  const size_t typeAt = Out.size();
  Out.insert(Out.end(), Type, Type + 4);
  Out.insert(Out.end(), Data.begin(), Data.end());
  PutBe32(Out, uint32_t(crc32(0, Out.data() + typeAt, uInt(4 + Data.size()))));
}

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The default image of a PNG or APNG file as the one frame of an animated
// PNG: the animation chunks are dropped and a one-frame animation control
// and a full-size frame control go in front of the first image data.
bool DecodePngStill(const uint8_t* Data, size_t Size, TMarroRawAnimation& Raw) {
  if (Size < 8 || std::memcmp(Data, kPngSignature, 8) != 0) return false;
  std::vector<uint8_t> png(Data, Data + 8);
  png.reserve(Size + 64);
  uint32_t width = 0, height = 0;
  bool framed = false;
  bool ended = false;
  for (size_t pos = 8; pos + 12 <= Size && !ended;) {
    const uint32_t length = Be32(Data + pos);
    if (length > Size - pos - 12) break;
    const uint8_t* type = Data + pos + 4;
    const size_t total = 12 + size_t(length);
    auto is = [type](const char* T) { return std::memcmp(type, T, 4) == 0; };
    if (is("IHDR") && length >= 8) {
      width = Be32(Data + pos + 8);
      height = Be32(Data + pos + 12);
    }
    if (is("IDAT") && !framed) {
      if (width == 0 || height == 0) return false;
      std::vector<uint8_t> control;
      PutBe32(control, 1);  // frames
      PutBe32(control, 0);  // plays
      AppendChunk(png, "acTL", control);
      std::vector<uint8_t> frame;
      PutBe32(frame, 0);  // sequence number
      PutBe32(frame, width);
      PutBe32(frame, height);
      PutBe32(frame, 0);                              // x offset
      PutBe32(frame, 0);                              // y offset
      frame.insert(frame.end(), {0, 0, 0, 0, 0, 0});  // delay, dispose none, blend source
      AppendChunk(png, "fcTL", frame);
      framed = true;
    }
    if (!is("acTL") && !is("fcTL") && !is("fdAT")) {
      png.insert(png.end(), Data + pos, Data + pos + total);
    }
    ended = is("IEND");
    pos += total;
  }
  if (!framed) return false;
  if (!ended) AppendChunk(png, "IEND", {});
  TMemoryStreamBuf buffer(png.data(), png.size());
  std::istream stream(&buffer);
  return DecodeApng(&stream, Raw);
}

bool DecodeGifStill(const uint8_t* Data, size_t Size, TMarroRawAnimation& Raw) {
  TMemoryStreamBuf buffer(Data, Size);
  std::istream stream(&buffer);
  return IsGif(&stream) && DecodeGif(&stream, Raw);
}

// Straight-alpha BGRA to the canvas's premultiplied form, in place.
void Premultiply(std::vector<uint8_t>& Pixels) {
  for (size_t i = 0; i + 3 < Pixels.size(); i += 4) {
    const uint32_t a = Pixels[i + 3];
    if (a == 255) continue;
    for (int c = 0; c < 3; ++c) Pixels[i + c] = uint8_t((Pixels[i + c] * a + 127) / 255);
  }
}

#ifdef MARRO_CANVAS_JPEG

struct TJpegError {
  jpeg_error_mgr Manager;
  jmp_buf Jump;
};

void JpegErrorExit(j_common_ptr Info) {
  longjmp(reinterpret_cast<TJpegError*>(Info->err)->Jump, 1);
}

void JpegOutputMessage(j_common_ptr) {}

// Decodes a JPEG file into opaque BGRA pixels (malloc'ed, 4 x Width bytes a
// row); nullptr on failure. Nothing here may need a destructor: libjpeg
// reports errors by a long jump out of the library.
uint8_t* DecodeJpeg(const uint8_t* Data, size_t Size, int32_t& Width, int32_t& Height) {
  jpeg_decompress_struct info;
  TJpegError error;
  uint8_t* volatile pixels = nullptr;
  uint8_t* volatile cmykRow = nullptr;
  info.err = jpeg_std_error(&error.Manager);
  error.Manager.error_exit = JpegErrorExit;
  error.Manager.output_message = JpegOutputMessage;
  if (setjmp(error.Jump)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    std::free(cmykRow);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, Data, static_cast<unsigned long>(Size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      !SurfaceSizeUsable(int32_t(std::min<JDIMENSION>(info.image_width, INT32_MAX)),
                         int32_t(std::min<JDIMENSION>(info.image_height, INT32_MAX)))) {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const size_t w = info.output_width;
  const size_t h = info.output_height;
  pixels = static_cast<uint8_t*>(std::malloc(w * h * 4));
  if (cmyk) cmykRow = static_cast<uint8_t*>(std::malloc(w * 4));
  if (!pixels || (cmyk && !cmykRow)) {
    jpeg_destroy_decompress(&info);
    std::free(pixels);
    std::free(cmykRow);
    return nullptr;
  }
  // Adobe's CMYK files store the inks inverted.
  const bool inverted = info.saw_Adobe_marker;
  while (info.output_scanline < h) {
    uint8_t* out = pixels + info.output_scanline * w * 4;
    JSAMPROW row = cmyk ? cmykRow : out;
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
    if (!cmyk) continue;
    for (size_t x = 0; x < w; ++x) {
      uint32_t c = cmykRow[4 * x], m = cmykRow[4 * x + 1], y = cmykRow[4 * x + 2],
               k = cmykRow[4 * x + 3];
      if (!inverted) {
        c = 255 - c;
        m = 255 - m;
        y = 255 - y;
        k = 255 - k;
      }
      out[4 * x] = uint8_t((y * k + 127) / 255);
      out[4 * x + 1] = uint8_t((m * k + 127) / 255);
      out[4 * x + 2] = uint8_t((c * k + 127) / 255);
      out[4 * x + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::free(cmykRow);
  Width = int32_t(w);
  Height = int32_t(h);
  return pixels;
}

#endif  // MARRO_CANVAS_JPEG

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
  cairo_surface_t* surface = NewImageSurface(Width, Height);
  if (!surface) return 0;
  uint8_t* dst = cairo_image_surface_get_data(surface);
  const int32_t dstStride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < Height; ++y) {
    std::memcpy(dst + int64_t(y) * dstStride, Pixels + int64_t(y) * Stride, size_t(4) * Width);
  }
  cairo_surface_mark_dirty(surface);
  auto image = std::make_unique<TMarroCairoImage>();
  image->Source = surface;
  image->Width = uint32_t(Width);
  image->Height = uint32_t(Height);
  return AddImage(std::move(image));
}

uint64_t TMarroCairoCanvas::CreateImageFromPixels(int32_t Width, int32_t Height,
                                                  const uint8_t* Pixels, int32_t Stride) {
  return MakeImage(Width, Height, Pixels, Stride);
}

void TMarroCairoCanvas::FreeImage(uint64_t Image) {
  const auto it = Images.find(Image);
  if (Image == 0 || it == Images.end()) return;
  // Out of the table first: the SVG renderer may free images of its own.
  std::unique_ptr<TMarroCairoImage> image = std::move(it->second);
  Images.erase(it);
  image->Svg.reset();
  if (image->Source) cairo_surface_destroy(image->Source);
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

uint64_t TMarroCairoCanvas::DecodeImage(const uint8_t* Data, size_t Size) {
  if (!Data || Size < 12) return 0;
  TMarroRawAnimation raw;
  if (DecodePngStill(Data, Size, raw) || DecodeGifStill(Data, Size, raw)) {
    if (raw.Frames.empty()) return 0;
    std::vector<uint8_t>& pixels = raw.Frames.front().Pixels;
    if (pixels.size() < 4 * size_t(raw.Width) * size_t(raw.Height)) return 0;
    Premultiply(pixels);
    return MakeImage(raw.Width, raw.Height, pixels.data(), 4 * raw.Width);
  }
  if (std::memcmp(Data, "RIFF", 4) == 0 && std::memcmp(Data + 8, "WEBP", 4) == 0 &&
      Size <= size_t(INT32_MAX)) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = nullptr;
    if (!DecodeWebPPremultiplied(Data, int32_t(Size), width, height, pixels)) return 0;
    const uint64_t image = MakeImage(width, height, pixels, 4 * width);
    FreeWebPPixels(pixels);
    return image;
  }
#ifdef MARRO_CANVAS_JPEG
  if (Data[0] == 0xFF && Data[1] == 0xD8 && Data[2] == 0xFF) {
    int32_t width = 0, height = 0;
    uint8_t* pixels = DecodeJpeg(Data, Size, width, height);
    if (!pixels) return 0;
    const uint64_t image = MakeImage(width, height, pixels, 4 * width);
    std::free(pixels);
    return image;
  }
#endif
  return 0;
}

uint64_t TMarroCairoCanvas::LoadImageFile(const std::string& FileName) {
  std::vector<uint8_t> data;
  if (!ReadWholeFile(FileName, data)) return 0;
  std::string extension;
  if (const size_t dot = FileName.find_last_of("./");
      dot != std::string::npos && FileName[dot] == '.') {
    extension = FileName.substr(dot);
    for (char& c : extension) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  if (extension == ".svg") {
    return LoadSvgImage(reinterpret_cast<const char*>(data.data()), int32_t(data.size()));
  }
  return DecodeImage(data.data(), data.size());
}

uint64_t TMarroCairoCanvas::LoadImageStream(std::istream* Stream) {
  if (!Stream) return 0;
  // The whole stream, from its start when it can seek.
  StreamSetPosition(*Stream, 0);
  std::vector<uint8_t> data;
  char buffer[65536];
  for (;;) {
    const int64_t got = StreamRead(*Stream, buffer, sizeof buffer);
    if (got <= 0) break;
    if (data.size() + size_t(got) > size_t(INT32_MAX)) return 0;
    data.insert(data.end(), buffer, buffer + got);
  }
  if (data.empty()) return 0;
  return DecodeImage(data.data(), data.size());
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

void TMarroCairoCanvas::DrawImage(uint64_t Image, float X, float Y, float W, float H) {
  TMarroCairoImage* image = FindImage(Image);
  if (!Target || !image) return;
  if (image->Svg) {
    image->Svg->DrawInRect(X, Y, W, H);
    return;
  }
  if (!CanDraw() || !image->Source) return;
  DrawSourceInRect(image->Source, int32_t(image->Width), int32_t(image->Height), X, Y, W, H, 1);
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
  if (!CanDraw() || !image->Source || !(TileW > 0) || !(TileH > 0) || image->Width == 0 ||
      image->Height == 0 || !AllFinite({OriginX, OriginY, TileW, TileH})) {
    return;
  }
  double l, t, r, b;
  if (!SnapRect(X, Y, W, H, l, t, r, b)) return;
  // One tile at the origin, repeated in every direction.
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image->Source);
  cairo_matrix_t m;
  cairo_matrix_init_scale(&m, image->Width / double(TileW), image->Height / double(TileH));
  cairo_matrix_translate(&m, -OriginX, -OriginY);
  cairo_pattern_set_matrix(pattern, &m);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
  cairo_set_source(Target, pattern);
  cairo_pattern_destroy(pattern);
  cairo_new_path(Target);
  cairo_rectangle(Target, l, t, r - l, b - t);
  FillBuilt("FillRectangle", "bitmap", TMarroWebColor(), CAIRO_FILL_RULE_WINDING);
}

// --- Offscreen drawing ---------------------------------------------------------------------------

bool TMarroCairoCanvas::BeginOffscreen(int32_t Width, int32_t Height) {
  if (!Target || OffscreenBitmap) return false;
  cairo_surface_t* bitmap = NewImageSurface(Width, Height);
  if (!bitmap) return false;
  cairo_t* cr = cairo_create(bitmap);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(bitmap);
    return false;
  }
  OffscreenBitmap = bitmap;
  OffscreenSavedTarget = Target;
  OffscreenSavedTransform = Transform;
  OffscreenSavedDepth = StateDepth;
  OffscreenSavedWidth = TargetWidth;
  OffscreenSavedHeight = TargetHeight;
  Target = cr;
  TargetWidth = Width;
  TargetHeight = Height;
  OffscreenLayerBase = LayerBase;
  LayerBase = LayerCount;
  // The canvas scale is not applied: the caller sizes the bitmap.
  SetTransform(TMarroMatrix());
  return true;
}

uint64_t TMarroCairoCanvas::EndOffscreen() {
  if (!OffscreenBitmap) return 0;
  PopLayersTo(LayerBase);
  LayerBase = OffscreenLayerBase;
  cairo_destroy(Target);
  Target = OffscreenSavedTarget;
  OffscreenSavedTarget = nullptr;
  StateDepth = OffscreenSavedDepth;
  TargetWidth = OffscreenSavedWidth;
  TargetHeight = OffscreenSavedHeight;
  SetTransform(OffscreenSavedTransform);
  cairo_surface_t* bitmap = OffscreenBitmap;
  OffscreenBitmap = nullptr;
  cairo_surface_flush(bitmap);
  const uint64_t image = CreateImageFromPixels(
      cairo_image_surface_get_width(bitmap), cairo_image_surface_get_height(bitmap),
      cairo_image_surface_get_data(bitmap), cairo_image_surface_get_stride(bitmap));
  cairo_surface_destroy(bitmap);
  return image;
}

// --- Capture ------------------------------------------------------------------------------------

void TMarroCairoCanvas::BeginCapture(int32_t Width, int32_t Height,
                                     const TMarroWebColor& Background) {
  if (CaptureBitmap) EndCapture();
  cairo_surface_t* bitmap = NewImageSurface(Width, Height);
  if (!bitmap) return;
  cairo_t* cr = cairo_create(bitmap);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(bitmap);
    return;
  }
  // A capture replaces the window target; its state is not kept.
  CaptureBitmap = bitmap;
  CaptureTarget = cr;
  Target = cr;
  TargetWidth = Width;
  TargetHeight = Height;
  StateDepth = 0;
  DiscardLayers();
  LayerBase = 0;
  CaptureDrawing = true;
  SetTransform(TMarroMatrix());
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  SetSourceColor(cr, Background);
  cairo_paint(cr);
  cairo_restore(cr);
}

void TMarroCairoCanvas::FinishCapture() {
  if (!CaptureDrawing || !Target) return;
  PopLayersTo(LayerBase);
  CaptureDrawing = false;
  cairo_surface_flush(CaptureBitmap);
  // Like a finished drawing, the capture takes nothing more.
  if (Target == CaptureTarget) Target = nullptr;
}

void TMarroCairoCanvas::EndCapture() {
  if (!CaptureBitmap) return;
  FinishCapture();
  cairo_destroy(CaptureTarget);
  cairo_surface_destroy(CaptureBitmap);
  CaptureTarget = nullptr;
  CaptureBitmap = nullptr;
  Target = DCTarget;
  ResetTargetTransform();
}

bool TMarroCairoCanvas::SaveCapturePng(std::ostream& Stream) {
  if (!CaptureBitmap) return false;
  FinishCapture();
  return WriteCapturePng(Stream, cairo_image_surface_get_data(CaptureBitmap),
                         cairo_image_surface_get_width(CaptureBitmap),
                         cairo_image_surface_get_height(CaptureBitmap),
                         cairo_image_surface_get_stride(CaptureBitmap));
}

bool TMarroCairoCanvas::SaveCaptureBmp(std::ostream& Stream) {
  if (!CaptureBitmap) return false;
  FinishCapture();
  return WriteCaptureBmp(Stream, cairo_image_surface_get_data(CaptureBitmap),
                         cairo_image_surface_get_width(CaptureBitmap),
                         cairo_image_surface_get_height(CaptureBitmap),
                         cairo_image_surface_get_stride(CaptureBitmap));
}

}  // namespace marro
