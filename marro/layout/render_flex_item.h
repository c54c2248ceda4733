// Flex lines and flex items (CSS Flexible Box Layout 1 §9): a line resolves
// the flexible lengths of its items, lays them out at their main size, finds
// its cross size and baseline, hands out free main space (auto margins,
// justify-content) and aligns every item on the cross axis. The axis-bound
// work sits in the two item classes, so the line code serves rows and
// columns alike.
//
// Sizes kept in an item (base, minimum, maximum, main) are outer sizes:
// margins plus, unless box-sizing is border-box, padding and borders along
// the axis. Flex factors are kept in thousandths so that factor sums are
// exact integers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "marro/base/types.h"

namespace marro {

class TMarroRenderItem;
class TMarroFormattingContext;
class TMarroFlexLine;

class TMarroFlexItem {
 public:
  explicit TMarroFlexItem(TMarroRenderItem* ABox) : Box(ABox) {}
  virtual ~TMarroFlexItem() = default;
  TMarroFlexItem(const TMarroFlexItem&) = delete;
  TMarroFlexItem& operator=(const TMarroFlexItem&) = delete;

  // Flex factors, outlines, order, sizes, alignment and the hypothetical
  // main size.
  void Init(const TMarroContainingBlock& Block, TMarroFormattingContext* Context,
            uint8_t AlignItems);
  // -1, 0 or 1 by Order, then SourceIndex.
  static int Compare(const TMarroFlexItem& A, const TMarroFlexItem& B);

  // --- virtual operations ---
  virtual void ApplyMainAutoMargins() = 0;
  // False when neither cross margin is auto; otherwise they take the free
  // cross space of the line and the item is placed.
  virtual bool ApplyCrossAutoMargins(float LineCrossPos, float LineCrossSize) = 0;
  virtual void SetMainPosition(float P) = 0;
  virtual void SetCrossPosition(float P) = 0;
  virtual float GetMainSize() const = 0;
  virtual float GetCrossSize() const = 0;
  virtual void InitSizes(const TMarroContainingBlock& Block, TMarroFormattingContext* Context) = 0;
  virtual void AlignStretch(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                            TMarroFormattingContext* Context) = 0;
  virtual void AlignBaseline(const TMarroFlexLine& Line) = 0;
  virtual void LayoutFinalSize(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                               TMarroFormattingContext* Context);

  TMarroRenderItem* Box;  // not owned
  float BaseSize = 0;
  float MinSize = 0;
  TMarroOptionalSize MaxSize{0, true};
  float MainSize = 0;
  int32_t Grow = 0;
  int32_t Shrink = 0;
  float ScaledShrink = 0;
  bool Frozen = false;
  uint8_t Violation = 0;  // 0 none, 1 inflexible, 2 clamped to min, 3 clamped to max
  int32_t Order = 0;
  int32_t SourceIndex = 0;
  TMarroOptionalSize MainStartAuto{0, true};
  TMarroOptionalSize MainEndAuto{0, true};
  bool CrossStartAuto = false;
  bool CrossEndAuto = false;
  int32_t Align = 0;
};

// Alignment keyword positions of align-items and align-self.
enum TMarroFlexAlign : int32_t {
  mfaAuto = 0,
  mfaNormal = 1,
  mfaStretch = 2,
  mfaBaseline = 3,
  mfaCenter = 4,
  mfaStart = 5,
  mfaEnd = 6,
  mfaSelfStart = 7,
  mfaSelfEnd = 8,
  mfaFlexStart = 9,
  mfaFlexEnd = 10,
};

class TMarroFlexItemRow : public TMarroFlexItem {
 public:
  using TMarroFlexItem::TMarroFlexItem;
  void ApplyMainAutoMargins() override;
  bool ApplyCrossAutoMargins(float LineCrossPos, float LineCrossSize) override;
  void SetMainPosition(float P) override;
  void SetCrossPosition(float P) override;
  float GetMainSize() const override;
  float GetCrossSize() const override;
  void InitSizes(const TMarroContainingBlock& Block, TMarroFormattingContext* Context) override;
  void AlignStretch(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                    TMarroFormattingContext* Context) override;
  void AlignBaseline(const TMarroFlexLine& Line) override;
};

class TMarroFlexItemColumn : public TMarroFlexItem {
 public:
  using TMarroFlexItem::TMarroFlexItem;
  void ApplyMainAutoMargins() override;
  bool ApplyCrossAutoMargins(float LineCrossPos, float LineCrossSize) override;
  void SetMainPosition(float P) override;
  void SetCrossPosition(float P) override;
  float GetMainSize() const override;
  float GetCrossSize() const override;
  void InitSizes(const TMarroContainingBlock& Block, TMarroFormattingContext* Context) override;
  void AlignStretch(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                    TMarroFormattingContext* Context) override;
  void AlignBaseline(const TMarroFlexLine& Line) override;
  void LayoutFinalSize(const TMarroFlexLine& Line, const TMarroContainingBlock& Block,
                       TMarroFormattingContext* Context) override;
};

class TMarroFlexLine {
 public:
  TMarroFlexLine(bool AReverseMain, bool AReverseCross)
      : ReverseMain(AReverseMain), ReverseCross(AReverseCross) {}

  // Flexes (unless SkipFlexing) and lays out the items; sets MainSize,
  // CrossSize and Baseline.
  void LayoutLine(float AvailableMain, bool SkipFlexing, bool Row,
                  const TMarroContainingBlock& Block, TMarroFormattingContext* Context);
  // Sets every item's MainSize from the free main space (the available main
  // size less the gaps) (CSS Flexbox 1 §9.7).
  void ResolveFlexibleLengths(float Free);
  float GapTotal() const;
  // True when auto main margins took the free space.
  bool DistributeAutoMargins(float Free);
  // Positions all items; the largest margin-box bottom among their boxes.
  float PlaceItems(float AvailableMain, uint8_t JustifyContent, bool Row,
                   const TMarroContainingBlock& Block, TMarroFormattingContext* Context);
  void PlaceItem(TMarroFlexItem& Item, float MainPos, const TMarroContainingBlock& Block,
                 TMarroFormattingContext* Context);

  std::vector<std::unique_ptr<TMarroFlexItem>> Items;
  float CrossPos = 0;
  float MainSize = 0;
  float CrossSize = 0;
  float BaseSizeSum = 0;
  int32_t StartAutoMargins = 0;
  int32_t EndAutoMargins = 0;
  TMarroBaseline Baseline;
  bool ReverseMain = false;
  bool ReverseCross = false;
  float Gap = 0;

 private:
  // True when every item is frozen.
  bool FixViolations();
};

// justify-content keyword positions.
enum TMarroJustifyContent : uint8_t {
  mjcNormal = 0,
  mjcFlexStart = 1,
  mjcFlexEnd = 2,
  mjcCenter = 3,
  mjcSpaceBetween = 4,
  mjcSpaceAround = 5,
  mjcStart = 6,
  mjcEnd = 7,
  mjcLeft = 8,
  mjcRight = 9,
  mjcSpaceEvenly = 10,
  mjcStretch = 11,
};

}  // namespace marro
