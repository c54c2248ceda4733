// The tree's column header.
#pragma once

#include <cstdint>

#include "base/enum_set.h"
#include "widgets/lcl_type.h"

namespace vorel {

class TBaseVorelTree;

// Signed column index: -1 no column, -2 an invalid column.
using TColumnIndex = int32_t;
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

enum TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };

enum TVRHeaderOption : uint8_t {
  hoAutoResize,
  hoColumnResize,
  hoDblClickResize,
  hoDrag,
  hoGroupView,
  hoHotTrack,
  hoOwnerDraw,
  hoShowHint,
  hoShowImages,
  hoShowSortGlyphs,
  hoVisible,
  hoAutoSpring,
  hoFullRepaintOnResize,
  hoHeightResize,
  hoHeightDblClickResize,
  hoHeaderClickAutoSort
};
using TVRHeaderOptions = base::EnumSet<TVRHeaderOption>;

enum TVRHeaderState : uint8_t {
  hsDragging,
  hsDragPending,
  hsColumnWidthTracking,
  hsColumnWidthTrackPending,
  hsHeightTracking,
  hsHeightTrackPending,
  hsResizing,
  hsScaling,
  hsNeedScaling
};
using TVRHeaderStateSet = base::EnumSet<TVRHeaderState>;

enum TVRHeaderHitPosition : uint8_t { hhiNoWhere, hhiOnColumn, hhiOnIcon, hhiOnCheckbox };
using TVRHeaderHitPositions = base::EnumSet<TVRHeaderHitPosition>;

struct TVRHeaderHitInfo {
  int32_t X = 0;
  int32_t Y = 0;
  widgets::TMouseButton Button = widgets::mbLeft;
  widgets::TShiftState Shift;
  TColumnIndex Column = NoColumn;
  TVRHeaderHitPositions HitPosition;
};

class TVRHeader : public widgets::TObject {
 public:
  explicit TVRHeader(TBaseVorelTree* AOwner) : treeview_(AOwner) {}

  TBaseVorelTree* Treeview() const { return treeview_; }
  TVRHeaderOptions Options() const { return options_; }
  void SetOptions(TVRHeaderOptions Value) { options_ = Value; }
  int32_t Height() const { return height_; }
  void SetHeight(int32_t Value) { height_ = Value; }
  TColumnIndex MainColumn() const { return mainColumn_; }
  TColumnIndex SortColumn() const { return sortColumn_; }
  void SetSortColumn(TColumnIndex Value) { sortColumn_ = Value; }
  TSortDirection SortDirection() const { return sortDirection_; }
  void SetSortDirection(TSortDirection Value) { sortDirection_ = Value; }
  TVRHeaderStateSet States() const { return states_; }

 private:
  TBaseVorelTree* treeview_;
  TVRHeaderOptions options_ = TVRHeaderOptions::FromBits(554);
  int32_t height_ = 25;
  TColumnIndex mainColumn_ = NoColumn;
  TColumnIndex sortColumn_ = NoColumn;
  TSortDirection sortDirection_ = sdAscending;
  TVRHeaderStateSet states_;
};

}  // namespace vorel
