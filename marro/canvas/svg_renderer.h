// The SVG renderer as the canvas sees it: an object that parses one SVG
// document and draws it through the canvas it was made for. The renderer
// itself lives in the SVG library, which sits above the canvas and installs
// its factory here; until it does, canvases load no SVG images.
#pragma once

#include <cstdint>
#include <memory>

#include "marro/base/web_color.h"

namespace marro {

class TMarroCanvas;

class TMarroSvgRendererBase {
 public:
  TMarroSvgRendererBase() = default;
  virtual ~TMarroSvgRendererBase() = default;
  TMarroSvgRendererBase(const TMarroSvgRendererBase&) = delete;
  TMarroSvgRendererBase& operator=(const TMarroSvgRendererBase&) = delete;

  // Parses Length bytes of UTF-8 SVG text. True when a document was loaded;
  // Width and Height are its size in px (both 0 before parsing starts, so a
  // failure leaves them 0 or what was read before it failed).
  virtual bool LoadFromText(const char* Data, int32_t Length, float& Width, float& Height) = 0;
  // True when the loaded document has no intrinsic aspect ratio to keep.
  virtual bool RatioDisabled() = 0;
  // The document's width divided by its height as the renderer holds them; 0
  // when that height is not positive.
  virtual float GetAspectRatio() = 0;
  // Draws the loaded document into the rectangle through the renderer's
  // canvas: translated to (X, Y), the view box scaled uniformly and centred.
  virtual void DrawInRect(float X, float Y, float W, float H) = 0;
  // Changes whenever what DrawInRect draws may change while the document
  // stays (another current colour or animation time, another document).
  virtual uint64_t DrawingRevision() const { return 0; }
  // The colour that currentColor stands for.
  virtual void SetCurrentColor(const TMarroWebColor&) {}
  // The host runs the animation clock: the document time, in seconds, for
  // the next drawing. A renderer without animations ignores it.
  virtual void SetAnimationTime(double) {}
  virtual bool HasAnimations() const { return false; }
  // The earliest begin and the latest end of the animations, in seconds.
  virtual double GetAnimationStartTime() const { return 0; }
  virtual double GetAnimationEndTime() const { return 0; }
};

// Makes the renderer that draws on Canvas (the SVG library's canvas back end).
using TMarroSvgRendererFactory = std::unique_ptr<TMarroSvgRendererBase> (*)(TMarroCanvas& Canvas);

// Installs the factory for the whole process; nullptr removes it. The SVG
// library calls this once before canvases load SVG images.
void SetSvgRendererFactory(TMarroSvgRendererFactory Factory);

// A renderer on Canvas, or nullptr while no factory is installed.
std::unique_ptr<TMarroSvgRendererBase> CreateSvgCanvasRenderer(TMarroCanvas& Canvas);

}  // namespace marro
