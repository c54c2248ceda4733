// The columns of the tree's header: one column, and the collection that keeps
// their display order, edges and mouse state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/enum_set.h"
#include "vorel-tree/header_types.h"
#include "vorel-tree/node.h"
#include "vorel-tree/painting.h"
#include "widgets/controls.h"
#include "widgets/graphics.h"

namespace marro {
class TMarroBitmap;
}

namespace vorel {

class TVRHeader;
class TVorelTreeColumns;
class TBaseVorelTree;

enum TVorelTreeColumnStyle : uint8_t { vsText, vsOwnerDraw };
enum TVRHeaderColumnLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

enum TVRColumnOption : uint8_t {
  coAllowClick,
  coDraggable,
  coEnabled,
  coParentBidiMode,
  coParentColor,
  coResizable,
  coShowDropMark,
  coVisible,
  coAutoSpring,
  coFixed,
  coVorelResize,
  coAllowFocus,
  coWrapCaption,
  coUseCaptionAlignment,
  coEditable
};
using TVRColumnOptions = base::EnumSet<TVRColumnOption>;
// Read with bit n standing for the enumerator of value n, 0x48FF sets bits 0 to 7, 11 and 14:
// coAllowClick through coVisible, then coAllowFocus and coEditable. Inserting or reordering
// enumerators in TVRColumnOption shifts what this mask means, so a new option belongs at the end.
inline const TVRColumnOptions DefaultColumnOptions = TVRColumnOptions::FromBits(0x48FF);

// Holds the settings of one column together with the layout values (left_, position_, springRest_)
// that the collection and the header write directly as friends. Several settings have no field of
// their own and live as flags in options_, so SetOptions can change them as well as their own
// setters.
class TVorelTreeColumn : public widgets::TObject {
 public:
  explicit TVorelTreeColumn(TVRHeader* AOwner);
  ~TVorelTreeColumn() override = default;

  TVRHeader* Owner() const { return owner_; }
  TVorelTreeColumns* Collection() const;
  TBaseVorelTree* Tree() const;
  // The column's place in the collection; -1 before it joined.
  int32_t Index() const { return index_; }

  // Text() goes through this virtual getter, so a descendant that overrides it changes what
  // callers of Text() see, while text_ itself stays untouched.
  virtual const std::string& GetText() const { return text_; }
  virtual void SetText(const std::string& Value);
  const std::string& Text() const { return GetText(); }
  const std::string& GroupText() const { return groupText_; }
  void SetGroupText(const std::string& Value);
  const std::string& Hint() const { return hint_; }
  // Only stores the string. It doesn't call Changed(), so a new hint by itself notifies nobody.
  void SetHint(const std::string& Value) { hint_ = Value; }
  const std::string& CaptionText() const { return captionText_; }
  std::string GetDisplayName() const;

  // Returns the stored edge as it stands, with no recalculation.
  int32_t Left() const { return left_; }
  int32_t GetLeft() const;
  int32_t Width() const { return width_; }
  void SetWidth(int32_t Value);
  int32_t LastWidth() const { return lastWidth_; }
  int32_t MinWidth() const { return minWidth_; }
  void SetMinWidth(int32_t Value);
  int32_t MaxWidth() const { return maxWidth_; }
  void SetMaxWidth(int32_t Value);
  // The place in the display order, which moves when columns are rearranged. Index() is the place
  // in the collection's items_, and the two must not be mixed up when calling methods that take
  // one or the other.
  uint32_t Position() const { return position_; }
  void SetPosition(uint32_t Value);
  int32_t Margin() const { return margin_; }
  void SetMargin(int32_t Value);
  int32_t Spacing() const { return spacing_; }
  void SetSpacing(int32_t Value);
  TVRColumnOptions Options() const { return options_; }
  void SetOptions(TVRColumnOptions Value);
  // Read from options_ on each call, so there is no second copy that could disagree with the
  // option set.
  bool Fixed() const { return options_.Contains(coFixed); }
  void SetFixed(bool Value);
  bool Visible() const { return options_.Contains(coVisible); }
  void SetVisible(bool Value);
  widgets::TAlignment Alignment() const { return alignment_; }
  void SetAlignment(widgets::TAlignment Value);
  // captionAlignment_ counts only while coUseCaptionAlignment is set. The default options leave
  // that flag out, so a column with alignment_ taLeftJustify and captionAlignment_ taRightJustify
  // still reports taLeftJustify until the option is added.
  widgets::TAlignment CaptionAlignment() const {
    return options_.Contains(coUseCaptionAlignment) ? captionAlignment_ : alignment_;
  }
  void SetCaptionAlignment(widgets::TAlignment Value);
  TBiDiMode BiDiMode() const { return biDiMode_; }
  void SetBiDiMode(TBiDiMode Value);
  widgets::TColor Color() const { return color_; }
  void SetColor(widgets::TColor Value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t Value);
  TVRHeaderColumnLayout Layout() const { return layout_; }
  void SetLayout(TVRHeaderColumnLayout Value);
  TVorelTreeColumnStyle Style() const { return style_; }
  void SetStyle(TVorelTreeColumnStyle Value);
  bool CheckBox() const { return checkBox_; }
  void SetCheckBox(bool Value);
  TCheckType CheckType() const { return checkType_; }
  void SetCheckType(TCheckType Value);
  TCheckState CheckState() const { return checkState_; }
  void SetCheckState(TCheckState Value);
  TSortDirection DefaultSortDirection() const { return defaultSortDirection_; }
  // Stores the value without calling Changed(); it has no effect on a sort direction already in
  // use.
  void SetDefaultSortDirection(TSortDirection Value) { defaultSortDirection_ = Value; }
  bool RemainderTurn() const { return remainderTurn_; }
  float SpringRest() const { return springRest_; }
  // Meaningful only together with HasImage(): the rectangle is empty or left from an earlier paint
  // call unless that flag says a glyph was painted there.
  const widgets::TRect& ImageRect() const { return imageRect_; }
  bool HasImage() const { return hasImage_; }
  // Where the last paint put the caption glyph (header painting sets them).
  void SetImageArea(const widgets::TRect& R, bool Painted) {
    // Both fields are replaced in the same call, so the flag describes the rectangle stored beside
    // it.
    imageRect_ = R;
    hasImage_ = Painted;
  }
  // Lays out the caption's glyph, sort arrow and text inside Client.
  void ComputeHeaderLayout(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& Client,
                           bool UseHeaderGlyph, bool UseSortGlyph, widgets::TPoint& HeaderGlyphPos,
                           widgets::TPoint& SortGlyphPos, widgets::TSize& SortGlyphSize,
                           widgets::TRect& TextBounds);
  // Header coordinates: the header rectangle's top and bottom.
  virtual widgets::TRect GetAbsoluteBounds() const;

  void RestorePreviousWidth();
  void ParentBiDiModeChanged();
  void ParentColorChanged();

  bool Equals(const TVorelTreeColumn& Other) const;
  void Assign(const TVorelTreeColumn& Source);

  intptr_t Tag = 0;

 protected:
  void Changed();

 private:
  // These two classes set private fields such as index_, left_ and position_ without going through
  // setters, so a rule added to a setter doesn't cover their writes.
  friend class TVorelTreeColumns;
  friend class TVRHeader;

  // A plain back pointer that the defaulted destructor leaves alone. The header has to outlive its
  // columns.
  TVRHeader* owner_;
  int32_t index_ = -1;
  std::string text_;
  std::string hint_;
  std::string groupText_;
  int32_t left_ = 0;
  // The starting width of 50 lies inside the default limits of 10 and 10000 and equals the initial
  // lastWidth_. Keep these defaults consistent when changing one of them.
  int32_t width_ = 50;
  uint32_t position_ = 0;
  int32_t minWidth_ = 10;
  int32_t maxWidth_ = 10000;
  TVorelTreeColumnStyle style_ = vsText;
  // Starts at -1, which is no valid position in an image list, so a new column has no caption
  // image.
  int32_t imageIndex_ = -1;
  TBiDiMode biDiMode_ = bdLeftToRight;
  TVRHeaderColumnLayout layout_ = blGlyphLeft;
  int32_t margin_ = 4;
  int32_t spacing_ = 3;
  TVRColumnOptions options_ = DefaultColumnOptions;
  widgets::TAlignment alignment_ = widgets::taLeftJustify;
  widgets::TAlignment captionAlignment_ = widgets::taLeftJustify;
  int32_t lastWidth_ = 50;
  widgets::TColor color_ = widgets::clWindow;
  bool remainderTurn_ = false;
  float springRest_ = 0;
  std::string captionText_;
  bool checkBox_ = false;
  TCheckType checkType_ = ctCheckBox;
  TCheckState checkState_ = csUncheckedNormal;
  widgets::TRect imageRect_;
  bool hasImage_ = false;
  TSortDirection defaultSortDirection_ = sdAscending;
};

// Owns the columns through items_ and names them by index everywhere else. The display order is a
// separate vector, so moving a column on screen needn't move it in items_. Mouse and drag state is
// also kept as indexes, which ties it to the current order of items_ and makes deletion the
// delicate operation.
class TVorelTreeColumns : public widgets::TObject {
 public:
  explicit TVorelTreeColumns(TVRHeader* AHeader);
  // Must be defined where marro::TMarroBitmap is a complete type. Here the class is only forward
  // declared, and the unique_ptr to it cannot be destroyed from this header alone.
  ~TVorelTreeColumns() override;

  TVRHeader* Header() const { return header_; }
  TBaseVorelTree* Tree() const;
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  // Gives nullptr for an index outside 0 to Count() - 1, so callers that may hold no column can
  // test the result. With three columns, Items(2) is the last one and Items(3) is nullptr.
  TVorelTreeColumn* Items(TColumnIndex Index) const {
    return IsValidColumn(Index) ? items_[size_t(Index)].get() : nullptr;
  }
  // Unlike Items(), a bad index throws std::out_of_range. A negative index is caught too, because
  // the cast to size_t turns it into a huge number.
  TVorelTreeColumn& operator[](TColumnIndex Index) const { return *items_.at(size_t(Index)); }
  bool IsValidColumn(TColumnIndex Column) const { return Column >= 0 && Column < Count(); }

  // The returned pointer is borrowed, since items_ holds the owning one. It dangles once the
  // column is deleted or the collection cleared.
  TVorelTreeColumn* Add();
  // Frees the column, keeping every index that points past it on the same
  // column.
  void Delete(TColumnIndex Index);
  void Clear();
  // Calls nest by counting: after two calls UpdateCount() is 2, and it takes two EndUpdate calls
  // to get back to 0. An early return between the pair would leave the count raised.
  void BeginUpdate() { ++updateCount_; }
  void EndUpdate();
  int32_t UpdateCount() const { return updateCount_; }

  TColumnIndex ColumnFromPosition(const widgets::TPoint& P, bool Relative = true) const;
  // Takes a place in the display order, not a pixel. The overload above does the hit test for a
  // point, so the argument's type decides which question is asked.
  TColumnIndex ColumnFromPosition(uint32_t PositionIndex) const;
  TColumnIndex GetColumnAndBounds(const widgets::TPoint& P, int32_t& ALeft, int32_t& ARight,
                                  bool Relative = true) const;
  void GetColumnBounds(TColumnIndex Column, int32_t& ALeft, int32_t& ARight) const;
  TColumnIndex GetFirstVisibleColumn(bool ConsiderAllowFocus = false) const;
  TColumnIndex GetLastVisibleColumn(bool ConsiderAllowFocus = false) const;
  TColumnIndex GetNextColumn(TColumnIndex Column) const;
  TColumnIndex GetPreviousColumn(TColumnIndex Column) const;
  TColumnIndex GetNextVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus = false) const;
  TColumnIndex GetPreviousVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus = false) const;
  int32_t FixedColumnsWidth() const;
  int32_t TotalWidth() const;
  int32_t AverageScrollableWidth() const;
  void ApplyAutoSizeColumn(TColumnIndex CurrentIndex, bool Force);
  bool UpdateHoverColumn(const widgets::TPoint& P);
  TColumnIndex UpdatePressedColumn(const widgets::TPoint& P);
  bool CanSplitterResize(const widgets::TPoint& P, TColumnIndex Column);
  // Overrides answer through Allowed, which is passed by reference and so carries a value both in
  // and out.
  virtual void DoCanSplitterResizeColumn(const widgets::TPoint& P, TColumnIndex Column,
                                         bool& Allowed);
  virtual void ProcessHeaderClick(const widgets::TPoint& P, widgets::TMouseButton Button,
                                  bool Force, bool DblClick);
  void UpdatePositions(bool Force = false);
  void EnsurePositionArray();
  void MovePosition(TColumnIndex Column, uint32_t NewPosition);
  void RemovePosition(TColumnIndex Column);
  void FixPositions();
  void RebuildColumnOrder(bool RightToLeft);
  bool ResizeColumn(TColumnIndex Column, int32_t NewWidth);
  // The collection or one of its columns changed.
  virtual void Update(TVorelTreeColumn* Item);
  bool Equals(const TVorelTreeColumns& Other) const;
  void Assign(const TVorelTreeColumns& Source);

  // Paints the header into its bitmap and copies it to the window's device
  // context at R; HOffset is minus the tree's horizontal scroll position.
  virtual void PaintHeaderToDC(widgets::TCanvas& TargetCanvas, const widgets::TRect& R,
                               int32_t HOffset);
  // Paints the header area R (header coordinates) at Target on the canvas.
  virtual void PaintHeader(marro::TMarroDrawingCanvas* TargetCanvas, const widgets::TRect& R,
                           const widgets::TPoint& Target, int32_t RTLOffset);
  void DrawHeaderText(marro::TMarroDrawingCanvas& Canvas, const std::string& Text,
                      const widgets::TRect& R, bool Enabled, bool Hot,
                      const marro::TMarroTextFormat& Format);

  // The bitmap the header is painted into, and the cache of its caption
  // images (made on the bitmap's canvas).
  marro::TMarroBitmap* HeaderBitmap() const { return headerBitmap_.get(); }
  // A borrowed pointer that must not outlive this collection or be deleted by the caller.
  TTreeImageCache* HeaderImageCache() const { return headerImageCache_.get(); }

  int32_t DefaultWidth() const { return defaultWidth_; }
  // Only stores the number; the widths of existing columns stay as they are.
  void SetDefaultWidth(int32_t Value) { defaultWidth_ = Value; }
  const std::vector<TColumnIndex>& PositionToIndex() const { return positionToIndex_; }
  bool NeedPositionsFix() const { return needPositionsFix_; }
  void SetNeedPositionsFix(bool Value) { needPositionsFix_ = Value; }

  // This and the following members are indexes into items_, not pointers, so they go stale when
  // items_ shifts. With DownIndex at 4, Delete(2) has to leave it at 3 to keep it on the same
  // column. Any new index member needs the same care in Delete.
  TColumnIndex HoverIndex = NoColumn;
  TColumnIndex DownIndex = NoColumn;
  TColumnIndex TrackIndex = NoColumn;
  TColumnIndex ClickIndex = NoColumn;
  bool CheckBoxHit = false;
  TColumnIndex DragIndex = NoColumn;
  TColumnIndex DropTarget = NoColumn;
  bool DropBefore = false;

 private:
  bool HasGroupTexts() const;
  bool OnGroupRow(const widgets::TPoint& P) const;
  // Header painting (header_paint.cpp).
  bool AdvancedOwnerDraw() const;
  bool PlainOwnerDraw() const;
  void PaintCaptionBackground(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R, bool Hot,
                              bool Pressed, bool RightBorder);
  void PaintCaption(marro::TMarroDrawingCanvas& Canvas, TVorelTreeColumn& Column,
                    const widgets::TRect& CR, TTreeImageCache& ImageCache,
                    const widgets::TSize& GlyphSize);
  void PaintGroupRow(marro::TMarroDrawingCanvas& Canvas, const widgets::TRect& R,
                     const widgets::TPoint& Target, int32_t RTLOffset);
  void InvalidateColumn(TColumnIndex Column) const;

  TVRHeader* header_;
  // Declared before the image cache on purpose of lifetime: members are destroyed in reverse
  // order, so the cache goes first while the bitmap whose canvas it was made on still exists.
  std::unique_ptr<marro::TMarroBitmap> headerBitmap_;
  std::unique_ptr<TTreeImageCache> headerImageCache_;
  // Each column is a separate heap object, so its address stays the same when the vector grows or
  // is reordered. Only its index changes.
  std::vector<std::unique_ptr<TVorelTreeColumn>> items_;
  // Maps a display position to a column index. If columns 0, 1 and 2 are shown in the order 2, 0,
  // 1, this holds {2, 0, 1}, and column 2 has position 0. It has to agree with each column's
  // position_.
  std::vector<TColumnIndex> positionToIndex_;
  int32_t defaultWidth_ = 50;
  bool needPositionsFix_ = false;
  bool clearing_ = false;
  int32_t updateCount_ = 0;
};

}  // namespace vorel
