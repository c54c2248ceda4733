// The small types the header and its columns share.
#pragma once

#include <cstdint>

#include "base/enum_set.h"
#include "widgets/lcl_type.h"

namespace vorel {

// Signed column index: -1 no column, -2 an invalid column.
using TColumnIndex = int32_t;
// Both special values are negative, so neither can be mistaken for a real index, which counts from
// zero.
constexpr TColumnIndex NoColumn = -1;
constexpr TColumnIndex InvalidColumn = -2;

// Unsorted is a direction of its own: PaintCaption shows no arrow for sdNone even on the sort
// column.
enum TSortDirection : uint8_t { sdAscending, sdDescending, sdNone };

// The enumerators count up from 0 and are combined through EnumSet. They are not bit masks: hoDrag
// is 3, so or-ing raw values would give a wrong option.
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

// A default-constructed value describes a miss, with no column and the point at 0, 0.
struct TVRHeaderHitInfo {
  int32_t X = 0;
  int32_t Y = 0;
  widgets::TMouseButton Button = widgets::mbLeft;
  widgets::TShiftState Shift;
  TColumnIndex Column = NoColumn;
  TVRHeaderHitPositions HitPosition;
};

}  // namespace vorel
