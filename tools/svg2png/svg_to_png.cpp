#include "tools/svg2png/svg_to_png.h"

#include <unistd.h>

#include <cairo.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "marro/canvas/cairo_canvas.h"
#include "marro/svg/svg_canvas_renderer.h"
#include "tools/imgdecode/image_files.h"

namespace svg2png {

namespace {

constexpr int32_t kMaxSide = 16384;

// Runs in the SVG file's folder so that relative image references resolve,
// and goes back on every path.
class TWorkingDirectory {
 public:
  explicit TWorkingDirectory(const std::filesystem::path& Folder) {
    std::error_code error;
    saved_ = std::filesystem::current_path(error);
    if (!error && !Folder.empty()) std::filesystem::current_path(Folder, error);
  }
  ~TWorkingDirectory() {
    std::error_code error;
    if (!saved_.empty()) std::filesystem::current_path(saved_, error);
  }
  TWorkingDirectory(const TWorkingDirectory&) = delete;
  TWorkingDirectory& operator=(const TWorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

bool Draw(const std::string& Path, int32_t Width, int32_t Height, marro::TMarroCairoCanvas& Canvas,
          std::string& Error, double Time, TAnimationInfo* Animation) {
  if (Width <= 0 || Height <= 0 || Width > kMaxSide || Height > kMaxSide) {
    Error = "size out of range (1 to 16384)";
    return false;
  }
  std::ifstream file(Path, std::ios::binary);
  if (!file) {
    Error = "cannot read " + Path;
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  const std::string data = text.str();
  if (data.size() > size_t(INT32_MAX)) {
    Error = Path + " is too large";
    return false;
  }
  const std::filesystem::path absolute = std::filesystem::absolute(Path);
  marro::TMarroSvgCanvasRenderer renderer(&Canvas);
  float w = 0, h = 0;
  if (!marro::IsSvgContent(data) ||
      !renderer.LoadFromText(data.data(), int32_t(data.size()), w, h)) {
    Error = Path + " holds no SVG document";
    return false;
  }
  if (Animation) {
    Animation->Animated = renderer.HasAnimations();
    Animation->Start = renderer.GetAnimationStartTime();
    Animation->End = renderer.GetAnimationEndTime();
  }
  renderer.SetAnimationTime(Time);
  marro::RegisterSvgCanvasRenderer();
  Canvas.BeginCapture(Width, Height, marro::TMarroWebColor::Transparent());
  TWorkingDirectory folder(absolute.parent_path());
  renderer.DrawInRect(0, 0, float(Width), float(Height));
  // Images the document loaded belong to this canvas: free them while it lives.
  renderer.ClearImages();
  return true;
}

}  // namespace

bool RenderSvgFile(const std::string& Path, int32_t Width, int32_t Height, TPixels& Pixels,
                   std::string& Error, double Time, TAnimationInfo* Animation) {
  auto canvas = marro::CreateCairoCanvas();
  if (!Draw(Path, Width, Height, *canvas, Error, Time, Animation)) return false;
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  if (!bitmap) {
    Error = "no capture surface";
    return false;
  }
  cairo_surface_flush(bitmap);
  Pixels.Width = cairo_image_surface_get_width(bitmap);
  Pixels.Height = cairo_image_surface_get_height(bitmap);
  const int32_t stride = cairo_image_surface_get_stride(bitmap);
  const uint8_t* data = cairo_image_surface_get_data(bitmap);
  Pixels.Bgra.assign(size_t(Pixels.Width) * Pixels.Height * 4, 0);
  for (int32_t y = 0; y < Pixels.Height; ++y)
    std::memcpy(Pixels.Bgra.data() + size_t(y) * Pixels.Width * 4, data + size_t(y) * stride,
                size_t(Pixels.Width) * 4);
  canvas->EndCapture();
  return true;
}

bool RenderSvgFileToPng(const std::string& InPath, const std::string& OutPath, int32_t Width,
                        int32_t Height, std::string& Error, double Time,
                        TAnimationInfo* Animation) {
  auto canvas = marro::CreateCairoCanvas();
  if (!Draw(InPath, Width, Height, *canvas, Error, Time, Animation)) return false;
  cairo_surface_t* bitmap = canvas->CaptureBitmap.get();
  if (!bitmap) {
    Error = "no capture surface";
    return false;
  }
  cairo_surface_flush(bitmap);
  const int32_t width = cairo_image_surface_get_width(bitmap);
  const int32_t height = cairo_image_surface_get_height(bitmap);
  const int32_t stride = cairo_image_surface_get_stride(bitmap);
  uint8_t* data = cairo_image_surface_get_data(bitmap);
  // Eight-bit samples with straight alpha, as picture viewers and the test
  // suite's reference renderings have them: the canvas's own capture files
  // carry every sample widened to 16 bits, twice the data to compress for
  // nothing a picture drawn in 8 bits can show. They take the capture's
  // place, row after row packed to the front (a row never moves past where
  // it was), so a large picture is held once, not twice.
  for (int32_t y = 0; y < height; ++y) {
    marro::UnpremultiplyCaptureRow(data + size_t(y) * size_t(stride), width,
                                   data + size_t(y) * size_t(width) * 4);
  }
  imgdecode::Frame frame;
  frame.Width = width;
  frame.Height = height;
  frame.Bgra = data;
  const bool written = imgdecode::WritePng(OutPath, frame, Error);
  canvas->EndCapture();
  return written;
}

}  // namespace svg2png
