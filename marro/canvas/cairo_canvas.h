// The canvas on Cairo, Pango, FreeType and fontconfig: the one implementation
// of TMarroCanvas in the system, and its pixel surface.
//
// Drawing goes to a current target (a Cairo context): the window target during
// a paint (an image surface of TargetWidth x TargetHeight device pixels that
// EndPaint composites onto the paint's context), a surface, an offscreen image
// or a capture. The canvas keeps its own state stack (transform and layer
// count) and its own layer stack (clips, opacity groups, image masks), so that
// popping a layer never brings back an older transform and a restore pops
// exactly the layers pushed since the matching save.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/uninitialized_vector.h"
#include "marro/base/matrix.h"
#include "marro/canvas/cairo_ptr.h"
#include "marro/canvas/canvas.h"
#include "marro/canvas/svg_renderer.h"

typedef struct _PangoFontMap PangoFontMap;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace marro {

class TCoverageRasteriser;

// A pixel surface: a Cairo image surface (premultiplied BGRA on little-endian
// machines) that the canvas paints into and that can be copied onto a Cairo
// context.
class TMarroCairoSurface : public TMarroSurface {
 public:
  TMarroCairoSurface(int32_t AWidth, int32_t AHeight);
  ~TMarroCairoSurface() override;

  uint8_t* Bits() override;
  // Composites the surface over the rectangle, or with Opaque replaces it
  // (scaled smoothly when the sizes differ).
  bool DrawTo(TMarroDC DC, int32_t X, int32_t Y, int32_t W, int32_t H, bool Opaque) override;
  TMarroDC DC() override;
  cairo_surface_t* BitmapHandle() override { return Bitmap.get(); }

  CairoSurfacePtr Bitmap;  // nullptr when the pixels could not be allocated
  CairoPtr Context;        // made on first use of DC()
};

// An image the canvas made; a pointer to it is the image handle.
struct TMarroCairoImage {
  CairoSurfacePtr Source;  // the pixels; nullptr for SVG images
  std::unique_ptr<TMarroSvgRendererBase> Svg;
  uint32_t Width = 0;  // for SVG the document size, rounded
  uint32_t Height = 0;
  bool HasRatio = false;
  float Ratio = 0;  // width / height of an SVG image
  // The file a decoded picture came from, kept so that its pixels can be
  // given back under the canvas's budget and decoded again when drawn;
  // empty for images made from pixels.
  base::UninitializedVector<uint8_t> Encoded;
  // Makes the pixels of a picture made when drawn, kept for the same end.
  std::shared_ptr<TMarroPictureMaker> Maker;
  uint64_t LastUsed = 0;  // the canvas's use count when last decoded or drawn
  // An SVG image's drawings at the sizes it was shown at lately: pictures
  // made when drawn, so that their pixels count in the picture budget.
  struct TSvgPicture {
    float Scale[2] = {};    // the transform's, x and y
    float Size[2] = {};     // the rectangle's, user space
    double Offset[2] = {};  // of the rectangle within its first device pixel
    uint64_t Revision = 0;  // the renderer's drawing revision
    uint64_t Image = 0;
  };
  std::vector<TSvgPicture> SvgPictures;
  // A picture of pixels shrunk to the device sizes it was drawn at lately
  // (pictures made when drawn, from this one): drawing it again at such a
  // size copies the shrunk pixels rather than filtering the whole picture.
  struct TShrunkPicture {
    int32_t Width = 0;  // device pixels
    int32_t Height = 0;
    uint64_t Image = 0;
  };
  std::vector<TShrunkPicture> ShrunkPictures;
};

// A font the canvas made; a pointer to it is the font handle.
struct TMarroCairoFont {
  PangoFontDescriptionPtr Description;
  TMarroFontMetrics Metrics;
  int32_t Decoration = 0;  // not read by the canvas: callers draw decorations
  bool SmallCaps = false;
};

// One drawing primitive the canvas issued, for tests that check call
// sequences. Op is "FillRectangle", "DrawRectangle", "FillEllipse",
// "DrawEllipse", "DrawLine", "FillGeometry", "DrawGeometry" (also glyph
// outlines), "DrawBitmap", "DrawTextLayout", "Clear", "PushLayer", "PopLayer",
// "PushAxisAlignedClip", "PopAxisAlignedClip" or "SetAntialias".
struct TMarroCairoTraceEntry {
  std::string Op;
  std::string Brush;  // "solid", "linear", "radial", "bitmap" for fills and strokes
  TMarroWebColor Color;
  float Width = 0;            // stroke width
  float Opacity = 1;          // of layers and bitmaps
  std::vector<float> Dashes;  // the dash pattern in user units (empty: solid)
  float DashOffset = 0;       // in user units
  uint8_t Cap = mlcButt;      // line cap of strokes
  // Lines: x1, y1, x2, y2. Rectangles, bitmaps, geometries and clips: left,
  // top, right, bottom (geometries by their extents in user space; a layer
  // without geometry has none). Ellipses: centre x, y and radii. Text: x, y.
  // SetAntialias: 1 on, 0 off.
  std::vector<float> Points;
  std::string Text;
};

class TMarroCairoCanvas : public TMarroCanvas {
 public:
  TMarroCairoCanvas();
  ~TMarroCairoCanvas() override;

  // --- TMarroCanvas operations, in slot order ----------------------------------

  float MeasureTextWidth(std::string_view Text, uint64_t Font) override;
  void DestroyFont(uint64_t Font) override;
  std::unique_ptr<TMarroSurface> CreateSurface(int32_t Width, int32_t Height) override;
  void BeginPaint(TMarroDC DC) override;
  void EndPaint() override;
  // The device scale of the context's surface (2 on a doubled display).
  float DeviceScale(TMarroDC DC) override;
  bool BeginSurfacePaint(TMarroSurface* ASurface, float AScale) override;
  void EndSurfacePaint() override;
  void Clear(const TMarroWebColor& Color) override;
  void DrawSurface(TMarroSurface* ASurface, float X, float Y, float W, float H,
                   float Opacity) override;
  void SaveState() override;
  void RestoreState() override;
  void PushOpacity(float Opacity) override;
  void PushOpacityInRect(float Opacity, float X, float Y, float W, float H) override;
  void PopOpacity() override;
  void PushImageMask(uint64_t Image, float X, float Y, float W, float H) override;
  void PopImageMask() override;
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
  bool MeasureTextInk(std::string_view Text, uint64_t Font, TMarroTextInk& Ink) override;
  float PtToPx(float Pt) override;
  uint64_t LoadImageFile(const std::string& FileName) override;
  uint64_t LoadImageFileData(const std::string& FileName,
                             base::UninitializedVector<uint8_t>&& Data) override;
  uint64_t LoadWebPFile(const std::string& FileName) override;
  uint64_t CreateImageFromPixels(int32_t Width, int32_t Height, const uint8_t* Pixels,
                                 int32_t Stride) override;
  // Premultiplies in the new surface itself, with no copy between.
  uint64_t CreateImageFromStraightPixels(int32_t Width, int32_t Height, const uint8_t* Pixels,
                                         int32_t Stride) override;
  uint64_t CreateImageMadeWhenDrawn(int32_t Width, int32_t Height,
                                    std::shared_ptr<TMarroPictureMaker> Maker) override;
  void FreeImage(uint64_t Image) override;
  void GetImageSize(uint64_t Image, float& W, float& H) override;
  bool GetImageRatio(uint64_t Image, float& Ratio) override;
  void DrawImage(uint64_t Image, float X, float Y, float W, float H) override;
  void DrawImageTiled(uint64_t Image, float OriginX, float OriginY, float TileW, float TileH,
                      float X, float Y, float W, float H) override;
  uint64_t LoadImageStream(std::istream* Stream) override;
  // Gives back decoded pictures to make room for the frames loaded.
  std::unique_ptr<TMarroAnimatedImage> LoadAnimatedImage(std::istream* Stream) override;
  uint64_t LoadSvgImage(const char* Data, int32_t Length) override;
  TMarroSvgRendererBase* GetImageSvg(uint64_t Image) override;
  bool BeginOffscreen(int32_t Width, int32_t Height) override;
  uint64_t EndOffscreen() override;
  void GetScale(float& SX, float& SY) override;
  bool GetTransform(TMarroMatrix& Matrix) override;
  bool RectOutsideClip(float X, float Y, float W, float H) override;
  void BeginCapture(int32_t Width, int32_t Height, const TMarroWebColor& Background) override;
  void EndCapture() override;
  bool SaveCapturePng(std::ostream& Stream) override;
  bool SaveCaptureBmp(std::ostream& Stream) override;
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
  void PushPathClipInRect(uint8_t FillRule, float X, float Y, float W, float H) override;
  bool GetClipBox(float& X, float& Y, float& W, float& H) override;
  double ClipPixels() override;
  void FillPathLinear(const TMarroLinearGradientLayer* Gradient, uint8_t FillRule) override;
  void FillPathRadial(const TMarroRadialGradientLayer* Gradient, uint8_t FillRule) override;
  void StrokePathLinear(const TMarroLinearGradientLayer* Gradient, float Width) override;
  void StrokePathRadial(const TMarroRadialGradientLayer* Gradient, float Width) override;
  void ApplyTransform(float A, float B, float C, float D, float E, float F) override;
  void Resize(int32_t Width, int32_t Height) override;

  // --- State -----------------------------------------------------------------

  // Layer kinds: nothing pushed on the target, an axis-aligned clip, a layer
  // (geometric clip, opacity group or image mask).
  enum : uint8_t { kLayerPlaceholder = 0, kLayerAxisAlignedClip = 1, kLayerLayer = 2 };
  static constexpr int32_t kMaxStates = 64;
  static constexpr int32_t kMaxLayers = 256;

  struct TSavedState {
    TMarroMatrix Transform;
    int32_t LayerCount = 0;
  };

  // The transform of the current target as the canvas sees it. Cairo refuses
  // singular matrices; such a transform is kept here and nothing is drawn
  // while it holds.
  TMarroMatrix Transform;

  // What every operation draws on; nullptr: nothing. Not owned: it is one of
  // the targets below.
  cairo_t* Target = nullptr;
  CairoPtr DCTarget;  // the window target
  CairoSurfacePtr WindowSurface;
  TMarroDC PaintDC = nullptr;  // the context of the window paint in progress
  int32_t TargetWidth = 800;   // device pixels of the window target
  int32_t TargetHeight = 600;

  TSavedState States[kMaxStates];
  int32_t StateDepth = 0;

  uint8_t LayerKinds[kMaxLayers] = {};
  int32_t LayerCount = 0;  // may run past kMaxLayers
  int32_t LayerBase = 0;   // layers below belong to an outer target

  int32_t BorderPass = 0;  // 1 or 2 while a groove or ridge border draws a half

  // What drawing on another target (an offscreen bitmap, a surface)
  // replaces, for its end to put back.
  struct TTargetState {
    cairo_t* Target = nullptr;
    TMarroMatrix Transform;
    int32_t Depth = 0;
    int32_t LayerBase = 0;
    int32_t Width = 0;
    int32_t Height = 0;
    float Scale = 1;
  };
  TTargetState SaveTarget() const;
  void RestoreTarget(const TTargetState& Saved);

  // Offscreen drawing: one frame per open offscreen bitmap, innermost last
  // (an offscreen drawing may open another, as a pattern tile holding a
  // pattern does). Each frame keeps what its EndOffscreen restores.
  struct TOffscreenFrame {
    CairoSurfacePtr Bitmap;
    CairoPtr Target;  // draws on Bitmap; declared after it, so it goes first
    TTargetState Saved;
  };
  // Bounds the memory of the open offscreen bitmaps together: 24 Mpixels,
  // 96 MB, a little over one bitmap of the largest pattern tile.
  static constexpr int64_t kMaxOffscreenPixels = int64_t(24) << 20;
  std::vector<TOffscreenFrame> OffscreenFrames;
  int64_t OffscreenPixels = 0;

  // Bounds the memory of the pictures decoded from files together: past
  // the budget, the pixels of the least recently drawn ones are given back
  // (their files are kept) and decoded again when they are drawn next. The
  // picture being decoded or drawn always stays, whatever its size.
  int64_t DecodedImageBudget = int64_t(256) << 20;
  // PNG pictures of at least this many decoded bytes that do not fit in
  // what the budget has left are measured and checked when loaded and
  // decoded when first drawn.
  static constexpr int64_t kPicturesDecodedWhenDrawnBytes = int64_t(1) << 20;
  int64_t DecodedImageBytes = 0;  // held now
  // Held in the budget: the decoded pictures, and the frames of the
  // animations loaded with the canvases their composers hold
  // (TMarroCanvas::AnimationFrameBytes). Past the budget a composer's canvas
  // goes as a picture drawn as long ago would, before it.
  int64_t HeldPictureBytes() const { return DecodedImageBytes + *AnimationFrameBytes; }
  // Pictures decoded from files over the canvas's life: the work they cost.
  uint64_t PicturesDecoded = 0;
  // Picture files the canvas read from disk itself over its life.
  uint64_t PictureFilesRead = 0;
  // The pixel memory of the last picture given back, for the next decoded.
  base::UninitializedVector<uint8_t> SparePixels;
  // The same for pictures made when drawn (CreateImageMadeWhenDrawn).
  std::vector<uint8_t> SpareMadePixels;

  // Capture.
  CairoSurfacePtr CaptureBitmap;
  CairoPtr CaptureTarget;
  bool CaptureDrawing = false;

  // Surface painting.
  TMarroCairoSurface* Surface = nullptr;
  CairoPtr SurfaceTarget;  // draws on Surface
  TTargetState SurfaceSaved;

  // Text.
  GObjectPtr<PangoFontMap> FontMap;
  GObjectPtr<PangoContext> TextContext;     // left to right
  GObjectPtr<PangoContext> RtlTextContext;  // right to left
  uint64_t FontGeneration = 0;              // of the memory fonts the font map knows
  // The layouts of the texts drawn on a baseline last, by font and text:
  // content drawn many times over (a use of a long text) is shaped once.
  struct TKeptLayout {
    uint64_t Font = 0;
    size_t Hash = 0;
    std::string Text;
    PangoLayoutPtr Layout;
    uint64_t LastUsed = 0;
  };
  static constexpr size_t kKeptLayouts = 16;
  std::vector<TKeptLayout> KeptLayouts;
  uint64_t KeptLayoutClock = 0;
  // The layout of Text in Font left to right, without small capitals, from
  // KeptLayouts or made and kept there; owned by the canvas, null when none.
  PangoLayout* BaselineLayout(std::string_view Text, uint64_t FontHandle,
                              const TMarroCairoFont& Font);

  // Every primitive is appended here while set (tests only).
  std::vector<TMarroCairoTraceEntry>* Trace = nullptr;
  // False (tests only) makes every mask clip anew over all of its outline
  // the clip in force lets show, none kept, whatever is drawn under it.
  bool KeepClipMasks = true;
  // Cells that long paths scan-converted by the canvas's own rasteriser
  // touched, over the canvas's life: the work they cost.
  uint64_t CoverageCells = 0;
  // Long strokes stroked in runs over the canvas's life (others reused the
  // mask of one of them).
  uint64_t StrokesInRuns = 0;
  // Coverage masks of outlines drawn again made, and drawings that painted
  // through a kept one, over the canvas's life.
  uint64_t CoverageMasksMade = 0;
  uint64_t CoverageMasksReused = 0;
  // Profiles and coverage masks of clip paths made over the canvas's life,
  // the clips' coverage tiles made, and masks that compose two clips: each
  // part of a clip is made once however many shapes it clips.
  uint64_t ClipProfilesMade = 0;
  // Figures dashed strokes added to the rasteriser as polygons, edge by
  // edge, over the canvas's life: round-capped dashes of a thin pen go in
  // as dashes do, not this way.
  uint64_t DashPolygons = 0;
  uint64_t ClipMasksMade = 0;
  uint64_t ClipTilesMade = 0;
  uint64_t ClipMasksComposed = 0;
  bool PathCoverageKept(bool Stroke, uint8_t FillRule, float Width) override;

  // The image or font a handle stands for; nullptr for 0 and for handles
  // this canvas did not make or already released.
  TMarroCairoImage* FindImage(uint64_t Image) const;
  TMarroCairoFont* FindFont(uint64_t Font) const;
  int32_t LiveImageCount() const { return int32_t(Images.size()); }
  // The SVG drawn into a Width x Height offscreen bitmap under Matrix, its
  // pixels copied into Pixels; false when the bitmap cannot be made (what
  // makes the picture of an SVG image at one size).
  bool DrawSvgIntoPixels(TMarroSvgRendererBase& Svg, int32_t Width, int32_t Height,
                         const TMarroMatrix& Matrix, const float (&Rect)[4],
                         std::vector<uint8_t>& Pixels);
  // The pixels of image Source shrunk to Width x Height (what makes a
  // shrunk picture); false when the image has no pixels.
  bool ShrinkImageIntoPixels(uint64_t Source, int32_t Width, int32_t Height,
                             std::vector<uint8_t>& Pixels);
  int32_t LiveFontCount() const { return int32_t(Fonts.size()); }

 private:
  enum TPathOp : uint8_t { poBegin, poLine, poBezier, poClose };
  struct TPathCommand {
    TPathOp Op;
    float P[6];
  };
  struct TLayer {
    bool Group = false;    // pushed with cairo_push_group, else cairo_save
    bool Bounded = false;  // a cairo_save and clip below the group
    float Opacity = 1;
    CairoPatternPtr Mask;
    // A clip through a coverage mask: the group is painted through ClipMask,
    // whose top left pixel is the device pixel (ClipLeft, ClipTop).
    CairoSurfacePtr ClipMask;
    int32_t ClipLeft = 0, ClipTop = 0;
    // The mask clip layer just below, whose group ended when this one was
    // pushed (ClipMask holds both clips): it begins again when this one is
    // popped, so that nested clips draw through one mask and one group.
    bool ResumesBelow = false;
    // While a mask clip inside this one is open, its mask (its product
    // with the clips below it) is held only here, in runs: a clip stack
    // holds one composed mask at a time. Width 0: none.
    std::vector<uint8_t> HeldMask;
    int32_t HeldWidth = 0, HeldHeight = 0;
    // A clip of Cairo's to a path that is more than a rectangle, and the
    // path, its fill rule and the transform it was pushed under.
    bool PathClip = false;
    std::shared_ptr<const std::vector<TPathCommand>> ClipPath;
    cairo_fill_rule_t ClipRule = CAIRO_FILL_RULE_WINDING;
    cairo_matrix_t ClipMatrix = {};
  };

  struct TStrokeStyle {
    cairo_line_cap_t Cap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t Join = CAIRO_LINE_JOIN_MITER;
    double MiterLimit = 10;
    std::vector<double> Dashes;  // user units; empty: solid
    double DashOffset = 0;
  };

  bool CanDraw() const { return Target && TransformUsable; }
  void SetTransform(const TMarroMatrix& M);
  void SyncCairoMatrix();
  // Takes the transform from the target's own matrix.
  void ResetTargetTransform();
  void SetBrush(const TMarroWebColor& Color);
  bool SnapRect(float X, float Y, float W, float H, double& L, double& T, double& R,
                double& B) const;

  // Layers.
  bool CanPushLayer() const { return Target && LayerCount < kMaxLayers; }
  void PushLayerKind(uint8_t Kind, TLayer Layer);
  // An opacity layer; Bounds (left, top, right, bottom in user space), when
  // given, bound the group's surface.
  void PushOpacityLayer(float Opacity, const double* Bounds);
  void PopLayer();
  void PopLayersTo(int32_t Count);
  // Forgets every layer without popping it, for a target that starts afresh.
  void DiscardLayers();
  // Clips to the path built on Target (which is then cleared); a placeholder
  // when no layer can be pushed. True when a layer was pushed.
  bool PushClipGeometry(cairo_fill_rule_t Rule);
  void PushAxisAlignedClip(double L, double T, double R, double B);

  // Geometry, built on Target in user space.
  void AddRoundRectFigure(double X, double Y, double W, double H, const TMarroBorderRadii& Radii);
  void AddArc(double X0, double Y0, double X1, double Y1, double RX, double RY,
              double RotationDegrees, bool Clockwise, bool LargeArc);
  bool AddPath();
  void AddQuad(const double* Points);  // four corners, x and y alternating
  void ReleasePath();

  // Filling and stroking what was built with the source set; each records
  // the primitive and clears the path.
  void FillBuilt(const char* Op, const char* BrushKind, const TMarroWebColor& Color,
                 cairo_fill_rule_t Rule);
  void StrokeBuilt(const char* Op, const char* BrushKind, const TMarroWebColor& Color, float Width,
                   const TStrokeStyle& Style);
  TStrokeStyle PathStrokeStyle() const;
  // Strokes Target's path (set up with Width, Style's cap, join, miter and,
  // when Dashed, dashes) in short runs when it is long; false, with nothing
  // drawn, when it is short enough for one stroke.
  bool StrokeLongPath(float Width, const TStrokeStyle& Style, bool Dashed);
  // Fills Target's path (set up with Rule) through the coverage rasteriser
  // when it is long; false, with nothing drawn, when Cairo fills it.
  bool FillLongPath(cairo_fill_rule_t Rule);
  // Strokes Target's long path with a pen of modest width through the
  // coverage rasteriser, dashed when Dashed (each dash goes into the
  // rasteriser's cells as it is made); false, with nothing drawn, for a
  // wider pen or a box too large to hold the cells of.
  bool StrokeThroughCoverage(float Width, const TStrokeStyle& Style, bool Dashed);
  // The rasteriser dashed strokes stream into, kept from one to the next
  // so that each clears only the cells its dashes touched instead of
  // taking fresh cells for its whole box; given back when a paint or a
  // capture ends.
  std::unique_ptr<TCoverageRasteriser> DashRasteriser;
  // Coverage kept for outlines drawn again: the one-byte mask of an outline
  // filled or stroked at one linear transform and one place within a device
  // pixel (to a kKeptPlaces-th), which every later drawing of the same outline,
  // painted the same way at the same transform up to a shift by whole
  // device pixels, paints its source through at its own place. The
  // outline is told by its commands, not by who draws it, so the instances
  // of an SVG use and the same path written out many times are scanned
  // twice: an outline is kept when it is drawn a second time, so one drawn
  // once (a route across a map) holds no mask.
  struct TCoverageKey {
    uint64_t Hash = 0;
    std::shared_ptr<const std::vector<TPathCommand>> Path;
    // 0 a nonzero fill, 1 an even-odd fill, 2 a stroke; then the pen's
    // width, cap, join and miter limit, the tolerance and the antialias.
    double Paint[7] = {};
    std::vector<double> Dashes;
    double DashOffset = 0;
    double Linear[4] = {};     // the transform's, without its translation
    int32_t Fraction[2] = {};  // of the translation within a device pixel, in places
  };
  struct TKeptCoverage {
    TCoverageKey Key;
    int64_t Origin[2] = {};  // the translation's whole pixels when made
    int32_t Box[2] = {};     // the mask's top left corner, from Origin
    CairoSurfacePtr Mask;
    int64_t Bytes = 0;
    uint64_t LastUsed = 0;
  };
  // The places within a device pixel, along x and along y, that an
  // outline is drawn at, each the place of its translation rounded: a
  // sixteenth, less than any eye sees, and few enough that a sheet of
  // outlines placed anywhere draws through at most 256 masks of each.
  static constexpr int32_t kKeptPlaces = 16;
  // Outlines of fewer commands are drawn straight every time.
  static constexpr size_t kKeptOutlineCommands = 16;
  // The largest mask kept, in device pixels and along a side; the most
  // masks kept and the most bytes they and their outlines hold together.
  static constexpr int64_t kKeptMaskPixels = int64_t(1) << 20;
  static constexpr int32_t kKeptMaskSide = 4096;
  static constexpr size_t kKeptCoverageCount = 1024;
  static constexpr int64_t kKeptCoverageBytes = int64_t(32) << 20;
  // Outlines drawn once, by their key's hash; forgotten all at once
  // when this many.
  static constexpr size_t kSeenOutlines = 4096;
  int64_t KeptCoverageBytes = 0;  // before what it counts: it outlives it
  std::vector<TKeptCoverage> KeptCoverage;
  // The commands of the outline kept last, for the next mask of it to share.
  std::shared_ptr<const std::vector<TPathCommand>> LastKeptPath;
  uint64_t KeptCoverageClock = 0;
  std::unordered_set<uint64_t> SeenOutlines;
  // True while Target's path is the one Path holds (from AddPath until it
  // is filled, stroked or released).
  bool PathOnTarget = false;
  // The key of Path filled with Rule (Stroke false) or stroked at Width
  // with Style (dashed when Dashed) under Target's transform, tolerance and
  // antialias; false for a path too short to keep.
  bool CoverageKey(bool Stroke, cairo_fill_rule_t Rule, float Width, const TStrokeStyle& Style,
                   bool Dashed, TCoverageKey& Key);
  // A hash of Path's commands, made once for each path built.
  uint64_t OutlineHash();
  uint64_t PathHash = 0;
  bool PathHashKnown = false;
  TKeptCoverage* FindKeptCoverage(const TCoverageKey& Key);
  // Paints Target's source through the coverage kept for Key at the place
  // of Target's transform; false, with nothing drawn, where none is kept.
  bool PaintKept(const TCoverageKey& Key);
  // The same for the path as it is (not yet built on Target), filled with
  // Rule or stroked at Width with the canvas's pen: what drawing the path
  // over again costs, without building it.
  bool DrawKept(bool Stroke, cairo_fill_rule_t Rule, float Width);
  // Paints Target's source through the kept coverage of Target's path
  // painted so, making and keeping it where it should be kept; false, with
  // nothing drawn, where the path is drawn the usual way.
  bool PaintKeptCoverage(bool Stroke, cairo_fill_rule_t Rule, float Width,
                         const TStrokeStyle& Style, bool Dashed);
  // Whether a stroke of Style strokes dashed, and whether its pattern is
  // shorter than a device pixel (it then strokes solid at Share).
  void StrokeDashing(const TStrokeStyle& Style, bool& Dashed, bool& SubPixel, double& Share) const;
  // Strokes Target's path the way StrokeBuilt has set up.
  void StrokeOutline(float Width, const TStrokeStyle& Style, bool Dashed);
  void Record(TMarroCairoTraceEntry Entry);
  void RecordPath(const char* Op, const char* BrushKind, const TMarroWebColor& Color, float Width);

  // Gradients and borders.
  struct TBorderBox {
    double X, Y, W, H;
    double Left, Top, Right, Bottom;  // effective widths
    TMarroBorderRadii Radii;
  };
  // Sets the gradient as Target's source; false (nothing set) for fewer than
  // two colour points or a transform that cannot be inverted.
  bool SetGradientSource(const TMarroGradientBase* Gradient, bool UseTransform);
  void BorderLine(double X1, double Y1, double X2, double Y2, const TMarroBorder& Side);
  void BandFill(const TBorderBox& Box, const TMarroBorder& Side);
  // The ring between the box inset by A and by B times the widths (only the
  // first figure when B is negative).
  void AddBand(const TBorderBox& Box, double A, double B);

  // Text.
  // Sets up the font map and the text contexts; the first CreateFont calls it.
  void InitText();
  void ReleaseText();
  void RefreshFontMap();
  PangoLayout* MakeLayout(std::string_view Text, const TMarroCairoFont& Font, bool RightToLeft,
                          bool SmallCaps);
  void ShowLayout(PangoLayout* Layout, const TMarroWebColor& Color, double X, double Y,
                  std::string_view Text);

  // Images.
  uint64_t AddImage(std::unique_ptr<TMarroCairoImage> Image);
  uint64_t MakeImage(int32_t Width, int32_t Height, const uint8_t* Pixels, int32_t Stride);
  // An image record for pixels written into Surface.
  uint64_t AddSurfaceImage(CairoSurfacePtr Surface, int32_t Width, int32_t Height);
  // File is kept as the picture's, to decode it again.
  uint64_t DecodeImage(base::UninitializedVector<uint8_t>&& File);
  // The premultiplied pixels of an image file; nullptr when none decodes.
  CairoSurfacePtr DecodeSurface(const uint8_t* Data, size_t Size);
  // "RIFF" ... "WEBP", at most as large as the WebP decoder takes.
  static bool IsWebP(const uint8_t* Data, size_t Size);
  // A still WebP image decoded straight into the surface that keeps it.
  uint64_t DecodeWebPImage(const uint8_t* Data, size_t Size);
  CairoSurfacePtr DecodeWebPSurface(const uint8_t* Data, size_t Size);
  // The pixels of a raster image, decoded again when they were given back;
  // nullptr for SVG images. Counts as a use of the image.
  cairo_surface_t* ImageSource(TMarroCairoImage& Image);
  // Moves the pixels of the picture Maker made into Pixels, when they are
  // held and nothing else uses them; that picture gives them back.
  bool TakeMadePixels(const TMarroPictureMaker& Maker, std::vector<uint8_t>& Pixels);
  // Gives back decoded pictures, least recently used first, other than
  // Keep, until the held ones and Coming more bytes fit the budget.
  void KeepDecodedImagesWithinBudget(const TMarroCairoImage* Keep, int64_t Coming = 0);
  uint64_t ImageUses = 0;
  void FinishCapture();
  void DrawSourceInRect(cairo_surface_t* Source, int32_t Width, int32_t Height, float X, float Y,
                        float W, float H, float Opacity);
  // Draws an SVG image from its picture at this size, drawing the picture
  // first where there is none; false, with nothing drawn, where the image
  // is drawn straight (under a turn or skew, a picture too large, content
  // that reaches past the rectangle).
  bool DrawSvgPicture(TMarroCairoImage& Image, float X, float Y, float W, float H);
  // An SVG image's pictures at most, and the most pixels of one.
  static constexpr size_t kSvgPicturesKept = 16;
  static constexpr double kSvgPicturePixels = 1 << 23;
  // Draws a picture of pixels shown smaller than it is, on device pixels,
  // from its shrunk picture at that size, shrinking it first where there is
  // none; false, with nothing drawn, where it is drawn straight (under a
  // turn or skew, off whole device pixels, not shrunk to a quarter of its
  // pixels or less, or past kMostShrunk, a frame of an animation, a picture
  // of less than kPicturesDecodedWhenDrawnBytes).
  bool DrawShrunkPicture(TMarroCairoImage& Image, float X, float Y, float W, float H);
  // A picture's shrunk pictures at most, and how many times smaller across
  // and down one may be.
  static constexpr size_t kShrunkPicturesKept = 4;
  static constexpr double kMostShrunk = 16;
  // Frees the picture of `Pictures` (each naming its image) drawn longest
  // ago, and takes it out of the list, once the list holds `Kept`.
  template <typename TPicture>
  void DropOldestPicture(std::vector<TPicture>& Pictures, size_t Kept) {
    if (Pictures.size() < Kept) return;
    const auto oldest =
        std::min_element(Pictures.begin(), Pictures.end(), [this](const auto& A, const auto& B) {
          const TMarroCairoImage* a = FindImage(A.Image);
          const TMarroCairoImage* b = FindImage(B.Image);
          return (a ? a->LastUsed : 0) < (b ? b->LastUsed : 0);
        });
    FreeImage(oldest->Image);
    Pictures.erase(oldest);
  }
  // Ends the innermost offscreen drawing (there is one) and hands over its bitmap.
  CairoSurfacePtr EndOffscreenBitmap();

  bool TransformUsable = true;
  TLayer Layers[kMaxLayers];
  bool Painting = false;

  // The shape of a clip path pushed as the layer of index Layer, in device
  // pixels: the rows from Top down are cut into bands of Band rows, and
  // each band holds the span from the leftmost to the rightmost place an
  // edge of the path passes through in it (Left above Right: none), which
  // holds everything the path encloses there. Pixels is at least the area
  // the spans cover, antialiasing included. It tells what lies outside a
  // long diagonal or curved clip whose box holds most of the canvas.
  struct TClipProfile {
    int32_t Layer = 0;
    double Top = 0, Band = 1;
    std::vector<float> Left, Right;
    double Pixels = 0;
  };
  static constexpr int32_t kClipProfileBands = 256;
  // The profile of Path under Target's transform, or under M when given;
  // false when it has no finite extent.
  bool MakeClipProfile(TClipProfile& Profile, const cairo_matrix_t* M = nullptr) const;
  // True when the device box L, T, R, B lies outside a clip profile in use.
  bool BoxOutsideClipProfiles(double L, double T, double R, double B) const;
  // The profiles of the clip layers pushed, innermost last.
  std::vector<TClipProfile> ClipProfiles;
  // Path clips of at least this many commands go through a mask: Cairo
  // clips each drawing to every edge of its clip again, which under a
  // clip of a few hundred edges costs more than the drawing.
  static constexpr size_t kMaskedClipCommands = 32;
  // Clip paths kept for the clips to the same outline that follow. The
  // outline, its fill rule, the linear part of the transform it is pushed
  // under and where the translation places it within a device pixel tell
  // one; the translation's whole pixels are an offset, so that uses that
  // differ only by a translation share it. Its profile and extent are
  // made when it is first pushed, at no offset, and its coverage only in
  // tiles of kClipTile pixels where a shape drawn under it can reach, so
  // that a clip used by many shapes, or by every instance of a use, is
  // scanned once for each part of it that shows, and a clip the size of
  // the drawing over a small shape costs what the shape covers.
  struct TKeptClip {
    uint64_t Hash = 0;
    std::shared_ptr<const std::vector<TPathCommand>> Path;
    cairo_fill_rule_t Rule = CAIRO_FILL_RULE_WINDING;
    double Linear[4] = {};  // xx, yx, xy, yy
    double Place[2] = {};   // the translation less its whole pixels
    bool Profiled = false;  // false: the outline has no finite extent
    TClipProfile Profile;
    double Extent[4] = {};  // the outline's device box, left, top, right, bottom
    // The coverage tiles made, by column and row (packed by TileKey); an
    // empty one covers nothing.
    std::unordered_map<uint64_t, std::vector<uint8_t>> Tiles;
    int64_t Bytes = 0;
    uint64_t LastUsed = 0;
  };
  static constexpr int32_t kClipTile = 128;
  static uint64_t TileKey(int32_t Column, int32_t Row) {
    return (uint64_t(uint32_t(Column)) << 32) | uint32_t(Row);
  }
  // The most clips kept, and the most bytes their tiles and outlines hold.
  static constexpr size_t kKeptClipCount = 64;
  static constexpr int64_t kKeptClipBytes = int64_t(32) << 20;
  std::vector<std::unique_ptr<TKeptClip>> KeptClips;
  int64_t KeptClipBytes = 0;
  uint64_t KeptClipClock = 0;
  // The kept clip of Path filled with Rule under Target's transform, made
  // (with its profile) where there is none, and the whole device pixels
  // (OffsetX, OffsetY) it is placed at; nullptr where the transform is
  // singular.
  TKeptClip* KeptClipFor(cairo_fill_rule_t Rule, int32_t& OffsetX, int32_t& OffsetY);
  // The device box (left, top, width, height) the mask of Clip pushed now
  // at the offset needs: its outline's within the clip in force, and
  // within Within (device pixels, left, top, right, bottom) when given.
  // False when it is too large for a mask.
  bool ClipMaskBox(const TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY, const double* Within,
                   int32_t (&Box)[4]) const;
  // Clip's coverage over Box (device pixels) at the offset, from its
  // tiles, those Made meets made where missing (Made holds Box); Path is
  // Clip's outline. Null when there is no memory for it.
  CairoSurfacePtr ClipMaskOver(TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY,
                               const int32_t (&Box)[4], const int32_t (&Made)[4]);
  // Makes Clip's missing tiles of columns C0 to C1 and rows R0 to R1, its
  // outline built on Target under its transform at no offset.
  bool MakeClipTiles(TKeptClip& Clip, int32_t C0, int32_t R0, int32_t C1, int32_t R1);
  // Lets the clips used longest ago go, but Keep, while the kept ones hold
  // more than kKeptClipBytes (or Keep alone does: then its tiles go).
  void TrimKeptClips(const TKeptClip* Keep);
  // Clips to Clip's outline at the offset through its coverage, over what
  // Within holds when given (as ClipMaskBox); false, with nothing pushed,
  // when the mask would be too large or there is no memory for it.
  bool PushKeptClip(TKeptClip& Clip, int32_t OffsetX, int32_t OffsetY, const double* Within,
                    bool Traced = true);
  // Clips to the coverage Mask over Box (device pixels) through a group
  // painted through it when it is popped. Directly inside another mask
  // clip, that one's group ends and this one draws through the product of
  // both masks, the outer one's held in runs until this one is popped.
  // False, with nothing pushed, past kComposedMaskBytes.
  bool PushMaskClip(CairoSurfacePtr Mask, const int32_t (&Box)[4], bool Traced = true);
  // The bytes of the masks that compose nested clips held by open layers,
  // and the most they may hold: deeper clips past it are Cairo's.
  int64_t ComposedMaskBytes = 0;
  static constexpr int64_t kComposedMaskBytes = int64_t(128) << 20;
  // Turns the innermost layer, when it is a clip of Cairo's to a path,
  // into a mask clip, for the clip about to be pushed inside it to draw
  // through one mask with it: Cairo would clip every drawing to both.
  void MaskInnermostPathClip();
  // Whether the clip in force holds more than rectangles: a path clip
  // pushed then goes through a mask, for Cairo clips each drawing to every
  // path of the clip again.
  bool ClipHoldsPaths() const;
  // PushPathClip, where what is drawn under the clip lies within Within
  // (device pixels: left, top, right, bottom) when it is given.
  void PushPathClipWithin(uint8_t FillRule, const double* Within);
  // Whether Path is one rectangle along the device's axes, which Cairo
  // clips to as cheaply as to a rectangle.
  bool PathIsDeviceRectangle() const;

  bool HasPath = false;
  std::vector<TPathCommand> Path;
  bool FigureOpen = false;
  float PathStartX = 0;
  float PathStartY = 0;
  bool HasPathStart = false;

  std::unordered_map<uint64_t, std::unique_ptr<TMarroCairoImage>> Images;
  std::unordered_map<uint64_t, std::unique_ptr<TMarroCairoFont>> Fonts;
};

// A new canvas, owned by the caller.
std::unique_ptr<TMarroCairoCanvas> CreateCairoCanvas();

}  // namespace marro
