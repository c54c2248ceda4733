// An svg element inside an HTML document. The parser builds ordinary
// elements for it and its descendants; this element is replaced: the first
// time it is measured or painted it writes its subtree back out as SVG text
// and hands that to an SVG renderer on the host's canvas, which from then on
// draws the picture into the content box. SMIL animations run on a timed
// cursor of the view.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroAnimationCursorBase;
class TMarroSvgRendererBase;

class TMarroElSvg : public TMarroHtmlTag {
 public:
  explicit TMarroElSvg(TMarroDocument* ADocument = nullptr);
  ~TMarroElSvg() override;

  bool IsReplaced() const override { return true; }
  // The renderer's intrinsic size; AvailableWidth is not used.
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;

  // Builds the renderer once; a failed attempt is not repeated.
  void BuildRenderer();
  // Appends Node and its subtree as SVG markup to Text.
  static void SerializeSvgNode(const TMarroElement& Node, std::string& Text);
  // Text with ", &, < and > as character references.
  static std::string XmlEscape(std::string_view Text);

  std::unique_ptr<TMarroSvgRendererBase> Renderer;
  float IntrinsicWidth = 0;
  float IntrinsicHeight = 0;
  bool RendererBuilt = false;
  TMarroAnimationCursorBase* AnimationCursor = nullptr;  // owned by the view
};

}  // namespace marro
