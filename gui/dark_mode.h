// Dark mode for the whole program: switched on once per process when the
// desktop prefers dark applications, through GTK's prefer-dark setting, with
// the fixed palette the program paints its own parts with.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "vorel-tree/core.h"
#include "widgets/classes.h"
#include "widgets/graphics.h"

namespace gui {

// The desktop's colour-scheme preference: true dark, false light or no
// preference, nothing when the source cannot tell.
// The XDG settings portal ("org.freedesktop.appearance" "color-scheme").
std::optional<bool> PortalPrefersDark();
// GSettings "org.gnome.desktop.interface" "color-scheme".
std::optional<bool> GSettingsPrefersDark();
// "prefer-dark" (dark), "default" or "prefer-light" (light), else nothing.
std::optional<bool> ColorSchemePrefersDark(const std::string& value);
// GTK's own prefer-dark setting (its settings.ini or the desktop's
// XSETTINGS), with which GTK draws its widgets in the theme's dark variant.
bool ToolkitPrefersDark();
// GTK's setting, then the portal, then GSettings, then the registry value
// the platform service reads (TOSUtil::IsDarkAppMode).
bool DesktopPrefersDark();

// The dark palette by system colour index (0..31); entries 27 and 28 are the
// system's own gradient caption colours.
const std::array<widgets::TColor, 32>& DarkPalette();

// The header of a list drawn by the dark header painter while the process
// runs dark (its own painting otherwise).
void UseDarkHeaderPainter(vorel::TBaseVorelTree& Tree);

class TDarkMode : public widgets::TComponent {
 public:
  explicit TDarkMode(widgets::TComponent* AOwner) : widgets::TComponent(AOwner) {}

  // Switches the process to dark mode once; nothing when the toolkit cannot
  // or it is on already. Never undone.
  void Apply();
  bool Applied() const { return applied_; }
  // True while the process runs dark.
  static bool Active();
  static bool IsDarkModeSupported();

  static widgets::TColor WindowColor();
  static widgets::TColor WindowTextColor();

 private:
  bool applied_ = false;
};

}  // namespace gui
