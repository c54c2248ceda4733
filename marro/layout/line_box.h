// Line boxes of an inline formatting context (CSS 2.1 §9.4.2, §10.8). A line
// holds line-box items: wrappers around render items (text runs, atomic
// inlines, line breaks) and markers for the left and right edges of inline
// boxes. While a line is open it answers whether one more item fits and
// which words at its end must move on together; Finish closes it: trailing
// white space goes, the items are aligned (text-align, justification),
// the line height and baseline come from the items' vertical-align, every
// item is placed and each inline box crossed gets its rectangle on this
// line. Lengths are CSS px relative to the content box of the formatting
// context's block; y grows downwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/types.h"

namespace marro {

class TMarroRenderItem;
class TMarroElement;
struct TMarroContainingBlock;

// An item of a line: a plain item wraps a render item that takes space on
// the line; the marker subclasses stand for the edges of an inline box.
class TMarroLineBoxItem {
 public:
  explicit TMarroLineBoxItem(TMarroRenderItem* ARenderItem) : RenderItem(ARenderItem) {}
  virtual ~TMarroLineBoxItem() = default;
  TMarroLineBoxItem(const TMarroLineBoxItem&) = delete;
  TMarroLineBoxItem& operator=(const TMarroLineBoxItem&) = delete;

  // 0 plain, 1 start, 2 continue, 3 end.
  virtual int32_t GetType() const { return 0; }
  virtual TMarroPosition& GetPos();
  // X, Y: the margin-box corner (plain items) or the marker's position.
  virtual void PlaceTo(float X, float Y);
  virtual float GetWidth() const;
  virtual float GetHeight() const;
  virtual float GetTop() const;
  virtual float GetBottom() const;
  virtual float GetRight() const;
  virtual float GetLeft() const;
  virtual void YShift(float Delta);
  virtual float GetNaturalWidth() const { return NaturalWidth; }
  virtual void SetNaturalWidth(float Width) { NaturalWidth = Width; }
  virtual float GetElementNaturalWidth() const;

  bool IsMarker() const { return GetType() != 0; }
  TMarroElement* Element() const;

  TMarroRenderItem* RenderItem;  // not owned
  float NaturalWidth = 0;
};

// The left edge of an inline box; Pos is the marker's own geometry.
class TMarroLbiStart : public TMarroLineBoxItem {
 public:
  explicit TMarroLbiStart(TMarroRenderItem* ARenderItem);
  int32_t GetType() const override { return 1; }
  TMarroPosition& GetPos() override { return Pos; }
  void PlaceTo(float X, float Y) override;
  float GetWidth() const override { return Pos.Width; }
  float GetHeight() const override { return Pos.Height; }
  float GetTop() const override { return Pos.Y; }
  float GetBottom() const override { return Pos.Y + Pos.Height; }
  float GetRight() const override { return Pos.X; }
  float GetLeft() const override;
  void YShift(float Delta) override { Pos.Y += Delta; }
  float GetNaturalWidth() const override { return GetWidth(); }
  float GetElementNaturalWidth() const override { return GetNaturalWidth(); }

  TMarroPosition Pos;
  // Only on markers that open a box aligned top or bottom: the extent of
  // the items inside it against a baseline of 0. Held here rather than on
  // every item, since plain items, one per word, never use them.
  float ItemsTop = 0;
  float ItemsBottom = 0;
};

// The right edge of an inline box.
class TMarroLbiEnd : public TMarroLbiStart {
 public:
  explicit TMarroLbiEnd(TMarroRenderItem* ARenderItem);
  int32_t GetType() const override { return 3; }
  void PlaceTo(float X, float Y) override { Pos.MoveTo(X, Y); }
  float GetRight() const override { return Pos.X + Pos.Width; }
  float GetLeft() const override { return Pos.X; }
  void YShift(float) override {}
};

// An inline box still open at the end of the previous line.
class TMarroLbiContinue : public TMarroLbiStart {
 public:
  explicit TMarroLbiContinue(TMarroRenderItem* ARenderItem);
  int32_t GetType() const override { return 2; }
  void PlaceTo(float X, float Y) override { Pos.MoveTo(X, Y); }
  float GetWidth() const override { return 0; }
  float GetLeft() const override { return Pos.X; }
  // Back to the state of a new marker, for the next line.
  void Reset();
};

using TMarroLineItemList = std::vector<std::unique_ptr<TMarroLineBoxItem>>;

// The line-height of an element: its declared value (a keyword for normal)
// and the height in px it computes to.
struct TMarroLineHeight {
  TMarroCssLength Length;
  float Computed = 0;
  bool IsNormal() const { return Length.IsPredefined(); }
};

// The edges of a line being looked for.
struct TMarroLineContext {
  float CalculatedTop = 0;
  float Top = 0;
  float Left = 0;
  float Right = 0;
  float Width() const { return Right - Left; }
  void FixTop() { CalculatedTop = Top; }
};

// The vertical extent of a group of items on a line, against a baseline
// of 0 that always lies inside it.
struct TMarroLineExtent {
  float Top = 0;
  float Bottom = 0;
  int32_t Count = 0;
  float MaxHeight = 0;
  void Add(const TMarroLineBoxItem& Item);
  float Height() const { return Bottom - Top; }
  bool IsEmpty() const { return Count == 0; }
};

class TMarroLineBox {
 public:
  TMarroLineBox(float ATop, float ALeft, float ARight, const TMarroLineHeight& ALineHeight,
                const TMarroFontMetrics& AFontMetrics, uint8_t ATextAlign, bool ACollapseEmpty);

  // Back to the state of a new line box, keeping the room of its lists.
  void Reset(float ATop, float ALeft, float ARight, const TMarroLineHeight& ALineHeight,
             const TMarroFontMetrics& AFontMetrics, uint8_t ATextAlign, bool ACollapseEmpty);

  float Bottom() const { return Top + Height; }
  float TopMargin() const { return 0; }
  float BottomMargin() const { return 0; }
  // The sum of the items' natural widths.
  float NaturalWidth() const;

  // Adds Item at the end of the line; a collapsible space at the start of
  // the line or after another space is dropped (its render item skipped).
  void AddItem(std::unique_ptr<TMarroLineBoxItem> Item);
  // WhiteSpace: the context's white-space (0 normal, 1 nowrap, 2 pre,
  // 3 pre-line, 4 pre-wrap).
  bool CanHold(const TMarroLineBoxItem& Item, uint8_t WhiteSpace) const;
  // Looks for the run of items at the end of the line that may not be
  // separated from Item. True when there is one; Carried then holds the
  // run taken off the line, or stays empty when the run is the whole line.
  bool KeepTogether(const TMarroLineBoxItem& Item, TMarroLineItemList& Carried);
  void MoveTo(float ATop, float ALeft, float ARight);
  // A float narrowed the line; the items that no longer fit.
  TMarroLineItemList NewWidth(float ALeft, float ARight);
  // Closes the line; the items to carry to the next line.
  TMarroLineItemList Finish(bool LastBox, const TMarroContainingBlock& Block);
  void YShift(float Delta);
  void SplitAt(size_t Index, TMarroLineItemList& Target);
  // Once the line is closed, its items have done their work but for moving
  // the boxes they placed (YShift) and telling whether the line ended with
  // a line break: this keeps only the render items of the plain items, one
  // pointer a word in place of an item of its own, and empties Items, so
  // that a context holds the markers of its open line only.
  void ReleaseItems();

  bool IsEmpty() const;
  bool HaveLastSpace() const;
  bool IsBreakOnly() const;
  bool EndsWithBreak() const;
  TMarroRenderItem* FirstTextItem() const;
  TMarroRenderItem* LastTextItem() const;

  float Top;
  float Left;
  float Right;
  float Height = 0;
  float Width = 0;
  TMarroLineHeight LineHeight;
  TMarroFontMetrics FontMetrics;
  float Baseline = 0;
  uint8_t TextAlign;
  float MinWidth = 0;
  bool CollapseEmpty;
  bool NoJustify = false;
  TMarroLineItemList Items;
  size_t KeepTogetherFrom = 0;

 private:
  // The render items of the released plain items, in line order.
  std::vector<TMarroRenderItem*> Placed_;
  bool Released_ = false;
  bool EndedWithBreak_ = false;

  const TMarroLineBoxItem* LastPlainItem() const;
  // The indexes of the first and last plain items (-1 for none), found
  // once and then kept as items are added, so that a line of many empty
  // inline boxes is not walked back over all their markers for every new
  // item. Valid while Items holds PlainIndexesFor_ items.
  void FindPlainItems() const;
  void ForgetPlainItems() { PlainIndexesFor_ = SIZE_MAX; }
  mutable ptrdiff_t FirstPlain_ = -1;
  mutable ptrdiff_t LastPlain_ = -1;
  mutable size_t PlainIndexesFor_ = 0;

  void TrimTrailing(bool LastBox, TMarroLineItemList& Carried);
  void AlignItems(bool NoJustifyLine);
  void PlaceVertically(float& TopShift);
  void PlaceOnLine(float TopShift, const TMarroContainingBlock& Block, TMarroLineItemList& Carried);
};

// Walks the children of Root in document order. A child for which GoInside
// holds is entered (Callback kind 1, its children, kind 2; the enter and
// leave calls only WithEnterLeave); any other child is passed with kind 0
// when Select is empty or holds for it.
using TMarroRenderItemTest = std::function<bool(TMarroRenderItem&)>;
void IterateRenderItems(TMarroRenderItem& Root, bool WithEnterLeave,
                        const TMarroRenderItemTest& GoInside, const TMarroRenderItemTest& Select,
                        const std::function<void(TMarroRenderItem&, int32_t Kind)>& Callback);

}  // namespace marro
