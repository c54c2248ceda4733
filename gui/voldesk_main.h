// The start of voldesk: the module set-up in its fixed order, the switches,
// the three modes (setup, forwarding, running), and the engine driver's
// installation with its one error box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gui {

// The stand-in engine's setup-information file, beside the executable.
extern const char* const DriverSetupFileName;  // "lindqar.inf"

// Installs (true) or removes the engine's driver with the setup file beside
// the running executable; the engine's success flag.
bool InstallDriver(bool Install);

// The text of the driver-failure box for a Win32 error code.
std::string DriverResultText(uint32_t code);
// Nothing when Ok; otherwise the system message box with DriverResultText of
// the engine's error code (error icon, in front of other windows).
void ReportDriverResult(bool Ok);

// What the instance object's Activate does in voldesk: the main form,
// restored when minimised, is shown and brought to the front.
void ActivateMainForm();

// The whole program: set-up, then install, uninstall, or (as the session's
// first instance) the main window until it ends the application. `params`
// is the command line, the program's full path first. Returns the exit
// status: 0 in every mode.
int RunVoldesk(const std::vector<std::string>& params);

}  // namespace gui
