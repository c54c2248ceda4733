#include "gui/dark_mode.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/gtk_handles.h"
#include "marro/canvas/cairo_canvas.h"
#include "platform/os_util.h"
#include "widgets/dark_classes.h"
#include "widgets/dark_theme.h"
#include "widgets/forms.h"
#include "widgets/themes.h"

namespace gui {

namespace {

bool gActive = false;

}  // namespace

std::optional<bool> ColorSchemePrefersDark(const std::string& value) {
  if (value == "prefer-dark") return true;
  if (value == "default" || value == "prefer-light") return false;
  return std::nullopt;
}

std::optional<bool> PortalPrefersDark() {
  // Only a running session bus is asked; nothing is started for the question.
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return std::nullopt;
  GError* error = nullptr;
  const base::GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 500, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::optional<bool> result;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // Older portals wrap the value in a second variant.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // 0 no preference, 1 prefer dark, 2 prefer light.
    const uint32_t scheme = g_variant_get_uint32(value);
    if (scheme <= 2) result = scheme == 1;
  }
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
  return result;
}

std::optional<bool> GSettingsPrefersDark() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema =
      g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> result;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    const base::GObjectPtr<GSettings> settings(g_settings_new_full(schema, nullptr, nullptr));
    const base::GCharPtr value(g_settings_get_string(settings.get(), "color-scheme"));
    result = ColorSchemePrefersDark(value ? value.get() : "");
  }
  g_settings_schema_unref(schema);
  return result;
}

bool ToolkitPrefersDark() {
  GtkSettings* settings = widgets::Application && widgets::Application->UsesGtk()
                              ? gtk_settings_get_default()
                              : nullptr;
  if (!settings) return false;
  gboolean dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

bool DesktopPrefersDark() {
  // GTK draws its own widgets dark then: what the program paints follows.
  if (ToolkitPrefersDark()) return true;
  if (std::optional<bool> portal = PortalPrefersDark()) return *portal;
  if (std::optional<bool> gsettings = GSettingsPrefersDark()) return *gsettings;
  return platform::OSUtilInstance()->IsDarkAppMode();
}

const std::array<widgets::TColor, 32>& DarkPalette() {
  // The widget layer's dark painters own the palette; this is its table.
  static const std::array<widgets::TColor, 32> palette = [] {
    std::array<widgets::TColor, 32> p{};
    for (int32_t i = 0; i < 32; ++i) p[static_cast<size_t>(i)] = widgets::DarkSysColor(i);
    return p;
  }();
  return palette;
}

bool TDarkMode::IsDarkModeSupported() {
  return widgets::Application && widgets::Application->UsesGtk() && gtk_settings_get_default();
}

bool TDarkMode::Active() {
  return gActive;
}

void TDarkMode::Apply() {
  if (applied_ || !IsDarkModeSupported()) return;
  DarkPalette();
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Controls made from now on get their dark classes, and the theme
  // services paint through the dark painters.
  widgets::SetDarkMode(true);
  // The main window switches dark mode on while it is being created: the
  // controls it has made already get their dark classes now.
  widgets::ApplyDarkClasses();
  gActive = true;
  applied_ = true;
}

void UseDarkHeaderPainter(vorel::TBaseVorelTree& Tree) {
  vorel::TVRHeader& header = Tree.Header();
  vorel::TVRHeaderOptions options = header.Options();
  options.Include(vorel::hoOwnerDraw);
  header.SetOptions(options);
  Tree.OnHeaderDrawQueryElements = [](vorel::TVRHeader*, vorel::THeaderPaintInfo&,
                                      vorel::THeaderPaintElements& elements) {
    if (widgets::IsDarkMode()) elements.Include(vorel::hpeBackground);
  };
  Tree.OnAdvancedHeaderDraw = [](vorel::TVRHeader*, vorel::THeaderPaintInfo& info,
                                 const vorel::THeaderPaintElements& elements) {
    if (!elements.Contains(vorel::hpeBackground) || !info.TargetCanvas) return;
    auto* canvas = dynamic_cast<marro::TMarroCairoCanvas*>(info.TargetCanvas->Target);
    if (!canvas || !canvas->Target) return;
    // The band behind the columns and the last column have no separator.
    const int32_t part =
        info.Column && info.ShowRightBorder ? widgets::HP_HEADERITEM : widgets::HP_HEADERITEMRIGHT;
    const int32_t state = info.IsDownIndex    ? widgets::HIS_PRESSED
                          : info.IsHoverIndex ? widgets::HIS_HOT
                                              : widgets::HIS_NORMAL;
    widgets::PaintHeaderItem(canvas->Target, part, state, info.PaintRectangle);
  };
}

widgets::TColor TDarkMode::WindowColor() {
  return DarkPalette()[5];
}
widgets::TColor TDarkMode::WindowTextColor() {
  return DarkPalette()[8];
}

}  // namespace gui
