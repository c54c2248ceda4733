#include "widgets/spin.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "widgets/widgetset.h"

namespace widgets {

struct SpinAccess {
  static void Changed(TCustomSpinEdit* s, GtkSpinButton* b) {
    if (s->updatingWidget_) return;
    s->SetValue(gtk_spin_button_get_value_as_int(b));
  }
};

TCustomSpinEdit::TCustomSpinEdit(TComponent* AOwner) : TWinControl(AOwner) {
  ExcludeStyle(csClickEvents);
  SetTabStop(true);
  SetBounds(0, 0, 60, 23);
  SetAutoSize(true);
  SetText("0");
}

int32_t TCustomSpinEdit::Limited(int32_t V) const {
  return maxValue_ > minValue_ ? std::clamp(V, minValue_, maxValue_) : V;
}

void TCustomSpinEdit::SetValue(int32_t Value) {
  Value = Limited(Value);
  if (Value == value_) {
    UpdateWidgetValue();
    return;
  }
  value_ = Value;
  SetText(std::to_string(value_));
  UpdateWidgetValue();
  Change();
}

void TCustomSpinEdit::SetMinValue(int32_t Value) {
  minValue_ = Value;
  UpdateWidgetValue();
  SetValue(value_);
}

void TCustomSpinEdit::SetMaxValue(int32_t Value) {
  maxValue_ = Value;
  UpdateWidgetValue();
  SetValue(value_);
}

void TCustomSpinEdit::SetIncrement(int32_t Value) {
  increment_ = Value;
  UpdateWidgetValue();
}

void TCustomSpinEdit::Change() {
  if (OnChange) OnChange(this);
}

void TCustomSpinEdit::UpdateWidgetValue() {
  GtkWidget* w = Widget();
  if (!w) return;
  updatingWidget_ = true;
  GtkSpinButton* b = GTK_SPIN_BUTTON(w);
  double lo = maxValue_ > minValue_ ? minValue_ : -2147483648.0;
  double hi = maxValue_ > minValue_ ? maxValue_ : 2147483647.0;
  gtk_spin_button_set_range(b, lo, hi);
  gtk_spin_button_set_increments(b, increment_, increment_ * 10.0);
  gtk_spin_button_set_value(b, value_);
  updatingWidget_ = false;
}

namespace {

void OnSpinChanged(GtkSpinButton* b, gpointer data) {
  detail::GuardedCallback([&] { SpinAccess::Changed(static_cast<TCustomSpinEdit*>(data), b); });
}

}  // namespace

GtkWidget* TCustomSpinEdit::CreateWidget() {
  GtkWidget* b = gtk_spin_button_new_with_range(0, 100, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(b), 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(b), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(b), 1);
  ConnectSignal(b, "value-changed", G_CALLBACK(OnSpinChanged));
  return b;
}

void TCustomSpinEdit::InitializeWidget() {
  TWinControl::InitializeWidget();
  UpdateWidgetValue();
  detail::ConnectNativeControl(this, Widget());
}

void TCustomSpinEdit::CalculatePreferredSize(int32_t&, int32_t& PreferredHeight) {
  if (GtkWidget* w = Widget()) {
    GtkRequisition natural{0, 0};
    gtk_widget_get_preferred_size(w, nullptr, &natural);
    PreferredHeight = natural.height;
  }
}

}  // namespace widgets
