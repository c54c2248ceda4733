// The canvas back end of the SVG renderer: the drawing operations of
// TMarroSvgRenderer carried out on a TMarroCanvas, with a recorded copy of
// the current path (painting consumes the canvas's path, and a second paint
// of the same outline replays the record), gradient, pattern and image
// paints, masks, text runs and the fitting of the document into a rectangle.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "marro/base/gradient_layer.h"
#include "marro/base/types.h"
#include "marro/canvas/canvas.h"
#include "marro/svg/svg_renderer.h"

namespace marro {

enum TPathOp : uint8_t { poMoveTo = 0, poLineTo = 1, poCurveTo = 2, poClosePath = 3 };

struct TPathEntry {
  TPathOp Op = poMoveTo;
  float P0 = 0, P1 = 0, P2 = 0, P3 = 0, P4 = 0, P5 = 0;
};

class TMarroSvgCanvasRenderer : public TMarroSvgRenderer {
 public:
  explicit TMarroSvgCanvasRenderer(TMarroCanvas* ACanvas);
  ~TMarroSvgCanvasRenderer() override;

  // --- The document in a rectangle ---
  bool RatioDisabled() override { return !HasIntrinsicSize(); }
  void DrawInRect(float X, float Y, float W, float H) override;

  // --- Drawing operations ---
  void MoveTo(float X, float Y) override;
  void LineTo(float X, float Y) override;
  void CurveTo(float X1, float Y1, float X2, float Y2, float X, float Y) override;
  void ClosePath() override;
  void SaveState() override;
  void RestoreState() override;
  void ApplyTransform(const TMarroMatrix& Matrix) override;
  void DrawPath(const TMarroSvgState& State) override;
  void BeginOpacityGroup(float Opacity) override;
  void BeginBoundedOpacityGroup(float Opacity, float X, float Y, float Width,
                                float Height) override;
  void EndOpacityGroup() override;
  bool ImageStaysInRect(const std::string& Href) override;
  bool BoxOutsideClip(float X, float Y, float Width, float Height) override;
  bool VisibleBox(std::array<float, 4>& Box) override;
  void ClipToPath(bool EvenOdd) override;
  void ClipToPathInRect(bool EvenOdd, float X, float Y, float Width, float Height) override;
  void PushMask(const std::string& Href, float X, float Y, float Width, float Height) override;
  void PopMask() override;
  void DrawText(const std::string& Text, float X, float Y, const TMarroSvgState& State) override;
  float MeasureText(const std::string& Text, const TMarroSvgState& State) override;
  bool TextRunBox(const std::string& Text, float X, float Y, const TMarroSvgState& State,
                  std::array<float, 4>& Box) override;
  void DrawImage(const std::string& Href, float X, float Y, float Width, float Height) override;
  void ClearImages() override;
  void Clear() override;

  // --- Paths and paints ---
  void ReplayPath();
  // A canvas image for the reference, through the cache; 0 when none.
  uint64_t LoadImage(const std::string& Href);
  // The cache key of a reference: long data URIs are keyed by their length
  // and two hashes of their bytes.
  static std::string ImageCacheKey(const std::string& Href);
  void FillPathGradient(const TMarroSvgState& State, bool EvenOdd);
  void StrokePathGradient(const TMarroSvgState& State);
  static void AddGradientStops(TMarroGradientBase& Layer, const TMarroSvgGradient& Gradient,
                               float Opacity);
  // Repeat and reflect unrolled into at most 256 periods over the box, or,
  // where that makes thousands of points, left to the canvas as one period.
  static void AddSpreadStops(TMarroLinearGradientLayer& Layer, const TMarroSvgGradient& Gradient,
                             TMarroPointF Start, TMarroPointF End, float BoxX, float BoxY,
                             float BoxW, float BoxH, float Opacity);

  // --- Patterns ---
  void FillPathPattern(const TMarroSvgState& State, bool EvenOdd);
  // A pattern's tile rasterised during one DrawInRect, for every shape
  // filled with the same pattern at the same size, in the same context, to
  // draw again.
  struct TPatternTile {
    std::string Id;
    float Width = 0, Height = 0;  // of the tile, in the user space it is drawn in
    TMarroMatrix Content;         // the content's transform in the tile
    bool HasContent = false;
    int32_t PixelWidth = 0, PixelHeight = 0;
    // What the content's percentages count against.
    float ViewportWidth = 0, ViewportHeight = 0;
    // How deep the tile lies in patterns, uses and markers: the depth
    // limits and the budgets of nested content read it.
    int32_t PatternDepth = 0, UseDepth = 0, MarkerDepth = 0;
    // Set for the tiles of a pattern whose content read context-fill or
    // context-stroke at this key: such tiles are told apart by their
    // marker's paint too.
    bool ReadsContextPaint = false;
    TMarroWebColor ContextFill, ContextStroke;
    bool HasContextFill = false, HasContextStroke = false;
    uint64_t Image = 0;
  };
  // At most this many bytes of tiles are kept; the oldest go first.
  static constexpr int64_t kPatternTileBytes = 64 << 20;
  // A tile of at most this many pixels, filling a shape at a size it has
  // filled one before, is rasterised whatever the shape's size: a hatch
  // that thousands of small regions share is drawn once, not in each.
  static constexpr double kReusedTilePixels = 256 * 256;
  // The tiles kept, oldest first, found by their keys: a drawing of many
  // shapes of distinct sizes keeps a tile for each.
  std::list<TPatternTile> PatternTiles;
  std::unordered_map<std::string, std::list<TPatternTile>::iterator> PatternTileIndex;
  int64_t PatternTileBytesHeld = 0;
  // The keys of the tiles that have filled a shape during one DrawInRect,
  // whether or not their pictures are kept.
  std::unordered_set<std::string> PatternTilesFilled;
  // The keys (without the context paint) of the tiles whose content read
  // the context paint during one DrawInRect.
  std::unordered_set<std::string> PatternTilesReadingContext;
  // Off only in tests: every shape then rasterises its tile anew and frees
  // it, the plain drawing that the tiles kept must equal.
  bool KeepPatternTiles = true;
  static std::string PatternTileKey(const TPatternTile& Tile);
  // The key of Pattern's tile of Width x Height units (PixelWidth x
  // PixelHeight pixels) drawn here, in the current context.
  TPatternTile PatternTileHere(const std::string& Pattern, float Width, float Height,
                               const TMarroMatrix& Content, bool HasContent, int32_t PixelWidth,
                               int32_t PixelHeight) const;
  static int64_t PatternTileBytes(const TPatternTile& Tile);
  uint64_t FindPatternTile(const std::string& Key) const;
  void KeepPatternTile(TPatternTile Tile);
  void DropPatternTile(std::list<TPatternTile>::iterator Tile);
  void FreePatternTiles();
  // Whether a tile of Width x Height units at X, Y in the current user
  // space covers PixelWidth x PixelHeight device pixels exactly, its
  // corners on whole device pixels.
  bool TileOnDevicePixels(float X, float Y, float Width, float Height, int32_t PixelWidth,
                          int32_t PixelHeight);
  void RenderPatternContent(TDOMElement* Element);
  static void InverseMapRect(const TMarroMatrix& Matrix, float& X, float& Y, float& W, float& H);

  // --- Text ---
  void EnsureFont(const TMarroSvgState& State);
  // Where DrawText puts the baseline of a run at Y, by the dominant
  // baseline, with the font of EnsureFont.
  float BaselineY(float Y, const TMarroSvgState& State) const;
  // The box DrawText paints a run in, its baseline at Y (left above right
  // when nothing): its glyphs' ink, the pen round them and its
  // decorations. False when that is not known.
  bool RunPaintBox(const std::string& Text, float X, float Y, const TMarroSvgState& State,
                   std::array<float, 4>& Box);
  TMarroWebColor GradientFirstColor(const std::string& Id);

  TMarroCanvas* Canvas = nullptr;
  uint64_t Font = 0;
  TMarroFontMetrics FontMetrics;
  std::string FontFamily;
  float FontSize = 0;
  int32_t FontWeight = 0;
  bool FontItalic = false;
  float MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  bool HasBounds = false;
  std::unordered_map<std::string, uint64_t> ImageCache;
  std::vector<bool> MaskStack;
  std::vector<TPathEntry> PathRecords;
  // Device pixels that paths, text and layers drawn in nested content
  // (NestedContent) may still cover during one DrawInRect: nested content
  // may paint each pixel of the drawing kCoverRepeats times over, so a
  // fan-out of shapes or layers that each cover the canvas ends there.
  static constexpr double kCoverRepeats = 100;
  double CoverBudget = INFINITY;
  double DrawingPixels = INFINITY;
  double DrawingRows = INFINITY;
  // What Cairo may still be asked to scan for paths of nested content
  // during one DrawInRect: about the steps of each path
  // plus the device pixels its edges run across and down, once for a fill
  // and twice for a stroke, and the pen's width at every step of a stroke,
  // all counted as if the drawing's longer side were kWorkSide pixels (or
  // less): a drawing shown larger may do as much more work as it needs.
  // About three seconds of work at that size, which drawings made to be
  // looked at (a sheet of a thousand 600-segment icons, a map of seventy
  // 1,000-segment regions, twenty thousand markers) stay far below, and a
  // fan-out of a scribble of hundreds of crossing segments reaches.
  static constexpr double kRasterWork = 20e6;
  static constexpr double kWorkSide = 1000;
  double RasterWork = INFINITY;
  // The same for paths long enough that the canvas scan-converts them
  // itself, in the cells their edges pass through (each pass: the fill, and
  // both sides of the stroke) and the cells of their box: about half a
  // second of work at that size, three hundred uses of a 1,500-point chart
  // line across a 1000 x 1000 drawing, and 90 of a 5,000-segment scribble
  // that crosses itself all over a 40 x 40 box.
  static constexpr double kCoverageWork = 25e6;
  double CoverageWork = INFINITY;
  // The steps of the outlines drawn in nested content
  // during one DrawInRect, scanned or painted through coverage the canvas
  // keeps: each costs its steps in building and handing over, whatever
  // the size it is shown at. About a second and a half of it: 100,000
  // instances of a 600-step outline.
  static constexpr double kOutlineSteps = 60e6;
  double OutlineSteps = INFINITY;
  // DrawInRect calls under way: the pattern tiles go when the outermost ends.
  int32_t DrawDepth = 0;
  // The drawing's longer side in device pixels over kWorkSide, at least 1.
  double WorkScale = 1;

 private:
  // True when the current path's, text's or layer's cover, about Area user
  // units within the box (Left, Top)-(Right, Bottom), fits the cover budget
  // (and spends it), or it is not nested content. Of the box, only what
  // the clip lets through is charged.
  bool SpendCover(double Area, double Left, double Top, double Right, double Bottom);
  // The user-space area of the box that the clip's box lets through.
  double ShownArea(double Left, double Top, double Right, double Bottom) const;
  // Spends the current path's work of RasterWork inside nested content,
  // or of CoverageWork when it is long; false (nothing spent) when it does
  // not fit or the path lies outside the clip. Nothing is spent either, and
  // Kept is set, where the canvas keeps the path's coverage for each way
  // State paints it: its mask is painted again, at the cost of its box.
  bool SpendRasterWork(const TMarroSvgState& State, bool& Kept);
  bool OutlineWithinBudget(const TOutlineCost& Cost, const TMarroSvgState& State) override;
  // True when an outline of that box painted with State cannot show.
  bool OutsideClip(const TOutlineCost& Cost, const TMarroSvgState& State);
  // The work an outline of that cost painted with State counts in the
  // budget Budget is set to: RasterWork or CoverageWork.
  double OutlineWork(const TOutlineCost& Cost, const TMarroSvgState& State, double*& Budget);
  // True when the canvas scan-converts an outline of Steps steps painted
  // with State itself, at a cost CoverageWork counts.
  bool ScanConvertedByCanvas(size_t Steps, const TMarroSvgState& State) const;
  // The user-space area the current path paints: its box, or less where
  // its outline (filled) or its length (stroked) says so.
  double PathCover(const TMarroSvgState& State) const;
  // The user-space area of the current path's box, as far as its pen reaches.
  double PathBox(const TMarroSvgState& State) const;
  void ExtendBounds(float X, float Y);
  void ResetPath();
  void StrokeSolid(const TMarroSvgState& State);
};

// Installs the canvas back end as the canvas's SVG renderer factory, so that
// .svg images and inline SVG draw. It runs by itself when a program linking
// the SVG library starts; calling it again puts it back after a test or a
// host replaced the factory.
void RegisterSvgCanvasRenderer();

}  // namespace marro
