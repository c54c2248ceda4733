// The notification-area icon. It is a StatusNotifierItem on the session bus
// (through libayatana-appindicator); where no StatusNotifier host listens but
// an X system tray runs, the library shows a GtkStatusIcon there instead.
// TrayState tells which of them shows the icon, or that no tray exists.
//
// The system tray's window messages map to this: the context menu is
// PopupMenu, shown by the host; activating the icon (a host's Activate, its
// left click, or its secondary activation, a middle click) reaches OnClick;
// the secondary activation chooses the menu's default item. Hint is the
// item's title and tooltip. A host that appears later (the tray restarted)
// gets the icon again by itself and OnTrayChanged reports it.
//
// The indicator library exports neither Activate nor a tooltip: the icon
// answers those calls of the StatusNotifierItem interface itself, from a
// filter on the session bus, and adds the tooltip to the library's answer
// when a host reads all properties.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "widgets/classes.h"
#include "widgets/gtk_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _AppIndicator AppIndicator;
typedef struct _GSignalInvocationHint GSignalInvocationHint;
typedef struct _GValue GValue;
typedef struct _GDBusConnection GDBusConnection;

namespace widgets {

class TPopupMenu;
class TMenuItem;

enum TTrayState : uint8_t {
  tsHidden,          // not visible
  tsStatusNotifier,  // registered with a StatusNotifier watcher
  tsXTray,           // in an X system tray
  tsNoTray           // visible, but nothing shows it
};

class TCustomTrayIcon : public TComponent {
 public:
  explicit TCustomTrayIcon(TComponent* owner);
  ~TCustomTrayIcon() override;

  bool Visible() const { return visible_; }
  void SetVisible(bool value);
  // The tooltip (the item's title); empty: the application's title.
  const std::string& Hint() const { return hint_; }
  void SetHint(const std::string& value);
  TPopupMenu* PopupMenu() const { return popupMenu_; }
  void SetPopupMenu(TPopupMenu* value);
  // The picture, a PNG file. Raises EInvalidGraphic (and keeps the old
  // picture) for data that is not one.
  void SetIconPng(std::span<const uint8_t> png);
  // The system's small-icon size in pixels.
  int32_t GetIconSize() const;
  TTrayState TrayState() const;

  // The identity on the bus: the same application title always gives the same one.
  const std::string& Id() const { return id_; }
  // The item's object path on the bus.
  std::string ObjectPath() const;
  // The icon's name and folder as the host sees them.
  std::string IconName() const;
  std::string IconThemePath() const { return iconFolder_; }

  TNotifyEvent OnClick;
  TNotifyEvent OnTrayChanged;

  // What the icon's bus filter (on the bus's worker thread) shares with it.
  struct TBusShared;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void EnsureIndicator();
  void UpdateMenu();
  void UpdateTitle();
  static void ConnectionChanged(AppIndicator* indicator, int connected, void* data);
  static void Activated(GtkWidget* widget, void* data);
  TMenuItem* DefaultItem() const;
  static int ItemActivated(GSignalInvocationHint* hint, unsigned count, const GValue* values,
                           void* data);
  void InstallBusFilter();
  void RemoveBusFilter();

  bool visible_ = false;
  std::string hint_;
  TPopupMenu* popupMenu_ = nullptr;
  std::string id_;
  std::string iconFolder_;
  std::vector<std::string> iconFiles_;
  int32_t iconSerial_ = 0;
  GObjectPtr<AppIndicator> indicator_;
  GObjectPtr<GtkWidget> emptyMenu_;
  unsigned long activateHook_ = 0;
  bool connected_ = false;
  GObjectPtr<GDBusConnection> bus_;
  unsigned busFilter_ = 0;
  std::shared_ptr<TBusShared> shared_;
};

class TTrayIcon : public TCustomTrayIcon {
 public:
  using TCustomTrayIcon::TCustomTrayIcon;
};

}  // namespace widgets
