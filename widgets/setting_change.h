// Telling the session that a setting changed (what broadcasting
// WM_SETTINGCHANGE does on the system the programs were written for).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace widgets {

// Sends WM_SETTINGCHANGE with area (LParam: the text) to every form of this
// program. For the area "Environment", the user's environment variables as
// the registry holds them (HKEY_CURRENT_USER\Environment, text values) go
// to the systemd user manager when one runs, so that programs it starts from
// now on see them; nothing else happens without one. Returns false when the
// user manager runs but refused the values.
bool BroadcastSettingChange(const std::string& area);

// The variables of HKEY_CURRENT_USER\Environment whose names are valid
// environment names and whose values are text without line breaks.
std::vector<std::pair<std::string, std::string>> UserEnvironmentVariables();

// Whether a systemd user manager runs for this user (its private socket
// exists in $XDG_RUNTIME_DIR).
bool UserManagerRunning();

}  // namespace widgets
