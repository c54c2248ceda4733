// The box of a grid container (CSS Grid Layout 1): items placed on explicit
// and implicit tracks, by line numbers or auto-placement with an occupancy
// map, columns sized before rows in a reduced form of the track sizing
// algorithm (CSS Grid 1 §11).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "marro/base/css_length.h"
#include "marro/layout/render_block.h"

namespace marro {

// One grid item: the child box and its area, lines counted from 0 with the
// end excluded, -1 while unset. Before the lines are resolved they hold the
// encoded values of EncodeGridLine.
class TMarroGridItem {
 public:
  TMarroGridItem(TMarroRenderItem* ARenderItem, int32_t AIndex)
      : RenderItem(ARenderItem), Index(AIndex) {}
  void ClearArea() { RowStart = RowEnd = ColStart = ColEnd = -1; }

  TMarroRenderItem* RenderItem;  // not owned
  int32_t RowStart = -1;
  int32_t RowEnd = -1;
  int32_t ColStart = -1;
  int32_t ColEnd = -1;
  int32_t Index = 0;
  float MinContent = 0;
  float MaxContent = 0;
  float Height = 0;
  int32_t JustifySelf = 0;
  int32_t AlignSelf = 0;
  bool StretchWidth = false;
  bool StretchHeight = false;
  bool AutoMarginsH = false;
  bool AutoMarginsV = false;
  bool CacheValid = false;
  // The cached layout was a final one rather than a measurement.
  bool CacheLaidOut = false;
  float CacheWidth = 0;
  float CacheHeight = 0;
  float CacheResult = 0;
  int32_t CacheMode = 0;
};

struct TMarroGridTrack {
  TMarroCssLength Size;
  TMarroCssLength Min;
  TMarroCssLength Max;
  bool IsMinMax = false;
  float BaseSize = 0;
  float Position = 0;
  float GrowthLimit = 0;
  float Flex = 0;
  bool MinIsIntrinsic = false;
  bool MaxIsIntrinsic = false;
  // min-content, max-content and auto take different contributions of the
  // items (CSS Grid 1 §11.5).
  bool MinIsMaxContent = false;
  bool MaxIsMinContent = false;
  bool MaxIsAuto = false;
};

// Which cells of the grid hold an item.
class TMarroGridOccupancy {
 public:
  void Clear();
  void EnsureSize(int32_t ARows, int32_t ACols);
  void Mark(int32_t RowStart, int32_t ColStart, int32_t RowEnd, int32_t ColEnd);
  // True when a cell of the rectangle inside the used extent is set.
  bool IsOccupied(int32_t RowStart, int32_t ColStart, int32_t RowEnd, int32_t ColEnd) const;

  std::vector<uint8_t> Cells;  // CapacityRows x CapacityCols
  int32_t Rows = 0;
  int32_t Cols = 0;
  int32_t CapacityRows = 0;
  int32_t CapacityCols = 0;
};

// A grid-line value as the style sheets store it (a line number, a negative
// line number in fr units, span N as -N, or auto) in the form placement
// works with: a line from 0, -1 unset, -N a span of N, below -99999 a line
// counted from the end.
int32_t EncodeGridLine(const TMarroCssLength& Line);
// Resolves one axis of an item's area against TrackCount explicit tracks.
void ResolveGridLines(int32_t& Start, int32_t& End, int32_t TrackCount);

class TMarroRenderGrid : public TMarroRenderBlock {
 public:
  using TMarroRenderBlock::TMarroRenderBlock;
  std::unique_ptr<TMarroRenderItem> Init() override;
  std::unique_ptr<TMarroRenderItem> Clone() const override {
    return std::make_unique<TMarroRenderGrid>(Element);
  }
  float LayoutContent(float X, float Y, bool SecondPass, const TMarroContainingBlock& Block,
                      TMarroFormattingContext* Context) override;

  void CollectItems();
  void BuildTracks();
  void AutoPlace();
  void SizeTracks(int Axis, float Available, bool Definite, bool StretchAuto);
  void MeasureItems(const TMarroContainingBlock& Block, TMarroFormattingContext* Context);
  // A layout of the item; a measurement (Final false) may be answered from
  // what the item remembers, a final layout never is.
  float MeasureItem(TMarroGridItem& Item, float Width, float Height, int32_t Mode, bool HasHeight,
                    bool Final, const TMarroContainingBlock& Block,
                    TMarroFormattingContext* Context);
  // Stretch: at the item's area, its height imposed where it stretches;
  // Final: laid out for good rather than measured.
  void LayoutItem(TMarroGridItem& Item, const TMarroContainingBlock& Block,
                  TMarroFormattingContext* Context, bool Stretch, bool Final);
  void JustifyColumns(float Available);
  void PositionItems();
  static float SpanSize(const std::vector<TMarroGridTrack>& Tracks, int32_t From, int32_t To);
  static float TrackPosition(const std::vector<TMarroGridTrack>& Tracks, int32_t Line);

  std::vector<std::unique_ptr<TMarroGridItem>> Items;
  std::vector<TMarroGridTrack> Columns;
  std::vector<TMarroGridTrack> Rows;
  TMarroGridOccupancy Occupancy;
};

}  // namespace marro
