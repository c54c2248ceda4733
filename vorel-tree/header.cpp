/*
 * Holds the header's state and keeps its height, column widths, main column and sort column within
 * bounds as they change. A setter typically leaves early on an unchanged value, stores the new one
 * and repaints through Invalidate, which does nothing until the tree has a window. SetHeight
 * applies the pixel and percentage limits; without a window it only stores the height and sets
 * hsNeedScaling. ScaleHeaderToFont, run with a window, applies the limits again and uses
 * SpreadColumnWidths to bring the fixed columns within their share of the client width.
 */
#include "vorel-tree/header.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "vorel-tree/core.h"
#include "widgets/lcl_intf.h"

namespace vorel {

namespace {

// Scales a size given for 96 pixels per inch and drops the fraction: 25 at 144 gives 37. Without a
// tree the value comes back unchanged.
int32_t ScaledToFont(const TBaseVorelTree* Tree, int32_t Value) {
  const int32_t ppi = Tree ? Tree->Font().PixelsPerInch() : 96;
  return int32_t(int64_t(Value) * ppi / 96);
}

// Rounds to nearest with halves away from zero, unlike ScaledToFont: 25 * 3 / 2 gives 38. The
// product is formed in 64 bits so it cannot overflow, and a zero divisor yields -1.
int32_t MulDiv(int32_t A, int32_t B, int32_t C) {
  if (C == 0) return -1;
  return int32_t(std::llround(double(int64_t(A) * B) / C));
}

}  // namespace

// --- TVRFixedAreaConstraints ---------------------------------------------------------

void TVRFixedAreaConstraints::SetMax(uint8_t& Max, uint8_t& Min, uint8_t Value) {
  // The limits are percentages, and 0 means that the limit is off.
  Value = std::min<uint8_t>(Value, 100);
  if (Value == Max) return;
  Max = Value;
  // The minimum gives way to a new maximum: with a minimum of 40, setting the maximum to 30 lowers
  // both to 30. Switching the maximum off leaves the minimum alone.
  if (Value > 0 && Value < Min) Min = Value;
  Change();
}

void TVRFixedAreaConstraints::SetMin(uint8_t& Min, uint8_t& Max, uint8_t Value) {
  Value = std::min<uint8_t>(Value, 100);
  if (Value == Min) return;
  Min = Value;
  // Here the maximum gives way instead, but a maximum of 0 stays 0, since raising it would switch
  // on a limit nobody set.
  if (Max > 0 && Value > Max) Max = Value;
  Change();
}

void TVRFixedAreaConstraints::Assign(const TVRFixedAreaConstraints& Source) {
  // The fields are copied directly rather than through SetMax and SetMin, so no pair is adjusted
  // against a half-copied partner and Change runs once.
  maxHeight_ = Source.maxHeight_;
  maxWidth_ = Source.maxWidth_;
  minHeight_ = Source.minHeight_;
  minWidth_ = Source.minWidth_;
  Change();
}

// --- TVRHeader ------------------------------------------------------------------------

// The header is no component; this one asks for the image list's free
// notification on its behalf.
class TVRHeader::TImagesWatch : public widgets::TComponent {
 public:
  // It has no owner component, so imagesWatch_ alone decides when it is deleted.
  explicit TImagesWatch(TVRHeader* AHeader) : widgets::TComponent(nullptr), header_(AHeader) {}
  ~TImagesWatch() override { Destroying(); }

 protected:
  void Notification(widgets::TComponent* AComponent, widgets::TOperation Operation) override {
    widgets::TComponent::Notification(AComponent, Operation);
    if (Operation == widgets::opRemove && AComponent == header_->images_) {
      // The list is half destroyed and has let go of its links already.
      header_->images_ = nullptr;
      header_->Invalidate(nullptr);
    }
  }

 private:
  TVRHeader* header_;
};

TVRHeader::TVRHeader(TBaseVorelTree* AOwner) : treeview_(AOwner) {
  columns_ = std::make_unique<TVorelTreeColumns>(this);
  // Height and default height start equal, which lets SetDefaultHeight move both until a different
  // height is set.
  height_ = defaultHeight_ = ScaledToFont(AOwner, 25);
  minHeight_ = ScaledToFont(AOwner, 10);
  constraints_ = std::make_unique<TVRFixedAreaConstraints>();
  constraints_->OnChange = [this](widgets::TObject*) { FixedAreaLimitsChanged(); };
  font_.OnChange = [this](widgets::TObject*) { Invalidate(nullptr); };
  imagesWatch_ = std::make_unique<TImagesWatch>(this);
  imageChangeLink_ = std::make_unique<widgets::TChangeLink>();
  imageChangeLink_->OnChange = [this](widgets::TObject*) {
    // A tree being destroyed must not be asked for its window or header rectangle, which
    // Invalidate would do.
    if (!treeview_ || !treeview_->ComponentState().Contains(widgets::csDestroying))
      Invalidate(nullptr);
  };
}

TVRHeader::~TVRHeader() {
  // The tree is going away around the header: the columns leave without
  // the bookkeeping that would reach back into it.
  constraints_.reset();
  // The image list can outlive the header and knows the link and the watch by plain pointer, so
  // both are withdrawn before they are deleted below.
  if (images_) {
    images_->UnRegisterChanges(imageChangeLink_.get());
    images_->RemoveFreeNotification(imagesWatch_.get());
  }
  imageChangeLink_.reset();
  imagesWatch_.reset();
  columns_.reset();
}

bool TVRHeader::TreeLoading() const {
  return treeview_ && treeview_->ComponentState().Contains(widgets::csLoading);
}

bool TVRHeader::TreeHasWindow() const {
  return treeview_ && treeview_->HandleAllocated();
}

int32_t TVRHeader::HeaderWidth() const {
  return treeview_ ? treeview_->ClientWidth() : 0;
}

void TVRHeader::RecomputeHeader() {
  // The header rectangle follows the client width and Height; it is read
  // where it is needed, so there is nothing to cache here.
}

// A null Column repaints the whole header. ExpandToBorder also takes in what lies beyond the
// column, since a change in its width moves the columns after it.
void TVRHeader::Invalidate(const TVorelTreeColumn* Column, bool ExpandToBorder) {
  if (!options_.Contains(hoVisible) || !TreeHasWindow()) return;
  // The rectangle is brought up to date before it is read, as it depends on the current client
  // width and height.
  treeview_->UpdateHeaderRect();
  const widgets::TRect& header = treeview_->HeaderRect();
  widgets::TRect r = header;
  if (Column != nullptr) {
    // Where the caption shows: scrolled unless fixed, moved right in a
    // mirrored layout whose columns do not fill the header.
    r = Column->GetAbsoluteBounds();
    // Column bounds do not include scrolling. With a horizontal offset of 30 and the header at 0,
    // a column at 100 to 180 is repainted at 70 to 150.
    int32_t dx = Column->Fixed() ? 0 : -treeview_->EffectiveOffsetX();
    if (treeview_->RightToLeftLayout()) dx += treeview_->RightToLeftOffset(false);
    r.Left += header.Left + dx;
    r.Right += header.Left + dx;
    r.Top = header.Top;
    r.Bottom = header.Bottom;
    if (ExpandToBorder) {
      const bool mirrored = treeview_->RightToLeftLayout();
      // The following columns lie to the right, or to the left in a mirrored layout;
      // hoFullRepaintOnResize extends the area to both borders.
      if (options_.Contains(hoFullRepaintOnResize) || !mirrored) r.Right = header.Right;
      if (options_.Contains(hoFullRepaintOnResize) || mirrored) r.Left = header.Left;
    }
  }
  widgets::InvalidateRect(treeview_->HandleIfAllocated(), &r, false);
}

void TVRHeader::InvalidateGroup(TColumnIndex Column) {
  if (!columns_->IsValidColumn(Column)) return;
  const TVorelTreeColumn& c = (*columns_)[Column];
  if (c.GroupText().empty()) {
    Invalidate(&c, true);
    return;
  }
  // Walking in position order finds the group's first visible column. Expanding from there to the
  // border covers the later members too, so one call is enough.
  for (TColumnIndex i : columns_->PositionToIndex()) {
    const TVorelTreeColumn* other = columns_->Items(i);
    if (other && other->Visible() && other->GroupText() == c.GroupText()) {
      Invalidate(other, true);
      return;
    }
  }
}

bool TVRHeader::AllowFocus(TColumnIndex Column) const {
  return columns_->IsValidColumn(Column) && (*columns_)[Column].Options().Contains(coAllowFocus);
}

bool TVRHeader::HasGroupTexts() const {
  for (int32_t i = 0; i < columns_->Count(); ++i) {
    const TVorelTreeColumn& c = (*columns_)[i];
    if (c.Visible() && !c.GroupText().empty()) return true;
  }
  return false;
}

void TVRHeader::ValidateMainColumn() {
  // With no columns the upper bound is -1, and because it is applied last the result is -1 rather
  // than 0.
  mainColumn_ = std::min(std::max(0, mainColumn_), columns_->Count() - 1);
}

void TVRHeader::SetHeight(int32_t Value) {
  // Percentages need a client height, so without a window the value is kept unclamped and marked
  // for scaling later.
  if (!TreeHasWindow()) {
    height_ = Value;
    states_.Include(hsNeedScaling);
    return;
  }
  const TVRFixedAreaConstraints& k = *constraints_;
  // The percentages refer to client area and header together: a client height of 380 and a header
  // of 20 give 400, so a maximum of 10 percent is 40 pixels.
  const int32_t base = treeview_->ClientHeight() + height_;
  const int32_t maxPct = base * k.MaxHeightPercent() / 100;
  const int32_t minPct = base * k.MinHeightPercent() / 100;
  int32_t lower = minHeight_;
  // Percentage limits override the pixel limits. With a pixel minimum of 50 and a percentage
  // maximum of 40 pixels, the lower bound drops to 40, and a request for 60 ends at 40.
  if (k.MaxHeightPercent() && maxPct < lower) lower = maxPct;
  int32_t upper = maxHeight_;
  if (k.MinHeightPercent() && minPct > upper) upper = minPct;
  int32_t h = std::min(std::max(Value, lower), upper);
  if (k.MinHeightPercent() && h <= minPct) h = minPct;
  if (k.MaxHeightPercent() && h >= maxPct) h = maxPct;
  if (h == height_) return;
  height_ = h;
  if (!TreeLoading() && !states_.Contains(hsScaling)) RecomputeHeader();
  treeview_->Invalidate();
}

void TVRHeader::SetMinHeight(int32_t Value) {
  if (Value < 1) Value = 0;
  if (Value == minHeight_) return;
  // The minimum is capped at the maximum, and SetMaxHeight does the reverse, so the two never
  // cross here. SetHeight then fits the present height to the new limit.
  minHeight_ = std::min(Value, maxHeight_);
  SetHeight(height_);
}

void TVRHeader::SetMaxHeight(int32_t Value) {
  if (Value == maxHeight_) return;
  maxHeight_ = std::max(minHeight_, Value);
  SetHeight(height_);
}

void TVRHeader::SetDefaultHeight(int32_t Value) {
  Value = std::min(std::max(Value, minHeight_), maxHeight_);
  if (Value == defaultHeight_) return;
  // A header still at its default height follows the new default; any other height is kept. The
  // comparison needs the old default, so that is replaced only afterwards.
  if (height_ == defaultHeight_) SetHeight(Value);
  defaultHeight_ = Value;
}

void TVRHeader::SetOptions(TVRHeaderOptions Value) {
  if (Value == options_) return;
  const TVRHeaderOptions old = options_;
  // The new options are stored before anything reacts to them, because Invalidate and the column
  // code called below work from the header's current state.
  options_ = Value;
  const auto added = [&](TVRHeaderOption o) { return Value.Contains(o) && !old.Contains(o); };
  const auto removed = [&](TVRHeaderOption o) { return !Value.Contains(o) && old.Contains(o); };
  if (!TreeLoading()) {
    // A group view takes twice the height, so 25 becomes 50 and returns to 25 when it is switched
    // off. While loading, the stored height is left as it is.
    if (added(hoGroupView)) height_ *= 2;
    if (removed(hoGroupView)) height_ /= 2;
    if ((added(hoAutoResize) || removed(hoAutoResize)) && columns_->Count() > 0) {
      columns_->ApplyAutoSizeColumn(InvalidColumn, false);
      if (TreeHasWindow()) {
        treeview_->UpdateScrollBars(false);
        if (added(hoAutoResize)) treeview_->Invalidate();
      }
    }
  }
  if (TreeLoading() || !TreeHasWindow()) return;
  if (added(hoVisible) || removed(hoVisible)) RecomputeHeader();
  Invalidate(nullptr);
  // When hoVisible has just been removed, the header's own Invalidate returns at once, so the tree
  // must be repainted to fill the freed area.
  treeview_->Invalidate();
}

void TVRHeader::SetMainColumn(TColumnIndex Value) {
  // During loading the columns may not all exist yet, so the index is stored without clamping;
  // ValidateMainColumn can bring it into range afterwards.
  if (TreeLoading()) {
    mainColumn_ = Value;
    return;
  }
  Value = std::min(std::max(Value, 0), columns_->Count() - 1);
  if (Value == mainColumn_) return;
  mainColumn_ = Value;
  if (!treeview_) return;
  const bool extendedFocus = treeview_->TreeOptions().SelectionOptions().Contains(toExtendedFocus);
  if (TreeHasWindow()) {
    treeview_->MainColumnSwitched();
    // Without toExtendedFocus the focus is tied to the main column and moves with it, whether or
    // not there is a window.
    if (!extendedFocus) treeview_->focusedColumn_ = Value;
    treeview_->Invalidate();
  } else if (!extendedFocus) {
    treeview_->focusedColumn_ = Value;
  }
}

void TVRHeader::SetAutoSizeIndex(TColumnIndex Value) {
  if (Value == autoSizeIndex_) return;
  autoSizeIndex_ = Value;
  // The new index matters only while automatic resizing is on; otherwise it is just remembered.
  if (options_.Contains(hoAutoResize)) columns_->ApplyAutoSizeColumn(InvalidColumn, false);
}

void TVRHeader::SetSortColumn(TColumnIndex Value) {
  if (TreeLoading()) {
    sortColumn_ = Value;
    return;
  }
  DoSetSortColumn(Value);
}

// Either option alone is enough to sort. Nothing is sorted while the tree is inside an update
// block.
void TVRHeader::SortIfAutomatic() {
  if (!treeview_ || treeview_->UpdateCount() != 0) return;
  if (!treeview_->TreeOptions().AutoOptions().Contains(toAutoSort) &&
      !options_.Contains(hoHeaderClickAutoSort)) {
    return;
  }
  // The whole tree, every level, as the caption shows it sorted.
  treeview_->SortTree(sortColumn_, sortDirection_, true);
}

void TVRHeader::DoSetSortColumn(TColumnIndex Value) {
  // Any negative value becomes NoColumn, and one past the end becomes the last column: with three
  // columns, 7 turns into 2.
  if (Value < 0) Value = NoColumn;
  if (Value > columns_->Count() - 1) Value = columns_->Count() - 1;
  if (Value == sortColumn_) return;
  // Both the old and the new sort column are repainted, the old one before its index is lost.
  if (sortColumn_ >= 0) Invalidate(columns_->Items(sortColumn_));
  sortColumn_ = Value;
  if (sortColumn_ >= 0) Invalidate(columns_->Items(sortColumn_));
  SortIfAutomatic();
}

void TVRHeader::SetSortDirection(TSortDirection Value) {
  if (Value == sortDirection_) return;
  sortDirection_ = Value;
  Invalidate(nullptr);
  SortIfAutomatic();
}

void TVRHeader::SetStyle(TVRHeaderStyle Value) {
  if (Value == style_) return;
  style_ = Value;
  if (!TreeLoading()) Invalidate(nullptr);
}

void TVRHeader::Assign(const TVRHeader& Source) {
  if (&Source == this) return;
  // Columns go first because SetMainColumn and SetSortColumn clamp to the column count; against
  // the old columns a valid index could be cut short.
  columns_->Assign(*Source.columns_);
  SetAutoSizeIndex(Source.autoSizeIndex_);
  SetBackground(Source.background_);
  // The limits before the heights they bound.
  SetMaxHeight(Source.maxHeight_);
  SetMinHeight(Source.minHeight_);
  SetDefaultHeight(Source.defaultHeight_);
  SetHeight(Source.height_);
  if (Source.parentFont_) {
    // A source that follows its parent passes on that setting and not its font, so this header
    // takes the font of its own tree.
    SetParentFont(true);
  } else {
    SetFont(Source.font_);
  }
  constraints_->Assign(*Source.constraints_);
  SetImages(Source.images_);
  SetImagesWidth(Source.imagesWidth_);
  SetMainColumn(Source.mainColumn_);
  SetOptions(Source.options_);
  SetPopupMenu(Source.popupMenu_);
  SetSortColumn(Source.sortColumn_);
  SetSortDirection(Source.sortDirection_);
  SetStyle(Source.style_);
}

void TVRHeader::SetFont(const widgets::TFont& Value) {
  font_.Assign(Value);
  // Assigning a font ends the link to the tree's font.
  parentFont_ = false;
}

void TVRHeader::SetParentFont(bool Value) {
  if (Value == parentFont_) return;
  parentFont_ = Value;
  // Switching the link off keeps the font last taken from the tree.
  if (Value && treeview_) font_.Assign(treeview_->Font());
}

void TVRHeader::SetPopupMenu(widgets::TPopupMenuBase* Value) {
  if (Value == popupMenu_) return;
  popupMenu_ = Value;
  // The header is no component, so the tree receives the menu's free notification for it.
  if (Value != nullptr && treeview_ != nullptr) treeview_->FreeNotification(Value);
}

void TVRHeader::SetImages(widgets::TCustomImageList* Value) {
  if (Value == images_) return;
  // The old list is released first, or it would go on reporting changes and its destruction to a
  // header that no longer uses it.
  if (images_) {
    images_->UnRegisterChanges(imageChangeLink_.get());
    images_->RemoveFreeNotification(imagesWatch_.get());
  }
  images_ = Value;
  if (images_) {
    images_->RegisterChanges(imageChangeLink_.get());
    images_->FreeNotification(imagesWatch_.get());
  }
  if (!TreeLoading()) Invalidate(nullptr);
}

void TVRHeader::SetImagesWidth(int32_t Value) {
  if (Value == imagesWidth_) return;
  imagesWidth_ = Value;
  Invalidate(nullptr);
}

void TVRHeader::AutoAdjustLayout(double AXProportion, double AYProportion) {
  // Halves go to the even neighbour in the default rounding mode: 25 * 1.5 gives 38, and so does
  // 77 * 0.5.
  const auto scaled = [](int32_t V, double P) { return int32_t(std::nearbyint(V * P)); };
  const int32_t defaultHeight = ScaledToFont(treeview_, 25);
  const int32_t defaultMinHeight = ScaledToFont(treeview_, 10);
  const int32_t defaultWidth = ScaledToFont(treeview_, 50);
  // A size that equals the default at the tree's present pixels per inch counts as already scaled.
  // At 144 a height of 37 stays, while a height of 25 with a proportion of 1.5 becomes 38.
  if (defaultHeight_ != defaultHeight) defaultHeight_ = scaled(defaultHeight_, AYProportion);
  if (height_ != defaultHeight) height_ = scaled(height_, AYProportion);
  if (minHeight_ != defaultMinHeight) minHeight_ = scaled(minHeight_, AYProportion);
  if (columns_->DefaultWidth() != defaultWidth)
    columns_->SetDefaultWidth(scaled(columns_->DefaultWidth(), AXProportion));
  for (int32_t i = 0; i < columns_->Count(); ++i) {
    TVorelTreeColumn& c = (*columns_)[i];
    c.SetWidth(scaled(c.Width(), AXProportion));
    c.spacing_ = scaled(c.spacing_, AXProportion);
    c.margin_ = scaled(c.margin_, AXProportion);
  }
}

void TVRHeader::SetBackground(widgets::TColor Value) {
  if (Value == background_) return;
  background_ = Value;
  Invalidate(nullptr);
}

// Shares ChangeBy pixels, negative to shrink, among the columns in the range that have all the
// given Options. The widths are worked out on copies and set at the end. The result is the signed
// change achieved, which falls short of ChangeBy when the columns reach their limits.
int32_t TVRHeader::SpreadColumnWidths(int32_t ChangeBy, TColumnIndex RangeStartCol,
                                      TColumnIndex RangeEndCol, TVRColumnOptions Options) {
  if (ChangeBy == 0) return 0;
  TVorelTreeColumns& cols = *columns_;
  RangeStartCol = std::max(RangeStartCol, 0);
  RangeEndCol = std::min(RangeEndCol, cols.Count() - 1);
  if (RangeEndCol < RangeStartCol) return 0;
  const bool grow = ChangeBy > 0;
  const int32_t step = grow ? 1 : -1;
  const TColumnIndex start = grow ? RangeStartCol : RangeEndCol;
  // Widening before taking the absolute value keeps the most negative int32_t from overflowing.
  int64_t rest = std::abs(int64_t(ChangeBy));
  const size_t n = size_t(RangeEndCol - RangeStartCol + 1);
  std::vector<int32_t> widths(n), limits(n);
  std::vector<bool> considered(n);
  for (size_t i = 0; i < n; ++i) {
    const TVorelTreeColumn& c = cols[RangeStartCol + int32_t(i)];
    considered[i] = (c.Options() & Options) == Options;
    widths[i] = c.Width();
    limits[i] = grow ? c.MaxWidth() : c.MinWidth();
  }
  // The pixels a column can still take when growing or give up when shrinking.
  const auto room = [&](size_t i) -> int64_t {
    return grow ? int64_t(limits[i]) - widths[i] : int64_t(widths[i]) - limits[i];
  };
  while (rest >= 1) {
    int64_t space = 0;
    int32_t count = 0;
    // Normally one pass suffices. Only when shrinking under hsScaling with too little space does
    // it repeat, cutting a tenth off the widest column's minimum each time: 50, 45, 41 and so on,
    // but not below 10. Only the local copy of the limit changes.
    for (;;) {
      space = 0;
      count = 0;
      for (size_t i = 0; i < n; ++i) {
        if (considered[i] && room(i) > 0) {
          space += room(i);
          ++count;
        }
      }
      if (space >= rest || grow || !states_.Contains(hsScaling)) break;
      // Scaling down: give way on the widest column's minimum.
      size_t widest = n;
      for (size_t i = 0; i < n; ++i)
        if (considered[i] && limits[i] > 10 && (widest == n || widths[i] > widths[widest]))
          widest = i;
      if (widest == n) break;
      limits[widest] -= limits[widest] / 10;
    }
    if (count == 0) break;
    // Capping at the available space lets the loop end once all columns are full.
    rest = std::min(space, rest);
    const int64_t part = rest / count;
    int64_t odd = rest % count;
    if (part >= 1) {
      for (size_t i = 0; i < n; ++i) {
        if (!considered[i] || room(i) <= 0) continue;
        // What a full column cannot take stays in rest for the next round. Growing by 9 with room
        // for 1, 10 and 10 first adds 1, 3 and 3, then 1 to each of the last two.
        const int64_t d = std::min(part, room(i));
        widths[i] += int32_t(d * step);
        rest -= d;
      }
    }
    // The odd pixels go one at a time to columns whose turn it is.
    int32_t walk = start;
    int32_t guard = 0;
    while (odd > 0 && guard < 4 * int32_t(n) + 4) {
      // A pass has ended: flipping the turns makes the skipped columns eligible, and the walk
      // starts over. The guard limits the number of passes.
      if (walk < RangeStartCol || walk > RangeEndCol) {
        for (size_t i = 0; i < n; ++i)
          if (considered[i]) {
            TVorelTreeColumn& c = cols[RangeStartCol + int32_t(i)];
            c.remainderTurn_ = !c.remainderTurn_;
          }
        walk = start;
        ++guard;
        continue;
      }
      const size_t i = size_t(walk - RangeStartCol);
      TVorelTreeColumn& c = cols[walk];
      // The turn is stored in the column and survives the call. Growing by one pixel twice
      // therefore serves two neighbours, and shrinking, which walks from the other end, takes the
      // pixel back from the one served last.
      if (considered[i] && room(i) > 0 && c.remainderTurn_ != grow) {
        widths[i] += step;
        c.remainderTurn_ = grow;
        --rest;
        --odd;
      }
      walk += step;
    }
    if (guard >= 4 * int32_t(n) + 4) break;
  }
  int32_t applied = 0;
  states_.Include(hsResizing);
  for (size_t i = 0; i < n; ++i) {
    if (!considered[i]) continue;
    TVorelTreeColumn& c = cols[RangeStartCol + int32_t(i)];
    // The difference must be taken before SetWidth replaces the old width.
    applied += widths[i] - c.Width();
    c.SetWidth(widths[i]);
  }
  states_.Exclude(hsResizing);
  return applied;
}

void TVRHeader::DistributeSpringColumns() {
  const int32_t hw = HeaderWidth();
  // A last width of 0 means there is nothing to compare with yet, so the first call only records
  // the width.
  if (options_.Contains(hoAutoSpring) && lastHeaderWidth_ != 0) {
    const int32_t delta = hw - lastHeaderWidth_;
    if (delta != 0) {
      const int32_t sign = delta >= 0 ? 1 : -1;
      double restWidth = std::abs(delta);
      int32_t n = 0;
      for (int32_t i = 0; i < columns_->Count(); ++i) {
        const TVRColumnOptions o = (*columns_)[i].Options();
        if (o.Contains(coVisible) && o.Contains(coAutoSpring)) ++n;
      }
      if (n > 0) {
        const double part = restWidth / n;
        for (int32_t i = 0; i < columns_->Count(); ++i) {
          TVorelTreeColumn& c = (*columns_)[i];
          if (!c.Options().Contains(coVisible) || !c.Options().Contains(coAutoSpring)) continue;
          // The fraction is carried over to the next call. Widening by 10 over four columns gives
          // 2.5 each: 2 pixels now with 0.5 kept, then 3 pixels when it widens by 10 again.
          const double r = part + c.springRest_;
          if (r >= 1) c.SetWidth(c.Width() + int32_t(std::trunc(r)) * sign);
          c.springRest_ = float(r - std::trunc(r));
          restWidth -= part;
          if (restWidth < 0) break;
        }
      }
    }
  }
  // Recorded even with hoAutoSpring off, so switching it on later does not make up for earlier
  // changes.
  lastHeaderWidth_ = hw;
}

void TVRHeader::RestoreColumns() {
  const auto& order = columns_->PositionToIndex();
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    TVorelTreeColumn* c = columns_->Items(*it);
    if (c && c->Visible() && c->Options().Contains(coResizable)) c->RestorePreviousWidth();
  }
}

void TVRHeader::ScaleHeaderToFont() {
  if (!treeview_) return;
  const widgets::TComponentState cs = treeview_->ComponentState();
  if (cs.Contains(widgets::csLoading) || cs.Contains(widgets::csReading) ||
      cs.Contains(widgets::csWriting) || cs.Contains(widgets::csDestroying) || !TreeHasWindow()) {
    // Leaving here keeps hsNeedScaling set if it was, so the work still counts as outstanding.
    return;
  }
  states_.Include(hsScaling);
  // Setting the same height again runs it through the limits, which may have changed.
  SetHeight(height_);
  RecomputeHeader();
  const TVRFixedAreaConstraints& k = *constraints_;
  if (k.MinWidthPercent() || k.MaxWidthPercent()) {
    for (int32_t i = 0; i < columns_->Count(); ++i) {
      TVorelTreeColumn& c = (*columns_)[i];
      // Fixed columns are raised to their minimum before their total is measured, or the
      // difference to spread would be wrong.
      if (c.Visible() && c.Fixed() && c.width_ < c.MinWidth()) c.width_ = c.MinWidth();
    }
    const int32_t fw = columns_->FixedColumnsWidth();
    const int32_t w = treeview_->ClientWidth();
    const int32_t maxFw = w * k.MaxWidthPercent() / 100;
    const int32_t minFw = w * k.MinWidthPercent() / 100;
    const TVRColumnOptions fixedVisible{coVisible, coFixed};
    // With a client width of 1000 and a maximum of 30 percent, fixed columns of 360 shrink by 60.
    // With a minimum of 20 percent, columns of 150 grow by 50. The maximum is tested first.
    if (k.MaxWidthPercent() && maxFw < fw)
      SpreadColumnWidths(maxFw - fw, 0, columns_->Count() - 1, fixedVisible);
    else if (k.MinWidthPercent() && fw < minFw)
      SpreadColumnWidths(minFw - fw, 0, columns_->Count() - 1, fixedVisible);
    columns_->UpdatePositions(false);
  }
  states_.Exclude(hsScaling);
  states_.Exclude(hsNeedScaling);
}

void TVRHeader::FixedAreaLimitsChanged() {
  // The limits are shares of the client area, so without a window they can only be noted for
  // later.
  if (TreeHasWindow())
    ScaleHeaderToFont();
  else
    states_.Include(hsNeedScaling);
}

void TVRHeader::ChangeScale(int32_t M, int32_t D) {
  // A font taken from the parent is left alone, since its size is the tree's concern.
  if (!parentFont_) font_.SetHeight(MulDiv(font_.Height(), M, D));
  SetHeight(MulDiv(height_, M, D));
  for (int32_t i = 0; i < columns_->Count(); ++i) {
    TVorelTreeColumn& c = (*columns_)[i];
    c.SetWidth(MulDiv(c.Width(), M, D));
  }
}

}  // namespace vorel
