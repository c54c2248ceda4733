// A canvas for tests: it logs every operation with its arguments instead of
// drawing, so that drawing code above the canvas interface can be checked call
// by call. Text is measured with the metrics of the fixed test font (DejaVu
// Sans, found through fontconfig and read with FreeType: plain sums of glyph
// advances, no kerning or shaping), whatever family a font asks for.
//
// Beyond logging it keeps what tests look at: the pixels of every image made
// from pixels, a capture buffer that FillRect paints into (axis-aligned, whole
// pixels) and the capture writers work on, and a hook for the line wrapper.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "marro/canvas/canvas.h"

namespace marro {

struct TMarroRecordedCall {
  std::string Op;
  std::string Text;             // the text of text operations, the file name of loaders
  std::vector<double> Numbers;  // the numeric arguments in order (handles, flags as 0 or 1)
  std::vector<TMarroWebColor> Colors;

  // "Op", then the text in double quotes, the numbers (%g) and the colours
  // (#RRGGBBAA), separated by blanks.
  std::string ToString() const;
};

class TMarroRecordingCanvas : public TMarroCanvas {
 public:
  TMarroRecordingCanvas();
  ~TMarroRecordingCanvas() override;

  // --- What the tests read and set ---------------------------------------------

  std::vector<TMarroRecordedCall> Calls;
  // ToString of the calls whose Op is one of Ops, in order.
  std::vector<std::string> Log(std::initializer_list<std::string_view> Ops) const;
  int32_t CountOf(std::string_view Op) const;
  void ClearLog() { Calls.clear(); }

  // False when the test font could not be loaded; widths then fall back to
  // 0.6 x size per byte.
  bool HasTestFont() const;

  // Answers WrapTextLines when set; without it the canvas cannot wrap.
  std::function<bool(std::string_view Text, uint64_t Font, float Width, bool RightToLeft,
                     TMarroTextEnds& LineEnds)>
      OnWrapTextLines;
  // CreateFont answers 0 while set.
  bool FailFonts = false;
  // CreateImageFromPixels fails once this many images were made (-1: never).
  int32_t ImagesBeforeFailure = -1;
  // BeginOffscreen succeeds while set; EndOffscreen then makes an image of the
  // offscreen size (without pixels).
  bool OffscreenSupported = false;
  // What GetScale answers.
  float ScaleX = 1;
  float ScaleY = 1;

  int32_t LiveFontCount() const { return int32_t(fonts_.size()); }
  int32_t LiveImageCount() const { return int32_t(images_.size()); }
  // Premultiplied BGRA rows of 4 x width bytes; empty for an unknown handle or
  // an image made without pixels.
  const std::vector<uint8_t>& ImagePixels(uint64_t Image) const;
  // The capture buffer, premultiplied BGRA rows of 4 x width bytes; empty when
  // no capture is open.
  std::vector<uint8_t>& CapturePixels() { return capture_; }

  // --- Canvas operations ---------------------------------------------------------

  float MeasureTextWidth(std::string_view Text, uint64_t Font) override;
  void DestroyFont(uint64_t Font) override;
  std::unique_ptr<TMarroSurface> CreateSurface(int32_t Width, int32_t Height) override;
  void BeginPaint(TMarroDC DC) override;
  void EndPaint() override;
  float DeviceScale(TMarroDC DC) override;
  bool BeginSurfacePaint(TMarroSurface* Surface, float AScale) override;
  void EndSurfacePaint() override;
  void Clear(const TMarroWebColor& Color) override;
  void DrawSurface(TMarroSurface* Surface, float X, float Y, float W, float H,
                   float Opacity) override;
  void SaveState() override;
  void RestoreState() override;
  void PushOpacity(float Opacity) override;
  // Recorded as PushOpacity with the bounds after the opacity.
  void PushOpacityInRect(float Opacity, float X, float Y, float W, float H) override;
  void PopOpacity() override;
  void PushImageMask(uint64_t Image, float X, float Y, float W, float H) override;
  void PopImageMask() override;
  bool BeginBlendMode(uint8_t Mode) override;
  void EndBlendMode() override;
  void SetLineCapJoin(uint8_t Cap, uint8_t Join) override;
  void SetDash(std::span<const float> Dashes, float Offset) override;
  void ClearDash() override;
  void PushClipRect(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) override;
  void FillRect(float X, float Y, float W, float H, const TMarroWebColor& Color) override;
  void FillRoundRect(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                     const TMarroWebColor& Color) override;
  void FillLinearGradient(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                          const TMarroLinearGradientLayer* Gradient) override;
  void FillRadialGradient(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                          const TMarroRadialGradientLayer* Gradient) override;
  void FillConicGradient(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                         const TMarroConicGradientLayer* Gradient) override;
  void DrawBorders(const TMarroBorders& Borders, const TMarroPosition& Rect, bool Flag) override;
  uint64_t CreateFont(const TMarroFontDescription& Description,
                      TMarroFontMetrics& Metrics) override;
  bool LoadMemoryFont(const void* Data, uint32_t Size, uint64_t& Handle) override;
  void FreeMemoryFont(uint64_t Handle) override;
  void DrawText(std::string_view Text, uint64_t Font, const TMarroWebColor& Color, float X, float Y,
                float W, float H) override;
  bool WrapTextLines(std::string_view Text, uint64_t Font, float Width, bool RightToLeft,
                     TMarroTextEnds& LineEnds) override;
  void DrawTextAt(std::string_view Text, uint64_t Font, const TMarroWebColor& Color, float X,
                  float Y, bool RightToLeft) override;
  void DrawTextBaseline(std::string_view Text, uint64_t Font, const TMarroFontMetrics& Metrics,
                        const TMarroWebColor& Color, float X, float Y) override;
  void DrawTextOutlined(std::string_view Text, uint64_t Font, const TMarroFontMetrics& Metrics,
                        const TMarroWebColor& Color, float StrokeWidth, float X, float Y) override;
  float PtToPx(float Pt) override;
  uint64_t LoadImageFile(const std::string& FileName) override;
  uint64_t CreateImageFromPixels(int32_t Width, int32_t Height, const uint8_t* Pixels,
                                 int32_t Stride) override;
  void FreeImage(uint64_t Image) override;
  void GetImageSize(uint64_t Image, float& W, float& H) override;
  bool GetImageRatio(uint64_t Image, float& Ratio) override;
  void DrawImage(uint64_t Image, float X, float Y, float W, float H) override;
  void DrawImageTiled(uint64_t Image, float OriginX, float OriginY, float TileW, float TileH,
                      float X, float Y, float W, float H) override;
  uint64_t LoadImageStream(std::istream* Stream) override;
  uint64_t LoadWebPFile(const std::string& FileName) override;
  uint64_t LoadSvgImage(const char* Data, int32_t Length) override;
  TMarroSvgRendererBase* GetImageSvg(uint64_t Image) override;
  std::unique_ptr<TMarroAnimatedImage> LoadAnimatedImage(std::istream* Stream) override;
  bool BeginOffscreen(int32_t Width, int32_t Height) override;
  uint64_t EndOffscreen() override;
  void GetScale(float& SX, float& SY) override;
  // The transforms applied since the capture or the offscreen began, after
  // the scale of GetScale; saved and restored with the state.
  bool GetTransform(TMarroMatrix& Matrix) override;
  void BeginCapture(int32_t Width, int32_t Height, const TMarroWebColor& Background) override;
  void EndCapture() override;
  bool SaveCapturePng(std::ostream& Stream) override;
  bool SaveCapturePngFile(const std::string& FileName) override;
  bool SaveCaptureBmp(std::ostream& Stream) override;
  bool SaveCaptureBmpFile(const std::string& FileName) override;
  void FillEllipse(float X, float Y, float W, float H, const TMarroWebColor& Color) override;
  void StrokeEllipse(float X, float Y, float W, float H, const TMarroWebColor& Color,
                     float LineWidth) override;
  void StrokeRect(float X, float Y, float W, float H, const TMarroWebColor& Color,
                  float LineWidth) override;
  void DrawLine(float X1, float Y1, float X2, float Y2, const TMarroWebColor& Color, float Width,
                uint8_t DashKind) override;
  void DrawPolyline(std::span<const float> Coords, const TMarroWebColor& Color,
                    float Width) override;
  void BeginPath() override;
  void MoveTo(float X, float Y) override;
  void LineTo(float X, float Y) override;
  void BezierTo(float X1, float Y1, float X2, float Y2, float X3, float Y3) override;
  void ClosePath() override;
  void FillPath(const TMarroWebColor& Color, uint8_t FillRule) override;
  void StrokePath(const TMarroWebColor& Color, float Width) override;
  void FillStrokePath(const TMarroWebColor& FillColor, const TMarroWebColor& StrokeColor,
                      float Width, uint8_t FillRule) override;
  void EndPath() override;
  void PushPathClip(uint8_t FillRule) override;
  void FillPathLinear(const TMarroLinearGradientLayer* Gradient, uint8_t FillRule) override;
  void FillPathRadial(const TMarroRadialGradientLayer* Gradient, uint8_t FillRule) override;
  void StrokePathLinear(const TMarroLinearGradientLayer* Gradient, float Width) override;
  void StrokePathRadial(const TMarroRadialGradientLayer* Gradient, float Width) override;
  void ApplyTransform(float A, float B, float C, float D, float E, float F) override;
  bool CanTransform() override;
  void Resize(int32_t Width, int32_t Height) override;
  void SetScale(float AScale) override;

 private:
  struct TestFonts;
  struct FontRecord {
    float Size = 0;
    int Face = 0;  // 0 regular, 1 bold, 2 italic, 3 bold italic
  };
  struct ImageRecord {
    int32_t Width = 0;
    int32_t Height = 0;
    std::vector<uint8_t> Pixels;
  };

  void Record(std::string_view Op, std::string_view Text, std::initializer_list<double> Numbers,
              std::initializer_list<TMarroWebColor> Colors = {});
  uint64_t NewHandle() { return ++last_handle_; }

  std::unique_ptr<TestFonts> test_fonts_;
  std::map<uint64_t, FontRecord> fonts_;
  std::map<uint64_t, ImageRecord> images_;
  uint64_t last_handle_ = 0;
  int32_t images_made_ = 0;
  bool offscreen_open_ = false;
  int32_t offscreen_width_ = 0;
  int32_t offscreen_height_ = 0;
  int32_t capture_width_ = 0;
  int32_t capture_height_ = 0;
  std::vector<uint8_t> capture_;
  // What ApplyTransform made of the transform, and the saved ones; an
  // offscreen starts from none, the outer one saved meanwhile.
  TMarroMatrix matrix_;
  std::vector<TMarroMatrix> saved_matrices_;
  TMarroMatrix outer_matrix_;
};

}  // namespace marro
