/*
 * Wraps a GtkButton as a small button whose properties can be set before or after the widget
 * exists. Setters store the value and touch GTK only when there is a widget; CreateWidget and
 * InitializeWidget then apply what was stored. A "clicked" signal comes back as Click. The image
 * list is borrowed, not owned, and a free notification clears the pointer when the list goes away.
 */
#include "widgets/buttons.h"

#include <gtk/gtk.h>

#include "widgets/img_list.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

void OnSpeedButtonClicked(GtkButton*, gpointer data) {
  detail::GuardedCallback([&] { static_cast<TSpeedButton*>(data)->Click(); });
}

// Speed buttons are small (the "..." beside a file name is 32 pixels wide):
// the theme's button padding would push the caption over the right edge.
void ApplySpeedButtonStyle(GtkWidget* w) {
  // Built on the first call and shared by all speed buttons. It is added to each button's own
  // style context, so other buttons keep the theme's padding.
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, "button { padding: 2px 4px; min-width: 0; min-height: 0; }",
                                    -1, nullptr);
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// Messages without an entry here are looked up in the map of TButtonControl.
const TMessageMap& TSpeedButton::ClassMessageMap() {
  static const TMessageMap map(&TButtonControl::ClassMessageMap(),
                               {
                                   MessageEntry(CM_TABSTOPCHANGED, &TSpeedButton::CMTabStopChanged),
                                   MessageEntry(WM_GETDLGCODE, &TSpeedButton::WMGetDlgCode),
                               });
  return map;
}

TSpeedButton::TSpeedButton(TComponent* owner) : TButtonControl(owner) {
  SetTabStop(false);
}

void TSpeedButton::CMTabStopChanged(TLMessage&) {
  if (Widget()) gtk_widget_set_can_focus(Widget(), TabStop());
}

void TSpeedButton::WMGetDlgCode(TLMessage& M) {
  // Enter presses the focused button itself, not the window's default one.
  M.Result = DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
  // WParam holds the key being asked about; claiming all keys for Enter keeps it from going to the
  // default button.
  if (M.WParam == VK_RETURN) M.Result |= DLGC_WANTALLKEYS;
}

void TSpeedButton::SetFlat(bool value) {
  if (flat_ == value) return;
  flat_ = value;
  if (Widget())
    gtk_button_set_relief(GTK_BUTTON(Widget()), flat_ ? GTK_RELIEF_NONE : GTK_RELIEF_NORMAL);
}

void TSpeedButton::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  // The old list is released before the pointer changes, so its later destruction no longer
  // concerns this button.
  if (images_) RemoveFreeNotification(images_);
  images_ = value;
  if (images_) FreeNotification(images_);
  UpdateImage();
}

void TSpeedButton::SetImageIndex(int32_t value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  UpdateImage();
}

void TSpeedButton::Notification(TComponent* component, TOperation operation) {
  TButtonControl::Notification(component, operation);
  if (operation == opRemove && component == images_) {
    images_ = nullptr;
    // While the button itself is being destroyed its image is not rebuilt.
    if (!ComponentState().Contains(csDestroying)) UpdateImage();
  }
}

GtkWidget* TSpeedButton::CreateWidget() {
  GtkWidget* b = gtk_button_new();
  ApplySpeedButtonStyle(b);
  // A mouse click leaves the focus where it was, for example in the edit beside the button, even
  // when the button is a tab stop.
  gtk_widget_set_focus_on_click(b, FALSE);
  gtk_widget_set_can_focus(b, TabStop());
  ConnectSignal(b, "clicked", G_CALLBACK(OnSpeedButtonClicked));
  return b;
}

void TSpeedButton::InitializeWidget() {
  TButtonControl::InitializeWidget();
  gtk_button_set_relief(GTK_BUTTON(Widget()), flat_ ? GTK_RELIEF_NONE : GTK_RELIEF_NORMAL);
  UpdateImage();
}

void TSpeedButton::UpdateWidgetText() {
  if (!Widget()) return;
  // The string made by AccelToMnemonic lives until the end of this call, and GTK keeps its own
  // copy. An empty caption passes null, which leaves no label beside the image.
  gtk_button_set_label(GTK_BUTTON(Widget()),
                       Caption().empty() ? nullptr : AccelToMnemonic(Caption()).c_str());
  gtk_button_set_use_underline(GTK_BUTTON(Widget()), TRUE);
}

void TSpeedButton::UpdateImage() {
  if (!Widget()) return;
  cairo_surface_t* s = images_ ? images_->GetImage(imageIndex_, 0) : nullptr;
  gtk_button_set_image(GTK_BUTTON(Widget()), s ? gtk_image_new_from_surface(s) : nullptr);
  // Without this GTK may hide the image of a button, depending on the desktop's settings.
  gtk_button_set_always_show_image(GTK_BUTTON(Widget()), s != nullptr);
}

}  // namespace widgets
