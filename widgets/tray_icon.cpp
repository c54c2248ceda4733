#include "widgets/tray_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cctype>
#include <mutex>
#include <set>
#include <utility>

#include "widgets/forms.h"
#include "widgets/gtk_ptr.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"
#include "widgets/widgetset.h"

namespace widgets::detail {
// tray_icon_x11.cpp: X headers define names the controls use (KeyPress).
bool XTrayRunning();
}  // namespace widgets::detail

namespace widgets {

namespace {

// A bus identity made of the title: letters, digits and "-" only.
std::string IdOf(const std::string& title) {
  std::string id;
  for (unsigned char c : title.empty() ? std::string("application") : title)
    id += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  return id;
}

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The tooltip property's value: icon name, icon pixmaps, title, text.
GVariant* ToolTipValue(const std::string& title) {
  return g_variant_new("(sa(iiay)ss)", "", nullptr, title.c_str(), "");
}

}  // namespace

// Read by the bus filter on the bus's worker thread; Icon is only touched
// on the main thread, where a queued activation checks it is still there.
struct TCustomTrayIcon::TBusShared {
  std::mutex Lock;
  std::string Path;
  std::string Tooltip;
  // Serials of GetAll calls for the item waiting for the library's answer,
  // with their senders.
  std::set<std::pair<std::string, uint32_t>> PendingGetAll;
  TCustomTrayIcon* Icon = nullptr;
};

namespace {

// Answers the parts of the item interface the indicator library lacks:
// Activate, and the ToolTip property (read alone, or added to the library's
// answer of all properties). Runs on the bus's worker thread.
GDBusMessage* TrayBusFilter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                            gpointer data);

}  // namespace

TCustomTrayIcon::TCustomTrayIcon(TComponent* owner) : TComponent(owner) {
  id_ = IdOf(Application ? Application->Title() : "");
  shared_ = std::make_shared<TBusShared>();
  shared_->Icon = this;
  shared_->Path = ObjectPath();
}

std::string TCustomTrayIcon::ObjectPath() const {
  // The indicator library's path: the id with every character outside
  // letters and digits made "_".
  std::string path = "/org/ayatana/NotificationItem/";
  for (unsigned char c : id_) path += std::isalnum(c) ? static_cast<char>(c) : '_';
  return path;
}

TCustomTrayIcon::~TCustomTrayIcon() {
  Destroying();
  RemoveBusFilter();
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_.get(), this);
    app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  }
  if (activateHook_)
    g_signal_remove_emission_hook(g_signal_lookup("activate", GTK_TYPE_MENU_ITEM), activateHook_);
  if (emptyMenu_) gtk_widget_destroy(emptyMenu_.get());
  for (const std::string& f : iconFiles_) g_unlink(f.c_str());
  if (!iconFolder_.empty()) g_rmdir(iconFolder_.c_str());
}

void TCustomTrayIcon::EnsureIndicator() {
  if (indicator_ || !detail::UsingGtk()) return;
  // The icon lives on the session bus. Without one there is nothing to show
  // it, and the indicator library's fallback then reads freed memory.
  GError* error = nullptr;
  const GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  bus_.reset(bus.get() ? G_DBUS_CONNECTION(g_object_ref(bus.get())) : nullptr);
  InstallBusFilter();
  indicator_.reset(app_indicator_new(id_.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  g_signal_connect(indicator_.get(), APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
                   G_CALLBACK(ConnectionChanged), this);
  if (!iconFolder_.empty()) {
    app_indicator_set_icon_theme_path(indicator_.get(), iconFolder_.c_str());
    app_indicator_set_icon_full(indicator_.get(), IconName().c_str(), hint_.c_str());
  }
  UpdateTitle();
  UpdateMenu();
}

void TCustomTrayIcon::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  EnsureIndicator();
  if (indicator_)
    app_indicator_set_status(indicator_.get(),
                             value ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
}

void TCustomTrayIcon::SetHint(const std::string& value) {
  if (hint_ == value) return;
  hint_ = value;
  UpdateTitle();
}

void TCustomTrayIcon::UpdateTitle() {
  std::string title = hint_.empty() && Application ? Application->Title() : hint_;
  {
    std::lock_guard lock(shared_->Lock);
    shared_->Tooltip = title;
  }
  if (!indicator_) return;
  app_indicator_set_title(indicator_.get(), title.c_str());
  if (bus_)
    g_dbus_connection_emit_signal(bus_.get(), nullptr, ObjectPath().c_str(), kItemInterface,
                                  "NewToolTip", nullptr, nullptr);
}

void TCustomTrayIcon::InstallBusFilter() {
  if (!bus_ || busFilter_) return;
  busFilter_ = g_dbus_connection_add_filter(
      bus_.get(), TrayBusFilter, new std::shared_ptr<TBusShared>(shared_),
      [](gpointer data) { delete static_cast<std::shared_ptr<TBusShared>*>(data); });
}

void TCustomTrayIcon::RemoveBusFilter() {
  {
    std::lock_guard lock(shared_->Lock);
    shared_->Icon = nullptr;
  }
  if (bus_ && busFilter_) g_dbus_connection_remove_filter(bus_.get(), busFilter_);
  busFilter_ = 0;
}

namespace {

// Replies to `call` with `body` (nullptr: an empty reply).
void Reply(GDBusConnection* connection, GDBusMessage* call, GVariant* body) {
  const GObjectPtr<GDBusMessage> reply(g_dbus_message_new_method_reply(call));
  if (body) g_dbus_message_set_body(reply.get(), body);
  g_dbus_connection_send_message(connection, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                 nullptr);
}

using TShared = TCustomTrayIcon::TBusShared;

// An answer going out: the library's answer to a GetAll of the item gains
// the tooltip. Any answer ends the wait for it.
GDBusMessage* AddToolTip(TShared& shared, GDBusMessage* message) {
  const GDBusMessageType type = g_dbus_message_get_message_type(message);
  if ((type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN && type != G_DBUS_MESSAGE_TYPE_ERROR) ||
      shared.PendingGetAll.empty())
    return message;
  const char* destination = g_dbus_message_get_destination(message);
  auto pending = shared.PendingGetAll.find(
      {destination ? destination : "", g_dbus_message_get_reply_serial(message)});
  if (pending == shared.PendingGetAll.end()) return message;
  shared.PendingGetAll.erase(pending);
  GVariant* body = g_dbus_message_get_body(message);
  if (type != G_DBUS_MESSAGE_TYPE_METHOD_RETURN || !body ||
      !g_variant_is_of_type(body, G_VARIANT_TYPE("(a{sv})")))
    return message;
  GDBusMessage* copy = g_dbus_message_copy(message, nullptr);
  if (!copy) return message;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  GVariant* properties = g_variant_get_child_value(body, 0);
  GVariantIter it;
  g_variant_iter_init(&it, properties);
  const char* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    g_variant_builder_add(&builder, "{sv}", key, value);
    g_variant_unref(value);
  }
  g_variant_unref(properties);
  g_variant_builder_add(&builder, "{sv}", "ToolTip", ToolTipValue(shared.Tooltip));
  g_dbus_message_set_body(copy, g_variant_new("(a{sv})", &builder));
  const GObjectPtr<GDBusMessage> replaced(message);  // the filter owns what it was given
  return copy;
}

// Activate: answered at once; the icon hears of it on the main thread, if
// it is still there then.
void QueueActivation(const std::shared_ptr<TShared>& shared) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        const std::shared_ptr<TShared>& s = *static_cast<std::shared_ptr<TShared>*>(p);
        TCustomTrayIcon* icon = nullptr;
        {
          std::lock_guard guard(s->Lock);
          icon = s->Icon;
        }
        if (icon)
          detail::GuardedCallback([&] {
            if (icon->OnClick) icon->OnClick(icon);
          });
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<TShared>(shared),
      [](gpointer p) { delete static_cast<std::shared_ptr<TShared>*>(p); });
}

GDBusMessage* TrayBusFilter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming,
                            gpointer data) {
  const std::shared_ptr<TShared>& shared = *static_cast<std::shared_ptr<TShared>*>(data);
  std::lock_guard lock(shared->Lock);
  if (!incoming) return AddToolTip(*shared, message);
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
      g_strcmp0(g_dbus_message_get_path(message), shared->Path.c_str()) != 0)
    return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  GVariant* body = g_dbus_message_get_body(message);
  if (g_strcmp0(interface, kItemInterface) == 0 && g_strcmp0(member, "Activate") == 0) {
    Reply(connection, message, nullptr);
    QueueActivation(shared);
    const GObjectPtr<GDBusMessage> answered(message);  // dropped: answered here
    return nullptr;
  }
  if (g_strcmp0(interface, kPropertiesInterface) != 0 || !body) return message;
  const char* asked = nullptr;
  const char* property = nullptr;
  if (g_strcmp0(member, "Get") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    g_variant_get(body, "(&s&s)", &asked, &property);
    if (g_strcmp0(asked, kItemInterface) != 0 || g_strcmp0(property, "ToolTip") != 0)
      return message;
    Reply(connection, message, g_variant_new("(v)", ToolTipValue(shared->Tooltip)));
    const GObjectPtr<GDBusMessage> answered(message);  // dropped: answered here
    return nullptr;
  }
  if (g_strcmp0(member, "GetAll") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
    g_variant_get(body, "(&s)", &asked);
    const char* sender = g_dbus_message_get_sender(message);
    if (g_strcmp0(asked, kItemInterface) == 0 && sender)
      shared->PendingGetAll.insert({sender, g_dbus_message_get_serial(message)});
  }
  return message;
}

}  // namespace

void TCustomTrayIcon::SetPopupMenu(TPopupMenu* value) {
  if (popupMenu_ == value) return;
  if (popupMenu_) RemoveFreeNotification(popupMenu_);
  popupMenu_ = value;
  if (popupMenu_) FreeNotification(popupMenu_);
  UpdateMenu();
}

void TCustomTrayIcon::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popupMenu_) {
    popupMenu_ = nullptr;
    if (!ComponentState().Contains(csDestroying)) UpdateMenu();
  }
}

void TCustomTrayIcon::UpdateMenu() {
  if (!indicator_) return;
  GtkWidget* menu = popupMenu_ ? popupMenu_->EnsureMenuWidget() : nullptr;
  if (popupMenu_) popupMenu_->Items()->InitiateActions();
  if (!menu) {
    // The library needs a menu to export.
    if (!emptyMenu_) emptyMenu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    menu = emptyMenu_.get();
  }
  app_indicator_set_menu(indicator_.get(), GTK_MENU(menu));
  // A host activates an item through its menu: the default item (the
  // library offers only this "secondary" activation).
  GtkWidget* target = nullptr;
  if (TMenuItem* d = DefaultItem()) target = d->Widget();
  app_indicator_set_secondary_activate_target(indicator_.get(), target);
  if (target && !activateHook_)
    activateHook_ = g_signal_add_emission_hook(g_signal_lookup("activate", GTK_TYPE_MENU_ITEM), 0,
                                               ItemActivated, this, nullptr);
}

TMenuItem* TCustomTrayIcon::DefaultItem() const {
  if (!popupMenu_) return nullptr;
  for (int32_t i = 0; i < popupMenu_->Items()->Count(); ++i)
    if (popupMenu_->Items()->Items(i)->Default()) return popupMenu_->Items()->Items(i);
  return nullptr;
}

int TCustomTrayIcon::ItemActivated(GSignalInvocationHint*, unsigned, const GValue* values,
                                   void* data) {
  auto* icon = static_cast<TCustomTrayIcon*>(data);
  TMenuItem* d = icon->DefaultItem();
  if (d && d->Widget() && g_value_get_object(&values[0]) == d->Widget())
    Activated(d->Widget(), icon);
  return TRUE;  // stay connected
}

std::string TCustomTrayIcon::IconName() const {
  return iconSerial_ ? id_ + "-" + std::to_string(iconSerial_) : std::string();
}

void TCustomTrayIcon::SetIconPng(std::span<const uint8_t> png) {
  LoadPngSurface(png);  // refuses what is not a PNG image before anything changes
  if (iconFolder_.empty()) {
    // A folder of this process in the user's private runtime folder: the
    // host reads the picture from there by name.
    std::string folder =
        std::string(g_get_user_runtime_dir()) + "/" + id_ + "-tray-" + std::to_string(::getpid());
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
      throw EInvalidGraphic("Cannot create the folder of the notification-area icon: " + folder);
    iconFolder_ = folder;
  }
  std::string name = id_ + "-" + std::to_string(iconSerial_ + 1);
  std::string file = iconFolder_ + "/" + name + ".png";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    std::string message = error ? error->message : file;
    if (error) g_error_free(error);
    throw EInvalidGraphic("Cannot write the notification-area icon: " + message);
  }
  // Each picture gets a new name: hosts cache pictures by name.
  std::string old = iconFiles_.empty() ? std::string() : iconFiles_.back();
  iconFiles_.push_back(file);
  ++iconSerial_;
  if (indicator_) {
    app_indicator_set_icon_theme_path(indicator_.get(), iconFolder_.c_str());
    app_indicator_set_icon_full(indicator_.get(), name.c_str(), hint_.c_str());
  }
  if (!old.empty()) {
    g_unlink(old.c_str());
    iconFiles_.erase(iconFiles_.end() - 2);
  }
}

int32_t TCustomTrayIcon::GetIconSize() const {
  gint w = 16, h = 16;
  if (detail::UsingGtk()) gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
  return w;
}

TTrayState TCustomTrayIcon::TrayState() const {
  if (!visible_) return tsHidden;
  if (connected_) return tsStatusNotifier;
  if (detail::UsingGtk() && detail::XTrayRunning()) return tsXTray;
  return tsNoTray;
}

void TCustomTrayIcon::ConnectionChanged(AppIndicator*, int connected, void* data) {
  auto* icon = static_cast<TCustomTrayIcon*>(data);
  detail::GuardedCallback([&] {
    icon->connected_ = connected != 0;
    if (icon->OnTrayChanged) icon->OnTrayChanged(icon);
  });
}

void TCustomTrayIcon::Activated(GtkWidget*, void* data) {
  auto* icon = static_cast<TCustomTrayIcon*>(data);
  detail::GuardedCallback([&] {
    if (icon->OnClick) icon->OnClick(icon);
  });
}

}  // namespace widgets
