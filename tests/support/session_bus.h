// The session bus a window test has of its own (dbus-run-session, or a
// dbus-daemon the test starts) and what must hold for it: the bus starts no
// service on request, so that no daemon of the desktop's (the accessibility
// bus and registry, the settings store) outlives the test holding its output
// open.
#pragma once

#include <gio/gio.h>

#include <string>
#include <vector>

#include "base/gtk_handles.h"

// The configuration of every test's session bus.
#define VOL_SESSION_BUS_CONFIG VOL_SOURCE_DIR "/tests/support/session_bus.conf"

namespace testsupport {

// The names the bus would start a service for on request (the bus's own
// name among them); empty when the bus cannot be asked.
inline std::vector<std::string> ActivatableNames(GDBusConnection* bus) {
  std::vector<std::string> names;
  base::GVariantPtr reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, nullptr));
  if (!reply) return names;
  base::GVariantPtr list(g_variant_get_child_value(reply.get(), 0));
  for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
    base::GVariantPtr name(g_variant_get_child_value(list.get(), i));
    names.emplace_back(g_variant_get_string(name.get(), nullptr));
  }
  return names;
}

}  // namespace testsupport
