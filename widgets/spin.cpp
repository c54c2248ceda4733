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
  static void TextChanged(TCustomSpinEdit* s, GtkEntry* e) {
    if (s->updatingWidget_) return;
    int32_t typed = 0;
    if (ParseTypedNumber(gtk_entry_get_text(e), typed))
      s->TypedValue(typed);
    else
      s->TypedNoNumber();
  }
  // GTK reads the field when it is left or Enter is pressed; its own reading
  // takes "" as 0 and the held limit as a number typed. The widget's value
  // already follows the text, so text that is no number leaves it as it is.
  static gint Input(TCustomSpinEdit* s, GtkSpinButton* b, gdouble* value) {
    int32_t typed = 0;
    *value = ParseTypedNumber(gtk_entry_get_text(GTK_ENTRY(b)), typed)
                 ? s->Limited(typed)
                 : gtk_spin_button_get_value(b);
    return TRUE;
  }
  // True keeps GTK from writing the widget's value into the field.
  static gboolean Output(TCustomSpinEdit* s) { return s->keepText_ || s->valueEmpty_; }

  // A whole number as typed so far ("-" or "" are not one yet); false also
  // past the 32-bit range.
  static bool ParseTypedNumber(const char* text, int32_t& value) {
    if (!text) return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return false;
    int64_t v = 0;
    for (; *p; ++p) {
      if (*p < '0' || *p > '9') return false;
      v = v * 10 + (*p - '0');
      if (v > int64_t{1} << 32) return false;
    }
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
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
  if (Value == value_ && !valueEmpty_) {
    UpdateWidgetValue();
    return;
  }
  value_ = Value;
  valueEmpty_ = false;
  SetText(std::to_string(value_));
  UpdateWidgetValue();
  Change();
}

void TCustomSpinEdit::TypedValue(int32_t Value) {
  // The value follows the keys at once, limited, but the field keeps the
  // text as typed: the limited number written under the user's cursor would
  // garble the next key ("5" below a minimum of 16 turning "512" into
  // "1216"). The field shows the value again when the editing is done. The
  // widget's value follows as well, so that the wheel and the arrows step
  // from the number typed and know whether it is at a limit.
  Value = Limited(Value);
  if (Value == value_ && !valueEmpty_) return;
  value_ = Value;
  valueEmpty_ = false;
  keepText_ = true;
  UpdateWidgetValue();
  keepText_ = false;
  Change();
}

void TCustomSpinEdit::TypedNoNumber() {
  if (valueEmpty_) return;
  valueEmpty_ = true;
  UpdateWidgetValue();
  Change();
}

void TCustomSpinEdit::EditingDone() {
  if (!valueEmpty_) SetText(std::to_string(value_));
  UpdateWidgetValue();
  TWinControl::EditingDone();
}

void TCustomSpinEdit::SetMinValue(int32_t Value) {
  minValue_ = Value;
  ApplyLimits();
}

void TCustomSpinEdit::SetMaxValue(int32_t Value) {
  maxValue_ = Value;
  ApplyLimits();
}

void TCustomSpinEdit::ApplyLimits() {
  UpdateWidgetValue();
  if (!valueEmpty_) {
    SetValue(value_);
    return;
  }
  // A field the user emptied stays empty: the last number, which it no
  // longer shows, only keeps within the new limits.
  value_ = Limited(value_);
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
  gtk_spin_button_set_value(b, WidgetValue());
  updatingWidget_ = false;
}

namespace {

void OnSpinChanged(GtkSpinButton* b, gpointer data) {
  detail::GuardedCallback([&] { SpinAccess::Changed(static_cast<TCustomSpinEdit*>(data), b); });
}

void OnSpinTextChanged(GtkEditable* e, gpointer data) {
  detail::GuardedCallback(
      [&] { SpinAccess::TextChanged(static_cast<TCustomSpinEdit*>(data), GTK_ENTRY(e)); });
}

gint OnSpinInput(GtkSpinButton* b, gdouble* value, gpointer data) {
  gint result = FALSE;
  detail::GuardedCallback(
      [&] { result = SpinAccess::Input(static_cast<TCustomSpinEdit*>(data), b, value); });
  return result;
}

gboolean OnSpinOutput(GtkSpinButton*, gpointer data) {
  gboolean kept = FALSE;
  detail::GuardedCallback([&] { kept = SpinAccess::Output(static_cast<TCustomSpinEdit*>(data)); });
  return kept;
}

}  // namespace

GtkWidget* TCustomSpinEdit::CreateWidget() {
  GtkWidget* b = gtk_spin_button_new_with_range(0, 100, 1);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(b), 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(b), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(b), 1);
  ConnectSignal(b, "value-changed", G_CALLBACK(OnSpinChanged));
  // GTK takes typed text into the value only when the field is left or Enter
  // is pressed; the program's checks follow every key.
  ConnectSignal(b, "changed", G_CALLBACK(OnSpinTextChanged));
  ConnectSignal(b, "input", G_CALLBACK(OnSpinInput));
  ConnectSignal(b, "output", G_CALLBACK(OnSpinOutput));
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
