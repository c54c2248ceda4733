#include "widgets/com_ctrls.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "widgets/img_list.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

namespace {

constexpr int32_t kSeparatorWidth = 8;

// Tool buttons are small and flat: the theme's button padding would leave no
// room for the caption, and a separator is a thin line in its slot.
void ApplyToolStyle(GtkWidget* w) {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p,
                                    "button { padding: 1px 2px; min-width: 0; min-height: 0; }"
                                    " separator { margin: 6px 3px; min-width: 1px; }",
                                    -1, nullptr);
    return p;
  }();
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

// --- TToolButton ---

TToolButton::TToolButton(TComponent* owner) : TWinControl(owner) {
  ExcludeStyle(csClickEvents);
  ExcludeStyle(csCaptureMouse);
  SetShowHint(true);
}

TToolButton::~TToolButton() {
  Destroying();
  SetAction(nullptr);
}

TToolBar* TToolButton::ToolBar() const {
  return dynamic_cast<TToolBar*>(Parent());
}

void TToolButton::SetParent(TWinControl* newParent) {
  TToolBar* old = ToolBar();
  TWinControl::SetParent(newParent);
  if (old && !old->ComponentState().Contains(csDestroying)) old->ArrangeButtons();
  if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::SetStyle(TToolButtonStyle value) {
  if (style_ == value) return;
  style_ = value;
  if (Widget()) {
    DestroyControlWidget();
    CreateControlWidget();
  }
  if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
}

void TToolButton::SetImageIndex(int32_t value) {
  if (imageIndex_ == value) return;
  imageIndex_ = value;
  UpdateContent();
}

void TToolButton::SetDown(bool value) {
  if (down_ == value) return;
  down_ = value;
  if (Widget() && GTK_IS_TOGGLE_BUTTON(Widget())) {
    updating_ = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), down_);
    updating_ = false;
  }
}

void TToolButton::ActionChanged() {
  auto* a = dynamic_cast<TCustomAction*>(Action());
  if (!a) return;
  SetCaption(a->Caption());
  SetHint(a->Hint());
  SetImageIndex(a->ImageIndex());
  SetEnabled(a->Enabled());
  SetDown(a->Checked());
  if (Visible() != a->Visible()) {
    SetVisible(a->Visible());
    if (TToolBar* bar = ToolBar()) bar->ArrangeButtons();
  }
}

void TToolButton::Click() {
  if (!IsEnabled() || IsSeparator()) return;
  if (Action()) {
    link_.Execute(this);
    return;
  }
  if (style_ == tbsCheck) SetDown(!down_);
  TWinControl::Click();
}

void TToolButton::Clicked(GtkWidget*, void* data) {
  auto* b = static_cast<TToolButton*>(data);
  if (b->updating_) return;
  detail::GuardedCallback([&] {
    b->Click();
    // GTK toggled the button itself: the control's state decides.
    if (b->Widget() && GTK_IS_TOGGLE_BUTTON(b->Widget())) {
      b->updating_ = true;
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b->Widget()), b->down_);
      b->updating_ = false;
    }
  });
}

GtkWidget* TToolButton::CreateWidget() {
  image_ = label_ = nullptr;
  if (IsSeparator()) {
    GtkWidget* separator = gtk_separator_new(GTK_ORIENTATION_VERTICAL);
    ApplyToolStyle(separator);
    return separator;
  }
  GtkWidget* b = style_ == tbsCheck ? gtk_toggle_button_new() : gtk_button_new();
  ApplyToolStyle(b);
  gtk_button_set_relief(GTK_BUTTON(b), GTK_RELIEF_NONE);
  gtk_widget_set_focus_on_click(b, FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  image_ = gtk_image_new();
  label_ = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(box), image_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), label_, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(b), box);
  gtk_widget_show_all(box);
  ConnectSignal(b, "clicked", G_CALLBACK(Clicked));
  return b;
}

void TToolButton::InitializeWidget() {
  TWinControl::InitializeWidget();
  UpdateContent();
  if (GTK_IS_TOGGLE_BUTTON(Widget())) {
    updating_ = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Widget()), down_);
    updating_ = false;
  }
}

void TToolButton::UpdateWidgetText() {
  UpdateContent();
}

void TToolButton::TextChanged() {
  TWinControl::TextChanged();
}

void TToolButton::UpdateContent() {
  if (!Widget() || IsSeparator() || !label_) return;
  TToolBar* bar = ToolBar();
  bool captions = bar && bar->ShowCaptions();
  gtk_label_set_text(GTK_LABEL(label_), StripAccelChars(Caption()).c_str());
  gtk_widget_set_visible(label_, captions && !Caption().empty());
  // The image at the screen's pixels: twice its size on a doubled display.
  const int32_t scale = std::max(gtk_widget_get_scale_factor(image_), 1);
  CairoSurfacePtr image;
  if (bar && bar->Images()) {
    const int32_t size = bar->ImagesWidth() > 0 ? bar->ImagesWidth() : bar->Images()->Width();
    if (cairo_surface_t* source = bar->Images()->GetImage(imageIndex_, size * scale)) {
      // A copy: the list's own surface is shared and keeps its scale of 1.
      const int32_t w = cairo_image_surface_get_width(source);
      const int32_t h = cairo_image_surface_get_height(source);
      image.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
      CairoPtr cr(cairo_create(image.get()));
      cairo_set_source_surface(cr.get(), source, 0, 0);
      cairo_paint(cr.get());
      cairo_surface_set_device_scale(image.get(), scale, scale);
    }
  }
  gtk_image_set_from_surface(GTK_IMAGE(image_), image.get());
  gtk_widget_set_visible(image_, image != nullptr);
  if (bar) bar->ArrangeButtons();
}

// --- TToolBar ---

TToolBar::TToolBar(TComponent* owner) : TCustomControl(owner) {
  IncludeStyle(csAcceptsControls);
  SetAlign(alTop);
  SetHeight(buttonHeight_ + 4);
}

TToolBar::~TToolBar() {
  Destroying();
}

void TToolBar::SetButtonWidth(int32_t value) {
  if (buttonWidth_ == value || value <= 0) return;
  buttonWidth_ = value;
  ArrangeButtons();
}

void TToolBar::SetButtonHeight(int32_t value) {
  if (buttonHeight_ == value || value <= 0) return;
  buttonHeight_ = value;
  SetHeight(buttonHeight_ + 4);
  ArrangeButtons();
}

void TToolBar::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  if (images_) RemoveFreeNotification(images_);
  images_ = value;
  if (images_) FreeNotification(images_);
  for (int32_t i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateContent();
}

void TToolBar::SetImagesWidth(int32_t value) {
  if (imagesWidth_ == value) return;
  imagesWidth_ = value;
  for (int32_t i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateContent();
}

void TToolBar::SetShowCaptions(bool value) {
  if (showCaptions_ == value) return;
  showCaptions_ = value;
  for (int32_t i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateContent();
}

void TToolBar::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation == opRemove && component == images_) {
    images_ = nullptr;
    if (!ComponentState().Contains(csDestroying))
      for (int32_t i = 0; i < ButtonCount(); ++i) Buttons(i)->UpdateContent();
  }
}

int32_t TToolBar::ButtonCount() const {
  int32_t n = 0;
  for (int32_t i = 0; i < ControlCount(); ++i)
    if (dynamic_cast<TToolButton*>(Controls(i))) ++n;
  return n;
}

TToolButton* TToolBar::Buttons(int32_t index) const {
  for (int32_t i = 0; i < ControlCount(); ++i)
    if (auto* b = dynamic_cast<TToolButton*>(Controls(i)); b && index-- == 0) return b;
  return nullptr;
}

namespace {

// A tool button's width: as wide as its caption needs, at least `least`.
int32_t ToolButtonWidth(TToolButton* b, int32_t least) {
  if (b->IsSeparator()) return kSeparatorWidth;
  gint natural = 0;
  if (b->Widget()) gtk_widget_get_preferred_width(b->Widget(), nullptr, &natural);
  return std::max(least, static_cast<int32_t>(natural));
}

}  // namespace

int32_t TToolBar::RowWidth() const {
  int32_t width = 2 * BorderWidth() + Width() - ClientWidth();
  for (int32_t i = 0; i < ButtonCount(); ++i)
    if (TToolButton* b = Buttons(i); b->Visible()) width += ToolButtonWidth(b, buttonWidth_);
  return width;
}

void TToolBar::ArrangeButtons() {
  if (ComponentState().Contains(csDestroying)) return;
  const int32_t left = BorderWidth();
  const int32_t right = ClientWidth() - BorderWidth();
  int32_t rows = 1;
  int32_t x = left;
  struct TPlace {
    TToolButton* Button;
    int32_t X, Row, Width;
  };
  std::vector<TPlace> placed;
  for (int32_t i = 0; i < ButtonCount(); ++i) {
    TToolButton* b = Buttons(i);
    if (!b->Visible()) continue;
    int32_t w = ToolButtonWidth(b, buttonWidth_);
    if (x > left && x + w > right && right > left) {
      if (b->IsSeparator()) {
        w = 0;  // no separator ends or starts a row
      } else {
        x = left;
        ++rows;
      }
    }
    placed.push_back({b, x, rows - 1, w});
    x += w;
  }
  rows_ = rows;
  // One row's bar is as high as its owner made it; each further row adds
  // a button's height.
  const int32_t height = Height() - (rowsShown_ - 1) * buttonHeight_ + (rows - 1) * buttonHeight_;
  rowsShown_ = rows;
  if (height != Height()) {
    SetHeight(height);  // arranges the buttons again
    return;
  }
  const int32_t rowsHeight = rows * buttonHeight_;
  const int32_t top =
      BorderWidth() + std::max(0, (ClientHeight() - 2 * BorderWidth() - rowsHeight) / 2);
  for (const TPlace& p : placed)
    p.Button->SetBounds(p.X, top + p.Row * buttonHeight_, p.Width, buttonHeight_);
}

void TToolBar::BoundsChanged(bool moved, bool resized) {
  TCustomControl::BoundsChanged(moved, resized);
  if (resized) ArrangeButtons();
}

TToolButton* TToolBar::AddButton(TBasicAction* action, TToolButtonStyle style) {
  auto* b = Create<TToolButton>(Owner() ? Owner() : this);
  b->SetStyle(style);
  b->SetParent(this);
  if (action) b->SetAction(action);
  return b;
}

}  // namespace widgets
