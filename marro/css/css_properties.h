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

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

  bool operator==(const TMarroCssMargins&) const = default;
};

struct TMarroCssOffsets {
  TMarroCssLength Left;
  TMarroCssLength Top;
  TMarroCssLength Right;
  TMarroCssLength Bottom;

  bool operator==(const TMarroCssOffsets&) const = default;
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

// Storage for one group of a record's fields. Having none stands for the
// group's initial values; storage may be shared by the records of several
// elements that hold equal values, and a record writing to shared storage
// first makes a copy of its own. Sharing never shows to readers.
template <class T>
class TMarroCssGroup {
 public:
  TMarroCssGroup() = default;
  TMarroCssGroup(const TMarroCssGroup& Other) noexcept : Block_(Other.Block_) { Retain(); }
  TMarroCssGroup& operator=(const TMarroCssGroup& Other) noexcept {
    if (Block_ != Other.Block_) {
      Release();
      Block_ = Other.Block_;
      Retain();
    }
    return *this;
  }
  ~TMarroCssGroup() { Release(); }

  const T& Get() const { return Block_ ? Block_->Value : Initial(); }
  // Storage of this record's own, holding the values it held.
  T& Mutable() {
    if (!Block_) {
      Block_ = new TBlock(Initial());
    } else if (Block_->Refs.load(std::memory_order_acquire) != 1) {
      TBlock* Copy = new TBlock(Block_->Value);
      Release();
      Block_ = Copy;
    }
    return Block_->Value;
  }
  // After writing: values equal to the initial ones need no storage, and
  // values equal to those of Parent, or of one of the storages settled last
  // on this thread (a sibling's, usually), share that storage.
  void Settle(const TMarroCssGroup* Parent) {
    if (!Block_) return;
    const T& Value = Block_->Value;
    if (Value == Initial()) {
      Release();
      return;
    }
    if (Parent && Parent->Block_ && Parent->Block_ != Block_ && Parent->Block_->Value == Value) {
      *this = *Parent;
      return;
    }
    TRecent& Recent = Last();
    for (const TMarroCssGroup& Slot : Recent.Slots) {
      if (Slot.Block_ == Block_) return;
      if (Slot.Block_ && Slot.Block_->Value == Value) {
        *this = Slot;
        return;
      }
    }
    Recent.Slots[Recent.Next] = *this;
    Recent.Next = (Recent.Next + 1) % kRecentCount;
  }
  static const T& Initial() {
    static const T Value{};
    return Value;
  }
  // Values of one of the storages settled last on this thread for which
  // Match holds; none when there is none.
  template <class TMatch>
  static const T* FindRecent(const TMatch& Match) {
    for (const TMarroCssGroup& Slot : Last().Slots)
      if (Slot.Block_ && Match(Slot.Block_->Value)) return &Slot.Block_->Value;
    return nullptr;
  }

 private:
  struct TBlock {
    explicit TBlock(const T& AValue) : Value(AValue) {}
    std::atomic<uint32_t> Refs{1};
    T Value;
  };

  void Retain() {
    if (Block_) Block_->Refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() {
    if (Block_ && Block_->Refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete Block_;
    Block_ = nullptr;
  }
  // More than one, so that siblings whose children are computed between
  // them (a paragraph, its ::before, the next paragraph) still find each
  // other's.
  static constexpr size_t kRecentCount = 4;
  struct TRecent {
    TMarroCssGroup Slots[kRecentCount];
    size_t Next = 0;
  };
  static TRecent& Last() {
    thread_local TRecent Recent;
    return Recent;
  }

  TBlock* Block_ = nullptr;
};

// The font fields a text run takes from its parent.
struct TMarroCssFontValues {
  // px as a bare number, 0 to 10000.
  TMarroCssLength FontSize;
  TMarroFontMetrics FontMetrics;
  TMarroCssLength LineHeight;
  float LineHeightPx = 0;  // the used line height

  bool operator==(const TMarroCssFontValues&) const = default;
};

// The text fields, inherited for the most part.
struct TMarroCssTextValues {
  TMarroCssLength TextIndent;
  TMarroCssLength BorderSpacingX;
  TMarroCssLength BorderSpacingY;
  // 1 to 1000 as a bare number.
  TMarroCssLength FontWeight;
  TMarroCssLength TextDecorationThickness;
  TMarroWebColor TextDecorationColor;
  TMarroWebColor TextEmphasisColor;
  int32_t TextDecorationLine = 0;  // underline 1, overline 2, line-through 4
  int32_t TextEmphasisPosition = 0;
  std::string FontFamily;
  std::string TextEmphasisStyle;
  std::string ListStyleImage;
  std::string ListStyleImageBaseUrl;
  std::string Cursor;

  // The colours' current-colour flags count too.
  bool operator==(const TMarroCssTextValues& Other) const;
};

// Sizes, margins and paddings.
struct TMarroCssBoxValues {
  TMarroCssLength Width;
  TMarroCssLength Height;
  TMarroCssLength MinWidth;
  TMarroCssLength MinHeight;
  TMarroCssLength MaxWidth;
  TMarroCssLength MaxHeight;
  TMarroCssMargins Margins;
  TMarroCssMargins Paddings;

  bool operator==(const TMarroCssBoxValues&) const = default;
};

// Borders and the outline.
struct TMarroCssBorderValues {
  TMarroCssBorders Borders;
  float OutlineWidth = 0;  // px
  TMarroWebColor OutlineColor;

  // The colours' current-colour flags count too.
  bool operator==(const TMarroCssBorderValues& Other) const;
};

// A transform as declared with its operations, held once by all the records
// that take it from one another (siblings whose rule gives them a transform
// of thousands of functions neither copy nor parse it each).
class TMarroCssTransform {
 public:
  const std::string& Text() const { return Data_ ? Data_->Text : Empty().Text; }
  const TMarroTransformOps& Ops() const { return Data_ ? Data_->Ops : Empty().Ops; }
  // Text and the operations it gives.
  void Set(std::string Text);
  bool operator==(const TMarroCssTransform& Other) const {
    return Data_ == Other.Data_ || Text() == Other.Text();
  }

 private:
  struct TData {
    std::string Text;
    TMarroTransformOps Ops;
  };
  static const TData& Empty();
  std::shared_ptr<const TData> Data_;
};

// What only some boxes set: offsets and z-index, the flex and grid fields,
// generated content and transforms.
struct TMarroCssRareValues {
  float Opacity = 1;
  TMarroCssOffsets Offsets;
  TMarroCssLength ZIndex;
  TMarroCssLength FlexBasis;
  TMarroCssLength RowGap;
  TMarroCssLength ColumnGap;
  float FlexGrow = 0;
  float FlexShrink = 1;
  float AspectRatio = 0;  // 0: none
  int32_t Order = 0;
  // Absolute lengths in px, repeat() expanded, minmax(a, b) as the marker
  // keyword followed by a and b; none when not declared.
  std::optional<std::vector<TMarroCssLength>> GridTemplateColumns;
  std::optional<std::vector<TMarroCssLength>> GridTemplateRows;
  TMarroCssLength GridColumnStart;
  TMarroCssLength GridColumnEnd;
  TMarroCssLength GridRowStart;
  TMarroCssLength GridRowEnd;
  std::string Content;
  TMarroCssTransform Transform;
  std::string TransformOrigin;  // as declared
  TMarroCssLength TransformOriginX;
  TMarroCssLength TransformOriginY;

  bool operator==(const TMarroCssRareValues&) const = default;
};

// The background record of the properties. A record whose background was
// computed from nothing holds none: it reads as that computed default.
// Records copied from one another (cells styled alike) read one background
// until one of them computes its own again.
class TMarroCssBackground {
 public:
  const TMarroBackground* get() const { return Own_ ? Own_.get() : &Default(); }
  const TMarroBackground* operator->() const { return get(); }
  const TMarroBackground& operator*() const { return *get(); }
  explicit operator bool() const { return true; }
  friend bool operator==(const TMarroCssBackground&, std::nullptr_t) { return false; }

  // A background of the record's own for Compute to fill in whole: the one
  // it holds when no other record reads it, else a new one.
  TMarroBackground& Refill();
  void Reset() { Own_.reset(); }
  // Both read one background, or equal ones (their images the same ones).
  bool Same(const TMarroCssBackground& Other) const;
  // What Compute gives when no background property is declared.
  static const TMarroBackground& Default();

 private:
  std::shared_ptr<TMarroBackground> Own_;
};

// The fields of the record. The one-byte keyword fields, the colour, the
// font handle and a few numbers are held in the record itself; the other
// fields are held in groups (above) that cost nothing while they hold their
// initial values and are shared between elements with equal values.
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
  uint8_t OutlineStyle = 0;
  uint8_t TextDecorationStyle = 0;
  TMarroWebColor Color;
  uint64_t Font = 0;  // the document's font handle; 0 none
  // Points into Compute's own frame while it runs; none otherwise.
  const TMarroLengthContext* LengthContext = nullptr;
  TMarroCssBackground Background;

  // The grouped fields.
  const TMarroCssLength& FontSize() const { return Font_.Get().FontSize; }
  const TMarroFontMetrics& FontMetrics() const { return Font_.Get().FontMetrics; }
  const TMarroCssLength& LineHeight() const { return Font_.Get().LineHeight; }
  float LineHeightPx() const { return Font_.Get().LineHeightPx; }

  const TMarroCssLength& TextIndent() const { return Text_.Get().TextIndent; }
  const TMarroCssLength& BorderSpacingX() const { return Text_.Get().BorderSpacingX; }
  const TMarroCssLength& BorderSpacingY() const { return Text_.Get().BorderSpacingY; }
  const TMarroCssLength& FontWeight() const { return Text_.Get().FontWeight; }
  const TMarroCssLength& TextDecorationThickness() const {
    return Text_.Get().TextDecorationThickness;
  }
  const TMarroWebColor& TextDecorationColor() const { return Text_.Get().TextDecorationColor; }
  const TMarroWebColor& TextEmphasisColor() const { return Text_.Get().TextEmphasisColor; }
  int32_t TextDecorationLine() const { return Text_.Get().TextDecorationLine; }
  int32_t TextEmphasisPosition() const { return Text_.Get().TextEmphasisPosition; }
  const std::string& FontFamily() const { return Text_.Get().FontFamily; }
  const std::string& TextEmphasisStyle() const { return Text_.Get().TextEmphasisStyle; }
  const std::string& ListStyleImage() const { return Text_.Get().ListStyleImage; }
  const std::string& ListStyleImageBaseUrl() const { return Text_.Get().ListStyleImageBaseUrl; }
  const std::string& Cursor() const { return Text_.Get().Cursor; }

  const TMarroCssLength& Width() const { return Box_.Get().Width; }
  const TMarroCssLength& Height() const { return Box_.Get().Height; }
  const TMarroCssLength& MinWidth() const { return Box_.Get().MinWidth; }
  const TMarroCssLength& MinHeight() const { return Box_.Get().MinHeight; }
  const TMarroCssLength& MaxWidth() const { return Box_.Get().MaxWidth; }
  const TMarroCssLength& MaxHeight() const { return Box_.Get().MaxHeight; }
  const TMarroCssMargins& Margins() const { return Box_.Get().Margins; }
  const TMarroCssMargins& Paddings() const { return Box_.Get().Paddings; }

  const TMarroCssBorders& Borders() const { return Border_.Get().Borders; }
  float OutlineWidth() const { return Border_.Get().OutlineWidth; }
  const TMarroWebColor& OutlineColor() const { return Border_.Get().OutlineColor; }

  float Opacity() const { return Rare_.Get().Opacity; }
  const TMarroCssOffsets& Offsets() const { return Rare_.Get().Offsets; }
  const TMarroCssLength& ZIndex() const { return Rare_.Get().ZIndex; }
  const TMarroCssLength& FlexBasis() const { return Rare_.Get().FlexBasis; }
  const TMarroCssLength& RowGap() const { return Rare_.Get().RowGap; }
  const TMarroCssLength& ColumnGap() const { return Rare_.Get().ColumnGap; }
  float FlexGrow() const { return Rare_.Get().FlexGrow; }
  float FlexShrink() const { return Rare_.Get().FlexShrink; }
  float AspectRatio() const { return Rare_.Get().AspectRatio; }
  int32_t Order() const { return Rare_.Get().Order; }
  // None when not declared.
  const std::vector<TMarroCssLength>* GridTemplateColumns() const {
    return OptionalList(Rare_.Get().GridTemplateColumns);
  }
  const std::vector<TMarroCssLength>* GridTemplateRows() const {
    return OptionalList(Rare_.Get().GridTemplateRows);
  }
  const TMarroCssLength& GridColumnStart() const { return Rare_.Get().GridColumnStart; }
  const TMarroCssLength& GridColumnEnd() const { return Rare_.Get().GridColumnEnd; }
  const TMarroCssLength& GridRowStart() const { return Rare_.Get().GridRowStart; }
  const TMarroCssLength& GridRowEnd() const { return Rare_.Get().GridRowEnd; }
  const std::string& Content() const { return Rare_.Get().Content; }
  const std::string& Transform() const { return Rare_.Get().Transform.Text(); }
  const std::string& TransformOrigin() const { return Rare_.Get().TransformOrigin; }
  const TMarroTransformOps& TransformOps() const { return Rare_.Get().Transform.Ops(); }
  const TMarroCssLength& TransformOriginX() const { return Rare_.Get().TransformOriginX; }
  const TMarroCssLength& TransformOriginY() const { return Rare_.Get().TransformOriginY; }

  // Writing the grouped fields (the groups settle again at the end of
  // Compute).
  TMarroCssFontValues& MutableFont() { return Font_.Mutable(); }
  TMarroCssTextValues& MutableText() { return Text_.Mutable(); }
  TMarroCssBoxValues& MutableBox() { return Box_.Mutable(); }
  TMarroCssBorderValues& MutableBorder() { return Border_.Mutable(); }
  TMarroCssRareValues& MutableRare() { return Rare_.Mutable(); }

  // For an element that takes part of its record from another one (a text
  // run from its parent): the font size, metrics and line heights, and the
  // offsets.
  void CopyFontFrom(const TMarroCssProperties& Other) { Font_ = Other.Font_; }
  void CopyOffsetsFrom(const TMarroCssProperties& Other);
  // For elements alike that share one record: whether every field of the
  // two is equal (the plain fields to the bit); and a copy of such a
  // record's values, its groups and background shared until either record
  // writes to them.
  bool SameValues(const TMarroCssProperties& Other) const;
  void CopyValues(const TMarroCssProperties& Other);
  // The one-byte keyword fields, side by side from Position to
  // TextDecorationStyle.
  size_t KeywordBytes() const {
    return size_t(&TextDecorationStyle - &Position) + 1;
  }

  // Fills the record for Element, which owns it. Document may be none (no
  // font handle then).
  void Compute(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  // The steps of Compute.
  void ComputeFont(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  void ComputeBackground(const TMarroStyledElement& Element, TMarroStyleDocument* Document);
  void ComputeFlex(const TMarroStyledElement& Element);
  void ComputeGrid(const TMarroStyledElement& Element);

  float GetFontSize() const { return FontSize().Value(); }
  void SetFontSize(float Px) { MutableFont().FontSize.Init(Px, cssUnitsNone); }
  // The larger of the font's height and the computed line height.
  float GetLineHeight() const;
  // Saturated to -2147483647 .. 2147483647; auto gives 0.
  int32_t GetZIndex() const;
  bool HasTransform() const { return !TransformOps().empty(); }

 private:
  static const std::vector<TMarroCssLength>* OptionalList(
      const std::optional<std::vector<TMarroCssLength>>& List) {
    return List ? &*List : nullptr;
  }
  // Shares storage where the values allow; Parent may be none.
  void SettleGroups(const TMarroCssProperties* Parent);

  TMarroCssGroup<TMarroCssFontValues> Font_;
  TMarroCssGroup<TMarroCssTextValues> Text_;
  TMarroCssGroup<TMarroCssBoxValues> Box_;
  TMarroCssGroup<TMarroCssBorderValues> Border_;
  TMarroCssGroup<TMarroCssRareValues> Rare_;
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
