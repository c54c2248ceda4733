// A number field with up and down buttons.
#pragma once

#include <cstdint>

#include "widgets/controls.h"

namespace widgets {

class TCustomSpinEdit : public TWinControl {
 public:
  explicit TCustomSpinEdit(TComponent* AOwner);

  // Value stays within MinValue..MaxValue when MaxValue > MinValue.
  int32_t Value() const { return value_; }
  void SetValue(int32_t Value);
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t Value);
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t Value);
  int32_t Increment() const { return increment_; }
  void SetIncrement(int32_t Value);
  // The field shows the value (within the limits) in place of what was typed.
  void EditingDone() override;

  TNotifyEvent OnChange;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  virtual void Change();
  // The field's text became `Value` by typing; the text stays as typed.
  void TypedValue(int32_t Value);

  friend struct SpinAccess;

 private:
  int32_t Limited(int32_t V) const;
  void UpdateWidgetValue();

  int32_t value_ = 0;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 100;
  int32_t increment_ = 1;
  bool updatingWidget_ = false;
};

class TSpinEdit : public TCustomSpinEdit {
 public:
  using TCustomSpinEdit::TCustomSpinEdit;
};

}  // namespace widgets
