// The render boxes of tables (CSS 2.1 §17): the table box builds its cell
// grid from its children, measures the cells, lets the grid size and place
// columns and rows, and places cells, rows, row groups, columns and captions.
// Row groups, columns and column groups are table parts, rows have their own
// box; cells and captions are ordinary block boxes.
//
// Cells and rows are placed relative to the table's content box, not to the
// row or row group that holds them in the render tree.
#pragma once

#include <memory>
#include <string_view>

#include "marro/layout/render_item.h"
#include "marro/layout/render_table_grid.h"

namespace marro {

class TMarroRenderTable : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  ~TMarroRenderTable() override;

  float DoLayout(float X, float Y, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context, bool SecondPass) override;
  // Builds the grid from the children; the table box stays.
  std::unique_ptr<TMarroRenderItem> Init() override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTable>(Element);
  }
  float GetBackgroundTopInset() const { return Grid ? Grid->CaptionTop : 0; }
  float GetBackgroundBottomInset() const { return Grid ? Grid->CaptionBottom : 0; }

  // Captions, then column, row-group and row backgrounds, then the cells
  // row by row; the table neither scrolls nor clips what it paints.
  void DrawChildren(TMarroPaintHandle Handle, float X, float Y, const TMarroPosition* Clip,
                    int32_t Layer, int32_t Z) override;
  // Captions and cells, the last first; layer and z-index play no part.
  TMarroElement* GetChildByPoint(float X, float Y, float ClientX, float ClientY, int32_t Layer,
                                 int32_t Z, const TMarroHitFilter& Filter) override;
  TMarroElement* GetTextElementAtPoint(float X, float Y) override;
  void FindNearestText(float X, float Y, TMarroElement*& Best, float& BestScore) const override;

  std::unique_ptr<TMarroTableGrid> Grid;
  float SpacingX = 0;
  float SpacingY = 0;

 private:
  void AddRowGroup(TMarroRenderItem& Group);
  void AddRow(TMarroRenderItem& Row);
  // Init of a caption or cell, replacing it in its parent's child list.
  TMarroRenderItem* InitChild(std::unique_ptr<TMarroRenderItem>& Slot);
  float LayoutGrid(const TMarroContainingBlock& Block, const TMarroContainingBlock& C,
                   TMarroFormattingContext* Context);
};

class TMarroRenderTablePart : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTablePart>(Element);
  }
};

class TMarroRenderTableRow : public TMarroRenderItem {
 public:
  using TMarroRenderItem::TMarroRenderItem;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderTableRow>(Element);
  }
  // One border-box rectangle per cell, stretched over the row's own padding
  // and borders vertically.
  void GetInlineBoxes(std::vector<TMarroPosition>& List) const override;
};

// The integer value of a span attribute, 1 when absent or malformed,
// clamped to 1..Maximum.
int32_t ReadSpanAttribute(const TMarroElement& Element, std::string_view Name, int32_t Maximum);

// Row groups and rows: their boxes get positions relative to the table, so
// sums over ancestors pass them over.
bool IsTableRowOrGroup(const TMarroRenderItem& Item);

// An anonymous box that only wraps columns and column groups.
bool IsAnonymousColumnWrapper(const TMarroRenderItem& Item);

}  // namespace marro
