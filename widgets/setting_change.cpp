/*
 * Passes a changed setting on in two stages: first as a message to the program's own forms, then,
 * for the environment area, through systemctl to the user's systemd manager. The second stage
 * depends on the manager's socket being present and on the variables, which are read from the
 * registry anew on each call. Nothing is cached between calls.
 */
#include "widgets/setting_change.h"

#include <sys/stat.h>

#include <cstdlib>

#include "base/ascii.h"
#include "system/process.h"
#include "system/registry.h"
#include "widgets/forms.h"
#include "widgets/lmessages.h"

namespace widgets {

namespace {

// Accepts letters, digits and underscores with no leading digit: "PATH_2" passes, "2PATH" and
// "A-B" do not. This also bars "=", which would shift the split in the name=value arguments.
bool ValidName(const std::string& name) {
  if (name.empty() || base::IsAsciiDigit(name[0])) return false;
  for (char c : name)
    if (!base::IsAsciiAlphaNumeric(c) && c != '_') return false;
  return true;
}

}  // namespace

bool UserManagerRunning() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat st;
  return ::stat((std::string(runtime) + "/systemd/private").c_str(), &st) == 0;
}

std::vector<std::pair<std::string, std::string>> UserEnvironmentVariables() {
  std::vector<std::pair<std::string, std::string>> vars;
  sys::TRegistry r(sys::HKEY_CURRENT_USER);
  if (!r.OpenKeyReadOnly("Environment")) return vars;
  for (const std::string& name : r.GetValueNames()) {
    std::optional<std::string> value = r.ReadString(name);
    // A value the environment cannot carry is left out rather than cut.
    if (!ValidName(name) || !value || value->find_first_of("\n\r") != std::string::npos ||
        value->find('\0') != std::string::npos)
      continue;
    vars.emplace_back(name, *value);
  }
  return vars;
}

bool BroadcastSettingChange(const std::string& area) {
  // LParam points into area's own buffer, so a handler that needs the text later must copy it.
  for (int32_t i = 0; i < Screen->FormCount(); ++i)
    Screen->Forms(i)->Perform(WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(area.c_str()));
  if (area != "Environment" || !UserManagerRunning()) return true;
  std::vector<std::string> args{"--user", "set-environment"};
  for (const auto& [name, value] : UserEnvironmentVariables()) args.push_back(name + "=" + value);
  // The list starts with two fixed words, so a size of 2 means no variable qualified; systemctl is
  // then not run, and that counts as success.
  if (args.size() == 2) return true;
  return sys::RunProcessQuietly("systemctl", args) == 0;
}

}  // namespace widgets
