// Panels, timers, labelled edits, notebooks and radio groups.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "widgets/controls.h"
#include "widgets/std_ctrls.h"

namespace widgets {

// A painted area that holds other controls, with optional bevels and a
// centred caption.
class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* AOwner);
  TBevelCut BevelOuter() const { return bevelOuter_; }
  void SetBevelOuter(TBevelCut Value);
  TBevelCut BevelInner() const { return bevelInner_; }
  void SetBevelInner(TBevelCut Value);
  int32_t BevelWidth() const { return bevelWidth_; }
  void SetBevelWidth(int32_t Value);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment Value);

 protected:
  void Paint() override;
  void AdjustClientRect(TRect& ARect) const override;
  void TextChanged() override;

 private:
  int32_t BevelSize() const;

  TBevelCut bevelOuter_ = bvRaised;
  TBevelCut bevelInner_ = bvNone;
  int32_t bevelWidth_ = 1;
  TAlignment alignment_ = taCenter;
};

class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

// Calls OnTimer every Interval milliseconds while Enabled, on the GUI thread.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer() const { return onTimer_; }
  void SetOnTimer(TNotifyEvent Value);

 protected:
  virtual void Timer();

 private:
  void UpdateTimer();
  static int Fired(void* self);

  uint32_t interval_ = 1000;
  bool enabled_ = true;
  TNotifyEvent onTimer_;
  unsigned source_ = 0;
};

enum TLabelPosition : uint8_t { lpAbove, lpBelow, lpLeft, lpRight };

// An edit with its own label beside it (above by default), which moves,
// shows and hides with the edit.
class TLabeledEdit : public TCustomEdit {
 public:
  explicit TLabeledEdit(TComponent* AOwner);
  ~TLabeledEdit() override;

  TLabel* EditLabel() const { return label_; }
  TLabelPosition LabelPosition() const { return labelPosition_; }
  void SetLabelPosition(TLabelPosition Value);
  int32_t LabelSpacing() const { return labelSpacing_; }
  void SetLabelSpacing(int32_t Value);

  void SetParent(TWinControl* NewParent) override;
  void SetVisible(bool Value) override;
  void SetEnabled(bool Value) override;

 protected:
  void BoundsChanged(bool Moved, bool Resized) override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void PlaceLabel();

  TLabel* label_ = nullptr;
  TLabelPosition labelPosition_ = lpAbove;
  int32_t labelSpacing_ = 3;
};

// One page of a notebook; only the notebook's current page shows.
class TPage : public TCustomControl {
 public:
  explicit TPage(TComponent* AOwner);
};

// A stack of pages of which one shows at a time (no tabs).
class TNotebook : public TCustomControl {
 public:
  explicit TNotebook(TComponent* AOwner);

  int32_t PageCount() const { return static_cast<int32_t>(pages_.size()); }
  TPage* Page(int32_t Index) const { return pages_.at(Index); }
  // Adds a page owned by the notebook's owner, named Name, after the others.
  TPage* AddPage(const std::string& Name);
  // -1: no page shows. An index outside the pages is ignored.
  int32_t PageIndex() const { return pageIndex_; }
  void SetPageIndex(int32_t Value);

  TNotifyEvent OnPageChanged;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  std::vector<TPage*> pages_;
  int32_t pageIndex_ = -1;
};

// A group box of radio buttons, one per line of Items, in Columns columns.
class TCustomRadioGroup : public TCustomGroupBox {
 public:
  explicit TCustomRadioGroup(TComponent* AOwner);
  ~TCustomRadioGroup() override;

  TStrings& Items() { return *items_; }
  // -1: none checked.
  int32_t ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int32_t Value);
  int32_t Columns() const { return columns_; }
  void SetColumns(int32_t Value);
  TRadioButton* Buttons(int32_t Index) const { return buttons_.at(Index); }

 protected:
  void BoundsChanged(bool Moved, bool Resized) override;

 private:
  void RebuildButtons();
  void ArrangeButtons();

  std::unique_ptr<TStrings> items_;
  std::vector<TRadioButton*> buttons_;
  int32_t itemIndex_ = -1;
  int32_t columns_ = 1;
  bool updating_ = false;
};

class TRadioGroup : public TCustomRadioGroup {
 public:
  using TCustomRadioGroup::TCustomRadioGroup;
};

}  // namespace widgets
