#include "widgets/tray_icon.h"

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/server.h>
#include <libdbusmenu-gtk/parser.h>
#include <unistd.h>

#include <cctype>
#include <string_view>
#include <utility>

#include "base/c_handle.h"
#include "widgets/forms.h"
#include "widgets/img_list.h"
#include "widgets/menus.h"
#include "widgets/widgetset.h"

namespace widgets::detail {
// tray_icon_x11.cpp: X headers define names the controls use (KeyPress).
bool XTrayRunning();
}  // namespace widgets::detail

namespace widgets {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/StatusNotifierItem/Menu";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// The item's interface as the StatusNotifierItem specification describes it;
// GDBus answers Introspect and the Properties interface from it.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)xml";

using NodeInfoPtr = base::CHandle<GDBusNodeInfo, &g_dbus_node_info_unref>;

GDBusInterfaceInfo* ItemInterfaceInfo() {
  static const NodeInfoPtr info(g_dbus_node_info_new_for_xml(kItemXml, nullptr));
  return info->interfaces[0];
}

// A bus identity made of the title: letters, digits and "-" only.
std::string IdOf(const std::string& title) {
  std::string id;
  for (unsigned char c : title.empty() ? std::string("application") : title)
    id += std::isalnum(c) ? static_cast<char>(std::tolower(c)) : '-';
  return id;
}

// One picture of an a(iiay) property: width, height and ARGB32 pixels in
// network byte order; no picture: an empty array.
GVariant* PixmapsValue(int32_t width, int32_t height, const std::vector<uint8_t>& argb) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  if (!argb.empty())
    g_variant_builder_add(
        &builder, "(ii@ay)", width, height,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_builder_end(&builder);
}

// The surface's pixels in the IconPixmap form hosts read: straight (not
// premultiplied) alpha, each pixel's bytes A, R, G, B.
std::vector<uint8_t> NetworkArgb(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      const uint32_t a = p >> 24;
      auto straight = [a](uint32_t c) {
        return static_cast<uint8_t>(a ? (c * 255 + a / 2) / a : 0);
      };
      out.push_back(static_cast<uint8_t>(a));
      out.push_back(straight((p >> 16) & 0xFF));
      out.push_back(straight((p >> 8) & 0xFF));
      out.push_back(straight(p & 0xFF));
    }
  }
  return out;
}

// A picture as an ARGB32 surface, whatever format the PNG decoder chose.
CairoSurfacePtr ArgbCopy(cairo_surface_t* surface) {
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  CairoSurfacePtr copy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
  CairoPtr cr(cairo_create(copy.get()));
  cairo_set_source_surface(cr.get(), surface, 0, 0);
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr.get());
  return copy;
}

bool IsCancelled(const GError* error) {
  return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The reply of a call made on the bus, or null; Cancelled says whether the
// call was cancelled because the icon went off the bus.
GVariantPtr FinishCall(GObject* source, GAsyncResult* result, bool& cancelled) {
  GError* error = nullptr;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error));
  cancelled = IsCancelled(error);
  g_clear_error(&error);
  return reply;
}

}  // namespace

TCustomTrayIcon::TCustomTrayIcon(TComponent* owner) : TComponent(owner) {
  id_ = IdOf(Application ? Application->Title() : "");
}

TCustomTrayIcon::~TCustomTrayIcon() {
  Destroying();
  Unexport();
  if (statusIcon_) g_signal_handlers_disconnect_by_data(statusIcon_.get(), this);
  if (!iconFile_.empty()) g_unlink(iconFile_.c_str());
  if (!iconFolder_.empty()) g_rmdir(iconFolder_.c_str());
}

std::string TCustomTrayIcon::ObjectPath() const {
  return kItemPath;
}

std::string TCustomTrayIcon::Title() const {
  return hint_.empty() && Application ? Application->Title() : hint_;
}

void TCustomTrayIcon::SetVisible(bool value) {
  if (visible_ == value) return;
  visible_ = value;
  if (value)
    Export();
  else
    Unexport();
}

// The item goes on the bus under a name of its own and registers with the
// watcher once both the name and a watcher are there; until a host shows
// it, the X tray does.
void TCustomTrayIcon::Export() {
  if (objectId_ || !detail::UsingGtk()) return;
  GError* error = nullptr;
  bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  g_clear_error(&error);
  if (bus_) {
    static const GDBusInterfaceVTable vtable = {
        &TCustomTrayIcon::MethodCalled, &TCustomTrayIcon::PropertyRead, nullptr, {}};
    objectId_ = g_dbus_connection_register_object(bus_.get(), kItemPath, ItemInterfaceInfo(),
                                                  &vtable, this, nullptr, &error);
    g_clear_error(&error);
  }
  if (!objectId_) {
    // No session bus, or another icon of this process is on it already.
    bus_.reset();
    ShowStatusIcon(true);
    return;
  }
  pending_.reset(g_cancellable_new());
  searching_ = true;
  ExportMenu();
  static int serial = 0;
  busName_ =
      "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
  nameId_ = g_bus_own_name_on_connection(
      bus_.get(), busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->nameOwned_ = true;
        icon->RegisterWithWatcher();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->nameOwned_ = icon->registered_ = false;
        icon->SetConnected(false);
      },
      this, nullptr);
  watcherWatch_ = g_bus_watch_name_on_connection(
      bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->watcherPresent_ = true;
        icon->RegisterWithWatcher();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->watcherPresent_ = icon->registered_ = false;
        icon->SetConnected(false);
      },
      this, nullptr);
  WatchHosts();
}

// Off the bus and out of the X tray. Calls under way are cancelled: their
// answers arrive later and must not reach the icon.
void TCustomTrayIcon::Unexport() {
  if (pending_) g_cancellable_cancel(pending_.get());
  pending_.reset();
  if (menuProbeRetry_) g_source_remove(menuProbeRetry_);
  menuProbeRetry_ = 0;
  menuProbing_ = false;
  menuProbeTries_ = 0;
  if (watcherWatch_) g_bus_unwatch_name(watcherWatch_);
  watcherWatch_ = 0;
  if (hostSignals_) g_dbus_connection_signal_unsubscribe(bus_.get(), hostSignals_);
  hostSignals_ = 0;
  if (nameId_) g_bus_unown_name(nameId_);
  nameId_ = 0;
  if (objectId_) g_dbus_connection_unregister_object(bus_.get(), objectId_);
  objectId_ = 0;
  bus_.reset();
  busName_.clear();
  nameOwned_ = watcherPresent_ = registered_ = connected_ = searching_ = false;
  ShowStatusIcon(false);
}

void TCustomTrayIcon::ExportMenu() {
  if (!bus_) return;
  if (!menuServer_) menuServer_.reset(dbusmenu_server_new(kMenuPath));
  GtkWidget* menu = popupMenu_ ? popupMenu_->EnsureMenuWidget() : nullptr;
  if (popupMenu_) popupMenu_->Items()->InitiateActions();
  // The parser follows the GTK menu from here on: items added, removed,
  // renamed or disabled show in the exported menu, and choosing an item
  // there activates the GTK item.
  menuRoot_.reset(menu ? dbusmenu_gtk_parse_menu_structure(menu) : dbusmenu_menuitem_new());
  dbusmenu_server_set_root(menuServer_.get(), menuRoot_.get());
}

void TCustomTrayIcon::RegisterWithWatcher() {
  if (!nameOwned_ || !watcherPresent_) return;
  if (!menuOnBus_) {
    ProbeMenu();
    return;
  }
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
      g_variant_new("(s)", busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        bool cancelled = false;
        const GVariantPtr reply = FinishCall(source, result, cancelled);
        if (cancelled) return;  // the icon went off the bus, and may be gone
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->registered_ = reply != nullptr;
        if (icon->registered_)
          icon->ReadHostRegistered();
        else
          icon->SetConnected(false);
      },
      this);
}

// Asks the item's own connection for the menu's version: an answer means a
// host that reads the menu will find it. Until then, tries again shortly.
void TCustomTrayIcon::ProbeMenu() {
  constexpr unsigned kRetryMs = 25;
  constexpr unsigned kTries = 200;  // five seconds; then the item registers without
  if (menuProbing_ || menuProbeRetry_) return;
  if (!menuServer_ || menuProbeTries_ >= kTries) {
    menuOnBus_ = true;
    RegisterWithWatcher();
    return;
  }
  ++menuProbeTries_;
  menuProbing_ = true;
  g_dbus_connection_call(
      bus_.get(), g_dbus_connection_get_unique_name(bus_.get()), kMenuPath, kPropertiesInterface,
      "Get", g_variant_new("(ss)", "com.canonical.dbusmenu", "Version"), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        bool cancelled = false;
        const GVariantPtr reply = FinishCall(source, result, cancelled);
        if (cancelled) return;  // the icon went off the bus, and may be gone
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->menuProbing_ = false;
        if (reply) {
          icon->menuOnBus_ = true;
          icon->RegisterWithWatcher();
          return;
        }
        icon->menuProbeRetry_ = g_timeout_add(
            kRetryMs,
            [](gpointer data) -> gboolean {
              auto* icon = static_cast<TCustomTrayIcon*>(data);
              icon->menuProbeRetry_ = 0;
              icon->ProbeMenu();
              return G_SOURCE_REMOVE;
            },
            icon);
      },
      this);
}

// The watcher tells of hosts by its own signals or by a change of its
// property; either way the property is read again.
void TCustomTrayIcon::WatchHosts() {
  hostSignals_ = g_dbus_connection_signal_subscribe(
      bus_.get(), kWatcherName, nullptr, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar* interface, const gchar* signal,
         GVariant* parameters, gpointer data) {
        const std::string_view name = signal;
        bool hosts = false;
        if (g_strcmp0(interface, kWatcherName) == 0) {
          hosts =
              name == "StatusNotifierHostRegistered" || name == "StatusNotifierHostUnregistered";
        } else if (g_strcmp0(interface, kPropertiesInterface) == 0 && name == "PropertiesChanged" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) {
          const gchar* changed = nullptr;
          g_variant_get_child(parameters, 0, "&s", &changed);
          hosts = g_strcmp0(changed, kWatcherName) == 0;
        }
        if (hosts) static_cast<TCustomTrayIcon*>(data)->ReadHostRegistered();
      },
      this, nullptr);
}

// Whether a host shows the watcher's items. A watcher that does not answer
// counts as one without a host: the program then keeps its window within
// reach rather than hide it behind an icon that nothing may show.
void TCustomTrayIcon::ReadHostRegistered() {
  if (!registered_) return;  // the registration's answer reads it
  g_dbus_connection_call(
      bus_.get(), kWatcherName, kWatcherPath, kPropertiesInterface, "Get",
      g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, -1, pending_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        bool cancelled = false;
        const GVariantPtr reply = FinishCall(source, result, cancelled);
        if (cancelled) return;  // the icon went off the bus, and may be gone
        bool host = false;
        if (reply) {
          const GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
          const GVariantPtr inner(g_variant_get_variant(value.get()));
          host = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(inner.get());
        }
        auto* icon = static_cast<TCustomTrayIcon*>(data);
        icon->SetConnected(icon->registered_ && host);
      },
      this);
}

void TCustomTrayIcon::SetConnected(bool value) {
  ShowStatusIcon(visible_ && !value);
  const bool searched = std::exchange(searching_, false);
  if (connected_ == value && !searched) return;
  connected_ = value;
  detail::GuardedCallback([&] {
    if (OnTrayChanged) OnTrayChanged(this);
  });
}

// GtkStatusIcon, the X tray's icon, is deprecated in GTK 3 but is the only
// way there.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
void TCustomTrayIcon::ShowStatusIcon(bool value) {
  if (!value) {
    if (statusIcon_) gtk_status_icon_set_visible(statusIcon_.get(), FALSE);
    return;
  }
  if (!detail::UsingGtk()) return;
  if (!statusIcon_) {
    statusIcon_.reset(gtk_status_icon_new());
    g_signal_connect(statusIcon_.get(), "activate", G_CALLBACK(StatusIconActivated), this);
    g_signal_connect(statusIcon_.get(), "popup-menu", G_CALLBACK(StatusIconMenu), this);
    // The X tray took the icon or let it go (the tray ended).
    g_signal_connect(statusIcon_.get(), "notify::embedded", G_CALLBACK(StatusIconEmbedded), this);
  }
  if (pixbuf_) gtk_status_icon_set_from_pixbuf(statusIcon_.get(), pixbuf_.get());
  gtk_status_icon_set_title(statusIcon_.get(), Title().c_str());
  gtk_status_icon_set_tooltip_text(statusIcon_.get(), Title().c_str());
  gtk_status_icon_set_visible(statusIcon_.get(), TRUE);
}
G_GNUC_END_IGNORE_DEPRECATIONS

void TCustomTrayIcon::StatusIconEmbedded(GObject*, GParamSpec*, void* data) {
  auto* icon = static_cast<TCustomTrayIcon*>(data);
  detail::GuardedCallback([&] {
    if (icon->OnTrayChanged) icon->OnTrayChanged(icon);
  });
}

void TCustomTrayIcon::StatusIconActivated(GtkStatusIcon*, void* data) {
  static_cast<TCustomTrayIcon*>(data)->Click();
}

// The X tray's right click: the menu at the pointer.
void TCustomTrayIcon::StatusIconMenu(GtkStatusIcon*, unsigned, unsigned, void* data) {
  gint x = 0, y = 0;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr)
    gdk_device_get_position(pointer, nullptr, &x, &y);
  static_cast<TCustomTrayIcon*>(data)->PopUpMenuAt(x, y);
}

void TCustomTrayIcon::EmitItemSignal(const char* name) {
  if (!objectId_) return;
  g_dbus_connection_emit_signal(bus_.get(), nullptr, kItemPath, kItemInterface, name, nullptr,
                                nullptr);
}

void TCustomTrayIcon::SetHint(const std::string& value) {
  if (hint_ == value) return;
  hint_ = value;
  UpdateTitle();
}

void TCustomTrayIcon::UpdateTitle() {
  EmitItemSignal("NewTitle");
  EmitItemSignal("NewToolTip");
  if (statusIcon_ && visible_ && !connected_) ShowStatusIcon(true);
}

void TCustomTrayIcon::Click() {
  detail::GuardedCallback([&] {
    if (OnClick) OnClick(this);
  });
}

void TCustomTrayIcon::PopUpMenuAt(int32_t x, int32_t y) {
  detail::GuardedCallback([&] {
    if (popupMenu_) popupMenu_->PopUp(x, y);
  });
}

void TCustomTrayIcon::MethodCalled(GDBusConnection*, const char*, const char*, const char*,
                                   const char* method, GVariant* parameters,
                                   GDBusMethodInvocation* invocation, void* data) {
  auto* icon = static_cast<TCustomTrayIcon*>(data);
  // Answered first: what the call starts may run a loop of its own.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (g_strcmp0(method, "Activate") == 0 || g_strcmp0(method, "SecondaryActivate") == 0) {
    icon->Click();
  } else if (g_strcmp0(method, "ContextMenu") == 0) {
    gint32 x = 0, y = 0;
    g_variant_get(parameters, "(ii)", &x, &y);
    icon->PopUpMenuAt(x, y);
  }
  // Scroll: the icon has nothing to change.
}

GVariant* TCustomTrayIcon::PropertyRead(GDBusConnection*, const char*, const char*, const char*,
                                        const char* property, GError**, void* data) {
  const auto* icon = static_cast<const TCustomTrayIcon*>(data);
  const std::string_view name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(icon->id_.c_str());
  if (name == "Title") return g_variant_new_string(icon->Title().c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconName") return g_variant_new_string(icon->IconName().c_str());
  if (name == "IconThemePath") return g_variant_new_string(icon->iconFolder_.c_str());
  if (name == "IconPixmap")
    return PixmapsValue(icon->pixmapWidth_, icon->pixmapHeight_, icon->pixmap_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return PixmapsValue(0, 0, {});
  if (name == "OverlayIconName" || name == "AttentionIconName" || name == "AttentionMovieName")
    return g_variant_new_string("");
  if (name == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", PixmapsValue(0, 0, {}), icon->Title().c_str(), "");
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  return nullptr;  // GDBus checks names against the interface before asking
}

void TCustomTrayIcon::SetPopupMenu(TPopupMenu* value) {
  if (popupMenu_ == value) return;
  if (popupMenu_) RemoveFreeNotification(popupMenu_);
  popupMenu_ = value;
  if (popupMenu_) FreeNotification(popupMenu_);
  ExportMenu();
}

void TCustomTrayIcon::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == popupMenu_) {
    popupMenu_ = nullptr;
    if (!ComponentState().Contains(csDestroying)) ExportMenu();
  }
}

std::string TCustomTrayIcon::IconName() const {
  return iconSerial_ ? id_ + "-" + std::to_string(iconSerial_) : std::string();
}

void TCustomTrayIcon::SetIconPng(std::span<const uint8_t> png) {
  // Refuses what is not a PNG image before anything changes.
  const CairoSurfacePtr picture = ArgbCopy(LoadPngSurface(png).get());
  if (iconFolder_.empty()) {
    // A folder of this process in the user's private runtime folder: a host
    // reads the picture from there by name. It goes with the icon.
    std::string folder =
        std::string(g_get_user_runtime_dir()) + "/" + id_ + "-tray-" + std::to_string(::getpid());
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
      throw EInvalidGraphic("Cannot create the folder of the notification-area icon: " + folder);
    iconFolder_ = folder;
  }
  // Each picture gets a new name: hosts cache pictures by name.
  std::string file = iconFolder_ + "/" + id_ + "-" + std::to_string(iconSerial_ + 1) + ".png";
  GError* error = nullptr;
  if (!g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(png.data()),
                           static_cast<gssize>(png.size()), &error)) {
    std::string message = error ? error->message : file;
    g_clear_error(&error);
    throw EInvalidGraphic("Cannot write the notification-area icon: " + message);
  }
  if (!iconFile_.empty()) g_unlink(iconFile_.c_str());
  iconFile_ = file;
  ++iconSerial_;
  pixmapWidth_ = cairo_image_surface_get_width(picture.get());
  pixmapHeight_ = cairo_image_surface_get_height(picture.get());
  pixmap_ = NetworkArgb(picture.get());
  if (detail::UsingGtk())
    pixbuf_.reset(gdk_pixbuf_get_from_surface(picture.get(), 0, 0, pixmapWidth_, pixmapHeight_));
  EmitItemSignal("NewIcon");
  if (statusIcon_ && visible_ && !connected_) ShowStatusIcon(true);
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

}  // namespace widgets
