#include "widgets/menus.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/img_list.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

// --- TMenuItem ---

TMenuItem::TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}

TMenuItem::~TMenuItem() {
  Destroying();
  SetAction(nullptr);
  Clear();
  DropWidget();
  if (parent_) {
    TMenuItem* parent = parent_;
    std::erase(parent->items_, this);
    parent_ = nullptr;
    parent->StructureChanged();
  }
}

void TMenuItem::Add(TMenuItem* Item) {
  Insert(Count(), Item);
}

void TMenuItem::Insert(int32_t Index, TMenuItem* Item) {
  if (!Item || Item == this) throw EInvalidOperation("A menu item cannot hold itself");
  for (TMenuItem* p = this; p; p = p->parent_)
    if (p == Item) throw EInvalidOperation("A menu item cannot hold its own parent");
  if (Item->parent_) throw EInvalidOperation("The menu item belongs to another menu item");
  if (Index < 0 || Index > Count()) throw EInvalidOperation("Menu index out of range");
  items_.insert(items_.begin() + Index, Item);
  Item->parent_ = this;
  StructureChanged();
}

void TMenuItem::Remove(TMenuItem* Item) {
  auto it = std::find(items_.begin(), items_.end(), Item);
  if (it == items_.end()) return;
  Item->DropWidget();
  items_.erase(it);
  Item->parent_ = nullptr;
  StructureChanged();
}

void TMenuItem::Clear() {
  while (!items_.empty()) items_.back()->Free();
}

int32_t TMenuItem::IndexOf(const TMenuItem* Item) const {
  auto it = std::find(items_.begin(), items_.end(), Item);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* root = this;
  while (root->parent_) root = root->parent_;
  return root->menu_;
}

void TMenuItem::StructureChanged() {
  if (ComponentState().Contains(csDestroying)) return;
  if (TMenu* m = GetParentMenu()) m->StructureChanged();
}

void TMenuItem::SetCaption(const std::string& Value) {
  if (caption_ == Value) return;
  bool lineChanged = (caption_ == "-") != (Value == "-");
  caption_ = Value;
  if (lineChanged)
    StructureChanged();
  else
    UpdateWidget();
}

void TMenuItem::SetEnabled(bool Value) {
  if (enabled_ == Value) return;
  enabled_ = Value;
  UpdateWidget();
}

void TMenuItem::SetVisible(bool Value) {
  if (visible_ == Value) return;
  visible_ = Value;
  UpdateWidget();
}

void TMenuItem::SetChecked(bool Value) {
  if (checked_ == Value) return;
  checked_ = Value;
  if (Value && radioItem_ && parent_) {
    for (TMenuItem* other : parent_->items_)
      if (other != this && other->radioItem_ && other->groupIndex_ == groupIndex_)
        other->SetChecked(false);
  }
  if (widget_ && !GTK_IS_CHECK_MENU_ITEM(widget_))
    StructureChanged();
  else
    UpdateWidget();
}

void TMenuItem::SetRadioItem(bool Value) {
  if (radioItem_ == Value) return;
  radioItem_ = Value;
  StructureChanged();
}

void TMenuItem::SetDefault(bool Value) {
  if (default_ == Value) return;
  default_ = Value;
  UpdateWidget();
}

void TMenuItem::SetShortCut(TShortCut Value) {
  if (shortCut_ == Value) return;
  shortCut_ = Value;
  UpdateWidget();
}

void TMenuItem::ActionChanged() {
  auto* a = dynamic_cast<TCustomAction*>(Action());
  if (!a) return;
  bool wasCheckable = radioItem_ || autoCheck_ || checked_;
  caption_ = a->Caption();
  hint_ = a->Hint();
  shortCut_ = a->ShortCut();
  imageIndex_ = a->ImageIndex();
  enabled_ = a->Enabled();
  visible_ = a->Visible();
  checked_ = a->Checked();
  autoCheck_ = a->AutoCheck();
  if (widget_ && wasCheckable != (radioItem_ || autoCheck_ || checked_))
    StructureChanged();
  else
    UpdateWidget();
}

void TMenuItem::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
}

void TMenuItem::Click() {
  if (!enabled_) return;
  if (Action()) {
    link_.Execute(this);
    return;
  }
  if (autoCheck_) SetChecked(radioItem_ ? true : !checked_);
  if (OnClick) OnClick(this);
}

bool TMenuItem::IsShortCut(TShortCut ShortCut) {
  if (ShortCut == 0) return false;
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) {
    if (item->shortCut_ == ShortCut) {
      if (item->Action()) item->Action()->Update();
      if (!item->enabled_ || !item->visible_) return false;
      item->Click();
      return true;
    }
    if (item->IsShortCut(ShortCut)) return true;
  }
  return false;
}

void TMenuItem::InitiateActions() {
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) {
    if (item->Action()) item->Action()->Update();
    item->InitiateActions();
  }
}

// --- GTK widgets of the items ---

void TMenuItem::Activated(GtkWidget*, void* Data) {
  auto* item = static_cast<TMenuItem*>(Data);
  detail::GuardedCallback([&] {
    // GTK toggles a check item itself; the item's own state decides.
    if (!item->updating_) item->Click();
    item->UpdateWidget();
  });
}

GtkWidget* TMenuItem::BuildWidget() {
  DropWidget();
  GtkWidget* w;
  if (IsLine()) {
    w = gtk_separator_menu_item_new();
  } else if (radioItem_ || autoCheck_ || checked_) {
    w = gtk_check_menu_item_new_with_mnemonic("");
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), radioItem_);
  } else {
    w = gtk_menu_item_new_with_mnemonic("");
  }
  widget_ = w;
  if (!items_.empty() && !IsLine()) {
    GtkWidget* sub = gtk_menu_new();
    for (TMenuItem* item : items_) gtk_menu_shell_append(GTK_MENU_SHELL(sub), item->BuildWidget());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
  } else if (!IsLine()) {
    g_signal_connect(w, "activate", G_CALLBACK(Activated), this);
  }
  UpdateWidget();
  return w;
}

void TMenuItem::DropWidget() {
  for (TMenuItem* item : items_) item->DropWidget();
  if (!widget_) return;
  GtkWidget* w = widget_;
  widget_ = nullptr;
  g_signal_handlers_disconnect_by_data(w, this);
  gtk_widget_destroy(w);
}

void TMenuItem::UpdateWidget() {
  if (!widget_) return;
  gtk_widget_set_visible(widget_, visible_);
  if (IsLine()) return;
  gtk_widget_set_sensitive(widget_, enabled_);
  gtk_widget_set_tooltip_text(widget_, hint_.empty() ? nullptr : hint_.c_str());
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget_)); label && GTK_IS_LABEL(label)) {
    std::string text = AccelToMnemonic(caption_);
    if (default_) {
      GCharPtr escaped(g_markup_escape_text(text.c_str(), -1));
      std::string markup = "<b>" + std::string(escaped.get()) + "</b>";
      gtk_label_set_markup_with_mnemonic(GTK_LABEL(label), markup.c_str());
    } else {
      gtk_label_set_text_with_mnemonic(GTK_LABEL(label), text.c_str());
    }
    if (GTK_IS_ACCEL_LABEL(label)) {
      uint16_t key = 0;
      TShiftState shift;
      ShortCutToKey(shortCut_, key, shift);
      unsigned keyval = shortCut_ ? detail::KeyvalOfVirtualKey(key) : 0;
      unsigned mods = (shift.Contains(ssShift) ? GDK_SHIFT_MASK : 0) |
                      (shift.Contains(ssCtrl) ? GDK_CONTROL_MASK : 0) |
                      (shift.Contains(ssAlt) ? GDK_MOD1_MASK : 0);
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval,
                                static_cast<GdkModifierType>(keyval ? mods : 0));
    }
  }
  if (GTK_IS_CHECK_MENU_ITEM(widget_)) {
    updating_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked_);
    updating_ = false;
  }
}

// --- TMenu ---

TMenu::TMenu(TComponent* AOwner)
    : TComponent(AOwner), items_(std::make_unique<TMenuItem>(nullptr)) {
  items_->menu_ = this;
}

TMenu::~TMenu() {
  Destroying();
  items_.reset();
  DropShell();
}

void TMenu::SetImages(TCustomImageList* Value) {
  if (images_ == Value) return;
  if (images_) RemoveFreeNotification(images_);
  images_ = Value;
  if (images_) FreeNotification(images_);
}

void TMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == images_) images_ = nullptr;
}

void TMenu::BuildShell() {
  if (!detail::UsingGtk()) return;
  if (!shell_) shell_ = GTK_WIDGET(g_object_ref_sink(CreateShell()));
  for (TMenuItem* item : items_->items_) item->DropWidget();
  for (TMenuItem* item : items_->items_)
    gtk_menu_shell_append(GTK_MENU_SHELL(shell_), item->BuildWidget());
}

void TMenu::DropShell() {
  if (!shell_) return;
  if (items_)
    for (TMenuItem* item : items_->items_) item->DropWidget();
  GObjectPtr<GtkWidget> shell(shell_);
  shell_ = nullptr;
  gtk_widget_destroy(shell.get());
}

void TMenu::StructureChanged() {
  if (shell_ && !ComponentState().Contains(csDestroying)) BuildShell();
}

// --- TMainMenu ---

TMainMenu::~TMainMenu() {
  Destroying();
  if (Form && !Form->ComponentState().Contains(csDestroying)) Form->SetMenu(nullptr);
}

GtkWidget* TMainMenu::CreateShell() {
  return gtk_menu_bar_new();
}

GtkWidget* TMainMenu::MenuBar() {
  if (!MenuWidget()) BuildShell();
  return MenuWidget();
}

void TMainMenu::StructureChanged() {
  TMenu::StructureChanged();
  if (Form) Form->MenuChanged();
}

// --- TPopupMenu ---

TPopupMenu::TPopupMenu(TComponent* AOwner) : TPopupMenuBase(AOwner) {}

TPopupMenu::~TPopupMenu() {
  Destroying();
  Close();
}

GtkWidget* TPopupMenu::TPopupShell::CreateShell() {
  GtkWidget* m = gtk_menu_new();
  g_signal_connect(m, "deactivate", G_CALLBACK(TPopupMenu::Deactivated), popup_);
  return m;
}

GtkWidget* TPopupMenu::TPopupShell::EnsureShell() {
  if (!MenuWidget()) BuildShell();
  return MenuWidget();
}

void TPopupMenu::Deactivated(GtkWidget*, void* Data) {
  auto* p = static_cast<TPopupMenu*>(Data);
  detail::GuardedCallback([&] {
    if (!p->open_) return;
    p->open_ = false;
    if (p->OnClose) p->OnClose(p);
  });
}

void TPopupMenu::PopUp(int32_t X, int32_t Y) {
  Items()->InitiateActions();
  if (OnPopup) OnPopup(this);
  popupPoint_ = {X, Y};
  open_ = true;
  GtkWidget* m = menu_.EnsureShell();
  if (!m) return;
  GdkWindow* root = gdk_get_default_root_window();
  GdkRectangle at{X, Y, 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(m), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         nullptr);
}

void TPopupMenu::Close() {
  if (GtkWidget* m = menu_.MenuWidget(); m && open_) gtk_menu_popdown(GTK_MENU(m));
  if (open_) {
    open_ = false;
    if (OnClose && !ComponentState().Contains(csDestroying)) OnClose(this);
  }
}

bool TPopupMenu::IsOpen() const {
  return open_;
}

}  // namespace widgets
