// The application as a client of the desktop's session manager: the GNOME
// session manager's client interface (RegisterClient, then the client
// object's QueryEndSession and EndSession signals, each answered with
// EndSessionResponse), which other desktops' session managers offer too.
#include <gio/gio.h>

#include <cstdlib>
#include <string>

#include "widgets/forms.h"
#include "widgets/widgetset.h"

namespace widgets::detail {

namespace {

constexpr const char* kManager = "org.gnome.SessionManager";
constexpr const char* kClientPrivate = "org.gnome.SessionManager.ClientPrivate";

struct TSessionClient {
  TApplication* App = nullptr;
  GDBusConnection* Bus = nullptr;
  std::string ClientPath;
  guint Subscription = 0;
};

TSessionClient& Client() {
  static TSessionClient client;
  return client;
}

void Respond(bool ok) {
  TSessionClient& c = Client();
  if (c.ClientPath.empty()) return;
  g_dbus_connection_call(c.Bus, kManager, c.ClientPath.c_str(), kClientPrivate,
                         "EndSessionResponse", g_variant_new("(bs)", ok, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void OnClientSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                    GVariant*, gpointer) {
  TSessionClient& c = Client();
  GuardedCallback([&] {
    if (g_strcmp0(signal, "QueryEndSession") == 0) {
      bool cancel = false;
      if (c.App->OnQueryEndSession) c.App->OnQueryEndSession(cancel);
      Respond(!cancel);
    } else if (g_strcmp0(signal, "EndSession") == 0) {
      // The answer goes out even when a handler fails: the session must not wait.
      try {
        if (c.App->OnEndSession) c.App->OnEndSession(c.App);
      } catch (...) {
        Respond(true);
        throw;
      }
      Respond(true);
    } else if (g_strcmp0(signal, "CancelEndSession") == 0) {
      // Nothing to undo: the program kept running.
    }
  });
}

void Registered(GObject* source, GAsyncResult* result, gpointer) {
  TSessionClient& c = Client();
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (!reply) return;  // no session manager after all: nothing to hear
  const gchar* path = nullptr;
  g_variant_get(reply, "(&o)", &path);
  c.ClientPath = path ? path : "";
  if (c.Subscription) g_dbus_connection_signal_unsubscribe(c.Bus, c.Subscription);
  c.Subscription = g_dbus_connection_signal_subscribe(
      c.Bus, nullptr, kClientPrivate, nullptr, c.ClientPath.c_str(), nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, OnClientSignal, nullptr, nullptr);
  g_variant_unref(reply);
}

void ManagerAppeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer) {
  const char* startup = std::getenv("DESKTOP_AUTOSTART_ID");
  std::string appId = Client().App->Title();
  g_dbus_connection_call(bus, kManager, "/org/gnome/SessionManager", kManager, "RegisterClient",
                         g_variant_new("(ss)", appId.c_str(), startup ? startup : ""),
                         G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, Registered,
                         nullptr);
  // The id is for this start only.
  g_unsetenv("DESKTOP_AUTOSTART_ID");
}

void ManagerVanished(GDBusConnection*, const gchar*, gpointer) {
  TSessionClient& c = Client();
  if (c.Subscription) g_dbus_connection_signal_unsubscribe(c.Bus, c.Subscription);
  c.Subscription = 0;
  c.ClientPath.clear();
}

}  // namespace

bool SessionClientRegistered() {
  return Client().Subscription != 0;
}

void WatchSessionManager(TApplication* App) {
  TSessionClient& c = Client();
  // Without a session bus there is no session manager (and no bus is started for it).
  if (c.Bus || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) return;
  c.App = App;
  c.Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!c.Bus) return;
  g_bus_watch_name_on_connection(c.Bus, kManager, G_BUS_NAME_WATCHER_FLAGS_NONE, ManagerAppeared,
                                 ManagerVanished, nullptr, nullptr);
}

}  // namespace widgets::detail
