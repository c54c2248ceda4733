/*
 * Keeps trees of menu items and mirrors them in GTK widgets, which are made only when a menu is
 * first needed. A change that the existing widget can show goes through UpdateWidget; one that
 * needs another widget or order goes through StructureChanged, which climbs to the root item and
 * has its menu rebuild the entries inside the same shell. A user's choice comes back through
 * Activated to Click, which runs the action or OnClick. Main menus pass structure changes on to
 * their form, while pop-up menus wrap a private shell and refresh their actions before they open.
 */
#include "widgets/menus.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "widgets/application_hints.h"
#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/img_list.h"
#include "widgets/std_ctrls.h"
#include "widgets/widgetset.h"

namespace widgets {

// --- TMenuItem ---

TMenuItem::TMenuItem(TComponent* owner) : TComponent(owner) {}

TMenuItem::~TMenuItem() {
  Destroying();
  SetAction(nullptr);
  Clear();
  DropWidget();
  if (parent_) {
    TMenuItem* parent = parent_;
    // The item takes itself out of its parent's list, so freeing an item directly leaves no
    // dangling entry there. The loop in Clear depends on this to end.
    std::erase(parent->items_, this);
    parent_ = nullptr;
    parent->StructureChanged();
  }
}

void TMenuItem::Add(TMenuItem* item) {
  Insert(Count(), item);
}

void TMenuItem::Insert(int32_t index, TMenuItem* item) {
  if (!item || item == this) throw EInvalidOperation("A menu item cannot hold itself");
  // Walks up from this item to the root: adding one of its own ancestors would close a ring, and
  // loops such as GetParentMenu would never finish. All checks come before the insertion, so a
  // refused call leaves the tree as it was.
  for (TMenuItem* p = this; p; p = p->parent_)
    if (p == item) throw EInvalidOperation("A menu item cannot hold its own parent");
  if (item->parent_) throw EInvalidOperation("The menu item belongs to another menu item");
  if (index < 0 || index > Count()) throw EInvalidOperation("Menu index out of range");
  items_.insert(items_.begin() + index, item);
  item->parent_ = this;
  StructureChanged();
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  // The widgets go while the item is still linked. The rebuild below reaches only the entries that
  // remain and would leave this one's widget in the shell.
  item->DropWidget();
  items_.erase(it);
  item->parent_ = nullptr;
  StructureChanged();
}

void TMenuItem::Clear() {
  while (!items_.empty()) items_.back()->Free();
}

int32_t TMenuItem::IndexOf(const TMenuItem* item) const {
  auto it = std::find(items_.begin(), items_.end(), item);
  return it == items_.end() ? -1 : static_cast<int32_t>(it - items_.begin());
}

TMenu* TMenuItem::GetParentMenu() const {
  const TMenuItem* root = this;
  while (root->parent_) root = root->parent_;
  // Only the root item of a menu has menu_ set, so a tree that is not part of a menu yields
  // nullptr.
  return root->menu_;
}

void TMenuItem::StructureChanged() {
  if (ComponentState().Contains(csDestroying)) return;
  if (TMenu* m = GetParentMenu()) m->StructureChanged();
}

void TMenuItem::SetCaption(const std::string& value) {
  if (caption_ == value) return;
  // A separator is a different kind of widget, so switching to or from one forces a rebuild. From
  // "-" to "Open" the two tests differ; from "Open" to "Save" both are false and new text is
  // enough.
  bool lineChanged = (caption_ == "-") != (value == "-");
  caption_ = value;
  if (lineChanged) {
    StructureChanged();
  } else if (parent_) {
    // The access keys of the whole menu may move.
    for (TMenuItem* sibling : parent_->items_) sibling->UpdateWidget();
  } else {
    UpdateWidget();
  }
}

void TMenuItem::SetEnabled(bool value) {
  if (enabled_ == value) return;
  enabled_ = value;
  UpdateWidget();
}

void TMenuItem::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  UpdateWidget();
}

void TMenuItem::SetChecked(bool value) {
  if (checked_ == value) return;
  checked_ = value;
  // Only checking reaches the group; the calls with false below skip this block, so the recursion
  // ends after one level.
  if (value && radioItem_ && parent_) {
    for (TMenuItem* other : parent_->items_)
      if (other != this && other->radioItem_ && other->groupIndex_ == groupIndex_)
        other->SetChecked(false);
  }
  // A plain menu item cannot show a check mark, so it is rebuilt as a check item. Unchecking keeps
  // the check widget, which can show both states.
  if (widget_ && !GTK_IS_CHECK_MENU_ITEM(widget_))
    StructureChanged();
  else
    UpdateWidget();
}

void TMenuItem::SetRadioItem(bool value) {
  if (radioItem_ == value) return;
  radioItem_ = value;
  StructureChanged();
}

void TMenuItem::SetDefault(bool value) {
  if (default_ == value) return;
  default_ = value;
  UpdateWidget();
}

void TMenuItem::SetShortCut(TShortCut value) {
  if (shortCut_ == value) return;
  shortCut_ = value;
  UpdateWidget();
}

void TMenuItem::ActionChanged() {
  auto* a = dynamic_cast<TCustomAction*>(Action());
  if (!a) return;
  // The kind of widget depends on these three flags, so they are compared before and after the
  // copy. If the action turns checked_ on for a plain item, false becomes true and the menu is
  // rebuilt. The fields are set directly, not through the setters, so the widget is refreshed once
  // at the end.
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

void TMenuItem::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

void TMenuItem::Click() {
  if (!enabled_) return;
  // With an action, neither autoCheck_ nor OnClick is consulted here.
  if (Action()) {
    link_.Execute(this);
    return;
  }
  if (autoCheck_) SetChecked(radioItem_ ? true : !checked_);
  if (OnClick) OnClick(this);
}

bool TMenuItem::IsShortCut(TShortCut shortCut) {
  if (shortCut == 0) return false;
  // Works on a copy of the list, because an update handler may add entries and that would
  // invalidate iterators into items_.
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) {
    if (item->shortCut_ == shortCut) {
      // The update handler can change the action's enabled and visible state, which ActionChanged
      // copies into the item, so it runs before the test below.
      if (item->Action()) item->Action()->Update();
      // A disabled or hidden match ends the search of this list, even if a later entry has the
      // same shortcut. The caller one level up sees false and goes on with its next entry.
      if (!item->enabled_ || !item->visible_) return false;
      item->Click();
      return true;
    }
    if (item->IsShortCut(shortCut)) return true;
  }
  return false;
}

void TMenuItem::InitiateActions() {
  for (TMenuItem* item : std::vector<TMenuItem*>(items_)) {
    if (item->Action()) item->Action()->Update();
    item->InitiateActions();
  }
}

// --- automatic access keys ---

std::string TMenuItem::CaptionWithAccessKey() const {
  // Captions that come without an "&" (translated ones lose theirs) get the
  // first letter or digit that no item before them in the same menu has
  // taken, so Alt and a letter reaches every menu as on the desktop's other
  // programs.
  if (!parent_) return caption_;
  std::vector<std::string> captions;
  size_t self = std::string::npos;
  // The key of one item depends on the captions of its siblings, so all of them are collected in
  // order along with this item's position.
  for (const TMenuItem* sibling : parent_->items_) {
    if (sibling == this) self = captions.size();
    captions.push_back(sibling->caption_);
  }
  if (self == std::string::npos) return caption_;
  return CaptionsWithAccessKeys(captions)[self];
}

// --- GTK widgets of the items ---

void TMenuItem::Activated(GtkWidget*, void* data) {
  auto* item = static_cast<TMenuItem*>(data);
  detail::GuardedCallback([&] {
    // GTK toggles a check item itself; the item's own state decides.
    if (!item->updating_) item->Click();
    // Puts the check mark back to checked_ after GTK's own toggle. For a checked item without
    // autoCheck_, GTK clears the mark and this sets it again.
    item->UpdateWidget();
  });
}

namespace {

// A menu that opens takes the application's hint down, and none shows
// while it is open (the mouse's rest on the control below, begun before
// the menu opened, would show one just after): a hint window (the one the
// program draws itself, as in dark mode) would stay above it and cover its
// entries.
//
// A menu opens under the mouse (a context menu where it was clicked, moved
// to fit the screen): the entry it lands under would show its own hint at
// once, over the entries below it, before the user has pointed at any.
// Its entries' hints wait until the mouse moves.
struct TMenuOpening {
  bool HintsHeld = false;
  gint X = 0, Y = 0;  // where the mouse was when the menu opened
};
constexpr const char* kMenuOpening = "vol-menu-opening";

// Switches the hints without touching their text, so they can be turned on again later. Entries
// without a hint text are left alone.
void SetEntryHints(GtkWidget* menu, bool shown) {
  GList* entries = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* e = entries; e; e = e->next) {
    GtkWidget* entry = GTK_WIDGET(e->data);
    GCharPtr hint(gtk_widget_get_tooltip_text(entry));
    if (hint) gtk_widget_set_has_tooltip(entry, shown);
  }
  g_list_free(entries);
}

void MenuShown(GtkWidget* menu, gpointer data) {
  ApplicationHints().MenuOpened();
  auto* opening = static_cast<TMenuOpening*>(data);
  opening->HintsHeld = true;
  GdkDevice* pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(menu)));
  if (pointer) gdk_device_get_position(pointer, nullptr, &opening->X, &opening->Y);
  SetEntryHints(menu, false);
}

void MenuHidden(GtkWidget*, gpointer) {
  ApplicationHints().MenuClosed();
}

gboolean MenuPointerMoved(GtkWidget* menu, GdkEventMotion* event, gpointer data) {
  auto* opening = static_cast<TMenuOpening*>(data);
  // The event's coordinates are fractional and are cut to whole pixels: with the menu opened at X
  // 400, an event at 400.6 is no movement, while one at 401.2 releases the hints.
  if (opening->HintsHeld && (static_cast<gint>(event->x_root) != opening->X ||
                             static_cast<gint>(event->y_root) != opening->Y)) {
    opening->HintsHeld = false;
    SetEntryHints(menu, true);
  }
  return FALSE;
}

GtkWidget* NewMenuWidget() {
  GtkWidget* m = gtk_menu_new();
  auto* opening = new TMenuOpening;
  // The "show" connection owns the record and deletes it when its closure goes. The motion handler
  // and the object data only borrow it, so this connection must last as long as the menu.
  g_signal_connect_data(
      m, "show", G_CALLBACK(MenuShown), opening,
      +[](gpointer data, GClosure*) { delete static_cast<TMenuOpening*>(data); }, GConnectFlags(0));
  g_signal_connect(m, "hide", G_CALLBACK(MenuHidden), nullptr);
  g_signal_connect(m, "motion-notify-event", G_CALLBACK(MenuPointerMoved), opening);
  g_object_set_data(G_OBJECT(m), kMenuOpening, opening);
  return m;
}

// Whether the menu that holds `entry` holds its entries' hints for now.
bool EntryHintsHeld(GtkWidget* entry) {
  GtkWidget* menu = gtk_widget_get_parent(entry);
  // Menu bars carry no such record, and a new entry has no parent yet; both count as not held.
  auto* opening =
      menu ? static_cast<TMenuOpening*>(g_object_get_data(G_OBJECT(menu), kMenuOpening)) : nullptr;
  return opening && opening->HintsHeld;
}

}  // namespace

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
    GtkWidget* sub = NewMenuWidget();
    for (TMenuItem* item : items_) gtk_menu_shell_append(GTK_MENU_SHELL(sub), item->BuildWidget());
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
  } else if (!IsLine()) {
    // Only entries without sub-items are connected, so opening a sub-menu does not run Click.
    g_signal_connect(w, "activate", G_CALLBACK(Activated), this);
  }
  UpdateWidget();
  return w;
}

void TMenuItem::DropWidget() {
  // Sub-items go first: destroying this widget also destroys its sub-menu, and their widget_
  // pointers would be left dangling.
  for (TMenuItem* item : items_) item->DropWidget();
  if (!widget_) return;
  GtkWidget* w = widget_;
  // Cleared before the widget is destroyed, so an UpdateWidget during the destruction finds
  // nothing to touch.
  widget_ = nullptr;
  g_signal_handlers_disconnect_by_data(w, this);
  gtk_widget_destroy(w);
}

void TMenuItem::UpdateWidget() {
  if (!widget_) return;
  // Comes before the separator test, because separators can be hidden too.
  gtk_widget_set_visible(widget_, visible_);
  if (IsLine()) return;
  gtk_widget_set_sensitive(widget_, enabled_);
  gtk_widget_set_tooltip_text(widget_, hint_.empty() ? nullptr : hint_.c_str());
  // Setting a tooltip text also switches the tooltip on, so it is switched off again while the
  // menu holds its hints.
  if (!hint_.empty() && EntryHintsHeld(widget_)) gtk_widget_set_has_tooltip(widget_, FALSE);
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget_)); label && GTK_IS_LABEL(label)) {
    std::string text = AccelToMnemonic(CaptionWithAccessKey());
    if (default_) {
      // The bold caption is parsed as markup, so its special characters must be escaped: "a < b"
      // becomes "a &lt; b".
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
      // This only draws the key beside the caption; IsShortCut is what runs the item. Without a
      // shortcut both values are 0 and no key is shown.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), keyval,
                                static_cast<GdkModifierType>(keyval ? mods : 0));
    }
  }
  if (GTK_IS_CHECK_MENU_ITEM(widget_)) {
    // GTK emits "activate" when set_active changes the state, just as for a user's click. The flag
    // keeps Activated from taking this for a choice and running Click.
    updating_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget_), checked_);
    updating_ = false;
  }
}

// --- TMenu ---

TMenu::TMenu(TComponent* owner) : TComponent(owner), items_(std::make_unique<TMenuItem>(nullptr)) {
  items_->menu_ = this;
}

TMenu::~TMenu() {
  Destroying();
  // The items go first and drop their own widgets; DropShell then finds items_ empty and has just
  // the shell to destroy.
  items_.reset();
  DropShell();
}

void TMenu::SetImages(TCustomImageList* value) {
  if (images_ == value) return;
  // The image list may be freed before the menu. The free notification lets Notification clear the
  // pointer, and it is withdrawn from the list being replaced.
  if (images_) RemoveFreeNotification(images_);
  images_ = value;
  if (images_) FreeNotification(images_);
}

void TMenu::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == images_) images_ = nullptr;
}

void TMenu::BuildShell() {
  if (!detail::UsingGtk()) return;
  // Sinking the floating reference makes the menu an owner of its shell, whatever container it is
  // placed in. Later rebuilds keep the shell and exchange only its entries, so a pointer from
  // MenuWidget stays valid.
  if (!shell_) shell_ = GTK_WIDGET(g_object_ref_sink(CreateShell()));
  for (TMenuItem* item : items_->items_) item->DropWidget();
  for (TMenuItem* item : items_->items_)
    gtk_menu_shell_append(GTK_MENU_SHELL(shell_), item->BuildWidget());
}

void TMenu::DropShell() {
  if (!shell_) return;
  if (items_)
    for (TMenuItem* item : items_->items_) item->DropWidget();
  // Takes over the reference held since BuildShell, so the widget remains valid through the
  // destroy call and is released at the end of the scope.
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
  // A form that is itself being destroyed is left alone.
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

TPopupMenu::TPopupMenu(TComponent* owner) : TPopupMenuBase(owner) {}

TPopupMenu::~TPopupMenu() {
  Destroying();
  Close();
}

GtkWidget* TPopupMenu::TPopupShell::CreateShell() {
  GtkWidget* m = NewMenuWidget();
  g_signal_connect(m, "deactivate", G_CALLBACK(TPopupMenu::Deactivated), popup_);
  return m;
}

GtkWidget* TPopupMenu::TPopupShell::EnsureShell() {
  if (!MenuWidget()) BuildShell();
  return MenuWidget();
}

void TPopupMenu::Deactivated(GtkWidget*, void* data) {
  auto* p = static_cast<TPopupMenu*>(data);
  detail::GuardedCallback([&] {
    if (!p->open_) return;
    // Cleared before the handler runs, so OnClose sees the menu as closed. Deactivated and Close
    // both test the flag, and whichever comes first reports the closing, once for each opening.
    p->open_ = false;
    if (p->OnClose) p->OnClose(p);
  });
}

void TPopupMenu::PopUp(int32_t x, int32_t y) {
  Items()->InitiateActions();
  if (OnPopup) OnPopup(this);
  popupPoint_ = {x, y};
  open_ = true;
  // Built after OnPopup, so entries that the handler adds are in the menu from its first opening.
  // Without GTK there is no shell, and the menu still counts as open at popupPoint_.
  GtkWidget* m = menu_.EnsureShell();
  if (!m) return;
  GdkWindow* root = gdk_get_default_root_window();
  // A rectangle of one pixel serves as the anchor, given in root window coordinates: PopUp(200,
  // 150) puts the menu's top-left corner at that point, and GTK may shift it to fit the screen.
  GdkRectangle at{x, y, 1, 1};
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
