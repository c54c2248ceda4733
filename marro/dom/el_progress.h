// Progress bars and meters: replaced elements of intrinsic size 160 x 16
// that keep no state and read their numbers from the attributes each time
// they are drawn.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "marro/dom/html_tag.h"

namespace marro {

class TMarroCanvas;

// A numeric attribute: trimmed of HTML white space, cut to its leading run
// of digits and dots and read as a decimal number. An absent, empty or
// unreadable value gives Default and Present false; a sign, an exponent or
// a unit ends the number, so "-1" reads as absent and "50%" as 50.
float ReadNumberAttr(const TMarroElement& Element, std::string_view Name, float Default,
                     bool* Present = nullptr);

// The shapes progress bars and meters are made of, on a box C.
void DrawTrack(TMarroCanvas& Canvas, const TMarroPosition& C, float Radius);
// Fraction of C's width from the left, at least 2 x Radius wide; nothing for
// a fraction of 0 or less.
void DrawBar(TMarroCanvas& Canvas, const TMarroPosition& C, float Fraction, float Radius,
             const TMarroWebColor& Color);
// A clip in the shape of a pill (a rectangle with fully rounded ends).
void PushPillClip(TMarroCanvas& Canvas, const TMarroPosition& C);
// Diagonal stripes inside the pill: the indeterminate look.
void DrawStripes(TMarroCanvas& Canvas, const TMarroPosition& C, const TMarroWebColor& Color);

class TMarroElProgress : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  // A bar of value / max, or stripes when value is absent.
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;
};

class TMarroElMeter : public TMarroHtmlTag {
 public:
  using TMarroHtmlTag::TMarroHtmlTag;

  bool IsReplaced() const override { return true; }
  TMarroSizeF GetContentSize(float AvailableWidth) override;
  // A bar coloured by where the value lies against low, high and optimum.
  void Draw(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
            TMarroRenderItem* Item) override;
  std::unique_ptr<TMarroRenderItem> CreateRenderItem(TMarroRenderItem* ParentItem) override;
  void DumpGetName(std::string& Name) const override;

  // The bar's colour for the meter's current attributes (green, yellow or
  // red), and its fraction of the track.
  TMarroWebColor GetBarColor(float& Fraction) const;
};

}  // namespace marro
