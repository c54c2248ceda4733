// The tree's column header: options, height and its limits, the main and sort
// columns, and the column collection.
#pragma once

#include <cstdint>
#include <memory>

#include "vorel-tree/columns.h"
#include "vorel-tree/header_types.h"
#include "widgets/classes.h"
#include "widgets/graphics.h"
#include "widgets/img_list.h"
#include "widgets/lmessages.h"

namespace vorel {

class TBaseVorelTree;

enum TVRHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };

// --- hints, drag and drop, animation: the header's mouse handling ---
// Which width a column fitted to its content takes: the smart width for all,
// by each column's coVorelResize, or the plain width.
enum TVorelAutoFitType : uint8_t { smaAllColumns, smaNoColumn, smaUseColumnOption };

// Percentages (0 .. 100, 0 = no limit) of the tree's client size that bound
// the fixed columns' total width and the header height.
class TVRFixedAreaConstraints : public widgets::TObject {
 public:
  uint8_t MaxHeightPercent() const { return maxHeight_; }
  uint8_t MaxWidthPercent() const { return maxWidth_; }
  uint8_t MinHeightPercent() const { return minHeight_; }
  uint8_t MinWidthPercent() const { return minWidth_; }
  void SetMaxHeightPercent(uint8_t Value) { SetMax(maxHeight_, minHeight_, Value); }
  void SetMaxWidthPercent(uint8_t Value) { SetMax(maxWidth_, minWidth_, Value); }
  void SetMinHeightPercent(uint8_t Value) { SetMin(minHeight_, maxHeight_, Value); }
  void SetMinWidthPercent(uint8_t Value) { SetMin(minWidth_, maxWidth_, Value); }
  void Assign(const TVRFixedAreaConstraints& Source);

  widgets::TNotifyEvent OnChange;

 private:
  void SetMax(uint8_t& Max, uint8_t& Min, uint8_t Value);
  void SetMin(uint8_t& Min, uint8_t& Max, uint8_t Value);
  void Change() {
    if (OnChange) OnChange(this);
  }

  uint8_t maxHeight_ = 0;
  uint8_t maxWidth_ = 0;
  uint8_t minHeight_ = 0;
  uint8_t minWidth_ = 0;
};

class TVRHeader : public widgets::TObject {
 public:
  explicit TVRHeader(TBaseVorelTree* AOwner);
  ~TVRHeader() override;

  TBaseVorelTree* Treeview() const { return treeview_; }
  // Takes every published setting of Source: the columns first, so that the
  // column indexes that follow name columns that exist.
  void Assign(const TVRHeader& Source);
  TVorelTreeColumns& Columns() { return *columns_; }
  const TVorelTreeColumns& Columns() const { return *columns_; }

  TVRHeaderOptions Options() const { return options_; }
  void SetOptions(TVRHeaderOptions Value);
  int32_t Height() const { return height_; }
  void SetHeight(int32_t Value);
  int32_t MinHeight() const { return minHeight_; }
  void SetMinHeight(int32_t Value);
  int32_t MaxHeight() const { return maxHeight_; }
  void SetMaxHeight(int32_t Value);
  int32_t DefaultHeight() const { return defaultHeight_; }
  void SetDefaultHeight(int32_t Value);
  TColumnIndex MainColumn() const { return columns_->Count() == 0 ? NoColumn : mainColumn_; }
  void SetMainColumn(TColumnIndex Value);
  TColumnIndex AutoSizeIndex() const { return autoSizeIndex_; }
  void SetAutoSizeIndex(TColumnIndex Value);
  TColumnIndex SortColumn() const { return sortColumn_; }
  void SetSortColumn(TColumnIndex Value);
  TSortDirection SortDirection() const { return sortDirection_; }
  void SetSortDirection(TSortDirection Value);
  TVRHeaderStyle Style() const { return style_; }
  void SetStyle(TVRHeaderStyle Value);
  widgets::TColor Background() const { return background_; }
  void SetBackground(widgets::TColor Value);
  TVRFixedAreaConstraints& FixedAreaConstraints() { return *constraints_; }
  const TVRFixedAreaConstraints& FixedAreaConstraints() const { return *constraints_; }
  widgets::TFont& Font() { return font_; }
  const widgets::TFont& Font() const { return font_; }
  void SetFont(const widgets::TFont& Value);
  bool ParentFont() const { return parentFont_; }
  void SetParentFont(bool Value);
  widgets::TCustomImageList* Images() const { return images_; }
  void SetImages(widgets::TCustomImageList* Value);
  int32_t ImagesWidth() const { return imagesWidth_; }
  void SetImagesWidth(int32_t Value);
  // The tree's layout scaling: stored sizes follow the proportions.
  void AutoAdjustLayout(double AXProportion, double AYProportion);
  TVRHeaderStateSet States() const { return states_; }
  void IncludeState(TVRHeaderState S) { states_.Include(S); }
  void ExcludeState(TVRHeaderState S) { states_.Exclude(S); }

  // Redraws a caption (nullptr: the whole header).
  void Invalidate(const TVorelTreeColumn* Column, bool ExpandToBorder = false);
  void InvalidateGroup(TColumnIndex Column);
  bool AllowFocus(TColumnIndex Column) const;
  bool HasGroupTexts() const;
  void ValidateMainColumn();
  void DistributeSpringColumns();
  // Shares ChangeBy among the columns RangeStartCol .. RangeEndCol whose
  // options hold all of Options; returns the change applied.
  int32_t SpreadColumnWidths(int32_t ChangeBy, TColumnIndex RangeStartCol, TColumnIndex RangeEndCol,
                             TVRColumnOptions Options);
  void RestoreColumns();
  void ScaleHeaderToFont();
  void FixedAreaLimitsChanged();
  virtual void ChangeScale(int32_t M, int32_t D);
  void RecomputeHeader();
  int32_t LastHeaderWidth() const { return lastHeaderWidth_; }
  void SetLastHeaderWidth(int32_t Value) { lastHeaderWidth_ = Value; }

  // --- hints, drag and drop, animation: the header's mouse handling ---
  // Hover and pressed captions, clicks, splitter and bottom-edge tracking,
  // caption drag and drop, double-click fitting, the context menu and the
  // splitter cursor. Points are in the tree window's client coordinates;
  // true when the message was consumed.
  bool HandleMessage(widgets::TLMessage& Message);
  // Finds the column whose splitter zone holds P (sets TrackIndex and
  // TrackStart).
  virtual bool FindSplitterColumn(widgets::TPoint P);
  bool IsInColumnSplitter(widgets::TPoint P);
  void StartColumnDrag(widgets::TPoint P);
  // P in screen coordinates.
  void UpdateDropTarget(widgets::TPoint P);
  bool IsInHeader(widgets::TPoint P) const;
  bool IsOnHeaderSizingEdge(widgets::TPoint P) const;
  widgets::TShiftState GetShiftState() const;
  bool CanSplitterResize(widgets::TPoint P);
  // Fits the columns shown at positions RangeStartCol .. RangeEndCol (-1: to
  // the last) to their content.
  void AutoFitColumns(TVorelAutoFitType FitType = smaUseColumnOption,
                      TColumnIndex RangeStartCol = NoColumn, TColumnIndex RangeEndCol = NoColumn);
  widgets::TPoint DragStart() const { return dragStart_; }
  widgets::TPoint TrackStart() const { return trackStart_; }
  widgets::TPopupMenuBase* PopupMenu() const { return popupMenu_; }
  // The tree watches the menu and forgets it when it is freed.
  void SetPopupMenu(widgets::TPopupMenuBase* Value);
  // A press, track or caption drag is under way.
  bool MouseBusy() const;

 protected:
  virtual void DoAfterAutoFitColumn(TColumnIndex Column);
  virtual void DoAfterColumnWidthTracking(TColumnIndex Column);
  virtual void DoAfterHeightTracking();
  virtual bool DoBeforeAutoFitColumn(TColumnIndex Column, TVorelAutoFitType FitType);
  virtual void DoBeforeColumnWidthTracking(TColumnIndex Column, widgets::TShiftState Shift);
  virtual void DoBeforeHeightTracking(widgets::TShiftState Shift);
  virtual void DoCanSplitterResizeColumn(widgets::TPoint P, bool& Allowed);
  virtual bool DoColumnWidthDblClickResize(TColumnIndex Column, widgets::TPoint P,
                                           widgets::TShiftState Shift);
  virtual bool DoColumnWidthTracking(TColumnIndex Column, widgets::TShiftState Shift,
                                     widgets::TPoint& TrackPoint, widgets::TPoint P);
  virtual widgets::TPopupMenuBase* DoGetPopupMenu(TColumnIndex Column, widgets::TPoint P);
  virtual bool DoHeightTracking(widgets::TPoint& P, widgets::TShiftState Shift);
  virtual bool DoHeightDblClickResize(widgets::TPoint& P, widgets::TShiftState Shift);

 protected:
  virtual void DoSetSortColumn(TColumnIndex Value);

 private:
  friend class TVorelTreeColumns;
  friend class TVorelTreeColumn;

  // The tree's header width: its client width (there is no separate header
  // rectangle yet).
  int32_t HeaderWidth() const;
  bool TreeLoading() const;
  bool TreeHasWindow() const;
  void SortIfAutomatic();

  TBaseVorelTree* treeview_;
  std::unique_ptr<TVorelTreeColumns> columns_;
  TVRHeaderOptions options_ = TVRHeaderOptions::FromBits(554);
  int32_t height_ = 25;
  int32_t minHeight_ = 10;
  int32_t maxHeight_ = 10000;
  int32_t defaultHeight_ = 25;
  TColumnIndex autoSizeIndex_ = 0;
  TColumnIndex mainColumn_ = NoColumn;
  TColumnIndex sortColumn_ = NoColumn;
  TSortDirection sortDirection_ = sdAscending;
  TVRHeaderStyle style_ = hsFlatButtons;
  widgets::TColor background_ = widgets::clBtnFace;
  std::unique_ptr<TVRFixedAreaConstraints> constraints_;
  widgets::TFont font_;
  bool parentFont_ = false;
  widgets::TCustomImageList* images_ = nullptr;
  // Follows the image list's changes and its destruction.
  class TImagesWatch;
  std::unique_ptr<TImagesWatch> imagesWatch_;
  std::unique_ptr<widgets::TChangeLink> imageChangeLink_;
  int32_t imagesWidth_ = 0;
  int32_t lastHeaderWidth_ = 0;
  TVRHeaderStateSet states_;

  // --- hints, drag and drop, animation: the header's mouse handling ---
  void HandleMouseMove(widgets::TLMessage& Message, bool& Consumed);
  void HandleLeftButtonDown(widgets::TLMessage& Message, bool& Consumed);
  void HandleLeftButtonUp(widgets::TLMessage& Message, bool& Consumed);
  void HandleDoubleClick(widgets::TLMessage& Message, bool& Consumed);
  void HandleRightButtonUp(widgets::TLMessage& Message, bool& Consumed);
  void CancelTracking(widgets::TLMessage& Message, bool& Consumed);
  // Moves the dragged column before or after the drop target.
  void MoveDraggedColumn();
  widgets::TPoint dragStart_;
  widgets::TPoint trackStart_;
  widgets::TPopupMenuBase* popupMenu_ = nullptr;
};

}  // namespace vorel
