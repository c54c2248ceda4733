#include "widgets/ext_ctrls.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>

#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

// --- TCustomPanel ---

TCustomPanel::TCustomPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  IncludeStyle(csAcceptsControls);
  SetBounds(0, 0, 170, 50);
}

void TCustomPanel::SetBevelOuter(TBevelCut Value) {
  bevelOuter_ = Value;
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut Value) {
  bevelInner_ = Value;
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetBevelWidth(int32_t Value) {
  bevelWidth_ = std::max(Value, 1);
  ReAlign();
  Invalidate();
}

void TCustomPanel::SetAlignment(TAlignment Value) {
  alignment_ = Value;
  Invalidate();
}

void TCustomPanel::TextChanged() {
  TCustomControl::TextChanged();
  Invalidate();
}

int32_t TCustomPanel::BevelSize() const {
  return (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
}

void TCustomPanel::AdjustClientRect(TRect& ARect) const {
  TCustomControl::AdjustClientRect(ARect);
  int32_t b = BevelSize();
  ARect.Left += b;
  ARect.Top += b;
  ARect.Right -= b;
  ARect.Bottom -= b;
}

void TCustomPanel::Paint() {
  TCanvas& c = Canvas();
  TRect r = GetClientRect();
  c.Brush.Color = GetColorResolvingParent();
  c.Brush.Style = bsSolid;
  c.FillRect(r);
  auto bevel = [&](TBevelCut cut) {
    if (cut == bvNone) return;
    TColor topLeft = cut == bvLowered ? clBtnShadow : clBtnHighlight;
    TColor bottomRight = cut == bvLowered ? clBtnHighlight : clBtnShadow;
    if (cut == bvSpace) topLeft = bottomRight = GetColorResolvingParent();
    for (int32_t i = 0; i < bevelWidth_; ++i) {
      c.Pen.Color = topLeft;
      c.MoveTo(r.Left, r.Bottom - 1);
      c.LineTo(r.Left, r.Top);
      c.LineTo(r.Right - 1, r.Top);
      c.Pen.Color = bottomRight;
      c.LineTo(r.Right - 1, r.Bottom - 1);
      c.LineTo(r.Left, r.Bottom - 1);
      r = {r.Left + 1, r.Top + 1, r.Right - 1, r.Bottom - 1};
    }
  };
  bevel(bevelOuter_);
  bevel(bevelInner_);
  std::string text = StripAccelChars(Caption());
  if (!text.empty()) {
    c.Font().SetColor(Font().Color() == clDefault ? clBtnText : Font().Color());
    TSize s = c.TextExtent(text);
    int32_t x = alignment_ == taLeftJustify    ? r.Left + 2
                : alignment_ == taRightJustify ? r.Right - 2 - s.cx
                                               : r.Left + (r.Width() - s.cx) / 2;
    c.Brush.Style = bsClear;
    c.TextOut(x, r.Top + (r.Height() - s.cy) / 2, text);
  }
  TCustomControl::Paint();
}

// --- TTimer ---

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() {
  if (source_) g_source_remove(source_);
}

void TTimer::SetInterval(uint32_t Value) {
  if (interval_ == Value) return;
  interval_ = Value;
  UpdateTimer();
}

void TTimer::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent Value) {
  onTimer_ = std::move(Value);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  if (source_) {
    g_source_remove(source_);
    source_ = 0;
  }
  if (enabled_ && interval_ > 0 && onTimer_)
    source_ = g_timeout_add(interval_, reinterpret_cast<GSourceFunc>(&TTimer::Fired), this);
}

int TTimer::Fired(void* self) {
  detail::GuardedCallback([&] { static_cast<TTimer*>(self)->Timer(); });
  return G_SOURCE_CONTINUE;
}

void TTimer::Timer() {
  if (onTimer_) onTimer_(this);
}

}  // namespace widgets

namespace widgets {

// --- TLabeledEdit ---

TLabeledEdit::TLabeledEdit(TComponent* AOwner) : TCustomEdit(AOwner) {
  label_ = Create<TLabel>(AOwner ? AOwner : this);
  FreeNotification(label_);
}

TLabeledEdit::~TLabeledEdit() {
  Destroying();
  if (label_) {
    TLabel* label = label_;
    label_ = nullptr;
    RemoveFreeNotification(label);
    label->Free();
  }
}

void TLabeledEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomEdit::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == label_) label_ = nullptr;
}

void TLabeledEdit::SetLabelPosition(TLabelPosition Value) {
  labelPosition_ = Value;
  PlaceLabel();
}

void TLabeledEdit::SetLabelSpacing(int32_t Value) {
  labelSpacing_ = Value;
  PlaceLabel();
}

void TLabeledEdit::SetParent(TWinControl* NewParent) {
  TCustomEdit::SetParent(NewParent);
  if (label_) label_->SetParent(NewParent);
  PlaceLabel();
}

void TLabeledEdit::SetVisible(bool Value) {
  TCustomEdit::SetVisible(Value);
  if (label_) label_->SetVisible(Value);
}

void TLabeledEdit::SetEnabled(bool Value) {
  TCustomEdit::SetEnabled(Value);
  if (label_) label_->SetEnabled(Value);
}

void TLabeledEdit::BoundsChanged(bool Moved, bool Resized) {
  TCustomEdit::BoundsChanged(Moved, Resized);
  PlaceLabel();
}

void TLabeledEdit::PlaceLabel() {
  if (!label_ || ComponentState().Contains(csDestroying)) return;
  int32_t w = label_->Width(), h = label_->Height();
  switch (labelPosition_) {
    case lpAbove:
      label_->SetBounds(Left(), Top() - h - labelSpacing_, w, h);
      break;
    case lpBelow:
      label_->SetBounds(Left(), Top() + Height() + labelSpacing_, w, h);
      break;
    case lpLeft:
      label_->SetBounds(Left() - w - labelSpacing_, Top() + (Height() - h) / 2, w, h);
      break;
    case lpRight:
      label_->SetBounds(Left() + Width() + labelSpacing_, Top() + (Height() - h) / 2, w, h);
      break;
  }
}

// --- TNotebook ---

TPage::TPage(TComponent* AOwner) : TCustomControl(AOwner) {
  IncludeStyle(csAcceptsControls);
  SetVisible(false);
}

TNotebook::TNotebook(TComponent* AOwner) : TCustomControl(AOwner) {
  IncludeStyle(csAcceptsControls);
}

TPage* TNotebook::AddPage(const std::string& Name) {
  auto* page = Create<TPage>(Owner() ? Owner() : this);
  page->SetName(Name);
  page->SetAlign(alClient);
  page->SetParent(this);
  FreeNotification(page);
  pages_.push_back(page);
  if (pageIndex_ < 0) SetPageIndex(0);
  return page;
}

void TNotebook::SetPageIndex(int32_t Value) {
  if (Value == pageIndex_ || Value < -1 || Value >= PageCount()) return;
  pageIndex_ = Value;
  for (int32_t i = 0; i < PageCount(); ++i) pages_[i]->SetVisible(i == pageIndex_);
  if (OnPageChanged) OnPageChanged(this);
}

void TNotebook::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  auto it = std::find(pages_.begin(), pages_.end(), AComponent);
  if (it == pages_.end()) return;
  int32_t index = static_cast<int32_t>(it - pages_.begin());
  pages_.erase(it);
  if (index < pageIndex_)
    --pageIndex_;
  else if (index == pageIndex_)
    pageIndex_ = -1;
}

// --- TRadioGroup ---

TCustomRadioGroup::TCustomRadioGroup(TComponent* AOwner)
    : TCustomGroupBox(AOwner), items_(std::make_unique<TStrings>()) {
  items_->OnChange = [this](TObject*) { RebuildButtons(); };
}

TCustomRadioGroup::~TCustomRadioGroup() {
  Destroying();
  items_->OnChange = nullptr;
}

void TCustomRadioGroup::SetItemIndex(int32_t Value) {
  if (Value < -1 || Value >= static_cast<int32_t>(buttons_.size())) Value = -1;
  if (Value == itemIndex_) return;
  itemIndex_ = Value;
  updating_ = true;
  for (size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->SetChecked(static_cast<int32_t>(i) == itemIndex_);
  updating_ = false;
}

void TCustomRadioGroup::SetColumns(int32_t Value) {
  if (Value < 1 || Value == columns_) return;
  columns_ = Value;
  ArrangeButtons();
}

void TCustomRadioGroup::RebuildButtons() {
  while (!buttons_.empty()) {
    buttons_.back()->Free();
    buttons_.pop_back();
  }
  for (int32_t i = 0; i < items_->Count(); ++i) {
    auto* b = Create<TRadioButton>(this);
    b->SetCaption(items_->Strings(i));
    b->SetParent(this);
    b->OnClick = [this, i](TObject*) {
      if (updating_ || !buttons_.at(i)->Checked()) return;
      itemIndex_ = i;
      if (OnClick) OnClick(this);
    };
    buttons_.push_back(b);
  }
  if (itemIndex_ >= items_->Count()) itemIndex_ = -1;
  int32_t keep = itemIndex_;
  itemIndex_ = -1;
  SetItemIndex(keep);
  ArrangeButtons();
}

void TCustomRadioGroup::ArrangeButtons() {
  if (buttons_.empty()) return;
  TRect r = ClientRect();
  int32_t rows = (static_cast<int32_t>(buttons_.size()) + columns_ - 1) / columns_;
  int32_t w = r.Width() / columns_, h = std::max(r.Height() / std::max(rows, 1), 1);
  for (size_t i = 0; i < buttons_.size(); ++i) {
    int32_t column = static_cast<int32_t>(i) / rows, row = static_cast<int32_t>(i) % rows;
    buttons_[i]->SetBounds(column * w + 6, row * h, w - 6, std::min(h, 24));
  }
}

void TCustomRadioGroup::BoundsChanged(bool Moved, bool Resized) {
  TCustomGroupBox::BoundsChanged(Moved, Resized);
  if (Resized) ArrangeButtons();
}

}  // namespace widgets
