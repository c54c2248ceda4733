// What the computation of computed values needs of the element tree, its
// document and the document's host container.
//
// The document model sits above the style code, so the style code talks to it
// through these interfaces: the element classes implement TMarroStyledElement
// (which extends what var() needs, TMarroCssElement), the document
// TMarroStyleDocument and the host container TMarroStyleHost.
// Each operation has the meaning the document model gives it; only what
// computed values and backgrounds rely on is declared here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/font_description.h"
#include "marro/base/gradient_layer.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/css/css_element.h"
#include "marro/css/media_query.h"
#include "marro/css/style.h"

namespace marro {

class TMarroCssProperties;
struct TMarroBackgroundLayer;

// The painter's drawing handle, passed through to the host unchanged.
using TMarroPaintHandle = void*;

// The host container of a document, as far as computed values and
// backgrounds use it.
class TMarroStyleHost {
 public:
  virtual ~TMarroStyleHost() = default;

  // The size "medium" stands for, px.
  virtual float GetDefaultFontSize() = 0;
  // The family used when a document names none.
  virtual void GetDefaultFontName(std::string& Name) = 0;
  // Starts loading and caching an image; 0 when it cannot be had.
  virtual uint64_t LoadImage(const std::string& Url, const std::string& BaseUrl) = 0;
  // The intrinsic size (both 0 for an image not loaded) and, when the image
  // has one, its intrinsic ratio.
  virtual bool GetImageSizeAndRatio(const std::string& Url, const std::string& BaseUrl,
                                    TMarroSizeF& Size, bool& HasRatio, float& Ratio) = 0;
  // Paints the tile ImageRect, repeated as Layer.Repeat says, inside ClipBox
  // rounded by Radii. Image, when not 0, is drawn instead of looking up Url.
  virtual void DrawBackgroundImage(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                                   const std::string& Url, const std::string& BaseUrl,
                                   uint64_t Image, double Time) = 0;
  // Fills BorderBox rounded by Radii, clipped to ClipBox; nothing for alpha 0.
  virtual void DrawSolidColor(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                              const TMarroWebColor& Color) = 0;
  // Fill ImageRect once with the gradient, clipped to ClipBox rounded by Radii.
  virtual void DrawLinearGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                                  const TMarroLinearGradientLayer& Gradient) = 0;
  virtual void DrawRadialGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                                  const TMarroRadialGradientLayer& Gradient) = 0;
  virtual void DrawConicGradient(TMarroPaintHandle Handle, const TMarroBackgroundLayer& Layer,
                                 const TMarroConicGradientLayer& Gradient) = 0;
  // The values media queries and viewport units are evaluated against.
  virtual void GetMediaFeatures(TMarroMediaValues& Media) = 0;
};

// The document an element belongs to, as far as computed values use it.
class TMarroStyleDocument {
 public:
  virtual ~TMarroStyleDocument() = default;

  // The font for Description (created once per description key and shared)
  // and its metrics; 0 for size 0.
  virtual uint64_t GetFont(const TMarroFontDescription& Description,
                           TMarroFontMetrics& Metrics) = 0;
};

// How an element's property read is answered: from its declared value, from
// the parent's computed record, or (both none) from the caller's default.
struct TMarroPropertyRead {
  const TMarroPropertyValue* Declared = nullptr;
  const TMarroCssProperties* Parent = nullptr;
};

// An element whose computed values are computed.
//
// The property getters read the element's declared value when it has the
// kind the getter reads; otherwise, when the property is inherited or the
// declared value is the inherit marker and the element has a parent, the
// parent's computed value (Field maps a computed record to the field that
// holds the same property); otherwise Default. A declared value of another
// kind counts as not declared.
class TMarroStyledElement : public TMarroCssElement {
 public:
  // None for the root and a detached element.
  const TMarroStyledElement* GetCssParent() const override = 0;
  // The element's computed record; none for an element that has none.
  virtual TMarroCssProperties* GetCss() const = 0;
  // None for an element outside a document.
  virtual TMarroStyleDocument* GetDocument() const = 0;
  // The host container of the element's document; none without a document.
  virtual TMarroStyleHost* GetContainer() const = 0;
  // The element's declared style; none for an element that declares nothing.
  // Computing resolves its deferred values in place.
  TMarroStyle* GetDeclaredStyle() const override = 0;
  // Images, inline SVG and form controls.
  virtual bool IsReplaced() const = 0;

  bool IsRoot() const { return GetCssParent() == nullptr; }

  // The rule every getter follows, for a getter that reads values of Kind.
  TMarroPropertyRead ReadProperty(int32_t Id, TMarroPropertyValueKind Kind, bool Inherited) const;

  // Keyword indexes, bit sets and integers. For a one-byte field the caller
  // keeps the low byte.
  template <class Field>
  int32_t GetEnumProperty(int32_t Id, bool Inherited, int32_t Default, Field F) const {
    const TMarroPropertyRead R = ReadProperty(Id, pvkInteger, Inherited);
    if (R.Declared) return R.Declared->IntValue;
    if (R.Parent) return static_cast<int32_t>(F(*R.Parent));
    return Default;
  }
  template <class Field>
  TMarroCssLength GetLengthProperty(int32_t Id, bool Inherited, const TMarroCssLength& Default,
                                    Field F) const {
    const TMarroPropertyRead R = ReadProperty(Id, pvkLength, Inherited);
    if (R.Declared) return R.Declared->Length;
    if (R.Parent) return F(*R.Parent);
    return Default;
  }
  // The current-colour flag of a declared value is kept.
  template <class Field>
  TMarroWebColor GetColorProperty(int32_t Id, bool Inherited, const TMarroWebColor& Default,
                                  Field F) const {
    const TMarroPropertyRead R = ReadProperty(Id, pvkColor, Inherited);
    if (R.Declared) return R.Declared->Color;
    if (R.Parent) return F(*R.Parent);
    return Default;
  }
  template <class Field>
  std::string GetStringProperty(int32_t Id, bool Inherited, const std::string& Default,
                                Field F) const {
    const TMarroPropertyRead R = ReadProperty(Id, pvkString, Inherited);
    if (R.Declared) return std::string(R.Declared->Text());
    if (R.Parent) return F(*R.Parent);
    return Default;
  }
  template <class Field>
  float GetNumberProperty(int32_t Id, bool Inherited, float Default, Field F) const {
    const TMarroPropertyRead R = ReadProperty(Id, pvkNumber, Inherited);
    if (R.Declared) return R.Declared->Number;
    if (R.Parent) return F(*R.Parent);
    return Default;
  }
  // The declared style's own list (not a copy), or none when the property
  // holds no list. Never inherits.
  std::optional<std::span<const TMarroCssLength>> GetLengthListProperty(int32_t Id) const;
};

}  // namespace marro
