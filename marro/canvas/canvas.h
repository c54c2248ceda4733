// The drawing interface every part of Marro paints on (HTML layout through the
// host container, the SVG renderer, the drawing canvas, offscreen bitmaps, the
// tree view), and the pixel surface a canvas draws into.
//
// Conventions of the whole canvas family:
// - coordinates and sizes are CSS px in the canvas's current user space;
// - colours are straight-alpha TMarroWebColor values; operations that test
//   alpha draw nothing for alpha 0;
// - font and image handles are opaque 64-bit values owned by the canvas that
//   made them, 0 meaning none;
// - texts are UTF-8;
// - no operation throws for bad input: missing handles, non-positive sizes and
//   failed decodes end the operation without drawing, loaders answer 0 or
//   nullptr.
// A canvas and everything it hands out belong to one thread.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/uninitialized_vector.h"
#include "marro/base/borders.h"
#include "marro/base/font_description.h"
#include "marro/base/gradient_layer.h"
#include "marro/base/matrix.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/decoders/animated_image.h"

// The platform's device context is a Cairo drawing context (a widget's draw
// handler or a surface of our own); declared here as Cairo itself does.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace marro {

class TMarroSvgRendererBase;  // the SVG renderer behind an SVG image

using TMarroDC = cairo_t*;

// One entry per wrapped line: the byte index in the text at which the next line
// starts (the end of the line, exclusive).
using TMarroTextEnds = std::vector<int32_t>;

// Where the glyphs of a text paint, from the start of its baseline.
struct TMarroTextInk {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TMarroSharedFont {
  uint64_t Font = 0;
  TMarroFontMetrics Metrics;
};

// Pixels are 32-bit premultiplied blue, green, red, alpha, rows top to bottom,
// Stride bytes apart.
// What picture makers keep between the pictures they make so that the next
// is made sooner (an animation's working canvas, shared by the makers of
// its frames). A canvas with a picture budget counts it while it holds any,
// and may give it back while no picture is being made.
class TMarroPictureWorkspace {
 public:
  virtual ~TMarroPictureWorkspace() = default;
  virtual int64_t HeldBytes() const = 0;
  // The next picture made builds what it needs again, and is the same.
  virtual void Release() = 0;
  uint64_t LastUsed = 0;  // for the canvas: when a picture of its makers was last drawn
};

// Makes the pixels of a picture when it is drawn (see
// TMarroCanvas::CreateImageMadeWhenDrawn).
class TMarroPictureMaker {
 public:
  virtual ~TMarroPictureMaker() = default;
  // Pixels becomes the picture's premultiplied BGRA pixels, rows of 4 x
  // width bytes; false when they cannot be made.
  virtual bool MakePixels(std::vector<uint8_t>& Pixels) = 0;
  // The workspace the maker keeps; nullptr when it keeps none.
  virtual TMarroPictureWorkspace* Workspace() { return nullptr; }
  // How much MakePixels may add to what the workspace holds, besides the
  // picture itself.
  virtual int64_t WorkspaceBytesComing() const { return 0; }
  // The maker whose picture this one's is made from quickest (an
  // animation's frame from the frame shown before it), or nullptr. While
  // the canvas holds that picture's pixels and nothing else uses them, it
  // takes them from it (that picture is made again when drawn again) and
  // hands them to MakePixelsOver.
  virtual const TMarroPictureMaker* BuildsOn() const { return nullptr; }
  // Whether the picture is one of several shown in turn (a frame of an
  // animation), each drawn once a turn: it is then not kept shrunk for the
  // sizes it is shown at.
  virtual bool ShownInTurn() const { return false; }
  // MakePixels with Pixels holding the picture Shows made (BuildsOn), or
  // with Shows nullptr only memory.
  virtual bool MakePixelsOver(std::vector<uint8_t>& Pixels, const TMarroPictureMaker* Shows) {
    (void)Shows;
    return MakePixels(Pixels);
  }
};

class TMarroSurface {
 public:
  TMarroSurface(int32_t AWidth, int32_t AHeight, int32_t AStride)
      : Width(AWidth), Height(AHeight), Stride(AStride) {}
  virtual ~TMarroSurface() = default;
  TMarroSurface(const TMarroSurface&) = delete;
  TMarroSurface& operator=(const TMarroSurface&) = delete;

  int32_t Width = 0;
  int32_t Height = 0;
  int32_t Stride = 0;

  // The first pixel; nullptr when the pixels could not be allocated.
  virtual uint8_t* Bits() = 0;
  // Copies the whole surface into the rectangle of DC, composited over it or,
  // when Opaque, replacing it. True when the copy was made.
  virtual bool DrawTo(TMarroDC DC, int32_t X, int32_t Y, int32_t W, int32_t H, bool Opaque) = 0;
  // The surface's own drawing context and bitmap, when it has them.
  virtual TMarroDC DC() { return nullptr; }
  virtual cairo_surface_t* BitmapHandle() { return nullptr; }
};

// Line caps and joins of path strokes (TMarroCanvas::LineCap, LineJoin).
enum TMarroLineCap : uint8_t { mlcButt, mlcRound, mlcSquare };
enum TMarroLineJoin : uint8_t { mljMiter, mljRound, mljBevel };

// DrawLine's dash kinds; every other value draws solid.
inline constexpr uint8_t kMarroDashSolid = 0;
inline constexpr uint8_t kMarroDashDotted = 2;
inline constexpr uint8_t kMarroDashDashed = 3;

// Fill rules of the path operations; every other value is non-zero.
inline constexpr uint8_t kMarroFillNonZero = 0;
inline constexpr uint8_t kMarroFillEvenOdd = 1;

// (c × a + 127) div 255 for each colour byte of Count BGRA pixels; a fully
// transparent pixel becomes all zero.
void PremultiplyBgra(uint8_t* Pixels, size_t Count);

// Shrinks Width x Height premultiplied BGRA pixels (Stride bytes a row) to
// ToWidth x ToHeight, each at least 1 and at most the source's (whose
// height is at most 32,767, as a Cairo picture's is): each pixel
// is the average of the part of the source it covers, fractions of source
// pixels counted as such. Out becomes rows of 4 x ToWidth bytes.
void ShrinkBgra(const uint8_t* Pixels, int32_t Width, int32_t Height, int32_t Stride,
                int32_t ToWidth, int32_t ToHeight, std::vector<uint8_t>& Out);

class TMarroCanvas {
 public:
  TMarroCanvas();
  // Implementations call ClearSharedFonts() first in their own destructor,
  // while DestroyFont still reaches them, then release their resources.
  virtual ~TMarroCanvas();
  TMarroCanvas(const TMarroCanvas&) = delete;
  TMarroCanvas& operator=(const TMarroCanvas&) = delete;

  // --- Virtual operations, in the order every implementation keeps -----------

  virtual float MeasureTextWidth(std::string_view Text, uint64_t Font) = 0;
  virtual void DestroyFont(uint64_t Font) = 0;
  virtual std::unique_ptr<TMarroSurface> CreateSurface(int32_t Width, int32_t Height);
  virtual void BeginPaint(TMarroDC DC) = 0;
  virtual void EndPaint() = 0;
  // Device pixels per CSS pixel for DC.
  virtual float DeviceScale(TMarroDC DC);
  virtual bool BeginSurfacePaint(TMarroSurface* Surface, float AScale);
  virtual void EndSurfacePaint();
  virtual void Clear(const TMarroWebColor& Color);
  virtual void DrawSurface(TMarroSurface* Surface, float X, float Y, float W, float H,
                           float Opacity);
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void PushOpacity(float Opacity);
  // PushOpacity for content known to lie inside the rectangle (user space):
  // the layer need not be larger than it. PopOpacity ends it.
  virtual void PushOpacityInRect(float Opacity, float X, float Y, float W, float H);
  virtual void PopOpacity();
  virtual void PushImageMask(uint64_t Image, float X, float Y, float W, float H);
  virtual void PopImageMask();
  // Mode: 1 multiply, 2 screen, 3 overlay, 4 darken, 5 lighten, 6 color-dodge,
  // 7 color-burn, 8 hard-light, 9 soft-light, 10 difference, 11 exclusion,
  // 12 hue, 13 saturation, 14 color, 15 luminosity. True when what follows is
  // blended in that mode; EndBlendMode is called only then.
  virtual bool BeginBlendMode(uint8_t Mode);
  virtual void EndBlendMode();
  virtual void SetLineCapJoin(uint8_t Cap, uint8_t Join);
  virtual void SetDash(std::span<const float> Dashes, float Offset);
  virtual void ClearDash();
  virtual void PushClipRect(const TMarroPosition& Rect, const TMarroBorderRadii& Radii) = 0;
  virtual void FillRect(float X, float Y, float W, float H, const TMarroWebColor& Color) = 0;
  virtual void FillRoundRect(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                             const TMarroWebColor& Color) = 0;
  virtual void FillLinearGradient(float X, float Y, float W, float H,
                                  const TMarroBorderRadii& Radii,
                                  const TMarroLinearGradientLayer* Gradient) = 0;
  virtual void FillRadialGradient(float X, float Y, float W, float H,
                                  const TMarroBorderRadii& Radii,
                                  const TMarroRadialGradientLayer* Gradient) = 0;
  virtual void FillConicGradient(float X, float Y, float W, float H, const TMarroBorderRadii& Radii,
                                 const TMarroConicGradientLayer* Gradient) = 0;
  // Flag is passed through from the host.
  virtual void DrawBorders(const TMarroBorders& Borders, const TMarroPosition& Rect, bool Flag) = 0;
  // A font for the description and its metrics; 0 when none can be made.
  virtual uint64_t CreateFont(const TMarroFontDescription& Description,
                              TMarroFontMetrics& Metrics) = 0;
  // Registers a font file held in memory (the canvas keeps its own copy).
  virtual bool LoadMemoryFont(const void* Data, uint32_t Size, uint64_t& Handle);
  virtual void FreeMemoryFont(uint64_t Handle);
  // One line with its top-left corner at (X, Y), laid out in a W x H box.
  virtual void DrawText(std::string_view Text, uint64_t Font, const TMarroWebColor& Color, float X,
                        float Y, float W, float H) = 0;
  // Breaks Text into lines no wider than Width; false when this canvas cannot
  // wrap (the caller then wraps by itself).
  virtual bool WrapTextLines(std::string_view Text, uint64_t Font, float Width, bool RightToLeft,
                             TMarroTextEnds& LineEnds);
  virtual void DrawTextAt(std::string_view Text, uint64_t Font, const TMarroWebColor& Color,
                          float X, float Y, bool RightToLeft);
  // Y is the baseline.
  virtual void DrawTextBaseline(std::string_view Text, uint64_t Font,
                                const TMarroFontMetrics& Metrics, const TMarroWebColor& Color,
                                float X, float Y);
  // Strokes the glyph outlines; Y is the baseline.
  virtual void DrawTextOutlined(std::string_view Text, uint64_t Font,
                                const TMarroFontMetrics& Metrics, const TMarroWebColor& Color,
                                float StrokeWidth, float X, float Y);
  // The box the glyphs of Text in Font paint when drawn by DrawTextBaseline
  // at (0, 0), their ink, not their advances or the line: left, top, right
  // and bottom, left above right when no glyph paints. False when the
  // canvas cannot tell.
  virtual bool MeasureTextInk(std::string_view Text, uint64_t Font, TMarroTextInk& Ink);
  virtual float PtToPx(float Pt) = 0;
  virtual uint64_t LoadImageFile(const std::string& FileName) = 0;
  // The picture of file FileName, whose bytes the caller has read: Data,
  // which the canvas may keep (its name gives its type where LoadImageFile
  // goes by it). A canvas that reads files its own way reads it again.
  virtual uint64_t LoadImageFileData(const std::string& FileName,
                                     base::UninitializedVector<uint8_t>&& Data) {
    (void)Data;
    return LoadImageFile(FileName);
  }
  // Copies Width x Height premultiplied BGRA pixels, rows Stride bytes apart.
  virtual uint64_t CreateImageFromPixels(int32_t Width, int32_t Height, const uint8_t* Pixels,
                                         int32_t Stride) = 0;
  // The same from straight-alpha BGRA pixels, premultiplied on the way in.
  virtual uint64_t CreateImageFromStraightPixels(int32_t Width, int32_t Height,
                                                 const uint8_t* Pixels, int32_t Stride);
  // An image of Width x Height whose pixels Maker makes. A canvas with a
  // budget for decoded pictures makes them when the image is drawn, counts
  // them in the budget and, past it, gives them back to have them made
  // again; this one makes them now. 0 for an unusable size, or when pixels
  // made now fail.
  virtual uint64_t CreateImageMadeWhenDrawn(int32_t Width, int32_t Height,
                                            std::shared_ptr<TMarroPictureMaker> Maker);
  virtual void FreeImage(uint64_t Image) = 0;
  virtual void GetImageSize(uint64_t Image, float& W, float& H) = 0;
  virtual bool GetImageRatio(uint64_t Image, float& Ratio);
  virtual void DrawImage(uint64_t Image, float X, float Y, float W, float H) = 0;
  // One tile at (OriginX, OriginY), repeated in every direction over the area
  // (X, Y, W, H). Tiles are not clipped to the area: the caller clips.
  virtual void DrawImageTiled(uint64_t Image, float OriginX, float OriginY, float TileW,
                              float TileH, float X, float Y, float W, float H);
  virtual uint64_t LoadImageStream(std::istream* Stream);
  virtual uint64_t LoadWebPFile(const std::string& FileName);
  virtual uint64_t LoadSvgImage(const char* Data, int32_t Length);
  // The SVG renderer behind an SVG image; nullptr for other images.
  virtual TMarroSvgRendererBase* GetImageSvg(uint64_t Image);
  // The frames of a GIF, APNG or animated WebP stream as canvas images;
  // nullptr when the stream is none of them or a frame fails. Frames kept
  // as the file gives them become images made when drawn
  // (CreateImageMadeWhenDrawn), the first one too, so that every frame a
  // page holds counts in the canvas's picture budget. The caller frees the
  // frame images through this canvas before dropping the result.
  virtual std::unique_ptr<TMarroAnimatedImage> LoadAnimatedImage(std::istream* Stream);
  virtual bool BeginOffscreen(int32_t Width, int32_t Height);
  virtual uint64_t EndOffscreen();
  virtual void GetScale(float& SX, float& SY);
  // The current transform from user space to device pixels; false when the
  // canvas does not tell.
  virtual bool GetTransform(TMarroMatrix& Matrix);
  // True when nothing drawn inside the rectangle (current user space) can
  // show, for it lies wholly outside the clip; false when the canvas cannot
  // tell.
  virtual bool RectOutsideClip(float X, float Y, float W, float H);
  virtual void BeginCapture(int32_t Width, int32_t Height, const TMarroWebColor& Background) = 0;
  virtual void EndCapture() = 0;
  // The capture as PNG or BMP; false, with nothing written, when there is no
  // capture.
  virtual bool SaveCapturePng(std::ostream& Stream) = 0;
  // Replaces the file only once the whole picture is written; false, with the
  // file untouched, when there is no capture or the file cannot be written.
  virtual bool SaveCapturePngFile(const std::string& FileName);
  virtual bool SaveCaptureBmp(std::ostream& Stream) = 0;
  virtual bool SaveCaptureBmpFile(const std::string& FileName);
  virtual void FillEllipse(float X, float Y, float W, float H, const TMarroWebColor& Color) = 0;
  virtual void StrokeEllipse(float X, float Y, float W, float H, const TMarroWebColor& Color,
                             float LineWidth) = 0;
  virtual void StrokeRect(float X, float Y, float W, float H, const TMarroWebColor& Color,
                          float LineWidth) = 0;
  virtual void DrawLine(float X1, float Y1, float X2, float Y2, const TMarroWebColor& Color,
                        float Width, uint8_t DashKind) = 0;
  // Coords holds x and y alternating.
  virtual void DrawPolyline(std::span<const float> Coords, const TMarroWebColor& Color,
                            float Width) = 0;
  // Paths of at least this many commands a canvas may scan-convert itself,
  // at a cost that grows with the length of their edges and not with how
  // often they cross each other. Drawings made to be looked at rarely hold
  // a path this long; where they do, the two differ by a level or two of
  // coverage along its edges, more where a thin pen crosses itself.
  static constexpr size_t kCoveragePathCommands = 1024;
  // The widest pen, in device pixels, whose strokes of such paths, dashed or
  // not, the canvas may scan-convert itself. Clips to such paths it may make
  // into a coverage mask by the same means.
  static constexpr double kCoveragePenWidth = 64;
  // True when filling the current path with FillRule (Stroke false), or
  // stroking it at Width with the cap, join and dashes set, would paint
  // through coverage the canvas keeps from an earlier drawing of the same
  // outline at the same transform, up to a shift by whole device pixels:
  // drawing it costs the pixels it covers, not scanning the outline again.
  virtual bool PathCoverageKept(bool Stroke, uint8_t FillRule, float Width);
  virtual void BeginPath();
  virtual void MoveTo(float X, float Y);
  virtual void LineTo(float X, float Y);
  // Two control points, then the end point.
  virtual void BezierTo(float X1, float Y1, float X2, float Y2, float X3, float Y3);
  virtual void ClosePath();
  virtual void FillPath(const TMarroWebColor& Color, uint8_t FillRule);
  virtual void StrokePath(const TMarroWebColor& Color, float Width);
  virtual void FillStrokePath(const TMarroWebColor& FillColor, const TMarroWebColor& StrokeColor,
                              float Width, uint8_t FillRule);
  // Discards the path.
  virtual void EndPath();
  virtual void PushPathClip(uint8_t FillRule);
  // PushPathClip for content known to lie inside the rectangle (user
  // space): the clip need not cost more than it.
  virtual void PushPathClipInRect(uint8_t FillRule, float X, float Y, float W, float H);
  // The box of what the clip lets through, in user space; false when the
  // canvas does not know it (everything may show).
  virtual bool GetClipBox(float& X, float& Y, float& W, float& H);
  // At least as many device pixels as the clip lets any paint touch,
  // from the shape of the clip paths pushed, not only their box; infinity
  // when the canvas does not know.
  virtual double ClipPixels();
  virtual void FillPathLinear(const TMarroLinearGradientLayer* Gradient, uint8_t FillRule);
  virtual void FillPathRadial(const TMarroRadialGradientLayer* Gradient, uint8_t FillRule);
  virtual void StrokePathLinear(const TMarroLinearGradientLayer* Gradient, float Width);
  virtual void StrokePathRadial(const TMarroRadialGradientLayer* Gradient, float Width);
  // Multiplies the current transform by (x, y) -> (A x + C y + E, B x + D y + F).
  virtual void ApplyTransform(float A, float B, float C, float D, float E, float F);
  virtual bool CanTransform();
  virtual void Resize(int32_t Width, int32_t Height);
  virtual void SetScale(float AScale);

  // --- Services shared by every implementation -------------------------------

  // Releases every shared font through DeleteFont and empties the table.
  void ClearSharedFonts();
  // The font of the table for the description, made by CreateFont on first
  // use; Metrics are all zero when none can be made. The canvas owns it:
  // callers never delete it.
  uint64_t GetSharedFont(const TMarroFontDescription& Description, TMarroFontMetrics& Metrics);
  // Drops the font's cached widths, then DestroyFont. Fonts made by CreateFont
  // outside the shared table are released this way.
  void DeleteFont(uint64_t Font);
  // MeasureTextWidth through a per-font cache of at most 4096 texts.
  float TextWidth(std::string_view Text, uint64_t Font);
  // MeasureTextInk through a per-font cache of at most 4096 texts.
  bool TextInk(std::string_view Text, uint64_t Font, TMarroTextInk& Ink);
  // nullptr unless both sizes are positive and the surface has at most 2^26
  // pixels, or when its pixels could not be allocated.
  std::unique_ptr<TMarroSurface> CreateSurfaceChecked(int32_t Width, int32_t Height);
  void FillRoundRectUniform(float X, float Y, float W, float H, float Radius,
                            const TMarroWebColor& Color);

  // --- State every implementation shares --------------------------------------

  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view S) const { return std::hash<std::string_view>{}(S); }
  };
  using TTextWidths = std::unordered_map<std::string, float, TextHash, std::equal_to<>>;

  std::unordered_map<uint64_t, TTextWidths> TextWidthCache;
  struct TKnownInk {
    bool Known = false;
    TMarroTextInk Ink;
  };
  std::unordered_map<uint64_t,
                     std::unordered_map<std::string, TKnownInk, TextHash, std::equal_to<>>>
      TextInkCache;
  std::unordered_map<std::string, TMarroSharedFont> SharedFonts;
  // Unique per canvas in the process: a drawing canvas notices by it that it
  // was attached to another canvas.
  int32_t Serial = 0;
  // The bytes that the frames of the animations loaded through this canvas
  // hold as their files give them (LoadAnimatedImage), and the canvases
  // their composers hold between frames, for a canvas with a
  // picture budget to count; shared with those animations, which keep it
  // up to date until they go, whichever goes first.
  std::shared_ptr<int64_t> AnimationFrameBytes = std::make_shared<int64_t>(0);
  float Scale = 1;
  uint8_t LineCap = mlcButt;
  uint8_t LineJoin = mljMiter;
  std::vector<float> DashArray;  // dash and gap lengths in px, alternating
  float DashOffset = 0;
};

// The most texts TextWidth keeps per font.
inline constexpr size_t kMarroTextWidthCacheLimit = 4096;
// The most pixels a surface may have.
inline constexpr int64_t kMarroMaxSurfacePixels = 67108864;

// Capture writers for implementations of SaveCapturePng and SaveCaptureBmp.
// Pixels are premultiplied BGRA rows Stride bytes apart. False, with nothing
// written, when there are no pixels, a size is not positive or Stride is
// shorter than a row; false too when the stream fails.
//
// PNG: colours are un-premultiplied and written with alpha as 16-bit samples.
bool WriteCapturePng(std::ostream& Stream, const uint8_t* Pixels, int32_t Width, int32_t Height,
                     int32_t Stride);
// The colours of Width premultiplied BGRA pixels with their alpha taken out
// (the PNG capture's rule: c × 255 / a rounded, at most 255), into Out.
void UnpremultiplyCaptureRow(const uint8_t* Bgra, int32_t Width, uint8_t* Out);
// BMP: 32 bits per pixel, rows bottom-up, the premultiplied bytes unchanged.
bool WriteCaptureBmp(std::ostream& Stream, const uint8_t* Pixels, int32_t Width, int32_t Height,
                     int32_t Stride);

}  // namespace marro
