/*
 * Keeps the columns of a tree header: their order, widths, left edges and the part they play in
 * mouse hits, clicks and sorting. Columns are stored by index, while positionToIndex_ lists those
 * indexes in display order; UpdatePositions derives each column's position and left edge from that
 * list. Setters on a column mostly end in Changed, which calls the collection's Update to refresh
 * positions, the auto-sized column and the screen. An open update count holds this work back until
 * the last EndUpdate. While the tree is loading, positions are merely stored, and FixPositions has
 * to turn them into an order afterwards.
 */
#include "vorel-tree/columns.h"

#include <algorithm>
#include <cmath>

#include "marro/canvas/bitmap.h"
#include "vorel-tree/core.h"
#include "vorel-tree/header.h"

namespace vorel {

namespace {

// A 96-dpi size at the tree font's resolution.
int32_t ScaledToFont(const TBaseVorelTree* Tree, int32_t Value) {
  // Without a tree the value stays as it is. The product is taken in 64 bits and the division
  // drops the fraction: at 144 pixels per inch 4 becomes 6, and 3 becomes 4.
  const int32_t ppi = Tree ? Tree->Font().PixelsPerInch() : 96;
  return int32_t(int64_t(Value) * ppi / 96);
}

bool Loading(const TBaseVorelTree* Tree) {
  return Tree && Tree->ComponentState().Contains(widgets::csLoading);
}

bool HasWindow(const TBaseVorelTree* Tree) {
  return Tree && Tree->HandleAllocated();
}

void Repaint(TBaseVorelTree* Tree) {
  if (HasWindow(Tree)) Tree->Invalidate();
}

int32_t EffectiveOffsetX(const TBaseVorelTree* Tree) {
  return Tree ? Tree->EffectiveOffsetX() : 0;
}

// Where the columns start in a mirrored layout whose columns do not fill the
// window: they end at its right edge.
int32_t MirrorOffset(TBaseVorelTree* Tree) {
  return Tree != nullptr && Tree->RightToLeftLayout() ? Tree->RightToLeftOffset(true) : 0;
}

}  // namespace

// --- TVorelTreeColumn ----------------------------------------------------------------

TVorelTreeColumn::TVorelTreeColumn(TVRHeader* AOwner) : owner_(AOwner) {
  TBaseVorelTree* tree = AOwner ? AOwner->Treeview() : nullptr;
  margin_ = ScaledToFont(tree, 4);
  spacing_ = ScaledToFont(tree, 3);
  // Both the header and its collection may be null here; the width then keeps its initial value.
  if (AOwner && AOwner->columns_) width_ = AOwner->columns_->DefaultWidth();
  lastWidth_ = width_;
}

TVorelTreeColumns* TVorelTreeColumn::Collection() const {
  return owner_ ? owner_->columns_.get() : nullptr;
}

TBaseVorelTree* TVorelTreeColumn::Tree() const {
  return owner_ ? owner_->Treeview() : nullptr;
}

void TVorelTreeColumn::Changed() {
  // A negative index means that the column is not in the collection yet, so there is nothing to
  // refresh.
  if (TVorelTreeColumns* c = Collection(); c && index_ >= 0) c->Update(this);
}

void TVorelTreeColumn::SetText(const std::string& Value) {
  if (Value == text_) return;
  text_ = Value;
  // The stored caption belongs to the old text and must not outlive it.
  captionText_.clear();
  Changed();
}

void TVorelTreeColumn::SetGroupText(const std::string& Value) {
  if (Value == groupText_) return;
  groupText_ = Value;
  Changed();
}

std::string TVorelTreeColumn::GetDisplayName() const {
  return text_.empty() ? "Column " + std::to_string(index_) : text_;
}

int32_t TVorelTreeColumn::GetLeft() const {
  // left_ counts from the start of all columns, without scrolling. Fixed columns stay there; with
  // left_ at 300 and a scroll offset of 120 another column is at 180.
  if (Visible() && Fixed()) return left_;
  return left_ - EffectiveOffsetX(Tree());
}

widgets::TRect TVorelTreeColumn::GetAbsoluteBounds() const {
  const int32_t height = owner_ ? owner_->Height() : 0;
  return widgets::Rect(left_, 0, left_ + width_, height);
}

void TVorelTreeColumn::SetMinWidth(int32_t Value) {
  if (Value < 1) Value = 0;
  if (Value == minWidth_) return;
  // The minimum cannot pass the maximum: with a maximum of 200, a value of 500 is stored as 200.
  // Setting the current width again applies the new limit to it.
  minWidth_ = std::min(Value, maxWidth_);
  SetWidth(width_);
}

void TVorelTreeColumn::SetMaxWidth(int32_t Value) {
  if (Value == maxWidth_) return;
  // A maximum below the minimum is raised to the minimum, which keeps the range from turning
  // inside out.
  maxWidth_ = std::max(minWidth_, Value);
  SetWidth(width_);
}

void TVorelTreeColumn::SetMargin(int32_t Value) {
  if (Value < 0) Value = 4;
  if (Value == margin_) return;
  margin_ = Value;
  Changed();
}

void TVorelTreeColumn::SetSpacing(int32_t Value) {
  if (Value == spacing_) return;
  spacing_ = Value;
  Changed();
}

void TVorelTreeColumn::SetAlignment(widgets::TAlignment Value) {
  if (Value == alignment_) return;
  alignment_ = Value;
  Changed();
  Repaint(Tree());
}

void TVorelTreeColumn::SetCaptionAlignment(widgets::TAlignment Value) {
  // An equal value ends the call only if the option is already on; otherwise the same alignment
  // still has to switch from inherited to its own.
  if (Value == captionAlignment_ && options_.Contains(coUseCaptionAlignment)) return;
  captionAlignment_ = Value;
  options_.Include(coUseCaptionAlignment);
  if (owner_) owner_->Invalidate(this);
}

void TVorelTreeColumn::SetBiDiMode(TBiDiMode Value) {
  if (Value == biDiMode_) return;
  biDiMode_ = Value;
  // A mode of its own ends the link to the tree; with the option left on, the next
  // ParentBiDiModeChanged would overwrite it.
  options_.Exclude(coParentBidiMode);
  Changed();
  Repaint(Tree());
}

void TVorelTreeColumn::SetColor(widgets::TColor Value) {
  if (Value == color_) return;
  color_ = Value;
  // Ends the link to the tree's colour for the same reason, as ParentColorChanged acts while the
  // option is set.
  options_.Exclude(coParentColor);
  Changed();
  Repaint(Tree());
}

void TVorelTreeColumn::SetImageIndex(int32_t Value) {
  if (Value == imageIndex_) return;
  imageIndex_ = Value;
  Changed();
}

void TVorelTreeColumn::SetLayout(TVRHeaderColumnLayout Value) {
  if (Value == layout_) return;
  layout_ = Value;
  Changed();
}

void TVorelTreeColumn::SetStyle(TVorelTreeColumnStyle Value) {
  if (Value == style_) return;
  style_ = Value;
  Changed();
}

void TVorelTreeColumn::SetCheckBox(bool Value) {
  if (Value == checkBox_) return;
  checkBox_ = Value;
  TBaseVorelTree* tree = Tree();
  // In the designer, switching on a check box also switches on the header's images; at run time
  // the header options are left alone.
  if (Value && owner_ && tree && tree->ComponentState().Contains(widgets::csDesigning)) {
    owner_->SetOptions(owner_->Options() | TVRHeaderOptions{hoShowImages});
  }
  Changed();
}

void TVorelTreeColumn::SetCheckType(TCheckType Value) {
  if (Value == checkType_) return;
  checkType_ = Value;
  Changed();
}

void TVorelTreeColumn::SetCheckState(TCheckState Value) {
  if (Value == checkState_) return;
  checkState_ = Value;
  Changed();
}

void TVorelTreeColumn::SetFixed(bool Value) {
  // Works on a copy and goes through SetOptions, which compares old and new sets to find out what
  // has to follow.
  TVRColumnOptions o = options_;
  Value ? o.Include(coFixed) : o.Exclude(coFixed);
  SetOptions(o);
}

void TVorelTreeColumn::SetVisible(bool Value) {
  TVRColumnOptions o = options_;
  Value ? o.Include(coVisible) : o.Exclude(coVisible);
  SetOptions(o);
}

void TVorelTreeColumn::SetOptions(TVRColumnOptions Value) {
  if (Value == options_) return;
  const TVRColumnOptions old = options_;
  options_ = Value;
  const auto added = [&](TVRColumnOption o) { return Value.Contains(o) && !old.Contains(o); };
  const auto changed = [&](TVRColumnOption o) { return Value.Contains(o) != old.Contains(o); };
  // Both calls test options_ themselves, so the new set has to be stored before they run.
  if (added(coParentBidiMode)) ParentBiDiModeChanged();
  if (added(coParentColor)) ParentColorChanged();
  // A remainder left from earlier sizing is dropped when the option is switched on.
  if (added(coAutoSpring)) springRest_ = 0;
  if (changed(coFixed) && Visible() && owner_) owner_->ScaleHeaderToFont();
  Changed();
  TBaseVorelTree* tree = Tree();
  // The tree is redrawn here only when it has a window and is neither loading nor in an update.
  // Scroll bars follow a change of visibility, since that alters the total width.
  if (!Loading(tree) && (changed(coVisible) || added(coParentColor)) && tree &&
      tree->UpdateCount() == 0 && HasWindow(tree)) {
    tree->Invalidate();
    if (changed(coVisible)) tree->UpdateScrollBars(false);
  }
}

void TVorelTreeColumn::SetPosition(uint32_t Value) {
  TVorelTreeColumns* columns = Collection();
  // Outside a collection there is no order to change, so the number is just remembered.
  if (!columns || index_ < 0) {
    position_ = Value;
    return;
  }
  // During loading the other columns may not exist yet. The wanted position is kept, and the flag
  // tells the collection that FixPositions has to run.
  if (Loading(Tree())) {
    position_ = Value;
    columns->SetNeedPositionsFix(true);
    return;
  }
  const uint32_t count = uint32_t(columns->Count());
  // The index is valid here, so there is at least one column and the subtraction cannot wrap.
  if (Value >= count) Value = count - 1;
  if (Value == position_) return;
  // The array must cover every column before one of them is moved; MovePosition then writes
  // position_ through UpdatePositions.
  columns->EnsurePositionArray();
  columns->MovePosition(index_, Value);
  Changed();
  if (columns->UpdateCount() == 0 && HasWindow(Tree())) {
    if (owner_) owner_->Invalidate(this);
    Tree()->Invalidate();
  }
  // Fixed columns stay one block at the left: take the neighbour's state.
  int64_t neighbour = Fixed() && position_ > 0 ? int64_t(position_) - 1 : int64_t(position_) + 1;
  if (neighbour < 0 || neighbour >= int64_t(count)) return;
  const TColumnIndex other = columns->ColumnFromPosition(uint32_t(neighbour));
  if (!columns->IsValidColumn(other)) return;
  SetFixed((*columns)[other].Fixed());
}

// Limits the width, stores it, and then lets the auto-sized column take up the difference. The
// limits are skipped while the header is scaling, and a visible fixed column is also held to the
// limits of the whole fixed area.
void TVorelTreeColumn::SetWidth(int32_t Value) {
  TVorelTreeColumns* columns = Collection();
  TBaseVorelTree* tree = Tree();
  if (!owner_ || !owner_->States().Contains(hsScaling)) {
    if (Visible() && Fixed() && columns && owner_) {
      // Width taken by the other visible fixed columns; limits for the whole area become limits
      // for this column once it is subtracted.
      const int32_t others = columns->FixedColumnsWidth() - width_;
      int32_t sumMin = 0, sumMax = 0;
      for (int32_t i = 0; i < columns->Count(); ++i) {
        const TVorelTreeColumn& c = (*columns)[i];
        if (c.Visible() && c.Fixed()) {
          sumMin += c.minWidth_;
          sumMax += c.maxWidth_;
        }
      }
      const int32_t w = tree ? tree->ClientWidth() : 0;
      const TVRFixedAreaConstraints& k = owner_->FixedAreaConstraints();
      // The percentages refer to the client width, and 0 switches a limit off.
      const int32_t maxPct = w * k.MaxWidthPercent() / 100;
      const int32_t minPct = w * k.MinWidthPercent() / 100;
      const int32_t lower =
          std::max(minWidth_, (k.MaxWidthPercent() ? std::min(sumMin, maxPct) : sumMin) - others);
      const int32_t upper =
          std::min(maxWidth_, (k.MinWidthPercent() ? std::max(sumMax, minPct) : sumMax) - others);
      Value = std::min(upper, std::max(Value, lower));
      if (k.MinWidthPercent()) Value = std::max(Value, minPct - others);
      // The maximum share is applied last and so wins. With a client width of 1000, a maximum of
      // 60 percent and 450 used by the others, a wanted width of 200 ends at 600 - 450 = 150.
      if (k.MaxWidthPercent()) Value = std::min(Value, maxPct - others);
    } else {
      Value = std::min(maxWidth_, std::max(minWidth_, Value));
    }
  }
  if (Value == width_) return;
  // Remembered for RestorePreviousWidth.
  lastWidth_ = width_;
  if (!owner_ || !owner_->States().Contains(hsResizing)) remainderTurn_ = false;
  // The auto-sized column does not take the asked width: ApplyAutoSizeColumn gives it what the
  // other columns leave.
  const bool autoSized =
      owner_ && owner_->Options().Contains(hoAutoResize) && index_ == owner_->AutoSizeIndex();
  if (!autoSized) {
    width_ = Value;
    if (columns) columns->UpdatePositions(false);
  }
  // In an update or while loading the work stops here; the closing EndUpdate runs Update, which
  // sizes the automatic column.
  if (!columns || index_ < 0 || Loading(tree) || columns->UpdateCount() > 0) return;
  if (owner_->Options().Contains(hoAutoResize)) columns->ApplyAutoSizeColumn(index_, false);
  if (tree) tree->DoColumnResize(index_);
}

void TVorelTreeColumn::RestorePreviousWidth() {
  // SetWidth stores the width it replaces, so a second call goes back again: from 120 with 80
  // remembered to 80, then to 120.
  if (TVorelTreeColumns* c = Collection()) c->ResizeColumn(index_, lastWidth_);
}

void TVorelTreeColumn::ParentBiDiModeChanged() {
  if (!options_.Contains(coParentBidiMode)) return;
  const TBaseVorelTree* tree = Tree();
  // Without a tree to follow, the mode falls back to left to right.
  const TBiDiMode mode = tree != nullptr ? tree->BiDiMode() : bdLeftToRight;
  if (biDiMode_ != mode) {
    biDiMode_ = mode;
    Changed();
  }
}

void TVorelTreeColumn::ParentColorChanged() {
  if (!options_.Contains(coParentColor)) return;
  TBaseVorelTree* tree = Tree();
  const widgets::TColor c = tree ? tree->Color() : widgets::clWindow;
  if (c != color_) {
    color_ = c;
    Changed();
  }
}

bool TVorelTreeColumn::Equals(const TVorelTreeColumn& Other) const {
  return biDiMode_ == Other.biDiMode_ && imageIndex_ == Other.imageIndex_ &&
         layout_ == Other.layout_ && margin_ == Other.margin_ && maxWidth_ == Other.maxWidth_ &&
         minWidth_ == Other.minWidth_ && position_ == Other.position_ &&
         spacing_ == Other.spacing_ && style_ == Other.style_ && text_ == Other.text_ &&
         groupText_ == Other.groupText_ && hint_ == Other.hint_ && width_ == Other.width_ &&
         alignment_ == Other.alignment_ && CaptionAlignment() == Other.CaptionAlignment() &&
         color_ == Other.color_ && Tag == Other.Tag && options_ == Other.options_;
}

void TVorelTreeColumn::Assign(const TVorelTreeColumn& Source) {
  // The options are emptied during the copy, so the setters treat the column as neither visible
  // nor fixed, and the limits of the fixed area do not bend the copied width.
  const TVRColumnOptions saved = options_;
  options_ = TVRColumnOptions();
  SetBiDiMode(Source.biDiMode_);
  SetImageIndex(Source.imageIndex_);
  SetLayout(Source.layout_);
  SetMargin(Source.margin_);
  SetMaxWidth(Source.maxWidth_);
  SetMinWidth(Source.minWidth_);
  SetPosition(Source.position_);
  SetSpacing(Source.spacing_);
  SetStyle(Source.style_);
  SetText(Source.text_);
  SetGroupText(Source.groupText_);
  SetHint(Source.hint_);
  SetWidth(Source.width_);
  SetAlignment(Source.alignment_);
  // Written to the field because the setter would switch on coUseCaptionAlignment and redraw the
  // header.
  captionAlignment_ = Source.CaptionAlignment();
  SetColor(Source.color_);
  Tag = Source.Tag;
  // Puts the old set back, so SetOptions compares it with the source's set and carries out just
  // the real changes.
  options_ = saved;
  SetOptions(Source.options_);
  Changed();
}

// --- TVorelTreeColumns ---------------------------------------------------------------

TVorelTreeColumns::TVorelTreeColumns(TVRHeader* AHeader) : header_(AHeader) {
  headerBitmap_ = std::make_unique<marro::TMarroBitmap>();
  // The cache is given the bitmap's canvas, so the bitmap is created first and, in the destructor,
  // released last.
  headerImageCache_ = std::make_unique<TTreeImageCache>(headerBitmap_->Canvas);
  defaultWidth_ = ScaledToFont(Tree(), 50);
}

TVorelTreeColumns::~TVorelTreeColumns() {
  headerImageCache_.reset();
  headerBitmap_.reset();
  clearing_ = true;
  items_.clear();
}

TBaseVorelTree* TVorelTreeColumns::Tree() const {
  return header_ ? header_->Treeview() : nullptr;
}

// Appends a column at the last index and the last position. The collection owns it; the returned
// pointer is good until the column is deleted, cleared or replaced by Assign.
TVorelTreeColumn* TVorelTreeColumns::Add() {
  TBaseVorelTree* tree = Tree();
  // The tree may supply a column class of its own; if it returns none, a plain column is used.
  std::unique_ptr<TVorelTreeColumn> column =
      tree ? tree->GetColumnClass(header_) : std::make_unique<TVorelTreeColumn>(header_);
  if (!column) column = std::make_unique<TVorelTreeColumn>(header_);
  // The fields are written directly, as the setters would start an update for a column that is not
  // in the list yet.
  column->owner_ = header_;
  column->index_ = Count();
  column->width_ = column->lastWidth_ = defaultWidth_;
  column->position_ = uint32_t(Count());
  TVorelTreeColumn* result = column.get();
  items_.push_back(std::move(column));
  // Follows the insertion because a changed mode or colour calls Update, which sizes the position
  // array by the list.
  result->ParentBiDiModeChanged();
  result->ParentColorChanged();
  Update(nullptr);
  return result;
}

void TVorelTreeColumns::Delete(TColumnIndex Index) {
  if (!IsValidColumn(Index)) return;
  TBaseVorelTree* tree = Tree();
  if (!Loading(tree) && tree && tree->focusedColumn_ == Index) tree->focusedColumn_ = NoColumn;
  if (!clearing_) {
    // Taken out before the column is erased, so that array and list have equal lengths again when
    // Update compares them.
    RemovePosition(Index);
    // Keeps stored indexes on the same column. After deleting column 2, a stored 2 becomes
    // NoColumn, 5 becomes 4 and 1 stays.
    const auto shift = [Index](TColumnIndex& i) {
      if (i == Index)
        i = NoColumn;
      else if (i > Index)
        --i;
    };
    shift(HoverIndex);
    shift(DownIndex);
    shift(TrackIndex);
    shift(ClickIndex);
    shift(header_->autoSizeIndex_);
    shift(header_->sortColumn_);
    // The main column keeps pointing at the same column, or at the first one.
    TColumnIndex& main = header_->mainColumn_;
    if (main > Index)
      --main;
    else if (main == Index)
      main = Count() > 1 ? 0 : NoColumn;
  }
  items_.erase(items_.begin() + Index);
  // Columns behind the gap move down by one and need their own index corrected before Update uses
  // it.
  for (int32_t i = Index; i < Count(); ++i) items_[size_t(i)]->index_ = i;
  Update(nullptr);
}

void TVorelTreeColumns::Clear() {
  clearing_ = true;
  // References to columns are dropped before the columns themselves, so no index points into the
  // empty list.
  HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
  CheckBoxHit = false;
  header_->autoSizeIndex_ = NoColumn;
  header_->mainColumn_ = NoColumn;
  header_->sortColumn_ = NoColumn;
  TBaseVorelTree* tree = Tree();
  if (tree && !Loading(tree)) tree->focusedColumn_ = NoColumn;
  items_.clear();
  positionToIndex_.clear();
  clearing_ = false;
  Update(nullptr);
}

void TVorelTreeColumns::EndUpdate() {
  // A call without a matching BeginUpdate is ignored, which keeps the count from going below zero.
  if (updateCount_ == 0) return;
  // One full Update replaces those skipped while the count was above zero.
  if (--updateCount_ == 0) Update(nullptr);
}

bool TVorelTreeColumns::HasGroupTexts() const {
  for (const auto& c : items_)
    if (c->Visible() && !c->GroupText().empty()) return true;
  return false;
}

bool TVorelTreeColumns::OnGroupRow(const widgets::TPoint& P) const {
  // Group texts take the upper half of the header once a visible column has one: with a height of
  // 40, rows 0 to 19 belong to them.
  return HasGroupTexts() && P.Y >= 0 && P.Y < header_->Height() / 2;
}

void TVorelTreeColumns::InvalidateColumn(TColumnIndex Column) const {
  if (IsValidColumn(Column)) header_->Invalidate(Items(Column));
}

TColumnIndex TVorelTreeColumns::ColumnFromPosition(const widgets::TPoint& P, bool Relative) const {
  if (OnGroupRow(P)) return InvalidColumn;
  TBaseVorelTree* tree = Tree();
  if (P.X < 0 || P.Y < 0 || (tree && P.Y > tree->Height())) return InvalidColumn;
  int32_t x0 = 0;
  // Scrolling shifts the start only for points right of the fixed area. With a fixed column of
  // 100, two more of 80 and an offset of 30, x = 160 meets right edges 70, 150 and 230 and hits
  // the third column, while x = 60 hits the first.
  if (Relative && P.X >= FixedColumnsWidth()) x0 = -EffectiveOffsetX(tree);
  x0 += MirrorOffset(tree);
  if (P.X < x0) return InvalidColumn;
  for (TColumnIndex index : positionToIndex_) {
    // Hidden columns take no width, so they are passed over and cannot be hit.
    if (!IsValidColumn(index) || !Items(index)->Visible()) continue;
    x0 += Items(index)->Width();
    if (P.X < x0) return index;
  }
  return InvalidColumn;
}

TColumnIndex TVorelTreeColumns::ColumnFromPosition(uint32_t PositionIndex) const {
  // Looks up the display order; a position past its end gives NoColumn.
  return PositionIndex < positionToIndex_.size() ? positionToIndex_[PositionIndex] : NoColumn;
}

TColumnIndex TVorelTreeColumns::GetColumnAndBounds(const widgets::TPoint& P, int32_t& ALeft,
                                                   int32_t& ARight, bool Relative) const {
  // Walks like the point search above but ignores the height of the point and the group row. The
  // two bounds are written only when a column is hit.
  int32_t x0 = 0;
  if (Relative && P.X >= FixedColumnsWidth()) x0 = -EffectiveOffsetX(Tree());
  x0 += MirrorOffset(Tree());
  if (P.X < x0) return InvalidColumn;
  for (TColumnIndex index : positionToIndex_) {
    if (!IsValidColumn(index) || !Items(index)->Visible()) continue;
    const int32_t right = x0 + Items(index)->Width();
    if (P.X < right) {
      ALeft = x0;
      ARight = right;
      return index;
    }
    x0 = right;
  }
  return InvalidColumn;
}

void TVorelTreeColumns::GetColumnBounds(TColumnIndex Column, int32_t& ALeft,
                                        int32_t& ARight) const {
  // Without a valid column the bounds cover the whole client area.
  if (Column < 0 || !IsValidColumn(Column)) {
    ALeft = 0;
    ARight = Tree() ? Tree()->ClientWidth() : 0;
    return;
  }
  ALeft = Items(Column)->GetLeft() + MirrorOffset(Tree());
  ARight = ALeft + Items(Column)->Width();
}

TColumnIndex TVorelTreeColumns::GetFirstVisibleColumn(bool ConsiderAllowFocus) const {
  // Goes through the display order, so the result is the leftmost match and not the one with the
  // lowest index.
  for (TColumnIndex index : positionToIndex_) {
    const TVorelTreeColumn* c = Items(index);
    if (c && c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus)))
      return index;
  }
  return InvalidColumn;
}

TColumnIndex TVorelTreeColumns::GetLastVisibleColumn(bool ConsiderAllowFocus) const {
  for (auto it = positionToIndex_.rbegin(); it != positionToIndex_.rend(); ++it) {
    const TVorelTreeColumn* c = Items(*it);
    if (c && c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus)))
      return *it;
  }
  return InvalidColumn;
}

TColumnIndex TVorelTreeColumns::GetNextColumn(TColumnIndex Column) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  // The neighbour comes from the display order and may be hidden; GetNextVisibleColumn does the
  // filtering.
  const uint32_t next = Items(Column)->Position() + 1;
  return next < positionToIndex_.size() ? positionToIndex_[next] : InvalidColumn;
}

TColumnIndex TVorelTreeColumns::GetPreviousColumn(TColumnIndex Column) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  const uint32_t pos = Items(Column)->Position();
  // The position is unsigned, so 0 has to be ruled out before 1 is subtracted.
  return pos > 0 && pos - 1 < positionToIndex_.size() ? positionToIndex_[pos - 1] : InvalidColumn;
}

TColumnIndex TVorelTreeColumns::GetNextVisibleColumn(TColumnIndex Column,
                                                     bool ConsiderAllowFocus) const {
  // Passing the last column makes GetNextColumn return a negative index, which ends the loop
  // without a match.
  for (Column = GetNextColumn(Column); Column >= 0; Column = GetNextColumn(Column)) {
    const TVorelTreeColumn* c = Items(Column);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) break;
  }
  return Column < 0 ? InvalidColumn : Column;
}

TColumnIndex TVorelTreeColumns::GetPreviousVisibleColumn(TColumnIndex Column,
                                                         bool ConsiderAllowFocus) const {
  for (Column = GetPreviousColumn(Column); Column >= 0; Column = GetPreviousColumn(Column)) {
    const TVorelTreeColumn* c = Items(Column);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) break;
  }
  return Column < 0 ? InvalidColumn : Column;
}

int32_t TVorelTreeColumns::FixedColumnsWidth() const {
  int32_t sum = 0;
  for (const auto& c : items_)
    if (c->Visible() && c->Fixed()) sum += c->Width();
  return sum;
}

int32_t TVorelTreeColumns::TotalWidth() const {
  const TColumnIndex last = GetLastVisibleColumn();
  // The last visible column ends the row, so its right edge is the total; with no visible column
  // the total is 0.
  return last >= 0 ? Items(last)->Left() + Items(last)->Width() : 0;
}

int32_t TVorelTreeColumns::AverageScrollableWidth() const {
  int64_t sum = 0;
  int32_t n = 0;
  for (const auto& c : items_) {
    if (c->Visible() && !c->Fixed()) {
      sum += c->Width();
      ++n;
    }
  }
  // With no scrollable column there is nothing to average, and the tree's indent serves instead.
  if (n == 0) return Tree() ? int32_t(Tree()->indent_) : 0;
  // Halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  return int32_t(std::nearbyint(double(sum) / n));  // the default rounding: half to even
}

void TVorelTreeColumns::ApplyAutoSizeColumn(TColumnIndex, bool Force) {
  if (Count() == 0) return;
  TColumnIndex a = header_->AutoSizeIndex();
  // Without a valid choice the column with the highest index takes the role, wherever it is
  // displayed.
  if (a < 0 || a >= Count()) a = Count() - 1;
  if (a < 0) return;
  TBaseVorelTree* tree = Tree();
  int32_t width = 0;
  // Before the window exists there is no client area to measure, so the control's own width is
  // used.
  if (tree) width = HasWindow(tree) ? tree->ClientWidth() : tree->Width();
  for (int32_t i = 0; i < Count(); ++i)
    if (i != a && items_[size_t(i)]->Visible()) width -= items_[size_t(i)]->Width();
  TVorelTreeColumn& column = *items_[size_t(a)];
  // In a client width of 500 with others of 120 and 80, 300 is left; a maximum of 250 then cuts it
  // to 250, and the rest stays empty.
  width = std::min(column.MaxWidth(), std::max(column.MinWidth(), width));
  if (!Force && width == column.width_) return;
  column.lastWidth_ = column.width_;
  // Written directly, because SetWidth would call back into this method.
  column.width_ = width;
  UpdatePositions(false);
  if (tree) {
    if (!tree->ComponentState().Contains(widgets::csUpdating)) Repaint(tree);
    tree->DoColumnResize(a);
  }
}

bool TVorelTreeColumns::UpdateHoverColumn(const widgets::TPoint& P) {
  if (OnGroupRow(P)) {
    if (HoverIndex == NoColumn) return false;
    InvalidateColumn(HoverIndex);
    HoverIndex = NoColumn;
    return true;
  }
  const TColumnIndex c = ColumnFromPosition(widgets::Point(P.X, P.Y + header_->Height()), true);
  const bool changed = c != HoverIndex;
  // The old and the new column are both redrawn, so the highlight leaves one and appears on the
  // other; an invalid index is ignored.
  InvalidateColumn(HoverIndex);
  HoverIndex = c;
  InvalidateColumn(HoverIndex);
  return changed;
}

TColumnIndex TVorelTreeColumns::UpdatePressedColumn(const widgets::TPoint& P) {
  if (OnGroupRow(P)) return NoColumn;
  const TColumnIndex c = ColumnFromPosition(P, true);
  // A column that is disabled or takes no clicks does not become the pressed one, yet its index is
  // still returned to the caller.
  if (c >= 0 && c != DownIndex && Items(c)->Options().Contains(coAllowClick) &&
      Items(c)->Options().Contains(coEnabled)) {
    InvalidateColumn(DownIndex);
    DownIndex = c;
    const TVorelTreeColumn& col = *Items(c);
    const widgets::TRect& r = col.ImageRect();
    // Left and top edges count as inside, right and bottom as outside, so areas that touch share
    // no pixel.
    CheckBoxHit = col.HasImage() && P.X >= r.Left && P.X < r.Right && P.Y >= r.Top &&
                  P.Y < r.Bottom && col.CheckBox();
    InvalidateColumn(c);
  }
  return c;
}

void TVorelTreeColumns::DoCanSplitterResizeColumn(const widgets::TPoint& P, TColumnIndex Column,
                                                  bool& Allowed) {
  TBaseVorelTree* tree = Tree();
  if (tree != nullptr && tree->OnCanSplitterResizeColumn)
    tree->OnCanSplitterResizeColumn(header_, P, Column, Allowed);
}

bool TVorelTreeColumns::CanSplitterResize(const widgets::TPoint& P, TColumnIndex Column) {
  // Gives the default answer, which the tree's event receives by reference and may change either
  // way.
  bool allowed = IsValidColumn(Column) && Items(Column)->Options().Contains(coResizable) &&
                 Items(Column)->Visible();
  DoCanSplitterResizeColumn(P, Column, allowed);
  return allowed;
}

// Works out what was hit, switches a check box, adjusts the sorting and then tells the tree, so
// handlers see the new check state and sort order.
void TVorelTreeColumns::ProcessHeaderClick(const widgets::TPoint& P, widgets::TMouseButton Button,
                                           bool Force, bool DblClick) {
  TBaseVorelTree* tree = Tree();
  if (tree && tree->ComponentState().Contains(widgets::csDesigning)) return;
  TVRHeaderHitInfo info;
  info.X = P.X;
  info.Y = P.Y;
  info.Button = Button;
  if (DblClick) info.Shift.Include(widgets::ssDouble);
  const TColumnIndex c = ColumnFromPosition(P, true);
  // A click counts when the mouse is over the column that was pressed; Force leaves that
  // comparison out.
  if (c >= 0 && Items(c)->Options().Contains(coAllowClick) && (Force || c == DownIndex)) {
    ClickIndex = c;
    info.Column = c;
    info.HitPosition = TVRHeaderHitPositions{hhiOnColumn};
    TVorelTreeColumn& col = *Items(c);
    const widgets::TRect& r = col.ImageRect();
    if (col.HasImage() && P.X >= r.Left && P.X < r.Right && P.Y >= r.Top && P.Y < r.Bottom) {
      info.HitPosition.Include(hhiOnIcon);
      if (col.CheckBox()) {
        // Other buttons still report a hit on the check box but do not change its state.
        if (Button == widgets::mbLeft && tree) {
          col.SetCheckState(tree->NextCheckState(col.CheckType(), col.CheckState()));
        }
        info.HitPosition.Include(hhiOnCheckbox);
      }
    }
  } else {
    ClickIndex = NoColumn;
    info.Column = NoColumn;
    info.HitPosition = TVRHeaderHitPositions{hhiNoWhere};
  }
  // Clicks on the check box and double clicks do not sort. A click on a new column takes its
  // default direction, and the next one on the same column reverses it.
  if (header_->Options().Contains(hoHeaderClickAutoSort) && Button == widgets::mbLeft &&
      !DblClick && !info.HitPosition.Contains(hhiOnCheckbox) && info.Column >= 0) {
    if (info.Column != header_->SortColumn()) {
      header_->SetSortColumn(info.Column);
      header_->SetSortDirection(Items(info.Column)->DefaultSortDirection());
    } else {
      header_->SetSortDirection(header_->SortDirection() == sdDescending ? sdAscending
                                                                         : sdDescending);
    }
  }
  if (tree) {
    if (DblClick)
      tree->DoHeaderDblClick(info);
    else
      tree->DoHeaderClick(info);
  }
  // InvalidateColumn checks the index again, which matters if a handler has removed columns.
  if (!(info.HitPosition == TVRHeaderHitPositions{hhiNoWhere})) InvalidateColumn(info.Column);
}

void TVorelTreeColumns::UpdatePositions(bool Force) {
  // Force passes an open update but not a pending position fix, since the array does not hold the
  // loaded order until then.
  if (needPositionsFix_ || (updateCount_ > 0 && !Force)) return;
  int32_t running = 0;
  for (size_t p = 0; p < positionToIndex_.size(); ++p) {
    TVorelTreeColumn* c = Items(positionToIndex_[p]);
    if (!c) continue;
    c->position_ = uint32_t(p);
    c->left_ = running;
    // A hidden column gets a left edge but adds no width: with 100, a hidden 50 and 80, the edges
    // are 0, 100 and 100.
    if (c->Visible()) running += c->Width();
  }
  if (HasWindow(Tree())) Tree()->UpdateScrollBars(false);
}

void TVorelTreeColumns::EnsurePositionArray() {
  const size_t count = items_.size();
  if (positionToIndex_.size() == count) return;
  const size_t old = positionToIndex_.size();
  positionToIndex_.resize(count);
  // New columns go to the end of the display order, which leaves the existing arrangement as it
  // was.
  for (size_t i = old; i < count; ++i) positionToIndex_[i] = TColumnIndex(i);
  if (count < old) {
    // Walk the indexes down until every one names a column again.
    bool again = true;
    while (again) {
      again = false;
      for (TColumnIndex& i : positionToIndex_) {
        if (i >= TColumnIndex(count)) {
          --i;
          again = true;
        }
      }
    }
  }
}

void TVorelTreeColumns::MovePosition(TColumnIndex Column, uint32_t NewPosition) {
  auto it = std::find(positionToIndex_.begin(), positionToIndex_.end(), Column);
  if (it == positionToIndex_.end() || NewPosition >= positionToIndex_.size()) return;
  const size_t from = size_t(it - positionToIndex_.begin());
  if (from < NewPosition) {
    // The rotation closes the gap and keeps the others in order: in 0 1 2 3, moving column 1 to
    // position 3 gives 0 2 3 1.
    std::rotate(positionToIndex_.begin() + from, positionToIndex_.begin() + from + 1,
                positionToIndex_.begin() + NewPosition + 1);
  } else if (from > NewPosition) {
    // The same towards the front: moving column 3 to position 0 gives 3 0 1 2.
    std::rotate(positionToIndex_.begin() + NewPosition, positionToIndex_.begin() + from,
                positionToIndex_.begin() + from + 1);
  }
  UpdatePositions(true);
}

void TVorelTreeColumns::RemovePosition(TColumnIndex Column) {
  auto it = std::find(positionToIndex_.begin(), positionToIndex_.end(), Column);
  if (it != positionToIndex_.end()) positionToIndex_.erase(it);
  // Indexes above the removed one drop by one, as they will in the list: 2 0 1 without column 0
  // becomes 1 0.
  for (TColumnIndex& i : positionToIndex_)
    if (i > Column) --i;
}

void TVorelTreeColumns::FixPositions() {
  EnsurePositionArray();
  for (const auto& c : items_) {
    // Each column claims the place it was loaded with, turning the stored positions into the
    // display order.
    if (c->position_ < positionToIndex_.size()) positionToIndex_[c->position_] = c->index_;
  }
  // Must be cleared first, because UpdatePositions returns at once while the flag is set.
  needPositionsFix_ = false;
  UpdatePositions(true);
}

void TVorelTreeColumns::RebuildColumnOrder(bool RightToLeft) {
  EnsurePositionArray();
  const int32_t n = Count();
  // Replaces any arrangement the columns had: three columns become 0 1 2, or 2 1 0 from right to
  // left.
  for (int32_t i = 0; i < n; ++i) positionToIndex_[size_t(i)] = RightToLeft ? n - 1 - i : i;
  UpdatePositions(true);
}

bool TVorelTreeColumns::ResizeColumn(TColumnIndex Column, int32_t NewWidth) {
  if (!IsValidColumn(Column)) return false;
  TVorelTreeColumn& c = *Items(Column);
  // Clamped here because SetWidth skips the limits while the header is scaling.
  c.SetWidth(std::min(c.MaxWidth(), std::max(c.MinWidth(), NewWidth)));
  return true;
}

void TVorelTreeColumns::Update(TVorelTreeColumn* Item) {
  TBaseVorelTree* tree = Tree();
  // A tree that is being destroyed must not be measured or redrawn.
  if (tree && tree->ComponentState().Contains(widgets::csDestroying)) return;
  if (updateCount_ > 0) return;
  EnsurePositionArray();
  // The loaded positions are not applied yet, so computing left edges now would overwrite them
  // with the array's order.
  if (Loading(tree))
    needPositionsFix_ = true;
  else
    UpdatePositions(false);
  // Once there are columns, the first one becomes the main column if none has been chosen.
  if (Count() > 0 && header_->mainColumn_ < 0) header_->mainColumn_ = 0;
  if (Loading(tree)) return;
  if (header_->Options().Contains(hoAutoResize)) ApplyAutoSizeColumn(InvalidColumn, false);
  // A change to one column redraws its part of the header; a null item stands for a change to the
  // whole set and redraws the tree as well.
  if (Item) {
    header_->Invalidate(Item);
  } else if (HasWindow(tree)) {
    tree->UpdateScrollBars(false);
    header_->Invalidate(nullptr);
    tree->Invalidate();
  }
}

bool TVorelTreeColumns::Equals(const TVorelTreeColumns& Other) const {
  // Equal columns in another display order do not count as equal.
  if (Count() != Other.Count() || positionToIndex_ != Other.positionToIndex_) return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!(*this)[i].Equals(Other[i])) return false;
  return true;
}

void TVorelTreeColumns::Assign(const TVorelTreeColumns& Source) {
  // Assigning to itself would clear the source before it is copied.
  if (&Source == this) return;
  // Holds back the updates that the setters of the copied columns would otherwise trigger one by
  // one.
  BeginUpdate();
  clearing_ = true;
  items_.clear();
  clearing_ = false;
  for (int32_t i = 0; i < Source.Count(); ++i) Add()->Assign(Source[i]);
  // The setters have moved entries around while columns were being added, so the finished order is
  // taken over as a whole.
  positionToIndex_ = Source.positionToIndex_;
  needPositionsFix_ = false;
  // Lowered by hand and not through EndUpdate, so the positions are rebuilt before Update runs.
  // Inside an outer update the forced rebuild still happens, while Update waits for the outer end.
  --updateCount_;
  UpdatePositions(true);
  Update(nullptr);
}

}  // namespace vorel
