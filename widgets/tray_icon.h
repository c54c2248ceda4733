// The notification-area icon. It is a StatusNotifierItem on the session bus
// (freedesktop StatusNotifierItem specification), exported here with GDBus,
// its menu exported with libdbusmenu; where no StatusNotifierWatcher runs,
// a GtkStatusIcon shows it in an X system tray instead. TrayState tells which
// of them shows the icon, or that no tray exists.
//
// The system tray's window messages map to this: the context menu is
// PopupMenu, shown by the host (or popped up here when the host asks for it
// with ContextMenu); activating the icon (a host's Activate, its secondary
// activation, a left click in the X tray) reaches OnClick. Hint is the item's
// title and tooltip. A watcher that appears later (the tray restarted) gets
// the icon again by itself; OnTrayChanged reports each change of TrayState,
// and the end of the first search for a watcher.
//
// A watcher only keeps the list of items: a host (a panel's notification
// area) shows them. A watcher without a host shows nothing, so the icon
// counts as in a tray only while the watcher reports a host, and follows
// the hosts that come and go.
//
// Everything here runs on the main thread: GDBus dispatches the item's calls
// to the main loop, and nothing of the icon runs on the bus's worker thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "widgets/classes.h"
#include "widgets/gtk_ptr.h"

typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _GError GError;
typedef struct _GObject GObject;
typedef struct _GParamSpec GParamSpec;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace widgets {

class TPopupMenu;

enum TTrayState : uint8_t {
  tsHidden,          // not visible
  tsStatusNotifier,  // registered with a StatusNotifier watcher whose host shows it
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
  // The icon is on the session bus and has not heard yet whether a host
  // shows it; OnTrayChanged tells when it has (TrayState then says where
  // the icon is, or that nothing shows it).
  bool Searching() const { return searching_; }

  // The identity on the bus: the same application title always gives the same one.
  const std::string& Id() const { return id_; }
  // The item's object path on the bus, and its bus name while it is there.
  std::string ObjectPath() const;
  const std::string& BusName() const { return busName_; }
  // The icon's name and folder as the host sees them.
  std::string IconName() const;
  std::string IconThemePath() const { return iconFolder_; }

  TNotifyEvent OnClick;
  TNotifyEvent OnTrayChanged;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  void Export();
  void Unexport();
  void ExportMenu();
  void RegisterWithWatcher();
  void ProbeMenu();
  void WatchHosts();
  void ReadHostRegistered();
  void SetConnected(bool value);
  void ShowStatusIcon(bool value);
  void EmitItemSignal(const char* name);
  void UpdateTitle();
  std::string Title() const;
  void Click();
  void PopUpMenuAt(int32_t x, int32_t y);

  static void StatusIconActivated(GtkStatusIcon* statusIcon, void* data);
  static void StatusIconEmbedded(GObject* statusIcon, GParamSpec* property, void* data);
  static void StatusIconMenu(GtkStatusIcon* statusIcon, unsigned button, unsigned time, void* data);
  static void MethodCalled(GDBusConnection* connection, const char* sender, const char* path,
                           const char* interface, const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, void* data);
  static GVariant* PropertyRead(GDBusConnection* connection, const char* sender, const char* path,
                                const char* interface, const char* property, GError** error,
                                void* data);

  bool visible_ = false;
  std::string hint_;
  TPopupMenu* popupMenu_ = nullptr;
  std::string id_;
  // The picture: a file for hosts that look icons up by name, pixels for
  // those that take them with the item, a pixbuf for the X tray.
  std::string iconFolder_;
  std::string iconFile_;
  int32_t iconSerial_ = 0;
  int32_t pixmapWidth_ = 0;
  int32_t pixmapHeight_ = 0;
  std::vector<uint8_t> pixmap_;  // ARGB32, network byte order
  GObjectPtr<GdkPixbuf> pixbuf_;

  // The item on the bus while it is visible.
  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> pending_;  // cancels the calls under way when the item goes
  std::string busName_;
  unsigned objectId_ = 0;
  unsigned nameId_ = 0;
  unsigned watcherWatch_ = 0;
  unsigned hostSignals_ = 0;  // the watcher's news of hosts
  bool nameOwned_ = false;
  bool watcherPresent_ = false;
  bool registered_ = false;  // the watcher took the item
  bool connected_ = false;   // registered, and a host shows the item
  bool searching_ = false;
  // The menu server puts its object on the bus in a callback of its own; a
  // host reads the menu as soon as the item registers, so the item waits
  // until the menu answers (for a bounded number of tries).
  bool menuOnBus_ = false;
  bool menuProbing_ = false;
  unsigned menuProbeTries_ = 0;
  unsigned menuProbeRetry_ = 0;  // the timer of the next try
  GObjectPtr<DbusmenuServer> menuServer_;
  GObjectPtr<DbusmenuMenuitem> menuRoot_;
  GObjectPtr<GtkStatusIcon> statusIcon_;
};

class TTrayIcon : public TCustomTrayIcon {
 public:
  using TCustomTrayIcon::TCustomTrayIcon;
};

}  // namespace widgets
