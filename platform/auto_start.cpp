#include "platform/auto_start.h"

#include "system/folders.h"
#include "system/registry.h"

namespace platform {

const char* const AutostartRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const AutostartRunValue = "QuorlynRamDisk";

bool TAutoStart::GetEnabled() {
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  return registry.OpenKeyReadOnly(AutostartRunKey) && registry.ValueExists(AutostartRunValue);
}

void TAutoStart::SetEnabled(bool value) {
  if (value == GetEnabled()) return;
  sys::TRegistry registry(sys::HKEY_CURRENT_USER);
  if (!registry.OpenKey(AutostartRunKey, true)) return;
  if (value) {
    registry.WriteString(AutostartRunValue, RunCommand());
  } else if (registry.ValueExists(AutostartRunValue)) {
    registry.DeleteValue(AutostartRunValue);
  }
}

std::string TAutoStart::RunCommand() {
  return "\"" + sys::GetExecutablePath() + "\" /hide";
}

TAutoStart& AutoStart() {
  static TAutoStart instance;
  return instance;
}

}  // namespace platform
