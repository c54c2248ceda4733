// Starting voldesk at log-on for the current user: one value in the per-user
// Run key (an XDG autostart entry on Linux) whose command runs the program
// hidden in the notification area.
#pragma once

#include <string>

namespace platform {

extern const char* const AutostartRunKey;    // "Software\Microsoft\Windows\CurrentVersion\Run"
extern const char* const AutostartRunValue;  // "QuorlynRamDisk"

class TAutoStart {
 public:
  // True when the Run key holds the value, whatever its data.
  bool GetEnabled();
  // Writes the value ("<executable path in quotes> /hide") or deletes it;
  // nothing when `value` equals the current reading or the key cannot be
  // opened. Failures are not reported: read Enabled again.
  void SetEnabled(bool value);

  // The command the value holds when enabled.
  static std::string RunCommand();
};

// The process-wide autostart object.
TAutoStart& AutoStart();

}  // namespace platform
