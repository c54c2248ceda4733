// Embedded pictures: img, and video and audio shown as a still picture (a
// media element's src, or its poster). Both are replaced elements: the host
// loads the picture, layout sizes the box from the picture's intrinsic size,
// and the element paints the picture scaled into its content box, or its alt
// text when the picture cannot be had. Animated pictures run on a cursor the
// host's view owns; the element keeps it only to stop it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroAnimationCursorBase;

class TMarroElImage : public TMarroHtmlTag {
 public:
  explicit TMarroElImage(TMarroDocument* ADocument = nullptr);
  ~TMarroElImage() override;

  // Loads the picture before layout and starts its animation.
  void ComputeStyles(bool Recurse) override;
  bool IsReplaced() const override { return true; }
  // src and alt, then the presentational hints.
  void ParseAttributes() override;
  // width, height, hspace, vspace and align as declared values.
  void DeclareHints() override;
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // The legacy align attribute (whole value, ASCII case-insensitive) as a
  // float or vertical-align declaration; other values add nothing.
  void MapAlignAttribute(std::string_view Value);
  void StartImageAnimation();
  void StopImageAnimation();
  // Alt broken at blanks into lines (joined by "\n") no wider than MaxWidth
  // where the words allow; Count is the number of lines.
  std::string WrapAltText(float MaxWidth, int32_t& Count);

  std::string Src;
  std::string Alt;
  TMarroAnimationCursorBase* AnimationCursor = nullptr;  // owned by the view
  std::string AnimationUrl;
};

class TMarroElVideo : public TMarroElImage {
 public:
  using TMarroElImage::TMarroElImage;

  // The image's attributes; without a src the poster is the picture.
  void ParseAttributes() override;
  void DumpGetName(std::string& Name) const override;
};

}  // namespace marro
