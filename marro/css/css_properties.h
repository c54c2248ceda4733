// The computed style of one element: every property layout, painting, the
// element classes and the inline SVG code read, in a fixed record.
//
// Every element owns one. After it has merged its declared style and resolved
// var(), it calls Compute, which fills the record property by property from
// the declared value, else the parent's computed field (inherited properties
// and the inherit marker), else the initial value; along the way it
// blockifies the display type, computes the font, converts font- and
// viewport-relative lengths to px, computes the background, the flex and grid
// properties and parses the transform list. Parents are computed before their
// children, since inheritance reads the parent's finished record.
//
// Enumeration fields hold the 0-based index of the keyword in the property's
// keyword list (GetKeywordList).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "marro/base/borders.h"
#include "marro/base/css_length.h"
#include "marro/base/types.h"
#include "marro/base/web_color.h"
#include "marro/css/background.h"
#include "marro/css/media_query.h"
#include "marro/css/style_element.h"
#include "marro/css/transform_list.h"

namespace marro {

// Left, right, top, bottom: the side order of TMarroMargins.
struct TMarroCssMargins {
  TMarroCssLength Left;
  TMarroCssLength Right;
  TMarroCssLength Top;
  TMarroCssLength Bottom;
};

struct TMarroCssOffsets {
  TMarroCssLength Left;
  TMarroCssLength Top;
  TMarroCssLength Right;
  TMarroCssLength Bottom;
};

// What font- and viewport-relative units need besides the element's own font.
struct TMarroLengthContext {
  TMarroStyleHost* Container = nullptr;
  float RootFontSize = 0;
  // As the host fills it; Width and Height are the viewport vw and vh use.
  TMarroMediaValues Media;
};

// Display keyword indexes.
enum TMarroDisplay : uint8_t {
  mdNone = 0,
  mdBlock = 1,
  mdInline = 2,
  mdInlineBlock = 3,
  mdInlineTable = 4,
  mdListItem = 5,
  mdTable = 6,
  mdTableCaption = 7,
  mdTableCell = 8,
  mdTableColumn = 9,
  mdTableColumnGroup = 10,
  mdTableFooterGroup = 11,
  mdTableHeaderGroup = 12,
  mdTableRow = 13,
  mdTableRowGroup = 14,
  mdInlineText = 15,
  mdFlex = 16,
  mdInlineFlex = 17,
  mdGrid = 18,
  mdInlineGrid = 19,
  mdFlowRoot = 20,
};

// Position keyword indexes.
enum TMarroPositionKind : uint8_t {
  mpStatic = 0,
  mpRelative = 1,
  mpAbsolute = 2,
  mpFixed = 3,
  mpSticky = 4,
};

class TMarroCssProperties {
 public:
  TMarroCssProperties();
  ~TMarroCssProperties();
  TMarroCssProperties(const TMarroCssProperties&) = delete;
  TMarroCssProperties& operator=(const TMarroCssProperties&) = delete;

  uint8_t Position = 0;
  uint8_t Display = mdInline;
  uint8_t Visibility = 0;
  uint8_t UserSelect = 0;
  uint8_t TextAlign = 0;
  uint8_t Overflow = 0;
  uint8_t OverflowX = 0;
  uint8_t WhiteSpace = 0;
  uint8_t Appearance = 0;
  uint8_t BoxSizing = 0;
  uint8_t VerticalAlign = 0;
  uint8_t Float = 0;
  uint8_t Clear = 0;
  uint8_t TextTransform = 0;
  uint8_t OverflowWrap = 0;
  uint8_t BorderCollapse = 1;  // separate
  uint8_t TableLayout = 0;
  uint8_t CaptionSide = 0;
  uint8_t ListStyleType = 0;
  uint8_t ListStylePosition = 1;  // outside
  uint8_t FontStyle = 0;
  uint8_t FontVariant = 0;
  uint8_t FlexDirection = 0;
  uint8_t FlexWrap = 0;
  uint8_t JustifyContent = 1;  // flex-start
  uint8_t AlignItems = 2;      // stretch
  uint8_t AlignSelf = 0;
  uint8_t AlignContent = 7;  // stretch
  uint8_t JustifyItems = 1;
  uint8_t JustifySelf = 0;
  TMarroCssLength Width;
  TMarroCssLength Height;
  TMarroCssLength MinWidth;
  TMarroCssLength MinHeight;
  TMarroCssLength MaxWidth;
  TMarroCssLength MaxHeight;
  TMarroCssLength TextIndent;
  TMarroCssLength BorderSpacingX;
  TMarroCssLength BorderSpacingY;
  // px as a bare number, 0 to 10000.
  TMarroCssLength FontSize;
  // 1 to 1000 as a bare number.
  TMarroCssLength FontWeight;
  TMarroCssLength TextDecorationThickness;
  TMarroCssLength ZIndex;
  TMarroCssLength FlexBasis;
  TMarroCssLength RowGap;
  TMarroCssLength ColumnGap;
  // Absolute lengths in px, repeat() expanded, minmax(a, b) as the marker
  // keyword followed by a and b; none when not declared.
  std::unique_ptr<std::vector<TMarroCssLength>> GridTemplateColumns;
  std::unique_ptr<std::vector<TMarroCssLength>> GridTemplateRows;
  TMarroCssLength GridColumnStart;
  TMarroCssLength GridColumnEnd;
  TMarroCssLength GridRowStart;
  TMarroCssLength GridRowEnd;
  TMarroCssMargins Margins;
  TMarroCssMargins Paddings;
  TMarroCssBorders Borders;
  TMarroCssOffsets Offsets;
  float OutlineWidth = 0;  // px
  uint8_t OutlineStyle = 0;
  TMarroWebColor OutlineColor;
  TMarroWebColor Color;
  TMarroWebColor TextDecorationColor;
  TMarroWebColor TextEmphasisColor;
  float Opacity = 1;
  float FlexGrow = 0;
  float FlexShrink = 1;
  float AspectRatio = 0;           // 0: none
  int32_t TextDecorationLine = 0;  // underline 1, overline 2, line-through 4
  int32_t Order = 0;
  uint64_t Font = 0;  // the document's font handle; 0 none
  std::string FontFamily;
  TMarroFontMetrics FontMetrics;
  uint8_t TextDecorationStyle = 0;
  std::string TextEmphasisStyle;
  int32_t TextEmphasisPosition = 0;
  std::unique_ptr<TMarroBackground> Background;
  std::string ListStyleImage;
  std::string ListStyleImageBaseUrl;
  std::string Content;
  std::string Cursor;
  std::string Transform;        // as declared
  std::string TransformOrigin;  // as declared
  TMarroTransformOps TransformOps;
  TMarroCssLength TransformOriginX;
  TMarroCssLength TransformOriginY;
  TMarroCssLength LineHeight;
  float LineHeightPx = 0;  // the used line height
  // Points into Compute's own frame while it runs; none otherwise.
  const TMarroLengthContext* LengthContext = nullptr;

  // Fills the record for Element, which owns it. Document may be none (no
  // font handle then).
  void Compute(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  // The steps of Compute.
  void ComputeFont(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  void ComputeBackground(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  void ComputeFlex(const TMarroStyledElement& Element);
  void ComputeGrid(const TMarroStyledElement& Element);

  float GetFontSize() const { return FontSize.Value(); }
  void SetFontSize(float Px) { FontSize.Init(Px, cssUnitsNone); }
  // The larger of the font's height and the computed line height.
  float GetLineHeight() const;
  // Saturated to -2147483647 .. 2147483647; auto gives 0.
  int32_t GetZIndex() const;
  bool HasTransform() const { return !TransformOps.empty(); }
};

// The host container, root font size and media values for Element. rem in the
// root element itself means the host's default size.
void InitLengthContext(const TMarroStyledElement& Element, TMarroLengthContext& Context);
// The length in px; percentages, fr and bare numbers come back as their
// number, calc values as their px part, keywords as 0.
float LengthToPx(const TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                 const TMarroLengthContext& Context);
// Leaves keywords, px, percentages, fr, bare numbers and calc values alone
// (repairing a non-finite or huge px value); converts every other unit to px.
void NormalizeLength(TMarroCssLength& Length, const TMarroFontMetrics& Metrics,
                     const TMarroLengthContext& Context);
// A border width in whole px: values between 0 and 1 become 1, others are
// floored. Keywords and percentages are left alone.
void BorderWidthToPx(const TMarroCssProperties& Properties, TMarroCssLength& Length,
                     const TMarroStyledElement& Element);

// The colour getter, with currentcolor replaced by the record's Color.
template <class Field>
void ResolveColorProperty(const TMarroCssProperties& Properties, TMarroWebColor& Color,
                          const TMarroStyledElement& Element, int32_t Id, bool Inherited,
                          const TMarroWebColor& Default, Field F) {
  Color = Element.GetColorProperty(Id, Inherited, Default, F);
  if (Color.IsCurrentColor) Color = Properties.Color;
}

// Dest becomes a copy of Source's items in order.
void CopyIntegerList(std::span<const int32_t> Source, std::vector<int32_t>& Dest);
void CopyLengthList(std::span<const TMarroCssLength> Source, std::vector<TMarroCssLength>& Dest);
void CopySizeList(std::span<const TMarroCssSize> Source, std::vector<TMarroCssSize>& Dest);

}  // namespace marro
