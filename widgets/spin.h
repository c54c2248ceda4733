// A number field with up and down buttons.
#pragma once

#include <cstdint>

#include "widgets/controls.h"

namespace widgets {

class TCustomSpinEdit : public TWinControl {
 public:
  explicit TCustomSpinEdit(TComponent* AOwner);

  // Value stays within MinValue..MaxValue when MaxValue > MinValue. While
  // the field holds no number (emptied, or text that does not read as one)
  // ValueEmpty is true and Value is the last number, which the field no
  // longer shows: what acts on the value checks ValueEmpty first.
  int32_t Value() const { return value_; }
  bool ValueEmpty() const { return valueEmpty_; }
  void SetValue(int32_t Value);
  int32_t MinValue() const { return minValue_; }
  void SetMinValue(int32_t Value);
  int32_t MaxValue() const { return maxValue_; }
  void SetMaxValue(int32_t Value);
  int32_t Increment() const { return increment_; }
  void SetIncrement(int32_t Value);
  // The field shows the value (within the limits) in place of what was
  // typed; a field that holds no number stays empty.
  void EditingDone() override;

  TNotifyEvent OnChange;

 protected:
  GtkWidget* CreateWidget() override;
  void InitializeWidget() override;
  void CalculatePreferredSize(int32_t& PreferredWidth, int32_t& PreferredHeight) override;
  virtual void Change();
  // The field's text became `Value` by typing; the text stays as typed.
  void TypedValue(int32_t Value);
  // The field's text became one that is no number ("", "-", a refused paste
  // that removed the selection).
  void TypedNoNumber();

  friend struct SpinAccess;

 private:
  int32_t Limited(int32_t V) const;
  // After a change of MinValue or MaxValue: the value within them, shown;
  // a field without a number stays without one.
  void ApplyLimits();
  // Where the widget's wheel and arrows step from: the value, or for a field
  // without a number what GTK reads an empty field as (0 within the limits).
  int32_t WidgetValue() const { return valueEmpty_ ? Limited(0) : value_; }
  void UpdateWidgetValue();

  int32_t value_ = 0;
  int32_t minValue_ = 0;
  int32_t maxValue_ = 100;
  int32_t increment_ = 1;
  bool valueEmpty_ = false;
  bool updatingWidget_ = false;
  // The widget's value follows typed text, which it must not rewrite.
  bool keepText_ = false;
};

class TSpinEdit : public TCustomSpinEdit {
 public:
  using TCustomSpinEdit::TCustomSpinEdit;
};

}  // namespace widgets
