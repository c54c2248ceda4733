// The box of the render tree. Every element that generates a box gets one or
// more render items, built by the element's CreateRenderItem and linked with
// AddChild; the root's Init restructures the tree once, Layout lays a box out
// (DoLayout is each class's own layout), and painting and hit testing walk
// the finished tree. An item owns its children.
//
// Geometry is single-precision CSS px; Pos is the content box relative to the
// parent's content-box origin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/base/matrix.h"
#include "marro/base/types.h"
#include "marro/css/style_element.h"

namespace marro {

class TMarroContainer;
class TMarroElement;
class TMarroFormattingContext;
class TMarroScrollView;
class TMarroRenderItem;

// A bit of TMarroContainingBlock::SizeMode beside msmFixedWidth for a box of
// auto width that fills the room it is given (a box beside floats): its
// result is still the width its content would like, not the room, so that
// a box of its content's width around it is as wide as that content.
inline constexpr uint32_t msmFillsRoom = 8;

// Accepts or rejects a box as the answer of a hit test; an empty filter
// accepts every box.
using TMarroHitFilter = std::function<bool(const TMarroRenderItem& Item)>;

// Paint layers of DrawChildren and GetChildByPoint.
inline constexpr int32_t kMarroLayerBlocks = 1;
inline constexpr int32_t kMarroLayerFloats = 2;
inline constexpr int32_t kMarroLayerInlines = 3;
inline constexpr int32_t kMarroLayerPositioned = 4;

// Count rectangles from Start in Owner's own list of inline-box rectangles.
struct TMarroInlineBoxRun {
  const TMarroRenderItem* Owner = nullptr;
  uint32_t Start = 0;
  uint32_t Count = 0;
};

// What few boxes hold, made on first use, so that the box of every word
// stays small.
struct TMarroRenderItemExtra {
  // The boxes registered with this one by FetchPositioned.
  std::vector<TMarroRenderItem*> PositionedItems;
  // An inline box's own rectangles (TMarroRenderInline).
  std::vector<TMarroPosition> InlineBoxes;
  // Where an inline box's rectangles come from, in line order, once some
  // are another box's (TMarroRenderInline::ShareInlineBox); empty while
  // they are all its own.
  std::vector<TMarroInlineBoxRun> InlineBoxRuns;
  // A sticky box's offset, as last painted.
  float StickyOffsetX = 0;
  float StickyOffsetY = 0;
};

class TMarroRenderItem {
 public:
  // Resolves the margins, padding and border widths of Element's computed
  // style against a percentage base of 0.
  explicit TMarroRenderItem(TMarroElement* AElement);
  virtual ~TMarroRenderItem();
  TMarroRenderItem(const TMarroRenderItem&) = delete;
  TMarroRenderItem& operator=(const TMarroRenderItem&) = delete;

  // Appends Child and makes this item its parent.
  TMarroRenderItem* AddChild(std::unique_ptr<TMarroRenderItem> Child);
  // Pos in document coordinates (scroll offsets not subtracted).
  void GetPlacement(TMarroPosition& Rect) const;
  // The one entry by which a box is laid out; the margin-box width the box
  // would like to occupy.
  float Layout(float X, float Y, const TMarroContainingBlock& Block,
               TMarroFormattingContext* Context, bool SecondPass);
  // Layout for a caller that reads only what the box gives back about
  // itself: the result, its position and size, its edges, its natural width
  // and its baselines. Within one layout of the document a box with a
  // formatting context of its own (or of its content's width, at one place
  // among the same floats) remembers this for every request and answers a
  // repeated one from memory, and so do the boxes it holds while
  // the measurement runs; nested flex, grid and table boxes, which measure
  // what they hold before laying it out, so cost time in proportion to
  // their depth. What the box holds may be left from another layout: the
  // caller lays the box out with Layout before anything paints it.
  float Measure(float X, float Y, const TMarroContainingBlock& Block,
                TMarroFormattingContext* Context, bool SecondPass);
  // While one lives, the layouts this thread starts are measurements: a box
  // that lays its content out only to learn its width lays out what it holds
  // as Measure would. Outside a layout it changes nothing.
  class TMeasuringScope {
   public:
    TMeasuringScope();
    ~TMeasuringScope();
    TMeasuringScope(const TMeasuringScope&) = delete;
    TMeasuringScope& operator=(const TMeasuringScope&) = delete;

   private:
    bool Counted_ = false;
  };
  // Off, Measure answers no request from memory and lays the box out each
  // time: the plain path that tests compare the remembered answers with.
  // On by default; for tests only.
  static void RememberMeasuresForTesting(bool On);
  // Whether the layout running on this thread is a measurement (within
  // Measure or a TMeasuringScope): its caller reads only what Measure
  // tells, and what the box holds is laid out again before it is painted.
  static bool IsMeasuring();
  // Padding, border widths and margins against the containing width; table
  // parts other than captions have no margins.
  void CalcOutlines(float Width);
  bool IsVisible() const;
  // The containing block this box gives its children, from its own.
  void CalcContainingBlock(TMarroContainingBlock& ChildBlock,
                           const TMarroContainingBlock& ParentBlock) const;
  // A CSS length into a typed size; keywords leave Size as it is.
  static void ResolveTypedSize(const TMarroRenderItem& Item, const TMarroCssLength& Length,
                               float Base, TMarroTypedSize& Size);
  void GetRelativeOffset(const TMarroContainingBlock& Block, float& DX, float& DY) const;
  // Adds the relative offset to Pos once per layout.
  void ApplyRelativeShift(const TMarroContainingBlock& Block);
  // While Remembered is set, the first (or last) baseline the remembered
  // measurement gave; false otherwise. The baseline operations of boxes
  // whose baselines come from what they hold answer from this first.
  bool RememberedBaseline(bool First, float& Baseline) const;
  // Whether the top (bottom) margin collapses with that of the first (last)
  // in-flow child (CSS 2.1 §8.3.1).
  bool CollapseTopMargin() const;
  bool CollapseBottomMargin() const;
  // Fills auto horizontal margins in a containing width; the new left
  // margin, or 0 when the left margin did not change.
  float CalcAutoMargins(float Width);
  // Splits an inline box around each of its block-level descendants: Pieces
  // receives a clone of the box holding what comes before the first block,
  // that block, a clone holding what lies between it and the next, ... and
  // a clone holding what follows the last; the box is left without
  // children. The first and last clones may be empty; a clone between two
  // blocks that would be empty is null. Pieces stays empty when there is
  // no block.
  void SplitInline(std::vector<std::unique_ptr<TMarroRenderItem>>& Pieces);

  float LeftEdge() const { return Margins.Left + Padding.Left + Borders.Left; }
  float RightEdge() const { return Margins.Right + Padding.Right + Borders.Right; }
  float TopEdge() const { return Margins.Top + Padding.Top + Borders.Top; }
  float BottomEdge() const { return Margins.Bottom + Padding.Bottom + Borders.Bottom; }

  // Positioned layout (CSS 2.1 §10.3.7, §10.6.4), after the flow layout of
  // the document. FetchPositioned registers every box whose position is not
  // static with its nearest positioned ancestor (the root takes the rest)
  // and tells whether any is absolute or fixed; LayoutPositioned moves and
  // sizes the registered boxes against their containing block (Mode 0 all,
  // 1 absolute only, 2 fixed only) and orders the list by z-index.
  bool FetchPositioned();
  // FetchPositioned's work for Child, a box of this one's with an element;
  // whether Child is absolute or fixed.
  bool NotePositioned(TMarroRenderItem& Child);
  void AddPositioned(TMarroRenderItem* Item);
  void LayoutPositioned(int32_t Mode);
  // From this box's containing-block origin to the content origin of Item's
  // parent.
  void GetContainingBlockOffset(const TMarroRenderItem& Item, float& X, float& Y) const;
  // A content size limited by max and min, plus the edges on that axis.
  float CalcPositionedOuterHeight(float Height, float BlockHeight) const;
  float CalcPositionedOuterWidth(float Width, float BlockWidth) const;
  // Grows Rect by the border box at (X, Y) + Pos and, where overflow is
  // visible, by those of the descendants that are not fixed.
  void ExtendBoundingBox(TMarroPosition& Rect, float X, float Y) const;
  // The paint-time offset of a sticky box (CSS Positioned Layout 3 §3.4);
  // X, Y are where its parent's content box is painted, in viewport
  // coordinates. Container may be none (no bottom or right stickiness).
  void CalcStickyOffset(TMarroContainer* Container, float X, float Y, float& DX, float& DY) const;

  // The size pass (after the flow and positioned passes): grows Size by how
  // far this box and its content reach, X, Y being the content origin of
  // its parent; boxes whose overflow scrolls get or update their scroll
  // view instead of growing Size by their content.
  //
  // With Walk, the pass also does FetchPositioned's work, so that after a
  // layout without absolute or fixed boxes the boxes of a large document
  // are read from memory once rather than twice. The scroll views are then
  // left as they are and their content sizes go to Walk: laying out the
  // positioned boxes may still change them, and a view cut short even for
  // a moment would lose its scroll offset.
  struct TPositionedWalk {
    bool Found = false;  // an absolute or fixed box
    std::vector<std::pair<TMarroRenderItem*, TMarroSizeF>> ScrollContents;
  };
  void CalcDocumentSize(TMarroSizeF& Size, float X, float Y, TPositionedWalk* Walk = nullptr);
  // Gives the box's scroll view Content, making the view on first use.
  void UpdateScrollView(const TMarroSizeF& Content);
  // The overlay thumbs of the scroll view over Rect, the content box where
  // it is painted.
  void DrawScrollbars(TMarroPaintHandle Handle, TMarroContainer& Container,
                      const TMarroPosition& Rect) const;

  // Painting in CSS stacking order (CSS 2.1 Appendix E). X, Y are where the
  // content origin of this box's parent is painted.
  void DrawStackingContext(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                           bool WithPositioned);
  // A non-positioned box painted as an opacity group: it takes the
  // positioned descendants registered with its stacking context.
  void DrawAsStackingContext(TMarroPaintHandle Handle, float X, float Y,
                             const TMarroPosition* Clip);
  // The matrix of the CSS transform for a parent content origin at (X, Y);
  // false without a transform list.
  bool GetTransformMatrix(float X, float Y, TMarroMatrix& M) const;
  static bool IsDegenerateMatrix(const TMarroMatrix& M);
  bool HasDegenerateTransform() const;
  // Maps a point of the parent content through the inverse of the
  // transform; a transform that cannot be inverted sends it far away.
  void InverseTransformPoint(float& X, float& Y) const;

  // Hit testing: X, Y in the coordinates of the parent content, ClientX,
  // ClientY the same point in the viewport (fixed boxes are tested with
  // them). Layers are tried in the reverse of the paint order.
  TMarroElement* GetElementByPoint(float X, float Y, float ClientX, float ClientY,
                                   const TMarroHitFilter& Filter);
  bool IsPointInside(float X, float Y) const;
  bool IsClippedOut(float X, float Y) const;

  // --- virtual operations ---
  virtual float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                         TMarroFormattingContext* Context, bool SecondPass);
  virtual float GetNaturalWidth() const;
  // Registers the item with its element and lets every child replace itself.
  // The result is the item that takes this one's place (having taken over the
  // children it keeps), or none when this item stays, as it does here.
  virtual std::unique_ptr<TMarroRenderItem> Init();
  virtual void ApplyVerticalAlign();
  // Around measurements of the box alone (a table measuring a cell): what
  // the box held from its last layout is set aside untouched, and the
  // measurements lay its content out in memory just used by others; back
  // after the measurements, the box holds what it held before them. A large
  // table so reads each cell's lines from memory once per layout, when it
  // lays the cell out for good, instead of once more to measure it. Nothing
  // happens here.
  virtual void SetContentAside() {}
  virtual void TakeContentBack() {}
  virtual float GetFirstBaseline() const;
  virtual float GetLastBaseline() const;
  // A new item for the same element, without children.
  virtual std::unique_ptr<TMarroRenderItem> Clone() const;
  virtual void YShift(float Delta);
  // The rectangles an inline box got from the lines it crosses, relative
  // to the content box of its inline formatting context.
  virtual void GetInlineBoxes(std::vector<TMarroPosition>& List) const;
  virtual void AddInlineBox(const TMarroPosition& Box);
  virtual void ClearInlineBoxes();
  // Paints the children of one layer (and of positioned z-index Z in layer
  // 4); X, Y are where the parent's content origin is painted.
  virtual void DrawChildren(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                            int32_t Layer, int32_t Z);
  virtual TMarroElement* GetChildByPoint(float X, float Y, float ClientX, float ClientY,
                                         int32_t Layer, int32_t Z, const TMarroHitFilter& Filter);
  // The text run under a point, and the one nearest to it (a run to the
  // side on the same line beats one on another line).
  virtual TMarroElement* GetTextElementAtPoint(float X, float Y);
  virtual TMarroElement* GetNearestTextElement(float X, float Y);
  // Keeps in Best the run among the descendants whose distance score
  // (a line away weighs more than any distance along a line) is lowest; X, Y
  // as for GetTextElementAtPoint. A first find wins a tie.
  virtual void FindNearestText(float X, float Y, TMarroElement*& Best, float& BestScore) const;
  // The part of its text run's displayed text (byte offsets) this box
  // shows when a word was broken across lines; false when it shows all.
  virtual bool GetTextPiece(uint32_t& /*Start*/, uint32_t& /*Length*/) const { return false; }

  TMarroElement* Element;  // not owned
  TMarroRenderItem* Parent = nullptr;
  std::vector<std::unique_ptr<TMarroRenderItem>> Children;
  TMarroMargins Margins;
  TMarroMargins Padding;
  TMarroMargins Borders;
  TMarroPosition Pos;
  // The flags side by side keep every text run's box small.
  bool Skip = false;
  bool Positioned = false;
  bool RelativeShifted = false;
  // The box's geometry comes from a remembered measurement (Measure) and
  // what it holds from some other layout; cleared by the next layout.
  bool Remembered = false;
  float NaturalWidth = 0;
  std::unique_ptr<TMarroScrollView> ScrollView;

  // The boxes registered by FetchPositioned, in paint order once
  // LayoutPositioned ran; empty for most boxes.
  const std::vector<TMarroRenderItem*>& GetPositionedItems() const;
  // Made on first use.
  TMarroRenderItemExtra& MutableExtra();
  // None until first used.
  const TMarroRenderItemExtra* GetExtra() const { return Extra_.get(); }

 private:
  std::unique_ptr<TMarroRenderItemExtra> Extra_;
  // What Layout does when the box is not answered from memory.
  float LayoutBox(float X, float Y, const TMarroContainingBlock& Block,
                  TMarroFormattingContext* Context, bool SecondPass);

 public:
  // The number of the box's slot in the measurement memory of the layout
  // that last asked it, so that each question finds the slot without a
  // lookup; the memory checks that the slot is the box's. Last, where a
  // derived box's own fields may share its word.
  mutable uint32_t MeasureSlot = UINT32_MAX;
};

// Whether a box, and everything it holds, reads the width it is measured at
// only as room to lay its content out in: no size, edge, indent or offset
// takes a share of it, nothing is placed against its far edge, and no box
// in it fills it. Measured at an unbounded width, such a box gives its
// max-content width; any other would take a share of the unbounded width.
// Remembered per box during a layout.
bool ReadsWidthOnlyAsRoom(const TMarroRenderItem& Item);

// The same for a box measured for its content's size (a request of
// msmMeasuring), which resolves percentage margins and padding against
// nothing, so that they take no share of the width either, and counts the
// floats it holds by their widths: measured at an unbounded width, such a
// box gives its max-content width, whatever room it will be laid out in.
bool MeasuresAlikeAtAnyWidth(const TMarroRenderItem& Item);

// The same, percentage min and max widths let through: measured for its
// content's size at an unbounded width such a box gives its max-content
// width as CSS Sizing 3 §5.2.1 has it for a percentage of a box whose size
// depends on its content (a cyclic percentage limits nothing), and at a
// width of 0 its min-content width likewise.
bool MeasuresAlikeAtAnyWidthSaveLimits(const TMarroRenderItem& Item);

// What a box's margins, borders and padding add to its width, and what its
// borders and padding add to its content's: every kind of box reads them alike.
inline float HorzEdges(const TMarroRenderItem& Item) {
  return Item.LeftEdge() + Item.RightEdge();
}

inline float BorderBoxExtraWidth(const TMarroRenderItem& Item) {
  return Item.Padding.Left + Item.Padding.Right + Item.Borders.Left + Item.Borders.Right;
}

}  // namespace marro
