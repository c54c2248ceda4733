// A block whose content is inline (CSS 2.1 §9.4.2): its text runs, atomic
// inlines, floats and the edges of its inline boxes are laid out in line
// boxes from top to bottom around the floats of the formatting context.
// Lines break where an item does not fit, words that may not be separated
// move on together, and a float that arrives after a line was started
// re-wraps that line.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "marro/base/types.h"
#include "marro/layout/line_box.h"
#include "marro/layout/render_block.h"
#include "marro/layout/render_inline.h"

namespace marro {

// One line's part of a word broken where overflow-wrap allows it. The
// pieces of a word take its place among its parent's children after each
// layout of their inline context (the word's own box is skipped), and go
// again when the context is laid out anew.
class TMarroRenderTextPiece final : public TMarroRenderInline {
 public:
  TMarroRenderTextPiece(TMarroElement* AElement, uint32_t AStart, uint32_t ALength)
      : TMarroRenderInline(AElement), Start(AStart), Length(ALength) {}
  bool GetTextPiece(uint32_t& AStart, uint32_t& ALength) const override {
    AStart = Start;
    ALength = Length;
    return true;
  }

  uint32_t Start;
  uint32_t Length;
};

class TMarroRenderInlineContext : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;

  // Moves the lines down inside a taller box (table cells).
  void ApplyVerticalAlign() override;
  // The lines of the last layout, while the box is measured on its own;
  // the measurements take their lines from, and give them back to, lines
  // kept on the thread for reuse. Not while words of the last layout are
  // broken into pieces, which the next layout takes away.
  void SetContentAside() override;
  void TakeContentBack() override;
  // From the top of the margin box.
  float GetFirstBaseline() const override;
  float GetLastBaseline() const override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderInlineContext>(Element);
  }
  // Lays all lines out; the widest line (the natural content width).
  float LayoutContent(float X, float Y, bool SecondPass, const TMarroContainingBlock& Block,
                      TMarroFormattingContext* Context) override;
  // A float (Side 1 left, 2 right) was placed after the last line started.
  void UpdateFloats(uint8_t Side, const TMarroContainingBlock& Block,
                    TMarroFormattingContext* Context) override;
  void SetFloatsBefore(float Width) override { FloatsBefore_ = Width; }

  std::vector<std::unique_ptr<TMarroLineBox>> LineBoxes;  // top to bottom
  float MaxLineWidth = 0;
  // White space collapses (white-space normal, nowrap, pre-line).
  bool SkipSpaces = false;
  bool WasSpace = false;
  TMarroContainingBlock ContainingBlock;
  TMarroFormattingContext* FormattingContext = nullptr;  // not owned
  // Empty lines have no height (table cells in quirks mode).
  bool CollapseEmptyLines = false;

 private:
  void AddItem(TMarroRenderItem& Item, int32_t Kind);
  void PlaceInline(std::unique_ptr<TMarroLineBoxItem> Item, bool Retrying);
  // Closes the open line and starts one for Item, below the floats where
  // it does not fit beside them.
  void NewLineBox(const TMarroLineBoxItem& Item, TMarroLineContext& Line);
  TMarroLineItemList FinishLastBox(bool LastBox);
  // The first line's indent for an inside list marker and text-indent.
  void FirstLineIndent(float& Marker, float& Indent) const;
  // A word wider than the line that overflow-wrap lets break: false when
  // Item is placed whole.
  bool BreakInsideWord(std::unique_ptr<TMarroLineBoxItem>& Item);
  // Puts the pieces of the last layout in (or takes them out of) the tree.
  void InsertPieces();
  void RemovePieces();
  TMarroLineBox* OpenLine() const {
    return LastLineOpen_ && !LineBoxes.empty() ? LineBoxes.back().get() : nullptr;
  }

  // The last line takes items; false once it is finished (or when a
  // re-wrapped line was removed and the one before it is finished).
  bool LastLineOpen_ = false;
  // The widths of the floats placed on the open line, and of those placed
  // for the next one (before the first line or after a line break): a
  // float adds to the width of the line it is placed on, and of no other.
  float OpenLineFloats_ = 0;
  float NextLineFloats_ = 0;
  // The floats its parent placed just before it, on its first line.
  float FloatsBefore_ = 0;
  // The width of the last line finished, its floats included.
  float LastLineWidth_ = 0;
  // Set aside by SetContentAside: the lines, and whether they are.
  bool LinesAside_ = false;
  std::vector<std::unique_ptr<TMarroLineBox>> AsideLines_;
  // Pieces of broken words with the word they stand for, in document
  // order, until the layout ends; then the parents that hold them. Made
  // when a word first breaks: most contexts never break one.
  struct TBrokenWords {
    std::vector<std::pair<TMarroRenderItem*, std::unique_ptr<TMarroRenderItem>>> Pieces;
    std::vector<TMarroRenderItem*> Parents;
  };
  std::unique_ptr<TBrokenWords> Broken_;
};

}  // namespace marro
