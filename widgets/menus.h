// Menus: a form's main menu bar and pop-up menus, made of menu items that
// can be checked (alone or as a radio group), carry a shortcut, show one
// item in bold as the default, and follow an action.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "widgets/actn_list.h"
#include "widgets/controls.h"

typedef struct _GtkWidget GtkWidget;

namespace widgets {

class TMenu;
class TMenuItem;
class TCustomImageList;

class TMenuItem : public TComponent {
 public:
  explicit TMenuItem(TComponent* owner);
  ~TMenuItem() override;

  // The sub-items. An item belongs to the item it was added to; freeing an
  // item frees its sub-items.
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TMenuItem* Items(int32_t index) const { return items_.at(index); }
  TMenuItem* operator[](int32_t index) const { return Items(index); }
  void Add(TMenuItem* item);
  void Insert(int32_t index, TMenuItem* item);
  // Takes item out of this item (the caller owns it then).
  void Remove(TMenuItem* item);
  // Frees every sub-item.
  void Clear();
  int32_t IndexOf(const TMenuItem* item) const;
  TMenuItem* Parent() const { return parent_; }
  // The menu this item belongs to (through its parents).
  TMenu* GetParentMenu() const;

  // "-" makes the item a separator; "&" marks the hot key.
  const std::string& Caption() const { return caption_; }
  void SetCaption(const std::string& value);
  // The caption as the menu shows it: with its own "&" access key, or, when
  // it has none, with the first letter that the items before it leave free.
  std::string CaptionWithAccessKey() const;
  bool IsLine() const { return caption_ == "-"; }
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value) { hint_ = value; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);
  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  bool Checked() const { return checked_; }
  // Checking a radio item unchecks the other radio items of its group
  // (same GroupIndex, same parent).
  void SetChecked(bool value);
  bool RadioItem() const { return radioItem_; }
  void SetRadioItem(bool value);
  int32_t GroupIndex() const { return groupIndex_; }
  void SetGroupIndex(int32_t value) { groupIndex_ = value; }
  bool AutoCheck() const { return autoCheck_; }
  void SetAutoCheck(bool value) { autoCheck_ = value; }
  // The default item is shown in bold.
  bool Default() const { return default_; }
  void SetDefault(bool value);
  TShortCut ShortCut() const { return shortCut_; }
  void SetShortCut(TShortCut value);
  int32_t ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int32_t value) { imageIndex_ = value; }

  // An item with an action takes its caption, hint, shortcut, image, checked,
  // enabled and visible state from it and runs it when clicked.
  TBasicAction* Action() const { return link_.Action(); }
  void SetAction(TBasicAction* value) { link_.SetAction(value); }

  // Runs the item as a choice of the user does: nothing when disabled;
  // AutoCheck toggles Checked (a radio item only checks); then the action
  // or OnClick.
  virtual void Click();
  // Runs the item (or a sub-item) whose shortcut is shortCut; true when one ran.
  bool IsShortCut(TShortCut shortCut);
  // Runs the update handlers of the actions of this item and its sub-items.
  void InitiateActions();

  TNotifyEvent OnClick;

  // GTK: the item's widget once its menu was built (nullptr otherwise).
  GtkWidget* Widget() const { return widget_; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TMenu;
  class TMenuActionLink : public TActionLink {
   public:
    explicit TMenuActionLink(TMenuItem* item) : item_(item) {}
    void ActionChanged() override { item_->ActionChanged(); }

   private:
    TMenuItem* item_;
  };

  void ActionChanged();
  void StructureChanged();
  // GTK: makes the item's widget (and its sub-menu) and keeps it up to date.
  GtkWidget* BuildWidget();
  void DropWidget();
  void UpdateWidget();
  static void Activated(GtkWidget* widget, void* data);

  std::vector<TMenuItem*> items_;
  TMenuItem* parent_ = nullptr;
  TMenu* menu_ = nullptr;  // set on the root item of a menu
  std::string caption_;
  std::string hint_;
  bool enabled_ = true;
  bool visible_ = true;
  bool checked_ = false;
  bool radioItem_ = false;
  int32_t groupIndex_ = 0;
  bool autoCheck_ = false;
  bool default_ = false;
  TShortCut shortCut_ = 0;
  int32_t imageIndex_ = -1;
  TMenuActionLink link_{this};
  GtkWidget* widget_ = nullptr;
  bool updating_ = false;
};

// A menu: a root item whose sub-items are the entries.
class TMenu : public TComponent {
 public:
  explicit TMenu(TComponent* owner);
  ~TMenu() override;

  TMenuItem* Items() const { return items_.get(); }
  TCustomImageList* Images() const { return images_; }
  void SetImages(TCustomImageList* value);
  bool IsShortCut(TShortCut shortCut) { return items_->IsShortCut(shortCut); }

  // GTK: the menu shell (a GtkMenuBar or GtkMenu) once built.
  GtkWidget* MenuWidget() const { return shell_; }

 protected:
  friend class TMenuItem;
  void Notification(TComponent* component, TOperation operation) override;
  // GTK: makes the menu shell anew from the items.
  virtual GtkWidget* CreateShell() = 0;
  void BuildShell();
  void DropShell();
  // The item tree changed (an item added, removed, made a line or a radio item).
  virtual void StructureChanged();

 private:
  std::unique_ptr<TMenuItem> items_;
  TCustomImageList* images_ = nullptr;
  GtkWidget* shell_ = nullptr;
};

// The menu bar of a form (TCustomForm::SetMenu).
class TMainMenu : public TMenu {
 public:
  explicit TMainMenu(TComponent* owner) : TMenu(owner) {}
  ~TMainMenu() override;

  // GTK: the menu bar, made on first use; the form places it.
  GtkWidget* MenuBar();

  // The form that shows this menu (set by the form).
  TCustomForm* Form = nullptr;

 protected:
  GtkWidget* CreateShell() override;
  void StructureChanged() override;
};

enum TPopupAlignment : uint8_t { paLeft, paRight, paCenter };

class TPopupMenu : public TPopupMenuBase {
 public:
  explicit TPopupMenu(TComponent* owner);
  ~TPopupMenu() override;

  TMenuItem* Items() const { return menu_.Items(); }
  TCustomImageList* Images() const { return menu_.Images(); }
  void SetImages(TCustomImageList* value) { menu_.SetImages(value); }
  bool IsShortCut(TShortCut shortCut) { return menu_.IsShortCut(shortCut); }

  // Updates the items' actions, runs OnPopup and shows the menu with its
  // top-left corner at the screen point (x, y).
  void PopUp(int32_t x, int32_t y) override;
  // Closes the menu when it is open.
  void Close();
  // Where the menu was shown last, and whether it is open (tests and the
  // tray read these).
  TPoint PopupPoint() const { return popupPoint_; }
  bool IsOpen() const;

  GtkWidget* MenuWidget() const { return menu_.MenuWidget(); }
  // GTK: the menu, built now when it was not yet (the tray exports it).
  GtkWidget* EnsureMenuWidget() { return menu_.EnsureShell(); }

  TNotifyEvent OnPopup;
  TNotifyEvent OnClose;

 private:
  class TPopupShell : public TMenu {
   public:
    explicit TPopupShell(TPopupMenu* owner) : TMenu(nullptr), popup_(owner) {}
    GtkWidget* EnsureShell();

   protected:
    GtkWidget* CreateShell() override;

   private:
    TPopupMenu* popup_;
  };
  static void Deactivated(GtkWidget* widget, void* data);

  TPopupShell menu_{this};
  TPoint popupPoint_;
  bool open_ = false;
};

}  // namespace widgets
