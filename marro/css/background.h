// The computed background of an element and the code that paints it: for
// each layer the geometry (border, padding and content boxes, corner radii,
// clip box, origin box, tile size and position) goes into a
// TMarroBackgroundLayer that the host container draws from, as a colour, an
// image or a gradient built for the tile.
//
// Painting code asks for GetLayerCount, then, for each index from the last
// down to 0, GetLayer and DrawLayer: the colour is painted first and the first
// image last, on top.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "marro/base/borders.h"
#include "marro/base/css_length.h"
#include "marro/base/gradient_layer.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/css/gradient.h"

namespace marro {

class TMarroStyledElement;
class TMarroStyleHost;
using TMarroPaintHandle = void*;

// The geometry of one layer.
struct TMarroBackgroundLayer {
  TMarroPosition BorderBox;
  // The element's corner radii resolved against the border box.
  TMarroBorderRadii Radii;
  // The area the layer is painted in.
  TMarroPosition ClipBox;
  // The origin box at first; for an image or gradient layer finally one tile.
  TMarroPosition ImageRect;
  uint8_t Attachment = 0;  // 0 scroll, 1 fixed
  uint8_t Repeat = 0;      // 0 repeat, 1 repeat-x, 2 repeat-y, 3 no-repeat
  bool IsRoot = false;
};

void InitBackgroundLayer(TMarroBackgroundLayer& Layer);

// What a layer reads of the render item being painted.
struct TMarroBackgroundBox {
  TMarroMargins Padding;
  TMarroMargins Borders;
};

// Short-lived descriptions of a layer handed to the host.
class TMarroBackgroundImage {
 public:
  std::string Url;
  std::string BaseUrl;
};

class TMarroBackgroundColor {
 public:
  TMarroWebColor Color;
};

// Layer kinds.
enum TMarroBackgroundLayerKind : int32_t {
  blkNothing = 0,
  blkColor = 1,
  blkImage = 2,
  blkLinearGradient = 3,
  blkRadialGradient = 4,
  blkConicGradient = 5,
};

// Keyword indexes of background-clip and background-origin.
inline constexpr int32_t kBackgroundBorderBox = 0;
inline constexpr int32_t kBackgroundPaddingBox = 1;
inline constexpr int32_t kBackgroundContentBox = 2;

// The lists are independent in length; layer i uses item i modulo a list's
// length.
class TMarroBackground {
 public:
  TMarroBackground() = default;
  TMarroBackground(const TMarroBackground&) = delete;
  TMarroBackground& operator=(const TMarroBackground&) = delete;

  // One per layer, as declared; shared with the backgrounds of the elements
  // computed just before that read the same declared images (siblings
  // whose rule gives them thousands of gradient layers parse them once).
  std::vector<std::shared_ptr<const TMarroImage>> Images;
  std::string BaseUrl;  // the image URLs resolve against it
  TMarroWebColor Color;
  std::vector<int32_t> Attachments;  // "scroll;fixed"
  std::vector<TMarroCssLength> PositionsX;
  std::vector<TMarroCssLength> PositionsY;
  std::vector<TMarroCssSize> Sizes;
  std::vector<int32_t> Repeats;  // "repeat;repeat-x;repeat-y;no-repeat"
  std::vector<int32_t> Clips;    // "border-box;padding-box;content-box"
  std::vector<int32_t> Origins;  // same list

  // False when the colour has alpha; else true unless some image is not
  // empty.
  bool IsEmpty() const;
  // The images, plus one for a colour other than (0, 0, 0, 0).
  int32_t GetLayerCount() const;
  // The colour layer is the one after the last image.
  int32_t GetLayerKind(int32_t Index) const;
  // For a url image; else none.
  std::unique_ptr<TMarroBackgroundImage> GetImageLayer(int32_t Index) const;
  // For the colour layer; else none.
  std::unique_ptr<TMarroBackgroundColor> GetColorLayer(int32_t Index) const;

  // The geometry of layer Index for an element whose content box, in
  // painting coordinates, is ContentBox. Viewport, when given, is the origin
  // box of a fixed layer of the root. False when Index is out of range.
  bool GetLayer(int32_t Index, const TMarroPosition& ContentBox, const TMarroStyledElement& Element,
                const TMarroBackgroundBox& Box, TMarroBackgroundLayer& Layer,
                const TMarroPosition* Viewport) const;
  // Hands layer Index to the host. CurrentColor is what currentcolor
  // gradient stops take.
  void DrawLayer(int32_t Index, TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                 TMarroStyleHost& Container, const TMarroWebColor& CurrentColor) const;

  // The paint-ready gradient of layer Index for the tile Layer.ImageRect;
  // none when the image is not a gradient of that family or has no usable
  // stops.
  std::unique_ptr<TMarroLinearGradientLayer> CreateLinearGradientLayer(
      int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const;
  std::unique_ptr<TMarroRadialGradientLayer> CreateRadialGradientLayer(
      int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const;
  std::unique_ptr<TMarroConicGradientLayer> CreateConicGradientLayer(
      int32_t Index, const TMarroBackgroundLayer& Layer, const TMarroWebColor& CurrentColor) const;

 private:
  // The gradient of image Index, or none.
  const TMarroGradient* GradientAt(int32_t Index) const;
};

// ---------------------------------------------------------------------------
// Paint-ready gradients: colour points and geometry

// The position of a stop or hint as a fraction of the gradient line; lengths
// are px by now.
float StopPosition(const TMarroCssLength& Length, float LineLength);
// Fills Target.ColorPoints from Stops: positions fixed up, hints clamped,
// the ends of a non-repeating gradient completed, fades to transparent kept
// from greying, repeating gradients unrolled over 0..1. False when FunctionId
// is not a gradient function or there is no colour stop.
bool BuildColorPoints(TMarroGradientBase& Target, float LineLength, int32_t FunctionId,
                      const std::vector<std::unique_ptr<TMarroGradientColorStop>>& Stops,
                      const TMarroWebColor& CurrentColor);
// A transparent point takes the colour of its neighbour; one in the middle
// becomes two, one toward each neighbour.
void SplitTransparentColorPoints(TMarroGradientBase& Target);
// The alpha-weighted average colour of the points, each segment weighted by
// its share of Span.
TMarroWebColor AverageColor(const std::vector<TMarroColorPoint>& Points, float Span);
// Repeats the pattern of a repeating gradient until it covers 0..1.
void ExpandRepeatingPoints(std::vector<TMarroColorPoint>& Points, float LineLength);
// The gradient line of Angle (degrees) in a box of Size with its top-left
// corner at 0, 0.
void LinearGradientLine(float Angle, TMarroSizeF Size, TMarroPointF& Start, TMarroPointF& End);
// The centre of a radial or conic gradient in Rect.
void RadialCenter(const TMarroGradient& Gradient, const TMarroPosition& Rect, float& X, float& Y);
// The farthest (or closest) corner of Rect from Center, minus Center.
TMarroPointF CornerOffset(TMarroPointF Center, const TMarroPosition& Rect, bool Farthest);
// The radii of the ellipse of axis ratio Ratio through Offset.
TMarroPointF EllipseThroughCorner(TMarroPointF Offset, float Ratio);
// A / B when both exceed 0.01, else 1.
float SafeRatio(float A, float B);
float PointDistance(TMarroPointF P, TMarroPointF Q);

}  // namespace marro
