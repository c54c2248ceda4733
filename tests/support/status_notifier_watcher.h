// A notification area for tests: a StatusNotifierWatcher of the test's own
// on a bus, that takes the items which register, and the host's side of the
// calls (properties, activation, the item's dbusmenu).
#pragma once

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/gtk_handles.h"

namespace testsupport {

using base::GObjectPtr;

constexpr const char* kStatusNotifierWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

// A StatusNotifierWatcher under its well-known name that records who
// registers an item and the items' signals, and calls the item as a host does.
// HostRegistered is what it answers for IsStatusNotifierHostRegistered: a
// host (a panel that shows the items) is there, or none is.
struct TStatusNotifierWatcher {
  GObjectPtr<GDBusConnection> BusRef;  // holds Bus
  GDBusConnection* Bus = nullptr;
  guint Owner = 0;
  guint Object = 0;
  guint Signals = 0;
  bool NameOwned = false;
  bool HostRegistered = true;
  int Registrations = 0;
  std::string ItemService;
  std::string ItemSender;
  // Why the last Call failed, for the failing test's message.
  std::string LastCallError;
  std::string ItemPath;
  std::map<std::string, int> SignalCounts;

  // Runs the message loop until its argument says done; false when it
  // gave up waiting.
  using TRunUntil = std::function<bool(const std::function<bool()>&)>;
  explicit TStatusNotifierWatcher(TRunUntil runUntil) : RunUntil(std::move(runUntil)) {}
  ~TStatusNotifierWatcher() { Stop(); }
  TStatusNotifierWatcher(const TStatusNotifierWatcher&) = delete;
  TStatusNotifierWatcher& operator=(const TStatusNotifierWatcher&) = delete;

  TRunUntil RunUntil;

  // On `bus`, or on the session bus.
  void Start(GDBusConnection* bus = nullptr) {
    NameOwned = false;
    BusRef.reset(bus ? G_DBUS_CONNECTION(g_object_ref(bus))
                     : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    Bus = BusRef.get();
    ASSERT_NE(Bus, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kStatusNotifierWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* w = static_cast<TStatusNotifierWatcher*>(data);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            w->ItemService = service ? service : "";
            w->ItemSender = sender;
            // An item names either its bus name or its object path.
            w->ItemPath = service && service[0] == '/' ? service : "/StatusNotifierItem";
            ++w->Registrations;
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer data) -> GVariant* {
          auto* w = static_cast<TStatusNotifierWatcher*>(data);
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(w->HostRegistered);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          const gchar* none[] = {nullptr};
          const gchar* one[] = {w->ItemSender.c_str(), nullptr};
          return g_variant_new_strv(w->ItemSender.empty() ? none : one, -1);
        },
        nullptr,
        {}};
    Object = g_dbus_connection_register_object(Bus, "/StatusNotifierWatcher", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    Signals = g_dbus_connection_signal_subscribe(
        Bus, nullptr, "org.kde.StatusNotifierItem", nullptr, nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
           GVariant*,
           gpointer data) { ++static_cast<TStatusNotifierWatcher*>(data)->SignalCounts[signal]; },
        this, nullptr);
    Owner = g_bus_own_name_on_connection(
        Bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer data) {
          static_cast<TStatusNotifierWatcher*>(data)->NameOwned = true;
        },
        nullptr, this, nullptr);
    ASSERT_TRUE(RunUntil([&] { return NameOwned; }));
  }

  // How a watcher tells of a host that came or went: its own signal, or
  // the standard change of its property.
  enum class THostNews { WatcherSignal, PropertiesChanged };

  void SetHostRegistered(bool value, THostNews news) {
    HostRegistered = value;
    if (news == THostNews::WatcherSignal) {
      g_dbus_connection_emit_signal(
          Bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
          value ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered", nullptr,
          nullptr);
      return;
    }
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                          g_variant_new_boolean(value));
    g_dbus_connection_emit_signal(
        Bus, nullptr, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "PropertiesChanged",
        g_variant_new("(s@a{sv}@as)", "org.kde.StatusNotifierWatcher",
                      g_variant_builder_end(&changed), g_variant_new_strv(nullptr, 0)),
        nullptr);
  }

  void Stop() {
    if (Owner) g_bus_unown_name(Owner);
    if (Object) g_dbus_connection_unregister_object(Bus, Object);
    if (Signals) g_dbus_connection_signal_unsubscribe(Bus, Signals);
    Owner = Object = Signals = 0;
    Bus = nullptr;
    BusRef.reset();
  }

  // A method call on the item, answered through the message loop (the item
  // lives in this process, so a blocking call would wait for itself).
  GVariant* Call(const std::string& path, const char* iface, const char* method,
                 GVariant* parameters, const std::string& destination = "") {
    struct TReply {
      GVariant* Value = nullptr;
      bool Done = false;
      std::string Error;
    } reply;
    g_dbus_connection_call(
        Bus, destination.empty() ? ItemSender.c_str() : destination.c_str(), path.c_str(), iface,
        method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* r = static_cast<TReply*>(data);
          GError* error = nullptr;
          r->Value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (error) r->Error = error->message;
          g_clear_error(&error);
          r->Done = true;
        },
        &reply);
    if (!RunUntil([&] { return reply.Done; })) reply.Error = "no answer";
    LastCallError = reply.Error;
    return reply.Value;
  }

  // A property of the item as the host reads it; nullptr when unanswered.
  GVariant* Property(const char* name) {
    GVariant* v = Call(ItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!v) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(v, "(v)", &inner);
    g_variant_unref(v);
    return inner;
  }

  std::string StringProperty(const char* name) {
    GVariant* inner = Property(name);
    if (!inner) return "<no reply>";
    std::string s = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
                            g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(inner, nullptr)
                        : "<not a string>";
    g_variant_unref(inner);
    return s;
  }

  // Whether `name` has an owner on the bus.
  bool HasOwner(const std::string& name) {
    GVariant* v = Call("/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                       g_variant_new("(s)", name.c_str()), "org.freedesktop.DBus");
    gboolean owned = FALSE;
    if (v) g_variant_get(v, "(b)", &owned);
    if (v) g_variant_unref(v);
    return owned;
  }
};
// The labels of a dbusmenu layout, depth first, with their item ids.
inline void CollectLabels(GVariant* node, std::vector<std::string>& labels,
                          std::vector<int32_t>* ids = nullptr) {
  gint32 id = 0;
  GVariant* props = nullptr;
  GVariant* children = nullptr;
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  const gchar* label = nullptr;
  if (g_variant_lookup(props, "label", "&s", &label)) {
    labels.push_back(label);
    if (ids) ids->push_back(id);
  }
  GVariantIter it;
  g_variant_iter_init(&it, children);
  while (GVariant* child = g_variant_iter_next_value(&it)) {
    GVariant* inner = g_variant_get_variant(child);
    CollectLabels(inner, labels, ids);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_variant_unref(props);
  g_variant_unref(children);
}

}  // namespace testsupport
