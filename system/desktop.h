// What the Linux desktop keeps for settings that Windows keeps in the
// registry: the user's XDG autostart entries and the desktop's dark
// preference.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sys {

// $XDG_CONFIG_HOME/autostart; empty when no configuration folder is known.
std::string GetAutostartFolder();

// The names (file names without ".desktop") of the user's autostart entries
// that are enabled, in file-name order.
std::vector<std::string> ListAutostartEntries();

// The command line (in the Windows form, program in double quotes) that the
// enabled autostart entry `name` runs; empty when there is no such entry. The
// name compares without regard to ASCII letter case.
std::optional<std::string> ReadAutostartEntry(const std::string& name);

// Creates or replaces the autostart entry `name` so that it runs
// `commandLine` (split by Windows rules into the program and its
// parameters). False when the name cannot be a file name or the file cannot
// be written.
bool WriteAutostartEntry(const std::string& name, const std::string& commandLine);

// Removes the autostart entry `name`; false when there was none or it could
// not be removed.
bool DeleteAutostartEntry(const std::string& name);

// The Exec value of a desktop entry for `args` (program first), and back.
// ParseDesktopExec drops field codes (%f, %U, ...) and turns "%%" into "%".
std::string BuildDesktopExec(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> ParseDesktopExec(const std::string& exec);

// Whether the desktop prefers dark applications, from GTK_THEME, the GTK
// settings file ($XDG_CONFIG_HOME/gtk-3.0/settings.ini) and GNOME's interface
// settings (colour scheme and theme name, through gsettings); empty when none
// of them says anything.
std::optional<bool> DesktopPrefersDark();

}  // namespace sys
